// ChartJobTest.cpp (qormatch_model tests)
// Chart geometry and paging, the chart job and References texts, and the print flow with a
// scripted RIP process.

#include "ChartDrawing.h"
#include "ChartJob.h"
#include "ChartLayout.h"
#include "ChartPrinter.h"
#include "RipRunner.h"
#include "qorMatchDocument.h"

#include "FilesTestSupport.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace
{
// L, a and b are given in the usual units and stored as fractions: L 50 becomes 0.5, and a 0
// becomes 128 / 255, about 0.502.
DeltaColorRef colour(const std::string& name, double order, double L, double a, double b)
{
    DeltaColorRef c = DeltaColor::create();
    c->setName(name);
    c->setOrder(order);
    const Color lab = labColor(L, a, b);
    c->setRefL(float(lab.component(0)));
    c->setRefA(float(lab.component(1)));
    c->setRefB(float(lab.component(2)));
    return c;
}

// Names run from C1 and orders from 1. L repeats after eight colours, so C9 has the L 12.5 of C1
// and differs from it by name and order alone. No measured value is set.
DeltaColorList colours(size_t count)
{
    DeltaColorList list;
    for (size_t i = 0; i < count; ++i)
    {
        DeltaColorRef c = DeltaColor::create();
        c->setName("C" + std::to_string(i + 1));
        c->setOrder(double(i + 1));
        // Values a float holds exactly: L 12.5 * (i + 1), a -0.5, b -64.25.
        c->setRefL(0.125f * float(i % 8 + 1));
        c->setRefA(0.5f);
        c->setRefB(0.25f);
        list.push_back(c);
    }
    return list;
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The job and References texts end their lines with a carriage return. The one at the very end
// yields no empty last entry, so a test can count lines back from the end.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line, '\r'))
        out.push_back(line);
    return out;
}

// Binary mode keeps the carriage returns as written. A file that cannot be opened gives an empty
// text, not an error.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for the RIP program: it keeps the program path and arguments of the latest run and
// answers with the result set beforehand.
class ScriptedRip : public RipProcess
{
public:
    RipProcessResult run(const std::string& program,
                         const std::vector<std::string>& arguments) override
    {
        this->program = program;
        argv = arguments;
        ++runs;
        if (result.started && result.exitStatus == 0) {
            // Argument 6 is the path after "-out" in the plain list of job, -mem, 2048, -cpu, 1,
            // -out, path. A packed job has "-profilelist" at that place. A shorter list makes at
            // throw.
            std::ofstream out(arguments.at(6));
            out << "tiff";
        }
        return result;
    }
    std::string program;
    std::vector<std::string> argv;
    int runs = 0;
    RipProcessResult result{true, false, 0, "", ""};
};

class ChartTest : public FilesTest
{
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        defaults.registerDefaults({{"bitsPerComponent", std::string("16")},
                                   {"qorCMM_Render_Method", int64_t(3)},
                                   {"maximumDeltaE", 4.0}});
        // The numbers expected below rest on these settings: a patch of 1 cm is 28 points, and the
        // name and Lab lines add 30, which makes cells of 28 by 58. Rows 0 puts the whole chart on
        // one page.
        document.setSizeOfSamples(1.0);
        document.setDpi(72);
        document.setNumberOfColumns(3);
        document.setNumberOfRows(0);
        document.setShowNames(true);
        document.setShowLabFormula(true);
        document.setStripLineKind(0);
        ChartJob::setResourceFolder("/res");
        RipRunner::setProcess(&rip);
        base = folder.string();
        RipRunner::setProgramFolder(base);
    }
    void TearDown() override
    {
        RipRunner::setProcess(nullptr);
        RipRunner::setProgramFolder("");
        ChartJob::setResourceFolder("");
        FilesTest::TearDown();
    }

    // Gives a page writer that notes each call and leaves a small file at the path instead of
    // drawing. It captures the fixture and must not outlive it.
    ChartPrinter::PageWriter pageWriter()
    {
        return [this](qorMatchDocument&, const DeltaColorList& list, int, size_t firstRow,
                      const std::string& path) {
            pages.push_back({path, list.size(), firstRow});
            std::ofstream(path) << "page";
            return true;
        };
    }

    // firstRow counts from 1 through all pages: with two rows a page, the second page starts at 3.
    struct Page { std::string path; size_t count; size_t firstRow; };
    qorMatchDocument document;
    std::string base;
    ScriptedRip rip;
    std::vector<Page> pages;
};
} // namespace

