// SpotFunctions.cpp (halftone)

#include "SpotFunctions.h"

#include "NAngle.h"
#include "NPunt.h"
#include "NRecta.h"
#include "NVector.h"

#include <algorithm>
#include <cmath>

namespace {

// Computes the values by which the positions of a screen cell are ordered, with one stateless
// function per dot shape. The closed formulas that use the gap divide by 1 - g or 1 - g * g, so g
// must not reach 1, and a position pushed above 1 falls into the gap. The hexagon shapes share one
// recursive helper: it folds the position into a hexagon, sends a ray from the centre through it
// to an edge, and may ask the neighbouring hexagon for its value.
constexpr double kSqrt2 = 1.4142135623730951;

double rad(double degrees)
{
    return degrees / NAngle::kDegree;
}

enum class Hexagon { plain, round, roundGap };

// The first vertex is repeated at the end so that sector 5 can read kVertex[sector + 1].
const NPunt kVertex[7] = {{1, 0},     {0.5, 0.875},  {-0.5, 0.875}, {-1, 0},
                          {-0.5, -0.875}, {0.5, -0.875}, {1, 0}};

// A neighbour that is itself beyond an edge is followed a few hexagons at most.
constexpr int kMaxNeighbours = 8;

double hexagon(double x, double y, double g, Hexagon kind, int depth)
{
    // fold into the hexagon column
    for (;;) {
        // Beyond 1 the position belongs to the next column, 1.5 away and half a cell up or down.
        // For example x = 0.9, y = 0.5 gives xs = 1.35, hence x = -0.1, y = -0.5, and the second
        // pass ends with x = -0.15.
        const double xs = 1.5 * x;
        if (xs > 1) {
            x = 2 * (xs - 1.5) / 3;
            y = y > 0 ? y - 1 : y + 1;
        }
        else if (xs < -1) {
            x = 2 * (xs + 1.5) / 3;
            y = y > 0 ? y - 1 : y + 1;
        }
        else {
            x = xs;
            break;
        }
    }
    const double yy = 0.875 * y;
    const double a = NVector(x, yy).Angle(NVector(1, 0));
    // The centre has angle 0 and so sector 0; the clamp keeps an angle rounded to a full turn
    // inside kVertex.
    const int sector = std::clamp(int(a * NAngle::kDegree / 60), 0, 5);

    // Interseccio leaves t at 0 for the null ray of the centre, which gives own = 0 for the plain
    // kind.
    double t = 0, u = 0;
    NRecta ray, edge;
    ray.Init(0, 0, x, yy);
    edge.Init(kVertex[sector], kVertex[sector + 1]);
    ray.Interseccio(edge, t, u);
    // t stretches the ray to the edge, so t < 1 puts the position past it: x = 0.9, yy = 0.5 gives
    // t = 0.84.
    const bool beyond = t > 0 && t < 1;

    double own;
    if (kind == Hexagon::plain) {
        const double ex = t * x, ey = t * yy;
        const double e2 = ex * ex + ey * ey;
        if (e2 == 0) {
            own = 0;
        }
        else {
            const double px = x / (1 - g), py = yy / (1 - g);
            // The squared share of the way to the edge: halfway out without a gap gives 0.25. With
            // a gap the value may pass 1.
            const double m = (px * px + py * py) / e2;
            own = g <= 0 ? std::min(1.0, m) : m;
        }
    }
    else {
        own = x * x + yy * yy;
        if (kind == Hexagon::roundGap)
            own /= 0.7538461538461538 * (1 - g) * (1 - g);
    }
    if (!beyond)
        return own;

    double neighbour;
    // For y in [-1, 1] the horizontal edges of sectors 1 and 4 are not passed, rounding aside; the
    // depth limit ends the recursion with the position's own value.
    if (sector == 1 || sector == 4 || depth >= kMaxNeighbours) {
        neighbour = kind == Hexagon::plain ? 1.0 : 0.0;
        if (depth >= kMaxNeighbours && sector != 1 && sector != 4)
            neighbour = own;
    }
    else {
        // The same position seen from the neighbour's centre, before the scaling by 1.5 and 0.875
        // that the call applies again.
        const double nx = sector == 0 || sector == 5 ? 2 * (x - 1.5) / 3 : 2 * (x + 1.5) / 3;
        const double ny = sector == 0 || sector == 2 ? yy / 0.875 - 1 : yy / 0.875 + 1;
        neighbour = hexagon(nx, ny, g, kind, depth + 1);
    }
    // Round dots can reach over an edge, so the smaller squared distance, that of the nearer
    // centre, wins.
    return kind == Hexagon::plain ? neighbour : std::min(own, neighbour);
}

} // namespace

double fn_round_normal(double x, double y, double)
{
    return std::sqrt((x * x + y * y) / 2);
}

double fn_round_gap(double x, double y, double g)
{
    const double a = std::fabs(x) / (1 - g), b = std::fabs(y) / (1 - g);
    // Reaches 1 at distance 1 - g from the centre, so the cell's corners lie above 1 even without
    // a gap.
    return std::sqrt(a * a + b * b);
}

