// ProbePdfPatternHistoryTest.cpp (qorPDF tests)
// Tiling patterns whose cells draw an image that the page draws plain too: at several sizes,
// at two cell scales, filled twice, nested, clipped and soft-masked, uncoloured with a stencil,
// in forms, turned and cut by the page, with steps apart from the cell, tiny cells and a cell
// larger than the page; and patterns of one object number in several files drawn in turn and
// at once. Rows and columns read in any order give the page read whole, the page read whole
// equals mutool, and neither depends on what the process drew before. Through the exported
// functions, loaded with dlopen.

#include "ProbePdfHistorySupport.h"

#include <memory>

namespace patternprobe {
namespace {

using namespace imagebandprobe;
using imagebandprobe::Renderer; // other probes of the same build unit have one too

class ProbePdfPatternHistory : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// The page read whole against mutool in RGB or CMYK at the resolution.
void wholeEqualsMutool(const std::string& name, const std::string& path, bool cmyk, int dpi)
{
    const Look look{cmyk ? "cmyk" : "rgb", cmyk ? kCmykLook : kRgbLook, cmyk ? "cmyk" : "rgb", dpi};
    probe(name, path, {look}, kMutoolOnly);
}

// A noisy RGB image whose reduced decodes differ at each subsampling.
std::string rgbImage(int seed)
{
    return image(480, 360, "/DeviceRGB", 8, samples(480, 360, 3, seed));
}

// A tiling pattern of the cell box (x0 y0 x1 y1) and steps; extra adds entries (a /Matrix).
std::string tiling(const std::string& box, double xStep, double yStep, const std::string& content,
                   const std::string& extra = "",
                   const std::string& resources = "/XObject << /I5 5 0 R >>", int paintType = 1)
{
    char steps[64];
    std::snprintf(steps, sizeof steps, "/XStep %g /YStep %g", xStep, yStep);
    return stream("/Type /Pattern /PatternType 1 /PaintType " + std::to_string(paintType) +
                      " /TilingType 1 /BBox [" + box + "] " + steps + " " + extra +
                      " /Resources << " + resources + " >>",
                  content);
}

// The image I5 drawn w x h points at (x, y).
std::string imageAt(double w, double h, double x = 0, double y = 0, const char* name = "I5")
{
    char out[96];
    std::snprintf(out, sizeof out, "q %g 0 0 %g %g %g cm /%s Do Q ", w, h, x, y, name);
    return out;
}

// A rectangle filled with the named pattern.
std::string fill(const char* pattern, const std::string& rect)
{
    return std::string("/Pattern cs /") + pattern + " scn " + rect + " re f ";
}

// A page: the image is object 5, the others 6, 7, ...; resources adds to the page's.
struct PatternCase
{
    const char* name;
    std::string content;
    std::vector<std::string> others;
    std::string resources;
    std::string look;
    int dpi;
    bool mutool; // the page read whole is compared with mutool (RGB and CMYK)
    std::vector<BudgetReading> readings;
};

std::string casePath(const PatternCase& c, const std::string& file, int seed = 71)
{
    std::vector<std::string> objects = {rgbImage(seed)};
    objects.insert(objects.end(), c.others.begin(), c.others.end());
    return writeFile(file, pdf(kBox, c.content, objects, "", "", c.resources));
}

const std::string kCell = "q 24 0 0 18 0 0 cm /I5 Do Q";

std::vector<PatternCase> imageCellCases()
{
    const std::string p6 = "/Pattern << /P6 6 0 R >>";
    const std::string p67 = "/Pattern << /P6 6 0 R /P7 7 0 R >>";
    const std::string cell = tiling("0 0 24 18", 24, 18, kCell);
    const std::string inset =
        tiling("0 0 24 18", 24, 18, "0.9 0.8 0.1 rg 0 0 24 18 re f " + imageAt(16, 12, 4, 3));
    const std::string fine = tiling("0 0 8 6", 8, 6, imageAt(8, 6));
    // A form that fills with P6 in its own space, drawn scaled.
    const std::string form =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 75] /Resources << " + p6 + " >>",
               fill("P6", "0 0 100 75"));
    // The outer cell fills part of itself with the inner pattern.
    const std::string outer = tiling(
        "0 0 50 40", 50, 40, "0.2 0.2 0.7 rg 0 0 50 40 re f " + fill("P6", "5 5 40 30"), "", p6);
    // A cell cut by a triangle clip, and a copy under a luminosity soft mask of the image.
    const std::string masked = tiling(
        "0 0 24 18", 24, 18,
        "q 0 0 m 24 0 l 12 18 l h W n " + kCell + " Q q /SM gs " + imageAt(12, 9, 12, 9) + "Q", "",
        "/XObject << /I5 5 0 R >> /ExtGState << /SM << /SMask << /S /Luminosity /G 7 "
        "0 R >> >> >>");
    const std::string lumForm =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 24 18] /Group << /S /Transparency /CS "
               "/DeviceRGB >> /Resources << /XObject << /I5 5 0 R >> >>",
               kCell);
    const std::string turned = tiling("0 0 30 22.5", 31, 23, "q 30 0 0 22.5 0 0 cm /I5 Do Q",
                                      "/Matrix [0.866 0.5 -0.5 0.866 3 7]");
    const std::string overlapping = tiling("0 0 24 18", 18, 12, kCell);
    const std::string gapped = tiling("0 0 24 18", 34, 27, kCell, "/Matrix [1 0 0 1 5 4]");
    const std::string tiny = tiling("0 0 2 1.5", 2, 1.5, imageAt(2, 1.5));
    const std::string huge =
        tiling("0 0 300 225", 300, 225, imageAt(300, 225), "/Matrix [1 0 0 1 -40 -30]");
    // The cell larger than the page again, the image small in it, one copy cut by the page.
    const std::string hugeSmall =
        tiling("0 0 300 225", 300, 225,
               imageAt(40, 30, 50, 40) + imageAt(40, 30, 230, 150) + imageAt(20, 15, 120, 100),
               "/Matrix [1 0 0 1 -40 -30]");
    // Images with a soft mask (object 7, its mask 8) and with a stencil mask (9, its mask 10).
    const std::string maskedCell =
        tiling("0 0 24 18", 24, 18, imageAt(24, 18, 0, 0, "I7") + imageAt(12, 9, 6, 4.5, "I9"), "",
               "/XObject << /I7 7 0 R /I9 9 0 R >>");
    const std::string withSoft =
        image(320, 240, "/DeviceRGB", 8, samples(320, 240, 3, 73), "/SMask 8 0 R");
    const std::string softMask = image(320, 240, "/DeviceGray", 8, samples(320, 240, 1, 74));
    const std::string withStencil =
        image(320, 240, "/DeviceRGB", 8, samples(320, 240, 3, 75), "/Mask 10 0 R");
    return {
        {"plain once, then the pattern",
         imageAt(64, 48, 10, 90) + fill("P6", "3.5 3.5 190 80"),
         {cell},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns7Reverse}},
        {"plain at two sizes around the pattern",
         imageAt(12, 9, 5, 135) + fill("P6", "0 0 200 150") + imageAt(110, 82.5, 80, 50),
         {cell},
         p6,
         kCmykLook,
         150,
         true,
         {kRows1, kColumns3Random, kBands2MiB}},
        {"the pattern, then plain at three sizes",
         fill("P6", "10 10 180 130") + imageAt(8, 6, 2, 2) + imageAt(40, 30, 150, 110) +
             imageAt(150, 112.5, 30, 20),
         {inset},
         p6,
         kRgbLook,
         72,
         true,
         {kRows3Reverse, kColumns2MiB}},
        {"two patterns at two cell scales, and plain",
         fill("P6", "0 0 100 150") + fill("P7", "100 0 100 150") + imageAt(50, 37.5, 75, 55),
         {cell, fine},
         p67,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns3Random, kBands2MiB}},
        {"one pattern filled twice and in a form at two scales",
         fill("P6", "0 0 90 60") + imageAt(30, 22.5, 95, 5) + fill("P6", "120 80 70 60") +
             "q 0.5 0 0 0.5 100 5 cm /I7 Do Q q 0.8 0 0 0.8 5 70 cm /I7 Do Q",
         {cell, form},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns7Reverse}},
        {"nested patterns, and plain",
         imageAt(20, 15, 170, 5) + fill("P7", "0 0 200 150") + imageAt(90, 67.5, 60, 40),
         {cell, outer},
         p67,
         kCmykLook,
         150,
         true,
         {kRows1, kColumns2MiB}},
        {"a clipped and soft-masked cell, and plain",
         fill("P6", "0 0 200 150") + imageAt(70, 52.5, 20, 20) + imageAt(14, 10.5, 150, 120),
         {masked, lumForm},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns3Random}},
        {"a turned pattern cut by the page, and plain",
         imageAt(60, 45, 10, 10) + fill("P6", "-10 -10 230 170") + imageAt(15, 11.25, 170, 125),
         {turned},
         p6,
         kCmykLook,
         150,
         true,
         {kRows3Reverse, kColumns7Reverse, kBands2MiB}},
        {"steps smaller than the cell",
         fill("P6", "0 0 200 150") + imageAt(40, 30, 80, 60),
         {overlapping},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns3Random}},
        {"steps larger than the cell",
         imageAt(100, 75, 50, 40) + fill("P6", "0 0 200 150"),
         {gapped},
         p6,
         kRgbLook,
         100,
         true,
         {kRows1, kColumns7Reverse}},
        {"ten thousand tiny cells, and plain",
         fill("P6", "0 0 200 150") + imageAt(80, 60, 60, 45),
         {tiny},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns2MiB}},
        // Against mutool in the disabled test below.
        {"a cell larger than the page, and plain",
         imageAt(24, 18, 5, 5) + fill("P6", "0 0 200 150") + imageAt(50, 37.5, 140, 100),
         {huge},
         p6,
         kCmykLook,
         100,
         false,
         {kRows3Reverse, kColumns3Random}},
        // Against mutool in a disabled test below.
        {"images with soft and stencil masks in the cells, and plain",
         imageAt(70, 52.5, 20, 20, "I7") + fill("P6", "0 0 200 150") +
             imageAt(90, 67.5, 100, 70, "I9") + imageAt(15, 11.25, 170, 10, "I7"),
         {maskedCell, withSoft, softMask, withStencil, stencil(320, 240, 76)},
         p6,
         kRgbLook,
         150,
         false,
         {kRows7Random, kColumns3Random, kBands2MiB}},
        {"a cell larger than the page drawing the image small, and plain",
         imageAt(60, 45, 130, 20) + fill("P6", "0 0 200 150") + imageAt(10, 7.5, 5, 130),
         {hugeSmall},
         p6,
         kRgbLook,
         150,
         true,
         {kRows7Random, kColumns7Reverse, kBands2MiB}},
    };
}

