// NXMLTest.cpp (qorUtilities tests)

#include "NXML.h"

#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <Poco/SAX/SAXException.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <strings.h>

namespace {

// The sample documents are declared here and defined after the tests that use them. The `extern`
// is needed because a const array without an initializer would not compile as a plain declaration.
extern const char kKeys[];
extern const char kResolution[];
extern const char kBindings[];
extern const char kJobFile[];

// Each test gets its own temporary folder, and the base class supplies `handler`, whose recorded
// names and messages expectReport checks. The helpers build documents from literal text, so a test
// states its input and its expected output as strings.
class NXMLTest : public RecordingHandlerTest
{
protected:
    void SetUp() override
    {
        RecordingHandlerTest::SetUp();
        // mkdtemp overwrites the six X characters in place, so the name must be a writable array
        // and not a pointer to a literal. It is copied to `folder` only after the call has
        // succeeded.
        char name[] = "/tmp/nxml-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override
    {
        RecordingHandlerTest::TearDown();
        std::filesystem::remove_all(folder);
    }
    // Expects exactly one report since the last clear, then empties both vectors so that a loop
    // can call this once per case. The two vectors run in parallel: entry 0 of `messages` belongs
    // to entry 0 of `reports`. A wrong count returns before the clearing.
    void expectReport(const char* name, const std::string& message)
    {
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], name);
        EXPECT_EQ(handler.messages[0], message);
        handler.reports.clear();
        handler.messages.clear();
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string path = folder + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the caller can load the path at once. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Uses EXPECT and not ASSERT because a fatal assertion can only return from a void function.
    // When the text does not load, the test is marked as failed and the container is still handed
    // back.
    static NXML parsed(const char* text)
    {
        NXML xml;
        EXPECT_TRUE(xml.SetAsString(text)) << text;
        return xml;
    }
    // The value of attribute `name` of the element at `key`, or "(none)" when no element.
    static std::string attributeAt(NXML& xml, const std::string& key, int index,
                                   const char* name)
    {
        NXML target;
        if (!xml.GetObjectForKey(key, target, index))
            return "(none)";
        std::string value;
        target.GetMainAttributeByName(name, value);
        // The element's name as written comes before the value, so a case also shows which element
        // was hit: "Layout#child" against "Layout#grandchild". An attribute that is absent gives
        // an empty value, as in "Page#".
        return target.GetMainKey() + "#" + value;
    }

    // Elements `a` nested `depth` levels deep.
    static std::string nested(int depth)
    {
        // nested(2) gives "<a><a></a></a>". Each opening tag is three characters long, so a
        // thousand of them fill the first 3000 columns of the line.
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    }
    // The document saves, loads again and holds `count` elements.
    static void expectLoads(NXML& xml, int64_t count)
    {
        // Form 3 adds a declaration and indentation. The count still has to match, because it
        // counts elements and not the white space between them.
        NXML again;
        EXPECT_TRUE(again.SetAsString(xml.GetAsString(3)));
        EXPECT_EQ(again.Count(), count);
    }

    std::string folder;
};

// Callback for EnumKeys. `data` has to point to a vector of strings, which receives the names in
// the order of the calls.
int collectName(const std::string& name, void* data)
{
    static_cast<std::vector<std::string>*>(data)->push_back(name);
    return 1;
}

} // namespace

// ---- key paths ----

TEST_F(NXMLTest, KeysResolveByTrimmedPiecesWithoutCase)
{
    NXML xml = parsed(kKeys);
    struct Case { const char* key; int index; const char* expected; };
    // An index of -1 means the element itself, and 0 or more picks an element child. After a piece
    // that is not found, the search goes on from the document: in "Job.Missing.Job" the last piece
    // finds the root again, while in "Job.Missing.Layout" it finds nothing, since only the root
    // lies directly under the document.
    const Case cases[] = {
        {"Job.Layout", -1, "Layout#child"},
        {"job.LAYOUT", -1, "Layout#child"},
        {"Job . Layout", -1, "Layout#child"},
        {" Job\t.\nLayout ", -1, "Layout#child"},
        {".Job..Layout.", -1, "Layout#child"},
        {"Layout", -1, "(none)"},                  // every key starts at the root
        {"Job.Layout.Page", -1, "Page#1"},         // the first of two
        {"Job.Layout", 1, "Page#2"},               // the second by index
        {"Job.Layout", 0, "Page#1"},
        {"Job.Layout", -7, "Page#1"},              // below -1 counts as the first
        {"Job.Layout", 2, "(none)"},
        {"Job.Missing.Job", -1, "Job#root"},       // a miss goes back to the document
        {"Job.Missing.Layout", -1, "(none)"},
        {"Job.Layout.Missing", -1, "(none)"},
        {"Job.Settings.Layout", -1, "Layout#grandchild"},
        {"", -1, "(none)"},
        {"...", -1, "(none)"},
    };
    for (const Case& c : cases) {
        // Names the failing row, as the same assertion runs for each case.
        SCOPED_TRACE(testing::Message() << '"' << c.key << "\" index " << c.index);
        EXPECT_EQ(attributeAt(xml, c.key, c.index, "id"), c.expected);
    }
}

