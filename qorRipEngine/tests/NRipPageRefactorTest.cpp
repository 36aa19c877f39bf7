// NRipPageRefactorTest.cpp (qorRipEngine tests)
// The page's passes: its variables, the size and title of its working copy, the undoing of a
// failed pass, the unrefactor cascade and the replacement of its post transforms.

#include "NRipPage.h"

#include "PagePassesTestSupport.h"
#include "PageTestSupport.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipLayout.h"
#include "NRipTransformManager.h"
#include "NRipVariable.h"
#include "NRipVariables.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Reads one attribute from copy `which` of an element: 0 is the loaded data, 1 the working copy a
// pass produces. The result of AttributeForKey is dropped, so callers compare text only.
std::string attributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

// A loaded page (attributes and transforms from `body`) holding the given objects.
std::unique_ptr<NRipPage> pageWith(const std::string& attributes,
                                   const std::vector<PassObject*>& objects,
                                   NBaseObject* parent, const std::string& body = "")
{
    auto page = loadedPage("<Page " + attributes + ">" + body + "</Page>", parent);
    // The order of `objects` becomes the order in which the page's pass meets them, which the
    // failed-pass test depends on. No test deletes an object after handing it over here.
    for (PassObject* object : objects)
        page->PushBack(object);
    return page;
}

// Each test gets a fresh fixture, so the calls recorded in `job.unrefactors` start out empty. The
// job is a member and therefore outlives the pages that tests create as locals with it as their
// parent.
class NRipPageRefactorTest : public JobModelTest
{
protected:
    PageTestJob job;
};

} // namespace

TEST_F(NRipPageRefactorTest, ProviderAnswersIdAndIndex)
{
    struct Case { const char* key; unsigned long flags; int mode; int result; const char* value;
                  const char* report; };
    // An unknown "Page." key depends on the flags first and on the page's mode only when the flags
    // are 0. With mode 1, flags 0 yields an empty value, while flags 2 overrides the mode and
    // gives -1 plus a report. A key with another prefix also gives -1 but without a report, since
    // someone else may answer it. Key matching ignores case, as "page.INDEX" shows.
    const Case cases[] = {
        {"Page.Id", 0, 0, 0, "4", nullptr},
        {"page.INDEX", 0, 0, 0, "5", nullptr},
        {"Job.name", 0, 0, -1, "before", nullptr},          // not the page's: not answered
        {"Page.x", 1, 0, 0, "", nullptr},                   // bit 0: empty value
        {"Page.x", 0, 1, 0, "", nullptr},                   // flags 0: the page's own mode
        {"Page.x", 2, 1, -1, "before",
         "Runtime exception: NRipPage::_provider of var 'Page.x' not found"},
        {"Page.x", 0, 0, -1, "before",
         "Runtime exception: NRipPage::_provider of var 'Page.x' not found"},
    };
    auto page = pageWith("Id=\"4\"", {}, &job);
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " flags " << c.flags << " mode " << c.mode);
        // One page serves all rows, so the mode is set every time; otherwise the 1 of an earlier
        // row would carry over.
        page->SetReplaceMode(c.mode);
        NString key(c.key, 4);
        // The preset text tells a key left unanswered, which keeps "before", from one answered
        // with an empty value.
        NString value("before", 4);
        EXPECT_EQ(page->ReplaceValue(key, value, -1, c.flags), c.result);
        EXPECT_EQ(value.Data(4), c.value);
        // Clearing keeps the count at one per reporting row. An unexpected report from a silent
        // row would stay in the handler and break the count of the next reporting row.
        if (c.report) {
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
            handler.reports.clear();
        }
    }
}

TEST_F(NRipPageRefactorTest, VariablesReachTheTextButNotTheTitle)
{
    // Declared before `scope` and `page`, so the set outlives both; the scope only gets a pointer
    // to it.
    auto set = std::make_unique<NRipVariables>("Variables", nullptr);
    auto* variable = new NRipVariable();
    variable->SetAttributeForKey("name", "x", 0);
    variable->SetAttributeForKey("value", "red", 0);
    set->PushBack(variable);
    NRipBasePtrArray scope;
    scope.push_back(new NRipBaseDirectPtr(set.get()));

    // Title and note hold the same placeholder, so the only difference between the two results is
    // how the pass treats the title.
    auto page = pageWith("Id=\"4\" title=\"${x}\" note=\"${x}\" width=\"1pt\" "
                         "height=\"2pt\"", {}, &job);
    ASSERT_EQ(page->Refactor(0, &scope), 0);
    EXPECT_EQ(attributeOf(*page, "note", 1), "red");
    EXPECT_EQ(page->GetTitle().Data(4), "${x}");

    // The page answers its own variables to a text replaced through it.
    std::string text = "page ${Page.index} of ${Page.Id}";
    EXPECT_EQ(page->ReplaceStringVariables(&text, -1, 0), 0);
    EXPECT_EQ(text, "page 5 of 4");
}

