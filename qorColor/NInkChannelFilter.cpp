// NInkChannelFilter.cpp (qorColor)

#include "NInkChannelFilter.h"

#include "NColorationItem.h"
#include "NInkHead.h"
#include "NInkLevels.h"
#include "NSampleTraits.h"
#include "NString.h"

#include <algorithm>
#include <string>

namespace {

// Turns one coloration item into a small render program: a design channel, a level per ink and two
// function pointers. Prepare() reads method, opacity, channel and ink levels from the item, scales
// the levels to the sample depth and picks a mask step and an ink step. The mask step may replace
// the mask value v, and the ink step then applies v to the ink samples. Mask and samples are
// inverted: 0 is full ink and the maximum is none.
const int kBackground = -2;
const int kMultichannelFlag = 8;

struct MethodWord
{
    const char* text;
    int value;
};

// Only 2 to 5 produce ink in _prepare(): 2 and 3 add, 4 and 5 set. "Texture" therefore gives an
// empty filter, and "Normal" acts as "Multiply".
const MethodWord kMethods[] = {
    {"Add", 2}, {"Multiply", 3}, {"Pigment", 4}, {"Corrosion", 5}, {"Texture", 6}, {"Normal", 3},
};

// A missing or unknown "Method" gives 1, which lies outside the inking range and so makes the
// filter empty.
int methodOf(NColorationItem& item)
{
    NString text;
    if (!item.AttributeForKey("Method", text))
        return 1;
    for (const MethodWord& row : kMethods) {
        if (text.CompareNoCase(std::string(row.text), 4) == 0)
            return row.value;
    }
    return 1;
}

using NSampleTraits::maxOf;

// Adds ink to what is there. In 8 bit, v 55 is ink 200; level 100 adds (100 * 200 + 255) >> 8 =
// 79, so a sample of 200 (ink 55) becomes 255 - 134 = 121.
template <class T>
void filterAdd(uint32_t v, void* samples, const int32_t* levels, int count)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int B = sizeof(T) * 8;
    T* d = static_cast<T*>(samples);
    const uint32_t ink = M - std::min(v, M);
    for (int k = 0; k < count; ++k) {
        // Adding M before the shift lets full level times full ink reach exactly M. In 16 bit the
        // largest sum is 65535 * 65536, which still fits uint32_t.
        const uint32_t add = (uint32_t(levels[k]) * ink + M) >> B;
        const uint32_t s = (M - d[k]) + add;
        // A sum beyond full ink stops at sample 0 instead of wrapping round.
        d[k] = static_cast<T>(s > M ? 0 : M - s);
    }
}

// Replaces the samples instead of adding to them. Where v has any ink, an ink of level 0 is set to
// M, so what was printed there in that ink is removed.
template <class T>
void filterSet(uint32_t v, void* samples, const int32_t* levels, int count)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int B = sizeof(T) * 8;
    // Without ink in the mask the samples must stay as they are; the loop would clear them all to
    // M.
    if (v >= M)
        return;
    T* d = static_cast<T*>(samples);
    for (int k = 0; k < count; ++k)
        d[k] = static_cast<T>(M - ((uint32_t(levels[k]) * (M - v) + M) >> B));
}

}   // namespace

NInkChannelFilter::NInkChannelFilter(NColorationItem* item, int* ids, unsigned count,
                                     unsigned short depth, int flags)
{
    Prepare(item, ids, count, depth, flags);
}

int NInkChannelFilter::Prepare(NColorationItem* item, int* ids, unsigned count,
                               unsigned short depth, int flags)
{
    // Exceptions end here as codes: a thrown int is returned unchanged, anything else becomes
    // -999. Mask() and Ink() belong to this item only after a result of 0.
    try {
        return _prepare(item, ids, count, depth, flags);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -999;
    }
}

