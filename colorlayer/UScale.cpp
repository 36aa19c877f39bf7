// UScale.cpp (qorOlderLayer)

#include "UScale.h"

#include <cmath>
#include <cstddef>

namespace {

// Multiplies or divides coordinates and shapes by a factor, and steps, rounds and limits zoom
// factors. Integer values become Term lists in rect, point or number, and store rounds and checks
// all of them before writing, so a failed call leaves its argument unchanged. Float and double
// values are computed directly, without rounding or range check. The zoom steps search two tables
// and rely on their order: kScaleZoomOutMap falls, kScaleZoomInMap rises.
constexpr double kZoomMin = 0.002;
constexpr double kZoomMax = 16.0;
// Leaving out the 0.0 keeps ZoomOut from ever choosing a zoom of 0.
constexpr size_t kOutSteps = 19;    // the out ladder without its closing 0.0
constexpr size_t kInSteps = sizeof(kScaleZoomInMap) / sizeof(kScaleZoomInMap[0]);

struct Range
{
    double low;
    double high;
};
constexpr Range kLong = {-1247483648.0, 1247483647.0};
constexpr Range kShort = {-32768.0, 32767.0};

enum class Rounding { Nearest, Down, Up };     // Down and Up are the outward edges

// Nearest sends exact halves toward zero: 2.5 gives floor(2.999999) = 2, and -2.5 gives -2. The
// outward modes forgive a tiny excess on negative values only: Down turns -2.3 into -3 but
// -2.000005 into -2, while Up turns 2.000005 into 3.
double rounded(double x, Rounding how)
{
    switch (how) {
    case Rounding::Nearest:
        return x >= 0 ? std::floor(x + 0.499999) : std::ceil(x - 0.499999);
    case Rounding::Down:
        return x >= 0 ? std::floor(x) : std::ceil(x - 0.99999);
    case Rounding::Up:
        return x >= 0 ? std::ceil(x) : std::floor(x + 0.99999);
    }
    return x;
}

// One coordinate of a scaling: its value, its factor and its rounding.
struct Term
{
    double value;
    double factor;
    Rounding how;
};

// Computes every term and stores them only when all lie in range (NaN never does).
template <class T, size_t N>
bool store(const Term (&terms)[N], T* const (&targets)[N], bool divide, Range range)
{
    // Results wait here until every term has passed; writing at once could leave a rectangle half
    // scaled.
    double results[N];
    for (size_t i = 0; i < N; ++i) {
        const Term& t = terms[i];
        const double r = std::trunc(rounded(divide ? t.value / t.factor : t.value * t.factor,
                                            t.how));
        // The negated form is what catches NaN, for which both comparisons are false. Dividing by
        // 0 ends here too: 5 / 0 is infinity and 0 / 0 is NaN.
        if (!(r >= range.low && r <= range.high))
            return false;
        results[i] = r;
    }
    for (size_t i = 0; i < N; ++i)
        *targets[i] = static_cast<T>(results[i]);
    return true;
}

template <class R>
bool rect(R* r, double sx, double sy, bool divide, bool outward, Range range)
{
    // Outward rounding treats the two sides differently, so top and left move down while bottom
    // and right move up.
    const Rounding low = outward ? Rounding::Down : Rounding::Nearest;
    const Rounding high = outward ? Rounding::Up : Rounding::Nearest;
    const Term terms[4] = {
        {static_cast<double>(r->top), sy, low},
        {static_cast<double>(r->left), sx, low},
        {static_cast<double>(r->bottom), sy, high},
        {static_cast<double>(r->right), sx, high},
    };
    using Field = decltype(r->top);
    // store pairs terms and targets by index, so both lists must keep the same order.
    Field* const targets[4] = {&r->top, &r->left, &r->bottom, &r->right};
    return store(terms, targets, divide, range);
}

template <class P>
bool point(P* p, double s, bool divide, Range range)
{
    const Term terms[2] = {
        {static_cast<double>(p->v), s, Rounding::Nearest},
        {static_cast<double>(p->h), s, Rounding::Nearest},
    };
    using Field = decltype(p->v);
    Field* const targets[2] = {&p->v, &p->h};
    return store(terms, targets, divide, range);
}

template <class T>
bool number(T* value, double s, bool divide, Range range)
{
    const Term terms[1] = {{static_cast<double>(*value), s, Rounding::Nearest}};
    T* const targets[1] = {value};
    return store(terms, targets, divide, range);
}

} // namespace

