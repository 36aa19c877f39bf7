// ContainersTestSupport.h (qorRipEngine tests)
// What the container tests share: the recording error handler and its fixture, XML fixtures,
// a job above the containers, a probe element that records what each refactored copy sees,
// and real placed objects.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "NRipBaseObject.h"
#include "NRipObject.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class NRipBasePtrArray;

class ContainersRecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(std::string(e.name()) + ": " + e.message());
        codes.push_back(e.code());
    }
    std::vector<std::string> reports;
    std::vector<int> codes;
};

// A root whose record names NRipJob as its base: it answers the output resolution settings
// (pixels per inch) from fields and an RGB output space, and counts its Unrefactor calls.
class ContainersJob : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(ContainersJob)
public:
    ContainersJob() : NRipBaseObject("Job", nullptr) {}
    ~ContainersJob() override;

    using NRipBaseObject::ParentAttributeForKey;
    using NRipBaseObject::ParentValueForKey;
    bool ParentAttributeForKey(const std::string& key, NString& value, int which) override;
    bool ParentValueForKey(const std::string& key, NString& value, int which) override;
    void Unrefactor(unsigned long flags) override { unrefactors.push_back(flags); }

    double resolutionX = 72;
    double resolutionY = 72;
    std::vector<unsigned long> unrefactors;
};

// Installs the recording handler and clears the probe log; a test that expects reports checks
// and clears them.
class ContainersTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ContainersRecordingHandler handler;
    NErrorHandler* previous = nullptr;
    // A root for elements that hold placed objects: they look the resolution up above them.
    ContainersJob root;
};

// An XML container from text, owned by the caller.
std::unique_ptr<NXML> containersXML(const std::string& text);

// The element's container `which` as written by GetData, one line; empty when null.
std::string savedText(NRipBaseObject& element, int which);

// The names of the element children of the root of `data`, in order.
std::vector<std::string> childNames(NDataContainer& data);

// What one refactored probe saw.
struct ProbeSight
{
    std::string tag;            // the probe's "tag"
    bool located = false;       // a locator was in its scope
    double x = 0;               // the locator's position
    double y = 0;
    std::string order;          // "${order}" as the scope's variables resolve it
    std::string item;           // "${<item attribute>}" likewise
};

// An element "Probe" whose refactor records what it sees, reports the size of its "w" and "h"
// attributes through the locator, and fails with -3 on the call FailOnCall() names.
class ContainersProbe : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(ContainersProbe)
public:
    ContainersProbe() : NRipBaseObject("Probe", nullptr) { ++Made(); }
    ~ContainersProbe() override;

    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    // A probe loaded from the attributes text, e.g. `tag="a" w="10" h="5"`.
    static ContainersProbe* Make(const std::string& attributes);
    static std::vector<ProbeSight>& Log();
    // The 1-based refactor call that fails; 0 for none. Reset by the fixture.
    static int& FailOnCall();
    static int& Calls();
    // Probes constructed, copies included. Reset by the fixture.
    static int& Made();
};

// A placed object loaded from the attributes text, owned by the caller. Its refactor needs a
// root that answers the resolution, such as ContainersJob.
NRipObject* containersObject(const std::string& attributes);
