// ProbeVirtualVisionIdentityTest.cpp (qorVirtualVision tests)
// The filter's bytes over many generated cases (random and degenerate grids, odd widths,
// regions in random order, every kind, light, blend and mask option, one and eight threads),
// and the operation's over generated models, held to digests recorded from the plain
// per-pixel construction.
// QOR_VV_IDENTITY_RECORD=<file> writes this build's digests (and describes each case) instead
// of comparing; QOR_VV_IDENTITY_ONLY=<n> runs case n alone.

#include "NVirtualVisionFilter.h"
#include "NVirtualVisionPanel.h"
#include "ProbeVirtualVisionSupport.h"
#include "QorOperations.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace visionidentity {

using namespace visionprobe;

// XORs each byte into a 64-bit state and multiplies, so the order of the bytes counts, then folds
// the upper half into the lower to give the eight hexadecimal digits kept per case. A change to
// either constant or to the fold invalidates every recorded digest of both tables.
uint32_t digestOf(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return uint32_t(h ^ (h >> 32));
}

// The values serve as indexes into kShapeNames and as the range pickShape draws from, so the order
// matters. kNotFinite has to stay last before kShapes, because pickShape stops just short of it.
// kShapes is the count and also means "no shape given" to makeCase. A shape added in between
// changes what existing case numbers draw, and with that their digests.
enum Shape {
    kRegular,    // a regular grid over the image, its inner points moved
    kScattered,  // points anywhere around the image
    kCollinear,  // every point on one line
    kOnePoint,   // every point the same: cells of zero area
    kFolded,     // rows or columns in the wrong order part way through
    kInverted,   // mirrored in x, in y or both
    kCrossed,    // pairs of points swapped: self-intersecting cells
    kHuge,       // coordinates of millions
    kTiny,       // cells of thousandths of a pixel
    kFarOutside, // the whole grid far beyond the image
    kFlatRows,   // rows repeated: cells of zero height
    kBowTie,     // every other row reversed: each cell crosses itself in its middle
    kNotFinite,  // some coordinates NaN or infinite
    kShapes
};

// Runs parallel to Shape, one name a value. kShapes has no name, and describe() indexes without a
// check, so a case must hold one of the real shapes.
const char* const kShapeNames[] = {"regular",   "scattered", "collinear", "one point", "folded",
                                   "inverted",  "crossed",   "huge",      "tiny",      "far",
                                   "flat rows", "bow tie",   "not finite"};

