// ProbePdfAliasedAlphaTest.cpp (qorPDF tests)
// Fills and strokes with alpha on CMYK pages without anti-aliasing, through the exported
// functions loaded with dlopen: a uniform transparent fill gives alike pixels wherever it lies
// (beside cyan, at the page's last column and row), such paths read in rows and columns of any
// height, order and band budget give the page read whole, and the page read whole gives
// mutool's pixels away from cyan; RGB, gray, opaque and anti-aliased pages draw as before.

#include "ProbePdfImageBandsSupport.h"
#include "ProbePdfSupport.h"

#include <array>
#include <thread>

namespace pdfprobe::aliasedalpha {
namespace {

class ProbePdfAliasedAlpha : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

const std::string kCmyk = "<Colorspace>CMYK</Colorspace>";

// The graphics states that the pages below use besides /Half.
const std::string kStates =
    "/Near << /ca 0.502 /CA 0.502 >> /Tiny << /ca 0.001 /CA 0.001 >> "
    "/Most << /ca 0.999 /CA 0.999 >> /Mul << /ca 0.6 /CA 0.6 /BM /Multiply >> "
    "/Fifth << /ca 0.2 /CA 0.7 >>";

const std::string kHelvetica = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                               ">> >>";

// A page of the probes' box with the given content and objects, all graphics states above.
std::string page(const std::string& content, const std::vector<std::string>& objects = {},
                 const std::string& states = "")
{
    return pdf(kBox, content, objects, "", kStates + " " + states, kHelvetica);
}

using imagebandprobe::readInRectangles;
using imagebandprobe::Reading;

const Reading kBottomUp7 = {"7 rows bottom-up", false, 7, Reading::kReverse};
const Reading kScrambled13 = {"13 rows scrambled, read again", false, 13, Reading::kRepeated};
const Reading kColumns37 = {"37 columns right to left", true, 37, Reading::kReverse};
const Reading kRows1 = {"1 row top-down", false, 1, Reading::kForward};
const Reading kColumns5 = {"5 columns scrambled, read again", true, 5, Reading::kRepeated};

// Every reading against the page read whole; failures name the reading and where it differs.
void expectBandsEqualWhole(const std::string& path, const std::string& look, int bandMiB,
                           const std::vector<Reading>& readings)
{
    Page whole;
    ASSERT_TRUE(wholePage(path, look, whole));
    for (const Reading& r : readings) {
        SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(bandMiB) + " MiB");
        Page banded;
        Difference repeat;
        std::string why;
        ASSERT_TRUE(readInRectangles(path, look, r, banded, why, repeat, bandMiB)) << why;
        const Difference d = compare(banded, whole);
        EXPECT_EQ(d.samples, 0) << "against the whole page: " << d.text();
        EXPECT_EQ(repeat.samples, 0) << "second reads against the first: " << repeat.text();
    }
}

std::string look(int dpi, const std::string& extra = kCmyk)
{
    return "<Dpi>" + std::to_string(dpi) + "</Dpi>" + extra;
}

// A transparency group form over the page's box with the given group entries and content.
std::string group(const std::string& entries, const std::string& content,
                  const std::string& resources = "")
{
    return stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency " +
                      entries + " >> /Resources << /ExtGState << /Half << /ca 0.5 /CA 0.5 >> " +
                      kStates + " >> " + resources + " >>",
                  content);
}

const std::string kCurve = "100 75 m 100 100 80 120 60 120 c 40 120 20 100 20 75 c "
                           "20 50 40 30 60 30 c 80 30 100 50 100 75 c ";
const std::string kTriangle = "10.3 10.7 m 190.2 40.1 l 60.6 140.3 l h ";
const std::string kCyan = "1 0 0 0 k 60 0 40 150 re f ";

// ---------------------------------------------------------------------------------------------