// Patterns without an image: a shading, text, and spot colours with an image.
std::vector<PatternCase> otherCellCases()
{
    const std::string p6 = "/Pattern << /P6 6 0 R >>";
    const std::string gold = "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 "
                             "[0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>]";
    const std::string shaded = tiling(
        "0 0 30 20", 30, 20, "q 0 0 30 20 re W n /Sh sh Q 0 0 0 RG 0.5 w 2 2 26 16 re S", "",
        "/Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 30 20] /Function "
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.4 1] /N 1 >> /Extend [true "
        "true] >> >>");
    const std::string text =
        tiling("0 0 40 20", 40, 20, "BT /F1 11 Tf 0.1 0.5 0.2 rg 2 5 Td (Qr 8) Tj ET",
               "/Matrix [1 0 0.3 1 0 0]",
               "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>");
    const std::string spot =
        tiling("0 0 24 18", 24, 18, "/G cs 0.7 scn 0 0 24 9 re f " + imageAt(12, 9, 12, 9), "",
               "/XObject << /I5 5 0 R >> /ColorSpace << /G " + gold + " >>");
    // An uncoloured pattern whose cell paints the stencil (object 7) in the fill's colour.
    const std::string uncoloured =
        tiling("0 0 24 18", 24, 18, imageAt(24, 18, 0, 0, "I7"), "", "/XObject << /I7 7 0 R >>", 2);
    const std::string patternRgb = " /ColorSpace << /PC [/Pattern /DeviceRGB] >>";
    return {
        {"a shading in the cells",
         fill("P6", "0 0 200 150"),
         {shaded},
         p6,
         kCmykLook,
         150,
         true,
         {kRows7Random, kColumns3Random}},
        {"text in the cells",
         fill("P6", "0 0 200 150"),
         {text},
         p6,
         kRgbLook,
         150,
         true,
         {kRows3Reverse, kColumns7Reverse}},
        {"spot colour and the image in the cells, and plain",
         fill("P6", "0 0 200 150") + imageAt(60, 45, 70, 50),
         {spot},
         p6,
         kSpotLook,
         150,
         false,
         {kRows7Random, kColumns3Random, kBands2MiB}},
        {"an uncoloured pattern with a stencil, and the stencil plain",
         "/PC cs 0.9 0.2 0.1 /P6 scn 0 0 100 150 re f /PC cs 0.1 0.3 0.9 /P6 scn 100 0 100 150 "
         "re f q 0 0.5 0 rg " +
             imageAt(60, 45, 70, 50, "I7") + "Q " + imageAt(20, 15, 5, 5),
         {uncoloured, stencil(200, 150, 72)},
         p6 + patternRgb,
         kRgbLook,
         150,
         true,
         {kRows1, kColumns2MiB}},
    };
}