// Moves to the next larger step. Below 1 the falling table is read from its small end, so the
// first entry above the zoom is the closest one. With no such entry the zoom stays and the result
// is false; the search does not go on in the other table.
bool UScale::ZoomIn(double* zoom)
{
    if (*zoom < 1.0) {
        for (size_t i = kOutSteps; i-- > 0;) {
            if (kScaleZoomOutMap[i] > *zoom) {
                *zoom = kScaleZoomOutMap[i];
                return true;
            }
        }
        return false;
    }
    for (size_t i = 0; i < kInSteps; ++i) {
        if (kScaleZoomInMap[i] > *zoom) {
            *zoom = kScaleZoomInMap[i];
            return true;
        }
    }
    return false;
}

bool UScale::ZoomOut(double* zoom)
{
    // 1.0 itself belongs to the out table here but to the in table in ZoomIn, so from 1.0 both
    // directions can find a step.
    if (*zoom <= 1.0) {
        for (size_t i = 0; i < kOutSteps; ++i) {
            if (kScaleZoomOutMap[i] < *zoom) {
                *zoom = kScaleZoomOutMap[i];
                return true;
            }
        }
        return false;
    }
    for (size_t i = kInSteps; i-- > 0;) {
        if (kScaleZoomInMap[i] < *zoom) {
            *zoom = kScaleZoomInMap[i];
            return true;
        }
    }
    return false;
}

// Below 1 the zoom goes up to the closest step, from 1 on it goes down to one. Unlike in ZoomIn
// and ZoomOut, a zoom already on a step matches itself and gives true.
bool UScale::ZoomRound(double* zoom)
{
    if (*zoom < 1.0) {
        for (size_t i = kOutSteps; i-- > 0;) {
            if (kScaleZoomOutMap[i] >= *zoom) {
                *zoom = kScaleZoomOutMap[i];
                return true;
            }
        }
        return false;
    }
    for (size_t i = kInSteps; i-- > 0;) {
        if (kScaleZoomInMap[i] <= *zoom) {
            *zoom = kScaleZoomInMap[i];
            return true;
        }
    }
    return false;
}

// Holds the zoom within 0.002 to 16 and rounds values in between to four decimals: 0.33333 becomes
// 0.3333.
void UScale::ZoomAjust(double* zoom)
{
    if (*zoom <= kZoomMin)
        *zoom = kZoomMin;
    else if (*zoom >= kZoomMax)
        *zoom = kZoomMax;
    else
        *zoom = std::round(*zoom * 10000.0) / 10000.0;
}

double UScale::ZoomInMax()
{
    return kZoomMax;
}

// Zooming out furthest means the smallest factor, so this maximum is the lower limit.
double UScale::ZoomOutMax()
{
    return kZoomMin;
}

bool UScale::IsZoomInMax(double zoom)
{
    return zoom >= kZoomMax;
}

bool UScale::IsZoomOutMax(double zoom)
{
    return zoom <= kZoomMin;
}

// At exactly 1.0 both this and IsZoomOut are false.
bool UScale::IsZoomIn(double zoom)
{
    return zoom > 1.0;
}

bool UScale::IsZoomOut(double zoom)
{
    return zoom < 1.0;
}

bool UScale::ScaleVRect(double s, qorTypes::VRect* r)
{
    return rect(r, s, s, false, false, kLong);
}

// sx applies to left and right, sy to top and bottom.
bool UScale::ScaleVRect(double sx, double sy, qorTypes::VRect* r)
{
    return rect(r, sx, sy, false, false, kLong);
}

// The 16-bit forms check against kShort: an edge of 30000 at scale 2 would be 60000, so the call
// gives false and no edge changes.
bool UScale::ScaleRect(double s, qorTypes::Rect* r)
{
    return rect(r, s, s, false, false, kShort);
}

bool UScale::ScaleRect(double sx, double sy, qorTypes::Rect* r)
{
    return rect(r, sx, sy, false, false, kShort);
}

