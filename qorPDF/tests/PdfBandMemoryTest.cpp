// PdfBandMemoryTest.cpp (qorPDF tests)
// Bands that are drawn, laid over white, converted and packed without a full-size copy give the
// pixels of the straightforward path: the band drawn whole into scratch pixels, split into
// colour and coverage, converted in one call and packed.

#include "PdfCmmStage.h"
#include "PdfFixtures.h"
#include "PdfKit.h"
#include "PdfPixels.h"
#include "PdfRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qorpdf;

namespace {

// Shapes of many colours, slanted edges included, so that every chunk of a band differs.
FixturePage colourfulPage(bool cmyk, bool spot)
{
    // Each shape is a colour operator followed by one filled triangle, so the colour has to be
    // appended before its path. The position steps are taken modulo the ranges: shape 17 has x =
    // 1649 % 1400 = 249 and y = 1037 % 260 = 257, so its top corner at 310 runs past the 300-unit
    // page.
    FixturePage p;
    p.width = 1500;
    p.height = 300;
    for (int i = 0; i < 120; ++i) {
        char shape[200];
        const double x = (i * 97) % 1400, y = (i * 61) % 260;
        // On a CMYK page odd shapes are CMYK and even ones RGB, so both kinds pass through the
        // conversion. On a spot page every third shape uses the spot colour, with tints 0, 1/3 and
        // 2/3 only, since i is then a multiple of 3.
        if (cmyk && i % 2)
            std::snprintf(shape, sizeof shape, "%g %g %g %g k ", (i % 5) / 5.0, (i % 3) / 3.0,
                          (i % 7) / 7.0, (i % 4) / 8.0);
        else if (spot && i % 3 == 0)
            std::snprintf(shape, sizeof shape, "/CS0 cs %g scn ", (i % 9) / 9.0);
        else
            std::snprintf(shape, sizeof shape, "%g %g %g rg ", (i % 7) / 7.0, (i % 5) / 5.0,
                          (i % 3) / 3.0);
        p.content += shape;
        std::snprintf(shape, sizeof shape, "%g %g m %g %g l %g %g l f ", x, y, x + 90, y + 17,
                      x + 31, y + 53);
        p.content += shape;
    }
    // The tint function is linear: tint 1/3 stands for a third of magenta and about 0.067 of
    // yellow.
    if (spot)
        p.resources = "/ColorSpace << /CS0 [/Separation /SpotA /DeviceCMYK << /FunctionType 2 "
                      "/Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.2 0] /N 1 >>] >>";
    return p;
}

struct Case
{
    const char* name;
    bool cmykPage;
    bool spotPage;
    // Used as a printf format with the path as its one argument, so a literal percent sign would
    // have to be doubled.
    const char* settings;       // "%s" takes the output profile's path
    const char* outputAlias;    // written to the output profile file; empty for none
    // Doubles as the channel count for RGB and CMYK in referenceBand, which makes an exception for
    // gray alone.
    int drawSpace;              // what the band is drawn in
    int stageSource;            // 0 without a colour stage
    const char* stageInput;
    const char* stageOutputAlias;
    int stageFormat;
    // Sizes the converted buffer, so it must match what the stage writes for each pixel.
    int stageChannels;
};

// The straightforward path over one band: drawn whole, split, converted at once, packed. CMYK
// bands for an output profile take each colour converted on its way, as the renderer's options
// ask by default.
std::unique_ptr<PdfPageColours> defaultColours(const std::string& outputBytes)
{
    const char* const aliases[3] = {"@sRGB", "@EuroscaleCoated", "@GRAY"};
    PdfPageColours::Source sources[4][3];
    for (auto& kind : sources)
        for (int s = 0; s < 3; ++s)
            kind[s].alias = aliases[s];
    return std::make_unique<PdfPageColours>(outputBytes, sources);
}

// The band must be the one the renderer holds, by its top row and row count. Checks here are
// EXPECT, because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> referenceBand(const Case& c, const std::string& path,
                                   const std::string& outputBytes, const PdfRenderer& r, int by,
                                   int bh)
{
    const PdfRenderParams& p = r.Params();
    const int W = r.Job().pageWidth;
    const size_t count = size_t(W) * size_t(bh);
    PdfKitPage page;
    EXPECT_EQ(page.Open(path, 0, {}), 0);
    // These colours are converted while drawing, so the matching case has no stage. An RGB output
    // profile goes through the stage below instead.
    if (p.model == kModelCMYK && !outputBytes.empty())
        page.SetColours(defaultColours(outputBytes));
    const double zoom = std::ceil(p.resolution) / 72.0;
    int colours = c.drawSpace == kSpaceGray ? 1 : c.drawSpace;
    std::vector<uint8_t> drawn;
    // With six components, colours is 5: four process inks and one spot, the sixth byte of each
    // pixel being coverage.
    if (c.spotPage) {
        colours = p.components - 1;
        drawn.resize(count * size_t(colours + 1));
        EXPECT_EQ(page.DrawSpots(colours - 4, zoom, 0, by, W, bh, drawn.data(), false), 0);
    }
    else {
        drawn.resize(count * size_t(colours + 1));
        EXPECT_EQ(page.Draw(c.drawSpace, true, zoom, 0, by, W, bh, drawn.data(), false), 0);
        // White is no ink in CMYK but full value in RGB and gray, hence the last argument.
        PdfPixels::OverWhite(drawn.data(), count, colours, c.drawSpace == kSpaceCMYK);
    }
    std::vector<uint8_t> colour(count * size_t(colours)), alpha(count);
    PdfPixels::Split(drawn.data(), count, colours, true, colour.data(), alpha.data());
    std::vector<uint8_t> converted;
    if (c.stageSource) {
        auto stage = PdfCmmStage::New(c.stageSource, "", c.stageInput, outputBytes,
                                      c.stageOutputAlias, c.stageFormat, 0, false);
        EXPECT_TRUE(stage);
        converted.resize(count * size_t(c.stageChannels));
        if (stage)
            EXPECT_EQ(stage->Convert(colour.data(), converted.data(), long(count)), 0);
        // The channel count has to change together with the buffer, as Join steps through the
        // pixels by it. If the stage is missing, the buffer still has the right size and the test
        // fails without reading out of bounds.
        colour.swap(converted);
        colours = c.stageChannels;
    }
    // Rows are packed without padding, so the comparison holds only while RowBytes equals width
    // times components times bytes per component.
    std::vector<uint8_t> out(count * size_t(p.components) * size_t(p.bitsPerComponent / 8));
    PdfPixels::Join(colour.data(), colours, alpha.data(), count, p.components,
                    p.bitsPerComponent, out.data());
    return out;
}

}  // namespace

