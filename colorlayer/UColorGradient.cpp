// UColorGradient.cpp (qorOlderLayer)

#include "UColorGradient.h"

#include "CStConvertColor.h"
#include "UColor8HSB.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

// Fills colour tables of 2 to 256 entries between marked stops, interpolating in the table's own
// space, HSB, Lab or LCH. Three shared settings pick the method, its precision and the gamma, and
// the dispatchers turn them into one of the named forms. A walk then prepares the stops in the
// form's space, computes the entries between them with a kernel and converts each one back.
// Stretching first moves the stops to a second table, and converting first changes the stops'
// colours; both then run the same filling.
std::atomic<int16_t> UColorGradient::sMethod{1};
std::atomic<int16_t> UColorGradient::sMode{1};
std::atomic<double> UColorGradient::sGamma{1.0};

namespace {

using Entry = uint8_t[4];

// The values index kWhites and are passed to CStConvertColor as space codes, so neither the
// numbers nor the order of that table can change alone.
enum Space { kRGB = 0, kHSB = 1, kCMYK = 2, kLab = 3, kGrey = 4, kHSL = 5, kXYZ = 6 };

constexpr double kPi = 3.141592654;

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and infinities fail the first
// test and end as 0.
int64_t roundAway(double v)
{
    // Within the int64 range, the floor (or ceiling) of the shifted value is its conversion
    // toward zero: the same result without a libm call.
    const double t = v < 0 ? v - 0.5 : v + 0.5;
    if (std::fabs(t) < 9.2e18)
        return static_cast<int64_t>(t);
    const double r = v < 0 ? std::ceil(t) : std::floor(t);
    return std::isfinite(r) && std::fabs(r) < 9.2e18 ? static_cast<int64_t>(r) : 0;
}

// The lower bound keeps the kernels from dividing by n - 1 = 0. The upper one keeps positions, at
// most count - 1, within the byte that several kernels take.
bool validCount(int count)
{
    return count >= 2 && count <= 256;
}

// ---- Conversions with the colour preferences ---------------------------------------------

void convert8(uint8_t* c, int16_t from, int16_t to)
{
    CStConvertColor::ConvertColor(c, from, to, nullptr, nullptr, -1, -1, nullptr, -1, -1, false,
                                  -1, nullptr);
}

void convert16(uint16_t* c, int16_t from, int16_t to)
{
    CStConvertColor::ConvertColor(c, from, to, nullptr, nullptr, -1, -1, nullptr, -1, -1, false,
                                  -1, nullptr);
}

// Converts a local copy, so the caller's entry stays as it is whatever the conversion does with
// its input.
void to16(const uint8_t* in, uint16_t* out)
{
    uint8_t bytes[4];
    std::memcpy(bytes, in, 4);
    CStConvertColor::ConvertColor8to16(bytes, out);
}

void to8(const uint16_t* in, uint8_t* out)
{
    uint16_t wide[4];
    std::memcpy(wide, in, sizeof wide);
    CStConvertColor::ConvertColor16to8(wide, out);
}

// ---- White references and equal stops ----------------------------------------------------

struct White
{
    uint8_t bytes[4];
    int compared;
};

// Indexed by Space. The second number says how many leading bytes are compared, so grey looks at
// one and CMYK at all four. CMYK white is 255 throughout, which means that a full byte stands for
// no ink.
const White kWhites[7] = {
    {{255, 255, 255, 0}, 3},   {{0, 0, 255, 0}, 3}, {{255, 255, 255, 255}, 4},
    {{255, 128, 128, 0}, 3},   {{255, 0, 0, 0}, 1}, {{0, 0, 255, 0}, 3},
    {{0, 0, 0, 0}, 3},
};

// Allows a squared distance of up to 9: in RGB, (252, 255, 255) still counts as white, while (252,
// 254, 255) gives 10 and does not. An unknown space counts as white, which makes convertEntry skip
// the conversion.
bool isWhite(const uint8_t* c, int16_t space)
{
    if (space < 0 || space > 6)
        return true;
    const White& w = kWhites[space];
    int sum = 0;
    for (int i = 0; i < w.compared; ++i)
        sum += (c[i] - w.bytes[i]) * (c[i] - w.bytes[i]);
    return sum <= 9;
}

// Compares only the bytes the space uses, so two RGB stops that differ in the fourth byte are
// equal. In an unknown space no stops are equal.
bool equalStops(const uint8_t* a, const uint8_t* b, int16_t space)
{
    switch (space) {
    case kRGB: case kHSB: case kLab: case kHSL: case kXYZ: return std::memcmp(a, b, 3) == 0;
    case kCMYK: return std::memcmp(a, b, 4) == 0;
    case kGrey: return a[0] == b[0];
    default: return false;
    }
}

// ---- Kernels -------------------------------------------------------------------------------

template <class T>
T towards(double a, double b, double p, int n)
{
    // p counts back from the end: p = n - 1 gives a and p = 0 gives b. From 0 to 255 with n = 256,
    // p = 100 gives 255 - 100 = 155.
    return static_cast<T>(static_cast<int64_t>(b) - roundAway((b - a) / (n - 1) * p));
}

uint8_t hueByte(int a, int b, double p, int n)
{
    int d = b - a;
    // Takes the shorter way round a circle of 256. From 250 to 10 the difference of -240 becomes
    // 16, so halfway is 10 - 8 = 2. At the start the result is 10 - 16 = -6, which the cast wraps
    // back to 250.
    if (std::abs(d) >= 128)
        d = b >= a ? d - 256 : d + 256;
    return static_cast<uint8_t>(b - roundAway(static_cast<double>(d) / (n - 1) * p));
}

// The saturation (or chroma) curve of the gamma kernels.
uint8_t curved(int a, int b, double p, double gamma)
{
    // A start without saturation stays at 0 for the whole segment, which also avoids dividing by
    // zero below.
    if (a == 0)
        return 0;
    // In a table of 256 entries, 255 - p is the distance from the start. From 200 to 100 with p =
    // 102 and gamma 2, t is 60 and the ratio 0.3, which squares to 0.09 and gives 182, where a
    // straight line would give 140.
    const double t = (a - b) / 255.0 * (255 - p);
    const double ratio = t / a;
    // A saturation that grows gives a negative ratio: the curve is taken on its size.
    const double m = std::copysign(std::pow(std::fabs(ratio), gamma), ratio);
    return static_cast<uint8_t>(roundAway(a * (1 - m)));
}

// The same curve as curved, with t running from 0 at the start to 1 at the end and no rounding.
double curvedFloat(double a, double b, double t, double gamma)
{
    if (a == 0)
        return 0;
    const double ratio = (a - b) * t / a;
    return a * (1 - std::copysign(std::pow(std::fabs(ratio), gamma), ratio));
}

// Takes the shorter way round a circle of length 1. From 0.9 to 0.1 the way is 0.2 upward, so t =
// 0.75 gives 1.05, which wraps to 0.05. In the other direction the same t gives -0.05 and so 0.95.
double hueFloat(double a, double b, double t)
{
    const double d = b - a;
    double h;
    if (std::fabs(d) < 0.5)
        h = a + d * t;
    else if (b > a)
        h = a - (1 - d) * t;
    else
        h = a + (1 - std::fabs(d)) * t;
    if (h > 1)
        h -= 1;
    else if (h < 0)
        h += 1;
    return h;
}

// ---- LCH in bytes and in floats -------------------------------------------------------------

double angleOf(int da, int db)
{
    // atan2 answers between -180 and 180 degrees, which is folded into 0 to 360 below. A neutral
    // colour has both differences at 0 and gets angle 0.
    const double radians = std::atan2(static_cast<double>(db), static_cast<double>(da));
    double angle = radians == 0 ? 0 : radians * 180 / kPi;
    if (angle < 0)
        angle += 360;
    else if (angle >= 360)
        angle -= 360;
    return angle;
}

void labToLCH8(const uint8_t* lab, uint8_t* lch)
{
    const int da = lab[1] - 128, db = lab[2] - 128;
    lch[0] = lab[0];
    // The largest chroma is the root of 128 x 128 twice, about 181, so it fits a byte.
    lch[1] = static_cast<uint8_t>(roundAway(std::sqrt(static_cast<double>(da * da + db * db))));
    // 359 degrees map to 255. An angle of 359.9 rounds to 256 and wraps to 0, which is the
    // neighbouring hue on the circle.
    lch[2] = static_cast<uint8_t>(roundAway(angleOf(da, db) * 255 / 359));
    lch[3] = lab[3];
}

// Undoes labToLCH8 with the same 359 to 255 scale. The fourth byte is not written, so the caller
// has to set it.
void lch8ToLab(const uint8_t* lch, uint8_t* lab)
{
    const double angle = lch[2] * 359.0 / 255;
    const double radians = angle == 0 ? 0 : angle * kPi / 180;
    lab[0] = lch[0];
    lab[1] = static_cast<uint8_t>(roundAway(lch[1] * std::cos(radians)) + 128);
    lab[2] = static_cast<uint8_t>(roundAway(lch[1] * std::sin(radians)) + 128);
}

struct Float3
{
    float v[3];
};

// Chroma is divided by 255 rather than by its own maximum, so it reaches only about 0.71.
// lch32ToLab multiplies by the same 255, and the two must change together.
Float3 labToLCH32(const uint8_t* lab)
{
    const int da = lab[1] - 128, db = lab[2] - 128;
    return {{static_cast<float>(lab[0] / 255.0),
             static_cast<float>(std::sqrt(static_cast<double>(da * da + db * db)) / 255),
             static_cast<float>(angleOf(da, db) / 360)}};
}

void lch32ToLab(const Float3& lch, uint8_t* lab)
{
    const double chroma = lch.v[1] * 255.0;
    const double angle = lch.v[2] == 0 ? 0 : lch.v[2] * 360.0;
    const double radians = angle * kPi / 180;
    lab[0] = static_cast<uint8_t>(roundAway(lch.v[0] * 255.0));
    lab[1] = static_cast<uint8_t>(roundAway(chroma * std::cos(radians)) + 128);
    lab[2] = static_cast<uint8_t>(roundAway(chroma * std::sin(radians)) + 128);
}

// RGB bytes to hue, saturation and brightness fractions.
Float3 rgbToHSB32(const uint8_t* c)
{
    const double R = c[0], G = c[1], B = c[2];
    const double max = std::max({R, G, B}), min = std::min({R, G, B});
    const double V = max / 255;
    // Black has no maximum to divide by and gets saturation 0. Greys get 0 as well, which skips
    // the hue computation and its division by max - min.
    const double S = max == 0 ? 0 : (max - min) / max;
    double hue = 0;
    if (S != 0) {
        const double d = max - min;
        const double r = (max - R) / d, g = (max - G) / d, b = (max - B) / d;
        double h;
        // Each branch finds the sixth of the circle from the largest and the smallest component.
        // Pure red has G at the minimum and b = 1, so it gives 6 / 6 = 1 rather than 0. Both
        // hueFloat and CalculateRGB accept that end of the circle.
        if (R == max)
            h = G == min ? 5 + b : 1 - g;
        else if (G == max)
            h = B == min ? 1 + r : 3 - b;
        else
            h = R == min ? 3 + g : 5 - r;
        hue = h / 6;
    }
    return {{static_cast<float>(hue), static_cast<float>(S), static_cast<float>(V)}};
}

// ---- Interpolation forms ----------------------------------------------------------------
// A form prepares an entry in its interpolation space, applies the white rule to a segment's
// end, and computes one entry. Byte and 16-bit forms take p counted from the end over the full
// count; float forms take i counted from the start over the segment.

struct NativeForm
{
    using Value = std::array<uint8_t, 4>;
    // kFloat tells the walks which way to count positions. kCopiesEqual makes walkStops copy a
    // segment with equal stops instead of computing it.
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = false;
    Value prepare(const uint8_t* e) const { return {e[0], e[1], e[2], e[3]}; }
    void white(const Value&, Value&, const uint8_t*) const {}
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t*) const
    {
        for (int k = 0; k < 4; ++k)
            out[k] = towards<uint8_t>(a[k], b[k], p, n);
    }
    // The step of each channel over a segment, divided once: `towards` computes the same
    // quotient first, so every entry keeps its bits.
    struct Steps
    {
        double step[4];
    };
    Steps steps(const Value& a, const Value& b, int n) const
    {
        Steps s;
        // n is the full table count even for a short segment, because walkStops scales p to that
        // same range.
        for (int k = 0; k < 4; ++k)
            s.step[k] = (static_cast<double>(b[k]) - static_cast<double>(a[k])) / (n - 1);
        return s;
    }
    // p is at most n - 1, so |step * p| stays within a byte's range: half away from zero is
    // the sum with a signed half cut toward zero (at -0.0 both give 0), without branches.
    void computeStepped(const Steps& s, const Value& b, double p, uint8_t* out) const
    {
        for (int k = 0; k < 4; ++k) {
            const double v = s.step[k] * p;
            const double t = v + std::copysign(0.5, v);
            // The step is taken back from the end's value: from 10 to 20 with n = 11, p = 3 gives
            // t = 3.5, cut to 3, and so 17.
            out[k] = static_cast<uint8_t>(static_cast<int32_t>(b[k]) - static_cast<int32_t>(t));
        }
    }
};

