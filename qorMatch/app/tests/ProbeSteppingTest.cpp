// ProbeSteppingTest.cpp (qormatch_app tests)
// Stepping through hostile References files, the menu titles, the generation and proofing
// tools, the editing commands with paste, the statistics classes and the 3D scene numbers.

#include "ChartJob.h"
#include "ChartLayout.h"
#include "ChartProofing.h"
#include "ColorGeneration.h"
#include "ColorMath.h"
#include "DocumentMenuValidation.h"
#include "LabScene.h"
#include "LastReferenceController.h"
#include "ReferencesController.h"
#include "StatisticsCounts.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
// Comparisons with NaN are false, so clamps and range checks can let it slip through. It is fed to
// the mega reference, statistics and marker class cases below.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes Lab in its usual units and stores it scaled to 0..1: L is divided by 100, a and b are
// shifted by 128 and divided by 255. So 50, 0, 0 becomes 0.5, 0.50196, 0.50196, and a of -128 or
// 127 becomes exactly 0 or 1.
DeltaColorRef refRecord(const std::string& name, double order, double L, double a, double b)
{
    DeltaColorRef c = DeltaColor::create();
    c->setName(name);
    c->setOrder(order);
    c->setRefL(float(L / 100));
    c->setRefA(float((a + 128) / 255));
    c->setRefB(float((b + 128) / 255));
    return c;
}

// The name, order and Lab attributes go in as raw text without escaping. Callers can therefore
// pass entities, leave out an attribute or write words where numbers belong. Lines end in a bare
// carriage return.
std::string refLine(const std::string& name, const std::string& order, const std::string& lab)
{
    return "<Reference name=\"" + name + "\" order=\"" + order + "\" " + lab + "/>\r";
}

// Neutral mid grey in the scaled form: 0.501961 is 128/255, the stored value for a or b of 0.
const std::string kLab = "L=\"0.500000\" a=\"0.501961\" b=\"0.501961\"";

// Fixture for stepping through a References file. The document holds P1 to P6, the references
// controller acts as its views and receives the selection, and the stepping controller reads the
// file named as the document's last reference. Tests build file text with head() and refLine(),
// then pass it to start().
class ProbeSteppingTest : public FilesTest
{
protected:
    // Orders run against the rows: P1 sits at row 0 with order 5, P6 at row 5 with order 0. A test
    // can thus tell a selection made by order from one made by position.
    void SetUp() override
    {
        FilesTest::SetUp();
        DeltaColorList list;
        for (int i = 0; i < 6; ++i)
            list.push_back(refRecord("P" + std::to_string(i + 1), 5 - i, 50, 0, 0));
        document.setReferences(list);
        document.setViews(&references);
        controller.setWindow(&window);
    }
    // Reading is stopped while the views are still attached. The views pointer is cleared because
    // members are destroyed in reverse order, so references goes before the document that points
    // to it.
    void TearDown() override
    {
        if (controller.measuringLastReference())
            controller.stopReadingLastReference();
        document.setViews(nullptr);
        logger.lines.clear();
        alerts.alerts.clear();
        FilesTest::TearDown();
    }

    // Writes the text to a file, makes it the document's last reference and starts reading. The
    // result is whether the controller is measuring afterwards, so an unreadable file shows up as
    // false.
    bool start(const std::string& text, const std::string& name = "P.ref")
    {
        write(name, text);
        document.setLastReference(file(name));
        controller.startReadingLastReference(references);
        return controller.measuringLastReference();
    }

    // Gives only the declaration and the opening References tag; callers append the Page elements
    // and the closing tag. The pages value is free text so that it can disagree with the number of
    // Page elements that follow.
    static std::string head(const std::string& pages)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<References count=\"6\" "
               "numberOfRows=\"1\" numberOfColumns=\"3\" pages=\"" + pages + "\">\r";
    }

    // Must stay ahead of references, which is constructed from it.
    qorMatchDocument document;
    ReferencesController references{document};
    LastReferenceWindow window;
    LastReferenceController controller;
};
} // namespace

// ---- Reference stepping ----

TEST_F(ProbeSteppingTest, UnreadableFilesLeaveItNotMeasuring)
{
    // An empty file, a tag cut off, text with a control byte and a byte that is not valid UTF-8,
    // and a document that ends before its elements are closed.
    const std::string cases[] = {"", "<References", "not xml at all \x01\xff",
                                 "<?xml version=\"1.0\"?><References pages=\"1\"><Page>"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(start(text));
        // A refused file must also leave the table without a selection, since the fixture selected
        // nothing.
        EXPECT_FALSE(references.selectionIndex());
    }
    // This name is never written, so the path leads to no file at all.
    document.setLastReference(file("missing.ref"));
    controller.startReadingLastReference(references);
    EXPECT_FALSE(controller.measuringLastReference());
}

TEST_F(ProbeSteppingTest, CountsAreCappedAndHostileCountsAreHarmless)
{
    // The page holds three references in every case; only its count attribute changes.
    const std::string page = refLine("A", "0", kLab) + refLine("B", "1", kLab) +
                             refLine("C", "2", kLab);
    struct Case { const char* count; long expected; };
    // The expected number is the smaller of the attribute and the three real elements. Thus 999
    // gives 3 and 2 gives 2, while a negative number or a word gives 0. The 23 digit number is too
    // large for a long and still ends at 3 rather than wrapping to something negative.
    const Case cases[] = {{"999", 3}, {"3", 3}, {"2", 2}, {"-7", 0}, {"abc", 0},
                          {"99999999999999999999999", 3}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_TRUE(start(head("1") + "<Page number=\"1\" imageURL=\"/x.tif\" count=\"" + c.count +
                          "\">\r" + page + "</Page>\r</References>\r"));
        EXPECT_EQ(controller.lastReferenceCount(), c.expected);
        EXPECT_EQ(long(controller.lastReferenceAsArray().size()), c.expected);
        // Ten steps are more than any case has patches, so the index has to stop by itself at the
        // end of the page.
        for (int i = 0; i < 10; ++i)
            controller.nextReference();
        // The floor of 1 covers the cases with no references, where the index may still stand at
        // its starting value.
        EXPECT_LE(controller.lastReferenceIndex(), std::max(1L, c.expected));
        EXPECT_FALSE(controller.canSelectNextPage());
        // Ends this session so that the next count starts from a controller that is not measuring.
        controller.stopReadingLastReference();
    }
}

