// ProbeVirtualVisionFallbackTest.cpp (qorVirtualVision tests)
// The construction's quick paths against the library's own results where they fall back near
// a rounding decision: hypot against std::hypot, the half-pixel points against
// sincos(atan(m)), the crossings taken two at a time against one at a time; then the
// construction, the area average and the filter over cells aimed at those decisions (nearly
// parallel, nearly vertical or horizontal lines, slopes at the limits, cells near the origin
// and very far, halves, tiny and thin cells), held to digests recorded from the plain
// per-pixel construction.
// QOR_VV_FALLBACK_RECORD=<folder> writes this build's digests, one file a group, instead of
// comparing; built with QOR_VV_FALLBACK_PLAIN only the digest tests are kept, for a
// construction without the quick paths.

#include "NVirtualCell.h"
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
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace visionfallback {

using namespace visionprobe;

uint64_t bitsOf(double v)
{
    // Copying the bytes is the defined way to look at a double's representation.
    uint64_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// The same double; any two not-a-numbers count as the same (their sign is not kept alike by
// the processor's two-lane and one-lane operations, and nothing reads it).
bool same(double a, double b)
{
    // Bits instead of ==, so 0.0 and -0.0 count as different. A value unequal to itself is a
    // not-a-number, and two of those match whatever their bits.
    return bitsOf(a) == bitsOf(b) || (a != a && b != b);
}

std::string hex(double v)
{
    // The %a form prints the double exactly in hexadecimal, so a reported case can be typed back
    // in without rounding.
    char text[64];
    std::snprintf(text, sizeof(text), "%a", v);
    return text;
}

// A running hash that mixes in one byte at a time by exclusive or and then multiplication. The
// start value and the multiplier are part of each recorded digest, so changing either means
// recording them anew.
struct Digest
{
    uint64_t h = 1469598103934665603ull;
    // Takes the lowest byte first by shifting, so the result does not depend on the machine's byte
    // order. Callers cast to uint64_t or pass a double, since a plain int or bool would be
    // ambiguous between the two overloads.
    void add(uint64_t v)
    {
        for (int k = 0; k < 8; ++k, v >>= 8)
            h = (h ^ (v & 0xff)) * 1099511628211ull;
    }
    // Each not-a-number is hashed as one fixed pattern, in line with same(), which ignores their
    // bits too. The two zeros stay distinct.
    void add(double v) { add(v != v ? uint64_t(0x7ff8000000000000ull) : bitsOf(v)); }
    // Folds the upper half into the lower, so that both halves affect the eight hex digits that
    // are recorded.
    uint32_t value() const { return uint32_t(h ^ (h >> 32)); }
};

// A group's digests: written to the record folder, or compared with the recorded ones.
class Digests
{
public:
    // Keeps the two pointers, not copies, so both strings have to outlive the object. The tests
    // pass literals and constants.
    Digests(const char* name, const char* recorded) : name_(name), recorded_(recorded)
    {
        // Recording is on only when the variable is set and the file could be opened. With a
        // folder that does not exist the stream stays closed and the digests are compared as
        // usual.
        if (const char* folder = std::getenv("QOR_VV_FALLBACK_RECORD"))
            record_.open(std::string(folder) + "/" + name + ".inc");
    }
    bool recording() const { return record_.is_open(); }
    // False (and a failure) where the case's digest differs from the recorded one.
    bool check(int index, uint32_t digest, const std::string& what)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%08x", digest);
        // Each digest is written as a string literal on its own line, ready to be included. The
        // index is not written, so a test must check its cases in ascending order from 0 without
        // gaps.
        if (recording()) {
            record_ << '"' << text << "\"\n";
            return true;
        }
        // The included literals join into one long string of eight digits a case: case 3 occupies
        // characters 24 to 31.
        const size_t at = size_t(index) * 8;
        // A case beyond the recorded string fails here, before the comparison could read past its
        // end. Raising a case count therefore needs a new recording.
        if (at + 8 > std::strlen(recorded_)) {
            ADD_FAILURE() << name_ << ": no digest recorded for case " << index;
            return false;
        }
        if (std::strncmp(recorded_ + at, text, 8) == 0)
            return true;
        ADD_FAILURE() << name_ << " case " << index << " differs from the plain construction ("
                      << text << " against " << std::string(recorded_ + at, 8) << "): " << what;
        return false;
    }

private:
    const char* name_;
    const char* recorded_;
    std::ofstream record_;
};

using Corner = NVirtualCell::Corner;

// ---------------------------------------------------------------------------------------------
// Cells aimed at the construction's decisions.

enum CellFamily {
    kNearParallel, // opposite edges a few units in the last place or 1e-15 .. 1e-6 from parallel
    kNearAxis,     // edges with slopes near 0 or huge, at the vertical marker and near 1e100
    kFar,          // the cell moved 2^20 .. 2^40 away
    kHalves,       // corners on whole and half pixels
    kTiny,         // cells of 1e-3 .. 1e-9, and thin ones
    kExtreme,      // distances near hypot's limits: subnormal and beyond 2^500
    kGeneral,      // any quadrilateral
    // The number of families. It must stay last, since makeCell takes the index modulo this value.
    kCellFamilies
};

// Indexed by CellFamily, so the order must follow the enumeration.
const char* const kCellFamilyNames[] = {"near parallel", "near axis", "far",    "halves",
                                        "tiny",          "extreme",   "general"};

// A quadrilateral and the points at which its construction is evaluated. The corners run around
// the cell, so a-b and d-c are one pair of opposite edges and a-d and b-c the other.
struct CellCase
{
    CellFamily family;
    Corner a, b, c, d; // top-left, top-right, bottom-right, bottom-left
    std::vector<Corner> points;
    std::string describe(int index) const
    {
        std::ostringstream s;
        s << "cell " << index << " (" << kCellFamilyNames[family] << ") A(" << hex(a.x) << ","
          << hex(a.y) << ") B(" << hex(b.x) << "," << hex(b.y) << ") C(" << hex(c.x) << ","
          << hex(c.y) << ") D(" << hex(d.x) << "," << hex(d.y) << ")";
        return s.str();
    }
};

// A slope that lands on a decision: the vertical marker, 1e100 and their neighbours, huge,
// tiny, subnormal, near one.
double edgySlope(Random& random)
{
    switch (random.below(9)) {
    case 0:
        // The value BySlopeAndPoint is given elsewhere for a vertical line, and its closest
        // neighbours, which are ordinary steep slopes.
        return random.ulps(4294967295.0, random.between(-2, 2));
    case 1:
        return random.sign() * random.ulps(1e100, random.between(-3, 3));
    case 2:
        return random.sign() * random.scaled(40, 340);
    case 3:
        // Magnitudes below 2^-1022 are subnormal and carry fewer significant bits.
        return random.sign() * random.scaled(-1074, -1000);
    case 4:
        return random.sign() * random.scaled(-60, -20);
    case 5:
        return random.sign() * random.ulps(1.0, random.between(-4, 4));
    case 6:
        return random.sign() * random.scaled(20, 40);
    case 7:
        return 0.0;
    default:
        return random.range(-4, 4);
    }
}

CellCase makeCell(int index)
{
    // Each case has its own generator seeded from its index (31 for case 0, 7950 for case 1), so a
    // cell can be rebuilt alone. The recorded digests depend on the sequence of draws: adding,
    // dropping or moving one changes what follows in that case.
    Random random(uint64_t(index) * 7919 + 31);
    CellCase c;
    // The families take turns: index 0 is near parallel, 6 general, 7 near parallel again.
    c.family = CellFamily(index % kCellFamilies);
    const double w = random.chance(20) ? random.range(0.5, 3) : random.range(3, 60);
    const double h = random.chance(20) ? random.range(0.5, 3) : random.range(3, 60);
    // The cell starts as an upright rectangle with y growing downwards. Each family then bends,
    // moves or scales it.
    c.a = {random.range(-5, 5), random.range(-5, 5)};
    c.b = {c.a.x + w, c.a.y};
    c.c = {c.a.x + w, c.a.y + h};
    c.d = {c.a.x, c.a.y + h};
    switch (c.family) {
    case kNearParallel: {
        // One edge of each pair tilted by a hair: far vanishing points.
        const int how = random.below(4);
        // The change is either a few units in the last place or the width times 2^-20 to 2^-50. An
        // offset of w * 2^-20 over a height of 10 makes the two sides meet about 10 * 2^20, some
        // ten million pixels, away.
        auto tilt = [&](double v) {
            return how == 0 ? random.ulps(v, random.between(-3, 3))
                            : v + random.sign() * std::ldexp(1.0, -random.between(20, 50)) * w;
        };
        // Moving the x of c or b leans the right edge against the left one. The y of c or d,
        // below, does the same for the bottom edge against the top one.
        if (random.chance(70))
            c.c.x = tilt(c.c.x);
        else
            c.b.x = tilt(c.b.x);
        if (random.chance(70))
            c.c.y = tilt(c.c.y);
        else
            c.d.y = tilt(c.d.y);
        if (random.chance(40)) {
            // turned as a whole
            const double s = std::sin(random.range(-3.2, 3.2)), k = std::cos(std::asin(s));
            // The cosine is derived from the sine and is never negative, so the turn stays within
            // a quarter either way although the angle is drawn from a wider range. The right side
            // is evaluated before p is written, so both lines use the old coordinates.
            for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
                *p = {p->x * k - p->y * s, p->x * s + p->y * k};
        }
        break;
    }
    case kNearAxis: {
        // Edges with slopes at the decisions.
        auto place = [&](Corner from, Corner* to, bool vertical) {
            // Moves one coordinate of the far corner so that the edge gets slope m: the y of a
            // level edge, the x of an upright one. With a height of 20 and m = 2^40 the corner
            // shifts by 20 / 2^40. A slope of 0 leaves an upright edge as it is.
            const double m = edgySlope(random);
            // where the slope would put the corner beyond the doubles, the edge stays
            const double v = vertical ? (m != 0 ? from.x + (to->y - from.y) / m : to->x)
                                      : from.y + m * (to->x - from.x);
            if (std::isfinite(v))
                (vertical ? to->x : to->y) = v;
        };
        // The order matters: the bottom edge comes last and starts from x values already moved, so
        // it keeps its slope. The right edge can lose its own, because b.y and c.y may change
        // after it was placed.
        place(c.a, &c.d, true);
        if (random.chance(60))
            place(c.b, &c.c, true);
        place(c.a, &c.b, false);
        if (random.chance(60))
            place(c.d, &c.c, false);
        break;
    }
    case kFar: {
        // Near 2^40 neighbouring doubles are 2^-12 apart, so the corners lose their low bits and
        // their differences carry that loss.
        const double ox = random.sign() * std::ldexp(1.0, random.between(20, 40));
        // The vertical offset is sometimes small, so that the cell is far away along one axis
        // only.
        const double oy = random.chance(50)
                              ? random.sign() * std::ldexp(1.0, random.between(20, 40))
                              : random.range(-9, 9);
        // With no wobble the moved cell stays close to a rectangle, with parallel or nearly
        // parallel sides. Otherwise each corner shifts by up to 0.4 of the cell's size.
        const double wobble = random.chance(50) ? 0 : random.range(0, 0.4);
        for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
            *p = {p->x + ox + wobble * random.range(-w, w),
                  p->y + oy + wobble * random.range(-h, h)};
        if (random.chance(30))
            c.b.x = random.ulps(c.b.x, random.between(-2, 2));
        break;
    }
    case kHalves: {
        // Doubling, rounding and halving snaps to half pixels: 3.3 becomes 6.6, then 7, then 3.5.
        // Without wobble, corners that share a coordinate still share it afterwards, so the edges
        // are exactly upright and level.
        const double wobble = random.chance(30) ? 0 : random.range(0, 0.4);
        for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
            *p = {std::round((p->x + wobble * random.range(-w, w)) * 2) / 2,
                  std::round((p->y + wobble * random.range(-h, h)) * 2) / 2};
        break;
    }
    case kTiny: {
        const double s = std::ldexp(1.0, -random.between(10, 30));
        // One axis may keep its size, which gives a thin cell. The second test lets sy be 1 only
        // when sx is not, so at least one axis shrinks.
        const double sx = random.chance(30) ? 1 : s, sy = random.chance(30) && sx != 1 ? 1 : s;
        // A copy, not a reference: the loop rewrites corner a first, and the other corners still
        // have to be scaled about the place where it was.
        const Corner o = c.a;
        for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
            *p = {o.x + (p->x - o.x) * sx * random.range(0.8, 1.2),
                  o.y + (p->y - o.y) * sy * random.range(0.8, 1.2)};
        break;
    }
    case kExtreme: {
        // Squaring a distance of 2^512 overflows a double and squaring one of 2^-1020 gives zero,
        // so a plain square root of a sum of squares would fail at both ends of this family.
        const double s = random.chance(50) ? std::ldexp(1.0, -random.between(1020, 1060))
                                           : std::ldexp(1.0, random.between(495, 520));
        const double wobble = random.range(0, 0.3);
        for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
            *p = {(p->x + wobble * random.range(-w, w)) * s,
                  (p->y + wobble * random.range(-h, h)) * s};
        break;
    }
    case kGeneral:
    // Only completes the switch: the modulo above does not produce this value.
    case kCellFamilies:
        for (Corner* p : {&c.a, &c.b, &c.c, &c.d})
            *p = {p->x + random.range(-0.45, 0.45) * w, p->y + random.range(-0.45, 0.45) * h};
        // Exchanging two neighbouring corners makes two opposite edges run across the cell, so the
        // outline usually crosses itself.
        if (random.chance(10))
            std::swap(c.b, c.c);
        break;
    }

    // The points: a grid over the cell and around it, its corners, its vanishing points and
    // points nearly in line with them (slopes at the decisions), halves, random ones.
    NVirtualCell cell;
    // This cell only supplies the vanishing points used below, which are read after Set has been
    // given the final corners.
    cell.Set(c.a, c.b, c.c, c.d);
    const double x0 = std::min({c.a.x, c.b.x, c.c.x, c.d.x});
    const double x1 = std::max({c.a.x, c.b.x, c.c.x, c.d.x});
    const double y0 = std::min({c.a.y, c.b.y, c.c.y, c.d.y});
    const double y1 = std::max({c.a.y, c.b.y, c.c.y, c.d.y});
    // The fractions (i - 0.5) / 5 run from -0.1 to 0.9, so the first row and column of points lie
    // just outside the cell's bounding box and the rest inside.
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            c.points.push_back({x0 + (x1 - x0) * (i - 0.5) / 5, y0 + (y1 - y0) * (j - 0.5) / 5});
    for (Corner p : {c.a, c.b, c.c, c.d})
        c.points.push_back(p);
    for (const Corner& v : {cell.leftRight, cell.topBottom}) {
        c.points.push_back(v);
        for (int k = 0; k < 4; ++k) {
            // The line from the vanishing point to the new point is meant to have this slope. The
            // step is taken along x or along y, so that huge as well as tiny slopes give a point
            // that can be told from v.
            const double m = edgySlope(random);
            const double dx = random.chance(50)
                                  ? random.sign() * std::ldexp(1.0, -random.between(0, 60))
                                  : random.sign() * (x1 - x0) * random.unit();
            if (random.chance(50))
                c.points.push_back({v.x + dx, v.y + m * dx});
            else
                c.points.push_back({v.x + (m != 0 ? dx / m : dx), v.y + dx});
        }
    }
    // Each pair of draws gives two points, one snapped to half pixels and the same one unsnapped.
    for (int k = 0; k < 6; ++k) {
        const double px = x0 + (x1 - x0) * random.range(-0.2, 1.2);
        const double py = y0 + (y1 - y0) * random.range(-0.2, 1.2);
        c.points.push_back({std::round(px * 2) / 2, std::round(py * 2) / 2});
        c.points.push_back({px, py});
    }
    // on the edges
    for (int k = 0; k < 4; ++k) {
        // A random place on each edge in turn: a to b, b to c, c to d, and d back to a.
        const double t = random.unit();
        const Corner p = k == 0 ? c.a : k == 1 ? c.b : k == 2 ? c.c : c.d;
        const Corner q = k == 0 ? c.b : k == 1 ? c.c : k == 2 ? c.d : c.a;
        c.points.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
    }
    return c;
}

constexpr int kCells = 4000;
// Ten cells share a digest, so 4000 cells need 400 of them. The loop over groups runs whole
// groups, so the count of cells should stay a multiple of this.
constexpr int kCellsPerDigest = 10;

void addSpan(Digest& digest, const NVirtualCell::Span& s)
{
    // The six numbers are hashed even where ok is false, so what a refused construction leaves
    // behind is held to the record as well.
    for (double v : {s.uMinus, s.uPlus, s.lengthH, s.vMinus, s.vPlus, s.lengthV})
        digest.add(v);
    digest.add(uint64_t(s.ok));
}

// Digest of a cell's construction: its vanishing points and every point's Across, the same
// through AcrossEach by two, three and four with each point's neighbours on its row.
uint32_t cellDigest(const CellCase& c)
{
    Digest digest;
    NVirtualCell cell;
    cell.Set(c.a, c.b, c.c, c.d);
    // Packs the two flags into one value from 0 to 3.
    digest.add(uint64_t(cell.leftRightParallel) * 2 + uint64_t(cell.topBottomParallel));
    for (double v : {cell.leftRight.x, cell.leftRight.y, cell.topBottom.x, cell.topBottom.y})
        digest.add(v);
    for (const Corner& p : c.points) {
        // Zeroed first, so that fields a refused Across does not write have a fixed value in the
        // digest.
        NVirtualCell::Span s{};
        s.ok =
            cell.Across(p.x, p.y, &s.uMinus, &s.uPlus, &s.lengthH, &s.vMinus, &s.vPlus, &s.lengthV);
        addSpan(digest, s);
        // Four neighbours half a pixel apart on the point's row. Of each grouped call only the
        // last result is hashed: index 1 of two, 2 of three, 3 of four.
        const double row[4] = {p.x, p.x + 0.5, p.x + 1, p.x + 1.5};
        NVirtualCell::Span spans[4];
        cell.AcrossEach<2>(row, p.y, spans);
        addSpan(digest, spans[1]);
        cell.AcrossEach<3>(row, p.y, spans);
        addSpan(digest, spans[2]);
        cell.AcrossEach<4>(row, p.y, spans);
        addSpan(digest, spans[3]);
    }
    return digest.value();
}

// ---------------------------------------------------------------------------------------------
// The area average.

constexpr int kAverages = 3000;
// 3000 averages in tens make 300 digests. As with the cells, the total should stay a multiple of
// ten.
constexpr int kAveragesPerDigest = 10;

// A footprint and bytes whose average lands on or next to x.5, or is any.
uint32_t averageDigest(int index, std::string* what)
{
    // Builds one footprint over a 16 by 16 picture from the index alone and hashes what the
    // average returns and writes.
    Random random(uint64_t(index) * 104729 + 5);
    const int w = 16, h = 16, n = 4;
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * size_t(n));
    const int style = random.below(4);
    // In the planar layout the second style alternates 128 and 127 along a row, so two whole
    // pixels average 127.5. The third, read with four interleaved channels, is a checkerboard of 0
    // and 1, because 64 bytes make one row.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = style == 0   ? uint8_t(random.next())
                   : style == 1 ? uint8_t((k & 1) ? 127 : 128)  // means of x.5
                   : style == 2 ? uint8_t((k / 4 + k / 64) % 2) // 0 and 1
                                : uint8_t(random.chance(50) ? 0 : 255);
    // Corners on halves, quarters, or a hair from them; sizes from a hair to ten pixels.
    auto corner = [&](double limit) {
        // Quarter steps below the limit: for 5 they are 0, 0.25 and so on up to 4.75. With the
        // largest size of 10 the far corner stays below 16, the picture's width and height. Larger
        // limits or sizes need a larger picture.
        double v = random.below(int(limit * 4)) / 4.0;
        if (random.chance(40))
            v = random.ulps(v, random.between(-3, 3));
        else if (random.chance(20))
            v = random.range(0, limit);
        return v;
    };
    double x0 = corner(5), y0 = corner(5);
    const double sizes[] = {0.5, 1, 1.5, 2, 0.25, 3, 10};
    double x1 = x0 + sizes[random.below(7)], y1 = y0 + sizes[random.below(7)];
    if (random.chance(30))
        x1 = random.ulps(x1, random.between(-3, 3));
    if (random.chance(30))
        y1 = random.ulps(y1, random.between(-3, 3));
    // A width this small often vanishes in the addition: 1 + 2^-60 is 1 again, and the footprint
    // then has no width at all.
    if (random.chance(5))
        x1 = x0 + std::ldexp(1.0, -random.between(1, 1070));
    if (random.chance(3))
        x0 = random.ulps(0.0, random.between(0, 3));
    // Near zero the doubles are dense enough for such sizes to survive the addition. The product
    // can still underflow: 2^-500 times 2^-600 is 2^-1100, below the smallest subnormal 2^-1074,
    // and becomes 0.
    if (random.chance(6)) {
        // at the origin with a total weight near or below the smallest normal double
        x0 = random.ulps(0.0, random.between(0, 3));
        y0 = random.ulps(0.0, random.between(0, 3));
        x1 = x0 + std::ldexp(1.0, -random.between(500, 1074));
        y1 = y0 + std::ldexp(1.0, -random.between(1, 600));
    }
    const bool planar = random.chance(30);
    // Interleaved, a pixel step is 4, a row step 64 and a channel step 1. Planar, they are 1, 16
    // and 256. Both layouts address the same 1024 bytes.
    const int64_t colStep = planar ? 1 : n, rowStep = int64_t(w) * colStep;
    const int64_t planeStep = planar ? int64_t(w) * h : 1;
    Digest digest;
    // The fixed fill shows in the digest which channels were written: an average over one channel
    // should leave the other three at 7. The weight of -1 does the same for a call that does not
    // set it.
    uint8_t out[4] = {7, 7, 7, 7};
    double weight = -1;
    bool done = false;
    switch (random.below(3)) {
    case 0:
        done = NVirtualVisionFilter::SmallAreaAverage<1>(x0, y0, x1, y1, bytes.data(), rowStep,
                                                         colStep, planeStep, out, &weight);
        break;
    case 1:
        done = NVirtualVisionFilter::SmallAreaAverage<3>(x0, y0, x1, y1, bytes.data(), rowStep,
                                                         colStep, planeStep, out, &weight);
        break;
    default:
        done = NVirtualVisionFilter::SmallAreaAverage<4>(x0, y0, x1, y1, bytes.data(), rowStep,
                                                         colStep, planeStep, out, &weight);
        break;
    }
    digest.add(uint64_t(done));
    digest.add(weight);
    for (uint8_t v : out)
        digest.add(uint64_t(v));
    // The text serves failure messages only and adds nothing to the digest. It is appended, so the
    // footprints of a whole group end up in one string.
    if (what) {
        std::ostringstream s;
        s << "footprint (" << hex(x0) << "," << hex(y0) << ")-(" << hex(x1) << "," << hex(y1)
          << ") style " << style << " -> " << int(out[0]) << "," << int(out[1]) << ","
          << int(out[2]) << "," << int(out[3]);
        *what += s.str() + "; ";
    }
    return digest.value();
}

