// NRipPageTest.cpp (qorRipEngine tests)

#include "NRipPage.h"

#include "NDuvEVEProofingTransform.h"
#include "NRipConditional.h"
#include "NRipObject.h"
#include "NRipRepetition.h"
#include "NRipTransformManager.h"
#include "PageTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// The definition stands at the end of the file, in the same unnamed namespace. `extern` is needed
// because a const pointer declared here without an initializer would not compile.
extern const char* const kMixedPage;

// Pages built through `pageInJob` can receive notifications. A test that calls `loadedPage`
// without a job gets a page with no centre, which is enough for loading and saving.
class NRipPageTest : public JobModelTest
{
protected:
    // A page of a top-level job that reaches `center`.
    std::unique_ptr<NRipPage> pageInJob(const std::string& text)
    {
        return loadedPage(text, &job);
    }

    // Declared before `job`, which takes its address. Members are destroyed in reverse order, so
    // the job goes first, and a page local to a test goes before both.
    NNotificationCenter center;
    PageTestJob job{&center};
};

// Copies the first six entries into a vector, so that one EXPECT_EQ compares a whole matrix and
// prints both sides on failure. The comparison is exact, without tolerance.
std::vector<double> coefficients(const QorVTransform& m)
{
    std::vector<double> out;
    for (int i = 0; i < 6; ++i)
        out.push_back(m[i]);
    return out;
}

// Two rows of three: the horizontal factor is at index 0 and the vertical one at index 4. A zoom
// of 2 by 3 therefore reads {2, 0, 0, 0, 3, 0}.
const std::vector<double> kIdentity = {1, 0, 0, 0, 1, 0};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(NRipPageTest, LoadsChildrenOfAnyCaseAndKeepsTheRest)
{
    auto page = loadedPage(kMixedPage);
    // The list has four elements, but `Text` is no child type the page loads, so three remain, in
    // document order.
    ASSERT_EQ(page->Size(), 3u);
    EXPECT_TRUE((*page)[0]->IsKindOf(NRipObject::GetThisClass()));
    EXPECT_TRUE((*page)[1]->IsKindOf(NRipConditional::GetThisClass()));
    EXPECT_TRUE((*page)[2]->IsKindOf(NRipRepetition::GetThisClass()));
    // An index one past the last child answers null.
    EXPECT_EQ((*page)[3], nullptr);
    for (size_t i = 0; i < page->Size(); ++i)
        EXPECT_EQ((*page)[i]->Parent(), page.get());
    // The object inside the conditional belongs to the conditional and is not counted among the
    // page's own children.
    EXPECT_EQ(static_cast<NRipConditional*>((*page)[1])->Size(0), 1u);

    // Container 0 keeps the attributes and the unknown child only.
    const std::string loaded = page->_getById(0)->GetAsString(0);
    // The lists and the `rapportinfo` are gone from the container because the page holds them as
    // objects of their own. What it did not recognise, `custom` and `Note`, stays so that a save
    // can write it back.
    EXPECT_EQ(loaded, "<Page Id=\"1\" custom=\"kept\"><Note text=\"n\"/></Page>");
    EXPECT_EQ(page->GetTransformationManager(0)->GetTransformationsPtr()->size(), 1u);
    NString direction;
    EXPECT_TRUE(page->RapportInfoAddr()->AttributeForKey("direction", direction, 0));
    EXPECT_EQ(direction.Data(), "V");
}

// The second object has no Id, so the load stops there with -1. The first object stays in the page
// and the third is not added.
TEST_F(NRipPageTest, FailingChildEndsTheLoadKeepingThoseBefore)
{
    std::unique_ptr<NXML> xml(makeXML(
        "<Page Id=\"1\"><Objects><Object Id=\"1\"/><Object/><Object Id=\"3\"/></Objects></Page>"));
    NRipPage page;
    EXPECT_EQ(page.SetData(xml.get()), -1);
    EXPECT_EQ(page.Size(), 1u);
    ASSERT_FALSE(handler.reports.empty());
    EXPECT_TRUE(contains(handler.reports.front(), "Id")) << handler.reports.front();
    handler.reports.clear();
    // Null data is refused with the same result as a failing child.
    EXPECT_EQ(page.SetData(nullptr), -1);
}