// Every case's page read whole in turn; then, in the reverse order, each read in bands against
// its page read whole again, which must give the first whole read's bytes, and against mutool.
void runCases(const std::vector<PatternCase>& cases, const char* file)
{
    std::vector<std::string> paths;
    std::vector<Page> first(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        paths.push_back(casePath(cases[i], file + std::to_string(i) + ".pdf"));
        ASSERT_TRUE(whole(paths[i], cases[i].look, cases[i].dpi, first[i])) << cases[i].name;
    }
    for (size_t i = cases.size(); i-- > 0;) {
        const PatternCase& c = cases[i];
        Page again;
        bandsEqualWhole(c.name, paths[i], c.look, c.dpi, c.readings, again);
        const Difference d = compare(again, first[i]);
        EXPECT_EQ(d.rows, 0) << c.name << ", read whole after the other cases: " << d.text();
        if (c.mutool)
            wholeEqualsMutool(c.name, paths[i], c.look == kCmykLook, c.dpi);
    }
}

// ---------------------------------------------------------------------------------------------

TEST_F(ProbePdfPatternHistory, ImageInCellsAndPlainReadInBands)
{
    runCases(imageCellCases(), "cells");
}

TEST_F(ProbePdfPatternHistory, CellsWithoutImagesOrWithStencilsReadInBands)
{
    runCases(otherCellCases(), "other-cells");
}

