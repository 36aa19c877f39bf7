// ProbeJobDocuments2Test.cpp (qorRipEngine tests)
// Outside probe of the faster job-document paths: in-place attribute reads against copies,
// schema tables against their entries run one by one, job loads from a plain document against
// the same from a container class of its own (which every load copies from) and against the
// documents a plain copy gives, and fresh elements of every kind, alone and across threads.

#include "FontConfigTestSupport.h"
#include "JobModelTestSupport.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NPath.h"
#include "NRipConditional.h"
#include "NRipContainer.h"
#include "NRipEncodingOptions.h"
#include "NRipInk.h"
#include "NRipInkset.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipOutput.h"
#include "NRipOutputPrintScheme.h"
#include "NRipPage.h"
#include "NRipPrintScheme.h"
#include "NRipRepetition.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NRipTransformable.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"

#include "NDuvEVEAssignTransform.h"
#include "NDuvEVEConvertTransform.h"
#include "NDuvEVEProofingTransform.h"
#include "NRipBandAdditionTransform.h"
#include "NRipBandCountTransform.h"
#include "NRipBandOrderTransform.h"
#include "NRipBitsPerComponentTransform.h"
#include "NRipBlurTransform.h"
#include "NRipCacheTransform.h"
#include "NRipCodeTransform.h"
#include "NRipColorationExTransform.h"
#include "NRipColorlayoutExTransform.h"
#include "NRipCropTransform.h"
#include "NRipFlipTransform.h"
#include "NRipGammaTransform.h"
#include "NRipGradientTransform.h"
#include "NRipHalftoneTransform.h"
#include "NRipInkLimitTransform.h"
#include "NRipLayoutspecialTransform.h"
#include "NRipMapLutTransform.h"
#include "NRipPosterizeTransform.h"
#include "NRipQorRapportTransform.h"
#include "NRipRotateTransform.h"
#include "NRipScaleTransform.h"
#include "NRipSharpenTransform.h"
#include "NRipTextTransform.h"
#include "NRipTexturizeTransform.h"
#include "NRipVantelCMMTransform.h"
#include "NRipVirtualVisionTransform.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// A document of its own class: the loads see no plain document and take the copying paths.
class ProbeCopyingXML : public NXML
{
    QOR_DECLARE_CREATABLE_CLASS(ProbeCopyingXML)
public:
    ProbeCopyingXML() = default;
};
QOR_IMPLEMENT_CREATABLE_CLASS(ProbeCopyingXML, NXML)

namespace {

// The initializer of this variable is what registers the environment, during static initialization
// and so before the tests run. GoogleTest takes ownership of the object, so the pointer must not
// be deleted here.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorProbeJobDocs2Fonts"));

// The caller owns the document. A text that does not parse is recorded as a test failure, but the
// document is still returned, so the pointer is not null and the test goes on. The message is cut
// to 200 characters because some documents here hold 10 000 elements. With copying set, the same
// text goes into a ProbeCopyingXML, which is how a test picks the load path to compare.
std::unique_ptr<NXML> parse(const std::string& text, bool copying = false)
{
    std::unique_ptr<NXML> xml(copying ? new ProbeCopyingXML : new NXML);
    EXPECT_TRUE(xml->SetAsString(text)) << text.substr(0, 200);
    return xml;
}

// Takes ownership of the container and deletes it once its text is read. It suits what GetData
// returns, which the caller has to free. A pointer from _getById must go through ownText instead,
// since the element keeps that container and would be left with a deleted one.
std::string textOf(NDataContainer* data)
{
    std::unique_ptr<NDataContainer> owned(data);
    return owned ? owned->GetAsString(0) : std::string("<null>");
}

// Reads container 0 where it lies and leaves it with the element. An element without that
// container gives a marker text instead of a crash, so both sides of a comparison can show the
// absence as a line of their own.
std::string ownText(NRipBaseObject& element)
{
    NDataContainer* own = element._getById(0);
    return own ? own->GetAsString(0) : std::string("<none>");
}

// The input is read while a second string is written, so the ampersand that begins a replacement
// is not escaped again. Apostrophes stay as they are, which is correct only because GenNode::write
// puts attribute values in double quotes. Other bytes pass unchanged, so multi-byte characters
// survive.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Nests elements of one name inside each other, numbering them from 0 at the outermost, and puts
// the inner text into the deepest one. Two levels of D around X give D level 0, D level 1, X and
// two end tags. The end tags need no order of their own because the names are equal. With levels 0
// the result is the inner text alone.
std::string deepElements(const std::string& name, int levels, const std::string& inner = "")
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<" + name + " level=\"" + std::to_string(i) + "\">";
    s += inner;
    for (int i = 0; i < levels; ++i)
        s += "</" + name + ">";
    return s;
}

// Compares two line lists, naming the first lines that differ (the lists can be long).
void expectSameLines(const std::vector<std::string>& got, const std::vector<std::string>& want,
                     const char* gotName, const char* wantName)
{
    // A difference in length is recorded without stopping, and the lines both lists have are still
    // compared. One extra line in the middle shifts the rest, so nearly everything after it would
    // differ. The limit of six keeps such a case readable.
    EXPECT_EQ(got.size(), want.size());
    int shown = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()) && shown < 6; ++i)
        if (got[i] != want[i]) {
            // ADD_FAILURE marks the test as failed without leaving the function, so later lines
            // are still looked at. Lines can hold whole saved jobs, hence the cut at 700
            // characters. Two lines that differ further on look equal in the message, though the
            // comparison itself used them in full.
            ADD_FAILURE() << "line " << i << " differs:\n " << gotName << ": "
                          << got[i].substr(0, 700) << "\n " << wantName << ": "
                          << want[i].substr(0, 700);
            ++shown;
        }
}

// ------------------------------------------------------------------ in-place attribute reads

TEST(ProbeJobDocuments2Xml, AttributesAtKeyReadsWhatACopyOfTheElementHolds)
{
    // One element with the attributes a0 to a999, where the value is seven times the number: a3
    // holds 21 and a999 holds 6993. A read that mixes up neighbouring attributes therefore shows a
    // wrong value and not just a wrong name.
    std::string manyAttributes = "<Job><Object";
    for (int i = 0; i < 1000; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"" + std::to_string(i * 7) + "\"";
    manyAttributes += "/></Job>";
    // The key starts with one D and the loop adds 899 more, which gives 900 steps, as many as the
    // elements deepElements makes for the last case. The same key with one more step leads below
    // the deepest element and finds nothing.
    std::string deepKey = "D";
    for (int i = 1; i < 900; ++i)
        deepKey += ".D";

    // One document and the keys looked up in it. Keys that lead nowhere are as useful as good
    // ones, because both ways of reading must then agree that there is no element.
    struct Case
    {
        std::string text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"<Job a=\"1\" B=\"2\" c=\"&amp;&lt;&#x41;&quot;&apos;\" d=\"\"><Object Id=\"1\" ID=\"2\" "
         "id=\"3\"/><object Id=\"4\"/><OBJECT/></Job>",
         {"Job", "job", "JOB", "Job.Object", "job.object", " Job . OBJECT ", "Job.Missing",
          "Job.Missing.Job", "Job.Missing.Object", "", ".", "..", "Job..Object", "Object",
          "Job.Object.Job", "Job.Object.", "Job.Object.Id", "Job.Objec", "Job.Objects"}},
        // namespaces: prefixed names are names like any other
        {"<Job xmlns=\"urn:d\" xmlns:q=\"urn:q\" q:a=\"1\" a=\"2\"><q:Object q:Id=\"5\" Id=\"6\"/>"
         "<Object Id=\"7\" xmlns:r=\"urn:r\" r:Id=\"8\"/></Job>",
         {"Job", "Job.Object", "Job.q:Object", "Job.Q:OBJECT"}},
        // other nodes between the children; attribute values the parser normalises
        {"<Job><!--c--><?pi x?><![CDATA[t<u>]]>text<Object v=\"&#10;&#9;x\" w=\"a\nb\tc\" "
         "x=\"&#x20AC;&#233;\"/><!--d--></Job>",
         {"Job", "Job.Object"}},
        // the first of several elements with one name, whatever their case
        {"<Job><Layout n=\"1\"/><layout n=\"2\"/><Layout n=\"3\"><Page Id=\"9\"/></Layout></Job>",
         {"Job.Layout", "Job.LAYOUT", "Job.Layout.Page", "Job.Page"}},
        {"<Job><Extra><Layout n=\"deep\"><Page Id=\"1\"/></Layout></Extra></Job>",
         {"Job.Layout", "Job.Extra.Layout", "Job.Extra.Layout.Page", "Job.Layout.Page"}},
        {"<Page Id=\"1\" width=\"10mm\"/>", {"Page", "Job", "Job.Page", "page"}},
        {manyAttributes, {"Job.Object", "Job"}},
        {deepElements("D", 900), {deepKey, deepKey + ".D", "D.D"}},
    };
    // The expected answers are not written down. GetObjectForKey copies the element out, and
    // whatever that copy says, found or not, is what the in-place reads have to say. A new case
    // therefore needs just a text and keys.
    for (const Case& c : cases) {
        auto xml = parse(c.text);
        for (const std::string& key : c.keys) {
            SCOPED_TRACE(c.text.substr(0, 160) + " @ " + key.substr(0, 40));
            // A new target for each key, so that attributes copied for one key cannot stay behind
            // and be taken for those of the next.
            NXML copy;
            const bool found = xml->GetObjectForKey(key, copy, -1);
            // The list starts with an entry that no document here contains. If the call failed to
            // empty the list, this entry would remain and the comparison with the copy's
            // attributes would fail, also for a key that finds nothing, where an empty list is
            // expected.
            std::vector<NDataContainerAttributes> all = {{"stale", "stale"}};
            EXPECT_EQ(xml->AttributesAtKey(key, all), found);
            std::vector<std::string> want;
            std::vector<std::string> got;
            // The attribute pointer can be null, which is taken as no attributes. The names and
            // values are joined in the order they are stored, so the comparison below also covers
            // the order in which the in-place read returns them.
            if (found && copy.GetMainAttributesPtr())
                for (const NDataContainerAttributes& a : *copy.GetMainAttributesPtr())
                    want.push_back(a.name + "=" + a.value);
            for (const NDataContainerAttributes& a : all)
                got.push_back(a.name + "=" + a.value);
            EXPECT_EQ(got, want);

            // Each attribute read alone, under its own name and under other cases.
            for (const NDataContainerAttributes& a : all) {
                // The name stale occurs in no document of the list, so the second turn asks for an
                // absent attribute on an element that does exist.
                for (std::string name : {a.name, std::string("stale")}) {
                    std::string upper = name;
                    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
                    for (const std::string& n : {name, upper}) {
                        // Both outputs start out wrong for an absent attribute: a text and true.
                        // The call must write both of them, an empty value and false, and may not
                        // leave them as they were when it finds nothing.
                        std::string value = "old";
                        bool present = true;
                        // Two answers come back. The return value says whether the key leads to an
                        // element, and present says whether that element has the attribute. An
                        // existing element without the attribute gives true and false.
                        const bool there = xml->AttributeAtKey(key, n, value, present);
                        EXPECT_EQ(there, found);
                        std::string copied;
                        // The copy decides which spelling wins when attributes differ in case
                        // alone. In the first case the Object holds Id, ID and id with the values
                        // 1, 2 and 3, and the in-place read has to choose the same one as the copy
                        // for each name asked.
                        const bool copyHas = found && copy.GetMainAttributeByName(n, copied);
                        EXPECT_EQ(present, copyHas) << n;
                        EXPECT_EQ(value, copyHas ? copied : std::string()) << n;
                    }
                }
            }
        }
    }

    // A document that was given no text has no element to find. The call must answer false rather
    // than follow a missing root.
    NXML none;
    std::vector<NDataContainerAttributes> all = {{"stale", "stale"}};
    EXPECT_FALSE(none.AttributesAtKey("Job", all));
}

