// CStConvertColor.cpp (qorOlderLayer)

#include "CStConvertColor.h"

#include "UColor32.h"
#include "UColor8HSB.h"
#include "UColor8HSL.h"
#include "UColor8XYZ.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Converts colours between seven spaces by fixed formulas, behind static calls that forward to one
// registered converter object. The constructor registers the object and the destructor withdraws
// it; the virtual Custom methods do the work and may be replaced by a subclass. The built-in ones
// bring 16-bit and float colours down to bytes and use convertBytes, which goes through RGB except
// for a few direct pairs. They look only at the two spaces; profiles, intent and proofing
// arguments are just passed along.
std::atomic<CStConvertColor*> CStConvertColor::sStConvertColor{nullptr};

namespace {

enum Space { kRGB = 0, kHSB = 1, kCMYK = 2, kLab = 3, kGrey = 4, kHSL = 5, kXYZ = 6 };

using Bytes = unsigned char*;

// A. RGB to HSB.
void rgbToHSB(Bytes c)
{
    // The channels are copied out first because c is also the destination.
    const int R = c[0], G = c[1], B = c[2];
    const int max = std::max({R, G, B}), min = std::min({R, G, B});
    int hue = 0, saturation = 0;
    if (max != 0) {
        const int d = max - min;
        saturation = d * 255 / max;
        // With max at most 255, a difference of 1 already gives a saturation of at least 1, so
        // this test keeps out d == 0 and the divisions below hold.
        if (saturation != 0) {
            int h;
            if (R == max)
                h = G == min ? 1275 + (max - B) * 255 / d : 255 - (max - G) * 255 / d;
            else if (G == max)
                h = B == min ? 255 + (max - R) * 255 / d : 765 - (max - B) * 255 / d;
            else
                h = R == min ? 765 + (max - G) * 255 / d : 1275 - (max - R) * 255 / d;
            hue = h / 6;
        }
    }
    c[0] = static_cast<unsigned char>(hue);
    c[1] = static_cast<unsigned char>(saturation);
    c[2] = static_cast<unsigned char>(max);
}

// B. RGB to HSL.
void rgbToHSL(Bytes c)
{
    const int R = c[0], G = c[1], B = c[2];
    const int max = std::max({R, G, B}), min = std::min({R, G, B});
    const int lightness = (max + min) / 2;
    int hue = 0, saturation = 0;
    if (max != min) {
        const int d = max - min;
        // The divisor is the largest difference possible at this lightness, which keeps the result
        // within 255. Neither divisor can be 0 when max and min differ.
        saturation = max + min < 256 ? d * 255 / (max + min) : d * 255 / (510 - max - min);
        int h = 0;
        if (R == max)
            h = (G - B) * 255 / d;
        // On a tie the later test overwrites the earlier one with the same angle: yellow (255,
        // 255, 0) gives 255 from red and -255 + 510 = 255 from green.
        if (G == max)
            h = (B - R) * 255 / d + 510;
        if (B == max)
            h = (R - G) * 255 / d + 1020;
        // Only the red case can go below 0. For (255, 0, 128) h is -128, which wraps to 1402 and
        // gives hue 233.
        if (h < 0)
            h += 1530;
        hue = h / 6;
    }
    c[0] = static_cast<unsigned char>(hue);
    c[1] = static_cast<unsigned char>(saturation);
    c[2] = static_cast<unsigned char>(lightness);
}

// C. RGB to CMYK (inverted bytes).
void rgbToCMYK(Bytes c)
{
    // C, M, Y and K are ink shares from 0 to 1, while the stored bytes run the other way: 255 is
    // no ink. Pure red becomes 255, 0, 0, 255.
    const double C = (255 - c[0]) / 255.0, M = (255 - c[1]) / 255.0, Y = (255 - c[2]) / 255.0;
    const double K = std::min({C, M, Y, 1.0});
    // Black is set directly, because 1 - K would be a zero divisor below.
    if (K == 1) {
        c[0] = c[1] = c[2] = 255;
        c[3] = 0;
        return;
    }
    c[3] = static_cast<unsigned char>((1 - K) * 255);
    c[0] = static_cast<unsigned char>((1 - (C - K) / (1 - K)) * 255);
    c[1] = static_cast<unsigned char>((1 - (M - K) / (1 - K)) * 255);
    c[2] = static_cast<unsigned char>((1 - (Y - K) / (1 - K)) * 255);
}

// D. RGB to grey.
void rgbToGrey(Bytes c)
{
    // The weights add up to 1 and 0.5 rounds to nearest. The grey goes into c[0] alone; the other
    // bytes keep their RGB values.
    c[0] = static_cast<unsigned char>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5);
}

struct XYZ
{
    float X, Y, Z;
};

