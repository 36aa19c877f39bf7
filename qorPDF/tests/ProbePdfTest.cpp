// ProbePdfTest.cpp (qorPDF tests)
// The exported functions of libqorPDF.so, loaded with dlopen as the codecs load it, fed small
// PDF and PostScript files written here and hostile ones. Reference pixels come from mutool.

#include "PdfFixtures.h"
#include "ProbePdfSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <lcms2.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using pdfprobe::api;
using pdfprobe::folder;
using pdfprobe::Page;
using pdfprobe::writeFile;

// A PDF with one page per (MediaBox text, content stream) pair and a correct xref table.
std::string makePdf(const std::vector<std::pair<std::string, std::string>>& pages,
                    const std::string& pageExtra = "")
{
    // Position in this vector fixes the object numbers used in the text: the catalog is 1, the
    // page tree 2, page i is 3 + 2i and its content 4 + 2i. Two pages are therefore objects 3 and
    // 5 with contents 4 and 6. Inserting an object before or between these would leave each later
    // reference pointing at the wrong object.
    std::vector<std::string> objects;
    std::string kids;
    const size_t firstPage = 3;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(firstPage + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    // Each turn pushes the page first and its stream second, which is the order the numbers 3 + 2i
    // and 4 + 2i rely on.
    for (size_t i = 0; i < pages.size(); ++i)
    {
        // pageExtra is pasted as raw dictionary text into each page, so it must be complete key
        // and value pairs such as "/Rotate 90", and it applies to all pages of the file alike.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + pages[i].first +
                          "] /Contents " + std::to_string(firstPage + 2 * i + 1) + " 0 R " +
                          pageExtra + " >>");
        // The length counts the content bytes alone; the newline before "endstream" is not part of
        // the stream.
        objects.push_back("<< /Length " + std::to_string(pages[i].second.size()) +
                          " >>\nstream\n" + pages[i].second + "\nendstream");
    }
    return pdfprobe::pdfFile(objects, "1.4");
}

// The box is text rather than numbers so that a test can write "nan" or "1e30" into the file
// exactly as spelled. With one page, the page is object 3 and its stream object 4.
std::string onePage(const std::string& box, const std::string& content,
                    const std::string& extra = "")
{
    return makePdf({{box, content}}, extra);
}

// The ints start at -9, a value no check here expects, so a field that getSizes leaves unwritten
// shows up as a mismatch instead of passing by chance.
struct Sizes
{
    int model = -9, channels = -9, bits = -9, width = -9, height = -9;
    float resX = 0, resY = 0;
    // Zero makes buffers sized from an unanswered call empty rather than arbitrary in size.
    size_t rowBytes = 0;
};

// The result of getSizes is not looked at: a failed call is recognised by the starting values that
// remain in the struct.
Sizes sizesOf(qorPDF_RENDERER* r)
{
    Sizes s;
    api().getSizes(r, &s.model, &s.channels, &s.bits, &s.resX, &s.resY, &s.width, &s.height,
                   &s.rowBytes);
    return s;
}

// Owns one renderer for the length of a scope. The handle may be null, and tests look at r before
// using it. Do not copy an object: the implicit copy would hold the same pointer, and both
// destructors would close it.
struct Renderer
{
    qorPDF_RENDERER* r = nullptr;
    // A null settings pointer means that no settings are given. Callers often pass c_str() of a
    // temporary; that text lives until the end of the declaration, which covers the whole
    // createRenderer call.
    Renderer(const std::string& path, const char* settings, int page = 0)
        : r(api().createRenderer(path.c_str(), settings, page))
    {
    }
    // Runs for a null handle too, which closeRenderer answers with 0. In a child process that
    // leaves through _exit this destructor does not run.
    ~Renderer() { api().closeRenderer(&r); }
};

// The body is pasted without escaping, so a test can put whole elements, attributes or broken
// markup inside the root element.
std::string settings(const std::string& body)
{
    return "<RenderPdfSettings>" + body + "</RenderPdfSettings>";
}

// mutool's page; empty where mutool fails.
Page mutoolDraw(const std::string& pdf, int dpi, const char* colorspace, int aa = 0)
{
    // The result of the mutool call is dropped, so a failure shows up as a page without the
    // expected size. Callers therefore assert a dimension of the result before they index its
    // pixels.
    Page ref;
    pdfprobe::mutool(pdf, dpi, colorspace, aa, ref);
    return ref;
}

// The whole page through 16-row rectangles, as the loader reads it.
bool readPage(qorPDF_RENDERER* r, std::vector<uint8_t>& page)
{
    // With a height of zero or less the loop does not run: the function returns true and the page
    // stays empty.
    const Sizes s = sizesOf(r);
    page.assign(s.rowBytes * static_cast<size_t>(s.height), 0);
    for (int y = 0; y < s.height; y += 16)
    {
        // The last strip is cut to the rows that remain, because a rectangle reaching past the
        // page is refused. A page of 36 rows is read as 16, 16 and 4.
        const int h = std::min(16, s.height - y);
        // Strips span the full width, so row y of the page starts at rowBytes * y of the buffer.
        // The first refused strip ends the read and leaves the rows from there on at zero.
        if (api().getRect(r, 0, y, s.width, h, page.data() + s.rowBytes * y) != 0)
            return false;
    }
    return true;
}

