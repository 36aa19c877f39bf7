// TDitherCluster.cpp (halftone)

#include "TDitherCluster.h"

#include "NAngle.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace {

// Largest cell and supercell arrays built; past them the screen uses the spot function directly
// (cell) or the cell (supercell), as when memory runs out.
constexpr int64_t kMaxCellEntries = int64_t(1) << 22;
constexpr int64_t kMaxSupercellEntries = int64_t(1) << 22;
constexpr int kMaxSuper = 4096;
constexpr double kMatch = 0.001;            // cell positions that repeat the origin's
constexpr int64_t kMaxScan = 64;            // positions compared back when merging equal ones
constexpr int64_t kBlock = 256;             // row pixels between exact position mappings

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
int32_t rankThreshold(int64_t rank, int64_t valid)
{
    const double t = (double(rank) * (255.0 / 256.0) / double(valid - 1) + 1.0 / 256.0) * 65535;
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

// The cell position and spot value of every pixel of a supercell.
struct SupercellPositions
{
    std::vector<double> u, v, spot;

    // group[p]: the distinct position of pixel p; threshold[g]: the threshold of position g.
    bool Rank(std::vector<int32_t>& threshold, std::vector<uint32_t>& group) const
    {
        std::vector<uint32_t> representative;
        _group(group, representative);
        if (representative.size() < 5)
            return false;
        const std::vector<uint32_t> ranked = _bySpot(representative);
        int64_t valid = 0;
        for (uint32_t g : ranked)
            valid += scaledSpot(spot[representative[g]], false) <= 65535;
        if (valid < 5)
            return false;
        threshold.assign(ranked.size(), 0);
        for (size_t t = 0; t < ranked.size(); ++t)
            threshold[ranked[t]] = rankThreshold(int64_t(t), valid);
        return true;
    }

private:
    // Positions equal within the tolerance in both coordinates count once.
    void _group(std::vector<uint32_t>& group, std::vector<uint32_t>& representative) const
    {
        const size_t n = u.size();
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return v[a] != v[b] ? v[a] < v[b] : u[a] < u[b];
        });
        group.assign(n, 0);
        for (uint32_t p : order) {
            int64_t found = -1;
            const int64_t oldest = std::max<int64_t>(0, int64_t(representative.size()) - kMaxScan);
            for (int64_t g = int64_t(representative.size()) - 1; g >= oldest; --g) {
                const uint32_t r = representative[size_t(g)];
                if (v[r] < v[p] - NAngle::kTolerance)
                    break;
                if (std::fabs(u[r] - u[p]) <= NAngle::kTolerance) {
                    found = g;
                    break;
                }
            }
            if (found < 0) {
                found = int64_t(representative.size());
                representative.push_back(p);
            }
            group[p] = uint32_t(found);
        }
    }

    // Positions by spot value; values equal within the tolerance by row, then column.
    std::vector<uint32_t> _bySpot(const std::vector<uint32_t>& representative) const
    {
        std::vector<uint32_t> ranked(representative.size());
        std::iota(ranked.begin(), ranked.end(), 0u);
        const auto spotOf = [&](uint32_t g) { return spot[representative[g]]; };
        std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) {
            return spotOf(a) != spotOf(b) ? spotOf(a) < spotOf(b) : a < b;
        });
        for (size_t first = 0; first < ranked.size();) {
            size_t last = first + 1;
            while (last < ranked.size() &&
                   spotOf(ranked[last]) - spotOf(ranked[last - 1]) <= NAngle::kTolerance)
                ++last;
            std::sort(ranked.begin() + first, ranked.begin() + last, [&](uint32_t a, uint32_t b) {
                const uint32_t ra = representative[a], rb = representative[b];
                return v[ra] != v[rb] ? v[ra] < v[rb] : u[ra] < u[rb];
            });
            first = last;
        }
        return ranked;
    }
};

} // namespace

TDitherCluster::TDitherCluster(int width, int height, double angle, double frequency,
                               double resX, double resY, double, double, bool, int gap,
                               int shape, int mode, bool minIsWhite, bool normalize, bool hiRes)
    : TDither(width, height, 2, minIsWhite, normalize, false, nullptr),
      resX(resX), resY(resY), effX(resX), effY(resY), gap(gap), gapRel(0), angle(angle),
      shape(shape), spot(nullptr), frequency(frequency), useSupercell(false),
      mode(uint32_t(mode)), periodX(0), periodY(0), aspect(1), sizeX(0), sizeY(0), sinA(0),
      cosA(1), superX(0), superY(0)
{
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(resX) || !usable(resY) || !usable(frequency) || !std::isfinite(angle))
        throw std::invalid_argument("screen resolution, frequency or angle unusable");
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
    for (size_t t = 0; t < items.size(); ++t)
        cell[size_t(items[t].row) * sizeX + items[t].column] =
            uint16_t(rankThreshold(int64_t(t), valid) - 1);
}