// rows x columns points (x, y) of a shape over a w x h area.
std::vector<std::pair<double, double>> points(Random& random, Shape shape, int rows, int columns,
                                              double w, double h)
{
    // Builds a regular grid in row order first and then bends it into the wanted shape. The draws
    // from random happen in a fixed sequence and the caller goes on with the same generator, so
    // one draw more or less here changes everything that follows in the case.
    std::vector<std::pair<double, double>> xy;
    // The larger-of-one guard keeps a grid of a single row or column from dividing by zero. Five
    // columns over a width of 100 give a spacing of 25.
    const double cw = w / std::max(columns - 1, 1), ch = h / std::max(rows - 1, 1);
    // Less than half a cell, so neighbours keep their order: two inner points moved towards each
    // other by 0.45 of a cell still stand 0.1 of a cell apart. Half the grids stay exactly
    // regular.
    const double wobble = random.chance(50) ? 0.0 : random.range(0.0, 0.45);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // The border points stay put, so the outline remains the w x h rectangle. A grid with
            // fewer than three rows or columns has no inner points and makes no draws here.
            const bool inner = r > 0 && c > 0 && r < rows - 1 && c < columns - 1;
            const double dx = inner ? random.range(-wobble, wobble) * cw : 0;
            const double dy = inner ? random.range(-wobble, wobble) * ch : 0;
            xy.emplace_back(c * cw + dx, r * ch + dy);
        }
    auto at = [&](int r, int c) -> std::pair<double, double>& {
        return xy[size_t(r * columns + c)];
    };
    switch (shape) {
    case kRegular:
    case kShapes:
        break;
    case kScattered:
        // The points reach half the size beyond each side, so cells may overlap, turn over or miss
        // the image. The braces fix the order of the two draws, x before y.
        for (auto& p : xy)
            p = {random.range(-0.5 * w, 1.5 * w), random.range(-0.5 * h, 1.5 * h)};
        break;
    case kCollinear: {
        // The slope is drawn even when the line turns out vertical and does not use it.
        const double slope = random.chance(30) ? 0.0 : random.range(-3, 3);
        const bool vertical = random.chance(25);
        for (auto& p : xy) {
            // Each point gets its own position along the line, in no order, so the cells have no
            // area and their edges also double back over one another.
            const double t = random.range(-0.2, 1.2);
            p = vertical ? std::make_pair(w * 0.4, t * h)
                         : std::make_pair(t * w, h * 0.3 + slope * t * w);
        }
        break;
    }
    case kOnePoint: {
        const std::pair<double, double> q{random.range(0, w), random.range(0, h)};
        for (auto& p : xy)
            p = q;
        break;
    }
    case kFolded:
        // The draw comes before the test of rows, so it is made for every grid size. With five
        // rows, rows 2 and 1 change places. A grid with too few rows swaps two middle columns
        // instead, and one with a single column as well is left unswapped.
        if (random.chance(50) && rows > 2)
            for (int c = 0; c < columns; ++c)
                std::swap(at(rows / 2, c), at(rows / 2 - 1, c));
        else if (columns > 1)
            for (int r = 0; r < rows; ++r)
                std::swap(at(r, columns / 2), at(r, std::max(columns / 2 - 1, 0)));
        // Applies when either count is 2, so a wide grid of two rows is folded too. Each row draws
        // its own distance, which puts the last column at a different negative x per row and
        // leaves the edge ragged.
        if (rows == 2 || columns == 2) {
            // fold the far edge back over the near one
            for (int r = 0; r < rows; ++r)
                at(r, columns - 1).first = -random.range(0, w * 0.5);
        }
        break;
    case kInverted: {
        // Two bits: 1 mirrors x, 2 mirrors y, and 3 does both, which amounts to half a turn. With
        // 3, the point (10, 0) of a 100 x 50 area goes to (90, 50).
        const int how = random.between(1, 3);
        for (auto& p : xy) {
            if (how & 1)
                p.first = w - p.first;
            if (how & 2)
                p.second = h - p.second;
        }
        break;
    }
    case kCrossed:
        // About a third as many swaps as there are points, at least one: a 4 x 5 grid gets 6. A
        // pair may name the same point twice, which leaves it alone. Swapping is symmetric, so it
        // makes no difference which of the two indexes is drawn first.
        for (int k = 0; k < std::max(1, rows * columns / 3); ++k)
            std::swap(xy[size_t(random.below(int(xy.size())))],
                      xy[size_t(random.below(int(xy.size())))]);
        if (rows >= 2 && columns >= 2)
            std::swap(at(0, 0), at(0, 1));
        break;
    case kHuge: {
        // The grid is centred on zero before scaling, so the coordinates take both signs. A width
        // of 100 reaches 5e6 on each side with the smaller factor and 1.5e9 with the larger.
        const double s = random.chance(50) ? 1e5 : 3e7;
        for (auto& p : xy)
            p = {(p.first - w / 2) * s, (p.second - h / 2) * s};
        break;
    }
    case kTiny: {
        // Shrinks the grid and sets it down at a random spot of the area, so the whole grid can
        // fall inside a single pixel: a cell of 10 becomes 0.01 or 0.00001 wide.
        const double s = random.chance(50) ? 1e-3 : 1e-6;
        const double ox = random.range(0, w), oy = random.range(0, h);
        for (auto& p : xy)
            p = {ox + p.first * s, oy + p.second * s};
        break;
    }
    case kFarOutside: {
        // x and y choose their offsets separately, which gives four directions away from the
        // image. The shape itself remains a regular grid.
        const double ox = random.chance(50) ? 1e5 : -4e4, oy = random.chance(50) ? -2e6 : 7e3;
        for (auto& p : xy)
            p = {p.first + ox, p.second + oy};
        break;
    }
    case kFlatRows:
        // Each odd row takes the y values of the row above. Rows at 0, 10, 20, 30 become 0, 0, 20,
        // 20, so flat cells alternate with cells of full height.
        for (int r = 1; r < rows; r += 2)
            for (int c = 0; c < columns; ++c)
                at(r, c).second = at(r - 1, c).second;
        // A single row has no row to repeat, so its columns are paired instead. Other grids get
        // this on top in 40 cases of 100, which makes some cells flat in both directions.
        if (rows == 1 || random.chance(40))
            for (int r = 0; r < rows; ++r)
                for (int c = 1; c < columns; c += 2)
                    at(r, c).first = at(r, c - 1).first;
        break;
    case kBowTie:
        // Only the odd rows are reversed, so the top and bottom edges of a cell run in opposite
        // directions and its two sides cross.
        for (int r = 1; r < rows; r += 2)
            std::reverse(xy.begin() + r * columns, xy.begin() + (r + 1) * columns);
        break;
    case kNotFinite: {
        // The last value is finite and close to the largest float, so a test for NaN and infinity
        // alone lets it through, although it fits no integer type.
        const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 3.0e38};
        // A quarter of the points, at least one. The same point can be picked again, which may
        // spoil its other coordinate too or replace the earlier value.
        for (int k = 0; k < std::max(1, rows * columns / 4); ++k) {
            auto& p = xy[size_t(random.below(int(xy.size())))];
            (random.chance(50) ? p.first : p.second) = bad[random.below(4)];
        }
        break;
    }
    }
    return xy;
}

// Everything makeCase decides about a case. The finer choices, such as the points, pixels, tables
// and colours, are left to render, which draws them from seed.
struct Case
{
    int index;
    Shape modelShape, textureShape;
    int rows, columns;
    int width, height;                    // the whole image
    // The members go top, left, bottom, right, as the initialisers in this file show, so a whole
    // image is {0, 0, height, width}.
    qorTypes::VRect area;                 // the part rendered
    std::vector<qorTypes::VRect> regions; // the area in pieces, in the order rendered
    int channels;
    int textureKind, textureW, textureH;
    bool alpha, planar, photoPlanar;
    int dither, repeat, mode, fillMode, shadowIndex, blend, threads, lightKind;
    bool mask, snapped;
    double angle, modelScale, textureScale;
    // Starts the generator in render and keys its noise, so rendering the same Case twice gives
    // the same input both times.
    uint32_t seed;

    // Lists the main choices for a failure message. The index is enough to rebuild the case with
    // makeCase, together with the shape when one was imposed.
    std::string describe() const
    {
        std::ostringstream s;
        s << "case " << index << ": model " << kShapeNames[modelShape] << ", texture "
          << kShapeNames[textureShape] << ", grid " << rows << "x" << columns << ", image " << width
          << "x" << height << ", area (" << area.left << "," << area.top << ")-(" << area.right
          << "," << area.bottom << ") in " << regions.size() << " regions, channels " << channels
          << ", kind " << textureKind << (alpha ? "+a" : "") << (planar ? " planar" : "")
          << ", texture " << textureW << "x" << textureH << ", dither " << dither << ", repeat "
          << repeat << ", mode " << mode << ", fill " << fillMode << ", shadow " << shadowIndex
          << ", blend " << blend << ", mask " << mask << ", light " << lightKind << ", angle "
          << angle << ", scales " << modelScale << "/" << textureScale << ", threads " << threads
          << (snapped ? ", snapped" : "");
        return s.str();
    }
};

