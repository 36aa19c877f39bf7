// CMMSpectrum.cpp (qorCMM)

#include "CMMSpectrum.h"

#include "CMMSpectrumData.h"

#include <cmath>

namespace qorCMM {
namespace CMMSpectrum {

namespace {

using namespace CMMSpectrumData;

// Weights the power of a light by a standard observer's curves over 81 bands, giving the white
// point of the light or the Lab value of a reflectance spectrum. WhitePoint and ToLab first fetch
// the observer's tables and the illuminant's power, which is copied from a table or computed for
// the daylights, and return false when either code is unknown. ToLab also samples the spectrum at
// each band and relates the sums to the white. No state is kept between calls.
struct Observer
{
    const double* x;
    const double* y;
    const double* z;
};

bool observerOf(int degrees, Observer& observer)
{
    if (degrees == 2)
        observer = {kX2, kY2, kZ2};
    else if (degrees == 10)
        observer = {kX10, kY10, kZ10};
    else
        return false;
    return true;
}

// The CIE daylight illuminant of a correlated colour temperature, from S0, S1 and S2 with M1
// and M2 rounded to three decimals as the CIE tables are.
void daylight(double temperature, double* power)
{
    const double t = temperature, t2 = t * t, t3 = t2 * t;
    // The two polynomials split at 7000 K; of the daylights asked for here only the 7500 one,
    // about 7504 K after correction, takes the second.
    const double x = t <= 7000.0
                         ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                         : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
    const double y = -3.000 * x * x + 2.870 * x - 0.275;
    const double m = 0.0241 + 0.2562 * x - 0.7341 * y;
    const double m1 = std::round((-1.3515 - 1.7703 * x + 5.9114 * y) / m * 1000.0) / 1000.0;
    const double m2 = std::round((0.0300 - 31.4424 * x + 30.0717 * y) / m * 1000.0) / 1000.0;
    for (int i = 0; i < kBands; ++i)
        power[i] = kS0[i] + m1 * kS1[i] + m2 * kS2[i];
}

// Fills power only when it returns true; code 7 has no case and is refused.
bool illuminantOf(int code, double* power)
{
    // Nominal temperatures corrected for the change of c2 to 1.4388e-2 m K.
    const double correction = 1.4388 / 1.4380;
    const double* table = nullptr;
    switch (code) {
    case 0: table = kA; break;
    case 1: table = kB; break;
    case 2: table = kC; break;
    case 3: daylight(5000.0 * correction, power); return true;
    case 4: daylight(5500.0 * correction, power); return true;
    case 5: daylight(6500.0 * correction, power); return true;
    case 6: daylight(7500.0 * correction, power); return true;
    case 8: table = kF2; break;
    case 9: table = kF7; break;
    case 10: table = kF11; break;
    default: return false;
    }
    for (int i = 0; i < kBands; ++i)
        power[i] = table[i];
    return true;
}

double labF(double t)
{
    // Both branches meet at epsilon, where the cube root and (8 + 16) / 116 are each 6/29, about
    // 0.2069.
    const double epsilon = 216.0 / 24389.0, kappa = 24389.0 / 27.0;
    return t > epsilon ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
}

// Reflectance at a wavelength: linear between the samples, the end values outside them.
double reflectance(const double* spectrum, int count, double first, double last, double nm)
{
    if (count == 1 || nm <= first)
        return spectrum[0];
    if (nm >= last)
        return spectrum[count - 1];
    // For 31 samples from 400 to 700 nm, 405 nm gives position 0.5, halfway between the first two.
    const double position = (nm - first) / (last - first) * (count - 1);
    const int i = static_cast<int>(position);
    // Rounding could lift the position to the last sample, where spectrum[i + 1] would lie past
    // the end.
    if (i >= count - 1)
        return spectrum[count - 1];
    const double f = position - i;
    return spectrum[i] * (1.0 - f) + spectrum[i + 1] * f;
}

} // namespace

bool WhitePoint(int illuminant, int degrees, double* xyz)
{
    Observer observer;
    double power[kBands];
    if (!observerOf(degrees, observer) || !illuminantOf(illuminant, power))
        return false;
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < kBands; ++i) {
        x += power[i] * observer.x[i];
        y += power[i] * observer.y[i];
        z += power[i] * observer.z[i];
    }
    // Dividing by y sets Y to 1 and cancels the scale of the power table.
    xyz[0] = x / y;
    xyz[1] = 1.0;
    xyz[2] = z / y;
    return true;
}

bool ToLab(const double* spectrum, int count, double firstNm, double lastNm, int illuminant,
           int degrees, double* lab)
{
    Observer observer;
    double power[kBands];
    // A single sample needs no range, so the wavelengths are compared only from two samples on;
    // the negated test also refuses NaN.
    if (!spectrum || !lab || count < 1 || (count > 1 && !(lastNm > firstNm))
        || !observerOf(degrees, observer) || !illuminantOf(illuminant, power))
        return false;
    double x = 0, y = 0, z = 0, xn = 0, yn = 0, zn = 0;
    for (int i = 0; i < kBands; ++i) {
        const double r = reflectance(spectrum, count, firstNm, lastNm, kFirstNm + i * kStepNm);
        xn += power[i] * observer.x[i];
        yn += power[i] * observer.y[i];
        zn += power[i] * observer.z[i];
        x += power[i] * observer.x[i] * r;
        y += power[i] * observer.y[i] * r;
        z += power[i] * observer.z[i] * r;
    }
    // The white is summed over the same bands, so a reflectance of 1 throughout gives ratios of 1
    // and Lab 100, 0, 0.
    const double fx = labF(x / xn), fy = labF(y / yn), fz = labF(z / zn);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
    return true;
}

} // namespace CMMSpectrum
} // namespace qorCMM