// ---------------------------------------------------------------------------------------------
// The filter over grids of such cells.

enum GridFamily {
    kGridNearParallel, // columns and rows a float's hair from parallel
    kGridNearAxis,     // lines leaning by tiny or huge slopes
    kGridHuge,         // cells spanning 2^20 .. 2^40 around the image
    kGridHalves,       // points on halves
    kGridThin,         // thin and tiny cells
    kGridFarOrigin,    // the grid moved by 2^20 .. 2^40 with the image in one cell
    // The number of families, which has to stay last, since both case builders take the index
    // modulo this value.
    kGridFamilies
};

// Indexed by GridFamily, in the order of the enumeration.
const char* const kGridFamilyNames[] = {"near parallel", "near axis", "huge",
                                        "halves",        "thin",      "far origin"};

// The shape of one run of the filter. The pixels and settings are not kept here: renderFilter
// draws them again from the seed.
struct FilterCase
{
    GridFamily family;
    int rows, columns, width, height, channels, threads;
    std::vector<qorTypes::VRect> regions;
    uint32_t seed;
    std::string describe(int index) const
    {
        std::ostringstream s;
        s << "filter case " << index << ": " << kGridFamilyNames[family] << ", grid " << rows << "x"
          << columns << ", image " << width << "x" << height << ", channels " << channels << ", "
          << regions.size() << " regions, threads " << threads;
        return s.str();
    }
};

