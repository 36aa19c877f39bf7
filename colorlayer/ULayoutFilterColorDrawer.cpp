// ULayoutFilterColorDrawer.cpp (qorOlderLayer)

#include "ULayoutFilterColorDrawer.h"

#include "CLayoutTextItem.h"
#include "CStConvertColor.h"
#include "UCopyBits.h"

#include "NDrawer.h"
#include "NSaturating.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Paints colour swatches, control points and colour texts through an NDrawer, and writes swatches
// straight into image bands. A colour travels as a Colour, four bytes with their space and
// profile; toTarget may move it to another space, and PaintRect brings it to RGB just before
// painting. Draw1Composition instead splits it into captioned values and lays them out in columns,
// while Filter1Color converts it to the band's space and hands it to UCopyBits as a one-pixel
// image. The swatch methods share Gap1Color, which compares a colour with the Lab bytes held in
// this static field and decides whether a contrasting gap is needed.
unsigned char ULayoutFilterColorDrawer::sGapLastColor[4] = {0, 0, 0, 0};

namespace {

// Values 0 to 6 index kSpaceChannels_g and are range-checked as kRGB to kXYZ, so their order
// matters. kInks is no colour space; it stays clear of -1, which callers pass for "no target
// space" or "choose the composition space".
enum Space { kRGB = 0, kHSB = 1, kCMYK = 2, kLab = 3, kGray = 4, kHSL = 5, kXYZ = 6, kInks = -2 };

const int kProfileMax = 64;

// Channels a band fill writes, by colour space 0 to 6.
const int kSpaceChannels_g[7] = {3, 3, 4, 3, 1, 3, 3};

// Colour spaces of the band modes 1 to 9.
const short kModeSpaces_g[9] = {kGray, kRGB, kRGB, kCMYK, kHSL, kHSB, kRGB, kRGB, kLab};

const unsigned char kDegree = 0xA1;     // Mac OS Roman

// A profile name of at most 64 characters; a longer or missing one counts as empty.
struct ProfileName
{
    explicit ProfileName(const char* name)
    {
        // strnlen looks at 65 bytes at most, so a name of 64 characters passes and fits with its
        // terminator, while a longer one leaves the zeroed text empty.
        if (name && strnlen(name, kProfileMax + 1) <= static_cast<size_t>(kProfileMax))
            std::strcpy(text, name);
    }
    char text[kProfileMax + 1] = {};
};

// A colour with its space and profile, as the steps of a swatch convert it.
struct Colour
{
    // Four bytes are copied in whatever the space, so callers must supply four readable bytes even
    // for a one-channel grey.
    unsigned char bytes[4] = {};
    short space = kRGB;
    ProfileName profile{nullptr};
};

// Converts the four bytes in place with proofing switched off; Draw1Color calls ConvertColor
// directly when it needs a soft proof.
bool convert(unsigned char* colour, short from, short to, char* fromProfile, char* toProfile,
             long intent, char blackPoint)
{
    return CStConvertColor::ConvertColor(colour, from, to, fromProfile, toProfile,
                                         static_cast<short>(intent),
                                         static_cast<signed char>(blackPoint), nullptr, -1, -1,
                                         false, -1, nullptr);
}

// The colour in RGB; false when it cannot be converted.
bool toRGB(const unsigned char* colour, short space, char* profile, unsigned char* rgb)
{
    // Working on a copy leaves the caller's colour alone. The rgb buffer needs four bytes although
    // RGB uses three, because the source may have four channels.
    std::memcpy(rgb, colour, 4);
    if (space == kRGB)
        return true;
    return convert(rgb, space, kRGB, profile, nullptr, -1, -1);
}

NRGBColor rgbOf(const unsigned char* rgb)
{
    // Each byte becomes the high byte of a 16-bit component, so 255 turns into 65280.
    return NRGBColor{static_cast<uint16_t>(rgb[0] * 256), static_cast<uint16_t>(rgb[1] * 256),
                     static_cast<uint16_t>(rgb[2] * 256)};
}

NRect<long> rectOf(const qorTypes::Rect& r)
{
    return NRect<long>{r.top, r.left, r.bottom, r.right};
}

qorTypes::VRect vrectOf(const qorTypes::Rect& r)
{
    return qorTypes::VRect{r.top, r.left, r.bottom, r.right};
}

NRect<long> rectOf(const qorTypes::VRect& r)
{
    return NRect<long>{r.top, r.left, r.bottom, r.right};
}

// Step 2 of a swatch: into the target space unless it is the same and kept as it is; false
// when nothing was converted.
bool toTarget(Colour* c, char targetSpace, char* targetProfile, unsigned char sameSpaceAsIs,
              long intent, char blackPoint)
{
    // A target of -1 means no conversion. With sameSpaceAsIs zero, even equal spaces are
    // converted, which takes the colour from its own profile to the target profile.
    if (targetSpace == -1 || (targetSpace == c->space && sameSpaceAsIs))
        return false;
    // The conversion runs on a copy, so a failure leaves the colour as it was; Draw1Composition
    // and Filter1Color ignore the result and go on with that colour.
    Colour converted = *c;
    const ProfileName target(targetProfile);
    if (!convert(converted.bytes, c->space, targetSpace, c->profile.text,
                 const_cast<char*>(target.text), intent, blackPoint))
        return false;
    converted.space = targetSpace;
    // The profile has to change together with the space, since later conversions start from both.
    converted.profile = target;
    *c = converted;
    return true;
}

// Gap sizes as far as a rectangle can hold them.
long gapSize(long size)
{
    // A negative size counts as no gap. The upper bound keeps the sum with a 32-bit edge from
    // overflowing a 64-bit long.
    return std::clamp<long>(size, 0, INT32_MAX);
}

// The swatch rectangle left beside the gap.
qorTypes::VRect shrunk(qorTypes::VRect rect, long flags, long gapWidth, long gapHeight)
{
    // Flag 1 cuts from the left and flag 2 from the top. The cut stops at the far edge: with left
    // 10 and right 50, a gap of 5 gives left 15 and a gap of 100 gives 50, an empty swatch that
    // callers must skip.
    gapWidth = gapSize(gapWidth);
    gapHeight = gapSize(gapHeight);
    if (flags & 1)
        rect.left = static_cast<int32_t>(std::min<long>(rect.right, rect.left + gapWidth));
    if (flags & 2)
        rect.top = static_cast<int32_t>(std::min<long>(rect.bottom, rect.top + gapHeight));
    return rect;
}

// ---- Compositions -----------------------------------------------------------------------------

struct Component
{
    std::string caption;
    std::string value;
};

std::string number(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string integer(long value)
{
    return std::to_string(value);
}

std::string percentOfInverted(unsigned char byte)
{
    // These channels store full ink as 0 and no ink as 255: 0 shows 100%, 255 shows 0% and 128
    // shows 50%.
    return integer(static_cast<long>((255 - byte) * 100.0 / 255.0 + 0.5)) + "%";
}

// Hue (0 to 1), the HSB and the HSL saturation, brightness and lightness of an RGB colour.
struct HueValues
{
    double hue = 0.0;
    double saturationB = 0.0;
    double brightness = 0.0;
    double saturationL = 0.0;
    double lightness = 0.0;
};

HueValues hueValues(const unsigned char* rgb)
{
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double d = max - min;
    HueValues v;
    v.brightness = max;
    // Black has no brightness to divide by, so its saturation is set to 0.
    v.saturationB = max == 0.0 ? 0.0 : d / max;
    v.lightness = (max + min) / 2.0;
    // Either divisor is zero only for black or white, and both have d equal to 0, so the test also
    // prevents a division by zero.
    if (d != 0.0)
        v.saturationL = v.lightness < 0.5 ? d / (max + min) : d / (2.0 - max - min);
    if (d != 0.0) {
        // The largest channel picks the sector, and h counts sixths of a turn. For 255, 0, 128 it
        // is about -0.50, which wraps to 5.50 and shows as 330 degrees. Greys skip this and keep
        // hue 0.
        double h = max == r ? (g - b) / d : max == g ? 2.0 + (b - r) / d : 4.0 + (r - g) / d;
        if (h < 0.0)
            h += 6.0;
        v.hue = h / 6.0;
    }
    return v;
}

long rounded(double v)
{
    return std::lround(v);
}

std::string inkName(const qorTypes::TRipInkColors& inks, int k)
{
    // The length is bounded by the array because a short name may fill it without a terminator.
    return std::string(inks.shortName[k], strnlen(inks.shortName[k], sizeof inks.shortName[k]));
}

// One decimal with a comma, as the column template "199,9%" shows it.
std::string inkPercent(long value)
{
    // A value of 128 gives "50,2%".
    std::string text = number("%.1f", value * 100.0 / 255.0);
    std::replace(text.begin(), text.end(), '.', ',');
    return text + "%";
}

// The two pointers are borrowed and may be null for ordinary colour spaces. Only the ink branches
// follow them, and Draw1Composition lets kInks through only when both are set.
struct CompositionArgs
{
    bool percent;
    bool activeOnly;
    unsigned char inkReduction;
    const qorTypes::TRipInkLevels* levels;
    const qorTypes::TRipInkColors* inks;
};

std::vector<Component> inkComponents(const CompositionArgs& a)
{
    std::vector<Component> out;
    const int count = std::clamp<int>(a.inks->count, 0, 32);
    for (int k = 0; k < count; ++k) {
        const int level = a.levels->level[k];
        // columnTemplates leaves out the same inks, so the column is measured only for inks that
        // are shown.
        if (a.activeOnly && level == 0)
            continue;
        // Adding 255 before the division makes a reduction of 0 return each level from 0 to 255
        // unchanged. A reduction of 55 turns level 255 into 51255 / 256, which is 200.
        const long value = (level * (255 - a.inkReduction) + 255) / 256;
        out.push_back({inkName(*a.inks, k) + ":", a.percent ? inkPercent(value) : integer(value)});
    }
    return out;
}

// The components of a colour in the composition space; false when it cannot be shown.
bool components(Colour c, short space, const CompositionArgs& a, std::vector<Component>* out)
{
    // Points into the by-value copy, so after the in-place conversion below it reads the converted
    // bytes while the caller's colour stays unchanged.
    const unsigned char* b = c.bytes;
    if (space == kInks) {
        *out = inkComponents(a);
        return true;
    }
    // Both hue spaces are computed here from RGB, which gives degrees and percentages directly
    // instead of channel bytes.
    if (space == kHSB || space == kHSL) {
        unsigned char rgb[4];
        if (!toRGB(c.bytes, c.space, c.profile.text, rgb))
            return false;
        const HueValues v = hueValues(rgb);
        const std::string hue = integer(rounded(v.hue * 360.0)) + static_cast<char>(kDegree);
        const double s = space == kHSB ? v.saturationB : v.saturationL;
        const double third = space == kHSB ? v.brightness : v.lightness;
        *out = {{"H:", hue},
                {"S:", integer(rounded(s * 100.0)) + "%"},
                {space == kHSB ? "B:" : "L:", integer(rounded(third * 100.0)) + "%"}};
        return true;
    }
    if (space < kRGB || space > kXYZ)
        return false;
    if (space != c.space && !convert(c.bytes, c.space, space, c.profile.text, nullptr, -1, -1))
        return false;
    switch (space) {
    case kRGB:
        *out = {{"R:", integer(b[0])}, {"G:", integer(b[1])}, {"B:", integer(b[2])}};
        break;
    case kCMYK:
        *out = {{"C:", percentOfInverted(b[0])}, {"M:", percentOfInverted(b[1])},
                {"Y:", percentOfInverted(b[2])}, {"K:", percentOfInverted(b[3])}};
        break;
    // The a and b channels are stored with an offset of 128, so bytes 0, 128 and 255 show -128, 0
    // and 127.
    case kLab:
        *out = {{"L:", integer(static_cast<long>(b[0] * 100.0 / 255.0 + 0.5)) + "%"},
                {"a:", integer(b[1] - 128)},
                {"b:", integer(b[2] - 128)}};
        break;
    case kGray:
        *out = {{"K:", percentOfInverted(b[0])}};
        break;
    // Only kXYZ gets here: the hue spaces returned earlier, and the range test turned other values
    // away.
    default:
        *out = {{"X:", integer(b[0])}, {"Y:", integer(b[1])}, {"Z:", integer(b[2])}};
        break;
    }
    return true;
}

// The templates whose widest text is the value column.
std::vector<std::string> columnTemplates(short space, bool captions, const CompositionArgs& a)
{
    // Fixed texts are measured instead of the actual values, so for these spaces the column keeps
    // its width whatever the colour is. With captions, one column holds the caption at its left
    // and the value at its right.
    switch (space) {
    case kRGB: case kXYZ:
        return {captions ? "X: 999" : "999"};
    case kHSB: case kHSL: case kGray:
        return {captions ? "X: 999%" : "999%"};
    case kCMYK:
        return {captions ? "X: 199%" : "199%"};
    // Without captions, "-128" may be wider than "199%", so both are measured.
    case kLab:
        return captions ? std::vector<std::string>{"X: 199%"}
                        : std::vector<std::string>{"199%", "-128"};
    default:
        break;
    }
    std::vector<std::string> texts;
    const char* tail = a.percent ? (captions ? ": 199,9%" : "199,9%")
                                 : (captions ? ": 255" : "255");
    const int count = std::clamp<int>(a.inks->count, 0, 32);
    // Ink names differ in length, so each shown ink supplies a template of its own.
    for (int k = 0; k < count; ++k) {
        if (!(a.activeOnly && a.levels->level[k] == 0))
            texts.push_back(inkName(*a.inks, k) + tail);
    }
    return texts;
}

// Measures in the drawer's current font, so font and size must be set before the call.
long widest(NDrawer* d, const std::vector<std::string>& texts)
{
    long w = 0;
    for (const std::string& t : texts)
        w = std::max(w, d->GetTextWidth(t.c_str()));
    return w;
}

} // namespace

// ---- Plain fills ------------------------------------------------------------------------------

void ULayoutFilterColorDrawer::PaintRect(void* drawer, NRect<long> rect, unsigned char* colour,
                                         short kind, char* colourProfile)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d || !colour)
        return;
    const ProfileName profile(colourProfile);
    unsigned char rgb[4];
    // A colour that cannot be converted paints nothing and leaves the drawer's colour as it was.
    if (!toRGB(colour, kind, const_cast<char*>(profile.text), rgb))
        return;
    d->SetRGBColor(rgbOf(rgb));
    d->FillRect(rect);
}

