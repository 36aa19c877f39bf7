// PdfRendererTest.cpp (qorPDF tests)
// The band cache: which requests draw, band sizes, and rectangles it refuses; pages with images
// read in bands.

#include "PdfCallbackRegistry.h"
#include "MutoolDraw.h"
#include "PdfFixtures.h"
#include "PdfKit.h"
#include "PdfPsConverter.h"
#include "PdfRenderer.h"
#include "PdfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qorpdf;

namespace {

std::vector<uint8_t> rect(PdfRenderer& r, int x, int y, int w, int h)
{
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(r.Params().components));
    EXPECT_EQ(r.GetRect(x, y, w, h, out.data()), 0);
    return out;
}

std::vector<int>& codes_g()
{
    static std::vector<int> codes;
    return codes;
}

// Counts worker starts (code 100 twice per start) and passes colours through.
int passThrough(int code, void* block, void*)
{
    codes_g().push_back(code);
    if (code == 100) {
        auto* space = static_cast<qorPDF_CLR_SPACE*>(block);
        space->kind = 2;
        space->channelCount = 3;
    }
    if (code == 102) {
        auto* c = static_cast<qorPDF_CLR_CONVERT*>(block);
        std::copy_n(static_cast<const uint8_t*>(c->source), size_t(c->count) * 3,
                    static_cast<uint8_t*>(c->destination));
    }
    return 0;
}

class PdfRendererCache : public ::testing::Test
{
protected:
    std::unique_ptr<PdfRenderer> make(const FixturePage& page, const std::string& children)
    {
        const std::string path = folder.write("page.pdf", pdfText({page}));
        return PdfRenderer::New(path, ("<RenderPdfSettings>" + children +
                                       "</RenderPdfSettings>").c_str(), 0);
    }
    FixtureFolder folder;
};

}  // namespace

TEST_F(PdfRendererCache, RequestsInsideOneBandDrawOnce)
{
    auto r = make(filledPage(100, 100, "0 0 1 rg"), "");
    ASSERT_TRUE(r);
    const long before = PdfKit::DrawCount();
    rect(*r, 0, 0, 10, 10);
    rect(*r, 50, 30, 20, 16);
    rect(*r, 0, 99, 100, 1);
    EXPECT_EQ(PdfKit::DrawCount() - before, 1);
}

// Many renderers read in turn, as a job showing many pages of one document reads them, hold
// the bands and pages of the last few only: the one read longest ago lets go of its band and
// draws the same pixels when it is read again.
TEST_F(PdfRendererCache, OnlyTheRenderersReadLastHoldBands)
{
    const std::string path = folder.write("pages.pdf", pdfText({filledPage(100, 100, "0 0 1 rg"),
                                                              filledPage(100, 100, "1 0 0 rg")}));
    std::vector<std::unique_ptr<PdfRenderer>> renderers;
    std::vector<std::vector<uint8_t>> first;
    const size_t count = PdfRenderer::kKeptRenderers + 4;
    for (size_t i = 0; i < count; ++i) {
        renderers.push_back(PdfRenderer::New(path, "<RenderPdfSettings><Dpi>72</Dpi>"
                                                   "</RenderPdfSettings>", int(i % 2)));
        ASSERT_TRUE(renderers.back());
        first.push_back(rect(*renderers.back(), 0, 0, 100, 16));
        EXPECT_LE(PdfRenderer::HoldingCount(), PdfRenderer::kKeptRenderers);
    }
    int top = 0, rows = 0;
    EXPECT_FALSE(renderers.front()->HeldBand(0, top, rows));
    EXPECT_TRUE(renderers.back()->HeldBand(0, top, rows));
    const long before = PdfKit::DrawCount();
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(rect(*renderers[i], 0, 0, 100, 16), first[i]) << "renderer " << i;
    EXPECT_EQ(PdfKit::DrawCount() - before, long(count));
    renderers.clear();
    EXPECT_EQ(PdfRenderer::HoldingCount(), 0u);
}

TEST_F(PdfRendererCache, ShortPageIsOneBandWhateverRowIsReadFirst)
{
    int user = 0;
    PdfCallbackRegistry::Add(passThrough, &user);
    char lib[160];
    std::snprintf(lib, sizeof lib, "<QorColorLib pFn=\"%p\" pData=\"%p\"/>",
                  reinterpret_cast<void*>(passThrough), static_cast<void*>(&user));
    auto r = make(filledPage(100, 100, "0 0 1 rg"), lib);
    ASSERT_TRUE(r);
    auto starts = [] { return std::count(codes_g().begin(), codes_g().end(), 100) / 2; };
    codes_g().clear();
    const long before = PdfKit::DrawCount();
    rect(*r, 0, 40, 10, 10);
    rect(*r, 0, 0, 10, 10);
    rect(*r, 0, 90, 100, 10);
    EXPECT_EQ(PdfKit::DrawCount() - before, 1);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(std::count(codes_g().begin(), codes_g().end(), 104), 0);
    r.reset();
    PdfCallbackRegistry::Remove(passThrough, &user);
}

