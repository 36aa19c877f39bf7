// UNCopyBitsRapp.cpp (qorOlderLayer)

#include "UNCopyBitsRapp.h"

#include "UDRapport.h"
#include "UNCopyBits.h"
#include "URapport.h"
#include "UVRectIterator.h"

#include <cmath>

namespace {

// Repeats a tile band over a destination band, and averages the colour of that repeat under a
// fractional rectangle. Both jobs check the tile first, then have a rapport class cut an area into
// at most four tile pieces, flagged in a bit mask. The fill walks tile-sized cells and hands their
// pieces to UNCopyBits::Copy. The two averages share combine and differ in the sampler they pass
// to it. No state is kept between calls.
constexpr int16_t kBadTile = -50;

// The cast comes before the subtraction, so the difference is taken in 64 bits and wide bounds
// cannot overflow.
int64_t bandWidth(const qorTypes::TImageRect& b)
{
    return static_cast<int64_t>(b.bounds.right) - b.bounds.left;
}

int64_t bandHeight(const qorTypes::TImageRect& b)
{
    return static_cast<int64_t>(b.bounds.bottom) - b.bounds.top;
}

// The record's tile has an area, starts at or after (0, 0) and lies inside the tile band.
bool usableTile(const qorTypes::TImageRect& tile, const qorTypes::TRapportInfo& info)
{
    const qorTypes::Rect& t = info.tileRect;
    return t.right > t.left && t.bottom > t.top && t.top >= 0 && t.left >= 0
           && t.right <= bandWidth(tile) && t.bottom <= bandHeight(tile);
}

bool fits16(int64_t v)
{
    return v >= INT16_MIN && v <= INT16_MAX;
}

// The samplers receive a data pointer and steps but no bounds, so a piece that reaches outside the
// tile has to be stopped here.
bool insideTile(const qorTypes::DRect& piece, const qorTypes::TRapportInfo& info)
{
    return piece.top >= 0 && piece.left >= 0 && piece.bottom <= info.tileRect.bottom
           && piece.right <= info.tileRect.right;
}

// Weighted sum of the piece averages; `average` averages one piece into its argument.
template <class Average>
double combine(qorTypes::TImageRect* tile, double x0, double y0, double x1, double y1,
               uint8_t* out, int n, qorTypes::TRapportInfo* info, Average average)
{
    if (tile == nullptr || info == nullptr || !usableTile(*tile, *info) || n <= 0)
        return 0.0;
    qorTypes::DRect area{y0, x0, y1, x1};
    qorTypes::DRect pieces[4];
    int mask = 0;
    UDRapport::CalculateSrc4Rects(&area, info, pieces, &mask);
    // sum and part hold 32 channels, so n must not exceed 32: one caller clamps it, the other
    // passes 3.
    double sum[32] = {};
    double total = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (!(mask & (1 << i)) || !insideTile(pieces[i], *info))
            continue;
        uint8_t part[32] = {};
        const double weight = average(pieces[i], part);
        // Pieces count by their weight: an average of 100 with weight 3 and one of 200 with weight
        // 1 give 500 / 4 = 125. A skipped piece adds to neither sum, so the mean covers the
        // remaining ones.
        for (int k = 0; k < n; ++k)
            sum[k] += part[k] * weight;
        total += weight;
    }
    // Without any weight the division below would be 0 / 0; out keeps its bytes.
    if (total <= 0.0)
        return 0.0;
    for (int k = 0; k < n; ++k)
        out[k] = static_cast<uint8_t>(static_cast<int64_t>(sum[k] / total + 0.5));
    return total;
}

} // namespace