void ULayoutFilterColorDrawer::PaintRect(void* drawer, NRect<long> rect, unsigned char* colour,
                                         short kind, unsigned char* colour2, short kind2,
                                         char* colourProfile, char* colourProfile2)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d || !colour || !colour2)
        return;
    const ProfileName profile(colourProfile);
    const ProfileName profile2(colourProfile2);
    unsigned char rgb[4];
    unsigned char rgb2[4];
    // Both colours are converted before anything is painted, so a failure of either never leaves
    // half a swatch.
    if (!toRGB(colour, kind, const_cast<char*>(profile.text), rgb)
        || !toRGB(colour2, kind2, const_cast<char*>(profile2.text), rgb2))
        return;
    d->SetRGBColor(rgbOf(rgb));
    d->FillRect(rect);
    // Points are given as vertical, then horizontal. The triangle covers the half below the
    // diagonal from bottom left to top right, and the first colour stays visible above it.
    const NPoint<long> triangle[3] = {
        {rect.bottom, rect.left}, {rect.top, rect.right}, {rect.bottom, rect.right}};
    d->SetRGBColor(rgbOf(rgb2));
    d->FillPolygon(triangle, 3);
}

// ---- Gaps -------------------------------------------------------------------------------------

long ULayoutFilterColorDrawer::Gap1Color(qorTypes::VRect rect, unsigned char* colour, short kind,
                                         long gapWidth, long gapHeight, long gapDelta,
                                         unsigned char* gapColour, short* gapKind,
                                         qorTypes::VRect* gapRect, char* colourProfile)
{
    // Returns 0 when no gap is needed, otherwise flag 1 for a left strip, flag 2 for a top strip
    // or 3 for both. The three output pointers are optional and are not written when the result is
    // 0.
    gapWidth = gapSize(gapWidth);
    gapHeight = gapSize(gapHeight);
    if ((gapWidth == 0 && gapHeight == 0) || !colour)
        return 0;
    const ProfileName profile(colourProfile);
    unsigned char lab[4];
    std::memcpy(lab, colour, 4);
    if (kind != kLab && !convert(lab, kind, kLab, const_cast<char*>(profile.text), nullptr, -1, -1))
        return 0;
    long distance = 0;
    for (int k = 0; k < 3; ++k) {
        const long e = static_cast<long>(lab[k]) - sGapLastColor[k];
        distance += e * e;
    }
    // No two Lab colours lie 1000 apart.
    const long delta = gapDelta < -1000 || gapDelta > 1000 ? 1000 : gapDelta;
    // Squared values are compared, so no root is needed and the sign of delta does not matter.
    // With delta 10, channel differences of 6, 7 and 3 sum to 94 and ask for a gap, while 6, 8 and
    // 0 reach 100 and do not. A delta of 0 never gives a gap.
    if (distance >= delta * delta)
        return 0;
    // The gap contrasts with the swatch: black beside a light colour, white beside a dark one.
    const unsigned char grey = lab[0] >= 128 ? 0 : 255;
    if (gapColour) {
        gapColour[0] = gapColour[1] = gapColour[2] = grey;
        gapColour[3] = 0;
    }
    // The grey is RGB whatever space the swatch has, so callers must paint it with this kind and
    // not with their own.
    if (gapKind)
        *gapKind = kRGB;
    long flags = 0;
    qorTypes::VRect strip = rect;
    if (gapWidth > 0) {
        strip = {rect.top, rect.left, rect.bottom,
                 static_cast<int32_t>(std::min<long>(rect.right, rect.left + gapWidth))};
        flags |= 1;
    }
    // With both gaps this replaces the left strip, so gapRect then describes the top strip only
    // and the caller has to derive the left one from flag 1.
    if (gapHeight > 0) {
        strip = {rect.top, rect.left,
                 static_cast<int32_t>(std::min<long>(rect.bottom, rect.top + gapHeight)),
                 rect.right};
        flags |= 2;
    }
    if (gapRect)
        *gapRect = strip;
    return flags;
}

