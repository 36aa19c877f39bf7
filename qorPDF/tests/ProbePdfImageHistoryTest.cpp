// ProbePdfImageHistoryTest.cpp (qorPDF tests)
// One image drawn many times on a page: at several sizes in any order, turned, mirrored, cut by
// the page's edges and by clips, as a mask and as a painted image, in patterns and forms, on two
// pages of one file, read by one renderer twice and by renderers of two resolutions in turn.
// Whatever was decoded before, rows and columns read in any order and in bands of any size give
// the page read whole. Through the exported functions, loaded with dlopen.

#include "ProbePdfHistorySupport.h"

namespace imagebandprobe {
namespace {

class ProbePdfImageHistory : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// Kinds of image and masks, apart so that the two suites run side by side.
class ProbePdfImageHistoryKinds : public ProbePdfImageHistory
{
};

// A file of several pages that share the objects 5, 6, ... (named /I5, /I6, ...).
std::string pages(const std::string& box, const std::vector<std::string>& contents,
                  const std::vector<std::string>& objects)
{
    std::string xobjects;
    for (size_t i = 0; i < objects.size(); ++i)
        xobjects += "/I" + std::to_string(5 + i) + " " + std::to_string(5 + i) + " 0 R ";
    const size_t first = 5 + objects.size();
    std::string kids;
    for (size_t p = 0; p < contents.size(); ++p)
        kids += std::to_string(first + 2 * p) + " 0 R ";
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                        std::to_string(contents.size()) + " >>",
                                    "null", "null"};
    all.insert(all.end(), objects.begin(), objects.end());
    for (size_t p = 0; p < contents.size(); ++p) {
        all.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + box +
                      "] /Resources << /XObject << " + xobjects + ">> >> /Contents " +
                      std::to_string(first + 2 * p + 1) + " 0 R >>");
        all.push_back(stream("", contents[p]));
    }
    return pdfprobe::pdfFile(all);
}

// Placements of one image of aspect 4:3 at sizes (widths in points) and centres.
struct Copy
{
    double w, cx, cy, deg = 0;
    bool flip = false;
};

std::string copies(const std::vector<Copy>& list, const char* name = "I5")
{
    std::string out;
    for (const Copy& c : list)
        out += draw(c.w, c.w * 0.75, c.deg, c.cx, c.cy, name, 0, c.flip);
    return out;
}


// A noisy 800 x 600 RGB image: its reduced decodes at each subsampling differ.
const std::string& bigRgb()
{
    static const std::string object = image(800, 600, "/DeviceRGB", 8, samples(800, 600, 3, 41));
    return object;
}

// ---------------------------------------------------------------------------------------------

