// NColorDifference.h (qorColor)
// Colour differences of two Lab triples, the first the reference: ΔE*ab, CMC (l:c) and CIE94,
// in single precision. The _pow forms give the square of the difference.

#pragma once

float dE_Standard_pow(float l1, float a1, float b1, float l2, float a2, float b2);
float dE_Standard(float l1, float a1, float b1, float l2, float a2, float b2);
float dE_CMC_pow(float l1, float a1, float b1, float l2, float a2, float b2, int l, int c,
                 void* context);
float dE_CIE94_pow(float l1, float a1, float b1, float l2, float a2, float b2, bool textiles);
float dE_CIE94(float l1, float a1, float b1, float l2, float a2, float b2, bool textiles);

// L, C and H (degrees) of a Lab triple through the module's direct transform: 0, -104 without
// a transform, the module's code, or -1.
int dE_Convert_Lab2Lch(float l, float a, float b, float* lOut, float* c, float* h,
                       void* context);