std::vector<std::pair<double, double>> gridPoints(Random& random, GridFamily family, int rows,
                                                  int columns, double w, double h)
{
    // The points go row by row, so the one at row r and column c has index r * columns + c.
    std::vector<std::pair<double, double>> xy;
    // The divisor is kept at 1 or more, so a grid with a single row or column has its points at 0
    // instead of dividing by zero. Four columns over a width of 30 are 10 apart.
    const double cw = w / std::max(columns - 1, 1), ch = h / std::max(rows - 1, 1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            xy.emplace_back(c * cw, r * ch);
    switch (family) {
    case kGridNearParallel:
        // floats of the grid a few units in their last place apart
        for (auto& p : xy) {
            // Rounds the coordinate to a float and moves it one float up or down. Around 100 that
            // step is 2^-17, enough to spoil exact parallelism without a visible shift.
            if (random.chance(50))
                p.first = std::nextafter(float(p.first), random.chance(50) ? 1e9f : -1e9f);
            if (random.chance(50))
                p.second = std::nextafter(float(p.second), random.chance(50) ? 1e9f : -1e9f);
        }
        break;
    case kGridNearAxis: {
        // Three strengths of lean: a trace of 2^-10 to 2^-24, a mild 0.01 to 0.3, and a strong 0.5
        // to 4.
        const double lean = random.chance(50)
                                ? random.sign() * std::ldexp(1.0, -random.between(10, 24))
                            : random.chance(70) ? random.sign() * random.range(0.01, 0.3)
                                                : random.sign() * random.range(0.5, 4);
        const bool vertical = random.chance(50);
        // A shear: one coordinate gains a share of the other, which itself stays unchanged, so the
        // lines of one direction tilt together and remain nearly parallel.
        for (auto& p : xy)
            (vertical ? p.first : p.second) += lean * (vertical ? p.second : p.first);
        break;
    }
    case kGridHuge: {
        const double s = std::ldexp(1.0, random.between(20, 40));
        // Brings each coordinate to -0.5 .. 0.5, stretches it, and puts the middle back on the
        // centre. Three columns at s = 2^20 fall at -524288, 0 and 524288 from it, so the image
        // covers only a speck of a cell.
        for (auto& p : xy)
            p = {(p.first / std::max(w, 1.0) - 0.5) * s + w / 2,
                 (p.second / std::max(h, 1.0) - 0.5) * s + h / 2};
        break;
    }
    case kGridHalves: {
        const double wobble = random.range(0, 0.4);
        // Shifts each point by up to 0.4 of the spacing before snapping it to halves. Where the
        // spacing is small, neighbouring points may then meet.
        for (auto& p : xy)
            p = {std::round((p.first + wobble * random.range(-cw, cw)) * 2) / 2,
                 std::round((p.second + wobble * random.range(-ch, ch)) * 2) / 2};
        break;
    }
    case kGridThin:
        // Each odd column is put 1/8 to 1/4096 to the right of the one before it, so slivers
        // alternate with wide cells.
        for (int c = 1; c < columns; c += 2)
            for (int r = 0; r < rows; ++r)
                xy[size_t(r * columns + c)].first =
                    xy[size_t(r * columns + c - 1)].first + std::ldexp(1.0, -random.between(3, 12));
        break;
    case kGridFarOrigin: {
        const double ox = random.sign() * std::ldexp(1.0, random.between(20, 40));
        // Points right of the centre go one way and the rest the other, so the cell between the
        // two groups spans the image. A negative offset swaps the sides and mirrors the grid.
        for (auto& p : xy)
            p.first = (p.first - w / 2) * random.range(1, 3) + (p.first > w / 2 ? ox : -ox);
        break;
    }
    case kGridFamilies:
        break;
    }
    return xy;
}

FilterCase makeFilterCase(int index)
{
    Random random(uint64_t(index) * 15485863 + 11);
    FilterCase c{};
    // Drawn first and kept, so that renderFilter can run its own generator, independent of how
    // many draws the shape below takes.
    c.seed = uint32_t(random.next());
    c.family = GridFamily(index % kGridFamilies);
    // Repeated entries make small grids more frequent. A size of 1 gives a grid with no cell at
    // all in that direction.
    const int sizes[] = {1, 2, 2, 3, 3, 4, 5, 6, 8, 13, 30};
    c.rows = sizes[random.below(11)];
    c.columns = sizes[random.below(11)];
    const int widths[] = {1, 3, 5, 7, 9, 13, 17, 31, 33, 47};
    c.width = widths[random.below(10)];
    c.height = random.between(1, 24);
    const int channels[] = {1, 3, 4};
    c.channels = channels[random.below(3)];
    c.threads = random.chance(35) ? 8 : 1;
    // The threaded cases get a larger picture, an odd width of 65 to 103 and a height of 33 to 42,
    // and remain one region because the cuts below are made for one thread only.
    if (c.threads == 8) {
        c.width = 64 + 2 * random.below(20) + 1;
        c.height = 33 + random.below(10);
    }
    std::vector<int> xs{0, c.width}, ys{0, c.height};
    if (c.threads == 1 && random.chance(60)) {
        // Interior cuts only. A width of 1 has no place for one, hence the test before the draw.
        for (int k = random.below(4); k > 0; --k)
            if (c.width > 1)
                xs.push_back(random.between(1, c.width - 1));
        for (int k = random.below(3); k > 0; --k)
            if (c.height > 1)
                ys.push_back(random.between(1, c.height - 1));
    }
    // Sorting and dropping repeats turns the cuts into consecutive spans: {0, 7, 3, 3} becomes 0,
    // 3, 7, hence 0 to 3 and 3 to 7. A repeated cut would give an empty region.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // The regions tile the image without gap or overlap. The braces follow the rectangle's order:
    // top, left, bottom, right.
    for (size_t j = 0; j + 1 < ys.size(); ++j)
        for (size_t i = 0; i + 1 < xs.size(); ++i)
            c.regions.push_back({ys[j], xs[i], ys[j + 1], xs[i + 1]});
    // A shuffle written out with the case's own generator, because the order std::shuffle gives is
    // not fixed by the standard and the digests have to be the same with another library.
    for (size_t k = c.regions.size(); k > 1; --k)
        std::swap(c.regions[k - 1], c.regions[size_t(random.below(int(k)))]);
    return c;
}

std::vector<uint8_t> renderFilter(const FilterCase& c)
{
    Random random(c.seed);
    const int w = c.width, h = c.height, n = c.channels;
    NVirtualVisionPanel panel;
    const int tw = random.between(1, 40), th = random.between(1, 40);
    {
        // The grid is somewhat smaller or larger than the image and slightly offset, so in some
        // cases pixels at the border lie outside it.
        const double mw = w * random.range(0.9, 1.2), mh = h * random.range(0.9, 1.2);
        auto model = gridPoints(random, c.family, c.rows, c.columns, mw, mh);
        const double ox = random.range(-0.1, 0.05) * mw, oy = random.range(-0.1, 0.05) * mh;
        for (auto& p : model)
            p = {p.first + ox, p.second + oy};
        // The texture grid mostly plain, so that the cells draw.
        // (at least two texture pixels a cell, so that the halves do not close it up).
        auto texture = gridPoints(random, random.chance(15) ? c.family : kGridHalves, c.rows,
                                  c.columns, std::max(tw, 2 * c.columns) * random.range(0.5, 1.5),
                                  std::max(th, 2 * c.rows) * random.range(0.5, 1.5));
        NVirtualModelGrid m;
        m.SetGrid(grid(c.rows, c.columns, model));
        NVirtualTextureGrid t;
        t.SetGrid(grid(c.rows, c.columns, texture));
        // The filter is given a pointer to this panel, which therefore has to outlive the calls to
        // Filter. The same holds for the bands and pixel vectors below.
        panel.SetModelGrid(m);
        panel.SetTextureGrid(t);
    }
    std::vector<uint8_t> photo(size_t(w) * size_t(h) * size_t(n)), out(photo.size());
    std::vector<uint8_t> mask(size_t(w) * size_t(h)), shadows(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = size_t(y) * size_t(w) + size_t(x);
            for (int k = 0; k < n; ++k) {
                photo[at * size_t(n) + size_t(k)] = noise(c.seed, x, y, k);
                // The destination starts as noise of another seed, so a pixel the filter leaves
                // alone differs from one copied out of the photograph, and blending over the
                // destination has something to blend with.
                out[at * size_t(n) + size_t(k)] = noise(c.seed ^ 0x5555u, x, y, k);
            }
            mask[at] = noise(c.seed ^ 0x77u, x, y, 0);
            shadows[at] = noise(c.seed ^ 0x99u, x, y, 0);
        }
    const int kind = random.between(1, 4);
    const bool alpha = random.chance(35);
    // Kind 4 has four colour channels, kind 3 three, and kinds 1 and 2 one. The alpha, if there is
    // one, comes after them at index base.
    const int base = kind == 4 ? 4 : kind == 3 ? 3 : 1;
    const int tn = base + (alpha ? 1 : 0);
    // Textures of flat halves put averages on x.5.
    const int textureStyle = random.below(3);
    // With an alpha, the byte at offset base of each texture pixel is 255 in two pixels out of
    // three and noise in pixels 0, 3, 6 and so on. The other bytes follow the chosen style.
    std::vector<uint8_t> texture(size_t(tw) * size_t(th) * size_t(tn));
    // The alpha mostly opaque: a clear texture would leave the image as it is.
    for (size_t k = 0; k < texture.size(); ++k)
        texture[k] = alpha && k % size_t(tn) == size_t(base)
                         ? uint8_t((k / size_t(tn)) % 3 ? 255 : noise(c.seed, int(k), 1, 1))
                     : textureStyle == 0 ? noise(c.seed ^ 0x3333u, int(k), 0, 0)
                     : textureStyle == 1 ? uint8_t((k / size_t(tn)) % 2 ? 127 : 128)
                                         : uint8_t((k / size_t(tn)) % 2);
    const qorTypes::VRect whole{0, 0, h, w};
    qorTypes::TImageRect maskBand = view(mask.data(), w, h, 1, false, whole);
    qorTypes::TImageRect shadowsBand = view(shadows.data(), w, h, 1, false, whole);
    qorTypes::TImageRect textureBand = view(texture.data(), tw, th, tn, false, {0, 0, th, tw});

    NVirtualVisionFilter filter;
    vvFilterData& d = filter.Data();
    d.panel = &panel;
    d.mode = int16_t(random.chance(85) ? 2 : 1);
    d.dither = uint8_t(random.chance(70) ? 1 : 0);
    d.blendOverDestination = uint8_t(random.below(2));
    d.mask = random.chance(40) ? &maskBand : nullptr;
    d.shadows = &shadowsBand;
    d.texture = &textureBand;
    d.textureKind = int16_t(kind);
    const double scales[] = {1, 1, 0.5, 1.7, 3};
    d.textureScale = scales[random.below(5)];
    d.modelScale = scales[random.below(5)];
    // Each component gets its own permutation of the byte values: the first is the identity, the
    // others flip the bits of 37 and 74. Using the wrong table therefore changes the output.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i)
            d.componentTables[k][i] = uint8_t(i ^ (k * 37));
    d.repeat = int16_t(random.chance(40) ? 1 : 0);
    d.rapport.direction = int16_t(random.below(2));
    d.rapport.fractionHigh = int16_t(random.between(0, 2));
    d.rapport.fractionLow = int16_t(random.between(1, 4));
    // The repeat tile is the whole texture.
    d.rapport.tileRect = {0, 0, int16_t(th), int16_t(tw)};
    for (int k = 0; k < 4; ++k)
        d.fillColor[k] = uint8_t(random.next());
    d.fillColorSpace = int16_t(random.below(3));
    // The same offset that the texture was filled with, or -1 when it has no alpha.
    d.textureAlphaOffset = int16_t(alpha ? base : -1);
    d.imageChannels = int16_t(n);
    d.fillMode = int16_t(random.chance(70) ? 1 : random.below(4));
    d.shadowIndex = int16_t(random.chance(60) ? -1 : 0);
    d.squareSize = int16_t(random.between(1, 9));
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 4; ++k)
            d.squareColors[s][k] = uint8_t(random.next());
    // Four light tables: flat 255, a line that reaches 510 - 85 = 425 at index 255, a step from 0
    // to 510 at index 128, and plain doubling. Entries beyond 255 exercise the limiting of the
    // result to a byte.
    const int light = random.below(4);
    for (int i = 0; i < 256; ++i)
        d.lightTable[i] = light == 0   ? 255
                          : light == 1 ? int64_t(i * 2 - i / 3)
                          : light == 2 ? int64_t(i < 128 ? 0 : 510)
                                       : int64_t(i * 2);
    const double angles[] = {0, 0, 90, -71, 180};
    d.totalAngle = angles[random.below(5)];
    // Degrees to radians by a rounded constant. The recorded digests were made with exactly these
    // digits, so a more precise value could move a rounding. fmod keeps the sign, so -71 stays
    // -71.
    const double turn = std::fmod(d.totalAngle, 360.0) / 57.29577951308;
    d.sinAngle = std::sin(turn);
    d.cosAngle = std::cos(turn);
    // The same angle turned the other way: for 90 degrees the sine is 1 and this one about -1.
    d.sinBackAngle = std::sin(2 * M_PI - turn);
    d.cosBackAngle = std::cos(2 * M_PI - turn);

    // libvips keeps this number for the whole process, so it is put back after the loop for the
    // tests that follow.
    const int before = vips_concurrency_get();
    vips_concurrency_set(c.threads);
    for (const qorTypes::VRect& r : c.regions) {
        qorTypes::TImageRect src = view(photo.data(), w, h, n, false, r);
        qorTypes::TImageRect dst = view(out.data(), w, h, n, false, r);
        qorTypes::VRect srcRect = r;
        // The destination rectangle counts from the region's own corner while the source rectangle
        // keeps the image's coordinates. The two views given to the filter cover the same region
        // of their buffers.
        qorTypes::VRect dstRect{0, 0, r.bottom - r.top, r.right - r.left};
        EXPECT_EQ(filter.Filter(&src, &dst, &srcRect, &dstRect), 0);
    }
    vips_concurrency_set(before);
    return out;
}