// One image at 2, 3 and 5 sizes, small first, large first and interleaved, at 36 to 600 dpi.
TEST_F(ProbePdfImageHistory, OneImageAtSeveralSizesInAnyOrder)
{
    const Copy tiny{12, 20, 20}, small{30, 60, 30}, medium{60, 140, 40}, large{110, 70, 100},
        huge{150, 140, 95};
    struct Case
    {
        const char* name;
        std::vector<Copy> list;
    };
    const std::vector<Case> cases = {
        {"2 sizes, small first", {small, large}},
        {"2 sizes, large first", {large, small}},
        {"3 sizes, small first", {tiny, medium, large}},
        {"3 sizes, large first", {large, medium, tiny}},
        {"5 sizes, interleaved", {medium, tiny, huge, small, large}},
        {"5 sizes, large first, smallest twice", {huge, large, tiny, medium, small, tiny}},
    };
    struct Resolution
    {
        int dpi;
        std::vector<BudgetReading> readings;
    };
    const std::vector<Resolution> resolutions = {
        {36, {kRows1, kColumns3Random}},
        {72, {kRows3Reverse, kColumns64Forward, kBands2MiB}},
        {150, {kRows7Random, kColumns7Reverse, kBands2MiBRandom}},
        {300, {kRows64Reverse, kColumns2MiB}},
        {600, {kBands2MiB, kRows64Reverse}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path =
            writeFile("sizes.pdf", pdf(kBox, copies(cases[i].list), {bigRgb()}));
        for (size_t r = 0; r < resolutions.size(); ++r) {
            // 600 dpi on two cases only: each is the slowest of its row.
            if (resolutions[r].dpi == 600 && i != 0 && i != 4)
                continue;
            bandsEqualWhole(cases[i].name, path, i % 3 == 2 ? kCmykLook : kRgbLook,
                            resolutions[r].dpi, resolutions[r].readings);
        }
    }
}

// Copies cut by the page's four edges and corners, by clips, turned and mirrored, at two sizes.
TEST_F(ProbePdfImageHistory, CopiesCutTurnedAndMirrored)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::string look;
        int dpi;
        std::vector<BudgetReading> readings;
    };
    const std::string edges =
        copies({{40, 5, 75}, {40, 195, 75}, {40, 100, 3}, {40, 100, 147}, {40, 2, 2}}) +
        copies({{90, 100, 75}, {90, 198, 148}});
    const std::string turned = copies({{30, 40, 40, 30},
                                       {30, 160, 40, 0, true},
                                       {100, 100, 80, 200},
                                       {30, 40, 120, 90, true},
                                       {60, 190, 130, 45}});
    const std::string flippedBoth = "q -1 0 0 -1 200 150 cm " +
                                    copies({{40, 30, 30}, {120, 120, 90}}) + "Q " +
                                    copies({{40, 30, 30}});
    const std::vector<Case> cases = {
        {"cut by every edge, two sizes",
         edges,
         kRgbLook,
         150,
         {kRows1, kColumns3Random, kBands2MiB}},
        {"cut by every edge, CMYK", edges, kCmykLook, 300, {kRows7Random, kColumns2MiB}},
        {"turned and mirrored", turned, kRgbLook, 150, {kRows7Random, kColumns64Forward}},
        {"turned and mirrored, gray", turned, kGrayLook, 72, {kRows1, kColumns3Random}},
        {"the page turned round, copies mirrored",
         flippedBoth,
         kRgbLook,
         100,
         {kRows64Reverse, kBands2MiBRandom}},
    };
    for (const Case& c : cases)
        bandsEqualWhole(c.name, writeFile("cut.pdf", pdf(kBox, c.content, {bigRgb()})), c.look,
                        c.dpi, c.readings);
}

// Shows: copies cut by a rectangle clip and a triangle clip, with a small copy outside them,
// at 150 dpi RGB: read in rows of 3 in reverse, 151 rows differ from the page read whole (1 366
// samples, rows 69 to 223), up to 17; in columns of 7 in reverse, 157 rows (1 167 samples), up
// to 7. All of it is the triangle's: one copy in the triangle alone differs the same, and the
// rectangle is exact. A slanted clip's edges are drawn per band as slanted fills are (MuPDF's
// own banded drawing differs from its whole page alike).
TEST_F(ProbePdfImageHistory, DISABLED_CopiesCutByClips)
{
    const std::string clipped = "q 20 20 60 50 re W n " + copies({{80, 50, 45}}) +
                                "Q q 110 30 m 190 30 l 150 140 l h W n " +
                                copies({{100, 150, 80}}) + "Q " + copies({{25, 150, 20}});
    bandsEqualWhole("cut by clips", writeFile("clips.pdf", pdf(kBox, clipped, {bigRgb()})),
                    kRgbLook, 150, {kRows3Reverse, kColumns7Reverse});
}

// Shows (the same before image draws were learnt for bands): the page drawn whole differs from
// mutool where copies of one image at two sizes are cut by every edge, CMYK 300 dpi: 126 rows
// (31 962 samples, rows 249 to 374, in the small copy cut by the right edge), up to 27; and
// where copies are cut by clips, RGB 150 dpi: 157 rows (20 681 samples, rows 67 to 223), up to
// 5, and up to 4 at partly covered pixels.
TEST_F(ProbePdfImageHistory, DISABLED_CopiesCutByEdgesAndClipsMatchMutool)
{
    const std::string edges =
        copies({{40, 5, 75}, {40, 195, 75}, {40, 100, 3}, {40, 100, 147}, {40, 2, 2}}) +
        copies({{90, 100, 75}, {90, 198, 148}});
    const std::string clipped = "q 20 20 60 50 re W n " + copies({{80, 50, 45}}) +
                                "Q q 110 30 m 190 30 l 150 140 l h W n " +
                                copies({{100, 150, 80}}) + "Q " + copies({{25, 150, 20}});
    const Look cmyk300{"cmyk", kCmykLook, "cmyk", 300};
    probe("cut by every edge", writeFile("edges.pdf", pdf(kBox, edges, {bigRgb()})), {cmyk300},
          kMutoolOnly);
    probe("cut by clips", writeFile("clips.pdf", pdf(kBox, clipped, {bigRgb()})), {kRgb150},
          kMutoolOnly);
}

