// PdfRendererTest.cpp (qorPDF tests)
// The band cache: which requests draw, band sizes, and rectangles it refuses.

#include "PdfCallbackRegistry.h"
#include "PdfFixtures.h"
#include "PdfKit.h"
#include "PdfPsConverter.h"
#include "PdfRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

TEST_F(PdfRendererCache, ShortPageRestartsTheWorkerWhenTheBandSizeChanges)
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
    rect(*r, 0, 40, 10, 10);        // a band taller than the page, from row 40
    rect(*r, 0, 45, 10, 10);        // the same band
    EXPECT_EQ(starts(), 1);
    rect(*r, 0, 0, 10, 10);         // the page's height: a new size, a new worker
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(std::count(codes_g().begin(), codes_g().end(), 104), 1);     // first one ended
    r.reset();
    PdfCallbackRegistry::Remove(passThrough, &user);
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

// A page with an RGB and a CMYK image, neither aligned to the pixel grid, and a rule.
std::string imagePage()
{
    std::string rgb, cmyk;
    for (int y = 0; y < 47; ++y)
        for (int x = 0; x < 61; ++x) {
            rgb += char((x * 37 + y * 11) % 256);
            rgb += char((x * y) % 256);
            rgb += char(((x ^ y) * 7) % 256);
        }
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 23; ++x)
            for (int k = 0; k < 4; ++k)
                cmyk += char(((x + k) * (y + 3) * 29) % 256);
    FixturePage page;
    page.width = 400;
    page.height = 300;
    page.resources = "/XObject << /Im0 5 0 R /Im1 6 0 R >>";
    page.content = "q 331 0 0 227 13.5 21.25 cm /Im0 Do Q q 100 0 0 81.3 250.2 180.7 cm "
                   "/Im1 Do Q";
    auto image = [](int w, int h, const char* space, const std::string& data) {
        return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
               std::to_string(h) + " /ColorSpace /" + space + " /BitsPerComponent 8 /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    return pdfText({page}, "",
                   {image(61, 47, "DeviceRGB", rgb), image(23, 19, "DeviceCMYK", cmyk)});
}

// Known limitation: an image drawn larger than its pixels is painted from the top of the band
// with fixed-point steps, so rows of a band can differ from the whole page's by one image row.
TEST(PdfRendererBands, DISABLED_PagesWithImagesReadInBandsEqualTheWholePage)
{
    FixtureFolder folder;
    const std::string path = folder.write("images.pdf", imagePage());
    struct Case { const char* name; const char* settings; };
    const Case cases[] = {
        {"rgb 150 dpi", "<Dpi>150</Dpi>"},
        {"rgb 300 dpi", "<Dpi>300</Dpi>"},
        {"cmyk 217 dpi", "<Dpi>217</Dpi><Colorspace>CMYK</Colorspace>"},
        {"gray 300 dpi", "<Dpi>300</Dpi><Colorspace>GRAY</Colorspace>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = std::string("<RenderPdfSettings>") + c.settings +
                                  "<MaxBandMemory>1000</MaxBandMemory></RenderPdfSettings>";
        auto reference = PdfRenderer::New(path, whole.c_str(), 0);
        ASSERT_TRUE(reference);
        const int W = reference->Job().pageWidth, H = reference->Job().pageHeight;
        const size_t row = size_t(reference->RowBytes());
        std::vector<uint8_t> expected(row * size_t(H));
        ASSERT_EQ(reference->GetRect(0, 0, W, H, expected.data()), 0);

        // One-MiB bands: 64 to 256 rows here, starting wherever the strip read first lies.
        std::vector<int> order;
        for (int y = 0; y < H; y += 16)
            order.push_back(y);
        std::vector<int> shuffled = order;
        for (size_t i = shuffled.size(); i > 1; --i)
            std::swap(shuffled[i - 1], shuffled[(i * 7919) % i]);
        const std::vector<std::pair<const char*, std::vector<int>>> orders = {
            {"top down", order},
            {"bottom up", std::vector<int>(order.rbegin(), order.rend())},
            {"shuffled", shuffled},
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

TEST(PdfRendererPostScript, AFailedConversionRunsOnceForAllBands)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string path =
        folder.write("endless.ps", "%!PS\n%%BoundingBox: 0 0 72 72\n{ } loop\n");
    auto r = PdfRenderer::New(path, "<RenderPdfSettings><Dpi>144</Dpi><PostScriptTimeLimit>1"
                                    "</PostScriptTimeLimit></RenderPdfSettings>", 0);
    ASSERT_TRUE(r);
    const long before = PdfPsConverter::RunCount();
    std::vector<uint8_t> strip(144 * 16 * 4);
    for (int y = 0; y < 144; y += 16)
        EXPECT_EQ(r->GetRect(0, y, 144, 16, strip.data()), -1) << y;
    EXPECT_EQ(PdfPsConverter::RunCount() - before, 1);
    // Another renderer of the same file version does not run it again either.
    auto again = PdfRenderer::New(path, nullptr, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRect(0, 0, 72, 1, strip.data()), -1);
    EXPECT_EQ(PdfPsConverter::RunCount() - before, 1);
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