int NInkChannelFilter::_prepare(NColorationItem* item, int* ids, unsigned count,
                                unsigned short depth, int flags)
{
    mEmpty = false;
    std::fill(mLevels, mLevels + kMaxInks, 0);
    mInkCount = 0;
    if (item == nullptr)
        return -1;
    const int method = methodOf(*item);
    mOpacity = 255;
    item->AttributeForKey("Opacity", &mOpacity);
    // The bound keeps the products below within 32 bits and each scaled level within the sample
    // range.
    mOpacity = std::clamp(mOpacity, 0, 255);
    if (depth != 8 && depth != 16)
        return -103;
    mChannel = 0;
    item->AttributeForKey("ChannelNo", &mChannel);

    NInkLevels* levels = item->InkLevelsAddr();
    if (levels->Empty()) {
        _makeEmpty();
        return 0;
    }
    mInkCount = static_cast<int>(std::min<unsigned>(count, kMaxInks));
    const uint32_t opacity = static_cast<uint32_t>(mOpacity);
    for (auto head = levels->Begin(); head != levels->End(); ++head) {
        // The iterator gives const heads and Level() is not const, so the loop works on a copy.
        NInkHead entry(*head);
        int id = -1;
        if (!entry.AttributeForKey("ID", &id))
            continue;
        const uint32_t l = static_cast<uint32_t>(entry.Level());
        // Opacity 128 with level 200 gives (25600 + 255) >> 8 = 100 in 8 bit. For 16 bit both
        // factors are first widened by 257, as 255 * 257 = 65535.
        const int32_t scaled =
            depth == 8 ? static_cast<int32_t>((opacity * l + 255) >> 8)
                       : static_cast<int32_t>((opacity * 257 * l * 257 + 65535) >> 16);
        for (int k = 0; k < mInkCount; ++k) {
            // Levels go to the scheme's position, not the head's. Ids outside the scheme are
            // ignored, and of two heads with one id the later wins.
            if (ids != nullptr && ids[k] == id)
                mLevels[k] = scaled;
        }
    }
    const bool eight = depth == 8;
    const bool ramp = method >= 2 && method <= 5;
    // The background has no design channel to read: the mask step forces v to 0, so the ink lies
    // everywhere at its full scaled level.
    if (mChannel == kBackground) {
        mChannel = 0;
        if (!ramp) {
            _makeEmpty();
            return 0;
        }
        mMask = eight ? _atomicMask_None_GRAY8 : _atomicMask_None_GRAY16;
    }
    else if (mChannel < 0 || !ramp) {
        _makeEmpty();
        return 0;
    }
    else {
        mMask = (flags & kMultichannelFlag) != 0
                    ? _atomicMask_None_ANY
                    : (eight ? _atomicMask_Max_GRAY8 : _atomicMask_Max_GRAY16);
    }
    const bool set = method == 4 || method == 5;
    mInk = set ? (eight ? _atomicInk_FilterSet_INK8 : _atomicInk_FilterSet_INK16)
               : (eight ? _atomicInk_FilterAdd_INK8 : _atomicInk_FilterAdd_INK16);
    return 0;
}

// Both steps stay callable but do nothing, so running an empty filter leaves the samples
// unchanged.
void NInkChannelFilter::_makeEmpty()
{
    mEmpty = true;
    mChannel = 0;
    mMask = _atomicMask_None_ANY;
    mInk = _atomicInkFilter_None_ANY;
}

void NInkChannelFilter::_atomicMask_None_ANY(uint32_t&) {}
void NInkChannelFilter::_atomicMask_None_GRAY8(uint32_t& v) { v = 0; }
void NInkChannelFilter::_atomicMask_None_GRAY16(uint32_t& v) { v = 0; }
// The maximum means no ink: the add step then adds 0 and the set step returns at once.
void NInkChannelFilter::_atomicMask_Max_GRAY8(uint32_t& v) { v = 255; }
void NInkChannelFilter::_atomicMask_Max_GRAY16(uint32_t& v) { v = 65535; }

void NInkChannelFilter::_atomicInkFilter_None_ANY(uint32_t, void*, const int32_t*, int) {}

void NInkChannelFilter::_atomicInk_FilterAdd_INK8(uint32_t v, void* samples,
                                                  const int32_t* levels, int count)
{
    filterAdd<uint8_t>(v, samples, levels, count);
}

void NInkChannelFilter::_atomicInk_FilterAdd_INK16(uint32_t v, void* samples,
                                                   const int32_t* levels, int count)
{
    filterAdd<uint16_t>(v, samples, levels, count);
}

void NInkChannelFilter::_atomicInk_FilterSet_INK8(uint32_t v, void* samples,
                                                  const int32_t* levels, int count)
{
    filterSet<uint8_t>(v, samples, levels, count);
}

void NInkChannelFilter::_atomicInk_FilterSet_INK16(uint32_t v, void* samples,
                                                   const int32_t* levels, int count)
{
    filterSet<uint16_t>(v, samples, levels, count);
}
