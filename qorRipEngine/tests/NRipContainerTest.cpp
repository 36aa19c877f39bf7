// NRipContainerTest.cpp (qorRipEngine tests)

#include "NRipContainer.h"

#include "ContainersTestSupport.h"
#include "NRipConditional.h"
#include "NRipObject.h"
#include "NRipRepetition.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The names mix cases on purpose: the first child is a lower-case object, the nested ones are
// Object. Text sits second, between elements the container turns into children, so tests can see
// where it lands on saving. There are three object elements in all, one direct, one inside
// Conditional and one inside Repetition, and the counts below rest on that.
const char kMixed[] =
    "<Objects a=\"1\"><object Id=\"1\" left=\"5\"/><Text>hi</Text>"
    "<Conditional condition=\"yes\"><Object Id=\"2\"/></Conditional>"
    "<Repetition Count=\"2\"><Object Id=\"3\"/></Repetition></Objects>";

// Returning 0 lets the iteration go on. The count argument must point to an int that the caller
// has set to zero, because this callback only adds to it.
int countElements(const NBaseObject*, void* count)
{
    ++*static_cast<int*>(count);
    return 0;
}

// The value 7 can be told apart from the usual 0 and from the -1 used for failures, so a test can
// check that IterateObjects hands the callback's own result back. The count pointer is not
// touched, so callers may pass nullptr.
int stopWithSeven(const NBaseObject*, void*)
{
    return 7;
}

// The result of AttributeForKey is dropped, so the caller sees only the text left in value, which
// starts out empty.
std::string containerAttributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value(std::string(), 4);
    element.AttributeForKey(key, value, which);
    return value.Data(4);
}

} // namespace

// The tests build containers from short XML texts and watch two parallel sets of state chosen by
// the which argument: index 0 is what was loaded, index 1 is the expansion that Refactor makes.
// Loading fills the first, Refactor fills the second, and Unrefactor or Clear takes it away again.
// Saved text and child names serve as the yardstick for what each set holds.
class NRipContainerTest : public ContainersTest
{
};

TEST_F(NRipContainerTest, LoadTakesKnownChildrenWhateverTheirCaseAndKeepsTheRest)
{
    // The holder returned by containersXML is a temporary that ends with this statement, so the
    // checks below see only what the container took over from it.
    NRipContainer container("Objects", containersXML(kMixed).get(), nullptr);

    // This has to stop the test on failure, because the next lines dereference entries 0 to 2.
    ASSERT_EQ(container.Size(0), 3u);
    EXPECT_TRUE(container[0]->IsKindOf(NRipObject::GetThisClass()));
    EXPECT_TRUE(container[1]->IsKindOf(NRipConditional::GetThisClass()));
    EXPECT_TRUE(container[2]->IsKindOf(NRipRepetition::GetThisClass()));
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(container[i]->Parent(), &container);
    // The cast relies on entry 1 being a conditional, which is itself a container. Its Object went
    // into its own list, which is why the outer size is 3 and not 5.
    EXPECT_EQ(static_cast<NRipContainer*>(container[1])->Size(0), 1u);
    // List 1 stays empty until Refactor is called.
    EXPECT_EQ(container.Size(1), 0u);

    // Container 0 keeps the attributes and the unknown child only.
    EXPECT_EQ(childNames(*container._getById(0)), std::vector<std::string>{"Text"});
    EXPECT_EQ(containerAttributeOf(container, "a", 0), "1");

    // Here the element names differ in case from the key "Objects" and from the usual child names,
    // and both children are still recognised.
    NRipContainer lower("Objects", containersXML("<objects><OBJECT Id=\"1\"/>"
                                                 "<repetition/></objects>").get(), nullptr);
    EXPECT_EQ(lower.Size(0), 2u);
    EXPECT_TRUE(childNames(*lower._getById(0)).empty());
    // GetData hands over a new tree that the caller must delete, hence the unique_ptr.
    std::unique_ptr<NDataContainer> saved(lower.GetData(0));
    ASSERT_NE(saved, nullptr);
    // Matching ignores case, but saving writes the names as they were loaded.
    EXPECT_EQ(childNames(*saved), (std::vector<std::string>{"OBJECT", "repetition"}));
}