// Strips read top-down, bottom-up and with the strips a few threads ask for out of turn draw
// each part of the page about once, at a small and a large budget; a jump far away draws a
// band of 64 rows.
TEST_F(PdfRendererCache, StripsInAnyTurnDrawEachPartAboutOnce)
{
    FixturePage page;
    page.width = 400;
    page.height = 4000;
    page.content = "0 0 1 rg 0 0 400 4000 re f";
    struct Reading
    {
        const char* name;
        std::vector<int> rows;
    };
    std::vector<int> down, up, jitter;
    for (int y = 0; y < 4000; y += 16)
        down.push_back(y);
    up.assign(down.rbegin(), down.rend());
    // Four threads: each group of four strips is asked for in another turn.
    for (size_t i = 0; i < down.size(); i += 4) {
        const int turn[4] = {2, 0, 3, 1};
        for (int k : turn)
            if (i + size_t(k) < down.size())
                jitter.push_back(down[i + size_t(k)]);
    }
    for (const int mib : {1, 4}) {
        // Rows the budget holds: 400 pixels of 4 bytes.
        const int rows = (mib << 20) / 1600;
        for (const Reading& reading : {Reading{"down", down}, Reading{"up", up},
                                       Reading{"four threads", jitter}}) {
            SCOPED_TRACE(std::string(reading.name) + ", " + std::to_string(mib) + " MiB");
            auto r = make(page, "<MaxBandMemory>" + std::to_string(mib) + "</MaxBandMemory>");
            ASSERT_TRUE(r);
            const long before = PdfKit::DrawCount();
            for (int y : reading.rows)
                ASSERT_EQ(rect(*r, 0, y, 400, 16)[0], 0);
            // Bands of half the budget, the first and last cut by the page.
            EXPECT_LE(PdfKit::DrawCount() - before, 4000 / (rows / 2) + 2);
        }
    }
    auto r = make(page, "<MaxBandMemory>4</MaxBandMemory>");
    ASSERT_TRUE(r);
    rect(*r, 0, 0, 400, 16);
    const long before = PdfKit::DrawCount();
    rect(*r, 0, 3900, 400, 16);
    rect(*r, 0, 3940, 400, 16);
    EXPECT_EQ(PdfKit::DrawCount() - before, 1);
    rect(*r, 0, 3970, 400, 16);
    EXPECT_EQ(PdfKit::DrawCount() - before, 2);
}

TEST_F(PdfRendererCache, WidePagesGetBandsOfAtLeast64Rows)
{
    FixturePage page;
    page.width = 20000;
    page.height = 200;
    page.content = "0 0 1 rg 19990 0 10 200 re f";
    auto r = make(page, "<MaxBandMemory>2</MaxBandMemory>");
    ASSERT_TRUE(r);
    const long before = PdfKit::DrawCount();
    for (int y = 0; y < 200; y += 16) {
        const int h = std::min(16, 200 - y);
        const std::vector<uint8_t> strip = rect(*r, 0, y, 20000, h);
        for (int row = 0; row < h; ++row) {
            const uint8_t* line = strip.data() + size_t(row) * 20000 * 4;
            ASSERT_EQ(std::vector<uint8_t>(line, line + 4),
                      (std::vector<uint8_t>{255, 255, 255, 0})) << "row " << y + row;
            ASSERT_EQ(std::vector<uint8_t>(line + 19995 * 4, line + 19996 * 4),
                      (std::vector<uint8_t>{0, 0, 255, 255})) << "row " << y + row;
        }
    }
    EXPECT_EQ(PdfKit::DrawCount() - before, 4);     // rows 0, 64, 128, 192
}

