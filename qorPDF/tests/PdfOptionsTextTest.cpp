// PdfOptionsTextTest.cpp (qorPDF tests)
// The options text, the colour options read back from it, and the spot-colour text.

#include "PdfOptionsText.h"
#include "PdfSpotList.h"

#include <gtest/gtest.h>

#include <string>

using namespace qorpdf;

namespace {

// Covers 12 pairs, two lines each, with the kind in the outer loop: all three spaces of Image come
// before those of Fill. Build's text is compared as a whole, so this order matters as much as the
// values.
std::string defaultColourLines()
{
    std::string out;
    for (const char* kind : {"Image", "Fill", "Stroke", "Text"})
        for (const char* space : {"RGB", "CMYK", "Gray"})
            out += std::string("BlackPointCompensation[") + space + "][" + kind + "]=N\n" +
                   "Intent[" + space + "][" + kind + "]=Relative\n";
    return out;
}

// Follows the colour lines in both whole-text comparisons, so a new option or a changed default in
// Build's output must be entered here too.
const char* const kFixedLines =
    "RIPTranslatedPatterns=N\nImageResizerMaxMB=0\nImageResizerMaxResolution=0\n"
    "ImageResizerMaxOversample=2\nDeviceNLinearColorants=N\nPdfDeviceNColorants=N\n"
    "DeviceNSeparations=N\nForceNearestNeighborImg=Y\n";

}  // namespace

TEST(PdfOptionsText, DefaultsByteForByte)
{
    // With default parameters the text starts at the black-point lines: no shading or profile line
    // precedes them.
    EXPECT_EQ(PdfOptionsText::Build(PdfRenderParams()), defaultColourLines() + kFixedLines);
}

TEST(PdfOptionsText, ShadingLines)
{
    PdfRenderParams p;
    p.resolution = 150;
    // Slot 0 is the general value for all seven types. The resolution caps it: 300 under 150 dpi
    // is written as 150.
    p.shadingPPI[0] = 300;
    std::string expected;
    for (int type = 1; type <= 7; ++type)
        expected += "ShaderPPI" + std::to_string(type) + "=150\n";
    EXPECT_EQ(PdfOptionsText::Build(p), expected + defaultColourLines() + kFixedLines);

    PdfRenderParams q;
    q.shadingPPI[3] = 40;                   // a type's own value wins over the general one
    q.shadingPPI[0] = 60;
    q.shadingConvergence[5] = 2;
    const std::string text = PdfOptionsText::Build(q);
    // The index is the type's number: type 3 takes its own 40, while type 4 has none and falls
    // back to the 60 in slot 0.
    EXPECT_NE(text.find("ShaderPPI3=40\nShaderPPI4=60\n"), std::string::npos);
    EXPECT_NE(text.find("ShaderConvergence5=2.000000\n"), std::string::npos);
    // A type with no convergence set gets no line at all, rather than a zero.
    EXPECT_EQ(text.find("ShaderConvergence2="), std::string::npos);
}

TEST(PdfOptionsText, ShadingsBelowAResolutionBeyondAnInt)
{
    // Shadings keep their own value under any resolution, 3e9 dpi included.
    for (double resolution : {3e9, 1e300}) {
        // Both values exceed 2147483647, so the cap has to be compared as a double; converting the
        // resolution to int first would be undefined.
        SCOPED_TRACE(resolution);
        PdfRenderParams p;
        p.resolution = resolution;
        p.shadingPPI[0] = 300;
        const std::string text = PdfOptionsText::Build(p);
        EXPECT_NE(text.find("ShaderPPI1=300\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ShaderPPI7=300\n"), std::string::npos) << text;
    }
}

TEST(PdfOptionsText, ProfilesIntentsAndBlocksPerKind)
{
    PdfRenderParams p;
    p.model = kModelCMYK;
    p.outputProfile = "/o.icc";
    for (std::string& s : p.kindOutputProfile)
        s = "/o.icc";
    // The arrays are indexed by kind, then space, the reverse of the text: blockEmbedded[3][2]
    // becomes PdfBlockICC[Gray][Text].
    p.inputProfile[1][1] = "/in cmyk.icc";
    p.intent[1][1] = 3;
    p.intent[0][0] = 9;                     // out of range: relative
    p.blackPoint[1][1] = true;
    p.blockEmbedded[3][2] = true;
    p.inputProfile[1][4] = "/lab.icc";      // the Lab slot is never written
    const std::string text = PdfOptionsText::Build(p);
    for (const char* line : {"ColorProfile[Output][CMYK][Image]=/o.icc\n",
                             "ColorProfile[Input][CMYK][Fill]=/in cmyk.icc\n",
                             "BlackPointCompensation[CMYK][Fill]=Y\n",
                             "Intent[CMYK][Fill]=Saturated\n", "Intent[RGB][Image]=Relative\n",
                             "PdfBlockICC[Gray][Text]=Y\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("lab.icc"), std::string::npos);

    // What the renderer takes back, with a settings file's later lines overriding.
    PdfColorOptions options;
    // The appended lines come last so that they win: intent 3 from Build becomes 2. The CR before
    // the line end must not spoil the value, and the unknown key is passed over.
    PdfOptionsText::Read(text + "Intent[CMYK][Fill]=Perceptual\r\nUnknown[x]=1\n"
                                "ColorProfile[Input][RGB][Fill]=/later.icc\n", options);
    // The blank inside the path survives the round trip.
    EXPECT_EQ(options.space[1][1].inputProfile, "/in cmyk.icc");
    EXPECT_EQ(options.space[1][1].intent, 2);
    EXPECT_TRUE(options.space[1][1].blackPoint);
    EXPECT_EQ(options.space[1][0].inputProfile, "/later.icc");
    EXPECT_FALSE(options.space[0][0].blackPoint);
}

TEST(PdfSpotList, ValuesThenNameInParentheses)
{
    struct Case { const char* text; int count; int channels; std::vector<PdfSpot> spots; };
    const Case cases[] = {
        {"0 1 0 0 (Spot A)|1 0 0 0 (Spot B)", 2, 4,
         {{"Spot A", {0, 1, 0, 0}}, {"Spot B", {1, 0, 0, 0}}}},
        {"0.5 0.25 0 0(Two  Blanks)", 1, 4, {{"Two  Blanks", {0.5f, 0.25f, 0, 0}}}},
        {"1 0 0 (Red)|0 1 0 (Green)", 1, 3, {{"Red", {1, 0, 0}}}},     // only the counted
        {"1 0", 1, 4, {}},                                              // values run out
        {"", 1, 4, {}},
        {"1 0 0 0 (X)", 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<PdfSpot> spots = PdfSpotList::Parse(c.text, c.count, c.channels);
        // Stops here on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(spots.size(), c.spots.size());
        for (size_t i = 0; i < spots.size(); ++i) {
            EXPECT_EQ(spots[i].name, c.spots[i].name);
            // Exact comparison holds because 0.5 and 0.25 have exact binary forms.
            EXPECT_EQ(spots[i].values, c.spots[i].values);
        }
    }
}
