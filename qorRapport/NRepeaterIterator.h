// NRepeaterIterator.h (qorRapport)
// Walks the tiles of a repeater's lattice that meet an area, one clipped piece at a time.

#pragma once

#include "NRect.h"

#include <algorithm>
#include <cstdint>

class NRepeater;

class NRepeaterIterator
{
public:
    explicit NRepeaterIterator(NRepeater* repeater);
    virtual ~NRepeaterIterator();

    // Position of tile (i, j) and the tile holding a point, with cycles closed after one tile.
    virtual void CalculateRepeatPosition(int* h, int* v, int i, int j, double scale);
    virtual void CalculateRepeatIndex(int x, int y, int* i, int* j, double scale);

    // Starts a walk over the area; false when no tile gives a piece.
    virtual bool InitVRectRepeatIterator(NRect<int> area, NRect<int>* source,
                                         NRect<int>* destination, double scale);
    // The next piece of the walk; false once the walk is over.
    virtual bool NextVRectRepeatIterator(NRect<int>* source, NRect<int>* destination);

    static void CalculateRepeatIndex(int64_t x, int64_t y, int64_t oH, int64_t oV, int64_t hH,
                                     int64_t hV, int64_t lastV, int64_t vH, int64_t vV,
                                     int64_t lastH, int* i, int* j, int nRepeatsHMod,
                                     int nRepeatsVMod);

private:
    // The repeater's values multiplied by a scale factor and rounded.
    struct Geometry
    {
        int64_t sH, sV, oH, oV, hH, hV, vH, vV;
        int64_t lastV, lastH;
        int repeatsHMod, repeatsVMod;
    };

    Geometry _scaled(double scale) const;
    void _closingSteps(Geometry& g, int64_t tilesH, int64_t tilesV) const;
    bool _isWalkable(const Geometry& g) const;
    void _indexBounds();
    static bool _position(const Geometry& g, int64_t i, int64_t j, int64_t* h, int64_t* v);
    bool _startColumn();
    bool _stepRow();

    NRepeater* mRepeater;
    NRect<int> mArea;
    Geometry mGeometry;
    int64_t mMinI, mMinJ, mMaxI, mMaxJ;

    // The walk: columns are the outer loop, rows the inner one. Within a column only the rows
    // that meet the area vertically are visited; the others could give no piece.
    int64_t mColumnsLeft, mRowsLeft;
    int64_t mI, mJ, mStepI, mStepJ;     // mI is the next column, mJ the current row
    int64_t mH, mV;                     // position of the current tile
    int64_t mPhase;                     // mJ modulo a positive row cycle

    // When the rows of a column share one horizontal position, its clipped span is kept.
    bool mColumnSpan;
    int mLeft, mRight, mSourceLeft;
};

// The walk's step is inline: a caller that knows the iterator's type calls it per piece.
inline bool NRepeaterIterator::NextVRectRepeatIterator(NRect<int>* source,
                                                       NRect<int>* destination)
{
    const Geometry& g = mGeometry;
    for (;;) {
        if (mRowsLeft == 0 && !_startColumn())
            return false;
        int64_t h = mH, v = mV;
        if (mColumnSpan) {
            // Every row left meets the area vertically, and the column's span is not empty.
            --mRowsLeft;
            mV += mStepJ * g.vV;
            int top = int(std::max<int64_t>(v, mArea.top));
            int bottom = int(std::min<int64_t>(v + g.sV, mArea.bottom));
            *destination = NRect<int>{top, mLeft, bottom, mRight};
            *source = NRect<int>{int(top - v), mSourceLeft, int(bottom - v),
                                 mSourceLeft + mRight - mLeft};
            return true;
        }
        if (!_stepRow())
            mRowsLeft = 0;
        if (h >= mArea.right || h <= int64_t(mArea.left) - g.sH)
            continue;
        // Clipped in 64 bits: the tile may reach beyond the int range, the area cannot.
        int64_t top = std::max<int64_t>(v, mArea.top);
        int64_t left = std::max<int64_t>(h, mArea.left);
        int64_t bottom = std::min<int64_t>(v + g.sV, mArea.bottom);
        int64_t right = std::min<int64_t>(h + g.sH, mArea.right);
        if (top >= bottom || left >= right)
            continue;
        *destination = NRect<int>{int(top), int(left), int(bottom), int(right)};
        *source = NRect<int>{int(top - v), int(left - h), int(bottom - v), int(right - h)};
        return true;
    }
}

// Moves the current tile one row on; with a row cycle the step into a new cycle is the
// closing one. False when the column is done or its next tile lies beyond 64 bits.
inline bool NRepeaterIterator::_stepRow()
{
    if (--mRowsLeft == 0)
        return false;
    const Geometry& g = mGeometry;
    int64_t column = mI - mStepI;
    mJ += mStepJ;
    if (g.repeatsVMod < 0)
        return _position(g, column, mJ, &mH, &mV);

    int64_t stepH = g.vH;
    if (g.repeatsVMod > 0) {
        int64_t cycle = g.repeatsVMod;
        bool closing = mStepJ > 0 ? mPhase == cycle - 1 : mPhase == 0;
        if (closing)
            stepH = g.lastH;
        mPhase = closing ? (mStepJ > 0 ? 0 : cycle - 1) : mPhase + mStepJ;
    }
    if (mStepJ < 0)
        stepH = -stepH;
    return !__builtin_add_overflow(mH, stepH, &mH)
           && !__builtin_add_overflow(mV, mStepJ * g.vV, &mV);
}
