// NGradient.cpp (qorColor)
// Construction, stops, interpolation and tables of gradients.

#include "NGradient.h"

#include "NChecksum.h"
#include "NPath.h"
#include "NProfile.h"
#include "NString.h"

#include "qorCMM.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

QOR_IMPLEMENT_CREATABLE_CLASS(NGradient, NColorBaseXML)
QOR_IMPLEMENT_CREATABLE_CLASS(NSRGBGradient, NGradient)

namespace {

const unsigned kRGB = 1;
const unsigned kLab = 3;
const unsigned kHSB = 6;
const unsigned kLCH = 8;
const double kLCHScale16[] = {655.35, 655.35, 182.04166666666666};
const double kLCHScale8[] = {2.55, 2.55, 0.7083333333333334};

// Saturates as the colours' own forms do: NaN gives the lowest long, values beyond a long the
// nearest limit (an odd gamma from a file can make a ramp value infinite or NaN).
long roundAway(double value)
{
    if (!(value > double(LONG_MIN)))
        return LONG_MIN;
    if (!(value < double(LONG_MAX)))
        return LONG_MAX;
    return static_cast<long>(value < 0 ? value - 0.5 : value + 0.5);
}

// A value between two stops never leaves the range between them.
double keptBetween(double value, double a, double b)
{
    return std::clamp(value, std::min(a, b), std::max(a, b));
}

// Linear from va at the first stop to vb at the second; t positions before the second.
double linear(double va, double vb, double t, double span)
{
    return keptBetween(vb - (vb - va) * t / span, va, vb);
}

// The saturation (or chroma) ramp from sa to sb, in double: the share of the way gone is
// raised to gamma, so any positive gamma runs one way from one stop to the other (a ramp to 0
// is sa (1 - u^gamma); gamma 1 is linear). A gamma that is no number bends nothing. A first stop
// without saturation keeps the ramp at 0.
double rampWithGamma(double sa, double sb, double s, double span, double gamma)
{
    if (sa == 0.0)
        return 0.0;
    const double u = s / span;
    double w = gamma == 1.0 ? u : std::pow(u, gamma);
    if (std::isnan(w))
        w = u;
    return keptBetween(sa + (sb - sa) * std::clamp(w, 0.0, 1.0), sa, sb);
}

double fraction(double value)
{
    return value - std::floor(value);
}

NColor converted(const NColor& colour, unsigned space)
{
    NColor copy(colour);
    copy.Convert(space, nullptr);
    return copy;
}

// Below this a saturation or chroma is rounding left by a conversion: the stop is neutral.
const double kNeutral = 1e-6;
// Below this chroma (see NGradient::_chroma) a converted grey is rounding of profiles whose grey
// axis is neutral. The installed RGB profiles leave up to 4.1e-4 on their greys, both ways (LUT
// profiles stored in 16 bits; black through a matrix inverse, 1.9e-4); a grey of a profile with
// a curve per channel is coloured more than this except within a few levels of black and white.
const double kConvertedNeutral = 5e-4;

double floatRange(double value)
{
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, -double(FLT_MAX), double(FLT_MAX));
}

// A stop in HSB (hue 0..1) or LCH (hue in degrees), in double: the saturation from the clipped
// RGB values, the chroma from a and b, so that neither overflows; a neutral stop has exactly 0.
void polar(const NColor& stop, bool hsb, double* out)
{
    if (hsb) {
        const NColor h = converted(stop, kHSB);
        out[0] = h[0];
        out[2] = h[2];
        double s = h[1];
        if (stop.Space() == kRGB) {
            double rgb[3];
            for (unsigned c = 0; c < 3; ++c)
                rgb[c] = std::isnan(stop[c]) ? 0.0 : std::clamp(stop[c], 0.0, 1.0);
            const double max = std::max({rgb[0], rgb[1], rgb[2]});
            const double min = std::min({rgb[0], rgb[1], rgb[2]});
            s = h[1] == 0.0 || !(max > 0.0) ? 0.0 : (max - min) / max;
        }
        out[1] = s < kNeutral || std::isnan(s) ? 0.0 : s;
        if (out[1] == 0.0)
            out[0] = 0.0;
        return;
    }
    const NColor lab = stop.Space() == kLab ? stop : converted(stop, kLab);
    const double a = floatRange(lab[1]);
    const double b = floatRange(lab[2]);
    out[0] = floatRange(lab[0]);
    out[1] = std::hypot(a, b);
    double h = std::atan2(b, a) * 180.0 / M_PI;
    if (h < 0.0)
        h += 360.0;
    out[2] = h >= 360.0 ? 0.0 : h;
    if (out[1] < kNeutral) {
        out[1] = 0.0;
        out[2] = 0.0;
    }
}

}   // namespace

