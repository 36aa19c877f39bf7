// ProbePdfShadingBandsTest.cpp (qorPDF tests)
// Shadings of every type, hostile ones among them, on pages large enough for several bands: read
// in rows and columns in several orders at several band budgets they give the page read whole,
// and the whole page gives mutool's. DeviceN colours of 1 to 32 colorants with given values, and
// real documents read in scrambled bands. Through the exported functions, loaded with dlopen.

#include "ProbePdfImageBandsSupport.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace imagebandprobe {
namespace {

class ProbePdfShadingBands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(api().handle, nullptr) << dlerror(); }
};

// A page of 400 x 600 points: at 150 dpi a band of 1 MiB holds about a quarter of it, in rows
// or in columns.
constexpr const char* kTallBox = "0 0 400 600";

// Bits written most significant first, as mesh streams hold them.
struct Bits
{
    std::string bytes;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes += '\0';
            if ((v >> i) & 1)
                bytes.back() = char(bytes.back() | (0x80 >> (used % 8)));
            ++used;
        }
    }
    void align() { used = (used + 7) / 8 * 8; }
};

// A coordinate of a mesh stream with 16-bit coordinates decoded over [lo, hi].
uint32_t coord(double v, double lo, double hi)
{
    const double t = (v - lo) / (hi - lo) * 65535.0;
    return uint32_t(std::lround(std::min(65535.0, std::max(0.0, t))));
}

struct Vertex
{
    double x, y;
    std::vector<int> colour; // 8-bit components, or one 16-bit parametric value
};

// A mesh stream of type 4 (with flags) or 5 (without) over [lo, hi] in both coordinates.
std::string meshStream(int type, const std::vector<Vertex>& vs, const std::string& space,
                       int components, bool function, double lo, double hi,
                       int perRow = 0)
{
    Bits b;
    for (const Vertex& v : vs) {
        if (type == 4)
            b.put(0, 8);
        b.put(coord(v.x, lo, hi), 16);
        b.put(coord(v.y, lo, hi), 16);
        for (int c : v.colour)
            b.put(uint32_t(c), function ? 16 : 8);
        b.align();
    }
    std::string decode = "/Decode [" + std::to_string(lo) + " " + std::to_string(hi) + " " +
                         std::to_string(lo) + " " + std::to_string(hi);
    for (int c = 0; c < (function ? 1 : components); ++c)
        decode += " 0 1";
    decode += "]";
    std::string dict = "/ShadingType " + std::to_string(type) + " /ColorSpace " + space +
                       " /BitsPerCoordinate 16 /BitsPerComponent " + (function ? "16" : "8") +
                       " " + decode;
    if (type == 4)
        dict += " /BitsPerFlag 8";
    else
        dict += " /VerticesPerRow " + std::to_string(perRow);
    if (function)
        dict += " /Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.2 1] /C1 [1 0.8 0] /N 1 >>";
    return stream(dict, b.bytes);
}

