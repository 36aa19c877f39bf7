// CurveTestSupport.h (qorGeometric tests)
// Fixtures of the curve tests: Photoshop curve bytes, tables with guard entries around them and
// a log routed to a scratch folder.

#pragma once

#include "NCurveMap.h"
#include "NLog.h"
#include "NPath.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace curve_test {

using services_test::readFile;
using services_test::TempDir;
using services_test::writeFile;

// Points given as (input, output), the order of the files' readers.
inline NCurvePoints points(const std::vector<std::pair<int, int>>& inputOutput)
{
    NCurvePoints out;
    for (const auto& p : inputOutput)
        out.emplace_back(static_cast<short>(p.second), static_cast<short>(p.first));
    return out;
}

inline void put16(std::string& bytes, int value)
{
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

// A Photoshop curve file of the given curves, each a list of (input, output).
inline std::string acvBytes(const std::vector<std::vector<std::pair<int, int>>>& curves,
                            int version = 4)
{
    std::string bytes;
    put16(bytes, version);
    put16(bytes, static_cast<int>(curves.size()));
    for (const auto& curve : curves) {
        put16(bytes, static_cast<int>(curve.size()));
        for (const auto& p : curve) {
            put16(bytes, p.second);
            put16(bytes, p.first);
        }
    }
    return bytes;
}

// The one-curve identity file (0, 0)-(255, 255).
const std::string kIdentityAcv("\x00\x04\x00\x01\x00\x02\x00\x00\x00\x00\x00\xFF\x00\xFF", 14);

// A table of `size` entries with `guard` sentinel entries on each side.
class GuardedTable
{
public:
    static constexpr int kSentinel = 0x5A5A5A5A;
    explicit GuardedTable(size_t size, size_t guard = 64)
        : mGuard(guard), mEntries(size + 2 * guard, kSentinel)
    {
    }
    int* data() { return mEntries.data() + mGuard; }
    int operator[](size_t i) const { return mEntries[mGuard + i]; }
    size_t size() const { return mEntries.size() - 2 * mGuard; }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < mGuard; ++i) {
            if (mEntries[i] != kSentinel || mEntries[mEntries.size() - 1 - i] != kSentinel)
                return false;
        }
        return true;
    }
    bool Untouched() const
    {
        for (int value : mEntries) {
            if (value != kSentinel)
                return false;
        }
        return true;
    }

private:
    size_t mGuard;
    std::vector<int> mEntries;
};

// Routes the process log to a file in `folder` while it lives.
class LogCapture
{
public:
    explicit LogCapture(const std::string& folder) : mFile(folder + "/capture.log")
    {
        mLog.SetName(NString("capture", 4));
        mLog.SetPath(NPath(folder + "/"));
        mPrevious = NLog::set(&mLog);
    }
    ~LogCapture() { NLog::set(mPrevious ? mPrevious : NLog::defaultLog()); }

    // The text logged so far, once a closing line has reached the file.
    std::string Text()
    {
        NLog::Fatal("end of capture");
        std::string text;
        for (int i = 0; i < 500 && text.find("end of capture") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = readFile(mFile);
        }
        return text;
    }

private:
    NLog mLog;
    NLog* mPrevious = nullptr;
    std::string mFile;
};

inline size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

}   // namespace curve_test