TEST_F(ProbeSteppingTest, StepsAcrossPagesAndSelectsTheRowsOfTheOrders)
{
    // Two pages of three patches, with names and orders equal to those of the fixture's records.
    // Every order is therefore a valid row of the document.
    const std::string text =
        head("2") + "<Page number=\"1\" imageURL=\"/1.tif\" count=\"3\">\r" +
        refLine("P1", "5", kLab) + refLine("P2", "4", kLab) + refLine("P3", "3", kLab) +
        "</Page>\r<Page number=\"2\" imageURL=\"/2.tif\" count=\"3\">\r" +
        refLine("P4", "2", kLab) + refLine("P5", "1", kLab) + refLine("P6", "0", kLab) +
        "</Page>\r</References>\r";
    ASSERT_TRUE(start(text));
    EXPECT_EQ(controller.lastReferenceIndex(), 1);
    EXPECT_EQ(controller.currentReferenceName(), "P1");
    EXPECT_FALSE(references.selectionIndex());                 // selection unchanged
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 3u);
    EXPECT_EQ(controller.lastReferenceAsArray()[2].name, "P3");
    controller.nextReference();
    // Moving on from P1 selects row 5, the number in its order attribute. The fixture put P1
    // itself at row 0, so the row is not found by name.
    EXPECT_EQ(references.selectionIndex(), std::optional<size_t>(5));   // order of patch 1
    controller.nextReference();
    controller.nextReference();                                  // last of page 1 → page 2
    EXPECT_EQ(controller.lastReferencePage(), 2);
    EXPECT_EQ(controller.lastReferenceIndex(), 1);
    EXPECT_EQ(controller.lastReferenceAsArray()[0].name, "P4");
    // Stepping back from the first patch of page 2 lands on the last patch of page 1, not on its
    // first.
    controller.previousReference();                               // → last of page 1
    EXPECT_EQ(controller.lastReferencePage(), 1);
    EXPECT_EQ(controller.lastReferenceIndex(), 3);
    // Row 2 is where the fixture put P3, although the order of P3 is 3.
    EXPECT_EQ(references.selectionIndex(), std::optional<size_t>(2));   // the reference "P3"
    // From patch 3 of page 1 these three steps lead to patches 1, 2 and 3 of page 2, the very last
    // patch of the file.
    controller.nextReference();
    controller.nextReference();
    controller.nextReference();
    EXPECT_EQ(controller.lastReferenceIndex(), 3);
    controller.nextReference();                                   // last of last page: nothing
    EXPECT_EQ(controller.lastReferencePage(), 2);
    EXPECT_EQ(controller.lastReferenceIndex(), 3);
}

TEST_F(ProbeSteppingTest, HostileAttributesOfAPage)
{
    // pages says 5 but one page exists; orders outside the list, negative, not numbers; a
    // missing "b"; Lab values that are not numbers; an entity the file tries to define.
    const std::string text =
        "<?xml version=\"1.0\"?>\r<!DOCTYPE References [<!ENTITY xxe SYSTEM "
        "\"file:///etc/hostname\"><!ENTITY big \"BIGBIGBIG\">]>\r"
        "<References count=\"6\" numberOfRows=\"100000\" numberOfColumns=\"-3\" pages=\"5\">\r"
        "<Page number=\"1\" imageURL=\"/1.tif\" count=\"6\">\r" +
        refLine("&xxe;&big;", "999999", kLab) + refLine("Q2", "-4", kLab) +
        refLine("Q3", "abc", kLab) +
        refLine("Q4", "1", "L=\"0.5\" a=\"0.5\"") +
        refLine("Q5", "1e300", "L=\"nan\" a=\"inf\" b=\"-1e300\"") +
        refLine("Q6", "2", "L=\"x\" a=\"y\" b=\"z\"") + "</Page>\r</References>\r";
    ASSERT_TRUE(start(text));
    // This is a reference into the controller, not a copy, so the tiles are examined before the
    // page is changed further down.
    const std::vector<ReferenceTile>& tiles = controller.lastReferenceAsArray();
    ASSERT_EQ(tiles.size(), 6u);
    // An entity declared inside the file must not be expanded into the name.
    EXPECT_EQ(tiles[0].name.find("BIGBIG"), std::string::npos) << tiles[0].name;
    // The real content of the file named by the external entity, read so that the tile name can be
    // searched for it.
    const std::string host = read("/etc/hostname");
    // Needs at least two characters besides the newline: searching for an empty string always
    // succeeds, and a single letter could match by chance. The substr call drops the trailing
    // newline, which would otherwise hide a match.
    if (host.size() > 2)
        EXPECT_EQ(tiles[0].name.find(host.substr(0, host.size() - 1)), std::string::npos);
    // Missing "b": red.
    EXPECT_EQ(tiles[3].color.component(0), 1);
    // With the first component at 1, both others must be 0, so the patch is shown in pure red
    // instead of a colour worked out from an incomplete Lab value.
    EXPECT_EQ(tiles[3].color.component(1), 0);
    EXPECT_EQ(tiles[3].color.component(2), 0);
    // Q5 and Q6 matter most here: nan, inf, a huge number and plain letters must all be turned
    // into finite components.
    for (const ReferenceTile& t : tiles)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isfinite(t.color.component(k))) << t.name;
    // Stepping past orders 999999, -4 and "abc" never selects a row outside the 6 references.
    for (int i = 0; i < 8; ++i) {
        // Eight steps over six patches also cover stepping on at the end of the page. The
        // selection is optional, so it is checked before it is read.
        controller.nextReference();
        if (references.selectionIndex())
            EXPECT_LT(*references.selectionIndex(), document.references().size());
    }
    // Being able to go on depends on the pages attribute, which says 5, and not on the single Page
    // element present.
    EXPECT_TRUE(controller.canSelectNextPage());
    controller.nextPage();                    // a page the file lacks
    // A page without an element counts as empty; the tiles of the previous page must not remain.
    EXPECT_EQ(controller.lastReferenceCount(), 0);
    EXPECT_TRUE(controller.lastReferenceAsArray().empty());
    // Patch numbers start at 1. A number of 0 or below gives "None", while a valid number on a
    // page that is not in the file gives "Unknown" for the name and -1 for the order.
    EXPECT_EQ(controller.referenceNameForIndex(1, 2), "Unknown");
    EXPECT_EQ(controller.referenceOrderForIndex(1, 2), -1);
    EXPECT_EQ(controller.referenceNameForIndex(0, 1), "None");
    EXPECT_EQ(controller.referenceNameForIndex(-5, 1), "None");
    EXPECT_EQ(controller.referenceNameForIndex(1, -5), "Unknown");
}