// Shows (the same before image draws in cells were learnt for bands): a cell larger than the
// page, at 100 dpi, against mutool: CMYK 208 rows differ (121 276 samples, rows 0 to 207), up
// to 52; RGB 208 rows (123 153 samples), up to 36; at 72, 150 and 300 dpi it is exact. Our page
// is 208 rows, mutool's 209, and ours equals mutool's drawn in bands of 208 rows byte for byte;
// mutool's page drawn in bands of 32 rows differs from its own whole page by up to 212. MuPDF
// places a cell larger than the area it draws by that area.
TEST_F(ProbePdfPatternHistory, DISABLED_CellLargerThanThePageMatchesMutool)
{
    const PatternCase c = imageCellCases()[11];
    const std::string path = casePath(c, "huge.pdf");
    wholeEqualsMutool(c.name, path, true, 100);
    wholeEqualsMutool(c.name, path, false, 100);
}

// Shows (the same before image draws in cells were learnt for bands, when this page's bands
// also differed from it: 24 rows, up to 10): images with a soft mask and with a stencil mask
// drawn in pattern cells and plain, RGB 150 dpi, against mutool: fully covered pixels are exact,
// partly covered ones differ by up to 3.
TEST_F(ProbePdfPatternHistory, DISABLED_MaskedImagesInCellsMatchMutool)
{
    const PatternCase c = imageCellCases()[12];
    wholeEqualsMutool(c.name, casePath(c, "masked.pdf"), false, 150);
}

