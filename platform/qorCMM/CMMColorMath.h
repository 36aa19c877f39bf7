// CMMColorMath.h (qorCMM)
// The plain colour formulas: RGB-HSB/HSL, Lab-LCH, Lab-XYZ D50, sRGB-XYZ, CMYK-RGB, Bradford.

#pragma once

#include <cstddef>
#include <cstdint>

namespace qorCMM {

// D50 as Little CMS defines it (Y of white 1.0).
constexpr double kD50X = 0.9642;
constexpr double kD50Y = 1.0;
constexpr double kD50Z = 0.8249;

namespace CMMColorMath {

void RgbToHsb(const double* rgb, double* hsb);
void HsbToRgb(const double* hsb, double* rgb);
void RgbToHsl(const double* rgb, double* hsl);
void HslToRgb(const double* hsl, double* rgb);
// The same formulas on RGB clipped to 0..1, a chroma below one 16-bit step taken as none, as
// the pixel formats use them.
void ClippedRgbToHsb(const double* rgb, double* hsb);
void ClippedRgbToHsl(const double* rgb, double* hsl);
void LabToLch(const double* lab, double* lch);
void LchToLab(const double* lch, double* lab);
void LabToXyz(const double* lab, double* xyz);
void XyzToLab(const double* xyz, double* lab);
// sRGB (companded, 0..1) to and from XYZ adapted to D50 by Bradford; XyzToRgb clips to 0..1.
void RgbToXyz(const double* rgb, double* xyz);
void XyzToRgb(const double* xyz, double* rgb);
// Subtractive inks with full black generation: K = 1 - max(R, G, B).
void CmykToRgb(const double* cmyk, double* rgb);
void RgbToCmyk(const double* rgb, double* cmyk);
double RgbToGray(const double* rgb);
// Converts a run of three-float pixels by the one formula between two spaces (CMMSpace values:
// RGB-HSB/HSL, Lab-LCH/XYZ and back), the formula inlined in the loop. False for other pairs.
bool ConvertFloatRun(int fromSpace, size_t fromSize, int toSpace, size_t toSize, bool clip,
                     bool zeroFourth, const uint8_t* in, uint8_t* out, long count);
// The 3x3 Bradford matrix that adapts XYZ from one white to another.
void BradfordMatrix(const double* sourceWhite, const double* destinationWhite, double* m);

} // namespace CMMColorMath
} // namespace qorCMM