// One digest for each case, 150 cases for each of the six families.
constexpr int kFilterCases = 900;

// ---------------------------------------------------------------------------------------------
// The operation over models of such grids: photographs and textures of 8 and 16 bits, read at
// once or in regions in a random order, on one or eight threads.

struct OperationCase
{
    GridFamily family;
    int rows, columns, width, height, channels, flags, threads, tile;
    bool sixteen, textureSixteen;
    uint32_t seed;
    std::string model;
    std::string describe(int index) const
    {
        std::ostringstream s;
        s << "operation case " << index << ": " << kGridFamilyNames[family] << ", grid " << rows
          << "x" << columns << ", image " << width << "x" << height << ", channels " << channels
          << (sixteen ? ", 16 bits" : "") << (textureSixteen ? ", texture 16 bits" : "")
          << ", flags " << flags << ", threads " << threads << ", tile " << tile << "\n"
          << model;
        return s.str();
    }
};

OperationCase makeOperationCase(int index)
{
    Random random(uint64_t(index) * 2750159 + 3);
    OperationCase c{};
    // runOperation starts its own generator from this, and it also picks the pixel patterns of the
    // photograph and the texture.
    c.seed = uint32_t(random.next());
    c.family = GridFamily(index % kGridFamilies);
    const int sizes[] = {1, 2, 2, 3, 4, 5, 8, 13};
    c.rows = sizes[random.below(8)];
    c.columns = sizes[random.below(8)];
    const int widths[] = {1, 3, 5, 7, 9, 17, 33, 61};
    c.width = widths[random.below(8)];
    c.height = random.between(1, 30);
    const int channels[] = {1, 3, 4};
    c.channels = channels[random.below(3)];
    const int flags[] = {0x2, 0x2, 0x2 | 0x4, 0x1, 0x2 | 0x100};
    c.flags = flags[random.below(5)];
    c.threads = random.chance(40) ? 8 : 1;
    // A tile of 0 stands for reading the whole result at once, which runOperation turns into a
    // tile as large as the longer side.
    const int tiles[] = {0, 0, 1, 3, 7, 16};
    c.tile = tiles[random.below(6)];
    c.sixteen = random.chance(8); // the operation takes photographs of 8 bits only
    c.textureSixteen = random.chance(40);
    // These sizes only scale the texture grid written into the model. The texture image itself
    // gets a size of its own in runOperation.
    const int tw = random.between(2, 50), th = random.between(2, 50);
    const auto modelPoints =
        gridPoints(random, c.family, c.rows, c.columns, c.width * random.range(0.9, 1.2),
                   c.height * random.range(0.9, 1.2));
    // The texture grid is at least twice as wide as its number of columns, which keeps the spacing
    // at two or more before the points are snapped to halves. The same goes for the rows.
    const auto texturePoints = gridPoints(random, kGridHalves, c.rows, c.columns,
                                          std::max(tw, 2 * c.columns), std::max(th, 2 * c.rows));
    std::ostringstream model;
    // Nine significant digits are enough to tell neighbouring floats apart, so the hair-wide
    // differences of the near-parallel grids survive being written as text.
    model << std::setprecision(9) << "<VirtualVisionModel Resolution=\"72\" SizeX=\"" << c.width
          << "\" SizeY=\"" << c.height << "\"><Panel Light=\"" << random.between(-50, 100)
          << "\"><Texture Resolution=\"72\"/>";
    for (int g = 0; g < 2; ++g) {
        const auto& xy = g == 0 ? modelPoints : texturePoints;
        model << (g == 0 ? "<ModelGrid>" : "<TextureGrid>") << "<Grid Rows=\"" << c.rows
              << "\" Columns=\"" << c.columns << "\">";
        // The separator goes before each point except the first, so the list does not end in a
        // semicolon.
        for (size_t k = 0; k < xy.size(); ++k)
            model << (k ? ";" : "") << xy[k].first << "," << xy[k].second;
        model << "</Grid>" << (g == 0 ? "</ModelGrid>" : "</TextureGrid>");
    }
    model << "</Panel></VirtualVisionModel>";
    c.model = model.str();
    return c;
}

