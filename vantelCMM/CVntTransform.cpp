// CVntTransform.cpp (vantelCMM)

#include "CVntTransform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Blends channel values by numbered methods and keeps the lists of channels a node reads and
// writes. A blend function gets the held value in a and the incoming one in b, and leaves its
// result in a. Both must lie in 0 to 8191, as the functions do not check this. kMethods ties
// numbers, names and functions together; a node looks its function up once, when the method is
// set, and then calls it through the blend pointer.
constexpr int F = kVntMaxValue;

// Methods that work on the complement scale compute R and store a = 8191 - R.
void _viaR(int& a, int r) { a = F - r; }

void _fnNormalMask(int& a, int b) { a = b; }
void _fnInvNormalMask(int& a, int b) { a = F - b; }
void _fnAddMask(int& a, int b) { a = std::min(a + b, F); }
void _fnSubstractMask(int& a, int b) { a = std::max(a - b, 0); }
void _fnMaxMask(int& a, int b) { a = std::max(a, b); }
void _fnMinMask(int& a, int b) { a = std::min(a, b); }
// Multiplies the complements: a = 4000 and b = 2000 give 6191 * 4191 / 8191 = 3167, stored as
// 5024. The largest product, 8191 squared, fits easily in an int.
void _fnMultiplyMask(int& a, int b) { a = F - ((F - b) * (F - a)) / F; }
void _fnInvMultiplyMask(int& a, int b) { a = F - ((F - a) * b) / F; }
void _fnMaskMask(int& a, int b) { a = (b * a) / F; }
void _fnInvMaskMask(int& a, int b) { a = ((F - b) * a) / F; }
// The ps methods treat the held value as the upper layer and b as the base, so normal leaves a
// alone, unlike _fnNormalMask, which replaces it.
void _fnPsNormal(int&, int) {}
void _fnPsAverage(int& a, int b) { _viaR(a, ((F - a) + (F - b)) / 2); }
void _fnPsAdd(int& a, int b) { _viaR(a, std::min((F - a) + (F - b), F)); }
void _fnPsSubtract(int& a, int b) { _viaR(a, std::max((F - a) + (F - b) - F, 0)); }
void _fnPsDifference(int& a, int b) { a = F - std::abs(a - b); }
void _fnPsNegation(int& a, int b) { a = std::abs(a + b - F); }
void _fnPsScreen(int& a, int b) { a = (a * b) / F; }
void _fnPsExclusion(int& a, int b)
{
    const int A = F - a, B = F - b;
    // This is 8191 - R for R = A + B - 2AB / 8191, with 8191 - B already folded into b.
    a = b - A + (2 * A * B) / F;
}
void _fnPsOverlay(int& a, int b)
{
    const int A = F - a, B = F - b;
    // Overlay picks its half by the base B; hard light uses the same two formulas but picks by A.
    _viaR(a, B <= 4095 ? (2 * B * A) / F : F - (2 * b * a) / F);
}
void _fnPsSoftLight(int& a, int b)
{
    const int A = F - a, B = F - b, h = A / 2;
    // For a dark base, B is scaled by about 0.5 when A is 0 and about 1.5 when A is 8191.
    _viaR(a, B <= 4095 ? (B * (2 * h + 4096)) / F : F - (2 * b * (6143 - h)) / F);
}
void _fnPsHardLight(int& a, int b)
{
    const int A = F - a, B = F - b;
    _viaR(a, A <= 4095 ? (2 * B * A) / F : F - (2 * b * a) / F);
}
void _fnPsColorDodge(int& a, int b)
{
    const int B = F - b;
    // Testing a first avoids a division by zero and gives the full value.
    _viaR(a, a == 0 ? F : std::min((B * 256) / a, F));
}
void _fnPsColorBurn(int& a, int b)
{
    const int A = F - a;
    _viaR(a, A == 0 ? 0 : std::max(F - (b * F) / A, 0));
}
void _fnPsLinearLight(int& a, int b)
{
    const int A = F - a, B = F - b;
    _viaR(a, A <= 4095 ? std::max(2 * A + B - F, 0) : std::min(2 * A + B - 8192, F));
}
// Returns R itself, not the stored complement, because hard mix compares it with a threshold.
int _vividR(int a, int b)
{
    const int A = F - a, B = F - b;
    if (A <= 4095)
        return A == 0 ? 0 : std::max(F - (b * F) / (2 * A), 0);
    // A is at least 4096 here, so the divisor runs from 8191 down to 1 and cannot be zero.
    return std::min((B * 256) / (16383 - 2 * A), F);
}
void _fnPsVividLight(int& a, int b) { _viaR(a, _vividR(a, b)); }
void _fnPsPinLight(int& a, int b)
{
    const int A = F - a, B = F - b;
    // The upper half shifts by 8192, so at A = 4096 the second operand starts again from 0.
    _viaR(a, A <= 4095 ? std::min(B, 2 * A) : std::max(B, 2 * A - 8192));
}
void _fnPsHardMix(int& a, int b) { a = _vividR(a, b) < 4096 ? F : 0; }
void _fnPsReflect(int& a, int b)
{
    const int A = F - a;
    _viaR(a, b == 0 ? F : std::min((A * A) / b, F));
}
void _fnPsGlow(int& a, int b)
{
    const int B = F - b;
    _viaR(a, a == 0 ? F : std::min((B * B) / a, F));
}
void _fnPsPhoenix(int& a, int b) { a = std::abs(a - b); }