// Base of all tests here. A fatal failure in SetUp makes gtest skip the test body, so no body
// calls through api() when the library did not load.
class ProbePdf : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// Runs body in a child that must exit 0 within the given seconds (a hang is a failure). A
// failing check leaves the child with _exit(code), before the leak check at exit. The limit is
// stretched tenfold: under the sanitizers on a loaded two-core machine only a hang should fail.
template <class Body>
void expectFinishes(unsigned seconds, Body body)
{
    // The child runs the test again in a fresh process: a plain fork of this threaded process
    // can leave a lock held by another thread, and the child then waits forever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child that starts the test over and comes here again, so code above
    // the call must bear being run twice. With a limit of 20 the alarm fires after 200 seconds and
    // kills the child by signal, which is not exit code 0. Failed gtest checks inside the body
    // would not reach the parent, which is why bodies report through _exit codes. The empty
    // pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            alarm(seconds * 10);
            body();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Fills the 72 x 72 points at the lower left corner with blue. On a page of that size each RGB
// pixel is 0, 0, 255, so tests can check single bytes without a reference picture.
const char* kSquare = "0 0 1 rg 0 0 72 72 re f";

// ---------------------------------------------------------------------------------------------
// Pixels against mutool on the same file.

TEST_F(ProbePdf, VectorPagesMatchMutoolRgbAndCmyk)
{
    // The black diagonal crosses all three fills, at (10,10), (50,50) and (100,100) for instance,
    // so a wrong painting order changes pixels as surely as a wrong colour does.
    const std::string content =
        "1 0 0 rg 0 0 36 72 re f 0 1 0 rg 36 36 108 36 re f "
        "0.2 0.4 0.6 rg 10 80 100 50 re f 0 0 0 RG 4 w 0 0 m 144 144 l S";
    const std::string path = writeFile("vector.pdf", onePage("0 0 144 144", content));
    // The same colour space appears twice because the settings and the mutool option spell it
    // differently.
    struct Case
    {
        const char* colorspace;
        const char* mutool;
        int dpi;
    };
    for (const Case& c : {Case{"RGB", "rgb", 72}, Case{"RGB", "rgb", 300},
                          Case{"CMYK", "cmyk", 72}, Case{"GRAY", "gray", 150}})
    {
        SCOPED_TRACE(std::string(c.colorspace) + " " + std::to_string(c.dpi));
        const std::string s =
            settings("<Dpi>" + std::to_string(c.dpi) + "</Dpi><Colorspace>" + c.colorspace +
                     "</Colorspace>");
        Renderer r(path, s.c_str());
        ASSERT_NE(r.r, nullptr);
        const Sizes sz = sizesOf(r.r);
        // No antialiasing is asked for on either side, so edges are hard and the comparison can
        // demand equal bytes.
        const Page ref = mutoolDraw(path, c.dpi, c.mutool);
        ASSERT_EQ(sz.width, ref.width);
        ASSERT_EQ(sz.height, ref.height);
        // The renderer adds one coverage channel after the colorants, which mutool's pixels lack.
        // The two buffers thus have different pixel strides, 5 against 4 bytes for CMYK, and the
        // loop below indexes them separately.
        ASSERT_EQ(sz.channels, ref.channels + 1);
        std::vector<uint8_t> page;
        ASSERT_TRUE(readPage(r.r, page));
        // Differences are counted and checked once. At 300 dpi the page is 600 x 600 pixels with 3
        // colorants, so a check per byte could print over a million messages.
        size_t diff = 0;
        for (int y = 0; y < sz.height; ++y)
            for (int x = 0; x < sz.width; ++x)
                for (int k = 0; k < ref.channels; ++k)
                    diff += page[y * sz.rowBytes + x * sz.channels + k] !=
                            ref.pixels[(static_cast<size_t>(y) * ref.width + x) * ref.channels + k];
        EXPECT_EQ(diff, 0u);
    }
}

// Half-transparent fills in each blend mode, over the empty page and over an opaque backdrop,
// in RGB, CMYK and gray colour on pages of each space: mutool's pixels within rounding.
TEST_F(ProbePdf, TransparentFillsInBlendModesMatchMutool)
{
    struct Space
    {
        const char* colorspace;
        const char* mutool;
    };
    const Space spaces[] = {{"RGB", "rgb"}, {"CMYK", "cmyk"}, {"GRAY", "gray"}};
    for (const char* mode : {"Normal", "Multiply", "Darken", "Screen", "Difference"})
        for (const char* colour : {"1 0 0 rg", "0 1 1 0 k", "0.3 g"})
        {
            // The backdrop covers x from 0 to 40 and the second fill x from 10 to 90. Blending is
            // thus seen over the backdrop between 10 and 40 and over the empty page between 40 and
            // 90.
            const std::string content = std::string("0.2 0.8 0.6 rg 0 0 40 70 re f /G gs ") +
                                        colour + " 10 10 80 50 re f";
            // The same file name is written again for each mode and colour. That works because the
            // renderers of the previous round went out of scope before this line is reached.
            const std::string path = writeFile(
                "blend.pdf", onePage("0 0 100 70", content,
                                     std::string("/Resources << /ExtGState << /G << /ca 0.5 "
                                                 "/BM /") + mode + " >> >> >>"));
            for (const Space& space : spaces)
            {
                SCOPED_TRACE(std::string(mode) + ", " + colour + ", " + space.colorspace);
                Renderer r(path, settings(std::string("<Dpi>72</Dpi><Colorspace>") +
                                          space.colorspace + "</Colorspace>").c_str());
                ASSERT_NE(r.r, nullptr);
                const Sizes sz = sizesOf(r.r);
                // The edges lie on whole pixels, where mutool's anti-aliasing changes nothing.
                const Page ref = mutoolDraw(path, 72, space.mutool, 8);
                ASSERT_EQ(sz.width, ref.width);
                ASSERT_EQ(sz.height, ref.height);
                ASSERT_EQ(sz.channels, ref.channels + 1);
                std::vector<uint8_t> page;
                ASSERT_TRUE(readPage(r.r, page));
                // Keeps the largest difference and where it was, so that a failure names one pixel
                // to look at.
                int worst = 0, worstX = 0, worstY = 0;
                for (int y = 0; y < sz.height; ++y)
                    for (int x = 0; x < sz.width; ++x)
                        for (int k = 0; k < ref.channels; ++k)
                        {
                            const int d = std::abs(
                                page[y * sz.rowBytes + x * sz.channels + k] -
                                ref.pixels[(size_t(y) * ref.width + x) * ref.channels + k]);
                            // The strict comparison keeps the first pixel, in row order, that has
                            // the largest difference.
                            if (d > worst)
                            {
                                worst = d;
                                worstX = x;
                                worstY = y;
                            }
                        }
                // Blending in two programs may round differently at each step, hence a margin of 2
                // out of 255 rather than equality.
                EXPECT_LE(worst, 2) << "at " << worstX << "," << worstY;
            }
        }
}

// Multiplying by 257 maps 0 to 0 and 255 to 65535, so both ends of the range are kept exactly; 128
// becomes 32896. The two renderers differ in nothing but the depth setting.
TEST_F(ProbePdf, SixteenBitsAreEightBitsTimes257)
{
    const std::string path =
        writeFile("sixteen.pdf", onePage("0 0 72 72", "0.3 0.6 0.9 rg 0 0 36 72 re f"));
    Renderer r8(path, settings("<BitsPerComponent>8</BitsPerComponent>").c_str());
    Renderer r16(path, settings("<BitsPerComponent>16</BitsPerComponent>").c_str());
    ASSERT_NE(r8.r, nullptr);
    ASSERT_NE(r16.r, nullptr);
    const Sizes s16 = sizesOf(r16.r);
    EXPECT_EQ(s16.bits, 16);
    // 72 pixels of 4 channels at 2 bytes each are 576 bytes, with no padding at the end of a row.
    EXPECT_EQ(s16.rowBytes, 72u * 4 * 2);
    // Both buffers hold one strip of 16 rows: 4608 samples, in 4608 and 9216 bytes.
    std::vector<uint8_t> a(72 * 4 * 16), b(72 * 4 * 2 * 16);
    ASSERT_EQ(api().getRect(r8.r, 0, 0, 72, 16, a.data()), 0);
    ASSERT_EQ(api().getRect(r16.r, 0, 0, 72, 16, b.data()), 0);
    // Samples are read in the machine's byte order. A multiple of 257 up to 65535 has two equal
    // bytes, so a swapped order would not be noticed by this test.
    const uint16_t* wide = reinterpret_cast<const uint16_t*>(b.data());
    size_t bad = 0;
    // The loop runs over all four channels, so coverage has to follow the same rule as colour.
    for (size_t i = 0; i < a.size(); ++i)
        bad += wide[i] != a[i] * 257;
    EXPECT_EQ(bad, 0u);
}

// ---------------------------------------------------------------------------------------------
// Hostile PDF files: never a crash, a hang or a renderer that reads outside its memory.

TEST_F(ProbePdf, HostilePdfFilesFailCleanly)
{
    // A well formed file, cut in half for the first case: everything after the middle is lost,
    // including the trailer.
    const std::string good = onePage("0 0 72 72", kSquare);
    struct Case
    {
        // Also becomes the file name, so it must not contain a slash.
        const char* name;
        std::string bytes;
    };
    // Each case breaks a different stage. The boxes upset the size computation, "pages-loop" has a
    // page tree that lists itself as its child, "content-garbage" upsets the interpreter, and
    // "huge-count" claims 2147483647 pages while its list of children is empty.
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"header-only", "%PDF-1.7\n"},
        {"garbage", "%PDF-1.4\n" + std::string(4096, '\x9c')},
        {"zero-box", onePage("0 0 0 0", kSquare)},
        {"negative-box", onePage("0 0 -72 -72", kSquare)},
        {"nan-box", onePage("0 0 nan nan", kSquare)},
        {"huge-box", onePage("0 0 1e30 1e30", kSquare)},
        {"pages-loop", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [2 0 R] /Count 1 >> endobj\n"
                       "trailer << /Root 1 0 R >>\n%%EOF\n"},
        {"content-garbage", onePage("0 0 72 72", "q 1 0 0 rg BT /F9 Tf (x) Tj ET 1e400 0 m "
                                                 "-1e400 nan l S Q \x01\x02\xff EI BI ID")},
        {"huge-count", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [] /Count 2147483647 >> endobj\n"
                       "trailer << /Root 1 0 R >>\n%%EOF\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(std::string(c.name) + ".pdf", c.bytes);
        // The answers of the calls are ignored on purpose. The test asks for one thing: that the
        // child gets through all of them and exits with 0 in time.
        expectFinishes(20, [&] {
            api().isValid(path.c_str());
            api().getPages(path.c_str());
            double box[4];
            api().getBoundingBox(path.c_str(), box, 0);
            api().getBoundingBox(path.c_str(), box, -1);
            // 1073741824, a page index far past the end of any file here; the line before tries a
            // negative one.
            api().getBoundingBox(path.c_str(), box, 1 << 30);
            // Null takes the path without settings, the second text the path that parses them, at
            // a quarter of 72 dpi.
            for (const char* s : {static_cast<const char*>(nullptr), "<RenderPdfSettings>"
                                                                     "<Dpi>18</Dpi>"
                                                                     "</RenderPdfSettings>"})
            {
                qorPDF_RENDERER* r = api().createRenderer(path.c_str(), s, 0);
                if (r)
                {
                    int w = 0, h = 0, ch = 0;
                    size_t rb = 0;
                    // Null is passed for each output that is not wanted, so the call also
                    // exercises skipping them.
                    api().getSizes(r, nullptr, &ch, nullptr, nullptr, nullptr, &w, &h, &rb);
                    // Bounds the allocation below for the oversized boxes. One row is read, not
                    // the page, so the height needs no upper limit.
                    if (w > 0 && h > 0 && w < 100000)
                    {
                        std::vector<uint8_t> dst(rb * 2);
                        api().getRect(r, 0, 0, w, 1, dst.data());
                    }
                    api().closeRenderer(&r);
                }
            }
        });
    }
}

TEST_F(ProbePdf, EmptyOrInvalidBoxesGiveNoRenderer)
{
    // The box is the page as displayed: x2 - x1 <= 0 or y2 - y1 <= 0 gives no renderer.
    for (const char* box : {"0 0 0 72", "0 0 72 0", "10 10 10 10"})
    {
        SCOPED_TRACE(box);
        const std::string path = writeFile("empty.pdf", onePage(box, kSquare));
        // Starts at zeros, so a box that the call leaves untouched counts as empty too.
        double b[4] = {};
        api().getBoundingBox(path.c_str(), b, 0);
        EXPECT_TRUE(b[2] - b[0] <= 0 || b[3] - b[1] <= 0)
            << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
        Renderer r(path, nullptr);
        EXPECT_EQ(r.r, nullptr);
    }
}

TEST_F(ProbePdf, PagesWhosePixelSizeOverflowsGiveNoRenderer)
{
    // 1,000,000 pt at 200,000 dpi is 2.8e9 pixels a side.
    const std::string path =
        writeFile("big.pdf", onePage("0 0 1000000 1000000", kSquare));
    // The width is reported as an int, whose largest value is 2147483647. Dividing 1,000,000
    // points by 72 and multiplying by 200,000 gives about 2.78e9, and by 1,000,000 about 1.39e10,
    // so neither fits.
    for (const char* dpi : {"200000", "1000000"})
    {
        SCOPED_TRACE(dpi);
        Renderer r(path, settings(std::string("<Dpi>") + dpi + "</Dpi>").c_str());
        EXPECT_EQ(r.r, nullptr);
    }
}

TEST_F(ProbePdf, LargeDpiIsHonouredOrRefusedNeverReplaced)
{
    // A renderer that exists draws at the resolution asked for.
    const std::string path = writeFile("one.pdf", onePage("0 0 72 72", kSquare));
    // The page is 72 points, one inch, so its width in pixels must equal the dpi value itself. The
    // values 1000000 and 1000001 lie next to each other to show a limit that would quietly lower
    // the second to the first.
    for (const char* dpi : {"1000000", "1000001", "10000000", "1e12"})
    {
        SCOPED_TRACE(dpi);
        Renderer r(path, settings(std::string("<Dpi>") + dpi + "</Dpi>").c_str());
        // Having no renderer is an accepted answer; a renderer with another resolution is not.
        if (r.r)
        {
            const Sizes s = sizesOf(r.r);
            // The float comparison allows 4 steps of the last place. Near 1,000,000 a step is
            // 0.0625, so a difference of 1 dpi is still caught.
            EXPECT_FLOAT_EQ(s.resX, static_cast<float>(std::atof(dpi)));
            EXPECT_EQ(s.width, static_cast<int>(std::atof(dpi)));
        }
    }
}

TEST_F(ProbePdf, NonPositiveOrNanDpiNeverMakesAnEmptyPageThatReads)
{
    // A renderer whose page is 0 or fewer pixels must not read past its buffers: either no
    // renderer, or getRect refuses.
    const std::string path = writeFile("dpi.pdf", onePage("0 0 72 72", kSquare));
    // The last value is positive yet gives 0.0001 of a pixel for a page of one inch, so rounding
    // decides whether the page is empty.
    for (const char* dpi : {"0", "-72", "nan", "-inf", "0.0001"})
    {
        SCOPED_TRACE(dpi);
        expectFinishes(20, [&] {
            Renderer r(path, settings(std::string("<Dpi>") + dpi + "</Dpi>").c_str());
            if (r.r)
            {
                const Sizes s = sizesOf(r.r);
                std::vector<uint8_t> dst(64 * 64 * 8);
                // The child fails with code 4 when both hold: the page has no pixels and a read of
                // one pixel still reports success. Either one alone is accepted.
                if ((s.width <= 0 || s.height <= 0) &&
                    api().getRect(r.r, 0, 0, 1, 1, dst.data()) == 0)
                    _exit(4);
            }
        });
    }
}

TEST_F(ProbePdf, HugeMediaBoxAtLowDpiRendersInBands)
{
    // 100 x 100 inches at 36 dpi: 3600 x 3600, bands of 64 rows under "MaxBandMemory" 1.
    const std::string path =
        writeFile("wide.pdf", onePage("0 0 7200 7200", "0 0 1 rg 0 0 7200 3600 re f"));
    // A row is 3600 x 4 = 14400 bytes, so the whole page would need about 52 million bytes. Under
    // 1 MiB the renderer has to draw it piece by piece.
    Renderer r(path, settings("<Dpi>36</Dpi><MaxBandMemory>1</MaxBandMemory>").c_str());
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    ASSERT_EQ(s.width, 3600);
    std::vector<uint8_t> row(s.rowBytes * 16);
    // The last 16 rows, 3584 to 3599. The fill covers the lower half in PDF coordinates, which is
    // rows 1800 to 3599 counted from the top, so these rows are blue.
    ASSERT_EQ(api().getRect(r.r, 0, 3584, s.width, 16, row.data()), 0);
    EXPECT_EQ(row[s.rowBytes * 15 + 0], 0);
    EXPECT_EQ(row[s.rowBytes * 15 + 2], 255);
    // Going back to the top after the bottom makes the renderer draw a band again that lies before
    // the current one.
    ASSERT_EQ(api().getRect(r.r, 0, 0, s.width, 16, row.data()), 0);
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[3], 0) << "no coverage on blank paper";
}