bool UScale::ScaleVPoint(double s, qorTypes::VPoint* p)
{
    return point(p, s, false, kLong);
}

bool UScale::ScalePoint(double s, qorTypes::Point* p)
{
    return point(p, s, false, kShort);
}

bool UScale::ScaleShort(double s, int16_t* value)
{
    return number(value, s, false, kShort);
}

bool UScale::ScaleLong(double s, long* value)
{
    return number(value, s, false, kLong);
}

// Uses the same limits as the long overload, so the accepted range does not depend on the width of
// long.
bool UScale::ScaleLong(double s, int* value)
{
    return number(value, s, false, kLong);
}

// The product is formed in double and then narrowed to float; the result is true for any input.
bool UScale::ScaleFloat(double s, float* value)
{
    *value = static_cast<float>(*value * s);
    return true;
}

bool UScale::ScaleDouble(double s, double* value)
{
    *value *= s;
    return true;
}

// Grows to whole units so that the scaled area stays covered: edges 3 and 7 at 0.5 become 1 and 4,
// where ScaleVRect gives 1 and 3.
bool UScale::ScaleUpVRect(double s, qorTypes::VRect* r)
{
    return rect(r, s, s, false, true, kLong);
}

bool UScale::ScaleUpVRect(double sx, double sy, qorTypes::VRect* r)
{
    return rect(r, sx, sy, false, true, kLong);
}

bool UScale::ScaleUpRect(double s, qorTypes::Rect* r)
{
    return rect(r, s, s, false, true, kShort);
}

bool UScale::ScaleUpRect(double sx, double sy, qorTypes::Rect* r)
{
    return rect(r, sx, sy, false, true, kShort);
}

// Reverses ScaleVRect only up to its rounding: 5 at 0.5 scales to 2, which unscales to 4.
bool UScale::UnscaleVRect(double s, qorTypes::VRect* r)
{
    return rect(r, s, s, true, false, kLong);
}

bool UScale::UnscaleVRect(double sx, double sy, qorTypes::VRect* r)
{
    return rect(r, sx, sy, true, false, kLong);
}

bool UScale::UnscaleRect(double s, qorTypes::Rect* r)
{
    return rect(r, s, s, true, false, kShort);
}

bool UScale::UnscaleRect(double sx, double sy, qorTypes::Rect* r)
{
    return rect(r, sx, sy, true, false, kShort);
}

bool UScale::UnscaleVPoint(double s, qorTypes::VPoint* p)
{
    return point(p, s, true, kLong);
}

bool UScale::UnscalePoint(double s, qorTypes::Point* p)
{
    return point(p, s, true, kShort);
}

bool UScale::UnscaleShort(double s, int16_t* value)
{
    return number(value, s, true, kShort);
}

bool UScale::UnscaleLong(double s, long* value)
{
    return number(value, s, true, kLong);
}

bool UScale::UnscaleLong(double s, int* value)
{
    return number(value, s, true, kLong);
}

bool UScale::UnscaleFloat(double s, float* value)
{
    *value = static_cast<float>(*value / s);
    return true;
}

// s must not be 0: the integer forms refuse that through store, but here infinity or NaN would be
// stored and true returned.
bool UScale::UnscaleDouble(double s, double* value)
{
    *value /= s;
    return true;
}

// Divides first and rounds outward after: edges 3 and 7 at scale 2 are 1.5 and 3.5 and become 1
// and 4.
bool UScale::UnscaleUpVRect(double s, qorTypes::VRect* r)
{
    return rect(r, s, s, true, true, kLong);
}

bool UScale::UnscaleUpVRect(double sx, double sy, qorTypes::VRect* r)
{
    return rect(r, sx, sy, true, true, kLong);
}

// Small factors leave the 16-bit range quickly: an edge of 400 at 0.01 would be 40000, so the
// rectangle stays as it was and the result is false.
bool UScale::UnscaleUpRect(double s, qorTypes::Rect* r)
{
    return rect(r, s, s, true, true, kShort);
}

bool UScale::UnscaleUpRect(double sx, double sy, qorTypes::Rect* r)
{
    return rect(r, sx, sy, true, true, kShort);
}