TEST_F(ProbeSteppingTest, OnePageAndTheReadingsLab)
{
    // The name is written with entities because refLine() does not escape. Parsing should turn
    // them back into a quote, a less-than sign and an ampersand.
    const std::string text = head("1") + "<Page number=\"1\" imageURL=\"/1.tif\" count=\"2\">\r" +
                             refLine("A&quot;&lt;&amp;B", "0", "L=\"0.250000\" a=\"0.600000\" b=\"0.400000\"") +
                             refLine("Z", "1", kLab) + "</Page>\r</References>\r";
    ASSERT_TRUE(start(text));
    EXPECT_FALSE(controller.canSelectNextPage());
    EXPECT_FALSE(controller.canSelectPreviousPage());
    EXPECT_EQ(controller.currentReferenceName(), "A\"<&B");
    // The values come back in the file's 0..1 scale, not as L of 25 or signed a and b.
    const auto lab = controller.currentReferenceLab();
    ASSERT_TRUE(lab);
    EXPECT_FLOAT_EQ((*lab)[0], 0.25f);
    EXPECT_FLOAT_EQ((*lab)[1], 0.6f);
    EXPECT_FLOAT_EQ((*lab)[2], 0.4f);
    // The page has two patches, so one step reaches the last patch of the last page and neither
    // kind of forward step remains.
    controller.nextReference();
    EXPECT_FALSE(controller.canSelectNextPage());
    EXPECT_FALSE(controller.canSelectNextReference());
}

TEST_F(ProbeSteppingTest, WrittenFileReadsBackWithEscapedNames)
{
    // A round trip: the name holds the five characters that XML reserves, and the image path below
    // holds an ampersand.
    DeltaColorList list = document.references();
    list[0]->setName("A\"<&B'>");
    list[1]->setRefB(std::nullopt);          // printed b falls back to the reference: absent
    ChartReferences refs(3, 1, 3, 1);
    refs.addPage(1, file("a&b.tif"), DeltaColorList(list.begin(), list.begin() + 3), 20);
    ASSERT_TRUE(start(refs.text(), "W.ref"));
    // The record without b must still be written and read as an entry, so the count stays at
    // three.
    ASSERT_EQ(controller.lastReferenceAsArray().size(), 3u);
    EXPECT_EQ(controller.lastReferenceAsArray()[0].name, "A\"<&B'>");
    EXPECT_EQ(controller.currentReferenceName(), "A\"<&B'>");
    // The colour expected for P3, the entry whose values were left as the fixture set them. The
    // tolerance leaves room for the rounding of numbers that have passed through text.
    const Color grey = ColorMath::RGBColorWithL(0.5, 128.0 / 255, 128.0 / 255);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(controller.lastReferenceAsArray()[2].color.component(k), grey.component(k),
                    1e-3);
}

TEST_F(ProbeSteppingTest, MenuTitles)
{
    // An empty title in a row means that the title is not checked, only whether the item is
    // enabled.
    struct Row { const char* action; bool overwrite; bool selected; const char* title; bool enabled; };
    // No last reference has been set yet, so the same command offers to choose one.
    EXPECT_EQ(validateDocumentMenuItem("startReadingLastReference:", document, &controller, false)
                  .title, "Select Reference...");
    // The content is not a References file, yet the title changes: it is built from the file name
    // without its extension, and the file is not parsed for it.
    write("My Chart.ref", "x");
    document.setLastReference(file("My Chart.ref"));
    EXPECT_EQ(validateDocumentMenuItem("startReadingLastReference:", document, &controller, false)
                  .title, "Start Measuring 'My Chart'");
    // The toggle's title names the mode it would switch to, so it reads "Insert References" while
    // overwriting is on. Publishing a colour needs a selection, and an unknown action stays
    // enabled.
    const Row rows[] = {{"toggleOverwrite:", true, false, "Insert References", true},
                        {"toggleOverwrite:", false, false, "Overwrite References", true},
                        {"doPublishColor:", false, false, "", false},
                        {"doPublishColor:", false, true, "", true},
                        {"somethingElse:", false, false, "", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.action);
        document.setOverwriteReferences(r.overwrite);
        const MenuItemState s = validateDocumentMenuItem(r.action, document, &controller,
                                                         r.selected);
        if (*r.title)
            EXPECT_EQ(s.title, r.title);
        EXPECT_EQ(s.enabled, r.enabled);
    }
    // While a file is being measured, the command that started it turns into the one that stops
    // it.
    ASSERT_TRUE(start(head("1") + "<Page number=\"1\" imageURL=\"/1.tif\" count=\"1\">\r" +
                      refLine("A", "0", kLab) + "</Page>\r</References>\r"));
    const MenuItemState s = validateDocumentMenuItem("startReadingLastReference:", document,
                                                     &controller, false);
    EXPECT_EQ(s.title, "Stop Measuring");
    EXPECT_TRUE(s.enabled);
}

// ---- Generation and proofing ----