// Files whose patterns are object 6, with one box, steps and transform, and whose cells and
// images differ.
std::vector<std::string> filesOfOneNumber()
{
    const std::vector<std::string> cells = {
        "1 0 0 rg 2 2 20 14 re f " + imageAt(8, 6, 8, 6),
        "0 0 1 rg 0 0 24 18 re f " + imageAt(16, 12, 4, 3),
        "0.1 0.6 0.2 rg 6 0 12 18 re f",
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < cells.size(); ++i) {
        const PatternCase c{"",
                            fill("P6", "3.5 3.5 190 140") + imageAt(50, 37.5, 20, 20),
                            {tiling("0 0 24 18", 24, 18, cells[i])},
                            "/Pattern << /P6 6 0 R >>",
                            kRgbLook,
                            0,
                            false,
                            {}};
        paths.push_back(casePath(c, "number" + std::to_string(i) + ".pdf", 80 + int(i)));
    }
    return paths;
}

// Each file read whole in turn, then again in the reverse order, in RGB, CMYK and with spot
// planes: the second read gives the first's bytes, and the first equals mutool.
TEST_F(ProbePdfPatternHistory, FilesWithPatternsOfOneNumberInTurn)
{
    const std::vector<std::string> paths = filesOfOneNumber();
    for (const std::string& look : {kRgbLook, kCmykLook, kSpotLook}) {
        SCOPED_TRACE(look);
        std::vector<Page> first(paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_TRUE(whole(paths[i], look, 100, first[i]));
        for (size_t i = paths.size(); i-- > 0;) {
            Page again;
            ASSERT_TRUE(whole(paths[i], look, 100, again));
            const Difference d = compare(again, first[i]);
            EXPECT_EQ(d.rows, 0) << "file " << i << " read again: " << d.text();
        }
        const Difference d = compare(first[0], first[1]);
        EXPECT_GT(d.rows, 0) << "the files must differ";
    }
    for (size_t i = 0; i < paths.size(); ++i)
        wholeEqualsMutool("file " + std::to_string(i), paths[i], i == 1, 100);
}

// Renderers of the files open at once, at one resolution and at two, their rectangles read in
// turn: each equals its page read whole.
TEST_F(ProbePdfPatternHistory, FilesWithPatternsOfOneNumberOpenAtOnce)
{
    const std::vector<std::string> paths = filesOfOneNumber();
    struct Open
    {
        size_t file;
        std::string look;
        int dpi;
        BudgetReading reading;
    };
    const std::vector<std::vector<Open>> rounds = {
        {{0, kRgbLook, 100, kRows7Random},
         {1, kRgbLook, 100, kRows3Reverse},
         {2, kRgbLook, 100, kBands2MiB}},
        {{1, kCmykLook, 150, kColumns7Reverse}, {0, kCmykLook, 150, kColumns3Random}},
        {{0, kRgbLook, 72, kRows1},
         {0, kRgbLook, 150, kRows7Random},
         {1, kRgbLook, 72, kRepeated5}},
        {{2, kSpotLook, 100, kRows3Reverse}, {0, kSpotLook, 100, kRows7Random}},
    };
    for (size_t r = 0; r < rounds.size(); ++r) {
        SCOPED_TRACE("round " + std::to_string(r));
        const std::vector<Open>& open = rounds[r];
        std::vector<Page> all(open.size()), pages;
        std::vector<std::unique_ptr<Renderer>> renderers;
        std::vector<std::vector<Strip>> list;
        std::vector<std::vector<bool>> seen;
        std::vector<Difference> repeat(open.size());
        for (size_t i = 0; i < open.size(); ++i)
            ASSERT_TRUE(whole(paths[open[i].file], open[i].look, open[i].dpi, all[i]));
        for (const Open& o : open) {
            renderers.push_back(std::make_unique<Renderer>(
                paths[o.file], settings(lookSettings(o.look, o.dpi), o.reading.bandMiB,
                                        o.reading.reading.columns)));
            ASSERT_NE(renderers.back()->r, nullptr);
            pages.push_back(renderers.back()->sizes());
            list.push_back(strips(o.reading.reading, pages.back()));
            seen.emplace_back(
                size_t(o.reading.reading.columns ? pages.back().width : pages.back().height),
                false);
        }
        size_t most = 0;
        for (const auto& l : list)
            most = std::max(most, l.size());
        for (size_t k = 0; k < most; ++k)
            for (size_t i = 0; i < open.size(); ++i)
                if (k < list[i].size())
                    ASSERT_TRUE(readStrip(renderers[i]->r, list[i][k], pages[i], seen[i],
                                          open[i].reading.reading.columns, repeat[i]));
        for (size_t i = 0; i < open.size(); ++i) {
            const Difference d = compare(pages[i], all[i]);
            EXPECT_EQ(d.rows, 0) << "file " << open[i].file << " at " << open[i].dpi << " dpi, "
                                 << open[i].reading.reading.name << ": " << d.text();
            EXPECT_EQ(repeat[i].rows, 0) << repeat[i].text();
        }
    }
}

// Pattern 6 of two files that differ only in its cell, filled from within another pattern, a
// form, a soft mask's group, or as a stroke; mutool says whether the kind is compared with it.
struct NumberKind
{
    const char* name;
    std::string content;
    std::string seventh;
    std::string resources;
    std::string states;
    bool mutool;
};

std::vector<NumberKind> numberKinds()
{
    const std::string p6 = "/Pattern << /P6 6 0 R >>";
    return {
        {"nested", fill("P7", "0 0 200 150"),
         tiling("0 0 50 40", 50, 40, "0.9 0.9 0.2 rg 0 0 50 40 re f " + fill("P6", "5 5 40 30"), "",
                p6),
         "/Pattern << /P7 7 0 R >>", "", true},
        {"in a soft mask's group", "q /SM gs 0 0.6 0.3 rg 0 0 200 150 re f Q",
         stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency "
                "/CS /DeviceRGB >> /Resources << " +
                    p6 + " >>",
                fill("P6", "20 20 160 110")),
         "", "/SM << /SMask << /S /Luminosity /G 7 0 R >> >>", true},
        // Against mutool in the disabled test below.
        {"in a form drawn at two scales", "/I7 Do q 0.5 0 0 0.5 100 75 cm /I7 Do Q",
         stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Resources << " + p6 + " >>",
                fill("P6", "10 10 120 90")),
         "", "", false},
        {"stroked", "/Pattern CS /P6 SCN 9 w 20 20 160 110 re S 40 40 m 160 110 l S",
         stream("", ""), p6, "", false},
    };
}