// E. RGB bytes to XYZ on the 100 scale.
XYZ rgbToXYZ(const unsigned char* c)
{
    double v[3];
    for (int i = 0; i < 3; ++i) {
        const double x = c[i] / 255.0;
        // Removes the sRGB curve, with its straight part near black, and scales to 100. White then
        // gives about 95.05, 100 and 108.9, close to the white point that xyzToLab divides by.
        v[i] = (x > 0.04045 ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92) * 100;
    }
    return {static_cast<float>(0.4124 * v[0] + 0.3576 * v[1] + 0.1805 * v[2]),
            static_cast<float>(0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]),
            static_cast<float>(0.0193 * v[0] + 0.1192 * v[1] + 0.9505 * v[2])};
}

unsigned char truncHalf(double v)
{
    return static_cast<unsigned char>(std::trunc(v + 0.5));
}

// F. RGB to XYZ bytes.
void rgbToXYZBytes(Bytes c)
{
    const XYZ xyz = rgbToXYZ(c);
    c[0] = truncHalf(xyz.X);
    c[1] = truncHalf(xyz.Y);
    c[2] = truncHalf(xyz.Z);
}

unsigned char clampTrunc(float v)
{
    // Written as a negated test so that a NaN also gives 0.
    if (!(v > 0))
        return 0;
    return v > 255 ? 255 : static_cast<unsigned char>(v);
}

// G. XYZ to Lab bytes.
void xyzToLab(XYZ xyz, Bytes c)
{
    const float exponent = static_cast<float>(1.0 / 3);
    // The cube root gets infinitely steep at 0, so small ratios use a straight line instead, as
    // CIE Lab defines it.
    auto f = [exponent](float t) {
        return static_cast<float>(t > 0.008856 ? std::pow(static_cast<double>(t),
                                                          static_cast<double>(exponent))
                                               : 7.787 * t + 16.0 / 116);
    };
    const float fx = f(xyz.X / 95.047f), fy = f(xyz.Y / 100.0f), fz = f(xyz.Z / 108.883f);
    // L is stretched from 0..100 to 0..255, while a and b are only shifted so that neutral lies
    // near 128. With Y at 100, fy is 1 and L comes to 255.5, which the clamp makes 255.
    const float L = (116 * fy - 16) * 255 / 100 + 0.5f;
    const float a = (fx - fy) * 500 + 128;
    const float b = (fy - fz) * 200 + 128;
    c[0] = clampTrunc(L);
    c[1] = clampTrunc(a);
    c[2] = clampTrunc(b);
}

// H. Lab bytes to XYZ.
XYZ labToXYZ(const unsigned char* c)
{
    // Undoes the byte scaling of xyzToLab: bytes 255, 128, 128 make all three terms 1, which gives
    // the white point 95.047, 100, 108.883.
    const double fy = (c[0] * 100.0 / 255 + 16) / 116;
    const double fx = fy + (c[1] - 128) / 500.0;
    const double fz = fy - (c[2] - 128) / 200.0;
    auto inv = [](double t) {
        const double cube = t * t * t;
        // The switch is made on the cube, so it falls at the same ratio as in xyzToLab.
        return cube > 0.008856 ? cube : (t - 16.0 / 116) / 7.787;
    };
    return {static_cast<float>(95.047 * inv(fx)), static_cast<float>(100 * inv(fy)),
            static_cast<float>(108.883 * inv(fz))};
}

// I. XYZ to RGB bytes.
void xyzToRGB(XYZ xyz, Bytes c)
{
    unsigned int r, g, b;
    UColor8XYZ::CalculateRGB(xyz.X, xyz.Y, xyz.Z, &r, &g, &b);
    c[0] = static_cast<unsigned char>(r);
    c[1] = static_cast<unsigned char>(g);
    c[2] = static_cast<unsigned char>(b);
}

// J. HSB to RGB.
void hsbToRGB(Bytes c)
{
    UColor8HSB::CalculateRGB(c[0], c[1], c[2], &c[0], &c[1], &c[2]);
}

// K. HSL to RGB.
void hslToRGB(Bytes c)
{
    unsigned int r, g, b;
    UColor8HSL::CalculateRGB(static_cast<unsigned int>(c[0]), static_cast<unsigned int>(c[1]),
                             static_cast<unsigned int>(c[2]), &r, &g, &b);
    c[0] = static_cast<unsigned char>(r);
    c[1] = static_cast<unsigned char>(g);
    c[2] = static_cast<unsigned char>(b);
}

// L. CMYK to RGB.
void cmykToRGB(Bytes c)
{
    // k is the black ink share, as c[3] is inverted. Black covers what the other ink leaves free:
    // c[3] = 0 gives k = 1 and all three channels 0, whatever the inks are.
    const double k = (255 - c[3]) / 255.0;
    for (int i = 0; i < 3; ++i)
        c[i] = static_cast<unsigned char>(255 - ((255 - c[i]) / 255.0 * (1 - k) + k) * 255);
}