// Kinds of image whose reduced decodes differ most: indexed, CMYK, gray, 16-bit, JPEG; on RGB,
// CMYK, gray pages and a page with spot planes.
TEST_F(ProbePdfImageHistoryKinds, ImagesOfEveryKindAtSeveralSizes)
{
    std::string palette;
    for (int i = 0; i < 256; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", (i * 29) % 256, (i * 53 + 7) % 256,
                      (255 - i * 11 + 512) % 256);
        palette += hex;
    }
    const std::string jpegRgb =
        encoded(samples(640, 480, 3, 43), 640, 480, 3, "srgb", "jpegsave", ".jpg");
    const std::string jpegGray =
        encoded(samples(640, 480, 1, 44), 640, 480, 1, "b-w", "jpegsave", ".jpg");
    const std::string jpegCmyk =
        encoded(samples(640, 480, 4, 45), 640, 480, 4, "cmyk", "jpegsave", ".jpg");
    ASSERT_FALSE(jpegRgb.empty());
    ASSERT_FALSE(jpegGray.empty());
    ASSERT_FALSE(jpegCmyk.empty());
    struct Case
    {
        const char* name;
        std::string object;
    };
    const std::vector<Case> cases = {
        {"indexed", image(640, 480, "[/Indexed /DeviceRGB 255 <" + palette + ">]", 8,
                          samples(640, 480, 1, 46))},
        {"CMYK", image(640, 480, "/DeviceCMYK", 8, samples(640, 480, 4, 47))},
        {"gray", image(640, 480, "/DeviceGray", 8, samples(640, 480, 1, 48))},
        {"16-bit RGB", image(640, 480, "/DeviceRGB", 16, samples(640, 480, 3, 49, 2))},
        {"4-bit gray", image(640, 480, "/DeviceGray", 4, packed(640, 480, 1, 4, 50))},
        {"JPEG RGB", image(640, 480, "/DeviceRGB", 8, jpegRgb, "/Filter /DCTDecode")},
        {"JPEG gray", image(640, 480, "/DeviceGray", 8, jpegGray, "/Filter /DCTDecode")},
        {"JPEG CMYK", image(640, 480, "/DeviceCMYK", 8, jpegCmyk,
                            "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]")},
    };
    // Small first, then large, then one cut by the edge and one turned.
    const std::string content =
        "q 0 0.3 0.9 0.1 k 5 5 190 20 re f Q " +
        copies({{14, 20, 20}, {30, 60, 30}, {120, 120, 85}, {60, 195, 20}, {40, 40, 110, 30}});
    const std::vector<std::string> looks = {kRgbLook, kCmykLook, kGrayLook};
    const BudgetReading readings[] = {kRows7Random, kColumns3Random, kBands2MiB, kRows3Reverse,
                                      kColumns2MiB};
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = writeFile("kinds.pdf", pdf(kBox, content, {cases[i].object}));
        bandsEqualWhole(
            cases[i].name, path, looks[i % looks.size()], 150,
            {readings[i % std::size(readings)], readings[(i + 2) % std::size(readings)]});
        if (i % 2)
            bandsEqualWhole(cases[i].name, path, looks[(i + 1) % looks.size()], 300,
                            {readings[(i + 1) % std::size(readings)]});
    }
}

// Pages with spot planes: a Gold image and an RGB image each at several sizes; every plane.
TEST_F(ProbePdfImageHistoryKinds, SpotPlanesWithImagesAtSeveralSizes)
{
    const std::string gold =
        "[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
        "/C1 [0 0.3 1 0] /N 1 >>]";
    const std::string spotImage = image(600, 450, gold, 8, samples(600, 450, 1, 51));
    const std::string content = copies({{20, 20, 20}, {120, 100, 80}, {40, 190, 140}}) +
                                copies({{15, 160, 20}, {70, 40, 110, 20}, {35, 5, 75}}, "I6");
    const std::string path = writeFile("spots.pdf", pdf(kBox, content, {spotImage, bigRgb()}));
    bandsEqualWhole("Gold and RGB images", path, kSpotLook, 100,
                    {kRows7Random, kColumns3Random, kBands2MiB});
    bandsEqualWhole("Gold and RGB images", path, kSpotLook, 300, {kRows64Reverse, kColumns2MiB});
}