// ---------------------------------------------------------------------------------------------
// getRect arguments.

TEST_F(ProbePdf, RectanglesOutsideThePageOrOneBandAreRefused)
{
    const std::string path = writeFile("rect.pdf", onePage("0 0 72 72", kSquare));
    Renderer r(path, nullptr);
    ASSERT_NE(r.r, nullptr);
    // One page of 72 x 72 x 4 bytes and 64 spare ones, filled with a pattern that is neither 0 nor
    // 255, so the blue found later must come from a successful read.
    std::vector<uint8_t> dst(72 * 4 * 72 + 64, 0xAB);
    const int big = std::numeric_limits<int>::max();
    struct Case
    {
        int x, y, w, h;
    };
    // The edge cases are one step over: 71 + 2 is 73 on a page of 72. The cases with the largest
    // int make x + w or y + h overflow when added as ints, so a bounds check written as a plain
    // sum would wrap to a negative number and accept them. The last case starts at the smallest
    // int.
    for (const Case& c : {Case{-1, 0, 1, 1}, Case{0, -1, 1, 1}, Case{71, 0, 2, 1},
                          Case{0, 71, 1, 2}, Case{0, 0, -1, 1}, Case{0, 0, 1, -1},
                          Case{big, 0, 1, 1}, Case{1, 0, big, 1}, Case{0, 1, 1, big},
                          Case{0, big, 1, 1}, Case{72, 0, 1, 1}, Case{-big - 1, 0, 2, 1}})
    {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(api().getRect(r.r, c.x, c.y, c.w, c.h, dst.data()), -1);
    }
    // After refusals the renderer still works.
    ASSERT_EQ(api().getRect(r.r, 0, 0, 72, 1, dst.data()), 0);
    // The page is blue from its first pixel, so these bytes also prove that the refused calls left
    // the renderer usable.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(api().getRect(nullptr, 0, 0, 1, 1, dst.data()), -1);
    EXPECT_EQ(api().getRect(r.r, 0, 0, 1, 1, nullptr), -1);
}

TEST_F(ProbePdf, ZeroSizedRectangleWritesNothing)
{
    const std::string path = writeFile("zero.pdf", onePage("0 0 72 72", kSquare));
    Renderer r(path, nullptr);
    ASSERT_NE(r.r, nullptr);
    // Eight bytes with a known pattern stand in for the destination; a single byte written would
    // change one of them.
    uint8_t guard[8];
    std::memset(guard, 0xAB, sizeof guard);
    const int a = api().getRect(r.r, 0, 0, 0, 0, guard);
    // Whether an empty rectangle counts as done or as refused is left open. What matters is that
    // the guard bytes stay as they were.
    EXPECT_TRUE(a == 0 || a == -1);
    for (uint8_t g : guard)
        EXPECT_EQ(g, 0xAB);
}

// ---------------------------------------------------------------------------------------------
// Bit depths and channel counts from the settings.

TEST_F(ProbePdf, BitDepthsOtherThan8And16AreRefusedByGetRect)
{
    const std::string path = writeFile("bits.pdf", onePage("0 0 72 72", kSquare));
    // The list has depths that sound plausible, such as 1, 4 and 12, next to zero, a negative
    // number and the largest int, which upset a row size computed from the depth.
    for (const char* bits : {"1", "2", "4", "12", "32", "0", "-8", "2147483647"})
    {
        SCOPED_TRACE(bits);
        expectFinishes(20, [&] {
            Renderer r(path, settings(std::string("<BitsPerComponent>") + bits +
                                      "</BitsPerComponent>")
                                 .c_str());
            // The renderer may or may not be created with such a depth. If it exists, getRect has
            // to answer exactly -1.
            if (r.r)
            {
                // Room for 4 rows of 72 pixels with 4 channels at up to 8 bytes a sample, more
                // than any listed depth up to 32 would write.
                std::vector<uint8_t> dst(72 * 4 * 8 * 4, 0);
                if (api().getRect(r.r, 0, 0, 72, 4, dst.data()) != -1)
                    _exit(5);
            }
        });
    }
}

