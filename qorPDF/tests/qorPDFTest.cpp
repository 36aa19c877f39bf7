// qorPDFTest.cpp (qorPDF tests)
// The plain functions through the shared library: queries, renderer settings, pixels and the
// colour callback.

#include "PdfFixtures.h"
#include "qorCMM.h"
#include "qorPDF.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fill covers the whole 72 by 36 box in red, so a test can expect the same colour in each
// pixel of the rendered page.
const char* const kDosEpsBody = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 36\n"
                                "1 0 0 setrgbcolor 0 0 72 36 rectfill\n%%EOF\n";

// Wraps PostScript text in a binary DOS EPS header. The header takes 4 signature bytes, six 4-byte
// numbers and 2 checksum bytes, 30 in all, which is why the first number gives 30 as the offset of
// the text.
std::string dosEps(const std::string& ps)
{
    std::string header = "\xC5\xD0\xD3\xC6";
    // Appends a 32-bit value with the lowest byte first, whatever the byte order of the machine:
    // 30 becomes 1E 00 00 00.
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header += char((v >> (8 * i)) & 0xFF);
    };
    le(30);                         // PostScript section start
    // The length counts the PostScript text alone, without the 30 bytes before it.
    le(uint32_t(ps.size()));
    for (int i = 0; i < 4; ++i)
        le(0);                      // no metafile, no preview
    header += "\xFF\xFF";           // checksum
    return header + ps;
}

// Owns one renderer handle and closes it at the end of the scope, also when an ASSERT leaves the
// test early. It may hold null, which the close call accepts. Don't copy it: the copy would hold
// the same handle and close it a second time.
struct Renderer
{
    explicit Renderer(qorPDF_RENDERER* r) : r(r) {}
    ~Renderer() { qorPDF_closeRenderer(&r); }
    qorPDF_RENDERER* r;
};

// Reads a rectangle into a buffer sized from the renderer's own channel count and depth: one pixel
// of 8-bit RGB with coverage takes 1 * 1 * 4 * 1 = 4 bytes. A failed read is reported as a test
// failure, so tests that expect one call qorPDF_getRect themselves.
std::vector<uint8_t> readRect(qorPDF_RENDERER* r, int x, int y, int w, int h)
{
    int channels = 0, bits = 0;
    qorPDF_getSizes(r, nullptr, &channels, &bits, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(channels) * size_t(bits / 8));
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a failure the caller gets whatever is in the buffer, which started as zeros.
    EXPECT_EQ(qorPDF_getRect(r, x, y, w, h, out.data()), 0);
    return out;
}

// Puts the child elements under the root element that the library looks for. With no children the
// result is still readable settings, unlike a null pointer or unreadable text, which the tests
// below treat as cases of their own.
std::string settings(const std::string& children)
{
    return "<RenderPdfSettings>" + children + "</RenderPdfSettings>";
}

class QorPdf : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so files written by one test don't
    // come from the same folder object as those of another.
    FixtureFolder folder;
};

// ---- Queries -------------------------------------------------------------------------------

TEST_F(QorPdf, KindPagesAndBoxByContent)
{
    const std::string pdf3 = folder.write("three.pdf", pdfText({FixturePage(), FixturePage(),
                                                                FixturePage()}));
    const std::string ai = folder.write("art.ai", pdfText({FixturePage()}));
    // There is no %%BoundingBox here, so the box query has to fall back to 595 by 842, while the
    // page count comes from %%Pages.
    const std::string ps = folder.write("two.ps", "%!PS-Adobe-3.0\n%%Pages: 2\nshowpage\n");
    const std::string eps = folder.write("dos.eps", dosEps(kDosEpsBody));
    // A PNG signature under a PDF name shows that the name alone doesn't make a file valid.
    const std::string png = folder.write("image.pdf", "\x89PNG\r\n\x1a\n0000");
    // A directory with a PDF name: the path exists and can be opened, yet holds no document.
    mkdir((folder.path() + "/folder.pdf").c_str(), 0700);
    // boxResult is 1 for the PDF content and 0 for the rest. A 0 doesn't mean that the box was
    // left unset: the EPS case returns 0 and still gives its own 72 by 36 box. Files that aren't
    // valid report one page and the 595 by 842 box.
    struct Case { std::string path; int valid; int pages; int boxResult; double box[4]; };
    const Case cases[] = {
        {pdf3, 1, 3, 1, {0, 0, 72, 72}},
        {ai, 1, 1, 1, {0, 0, 72, 72}},
        {ps, 1, 2, 0, {0, 0, 595, 842}},
        {eps, 1, 1, 0, {0, 0, 72, 36}},
        {png, 0, 1, 0, {0, 0, 595, 842}},
        {folder.path() + "/folder.pdf", 0, 1, 0, {0, 0, 595, 842}},
        {folder.path() + "/missing.pdf", 0, 1, 0, {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qorPDF_isValid(c.path.c_str()), c.valid);
        EXPECT_EQ(qorPDF_getPages(c.path.c_str()), c.pages);
        // Starts at -1 because 0 is an expected coordinate: a query that left the array alone
        // would otherwise pass for the lower left corner.
        double box[4] = {-1, -1, -1, -1};
        EXPECT_EQ(qorPDF_getBoundingBox(c.path.c_str(), box, 0), c.boxResult);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(box[i], c.box[i]);
    }
}

// The crop box is 110 - 10 = 100 wide and 70 - 20 = 50 high. The quarter turn swaps the sides, so
// both the box query and the renderer must report 50 by 100, not the 200 by 100 of the page.
TEST_F(QorPdf, CroppedRotatedPageIsBoxedAsDisplayed)
{
    FixturePage page;
    page.width = 200;
    page.height = 100;
    page.extra = "/CropBox [10 20 110 70] /Rotate 90";
    const std::string path = folder.write("rotated.pdf", pdfText({page}));
    double box[4];
    ASSERT_EQ(qorPDF_getBoundingBox(path.c_str(), box, 0), 1);
    // Compares the sides and not the corners, so the test leaves open where the displayed box has
    // its origin.
    EXPECT_DOUBLE_EQ(box[2] - box[0], 50);
    EXPECT_DOUBLE_EQ(box[3] - box[1], 100);
    Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, 0));
    ASSERT_NE(r.r, nullptr);
    int width = 0, height = 0;
    // With null settings the renderer works at 72 dpi, so a point is a pixel and the sizes can be
    // compared with the box directly.
    qorPDF_getSizes(r.r, nullptr, nullptr, nullptr, nullptr, nullptr, &width, &height, nullptr);
    EXPECT_EQ(width, 50);
    EXPECT_EQ(height, 100);
}