TEST_F(NRipPageRefactorTest, SizeInPointsOrFromTheObjectBoxes)
{
    struct Case { const char* page; std::vector<const char*> boxes; const char* width;
                  const char* height; };
    // Pixels divide by the resolution of their own axis and multiply by 72: 300px across is 300 /
    // 150 = 2 inches, or 144 points, and 100px down is 100 / 100 = 1 inch, or 72 points. Without a
    // size, the far edges of the boxes count: 10 + 100 = 110 across and 20 + 50 = 70 down, with
    // the second box ending inside at 40 and 15. A lone box at 50, 40 gives 60 by 50 rather than
    // 10 by 10, because the origin is always included.
    const Case cases[] = {
        // Both given: points, pixels at the output resolution (150 by 100 ppi).
        {"width=\"2in\" height=\"100px\"", {}, "144 points", "72 points"},
        {"width=\"300px\" height=\"0.5in\"", {}, "144 points", "36 points"},
        // The boxes with the page origin: 0 to 110 across, 0 to 70 down.
        {"", {"left=\"10\" top=\"20\" width=\"100\" height=\"50\"",
              "left=\"30\" top=\"5\" width=\"10\" height=\"10\""}, "110 points", "70 points"},
        {"", {"left=\"50\" top=\"40\" width=\"10\" height=\"10\""}, "60 points", "50 points"},
        {"", {}, "0 points", "0 points"},
        // One given: it stays as written; only the missing one is computed.
        {"width=\"5cm\"", {"left=\"0\" top=\"0\" width=\"10\" height=\"30\""}, "5cm", "30 points"},
    };
    // The two resolutions differ so that swapped axes would show: 300px at 100 ppi would come out
    // as 216 points instead of 144.
    PassJob real("<ResolutionX>150</ResolutionX><ResolutionY>100</ResolutionY>"
                 "<ResolutionUnits>dpi</ResolutionUnits>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<PassObject*> objects;
        for (const char* box : c.boxes)
            objects.push_back(new PassObject(std::string("Id=\"1\" ") + box));
        auto page = pageWith(c.page, objects, &real);
        ASSERT_EQ(page->Refactor(0, nullptr), 0);
        EXPECT_EQ(attributeOf(*page, "width", 1), c.width);
        EXPECT_EQ(attributeOf(*page, "height", 1), c.height);
        page->RemoveObservers();
    }
}

TEST_F(NRipPageRefactorTest, TransformsAreRefactoredIntoManagerOne)
{
    auto page = pageWith("width=\"1pt\" height=\"1pt\"", {}, &job,
                         "<Transformations><Flip direction=\"horizontal\"/></Transformations>");
    // Manager 1 does not exist until the pass creates it, so finding it afterwards proves the pass
    // did the work.
    ASSERT_EQ(page->GetTransformationManager(1), nullptr);
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    NRipTransformManager* manager = page->GetTransformationManager(1);
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->GetTransformationsPtr()->size(), 1u);
    // The caller owns what GetData returns, hence the unique_ptr around a result expected to be
    // non-null.
    std::unique_ptr<NDataContainer> working(manager->GetTransformationsPtr()->front()->GetData(1));
    EXPECT_NE(working, nullptr) << "the transform has its working copy";
}

TEST_F(NRipPageRefactorTest, FailedPassUndoesThePageAloneAndRunsAgain)
{
    auto* first = new PassObject("Id=\"1\" width=\"5\" height=\"5\"");
    auto* failing = new PassObject("Id=\"2\" width=\"5\" height=\"5\"");
    auto* after = new PassObject("Id=\"3\" width=\"5\" height=\"5\"");
    // A value other than -1 shows that the page hands on the child's result instead of a general
    // failure code.
    failing->failWith = -3;
    auto page = pageWith("", {first, failing, after}, &job);

    EXPECT_EQ(page->Refactor(0, nullptr), -3);          // the child's own result
    EXPECT_EQ(page->GetData(1), nullptr);               // the page is not refactored
    EXPECT_FALSE(first->Refactored());                  // nor what came before the failure
    EXPECT_EQ(after->refactors, 0);
    EXPECT_TRUE(job.unrefactors.empty());               // the parent is not told

    failing->failWith = 0;
    EXPECT_EQ(page->Refactor(0, nullptr), 0);           // the pass really runs again
    // One run before the failure and one in the retry; the first run was undone, so the object has
    // to be refactored again.
    EXPECT_EQ(first->refactors, 2);
    EXPECT_EQ(failing->refactors, 2);
    EXPECT_TRUE(after->Refactored());
    EXPECT_EQ(page->Refactor(0, nullptr), 0);           // refactored: nothing runs
    EXPECT_EQ(first->refactors, 2);
    page->RemoveObservers();
}