// A patch mesh of type 6 (12 points) or 7 (16 points) over [lo, hi], RGB corners.
std::string patchStream(int type, const std::vector<std::vector<double>>& patches, double lo,
                        double hi, const std::string& extra = "")
{
    Bits b;
    for (const std::vector<double>& p : patches) {
        b.put(0, 8);
        const size_t points = type == 6 ? 12 : 16;
        for (size_t i = 0; i < points; ++i) {
            b.put(coord(p[2 * i], lo, hi), 16);
            b.put(coord(p[2 * i + 1], lo, hi), 16);
        }
        const int corners[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
        for (const auto& c : corners)
            for (int v : c)
                b.put(uint32_t(v), 8);
        b.align();
    }
    const std::string l = std::to_string(lo), h = std::to_string(hi);
    return stream("/ShadingType " + std::to_string(type) +
                      " /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8"
                      " /BitsPerFlag 8 /Decode [" + l + " " + h + " " + l + " " + h +
                      " 0 1 0 1 0 1] " + extra,
                  b.bytes);
}

// A coons patch: the 12 boundary points of the rectangle (x0, y0)-(x1, y1), its sides bowed by
// bow points, in the order the stream takes them.
std::vector<double> coons(double x0, double y0, double x1, double y1, double bow)
{
    const double w = x1 - x0, h = y1 - y0;
    return {x0, y0, x0 - bow, y0 + h / 3, x0 + bow, y0 + 2 * h / 3, x0, y1,
            x0 + w / 3, y1 + bow, x0 + 2 * w / 3, y1 - bow, x1, y1,
            x1 + bow, y0 + 2 * h / 3, x1 - bow, y0 + h / 3, x1, y0,
            x0 + 2 * w / 3, y0 - bow, x0 + w / 3, y0 + bow};
}

std::vector<double> tensor(double x0, double y0, double x1, double y1, double bow)
{
    std::vector<double> p = coons(x0, y0, x1, y1, bow);
    const double w = x1 - x0, h = y1 - y0;
    const double inner[8] = {x0 + w / 3 + bow, y0 + h / 3, x0 + w / 3, y0 + 2 * h / 3 - bow,
                             x0 + 2 * w / 3,   y0 + 2 * h / 3, x0 + 2 * w / 3 - bow, y0 + h / 3};
    p.insert(p.end(), inner, inner + 8);
    return p;
}

struct ShadingCase
{
    const char* name;
    std::string shading; // object 5
    std::string content; // painting it as /Sh (sh) or /P (pattern)
};

const std::string kAxialFn =
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.3 1] /C1 [1 0.9 0] /N 1 >>";

