// ProbeJobDocumentsTest.cpp (qorRipEngine tests)
// Outside probe of job documents whose elements move between documents: the moving XML calls
// against their copying equivalents, and jobs, layouts and pages loaded from a plain document
// against the same loaded from a container class of its own, which every load copies from.

#include "FontConfigTestSupport.h"
#include "JobModelTestSupport.h"
#include "NDataContainerArray.h"
#include "NPath.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A document of its own class: the loads see no plain document and take the copying paths.
class CopyingXML : public NXML
{
    // Goes with the implementing macro below the class, which names NXML as the base; parse()
    // creates this class when its copying flag is set.
    QOR_DECLARE_CREATABLE_CLASS(CopyingXML)
public:
    CopyingXML() = default;
};
QOR_IMPLEMENT_CREATABLE_CLASS(CopyingXML, NXML)

namespace {

// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest owns the object, so nothing here may delete the pointer.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorProbeJobDocsFonts"));

// Takes ownership of data and destroys it on return, so pass only a document the caller owns, such
// as the result of GetData(0). A null pointer becomes the text "<null>", which still compares
// cleanly between two runs.
std::string textOf(NDataContainer* data)
{
    std::unique_ptr<NDataContainer> owned(data);
    return owned ? owned->GetAsString(0) : std::string("<null>");
}

// Parses text into a plain NXML, or into a CopyingXML when copying is set. A parse failure is
// recorded without stopping the test, and the document is returned anyway, so callers never get
// null.
std::unique_ptr<NXML> parse(const std::string& text, bool copying = false)
{
    std::unique_ptr<NXML> xml(copying ? new CopyingXML : new NXML);
    EXPECT_TRUE(xml->SetAsString(text)) << text.substr(0, 200);
    return xml;
}

// Reads the items without taking them over; the array still has to be released by the caller. A
// null slot is written as "<null>" so that later items keep their positions in the comparison.
std::vector<std::string> textsOf(NDataContainerArray& items)
{
    std::vector<std::string> out;
    for (NDataContainer* item : items)
        out.push_back(item ? item->GetAsString(0) : "<null>");
    return out;
}

int collect(const std::string& name, void* names)
{
    static_cast<std::vector<std::string>*>(names)->push_back(name);
    return 1;
}

// Tells whether an element name is wanted. An empty list accepts every name, and the comparison
// ignores case, so the list {"a", "B"} accepts A, b and B but not D.
bool nameIn(const std::string& name, const std::list<std::string>& names)
{
    if (names.empty())
        return true;
    for (const std::string& n : names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// Compares two line lists, naming the first line that differs (the lists can be long).
void expectSame(const std::vector<std::string>& taken, const std::vector<std::string>& copied)
{
    // A length difference is reported but does not stop the comparison: the loop then covers the
    // part both lists have and stops after eight differing lines, each cut to 600 characters per
    // side.
    EXPECT_EQ(taken.size(), copied.size());
    int shown = 0;
    for (size_t i = 0; i < std::min(taken.size(), copied.size()) && shown < 8; ++i)
        if (taken[i] != copied[i]) {
            ADD_FAILURE() << "line " << i << " differs:\n moved:  " << taken[i].substr(0, 600)
                          << "\n copied: " << copied[i].substr(0, 600);
            ++shown;
        }
}

// ------------------------------------------------------------------ the XML calls

struct TakeManyCase
{
    const char* text;
    const char* key;
    // Matched without regard to case; an empty list asks for every child below key.
    std::list<std::string> names;
};

// Runs each case three times on freshly parsed text: once by copying and removing to get the
// expected outcome, once by taking with the source destroyed first, and once by taking with the
// items destroyed first. The two orders show that neither side depends on the other staying alive.
TEST(ProbeJobDocumentsXml, TakeObjectsForKeyGivesWhatCopyingAndRemovingGives)
{
    // In the first case the wanted names {"a", "B"} match A, b, A and B. Those four are expected
    // among the taken items in document order, and D stays behind. Other cases cover an empty name
    // list, a missing key, a key with odd case and spaces, prefixed names, and two Objects lists
    // under one page or job.
    const TakeManyCase cases[] = {
        {"<Job><A/><b x=\"1\"/><!--c--><A><C/></A>text<B/><D/></Job>", "Job", {"a", "B"}},
        {"<Job><A/><b x=\"1\"/><!--c--><A><C/></A>text<B/><D/></Job>", "Job", {}},
        {"<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/><Note/><OBJECT Id=\"3\"/>"
         "<Repetition/></Objects></Page></Layout></Job>",
         "Job.Layout.Page.Objects", {"Object", "Conditional", "Repetition"}},
        {"<Job><A/><B/></Job>", "Job.Missing", {"A"}},
        {"<Job><A/><B/></Job>", "job . a", {}},
        {"<Job>only text</Job>", "Job", {}},
        {"<Job><!-- only a comment --></Job>", "Job", {"A"}},
        {"<Job><X/></Job>", "Job", {"Y"}},
        {"<Job xmlns:q=\"urn:q\"><q:A q:v=\"1\"/><A/><q:B/></Job>", "Job", {"A"}},
        {"<Job><A v=\"&amp;&lt;&#x41;&quot;\"><![CDATA[x<y&z]]></A><A>&amp;amp;</A></Job>",
         "Job", {"a"}},
        {"<Job><Objects><Object Id=\"1\"/></Objects><Objects><Object Id=\"2\"/></Objects></Job>",
         "Job.Objects", {"Object"}},
    };
    for (const TakeManyCase& c : cases) {
        SCOPED_TRACE(c.text + std::string(" @ ") + c.key);
        // The copy path: every child copied, those named kept, then removed by exact names.
        auto copied = parse(c.text);
        NDataContainerArray all;
        const bool copiedResult = copied->GetObjectsForKey(c.key, all);
        NDataContainerArray wanted;
        std::list<std::string> exact;
        // The loop variable is a reference to the pointer so that std::exchange can null the slot
        // in the array. Otherwise all and wanted would both hold the item and releasing them would
        // destroy it twice.
        for (NDataContainer*& item : all)
            if (nameIn(item->GetMainKey(), c.names)) {
                // Collects the spelling found in the document rather than the one in the case, so
                // the removal names exactly what was kept. Repeated names stay in the list, as
                // with the two A elements of the first case.
                exact.push_back(item->GetMainKey());
                wanted.push_back(std::exchange(item, nullptr));
            }
        // With nothing matched the removal call is skipped, and the expected text is that of the
        // untouched source.
        if (!exact.empty())
            copied->RemoveObjectForKey(c.key, exact);
        // Destroys the copies that were not wanted; the wanted ones have already left this array.
        all.release();

        // Moved out, the source then destroyed before the items are used.
        auto moving = parse(c.text);
        NDataContainerArray taken;
        const bool takenResult = moving->TakeObjectsForKey(c.key, c.names, taken);
        EXPECT_EQ(takenResult, copiedResult);
        // Saved here because moving is destroyed before the items are read, and used again below
        // as the expected text for the third run.
        const std::string left = moving->GetAsString(0);
        EXPECT_EQ(left, copied->GetAsString(0));
        EXPECT_EQ(moving->Count(), copied->Count());
        // From here on the taken items must stand on their own, since the document they came from
        // is gone.
        moving.reset();
        EXPECT_EQ(textsOf(taken), textsOf(wanted));
        for (NDataContainer* item : taken) {
            // A null item ends the whole test, because the next lines dereference it.
            ASSERT_NE(item, nullptr);
            // Reading back the right text is not enough: a taken item must also accept changes and
            // be copied like a document that was parsed by itself.
            EXPECT_TRUE(item->SetAttributeForKey(item->GetMainKey(), "after", "1"));
            EXPECT_NE(item->GetAsString(0).find("after=\"1\""), std::string::npos);
            NXML copy(*static_cast<NXML*>(item));
            EXPECT_EQ(copy.GetAsString(0), item->GetAsString(0));
        }
        taken.release();
        wanted.release();

        // The items destroyed first, the source used afterwards.
        auto second = parse(c.text);
        {
            NDataContainerArray again;
            second->TakeObjectsForKey(c.key, c.names, again);
            again.release();
        }
        EXPECT_EQ(second->GetAsString(0), left);
        // The source must still accept a new child at its root after elements were taken out and
        // destroyed. Listing the root's children afterwards goes through what remains, together
        // with the new Z.
        EXPECT_TRUE(second->SetValueForKey(second->GetMainKey() + ".Z", "z"));
        NDataContainerArray rest;
        second->GetObjectsForKey(second->GetMainKey(), rest);
        rest.release();
    }
}

struct TakeOneCase
{
    const char* text;
    const char* key;
    // With -1 the key names the element itself; from 0 upwards the index picks a child of the
    // element named by key. So "Job.A" with -1 and "Job" with 0 both address A in the first two
    // cases.
    int index;
};

// The expected outcome comes from a get followed by a remove on one document; a single take on a
// second document must give the same result, the same remaining text and the same target.
TEST(ProbeJobDocumentsXml, TakeObjectForKeyGivesWhatGetAndRemoveGive)
{
    // The index cases walk across the ends of the range: Job has two children, so 0 and 1 address
    // A and B, while 2 and -2 lie outside. The cases with text, comments and processing
    // instructions check that both routes count the same nodes.
    const TakeOneCase cases[] = {
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job.A", -1},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job", 0},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job", 1},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job", 2},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job", -2},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job", -1},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job.Missing", -1},
        {"<Job><A x=\"1\"><C/></A><B/></Job>", "Job.Missing", 0},
        {"<Job>t<!--c--><A/><?pi x?>u<B/><![CDATA[d]]><C/></Job>", "Job", 1},
        {"<Job>t<!--c--><A/><?pi x?>u<B/><![CDATA[d]]><C/></Job>", "Job", 2},
        {"<Job><layout n=\"1\"/><Layout n=\"2\"/></Job>", "Job.Layout", -1},
        {"<Job><Extra><Layout n=\"deep\"/></Extra></Job>", "Job.Layout", -1},
        {"<Job xmlns:q=\"urn:q\"><q:A q:v=\"&amp;\"><![CDATA[<x>]]></q:A></Job>", "Job", 0},
        {"<Job><A/></Job>", "", -1},
        {"<Job><A/></Job>", "Job.A.", -1},
    };
    for (const TakeOneCase& c : cases) {
        SCOPED_TRACE(c.text + std::string(" @ ") + c.key + " #" + std::to_string(c.index));
        auto copied = parse(c.text);
        NXML copiedTarget;
        // Both targets start with a document of their own, so the comparison also shows whether a
        // call that fails leaves the old content in place.
        copiedTarget.SetAsString("<Old/>");
        const bool got = copied->GetObjectForKey(c.key, copiedTarget, c.index);
        // The removal runs only after a successful get, and the result is true only when both
        // succeed, which is what the single take call has to answer.
        const bool copiedResult = got && copied->RemoveObjectForKey(c.key, c.index);
        if (got && !copiedResult)       // "nothing changed" where either answers false
            copiedTarget.SetAsString("<Old/>");

        auto moving = parse(c.text);
        NXML target;
        target.SetAsString("<Old/>");
        EXPECT_EQ(moving->TakeObjectForKey(c.key, target, c.index), copiedResult);
        EXPECT_EQ(moving->GetAsString(0), copied->GetAsString(0));
        // The source is destroyed before the target is read, changed and copied, so the target may
        // not rely on it.
        moving.reset();
        EXPECT_EQ(target.GetAsString(0), copiedTarget.GetAsString(0));
        EXPECT_TRUE(target.SetAttributeForKey(target.GetMainKey(), "after", "1"));
        NXML copy(target);
        EXPECT_EQ(copy.GetAsString(0), target.GetAsString(0));
    }
}

