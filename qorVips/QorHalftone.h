// QorHalftone.h (qorVips)
// Per-band screen settings of the halftone operation, and the supercell correction of an AM
// screen's frequency and angle.

#pragma once

#include <stdint.h>

// One record per input band; the halftone operation copies them when it builds.
struct htCfgCh
{
    int32_t type;               // 1 AM, 0 FM
    int32_t shape;              // AM spot shape
    int32_t variant;            // FM: 0 matrix, 1 randomFM, 2 mixedMatrix, 3 accumatrix,
                                // 4 matrix2, 5 matrix3, 6 matrix4
    double frecuency;           // AM lines per inch
    double angle;               // AM degrees
    int32_t cell;               // AM supercell code when not seamless
    int32_t levels;
    char curve[264];            // tone-curve file, empty for none
    int32_t curveIndex;
    int32_t seamless;           // AM: 1 supercell code 5, 0 use cell
    int32_t channel;
    int32_t smoothness;         // FM mixedMatrix and accumatrix
    double dotgainFM;           // percent, 0 for none
    int64_t flagsFM;
    int64_t mtxFlags;
    int32_t mtxOffsetX;
    int32_t mtxOffsetY;
    int32_t normalized;
    int32_t gap;
    int32_t enhanceLevels;
    double* XLevels;            // FM matrix4: levels doubles each, or null
    double* YLevels;
    double* DropSizes;
    double mtxHoles;            // FM matrix4 hole fraction
};

extern "C" {

// Corrects frequency and angle in place to the nearest pair the supercell realises at the
// resolutions (dots per inch); supercell -1 means 5.
void qor_GetCorrectRasterAngleAndFrecuency(double* frequency, double* angle, int supercell,
    int cellParameter, int shape, double resX, double resY);

}