int16_t UNCopyBitsRapp::CopyRapp(qorTypes::TImageRect* tile, qorTypes::TImageRect* dst,
                                 qorTypes::TRapportInfo* info)
{
    if (!usableTile(*tile, *info))
        return kBadTile;
    const qorTypes::VRect& b = dst->bounds;
    // Cell edges are narrowed to int16_t below, where 40000 would turn into -25536, so such bounds
    // are refused up front.
    if (!fits16(b.top) || !fits16(b.left) || !fits16(b.bottom) || !fits16(b.right))
        return kBadTile;
    // usableTile has shown both differences to be positive, so the conversion to unsigned cannot
    // wrap.
    const uint64_t W = static_cast<uint64_t>(info->tileRect.right - info->tileRect.left);
    const uint64_t H = static_cast<uint64_t>(info->tileRect.bottom - info->tileRect.top);
    qorTypes::VRect cell{};
    // An empty destination succeeds, but only after the checks above, so a bad tile is still
    // reported for it. The do loop would otherwise handle one cell before testing anything.
    if (b.right <= b.left || b.bottom <= b.top)
        return 0;
    UVRectIterator::InitialVRect(&b, &cell, W, H, b.left, b.top);
    do {
        // The cell keeps the destination's own coordinates and is not made relative to its corner,
        // so it can straddle tile borders and come back as several pieces.
        qorTypes::Rect area{static_cast<int16_t>(cell.top), static_cast<int16_t>(cell.left),
                            static_cast<int16_t>(cell.bottom), static_cast<int16_t>(cell.right)};
        qorTypes::Rect src[4], to[4];
        int mask = 0;
        URapport::CalculateSrcAndDst4Rects(&area, info, src, to, &mask);
        for (int i = 0; i < 4; ++i) {
            if (!(mask & (1 << i)))
                continue;
            const qorTypes::VRect from{src[i].top, src[i].left, src[i].bottom, src[i].right};
            // Copy wants band-local rectangles, so the destination's origin is taken off: with
            // b.left 100, a piece from 130 to 150 goes to 30 to 50. Source pieces already count
            // from the tile's 0.
            const qorTypes::VRect into{to[i].top - b.top, to[i].left - b.left,
                                       to[i].bottom - b.top, to[i].right - b.left};
            const int16_t result = UNCopyBits::Copy(tile, dst, &from, &into, dst->firstChannel,
                                                    dst->lastChannel, dst->firstChannel,
                                                    dst->lastChannel);
            // Pieces copied before a failure stay in the destination.
            if (result != 0)
                return result;
        }
    } while (UVRectIterator::NextVRect(&b, &cell, W, H, b.left, b.top, 1));
    return 0;
}

double UNCopyBitsRapp::CalculateDitherColorRapp(qorTypes::TImageRect* tile, double x0, double y0,
                                                double x1, double y1, uint8_t* out,
                                                long channels, qorTypes::TRapportInfo* info)
{
    // Cut to the 32 entries of combine's buffers; a count of 0 passes through and makes combine
    // return weight 0.
    const int n = channels > 32 ? 32 : static_cast<int>(channels);
    return combine(tile, x0, y0, x1, y1, out, n, info,
                   [tile, n](const qorTypes::DRect& p, uint8_t* part) {
                       // The channel range includes both ends: 0 to 3 is 4 channels.
                       const int count = tile->lastChannel - tile->firstChannel + 1;
                       return UNCopyBits::CalculateDitherColor(
                           p.left, p.top, p.right, p.bottom, tile->data,
                           static_cast<int>(tile->stepRows), count,
                           static_cast<int>(tile->stepCols), static_cast<int>(tile->stepPlanes),
                           part, n);
                   });
}

double UNCopyBitsRapp::CalculateDitherColorLUTRapp(qorTypes::TImageRect* tile, double x0,
                                                   double y0, double x1, double y1, uint8_t* out,
                                                   long channels, qorTypes::TRapportInfo* info,
                                                   const unsigned char* lut1,
                                                   const unsigned char* lut2,
                                                   const unsigned char* lut3)
{
    (void)channels;
    // Three tables give three output channels, so n is fixed at 3 whatever count the caller
    // passes.
    return combine(tile, x0, y0, x1, y1, out, 3, info,
                   [tile, lut1, lut2, lut3](const qorTypes::DRect& p, uint8_t* part) {
                       const int count = tile->lastChannel - tile->firstChannel + 1;
                       return UNCopyBits::CalculateDitherColorLUT(
                           p.left, p.top, p.right, p.bottom, tile->data,
                           static_cast<int>(tile->stepRows), count, part, lut1, lut2, lut3);
                   });
}