// The kind's two files, their cells and images apart.
std::vector<std::string> numberFiles(const NumberKind& k, size_t index)
{
    const std::string cells[2] = {"1 0 0 rg 2 2 20 14 re f " + imageAt(8, 6, 8, 6),
                                  "0 0 1 rg 0 0 24 18 re f " + imageAt(16, 12, 4, 3)};
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i)
        paths.push_back(
            writeFile("kind" + std::to_string(index) + "-" + std::to_string(i) + ".pdf",
                      pdf(kBox, k.content,
                          {rgbImage(80 + i), tiling("0 0 24 18", 24, 18, cells[i]), k.seventh}, "",
                          k.states, k.resources)));
    return paths;
}

// Each kind's files read whole one after the other, then again: the second read gives the
// first's bytes, and the first equals mutool.
TEST_F(ProbePdfPatternHistory, PatternsOfOneNumberNestedInFormsAndMasks)
{
    const std::vector<NumberKind> kinds = numberKinds();
    for (size_t n = 0; n < kinds.size(); ++n) {
        const NumberKind& k = kinds[n];
        SCOPED_TRACE(k.name);
        const std::vector<std::string> paths = numberFiles(k, n);
        Page first[2];
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(whole(paths[size_t(i)], kRgbLook, 100, first[i]));
        EXPECT_GT(compare(first[0], first[1]).rows, 0) << "the files must differ";
        for (int i = 0; i < 2; ++i) {
            Page again;
            ASSERT_TRUE(whole(paths[size_t(i)], kRgbLook, 100, again));
            const Difference d = compare(again, first[i]);
            EXPECT_EQ(d.rows, 0) << "file " << i << " read again: " << d.text();
            if (k.mutool)
                wholeEqualsMutool(std::string(k.name) + ", file " + std::to_string(i),
                                  paths[size_t(i)], false, 100);
        }
    }
}