TEST_F(PdfRendererCache, RefusedRectangles)
{
    auto r = make(filledPage(20000, 200, "0 g"), "<MaxBandMemory>2</MaxBandMemory>");
    ASSERT_TRUE(r);
    struct Case { const char* name; int x, y, w, h; };
    const Case cases[] = {
        {"taller than a band", 0, 0, 10, 65}, {"right of the page", 19990, 0, 11, 1},
        {"below the page", 0, 199, 1, 2},     {"negative", -1, 0, 1, 1},
        {"empty", 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(size_t(std::max(c.w, 1)) * std::max(c.h, 1) * 4);
        EXPECT_EQ(r->GetRect(c.x, c.y, c.w, c.h, out.data()), -1);
    }
    rect(*r, 0, 0, 10, 64);         // one whole band is served
}

TEST_F(PdfRendererCache, VerticalBandsAreRunsOfColumns)
{
    FixturePage page;
    page.width = 200;
    page.height = 20000;
    page.content = "1 0 0 rg 0 0 100 20000 re f";
    auto r = make(page, "<VerticalBands>yes</VerticalBands><MaxBandMemory>2</MaxBandMemory>");
    ASSERT_TRUE(r);
    const long before = PdfKit::DrawCount();
    EXPECT_EQ(rect(*r, 0, 19000, 1, 1), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(rect(*r, 63, 0, 1, 20000)[19999 * 4], 255);
    EXPECT_EQ(PdfKit::DrawCount() - before, 1);                     // columns 0 to 63
    const std::vector<uint8_t> white = rect(*r, 150, 10, 1, 1);
    EXPECT_EQ(white, (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(PdfKit::DrawCount() - before, 2);
}

// Image samples that differ from their neighbours everywhere, so that one sample read from
// the wrong row or column shows.
std::string samples(int w, int h, int n, int seed)
{
    std::string data;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < n; ++k)
                data += char(((x + 3 * k + seed) * 37 + (y + seed) * (11 + 4 * k) +
                              ((x ^ y) * (k + 1))) % 256);
    return data;
}

std::string imageObject(int w, int h, const char* space, const std::string& data,
                        const std::string& extra = "")
{
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
           std::to_string(h) + " /ColorSpace /" + space + " /BitsPerComponent 8 " + extra +
           " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page of images, none aligned to the pixel grid, that the draw device paints every way it
// has: enlarged more than twice (nearest sample), enlarged less (interpolated), reduced, turned,
// partly off the page (decoded in part), clipped to a small part, a stencil mask, one with a
// soft mask, and images of other colour spaces than the page's.
std::string imagePage()
{
    std::string stencil;
    for (int y = 0; y < 13; ++y) {
        stencil += char((0x5A ^ (y * 0x33)) % 256);
        stencil += char((y * 0x2F) % 256);
    }
    FixturePage page;
    page.width = 200;
    page.height = 150;
    page.resources = "/XObject << /Rgb 5 0 R /Cmyk 6 0 R /Gray 7 0 R /Mask 8 0 R "
                     "/Soft 9 0 R /Big 11 0 R >>";
    page.content =
        "q 300 0 0 225 -150 -100 cm /Big Do Q q 100 0 0 80 150 -40 cm /Big Do Q "
        "q 131 0 0 97 13.5 21.25 cm /Rgb Do Q "
        "q 50 0 0 40.3 120.2 90.7 cm /Cmyk Do Q "
        "q 30 22 -25 34 160.4 8.3 cm /Gray Do Q "
        "q 0.9 0.2 0.1 rg 70 20 -15 55 80.3 30.6 cm /Mask Do Q "
        "q 60 0 0 50 -20.5 118.3 cm /Rgb Do Q "
        "q 150.5 20.5 30 30 re W n 120 0 0 90 100.25 10.75 cm /Cmyk Do Q "
        "q 41.7 0 0 31.3 5.6 110.1 cm /Soft Do Q";
    const std::string mask = "<< /Type /XObject /Subtype /Image /Width 11 /Height 13 "
                             "/ImageMask true /BitsPerComponent 1 /Length " +
                             std::to_string(stencil.size()) + " >>\nstream\n" + stencil +
                             "\nendstream";
    return pdfText({page}, "",
                   {imageObject(61, 47, "DeviceRGB", samples(61, 47, 3, 1)),
                    imageObject(90, 70, "DeviceCMYK", samples(90, 70, 4, 2)),
                    imageObject(40, 30, "DeviceGray", samples(40, 30, 1, 3)),
                    mask,
                    imageObject(32, 24, "DeviceRGB", samples(32, 24, 3, 4), "/SMask 10 0 R"),
                    imageObject(32, 24, "DeviceGray", samples(32, 24, 1, 5)),
                    imageObject(640, 480, "DeviceRGB", samples(640, 480, 3, 6))});
}

// The page as mutool draws it, anti-aliased; empty when mutool fails.
mutooldraw::Drawn mutoolDraw(const std::string& pdf, int dpi, const char* space)
{
    mutooldraw::Drawn ref;
    if (!mutooldraw::draw(pdf, dpi, space, 8, ref))
        ref = {};
    return ref;
}

// Bands of one height (rows) or width (columns), read in one order.
struct Banding
{
    const char* name;
    int size;
    bool columns;
    enum Order { kForward, kBackward, kShuffled } order;
};

std::vector<int> bandStarts(const Banding& b, int length)
{
    std::vector<int> starts;
    for (int at = 0; at < length; at += b.size)
        starts.push_back(at);
    if (b.order == Banding::kBackward)
        std::reverse(starts.begin(), starts.end());
    if (b.order == Banding::kShuffled)
        for (size_t i = starts.size(); i > 1; --i)
            std::swap(starts[i - 1], starts[(i * 7919) % i]);
    return starts;
}

// Rows (or columns) of the band that differ from the page drawn whole.
int bandDiffers(const std::vector<uint8_t>& band, const std::vector<uint8_t>& whole, int W,
                int n, int x, int y, int w, int h)
{
    int rows = 0;
    for (int r = 0; r < h; ++r)
        rows += std::memcmp(band.data() + size_t(r) * size_t(w) * size_t(n),
                            whole.data() + (size_t(y + r) * size_t(W) + size_t(x)) * size_t(n),
                            size_t(w) * size_t(n)) != 0;
    return rows;
}

// A page with images read in bands of any height or width, in any order, from a freshly opened
// page each time, gives the pixels of the page drawn whole; and the whole page is mutool's.
TEST(PdfKitBands, ImagesInBandsOfAnySizeAndOrderEqualTheWholePage)
{
    FixtureFolder folder;
    const std::string path = folder.write("images.pdf", imagePage());
    struct Look { const char* name; int space; int dpi; };
    const Look looks[] = {
        {"rgb", kSpaceRGB, 108},   {"rgb", kSpaceRGB, 216}, {"cmyk", kSpaceCMYK, 144},
        {"cmyk", kSpaceCMYK, 288}, {"gray", kSpaceGray, 180},
    };
    const Banding bandings[] = {
        {"1 row", 1, false, Banding::kForward},       {"7 rows", 7, false, Banding::kBackward},
        {"64 rows", 64, false, Banding::kShuffled},   {"100 rows", 100, false, Banding::kForward},
        {"100 rows", 100, false, Banding::kBackward}, {"13 columns", 13, true, Banding::kShuffled},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(std::string(look.name) + " " + std::to_string(look.dpi) + " dpi");
        const double zoom = look.dpi / 72.0;
        const int W = int(std::lround(200 * zoom)), H = int(std::lround(150 * zoom));
        const int n = look.space;
        PdfKitPage page;
        ASSERT_EQ(page.Open(path, 0, {}), 0);
        std::vector<uint8_t> whole(size_t(W) * size_t(H) * size_t(n));
        ASSERT_EQ(page.Draw(look.space, false, zoom, 0, 0, W, H, whole.data(), true), 0);

        const mutooldraw::Drawn ref = mutoolDraw(path, look.dpi, look.name);
        ASSERT_EQ(ref.width, W);
        ASSERT_EQ(ref.height, H);
        ASSERT_EQ(ref.depth, n);
        size_t off = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            off += ref.pixels[i] != whole[i];
        EXPECT_EQ(off, 0u) << "samples of the whole page differ from mutool's";

        for (const Banding& b : bandings) {
            SCOPED_TRACE(b.name + std::string(b.order == Banding::kForward ? " forward"
                                              : b.order == Banding::kBackward ? " backward"
                                                                              : " shuffled"));
            PdfKitPage banded;
            ASSERT_EQ(banded.Open(path, 0, {}), 0);
            int differ = 0;
            std::vector<uint8_t> band;
            for (int at : bandStarts(b, b.columns ? W : H)) {
                const int x = b.columns ? at : 0, y = b.columns ? 0 : at;
                const int w = b.columns ? std::min(b.size, W - at) : W;
                const int h = b.columns ? H : std::min(b.size, H - at);
                band.assign(size_t(w) * size_t(h) * size_t(n), 0);
                ASSERT_EQ(banded.Draw(look.space, false, zoom, x, y, w, h, band.data(), true),
                          0);
                differ += bandDiffers(band, whole, W, n, x, y, w, h);
            }
            EXPECT_EQ(differ, 0) << "rows of bands differ from the whole page";
        }
    }
}

// A page of images in Separation and DeviceN spaces, and indexed over a Separation: reduced,
// turned and enlarged, and at one sample a pixel.
std::string separationPage()
{
    const auto object = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
               data + "\nendstream";
    };
    const auto image = [&](int w, int h, const std::string& space, const std::string& data) {
        return object("/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                          " /Height " + std::to_string(h) + " /ColorSpace " + space +
                          " /BitsPerComponent 8",
                      data);
    };
    const std::string rust = "[/Separation /Rust /DeviceRGB 5 0 R]";
    std::string lookup = "<";
    for (int i = 0; i < 256; ++i) {
        const int v = (i * 97 + 31) % 256;
        lookup += "0123456789abcdef"[v >> 4];
        lookup += "0123456789abcdef"[v & 15];
    }
    lookup += ">";
    FixturePage page;
    page.width = 200;
    page.height = 150;
    page.resources = "/XObject << /Sep 6 0 R /Small 7 0 R /Two 9 0 R /Idx 10 0 R >>";
    page.content = "q 110 0 0 82.5 5.3 3.2 cm /Sep Do Q "
                   "q 38.9 38.9 -29.2 29.2 150.3 70.2 cm /Small Do Q "
                   "q 60 0 0 45 120.4 5.7 cm /Two Do Q "
                   "q 76.8 0 0 57.6 10 88 cm /Idx Do Q";
    return pdfText({page}, "",
                   {"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.7 0.3 0.1] /N 1 >>",
                    image(320, 240, rust, samples(320, 240, 1, 15)),
                    image(40, 30, rust, samples(40, 30, 1, 16)),
                    object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                           "{ 2 copy add 2 div }"),
                    image(200, 150, "[/DeviceN [/Rust /Moss] /DeviceRGB 8 0 R]",
                          samples(200, 150, 2, 17)),
                    image(160, 120, "[/Indexed " + rust + " 255 " + lookup + "]",
                          samples(160, 120, 1, 18))});
}

// Separation and DeviceN images drawn without separation planes convert as other images do,
// and so come out of bands as on the whole page.
TEST(PdfKitBands, SeparationImagesInBandsEqualTheWholePage)
{
    FixtureFolder folder;
    const std::string path = folder.write("separation.pdf", separationPage());
    struct Look { const char* name; int space; int dpi; };
    const Look looks[] = {{"rgb", kSpaceRGB, 150}, {"cmyk", kSpaceCMYK, 217}};
    const Banding bandings[] = {{"1 column", 1, true, Banding::kBackward},
                                {"3 rows", 3, false, Banding::kBackward},
                                {"64 rows", 64, false, Banding::kShuffled}};
    for (const Look& look : looks) {
        SCOPED_TRACE(std::string(look.name) + " " + std::to_string(look.dpi) + " dpi");
        const double zoom = look.dpi / 72.0;
        const int W = int(std::lround(200 * zoom)), H = int(std::lround(150 * zoom));
        const int n = look.space;
        PdfKitPage page;
        ASSERT_EQ(page.Open(path, 0, {}), 0);
        std::vector<uint8_t> whole(size_t(W) * size_t(H) * size_t(n));
        ASSERT_EQ(page.Draw(look.space, false, zoom, 0, 0, W, H, whole.data(), true), 0);
        for (const Banding& b : bandings) {
            SCOPED_TRACE(b.name);
            int differ = 0;
            std::vector<uint8_t> band;
            for (int at : bandStarts(b, b.columns ? W : H)) {
                const int x = b.columns ? at : 0, y = b.columns ? 0 : at;
                const int w = b.columns ? std::min(b.size, W - at) : W;
                const int h = b.columns ? H : std::min(b.size, H - at);
                band.assign(size_t(w) * size_t(h) * size_t(n), 0);
                ASSERT_EQ(page.Draw(look.space, false, zoom, x, y, w, h, band.data(), true), 0);
                differ += bandDiffers(band, whole, W, n, x, y, w, h);
            }
            EXPECT_EQ(differ, 0) << "rows of bands differ from the whole page";
        }
    }
}

// Through the renderer: strips of 16 rows (or columns) read into bands of 1 or 2 MiB that start
// wherever the strip read first lies give the pixels of the page drawn in one band.
TEST(PdfRendererBands, PagesWithImagesReadInBandsEqualTheWholePage)
{
    FixtureFolder folder;
    const std::string path = folder.write("images.pdf", imagePage());
    struct Case { const char* name; const char* settings; };
    const Case cases[] = {
        {"rgb 300 dpi", "<Dpi>300</Dpi>"},
        {"cmyk 150 dpi", "<Dpi>150</Dpi><Colorspace>CMYK</Colorspace>"},
        {"gray 200 dpi", "<Dpi>200</Dpi><Colorspace>GRAY</Colorspace>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = std::string("<RenderPdfSettings>") + c.settings +
                                  "<MaxBandMemory>16</MaxBandMemory></RenderPdfSettings>";
        auto reference = PdfRenderer::New(path, whole.c_str(), 0);
        ASSERT_TRUE(reference);
        const int W = reference->Job().pageWidth, H = reference->Job().pageHeight;
        const size_t row = size_t(reference->RowBytes());
        std::vector<uint8_t> expected(row * size_t(H));
        ASSERT_EQ(reference->GetRect(0, 0, W, H, expected.data()), 0);

        const std::vector<std::pair<const char*, std::vector<int>>> orders = {
            {"bottom up", bandStarts({"", 16, false, Banding::kBackward}, H)},
            {"shuffled", bandStarts({"", 16, false, Banding::kShuffled}, H)},
        };
        for (const auto& o : orders) {
            SCOPED_TRACE(o.first);
            const std::string banded = std::string("<RenderPdfSettings>") + c.settings +
                                       "<MaxBandMemory>1</MaxBandMemory></RenderPdfSettings>";
            auto r = PdfRenderer::New(path, banded.c_str(), 0);
            ASSERT_TRUE(r);
            std::vector<uint8_t> page(row * size_t(H));
            for (int y : o.second)
                ASSERT_EQ(r->GetRect(0, y, W, std::min(16, H - y), page.data() + row * y), 0);
            size_t rows = 0;
            for (int y = 0; y < H; ++y)
                rows += std::memcmp(page.data() + row * y, expected.data() + row * y, row) != 0;
            EXPECT_EQ(rows, 0u) << "rows differ";
        }
    }
}

// The conversion runs when the first pixels are asked for, not when the renderer is made (a
// caller that reads only the size never waits for it): a source that does not convert gives
// none, with the reason, and later renderers of the same file version and limits do not run it
// again.
TEST(PdfRendererPostScript, AFailedConversionRunsOnceForAllRenderers)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string path =
        folder.write("endless.ps", "%!PS\n%%BoundingBox: 0 0 72 72\n{ } loop\n");
    const char* settings = "<RenderPdfSettings><Dpi>144</Dpi><PostScriptTimeLimit>1"
                           "</PostScriptTimeLimit></RenderPdfSettings>";
    const long before = PdfPsConverter::RunCount();
    for (int i = 0; i < 3; ++i) {
        std::string why;
        std::unique_ptr<PdfRenderer> r = PdfRenderer::New(path, settings, 0, &why);
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(why, "");
        EXPECT_EQ(PdfPsConverter::RunCount() - before, i == 0 ? 0 : 1) << "converted too soon";
        EXPECT_EQ(r->Params().resolution, 144);
        EXPECT_EQ(r->Job().pageWidth, 144);
        std::vector<uint8_t> pixel(4);
        EXPECT_EQ(r->GetRect(0, 0, 1, 1, pixel.data()), -1) << i;
        EXPECT_EQ(r->GetRect(0, 0, 1, 1, pixel.data()), -1) << i;
        EXPECT_EQ(r->Failure(), "the PostScript conversion was stopped after 1 s") << i;
    }
    EXPECT_EQ(PdfPsConverter::RunCount() - before, 1);
}

// A page under 150 nodes that carry their parents: the interpreter follows a page's parents
// only so far to find what it inherits, so the page never loads.
TEST(PdfRendererPages, APageThatDoesNotLoadFailsOnceForAllBands)
{
    FixtureFolder folder;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                        pdfwriter::stream("", "0 0 1 rg 0 0 72 72 re f")};
    const int depth = 150;
    for (int d = 0; d < depth; ++d)
        objects.push_back("<< /Type /Pages /Parent " + std::to_string(d ? 3 + d : 2) +
                          " 0 R /Kids [" + std::to_string(5 + d) + " 0 R] /Count 1 >>");
    objects.push_back("<< /Type /Page /Parent " + std::to_string(3 + depth) +
                      " 0 R /MediaBox [0 0 72 72] /Contents 3 0 R >>");
    const std::string path = folder.write("deep.pdf", pdfwriter::pdfFile(objects));

    testing::internal::CaptureStdout();
    const int pages = PdfKit::PageCount(path);
    const long before = PdfKit::LoadCount();
    auto r = PdfRenderer::New(path, nullptr, 0);
    std::vector<int> results;
    std::vector<uint8_t> strip(size_t(r ? r->Job().pageWidth : 0) * 16 * 4);
    for (int y = 0; r && y < 64; y += 16)
        results.push_back(r->GetRect(0, y, r->Job().pageWidth, 16, strip.data()));
    // Another renderer of the same file version does not look the page up again either.
    auto again = PdfRenderer::New(path, nullptr, 0);
    if (again)
        results.push_back(again->GetRect(0, 0, again->Job().pageWidth, 16, strip.data()));
    const long loads = PdfKit::LoadCount() - before;
    const std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(pages, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(results, std::vector<int>(5, -1));
    EXPECT_EQ(loads, 1);
    // Every renderer of the page gives the reason to its caller; nothing is printed.
    const std::string why = "page 1: too much recursion in tree (parents)";
    EXPECT_EQ(r->Failure(), why);
    if (again)
        EXPECT_EQ(again->Failure(), why);
    EXPECT_EQ(log, "");
}

// A page tree of `levels` nodes that each list the next node twice; the last lists junk and
// itself, so no page loads, but the root claims 2^levels pages (at most 2^31 - 1).
std::string cyclicSharedTree(int levels)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        const std::string next = std::to_string(level + 3) + " 0 R ";
        const long long count = std::min(1LL << std::min(levels - level, 40), 2147483647LL);
        const std::string kids = level + 1 < levels ? next + next : "0 " + std::to_string(
                                                                            level + 2) + " 0 R";
        objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                          std::to_string(count) + " >>");
    }
    return pdfwriter::pdfFile(objects);
}