TEST_F(NRipContainerTest, SaveOfTheLoadedStateWritesEveryChildOnceAndRoundTrips)
{
    NRipContainer container("Objects", containersXML(kMixed).get(), nullptr);

    std::unique_ptr<NDataContainer> saved(container.GetData(0));
    ASSERT_NE(saved, nullptr);
    // The order changes on saving. The input had object, Text, Conditional, Repetition; the child
    // kept in container 0 comes out first and the list follows it.
    EXPECT_EQ(childNames(*saved),
              (std::vector<std::string>{"Text", "object", "Conditional", "Repetition"}));
    // Equal first and last positions mean the tag occurs once. The search is case-sensitive, so
    // the nested Object elements and Objects itself do not match.
    const std::string text = savedText(container, 0);
    EXPECT_EQ(text.find("<object"), text.rfind("<object"));
    EXPECT_NE(text.find("a=\"1\""), std::string::npos);
    EXPECT_NE(text.find("<Text>hi</Text>"), std::string::npos);

    // Loading the saved tree and saving it again must give the same text, which shows that the
    // reordering happens once and then settles.
    NRipContainer again("Objects", saved.get(), nullptr);
    EXPECT_EQ(savedText(again, 0), text);
}

TEST_F(NRipContainerTest, EmptyElementSavesAsWrittenAndRefactorsToAnEmptyObjects)
{
    // The holder is kept in a variable this time because its text is read back below for the
    // comparison.
    auto xml = containersXML("<Objects page=\"2\"/>");
    NRipContainer container("Objects", xml.get(), nullptr);

    EXPECT_EQ(container.Size(0), 0u);
    std::string written = xml->GetAsString(0);
    while (!written.empty() && written.back() == '\n')
        written.pop_back();
    EXPECT_EQ(savedText(container, 0), written);
    EXPECT_EQ(container.GetData(1), nullptr);      // not refactored
    EXPECT_EQ(container.GetData(2), nullptr);

    EXPECT_EQ(container.Refactor(0, nullptr), 0);
    std::unique_ptr<NDataContainer> refactored(container.GetData(1));
    ASSERT_NE(refactored, nullptr);
    EXPECT_EQ(refactored->GetMainKey(), "Objects");
    EXPECT_TRUE(childNames(*refactored).empty());
    // The working copy still answers for page, while the text saved from index 1 leaves the
    // attribute out. The two checks belong together.
    EXPECT_EQ(containerAttributeOf(container, "page", 1), "2");
    EXPECT_EQ(savedText(container, 1).find("page"), std::string::npos);
}