// Moving an element out of a large or deep document gives what copying it and removing it give.
TEST(ProbeJobDocuments2Xml, TakeObjectForKeyOnLargeAndDeepDocuments)
{
    // The 10 000 Objects have the Ids 0 to 9999 in document order, so Id and child index agree.
    // The indexes below take the first, one in the middle and the last of them, and then 10000,
    // one past the end. The comment and the escaped name inside each show whether a moved element
    // keeps its whole content.
    std::string many = "<Job><Objects>";
    for (int i = 0; i < 10000; ++i)
        many += "<Object Id=\"" + std::to_string(i) + "\"><!--c" + std::to_string(i) +
                "--><Name>&amp;" + std::to_string(i) + "</Name></Object>";
    many += "</Objects></Job>";
    // Job followed by 990 steps, to match the 990 nested elements made next. The innermost one
    // holds a CDATA section and an element E, so indexes 0 and 1 at this key probe what counts as
    // a child there.
    std::string deepKey = "Job";
    for (int i = 0; i < 990; ++i)
        deepKey += ".D";
    const std::string deep = "<Job>" + deepElements("D", 990, "<![CDATA[x]]><E a=\"1\"/>") +
                             "</Job>";
    struct Case
    {
        // Points at one of the two texts above so that the large strings are not copied into each
        // case. Both strings are declared before the array and so outlive it.
        const std::string* text;
        std::string key;
        int index;
    };
    const Case cases[] = {
        {&many, "Job.Objects", 0},     {&many, "Job.Objects", 5000}, {&many, "Job.Objects", 9999},
        {&many, "Job.Objects", 10000}, {&many, "Job.Objects", -1},   {&many, "Job.Objects.Object", -1},
        {&deep, deepKey, 0},           {&deep, deepKey, 1},          {&deep, deepKey, -1},
        {&deep, "Job.D", -1},          {&deep, "Job.D.D.D", 0},
    };
    // The same operation runs on two parses of the same text: copy then remove on the first, a
    // single take on the second. Afterwards both the remaining documents and the elements taken
    // out are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 40) + " #" + std::to_string(c.index));
        auto copied = parse(*c.text);
        NXML copiedTarget;
        // Both targets hold an old document before the call. When nothing can be taken, the final
        // comparison thus also tells whether the target was left as it was or was changed in the
        // same way as by the copying call.
        copiedTarget.SetAsString("<Old/>");
        const bool got = copied->GetObjectForKey(c.key, copiedTarget, c.index);
        const bool copiedResult = got && copied->RemoveObjectForKey(c.key, c.index);
        // The element could be copied but not removed. A take is one step that either happens or
        // does not, so here it must answer false and leave its target alone. The reference target
        // is put back to the old document to express that.
        if (got && !copiedResult)
            copiedTarget.SetAsString("<Old/>");

        auto moving = parse(*c.text);
        NXML target;
        target.SetAsString("<Old/>");
        EXPECT_EQ(moving->TakeObjectForKey(c.key, target, c.index), copiedResult);
        EXPECT_EQ(moving->Count(), copied->Count());
        // EXPECT_TRUE on the comparison prints no operands when it fails. EXPECT_EQ would print
        // both texts, here with 10 000 elements in them.
        EXPECT_TRUE(moving->GetAsString(0) == copied->GetAsString(0));
        // The source is destroyed before the target is read. A moved element that still relied on
        // the document it came from would now show, so this line must stay ahead of the checks on
        // the target.
        moving.reset();
        EXPECT_TRUE(target.GetAsString(0) == copiedTarget.GetAsString(0));
        EXPECT_EQ(target.Count(), copiedTarget.Count());
        // The moved element is a document of its own: it takes changes and copies.
        EXPECT_TRUE(target.SetAttributeForKey(target.GetMainKey(), "after", "1"));
        // A copy taken after the change, so it must carry the new attribute too.
        NXML copy(target);
        EXPECT_TRUE(copy.GetAsString(0) == target.GetAsString(0));
    }
}

// ------------------------------------------------------------------ schema tables

struct NamedTable
{
    // The name is used in messages. The table pointer leads to the first entry of an array whose
    // end is marked by an entry without a validator, and the loops over tables stop there because
    // no length is kept.
    const char* name;
    const NRipValidationManager* table;
};

// The table tests walk this list, so a transform takes part in them once it has a line here. A
// table with no entries fails the first table test, which counts them against the size of the
// list.
const NamedTable kTables[] = {
    {"DuvEVEAssign", NDuvEVEAssignTransform::validations},
    {"DuvEVEConvert", NDuvEVEConvertTransform::validations},
    {"DuvEVEProofing", NDuvEVEProofingTransform::validations},
    {"BandAddition", NRipBandAdditionTransform::validations},
    {"BandCount", NRipBandCountTransform::validations},
    {"BandOrder", NRipBandOrderTransform::validations},
    {"BitsPerComponent", NRipBitsPerComponentTransform::validations},
    {"Blur", NRipBlurTransform::validations},
    {"Cache", NRipCacheTransform::validations},
    {"Code", NRipCodeTransform::validations},
    {"ColorationEx", NRipColorationExTransform::validations},
    {"ColorlayoutEx", NRipColorlayoutExTransform::validations},
    {"Crop", NRipCropTransform::validations},
    {"Flip", NRipFlipTransform::validations},
    {"Gamma", NRipGammaTransform::validations},
    {"Gradient", NRipGradientTransform::validations},
    {"Halftone", NRipHalftoneTransform::validations},
    {"InkLimit", NRipInkLimitTransform::validations},
    {"Layoutspecial", NRipLayoutspecialTransform::validations},
    {"MapLut", NRipMapLutTransform::validations},
    {"Posterize", NRipPosterizeTransform::validations},
    {"QorRapport", NRipQorRapportTransform::validations},
    {"Rotate", NRipRotateTransform::validations},
    {"Scale", NRipScaleTransform::validations},
    {"Sharpen", NRipSharpenTransform::validations},
    {"Text", NRipTextTransform::validations},
    {"Texturize", NRipTexturizeTransform::validations},
    {"VantelCMM", NRipVantelCMMTransform::validations},
    {"VirtualVision", NRipVirtualVisionTransform::validations},
};

// Collects what the error handler of this thread is told.
class ThreadRecorder : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Writes the report as name, colon and message. A later test compares against this exact form
    // with the text "Out of range: 20 [1, 9]", so changing it here means changing it there.
    void exception(const NException& e) override
    {
        reports.push_back(std::string(e.name()) + ": " + e.message());
    }
    void exception(const std::exception& e) override
    {
        reports.push_back(std::string("std: ") + e.what());
    }
    void exception() override { reports.push_back("unknown"); }
    // Reports stay in the order they came until someone clears them. There is no lock, so a
    // recorder may serve one thread only. The eight-thread test makes one for each thread for that
    // reason.
    std::vector<std::string> reports;
};

// One element of a generated document.
struct GenNode
{
    std::string name;
    // A list of pairs and not a map, because the order of attributes matters to the reads under
    // test and because one name may appear in several spellings. Two attributes spelled exactly
    // alike would not be well-formed XML, so whoever adds one has to check for that first.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<GenNode>> children;

    // Finds the first child of that name in any case, or appends a new one with the spelling asked
    // for. The returned pointer stays valid when more children are added, because the vector holds
    // pointers and moving those does not move the nodes.
    GenNode* child(const std::string& want)
    {
        for (auto& c : children)
            if (strcasecmp(c->name.c_str(), want.c_str()) == 0)
                return c.get();
        children.push_back(std::make_unique<GenNode>());
        children.back()->name = want;
        return children.back().get();
    }
    // Writes the start tag, then the text, then the children. An empty element gets a start and an
    // end tag as well. The text is put out in one piece ahead of the children, so text between or
    // after them cannot be expressed here.
    void write(std::string& out) const
    {
        out += "<" + name;
        for (const auto& a : attributes)
            out += " " + a.first + "=\"" + escaped(a.second) + "\"";
        out += ">";
        out += escaped(text);
        for (const auto& c : children)
            c->write(out);
        out += "</" + name + ">";
    }
};

// Job.Page.Object becomes three parts. Empty pieces are dropped, so a key of dots alone gives an
// empty list, which the caller takes as nothing to build. Blanks are kept as part of a name, so
// keys passed in must have none around the dots.
std::vector<std::string> splitKey(const std::string& key)
{
    std::vector<std::string> parts;
    std::string piece;
    std::istringstream in(key);
    while (std::getline(in, piece, '.'))
        if (!piece.empty())
            parts.push_back(piece);
    return parts;
}

// One draw decides: one time in six lower case, one time in six upper case, otherwise unchanged. A
// name that is already in that case comes back the same, so callers cannot count on a different
// spelling.
std::string caseVariant(const std::string& name, std::mt19937& random)
{
    std::string out = name;
    switch (random() % 6) {
    case 0: std::transform(out.begin(), out.end(), out.begin(), ::tolower); break;
    case 1: std::transform(out.begin(), out.end(), out.begin(), ::toupper); break;
    default: break;
    }
    return out;
}

// One list serves entries of every type, so that number ranges meet words and word lists meet
// numbers. The long integers sit at the edges of 32 bits: 2147483647 is the largest signed value,
// 2147483648 is one above it and -2147483649 is one below the smallest. Changing the length of the
// list changes which value a draw picks, and with it the documents a fixed seed gives.
const char* const kHostileValues[] = {
    "", "0", "1", "2", "3", "4", "-1", "8", "16", "50", "100", "101", "255", "256", "1000",
    "0.5", "1.5", "1,5", "1.2.3", "1e5", "2147483647", "2147483648", "-2147483649",
    "4294967296", "99999999999999999999", " 7", "7 ", "+5", "-0", "0x10", "abc", "NaN", "inf",
    "${v}", "${", "x${v}", "10mm", "5cm", "1in", "3pt", "12px", "a|b", "1|2", "1|", "|",
    "yes", "no", "true", "false", "on", "off", "left", "top", "normal", "multiply", "RGB",
    "CMYK", "Lab", "vertical", "horizontal", "both", "perceptual", "relative", "&<>\"",
    "/nonexistent/file.icc", "/tmp", "..", "../../etc/passwd", "\xc3\xa9", "-100000000",
};