// ---- construction ----

NGradient::NGradient()
{
}

NGradient::NGradient(unsigned steps)
{
    _setStepCount(steps);
}

NGradient::NGradient(unsigned steps, unsigned space)
{
    _setStepCount(steps);
    mSpace = space;
    mComponents = NColor::ComponentsBySpace(space);
}

NGradient::NGradient(unsigned steps, void* profile)
{
    _setStepCount(steps);
    _setProfile(profile);
}

NGradient::NGradient(unsigned steps, NPath& path, int)
{
    _setStepCount(steps);
    void* profile = qorCMM_LoadProfileFromFile(path.Data(4).c_str());
    _setProfile(profile);
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
}

NGradient::NGradient(unsigned steps, NColor colour)
{
    _setStepCount(steps);
    mSpace = colour.Space();
    mComponents = colour.Components();
    void* profile = colour.ProfileAddr(false);
    if (profile != nullptr)
        mProfile = qorCMM_RetainProfile(profile);
    SetColor(0, colour, 0);
    SetColor(steps - 1, NColor::White(mSpace, colour.Components()), 0);
}

NGradient::NGradient(const NGradient& other) : NColorBaseXML(other)
{
    _copy(other);
}

NGradient::NGradient(const NGradient& other, double opacity) : NColorBaseXML(other)
{
    _copy(other);
    if (!(opacity > 0.0 && opacity <= 1.0))
        return;
    mStops.clear();
    const double b = (mSteps - 1) * opacity;
    mStops.emplace_back(other[static_cast<unsigned>(std::floor(b + 0.5))], 0);
    for (const NColorIndexed& stop : other.mStops) {
        const double c = stop.Index();
        if (c <= b)
            continue;
        // Opacity 1 leaves no stop above b; the division below never meets it.
        const long position = roundAway((c - b) / (1.0 - opacity));
        SetColor(static_cast<unsigned>(position), stop, 0);
    }
}

NGradient::NGradient(NXML& element, NameResolver resolver, void* context, int engine)
{
    SetData(element, nullptr, resolver, context, engine);
}

NGradient::NGradient(const char* text, unsigned length, NameResolver resolver, void* context,
                     int engine)
    : NColorBaseXML(text, length)
{
    NXML element(mData);
    SetData(element, nullptr, resolver, context, engine);
}

NGradient& NGradient::operator=(const NGradient& other)
{
    if (&other != this) {
        NColorBaseXML::operator=(other);
        _copy(other);
    }
    return *this;
}

NGradient::~NGradient()
{
    _setProfile(nullptr);
}

std::string NGradient::MainKey()
{
    return "Gradient";
}

NSRGBGradient::NSRGBGradient(NXML& element, NameResolver resolver, void* context, int engine)
{
    SetData(element, nullptr, resolver, context, engine);
}

NSRGBGradient::NSRGBGradient(const char* text, unsigned length, NameResolver resolver,
                             void* context, int engine)
{
    NColorBaseXML parsed(text, length);
    std::unique_ptr<NXML> element(parsed.Data());
    SetData(*element, nullptr, resolver, context, engine);
}

std::string NSRGBGradient::MainKey()
{
    return "sRGBGradient";
}

// ---- properties ----

void NGradient::SetSteps(unsigned steps)
{
    if (steps == mSteps || (steps != 256 && steps != 65536))
        return;
    if (steps == 65536) {
        for (NColorIndexed& stop : mStops)
            stop.SetIndex(stop.Index() * 257);
        mSteps = steps;
        return;
    }
    // Stops that land on one position merge: the one nearest its exact place stays (the
    // earlier on a tie), so stops at 0 and at the last step keep their colours.
    Stops merged;
    double kept = 0.0;
    for (const NColorIndexed& stop : mStops) {
        const double exact = stop.Index() / 257.0;
        const int position = static_cast<int>(exact + 0.5);
        const double distance = std::fabs(exact - position);
        if (!merged.empty() && merged.back().Index() == position) {
            if (distance >= kept)
                continue;
            merged.back() = stop;
        }
        else {
            merged.push_back(stop);
        }
        merged.back().SetIndex(position);
        kept = distance;
    }
    mStops.swap(merged);
    mSteps = steps;
}