TEST_F(NRipContainerTest, IterateOffersDescendantsButNeverContainers)
{
    NRipContainer container("Objects", containersXML(kMixed).get(), &root);
    ASSERT_EQ(container.Refactor(0, nullptr), 0);   // the plain container expands nothing

    struct Case { const char* name; int which; int expected; };
    // With which 0 the Objects are Ids 1, 2 and 3. The Repetition's Count of 2 does not multiply
    // anything, since the loaded lists are walked and not an expansion. Container names give 0
    // although such elements are in the list.
    const Case cases[] = {
        {"Object", 0, 3},           // the nested objects too, from the containers' lists
        {"object", 0, 3},
        {"Conditional", 0, 0},
        {"Repetition", 0, 0},
        {"Objects", 0, 0},
        {"Object", 1, 0},
        {"Object", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int count = 0;
        EXPECT_EQ(container.IterateObjects(c.name, countElements, c.which, &count), 0);
        EXPECT_EQ(count, c.expected);
    }

    NRipConditional conditional(containersXML("<Conditional condition=\"1\"><Object Id=\"1\"/>"
                                              "<Object Id=\"2\"/></Conditional>").get(),
                                &root);
    int count = 0;
    EXPECT_EQ(conditional.IterateObjects("Object", countElements, 0, &count), 0);
    EXPECT_EQ(count, 2);
    // A non-zero callback result comes back unchanged.
    EXPECT_EQ(conditional.IterateObjects("Object", stopWithSeven, 0, nullptr), 7);
    EXPECT_EQ(conditional.IterateObjects("Object", stopWithSeven, 1, nullptr), 0);  // no expansion
    ASSERT_EQ(conditional.Refactor(0, nullptr), 0);
    // The counter still holds 2 from the first walk and would reach 4 without this reset.
    count = 0;
    EXPECT_EQ(conditional.IterateObjects("Object", countElements, 1, &count), 0);
    EXPECT_EQ(count, 2);
}

TEST_F(NRipContainerTest, CopyClonesBothListsWithTheCopyAsParent)
{
    NRipConditional source(containersXML("<Conditional condition=\"yes\"><Object Id=\"1\"/>"
                                         "<Object Id=\"2\"/></Conditional>").get(),
                           &root);
    ASSERT_EQ(source.Refactor(0, nullptr), 0);
    ASSERT_EQ(source.Size(1), 2u);

    NRipConditional copy(source, nullptr);
    // Both sizes are fixed before the loop, which advances b alongside a and tests only a against
    // its end.
    ASSERT_EQ(copy.Size(0), 2u);
    ASSERT_EQ(copy.Size(1), 2u);
    for (int which = 0; which < 2; ++which) {
        for (auto a = copy.Begin(which), b = source.Begin(which); a != copy.End(which); ++a, ++b) {
            // Different addresses show that children are cloned and not shared between the two
            // containers.
            EXPECT_NE(*a, *b);
            EXPECT_EQ((*a)->Parent(), &copy);
            EXPECT_TRUE((*a)->IsKindOf(NRipObject::GetThisClass()));
        }
    }
    EXPECT_EQ(savedText(copy, 1), savedText(source, 1));
    EXPECT_EQ(savedText(copy, 0), savedText(source, 0));

    // Assignment replaces what was there; Clone goes through the runtime record.
    NRipConditional assigned;
    // The old probe must vanish in the assignment: the size afterwards is 2, not 3.
    assigned.PushBack(ContainersProbe::Make("tag=\"old\""));
    assigned = source;
    EXPECT_EQ(assigned.Size(0), 2u);
    EXPECT_EQ(savedText(assigned, 0), savedText(source, 0));
    // The target is a repetition and the source a conditional, so Clone is tried across two
    // container kinds. The object stays owned by made; clone is only a typed view of it.
    std::unique_ptr<NBaseObject> made(NRipRepetition::GetThisClass()->CreateObject());
    auto* clone = dynamic_cast<NRipContainer*>(made.get());
    ASSERT_NE(clone, nullptr);
    clone->Clone(source);
    EXPECT_EQ(clone->Size(1), 2u);
}

TEST_F(NRipContainerTest, UnrefactorDropsTheExpansionAndTravelsUp)
{
    // The job is declared before the elements that hold its address, so it is destroyed after
    // them.
    ContainersJob job;
    NRipConditional conditional(containersXML("<Conditional condition=\"yes\">"
                                              "<Object Id=\"1\"/></Conditional>").get(),
                                &job);
    conditional.Unrefactor(3);                      // not refactored: nothing, not even the job
    EXPECT_TRUE(job.unrefactors.empty());

    ASSERT_EQ(conditional.Refactor(0, nullptr), 0);
    ASSERT_EQ(conditional.Size(1), 1u);
    conditional.Unrefactor(5);
    // The argument reaches the job unchanged, and once. The expansion and its data are gone
    // afterwards, while the loaded list keeps its one child.
    EXPECT_EQ(job.unrefactors, std::vector<unsigned long>{5});
    EXPECT_EQ(conditional._getById(1), nullptr);
    EXPECT_EQ(conditional.Size(1), 0u);
    EXPECT_EQ(conditional.Size(0), 1u);

    // A refactored clone in a parent's expansion unrefactors the parent, which drops it.
    NRipRepetition repetition(containersXML("<Repetition Count=\"2\"><Conditional condition=\"1\">"
                                            "<Object Id=\"1\"/></Conditional></Repetition>").get(),
                              &job);
    ASSERT_EQ(repetition.Refactor(0, nullptr), 0);
    // Count 2 times one Conditional gives two clones.
    ASSERT_EQ(repetition.Size(1), 2u);
    (*repetition.Begin(1))->Unrefactor(1);
    // The call was made on an element of the list that is now dropped, so a pointer or iterator
    // taken from Begin(1) earlier must not be used from here on.
    EXPECT_EQ(repetition.Size(1), 0u);
    EXPECT_EQ(job.unrefactors, (std::vector<unsigned long>{5, 1}));
}

TEST_F(NRipContainerTest, ListsClearAndEmpty)
{
    NRipContainer container;
    EXPECT_EQ(container.MainKey(), "Objects");
    EXPECT_TRUE(container.Empty(0));
    ContainersProbe* probe = ContainersProbe::Make("tag=\"p\"");
    // The probe is handed over as a raw pointer and never deleted by the test. The null pushed
    // after it is ignored, so the size is 1.
    container.PushBack(probe);
    container.PushBack(nullptr);
    EXPECT_EQ(probe->Parent(), &container);
    EXPECT_EQ(container.Size(0), 1u);
    EXPECT_EQ(container[0], probe);
    // An index past the end gives null, and a which outside 0 and 1, on either side, behaves as an
    // empty list with null ends.
    EXPECT_EQ(container[1], nullptr);
    EXPECT_EQ(container.Size(2), 0u);
    EXPECT_EQ(container.Begin(2), nullptr);
    EXPECT_EQ(container.End(-1), nullptr);
    EXPECT_EQ(container.End(0) - container.Begin(0), 1);
    EXPECT_FALSE(container.Empty(0));               // a child counts whatever `which` is
    EXPECT_FALSE(container.Empty(1));

    EXPECT_EQ(container.Refactor(0, nullptr), 0);
    container.Clear();
    EXPECT_EQ(container.Size(0), 0u);
    EXPECT_EQ(container._getById(1), nullptr);
    EXPECT_TRUE(container.Empty(0));

    EXPECT_EQ(container.SetData(nullptr), -1);
    EXPECT_EQ(container.SetData(containersXML(kMixed).get()), 0);
    // A second load replaces the first: the three children of kMixed give way to one instead of
    // adding up to four.
    EXPECT_EQ(container.SetData(containersXML("<Objects><Object Id=\"9\"/></Objects>").get()), 0);
    EXPECT_EQ(container.Size(0), 1u);
}

TEST_F(NRipContainerTest, ObserversReachLoadedAndExpandedChildren)
{
    NRipConditional conditional(containersXML("<Conditional condition=\"yes\"/>").get(), nullptr);
    conditional.PushBack(ContainersProbe::Make("tag=\"a\""));
    ASSERT_EQ(conditional.Refactor(0, nullptr), 0);
    ASSERT_EQ(conditional.Size(1), 1u);
    // Both pointers stay owned by the conditional. One comes from the loaded list and one from the
    // expansion, so the calls below must reach both lists.
    NRipBaseObject* loaded = conditional[0];
    NRipBaseObject* expanded = *conditional.Begin(1);
    EXPECT_TRUE(expanded->Observing());             // clones are made observing

    conditional.RemoveObservers();
    EXPECT_FALSE(loaded->Observing());
    EXPECT_FALSE(expanded->Observing());
    conditional.AddObservers();
    EXPECT_TRUE(loaded->Observing());
    EXPECT_TRUE(expanded->Observing());
    EXPECT_TRUE(conditional.Observing());
}