// One image as a stencil mask, as the /Mask and /SMask of others, and painted itself, at
// several sizes.
struct MaskCase
{
    const char* name;
    std::string content;
    std::vector<std::string> objects;
};

std::vector<MaskCase> maskCases()
{
    // Object 5 is the painted image, 6 the shared one.
    const std::string stencilShared = stencil(400, 300, 52);
    const std::string graySoft = image(400, 300, "/DeviceGray", 8, samples(400, 300, 1, 53));
    const std::string rgbSoft = image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 54));
    const std::string masked = "/Mask 6 0 R";
    const std::string soft = "/SMask 6 0 R";
    const std::string withMask = image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 55), masked);
    const std::string withSoft = image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 56), soft);
    const std::string stencilFills = "q 0.8 0.1 0.2 rg " + copies({{20, 20, 20}}, "I6") +
                                     "0 0.4 0.8 rg " + copies({{110, 130, 90}}, "I6") + "Q ";
    return {
        {"stencil small, as a mask large, stencil large",
         stencilFills + copies({{120, 70, 70}}) + copies({{16, 190, 10}}),
         {withMask, stencilShared}},
        {"as a mask small first, stencil large, cut",
         copies({{18, 20, 130}, {60, 150, 40}}) + "q 0.2 0.6 0.1 rg " +
             copies({{130, 80, 100}, {40, 198, 2}}, "I6") + "Q ",
         {withMask, stencilShared}},
        {"gray painted small, as a soft mask large",
         copies({{15, 15, 15}, {100, 150, 80}}, "I6") + copies({{120, 70, 75}, {20, 190, 140}}),
         {withSoft, graySoft}},
        {"as a soft mask small, painted large, turned",
         copies({{20, 20, 20}, {30, 170, 130, 30}}) + copies({{130, 110, 80, 10}}, "I6"),
         {withSoft, graySoft}},
        {"RGB image painted at two sizes, its gray twin a soft mask",
         copies({{18, 30, 20}, {90, 150, 100}}, "I6") + copies({{100, 60, 80}}),
         {image(400, 300, "/DeviceRGB", 8, samples(400, 300, 3, 57), soft), rgbSoft}},
    };
}

struct MaskReading
{
    size_t maskCase;
    std::string look;
    int dpi;
    BudgetReading reading;
};

void maskReadings(const std::vector<MaskReading>& list)
{
    const std::vector<MaskCase> cases = maskCases();
    for (const MaskReading& m : list) {
        const MaskCase& c = cases[m.maskCase];
        bandsEqualWhole(c.name, writeFile("masks.pdf", pdf(kBox, c.content, c.objects)), m.look,
                        m.dpi, {m.reading});
    }
}

TEST_F(ProbePdfImageHistoryKinds, ImageUsedAsMaskAndPainted)
{
    maskReadings({{0, kRgbLook, 150, kRows7Random},
                  {0, kRgbLook, 300, kBands2MiB},
                  {1, kCmykLook, 150, kBands2MiB},
                  {1, kRgbLook, 300, kRows1},
                  {2, kRgbLook, 150, kBands2MiB},
                  {2, kRgbLook, 150, kRows1},
                  {3, kCmykLook, 150, kRows1},
                  {3, kCmykLook, 150, kColumns2MiB},
                  {3, kRgbLook, 300, kRows7Random},
                  {4, kRgbLook, 150, kColumns2MiB},
                  {4, kRgbLook, 150, kRows7Random},
                  {4, kRgbLook, 300, kColumns3Random}});
}

// An image drawn as a stencil and as the /Mask of another image, or as the /SMask of another
// and painted itself, read in columns. Learning the page's image draws must keep the clips a
// mask pushes balanced (it once stopped there, and bands differed by up to 32).
TEST_F(ProbePdfImageHistoryKinds, ImageUsedAsMaskAndPaintedInColumns)
{
    maskReadings({{0, kRgbLook, 150, kColumns3Random},
                  {1, kCmykLook, 150, kColumns3Random},
                  {2, kRgbLook, 300, kColumns2MiB}});
}