Shape pickShape(Random& random, int regularPercent)
{
    if (random.chance(regularPercent))
        return kRegular;
    // Not-finite coordinates have a test of their own.
    return Shape(random.between(1, kNotFinite - 1));
}

// The case of an index; with a shape given, the model grid has it (odd indexes: the texture
// grid).
Case makeCase(int index, Shape only = kShapes)
{
    // The generator depends on the index alone, so a case can be run by itself or in any order.
    // The draws below form one sequence, and adding, removing or moving one changes the later
    // fields and the recorded digests.
    Random random(uint64_t(index) + 77);
    Case c{};
    c.index = index;
    c.seed = uint32_t(random.next());
    c.modelShape = pickShape(random, 35);
    c.textureShape = pickShape(random, 80);
    // Both shapes have been drawn by now even if one is replaced, so the rest of the case is the
    // same as for the plain index.
    if (only != kShapes)
        (index % 2 ? c.textureShape : c.modelShape) = only;
    // Repeated values act as weights: 2 comes up in 3 draws of 13 and 3 in 2 of 13. The bound
    // given to below() has to follow the length of the array, here and in the tables further down.
    const int gridSizes[] = {1, 2, 2, 2, 3, 3, 4, 5, 7, 9, 13, 20, 40};
    c.rows = gridSizes[random.below(13)];
    c.columns = gridSizes[random.below(13)];
    // Odd and tiny widths, the four-pixel groups' ragged ends.
    const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 17, 31, 33, 64, 97, 130};
    const int heights[] = {1, 1, 2, 3, 5, 8, 13, 24, 41, 57, 70};
    c.width = widths[random.below(17)];
    c.height = heights[random.below(11)];
    if (random.chance(4))
        c.width = c.height = 1;
    c.area = {0, 0, c.height, c.width};
    if (random.chance(50)) {
        // Left stops at width - 1 and right starts at left + 1, so the area keeps at least one
        // pixel. A width of 1 allows only 0 to 1.
        c.area.left = random.between(0, c.width - 1);
        c.area.top = random.between(0, c.height - 1);
        c.area.right = random.between(c.area.left + 1, c.width);
        c.area.bottom = random.between(c.area.top + 1, c.height);
    }
    // The area whole, or cut at random into columns and rows read in a random order.
    if (random.chance(60)) {
        // Cut positions, beginning with the two ends of the area. Up to three inner cuts are added
        // for x and two for y, provided the side is longer than one pixel and so has a place to
        // cut.
        std::vector<int> xs{c.area.left, c.area.right}, ys{c.area.top, c.area.bottom};
        for (int k = random.below(4); k > 0; --k)
            if (c.area.right - c.area.left > 1)
                xs.push_back(random.between(c.area.left + 1, c.area.right - 1));
        for (int k = random.below(3); k > 0; --k)
            if (c.area.bottom - c.area.top > 1)
                ys.push_back(random.between(c.area.top + 1, c.area.bottom - 1));
        std::sort(xs.begin(), xs.end());
        // The same cut may have been drawn twice, and keeping both would make a region of no
        // width. Ends 0 and 10 with cuts 7, 3, 7 become 0, 3, 7, 10 and give three columns.
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        // Neighbouring cuts form the pieces, so together they cover the area without a gap or an
        // overlap.
        for (size_t j = 0; j + 1 < ys.size(); ++j)
            for (size_t i = 0; i + 1 < xs.size(); ++i)
                c.regions.push_back({ys[j], xs[i], ys[j + 1], xs[i + 1]});
        // A Fisher-Yates shuffle from the back: the last open place is exchanged with one drawn
        // from those up to and including it.
        for (size_t k = c.regions.size(); k > 1; --k)
            std::swap(c.regions[k - 1], c.regions[size_t(random.below(int(k)))]);
    } else {
        c.regions.push_back(c.area);
    }
    const int channels[] = {1, 3, 4};
    c.channels = channels[random.below(3)];
    c.textureKind = random.between(1, 4);
    if (random.chance(3))
        c.textureKind = random.chance(50) ? 0 : 5; // out of range
    const int tsizes[] = {1, 2, 3, 7, 16, 40, 90, 257};
    c.textureW = tsizes[random.below(8)];
    c.textureH = tsizes[random.below(8)];
    c.alpha = random.chance(35);
    c.planar = random.chance(25);
    c.photoPlanar = random.chance(15);
    c.dither = random.chance(70) ? 1 : 0;
    c.repeat = random.chance(40) ? 1 : 0;
    c.mode = random.chance(85) ? 2 : 1;
    c.fillMode = random.chance(70) ? 1 : random.below(4);
    const int shadows[] = {-2, -2, -1, -1, 0};
    c.shadowIndex = shadows[random.below(5)];
    c.blend = random.below(2);
    c.mask = random.chance(40);
    c.lightKind = random.below(5);
    // Angles beyond a full turn are included because render passes on the angle as given but takes
    // its sine and cosine from the remainder: 1085 leaves 5 degrees.
    const double angles[] = {0, 0, 0, 23, -71, 90, 180, 270, 1085, -359.5};
    c.angle = random.chance(15) ? random.range(-720, 720) : angles[random.below(10)];
    const double scales[] = {1, 1, 1, 0.5, 0.8, 1.7, 3, 0.05, 12};
    c.modelScale = scales[random.below(9)];
    c.textureScale = scales[random.below(9)];
    c.threads = random.chance(40) ? 8 : 1;
    c.snapped = random.chance(35);
    // Threads split a band only when it is large enough: make the threaded cases so.
    if (c.threads == 8 && random.chance(60)) {
        c.width = 64 + random.below(40);
        c.height = 33 + random.below(24);
        // The regions made earlier belong to the old size, so area and regions are both replaced.
        // The size is now 64 to 103 by 33 to 56, rendered as one region with up to four columns
        // left out on the left.
        c.area = {0, random.below(5), c.height, c.width};
        c.regions.assign(1, c.area);
    }
    return c;
}

