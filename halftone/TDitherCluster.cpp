// TDitherCluster.cpp (halftone)

#include "TDitherCluster.h"

#include "NAngle.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>
#include <numeric>
#include <stdexcept>

namespace {

// Largest cell array built; past it the screen uses the spot function directly, as when memory
// runs out. The supercell's cap is TDitherCluster::kMaxSupercellEntries (see the header).
constexpr int64_t kMaxCellEntries = int64_t(1) << 22;
constexpr int kMaxSuper = 4096;
static_assert(int64_t(4) * kMaxSuper * (kMaxSuper - 1) <= TDitherCluster::kMaxSupercellEntries,
              "every tile of the size search fits the supercell cap");
constexpr double kMatch = 0.001;            // cell positions that repeat the origin's
constexpr int64_t kMaxScan = 64;            // positions compared back when merging equal ones
constexpr double kFixedOne = 2147483648.0;  // cell positions in 2^-31 steps while ranking
constexpr int64_t kBlock = 256;             // row pixels between exact position mappings
constexpr double kSameSample = 1e-6;        // cell positions of pixels a whole pixel tile apart

// Marks a stepped cell entry to be mapped exactly; above every entry of a cell.
constexpr uint32_t kNearEdge = uint32_t(1) << 31;
static_assert(kMaxCellEntries <= int64_t(kNearEdge), "cell entries stay below the mark");

// The stepped cell position of a row and the margins past which it is mapped exactly.
struct CellSteps
{
    uint32_t dr, ds;                    // steps per pixel, in 2^-32 of a period
    uint32_t lastColumn, lastRow, rowLength;
    uint32_t edge, columnEdge, rowEdge;
};

// Cell entries of the m positions stepped from (r, s), in 32-bit lanes; an entry whose position
// lies near a cell or entry edge gets kNearEdge added, and the answer is then non-zero (s == 0
// is such a one, so 2^32 - s is used only where it fits 32 bits). The loop vectorises.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline uint32_t steppedLoop(const CellSteps& g, uint32_t r, uint32_t s, int m, uint32_t* entries)
{
    const auto nearEdge = [](uint32_t v, uint32_t margin) {
        return uint32_t(uint32_t(v + margin) < 2 * margin);
    };
    uint32_t anyNear = 0;
    for (int j = 0; j < m; ++j) {
        const uint32_t rj = r + uint32_t(j) * g.dr, sj = s + uint32_t(j) * g.ds;
        const uint64_t c = uint64_t(rj) * g.lastColumn + 0x80000000u;
        const uint64_t w = uint64_t(0u - sj) * g.lastRow + 0x80000000u;
        const uint32_t near = nearEdge(rj, g.edge) | nearEdge(sj, g.edge) |
                              nearEdge(uint32_t(c), g.columnEdge) |
                              nearEdge(uint32_t(w), g.rowEdge);
        entries[j] = uint32_t(w >> 32) * g.rowLength + uint32_t(c >> 32) + near * kNearEdge;
        anyNear |= near;
    }
    return anyNear;
}

using SteppedEntries = uint32_t (*)(const CellSteps&, uint32_t, uint32_t, int, uint32_t*);

uint32_t steppedPlain(const CellSteps& g, uint32_t r, uint32_t s, int m, uint32_t* entries)
{
    return steppedLoop(g, r, s, m, entries);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QOR_STEPPED_AVX2 1
__attribute__((target("avx2")))
uint32_t steppedAvx2(const CellSteps& g, uint32_t r, uint32_t s, int m, uint32_t* entries)
{
    return steppedLoop(g, r, s, m, entries);
}
#endif

bool cpuHasAvx2()
{
#ifdef QOR_STEPPED_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

SteppedEntries steppedEntriesOf(TDitherCluster::RowLoop loop)
{
#ifdef QOR_STEPPED_AVX2
    if (loop == TDitherCluster::kAvx2RowLoop)
        return steppedAvx2;
#endif
    (void)loop;
    return steppedPlain;
}

// The row loop in use; null until the first row, when the processor's is chosen by a plain CPU
// check in ordinary code: an ifunc resolver would run inside the dynamic loader, before
// instrumented code (coverage, sanitizers) may run.
std::atomic<SteppedEntries> usedSteppedEntries{nullptr};

SteppedEntries steppedEntries()
{
    SteppedEntries loop = usedSteppedEntries.load(std::memory_order_relaxed);
    if (!loop) {
        // first users racing each other all store the same choice; a forced one stays
        SteppedEntries chosen = steppedEntriesOf(TDitherCluster::RowLoopFor(cpuHasAvx2()));
        loop = usedSteppedEntries.compare_exchange_strong(loop, chosen) ? chosen : loop;
    }
    return loop;
}

const char* const kRampIdentity =
    "M0,0;L5,5;L10,10;L15,15;L20,20;L25,25;L30,30;L35,35;L40,40;L45,45;L50,50;L55,55;L60,60;"
    "L65,65;L70,70;L75,75;L80,80;L85,85;L90,90;L95,95;L100,100;";
const char* const kRamp0 =
    "M0,0;L1,5;L2,10;L4,15;L6,20;L10,25;L14,30;L19,35;L25,40;L32,45;L40,50;L47,55;L57,60;"
    "L67,65;L76,70;L85,75;L91,80;L95,85;L98,90;L99,95;L100,100;";
const char* const kRamp2 =
    "M0,0;L1,5;L2,10;L4,15;L8,20;L13,25;L18,30;L24,35;L32,40;L41,45;L50,50;L59,55;L68,60;"
    "L76,65;L82,70;L87,75;L92,80;L96,85;L98,90,L99,95;L100,100;";
const char* const kRamp3 =
    "M0,0;L4,5;L8,10;L13,15;L18,20;L23,25;L29,30;L35,35;L42,40;L47,45;L50,50;L53,55;L58,60;"
    "L65,65;L71,70;L77,75;L82,80;L87,85;L92,90;L96,95;L100,100;";
const char* const kRamp7 =
    "M0,0;L3,5;L7,10;L10,15;L14,20;L19,25;L23,30;L28,35;L34,40;L41,45;L51,50;L59,55;L66,60;"
    "L72,65;L77,70;L82,75;L86,80;L90,85;L93,90;L97,95;L100,100;";
const char* const kRamp12 =
    "M0,0;L1,5;L2,10;L5,15;L9,20;L15,25;L24,30;L33,35;L43,40;L53,45;L61,50;L68,55,L75,60;"
    "L81,65;L86,70;L90,75;L94,80;L97,85;L98,90;L99,95;L100,100;";
const char* const kRamp13 =
    "M0,0;L1,5;L2,10;L5,15;L9,20;L14,25;L20,30;L27,35;L36,40;L45,45;L55,50;L64,55;L73,60;"
    "L80,65;L86,70;L91,75;L95,80;L98,85;L99,90;L99.5,95;L100,100;";
const char* const kRamp15 =
    "M0,0;L8,5;L16,10;L23,15;L28,20;L29,25;L30,35;L31,45;L38,50;L48,55;L58,60;L67,65;L72,75;"
    "L73,80;L77,85;L84,90;L92,95;L100,100;";

struct ShapeRow
{
    SpotFunction plain;
    SpotFunction gapped;            // used instead when the gap is above 0
    const char* ramp;
    bool hexagon;
};

const ShapeRow kShapes[] = {
    {fn_round_normal, fn_round_gap, kRamp0, false},                 // 0
    {fn_line, fn_line, kRampIdentity, false},                       // 1
    {fn_diamond, fn_diamond, kRamp2, false},                        // 2
    {fn_euclidean, fn_euclidean, kRamp3, false},                    // 3
    {fn_cross, fn_cross, kRampIdentity, false},                     // 4
    {fn_lineX, fn_lineX, kRampIdentity, false},                     // 5
    {fn_lineY, fn_lineY, kRampIdentity, false},                     // 6
    {fn_double, fn_double, kRamp7, false},                          // 7
    {fn_cosinedot, fn_cosinedot, kRamp7, false},                    // 8
    {fn_doubledot, fn_doubledot, kRamp7, false},                    // 9
    {fn_inverteddouble, fn_inverteddouble, kRamp7, false},          // 10
    {fn_inverteddoubledot, fn_inverteddoubledot, kRamp7, false},    // 11
    {fn_invertedsimpledot, fn_invertedsimpledot, kRamp12, false},   // 12
    {fn_rhomboid, fn_rhomboid, kRamp13, false},                     // 13
    {fn_square, fn_square, kRampIdentity, false},                   // 14
    {fn_psDiamond, fn_psDiamond, kRamp15, false},                   // 15
    {fn_hexagon, fn_hexagon, kRampIdentity, true},                  // 16
    {fn_hexagon_round, fn_hexagon_round_gap, kRampIdentity, true},  // 17
    {fn_square_round, fn_square_round, kRampIdentity, false},       // 18
};
constexpr int kShapeCount = int(sizeof(kShapes) / sizeof(kShapes[0]));
constexpr int kDefaultShape = 3;

int64_t roundHalfAway(double v)
{
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

// A spot value times 65535, kept inside the int range (NaN counts as never inked).
int64_t scaledSpot(double s, bool round)
{
    double w = s * 65535;
    if (!(w == w) || w > 1e9)
        w = 1e9;
    w = std::max(w, -1e9);
    return round ? roundHalfAway(w) : int64_t(w);
}

// Thresholds run evenly from 256 to 65535 over the valid items; later ranks are never inked.
int32_t rankThreshold(double rank, int64_t valid)
{
    const double t = (rank * (255.0 / 256.0) / double(valid - 1) + 1.0 / 256.0) * 65535;
    return int32_t(std::min<int64_t>(roundHalfAway(t), 65536));
}

int64_t modulo(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

double foldEdge(double c)
{
    return std::fabs(std::fabs(c) - 1) <= NAngle::kTolerance ? std::fabs(c) : c;
}

// A cell position (-1 to 1) as an unsigned fixed-point key.
uint32_t fixedPosition(double c)
{
    return c == c ? uint32_t(std::clamp((c + 1) * kFixedOne, 0.0, 4294967295.0)) : 0;
}

// A pixel's cell position as fixed-point keys, and the pixel.
struct PositionKey
{
    uint32_t v, u, pixel;
};

bool byPosition(const PositionKey& a, const PositionKey& b)
{
    if (a.v != b.v)
        return a.v < b.v;
    return a.u != b.u ? a.u < b.u : a.pixel < b.pixel;
}

// Ranks positions sorted by byPosition: positions equal within the tolerance count once, with
// the spot value of their first pixel; each key's v becomes the index of its position, and
// below[position] its threshold - 1. With byPixels, a position weighs the pixels of the tile
// that read it (pixelsOf(key): the pixels a key stands for); otherwise each position one rank.
// False with fewer than 5 positions or 5 valid ones.
template <class SpotOf, class PixelsOf>
bool rankPositions(std::vector<PositionKey>& keys, SpotOf spotOf, bool byPixels,
                   PixelsOf pixelsOf, std::vector<uint16_t>& below)
{
    const uint32_t same = uint32_t(NAngle::kTolerance * kFixedOne);
    struct Recent
    {
        uint32_t v, u, position;
    };
    Recent recent[kMaxScan];
    size_t made = 0;
    std::vector<double> spots;
    std::vector<int64_t> pixels;        // of each position
    for (PositionKey& k : keys) {
        int64_t found = -1;
        for (size_t back = 0; back < std::min<size_t>(made, kMaxScan); ++back) {
            const Recent& r = recent[(made - 1 - back) % kMaxScan];
            if (uint64_t(r.v) + same < k.v)
                break;
            if ((r.u > k.u ? r.u - k.u : k.u - r.u) <= same) {
                found = r.position;
                break;
            }
        }
        if (found < 0) {
            found = int64_t(spots.size());
            const double value = spotOf(k.pixel);
            spots.push_back(value == value ? value : 1e9);
            pixels.push_back(0);
            recent[made % kMaxScan] = {k.v, k.u, uint32_t(found)};
            ++made;
        }
        if (byPixels)
            pixels[size_t(found)] += pixelsOf(k);
        k.v = uint32_t(found);
    }

    const size_t positions = spots.size();
    if (positions < 5)
        return false;
    int64_t valid = 0, validPixels = 0;
    for (size_t p = 0; p < positions; ++p)
        if (scaledSpot(spots[p], false) <= 65535) {
            ++valid;
            validPixels += pixels[p];
        }
    if (valid < 5)
        return false;
    // by spot value; values equal within the tolerance by position (row, then column)
    std::vector<uint32_t> ranked(positions);
    std::iota(ranked.begin(), ranked.end(), 0u);
    std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
        return spots[a] != spots[b] ? spots[a] < spots[b] : a < b;
    });
    for (size_t first = 0; first < positions;) {
        size_t last = first + 1;
        while (last < positions &&
               spots[ranked[last]] - spots[ranked[last - 1]] <= NAngle::kTolerance)
            ++last;
        std::sort(ranked.begin() + first, ranked.begin() + last);
        first = last;
    }
    // By pixels, a valid position's rank is the share of the tile's pixels ranked before it,
    // counted in positions of the mean size: each step inks the same share of the pixels, and
    // positions read equally often keep their plain rank.
    const double mean = byPixels ? double(validPixels) / double(valid) : 1.0;
    int64_t before = 0;
    below.assign(positions, 0);
    for (size_t t = 0; t < positions; ++t) {
        const uint32_t p = ranked[t];
        const bool inked = scaledSpot(spots[p], false) <= 65535;
        const double rank = byPixels && inked ? double(before) / mean : double(t);
        below[p] = uint16_t(rankThreshold(rank, valid) - 1);
        before += pixels[p];
    }
    return true;
}

} // namespace

TDitherCluster::TDitherCluster(int width, int height, double angle, double frequency,
                               double resX, double resY, double, double, bool, int gap,
                               int shape, int mode, bool minIsWhite, bool normalize, bool hiRes)
    : TDither(width, height, 2, minIsWhite, normalize, false, nullptr),
      resX(resX), resY(resY), effX(resX), effY(resY), gap(gap), gapRel(0), angle(angle),
      shape(shape), spot(nullptr), frequency(frequency), useSupercell(false),
      mode(uint32_t(mode)), periodX(0), periodY(0), aspect(1), sizeX(0), sizeY(0), repeatX(0),
      repeatY(0), sinA(0), cosA(1), superX(0), superY(0)
{
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!UsableResolution(resX) || !UsableResolution(resY))
        throw std::invalid_argument("screen resolution out of range");
    if (!(frequency >= kMinFrequency && frequency <= kMaxFrequency))
        throw std::invalid_argument("screen frequency out of range");
    if (!(std::fabs(angle) <= kMaxAngle))
        throw std::invalid_argument("screen angle out of range");
    if (hiRes) {
        effX = std::max(16 * frequency, resX);
        effY = std::max(16 * frequency, resY);
    }
    aspect = effX / effY;
    if (mode != 0)
        AdaptarTrama(this->frequency, this->angle, resX, resY, height, mode, shape);
    if (!usable(this->frequency) || !std::isfinite(this->angle))
        throw std::invalid_argument("screen cannot be adapted");

    const double cellSize = std::max(effX, effY) / this->frequency;
    periodX = periodY = cellSize;
    gapRel = gap / cellSize;
    // a gap as large as the cell leaves no dot (the spot functions divide by 1 - g)
    if (!(std::fabs(gapRel) < 1))
        throw std::invalid_argument("screen gap as large as the cell");
    _selectSpot(cellSize);
    sinA = std::sin(this->angle / NAngle::kDegree);
    cosA = std::cos(this->angle / NAngle::kDegree);

    const bool hexagon = kShapes[this->shape].hexagon;
    if (mode != kNoSupercell && mode != kSeamless && !hexagon)
        useSupercell = _doInicialitzarCAS(width);
    if (!useSupercell)
        _doInicialitzarCELL();
}

TDitherCluster::~TDitherCluster() = default;

bool TDitherCluster::UsableResolution(double res)
{
    return res >= kMinResolution && res <= kMaxResolution;
}

void TDitherCluster::_selectSpot(double cellSize)
{
    if (shape < 0 || shape >= kShapeCount)
        shape = kDefaultShape;
    const ShapeRow& row = kShapes[shape];
    spot = gap > 0 ? row.gapped : row.plain;
    if (row.hexagon)
        periodX = cellSize * 1.7142857142857142;
}

const char* TDitherCluster::GetNormalizeRamp() const
{
    return shape <= 15 ? kShapes[shape].ramp : kRampIdentity;
}

// Pixel coordinates to the cell position (u, v), each in [-1, 1].
void TDitherCluster::CalcularPosicio(double& x, double& y) const
{
    double r, s;
    _reduced(x, y, r, s);
    x = std::clamp((r - periodX / 2) / (periodX / 2), -1.0, 1.0);
    y = std::clamp((periodY - s - periodY / 2) / (periodY / 2), -1.0, 1.0);
}

// The pixel turned into the screen's frame and brought into one cell period.
void TDitherCluster::_reduced(double x, double y, double& r, double& s) const
{
    x = x * effX / resX;
    y = y * effY / resY;
    if (aspect < 1)
        x = x / aspect;
    else
        y = y * aspect;
    r = y * sinA + x * cosA;
    s = y * cosA - x * sinA;
    if (r > periodX)
        r -= std::trunc(r / periodX) * periodX;
    if (s > periodY)
        s -= std::trunc(s / periodY) * periodY;
    if (r < 0)
        r += std::ceil(-r / periodX) * periodX;
    if (s < 0)
        s += std::ceil(-s / periodY) * periodY;
}

// Thresholds of one cell, oversampled, ranked by spot value.
void TDitherCluster::_doInicialitzarCELL()
{
    cell.clear();
    if (std::ceil(periodX) < 3 || std::ceil(periodY) < 3)
        return;
    int64_t k = int64_t(std::max(2.0, 257 / periodX));
    int64_t sx = 0, sy = 0;
    for (; k >= 1; --k) {
        sx = int64_t(std::ceil(k * periodX));
        sy = int64_t(std::ceil(k * periodY));
        if (sx * sy <= kMaxCellEntries)
            break;
    }
    if (k < 1)
        return;
    sizeX = int32_t(sx);
    sizeY = int32_t(sy);

    struct Item
    {
        int32_t column, row;
        int64_t value;
    };
    std::vector<Item> items;
    items.reserve(size_t(sx * sy));
    int64_t valid = 0;
    const double spanX = k * periodX, spanY = k * periodY;
    for (int32_t i = 0; i < sizeY; ++i) {
        const double v = std::clamp(2 * (1 - std::fmod(i, spanY) / spanY) - 1, -1.0, 1.0);
        for (int32_t j = 0; j < sizeX; ++j) {
            const double u = std::clamp(2 * std::fmod(j, spanX) / spanX - 1, -1.0, 1.0);
            const int64_t w = scaledSpot(spot(u, v, gapRel), true);
            if (w < 0)
                throw std::logic_error("m_pCell[iSubsc] >= 0");
            items.push_back({j, i, w});
            valid += w < 65536;
        }
    }
    if (valid < 2)
        throw std::logic_error("screen cell has no dot");
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.value != b.value)
            return a.value < b.value;
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    cell.resize(items.size());
    const auto entryOf = [&](const Item& item) { return size_t(item.row) * sizeX + item.column; };