TEST_F(ChartTest, GeometryPaddingAndPaging)
{
    // An inch is 2.54 cm and has 72 points, so 1 cm is 28.35 points and becomes 28.
    EXPECT_EQ(ChartLayout::patchSide(1.0), 28);
    EXPECT_EQ(ChartLayout::patchSide(2.54), 72);
    EXPECT_EQ(ChartLayout::labelHeight(true, true), 30);
    EXPECT_EQ(ChartLayout::labelHeight(false, true), 15);
    EXPECT_EQ(ChartLayout::labelHeight(false, false), 0);

    // Seven colours in rows of three get two blanks to reach nine; six fill their rows and get
    // none. A blank has an empty name, not a missing one, and is drawn white.
    const DeltaColorList padded = ChartLayout::paddedList(colours(7), 3);
    ASSERT_EQ(padded.size(), 9u);
    EXPECT_EQ(*padded[8]->name(), "");
    const ChartLab white = ChartLayout::patchColor(*padded[8], 1);
    EXPECT_EQ(white.L, 100);
    EXPECT_EQ(white.a, 0);
    EXPECT_EQ(ChartLayout::paddedList(colours(6), 3).size(), 6u);

    struct Case { int stored; size_t count; int columns; int lowered; };
    // Ten colours in five columns need 2 rows. A stored 7 or -1 becomes 2, 1 stays because it is
    // below that, and 0 stays because it stands for a single page.
    const Case cases[] = {{0, 10, 5, 0}, {-1, 10, 5, 2}, {7, 10, 5, 2}, {1, 10, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored);
        document.setNumberOfColumns(c.columns);
        document.setNumberOfRows(c.stored);
        ChartLayout::lowerNumberOfRows(document, c.count);
        EXPECT_EQ(document.numberOfRows(), c.lowered);
    }

    // A page of 2 rows by 5 columns holds 10, so 25 colours need 3 pages. Zero or negative rows
    // mean one page.
    EXPECT_EQ(ChartLayout::numberOfPages(25, 2, 5), 3u);
    EXPECT_EQ(ChartLayout::numberOfPages(25, 0, 5), 1u);
    EXPECT_EQ(ChartLayout::numberOfPages(25, -1, 5), 1u);
    const DeltaColorList list = colours(25);
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, 2, 3).size(), 5u);
    // Pages count from 1: page 3 starts after 2 * 10 records, at index 20, and has five left. A
    // negative row count or page gives the whole list, a page past the end an empty one.
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, 2, 3).front(), list[20]);
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, 2, 1).size(), 10u);
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, -1, 1).size(), 25u);
    EXPECT_EQ(ChartLayout::referencesForPage(list, 5, 2, -1).size(), 25u);
    EXPECT_TRUE(ChartLayout::referencesForPage(list, 5, 2, 4).empty());

    struct Dpi { double dpi; double r; };
    // The value goes to the nearest multiple of 72, halves upwards and 72 at least: 107 / 72 =
    // 1.49 gives 72, 108 / 72 = 1.5 gives 144, and 10, which would round to 0, is raised to 72.
    for (const Dpi& d : {Dpi{150, 144}, Dpi{107, 72}, Dpi{108, 144}, Dpi{10, 72}, Dpi{300, 288}})
        EXPECT_EQ(ChartLayout::resolution(d.dpi), d.r) << d.dpi;
}