// A document for `table`'s root holding, per entry, a random value in a random spelling.
std::string generatedDocument(const NRipValidationManager* table, std::mt19937& random)
{
    // Builds the document as a tree first and writes it out at the end, because several entries
    // can name the same element and have to meet in one node.
    GenNode root;
    bool haveRoot = false;
    for (const NRipValidationManager* entry = table; entry->Validator(); ++entry) {
        const NRipValidator& v = *entry->Validator();
        const std::vector<std::string> parts = splitKey(v.Element());
        if (parts.empty())
            continue;
        // The first entry with a key names the root. A document has one root, so entries that
        // start with another name are passed over. This happens before the first draw, so whether
        // a table gives a document at all does not depend on the random numbers.
        if (!haveRoot) {
            root.name = parts[0];
            haveRoot = true;
        }
        else if (strcasecmp(root.name.c_str(), parts[0].c_str()) != 0)
            continue;
        if (random() % 10 == 0)
            continue;  // the element (and what lies under it) may be missing
        GenNode* node = &root;
        // Starts at 1 because part 0 is the root, which exists already. For Job.Page.Object the
        // loop steps to Page and then to Object, making what is missing on the way.
        for (size_t i = 1; i < parts.size(); ++i) {
            if (random() % 12 == 0) {
                // a sibling of the same name in another case before it
                auto decoy = std::make_unique<GenNode>();
                decoy->name = caseVariant(parts[i], random);
                if (!v.Attribute().empty())
                    decoy->attributes.push_back(
                        {v.Attribute(), kHostileValues[random() % std::size(kHostileValues)]});
                node->children.push_back(std::move(decoy));
            }
            // child() matches names in any case, so entries with the same path end up in the same
            // node. The spelling drawn here has an effect only if the element is made now; an
            // existing one keeps its name.
            node = node->child(random() % 8 == 0 ? caseVariant(parts[i], random) : parts[i]);
        }
        const std::string value = kHostileValues[random() % std::size(kHostileValues)];
        // An entry without an attribute name is about the text of the element. One time in five it
        // gets no text from this entry, and a later entry for the same element can overwrite the
        // text set here.
        if (v.Attribute().empty()) {
            if (random() % 5 != 0)
                node->text = value;
            continue;
        }
        if (random() % 5 == 0)
            continue;  // attribute missing
        // The attribute may be there from an earlier entry. Each spelling found has an even chance
        // of taking the new value, and if none does, the code below tries to add another spelling
        // instead.
        bool replaced = false;
        for (auto& a : node->attributes)
            if (strcasecmp(a.first.c_str(), v.Attribute().c_str()) == 0 && random() % 2) {
                a.second = value;
                replaced = true;
            }
        if (!replaced) {
            std::string name = random() % 6 == 0 ? caseVariant(v.Attribute(), random)
                                                 : v.Attribute();
            // The parser would refuse a document with the same attribute name twice in one
            // element, so the exact name is looked up first. Spellings that differ in case are
            // different names in XML: beside Id, an ID can be added but not a second Id.
            bool clash = false;
            for (auto& a : node->attributes)
                clash = clash || a.first == name;
            if (!clash)
                node->attributes.push_back({name, value});
            // a second spelling of the same attribute, after the first
            std::string other = name;
            // The upper-case form goes in after the first spelling, one time in eight. If the name
            // is already in upper case it clashes with itself and nothing is added.
            std::transform(other.begin(), other.end(), other.begin(), ::toupper);
            clash = false;
            for (auto& a : node->attributes)
                clash = clash || a.first == other;
            if (!clash && random() % 8 == 0)
                node->attributes.push_back(
                    {other, kHostileValues[random() % std::size(kHostileValues)]});
        }
    }
    // An empty text tells the caller that no entry of the table names an element.
    if (!haveRoot)
        return "";
    std::string out;
    root.write(out);
    return out;
}

// The result code alone would not do for a comparison: two entries can fail with the same code.
// The reports show which entry complained and what it said.
struct TableOutcome
{
    int result = 0;
    std::vector<std::string> reports;
};

// The entries one by one, stopping at the first non-zero result.
TableOutcome entryByEntry(const NRipValidationManager* table, NDataContainer* data,
                          ThreadRecorder& recorder)
{
    // Clearing first keeps reports of an earlier run out of this one. The recorder must be the
    // handler set for the calling thread, otherwise the reports go elsewhere and the outcome looks
    // silent.
    recorder.reports.clear();
    TableOutcome out;
    // The end marker is tested before the result, and the loop ends at the first entry that does
    // not answer 0. This is the plain reading of a table that the faster way is measured against,
    // so it must go entry by entry and not through ValidateTable.
    for (const NRipValidationManager* entry = table; entry->Validator() && out.result == 0;
         ++entry)
        out.result = entry->Validator()->Validate(data);
    out.reports = recorder.reports;
    recorder.reports.clear();
    return out;
}

TableOutcome wholeTable(const NRipValidationManager* table, NDataContainer* data,
                        ThreadRecorder& recorder)
{
    // Collects the outcome in the same manner as entryByEntry, so that the two can be compared
    // field by field. The data may be null, as one of the tests below passes it.
    recorder.reports.clear();
    TableOutcome out;
    out.result = NRipValidationManager::ValidateTable(table, data);
    out.reports = recorder.reports;
    recorder.reports.clear();
    return out;
}

// Runs `count` generated documents through every table; failures are collected as text (the
// function also runs on threads other than the test's).
std::vector<std::string> checkTables(unsigned seed, int count, ThreadRecorder& recorder,
                                     std::map<int, int>* results = nullptr)
{
    // One generator runs through the tables in turn, so the seed and the count fix the documents
    // completely. Adding a table in the middle of the list or an entry to a table changes the
    // documents of the tables after it.
    std::vector<std::string> failures;
    std::mt19937 random(seed);
    for (const NamedTable& t : kTables) {
        for (int i = 0; i < count; ++i) {
            const std::string text = generatedDocument(t.table, random);
            // A table without a usable key gives no document on the first try and would give none
            // on later ones, so the rest of its turns are skipped.
            if (text.empty())
                break;
            for (bool copying : {false, true}) {
                std::unique_ptr<NXML> data(copying ? new ProbeCopyingXML : new NXML);
                // Fails when the generator produced something that is not XML. The break leaves
                // only the loop over the two document classes, so the next document is still
                // tried.
                if (!data->SetAsString(text)) {
                    failures.push_back(std::string(t.name) + " generated no document: " + text);
                    break;
                }
                // The reference is taken before a table read is opened here, so it shows what the
                // entries answer without one. The three other ways are then held against it.
                const TableOutcome want = entryByEntry(t.table, data.get(), recorder);
                // Counted once for each document class, so one generated document adds two to the
                // totals.
                if (results)
                    ++(*results)[want.result];
                const TableOutcome whole = wholeTable(t.table, data.get(), recorder);
                TableOutcome underRead;
                TableOutcome wholeUnderRead;
                {
                    // The entries one by one while a table read of the document is open, and
                    // the table inside another table's read of the same document.
                    NRipValidator::TableRead open(data.get());
                    underRead = entryByEntry(t.table, data.get(), recorder);
                    wholeUnderRead = wholeTable(t.table, data.get(), recorder);
                }
                // The failure text holds the whole document and both answers with their reports,
                // so a case can be repeated without running the generator again.
                auto same = [&](const TableOutcome& got, const char* how) {
                    if (got.result != want.result || got.reports != want.reports) {
                        std::string line = std::string(t.name) + " " + how +
                                           (copying ? " (copying class)" : "") + ": " + text +
                                           "\n  entries: " + std::to_string(want.result);
                        for (const std::string& r : want.reports)
                            line += " [" + r + "]";
                        line += "\n  got:     " + std::to_string(got.result);
                        for (const std::string& r : got.reports)
                            line += " [" + r + "]";
                        failures.push_back(line);
                    }
                };
                same(whole, "table");
                same(underRead, "entries under a table read");
                same(wholeUnderRead, "table under a table read");
            }
        }
    }
    return failures;
}

class ProbeJobDocuments2Tables : public testing::Test
{
protected:
    // setForThread returns the handler that was in place, and TearDown sets it again. That has to
    // happen before the fixture is destroyed, as the recorder is a member and the thread would
    // otherwise be left with a handler that no longer exists.
    void SetUp() override { previous = NErrorHandler::setForThread(&recorder); }
    void TearDown() override { NErrorHandler::setForThread(previous); }

    ThreadRecorder recorder;
    NErrorHandler* previous = nullptr;
};

