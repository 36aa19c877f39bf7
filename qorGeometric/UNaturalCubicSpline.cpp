// UNaturalCubicSpline.cpp (qorGeometric)

#include "UNaturalCubicSpline.h"

#include <climits>
#include <cmath>
#include <vector>

namespace {

// (int)v saturating: NaN gives lo, values beyond int the nearest limit; then clamped.
int clampedInt(float v, int lo, int hi)
{
    int value;
    if (std::isnan(v))
        value = lo;
    else if (v >= 2147483648.0f)
        value = INT_MAX;
    else if (v < -2147483648.0f)
        value = INT_MIN;
    else
        value = static_cast<int>(v);
    return value < lo ? lo : value > hi ? hi : value;
}

// Second derivatives with natural ends, from the widths h[1..n-1].
std::vector<float> secondDerivatives(const std::vector<float>& Y, const std::vector<float>& h)
{
    const int n = static_cast<int>(Y.size());
    // The two end entries stay 0, which is what makes the spline natural; with fewer than three
    // points it is therefore a straight line.
    std::vector<float> M(n, 0.0f);
    if (n < 3)
        return M;
    // Only the interior points have an equation. Slot 0 of the arrays is left unused to match the
    // 1-based rows of solveTridiag.
    const int m = n - 2;
    std::vector<float> sub(m + 1), diag(m + 1), sup(m + 1), rhs(m + 1);
    for (int k = 1; k <= m; ++k) {
        // Row k makes the slopes of the two segments that meet at point k agree.
        sub[k] = h[k] / 6;
        diag[k] = (h[k] + h[k + 1]) / 3;
        sup[k] = h[k + 1] / 6;
        rhs[k] = (Y[k + 1] - Y[k]) / h[k + 1] - (Y[k] - Y[k - 1]) / h[k];
    }
    solveTridiag(sub.data(), diag.data(), sup.data(), rhs.data(), m);
    for (int k = 1; k <= m; ++k)
        M[k] = rhs[k];
    return M;
}

}   // namespace

void solveTridiag(float* sub, float* diag, float* sup, float* rhs, int m)
{
    for (int i = 2; i <= m; ++i) {
        // Stores the elimination factor first, since the next two lines use it; row i - 1 must
        // already be reduced.
        sub[i] = sub[i] / diag[i - 1];
        diag[i] = diag[i] - sub[i] * sup[i - 1];
        rhs[i] = rhs[i] - sub[i] * rhs[i - 1];
    }
    if (m < 1)
        return;
    rhs[m] = rhs[m] / diag[m];
    // Back substitution runs downwards because each row needs the solution of the row after it.
    for (int i = m - 1; i >= 1; --i)
        rhs[i] = (rhs[i] - sup[i] * rhs[i + 1]) / diag[i];
}

void UNaturalCubicSpline::RasterNaturalCubic(const int* xs, const int* ys, int n, int lo, int hi,
                                             int* table, long size, long start)
{
    if (n <= 1)
        return;
    std::vector<float> X(xs, xs + n), Y(ys, ys + n);
    std::vector<float> h(n, 0.0f);
    for (int i = 1; i < n; ++i)
        h[i] = X[i] - X[i - 1];
    const std::vector<float> M = secondDerivatives(Y, h);

    if (start >= 0 && start < size)
        table[start] = clampedInt(Y[0], lo, hi);
    // Counts output entries across all segments. Each segment begins at j = 1, so a shared point
    // is written once, by the segment it ends.
    long k = 1;
    for (int i = 1; i < n; ++i) {
        const int w = static_cast<int>(h[i]);
        if (w <= 0)
            continue;
        // The output index only grows: entries before the table are stepped over, and the
        // first one past its end ends the raster.
        long j = 1;
        // With start = -3 and k = 1 two entries are skipped, and writing begins at table[0] with j
        // = 3.
        if (start + k < 0) {
            const long skip = -(start + k) < w ? -(start + k) : w;
            j += skip;
            k += skip;
        }
        for (; j <= w; ++j, ++k) {
            if (start + k >= size)
                return;
            // t is the distance from the left point and u what remains to the right one. At j = w,
            // u is 0 and the value is exactly Y[i].
            const float t = j * h[i] / w;
            const float u = h[i] - t;
            const float v = ((Y[i - 1] - M[i - 1] / 6 * t * (h[i] + u)) * u
                             + (Y[i] - M[i] / 6 * u * (h[i] + t)) * t) / h[i];
            table[start + k] = clampedInt(v, lo, hi);
        }
    }
}
