// NColorDifference.cpp (qorColor)

#include "NColorDifference.h"

#include "qorCMM.h"

#include <cmath>

namespace {

const double kDegreesPerRadian = 57.29577951289617;

float square(float v)
{
    return v * v;
}

}   // namespace

// Without the root the result still ranks pairs in the same order. (50, 0, 0) and (53, 4, 0) give
// 9 + 16 = 25, a difference of 5.
float dE_Standard_pow(float l1, float a1, float b1, float l2, float a2, float b2)
{
    return square(l1 - l2) + square(a1 - a2) + square(b1 - b2);
}

float dE_Standard(float l1, float a1, float b1, float l2, float a2, float b2)
{
    return std::sqrt(dE_Standard_pow(l1, a1, b1, l2, a2, b2));
}

// The weights come from the first colour alone, so swapping the two can change the result. l and c
// are divisors and must not be 0.
float dE_CMC_pow(float l1, float a1, float b1, float l2, float a2, float b2, int l, int c,
                 void* context)
{
    // Two colours of zero lightness count as equal, whatever their a and b.
    if (l1 == 0 && l2 == 0)
        return 0;
    // The conversion writes its outputs only on success, so the zero fill keeps the values below
    // defined.
    float lch1[3] = {}, lch2[3] = {};
    dE_Convert_Lab2Lch(l1, a1, b1, &lch1[0], &lch1[1], &lch1[2], context);
    dE_Convert_Lab2Lch(l2, a2, b2, &lch2[0], &lch2[1], &lch2[2], context);

    const float dE2 = dE_Standard_pow(l1, a1, b1, l2, a2, b2);
    const float dL = l2 - l1;
    const float dC = lch2[1] - lch1[1];
    // What remains after lightness and chroma is the squared hue difference. Rounding can push it
    // just below 0, which would make the root NaN.
    const float rest = dE2 - dL * dL - dC * dC;
    const float dH = rest > 0 ? std::sqrt(rest) : 0.0f;

    const float c1 = lch1[1];
    const float h1 = lch1[2];
    // The hue is in degrees, hence the division for cos. The cosine vanishes at hue 55, giving t =
    // 0.36, and at 282, giving 0.56.
    const float t = h1 > 164 && h1 < 345
                        ? static_cast<float>(0.56 + std::fabs(0.2 * std::cos((h1 + 168)
                                                                             / kDegreesPerRadian)))
                        : static_cast<float>(0.36 + std::fabs(0.4 * std::cos((h1 + 35)
                                                                             / kDegreesPerRadian)));
    // The constant term keeps sc above 0 for a grey reference, so the divisions below stay
    // defined.
    const float sc = 0.0638f * c1 / (1 + 0.0131f * c1) + 0.638f;
    const float sl = l1 < 16 ? 0.511f : 0.040975f * l1 / (1 + 0.01765f * l1);
    const float c14 = c1 * c1 * c1 * c1;
    // f runs from 0 for greys to nearly 1 for strong colours, so the hue term t counts only as
    // chroma grows.
    const float f = std::sqrt(c14 / (c14 + 1900));
    const float sh = sc * (f * t + 1 - f);
    return square(dL / (l * sl)) + square(dC / (c * sc)) + square(dH / sh);
}

// Needs no colour transform, since chroma is computed directly from a and b. As in CMC, the first
// colour sets the weights.
float dE_CIE94_pow(float l1, float a1, float b1, float l2, float a2, float b2, bool textiles)
{
    if (l1 == 0 && l2 == 0)
        return 0;
    const float c1 = std::sqrt(a1 * a1 + b1 * b1);
    const float c2 = std::sqrt(a2 * a2 + b2 * b2);
    const float dC = std::fabs(c1 - c2);
    const float dH2 = square(a1 - a2) + square(b1 - b2) - dC * dC;
    const float dH = dH2 < 0 ? 0.0f : std::sqrt(dH2);
    float dL = std::fabs(l1 - l2);
    // With c1 = 50, textiles give sc = 3.4 and sh = 1.7; otherwise they are 3.25 and 1.75.
    const float sc = textiles ? 1 + 0.048f * c1 : 1 + 0.045f * c1;
    const float sh = textiles ? 1 + 0.014f * c1 : 1 + 0.015f * c1;
    if (textiles)
        dL /= 2;
    return dL * dL + dC * dC / (sc * sc) + dH * dH / (sh * sh);
}

float dE_CIE94(float l1, float a1, float b1, float l2, float a2, float b2, bool textiles)
{
    return std::sqrt(dE_CIE94_pow(l1, a1, b1, l2, a2, b2, textiles));
}

int dE_Convert_Lab2Lch(float l, float a, float b, float* lOut, float* c, float* h,
                       void* context)
{
    if (lOut == nullptr || c == nullptr || h == nullptr)
        return -1;
    qorCMMTransform transform = nullptr;
    int result = -1;
    try {
        // A transform is created and closed on each call, which a CMC difference therefore pays
        // for twice.
        transform = qorCMM_CreateDirectColorTrans(context);
        if (transform == nullptr)
            return -104;
        const float lab[3] = {l, a, b};
        float lch[3] = {};
        result = qorCMM_ConvertColors(transform, lab, qorCMM_Lab32, lch, qorCMM_LCH32, 1,
                                      context);
        // The outputs are written only on success; otherwise the caller's values stay as they
        // were.
        if (result == 0) {
            *lOut = lch[0];
            *c = lch[1];
            *h = lch[2];
        }
    }
    catch (...) {
        result = -1;
    }
    // Closing outside the try block releases the transform after an exception as well.
    if (transform != nullptr)
        qorCMM_CloseTransform(&transform, context);
    return result;
}