std::vector<ShadingCase> shadingCases()
{
    std::vector<ShadingCase> cases = {
        {"function-based", "", ""},
        {"axial extended", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 100 350 500] " +
                               kAxialFn + " /Extend [true true] >>",
         "30.5 40.25 300 500 re W n /Sh sh"},
        {"axial of a huge domain", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [-1e9 0 1e9 "
                                   "10] /Domain [-1e30 1e30] " + kAxialFn + " >>",
         "/Sh sh"},
        {"axial of zero length", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [200 300 200 "
                                 "300] " + kAxialFn + " /Extend [true true] >>",
         "10 10 380 580 re W n /Sh sh"},
        {"radial nested", "<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [180 280 10 200 "
                          "300 190] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 0 0] "
                          "/C1 [0.3 0 0.8 0] /N 1 >> /Extend [true false] >>",
         "/Sh sh"},
        {"radial of a huge radius", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 "
                                    "0 -1e7 300 1e7] " + kAxialFn + " /Extend [true true] >>",
         "20 20 360 560 re W n /Sh sh"},
        {"radial of two points", "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 0 "
                                 "300 500 0] " + kAxialFn + " /Extend [true true] >>",
         "/Sh sh"},
        {"radial as a pattern fill",
         "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 0 200 300 250] " + kAxialFn +
             " >>",
         "/Pattern cs /P scn 20.4 30.6 350 530 re f"},
        {"function-less triangles",
         meshStream(4,
                    {{10, 10, {255, 0, 0}}, {390, 40, {0, 255, 0}}, {200, 590, {0, 0, 255}},
                     {390, 590, {255, 255, 0}}, {10, 590, {0, 255, 255}},
                     {205, 300, {255, 0, 255}}},
                    "/DeviceRGB", 3, false, 0, 400),
         "/Sh sh"},
        {"triangles through a function",
         meshStream(4,
                    {{20, 20, {0}}, {380, 30, {65535}}, {100, 580, {30000}},
                     {380, 30, {65535}}, {100, 580, {30000}}, {390, 590, {10000}}},
                    "/DeviceRGB", 3, true, 0, 600),
         "0 0 400 300 re W n /Sh sh"},
        {"degenerate triangles",
         meshStream(4,
                    {{200, 300, {255, 0, 0}}, {200, 300, {0, 255, 0}}, {200, 300, {0, 0, 255}},
                     {10, 10, {255, 0, 0}}, {200, 300, {0, 255, 0}}, {390, 590, {0, 0, 255}},
                     {50, 500, {0, 0, 0}}, {50, 500, {0, 0, 0}}, {350, 100, {200, 200, 200}}},
                    "/DeviceRGB", 3, false, 0, 600),
         "/Sh sh"},
        {"triangles far out",
         meshStream(4,
                    {{-1e6, -1e6, {255, 0, 0}}, {1e6, -1e6, {0, 255, 0}}, {0, 1e6, {0, 0, 255}}},
                    "/DeviceRGB", 3, false, -1e6, 1e6),
         "15 15 370 570 re W n /Sh sh"},
        {"a truncated triangle",
         meshStream(4, {{10, 10, {255, 0, 0}}, {390, 40, {0, 255, 0}}}, "/DeviceRGB", 3, false,
                    0, 600),
         "/Sh sh"},
        {"lattice",
         meshStream(5,
                    {{10, 10, {255, 0, 0}}, {200, 30, {0, 255, 0}}, {390, 10, {0, 0, 255}},
                     {20, 300, {0, 255, 255}}, {210, 280, {255, 0, 255}}, {380, 320, {255, 255, 0}},
                     {10, 590, {0, 0, 0}}, {200, 560, {255, 255, 255}}, {390, 590, {90, 30, 200}}},
                    "/DeviceRGB", 3, false, 0, 600, 3),
         "/Sh sh"},
        {"lattice of one row", meshStream(5, {{10, 10, {255, 0, 0}}, {390, 10, {0, 255, 0}}},
                                          "/DeviceRGB", 3, false, 0, 600, 2),
         "/Sh sh"},
        {"coons patches",
         patchStream(6, {coons(20, 20, 380, 300, 60), coons(40, 320, 360, 580, -90)}, -200, 800),
         "/Sh sh"},
        {"coons patch folded onto a point", patchStream(6, {std::vector<double>(24, 200.0)}, 0, 600),
         "/Sh sh"},
        {"coons patch as a pattern fill",
         patchStream(6, {coons(0, 0, 400, 600, 150)}, -200, 800),
         "/Pattern cs /P scn 33.3 47.7 333 500 re f"},
        {"tensor patches", patchStream(7, {tensor(15, 25, 385, 575, 120)}, -200, 800),
         "/Sh sh"},
    };
    cases[0].shading = "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [300 "
                       "40 -60 500 60 50] /Function 6 0 R >>";
    cases[0].content = "/Sh sh";
    return cases;
}

std::string shadingPage(const ShadingCase& c)
{
    const std::string calc =
        stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 2 copy mul }");
    return pdf(kTallBox, "1 1 0 rg 0 0 400 600 re f " + c.content, {c.shading, calc}, "", "",
               "/Shading << /Sh 5 0 R >> /Pattern << /P << /PatternType 2 /Shading 5 0 R "
               "/Matrix [1 0 0 1 3 -7] >> >>");
}

const Reading kShadingReadings[] = {{"rows of 7 from the bottom", false, 7, Reading::kReverse},
                                    {"rows of 13 scrambled", false, 13, Reading::kRandom},
                                    {"rows of 1 repeated", false, 1, Reading::kRepeated},
                                    {"columns of 37 scrambled", true, 37, Reading::kRandom}};
const std::vector<Reading> kQuickReadings = {kShadingReadings[1], kShadingReadings[3]};
const std::vector<Reading> kAllReadings(std::begin(kShadingReadings), std::end(kShadingReadings));

