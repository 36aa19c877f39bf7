// NRipBaseObjectTest.cpp (qorRipEngine tests)
// The element base: containers, load, save and copy, keyed access, tree walks and passes.

#include "NRipBaseObject.h"

#include "JobModelTestSupport.h"
#include "NDataContainer.h"
#include "NXML.h"
#include "QorVImage.h"

#include <functional>
#include <memory>
#include <vector>

namespace {

// A container class of its own, to see that copies keep the class.
class TaggedXML : public NXML
{
    // Gives the class a runtime class object of its own, different from NXML's. The copy tests
    // compare against it to tell whether a container was recreated as its own class or as a plain
    // NXML.
    QOR_DECLARE_CREATABLE_CLASS(TaggedXML)
public:
    TaggedXML() = default;
};
QOR_IMPLEMENT_CREATABLE_CLASS(TaggedXML, NXML)

std::string attribute(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

int countCalls(const NBaseObject*, void* data)
{
    ++*static_cast<int*>(data);
    // A value other than 0, so that a test can recognise it when IterateObjects passes the
    // callback's result back.
    return 7;
}

} // namespace

// Tests here work on bare elements. Container 0 holds the loaded document and container 1 the
// working copy, which exists between Refactor and Unrefactor; the last argument of most calls
// selects between them.
class NRipBaseObjectTest : public JobModelTest
{
};

TEST_F(NRipBaseObjectTest, DefaultElementHoldsOnlyAnEmptyContainerZero)
{
    NRipBaseObject element;
    EXPECT_EQ(element.MainKey(), "UNKNOW");
    EXPECT_EQ(element.Parent(), nullptr);
    ASSERT_NE(element._getById(0), nullptr);
    EXPECT_EQ(element._getById(0)->GetMainKey(), "UNKNOW");
    EXPECT_EQ(element._getById(1), nullptr);
    EXPECT_TRUE(element.Empty(0));
    EXPECT_TRUE(element.Empty(1));
    // An index without a container counts as empty and is not an error.
    EXPECT_TRUE(element.Empty(7));
    EXPECT_EQ(element.GetData(1), nullptr);
    NDataContainer* out = nullptr;
    // A failed save returns -1 and leaves the caller's pointer as it was.
    EXPECT_EQ(element._save(&out, 1), -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(NRipBaseObjectTest, ElementsOfATreeShareTheirParentsNamePool)
{
    // Reads the pool through the NXML interface. A container that is missing or of another kind
    // gives null.
    auto poolOf = [](NRipBaseObject& element) {
        auto* xml = dynamic_cast<NXML*>(element._getById(0));
        return xml ? xml->Pool() : nullptr;
    };
    NRipBaseObject job("Job", nullptr);
    NRipBaseObject child("Object", &job);
    ASSERT_NE(poolOf(job), nullptr);
    EXPECT_EQ(poolOf(child), poolOf(job));
    EXPECT_EQ(child.MainKey(), "Object");

    // Clearing keeps the element's pool; an element without parent has one of its own.
    child.Clear();
    // Clear replaces the document but not the pool, and the new root is again named after the
    // element.
    EXPECT_EQ(poolOf(child), poolOf(job));
    EXPECT_EQ(child._getById(0)->GetMainKey(), "Object");
    NRipBaseObject alone("Object", nullptr);
    EXPECT_NE(poolOf(alone), poolOf(job));
}

// However an element comes to an empty container 0 (new, copied from a new one, cleared), it
// reads, takes attributes and saves as a document made at once would.
TEST_F(NRipBaseObjectTest, EmptyContainerZeroBehavesAsADocumentMadeAtOnce)
{
    NRipBaseObject parent("Job", nullptr);
    // This element is only used as a source for copies and is not written to, so it stays in its
    // new state for all rows.
    NRipBaseObject fresh("Object", nullptr);
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<NRipBaseObject>()> make;
        // The root name expected in container 0. A copy takes it from its source, so the rows made
        // as "Other" from the new element expect "Object".
        const char* root;
    };
    const Case cases[] = {
        {"new", [] { return std::make_unique<NRipBaseObject>("Object", nullptr); }, "Object"},
        {"default", [] { return std::make_unique<NRipBaseObject>(); }, "UNKNOW"},
        {"child", [&] { return std::make_unique<NRipBaseObject>("Object", &parent); }, "Object"},
        {"copy of a new one",
         [&] { return std::make_unique<NRipBaseObject>("Other", fresh, &parent); }, "Object"},
        {"assigned a new one",
         [&] {
             auto e = std::make_unique<NRipBaseObject>("Other", nullptr);
             *e = fresh;
             return e;
         },
         "Object"},
        {"new, cleared",
         [] {
             auto e = std::make_unique<NRipBaseObject>("Object", nullptr);
             e->Clear();
             return e;
         },
         "Object"},
        {"loaded, cleared",
         [] {
             std::unique_ptr<NXML> data(makeXML("<Object a=\"9\"><Child/></Object>"));
             auto e = std::make_unique<NRipBaseObject>("Object", data.get(), nullptr);
             e->Clear();
             return e;
         },
         "Object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is a document created directly under the same root name; the element's
        // text must match it character for character.
        NXML made;
        ASSERT_EQ(made.Create(c.root), 0);
        const std::string expected = made.GetAsString(3);

        std::unique_ptr<NRipBaseObject> element = c.make();
        EXPECT_TRUE(element->Empty(0));
        EXPECT_EQ(element->GetAsString(0, 3), expected);
        std::unique_ptr<NDataContainer> copy(element->GetData(0));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetMainKey(), c.root);
        EXPECT_TRUE(copy->Empty());
        EXPECT_EQ(attribute(*element, "a", 0), "<none>");

        // A second element is made so that the write is the first thing that happens to it. The
        // one above has already been read, which could have changed how its container 0 came
        // about.
        std::unique_ptr<NRipBaseObject> other = c.make();
        // The root may be named after the source of a copy: write to it whatever its name.
        EXPECT_TRUE(other->SetAttributeAsSpelled("a", "1", 0));
        EXPECT_FALSE(other->Empty(0));
        EXPECT_EQ(attribute(*other, "a", 0), "1");
        // The reference gets the same attribute, after its empty text was already kept in
        // expected, so both states can be compared.
        ASSERT_TRUE(made.SetAttributeForKey(c.root, "a", "1"));
        EXPECT_EQ(other->GetAsString(0, 3), made.GetAsString(3));
        EXPECT_EQ(other->Refactor(0, nullptr), 0);
        EXPECT_EQ(attribute(*other, "a", 1), "1");
    }
}

// A deleted container 0 stays missing, in the element and in its copies, until a load.
TEST_F(NRipBaseObjectTest, DeletedContainerZeroStaysMissing)
{
    // Deleting has to work the same whether container 0 was written before or has not been touched
    // since the element was made.
    for (bool used : {false, true}) {
        SCOPED_TRACE(used ? "used before" : "never used");
        NRipBaseObject element("Object", nullptr);
        if (used)
            EXPECT_TRUE(element.SetAttributeForKey("a", 1, 0));
        element._deleteById(0);
        // Copied after the deletion, so the copy must take over the missing state and not start
        // with an empty document.
        NRipBaseObject copy("Object", element, nullptr);
        for (NRipBaseObject* e : {&element, &copy}) {
            EXPECT_EQ(e->_getById(0), nullptr);
            EXPECT_EQ(e->GetData(0), nullptr);
            EXPECT_TRUE(e->Empty(0));
            EXPECT_EQ(e->GetAsString(0, 0), "");
            EXPECT_FALSE(e->SetAttributeForKey("a", 2, 0));
            EXPECT_FALSE(e->SetAsString(0, "<Object/>"));
            EXPECT_EQ(attribute(*e, "a", 0), "<none>");
            // The working copy is built from container 0, so there is nothing to refactor and the
            // pass fails.
            EXPECT_EQ(e->Refactor(0, nullptr), -1);
        }
        std::unique_ptr<NXML> data(makeXML("<Object a=\"3\"/>"));
        // Loading puts a container 0 back, after which reads work again.
        EXPECT_EQ(element.SetData(data.get()), 0);
        EXPECT_EQ(attribute(element, "a", 0), "3");
    }
}

// A child's empty document takes the pool its parent's container 0 has when the child is made,
// and keeps it whatever becomes of the parent.
TEST_F(NRipBaseObjectTest, ChildrenTakeThePoolTheirParentHasWhenMade)
{
    auto poolOf = [](NRipBaseObject& element) {
        auto* xml = dynamic_cast<NXML*>(element._getById(0));
        return xml ? xml->Pool() : nullptr;
    };
    std::unique_ptr<NXML> first(makeXML("<Job a=\"1\"/>"));
    std::unique_ptr<NXML> second(makeXML("<Job a=\"2\"/>"));

    auto job = std::make_unique<NRipBaseObject>("Job", nullptr);
    NRipBaseObject early("Object", job.get());
    // A grandchild made before anything was read still ends with the same pool as the job, passed
    // on through its parent.
    NRipBaseObject grandchild("Sub", &early);
    EXPECT_EQ(poolOf(grandchild), poolOf(*job));
    EXPECT_EQ(poolOf(early), poolOf(*job));

    // The job's pool changes with each load, and children are made between the changes: one under
    // the first document, one under the second, and one after container 0 was deleted. Each must
    // keep what was current at that moment.
    ASSERT_EQ(job->SetData(first.get()), 0);
    NRipBaseObject loadedChild("Object", job.get());
    ASSERT_EQ(job->SetData(second.get()), 0);
    NRipBaseObject laterChild("Object", job.get());
    job->_deleteById(0);
    NRipBaseObject orphan("Object", job.get());
    // Kept as a bare address for comparison, since the first document is deleted below. The child
    // made under that document still has to hold the same pool.
    const void* firstPool = first->Pool();
    // The children outlive their parent from here on, so the checks below read nothing but their
    // own container 0.
    job.reset();
    first.reset();

    // The parent and the first document are gone before the children's documents are made.
    EXPECT_EQ(poolOf(loadedChild), firstPool);
    EXPECT_EQ(poolOf(laterChild), second->Pool());
    EXPECT_NE(poolOf(loadedChild), poolOf(laterChild));
    EXPECT_NE(poolOf(early), poolOf(loadedChild));
    // With no container 0 in the parent there was no pool to take, so this child has one of its
    // own.
    ASSERT_NE(poolOf(orphan), nullptr);
    EXPECT_NE(poolOf(orphan), poolOf(laterChild));
    // Different pools must not show in the text: both children save the same empty document.
    EXPECT_EQ(loadedChild.GetAsString(0, 0), laterChild.GetAsString(0, 0));
}

TEST_F(NRipBaseObjectTest, LoadSaveAndCopyKeepTheContainerClass)
{
    TaggedXML data;
    ASSERT_TRUE(data.SetAsString("<Object width=\"10\"><Child/></Object>"));
    NRipBaseObject element("Object", &data, nullptr);
    EXPECT_EQ(element._getById(0)->GetRuntimeClass(), TaggedXML::GetThisClass());
    // The element keeps a container of its own, so later changes to it do not touch the caller's
    // document.
    EXPECT_NE(element._getById(0), &data);
    EXPECT_FALSE(element.Empty(0));

    NRipBaseObject parent;
    // The copy keeps the name and parent given here. Its content, and the class of its container,
    // come from the source.
    NRipBaseObject copy("Other", element, &parent);
    EXPECT_EQ(copy.MainKey(), "Other");
    EXPECT_EQ(copy.Parent(), &parent);
    EXPECT_EQ(copy._getById(0)->GetRuntimeClass(), TaggedXML::GetThisClass());
    EXPECT_EQ(attribute(copy, "width", 0), "10");

    std::unique_ptr<NDataContainer> saved(element.GetData(0));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetRuntimeClass(), TaggedXML::GetThisClass());
    EXPECT_NE(element.GetAsString(0, 0).find("<Child"), std::string::npos);

    // A failed load keeps what the element had.
    EXPECT_EQ(element._load(nullptr), -1);
    EXPECT_EQ(attribute(element, "width", 0), "10");
}

TEST_F(NRipBaseObjectTest, CopiesCarryTheWorkingCopyModeAndFlags)
{
    std::unique_ptr<NXML> data(makeXML("<Object a=\"1\"/>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    element.SetReplaceMode(3);
    element.SetFlags(0x800);
    // Observing is switched on to show that it is left behind, while mode, flags and working copy
    // are carried over by the assignment.
    element.AddObservers();
    ASSERT_EQ(element.Refactor(0, nullptr), 0);

    NRipBaseObject other;
    other = element;
    // Assignment copies the containers but not the element's name. That matters after the Clear
    // below, where the new root is called "UNKNOW" and not "Object".
    EXPECT_EQ(other.MainKey(), "UNKNOW");
    EXPECT_EQ(other.ReplaceMode(), 3);
    EXPECT_EQ(other.Flags(), 0x800u);
    EXPECT_FALSE(other.Observing());
    EXPECT_EQ(attribute(other, "a", 1), "1");

    other.Clear();
    EXPECT_EQ(other._getById(1), nullptr);
    EXPECT_EQ(other._getById(0)->GetMainKey(), "UNKNOW");
    EXPECT_TRUE(other.Empty(0));
}

TEST_F(NRipBaseObjectTest, WhichSelectsTheContainer)
{
    std::unique_ptr<NXML> data(makeXML("<Object a=\"1\"/>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    EXPECT_EQ(attribute(element, "a", 0), "1");
    EXPECT_EQ(attribute(element, "a", 1), "<none>");
    ASSERT_EQ(element.Refactor(0, nullptr), 0);
    // Only 0 and 1 name a container. Other numbers fail on reads and writes alike, and the check
    // after the loop shows that the refused writes did not reach the working copy.
    for (int which : {-1, 2, 7}) {
        SCOPED_TRACE(which);
        EXPECT_EQ(attribute(element, "a", which), "<none>");
        EXPECT_FALSE(element.SetAttributeForKey("a", 5, which));
        EXPECT_EQ(element.GetData(which), nullptr);
        EXPECT_FALSE(element.SetAsString(which, "<x/>"));
        EXPECT_EQ(element.GetAsString(which, 0), "");
    }
    EXPECT_EQ(attribute(element, "a", 1), "1");
}

TEST_F(NRipBaseObjectTest, TypedReadsAndWrites)
{
    NRipBaseObject element("Object", nullptr);
    // The numbers 2.5 and 0.25 have exact binary forms, so a difference after the trip through
    // text would come from the conversion.
    EXPECT_TRUE(element.SetAttributeForKey("d", 2.5, 0));
    EXPECT_TRUE(element.SetAttributeForKey("f", 0.25f, 0));
    EXPECT_TRUE(element.SetAttributeForKey("i", -12, 0));
    EXPECT_TRUE(element.SetAttributeForKey("s", "caf\xc3\xa9", 0));
    double d = 0;
    float f = 0;
    int i = 0;
    EXPECT_TRUE(element.AttributeForKey("d", &d, 0));
    EXPECT_TRUE(element.AttributeForKey("f", &f, 0));
    EXPECT_TRUE(element.AttributeForKey("i", &i, 0));
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_EQ(i, -12);
    NString s;
    ASSERT_TRUE(element.AttributeForKey("s", s, 0));
    // Attribute text comes back with encoding 4, and the two bytes of the accented letter are
    // unchanged.
    EXPECT_EQ(s.Encoding(), 4);
    EXPECT_EQ(s.Data(), "caf\xc3\xa9");

    // A failed read must leave the caller's variable alone, which lets callers preset a default.
    int untouched = 99;
    EXPECT_FALSE(element.AttributeForKey("missing", &untouched, 0));
    EXPECT_EQ(untouched, 99);
}

TEST_F(NRipBaseObjectTest, BoolReadsFollowTheYesNoWords)
{
    struct Case { const char* text; bool found; bool value; };
    // The words are matched without regard to case. "on" is not among them, so it fails here
    // although the output settings getters accept it.
    const Case cases[] = {
        {"yes", true, true},   {"Yes", true, true},    {"y", true, true},  {"TRUE", true, true},
        {"1", true, true},     {"no", true, false},    {"N", true, false}, {"false", true, false},
        {"0", true, false},    {"maybe", false, true}, {"on", false, true}, {"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NRipBaseObject element("Object", nullptr);
        ASSERT_TRUE(element.SetAttributeForKey("flag", c.text, 0));
        // Starting from true makes both outcomes visible: "no" must change it to false, while an
        // unknown word returns false and leaves it true.
        bool value = true;
        EXPECT_EQ(element.AttributeForKey("flag", &value, 0), c.found);
        EXPECT_EQ(value, c.value);
    }
    NRipBaseObject element("Object", nullptr);
    bool value = false;
    EXPECT_FALSE(element.AttributeForKey("missing", &value, 0));
    EXPECT_FALSE(value);
}

TEST_F(NRipBaseObjectTest, ValueForKeyAnswersOnlyTheElementsOwnName)
{
    std::unique_ptr<NXML> data(makeXML("<Page>body<Width>5</Width></Page>"));
    NRipBaseObject page("Page", data.get(), nullptr);
    NString text;
    EXPECT_TRUE(page.ValueForKey("page", text, 0));
    EXPECT_EQ(text.Data(), "body");
    NString other("unchanged");
    // Width is a child of the page and not the page itself, so the key is refused and the caller's
    // text stays as it was.
    EXPECT_FALSE(page.ValueForKey("Width", other, 0));
    EXPECT_EQ(other.Data(), "unchanged");

    // The number replaces the element's text and is read back as an integer; the key again matches
    // in any case.
    EXPECT_TRUE(page.SetValueForKey("Page", 300, 0));
    int number = 0;
    EXPECT_TRUE(page.ValueForKey("PAGE", &number, 0));
    EXPECT_EQ(number, 300);
}

TEST_F(NRipBaseObjectTest, ObjectsByKey)
{
    std::unique_ptr<NXML> data(makeXML("<Object><Offset x=\"3\"/></Object>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    NXML out;
    // The path starts with the element's own name and goes on to the child. The child comes back
    // as a document with its own root.
    ASSERT_TRUE(element.ObjectForKey("Object.Offset", out, 0));
    EXPECT_EQ(out.GetMainKey(), "Offset");
    std::unique_ptr<NXML> size(makeXML("<Size h=\"4\"/>"));
    // The stored object becomes a new child under the last name of the path.
    EXPECT_TRUE(element.SetObjectForKey("Object.Size", *size, 0));
    NXML back;
    ASSERT_TRUE(element.ObjectForKey("Object.Size", back, 0));
    std::string h;
    EXPECT_TRUE(back.GetMainAttributeByName("h", h));
    EXPECT_EQ(h, "4");
    // There was no refactor, so container 1 does not exist and the read fails.
    EXPECT_FALSE(element.ObjectForKey("Object.Offset", out, 1));
}

TEST_F(NRipBaseObjectTest, ParentClimbFindsTheNearestElement)
{
    NRipBaseObject top("Job", nullptr);
    NRipBaseObject middle("Page", &top);
    NRipBaseObject leaf("Object", &middle);
    // The attributes are spread out on purpose: a sits at the top alone, b at the top and in the
    // middle, c at the leaf. Reading from the leaf gives "top", "middle" and "leaf" in turn.
    top.SetAttributeForKey("a", "top", 0);
    top.SetAttributeForKey("b", "top", 0);
    middle.SetAttributeForKey("b", "middle", 0);
    leaf.SetAttributeForKey("c", "leaf", 0);
    NString value;
    ASSERT_TRUE(leaf.ParentAttributeForKey("a", value, 0));
    EXPECT_EQ(value.Data(), "top");
    ASSERT_TRUE(leaf.ParentAttributeForKey("b", value, 0));
    EXPECT_EQ(value.Data(), "middle");
    ASSERT_TRUE(leaf.ParentAttributeForKey("c", value, 0));
    EXPECT_EQ(value.Data(), "leaf");
    EXPECT_FALSE(leaf.ParentAttributeForKey("d", value, 0));
    // The climb goes upwards only, so the top element does not see what the leaf holds.
    EXPECT_FALSE(top.ParentAttributeForKey("c", value, 0));

    // This search starts above the element: the leaf is itself of the class asked for, but the
    // answer is its parent. At the top there is nothing left and the result is null.
    EXPECT_EQ(leaf.ParentKindOf(NRipBaseObject::GetThisClass()), &middle);
    EXPECT_EQ(top.ParentKindOf(NRipBaseObject::GetThisClass()), nullptr);
}

TEST_F(NRipBaseObjectTest, DecomposeKey)
{
    struct Case { const char* key; const char* head; const char* rest; int index; };
    const Case cases[] = {
        {"OutputProfile.Filename", "OutputProfile", "Filename", -1},
        {"DuvEVE.Filename", "DuvEVE", "Filename", -1},
        {"Object@3", "Object", "kept", 3},
        {"Page", "Page", "kept", -1},
        {"SourceID@2.URL", "SourceID", "URL", 2},
        {"a.b.c@1", "a", "b.c@1", -1},
        {"Object@x", "Object", "kept", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        NString key(c.key, 4);
        NString head;
        NString rest("kept", 4);
        // Starts at a value no row expects, so a call that failed to set the index would be
        // noticed.
        int index = 42;
        NRipBaseObject::DecomposeKey(key, head, rest, &index);
        EXPECT_EQ(head.Data(), c.head);
        EXPECT_EQ(rest.Data(), c.rest);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(NRipBaseObjectTest, IterateObjectsMatchesTheNameWithoutCase)
{
    NRipBaseObject element("Object", nullptr);
    int calls = 0;
    EXPECT_EQ(element.IterateObjects("object", countCalls, 0, &calls), 7);
    EXPECT_EQ(calls, 1);
    // When no name matches, the callback does not run and the result is 0.
    EXPECT_EQ(element.IterateObjects("Page", countCalls, 0, &calls), 0);
    EXPECT_EQ(calls, 1);

    std::vector<NRipBaseObject*> found;
    // The library's own callback collects elements and returns 0. The data argument is a void
    // pointer, so its type is not checked and must be a vector of element pointers.
    EXPECT_EQ(element.IterateObjects("OBJECT", NRipBaseObject::_iterateObjects, 0, &found), 0);
    EXPECT_EQ(found, std::vector<NRipBaseObject*>{&element});
}

TEST_F(NRipBaseObjectTest, RefactorRebuildsTheWorkingCopy)
{
    std::unique_ptr<NXML> data(makeXML("<Object w=\"1\"/>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    // Called before there is a working copy, to show that a later refactor is not disturbed.
    element.Unrefactor(0);
    ASSERT_EQ(element.Refactor(0, nullptr), 0);
    EXPECT_EQ(element.GetAsString(1, 0), element.GetAsString(0, 0));
    element.SetAttributeForKey("w", 2, 1);
    EXPECT_EQ(attribute(element, "w", 1), "2");
    // A second refactor starts again from container 0, so the 2 written into the working copy is
    // lost and the loaded 1 returns.
    ASSERT_EQ(element.Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(element, "w", 1), "1");
    element.Unrefactor(0);
    EXPECT_EQ(element._getById(1), nullptr);
    EXPECT_EQ(attribute(element, "w", 0), "1");
}

TEST_F(NRipBaseObjectTest, SendMessageWritesBothContainers)
{
    std::unique_ptr<NXML> data(makeXML("<Object w=\"1\">old</Object>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    // Without a working copy the message fails as a whole: container 0 is not written either, so
    // the two cannot drift apart.
    EXPECT_EQ(element.SendMessage("target", "width", "5"), -1);
    EXPECT_EQ(attribute(element, "width", 0), "<none>");

    ASSERT_EQ(element.Refactor(0, nullptr), 0);
    EXPECT_EQ(element.SendMessage("target", "width", "5"), 0);
    EXPECT_EQ(attribute(element, "width", 0), "5");
    EXPECT_EQ(attribute(element, "width", 1), "5");
    // The key "value", in any case, stands for the element's text and not for an attribute. The
    // first argument may be null.
    EXPECT_EQ(element.SendMessage(nullptr, "VaLuE", "new"), 0);
    for (int which : {0, 1}) {
        NString text;
        ASSERT_TRUE(element.ValueForKey("Object", text, which));
        EXPECT_EQ(text.Data(), "new");
    }
}

TEST_F(NRipBaseObjectTest, QueriesWithoutAJob)
{
    NRipBaseObject element("Object", nullptr);
    QorVImage image;
    // With no job above the element there are no sources to search. The queries answer false, null
    // or an invalid image, and Export returns 0.
    EXPECT_FALSE(element.SourceImagebyID(NString("1"), image, nullptr));
    EXPECT_FALSE(image.isValid());
    EXPECT_EQ(element.GetSourceObjectByID(NString("1")), nullptr);
    EXPECT_FALSE(element.CreateImage(false).isValid());
    NPath folder;
    NString name;
    EXPECT_EQ(element.Export(folder, name, 0, nullptr), 0);
}

// Reads answer what the container holds now, whichever way it changed since the last read:
// through the element, through the container itself, or by a new container.
TEST_F(NRipBaseObjectTest, ReadsFollowEveryChangeOfTheContainers)
{
    std::unique_ptr<NXML> data(makeXML("<Object a=\"1\"/>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    struct Step
    {
        const char* name;
        std::function<void()> change;
        const char* a;
        const char* mainKey;
    };
    // The steps build on each other, each changing what the one before left, with a read after
    // each. A value kept from an earlier read and not renewed would show up as the number of the
    // previous step.
    const Step steps[] = {
        {"as loaded", [] {}, "1", "Object"},
        {"container setter",
         [&] { element._getById(0)->SetAttributeForKey("Object", "a", "2"); }, "2", "Object"},
        {"element setter", [&] { element.SetAttributeForKey("a", 3, 0); }, "3", "Object"},
        {"new text", [&] { element.SetAsString(0, "<Object A=\"4\"/>"); }, "4", "Object"},
        {"new container",
         [&] {
             std::unique_ptr<NXML> other(makeXML("<Other a=\"5\"/>"));
             // The new document has another root name. From here on ValueForKey answers to
             // "Other", and so the next step has to remove the attribute under that name.
             element.SetData(other.get());
         },
         "5", "Other"},
        {"removed", [&] { element._getById(0)->RemoveAttributeForKey("Other", "a"); }, "<none>",
         "Other"},
        {"container of another class",
         [&] {
             TaggedXML tagged;
             tagged.SetAsString("<Tagged a=\"6\"/>");
             // The new container has a different class as well as new content; the local document
             // is gone before the read that follows.
             element.SetData(&tagged);
         },
         "6", "Tagged"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(attribute(element, "a", 0), step.a);
        NString value;
        EXPECT_TRUE(element.ValueForKey(step.mainKey, value, 0));
        // A name that merely begins like a known one must not match.
        EXPECT_FALSE(element.ValueForKey("Object2", value, 0));
    }
}

// The kept reads answer what the document answers: the first of a name without regard to
// ASCII case, whole names only, long, empty and multi-byte values.
TEST_F(NRipBaseObjectTest, KeptReadsAnswerWhatTheDocumentHolds)
{
    // Long enough to show that reads are not cut at a short fixed length.
    const std::string longValue(300, 'x');
    std::unique_ptr<NXML> data(makeXML(
        "<Object width=\"12mm\" w=\"1\" Name=\"first\" NAME=\"second\" empty=\"\" "
        "long=\"" + longValue + "\" text=\"caf\xc3\xa9 &#x130;\" widthx=\"9\"/>"));
    NRipBaseObject element("Object", data.get(), nullptr);
    NDataContainer* container = element._getById(0);
    // Besides real names in several cases, the list has a beginning of a name ("wi"), a longer
    // form ("widthxx") and the empty key, which would find something if names were compared in
    // part.
    const char* const keys[] = {"width", "WIDTH", "w", "wi", "widthx", "name", "Name",
                                "empty", "long", "text", "Text", "", "missing", "widthxx"};
    // The second pass repeats the reads once the first has had the chance to keep them; both must
    // agree with the document.
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* key : keys) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", key \"" << key << '"');
            std::string expected;
            // The expected value is asked from the container directly, past the element, so the
            // two ways of reading are compared.
            const bool found = container->GetMainAttributeByName(key, expected);
            EXPECT_EQ(attribute(element, key, 0), found ? expected : "<none>");
        }
    }
    EXPECT_EQ(attribute(element, "NAME", 0), "first");
    EXPECT_EQ(attribute(element, "long", 0), longValue);
    EXPECT_EQ(attribute(element, "empty", 0), "");
}

// Within a scope of kept parent values, a child still finds what its parents hold now: a
// change of any document is seen at once, and a child's own answer comes first.
TEST_F(NRipBaseObjectTest, KeptParentValuesFollowChanges)
{
    std::unique_ptr<NXML> top(makeXML("<Width>5</Width>"));
    // An element answers ValueForKey to its own name, so the root has to be called Width for its
    // text to be found from below.
    NRipBaseObject root("Width", top.get(), nullptr);
    std::unique_ptr<NXML> middle(makeXML("<Middle/>"));
    NRipBaseObject parent("Middle", middle.get(), &root);
    std::unique_ptr<NXML> leaf(makeXML("<Leaf/>"));
    NRipBaseObject child("Leaf", leaf.get(), &parent);
    NRipBaseObject sibling("Leaf", leaf.get(), &parent);

    // Stays open until the end of the test, so the changes below all happen while parent values
    // may be kept.
    const NRipBaseObject::ParentValuesScope scope;
    auto width = [](NRipBaseObject& element) {
        NString value;
        return element.ParentValueForKey("Width", value, 0) ? value.Data() : "<none>";
    };
    // Two children of the same parent ask for the same key, so the second can be answered from
    // what the first one found.
    EXPECT_EQ(width(child), "5");
    EXPECT_EQ(width(sibling), "5");
    ASSERT_TRUE(root.SetAsString(0, "<Width>7</Width>"));
    EXPECT_EQ(width(child), "7");
    // Now the root is called Height, so a value found earlier must turn into no value at all, not
    // into the old 7.
    ASSERT_TRUE(root.SetAsString(0, "<Height>7</Height>"));
    EXPECT_EQ(width(sibling), "<none>");
    ASSERT_TRUE(sibling.SetAsString(0, "<Width>9</Width>"));
    EXPECT_EQ(width(sibling), "9");
    // The sibling's own 9 must not be taken for a parent's value: the other child still finds
    // nothing.
    EXPECT_EQ(width(child), "<none>");
    {
        // A scope may be opened inside another. The parent's new value is seen within it and stays
        // correct after the inner one has ended.
        const NRipBaseObject::ParentValuesScope inner;
        ASSERT_TRUE(parent.SetAsString(0, "<Width>3</Width>"));
        EXPECT_EQ(width(child), "3");
    }
    EXPECT_EQ(width(child), "3");
}

// Attribute texts keep their bytes, file names in any encoding among them: what a document
// cannot hold is stored as a stand-in character and read back as the byte, through a save and
// a load too; document text is stored as it is.
TEST_F(NRipBaseObjectTest, AttributeTextsKeepTheirBytes)
{
    struct Case
    {
        std::string bytes;
        bool storedAsIs;
    };
    // The text F4 8F BC 80 is a valid UTF-8 character, yet it can't be stored unchanged: it is one
    // of those used to represent single bytes and would be read back as such a byte. The last row
    // passes its length, because the zero byte would otherwise end the string after two
    // characters.
    const Case cases[] = {
        {"/data/x.jpg", true},
        {"/data/Bücher/x.jpg", true},          // UTF-8
        {"/data/lat\xe9/x.jpg", false},        // Latin-1
        {"/data/c\x01trl/\x7f.jpg", false},    // control characters
        {"cut \xe2\x82", false},               // a character cut short
        {"\xf4\x8f\xbc\x80 stands in", false}, // a stand-in character itself
        {std::string("\xff\xfe\x00z", 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::string stored = NRipBaseObject::StorableText(c.bytes);
        EXPECT_EQ(stored == c.bytes, c.storedAsIs);
        // The two functions undo each other for all the rows, also for those where the stored text
        // differs from the bytes.
        EXPECT_EQ(NRipBaseObject::BytesOfText(stored), c.bytes);

        NRipBaseObject element;
        NString value(c.bytes, 4);
        ASSERT_TRUE(element.SetAttributeForKey("URL", value, 0));
        EXPECT_EQ(attribute(element, "URL", 0), c.bytes);
        // The second setter takes another spelling and must give the same bytes under the first
        // one, so both setters convert the text alike.
        ASSERT_TRUE(element.SetAttributeAsSpelled("url", value, 0));
        EXPECT_EQ(attribute(element, "URL", 0), c.bytes);

        std::unique_ptr<NDataContainer> saved(element.GetData(0));
        ASSERT_NE(saved, nullptr);
        NRipBaseObject loaded;
        // The saved container is loaded into a new element, so the conversion back must work from
        // the stored document alone.
        ASSERT_EQ(loaded._load(saved.get()), 0);
        EXPECT_EQ(attribute(loaded, "URL", 0), c.bytes);
    }
}