// Shows: against mutool at 100 dpi RGB, a pattern filled in a form drawn at two scales, second
// file: partly covered pixels differ by up to 3 (fully covered ones are exact; the page was the
// same byte for byte before image draws in cells were learnt for bands); a pattern stroked: 12
// rows (25 samples, rows 93 to 150, the same before) and 17 rows (43 samples, rows 56 to 155)
// of fully covered pixels differ by 1 in the two files. Neither depends on what the process drew
// before, and mutool's page drawn in bands gives the same differences.
TEST_F(ProbePdfPatternHistory, DISABLED_PatternsInFormsAndStrokesMatchMutool)
{
    const std::vector<NumberKind> kinds = numberKinds();
    for (size_t n = 0; n < kinds.size(); ++n) {
        if (kinds[n].mutool)
            continue;
        const std::vector<std::string> paths = numberFiles(kinds[n], n);
        for (size_t i = 0; i < paths.size(); ++i)
            wholeEqualsMutool(std::string(kinds[n].name) + ", file " + std::to_string(i), paths[i],
                              false, 100);
    }
}

// Renderers of two files whose patterns have one number, read on two threads at once.
TEST_F(ProbePdfPatternHistory, FilesWithPatternsOfOneNumberOnTwoThreads)
{
    const std::vector<std::string> paths = filesOfOneNumber();
    const std::string look = lookSettings(kRgbLook, 100);
    const Reading readings[2] = {{"rows of 7 random", false, 7, Reading::kRandom},
                                 {"columns of 3 random", true, 3, Reading::kRandom}};
    Page all[2], pages[2];
    std::string why[2];
    bool ok[2] = {false, false};
    Difference again[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(whole(paths[size_t(i)], kRgbLook, 100, all[i]));
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ok[i] =
                readInRectangles(paths[size_t(i)], look, readings[i], pages[i], why[i], again[i]);
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ok[i]) << why[i];
        const Difference d = compare(pages[i], all[i]);
        EXPECT_EQ(d.rows, 0) << "file " << i << ", " << readings[i].name << ": " << d.text();
    }
}