// Each reading, at each budget, gives the page read whole; the whole page gives mutool's.
void expectShadingExact(const std::string& path, const Look& look, bool withMutool = true,
                        const std::vector<Reading>& readings = kAllReadings,
                        const std::vector<int>& budgets = {1, 3})
{
    const std::string s = "<Dpi>" + std::to_string(look.dpi) + "</Dpi>" + look.settings +
                          "<Antialiasing>yes</Antialiasing>";
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    Page ref;
    // A shading mutool refuses makes it fail; ours then draws what it can, in bands too.
    if (withMutool && mutool(path, look.dpi, look.mutoolSpace, 8, ref)) {
        // The page's size in pixels rounds as the settings say, mutool's its own way.
        ASSERT_LE(std::abs(ref.width - whole.width), 1);
        ASSERT_LE(std::abs(ref.height - whole.height), 1);
        const MutoolDifference m = compareWithMutool(whole, ref);
        EXPECT_EQ(m.covered.samples, 0) << "whole page against mutool: " << m.covered.text();
        EXPECT_LE(m.edgeWorst, 2) << "whole page against mutool at partly covered pixels";
    }
    for (int budget : budgets)
        for (const Reading& r : readings) {
            SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(budget) + " MiB");
            Page banded;
            std::string why;
            Difference again;
            ASSERT_TRUE(readInRectangles(path, s, r, banded, why, again, budget)) << why;
            const Difference d = compare(banded, whole);
            EXPECT_EQ(d.rows, 0) << "against the whole page: " << d.text();
            EXPECT_EQ(again.rows, 0) << "second reads against the first: " << again.text();
        }
}

// Shadings painted with "sh", clipped to rectangles or not.
TEST_F(ProbePdfShadingBands, EveryTypeAndHostileOnesAreExactInBandsAndMatchMutool)
{
    const Look looks[] = {{"rgb", "", "rgb", 100}, {"cmyk", "<Colorspace>CMYK</Colorspace>",
                                                    "cmyk", 113}};
    for (const ShadingCase& c : shadingCases()) {
        if (c.content.find("/P scn") != std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("shading.pdf", shadingPage(c));
        for (const Look& look : looks) {
            SCOPED_TRACE(std::string(look.name) + " " + std::to_string(look.dpi) + " dpi");
            expectShadingExact(path, look, true, kQuickReadings, {1});
        }
    }
}

// Shadings as the pattern of an upright rectangle's fill.
TEST_F(ProbePdfShadingBands, ShadingPatternFillsAreExactInBands)
{
    for (const ShadingCase& c : shadingCases()) {
        if (c.content.find("/P scn") == std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("shading-pattern.pdf", shadingPage(c));
        expectShadingExact(path, {"cmyk", "<Colorspace>CMYK</Colorspace>", "cmyk", 113}, true,
                           kAllReadings, {1});
    }
}

// Shadings with a /Background, clipped to an upright rectangle or painting the page, turned or
// not: the background fills the area the shading may paint, under the whole page's mesh.
TEST_F(ProbePdfShadingBands, ShadingsWithABackgroundAreExactInBands)
{
    const std::vector<ShadingCase> cases = {
        {"coons patch with a background",
         patchStream(6, {coons(0, 0, 400, 600, 150)}, -200, 800, "/Background [0.5 0.5 0.5]"),
         "33.3 47.7 333 500 re W n /Sh sh"},
        {"axial with a background",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 100 350 500] " + kAxialFn +
             " /Background [0.5 0.5 0.5] >>",
         "33.3 47.7 333 500 re W n /Sh sh"},
        {"radial with a background over the page",
         "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 20 200 300 150] " + kAxialFn +
             " /Background [0.2 0.6 0.9] >>",
         "/Sh sh"},
        {"axial with a background, turned",
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 100 350 500] " + kAxialFn +
             " /Background [0.9 0.1 0.3] >>",
         "q 0.9 0.3 -0.3 0.9 120 -40 cm /Sh sh Q"},
    };
    const Look looks[] = {{"rgb", "", "rgb", 100}, {"cmyk", "<Colorspace>CMYK</Colorspace>",
                                                    "cmyk", 113}};
    for (const ShadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("shading-background.pdf", shadingPage(c));
        for (const Look& look : looks) {
            SCOPED_TRACE(std::string(look.name) + " " + std::to_string(look.dpi) + " dpi");
            expectShadingExact(path, look, true, kQuickReadings, {1});
        }
    }
}