// M. CMYK to grey.
void cmykToGrey(Bytes c)
{
    // P is the weighted amount of coloured ink on a 0..255 scale, to which black adds at most
    // about 85.
    double P = 255 - (0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]);
    if (P > 0)
        P = P + 0.333 * (255 - 0.00392 * c[3] * c[3]);
    else
        P = 255 - c[3];
    // Full ink in all four channels takes P to about 340, so anything above 255 is held at black.
    c[0] = P > 255 ? 0 : static_cast<unsigned char>(std::trunc(255 - P + 0.5));
}

// Any supported space to RGB bytes in c0..c2 (Lab and XYZ through XYZ); false for grey.
bool toRGB(short space, Bytes c)
{
    switch (space) {
    case kRGB: return true;
    case kHSB: hsbToRGB(c); return true;
    case kCMYK: cmykToRGB(c); return true;
    // labToXYZ returns its result by value, so c has been read in full before xyzToRGB overwrites
    // it.
    case kLab: xyzToRGB(labToXYZ(c), c); return true;
    case kHSL: hslToRGB(c); return true;
    case kXYZ: xyzToRGB({static_cast<float>(c[0]), static_cast<float>(c[1]),
                         static_cast<float>(c[2])}, c); return true;
    default: return false;
    }
}

// RGB bytes into the destination space.
void fromRGB(short space, Bytes c)
{
    switch (space) {
    case kHSB: rgbToHSB(c); break;
    case kCMYK: rgbToCMYK(c); break;
    case kLab: xyzToLab(rgbToXYZ(c), c); break;
    case kGrey: rgbToGrey(c); break;
    case kHSL: rgbToHSL(c); break;
    case kXYZ: rgbToXYZBytes(c); break;
    // RGB as the destination ends here, since the bytes are already final.
    default: break;
    }
}

// The conversion table; the colour is untouched when it fails.
bool convertBytes(Bytes color, short from, short to)
{
    // Equal spaces, and space numbers outside 0 to 6, count as success with the colour left as it
    // is.
    if (from == to || from < 0 || from > 6 || to < 0 || to > 6)
        return true;
    // These pairs have no built-in formula. Grey to grey has already returned true above.
    if (from == kGrey || (from == kLab && to == kCMYK))
        return false;
    unsigned char c[4];
    // Four bytes are read, and written back on success, even for spaces with fewer channels, so
    // color must have room for four.
    std::memcpy(c, color, 4);
    if (from == kCMYK && to == kGrey) {
        cmykToGrey(c);
    } else if (from == kLab && to == kXYZ) {
        // Lab and XYZ convert directly, so the colour is not squeezed into RGB bytes on the way.
        const XYZ xyz = labToXYZ(c);
        c[0] = truncHalf(xyz.X);
        c[1] = truncHalf(xyz.Y);
        c[2] = truncHalf(xyz.Z);
    } else if (from == kXYZ && to == kLab) {
        xyzToLab({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])},
                 c);
    } else {
        // The result needs no check: grey, the one space toRGB refuses, was turned away above.
        toRGB(from, c);
        fromRGB(to, c);
    }
    std::memcpy(color, c, 4);
    return true;
}

bool namesMatch(const char* a, const char* b)
{
    // A null name and an empty one mean the same, and match each other but no real name.
    const bool aEmpty = a == nullptr || a[0] == 0, bEmpty = b == nullptr || b[0] == 0;
    if (aEmpty || bEmpty)
        return aEmpty && bEmpty;
    return std::strcmp(a, b) == 0;
}

bool nothingToDo(short srcSpace, short dstSpace, const char* srcProfile, const char* dstProfile,
                 bool softProof)
{
    // A soft proof needs a converter even when both spaces and both profiles agree.
    return srcSpace == dstSpace && namesMatch(srcProfile, dstProfile) && !softProof;
}

} // namespace

// The order has to match the parameters that QOR_CONVERT_ARGS declares, because the Custom calls
// take them by position.
#define QOR_PASS_ARGS                                                                              \
    srcSpace, dstSpace, srcProfile, dstProfile, intent, blackPoint, proofProfile, whitePaper,      \
        blackInk, softProof, gamutMarks, gamutColor

CStConvertColor::CStConvertColor()
{
    // The converter built last takes over from an earlier one.
    sStConvertColor.store(this);
}

CStConvertColor::~CStConvertColor()
{
    // The exchange clears the pointer only if it still holds this object, so a newer converter
    // stays registered. It needs a local variable because a failed exchange writes the current
    // pointer into it.
    CStConvertColor* self = this;
    sStConvertColor.compare_exchange_strong(self, nullptr);
}

