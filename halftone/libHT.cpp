// libHT.cpp (halftone)

#include "libHT.h"

#include "CHalftoneDLL.h"
#include "THTEncoder.h"
#include "TDitherCluster.h"

#include <cmath>

namespace {

// No exception crosses the interface: a failure gives the function's failure value.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
    }
    return failure;
}

} // namespace

CHalftoneDLL* libHT_InitHT(int bits, int levels, int width, int height, int minIsWhite,
                           int normalize, double xres, double yres)
{
    // The result type is spelled out because nullptr alone would deduce its own type, not the
    // pointer. A failed allocation also ends as null. The caller owns the handle and gives it back
    // through libHT_Done.
    return guarded<CHalftoneDLL*>(nullptr, [&] {
        return new CHalftoneDLL(bits, levels, width, height, minIsWhite != 0, normalize != 0,
                                xres, yres);
    });
}

int libHT_InitAMEx(CHalftoneDLL* handle, int shape, int mode, int gap, int hiRes, double angle,
                   double frequency)
{
    // A null handle, for example from a failed libHT_InitHT, is answered with 0, the same value as
    // an exception.
    if (!handle)
        return 0;
    return guarded(0, [&] {
        return handle->InitAM(shape, mode, gap, hiRes != 0, angle, frequency);
    });
}

int libHT_InitFM(CHalftoneDLL* handle, int type, const TDitherFMParams* params,
                 unsigned long flags)
{
    if (!handle)
        return 0;
    return guarded(0, [&] { return handle->InitFM(type, params, flags); });
}

void libHT_SetLut(CHalftoneDLL* handle, const unsigned short* lut)
{
    if (!handle)
        return;
    // The wrapper needs a value to return, so a dummy 0 is used; the caller does not learn of a
    // failure.
    guarded(0, [&] {
        handle->SetLut(lut);
        return 0;
    });
}

int libHT_ProcessarLiniaEx(CHalftoneDLL* handle, int x, int y, const void* src,
                           unsigned char* dst, int count, int stride)
{
    if (!handle)
        return 0;
    return guarded(0, [&] { return handle->ProcessRow(x, y, src, dst, count, stride); });
}

// Angle and frequency are read through their pointers as the wanted screen, so both must be set
// before the call.
int libHT_GetParamsSupercell(double* angle, double* frequency, int mode, int length, int shape,
                             double xres, double yres)
{
    if (!angle || !frequency)
        return 0;
    // A screen the AM Init refuses is refused here too, before anything is changed.
    using Cluster = TDitherCluster;
    // The frequency range is tested in negated form so that NaN, which fails both comparisons, is
    // refused as well.
    if (!Cluster::UsableResolution(xres) || !Cluster::UsableResolution(yres) ||
        !(*frequency >= Cluster::kMinFrequency && *frequency <= Cluster::kMaxFrequency) ||
        !std::isfinite(*angle))
        return 0;
    return TDitherCluster::AdaptarTrama(*frequency, *angle, xres, yres, length, mode, shape);
}

void libHT_Done(CHalftoneDLL* handle)
{
    // Deleting null does nothing, so a null handle is accepted.
    delete handle;
}

// Gives the bytes of a row, with part bytes rounded up. Quotient and remainder are used because
// adding 7 before dividing could wrap for a huge count. 13 pixels at 1 bit need 2 bytes, or 4 with
// align 4.
int TamanyLinia(int pixels, int bits, int align)
{
    const unsigned p = unsigned(pixels);
    unsigned bytes;
    switch (bits) {
    case 4: bytes = p / 2 + (p % 2 != 0); break;
    case 2: bytes = p / 4 + (p % 4 != 0); break;
    case 1: bytes = p / 8 + (p % 8 != 0); break;
    default: bytes = p * unsigned(bits / 8); break;
    }
    // 0 means no alignment. The division works for any positive alignment, not just powers of two:
    // 10 bytes aligned to 6 give 12.
    if (align != 0) {
        const unsigned a = unsigned(align);
        bytes = (bytes + a - 1) / a * a;
    }
    return int(bytes);
}

THTEncoder* libHT_InitEncoder(int levels, int bits, const int* values)
{
    // Refused settings and a failed allocation both give null. The encoder belongs to the caller
    // until libHT_DoneEncoder.
    return guarded<THTEncoder*>(nullptr, [&] { return THTEncoder::Create(levels, bits, values); });
}

int libHT_EncodeLine(THTEncoder* encoder, const unsigned char* src, void* dst, int count)
{
    // Here 0 means success and -1 a bad argument, unlike the screening calls, where 0 is the
    // failure value. Null buffers are accepted when count is 0 or less, as nothing is read or
    // written then.
    if (!encoder || ((!src || !dst) && count > 0))
        return -1;
    encoder->Encode(src, dst, count);
    return 0;
}

int libHT_DoneEncoder(THTEncoder* encoder)
{
    // A null encoder is accepted and also gives 0.
    delete encoder;
    return 0;
}