// Converts the stops to HSB bytes once, interpolates there and converts each entry back to the
// table's space. The curve flag chooses the kernel that bends saturation by gamma.
struct HSB8Form
{
    using Value = std::array<uint8_t, 4>;
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = true;
    int16_t space;
    bool curve;
    double gamma;
    Value prepare(const uint8_t* e) const
    {
        Value v{e[0], e[1], e[2], e[3]};
        convert8(v.data(), space, kHSB);
        return v;
    }
    void white(const Value& start, Value& end, const uint8_t* endEntry) const
    {
        if (!isWhite(endEntry, space))
            return;
        // White has no hue of its own, so the end borrows the start's. Otherwise a fade to white
        // would pass through unrelated hues on its way to whatever hue the conversion returned.
        end[0] = start[0];
        // In CMYK and Lab tables the end's saturation is cleared too, so the fade runs to a
        // neutral even when a near-white converts with a slight tint.
        if (space == kCMYK || space == kLab)
            end[1] = 0;
    }
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t* endEntry) const
    {
        // The HSB kernels write three components only, so the fourth is set here from the end
        // stop.
        uint8_t c[4] = {0, 0, 0, endEntry[3]};
        const uint8_t pb = static_cast<uint8_t>(p);
        if (curve)
            UColorGradient::ColorHSBBetween2Colors(a.data(), b.data(), pb, c, n, gamma);
        else
            UColorGradient::ColorHSBBetween2Colors(a.data(), b.data(), pb, c, n);
        convert8(c, kHSB, space);
        std::memcpy(out, c, 4);
    }
};

