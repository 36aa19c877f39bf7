// NGradientCache.h (qorColor)
// Gradients converted for output, kept by a key over the source gradient, the opacity and the
// destination (profile or ink scheme). Addresses handed out live until the cache is cleared.

#pragma once

#include "NGradient.h"

#include <cstdint>
#include <memory>
#include <vector>

class NInkScheme;
class NProfile;

class NGradientCacheItem
{
public:
    NGradientCacheItem(uint32_t key, const NGradient& gradient) : key(key), gradient(gradient) {}
    virtual ~NGradientCacheItem();

    uint32_t key;
    NGradient gradient;
};

class NGradientCache
{
public:
    NGradientCache() = default;
    NGradientCache(const NGradientCache& other);
    NGradientCache& operator=(const NGradientCache& other);
    virtual ~NGradientCache();

    // g with that opacity ((255 - opacity) / 255), converted to profile when given; built once
    // per key. transformOut receives the conversion's transform when an entry is built.
    NGradient* Gradient(NGradient* g, int opacity, NProfile* profile, int engine,
                        void** transformOut);
    // The same, converted through the ink scheme when given; null when that conversion fails.
    NGradient* Gradient(NGradient* g, int opacity, NInkScheme* scheme);

    size_t Size() const { return mItems.size(); }
    void _clear();

private:
    NGradient* _find(uint32_t key);
    NGradient* _add(uint32_t key, const NGradient& gradient);

    std::vector<std::unique_ptr<NGradientCacheItem>> mItems;
};