    // Where the pixels read only some entries (a screen whose pixels repeat their cell positions
    // over a small tile, as at 0 or 90 degrees), thresholds are ranked over the entries read, so
    // that each step inks the same share of the pixels.
    int64_t tileX = 0, tileY = 0;
    std::vector<uint32_t> reads;
    if (_pixelRepeat(tileX, tileY)) {
        reads = _entriesRead(tileX, tileY);
        repeatX = int32_t(tileX);
        repeatY = int32_t(tileY);
    }
    int64_t validReads = 0;
    if (!reads.empty())
        for (const Item& item : items)
            validReads += item.value < 65536 ? reads[entryOf(item)] : 0;
    if (validReads >= 2) {
        int64_t before = 0;
        for (const Item& item : items) {
            const size_t at = entryOf(item);
            if (!reads[at])
                continue;
            const bool inked = item.value < 65536;
            cell[at] = uint16_t((inked ? rankThreshold(double(before), validReads) : 65536) - 1);
            before += inked ? reads[at] : 0;
        }
        _spreadFromRead(reads);
        return;
    }
    for (size_t t = 0; t < items.size(); ++t)
        cell[entryOf(items[t])] = uint16_t(rankThreshold(double(t), valid) - 1);
}

// An entry no pixel of the tile reads takes the threshold of the nearest entry read, across the
// cell's edges too: pixels elsewhere in the image read it only when rounding moves a position
// of the tile over an entry's edge (or from one edge of the cell to the other).
void TDitherCluster::_spreadFromRead(const std::vector<uint32_t>& reads)
{
    std::vector<uint8_t> done(reads.size(), 0);
    std::vector<uint32_t> queue;
    queue.reserve(reads.size());
    for (size_t e = 0; e < reads.size(); ++e)
        if (reads[e]) {
            done[e] = 1;
            queue.push_back(uint32_t(e));
        }
    const uint32_t columns = uint32_t(sizeX), rows = uint32_t(sizeY);
    for (size_t next = 0; next < queue.size(); ++next) {
        const uint32_t e = queue[next], row = e / columns, column = e % columns;
        const uint32_t around[4] = {
            row * columns + (column + 1) % columns,
            row * columns + (column + columns - 1) % columns,
            (row + 1) % rows * columns + column,
            (row + rows - 1) % rows * columns + column,
        };
        for (uint32_t n : around)
            if (!done[n]) {
                done[n] = 1;
                cell[n] = cell[e];
                queue.push_back(n);
            }
    }
}

