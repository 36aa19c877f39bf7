// libHT.h (halftone)
// The plain-function interface of the halftone library: screening rows of one channel into
// level indices through an opaque handle, and packing level indices into 1, 2, 4 or 8 bits.

#pragma once

#include "qorExport.h"

#ifdef __cplusplus
class CHalftoneDLL;
class THTEncoder;
#else
typedef struct CHalftoneDLL CHalftoneDLL;
typedef struct THTEncoder THTEncoder;
#endif

// Optional parameters of libHT_InitFM; a null record means the defaults listed.
typedef struct TDitherFMParams
{
    int channel;                        // 0
    int channels;                       // 1
    int flags;                          // bit 6: matrix interleave step 2
    int flags2;                         // not read
    int offsetX;                        // -1: from the channel
    int offsetY;                        // -1: 0
    const double* levelPositions;       // type 6: `levels` positions 0..1, or null
    const double* levelValues;          // type 6: `levels` values 0..1, or null
    const double* levelWeights;         // type 6: `levels` drop sizes, or null
    double holeFactor;                  // type 6: 0 = no holes
    int mix;                            // types 2 and 3: 1..10 (3)
} TDitherFMParams;

// FM type codes of libHT_InitFM; any other code selects the plain threshold matrix.
enum
{
    kHTRandomFM = 1,
    kHTMixedMatrix = 2,
    kHTAccuMatrix = 3,
    kHTMatrix2 = 4,
    kHTMatrix3 = 5,
    kHTMatrix4 = 6,
};

// Flag bits of libHT_InitFM.
enum
{
    kHTLogLevels = 1 << 0,
    kHTPercentageRamps = 1 << 1,
};

QOR_API CHalftoneDLL* libHT_InitHT(int bits, int levels, int width, int height, int minIsWhite,
                                   int normalize, double xres, double yres);
QOR_API int libHT_InitAMEx(CHalftoneDLL* handle, int shape, int mode, int gap, int hiRes,
                           double angle, double frequency);
QOR_API int libHT_InitFM(CHalftoneDLL* handle, int type, const TDitherFMParams* params,
                         unsigned long flags);
QOR_API void libHT_SetLut(CHalftoneDLL* handle, const unsigned short* lut);
QOR_API int libHT_ProcessarLiniaEx(CHalftoneDLL* handle, int x, int y, const void* src,
                                   unsigned char* dst, int count, int stride);
QOR_API int libHT_GetParamsSupercell(double* angle, double* frequency, int mode, int length,
                                     int shape, double xres, double yres);
QOR_API void libHT_Done(CHalftoneDLL* handle);
QOR_API int TamanyLinia(int pixels, int bits, int align);

QOR_API THTEncoder* libHT_InitEncoder(int levels, int bits, const int* values);
QOR_API int libHT_EncodeLine(THTEncoder* encoder, const unsigned char* src, void* dst,
                             int count);
QOR_API int libHT_DoneEncoder(THTEncoder* encoder);