// ---- Swatches ---------------------------------------------------------------------------------

void ULayoutFilterColorDrawer::Draw1Color(void* drawer, qorTypes::Rect rect,
                                          unsigned char* colour, short kind, long gapWidth,
                                          long gapHeight, long gapDelta, unsigned char marker,
                                          char* colourProfile, char space, char* profile,
                                          unsigned char preserve, long intent, char blackPoint,
                                          char* proofProfile, long proofIntent,
                                          char proofBlackPoint, char whitePaper, char blackInk,
                                          unsigned char softProof, char gamutMarks,
                                          unsigned char* gamutColour)
{
    if (!drawer || !colour)
        return;
    Colour given;
    std::memcpy(given.bytes, colour, 4);
    given.space = kind;
    given.profile = ProfileName(colourProfile);
    // Starts equal to the given colour; if no conversion succeeds, twoParts stays false and the
    // swatch gets a single plain fill.
    Colour second = given;
    bool twoParts = toTarget(&second, space, profile, preserve, intent, blackPoint);
    if (softProof) {
        // Proofing starts from the colour already in the target space. It works on a copy, so when
        // it fails the result of the first step is still shown.
        Colour proofed = second;
        const ProfileName proof(proofProfile);
        char labProfile[] = "Generic Lab Profile";
        if (CStConvertColor::ConvertColor(
                proofed.bytes, proofed.space, kLab, proofed.profile.text, labProfile,
                static_cast<short>(proofIntent), static_cast<signed char>(proofBlackPoint),
                const_cast<char*>(proof.text), static_cast<signed char>(whitePaper),
                static_cast<signed char>(blackInk), true, static_cast<signed char>(gamutMarks),
                gamutColour)) {
            // The proofed bytes are Lab, so space and profile are recorded with them; PaintRect
            // needs both to bring the colour back to RGB.
            proofed.space = kLab;
            proofed.profile = ProfileName(labProfile);
            second = proofed;
            twoParts = true;
        }
    }

    qorTypes::VRect swatch = vrectOf(rect);
    unsigned char gapColour[4];
    short gapKind = kRGB;
    qorTypes::VRect gapRect{};
    // The given colour is compared, not the converted one, so the target space and the proof do
    // not influence the gap.
    const long flags = Gap1Color(swatch, given.bytes, given.space, gapWidth, gapHeight, gapDelta,
                                 gapColour, &gapKind, &gapRect, given.profile.text);
    if (flags != 0) {
        PaintRect(drawer, rectOf(gapRect), gapColour, gapKind, nullptr);
        // With both strips the left one lies below the top one.
        if (flags == 3) {
            // Starting at the bottom of the top strip keeps the shared corner from being painted
            // twice.
            const qorTypes::VRect left{gapRect.bottom, swatch.left, swatch.bottom,
                                       static_cast<int32_t>(std::min<long>(
                                           swatch.right, swatch.left + gapSize(gapWidth)))};
            PaintRect(drawer, rectOf(left), gapColour, gapKind, nullptr);
        }
        swatch = shrunk(swatch, flags, gapWidth, gapHeight);
    }
    // The gap may have taken the whole rectangle, and then there is no swatch left to fill.
    if (swatch.top < swatch.bottom && swatch.left < swatch.right) {
        if (twoParts)
            PaintRect(drawer, rectOf(swatch), given.bytes, given.space, second.bytes, second.space,
                      given.profile.text, second.profile.text);
        else
            PaintRect(drawer, rectOf(swatch), given.bytes, given.space, given.profile.text);
    }
    if (marker) {
        // The marker is laid out in the full rectangle, not in the swatch left beside the gap. A
        // quarter is cut from each side, so a width of 40 leaves the middle 20; below 4 the
        // integer division gives no inset.
        const long w = rect.right - rect.left;
        const long h = rect.bottom - rect.top;
        const NRect<long> inner{rect.top + h / 4, rect.left + w / 4, rect.bottom - h / 4,
                                rect.right - w / 4};
        unsigned char inverse[4];
        // The bytes are inverted in the colour's own space and only then converted for painting.
        for (int k = 0; k < 4; ++k)
            inverse[k] = static_cast<unsigned char>(255 - given.bytes[k]);
        PaintRect(drawer, inner, inverse, given.space, given.profile.text);
    }
}