TEST_F(ChartTest, ImageGeometry)
{
    struct Case { int rows; size_t count; int columns; size_t R; long width, height, cw, ch; };
    // The width is (columns + 5) * 28, so 3 columns give 224; the height is R * 58 + 144, so 3
    // rows give 318. For stored rows 0, R is the whole-number quotient plus one: 10 / 5 + 1 = 3
    // and 7 / 3 + 1 = 3.
    const Case cases[] = {
        {2, 10, 5, 2, 280, 260, 28, 58},     // 1 cm at 72 dpi, names and Lab line
        {0, 10, 5, 3, 280, 318, 28, 58},     // one page: an empty row more
        {0, 7, 3, 3, 224, 318, 28, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " colours, " << c.columns << " columns");
        document.setNumberOfRows(c.rows);
        const ChartImageGeometry g = ChartLayout::imageGeometry(document, c.count, c.columns, 72);
        EXPECT_EQ(g.rows, c.R);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.cellWidth, c.cw);
        EXPECT_EQ(g.cellHeight, c.ch);
        EXPECT_EQ(g.firstX, 56);
        // y grows upwards, so the first row has the highest y: with three rows it lies at 188 and
        // the last one at 72.
        EXPECT_EQ(g.firstY, 72 + double(c.R - 1) * 58);
    }
    document.setNumberOfRows(2);
    const ChartImageGeometry big = ChartLayout::imageGeometry(document, 10, 5, 300);
    EXPECT_EQ(big.cellWidth, 116);                       // 28 * 300/72, truncated
    // The width is scaled as a whole, 280 * 300 / 72 = 1166.67, and then cut. Ten cells of the
    // already cut 116 would give 1160.
    EXPECT_EQ(big.width, 1166);
    EXPECT_TRUE(ChartLayout::bitmapCanBeAllocated(big));
    // Sizes no bitmap can hold are computed without overflow and refused.
    for (const int columns : {INT_MAX, 70000}) {
        // The width for INT_MAX columns does not fit an int. A wrapped product could come out
        // negative or small, and a small one would get past the bitmap check.
        const ChartImageGeometry huge = ChartLayout::imageGeometry(document, 3, columns, 3000);
        EXPECT_GT(huge.width, 0) << columns;
        EXPECT_FALSE(ChartLayout::bitmapCanBeAllocated(huge)) << columns;
    }
    EXPECT_FALSE(ChartLayout::bitmapCanBeAllocated(ChartImageGeometry{}));

    struct Text { const char* typed; double stored; const char* shown; };
    // A decimal comma is read like a point. Text that is not a number right to its end counts as
    // 0, a size that checkSettings refuses.
    for (const Text& t : {Text{"1,5", 1.5, "1.50"}, Text{"2.25", 2.25, "2.25"},
                          Text{"abc", 0, "0.00"}, Text{"1.5cm", 0, "0.00"}}) {
        ChartLayout::setSizeOfSamplesAsString(document, t.typed);
        EXPECT_EQ(document.sizeOfSamples(), t.stored) << t.typed;
        EXPECT_EQ(ChartLayout::sizeOfSamplesAsString(document), t.shown) << t.typed;
    }
}

TEST_F(ChartTest, SettingsThatCannotBeDrawnAreRefused)
{
    EXPECT_TRUE(ChartLayout::checkSettings(document));
    document.setNumberOfColumns(0);
    EXPECT_FALSE(ChartLayout::checkSettings(document));
    document.setNumberOfColumns(3);
    document.setSizeOfSamples(0);
    EXPECT_FALSE(ChartLayout::checkSettings(document));
    EXPECT_EQ(alerts.alerts.size(), 2u);
    alerts.alerts.clear();

    // Nothing is written for a refused chart.
    EXPECT_FALSE(ChartPrinter::printMeasurement(document, colours(3), 1, base + "/P.tif",
                                                pageWriter()));
    // The sample size is still 0 from above. The settings are checked before any output, so the
    // page writer is not called and no .ref file appears.
    EXPECT_TRUE(pages.empty());
    EXPECT_FALSE(std::filesystem::exists(base + "/P.ref"));
    alerts.alerts.clear();
}