void* NGradient::ProfileAddr(bool retain) const
{
    if (retain && mProfile != nullptr)
        return qorCMM_RetainProfile(mProfile);
    return mProfile;
}

NProfile NGradient::Profile() const
{
    NProfile reference(0);
    if (mProfile == nullptr)
        return reference;
    char text[512] = {};
    if (qorCMM_GetProfileInformation(mProfile, 8, text, sizeof text) == 0 && text[0] != '\0')
        reference.SetAttributeForKey("ProfileName", text);
    std::memset(text, 0, sizeof text);
    if (qorCMM_GetProfileInformation(mProfile, 10, text, sizeof text) == 0 && text[0] != '\0')
        reference.SetAttributeForKey("Alias", text);
    return reference;
}

// ---- stops ----

bool NGradient::SetColor(unsigned index, NColor colour, int engine)
{
    if (index >= mSteps)
        return false;
    void* own = _profileOrWorking();
    void* theirs = colour.ProfileAddr(false) != nullptr
                       ? colour.ProfileAddr(true)
                       : qorCMM_GetWorkingProfile(NColor::SpaceNative2CMM(colour.Space()));
    if (qorCMM_CompareProfiles(theirs, own) != 0 && own != nullptr) {
        int intent = 0;
        int blackPoint = 0;
        qorCMM_DefaultColorSettings(theirs, own, &intent, &blackPoint);
        const void* chain[] = {own};
        const bool neutral = _isNeutral(colour);
        colour.Convert(chain, &intent, 1, static_cast<unsigned long>(blackPoint), engine,
                       nullptr);
        _keepConvertedNeutral(neutral, colour);
    }
    if (own != nullptr)
        qorCMM_CloseProfile(&own);
    if (theirs != nullptr)
        qorCMM_CloseProfile(&theirs);
    const int position = static_cast<int>(index);
    auto at = std::find_if(mStops.begin(), mStops.end(),
                           [position](const NColorIndexed& stop) {
                               return stop.Index() >= position;
                           });
    if (at != mStops.end() && at->Index() == position)
        *at = NColorIndexed(colour, position);
    else
        mStops.insert(at, NColorIndexed(colour, position));
    return true;
}

NColor NGradient::operator[](unsigned index) const
{
    if (index >= mSteps || mStops.empty())
        return NColor::White(mSpace);
    const int k = static_cast<int>(index);
    // Below the first stop and above the last one, the nearest stop's colour.
    if (mStops.size() == 1 || k <= mStops.front().Index())
        return mStops.front();
    if (k >= mStops.back().Index())
        return mStops.back();
    auto after = std::find_if(mStops.begin(), mStops.end(),
                              [k](const NColorIndexed& stop) { return stop.Index() >= k; });
    if (after->Index() == k)
        return *after;
    const NColorIndexed& a = *(after - 1);
    const NColorIndexed& b = *after;
    const unsigned count = mSpace == kRGB || mSpace == kLab ? 3 : mComponents;
    double values[NColor::kMaxComponents] = {};
    if (mSpace == kLab) {
        _intermediateColorsLCH(a, b, values, k, k, 1.0);
    }
    else if (mSpace == kRGB) {
        _intermediateColorsHSB(a, b, values, k, k, 1.0);
        const double w = _averageHSBLCH();
        if (mHSB2LCH && w < 1.0)
            _intermediateColorsLCH(a, b, values, k, k, 1.0 - w);
    }
    else {
        _intermediateColorsNative(a, b, values, k, k, 1.0);
    }
    NColor result(mSpace, count);
    if (mProfile != nullptr)
        result.Assign(mProfile);
    result.SetValue(count, values);
    return result;
}

// ---- tables ----