// A file of two pages, each with a pattern of its own drawing the shared image, and the image
// plain at other sizes; the pages read whole in turn and in reverse, and in bands.
TEST_F(ProbePdfPatternHistory, TwoPagesWithPatterns)
{
    // 1 catalog, 2 pages, 3 image, 4 and 5 patterns, 6 to 9 the pages and their contents.
    std::vector<std::string> all = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>",
        rgbImage(90), tiling("0 0 24 18", 24, 18, kCell, "", "/XObject << /I5 3 0 R >>"),
        tiling("0 0 24 18", 24, 18, "0 0 1 rg 0 0 24 18 re f " + imageAt(12, 9, 6, 4.5), "",
               "/XObject << /I5 3 0 R >>")};
    const std::string contents[2] = {fill("P", "0 0 200 150") + imageAt(70, 52.5, 60, 40),
                                     imageAt(120, 90, 40, 30) + fill("P", "0 0 100 150")};
    for (int p = 0; p < 2; ++p) {
        all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + std::string(kBox) +
                      "] /Resources << /XObject << /I5 3 0 R >> /Pattern << /P " +
                      std::to_string(4 + p) + " 0 R >> >> /Contents " + std::to_string(7 + 2 * p) +
                      " 0 R >>");
        all.push_back(stream("", contents[p]));
    }
    const std::string path = writeFile("two-pages.pdf", pdfprobe::pdfFile(all));
    Page first[2];
    for (int p = 0; p < 2; ++p)
        ASSERT_TRUE(whole(path, kRgbLook, 150, first[p], p));
    for (int p = 1; p >= 0; --p) {
        Page again;
        ASSERT_TRUE(whole(path, kRgbLook, 150, again, p));
        const Difference d = compare(again, first[p]);
        EXPECT_EQ(d.rows, 0) << "page " << p + 1 << " read again: " << d.text();
    }
    Page page;
    bandsEqualWhole("two pages", path, kRgbLook, 150, {kRows7Random, kColumns3Random}, page, 0);
    bandsEqualWhole("two pages", path, kCmykLook, 150, {kRows3Reverse, kBands2MiB}, page, 1);
}

// A file whose first page draws the image only in pattern cells, at one size, and whose second
// draws it plain and large: the first page read whole equals its first read and mutool after
// the second was drawn, and its bands equal it.
TEST_F(ProbePdfPatternHistory, ImageOnlyInCellsAfterAPageDrawingItLarge)
{
    // 1 catalog, 2 pages, 3 image, 4 pattern, 5 to 8 the pages and their contents.
    std::vector<std::string> all = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>",
        rgbImage(91), tiling("0 0 24 18", 24, 18, kCell, "", "/XObject << /I5 3 0 R >>")};
    const std::string contents[2] = {fill("P", "0 0 200 150"), imageAt(190, 142.5, 5, 5)};
    for (int p = 0; p < 2; ++p) {
        all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + std::string(kBox) +
                      "] /Resources << /XObject << /I5 3 0 R >> /Pattern << /P 4 0 R >> >> "
                      "/Contents " +
                      std::to_string(6 + 2 * p) + " 0 R >>");
        all.push_back(stream("", contents[p]));
    }
    const std::string path = writeFile("cells-only.pdf", pdfprobe::pdfFile(all));
    for (const std::string& look : {kRgbLook, kCmykLook}) {
        SCOPED_TRACE(look);
        Page first, second, again;
        ASSERT_TRUE(whole(path, look, 150, first, 0));
        ASSERT_TRUE(whole(path, look, 150, second, 1));
        ASSERT_TRUE(whole(path, look, 150, again, 0));
        const Difference d = compare(again, first);
        EXPECT_EQ(d.rows, 0) << "the first page after the second: " << d.text();
        bandsEqualWhole("cells only", path, look, 150, {kRows7Random, kColumns3Random}, again, 0);
        wholeEqualsMutool("cells only", path, look == kCmykLook, 150);
    }
}

} // namespace
} // namespace patternprobe
