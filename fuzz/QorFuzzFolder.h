// QorFuzzFolder.h (fuzz)
// A folder of the fuzz process in the temporary folder the environment names.

#pragma once

#include <cstdlib>
#include <string>

// A new folder "<prefix>-XXXXXX" in $TMPDIR, else in /tmp; empty when it cannot be made.
inline std::string makeTempFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}