int NGradient::BufferAddr(void* buffer, unsigned long* size) const
{
    if (size == nullptr)
        return -1;
    const unsigned long bytes = mSteps == 256 ? 1 : mSteps == 65536 ? 2 : 0;
    const unsigned long needed = bytes * mSteps * mComponents;
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    if (*size < needed)
        return -1;
    std::memset(buffer, 0, needed);
    if (needed == 0)
        return 0;
    if (mSpace == kLab)
        return _calculateMethodLCH(buffer, 1.0);
    if (mSpace != kRGB)
        return _calculateMethodNative(buffer, 1.0);
    const int result = _calculateMethodHSB(buffer, 1.0);
    const double w = _averageHSBLCH();
    if (result == 0 && mHSB2LCH && w < 1.0)
        _calculateMethodLCH(buffer, 1.0 - w);
    return result;
}

int NGradient::_calculateMethodHSB(void* table, double weight) const
{
    return _pass(Method::HSB, table, weight);
}

int NGradient::_calculateMethodLCH(void* table, double weight) const
{
    return _pass(Method::LCH, table, weight);
}

int NGradient::_calculateMethodNative(void* table, double weight) const
{
    return _pass(Method::Native, table, weight);
}

// Fills the table by position: the first stop's colour up to it, each run between two stops
// interpolated, the last stop's colour after it. Entries go in short runs, so the buffers stay
// small whatever the step count.
int NGradient::_pass(Method method, void* table, double weight) const
{
    if (mStops.size() < 2)
        return mStops.empty() ? -3 : -4;
    const unsigned width = method == Method::Native ? mComponents : 3;
    const int last = static_cast<int>(mSteps) - 1;
    const int run = 256;
    std::vector<double> values;
    auto repeat = [&](const NColor& colour, int from, int to) {
        for (int at = from; at <= to; at += run) {
            values.clear();
            _appendColour(colour, width, static_cast<size_t>(std::min(to, at + run - 1) - at + 1),
                          values);
            _writeEntries(table, at, values, width, weight);
        }
    };
    repeat(mStops.front(), 0, std::min(mStops.front().Index(), last));
    for (size_t i = 1; i < mStops.size(); ++i) {
        const NColorIndexed& a = mStops[i - 1];
        const NColorIndexed& b = mStops[i];
        for (int at = a.Index() + 1; at < b.Index(); at += run) {
            values.clear();
            _between(method, a, b, at, std::min(b.Index() - 1, at + run - 1), values);
            _writeEntries(table, at, values, width, weight);
        }
        repeat(b, b.Index(), b.Index());
    }
    repeat(mStops.back(), mStops.back().Index() + 1, last);
    return 0;
}

void NGradient::_appendColour(const NColor& colour, unsigned width, size_t times,
                              std::vector<double>& values)
{
    for (size_t n = 0; n < times; ++n) {
        for (unsigned c = 0; c < width; ++c)
            values.push_back(colour[c]);
    }
}

// The values in their 8- or 16-bit form, as NColor::Component8/16 give them, blended in.
void NGradient::_writeEntries(void* table, int first, const std::vector<double>& values,
                              unsigned width, double weight) const
{
    const bool sixteen = mSteps == 65536;
    const size_t count = width > 0 ? values.size() / width : 0;
    std::vector<double> scaled(values.size());
    if (mSpace == kLab && width >= 3) {
        // Lab takes the module's encodings, as the colours' own 8- and 16-bit forms do.
        std::vector<float> lab(count * 3);
        for (size_t n = 0; n < count; ++n)
            for (unsigned c = 0; c < 3; ++c)
                lab[n * 3 + c] = static_cast<float>(values[n * width + c]);
        std::vector<uint16_t> encoded16(count * 3);
        std::vector<uint8_t> encoded8(count * 3);
        if (sixteen)
            qorCMM_ConvertLab2Lab(lab.data(), qorCMM_Lab32, encoded16.data(), qorCMM_Lab16,
                                  static_cast<long>(count));
        else
            qorCMM_ConvertLab2Lab(lab.data(), qorCMM_Lab32, encoded8.data(), qorCMM_Lab8,
                                  static_cast<long>(count));
        for (size_t n = 0; n < count; ++n)
            for (unsigned c = 0; c < width; ++c)
                scaled[n * width + c] =
                    c < 3 ? (sixteen ? encoded16[n * 3 + c] : encoded8[n * 3 + c])
                          : std::floor(values[n * width + c] * (sixteen ? 65535.0 : 255.0) + 0.5);
    }
    else {
        const double* lch = sixteen ? kLCHScale16 : kLCHScale8;
        for (size_t i = 0; i < values.size(); ++i) {
            const unsigned c = static_cast<unsigned>(i % width);
            const double scale = mSpace == kLCH && c < 3 ? lch[c] : sixteen ? 65535.0 : 255.0;
            scaled[i] = static_cast<double>(roundAway(values[i] * scale));
        }
    }
    for (size_t n = 0; n < count; ++n) {
        const size_t entry = (static_cast<size_t>(first) + n) * mComponents;
        for (unsigned c = 0; c < width && c < mComponents; ++c) {
            // The low bits of the rounded value, as the colours' own forms keep them; values
            // beyond 64 bits (or NaN) saturate as there.
            const double value = scaled[n * width + c];
            const int64_t rounded = !(value > -9.0e18) ? INT64_MIN
                                    : value >= 9.0e18  ? INT64_MAX
                                                       : static_cast<int64_t>(value);
            const double fresh = sixteen ? static_cast<uint16_t>(rounded)
                                         : static_cast<uint8_t>(rounded);
            if (sixteen) {
                uint16_t* out = static_cast<uint16_t*>(table) + entry + c;
                *out = static_cast<uint16_t>(*out * (1.0 - weight) + fresh * weight + 0.5);
            }
            else {
                uint8_t* out = static_cast<uint8_t*>(table) + entry + c;
                *out = static_cast<uint8_t>(*out * (1.0 - weight) + fresh * weight + 0.5);
            }
        }
    }
}

