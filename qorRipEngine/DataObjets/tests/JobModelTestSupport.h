// JobModelTestSupport.h (qorRipEngine tests)
// What the job-model tests share: the recording error handler and its fixture, and an element
// that plays the job root by answering settings from a small table.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(std::string(e.name()) + ": " + e.message());
    }
    std::vector<std::string> reports;
};

// Installs the recording handler; a test that expects reports checks and clears them.
class JobModelTest : public testing::Test
{
protected:
    void SetUp() override { previous = NErrorHandler::set(&handler); }
    void TearDown() override
    {
        NErrorHandler::set(previous);
        EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
    }

    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
};

// An XML container from text.
inline NXML* makeXML(const std::string& text)
{
    auto* xml = new NXML;
    if (!xml->SetAsString(text))
        ADD_FAILURE() << "fixture does not parse: " << text;
    return xml;
}

// A root element answering settings as the job does: attribute keys and values from tables,
// only once "refactored".
class TableJob : public NRipBaseObject
{
public:
    TableJob() : NRipBaseObject("Job", nullptr) {}

    using NRipBaseObject::ParentAttributeForKey;
    using NRipBaseObject::ParentValueForKey;
    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override
    {
        return answer(attributes, key, value, which);
    }
    bool ParentValueForKey(const std::string& key, NString& value, int which) override
    {
        return answer(values, key, value, which);
    }

    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> values;

private:
    static bool answer(const std::map<std::string, std::string>& table, const std::string& key,
                       NString& value, int which)
    {
        auto found = table.find(key);
        if (which != 1 || found == table.end())
            return false;
        value.Assign(found->second, 4);
        return true;
    }
};