TEST_F(ProbeJobDocuments2Tables, EveryTransformSchemaAnswersAsItsEntriesOneByOne)
{
    // Every table has entries, and something in the generated documents fails some of them.
    int tablesWithEntries = 0;
    for (const NamedTable& t : kTables)
        tablesWithEntries += t.table->Validator() != nullptr;
    EXPECT_EQ(tablesWithEntries, static_cast<int>(std::size(kTables)));

    std::map<int, int> results;
    // With 29 tables, 120 documents for each and two document classes, at most 6960 outcomes are
    // counted. The two limits below ask for more than 300 passes and more than 1000 failures, so
    // that neither a generator that breaks everything nor one that breaks nothing can make the
    // comparison meaningless.
    const std::vector<std::string> failures = checkTables(20261215u, 120, recorder, &results);
    // The documents pass and fail the tables alike, so that both answers are compared.
    EXPECT_GT(results[0], 300) << "documents that pass";
    int failing = 0;
    for (const auto& r : results)
        failing += r.first != 0 ? r.second : 0;
    EXPECT_GT(failing, 1000) << "documents that fail";
    for (const auto& r : results)
        std::printf("result %d: %d documents\n", r.first, r.second);
    // Shows the first twelve differences at most, since one mistake can bring up thousands of
    // them. The check on the size below gives the full number.
    for (size_t i = 0; i < std::min<size_t>(failures.size(), 12); ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
}

// Hand-made documents for a table that reads the same element through several entries, with
// the element named in other cases, written twice, and attributes of several spellings.
TEST_F(ProbeJobDocuments2Tables, HostileSpellingsAndDuplicatesAnswerAsTheEntries)
{
    // The lists of allowed values end with a null pointer instead of having a length. They are
    // static because the static table below is given their addresses.
    static const char* const kWords[] = {"multiply", "normal", nullptr};
    static const int kOne = 1;
    static const int kThree = 3;
    static const int* const kInts[] = {&kOne, &kThree, nullptr};
    static const double kHalf = 0.5;
    static const double* const kDoubles[] = {&kHalf, nullptr};
    // The order of the entries matters: checking stops at the first failure, so a document with
    // several faults reports the one whose entry comes first. Several entries read Job.Object, one
    // of them with blanks in its key, which is the situation where one read can serve many
    // entries. The empty entry at the end stops the loops.
    static const NRipValidationManager table[] = {
        {"Job.Object", "Id", 0x42, std::pair<int, int>(1, 9),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Object", "mode", 0x12, kWords,
         QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
        {"Job.Object", "count", 0x06, kInts,
         QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
        {"Job.Object", "scale", 0x02, kDoubles,
         QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
        {"Job.Page", "width", 0x0A, std::pair<double, double>(0, 100),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Page.Object", "Id", 0x02, std::pair<int, int>(100, 200),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {" Job . Object ", "alpha", 0x02, std::pair<double, double>(0, 100),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Count", "", 0x42, std::pair<int, int>(0, 5),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job", "name", 0x50, std::pair<int, int>(0, 5),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {"Job.Missing.Object", "Id", 0x02, std::pair<int, int>(0, 1),
         QorOutOfRangeException(QorOutOfRangeException::eCode)},
        {},
    };
    const std::string documents[] = {
        "<Job name='5'><Object Id='3' mode='Normal' alpha='50' count='1|3' scale='0.5'/>"
        "<Page width='20mm'><Object Id='150'/></Page><Count>2</Count></Job>",
        "<Job name='5'><object Id='30'/><Object Id='3'/><Count>2</Count></Job>",
        "<Job name='5'><OBJECT ID='3' id='12' MODE='multiply'/><Count>2</Count></Job>",
        "<Job name='5'><Object id='12' Id='3'/><Count>2</Count></Job>",
        "<Job NAME='5'><Object Id='3' Mode='normal' MODE='bad'/><Count>2</Count></Job>",
        "<Job name='5'><Object Id='3' count='1|2'/><Count>2</Count></Job>",
        "<Job name='5'><Object Id='3' count='3' scale='0.25'/><Count>2</Count></Job>",
        "<Job name='5'><Object Id='3' alpha='150'/><Count>9</Count></Job>",
        "<Job name='5'><Object Id='3'/><Page><Object Id='99'/></Page><Count>1</Count></Job>",
        "<Job name='5'><Object Id='3'/><Page/><Page><Object Id='99'/></Page><Count>1</Count>"
        "</Job>",
        "<Job name='5'><Object Id='3'/><Count>1</Count><Missing><Object Id='7'/></Missing></Job>",
        "<Job name='5'><Object Id='3'/><Count>1</Count><Object Id='7'/></Job>",
        "<Job name=''><Object Id='3'/><Count>1</Count></Job>",
        "<Job><Object Id='3'/><Count>1</Count></Job>",
        "<Job name='5'><Object Id='3'/><Count><![CDATA[4]]></Count></Job>",
        "<Job name='5'><Object Id='3'/><Count><!--c-->4</Count></Job>",
        "<Job name='5'><Object Id='3'/><Count>  4  </Count></Job>",
        "<Job name='5'><Object Id='3'/><Count/></Job>",
        "<Job name='5'><Object Id='3'/><count>7</count><Count>2</Count></Job>",
        "<Job name='5' xmlns:q='urn:q'><q:Object Id='30'/><Object q:Id='1' Id='3'/>"
        "<Count>1</Count></Job>",
        "<Job name='5'><Object Id='&#x33;' mode='n&#111;rmal'/><Count>1</Count></Job>",
        "<Job name='5'><Object Id='${id}' mode='${m}' count='${c}'/><Count>${n}</Count></Job>",
        "<Job name='5'><Object Id='2147483648'/><Count>1</Count></Job>",
        "<Job name='5'><Object/><Count>1</Count></Job>",
        "<Job name='5'><Count>1</Count></Job>",
        "<JOB name='5'><Object Id='3'/><Count>1</Count></JOB>",
        "<Other name='5'><Object Id='30'/><Count>1</Count></Other>",
        "<Job/>",
    };
    // No expected answers are listed for these texts. Each is judged by what the entries say one
    // by one, so a new text can be added without working out its result.
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        for (bool copying : {false, true}) {
            auto data = parse(text, copying);
            const TableOutcome want = entryByEntry(table, data.get(), recorder);
            const TableOutcome whole = wholeTable(table, data.get(), recorder);
            EXPECT_EQ(whole.result, want.result);
            EXPECT_EQ(whole.reports, want.reports);
            {
                // Stays open until the end of the block. Within that time another document is read
                // on the same thread, and afterwards the first one is asked again.
                NRipValidator::TableRead open(data.get());
                // A second document read meanwhile is read for itself, also through a table.
                auto other = parse("<Job name='9'><Object Id='20' mode='x'/></Job>");
                // The lambda is called on the spot so that the inner read closes when it returns,
                // while the outer one remains open. The order is outer open, inner open, inner
                // closed, outer used again.
                const TableOutcome otherWant = [&] {
                    NRipValidator::TableRead inner(other.get());
                    return entryByEntry(table, other.get(), recorder);
                }();
                // The first entry allows an Id from 1 to 9. The other document has 20, so that
                // entry fails and the loop ends before the mode is looked at. If the values of the
                // outer document were used by mistake, neither this result nor the message with 20
                // would come out.
                EXPECT_EQ(otherWant.result, -1);
                // An assertion that stops the test, because the next line reads the first report
                // and must not do so on an empty list.
                ASSERT_FALSE(otherWant.reports.empty());
                EXPECT_EQ(otherWant.reports[0], "Out of range: 20 [1, 9]");
                // With the inner read closed, the outer one must answer for its own document again
                // and not for the one read in between.
                const TableOutcome again = wholeTable(table, data.get(), recorder);
                EXPECT_EQ(again.result, want.result);
                EXPECT_EQ(again.reports, want.reports);
            }
        }
    }
}

// No container, a container without a document, and table reads opened on them or twice on
// one document: the table still answers as its entries do.
TEST_F(ProbeJobDocuments2Tables, TablesOverMissingDocumentsAnswerAsTheirEntries)
{
    for (const NamedTable& t : kTables) {
        SCOPED_TRACE(t.name);
        // The entries themselves define what a null container means for a table. The test fixes no
        // result and only asks that the table agrees.
        const TableOutcome noneWant = entryByEntry(t.table, nullptr, recorder);
        const TableOutcome none = wholeTable(t.table, nullptr, recorder);
        EXPECT_EQ(none.result, noneWant.result);
        EXPECT_EQ(none.reports, noneWant.reports);
        NXML empty;
        const TableOutcome emptyWant = entryByEntry(t.table, &empty, recorder);
        const TableOutcome emptyWhole = wholeTable(t.table, &empty, recorder);
        EXPECT_EQ(emptyWhole.result, emptyWant.result);
        EXPECT_EQ(emptyWhole.reports, emptyWant.reports);
        {
            // Opening a read on nothing or on an empty document must be harmless, and the table
            // must answer as without it. The two close in reverse order at the end of the block.
            NRipValidator::TableRead onNull(nullptr);
            NRipValidator::TableRead onEmpty(&empty);
            const TableOutcome under = wholeTable(t.table, &empty, recorder);
            EXPECT_EQ(under.result, emptyWant.result);
            EXPECT_EQ(under.reports, emptyWant.reports);
        }
        // A fixed seed for each table, so its documents do not depend on the tables before it. The
        // same generator is used again further down and then gives a new document, since its state
        // has moved on.
        std::mt19937 random(5u);
        const std::string text = generatedDocument(t.table, random);
        auto data = parse(text);
        const TableOutcome want = entryByEntry(t.table, data.get(), recorder);
        {
            // Two reads on the same document, one inside the other. The entries have to give the
            // same outcome as with none open.
            NRipValidator::TableRead outer(data.get());
            NRipValidator::TableRead inner(data.get());
            const TableOutcome twice = entryByEntry(t.table, data.get(), recorder);
            EXPECT_EQ(twice.result, want.result) << text;
            EXPECT_EQ(twice.reports, want.reports) << text;
        }
        // After the reads close, a changed document is read afresh.
        const TableOutcome before = wholeTable(t.table, data.get(), recorder);
        EXPECT_EQ(before.result, want.result);
        auto changed = parse(generatedDocument(t.table, random));
        // Clone puts new content into the same container object, so its address stays the same.
        // Anything remembered for that address from the earlier reads would give the old answer
        // here.
        data->Clone(*changed);
        const TableOutcome changedWant = entryByEntry(t.table, data.get(), recorder);
        const TableOutcome changedWhole = wholeTable(t.table, data.get(), recorder);
        EXPECT_EQ(changedWhole.result, changedWant.result);
        EXPECT_EQ(changedWhole.reports, changedWant.reports);
    }
}

// Table reads are per thread: eight threads validating documents of their own at once, each
// against its entries one by one.
TEST_F(ProbeJobDocuments2Tables, TablesOnEightThreadsAtOnceAnswerAsTheirEntries)
{
    // One slot for each thread, made before they start. A thread writes to its own slot and the
    // vector does not grow, so no lock is needed. The slots are read after the joins.
    std::vector<std::vector<std::string>> failures(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The recorder lives on the thread's own stack. The earlier handler is set back before
            // the function ends, so the thread does not keep a pointer to a destroyed object.
            ThreadRecorder mine;
            NErrorHandler* before = NErrorHandler::setForThread(&mine);
            ++ready;
            // Waits until the eight threads have arrived, so that their validations overlap.
            // Without this the first thread could be done before the last one starts. The count of
            // 8 must match the number of threads, or the loop does not end.
            while (ready.load() < 8)
                std::this_thread::yield();
            // Seeds 1000 to 1007 give the threads different documents, so an answer that leaks
            // from one thread to another is likely to show as a difference.
            failures[t] = checkTables(1000u + t, 25, mine);
            NErrorHandler::setForThread(before);
        });
    for (std::thread& t : threads)
        t.join();
    for (unsigned t = 0; t < 8; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        for (size_t i = 0; i < std::min<size_t>(failures[t].size(), 3); ++i)
            ADD_FAILURE() << failures[t][i];
        EXPECT_EQ(failures[t].size(), 0u);
    }
}

// ------------------------------------------------------------------ job loads

NPath& noFolder()
{
    // One path object shared by the elements made here. As a local static it lives until the
    // program ends, so an element that holds on to a reference to it stays valid.
    static NPath none;
    return none;
}

// The names as they are spelled for the exact match. The tests remove these children from the
// expected text after a successful load, so the list has to agree with the children that a job
// hands to its members.
const std::list<std::string> kHandled = {"Sources", "Layout", "Output", "PrintScheme",
                                         "Variables", "OutputPrintScheme"};

// Everything a caller sees of a job after a load: its own document, every member's, the save.
void describeJob(NRipJob& job, int loaded, std::vector<std::string>& lines)
{
    // The steps have a fixed order, because expectSameLines compares by position. A description
    // has 18 lines: three for the job, two for each of the six members and three at the end. The
    // reports that loadJob appends follow after them. The job's own document is read before the
    // first save, so it shows the state the load left.
    lines.push_back("load " + std::to_string(loaded));
    lines.push_back("own " + ownText(job));
    lines.push_back("empty " + std::to_string(job.Empty(0)));
    struct Member
    {
        const char* name;
        NRipBaseObject* element;
    };
    const Member members[] = {
        {"sources", job.SourcesAddr()},
        {"layout", job.LayoutAddr()},
        {"output", job.OutputAddr()},
        {"print scheme", job.PrintSchemeAddr()},
        {"variables", job.PrintSchemeAddr()->VariablesAddr()},
        {"output print scheme", job.OutputPrintSchemeAddr()},
    };
    for (const Member& m : members) {
        lines.push_back(std::string(m.name) + " own " + ownText(*m.element));
        lines.push_back(std::string(m.name) + " saved " + textOf(m.element->GetData(0)));
    }
    lines.push_back("sources " + std::to_string(job.SourcesAddr()->Size()));
    lines.push_back("pages " + std::to_string(job.LayoutAddr()->Size()));
    lines.push_back("job saved " + textOf(job.GetData(0)));
}

// Loads, describes and adds the reports, so that one list of lines stands for everything visible
// about the load. The result is handed out separately for tests that check it on its own.
std::vector<std::string> loadJob(NRipJob& job, const std::string& text, bool copying,
                                 RecordingHandler& handler, int* result = nullptr)
{
    std::vector<std::string> lines;
    int r;
    {
        // The input document lives in this block alone and is destroyed before the job is
        // described. A job that still pointed into it would not survive the reads that follow.
        auto data = parse(text, copying);
        r = job.SetData(data.get());
    }  // the input is gone before anything is read
    if (result)
        *result = r;
    describeJob(job, r, lines);
    // These include reports made while the job was being described and saved, not just those of
    // the load. Clearing them afterwards lets the next load start with an empty list.
    for (const std::string& report : handler.reports)
        lines.push_back("report " + report);
    handler.reports.clear();
    return lines;
}

std::string outputWith(const std::string& resolution)
{
    return "<Output><Space>RGB</Space><ResolutionX>" + resolution + "</ResolutionX></Output>";
}

// The page has Id 1, so the objects start at 2: a count of 10 000 gives the Ids 2 to 10001. The
// counter appears in the note and the name as well, which shows an object that got the content of
// another.
std::string manyObjectsLayout(int count)
{
    std::string s = "<Layout><Page Id=\"1\"><Objects>";
    for (int i = 0; i < count; ++i)
        s += "<Object Id=\"" + std::to_string(i + 2) + "\" note=\"&amp;" + std::to_string(i) +
             "\"><Name>n" + std::to_string(i) + "</Name></Object>";
    return s + "</Objects></Page></Layout>";
}

// Even levels are Conditional and odd ones Repetition, each with an Objects element inside. The
// end tags have to run backwards and choose by the same parity, or the text would not be
// well-formed. Two levels open Conditional and then Repetition, and close Repetition first.
std::string nestedLayout(int levels)
{
    std::string s = "<Layout><Page Id=\"1\"><Objects>";
    for (int i = 0; i < levels; ++i)
        s += i % 2 ? "<Repetition><Objects>" : "<Conditional condition=\"x\"><Objects>";
    s += "<Object Id=\"2\"/>";
    for (int i = levels - 1; i >= 0; --i)
        s += i % 2 ? "</Objects></Repetition>" : "</Objects></Conditional>";
    return s + "</Objects></Page></Layout>";
}

const std::string kSources = "<Sources><Source Id=\"1\" URL=\"/a.tif\"/>"
                             "<Source Id=\"2\" URL=\"/b&amp;c.tif\"><Data>abc</Data></Source>"
                             "</Sources>";
// Sets the variable a to s, while kVariables gives it the value 1. A document with both has two
// sources of variables, and the saved text shows what became of either.
const std::string kPrintScheme = "<PrintScheme Name=\"P\"><Note>n</Note><JobSettings>"
                                 "<Variables><Variable name=\"a\" value=\"s\"/></Variables>"
                                 "</JobSettings></PrintScheme>";
const std::string kVariables = "<Variables><Variable name=\"a\" value=\"1\"/>"
                               "<Set Id=\"1\"><Variable name=\"b\" value=\"2\"/></Set></Variables>";
const std::string kOutputPrintScheme = "<OutputPrintScheme><Note x=\"1\"/></OutputPrintScheme>";

struct JobCase
{
    std::string name;
    std::string text;
    // Most cases below write false or true here, which become 0 and 1. The value 2 is for
    // documents where the outcome is left open and just the agreement of the two paths is checked.
    int fails;  // 0 loads, 1 fails, 2 either (only the paths are compared)
};

std::vector<JobCase> jobCases()
{
    const std::string all = kSources + "<Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/>"
                                       "</Objects></Page></Layout>" +
                            outputWith("300") + kPrintScheme + kVariables + kOutputPrintScheme;
    // The same content with the tags of the handled children in lower case. The search texts
    // include the closing bracket, so Output does not match the beginning of OutputPrintScheme.
    // PrintScheme has a blank instead because an attribute follows its name.
    std::string lower = all;
    for (const char* from : {"<Sources>", "</Sources>", "<Layout>", "</Layout>", "<Output>",
                             "</Output>", "<PrintScheme ", "</PrintScheme>", "<Variables>",
                             "</Variables>", "<OutputPrintScheme>", "</OutputPrintScheme>"}) {
        std::string to = from;
        std::transform(to.begin(), to.end(), to.begin(), ::tolower);
        // Replaces each occurrence, also the Variables inside the print scheme. The search may
        // start again at the same place, because the lower-case text no longer matches there, and
        // since the lengths are equal the rest of the string does not move.
        for (size_t at = lower.find(from); at != std::string::npos; at = lower.find(from, at))
            lower.replace(at, to.size(), to);
    }
    // The names appear in the trace of a failure, so they describe the situation and not the
    // expectation. In the last case the object with Id 5000 gets a negative Id: nine characters
    // are replaced, at a position found in a second, identical text.
    return {
        {"every handled child, exactly named, among others",
         "<Job name=\"j\" version=\"1.0\">t<!-- a --><Notifications><Mail to=\"x\"/>"
         "</Notifications><?pi x?>" + all + "<Extra><Layout><Page Id=\"9\"/></Layout></Extra>"
         "</Job>",
         false},
        {"every handled child in lower case", "<Job>" + lower + "</Job>", false},
        {"root in upper case", "<JOB a=\"1\">" + all + "</JOB>", false},
        {"duplicates of every handled child",
         "<Job>" + all + "<Sources><Source Id=\"7\" URL=\"/z.tif\"/></Sources>"
         "<Layout><Page Id=\"7\"/></Layout>" + outputWith("1") + "<PrintScheme Name=\"Q\"/>"
         "<Variables><Variable name=\"z\" value=\"9\"/></Variables>"
         "<OutputPrintScheme><Other/></OutputPrintScheme></Job>",
         false},
        {"a lower-case first, an exact second",
         "<Job><layout n=\"1\"><Page Id=\"1\"/></layout><Layout n=\"2\"><Page Id=\"2\"/>"
         "</Layout><output><Space>CMYK</Space></output>" + outputWith("72") +
         "<variables><Variable name=\"l\" value=\"1\"/></variables>" + kVariables + "</Job>",
         false},
        {"mixed cases of one name", "<Job><SOURCES/><Sources><Source Id=\"3\" URL=\"/c.tif\"/>"
                                    "</Sources><sources/><LAYOUT/><lAyOuT><Page Id=\"4\"/>"
                                    "</lAyOuT><Layout/></Job>",
         false},
        {"entities, CDATA, namespaces",
         "<Job xmlns:q=\"urn:q\" q:x=\"&amp;\" name=\"a&lt;b&#x41;\"><q:Layout><Page Id=\"5\"/>"
         "</q:Layout><Layout q:y=\"1\" note=\"&quot;&apos;\"><Page Id=\"1\" q:v=\"2\"><Objects>"
         "<q:Object/><Object Id=\"2\"><Name><![CDATA[x&y<z>]]></Name></Object></Objects></Page>"
         "</Layout><![CDATA[<Layout/>]]><Output q:o=\"1\"><Space>RGB</Space></Output></Job>",
         false},
        {"only unknown children and text", "<Job>a<Other/>b<!--c--><Layoutx/><XLayout/></Job>",
         false},
        {"empty", "<Job/>", false},
        {"empty handled children", "<Job><Sources/><Layout/><Output/><PrintScheme/><Variables/>"
                                   "<OutputPrintScheme/></Job>",
         false},
        {"a handled name deeper down only",
         "<Job><Extra><Layout><Page Id=\"1000000\"/></Layout><Output><ResolutionX>100000000"
         "</ResolutionX></Output></Extra></Job>",
         false},
        {"deep unknown child", "<Job>" + deepElements("Deep", 900) + "<Layout/></Job>", false},
        {"10 000 objects", "<Job>" + kSources + manyObjectsLayout(10000) + outputWith("300") +
                               "<Notifications/></Job>",
         false},
        {"nested containers", "<Job>" + nestedLayout(200) + "</Job>", false},
        // Job, Layout, Page and Objects, then two levels per container: 997 levels in all
        {"containers nested to the depth limit", "<Job>" + nestedLayout(496) + "</Job>", 2},
        {"root attributes of several spellings",
         "<Job version=\"1\" Version=\"2\" VERSION=\"3\" name=\"n\" Name=\"N\">"
         "<Layout version=\"x\"><Page Id=\"1\" id=\"2\"/></Layout></Job>",
         false},
        // failures in each handled member that can fail
        {"a page out of range",
         "<Job name=\"f\"><Notifications/>" + kSources +
             "<Layout><Page Id=\"1\"/><Page Id=\"1000000\"/><Page Id=\"3\"/></Layout>" +
             outputWith("300") + kPrintScheme + kVariables + kOutputPrintScheme + "</Job>",
         true},
        {"a negative object Id deep in a container",
         "<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/><Conditional condition=\"x\">"
         "<Objects><Object Id=\"-3\"/></Objects></Conditional></Objects></Page></Layout>" +
             outputWith("300") + "</Job>",
         2},
        {"a negative object Id",
         "<Job><Layout><Page Id=\"1\"><Objects><Object Id=\"2\"/><Object Id=\"-3\"/>"
         "</Objects></Page></Layout>" + outputWith("300") + "</Job>",
         1},
        {"an invalid output after a loaded layout",
         "<Job><Sources/><Layout><Page Id=\"1\"/></Layout>" + outputWith("100000000") +
             kPrintScheme + "</Job>",
         true},
        {"an invalid output in lower case, first",
         "<Job><output><ResolutionX>100000000</ResolutionX></output>" + outputWith("300") +
             "</Job>",
         true},
        {"a lower-case failing layout before an exact good one",
         "<Job><layout><Page Id=\"1000000\"/></layout><Layout><Page Id=\"1\"/></Layout></Job>",
         true},
        {"a failing layout among 10 000 objects",
         "<Job>" + manyObjectsLayout(10000).replace(
                       manyObjectsLayout(10000).find("Id=\"5000\""), 9, "Id=\"-5000\"") +
             outputWith("300") + "</Job>",
         true},
    };
}

class ProbeJobDocuments2Job : public JobModelTest
{
};

TEST_F(ProbeJobDocuments2Job, LoadsFromPlainDocumentsGiveWhatCopiesGive)
{
    // Each case gets two fresh jobs, one loaded from a plain document and one from the copying
    // class. First the two are compared with each other, then with a text worked out from the
    // input, so an error that both share is noticed as well.
    for (const JobCase& c : jobCases()) {
        SCOPED_TRACE(c.name);
        NRipJob moved;
        NRipJob copied;
        // A starting value that a load is not expected to return.
        int result = 99;
        const std::vector<std::string> m = loadJob(moved, c.text, false, handler, &result);
        const std::vector<std::string> k = loadJob(copied, c.text, true, handler);
        expectSameLines(m, k, "plain document", "copying class");

        // What the job's own document must be: on success the input without the children
        // named exactly as the handled ones; on failure the input as it was.
        auto expected = parse(c.text);
        if (c.fails != 2)
            EXPECT_EQ(result != 0, c.fails == 1) << "load " << result;
        // Only the exact spellings are removed. A child written layout in lower case stays in the
        // job's own document, even if its content was loaded into the member.
        if (result == 0)
            expected->RemoveObjectForKey(expected->GetMainKey(), kHandled);
        EXPECT_EQ(ownText(moved), expected->GetAsString(0));
        EXPECT_EQ(ownText(copied), expected->GetAsString(0));

        // On success each member holds what the same element loaded alone from a copy of the
        // first child of its name (of any case) saves.
        if (result == 0) {
            // Parsed anew, because the expected document above has already lost the children
            // needed here.
            auto input = parse(c.text);
            const std::string root = input->GetMainKey();
            struct Alone
            {
                const char* name;
                NRipBaseObject* member;
                std::unique_ptr<NRipBaseObject> alone;
            };
            Alone alone[] = {
                {"Sources", moved.SourcesAddr(),
                 std::make_unique<NRipSources>(noFolder(), nullptr, nullptr, nullptr)},
                {"Layout", moved.LayoutAddr(), std::make_unique<NRipLayout>()},
                {"Output", moved.OutputAddr(),
                 std::make_unique<NRipOutput>(noFolder(), nullptr, nullptr, nullptr)},
                {"OutputPrintScheme", moved.OutputPrintSchemeAddr(),
                 std::make_unique<NRipOutputPrintScheme>(noFolder(), nullptr)},
            };
            for (Alone& a : alone) {
                NXML child;
                // Index -1 asks for the element itself and not for one of its children. A case
                // without this child has nothing to compare for the member and goes on to the
                // next.
                if (!input->GetObjectForKey(root + "." + a.name, child, -1))
                    continue;
                SCOPED_TRACE(a.name);
                EXPECT_EQ(a.alone->SetData(&child), 0);
                EXPECT_EQ(textOf(a.member->GetData(0)), textOf(a.alone->GetData(0)));
            }
            // Loading and saving the elements alone can leave reports. They are dropped here,
            // since loadJob would otherwise count them among those of the next load and the lists
            // would differ.
            handler.reports.clear();
        }

        // The same job loaded again from the same text, and a copy of the job.
        const std::vector<std::string> twice = loadJob(moved, c.text, false, handler);
        // The lines include the result and the reports, so a second load has to repeat those too.
        // For a case that fails, the second failure must look like the first.
        expectSameLines(twice, m, "loaded twice", "loaded once");
        NRipJob clone(moved, nullptr);
        EXPECT_EQ(textOf(clone.GetData(0)), textOf(moved.GetData(0)));
        EXPECT_EQ(ownText(clone), ownText(moved));
    }
}

// A load over a loaded job: members whose child is absent keep what they held, a failing load
// leaves the new input as the job's own document.
TEST_F(ProbeJobDocuments2Job, ReloadsGiveWhatCopiesGive)
{
    const std::vector<JobCase> cases = jobCases();
    // Steps of 3 and 2 take a sample of the pairs, since running them all would multiply the time.
    // Inserting a case shifts which pairs are tried.
    for (size_t first = 0; first < cases.size(); first += 3)
        for (size_t second = 0; second < cases.size(); second += 2) {
            // Leaves out the documents with 10 000 objects, which would otherwise be loaded again
            // for each pair they belong to.
            if (cases[first].text.size() > 100000 || cases[second].text.size() > 100000)
                continue;
            SCOPED_TRACE(cases[first].name + " then " + cases[second].name);
            NRipJob moved;
            NRipJob copied;
            // The lines of the first load are not needed, but loadJob also empties the report
            // list, so the second description holds reports of the second load alone.
            loadJob(moved, cases[first].text, false, handler);
            loadJob(copied, cases[first].text, true, handler);
            int result = 99;
            const std::vector<std::string> m =
                loadJob(moved, cases[second].text, false, handler, &result);
            const std::vector<std::string> k = loadJob(copied, cases[second].text, true, handler);
            expectSameLines(m, k, "plain document", "copying class");
            auto expected = parse(cases[second].text);
            // The expected text comes from the second input only. Whatever the first load left in
            // the job's own document has to be gone, whether the second load succeeds or fails.
            if (result == 0)
                expected->RemoveObjectForKey(expected->GetMainKey(), kHandled);
            EXPECT_EQ(ownText(moved), expected->GetAsString(0));
        }
}

// Saved, loaded again and saved once more, a job gives the same text on both paths, and the
// text it was saved as when its own document keeps no child of a handled name in any case
// (such a child is written again by its member on every save).
TEST_F(ProbeJobDocuments2Job, SavedJobsLoadBackAlikeOnBothPaths)
{
    for (const JobCase& c : jobCases()) {
        // A job whose load failed is not a state that saving and loading must bring back, and the
        // cases with an open outcome are left out for the same reason.
        if (c.fails != 0)
            continue;
        SCOPED_TRACE(c.name);
        std::vector<std::string> rounds[2];
        for (bool copying : {false, true}) {
            NRipJob first;
            loadJob(first, c.text, copying, handler);
            // In lower case, so that one search finds a name in whatever spelling it was kept.
            std::string own = ownText(first);
            std::transform(own.begin(), own.end(), own.begin(), ::tolower);
            bool keepsHandled = false;
            // Five texts cover the six names, as the search for output also finds the output print
            // scheme. The search looks at the whole text, so a handled name deep inside an unknown
            // child counts as well. That merely drops the stricter check below for such a case.
            for (const char* name : {"<sources", "<layout", "<output", "<printscheme",
                                     "<variables"})
                keepsHandled = keepsHandled || own.find(name) != std::string::npos;
            const std::string saved = textOf(first.GetData(0));
            NRipJob second;
            int result = 99;
            loadJob(second, saved, copying, handler, &result);
            EXPECT_EQ(result, 0);
            const std::string again = textOf(second.GetData(0));
            if (!keepsHandled)
                EXPECT_EQ(again, saved);
            // The flag serves as index: 0 for the plain document, 1 for the copying class. The
            // lists are compared after both rounds are complete.
            rounds[copying] = {saved, again};
        }
        expectSameLines(rounds[0], rounds[1], "plain document", "copying class");
    }
}

// ------------------------------------------------------------------ fresh elements

struct Kind
{
    // Also the key by which madeUnderParent recognises a kind, so a name changed here has to be
    // changed there too.
    const char* name;
    std::function<std::unique_ptr<NRipBaseObject>(NBaseObject* parent)> make;
};

// An element of a kind whose constructor takes no parent, given one once made.
template <class T>
std::unique_ptr<NRipBaseObject> madeThenParented(NBaseObject* parent)
{
    // The constructor runs without a parent, and the parent is set on the finished element.
    // Whatever the constructor takes from a parent is therefore not taken from this one, which is
    // why these kinds stay out of the name pool test.
    auto made = std::make_unique<T>();
    made->SetParent(parent);
    return made;
}

// The kinds whose constructors take the parent (the others are given one after they are made).
bool madeUnderParent(const std::string& kind)
{
    // Print schemes make themselves without a parent and take it afterwards: a pool of their own.
    for (const char* k : {"base", "object", "object of another name", "container", "sources",
                          "source", "output", "variables"})
        if (kind == k)
            return true;
    // A kind that is not listed by its exact name ends here and is skipped by the name pool test.
    // A new kind whose constructor takes the parent has to be added to the list above to be
    // tested.
    return false;
}

std::vector<Kind> kinds()
{
    return {
        {"base", [](NBaseObject* p) { return std::make_unique<NRipBaseObject>("Thing", p); }},
        {"object", [](NBaseObject* p) { return std::make_unique<NRipObject>(p); }},
        {"object of another name",
         [](NBaseObject* p) { return std::make_unique<NRipObject>("Special", p); }},
        {"page", madeThenParented<NRipPage>},
        {"layout", madeThenParented<NRipLayout>},
        {"container", [](NBaseObject* p) { return std::make_unique<NRipContainer>("Objects", p); }},
        {"conditional", madeThenParented<NRipConditional>},
        {"repetition", madeThenParented<NRipRepetition>},
        {"sources",
         [](NBaseObject* p) {
             return std::make_unique<NRipSources>(noFolder(), p, nullptr, nullptr);
         }},
        {"source",
         [](NBaseObject* p) {
             return std::make_unique<NRipSource>(noFolder(), p, nullptr, nullptr);
         }},
        {"ink", madeThenParented<NRipInk>},
        {"ink set", madeThenParented<NRipInkset>},
        {"output",
         [](NBaseObject* p) {
             return std::make_unique<NRipOutput>(noFolder(), p, nullptr, nullptr);
         }},
        {"print scheme",
         [](NBaseObject* p) { return std::make_unique<NRipPrintScheme>(noFolder(), p); }},
        {"output print scheme",
         [](NBaseObject* p) { return std::make_unique<NRipOutputPrintScheme>(noFolder(), p); }},
        {"variables",
         [](NBaseObject* p) { return std::make_unique<NRipVariables>("Variables", p); }},
        {"encoding options", madeThenParented<NRipEncodingOptions>},
        {"job", madeThenParented<NRipJob>},
    };
}

// The members of a fresh job, reached without ever touching the job's own document first.
std::vector<std::pair<const char*, std::function<NRipBaseObject*(NRipJob&)>>> jobMembers()
{
    // The pointers belong to the job they are taken from and are valid as long as it lives. The
    // callers keep the job in the same scope as the pointer.
    return {
        {"job sources", [](NRipJob& j) -> NRipBaseObject* { return j.SourcesAddr(); }},
        {"job layout", [](NRipJob& j) -> NRipBaseObject* { return j.LayoutAddr(); }},
        {"job output", [](NRipJob& j) -> NRipBaseObject* { return j.OutputAddr(); }},
        {"job print scheme", [](NRipJob& j) -> NRipBaseObject* { return j.PrintSchemeAddr(); }},
        {"job variables",
         [](NRipJob& j) -> NRipBaseObject* { return j.PrintSchemeAddr()->VariablesAddr(); }},
        {"job output print scheme",
         [](NRipJob& j) -> NRipBaseObject* { return j.OutputPrintSchemeAddr(); }},
        {"job encoding options",
         [](NRipJob& j) -> NRipBaseObject* { return j.EncodingOptionsAddr(); }},
        {"job output ink set",
         [](NRipJob& j) -> NRipBaseObject* { return j.OutputAddr()->InksetAddr(); }},
        {"job output encoding options",
         [](NRipJob& j) -> NRipBaseObject* { return j.OutputAddr()->EncodingOptionsAddr(); }},
    };
}

// Gives null both when the element has no container 0 and when that container is not an NXML. Two
// nulls would compare as equal, so a test has to rule out null before it compares pools.
Poco::XML::NamePool* poolOf(NRipBaseObject& element)
{
    auto* xml = dynamic_cast<NXML*>(element._getById(0));
    return xml ? xml->Pool() : nullptr;
}

std::string attributeOf(NRipBaseObject& element, const char* key, int which)
{
    NString value;
    return element.AttributeForKey(key, value, which) ? value.Data() : "<none>";
}

// What a caller sees of an element whose container 0 has never been asked for, each line
// made on a new element.
std::vector<std::string> freshView(const std::function<std::unique_ptr<NRipBaseObject>()>& make,
                                   bool touchFirst, RecordingHandler& handler)
{
    // Runs the same steps with the container asked for beforehand or not, and the caller compares
    // the two lists. The steps are in separate blocks with a new element each, because after the
    // first access an element is no longer untouched.
    std::vector<std::string> lines;
    auto fresh = [&] {
        auto e = make();
        if (touchFirst)
            e->_getById(0);
        return e;
    };
    {
        auto e = fresh();
        lines.push_back("empty " + std::to_string(e->Empty(0)) + " " +
                        std::to_string(e->Empty(1)));
        lines.push_back("saved " + textOf(e->GetData(0)));
        lines.push_back("saved 1 " + textOf(e->GetData(1)));
        lines.push_back("text " + e->GetAsString(0, 0));
        lines.push_back("text indented " + e->GetAsString(0, 3));
        lines.push_back("attribute " + attributeOf(*e, "a", 0));
        NString value;
        lines.push_back("value " + std::to_string(e->ValueForKey(e->MainKey(), value, 0)) + " " +
                        value.Data());
        // Comes last in this block, since ownText asks for the container itself. Any earlier and
        // the reads above would no longer be made on an element that had not been asked.
        lines.push_back("own " + ownText(*e));
    }
    {
        auto e = fresh();
        // A write as the very first access: the attribute must be stored and read back although
        // nobody has asked for the document before.
        lines.push_back("set attribute " + std::to_string(e->SetAttributeAsSpelled("a", "1", 0)));
        lines.push_back("read back " + attributeOf(*e, "a", 0));
        lines.push_back("empty after " + std::to_string(e->Empty(0)));
        lines.push_back("saved after " + textOf(e->GetData(0)));
    }
    {
        auto e = fresh();
        lines.push_back("set value " +
                        std::to_string(e->SetValueForKey(e->MainKey() + ".V", "v", 0)));
        lines.push_back("saved after value " + textOf(e->GetData(0)));
    }
    {
        auto e = fresh();
        lines.push_back("set text " + std::to_string(e->SetAsString(0, "<" + e->MainKey() +
                                                                     " z=\"2\"/>")));
        lines.push_back("own after text " + ownText(*e));
    }
    {
        auto e = fresh();
        lines.push_back("refactor " + std::to_string(e->Refactor(0, nullptr)));
        lines.push_back("refactored " + std::to_string(e->Empty(1)) + " " +
                        textOf(e->GetData(1)) + " " + attributeOf(*e, "a", 1));
        lines.push_back("loaded after refactor " + ownText(*e));
    }
    {
        auto e = fresh();
        e->Clear();
        lines.push_back("cleared " + std::to_string(e->Empty(0)) + " " + ownText(*e));
    }
    {
        auto e = fresh();
        // The target gets an attribute of its own first. If copying from an untouched element were
        // taken as nothing to do, the attribute t would still be there afterwards.
        auto target = make();
        target->SetAttributeAsSpelled("t", "9", 0);
        *target = *e;
        lines.push_back("assigned " + ownText(*target) + " " + textOf(target->GetData(0)));
        auto cloned = make();
        cloned->SetAttributeAsSpelled("t", "9", 0);
        cloned->Clone(*e);
        lines.push_back("cloned " + ownText(*cloned) + " " + textOf(cloned->GetData(0)));
        // Copying from an element must not change it, so the source is described once more after
        // both copies were made.
        lines.push_back("source after " + ownText(*e));
    }
    {
        auto e = fresh();
        // Whether the container is missing or made again after this is recorded, not judged. What
        // matters is that an element which was never asked behaves like one that was.
        e->_deleteById(0);
        lines.push_back("deleted " + std::string(e->_getById(0) ? "present" : "missing") + " " +
                        textOf(e->GetData(0)) + " " + std::to_string(e->Empty(0)));
        lines.push_back("deleted write " + std::to_string(e->SetAttributeAsSpelled("a", "1", 0)));
    }
    for (const std::string& r : handler.reports)
        lines.push_back("report " + r);
    handler.reports.clear();
    return lines;
}

class ProbeJobDocuments2Fresh : public JobModelTest
{
};

TEST_F(ProbeJobDocuments2Fresh, FreshElementsReadAsAnEmptyDocumentNamedAfterThem)
{
    // Declared before the makers, which keep a reference to it, so it outlives them and the
    // elements they make.
    NRipBaseObject parent("Job", nullptr);
    std::vector<std::pair<std::string, std::function<std::unique_ptr<NRipBaseObject>()>>> makers;
    for (const Kind& k : kinds()) {
        // The kind is captured by value. The list it comes from is a temporary that ends with this
        // loop, while the makers are called in a later one.
        makers.push_back({std::string(k.name) + " alone", [k] { return k.make(nullptr); }});
        makers.push_back(
            {std::string(k.name) + " under a parent", [k, &parent] { return k.make(&parent); }});
    }
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        auto e = k.make(nullptr);
        // The container itself: an empty document named after the element.
        ASSERT_NE(e->_getById(0), nullptr);
        EXPECT_EQ(e->_getById(0)->GetMainKey(), e->MainKey());
        NXML made;
        // Create returns 0 on success. The document made this way is the model for the text of an
        // untouched element of the same name.
        ASSERT_EQ(made.Create(e->MainKey()), 0);
        EXPECT_EQ(ownText(*e), made.GetAsString(0));
        EXPECT_TRUE(e->Empty(0));
        EXPECT_EQ(e->_getById(1), nullptr);
    }
    for (const auto& m : makers) {
        SCOPED_TRACE(m.first);
        const std::vector<std::string> untouched = freshView(m.second, false, handler);
        const std::vector<std::string> touched = freshView(m.second, true, handler);
        expectSameLines(untouched, touched, "never asked", "asked first");

        // A fresh element saves what the same element loaded from an empty document named
        // after it saves.
        auto fresh = m.second();
        auto loaded = m.second();
        auto empty = parse("<" + loaded->MainKey() + "/>");
        // The result is not checked but added to the message, since an empty document may not be
        // valid for each kind. The comparison of the saved texts applies either way.
        const int result = loaded->SetData(empty.get());
        EXPECT_EQ(textOf(fresh->GetData(0)), textOf(loaded->GetData(0))) << "load " << result;
        handler.reports.clear();
    }
}

TEST_F(ProbeJobDocuments2Fresh, FreshMembersOfAFreshJobAreEmptyDocumentsOfTheirName)
{
    for (const auto& member : jobMembers()) {
        SCOPED_TRACE(member.first);
        // Makes a new job on each call and fills the same list of lines. The parameter decides
        // whether the job's own document is asked for before the member is reached, which is the
        // only difference between the two lists.
        auto untouchedView = [&](bool touchJob) {
            std::vector<std::string> lines;
            NRipJob job;
            if (touchJob)
                job._getById(0);
            NRipBaseObject* e = member.second(job);
            lines.push_back("empty " + std::to_string(e->Empty(0)));
            lines.push_back("saved " + textOf(e->GetData(0)));
            lines.push_back("own " + ownText(*e));
            lines.push_back("attribute " + attributeOf(*e, "a", 0));
            lines.push_back("set " + std::to_string(e->SetAttributeAsSpelled("a", "1", 0)));
            lines.push_back("after " + ownText(*e));
            lines.push_back("job saved " + textOf(job.GetData(0)));
            // Copied after the attribute was set, so the line for the copy shows whether a change
            // to a member reaches a copy of the whole job.
            NRipJob copy(job, nullptr);
            NRipBaseObject* copied = member.second(copy);
            lines.push_back("copy " + ownText(*copied));
            return lines;
        };
        expectSameLines(untouchedView(false), untouchedView(true), "job never asked",
                        "job asked first");
        // The jobs above were local to the lambda and are gone, so these checks get one of their
        // own.
        NRipJob job;
        NRipBaseObject* e = member.second(job);
        ASSERT_NE(e->_getById(0), nullptr);
        EXPECT_EQ(e->_getById(0)->GetMainKey(), e->MainKey());
        handler.reports.clear();
    }
}

TEST_F(ProbeJobDocuments2Fresh, ElementsMadeUnderAParentUseItsNamePool)
{
    for (const Kind& parentKind : kinds()) {
        for (const Kind& childKind : kinds()) {
            if (!madeUnderParent(childKind.name))
                continue;
            SCOPED_TRACE(std::string(childKind.name) + " under " + parentKind.name);
            // Three states of the parent when the child is made: 0 not yet asked for its document,
            // 1 asked, 2 loaded. In state 0 the parent is first asked by the checks below, after
            // child and grandchild exist, so the pool must be shared without relying on that
            // order.
            for (int how = 0; how < 3; ++how) {
                auto parent = parentKind.make(nullptr);
                if (how == 1)
                    parent->_getById(0);  // the parent's own document made first
                std::unique_ptr<NXML> data;
                if (how == 2) {  // the parent loaded from a document of its own name
                    data = parse("<" + parent->MainKey() + " loaded=\"1\"/>");
                    parent->SetData(data.get());
                }
                auto child = childKind.make(parent.get());
                auto grandchild = std::make_unique<NRipObject>(child.get());
                // Without this, a parent with no pool and a child with no pool would count as
                // sharing one.
                ASSERT_NE(poolOf(*parent), nullptr);
                EXPECT_EQ(poolOf(*child), poolOf(*parent)) << "how " << how;
                EXPECT_EQ(poolOf(*grandchild), poolOf(*child)) << "how " << how;
                auto alone = childKind.make(nullptr);
                // The counter-check: an element without a parent has a different pool. If one pool
                // served the whole program, the equal pointers above would prove nothing.
                EXPECT_NE(poolOf(*alone), poolOf(*parent));
                handler.reports.clear();
            }
        }
    }
}

// Eight threads ask a fresh element for its document (and a placed element for its matrices)
// at the same moment: all see one container, and nothing is made twice or freed early.
TEST_F(ProbeJobDocuments2Fresh, EightThreadsReadingAFreshElementAtOnceSeeOneDocument)
{
    std::vector<Kind> all = kinds();
    for (const Kind& k : all) {
        SCOPED_TRACE(k.name);
        // Repeated because a clash between threads depends on timing and may not show at once. Odd
        // rounds make the element with a parent and even ones without, as the document may come
        // about differently in the two.
        for (int round = 0; round < 20; ++round) {
            NRipBaseObject parent("Job", nullptr);
            auto e = k.make(round % 2 ? &parent : nullptr);
            // Null for the kinds that have no placement. The threads then skip the matrices and
            // the check on them is left out.
            auto* placed = dynamic_cast<NRipTransformable*>(e.get());
            std::atomic<int> ready{0};
            // Sized before the threads start, with one slot for each. The values null and -1 mean
            // that a slot was not written. The answers are kept as int and not as bool, because a
            // vector of bool packs its elements into shared words and writing neighbours from two
            // threads would be a data race.
            std::vector<NDataContainer*> seen(8, nullptr);
            std::vector<int> emptyAnswers(8, -1);
            std::vector<int> identities(8, -1);
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < 8)
                        std::this_thread::yield();
                    seen[t] = e->_getById(0);
                    emptyAnswers[t] = e->Empty(0);
                    if (placed) {
                        const QorVTransform local = placed->GetLocalMatrix();
                        const QorVTransform original = placed->GetOriginalLocalMatrix();
                        const QorVTransform global = placed->GetGlobalMatrix();
                        identities[t] = local.qorIsIdentity() && original.qorIsIdentity() &&
                                        global.qorIsIdentity();
                    }
                });
            for (std::thread& t : threads)
                t.join();
            // Placed after the joins, since a failing assertion leaves the function and destroying
            // a thread that can still be joined would end the program.
            ASSERT_NE(seen[0], nullptr);
            for (int t = 0; t < 8; ++t) {
                EXPECT_EQ(seen[t], seen[0]) << "thread " << t << ", round " << round;
                EXPECT_EQ(emptyAnswers[t], 1) << "thread " << t;
                if (placed)
                    EXPECT_EQ(identities[t], 1) << "thread " << t;
            }
            EXPECT_EQ(e->_getById(0), seen[0]);
            EXPECT_EQ(e->_getById(0)->GetMainKey(), e->MainKey());
        }
    }
    // The members of a fresh job, read from eight threads at once.
    for (const auto& member : jobMembers()) {
        SCOPED_TRACE(member.first);
        for (int round = 0; round < 20; ++round) {
            NRipJob job;
            NRipBaseObject* e = member.second(job);
            std::atomic<int> ready{0};
            std::vector<NDataContainer*> seen(8, nullptr);
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < 8)
                        std::this_thread::yield();
                    // Odd threads ask the member and even ones the job itself, so the two
                    // documents are asked for at the same moment.
                    seen[t] = t % 2 ? e->_getById(0) : job._getById(0);
                });
            for (std::thread& t : threads)
                t.join();
            for (int t = 0; t < 8; ++t)
                EXPECT_EQ(seen[t], t % 2 ? e->_getById(0) : job._getById(0));
            EXPECT_EQ(e->_getById(0)->GetMainKey(), e->MainKey());
        }
    }
}