// Whether pixel (x, y) falls on the cell position of pixel (0, 0), within `tolerance`.
bool TDitherCluster::_onOriginPosition(double x, double y, double tolerance) const
{
    double u0 = 0, v0 = 0;
    CalcularPosicio(u0, v0);
    CalcularPosicio(x, y);
    return std::fabs(foldEdge(x) - foldEdge(u0)) <= tolerance &&
           std::fabs(foldEdge(y) - foldEdge(v0)) <= tolerance;
}

// The smallest tile of pixels over which the pixels' cell positions repeat: fewer than
// kMaxSuper pixels either way and at most kMaxCellEntries pixels. False when there is none:
// the pixels then fall all over the cell.
bool TDitherCluster::_pixelRepeat(int64_t& tileX, int64_t& tileY) const
{
    const auto repeats = [&](double x, double y) {
        return _onOriginPosition(x, y, kSameSample);
    };
    tileX = tileY = 0;
    for (int x = 1; x < kMaxSuper && !tileX; ++x)
        if (repeats(x, 0))
            tileX = x;
    for (int y = 1; y < kMaxSuper && !tileY; ++y)
        if (repeats(0, y))
            tileY = y;
    return tileX && tileY && tileX * tileY <= kMaxCellEntries;
}

// How many pixels of one repeat of the pixel grid over the cells read each cell entry.
std::vector<uint32_t> TDitherCluster::_entriesRead(int64_t tileX, int64_t tileY) const
{
    std::vector<uint32_t> reads(size_t(sizeX) * size_t(sizeY), 0);
    for (int64_t y = 0; y < tileY; ++y)
        for (int64_t x = 0; x < tileX; ++x)
            ++reads[_cellEntry(x, y)];
    return reads;
}

