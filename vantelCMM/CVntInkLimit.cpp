// CVntInkLimit.cpp (vantelCMM)

#include "CVntInkLimit.h"

#include "CStringToRamp.h"
#include "VntNumbers.h"

#include <algorithm>

// Caps a pixel's summed ink through a table that the constructor samples from a curve, with one
// entry per possible total. doProcessPixel sums the channels, looks up the permitted total and
// scales down the part that may shrink. That part depends on ratio, which the constructor fills
// and addGroup overrides, so groups must be added before the pixels they should affect.
CVntInkLimit::CVntInkLimit(const CVntClrSpace& space_, int limitMethod_, double limit_)
    : CVntTransform(vntMaskNormal), space(space_), nIds(0), limitMethod(limitMethod_),
      limit(limit_)
{
    // Must precede the count and the copy, so that ids holds just the remaining channels.
    space.DropUnknownChannels();
    nIds = space.GetNChannels();
    for (int i = 0; i < nIds; ++i)
        ids[i] = space.GetId(i);
    const double a = 100.0 * nIds, L = limit;
    std::string text;
    if (a > L) {
        if (limitMethod == kSmooth) {
            // With four channels and a limit of 300, a is 400 and d is 200: the diagonal holds up
            // to 200, then the curve bends to reach 300 at 400.
            const double d = (L - 100) / 2 + 100;
            text = vntFormat("M0,0;L%f,%f;B%f,%f,%f,%f,%f,%f;", d, d, L, L, L, L, a, L);
        } else if (limitMethod == kKnee) {
            text = vntFormat("M0,0;L200,200;L300,%f;L%f,%f;", L, a, L);
        } else {
            text = vntFormat("M0,0;L%f,%f;L%f,%f;", L, L, a, L);
        }
    } else {
        // The end point is on or above the diagonal, so no total gets reduced.
        text = vntFormat("M0,0;L%f,%f;", a, L);
    }
    const int maximum = nIds * kVntMaxValue;
    table.assign(size_t(maximum) + 1, 0);
    CStringToRamp(text.c_str(), a, a, 1.0).CreateRamp(table.data(), maximum + 1, maximum);
    std::fill(ratio, ratio + kVntPixelChannels, 1.0);
    // Channel 0 counts as wholly fixed unless addGroup gives it another ratio.
    ratio[0] = 0;
}

void CVntInkLimit::addGroup(const CVntClrSpace& group, double groupRatio)
{
    Group g{groupRatio, 0, {}};
    for (int i = 0; i < group.GetNChannels(); ++i) {
        const int id = group.GetId(i);
        if (id < 0 || id >= kVntPixelChannels)
            continue;
        ratio[id] = groupRatio;
        g.ids[g.count++] = id;
    }
    groups.push_back(g);
}

int CVntInkLimit::doProcessPixel(int* pixel)
{
    long total = 0, fixed = 0;
    for (int i = 0; i < nIds; ++i) {
        const int v = pixel[ids[i]];
        total += v;
        // Capped so that a huge negative ratio cannot overflow the conversion.
        if (v != 0 && ratio[ids[i]] < 1)
            fixed += long(std::min((1 - ratio[ids[i]]) * v, 1e12));
    }
    const long limitValue = table[std::clamp(total, 0L, long(table.size()) - 1)];
    // Nothing to reduce when every inked channel is held fixed.
    if (limitValue >= total || total - fixed <= 0)
        return 0;
    // Channel 0 at 4000 and three others at 8000 total 28000; if the table permits 24000, f is
    // 20000 / 24000 and the others drop to 6666. When the fixed part alone exceeds the limit, f
    // turns negative and the clamp below stops at 0.
    const double f = double(limitValue - fixed) / double(total - fixed);
    for (int i = 0; i < nIds; ++i) {
        const int v = pixel[ids[i]];
        const double r = ratio[ids[i]];
        if (v > 0 && r > 0) {
            const double reduced = v * r * f + (1 - r) * v;
            pixel[ids[i]] = reduced > 0 ? int(std::min(reduced, double(kVntMaxValue))) : 0;
        }
    }
    return 0;
}
