// NVirtualVisionFilterDigestTest.cpp (qorVirtualVision tests)
// The filter's pixels over warped, perspective, parallel and degenerate grids, every sampling
// step, texture kind, light and blend, held to digests taken from the plain per-pixel
// construction: a faster path must give the very same bytes.

#include "NVirtualVisionFilter.h"
#include "NVirtualVisionPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace filterdigest
{

// Renders a fixed table of cases through NVirtualVisionFilter and compares a 64-bit digest of the
// output bytes with the one stored for the case. Panels holds the grid pairs, Case picks one of
// them together with the filter settings, render builds the bands from formulas and runs the
// filter, and fnv reduces the result to one number. Since the inputs come from arithmetic alone,
// with no files or random numbers, a different digest means that the filter's output or one of
// these formulas has changed. It tells that bytes differ, not where.
uint64_t fnv(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    // The byte is xored in before the multiplication, so the order of the bytes counts as well as
    // their values. Another start value or multiplier would void the stored digests.
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// A band of w x h pixels of n channels at the image position (left, top), interleaved or
// planar, over its own memory filled by fill(x, y, k).
struct Band
{
    // The steps are in bytes. For a 400 x 400 texture of 3 channels, interleaved gives 3 per
    // column, 1200 per row and 1 per plane, and planar gives 1, 400 and 160000. bounds is in image
    // coordinates in the order top, left, bottom, right, while fill gets coordinates that start at
    // 0 in the band's own corner.
    Band(int left, int top, int w, int h, int n, bool planar,
         const std::function<uint8_t(int, int, int)>& fill)
        : memory(size_t(w) * size_t(h) * size_t(n))
    {
        std::memset(&band, 0, sizeof(band));
        band.version = 2;
        band.bounds = {top, left, top + h, left + w};
        band.lastChannel = int16_t(n - 1);
        band.stepCols = planar ? 1 : n;
        band.stepRows = planar ? w : int64_t(w) * n;
        band.stepPlanes = planar ? int64_t(w) * h : 1;
        std::memcpy(band.planeMap, qorTypes::kNormalPlaneMap, sizeof(band.planeMap));
        // Points into this object's own vector, so a copied Band would still refer to the memory
        // of the one it was copied from.
        band.data = memory.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < n; ++k)
                    memory[size_t(y * band.stepRows + x * band.stepCols + k * band.stepPlanes)] =
                        fill(x, y, k);
    }

    std::vector<uint8_t> memory;
    qorTypes::TImageRect band;
};

uint8_t noise(int x, int y, int k, unsigned salt)
{
    // Unsigned arithmetic wraps, so the result is the same on each run. The high byte is taken
    // because the multiplication carries the influence of the lower bits into it. salt separates
    // the photo (1), the initial destination (2) and the texture (3).
    const unsigned v = (unsigned(x) * 37u + unsigned(y) * 101u + unsigned(k) * 59u
                        + salt * 7919u + ((unsigned(x) ^ unsigned(y)) * 13u))
                       * 2654435761u;
    return uint8_t(v >> 24);
}

// A grid of rows x columns points (x, y) given row by row.
NFGridSelection grid(int rows, int columns, const std::vector<std::pair<float, float>>& xy)
{
    NFGridSelection g;
    g.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const auto& p = xy[size_t(r * columns + c)];
            // The pairs are (x, y) but a point is {v, h}, hence the swap.
            g.SetPoint(r, c, {p.second, p.first});
        }
    return g;
}

// A regular grid from (left, top) with cells of w x h.
NFGridSelection regular(int rows, int columns, float left, float top, float w, float h)
{
    // rows and columns count points, not cells: 4 x 4 points with cells of 33 x 26 span 99 x 78.
    std::vector<std::pair<float, float>> xy;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            xy.emplace_back(left + c * w, top + r * h);
    return grid(rows, columns, xy);
}

// A 4 x 4 grid over the 120 x 90 destination with its inner points moved, some edges made
// vertical or horizontal and one cell folded to a triangle.
NFGridSelection warped()
{
    std::vector<std::pair<float, float>> xy;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const bool inner = r > 0 && c > 0 && r < 3 && c < 3;
            // Row 1, column 1 gives (10 % 5 - 2) * 4.3 = -8.6, so (40, 30) becomes (31.4, 36.02),
            // while row 2, column 1 gives 0 and stays. The outer points do not move, which keeps
            // the outline at 120 x 90.
            const float wobble = inner ? float(((r * 7 + c * 3) % 5) - 2) * 4.3f : 0.0f;
            xy.emplace_back(c * 40.0f + wobble, r * 30.0f - wobble * 0.7f);
        }
    return grid(4, 4, xy);
}