TEST_F(ChartTest, JobOfSevenColoursInThreeColumns)
{
    const std::string job = ChartJob::jobForDeltaColors(document, colours(7), 1, 3, 72, 0);
    const std::vector<std::string> l = lines(job);
    EXPECT_EQ(job.find('\n'), std::string::npos);
    EXPECT_EQ(job.back(), '\r');
    const std::vector<std::string> head(l.begin(), l.begin() + 13);
    const std::vector<std::string> expected = {
        "<Job>", "<Sources>", "<Source ID=\"0\" URL=\"@CIELab\"/>",
        "<Source ID=\"1\" URL=\"/res/qorMatchIcon.tiff\"/>", "<Source ID=\"2\" URL=\"@CIELab\"/>",
        "<Source ID=\"3\" URL=\"/res/DejaVuSansMono.ttf\"/>", "</Sources>", "<Layout>",
        "<Page Id=\"1\">", "<Objects>",
        "<Object Id = \"0\" sourceId=\"1\" top = \"8.000000 points\" left = \"0.000000 points\" "
        "width = \"64.000000 points\" height = \"64.000000 points\" >",
        "</Object>",
        "<Object Id = \"1\" top = \"80.000000 points\" left = \"0.000000 points\" >"};
    EXPECT_EQ(head, expected);
    EXPECT_EQ(l[13], "<Transformations>");
    // Row label of row 1: order 1 at (x - 1.5W, y + H/2) with W 28, H 58.
    EXPECT_EQ(l[14], "<Text value = \"1\" fontID = \"3\" fontsize = \"8\" maxwidth = \"28.000000 "
                     "points\" top = \"29.000000 points\" left = \"14.000000 points\"/>");
    EXPECT_EQ(l[15], "<Gradient Space=\"LAB32\" name=\"C1\" alias=\"@CIELAB\" width = \"28.000000 "
                     "points\" height = \"28.000000 points\" top = \"0.000000 points\" left = "
                     "\"56.000000 points\">12.500000,-0.500000,-64.250000,0</Gradient>");
    // Names 3 points higher with the Lab line: y + 4 + (H - T) - 3; the Lab line 10 below.
    EXPECT_NE(job.find("<Text value = \"C1\" fontID = \"3\" fontsize = \"8\" maxwidth = "
                       "\"28.000000 points\" top = \"29.000000 points\" left = \"56.000000 points\"/>"),
              std::string::npos);
    // The name line lies at 0 + 4 + (58 - 30) - 3 = 29, which puts the Lab line at 39.
    EXPECT_NE(job.find("top = \"39.000000 points\" left = \"56.000000 points\"/>"),
              std::string::npos);

    EXPECT_EQ(occurrences(job, "alias=\"@CIELAB\" width = \"28.000000 points\" height = "
                               "\"28.000000 points\""), 9u);
    // Two blanks (area and two strips each), and the last row's closing strips.
    EXPECT_EQ(occurrences(job, "name=\"\""), 2u * 3u + 2u);
    for (const char* row : {"\"1\"", "\"2\"", "\"3\""})
        EXPECT_NE(job.find(std::string("<Text value = ") + row +
                           " fontID = \"3\" fontsize = \"8\" maxwidth = \"62.000000 points\""),
                  std::string::npos) << row;
    EXPECT_EQ(job.find("<Text value = \"4\" fontID = \"3\" fontsize = \"8\" maxwidth = \"62"),
              std::string::npos);
    const std::vector<std::string> tail(l.end() - 13, l.end());
    const std::vector<std::string> output = {
        "</Objects>", "</Page>", "</Layout>", "<Output>",
        "<ResolutionX>72.000000</ResolutionX>", "<ResolutionY>72.000000</ResolutionY>",
        "<ResolutionUnits>dpi</ResolutionUnits>", "<Space>LAB</Space>",
        "<OutputProfile Filename=\"@CIELab\" Space=\"LAB\" intent=\"absolute\" />",
        "<BitsPerComponent>16</BitsPerComponent>", "</Output>", "</Job>"};
    // The slice starts one line before the part to compare, and that line is left out here.
    EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), output);
    EXPECT_NE(job.find(ChartJob::noticeLine()), std::string::npos);
    EXPECT_NE(job.find("\"Improved Colors\""), std::string::npos);
    EXPECT_NE(job.find("\"Statistics\""), std::string::npos);
    EXPECT_NE(job.find("<Text value = \"Perfect 0.0 %\""), std::string::npos);

    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(job.c_str()));

    // The whole text against the golden file, the date line (top 30 of the header) aside.
    std::string dated = job;
    // 15 is the length of the opening text searched for, up to and including the quote. So date +
    // 15 is the first character of the value, and the next quote gives the length to replace.
    const size_t date = dated.find("<Text value = \"", dated.find("CIELab/16"));
    dated.replace(date + 15, dated.find('"', date + 15) - date - 15, "DATE");
    // A golden file that cannot be read comes back empty and fails this comparison.
    EXPECT_EQ(dated, fileText(QORMATCH_CHART_DATA "/chart_7x3.job"));
}

