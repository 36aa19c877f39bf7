// NUnzipFileFuzz.cpp (fuzz)
// Outside bytes as a zip archive: listed, tested by name and extracted into a scratch folder.
// Nothing may be written outside that folder, and nothing may crash.

#include "NUnzipFile.h"
#include "QorFuzzFolder.h"

#include <Poco/File.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string pattern = makeTempFolder("qorzipfuzz");
    if (pattern.empty())
        return 0;
    const std::string archive = pattern + "/input.zip";
    if (FILE* out = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
        {
            NUnzipFile unzip(archive, "");
            std::vector<std::string> names;
            unzip.Content(names);
            unzip.ExistFile("j1/x.xml");
            unzip.Extract(pattern + "/out/", true);
            if (!names.empty())
                unzip.ExtractOne(names.front().substr(3), pattern + "/one/", true, true);
        }
        NUnzipFile locked(archive, "secret");
        locked.Extract(pattern + "/locked/", true);
    }
    try {
        Poco::File(pattern).remove(true);
    }
    catch (...) {
    }
    return 0;
}
