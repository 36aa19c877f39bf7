// CVantelItems.cpp (separation)

#include "CVantelItems.h"

#include "UBresenham.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>

namespace
{

const int64_t kFull = 65535;
// A line that advances along its longer axis by one each step has at most 65536 points when both
// spans stay within 65535.
const long kLineCapacity = 65537;

} // namespace

int64_t VantelPct(int64_t v)
{
    // Truncates: 33 gives 21626, while 100 gives exactly 65535.
    return v * kFull / 100;
}

int64_t VantelCurveP(int64_t v)
{
    // Doubles up to 33, then halves the distance to 100: 33 gives 66, 34 gives 67 and 100 gives
    // 100. From 0 to 100 the result is never below v, so ramps built from both run left to right.
    return v <= 33 ? std::min<int64_t>(2 * v, 100) : 100 - (100 - v) / 2;
}

void CVantelChannelContactItem::SetColorLimits(int64_t l, int64_t r)
{
    // Only the low 8 bits are kept, so -1 becomes 255, which the engine skips as out of range.
    left = static_cast<uint8_t>(l);
    right = static_cast<uint8_t>(r);
}

CVantelMaskItem::CVantelMaskItem()
{
    UpdateCurve();
}

void CVantelMaskItem::_Set(int i, int32_t hue, int32_t level)
{
    pts[i] = {hue, level};
    UpdateCurve();
}

// Carries each hue that runs backwards past its predecessor: 330, 350, 10, 30 becomes 330, 350,
// 370, 390. The carried values are stored and returned by the getters. A carry is not taken back
// when an earlier point moves, so set the four points in order.
void CVantelMaskItem::UpdateCurve()
{
    for (int i = 1; i < 4; ++i)
        if (pts[i].hue < pts[i - 1].hue && pts[i].hue <= INT32_MAX - 360)
            pts[i].hue += 360;
    for (int i = 0; i < 3; ++i)
        ramps[i].RedefineByPoints(pts[i].hue, pts[i].level, pts[i + 1].hue, pts[i + 1].level);
    for (int i = 0; i < 5; ++i) {
        xs[i] = pts[i % 4].hue;
        ys[i] = pts[i % 4].level;
    }
}

NSegment* CVantelMaskItem::GetRamp(int i)
{
    return i >= 0 && i < 3 ? &ramps[i] : nullptr;
}

CVantelTransformation::CVantelTransformation() : light(65536, 0), dark(65536, 0)
{
}

void CVantelTransformation::FillMask(VantelTable& table, int64_t x0, int64_t y0, int64_t x1,
                                     int64_t y1)
{
    // One buffer for each thread saves an allocation on each call and keeps concurrent builds
    // apart.
    thread_local std::vector<qorTypes::VPoint> points(kLineCapacity);
    const long n = UBresenham::Calculate32V2(points.data(), kLineCapacity, x0, y0, x1, y1);
    for (long i = 0; i < n; ++i) {
        const int32_t x = points[i].h;
        // Only the x values on the line are written, so the other entries keep what they held.
        if (x >= 0 && x <= kFull)
            table[x] = static_cast<uint16_t>(points[i].v);
    }
}

// For v = 20 the ramp climbs from 0 at 39321 to full at 52428 and stays full after that. Entries
// below the ramp are not written.
void CVantelTransformation::_SubstitutionDarkMask(int64_t v)
{
    const int64_t xa = kFull - VantelPct(VantelCurveP(v));
    const int64_t xb = kFull - VantelPct(v);
    FillMask(dark, xa, 0, xb, kFull);
    FillMask(dark, xb, kFull, kFull, kFull);
}

// The table stays at a up to x, then climbs to full: g = 30 and h = 80 give a = 13107 and x =
// 45875.
void CVantelMaskLightItem::SetLightMask(int64_t g, int64_t h)
{
    const int64_t a = kFull - VantelPct(h);
    const int64_t x = kFull - VantelPct(g);
    FillMask(light, 0, a, x, a);
    FillMask(light, x, a, kFull, kFull);
}

void CVantelMaskLightItem::SetDarkMask(int64_t g, int64_t)
{
    _SubstitutionDarkMask(g);
}

CVantelSecondColorItem::CVantelSecondColorItem() : mask(65536, 0)
{
}

void CVantelSecondColorItem::SetMask(int64_t u, int64_t t)
{
    const int64_t x = kFull - VantelPct(u);
    // A negative intensity has no square root: it counts as 0.
    const double root = std::sqrt(std::max<double>(0.0, t / 100.0));
    // The whole expression is truncated once, in doubles.
    const double scaled = std::min(root * 100.0 * kFull / 100.0, 1e15);
    // An intensity of 25 has the root 0.5, so the ramp starts at 32767.
    const int64_t y0 = static_cast<int64_t>(kFull - scaled);
    FillMask(mask, 0, y0, x, kFull);
    FillMask(mask, x, kFull, kFull, kFull);
}

CVantelColorSubstItem::CVantelColorSubstItem() : parser(new mu::Parser)
{
    // Without the built-in functions, a formula can use operators and variables but no calls such
    // as sin.
    parser->ClearFun();
}

// Defined here because destroying the parser needs the full mu::Parser type, which the header only
// declares.
CVantelColorSubstItem::~CVantelColorSubstItem() = default;

void CVantelColorSubstItem::SetLightMask(int64_t v)
{
    FillMask(light, kFull - VantelPct(v), 0, kFull, kFull);
}

void CVantelColorSubstItem::SetTransition(const std::string& text)
{
    if (text.empty())
        return;
    try {
        // muParser parses on evaluation, so syntax errors appear in Eval, not here.
        parser->SetExpr(text);
        formulaSet = true;
    }
    catch (const mu::Parser::exception_type&) {
        // A formula that does not parse fails when evaluated; the engine then uses d2.
        formulaSet = true;
    }
}

void CVantelColorSubstItem::AddVar(const std::string& name, double* value)
{
    try {
        parser->DefineVar(name, value);
    }
    catch (const mu::Parser::exception_type&) {
        // A name muParser refuses is simply not available to the formula.
    }
}

CVantelColorAdditionItem::CVantelColorAdditionItem() : mask(65536, 0)
{
}

// The two tables mirror each other: up to a, dark climbs from 0 to full while light falls from
// full to 0. Both segments together rewrite all entries.
void CVantelColorAdditionItem::SetColorAddAndColorSubstMasks(int64_t v)
{
    const int64_t a = kFull - VantelPct(VantelCurveP(v));
    FillMask(dark, 0, 0, a, kFull);
    FillMask(dark, a, kFull, kFull, kFull);
    FillMask(light, 0, kFull, a, 0);
    FillMask(light, a, 0, kFull, 0);
}

void CVantelColorAdditionItem::SetMask(int64_t v)
{
    const int64_t x = kFull - VantelPct(v);
    FillMask(mask, 0, 0, x, kFull);
    FillMask(mask, x, kFull, kFull, kFull);
}

void CVantelColorAdditionItem::SetChannelAddition(const uint16_t* values, int count)
{
    // A negative count becomes 0, and values is then never read.
    const int n = std::max(0, std::min(count, kChannels));
    for (int i = 0; i < kChannels; ++i)
        additions[i] = i < n ? values[i] : 0;
}