// A container that was constructed but never loaded or created has no document and no pool. Its
// queries and setters are expected to answer with false, zero, an empty string or null, and not to
// throw.
TEST_F(NXMLTest, EmptyContainerAnswersNo)
{
    NXML xml;
    NXML target;
    NDataContainerArray array;
    std::list<NDataContainerAttributes> attributes{{"a", "1"}};
    // A value that could not come from the document shows that GetDocumentName leaves its output
    // alone when it answers false.
    std::string name = "kept";
    EXPECT_FALSE(xml.GetObjectForKey("A", target, -1));
    EXPECT_FALSE(xml.GetObjectsForKey("A", array));
    EXPECT_FALSE(xml.SetValueForKey("A", std::string("v")));
    EXPECT_FALSE(xml.SetAttributesForKey("A", attributes));
    EXPECT_FALSE(xml.RemoveObjectForKey("A", -1));
    EXPECT_FALSE(xml.EnumKeys("", collectName, &array));
    EXPECT_FALSE(xml.GetDocumentName(name));
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(xml.Count(), 0);
    EXPECT_TRUE(xml.Empty());
    EXPECT_EQ(xml.GetMainKey(), "");
    EXPECT_EQ(xml.GetMainValue(), "");
    EXPECT_EQ(xml.GetMainAttributesPtr(), nullptr);
    EXPECT_EQ(xml.Pool(), nullptr);
    // The refusal has to come before the file is opened, because opening it for writing would
    // leave an empty file behind.
    EXPECT_FALSE(xml.SaveToFile(folder + "/none.xml"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.xml"));
    EXPECT_EQ(xml.GetAsString(3), "");
    EXPECT_EQ(NXML::GetThisClass()->name, "NXML");
    EXPECT_EQ(NXML::GetThisClass()->baseClassGetter(), NDataContainer::GetThisClass());
}

// ---- setting values and objects ----

TEST_F(NXMLTest, SetValueReplacesTheElementNamedAsTheKeyIsWritten)
{
    // A null `expected` means that the document must read as it did before the call.
    struct Case { const char* key; bool result; const char* expected; };
    // The new element is built from the last piece of the key, so it takes that spelling and loses
    // the old attributes: `unit` is gone after the first row. Only the last piece may be missing.
    // "Job.Output.Width" adds a child, but "Job.A.B" fails because its parent "Job.A" does not
    // exist.
    const Case cases[] = {
        {"Job.Output.Resolution", true,
         "<Job><Output><Resolution>300</Resolution><Mode>fast</Mode></Output></Job>"},
        {"job.output.RESOLUTION", true,
         "<Job><Output><RESOLUTION>300</RESOLUTION><Mode>fast</Mode></Output></Job>"},
        {"Job.Output.Width", true,
         "<Job><Output><Resolution unit=\"dpi\">200</Resolution><Mode>fast</Mode>"
         "<Width>300</Width></Output></Job>"},
        {"Job", true, "<Job>300</Job>"},
        {"Job.A.B", false, nullptr},
        {"Width", false, nullptr},
        {"Job.Output..", false, nullptr},          // an empty last piece names nothing
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Parsed anew for each row, since a successful set changes the document that the next row
        // would start from.
        NXML xml = parsed(kResolution);
        const std::string before = xml.GetAsString(0);
        EXPECT_EQ(xml.SetValueForKey(c.key, std::string("300")), c.result);
        EXPECT_EQ(xml.GetAsString(0), c.expected ? c.expected : before);
    }
}

// The key only picks the place, and the element set there keeps the name of its own root. With
// "Job.Output" as the key and <Out> as the root of the source, the result holds <Out>.
TEST_F(NXMLTest, SetObjectAppendsOrTakesThePlaceOfTheElement)
{
    NXML out = parsed("<Out mode='x'><Inner/></Out>");

    // There is no Output to replace, so the copy goes after the last child of Job.
    NXML without = parsed("<Job><Layout/></Job>");
    EXPECT_TRUE(without.SetObjectForKey("Job.Output", out));
    EXPECT_EQ(without.GetAsString(0), "<Job><Layout/><Out mode=\"x\"><Inner/></Out></Job>");

    // The place of the replaced element is kept: <Out> stands before <Layout/>, where <Output>
    // was. The key is matched without case here too.
    NXML with = parsed("<Job><Output a='1'/><Layout/></Job>");
    EXPECT_TRUE(with.SetObjectForKey("JOB.OUTPUT", out));
    EXPECT_EQ(with.GetAsString(0), "<Job><Out mode=\"x\"><Inner/></Out><Layout/></Job>");

    // A key that names the root replaces the whole content of the document, including the root's
    // name.
    NXML root = parsed("<Job><Layout/></Job>");
    EXPECT_TRUE(root.SetObjectForKey("Job", out));
    EXPECT_EQ(root.GetAsString(0), "<Out mode=\"x\"><Inner/></Out>");

    // Two failures that must leave the target as it was: a parent that does not exist, and a
    // source that holds no document.
    NXML missing = parsed("<Job/>");
    EXPECT_FALSE(missing.SetObjectForKey("Job.A.B", out));
    NXML emptySource;
    EXPECT_FALSE(missing.SetObjectForKey("Job.A", emptySource));
    EXPECT_EQ(missing.GetAsString(0), "<Job/>");
    // The source is untouched.
    EXPECT_EQ(out.GetAsString(0), "<Out mode=\"x\"><Inner/></Out>");
}

// Inserting works on copies, so the members of the array can be used again afterwards. They are
// added behind the existing children in the order of the array.
TEST_F(NXMLTest, InsertObjectsAppendsCopiesOfEachRoot)
{
    NXML job = parsed("<Job><Layout><Page/></Layout></Job>");
    NDataContainerArray objects;
    objects.push_back(new NXML(parsed("<Page n='2'/>")));
    objects.push_back(new NXML);                   // no document: passed over
    objects.push_back(new NXML(parsed("<Mark/>")));
    EXPECT_TRUE(job.InsertObjectsIntoKey("Job.Layout", objects));
    EXPECT_EQ(job.GetAsString(0), "<Job><Layout><Page/><Page n=\"2\"/><Mark/></Layout></Job>");
    EXPECT_FALSE(job.InsertObjectsIntoKey("Job.Missing", objects));

    // A root that its own key cannot reach stops the insertion.
    NDataContainerArray dotted;
    // "a.b" is a legal element name, but as a key it splits into the pieces "a" and "b", so the
    // element cannot be found by its own name.
    dotted.push_back(new NXML(parsed("<a.b/>")));
    EXPECT_FALSE(job.InsertObjectsIntoKey("Job", dotted));
}

TEST_F(NXMLTest, CreatedDocumentsCanShareOnePool)
{
    // Held by pointer so that the first document can be destroyed in the middle of the test while
    // the second still uses its pool.
    auto first = std::make_unique<NXML>();
    ASSERT_EQ(first->Create("A"), 0);
    NXML second;
    ASSERT_EQ(second.Create("B", first->Pool()), 0);
    EXPECT_EQ(second.Pool(), first->Pool());

    // The pool outlives the document that made it, and re-creating in one's own pool works.
    first.reset();
    // The pool passed in is the one the old document of `second` is using, so it has to survive
    // while that document is replaced. Setting an attribute afterwards shows that the pool still
    // takes names.
    ASSERT_EQ(second.Create("C", second.Pool()), 0);
    ASSERT_TRUE(second.SetAttributeForKey("C", "x", "1"));
    std::string value;
    EXPECT_TRUE(second.GetMainAttributeByName("x", value));
    EXPECT_EQ(value, "1");

    NXML own;
    // A null pool asks for a new one, so `own` does not share with the documents above.
    ASSERT_EQ(own.Create("D", nullptr), 0);
    EXPECT_NE(own.Pool(), second.Pool());
}

// A process-wide list hands out copies under its lock; the copies share the list's pool and are
// changed, joined by new documents and dropped on many threads at once.
TEST_F(NXMLTest, CopiesSharingAPoolAreUsableOnManyThreads)
{
    NXML source = parsed("<Scheme Name=\"Beta\"><Ink Id=\"1\"/></Scheme>");
    std::mutex listLock;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads make 2500 copies each, 20000 in all, so that uses of the shared pool are
    // likely to overlap.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2500; ++i) {
                std::unique_ptr<NXML> copy;
                {
                    // The lock covers only the copying. The changes below run without it, although
                    // they put names into the pool that the copies share with `source`.
                    std::lock_guard<std::mutex> lock(listLock);
                    copy = std::make_unique<NXML>(source);
                }
                // The remainder limits each thread to 16 names, 128 for the eight threads
                // together, so the shared pool does not fill up however many rounds run.
                const std::string name = "a" + std::to_string(t) + "_" + std::to_string(i % 16);
                NXML defaults;
                std::string value;
                // The chain stops at the first step that fails. The expected count of 2 is Scheme
                // and Ink, so an attribute must not change it, nor may the new Defaults document
                // in the same pool.
                const bool ok = copy->SetAttributeForKey("Scheme", name, "v")
                                && defaults.Create("Defaults", copy->Pool()) == 0
                                && defaults.SetAttributeForKey("Defaults", name, "d")
                                && copy->GetMainAttributeByName(name, value) && value == "v"
                                && copy->Count() == 2;
                if (!ok)
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The threads only count failures in an atomic, and the assertion runs here after they have
    // been joined. The source must still carry its own attribute.
    EXPECT_EQ(failures.load(), 0);
    std::string name;
    EXPECT_TRUE(source.GetMainAttributeByName("Name", name));
    EXPECT_EQ(name, "Beta");
}

// A pool holds a limited number of names, and copying an element into another document's pool
// brings its names along. Running out on the way has to end in a false answer and not in an
// exception that leaves the call.
TEST_F(NXMLTest, InsertObjectsReportsAFullNamePoolAsFailure)
{
    NXML target, source;
    ASSERT_EQ(target.Create("T"), 0);
    ASSERT_EQ(source.Create("S"), 0);
    // 600 names fit into each pool on their own, but the insertion would need about 1200 in the
    // target's pool.
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(target.SetAttributeForKey("T", "t" + std::to_string(i), "1"));
        ASSERT_TRUE(source.SetAttributeForKey("S", "s" + std::to_string(i), "1"));
    }
    NDataContainerArray objects;
    objects.push_back(new NXML(source));
    EXPECT_FALSE(target.InsertObjectsIntoKey("T", objects));
}

// The same array is inserted twice to show that new children go behind the existing ones each time
// and that the members stay usable.
TEST_F(NXMLTest, InsertObjectsKeepsOrderAfterManyChildren)
{
    NXML list = parsed("<List><First/></List>");
    NDataContainerArray objects;
    for (int i = 0; i < 50; ++i)
        objects.push_back(new NXML(parsed(("<Item n='" + std::to_string(i) + "'/>").c_str())));
    ASSERT_TRUE(list.InsertObjectsIntoKey("List", objects));
    ASSERT_TRUE(list.InsertObjectsIntoKey("List", objects));
    std::vector<std::string> names;
    list.EnumKeys("List", collectName, &names);
    // One First plus two runs of 50 items makes 101 children. Index 1 is the first item of the
    // first run, 50 its last, 51 the first item of the second run and 100 the last child.
    ASSERT_EQ(names.size(), 101u);
    EXPECT_EQ(names.front(), "First");
    EXPECT_EQ(attributeAt(list, "List", 1, "n"), "Item#0");
    EXPECT_EQ(attributeAt(list, "List", 50, "n"), "Item#49");
    EXPECT_EQ(attributeAt(list, "List", 51, "n"), "Item#0");
    EXPECT_EQ(attributeAt(list, "List", 100, "n"), "Item#49");
}

// ---- attributes ----

// The in-place reads answer what a copy of the element made by GetObjectForKey answers.
TEST_F(NXMLTest, InPlaceReadsAnswerAsACopyWould)
{
    // The sample holds the awkward cases: `Id` and `id` on one element, where a read without case
    // must take the first, `z` that is present but empty, and a Page whose text comes only after a
    // child.
    NXML xml = parsed("<Job a='1' B='2'><Layout Id='x' id='y' z=''>text<Page/></Layout>"
                      "<Page n='3'><Inner/>after</Page><Empty/></Job>");
    const char* const keys[] = {"Job", "job.layout", " Job . Page ", "Job.Page.Inner",
                                "Job.Missing", "Job.Missing.Job", "Job.Empty", "", "...",
                                "Layout"};
    const char* const names[] = {"a", "b", "ID", "id", "z", "n", "missing", ""};
    for (const char* key : keys) {
        SCOPED_TRACE(testing::Message() << '"' << key << '"');
        NXML copy;
        const bool found = xml.GetObjectForKey(key, copy, -1);

        // The outputs start with stale content, so a read that misses has to clear them and not
        // merely leave them alone.
        std::string text = "stale";
        EXPECT_EQ(xml.ValueAtKey(key, text), found);
        EXPECT_EQ(text, found ? copy.GetMainValue() : std::string());

        std::vector<NDataContainerAttributes> all = {{"stale", "stale"}};
        EXPECT_EQ(xml.AttributesAtKey(key, all), found);
        std::vector<std::string> expectedAll;
        std::vector<std::string> readAll;
        if (found)
            for (const NDataContainerAttributes& a : *copy.GetMainAttributesPtr())
                expectedAll.push_back(a.name + "=" + a.value);
        for (const NDataContainerAttributes& a : all)
            readAll.push_back(a.name + "=" + a.value);
        EXPECT_EQ(readAll, expectedAll);

        for (const char* name : names) {
            SCOPED_TRACE(name);
            std::string expected;
            const bool expectedFound = found && copy.GetMainAttributeByName(name, expected);
            std::string value = "stale";
            bool present = true;
            // Two answers are kept apart: the return value tells whether the element was found,
            // and `present` whether it has the attribute. For "z" on Layout both are true with an
            // empty value, and for "missing" only the first is.
            EXPECT_EQ(xml.AttributeAtKey(key, name, value, present), found);
            EXPECT_EQ(present, expectedFound);
            EXPECT_EQ(value, expected);
        }
    }
    NXML none;
    std::string value;
    bool present = true;
    // A container without a document clears `present` in the same way.
    EXPECT_FALSE(none.AttributeAtKey("Job", "a", value, present));
    EXPECT_FALSE(present);
    EXPECT_FALSE(none.ValueAtKey("Job", value));
}

TEST_F(NXMLTest, CloneWithoutEqualsCloneThenRemove)
{
    // The sample has children that differ only in case, a Page nested in a Page, white space, a
    // comment and text, so that a difference in what is kept shows in the compact form.
    const char* const text = "<Layout w='1'>\n<Page n='1'/><Mark/><page/><Page><Page/></Page>"
                             "<!-- note -->end<Mark a='2'/></Layout>";
    // The third list has "page" in lower case, which must leave out only <page/>, since removal
    // compares names exactly. For the empty list the clone has to match what removal from the root
    // makes of an empty list.
    const std::list<std::string> lists[] = {{"Page"}, {"Page", "Mark"}, {"page", "X"}, {}};
    for (const std::list<std::string>& names : lists) {
        SCOPED_TRACE(names.size());
        NXML source = parsed(text);
        NXML expected;
        expected.Clone(source);
        expected.RemoveObjectForKey("Layout", names);
        NXML copy;
        copy.CloneWithout(source, names);
        EXPECT_EQ(copy.GetAsString(0), expected.GetAsString(0));
        EXPECT_EQ(copy.Pool(), source.Pool());
        // Compared with a fresh parse, because leaving children out must not remove them from the
        // source.
        EXPECT_EQ(source.GetAsString(0), parsed(text).GetAsString(0));
    }

    // A source without a document leaves the target as it was.
    NXML target = parsed("<Kept/>");
    NXML empty;
    target.CloneWithout(empty, {"Kept"});
    EXPECT_EQ(target.GetAsString(0), "<Kept/>");
}

// Taking equals copying the chosen children, then removing them as they are written.
TEST_F(NXMLTest, TakeObjectsEqualsGetThenRemove)
{
    // Children are chosen without regard to case, while RemoveObjectForKey compares exactly. The
    // expected result is therefore built by hand from copies of the children.
    const char* const text = "<Layout w='1'>\n<Page n='1'><Mark/></Page><Mark/><page n='2'/>"
                             "<!-- note -->end<Other/><Mark a='2'/></Layout>";
    const std::list<std::string> lists[] = {{"Page"}, {"PAGE", "mark"}, {"X"}, {}};
    for (const std::list<std::string>& names : lists) {
        SCOPED_TRACE(names.size());
        NXML source = parsed(text);
        NXML expected;
        expected.Clone(source);
        NDataContainerArray copies;
        ASSERT_TRUE(source.GetObjectsForKey("Layout", copies));
        // `written` collects the chosen names as the document spells them. For the list "PAGE",
        // "mark" it becomes Page, Mark, page, Mark, which exact removal can find.
        std::list<std::string> written;
        std::vector<std::string> wanted;
        for (NDataContainer* copy : copies) {
            const std::string name = copy->GetMainKey();
            const bool chosen =
                names.empty() || std::any_of(names.begin(), names.end(), [&](auto& n) {
                    return strcasecmp(n.c_str(), name.c_str()) == 0;
                });
            if (chosen) {
                written.push_back(name);
                wanted.push_back(copy->GetAsString(0));
            }
        }
        // Skipped when nothing was chosen, because an empty list passed to the removal would not
        // stand for "no match".
        if (!written.empty())
            expected.RemoveObjectForKey("Layout", written);

        NDataContainerArray taken;
        // The answer is true also for the list with "X", which takes nothing: it is enough that
        // the element has element children.
        ASSERT_TRUE(source.TakeObjectsForKey("layout", names, taken));
        std::vector<std::string> got;
        for (NDataContainer* item : taken) {
            got.push_back(item->GetAsString(0));
            EXPECT_EQ(static_cast<NXML*>(item)->Pool(), source.Pool());
        }
        EXPECT_EQ(got, wanted);
        EXPECT_EQ(source.GetAsString(0), expected.GetAsString(0));
    }

    // Nothing to take: false without element children or element, and nothing changes.
    NXML leaf = parsed("<a>text<!-- c --></a>");
    NDataContainerArray none;
    EXPECT_FALSE(leaf.TakeObjectsForKey("a", {}, none));
    EXPECT_FALSE(leaf.TakeObjectsForKey("b", {}, none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(leaf.GetAsString(0), "<a>text<!-- c --></a>");
}

// What is taken belongs to its own document: it outlives the source, and a change on either
// side leaves the other alone.
TEST_F(NXMLTest, TakenObjectsAreIndependentOfTheirSource)
{
    // Held by pointer so that the source can be destroyed while the taken elements are still in
    // use.
    auto source = std::make_unique<NXML>(parsed("<Page><Objects><Object Id='1'><Size h='2'/>"
                                                "</Object><Object Id='2'/></Objects></Page>"));
    NDataContainerArray taken;
    ASSERT_TRUE(source->TakeObjectsForKey("Page.Objects", {"Object"}, taken));
    ASSERT_EQ(taken.size(), 2u);
    NDataContainer* first = taken.front();
    ASSERT_TRUE(source->SetAttributeForKey("Page.Objects", "n", "0"));
    ASSERT_TRUE(first->SetAttributeForKey("Object.Size", "h", "3"));
    EXPECT_EQ(source->GetAsString(0), "<Page><Objects n=\"0\"/></Page>");
    source.reset();

    // The source is gone by now, and Label is a name the documents have not used so far, so the
    // pool must still be alive and accept it.
    ASSERT_TRUE(first->SetValueForKey("Object.Label", std::string("new name")));
    EXPECT_EQ(first->GetAsString(0),
              "<Object Id=\"1\"><Size h=\"3\"/><Label>new name</Label></Object>");
    // Object, Size and Label.
    EXPECT_EQ(first->Count(), 3);
    // Copies of a taken element and documents built from it load back.
    NXML copy(*static_cast<NXML*>(first));
    // `job` was parsed on its own and has another pool, so the names of the taken elements have to
    // be carried over with them.
    NXML job = parsed("<Job/>");
    ASSERT_TRUE(job.InsertObjectsIntoKey("Job", taken));
    EXPECT_EQ(job.GetAsString(0), "<Job><Object Id=\"1\"><Size h=\"3\"/><Label>new name</Label>"
                                  "</Object><Object Id=\"2\"/></Job>");
    expectLoads(copy, 3);
}

TEST_F(NXMLTest, TakeObjectEqualsGetThenRemove)
{
    // The element children of Job are Sources 0, layout 1, Layout 2 and Output 3. The text and the
    // comment between them are not counted.
    const char* const text = "<Job a='1'><Sources><S n='1'/></Sources>text<layout n='x'/>"
                             "<Layout n='y'><Page/></Layout><!-- c --><Output/></Job>";
    struct Case { const char* key; int index; bool taken; };
    // "Job.Layout" takes <layout n='x'/>, the first match without case. "Job.Layout.Page" fails
    // for the same reason, as that first match has no Page. "Job" with -1 finds the root, which
    // cannot be removed, and -5 counts as the first child.
    const Case cases[] = {
        {"Job.Layout", -1, true},   {"Job", 2, true},          {"Job", 0, true},
        {"Job.Sources", 0, true},   {"Job", -5, true},         {"Job.Layout.Page", -1, false},
        {"Job", -1, false},         {"Job", 9, false},         {"Job.Missing", -1, false},
        {"Job.Output", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.index);
        NXML source = parsed(text);
        NXML twin = parsed(text);
        NXML expected = parsed("<Before/>");
        NXML target = parsed("<Before/>");
        // The twin goes through the two steps that taking combines. For "Job" with -1 the first
        // step works and overwrites `expected` before the second fails, so the failure branch
        // below compares with the literal <Before/>.
        const bool got = twin.GetObjectForKey(c.key, expected, c.index) &&
                         twin.RemoveObjectForKey(c.key, c.index);
        ASSERT_EQ(got, c.taken);
        EXPECT_EQ(source.TakeObjectForKey(c.key, target, c.index), c.taken);
        if (c.taken) {
            EXPECT_EQ(target.GetAsString(0), expected.GetAsString(0));
            EXPECT_EQ(source.GetAsString(0), twin.GetAsString(0));
            EXPECT_EQ(target.Pool(), source.Pool());
        }
        else {
            EXPECT_EQ(target.GetAsString(0), "<Before/>");
            EXPECT_EQ(source.GetAsString(0), parsed(text).GetAsString(0));
        }
    }

    // The taken element outlives its source and changes apart from it.
    auto source = std::make_unique<NXML>(parsed(text));
    NXML layout;
    ASSERT_TRUE(source->TakeObjectForKey("Job", layout, 2));
    // The key without case now leads to the remaining <layout>, so this changes the source and
    // must not show in the element just taken.
    ASSERT_TRUE(source->SetAttributeForKey("Job.layout", "n", "z"));
    source.reset();
    ASSERT_TRUE(layout.SetAttributeForKey("Layout.Page", "Id", "1"));
    EXPECT_EQ(layout.GetAsString(0), "<Layout n=\"y\"><Page Id=\"1\"/></Layout>");
    expectLoads(layout, 2);
    // Two targets are refused: one that is not an NXML, and the source itself.
    NDataContainer plain;
    NXML self = parsed(text);
    EXPECT_FALSE(self.TakeObjectForKey("Job.Layout", plain, -1));
    EXPECT_FALSE(self.TakeObjectForKey("Job.Layout", self, -1));
    // Job, Sources, S, layout, Layout, Page and Output: the refused calls removed nothing.
    EXPECT_EQ(self.Count(), 7);
}

// Adopting gives what inserting gives, moving the members' elements when they share the pool.
TEST_F(NXMLTest, AdoptObjectsEqualsInsertAndEmptiesTheMembers)
{
    auto job = std::make_unique<NXML>(parsed("<Job><Layout><Page/></Layout></Job>"));
    NXML twin;
    twin.Clone(*job);
    // Builds the same three members on each call, one list to insert and one to adopt. They cover
    // a member in the pool of `job`, one without a document, and one in a pool of its own.
    auto members = [&](NDataContainerArray& list) {
        auto shared = std::make_unique<NXML>();
        EXPECT_EQ(shared->Create("Page", job->Pool()), 0);
        EXPECT_TRUE(shared->SetValueForKey("Page.Mark", std::string("m")));
        EXPECT_TRUE(shared->SetAttributeForKey("Page.Mark", "a", "1"));
        list.push_back(shared.release());
        list.push_back(new NXML);                           // no document: passed over
        list.push_back(new NXML(parsed("<Other b='2'/>")));  // another pool: copied
    };
    NDataContainerArray inserted, adopted;
    members(inserted);
    members(adopted);
    ASSERT_TRUE(twin.InsertObjectsIntoKey("Job.Layout", inserted));
    ASSERT_TRUE(job->AdoptObjectsIntoKey("Job.Layout", adopted));
    EXPECT_EQ(job->GetAsString(0), twin.GetAsString(0));
    // A null pool is the sign of a container without a document. It holds for the copied member as
    // well as for the moved one.
    for (NDataContainer* member : adopted)
        EXPECT_EQ(static_cast<NXML*>(member)->Pool(), nullptr);

    // The moved elements live on without their members and take changes as their own.
    adopted.release();
    // Removes the Page that was there from the start, so "Job.Layout.Page" now leads to the
    // adopted one.
    ASSERT_TRUE(job->RemoveObjectForKey("Job.Layout", 0));
    ASSERT_TRUE(job->SetAttributeForKey("Job.Layout.Page.Mark", "a", "5"));
    EXPECT_EQ(job->GetAsString(0), "<Job><Layout><Page><Mark a=\"5\">m</Mark></Page>"
                                   "<Other b=\"2\"/></Layout></Job>");
    // Job, Layout, Page, Mark and Other.
    expectLoads(*job, 5);
    NXML copy(*job);
    job.reset();
    EXPECT_EQ(copy.Count(), 5);

    // Failures answer as inserting does, and the members are emptied all the same.
    NXML target = parsed("<Job/>");
    // The key is missing, so nothing is added, yet the member loses its document: a caller cannot
    // rely on it after a failed call.
    NDataContainerArray missing;
    missing.push_back(new NXML(parsed("<Page/>")));
    EXPECT_FALSE(target.AdoptObjectsIntoKey("Job.Missing", missing));
    EXPECT_EQ(static_cast<NXML*>(missing.front())->Pool(), nullptr);
    NDataContainerArray stopped;
    // The copy in the array shares the pool of the target. The member behind it is a plain
    // NDataContainer and ends the call with false, but First has been added by then and stays.
    NXML first;
    ASSERT_EQ(first.Create("First", target.Pool()), 0);
    stopped.push_back(new NXML(first));
    stopped.push_back(new NDataContainer);                  // no document of ours: stops here
    stopped.push_back(new NXML(parsed("<Never/>")));
    EXPECT_FALSE(target.AdoptObjectsIntoKey("Job", stopped));
    EXPECT_EQ(target.GetAsString(0), "<Job><First/></Job>");

    // A member that is the target itself is copied and keeps its document.
    NDataContainerArray self;
    self.push_back(&target);
    EXPECT_TRUE(target.AdoptObjectsIntoKey("Job", self));
    // `target` is a local object, so its pointer is taken out before the array is destroyed.
    self.front() = nullptr;
    EXPECT_EQ(target.GetAsString(0), "<Job><First/><Job><First/></Job></Job>");
}

// Composing equals the three steps it saves: a clone of the source, the replacement set at
// its key, the extras inserted, then the clone inserted at the target key.
TEST_F(NXMLTest, InsertComposedEqualsCloneSetInsertThenInsert)
{
    struct Case
    {
        const char* source;
        const char* replacement;   // null: none
        std::vector<const char*> appended;   // "": a container without a document
    };
    // Row one replaces <transformations>, found without case, in its place and then appends
    // SourceSize. Row two has nothing to replace, so the replacement is appended. Row three passes
    // over the container without a document. In the last row only the first of two Transformations
    // is replaced.
    const Case cases[] = {
        {"<Object Id='1'><transformations a='old'/><Other/></Object>",
         "<Transformations><Flip/></Transformations>", {"<SourceSize h='2'/>"}},
        {"<Object Id='2'>text<Other/></Object>", "<Transformations/>", {}},
        {"<Object Id='3'/>", nullptr, {"<SourceSize/>", "", "<RapportInfo d='x'/>"}},
        {"<Mark/>", nullptr, {}},
        {"<Object><Transformations/><Transformations n='2'/></Object>",
         "<Transformations n='new'/>", {"<Transformations/>"}},
    };
    // "Page.Objects" leads to <objects>, the first match without case, which already holds white
    // space and a child. The later <Objects/> must stay empty.
    const char* const target = "<Page><objects>\n<Kept/></objects><Objects/></Page>";
    // Runs once with the parts in the pool of the composed document and once with each part in its
    // own pool. The result must not depend on which it is.
    for (bool sharedPool : {true, false}) {
        NXML expected = parsed(target);
        NXML composed = parsed(target);
        // A list, because the parts keep raw pointers to these containers, and a list does not
        // move its elements when it grows.
        std::list<NXML> documents;   // every document of the parts, kept alive
        std::list<NXML::Composition> parts;
        NDataContainerArray clones;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.source);
            auto document = [&](const char* text) -> NXML* {
                documents.emplace_back();
                NXML& made = documents.back();
                if (*text && !sharedPool) {
                    EXPECT_TRUE(made.SetAsString(text));
                }
                else if (*text) {
                    // The text's root in a document of the target's pool.
                    NXML loaded = parsed(text);
                    // The root made here is only a placeholder: setting an object at the key "x"
                    // replaces it with the loaded root, now in the target's pool.
                    EXPECT_EQ(made.Create("x", composed.Pool()), 0);
                    EXPECT_TRUE(made.SetObjectForKey("x", loaded));
                    EXPECT_EQ(made.Pool(), composed.Pool());
                }
                return &made;
            };
            NXML::Composition part;
            part.source = document(c.source);
            if (c.replacement)
                part.replacement = document(c.replacement);
            for (const char* extra : c.appended)
                part.appended.push_back(document(extra));
            parts.push_back(part);

            // From here on the reference result is built with the separate calls, for comparison
            // with the single composed insertion.
            auto* clone = new NXML;
            clones.push_back(clone);
            clone->Clone(*part.source);
            const std::string root = clone->GetMainKey();
            if (part.replacement)
                EXPECT_TRUE(clone->SetObjectForKey(root + ".Transformations", *part.replacement));
            NDataContainerArray extras;
            // The extras are copied into the array, so the parts themselves remain for the
            // composed call.
            for (NDataContainer* extra : part.appended)
                extras.push_back(new NXML(*static_cast<NXML*>(extra)));
            if (!extras.empty())
                EXPECT_TRUE(clone->InsertObjectsIntoKey(root, extras));
        }
        ASSERT_TRUE(expected.InsertObjectsIntoKey("Page.Objects", clones));
        ASSERT_TRUE(composed.InsertComposedIntoKey("Page.Objects", parts));
        EXPECT_EQ(composed.GetAsString(3), expected.GetAsString(3));
        EXPECT_EQ(composed.Count(), expected.Count());
        // The parts are untouched.
        EXPECT_EQ(static_cast<NXML*>(parts.front().source)->GetAsString(0),
                  parsed(cases[0].source).GetAsString(0));
    }
}

// A part that cannot be composed adds nothing, also for the parts before it.
TEST_F(NXMLTest, InsertComposedIsAllOrNothing)
{
    // The target has three elements and Objects lies at level 2, which is what the depths and
    // counts below build on.
    const char* const target = "<Page><Objects><Kept/></Objects></Page>";
    NXML good = parsed("<Object Id='1'/>");
    NXML dotted = parsed("<a.b/>");
    NXML empty;
    // Under Objects, 999 levels would reach level 1001, one more than the limit of 1000, and 998
    // levels end exactly on it. Appended inside an Object the 998 start one level lower and no
    // longer fit.
    NXML deep = parsed(nested(999).c_str());
    NXML fits = parsed(nested(998).c_str());
    struct Case
    {
        const char* name;
        const char* key;
        NXML* source;
        NXML* replacement;
        NXML* appended;
        int64_t count;   // elements after the call; 3 when nothing was added
    };
    // The counts come from the three elements of the target plus those of both parts: the deepest
    // that fits gives 3 + 1 + 998. Containers without a document given as replacement or appended
    // part are passed over, which leaves 3 + 2 = 5.
    const Case cases[] = {
        {"missing key", "Page.Missing", &good, nullptr, nullptr, 3},
        {"source without document", "Page.Objects", &empty, nullptr, nullptr, 3},
        {"dotted source root", "Page.Objects", &dotted, nullptr, nullptr, 3},
        {"dotted replacement root", "Page.Objects", &good, &dotted, nullptr, 3},
        {"dotted appended root", "Page.Objects", &good, nullptr, &dotted, 3},
        {"source too deep", "Page.Objects", &deep, nullptr, nullptr, 3},
        {"appended too deep", "Page.Objects", &good, nullptr, &fits, 3},
        {"deepest that fits", "Page.Objects", &fits, nullptr, nullptr, 4 + 998},
        {"parts without document", "Page.Objects", &good, &empty, &empty, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NXML page = parsed(target);
        NXML::Composition first;
        // The first part is good in each case, so a fault in the second shows whether the first
        // was added all the same.
        first.source = &good;
        NXML::Composition second;
        second.source = c.source;
        second.replacement = c.replacement;
        if (c.appended)
            second.appended.push_back(c.appended);
        EXPECT_EQ(page.InsertComposedIntoKey(c.key, {first, second}), c.count != 3);
        EXPECT_EQ(page.Count(), c.count);
        if (c.count == 3)
            EXPECT_EQ(page.GetAsString(0), parsed(target).GetAsString(0));
    }
    NXML page = parsed(target);
    // Composing no parts at all counts as a success and changes nothing.
    EXPECT_TRUE(page.InsertComposedIntoKey("Page.Objects", {}));
    EXPECT_EQ(page.GetAsString(0), parsed(target).GetAsString(0));
}

TEST_F(NXMLTest, AttributesAreSetExactlyAndReadWithoutCase)
{
    // Setting compares names exactly: `b` is overwritten in its place, while `c` and `A` are new
    // and go to the end, `A` standing beside `a`. Reading ignores case and gives the first in
    // document order.
    NXML xml = parsed("<Job b='2' a='1'><Output/></Job>");
    std::list<NDataContainerAttributes> set{{"c", "3"}, {"A", "4"}, {"b", "5"}};
    EXPECT_TRUE(xml.SetAttributesForKey("Job", set));
    std::list<NDataContainerAttributes>* main = xml.GetMainAttributesPtr();
    ASSERT_NE(main, nullptr);
    std::vector<std::string> seen;
    for (const NDataContainerAttributes& a : *main)
        seen.push_back(a.name + "=" + a.value);
    EXPECT_EQ(seen, (std::vector<std::string>{"b=5", "a=1", "c=3", "A=4"}));

    std::string value;
    EXPECT_TRUE(xml.GetMainAttributeByName("B", value));
    EXPECT_EQ(value, "5");
    EXPECT_TRUE(xml.GetMainAttributeByName("a", value));   // the first in document order
    EXPECT_EQ(value, "1");
    EXPECT_FALSE(xml.GetMainAttributeByName("z", value));
    EXPECT_EQ(value, "");

    std::list<NDataContainerAttributes> none;
    // An empty list is answered with false, since there is nothing to set.
    EXPECT_FALSE(xml.SetAttributesForKey("Job", none));
    EXPECT_FALSE(xml.SetAttributeForKey("Job.Missing", "x", "1"));

    // Removal is exact again and takes only `A`, which leaves three attributes. A name that is
    // absent still gives true as long as the element has attributes; without any the answer is
    // false.
    EXPECT_TRUE(xml.RemoveAttributeForKey("Job", "A"));
    EXPECT_TRUE(xml.RemoveAttributeForKey("Job", "absent"));
    EXPECT_FALSE(xml.RemoveAttributeForKey("Job.Output", "a"));   // no attributes
    EXPECT_EQ(xml.GetMainAttributesPtr()->size(), 3u);
    EXPECT_TRUE(xml.RemoveAttributesForKey("Job"));
    EXPECT_FALSE(xml.RemoveAttributesForKey("Job"));
    EXPECT_TRUE(xml.GetMainAttributesPtr()->empty());
    EXPECT_EQ(xml.GetAsString(0), "<Job><Output/></Job>");
}

// A parser turns a raw newline or tab in an attribute value into a space. They must therefore be
// written as character references, or the value would come back changed.
TEST_F(NXMLTest, AttributeEscapingRoundTrips)
{
    const std::string awkward = "\" \n < & > \t";
    NXML xml;
    ASSERT_EQ(xml.Create("Job"), 0);
    ASSERT_TRUE(xml.SetAttributeForKey("Job", "a", awkward));
    const std::string text = xml.GetAsString(0);
    EXPECT_EQ(text, "<Job a=\"&quot; &#xA; &lt; &amp; &gt; &#x9;\"/>");
    NXML back = parsed(text.c_str());
    std::string value;
    ASSERT_TRUE(back.GetMainAttributeByName("a", value));
    EXPECT_EQ(value, awkward);
}

// ---- copying out ----

TEST_F(NXMLTest, BindingsSelectChildrenWithAnyMatchingAttribute)
{
    // A child is selected when any one of the bindings matches. The attribute name is compared
    // without case, so `ID='3'` selects the third child, but the value is compared exactly, so
    // name='a' does not match "A".
    NXML xml = parsed(kBindings);
    std::list<NDataContainerAttributes> bindings{{"id", "3"}, {"name", "A"}};
    NDataContainerArray selected;
    selected.push_back(new NXML(parsed("<Before/>")));     // the target is not emptied
    ASSERT_TRUE(xml.GetObjectsForKeyWithBindings("List", selected, bindings));
    std::vector<std::string> tags;
    for (NDataContainer* c : selected) {
        std::string tag;
        static_cast<NXML*>(c)->GetMainAttributeByName("tag", tag);
        tags.push_back(c->GetMainKey() + tag);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"Before", "I1", "I2", "I3"}));

    NDataContainerArray all;
    ASSERT_TRUE(xml.GetObjectsForKey("List", all));
    EXPECT_EQ(all.size(), 5u);

    // Having children but no match is a success with an empty result. False is kept for an element
    // that is missing or has no element children.
    std::list<NDataContainerAttributes> nobody{{"id", "9"}};
    NDataContainerArray none;
    EXPECT_TRUE(xml.GetObjectsForKeyWithBindings("List", none, nobody));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(xml.GetObjectsForKey("List.I", none));        // no element children
    EXPECT_FALSE(xml.GetObjectsForKey("Missing", none));
}