// A tree whose nodes share their subtrees and end in a node that lists itself has no page at
// any depth: the walk keeps the answer of a node whose cycle stays below it.
TEST(PdfKitPageTree, CyclicSharedTreesCountNoPageAtEveryDepth)
{
    FixtureFolder folder;
    for (int levels : {3, 20, 23, 40}) {
        SCOPED_TRACE(levels);
        const std::string path =
            folder.write("cyclic" + std::to_string(levels) + ".pdf", cyclicSharedTree(levels));
        testing::internal::CaptureStdout();
        EXPECT_EQ(PdfKit::PageCount(path), 0);
        testing::internal::GetCapturedStdout();
    }
}

// A page tree of `levels` nodes that each list the next node twice; the last lists the root.
std::string rootCyclicSharedTree(int levels)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        const std::string next = std::to_string(level + 3) + " 0 R ";
        const long long count = std::min(1LL << std::min(levels - level, 40), 2147483647LL);
        objects.push_back("<< /Type /Pages /Kids [" + (level + 1 < levels ? next + next : "2 0 R") +
                          "] /Count " + std::to_string(count) + " >>");
    }
    return pdfwriter::pdfFile(objects);
}

// A cycle back to the root, or twenty levels up in a damaged file, is a cycle at every depth:
// the document has no page, found without walking its paths one by one. A tree that shares
// its subtrees without a cycle keeps the interpreter's count.
TEST(PdfKitPageTree, CyclesUpTheTreeCountNoPageAtEveryDepth)
{
    FixtureFolder folder;
    std::vector<std::string> paths;
    for (int levels : {2, 21, 22, 31, 40})
        paths.push_back(folder.write("to-root" + std::to_string(levels) + ".pdf",
                                     rootCyclicSharedTree(levels)));
    paths.push_back(std::string(QORPDF_TEST_DATA) + "/files/pagetree-cycup20-damaged.pdf");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(PdfKit::PageCount(path), 0);
        testing::internal::GetCapturedStdout();
    }
    const std::string shared = std::string(QORPDF_TEST_DATA) + "/files/pagetree-shared-40.pdf";
    testing::internal::CaptureStdout();
    EXPECT_EQ(PdfKit::PageCount(shared), 2147483647);
    testing::internal::GetCapturedStdout();
}