struct AdoptCase
{
    const char* name;
    const char* text;
    const char* key;
    std::vector<const char*> members;  // "" is a member without a document
    bool sharedPool;                   // members made from the receiving document's pool
};

// Builds levels nested D elements with nothing inside the innermost; deep(2) gives
// "<D><D></D></D>".
std::string deep(int levels)
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<D>";
    for (int i = 0; i < levels; ++i)
        s += "</D>";
    return s;
}

// Makes one array member and hands it to the caller. Empty text gives an NXML without a document,
// unshared members are simply parsed, and shared ones are built so that their Pool() equals that
// of the receiver.
std::unique_ptr<NXML> member(const std::string& text, NXML& receiver, bool shared)
{
    auto made = std::make_unique<NXML>();
    if (text.empty())
        return made;
    if (!shared)
        return parse(text);
    // A copy taken from a document sharing the receiver's pool.
    NXML holder(receiver);
    // The helper element goes into the holder, a copy of the receiver, so the receiver's own text
    // stays as it was.
    holder.SetValueForKey(holder.GetMainKey() + ".Holder", "");
    auto piece = parse(text);
    NDataContainerArray one;
    // The array owns the piece from here on and destroys it with release(), after the holder has
    // received its own copy.
    one.push_back(piece.release());
    holder.InsertObjectsIntoKey(holder.GetMainKey() + ".Holder", one);
    one.release();
    // Index 0 reads the first child of Holder, which is the inserted piece, into the member. The
    // expectation after it confirms that the member really shares the pool; without that the
    // shared cases would test nothing different.
    holder.GetObjectForKey(holder.GetMainKey() + ".Holder", *made, 0);
    EXPECT_EQ(made->Pool(), receiver.Pool());
    return made;
}