VipsImage* memoryImage(uint32_t seed, int w, int h, int bands, bool sixteen)
{
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * size_t(bands));
    // The lowest bit of the seed chooses between noise and pixels that alternate 128 and 127. The
    // texture's seed is the photograph's with 0x3333 flipped, which changes that bit, so in each
    // case one of the two is noise and the other alternates.
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] =
            (seed & 1) ? noise(seed, int(k), 2, 0) : uint8_t((k / size_t(bands)) % 2 ? 127 : 128);
    // libvips copies the pixels here, so the image does not depend on the local vector.
    VipsImage* memory = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), w, h, bands,
                                                        VIPS_FORMAT_UCHAR);
    const VipsInterpretation type = bands >= 4   ? VIPS_INTERPRETATION_CMYK
                                    : bands == 3 ? VIPS_INTERPRETATION_sRGB
                                                 : VIPS_INTERPRETATION_B_W;
    VipsImage* typed = nullptr;
    // libvips counts resolution in pixels per millimetre, so 72 / 25.4 is 72 to the inch, the
    // resolution the model states.
    vips_copy(memory, &typed, "interpretation", type, "xres", 72 / 25.4, "yres", 72 / 25.4,
              nullptr);
    // The new image keeps its own reference to its input, so this one can be dropped at once.
    g_object_unref(memory);
    if (!sixteen)
        return typed;
    VipsImage* wide = nullptr;
    // The cast keeps the numbers and does not scale them: 128 stays 128 in 16 bits, so the wide
    // images hold small values.
    vips_cast(typed, &wide, VIPS_FORMAT_USHORT, nullptr);
    g_object_unref(typed);
    return wide;
}