// Where the screen repeats over a known tile of pixels (the cell's pixel tile, or the supercell
// at 0 and 90 degrees), a fixed patch holds a part of a repeat and measures some thresholds
// more often than others; the means are taken over one whole repeat instead (the columns of
// the row width when it is narrower). Each pixel's threshold is counted once, and a grey inks
// the pixels whose threshold lies below its tone, as the rows screen it.
void TDitherCluster::_measure(int64_t* means)
{
    if (!repeatX) {
        TDither::_measure(means);
        return;
    }
    const int64_t columns = std::min<int64_t>(repeatX, width);
    std::vector<int64_t> below(size_t(kTones) + 1, 0);      // below[t]: pixels of entry < t
    for (int64_t y = 0; y < repeatY; ++y)
        for (int64_t x = 0; x < columns; ++x)
            ++below[size_t(Threshold(x, y))];
    for (size_t t = 1; t < below.size(); ++t)
        below[t] += below[t - 1];
    const double pixels = double(columns * repeatY);
    const int32_t solid = gap == 0 ? 65535 : 65536;
    for (int a = 0; a < 256; ++a) {
        const int32_t tone = tones[size_t(minIsWhite ? a * 257 : 65535 - a * 257)];
        const int64_t inked = tone == 0 ? 0 : below[size_t(tone >= solid ? 65536 : tone)];
        const double sum =
            double(inked) * levelWeight[1] + (pixels - double(inked)) * levelWeight[0];
        means[a] = roundHalfAway(sum / pixels * 65535);
    }
}

