// NColorChannelFilter.h (qorColor)
// The prepared part of the coloration filter for one coloration item: the item's ramp in the
// working space and depth, its tone curve as a table, its blend method and opacity, and the
// per-pixel step functions chosen once for them.

#pragma once

#include "NGradient.h"
#include "NMap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Bundles what a pixel loop needs for one item, so that every choice of depth, method and curve is
// made once in Prepare and not for each pixel. The value v links the three kinds of step: a map
// step may change it through the curve table, an ink step limits it and updates coverage and the
// ink sum, and a colour step receives the result with the ramp as its data. The filter owns its
// ramp and its own curve, but may also point at a curve table that belongs to the caller.
class NColorationItem;
class NProfile;

// The darkest colour applied to a pixel so far, as lightness (the maximum: nothing applied).
struct TDarkColor
{
    uint32_t v[16];
};

// [0] simulation mode, [1] darken flag, [2] lightness minimum, [3..5] the current channel
// filter's sort keys, [6] coverage alpha, [7..10] the simulated colour.
struct TSimulationState
{
    int32_t v[11];
};

class NColorChannelFilter
{
public:
    using MapStep = void (*)(uint32_t& v, const int32_t* table);
    using InkStep = void (*)(uint32_t& v, uint32_t opacity, uint32_t density, uint32_t maxInk,
                             uint32_t& coverage, uint32_t& sum);
    using ColorStep = void (*)(uint32_t v, uint32_t coverage, void* pixel, TDarkColor& dark,
                               TSimulationState& state, int components, const void* data,
                               const void** background);

    // The values kAdd to kCorrosion must stay consecutive and in this order, because _chooseSteps
    // uses the method minus kAdd as an array index. A fresh filter holds 0, which is none of
    // these.
    enum Method { kNone = 1, kAdd = 2, kMultiply = 3, kPigment = 4, kCorrosion = 5,
                  kTexture = 6 };

    NColorChannelFilter();
    NColorChannelFilter(NColorationItem* item, NProfile** chain, int count, unsigned flags,
                        unsigned short depth, int engine, void** transform, NMap* curve,
                        int* backgroundMethod);
    NColorChannelFilter(const NColorChannelFilter& other);
    // Member-wise assignment would be wrong here: mColorData and mCurveTable can point into the
    // object itself, which the copy constructor corrects.
    NColorChannelFilter& operator=(const NColorChannelFilter&) = delete;
    virtual ~NColorChannelFilter() = default;

    // 0, or the code of the failure.
    int Prepare(NColorationItem* item, NProfile** chain, int count, unsigned flags,
                unsigned short depth, int engine, void** transform, NMap* curve,
                int* backgroundMethod);
    // Says something only after Prepare returned 0; a failed call leaves it false as well.
    bool Empty() const { return mEmpty; }
    // -1 lighter key smaller, 1 larger; equal lightness by chroma.
    int Compare(const NColorChannelFilter* other) const;

    int Method() const { return mMethod; }
    // Zero or more after a successful Prepare; the background and empty items both report 0.
    int Channel() const { return mChannel; }
    int Opacity() const { return mOpacity; }
    int Components() const { return mComponents; }
    unsigned short Depth() const { return mDepth; }
    // Null when neither the item nor the caller supplies a curve.
    const int32_t* CurveTable() const { return mCurveTable; }
    MapStep MapStep8() const { return mMap8; }
    MapStep MapStep16() const { return mMap16; }
    InkStep InkStep8() const { return mInk8; }
    InkStep InkStep16() const { return mInk16; }
    ColorStep ColorStepFunction() const { return mColor; }
    // Start of the ramp, or null for an empty filter; it stays valid until the next Prepare or the
    // filter's destruction.
    const void* ColorData() const { return mColorData; }
    const int32_t* SortKeys() const { return mKeys; }
    // Prepare does not set the keys, so call this before sorting with Compare; untouched keys are
    // all 0 and compare as equal.
    void SetSortKeys(int32_t lightness, int32_t chroma, int32_t hue);
    size_t RampSize() const { return mRampSize; }

    // Map steps (value, curve table).
    static void _atomicGray_None_MAP8(uint32_t& v, const int32_t* table);
    static void _atomicGray_None_MAP16(uint32_t& v, const int32_t* table);
    static void _atomicGray_MapLut_MAP8(uint32_t& v, const int32_t* table);
    static void _atomicGray_MapLut_MAP16(uint32_t& v, const int32_t* table);
    static void _atomicGray_MapLut_MAP16to8(uint32_t& v, const int32_t* table);
    static void _atomicGray_MapLut_MAP8to16(uint32_t& v, const int32_t* table);