// An object closes at the end of a row once the patches so far are a multiple of ten. Four columns
// reach that at 20 and 40, not at 12, so 40 colours give three objects, the last one empty. Seven
// colours in three columns end at nine patches and stay in one object.
TEST_F(ChartTest, PatchObjectsCloseAfterTenPatches)
{
    struct Case { int columns; size_t count; int objects; };
    // 10 columns: one object per row (and an empty one after the last); 4 columns: after rows
    // 5 and 10.
    const Case cases[] = {{10, 30, 4}, {4, 40, 3}, {4, 36, 2}, {3, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns, " << c.count << " colours");
        document.setNumberOfColumns(c.columns);
        const std::string job =
            ChartJob::jobForDeltaColors(document, colours(c.count), 1, c.columns, 72, 0);
        // Every patch object has transformations, as have the header and the statistics.
        EXPECT_EQ(occurrences(job, "<Transformations>") - 2, size_t(c.objects));
        // Object 0 is the header, so the last patch object's Id equals the number of patch
        // objects.
        EXPECT_NE(job.find("<Object Id = \"" + std::to_string(c.objects) + "\" top = "),
                  std::string::npos);
    }
    document.setNumberOfColumns(4);
    // The first patch object starts at 80, and five rows of 58 are 290, which gives the 370
    // expected below.
    const std::string job = ChartJob::jobForDeltaColors(document, colours(40), 1, 4, 72, 0);
    // The second object starts 5 rows of 58 points below the first.
    EXPECT_NE(job.find("<Object Id = \"2\" top = \"370.000000 points\""), std::string::npos);
    // A page no bitmap could hold makes no job (and is not padded row by row).
    document.setNumberOfColumns(INT_MAX);
    EXPECT_EQ(ChartJob::jobForDeltaColors(document, colours(3), 1, INT_MAX, 3000, 0), "");
}

TEST_F(ChartTest, IntentResolutionAndEscaping)
{
    // Method 0 gives the relative intent; the fixture's method 3 gives the absolute one expected
    // in the seven-colour job.
    defaults.setObject("qorCMM_Render_Method", int64_t(0));
    DeltaColorList list = colours(2);
    list[0]->setName(std::string("A\"<&B"));
    const std::string job = ChartJob::jobForDeltaColors(document, list, 1, 3, 150, 0);
    EXPECT_NE(job.find("intent=\"relative\""), std::string::npos);
    EXPECT_NE(job.find("<ResolutionX>144.000000</ResolutionX>"), std::string::npos);
    EXPECT_NE(job.find("name=\"A&quot;&lt;&amp;B\""), std::string::npos);
    EXPECT_EQ(job.find("A\"<"), std::string::npos);

    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(job.c_str()));
    EXPECT_EQ(parsed.select_nodes("//Source").size(), 4u);
    EXPECT_STREQ(parsed.select_node("//Gradient").node().attribute("name").value(), "A\"<&B");
}

