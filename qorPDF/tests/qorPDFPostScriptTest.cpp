// qorPDFPostScriptTest.cpp (qorPDF tests)
// PostScript pages through the shared library: pages drawn as their page device and box say
// whatever way their text runs, and the DSC comments of the file's own header and trailer,
// never those of an embedded figure. Pages made by groff, when it is installed, are real
// documents of both kinds.

#include "PdfFixtures.h"
#include "qorPDF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace pspages {

struct Page
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;      // no settings: RGB and coverage

    std::vector<uint8_t> at(int x, int y) const
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return std::vector<uint8_t>(rgba.begin() + long(i), rgba.begin() + long(i + 4));
    }
    bool ink(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] > 0; }
};

// The whole page at 72 dpi, or an empty page when it cannot be drawn.
Page draw(const std::string& path, int page = 0)
{
    Page out;
    qorPDF_RENDERER* r = qorPDF_createRenderer(path.c_str(), nullptr, page);
    if (!r)
        return out;
    int width = 0, height = 0;
    qorPDF_getSizes(r, nullptr, nullptr, nullptr, nullptr, nullptr, &width, &height, nullptr);
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    if (qorPDF_getRect(r, 0, 0, width, height, rgba.data()) == 0) {
        out.width = width;
        out.height = height;
        out.rgba.swap(rgba);
    }
    qorPDF_closeRenderer(&r);
    return out;
}

const std::vector<uint8_t> kBlue = {0, 0, 255, 255};
const std::vector<uint8_t> kRed = {255, 0, 0, 255};

// Lines of text turned by angle around (x, y): 90 runs up the page, -90 down.
std::string turnedText(double x, double y, int angle)
{
    std::string ps = "/Helvetica findfont 10 scalefont setfont 0 setgray\ngsave " +
                     std::to_string(x) + " " + std::to_string(y) + " translate " +
                     std::to_string(angle) + " rotate\n";
    for (int i = 0; i < 10; ++i)
        ps += "0 " + std::to_string(-14 * i) + " moveto (Text that runs along the side) show\n";
    return ps + "grestore\n";
}

// Blue in the page's lower-left corner, red in its upper-left corner (40 points each).
std::string corners(double height)
{
    return "0 0 1 setrgbcolor 0 0 40 40 rectfill\n1 0 0 setrgbcolor 0 " +
           std::to_string(height - 40) + " 40 40 rectfill\n";
}

class QorPdfPostScriptPages : public ::testing::Test
{
protected:
    FixtureFolder folder;
};

// The page is the file's own: the corners stay where its page device puts them, and nothing
// is cut, whichever way the text runs.
TEST_F(QorPdfPostScriptPages, TurnedTextLeavesThePageAsItsDeviceAndBoxSay)
{
    const std::string landscape = "<< /PageSize [842 595] >> setpagedevice\n";
    struct Case
    {
        const char* name;
        std::string header;     // comments after the first line
        std::string setup;
        double pageHeight;      // of the page device, in points
        double x, y;            // where the text starts
        int angle;
        int width, height;      // the page drawn, in pixels
    };
    const Case cases[] = {
        {"portrait, up", "", "", 842, 150, 150, 90, 595, 842},
        {"portrait, down", "", "", 842, 450, 700, -90, 595, 842},
        {"portrait box, up", "%%BoundingBox: 0 0 300 500\n", "", 500, 100, 100, 90, 300, 500},
        {"portrait box, down", "%%BoundingBox: 0 0 300 500\n", "", 500, 250, 400, -90, 300,
         500},
        {"landscape box, up", "%%BoundingBox: 0 0 842 595\n", landscape, 595, 150, 100, 90, 842,
         595},
        {"landscape box, down", "%%BoundingBox: 0 0 842 595\n", landscape, 595, 450, 500, -90,
         842, 595},
        // Without a box the page is as large as its page device.
        {"landscape, up", "", landscape, 595, 150, 100, 90, 842, 595},
        {"landscape, down", "", landscape, 595, 450, 500, -90, 842, 595},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(
            std::string(c.name) + ".ps",
            "%!PS-Adobe-3.0\n" + c.header + "%%EndComments\n" + c.setup +
                corners(c.pageHeight) + turnedText(c.x, c.y, c.angle) + "showpage\n%%EOF\n");
        const Page page = draw(path);
        ASSERT_EQ(page.width, c.width);
        ASSERT_EQ(page.height, c.height);
        EXPECT_EQ(page.at(20, int(c.pageHeight) - 20), kBlue);
        EXPECT_EQ(page.at(20, 20), kRed);
        // The text is there, upright on the page as the file drew it.
        bool text = false;
        for (int y = int(c.pageHeight - c.y) - 10; y < int(c.pageHeight - c.y) + 10; ++y)
            text = text || page.ink(int(c.x) + (c.angle > 0 ? -3 : 3), y);
        EXPECT_TRUE(text);
    }
}

// ---- DSC comments of the document itself ----------------------------------------------------

const char* const kFigure = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 120 181\n"
                            "%%Pages: 1\n%%EndComments\n"
                            "0 0 1 setrgbcolor 0 0 120 181 rectfill\n%%Trailer\n%%Pages: 1\n"
                            "%%EOF\n";