// ------------------------------------------------------------------ placement matrices

std::vector<double> coefficients(const QorVTransform& m)
{
    // The nine values are taken in index order and later compared exactly, without a tolerance.
    // That is right for copies, whose values are carried over and not computed again.
    std::vector<double> out;
    for (int i = 0; i < 9; ++i)
        out.push_back(m[i]);
    return out;
}

TEST_F(ProbeJobDocuments2Fresh, PlacementMatricesReadAsIdentityUntilSetAndCopiesKeepThem)
{
    const std::vector<double> identity = coefficients(QorVTransform());
    EXPECT_EQ(identity, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Three different matrices for the local, the original and the global place, so that a copy
    // which swaps two of them is noticed.
    QorVTransform a(2, 0.5, -0.25, 3, 10, -20);
    QorVTransform b;
    b.qorRotate(30);
    b.qorTranslate(1, 2);
    QorVTransform c(1, 0, 0, 1, 0.125, 7);

    using Maker = std::function<std::unique_ptr<NRipTransformable>()>;
    const std::pair<const char*, Maker> makers[] = {
        {"object", [] { return std::make_unique<NRipObject>(nullptr); }},
        {"page", [] { return std::make_unique<NRipPage>(); }},
        {"transformable", [] { return std::make_unique<NRipTransformable>("Thing", nullptr); }},
    };
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.first);
        auto fresh = maker.second();
        EXPECT_EQ(coefficients(fresh->GetLocalMatrix()), identity);
        EXPECT_EQ(coefficients(fresh->GetOriginalLocalMatrix()), identity);
        EXPECT_EQ(coefficients(fresh->GetGlobalMatrix()), identity);

        // A copy of a fresh element reads identity too, and setting one never shows in the
        // other.
        auto copyOfFresh = maker.second();
        // Copying an element without matrices of its own must not tie the two together: the next
        // steps set one on the copy and check that the source still reads identity.
        copyOfFresh->_copy(*fresh);
        EXPECT_EQ(coefficients(copyOfFresh->GetLocalMatrix()), identity);
        copyOfFresh->SetLocalMatrix(a);
        EXPECT_EQ(coefficients(fresh->GetLocalMatrix()), identity);
        EXPECT_EQ(coefficients(copyOfFresh->GetLocalMatrix()), coefficients(a));

        // Each matrix set alone: the others stay identity.
        auto set = maker.second();
        // The global matrix is set first and alone, while the other two are checked to be
        // untouched. Setting one must not make the others read as anything but identity.
        set->SetGlobalMatrix(c);
        EXPECT_EQ(coefficients(set->GetGlobalMatrix()), coefficients(c));
        EXPECT_EQ(coefficients(set->GetLocalMatrix()), identity);
        EXPECT_EQ(coefficients(set->GetOriginalLocalMatrix()), identity);
        set->SetLocalMatrix(a);
        set->SetOriginalLocalMatrix(b);

        // Copies made every way read the values; changing the source afterwards leaves them.
        auto copied = maker.second();
        copied->_copy(*set);
        auto cloned = maker.second();
        cloned->Clone(*set);
        // Both ways of copying have to carry over all three matrices, each to its own place.
        for (NRipTransformable* t : {copied.get(), cloned.get()}) {
            EXPECT_EQ(coefficients(t->GetLocalMatrix()), coefficients(a));
            EXPECT_EQ(coefficients(t->GetOriginalLocalMatrix()), coefficients(b));
            EXPECT_EQ(coefficients(t->GetGlobalMatrix()), coefficients(c));
        }
        QorVTransform read = set->GetLocalMatrix();
        read[2] = 99;  // a read is a value: changing it changes no element
        // Puts the source back to identity after the copies were made. They must still hold c,
        // which shows that shared storage, if there is any, is not written through.
        set->SetGlobalMatrix(QorVTransform());
        EXPECT_EQ(coefficients(set->GetLocalMatrix()), coefficients(a));
        for (NRipTransformable* t : {copied.get(), cloned.get()})
            EXPECT_EQ(coefficients(t->GetGlobalMatrix()), coefficients(c));
        // A copy of a fresh element over one with matrices: back to identity.
        copied->_copy(*fresh);
        EXPECT_EQ(coefficients(copied->GetLocalMatrix()), identity);
        EXPECT_EQ(coefficients(copied->GetGlobalMatrix()), identity);
    }
    // The remaining ways to copy: the constructor with a source and a parent, here null, and the
    // assignment operator. One matrix is enough for each.
    NRipObject source(nullptr);
    source.SetLocalMatrix(a);
    NRipObject constructed(source, nullptr);
    EXPECT_EQ(coefficients(constructed.GetLocalMatrix()), coefficients(a));
    NRipPage page;
    page.SetGlobalMatrix(c);
    NRipPage pageCopy(page, nullptr);
    EXPECT_EQ(coefficients(pageCopy.GetGlobalMatrix()), coefficients(c));
    NRipPage assigned;
    assigned = page;
    EXPECT_EQ(coefficients(assigned.GetGlobalMatrix()), coefficients(c));
    handler.reports.clear();
}