struct Panels
{
    NVirtualVisionPanel warped;         // warped model over a regular 100 x 80 texture grid
    NVirtualVisionPanel trapezoid;      // parallel top and bottom, sides meeting above
    NVirtualVisionPanel parallelogram;  // both pairs of edges parallel
    NVirtualVisionPanel triangle;       // two corners at one point, sides meeting on an edge
    NVirtualVisionPanel shrunk;         // 400 x 400 texture cells into small cells
    NVirtualVisionPanel enlarged;       // a 12 x 9 texture over the whole destination
    NVirtualVisionPanel outside;        // the texture grid partly beyond the texture

    Panels()
    {
        set(warped, warped_(), regular(4, 4, 0, 0, 33, 26));
        set(trapezoid, grid(2, 2, {{35, 2}, {85, 2}, {118, 88}, {3, 88}}),
            regular(2, 2, 0, 0, 100, 80));
        set(parallelogram, grid(3, 2, {{10, 3}, {70, 9}, {30, 40}, {90, 46}, {50, 77}, {110, 83}}),
            regular(3, 2, 5, 4, 90, 35));
        set(triangle, grid(2, 3, {{4, 4}, {60, 4}, {116, 10}, {60, 86}, {60, 86}, {110, 80}}),
            regular(2, 3, 0, 0, 50, 80));
        set(shrunk, regular(3, 4, 2, 1, 29, 29), regular(3, 4, 0, 0, 130, 190));
        set(enlarged, grid(2, 2, {{0, 0}, {120, 4}, {0, 90}, {117, 88}}),
            regular(2, 2, 0, 0, 12, 9));
        set(outside, warped_(), regular(4, 4, -20, 30, 45, 30));
    }

    // Inside Panels the name warped means the member, so the free function has to be called by its
    // qualified name.
    static NFGridSelection warped_() { return filterdigest::warped(); }

    static void set(NVirtualVisionPanel& panel, const NFGridSelection& model,
                    const NFGridSelection& texture)
    {
        NVirtualModelGrid m;
        m.SetGrid(model);
        NVirtualTextureGrid t;
        t.SetGrid(texture);
        panel.SetModelGrid(m);
        panel.SetTextureGrid(t);
    }
};

struct Case
{
    const char* name;
    // A pointer to a member lets the constant table name a panel before a Panels object exists;
    // render applies it to the object it is given.
    NVirtualVisionPanel Panels::*panel;
    int textureKind;        // 1 grey, 2 indexed, 3 RGB, 4 CMYK
    bool alpha;
    bool planar;
    int imageChannels;
    int dither;
    int repeat;
    double angle;           // total angle in degrees
    double modelScale;
    double textureScale;
    int shadowIndex;
    bool mask;
    int blendOverDestination;
    int mode;
    int fillMode;
    bool offset;            // the destination is a band inside the image, not at its origin
    uint64_t digest;
};

