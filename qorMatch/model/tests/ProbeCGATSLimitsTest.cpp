// ProbeCGATSLimitsTest.cpp (qormatch_model tests)
// CGATS sheets at and past the number of sets lcms holds, and sheets without Lab colours, read
// as documents and into an open document.

#include "ColorFileExport.h"

#include "ColorFileImport.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <cmath>
#include <filesystem>

namespace {

// Adds the CGATS readers to the file fixture, plus a generator for large reference lists and a
// count of what an export leaves behind. The shared document is only handed to the exporter; the
// references come from the list passed beside it.
class ProbeCGATSLimits : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        ColorFileImport::registerReaders();
    }

    // Values cycle so that a misplaced row shows up: L runs 0 to 99, a runs -100 to 99, b runs 0
    // to 6, while the name stays unique. Record 4097 is "C4097" with L 97, a -3 and b 2.
    static DeltaColorList colours(size_t n)
    {
        DeltaColorList items;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i)
            items.push_back(labReference("C" + std::to_string(i), double(i % 100),
                                         double(i % 200) - 100, double(i % 7), double(i + 1)));
        return items;
    }

    // Counts directory entries under whatever name, without descending into subfolders, so a
    // leftover temporary file is noticed even though the test doesn't know what it is called.
    size_t filesInFolder() const
    {
        return size_t(std::distance(std::filesystem::directory_iterator(folder),
                                    std::filesystem::directory_iterator()));
    }

    qorMatchDocument document;
};

// The set count is only what the header announces and is not compared with the data, which lets a
// test make the two disagree. The format must name five columns, and the data must bring its own
// BEGIN_DATA and END_DATA lines.
std::string sheet(const std::string& format, const std::string& data, int sets)
{
    return "CTI3\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\n" + format + "\nEND_DATA_FORMAT\n"
           + "NUMBER_OF_SETS " + std::to_string(sets) + "\n" + data;
}

} // namespace

TEST_F(ProbeCGATSLimits, TheLargestSheetLcmsHoldsIsWrittenWholeAndReadsBack)
{
    // 32766 is the last count that exports; the next test shows 32767 failing.
    const DeltaColorList items = colours(32766);
    const std::string path = file("many.ti3");
    ASSERT_TRUE(ColorFileExport::exportCTI3(document, items, ColorFileExport::kReferences, path));
    std::string reason;
    const CSVTable rows = ColorFileImport::importFromCIT3(bytes(read(path)), &reason);
    // Row 0 is a header, so record i sits in row i + 1. The assertion has to stop the test here
    // because the loop below indexes up to the last row.
    ASSERT_EQ(rows.size(), items.size() + 1) << reason;
    for (size_t i : {size_t(0), size_t(1), size_t(4097), size_t(32765)}) {
        EXPECT_EQ(rows[i + 1][1], "C" + std::to_string(i));
        // Column 1 holds the name and columns 2 to 4 hold L, a and b as text, hence the parsing
        // and the small tolerance.
        EXPECT_NEAR(std::strtod(rows[i + 1][2].c_str(), nullptr), double(i % 100), 1e-3) << i;
        EXPECT_NEAR(std::strtod(rows[i + 1][3].c_str(), nullptr), double(i % 200) - 100, 1e-3)
            << i;
        EXPECT_NEAR(std::strtod(rows[i + 1][4].c_str(), nullptr), double(i % 7), 1e-3) << i;
    }
}