TEST_F(NRipPageTest, SavesChildrenTransformsAndRapportInOrder)
{
    auto page = loadedPage(kMixedPage);
    const std::string saved = textOf(page->GetData(0));
    const size_t note = saved.find("<Note");
    const size_t objects = saved.find("<Objects>");
    const size_t transforms = saved.find("<Transformations>");
    const size_t rapport = saved.find("<rapportinfo");   // written as it was loaded
    // A missing text gives npos, the largest value, so a comparison with npos on the right would
    // pass. That is why `rapport`, the last in the chain, has its own npos check below.
    ASSERT_NE(objects, std::string::npos) << saved;
    EXPECT_LT(note, objects);
    EXPECT_LT(objects, transforms);
    EXPECT_LT(transforms, rapport);
    EXPECT_NE(rapport, std::string::npos) << saved;
    // Children are written with the spelling they were loaded with, while the list around them,
    // loaded as `objects`, is written as `Objects`.
    EXPECT_TRUE(contains(saved, "<conditional")) << saved;
    EXPECT_TRUE(contains(saved, "<REPETITION")) << saved;
    EXPECT_FALSE(contains(saved, "<Text")) << saved;

    // Saving what was saved gives the same text.
    EXPECT_EQ(textOf(loadedPage(saved)->GetData(0)), saved);

    NRipPage empty;
    // A page that never had data still saves as an empty element from container 0. The other
    // containers do not exist yet and give null.
    EXPECT_EQ(textOf(empty.GetData(0)), "<Page/>");
    EXPECT_EQ(empty.GetData(1), nullptr);
    EXPECT_EQ(empty.GetData(2), nullptr);
}

TEST_F(NRipPageTest, RepeatedListsAreMergedNotLost)
{
    auto page = loadedPage(
        "<Page Id=\"1\"><Objects><Object Id=\"1\"/></Objects>"
        "<Transformations><Flip direction=\"horizontal\"/></Transformations>"
        "<objects><Object Id=\"2\"/></objects>"
        "<transformations><Flip direction=\"vertical\"/></transformations>"
        "<rapportinfo direction=\"V\"/><RapportInfo direction=\"H\"/></Page>");
    EXPECT_EQ(page->Size(), 2u);
    EXPECT_EQ(page->GetTransformationManager(0)->GetTransformationsPtr()->size(), 2u);
    // The page takes the first repeat description as its own. The second one stays in the
    // container like an unknown child.
    EXPECT_EQ(page->_getById(0)->GetAsString(0),
              "<Page Id=\"1\"><RapportInfo direction=\"H\"/></Page>");
    // The page's own repeat description is written first, so a reload finds it again.
    const std::string saved = textOf(page->GetData(0));
    EXPECT_EQ(saved,
              "<Page Id=\"1\"><Objects><Object Id=\"1\"/><Object Id=\"2\"/></Objects>"
              "<Transformations><Flip direction=\"horizontal\"/><Flip direction=\"vertical\"/>"
              "</Transformations><rapportinfo direction=\"V\"/><RapportInfo direction=\"H\"/>"
              "</Page>");
    // The order matters: were the kept `RapportInfo` written first, the reload would take that one
    // as the page's own and the two would change roles.
    EXPECT_EQ(textOf(loadedPage(saved)->GetData(0)), saved);
}