TEST_F(NXMLTest, GetObjectPastTheChildrenLeavesTheTarget)
{
    // The text is not counted, so the indexes are B 0, C 1 and D 2, and 3 is the first one past
    // the end.
    NXML xml = parsed("<A><B/>text<C/><D/></A>");
    NXML target = parsed("<Kept/>");
    EXPECT_FALSE(xml.GetObjectForKey("A", target, 5));
    EXPECT_FALSE(xml.GetObjectForKey("A", target, 3));
    EXPECT_FALSE(xml.GetObjectForKey("A.B", target, 0));
    EXPECT_EQ(target.GetAsString(0), "<Kept/>");
    EXPECT_TRUE(xml.GetObjectForKey("A", target, 2));
    EXPECT_EQ(target.GetAsString(0), "<D/>");
}

TEST_F(NXMLTest, CopiesAreDeepAndOutliveTheirSource)
{
    // The source is copied in five ways, by key, as children, by constructor, by assignment and by
    // Clone, and is then destroyed. The copies must remain whole without it.
    auto source = std::make_unique<NXML>(parsed(kKeys));
    NXML byKey, assigned, cloned;
    NDataContainerArray children;
    ASSERT_TRUE(source->GetObjectForKey("Job.Layout", byKey, -1));
    ASSERT_TRUE(source->GetObjectsForKey("Job", children));
    NXML constructed(*source);
    assigned = *source;
    cloned.Clone(*source);
    EXPECT_EQ(byKey.Pool(), source->Pool());                // copies share the pool

    // Changing a copy leaves the source alone.
    ASSERT_TRUE(byKey.SetValueForKey("Layout.Page", std::string("changed")));
    EXPECT_EQ(attributeAt(*source, "Job.Layout.Page", -1, "n"), "Page#1");

    const std::string whole = source->GetAsString(0);
    source.reset();

    EXPECT_EQ(constructed.GetAsString(0), whole);
    EXPECT_EQ(assigned.GetAsString(0), whole);
    EXPECT_EQ(cloned.GetAsString(0), whole);
    EXPECT_EQ(byKey.GetAsString(0), "<Layout id=\"child\"><Page>changed</Page>"
                                    "<Page id=\"2\" n=\"2\"/></Layout>");
    ASSERT_EQ(children.size(), 2u);
    // New names still go into the shared pool.
    EXPECT_TRUE(children.back()->SetValueForKey("Layout.Brandnew", std::string("x")));
    EXPECT_EQ(children.back()->GetMainKey(), "Layout");

    // Self-assignment and a foreign source change nothing.
    assigned = assigned;
    NDataContainer plain;
    assigned.Clone(plain);
    EXPECT_EQ(assigned.GetAsString(0), whole);
}

