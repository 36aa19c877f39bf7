// CountingController.h (qorOlderLayer tests)
// A heap controller that counts its allocations and releases and can be told to fail; a
// RecordingHandler that keeps the error reports. Shared by the older layer's tests.

#pragma once

#include "CNewDataController.h"

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

class CountingController : public CNewDataController
{
public:
    char* Alloc(int size) override;
    void Release(char* block) override;
    char* Lock(char* block, unsigned char flag) override;

    // Blocks handed out and not yet released.
    int Live() const { return static_cast<int>(mLive.size()); }
    bool IsLive(char* block) const { return mLive.count(block) != 0; }

    int allocs = 0;
    int releases = 0;
    // Alloc returns null with -108 once this many more allocations succeeded (-1: never).
    int failAfter = -1;
    bool failLock = false;

private:
    std::set<char*> mLive;
};

class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override { reports.push_back(e.name()); }
    void exception(const std::exception& e) override { reports.push_back(e.what()); }
    void exception() override { reports.push_back("unknown"); }
    std::vector<std::string> reports;
};

// Installs a RecordingHandler; a test that expects reports clears them.
class OlderLayerTest : public testing::Test
{
protected:
    void SetUp() override { mPrevious = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        NErrorHandler::set(mPrevious);
        EXPECT_TRUE(handler.reports.empty());
    }

    RecordingHandler handler;
    CountingController controller;

private:
    NErrorHandler* mPrevious = nullptr;
};
