// ServicesTestSupport.h (qorUtilities tests)
// Temporary folders, small files and the recording error handler of the services' tests.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/File.h>

namespace services_test {

// A fresh folder under $TMPDIR or /tmp, removed with everything inside.
class TempDir
{
public:
    TempDir()
    {
        // TMPDIR may be unset, and building a std::string from null is undefined, so the null case
        // falls back to /tmp.
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qorsvc-XXXXXX";
        // mkdtemp creates the folder and overwrites the six X's in place, so it needs a writable
        // buffer rather than a literal.
        char* made = ::mkdtemp(&pattern[0]);
        // A failed creation leaves path empty; the destructor then removes nothing, and
        // ServicesTest::SetUp stops the test.
        path = made != nullptr ? std::string(made) : std::string();
    }
    // A copy would make two destructors remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        // remove can throw, and an exception leaving a destructor would end the process.
        try {
            if (!path.empty())
                Poco::File(path).remove(true);
        }
        catch (...) {
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that does not exist yet reads as an empty string, so a caller can poll for text before
// the file appears.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to `seconds` for the condition.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline: a condition met during the final sleep still counts, and
    // zero seconds still tests once.
    return condition();
}

// HOME and XDG folders inside a temporary folder; an unexpected error report fails the test.
class ServicesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path.empty());
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
        ::setenv("HOME", tmp.path.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (tmp / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
        previous = NErrorHandler::set(&handler);
    }
    void TearDown() override
    {
        // The handler is a member of this fixture, so it must be uninstalled before the fixture is
        // destroyed.
        NErrorHandler::set(previous);
        for (const auto& entry : saved)
            ::setenv(entry.first.c_str(), entry.second.c_str(), 1);
        // A test that provokes a report on purpose has to clear reports before it ends.
        EXPECT_TRUE(handler.reports.empty());
    }

    TempDir tmp;
    RecordingAllHandler handler;
    NErrorHandler* previous = nullptr;
    std::vector<std::pair<std::string, std::string>> saved;
};

}   // namespace services_test