// ---- interpolation ----

void NGradient::_intermediateColorsHSB(const NColorIndexed& a, const NColorIndexed& b,
                                       double* out, int first, int last, double weight) const
{
    _blend(Method::HSB, a, b, out, first, last, weight);
}

void NGradient::_intermediateColorsLCH(const NColorIndexed& a, const NColorIndexed& b,
                                       double* out, int first, int last, double weight) const
{
    _blend(Method::LCH, a, b, out, first, last, weight);
}

void NGradient::_intermediateColorsNative(const NColorIndexed& a, const NColorIndexed& b,
                                          double* out, int first, int last, double weight) const
{
    _blend(Method::Native, a, b, out, first, last, weight);
}

void NGradient::_blend(Method method, const NColorIndexed& a, const NColorIndexed& b,
                       double* out, int first, int last, double weight) const
{
    std::vector<double> values;
    _between(method, a, b, first, last, values);
    for (size_t i = 0; i < values.size(); ++i)
        out[i] = out[i] * (1.0 - weight) + values[i] * weight;
}

void NGradient::_between(Method method, const NColorIndexed& a, const NColorIndexed& b,
                         int first, int last, std::vector<double>& values) const
{
    if (last < first)
        return;
    const double span = b.Index() - a.Index();
    if (method == Method::Native) {
        values.reserve(values.size() + static_cast<size_t>(last - first + 2) * mComponents);
        for (int k = first; k <= last; ++k) {
            const double t = b.Index() - k;
            for (unsigned c = 0; c < mComponents; ++c)
                values.push_back(linear(a[c], b[c], t, span));
        }
        return;
    }
    const bool hsb = method == Method::HSB;
    double ca[3], cb[3];
    polar(a, hsb, ca);
    polar(b, hsb, cb);
    // HSB holds H, S, V; LCH holds L, C, H: the hue and the ramped channel by index.
    const unsigned hue = hsb ? 0 : 2;
    const unsigned ramp = 1;
    const unsigned level = hsb ? 2 : 0;
    // A neutral stop has no hue of its own: it takes the other stop's.
    if (ca[ramp] == 0.0 && cb[ramp] != 0.0)
        ca[hue] = cb[hue];
    double hb = cb[hue];
    const double ha = ca[hue];
    const double nearWhite = hsb ? cb[1] * cb[1] + (cb[2] - 1) * (cb[2] - 1)
                                 : (cb[0] - 100) * (cb[0] - 100) + cb[1] * cb[1];
    if (nearWhite < (hsb ? 0.00784313725490196 : 50.0) || cb[ramp] == 0.0)
        hb = ha;
    const double turn = hsb ? 1.0 : 360.0;
    const double d = hb - ha;
    const size_t count = static_cast<size_t>(last - first + 1);
    values.reserve(values.size() + count * 3 + 3);
    // HSB positions go back as HSB; LCH positions as Lab, turned in double and kept within
    // the float range, so that no chroma overflows on the way.
    std::vector<float> source;
    source.reserve(count * 3);
    for (int k = first; k <= last; ++k) {
        const double t = b.Index() - k;
        const double s = k - a.Index();
        double h;
        if (std::fabs(d) < turn / 2)
            h = hb - d * t / span;
        else if (ha > hb)
            h = (hb + turn) - (hb + turn - ha) * t / span;
        else
            h = hb - (d - turn) * t / span;
        h = hsb ? fraction(h) : std::fmod(std::fmod(h, 360.0) + 360.0, 360.0);
        const double r = rampWithGamma(ca[ramp], cb[ramp], s, span, mGamma);
        const double l = linear(ca[level], cb[level], t, span);
        if (hsb) {
            source.push_back(static_cast<float>(h));
            source.push_back(static_cast<float>(r));
            source.push_back(static_cast<float>(l));
        }
        else {
            const double radians = h * M_PI / 180.0;
            source.push_back(static_cast<float>(floatRange(l)));
            source.push_back(static_cast<float>(floatRange(r * std::cos(radians))));
            source.push_back(static_cast<float>(floatRange(r * std::sin(radians))));
        }
    }
    const unsigned space = hsb ? kHSB : kLab;
    if (mSpace == kLab && space == kLab) {
        values.insert(values.end(), source.begin(), source.end());
        return;
    }
    // All positions back into the gradient's space in one call of one direct transform.
    const unsigned stride = mSpace == kRGB ? 4 : std::max(NColor::ComponentsBySpace(mSpace), 3u);
    std::vector<float> target(count * stride);
    qorCMMTransform transform = qorCMM_CreateDirectColorTrans(nullptr);
    const int result =
        transform == nullptr
            ? -104
            : qorCMM_ConvertColors(transform, source.data(),
                                   NColor::FormatColorFromSpace(space, 32), target.data(),
                                   NColor::FormatColorFromSpace(mSpace, 32),
                                   static_cast<long>(count), nullptr);
    if (transform != nullptr)
        qorCMM_CloseTransform(&transform, nullptr);
    for (size_t n = 0; n < count; ++n) {
        for (unsigned c = 0; c < 3; ++c)
            values.push_back(result == 0 && std::isfinite(target[n * stride + c])
                                 ? target[n * stride + c]
                                 : 0.0);
    }
}

