// qorXjbFuzz.cpp (fuzz)
// Outside bytes opened as a packed job archive: the entry list, the search for the job
// description, the groups unpacked on demand and everything, into a scratch temporary folder.
// Nothing may be written outside the extraction folder, and nothing may crash.

#include "NRipJobXJB.h"

#include "QorFuzzFolder.h"
#include "QuietHandler.h"

#include <Poco/File.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

void removeTree(const std::string& path)
{
    try {
        Poco::File(path).remove(true);
    }
    catch (...) {
    }
}

// The temporary folder of the whole run, which also holds the private folder; removed at exit.
struct Scratch
{
    Scratch()
    {
        folder = makeTempFolder("qorxjbfuzz");
        if (folder.empty())
            return;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Scratch()
    {
        if (!folder.empty())
            removeTree(folder);
    }
    std::string folder;
};

const std::string& scratch()
{
    static const Scratch run;
    return run.folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietHandler quiet;
    static NErrorHandler* const previous = NErrorHandler::set(&quiet);
    (void)previous;
    if (scratch().empty())
        return 0;
    const std::string archive = scratch() + "/input.xjb";
    FILE* out = std::fopen(archive.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    NPath path(archive, 4);
    std::string unpacked;
    {
        NRipJobXJB job(path, nullptr, nullptr, nullptr);
        unpacked = job.GetFolder().Data(4);
        job.PreviewFile(0);
        job.InfoFile();
        job.PageInfoFile(1);
        if (!job.EntryNames().empty())
            job.PrepareFile(NPath(unpacked + job.EntryNames().front(), 4));
        job.ExtractXJBAllFiles();
    }
    if (!unpacked.empty())
        removeTree(unpacked);
    std::remove(archive.c_str());
    return 0;
}