TEST_F(NXMLTest, EnumKeysGivesTheElementChildrenInOrder)
{
    // An empty key stands for the root. Names come with their repeats, and text, comments and
    // grandchildren are left out.
    NXML xml = parsed("<Job><A/>text<B><C/></B><!-- c --><A/></Job>");
    std::vector<std::string> names;
    EXPECT_TRUE(xml.EnumKeys("", collectName, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "A"}));
    names.clear();
    EXPECT_TRUE(xml.EnumKeys("job.b", collectName, &names));
    EXPECT_EQ(names, (std::vector<std::string>{"C"}));
    // Without element children or without a callback there is nothing to enumerate, and the answer
    // is false.
    EXPECT_FALSE(xml.EnumKeys("Job.A", collectName, &names));
    EXPECT_FALSE(xml.EnumKeys("Job", nullptr, &names));
}

// ---- removing ----

TEST_F(NXMLTest, RemoveByIndexNeverRemovesTheRoot)
{
    // An index of -1 means the element itself, so it removes Job.C below but is refused for the
    // root. Index 3 lies just past the last child.
    NXML xml = parsed("<Job><A/><B/><C/></Job>");
    EXPECT_FALSE(xml.RemoveObjectForKey("Job", -1));
    EXPECT_FALSE(xml.RemoveObjectForKey("Job", 3));
    EXPECT_FALSE(xml.RemoveObjectForKey("Missing", 0));
    EXPECT_TRUE(xml.RemoveObjectForKey("Job", 1));
    EXPECT_EQ(xml.GetAsString(0), "<Job><A/><C/></Job>");
    EXPECT_TRUE(xml.RemoveObjectForKey("Job.C", -1));
    EXPECT_EQ(xml.GetAsString(0), "<Job><A/></Job>");
}

