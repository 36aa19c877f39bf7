// CMMSpectrum.h (qorCMM)
// Reflectance spectra to CIE XYZ and Lab under a CIE illuminant and standard observer.

#pragma once

namespace qorCMM {
namespace CMMSpectrum {

// Illuminant codes: 0 A, 1 B, 2 C, 3 D50, 4 D55, 5 D65, 6 D75, 8 F2, 9 F7, 10 F11. Observer 2
// or 10 degrees. False for another code.
bool WhitePoint(int illuminant, int observer, double* xyz);

// count reflectances (0..1) evenly from firstNm to lastNm, linearly interpolated to the 5 nm
// bands and held at their end values outside that range; Lab relative to the illuminant's white.
bool ToLab(const double* spectrum, int count, double firstNm, double lastNm, int illuminant,
           int observer, double* lab);

} // namespace CMMSpectrum
} // namespace qorCMM