// The text a Text element's value shows: the renderer escapes each bare "&" (one that begins no
// reference) and reads the rest as markup, whose references decode as XML's do.
std::string shownText(const std::string& value)
{
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // A reference needs at least one character between "&" and ";". The length check also
        // makes sure that body[0] exists below.
        const size_t semicolon = value.find(';', i);
        bool reference = false;
        if (value[i] == '&' && semicolon != std::string::npos && semicolon > i + 1) {
            const std::string body = value.substr(i + 1, semicolon - i - 1);
            // The comparison adds 0 or 1 and so skips a leading "#". The body "#60" passes, while
            // " b" out of "a & b; c" fails at the space, which makes that "&" a bare one.
            reference = std::all_of(body.begin() + (body[0] == '#'), body.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            });
        }
        if (value[i] == '&' && !reference)
            escaped += "&amp;";
        else
            escaped += value[i];
    }
    pugi::xml_document markup;
    if (!markup.load_string(("<t>" + escaped + "</t>").c_str()))
        return "(invalid markup: " + value + ")";
    const pugi::xml_node root = markup.child("t");
    // Plain text leaves at most one child, and that is character data. Anything else means that
    // part of the value was read as a tag; the marker returned then matches none of the expected
    // names.
    if (root.first_child() != root.last_child() ||
        (root.first_child() && root.first_child().type() != pugi::node_pcdata))
        return "(markup elements: " + value + ")";
    return root.text().get();
}

// Names and the saved file's name are text on the page: markup characters in them are shown
// as written, never read as tags or entities.
TEST_F(ChartTest, TextElementsShowNamesAsWritten)
{
    const std::string names[] = {"a < b", "R&D", "x > y", "say \"hi\" & 'bye'",
                                 "<b>bold</b>", "&lt; &amp; &#60; &#x3c;", "a&b;c", "& ; &;"};
    DeltaColorList list;
    for (const std::string& name : names)
        list.push_back(colour(name, double(list.size() + 1), 50, 10, 10));
    document.setFileURL(std::string("/tmp/<chart> & co.qormatch"));
    const std::string job = ChartJob::jobForDeltaColors(document, list, 1, 3, 72, 0);

    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(job.c_str()));
    std::vector<std::string> shown;
    // Two levels are decoded: the parser undoes the escaping of the attribute, and shownText reads
    // the markup inside the value. A name therefore has to be escaped for both when the job is
    // written.
    for (const pugi::xpath_node& text : parsed.select_nodes("//Text"))
        shown.push_back(shownText(text.node().attribute("value").value()));
    for (const std::string& expected : names)
        EXPECT_EQ(std::count(shown.begin(), shown.end(), expected), 1) << expected;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "<chart> & co.qormatch"), 1);
    for (const std::string& text : shown)
        EXPECT_EQ(text.find("(invalid markup"), std::string::npos) << text;
    // The other lines of the chart stay plain.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Improved Colors"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Perfect 0.0 %"), 1);
}