// The screen's axes lie along the pixel rows and columns (0, 90, 180 or 270 degrees).
bool TDitherCluster::_axisAligned() const
{
    return std::fabs(sinA) <= NAngle::kTolerance || std::fabs(cosA) <= NAngle::kTolerance;
}

// Thresholds of a tile of whole cells; a tile whose memory cannot be had is not built.
bool TDitherCluster::_doInicialitzarCAS(int width)
{
    if (!_superSize(width))
        return false;
    try {
        if (_rankSupercell()) {
            // at 0 and 90 degrees the tile is measured whole when normalising
            if (_axisAligned()) {
                repeatX = superX;
                repeatY = superY;
            }
            return true;
        }
    }
    catch (const std::bad_alloc&) {
    }
    std::vector<uint16_t>().swap(supercell);
    return false;
}

// Ranks the distinct cell positions of the tile by spot value. A rational screen repeats few
// positions over the tile: the pixels' fixed-point positions are gathered into a hash table
// (4 bytes a pixel). When the distinct ones pass an eighth of the pixels, all pixels are sorted
// by position instead (12 bytes a pixel). Either way the positions are ranked in the same order.
bool TDitherCluster::_rankSupercell()
{
    const size_t n = size_t(superX) * size_t(superY);
    const auto positionOf = [&](uint32_t p) {
        double u = double(p % uint32_t(superX)), v = double(p / uint32_t(superX));
        CalcularPosicio(u, v);
        return PositionKey{fixedPosition(v), fixedPosition(u), p};
    };
    const auto spotOf = [&](uint32_t p) {
        double u = double(p % uint32_t(superX)), v = double(p / uint32_t(superX));
        CalcularPosicio(u, v);
        return spot(u, v, gapRel);
    };
    std::vector<uint16_t> below;
    // At 0 and 90 degrees whole rows and columns of the tile lie on the cell's edges, where one
    // position is keyed twice (-1 and 1) and each key is read by fewer pixels than the others:
    // there the positions are ranked by the pixels that read them.
    const bool byPixels = _axisAligned();

    // distinct keys in the order of their first pixel; distinctOf[p]: the key of pixel p
    std::vector<uint32_t> distinctOf(n);
    std::vector<PositionKey> distinct;
    std::vector<uint32_t> slots(1024, 0);       // index + 1 into distinct, 0: free
    const auto slotOf = [&](const PositionKey& k) {
        const uint64_t key = uint64_t(k.v) << 32 | k.u;
        return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
    };
    bool few = true;
    for (uint32_t p = 0; p < n && few; ++p) {
        const PositionKey k = positionOf(p);
        size_t slot = slotOf(k);
        while (slots[slot] && (distinct[slots[slot] - 1].v != k.v ||
                               distinct[slots[slot] - 1].u != k.u))
            slot = (slot + 1) & (slots.size() - 1);
        if (!slots[slot]) {
            if (distinct.size() >= n / 8 + 5) {
                few = false;
                break;
            }
            distinct.push_back(k);
            slots[slot] = uint32_t(distinct.size());
            if (distinct.size() * 2 > slots.size()) {
                slots.assign(slots.size() * 2, 0);
                for (size_t d = 0; d < distinct.size(); ++d) {
                    size_t at = slotOf(distinct[d]);
                    while (slots[at])
                        at = (at + 1) & (slots.size() - 1);
                    slots[at] = uint32_t(d + 1);
                }
            }
            distinctOf[p] = uint32_t(distinct.size() - 1);
        }
        else {
            distinctOf[p] = slots[slot] - 1;
        }
    }
    std::vector<uint32_t>().swap(slots);

    if (few) {
        std::vector<uint32_t> pixelsOfDistinct(distinct.size(), 0);
        for (size_t p = 0; p < n; ++p)
            ++pixelsOfDistinct[distinctOf[p]];
        const auto pixelsOf = [&](const PositionKey& k) {
            return int64_t(pixelsOfDistinct[distinctOf[k.pixel]]);
        };
        std::sort(distinct.begin(), distinct.end(), byPosition);
        if (!rankPositions(distinct, spotOf, byPixels, pixelsOf, below))
            return false;
        // a distinct key's first pixel names it
        std::vector<uint32_t> positionOfDistinct(distinct.size());
        for (const PositionKey& k : distinct)
            positionOfDistinct[distinctOf[k.pixel]] = k.v;
        std::vector<PositionKey>().swap(distinct);
        supercell.assign(n, 0);
        for (size_t p = 0; p < n; ++p)
            supercell[p] = below[positionOfDistinct[distinctOf[p]]];
        return true;
    }

    std::vector<uint32_t>().swap(distinctOf);
    std::vector<PositionKey>().swap(distinct);
    std::vector<PositionKey> keys(n);
    for (uint32_t p = 0; p < n; ++p)
        keys[p] = positionOf(p);
    std::sort(keys.begin(), keys.end(), byPosition);
    const auto onePixel = [](const PositionKey&) { return int64_t(1); };
    if (!rankPositions(keys, spotOf, byPixels, onePixel, below))
        return false;
    supercell.assign(n, 0);
    for (const PositionKey& k : keys)
        supercell[k.pixel] = below[k.v];
    return true;
}

