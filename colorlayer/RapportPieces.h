// RapportPieces.h (qorOlderLayer)
// The repeat arithmetic shared by URapport, UDRapport, UNCopyBitsRapp and CImageRapp: the shift
// of a row (or column) of tiles, the tile position of a point, and the cut of an area into at
// most four pieces of the tile. Everything is computed in 64 bits.

#pragma once

#include <cstdint>

namespace RapportPieces {

struct Box
{
    int64_t top, left, bottom, right;
};

struct Repeat
{
    bool rows;                  // rows shifted sideways; otherwise columns shifted downward
    int64_t tileBottom, tileRight;
    int64_t W, H, D;
};

inline int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int64_t wrap(int64_t a, int64_t b)
{
    const int64_t m = a % b;
    return m < 0 ? m + b : m;
}

// False for a tile without width or height.
inline bool make(Repeat* r, bool rows, int64_t numerator, int64_t denominator, int64_t top,
                 int64_t left, int64_t bottom, int64_t right)
{
    r->rows = rows;
    r->tileBottom = bottom;
    r->tileRight = right;
    r->W = right - left;
    r->H = bottom - top;
    if (r->W <= 0 || r->H <= 0)
        return false;
    const int64_t along = rows ? r->W : r->H;
    r->D = denominator != 0 ? numerator * along / denominator : numerator % along;
    return true;
}

// x - k x D modulo m in 128 bits: positions and shifts may span the whole 64-bit range.
inline int64_t shiftedWrap(int64_t x, int64_t k, int64_t D, int64_t m)
{
    const __int128 v = static_cast<__int128>(x) - static_cast<__int128>(k) * D;
    __int128 r = v % m;
    if (r < 0)
        r += m;
    return static_cast<int64_t>(r);
}

// Tile position of the repeated point (x, y).
inline void position(const Repeat& r, int64_t x, int64_t y, int64_t* tx, int64_t* ty)
{
    if (r.rows) {
        const int64_t row = floorDiv(y, r.H);
        *tx = shiftedWrap(x, row, r.D, r.W);
        *ty = wrap(y, r.H);
    } else {
        const int64_t col = floorDiv(x, r.W);
        *tx = wrap(x, r.W);
        *ty = shiftedWrap(y, col, r.D, r.H);
    }
}

inline int64_t lesser(int64_t a, int64_t b)
{
    return a < b ? a : b;
}

// The tile pieces of the area, and the part of the area each one covers. Returns the mask.
inline int cut(const Repeat& r, const Box& area, Box src[4], Box dst[4])
{
    const int64_t T = area.top, L = area.left;
    const int64_t w = area.right - area.left, h = area.bottom - area.top;
    int64_t x, y;
    position(r, L, T, &x, &y);
    src[0] = {y, x, lesser(r.tileBottom, y + h), lesser(r.tileRight, x + w)};
    const int64_t w0 = src[0].right - src[0].left, h0 = src[0].bottom - src[0].top;
    dst[0] = {T, L, T + h0, L + w0};
    if (w0 == w && h0 == h)
        return 1;
    if (r.rows) {
        position(r, L + w0, T, &x, &y);
        src[1] = {y, x, src[0].bottom, lesser(r.tileRight, x + (w - w0))};
        const int64_t w1 = src[1].right - src[1].left;
        dst[1] = {T, L + w0, T + h0, L + w0 + w1};
        if (h0 == h && w0 + w1 == w)
            return 3;
        position(r, L, T + h0, &x, &y);
        src[2] = {y, x, lesser(r.tileBottom, y + (h - h0)), lesser(r.tileRight, x + w)};
        const int64_t w2 = src[2].right - src[2].left;
        dst[2] = {T + h0, L, T + h, L + w2};
        if (w2 == w)
            return 7;
        position(r, L + w, T + h, &x, &y);
        src[3] = {0, 0, wrap(T + h, r.H), x};
        dst[3] = {T + h0, L + w2, T + h, L + w};
        return 15;
    }
    position(r, L, T + h0, &x, &y);
    src[1] = {y, x, lesser(r.tileBottom, y + (h - h0)), src[0].right};
    const int64_t h1 = src[1].bottom - src[1].top;
    dst[1] = {T + h0, L, T + h0 + h1, L + w0};
    if (w0 == w && h0 + h1 == h)
        return 3;
    position(r, L + w0, T, &x, &y);
    src[2] = {y, x, lesser(r.tileBottom, y + h), lesser(r.tileRight, x + (w - w0))};
    const int64_t h2 = src[2].bottom - src[2].top;
    dst[2] = {T, L + w0, T + h2, L + w};
    if (h2 == h)
        return 7;
    position(r, L + w, T + h, &x, &y);
    src[3] = {0, 0, y, wrap(L + w, r.W)};
    dst[3] = {T + h2, L + w0, T + h, L + w};
    return 15;
}

} // namespace RapportPieces