// Interpolates HSB in 16-bit components. With old set, the bytes go in unscaled and each result is
// narrowed straight back to a byte; otherwise to16 and to8 change the scale on the way in and out.
struct HSB16Form
{
    using Value = std::array<uint16_t, 4>;
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = true;
    int16_t space;
    bool old;
    Value prepare(const uint8_t* e) const
    {
        Value v{};
        if (old)
            v = {e[0], e[1], e[2], e[3]};
        else
            to16(e, v.data());
        convert16(v.data(), space, kHSB);
        return v;
    }
    void white(const Value& start, Value& end, const uint8_t* endEntry) const
    {
        // The old form tests the converted colour exactly for saturation 0 and brightness 255. The
        // other form tests the table entry itself, with the tolerance of isWhite.
        const bool isEndWhite = old ? (end[1] == 0 && end[2] == 255) : isWhite(endEntry, space);
        if (!isEndWhite)
            return;
        end[0] = start[0];
        if (space == kCMYK || space == kLab)
            end[1] = 0;
    }
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t* endEntry) const
    {
        // 257 widens a byte to the full 16-bit range: 255 x 257 = 65535.
        uint16_t c[4] = {0, 0, 0, static_cast<uint16_t>(old ? endEntry[3] : endEntry[3] * 257)};
        UColorGradient::ColorHSBBetween2Colors(a.data(), b.data(), static_cast<uint8_t>(p), c, n);
        convert16(c, kHSB, space);
        if (old) {
            for (int k = 0; k < 4; ++k)
                out[k] = static_cast<uint8_t>(c[k]);
        } else {
            to8(c, out);
        }
    }
};

// Interpolates all four components in Lab, the fourth included. No white rule is needed, because a
// neutral sits at the centre of both colour axes and has no hue that could turn.
struct LAB8Form
{
    using Value = std::array<uint8_t, 4>;
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = true;
    int16_t space;
    Value prepare(const uint8_t* e) const
    {
        Value v{e[0], e[1], e[2], e[3]};
        convert8(v.data(), space, kLab);
        return v;
    }
    void white(const Value&, Value&, const uint8_t*) const {}
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t*) const
    {
        uint8_t c[4];
        UColorGradient::ColorBetween2Colors(a.data(), b.data(), static_cast<int>(p), c, n);
        convert8(c, kLab, space);
        std::memcpy(out, c, 4);
    }
};

struct LAB16Form
{
    using Value = std::array<uint16_t, 4>;
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = true;
    int16_t space;
    Value prepare(const uint8_t* e) const
    {
        Value v{};
        to16(e, v.data());
        convert16(v.data(), space, kLab);
        return v;
    }
    void white(const Value&, Value&, const uint8_t*) const {}
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t*) const
    {
        uint16_t c[4];
        UColorGradient::ColorBetween2Colors(a.data(), b.data(), static_cast<int>(p), c, n);
        convert16(c, kLab, space);
        to8(c, out);
    }
};