// The smallest tile, within the limits, whose corners fall on the same cell position; then
// taken `mode` times in each direction.
bool TDitherCluster::_superSize(int width)
{
    const auto matches = [&](double x, double y) { return _onOriginPosition(x, y, kMatch); };
    const int limitX = std::min(width, kMaxSuper);
    int64_t sx = 0;
    for (int x = 1; x < limitX && !sx; ++x)
        if (matches(x, 0))
            sx = x;
    if (!sx)
        sx = limitX < 2 ? 1 : limitX;
    int64_t sy = 0;
    for (int y = 1; y < kMaxSuper && !sy; ++y)
        if (matches(0, y))
            sy = y;
    if (!sy)
        sy = kMaxSuper;
    if (mode >= 1 && mode <= 4) {
        sx *= mode;
        sy *= mode;
    }
    if (sy >= kMaxSuper || sx * sy > kMaxSupercellEntries)
        return false;
    superX = int32_t(sx);
    superY = int32_t(sy);
    return true;
}

TDitherCluster::RowLoop TDitherCluster::RowLoopFor(bool cpuHasAvx2)
{
#ifdef QOR_STEPPED_AVX2
    if (cpuHasAvx2)
        return kAvx2RowLoop;
#endif
    (void)cpuHasAvx2;
    return kPlainRowLoop;
}

