// RecordingHandlerTest.h (qorUtilities tests)
// Handlers that record the reports, and a fixture that installs one and treats a report
// nobody expected as a failure.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

// Records each library exception reported: its name, and its message in the same order.
class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(e.name());
        messages.push_back(e.message());
    }
    std::vector<std::string> reports;
    std::vector<std::string> messages;
};

// Records the reports of other exceptions too: their text, or "unknown".
class RecordingAllHandler : public RecordingHandler
{
public:
    using RecordingHandler::exception;
    void exception(const std::exception& e) override { reports.push_back(e.what()); }
    void exception() override { reports.push_back("unknown"); }
};

// Installs the handler around every test; a report nobody expected fails the test.
template <class Handler>
class RecordingFixture : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty());
    }
    Handler handler;
    NErrorHandler* previous = nullptr;
};

using RecordingHandlerTest = RecordingFixture<RecordingHandler>;