// One-MiB bands of 64 to 128 rows over a 1 500-pixel page: every band spans several chunks of
// the packing step, with a short one at its end.
TEST(PdfBandMemory, BandsPackedInPlaceEqualTheStraightforwardPath)
{
    FixtureFolder folder;
    const Case cases[] = {
        {"cmyk through an output profile", false, false,
         "<Colorspace>CMYK</Colorspace><OutputProfile>%s</OutputProfile>", "@EuroscaleCoated",
         kSpaceCMYK, 0, "", "", 0, 0},
        {"rgb through an output profile, drawn cmyk", true, false,
         "<Colorspace>RGB</Colorspace><OutputProfile>%s</OutputProfile>", "@sRGB", kSpaceCMYK,
         kSpaceCMYK, "@EuroscaleCoated", "", 8, 3},
        {"lab", false, false, "<Colorspace>LAB</Colorspace>", "", kSpaceRGB, kSpaceRGB, "@sRGB",
         "@CIELAB", 26, 3},
        {"cmyk 16 bits", false, false,
         "<Colorspace>CMYK</Colorspace><BitsPerComponent>16</BitsPerComponent>", "", kSpaceCMYK,
         0, "", "", 0, 0},
        {"gray 16 bits", false, false,
         "<Colorspace>GRAY</Colorspace><BitsPerComponent>16</BitsPerComponent>", "", kSpaceGray,
         0, "", "", 0, 0},
        {"multichannel with a spot plane", false, true,
         "<Colorspace>MC</Colorspace><NComponents>6</NComponents>", "", kSpaceCMYK, 0, "", "",
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".pdf",
                                              pdfText({colourfulPage(c.cmykPage, c.spotPage)}));
        std::string outputBytes, profilePath;
        if (*c.outputAlias) {
            outputBytes = PdfCmmStage::AliasBytes(c.outputAlias);
            // A failed ASSERT ends the whole test, leaving the remaining cases unrun.
            ASSERT_FALSE(outputBytes.empty());
            profilePath = folder.write(std::string(c.name) + ".icc", outputBytes);
        }
        char children[512];
        std::snprintf(children, sizeof children, c.settings, profilePath.c_str());
        const std::string settings = std::string("<RenderPdfSettings>") + children +
                                     "<MaxBandMemory>1</MaxBandMemory></RenderPdfSettings>";
        auto r = PdfRenderer::New(path, settings.c_str(), 0);
        ASSERT_TRUE(r);
        const int W = r->Job().pageWidth, H = r->Job().pageHeight;
        const size_t row = size_t(r->RowBytes());
        int64_t n = r->Params().maxBandMemory / int64_t(row);
        // Whole multiples of 64 rows, at least 64: with 6000-byte rows, 1048576 / 6000 gives 174,
        // which becomes 128.
        n = std::max<int64_t>(64, n - n % 64);
        // The page must need more than one band, or no band change would be tested.
        ASSERT_LT(n, H);
        // At 1500 pixels across, even 64 rows make 96000 pixels, more than 65536.
        ASSERT_GT(size_t(W) * size_t(n), size_t(1) << 16);

        size_t rowsDiffering = 0;
        std::vector<uint8_t> strip(row * 16);
        // No band starts at -1, so the first strip always builds a reference.
        int refTop = -1, refRows = 0;
        std::vector<uint8_t> expected;
        // Sixteen divides the 64-row step, so a strip does not straddle two bands; the row offsets
        // below rely on that.
        for (int y = 0; y < H; y += 16) {
            const int rows = std::min(16, H - y);
            ASSERT_EQ(r->GetRect(0, y, W, rows, strip.data()), 0);
            int top = 0, held = 0;
            // Asked after GetRect, which is what brings the band for these rows in.
            ASSERT_TRUE(r->HeldBand(y, top, held));
            // The reference is redrawn only when the band changes: one of 128 rows serves eight
            // strips.
            if (top != refTop || held != refRows) {
                refTop = top;
                refRows = held;
                expected = referenceBand(c, path, outputBytes, *r, top, held);
            }
            // Strip rows count from y, reference rows from the band's top: with y = 144 and top =
            // 128, strip row 3 is compared with reference row 19.
            for (int k = 0; k < rows; ++k)
                rowsDiffering += std::memcmp(strip.data() + row * size_t(k),
                                             expected.data() + row * size_t(y - top + k),
                                             row) != 0;
        }
        EXPECT_EQ(rowsDiffering, 0u);
    }
}