TEST_F(QorPdf, EmptyBoxGivesNoRendererAndNullHandlesClose)
{
    // The box has height but no width, and one zero side is enough to refuse a renderer.
    const std::string flat = folder.write("flat.eps", "%!PS-Adobe-3.0 EPSF-3.0\n"
                                                      "%%BoundingBox: 0 0 0 100\n");
    EXPECT_EQ(qorPDF_createRenderer(flat.c_str(), nullptr, 0), nullptr);
    qorPDF_RENDERER* none = nullptr;
    EXPECT_EQ(qorPDF_closeRenderer(&none), 0);
    EXPECT_EQ(qorPDF_closeRenderer(nullptr), 0);
    // A null renderer is answered with an error before the buffer matters, which is null here too.
    EXPECT_EQ(qorPDF_getRect(nullptr, 0, 0, 1, 1, nullptr), -1);

    // Content decides, not the name: a PDF called .png renders, anything else never draws.
    const std::string named = folder.write("page.png", pdfText({filledPage(72, 72, "0 g")}));
    Renderer pdf(qorPDF_createRenderer(named.c_str(), nullptr, 0));
    EXPECT_EQ(readRect(pdf.r, 0, 0, 1, 1), (std::vector<uint8_t>{0, 0, 0, 255}));
    const std::string text = folder.write("notes.pdf", "plain text\n");
    Renderer other(qorPDF_createRenderer(text.c_str(), nullptr, 0));
    ASSERT_NE(other.r, nullptr);                    // an A4 box, as for PostScript
    // Room for one pixel of four channels, although the call is expected to fail.
    std::vector<uint8_t> out(4);
    EXPECT_EQ(qorPDF_getRect(other.r, 0, 0, 1, 1, out.data()), -1);
}

// A page index past the document's last (or below its first) makes no renderer: the library
// keeps for the caller, who names the file, the reason that the page does not exist and how
// many there are, and prints nothing. PostScript counts the pages it converts into, when its
// pixels are first asked for: its renderer is made, and its first rectangle fails.
TEST_F(QorPdf, APageThatDoesNotExistMakesNoRenderer)
{
    const std::string two = folder.write("two.pdf", pdfText({FixturePage(), FixturePage()}));
    const std::string one = folder.write("one.pdf", pdfText({FixturePage()}));
    // The header claims 5 pages but the program runs showpage twice. The expected reason speaks of
    // 2 pages, so the count must come from the conversion and not from the %%Pages comment.
    const std::string ps = folder.write(
        "two.ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 8 8\n%%Pages: 5\n%%EndComments\n"
                  "0 0 8 8 rectfill showpage 0 0 4 4 rectfill showpage\n");
    const std::string twoPages = "the document has 2 pages (indexes 0 to 1)";
    struct Case
    {
        std::string path;
        int page;
        std::string reason;     // empty: a renderer
    };
    // Successes follow failures on purpose: the PostScript case for index 1 comes after a refused
    // PDF page and expects an empty reason, so an earlier failure must not linger in
    // qorPDF_lastFailure.
    const Case cases[] = {
        {two, 1, ""},
        {two, 2, "the page at index 2 does not exist: " + twoPages},
        {two, 5, "the page at index 5 does not exist: " + twoPages},
        {two, -1, "the page at index -1 does not exist: " + twoPages},
        {one, 1, "the page at index 1 does not exist: the document has 1 page (index 0)"},
        {ps, 1, ""},
        {ps, 2, "the page at index 2 does not exist: " + twoPages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.page));
        // The capture spans both creation and the first rectangle, since a PostScript file fails
        // at the second step. It has to be ended before its text can be checked.
        testing::internal::CaptureStdout();
        Renderer r(qorPDF_createRenderer(c.path.c_str(), nullptr, c.page));
        const bool postScript = c.path == ps;
        std::vector<uint8_t> pixel(4);
        if (postScript) {
            EXPECT_NE(r.r, nullptr);
            // The renderer exists for either PostScript index. The missing page shows up as -1
            // here, when the pixels are first asked for.
            EXPECT_EQ(qorPDF_getRect(r.r, 0, 0, 1, 1, pixel.data()), c.reason.empty() ? 0 : -1);
        }
        const std::string said = testing::internal::GetCapturedStdout();
        // For a PDF the reason and the handle must agree: a null renderer exactly when a reason is
        // expected.
        if (!postScript)
            EXPECT_EQ(r.r == nullptr, !c.reason.empty());
        EXPECT_EQ(qorPDF_lastFailure(), c.reason);
        EXPECT_EQ(said, "");
    }
}