TEST_F(ProbePdf, HostileComponentCountsFailCleanly)
{
    const std::string path = writeFile("nc.pdf", onePage("0 0 72 72", kSquare));
    // Below one, just above 32, and far beyond: the last value overflows an int as soon as one is
    // added for coverage.
    for (const char* nc : {"0", "-3", "33", "1000000", "2147483647"})
    {
        SCOPED_TRACE(nc);
        expectFinishes(30, [&] {
            Renderer r(path, settings(std::string("<Colorspace>MC</Colorspace><NComponents>") +
                                      nc + "</NComponents>")
                                 .c_str());
            if (r.r)
            {
                const Sizes s = sizesOf(r.r);
                // Keeps the buffer small. A renderer that reports more than 64 channels is created
                // and closed, but not read.
                if (s.channels > 0 && s.channels <= 64)
                {
                    // At least one byte, so that the pointer handed over is not that of an empty
                    // vector.
                    std::vector<uint8_t> dst(s.rowBytes > 0 ? s.rowBytes : 1);
                    const int a = api().getRect(r.r, 0, 0, 72, 1, dst.data());
                    // A read that succeeds promises tightly packed rows of one byte per sample:
                    // with 34 channels reported, a row must be 2448 bytes.
                    if (a == 0 && s.rowBytes != size_t(72) * s.channels)
                        _exit(6);
                }
            }
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Settings text.

TEST_F(ProbePdf, SettingsComponentsAndSizes)
{
    // A page of 595 points is 595 pixels wide at 72 dpi, so the width in each case shows the
    // resolution in use.
    const std::string path = writeFile("a4.pdf", onePage("0 0 595 842", kSquare));
    struct Case
    {
        const char* name;
        const char* text;
        int model, channels, width;
        float res;
    };
    // Null settings give 4 channels, but text that holds no usable settings gives 3, that is, no
    // coverage channel; other tests recognise ignored settings by that number. Element names and
    // colour names match in any letter case. For 150.2 dpi the width follows from 151, since 595 x
    // 151 / 72 is about 1248, while the reported resolution stays 150.2. Of two Dpi elements the
    // second counts: 595 x 2 = 1190.
    const Case cases[] = {
        {"none", nullptr, 0, 4, 595, 72},
        {"garbage", "not xml at all <", 0, 3, 595, 72},
        {"other root", "<Other><Dpi>144</Dpi></Other>", 0, 3, 595, 72},
        {"cmyk", "<RenderPdfSettings><Colorspace>cmyk</Colorspace></RenderPdfSettings>", 1, 5,
         595, 72},
        {"gray", "<RenderPdfSettings><COLORSPACE>GRAY</COLORSPACE></RenderPdfSettings>", 4, 2,
         595, 72},
        {"dpi 150.2", "<RenderPdfSettings><dpi>150.2</dpi></RenderPdfSettings>", 0, 4, 1248,
         150.2f},
        {"later wins", "<RenderPdfSettings><Dpi>10</Dpi><Dpi>144</Dpi></RenderPdfSettings>", 0,
         4, 1190, 144},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Renderer r(path, c.text);
        ASSERT_NE(r.r, nullptr);
        const Sizes s = sizesOf(r.r);
        EXPECT_EQ(s.model, c.model);
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.width, c.width);
        EXPECT_FLOAT_EQ(s.resX, c.res);
        EXPECT_FLOAT_EQ(s.resY, c.res);
    }
}

TEST_F(ProbePdf, HostileSettingsXmlIsIgnoredOrReadSafely)
{
    const std::string path = writeFile("xml.pdf", onePage("0 0 72 72", kSquare));
    // Holds a number that would be a valid resolution. If the external entity were expanded into
    // the Dpi element, the page would be 300 pixels wide instead of 72.
    const std::string secret = writeFile("secret.txt", "300");
    struct Case
    {
        const char* name;
        std::string text;
        int width; // 72 when the settings are ignored or the entity is not expanded
    };
    // Builds nine levels of entities on top of l0, each naming the one before ten times. Expanding
    // l9 would give a billion copies of "lol", about 3 GB of text.
    std::string laughs;
    laughs = "<?xml version=\"1.0\"?><!DOCTYPE RenderPdfSettings [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
    {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    // The entity sits in a setting other than the resolution, so the expected width is 72 whether
    // or not the settings are accepted.
    laughs += "]><RenderPdfSettings><EtcPath>&l9;</EtcPath></RenderPdfSettings>";
    // A width of -1 means that any size will do, for values where several answers are acceptable;
    // those cases check just that the call ends normally.
    const std::vector<Case> cases = {
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE RenderPdfSettings [<!ENTITY x SYSTEM \"file://" +
             secret + "\">]><RenderPdfSettings><Dpi>&x;</Dpi></RenderPdfSettings>",
         72},
        {"billion laughs", laughs, 72},
        {"huge dpi", settings("<Dpi>1e308</Dpi>"), -1},
        {"dpi text", settings("<Dpi>seventy</Dpi>"), -1},
        {"deep nesting", "<RenderPdfSettings>" + std::string(100000, '<') + "</RenderPdfSettings>",
         72},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectFinishes(30, [&] {
            Renderer r(path, c.text.c_str());
            // Having no renderer passes as well. Code 7 reports a renderer whose width differs
            // from the expected one.
            if (r.r && c.width >= 0 && sizesOf(r.r).width != c.width)
                _exit(7);
        });
    }
}

TEST_F(ProbePdf, SettingsPathThatIsNotARegularFileIsIgnored)
{
    const std::string path = writeFile("path.pdf", onePage("0 0 72 72", kSquare));
    // Opening a FIFO for reading waits until somebody opens it for writing, which nobody does
    // here. A library that opened it like a file would hang until the alarm.
    const std::string fifo = folder() + "/settings.fifo";
    // The result is not checked. If the FIFO exists already, as it can when the child runs this
    // code again, the call fails and changes nothing.
    mkfifo(fifo.c_str(), 0600);
    const std::string xmlFile = writeFile("settings.xml", settings("<Dpi>144</Dpi>"));
    {
        // The control case: the settings argument can be the path of a file, and a regular one is
        // read. Without this check the loop below would also pass if paths were not supported at
        // all.
        Renderer r(path, xmlFile.c_str());
        ASSERT_NE(r.r, nullptr);
        EXPECT_EQ(sizesOf(r.r).width, 144) << "settings read from a file path";
    }
    // Valid settings followed by 1,100,000 spaces. The file must be turned down for its size, so
    // its 144 dpi must not take effect.
    const std::string big = writeFile("big.xml", settings("<Dpi>144</Dpi>") +
                                                     std::string(1100000, ' '));
    for (const std::string& s : {std::string("/dev/zero"), fifo, folder(), big})
    {
        SCOPED_TRACE(s);
        expectFinishes(20, [&] {
            Renderer r(path, s.c_str());
            // Three channels are the mark of settings that were ignored. The renderer itself must
            // still be there.
            if (!r.r || sizesOf(r.r).channels != 3)
                _exit(8);
        });
    }
}

TEST_F(ProbePdf, OutputProfileThatIsNotARegularFileIsAbsent)
{
    const std::string path = writeFile("prof.pdf", onePage("0 0 72 72", kSquare));
    const std::string fifo = folder() + "/profile.fifo";
    mkfifo(fifo.c_str(), 0600);
    // A thousand bytes that are no ICC profile. They are handed back unchanged all the same, so
    // getOutputProfile passes on the content of the file without judging it.
    const std::string bytes = writeFile("bytes.icc", std::string(1000, 'x'));
    {
        Renderer r(path, settings("<OutputProfile>" + bytes + "</OutputProfile>").c_str());
        ASSERT_NE(r.r, nullptr);
        // Starts as a non-null value, so that the check for null in the loop below, which does the
        // same, shows that the library wrote to it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(api().getOutputProfile(r.r, &p), 1000);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::memcmp(p, bytes.empty() ? "" : std::string(1000, 'x').data(), 1000), 0);
        // The block belongs to the caller and is released with free.
        std::free(p);
    }
    // Larger than a profile may be: a sparse file of 300 MiB.
    const std::string huge = writeFile("huge.icc", "");
    // Extends the empty file to 314572800 bytes without writing them, so the test needs hardly any
    // disk space or time.
    if (truncate(huge.c_str(), 300L << 20) != 0)
        ADD_FAILURE() << "truncate";
    for (const std::string& s : {std::string("/dev/zero"), fifo, folder(),
                                 folder() + "/missing.icc", huge})
    {
        SCOPED_TRACE(s);
        expectFinishes(20, [&] {
            Renderer r(path, settings("<OutputProfile>" + s + "</OutputProfile>").c_str());
            if (!r.r)
                _exit(9);
            void* p = reinterpret_cast<void*>(1);
            // An absent profile is reported as size 0 together with a null pointer; either one
            // missing ends the child with code 10.
            if (api().getOutputProfile(r.r, &p) != 0 || p != nullptr)
                _exit(10);
            std::vector<uint8_t> dst(72 * 4);
            // Draws a row to show that the renderer gets by without the profile. Its answer is not
            // checked, just that the call returns.
            api().getRect(r.r, 0, 0, 72, 1, dst.data());
        });
    }
}

TEST_F(ProbePdf, KitSettingsFileThatNeverEndsIsSkipped)
{
    const std::string path = writeFile("ini.pdf", onePage("0 0 72 72", kSquare));
    const std::string fifo = folder() + "/ini.fifo";
    mkfifo(fifo.c_str(), 0600);
    // One readable line, followed by one made of bytes that are not text.
    const std::string ini = writeFile("kit.ini", "Intent[Fill][RGB]=Perceptual\n\x01\xff=\n");
    // A device that delivers bytes without end, a FIFO without a writer, a folder, and a regular
    // file with odd content.
    for (const std::string& file : {std::string("/dev/zero"), fifo, folder(), ini})
    {
        SCOPED_TRACE(file);
        expectFinishes(20, [&] {
            Renderer r(path, settings("<CDocIniFile>" + file + "</CDocIniFile>").c_str());
            std::vector<uint8_t> row(72 * 4);
            // In all four cases the page must be drawn as if the setting were absent: the row is
            // read and its first pixel is blue.
            if (!r.r || api().getRect(r.r, 0, 0, 72, 1, row.data()) != 0 || row[2] != 255)
                _exit(50);
        });
    }
}

TEST_F(ProbePdf, BandMemoryExtremesStillRender)
{
    // The fill covers the lower 360 points, so rows 0 to 359 are white and rows 360 to 719 blue.
    const std::string path =
        writeFile("band.pdf", onePage("0 0 72 720", "0 0 1 rg 0 0 72 360 re f"));
    // The values are in MiB and chosen around the limits of integers: 2048 MiB is 2^31 bytes, one
    // more than an int holds, while 2047 still fits; 4096 MiB is 2^32, which becomes 0 in 32 bits.
    // The others are negative, zero or too large for an int before any conversion to bytes.
    for (const char* mb : {"-1", "0", "2047", "2048", "4096", "99999999999", "-2147483648"})
    {
        SCOPED_TRACE(mb);
        Renderer r(path, settings(std::string("<MaxBandMemory>") + mb + "</MaxBandMemory>")
                             .c_str());
        ASSERT_NE(r.r, nullptr);
        std::vector<uint8_t> page;
        // Reads 45 strips of 16 rows, so a band that came out too small for a strip would be
        // refused here.
        ASSERT_TRUE(readPage(r.r, page));
        const Sizes s = sizesOf(r.r);
        // One pixel from each end of the page: the last row must be blue and the first white, so
        // rows were neither lost nor drawn twice at the seams between bands.
        EXPECT_EQ(page[(s.height - 1) * s.rowBytes + 2], 255);
        EXPECT_EQ(page[(s.height - 1) * s.rowBytes + 0], 0);
        EXPECT_EQ(page[0], 255);
    }
}

TEST_F(ProbePdf, VerticalBandsServeColumnsInsideOneBand)
{
    // The fill starts at x = 360, so the right half is blue and the left half white.
    const std::string path =
        writeFile("vert.pdf", onePage("0 0 720 72", "0 0 1 rg 360 0 360 72 re f"));
    Renderer r(path, settings("<VerticalBands>yes</VerticalBands><MaxBandMemory>1</"
                              "MaxBandMemory>")
                         .c_str());
    ASSERT_NE(r.r, nullptr);
    // A strip 16 pixels wide and 72 high, with its rows packed at 16 x 4 bytes, not at the row
    // size of the page.
    std::vector<uint8_t> col(72 * 4 * 16);
    // A column strip at the right edge, then the left.
    ASSERT_EQ(api().getRect(r.r, 700, 0, 16, 72, col.data()), 0);
    // The first pixel of the strip is (700, 0) on the page, inside the blue half.
    EXPECT_EQ(col[2], 255);
    EXPECT_EQ(col[0], 0);
    // The strip at the left lies before the one just read, so the renderer has to go back, and the
    // same pixel of the buffer turns white.
    ASSERT_EQ(api().getRect(r.r, 0, 0, 16, 72, col.data()), 0);
    EXPECT_EQ(col[2], 255);
    EXPECT_EQ(col[0], 255);
}

// ---------------------------------------------------------------------------------------------
// Queries and PostScript.

TEST_F(ProbePdf, QueriesOnHostileAndOddFiles)
{
    // The name of the file itself begins with a dash and reads like a command line option; it must
    // be treated as a file name.
    const std::string dash = folder() + "/-dNOSAFER.ps";
    {
        std::ofstream(dash) << "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\n%%Pages: 2\n"
                               "0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\n";
    }
    struct Case
    {
        const char* name;
        std::string path;
        // The box result is 0 in all these cases. It is 1 where other tests ask for the box of a
        // PDF page that opens, so callers can tell the two apart.
        int valid, pages, boxResult;
        double box[4];
    };
    // "(atend)" in the header defers a value to the trailer, where the query has to find it. An
    // unusable box falls back to 595 x 842, and an unusable page count or a file of another kind
    // to 1 page. A PDF that opens but has no pages is not valid and reports 0 pages.
    const std::vector<Case> cases = {
        {"dash name", dash, 1, 2, 0, {0, 0, 72, 72}},
        {"pages atend",
         writeFile("atend.ps", "%!PS\n%%Pages: (atend)\n%%BoundingBox: (atend)\nshowpage\n"
                               "%%Trailer\n%%Pages: 3\n%%BoundingBox: 1 2 30 40\n"),
         1, 3, 0, {1, 2, 30, 40}},
        {"negative pages", writeFile("neg.ps", "%!PS\n%%Pages: -5\nshowpage\n"), 1, 1, 0,
         {0, 0, 595, 842}},
        {"garbage box", writeFile("gbox.ps", "%!PS\n%%BoundingBox: nan x 1e999 -\nshowpage\n"),
         1, 1, 0, {0, 0, 595, 842}},
        {"png", writeFile("x.png", "\x89PNG\r\n\x1a\n"), 0, 1, 0, {0, 0, 595, 842}},
        {"empty", writeFile("empty.bin", ""), 0, 1, 0, {0, 0, 595, 842}},
        {"folder", folder(), 0, 1, 0, {0, 0, 595, 842}},
        {"missing", folder() + "/nope.pdf", 0, 1, 0, {0, 0, 595, 842}},
        {"no pages",
         writeFile("nopages.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                  "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                                  "trailer << /Root 1 0 R >>\n%%EOF\n"),
         0, 0, 0, {0, 0, 595, 842}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api().isValid(c.path.c_str()), c.valid);
        EXPECT_EQ(api().getPages(c.path.c_str()), c.pages);
        // Filled with -1 so that the fallback box is seen to be written and not merely left over.
        double box[4] = {-1, -1, -1, -1};
        EXPECT_EQ(api().getBoundingBox(c.path.c_str(), box, 0), c.boxResult);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(box[i], c.box[i]) << i;
    }
    EXPECT_EQ(api().isValid(nullptr), 0);
    EXPECT_EQ(api().isValid(""), 0);
}

// A copy of a PDF encrypted by mutool with the given passwords; empty when mutool fails.
std::string encrypted(const std::string& name, const std::string& plain,
                      const std::string& passwords)
{
    // Input and output have different names, so mutool does not write over the file it reads.
    const std::string in = writeFile(name + ".plain.pdf", plain);
    const std::string out = folder() + "/" + name;
    // The paths are quoted because the case names contain spaces; the password options are not,
    // because they must split into several arguments. A name with a single quote would break the
    // command.
    const std::string cmd = "mutool clean -E aes-256 " + passwords + " '" + in + "' '" + out +
                            "' >/dev/null 2>&1";
    // An empty string tells the caller that mutool is absent or failed, and the caller asserts on
    // it.
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

TEST_F(ProbePdf, PdfThatNeedsAPasswordIsNoDocument)
{
    const std::string plain = onePage("0 0 72 72", kSquare);
    struct Case
    {
        const char* name;
        const char* passwords;
        bool locked;
    };
    // A user password is needed to open the file. With an owner password alone it opens without
    // asking, so the second case must behave like any other document.
    for (const Case& c : {Case{"user password", "-U user -O owner", true},
                          Case{"owner password only", "-O owner", false}})
    {
        SCOPED_TRACE(c.name);
        const std::string path = encrypted(std::string(c.name) + ".pdf", plain, c.passwords);
        ASSERT_FALSE(path.empty());
        ::testing::internal::CaptureStdout();
        // The order of calls matters: the failure text is taken straight after isValid, before
        // other calls can replace it, and a second time after the renderer was refused.
        const int valid = api().isValid(path.c_str());
        // Copied into a string at once, so that the later calls cannot change what the check below
        // looks at.
        const std::string refusal = api().lastFailure();
        const int pages = api().getPages(path.c_str());
        double box[4] = {-1, -1, -1, -1};
        const int boxResult = api().getBoundingBox(path.c_str(), box, 0);
        Renderer r(path, nullptr);
        // The capture ends before the first check, so messages of gtest itself are not mistaken
        // for output of the library.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        if (c.locked)
        {
            EXPECT_EQ(valid, 0);
            EXPECT_EQ(pages, -1);
            EXPECT_EQ(boxResult, -1);
            // The box keeps the value it had before the call, so a refusal leaves the caller's
            // array alone.
            EXPECT_EQ(box[2], -1);
            EXPECT_EQ(r.r, nullptr);
            // The caller is told why, and says it; the library prints nothing.
            EXPECT_NE(refusal.find("needs a password"), std::string::npos) << refusal;
            EXPECT_NE(std::string(api().lastFailure()).find("needs a password"),
                      std::string::npos);
            // Covers standard output alone, over all the calls since the capture began.
            EXPECT_EQ(printed, "");
            continue;
        }
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(pages, 1);
        // An opened PDF page answers with 1, unlike the fallback and PostScript boxes.
        EXPECT_EQ(boxResult, 1);
        EXPECT_EQ(box[2], 72);
        ASSERT_NE(r.r, nullptr);
        std::vector<uint8_t> row(72 * 4);
        ASSERT_EQ(api().getRect(r.r, 0, 36, 72, 1, row.data()), 0);
        EXPECT_EQ(row[2], 255);
    }
}

TEST_F(ProbePdf, PostScriptNamedLikeAnOptionRendersAsAFile)
{
    const std::string dash = folder() + "/-sOutputFile=x.ps";
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the renderer opens it.
        std::ofstream(dash) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\n"
                               "0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\n";
    }
    Renderer r(dash, nullptr);
    ASSERT_NE(r.r, nullptr);
    std::vector<uint8_t> row(72 * 4);
    // Row 36 lies in the middle of the page, where the fill is certain to reach.
    ASSERT_EQ(api().getRect(r.r, 0, 36, 72, 1, row.data()), 0);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[2], 255);
}

TEST_F(ProbePdf, PostScriptThatReadsFilesIsNotTrusted)
{
    // Under SAFER reading another file fails: the page must not show the file's content as a
    // success, and the process must survive. A red page is drawn only when the read succeeds.
    const std::string secret = writeFile("psread.txt", "hello");
    // The read sits in a procedure run by "stopped", which catches the error, so the page is shown
    // in either case. The red fill comes after the read inside the same procedure, and a failed
    // read skips it.
    const std::string ps = writeFile(
        "psread.ps", "%!PS\n%%BoundingBox: 0 0 72 72\n"
                     "{ (" + secret + ") (r) file closefile 1 0 0 setrgbcolor 0 0 72 72 "
                     "rectfill } stopped pop showpage\n");
    expectFinishes(60, [&] {
        Renderer r(ps, nullptr);
        if (r.r)
        {
            std::vector<uint8_t> row(72 * 4);
            // Both channels are needed: white paper also has 255 in the first one, and just red
            // has 0 in the second.
            if (api().getRect(r.r, 0, 36, 72, 1, row.data()) == 0 && row[0] == 255 &&
                row[1] == 0)
                _exit(11);
        }
    });
}

TEST_F(ProbePdf, HostilePostScriptFailsCleanly)
{
    struct Case
    {
        const char* name;
        const char* text;
        int pixels; // 1: the first row draws, 0: it does not (a source that does not convert),
                    // -1: either, as long as the call ends
    };
    // Broken programs must give no pixels, even where a part of the page could have been drawn
    // before the error. Programs that end without showing a page may go either way. In "deep
    // recursion" the procedure calls itself before it does anything else, so it runs until a limit
    // of the interpreter stops it.
    const Case cases[] = {
        {"zero box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 0 0\nshowpage\n", 0},
        {"inverted box", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 0 0\nshowpage\n",
         0},
        {"undefined operator", "%!PS\n%%BoundingBox: 0 0 72 72\nnosuchoperator showpage\n",
         0},
        {"truncated", "%!PS\n%%BoundingBox: 0 0 72 72\n0 0 1 setrgbcolor 0 0 72 72 rectf",
         0},
        {"no page", "%!PS\n%%BoundingBox: 0 0 72 72\n", -1},
        {"quit", "%!PS\n%%BoundingBox: 0 0 72 72\nquit\n", -1},
        {"deep recursion", "%!PS\n%%BoundingBox: 0 0 72 72\n/f { f 1 } def f\n", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(std::string("ps-") + c.name + ".ps", c.text);
        expectFinishes(60, [&] {
            Renderer r(path, nullptr);
            // Stays false when there is no renderer, so refusing at creation and refusing at the
            // first row count as the same answer.
            bool drawn = false;
            if (r.r)
            {
                const Sizes s = sizesOf(r.r);
                std::vector<uint8_t> row(s.rowBytes);
                drawn = api().getRect(r.r, 0, 0, s.width, 1, row.data()) == 0;
            }
            // A value of -1 skips the comparison; in that case reaching this line in time is the
            // whole check.
            if (c.pixels >= 0 && drawn != (c.pixels == 1))
                _exit(60);
        });
    }
}

TEST_F(ProbePdf, EndlessPostScriptDoesNotHoldTheLibrary)
{
    // A program that never ends is stopped at its time limit, gives no pixels, and holds
    // neither the caller for longer nor the conversion of another file meanwhile.
    const std::string endless =
        writeFile("endless.ps", "%!PS\n%%BoundingBox: 0 0 72 72\n{ } loop\n");
    const std::string fine = writeFile(
        "fine.ps", "%!PS\n%%BoundingBox: 0 0 72 72\n0 0 1 setrgbcolor 0 0 72 72 rectfill "
                   "showpage\n");
    expectFinishes(60, [&] {
        // Atomic because the main thread reads it while the other thread may be writing it.
        std::atomic<bool> endlessDone{false};
        // Plain ints are enough for these two: they are written by the thread and read after join,
        // which orders the accesses.
        int first = 0, second = 0;
        std::thread stuck([&] {
            Renderer r(endless, settings("<PostScriptTimeLimit>4</PostScriptTimeLimit>").c_str());
            std::vector<uint8_t> row(72 * 4);
            first = r.r ? api().getRect(r.r, 0, 0, 72, 1, row.data()) : -1;
            // Tries the same file a second time, in a new renderer, to see that a program stopped
            // once is refused again instead of giving a half finished result.
            Renderer again(endless,
                           settings("<PostScriptTimeLimit>4</PostScriptTimeLimit>").c_str());
            second = again.r ? api().getRect(again.r, 0, 70, 72, 1, row.data()) : -1;
            endlessDone = true;
        });
        {
            Renderer r(fine, nullptr);
            std::vector<uint8_t> row(72 * 4);
            // Runs while the other conversion is meant to be still busy. It has to succeed with
            // blue pixels on its own.
            if (!r.r || api().getRect(r.r, 0, 0, 72, 1, row.data()) != 0 || row[2] != 255)
                _exit(61);
            // The flag is set after both attempts on the endless file, each with its limit of 4
            // seconds. If it is set by now, the short conversion took as long as the two together.
            if (endlessDone)
                _exit(62);      // waited for the stuck conversion
        }
        // Must come before the two results are read, and before the thread object is destroyed,
        // since destroying a thread that can still be joined ends the program. The _exit calls
        // above may skip it because they end the process at once.
        stuck.join();
        if (first != -1 || second != -1)
            _exit(63);
    });
}

TEST_F(ProbePdf, PostScriptCannotTouchTheCallersTemporaryFolder)
{
    // Under -dSAFER Ghostscript may use its temporary folder: the caller's must be out of reach.
    const std::string tmp = folder() + "/callertmp";
    // Has to come first: the two files below are written into this folder.
    mkdir(tmp.c_str(), 0700);
    const std::string secret = writeFile("callertmp/secret.txt", "secret");
    const std::string victim = writeFile("callertmp/victim.txt", "victim");
    // This file is not created here. Its existence after the run means that the program could
    // write into the folder.
    const std::string written = tmp + "/written.txt";
    // Red when the read succeeds, blue otherwise.
    const std::string ps = writeFile(
        "tmp-hostile.ps",
        "%!PS\n%%BoundingBox: 0 0 72 72\n"
        "{ (" + written + ") (w) file dup (x) writestring closefile } stopped pop\n"
        "{ (" + victim + ") deletefile } stopped pop\n"
        "/red false def { (" + secret + ") (r) file closefile /red true def } stopped pop\n"
        "red { 1 0 0 } { 0 0 1 } ifelse setrgbcolor 0 0 72 72 rectfill showpage\n");
    expectFinishes(60, [&] {
        // Set in the child, so the environment of the test process stays as it is, and before the
        // renderer is created, so the conversion sees it.
        setenv("TMPDIR", tmp.c_str(), 1);
        Renderer r(ps, nullptr);
        std::vector<uint8_t> row(72 * 4);
        // The page has to be drawn here; a failed conversion would leave nothing to judge the read
        // by.
        if (!r.r || api().getRect(r.r, 0, 36, 72, 1, row.data()) != 0)
            _exit(31);
        if (!(row[0] == 0 && row[2] == 255))
            _exit(32);      // the file was read
        struct stat st;
        // stat returning 0 means that the file exists, so the write went through.
        if (stat(written.c_str(), &st) == 0)
            _exit(33);
        // A failing stat means that the file is gone, so the deletion went through.
        if (stat(victim.c_str(), &st) != 0)
            _exit(34);
    });
}

// The page of the file, rendered with no settings, is 72 x 36 pixels of pure blue.
void expectBlue72By36(const std::string& path, int pageIndex)
{
    // The assertions below return from this function but not from the test that called it. Callers
    // that go on afterwards wrap the call in ASSERT_NO_FATAL_FAILURE.
    Renderer r(path, nullptr, pageIndex);
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    // Both sizes are fixed before the loop, which indexes 72 x 36 pixels of 4 bytes each.
    ASSERT_EQ(s.width, 72);
    ASSERT_EQ(s.height, 36);
    std::vector<uint8_t> page;
    ASSERT_TRUE(readPage(r.r, page));
    size_t notBlue = 0;
    // Looks at the three colour bytes; the fourth, coverage, is left out.
    for (int i = 0; i < 72 * 36; ++i)
        notBlue += !(page[i * 4] == 0 && page[i * 4 + 1] == 0 && page[i * 4 + 2] == 255);
    EXPECT_EQ(notBlue, 0u);
}

TEST_F(ProbePdf, PostScriptWithABoxIsDrawnFromTheBox)
{
    struct Case
    {
        const char* name;
        std::string text;
        int page;
    };
    // The rectangle is exactly the box: it starts at (100, 100) and is 172 - 100 = 72 wide and 136
    // - 100 = 36 high. The page is blue throughout if the box corner is moved to the origin;
    // without that shift white would show.
    const std::string blue = "0 0 1 setrgbcolor 100 100 72 36 rectfill showpage\n";
    // The header forms must not matter, and a page size set by the program must not win over the
    // box. In the last case the first page is red, so drawing the wrong page cannot pass for the
    // second.
    const std::vector<Case> cases = {
        {"EPSF header", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 172 136\n" + blue, 0},
        {"no EPSF header", "%!PS-Adobe-3.0\n%%BoundingBox: 100 100 172 136\n" + blue, 0},
        {"bare header", "%!\n%%BoundingBox: 100 100 172 136\n" + blue, 0},
        {"program sets a page size",
         "%!PS\n%%BoundingBox: 100 100 172 136\n<< /PageSize [612 792] >> setpagedevice\n" +
             blue,
         0},
        {"second page",
         "%!PS\n%%BoundingBox: 100 100 172 136\n%%Pages: 2\n"
         "1 0 0 setrgbcolor 100 100 72 36 rectfill showpage\n" + blue,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(std::string("boxed-") + c.name + ".ps", c.text);
        ASSERT_NO_FATAL_FAILURE(expectBlue72By36(path, c.page));
    }
}

TEST_F(ProbePdf, RotatedCroppedPageIsBoxedAsDisplayed)
{
    // The crop box leaves 150 x 100 points of the 200 x 100 page, and the turn by 90 degrees makes
    // that 100 x 150 as displayed.
    const std::string path = writeFile(
        "rot.pdf", onePage("0 0 200 100", "0 0 1 rg 0 0 50 100 re f",
                           "/CropBox [0 0 150 100] /Rotate 90"));
    double box[4] = {};
    // The box call has to take both crop and rotation into account, since its size must agree with
    // that of the renderer below.
    ASSERT_EQ(api().getBoundingBox(path.c_str(), box, 0), 1);
    EXPECT_DOUBLE_EQ(box[2] - box[0], 100);
    EXPECT_DOUBLE_EQ(box[3] - box[1], 150);
    Renderer r(path, nullptr);
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 150);
    const Page ref = mutoolDraw(path, 72, "rgb");
    // The loop below uses 100 as the row length of the reference, so this has to hold first.
    ASSERT_EQ(ref.width, 100);
    std::vector<uint8_t> page;
    ASSERT_TRUE(readPage(r.r, page));
    size_t diff = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < 3; ++k)
                diff += page[y * s.rowBytes + x * 4 + k] != ref.pixels[(y * 100 + x) * 3 + k];
    EXPECT_EQ(diff, 0u);
}

TEST_F(ProbePdf, PageIndexOutOfRangeGivesNoRenderer)
{
    // The two pages have different widths, 72 and 144, so the width tells which page a renderer
    // shows.
    const std::string path =
        writeFile("two.pdf", makePdf({{"0 0 72 72", kSquare}, {"0 0 144 72", kSquare}}));
    EXPECT_EQ(api().getPages(path.c_str()), 2);
    for (int page : {2, 1000, -1, std::numeric_limits<int>::min()})
    {
        SCOPED_TRACE(page);
        expectFinishes(20, [&] {
            Renderer r(path, nullptr, page);
            // What must not happen is a renderer that cannot deliver its first row; code 12
            // reports that.
            if (r.r)
            {
                // Sized for a row of the wider page, and the check of the width below keeps the
                // read within it.
                std::vector<uint8_t> dst(144 * 4);
                const Sizes s = sizesOf(r.r);
                if (s.width > 0 && s.width <= 144 &&
                    api().getRect(r.r, 0, 0, s.width, 1, dst.data()) != 0)
                    _exit(12);
            }
        });
    }
    // Indexes count from 0, so 1 is the second page and the last one that exists.
    Renderer second(path, nullptr, 1);
    ASSERT_NE(second.r, nullptr);
    EXPECT_EQ(sizesOf(second.r).width, 144);
}

TEST_F(ProbePdf, LongAndWidePathsAreSafe)
{
    expectFinishes(20, [&] {
        // Longer than the 4096 bytes that Linux allows for a path, so no such file can be opened,
        // and a fixed buffer of that size could not hold it.
        std::string longPath(5000, 'a');
        api().isValid(longPath.c_str());
        api().getPages(longPath.c_str());
        Renderer r(longPath, nullptr);
    });
}

TEST_F(ProbePdf, Utf16PathsOpenTheFile)
{
    const std::string path = writeFile("wide.pdf", onePage("0 0 72 72", kSquare));
    // The byte order mark of little-endian UTF-16, which tells the library that the path is not
    // plain bytes.
    std::string wide = "\xFF\xFE";
    // Adds a zero after each byte, so "/" becomes 2F 00. This is right for ASCII characters, so
    // the test folder must have an ASCII path.
    for (char ch : path)
    {
        wide += ch;
        wide += '\0';
    }
    // The terminator is one 16-bit zero. The length is given because a string built from the
    // literal alone would stop at its first zero and add nothing.
    wide += std::string("\0\0", 2);
    qorPDF_RENDERER* w = api().createRenderer(wide.data(), nullptr, 0);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> row(72 * 4);
    EXPECT_EQ(api().getRect(w, 0, 0, 72, 1, row.data()), 0);
    EXPECT_EQ(row[2], 255);
    api().closeRenderer(&w);
}

// Turns a profile built in memory into a file whose path can stand in the OutputProfile setting.
std::string saveProfile(const std::string& name, cmsHPROFILE profile)
{
    return writeFile(name, pdfprobe::profileBytes(profile));
}

TEST_F(ProbePdf, OutputProfileOfAnotherModelNeverOverrunsTheBand)
{
    // The band holds the renderer's own channels whatever space the output profile has.
    const std::string path =
        writeFile("mismatch.pdf", onePage("0 0 72 72", "0.2 0.4 0.6 rg 0 0 72 72 re f"));
    const std::string rgb = saveProfile("srgb.icc", cmsCreate_sRGBProfile());
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // The curve is freed after the profile has been written out, so nothing still needs it by
    // then.
    const std::string gray = saveProfile("gray.icc", cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    const std::string junk = writeFile("junk.icc", std::string(4096, '\x5a'));
    // 4 spaces, 3 profiles and 2 depths make 24 child processes. Most pairs disagree in their
    // number of channels, which is the point: LAB with a gray profile, for example, or CMYK with
    // an RGB one.
    for (const char* space : {"RGB", "CMYK", "GRAY", "LAB"})
        for (const std::string& profile : {rgb, gray, junk})
            for (const char* bits : {"8", "16"})
            {
                SCOPED_TRACE(std::string(space) + " " + profile + " " + bits);
                expectFinishes(30, [&] {
                    Renderer r(path, settings(std::string("<Colorspace>") + space +
                                              "</Colorspace><OutputProfile>" + profile +
                                              "</OutputProfile><BitsPerComponent>" + bits +
                                              "</BitsPerComponent>")
                                         .c_str());
                    if (!r.r)
                        _exit(20);
                    const Sizes s = sizesOf(r.r);
                    // Sized from what the renderer reports, with nothing to spare. For CMYK at 16
                    // bits that is 72 x 5 x 2 x 16 = 11520 bytes, so a write based on the channels
                    // of the profile would leave the buffer and show under a sanitizer.
                    std::vector<uint8_t> dst(s.rowBytes * 16);
                    // May succeed or refuse; the check is that the child ends normally.
                    api().getRect(r.r, 0, 0, s.width, 16, dst.data());
                });
            }
}

TEST_F(ProbePdf, SpotColorValuesReplaceTheAlternate)
{
    const std::string content = "/CS0 cs 1 scn 0 0 72 72 re f";
    // At full tint the alternate of this spot is pure cyan. In a PDF name "#20" stands for a
    // space, so the settings have to name the spot as "Spot A".
    const std::string path = writeFile(
        "spot.pdf",
        onePage("0 0 72 72", content,
                "/Resources << /ColorSpace << /CS0 [/Separation /Spot#20A /DeviceCMYK "
                "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] >> >>"));
    struct Case
    {
        const char* name;
        std::string text;
        uint8_t c, m;
    };
    // Without values the document's cyan appears. With them the named spot becomes magenta, so
    // cyan drops to 0 and magenta rises to 255. Spot B does not occur in the file, and its entry
    // must not disturb anything.
    for (const Case& c : {Case{"alternate", settings("<Colorspace>CMYK</Colorspace>"), 255, 0},
                          Case{"spot values",
                               settings("<Colorspace>CMYK</Colorspace>"
                                        "<SpotColor>0 1 0 0 (Spot A)</SpotColor>"
                                        "<SpotColor>1 0 0 0 (Spot B)</SpotColor>"),
                               0, 255}})
    {
        SCOPED_TRACE(c.name);
        Renderer r(path, c.text.c_str());
        ASSERT_NE(r.r, nullptr);
        std::vector<uint8_t> row(72 * 5);
        ASSERT_EQ(api().getRect(r.r, 0, 36, 72, 1, row.data()), 0);
        // Pixels are 5 bytes wide, four inks and coverage; column 36 is the middle of the row.
        EXPECT_EQ(row[36 * 5 + 0], c.c);
        EXPECT_EQ(row[36 * 5 + 1], c.m);
        EXPECT_EQ(row[36 * 5 + 4], 255) << "coverage";
    }
}

TEST_F(ProbePdf, SpotColorValuesReachEveryUseOfTheColorant)
{
    // One strip of the page per use, each painted with spot A at full tint (and B where
    // named). The document's alternate for both is cyan; the settings give A magenta, B yellow.
    const std::string cyan = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] "
                             "/N 1 >>";
    // A and B share the same alternate, so without the settings they look alike; any difference
    // between them must come from the given values.
    const std::string sepA = "[/Separation /SpotA /DeviceCMYK " + cyan + "]";
    const std::string sepB = "[/Separation /SpotB /DeviceCMYK " + cyan + "]";
    struct Case
    {
        const char* name;
        std::string content;
        uint8_t m, y;   // expected with the given values
    };
    // Each content paints far beyond its strip and is clipped to it later. "DeviceN with unused
    // cyan" sets cyan to 0 and the spot to 1, so just the spot may show. "indexed" picks entry 1
    // of a table over spot B, whose tint is FF, and is the one case that expects yellow alone.
    const std::vector<Case> cases = {
        {"fill", "/A cs 1 scn 0 0 72 200 re f", 255, 0},
        {"stroke", "/A CS 1 SCN 200 w 0 40 m 72 40 l S", 255, 0},
        {"axial shading", "/S sh", 255, 0},
        {"image", "72 0 0 200 0 0 cm /I Do", 255, 0},
        {"DeviceN of one", "/N1 cs 1 scn 0 0 72 200 re f", 255, 0},
        {"DeviceN of two", "/N2 cs 1 1 scn 0 0 72 200 re f", 255, 255},
        {"DeviceN with a process colorant", "/NP cs 1 1 scn 0 0 72 200 re f", 255, 255},
        {"DeviceN with unused cyan", "/NC cs 0 1 scn 0 0 72 200 re f", 255, 0},
        {"indexed", "/X cs 1 sc 0 0 72 200 re f", 0, 255},
    };
    FixturePage page;
    // Ten points per case, so 9 cases give a page of 90 points, and a new case makes the page grow
    // by itself.
    page.height = 10.0 * cases.size();
    // Objects 5 and 6 are the image and the function passed to pdfText below. Both numbers have to
    // change if the page gets more objects before them or the order of the two is swapped.
    page.resources =
        "/ColorSpace << /A " + sepA + " /N1 [/DeviceN [/SpotA] /DeviceCMYK " + cyan +
        "] /N2 [/DeviceN [/SpotA /SpotB] /DeviceCMYK 6 0 R]"
        " /NP [/DeviceN [/SpotA /Yellow] /DeviceCMYK 6 0 R]"
        " /NC [/DeviceN [/Cyan /SpotA] /DeviceCMYK 6 0 R] /X [/Indexed " + sepB +
        " 1 <00FF>] >> /Shading << /S << /ShadingType 2 /ColorSpace " + sepA +
        " /Coords [0 0 72 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >>"
        " /Extend [true true] >> >> /XObject << /I 5 0 R >>";
    // Each strip sets its own clip between q and Q, so colour, matrix and clip of one case do not
    // carry over to the next.
    for (size_t i = 0; i < cases.size(); ++i)
        page.content += "q 0 " + std::to_string(10 * i) + " 72 10 re W n " + cases[i].content +
                        " Q\n";
    // One pixel with the sample FF, which is full tint, stretched over the strip by the matrix in
    // the case.
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 "
                              "/ColorSpace " + sepA + " /BitsPerComponent 8 /Length 1 >>\n"
                              "stream\n\xff\nendstream";
    // Two tints onto cyan: a calculator function.
    const std::string mix = "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] "
                            "/Length 13 >>\nstream\n{ add 0 0 0 }\nendstream";
    const std::string path = writeFile("spots-everywhere.pdf", pdfText({page}, "", {image, mix}));
    const std::string given = settings("<Colorspace>CMYK</Colorspace>"
                                       "<SpotColor>0 1 0 0 (SpotA)</SpotColor>"
                                       "<SpotColor>0 0 1 0 (SpotB)</SpotColor>");
    // The first run is the control: with no values given, every strip must be plain cyan, which
    // shows that all the uses are drawn at all before the second run replaces the colours.
    for (const bool withValues : {false, true})
    {
        SCOPED_TRACE(withValues ? "given values" : "document colour");
        Renderer r(path, withValues ? given.c_str()
                                    : settings("<Colorspace>CMYK</Colorspace>").c_str());
        ASSERT_NE(r.r, nullptr);
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(readPage(r.r, pixels));
        for (size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE(cases[i].name);
            // Strips are stacked from the bottom in PDF coordinates but rows are counted from the
            // top. For the first of 9 cases this gives row 10 x 9 - 5 = 85, the middle of the
            // bottom strip.
            const int y = static_cast<int>(10 * (cases.size() - i) - 5);
            const uint8_t* px = &pixels[(static_cast<size_t>(y) * 72 + 36) * 5];
            EXPECT_EQ(px[0], withValues ? 0 : 255) << "cyan";
            EXPECT_EQ(px[1], withValues ? cases[i].m : 0) << "magenta";
            EXPECT_EQ(px[2], withValues ? cases[i].y : 0) << "yellow";
            EXPECT_EQ(px[4], 255) << "coverage";
        }
    }
}

TEST_F(ProbePdf, HostileSpotTextsAreSafe)
{
    const std::string path = writeFile("spot2.pdf", onePage("0 0 72 72", kSquare));
    // Missing or nested brackets, too few numbers, values that are not finite, and text after the
    // name. Each is given twice, so a repeated entry is covered as well.
    for (const char* spot : {"(", ")", "1 2", "0 1 0 0 (", "nan inf -1e999 x (A)",
                             "0 1 0 0 (A) extra (B) (C)", "||||", "0 1 0 0 ((nested))"})
    {
        SCOPED_TRACE(spot);
        expectFinishes(20, [&] {
            Renderer r(path, settings(std::string("<Colorspace>CMYK</Colorspace><SpotColor>") +
                                      spot + "</SpotColor><SpotColor>" + spot +
                                      "</SpotColor>")
                                 .c_str());
            if (!r.r)
                _exit(21);
            // An unreadable spot entry must not cost the page: the renderer has to exist and its
            // first row has to be read.
            std::vector<uint8_t> row(72 * 5);
            if (api().getRect(r.r, 0, 0, 72, 1, row.data()) != 0)
                _exit(22);
        });
    }
}

TEST_F(ProbePdf, RenderersOnThreeThreadsGiveTheSequentialBytes)
{
    const std::string content =
        "0.1 0.5 0.9 rg 0 0 300 200 re f 1 0 0 RG 3 w 0 0 m 300 200 l S "
        "0 0 1 0 k 50 50 100 100 re f";
    const std::string path = writeFile("threads.pdf", onePage("0 0 300 200", content));
    // At 150 dpi the page is about 625 x 417 pixels of 5 bytes, some 1.3 MB, more than the 1 MiB
    // allowed for a band.
    const std::string s =
        settings("<Dpi>150</Dpi><Colorspace>CMYK</Colorspace><MaxBandMemory>1</MaxBandMemory>");
    // Makes, reads and closes a renderer of its own for each call, so the threads share no handle.
    // A failure leaves the output empty, which then differs from the reference.
    auto render = [&](std::vector<uint8_t>& out) {
        qorPDF_RENDERER* r = api().createRenderer(path.c_str(), s.c_str(), 0);
        if (!r)
            return;
        readPage(r, out);
        api().closeRenderer(&r);
    };
    std::vector<uint8_t> reference;
    render(reference);
    ASSERT_FALSE(reference.empty());
    // Given its full size before the threads start. They hold references to the elements, and
    // growing the vector later would leave those dangling.
    std::vector<std::vector<uint8_t>> results(3);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&render, &result] { render(result); });
    for (auto& t : threads)
        t.join();
    // Reached after all threads were joined, so the vectors are no longer being written. All bytes
    // must match, coverage included.
    for (const auto& result : results)
        EXPECT_TRUE(result == reference);
}

TEST_F(ProbePdf, DosEpsFillsItsBox)
{
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 100 100 172 136\n"
                           "0 0 1 setrgbcolor 100 100 72 36 rectfill showpage\n";
    std::string eps(30, '\0');
    // The DOS header of an EPS file: the mark, then where the PostScript starts, 30, and how long
    // it is; the zeros say that there is no preview. The values are copied in the machine's byte
    // order, which must be little-endian for the file to be right.
    const uint32_t header[] = {0xC6D3D0C5u, 30, static_cast<uint32_t>(ps.size()), 0, 0, 0, 0};
    std::memcpy(&eps[0], header, 28);
    // Seven values of 4 bytes fill 28 bytes, and these two complete the 30 that the header gives
    // as the start of the PostScript.
    eps[28] = eps[29] = '\xFF';
    eps += ps;
    const std::string path = writeFile("dos.eps", eps);
    EXPECT_EQ(api().isValid(path.c_str()), 1);
    double box[4] = {};
    // Answers 0, as for other PostScript files, although the box was found inside the file.
    EXPECT_EQ(api().getBoundingBox(path.c_str(), box, 0), 0);
    EXPECT_DOUBLE_EQ(box[2] - box[0], 72);
    EXPECT_DOUBLE_EQ(box[3] - box[1], 36);
    expectBlue72By36(path, 0);
}

TEST_F(ProbePdf, StripsInAnyOrderMatchMutool)
{
    // Bands start at the requested row: reading bottom-up and again top-down must give the
    // page, also where a band reaches past the bottom of a short page.
    const std::string content = "1 0 0 rg 0 0 100 10 re f 0 0 1 rg 0 90 100 10 re f "
                                "0 1 0 RG 2 w 0 0 m 100 100 l S";
    const std::string path = writeFile("order.pdf", onePage("0 0 100 100", content));
    const Page ref = mutoolDraw(path, 72, "rgb");
    ASSERT_EQ(ref.width, 100);
    for (const char* mode : {"no", "yes"})
    {
        SCOPED_TRACE(mode);
        Renderer r(path, settings(std::string("<VerticalBands>") + mode + "</VerticalBands>")
                             .c_str());
        ASSERT_NE(r.r, nullptr);
        const bool vertical = std::string(mode) == "yes";
        // Holds a strip in either direction, 100 x 16 or 16 x 100 pixels, at 4 bytes each.
        std::vector<uint8_t> px(4 * 16 * 100);
        size_t diff = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < 7; ++i)
            {
                // The first pass goes 96, 80 and so on down to 0, the second from 0 up to 96. The
                // strip at 96 has 100 - 96 = 4 rows or columns left.
                const int at = pass == 0 ? 96 - 16 * i : 16 * i;
                const int len = std::min(16, 100 - at);
                const int x = vertical ? at : 0, y = vertical ? 0 : at;
                const int w = vertical ? len : 100, h = vertical ? 100 : len;
                ASSERT_EQ(api().getRect(r.r, x, y, w, h, px.data()), 0) << at;
                // The buffer is packed to the width of the rectangle, w, while the reference is
                // indexed by page coordinates with 100 pixels a row, so the offset x, y is added
                // on that side alone.
                for (int yy = 0; yy < h; ++yy)
                    for (int xx = 0; xx < w; ++xx)
                        for (int k = 0; k < 3; ++k)
                            diff += px[(yy * w + xx) * 4 + k] !=
                                    ref.pixels[((y + yy) * 100 + x + xx) * 3 + k];
            }
        EXPECT_EQ(diff, 0u);
    }
}

TEST_F(ProbePdf, RectangleTallerThanOneBandIsRefused)
{
    // 3600 px wide, 4 channels, 1 MiB: bands of 64 rows.
    const std::string path = writeFile("tall.pdf", onePage("0 0 7200 720", kSquare));
    Renderer r(path, settings("<Dpi>36</Dpi><MaxBandMemory>1</MaxBandMemory>").c_str());
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    // Large enough for 200 rows, so the refusal of 65 rows has to come from the band and not from
    // the destination.
    std::vector<uint8_t> dst(s.rowBytes * 200);
    // The limit is exact: 65 rows are one too many, and 64 are served by the same renderer right
    // afterwards.
    EXPECT_EQ(api().getRect(r.r, 0, 0, s.width, 65, dst.data()), -1);
    EXPECT_EQ(api().getRect(r.r, 0, 0, s.width, 64, dst.data()), 0);
}

TEST_F(ProbePdf, NullRendererArgumentsAreSafe)
{
    expectFinishes(10, [] {
        qorPDF_RENDERER* none = nullptr;
        // Closing nothing counts as success, both for a pointer to a null handle and for a null
        // pointer.
        if (api().closeRenderer(&none) != 0 || api().closeRenderer(nullptr) != 0)
            _exit(30);
        // The answers of these calls are not looked at; a child that crashes on one of them does
        // not exit with 0.
        void* p = reinterpret_cast<void*>(1);
        api().getOutputProfile(nullptr, &p);
        int w = 0;
        api().getSizes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &w, nullptr,
                       nullptr);
        double box[4];
        api().getBoundingBox(nullptr, box, 0);
        api().getPages(nullptr);
        api().createRenderer(nullptr, nullptr, 0);
    });
}

