// UVRapport.cpp (qorRapport)

#include "UVRapport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using qorTypes::TVRapportInfo;
using qorTypes::VRect;

namespace {

// Splits a destination rectangle into the up to four tile parts that fill it when rows or columns
// of tiles are shifted against each other. computePieces checks the sizes and builds a TileMap,
// then rowPieces or columnPieces goes from the top-left corner to its neighbours and last to the
// far corner. A piece's position in Pieces is also its index in the caller's arrays and its mask
// bit. Source coordinates count from the tile's own corner, so the origin of tileRect has no
// effect.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 80
    // gives -1, the tile before the origin.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For a positive m the result lies in 0 to m - 1: -40 modulo 100 gives 60.
int64_t pmod(int64_t a, int64_t m)
{
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Right and bottom are exclusive. The edges stay in 64 bits so that sums cannot overflow before
// rect() narrows them.
struct Piece
{
    int64_t top, left, bottom, right;

    VRect rect() const
    {
        return VRect{int32_t(top), int32_t(left), int32_t(bottom), int32_t(right)};
    }
    bool isEmpty() const { return right - left < 1 || bottom - top < 1; }
};

// The pieces of one destination: how many the algorithm reached, their sources and places.
struct Pieces
{
    int reached = 0;
    Piece sources[4];
    Piece destinations[4];

    // There is no bounds check; the piece routines add at most four times.
    void add(const Piece& source, const Piece& destination)
    {
        sources[reached] = source;
        destinations[reached] = destination;
        ++reached;
    }
};

// The repeat's mapping from destination space to tile pixels. Rows (direction non-zero) or
// columns (direction 0) are shifted by a multiple of one shift, kept modulo the tile.
class TileMap
{
public:
    TileMap(const TVRapportInfo& record, int64_t width, int64_t height)
        : mRows(record.direction != 0), mW(width), mH(height)
    {
        int64_t length = mRows ? width : height;
        int64_t fh = record.fractionHigh;
        int64_t fl = record.fractionLow;
        // 1/3 of a 100-pixel tile is cut to 33, so the third row is shifted by 99, not 100. With
        // fractionLow 0 the high part is in pixels: -30 becomes 70. The length must be positive.
        mShift = pmod(fl != 0 ? fh * length / fl : fh % length, length);
    }

    int64_t x(int64_t px, int64_t py) const
    {
        // With a 100 by 80 tile and shift 50, pixel (10, 90) lies in row 1 and maps to 10 - 50,
        // wrapped to 60.
        return mRows ? pmod(px - mShift * floorDiv(py, mH), mW) : pmod(px, mW);
    }
    int64_t y(int64_t px, int64_t py) const
    {
        return mRows ? pmod(py, mH) : pmod(py - mShift * floorDiv(px, mW), mH);
    }
    bool rows() const { return mRows; }
    int64_t width() const { return mW; }
    int64_t height() const { return mH; }

private:
    bool mRows;
    int64_t mW, mH, mShift;
};

// The first piece, at the destination's top-left corner; true when it is the whole destination.
bool firstPiece(const TileMap& map, const Piece& d, Pieces& out, int64_t& w0, int64_t& h0)
{
    int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    int64_t sx = map.x(d.left, d.top), sy = map.y(d.left, d.top);
    int64_t right = std::min(map.width(), sx + dw);
    int64_t bottom = std::min(map.height(), sy + dh);
    // The mapped start lies inside the tile, so the first piece is at least one pixel wide and
    // high.
    w0 = right - sx;
    h0 = bottom - sy;
    out.add({sy, sx, bottom, right}, {d.top, d.left, d.top + h0, d.left + w0});
    return w0 == dw && h0 == dh;
}

// Rows of tiles: the second piece is right of the first, the third below it.
void rowPieces(const TileMap& map, const Piece& d, Pieces& out)
{
    int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    int64_t W = map.width(), H = map.height();
    int64_t w0, h0;
    if (firstPiece(map, d, out, w0, h0))
        return;

    // If the first piece already spans the width, this one comes out empty but is still added, so
    // that the piece below keeps index 2.
    int64_t sx2 = map.x(d.left + w0, d.top), sy2 = out.sources[0].top;
    int64_t bottom2 = out.sources[0].bottom;
    int64_t right2 = W;
    if (w0 + right2 - sx2 > dw)
        right2 = dw - w0 + sx2;
    int64_t w1 = right2 - sx2;
    out.add({sy2, sx2, bottom2, right2},
            {d.top, d.left + w0, d.top + (bottom2 - sy2), d.left + w0 + w1});
    if (h0 == dh && w0 + w1 == dw)
        return;

    // The next row of tiles has its own shift, so its seam need not line up with the one above.
    int64_t sx3 = map.x(d.left, d.top + h0), sy3 = map.y(d.left, d.top + h0);
    int64_t bottom3 = h0 + H - sy3 > dh ? dh - h0 + sy3 : H;
    int64_t right3 = std::min(W, sx3 + dw);
    bottom3 = std::min(bottom3, sy3 + dh);
    out.add({sy3, sx3, bottom3, right3},
            {d.top + h0, d.left, d.top + h0 + bottom3 - sy3, d.left + right3 - sx3});
    if (right3 - sx3 == dw)
        return;

    // Both seams lie inside the destination here, so the mapped far corner is the size of the
    // remainder, which starts at the tile's corner. With a 100 by 80 tile and shift 50, a
    // destination from (10, 60) to (90, 100) has a third piece 40 wide and 20 high, and e = 40, f
    // = 20 fill the rest.
    int64_t e = map.x(d.right, d.bottom), f = map.y(d.right, d.bottom);
    out.add({0, 0, f, e}, {d.bottom - f, d.right - e, d.bottom, d.right});
}

// Columns of tiles: the second piece is below the first, the third right of it.
void columnPieces(const TileMap& map, const Piece& d, Pieces& out)
{
    int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    int64_t W = map.width(), H = map.height();
    int64_t w0, h0;
    if (firstPiece(map, d, out, w0, h0))
        return;

    // Columns shift only vertically, so this piece has the same source columns as the first. It is
    // empty when the first spans the height.
    int64_t left2 = map.x(d.left, d.top + h0), sy2 = map.y(d.left, d.top + h0);
    int64_t right2 = out.sources[0].right;
    int64_t bottom2 = H + h0 - sy2 > dh ? dh - h0 + sy2 : H;
    out.add({sy2, left2, bottom2, right2},
            {d.top + h0, d.left, d.top + h0 + bottom2 - sy2, d.left + right2 - left2});
    if (w0 == dw && h0 + (bottom2 - sy2) == dh)
        return;

    int64_t sx3 = map.x(d.left + w0, d.top), sy3 = map.y(d.left + w0, d.top);
    int64_t right3 = W;
    if (w0 + right3 - sx3 > dw)
        right3 = dw - w0 + sx3;
    right3 = std::min(right3, sx3 + dw);
    int64_t bottom3 = std::min(H, sy3 + dh);
    out.add({sy3, sx3, bottom3, right3},
            {d.top, d.left + w0, d.top + bottom3 - sy3, d.left + w0 + right3 - sx3});
    if (bottom3 - sy3 == dh)
        return;

    // With a 100 by 80 tile and shift 20, a destination from (60, 0) to (140, 40) leaves e = 40
    // and f = 20 below the third piece.
    int64_t e = map.x(d.right, d.bottom), f = map.y(d.right, d.bottom);
    out.add({0, 0, f, e}, {d.bottom - f, d.right - e, d.bottom, d.right});
}

// False for a tile without area, or a destination that is empty or larger than the tile.
bool computePieces(const VRect& destination, const TVRapportInfo& record, Pieces& out)
{
    int64_t width = int64_t(record.tileRect.right) - record.tileRect.left;
    int64_t height = int64_t(record.tileRect.bottom) - record.tileRect.top;
    Piece d{destination.top, destination.left, destination.bottom, destination.right};
    int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    // A destination no larger than the tile crosses at most one seam each way, which is why four
    // pieces suffice. The test also keeps zero divisors out of TileMap.
    if (width <= 0 || height <= 0 || dw <= 0 || dh <= 0 || dw > width || dh > height)
        return false;

    TileMap map(record, width, height);
    if (map.rows())
        rowPieces(map, d, out);
    else
        columnPieces(map, d, out);
    return true;
}

} // namespace

void UVRapport::CalculateSrcAndDst4Rects(VRect* destination, TVRapportInfo* record,
                                         VRect* sources, VRect* destinations, int* mask)
{
    // Both arrays are cleared before the destination is read, so it must not lie in either of
    // them.
    std::memset(sources, 0, 4 * sizeof(VRect));
    std::memset(destinations, 0, 4 * sizeof(VRect));
    *mask = 0;
    Pieces pieces;
    if (!computePieces(*destination, *record, pieces))
        return;
    for (int k = 0; k < pieces.reached; ++k) {
        // An empty piece leaves a zeroed gap; later pieces do not move up. Pieces 0, 2 and 3 give
        // mask 13.
        if (pieces.destinations[k].isEmpty())
            continue;
        sources[k] = pieces.sources[k].rect();
        destinations[k] = pieces.destinations[k].rect();
        *mask |= 1 << k;
    }
}

void UVRapport::CalculateSrc4Rects(VRect* destination, TVRapportInfo* record, VRect* sources,
                                   int* mask)
{
    *mask = 0;
    Pieces pieces;
    if (!computePieces(*destination, *record, pieces)) {
        std::memset(sources, 0, 4 * sizeof(VRect));
        return;
    }
    for (int k = 0; k < pieces.reached; ++k) {
        // The same split gives mask 15 here, because the empty piece 1 is marked too.
        sources[k] = pieces.sources[k].rect();
        *mask |= 1 << k;
    }
}