// The whole image's bytes after rendering the case.
std::vector<uint8_t> render(const Case& c, size_t* drawn = nullptr)
{
    // A fresh generator from the case's own seed. The order of the draws in this function is part
    // of what the digests record, just as in makeCase.
    Random random(c.seed);
    const int w = c.width, h = c.height, n = c.channels;

    NVirtualVisionPanel panel;
    {
        // The model grid spans the image (by the model scale), the texture grid the texture.
        const double mw = w / c.modelScale * random.range(0.6, 1.3);
        // Dividing by the scale gives the grid's extent before scaling: a height of 40 at scale
        // 0.5 is 80, times a factor that leaves the grid a little smaller or larger than the
        // image.
        const double mh = h / c.modelScale * random.range(0.6, 1.3);
        auto model = points(random, c.modelShape, c.rows, c.columns, mw, mh);
        // Moves the model grid by up to a fifth of its size, which can uncover a strip of the
        // image along the sides.
        const double ox = random.range(-0.2, 0.2) * mw, oy = random.range(-0.2, 0.2) * mh;
        for (auto& p : model)
            p = {p.first + ox, p.second + oy};
        const double tw = c.textureW / c.textureScale * random.range(0.5, 1.6);
        const double th = c.textureH / c.textureScale * random.range(0.5, 1.6);
        auto texture = points(random, c.textureShape, c.rows, c.columns, tw, th);
        // Most texture grids start at the texture's origin. The others are moved by up to their
        // whole size either way, so they also ask for points outside the texture.
        const double tx = random.chance(70) ? 0 : random.range(-tw, tw);
        const double ty = random.chance(70) ? 0 : random.range(-th, th);
        for (auto& p : texture)
            p = {p.first + tx, p.second + ty};
        // Points on whole and half pixels put pixels exactly on edges and crossings.
        for (auto* xy : {&model, &texture})
            if (c.snapped && random.chance(70))
                for (auto& p : *xy)
                    p = {std::round(p.first * 2) / 2, std::round(p.second * 2) / 2};
        NVirtualModelGrid m;
        m.SetGrid(grid(c.rows, c.columns, model));
        NVirtualTextureGrid t;
        t.SetGrid(grid(c.rows, c.columns, texture));
        panel.SetModelGrid(m);
        panel.SetTextureGrid(t);
    }

    std::vector<uint8_t> photo(size_t(w) * size_t(h) * size_t(n));
    std::vector<uint8_t> out(photo.size());
    std::vector<uint8_t> mask(size_t(w) * size_t(h)), shadows(size_t(w) * size_t(h));
    // Drawn and filled in even if the case uses no mask, so c.mask has no effect on the later
    // draws.
    const int maskStyle = random.below(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            for (int k = 0; k < n; ++k) {
                // Planar keeps a whole plane per channel, interleaved keeps the channels of a
                // pixel together. In a 10 x 4 image of 3 channels, channel 1 of pixel (2, 1) is at
                // 40 + 12 = 52 or at 12 * 3 + 1 = 37.
                const size_t p = c.photoPlanar ? size_t(k) * size_t(w) * size_t(h) + at
                                               : at * size_t(n) + size_t(k);
                photo[p] = noise(c.seed, x, y, k);
                // The destination starts as noise that can be computed again, not as zeros. Pixels
                // left untouched thus count in the digest, and the drawn count below can recognise
                // them.
                out[p] = noise(c.seed ^ 0x5555u, x, y, k);
            }
            // Three kinds of mask: noise, hard stripes with every third column 0, and a slanting
            // ramp that wraps at 256, where x = 30 and y = 0 give 270 - 256 = 14.
            mask[at] = maskStyle == 0   ? noise(c.seed ^ 0x77u, x, y, 0)
                       : maskStyle == 1 ? uint8_t(x % 3 == 0 ? 0 : 255)
                                        : uint8_t(x * 9 + y * 5);
            shadows[at] = noise(c.seed ^ 0x99u, x, y, 0);
        }

    // Colour components per texture kind: kinds 3 and 4 have as many as their number, and the
    // others, the out-of-range ones included, have one.
    const int base = c.textureKind == 2 ? 1 : c.textureKind == 4 ? 4 : c.textureKind == 3 ? 3 : 1;
    const int tn = base + (c.alpha ? 1 : 0);
    std::vector<uint8_t> texture(size_t(c.textureW) * size_t(c.textureH) * size_t(tn));
    {
        const qorTypes::VRect all{0, 0, c.textureH, c.textureW};
        const qorTypes::TImageRect tb =
            view(texture.data(), c.textureW, c.textureH, tn, c.planar, all);
        // Writing through the steps of the band lets one loop fill planar and interleaved
        // textures. The component at index base exists only with alpha, and about 30 of 100 of its
        // samples are forced to 0 or 255 so that fully transparent and fully opaque ones occur.
        for (int y = 0; y < c.textureH; ++y)
            for (int x = 0; x < c.textureW; ++x)
                for (int k = 0; k < tn; ++k)
                    tb.data[y * tb.stepRows + x * tb.stepCols + k * tb.stepPlanes] =
                        k == base && random.chance(30) ? uint8_t(random.chance(50) ? 0 : 255)
                                                       : noise(c.seed ^ 0x3333u, x, y, k);
    }
    const qorTypes::VRect wholeImage{0, 0, h, w};
    // The filter data below stores the addresses of these bands, so they and their pixel buffers
    // have to live until the last call of Filter.
    qorTypes::TImageRect maskBand = view(mask.data(), w, h, 1, false, wholeImage);
    qorTypes::TImageRect shadowsBand = view(shadows.data(), w, h, 1, false, wholeImage);
    qorTypes::TImageRect textureBand =
        view(texture.data(), c.textureW, c.textureH, tn, c.planar, {0, 0, c.textureH, c.textureW});

    NVirtualVisionFilter filter;
    vvFilterData& d = filter.Data();
    d.panel = &panel;
    d.mode = int16_t(c.mode);
    d.dither = uint8_t(c.dither);
    d.blendOverDestination = uint8_t(c.blend);
    d.mask = c.mask ? &maskBand : nullptr;
    d.shadows = &shadowsBand;
    d.texture = &textureBand;
    d.textureKind = int16_t(c.textureKind);
    d.textureScale = c.textureScale;
    d.modelScale = c.modelScale;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
            d.componentTables[k][i] = uint8_t(random.next());
    d.repeat = int16_t(c.repeat);
    d.rapport.direction = int16_t(random.below(2));
    d.rapport.fractionHigh = int16_t(random.between(0, 2));
    d.rapport.fractionLow = int16_t(random.between(1, 4));
    // The tile is up to three pixels shorter than the texture on each side but at least 1: a
    // texture 2 high less 3 still gives 1.
    d.rapport.tileRect = {0, 0, int16_t(std::max(1, c.textureH - random.below(4))),
                          int16_t(std::max(1, c.textureW - random.below(4)))};
    for (int k = 0; k < 4; ++k)
        d.fillColor[k] = uint8_t(random.next());
    d.fillColorSpace = int16_t(random.below(3));
    // The alpha comes straight after the colour components, so its offset equals their number. -1
    // stands for a texture without alpha.
    d.textureAlphaOffset = int16_t(c.alpha ? base : -1);
    d.imageChannels = int16_t(n);
    d.fillMode = int16_t(c.fillMode);
    d.shadowIndex = int16_t(c.shadowIndex);
    d.squareSize = int16_t(random.between(1, 9));
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 4; ++k)
            d.squareColors[s][k] = uint8_t(random.next());
    // Entries run from 0 to 510 with 255 as the neutral middle. The second kind, for example,
    // gives 200 - 33 = 167 at 100 and 510 - 85 = 425 at 255, one on each side of it.
    for (int i = 0; i < 256; ++i)
        switch (c.lightKind) {
        case 0:
            d.lightTable[i] = 255;
            break; // no light
        case 1:
            d.lightTable[i] = int64_t(i * 2 - i / 3);
            break; // both branches
        case 2:
            d.lightTable[i] = int64_t(random.below(511));
            break;
        case 3:
            d.lightTable[i] = i < 128 ? 0 : 510;
            break; // the extremes
        default:
            d.lightTable[i] = int64_t(i * 2);
            break;
        }
    d.totalAngle = c.angle;
    // Reduces the angle to less than one turn, keeping its sign, and converts it to radians: 1085
    // degrees become 5 and then about 0.0873.
    const double turn = std::fmod(c.angle, 360.0) / 57.29577951308;
    d.sinAngle = std::sin(turn);
    d.cosAngle = std::cos(turn);
    // The opposite rotation, computed from 2 pi less the angle. The result can differ from
    // -sin(turn) in its last bits, and such a difference may move a sample, so the form of the
    // expression matters for the digests.
    d.sinBackAngle = std::sin(2 * M_PI - turn);
    d.cosBackAngle = std::cos(2 * M_PI - turn);

    // The thread count is a setting of the whole process, so it is put back after the last region
    // for the tests that follow.
    const int before = vips_concurrency_get();
    vips_concurrency_set(c.threads);
    for (const qorTypes::VRect& r : c.regions) {
        // Source and destination view the same region of their whole-image buffers. The source
        // rectangle stays in image coordinates and the destination rectangle starts at zero: rows
        // 10 to 14 and columns 20 to 50 become rows 0 to 4 and columns 0 to 30.
        qorTypes::TImageRect src = view(photo.data(), w, h, n, c.photoPlanar, r);
        qorTypes::TImageRect dst = view(out.data(), w, h, n, c.photoPlanar, r);
        qorTypes::VRect srcRect = r;
        qorTypes::VRect dstRect{0, 0, r.bottom - r.top, r.right - r.left};
        EXPECT_EQ(filter.Filter(&src, &dst, &srcRect, &dstRect), 0);
    }
    vips_concurrency_set(before);
    // Counts bytes, not pixels, that no longer hold the starting noise. A byte drawn with the
    // value it already had is missed, so the count is a lower bound, meant to show that a case
    // draws something.
    if (drawn) {
        *drawn = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < n; ++k) {
                    const size_t at = size_t(y) * size_t(w) + size_t(x);
                    const size_t p = c.photoPlanar ? size_t(k) * size_t(w) * size_t(h) + at
                                                   : at * size_t(n) + size_t(k);
                    *drawn += out[p] != noise(c.seed ^ 0x5555u, x, y, k);
                }
    }
    return out;
}