const Case kCases[] = {
    {"warped rgb", &Panels::warped, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1, false,
     0x9bf14c85c5352659},
    {"warped rgb offset band", &Panels::warped, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2,
     1, true, 0xf9bbf3ee4c575d6c},
    {"warped rgb repeat", &Panels::warped, 3, false, false, 3, 1, 1, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0x1a56dc243923de11},
    {"warped rgb turned", &Panels::warped, 3, false, false, 3, 1, 0, 23, 1, 1, -2, false, 1, 2, 1,
     false, 0xa2a01968f5e4d341},
    {"warped rgb turned repeat", &Panels::warped, 3, false, false, 3, 1, 1, -71, 1, 1, -2, false, 1,
     2, 1, false, 0xd452bf64d8731736},
    {"warped rgb alpha mask own light", &Panels::warped, 3, true, false, 3, 1, 0, 0, 1, 1, -1, true,
     0, 2, 1, false, 0xa0d8779e49e73731},
    {"warped rgb planar shadows", &Panels::warped, 3, false, true, 3, 1, 0, 0, 1, 1, 0, false, 1, 2,
     3, true, 0x5ebb7a6712a3bd6a},
    {"warped grey on rgb", &Panels::warped, 1, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0x32058b7d8d80d35c},
    {"warped grey on grey", &Panels::warped, 1, true, false, 1, 1, 0, 0, 1, 1, -1, false, 0, 2, 1,
     false, 0x9ac4657c1b638c5e},
    {"warped indexed", &Panels::warped, 2, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0x295760e51f30aa99},
    {"warped indexed repeat", &Panels::warped, 2, false, false, 3, 1, 1, 0, 1, 1, -2, false, 1, 2,
     1, false, 0xf144aa73e7cafb7f},
    {"warped cmyk own light", &Panels::warped, 4, false, false, 4, 1, 0, 0, 1, 1, -1, true, 1, 2, 1,
     true, 0xce1b88716cd98407},
    {"warped point sampling", &Panels::warped, 3, false, false, 3, 0, 0, 0, 1, 1, -2, false, 1, 2,
     1, false, 0x6c4cd3af41110706},
    {"warped point sampling indexed", &Panels::warped, 2, false, false, 3, 0, 1, 12, 1, 1, -2,
     false, 1, 2, 1, false, 0x1493fa748013e91f},
    {"warped squares", &Panels::warped, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 1, 1,
     false, 0xfe7687ceffeaf44f},
    {"warped colour", &Panels::warped, 3, false, false, 3, 1, 0, 0, 1, 1, -1, true, 1, 2, 2, false,
     0xb7b440ca6b34ee0b},
    {"warped scaled", &Panels::warped, 3, false, false, 3, 1, 0, 0, 0.8, 1.7, -2, false, 1, 2, 1,
     false, 0xddb26967d170cf93},
    {"trapezoid", &Panels::trapezoid, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1, false,
     0xc5872413c8944d29},
    {"trapezoid turned repeat", &Panels::trapezoid, 3, true, false, 3, 1, 1, 40, 1, 1, -2, false, 1,
     2, 1, true, 0x380c36d7b472f85b},
    {"parallelogram", &Panels::parallelogram, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0xe090341f63e7cc26},
    {"parallelogram point sampling", &Panels::parallelogram, 1, false, false, 3, 0, 0, 0, 1, 1, -2,
     false, 1, 2, 1, false, 0x3620a5bc24b8e79f},
    {"triangle", &Panels::triangle, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1, false,
     0x5111762f9983c003},
    {"shrunk", &Panels::shrunk, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1, false,
     0x30b2813d7ba2258f},
    {"shrunk repeat turned", &Panels::shrunk, 4, true, false, 4, 1, 1, 30, 1, 1, -2, false, 1, 2, 1,
     false, 0xec03a69bf917369d},
    {"shrunk indexed", &Panels::shrunk, 2, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0x009b64da0932e330},
    {"enlarged", &Panels::enlarged, 3, false, false, 3, 1, 0, 0, 1, 1, -2, false, 1, 2, 1, false,
     0xba48244af6570f53},
    {"enlarged repeat", &Panels::enlarged, 3, false, false, 3, 1, 1, 0, 1, 1, -2, false, 1, 2, 1,
     false, 0x7bd174ec551e65c4},
    {"texture grid beyond the texture", &Panels::outside, 3, false, false, 3, 1, 0, 0, 1, 1, -2,
     false, 1, 2, 1, false, 0xe682e7a16c61db01},
    {"texture grid beyond the texture repeat", &Panels::outside, 3, false, false, 3, 1, 1, 0, 1, 1,
     -2, false, 1, 2, 1, false, 0x8a4e9d6296166d83},
};

