// CVntDotGain.cpp (vantelCMM)

#include "CVntDotGain.h"

#include <algorithm>
#include <cmath>

namespace {

// Applies a gain curve to each channel through tables computed once in the constructor, so a pixel
// needs only lookups. doProcessPixel adds up the space's channels, leaves the pixel alone below
// the lower threshold, and between the thresholds mixes the curve's value with the original.
long _round(double v) { return long(v < 0 ? v - 0.5 : v + 0.5); }

int _toValue(double v)
{
    // Written as a negation so that NaN also gives 0.
    if (!(v > 0))
        return 0;
    return v >= kVntMaxValue ? kVntMaxValue : int(_round(v));
}

// A fraction of 1 is one full channel, and 2.5 gives 20478. Infinity becomes a limit no pixel sum
// reaches, and the clamp keeps the conversion to long in range.
long _threshold(double fraction)
{
    const double v = fraction * kVntMaxValue;
    if (!std::isfinite(v))
        return v > 0 ? 1L << 40 : 0;
    return _round(std::clamp(v, -1e12, 1e12));
}

} // namespace

CVntDotGain::CVntDotGain(const CVntClrSpace& space_, const double* gain_, double maskMin_,
                         double maskMax_)
    : CVntTransform(vntMaskNormal), space(space_), nIds(0), thresholdMin(_threshold(maskMin_)),
      thresholdMax(_threshold(maskMax_))
{
    // Must precede the copying of ids, since an id of -1 would index outside the pixel.
    space.DropUnknownChannels();
    nIds = space.GetNChannels();
    for (int i = 0; i < nIds; ++i)
        ids[i] = space.GetId(i);
    for (int id = 0; id < kVntPixelChannels; ++id) {
        gain[id] = gain_ ? gain_[id] : 1;
        // A gain of 1 leaves the table empty, which doProcessPixel takes as "no change".
        if (gain[id] == 1)
            continue;
        tables[id].resize(8192);
        // With a gain of 2, an input of 4096 becomes 6144.
        for (int j = 0; j < 8192; ++j)
            tables[id][j] = _toValue((1 - std::pow(1 - j / 8191.0, gain[id])) * 8191);
    }
}

int CVntDotGain::doProcessPixel(int* pixel)
{
    long sum = 0;
    for (int i = 0; i < nIds; ++i)
        sum += pixel[ids[i]];
    if (sum < thresholdMin)
        return 0;
    double c = 1;
    // If the thresholds do not ascend there is no fade: the full curve applies from the lower one
    // on.
    if (thresholdMax > thresholdMin) {
        c = std::min(1.0, double(sum - thresholdMin) / double(thresholdMax - thresholdMin));
        if (c <= 0)
            return 0;
    }
    for (int i = 0; i < nIds; ++i) {
        const int id = ids[i];
        const int v = pixel[id];
        if (v <= 0 || tables[id].empty())
            continue;
        const int t = tables[id][std::min(v, kVntMaxValue)];
        pixel[id] = c == 1 ? t : _toValue(t * c + v * (1 - c));
    }
    return 0;
}