// A null kid is named as what it is, not as the cycle the interpreter takes it for; the pages
// around it draw.
TEST(PdfKitPageTree, ANullKidIsNotAPage)
{
    FixtureFolder folder;
    const std::string leaf = "<< /Type /Page /MediaBox [0 0 72 36] >>";
    const std::string path = folder.write(
        "null-kid.pdf", pdfwriter::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R null 3 0 R] /Count 3 >>",
                                            leaf}));
    testing::internal::CaptureStdout();
    const int pages = PdfKit::PageCount(path);
    double boxes[3][4] = {};
    int found[3];
    for (int page = 0; page < 3; ++page)
        found[page] = PdfKit::PageBox(path, page, boxes[page]);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(found[0], 1);
    EXPECT_EQ(found[1], 0);
    EXPECT_EQ(found[2], 1);
    EXPECT_EQ(boxes[2][2], 72);
    EXPECT_EQ(PdfKit::PageFailure(path, 1), "page 2: not a page (null in page tree)");
    EXPECT_EQ(log, "");
}

// A resolution at which the page is larger than the interpreter draws is refused, with the
// reason for the caller.
TEST(PdfRenderer, AResolutionBeyondWhatAPageIsDrawnAtIsRefused)
{
    FixtureFolder folder;
    const std::string path = folder.write(
        "inch.pdf", pdfwriter::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /MediaBox [0 0 72 72] >>"}));
    struct Case { const char* dpi; const char* said; };       // said: null when made
    const Case cases[] = {
        {"3e9", "page 1 at 3e+09 dpi would be 3000000000 x 3000000000 pixels"},
        {"1e9", "page 1 at 1e+09 dpi would be 1000000000 x 1000000000 pixels"},
        {"16777217", "would be 16777217 x 16777217 pixels"},
        {"16777216", nullptr},
        {"300", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const std::string settings =
            std::string("<RenderPdfSettings><Dpi>") + c.dpi + "</Dpi></RenderPdfSettings>";
        testing::internal::CaptureStdout();
        std::string why;
        auto r = PdfRenderer::New(path, settings.c_str(), 0, &why);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bool(r), c.said == nullptr);
        EXPECT_EQ(log, "");
        if (c.said)
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

TEST(PdfRenderer, RowSizes)
{
    struct Case { int64_t pixels, bits, bytes; };
    const Case cases[] = {{9, 1, 2}, {9, 2, 3}, {9, 4, 5}, {9, 8, 9}, {9, 32, 36},
                          {9, 12, 9}, {3, 48, 18}};
    for (const Case& c : cases)
        EXPECT_EQ(PdfRenderer::RowSize(c.pixels, c.bits), c.bytes)
            << c.pixels << " x " << c.bits;
}

// A document the interpreter repairs draws; its errors and repair notes are not printed, and
// one warning names the file, once however often it is opened. A page that does not load gives
// its reason to the renderer's caller and prints nothing.
TEST(PdfRenderer, ARepairedDocumentIsSaidOnceAndItsPagesDraw)
{
    FixtureFolder folder;
    std::string text = pdfwriter::pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R null] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Contents 4 0 R >>",
         pdfwriter::stream("", "0 0 1 rg 0 0 8 8 re f")});
    text.replace(text.find("xref"), 4, "junk");
    const std::string path = folder.write("no-table.pdf", text);
    testing::internal::CaptureStdout();
    const int pages = PdfKit::PageCount(path);
    std::vector<uint8_t> pixel(4);
    int read = -2;
    for (int round = 0; round < 2; ++round) {
        auto r = PdfRenderer::New(path, nullptr, 0);
        read = r ? r->GetRect(0, 0, 1, 1, pixel.data()) : -2;
    }
    std::string why;
    auto second = PdfRenderer::New(path, nullptr, 1, &why);
    const int secondRead = second ? second->GetRect(0, 0, 1, 1, pixel.data()) : -2;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(secondRead, -1);
    if (second)
        EXPECT_EQ(second->Failure(), "page 2: not a page (null in page tree)");
    EXPECT_EQ(log, "qorPDF: Warning: the PDF source " + path +
                       " is damaged: it is drawn as repaired\n");
}

