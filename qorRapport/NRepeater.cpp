// NRepeater.cpp (qorRapport)

#include "NRepeater.h"

#include <cstdint>
#include <limits>

namespace {

bool fitsInt(int64_t value)
{
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// A real truncated toward zero, held to the int range.
int truncated(double value)
{
    // The negated test also catches NaN, which fails every ordered comparison and becomes 0.
    // Casting NaN or an out-of-range real to int would be undefined.
    if (!(value > double(std::numeric_limits<int>::min())))
        return value != value ? 0 : std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// The step across the offset direction and the step that closes its cycle, from a fraction
// fh / fl of the step length. Computed in 64 bits: equal to 32-bit arithmetic where that fits.
struct FractionStep
{
    // offset is the step between neighbours inside a cycle, last the step into the next cycle.
    // repeats is the cycle's length and tiles the number of whole step lengths it spans; both stay
    // 0 when there is no cycle.
    int64_t offset;
    int64_t last;
    int64_t repeats;
    int64_t tiles;
};

// With fh 1, fl 3 and length 100, offset is 33 and last is 100 - 2 * 33 = 34. Three steps then
// cover exactly 100, so the rounding loss does not build up over many repeats. The caller must
// rule out a zero fl and a length that is not positive.
FractionStep fractionStep(int64_t fh, int64_t fl, int64_t length)
{
    // Multiplying before dividing matters: 1 / 3 * 100 in integers would give 0.
    FractionStep step{fh * length / fl, 0, 0, 0};
    // Only fractions up to one are folded, so a full step becomes 0, while 3 / 2 of 100 stays 150.
    if (fh <= fl)
        step.offset %= length;
    // A denominator of 1 or below needs no closing step, so the cycle fields stay 0.
    if (fl >= 2) {
        step.last = fh * length - (fl - 1) * step.offset;
        if (fh <= fl)
            step.last %= length;
        step.repeats = fl;
        step.tiles = fh;
    }
    return step;
}

// A pixel offset fh across a step length: a positive offset is kept one step further on.
int64_t pixelStep(int64_t fh, int64_t length)
{
    // For length 100, an offset of 20 gives 120 and -30 gives 70. Both 0 and -100 reach 0 here and
    // are turned into a full step of 100 below.
    int64_t s = fh > 0 ? fh + length : (fh + length) % length;
    return s == 0 ? length : s;
}

} // namespace

// With all steps zero the iterator refuses to walk this lattice until it is given positive steps.
NRepeater::NRepeater()
    : SizeH(0), SizeV(0), OriginH(0), OriginV(0), HOffsetH(0), HOffsetV(0), HOffsetVMod(0),
      VOffsetH(0), VOffsetV(0), VOffsetHMod(0), Direction(0), NRepeatsLeft(0), NRepeatsTop(0),
      NRepeatsRight(0), NRepeatsBot(0), NRepeatsHMod(0), NRepeatsVMod(0), NTilesHMod(0),
      NTilesVMod(0)
{
}

// A plain grid without gaps: tile (i, j) lies at i * width, j * height. The limits of -1 leave the
// extent to the area being walked.
NRepeater::NRepeater(int width, int height)
    : NRepeater()
{
    SizeH = HOffsetH = width;
    SizeV = VOffsetV = height;
    NRepeatsLeft = NRepeatsTop = NRepeatsRight = NRepeatsBot = -1;
}

NRepeater::NRepeater(qorTypes::TVRapportInfo* record, qorTypes::Point* gap)
    : NRepeater()
{
    SetRapport(record, gap);
}

NRepeater::~NRepeater()
{
}

void NRepeater::SetRapport(qorTypes::TVRapportInfo* record, qorTypes::Point* gap)
{
    const qorTypes::VRect& tile = record->tileRect;
    // Widened before subtracting, as the difference of two ints may not fit an int.
    int64_t w = int64_t(tile.right) - tile.left;
    int64_t h = int64_t(tile.bottom) - tile.top;
    int64_t stepH = w + gap->h;
    int64_t stepV = h + gap->v;
    int64_t fh = record->fractionHigh;
    int64_t fl = record->fractionLow;
    int originH = record->areaRect.left;
    int originV = record->areaRect.top;

    // The steps are divisors further down, so they must be positive. A negative gap is accepted
    // while that holds: width 100 with gap -20 steps by 80.
    if (!fitsInt(w) || !fitsInt(h) || stepH <= 0 || stepV <= 0 || !fitsInt(stepH)
        || !fitsInt(stepV)) {
        _setDegenerate(fitsInt(w) ? int(w) : 0, fitsInt(h) ? int(h) : 0, originH, originV);
        return;
    }

    int64_t hOffsetV = 0, hOffsetVMod = 0, vOffsetH = 0, vOffsetHMod = 0;
    int64_t repeatsHMod = 0, tilesHMod = 0, repeatsVMod = 0, tilesVMod = 0;
    // A zero denominator makes fh an offset in pixels instead of a fraction, and no cycle is set.
    if (fl != 0) {
        // A nonzero direction shifts successive rows horizontally, so the fraction is of the
        // horizontal step; zero shifts successive columns vertically.
        FractionStep step = fractionStep(fh, fl, record->direction ? stepH : stepV);
        if (record->direction) {
            vOffsetH = step.offset;
            vOffsetHMod = step.last;
            repeatsVMod = step.repeats;
            tilesVMod = step.tiles;
        } else {
            hOffsetV = step.offset;
            hOffsetVMod = step.last;
            repeatsHMod = step.repeats;
            tilesHMod = step.tiles;
        }
    } else if (record->direction) {
        vOffsetH = pixelStep(fh, stepH);
    } else {
        hOffsetV = pixelStep(fh, stepV);
    }

    // A large fraction can outgrow an int even when the steps fit: 3000000 / 1 of a step of 1000
    // is 3000000000.
    if (!fitsInt(hOffsetV) || !fitsInt(hOffsetVMod) || !fitsInt(vOffsetH)
        || !fitsInt(vOffsetHMod)) {
        _setDegenerate(int(w), int(h), originH, originV);
        return;
    }
    // The final 0 is the walk's start corner, unrelated to the record's direction.
    InitRepeater(int(w), int(h), originH, originV, int(stepH), int(hOffsetV), int(hOffsetVMod),
                 int(vOffsetH), int(stepV), int(vOffsetHMod), -1, -1, -1, -1, int(repeatsHMod),
                 int(tilesHMod), int(repeatsVMod), int(tilesVMod), 0);
}

void NRepeater::SetSizeH(int size, unsigned char rescale)
{
    // Rescaling keeps the steps in proportion to the tile: going from 100 to 50 turns a step of
    // 120 into 60 and one of 33 into 16. A zero old size gives no ratio, so the steps are then
    // left alone.
    if (rescale && SizeH != 0) {
        double factor = double(size) / double(SizeH);
        HOffsetH = truncated(HOffsetH * factor);
        VOffsetH = truncated(VOffsetH * factor);
    }
    // Stored last because the factor needs the old size.
    SizeH = size;
}

void NRepeater::SetSizeV(int size, unsigned char rescale)
{
    if (rescale && SizeV != 0) {
        double factor = double(size) / double(SizeV);
        HOffsetV = truncated(HOffsetV * factor);
        VOffsetV = truncated(VOffsetV * factor);
    }
    SizeV = size;
}

void NRepeater::InitRepeater(int sizeH, int sizeV, int originH, int originV, int hOffsetH,
                             int hOffsetV, int hOffsetVMod, int vOffsetH, int vOffsetV,
                             int vOffsetHMod, int nRepeatsLeft, int nRepeatsTop,
                             int nRepeatsRight, int nRepeatsBot, int nRepeatsHMod,
                             int nTilesHMod, int nRepeatsVMod, int nTilesVMod, int direction)
{
    // Every field is assigned and none is checked, so nothing from an earlier lattice survives;
    // range checks are up to the caller.
    SizeH = sizeH;
    SizeV = sizeV;
    OriginH = originH;
    OriginV = originV;
    HOffsetH = hOffsetH;
    HOffsetV = hOffsetV;
    HOffsetVMod = hOffsetVMod;
    VOffsetH = vOffsetH;
    VOffsetV = vOffsetV;
    VOffsetHMod = vOffsetHMod;
    NRepeatsLeft = nRepeatsLeft;
    NRepeatsTop = nRepeatsTop;
    NRepeatsRight = nRepeatsRight;
    NRepeatsBot = nRepeatsBot;
    NRepeatsHMod = nRepeatsHMod;
    NTilesHMod = nTilesHMod;
    NRepeatsVMod = nRepeatsVMod;
    NTilesVMod = nTilesVMod;
    Direction = direction;
}

// Input the lattice cannot hold (no positive step, or steps beyond 32 bits): no step vectors,
// so a walk over it yields no piece.
void NRepeater::_setDegenerate(int width, int height, int originH, int originV)
{
    // Size and origin remain readable, while the zero steps fail the iterator's test for positive
    // steps.
    InitRepeater(width, height, originH, originV, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0);
}
