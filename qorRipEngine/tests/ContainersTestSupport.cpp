// ContainersTestSupport.cpp (qorRipEngine tests)

#include "ContainersTestSupport.h"

#include "NDataContainerArray.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipJob.h"
#include "NRipLocator.h"
#include "NRipVariables.h"
#include "QorVips.h"

// Gives the container tests elements to refactor and ways to read back what happened. A probe
// counts its Refactor call, runs the base refactor, then inspects the scope it was handed and
// appends a ProbeSight to a log shared by the whole process. SetUp clears that log and its
// counters, so a test makes its probes afterwards. Fixture text goes through containersXML into
// probes and placed objects, while savedText and childNames turn containers back into comparable
// strings.
QOR_IMPLEMENT_RUNTIME_CLASS(ContainersJob, NRipJob)
QOR_IMPLEMENT_CREATABLE_CLASS(ContainersProbe, NRipBaseObject)

namespace {

NRipLocator* firstLocator(NRipBasePtrArray* scope)
{
    if (!scope)
        return nullptr;
    // Scope order decides: the first holder whose object is a locator wins, and a null object
    // simply fails the cast.
    for (NRipBasePtr* holder : *scope)
        if (auto* locator = dynamic_cast<NRipLocator*>(holder->Ptr()))
            return locator;
    return nullptr;
}

// The reference resolved by the first variables set of the scope that knows it.
std::string resolved(NRipBasePtrArray* scope, const std::string& name)
{
    // Without the check an empty name would be looked up as "${}".
    if (!scope || name.empty())
        return std::string();
    for (NRipBasePtr* holder : *scope) {
        auto* set = dynamic_cast<NRipVariables*>(holder->Ptr());
        // Built afresh for each holder because the replacement edits the text in place; "order"
        // starts as "${order}" every time.
        std::string text = "${" + name + "}";
        if (set && set->ReplaceStringVariables(&text, -1, 0) == 0)
            return text;
    }
    return std::string();
}

std::string attribute(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

} // namespace

void ContainersTest::SetUp()
{
    // Placed objects make the blank of the output space through the system's own operations.
    QorVips::InitWorld(0, 0, 0);
    previous = NErrorHandler::set(&handler);
    // These statics outlast a fixture, so counts and sights of one test would otherwise reach the
    // next.
    ContainersProbe::Log().clear();
    ContainersProbe::FailOnCall() = 0;
    ContainersProbe::Calls() = 0;
    ContainersProbe::Made() = 0;
}

void ContainersTest::TearDown()
{
    // The handler is a member of the fixture and dies with it, so the previous one goes back
    // first.
    NErrorHandler::set(previous);
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
}

std::unique_ptr<NXML> containersXML(const std::string& text)
{
    auto xml = std::make_unique<NXML>();
    // A parse error marks the test failed but still returns a non-null container, which callers
    // dereference.
    if (!xml->SetAsString(text))
        ADD_FAILURE() << "fixture does not parse: " << text;
    return xml;
}

std::string savedText(NRipBaseObject& element, int which)
{
    // Takes ownership of what GetData returns.
    std::unique_ptr<NDataContainer> data(element.GetData(which));
    if (!data)
        return std::string();
    std::string text = data->GetAsString(0);
    // Strips line ends at the end only: "<a/>\r\n" becomes "<a/>", inner breaks stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> childNames(NDataContainer& data)
{
    std::vector<std::string> names;
    NDataContainerArray children;
    data.GetObjectsForKey(data.GetMainKey(), children);
    for (NDataContainer* child : children)
        names.push_back(child->GetMainKey());
    return names;
}

ContainersJob::~ContainersJob() = default;

bool ContainersJob::ParentValueForKey(const std::string& key, NString& value, int which)
{
    // Other values of which are refused with value left untouched.
    if (which != 1)
        return false;
    if (key == "ResolutionX" || key == "ResolutionY") {
        value.InitWithDoubleFP(key == "ResolutionX" ? resolutionX : resolutionY);
        return true;
    }
    if (key == "ResolutionUnits") {
        value.Assign("pixel/inch", 4);
        return true;
    }
    if (key == "Space") {
        value.Assign("RGB", 4);
        return true;
    }
    return false;
}

// Placed objects look their resolution up as an attribute.
bool ContainersJob::ParentAttributeForKey(const std::string& key, NString& value, int which)
{
    return ParentValueForKey(key, value, which);
}

ContainersProbe::~ContainersProbe() = default;

int ContainersProbe::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Returning here comes before the count, so such a call neither advances Calls() nor logs a
    // sight.
    if (_getById(1))
        return 0;
    // With FailOnCall() at 2, the first call counts 1 and proceeds; the second returns -3 before
    // the base refactor and logs nothing. The count starts at 0 and is raised first, so 0 matches
    // no call.
    if (++Calls() == FailOnCall())
        return -3;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    ProbeSight sight;
    sight.tag = attribute(*this, "tag", 0);
    if (NRipLocator* locator = firstLocator(scope)) {
        sight.located = true;
        sight.x = locator->x;
        sight.y = locator->y;
        // The size goes back to the caller through the scope's own locator, after its position was
        // recorded.
        locator->width = NString::DoubleValue(attribute(*this, "w", 0));
        locator->height = NString::DoubleValue(attribute(*this, "h", 0));
    }
    sight.order = resolved(scope, "order");
    sight.item = resolved(scope, attribute(*this, "item", 0));
    Log().push_back(sight);
    return 0;
}

ContainersProbe* ContainersProbe::Make(const std::string& attributes)
{
    auto probe = std::make_unique<ContainersProbe>();
    // The temporary container is destroyed when this statement ends.
    probe->SetData(containersXML("<Probe " + attributes + "/>").get());
    return probe.release();
}

std::vector<ProbeSight>& ContainersProbe::Log()
{
    static std::vector<ProbeSight> log;
    return log;
}

int& ContainersProbe::FailOnCall()
{
    static int call = 0;
    return call;
}

int& ContainersProbe::Calls()
{
    static int calls = 0;
    return calls;
}

int& ContainersProbe::Made()
{
    static int made = 0;
    return made;
}

NRipObject* containersObject(const std::string& attributes)
{
    auto object = std::make_unique<NRipObject>();
    object->SetData(containersXML("<Object " + attributes + "/>").get());
    return object.release();
}
