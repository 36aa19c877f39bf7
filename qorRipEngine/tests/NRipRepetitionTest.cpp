// NRipRepetitionTest.cpp (qorRipEngine tests)

#include "NRipRepetition.h"

#include "ContainersTestSupport.h"
#include "NDataContainerArray.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipConditional.h"
#include "NRipLocator.h"
#include "NRipObject.h"
#include "NRipVariables.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Offsets = std::vector<std::pair<double, double>>;

// A provider that records the names it is asked for and knows "Colors.Count".
class CountingVariables : public NRipVariables
{
public:
    CountingVariables() : NRipVariables("Variables", nullptr) {}
    // The name is recorded before it is looked up, so the list also holds names that this provider
    // can't answer. Those go on to the base class, and its result is returned unchanged.
    int ReplaceValue(NString& name, NString& value, int set, unsigned long flags) override
    {
        asked.push_back(name.Data(4));
        // The answer is read from a public member at the time of the call, so a test can change it
        // between two expansions and keep the same provider.
        if (name.Data(4) == "Colors.Count") {
            value.Assign(count, 4);
            return 0;
        }
        return NRipVariables::ReplaceValue(name, value, set, flags);
    }

    std::string count = "2";
    std::vector<std::string> asked;
};

// Reads one attribute as text. With 0 for `which` it is the attribute as written, such as "${c}";
// with 1 it is the value after Refactor, such as "Colors@0".
std::string repetitionAttributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

// The positions come in the order in which the probes were refactored. The log is shared by the
// probes of a test, so a test that expands more than once clears it in between.
Offsets seenOffsets()
{
    Offsets offsets;
    for (const ProbeSight& sight : ContainersProbe::Log())
        offsets.emplace_back(sight.x, sight.y);
    return offsets;
}

// Turns the direct children into strings such as "Object:1", in stored order, so that one
// comparison checks kind, identity and sequence.
std::vector<std::string> idsOf(NDataContainer& data)
{
    std::vector<std::string> ids;
    NDataContainerArray children;
    data.GetObjectsForKey(data.GetMainKey(), children);
    for (NDataContainer* child : children) {
        std::string id;
        child->GetMainAttributeByName("Id", id);
        ids.push_back(child->GetMainKey() + ":" + id);
    }
    return ids;
}

// `depth` containers nested one in the other, repetitions of Count 1 and conditionals that
// hold in turn, the innermost holding one probe of `probe` attributes. Each is made under the
// one above it, whose name pool it shares.
std::unique_ptr<NRipContainer> nestedChain(int depth, const std::string& probe)
{
    const std::unique_ptr<NXML> repetition = containersXML("<Repetition Count=\"1\"/>");
    const std::unique_ptr<NXML> conditional = containersXML("<Conditional condition=\"yes\"/>");
    // Level 0 is always a repetition. Odd levels are conditionals and even ones repetitions, so a
    // depth of 2 gives a repetition holding a conditional that holds the probe.
    auto chain = std::make_unique<NRipRepetition>(repetition.get(), nullptr);
    NRipContainer* innermost = chain.get();
    for (int level = 1; level < depth; ++level) {
        NRipContainer* inner;
        if (level % 2 == 0)
            inner = new NRipRepetition(repetition.get(), innermost);
        else
            inner = new NRipConditional(conditional.get(), innermost);
        // The new container is linked into the chain before it becomes the innermost one, so it is
        // reachable from the top, which is the only pointer returned.
        innermost->PushBack(inner);
        innermost = inner;
    }
    innermost->PushBack(ContainersProbe::Make(probe));
    return chain;
}

} // namespace

class NRipRepetitionTest : public ContainersTest
{
protected:
    void TearDown() override
    {
        // The limit is static and outlives a test. Without this reset, a test that lowers it to 10
        // or 12 would make later tests refuse counts they expect to work.
        NRipRepetition::SetMaxCount(100000);
        ContainersTest::TearDown();
    }

    // A repetition of the attributes holding one probe of `probe` attributes, under `parent`.
    std::unique_ptr<NRipRepetition> repetition(const std::string& attributes,
                                               const std::string& probe = "w=\"10\" h=\"10\"",
                                               NBaseObject* parent = nullptr)
    {
        // The parsed XML is a temporary that dies at the end of this statement, so it serves the
        // constructor only.
        auto made = std::make_unique<NRipRepetition>(
            containersXML("<Repetition " + attributes + "/>").get(), parent ? parent : &root);
        // An empty probe string leaves the repetition without children, for tests that push an
        // element of their own.
        if (!probe.empty())
            made->PushBack(ContainersProbe::Make(probe));
        return made;
    }