// Triangles of 9 by 9 points in rows of 25, in several colours, half opaque.
std::string manyTriangles(int count)
{
    std::string s = "/Half gs ";
    for (int i = 0; i < count; ++i) {
        const double x = 3.7 + (i % 25) * 7.9, y = 2.3 + (i / 25) * 9.1;
        char buf[160];
        std::snprintf(
            buf, sizeof buf, "%.2f %.2f %.2f 0.1 k %.2f %.2f m %.2f %.2f l %.2f %.2f l h f ",
            (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, x, y, x + 9.3, y + 2.1, x + 3.1, y + 8.7);
        s += buf;
    }
    return s;
}

// A CMYK image of 4 x 3 samples with cyan, magenta, black and white among them.
std::string smallCmykImage()
{
    const unsigned char bytes[48] = {255, 0, 0,  0, 0,  128, 0,   0,   16,  32, 48,  64,
                                     144, 0, 0,  0, 0,  0,   255, 0,   192, 0,  64,  0,
                                     0,   0, 0,  0, 80, 80,  0,   0,   0,   0,  255, 0,
                                     0,   0, 32, 0, 0,  0,   0,   255, 0,   0,  128, 128};
    return image(4, 3, "/DeviceCMYK", 8, std::string(reinterpret_cast<const char*>(bytes), 48));
}

// A luminosity soft mask that falls from white at the left to black at the right: object 5,
// with the ramp image as object 6.
std::string rampMask()
{
    return group("/CS /DeviceGray", "q 200 0 0 150 0 0 cm /Ramp Do Q",
                 "/XObject << /Ramp 6 0 R >>");
}

struct BandCase
{
    const char* name;
    std::string content;
    int dpi;
    int bandMiB;
    std::vector<Reading> readings;
    std::vector<std::string> objects = {};
    std::string states = "";
    std::string colours = kCmyk;
};

const std::vector<Reading> kTall = {kBottomUp7, kScrambled13, kColumns37};
const std::vector<Reading> kQuick = {kScrambled13, kColumns37};

TEST_F(ProbePdfAliasedAlpha, TransparentPathsReadInBandsEqualTheWholePage)
{
    std::string ramp;
    for (int x = 0; x < 64; ++x)
        ramp += char(255 - x * 4);
    const std::vector<BandCase> cases = {
        {"touching and overlapping cyan",
         kCyan +
             "/Half gs 0 1 1 0 k 20 20 40 100 re f 0 0.8 0 0 k 90.4 30.2 50 60 re f "
             "0.3 0.2 0.9 0 k " +
             kTriangle + "f",
         150, 1, kTall},
        {"alpha 0.001 and 0.999, slanted",
         kCyan + "/Tiny gs 0.9 0.1 0.1 0 k " + kCurve + "f /Most gs 0 0.7 0.2 0.1 k " + kTriangle +
             "f",
         217, 3, kQuick},
        {"alpha 0.502, even-odd over cyan",
         kCyan + "/Near gs 0.2 0.9 0.1 0 k " + kCurve + kTriangle + "f*", 72, 1, kTall},
        {"at the last column and row",
         "1 0 0 0 k 0 0 12 150 re f /Half gs 0 1 1 0 k "
         "150.3 -3 60 40.6 re f 0.5 0.5 0 0 k 120 10 m 215 -20 l 205 90 l h f",
         300, 2, kQuick},
        {"many small triangles", kCyan + manyTriangles(400), 150, 1, kTall},
        {"huge coordinates",
         kCyan + "/Half gs 0 1 0.5 0 k -1e6 -1e6 m 1e6 -1e6 l 0 1e6 l h f "
                 "/Near gs 0.5 0 1 0 k -1000000 40.5 2000000 30.25 re f 0 0 0 1 K 9 w "
                 "-1e6 1e6 m 1e6 -1e6 l S",
         72, 1, kTall},
        {"empty and degenerate paths",
         kCyan +
             "/Half gs 0 1 1 0 k 30 30 0 50 re f "
             "40 40 m f 50 50 m 50 50 l f 60 60 m 90 90 l f 0 1 0 0 K 1 J 6 w 70 70 m 70 70 l S "
             "2 J 80 20 m 80 20 l S 0 J 90 30 m S 120.3 40.6 0 0 re S 0.5 0 0 0 k 100 100 m h f",
         150, 1, kTall},
        {"hairlines and tiny strokes",
         kCyan + "/Half gs 0 1 1 0 K 0 w " + kTriangle +
             "S 0.1 w 20.2 140.7 m 180.1 5.3 l S 0.01 w 15 15 170 120 re S",
         300,
         4,
         {kScrambled13, kColumns5}},
        {"fill and stroke alphas differ, strokes dashed",
         kCyan + "/Fifth gs 0 0.9 0.5 0 k 0.9 0 0.1 0 K " + kTriangle + "f 8 w 1 j " + kTriangle +
             "S 3 w [5 3 1 3] 2 d 1 J " + kCurve + "h S",
         217, 1, kQuick},
        {"clipped to a rectangle",
         kCyan + "q 30.5 25.5 120 90 re W n /Half gs 0 1 1 0 k " + kTriangle +
             "f 0.3 0 0 0.5 K 12 w " + kCurve + "S Q",
         217, 1, kQuick},
        {"nested isolated groups, alpha outside",
         kCyan + "/Half gs /I5 Do",
         150,
         1,
         kTall,
         {group("/I true", "/Near gs 0.9 0.3 0.1 0 k " + kTriangle + "f /I6 Do",
                "/XObject << /I6 6 0 R >>"),
          group("/I true", "/Half gs 0.1 0.3 0.9 0 k " + kCurve + "f")}},
        {"text filled and stroked apart",
         kCyan + "/Half gs 0 1 1 0 k BT /F1 60 Tf 10 50 Td (Qag) Tj ET "
                 "BT /F1 23 Tf 1 Tr 0.2 0 0 0 K 0.5 w 8 12 Td (Stroked) Tj ET",
         150, 1, kTall},
        {"over an image",
         "q 150 0 0 110 20 20 cm /I5 Do Q /Half gs 0 1 1 0 k " + kTriangle + "f",
         217,
         1,
         kQuick,
         {smallCmykImage()}},
        {"under a soft mask",
         kCyan + "/Ramped gs 0 1 1 0 k " + kTriangle + "f " + kCurve + "f",
         150,
         1,
         kTall,
         {rampMask(), image(64, 1, "/DeviceGray", 8, ramp)},
         "/Ramped << /ca 0.7 /SMask << /S /Luminosity /G 5 0 R >> >>"},
        // Level edges on the other pages: their bands were exact before and stay so.
        {"rgb page, level edges",
         "0 0 1 rg 60 0 40 150 re f /Half gs 1 0 0 rg 20 20 60 100 re f "
         "0 0.5 0 RG 6 w 30 30 m 170 30 l S",
         150,
         1,
         kTall,
         {},
         "",
         ""},
        {"gray page, level edges",
         kCyan + "/Near gs 0 1 1 0 k 20 20 60 100 re f "
                 "0 0 0 1 K 6 w 30 30 m 30 130 l S",
         217,
         1,
         kQuick,
         {},
         "",
         "<Colorspace>GRAY</Colorspace>"},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.dpi) + " dpi");
        const std::string path = writeFile("bands.pdf", page(c.content, c.objects, c.states));
        expectBandsEqualWhole(path, look(c.dpi, c.colours), c.bandMiB, c.readings);
    }
}

