// ProbeChartTest.cpp (qormatch_app tests)
// Chart geometry, job and References texts, the print flow through the fake RIP program and the
// painted chart checked against plain lcms2 and libtiff, with hostile settings and names.

#include "ChartDrawing.h"
#include "ChartJob.h"
#include "ChartLayout.h"
#include "ChartPainter.h"
#include "ChartPrinter.h"
#include "ColorMath.h"
#include "QtRipProcess.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <QGuiApplication>
#include <lcms2.h>
#include <pugixml.hpp>
#include <tiffio.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>

namespace fs = std::filesystem;

namespace
{
// Checks chart output at each stage: layout numbers, the job and References texts, the files and
// program call of a print, and finally the painted pixels. Records made here feed ChartLayout,
// ChartJob and ChartPainter, while the fixtures supply a document with known settings and collect
// alerts and log lines. Lab is stored normalised, L / 100 and (a + 128) / 255, so L 50, a 0
// becomes 0.5 and about 0.50196. Resource folder, program folder and RIP process are set through
// static calls and outlive a test, so each fixture puts them back.
DeltaColorRef labRecord(const std::string& name, double order, double L, double a, double b)
{
    DeltaColorRef c = DeltaColor::create();
    c->setName(name);
    c->setOrder(order);
    c->setRefL(float(L / 100));
    c->setRefA(float((a + 128) / 255));
    c->setRefB(float((b + 128) / 255));
    return c;
}

// Names count from G1 while the order counts from 0. The colours are alike, so tests tell them
// apart by name or by position.
DeltaColorList greys(size_t count)
{
    DeltaColorList list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(labRecord("G" + std::to_string(i + 1), double(i), 50, 0, 0));
    return list;
}

// An RGB profile that is not sRGB: wide primaries, D65 white, gamma 2.2.
std::string writeRgbProfile(const std::string& path)
{
    // The three channels share one tone curve, so it is freed once, after the profile has been
    // saved and closed.
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsSaveProfileToFile(p, path.c_str());
    cmsCloseProfile(p);
    cmsFreeToneCurve(gamma);
    return path;
}

class ProbeChartTest : public FilesTest
{
protected:
    // Gives every chart test the same starting point; a test then changes just the settings it is
    // about. With a sample size of 1.0 at 72 dpi a patch is 28 pixels wide, the number most
    // expected values below are built from.
    void SetUp() override
    {
        FilesTest::SetUp();
        defaults.registerDefaults({{"bitsPerComponent", std::string("16")},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"maximumDeltaE", 4.0}});
        document.setSizeOfSamples(1.0);
        document.setDpi(72);
        document.setNumberOfColumns(3);
        document.setNumberOfRows(0);
        document.setShowNames(true);
        document.setShowLabFormula(true);
        document.setStripLineKind(0);
        ChartJob::setResourceFolder(QORMATCH_RESOURCES);
    }

    // The resource folder is set through a static call, so it is emptied here and the next test
    // starts without this one's path.
    void TearDown() override
    {
        ChartJob::setResourceFolder("");
        alerts.alerts.clear();
        logger.lines.clear();
        FilesTest::TearDown();
    }

    // The test framework builds a new fixture for each test, so changes to this document do not
    // carry over.
    qorMatchDocument document;
};

// Splits a text at its carriage returns, the line ends of the job and References texts. "a\rb\r"
// gives "a" and "b": a final return adds no empty line, and text after the last return is kept as
// a line.
std::vector<std::string> crLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}
} // namespace

// ---- Geometry ----