TDitherCluster::RowLoop TDitherCluster::UsedRowLoop()
{
    return steppedEntries() == steppedEntriesOf(kPlainRowLoop) ? kPlainRowLoop : kAvx2RowLoop;
}

bool TDitherCluster::UseRowLoop(RowLoop loop)
{
    if (loop != kPlainRowLoop && RowLoopFor(cpuHasAvx2()) != loop)
        return false;
    usedSteppedEntries.store(steppedEntriesOf(loop));
    return true;
}

int32_t TDitherCluster::Threshold(int64_t x, int64_t y) const
{
    if (useSupercell)
        return int32_t(supercell[size_t(modulo(x, superX) + int64_t(superX) * modulo(y, superY))]) +
               1;
    if (cell.empty()) {
        double u = double(x), v = double(y);
        CalcularPosicio(u, v);
        return int32_t(std::clamp<int64_t>(scaledSpot(spot(u, v, gapRel), false), 0, 65536));
    }
    return int32_t(cell[_cellEntry(x, y)]) + 1;
}

// The cell entry of a pixel, from its exact position.
size_t TDitherCluster::_cellEntry(int64_t x, int64_t y) const
{
    double u = double(x), v = double(y);
    CalcularPosicio(u, v);
    const int64_t row = modulo(roundHalfAway((sizeY - 1) * (v + 1) / 2), sizeY);
    const int64_t column = modulo(roundHalfAway((sizeX - 1) * (u + 1) / 2), sizeX);
    return size_t(row * sizeX + column);
}

// Tone 0 writes nothing; a pixel whose tone reaches its threshold gets 1.
int TDitherCluster::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    const int n = _pixelCount(count);
    if (useSupercell)
        return _ditherSupercell(x, y, src, dst, n, stride);
    if (!cell.empty())
        return _ditherCell(x, y, src, tones.data(), dst, n, stride);
    int written = 0;
    for (int i = 0; i < n; ++i) {
        const size_t at = size_t(i) * size_t(stride);
        const int32_t tone = tones[src[at]];
        if (tone != 0 && ((tone == 65535 && gap == 0) || tone >= Threshold(int64_t(x) + i, y))) {
            dst[at] = 1;
            ++written;
        }
    }
    return written;
}

int TDitherCluster::Dither(int x, int y, const unsigned char* src, unsigned char* dst,
                           int count, int stride)
{
    if (count <= 0)
        count = width;
    if (count <= 0 || stride < 1)
        return 0;
    if (useSupercell || cell.empty())
        return TDither::Dither(x, y, src, dst, count, stride);
    // the tones of the 256 samples, read without widening the row first: 0 as -1 and solid
    // tones as 65536, so that one comparison with the entry decides
    const int32_t solid = gap == 0 ? 65535 : 65536;
    int32_t toneOf[256];
    for (int v = 0; v < 256; ++v) {
        const int32_t tone = tones[size_t(v) * 257];
        toneOf[v] = tone == 0 ? -1 : tone >= solid ? 65536 : tone;
    }
    return _ditherCell(x, y, src, toneOf, dst, _pixelCount(count), stride);
}