void ULayoutFilterColorDrawer::Draw1CtrlPt(void* drawer, qorTypes::Rect rect, unsigned char mark)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d || (mark != 255 && mark != 0))
        return;
    // The point contrasts with its mark: 255 is drawn black and 0 white; other values were turned
    // away above.
    const uint16_t v = mark == 255 ? 0 : 0xFFFF;
    d->SetRGBColor(NRGBColor{v, v, v});
    NRect<long> r = rectOf(rect);
    d->FillRect(r);
}

// ---- Texts ------------------------------------------------------------------------------------

void ULayoutFilterColorDrawer::Draw1Parts(void* drawer, qorTypes::Rect rect,
                                          unsigned char* label, char* fontName,
                                          short fontNumber, short fontSize,
                                          unsigned char fontStyle, qorTypes::RGBColor colour)
{
    auto* d = static_cast<NDrawer*>(drawer);
    if (!d || !label)
        return;
    d->SetRGBColor(NRGBColor{colour.red, colour.green, colour.blue});
    CLayoutTextItem::SetDrawFont(drawer, fontName, fontNumber, fontStyle);
    d->SetTextSize(fontSize);
    // The label is a Pascal string whose first byte is its length. As DrawText gets a C string, a
    // zero byte inside would end the text early.
    const std::string text(reinterpret_cast<const char*>(label + 1), label[0]);
    d->DrawText(text.c_str(), NPoint<long>{rect.top, rect.left}, 0);
}