// The build's result, the bands, then the pixels.
std::vector<uint8_t> runOperation(const OperationCase& c, const std::string& path)
{
    Random random(c.seed);
    // Each case overwrites the same file. The stream is a temporary that closes at the end of the
    // statement, so the text is on disk before the operation opens it.
    std::ofstream(path) << c.model;
    VipsImage* photo = memoryImage(c.seed, c.width, c.height, c.channels, c.sixteen);
    vvTxtrPrms record;
    // Zeroes the whole record first, so fields not set below do not carry leftover stack bytes
    // into the result.
    std::memset(&record, 0, sizeof(record));
    record.mode = 1;
    record.scale = 1;
    record.repeat = random.below(2);
    const int kinds[] = {1, 3, 4};
    VipsImage* texture = memoryImage(c.seed ^ 0x3333u, random.between(1, 40), random.between(1, 40),
                                     kinds[random.below(3)], c.textureSixteen);
    VipsImage* out = vips_image_new();
    const int built = qor_virtualvision(photo, out, 1, &texture, &record, path.c_str(), 0, 0, 0,
                                        1.0, 0, 0, c.flags);
    // A refused build has a digest too: its code cut to a byte (-1 becomes 255) and a 0 for the
    // bands. A case that changes from refused to built is thereby noticed.
    std::vector<uint8_t> bytes{uint8_t(built), uint8_t(built == 0 ? out->Bands : 0)};
    if (built == 0) {
        // libvips computes pixels when they are read, so the number of threads has to be set
        // around the reading and not around the build.
        const int before = vips_concurrency_get();
        vips_concurrency_set(c.threads);
        // With a tile as large as the longer side, a single region covers the whole result.
        const int tile = c.tile ? c.tile : std::max(out->Xsize, out->Ysize);
        const std::vector<uint8_t> pixels =
            readInRandomRegions(out, tile, size_t(VIPS_IMAGE_SIZEOF_PEL(out)), random);
        bytes.insert(bytes.end(), pixels.begin(), pixels.end());
        vips_concurrency_set(before);
    }
    // Drops the message a refused build leaves in the process-wide error buffer, so it does not
    // pile up over the cases.
    vips_error_clear();
    g_object_unref(out);
    g_object_unref(texture);
    g_object_unref(photo);
    return bytes;
}

constexpr int kOperationCases = 300;

// Each included file holds only string literals, which the compiler joins into one constant. The
// file names match the names given to Digests plus .inc, so a recorded file can take the place of
// the included one as it is.
const char* const kRecordedCells =
#include "ProbeVirtualVisionFallbackCells.inc"
    ;
const char* const kRecordedAverages =
#include "ProbeVirtualVisionFallbackAverages.inc"
    ;
const char* const kRecordedFilter =
#include "ProbeVirtualVisionFallbackFilter.inc"
    ;
const char* const kRecordedOperation =
#include "ProbeVirtualVisionFallbackOperation.inc"
    ;

// Every point's construction, whole and by two, three and four, gives the plain
// construction's doubles.
TEST(ProbeVirtualVisionFallback, CellConstructionMatchesThePlainOne)
{
    Digests digests("ProbeVirtualVisionFallbackCells", kRecordedCells);
    int failures = 0;
    // Stops after 20 groups that differ, since a change in the construction would otherwise report
    // hundreds.
    for (int group = 0; group * kCellsPerDigest < kCells && failures < 20; ++group) {
        Digest digest;
        // Hashes the ten cells' digests into one. A failure names the group only: group 12 means
        // one or more of the cells 120 to 129.
        for (int k = group * kCellsPerDigest; k < (group + 1) * kCellsPerDigest; ++k)
            digest.add(uint64_t(cellDigest(makeCell(k))));
        if (!digests.check(group, digest.value(),
                           "cells from " + std::to_string(group * kCellsPerDigest)))
            ++failures;
    }
}

// Averages on and a hair from x.5 round as the division does.
TEST(ProbeVirtualVisionFallback, AreaAverageMatchesThePlainOne)
{
    Digests digests("ProbeVirtualVisionFallbackAverages", kRecordedAverages);
    // The text collects the ten footprints of the group, so a failing message shows each candidate
    // with its result.
    for (int group = 0; group * kAveragesPerDigest < kAverages; ++group) {
        Digest digest;
        std::string what;
        for (int k = group * kAveragesPerDigest; k < (group + 1) * kAveragesPerDigest; ++k)
            digest.add(uint64_t(averageDigest(k, &what)));
        digests.check(group, digest.value(), what);
    }
}

// The filter's bytes over grids of such cells.
TEST(ProbeVirtualVisionFallback, FilterMatchesThePlainConstruction)
{
    Digests digests("ProbeVirtualVisionFallbackFilter", kRecordedFilter);
    // The index is both the seed of the case and the position of its digest, so cases can be added
    // only at the end if the recorded ones are to stay valid.
    for (int index = 0; index < kFilterCases; ++index) {
        const FilterCase c = makeFilterCase(index);
        const std::vector<uint8_t> out = renderFilter(c);
        Digest digest;
        for (uint8_t b : out)
            digest.add(uint64_t(b));
        digests.check(index, digest.value(), c.describe(index));
    }
}