double NGradient::_averageHSBLCH() const
{
    if (mStops.empty())
        return 1.0;
    double lch[3];
    polar(mStops.front(), false, lch);
    // A weight: a first stop that is no colour (a float text far out) blends nothing.
    const double w = std::min(lch[0] + lch[1], 25.0) / 25.0;
    return std::isnan(w) ? 1.0 : std::max(w, 0.0);
}

// ---- comparison ----

bool NGradient::operator==(const NGradient& other) const
{
    if (mSpace != other.mSpace || mSteps != other.mSteps || mComponents != other.mComponents
        || !(mGamma == other.mGamma) || mHSB2LCH != other.mHSB2LCH
        || mStops.size() != other.mStops.size())
        return false;
    if ((mProfile != nullptr || other.mProfile != nullptr)
        && qorCMM_CompareProfiles(mProfile, other.mProfile) != 0)
        return false;
    for (size_t i = 0; i < mStops.size(); ++i) {
        if (static_cast<const NColor&>(mStops[i]) != static_cast<const NColor&>(other.mStops[i]))
            return false;
    }
    return true;
}

void NGradient::UpdateChecksum(NChecksum* checksum)
{
    if (checksum == nullptr)
        return;
    checksum->Update(NString::StringWithInt(static_cast<int>(mSpace)));
    checksum->Update(NString::StringWithInt(static_cast<int>(mSteps)));
    checksum->Update(NString::StringWithInt(static_cast<int>(mDepth)));
    checksum->Update(NString::StringWithInt(static_cast<int>(mComponents)));
    checksum->Update(NString::StringWithDoubleFP(mGamma));
    checksum->Update(std::string(mHSB2LCH ? "Y" : "N"));
    if (mProfile != nullptr)
        checksum->Update(
            NString::StringWithInt(static_cast<int>(qorCMM_ChecksumProfile(mProfile))));
    for (NColorIndexed& stop : mStops)
        stop.UpdateChecksum(checksum);
}