void ULayoutFilterColorDrawer::Draw1Composition(
    void* drawer, qorTypes::Rect rect, unsigned char* colour, short kind,
    short compositionSpace, short arrangement, unsigned char* separator,
    unsigned char useCaption, char* fontName, short fontNumber, short fontSize,
    unsigned char fontStyle, qorTypes::RGBColor textColour, unsigned char, char* colourProfile,
    char space, char* profile, unsigned char preserve, long intent, char blackPoint, bool inks,
    qorTypes::TRipInkLevels* levels, qorTypes::TRipInkColors* inkColours, bool compact,
    bool percent, unsigned char tone)
{
    auto* d = static_cast<NDrawer*>(drawer);
    // Arrangement 1 sets the components side by side and 2 stacks them; other values draw nothing.
    if (!d || !colour || (arrangement != 1 && arrangement != 2))
        return;
    Colour c;
    std::memcpy(c.bytes, colour, 4);
    c.space = kind;
    c.profile = ProfileName(colourProfile);
    toTarget(&c, space, profile, preserve, intent, blackPoint);

    const bool inkRecords = inks && levels && inkColours;
    short shown = compositionSpace;
    // With -1 the ink records take precedence when they are complete; otherwise the colour is
    // shown in the space it has after toTarget.
    if (shown == -1)
        shown = inkRecords ? kInks : c.space;
    // Has to come before the arguments are used, since the ink branches follow both pointers
    // without testing them.
    if (shown == kInks && !inkRecords)
        return;
    const CompositionArgs args{percent, compact, tone, levels, inkColours};
    std::vector<Component> parts;
    if (!components(c, shown, args, &parts) || parts.empty())
        return;

    // The drawer is touched only once there is something to show. Font and size come before the
    // measuring below, because the widths depend on them.
    d->SetRGBColor(NRGBColor{textColour.red, textColour.green, textColour.blue});
    CLayoutTextItem::SetDrawFont(drawer, fontName, fontNumber, fontStyle);
    d->SetTextSize(fontSize);
    NDrawerFontInfo info{};
    d->GetFontInfo(&info);
    const double advance = info.ascent + info.descent + info.leading;
    const bool captions = useCaption != 0;
    const long column = widest(d, columnTemplates(shown, captions, args));
    std::string between;
    if (separator)
        between.assign(reinterpret_cast<const char*>(separator + 1), separator[0]);
    // Without a separator text, the width of "XX" sets the space between columns, but nothing is
    // drawn there.
    const long separatorWidth = d->GetTextWidth(between.empty() ? "XX" : between.c_str());

    for (size_t k = 0; k < parts.size(); ++k) {
        long top = rect.top;
        long left = rect.left;
        // Each offset is computed from k in floating point and cut once, so fractions do not add
        // up: from top 0, a line height of 12.5 puts the rows at 0, 12 and 25.
        if (arrangement == 2)
            top = static_cast<long>(rect.top + static_cast<double>(k) * advance);
        else
            left = rect.left + static_cast<long>(k) * (column + separatorWidth);
        // Captions use style 1; the requested style is restored before the value is measured and
        // drawn.
        if (captions) {
            CLayoutTextItem::SetDrawFont(drawer, fontName, fontNumber, 1);
            d->DrawText(parts[k].caption.c_str(), NPoint<long>{top, left}, 0);
            CLayoutTextItem::SetDrawFont(drawer, fontName, fontNumber, fontStyle);
        }
        const long width = d->GetTextWidth(parts[k].value.c_str());
        // Values are aligned to the right edge of the column, so their digits line up when
        // stacked.
        d->DrawText(parts[k].value.c_str(), NPoint<long>{top, left + column - width}, 0);
        // Separators belong to the side-by-side arrangement and stand only between components, not
        // after the last.
        if (arrangement == 1 && !between.empty() && k + 1 < parts.size())
            d->DrawText(between.c_str(), NPoint<long>{top, left + column}, 0);
    }
}