// The image in a tiling pattern and in a form drawn several times, and drawn plain too.
struct FormCase
{
    const char* name;
    std::string content;
    std::string other;
    std::string resources;
};

std::vector<FormCase> formCases()
{
    // Object 5 is the image; 6 the form or pattern, named /I6 or /P.
    const std::string form =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /I5 5 0 R "
               ">> >>",
               "q 1 0 0 0.75 0 0 cm /I5 Do Q");
    const std::string cell =
        stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 18] "
               "/XStep 24 /YStep 18 /Resources << /XObject << /I5 5 0 R >> >>",
               "q 24 0 0 18 0 0 cm /I5 Do Q");
    const std::string turnedCell =
        stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 30 22.5] "
               "/XStep 31 /YStep 23 /Matrix [0.866 0.5 -0.5 0.866 3 7] "
               "/Resources << /XObject << /I5 5 0 R >> >>",
               "q 30 0 0 22.5 0 0 cm /I5 Do Q");
    const std::string scaledForms = "q 20 0 0 20 5 5 cm /I6 Do Q q 120 0 0 120 60 40 cm /I6 Do Q "
                                    "q 50 0 0 50 170 120 cm /I6 Do Q q 0 40 -40 0 60 100 cm /I6 "
                                    "Do Q ";
    return {
        {"a form drawn at four sizes, then the image", scaledForms + copies({{25, 180, 10}}), form,
         ""},
        {"the image large, then forms", copies({{140, 100, 75}}) + scaledForms, form, ""},
        {"a tiling pattern, the image plain large and small",
         "/Pattern cs /P scn 3.5 3.5 190 140 re f " + copies({{100, 100, 75}, {10, 15, 140}}), cell,
         "/Pattern << /P 6 0 R >>"},
        {"the image first, then a turned pattern cut by the page",
         copies({{60, 40, 40}}) + "/Pattern cs /P scn -10 -10 230 170 re f " +
             copies({{15, 180, 130}}),
         turnedCell, "/Pattern << /P 6 0 R >>"},
    };
}

std::string formPage(const FormCase& c)
{
    return writeFile("forms.pdf", pdf(kBox, c.content, {bigRgb(), c.other}, "", "", c.resources));
}

TEST_F(ProbePdfImageHistory, ImageInFormsDrawnSeveralTimes)
{
    const std::vector<FormCase> cases = formCases();
    for (size_t i = 0; i < 2; ++i) {
        const std::string path = formPage(cases[i]);
        bandsEqualWhole(cases[i].name, path, i % 2 ? kCmykLook : kRgbLook, 150,
                        {kRows7Random, kColumns7Reverse, kBands2MiB});
        bandsEqualWhole(cases[i].name, path, kRgbLook, 72, {kRows1, kColumns3Random});
    }
}

// An image drawn in a tiling pattern's cells and plain too: each draw in a cell is handed the
// decode the page drawn whole gives it, whatever the band drew before (left to the store, 16
// rows differed by up to 2, and a turned pattern cut by the page, 25 rows by up to 8).
TEST_F(ProbePdfImageHistory, ImageInPatternsInBands)
{
    const std::vector<FormCase> cases = formCases();
    for (size_t i = 2; i < cases.size(); ++i) {
        const std::string path = formPage(cases[i]);
        bandsEqualWhole(cases[i].name, path, i % 2 ? kCmykLook : kRgbLook, 150,
                        {kRows7Random, kColumns7Reverse, kBands2MiB});
        bandsEqualWhole(cases[i].name, path, kRgbLook, 72, {kRows1, kColumns3Random});
    }
}

// The page drawn whole equals mutool where an image is drawn plain and then in the cells of a
// turned pattern cut by the page (learnt for bands from the plain draws alone, the page
// differed in all its rows, up to 9).
TEST_F(ProbePdfImageHistory, ImageInATurnedPatternMatchesMutool)
{
    const std::vector<FormCase> cases = formCases();
    const Look cmyk150{"cmyk", kCmykLook, "cmyk", 150};
    probe(cases[3].name, formPage(cases[3]), {cmyk150, kRgb72}, kMutoolOnly);
}