// The recorded text needs eight digits for each case, 19200 in all. Raising the count calls for a
// new recording, or the length check in the test stops at the first case beyond the text.
constexpr int kCases = 2400;

// Digests of the plain per-pixel construction, eight hexadecimal digits a case.
const char* const kRecorded =
#include "ProbeVirtualVisionIdentityDigests.inc"
    ;

// The operation over a model file: panels with random grids, light, shading and masks, a
// photograph of 1, 3 or 4 colour bands with or without an extra band, textures of every
// interpretation with or without alpha, texture or colour records, every flag, read at once
// or region by region in a random order on one or eight threads.
struct OperationCase
{
    int index;
    // The model file as XML text, built in full with the case so that it can be printed with a
    // failure.
    std::string model;
    int width, height, channels, extraBands;
    int textures; // records, one per panel
    int flags, threads;
    int tile;     // 0 the whole image at once, else regions of this side
    bool sixteen; // the photograph or a texture of 16 bits
    uint32_t seed;
};

OperationCase makeOperationCase(int index)
{
    // An offset far from the one in makeCase, so the two sets of cases do not start from the same
    // seeds.
    Random random(uint64_t(index) + 1000003);
    OperationCase c{};
    c.index = index;
    c.seed = uint32_t(random.next());
    const int widths[] = {1, 2, 3, 5, 7, 9, 16, 33, 61, 130};
    const int heights[] = {1, 2, 5, 17, 40, 90};
    c.width = widths[random.below(10)];
    c.height = heights[random.below(6)];
    const int channels[] = {1, 3, 4};
    c.channels = channels[random.below(3)];
    c.extraBands = random.chance(30) ? 1 : 0;
    c.textures = random.between(1, 3);
    const int modes[] = {0x2, 0x2, 0x2 | 0x4, 0x1, 0x2 | 0x100, 0x2 | 0x4 | 0x100};
    c.flags = modes[random.below(6)];
    const int backgrounds[] = {0, 0, 0x40, 0x80, 0x40 | 0x80};
    c.flags |= backgrounds[random.below(5)];
    // This flag is set only for a photograph with an extra band, and then for half of them.
    if (c.extraBands && random.chance(50))
        c.flags |= 0x200;
    c.threads = random.chance(50) ? 8 : 1;
    const int tiles[] = {0, 0, 1, 3, 4, 7, 13, 64};
    c.tile = tiles[random.below(8)];
    c.sixteen = random.chance(6);

    std::ostringstream model;
    model << "<VirtualVisionModel Resolution=\"72\" SizeX=\"" << c.width << "\" SizeY=\""
          << c.height << "\">";
    for (int panel = 0; panel < c.textures; ++panel) {
        // One pair of counts for both grids of the panel: the points of the model and of the
        // texture correspond by position.
        const int rows = random.between(2, 6), columns = random.between(2, 6);
        const Shape shape = pickShape(random, 50);
        const auto modelPoints =
            points(random, shape, rows, columns, c.width * random.range(0.5, 1.2),
                   c.height * random.range(0.5, 1.2));
        const auto texturePoints = points(random, pickShape(random, 85), rows, columns,
                                          random.range(2, 60), random.range(2, 60));
        model << "<Panel Light=\"" << random.between(-50, 100) << "\"";
        // The optional attributes are often left out, so reading a panel without them is covered
        // as well.
        if (random.chance(40))
            model << " Brightness=\"" << random.between(-100, 100) << "\" Contrast=\""
                  << random.between(-100, 100) << "\"";
        if (random.chance(20))
            model << " ShadowsIndex=\"0\"";
        if (random.chance(20))
            model << " MaskIndex=\"0\"";
        if (random.chance(20))
            model << " Angle=\"" << random.range(-180, 180) << "\"";
        model << "><Texture Resolution=\"" << (random.chance(70) ? 72 : random.between(30, 300))
              << "\"/>";
        for (int g = 0; g < 2; ++g) {
            const auto& xy = g == 0 ? modelPoints : texturePoints;
            model << (g == 0 ? "<ModelGrid>" : "<TextureGrid>") << "<Grid Rows=\"" << rows
                  << "\" Columns=\"" << columns << "\">";
            // Points go out in row order as x,y pairs joined by semicolons. The stream keeps its
            // default six significant digits, so a huge coordinate is rounded and may take
            // exponent form: 1234567.8 is written 1.23457e+06.
            for (size_t k = 0; k < xy.size(); ++k)
                model << (k ? ";" : "") << xy[k].first << "," << xy[k].second;
            model << "</Grid>" << (g == 0 ? "</ModelGrid>" : "</TextureGrid>");
        }
        model << "</Panel>";
    }
    model << "</VirtualVisionModel>";
    c.model = model.str();
    return c;
}