bool CStConvertColor::ConvertColor(unsigned char* color, QOR_CONVERT_ARGS)
{
    if (nothingToDo(srcSpace, dstSpace, srcProfile, dstProfile, softProof))
        return true;
    // Loaded once, so the null test and the call use the same object. The load does not keep it
    // alive: the converter must outlast calls in progress. With none registered the result is
    // false and the colour stays as it was.
    CStConvertColor* converter = sStConvertColor.load();
    return converter != nullptr && converter->CustomConvertColor(color, QOR_PASS_ARGS);
}

bool CStConvertColor::ConvertColor(unsigned short* color, QOR_CONVERT_ARGS)
{
    if (nothingToDo(srcSpace, dstSpace, srcProfile, dstProfile, softProof))
        return true;
    CStConvertColor* converter = sStConvertColor.load();
    return converter != nullptr && converter->CustomConvertColor(color, QOR_PASS_ARGS);
}

bool CStConvertColor::ConvertColor(float* color, QOR_CONVERT_ARGS)
{
    if (nothingToDo(srcSpace, dstSpace, srcProfile, dstProfile, softProof))
        return true;
    CStConvertColor* converter = sStConvertColor.load();
    return converter != nullptr && converter->CustomConvertColor(color, QOR_PASS_ARGS);
}

bool CStConvertColor::ConvertImage(qorTypes::TImageRect* band, QOR_CONVERT_ARGS)
{
    if (nothingToDo(srcSpace, dstSpace, srcProfile, dstProfile, softProof))
        return true;
    CStConvertColor* converter = sStConvertColor.load();
    return converter != nullptr && converter->CustomConvertImage(band, QOR_PASS_ARGS);
}

void CStConvertColor::ConvertColor8to16(unsigned char* in, unsigned short* out)
{
    // With no converter registered, out is not written.
    if (CStConvertColor* converter = sStConvertColor.load())
        converter->CustomConvertColor8to16(in, out);
}

void CStConvertColor::ConvertColor16to8(unsigned short* in, unsigned char* out)
{
    if (CStConvertColor* converter = sStConvertColor.load())
        converter->CustomConvertColor16to8(in, out);
}

void CStConvertColor::ConvertColor8to32(unsigned char* in, float* out)
{
    if (CStConvertColor* converter = sStConvertColor.load())
        converter->CustomConvertColor8to32(in, out);
}

void CStConvertColor::ConvertColor32to8(float* in, unsigned char* out)
{
    if (CStConvertColor* converter = sStConvertColor.load())
        converter->CustomConvertColor32to8(in, out);
}

bool CStConvertColor::CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS)
{
    return convertBytes(color, srcSpace, dstSpace);
}

bool CStConvertColor::CustomConvertColor(unsigned short* color, QOR_CONVERT_ARGS)
{
    unsigned char bytes[4];
    // Only the high byte takes part, and multiplying by 257 repeats it in both halves: 0x1234 is
    // worked on as 0x12 and would return as 0x1212 if the byte did not change.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(color[i] >> 8);
    const bool converted = convertBytes(bytes, srcSpace, dstSpace);
    for (int i = 0; i < 4; ++i)
        color[i] = static_cast<unsigned short>(bytes[i] * 257);
    return converted;
}

bool CStConvertColor::CustomConvertColor(float* color, QOR_CONVERT_ARGS)
{
    // Zeroed because convertBytes copies all four bytes, even if the source space fills fewer.
    unsigned char bytes[4] = {};
    UColor32::Color32ToColor(color, bytes, srcSpace);
    const bool converted = convertBytes(bytes, srcSpace, dstSpace);
    UColor32::ColorToColor32(bytes, color, dstSpace);
    return converted;
}

bool CStConvertColor::CustomConvertImage(qorTypes::TImageRect*, QOR_CONVERT_ARGS)
{
    // There is no built-in image conversion; a subclass has to supply one.
    return false;
}

void CStConvertColor::CustomConvertColor8to16(unsigned char* in, unsigned short* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned short>(in[i] * 257);
}

void CStConvertColor::CustomConvertColor16to8(unsigned short* in, unsigned char* out)
{
    // Undoes CustomConvertColor8to16 exactly, since a byte times 257 has that byte as its high
    // half.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(in[i] >> 8);
}

void CStConvertColor::CustomConvertColor8to32(unsigned char* in, float* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<float>(in[i] / 255.0);
}

void CStConvertColor::CustomConvertColor32to8(float* in, unsigned char* out)
{
    for (int i = 0; i < 4; ++i) {
        const double v = in[i] * 255.0;
        // Rounds to nearest, with halves away from zero on both sides.
        const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
        // Converting a double beyond the range of int64_t is undefined, so such values give 0; a
        // NaN fails both comparisons and gives 0 too.
        out[i] = static_cast<unsigned char>(r > -9.2e18 && r < 9.2e18 ? static_cast<int64_t>(r)
                                                                       : 0);
    }
}
