// EditingCommandsTest.cpp (qormatch_model tests)
// The document's editing commands with undo, paste, drops and the reference sets, and the
// statistics view's classes.

#include "qorMatchDocument.h"

#include "ChartJob.h"
#include "ColorFileImport.h"
#include "StatisticsCounts.h"

#include "ModelTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;

namespace {

// The selections of a window, set by the test.
class FakeViews : public DocumentViews
{
public:
    // The document asks for the selection when a command runs, so a test moves it by assigning the
    // fields between commands. Rows count from 0; an empty vector or nullopt means that nothing is
    // selected.
    std::vector<size_t> selectedReferenceRows() override { return referenceRows; }
    std::optional<size_t> selectedMeasurementRow() override { return measurementRow; }
    void reloadReferencesTable() override { ++reloads; }
    void showDefaultSpectrum() override { ++defaultSpectra; }
    void setStatisticsReferences(const DeltaColorList& list) override { statistics = list; }

    std::vector<size_t> referenceRows;
    std::optional<size_t> measurementRow;
    int reloads = 0;
    int defaultSpectra = 0;
    DeltaColorList statistics;
};

// L 50 becomes 0.5 and a = 0 becomes 128/255. Using the same float results for input and
// expectation lets the tests compare stored values with exact equality.
float storedL(double L) { return float(L / 100); }
float storedAB(double v) { return float((v + 128) / 255); }

DeltaColorRef record(double L, double a, double b, const std::string& name)
{
    DeltaColorRef r = DeltaColor::create();
    r->setName(name);
    r->setRefL(storedL(L));
    r->setRefA(storedAB(a));
    r->setRefB(storedAB(b));
    return r;
}

DeltaColorRef improvement(double L, const std::string& name)
{
    DeltaColorRef m = record(50, 0, 0, name);
    m->setMeasuredL(storedL(L));
    m->setMeasuredA(storedAB(0));
    m->setMeasuredB(storedAB(0));
    return m;
}

std::vector<std::string> names(const std::optional<DeltaColorList>& list)
{
    // An unset list and an empty one both give an empty vector, so tests that must tell them apart
    // look at improvements() directly.
    std::vector<std::string> out;
    if (list)
        for (const DeltaColorRef& r : *list)
            out.push_back(r->name().value_or("<none>"));
    return out;
}

struct TempFolder
{
    TempFolder()
    {
        char pattern[] = "/tmp/qormatch-edit-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

class EditingCommandsTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The document then gets a plain pointer to the views,
        // which are declared before it and so outlive it.
        ModelTest::SetUp();
        document.setViews(&views);
    }

    // A reference of L 50 with improvements measured at the given L values, named "m0", ...
    DeltaColorRef withImprovements(std::initializer_list<double> Ls)
    {
        DeltaColorRef r = record(50, 0, 0, "ref");
        int i = 0;
        for (double L : Ls)
            r->addImprovement(improvement(L, "m" + std::to_string(i++)));
        return r;
    }

    void undo()
    {
        // Ends the current event first, so that the steps registered so far are closed before
        // undo() takes the last one back.
        document.undoManager().endEvent();
        document.undoManager().undo();
    }

    FakeViews views;
    qorMatchDocument document;
};

} // namespace