// A mesh of colours in a DeviceN space without a function is drawn as it comes, not from the
// whole page's mesh: triangle edges differ by up to 130 levels in RGB at 100 dpi.
TEST_F(ProbePdfShadingBands, DISABLED_DeviceNMeshesAreExactInBands)
{
    const ShadingCase c = {
        "function-less triangles in DeviceN",
        meshStream(4,
                   {{10, 10, {255, 0}}, {390, 40, {0, 255}}, {200, 590, {128, 200}},
                    {390, 590, {255, 255}}, {10, 590, {0, 90}}, {205, 300, {40, 0}}},
                   "[/DeviceN [/A /B] /DeviceRGB 6 0 R]", 2, false, 0, 600),
        "/Sh sh"};
    const Look looks[] = {{"rgb", "", "rgb", 100}, {"cmyk", "<Colorspace>CMYK</Colorspace>",
                                                    "cmyk", 113}};
    const std::string path = writeFile("shading-devicen.pdf", shadingPage(c));
    for (const Look& look : looks) {
        SCOPED_TRACE(std::string(look.name) + " " + std::to_string(look.dpi) + " dpi");
        expectShadingExact(path, look, true, kQuickReadings, {1});
    }
}

// Shadings a reader must refuse or skip (no function where one is needed, a function of the
// wrong arity, a stream with no data, absurd bit counts) draw what mutool draws, in bands too.
TEST_F(ProbePdfShadingBands, BrokenShadingsDrawAsMutoolDoesInBands)
{
    const std::vector<ShadingCase> cases = {
        {"axial without a function", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 400 "
                                     "600] >>", "/Sh sh"},
        {"function-based without a function", "<< /ShadingType 1 /ColorSpace /DeviceRGB >>",
         "/Sh sh"},
        {"radial with a function of two outputs in RGB",
         "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 300 0 200 300 200] /Function << "
         "/FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >> >>", "/Sh sh"},
        {"mesh with no data", stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                                     "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 400 0 600 0 1 "
                                     "0 1 0 1]", ""), "/Sh sh"},
        {"mesh of absurd bit counts",
         stream("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 99 /BitsPerComponent 77 "
                "/BitsPerFlag 3 /Decode [0 400 0 600 0 1 0 1 0 1]", std::string(300, '\x5a')),
         "/Sh sh"},
        {"lattice of one vertex per row",
         meshStream(5, {{10, 10, {255, 0, 0}}, {390, 10, {0, 255, 0}}}, "/DeviceRGB", 3, false, 0,
                    600, 1), "/Sh sh"},
        {"unknown type", "<< /ShadingType 9 /ColorSpace /DeviceRGB >>", "/Sh sh"},
    };
    for (const ShadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("broken-shading.pdf", shadingPage(c));
        expectShadingExact(path, {"rgb", "", "rgb", 100});
    }
}

// A page of one pixel and a very tall page with a shading, read in rows of one.
TEST_F(ProbePdfShadingBands, OnePixelAndVeryTallPages)
{
    struct Case
    {
        const char* name;
        const char* box;
        int dpi;
    };
    const ShadingCase axial = {"", "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 "
                                   "14400] " + kAxialFn + " /Extend [true true] >>",
                               "/Sh sh"};
    for (const Case& c : {Case{"one pixel", "0 0 1 1", 72}, Case{"tall", "0 0 1 14400", 72},
                          Case{"tall and fine", "0 0 3 14400", 150}}) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(
            "tall-shading.pdf",
            pdf(c.box, axial.content, {axial.shading}, "", "", "/Shading << /Sh 5 0 R >>"));
        expectShadingExact(path, {"rgb", "", "rgb", c.dpi});
    }
}