    // Ink-limit steps (value, opacity, density, maximum ink, coverage, ink sum).
    static void _atomicGray_MaxInk_GRAY8(uint32_t& v, uint32_t opacity, uint32_t density,
                                         uint32_t maxInk, uint32_t& coverage, uint32_t& sum);
    static void _atomicGray_MaxInk_GRAY16(uint32_t& v, uint32_t opacity, uint32_t density,
                                          uint32_t maxInk, uint32_t& coverage, uint32_t& sum);
    static void _atomicGray_MaxInk_GRAY16to8(uint32_t& v, uint32_t opacity, uint32_t density,
                                             uint32_t maxInk, uint32_t& coverage,
                                             uint32_t& sum);
    static void _atomicGray_MaxInk_GRAY8to16(uint32_t& v, uint32_t opacity, uint32_t density,
                                             uint32_t maxInk, uint32_t& coverage,
                                             uint32_t& sum);
    static void _atomicGray_MaxInk255_GRAY8(uint32_t& v, uint32_t, uint32_t, uint32_t,
                                            uint32_t&, uint32_t&);
    static void _atomicGray_MaxInk255_GRAY16(uint32_t& v, uint32_t, uint32_t, uint32_t,
                                             uint32_t&, uint32_t&);
    static void _atomicGray_None_GRAY8(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                       uint32_t&);
    static void _atomicGray_None_GRAY16(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                        uint32_t&);

    // The ink limit of the MaxInk members at M = 2^B - 1.
    template <uint32_t M, int B>
    static inline void _maxInk(uint32_t& v, uint32_t opacity, uint32_t density,
                               uint32_t maximum, uint32_t& coverage, uint32_t& sum)
    {
        // Values are inverted: M means no ink and 0 full ink. Anything above M is taken as M.
        uint32_t ink = M - (v < M ? v : M);
        // Without ink neither the coverage nor the sum changes.
        if (ink == 0)
            return;
        // Adding M before the shift makes full opacity exact: 200 x 255 + 255 = 51255, and shifted
        // by 8 that is 200 again. At 16 bits the largest value, 65535 x 65535 + 65535, still fits
        // in 32 bits.
        ink = (ink * opacity + M) >> B;
        ink = (ink * density + M) >> B;
        // The sum must not exceed the maximum on entry, or this unsigned difference wraps and the
        // limit is lost. The cut below keeps that true for the next call: with maximum 600, sum
        // 500 and ink 200, only 100 is applied, v becomes 155 and the sum 600.
        const uint32_t room = maximum - sum;
        ink = ink < room ? ink : room;
        v = M - ink;
        // Joins two coverages without passing M: 128 and ink 100 give 128 + 100 - 50 = 178, while
        // 255 stays 255.
        coverage = coverage + ink - ((coverage * ink + M) >> B);
        sum += ink;
    }

    // LAB a or b of d blended by c: d + floor((2^B - 2 |d - mid|) (c - mid) / 2^B), mid the
    // encoding's neutral (128, or 32896 = 128 x 257 at 16 bits). That neutral is off the middle
    // of the 16-bit range, so the weight stops at 0 and the result is kept to 0..M.
    template <class T>
    static inline T _labChroma(uint32_t d, uint32_t c)
    {
        // 64-bit arithmetic is needed: at 16 bits the product below reaches 65536 x 32896 in size,
        // which is too large for a signed 32-bit integer.
        constexpr int64_t M = sizeof(T) == 1 ? 255 : 65535;
        constexpr int64_t mid = sizeof(T) == 1 ? 128 : 32896;
        const int64_t distance = int64_t(d) - mid;
        // Greatest at the neutral, where the result is simply c, and falling to both sides: at 8
        // bits d = 28 gives 256 - 200 = 56. At 16 bits d = 0 gives -256, which counts as 0 and
        // leaves d unchanged.
        const int64_t weight = (M + 1) - 2 * (distance < 0 ? -distance : distance);
        const int64_t num = (weight > 0 ? weight : 0) * (int64_t(c) - mid);
        // Integer division truncates towards zero, so the negative branch rounds the size up to
        // get the floor. With weight 56, c = 200 gives 4032 / 256 = 15, but c = 56 gives -16.
        const int64_t step = num >= 0 ? num / (M + 1) : -((-num + M) / (M + 1));
        const int64_t r = int64_t(d) + step;
        // The upper limit is reached at 16 bits: d = c = 65535 has weight 258 and step 128, which
        // would give 65663.
        return static_cast<T>(r < 0 ? 0 : r > M ? M : r);
    }

