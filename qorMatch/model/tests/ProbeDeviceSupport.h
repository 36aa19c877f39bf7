// ProbeDeviceSupport.h (qormatch_model tests)
// What the outside device tests share beyond DeviceTestSupport.h: a counting log, and a check
// that runs a piece of a test in a child process so that a crash, a sanitizer report or a hang
// fails that test instead of ending the whole run.

#pragma once

#include "DeviceTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

class CountingLogger : public Logger
{
public:
    void log(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(line);
    }
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (const std::string& line : mLines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    // The lines that hold text, one per line (for failure messages).
    std::string matching(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::string out;
        for (const std::string& line : mLines)
            if (line.find(text) != std::string::npos)
                out += line + "\n";
        return out;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

// Removes a test's temporary folder in a child that ends without its fixture's TearDown.
inline void removeFolder(const std::string& folder)
{
    if (!folder.empty())
        (void)std::system(("rm -rf '" + folder + "'").c_str());
}

// A child that runs a test again makes a temporary folder of its own and may die before its
// TearDown: it notes that folder in its parent's, which the parent removes afterwards.
inline void noteChildFolder(const std::string& folder)
{
    if (const char* parent = std::getenv("PROBE_PARENT_FOLDER"))
        std::ofstream(std::string(parent) + "/children", std::ios::app) << folder << "\n";
}

inline void removeChildFolders(const std::string& folder)
{
    std::ifstream list(folder + "/children");
    for (std::string child; std::getline(list, child);)
        if (child.rfind("/tmp/", 0) == 0 && child != folder)
            removeFolder(child);
}

// The child runs the whole test again up to this point (threads are safe there), then body;
// it must end by itself within the time given. folder is removed when the body returns.
#define PROBE_EXPECT_CLEAN_EXIT(seconds, folder, body)                                        \
    do {                                                                                      \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                       \
        setenv("PROBE_PARENT_FOLDER", std::string(folder).c_str(), 1);                        \
        EXPECT_EXIT(                                                                          \
            {                                                                                 \
                alarm(seconds);                                                               \
                body;                                                                         \
                removeFolder(folder);                                                         \
                std::_Exit(0);                                                                \
            },                                                                                \
            testing::ExitedWithCode(0), "");                                                  \
        unsetenv("PROBE_PARENT_FOLDER");                                                      \
        removeChildFolders(folder);                                                           \
    } while (0)
