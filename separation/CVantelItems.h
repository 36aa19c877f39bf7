// CVantelItems.h (separation)
// The per-channel items of the separation settings: channel contacts, hue masks and the
// transformations (light masks, second colours, colour substitutions, colour additions) with
// their 65536-entry lookup tables.

#pragma once

#include "NSegment.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mu { class Parser; }

// 16-bit tables indexed by a 16-bit channel value.
using VantelTable = std::vector<uint16_t>;

// The 16-bit scale of a percentage, and the second curve of the mask builders.
int64_t VantelPct(int64_t v);
int64_t VantelCurveP(int64_t v);

class CVantelItem
{
public:
    virtual ~CVantelItem() = default;
    virtual void Reset() { enable = true; }
    bool IsEnable() const { return enable; }
    void Enable(bool flag) { enable = flag; }

private:
    bool enable = true;
};

class CVantelChannelContactItem : public CVantelItem
{
public:
    void SetSrcChannel(int64_t c) { src = c; }
    int64_t GetSrcChannel() const { return src; }
    void SetColorLimits(int64_t l, int64_t r);
    uint8_t GetLeftContactChannel() const { return left; }
    uint8_t GetRightContactchannel() const { return right; }

private:
    int64_t src = -1;
    uint8_t left = 255;
    uint8_t right = 255;
};

// A hue mask: begin ramp, begin sustain, end sustain, end ramp (hue in degrees, level), drawn
// as three segments; hues that run backwards are carried past 360.
class CVantelMaskItem : public CVantelItem
{
public:
    struct Point { int32_t hue; int32_t level; };

    CVantelMaskItem();
    void SetChannel(int64_t c) { channel = c; }
    int64_t GetChannel() const { return channel; }
    Point GetBeginRamp() const { return pts[0]; }
    Point GetBeginSustain() const { return pts[1]; }
    Point GetEndSustain() const { return pts[2]; }
    Point GetEndRamp() const { return pts[3]; }
    void SetBeginRamp(int32_t hue, int32_t level) { _Set(0, hue, level); }
    void SetBeginSustain(int32_t hue, int32_t level) { _Set(1, hue, level); }
    void SetEndSustain(int32_t hue, int32_t level) { _Set(2, hue, level); }
    void SetEndRamp(int32_t hue, int32_t level) { _Set(3, hue, level); }
    void SetType(int t) { type = t; }
    int GetType() const { return type; }
    void UpdateCurve();
    // Segment 0 to 2, else null.
    NSegment* GetRamp(int i);
    const double* Get_X_Points() const { return xs; }
    const double* Get_Y_Points() const { return ys; }

private:
    void _Set(int i, int32_t hue, int32_t level);
    int64_t channel = 0;
    Point pts[4] = {};
    int type = 1;
    NSegment ramps[3];
    double xs[5] = {};
    double ys[5] = {};
};

class CVantelTransformation : public CVantelItem
{
public:
    CVantelTransformation();
    void SetSrcChannel(int64_t c) { src = c; }
    void SetDstChannel(int64_t c) { dst = c; }
    void SetLightPoint(int64_t v) { lightPoint = v; }
    void SetMaxIntensity(int64_t v) { maxIntensity = v; }
    int64_t GetSrcChannel() const { return src; }
    int64_t GetDstChannel() const { return dst; }
    int64_t GetLightPoint() const { return lightPoint; }
    int64_t GetMaxIntensity() const { return maxIntensity; }
    const VantelTable& GetLightMask() const { return light; }
    const VantelTable& GetDarkMask() const { return dark; }
    uint16_t GetValueFromLightMask(uint16_t v) const { return light[v]; }
    uint16_t GetValueFromDarkMask(uint16_t v) const { return dark[v]; }

    // Rasterises the segment (x0, y0)-(x1, y1) into `table`: table[x] = y for every point of
    // the digital line, the last point of an x winning; points outside the table are skipped.
    static void FillMask(VantelTable& table, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

protected:
    // The dark mask of a substitution of mask percentage v.
    void _SubstitutionDarkMask(int64_t v);
    VantelTable light;
    VantelTable dark;

private:
    int64_t dst = 0;
    int64_t src = 0;
    int64_t lightPoint = 0;
    int64_t maxIntensity = 0;
};

class CVantelMaskLightItem : public CVantelTransformation
{
public:
    void SetLightMask(int64_t light, int64_t maximum);
    void SetDarkMask(int64_t light, int64_t maximum);
};

class CVantelSecondColorItem : public CVantelTransformation
{
public:
    CVantelSecondColorItem();
    void SetColorAsCopy(bool flag) { copy = flag; }
    bool IsCopy() const { return copy; }
    void SetMask(int64_t light, int64_t maximum);
    uint16_t GetValueFromMask(uint16_t v) const { return mask[v]; }

private:
    VantelTable mask;
    bool copy = false;
};

class CVantelColorSubstItem : public CVantelTransformation
{
public:
    CVantelColorSubstItem();
    ~CVantelColorSubstItem() override;
    void SetDarkMask(int64_t v) { _SubstitutionDarkMask(v); }
    void SetLightMask(int64_t v);
    void SetCian(uint16_t v) { cyan = v; }
    void SetMagenta(uint16_t v) { magenta = v; }
    void SetYellow(uint16_t v) { yellow = v; }
    uint16_t GetCian() const { return cyan; }
    uint16_t GetMagenta() const { return magenta; }
    uint16_t GetYellow() const { return yellow; }
    // Sets the expression unless the text is empty.
    void SetTransition(const std::string& text);
    mu::Parser* GetTransition() const { return parser.get(); }
    bool HasTransition() const { return formulaSet; }
    void SetType(int t) { type = t; }
    int GetType() const { return type; }
    // Defines a parser variable bound to `value`, which must outlive the item.
    void AddVar(const std::string& name, double* value);

private:
    std::unique_ptr<mu::Parser> parser;
    bool formulaSet = false;
    uint16_t cyan = 0;
    uint16_t magenta = 0;
    uint16_t yellow = 0;
    int type = 0;
};

class CVantelColorAdditionItem : public CVantelTransformation
{
public:
    static constexpr int kChannels = 16;
    CVantelColorAdditionItem();
    void SetColorAddAndColorSubstMasks(int64_t v);
    void SetMask(int64_t v);
    const VantelTable& GetMask() const { return mask; }
    uint16_t GetValueFromMask(uint16_t v) const { return mask[v]; }
    void SetType(int t) { type = t; }
    int GetType() const { return type; }
    // Copies at most 16 values; the rest become 0.
    void SetChannelAddition(const uint16_t* values, int count);
    uint16_t GetChannelAddition(int i) const { return i >= 0 && i < kChannels ? additions[i] : 0; }
    const uint16_t* GetAdditionValues() const { return additions; }

private:
    VantelTable mask;
    int type = 0;
    uint16_t additions[kChannels] = {};
};