// Eight threads read the matrices of one element that has them set, and of copies sharing them.
TEST_F(ProbeJobDocuments2Fresh, EightThreadsReadingSharedMatricesAtOnce)
{
    QorVTransform a(2, 0.5, -0.25, 3, 10, -20);
    for (int round = 0; round < 40; ++round) {
        // Made anew in each round, so the first reads of the source and of its copy happen while
        // the threads run together.
        NRipObject source(nullptr);
        source.SetLocalMatrix(a);
        NRipObject copy(source, nullptr);
        std::atomic<int> ready{0};
        std::vector<int> good(8, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < 8)
                    std::this_thread::yield();
                // Odd threads read the copy and even ones the source. Nothing is written to either
                // while they run, so the reads need no lock in the test.
                NRipObject& e = t % 2 ? copy : source;
                int ok = 1;
                // One wrong read among the fifty makes the result 0, and it stays 0 because the
                // values are joined with and. The global matrix was not set and has to read as
                // identity throughout.
                for (int i = 0; i < 50; ++i)
                    ok &= coefficients(e.GetLocalMatrix()) == coefficients(a) &&
                          e.GetGlobalMatrix().qorIsIdentity();
                // Written once at the end into the thread's own slot. The expectations are checked
                // on the main thread after the joins.
                good[t] = ok;
            });
        for (std::thread& t : threads)
            t.join();
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(good[t], 1) << "thread " << t;
    }
}

}  // namespace