TEST_F(NRipPageTest, RefactoredContainerIsSavedFlat)
{
    auto page = loadedPage(
        "<Page Id=\"1\"><Objects><Conditional condition=\"yes\">"
        "<Object Id=\"1\"/><Object Id=\"2\"/></Conditional></Objects></Page>", &job);
    // The page is refactored first, then the conditional, whose condition "yes" lets its two
    // objects through.
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    ASSERT_EQ((*page)[0]->Refactor(0, nullptr), 0);
    // The page's refactor also writes its size and the objects' own working copies: the
    // expanded objects stand in the page's one "Objects", with no conditional left.
    const std::string saved = textOf(page->GetData(1));
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the page element.
    EXPECT_EQ(saved.rfind("<Page Id=\"1\" ", 0), 0u) << saved;
    const size_t objects = saved.find("<Objects><Object Id=\"1\"");
    ASSERT_NE(objects, std::string::npos) << saved;
    EXPECT_NE(saved.find("<Object Id=\"2\"", objects), std::string::npos) << saved;
    // The first letter is left out so that both `Conditional` and `conditional` would be found.
    EXPECT_EQ(saved.find("onditional"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("<Objects>", objects + 1), std::string::npos) << saved;
}

TEST_F(NRipPageTest, Schema)
{
    struct Case { const char* attributes; bool valid; };
    // An Id of 999999 is the largest accepted here and 1000000 the first refused. Lengths may
    // carry a unit but not be negative. A `${page}` placeholder passes although it is not a
    // number, and so does a page without attributes.
    const Case cases[] = {
        {"Id=\"999999\"", true},     {"Id=\"1000000\"", false}, {"Id=\"-1\"", false},
        {"width=\"-1\"", false},     {"width=\"10mm\"", true},  {"height=\"5 points\"", true},
        {"Id=\"${page}\"", true},    {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        std::unique_ptr<NXML> xml(makeXML(std::string("<Page ") + c.attributes + "/>"));
        NRipPage page;
        const int result = page.SetData(xml.get());
        if (c.valid) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(handler.reports.empty());
        }
        else {
            EXPECT_NE(result, 0);
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_TRUE(contains(handler.reports.front(), "Out of range"))
                << handler.reports.front();
        }
        handler.reports.clear();
    }
    NRipPage page;
    // Container 1 of a page that was never loaded or refactored has nothing to validate, which
    // counts as a failure.
    EXPECT_EQ(page.Validate(1), -1);
}

TEST_F(NRipPageTest, RapportInfoAndChildKeys)
{
    struct Case { const char* isDefault; bool expected; };
    // The result is false when the description is marked as default, by "Y" or "yes". An absent
    // attribute counts like "no".
    const Case cases[] = {{nullptr, true}, {"Y", false}, {"yes", false}, {"no", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isDefault ? c.isDefault : "(absent)");
        std::string rapport = "<RapportInfo direction=\"1\" fraction_high=\"2\" width=\"30\"";
        if (c.isDefault)
            rapport += std::string(" default=\"") + c.isDefault + "\"";
        auto page = loadedPage("<Page>" + rapport + "/></Page>");
        // The qualified call runs the base class's refactor directly, which gives the description
        // the working copy this test reads from.
        page->RapportInfoAddr()->NRipBaseObject::Refactor(0, nullptr);
        // `low` and `height` start with a text because the description lacks these attributes: the
        // call must leave such arguments as they were rather than empty them.
        NString direction, high, low("kept"), width, height("kept");
        EXPECT_EQ(page->GetRapportInfo(direction, high, low, width, height), c.expected);
        EXPECT_EQ(direction.Data(), "1");
        EXPECT_EQ(high.Data(), "2");
        EXPECT_EQ(low.Data(), "kept");
        EXPECT_EQ(width.Data(), "30");
        EXPECT_EQ(height.Data(), "kept");

        // Page information: the repeat description only when it is not the default one.
        ASSERT_EQ(page->Refactor(0, nullptr), 0);
        const std::string info = textOf(page->GetPageInfo(0));
        EXPECT_EQ(contains(info, "<RapportInfo"), c.expected) << info;
    }

    auto page = loadedPage("<Page><RapportInfo direction=\"H\"/></Page>");
    NString value;
    // A key may name the child before the dot, in any case, or leave the name out. With another
    // name, as in `Object.direction`, the lookup fails even though the description has that
    // attribute.
    EXPECT_TRUE(page->ChildAttributeForKey("RapportInfo.direction", value, 0));
    EXPECT_EQ(value.Data(), "H");
    EXPECT_TRUE(page->ChildAttributeForKey("rapportinfo.direction", value, 0));
    EXPECT_FALSE(page->ChildAttributeForKey("Object.direction", value, 0));
    // Emptied so that the "H" left by the earlier lookup can't satisfy the next comparison.
    value.Assign("", 4);
    EXPECT_TRUE(page->ChildAttributeForKey("direction", value, 0));
    EXPECT_EQ(value.Data(), "H");
    EXPECT_FALSE(page->ChildAttributeForKey("missing", value, 0));
}

TEST_F(NRipPageTest, ObjectsBelowThePage)
{
    auto page = loadedPage(kMixedPage);
    std::vector<NRipObject*> objects;
    ASSERT_EQ(page->ObjectsAddr(&objects, 0), 0);
    // One object stands directly in the page, one in the conditional and one in the repetition.
    // The repetition's object is listed once despite its count of 2, since nothing has been
    // expanded.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]->GetId().Data(), "");   // accessors read the working copy
    NString id;
    objects[1]->AttributeForKey("Id", id, 0);
    EXPECT_EQ(id.Data(), "2");
    // The number is a position in the collected list, not an Id: 2 finds the object whose Id is 3.
    // Positions past the end or below zero give null.
    EXPECT_EQ(page->ObjectAddr(2, 0), objects[2]);
    EXPECT_EQ(page->ObjectAddr(3, 0), nullptr);
    EXPECT_EQ(page->ObjectAddr(-1, 0), nullptr);

    // The page answers for its own name.
    std::vector<NRipBaseObject*> pages;
    EXPECT_EQ(page->IterateObjects("page", &NRipBaseObject::_iterateObjects, 0, &pages), 0);
    EXPECT_EQ(pages, std::vector<NRipBaseObject*>{page.get()});
}

TEST_F(NRipPageTest, CopyClonesChildrenUnderTheCopy)
{
    auto page = pageInJob(kMixedPage);
    const std::string original = textOf(page->GetData(0));
    // The copy gets its job as an argument and registers with that job's centre during
    // construction, so no separate AddObservers call is needed.
    NRipPage copy(*page, &job);
    EXPECT_EQ(textOf(copy.GetData(0)), original);
    ASSERT_EQ(copy.Size(), 3u);
    for (size_t i = 0; i < copy.Size(); ++i) {
        // Different addresses with the copy as parent show that the children were cloned, so
        // either page can be destroyed without the other.
        EXPECT_NE(copy[i], (*page)[i]);
        EXPECT_EQ(copy[i]->Parent(), &copy);
    }
    EXPECT_TRUE(copy.Observing());

    NRipPage assigned;
    assigned = *page;
    EXPECT_EQ(textOf(assigned.GetData(0)), original);
    // Clearing takes away the children and also the loaded data, so container 0 counts as empty.
    assigned.Clear();
    EXPECT_EQ(assigned.Size(), 0u);
    EXPECT_TRUE(assigned.Empty(0));
}

TEST_F(NRipPageTest, ZoomRoundsToFourDecimals)
{
    struct Case { double x, y; std::vector<double> expected; };
    // Rounding decides only whether there is a zoom: 1.00004 rounds to 1.0000 and gives the
    // identity. 1.00006 rounds to 1.0001, which is a zoom, and the matrix then takes the factor as
    // given, 1.00006, not the rounded one.
    const Case cases[] = {
        {1.00004, 1.0, kIdentity},
        {1.0001, 1.0, {1.0001, 0, 0, 0, 1.0, 0}},
        {0.99995, 1.0, kIdentity},
        {2.0, 0.5, {2.0, 0, 0, 0, 0.5, 0}},
        {1.0, 1.00006, {1.0, 0, 0, 0, 1.00006, 0}},
    };
    // One page serves all cases, so each expected matrix also shows that a zoom replaces the one
    // before instead of multiplying with it.
    auto page = pageInJob(kMixedPage);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " x " << c.y);
        double factors[2] = {c.x, c.y};
        center.postNotification(new NNotification("Zoom", &job), factors);
        EXPECT_EQ(coefficients(page->GetTransformation()), c.expected);
    }
}