// Reads the entries directly as Lab and only changes them to polar form, so it holds no space and
// makes no profile conversion. That is why UpdateGradientLCH8 checks the space first.
struct LCH8Form
{
    using Value = std::array<uint8_t, 4>;
    static constexpr bool kFloat = false;
    static constexpr bool kCopiesEqual = true;
    double gamma;
    Value prepare(const uint8_t* e) const
    {
        Value v{};
        labToLCH8(e, v.data());
        return v;
    }
    void white(const Value& start, Value& end, const uint8_t* endEntry) const
    {
        // Only the hue is borrowed from the start; the end keeps its small remaining chroma.
        if (isWhite(endEntry, kLab))
            end[2] = start[2];
    }
    void compute(const Value& a, const Value& b, double p, int n, uint8_t* out,
                 const uint8_t* endEntry) const
    {
        uint8_t c[4] = {0, 0, 0, endEntry[3]};
        UColorGradient::ColorLCHBetween2Colors(a.data(), b.data(), static_cast<uint8_t>(p), c, n,
                                               gamma);
        lch8ToLab(c, out);
        out[3] = endEntry[3];
    }
};

// Works on HSB fractions derived from RGB bytes, so a table in another space is converted to RGB
// on the way in and back from RGB for each entry. Positions count from the start of the segment.
struct HSB32Form
{
    using Value = Float3;
    static constexpr bool kFloat = true;
    static constexpr bool kCopiesEqual = true;
    int16_t space;
    double gamma;
    Value prepare(const uint8_t* e) const
    {
        uint8_t c[4] = {e[0], e[1], e[2], e[3]};
        if (space != kRGB)
            convert8(c, space, kRGB);
        return rgbToHSB32(c);
    }
    void white(const Value& start, Value& end, const uint8_t*) const
    {
        const double V = end.v[2] - 1.0, S = end.v[1], H = end.v[0];
        // 9 / 65025 is 3 / 255 squared, the same tolerance as in isWhite but on fractions. Pure
        // white has saturation 0 and therefore hue 0, so the hue term does not disturb it.
        if (V * V + S * S + H * H > 9.0 / 65025)
            return;
        end.v[0] = start.v[0];
        if (space == kCMYK || space == kLab)
            end.v[1] = 0;
    }
    void compute(const Value& a, const Value& b, double i, int n, uint8_t* out,
                 const uint8_t* endEntry) const
    {
        float c[3];
        UColorGradient::ColorHSBBetween2Colors(a.v, b.v, static_cast<int>(i), c, n, gamma);
        unsigned int r, g, bl;
        UColor8HSB::CalculateRGB(c[0], c[1], c[2], &r, &g, &bl);
        uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(bl), endEntry[3]};
        if (space != kRGB)
            convert8(bytes, kRGB, space);
        std::memcpy(out, bytes, 4);
    }
};

// Interpolates Lab entries in polar form as floats, so rounding happens only once, when lch32ToLab
// makes the bytes. The fourth byte comes from the end stop.
struct LCH32Form
{
    using Value = Float3;
    static constexpr bool kFloat = true;
    static constexpr bool kCopiesEqual = true;
    double gamma;
    Value prepare(const uint8_t* e) const { return labToLCH32(e); }
    void white(const Value& start, Value& end, const uint8_t* endEntry) const
    {
        if (isWhite(endEntry, kLab))
            end.v[2] = start.v[2];
    }
    void compute(const Value& a, const Value& b, double i, int n, uint8_t* out,
                 const uint8_t* endEntry) const
    {
        Float3 c{};
        UColorGradient::ColorLCHBetween2Colors(a.v, b.v, static_cast<int>(i), c.v, n, gamma);
        lch32ToLab(c, out);
        out[3] = endEntry[3];
    }
};

// ---- Walks --------------------------------------------------------------------------------

template <class Form>
void twoStops(Entry* table, int count, const Form& form)
{
    // With two entries there is nothing between the ends to compute.
    if (!validCount(count) || count <= 2)
        return;
    typename Form::Value start = form.prepare(table[0]);
    typename Form::Value end = form.prepare(table[count - 1]);
    // The white rule changes only the prepared copy of the end; the table's last entry keeps its
    // colour.
    form.white(start, end, table[count - 1]);
    uint8_t endEntry[4];
    std::memcpy(endEntry, table[count - 1], 4);
    if constexpr (std::is_same_v<Form, NativeForm>) {
        const NativeForm::Steps steps = form.steps(start, end, count);
        for (int i = 1; i <= count - 2; ++i)
            form.computeStepped(steps, end, count - 1 - i, table[i]);
        return;
    }
    // The first and last entries are never written. Byte forms count from the end, so in a table
    // of 256 entry 1 gets p = 254 and entry 254 gets p = 1.
    for (int i = 1; i <= count - 2; ++i) {
        if (Form::kFloat)
            form.compute(start, end, i, count, table[i], endEntry);
        else
            form.compute(start, end, count - 1 - i, count, table[i], endEntry);
    }
}

// Any nonzero mark is a stop, and the last entry serves as one whatever its mark. With marks 255,
// 0, 0, 128, 0, 0 the stop after 0 is 3, and the one after 3 is 5.
int nextStop(const uint8_t* stops, int count, int index)
{
    for (int j = index + 1; j < count - 1; ++j)
        if (stops[j] != 0)
            return j;
    return count - 1;
}

