// TDitherClusterAdaptar.cpp (halftone)
// TDitherCluster::AdaptarTrama: moves a screen angle and frequency to ones that a supercell,
// or a seamless repeat over the image height, can realise.

#include "TDitherCluster.h"

#include "NAngle.h"
#include "NMatriu.h"
#include "NPunt.h"
#include "NVector.h"

#include <algorithm>
#include <cmath>

namespace {

// Fits a screen's angle and frequency, both overwritten in place, so that its cells meet the pixel
// grid in whole numbers. AdaptarTrama refuses unusable input, bounds the angle and picks one of
// three fits: rounding a vector of whole cells to pixels, searching angles near the wanted one, or
// moving a lattice corner for hexagon shapes. In the search, SeamlessMeasure scores an angle and
// proposes a frequency, search walks one direction, and _adaptSeamless compares the two walks.
constexpr double kStep = 5e-7;          // degrees between candidates of the seamless search
constexpr double kSearchSpan = 10;      // degrees searched on each side

double roundHalfAway(double v)
{
    return std::trunc(v < 0 ? v - 0.5 : v + 0.5);
}

bool isHexagon(int shape)
{
    return shape == 16 || shape == 17;
}

// How far from whole cells both projections of the length lie at angle `alpha`.
struct SeamlessMeasure
{
    double h, res, f0, cs;

    // Each projection gives the frequency that fits whole cells into it, and the result is how far
    // the two disagree. With h 100, res 1000 and cs 10, 30 degrees gives 5 cells in 50 pixels (100
    // lpi) and 9 in 86.6 (103.9 lpi), so the measure is 3.9. A zero projection would divide by
    // zero, so the other one decides alone.
    double operator()(double alpha, double& candidate) const
    {
        const double a = alpha / NAngle::kDegree;
        const double s = h * std::sin(a), c = h * std::cos(a);
        const double fY = s > 0 ? roundHalfAway(std::fabs(s / cs)) * res / s : f0;
        if (c > 0) {
            const double fX = roundHalfAway(std::fabs(c / cs)) * res / c;
            candidate = s == 0 ? fX : fY;
            return std::fabs(candidate - fX);
        }
        candidate = fY;
        return 0;
    }
};

struct SearchResult
{
    double measure, angle, frequency;
};

SearchResult search(const SeamlessMeasure& measure, double o, double d0, double f0, int dir)
{
    SearchResult best{d0, o, f0};
    for (long i = 1;; ++i) {
        // Computed from i rather than accumulated, so rounding errors do not build up over as many
        // as 20 million steps.
        const double alpha = o + dir * i * kStep;
        if (dir > 0 ? !(alpha < o + kSearchSpan) : !(alpha > o - kSearchSpan))
            break;
        double candidate = 0;
        const double d = measure(alpha, candidate);
        // Worse angles are passed over until one beats the start; after that the first rise ends
        // the walk, at a local minimum.
        if (d > best.measure && best.angle != o)
            break;
        if (d < best.measure)
            best = {d, alpha, candidate};
    }
    return best;
}

} // namespace

bool TDitherCluster::AdaptarTrama(double& frequency, double& angle, double xres, double yres,
                                  int length, int mode, int shape)
{
    // A false return leaves frequency and angle as they were.
    if (mode < 1)
        return false;
    // nothing can be fitted to a screen or device without a size
    if (!(frequency > 0) || !(xres > 0) || !(yres > 0) || !std::isfinite(frequency) ||
        !std::isfinite(angle) || !std::isfinite(xres) || !std::isfinite(yres))
        return false;
    angle = BoundedAngle(angle);
    if (mode != kSeamless)
        _adaptSupercell(frequency, angle, xres, yres, mode);
    else if (isHexagon(shape))
        _adaptSeamlessHexagon(frequency, angle, xres, yres, length);
    else
        _adaptSeamless(frequency, angle, xres, yres, length);
    return true;
}