TEST_F(NRipPageTest, PageMatrixReachesEveryObjectAndRestores)
{
    auto page = pageInJob(kMixedPage);
    std::vector<NRipObject*> objects;
    ASSERT_EQ(page->ObjectsAddr(&objects, 0), 0);
    ASSERT_EQ(objects.size(), 3u);

    double factors[2] = {2.0, 3.0};
    center.postNotification(new NNotification("Zoom", &job), factors);
    const std::vector<double> zoomed = {2.0, 0, 0, 0, 3.0, 0};
    EXPECT_EQ(coefficients(page->GetTransformation()), zoomed);
    // The objects inside the conditional and the repetition must follow as well, not just the
    // page's direct child.
    for (NRipObject* object : objects)
        EXPECT_EQ(coefficients(object->GetGlobalMatrix()), zoomed);

    // The two notifications differ: `RestoreDefaults` leaves the zoom in place, and only
    // `RestoreDefaultMatrix` brings the page and its objects back to the identity.
    center.postNotification(new NNotification("RestoreDefaults", &job), nullptr);
    EXPECT_EQ(coefficients(page->GetTransformation()), zoomed);
    center.postNotification(new NNotification("RestoreDefaultMatrix", &job), nullptr);
    EXPECT_EQ(coefficients(page->GetTransformation()), kIdentity);
    for (NRipObject* object : objects)
        EXPECT_EQ(coefficients(object->GetGlobalMatrix()), kIdentity);
}

