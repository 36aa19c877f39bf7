// NRipLayoutTest.cpp (qorRipEngine tests)

#include "NRipLayout.h"

#include "NRipObject.h"
#include "NRipPage.h"
#include "PageTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace
{

// Declared here so the tests can use the text, which is defined at the end; without "extern" a
// const pointer would need its value on the spot.
extern const char* const kTwoPages;

class NRipLayoutTest : public JobModelTest
{
protected:
    // The job keeps the address of this centre, so the centre has to stay declared before it:
    // built first, destroyed last.
    NNotificationCenter center;
    PageTestJob job{&center};
};

} // namespace

TEST_F(NRipLayoutTest, LoadsPagesOfAnyCaseAndKeepsTheRest)
{
    auto layout = loadedLayout(kTwoPages);
    ASSERT_EQ(layout->Size(), 2u);
    EXPECT_EQ((*layout)[0]->Parent(), layout.get());
    EXPECT_EQ((*layout)[0]->Size(), 1u);
    EXPECT_EQ((*layout)[1]->Size(), 0u);
    // An index past the last page gives null, so it can be tested without asking for the size
    // first.
    EXPECT_EQ((*layout)[2], nullptr);
    // The page elements have left the container for their page objects; only the foreign element
    // and the attributes remain in it.
    EXPECT_EQ(layout->_getById(0)->GetAsString(0),
              "<Layout name=\"l\"><Other keep=\"1\"/></Layout>");

    // The saved form: what the layout kept, then the pages in order.
    const std::string saved = textOf(layout->GetData(0));
    // "Other" stood between the two pages in the source and now comes before both. Each page keeps
    // the case of its own tag.
    EXPECT_EQ(saved, "<Layout name=\"l\"><Other keep=\"1\"/>"
                     "<page Id=\"1\"><Objects><Object Id=\"1\"/></Objects></page>"
                     "<Page Id=\"2\"/></Layout>");
    // Loading the saved text and saving it again changes nothing, so the reordering happens at
    // most once.
    EXPECT_EQ(textOf(loadedLayout(saved)->GetData(0)), saved);
    // The layout was not refactored, so there is no working form to save.
    EXPECT_EQ(layout->GetData(1), nullptr);
}

TEST_F(NRipLayoutTest, FailingPageEndsTheLoad)
{
    // The second page is the one refused. The page before it stays loaded and the one after it is
    // never reached, hence size 1 together with the result -1.
    std::unique_ptr<NXML> xml(makeXML(
        "<Layout><Page Id=\"1\"/><Page Id=\"1000000\"/><Page Id=\"3\"/></Layout>"));
    NRipLayout layout;
    EXPECT_EQ(layout.SetData(xml.get()), -1);
    EXPECT_EQ(layout.Size(), 1u);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    EXPECT_EQ(layout.SetData(nullptr), -1);
}

// A layout handed its own copy loads what a layout copying it loads, pages of any case moved
// out of the copy into their elements.
TEST_F(NRipLayoutTest, AdoptingLoadsWhatLoadingLoads)
{
    // The second text adds nested objects, a conditional, transformations, a comment between pages
    // and an upper-case tag.
    const char* const texts[] = {
        kTwoPages,
        "<Layout><Page Id=\"1\"><Objects><Object Id=\"2\"><SourceSize h=\"5\"/></Object>"
        "<Conditional condition=\"x\"><Object Id=\"3\"/></Conditional></Objects>"
        "<Transformations><Flip direction=\"vertical\"/></Transformations></Page>"
        "<!-- c --><PAGE Id=\"2\"/></Layout>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::unique_ptr<NXML> xml(makeXML(text));
        NRipLayout loaded(xml.get(), nullptr);
        NRipLayout adopted;
        // The new element goes straight into the layout and nothing here keeps a pointer to it, so
        // the layout answers for it from now on.
        ASSERT_EQ(adopted._adopt(makeXML(text)), 0);
        ASSERT_EQ(adopted.Size(), loaded.Size());
        EXPECT_EQ(adopted._getById(0)->GetAsString(0), loaded._getById(0)->GetAsString(0));
        EXPECT_EQ(textOf(adopted.GetData(0)), textOf(loaded.GetData(0)));
        // Container and page report the same pool, so the page's element was taken from the
        // adopted tree and not copied into a pool of its own.
        EXPECT_EQ(static_cast<NXML*>(adopted._getById(0))->Pool(),
                  static_cast<NXML*>(adopted[0]->_getById(0))->Pool());
        // Saving hands the pages' elements over; the layout saves the same again.
        EXPECT_EQ(textOf(adopted.GetData(0)), textOf(loaded.GetData(0)));
    }

    // A failing page ends the load as it does when loading; no container is no load.
    NRipLayout failed;
    EXPECT_EQ(failed._adopt(makeXML("<Layout><Page Id=\"1\"/><Page Id=\"1000000\"/>"
                                    "<Page Id=\"3\"/></Layout>")),
              -1);
    EXPECT_EQ(failed.Size(), 1u);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    EXPECT_EQ(failed._adopt(nullptr), -1);
}