// The size of a PostScript page comes from its box when the comments give one, without
// running the conversion; otherwise the conversion runs when the renderer is made and the page
// takes the size the source's page device gave it. Either way the size is the converted page's.
TEST(PdfRendererPostScript, ThePageSizeIsTheConvertedPagesAndTheBoxNeedsNoConversion)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string fill = "0 0 1 setrgbcolor 20 20 50 50 rectfill\n";
    const std::string pageDevice = "<< /PageSize [400 300] >> setpagedevice\n";
    struct Case
    {
        const char* name;
        std::string text;
        int page;
        int width, height;      // pixels at 72 dpi
        bool fromComments;
    };
    const Case cases[] = {
        {"box", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 300 200\n%%EndComments\n" + fill +
                    "showpage\n", 0, 300, 200, true},
        {"fine box alone", "%!PS-Adobe-3.0\n%%HiResBoundingBox: 0 0 250.4 180.6\n"
                           "%%EndComments\n" + fill + "showpage\n", 0, 250, 181, true},
        {"whole box before the fine one",
         "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 251 181\n%%HiResBoundingBox: 0 0 250.4 180.6\n" +
             fill + "showpage\n", 0, 251, 181, true},
        {"box at the end", "%!PS-Adobe-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" + fill +
                               "showpage\n%%Trailer\n%%BoundingBox: 10 20 310 220\n%%EOF\n",
         0, 300, 200, true},
        {"EPS", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 5 5 125 186\n%%EndComments\n" + fill,
         0, 120, 181, true},
        {"box wins over the page device",
         "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 300 200\n%%EndComments\n" + pageDevice + fill +
             "showpage\n", 0, 300, 200, true},
        {"second page of a box", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 300 200\n%%Pages: 2\n"
                                 "%%EndComments\n%%Page: 1 1\n" + fill + "showpage\n"
                                 "%%Page: 2 2\n" + fill + "showpage\n%%EOF\n", 1, 300, 200,
         true},
        {"no comments", "%!PS\n" + fill + "showpage\n", 0, 595, 842, false},
        {"page device", "%!PS\n" + pageDevice + fill + "showpage\n", 0, 400, 300, false},
        {"damaged box", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 three hundred\n%%EndComments\n" +
                            pageDevice + fill + "showpage\n", 0, 400, 300, false},
        {"box at an end that never gives it",
         "%!PS-Adobe-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" + pageDevice + fill +
             "showpage\n%%EOF\n", 0, 400, 300, false},
        {"second page of its own size",
         "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n" + pageDevice + fill +
             "showpage\n%%Page: 2 2\n<< /PageSize [200 410] >> setpagedevice\n" + fill +
             "showpage\n%%EOF\n", 1, 200, 410, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write("page" + std::to_string(n++) + ".ps", c.text);
        const long before = PdfPsConverter::RunCount();
        std::string why;
        std::unique_ptr<PdfRenderer> r = PdfRenderer::New(path, nullptr, c.page, &why);
        ASSERT_TRUE(r) << why;
        EXPECT_EQ(PdfPsConverter::RunCount() - before, c.fromComments ? 0 : 1);
        EXPECT_EQ(r->Deferred(), c.fromComments);
        EXPECT_EQ(r->Job().pageWidth, c.width);
        EXPECT_EQ(r->Job().pageHeight, c.height);
        // The pixels come from one conversion, whose page has the size given.
        std::vector<uint8_t> pixel(size_t(r->Params().components));
        ASSERT_EQ(r->GetRect(0, 0, 1, 1, pixel.data()), 0) << r->Failure();
        EXPECT_FALSE(r->Deferred());
        const PdfRenderParams& p = r->Params();
        const std::string converted = PdfPsConverter::Convert(
            path, r->Job().hasBox ? r->Job().box : nullptr,
            {p.psTimeLimit, p.psMemoryLimit, p.psFileLimit});
        EXPECT_EQ(PdfPsConverter::RunCount() - before, 1);
        double box[4];
        ASSERT_EQ(PdfKit::PageBox(converted, c.page, box), 1);
        EXPECT_EQ(std::lround(box[2] - box[0]), c.width);
        EXPECT_EQ(std::lround(box[3] - box[1]), c.height);
    }
}