TEST_F(NRipPageTest, ProofingRequestsReplaceAndRemoveTheProofingTransform)
{
    auto page = pageInJob(kMixedPage);
    // Gives the page a working copy first. Without it, the later check that container 1 is null
    // would hold even if the request had discarded nothing.
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    NString profile("/tmp/proof.icc", 4), engine("lcms", 4), intent("relative", 4), none;
    TProofingInfo info(profile, engine, intent, true, false, true, none);
    center.postNotification(new NNotification("ProofingProfile", &job), &info);

    NRipTransformManager::List* list = page->GetTransformationManager(0)->GetTransformationsPtr();
    // The loaded flip comes first and the proofing transform is appended after it, so it is found
    // at the back of the list.
    ASSERT_EQ(list->size(), 2u);
    NRipTransform* proofing = list->back();
    EXPECT_TRUE(proofing->IsKindOf(NDuvEVEProofingTransform::GetThisClass()));
    EXPECT_EQ(proofing->Parent(), page->GetTransformationManager(0));
    EXPECT_EQ(textOf(proofing->GetData(0)),
              "<ProofingProfile CMM=\"lcms\" Filename=\"/tmp/proof.icc\" blackPoint=\"y\" "
              "blackProof=\"y\" intent=\"relative\" whiteProof=\"n\"/>");
    // The new transform has a working copy of its own at once, while the page's is dropped, so the
    // page has to be refactored again before its next use.
    EXPECT_NE(proofing->_getById(1), nullptr);
    EXPECT_EQ(page->_getById(1), nullptr);
    EXPECT_TRUE(contains(textOf(page->GetData(0)), "<ProofingProfile")) << "saved with the page";

    // A second request replaces the first.
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    NString other("/tmp/other.icc", 4);
    TProofingInfo second(other, engine, intent, false, false, false, none);
    center.postNotification(new NNotification("ProofingProfile", &job), &second);
    // Still two: the flip and one proofing transform. Appending without removing the old one would
    // give three.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_TRUE(contains(textOf(list->back()->GetData(0)), "/tmp/other.icc"));
    EXPECT_EQ(page->_getById(1), nullptr);

    // A request without a proofing profile removes it.
    ASSERT_EQ(page->Refactor(0, nullptr), 0);
    // A default-constructed request carries no profile, which is the signal to remove. The flip
    // must survive it.
    TProofingInfo removal;
    center.postNotification(new NNotification("ProofingProfile", &job), &removal);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_FALSE(list->back()->IsKindOf(NDuvEVEProofingTransform::GetThisClass()));
    EXPECT_FALSE(contains(textOf(page->GetData(0)), "<ProofingProfile"));
    EXPECT_EQ(page->_getById(1), nullptr);
}