TEST_F(ProbePdf, UnregisteredColorCallbackIsNeverCalled)
{
    const std::string path = writeFile("qcl.pdf", onePage("0 0 72 72", kSquare));
    expectFinishes(20, [&] {
        // Neither address was registered, so the library must leave both alone; calling one would
        // jump to memory without code and end the child. The second element also carries a null
        // data pointer as glibc prints it.
        Renderer r(path, settings("<QorColorLib pFn=\"0x1\" pData=\"0x2\"/>"
                                  "<QorColorLib pFn=\"0xdeadbeef\" pData=\"(nil)\"/>")
                             .c_str());
        // Four channels are those of plain RGB settings, so the elements were skipped without
        // spoiling the rest of the settings.
        if (!r.r || sizesOf(r.r).channels != 4)
            _exit(31);
        std::vector<uint8_t> row(72 * 4);
        if (api().getRect(r.r, 0, 0, 72, 1, row.data()) != 0 || row[2] != 255)
            _exit(32);
    });
}

// The state behind the callback: which codes arrived, in order, and which answers to give. One
// object serves one case.
struct Recorder
{
    std::vector<int> codes;
    // Zero refuses nothing among the codes used here.
    int refuse = 0;      // a code answered with 1
    int answerKind = 2;  // code 100: RGB
    int answerChannels = 3;
};