// The operation's bytes over models of such grids, 8 and 16 bits.
TEST(ProbeVirtualVisionFallback, OperationMatchesThePlainConstruction)
{
    qorVV_install();
    char pattern[] = "/tmp/qorVVfbXXXXXX";
    // mkdtemp replaces the X letters in place, so pattern holds the real folder from here on, for
    // the model's path and for the removal at the end.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/model.xvm";
    Digests digests("ProbeVirtualVisionFallbackOperation", kRecordedOperation);
    for (int index = 0; index < kOperationCases; ++index) {
        const OperationCase c = makeOperationCase(index);
        const std::vector<uint8_t> bytes = runOperation(c, path);
        Digest digest;
        for (uint8_t b : bytes)
            digest.add(uint64_t(b));
        digests.check(index, digest.value(), c.describe(index));
    }
    // The file first and then the folder, because a folder that is not empty cannot be removed.
    std::remove(path.c_str());
    std::remove(pattern);
}

#if !defined(QOR_VV_FALLBACK_PLAIN)

// Pairs for hypot: random over the whole range, and at its decisions (ratios near sqrt 3,
// where its correction changes branch, near 2 and near 2^-54, where it adds; the limits of
// its ordinary range; equal, zero, subnormal, infinite, not a number).
std::pair<double, double> hypotPair(Random& random)
{
    const double inf = std::numeric_limits<double>::infinity();
    double x = 0, y = 0;
    switch (random.below(12)) {
    // Two magnitudes drawn independently over the whole range, so one often dwarfs the other.
    case 0:
        x = random.scaled(-1074, 1023);
        y = random.scaled(-1074, 1023);
        break;
    case 1:
        x = random.scaled(-30, 30);
        y = x * random.range(0.01, 100);
        break;
    case 2: // the branch of the correction
        y = random.scaled(-40, 40);
        // A few steps to either side of the ratio where the correction takes its other branch, so
        // both sides of the comparison are met.
        x = random.ulps(y * std::sqrt(3.0), random.between(-40, 40));
        break;
    case 3:
        y = random.scaled(-40, 40);
        x = random.ulps(2 * y, random.between(-8, 8));
        break;
    case 4: // where the smaller no longer counts
        x = random.scaled(-40, 40);
        // Here x + y already rounds to x, since 2^-54 of x is less than half a unit in its last
        // place. The neighbours test the decision to return the larger value.
        y = random.ulps(std::ldexp(x, -54), random.between(-8, 8));
        break;
    case 5: // the limits of the ordinary range, the inline one's and the library's
    {
        const int edges[] = {500, 511, -400, -511, 1023, -1022};
        const int e = edges[random.below(6)];
        // Starts within three steps of the chosen power of two, so the range tests are met from
        // below, on the limit and from above.
        x = random.ulps(std::ldexp(1.0, e), random.between(-3, 3));
        y = random.chance(50) ? random.ulps(x, random.between(-3, 3)) : x * random.range(0.001, 1);
        if (random.chance(30))
            y = std::ldexp(x, -random.between(1, 60));
        break;
    }
    case 6:
        x = y = random.scaled(-1074, 1023);
        break;
    case 7: {
        // Mixed special values have fixed answers: an infinity with a not-a-number gives infinity,
        // and two zeros of either sign give +0.
        const double odd[] = {0.0,
                              -0.0,
                              inf,
                              -inf,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max()};
        x = odd[random.below(8)];
        y = random.chance(50) ? odd[random.below(8)] : random.scaled(-60, 60);
        break;
    }
    case 8: // subnormal
        x = random.scaled(-1074, -1023);
        y = random.chance(50) ? random.scaled(-1074, -1023) : random.scaled(-1060, -990);
        break;
    case 9: // pixel-like differences: halves and small numbers
        x = random.between(-64, 64) / 2.0 + (random.chance(50) ? 0 : random.range(-1e-9, 1e-9));
        y = random.between(-64, 64) / 2.0;
        break;
    case 10: { // Pythagorean triples, exact
        const int triples[][2] = {{3, 4}, {5, 12}, {8, 15}, {7, 24}, {20, 21}, {9, 40}};
        const auto& t = triples[random.below(6)];
        // Scaling by a power of two keeps 3, 4, 5 exact down to 2^-1070. Near 2^1020 the larger
        // triples leave the range, since doubles end at 16 * 2^1020, and infinity is then the
        // expected answer.
        const int e = random.between(-1070, 1020);
        x = std::ldexp(double(t[0]), e);
        y = std::ldexp(double(t[1]), e);
        break;
    }
    default: // a lot apart
        x = random.scaled(-600, 600);
        // The ratio runs from about 2^-70 to 2^-39, so it covers both sides of the point where the
        // smaller value stops counting.
        y = x * std::ldexp(random.range(1, 2), -random.between(40, 70));
        break;
    }
    // The cases above mostly make x the larger and positive. Random signs and a swap also cover
    // the taking of absolute values and the ordering of the two.
    if (random.chance(50))
        x = -x;
    if (random.chance(50))
        y = -y;
    if (random.chance(50))
        std::swap(x, y);
    return {x, y};
}

// The half-pixel points through the library's direction, as the plain construction steps.
void libraryPoints(double slope, double x, double y, Corner* minus, Corner* plus)
{
    // The direction of the line is (c, s) with c not negative, so minus is the end with the
    // smaller or equal x. Slope 0 gives (x - 0.5, y) and (x + 0.5, y), and a huge slope moves
    // almost only y.
    double s = 0, c = 0;
    sincos(std::atan(slope), &s, &c);
    *minus = {x + -0.5 * c, y + -0.5 * s};
    *plus = {x + 0.5 * c, y + 0.5 * s};
}

double edgyCoordinate(Random& random)
{
    switch (random.below(7)) {
    case 0:
        return 0.0;
    case 1:
        return random.between(-2000, 2000) / 2.0;
    case 2:
        // Whole and half numbers at this distance are still exact, as doubles at 2^40 are 2^-12
        // apart.
        return random.sign() *
               (std::ldexp(1.0, random.between(20, 40)) + random.between(0, 8) / 2.0);
    case 3:
        return random.sign() * random.scaled(-1074, -1000);
    case 4:
        // Doubles beyond 2^53 are at least 2 apart, so there a step of half a pixel is lost in the
        // addition.
        return random.sign() * random.scaled(40, 60);
    case 5:
        return random.ulps(random.between(-100, 100) + 0.5, random.between(-3, 3));
    default:
        return random.range(-300, 300);
    }
}

