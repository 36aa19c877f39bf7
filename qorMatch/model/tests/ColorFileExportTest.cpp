// ColorFileExportTest.cpp (qormatch_model tests)

#include "ColorFileExport.h"

#include "ColorFileImport.h"
#include "RGBAImage.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <lcms2.h>
#include <tiffio.h>

#include <clocale>
#include <filesystem>
#include <regex>
#include <sys/stat.h>

namespace {

// Restarts one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Gives all the colours the same Lab, so that differences in the written text can come only from
// the names.
DeltaColorList named(const std::vector<std::string>& names)
{
    DeltaColorList list;
    for (const std::string& name : names)
        list.push_back(labReference(name, 50, 10, -10));
    return list;
}

// Offers a document that starts without file, profile and references; a test adds what its export
// needs. The helpers build new objects or files on every call, so changing a colour in one test
// cannot reach another.
class ColorFileExportTest : public FilesTest
{
protected:
    // Order 3, with a reading that differs from the reference in L alone, by 1.25. The colour
    // difference is therefore exactly 1.25 and the measured L is 54.491, the two numbers the
    // expected texts below repeat.
    DeltaColorRef red()
    {
        DeltaColorRef color = labReference("Red", 53.241, 80.092, 67.203, 3);
        setMeasured(*color, 53.241 + 1.25, 80.092, 67.203);
        return color;
    }

    // Writes the profile into the test's folder because the document takes a profile by path, not
    // by handle.
    std::string srgbProfile()
    {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const std::string path = file("sRGB.icc");
        cmsSaveProfileToFile(srgb, path.c_str());
        cmsCloseProfile(srgb);
        return path;
    }

    qorMatchDocument document;
};

} // namespace

TEST_F(ColorFileExportTest, ProposedNames)
{
    // Without a file the second argument serves as the base name, followed by the suffix and the
    // extension.
    EXPECT_EQ(ColorFileExport::proposedName(document, "ImprovedAsLab", "_ImprovementsAsLab", "csv"),
              "ImprovedAsLab_ImprovementsAsLab.csv");
    ScriptedFilePanel panel;
    // Return code 0 is a cancelled panel: the request is still recorded, which lets the test read
    // the proposed names without writing a file.
    panel.returnCode = 0;
    ColorFileExport::exportForQorColorBox(document, panel);
    // Only the last extension is dropped, so "Spring.v2.qormatch" proposes names that begin with
    // "Spring.v2".
    document.setFileURL(std::string("/data/Spring.v2.qormatch"));
    ColorFileExport::exportBestAsLab(document, panel);
    ASSERT_EQ(panel.requests.size(), 2u);
    EXPECT_EQ(panel.requests[0].proposedName, "qorColorLibrary_qorCatalog.xml");
    EXPECT_EQ(panel.requests[0].kind, FilePanelRequest::Kind::Save);
    EXPECT_EQ(panel.requests[0].extensions, std::vector<std::string>{"xml"});
    EXPECT_EQ(panel.requests[1].proposedName, "Spring.v2_BestAsLab.csv");
}

TEST_F(ColorFileExportTest, SemicolonListsAndCatalogue)
{
    // The same colour written both ways: the improved list shows the reference L 53.241, the
    // measurement list the reading 54.491. Both carry the same difference, 1.25. Lab values have
    // three decimals and the difference two.
    const DeltaColorList items = {red()};
    EXPECT_EQ(ColorFileExport::itemsText(document, items, ColorFileExport::kImprovedLab),
              "ORDER;NAME;L;A;B;DELTA_E\n3;Red;53.241;80.092;67.203;1.25\n");
    EXPECT_EQ(ColorFileExport::itemsText(document, items, ColorFileExport::kMeasurements),
              "ORDER;NAME;L;A;B;DELTA_E\n3;Red;54.491;80.092;67.203;1.25\n");
    // The catalogue puts NAME after the Lab columns, unlike the item lists.
    EXPECT_EQ(ColorFileExport::qorCatalogText(items),
              "ORDER;L;A;B;NAME;DELTA_E\n3;53.241;80.092;67.203;Red;1.25\n");

    // The RGB columns are converted through the document's profile, so it has to be set before the
    // text is made.
    document.setProfileURL(srgbProfile());
    const std::string rgb =
        ColorFileExport::itemsText(document, {labReference("Grey", 50, 0, 0, 1)},
                                   ColorFileExport::kImprovedRGB);
    // The match must succeed before m is indexed; the pattern also fixes whole numbers for the
    // channels and 0.00 for a colour without a reading.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rgb, m, std::regex("ORDER;NAME;R;G;B;DELTA_E\n"
                                                    "1;Grey;(\\d+);(\\d+);(\\d+);0\\.00\n")))
        << rgb;
    // A neutral Lab colour must stay neutral, so red and blue are compared with green rather than
    // with fixed values. Then green itself is checked: L 50 is about 119 of 255 in sRGB.
    EXPECT_NEAR(std::stoi(m[1]), std::stoi(m[2]), 2);
    EXPECT_NEAR(std::stoi(m[3]), std::stoi(m[2]), 2);
    EXPECT_NEAR(std::stoi(m[2]), 119, 6);
}