// Returns a new image whose reference belongs to the caller. The pixels are noise, a repeating
// ramp or only 0 and 255, chosen by one draw.
VipsImage* memoryImage(Random& random, int w, int h, int bands, VipsInterpretation type,
                       double xres, bool sixteen = false)
{
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * size_t(bands));
    const int style = random.below(3);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = style == 0   ? uint8_t(random.next())
                    : style == 1 ? uint8_t(k * 7 + k / 13)
                                 : uint8_t(random.chance(50) ? 0 : 255);
    // libvips takes its own copy here, so the local vector may go when the function returns.
    VipsImage* memory = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, bands,
                                                        VIPS_FORMAT_UCHAR);
    VipsImage* typed = nullptr;
    // Sets the interpretation and the resolution, which libvips counts in pixels per millimetre;
    // hence the callers pass 72 / 25.4, about 2.83, for 72 dots per inch.
    vips_copy(memory, &typed, "interpretation", type, "xres", xres, "yres", xres, nullptr);
    // The new image holds its own reference to its input, so this one can be dropped at once.
    g_object_unref(memory);
    if (!sixteen)
        return typed;
    VipsImage* wide = nullptr;
    // The cast changes the format and not the values: 200 stays 200 in 16 bits, so these images
    // use only the bottom of their range.
    vips_cast(typed, &wide, VIPS_FORMAT_USHORT, nullptr);
    g_object_unref(typed);
    return wide;
}