TEST_F(ChartTest, PrintsPagesReferencesAndRunsTheRip)
{
    DeltaColorList list = colours(25);
    list[0] = colour("Mid", 1, 50, 0, 0);
    document.setNumberOfColumns(5);
    document.setNumberOfRows(2);
    document.setExportInLabFormat(true);
    const std::string P = base + "/P.tif";
    EXPECT_TRUE(ChartPrinter::printMeasurement(document, list, 1, P, pageWriter()));

    ASSERT_EQ(pages.size(), 3u);
    // A chart of several pages gets the page number before the extension; a chart of one page
    // keeps the given path, as the next test shows.
    EXPECT_EQ(pages[0].path, base + "/P_1.tif");
    EXPECT_EQ(pages[2].path, base + "/P_3.tif");
    EXPECT_EQ(pages[1].firstRow, 3u);
    EXPECT_EQ(pages[2].count, 5u);

    const std::string refs = fileText(base + "/P.ref");
    EXPECT_EQ(document.lastReference(), base + "/P.ref");
    const std::vector<std::string> l = lines(refs);
    EXPECT_EQ(l[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(l[1], "<References count=\"25\" numberOfRows=\"2\" numberOfColumns=\"5\" pages=\"3\">");
    EXPECT_EQ(l[2], "<Page number=\"1\" imageURL=\"" + base + "/P_1.tif\" count=\"10\">");
    // An a of 0 is stored as 128 / 255 = 0.50196, and the comparison stops after its first two
    // decimals.
    EXPECT_EQ(l[3].substr(0, 52), "<Reference name=\"Mid\" order=\"1\" L=\"0.500000\" a=\"0.50");
    EXPECT_NE(refs.find("<Page number=\"3\" imageURL=\"" + base + "/P_3.tif\" count=\"5\">"),
              std::string::npos);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(refs.c_str()));
    EXPECT_EQ(parsed.select_nodes("//Reference").size(), 25u);

    const std::string J = base + "/P_CIELab.xml";
    const std::vector<std::string> argv = {J, "-mem", "2048", "-cpu", "1", "-out",
                                           base + "/P_CIELab.tif"};
    EXPECT_EQ(rip.argv, argv);
    EXPECT_EQ(rip.program, base + "/qorRipEngineCGI");
    // After a successful run the job file is removed and the output stays. A failed run keeps the
    // job file, as the next test shows.
    EXPECT_FALSE(std::filesystem::exists(J));
    EXPECT_TRUE(std::filesystem::exists(base + "/P_CIELab.tif"));
    EXPECT_TRUE(logger.contains("qorRipEngineCGI " + J + " -mem 2048 -cpu 1 -out"));
    logger.lines.clear();
}

TEST_F(ChartTest, OnePageChartAndFailingRip)
{
    document.setExportInLabFormat(true);
    rip.result = {true, false, 3, std::string("bad job\n", 8) + std::string(30, 'x') + "\xff\n", "out"};
    std::string manyLines;
    for (int i = 0; i < 40; ++i)
        manyLines += "line " + std::to_string(i) + "\n";
    rip.result.standardError = manyLines;
    const std::string P = base + "/P.tif";
    // The result is still true although the RIP ends with status 3: the page and the .ref file
    // were written, and the RIP's failure shows in the alert and the log.
    EXPECT_TRUE(ChartPrinter::printMeasurement(document, colours(7), 1, P, pageWriter()));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].path, P);
    EXPECT_EQ(pages[0].firstRow, 1u);
    const std::string refs = fileText(base + "/P.ref");
    EXPECT_NE(refs.find("pages=\"1\""), std::string::npos);
    EXPECT_NE(refs.find("<Page number=\"1\" imageURL=\"" + P + "\" count=\"7\">"),
              std::string::npos);

    EXPECT_TRUE(std::filesystem::exists(base + "/P_CIELab.xml"));
    EXPECT_TRUE(logger.contains("ERR: line 0"));
    EXPECT_TRUE(logger.contains("out"));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    const std::string& text = alerts.alerts[0].text;
    EXPECT_NE(text.find("status 3"), std::string::npos);
    EXPECT_NE(text.find("line 19\n"), std::string::npos);
    EXPECT_EQ(text.find("line 20"), std::string::npos);
    alerts.alerts.clear();
    logger.lines.clear();

    // A program that cannot be started is reported the same way.
    rip.result = RipProcessResult{};
    // Called directly, performJob returns false on failure, which printMeasurement above did not
    // pass on.
    EXPECT_FALSE(RipRunner::performJob(base + "/P_CIELab.xml", base + "/P_CIELab.tif", false));
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_NE(alerts.alerts[0].text.find("could not be started"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base + "/P_CIELab.xml"));
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ChartTest, PackedJobArguments)
{
    // The slash at the end of workingPath is not doubled before Profiles, and a packed job's
    // output changes its extension from tif to xjb.
    defaults.setObject("workingPath", std::string("/work/space/"));
    const std::vector<std::string> expected = {
        "/j/J.xml", "-mem", "2048", "-cpu", "1", "-dontoverwrite", "-profilelist",
        "/work/space/Profiles/currentProfilesList.xml", "-exportjob", "/o/O.xjb"};
    EXPECT_EQ(RipRunner::arguments("/j/J.xml", "/o/O.tif", true), expected);
    // A dot in a folder name does not begin an extension, nor does the leading dot of a file name,
    // so in both cases the new extension is added and nothing is cut off.
    EXPECT_EQ(pathWithExtension("/a.b/c", "ref"), "/a.b/c.ref");
    EXPECT_EQ(pathWithExtension("/a/.hidden", "ref"), "/a/.hidden.ref");
}

