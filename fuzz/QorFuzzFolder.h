// QorFuzzFolder.h (fuzz)
// A folder of the fuzz process in the temporary folder the environment names.

#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A new folder "<prefix>-XXXXXX" in $TMPDIR, else in /tmp; empty when it cannot be made.
inline std::string makeTempFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

// Makes a new folder with makeTempFolder the process's temporary folder (TMPDIR) and removes it
// with its contents when the process exits, so that what the code under test keeps in the
// temporary folder across calls (the engine's private folder and the files it caches there)
// goes with the process. Call it before anything else is registered with atexit, so that the
// folder goes last. False when the folder cannot be made.
inline bool useProcessTempFolder(const char* prefix)
{
    static std::string folder;
    if (!folder.empty())
        return true;
    folder = makeTempFolder(prefix);
    if (folder.empty() || setenv("TMPDIR", folder.c_str(), 1) != 0)
        return false;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return true;
}