// After an error in the source, a page the error lost is named as not converted; a page past
// those the document says it has does not exist, as in a file that converts whole.
TEST(PdfRendererPostScript, PagesPastTheDocumentAreMissingAlsoAfterAnError)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string page = "<< /PageSize [100 100] >> setpagedevice\n"
                             "0 0 1 setrgbcolor 20 20 50 50 rectfill showpage\n";
    const std::string head = "%!PS-Adobe-3.0\n";
    const std::string lostOne = folder.write(
        "lost.ps", head + "%%Pages: 4\n%%EndComments\n%%Page: 1 1\n" + page +
                       "%%Page: 2 2\n" + page + "%%Page: 3 3\nnosuchoperator\n" + page +
                       "%%Page: 4 4\n" + page + "%%EOF\n");
    const std::string junk = folder.write(
        "junk.ps", head + "%%Pages: 3\n%%EndComments\n%%Page: 1 1\n" + page + "%%Page: 2 2\n" +
                       page + "%%Page: 3 3\n" + page + "%%EOF\nnosuchoperator\n");
    const std::string atEnd = folder.write(
        "atend.ps", head + "%%Pages: (atend)\n%%EndComments\n%%Page: 1 1\n" + page +
                        "nosuchoperator\n%%Trailer\n%%Pages: 2\n%%EOF\n");
    const std::string undeclared =
        folder.write("undeclared.ps", "%!PS\n" + page + "nosuchoperator\n");
    const std::string error = "Ghostscript error /undefined in nosuchoperator";
    struct Case
    {
        std::string path;
        int page;
        std::string failure;        // empty: the page draws
    };
    const Case cases[] = {
        {lostOne, 1, ""},
        {lostOne, 2, "page 3 was not converted: " + error},
        {lostOne, 3, "page 4 was not converted: " + error},
        {lostOne, 4, "the page at index 4 does not exist: the document has 4 pages (indexes 0 "
                     "to 3)"},
        {junk, 2, ""},
        {junk, 3, "the page at index 3 does not exist: the document has 3 pages (indexes 0 to "
                  "2)"},
        {atEnd, 1, "page 2 was not converted: " + error},
        {atEnd, 2, "the page at index 2 does not exist: the document has 2 pages (indexes 0 to "
                   "1)"},
        // Without a page count, a page past the converted ones may be one the error lost.
        {undeclared, 1, "page 2 was not converted: " + error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.page));
        std::string why;
        std::unique_ptr<PdfRenderer> r = PdfRenderer::New(c.path, nullptr, c.page, &why);
        ASSERT_TRUE(r) << why;
        std::vector<uint8_t> pixel(size_t(r->Params().components));
        EXPECT_EQ(r->GetRect(0, 0, 1, 1, pixel.data()), c.failure.empty() ? 0 : -1);
        EXPECT_EQ(r->Failure(), c.failure);
    }
}