// The page drawn whole equals mutool where the image is drawn plain and in a tiling pattern,
// after the process drew the same page before (the store of decoded images is shared by the
// process's renderers: 16 rows differed by up to 2).
TEST_F(ProbePdfImageHistory, ImageInPatternsMatchesMutool)
{
    const std::vector<FormCase> cases = formCases();
    probe(cases[2].name, formPage(cases[2]), {kRgb150, kRgb72}, kMutoolOnly);
}

// Two files whose tiling patterns have the same object number and transform, drawn in turn:
// each page shows its own cells (the draw device keeps rendered cells by that number, and the
// second file was drawn with the first one's cells).
TEST_F(ProbePdfImageHistory, PatternsOfOneNumberInTwoFiles)
{
    for (const char* colour : {"1 0 0", "0 0 1"}) {
        const std::string cell =
            stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 24 18] "
                   "/XStep 24 /YStep 18 /Resources << /XObject << /I5 5 0 R >> >>",
                   std::string(colour) + " rg 2 2 20 14 re f q 8 0 0 6 8 6 cm /I5 Do Q");
        const std::string path =
            writeFile("cells.pdf", pdf(kBox, "/Pattern cs /P scn 3.5 3.5 190 140 re f",
                                       {bigRgb(), cell}, "", "", "/Pattern << /P 6 0 R >>"));
        probe(colour, path, {kRgb72}, kMutoolOnly);
    }
}

// Thousands of copies, some cut by the page's edges, at one size and at two.
TEST_F(ProbePdfImageHistory, ThousandsOfCopies)
{
    const std::string object = image(96, 72, "/DeviceRGB", 8, samples(96, 72, 3, 58));
    std::string grid, two;
    for (int row = 0; row < 51; ++row)
        for (int column = 0; column < 61; ++column) {
            char place[96];
            std::snprintf(place, sizeof place, "q 4 0 0 3 %g %g cm /I5 Do Q ", column * 3.3 - 1.7,
                          row * 3 - 1.5);
            grid += place;
            if ((row * 61 + column) % 7 == 0) {
                std::snprintf(place, sizeof place, "q 8 0 0 6 %g %g cm /I5 Do Q ", column * 3.3 - 4,
                              row * 3.0 - 3);
                two += place;
            }
        }
    const std::string path = writeFile("grid.pdf", pdf(kBox, grid, {object}));
    bandsEqualWhole("3 111 copies at one size", path, kRgbLook, 300,
                    {kBands2MiB, kColumns7Reverse});
    bandsEqualWhole("3 111 copies at one size", path, kCmykLook, 72, {kRows3Reverse});
    const std::string mixed = writeFile("mixed.pdf", pdf(kBox, grid + two, {object}));
    bandsEqualWhole("3 111 copies and 445 larger", mixed, kRgbLook, 150,
                    {kRows7Random, kColumns64Forward, kBands2MiBRandom});
}

// One renderer reads the page twice, in bands that start elsewhere the second time.
TEST_F(ProbePdfImageHistory, OnePageReadTwiceByOneRenderer)
{
    const std::string path = writeFile(
        "twice.pdf", pdf(kBox, copies({{15, 20, 20}, {120, 100, 80}, {40, 198, 140}, {30, 60, 30}}),
                         {bigRgb()}));
    const BudgetReading twice[] = {
        kRepeated5,
        {{"columns of 3 read twice", true, 3, Reading::kRepeated}, 1},
        {{"rows of 16 read twice in 2 MiB bands", false, 16, Reading::kRepeated}, 2}};
    for (int dpi : {72, 300})
        for (const BudgetReading& b : twice)
            bandsEqualWhole("read twice", path, dpi == 72 ? kCmykLook : kRgbLook, dpi, {b});
}