TEST_F(NRipPageRefactorTest, FailedPageLeavesTheLayoutUnrefactoredAndItsOtherPagesAsTheyAre)
{
    auto layout = loadedLayout("<Layout><Page width=\"1pt\" height=\"1pt\"/><Page/></Layout>",
                               &job);
    // The failure sits in the second page, so the first has already completed its pass when the
    // layout stops.
    auto* failing = new PassObject("Id=\"2\"");
    failing->failWith = -1;
    (*layout)[1]->PushBack(failing);

    EXPECT_EQ(layout->Refactor(0, nullptr), -1);
    EXPECT_EQ(layout->GetData(1), nullptr);
    std::unique_ptr<NDataContainer> kept((*layout)[0]->GetData(1));
    EXPECT_NE(kept, nullptr) << "an earlier page keeps its pass";
    EXPECT_TRUE(job.unrefactors.empty());

    // The retry succeeds although the first page is still refactored; the failing object counts
    // one run per attempt.
    failing->failWith = 0;
    EXPECT_EQ(layout->Refactor(0, nullptr), 0);
    EXPECT_EQ(failing->refactors, 2);
    layout->RemoveObservers();
}

TEST_F(NRipPageRefactorTest, UnrefactorCascadesUnlessBitOne)
{
    struct Case { unsigned long flags; bool childKept; };
    // Bit 0 alone still cascades like 0; only the value 2 leaves the children and the rapport
    // info's working copy in place.
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        job.unrefactors.clear();
        auto* object = new PassObject("Id=\"1\"");
        auto page = pageWith("", {object}, &job,
                             "<RapportInfo direction=\"1\" default=\"no\"/>");
        ASSERT_EQ(page->Refactor(0, nullptr), 0);
        // Without this check, an info that never got a working copy would pass as cleared in the
        // cascading rows.
        ASSERT_FALSE(page->RapportInfoAddr()->Empty(1));
        page->Unrefactor(c.flags);
        EXPECT_EQ(page->GetData(1), nullptr);
        EXPECT_EQ(object->Refactored(), c.childKept);
        EXPECT_EQ(page->RapportInfoAddr()->Empty(1), !c.childKept);
        // The layout above hears the flags; the children's own calls stop at the page.
        EXPECT_EQ(job.unrefactors, std::vector<unsigned long>{c.flags});
        page->RemoveObservers();
    }
    job.unrefactors.clear();
    auto idle = pageWith("", {}, &job);
    idle->Unrefactor(0);
    EXPECT_TRUE(job.unrefactors.empty()) << "a page that is not refactored does nothing";
}

// Changing one page's post transforms must invalidate the whole layout, so the test uses two pages
// and changes only the first.
TEST_F(NRipPageRefactorTest, PostTransformsReplaceTheListAndUnrefactorEveryPage)
{
    auto layout = loadedLayout("<Layout><Page width=\"1pt\" height=\"1pt\"/>"
                               "<Page width=\"1pt\" height=\"1pt\"/></Layout>", &job);
    ASSERT_EQ(layout->Refactor(0, nullptr), 0);
    NRipPage& page = *(*layout)[0];
    page.SetPostTransforms(NString("<Page><Transformations><Flip direction=\"vertical\"/>"
                                   "</Transformations></Page>", 4));
    EXPECT_EQ(page.GetTransformationManager(0)->GetPostTransformationsPtr()->size(), 1u);
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_EQ((*layout)[i]->GetData(1), nullptr) << "page " << i;
    EXPECT_EQ(layout->GetData(1), nullptr);
    // A single entry, although two pages and the layout were unrefactored: the job is told once,
    // with flags 1.
    EXPECT_EQ(job.unrefactors, std::vector<unsigned long>{1});

    // After the next pass manager 1 carries the new list.
    ASSERT_EQ(layout->Refactor(0, nullptr), 0);
    EXPECT_EQ(page.GetTransformationManager(1)->GetPostTransformationsPtr()->size(), 1u);

    // Text that does not parse changes nothing and says so.
    job.unrefactors.clear();
    // The truncated text leaves the list set by the earlier call in place, which is why the count
    // is still 1.
    page.SetPostTransforms(NString("<Page><Transformations>", 4));
    ASSERT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    EXPECT_EQ(page.GetTransformationManager(0)->GetPostTransformationsPtr()->size(), 1u);
    EXPECT_TRUE(job.unrefactors.empty());

    // A page without manager 0 changes nothing.
    NRipPage bare;
    // With a parent set, an unrefactor from this page could reach the job, so the empty record
    // below means something. The text itself is well formed, leaving the absent manager as the
    // reason nothing happens.
    bare.SetParent(&job);
    bare.SetPostTransforms(NString("<Page/>", 4));
    EXPECT_EQ(bare.GetTransformationManager(0), nullptr);
    EXPECT_TRUE(job.unrefactors.empty());
    layout->RemoveObservers();
}