// Inserting copies of the members gives the expected result and text; adopting the same members
// must match it, whether they share the receiver's pool or bring their own.
TEST(ProbeJobDocumentsXml, AdoptObjectsIntoKeyGivesWhatInsertingGives)
{
    // Alone, 997 levels must still parse, because parse() expects success. In a shared member the
    // chain first hangs below Job and Holder and ends at level 999. Below E, which is the fifth
    // level of its document, it would end at level 1002.
    const std::string tooDeep = deep(997);
    const AdoptCase cases[] = {
        {"shared", "<Job><A/></Job>", "Job", {"<P x=\"1\"><Q/></P>", "<R/>"}, true},
        {"own pools", "<Job><A/></Job>", "Job.A", {"<P x=\"1\"><Q/></P>", "<R/>"}, false},
        {"empty member", "<Job><A/></Job>", "Job", {"<P/>", "", "<R/>"}, true},
        {"empty member, own", "<Job><A/></Job>", "Job", {"<P/>", "", "<R/>"}, false},
        {"missing key", "<Job><A/></Job>", "Job.Missing", {"<P/>"}, true},
        {"no members", "<Job><A/></Job>", "Job", {}, true},
        {"entities", "<Job/>", "Job",
         {"<P v=\"&amp;&lt;\"><![CDATA[a<b]]><!--c--></P>", "<q:R xmlns:q=\"urn:q\"/>"}, false},
        {"too deep", "<Job><A><B><C><E/></C></B></A></Job>", "Job.A.B.C.E", {"<P/>", tooDeep.c_str()}, false},
        {"too deep, shared", "<Job><A><B><C><E/></C></B></A></Job>", "Job.A.B.C.E", {"<P/>", tooDeep.c_str()}, true},
    };
    for (const AdoptCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto copied = parse(c.text);
        NDataContainerArray copies;
        for (const char* m : c.members)
            copies.push_back(member(m, *copied, c.sharedPool).release());
        const bool copiedResult = copied->InsertObjectsIntoKey(c.key, copies);
        // The members are destroyed before the document is compared, so the expected text comes
        // from a document that no longer has them around.
        copies.release();

        auto moving = parse(c.text);
        NDataContainerArray members;
        for (const char* m : c.members)
            members.push_back(member(m, *moving, c.sharedPool).release());
        EXPECT_EQ(moving->AdoptObjectsIntoKey(c.key, members), copiedResult);
        // Checked in every case, whatever AdoptObjectsIntoKey returned: members are expected to be
        // empty afterwards also for the missing key and the nesting cases, so a caller cannot go
        // on using them.
        for (NDataContainer* m : members)
            EXPECT_TRUE(m->Empty()) << "a member keeps its document";
        // The members destroyed first, then the document used and saved.
        members.release();
        EXPECT_EQ(moving->GetAsString(0), copied->GetAsString(0));
        EXPECT_EQ(moving->Count(), copied->Count());
        NXML copy(*moving);
        // The copy is made while the document lives and read after it is gone, which shows that
        // copying adopted elements gives an independent document.
        moving.reset();
        EXPECT_EQ(copy.GetAsString(0), copied->GetAsString(0));
    }
}