// Expects the number of colour bands alone, without alpha or the extra band. Any count other than
// 1 or 3 is taken as CMYK.
VipsInterpretation interpretationOf(int channels)
{
    return channels == 1   ? VIPS_INTERPRETATION_B_W
           : channels == 3 ? VIPS_INTERPRETATION_sRGB
                           : VIPS_INTERPRETATION_CMYK;
}

// The result of the case: the build's result, the bands, then the pixels.
std::vector<uint8_t> runOperation(const OperationCase& c, const std::string& folder)
{
    Random random(c.seed);
    const std::string path = folder + "/model.xvm";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // operation opens the file. Each case overwrites the one before.
    std::ofstream(path) << c.model;
    VipsImage* photo =
        memoryImage(random, c.width, c.height, c.channels + c.extraBands,
                    interpretationOf(c.channels), 72 / 25.4, c.sixteen && random.chance(50));
    std::vector<VipsImage*> textures;
    std::vector<vvTxtrPrms> records(size_t(c.textures));
    for (int j = 0; j < c.textures; ++j) {
        vvTxtrPrms& record = records[size_t(j)];
        // Clears the whole record first, so a member not set below is zero and not whatever was in
        // memory.
        std::memset(&record, 0, sizeof(record));
        record.id = j;
        record.mode = random.chance(75) ? 1 : random.chance(50) ? 2 : 0;
        for (int k = 0; k < 4; ++k)
            record.color[k] = uint8_t(random.next());
        const int spaces[] = {0, 2, 4};
        record.space = spaces[random.below(3)];
        record.rotation = random.chance(60) ? 0 : random.range(-400, 400);
        record.scale = random.chance(60) ? 1 : random.range(0.2, 4);
        record.offsetX = random.chance(70) ? 0 : random.between(-20, 20);
        record.offsetY = random.chance(70) ? 0 : random.between(-20, 20);
        record.repeat = random.below(2);
        record.direction = random.below(2);
        record.fractionHigh = random.between(0, 3);
        // Zero is possible here, whereas render draws its own fractionLow from 1 upwards.
        record.fractionLow = random.between(0, 4);
        VipsImage* texture = nullptr;
        // Only mode 1 brings an image. The other modes leave a null in the list, which keeps the
        // textures and the records in step by index.
        if (record.mode == 1) {
            const int kinds[] = {1, 3, 4};
            const int kind = kinds[random.below(3)];
            texture = memoryImage(random, random.between(1, 70), random.between(1, 70),
                                  kind + (random.chance(35) ? 1 : 0), interpretationOf(kind),
                                  72 / 25.4, c.sixteen);
        }
        textures.push_back(texture);
    }
    VipsImage* out = vips_image_new();
    const int built = qor_virtualvision(photo, out, c.textures, textures.data(), records.data(),
                                        path.c_str(), 0, 0, 0, 1.0, 0, 0, c.flags);
    // The first byte is the result cut to 8 bits, so -1 is stored as 255 and the test turns it
    // back for printing. The second is the number of bands, 0 after a failed build. A failed build
    // is thus a recorded outcome like any other.
    std::vector<uint8_t> bytes{uint8_t(built), uint8_t(built == 0 ? out->Bands : 0)};
    if (built == 0) {
        const int before = vips_concurrency_get();
        // Set before the pixels are read, since libvips computes them on demand during the read
        // and not while the operation is built.
        vips_concurrency_set(c.threads);
        if (c.tile == 0) {
            size_t size = 0;
            // Returns a buffer the caller must release with g_free, or null when the computation
            // fails. The byte pushed next tells a failed render apart from one with pixels.
            void* memory = vips_image_write_to_memory(out, &size);
            // A texture the operation cannot use fails the render, not the build.
            bytes.push_back(memory ? 1 : 0);
            if (memory) {
                const uint8_t* p = static_cast<const uint8_t*>(memory);
                bytes.insert(bytes.end(), p, p + size);
                g_free(memory);
            }
        } else {
            // Regions of random sizes near the tile side, in a random order.
            const std::vector<uint8_t> pixels =
                readInRandomRegions(out, c.tile, size_t(out->Bands), random);
            bytes.insert(bytes.end(), pixels.begin(), pixels.end());
        }
        vips_concurrency_set(before);
    }
    // Failures are expected in some cases, and libvips appends its messages to one buffer, so it
    // is emptied before the next case.
    vips_error_clear();
    g_object_unref(out);
    // Releases the references memoryImage handed over and skips the null entries of records
    // without a texture.
    for (VipsImage* texture : textures)
        if (texture)
            g_object_unref(texture);
    g_object_unref(photo);
    return bytes;
}

// Needs 3200 recorded digits, eight a case, under the same rule as kCases.
constexpr int kOperationCases = 400;

