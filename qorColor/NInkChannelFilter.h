// NInkChannelFilter.h (qorColor)
// The ink levels of one coloration item rendered straight into the ink channels of the
// coloration filter's result: where the item's design channel has ink, each ink of the scheme
// named in the item's ink levels gets that much ink, scaled by its level and the opacity.

#pragma once

#include <cstdint>

class NColorationItem;

class NInkChannelFilter
{
public:
    static constexpr int kMaxInks = 32;

    using MaskStep = void (*)(uint32_t& v);
    using InkStep = void (*)(uint32_t v, void* samples, const int32_t* levels, int count);

    NInkChannelFilter() = default;
    NInkChannelFilter(NColorationItem* item, int* ids, unsigned count, unsigned short depth,
                      int flags);
    NInkChannelFilter(const NInkChannelFilter& other) = default;
    NInkChannelFilter& operator=(const NInkChannelFilter& other) = default;
    virtual ~NInkChannelFilter() = default;

    // ids: the scheme's ink ids in scheme order, count its size. 0, or -103 for a depth other
    // than 8 or 16.
    int Prepare(NColorationItem* item, int* ids, unsigned count, unsigned short depth,
                int flags);
    bool Empty() const { return mEmpty; }
    int Channel() const { return mChannel; }
    int Opacity() const { return mOpacity; }
    int InkCount() const { return mInkCount; }
    const int32_t* Levels() const { return mLevels; }
    MaskStep Mask() const { return mMask; }
    InkStep Ink() const { return mInk; }

    static void _atomicMask_None_ANY(uint32_t& v);
    static void _atomicMask_None_GRAY8(uint32_t& v);
    static void _atomicMask_None_GRAY16(uint32_t& v);
    static void _atomicMask_Max_GRAY8(uint32_t& v);
    static void _atomicMask_Max_GRAY16(uint32_t& v);

    static void _atomicInkFilter_None_ANY(uint32_t v, void* samples, const int32_t* levels,
                                          int count);
    static void _atomicInk_FilterAdd_INK8(uint32_t v, void* samples, const int32_t* levels,
                                          int count);
    static void _atomicInk_FilterAdd_INK16(uint32_t v, void* samples, const int32_t* levels,
                                           int count);
    static void _atomicInk_FilterSet_INK8(uint32_t v, void* samples, const int32_t* levels,
                                          int count);
    static void _atomicInk_FilterSet_INK16(uint32_t v, void* samples, const int32_t* levels,
                                           int count);

private:
    int _prepare(NColorationItem* item, int* ids, unsigned count, unsigned short depth,
                 int flags);
    void _makeEmpty();

    int mChannel = 0;
    int mOpacity = 255;
    int mInkCount = 0;
    int32_t mLevels[kMaxInks] = {};
    MaskStep mMask = nullptr;
    InkStep mInk = nullptr;
    bool mEmpty = false;
};