    // A scope holding only `locator`.
    static void holdLocator(NRipBasePtrArray& scope, NRipLocator& locator)
    {
        // The scope gets a pointer to the caller's own locator, which is how a test reads back the
        // size that Refactor reports. The locator has to outlive the scope, so callers declare it
        // first.
        scope.push_back(new NRipBaseDirectPtr(&locator));
    }
};

TEST_F(NRipRepetitionTest, CellsFillRowsOrColumns)
{
    struct Case { const char* direction; Offsets offsets; };
    // MaxItems limits a line, and the direction says whether a line is a row or a column. With two
    // per line and a cell of 50 x 20, the fifth copy opens the third line: row 2 at (0, 40) for
    // "h", column 2 at (100, 0) for "V".
    const Case cases[] = {
        {"h", {{0, 0}, {50, 0}, {0, 20}, {50, 20}, {0, 40}}},
        {"V", {{0, 0}, {0, 20}, {50, 0}, {50, 20}, {100, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        ContainersProbe::Log().clear();
        auto r = repetition(std::string("Count=\"5\" MaxItems=\"2\" width=\"50\" height=\"20\" "
                                        "List=\"Colors\" Item=\"c\" direction=\"") +
                                c.direction + "\"",
                            "w=\"10\" h=\"10\" item=\"c\"");
        ASSERT_EQ(r->Refactor(0, nullptr), 0);
        EXPECT_EQ(seenOffsets(), c.offsets);
        ASSERT_EQ(ContainersProbe::Log().size(), 5u);
        // Order and item both count from 0 in the order the copies are made, so they follow the
        // fill direction and not the position on the page.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(ContainersProbe::Log()[i].order, std::to_string(i));
            EXPECT_EQ(ContainersProbe::Log()[i].item, "Colors@" + std::to_string(i));
        }
        // Each copy: its white cell, then the probe.
        ASSERT_EQ(r->Size(1), 10u);
        EXPECT_TRUE((*r->Begin(1))->IsKindOf(NRipObject::GetThisClass()));
        EXPECT_FALSE(r->Begin(1)[1]->IsKindOf(NRipObject::GetThisClass()));
    }
}

TEST_F(NRipRepetitionTest, CopiesPerLine)
{
    struct Case { const char* attributes; Offsets offsets; };
    // MaxSize goes before MaxItems, and the left offset is taken from it before dividing. A
    // MaxItems of 0 or below gives one copy per line, and so does a cell width of 0 with a
    // MaxSize, where no division is possible. With neither limit, all copies share a single line:
    // one row, or one column with direction "v".
    const Case cases[] = {
        {"Count=\"4\" MaxSize=\"200\" MaxItems=\"1\" width=\"60\" height=\"10\"",
         {{0, 0}, {60, 0}, {120, 0}, {0, 10}}},     // 200 / 60: three per row, MaxItems ignored
        {"Count=\"4\" MaxSize=\"200pt\" left=\"20\" width=\"60\" height=\"10\"",
         {{20, 0}, {80, 0}, {140, 0}, {20, 10}}},   // (200 - 20) / 60
        {"Count=\"3\" MaxItems=\"0\" width=\"60\" height=\"10\"", {{0, 0}, {0, 10}, {0, 20}}},
        {"Count=\"3\" MaxItems=\"-4\" width=\"60\" height=\"10\"", {{0, 0}, {0, 10}, {0, 20}}},
        {"Count=\"3\" MaxSize=\"200\" width=\"0\" height=\"10\"", {{0, 0}, {0, 10}, {0, 20}}},
        {"Count=\"3\" width=\"60\" height=\"10\"", {{0, 0}, {60, 0}, {120, 0}}},
        {"Count=\"3\" width=\"60\" height=\"10\" direction=\"v\"", {{0, 0}, {0, 10}, {0, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        ContainersProbe::Log().clear();
        auto r = repetition(c.attributes);
        ASSERT_EQ(r->Refactor(0, nullptr), 0);
        EXPECT_EQ(seenOffsets(), c.offsets);
    }
}

TEST_F(NRipRepetitionTest, WithoutCellSizeEachStepIsThePreviousCopy)
{
    // The default probe is left out here because the test needs an element whose own width of 100
    // can act as the step.
    auto r = repetition("Count=\"3\"", "");
    r->PushBack(containersObject("Id=\"1\" left=\"0\" width=\"100\" height=\"10\""));
    NRipLocator given;
    NRipBasePtrArray scope;
    holdLocator(scope, given);

    ASSERT_EQ(r->Refactor(0, &scope), 0);
    ASSERT_EQ(r->Size(1), 3u);                      // no white cells without a cell size
    std::vector<std::string> lefts;
    // The step shows up in the attributes of the copies after Refactor. Each left edge is the
    // previous one plus 100, and the element's own left of 0 is the start.
    for (auto it = r->Begin(1); it != r->End(1); ++it)
        lefts.push_back(repetitionAttributeOf(**it, "left", 1));
    EXPECT_EQ(lefts, (std::vector<std::string>{"0 points", "100 points", "200 points"}));
    // The reported box spans the three copies: 3 x 100 wide and as high as one of them.
    EXPECT_DOUBLE_EQ(given.width, 300);
    EXPECT_DOUBLE_EQ(given.height, 10);
}

TEST_F(NRipRepetitionTest, PixelLengthsCountOutputPixels)
{
    ContainersJob job;
    // Different resolutions per axis expose a mix-up of the two. At 300 horizontally, 300 px is
    // one inch or 72 points, while vertically 150 px is already 72 points.
    job.resolutionX = 300;
    job.resolutionY = 150;
    auto r = repetition("Count=\"2\" left=\"300px\" top=\"10\" width=\"600 px\" height=\"5\"",
                        "w=\"1\" h=\"1\"", &job);
    ASSERT_EQ(r->Refactor(0, nullptr), 0);
    // The left of 300 px is 72 points and the cell of 600 px is 144, so the second copy stands at
    // 72 + 144 = 216. The top has no unit and is taken as 10 points.
    EXPECT_EQ(seenOffsets(), (Offsets{{72, 10}, {216, 10}}));

    ContainersProbe::Log().clear();
    // Here an inch and a pixel length meet: 1in and 150px at 150 per inch both come to 72 points.
    auto down = repetition("Count=\"1\" left=\"1in\" top=\"150px\"", "w=\"1\" h=\"1\"", &job);
    ASSERT_EQ(down->Refactor(0, nullptr), 0);
    EXPECT_EQ(seenOffsets(), (Offsets{{72, 72}}));
}

TEST_F(NRipRepetitionTest, DisabledOrEmptyMakesNoCopiesAndReportsNoSize)
{
    auto off = std::make_unique<CountingVariables>();
    NString name("e", 4);
    // This array is the common part of the scopes. Each case copies it into a fresh scope next to
    // a locator of its own, so no size carries over from one case to the next.
    NRipBasePtrArray variables;
    variables.push_back(new NRipBaseDirectPtr(off.get()));

    struct Case { const char* attributes; };
    const Case cases[] = {
        {"Count=\"3\" enable=\"off\""},
        {"Count=\"3\" enable=\"${Colors.Count}\" List=\"Colors\""},   // resolves to "2": copies
        {"Count=\"0\""},
        {"Count=\"-2\""},
        {"Count=\"lots\""},
        {"Count=\"${unknown}\""},                  // no provider knows it: its value is 0
    };
    // Matched to the cases by index. Only the second one expands: its enable resolves to "2",
    // which does not count as switched off.
    const unsigned expected[] = {0, 3, 0, 0, 0, 0};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].attributes);
        NRipLocator given;
        // Starting from 5 x 5 makes the result visible. Making no copies has to set the locator to
        // 0, not just leave it alone.
        given.width = given.height = 5;
        NRipBasePtrArray scope;
        holdLocator(scope, given);
        scope.CopyFrom(variables);
        auto r = repetition(cases[i].attributes);
        EXPECT_EQ(r->Refactor(0, &scope), 0);
        EXPECT_EQ(ContainersProbe::Log().size(), expected[i]);
        // The probes seen so far would otherwise count towards the next case.
        ContainersProbe::Log().clear();
        if (expected[i] == 0) {
            EXPECT_EQ(r->Size(1), 0u);
            EXPECT_EQ(given.width, 0);
            EXPECT_EQ(given.height, 0);
        }
    }

    // A false "enable" coming from a variable.
    off->count = "off";
    NRipBasePtrArray scope;
    scope.CopyFrom(variables);
    // The same reference that enabled the repetition above now resolves to "off", so the value is
    // judged after replacement, not by the text in the element.
    auto r = repetition("Count=\"3\" List=\"Colors\" enable=\"${Colors.Count}\"");
    EXPECT_EQ(r->Refactor(0, &scope), 0);
    EXPECT_EQ(r->Size(1), 0u);
    // The resolved value is stored on the element even though nothing was expanded.
    EXPECT_EQ(repetitionAttributeOf(*r, "enable", 1), "off");
}

TEST_F(NRipRepetitionTest, EmptyCountAsksForTheListCount)
{
    CountingVariables provider;
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(&provider));
    // No Count is given, only a List, so the number of copies has to come from the name
    // "Colors.Count" built from the list's name.
    auto r = repetition("List=\"Colors\" Item=\"c\"", "w=\"1\" h=\"1\" item=\"c\"");

    ASSERT_EQ(r->Refactor(0, &scope), 0);
    ASSERT_FALSE(provider.asked.empty());
    // This has to be the first name asked for, because the number of copies must be known before
    // any copy can look up its item.
    EXPECT_EQ(provider.asked.front(), "Colors.Count");
    ASSERT_EQ(ContainersProbe::Log().size(), 2u);
    EXPECT_EQ(ContainersProbe::Log()[1].item, "Colors@1");
    // The number found is also kept as the refactored Count of the element.
    EXPECT_EQ(repetitionAttributeOf(*r, "Count", 1), "2");
}

TEST_F(NRipRepetitionTest, EachCopySeesItsOwnItemAndOrder)
{
    // The object comes from the nested XML here, so the constructor builds the children as well
    // and nothing is pushed by hand.
    NRipRepetition r(containersXML("<Repetition Count=\"3\" List=\"Colors\" Item=\"c\">"
                                   "<Object Id=\"1\" name=\"${c}\" note=\"cell ${order}\"/>"
                                   "</Repetition>").get(),
                     &root);
    ASSERT_EQ(r.Refactor(0, nullptr), 0);
    ASSERT_EQ(r.Size(1), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        NRipBaseObject& copy = *r.Begin(1)[i];
        EXPECT_EQ(repetitionAttributeOf(copy, "name", 1), "Colors@" + std::to_string(i));
        // A blank object without a size takes its one-pixel white's: a cell of its own.
        EXPECT_EQ(repetitionAttributeOf(copy, "note", 1), "cell " + std::to_string(i));
        // The written text stays in the copy beside the resolved one, which is why the two reads
        // of the same attribute differ.
        EXPECT_EQ(repetitionAttributeOf(copy, "name", 0), "${c}");
    }
}

TEST_F(NRipRepetitionTest, EmptyCopiesKeepTheirCell)
{
    NRipLocator given;
    NRipBasePtrArray scope;
    holdLocator(scope, given);
    // The probe has no size while the cell has one, which separates the size of the content from
    // the size of the cell.
    auto r = repetition("Count=\"3\" MaxItems=\"2\" width=\"50\" height=\"20\"",
                        "w=\"0\" h=\"0\"");
    ASSERT_EQ(r->Refactor(0, &scope), 0);
    // A copy without a size does not move on to the next cell, so all three start at (0, 0) in
    // spite of the 50 x 20 cell.
    EXPECT_EQ(seenOffsets(), (Offsets{{0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(r->Size(1), 3u);                      // nothing sized: no white cells
    EXPECT_EQ(given.width, 0);
    EXPECT_EQ(given.height, 0);
}

TEST_F(NRipRepetitionTest, WhiteCellsHaveTheCellSize)
{
    struct Case { const char* attributes; const char* width; const char* height; };
    // A single cell dimension is enough for a white cell, and the one left out becomes 1 point.
    // Lengths are converted to points, so 0.5in reads 36. With neither dimension no white is added
    // and only the two probes remain.
    const Case cases[] = {
        {"Count=\"2\" width=\"50\" height=\"20\"", "50 points", "20 points"},
        {"Count=\"2\" width=\"50\"", "50 points", "1 points"},
        {"Count=\"2\" height=\"0.5in\"", "1 points", "36 points"},
        {"Count=\"2\"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto r = repetition(c.attributes, "w=\"10\" h=\"10\"");
        ASSERT_EQ(r->Refactor(0, nullptr), 0);
        if (!c.width) {
            EXPECT_EQ(r->Size(1), 2u);
            continue;
        }
        ASSERT_EQ(r->Size(1), 4u);
        for (unsigned copy = 0; copy < 2; ++copy) {
            // Each copy takes two places, white then probe, so the white of copy 0 is at index 0
            // and that of copy 1 at index 2.
            NRipBaseObject& white = *r->Begin(1)[2 * copy];
            ASSERT_TRUE(white.IsKindOf(NRipObject::GetThisClass()));
            // The white belongs to the repetition itself, not to the element that was copied.
            EXPECT_EQ(white.Parent(), r.get());
            EXPECT_EQ(repetitionAttributeOf(white, "Id", 1), "999");
            EXPECT_EQ(repetitionAttributeOf(white, "width", 1), c.width);
            EXPECT_EQ(repetitionAttributeOf(white, "height", 1), c.height);
        }
    }
}

TEST_F(NRipRepetitionTest, AFailingCopyUndoesTheExpansionAndLeavesTheLocator)
{
    NRipLocator given;
    // A size that Refactor would not produce by itself, so the checks below can tell an untouched
    // locator from one that was reset.
    given.width = given.height = 5;
    NRipBasePtrArray scope;
    holdLocator(scope, given);
    auto r = repetition("Count=\"3\"", "w=\"10\" h=\"10\"");
    // The third probe call fails, so two copies already exist when the error occurs. That is the
    // state the undo has to clear.
    ContainersProbe::FailOnCall() = 3;

    EXPECT_EQ(r->Refactor(0, &scope), -3);
    EXPECT_EQ(r->Size(1), 0u);                      // the copies made before go with it
    // No refactored data is left either, so a failed expansion can't be saved as a shorter one.
    EXPECT_EQ(r->GetData(1), nullptr);
    EXPECT_EQ(given.width, 5);
    EXPECT_EQ(given.height, 5);
}

TEST_F(NRipRepetitionTest, CountAboveTheLimitIsRefused)
{
    // The limit itself is still allowed: 11 is refused and 10 expands.
    NRipRepetition::SetMaxCount(10);
    auto r = repetition("Count=\"11\"");
    EXPECT_EQ(r->Refactor(0, nullptr), -1);
    EXPECT_EQ(r->Size(1), 0u);
    // The count is checked before the first copy is made, so no probe has run when the refusal
    // comes.
    EXPECT_TRUE(ContainersProbe::Log().empty());
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Out of range: Repetition count 11 is above 10");
    EXPECT_EQ(handler.codes[0], 114);
    handler.reports.clear();

    auto fits = repetition("Count=\"10\"");
    EXPECT_EQ(fits->Refactor(0, nullptr), 0);
    // No cell size is given, so there are no whites and the size equals the count.
    EXPECT_EQ(fits->Size(1), 10u);
    EXPECT_EQ(NRipRepetition::MaxCount(), 10);
}

TEST_F(NRipRepetitionTest, CountsBeyondTheIntegerRangeAreRefusedOrEmpty)
{
    struct Case { const char* count; int result; const char* report; };
    // 2147483648 is one more than a 32-bit signed integer can hold; cut to that width it would
    // turn negative and pass for an empty repetition. The report keeps the digits as written,
    // without the leading blank. Large negative counts simply make no copies, and 100001 tests the
    // first value above the limit.
    const Case cases[] = {
        {"99999999999", -1, "Out of range: Repetition count 99999999999 is above 100000"},
        {"2147483648", -1, "Out of range: Repetition count 2147483648 is above 100000"},
        {" +123456789012345678901234567890", -1,
         "Out of range: Repetition count +123456789012345678901234567890 is above 100000"},
        {"100001", -1, "Out of range: Repetition count 100001 is above 100000"},
        {"-99999999999", 0, nullptr},
        {"99999999999 copies", 0, nullptr},     // not an integer: its value is 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        NRipLocator given;
        given.width = given.height = 5;
        NRipBasePtrArray scope;
        holdLocator(scope, given);
        auto r = repetition(std::string("Count=\"") + c.count + "\"");
        EXPECT_EQ(r->Refactor(0, &scope), c.result);
        EXPECT_EQ(r->Size(1), 0u);
        EXPECT_TRUE(ContainersProbe::Log().empty());
        // An empty repetition sets the locator to 0, and with no report there is nothing further
        // to compare.
        if (!c.report) {
            EXPECT_EQ(given.width, 0);
            continue;
        }
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], c.report);
        EXPECT_EQ(handler.codes[0], 114);
        // Both lists are emptied, since the next case expects exactly one report and reads the
        // first code.
        handler.reports.clear();
        handler.codes.clear();
    }
}

TEST_F(NRipRepetitionTest, NestedCountsMultiplyAgainstTheLimit)
{
    struct Case { int max; const char* xml; int result; size_t copies; const char* report; };
    // The limit applies to the product along one line of nesting. 60 x 60 = 3600 still passes, but
    // 3600 x 60 = 216000 does not. In the second case 3 x 5 = 15 is above 12, so a conditional in
    // between does not hide the outer count. Two siblings of 3 x 4 = 12 each pass although they
    // make 24 together, and 1 x 12 x 1 just meets the limit.
    const Case cases[] = {
        {100000,
         "<Repetition Count=\"60\"><Repetition Count=\"60\"><Repetition Count=\"60\">"
         "<Object Id=\"1\"/></Repetition></Repetition></Repetition>",
         -1, 0,
         "Out of range: Repetition count 60 times 3600 enclosing copies is above 100000"},
        {12,
         "<Repetition Count=\"3\"><Object Id=\"0\"/><Conditional condition=\"yes\">"
         "<Repetition Count=\"5\"><Object Id=\"1\"/></Repetition></Conditional></Repetition>",
         -1, 0,                                 // a failed expansion is undone, whole
         "Out of range: Repetition count 5 times 3 enclosing copies is above 12"},
        {12,
         "<Repetition Count=\"3\"><Repetition Count=\"4\"><Object Id=\"1\"/></Repetition>"
         "<Repetition Count=\"4\"><Object Id=\"2\"/></Repetition></Repetition>",
         0, 24, nullptr},                       // siblings are not multiplied
        {12,
         "<Repetition Count=\"1\"><Repetition Count=\"12\"><Repetition Count=\"1\">"
         "<Object Id=\"1\"/></Repetition></Repetition></Repetition>",
         0, 12, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Set again for each case, because the value is shared by all repetitions and the cases
        // use different limits.
        NRipRepetition::SetMaxCount(c.max);
        NRipRepetition r(containersXML(c.xml).get(), &root);
        EXPECT_EQ(r.Refactor(0, nullptr), c.result);
        // The caller owns what GetData returns. It is null after a failure, so the checks below
        // test it before counting its children.
        std::unique_ptr<NDataContainer> saved(r.GetData(1));
        EXPECT_EQ(saved == nullptr, c.result != 0) << "only a failed expansion is undone";
        EXPECT_EQ(saved ? childNames(*saved).size() : 0u, c.copies);
        if (!c.report)
            continue;
        EXPECT_EQ(handler.reports, std::vector<std::string>{c.report});
        EXPECT_EQ(handler.codes, std::vector<int>{114});
        handler.reports.clear();
        handler.codes.clear();
    }
}

// Each level of a nested chain copies what it holds once: the copies of the innermost element
// do not grow with the depth, and a chain of a thousand levels expands at once.
TEST_F(NRipRepetitionTest, DeepNestingCopiesTheInnermostElementOnce)
{
    // Returns how many probes were made while a chain of the given depth was expanded, and checks
    // on the way that one probe ran and that its 4 x 3 size came up through all the levels.
    auto copiesAt = [](int depth) {
        std::unique_ptr<NRipContainer> chain = nestedChain(depth, "w=\"4\" h=\"3\"");
        ContainersProbe::Log().clear();
        // Reset after the chain is built, so the probe made for the chain itself is not counted as
        // a copy.
        ContainersProbe::Made() = 0;
        NRipLocator given;
        NRipBasePtrArray scope;
        scope.push_back(new NRipBaseDirectPtr(&given));
        EXPECT_EQ(chain->Refactor(0, &scope), 0);
        EXPECT_EQ(ContainersProbe::Log().size(), 1u);
        EXPECT_DOUBLE_EQ(given.width, 4);
        EXPECT_DOUBLE_EQ(given.height, 3);
        std::unique_ptr<NDataContainer> saved(chain->GetData(1));
        // However deep the chain is, the saved form holds the probe alone, with no trace of the
        // containers around it.
        EXPECT_TRUE(saved && childNames(*saved) == std::vector<std::string>{"Probe"});
        return ContainersProbe::Made();
    };
    // The shallow chain sets the reference. Comparing against it checks that the number does not
    // grow, without fixing what the number is.
    const int shallow = copiesAt(2);
    for (int depth : {30, 1000}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(copiesAt(depth), shallow);
    }
}

TEST_F(NRipRepetitionTest, NestedRepetitionStartsAtTheOuterCopyAndReportsItsSize)
{
    NRipRepetition outer(containersXML("<Repetition Count=\"2\" width=\"100\" height=\"50\">"
                                       "<Repetition Count=\"2\" width=\"10\" height=\"5\"/>"
                                       "</Repetition>").get(),
                         &root);
    // The inner repetition is the outer one's first child, built from the XML. The probe is no XML
    // element of this test, so it is pushed in by hand before Refactor copies it.
    static_cast<NRipContainer*>(outer[0])->PushBack(ContainersProbe::Make("w=\"4\" h=\"3\""));
    NRipLocator given;
    NRipBasePtrArray scope;
    holdLocator(scope, given);

    ASSERT_EQ(outer.Refactor(0, &scope), 0);
    // The inner steps of 10 are added to the outer cell's position: 0 and 10 in the first cell,
    // 100 and 110 in the second.
    EXPECT_EQ(seenOffsets(), (Offsets{{0, 0}, {10, 0}, {100, 0}, {110, 0}}));
    // A nested child's box counts its cell position twice, as stored layouts expect.
    EXPECT_DOUBLE_EQ(given.width, 424);
    EXPECT_DOUBLE_EQ(given.height, 50);
}

TEST_F(NRipRepetitionTest, NestedConditionalIsDecidedPerCopy)
{
    // The condition reads the loop item, so it can only be decided while a copy is being made. It
    // equals "l@1" for the second copy alone, and the match with "L@1" shows that case is ignored.
    NRipRepetition r(containersXML("<Repetition Count=\"3\" List=\"L\" Item=\"c\">"
                                   "<Conditional condition=\"${c}\" equals=\"l@1\"/>"
                                   "</Repetition>").get(),
                     nullptr);
    static_cast<NRipContainer*>(r[0])->PushBack(ContainersProbe::Make("item=\"c\""));
    ASSERT_EQ(r.Refactor(0, nullptr), 0);
    // The probe logs only when its conditional holds, so a single entry means that the first and
    // third copies dropped theirs.
    ASSERT_EQ(ContainersProbe::Log().size(), 1u);
    EXPECT_EQ(ContainersProbe::Log()[0].item, "L@1");
}

TEST_F(NRipRepetitionTest, RefactoredSaveIsOneFlatObjects)
{
    NRipRepetition r(containersXML("<Repetition Count=\"2\">"
                                   "<Conditional condition=\"yes\"><Object Id=\"1\"/>"
                                   "<Object Id=\"2\"/></Conditional>"
                                   "<Object Id=\"3\"/></Repetition>").get(),
                     &root);
    ASSERT_EQ(r.Refactor(0, nullptr), 0);
    std::unique_ptr<NDataContainer> saved(r.GetData(1));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetMainKey(), "Objects");
    // The contents of the conditional take its place in the sequence, so each copy gives 1, 2, 3
    // and the second copy follows the first.
    EXPECT_EQ(idsOf(*saved), (std::vector<std::string>{"Object:1", "Object:2", "Object:3",
                                                       "Object:1", "Object:2", "Object:3"}));
    // The whole saved text is searched, because a container left at a deeper level would not show
    // among the direct children.
    EXPECT_EQ(savedText(r, 1).find("Conditional"), std::string::npos);
    EXPECT_EQ(savedText(r, 1).find("Repetition"), std::string::npos);
}
