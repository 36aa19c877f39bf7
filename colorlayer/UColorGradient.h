// UColorGradient.h (qorOlderLayer)
// Gradient tables: 256 (at most) colour entries of four bytes built from colours at marked
// positions (stops), filled by one of several interpolation forms chosen by three process-wide
// settings; stretching, conversion into another colour space and the two-colour kernels.

#pragma once

#include "qorTypes.h"

#include <atomic>
#include <cstdint>

// count is 2 to 256 (other counts do nothing). A stop mark is any non-zero byte; entry
// count - 1 always ends the last segment, whatever its mark. Colour conversions use the colour
// preferences through CStConvertColor. The byte and 16-bit kernels count p from the second
// colour (p = n - 1 gives the first); the float kernels count p from the first.
class UColorGradient
{
public:
    // 1 native, 2 HSB, 3 Lab, 4 by colour space; other values: the update functions do nothing.
    static std::atomic<int16_t> sMethod;
    // For methods 2 and 3: 1 eight-bit, 2 sixteen-bit, 3 sixteen-bit in the old form.
    static std::atomic<int16_t> sMode;
    // Exponent of the saturation or chroma curve of method 4.
    static std::atomic<double> sGamma;

    static void DefaultGradientType(uint8_t* stops, int count);
    // Two-stop form: entries 1 to count - 2 between entries 0 and count - 1.
    static void UpdateGradient(uint8_t table[][4], int count, int16_t space);
    // Stop form: every unmarked entry between its neighbouring stops.
    static void UpdateGradient(uint8_t table[][4], uint8_t* stops, int count, int16_t space);
    // Spreads src from entry first to the end over all count entries of dst and fills it.
    static void StretchGradient(uint8_t src[][4], uint8_t* srcStops, int first,
                                uint8_t dst[][4], uint8_t* dstStops, int count, int16_t space);
    // Converts the stops marked 255 (white becomes the other space's white without a
    // conversion) and re-fills the table in toSpace.
    static void ConvertGradient(uint8_t table[][4], uint8_t* stops, int count, int16_t fromSpace,
                                int16_t toSpace, char* fromProfile, char* toProfile,
                                int16_t intent, int8_t blackPointCompensation);
    // The same rule on every entry, without re-filling.
    static void ConvertFullGradient(uint8_t table[][4], uint8_t* stops, int count,
                                    int16_t fromSpace, int16_t toSpace, char* fromProfile,
                                    char* toProfile, int16_t intent,
                                    int8_t blackPointCompensation);
    // c = (k x c + 255) >> 8 with k the colour's matching byte.
    static void MultyplyGradient(uint8_t table[][4], int count, uint8_t* colour);
    // The next stop after index (entry count - 1 at the latest); none: next = index, count.
    static int GetSegmentLimits(uint8_t* stops, int count, int index, int* next);

    static void ColorBetween2Colors(const uint8_t* a, const uint8_t* b, int p, uint8_t* out,
                                    int n);
    static void ColorBetween2Colors(const uint16_t* a, const uint16_t* b, int p, uint16_t* out,
                                    int n);
    static void ColorRGBBetween2Colors(const qorTypes::RGBColor* a, const qorTypes::RGBColor* b,
                                       int p, qorTypes::RGBColor* out, int n);
    // Hue, saturation, brightness bytes; the hue takes the short way round.
    static void ColorHSBBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                       uint8_t* out, int n);
    static void ColorHSBBetween2Colors(const uint16_t* a, const uint16_t* b, int p, uint16_t* out,
                                       int n);
    // With a curve of exponent gamma on the saturation.
    static void ColorHSBBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                       uint8_t* out, int n, double gamma);
    // L, chroma, hue byte.
    static void ColorLCHBetween2Colors(const uint8_t* a, const uint8_t* b, uint8_t p,
                                       uint8_t* out, int n, double gamma);
    // Hue, saturation, brightness as fractions; hue in [0, 1).
    static void ColorHSBBetween2Colors(const float* a, const float* b, int p, float* out, int n,
                                       double gamma);
    // L, chroma, hue as fractions.
    static void ColorLCHBetween2Colors(const float* a, const float* b, int p, float* out, int n,
                                       double gamma);

    static void UpdateGradientNative(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientNative(uint8_t table[][4], uint8_t* stops, int count,
                                     int16_t space);
    static void UpdateGradientHSB8(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientHSB8(uint8_t table[][4], int count, int16_t space, double gamma);
    static void UpdateGradientHSB8(uint8_t table[][4], uint8_t* stops, int count, int16_t space);
    static void UpdateGradientHSB8(uint8_t table[][4], uint8_t* stops, int count, int16_t space,
                                   double gamma);
    static void UpdateGradientHSB16(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientHSB16(uint8_t table[][4], uint8_t* stops, int count, int16_t space);
    static void UpdateGradientHSB16Old(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientHSB16Old(uint8_t table[][4], uint8_t* stops, int count,
                                       int16_t space);
    static void UpdateGradientLAB8(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientLAB8(uint8_t table[][4], uint8_t* stops, int count, int16_t space);
    static void UpdateGradientLAB16(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientLAB16(uint8_t table[][4], uint8_t* stops, int count, int16_t space);
    static void UpdateGradientLAB16Old(uint8_t table[][4], int count, int16_t space);
    static void UpdateGradientLAB16Old(uint8_t table[][4], uint8_t* stops, int count,
                                       int16_t space);
    // Lab gradients only; other spaces are left as they are.
    static void UpdateGradientLCH8(uint8_t table[][4], int count, int16_t space, double gamma);
    static void UpdateGradientLCH8(uint8_t table[][4], uint8_t* stops, int count, int16_t space,
                                   double gamma);
    static void UpdateGradientHSB32(uint8_t table[][4], int count, int16_t space, double gamma);
    static void UpdateGradientHSB32(uint8_t table[][4], uint8_t* stops, int count, int16_t space,
                                    double gamma);
    static void UpdateGradientLCH32(uint8_t table[][4], int count, int16_t space, double gamma);
    static void UpdateGradientLCH32(uint8_t table[][4], uint8_t* stops, int count, int16_t space,
                                    double gamma);
    static void UpdateGradientRGB(qorTypes::RGBColor* table, uint8_t* stops, int count);

    // The stretch forms place the stops as StretchGradient does, then fill: Native by kernel 1;
    // HSB by the sMode form under method 2, else the float HSB form with gamma 1; Lab by the
    // sMode form under method 3, else the float LCH form with gamma 1. With a gamma, the curved
    // 8-bit form (HSB8, LCH8) under method 2 (3), else the float form with that gamma.
#define QOR_STRETCH_ARGS                                                                           \
    uint8_t src[][4], uint8_t *srcStops, int first, uint8_t dst[][4], uint8_t *dstStops,          \
        int count, int16_t space
    static void StretchGradientNative(QOR_STRETCH_ARGS);
    static void StretchGradientHSB(QOR_STRETCH_ARGS);
    static void StretchGradientHSB(QOR_STRETCH_ARGS, double gamma);
    static void StretchGradientLAB(QOR_STRETCH_ARGS);
    static void StretchGradientLAB(QOR_STRETCH_ARGS, double gamma);
#undef QOR_STRETCH_ARGS
};