void NGradient::_blackLCH(double* L, double* C, double* H) const
{
    *L = *C = *H = 0.0;
    float xyz[3] = {};
    if (mProfile == nullptr || qorCMM_GetProfileInformation(mProfile, 7, xyz, sizeof xyz) != 0)
        return;
    const double scaled[3] = {xyz[0] * 100.0, xyz[1] * 100.0, xyz[2] * 100.0};
    double lab[3] = {};
    qorCMM_ConvertXYZ2Lab_D50(lab, scaled);
    *L = lab[0];
    *C = std::hypot(lab[1], lab[2]);
    *H = std::fmod(std::atan2(lab[2], lab[1]) * 180.0 / M_PI + 360.0, 360.0);
}

// ---- private ----

void NGradient::_copy(const NGradient& other)
{
    _setProfile(other.mProfile);
    mSpace = other.mSpace;
    mDepth = other.mDepth;
    mSteps = other.mSteps;
    mComponents = other.mComponents;
    mGamma = other.mGamma;
    mHSB2LCH = other.mHSB2LCH;
    mStops = other.mStops;
}

void NGradient::_reset()
{
    _setProfile(nullptr);
    mData.Init();
    mDefaults.Init();
    mSpace = NColor::kUnknownSpace;
    mDepth = 8;
    mSteps = 256;
    mComponents = 0;
    mGamma = 1.0;
    mStops.clear();
    mHSB2LCH = true;
}

// Takes a reference of profile (none for null) with its space and component count.
void NGradient::_setProfile(void* profile)
{
    void* retained = profile != nullptr ? qorCMM_RetainProfile(profile) : nullptr;
    if (mProfile != nullptr)
        qorCMM_CloseProfile(&mProfile);
    mProfile = retained;
    if (profile != nullptr) {
        mSpace = NColor::SpaceFromProfile(profile);
        mComponents = NColor::ComponentsBySpace(mSpace);
    }
}

double NGradient::_chroma(const NColor& colour)
{
    const unsigned space = colour.Space();
    if (colour.Components() < 3 || std::isnan(colour[0]) || std::isnan(colour[1])
        || std::isnan(colour[2]))
        return NAN;
    const double c0 = floatRange(colour[0]), c1 = floatRange(colour[1]),
                 c2 = floatRange(colour[2]);
    if (space == kRGB)
        return std::max({c0, c1, c2}) - std::min({c0, c1, c2});
    if (space == kHSB)
        return std::fabs(c1 * c2);
    // a*, b* and C span about -128..127 where RGB spans 0..1; they are judged on the scale of
    // L (0..100), where a trace left by a conversion is about as large as an RGB channel's.
    if (space == kLab)
        return std::hypot(c1, c2) / 100.0;
    if (space == kLCH)
        return std::fabs(c1) / 100.0;
    return NAN;
}

bool NGradient::_isNeutral(const NColor& colour, double limit)
{
    return _chroma(colour) < limit;
}

void NGradient::_keepConvertedNeutral(bool wasNeutral, NColor& colour)
{
    if (wasNeutral && _isNeutral(colour, kConvertedNeutral))
        _keepNeutral(colour);
}

void NGradient::_keepNeutral(NColor& colour)
{
    double values[NColor::kMaxComponents] = {};
    const unsigned count = std::min(colour.Components(), NColor::kMaxComponents);
    colour.Value(count, values);
    if (colour.Space() == kLab && count >= 3) {
        values[1] = values[2] = 0.0;
    }
    else if (colour.Space() == kRGB && count >= 3) {
        const double mean = (values[0] + values[1] + values[2]) / 3.0;
        if (!std::isfinite(mean))
            return;
        values[0] = values[1] = values[2] = mean;
    }
    else {
        return;
    }
    colour.SetValue(count, values);
}

void NGradient::_setStepCount(unsigned steps)
{
    mSteps = steps;
    if (steps == 65536)
        mDepth = 16;
    else if (steps == 256)
        mDepth = 8;
}

void* NGradient::_profileOrWorking() const
{
    return mProfile != nullptr ? qorCMM_RetainProfile(mProfile)
                               : qorCMM_GetWorkingProfile(NColor::SpaceNative2CMM(mSpace));
}