// ---- Bands ------------------------------------------------------------------------------------

void ULayoutFilterColorDrawer::Filter1Color(
    qorTypes::TImageRect* band, long format, qorTypes::VRect rect, long originH, long originV,
    unsigned char* colour, short kind, long gapWidth, long gapHeight, long gapDelta,
    char* colourProfile, char space, char* profile, unsigned char preserve, long intent,
    char blackPoint, char* bandProfile, unsigned char sameSpace, long bandIntent,
    char bandBlackPoint)
{
    if (!band || !band->data || !colour)
        return;
    // Both channel bounds are inclusive, so equal bounds mean one channel.
    const int bandChannels = band->lastChannel - band->firstChannel + 1;
    if (band->firstChannel < 0 || band->lastChannel >= 32 || bandChannels <= 0)
        return;
    Colour c;
    std::memcpy(c.bytes, colour, 4);
    c.space = kind;
    c.profile = ProfileName(colourProfile);

    // The gap is judged on the given colour before any conversion, as in Draw1Color. Only the
    // flags are wanted: the swatch is made smaller, and the strip itself is not written to the
    // band.
    const long flags = Gap1Color(rect, c.bytes, c.space, gapWidth, gapHeight, gapDelta, nullptr,
                                 nullptr, nullptr, c.profile.text);
    if (flags != 0)
        rect = shrunk(rect, flags, gapWidth, gapHeight);
    toTarget(&c, space, profile, preserve, intent, blackPoint);
    // Formats 1 to 9 force the band's colour space, for example format 4 means CMYK. With another
    // format the colour is written in the space it already has.
    if (format >= 1 && format <= 9) {
        const short bandSpace = kModeSpaces_g[format - 1];
        if (!(bandSpace == c.space && sameSpace)) {
            const ProfileName target(bandProfile);
            // Unlike toTarget, a failure here ends the fill, because bytes of one space would be
            // read as channels of another.
            if (!convert(c.bytes, c.space, bandSpace, c.profile.text,
                         const_cast<char*>(target.text), bandIntent, bandBlackPoint))
                return;
            c.space = bandSpace;
        }
    }
    // The space indexes kSpaceChannels_g below, so values outside 0 to 6 must not get past this
    // point.
    if (c.space < kRGB || c.space > kXYZ)
        return;

    // The swatch in image coordinates, cut to the band, then band-local.
    const qorTypes::VRect& b = band->bounds;
    // Offsets may be anything a long holds: moved edges saturate.
    const long top = std::max<long>(SaturatingAdd(rect.top, originV), b.top);
    const long left = std::max<long>(SaturatingAdd(rect.left, originH), b.left);
    const long bottom = std::min<long>(SaturatingAdd(rect.bottom, originV), b.bottom);
    const long right = std::min<long>(SaturatingAdd(rect.right, originH), b.right);
    // The swatch does not touch this band, so there is nothing to write.
    if (top >= bottom || left >= right)
        return;
    // A band covering rows 100 to 164 and a swatch from 90 to 120 with origin 0 give local rows 0
    // to 20.
    const qorTypes::VRect local{static_cast<int32_t>(top - b.top),
                                static_cast<int32_t>(left - b.left),
                                static_cast<int32_t>(bottom - b.top),
                                static_cast<int32_t>(right - b.left)};

    // One pixel in the band's channel numbering, so that the channel maps agree.
    const int n = std::min(kSpaceChannels_g[c.space], bandChannels);
    // Copying the band keeps its first channel and remaining fields; those that describe size,
    // layout and data are replaced below. The channel count is the smaller of the colour's and the
    // band's, so a band with fewer channels takes only the first ones.
    qorTypes::TImageRect pixel = *band;
    pixel.bounds = {0, 0, 1, 1};
    // The bound is inclusive: first channel 2 with three channels gives last channel 4.
    pixel.lastChannel = static_cast<int16_t>(band->firstChannel + n - 1);
    // The colour's channels lie next to each other in memory, so a plane step is 1 byte and a
    // pixel or row step is n bytes.
    pixel.stepCols = n;
    pixel.stepRows = n;
    pixel.stepPlanes = 1;
    // Points at the local colour, so the pixel image must not be used after this method returns.
    pixel.data = c.bytes;
    // The copied mask belongs to the band's pixels and would not match a one-pixel source.
    pixel.mask = nullptr;
    const qorTypes::VRect one{0, 0, 1, 1};
    UCopyBits::Fill(&pixel, band, &one, &local);
}