TEST_F(ProbeCGATSLimits, OneSetMoreFailsWithAnAlertAndLeavesNoFile)
{
    for (size_t n : {size_t(32767), size_t(40000)}) {
        const std::string path = file("too-many.ti3");
        EXPECT_FALSE(
            ColorFileExport::exportCTI3(document, colours(n), ColorFileExport::kReferences, path))
            << n;
        EXPECT_FALSE(std::filesystem::exists(path)) << n;
        // Zero is the right count only while the test has written nothing itself, so this loop
        // must run before "kept.ti3" is created.
        EXPECT_EQ(filesInFolder(), 0u) << "a temporary file was left";
        ASSERT_EQ(alerts.alerts.size(), 1u) << n;
        const std::string said = alerts.alerts[0].title + " " + alerts.alerts[0].text;
        EXPECT_NE(said.find("too-many.ti3"), std::string::npos) << said;
        EXPECT_NE(said.find("CGATS"), std::string::npos) << said;
        // The next pass expects exactly one alert, and ModelTest::TearDown fails on log lines that
        // are still held, so both lists are emptied after each expected failure.
        alerts.alerts.clear();
        logger.lines.clear();
    }
    // An existing file of that name is kept as it was.
    write("kept.ti3", "old");
    EXPECT_FALSE(ColorFileExport::exportCTI3(document, colours(32767),
                                             ColorFileExport::kReferences, file("kept.ti3")));
    EXPECT_EQ(read(file("kept.ti3")), "old");
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ProbeCGATSLimits, SheetsWithoutLabColoursSayWhy)
{
    struct Case
    {
        const char* what;
        std::string text;
        // An empty text is found in every string, so such a case checks only that some reason was
        // given.
        const char* reasonHas;
    };
    const std::vector<Case> cases = {
        {"no sets", sheet("SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B", "BEGIN_DATA\nEND_DATA\n", 0),
         ""},
        {"XYZ only", sheet("SAMPLE_ID SAMPLE_NAME XYZ_X XYZ_Y XYZ_Z",
                           "BEGIN_DATA\n1 A 10 20 30\nEND_DATA\n", 1),
         "XYZ"},
        {"announced, no data", sheet("SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B", "", 3),
         "announces 3"},
        {"more sets than lcms holds",
         sheet("SAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B", "BEGIN_DATA\n1 A 1 2 3\nEND_DATA\n",
               40000),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_TRUE(ColorFileImport::importFromCIT3(bytes(c.text), &reason).empty());
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;

        qorMatchDocument opened;
        DocumentError error;
        EXPECT_FALSE(opened.readFromData(bytes(c.text), "TI3DocumentType", error));
        // The document's error must carry the importer's own reason, so both ways of reading a
        // sheet explain the failure alike.
        EXPECT_NE(error.text.find(reason), std::string::npos) << error.text;

        // Into an open document: nothing changes.
        qorMatchDocument open;
        open.setReferences({labReference("Kept", 50, 0, 0, 1)});
        write("sheet.ti3", c.text);
        ColorFileImport::importMeasurementsWithURL(open, file("sheet.ti3"), false);
        ASSERT_EQ(open.references().size(), 1u);
        EXPECT_EQ(open.references()[0]->name().value_or(""), "Kept");
        // Both a null improvements list and an empty one count as unchanged.
        EXPECT_FALSE(open.references()[0]->improvements()
                     && !open.references()[0]->improvements()->empty());
        alerts.alerts.clear();
        dropDiagnostics();
        logger.lines.clear();
    }
}

// ---- Swatches of a colour record ----

TEST_F(ProbeCGATSLimits, SwatchMarksAtAndPastTheirThresholds)
{
    // deltaEType 0 (CIE76): L 50 against L 75 is exactly 25.
    DeltaColorRef color = labReference("Swatch", 50, 0, 0, 1);
    setMeasured(*color, 75, 0, 0);
    ASSERT_FLOAT_EQ(color->delta(), 25.0f);
    struct Case
    {
        double maximum;
        bool warned;
    };
    // The warning needs a difference strictly above the maximum: 25 against 25.0 gives no mark, 25
    // against 24.999 does.
    for (const Case& c : {Case{25.0, false}, Case{24.999, true}, Case{30.0, false},
                          Case{0.0, true}}) {
        // The same colour object is kept while the setting changes, so refString() must read the
        // maximum at each call.
        defaults.setObject("maximumDeltaE", c.maximum);
        const StyledString ref = color->refString();
        EXPECT_EQ(ref.text, std::string(47, ' '));
        EXPECT_EQ(ref.image, c.warned ? "WarningIcon.tiff" : "") << c.maximum;
        EXPECT_EQ(ref.imageWidth, c.warned ? 12.0 : 0.0) << c.maximum;
        EXPECT_EQ(ref.imageHeight, c.warned ? 12.0 : 0.0) << c.maximum;
        // The measured swatch's mark does not follow the setting.
        EXPECT_EQ(color->measuredString().image, "caution.tif") << c.maximum;
    }

    // The caution mark: a fixed 2.0.
    struct Caution
    {
        double measuredL;
        bool marked;
    };
    // A maximum of 100 keeps the reference warning out of the way, so only the caution mark can
    // appear below.
    defaults.setObject("maximumDeltaE", 100.0);
    // The distance counts in both directions from L 50: 47.99 and 52.01 are 2.01 away and marked,
    // 48.01 and 51.99 are 1.99 away and not.
    for (const Caution& c : {Caution{51.99, false}, Caution{52.01, true}, Caution{50, false},
                             Caution{48.01, false}, Caution{47.99, true}}) {
        setMeasured(*color, c.measuredL, 0, 0);
        const StyledString measured = color->measuredString();
        EXPECT_EQ(measured.text, std::string(47, ' '));
        EXPECT_EQ(measured.image, c.marked ? "caution.tif" : "") << c.measuredL;
        EXPECT_EQ(measured.imageWidth, c.marked ? 12.0 : 0.0) << c.measuredL;
        EXPECT_TRUE(color->refString().image.empty()) << c.measuredL;
    }

    // No measurement: no marks, whatever the settings.
    defaults.setObject("maximumDeltaE", 0.0);
    // With a maximum of 0 the measured swatch above was warned, so a missing mark here comes from
    // the missing measurement and not from the setting.
    DeltaColorRef plain = labReference("Plain", 50, 10, 10, 2);
    EXPECT_TRUE(plain->refString().image.empty());
    EXPECT_TRUE(plain->measuredString().image.empty());
}

TEST_F(ProbeCGATSLimits, AwkwardDocumentNamesKeepTheSheetReadable)
{
    for (const std::string name : {"plain.qormatch", "with space.qormatch", "quo\"te.qormatch",
                                   "two\"quo\"tes here.qormatch", "line\nbreak.qormatch",
                                   "single'and\"double.qormatch", "hash # mark.qormatch"}) {
        SCOPED_TRACE(name);
        qorMatchDocument named;
        // Only the document's URL takes the awkward name; no such file is created, and the sheet
        // itself is written under a plain name.
        named.setFileURL(file(name));
        const std::string path = file("named.ti3");
        ASSERT_TRUE(ColorFileExport::exportCTI3(named, {labReference("A", 40, 5, -5, 1)},
                                                ColorFileExport::kReferences, path));
        std::string reason;
        const CSVTable rows = ColorFileImport::importFromCIT3(bytes(read(path)), &reason);
        // One header row and one record. A quote or line break that upset the sheet's syntax would
        // change this count or fail the import, and the message then prints the whole sheet.
        ASSERT_EQ(rows.size(), 2u) << reason << "\n" << read(path);
        EXPECT_EQ(rows[1][1], "A");
        EXPECT_NEAR(std::strtod(rows[1][2].c_str(), nullptr), 40, 1e-3);
    }
}