TEST_F(NRipLayoutTest, PageLookups)
{
    auto layout = loadedLayout(kTwoPages);
    std::vector<NRipPage*> pages;
    ASSERT_EQ(layout->PagesAddr(&pages, 0), 0);
    EXPECT_EQ(pages, (std::vector<NRipPage*>{(*layout)[0], (*layout)[1]}));
    // Positions count from 0 and have nothing to do with the "Id" attributes; -1 and the size
    // itself are both out of range and give null.
    EXPECT_EQ(layout->PageAddr(1, 0), (*layout)[1]);
    EXPECT_EQ(layout->PageAddr(-1, 0), nullptr);
    EXPECT_EQ(layout->PageAddr(int(layout->Size()), 0), nullptr);

    // Objects are found through the pages.
    std::vector<NRipBaseObject*> objects;
    // The iteration calls the given member function on the elements it meets, and that function
    // fills the list. The only object sits in the first page, so one entry shows that the layout
    // passed the search down.
    ASSERT_EQ(layout->IterateObjects("Object", &NRipBaseObject::_iterateObjects, 0, &objects), 0);
    EXPECT_EQ(objects.size(), 1u);

    NRipPage* extra = new NRipPage;
    // A successful push makes the layout the parent, and the test does not delete the page
    // afterwards.
    EXPECT_TRUE(layout->PushBack(extra));
    EXPECT_EQ(extra->Parent(), layout.get());
    EXPECT_EQ(layout->Size(), 3u);
    // An object on the stack can be passed because a refused element stays with the caller.
    NRipObject notAPage;
    EXPECT_FALSE(layout->PushBack(&notAPage));
    EXPECT_EQ(layout->Size(), 3u);
}

TEST_F(NRipLayoutTest, RefactorReachesEveryPageOnce)
{
    auto layout = loadedLayout(kTwoPages, &job);
    ASSERT_EQ(layout->Refactor(0, nullptr), 0);
    for (size_t i = 0; i < layout->Size(); ++i)
        EXPECT_NE((*layout)[i]->_getById(1), nullptr);

    // Already refactored: the pages are not touched.
    (*layout)[0]->NRipBaseObject::Unrefactor(0);
    EXPECT_EQ(layout->Refactor(0, nullptr), 0);
    EXPECT_EQ((*layout)[0]->_getById(1), nullptr);
}

TEST_F(NRipLayoutTest, UnrefactorCascadesOnlyWithBitZero)
{
    auto layout = loadedLayout(kTwoPages, &job);
    ASSERT_EQ(layout->Refactor(0, nullptr), 0);

    // With bit 0 clear only the layout's own working copy goes. The job records the flags of each
    // call it receives.
    layout->Unrefactor(0);
    EXPECT_EQ(layout->_getById(1), nullptr);
    for (size_t i = 0; i < layout->Size(); ++i)
        EXPECT_NE((*layout)[i]->_getById(1), nullptr) << "page " << i << " stays refactored";
    EXPECT_EQ(job.unrefactors, std::vector<unsigned long>{0});

    // Not refactored: nothing at all, not even the job.
    layout->Unrefactor(1);
    EXPECT_EQ(job.unrefactors.size(), 1u);

    // Only the layout needs its copy again here, as the pages kept theirs; the next call has bit 0
    // set and clears them too.
    ASSERT_EQ(layout->Refactor(0, nullptr), 0);
    layout->Unrefactor(1);
    for (size_t i = 0; i < layout->Size(); ++i)
        EXPECT_EQ((*layout)[i]->_getById(1), nullptr) << "page " << i;
    EXPECT_EQ(job.unrefactors, (std::vector<unsigned long>{0, 1}));
}

TEST_F(NRipLayoutTest, ObserversNeedACentre)
{
    // Without a job there is no way to a notification centre, so neither the layout nor its pages
    // register.
    auto alone = loadedLayout(kTwoPages);
    EXPECT_FALSE(alone->Observing());
    EXPECT_FALSE((*alone)[0]->Observing());

    auto layout = loadedLayout(kTwoPages, &job);
    EXPECT_TRUE(layout->Observing());
    EXPECT_TRUE((*layout)[1]->Observing());
    layout->RemoveObservers();
    EXPECT_FALSE(center.hasObservers());
    layout->AddObservers();
    EXPECT_TRUE((*layout)[0]->Observing());
    // Destroying the layout must take the registrations of its pages along, or the centre would
    // keep pointers to objects that are gone.
    layout.reset();
    EXPECT_FALSE(center.hasObservers());
}

TEST_F(NRipLayoutTest, CopyClonesPagesUnderTheCopy)
{
    auto layout = loadedLayout(kTwoPages, &job);
    NRipLayout copy(*layout, &job);
    EXPECT_EQ(textOf(copy.GetData(0)), textOf(layout->GetData(0)));
    ASSERT_EQ(copy.Size(), 2u);
    // The pages are separate objects with the copy as their parent, and they observe through the
    // job handed to the copy constructor.
    EXPECT_NE(copy[0], (*layout)[0]);
    EXPECT_EQ(copy[0]->Parent(), &copy);
    EXPECT_TRUE(copy[0]->Observing());

    NRipLayout assigned;
    // Cloning into a layout without a job brings the pages over all the same.
    assigned.Clone(*layout);
    EXPECT_EQ(assigned.Size(), 2u);
    assigned.Clear();
    EXPECT_TRUE(assigned.Empty(0));
}

namespace
{

// Mixes a lower-case and a normal page tag, puts a foreign element between them and gives an
// object to the first page only; the sizes and saved texts expected above depend on exactly this.
const char* const kTwoPages =
    "<Layout name=\"l\">"
    "<page Id=\"1\"><Objects><Object Id=\"1\"/></Objects></page>"
    "<Other keep=\"1\"/>"
    "<Page Id=\"2\"/>"
    "</Layout>";

} // namespace