// One row of the method table. Rows must stay in the order of vntMaskMethod, since the row index
// is the method number: "multiply" is row 7 and vntMaskMultiply is 7.
struct Method
{
    const char* name;
    vntBlendFunction function;
};

// Indexed by method number; 0 and 11 have no name and blend as normal.
const Method kMethods[] = {
    {nullptr, _fnNormalMask},
    {nullptr, _fnNormalMask},
    {"inv-normal", _fnInvNormalMask},
    {"add", _fnAddMask},
    {"substract", _fnSubstractMask},
    {"max", _fnMaxMask},
    {"min", _fnMinMask},
    {"multiply", _fnMultiplyMask},
    {"inv-multiply", _fnInvMultiplyMask},
    {"mask", _fnMaskMask},
    {"inv-mask", _fnInvMaskMask},
    {nullptr, _fnNormalMask},
    {"ps-Normal", _fnPsNormal},
    {"ps-Lighten", _fnMinMask},
    {"ps-Darken", _fnMaxMask},
    {"ps-Multiply", _fnMultiplyMask},
    {"ps-Average", _fnPsAverage},
    {"ps-Add", _fnPsAdd},
    {"ps-Subtract", _fnPsSubtract},
    {"ps-Difference", _fnPsDifference},
    {"ps-Negation", _fnPsNegation},
    {"ps-Screen", _fnPsScreen},
    {"ps-Exclusion", _fnPsExclusion},
    {"ps-Overlay", _fnPsOverlay},
    {"ps-SoftLight", _fnPsSoftLight},
    {"ps-HardLight", _fnPsHardLight},
    {"ps-ColorDodge", _fnPsColorDodge},
    {"ps-ColorBurn", _fnPsColorBurn},
    {"ps-LinearDodge", _fnPsAdd},
    {"ps-LinearBurn", _fnPsSubtract},
    {"ps-LinearLight", _fnPsLinearLight},
    {"ps-VividLight", _fnPsVividLight},
    {"ps-PinLight", _fnPsPinLight},
    {"ps-HardMix", _fnPsHardMix},
    {"ps-Reflect", _fnPsReflect},
    {"ps-Glow", _fnPsGlow},
    {"ps-Phoenix", _fnPsPhoenix},
};
constexpr int kMethodCount = int(sizeof kMethods / sizeof kMethods[0]);

} // namespace

vntBlendFunction vntBlendFor(int method)
{
    return method > 0 && method < kMethodCount ? kMethods[method].function : _fnNormalMask;
}

vntMaskMethod vntMaskMethodByName(const char* name)
{
    // Rows without a name are skipped, as strcasecmp needs two strings. The text "normal" matches
    // no row and still yields vntMaskNormal through the fallback.
    if (name)
        for (int i = 0; i < kMethodCount; ++i)
            if (kMethods[i].name && strcasecmp(name, kMethods[i].name) == 0)
                return vntMaskMethod(i);
    return vntMaskNormal;
}

CVntTransform::CVntTransform(vntMaskMethod method)
    : maskMethod(method), blend(nullptr), nInputs(0), nOutputs(0)
{
    modifyMaskMethod(method);
}

int CVntTransform::getInputChannels(int* ids) const
{
    // The caller's array must have room for all stored ids, at most kVntPixelChannels.
    if (nInputs > 0)
        memcpy(ids, inputIds, sizeof(int) * nInputs);
    return nInputs;
}

int CVntTransform::getOutputChannels(int* ids) const
{
    if (nOutputs > 0)
        memcpy(ids, outputIds, sizeof(int) * nOutputs);
    return nOutputs;
}

void CVntTransform::_addInput(int id)
{
    if (id < 0 || id >= kVntPixelChannels || std::count(inputIds, inputIds + nInputs, id))
        return;
    inputIds[nInputs++] = id;
}

void CVntTransform::_addOutput(int id)
{
    // Refusing duplicates keeps the array within its size and makes a group blend each output
    // channel once; a second blend would apply the method twice.
    if (id < 0 || id >= kVntPixelChannels || std::count(outputIds, outputIds + nOutputs, id))
        return;
    outputIds[nOutputs++] = id;
}