TEST_F(ProbeChartTest, GeometryTableOfTheAcceptance)
{
    // R is the expected number of rows, w and h the size of the image, cw and ch that of a cell. A
    // cell is 28 high plus 15 for names and 15 for the Lab line, so 58 with both. The first case
    // then gives 2 × 58 + 144 = 260 for the height and (5 + 5) × 28 = 280 for the width. With rows
    // set to 0 the table follows count / columns in whole numbers plus 1: 10 / 5 + 1 = 3, and 11 /
    // 5 + 1 = 3 too.
    struct Case { int rows; size_t count; int columns; bool names, lab; size_t R; long w, h, cw, ch; };
    const Case cases[] = {
        {2, 10, 5, true, true, 2, 280, 260, 28, 58},
        {5, 10, 5, true, true, 2, 280, 260, 28, 58},      // lowered to 2 first
        {0, 10, 5, true, true, 3, 280, 318, 28, 58},      // one page: an empty row more
        {-1, 10, 5, true, true, 2, 280, 260, 28, 58},     // -1 is lowered to 2
        {0, 10, 5, false, false, 3, 280, 228, 28, 28},
        {0, 11, 5, true, false, 3, 280, 273, 28, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rows << " count " << c.count);
        // One document serves all cases, so each case sets every property it depends on and
        // inherits none from the case before.
        document.setNumberOfRows(c.rows);
        document.setShowNames(c.names);
        document.setShowLabFormula(c.lab);
        const ChartImageGeometry g = ChartLayout::imageGeometry(document, c.count, c.columns, 72);
        EXPECT_EQ(g.rows, c.R);
        EXPECT_EQ(g.width, c.w);
        EXPECT_EQ(g.height, c.h);
        EXPECT_EQ(g.cellWidth, c.cw);
        EXPECT_EQ(g.cellHeight, c.ch);
    }
    // 25 colours, 5 columns, 2 rows: three pages, the third of five colours.
    const DeltaColorList list = greys(25);
    // A page holds 2 × 5 = 10 colours, so 25 colours need three pages and 25 − 20 = 5 are left for
    // the last. Page numbers start at 1.
    EXPECT_EQ(ChartLayout::numberOfPages(25, 2, 5), 3u);
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, 2, 3).size(), 5u);
}

TEST_F(ProbeChartTest, ResolutionOfHostileDpi)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double dpi; double r; };
    // The result is the nearest multiple of 72, at least 72: 107 / 72 is 1.49 and gives 72, while
    // 108 / 72 is exactly 1.5 and goes up to 144. Zero, negative numbers and NaN end at 72 as
    // well.
    for (const Case& c : {Case{150, 144}, Case{107, 72}, Case{108, 144}, Case{0, 72},
                          Case{-300, 72}, Case{nan, 72}, Case{-1e308, 72}}) {
        const double r = ChartLayout::resolution(c.dpi);
        EXPECT_EQ(r, c.r) << "dpi " << c.dpi;
    }
}

