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
constexpr int64_t kBlock = 256;             // row pixels between exact position mappings
constexpr double kSameSample = 1e-6;        // cell positions of pixels a whole pixel tile apart
// Thresholds are ranked over one repeat of the screen's pixels up to this many pixels a side,
// and over a patch of this side where the screen does not repeat within it.
constexpr int64_t kMaxRepeat = 1024;

// A supercell pixel's order key: its spot value in 2^-36 steps (values of inked pixels lie
// below 2), then the pixel, so that equal values rank by pixel.
constexpr int kPixelBits = 26;
static_assert(TDitherCluster::kMaxSupercellEntries <= int64_t(1) << kPixelBits,
              "every supercell pixel fits its key");
constexpr uint64_t kPixelMask = (uint64_t(1) << kPixelBits) - 1;
constexpr uint64_t kNeverKey = ~uint64_t(0);   // a pixel never inked
// Pixels outside the measured area are placed by their spot value in steps of 2^-19.
constexpr int kValueShift = kPixelBits + 36 - 19;
constexpr size_t kValueSteps = size_t(1) << 20;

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

// The threshold of an entry read by `own` of the `total` measured pixels that can be inked,
// `below` of them ranked before it: the middle of the step its pixels make, so that a tint
// inks the share of the pixels nearest to its tone.
int32_t shareThreshold(int64_t below, int64_t own, int64_t total)
{
    const double t = (double(below) + double(own) / 2) / double(total) * 65535;
    return int32_t(std::clamp<int64_t>(roundHalfAway(t), 1, 65535));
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

int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Greatest common divisor g of a and b, with g = a * x + b * y.
int64_t extendedGcd(int64_t a, int64_t b, int64_t& x, int64_t& y)
{
    int64_t x0 = 1, y0 = 0, x1 = 0, y1 = 1;
    while (b != 0) {
        const int64_t q = floorDiv(a, b), r = a - q * b;
        a = b;
        b = r;
        const int64_t x2 = x0 - q * x1, y2 = y0 - q * y1;
        x0 = x1;
        y0 = y1;
        x1 = x2;
        y1 = y2;
    }
    if (a < 0) {
        a = -a;
        x0 = -x0;
        y0 = -y0;
    }
    x = x0;
    y = y0;
    return a;
}

// How far a tile may move the screen: its ruling and its angle.
constexpr double kTileRuling = 0.0009;
constexpr double kTileAngle = 0.045; // degrees

// The share of a step between two counts of its pixels at which each of the m x n cells of a
// tile inks its next pixel: evenly spaced from half a share of a cell to one less, handed out in
// the order of a two-dimensional low-discrepancy sequence over the cells, so that cells alike
// take turns, any few neighbours together print the tone between two counts, and a ramp steps
// in fractions of a pixel per cell.
std::vector<double> cellOffsets(int64_t m, int64_t n)
{
    std::vector<std::pair<double, int64_t>> order;
    order.reserve(size_t(m * n));
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) {
            const double a = double(i) * 0.7548776662466927 + double(j) * 0.5698402909980532;
            order.emplace_back(a - std::floor(a), j * m + i);
        }
    std::sort(order.begin(), order.end());
    std::vector<double> offsets(order.size());
    for (size_t k = 0; k < order.size(); ++k)
        offsets[size_t(order[k].second)] = (double(k) + 0.5) / double(order.size());
    return offsets;
}

uint64_t orderKey(double spotValue, int64_t pixel)
{
    return uint64_t(std::clamp(spotValue, 0.0, 1.9999999) * 68719476736.0) << kPixelBits |
           uint64_t(pixel);
}

} // namespace