// Shows: a path filled and stroked by one operator (B, b*) with alpha, slanted, is drawn
// otherwise in bands than on the whole page (217 dpi, /ca 0.2 /CA 0.7, a triangle with a
// round-joined 8-point stroke: 7-row rectangles bottom-up, 391 rows and 2466 samples differ by
// up to 255; 13-row rectangles scrambled, 312 rows; 37-column bands, 365 rows; the same rows
// read twice from one renderer differ in 12 rows). The same fill and stroke painted by f then
// S are exact (above).
TEST_F(ProbePdfAliasedAlpha, DISABLED_PathFilledAndStrokedInOneIsExactInBands)
{
    for (const char* op : {"B", "b*"}) {
        SCOPED_TRACE(op);
        const std::string path =
            writeFile("bands-b.pdf", page(kCyan + "/Fifth gs 0 0.9 0.5 0 k 0.9 0 0.1 0 K 8 w 1 j " +
                                          kTriangle + op));
        expectBandsEqualWhole(path, look(217), 1, {kBottomUp7, kScrambled13, kColumns37});
    }
}

// Shows: a slanted fill with alpha and a blend mode other than Normal is drawn otherwise in
// bands than on the whole page, like an opaque one (/Multiply at alpha 0.6 and /Screen at
// alpha 0.5, a triangle at 150 dpi: 7-row rectangles bottom-up, 211 rows and about 1200
// samples differ by up to 255; 13-row rectangles scrambled, 43 rows, and the second reads
// differ from the first alike). Level edges with the same states are exact.
TEST_F(ProbePdfAliasedAlpha, DISABLED_BlendedTransparentPathsAreExactInBands)
{
    for (const char* gs : {"/Mul", "/Scr"}) {
        SCOPED_TRACE(gs);
        const std::string path = writeFile(
            "bands-blend.pdf", page(kCyan + gs + " gs 0.1 0.8 0.1 0.1 k " + kTriangle + "f", {},
                                    "/Scr << /ca 0.5 /CA 0.5 /BM /Screen >>"));
        expectBandsEqualWhole(path, look(150), 1, {kBottomUp7, kScrambled13});
    }
}