TEST_F(NRipPageTest, NestedJobPageDoesNotProof)
{
    // The nested job has no centre of its own, only a parent job. Its page still observes, so the
    // centre is found through the parent.
    PageTestJob nested(nullptr, &job);
    auto inner = loadedPage(kMixedPage, &nested);
    auto outer = pageInJob(kMixedPage);
    EXPECT_TRUE(inner->Observing());

    NString profile("/tmp/proof.icc", 4), none;
    TProofingInfo info(profile, none, none, true, false, false, none);
    center.postNotification(new NNotification("ProofingProfile", &job), &info);
    // Both pages hear the same notification. The inner one keeps just its flip, while the outer
    // one gains the proofing transform.
    EXPECT_EQ(inner->GetTransformationManager(0)->GetTransformationsPtr()->size(), 1u);
    EXPECT_EQ(outer->GetTransformationManager(0)->GetTransformationsPtr()->size(), 2u);

    // Zoom still reaches the nested page.
    double factors[2] = {2.0, 2.0};
    center.postNotification(new NNotification("Zoom", &job), factors);
    // The parentheses around the vector keep the preprocessor from splitting the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(coefficients(inner->GetTransformation()), (std::vector<double>{2, 0, 0, 0, 2, 0}));
}

TEST_F(NRipPageTest, ObserverRegistrationsFollowTheTree)
{
    // Without a centre nothing is registered.
    auto alone = loadedPage(kMixedPage);
    EXPECT_FALSE(alone->Observing());
    // Asking for registration explicitly must also be harmless when no centre can be reached.
    alone->AddObservers();
    EXPECT_FALSE(alone->Observing());

    {
        auto page = pageInJob(kMixedPage);
        EXPECT_TRUE(page->Observing());
        EXPECT_TRUE(center.hasObservers());
        page->RemoveObservers();
        EXPECT_FALSE(page->Observing());
        EXPECT_FALSE(center.hasObservers()) << "every child's registrations go as well";
        // Registers again so that the page's destructor has something to remove. Otherwise the
        // check after the block would pass through the earlier RemoveObservers alone.
        page->AddObservers();
        EXPECT_TRUE(center.hasObservers());
    }
    EXPECT_FALSE(center.hasObservers()) << "a destroyed page leaves nothing behind";
}

TEST_F(NRipPageTest, TreeOutlivingItsCentreLeavesItAlone)
{
    // The engine destroys its centre first: either the tree is told to remove its observers
    // before, or the job answers no centre from then on. Nothing may reach the freed centre.
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "job detached" : "observers removed");
        // Held by a plain pointer because it has to be deleted in the middle of the scope, before
        // the page and its job.
        auto* own = new NNotificationCenter;
        PageTestJob owner(own);
        auto page = loadedPage(kMixedPage, &owner);
        EXPECT_TRUE(own->hasObservers());
        if (detach) {
            // The page is still registered here. Its destructor must ask the job for the centre
            // and, getting null, skip the removal.
            owner.center = nullptr;
        }
        else {
            page->RemoveObservers();
            EXPECT_FALSE(own->hasObservers());
        }
        delete own;
        // The step under test: the page is destroyed after the centre, and any removal attempted
        // through a remembered pointer would touch freed memory.
        page.reset();
    }
}

namespace
{

// Tag names come in mixed case to exercise the case-blind loading. The tests count on three
// loadable children, three objects in total with Ids 1 to 3, a single flip, and the unknown
// `custom`, `Note` and `Text`, so a change here alters many expected values.
const char* const kMixedPage =
    "<Page Id=\"1\" custom=\"kept\">"
    "<objects>"
    "<Object Id=\"1\" left=\"10\"/>"
    "<conditional condition=\"yes\"><object Id=\"2\"/></conditional>"
    "<Text value=\"skipped\"/>"
    "<REPETITION Count=\"2\"><Object Id=\"3\"/></REPETITION>"
    "</objects>"
    "<Note text=\"n\"/>"
    "<transformations><Flip direction=\"horizontal\"/></transformations>"
    "<rapportinfo direction=\"V\"/>"
    "</Page>";

} // namespace
