// SeparationTestSupport.h (separation tests)
// Helpers shared by the separation tests: settings from a text, and a temporary folder.

#pragma once

#include "CVantel.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

inline std::unique_ptr<CVantel> settingsFrom(const std::string& text, int* result = nullptr)
{
    std::unique_ptr<CVantel> s(new CVantel);
    const int r = s->LoadFromStream(text.c_str(), static_cast<long>(text.size()));
    if (result)
        *result = r;
    return s;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sepXXXXXX";
        path = mkdtemp(&pattern[0]) ? pattern + "/" : std::string();
    }
    ~TempFolder()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};