// Gets its Recorder through the user pointer and notes each code before answering, so refused
// calls are recorded too. A return of 1 refuses, 0 accepts.
int recordingCallback(int code, void* block, void* user)
{
    Recorder* rec = static_cast<Recorder*>(user);
    rec->codes.push_back(code);
    if (code == 100)
    {
        // The type of the block depends on the code, so this cast holds for code 100 alone; for
        // other codes the block is left untouched.
        auto* space = static_cast<qorPDF_CLR_SPACE*>(block);
        space->kind = rec->answerKind;
        space->channelCount = rec->answerChannels;
        space->profile = std::malloc(16); // the library frees it
    }
    return code == rec->refuse ? 1 : 0;
}

TEST_F(ProbePdf, ColorCallbackProtocol)
{
    using Register = int (*)(qorPDF_ColorCallback, void*);
    // Looked up by name in the loaded library, so the null checks below tell a missing export
    // apart from a failing call.
    auto reg = reinterpret_cast<Register>(dlsym(api().handle, "qorPDF_registerColorCallback"));
    auto unreg =
        reinterpret_cast<Register>(dlsym(api().handle, "qorPDF_unregisterColorCallback"));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    const std::string path = writeFile("cb.pdf", onePage("0 0 72 72", kSquare));
    struct Case
    {
        const char* name;
        int refuse, kind, channels;
        int result; // getRect
    };
    // Refusing code 102 lets the renderer be created but makes getRect fail. The last case answers
    // with 33 channels, and reading a row must still succeed.
    for (const Case& c : {Case{"rgb", 0, 2, 3, 0}, Case{"refused 102", 102, 2, 3, -1},
                          Case{"33 channels", 0, 5, 33, 0}})
    {
        SCOPED_TRACE(c.name);
        Recorder rec;
        rec.refuse = c.refuse;
        rec.answerKind = c.kind;
        rec.answerChannels = c.channels;
        // Must come before createRenderer, because a callback that is not registered is ignored,
        // as the test above shows.
        ASSERT_EQ(reg(&recordingCallback, &rec), 0);
        char attrs[128];
        // The function and data pointers in the settings have to be the pair registered above,
        // printed in the form that the settings expect.
        std::snprintf(attrs, sizeof attrs, "<QorColorLib pFn=\"%p\" pData=\"%p\"/>",
                      reinterpret_cast<void*>(&recordingCallback), static_cast<void*>(&rec));
        qorPDF_RENDERER* r = api().createRenderer(path.c_str(), settings(attrs).c_str(), 0);
        ASSERT_NE(r, nullptr);
        // Asserted first because the next lines index the codes. Creating the renderer alone must
        // have asked with 100 and then 104.
        ASSERT_GE(rec.codes.size(), 2u);
        EXPECT_EQ(rec.codes[0], 100);
        EXPECT_EQ(rec.codes[1], 104);
        const Sizes s = sizesOf(r);
        std::vector<uint8_t> row(s.rowBytes > 0 ? s.rowBytes * 2 : 1);
        // Up to 32 channels the renderer takes over the answered count and adds one for coverage:
        // 3 become 4. For 33 the reported number is left unchecked.
        if (c.channels <= 32)
        {
            EXPECT_EQ(s.channels, c.channels + 1);
        }
        EXPECT_EQ(api().getRect(r, 0, 0, 72, 1, row.data()), c.result);
        api().closeRenderer(&r);
        // Looked at after closing, so it covers the whole life of the renderer.
        EXPECT_EQ(rec.codes.back(), 104);
        // The library holds the address of rec, a local of this loop turn, so it has to be
        // unregistered before the turn ends.
        EXPECT_EQ(unreg(&recordingCallback, &rec), 0);
    }
}