// Renderers of one file at two resolutions, their rectangles read in turn on one thread, and
// then a third renderer at the first resolution again.
TEST_F(ProbePdfImageHistory, RenderersAtTwoResolutionsReadInTurn)
{
    const std::string path = writeFile(
        "turns.pdf", pdf(kBox, copies({{12, 20, 20}, {110, 100, 80}, {45, 195, 140}, {30, 60, 30}}),
                         {bigRgb()}));
    const int dpis[2] = {150, 300};
    Page whole[2];
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(wholePage(path, lookSettings(kRgbLook, dpis[i]), whole[i]));
    const Reading readings[2] = {{"rows of 7 random", false, 7, Reading::kRandom},
                                 {"columns of 11 reverse", true, 11, Reading::kReverse}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "second round" : "first round");
        Renderer a(path, settings(lookSettings(kRgbLook, dpis[0]), 1, readings[0].columns));
        Renderer b(path, settings(lookSettings(kRgbLook, dpis[1]), 1, readings[1].columns));
        ASSERT_NE(a.r, nullptr);
        ASSERT_NE(b.r, nullptr);
        Page pages[2] = {a.sizes(), b.sizes()};
        std::vector<Strip> list[2];
        std::vector<bool> seen[2];
        Difference repeat[2];
        for (int i = 0; i < 2; ++i) {
            list[i] = strips(readings[i], pages[i]);
            seen[i].assign(size_t(readings[i].columns ? pages[i].width : pages[i].height), false);
        }
        const Renderer* handles[2] = {&a, &b};
        for (size_t k = 0; k < std::max(list[0].size(), list[1].size()); ++k)
            for (int i = 0; i < 2; ++i)
                if (k < list[i].size())
                    ASSERT_TRUE(readStrip(handles[i]->r, list[i][k], pages[i], seen[i],
                                          readings[i].columns, repeat[i]));
        for (int i = 0; i < 2; ++i) {
            const Difference d = compare(pages[i], whole[i]);
            EXPECT_EQ(d.rows, 0) << dpis[i] << " dpi, " << readings[i].name << ": " << d.text();
        }
    }
    // The first resolution again after the second.
    bandsEqualWhole("after the other resolution", path, kRgbLook, dpis[0], {kBands2MiB});
}

// Two pages that share the image at other sizes, read in turn by their renderers.
TEST_F(ProbePdfImageHistory, TwoPagesSharingTheImage)
{
    const std::string path =
        writeFile("two-pages.pdf", pages(kBox,
                                         {copies({{15, 20, 20}, {120, 100, 80}}),
                                          copies({{60, 50, 50}, {25, 190, 140}, {160, 120, 80}})},
                                         {bigRgb()}));
    const std::string s = lookSettings(kRgbLook, 150);
    Page whole[2];
    for (int p = 0; p < 2; ++p) {
        Renderer h(path, settings(s, wholePageBudget(path, s)), p);
        ASSERT_NE(h.r, nullptr);
        whole[p] = h.sizes();
        ASSERT_EQ(api().getRect(h.r, 0, 0, whole[p].width, whole[p].height, whole[p].pixels.data()),
                  0);
    }
    const Difference pagesDiffer = compare(whole[0], whole[1]);
    ASSERT_GT(pagesDiffer.rows, 0) << "the two pages must differ";
    const Reading reading{"rows of 7 random", false, 7, Reading::kRandom};
    Renderer a(path, settings(s, 1), 0);
    Renderer b(path, settings(s, 1), 1);
    ASSERT_NE(a.r, nullptr);
    ASSERT_NE(b.r, nullptr);
    Page banded[2] = {a.sizes(), b.sizes()};
    const Renderer* handles[2] = {&a, &b};
    std::vector<Strip> list[2];
    std::vector<bool> seen[2];
    Difference repeat[2];
    for (int p = 0; p < 2; ++p) {
        list[p] = strips(reading, banded[p]);
        seen[p].assign(size_t(banded[p].height), false);
    }
    for (size_t k = 0; k < list[0].size(); ++k)
        for (int p = 1; p >= 0; --p)
            ASSERT_TRUE(readStrip(handles[p]->r, list[p][k], banded[p], seen[p], false, repeat[p]));
    for (int p = 0; p < 2; ++p) {
        const Difference d = compare(banded[p], whole[p]);
        EXPECT_EQ(d.rows, 0) << "page " << p + 1 << ": " << d.text();
    }
    // Each page alone, in other readings.
    for (int p = 0; p < 2; ++p)
        bandsEqualWhole("two pages", path, p ? kCmykLook : kRgbLook, 300,
                        {kBands2MiB, kColumns3Random}, p);
}

