// UNaturalCubicSpline.h (qorGeometric)
// A natural cubic spline through integer points, rastered in single precision into a table
// with one entry per unit of input.

#pragma once

class UNaturalCubicSpline
{
public:
    // Rasters the spline through the n points (xs[i], ys[i]) into table[start], table[start +
    // 1], ...: entry start receives the first point, then each segment i writes one entry per
    // unit of its width (none when the width is not positive). Values are clamped to [lo, hi];
    // entries outside 0..size-1 are skipped. n <= 1 writes nothing.
    static void RasterNaturalCubic(const int* xs, const int* ys, int n, int lo, int hi,
                                   int* table, long size, long start);
};

// Solves the tridiagonal system of m rows (arrays indexed 1..m) in place, without pivoting:
// the solution replaces rhs; sub and diag are overwritten.
void solveTridiag(float* sub, float* diag, float* sup, float* rhs, int m);