template <class Form>
void walkStops(Entry* table, const uint8_t* stops, int count, int16_t space, const Form& form)
{
    if (!validCount(count))
        return;
    int e = 0;
    // Entry 0 starts the first segment whatever its mark says.
    typename Form::Value start = form.prepare(table[0]);
    while (e < count - 1) {
        const int d = nextStop(stops, count, e);
        typename Form::Value end = form.prepare(table[d]);
        form.white(start, end, table[d]);
        // The table's own bytes are compared, not the prepared values. Copying keeps a flat
        // segment flat, where a conversion there and back could shift its colour away from the
        // stops.
        if (Form::kCopiesEqual && equalStops(table[e], table[d], space)) {
            for (int i = e + 1; i < d; ++i)
                std::memcpy(table[i], table[e], 4);
        } else {
            uint8_t endEntry[4];
            std::memcpy(endEntry, table[d], 4);
            if constexpr (std::is_same_v<Form, NativeForm>) {
                // p lies in (0, count - 1] here: its conversion toward zero is its trunc.
                const NativeForm::Steps steps = form.steps(start, end, count);
                for (int i = 1; i < d - e; ++i) {
                    // Stretches the place within the segment to the full count that the steps were
                    // divided by. With 256 entries and stops at 0 and 10, entry 5 gets 255 -
                    // 127.5, cut to 127. Between 0 and 200 that takes back 99.6, rounded to 100,
                    // and leaves 100.
                    const double p = static_cast<double>(static_cast<int64_t>(
                        (count - 1) - static_cast<double>(i) * (count - 1) / (d - e)));
                    form.computeStepped(steps, end, p, table[e + i]);
                }
            } else {
                for (int i = 1; i < d - e; ++i) {
                    if (Form::kFloat) {
                        // A float form gets the segment's own length: n = d - e + 1 makes its
                        // divisor d - e, so i runs from the start stop to the end stop.
                        form.compute(start, end, i, d - e + 1, table[e + i], endEntry);
                    } else {
                        const double p = std::trunc((count - 1)
                                                    - static_cast<double>(i) * (count - 1)
                                                          / (d - e));
                        form.compute(start, end, p, count, table[e + i], endEntry);
                    }
                }
            }
        }
        // The prepared end becomes the next start together with what the white rule did to it.
        // After a white stop the next segment therefore sets out from the borrowed hue, and the
        // stop is not converted twice.
        start = end;
        e = d;
    }
}

// The settings are read one at a time with relaxed order, so a reader may see one new value beside
// an old one. Callers that need a consistent set should not change them during a fill.
double gamma()
{
    return UColorGradient::sGamma.load(std::memory_order_relaxed);
}

int16_t method()
{
    return UColorGradient::sMethod.load(std::memory_order_relaxed);
}

int16_t mode()
{
    return UColorGradient::sMode.load(std::memory_order_relaxed);
}

// The stop-form dispatch of UpdateGradient (also the sMode forms of the stretch); false when
// the settings select nothing.
bool fillByStops(Entry* table, uint8_t* stops, int count, int16_t space)
{
    // An unknown method or mode leaves the table untouched. Under method 4, CMYK and grey stay
    // native, Lab goes through LCH floats and the other spaces through HSB floats.
    switch (method()) {
    case 1:
        UColorGradient::UpdateGradientNative(table, stops, count, space);
        return true;
    case 2:
        switch (mode()) {
        case 1: UColorGradient::UpdateGradientHSB8(table, stops, count, space); return true;
        case 2: UColorGradient::UpdateGradientHSB16(table, stops, count, space); return true;
        case 3: UColorGradient::UpdateGradientHSB16Old(table, stops, count, space); return true;
        default: return false;
        }
    case 3:
        switch (mode()) {
        case 1: UColorGradient::UpdateGradientLAB8(table, stops, count, space); return true;
        case 2: UColorGradient::UpdateGradientLAB16(table, stops, count, space); return true;
        case 3: UColorGradient::UpdateGradientLAB16Old(table, stops, count, space); return true;
        default: return false;
        }
    case 4:
        if (space == kCMYK || space == kGrey)
            UColorGradient::UpdateGradientNative(table, stops, count, space);
        else if (space == kLab)
            UColorGradient::UpdateGradientLCH32(table, stops, count, space, gamma());
        else
            UColorGradient::UpdateGradientHSB32(table, stops, count, space, gamma());
        return true;
    default:
        return false;
    }
}

// Converts one entry: white becomes the destination's white without a conversion.
void convertEntry(uint8_t* entry, int16_t fromSpace, int16_t toSpace, char* fromProfile,
                  char* toProfile, int16_t intent, int8_t blackPoint)
{
    if (isWhite(entry, fromSpace)) {
        // An unknown destination leaves a white entry as it was, since there is no white to copy.
        // For a known one, all four bytes are replaced, the fourth included.
        if (toSpace >= 0 && toSpace <= 6)
            std::memcpy(entry, kWhites[toSpace].bytes, 4);
        return;
    }
    CStConvertColor::ConvertColor(entry, fromSpace, toSpace, fromProfile, toProfile, intent,
                                  blackPoint, nullptr, -1, -1, false, -1, nullptr);
}

// Spreads the source's stops from entry first onward over the destination; false when the
// arguments leave nothing to stretch.
bool placeStops(Entry* src, const uint8_t* srcStops, int first, Entry* dst, uint8_t* dstStops,
                int count)
{
    if (!validCount(count) || first < 0 || first > count - 1)
        return false;
    // The destination's marks are cleared before any source mark is read, so source and
    // destination must be separate arrays.
    std::memset(dstStops, 0, static_cast<size_t>(count));
    // Visits the entries between first and the last one, from first + 1 to count - 2; the two ends
    // are placed after the loop.
    for (int i = 0; i <= count - first - 3; ++i) {
        const int from = first + 1 + i;
        if (srcStops[from] == 0)
            continue;
        // Scales the distance from first to the whole table. With 256 entries and first = 128 the
        // factor is 2, so the stop at 138 moves to 20. The factor is at least 1, so two stops
        // never land on the same entry, and first = 0 keeps every place.
        const int c = static_cast<int>(
            roundAway(static_cast<double>(count) / (count - first) * (i + 1)));
        // A stop that rounds onto an end is dropped, because the ends take their own colours
        // below.
        if (c <= 0 || c >= count - 1)
            continue;
        std::memcpy(dst[c], src[from], 4);
        dstStops[c] = srcStops[from];
    }
    std::memcpy(dst[0], src[first], 4);
    std::memcpy(dst[count - 1], src[count - 1], 4);
    dstStops[0] = 255;
    dstStops[count - 1] = 255;
    return true;
}

} // namespace

