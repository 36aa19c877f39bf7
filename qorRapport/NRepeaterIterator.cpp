// NRepeaterIterator.cpp (qorRapport)

#include "NRepeaterIterator.h"

#include "NRepeater.h"
#include "URapportInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Index of a coordinate ratio: floor for t >= 0, ceil(t - 0.99999) below; held to the int range.
int indexOf(double t)
{
    double r = t >= 0 ? std::floor(t) : std::ceil(t - 0.99999);
    if (std::isnan(r))
        return 0;
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int clampInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

bool fitsInt(int64_t value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// a + b * c without overflow; false when the result does not fit.
bool addProduct(int64_t a, int64_t b, int64_t c, int64_t* result)
{
    int64_t product;
    return !__builtin_mul_overflow(b, c, &product) && !__builtin_add_overflow(a, product, result);
}

// tiles * step - (repeats - 1) * offset, held to the 64-bit range.
int64_t closingStep(int64_t tiles, int64_t step, int64_t repeats, int64_t offset)
{
    __int128 last = __int128(tiles) * step - __int128(repeats - 1) * offset;
    return static_cast<int64_t>(std::clamp<__int128>(last, std::numeric_limits<int64_t>::min(),
                                                     std::numeric_limits<int64_t>::max()));
}

// floor(distance / step) held to [low, high].
int64_t rowAtOrBelow(__int128 distance, int64_t step, int64_t low, int64_t high)
{
    __int128 q = distance / step;
    if (distance % step != 0 && ((distance < 0) != (step < 0)))
        --q;
    return static_cast<int64_t>(std::clamp<__int128>(q, low, high));
}

} // namespace

NRepeaterIterator::NRepeaterIterator(NRepeater* repeater)
    : mRepeater(repeater), mArea{0, 0, 0, 0}, mGeometry{}, mMinI(0), mMinJ(0), mMaxI(0),
      mMaxJ(0), mColumnsLeft(0), mRowsLeft(0), mI(0), mJ(0), mStepI(1), mStepJ(1), mH(0),
      mV(0), mPhase(0), mColumnSpan(false), mLeft(0), mRight(0), mSourceLeft(0)
{
}

NRepeaterIterator::~NRepeaterIterator()
{
}

void NRepeaterIterator::CalculateRepeatPosition(int* h, int* v, int i, int j, double scale)
{
    Geometry g = _scaled(scale);
    _closingSteps(g, 1, 1);
    int64_t hh = 0, vv = 0;
    if (_position(g, i, j, &hh, &vv)) {
        *h = clampInt(hh);
        *v = clampInt(vv);
    } else {
        *h = hh < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        *v = vv < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
}

void NRepeaterIterator::CalculateRepeatIndex(int x, int y, int* i, int* j, double scale)
{
    Geometry g = _scaled(scale);
    _closingSteps(g, 1, 1);
    CalculateRepeatIndex(x, y, g.oH, g.oV, g.hH, g.hV, g.lastV, g.vH, g.vV, g.lastH, i, j,
                         g.repeatsHMod, g.repeatsVMod);
}

// The cycle count q is floored, as the lattice positions floor it: for negative indices a
// truncated q would place the estimate a whole closing step away from the tile.
void NRepeaterIterator::CalculateRepeatIndex(int64_t x, int64_t y, int64_t oH, int64_t oV,
                                             int64_t hH, int64_t hV, int64_t lastV, int64_t vH,
                                             int64_t vV, int64_t lastH, int* i, int* j,
                                             int nRepeatsHMod, int nRepeatsVMod)
{
    if (nRepeatsVMod != 0) {
        *j = indexOf(double(y - oV) / double(vV));
        int64_t q = floorDiv(*j, nRepeatsVMod);
        *i = indexOf((double(x - oH) - double(vH) * double(*j - q) - double(lastH) * double(q))
                     / double(hH));
    } else if (nRepeatsHMod != 0) {
        *i = indexOf(double(x - oH) / double(hH));
        int64_t q = floorDiv(*i, nRepeatsHMod);
        *j = indexOf((double(y - oV) - double(hV) * double(*i - q) - double(lastV) * double(q))
                     / double(vV));
    } else {
        double numerator = double(oH) * double(hV) + double(y) * double(hH)
                           - double(oV) * double(hH) - double(x) * double(hV);
        *j = indexOf(numerator / (double(vV) * double(hH) - double(hV) * double(vH)));
        *i = indexOf((double(x - oH) - double(vH) * double(*j)) / double(hH));
    }
}

bool NRepeaterIterator::InitVRectRepeatIterator(NRect<int> area, NRect<int>* source,
                                                NRect<int>* destination, double scale)
{
    mArea = area;
    mColumnsLeft = 0;
    mGeometry = _scaled(scale);
    _closingSteps(mGeometry, mRepeater->NTilesHMod, mRepeater->NTilesVMod);
    if (area.IsEmpty() || !_isWalkable(mGeometry))
        return false;

    _indexBounds();
    if (mMinI > mMaxI || mMinJ > mMaxJ)
        return false;

    int direction = mRepeater->Direction;
    if (direction < 0 || direction > 3)
        direction = 0;
    bool columnsBack = direction >= 2;
    bool rowsUp = direction == 1 || direction == 3;
    mStepI = columnsBack ? -1 : 1;
    mStepJ = rowsUp ? -1 : 1;
    mI = columnsBack ? mMaxI : mMinI;
    mColumnsLeft = mMaxI - mMinI + 1;
    mRowsLeft = 0;
    return NextVRectRepeatIterator(source, destination);
}

NRepeaterIterator::Geometry NRepeaterIterator::_scaled(double scale) const
{
    const NRepeater& r = *mRepeater;
    auto scaled = [scale](int value) { return int64_t(URapportInfo::Round(value * scale)); };
    Geometry g{};
    g.sH = scaled(r.SizeH);
    g.sV = scaled(r.SizeV);
    g.oH = scaled(r.OriginH);
    g.oV = scaled(r.OriginV);
    g.hH = scaled(r.HOffsetH);
    g.hV = scaled(r.HOffsetV);
    g.vH = scaled(r.VOffsetH);
    g.vV = scaled(r.VOffsetV);
    g.repeatsHMod = r.NRepeatsHMod;
    g.repeatsVMod = r.NRepeatsVMod;
    return g;
}

// The steps that close a cycle: after tilesH (tilesV) whole tiles for the walk, after one tile
// for the index operations.
void NRepeaterIterator::_closingSteps(Geometry& g, int64_t tilesH, int64_t tilesV) const
{
    g.lastV = mRepeater->HOffsetVMod != 0 ? closingStep(tilesH, g.vV, g.repeatsHMod, g.hV) : 0;
    g.lastH = mRepeater->VOffsetHMod != 0 ? closingStep(tilesV, g.hH, g.repeatsVMod, g.vH) : 0;
}

// A positive tile and steps, steps that do not fold the lattice flat, closing steps in range.
bool NRepeaterIterator::_isWalkable(const Geometry& g) const
{
    __int128 determinant = __int128(g.vV) * g.hH - __int128(g.hV) * g.vH;
    return g.sH > 0 && g.sV > 0 && g.hH > 0 && g.vV > 0 && determinant != 0
           && fitsInt(g.lastV) && fitsInt(g.lastH);
}

// Index bounds from the repeat limits, else from the corners of the area widened by one tile.
void NRepeaterIterator::_indexBounds()
{
    const Geometry& g = mGeometry;
    const NRepeater& r = *mRepeater;
    int64_t left = int64_t(mArea.left) - g.sH;
    int64_t top = int64_t(mArea.top) - g.sV;
    int64_t right = int64_t(mArea.right) + g.sH - 1;
    int64_t bottom = int64_t(mArea.bottom) + g.sV - 1;

    int iLT, jLT, iLB, jLB, iRT, jRT, iRB, jRB;
    auto index = [&](int64_t x, int64_t y, int* i, int* j) {
        CalculateRepeatIndex(x, y, g.oH, g.oV, g.hH, g.hV, g.lastV, g.vH, g.vV, g.lastH, i, j,
                             g.repeatsHMod, g.repeatsVMod);
    };
    index(left, top, &iLT, &jLT);
    index(left, bottom, &iLB, &jLB);
    index(right, top, &iRT, &jRT);
    index(right, bottom, &iRB, &jRB);

    mMinI = r.NRepeatsLeft != -1 ? -int64_t(r.NRepeatsLeft) : std::min(iLT, iLB);
    mMinJ = r.NRepeatsTop != -1 ? -int64_t(r.NRepeatsTop) : std::min(jLT, jRT);
    mMaxI = r.NRepeatsRight != -1 ? int64_t(r.NRepeatsRight) : std::max(iRT, iRB);
    mMaxJ = r.NRepeatsBot != -1 ? int64_t(r.NRepeatsBot) : std::max(jLB, jRB);
}

// Lattice position of tile (i, j) with the closing steps of g; false when it lies
// beyond 64 bits (and so outside any area).
bool NRepeaterIterator::_position(const Geometry& g, int64_t i, int64_t j, int64_t* h,
                                  int64_t* v)
{
    if (g.repeatsVMod != 0) {
        int64_t q = floorDiv(j, g.repeatsVMod);
        return addProduct(g.oH, i, g.hH, h) && addProduct(*h, j - q, g.vH, h)
               && addProduct(*h, q, g.lastH, h) && addProduct(g.oV, j, g.vV, v);
    }
    if (g.repeatsHMod != 0) {
        int64_t q = floorDiv(i, g.repeatsHMod);
        return addProduct(g.oH, i, g.hH, h) && addProduct(g.oV, j, g.vV, v)
               && addProduct(*v, i - q, g.hV, v) && addProduct(*v, q, g.lastV, v);
    }
    return addProduct(g.oH, i, g.hH, h) && addProduct(*h, j, g.vH, h)
           && addProduct(g.oV, i, g.hV, v) && addProduct(*v, j, g.vV, v);
}

// Moves to the next column that has rows meeting the area, and to its first such row. Tile
// (i, j) of a column lies at V(0) + j * vV, so the rows follow from the area's top and bottom.
bool NRepeaterIterator::_startColumn()
{
    const Geometry& g = mGeometry;
    while (mColumnsLeft > 0) {
        int64_t i = mI;
        mI += mStepI;
        --mColumnsLeft;
        int64_t h0, v0;
        if (!_position(g, i, 0, &h0, &v0))
            continue;
        int64_t firstJ = rowAtOrBelow(__int128(mArea.top) - g.sV - v0, g.vV, mMinJ - 1, mMaxJ) + 1;
        int64_t lastJ = rowAtOrBelow(__int128(mArea.bottom) - 1 - v0, g.vV, mMinJ - 1, mMaxJ);
        if (firstJ > lastJ)
            continue;
        mJ = mStepJ > 0 ? firstJ : lastJ;
        if (!_position(g, i, mJ, &mH, &mV))
            continue;
        mPhase = g.repeatsVMod > 0 ? mJ - floorDiv(mJ, g.repeatsVMod) * g.repeatsVMod : 0;
        mColumnSpan = g.vH == 0 && (g.repeatsVMod == 0 || g.lastH == 0);
        if (mColumnSpan) {
            if (mH >= mArea.right || mH <= int64_t(mArea.left) - g.sH)
                continue;
            int64_t left = std::max<int64_t>(mH, mArea.left);
            int64_t right = std::min<int64_t>(mH + g.sH, mArea.right);
            if (left >= right)
                continue;
            mLeft = int(left);
            mRight = int(right);
            mSourceLeft = int(left - mH);
        }
        mRowsLeft = lastJ - firstJ + 1;
        return true;
    }
    return false;
}
