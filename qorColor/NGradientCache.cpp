// NGradientCache.cpp (qorColor)

#include "NGradientCache.h"

#include "NChecksum.h"
#include "NInkScheme.h"
#include "NProfile.h"
#include "NString.h"

#include <algorithm>

// Keeps converted gradients in a list and hands out pointers into it. Both Gradient overloads
// clamp the opacity, build a checksum over the source, the opacity and the destination, and look
// it up with _find. Only on a miss do they convert a faded copy and store it through _add. The
// list owns its entries, which stay until _clear or an assignment empties it.
NGradientCacheItem::~NGradientCacheItem() = default;

NGradientCache::NGradientCache(const NGradientCache& other)
{
    *this = other;
}

NGradientCache& NGradientCache::operator=(const NGradientCache& other)
{
    // Without this check, assigning a cache to itself would empty it before the copy loop ran.
    if (&other == this)
        return *this;
    _clear();
    for (const auto& item : other.mItems)
        mItems.push_back(std::make_unique<NGradientCacheItem>(item->key, item->gradient));
    return *this;
}

NGradientCache::~NGradientCache() = default;

void NGradientCache::_clear()
{
    mItems.clear();
}

NGradient* NGradientCache::_find(uint32_t key)
{
    for (const auto& item : mItems) {
        if (item->key == key)
            return &item->gradient;
    }
    return nullptr;
}

NGradient* NGradientCache::_add(uint32_t key, const NGradient& gradient)
{
    // Each entry sits in its own heap block, so pointers returned earlier stay good when the
    // vector grows.
    mItems.push_back(std::make_unique<NGradientCacheItem>(key, gradient));
    return &mItems.back()->gradient;
}

NGradient* NGradientCache::Gradient(NGradient* g, int opacity, NProfile* profile, int engine,
                                    void** transformOut)
{
    opacity = std::clamp(opacity, 0, 255);
    // A reference adds its module profile to checksums once resolved: resolve it first, so
    // that one reference always gives one key.
    if (profile != nullptr)
        profile->ProfileAddr(false);
    NChecksum sum;
    g->UpdateChecksum(&sum);
    sum.Update(NString::StringWithInt(opacity));
    sum.Update(std::string("0"));
    if (profile != nullptr)
        profile->UpdateChecksum(&sum);
    sum.Update(NString::StringWithInt(engine));
    if (NGradient* found = _find(sum.Checksum()))
        return found;
    // Opacity 255 gives 0, which copies the whole ramp; 51 gives 204 / 255 = 0.8, so the ramp
    // starts at 80% of its range.
    NGradient converted(*g, (255 - opacity) / 255.0);
    if (profile != nullptr)
        converted.Convert(&profile, 1, engine, transformOut);
    return _add(sum.Checksum(), converted);
}

NGradient* NGradientCache::Gradient(NGradient* g, int opacity, NInkScheme* scheme)
{
    opacity = std::clamp(opacity, 0, 255);
    NChecksum sum;
    g->UpdateChecksum(&sum);
    sum.Update(NString::StringWithInt(opacity));
    // The profile overload hashes "0" here, so one gradient and opacity feed different text for a
    // scheme than for a profile.
    sum.Update(std::string("1"));
    if (scheme != nullptr)
        scheme->UpdateChecksum(&sum);
    if (NGradient* found = _find(sum.Checksum()))
        return found;
    NGradient converted(*g, (255 - opacity) / 255.0);
    // A gradient the engine could not convert is no ink gradient: nothing is kept.
    if (scheme != nullptr && converted.Convert(scheme) != 0)
        return nullptr;
    return _add(sum.Checksum(), converted);
}