TEST_F(NXMLTest, RemoveByNamesComparesExactlyAndKeepsTheRest)
{
    NXML xml = parsed("<Job><Layout>\n<Page n='1'/><Mark/><Page n='2'><Page/></Page>"
                      "<!-- note --><Page n='3'/>end</Layout><Empty/></Job>");
    // The key is matched without case but the names are not, so "page" removes nothing. The answer
    // is still true, and the eight elements remain: Job, Layout, four Pages, Mark and Empty.
    EXPECT_TRUE(xml.RemoveObjectForKey("job.layout", std::list<std::string>{"page"}));
    EXPECT_EQ(xml.Count(), 8);
    // "X" matches no child, which is no failure. The nested Page goes with its parent, while the
    // newline, the comment and the text around the removed elements stay.
    EXPECT_TRUE(xml.RemoveObjectForKey("Job.Layout", std::list<std::string>{"Page", "X"}));
    EXPECT_EQ(xml.GetAsString(0),
              "<Job><Layout>\n<Mark/><!-- note -->end</Layout><Empty/></Job>");
    EXPECT_TRUE(xml.RemoveObjectForKey("Job.Layout", std::list<std::string>{}));
    // The empty list was accepted for Layout but is refused for the root. An element without
    // children and a key that leads nowhere also give false.
    EXPECT_FALSE(xml.RemoveObjectForKey("Job", std::list<std::string>{}));
    EXPECT_FALSE(xml.RemoveObjectForKey("Job.Empty", std::list<std::string>{"Page"}));
    EXPECT_FALSE(xml.RemoveObjectForKey("Job.Missing", std::list<std::string>{"Page"}));
}

