// NRipSourceReads.h (qorRipEngine)
// The reads of a job's image sources across one pass over a page: which sources the pass found
// damaged, though the image library may have handed their failed rows on as black.

#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class NRImage;
class NRipCache;
class NRipJob;

class NRipSourceReads
{
public:
    // A damaged source: its file, and the loader's reason (empty when it gave none).
    struct Failure
    {
        std::string file;
        std::string reason;

        // One line naming the file and the reason: the reason alone when it names the file.
        std::string Message() const;
    };

    // Counts the reads and failed reads of the image sources in the job's cache and in
    // `center`, now.
    NRipSourceReads(NRipJob* job, NRipCache* center);

    // The sources whose reads failed since, or that had failed before and were read since (a
    // failed tile may come back from a cache as black), each file once. A failure of a source
    // that the pass did not read does not count.
    std::vector<Failure> Failed() const;

private:
    template <typename Fn>
    void _forEachSource(Fn fn) const;

    NRipJob* job;
    NRipCache* center;
    std::map<const NRImage*, std::pair<int, long>> before;
};