// Renders one case into a destination first filled with other noise; its bytes.
std::vector<uint8_t> render(const Case& c, Panels& panels)
{
    // The offset band covers x from 13 to 101 and y from 7 to 83, inside the 120 x 90 image, so
    // that a mix-up of band and image coordinates changes the pixels.
    const int left = c.offset ? 13 : 0, top = c.offset ? 7 : 0;
    const int w = c.offset ? 88 : 120, h = c.offset ? 76 : 90;
    const int n = c.imageChannels;
    Band photo(left, top, w, h, n, false, [](int x, int y, int k) { return noise(x, y, k, 1); });
    // The destination starts with noise unlike the photo's, so pixels the filter leaves alone can
    // be told from pixels copied from the photo.
    Band out(left, top, w, h, n, false, [](int x, int y, int k) { return noise(x, y, k, 2); });
    // Mask and shadows bands cover the whole image; the filter starts them at the offset.
    Band mask(0, 0, 120, 90, 1, false, [](int x, int y, int) {
        // Three zones: 0 left of x = 20, 255 from 20 to 29, and mixed values beyond, such as 30 *
        // 9 % 256 = 14 at (30, 0). Both ends of the mask range and values between them are thus
        // met.
        return uint8_t(x < 20 ? 0 : x < 30 ? 255 : (x * 9 + y * 5) % 256);
    });
    Band shadows(0, 0, 120, 90, 1, false,
                 [](int x, int y, int) { return uint8_t((x * 3 + y * 2) % 256); });
    // Colour channels of the texture: an index takes one, CMYK four, and for grey and RGB the kind
    // number equals the count. The alpha channel, if there is one, follows at index base.
    const int base = c.textureKind == 2 ? 1 : c.textureKind == 4 ? 4 : c.textureKind;
    const int tw = 400, th = 400;
    Band texture(0, 0, tw, th, base + (c.alpha ? 1 : 0), c.planar, [&](int x, int y, int k) {
        if (k == base)
            return uint8_t(64 + (x + y) % 192);
        return uint8_t((x * 5 + y * 3 + k * 40 + (noise(x, y, k, 3) >> 3)) % 256);
    });

    NVirtualVisionFilter filter;
    // The filter data holds plain pointers to the panel and the bands, so these must live until
    // Filter has returned.
    vvFilterData& d = filter.Data();
    d.panel = &(panels.*c.panel);
    d.mode = int16_t(c.mode);
    d.dither = uint8_t(c.dither);
    d.blendOverDestination = uint8_t(c.blendOverDestination);
    d.mask = c.mask ? &mask.band : nullptr;
    d.shadows = &shadows.band;
    d.texture = &texture.band;
    d.textureKind = int16_t(c.textureKind);
    d.textureScale = c.textureScale;
    d.modelScale = c.modelScale;
    // Three unlike tables: a falling one, one that wraps past 255 (37 * 7 = 259 gives 3) and one
    // that stays within 60 to 187. Swapped tables can therefore show in the pixels.
    for (int i = 0; i < 256; ++i) {
        d.componentTables[0][i] = uint8_t(255 - i);
        d.componentTables[1][i] = uint8_t(i * 7);
        d.componentTables[2][i] = uint8_t(i / 2 + 60);
    }
    d.repeat = int16_t(c.repeat);
    d.rapport.direction = 1;
    d.rapport.fractionHigh = 1;
    d.rapport.fractionLow = 3;
    // The tile is 383 high and 389 wide, smaller than the 400 x 400 texture and not square, so
    // repeating by the texture's size or with the sides swapped can be noticed.
    d.rapport.tileRect = {0, 0, int16_t(th - 17), int16_t(tw - 11)};
    const uint8_t fill[4] = {200, 40, 90, 10};
    std::memcpy(d.fillColor, fill, 4);
    d.textureAlphaOffset = int16_t(c.alpha ? base : -1);
    d.imageChannels = int16_t(n);
    d.fillMode = int16_t(c.fillMode);
    d.shadowIndex = int16_t(c.shadowIndex);
    d.squareSize = 7;
    const uint8_t squares[2][4] = {{0, 128, 255, 30}, {255, 255, 255, 255}};
    std::memcpy(d.squareColors, squares, sizeof(squares));
    // Both shading branches: below 255 darkens, above lightens.
    for (int i = 0; i < 256; ++i)
        d.lightTable[i] = int64_t(i * 2 - i / 3);
    d.totalAngle = c.angle;
    // fmod keeps the sign, so -71 stays -71 degrees, about -1.239 radians. The back angles undo
    // the turn. They are computed from 2 pi - turn, and writing them as -sin and cos of turn could
    // alter the last bits and so a digest.
    const double turn = std::fmod(c.angle, 360.0) / 57.29577951308;
    d.sinAngle = std::sin(turn);
    d.cosAngle = std::cos(turn);
    d.sinBackAngle = std::sin(2 * M_PI - turn);
    d.cosBackAngle = std::cos(2 * M_PI - turn);

    // The source rectangle is in image coordinates and the destination rectangle starts at 0: an
    // offset case passes {7, 13, 83, 101} and {0, 0, 76, 88}.
    qorTypes::VRect srcRect{top, left, top + h, left + w};
    qorTypes::VRect dstRect{0, 0, h, w};
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(filter.Filter(&photo.band, &out.band, &srcRect, &dstRect), 0);
    return out.memory;
}

} // namespace filterdigest

using namespace filterdigest;

TEST(NVirtualVisionFilterDigest, EveryGridAndStepGivesItsKnownPixels)
{
    Panels panels;
    std::ostringstream actual;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pixels = render(c, panels);
        const uint64_t digest = fnv(pixels);
        // Gathers the digests that differ, padded to 16 hex digits as in kCases, so that an
        // intended change of the output can be carried over to the table. The EXPECT below lets
        // the loop go on, so one run lists them all.
        if (digest != c.digest)
            actual << "  " << c.name << ": 0x" << std::hex << std::setw(16) << std::setfill('0')
                   << digest << std::dec << "\n";
        EXPECT_EQ(digest, c.digest);
    }
    if (!actual.str().empty())
        ADD_FAILURE() << "digests now:\n" << actual.str();
}