TEST_F(ProbeChartTest, SettingsThatCannotBeDrawnAreRefused)
{
    struct Case { int columns; double size; bool ok; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN has its own case because every ordered comparison with it is false, so a plain "size <=
    // 0" test would let it through.
    const Case cases[] = {{3, 1.0, true}, {0, 1.0, false}, {-4, 1.0, false}, {3, 0.0, false},
                          {3, -1.0, false}, {3, nan, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns, size " << c.size);
        alerts.alerts.clear();
        document.setNumberOfColumns(c.columns);
        document.setSizeOfSamples(c.size);
        EXPECT_EQ(ChartLayout::checkSettings(document), c.ok);
        // A refusal must raise exactly one alert and an accepted setting none, which is why the
        // list is cleared for each case.
        EXPECT_EQ(alerts.alerts.size(), c.ok ? 0u : 1u);
    }
}

TEST_F(ProbeChartTest, SampleSizeText)
{
    struct Case { const char* text; double stored; const char* shown; };
    // A comma counts as the decimal sign, and a text that is not a number as a whole stores 0:
    // "1.5abc" is not read as 1.5. The text shown has two decimals.
    const Case cases[] = {{"1,5", 1.5, "1.50"}, {"2.25", 2.25, "2.25"}, {"abc", 0, "0.00"},
                          {"", 0, "0.00"}, {"1.5abc", 0, "0.00"},
                          {"3", 3, "3.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 9 shows that a text which is no number really stores 0 instead of leaving
        // the old size in place.
        document.setSizeOfSamples(9);
        ChartLayout::setSizeOfSamplesAsString(document, c.text);
        EXPECT_DOUBLE_EQ(document.sizeOfSamples(), c.stored);
        EXPECT_EQ(ChartLayout::sizeOfSamplesAsString(document), c.shown);
    }
}

// ---- Job and References texts ----

TEST_F(ProbeChartTest, JobEscapesNamesAndPathsAndParses)
{
    // Even the folder's name holds characters that are special in XML, so the icon's URL goes
    // through the escaping too.
    const std::string resources = file("r&d <'x'>");
    fs::create_directories(resources);
    ChartJob::setResourceFolder(resources);
    DeltaColorList list = greys(6);
    list[2]->setName("A\"<&B");
    // Written without escaping, this name would close its attribute and add a Source element of
    // its own.
    list[4]->setName("x\"/><Source ID=\"9\" URL=\"/etc/passwd\"/><y a=\"");
    document.setReferences(list);
    const std::string job = ChartJob::jobForDeltaColors(document, list, 20, 3, 72, 0);

    EXPECT_EQ(job.find('\n'), std::string::npos);
    EXPECT_EQ(job.substr(job.size() - 7), "</Job>\r");
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_string(job.c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    // A Source slipped in through the name above would make this five.
    EXPECT_EQ(xml.select_nodes("//Sources/Source").size(), 4u);
    EXPECT_EQ(std::string(xml.select_node("//Source[@ID='1']").node().attribute("URL").value()),
              resources + "/qorMatchIcon.tiff");
    EXPECT_TRUE(xml.select_node("//Gradient[@name='A\"<&B']"));
    // A Text element's value is markup: the name's "<" is a reference there.
    bool textFound = false;
    // Parsing removes one level of escaping, that of the attribute. What remains is the value as
    // markup, in which "<" is still written as a reference while "&" stands as it is.
    for (const pugi::xpath_node& n : xml.select_nodes("//Text"))
        textFound = textFound || std::string(n.node().attribute("value").value()) == "A\"&lt;&B";
    EXPECT_TRUE(textFound);
    EXPECT_TRUE(xml.select_node("//Gradient[@name='x\"/><Source ID=\"9\" URL=\"/etc/passwd\"/><y a=\"']"));
}

TEST_F(ProbeChartTest, JobResolutionIntentAndEmptyStatistics)
{
    const DeltaColorList list = greys(7);
    struct Case { double dpi; int64_t method; const char* resolution; const char* intent; };
    // Of these methods only 0 gives the relative intent; 3, 1 and the negative value give
    // absolute. The resolutions follow the rounding to multiples of 72: 300 / 72 is about 4.17, so
    // the job says 288.
    const Case cases[] = {{150, 3, "144.000000", "absolute"}, {107, 0, "72.000000", "relative"},
                          {108, 1, "144.000000", "absolute"}, {300, -2, "288.000000", "absolute"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        // The method is not an argument of the job: it is taken from the defaults, so it has to be
        // set before the call.
        defaults.setObject("qorCMM_Render_Method", c.method);
        const std::string job = ChartJob::jobForDeltaColors(document, list, 20, 3, float(c.dpi), 0);
        EXPECT_NE(job.find(std::string("<ResolutionX>") + c.resolution + "</ResolutionX>\r"),
                  std::string::npos) << job.substr(job.find("<Output>"));
        EXPECT_NE(job.find(std::string("<ResolutionY>") + c.resolution + "</ResolutionY>\r"),
                  std::string::npos);
        EXPECT_NE(job.find(std::string("intent=\"") + c.intent + "\""), std::string::npos);
    }
    // No statistics yet (a total of 0): the percentages read "0.0 %", never "nan".
    const std::string job = ChartJob::jobForDeltaColors(document, list, 20, 3, 72, 0);
    // A share of an empty total would be 0 / 0, which is NaN and would be printed as text into the
    // job.
    EXPECT_EQ(job.find("nan"), std::string::npos);
    EXPECT_NE(job.find("Perfect 0.0 %"), std::string::npos);
    EXPECT_NE(job.find("Bad 0.0 %"), std::string::npos);
    // 7 colours in 3 columns: row numbers 1, 2, 3 and two white paddings (empty names).
    for (const char* row : {"value = \"1\"", "value = \"2\"", "value = \"3\""})
        EXPECT_NE(job.find(row), std::string::npos) << row;
    EXPECT_EQ(job.find("value = \"4\" fontID = \"3\" fontsize = \"8\" maxwidth = \"62"),
              std::string::npos);
}

// The statement runs in a child process, so a crash there shows as a failed exit instead of ending
// the whole test program. The child exits with 0 if the NaN came out as a resolution of 72 and
// with 7 if it did not; any other end fails as well.
TEST_F(ProbeChartTest, JobDpiFromAHostileDocumentIsNotUndefined)
{
    // A document file can carry any float for dpi; the job must not convert NaN to an integer.
    EXPECT_EXIT(
        {
            document.setDpi(std::numeric_limits<double>::quiet_NaN());
            const std::string path = file("nan.xml");
            ChartJob::exportJobForDeltaColors(document, greys(3), 20, 3, 0, path);
            std::exit(read(path).find("<ResolutionX>72.000000</ResolutionX>") != std::string::npos
                          ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProbeChartTest, ReferencesFileEscapesAndNormalises)
{
    DeltaColorList list = greys(3);
    list[1]->setName("A\"<&B'");
    ChartReferences refs(3, 0, 3, 1);
    // The parsed attribute must equal this path again, character for character, which shows that
    // "&" and "<" were escaped once and not twice.
    const std::string image = file("a&b <c>.tif");
    refs.addPage(1, image, list, 20);
    const std::string text = refs.text();
    for (const std::string& line : crLines(text))
        EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(text.back(), '\r');
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(text.c_str()));
    EXPECT_EQ(std::string(xml.select_node("//References/@pages").attribute().value()), "1");
    EXPECT_EQ(std::string(xml.select_node("//Page[1]/@imageURL").attribute().value()), image);
    EXPECT_EQ(std::string(xml.select_node("//Page[1]/Reference[2]/@name").attribute().value()),
              "A\"<&B'");
    // References holds the normalised values, not CIELAB units: L 50 is written as 0.5 and a 0 as
    // 128 / 255, about 0.501961. The latter has no exact decimal form, hence the tolerance.
    EXPECT_EQ(std::string(xml.select_node("//Page[1]/Reference[1]/@L").attribute().value()),
              "0.500000");
    const double a = xml.select_node("//Page[1]/Reference[1]/@a").attribute().as_double();
    EXPECT_NEAR(a, 128.0 / 255, 1e-6);
}

TEST_F(ProbeChartTest, JobLinesExactly)
{
    DeltaColorList list;
    for (int i = 0; i < 7; ++i) {
        DeltaColorRef c = DeltaColor::create();
        c->setName("G" + std::to_string(i + 1));
        c->setOrder(double(i));
        // These records are built by hand because 0.5 is exact in a float and 128 / 255 is not.
        // 0.5 × 255 − 128 is exactly −0.5, so the job's decimals can be compared as text.
        c->setRefL(0.5f);       // L 50, a -0.5, b -0.5 exactly
        c->setRefA(0.5f);
        c->setRefB(0.5f);
        list.push_back(c);
    }
    document.setReferences(list);
    const std::string job = ChartJob::jobForDeltaColors(document, list, 20, 3, 72, 0);
    // Each part is searched for on its own, so the test fixes the wording of these lines but not
    // what stands between them. G1 begins at left 56, two cells of 28 from the edge. The two
    // narrow gradients, white at 56 and black at 58, are each 2 points wide and lie over the start
    // of its patch.
    const std::string expected[] = {
        "<Job>\r<Sources>\r<Source ID=\"0\" URL=\"@CIELab\"/>\r<Source ID=\"1\" URL=\"" +
            std::string(QORMATCH_RESOURCES) + "/qorMatchIcon.tiff\"/>\r<Source ID=\"2\" "
            "URL=\"@CIELab\"/>\r",
        "</Sources>\r<Layout>\r<Page Id=\"1\">\r<Objects>\r<Object Id = \"0\" sourceId=\"1\" "
        "top = \"8.000000 points\" left = \"0.000000 points\" width = \"64.000000 points\" "
        "height = \"64.000000 points\" >\r</Object>\r<Object Id = \"1\" top = \"80.000000 "
        "points\" left = \"0.000000 points\" >\r<Transformations>\r",
        "<Text value = \"0\" fontID = \"3\" fontsize = \"8\" maxwidth = \"28.000000 points\" "
        "top = \"29.000000 points\" left = \"14.000000 points\"/>\r",
        "<Gradient Space=\"LAB32\" name=\"G1\" alias=\"@CIELAB\" width = \"28.000000 points\" "
        "height = \"28.000000 points\" top = \"0.000000 points\" left = \"56.000000 points\">"
        "50.000000,-0.500000,-0.500000,0</Gradient>\r",
        "<Gradient Space=\"LAB32\" name=\"G1\" alias=\"@CIELAB\" width = \"2.000000 points\" "
        "height = \"28.000000 points\" top = \"0.000000 points\" left = \"56.000000 points\">"
        "100.000000,0.000000,0.000000,0</Gradient>\r",
        "<Gradient Space=\"LAB32\" name=\"G1\" alias=\"@CIELAB\" width = \"2.000000 points\" "
        "height = \"28.000000 points\" top = \"0.000000 points\" left = \"58.000000 points\">"
        "0.000000,0.000000,0.000000,0</Gradient>\r",
        "</Objects>\r</Page>\r</Layout>\r<Output>\r<ResolutionX>72.000000</ResolutionX>\r"
        "<ResolutionY>72.000000</ResolutionY>\r<ResolutionUnits>dpi</ResolutionUnits>\r"
        "<Space>LAB</Space>\r<OutputProfile Filename=\"@CIELab\" Space=\"LAB\" "
        "intent=\"absolute\" />\r<BitsPerComponent>16</BitsPerComponent>\r</Output>\r</Job>\r"};
    for (const std::string& part : expected)
        EXPECT_NE(job.find(part), std::string::npos) << part;
    EXPECT_EQ(job.rfind("<Job>\r", 0), 0u);
    // Two white paddings: gradients without a name filled with L 100.
    size_t blank = 0;
    // Seven colours in three columns take three rows of three cells, so two cells stay empty. The
    // width of 28 in the compared start keeps the 2 point strips out of the count.
    for (const std::string& line : crLines(job))
        blank += line.rfind("<Gradient Space=\"LAB32\" name=\"\" alias=\"@CIELAB\" width = "
                            "\"28.000000 points\"", 0) == 0 &&
                 line.find(">100.000000,0.000000,0.000000,0</Gradient>") != std::string::npos;
    EXPECT_EQ(blank, 2u);
}

// ---- Print flow through the fake RIP program ----

class ProbePrintTest : public ProbeChartTest
{
protected:
    // Puts the fake program where RipRunner looks for it, under the name of the real one, and
    // tells it through environment variables where to record its arguments, what status to return
    // and how much to write to standard error. The 25 colours at 5 columns and 2 rows make three
    // pages.
    void SetUp() override
    {
        ProbeChartTest::SetUp();
        bin = file("bin");
        fs::create_directories(bin);
        fs::copy_file(FAKE_RIP_PATH, bin + "/qorRipEngineCGI");
        RipRunner::setProgramFolder(bin);
        RipRunner::setProcess(&process);
        ::setenv("FAKE_RIP_ARGV", file("argv.txt").c_str(), 1);
        ::setenv("FAKE_RIP_STATUS", "0", 1);
        ::setenv("FAKE_RIP_STDERR", "0", 1);
        cwd = fs::current_path();
        // Working inside the test's folder means that a file created by a relative name, as a
        // shell running part of a path would do, lands where the test looks for it.
        fs::current_path(folder);
        document.setNumberOfColumns(5);
        document.setNumberOfRows(2);
        document.setShowLabFormula(false);
        document.setReferences(greys(25));
        document.setExportInLabFormat(true);
    }
    void TearDown() override
    {
        // The working directory goes back first, before the base class cleans up. RipRunner holds
        // a pointer to the process member of this fixture, so it must be cleared before the
        // fixture is destroyed.
        fs::current_path(cwd);
        RipRunner::setProcess(nullptr);
        RipRunner::setProgramFolder("");
        ProbeChartTest::TearDown();
    }

    // The whole print as the tests use it: the colours are chosen from the document, and the
    // painter is handed over as the function that writes a page. The same 20 goes to both calls.
    bool print(const std::string& path)
    {
        return ChartPrinter::printMeasurement(document, ChartPrinter::chartList(document, 20), 20,
                                              path, ChartPainter::writePage);
    }

    std::string bin;
    fs::path cwd;
    QtRipProcess process;
};

TEST_F(ProbePrintTest, PagesReferencesJobAndArgvWithoutAShell)
{
    // A file name that a shell would run: the program must get it as one argument.
    const std::string stem = file("P;touch pwned;'$(id)'");
    // Semicolon, quotes, space and the dollar form would each mean something to a shell. The name
    // is legal for a file, so the print must succeed with it unchanged.
    const std::string P = stem + ".tif";
    document.setExportInCIT3Format(true);
    ASSERT_TRUE(print(P));

    for (int p = 1; p <= 3; ++p)
        EXPECT_TRUE(fs::exists(stem + "_" + std::to_string(p) + ".tif")) << p;
    // Had a shell seen the name, its touch command would have left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists(file("pwned")));
    const std::string J = stem + "_CIELab.xml";
    // The fake program records one argument per line. The job's path stands on a single line in
    // spite of its space, so it arrived as one argument.
    EXPECT_EQ(read(file("argv.txt")),
              J + "\n-mem\n2048\n-cpu\n1\n-out\n" + stem + "_CIELab.tif\n\n");
    EXPECT_FALSE(fs::exists(J));                 // status 0 deletes the job
    EXPECT_TRUE(fs::exists(stem + "_CIELab.tif"));
    EXPECT_TRUE(fs::exists(stem + ".ti3"));
    ASSERT_TRUE(document.lastReference());
    EXPECT_EQ(*document.lastReference(), stem + ".ref");

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file((stem + ".ref").c_str()));
    EXPECT_STREQ(xml.select_node("//References/@pages").attribute().value(), "3");
    // Pages 1 and 2 take ten colours each, which leaves five.
    EXPECT_STREQ(xml.select_node("//References/Page[3]/@count").attribute().value(), "5");
    EXPECT_EQ(std::string(xml.select_node("//References/Page[2]/@imageURL").attribute().value()),
              stem + "_2.tif");
    EXPECT_STREQ(xml.select_node("//References/Page[1]/Reference[1]/@L").attribute().value(),
                 "0.500000");
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(ProbePrintTest, FailuresKeepTheJobAndAreShown)
{
    struct Case { const char* status; const char* stderrBytes; bool removeProgram; const char* says; };
    // The first case writes one megabyte to standard error, more than a pipe usually holds, so the
    // output must be read while the program runs or both sides would wait for each other. The case
    // that removes the program has to stay last, because nothing puts it back.
    const Case cases[] = {{"3", "1048576", false, "3"}, {"1", "0", false, "1"},
                          {"0", "0", true, "could not be started"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        alerts.alerts.clear();
        logger.lines.clear();
        ::setenv("FAKE_RIP_STATUS", c.status, 1);
        ::setenv("FAKE_RIP_STDERR", c.stderrBytes, 1);
        if (c.removeProgram)
            fs::remove(bin + "/qorRipEngineCGI");
        const std::string stem = file("F" + std::to_string(++n));
        // The result is not looked at here; a failed program shows through the kept job file and
        // the single alert.
        print(stem + ".tif");
        EXPECT_TRUE(fs::exists(stem + "_CIELab.xml"));
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_NE(alerts.alerts[0].text.find(c.says), std::string::npos) << alerts.alerts[0].text;
        // The log must have a line starting with "ERR: " for each program that ran and failed,
        // even for the one that wrote nothing to standard error. A program that never started is
        // not checked for it.
        if (!c.removeProgram) {
            bool err = false;
            for (const std::string& line : logger.lines)
                err = err || line.rfind("ERR: ", 0) == 0;
            EXPECT_TRUE(err);
            // The alert holds at most 20 lines of standard error, not the whole megabyte.
            EXPECT_LT(alerts.alerts[0].text.size(), 4096u);
        }
    }
}

TEST_F(ProbePrintTest, UnwritableReferencesFolderIsReported)
{
    const std::string locked = file("locked");
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Permission bits do not stop the superuser, so as root the folder would stay writable and the
    // test could not show anything.
    if (::access(locked.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running as a user who can write anywhere";
    // Without the Lab export no RIP job is involved, and the failure comes from writing into the
    // folder alone.
    document.setExportInLabFormat(false);
    EXPECT_FALSE(print(locked + "/P.tif"));
    EXPECT_FALSE(alerts.alerts.empty());
    EXPECT_FALSE(document.lastReference());
}

TEST_F(ProbePrintTest, RefusedSettingsWriteNothing)
{
    // Zero columns must be refused before the first file is written: no References file, job or
    // page may appear, and the missing argument record shows that the RIP program was not started.
    document.setNumberOfColumns(0);
    EXPECT_FALSE(print(file("Z.tif")));
    EXPECT_EQ(alerts.alerts.size(), 1u);
    EXPECT_FALSE(fs::exists(file("Z.ref")));
    EXPECT_FALSE(fs::exists(file("Z_CIELab.xml")));
    EXPECT_FALSE(fs::exists(file("Z_1.tif")));
    EXPECT_FALSE(fs::exists(file("argv.txt")));
}

// ---- Pixels against plain lcms2 ----

TEST_F(ProbeChartTest, PatchCentresMatchLcmsAndTheTiffCarriesDpiAndProfile)
{
    defaults.setObject("qorCMM_Render_Method", int64_t(2));     // relative colorimetric
    const std::string profilePath = writeRgbProfile(file("wide.icc"));
    document.setProfileURL(profilePath);
    ASSERT_TRUE(document.profile());
    document.setDpi(144);
    document.setShowLabFormula(false);
    // Four colours in three columns give two rows: patches 0 to 2, then patch 3 and two white
    // paddings.
    const double labs[][3] = {{50, 40, 20}, {80, -30, 40}, {30, 10, -40}, {70, 5, 5}};
    DeltaColorList list;
    for (const auto& lab : labs)
        list.push_back(labRecord("N" + std::to_string(list.size()), double(list.size()), lab[0],
                                 lab[1], lab[2]));
    // The second colour measured far from its reference: red name and warning mark.
    list[1]->setMeasuredL(0.2f);
    // The measured L is 20 against a reference of 80, well beyond the limit of 4 set in the
    // defaults. The other three colours have no measurement and so get no mark.
    list[1]->setMeasuredA(0.5f);
    list[1]->setMeasuredB(0.5f);
    ASSERT_GT(list[1]->delta(), 4.0f);
    document.setReferences(list);

    const std::string path = file("P.tif");
    ASSERT_TRUE(ChartPainter::writePage(document, list, 20, 1, path));
    // The draw list puts the warning mark 12 by 12 at the label's corner (x, y) of patch 1.
    const ChartDrawing drawing = ChartDrawingBuilder::patchesForDeltaColors(document, list, 20, 3,
                                                                           144, 1);
    std::vector<std::array<double, 4>> warnings;
    for (const ChartDrawItem& item : drawing.items)
        if (item.kind == ChartDrawItem::Kind::Picture &&
            item.picture == ChartDrawItem::Picture::Warning)
            warnings.push_back({item.x, item.y, item.width, item.height});
    ASSERT_EQ(warnings.size(), 1u);
    // The drawing counts y from the bottom. Patch 1 is the second column of the upper row: x is
    // 112 + 56 = 168 and y is 144 + 86 = 230, one row of 86 above the lower row.
    EXPECT_EQ(warnings[0], (std::array<double, 4>{112 + 56, 144 + 86, 12, 12}));

    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0, iccLength = 0;
    float xres = 0, yres = 0;
    uint16_t unit = 0;
    void* iccData = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_FLOAT_EQ(xres, 144);
    EXPECT_FLOAT_EQ(yres, 144);
    EXPECT_EQ(unit, RESUNIT_INCH);
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &iccData));
    const std::string icc = read(profilePath);
    // The profile must be embedded byte for byte. The data belongs to the open TIFF, so it is
    // compared before the file is closed.
    EXPECT_EQ(std::string(static_cast<char*>(iccData), iccLength), icc);
    // Geometry of the Part: D 28, T 15 (names), s 2, R 2 (one page, 4 colours in 3 columns).
    ASSERT_EQ(width, 448u);
    // At 144 dpi all lengths double: the width is (3 + 5) × 56 = 448 and the height 2 × 86 + 288 =
    // 460.
    ASSERT_EQ(height, 460u);
    std::vector<uint32_t> raster(size_t(width) * height);
    // Asking for a bottom left origin makes raster row 0 the lowest one, so the coordinates of the
    // draw list can be used without turning them over.
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff, width, height, raster.data(),
                                          ORIENTATION_BOTLEFT, 0));
    TIFFClose(tiff);
    auto at = [&](int x, int y) { return raster[size_t(y) * width + size_t(x)]; };

    // Reference conversion: Lab D50 to the profile, relative colorimetric with black point
    // compensation, through plain lcms2.
    cmsHPROFILE labProfile = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE rgbProfile = cmsOpenProfileFromFile(profilePath.c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(labProfile, TYPE_Lab_DBL, rgbProfile, TYPE_RGB_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_BLACKPOINTCOMPENSATION);
    ASSERT_NE(t, nullptr);
    // Upper row first: patches 0 to 2 stand at y 230 and patches 3 to 5 at 144. For patch 0 the
    // sampled pixel is x = 112 + 28 = 140 and y = 230 + 15 + 35 = 280, well inside the colour and
    // clear of the label.
    const int Wp = 56, Hp = 86, T = 15, firstX = 112;
    const int rowY[2] = {144 + Hp, 144};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(testing::Message() << "patch " << i);
        const int x = firstX + (i % 3) * Wp, y = rowY[i / 3];
        const uint32_t px = at(x + Wp / 2, y + T + (Hp - T) / 2);
        // White stays the expected colour for patches 4 and 5, the paddings.
        double expected[3] = {1, 1, 1};
        if (i < 4) {
            cmsCIELab lab{labs[i][0], labs[i][1], labs[i][2]};
            cmsDoTransform(t, &lab, expected, 1);
        }
        // A conversion in floating point can leave the range 0 to 1 for colours outside the
        // profile's gamut, so it is clamped before scaling. One step of 255 is allowed for
        // rounding.
        EXPECT_NEAR(int(TIFFGetR(px)), std::lround(std::clamp(expected[0], 0.0, 1.0) * 255), 1);
        EXPECT_NEAR(int(TIFFGetG(px)), std::lround(std::clamp(expected[1], 0.0, 1.0) * 255), 1);
        EXPECT_NEAR(int(TIFFGetB(px)), std::lround(std::clamp(expected[2], 0.0, 1.0) * 255), 1);

        // Label area: red text only for the out-of-tolerance colour, a mark in its first 12.
        int red = 0, marked = 0;
        for (int yy = y; yy < y + T; ++yy)
            for (int xx = x; xx < x + Wp; ++xx) {
                const uint32_t q = at(xx, yy);
                // The search for red begins at 14, past the 12 pixels of the warning mark, so that
                // the mark's own colours are not taken for red text.
                if (xx >= x + 14 && TIFFGetR(q) > 150 && TIFFGetG(q) < 110 && TIFFGetB(q) < 110)
                    ++red;
                // The label's lower right corner serves as the background colour; a pixel in the
                // mark's square that differs from it has been painted.
                if (xx < x + 12 && yy < y + 12 && q != at(x + Wp - 1, y))
                    ++marked;
            }
        if (i == 1) {
            EXPECT_GT(red, 0);
            EXPECT_GT(marked, 0);
        } else {
            EXPECT_EQ(red, 0);
        }
    }
    // The header's application icon, 64s square at (0, height - 72s), is painted.
    int icon = 0;
    // With the scale of 2 the icon is 128 pixels square and starts at 460 − 144 = 316. The mask
    // drops the alpha byte, so just the colour is compared with white.
    for (int yy = 316; yy < 444; ++yy)
        for (int xx = 0; xx < 128; ++xx)
            icon += (at(xx, yy) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(icon, 0);
    cmsDeleteTransform(t);
    cmsCloseProfile(rgbProfile);
    cmsCloseProfile(labProfile);
    // Outside the chart's rows and header the sheet is white (right margin of the rows).
    EXPECT_EQ(at(int(width) - 3, rowY[1] + Hp / 2) & 0xFFFFFF, 0xFFFFFFu);
}

// Both cases run in a child process that exits with 0 only if writePage returned false and left no
// file behind. The alarm's signal ends a child that hangs, which also counts as a failure. In the
// first case the column count is the largest int, so any further multiplication of it in int
// arithmetic would overflow.
TEST_F(ProbeChartTest, BitmapThatCannotBeAllocatedWritesNothing)
{
    // A hostile document: a huge number of columns; the bitmap cannot be made.
    EXPECT_EXIT(
        {
            ::alarm(15);        // a hang fails the test instead of stalling the run
            document.setNumberOfColumns(INT_MAX);
            document.setDpi(300);
            const std::string path = file("huge.tif");
            const bool written = ChartPainter::writePage(document, greys(3), 20, 1, path);
            std::exit(!written && !fs::exists(path) ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
    // Here each side still fits in an int and it is their product that is too large. 3000 dpi
    // rounds to 3024, a scale of 42, so the width is about 70005 × 1176, or 82 million pixels, by
    // a height of several thousand.
    EXPECT_EXIT(
        {
            ::alarm(20);
            document.setNumberOfColumns(70000);     // some 10^12 pixels at 3000 dpi
            document.setDpi(3000);
            const std::string path = file("big.tif");
            const bool written = ChartPainter::writePage(document, greys(3), 20, 1, path);
            std::exit(!written && !fs::exists(path) ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProbeChartTest, ReportKeepsTheDocumentSettings)
{
    DeltaColorList list = greys(3);
    // L 90 measured against 50 makes G1 the single bad colour; G2 and G3 have no measurement and
    // must stay out of the report.
    list[0]->setMeasuredL(0.9f);
    list[0]->setMeasuredA(0.5f);
    list[0]->setMeasuredB(0.5f);
    document.setReferences(list);
    // The report shows the name G1 even though names are switched off in the document, so it works
    // with settings other than the document's. Both values are checked afterwards to show that
    // none of them was left changed.
    document.setShowNames(false);
    document.setSizeOfSamples(1.25);
    const ChartDrawing report = ChartDrawingBuilder::reportForBadMeasurements(document);
    bool g1 = false, other = false;
    for (const ChartDrawItem& item : report.items) {
        g1 = g1 || item.text == "G1";
        other = other || item.text == "G2" || item.text == "G3";
    }
    EXPECT_TRUE(g1);
    EXPECT_FALSE(other);
    EXPECT_FALSE(document.showNames());
    EXPECT_DOUBLE_EQ(document.sizeOfSamples(), 1.25);
}

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    // In this style a death test starts the program anew and runs up to the tested statement,
    // instead of continuing from a plain fork, which is unreliable once threads exist. It is set
    // before InitGoogleTest, so an option on the command line can still override it. The
    // application object comes first because Qt needs it for painting text.
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