TEST_F(ColorFileExportTest, RGBExportsNeedAProfile)
{
    ScriptedFilePanel panel;
    ColorFileExport::exportImprovedAsRGB(document, panel);
    ColorFileExport::exportBestAsRGB(document, panel);
    // The profile is checked before the panel opens, so the user is not asked for a file that
    // could not be written. The two actions give different texts under the same title.
    EXPECT_TRUE(panel.requests.empty());
    ASSERT_EQ(alerts.alerts.size(), 2u);
    EXPECT_EQ(alerts.alerts[0].title, "Profile Missing");
    EXPECT_EQ(alerts.alerts[0].text,
              "In order to export one image, you must assign before one profile to the match.");
    EXPECT_EQ(alerts.alerts[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(alerts.alerts[1].text,
              "In order to export in RGB, you must assign before one profile to the match.");
    alerts.alerts.clear();
}

TEST_F(ColorFileExportTest, ColorLibraryGroupsStopsIntoGradients)
{
    // The name before "@" decides the gradient and the number after it the stop: Blue@0 and
    // Blue@128 share one element with two stops. Red has no "@" and is written as a single stop at
    // 0. Gradients follow the order in which their names first appear.
    const std::string grey = "50.000,10.000,-10.000";
    EXPECT_EQ(ColorFileExport::qorColorBoxText(
                  named({"Blue@0", "Blue@128", "Red", "Green@0", "Green@255"}), 10, "Lib", "D"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ColorLibraries>\n"
              "<ColorLibrary Name=\"Lib\" maxColumns=\"6\" maxRows=\"1\" iccProfilePath=\"\" "
              "keywordRestrictions=\"\" kindOfLibrary=\"ColorLibrary\" creationDate=\"D\">\n"
              "<Gradient Space=\"LAB32\" GradientName=\"Blue\">" + grey + "@0;" + grey
                  + "@128</Gradient>\n"
              "<Gradient Space=\"LAB32\" GradientName=\"Red\">" + grey + "@0</Gradient>\n"
              "<Gradient Space=\"LAB32\" GradientName=\"Green\">" + grey + "@0;" + grey
                  + "@255</Gradient>\n"
              "</ColorLibrary>\n</ColorLibraries>\n");
    // Equal stop numbers do not join colours: A@0 and B@0 have different names and so become two
    // gradients.
    const std::string two = ColorFileExport::qorColorBoxText(named({"A@0", "B@0"}), 10, "L", "D");
    EXPECT_EQ(count(two, "<Gradient "), 2u);
    EXPECT_EQ(count(two, "GradientName=\"A\""), 1u);
    EXPECT_EQ(count(two, "GradientName=\"B\""), 1u);
}

TEST_F(ColorFileExportTest, ColorLibraryEscapesAndReadsBack)
{
    // The first name holds all five characters that XML escapes. The library takes its name from
    // the file name without extension, so "a&b.xml" puts an ampersand through the same escaping.
    const std::vector<std::string> names = {"R&D <\"x\">'s", "Plain"};
    ASSERT_TRUE(ColorFileExport::exportItemsForQorColorBox(named(names), file("a&b.xml"), 10));
    const std::string text = read(file("a&b.xml"));
    EXPECT_NE(text.find("Name=\"a&amp;b\""), std::string::npos);
    EXPECT_NE(text.find("GradientName=\"R&amp;D &lt;&quot;x&quot;&gt;&apos;s\""),
              std::string::npos);
    // Reading the text back proves the escapes undo themselves, and that a lone stop at 0 comes
    // back under its plain name, without "@0".
    qorMatchDocument back;
    ASSERT_TRUE(ColorFileImport::readFromQorColorBoxDocument(back, bytes(text)));
    ASSERT_EQ(back.references().size(), 2u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(back.references()[i]->name(), names[i]);
        EXPECT_NEAR(back.references()[i]->refAAsFloat(), 10, 1e-3);
    }
}

TEST_F(ColorFileExportTest, MinimumDeltaFilter)
{
    // Three cases around a limit of 1.0. lowPlain differs by 0.8 but has no improvement,
    // lowImproved has an improvement that reads 0.8, and high has one that reads 1.2.
    DeltaColorRef lowPlain = labReference("lowPlain", 50, 0, 0);
    setMeasured(*lowPlain, 50.8, 0, 0);
    DeltaColorRef lowImproved = labReference("lowImproved", 50, 0, 0);
    DeltaColorRef improvement = labReference("lowImproved", 50, 0, 0);
    setMeasured(*improvement, 50.8, 0, 0);
    lowImproved->addImprovement(improvement);
    DeltaColorRef high = labReference("high", 50, 0, 0);
    DeltaColorRef highImprovement = labReference("high", 50, 0, 0);
    setMeasured(*highImprovement, 51.2, 0, 0);
    high->addImprovement(highImprovement);
    const DeltaColorList all = {lowPlain, lowImproved, high};

    // With neither default set the filter lets everything through.
    EXPECT_EQ(ColorFileExport::filterByMinimumDelta(all).size(), 3u);
    defaults.setObject("dontImproveMinimum", true);
    defaults.setObject("minimumDeltaE", 1.0);
    // Only lowImproved goes: it has been improved and its improvement is already under the limit.
    // lowPlain stays although 0.8 is also under it, because it has no improvement yet. The
    // survivors keep their order.
    EXPECT_EQ(ColorFileExport::filterByMinimumDelta(all), (DeltaColorList{lowPlain, high}));
}

TEST_F(ColorFileExportTest, CTI3SheetsReadBack)
{
    DeltaColorList items = {red(), labReference("", 20, 5, 5)};
    // With both spectra empty the sheet has just its five basic columns.
    for (const DeltaColorRef& item : items) {
        item->setRefSpectrum(std::nullopt);
        item->setMeasuredSpectrum(std::nullopt);
    }
    const std::optional<std::string> plain = ColorFileExport::cti3Text(document, items, 20, "1 2 2026 10:00");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("CTI3"), std::string::npos);
    // The descriptor is the document's file name, empty here because the document has none; the
    // end of the test sets one and looks for it.
    EXPECT_NE(plain->find("DESCRIPTOR\t\"\""), std::string::npos) << *plain;
    CSVTable rows = ColorFileImport::importFromCIT3(bytes(*plain));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (CSVRow{"ORDER", "NAME", "L", "a", "b"}));
    // The sheet numbers its patches by position: Red has order 3 but comes back as "1".
    EXPECT_EQ(rows[1][0], "1");
    EXPECT_EQ(rows[1][1], "Red");
    EXPECT_NEAR(std::stod(rows[1][2]), 53.241, 1e-3);
    EXPECT_NEAR(std::stod(rows[1][3]), 80.092, 1e-3);
    // The nameless padding colour is white.
    EXPECT_EQ(rows[2][2], "100.000000");
    EXPECT_EQ(rows[2][3], "0.000000");

    // Spectra: the field count from the reference spectra, the values from the measured ones.
    std::vector<float> spectrum(36);
    // 36 values, as many as a range from 380 to 730 nm in steps of 10 holds. The last one is 0.35.
    for (size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = float(i) / 100;
    items[0]->setRefSpectrum(spectrum);
    items[0]->setMeasuredSpectrum(spectrum);
    const std::optional<std::string> spectral = ColorFileExport::cti3Text(document, items, 20, "x");
    ASSERT_TRUE(spectral);
    // Five basic fields plus 36 spectral ones give 41, so the last spectral value sits in column
    // 40.
    EXPECT_NE(spectral->find("NUMBER_OF_FIELDS\t41"), std::string::npos) << *spectral;
    rows = ColorFileImport::importFromCIT3(bytes(*spectral));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[1].size(), 41u);
    EXPECT_NEAR(std::stod(rows[1][40]), 0.35, 1e-6);
    // The padding colour has no spectrum: its values stay unset.
    EXPECT_EQ(rows[2].size(), 41u);

    document.setFileURL(std::string("/x/Match.qormatch"));
    ASSERT_TRUE(ColorFileExport::exportCTI3(document, items, 0, file("out.ti3")));
    EXPECT_NE(read(file("out.ti3")).find("\"Match.qormatch\""), std::string::npos);
}

// lcms holds at most 32 766 sets in a sheet: one more fails, the user is told the file and
// the reason, and no file is left.
TEST_F(ColorFileExportTest, CTI3SheetsPastWhatLcmsHoldsFailAndSayWhy)
{
    // The vector repeats one shared colour 32767 times, which keeps the test light; one item fewer
    // would still fit.
    DeltaColorList items(32767, labReference("Patch", 50, 10, -10));
    const std::string path = file("big.ti3");
    EXPECT_FALSE(ColorFileExport::exportCTI3(document, items, 20, path));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_NE(alerts.alerts[0].text.find(path), std::string::npos);
    // The failure shows at the first colour, not the last, so the message counts from 1 and names
    // the full number of colours.
    EXPECT_NE(alerts.alerts[0].text.find("lcms could not set colour 1 of 32767"),
              std::string::npos)
        << alerts.alerts[0].text;
    EXPECT_FALSE(std::filesystem::exists(path));
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ColorFileExportTest, CTI3NamesAreQuotedSoTheyReadBack)
{
    // Numbers and keywords keep their text; a quote mark the cell cannot hold becomes "'".
    struct Case { std::string name, back; };
    // Unquoted, "007" and "1e5" could be taken as numbers and lose their spelling, and END_DATA
    // would close the table. A double quote turns into an apostrophe even beside a real one, so
    // it's"x" returns as it's'x'. A carriage return becomes a space, since it would break the
    // line.
    const Case cases[] = {{"007", "007"}, {"1e5", "1e5"}, {"END_DATA", "END_DATA"},
                          {"say \"hi\" now", "say 'hi' now"}, {"it's\"x\"", "it's'x'"},
                          {"cr\rlf", "cr lf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> sheet =
            ColorFileExport::cti3Text(document, {labReference(c.name, 50, 0, 0, 1), red()}, 20, "x");
        ASSERT_TRUE(sheet);
        const CSVTable rows = ColorFileImport::importFromCIT3(bytes(*sheet));
        ASSERT_EQ(rows.size(), 3u) << *sheet;
        EXPECT_EQ(rows[1][1], c.back);
        // The colour after the awkward name must still be in its own row, which shows that the
        // name did not spill into the next set.
        EXPECT_EQ(rows[2][1], "Red");
    }
}

TEST_F(ColorFileExportTest, FailedWritesAlertAndLeaveNothing)
{
    // The parent folder does not exist, so both exports fail when they open their output, and each
    // raises its own alert.
    const std::string path = file("missing/folder/list.csv");
    EXPECT_FALSE(ColorFileExport::exportItems(document, {red()}, path, 0));
    EXPECT_FALSE(ColorFileExport::exportCTI3(document, {red()}, 0, path));
    ASSERT_EQ(alerts.alerts.size(), 2u);
    EXPECT_NE(alerts.alerts[0].text.find(path), std::string::npos);
    EXPECT_NE(alerts.alerts[0].text.find("No such file or directory"), std::string::npos);
    alerts.alerts.clear();
    EXPECT_TRUE(logger.contains("Cannot write"));
    logger.lines.clear();

    // An existing file is replaced whole; no temporary file stays beside it.
    write("list.csv", "old contents that are longer than the new ones ...........");
    // The old contents are longer than the new list: writing over them in place would leave a tail
    // that the comparison finds.
    ASSERT_TRUE(ColorFileExport::exportItems(document, {red()}, file("list.csv"), 20));
    EXPECT_EQ(read(file("list.csv")), "ORDER;NAME;L;A;B;DELTA_E\n3;Red;53.241;80.092;67.203;1.25\n");
    // The file gets the usual mode, not the temporary file's private one.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat info;
    ASSERT_EQ(::stat(file("list.csv").c_str(), &info), 0);
    // The process mask can be read only by setting it, hence the two umask calls above, the second
    // of which puts it back. A mask of 022 gives mode 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    size_t files = 0;
    // Counts regular files in the whole folder, so a leftover temporary file would show whatever
    // its name.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(ColorFileExportTest, ActionsWriteTheChosenFile)
{
    DeltaColorRef blue = labReference("Blue", 30, 10, -50, 2);
    // Red has order 3 and Blue 2, yet the list comes out in document order: the export does not
    // sort by order. Blue has no reading and so shows 0.00.
    document.setReferences({red(), blue});
    ScriptedFilePanel panel;
    panel.path = file("refs.csv");
    ColorFileExport::exportReferencesAsLab(document, panel);
    EXPECT_EQ(read(panel.path), "ORDER;NAME;L;A;B;DELTA_E\n3;Red;53.241;80.092;67.203;1.25\n"
                                "2;Blue;30.000;10.000;-50.000;0.00\n");
    panel.path = file("catalog.csv");
    // The path is set but the panel is cancelled, so the action must not use it.
    panel.returnCode = 0;
    ColorFileExport::exportForQorCatalog(document, panel);
    EXPECT_FALSE(std::filesystem::exists(panel.path));
}

TEST_F(ColorFileExportTest, TextsDoNotFollowTheNumericLocale)
{
    const DeltaColorList items = {red(), labReference("Blue@0", 30.5, 10.25, -50.75, 2)};
    // Rebuilds the four text formats from the same colours, so the two locales can be compared as
    // whole lists.
    auto texts = [&] {
        return std::vector<std::string>{
            ColorFileExport::itemsText(document, items, 0),
            ColorFileExport::qorCatalogText(items),
            ColorFileExport::qorColorBoxText(items, 10, "L", "D"),
            ColorFileExport::cti3Text(document, items, 0, "C").value_or("none")};
    };
    const std::vector<std::string> c = texts();
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A German locale writes decimals with a comma, which would split values in the lists. A
    // failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/install-deps makes it)";
    const std::vector<std::string> german = texts();
    // Restored before the checks, so that later tests run in the locale they expect.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(german, c);
    // Equal texts alone could both be wrong; this asks for the decimal point, and also rules out
    // the "none" that stands for a failed sheet.
    EXPECT_NE(c[3].find("53.24"), std::string::npos) << c[3];
}

TEST_F(ColorFileExportTest, ImageWriterWritesTIFF)
{
    RGBAImage image(3, 2, 4);
    // 3 by 2 pixels with 4 samples give 24 bytes, 0 to 230, so each byte has its own value and a
    // shifted row would be noticed.
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(i * 10);
    auto space = std::make_shared<ColorSpace>();
    // The bytes are not a real profile: the writer must embed them unchanged, without parsing
    // them.
    space->icc = {1, 2, 3, 4, 5, 6, 7, 8};
    image.colorSpace = space;
    ASSERT_TRUE(exportCGImageToFileWithDestination(image, file("chart.tif"), "public.tiff", 150));

    TIFF* tiff = TIFFOpen(file("chart.tif").c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, unit = 0;
    float xres = 0, yres = 0;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 4);
    EXPECT_FLOAT_EQ(xres, 150);
    EXPECT_FLOAT_EQ(yres, 150);
    EXPECT_EQ(unit, RESUNIT_INCH);
    // The profile pointer belongs to the open TIFF handle, so the bytes are compared before
    // TIFFClose.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize),
              space->icc);
    std::vector<uint8_t> row(12);
    EXPECT_EQ(TIFFReadScanline(tiff, row.data(), 0, 0), 1);
    EXPECT_EQ(TIFFReadScanline(tiff, row.data(), 1, 0), 1);
    // A row takes 3 x 4 = 12 bytes, so the second row begins with byte 12, written as 120. It is
    // the last row read and therefore the one left in the buffer.
    EXPECT_EQ(row[0], 120);
    TIFFClose(tiff);

    // Capturing has to begin before the call, which reports the refused type on stderr and not
    // through the alerts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exportCGImageToFileWithDestination(image, file("chart.png"), "public.png", 72));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't create image destination!\n");
    EXPECT_FALSE(std::filesystem::exists(file("chart.png")));
}