TDitherCluster::TDitherCluster(int width, int height, double angle, double frequency, double resX,
                               double resY, double, double, bool, int gap, int shape, int mode,
                               bool minIsWhite, bool normalize, bool hiRes)
    : TDither(width, height, 2, minIsWhite, normalize, false, nullptr), resX(resX), resY(resY),
      effX(resX), effY(resY), gap(gap), gapRel(0), angle(angle), shape(shape), spot(nullptr),
      frequency(frequency), useSupercell(false), mode(uint32_t(mode)), periodX(0), periodY(0),
      aspect(1), sizeX(0), sizeY(0), measureX(0), measureY(0), sinA(0), cosA(1), superX(0),
      superY(0), tileW(0), tileH(0), tileShift(0), tileV{}, tileCells{}
{
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!UsableResolution(resX) || !UsableResolution(resY))
        throw std::invalid_argument("screen resolution out of range");
    if (!(frequency >= kMinFrequency && frequency <= kMaxFrequency))
        throw std::invalid_argument("screen frequency out of range");
    if (!std::isfinite(angle))
        throw std::invalid_argument("screen angle out of range");
    this->angle = BoundedAngle(angle);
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
    if (mode != kSeamless && _doInicialitzarTile(width))
        return;
    if (mode != kNoSupercell && mode != kSeamless && !hexagon)
        useSupercell = _doInicialitzarCAS(width);
    if (!useSupercell)
        _doInicialitzarCELL();
}

TDitherCluster::~TDitherCluster() = default;

// The screen repeats every turn: an angle beyond one turn either way is taken modulo 360
// (exactly, so any finite angle gives the geometry of its remainder); ±360 stay as they are.
double TDitherCluster::BoundedAngle(double angle)
{
    return std::fabs(angle) > 360 ? std::fmod(angle, 360) : angle;
}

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