// The receiver destroyed before a member that gave it its root.
TEST(ProbeJobDocumentsXml, AdoptedElementsOutliveTheirMembersAndTheReceiver)
{
    // Three things derive from the receiver: the emptied members, a full copy and a part read by
    // key. The receiver goes first, then the members, and the copy and the part must still give
    // their exact text.
    auto receiver = parse("<Job><A/></Job>");
    NDataContainerArray members;
    members.push_back(member("<P><Q v=\"1\"/></P>", *receiver, true).release());
    ASSERT_TRUE(receiver->AdoptObjectsIntoKey("Job", members));
    NXML saved(*receiver);
    NXML part;
    ASSERT_TRUE(receiver->GetObjectForKey("Job.P", part, -1));
    receiver.reset();
    members.release();
    EXPECT_EQ(saved.GetAsString(0), "<Job><A/><P><Q v=\"1\"/></P></Job>");
    EXPECT_EQ(part.GetAsString(0), "<P><Q v=\"1\"/></P>");
}

// ------------------------------------------------------------------ the job classes

std::string here()
{
    return JOB_DOCUMENTS_DATA;
}

// Lists the .xml files of both directories with their full paths. A directory that cannot be
// opened is skipped without a message, so the caller has to check that enough files were found.
std::vector<std::string> corpusFiles()
{
    std::vector<std::string> out;
    for (const std::string& dir : {here() + "/data/JobFuzz",
                                   here() + "/../../tests/data/JobDocumentFuzz"}) {
        DIR* d = opendir(dir.c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Requires more than four characters, so a file named just ".xml" is left out; the
            // extension must be in lower case.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir gives no fixed order; sorting keeps the order of runs and traces the same
    // everywhere.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads in binary mode so that line ends reach the parser unchanged. A file that cannot be opened
// gives an empty string instead of an error.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records both the value ObjectsAddr returns and the number of pointers it filled in, then each
// object's saved text. The pointers are only borrowed; the documents from GetData(0) are destroyed
// by textOf.
void describeObjects(NRipPage& page, std::vector<std::string>& lines)
{
    lines.push_back("children " + std::to_string(page.Size()));
    std::vector<NRipObject*> objects;
    lines.push_back("objects " + std::to_string(page.ObjectsAddr(&objects, 0)) + " " +
                    std::to_string(objects.size()));
    for (NRipObject* object : objects)
        lines.push_back("object " + textOf(object->GetData(0)));
}

void describePage(NRipPage& page, std::vector<std::string>& lines)
{
    NDataContainer* own = page._getById(0);
    lines.push_back("page own " + (own ? own->GetAsString(0) : std::string("<none>")));
    describeObjects(page, lines);
    lines.push_back("page saved " + textOf(page.GetData(0)));
}

// Records the layout's own document, each page in order and then the save, twice. The second save
// reveals state that a first save changes differently on the moving and the copying route.
void describeLayout(NRipLayout& layout, std::vector<std::string>& lines)
{
    NDataContainer* own = layout._getById(0);
    lines.push_back("layout own " + (own ? own->GetAsString(0) : std::string("<none>")));
    lines.push_back("pages " + std::to_string(layout.Size()));
    for (unsigned i = 0; i < layout.Size(); ++i)
        describePage(*layout[i], lines);
    lines.push_back("layout saved " + textOf(layout.GetData(0)));
    lines.push_back("layout saved again " + textOf(layout.GetData(0)));
}

void describeJob(NRipJob& job, std::vector<std::string>& lines)
{
    NDataContainer* own = job._getById(0);
    lines.push_back("job own " + (own ? own->GetAsString(0) : std::string("<none>")));
    describeLayout(*job.LayoutAddr(), lines);
    lines.push_back("job saved " + textOf(job.GetData(0)));
    lines.push_back("job saved again " + textOf(job.GetData(0)));
}

// Everything reachable after loading `text` as its root's element, the document destroyed
// first; then the same element loaded a second time, and a copy of it.
std::vector<std::string> loadAndDescribe(const std::string& text, bool copying,
                                         RecordingHandler& handler)
{
    std::vector<std::string> lines;
    NXML probe;
    // Both routes then return this one line and compare equal, so text that does not parse passes
    // without loading anything.
    if (!probe.SetAsString(text))
        return {"does not parse"};
    // The root name alone chooses the class to load, without regard to case: Job, Layout, and a
    // page for anything else. The probe is always a plain document, so both routes choose alike.
    const std::string root = probe.GetMainKey();
    // Records the result of SetData and destroys the document before anything is described, so the
    // element must hold all it needs by then.
    auto load = [&](NRipBaseObject& element) {
        auto data = parse(text, copying);
        lines.push_back("load " + std::to_string(element.SetData(data.get())));
        data.reset();
    };
    if (strcasecmp(root.c_str(), "Job") == 0) {
        NRipJob job;
        load(job);
        describeJob(job, lines);
        load(job);  // the same job loaded twice
        describeJob(job, lines);
        // The clone and the assigned job are compared through their saved text only, which covers
        // copying a job whose parts may have been moved out of a document.
        NRipJob clone(job, nullptr);
        lines.push_back("clone saved " + textOf(clone.GetData(0)));
        NRipJob assigned;
        assigned = job;
        lines.push_back("assigned saved " + textOf(assigned.GetData(0)));
    }
    else if (strcasecmp(root.c_str(), "Layout") == 0) {
        NRipLayout layout;
        load(layout);
        describeLayout(layout, lines);
        load(layout);
        describeLayout(layout, lines);
        NRipLayout adopted;
        // The released pointer hands the document over to the layout, so nothing here deletes it,
        // unlike SetData in load, where the caller keeps and destroys it.
        lines.push_back("adopt " + std::to_string(adopted._adopt(parse(text, copying).release())));
        describeLayout(adopted, lines);
        NRipLayout copy;
        copy._copy(layout);
        lines.push_back("copy saved " + textOf(copy.GetData(0)));
    }
    else {
        NRipPage page;
        load(page);
        describePage(page, lines);
        load(page);
        describePage(page, lines);
    }
    // Reports raised during loading and saving are part of the outcome, in their order. They are
    // cleared afterwards because both runs use the same handler and the second would otherwise
    // also list those of the first.
    lines.push_back("reports " + std::to_string(handler.reports.size()));
    for (const std::string& r : handler.reports)
        lines.push_back("report " + r);
    handler.reports.clear();
    return lines;
}

// Supplies the comparison used by the corpus and hostile tests; the handler that gathers the
// reports comes from the base fixture.
class ProbeJobDocumentsJob : public JobModelTest
{
protected:
    // Only agreement between the two routes is checked, not whether the load succeeds: a document
    // refused in the same way by both passes.
    void compare(const std::string& text)
    {
        const std::vector<std::string> copied = loadAndDescribe(text, true, handler);
        const std::vector<std::string> moved = loadAndDescribe(text, false, handler);
        expectSame(moved, copied);
    }
};

TEST_F(ProbeJobDocumentsJob, CorpusDocumentsLoadAndSaveAsCopiesDo)
{
    const std::vector<std::string> files = corpusFiles();
    // Stops the test when too few files turn up, for instance because a directory could not be
    // opened; otherwise the loop could pass without comparing anything.
    ASSERT_GE(files.size(), 6u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        compare(readAll(file));
    }
}

// The page uses Id 1, so object Ids start at 2: the first object is Id 2 with name n0, and a count
// of 10000 ends at Id 10001 with name n9999.
std::string manyObjects(int count)
{
    std::string s = "<Job><Layout><Page Id=\"1\"><Objects>";
    for (int i = 0; i < count; ++i)
        s += "<Object Id=\"" + std::to_string(i + 2) + "\"><Name>n" + std::to_string(i) +
             "</Name></Object>";
    return s + "</Objects></Page></Layout></Job>";
}

// Even levels open a Conditional and odd ones a Repetition, each with its own Objects list, and
// the closing loop runs backwards so that the tags match. Two levels give a Conditional around a
// Repetition around one Object; 200 levels put that Object at element depth 405.
std::string nestedContainers(int levels)
{
    std::string s = "<Job><Layout><Page Id=\"1\"><Objects>";
    for (int i = 0; i < levels; ++i)
        s += i % 2 ? "<Repetition><Objects>" : "<Conditional condition=\"x\"><Objects>";
    s += "<Object Id=\"2\"/>";
    for (int i = levels - 1; i >= 0; --i)
        s += i % 2 ? "</Objects></Repetition>" : "</Objects></Conditional>";
    return s + "</Objects></Page></Layout></Job>";
}

TEST_F(ProbeJobDocumentsJob, HostileDocumentsLoadAndSaveAsCopiesDo)
{
    // Roots of Layout and Page are included on purpose, since they reach the other branches of
    // loadAndDescribe, among them adopting a document straight into a layout.
    const std::string cases[] = {
        // duplicate layouts and pages, of any case
        "<Job><Layout><Page Id=\"1\"/></Layout><Layout><Page Id=\"2\"/></Layout></Job>",
        "<Job><layout><Page Id=\"1\"/></layout><LAYOUT><Page Id=\"2\"/></LAYOUT>"
        "<Layout><Page Id=\"3\"/></Layout></Job>",
        "<Job><Layout><Page Id=\"1\"/><page Id=\"1\"/><PAGE Id=\"2\"><objects>"
        "<object Id=\"3\"/></objects></PAGE></Layout></Job>",
        "<JOB><Layout><Page Id=\"1\"/></Layout></JOB>",
        // other nodes between the children
        "<Job>t<!-- a --><Output/><?pi x?><!-- b --><Layout><!-- c -->u<Page Id=\"1\">"
        "<!-- d --><Objects><!-- e --><Object Id=\"2\"/>v<Object Id=\"3\"/></Objects>"
        "</Page></Layout></Job>",
        // a layout only deeper down, and a child named as the root
        "<Job><Extra><Layout><Page Id=\"9\"/></Layout></Extra></Job>",
        "<Job><Job><Layout><Page Id=\"9\"/></Layout></Job></Job>",
        // entities, CDATA and namespaces
        "<Job name=\"a&amp;b&lt;&#x41;\"><Layout note=\"&quot;&apos;\"><Page Id=\"1\">"
        "<Objects><Object Id=\"2\"><Name><![CDATA[x&y<z>]]></Name><Text>&amp;amp;</Text>"
        "</Object></Objects></Page></Layout></Job>",
        "<Job xmlns:q=\"urn:q\"><q:Extra/><q:Layout><Page Id=\"5\"/></q:Layout>"
        "<Layout q:attr=\"1\"><Page Id=\"1\" q:v=\"2\"><Objects><q:Object/><Object Id=\"2\"/>"
        "</Objects></Page></Layout></Job>",
        // several lists in one page, unknown children among the items
        "<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/><Note/></Objects>"
        "<Transformations><Flip direction=\"vertical\"/></Transformations>"
        "<Objects><Conditional condition=\"x\"><Objects><Object Id=\"3\"/><Other/></Objects>"
        "</Conditional></Objects><Transformations/><Extra/></Page></Layout></Job>",
        // a page failing mid-list, and an object list after a failing container
        "<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/></Objects></Page>"
        "<Page Id=\"1000000\"><Objects><Object Id=\"3\"/></Objects></Page>"
        "<Page Id=\"4\"/></Layout><Output/></Job>",
        "<Job><Sources/><Layout><Page Id=\"1\"/><Page Id=\"1000000\"/></Layout>"
        "<PrintScheme/></Job>",
        "<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/><Object Id=\"1000000\"/>"
        "<Conditional condition=\"x\"><Objects><Object Id=\"-3\"/></Objects></Conditional>"
        "</Objects></Page></Layout></Job>",
        "<Layout><Page Id=\"1\"/><Page Id=\"1000000\"/><Page Id=\"3\"/></Layout>",
        "<Page Id=\"1\"><Objects><Object Id=\"2\"/><Object Id=\"1000000\"/>"
        "<Object Id=\"3\"/></Objects></Page>",
        "<Page Id=\"1\"><Objects><Object Id=\"2\"/></Objects><Objects><Object Id=\"-1\"/>"
        "</Objects><Objects><Object Id=\"5\"/></Objects></Page>",
        // empty and odd
        "<Job/>",
        "<Job><Layout/></Job>",
        "<Job><Layout>text only</Layout></Job>",
        "<Page/>",
        "<Layout><Page/></Layout>",
        nestedContainers(200),
        manyObjects(10000),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 300));
        compare(text);
    }
}

// Saving, loading the saved text again and saving once more gives the same text.
TEST_F(ProbeJobDocumentsJob, SavedJobsLoadBackToTheSameText)
{
    const std::string cases[] = {
        readAll(here() + "/data/JobFuzz/job.xml"),
        "<Job>t<!-- a --><Output/><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/>"
        "</Objects></Page></Layout></Job>",
        nestedContainers(200),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 200));
        // The result of the first load is not checked, as the input may be changed on the way in.
        // What counts is that the text saved from it loads with result 0 and saves to exactly the
        // same text again.
        NRipJob first;
        {
            auto data = parse(text);
            first.SetData(data.get());
        }
        const std::string saved = textOf(first.GetData(0));
        NRipJob second;
        {
            auto data = parse(saved);
            EXPECT_EQ(second.SetData(data.get()), 0);
        }
        EXPECT_EQ(textOf(second.GetData(0)), saved);
        handler.reports.clear();
    }
}

}  // namespace