TEST_F(EditingCommandsTest, RemoveMeasurementComesBackAtTheEnd)
{
    DeltaColorRef r = withImprovements({52, 54, 56});
    r->setMeasuredSpectrum(std::vector<float>(36, 0.5f));
    document.setReferences({record(20, 0, 0, "other"), r});
    views.referenceRows = {1};
    views.measurementRow = 1;
    document.removeMeasurement();
    EXPECT_EQ(names(r->improvements()), (std::vector<std::string>{"m0", "m2"}));
    EXPECT_EQ(r->measuredSpectrum(), std::vector<float>());
    EXPECT_EQ(document.undoManager().undoActionName(), "Remove Measurement");
    EXPECT_EQ(views.reloads, 1);
    // By the chain rule for printed values, m0 and m2 lead to L 50 - 2 - 6 = 42, and with m1 back
    // to 42 - 4 = 38. The undo must therefore update the printed colour as well as the list.
    const std::optional<float> printed = r->printedL();

    undo();
    EXPECT_EQ(names(r->improvements()), (std::vector<std::string>{"m0", "m2", "m1"}));
    EXPECT_NE(r->printedL(), printed);

    // Without a measurement row only the spectrum goes; without a reference, nothing.
    views.measurementRow.reset();
    document.removeMeasurement();
    EXPECT_EQ(r->improvements()->size(), 3u);
    views.referenceRows.clear();
    // Row 0 is a valid measurement row, so the missing reference alone must stop the command.
    views.measurementRow = 0;
    document.removeMeasurement();
    EXPECT_EQ(r->improvements()->size(), 3u);
}

