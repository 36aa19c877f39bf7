// CVntBlack.cpp (vantelCMM)

#include "CVntBlack.h"

#include "CVntRampTransform.h"
#include "VntNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Writes ink settings as ramp texts and applies the resulting ramps to a pixel. The constructor
// fills the arrays indexed by channel id, then doInit adds the ramps, with that of channel 0 last.
// Later calls of setInk build a ramp in the same shapes or take a finished one, and end in the
// overload that replaces or appends it. doProcessPixel runs the inherited list and, if an ink has
// darkness, blends the result with the incoming pixel.
const char* const fmtBlackAdd = "M%.2f,0.0;B%.2f,0, %.2f,%.2f,100.0,%.2f;";
const char* const fmtBlackGen = "M0.0,0.0;L%.2f,%.2f;B%.2f,%.2f,100.0,%.2f,100.0,%.2f;";
const char* const fmtNoKv2 = "M0.0,0.0;B100,100,100,%.2f,100,%.2f";

namespace {

// The formats are fixed texts of ours; the compiler cannot see them through the pointers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... Args>
std::string _fill(const char* format, Args... args)
{
    return vntFormat(format, args...);
}
#pragma GCC diagnostic pop

} // namespace

CVntBlack::CVntBlack(const CVntClrSpace& space_, int method_, const double* end_, double start_,
                     double bodyLight_, double bodyDark_, const double* balance_,
                     const double* darkness_, int flags_)
    : CVntTransList(vntMaskNormal), space(space_), method(method_), flags(flags_),
      start(start_), bodyLight(bodyLight_), bodyDark(bodyDark_), hasDarkness(false)
{
    space.DropUnknownChannels();
    for (int i = 0; i < kVntPixelChannels; ++i) {
        end[i] = end_ ? end_[i] : 0;
        balance[i] = balance_ ? balance_[i] : 1;
        darkness[i] = darkness_ ? std::clamp(darkness_[i], 0.0, 1.0) : 0;
        if (darkness[i] != 0)
            hasDarkness = true;
    }
    memset(privatePixel, 0, sizeof privatePixel);
    // Must come last, since the ramps are built from the channels, ends and balances set above.
    doInit();
}

// The second control point lies on the line from the origin to (100, e), so the curve arrives
// along that line. With bodyDark 80 and e 50 it is (80, 40).
std::string CVntBlack::_blackAdd(double e) const
{
    return _fill(fmtBlackAdd, start, bodyLight, bodyDark, bodyDark * e / 100, e);
}

// Follows the diagonal up to start, and the first control point is on the diagonal too. The flag
// sets the height of the second control point to bodyDark instead of e.
std::string CVntBlack::_blackGen(double e) const
{
    return _fill(fmtBlackGen, start, start, bodyLight, bodyLight,
                 (flags & kFlagBodyDark) ? bodyDark : e, e);
}

void CVntBlack::_addRamp(int id, const std::string& text, vntMaskMethod mask)
{
    addTransform(new CVntRampTransform(text.c_str(), 100, 100, 0, id, mask, false, false,
                                       balance[id]));
}

void CVntBlack::doInit()
{
    for (int i = 0; i < space.GetNChannels(); ++i) {
        const int id = space.GetId(i);
        // Ids 0 to 3 are handled below. A negative end leaves an extra ink without a ramp.
        if (id < 4 || end[id] < 0)
            continue;
        const bool generation = (flags & kFlagExtraInks) && method == kGeneration;
        _addRamp(id, generation ? _blackGen(end[id]) : _blackAdd(end[id]), vntMaskMultiply);
    }
    if (method == kAddition) {
        for (int c = 1; c <= 3; ++c) {
            // With no black to come, the flag selects a curve from the origin that does not use
            // start or the body values.
            const bool noK = (flags & kFlagNoK) && end[0] <= 0;
            _addRamp(c, noK ? _fill(fmtNoKv2, end[c], end[c]) : _blackAdd(end[c]),
                     vntMaskMultiply);
        }
        _addRamp(0, vntFormat("M0,0;L100,%.2f;", end[0]), vntMaskNormal);
    } else if (method == kGeneration) {
        for (int c = 1; c <= 3; ++c)
            _addRamp(c, _blackGen(end[c]), vntMaskMultiply);
        _addRamp(0, _blackAdd(end[0]), vntMaskNormal);
    }
}

void CVntBlack::setInk(int channelId, int inkMethod, double inkStart, double light, double dark,
                       double inkEnd, double inkBalance)
{
    const std::string text =
        channelId != 0 && inkMethod != kAddition
            ? _fill(fmtBlackGen, inkStart, inkStart, light, light, inkEnd, inkEnd)
            : _fill(fmtBlackAdd, inkStart, light, dark, dark * inkEnd / 100, inkEnd);
    setInk(channelId, text.c_str(), channelId != 0 ? vntMaskMultiply : vntMaskNormal, 100, 100,
           false, false, inkBalance);
}

void CVntBlack::setInk(int channelId, const char* rampText, vntMaskMethod mask, double xRange,
                       double yRange, bool invertX, bool invertY, double gamma)
{
    setInk(new CVntRampTransform(rampText, xRange, yRange, 0, channelId, mask, invertX, invertY,
                                 gamma));
}

void CVntBlack::setInk(CVntRampTransform* ramp)
{
    int ids[kVntPixelChannels];
    for (int i = 0; i < nTransforms; ++i) {
        // Matches on the first output channel only. The first match is replaced in its place in
        // the list; without one the ramp goes to the end.
        if (transforms[i]->getOutputChannels(ids) > 0 && ids[0] == ramp->destination()) {
            _replace(i, ramp);
            return;
        }
    }
    addTransform(ramp);
}

int CVntBlack::doProcessPixel(int* pixel)
{
    if (!hasDarkness || pixel[0] == 0)
        return CVntTransList::doProcessPixel(pixel);
    // The list works on a copy because the sum and the blend below still need the incoming values.
    // The copy is a member, so an object can handle only one pixel at a time.
    memcpy(privatePixel, pixel, sizeof privatePixel);
    CVntTransList::doProcessPixel(privatePixel);
    double s = 0;
    for (int i = space.GetNChannels() - 1; i >= 0; --i) {
        const int id = space.GetId(i);
        if (id != 0)
            s = 1 - (1 - darkness[id] * pixel[id] / 8191.0) * (1 - s);
    }
    const double pi = 3.1415926536;
    // An infinitely low start gives the fraction its limit 1, so the weight 0.
    const double fraction = std::isinf(start) ? 1 : (100 * s - start) / (100 - start);
    // The weight of the new pixel falls along a cosine from 1 at start to 0 at full darkness. With
    // start 40 and s 0.7 the fraction is 30 / 60, so both pixels count half.
    const double theta = 100 * s > start ? pi * (1 - fraction) : pi;
    const double w = (1 - std::cos(theta)) / 2;
    if (!(w > 0))
        return 0;
    for (int i = space.GetNChannels() - 1; i >= 0; --i) {
        const int id = space.GetId(i);
        const double v = privatePixel[id] * w + pixel[id] * (1 - w);
        pixel[id] = int(v < 0 ? v - 0.5 : v + 0.5);
    }
    return 0;
}
