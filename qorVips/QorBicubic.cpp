// QorBicubic.cpp (qorVips)

#include "QorBicubic.h"

#include <vips/vips.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>

namespace
{

// Fractions are quantised to 1/32 pixel: 33 positions from 0 to 1.
const int kSteps = 32;
// Integer weights are fixed point with 12 fraction bits, so 4096 stands for 1.0 and kHalf, 2048,
// is the rounding term.
const int kShift = 12;
const int kOne = 1 << kShift;
const int kHalf = 1 << (kShift - 1);

// Both tables hold the same weights, one row per 1/32 step. _fillTables writes them during class
// initialisation, which GObject finishes before the first instance exists, so _interpolate reads
// them without a lock.
double vips_bicubic_matrixf[kSteps + 1][4];
int vips_bicubic_matrixi[kSteps + 1][4];

struct VipsInterpolateQorBicubic
{
    VipsInterpolate parent_object;
};

struct VipsInterpolateQorBicubicClass
{
    VipsInterpolateClass parent_class;
};

// Weights of four neighbouring samples for a point at fraction t between the second and the third.
// They add up to u + t = 1, so flat areas keep their value. For t = 0.5 they are -0.0625, 0.5625,
// 0.5625, -0.0625; for t = 0 only the second sample counts.
void _weights(double t, double* c)
{
    assert(t >= 0.0 && t <= 1.0);
    const double u = 1.0 - t;
    const double v = -0.5 * t * u;
    c[0] = u * v;
    c[3] = t * v;
    c[1] = u - c[0] + (c[3] - c[0]);
    c[2] = t - c[3] - (c[3] - c[0]);
}

void _fillTables()
{
    // The last row, for a fraction of 1, is needed because _step can round up to kSteps.
    for (int i = 0; i <= kSteps; ++i) {
        _weights(double(i) / kSteps, vips_bicubic_matrixf[i]);
        for (int k = 0; k < 4; ++k)
            vips_bicubic_matrixi[i][k] = int(vips_bicubic_matrixf[i][k] * kOne);
    }
}

// Index of the nearest 1/32 step of a coordinate's fraction.
int _step(double v)
{
    // Works in 1/64 steps so that adding 1 and halving rounds to the nearest 1/32. 5.25 gives 336,
    // then 16, then index 8; 2.99 gives 191, then 63, then index 32, which puts the full weight on
    // the next pixel.
    const int s = int(v * kSteps * 2);
    return ((s % (kSteps * 2)) + 1) / 2;
}

template <bool Signed>
int _round(int sum)
{
    // Adding half a unit before the shift makes it round instead of cut: 6144, which is 1.5,
    // becomes 2.
    if (Signed)
        return (sum < 0 ? sum - kHalf : sum + kHalf) >> kShift;
    return (sum + kHalf) >> kShift;
}

// Filters four rows horizontally, then the four results vertically, band by band. p is the top
// left sample of the window; lskip counts bytes, so it is added before the cast to T, while
// neighbours within a row lie bands samples apart.
template <class T, bool Signed>
void _fixed(T* out, const VipsPel* p, int bands, size_t lskip, const int* cx, const int* cy)
{
    for (int b = 0; b < bands; ++b) {
        int rows[4];
        for (int j = 0; j < 4; ++j) {
            const T* row = reinterpret_cast<const T*>(p + j * lskip) + b;
            const int sum = cx[0] * row[0] + cx[1] * row[bands] + cx[2] * row[2 * bands] +
                cx[3] * row[3 * bands];
            // Rounding back to sample scale here keeps the second pass within int; a sum still
            // scaled by 4096 would overflow when multiplied by cy.
            rows[j] = _round<Signed>(sum);
        }
        const int sum = cy[0] * rows[0] + cy[1] * rows[1] + cy[2] * rows[2] + cy[3] * rows[3];
        const int v = _round<Signed>(sum);
        // The negative outer weights can overshoot the sample range: at a half step 0, 255, 255, 0
        // gives 287, which must become 255 and not wrap.
        out[b] = T(std::clamp<int>(v, std::numeric_limits<T>::min(),
                                   std::numeric_limits<T>::max()));
    }
}

// The same two passes in double, for samples whose products with 12-bit weights would not fit an
// int, and for floating-point ones.
template <class T>
void _real(T* out, const VipsPel* p, int bands, size_t lskip, const double* cx, const double* cy)
{
    for (int b = 0; b < bands; ++b) {
        double rows[4];
        for (int j = 0; j < 4; ++j) {
            const T* row = reinterpret_cast<const T*>(p + j * lskip) + b;
            rows[j] = cx[0] * row[0] + cx[1] * row[bands] + cx[2] * row[2 * bands] +
                cx[3] * row[3 * bands];
        }
        out[b] = T(cy[0] * rows[0] + cy[1] * rows[1] + cy[2] * rows[2] + cy[3] * rows[3]);
    }
}

void _interpolate(VipsInterpolate*, void* out, VipsRegion* in, double x, double y)
{
    const int ix = int(x);
    const int iy = int(y);
    const int tx = _step(x);
    const int ty = _step(y);
    // The window runs from one pixel before the truncated position to two after it, which must
    // match window_offset and window_size in the class.
    const VipsPel* p = VIPS_REGION_ADDR(in, ix - 1, iy - 1);
    const size_t lskip = VIPS_REGION_LSKIP(in);
    const int bands = in->im->Bands;
    const int* ix4 = vips_bicubic_matrixi[tx];
    const int* iy4 = vips_bicubic_matrixi[ty];
    const double* fx4 = vips_bicubic_matrixf[tx];
    const double* fy4 = vips_bicubic_matrixf[ty];

    switch (in->im->BandFmt) {
    case VIPS_FORMAT_UCHAR:
        _fixed<uint8_t, false>(static_cast<uint8_t*>(out), p, bands, lskip, ix4, iy4);
        break;
    case VIPS_FORMAT_CHAR:
        _fixed<int8_t, true>(static_cast<int8_t*>(out), p, bands, lskip, ix4, iy4);
        break;
    case VIPS_FORMAT_USHORT:
        _fixed<uint16_t, false>(static_cast<uint16_t*>(out), p, bands, lskip, ix4, iy4);
        break;
    case VIPS_FORMAT_SHORT:
        _fixed<int16_t, true>(static_cast<int16_t*>(out), p, bands, lskip, ix4, iy4);
        break;
    case VIPS_FORMAT_UINT:
        _real<uint32_t>(static_cast<uint32_t*>(out), p, bands, lskip, fx4, fy4);
        break;
    case VIPS_FORMAT_INT:
        _real<int32_t>(static_cast<int32_t*>(out), p, bands, lskip, fx4, fy4);
        break;
    case VIPS_FORMAT_FLOAT:
        _real<float>(static_cast<float*>(out), p, bands, lskip, fx4, fy4);
        break;
    case VIPS_FORMAT_COMPLEX:
        // A complex band is a pair of floats, so doubling the band count filters both parts and
        // also gives the right distance between pixels.
        _real<float>(static_cast<float*>(out), p, 2 * bands, lskip, fx4, fy4);
        break;
    case VIPS_FORMAT_DOUBLE:
    case VIPS_FORMAT_DPCOMPLEX: {
        // Double formats take weights from the exact fraction instead of the 1/32 table.
        double cx[4], cy[4];
        _weights(x - ix, cx);
        _weights(y - iy, cy);
        const int n = in->im->BandFmt == VIPS_FORMAT_DOUBLE ? bands : 2 * bands;
        _real<double>(static_cast<double*>(out), p, n, lskip, cx, cy);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" {

// The macro defines the get_type function and expects the class_init and init functions below
// under exactly these names.
G_DEFINE_TYPE(VipsInterpolateQorBicubic, vips_interpolate_qorbicubic, VIPS_TYPE_INTERPOLATE)

static void vips_interpolate_qorbicubic_class_init(VipsInterpolateQorBicubicClass* klass)
{
    auto* object = VIPS_OBJECT_CLASS(klass);
    auto* interpolate = VIPS_INTERPOLATE_CLASS(klass);
    object->nickname = "qorbicubic";
    object->description = "Ondrel Bicubic interpolation (Catmull-Rom)";
    interpolate->interpolate = _interpolate;
    // These tell libvips which pixels to prepare around a point; _interpolate reads that area
    // without checking it.
    interpolate->window_size = 4;
    interpolate->window_offset = 1;
    _fillTables();
}

static void vips_interpolate_qorbicubic_init(VipsInterpolateQorBicubic*)
{
}

} // extern "C"