// A rational-tangent screen whose supercell vector has whole-pixel components.
void TDitherCluster::_adaptSupercell(double& frequency, double& angle, double xres, double yres,
                                     int mode)
{
    const double minRes = std::min(xres, yres);
    // Cells of at least 2 pixels keep the longer component of the vector above 1.4, so ix and iy
    // cannot both round to 0 and leave a zero divisor.
    frequency = std::min(frequency, minRes / 2);
    const double a = angle / NAngle::kDegree;
    // At 600 dpi, 100 lpi and 45 degrees, mode 1 rounds 4.24 to 4 pixels and gives 106.1 lpi; mode
    // 4 rounds 16.97 to 17 and gives 99.8, so more cells follow the request more closely.
    const double ix = roundHalfAway(std::cos(a) * minRes * mode / frequency);
    const double iy = roundHalfAway(std::sin(a) * minRes * mode / frequency);
    double w;
    if (ix == 0) {
        w = std::sin(a) * minRes / iy;
    }
    else {
        const double t = std::atan(iy / ix) * NAngle::kDegree;
        w = minRes * std::cos(t / NAngle::kDegree) / ix;
        if (std::fabs(t - angle) > NAngle::kTolerance)
            angle = t < 0 ? t + 180 : t;
    }
    const double newFrequency = mode * w;
    if (std::fabs(frequency - newFrequency) > NAngle::kTolerance)
        frequency = std::fabs(newFrequency);
}

// A screen whose pattern repeats exactly over `length` pixels.
void TDitherCluster::_adaptSeamless(double& frequency, double& angle, double xres, double yres,
                                    int length)
{
    const double res = std::max(xres, yres);
    const SeamlessMeasure measure{double(length), res, frequency, res / frequency};
    const double f0 = frequency;

    // The search works on 0 to 180 degrees; sign and half turns are put back at the end, so 200 is
    // searched as 20.
    const double sign = angle < 0 ? -1 : 1;
    const double turns = std::floor(std::fabs(angle) / 180);
    double o = std::fmod(std::fabs(angle), 180);
    double candidate = 0;
    const double d0 = measure(o, candidate);
    frequency = candidate;

    // At these angles the direction is kept and only the frequency is fitted.
    if (o != 0 && o != 45 && o != 90 && o != 135) {
        const SearchResult forward = search(measure, o, d0, f0, +1);
        const SearchResult backward = search(measure, o, d0, f0, -1);
        const SearchResult* winner;
        // Equally good fits go to the one that turns the screen less.
        if (std::fabs(backward.measure - forward.measure) <= NAngle::kTolerance)
            winner = std::fabs(forward.angle - o) < std::fabs(backward.angle - o) ? &forward
                                                                                  : &backward;
        else
            winner = forward.measure < backward.measure ? &forward : &backward;
        frequency = winner->frequency;
        o = winner->angle;
    }
    angle = sign * (turns * 180 + o);
}

// Hexagonal cells: turn and scale the screen so that a cell corner lands on (0, length).
void TDitherCluster::_adaptSeamlessHexagon(double& frequency, double& angle, double xres,
                                           double yres, int length)
{
    const double s = std::max(xres, yres) / frequency;
    // The lattice repeats every sx pixels across and s down, 12 by 7 for s = 7.
    const double sx = s * 12 / 7;
    NMatriu rotation;
    rotation.Rotate(0, 0, NAngle(-angle / NAngle::kDegree, true));
    NPunt p(0, length);
    p.Transformar(rotation);

    const double mx = std::fmod(p.x, sx), my = std::fmod(p.y, s);
    const auto near = [](double a, double b) { return std::fabs(a - b) <= NAngle::kTolerance; };
    // A point just short of a corner leaves a remainder near the full period, so both ends count
    // as a hit.
    const bool onX = near(mx, 0) || near(mx, sx);
    const bool onY = near(my, 0) || near(my, s);
    if (onX && onY)
        return;

    NPunt q(std::floor(p.x / sx) * sx, std::floor(p.y / s) * s);
    if (mx > sx / 2)
        q.x += sx;
    if (my > s / 2)
        q.y += s;
    q.TransformarInv(rotation);

    const double delta = NAngle::normalitzar(NVector(0, length).Angle(NVector(q.x, q.y)));
    angle = NAngle::normalitzar(angle / NAngle::kDegree + delta) * NAngle::kDegree;
    // A corner farther out than length has to be pulled in, which shrinks the cells: 2 % too far
    // raises the frequency by 2 %.
    frequency = frequency * std::hypot(q.x, q.y) / length;
}
