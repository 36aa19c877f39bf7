// NRipSourceReads.cpp (qorRipEngine)

#include "NRipSourceReads.h"

#include "NRImage.h"
#include "NRipCache.h"
#include "NRipJob.h"

#include <algorithm>

// Calls fn with each image source in the job's cache and the engine's.
template <typename Fn>
void NRipSourceReads::_forEachSource(Fn fn) const
{
    // Either cache may be null and is then skipped. A source held by both caches is visited twice,
    // so callers must tolerate repeats.
    for (NRipCache* cache : {job ? job->CacheAddr() : nullptr, center}) {
        if (!cache)
            continue;
        for (auto it = cache->Begin(); it != cache->End(); ++it) {
            NRObject* object = it->Object();
            if (object && object->IsKindOf(NRImage::GetThisClass()))
                fn(static_cast<NRImage*>(object));
        }
    }
}

std::string NRipSourceReads::Failure::Message() const
{
    if (!reason.empty() && reason.find(file) != std::string::npos)
        return reason;
    return "Reading " + file + " failed" + (reason.empty() ? "" : ": " + reason);
}

NRipSourceReads::NRipSourceReads(NRipJob* job, NRipCache* center) : job(job), center(center)
{
    // Keyed by address, so a source met twice just overwrites its entry with the current counts.
    _forEachSource([&](const NRImage* source) {
        before[source] = {source->ReadFailures(), source->Reads()};
    });
}

std::vector<NRipSourceReads::Failure> NRipSourceReads::Failed() const
{
    std::vector<Failure> failures;
    _forEachSource([&](NRImage* source) {
        // A source that entered a cache after the constructor ran has no entry and counts from
        // zero, so its first failure is noticed.
        const auto earlier = before.find(source);
        const std::pair<int, long> was =
            earlier == before.end() ? std::pair<int, long>{0, 0} : earlier->second;
        const bool failedNow = source->ReadFailures() > was.first;
        // With {2, 10} noted earlier, 2 failures and 14 reads now count as damaged; 2 failures and
        // still 10 reads do not.
        const bool readDamaged = source->ReadFailures() > 0 && source->Reads() > was.second;
        if (!failedNow && !readDamaged)
            return;
        const std::string file = source->GetFileName().Data();
        // Two source objects may share a file; the first one met supplies the reason.
        if (std::none_of(failures.begin(), failures.end(),
                         [&](const Failure& f) { return f.file == file; }))
            failures.push_back({file, source->ReadFailure()});
    });
    return failures;
}