class ProbeToolsTest : public FilesTest
{
protected:
    // Writes Little CMS's built-in sRGB profile to a file, because the document and the transforms
    // take a profile by path. The handle belongs to the test and has to be closed after saving.
    void SetUp() override
    {
        FilesTest::SetUp();
        document.setViews(&views);
        profile = file("srgb.icc");
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        cmsSaveProfileToFile(p, profile.c_str());
        cmsCloseProfile(p);
    }
    // The views object is declared after the document and so is destroyed before it, which is why
    // the pointer is cleared here.
    void TearDown() override
    {
        document.setViews(nullptr);
        alerts.alerts.clear();
        logger.lines.clear();
        FilesTest::TearDown();
    }
    qorMatchDocument document;
    DocumentViews views;
    std::string profile;
};

TEST_F(ProbeToolsTest, ColourWorldCountsAndRefusals)
{
    document.setProfileURL(profile);
    struct Case { double c, k, w; size_t perPair; };
    // The number of records is c * (k + 1) * (w + 1): black and white include both ends, while the
    // colour steps leave out the last one. So 20, 10, 10 gives 20 * 11 * 11 = 2420, and 2, 1, 3
    // gives 2 * 2 * 4 = 16.
    for (const Case& c : {Case{1, 1, 1, 4}, Case{20, 10, 10, 2420}, Case{2, 1, 3, 2 * 2 * 4}}) {
        const DeltaColorList list = ColorGeneration::addAllCombinations(
            document, {0, 1, 1}, {1, 0, 1}, c.c, c.k, c.w, "CM");
        EXPECT_EQ(list.size(), c.perPair) << c.c << " " << c.k << " " << c.w;
        ASSERT_FALSE(list.empty());
        // The first record is the start of all three ramps, with order 0.
        EXPECT_EQ(*list.front()->name(), "CM0.0 K0.0 W0.0");
        EXPECT_EQ(*list.front()->order(), 0);
    }
    document.setToolSetting("gStepsBetweenColors", 20);
    document.setToolSetting("gStepsBetweenBlacks", 10);
    document.setToolSetting("gStepsBetweenWhites", 10);
    ASSERT_TRUE(ColorGeneration::generateColorWorld(document));
    // Three times the 2420 of a single colour pair with the same steps.
    EXPECT_EQ(document.references().size(), 7260u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each of the three settings is made bad in turn while the others are reset to 1, so every
    // refusal comes from exactly one field.
    for (double bad : {-1.0, nan}) {
        for (const char* field : {"gStepsBetweenColors", "gStepsBetweenBlacks",
                                  "gStepsBetweenWhites"}) {
            SCOPED_TRACE(testing::Message() << field << " " << bad);
            alerts.alerts.clear();
            document.setToolSetting("gStepsBetweenColors", 1);
            document.setToolSetting("gStepsBetweenBlacks", 1);
            document.setToolSetting("gStepsBetweenWhites", 1);
            document.setToolSetting(field, bad);
            EXPECT_FALSE(ColorGeneration::generateColorWorld(document));
            EXPECT_EQ(alerts.alerts.size(), 1u);
            // A refusal must leave the existing 7260 references alone; the settings have to be
            // checked before anything is replaced.
            EXPECT_EQ(document.references().size(), 7260u);
        }
    }
    // This document never gets a profile, and that alone must be reported, with one alert.
    qorMatchDocument bare;
    alerts.alerts.clear();
    EXPECT_FALSE(ColorGeneration::generateColorWorld(bare));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].title, "Profile Missing");
}