// Thresholds of one cell, oversampled. The entries are ordered by spot value (then row, then
// column), and each one's threshold is the share of the measured pixels that read entries
// before it, as the screen draws them: over one repeat of the pixels' cell positions, or a
// patch where they do not repeat.
void TDitherCluster::_doInicialitzarCELL()
{
    cell.clear();
    std::vector<uint32_t>().swap(measured);
    measureX = measureY = 0;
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
    const auto entryOf = [&](const Item& item) { return size_t(item.row) * sizeX + item.column; };

    int64_t tileX = kMaxRepeat, tileY = kMaxRepeat;
    _pixelRepeat(tileX, tileY);
    measureX = int32_t(std::max<int64_t>(1, std::min<int64_t>(tileX, width)));
    measureY = int32_t(tileY);
    std::vector<uint32_t> reads(items.size(), 0), row(static_cast<size_t>(measureX));
    for (int64_t y = 0; y < measureY; ++y) {
        _cellEntries(0, y, measureX, row.data());
        for (uint32_t e : row)
            ++reads[e];
    }
    int64_t validReads = 0;
    for (const Item& item : items)
        validReads += item.value < 65536 ? reads[entryOf(item)] : 0;
    const bool inkable = validReads > 0;
    if (!inkable) {
        // no measured pixel can be inked (a gap over all of them): rank the entries alone
        std::fill(reads.begin(), reads.end(), 1);
        validReads = valid;
    }
    cell.resize(items.size());
    int64_t before = 0;
    for (const Item& item : items) {
        const size_t at = entryOf(item);
        if (item.value >= 65536) {
            cell[at] = 65535;
            continue;
        }
        cell[at] = uint16_t(shareThreshold(before, reads[at], validReads) - 1);
        before += reads[at];
    }
    if (inkable) {
        measured.assign(size_t(kTones) + 1, 0);
        for (size_t e = 0; e < cell.size(); ++e)
            measured[size_t(cell[e]) + 1] += reads[e];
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

// The smallest tile of pixels over which the pixels' cell positions repeat, when it is at most
// kMaxRepeat pixels either way; otherwise false, and the tile is left as it was.
bool TDitherCluster::_pixelRepeat(int64_t& tileX, int64_t& tileY) const
{
    const auto repeats = [&](double x, double y) {
        return _onOriginPosition(x, y, kSameSample);
    };
    int64_t repeatX = 0, repeatY = 0;
    for (int64_t x = 1; x <= kMaxRepeat && !repeatX; ++x)
        if (repeats(double(x), 0))
            repeatX = x;
    for (int64_t y = 1; y <= kMaxRepeat && !repeatY && repeatX; ++y)
        if (repeats(0, double(y)))
            repeatY = y;
    if (!repeatX || !repeatY)
        return false;
    tileX = repeatX;
    tileY = repeatY;
    return true;
}

// The thresholds measured: each grey inks the pixels of the measured area whose threshold lies
// at or below its tone, as the rows screen them. Without a cell array, a fixed patch.
void TDitherCluster::_measure(int64_t* means)
{
    if (!measureX) {
        TDither::_measure(means);
        return;
    }
    const uint16_t* below1 = !tile.empty()  ? tile.data()
                             : useSupercell ? supercell.data()
                                            : cell.data();
    std::vector<int64_t> below(size_t(kTones) + 1, 0); // below[t]: pixels of threshold <= t
    std::vector<uint32_t> row(static_cast<size_t>(measureX));
    if (!measured.empty())
        std::copy(measured.begin(), measured.end(), below.begin());
    // kept by the build, once; measured again on a later call
    for (int64_t y = 0; y < measureY && measured.empty(); ++y) {
        if (!tile.empty()) {
            // the whole brick, or the image's columns where it is narrower than the brick
            const int64_t q = floorDiv(y, tileH);
            const uint32_t first = uint32_t((y - q * tileH) * tileW);
            int64_t column = modulo(-q * tileShift, tileW);
            for (int64_t x = 0; x < measureX; ++x, column = column + 1 == tileW ? 0 : column + 1)
                row[size_t(x)] = first + uint32_t(column);
        } else if (useSupercell) {
            const uint32_t first = uint32_t(superX) * uint32_t(y % superY);
            for (int64_t x = 0; x < measureX; ++x)
                row[size_t(x)] = first + uint32_t(x % superX);
        }
        else {
            _cellEntries(0, y, measureX, row.data());
        }
        for (uint32_t e : row)
            ++below[size_t(below1[e]) + 1];
    }
    std::vector<uint32_t>().swap(measured);
    for (size_t t = 1; t < below.size(); ++t)
        below[t] += below[t - 1];
    const double pixels = double(measureX) * double(measureY);
    const int32_t solid = gap == 0 ? 65535 : 65536;
    for (int a = 0; a < 256; ++a) {
        const int32_t tone = tones[size_t(minIsWhite ? a * 257 : 65535 - a * 257)];
        const int64_t inked = tone == 0 ? 0 : below[size_t(tone >= solid ? 65536 : tone)];
        const double sum =
            double(inked) * levelWeight[1] + (pixels - double(inked)) * levelWeight[0];
        means[a] = roundHalfAway(sum / pixels * 65535);
    }
}

// Thresholds of a tile of whole cells; a tile whose memory cannot be had is not built.
bool TDitherCluster::_doInicialitzarCAS(int width)
{
    if (!_superSize(width))
        return false;
    try {
        if (_rankSupercell())
            return true;
    }
    catch (const std::bad_alloc&) {
    }
    std::vector<uint16_t>().swap(supercell);
    std::vector<uint32_t>().swap(measured);
    measureX = measureY = 0;
    return false;
}

// Each pixel of the tile is ordered by its spot value (then by pixel), and its threshold is the
// share of the measured pixels ordered before it: over the tile itself, one repeat of the
// screen, or over a patch of the screen as drawn where the tile is larger.
bool TDitherCluster::_rankSupercell()
{
    const int64_t n = int64_t(superX) * int64_t(superY);
    const auto keyOf = [&](int64_t p) {
        double u = double(p % superX), v = double(p / superX);
        CalcularPosicio(u, v);
        const double s = spot(u, v, gapRel);
        return s == s && scaledSpot(s, false) <= 65535 ? orderKey(s, p) : kNeverKey;
    };
    const bool whole = superX <= kMaxRepeat && superY <= kMaxRepeat;
    measureX = int32_t(std::max<int64_t>(1, std::min<int64_t>(whole ? superX : kMaxRepeat, width)));
    measureY = int32_t(whole ? superY : kMaxRepeat);
    std::vector<uint64_t> keys;
    keys.reserve(size_t(measureX) * size_t(measureY));
    for (int64_t y = 0; y < measureY; ++y)
        for (int64_t x = 0; x < measureX; ++x)
            keys.push_back(keyOf(x % superX + int64_t(superX) * (y % superY)));
    std::sort(keys.begin(), keys.end());
    const size_t valid = size_t(std::lower_bound(keys.begin(), keys.end(), kNeverKey) -
                                keys.begin());
    if (valid < 5)
        return false;
    keys.resize(valid);

    // the pixels measured, walking their keys in order (a pixel read more than once by a patch
    // holds consecutive equal keys); then those not measured, placed among them
    supercell.assign(size_t(n), 65535);
    std::vector<bool> placed(size_t(n), false);
    for (size_t first = 0; first < valid;) {
        size_t last = first + 1;
        while (last < valid && keys[last] == keys[first])
            ++last;
        const size_t p = size_t(keys[first] & kPixelMask);
        supercell[p] = uint16_t(
            shareThreshold(int64_t(first), int64_t(last - first), int64_t(valid)) - 1);
        placed[p] = true;
        first = last;
    }
    if (measureX < superX || measureY < superY) {
        // below[i]: measured pixels of spot value step below i; a pixel takes the middle of
        // its step
        std::vector<uint32_t> below(kValueSteps + 1, 0);
        for (uint64_t k : keys)
            ++below[size_t(k >> kValueShift) + 1];
        for (size_t i = 1; i < below.size(); ++i)
            below[i] += below[i - 1];
        for (int64_t p = 0; p < n; ++p) {
            if (placed[size_t(p)])
                continue;
            const uint64_t k = keyOf(p);
            if (k == kNeverKey)
                continue;
            const size_t step = size_t(k >> kValueShift);
            supercell[size_t(p)] = uint16_t(
                shareThreshold(below[step], below[step + 1] - below[step], int64_t(valid)) - 1);
        }
    }
    measured.assign(size_t(kTones) + 1, 0);
    for (int64_t y = 0; y < measureY; ++y)
        for (int64_t x = 0; x < measureX; ++x)
            ++measured[size_t(supercell[size_t(x % superX + int64_t(superX) * (y % superY))]) + 1];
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

// The screen as a tile that repeats on the pixel grid (see the header). Returns false, leaving
// the screen as it was, where no such tile holds it: no whole-pixel vector close enough within
// the side, or more than kMaxTileEntries pixels.
bool TDitherCluster::_doInicialitzarTile(int width)
{
    const double sx = effX / resX / (aspect < 1 ? aspect : 1.0);
    const double sy = effY / resY * (aspect < 1 ? 1.0 : aspect);
    // the pixel steps of one cell along and across the screen
    const double e[2][2] = {{cosA * periodX / sx, sinA * periodX / sy},
                            {-sinA * periodY / sx, cosA * periodY / sy}};
    const int step = mode >= 1 && mode <= 4 && !kShapes[shape].hexagon ? int(mode) : 1;
    for (int k = 0; k < 2; ++k)
        if (!_tileVector(e[k][0], e[k][1], step, tileCells[k], tileV[k][0], tileV[k][1]))
            return false;
    const int64_t det = tileV[0][0] * tileV[1][1] - tileV[1][0] * tileV[0][1];
    // (cells smaller than a pixel make more cells than pixels)
    if (det == 0 || std::abs(det) > kMaxTileEntries ||
        tileCells[0] * tileCells[1] > kMaxTileEntries)
        return false;
    // the tile's pixels as a brick: tileH rows (the smallest row step of the repeat), each
    // tileW wide, a brick row below another moved by tileShift
    int64_t a = 0, b = 0;
    const int64_t h = extendedGcd(tileV[0][1], tileV[1][1], a, b);
    const int64_t w = std::abs(det) / h;
    tileH = int32_t(h);
    tileW = int32_t(w);
    tileShift = modulo(a * tileV[0][0] + b * tileV[1][0], w);
    try {
        _rankTile(tileCells[0], tileCells[1]);
    } catch (const std::bad_alloc&) {
        std::vector<uint16_t>().swap(tile);
    }
    if (tile.empty()) {
        tileW = tileH = 0;
        tileShift = 0;
        return false;
    }
    measureX = int32_t(tileW <= width ? tileW : std::max(1, width));
    measureY = int32_t(tileW <= width ? tileH : std::max<int64_t>(tileH, kMaxRepeat));
    return true;
}

// The shortest whole-pixel vector of a whole number of cells (a multiple of `step`, at least four
// cells where they fit the side) along the cell step (ex, ey), at most kMaxTileSide pixels long
// (or its first length), whose ruling and angle lie within the tile's limits.
bool TDitherCluster::_tileVector(double ex, double ey, int step, int64_t& cells, int64_t& vx,
                                 int64_t& vy) const
{
    const double sx = effX / resX / (aspect < 1 ? aspect : 1.0);
    const double sy = effY / resY * (aspect < 1 ? 1.0 : aspect);
    const double length = std::hypot(ex * sx, ey * sy), angleOf = std::atan2(ey * sy, ex * sx);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    const double side = std::hypot(ex, ey);
    int64_t first = step * ((4 + step - 1) / step);
    if (double(first) * side > kMaxTileSide)
        first = step;
    for (int64_t k = first; k == first || double(k) * side <= kMaxTileSide + 0.5; k += step) {
        const double cx = double(k) * ex, cy = double(k) * ey;
        if (std::fabs(cx) > kMaxTileEntries || std::fabs(cy) > kMaxTileEntries)
            return false;
        const int64_t ix = roundHalfAway(cx), iy = roundHalfAway(cy);
        if (ix == 0 && iy == 0)
            continue;
        const double px = double(ix) * sx, py = double(iy) * sy;
        const double ruling = length * double(k) / std::hypot(px, py) - 1;
        double turn = std::fabs(std::atan2(py, px) - angleOf) * NAngle::kDegree;
        turn = std::min(turn, 360 - turn);
        if (std::fabs(ruling) <= kTileRuling && turn <= kTileAngle) {
            cells = k;
            vx = ix;
            vy = iy;
            return true;
        }
    }
    return false;
}

// Each pixel of the tile is ranked among the pixels whose centres fall in its own cell, by spot
// value and then by its place in the brick; rank r of a cell of N pixels that can be inked takes
// the place (r + offset) / N, the cell's offset (cellOffsets) between 0 and 1, and the tile's
// pixels get thresholds in the order of their places, so each cell prints within one pixel of
// its count. The cell of a pixel is found exactly, from the tile's
// whole-pixel vectors of m and n cells.
void TDitherCluster::_rankTile(int64_t m, int64_t n)
{
    const int64_t pixels = int64_t(tileW) * tileH;
    int64_t det = tileV[0][0] * tileV[1][1] - tileV[1][0] * tileV[0][1];
    const int64_t sign = det < 0 ? -1 : 1;
    det *= sign;
    std::vector<uint32_t> cellOf(static_cast<size_t>(pixels));
    std::vector<uint64_t> keys(static_cast<size_t>(pixels));
    std::vector<uint32_t> count(size_t(m * n) + 1, 0);
    int64_t inkable = 0;
    for (int64_t y = 0; y < tileH; ++y)
        for (int64_t x = 0; x < tileW; ++x) {
            // the pixel in the tile's vectors, then in cells: whole part and place inside
            const int64_t a = m * sign * (tileV[1][1] * x - tileV[1][0] * y);
            const int64_t b = n * sign * (tileV[0][0] * y - tileV[0][1] * x);
            const int64_t i = floorDiv(a, det), j = floorDiv(b, det);
            const double u = 2 * double(a - i * det) / double(det) - 1;
            const double v = 1 - 2 * double(b - j * det) / double(det);
            const double value = spot(u, v, gapRel);
            const int64_t p = y * tileW + x;
            // without a gap every pixel can be inked, even where a spot function passes 1
            const bool valid = value == value && (gap <= 0 || scaledSpot(value, false) <= 65535);
            cellOf[size_t(p)] = uint32_t(modulo(i, m) + m * modulo(j, n));
            keys[size_t(p)] = valid ? orderKey(value, p) : kNeverKey;
            ++count[cellOf[size_t(p)] + 1];
            inkable += valid;
        }
    if (inkable == 0)
        return;
    for (size_t c = 1; c < count.size(); ++c)
        count[c] += count[c - 1];
    std::vector<uint64_t> byCell(static_cast<size_t>(pixels));
    std::vector<uint32_t> next(count.begin(), count.end() - 1);
    for (int64_t p = 0; p < pixels; ++p)
        byCell[next[cellOf[size_t(p)]]++] = keys[size_t(p)];
    std::vector<uint32_t>().swap(cellOf);
    std::vector<uint64_t>().swap(keys);

    // each pixel's place in its cell, (r + offset) / N; the tile's pixels are then ranked by
    // it (equal places by pixel), so no two pixels share a step where the tile has fewer pixels
    // than tones, and a tint inks its share of the tile
    std::vector<std::pair<double, uint32_t>> order;
    order.reserve(size_t(inkable));
    const std::vector<double> offsets = cellOffsets(m, n);
    for (int64_t c = 0; c < m * n; ++c) {
        const auto first = byCell.begin() + count[size_t(c)];
        const auto last = byCell.begin() + count[size_t(c) + 1];
        std::sort(first, last);
        const int64_t valid = std::lower_bound(first, last, kNeverKey) - first;
        const double offset = offsets[size_t(c)];
        for (int64_t r = 0; r < valid; ++r)
            order.emplace_back((double(r) + offset) / double(valid),
                               uint32_t(first[r] & kPixelMask));
    }
    std::vector<uint64_t>().swap(byCell);
    std::sort(order.begin(), order.end());
    tile.assign(static_cast<size_t>(pixels), 65535);
    for (size_t r = 0; r < order.size(); ++r)
        tile[order[r].second] =
            uint16_t(shareThreshold(int64_t(r), 1, int64_t(order.size())) - 1);
}

double TDitherCluster::TileFrequency() const
{
    if (tile.empty())
        return 0;
    const double sx = effX / resX / (aspect < 1 ? aspect : 1.0);
    const double sy = effY / resY * (aspect < 1 ? 1.0 : aspect);
    const double across = std::hypot(double(tileV[1][0]) * sx, double(tileV[1][1]) * sy);
    return std::max(effX, effY) / (across / double(tileCells[1]));
}

double TDitherCluster::TileAngle() const
{
    if (tile.empty())
        return 0;
    const double sx = effX / resX / (aspect < 1 ? aspect : 1.0);
    const double sy = effY / resY * (aspect < 1 ? 1.0 : aspect);
    return std::atan2(double(tileV[0][1]) * sy, double(tileV[0][0]) * sx) * NAngle::kDegree;
}

// The brick entry of pixel (x, y).
size_t TDitherCluster::_tileEntry(int64_t x, int64_t y) const
{
    const int64_t q = floorDiv(y, tileH);
    return size_t((y - q * tileH) * tileW + modulo(x - q * tileShift, tileW));
}

// A row reads its brick row from the pixel's column on, in runs up to the brick's edge.
template <class Sample>
int TDitherCluster::_ditherTile(int x, int y, const Sample* src, const int32_t* toneOf,
                                unsigned char* dst, int n, int stride) const
{
    const int64_t q = floorDiv(y, tileH);
    const uint16_t* row = tile.data() + size_t((y - q * tileH) * tileW);
    int64_t column = modulo(int64_t(x) - q * tileShift, tileW);
    const int32_t solid = gap == 0 ? 65535 : 65536;
    int written = 0;
    for (int i = 0; i < n;) {
        const int run = int(std::min<int64_t>(n - i, tileW - column));
        const uint16_t* entries = row + column;
        for (int j = 0; j < run; ++j) {
            const size_t at = size_t(i + j) * size_t(stride);
            int32_t tone = toneOf[src[at]];
            if constexpr (sizeof(Sample) != 1)
                tone = tone == 0 ? -1 : tone >= solid ? 65536 : tone;
            const int ink = tone > int32_t(entries[j]);
            dst[at] = uint8_t((dst[at] & (ink - 1)) | ink);
            written += ink;
        }
        i += run;
        column = 0;
    }
    return written;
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
    if (!tile.empty())
        return int32_t(tile[_tileEntry(x, y)]) + 1;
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
    if (!tile.empty())
        return _ditherTile(x, y, src, tones.data(), dst, n, stride);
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
    if (tile.empty() && (useSupercell || cell.empty()))
        return TDither::Dither(x, y, src, dst, count, stride);
    // the tones of the 256 samples, read without widening the row first: 0 as -1 and solid
    // tones as 65536, so that one comparison with the entry decides
    const int32_t solid = gap == 0 ? 65535 : 65536;
    int32_t toneOf[256];
    for (int v = 0; v < 256; ++v) {
        const int32_t tone = tones[size_t(v) * 257];
        toneOf[v] = tone == 0 ? -1 : tone >= solid ? 65536 : tone;
    }
    if (!tile.empty())
        return _ditherTile(x, y, src, toneOf, dst, _pixelCount(count), stride);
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

// The cell entries read by pixels (x, y) to (x + n - 1, y). The position is mapped exactly at
// the first pixel and at every kBlock-th image column, and stepped along the row in between, in
// 32-bit fractions of the cell period whose overflow is the wrap into the next cell. A stepped
// position that lies closer to a cell edge or to the edge of a cell entry than the stepping can
// stray is mapped exactly instead, so every pixel reads the entry that Threshold() reads.
void TDitherCluster::_cellEntries(int64_t x, int64_t y, int n, uint32_t* entries) const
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
    if (!stepped) {
        for (int i = 0; i < n; ++i)
            entries[i] = uint32_t(_cellEntry(x + i, y));
        return;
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
    for (int i = 0; i < n;) {
        const int64_t column0 = x + i;
        double r0, s0;
        _reduced(double(column0), double(y), r0, s0);
        const uint32_t r = uint32_t(int64_t(std::floor(r0 / periodX * kFraction)));
        const uint32_t s = uint32_t(int64_t(std::floor(s0 / periodY * kFraction)));
        const int m = int(std::min<int64_t>(n - i, kBlock - (column0 & (kBlock - 1))));
        uint32_t* block = entries + i;
        if (rowLoop(g, r, s, m, block))
            for (int j = 0; j < m; ++j)
                if (block[j] >= kNearEdge)
                    block[j] = uint32_t(_cellEntry(column0 + j, y));
        i += m;
    }
}

// Each row's entries are computed a block at a time, then its pixels screened.
template <class Sample>
int TDitherCluster::_ditherCell(int x, int y, const Sample* src, const int32_t* toneOf,
                                unsigned char* dst, int n, int stride) const
{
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
    uint32_t entries[kBlock];
    for (int i = 0; i < n;) {
        const int64_t column0 = int64_t(x) + i;
        const int m = int(std::min<int64_t>(n - i, kBlock - (column0 & (kBlock - 1))));
        _cellEntries(column0, y, m, entries);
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