// A page that places the figure at (x, y) as a document embedded in it.
std::string placedFigure(int x, int y)
{
    return "save " + std::to_string(x) + " " + std::to_string(y) +
           " translate /showpage {} def\n%%BeginDocument: figure.eps\n" + kFigure +
           "%%EndDocument\nrestore\n";
}

TEST_F(QorPdfPostScriptPages, EmbeddedFigureLendsNeitherBoxNorPageCount)
{
    const std::string page = "%%Page: 1 1\n" + placedFigure(100, 500) + "showpage\n"
                             "%%Page: 2 2\nshowpage\n%%Page: 3 3\nshowpage\n";
    struct Case
    {
        const char* name;
        std::string text;
        int pages;
        int boxResult;
        double box[4];
    };
    const Case cases[] = {
        {"no box, pages in the header",
         "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n" + page + "%%EOF\n", 3, 0,
         {0, 0, 595, 842}},
        {"both at the end",
         "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%BoundingBox: (atend)\n%%EndComments\n" + page +
             "%%Trailer\n%%Pages: 3\n%%BoundingBox: 0 0 400 800\n%%EOF\n",
         3, 0, {0, 0, 400, 800}},
        {"at the end, no trailer",
         "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n" + page + "%%EOF\n", 1, 0,
         {0, 0, 595, 842}},
        {"header without its end",
         "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%Creator: hand\n" + page +
             "%%Trailer\n%%Pages: 3\n%%EOF\n",
         3, 0, {0, 0, 595, 842}},
        {"figure before any comment", "%!PS\n" + placedFigure(100, 500) + "showpage\n", 1, 0,
         {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".ps", c.text);
        EXPECT_EQ(qorPDF_getPages(path.c_str()), c.pages);
        double box[4] = {};
        EXPECT_EQ(qorPDF_getBoundingBox(path.c_str(), box, 0), c.boxResult);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(box[i], c.box[i]) << i;
        // The first page shows the figure where the page placed it, on the document's page.
        const Page first = draw(path);
        ASSERT_EQ(first.width, int(c.box[2] - c.box[0]));
        ASSERT_EQ(first.height, int(c.box[3] - c.box[1]));
        EXPECT_EQ(first.at(160, first.height - 590), kBlue);
        EXPECT_FALSE(first.ink(90, first.height - 590));
    }
}

// ---- Real documents ---------------------------------------------------------------------------

bool haveGroff()
{
    return std::system("groff -v >/dev/null 2>&1") == 0;
}

// groff's PostScript output of a document, or empty.
std::string groff(const FixtureFolder& folder, const std::string& name,
                  const std::string& source, const std::string& options)
{
    const std::string in = folder.write(name + ".tr", source);
    const std::string out = folder.path() + "/" + name + ".ps";
    const std::string command =
        "groff -Tps " + options + " '" + in + "' > '" + out + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

TEST_F(QorPdfPostScriptPages, GroffLandscapeAndFigureDocuments)
{
    if (!haveGroff())
        GTEST_SKIP() << "groff is not installed";
    {
        SCOPED_TRACE("landscape");
        std::string text;
        for (int i = 0; i < 6; ++i)
            text += "Words that fill the lines of a page printed across its length. ";
        text += "\n";
        const std::string ps = groff(folder, "landscape", text, "-P-l -P-pa4");
        ASSERT_FALSE(ps.empty());
        const Page page = draw(ps);
        ASSERT_EQ(page.width, 595);
        ASSERT_EQ(page.height, 842);
        // The lines run along the page's height: their ink is taller than it is wide.
        int x0 = page.width, y0 = page.height, x1 = -1, y1 = -1;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                if (page.ink(x, y)) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        ASSERT_GE(x1, 0);
        EXPECT_GT(y1 - y0, 2 * (x1 - x0)) << x0 << " " << y0 << " " << x1 << " " << y1;
    }
    {
        SCOPED_TRACE("figure");
        folder.write("figure.eps", kFigure);
        const std::string ps = groff(folder, "figure",
                                     "Text above the figure.\n.mso pspic.tmac\n.PSPIC " +
                                         folder.path() + "/figure.eps\nText below it.\n.bp\n"
                                         "Page two.\n.bp\nPage three.\n",
                                     "-P-pa4");
        ASSERT_FALSE(ps.empty());
        EXPECT_EQ(qorPDF_getPages(ps.c_str()), 3);
        double box[4] = {};
        EXPECT_EQ(qorPDF_getBoundingBox(ps.c_str(), box, 0), 0);
        EXPECT_EQ(box[2], 595);
        EXPECT_EQ(box[3], 842);
        const Page page = draw(ps);
        ASSERT_EQ(page.width, 595);
        ASSERT_EQ(page.height, 842);
        int blue = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                blue += page.at(x, y) == kBlue;
        // The whole figure, 120 x 181 points, and text beside it.
        EXPECT_GT(blue, 110 * 170);
        EXPECT_LT(blue, 125 * 185);
    }
}

}  // namespace pspages