TEST_F(ProbeToolsTest, VariationsMegaReferencesAndIncrements)
{
    // L of 99 lies so close to white that a range of 2 would pass 100, which makes the capping
    // visible.
    const DeltaColorRef c = refRecord("V", 0, 99, 0, 0);
    const DeltaColorList v = ColorGeneration::variationsForDeltaColor(*c, 2, 64);
    std::vector<double> Ls;
    // Collects the distinct L values in order of first appearance. The tolerance of 0.001 merges
    // values that differ only by float rounding.
    for (const DeltaColorRef& r : v) {
        const double L = double(*r->refL()) * 100;
        if (std::find_if(Ls.begin(), Ls.end(), [&](double x) { return std::fabs(x - L) < 1e-3; }) ==
            Ls.end())
            Ls.push_back(L);
    }
    ASSERT_EQ(Ls.size(), 4u);
    // 64 samples are 4 per axis, since 4 * 4 * 4 = 64. The span 97 to 101 is capped at 100,
    // leaving 3, so the step is 3 / 4 = 0.75 and the upper end is not reached.
    const double want[] = {97, 97.75, 98.5, 99.25};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(Ls[i], want[i], 1e-3);
    // Far from the limits all samples survive: 2 per axis gives 2 * 2 * 2 = 8.
    EXPECT_EQ(ColorGeneration::variationsForDeltaColor(*refRecord("M", 0, 50, 0, 0), 2, 8).size(),
              8u);
    logger.lines.clear();
    // Zero samples must not loop for ever nor make more than a handful of records.
    EXPECT_LE(ColorGeneration::variationsForDeltaColor(*refRecord("M", 0, 50, 0, 0), 2, 0).size(),
              1u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A negative or NaN value in either place has to be refused with exactly one alert, whichever
    // of the two is bad.
    for (auto [range, samples] : {std::pair<double, double>{-1, 64}, {2, -8}, {nan, 64}, {2, nan}}) {
        alerts.alerts.clear();
        EXPECT_FALSE(ColorGeneration::checkVariationSettings(range, samples)) << range << " " << samples;
        EXPECT_EQ(alerts.alerts.size(), 1u);
    }
    alerts.alerts.clear();
    EXPECT_TRUE(ColorGeneration::checkVariationSettings(2, 64));

    // Mega references: an equal axis, spans below 0.0075, NaN measurements: none.
    struct Mega { float dL, dA, dB; bool some; };
    // Each row gives the distance of the measurement from the reference on each axis, in the 0..1
    // scale, and whether any mega references should result. The second row lies just under the
    // 0.0075 limit.
    const Mega megas[] = {{0.05f, 0.05f, 0.0f, false}, {0.007f, 0.007f, 0.007f, false},
                          {0.05f, 0.05f, 0.05f, true}, {kNaN, 0.05f, 0.05f, false}};
    for (const Mega& m : megas) {
        DeltaColorRef r = refRecord("R", 0, 50, 0, 0);
        r->setMeasuredL(*r->refL() + m.dL);
        r->setMeasuredA(*r->refA() + m.dA);
        r->setMeasuredB(*r->refB() + m.dB);
        EXPECT_EQ(!ColorGeneration::megaReferencesForDeltaColors({r}).empty(), m.some)
            << m.dL << " " << m.dA << " " << m.dB;
    }
    logger.lines.clear();

    // Four steps are multiples of 1/4 starting at 0, with 1 itself left out. The second argument
    // selects a variant: 0 and 1 give values, 2 gives none. A count of zero or less also yields an
    // empty list.
    EXPECT_EQ(ColorGeneration::stepIncrements(4, 0), (std::vector<float>{0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(ColorGeneration::stepIncrements(4, 1).size(), 4u);
    EXPECT_TRUE(ColorGeneration::stepIncrements(4, 2).empty());
    EXPECT_TRUE(ColorGeneration::stepIncrements(0, 0).empty());
    EXPECT_TRUE(ColorGeneration::stepIncrements(-3, 1).empty());
}

TEST_F(ProbeToolsTest, ChromaticAdaptationUndo)
{
    DeltaColorList list = {refRecord("A", 0, 60, 10, -20), refRecord("B", 1, 30, -5, 40)};
    document.setReferences(list);
    // Turns off grouping by event, so that the undo below does not depend on an event being ended.
    document.undoManager().setGroupsByEvent(false);
    // A white with L 94.75, a -2 and b 2.17, scaled like the stored values. Used as both source
    // and target it must leave every colour where it was.
    const Color same = ColorMath::CIELabColorWithL(0.9475, (-2 + 128) / 255.0, (2.17 + 128) / 255.0);
    ColorGeneration::chromaticAdaptationColorsWithWhite(document, same, same);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(*document.references()[i]->refL(), *list[i]->refL(), 1e-6);
        EXPECT_NEAR(*document.references()[i]->refA(), *list[i]->refA(), 1e-6);
        EXPECT_NEAR(*document.references()[i]->refB(), *list[i]->refB(), 1e-6);
    }
    const Color other = ColorMath::CIELabColorWithL(0.91, 0.5019608, 0.5019608);
    // Read after the adaptation that changes nothing, so the undo is compared with the state just
    // before the second call.
    const float before = *document.references()[0]->refA();
    ColorGeneration::chromaticAdaptationColorsWithWhite(document, same, other);
    EXPECT_NE(*document.references()[0]->refA(), before);
    EXPECT_EQ(document.undoManager().undoActionName(), "Chromatic Adaptation");
    document.undoManager().undo();
    EXPECT_NEAR(*document.references()[0]->refA(), before, 1e-6);
    logger.lines.clear();
}

TEST_F(ProbeToolsTest, ProofingTwiceLabProfileAndNoProfile)
{
    DeltaColorList list = {refRecord("A", 0, 60, 10, -20), refRecord("B", 1, 30, -5, 40)};
    document.setReferences(list);
    // Without a profile there is nothing to proof with, so no improvements may appear. The list
    // may then be absent or empty, and both are accepted.
    ChartProofing::proofColors(document);
    for (const DeltaColorRef& r : document.references())
        EXPECT_FALSE(r->improvements() && !r->improvements()->empty());

    const std::string labPath = file("lab.icc");
    // In a Lab profile the device values are Lab themselves, so proofing should give back the
    // reference values apart from small conversion errors.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsSaveProfileToFile(lab, labPath.c_str());
    cmsCloseProfile(lab);
    document.setProfileURL(labPath);
    ChartProofing::proofColors(document);
    // The second run must add to the first one's results, which is why two improvements are
    // expected on each record.
    ChartProofing::proofColors(document);
    for (const DeltaColorRef& r : document.references()) {
        ASSERT_TRUE(r->improvements());
        ASSERT_EQ(r->improvements()->size(), 2u);
        for (const DeltaColorRef& m : *r->improvements()) {
            // Proofed values carry the measurement number -1, whereas a measurement added by hand
            // to an empty list gets 1.
            EXPECT_EQ(m->measurement(), std::optional<int64_t>(-1));
            EXPECT_NEAR(*m->measuredL(), *r->refL(), 2e-3);
            EXPECT_NEAR(*m->measuredA(), *r->refA(), 2e-3);
            EXPECT_NEAR(*m->measuredB(), *r->refB(), 2e-3);
        }
    }
    logger.lines.clear();
}

// ---- Editing and paste ----

namespace
{
class SelectingViews : public DocumentViews
{
public:
    std::vector<size_t> selectedReferenceRows() override { return rows; }
    std::optional<size_t> selectedMeasurementRow() override { return measurementRow; }
    std::vector<size_t> rows;
    std::optional<size_t> measurementRow;
};
} // namespace

TEST_F(ProbeToolsTest, PasteOfHostileStrings)
{
    SelectingViews sel;
    document.setViews(&sel);
    // Parts are separated by the byte 2 and a tab, and the text ends in a carriage return and
    // newline. With no measurement row selected, the three numbers become a new entry.
    document.paste(std::string("50\x02\t20\x02\t-10\r\n"));
    ASSERT_TRUE(document.measurements());
    ASSERT_EQ(document.measurements()->size(), 1u);
    // Pasted numbers are stored as they stand, so this L is 50 and not 0.5.
    EXPECT_FLOAT_EQ(*document.measurements()->at(0)->refL(), 50);
    EXPECT_FLOAT_EQ(*document.measurements()->at(0)->refA(), 20);
    EXPECT_FLOAT_EQ(*document.measurements()->at(0)->refB(), -10);
    // Two parts, four parts, empty or one-character last parts, no text: no crash, and only
    // three-part texts add entries.
    const std::string hostile[] = {"1\x02\t2", "1\x02\t2\x02\t3\x02\t4\r\n", "1\x02\t2\x02\t",
                                   "1\x02\t2\x02\t3", "\x02\t\x02\t", std::string("a\x02\tb\x02\tc\r\n"),
                                   std::string(100000, '\x02'), "1\x02\t2\x02\t\xff\xfe\r\n"};
    for (const std::string& text : hostile) {
        const size_t before = document.measurements()->size();
        document.paste(text);
        // Compared with the size just before each paste: one text may add at most one entry,
        // however many separators it holds.
        EXPECT_LE(document.measurements()->size(), before + 1);
    }
    document.paste(std::nullopt);
    // A selected row whose reference L equals a and b is 0 takes the numbers as reference.
    DeltaColorRef e = DeltaColor::create();
    e->setRefL(7);
    e->setRefA(7);
    e->setRefB(0);
    // Differs from e only in a, so its L and a are no longer equal and pasted numbers should go to
    // the measured side instead.
    DeltaColorRef f = DeltaColor::create();
    f->setRefL(7);
    f->setRefA(3);
    f->setRefB(0);
    // Rebuilds the list so that e is at row 1 and f at row 2, the rows selected next.
    document.setMeasurements({document.measurements()->at(0), e, f});
    sel.measurementRow = 1;
    document.paste(std::string("1\x02\t2\x02\t3\r\n"));
    EXPECT_FLOAT_EQ(*document.measurements()->at(1)->refL(), 1);
    sel.measurementRow = 2;
    document.paste(std::string("4\x02\t5\x02\t6\r\n"));
    // The reference of f keeps its 7 while the pasted 4 arrives as its measured L.
    EXPECT_FLOAT_EQ(*document.measurements()->at(2)->refL(), 7);
    ASSERT_TRUE(document.measurements()->at(2)->measuredL());
    EXPECT_FLOAT_EQ(*document.measurements()->at(2)->measuredL(), 4);
    // A selected row beyond the list: nothing happens, no crash.
    sel.measurementRow = 99;
    document.paste(std::string("4\x02\t5\x02\t6\r\n"));
    EXPECT_EQ(document.measurements()->size(), 3u);
    // The local views object dies at the end of this test and the document does not, so the
    // fixture's views are put back first.
    document.setViews(&views);
    logger.lines.clear();
}

TEST_F(ProbeToolsTest, RemovalsWithUndo)
{
    SelectingViews sel;
    document.setViews(&sel);
    UndoManager& undo = document.undoManager();
    DeltaColorRef r = refRecord("R", 0, 50, 0, 0);
    // Gives R three measurements, M0 to M2, with measured L of 0.4, 0.5 and 0.6. The names let the
    // checks below follow their order.
    for (int i = 0; i < 3; ++i) {
        DeltaColorRef m = refRecord("M" + std::to_string(i), 0, 50, 0, 0);
        m->setMeasuredL(0.4f + 0.1f * float(i));
        m->setMeasuredA(0.5f);
        m->setMeasuredB(0.5f);
        r->addImprovement(m);
    }
    document.setReferences({r, refRecord("S", 1, 20, 0, 0)});
    // Reference row 0 with measurement row 1 means M1 of R.
    sel.rows = {0};
    sel.measurementRow = 1;
    document.removeMeasurement();
    // Closes the undo group of this event. Each removal here is followed by this call, so that one
    // undo takes back exactly one removal.
    undo.endEvent();
    ASSERT_EQ(r->improvements()->size(), 2u);
    undo.undo();
    ASSERT_EQ(r->improvements()->size(), 3u);
    // Undo appends the removed measurement instead of inserting it at its old place, so the order
    // is now M0, M2, M1.
    EXPECT_EQ(*r->improvements()->at(2)->name(), "M1");     // back at the end
    // A measurement row beyond the list must not crash.
    sel.measurementRow = 50;
    document.removeMeasurement();
    EXPECT_EQ(r->improvements()->size(), 3u);

    document.removeAllMeasurements();
    undo.endEvent();
    EXPECT_TRUE(!r->improvements() || r->improvements()->empty());
    // With no measurements left, the printed value falls back to the reference value.
    EXPECT_FLOAT_EQ(*r->printedL(), *r->refL());
    document.undoManager().undo();
    ASSERT_EQ(r->improvements()->size(), 3u);
    // Undoing the removal of all measurements restores the order they had just before it,
    // including the move of M1 to the end.
    EXPECT_EQ(*r->improvements()->at(0)->name(), "M0");
    EXPECT_EQ(*r->improvements()->at(1)->name(), "M2");
    EXPECT_EQ(*r->improvements()->at(2)->name(), "M1");

    document.removeAll();
    undo.endEvent();
    EXPECT_TRUE(document.references().empty());
    EXPECT_EQ(document.undoManager().undoActionName(), "Remove All References");
    document.undoManager().undo();
    EXPECT_EQ(document.references().size(), 2u);

    // Selected reference rows outside the list: nothing, no crash.
    sel.rows = {40};
    sel.measurementRow = 0;
    document.removeMeasurement();
    document.addEmptyMeasurement();
    // R came back through the undo above with its measurements, and neither command may have
    // touched it.
    EXPECT_EQ(r->improvements()->size(), 3u);
    document.setViews(&views);
    logger.lines.clear();
}

// ---- Statistics classes ----

TEST_F(ProbeToolsTest, StatisticsClassesOfHostileDifferences)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { float delta; int cls; };
    // A class is 0.1 wide and numbered 0 to 79: 0.1 falls in class 1, 7.95 in 79. Larger values
    // stay in 79; negative values and NaN go to 0. Converting a float beyond the range of int is
    // undefined in C++, so the limits have to apply before the conversion.
    const Case cases[] = {{0.05f, 0}, {0.1f, 1}, {7.95f, 79}, {12, 79}, {-1, 0}, {kNaN, 0},
                          {inf, 79}, {-inf, 0}, {FLT_MAX, 79}, {-FLT_MAX, 0}, {1e30f, 79},
                          {0, 0}, {7.9f, 79}};
    for (const Case& c : cases)
        EXPECT_EQ(StatisticsCounts::classOf(c.delta), c.cls) << c.delta;
    // The marker uses the same 0.1 scale, so a threshold of 1.0 stands at class 10.
    EXPECT_EQ(StatisticsCounts::markerClass(1.0f), 10);
    EXPECT_EQ(StatisticsCounts::markerClass(4.0f), 40);

    // Heights: a top class of 3 in a 200-high rectangle reaches the top; 500 are cut at it.
    StatisticsCounts::Counts counts{};
    counts[5] = 3;
    // Finds the highest point of an outline. The start value is far below any real coordinate, so
    // the first point replaces it.
    auto top = [](const std::vector<std::pair<double, double>>& pts) {
        double m = -1e300;
        for (const auto& p : pts)
            m = std::max(m, p.second);
        return m;
    };
    EXPECT_DOUBLE_EQ(top(StatisticsCounts::outline(counts, 0, 0, 160, 200)), 200);
    // Counts far above what fits: 500 has to be cut at the upper edge, and the points must stay
    // finite.
    counts[5] = 500;
    counts[6] = 100;
    const auto cut = StatisticsCounts::outline(counts, 0, 0, 160, 200);
    EXPECT_DOUBLE_EQ(top(cut), 200);
    for (const auto& p : cut)
        EXPECT_TRUE(std::isfinite(p.first) && std::isfinite(p.second));
    // With all counts at zero the outline lies on the base line, and the scaling must cope with
    // there being no largest class.
    const auto flat = StatisticsCounts::outline(StatisticsCounts::Counts{}, 0, 0, 160, 200);
    EXPECT_DOUBLE_EQ(top(flat), 0);
    // Zero or NaN height must not divide by zero into the outline.
    for (const auto& p : StatisticsCounts::outline(counts, 0, 0, 160, 0.5))
        EXPECT_TRUE(std::isfinite(p.second));

    // A huge or NaN threshold in the settings must not be undefined behaviour.
    EXPECT_EXIT(
        {
            const int a = StatisticsCounts::markerClass(1e30f);
            const int b = StatisticsCounts::markerClass(kNaN);
            std::exit((a < 0 || a > 79) && (b < 0 || b > 79) ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");

    // Counting records whose differences are not numbers.
    DeltaColorRef n = refRecord("N", 0, 50, 0, 0);
    n->setMeasuredL(kNaN);
    n->setMeasuredA(kNaN);
    n->setMeasuredB(kNaN);
    // Z has no measurement at all, and it is counted as well as the record with NaN values. The
    // classes therefore add up to 2.
    const StatisticsCounts::Counts c = StatisticsCounts::count({n, refRecord("Z", 1, 50, 0, 0)});
    float total = 0;
    for (float v : c)
        total += v;
    EXPECT_EQ(total, 2);
}

// ---- 3D scene ----

TEST_F(ProbeToolsTest, SceneNumbers)
{
    // L maps to the third coordinate as L * 2.55 / 100 - 1.28, so 100 gives 1.27 and 0 gives
    // -1.28. The a and b values are divided by 100 and become the first two coordinates.
    const auto p = LabScene::position(100, 0, 0);
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 0, 1e-6);
    EXPECT_NEAR(p[2], 1.27, 1e-5);
    const auto q = LabScene::position(0, -128, 127);
    EXPECT_NEAR(q[0], -1.28, 1e-5);
    EXPECT_NEAR(q[1], 1.27, 1e-5);
    EXPECT_NEAR(q[2], -1.28, 1e-5);

    // A missing transform must give an empty scene rather than be used.
    EXPECT_TRUE(LabScene::gamut(nullptr, 0, 0.5, false).empty());
    OwnedTransform t = ColorMath::profile2LabTransform(profile);
    ASSERT_TRUE(t);
    auto vertices = [](const std::vector<ScenePrimitive>& prims) {
        size_t n = 0;
        for (const ScenePrimitive& pr : prims)
            n += pr.vertices.size();
        return n;
    };
    struct Depth { double depth; size_t perPass; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Larger depths give fewer vertices, until 4.6 leaves none. NaN must also give none, and the
    // last argument of gamut() must not change the count.
    for (const Depth& d : {Depth{0, 2400}, Depth{4, 96}, Depth{4.6, 0}, Depth{nan, 0}}) {
        SCOPED_TRACE(d.depth);
        EXPECT_EQ(vertices(LabScene::gamut(t.get(), d.depth, 0.5, false)), d.perPass);
        EXPECT_EQ(vertices(LabScene::gamut(t.get(), d.depth, 0.5, true)), d.perPass);
    }
    // At depth 4 the corners lie between 0.4 and 0.6, which is 0.4 in from either end of the 0..1
    // range. The small margin absorbs rounding.
    const auto corners = LabScene::gamutCorners(4);
    for (const auto& c : corners)
        for (double v : c) {
            EXPECT_GE(v, 0.4 - 1e-9);
            EXPECT_LE(v, 0.6 + 1e-9);
        }

    SceneMatrix m;
    const SceneMatrix::Values start = m.values();
    // Compared for exact equality: a zero rotation has to leave the numbers untouched, not merely
    // close.
    m.rotateDeltaXY(0, 0);
    EXPECT_EQ(m.values(), start);
    m.rotateDeltaTheta(0);
    EXPECT_EQ(m.values(), start);
    m.drag(0x80000, 10, 10);            // option key only
    EXPECT_EQ(m.values(), start);
    // Dragging by 10 and by -10 changes the zoom by the same 0.313 below and above 1.
    EXPECT_NEAR(SceneMatrix::dragZoomFactor(10), 0.687, 1e-3);
    EXPECT_NEAR(SceneMatrix::dragZoomFactor(-10), 1.313, 1e-3);
    struct Flags { unsigned flags; SceneMatrix::Action scroll; };
    // The low 16 bits are ignored, so 0x10FFFF still zooms like 0x100000. Any further modifier bit
    // beside the zoom bit, as in 0x110000, cancels the action.
    for (const Flags& f : {Flags{0, SceneMatrix::Action::Rotate},
                           Flags{0x100000, SceneMatrix::Action::Zoom},
                           Flags{0x10FFFF, SceneMatrix::Action::Zoom},
                           Flags{0x110000, SceneMatrix::Action::None},
                           Flags{0x80000, SceneMatrix::Action::None},
                           Flags{0x20000, SceneMatrix::Action::None}})
        EXPECT_EQ(SceneMatrix::scrollAction(f.flags), f.scroll) << std::hex << f.flags;
    EXPECT_EQ(SceneMatrix::dragAction(0x80000), SceneMatrix::Action::None);
    EXPECT_EQ(SceneMatrix::dragAction(0x100000), SceneMatrix::Action::Zoom);

    // Rotating by NaN or infinite deltas must not poison the matrix.
    m.rotateDeltaXY(nan, 1);
    m.rotateDeltaXY(std::numeric_limits<double>::infinity(), 0);
    m.rotateDeltaTheta(nan);
    // The matrix keeps its values from one call to the next, so a single NaN would spoil every
    // later rotation.
    for (double v : m.values())
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(ProbeToolsTest, AddingAndTheBuiltInSets)
{
    SelectingViews sel;
    document.setViews(&sel);
    EXPECT_EQ(document.importMode(), "Ovewrite Mode");
    document.addEmptyReference();
    document.addEmptyReference();
    ASSERT_EQ(document.references().size(), 2u);
    // An empty reference is named after its position, padded to four digits, and takes the same
    // number as its order. It starts out white: L of 1 with a and b at 128/255.
    EXPECT_EQ(*document.references()[0]->name(), "0000");
    EXPECT_EQ(*document.references()[1]->name(), "0001");
    EXPECT_FLOAT_EQ(*document.references()[1]->refL(), 1.0f);
    EXPECT_FLOAT_EQ(*document.references()[1]->refA(), 128.0f / 255);
    EXPECT_EQ(*document.references()[1]->order(), 1);

    // Remembered because adding an empty measurement must not change whether something can be
    // undone.
    const bool couldUndo = document.undoManager().canUndo();
    sel.rows = {1};
    document.addEmptyMeasurement();
    document.undoManager().endEvent();
    EXPECT_EQ(document.undoManager().canUndo(), couldUndo);
    const DeltaColorRef r = document.references()[1];
    ASSERT_TRUE(r->improvements());
    ASSERT_EQ(r->improvements()->size(), 1u);
    const DeltaColorRef m = r->improvements()->front();
    EXPECT_EQ(m->measurement(), std::optional<int64_t>(1));
    // An empty measurement starts with a and b at 0, unlike an empty reference, which has them at
    // 128/255.
    EXPECT_FLOAT_EQ(*m->measuredL(), 1.0f);
    EXPECT_FLOAT_EQ(*m->measuredA(), 0.0f);
    EXPECT_FLOAT_EQ(*m->measuredB(), 0.0f);

    document.defaultMeasurements();
    ASSERT_EQ(document.references().size(), 11u);
    const DeltaColorRef five = document.referenceWithName("5");
    // Checked before use, because the lookup by name can come back empty.
    ASSERT_TRUE(five);
    EXPECT_NEAR(*five->refL(), 0.5f, 1e-6);
    document.setViews(&views);
    logger.lines.clear();
}

TEST_F(ProbeToolsTest, SceneOfTheReferencesAndTheSelectedSphere)
{
    // A goes from white to a measured L of 50, and B sits in a far corner of the space, so nothing
    // belonging to A lies near the sphere drawn round B.
    DeltaColorRef a = refRecord("A", 0, 100, 0, 0);
    DeltaColorRef m = refRecord("Am", 0, 100, 0, 0);
    m->setMeasuredL(0.5f);
    m->setMeasuredA(128.0f / 255);
    m->setMeasuredB(128.0f / 255);
    a->addImprovement(m);
    DeltaColorRef b = refRecord("B", 1, 0, -128, 127);
    const auto prims = LabScene::measurements({a, b}, b, 2.0);
    ASSERT_FALSE(prims.empty());
    // The first point is A's reference; its strip runs from there through the measurement.
    bool pointA = false, strip = false;
    for (const ScenePrimitive& p : prims) {
        if (p.kind == ScenePrimitive::Kind::Points && !p.vertices.empty() &&
            std::fabs(p.vertices[0].z - 1.27f) < 1e-4 && std::fabs(p.vertices[0].x) < 1e-5)
            pointA = true;
        // The measured end of the strip is at 50 * 2.55 / 100 - 1.28 = -0.005.
        if (p.kind == ScenePrimitive::Kind::LineStrip && p.vertices.size() == 2 &&
            std::fabs(p.vertices[1].z - (50 * 2.55f / 100 - 1.28f)) < 1e-3)
            strip = true;
    }
    EXPECT_TRUE(pointA);
    EXPECT_TRUE(strip);
    // The sphere round B has radius (2 + 0.1) / 100.
    const auto centre = LabScene::position(0, -128, 127);
    double farthest = 0;
    // Measures the sphere by itself first: its farthest vertex must be one radius from the centre.
    for (const ScenePrimitive& p : LabScene::wireSphere(centre, 0.021))
        for (const SceneVertex& v : p.vertices)
            farthest = std::max(farthest, double(std::hypot(v.x - centre[0], v.y - centre[1],
                                                     v.z - centre[2])));
    EXPECT_NEAR(farthest, 0.021, 1e-4);
    size_t sphereVertices = 0;
    // Then counts the vertices of the whole scene that lie on that sphere's surface. More than 16
    // of them show that the selected reference got its sphere.
    for (auto it = prims.rbegin(); it != prims.rend(); ++it)
        for (const SceneVertex& v : it->vertices)
            if (std::fabs(std::hypot(v.x - centre[0], v.y - centre[1], v.z - centre[2]) - 0.021) <
                1e-4)
                ++sphereVertices;
    EXPECT_GT(sphereVertices, 16u);
}