int TDitherCluster::_ditherSupercell(int x, int y, const unsigned short* src,
                                     unsigned char* dst, int n, int stride) const
{
    const uint16_t* row = supercell.data() + size_t(superX) * size_t(modulo(y, superY));
    const int32_t* toneOf = tones.data();
    int64_t column = modulo(x, superX);
    int written = 0;
    const int32_t solid = gap == 0 ? 65535 : 65536;
    for (int i = 0; i < n; ++i, column = column + 1 == superX ? 0 : column + 1) {
        const size_t at = size_t(i) * size_t(stride);
        const int32_t tone = toneOf[src[at]];
        const int ink = (tone != 0) & ((tone >= solid) | (tone > row[column]));
        const int old = dst[at];
        dst[at] = uint8_t(old + (1 - old) * ink);       // a pixel left white keeps its byte
        written += ink;
    }
    return written;
}

// The position is mapped exactly at the first pixel and at every kBlock-th image column, and
// stepped along the row in between, in 32-bit fractions of the cell period whose overflow is
// the wrap into the next cell. A stepped position that lies closer to a cell edge or to the
// edge of a cell entry than the stepping can stray is mapped exactly instead, so every pixel
// reads the entry that Threshold() reads. Each block's entries are computed first, then its
// pixels screened.
template <class Sample>
int TDitherCluster::_ditherCell(int x, int y, const Sample* src, const int32_t* toneOf,
                                unsigned char* dst, int n, int stride) const
{
    constexpr double kFraction = 4294967296.0;
    const double scaleX = effX / resX / (aspect < 1 ? aspect : 1.0);
    const double scaleY = effY / resY * (aspect < 1 ? 1.0 : aspect);
    const double stepR = scaleX * cosA / periodX, stepS = -scaleX * sinA / periodY;
    const uint64_t lastColumn = uint64_t(sizeX - 1), lastRow = uint64_t(sizeY - 1);
    // the rounding of the steps over a block, and that of the exact mapping, which grows with
    // the coordinates; in 2^-32 of a period
    const double reach =
        (std::fabs(double(x)) + n + std::fabs(double(y))) * (std::fabs(scaleX) + std::fabs(scaleY));
    const double slack = (1.0 / (1 << 24) + 64 * reach * DBL_EPSILON / std::min(periodX, periodY)) *
                         kFraction;
    const bool stepped = slack * double(std::max(lastColumn, lastRow) + 1) < double(1 << 28) &&
                         std::fabs(stepR) < double(1 << 20) && std::fabs(stepS) < double(1 << 20);

    const uint16_t* cells = cell.data();
    const int32_t solid = gap == 0 ? 65535 : 65536;
    int written = 0;
    // a pixel inks when its tone, with 0 as -1 and solid tones as 65536, exceeds the entry
    const auto screen = [&](size_t at, size_t entry) {
        int32_t tone = toneOf[src[at]];
        if constexpr (sizeof(Sample) != 1)
            tone = tone == 0 ? -1 : tone >= solid ? 65536 : tone;
        const int ink = tone > int32_t(cells[entry]);
        // a pixel left white keeps its byte; no branch, as ink follows no pattern
        dst[at] = uint8_t((dst[at] & (ink - 1)) | ink);
        written += ink;
    };
    if (!stepped) {
        for (int i = 0; i < n; ++i)
            screen(size_t(i) * size_t(stride), _cellEntry(int64_t(x) + i, y));
        return written;
    }

    CellSteps g;
    g.dr = uint32_t(int64_t(std::llround(stepR * kFraction)));
    g.ds = uint32_t(int64_t(std::llround(stepS * kFraction)));
    g.lastColumn = uint32_t(lastColumn);
    g.lastRow = uint32_t(lastRow);
    g.rowLength = uint32_t(sizeX);
    g.edge = uint32_t(slack) + 2;
    g.columnEdge = uint32_t(uint64_t(g.edge) * lastColumn + 1);
    g.rowEdge = uint32_t(uint64_t(g.edge) * lastRow + 1);
    const SteppedEntries rowLoop = steppedEntries();
    uint32_t entries[kBlock];
    for (int i = 0; i < n;) {
        const int64_t column0 = int64_t(x) + i;
        double r0, s0;
        _reduced(double(column0), double(y), r0, s0);
        const uint32_t r = uint32_t(int64_t(std::floor(r0 / periodX * kFraction)));
        const uint32_t s = uint32_t(int64_t(std::floor(s0 / periodY * kFraction)));
        const int m = int(std::min<int64_t>(n - i, kBlock - (column0 & (kBlock - 1))));
        if (rowLoop(g, r, s, m, entries))
            for (int j = 0; j < m; ++j)
                if (entries[j] >= kNearEdge)
                    entries[j] = uint32_t(_cellEntry(column0 + j, y));
        if (stride == 1)
            for (int j = 0; j < m; ++j)
                screen(size_t(i + j), entries[j]);
        else
            for (int j = 0; j < m; ++j)
                screen(size_t(i + j) * size_t(stride), entries[j]);
        i += m;
    }
    return written;
}