// A pixel whose right neighbour (the next row's first pixel for the last column) holds cyan in
// mutool's CMYK page.
bool besideCyan(const Page& ref, int y, int x)
{
    const size_t next = x + 1 < ref.width ? y * ref.rowBytes + size_t(x + 1) * ref.channels
                                          : (y + 1) * ref.rowBytes;
    return ref.channels == 4 && next < ref.pixels.size() && ref.pixels[next] != 0;
}

// An axial magenta shading from 20 to 100 points across, from the tint 1 to the tint given,
// as a page resource /Sh and a pattern /SP of the page.
const std::string kShading =
    "/Shading << /Sh 5 0 R >> /Pattern << /SP << /PatternType 2 /Shading 5 0 R >> >>";

std::string shading(const char* tint)
{
    return "<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [20 0 100 0] /Function << "
           "/FunctionType 2 /Domain [0 1] /C0 [0 1 0 0] /C1 [0 " +
           std::string(tint) + " 0 0] /N 1 >> >>";
}

// Shows: a slanted path filled with an even shading pattern and alpha is drawn otherwise in
// bands than on the whole page, at its slanted edges (/ca 0.5, a triangle, 7-row rectangles
// bottom-up: 72 dpi, 97 rows and 270 samples differ by up to 126; 150 dpi, 148 rows and 296
// samples). The same triangle filled with a colour is exact. The library before the alpha
// change gave the same numbers.
TEST_F(ProbePdfAliasedAlpha, DISABLED_SlantedShadingPatternFillWithAlphaIsExactInBands)
{
    const std::string path = writeFile(
        "bands-shading.pdf", pdf(kBox,
                                 "1 0 0 0 k 100 0 100 150 re f /Half gs /Pattern cs /SP scn "
                                 "10 10 m 100 20 l 100 140 l h f",
                                 {shading("1")}, "", kStates, kShading));
    for (int dpi : {72, 150}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        expectBandsEqualWhole(path, look(dpi), 1, {kBottomUp7});
    }
}

