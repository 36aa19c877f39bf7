// RecordingHandlerTest.h (qorUtilities tests)
// A handler that records every report, and a fixture that installs it and treats a report
// nobody expected as a failure.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override { reports.push_back(e.name()); }
    std::vector<std::string> reports;
};

class RecordingHandlerTest : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty());
    }
    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
};