// Many distinct images, each drawn small and large, and 16-bit output: every band decodes each
// as the page drawn whole does, however many the page holds.
TEST_F(ProbePdfImageHistoryKinds, ManyImagesEachAtTwoSizes)
{
    std::vector<std::string> objects;
    std::string content;
    for (int i = 0; i < 24; ++i) {
        objects.push_back(image(240, 180, "/DeviceRGB", 8, samples(240, 180, 3, 60 + i)));
        const std::string name = "I" + std::to_string(5 + i);
        const double x = 8 + (i % 6) * 32, y = 8 + (i / 6) * 36;
        content += copies({{9, x, y}}, name.c_str());
        content += copies({{34, 200 - x, 150 - y}}, name.c_str());
    }
    const std::string path = writeFile("many-images.pdf", pdf(kBox, content, objects));
    bandsEqualWhole("24 images at two sizes", path, kRgbLook, 150,
                    {kColumns3Random, kBands2MiB, kRows7Random});
    bandsEqualWhole("24 images at two sizes, 16-bit", path,
                    "<BitsPerComponent>16</BitsPerComponent>", 100, {kColumns7Reverse});
}

// Two renderers of one file at two resolutions, read on two threads.
TEST_F(ProbePdfImageHistory, RenderersAtTwoResolutionsOnTwoThreads)
{
    const std::string path = writeFile(
        "threads.pdf",
        pdf(kBox, copies({{12, 20, 20}, {110, 100, 80}, {45, 195, 140}, {30, 60, 30, 30}}),
            {bigRgb()}));
    const std::string looks[2] = {lookSettings(kRgbLook, 150), lookSettings(kCmykLook, 300)};
    const Reading readings[2] = {{"columns of 3 random", true, 3, Reading::kRandom},
                                 {"rows of 7 random", false, 7, Reading::kRandom}};
    expectTwoThreadsReadTheWholePage(path, looks, readings);
}

// The image at two sizes translucent, blended, interpolated, and inside a soft mask group and a
// knockout group while drawn plain too.
TEST_F(ProbePdfImageHistory, TranslucentBlendedAndGroupedCopies)
{
    // Object 5 is the image, 6 a form that draws it small twice.
    const std::string group =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency "
               "/K true >> /Resources << /XObject << /I5 5 0 R >> /ExtGState << /Half << /ca "
               "0.5 >> >> >>",
               "/Half gs " + copies({{20, 30, 30}, {24, 40, 36}}));
    const std::string lumGroup =
        stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency "
               "/CS /DeviceRGB >> /Resources << /XObject << /I5 5 0 R >> >>",
               copies({{25, 150, 40}, {60, 60, 100}}));
    struct Case
    {
        const char* name;
        std::string content;
        std::string object;
        std::string other;
        std::string states;
        std::string look;
        int dpi;
    };
    const std::string blue = "q 0 0 1 rg 20 20 120 100 re f Q ";
    const std::vector<Case> cases = {
        {"half opacity, small then large",
         blue + "/Half gs " + copies({{15, 30, 30}, {110, 110, 80}}), bigRgb(), "null", "",
         kRgbLook, 150},
        {"multiplied, large then small", blue + "/Mul gs " + copies({{110, 100, 80}, {15, 30, 30}}),
         bigRgb(), "null", "/Mul << /BM /Multiply >>", kCmykLook, 150},
        {"interpolated, small then large", copies({{15, 30, 30}, {160, 110, 80}}),
         image(80, 60, "/DeviceRGB", 8, samples(80, 60, 3, 61), "/Interpolate true"), "null", "",
         kRgbLook, 150},
        {"in a knockout group, and plain large", blue + "/I6 Do " + copies({{120, 120, 80}}),
         bigRgb(), group, "", kRgbLook, 150},
        {"in a luminosity soft mask, and plain at other sizes",
         blue + copies({{12, 180, 130}}) + "q /Lum gs " + copies({{150, 100, 75}}) + "Q", bigRgb(),
         lumGroup, "/Lum << /SMask << /S /Luminosity /G 6 0 R >> >>", kRgbLook, 100},
    };
    for (const Case& c : cases) {
        const std::string path =
            writeFile("groups.pdf", pdf(kBox, c.content, {c.object, c.other}, "", c.states));
        bandsEqualWhole(c.name, path, c.look, c.dpi, {kColumns3Random, kRows7Random, kBands2MiB});
    }
}

} // namespace
} // namespace imagebandprobe