TEST_F(EditingCommandsTest, RemoveAllMeasurementsResetsPrintedAndUndoKeepsTheOrder)
{
    DeltaColorRef r = withImprovements({60, 70});
    DeltaColorRef bare = record(30, 10, 10, "bare");
    // A printed value without improvements: the command must reset this record too, not just those
    // with measurements to remove.
    bare->setPrintedL(storedL(35));
    document.setReferences({r, bare});
    // Makes sure that the improvements have moved the printed L away from the reference; otherwise
    // the reset checked below would prove nothing.
    ASSERT_NE(r->storedPrintedL(), r->refL());

    document.removeAllMeasurements();
    for (const DeltaColorRef& x : {r, bare}) {
        EXPECT_EQ(x->storedPrintedL(), x->refL());
        EXPECT_EQ(x->storedPrintedA(), x->refA());
        EXPECT_EQ(x->storedPrintedB(), x->refB());
        EXPECT_EQ(x->measuredSpectrum(), std::vector<float>());
    }
    EXPECT_TRUE(r->improvements()->empty());
    EXPECT_EQ(document.undoManager().undoActionName(), "Remove All Last Measurement");

    // One undo brings both measurements back in their old order and leaves nothing more to undo,
    // so the whole command is a single step. This differs from removing one measurement, where
    // undo puts it at the end.
    undo();
    EXPECT_EQ(names(r->improvements()), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_FALSE(document.undoManager().canUndo());
}

TEST_F(EditingCommandsTest, RemoveAllAndRemoveAllLastMeasurements)
{
    DeltaColorRef a = withImprovements({52, 54});
    DeltaColorRef b = withImprovements({58});
    DeltaColorRef c = record(10, 0, 0, "none");
    document.setReferences({a, b, c});
    // Keeps the handles, so that the check after the undo can tell the same records from equal
    // copies.
    const DeltaColorList former = document.references();

    // One measurement goes from the end of each list: a drops from two to one, b from one to an
    // empty list, and c has none to give. A single undo restores both.
    document.removeAllLastMeasurements();
    EXPECT_EQ(names(a->improvements()), (std::vector<std::string>{"m0"}));
    EXPECT_TRUE(b->improvements()->empty());
    EXPECT_EQ(document.undoManager().undoActionName(), "Remove All Last Measurement");
    undo();
    EXPECT_EQ(names(a->improvements()), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(names(b->improvements()), (std::vector<std::string>{"m0"}));

    document.removeAll();
    EXPECT_TRUE(document.references().empty());
    EXPECT_TRUE(views.statistics.empty());
    EXPECT_EQ(document.undoManager().undoActionName(), "Remove All References");
    undo();
    ASSERT_EQ(document.references().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(document.references()[i], former[i]);
    EXPECT_EQ(names(a->improvements()), (std::vector<std::string>{"m0", "m1"}));
}

TEST_F(EditingCommandsTest, EmptyReferencesAndMeasurements)
{
    // The number of references before the call gives the order and the four-digit name: 0 and
    // 0000, then 1 and 0001. The new colour is white: stored L 1.0 is 100, and 128/255 is 0 for a
    // and b.
    document.addEmptyReference();
    document.addEmptyReference();
    ASSERT_EQ(document.references().size(), 2u);
    const DeltaColor& first = *document.references()[0];
    EXPECT_EQ(names(document.references()), (std::vector<std::string>{"0000", "0001"}));
    EXPECT_EQ(document.references()[1]->order(), 1.0);
    EXPECT_EQ(first.refL(), 1.0f);
    EXPECT_EQ(first.refA(), float(128.0 / 255.0));
    EXPECT_EQ(first.refB(), float(128.0 / 255.0));
    EXPECT_FALSE(first.measuredL());
    EXPECT_EQ(views.defaultSpectra, 2);

    // Nothing without a selection; then a measurement without an undo step.
    document.addEmptyMeasurement();
    EXPECT_FALSE(first.improvements() && !first.improvements()->empty());
    views.referenceRows = {0};
    document.addEmptyMeasurement();
    document.addEmptyMeasurement();
    ASSERT_EQ(first.improvements()->size(), 2u);
    const DeltaColor& added = *first.improvements()->back();
    // The number counts the new measurement itself, so the second one is 2. Its stored a and b are
    // 0.0, which decodes to 0 * 255 - 128 = -128, unlike the neutral 128/255 of an empty
    // reference.
    EXPECT_EQ(added.measurement(), 2);
    EXPECT_EQ(added.measuredL(), 1.0f);
    EXPECT_EQ(added.measuredA(), 0.0f);
    EXPECT_EQ(added.measuredB(), 0.0f);
    EXPECT_NEAR(added.measuredAAsFloat(), -128.0, 1e-4);
    EXPECT_FALSE(document.undoManager().canUndo());
}

TEST_F(EditingCommandsTest, BuiltInReferenceSets)
{
    document.defaultMeasurements();
    ASSERT_EQ(document.references().size(), 11u);
    const DeltaColorRef five = document.referenceWithName("5");
    ASSERT_TRUE(five);
    EXPECT_NEAR(five->refLAsFloat(), 50.0, 1e-4);
    EXPECT_EQ(five->order(), 5.0);
    EXPECT_NEAR(document.references().back()->refLAsFloat(), 0.0, 1e-4);
    EXPECT_TRUE(logger.contains("loadReferences ("));
    logger.lines.clear();

    // The bundled chart; a missing file gives an empty list.
    ChartJob::setResourceFolder(RESOURCES_SOURCE_DIR);
    document.colorCheckerCalculatorMeasurements();
    ASSERT_EQ(document.references().size(), 24u);
    const DeltaColorRef white = document.referenceWithName("White");
    ASSERT_TRUE(white);
    EXPECT_GT(white->refLAsFloat(), 90.0);
    for (const DeltaColorRef& r : document.references()) {
        EXPECT_GE(r->refLAsFloat(), 0.0);
        EXPECT_LE(r->refLAsFloat(), 100.0);
    }
    TempFolder empty;
    // A missing chart must replace the 24 loaded references with an empty list, not keep them. The
    // folder is set through a static call and outlasts the document, so it is set again at the end
    // of the test.
    ChartJob::setResourceFolder(empty.path.string());
    document.colorCheckerCalculatorMeasurements();
    EXPECT_TRUE(document.references().empty());
    ChartJob::setResourceFolder("");
    logger.lines.clear();
}

TEST_F(EditingCommandsTest, ModesAndTitles)
{
    EXPECT_EQ(document.importMode(), "Ovewrite Mode");
    // The call returns the new state: true goes with Improve Mode, and the second call switches
    // back. The overwrite switch below is separate and starts off.
    EXPECT_TRUE(document.togleImportOnlyTheBest());
    EXPECT_EQ(document.importMode(), "Improve Mode");
    EXPECT_FALSE(document.togleImportOnlyTheBest());

    EXPECT_EQ(document.overwriteTitle().text, "Insert");
    EXPECT_FALSE(document.overwriteTitle().highlighted);
    document.toggleOverwrite();
    EXPECT_TRUE(document.overwriteReferences());
    EXPECT_EQ(document.overwriteTitle().text, "Overwrite");
    EXPECT_TRUE(document.overwriteTitle().highlighted);
}

TEST_F(EditingCommandsTest, PasteAppendsOrFillsTheSelectedEntry)
{
    // The parts of a pasted line are separated by \x02 and a tab, and the line ends in CR LF. With
    // no measurement row selected it is appended to measurements(), not references(). The numbers
    // are kept as typed: L is 50.0, not 0.5.
    document.paste(std::string("50\x02\t20\x02\t-10\r\n"));
    ASSERT_TRUE(document.measurements());
    ASSERT_EQ(document.measurements()->size(), 1u);
    const DeltaColor& added = *document.measurements()->front();
    EXPECT_EQ(added.order(), 0.0);
    EXPECT_EQ(added.refL(), 50.0f);
    EXPECT_EQ(added.refA(), 20.0f);
    EXPECT_EQ(added.refB(), -10.0f);
    EXPECT_EQ(added.measuredL(), 0.0f);
    EXPECT_TRUE(logger.contains("Insert & Paste Reference"));

    // Two parts, or no text: nothing.
    document.paste(std::string("50\x02\t20\r\n"));
    document.paste(std::nullopt);
    EXPECT_EQ(document.measurements()->size(), 1u);

    // A selected row: an entry whose reference L equals a and b is 0 takes the reference.
    DeltaColorRef blank = DeltaColor::create();
    // The stored zeros make this entry blank, so the paste fills its reference. The entry after it
    // already has one, so a paste there goes to the measured values and leaves the reference
    // alone.
    blank->setRefL(0.0f), blank->setRefA(0.0f), blank->setRefB(0.0f);
    DeltaColorRef filled = record(40, 5, 5, "f");
    document.setMeasurements({document.measurements()->front(), blank, filled});
    views.measurementRow = 1;
    document.paste(std::string("61\x02\t-3\x02\t4\r\n"));
    EXPECT_EQ(blank->refL(), 61.0f);
    EXPECT_EQ(blank->refB(), 4.0f);
    EXPECT_FALSE(blank->measuredL() && *blank->measuredL() == 61.0f);
    views.measurementRow = 2;
    document.paste(std::string("62\x02\t-3\x02\t4\r\n"));
    EXPECT_EQ(filled->refL(), storedL(40));
    EXPECT_EQ(filled->measuredL(), 62.0f);
    EXPECT_EQ(filled->measuredA(), -3.0f);
    // A row past the list changes nothing.
    views.measurementRow = 9;
    document.paste(std::string("1\x02\t2\x02\t3\r\n"));
    EXPECT_EQ(document.measurements()->size(), 3u);
    logger.lines.clear();
}

TEST_F(EditingCommandsTest, DroppedFilesImportInDragOrder)
{
    TempFolder folder;
    std::vector<std::string> paths;
    // The order C, A, B differs from the sorted one, so an import that sorted the paths would fail
    // the check below.
    for (const char* name : {"C", "A", "B"}) {
        const fs::path path = folder.path / (std::string(name) + ".csv");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the import reads it.
        std::ofstream(path) << "NAME;L;a;b\n" << name << ";50;0;0\n";
        paths.push_back(path.string());
    }
    EXPECT_TRUE(document.prepareForDragOperation(paths));
    EXPECT_EQ(names(document.references()), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_TRUE(logger.contains("Path is " + paths[2]));
    logger.lines.clear();
}

TEST(StatisticsCounts, ClassesOfDifferences)
{
    struct Case { float delta; int expected; };
    // Classes are 0.1 wide and fractions are cut off: 7.95 * 10 = 79.5 gives 79. Results are held
    // within 0 to 79, so 12 and infinity land in 79, -1 and NaN in 0.
    const Case cases[] = {{0.05f, 0}, {0.1f, 1}, {0.0f, 0}, {1.0f, 10}, {7.95f, 79},
                          {12.0f, 79}, {-1.0f, 0},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 79}};
    for (const Case& c : cases)
        EXPECT_EQ(StatisticsCounts::classOf(c.delta), c.expected) << c.delta;
    // A threshold that names no class puts no marker (-1), a huge or NaN one included.
    const Case markers[] = {{1.0f, 10}, {4.0f, 40}, {7.95f, 79}, {-0.05f, 0}, {8.0f, -1},
                            {-1.0f, -1}, {1e30f, -1}, {-1e30f, -1},
                            {std::numeric_limits<float>::quiet_NaN(), -1},
                            {std::numeric_limits<float>::infinity(), -1}};
    // Nothing is clamped here: 8.0 would be class 80 and gives -1, while -0.05 * 10 = -0.5 is cut
    // toward zero to class 0. The range has to be checked before the conversion, since turning NaN
    // or 1e30 into an int is undefined.
    for (const Case& c : markers)
        EXPECT_EQ(StatisticsCounts::markerClass(c.delta), c.expected) << c.delta;
}

TEST_F(EditingCommandsTest, StatisticsCountRecordsAndScaleTheOutline)
{
    DeltaColorList items;
    // 0.55 and 0.56 share class 5, and 12.0 falls into the last class. The values lie away from
    // the class edges, so the rounding of stored floats cannot move them into a neighbour.
    for (double d : {0.05, 0.55, 0.56, 3.05, 12.0}) {
        DeltaColorRef r = record(50, 0, 0, "d");
        r->setMeasuredL(storedL(50 + d));
        r->setMeasuredA(storedAB(0));
        r->setMeasuredB(storedAB(0));
        items.push_back(r);
    }
    const StatisticsCounts::Counts counts = StatisticsCounts::count(items);
    EXPECT_EQ(counts[0], 1.0f);
    EXPECT_EQ(counts[5], 2.0f);
    EXPECT_EQ(counts[30], 1.0f);
    EXPECT_EQ(counts[79], 1.0f);

    // The largest class (3 records) reaches the full 200 of the view.
    StatisticsCounts::Counts three{};
    three[7] = 3, three[8] = 1;
    // Point 0 is the left end of the baseline and point i + 1 belongs to class i, so class 7 is
    // point 8. Classes lie 800 / 80 = 10 apart, and a single record is 200 / 3 high.
    auto outline = StatisticsCounts::outline(three, 10, 20, 800, 200);
    ASSERT_EQ(outline.size(), 83u);
    EXPECT_EQ(outline[0], std::make_pair(10.0, 20.0));
    EXPECT_DOUBLE_EQ(outline[8].second, 220.0);
    EXPECT_NEAR(outline[9].second, 20 + 200.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(outline[9].first, 10 + 8 * 10.0);
    EXPECT_EQ(outline[81], std::make_pair(810.0, 20.0));

    // 500 records in one class: one point per record, the tall class cut at the top.
    StatisticsCounts::Counts many{};
    many[3] = 500, many[4] = 50;
    // Scaled to the largest class, 50 records would be 200 * 50 / 500 = 20 high. At one point per
    // record they reach 50, and the class of 500 stops at 200.
    outline = StatisticsCounts::outline(many, 0, 0, 80, 200);
    EXPECT_DOUBLE_EQ(outline[4].second, 200.0);
    EXPECT_DOUBLE_EQ(outline[5].second, 50.0);

    // An empty list lies on the baseline.
    outline = StatisticsCounts::outline(StatisticsCounts::Counts{}, 0, 5, 80, 100);
    // With all counts at zero the largest class is 0 too, so the scaling must not divide by it; a
    // NaN height would fail this check.
    for (const auto& p : outline)
        EXPECT_EQ(p.second, 5.0);
}