double fn_line(double, double y, double g)
{
    // Starts at the borders y = -1 and y = 1 and passes 1 where |y| < g, which puts the gap along
    // the middle.
    return (1 - std::fabs(y)) / (1 - g);
}

double fn_lineX(double x, double, double g)
{
    return ((x + 1) / 2) / (1 - g);
}

double fn_lineY(double, double y, double g)
{
    return ((y + 1) / 2) / (1 - g);
}

double fn_diamond(double x, double y, double g)
{
    return ((std::fabs(x) + std::fabs(y)) / 2) / (1 - g);
}

double fn_rhomboid(double x, double y, double g)
{
    return ((0.9 * std::fabs(x) + std::fabs(y)) / 2) / (1 - g);
}

double fn_square(double x, double y, double g)
{
    // Squaring makes the value the share of the cell that the square covers: m = 0.5 gives 0.25.
    const double m = std::max(std::fabs(x) / (1 - g), std::fabs(y) / (1 - g));
    return m * m;
}

double fn_cross(double x, double y, double g)
{
    const double m = std::max(std::fabs(x), std::fabs(y));
    // Grows from the border inwards and reaches 1 at m = g, leaving a centred square as the gap.
    return (1 - m * m) / (1 - g * g);
}

double fn_euclidean(double x, double y, double g)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    double w;
    // Without a gap, corners get values up to 0.5 and the inner diamond values from 0.5: (1, 1)
    // gives 0 and (0, 0) gives 1.
    if (ax + ay > 1) {
        const double k = (ax - 1) * (ax - 1) + (ay - 1) * (ay - 1) - 1;
        w = -(k * k);
    }
    else {
        const double k = 1 - (ax * ax + ay * ay);
        w = k * k;
    }
    return (0.5 * w + 0.5) / (1 - g * g);
}

double fn_psDiamond(double x, double y, double g)
{
    const double ax = std::fabs(x), ay = std::fabs(y), s = ax + ay;
    double w;
    if (s > 1.23)
        w = (ax - 1) * (ax - 1) + (ay - 1) * (ay - 1) - 1;
    else if (s > 0.75)
        w = 1 - (0.76 * ay + ax);
    else
        w = 1 - (ax * ax + ay * ay);
    return (0.5 * w + 0.5) / (1 - g * g);
}

double fn_double(double x, double y, double g)
{
    // One sine period across x and two across y; their sum lies in [-1, 1] and is moved into [0,
    // 1] before the gap is applied.
    return ((0.5 * std::sin(rad(180 * x)) + 0.5 * std::sin(rad(360 * y)) + 1) / 2) / (1 - g);
}

double fn_doubledot(double x, double y, double g)
{
    return ((0.5 * std::sin(rad(360 * x)) + 0.5 * std::sin(rad(360 * y)) + 1) / 2) / (1 - g);
}

double fn_cosinedot(double x, double y, double g)
{
    // The corners give 0 and the centre gives 1 without a gap, so ink grows from the corners.
    return (((std::cos(rad(180 * x)) + std::cos(rad(180 * y))) / 2 + 1) / 2) / (1 - g);
}

double fn_inverteddouble(double x, double y, double g)
{
    return (1 - (0.5 * std::sin(rad(180 * x)) + 0.5 * std::sin(rad(360 * y)) + 1) / 2) / (1 - g);
}

double fn_inverteddoubledot(double x, double y, double g)
{
    return (1 - (0.5 * std::sin(rad(360 * x)) + 0.5 * std::sin(rad(360 * y)) + 1) / 2) / (1 - g);
}

double fn_invertedsimpledot(double x, double y, double)
{
    return 1 - std::sqrt((x * x + y * y) / 2);
}

// A square dot with rounded corners; positions outside it get 2 and are never inked.
double fn_square_round(double x, double y, double g)
{
    const double k = 1 / (1 - g);
    const double a = std::fabs(x) * k, b = std::fabs(y) * k;
    if (a > 1 || b > 1)
        return 2;
    const double r = std::sqrt(a * a + b * b);
    if (r > kSqrt2)
        return 2;
    if (r > 1) {
        // t runs from 0 at r = 1 to 1 at the corner, and e comes out equal to t. Both branches
        // give 1 / kSqrt2 at r = 1, so the order has no jump there, and the corner a = b = 1 gives
        // 1.
        const double t = (r - 1) / 0.41421356237309515;
        const double e = std::sqrt((t * kSqrt2) * (t * kSqrt2) / 2);
        return std::sqrt((a - e) * (a - e) + (b - e) * (b - e)) / kSqrt2 + t;
    }
    return r / kSqrt2;
}

double fn_hexagon(double x, double y, double g)
{
    return hexagon(x, y, g, Hexagon::plain, 0);
}

double fn_hexagon_round(double x, double y, double g)
{
    return hexagon(x, y, g, Hexagon::round, 0);
}

double fn_hexagon_round_gap(double x, double y, double g)
{
    return hexagon(x, y, g, Hexagon::roundGap, 0);
}