    // Colour steps.
#define QOR_COLOR_STEP(name)                                                                  \
    static void name(uint32_t v, uint32_t coverage, void* pixel, TDarkColor& dark,            \
                     TSimulationState& state, int components, const void* data,               \
                     const void** background)
    // The macro gives these members the exact ColorStep signature, which lets kColorSteps and
    // mColor hold their addresses.
    QOR_COLOR_STEP(_atomicColor_None_ANY);
    QOR_COLOR_STEP(_atomicColor_Background_ANY);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_RGB8);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_RGB8);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_RGB8);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_RGB8);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_LAB8);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_LAB8);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_LAB8);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_LAB8);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_CMYK8);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_CMYK8);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_CMYK8);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_CMYK8);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_RGB16);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_RGB16);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_RGB16);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_RGB16);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_LAB16);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_LAB16);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_LAB16);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_LAB16);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_CMYK16);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_CMYK16);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_CMYK16);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_CMYK16);
    QOR_COLOR_STEP(_atomicColor_FilterAdd_NCHAX16);
    QOR_COLOR_STEP(_atomicColor_FilterMultiply_NCHAX16);
    QOR_COLOR_STEP(_atomicColor_FilterPigment_NCHAX16);
    QOR_COLOR_STEP(_atomicColor_FilterCorrosion_NCHAX16);
#undef QOR_COLOR_STEP

    // Simulation pre-calculation (dark colour, state, first colour, second colour, value).
    static void _preCalculateSimulation_RGB8(TDarkColor& dark, TSimulationState& state,
                                             const uint8_t* first, const uint8_t* second,
                                             uint32_t v);
    static void _preCalculateSimulation_CMYK8(TDarkColor& dark, TSimulationState& state,
                                              const uint8_t* first, const uint8_t* second,
                                              uint32_t v);
    static void _preCalculateSimulation_RGB16(TDarkColor& dark, TSimulationState& state,
                                              const uint16_t* first, const uint16_t* second,
                                              uint32_t v);
    static void _preCalculateSimulation_CMYK16(TDarkColor& dark, TSimulationState& state,
                                               const uint16_t* first, const uint16_t* second,
                                               uint32_t v);

private:
    // Returns some failures and throws others as int, so it should be reached only through
    // Prepare.
    int _prepare(NColorationItem* item, NProfile** chain, int count, unsigned flags,
                 unsigned short depth, int engine, void** transform, NMap* curve,
                 int* backgroundMethod);
    int _prepareCurve(NColorationItem* item, NMap* curve);
    // Reports failure only by throwing. Needs mDepth and mComponents set, and may fill in
    // intents[0].
    void _buildRamp(NColorationItem* item, NProfile** chain, int count, void** handles,
                    int* intents, int blackPoint, unsigned workingSpace, int engine,
                    void** transform);
    // Needs a method from kAdd to kCorrosion and a finished ramp and curve.
    void _chooseSteps(bool background, unsigned workingSpace);
    void _makeEmpty();

    int mMethod = 0;
    int mChannel = 0;
    // On the scale of the working depth after Prepare: 0 to 255, or 0 to 65535 at 16 bits.
    int mOpacity = 255;
    unsigned short mDepth = 16;
    int mComponents = 0;
    // In bytes; set only after the ramp has been filled.
    size_t mRampSize = 0;
    std::unique_ptr<unsigned char[]> mRamp;
    // Points into mOwnCurve when mOwnCurveFlag is set; otherwise it is the caller's table or null.
    const int32_t* mCurveTable = nullptr;
    MapStep mMap8 = nullptr;
    MapStep mMap16 = nullptr;
    InkStep mInk8 = nullptr;
    InkStep mInk16 = nullptr;
    ColorStep mColor = nullptr;
    // Not owned: an alias of mRamp, so the two must change together.
    const void* mColorData = nullptr;
    int32_t mKeys[3] = {0, 0, 0};
    NGradient mGradient;
    NMap mOwnCurve;
    bool mOwnCurveFlag = false;
    bool mEmpty = false;
};