// Marks only the two ends as stops; a count outside 2 to 256 leaves the marks as they were.
void UColorGradient::DefaultGradientType(uint8_t* stops, int count)
{
    if (!validCount(count))
        return;
    std::memset(stops, 0, static_cast<size_t>(count));
    stops[0] = 255;
    stops[count - 1] = 255;
}

// Without marks only the first and last entries count as stops, and everything between them is
// overwritten. Settings that select nothing leave the table as it is.
void UColorGradient::UpdateGradient(uint8_t table[][4], int count, int16_t space)
{
    switch (method()) {
    case 1:
        UpdateGradientNative(table, count, space);
        break;
    case 2:
        switch (mode()) {
        case 1: UpdateGradientHSB8(table, count, space); break;
        case 2: UpdateGradientHSB16(table, count, space); break;
        case 3: UpdateGradientHSB16Old(table, count, space); break;
        default: break;
        }
        break;
    case 3:
        switch (mode()) {
        case 1: UpdateGradientLAB8(table, count, space); break;
        case 2: UpdateGradientLAB16(table, count, space); break;
        case 3: UpdateGradientLAB16Old(table, count, space); break;
        default: break;
        }
        break;
    case 4:
        // These are the byte forms, unlike the float forms used when stops are given. Grey also
        // differs: here it goes through HSB with gamma, while fillByStops keeps it native.
        if (space == kLab)
            UpdateGradientLCH8(table, count, space, gamma());
        else if (space == kCMYK)
            UpdateGradientNative(table, count, space);
        else
            UpdateGradientHSB8(table, count, space, gamma());
        break;
    default:
        break;
    }
}

// The result of fillByStops is dropped, so settings that select nothing pass without a sign to the
// caller.
void UColorGradient::UpdateGradient(uint8_t table[][4], uint8_t* stops, int count, int16_t space)
{
    fillByStops(table, stops, count, space);
}

void UColorGradient::StretchGradient(uint8_t src[][4], uint8_t* srcStops, int first,
                                     uint8_t dst[][4], uint8_t* dstStops, int count,
                                     int16_t space)
{
    switch (method()) {
    case 1: StretchGradientNative(src, srcStops, first, dst, dstStops, count, space); break;
    case 2: StretchGradientHSB(src, srcStops, first, dst, dstStops, count, space); break;
    case 3: StretchGradientLAB(src, srcStops, first, dst, dstStops, count, space); break;
    case 4:
        // Lab and HSB stretches are called with the gamma here, which selects their overloads that
        // bend chroma or saturation.
        if (space == kLab)
            StretchGradientLAB(src, srcStops, first, dst, dstStops, count, space, gamma());
        else if (space == kCMYK)
            StretchGradientNative(src, srcStops, first, dst, dstStops, count, space);
        else
            StretchGradientHSB(src, srcStops, first, dst, dstStops, count, space, gamma());
        break;
    default:
        break;
    }
}

void UColorGradient::ConvertGradient(uint8_t table[][4], uint8_t* stops, int count,
                                     int16_t fromSpace, int16_t toSpace, char* fromProfile,
                                     char* toProfile, int16_t intent,
                                     int8_t blackPointCompensation)
{
    if (!validCount(count))
        return;
    // Entries between the stops are not converted, because the refill below overwrites them. That
    // refill already interpolates in the destination space.
    for (int i = 0; i < count; ++i)
        if (stops[i] == 255)
            convertEntry(table[i], fromSpace, toSpace, fromProfile, toProfile, intent,
                         blackPointCompensation);
    UpdateGradient(table, stops, count, toSpace);
}

void UColorGradient::ConvertFullGradient(uint8_t table[][4], uint8_t*, int count,
                                         int16_t fromSpace, int16_t toSpace, char* fromProfile,
                                         char* toProfile, int16_t intent,
                                         int8_t blackPointCompensation)
{
    if (!validCount(count))
        return;
    // Every entry is converted by itself and nothing is interpolated again, so the course of the
    // colours is kept and the marks are not used.
    for (int i = 0; i < count; ++i)
        convertEntry(table[i], fromSpace, toSpace, fromProfile, toProfile, intent,
                     blackPointCompensation);
}

void UColorGradient::MultyplyGradient(uint8_t table[][4], int count, uint8_t* colour)
{
    for (int i = 0; i < count && i < 256; ++i)
        for (int k = 0; k < 4; ++k)
            table[i][k] = static_cast<uint8_t>((colour[k] * table[i][k] + 255) >> 8);
}

int UColorGradient::GetSegmentLimits(uint8_t* stops, int count, int index, int* next)
{
    // The last entry and indices outside the table begin no segment: next becomes the index itself
    // and the result is count. Otherwise both the result and next are the following stop.
    if (index < 0 || index >= count - 1) {
        *next = index;
        return count;
    }
    *next = nextStop(stops, count, index);
    return *next;
}

// ---- Kernels ------------------------------------------------------------------------------

void UColorGradient::ColorBetween2Colors(const uint8_t* a, const uint8_t* b, int p, uint8_t* out,
                                         int n)
{
    for (int k = 0; k < 4; ++k)
        out[k] = towards<uint8_t>(a[k], b[k], p, n);
}

void UColorGradient::ColorBetween2Colors(const uint16_t* a, const uint16_t* b, int p,
                                         uint16_t* out, int n)
{
    for (int k = 0; k < 4; ++k)
        out[k] = towards<uint16_t>(a[k], b[k], p, n);
}

void UColorGradient::ColorRGBBetween2Colors(const qorTypes::RGBColor* a,
                                            const qorTypes::RGBColor* b, int p,
                                            qorTypes::RGBColor* out, int n)
{
    out->red = towards<uint16_t>(a->red, b->red, p, n);
    out->green = towards<uint16_t>(a->green, b->green, p, n);
    out->blue = towards<uint16_t>(a->blue, b->blue, p, n);
}

// Writes hue, saturation and brightness only; out[3] stays as the caller set it.
void UColorGradient::ColorHSBBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                            uint8_t* out, int n)
{
    out[0] = hueByte(a[0], b[0], p, n);
    out[1] = towards<uint8_t>(a[1], b[1], p, n);
    out[2] = towards<uint8_t>(a[2], b[2], p, n);
}