// The inline hypot, one pair or many at a time, gives std::hypot's very double.
TEST(ProbeVirtualVisionFallback, HypotGivesTheLibrarysDouble)
{
    // A fixed seed, so each run tests the same pairs and a failure comes back.
    Random random(9001);
    constexpr int kPairs = 400000;
    int wrong = 0;
    double x[12], y[12], out[12];
    for (int k = 0; k < kPairs; ++k) {
        // The pairs fill twelve slots in turn, and each full set is then run through the grouped
        // versions. 400000 leaves 4 pairs over, which are tested singly only.
        const int at = k % 12;
        std::tie(x[at], y[at]) = hypotPair(random);
        const double expected = std::hypot(x[at], y[at]);
        const double got = NVirtualCell::Hypot(x[at], y[at]);
        // The counter rises only when the values differ, because the && stops before it otherwise.
        // The first ten differences are printed, and the later ones are still counted for the
        // final check.
        if (!same(got, expected) && wrong++ < 10)
            ADD_FAILURE() << "Hypot(" << hex(x[at]) << ", " << hex(y[at]) << ") = " << hex(got)
                          << ", the library's " << hex(expected);
        if (at == 11) {
            NVirtualCell::HypotEach<12>(x, y, out);
            for (int j = 0; j < 12; ++j)
                if (!same(out[j], std::hypot(x[j], y[j])) && wrong++ < 10)
                    ADD_FAILURE() << "HypotEach(" << hex(x[j]) << ", " << hex(y[j])
                                  << ") = " << hex(out[j]) << ", the library's "
                                  << hex(std::hypot(x[j], y[j]));
            // A group of two from the middle of the arrays, slots 4 and 5, so an input that does
            // not begin at the start of the array is tried as well.
            NVirtualCell::HypotEach<2>(x + 4, y + 4, out);
            for (int j = 0; j < 2; ++j)
                if (!same(out[j], std::hypot(x[4 + j], y[4 + j])) && wrong++ < 10)
                    ADD_FAILURE() << "HypotEach<2>(" << hex(x[4 + j]) << ", " << hex(y[4 + j])
                                  << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Where the quick half-pixel points are taken they are the library direction's points, and
// two lines at a time decide and give as one at a time.
TEST(ProbeVirtualVisionFallback, QuickHalfPixelPointsAreTheLibrarys)
{
    Random random(4242);
    constexpr int kPoints = 150000;
    int wrong = 0, taken = 0;
    for (int k = 0; k < kPoints; ++k) {
        const double slopes[2] = {random.chance(80) ? edgySlope(random) : random.range(-1e3, 1e3),
                                  edgySlope(random)};
        const double x = edgyCoordinate(random), y = edgyCoordinate(random);
        Corner minus[2], plus[2];
        // The result is a set of bits, one for each line: 2 means that the quick way was taken for
        // slopes[1] only.
        const int pair = NVirtualCell::NearPointsPair(slopes, x, y, minus, plus);
        for (int j = 0; j < 2; ++j) {
            Corner oneMinus, onePlus, libMinus, libPlus;
            const bool one = NVirtualCell::NearPoints(slopes[j], x, y, &oneMinus, &onePlus);
            libraryPoints(slopes[j], x, y, &libMinus, &libPlus);
            const std::string at =
                "slope " + hex(slopes[j]) + " at (" + hex(x) + ", " + hex(y) + ")";
            // Taking two lines together must not change the decision for either of them.
            if (one != bool(pair & (1 << j)) && wrong++ < 10)
                ADD_FAILURE() << "by two and alone decide apart: " << at;
            // Where the quick way declines there are no points to compare. The caller is left to
            // use the library's direction.
            if (!one)
                continue;
            ++taken;
            const bool sameAsLibrary = same(oneMinus.x, libMinus.x) &&
                                       same(oneMinus.y, libMinus.y) && same(onePlus.x, libPlus.x) &&
                                       same(onePlus.y, libPlus.y);
            const bool sameByTwo = same(oneMinus.x, minus[j].x) && same(oneMinus.y, minus[j].y) &&
                                   same(onePlus.x, plus[j].x) && same(onePlus.y, plus[j].y);
            if ((!sameAsLibrary || !sameByTwo) && wrong++ < 10)
                ADD_FAILURE() << at << ": quick (" << hex(oneMinus.x) << ", " << hex(oneMinus.y)
                              << ")/(" << hex(onePlus.x) << ", " << hex(onePlus.y)
                              << "), the library's (" << hex(libMinus.x) << ", " << hex(libMinus.y)
                              << ")/(" << hex(libPlus.x) << ", " << hex(libPlus.y) << ")"
                              << (sameByTwo ? "" : ", by two apart");
        }
    }
    EXPECT_EQ(wrong, 0);
    // the quick path was exercised, not only the fall-back
    EXPECT_GT(taken, kPoints / 4);
}

// Crossings taken two at a time are those taken one at a time, the point itself where a line
// does not cross.
TEST(ProbeVirtualVisionFallback, CrossingsByTwoAreThoseOneAtATime)
{
    Random random(777);
    int wrong = 0;
    // Makes a line through (x, y) of one of five kinds: a slope at the decisions, the vertical
    // marker, two points above each other, two points side by side, or two unrelated points.
    auto line = [&](double x, double y) {
        switch (random.below(5)) {
        case 0:
            return NVirtualCell::BySlopeAndPoint(edgySlope(random), x, y);
        case 1:
            return NVirtualCell::BySlopeAndPoint(4294967295.0, x, y);
        case 2:
            return NVirtualCell::ByPoints(x, y, x, y + random.range(-9, 9));
        case 3:
            return NVirtualCell::ByPoints(x, y, x + random.range(-9, 9), y);
        default:
            return NVirtualCell::ByPoints(x, y, edgyCoordinate(random), edgyCoordinate(random));
        }
    };
    for (int k = 0; k < 60000; ++k) {
        const double y = edgyCoordinate(random);
        double x[5];
        NVirtualCell::Line lines[5];
        for (int j = 0; j < 5; ++j) {
            x[j] = edgyCoordinate(random);
            lines[j] = line(x[j], y);
        }
        // Sometimes the other line has the slope of some of them.
        NVirtualCell::Line other = line(edgyCoordinate(random), edgyCoordinate(random));
        // Takes over the slope of one of the five lines, so that one line at least is parallel to
        // the other and the answer for no crossing is reached.
        if (random.chance(20))
            other = NVirtualCell::BySlopeAndPoint(lines[random.below(5)].slope,
                                                  edgyCoordinate(random), edgyCoordinate(random));
        Corner byTwo[5], byFive[5], byThree[3];
        // The groups of two and three together cover the five lines, the second starting at index
        // 2. The group of five covers them again in a different split, so a result that depends on
        // its place in the group shows up.
        NVirtualCell::CrossEach<2>(lines, other, x, y, byTwo);
        NVirtualCell::CrossEach<3>(lines + 2, other, x + 2, y, byThree);
        NVirtualCell::CrossEach<5>(lines, other, x, y, byFive);
        for (int j = 0; j < 5; ++j) {
            Corner one{x[j], y};
            // Sets the point again after a refusal, so the expected value does not depend on what
            // Cross left in it.
            if (!NVirtualCell::Cross(lines[j], other, &one))
                one = {x[j], y};
            const Corner& two = j < 2 ? byTwo[j] : byThree[j - 2];
            const bool ok = same(one.x, two.x) && same(one.y, two.y) && same(one.x, byFive[j].x) &&
                            same(one.y, byFive[j].y);
            if (!ok && wrong++ < 10)
                ADD_FAILURE() << "line " << hex(lines[j].A) << " " << hex(lines[j].B) << " "
                              << hex(lines[j].C) << " slope " << hex(lines[j].slope)
                              << " across slope " << hex(other.slope) << ": one at a time ("
                              << hex(one.x) << ", " << hex(one.y) << "), by two (" << hex(two.x)
                              << ", " << hex(two.y) << "), by five (" << hex(byFive[j].x) << ", "
                              << hex(byFive[j].y) << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A row's points together give what each gives alone, over the cells aimed at the decisions.
TEST(ProbeVirtualVisionFallback, RowTogetherGivesEachPointsOwn)
{
    int wrong = 0;
    // Each third cell keeps the test short. As 3 and 7 share no factor, the seven families are
    // still covered.
    for (int index = 0; index < kCells; index += 3) {
        const CellCase c = makeCell(index);
        NVirtualCell cell;
        cell.Set(c.a, c.b, c.c, c.d);
        // A cell has 66 points, so this makes 16 groups and leaves out the last two.
        for (size_t p = 0; p + 4 <= c.points.size(); p += 4) {
            // four points of one row: the row of the first, x of all four
            const double y = c.points[p].y;
            // The x values belong to different points while y is that of the first, so one group
            // can mix ordinary positions with vanishing points and take different branches for its
            // four members.
            const double x[4] = {c.points[p].x, c.points[p + 1].x, c.points[p + 2].x,
                                 c.points[p + 3].x};
            NVirtualCell::Span together[4];
            cell.AcrossEach<4>(x, y, together);
            for (int k = 0; k < 4; ++k) {
                NVirtualCell::Span s{};
                s.ok = cell.Across(x[k], y, &s.uMinus, &s.uPlus, &s.lengthH, &s.vMinus, &s.vPlus,
                                   &s.lengthV);
                const NVirtualCell::Span& t = together[k];
                // The six numbers are compared whatever ok says, so both ways must also agree on
                // what they leave behind when they refuse.
                const bool ok = s.ok == t.ok && same(s.uMinus, t.uMinus) &&
                                same(s.uPlus, t.uPlus) && same(s.lengthH, t.lengthH) &&
                                same(s.vMinus, t.vMinus) && same(s.vPlus, t.vPlus) &&
                                same(s.lengthV, t.lengthV);
                if (!ok && wrong++ < 10)
                    ADD_FAILURE() << c.describe(index) << " point (" << hex(x[k]) << ", " << hex(y)
                                  << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

#endif

} // namespace visionfallback