TEST_F(ChartTest, UnwritableReferencesAreReported)
{
    // This folder does not exist, so the .ref file cannot be opened. The page writer returns true
    // without writing, which leaves the .ref file as the one cause of the failure.
    const std::string P = base + "/missing/P.tif";
    EXPECT_FALSE(ChartPrinter::printMeasurement(document, colours(3), 1, P,
                                                [](qorMatchDocument&, const DeltaColorList&, int,
                                                   size_t, const std::string&) { return true; }));
    EXPECT_FALSE(document.lastReference());
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_NE(alerts.alerts[0].text.find("P.ref"), std::string::npos);
    alerts.alerts.clear();
    logger.lines.clear();
}

TEST_F(ChartTest, DrawListOfTheChartImage)
{
    DeltaColorList list = colours(4);
    // Measured far from its reference: over the tolerance of 4.
    list[1]->setMeasuredL(0.9f);
    list[1]->setMeasuredA(0.5f);
    list[1]->setMeasuredB(0.5f);
    document.setNumberOfRows(1);
    // Four colours in three columns are padded to six, so the image has two rows although the
    // document is set to one row a page. The last argument, 3, is the number of the first row
    // drawn.
    const ChartDrawing d = ChartDrawingBuilder::patchesForDeltaColors(document, list, 1, 3, 72, 3);
    EXPECT_EQ(d.geometry.width, 224);
    EXPECT_EQ(d.geometry.height, 2 * 58 + 144);

    std::vector<const ChartDrawItem*> areas, texts, warnings;
    for (const ChartDrawItem& item : d.items) {
        if (item.kind == ChartDrawItem::Kind::Fill && item.width == 28 && item.height == 28)
            areas.push_back(&item);
        if (item.kind == ChartDrawItem::Kind::Text)
            texts.push_back(&item);
        if (item.kind == ChartDrawItem::Kind::Picture &&
            item.picture == ChartDrawItem::Picture::Warning)
            warnings.push_back(&item);
    }
    ASSERT_EQ(areas.size(), 6u);
    // Top row first at y = 72 + (R - 1) * Hp, colour area above the 30-pixel label.
    EXPECT_EQ(areas[0]->x, 56);
    EXPECT_EQ(areas[0]->y, 72 + 58 + 30);
    // Item 3 begins the second row, which lies lower in the image: 72 + 30 = 102 against 160 for
    // the first row.
    EXPECT_EQ(areas[3]->y, 72 + 30);
    for (size_t i = 4; i < 6; ++i)        // padding is white
        for (double v : areas[i]->rgb)
            EXPECT_NEAR(v, 1, 1e-4);
    // Colour 1: L 12.5, a -0.5, b -64.25 is a dark blue in sRGB.
    EXPECT_GT(areas[0]->rgb[2], areas[0]->rgb[0]);

    // C2 is the one colour given measured values, and its warning sits at the second column, 56 +
    // 28 = 84.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]->x, 84);
    // The order of the text items does not matter: a flag turns true as soon as one item fits and
    // stays so.
    bool redName = false, rowThree = false, rowFour = false, bad = false, noProfile = false;
    for (const ChartDrawItem* t : texts) {
        redName = redName || (t->text == "C2" && t->rgb == std::array<double, 3>{1, 0, 0} &&
                              t->x == 98);
        // The row number stands two patch widths to the right of the three patches, at 196. The
        // two rows are labelled 3 and 4 because numbering begins at the first row passed in.
        rowThree = rowThree || (t->text == "3" && t->x == 56 + 3 * 28 + 2 * 28);
        rowFour = rowFour || t->text == "4";
        bad = bad || t->text == "Bad 0.0 %";
        noProfile = noProfile || t->text == "WARNING! No profile selected";
    }
    EXPECT_TRUE(redName);
    EXPECT_TRUE(rowThree);
    EXPECT_TRUE(rowFour);
    EXPECT_TRUE(bad);
    EXPECT_TRUE(noProfile);
}