void UColorGradient::ColorHSBBetween2Colors(const uint16_t* a, const uint16_t* b, int p,
                                            uint16_t* out, int n)
{
    uint8_t top[4] = {255, 255, 255, 255};
    uint16_t wide[4] = {65535, 65535, 65535, 65535};
    CStConvertColor::ConvertColor8to16(top, wide);
    // The size of the hue circle is taken from what the converter makes of a byte of 255, so the
    // kernel follows the converter's 16-bit scale instead of assuming one.
    const int64_t circle = static_cast<int64_t>(wide[0]) + 1;
    const int64_t ha = a[0], hb = b[0];
    int64_t d = hb - ha;
    if (std::llabs(d) < circle / 2) {
        out[0] = towards<uint16_t>(a[0], b[0], p, n);
    } else {
        d = hb >= ha ? d - circle : hb + circle - ha;
        // Moves the end one turn up when the way crosses zero. On a circle of 65536, going from
        // 65000 to 1000 gives d = 1536 and base = 66536, so halfway is 65768, which the modulo
        // turns into 232.
        const int64_t base = hb + (hb < ha ? circle : 0);
        int64_t h = (base - roundAway(static_cast<double>(d) / (n - 1) * p)) % circle;
        if (h < 0)
            h += circle;
        out[0] = static_cast<uint16_t>(h);
    }
    out[1] = towards<uint16_t>(a[1], b[1], p, n);
    out[2] = towards<uint16_t>(a[2], b[2], p, n);
}

void UColorGradient::ColorHSBBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                            uint8_t* out, int n, double gamma)
{
    out[0] = hueByte(a[0], b[0], p, n);
    out[1] = curved(a[1], b[1], p, gamma);
    out[2] = towards<uint8_t>(a[2], b[2], p, n);
}

// The components are lightness, chroma and hue, so the curve applies to the second and the
// circular step to the third. out[3] is not written.
void UColorGradient::ColorLCHBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                            uint8_t* out, int n, double gamma)
{
    out[0] = towards<uint8_t>(a[0], b[0], p, n);
    out[1] = curved(a[1], b[1], p, gamma);
    out[2] = hueByte(a[2], b[2], p, n);
}

void UColorGradient::ColorHSBBetween2Colors(const float* a, const float* b, int p, float* out,
                                            int n, double gamma)
{
    // Here p counts from the start, the reverse of the integer kernels: p = 0 gives a and p = n -
    // 1 gives b.
    const double t = static_cast<double>(p) / (n - 1);
    out[0] = static_cast<float>(hueFloat(a[0], b[0], t));
    out[1] = static_cast<float>(curvedFloat(a[1], b[1], t, gamma));
    out[2] = static_cast<float>(a[2] + (b[2] - a[2]) * t);
}

void UColorGradient::ColorLCHBetween2Colors(const float* a, const float* b, int p, float* out,
                                            int n, double gamma)
{
    const double t = static_cast<double>(p) / (n - 1);
    out[0] = static_cast<float>(a[0] + (b[0] - a[0]) * t);
    out[1] = static_cast<float>(curvedFloat(a[1], b[1], t, gamma));
    out[2] = static_cast<float>(hueFloat(a[2], b[2], t));
}

// ---- Forms --------------------------------------------------------------------------------

void UColorGradient::UpdateGradientNative(uint8_t table[][4], int count, int16_t)
{
    twoStops(table, count, NativeForm{});
}

void UColorGradient::UpdateGradientNative(uint8_t table[][4], uint8_t* stops, int count,
                                          int16_t space)
{
    walkStops(table, stops, count, space, NativeForm{});
}

void UColorGradient::UpdateGradientHSB8(uint8_t table[][4], int count, int16_t space)
{
    twoStops(table, count, HSB8Form{space, false, 1.0});
}

void UColorGradient::UpdateGradientHSB8(uint8_t table[][4], int count, int16_t space,
                                        double gamma)
{
    twoStops(table, count, HSB8Form{space, true, gamma});
}

void UColorGradient::UpdateGradientHSB8(uint8_t table[][4], uint8_t* stops, int count,
                                        int16_t space)
{
    walkStops(table, stops, count, space, HSB8Form{space, false, 1.0});
}

void UColorGradient::UpdateGradientHSB8(uint8_t table[][4], uint8_t* stops, int count,
                                        int16_t space, double gamma)
{
    walkStops(table, stops, count, space, HSB8Form{space, true, gamma});
}

void UColorGradient::UpdateGradientHSB16(uint8_t table[][4], int count, int16_t space)
{
    twoStops(table, count, HSB16Form{space, false});
}

void UColorGradient::UpdateGradientHSB16(uint8_t table[][4], uint8_t* stops, int count,
                                         int16_t space)
{
    walkStops(table, stops, count, space, HSB16Form{space, false});
}

void UColorGradient::UpdateGradientHSB16Old(uint8_t table[][4], int count, int16_t space)
{
    twoStops(table, count, HSB16Form{space, true});
}

void UColorGradient::UpdateGradientHSB16Old(uint8_t table[][4], uint8_t* stops, int count,
                                            int16_t space)
{
    walkStops(table, stops, count, space, HSB16Form{space, true});
}

void UColorGradient::UpdateGradientLAB8(uint8_t table[][4], int count, int16_t space)
{
    twoStops(table, count, LAB8Form{space});
}

void UColorGradient::UpdateGradientLAB8(uint8_t table[][4], uint8_t* stops, int count,
                                        int16_t space)
{
    walkStops(table, stops, count, space, LAB8Form{space});
}

void UColorGradient::UpdateGradientLAB16(uint8_t table[][4], int count, int16_t space)
{
    twoStops(table, count, LAB16Form{space});
}

void UColorGradient::UpdateGradientLAB16(uint8_t table[][4], uint8_t* stops, int count,
                                         int16_t space)
{
    walkStops(table, stops, count, space, LAB16Form{space});
}