// ---- the whole document ----

TEST_F(NXMLTest, CountEmptyAndMainValue)
{
    struct Case { const char* text; int64_t count; bool empty; const char* value; };
    // The count includes the root. Empty means neither attributes nor content on the root, so a
    // single space is enough to make it false. The value is the text only when it is the first
    // child: text behind an element or a comment, or inside CDATA, gives an empty string.
    const Case cases[] = {
        {"<A><B/><C><D/></C></A>", 4, false, ""},
        {"<A> </A>", 1, false, " "},
        {"<A x='1'/>", 1, false, ""},
        {"<A/>", 1, true, ""},
        {"<A>text<B/></A>", 2, false, "text"},
        {"<A><B/>text</A>", 2, false, ""},
        {"<A><!-- c -->text</A>", 1, false, ""},
        {"<A><![CDATA[x]]></A>", 1, false, ""},
        {"<A>\n\t<B/>\n</A>", 2, false, "\n\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NXML xml = parsed(c.text);
        EXPECT_EQ(xml.Count(), c.count);
        EXPECT_EQ(xml.Empty(), c.empty);
        EXPECT_EQ(xml.GetMainValue(), c.value);
        std::string name;
        EXPECT_TRUE(xml.GetDocumentName(name));
        EXPECT_EQ(name, "A");
    }
}

// ---- load, save and text ----

TEST_F(NXMLTest, CreatedDocumentTexts)
{
    NXML xml;
    ASSERT_EQ(xml.Create("Job"), 0);
    EXPECT_EQ(xml.GetMainKey(), "Job");
    EXPECT_NE(xml.Pool(), nullptr);
    struct Case { unsigned long flags; const char* expected; };
    // Bit 1 turns on the line layout and bit 2 the declaration, and other bits are ignored: 4
    // gives the same text as 0, and 255 the same as 3. SaveToFile writes form 3.
    const Case cases[] = {
        {3, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job/>\n"},
        {0, "<Job/>"},
        {2, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Job/>"},
        {255, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job/>\n"},
        {0xFFFFFFFFul, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job/>\n"},
        {4, "<Job/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(xml.GetAsString(c.flags), c.expected);
    }
    std::string path = folder + "/job.xml";
    ASSERT_TRUE(xml.SaveToFile(path));
    EXPECT_EQ(read(path), cases[0].expected);
}

TEST_F(NXMLTest, TabIndentedFileSurvivesLoadAndSave)
{
    // The sample is already in the form that saving writes, so a load and save has to give it back
    // byte for byte, and a second round must not change it either.
    std::string first = write("first.xml", kJobFile);
    std::string second = folder + "/second.xml";
    std::string third = folder + "/third.xml";
    NXML xml;
    EXPECT_FALSE(xml.LoadFromFile(first));         // the one-argument form never loads
    ASSERT_TRUE(xml.LoadFromFile(first, false));
    ASSERT_TRUE(xml.SaveToFile(second));
    NXML again;
    ASSERT_TRUE(again.LoadFromFile(second, false));
    ASSERT_TRUE(again.SaveToFile(third));
    EXPECT_EQ(read(second), kJobFile);
    EXPECT_EQ(read(third), read(second));
    EXPECT_EQ(again.GetAsString(3), kJobFile);
}

// The indented form lays out the lines between children itself: white space kept there from a
// load (children removed or added since) changes nothing, so a load and save gives the same
// text again. White space that is an element's text stays; the compact form keeps it all.
TEST_F(NXMLTest, IndentedFormIgnoresWhiteSpaceBetweenChildren)
{
    struct Case { const char* in; const char* same; };
    // In the first row the white space around <b/> and <c> goes, while "x" stays. In the third row
    // the space inside <b> is its only content, so it counts as text and is kept.
    const Case cases[] = {
        {"<a>\n\t\n<b/>\n\n\t<c>x</c> </a>", "<a><b/><c>x</c></a>"},
        {"<a>\n\t<b>\n\t\t<c/>\n\t</b>\n\t\n</a>", "<a><b><c/></b></a>"},
        {"<a> <b> </b> </a>", "<a><b> </b></a>"},
        {"<a>\n<!--n-->\n<b/>\n</a>", "<a><!--n--><b/></a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NXML loaded, plain;
        ASSERT_TRUE(loaded.SetAsString(c.in));
        ASSERT_TRUE(plain.SetAsString(c.same));
        const std::string text = loaded.GetAsString(3);
        EXPECT_EQ(text, plain.GetAsString(3));
        EXPECT_EQ(loaded.GetAsString(0), c.in);
        NXML again;
        ASSERT_TRUE(again.SetAsString(text));
        EXPECT_EQ(again.GetAsString(3), text);
    }

    // A child removed and added back after each load leaves no line behind.
    NXML xml;
    ASSERT_TRUE(xml.SetAsString("<a>\n\t<b>1</b>\n\t<c/>\n</a>"));
    std::string first;
    // The first round moves <b> behind <c/>. From then on, removing and appending it leads to the
    // same order, so each later text must equal the first.
    for (int round = 0; round < 3; ++round) {
        NXML child;
        ASSERT_TRUE(xml.GetObjectForKey("a.b", child, -1));
        ASSERT_TRUE(xml.RemoveObjectForKey("a.b", -1));
        NDataContainerArray children;
        children.push_back(new NXML(child));
        ASSERT_TRUE(xml.InsertObjectsIntoKey("a", children));
        const std::string text = xml.GetAsString(3);
        if (round == 0)
            first = text;
        EXPECT_EQ(text, first);
        ASSERT_TRUE(xml.SetAsString(text));
    }
    EXPECT_EQ(first, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n\t<c/>\n\t<b>1</b>\n</a>\n");
}

TEST_F(NXMLTest, LoadFromFileReportsUnlessQuiet)
{
    NXML xml = parsed("<Kept/>");
    struct Case { std::string path; const char* name; std::string message; };
    const std::string missing = folder + "/a.xml";
    // A path that ends in a slash is refused as an argument, while the same folder without the
    // slash is reported as not found.
    const Case cases[] = {
        {folder + "/", "Invalid argument", folder + "/ is not a file"},
        {folder, "File not found", "File " + folder + " not found"},
        {missing, "File not found", "File " + missing + " not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The quiet load runs first, when nothing has been recorded, so a report that slipped
        // through would show here.
        EXPECT_FALSE(xml.LoadFromFile(c.path, true));
        EXPECT_TRUE(handler.reports.empty());
        EXPECT_FALSE(xml.LoadFromFile(c.path, false));
        expectReport(c.name, c.message);
    }

    std::string broken = write("broken.xml", "<Job><Layout></Job>");
    xml = parsed("<Kept/>");
    EXPECT_FALSE(xml.LoadFromFile(broken, false));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "XML parse error");
    // Only a part of the message is compared, as the rest of the wording comes from the parser.
    EXPECT_NE(handler.messages[0].find("Tag mismatch"), std::string::npos)
        << handler.messages[0];
    handler.reports.clear();
    // Once parsing has begun and failed, the old document is gone and the container is empty.
    EXPECT_EQ(xml.Count(), 0);
    EXPECT_EQ(xml.GetMainKey(), "");
}

TEST_F(NXMLTest, LoadFromStreamThrowsAndLeavesNoDocument)
{
    // Empty input, plain text, an element left open, a wrong end tag and a second root.
    const char* bad[] = {"", "not xml", "<A>", "<A></B>", "<A/><B/>"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        NXML xml = parsed("<Kept/>");
        std::istringstream stream(text);
        EXPECT_THROW(xml.LoadFromStream(stream), QorSAXParseException);
        EXPECT_EQ(xml.Count(), 0);
        // The same text through SetAsString gives false, so the exception does not reach the
        // caller there.
        EXPECT_FALSE(xml.SetAsString(text));
    }
}

TEST_F(NXMLTest, MoreNamesThanThePoolHoldsFailCleanly)
{
    // About 1200 different names in one document, more than a pool takes, although the text itself
    // is well formed. The failure is therefore a logic exception and not a parse error.
    std::string many = "<Job";
    for (int i = 0; i < 600; ++i)
        many += " a" + std::to_string(i) + "='1'";
    many += ">";
    for (int i = 0; i < 600; ++i)
        many += "<e" + std::to_string(i) + " x='1'><f/></e" + std::to_string(i) + ">";
    many += "</Job>";
    NXML xml;
    std::istringstream stream(many);
    EXPECT_THROW(xml.LoadFromStream(stream), QorLogicException);
    EXPECT_EQ(xml.Count(), 0);
}

TEST_F(NXMLTest, DeeplyNestedDocumentsAreRefused)
{
    NXML xml;
    // A depth of 1000 is the last that loads, and its indented form has to load again as well.
    ASSERT_TRUE(xml.SetAsString(nested(1000)));
    EXPECT_EQ(xml.Count(), 1000);
    NXML again;
    EXPECT_TRUE(again.SetAsString(xml.GetAsString(3)));
    EXPECT_EQ(again.Count(), 1000);
    // Both depths give the same message with the same position, which shows that reading stops at
    // the first element past the limit and does not go on through the other 199000.
    for (int depth : {1001, 200000}) {
        std::istringstream stream(nested(depth));
        try {
            xml.LoadFromStream(stream);
            // Reached only when the load did not throw.
            ADD_FAILURE() << "loaded " << depth;
        }
        catch (const QorSAXParseException& e) {
            EXPECT_EQ(e.message(), "Elements nested deeper than 1000 in line 1 column 3000");
        }
        EXPECT_EQ(xml.Count(), 0);
    }
}

// A value or name the loader would refuse is refused where it is set, so that a saved
// document always loads again; the document stays as it was.
TEST_F(NXMLTest, WhatCannotBeLoadedIsNeverSet)
{
    // The length of 3 keeps the zero byte inside the string. The second row has a lone Latin-1
    // byte, a sequence cut short, an overlong form, an encoded surrogate and a code point above
    // U+10FFFF.
    const std::string badValues[] = {
        "\x01", std::string("a\0b", 3), "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF",   // no XML
        "caf\xE9", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",    // no UTF-8
    };
    // Refused here are white space, a digit or hyphen at the start, a colon, markup characters,
    // bytes that are not UTF-8 and the euro sign.
    const std::string badNames[] = {
        "My Setting", "1st", "-a", "x:y", "a<b", "a/b", "\xE9t\xE9", "a\tb", "\xE2\x82\xAC",
    };
    NXML xml = parsed(kResolution);
    const std::string before = xml.GetAsString(0);
    auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(xml.GetAsString(0), before) << what;
    };
    for (const std::string& value : badValues) {
        SCOPED_TRACE(testing::PrintToString(value));
        EXPECT_FALSE(xml.SetValueForKey("Job.Output.Resolution", value));     // replacing
        EXPECT_FALSE(xml.SetValueForKey("Job.Output.New", value));            // adding
        // The overload for C strings would stop at the zero byte and see only "a", which is a
        // valid value, so that case is left out.
        if (value.find('\0') == std::string::npos)
            EXPECT_FALSE(xml.SetValueForKey("Job.Output.New", value.c_str()));
        EXPECT_FALSE(xml.SetAttributeForKey("Job.Output", "a", value));
        unchanged("value");
    }
    for (const std::string& name : badNames) {
        SCOPED_TRACE(testing::PrintToString(name));
        EXPECT_FALSE(xml.SetValueForKey("Job.Output." + name, "1"));
        EXPECT_FALSE(xml.SetAttributeForKey("Job.Output", name, "1"));
        // The good attribute comes first, so the list has to be checked as a whole before anything
        // is set.
        std::list<NDataContainerAttributes> some{{"good", "1"}, {name, "2"}};
        EXPECT_FALSE(xml.SetAttributesForKey("Job.Output", some));
        // A refused name must not cost the container the document it already has.
        EXPECT_EQ(xml.Create(name), -1);
        unchanged("name");
    }
    // Namespace declarations the parser refuses, on the root and on a child.
    const std::string xmlURI = "http://www.w3.org/XML/1998/namespace";
    const std::string xmlnsURI = "http://www.w3.org/2000/xmlns/";
    const std::string prefixed = "xmlns:\xC3\xA9";
    // The two reserved namespace names cannot be declared as the default or bound to another
    // prefix, and a prefix cannot be bound to an empty name.
    const std::pair<std::string, std::string> badDeclarations[] = {
        {"xmlns", xmlURI}, {"xmlns", xmlnsURI}, {"xmlns", "a\tb"},
        {prefixed, ""}, {prefixed, xmlURI}, {prefixed, xmlnsURI},
    };
    for (const auto& [name, value] : badDeclarations) {
        SCOPED_TRACE(testing::PrintToString(name + "=" + value));
        for (const char* key : {"Job", "Job.Output"}) {
            EXPECT_FALSE(xml.SetAttributeForKey(key, name, value)) << key;
            std::list<NDataContainerAttributes> some{{"good", "1"}, {name, value}};
            EXPECT_FALSE(xml.SetAttributesForKey(key, some)) << key;
        }
        unchanged("declaration");
    }
    EXPECT_EQ(xml.Create(""), -1);
    unchanged("empty root");
    // The setters only answer false; they pass nothing to the error handler.
    EXPECT_TRUE(handler.reports.empty());
}

// What the setters take saves and loads back as it was set.
TEST_F(NXMLTest, WhatIsSetLoadsBack)
{
    // These are the valid neighbours of what is refused: a four-byte character, U+FFFD just below
    // U+FFFE, and the code points on either side of the surrogates.
    const std::string values[] = {
        "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "a&b<c>'\"",
        "\xED\x9F\xBF\xEE\x80\x80",                                   // U+D7FF, U+E000
    };
    const char* names[] = {"Caf\xC3\xA9", "_x", "a-b_c1", "\xE6\x97\xA5"};
    NXML xml;
    ASSERT_EQ(xml.Create("Job"), 0);
    for (size_t i = 0; i < std::size(values); ++i) {
        const std::string key = "Job.V" + std::to_string(i);
        // The value goes first because it creates the element, and setting an attribute needs an
        // element that exists.
        ASSERT_TRUE(xml.SetValueForKey(key, values[i])) << key;
        ASSERT_TRUE(xml.SetAttributeForKey(key, "a", values[i])) << key;
    }
    for (const char* name : names) {
        ASSERT_TRUE(xml.SetValueForKey(std::string("Job.") + name, "1")) << name;
        ASSERT_TRUE(xml.SetAttributeForKey("Job", name, "2")) << name;
    }
    // A dot is allowed in an attribute name, as the name is passed on its own and is not split
    // like a key.
    ASSERT_TRUE(xml.SetAttributeForKey("Job", "a.b", "3"));
    NXMLTest::expectLoads(xml, xml.Count());
    NXML again;
    ASSERT_TRUE(again.SetAsString(xml.GetAsString(0)));
    EXPECT_EQ(again.GetAsString(0), xml.GetAsString(0));
    for (size_t i = 0; i < std::size(values); ++i) {
        std::string value;
        bool found = false;
        EXPECT_TRUE(again.ValueAtKey("Job.V" + std::to_string(i), value));
        EXPECT_EQ(value, values[i]);
        EXPECT_TRUE(again.AttributeAtKey("Job.V" + std::to_string(i), "a", value, found));
        EXPECT_EQ(value, values[i]);
    }
    NXML named;
    EXPECT_EQ(named.Create("\xE6\x97\xA5"), 0);
    EXPECT_TRUE(again.SetAsString(named.GetAsString(0)));

    // Default namespaces the parser takes.
    NXML spaced;
    ASSERT_EQ(spaced.Create("Job"), 0);
    ASSERT_TRUE(spaced.SetValueForKey("Job.A", "1"));
    ASSERT_TRUE(spaced.SetValueForKey("Job.B", "2"));
    // A default namespace may be declared, and a child may take it back with an empty value. The
    // last name differs from the reserved one only by the slash at its end, so it is accepted.
    EXPECT_TRUE(spaced.SetAttributeForKey("Job", "xmlns", "urn:job"));
    EXPECT_TRUE(spaced.SetAttributeForKey("Job.A", "xmlns", ""));
    EXPECT_TRUE(spaced.SetAttributeForKey("Job.B", "xmlns",
                                          "http://www.w3.org/XML/1998/namespace/"));
    NXMLTest::expectLoads(spaced, 3);
}

// No setter nests an element deeper than the loader reads (1000 levels), however the document
// grows, so every document saves, loads and is written without exhausting the stack.
TEST_F(NXMLTest, DocumentsAreNeverBuiltDeeperThanTheyLoad)
{
    // key(3) gives "a.a.a", the path to the element at level 3 of a document nested like this.
    auto key = [](int depth) {
        std::string k = "a";
        for (int i = 1; i < depth; ++i)
            k += ".a";
        return k;
    };
    NXML xml;
    ASSERT_EQ(xml.Create("a"), 0);
    int depth = 1;
    // Each round sets a copy of the document below its deepest element, so the depth goes 1, 2, 4
    // and so on to 512. The next round would give 1024, which is over 1000 and is refused. The
    // bound of 64000 only ends the loop if no refusal comes.
    while (depth < 64000) {
        // A separate copy serves as the source, since `xml` itself is being changed by the call.
        NXML copy(xml);
        if (!xml.SetObjectForKey(key(depth + 1), copy))    // doubles the depth
            break;
        depth *= 2;
    }
    EXPECT_EQ(depth, 512);
    EXPECT_EQ(xml.Count(), 512);
    NXMLTest::expectLoads(xml, 512);

    NDataContainerArray objects;
    objects.push_back(new NXML(xml));
    EXPECT_FALSE(xml.InsertObjectsIntoKey(key(512), objects));
    EXPECT_EQ(xml.Count(), 512);

    NXML deepest;
    ASSERT_TRUE(deepest.SetAsString(nested(1000)));
    // A child of the element at level 1000 would lie at level 1001, whether it is made from a
    // value or from an object.
    EXPECT_FALSE(deepest.SetValueForKey(key(1000) + ".b", "x"));
    NXML leaf;
    ASSERT_EQ(leaf.Create("b"), 0);
    EXPECT_FALSE(deepest.SetObjectForKey(key(1000) + ".b", leaf));
    EXPECT_TRUE(deepest.SetValueForKey(key(1000), "x"));         // in place: no deeper
    EXPECT_TRUE(deepest.SetObjectForKey(key(1000), leaf));
    // Below level 999 a new child lies at level 1000 and still fits. It is one element more
    // without more depth, so the document now counts 1001.
    EXPECT_TRUE(deepest.SetObjectForKey(key(999) + ".c", leaf)); // a sibling at level 1000
    NXMLTest::expectLoads(deepest, 1001);
}

TEST_F(NXMLTest, ExternalEntitiesAreNeverRead)
{
    // The file really exists and can be read, so its text would show up if the parser followed the
    // reference.
    std::string secret = write("secret.txt", "top secret");
    std::string text = std::string("<!DOCTYPE Job [<!ENTITY x SYSTEM \"file://") + secret +
                       "\">]><Job>&x;</Job>";
    NXML xml;
    // Refusing the document and loading it without the entity are both accepted. Only the file's
    // content must not appear.
    if (xml.SetAsString(text)) {
        EXPECT_EQ(xml.GetAsString(0).find("top secret"), std::string::npos);
    }
    // A parameter entity is expanded inside the document type itself and not in an element, so it
    // takes another way through the parser.
    std::string parameter = std::string("<!DOCTYPE Job [<!ENTITY % p SYSTEM \"file://") +
                            secret + "\"> %p;]><Job/>";
    if (xml.SetAsString(parameter)) {
        EXPECT_EQ(xml.GetAsString(0).find("top secret"), std::string::npos);
    }
}

TEST_F(NXMLTest, SaveFailuresThrowWithThePath)
{
    NXML xml = parsed("<Job/>");
    const std::string missing = folder + "/no/such/folder/job.xml";
    try {
        xml.SaveToFile(missing);
        ADD_FAILURE() << "no exception";
    }
    catch (const QorPathNotFoundException& e) {
        // The exception carries the path as its message, and no file may be left behind.
        EXPECT_EQ(e.message(), missing);
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Writes to this device fail as if the disk were full, which tests an error that comes after a
    // successful open. The skip returns from the test, so the check of the stream below is then
    // left out too.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    try {
        xml.SaveToFile("/dev/full");
        ADD_FAILURE() << "no exception";
    }
    catch (const QorWriteFileException& e) {
        EXPECT_EQ(e.message(), "/dev/full: No space left on device");
    }

    std::ostringstream closed;
    // The stream is already marked as bad, so saving has to notice that and throw, or the lost
    // output would go unseen.
    closed.setstate(std::ios::badbit);
    EXPECT_THROW(xml.SaveToStream(closed, 3), QorRuntimeException);
}

namespace {

// Keys: a grandchild named Layout comes before the wanted child.
const char kKeys[] =
    "<Job id='root'>"
    "<Settings><Layout id='grandchild'/></Settings>"
    "<Layout id='child'><Page n='1' id='1'/><Page n='2' id='2'/></Layout>"
    "</Job>";

// The `unit` attribute is there to show whether a set replaces the element or only its text.
const char kResolution[] =
    "<Job><Output><Resolution unit='dpi'>200</Resolution><Mode>fast</Mode></Output></Job>";

// `tag` numbers the children for the test, and the other attributes differ from the bindings in
// the case of a name, in the case of a value, or by being absent.
const char kBindings[] =
    "<List>"
    "<I tag='1' id='3'/>"
    "<I tag='2' name='A'/>"
    "<I tag='3' ID='3' name='B'/>"
    "<I tag='4' id='4' name='a'/>"
    "<I tag='5'/>"
    "</List>";

// Written exactly as form 3 lays a document out: declaration, one tab per level, double quotes, an
// escaped ampersand and a newline at the end. A change to that layout has to be made here too.
const char kJobFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Job version=\"2\">\n"
    "\t<Sources>\n"
    "\t\t<Source ID=\"1\" URL=\"file:///tmp/a.tif\"/>\n"
    "\t</Sources>\n"
    "\t<Layout>\n"
    "\t\t<Page name=\"p &amp; q\">\n"
    "\t\t\t<Object source=\"1\">\n"
    "\t\t\t\t<Size>10 mm</Size>\n"
    "\t\t\t</Object>\n"
    "\t\t</Page>\n"
    "\t</Layout>\n"
    "\t<Output>caf\xC3\xA9</Output>\n"
    "</Job>\n";

} // namespace

// Every change of a document, through any setter, load, copy or move, gives it a generation
// that no container had before; reads leave it as it is.
TEST_F(NXMLTest, GenerationChangesWithEveryChangeAndOnlyThen)
{
    const std::string text = "<Job a=\"1\" B=\"2\" b=\"3\"><Output><X>1</X></Output><Pages/></Job>";
    // Each change starts from its own new document, so an earlier row cannot hide that a later one
    // has no effect.
    auto fresh = [&] {
        auto xml = std::make_unique<NXML>();
        EXPECT_TRUE(xml->SetAsString(text));
        return xml;
    };
    // Collects the generations from before and after each change, so that a later change can be
    // checked against those of the other containers too.
    std::vector<uint64_t> seen;
    struct Change
    {
        const char* name;
        std::function<void(NXML&)> apply;
    };
    const std::vector<Change> changes = {
        {"SetAttributeForKey", [](NXML& x) { x.SetAttributeForKey("Job", "a", "9"); }},
        {"RemoveAttributeForKey", [](NXML& x) { x.RemoveAttributeForKey("Job", "a"); }},
        {"RemoveAttributesForKey", [](NXML& x) { x.RemoveAttributesForKey("Job"); }},
        {"SetAttributesForKey", [](NXML& x) {
             std::list<NDataContainerAttributes> list = {{"c", "4"}};
             x.SetAttributesForKey("Job", list);
         }},
        {"SetValueForKey", [](NXML& x) { x.SetValueForKey("Job.Output.X", "2"); }},
        {"RemoveObjectForKey", [](NXML& x) { x.RemoveObjectForKey("Job.Pages", -1); }},
        {"RemoveObjectForKey names", [](NXML& x) { x.RemoveObjectForKey("Job", {"Pages"}); }},
        {"SetObjectForKey", [](NXML& x) {
             NXML other;
             other.SetAsString("<Pages n=\"1\"/>");
             x.SetObjectForKey("Job.Pages", other);
         }},
        {"InsertObjectsIntoKey", [](NXML& x) {
             NXML other;
             other.SetAsString("<Page/>");
             NDataContainerArray list;
             // The member is a local object here, so the list is cleared before both go out of
             // scope.
             list.push_back(&other);
             x.InsertObjectsIntoKey("Job.Pages", list);
             list.clear();
         }},
        {"TakeObjectForKey", [](NXML& x) {
             NXML out;
             x.TakeObjectForKey("Job", out, 0);
         }},
        {"Create", [](NXML& x) { x.Create("Other"); }},
        {"SetAsString", [&](NXML& x) { x.SetAsString(text); }},
        {"Clone", [&](NXML& x) {
             auto other = fresh();
             x.Clone(*other);
         }},
        {"CloneWithout", [&](NXML& x) {
             auto other = fresh();
             x.CloneWithout(*other, {"Pages"});
         }},
        {"operator=", [&](NXML& x) { x = *fresh(); }},
        {"Init", [](NXML& x) { x.Init(); }},
    };
    for (const Change& change : changes) {
        auto xml = fresh();
        const uint64_t before = xml->Generation();
        // Reads change nothing.
        std::string value;
        // The reads run between taking `before` and the change, so a read that counted as a change
        // would be caught first.
        xml->GetMainAttributeByName("a", value);
        std::vector<NDataContainerAttributes> attributes;
        xml->MainAttributes(attributes);
        xml->GetMainKey();
        xml->Count();
        EXPECT_EQ(xml->Generation(), before) << change.name;
        change.apply(*xml);
        EXPECT_NE(xml->Generation(), before) << change.name;
        // Being different from the old generation is not enough: the new one must not have
        // belonged to any container of the earlier rows.
        EXPECT_EQ(std::find(seen.begin(), seen.end(), xml->Generation()), seen.end())
            << change.name;
        seen.push_back(before);
        seen.push_back(xml->Generation());
    }
    // A copy is a new state too, and so is each container a take makes.
    auto xml = fresh();
    NXML copy(*xml);
    EXPECT_NE(copy.Generation(), xml->Generation());
    NDataContainerArray taken;
    // An empty list of names takes both children, Output and Pages, each into a container with a
    // generation of its own.
    ASSERT_TRUE(xml->TakeObjectsForKey("Job", {}, taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_NE(static_cast<NXML*>(taken.front())->Generation(),
              static_cast<NXML*>(taken.back())->Generation());
}

// The main attributes in order, the first of a name being the one GetMainAttributeByName gives.
TEST_F(NXMLTest, MainAttributesAreWhatTheMainLookUpReads)
{
    NXML xml;
    // `B` and `b` differ only in case, so looking up either gives "2", the value of the first. The
    // attribute of Output belongs to a child and must not be listed.
    ASSERT_TRUE(xml.SetAsString("<Job a=\"1\" B=\"2\" b=\"3\"><Output c=\"4\"/></Job>"));
    std::vector<NDataContainerAttributes> attributes;
    ASSERT_TRUE(xml.MainAttributes(attributes));
    ASSERT_EQ(attributes.size(), 3u);
    for (const NDataContainerAttributes& attribute : attributes) {
        std::string value;
        ASSERT_TRUE(xml.GetMainAttributeByName(attribute.name, value));
        // Repeats the lookup by hand on the list, which proves that a reader of the list can find
        // the same value as GetMainAttributeByName.
        const auto first = std::find_if(attributes.begin(), attributes.end(), [&](auto& a) {
            return strcasecmp(a.name.c_str(), attribute.name.c_str()) == 0;
        });
        EXPECT_EQ(value, first->value) << attribute.name;
    }
    NXML empty;
    // The vector still holds the three attributes from above, so this also shows that a failed
    // call empties it.
    EXPECT_FALSE(empty.MainAttributes(attributes));
    EXPECT_TRUE(attributes.empty());
}