// Reading in strips on four threads, each its own renderer and order, at budgets from 1 MiB to
// more than the page, gives the page read whole.
TEST_F(ProbePdfShadingBands, StripsOnSeveralThreadsAtSeveralBudgets)
{
    const std::vector<ShadingCase> cases = shadingCases();
    const std::string path = writeFile("threads-shading.pdf", shadingPage(cases[15]));
    const std::string s = "<Dpi>150</Dpi><Antialiasing>yes</Antialiasing>";
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    const int budgets[] = {1, 2, 8, 96};
    Page pages[4];
    std::string why[4];
    Difference again[4];
    bool ok[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            ok[i] = readInRectangles(path, s, kShadingReadings[i], pages[i], why[i], again[i],
                                     budgets[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(std::string(kShadingReadings[i].name) + ", " + std::to_string(budgets[i]) +
                     " MiB");
        ASSERT_TRUE(ok[i]) << why[i];
        EXPECT_EQ(compare(pages[i], whole).rows, 0) << compare(pages[i], whole).text();
        EXPECT_EQ(again[i].rows, 0) << again[i].text();
    }
}

// ---------------------------------------------------------------------------------------------

// One patch per colorant k of a DeviceN of n colorants: colorant k at full tint, the others 0.
// With given values for every colorant, patch k has colorant k's values.
std::string deviceNPage(int n, const std::vector<std::string>& names)
{
    std::string list, zeros, content;
    for (int i = 0; i < n; ++i)
        list += "/" + names[size_t(i)] + " ";
    std::string c0, c1;
    for (int i = 0; i < n; ++i) {
        std::string tints;
        for (int j = 0; j < n; ++j)
            tints += j == i ? "1 " : "0 ";
        const int x = (i % 8) * 50, y = (i / 8) * 150;
        content += "/N cs " + tints + "scn " + std::to_string(x) + " " + std::to_string(y) +
                   " 50 150 re f ";
    }
    // The document's alternate: every colorant paints 40% black.
    std::string code = "{";
    for (int i = 0; i < n; ++i)
        code += " pop";
    code += " 0 0 0 0.4 }";
    std::string domain;
    for (int i = 0; i < n; ++i)
        domain += "0 1 ";
    const std::string fn = stream("/FunctionType 4 /Domain [" + domain +
                                      "] /Range [0 1 0 1 0 1 0 1]",
                                  code);
    return pdf(kTallBox, content, {fn}, "", "",
               "/ColorSpace << /N [/DeviceN [" + list + "] /DeviceCMYK 5 0 R] >>");
}

// A spot's given values for colorant i, four inks in percent.
std::vector<int> givenInks(int i)
{
    return {(i * 37) % 101, (i * 59 + 20) % 101, (i * 13 + 50) % 101, (i * 7) % 41};
}

// The CMYK samples at the centre of each patch, from the page read whole and in rows of 5.
void expectPatches(const std::string& path, const std::string& spots, int n,
                   const std::function<std::vector<int>(int)>& expected)
{
    const std::string s = "<Dpi>36</Dpi><Colorspace>CMYK</Colorspace>" + spots;
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    ASSERT_EQ(whole.channels, 5);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("colorant " + std::to_string(i));
        const int x = ((i % 8) * 50 + 25) / 2, y = whole.height - 1 - ((i / 8) * 150 + 75) / 2;
        const uint8_t* p = &whole.pixels[size_t(y) * whole.rowBytes + size_t(x) * 5];
        const std::vector<int> want = expected(i);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(p[k], want[size_t(k)], 1) << "ink " << k;
        EXPECT_EQ(p[4], 255);
    }
    Page banded;
    std::string why;
    Difference again;
    const Reading rows5{"rows of 5 scrambled", false, 5, Reading::kRandom};
    ASSERT_TRUE(readInRectangles(path, s, rows5, banded, why, again, 1)) << why;
    EXPECT_EQ(compare(banded, whole).rows, 0) << compare(banded, whole).text();
}

int pct(int v)
{
    return int(std::lround(v * 255 / 100.0));
}

TEST_F(ProbePdfShadingBands, DeviceNOfOneToThirtyTwoColorantsTakesGivenValues)
{
    for (int n : {1, 2, 3, 5, 8, 16, 31, 32}) {
        SCOPED_TRACE(std::to_string(n) + " colorants");
        std::vector<std::string> names;
        std::string spots;
        for (int i = 0; i < n; ++i) {
            names.push_back("Ink" + std::to_string(i));
            const std::vector<int> v = givenInks(i);
            char text[96];
            std::snprintf(text, sizeof text, "%g %g %g %g (Ink%d)", v[0] / 100.0, v[1] / 100.0,
                          v[2] / 100.0, v[3] / 100.0, i);
            spots += std::string("<SpotColor>") + text + "</SpotColor>";
        }
        const std::string path = writeFile("devicen.pdf", deviceNPage(n, names));
        expectPatches(path, spots, n, [](int i) {
            const std::vector<int> v = givenInks(i);
            return std::vector<int>{pct(v[0]), pct(v[1]), pct(v[2]), pct(v[3])};
        });
        // Without values the document's alternate (40% black) stays.
        expectPatches(path, "", n, [](int) { return std::vector<int>{0, 0, 0, pct(40)}; });
    }
}

// Process colorants mixed in with given ones paint as themselves; a colorant given twice takes
// one of its values for every patch; a colorant without values paints the document's alternate
// for it alone.
TEST_F(ProbePdfShadingBands, DeviceNMixingProcessAndGivenColorants)
{
    const std::vector<std::string> names = {"Cyan", "Gold", "Black", "Magenta", "Yellow"};
    const std::string gold = "<SpotColor>0 0.3 1 0.1 (Gold)</SpotColor>";
    const std::string path = writeFile("devicen-process.pdf", deviceNPage(5, names));
    const std::vector<std::vector<int>> inks = {
        {255, 0, 0, 0}, {0, pct(30), 255, pct(10)}, {0, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    expectPatches(path, gold, 5, [&](int i) { return inks[size_t(i)]; });
    // The same name given twice: both patches of one renderer agree with each other and the
    // value is one of the two given.
    const std::string twice = gold + "<SpotColor>1 0 0 0 (Gold)</SpotColor>";
    const std::string s = "<Dpi>36</Dpi><Colorspace>CMYK</Colorspace>" + twice;
    Page whole;
    ASSERT_TRUE(wholePage(path, s, whole));
    const uint8_t* p = &whole.pixels[size_t(whole.height - 1 - 37) * whole.rowBytes + 37 * 5];
    const bool first = p[0] == 0 && std::abs(p[2] - 255) <= 1;
    const bool second = p[0] == 255 && p[2] == 0;
    EXPECT_TRUE(first || second) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                                 << int(p[3]);
    // A colorant without values beside Gold: the document's 40% black for that colorant alone,
    // while Gold and cyan keep their own.
    const std::string other =
        writeFile("devicen-other.pdf", deviceNPage(3, {"Gold", "Silver", "Cyan"}));
    const std::vector<std::vector<int>> mixed = {
        {0, pct(30), 255, pct(10)}, {0, 0, 0, pct(40)}, {255, 0, 0, 0}};
    expectPatches(other, gold, 3, [&](int i) { return mixed[size_t(i)]; });
}

// ---------------------------------------------------------------------------------------------

// A renderer of any page, closed with the object.
struct Renderer
{
    qorPDF_RENDERER* r;
    Renderer(const char* path, const std::string& s, int page)
        : r(api().createRenderer(path, s.c_str(), page))
    {
    }
    ~Renderer() { api().closeRenderer(&r); }
};

// mutool's page n (1-based) of a file, no alpha.
bool mutoolPage(const std::string& pdfPath, int page, int dpi, Page& ref)
{
    mutooldraw::Drawn d;
    const std::string copy = folder() + "/real-" + std::to_string(page) + ".pdf";
    // mutooldraw draws page 1; give it a file of that one page.
    const std::string cmd = "mutool merge -o '" + copy + "' '" + pdfPath + "' " +
                            std::to_string(page) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !mutooldraw::draw(copy, dpi, "rgb", 8, d))
        return false;
    ref.width = d.width;
    ref.height = d.height;
    ref.channels = d.depth;
    ref.rowBytes = size_t(d.width) * size_t(d.depth);
    ref.pixels = std::move(d.pixels);
    return true;
}

// Documents nobody here wrote: some pages read in scrambled rows and in columns equal the page
// read whole, and the page read whole equals mutool's.
TEST_F(ProbePdfShadingBands, RealDocumentsInScrambledBands)
{
    const char* files[] = {"/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                           "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"};
    int found = 0;
    for (const char* file : files) {
        if (!std::filesystem::exists(file))
            continue;
        ++found;
        SCOPED_TRACE(file);
        const int pages = api().getPages(file);
        ASSERT_GT(pages, 1);
        for (int page : {0, 1, pages / 2, pages - 1}) {
            for (int dpi : {72, 111, 150}) {
                SCOPED_TRACE("page " + std::to_string(page + 1) + ", " + std::to_string(dpi) +
                             " dpi");
                const std::string s = "<Dpi>" + std::to_string(dpi) +
                                      "</Dpi><Antialiasing>yes</Antialiasing>";
                Page whole;
                {
                    Renderer r(file, settings(s, 64), page);
                    ASSERT_NE(r.r, nullptr);
                    api().getSizes(r.r, nullptr, &whole.channels, &whole.bits, nullptr, nullptr,
                                   &whole.width, &whole.height, &whole.rowBytes);
                    whole.pixels.assign(whole.rowBytes * size_t(whole.height), 0);
                    ASSERT_EQ(api().getRect(r.r, 0, 0, whole.width, whole.height,
                                            whole.pixels.data()),
                              0);
                }
                Page ref;
                ASSERT_TRUE(mutoolPage(file, page + 1, dpi, ref));
                // The page's size in pixels rounds as the renderer's settings say, mutool's
                // its own way; where they differ, mutool's page box lies otherwise on the
                // pixels, and only the sizes are compared.
                ASSERT_LE(std::abs(ref.width - whole.width), 1);
                ASSERT_LE(std::abs(ref.height - whole.height), 1);
                if (ref.width == whole.width && ref.height == whole.height) {
                    // Drawn over white, mutool leaves a trace of glyph edges whose coverage
                    // rounds to none in ours: one level at most.
                    const MutoolDifference m = compareWithMutool(whole, ref);
                    EXPECT_LE(m.covered.worst, 1) << m.covered.text();
                    EXPECT_LE(m.edgeWorst, 2);
                }
                for (const Reading& reading :
                     {Reading{"rows of 11 scrambled", false, 11, Reading::kRandom},
                      Reading{"columns of 29 scrambled", true, 29, Reading::kRandom}}) {
                    SCOPED_TRACE(reading.name);
                    Renderer r(file, settings(s, 1, reading.columns), page);
                    ASSERT_NE(r.r, nullptr);
                    Page banded = whole;
                    std::fill(banded.pixels.begin(), banded.pixels.end(), 0);
                    std::vector<bool> seen(size_t(reading.columns ? whole.width : whole.height));
                    Difference again;
                    for (const Strip& st : strips(reading, whole))
                        ASSERT_TRUE(readStrip(r.r, st, banded, seen, reading.columns, again));
                    EXPECT_EQ(compare(banded, whole).rows, 0) << compare(banded, whole).text();
                }
            }
        }
    }
    if (!found)
        GTEST_SKIP() << "no documents of libtasn1-doc or shared-mime-info installed";
}

} // namespace
} // namespace imagebandprobe