// Runs the byte form, so under method 3 modes 1 and 3 give the same table.
void UColorGradient::UpdateGradientLAB16Old(uint8_t table[][4], int count, int16_t space)
{
    UpdateGradientLAB8(table, count, space);
}

void UColorGradient::UpdateGradientLAB16Old(uint8_t table[][4], uint8_t* stops, int count,
                                            int16_t space)
{
    UpdateGradientLAB8(table, stops, count, space);
}

void UColorGradient::UpdateGradientLCH8(uint8_t table[][4], int count, int16_t space,
                                        double gamma)
{
    // The form reads its entries as Lab, so a table in another space is left unchanged.
    if (space == kLab)
        twoStops(table, count, LCH8Form{gamma});
}

void UColorGradient::UpdateGradientLCH8(uint8_t table[][4], uint8_t* stops, int count,
                                        int16_t space, double gamma)
{
    if (space == kLab)
        walkStops(table, stops, count, space, LCH8Form{gamma});
}

void UColorGradient::UpdateGradientHSB32(uint8_t table[][4], int count, int16_t space,
                                         double gamma)
{
    twoStops(table, count, HSB32Form{space, gamma});
}

void UColorGradient::UpdateGradientHSB32(uint8_t table[][4], uint8_t* stops, int count,
                                         int16_t space, double gamma)
{
    walkStops(table, stops, count, space, HSB32Form{space, gamma});
}

// There is no check of the space: the entries are read as Lab, and the caller has to pass a Lab
// table.
void UColorGradient::UpdateGradientLCH32(uint8_t table[][4], int count, int16_t, double gamma)
{
    twoStops(table, count, LCH32Form{gamma});
}

void UColorGradient::UpdateGradientLCH32(uint8_t table[][4], uint8_t* stops, int count,
                                         int16_t space, double gamma)
{
    // The form takes no space; it only serves the walk for deciding whether two stops are equal.
    walkStops(table, stops, count, space, LCH32Form{gamma});
}

// Interpolates 16-bit RGB natively whatever the method and mode are, with the same segments as
// walkStops. Only entries between stops are written.
void UColorGradient::UpdateGradientRGB(qorTypes::RGBColor* table, uint8_t* stops, int count)
{
    if (!validCount(count))
        return;
    int e = 0;
    while (e < count - 1) {
        const int d = nextStop(stops, count, e);
        for (int i = 1; i < d - e; ++i) {
            // The count is at most 256, so p is at most 255 and the cast to a byte loses nothing.
            const int p = static_cast<uint8_t>(
                std::trunc((count - 1) - static_cast<double>(i) * (count - 1) / (d - e)));
            ColorRGBBetween2Colors(&table[e], &table[d], p, &table[e + i], count);
        }
        e = d;
    }
}

// ---- Stretch forms ------------------------------------------------------------------------

void UColorGradient::StretchGradientNative(uint8_t src[][4], uint8_t* srcStops, int first,
                                           uint8_t dst[][4], uint8_t* dstStops, int count,
                                           int16_t space)
{
    // When placeStops refuses its arguments, the destination has not been touched and must not be
    // filled.
    if (placeStops(src, srcStops, first, dst, dstStops, count))
        UpdateGradientNative(dst, dstStops, count, space);
}

void UColorGradient::StretchGradientHSB(uint8_t src[][4], uint8_t* srcStops, int first,
                                        uint8_t dst[][4], uint8_t* dstStops, int count,
                                        int16_t space)
{
    // Checked before the stops are placed, so a mode that selects nothing leaves the destination
    // as it was.
    if (method() == 2 && (mode() < 1 || mode() > 3))
        return;
    if (!placeStops(src, srcStops, first, dst, dstStops, count))
        return;
    // Method 2 follows the mode setting. Any other method uses the float form with gamma 1, where
    // the saturation runs in a straight line unless it starts at 0.
    if (method() == 2)
        fillByStops(dst, dstStops, count, space);
    else
        UpdateGradientHSB32(dst, dstStops, count, space, 1.0);
}

void UColorGradient::StretchGradientHSB(uint8_t src[][4], uint8_t* srcStops, int first,
                                        uint8_t dst[][4], uint8_t* dstStops, int count,
                                        int16_t space, double gamma)
{
    if (!placeStops(src, srcStops, first, dst, dstStops, count))
        return;
    // StretchGradient comes here under method 4 and so gets the float form; the byte form serves
    // direct calls while method 2 is set.
    if (method() == 2)
        UpdateGradientHSB8(dst, dstStops, count, space, gamma);
    else
        UpdateGradientHSB32(dst, dstStops, count, space, gamma);
}

void UColorGradient::StretchGradientLAB(uint8_t src[][4], uint8_t* srcStops, int first,
                                        uint8_t dst[][4], uint8_t* dstStops, int count,
                                        int16_t space)
{
    // As in the HSB stretch, an unknown mode has to be refused before placeStops clears the
    // destination's marks.
    if (method() == 3 && (mode() < 1 || mode() > 3))
        return;
    if (!placeStops(src, srcStops, first, dst, dstStops, count))
        return;
    // Method 3 lets the mode pick the Lab form; any other method interpolates in LCH floats with
    // gamma 1.
    if (method() == 3)
        fillByStops(dst, dstStops, count, space);
    else
        UpdateGradientLCH32(dst, dstStops, count, space, 1.0);
}

void UColorGradient::StretchGradientLAB(uint8_t src[][4], uint8_t* srcStops, int first,
                                        uint8_t dst[][4], uint8_t* dstStops, int count,
                                        int16_t space, double gamma)
{
    if (!placeStops(src, srcStops, first, dst, dstStops, count))
        return;
    // The choice follows the shared method, not the gamma passed in. StretchGradient arrives here
    // under method 4 with Lab tables, which therefore take the float form.
    if (method() == 3)
        UpdateGradientLCH8(dst, dstStops, count, space, gamma);
    else
        UpdateGradientLCH32(dst, dstStops, count, space, gamma);
}