// Thresholds of a tile of whole cells, ranked over the distinct cell positions it holds.
bool TDitherCluster::_doInicialitzarCAS(int width)
{
    if (!_superSize(width))
        return false;
    const size_t n = size_t(superX) * size_t(superY);
    SupercellPositions positions;
    positions.u.resize(n);
    positions.v.resize(n);
    positions.spot.resize(n);
    for (int64_t j = 0; j < superY; ++j)
        for (int64_t i = 0; i < superX; ++i) {
            double u = double(i), v = double(j);
            CalcularPosicio(u, v);
            const size_t p = size_t(i + j * superX);
            positions.u[p] = u;
            positions.v[p] = v;
            const double value = spot(u, v, gapRel);
            positions.spot[p] = value == value ? value : 1e9;
        }
    std::vector<int32_t> threshold;
    std::vector<uint32_t> group;
    if (!positions.Rank(threshold, group))
        return false;
    supercell.resize(n);
    for (size_t p = 0; p < n; ++p)
        supercell[p] = threshold[group[p]];
    return true;
}

// The smallest tile, within the limits, whose corners fall on the same cell position; then
// taken `mode` times in each direction.
bool TDitherCluster::_superSize(int width)
{
    double u0 = 0, v0 = 0;
    CalcularPosicio(u0, v0);
    u0 = foldEdge(u0);
    v0 = foldEdge(v0);
    const auto matches = [&](double x, double y) {
        CalcularPosicio(x, y);
        return std::fabs(foldEdge(x) - u0) <= kMatch && std::fabs(foldEdge(y) - v0) <= kMatch;
    };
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

int32_t TDitherCluster::Threshold(int64_t x, int64_t y) const
{
    if (useSupercell)
        return supercell[size_t(modulo(x, superX) + int64_t(superX) * modulo(y, superY))];
    double u = double(x), v = double(y);
    CalcularPosicio(u, v);
    if (cell.empty())
        return int32_t(std::clamp<int64_t>(scaledSpot(spot(u, v, gapRel), false), 0, 65536));
    const int64_t row = modulo(roundHalfAway((sizeY - 1) * (v + 1) / 2), sizeY);
    const int64_t column = modulo(roundHalfAway((sizeX - 1) * (u + 1) / 2), sizeX);
    return int32_t(cell[size_t(row * sizeX + column)]) + 1;
}

// Tone 0 writes nothing; a pixel whose tone reaches its threshold gets 1.
int TDitherCluster::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    const int n = _pixelCount(count);
    if (useSupercell)
        return _ditherSupercell(x, y, src, dst, n, stride);
    if (!cell.empty())
        return _ditherCell(x, y, src, dst, n, stride);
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

int TDitherCluster::_ditherSupercell(int x, int y, const unsigned short* src,
                                     unsigned char* dst, int n, int stride) const
{
    const int32_t* row = supercell.data() + size_t(superX) * size_t(modulo(y, superY));
    const int32_t* toneOf = tones.data();
    int64_t column = modulo(x, superX);
    int written = 0;
    const int32_t solid = gap == 0 ? 65535 : 65536;
    for (int i = 0; i < n; ++i, column = column + 1 == superX ? 0 : column + 1) {
        const size_t at = size_t(i) * size_t(stride);
        const int32_t tone = toneOf[src[at]];
        const int ink = (tone != 0) & ((tone >= solid) | (tone >= row[column]));
        const int old = dst[at];
        dst[at] = uint8_t(old + (1 - old) * ink);       // a pixel left white keeps its byte
        written += ink;
    }
    return written;
}

// The position is mapped exactly at the first pixel and at every kBlock-th image column, and
// stepped along the row in between, so any split of a row screens the same pixels. Steps run
// in 32-bit fractions of the cell period, whose overflow is the wrap into the next cell.
int TDitherCluster::_ditherCell(int x, int y, const unsigned short* src, unsigned char* dst,
                                int n, int stride) const
{
    constexpr double kFraction = 4294967296.0;
    const double scale = effX / resX / (aspect < 1 ? aspect : 1.0);
    const uint32_t dr = uint32_t(int64_t(std::llround(scale * cosA / periodX * kFraction)));
    const uint32_t ds = uint32_t(int64_t(std::llround(-scale * sinA / periodY * kFraction)));
    const uint64_t lastColumn = uint64_t(sizeX - 1), lastRow = uint64_t(sizeY - 1);
    const size_t stepRow = size_t(sizeX);
    const uint16_t* cells = cell.data();
    const int32_t* toneOf = tones.data();
    const int32_t solid = gap == 0 ? 65535 : 65536;
    uint32_t r = 0, s = 0;
    int written = 0;
    for (int i = 0; i < n; ++i, r += dr, s += ds) {
        const int64_t column0 = int64_t(x) + i;
        if (i == 0 || (column0 & (kBlock - 1)) == 0) {
            double r0, s0;
            _reduced(double(column0), double(y), r0, s0);
            r = uint32_t(uint64_t(r0 / periodX * kFraction));
            s = uint32_t(uint64_t(s0 / periodY * kFraction));
        }
        const size_t at = size_t(i) * size_t(stride);
        const int32_t tone = toneOf[src[at]];
        const size_t column = size_t((r * lastColumn + 0x80000000u) >> 32);
        const size_t row = size_t((((uint64_t(1) << 32) - s) * lastRow + 0x80000000u) >> 32);
        const int32_t below = cells[row * stepRow + column];
        const int ink = (tone != 0) & ((tone >= solid) | (tone > below));
        const int old = dst[at];
        dst[at] = uint8_t(old + (1 - old) * ink);       // a pixel left white keeps its byte
        written += ink;
    }
    return written;
}
