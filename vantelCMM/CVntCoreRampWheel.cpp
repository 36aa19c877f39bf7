// CVntCoreRampWheel.cpp (vantelCMM)

#include "CVntCoreRampWheel.h"

#include "CVntClrSpace.h"
#include "CVntHSBSelection.h"
#include "CVntTransGroup.h"
#include "VntNumbers.h"

#include <cmath>
#include <cstdio>

namespace {

// Gives each destination ink its own stretch of the 360 degree hue circle. Wheel keeps the base
// angles of the inks the destination has, spreads those lying between yellow, cyan and magenta
// evenly unless the angles are fixed, and writes a ramp text for each. parseColorSpace turns the
// entries into HSB selections and adds them to the list. The table must stay in ascending angle
// order, because neighbours are found by position.
const ST_BASE_ANGLE _sBaseAngle[] = {
    {0, 4, 0}, {30, 7, 0}, {50, 11, 0}, {60, 3, 1}, {120, 5, 0},
    {130, 10, 0}, {180, 1, 1}, {240, 6, 0}, {270, 8, 0}, {300, 2, 1},
};

bool _has(const std::vector<ST_BASE_ANGLE>& kept, int channel)
{
    for (const ST_BASE_ANGLE& e : kept)
        if (e.channel == channel)
            return true;
    return false;
}

} // namespace

// Spaces the inks between angles a and b evenly. With blue at 240 and violet at 270 between 180
// and 300, the step is 40 and they move to 220 and 260. Nothing changes if either end is missing
// or no ink lies between them.
void CVntCoreRampWheel::_moveAngles(std::vector<ST_BASE_ANGLE>& kept, double a, double b)
{
    const int n = int(kept.size());
    int first = -1;
    for (int i = 0; i < n && first < 0; ++i)
        if (kept[i].angle == a)
            first = i;
    if (first < 0)
        return;
    // Counts the inks strictly between the ends; the index wraps because the stretch from 300 to
    // 60 passes the end of the list.
    int j = 0;
    while (j < n - 1 && kept[(first + j + 1) % n].angle != b)
        ++j;
    if (j == 0 || kept[(first + j + 1) % n].angle != b)
        return;
    // Unwraps the end, so 300 to 60 is measured as 300 to 420; fmod brings the results back below
    // 360.
    const double e = a > b ? b + 360 : b;
    const double step = (e - a) / (j + 1);
    for (int k = 1; k <= j; ++k)
        kept[(first + k) % n].angle = std::fmod(a + k * step, 360.0);
}

std::vector<CVntCoreRampWheel::Entry> CVntCoreRampWheel::Wheel(const CVntClrSpace& destination,
                                                               bool fixedAngles)
{
    std::vector<ST_BASE_ANGLE> kept;
    for (const ST_BASE_ANGLE& e : _sBaseAngle)
        if (destination.FindColorPosition(e.channel) >= 0)
            kept.push_back(e);
    if (!fixedAngles) {
        // The exact comparisons with 60, 180 and 300 hold because only the inks between these ends
        // are moved, never the ends themselves.
        if (_has(kept, 3) && _has(kept, 1))
            _moveAngles(kept, 60, 180);
        if (_has(kept, 1) && _has(kept, 2))
            _moveAngles(kept, 180, 300);
        if (_has(kept, 2) && _has(kept, 3))
            _moveAngles(kept, 300, 60);
    }
    std::vector<Entry> wheel;
    const int n = int(kept.size());
    for (int i = 0; i < n; ++i) {
        const double a = kept[i].angle;
        // Neighbours wrap around the circle; a lone ink is its own neighbour on both sides.
        const double p = kept[(i - 1 + n) % n].angle, q = kept[(i + 1) % n].angle;
        // Midpoints to both neighbours, across 0 where needed: between 300 and 0 the middle is
        // 330. Cyan at 180 between 60 and 300 rises from 60 to 120, stays full until 240 and falls
        // to 0 at 300.
        const double m1 = a > p ? p + (a - p) / 2 : std::fmod(p + (a + 360 - p) / 2, 360.0);
        const double m2 = q > a ? a + (q - a) / 2 : std::fmod(a + (q + 360 - a) / 2, 360.0);
        wheel.push_back({kept[i].channel, a,
                         vntFormat("M%.2f,0;L%.2f,100;L%.2f,100;L%.2f,0;", p, m1, m2, q)});
    }
    return wheel;
}

int CVntCoreRampWheel::parseColorSpace(const CVntClrSpace& destination, bool fixedAngles,
                                       CVntTransGroup* list)
{
    for (const Entry& entry : Wheel(destination, fixedAngles)) {
        // The empty braces zero the inversion flags, which are not set below.
        ST_RAMP_PARAMS params{};
        snprintf(params.text, sizeof params.text, "%s", entry.rampText.c_str());
        params.xRange = 360;
        params.yRange = 100;
        list->addTransform(new CVntHSBSelection(entry.channel, params, vntMaskNormal));
    }
    return 0;
}