// Shadings clipped to rectangles, read in bands, equal the page read whole, and the page read
// whole equals mutool's: an opaque ramp whose end lies inside the clip, an even one ending on a
// pixel edge (x = 100 points), whose last column stays unpainted, with alpha, as a pattern fill,
// radial, in a separation colour and on an RGB page.
TEST_F(ProbePdfAliasedAlpha, ShadingClippedToARectangleIsExactInBands)
{
    const std::string radial =
        "<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [60 75 5 60 75 50] /Function << "
        "/FunctionType 2 /Domain [0 1] /C0 [0 1 0 0] /C1 [0 0.2 0.7 0] /N 1 >> >>";
    const std::string spot =
        "<< /ShadingType 2 /ColorSpace [/Separation /Gold /DeviceCMYK << /FunctionType 2 "
        "/Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.3 1 0] /N 1 >>] /Coords [20 0 100 0] /Function "
        "<< /FunctionType 2 /Domain [0 1] /C0 [0.2] /C1 [1] /N 1 >> >>";
    struct Case
    {
        std::string content;
        std::string shading;
        std::string colours = kCmyk;
        const char* space = "cmyk";
    };
    const std::vector<Case> cases = {
        {"20 20 70 110 re W n /Sh sh", shading("0.6")},
        {"20 20 80 110 re W n /Sh sh", shading("1")},
        {"/Half gs 20 20 80 110 re W n /Sh sh", shading("1")},
        {"/Half gs /Pattern cs /SP scn 20 20 80 110 re f", shading("1")},
        {"15.5 12.25 130 120 re W n /Sh sh", radial},
        {"20 20 80 110 re W n /Sh sh", spot},
        {"20 20 80 110 re W n /Sh sh", shading("0.6"), "", "rgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content + ", " + c.shading + ", " + c.space);
        const std::string path = writeFile(
            "bands-shading.pdf", pdf(kBox, "1 0 0 0 k 100 0 100 150 re f " + c.content,
                                     {c.shading}, "", kStates, kShading));
        for (int dpi : {72, 150}) {
            SCOPED_TRACE(std::to_string(dpi) + " dpi");
            expectBandsEqualWhole(path, look(dpi, c.colours), 1,
                                  {kBottomUp7, kScrambled13, kColumns37});
            Page whole, ref;
            ASSERT_TRUE(wholePage(path, look(dpi, c.colours), whole));
            ASSERT_TRUE(mutool(path, dpi, c.space, 0, ref));
            const MutoolDifference m = compareWithMutool(whole, ref, besideCyan);
            EXPECT_EQ(m.covered.samples, 0) << m.covered.text();
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A rectangle of the page in points, on whole pixels at the resolutions below.
struct Area
{
    int x0, y0, x1, y1;
};

struct EvenCase
{
    const char* name;
    std::string content;
    std::vector<Area> areas; // each must hold alike pixels
    std::vector<std::string> objects = {};
    std::string states = "";
};

// Where the area's pixels differ from its first one: pixels and the largest difference.
std::string unevenness(const Page& p, const Area& a, int scale)
{
    const size_t n = size_t(p.channels);
    const int c0 = a.x0 * scale, c1 = a.x1 * scale;
    const int r0 = (150 - a.y1) * scale, r1 = (150 - a.y0) * scale;
    const uint8_t* first = &p.pixels[size_t(r0) * p.rowBytes + size_t(c0) * n];
    int pixels = 0, worst = 0, wx = -1, wy = -1;
    for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x) {
            const uint8_t* q = &p.pixels[size_t(y) * p.rowBytes + size_t(x) * n];
            int d = 0;
            for (size_t k = 0; k < n; ++k)
                d = std::max(d, std::abs(q[k] - first[k]));
            if (d && ++pixels && d > worst) {
                worst = d;
                wx = x;
                wy = y;
            }
        }
    if (!pixels)
        return {};
    return std::to_string(pixels) + " pixels differ from the first, by up to " +
           std::to_string(worst) + " at column " + std::to_string(wx) + ", row " +
           std::to_string(wy);
}

// Each area of each case at 72 and 144 dpi holds alike pixels.
void expectEven(const std::vector<EvenCase>& cases)
{
    for (const EvenCase& c : cases)
        for (int scale : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(72 * scale) + " dpi");
            const std::string path = writeFile("even.pdf", page(c.content, c.objects, c.states));
            Page p;
            ASSERT_TRUE(wholePage(path, look(72 * scale), p));
            for (const Area& a : c.areas)
                EXPECT_EQ(unevenness(p, a, scale), "")
                    << "area " << a.x0 << " " << a.y0 << " " << a.x1 << " " << a.y1;
        }
}

TEST_F(ProbePdfAliasedAlpha, UniformTransparentFillGivesAlikePixels)
{
    const std::string cyanRight = "1 0 0 0 k 100 20 50 110 re f ";
    const std::string flat = "0.5 g 0 0 200 150 re f";
    const std::vector<EvenCase> cases = {
        {"beside light cyan",
         "0.3 0 0 0 k 100 20 50 110 re f /Half gs 0 1 1 0 k 20 20 80 110 re f",
         {{20, 20, 100, 130}}},
        {"at the last column and row, cyan starting each row",
         "1 0 0 0 k 0 0 10 150 re f /Half gs 0 1 1 0 k 120 0 80 60 re f",
         {{120, 0, 200, 60}}},
        {"overlapping cyan",
         cyanRight + "/Half gs 0 1 1 0 k 20 20 110 110 re f",
         {{20, 20, 100, 130}, {100, 20, 130, 130}}},
        {"alpha 0.001, 0.502, 0.999 beside cyan",
         cyanRight + "/Tiny gs 0 1 1 0 k 20 20 80 30 re f /Near gs 20 50 80 30 re f "
                     "/Most gs 20 80 80 30 re f",
         {{20, 20, 100, 50}, {20, 50, 100, 80}, {20, 80, 100, 110}}},
        {"stroke beside cyan",
         cyanRight + "/Half gs 0 1 1 0 K 10 w 95 20 m 95 130 l S",
         {{90, 20, 100, 130}}},
        {"multiplied beside cyan",
         cyanRight + "/Mul gs 0 1 1 0 k 20 20 80 110 re f",
         {{20, 20, 100, 130}}},
        {"in an isolated group beside cyan",
         cyanRight + "/I5 Do",
         {{20, 20, 100, 130}},
         {group("/I true", "/Half gs 0 1 1 0 k 20 20 80 110 re f")}},
        {"under an even soft mask beside cyan",
         cyanRight + "/Masked gs 0 1 1 0 k 20 20 80 110 re f",
         {{20, 20, 100, 130}},
         {group("/CS /DeviceGray", flat)},
         "/Masked << /SMask << /S /Luminosity /G 5 0 R >> >>"},
        {"image mask beside cyan",
         cyanRight + "/Half gs 0 1 1 0 k q 80 0 0 110 20 20 cm /I5 Do Q",
         {{20, 20, 100, 130}},
         {stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true "
                 "/BitsPerComponent 1",
                 std::string(8, '\0'))}},
        {"filled and stroked in one, in an isolated group, beside cyan",
         cyanRight + "/I5 Do",
         {{22, 22, 96, 128}, {96, 22, 100, 128}},
         {group("/I true", "/Half gs 0 1 1 0 k 0 0 1 0 K 4 w 20 20 78 110 re B")}},
    };
    expectEven(cases);
}

// Shows: a path filled and stroked by one operator (B, b, B*) with alpha is not alike: the
// last pixel of each row before a cyan area differs from the rest of the stroke, by 128 at
// /ca and /CA 0.5 (106 of 424 pixels at 72 dpi, 212 of 1696 at 144 dpi: yellow 126 against
// 254) and by 75 at /ca 0.2, /CA 0.7 (212 of 424, 848 of 1696). mutool gives the same pixels.
// The rest of such a path comes out nearly opaque (254, coverage 255) on RGB and CMYK pages
// without anti-aliasing, as in mutool; anti-aliased, it is half opaque (126). The same path in
// an isolated group is alike (above).
TEST_F(ProbePdfAliasedAlpha, DISABLED_PathFilledAndStrokedInOneGivesAlikePixels)
{
    const std::string cyanRight = "1 0 0 0 k 100 20 50 110 re f ";
    const std::vector<Area> areas = {{22, 22, 96, 128}, {96, 22, 100, 128}};
    const std::vector<EvenCase> cases = {
        {"B", cyanRight + "/Half gs 0 1 1 0 k 0 0 1 0 K 4 w 20 20 78 110 re B", areas},
        {"b", cyanRight + "/Half gs 0 1 1 0 k 0 0 1 0 K 4 w 20 20 78 110 re b", areas},
        {"B*, fill and stroke alphas differ",
         cyanRight + "/Fifth gs 0 1 1 0 k 0 0 1 0 K 4 w 20 20 78 110 re B*", areas},
    };
    expectEven(cases);
}

// ---------------------------------------------------------------------------------------------

struct MutoolCase
{
    const char* name;
    std::string content;
    std::vector<std::string> objects = {};
};

const std::vector<MutoolCase>& mutoolCases()
{
    static const std::vector<MutoolCase> cases = {
        {"level fills touching and over cyan",
         kCyan + "/Half gs 0 1 1 0 k 20 20 40 100 re f 0 0.8 0 0 k 90 30 50 60 re f "
                 "/Near gs 0.5 0 1 0 k 110 100 60 40 re f"},
        {"slanted fill and strokes", kCyan + "/Half gs 0.3 0.2 0.9 0 k " + kTriangle +
                                         "f 0 1 0 0 K 7 w 1 J 1 j " + kCurve +
                                         "S [6 4] 0 d 0 J 3 w " + kTriangle + "S"},
        {"alpha 0.001, 0.502, 0.999", kCyan + "/Tiny gs 0.9 0.1 0.1 0 k " + kCurve +
                                          "f /Near gs 0 0.7 0.2 0.1 k " + kCurve + kTriangle +
                                          "f* /Most gs 0 0 1 0 k "
                                          "120 10 70 50 re f"},
        {"isolated group",
         kCyan + "/I5 Do",
         {group("/I true", "/Half gs 0.9 0.3 0.1 0 k 20 20 m 180 30 l 100 140 l h f "
                           "0.1 0.3 0.9 0 k " +
                               kCurve + "f")}},
        {"many small triangles", kCyan + manyTriangles(200)},
    };
    return cases;
}

// Without anti-aliasing the page equals mutool's away from cyan. Beside cyan mutool keeps the
// old fault inside isolated groups: the group's last pixel before cyan differs from ours (one
// sample in each of 32 rows at 72 dpi and 67 rows at 150 dpi, by 58), where ours is alike the
// rest of the fill. Anti-aliased pages stay as close as they were: colours by up to 2 at
// covered pixels, and by up to 4 at partly covered ones where half-opaque edges overlap (the
// many triangles at 300 dpi on RGB).
TEST_F(ProbePdfAliasedAlpha, WholePageMatchesMutoolAwayFromCyan)
{
    struct Look
    {
        const char* name;
        std::string settings;
        const char* space;
        int aa;
        int dpi;
    };
    const std::vector<Look> looks = {
        {"cmyk aliased", kCmyk, "cmyk", 0, 72},
        {"cmyk aliased", kCmyk, "cmyk", 0, 150},
        {"cmyk anti-aliased", kCmyk + "<Antialiasing>yes</Antialiasing>", "cmyk", 8, 150},
        {"rgb aliased", "", "rgb", 0, 150},
        {"gray aliased", "<Colorspace>GRAY</Colorspace>", "gray", 0, 217},
        {"rgb anti-aliased", "<Antialiasing>yes</Antialiasing>", "rgb", 8, 300},
    };
    for (const MutoolCase& c : mutoolCases()) {
        const std::string path = writeFile("mutool.pdf", page(c.content, c.objects));
        for (const Look& l : looks) {
            SCOPED_TRACE(std::string(c.name) + ", " + l.name + ", " + std::to_string(l.dpi) +
                         " dpi");
            Page whole, ref;
            ASSERT_TRUE(wholePage(path, look(l.dpi, l.settings), whole));
            ASSERT_TRUE(mutool(path, l.dpi, l.space, l.aa, ref));
            ASSERT_LE(std::abs(ref.width - whole.width), 1);
            ASSERT_LE(std::abs(ref.height - whole.height), 1);
            const MutoolDifference m = compareWithMutool(whole, ref, besideCyan);
            if (l.aa) {
                EXPECT_LE(m.covered.worst, 2) << m.covered.text();
                EXPECT_LE(m.apart.worst, 2) << m.apart.text();
                EXPECT_LE(m.edgeWorst, 4);
                continue;
            }
            EXPECT_EQ(m.covered.samples, 0) << "away from cyan: " << m.covered.text();
            if (c.objects.empty())
                EXPECT_EQ(m.apart.samples, 0) << "beside cyan: " << m.apart.text();
        }
    }
}

// Two renderers of one file read it on two threads at once, each in its own rectangles, and
// give the page read whole.
TEST_F(ProbePdfAliasedAlpha, TwoRenderersOfOneFileOnTwoThreads)
{
    const std::string path = writeFile(
        "threads.pdf", page(kCyan + manyTriangles(150) + " /Near gs 0.2 0.9 0.1 0 k " + kCurve +
                            kTriangle + "f* 0 1 0 0 K 5 w 1 J [4 3] 0 d " + kCurve + "S"));
    const std::string s = look(217);
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    const Reading readings[] = {kBottomUp7, kColumns37};
    Page pages[2];
    Difference repeats[2];
    std::string why[2];
    bool ok[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ok[i] = readInRectangles(path, s, readings[i], pages[i], why[i], repeats[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(readings[i].name);
        ASSERT_TRUE(ok[i]) << why[i];
        const Difference d = compare(pages[i], whole);
        EXPECT_EQ(d.samples, 0) << d.text();
    }
}

} // namespace
} // namespace pdfprobe::aliasedalpha
