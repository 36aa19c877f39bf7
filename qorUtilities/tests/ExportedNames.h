// ExportedNames.h (qorUtilities tests)
// The names a shared library defines in its dynamic symbol table, as nm lists them.

#pragma once

#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>

inline std::set<std::string> exportedNames(const std::string& library)
{
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    if (::pclose(pipe) != 0)
        throw std::runtime_error(command + " failed");
    return names;
}
