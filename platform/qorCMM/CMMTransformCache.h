// CMMTransformCache.h (qorCMM)
// A least-recently-used list of profile transforms, keyed by their chain.

#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace qorCMM {

class CMMProfile;
class CMMTransform;

class CMMTransformCache
{
public:
    explicit CMMTransformCache(size_t capacity);
    ~CMMTransformCache();
    static CMMTransformCache* FromInterface(const void* handle);

    // The cached transform of that chain (one more reference), or a new one kept in the cache.
    CMMTransform* Transform(const std::vector<CMMProfile*>& profiles,
                            const std::vector<int>& intents, unsigned long flags, int engine);
    size_t Size();

private:
    static constexpr uint32_t kMagic = 0x514F5243;
    uint32_t magic = kMagic;
    size_t capacity;
    std::mutex mutex;
    std::list<std::pair<std::vector<uint8_t>, CMMTransform*>> entries;     // most recent first
};

} // namespace qorCMM