TEST_F(ProbePdf, OffsetBoxesFractionalDpiAndAntialiasingMatchMutool)
{
    // The coordinates lie inside a box that starts at (100, 200). If that offset were not
    // subtracted, all of it would fall outside the 72 x 100 page.
    const std::string content = "0.9 0.1 0.3 rg 110 210 40 40 re f 0 0 1 RG 1.5 w "
                                "100 200 m 172 300 l S BT /F1 24 Tf 105 250 Td (Qg) Tj ET";
    const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                             "/BaseFont /Helvetica >> >> >>";
    struct Case
    {
        const char* name;
        std::string extra;
        const char* settings;
        int dpi, aa;
    };
    // The crop leaves 60 x 90 points, turned to 90 x 60 and drawn at 144 dpi as 180 x 120 pixels.
    // The resolution 150.2 is compared with mutool at 151, the next whole number, because the size
    // in pixels is computed from that. The last case turns antialiasing on for both sides.
    const std::vector<Case> cases = {
        {"offset box", font, "<Dpi>72</Dpi>", 72, 0},
        {"crop and rotate 270", font + " /CropBox [105 205 165 295] /Rotate 270",
         "<Dpi>144</Dpi>", 144, 0},
        {"fractional dpi", font, "<Dpi>150.2</Dpi>", 151, 0},
        {"antialiasing", font, "<Dpi>100</Dpi><Antialiasing>TRUE</Antialiasing>", 100, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path =
            writeFile("offset.pdf", onePage("100 200 172 300", content, c.extra));
        Renderer r(path, settings(c.settings).c_str());
        ASSERT_NE(r.r, nullptr);
        const Sizes s = sizesOf(r.r);
        const Page ref = mutoolDraw(path, c.dpi, "rgb", c.aa);
        ASSERT_EQ(s.width, ref.width);
        ASSERT_EQ(s.height, ref.height);
        std::vector<uint8_t> page;
        ASSERT_TRUE(readPage(r.r, page));
        size_t diff = 0;
        int worst = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                for (int k = 0; k < 3; ++k)
                {
                    const int d =
                        std::abs(page[y * s.rowBytes + x * 4 + k] -
                                 ref.pixels[(static_cast<size_t>(y) * ref.width + x) * 3 + k]);
                    // Counts all differing bytes while worst keeps the largest one; which of the
                    // two decides depends on antialiasing below.
                    diff += d != 0;
                    worst = std::max(worst, d);
                }
        // Antialiased edges are composited over white from coverage: off by at most 2.
        if (c.aa == 0)
        {
            EXPECT_EQ(diff, 0u) << "largest difference " << worst;
        }
        else
        {
            EXPECT_LE(worst, 2);
        }
    }
}

TEST_F(ProbePdf, MultichannelSpotPlanesRender)
{
    const std::string spots =
        "/Resources << /ColorSpace << "
        "/S1 [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0.3 1 0] /N 1 >>] >> >>";
    // The spot covers the left half, so the right half shows that its plane stays empty elsewhere.
    const std::string path = writeFile(
        "mc1.pdf", onePage("0 0 72 72", "/S1 cs 1 scn 0 0 36 72 re f", spots));
    Renderer r(path, settings("<Colorspace>MC</Colorspace><NComponents>5</NComponents>").c_str());
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    // Four process inks, one spot and coverage. The spot plane is therefore at index 4 and
    // coverage at index 5.
    ASSERT_EQ(s.channels, 6);
    std::vector<uint8_t> row(72 * 6);
    ASSERT_EQ(api().getRect(r.r, 0, 36, 72, 1, row.data()), 0);
    EXPECT_EQ(row[10 * 6 + 4], 255) << "gold plane";
    // The alternate of this spot has 0.3 magenta. A value other than 0 here would mean that the
    // spot was also converted to process inks.
    EXPECT_EQ(row[10 * 6 + 1], 0) << "no process ink under the spot";
    EXPECT_EQ(row[60 * 6 + 4], 0);
}

TEST_F(ProbePdf, LabOutputOfWhiteAndBlue)
{
    const std::string path = writeFile("lab.pdf", onePage("0 0 72 72", "0 0 1 rg 0 0 36 72 re f"));
    // The bytes checked below follow from the 8-bit form of Lab: L from 0 to 100 is spread over 0
    // to 255, and a and b are stored with 128 as their neutral value.
    Renderer r(path, settings("<Colorspace>LAB</Colorspace>").c_str());
    ASSERT_NE(r.r, nullptr);
    const Sizes s = sizesOf(r.r);
    EXPECT_EQ(s.model, 3);
    ASSERT_EQ(s.channels, 4);
    std::vector<uint8_t> row(72 * 4);
    ASSERT_EQ(api().getRect(r.r, 0, 36, 72, 1, row.data()), 0);
    // White paper: L 100, a 0, b 0.
    EXPECT_NEAR(row[60 * 4 + 0], 255, 1);
    EXPECT_NEAR(row[60 * 4 + 1], 128, 1);
    EXPECT_NEAR(row[60 * 4 + 2], 128, 1);
    // Blue: dark, a above neutral, b far below.
    EXPECT_LT(row[0], 110);
    EXPECT_GT(row[1], 160);
    EXPECT_LT(row[2], 60);
}

TEST_F(ProbePdf, MultichannelPagesWithMoreSpotsThanChannels)
{
    const std::string spots =
        "/Resources << /ColorSpace << "
        "/S1 [/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0.3 1 0] /N 1 >>] "
        "/S2 [/Separation /Silver /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0 0 0.4] /N 1 >>] >> >>";
    // One spot in each half and a small square of process yellow over the first, so spot planes
    // and process planes are needed on the same page.
    const std::string path = writeFile(
        "mc.pdf", onePage("0 0 72 72",
                          "/S1 cs 1 scn 0 0 36 72 re f /S2 cs 1 scn 36 0 36 72 re f "
                          "0 0 1 0 k 0 0 10 10 re f",
                          spots));
    // With 4 there is no plane left for either spot, with 5 there is one for two spots, and 6
    // holds both. Below 4 not even the process inks fit, and 12 leaves planes that nothing uses.
    for (const char* nc : {"1", "3", "4", "5", "6", "7", "12"})
    {
        SCOPED_TRACE(nc);
        expectFinishes(20, [&] {
            Renderer r(path, settings(std::string("<Colorspace>MC</Colorspace><NComponents>") +
                                      nc + "</NComponents>")
                                 .c_str());
            if (!r.r)
                _exit(40);
            const Sizes s = sizesOf(r.r);
            // The requested count is kept whatever the page contains: 12 components give 13
            // channels and rows of 72 x 13 = 936 bytes.
            if (s.channels != std::atoi(nc) + 1 || s.rowBytes != size_t(72) * s.channels)
                _exit(41);
            std::vector<uint8_t> dst(s.rowBytes * 16);
            const int a = api().getRect(r.r, 0, 0, 72, 16, dst.data());
            // With fewer than 4 components the read may be refused. From 4 on it must succeed,
            // even where the page has more spots than there are planes.
            if (std::atoi(nc) >= 4 && a != 0)
                _exit(42);
        });
    }
}

} // namespace