// A page without area makes no renderer, and the library keeps the box as the reason.
TEST_F(QorPdf, AnEmptyPageBoxMakesNoRenderer)
{
    // The first box has neither width nor height. The second is 40 high but 0 wide. In both cases
    // the reason quotes the box line as it stands in the file.
    const std::pair<std::string, std::string> cases[] = {
        {"%%BoundingBox: 0 0 0 0", "the page box is empty: %%BoundingBox: 0 0 0 0"},
        {"%%BoundingBox: 10 10 10 50", "the page box is empty: %%BoundingBox: 10 10 10 50"},
    };
    for (const auto& [box, reason] : cases) {
        SCOPED_TRACE(box);
        // The program still paints an 8 by 8 square, so the refusal comes from the box and not
        // from a lack of drawing.
        const std::string eps =
            folder.write("flat.eps", "%!PS-Adobe-3.0 EPSF-3.0\n" + box + "\n0 0 8 8 rectfill\n");
        testing::internal::CaptureStdout();
        Renderer r(qorPDF_createRenderer(eps.c_str(), nullptr, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(r.r, nullptr);
        EXPECT_EQ(qorPDF_lastFailure(), reason);
    }
}

// Passes the path as little-endian UTF-16 with a byte order mark, while the file was created under
// its UTF-8 name. The renderer opens the right file if the two bytes E9 00 become C3 A9.
TEST_F(QorPdf, Utf16PathIsConverted)
{
    const std::string path = folder.write("caf\xC3\xA9.pdf", pdfText({FixturePage()}));
    std::string wide = "\xFF\xFE";
    // Widens each byte by adding a zero byte. That is correct UTF-16 for ASCII characters, so the
    // test folder's path must be plain ASCII.
    for (unsigned char c : folder.path() + "/caf")
        wide += std::string(1, char(c)) + '\0';
    // The length is given because the literal contains zero bytes and would otherwise stop after
    // its first byte. The 12 bytes are five characters of two bytes each and a two-byte
    // terminator, which the callee needs since no length is passed.
    wide += std::string("\xE9\0.\0p\0d\0f\0\0\0", 12);
    Renderer r(qorPDF_createRenderer(wide.c_str(), nullptr, 0));
    ASSERT_NE(r.r, nullptr);
    EXPECT_EQ(readRect(r.r, 0, 0, 1, 1).size(), 4u);
}

// ---- Settings ------------------------------------------------------------------------------

TEST_F(QorPdf, SettingsSetModelChannelsAndSize)
{
    const std::string a4 = folder.write("a4.pdf", pdfText({filledPage(595, 842, "0 g")}));
    // The settings argument can be a path instead of XML text. This file is passed by name in the
    // last case, and must give the same kind of result as inline settings.
    const std::string settingsFile = folder.write("settings.xml",
                                                  settings("<Colorspace>GRAY</Colorspace>"));
    struct Case { const char* name; const char* text; int model; int channels; float dpi;
                  int width; int height; };
    const std::string cmyk = settings("<colorspace>cmyk</colorspace>");
    const std::string dpi = settings("<Dpi>150.2</Dpi>");
    const std::string lab = settings("<Colorspace>LAB</Colorspace><BitsPerComponent>16"
                                     "</BitsPerComponent>");
    // Null settings give RGB with a coverage channel, 4 in all, while text that holds no usable
    // settings gives 3 without coverage. The dpi case reports 150.2 but its pixels use the next
    // whole number: 595 * 151 / 72 = 1247.8, so 1248 wide, and 842 * 151 / 72 = 1765.9, so 1766
    // high.
    const Case cases[] = {
        {"none", nullptr, 0, 4, 72, 595, 842},
        {"garbage", "not xml at all", 0, 3, 72, 595, 842},
        {"other root", "<Other><Dpi>300</Dpi></Other>", 0, 3, 72, 595, 842},
        {"cmyk", cmyk.c_str(), 1, 5, 72, 595, 842},
        {"dpi", dpi.c_str(), 0, 4, 150.2f, 1248, 1766},   // sized with 151
        {"lab", lab.c_str(), 3, 4, 72, 595, 842},
        {"file", settingsFile.c_str(), 4, 2, 72, 595, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renderer r(qorPDF_createRenderer(a4.c_str(), c.text, 0));
        ASSERT_NE(r.r, nullptr);
        int model = -1, channels = 0, bits = 0, width = 0, height = 0;
        float resX = 0, resY = 0;
        size_t rowBytes = 0;
        EXPECT_EQ(qorPDF_getSizes(r.r, &model, &channels, &bits, &resX, &resY, &width, &height,
                                  &rowBytes), 0);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(channels, c.channels);
        EXPECT_FLOAT_EQ(resX, c.dpi);
        EXPECT_FLOAT_EQ(resY, c.dpi);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Rows are packed without padding. The 16-bit LAB case gives 595 * 4 * 2 = 4760 bytes.
        EXPECT_EQ(rowBytes, size_t(width) * size_t(channels) * size_t(bits / 8));
    }
}

TEST_F(QorPdf, OutputProfileIsReadWholeFromRegularFilesOnly)
{
    const std::string pdf = folder.write("p.pdf", pdfText({FixturePage()}));
    // These 300 bytes are no real ICC profile. The library hands the file's bytes back as they
    // are, and the renderer is made all the same.
    const std::string profile = folder.write("out.icc", std::string(300, 'x'));
    struct Case { std::string path; long size; };
    // /dev/zero has no end, so reading it whole would not finish. It, a directory and a missing
    // file must each give size 0 and still leave a working renderer.
    const Case cases[] = {{profile, 300}, {"/dev/zero", 0}, {folder.path(), 0},
                          {folder.path() + "/missing.icc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = settings("<OutputProfile>" + c.path + "</OutputProfile>");
        Renderer r(qorPDF_createRenderer(pdf.c_str(), text.c_str(), 0));
        ASSERT_NE(r.r, nullptr);
        // Starts as a non-null value, so that the null expected for size 0 must have been written
        // by the call.
        void* bytes = reinterpret_cast<void*>(1);
        EXPECT_EQ(qorPDF_getOutputProfile(r.r, &bytes), c.size);
        EXPECT_EQ(bytes == nullptr, c.size == 0);
        if (bytes) {
            EXPECT_EQ(std::memcmp(bytes, std::string(300, 'x').data(), 300), 0);
        }
        // The returned buffer belongs to the caller and is released with free, which accepts the
        // null of the cases without a profile.
        std::free(bytes);
    }
}

// ---- Pixels ---------------------------------------------------------------------------------

TEST_F(QorPdf, ColoursArriveInTheOutputModel)
{
    // In a PDF name #20 stands for a space, so this ink is called "Spot A", as in the SpotColor
    // setting. Its own alternate colour is blue, but the expected pixel is magenta: the setting
    // wins over the definition in the page.
    FixturePage spot = filledPage(72, 72, "/CS0 cs 1 scn");
    spot.resources = "/ColorSpace << /CS0 [/Separation /Spot#20A /DeviceRGB "
                     "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] >>";
    struct Case { const char* name; FixturePage page; std::string settings;
                  std::vector<uint8_t> pixel; };
    // The last value of a pixel is coverage, except for unreadable settings, where there is none.
    // Gray 0.2 gives 0.2 * 255 = 51. In LAB, white is full lightness with both colour axes at 128,
    // their neutral point.
    const Case cases[] = {
        {"rgb", filledPage(72, 72, "0 0 1 rg"), settings(""), {0, 0, 255, 255}},
        {"cmyk", filledPage(72, 72, "0 1 0 0 k"), settings("<Colorspace>CMYK</Colorspace>"),
         {0, 255, 0, 0, 255}},
        {"gray", filledPage(72, 72, "0.2 g"), settings("<Colorspace>GRAY</Colorspace>"),
         {51, 255}},
        {"no settings", filledPage(72, 72, "1 0 0 rg"), "", {255, 0, 0, 255}},
        {"lab", filledPage(72, 72, "1 1 1 rg"), settings("<Colorspace>LAB</Colorspace>"),
         {255, 128, 128, 255}},
        {"unreadable settings", filledPage(72, 72, "1 0 0 rg"), "<x", {255, 0, 0}},
        {"spot", spot, settings("<Colorspace>CMYK</Colorspace>"
                                "<SpotColor>0 1 0 0 (Spot A)</SpotColor>"),
         {0, 255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".pdf", pdfText({c.page}));
        // An empty string in the table stands for no settings at all and is passed as null, which
        // differs from settings without children.
        Renderer r(qorPDF_createRenderer(path.c_str(),
                                         c.settings.empty() ? nullptr : c.settings.c_str(), 0));
        ASSERT_NE(r.r, nullptr);
        EXPECT_EQ(readRect(r.r, 36, 36, 1, 1), c.pixel);
    }
}

TEST_F(QorPdf, MultichannelGivesSpotPlanesAfterCmyk)
{
    // Gold on the left half, Silver on the lower right, paper on the upper right.
    FixturePage page;
    // PDF measures y upwards while the rectangles read below count rows from the top. The Silver
    // square at y 0 to 36 is therefore found at row 60, and row 10 on that side is bare paper.
    page.content = "/S1 cs 1 scn 0 0 36 72 re f /S2 cs 1 scn 36 0 36 36 re f";
    page.resources =
        "/ColorSpace << "
        "/S1 [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>] "
        "/S2 [/Separation /Silver /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
        "/C0 [0 0 0 0] /C1 [0 0 0 0.4] /N 1 >>] >>";
    const std::string path = folder.write("spots.pdf", pdfText({page}));
    // A pixel has one value more than the component count, for coverage. With 6 components that is
    // CMYK, Gold, Silver, coverage. With 5 the Gold pixel is its CMYK equivalent: 0.3 * 255 =
    // 76.5, stored as 76, then 255 for yellow, and the one spot plane stays 0. Silver's 0.4 black
    // gives 102.
    struct Case { const char* components; std::vector<uint8_t> gold, silver, paper; };
    const Case cases[] = {
        // Both spots have planes of their own, with no process ink under them.
        {"6", {0, 0, 0, 0, 255, 0, 255}, {0, 0, 0, 0, 0, 255, 255}, {0, 0, 0, 0, 0, 0, 0}},
        // Fewer planes than spots: every spot falls back to its CMYK equivalent.
        {"5", {0, 76, 255, 0, 0, 255}, {0, 0, 0, 102, 0, 255}, {0, 0, 0, 0, 0, 0}},
        // Planes past the page's spots stay empty.
        {"7", {0, 0, 0, 0, 255, 0, 0, 255}, {0, 0, 0, 0, 0, 255, 0, 255},
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        const std::string text = settings(std::string("<Colorspace>MC</Colorspace><NComponents>") +
                                          c.components + "</NComponents>");
        Renderer r(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
        ASSERT_NE(r.r, nullptr);
        EXPECT_EQ(readRect(r.r, 10, 36, 1, 1), c.gold);
        EXPECT_EQ(readRect(r.r, 60, 60, 1, 1), c.silver);
        EXPECT_EQ(readRect(r.r, 60, 10, 1, 1), c.paper);
    }
}

TEST_F(QorPdf, ExtraChannelIsCoverageOverWhitePaper)
{
    FixturePage page;
    page.content = "1 0 0 rg 0 0 36 72 re f";       // left half red, right half empty
    const std::string path = folder.write("half.pdf", pdfText({page}));
    Renderer rgb(qorPDF_createRenderer(path.c_str(), nullptr, 0));
    ASSERT_NE(rgb.r, nullptr);
    EXPECT_EQ(readRect(rgb.r, 0, 0, 72, 1)[0 * 4 + 3], 255);
    const std::vector<uint8_t> row = readRect(rgb.r, 0, 0, 72, 1);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    // The last pixel starts at 71 * 4 = 284. It is white with coverage 0, so a caller can tell
    // bare paper from white that was painted.
    EXPECT_EQ(std::vector<uint8_t>(row.begin() + 71 * 4, row.end()),
              (std::vector<uint8_t>{255, 255, 255, 0}));
    const std::string cmykSettings = settings("<Colorspace>CMYK</Colorspace>");
    Renderer cmyk(qorPDF_createRenderer(path.c_str(), cmykSettings.c_str(), 0));
    // The same bare paper in CMYK: no ink is 0 in each plane, where RGB has 255, and coverage is 0
    // as well.
    const std::vector<uint8_t> inks = readRect(cmyk.r, 71, 0, 1, 1);
    EXPECT_EQ(inks, (std::vector<uint8_t>{0, 0, 0, 0, 0}));
}

// Multiplying by 257 maps the full 8-bit range onto the full 16-bit one: 255 * 257 = 65535, and
// 51, from the 0.2 in the page, becomes 13107.
TEST_F(QorPdf, SixteenBitsAreEightBitsTimes257)
{
    FixturePage page;
    page.content = "0.2 0.4 0.6 rg 0 0 40 72 re f 0 0 1 rg 40 10 20 20 re f";
    const std::string path = folder.write("sixteen.pdf", pdfText({page}));
    Renderer r8(qorPDF_createRenderer(path.c_str(), settings("").c_str(), 0));
    Renderer r16(qorPDF_createRenderer(
        path.c_str(), settings("<BitsPerComponent>16</BitsPerComponent>").c_str(), 0));
    const std::vector<uint8_t> a = readRect(r8.r, 0, 0, 72, 72);
    const std::vector<uint8_t> b = readRect(r16.r, 0, 0, 72, 72);
    // Must hold before the copy below, which takes b.size() bytes into a buffer sized from a.
    ASSERT_EQ(b.size(), 2 * a.size());
    // The bytes are copied into real 16-bit values, which avoids an unaligned read and takes the
    // samples in the machine's own byte order.
    std::vector<uint16_t> wide(a.size());
    std::memcpy(wide.data(), b.data(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(wide[i], a[i] * 257) << "sample " << i;
    Renderer r4(qorPDF_createRenderer(
        path.c_str(), settings("<BitsPerComponent>4</BitsPerComponent>").c_str(), 0));
    // A depth of 4 bits is refused when pixels are asked for. readRect would size its buffer with
    // 4 / 8 = 0, so this call brings its own.
    std::vector<uint8_t> out(64);
    EXPECT_EQ(qorPDF_getRect(r4.r, 0, 0, 1, 1, out.data()), -1);
}

// Renders the same page with mutool and compares it pixel for pixel. The mutool program must be on
// the path, or the command fails and ends the test.
TEST_F(QorPdf, VectorPagesMatchTheCommandLineRenderer)
{
    FixturePage page;
    page.width = 144;
    page.height = 72;
    // The fractional edges and the slanted lines test which pixels a shape claims at its border,
    // where two renderers would differ first.
    page.content = "0.9 0.1 0.3 rg 10.3 5.7 60.2 40.9 re f 0 0 1 RG 3 w 20 60 m 130 10 l S "
                   "0.2 g 100 36 m 140 70 l 120 2 l f";
    const std::string path = folder.write("vector.pdf", pdfText({page}));
    for (int dpi : {72, 300}) {
        SCOPED_TRACE(dpi);
        const std::string pnm = folder.path() + "/v" + std::to_string(dpi) + ".pnm";
        // The option -A 0 turns antialiasing off and -c rgb asks for three channels, so the
        // expected image has hard edges and no coverage value.
        const std::string command = "mutool draw -q -A 0 -c rgb -r " + std::to_string(dpi) +
                                    " -o '" + pnm + "' '" + path + "' 1 >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(pnm, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // Skips the one whitespace character between the header and the pixels. Without it the
        // binary data would be read one byte out of step.
        in.get();
        std::vector<uint8_t> expected(size_t(w) * size_t(h) * 3);
        in.read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size()));
        const std::string text = settings("<Dpi>" + std::to_string(dpi) + "</Dpi>");
        Renderer r(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
        int width = 0, height = 0;
        qorPDF_getSizes(r.r, nullptr, nullptr, nullptr, nullptr, nullptr, &width, &height,
                        nullptr);
        ASSERT_EQ(width, w);
        ASSERT_EQ(height, h);
        size_t mismatches = 0;
        // Reads in strips of 16 rows, the last one shorter: at 300 dpi the page has 300 rows, so
        // 18 full strips and one of 12. The strips must join without a seam to match the whole
        // image.
        for (int y = 0; y < h; y += 16) {
            const int rows = std::min(16, h - y);
            const std::vector<uint8_t> strip = readRect(r.r, 0, y, w, rows);
            // The strip has four values to a pixel and starts at row y, the expected image has
            // three and starts at row 0. Hence the two index formulas; coverage is left out of the
            // comparison.
            for (size_t i = 0; i < size_t(w) * size_t(rows); ++i)
                for (int c = 0; c < 3; ++c)
                    mismatches += strip[i * 4 + c] != expected[(size_t(y) * w + i) * 3 + c];
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_F(QorPdf, EpsFillsItsBox)
{
    // The same program once as plain text and once behind the binary header, which must be skipped
    // for both to give the same page.
    for (const auto& file : {std::make_pair("plain.eps", std::string(kDosEpsBody)),
                             std::make_pair("dos.eps", dosEps(kDosEpsBody))}) {
        SCOPED_TRACE(file.first);
        const std::string path = folder.write(file.first, file.second);
        Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, 0));
        ASSERT_NE(r.r, nullptr);
        int width = 0, height = 0;
        qorPDF_getSizes(r.r, nullptr, nullptr, nullptr, nullptr, nullptr, &width, &height,
                        nullptr);
        ASSERT_EQ(width, 72);
        ASSERT_EQ(height, 36);
        const std::vector<uint8_t> all = readRect(r.r, 0, 0, 72, 36);
        // Checks the whole area, so a page that was shifted or scaled within its box would show at
        // the edges.
        for (size_t i = 0; i < all.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(all.begin() + i, all.begin() + i + 4),
                      (std::vector<uint8_t>{255, 0, 0, 255})) << "pixel " << i / 4;
    }
}

// Computes the expected inks with the colour engine directly, then renders a page of the same
// colour with the same profile given as a file.
TEST_F(QorPdf, OutputProfileConvertsTheSourceBand)
{
    qorCMMProfile cmyk = qorCMM_LoadProfileFromFile("@EuroscaleCoated");
    int64_t size = 0;
    const void* data = nullptr;
    ASSERT_EQ(qorCMM_GetProfileInformation(cmyk, 2, &size, sizeof size), 0);
    ASSERT_EQ(qorCMM_GetProfileInformation(cmyk, 3, &data, sizeof data), 0);
    // The profile's bytes are written out while the profile is still open; it is closed further
    // down.
    const std::string profile = folder.write("cmyk.icc",
                                             std::string(static_cast<const char*>(data),
                                                         size_t(size)));
    // The 8-bit form of the page's fill colour: 0.2, 0.4 and 0.8 times 255.
    const uint8_t rgb[3] = {51, 102, 204};
    qorCMMProfile srgb = qorCMM_LoadProfileFromFile("@sRGB");
    // The order gives the direction of the conversion, from sRGB to the CMYK profile. The two
    // profiles have one step between them and so one intent.
    const void* chain[2] = {srgb, cmyk};
    const int intents[1] = {2};
    qorCMMTransform t = qorCMM_CreateProfileColorTransEx(chain, intents, 2, 0, 0);
    uint8_t expected[4];
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb, qorCMM_RGB8, expected, qorCMM_CMYK8, 1, nullptr), 0);
    qorCMM_CloseTransform(&t, nullptr);
    qorCMM_CloseProfile(&srgb);
    qorCMM_CloseProfile(&cmyk);

    const std::string path = folder.write("rgb.pdf",
                                          pdfText({filledPage(72, 72, "0.2 0.4 0.8 rg")}));
    const std::string text = settings("<Colorspace>CMYK</Colorspace><OutputProfile>" + profile +
                                      "</OutputProfile>");
    Renderer r(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
    ASSERT_NE(r.r, nullptr);
    // The fill's colour is converted at 16 bits with the engine's precalculation: within a
    // level of the 8-bit pixel's conversion.
    const std::vector<uint8_t> drawn = readRect(r.r, 10, 10, 1, 1);
    // Guards the fixed indexes below: four inks and coverage.
    ASSERT_EQ(drawn.size(), 5u);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(drawn[size_t(c)], expected[c], 1) << "channel " << c;
    EXPECT_EQ(drawn[4], 255);
}

TEST_F(QorPdf, RenderersOnThreadsGiveTheSequentialBytes)
{
    FixturePage page;
    page.width = 200;
    page.height = 300;
    page.content = "0.1 0.5 0.9 rg 10 10 150 250 re f 1 0 0 RG 4 w 0 0 m 200 300 l S";
    const std::string path = folder.write("threads.pdf", pdfText({page}));
    // At 144 dpi the 200 by 300 page becomes 400 by 600 pixels, the numbers used in the loop
    // below.
    const std::string text = settings("<Dpi>144</Dpi><MaxBandMemory>1</MaxBandMemory>");
    // Makes a renderer of its own on each call, so the threads share nothing here but the path and
    // the settings text, which they only read.
    auto renderAll = [&] {
        std::vector<uint8_t> all;
        Renderer r(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
        for (int y = 0; y < 600; y += 16) {
            const std::vector<uint8_t> strip = readRect(r.r, 0, y, 400, std::min(16, 600 - y));
            all.insert(all.end(), strip.begin(), strip.end());
        }
        return all;
    };
    const std::vector<uint8_t> sequential = renderAll();
    std::vector<uint8_t> results[3];
    std::vector<std::thread> threads;
    // Captures the array element itself and not a copy, so each thread writes to a result of its
    // own and no lock is needed.
    for (auto& result : results)
        threads.emplace_back([&result, &renderAll] { result = renderAll(); });
    // The results may be read only after the threads have been joined.
    for (std::thread& t : threads)
        t.join();
    for (const auto& result : results)
        EXPECT_TRUE(result == sequential);
}

// ---- The colour callback ----------------------------------------------------------------------

struct Recorder
{
    // Codes in the order of their arrival. Tests clear the list between steps to see which calls
    // one step causes.
    std::vector<int> codes;
    int channels = 3;
    // The default 0 matches none of the codes handled below, so nothing is refused.
    int refuse = 0;             // a code answered with 1
    float firstSpotValue = 0.5f;
    bool table = false;
    // Counts the 103 calls while table is set. It is also what marks the first of them, so it must
    // be 0 again before a recorder is reused.
    int tableCalls = 0;
    int sourceChannels = 0;     // of the last 101
};

// Stands in for a colour plug-in. It notes the code, then fills in the block that belongs to it:
// 100 describes the output space, 101 tells the source space, 102 converts pixels and 103 converts
// a spot tint. A return of 0 accepts the call.
int record(int code, void* block, void* user)
{
    Recorder* r = static_cast<Recorder*>(user);
    r->codes.push_back(code);
    // Comes after the code was noted, so refused calls appear in the list as well.
    if (code == r->refuse)
        return 1;
    if (code == 100) {
        auto* space = static_cast<qorPDF_CLR_SPACE*>(block);
        space->kind = r->channels == 4 ? 3 : r->channels == 1 ? 1 : r->channels == 3 ? 2 : 5;
        space->channelCount = r->channels;
        space->profile = std::malloc(16);       // the library frees it
    }
    // The code for 102 takes its channel count from here, so 101 has to arrive first.
    if (code == 101)
        r->sourceChannels = static_cast<qorPDF_CLR_REQUEST*>(block)->space.channelCount;
    if (code == 102) {
        // The output is the inverse of the source's first channels.
        auto* convert = static_cast<qorPDF_CLR_CONVERT*>(block);
        const uint8_t* src = static_cast<const uint8_t*>(convert->source);
        uint8_t* dst = static_cast<uint8_t*>(convert->destination);
        // Source and destination can differ in width. From CMYK to three channels C, M and Y are
        // inverted and K is ignored; a channel that the source lacks counts as 0 and comes out as
        // 255. Blue 0 0 255 becomes 255 255 0.
        const int n = r->sourceChannels;
        for (int i = 0; i < convert->count; ++i)
            for (int c = 0; c < r->channels; ++c)
                dst[i * r->channels + c] = uint8_t(255 - (c < n ? src[i * n + c] : 0));
    }
    if (code == 103) {
        auto* sep = static_cast<qorPDF_CLR_SEPARATION*>(block);
        // The flag is set on the call for full tint. In table mode the counter keeps the later
        // calls from writing it again.
        if (sep->tint == 1.0f && !r->tableCalls)
            sep->tableFlag = r->table ? 1 : 0;
        if (r->table)
            ++r->tableCalls;
        // The answer doesn't depend on the tint: the first channel gets the chosen value and the
        // others 0.
        for (int c = 0; c < r->channels; ++c)
            sep->output[c] = c == 0 ? r->firstSpotValue : 0.f;
    }
    return 0;
}

class QorPdfCallback : public QorPdf
{
protected:
    // The library knows a callback by the function and the user pointer together, so both must be
    // the same here, in TearDown and in the settings text.
    void SetUp() override { qorPDF_registerColorCallback(record, &recorder); }
    // TearDown runs before the fixture's members are destroyed, so the library gives up the
    // pointer while the recorder still exists.
    void TearDown() override { qorPDF_unregisterColorCallback(record, &recorder); }
    // Writes both addresses into the settings text, which is how a renderer is tied to a callback.
    // A test can pass a pair that isn't registered.
    std::string colorLib(void* fn, void* user)
    {
        char text[128];
        std::snprintf(text, sizeof text, "<QorColorLib pFn=\"%p\" pData=\"%p\"/>", fn, user);
        return settings(std::string(text) + "<MaxBandMemory>1</MaxBandMemory>");
    }
    std::string ours() { return colorLib(reinterpret_cast<void*>(record), &recorder); }
    Recorder recorder;
};

TEST_F(QorPdfCallback, CodesFollowTheBands)
{
    FixturePage page = filledPage(2000, 2000, "0 0 1 rg");     // bands of 128 rows
    const std::string path = folder.write("tall.pdf", pdfText({page}));
    // A bare handle instead of the Renderer wrapper, because the test has to close it at a set
    // point and look at the codes that this causes.
    qorPDF_RENDERER* r = qorPDF_createRenderer(path.c_str(), ours().c_str(), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(recorder.codes, (std::vector<int>{100, 104}));
    recorder.codes.clear();
    const std::vector<uint8_t> first = readRect(r, 0, 0, 1, 1);
    EXPECT_EQ(first, (std::vector<uint8_t>{255, 255, 0, 255}));     // the callback's output
    // The first rectangle sets up the conversion and then converts its band. The second one, 1900
    // rows further down and so in another band, needs just the 102, which shows that the setup is
    // kept.
    EXPECT_EQ(recorder.codes, (std::vector<int>{100, 100, 101, 101, 102}));
    recorder.codes.clear();
    readRect(r, 0, 1900, 1, 1);     // another band, same source
    EXPECT_EQ(recorder.codes, (std::vector<int>{102}));
    recorder.codes.clear();
    qorPDF_closeRenderer(&r);
    // Closing brings two 104 calls, as many as there were 101 calls for the first rectangle.
    EXPECT_EQ(recorder.codes, (std::vector<int>{104, 104}));
}

TEST_F(QorPdfCallback, UnregisteredPairsAndRefusalsLeaveTheLibraryInCharge)
{
    const std::string path = folder.write("blue.pdf",
                                          pdfText({filledPage(72, 72, "0 0 1 rg")}));
    // Pairs the registered function with a different user pointer. Half a match isn't enough: the
    // page keeps its own blue and this recorder hears nothing.
    Recorder other;
    Renderer stranger(qorPDF_createRenderer(
        path.c_str(), colorLib(reinterpret_cast<void*>(record), &other).c_str(), 0));
    EXPECT_EQ(readRect(stranger.r, 0, 0, 1, 1), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_TRUE(other.codes.empty());

    recorder.channels = 33;         // no plug-in: the library's own colour
    {
        Renderer r(qorPDF_createRenderer(path.c_str(), ours().c_str(), 0));
        // Drops the codes from creation, so the check below sees those of the rectangle alone: two
        // 100 calls and no conversion after them.
        recorder.codes.clear();
        EXPECT_EQ(qorPDF_getRect(r.r, 0, 0, 1, 1, std::vector<uint8_t>(16).data()), 0);
        EXPECT_EQ(recorder.codes, (std::vector<int>{100, 100}));
    }
    // The inner scope has closed the previous renderer by now, so the changed answers reach the
    // next one alone.
    recorder.channels = 3;
    recorder.refuse = 102;          // a failed conversion fails the band only
    Renderer r(qorPDF_createRenderer(path.c_str(), ours().c_str(), 0));
    std::vector<uint8_t> out(16);
    EXPECT_EQ(qorPDF_getRect(r.r, 0, 0, 1, 1, out.data()), -1);
    // Asks again for the same pixel: a band whose conversion failed must not pass for a finished
    // one on the second call.
    EXPECT_EQ(qorPDF_getRect(r.r, 0, 0, 1, 1, out.data()), -1);
}

TEST_F(QorPdfCallback, SpotsAskCode103)
{
    FixturePage page = filledPage(72, 72, "/CS0 cs 1 scn");
    page.resources = "/ColorSpace << /CS0 [/Separation /Gold /DeviceCMYK "
                     "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 1 0] /N 1 >>] >>";
    const std::string path = folder.write("gold.pdf", pdfText({page}));
    // In the first case the callback answers -1, which leaves the spot without ink, after a single
    // call. In the second it asks for a table, and 256 more calls follow the first, 257 in all.
    // Its RGB answer 1 0 0 becomes the inks 0 1 1 0, and the inversion in code 102 turns these
    // back into 255 0 0.
    struct Case { const char* name; bool table; float first; int calls103;
                  std::vector<uint8_t> pixel; };
    // The page draws in CMYK; the callback inverts C, M, Y into its three channels.
    const Case cases[] = {
        {"none", false, -1.f, 1, {255, 255, 255, 255}},     // paper: no ink
        {"table", true, 1.f, 257, {255, 0, 0, 255}},        // RGB 1 0 0 as inks 0 1 1 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the recorder by assignment. Its address stays the same, so the registration from
        // SetUp still holds, and tableCalls starts at 0 again.
        recorder = Recorder();
        recorder.table = c.table;
        recorder.firstSpotValue = c.first;
        Renderer r(qorPDF_createRenderer(path.c_str(), ours().c_str(), 0));
        const std::vector<uint8_t> pixel = readRect(r.r, 36, 36, 1, 1);
        // Counted after the pixel was read, since drawing the spot is part of what is being
        // counted.
        EXPECT_EQ(std::count(recorder.codes.begin(), recorder.codes.end(), 103), c.calls103);
        EXPECT_EQ(pixel, c.pixel);
    }
}

}  // namespace