// Digests of the operation over the plain per-pixel construction, eight hexadecimal digits a
// case.
const char* const kOperationRecorded =
#include "ProbeVirtualVisionOperationDigests.inc"
    ;

} // namespace visionidentity

using namespace visionidentity;

TEST(ProbeVirtualVisionIdentity, EveryGeneratedOperationKeepsItsRecordedBytes)
{
    qorVV_install();
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qorVVidXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const char* record = std::getenv("QOR_VV_IDENTITY_RECORD");
    const char* only = std::getenv("QOR_VV_IDENTITY_ONLY");
    std::string digests;
    for (int i = 0; i < kOperationCases; ++i) {
        // The other cases are passed over, but the index remains i, so the comparison below still
        // finds the right digits. A value that is not a number reads as 0 and runs case 0.
        if (only && std::atoi(only) != i)
            continue;
        const OperationCase c = makeOperationCase(i);
        // Printed before the case runs, so if the process dies the last description names the case
        // responsible.
        if (record)
            std::fprintf(stderr,
                         "operation %d: %dx%d, %d+%d bands, %d panels, flags %#x, "
                         "threads %d, tile %d\n%s\n",
                         i, c.width, c.height, c.channels, c.extraBands, c.textures, c.flags,
                         c.threads, c.tile, c.model.c_str());
        const std::vector<uint8_t> bytes = runOperation(c, folder);
        if (record)
            std::fprintf(stderr, "result %d, %zu bytes\n", int(int8_t(bytes[0])), bytes.size());
        // Eight digits and the closing zero. The leading zeros of %08x matter, because the table
        // is addressed by position.
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08x", unsigned(digestOf(bytes)));
        digests += hex;
        if (record)
            continue;
        // Makes sure the table reaches this case before it is read: case 10 uses digits 80 to 87
        // and needs at least 88. A table that is too short ends the test here.
        ASSERT_GE(std::strlen(kOperationRecorded), size_t(i + 1) * 8);
        EXPECT_EQ(std::string(kOperationRecorded + size_t(i) * 8, 8), hex)
            << "operation " << i << ": " << c.width << "x" << c.height << ", flags " << c.flags
            << ", threads " << c.threads << ", tile " << c.tile << "\n"
            << c.model;
    }
    // The file goes first, because a directory can be removed only when it is empty.
    std::remove((folder + "/model.xvm").c_str());
    std::remove(folder.c_str());
    if (record) {
        // Both tests read the same variable, so this one adds a suffix to keep the two recordings
        // in separate files.
        FILE* file = std::fopen((std::string(record) + ".operation").c_str(), "w");
        ASSERT_NE(file, nullptr);
        // Writes 64 digits, or eight cases, to a line, each line in quotes. When the file is
        // included in the source, the compiler joins the adjacent literals into one string.
        for (size_t k = 0; k < digests.size(); k += 64)
            std::fprintf(file, "\"%s\"\n", digests.substr(k, 64).c_str());
        std::fclose(file);
    }
}

TEST(ProbeVirtualVisionIdentity, EveryGeneratedCaseKeepsItsRecordedBytes)
{
    const char* record = std::getenv("QOR_VV_IDENTITY_RECORD");
    std::string digests;
    // Mismatches are counted and reported without ending the loop, so one run shows every case
    // that changed.
    int differing = 0;
    const char* only = std::getenv("QOR_VV_IDENTITY_ONLY");
    for (int i = 0; i < kCases; ++i) {
        if (only && std::atoi(only) != i)
            continue;
        const Case c = makeCase(i);
        if (record)
            std::fprintf(stderr, "%s\n", c.describe().c_str());
        // The count of drawn bytes is printed only while recording and takes no part in the
        // digest. It helps to spot cases in which nothing was drawn.
        size_t drawn = 0;
        const uint32_t digest = digestOf(render(c, &drawn));
        if (record)
            std::fprintf(stderr, "drawn %zu\n", drawn);
        char hex[9];
        std::snprintf(hex, sizeof(hex), "%08x", unsigned(digest));
        digests += hex;
        if (record)
            continue;
        ASSERT_GE(std::strlen(kRecorded), size_t(i + 1) * 8);
        if (std::string(kRecorded + size_t(i) * 8, 8) != hex) {
            ++differing;
            ADD_FAILURE() << c.describe() << ": " << hex << ", recorded "
                          << std::string(kRecorded + size_t(i) * 8, 8);
        }
    }
    if (record) {
        FILE* file = std::fopen(record, "w");
        ASSERT_NE(file, nullptr);
        for (size_t k = 0; k < digests.size(); k += 64)
            std::fprintf(file, "\"%s\"\n", digests.substr(k, 64).c_str());
        std::fclose(file);
    }
    // Gives the total after the separate failures. While recording nothing is compared, so it
    // stays 0.
    EXPECT_EQ(differing, 0);
}

// NaN and infinite grid points render without an undefined double-to-integer conversion.
TEST(ProbeVirtualVisionIdentity, NotFiniteGridPointsRenderWithoutUndefinedConversions)
{
    for (int i = 0; i < 40; ++i) {
        // Even indexes give the model grid the not-finite points and odd ones the texture grid, 20
        // cases each.
        const Case c = makeCase(i, kNotFinite);
        SCOPED_TRACE(c.describe());
        // Compared with a second render of the same case and not with recorded digits. Both start
        // from c.seed and get identical input, so the result must not depend on anything else,
        // such as the timing of eight threads.
        const uint32_t first = digestOf(render(c));
        EXPECT_EQ(digestOf(render(c)), first);
    }
}
