// CColorationItemTest.cpp (qorOlderLayer tests)
// Coloration items over the base colour converter: start colours, gradients, derived tables,
// hue/saturation/lightness changes, curves, colour-library data, copy and comparison.

#include "CColorationItem.h"

#include "CArbitraryMap.h"
#include "CMarker.h"
#include "CStConvertColor.h"
#include "CStreamData.h"
#include "CountingController.h"
#include "UAMapDataFork.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Color = std::array<unsigned char, 4>;

// Counts the colour conversions that reach the installed converter.
class CountingConverter : public CStConvertColor
{
public:
    // Counts first, then passes the call on, so items still get real colours while a test counts
    // conversions. The parameter names used in the forwarding call come from the macro.
    bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS) override
    {
        ++calls;
        // The class name in front of the call is needed: without it the override would call itself
        // without end.
        return CStConvertColor::CustomConvertColor(color, srcSpace, dstSpace, srcProfile,
                                                   dstProfile, intent, blackPoint, proofProfile,
                                                   whitePaper, blackInk, softProof, gamutMarks,
                                                   gamutColor);
    }
    using CStConvertColor::CustomConvertColor;
    // Tests set this to 0 just before the step they measure, because preparing an item may convert
    // colours too.
    int calls = 0;
};

// Returns a copy of the four bytes, so the result stays valid when the item changes its gradient
// later.
Color entry(const qorTypes::TGradient* g, int tone)
{
    return {g->colors[tone][0], g->colors[tone][1], g->colors[tone][2], g->colors[tone][3]};
}

// Reads a flat table with four bytes per tone: tone 0 is at bytes 0 to 3 and tone 255 at bytes
// 1020 to 1023.
Color tableEntry(const uint8_t* table, int tone)
{
    return {table[4 * tone], table[4 * tone + 1], table[4 * tone + 2], table[4 * tone + 3]};
}

// Hexcone hue in degrees of an RGB colour.
double hueDegrees(const Color& c)
{
    // Doubles keep the divisions below from being cut to whole numbers.
    const double r = c[0], g = c[1], b = c[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // A grey has no hue, and the divisions below would divide by zero. It is reported as 0, the
    // same value as pure red.
    if (mx == mn)
        return 0;
    // The largest component picks the sector: red starts at 0, green at 2, blue at 4, counted in
    // steps of 60 degrees. For {255, 43, 0} red is largest and h is 43 / 255 = 0.169.
    double h;
    if (mx == r)
        h = std::fmod((g - b) / (mx - mn), 6.0);
    else if (mx == g)
        h = 2 + (b - r) / (mx - mn);
    else
        h = 4 + (r - g) / (mx - mn);
    // Turns sectors into degrees: 0.169 becomes 10.1.
    h *= 60;
    // With red largest and blue above green, h is negative, as fmod keeps the sign. {255, 0, 85}
    // gives -20 and so 340.
    return h < 0 ? h + 360 : h;
}

// A colour-library field stream with the given (type, name, value bytes) fields.
std::vector<char> libStream(
    const std::vector<std::tuple<unsigned char, std::string, std::string>>& fields)
{
    // Works in a buffer larger than the streams these tests build and cuts it to the written
    // length at the end.
    std::vector<char> bytes(4096, 0);
    CStreamData out(static_cast<long>(bytes.size()));
    // Must come before the first field is written, since the marker decides where fields go.
    out.SetMarkerAtStart();
    for (const auto& f : fields) {
        unsigned char name[256];
        // Names are Pascal strings: byte 0 holds the length and the text follows without a
        // terminator. The length must fit in one byte, so a name may have at most 255 characters.
        name[0] = static_cast<unsigned char>(std::get<1>(f).size());
        std::memcpy(name + 1, std::get<1>(f).data(), name[0]);
        const std::string& value = std::get<2>(f);
        // The call writes the field's head, reserves room for the value and returns the place for
        // it. The value itself is copied in below.
        char* data = out.WriteFieldToStream(std::get<0>(f), name,
                                            static_cast<unsigned>(value.size()), bytes.data());
        // ASSERT_NE can't be used in a function that returns a value.
        EXPECT_NE(data, nullptr);
        // EXPECT_NE lets the function go on after a failure, so this test keeps the copy from
        // writing through a null pointer.
        if (data)
            std::memcpy(data, value.data(), value.size());
    }
    // After the last field the marker equals the bytes used. Dropping the zero tail gives callers
    // an exact length to pass on.
    bytes.resize(static_cast<size_t>(out.GetMarker()));
    return bytes;
}

// The fixture for the item tests. The controller and the error handler they use come from the base
// class.
class CColorationItemTest : public OlderLayerTest
{
protected:
    // Makes an item with no owner and no source item. The name is given as a literal with its
    // length byte in front, so "\x03One" is a three-letter name.
    std::unique_ptr<CColorationItem> item(short channel = 1, const char* name = "\x03One")
    {
        // Zeros fill the rest of the name field: one length byte and up to 32 characters.
        unsigned char pascal[33] = {};
        // strlen counts the length byte and the text. For "\x00" it is 0, nothing is copied, and
        // the zeroed array already is an empty name.
        std::memcpy(pascal, name, std::strlen(name));
        return std::make_unique<CColorationItem>(&controller, channel, pascal, nullptr, nullptr);
    }

    // Takes the colour by value because the setter wants a pointer to writable bytes. The last
    // argument is 1 when a profile is given and 0 otherwise.
    void setColor(CColorationItem& it, Color c, short space = 0, const char* profile = nullptr)
    {
        it.SetChannelColor(c.data(), space, const_cast<char*>(profile), profile ? 1 : 0);
    }

    // No test hands this object to an item, yet the counts rise when items convert, so it takes
    // effect by existing in the fixture. As a member it outlives the items made in a test body.
    CountingConverter converter;
};

TEST(CMarker, MasksSetTestAndClearBits)
{
    CMarker m;
    EXPECT_EQ(m.GetMark(), 0);
    // 0x300 holds two bits, 0x200 and 0x100, so a mark can be a mask of several bits.
    m.MarkBit(0x300);
    EXPECT_TRUE(m.TestBit(0x100));
    // One shared bit is enough: 0x300 and 0x101 have only 0x100 in common, and the test is still
    // true.
    EXPECT_TRUE(m.TestBit(0x101));
    EXPECT_FALSE(m.TestBit(0x1));
    // Clears just the given bit: 0x300 without 0x100 leaves 0x200.
    m.UnmarkBit(0x100);
    EXPECT_EQ(m.GetMark(), 0x200);
    CMarker other;
    other.SetMark(7);
    m = other;
    EXPECT_EQ(m.GetMark(), 7);
    // Self-assignment must leave the mark as it was.
    m = m;
    EXPECT_EQ(m.GetMark(), 7);
}

TEST_F(CColorationItemTest, NewItemsStartWhiteOrWithARandomColour)
{
    // Channel -2 is the special case: it starts white with method 1, while the channel numbers
    // tried below start with a random colour and method 3.
    auto none = item(-2);
    EXPECT_EQ(entry(none->GetChannelGradient(), 0), (Color{0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(none->GetChannelMethod(), 1);
    EXPECT_EQ(none->GetClassID(), 0x436F6C69u);
    EXPECT_EQ(none->GetVersion(), 0x00010000);
    EXPECT_EQ(none->GetOpacity(), 255);
    EXPECT_EQ(none->GetVisible(), 1);
    // A new item already has its sRGB gradient: argument 0 only asks for one that is up to date
    // and would give null otherwise.
    EXPECT_NE(none->GetChannelGradientSRGB(0), nullptr);

    for (short channel : {0, 1, 7, -1}) {
        SCOPED_TRACE(channel);
        // The start colour is random, so one item proves little. Twenty rounds per channel make a
        // component of 255 likely to show up if it could occur.
        for (int round = 0; round < 20; ++round) {
            auto it = item(channel);
            const Color c = entry(it->GetChannelGradient(), 0);
            // With components limited to 254, a random start colour can't be mistaken for the
            // white of channel -2.
            EXPECT_LE(c[0], 254);
            EXPECT_LE(c[1], 254);
            EXPECT_LE(c[2], 254);
            EXPECT_EQ(c[3], 0);
            EXPECT_EQ(it->GetChannelMethod(), 3);
            EXPECT_EQ(it->GetChannelNo(), channel);
        }
    }
    unsigned char name[33] = {};
    // The literal is in two pieces because C is a hexadecimal digit: written together, the escape
    // would swallow it and the length byte would be wrong.
    item(4, "\x04" "Cyan")->GetChannelName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Cyan");
}

TEST_F(CColorationItemTest, ChannelColourSetsTheWhiteOfItsSpace)
{
    // The field last is placed in entry 255 before the colour is set and expected there
    // afterwards.
    struct Case { short space; Color colour; Color last; };
    const Case cases[] = {
        {0, {10, 20, 30, 0}, {0xFF, 0xFF, 0xFF, 0x00}},
        {3, {100, 140, 90, 0}, {0xFF, 0x80, 0x80, 0x00}},
        {2, {10, 200, 30, 40}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {7, {1, 2, 3, 4}, {9, 8, 7, 6}},            // unknown space: entry 255 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        auto it = item();
        qorTypes::TGradient g = *it->GetChannelGradient();
        // For space 7 these unusual bytes show that entry 255 was left alone, which a plain white
        // could not show.
        std::memcpy(g.colors[255], c.last.data(), 4);
        it->SetChannelGradient(&g, 0, nullptr, 0);
        setColor(*it, c.colour, c.space);
        EXPECT_EQ(entry(it->GetChannelGradient(), 0), c.colour);
        EXPECT_EQ(entry(it->GetChannelGradient(), 255), c.last);
        EXPECT_EQ(it->GetChannelColorSpace(), c.space);
        // A non-zero mark makes a tone a stop. Setting a channel colour leaves stops at the two
        // ends and none at 128, so the tones between are derived from the ends.
        EXPECT_EQ(it->GetChannelGradient()->marks[0], 255);
        EXPECT_EQ(it->GetChannelGradient()->marks[128], 0);
        EXPECT_EQ(it->GetChannelGradient()->marks[255], 255);
    }
}

// The mode chooses which mark bit disables the channel: mode 2 looks at 0x200, mode 1 at 0x100,
// and modes 0 and 3 at neither. A disabled channel reports method 1 in place of its stored method.
TEST_F(CColorationItemTest, MaskModeDisablesTheChannelByMarkBit)
{
    struct Case { long mode; int mark; short method; };
    const Case cases[] = {
        {2, 0x200, 1}, {2, 0x100, 4}, {2, 0x300, 1}, {1, 0x100, 1},
        {1, 0x200, 4}, {0, 0x300, 4}, {3, 0x300, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", mark " << c.mark);
        auto it = item();
        // Method 4 differs from the 1 of a disabled channel, so the two outcomes can be told
        // apart.
        it->SetChannelMethod(4);
        it->SetMaskMode(c.mode);
        it->SetMark(c.mark);
        EXPECT_EQ(it->GetChannelMethod(), c.method);
    }
}

// Conversions are the evidence here: a table that is served again costs none, and a remade one
// raises the count unless the conversion itself is skipped.
TEST_F(CColorationItemTest, TablesAreRemadeOnlyWhenTheirInputsChange)
{
    auto it = item();
    setColor(*it, {200, 40, 10, 0});
    char profile[] = "Some RGB";
    // Setting the colour may have converted already. Only the requests below should count.
    converter.calls = 0;
    const uint8_t* rgb = it->GetColorColorationRGB(profile, 0, 0, -1);
    const int first = converter.calls;
    EXPECT_GT(first, 0);
    it->GetColorColorationRGB(profile, 0, 0, -1);
    EXPECT_EQ(converter.calls, first);
    // The third and fourth arguments both differ from the call before, and the table is still
    // served as it was.
    it->GetColorColorationRGB(profile, 0, 3, 1);          // intent alone: no remake
    EXPECT_EQ(converter.calls, first);
    // Opacity is one of the table's inputs, so the next request must convert again.
    it->SetOpacity(128);
    it->GetColorColorationRGB(profile, 0, 0, -1);
    EXPECT_GT(converter.calls, first);
    const int second = converter.calls;
    it->GetColorColorationRGB(profile, 1, 0, -1);         // preserve flag changed: remade
    EXPECT_EQ(converter.calls, second);                   // ...but RGB keeps its numbers
    // The pointer is still the one from the first request, so this also relies on the table being
    // remade in place.
    EXPECT_EQ(tableEntry(rgb, 0), (Color{200, 40, 10, 0}));

    // The opacity table is the gradient stretched from tone 255 - opacity.
    const uint8_t* opacity = it->GetColorColorationRGBOpacityPart(profile, 1, 0, -1);
    // With opacity 128 the start is tone 255 - 128 = 127: entry 0 shows tone 127, entry 255 shows
    // tone 255, and the tones between are spread over the rest.
    EXPECT_EQ(tableEntry(opacity, 0), entry(it->GetChannelGradient(), 127));
    EXPECT_EQ(tableEntry(opacity, 255), entry(it->GetChannelGradient(), 255));
    Color c;
    // Gives the single colour at the start of that stretch, here tone 127 again.
    it->GetChannelColorOpacityPart(c.data());
    EXPECT_EQ(c, entry(it->GetChannelGradient(), 127));

    // An opacity outside 0 to 255 reads the nearest end of the gradient, never past it.
    struct Case { short opacity; int tone; };
    // 300 counts as 255 and starts at tone 0, while -5 counts as 0 and starts at tone 255.
    // Unlimited, the tones would be -45 and 260, both outside the gradient.
    for (const Case& k : {Case{300, 0}, Case{-5, 255}, Case{255, 0}, Case{0, 255}}) {
        SCOPED_TRACE(k.opacity);
        it->SetOpacity(k.opacity);
        it->GetChannelColorOpacityPart(c.data());
        EXPECT_EQ(c, entry(it->GetChannelGradient(), k.tone));
    }
}

// An opacity outside 0 to 255 (the field holds 16 bits) stretches the gradient as the nearest
// end of the range does, in the opacity gradient and in the opacity tables.
TEST_F(CColorationItemTest, OpacityBeyondItsRangeStretchesAsTheNearestEnd)
{
    auto it = item();
    setColor(*it, {200, 40, 10, 0});
    char profile[] = "Some RGB";
    // Copies the table out, because a later request may overwrite the item's own bytes while the
    // test still needs the old ones.
    auto table = [&] {
        const uint8_t* bytes = it->GetColorColorationRGBOpacityPart(profile, 1, 0, -1);
        return std::vector<uint8_t>(bytes, bytes + 256 * 4);
    };
    // Copies only the colours, so marks and reserved bytes take no part in the comparison.
    auto colours = [](const qorTypes::TGradient* gradient) {
        const uint8_t* bytes = &gradient->colors[0][0];
        return std::vector<uint8_t>(bytes, bytes + sizeof gradient->colors);
    };
    // The result for nearest is recorded first and then expected for opacity.
    struct Case { short opacity; short nearest; };
    // 32767 and -32768 are the ends of a 16-bit value, where careless arithmetic on the opacity
    // could overflow.
    for (const Case& k : {Case{300, 255}, Case{32767, 255}, Case{-5, 0}, Case{-32768, 0}}) {
        SCOPED_TRACE(k.opacity);
        it->SetOpacity(k.nearest);
        const std::vector<uint8_t> stretched = colours(it->GetChannelGradientOpacityPart());
        const std::vector<uint8_t> part = colours(it->GetColorColorationOpacityPart());
        const std::vector<uint8_t> rgb = table();
        // Without this step a gradient or table kept from the nearest value could be returned
        // unchanged, and the comparison would pass without the stretch being computed.
        it->SetOpacity(100);                    // another stretch in between
        it->GetChannelGradientOpacityPart();
        table();
        it->SetOpacity(k.opacity);
        EXPECT_EQ(colours(it->GetChannelGradientOpacityPart()), stretched);
        EXPECT_EQ(colours(it->GetColorColorationOpacityPart()), part);
        EXPECT_EQ(table(), rgb);
        // The limit applies only when the opacity is used. The getter still returns the value that
        // was set, such as 300.
        EXPECT_EQ(it->GetOpacity(), k.opacity);           // what is stored stays
    }
}

TEST_F(CColorationItemTest, TablesConvertIntoTheirSpaces)
{
    auto it = item();
    setColor(*it, {255, 0, 0, 0});
    Color lab, cmyk, rgb, expected = {255, 0, 0, 0};
    // The expected Lab colour comes straight from the converter with the same empty profiles and
    // default settings, so the test doesn't depend on fixed Lab numbers.
    CStConvertColor::ConvertColor(expected.data(), 0, 3, nullptr, nullptr, -1, -1, nullptr, -1,
                                  -1, false, -1, nullptr);
    it->GetChannelColorLab(lab.data(), nullptr, 0, -1, -1);
    EXPECT_EQ(lab, expected);
    it->GetChannelColorCMYK(cmyk.data(), nullptr, 0, -1, -1);
    // A CMYK byte of 255 means no ink and 0 means full ink. Red therefore has neither cyan nor
    // black.
    EXPECT_EQ(cmyk, (Color{255, 0, 0, 255}));           // inverted bytes: full magenta, yellow
    it->GetChannelColorRGB(rgb.data(), nullptr, 0, -1, -1);
    EXPECT_EQ(rgb, (Color{255, 0, 0, 0}));

    // RGB through Lab sets its flag, and a plain RGB request then remakes the table.
    converter.calls = 0;
    it->GetColorColorationRGBFromLabOpacityPart(nullptr, 0, -1, -1);
    EXPECT_GT(converter.calls, 0);
    const int calls = converter.calls;
    // The same request again costs no conversion, so the detour through Lab is kept like the other
    // tables.
    it->GetColorColorationRGBFromLabOpacityPart(nullptr, 0, -1, -1);
    EXPECT_EQ(converter.calls, calls);
    it->UpdateColorColoration(0);
    Color after;
    // The plain request must give the exact red again, not the values that went through Lab.
    it->GetChannelColorRGB(after.data(), nullptr, 0, -1, -1);
    EXPECT_EQ(after, (Color{255, 0, 0, 0}));
}

TEST_F(CColorationItemTest, SRGBGradientFollowsTheChannelGradient)
{
    auto it = item();
    setColor(*it, {12, 130, 250, 0}, 0, "Generic sRGB Profile");
    // Argument 1 makes the gradient if it isn't up to date. Argument 0 returns null in that case.
    qorTypes::TGradient* srgb = it->GetChannelGradientSRGB(1);
    ASSERT_NE(srgb, nullptr);
    // For a channel whose profile is sRGB the whole structure must match byte for byte, marks and
    // reserved bytes included.
    EXPECT_EQ(std::memcmp(srgb, it->GetChannelGradient(), sizeof *srgb), 0);

    it->SetOpacity(200);
    // The opacity change has made the derived gradient stale, so asking without remaking gives
    // null.
    EXPECT_EQ(it->GetChannelGradientSRGB(0), nullptr);
    EXPECT_NE(it->GetChannelGradientSRGB(1), nullptr);

    auto lab = item();
    setColor(*lab, {128, 200, 60, 0}, 3);
    Color expected = {128, 200, 60, 0};
    CStConvertColor::ConvertColor(expected.data(), 3, 0, nullptr, nullptr, -1, -1, nullptr, -1,
                                  -1, false, -1, nullptr);
    // A Lab channel needs a real conversion, checked here against the converter itself.
    EXPECT_EQ(entry(lab->GetChannelGradientSRGB(1), 0), expected);

    qorTypes::TGradient stored = *it->GetChannelGradient();
    // The channel's own first byte is 12. Changing it to 1 lets the check below tell a stored
    // gradient from a computed one.
    stored.colors[0][0] = 1;
    // Makes the kept gradient stale first. Setting one by hand must make it valid again, or the
    // request with argument 0 would return null.
    it->SetOpacity(10);
    it->SetColorColorationSRGB(&stored);
    EXPECT_EQ(entry(it->GetChannelGradientSRGB(0), 0)[0], 1);
}

TEST_F(CColorationItemTest, HueSaturationAndLightnessChangeTheStops)
{
    // A three-stop gradient: red-orange at 0, green at 128, white at 255.
    auto prepare = [&](CColorationItem& it) {
        setColor(it, {255, 43, 0, 0});
        qorTypes::TGradient g = *it.GetChannelGradient();
        // The mark makes tone 128 a stop. Without it the green would be an ordinary tone between
        // the ends.
        g.marks[128] = 255;
        g.colors[128][0] = 0;
        g.colors[128][1] = 200;
        g.colors[128][2] = 0;
        it.SetChannelGradient(&g, 0, nullptr, 0);
    };

    auto hsl = item();
    prepare(*hsl);
    hsl->ChangeChannelColorHSL(0, 0, -100);
    EXPECT_EQ(entry(hsl->GetChannelGradient(), 0), (Color{0, 0, 0, 0}));
    EXPECT_EQ(entry(hsl->GetChannelGradient(), 128), (Color{0, 0, 0, 0}));
    // The combined change leaves white at the end as it is, even when the other stops go black.
    EXPECT_EQ(entry(hsl->GetChannelGradient(), 255), (Color{255, 255, 255, 0}));

    auto light = item();
    prepare(*light);
    light->ChangeChannelColorLightness(-100);
    // The separate lightness change does reach the white end, unlike the combined change above.
    EXPECT_EQ(entry(light->GetChannelGradient(), 255), (Color{0, 0, 0, 0}));
    // Tone 200 is no stop. It is black because it lies between two stops that are now black.
    EXPECT_EQ(entry(light->GetChannelGradient(), 200), (Color{0, 0, 0, 0}));

    auto hue = item();
    prepare(*hue);
    // 43 / 255 of a 60-degree sector is 10.1 degrees. The tolerance allows for rounding to bytes.
    EXPECT_NEAR(hueDegrees(entry(hue->GetChannelGradient(), 0)), 10.1, 0.5);
    hue->ChangeChannelColorHue(-30);
    // 10.1 - 30 is -19.9, which wraps round to 340.1.
    EXPECT_NEAR(hueDegrees(entry(hue->GetChannelGradient(), 0)), 340.1, 1.0);
    // Pure green is at 120 degrees, so turning it by -30 gives 90.
    EXPECT_NEAR(hueDegrees(entry(hue->GetChannelGradient(), 128)), 90.0, 1.0);
    // White has no hue, so turning the hue can't change it.
    EXPECT_EQ(entry(hue->GetChannelGradient(), 255), (Color{255, 255, 255, 0}));

    auto grey = item();
    setColor(*grey, {64, 128, 64, 0});
    grey->ChangeChannelColorSaturation(-100);
    const Color g = entry(grey->GetChannelGradient(), 0);
    // Only the equality of the three components is checked. Which grey comes out is left open.
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);

    // Ink levels enabled: no change at all.
    auto inks = item();
    prepare(*inks);
    inks->SetInkEnable(1);
    // Copied as a whole, because the pointer from the getter would show later changes and the
    // comparison would then prove nothing.
    const qorTypes::TGradient before = *inks->GetChannelGradient();
    inks->ChangeChannelColorHSL(90, 50, -50);
    inks->ChangeChannelColorHue(-30);
    inks->ChangeChannelColorSaturation(-100);
    inks->ChangeChannelColorLightness(-100);
    EXPECT_EQ(std::memcmp(&before, inks->GetChannelGradient(), sizeof before), 0);
}

TEST_F(CColorationItemTest, ConvertColorSpaceConvertsTheStops)
{
    auto it = item();
    setColor(*it, {30, 160, 90, 0});
    Color expected = {30, 160, 90, 0};
    CStConvertColor::ConvertColor(expected.data(), 0, 3, nullptr, nullptr, -1, -1, nullptr, -1,
                                  -1, false, -1, nullptr);
    // The item must convert the stops it already has, so its first colour has to match a direct
    // conversion of the same bytes.
    it->ConvertColorSpace(3, nullptr, 0, -1, -1);
    EXPECT_EQ(it->GetChannelColorSpace(), 3);
    EXPECT_EQ(entry(it->GetChannelGradient(), 0), expected);
    // White is written differently in Lab: the last entry must become the white of the new space.
    EXPECT_EQ(entry(it->GetChannelGradient(), 255), (Color{0xFF, 0x80, 0x80, 0x00}));

    // Same space and profile: untouched, colour-library data kept.
    const std::vector<char> lib = libStream({{2, "Ink", "ab"}});
    // The data is attached to show that a conversion to the space the item already has doesn't
    // drop it.
    ASSERT_EQ(it->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())), 0);
    converter.calls = 0;
    it->ConvertColorSpace(3, nullptr, 0, -1, -1);
    EXPECT_EQ(converter.calls, 0);
    EXPECT_NE(it->GetColorLibData(), nullptr);

    // With setProfile the channel profile becomes the target and the item uses it.
    char profile[] = "Lab Profile";
    // The third argument, 1, is what stores the target profile in the item.
    it->ConvertColorSpace(0, profile, 1, -1, -1);
    char out[64];
    it->GetChannelColorProfile(out, sizeof out);
    EXPECT_STREQ(out, "Lab Profile");
    EXPECT_EQ(it->GetUseColorProfile(), 1);
}

TEST_F(CColorationItemTest, ChannelColorProfileFollowsTheUseFlag)
{
    auto it = item();
    it->SetChannelColorProfile(3, const_cast<char*>("Mine"));
    // Filled beforehand, so a call that wrote nothing would be noticed.
    char out[64] = "junk";
    it->GetChannelColorProfile(out, sizeof out);
    EXPECT_STREQ(out, "Mine");
    it->SetUseColorProfile(0);                  // no owner: the item's own profile
    it->GetChannelColorProfile(out, sizeof out);
    EXPECT_STREQ(out, "Mine");
    it->SetUseColorProfile(5);                  // neither: the empty text
    // The buffer still holds "Mine". Refilling it shows that the empty text was written by the
    // call.
    std::strcpy(out, "junk");
    it->GetChannelColorProfile(out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST_F(CColorationItemTest, ComparisonLooksAtStopsOnly)
{
    auto a = item();
    setColor(*a, {10, 20, 30, 0});
    // The copy starts equal, so a later difference can come only from what the test changes.
    auto b = std::make_unique<CColorationItem>(a.get(), nullptr);
    EXPECT_TRUE(*a == *b);

    // Each row changes one byte of the gradient and says whether the comparison may notice it.
    struct Case { const char* what; int tone; int byte; uint8_t value; bool equal; };
    const Case cases[] = {
        {"between stops", 100, 0, 77, true},
        {"fourth byte of an RGB stop", 0, 3, 9, true},
        {"stop colour", 0, 1, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the unchanged gradient in each round, so the rows don't add up.
        qorTypes::TGradient g = *a->GetChannelGradient();
        g.colors[c.tone][c.byte] = c.value;
        b->SetChannelGradient(&g, 0, nullptr, 0);
        EXPECT_EQ(*a == *b, c.equal);
    }
    qorTypes::TGradient g = *a->GetChannelGradient();
    // Reserved bytes are carried along but must not count in the comparison.
    g.reserved[10] = 0x55;
    b->SetChannelGradient(&g, 0, nullptr, 0);
    EXPECT_TRUE(*a == *b);

    // g still has the changed reserved byte, which was just shown to be ignored. The new mark
    // alone makes the items differ.
    g.marks[100] = 255;                          // a new stop
    b->SetChannelGradient(&g, 0, nullptr, 0);
    EXPECT_FALSE(*a == *b);

    // A stop in an unknown space makes the items unequal, even to a copy.
    auto odd = item();
    // Space 9 is unknown to the comparison, so its stops can't be judged equal.
    setColor(*odd, {1, 2, 3, 0}, 9);
    CColorationItem copy(odd.get(), nullptr);
    EXPECT_FALSE(*odd == copy);
    // An item still equals itself, so identity is settled before the stops are looked at.
    EXPECT_TRUE(*odd == *odd);

    // The lambdas capture nothing and so convert to plain function pointers.
    struct Setting { const char* what; void (*change)(CColorationItem&); };
    const Setting settings[] = {
        {"visible", [](CColorationItem& i) { i.SetVisible(0); }},
        {"mask mode", [](CColorationItem& i) { i.SetMaskMode(2); }},
        {"edit lock", [](CColorationItem& i) { i.LockEdit(1); }},
        {"opacity", [](CColorationItem& i) { i.SetOpacity(3); }},
        {"method", [](CColorationItem& i) { i.SetChannelMethod(5); }},
        {"channel number", [](CColorationItem& i) { i.SetChannelNo(9); }},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.what);
        // A fresh copy for each row keeps exactly one setting different.
        CColorationItem other(a.get(), nullptr);
        s.change(other);
        EXPECT_FALSE(*a == other);
    }
}

TEST_F(CColorationItemTest, ColourLibraryDataTakesPartInComparison)
{
    auto a = item();
    CColorationItem b(a.get(), nullptr);
    const std::vector<char> lib = libStream({{2, "Level", "\x01\x02"}, {19, "Name", "\x03Red"}});
    ASSERT_EQ(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())),
              0);
    // Checked in both directions, because only one side holds data and the comparison must not
    // depend on which.
    EXPECT_FALSE(*a == b);
    EXPECT_FALSE(b == *a);

    struct Case { const char* what; std::vector<char> other; bool equal; };
    // Fields are matched by name, type and value and not by position. A different order is
    // therefore equal, while one changed byte, type or missing field isn't.
    const Case cases[] = {
        {"same fields", lib, true},
        {"fields in another order",
         libStream({{19, "Name", "\x03Red"}, {2, "Level", "\x01\x02"}}), true},
        {"another value", libStream({{2, "Level", "\x01\x03"}, {19, "Name", "\x03Red"}}),
         false},
        {"another text", libStream({{2, "Level", "\x01\x02"}, {19, "Name", "\x03Rex"}}),
         false},
        {"another type", libStream({{3, "Level", "\x01\x02"}, {19, "Name", "\x03Red"}}),
         false},
        {"a field less", libStream({{2, "Level", "\x01\x02"}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(b.SetColorLibData(const_cast<char*>(c.other.data()),
                                    static_cast<long>(c.other.size())),
                  0);
        EXPECT_EQ(*a == b, c.equal);
    }

    // A colour chosen by hand drops the data.
    Color red = {255, 0, 0, 0};
    // b still holds the one-field block of the last row. ChangeChannelColor must release it, since
    // the data would no longer describe the colour.
    b.ChangeChannelColor(red.data(), 0, nullptr, 0);
    EXPECT_EQ(b.GetColorLibData(), nullptr);
    EXPECT_EQ(b.GetColorLibDataSize(), 0);
}

TEST_F(CColorationItemTest, CopyCarriesSettingsDataAndCurve)
{
    // The settings below are mostly moved away from their starting values, so a copy that forgot
    // one would show it.
    auto a = item(3, "\x05Green");
    setColor(*a, {40, 50, 60, 0}, 3);
    a->SetOpacity(100);
    a->SetChannelMethod(4);
    a->SetMaskMode(1);
    a->LockEdit(1);
    a->SetVisible(0);
    a->SetMark(0x40);
    a->SetComments(const_cast<char*>("notes"));
    const std::vector<char> lib = libStream({{2, "Ink", "xy"}});
    ASSERT_EQ(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())), 0);

    CArbitraryMap curve(&controller, 2L);
    // The pointer from GetCurve is used only between Lock and Unlock.
    curve.Lock();
    // One changed value makes this curve differ from a new one, so a copy that merely made an
    // empty curve would fail.
    curve.GetCurve(1)[10] = 99;
    curve.Unlock();
    std::vector<uint8_t> bytes(static_cast<size_t>(curve.GetStreamSize()));
    ASSERT_EQ(curve.SaveToStream(reinterpret_cast<char*>(bytes.data())), 0);
    // Stored curve bytes and the curve object are separate: this sets the bytes, and ReadCurve
    // then builds the object from them. The copy has to carry both.
    a->SetCurveData(bytes);
    ASSERT_EQ(a->ReadCurve(nullptr), 0);

    CColorationItem b(a.get(), nullptr);
    EXPECT_TRUE(b == *a);
    EXPECT_EQ(b.GetMark(), 0x40);
    EXPECT_EQ(b.GetOpacity(), 100);
    EXPECT_EQ(b.GetChannelMethod(), 4);
    EXPECT_EQ(b.GetChannelColorSpace(), 3);
    EXPECT_EQ(b.GetChannelNo(), 3);
    char comments[256] = {};
    b.GetComments(comments, 255);
    EXPECT_STREQ(comments, "notes");
    ASSERT_NE(b.GetColorLibData(), nullptr);
    // The address differs and the contents match, so each item owns its own block and can release
    // it alone.
    EXPECT_NE(b.GetColorLibData(), a->GetColorLibData());
    EXPECT_EQ(std::memcmp(b.GetColorLibData(), lib.data(), lib.size()), 0);

    ASSERT_TRUE(b.HaveCurve());
    ASSERT_NE(b.GetCurve(), nullptr);
    EXPECT_NE(b.GetCurve(), a->GetCurve());
    EXPECT_TRUE(*b.GetCurve() == curve);
    // Starts as a one-letter name, so the zero length checked below must have been written.
    unsigned char name[64] = {1, 'x'};
    b.GetCurveFileName(name);
    EXPECT_EQ(name[0], 0);

    // Without curve data on one side the items differ.
    b.DeleteCurve();
    EXPECT_FALSE(b.HaveCurve());
    EXPECT_EQ(b.GetCurve(), nullptr);
    FSSpec none;
    // With no curve left, the form that takes a file returns 1.
    EXPECT_EQ(b.GetCurve(&none), 1);
    EXPECT_FALSE(b == *a);
    EXPECT_FALSE(*a == b);

    // Assignment releases what the item held before.
    b = *a;
    // Taken after the first assignment, when b already holds everything. The second must release
    // as much as it allocates, or the count would grow.
    const int live = controller.Live();
    b = *a;
    EXPECT_EQ(controller.Live(), live);
    EXPECT_TRUE(b == *a);
}

TEST_F(CColorationItemTest, CurveFromAFileNamesTheFile)
{
    // mkdtemp writes the real folder name over the six X characters, so this must be a writable
    // array.
    char folder[] = "/tmp/qorItemCurveXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/tones.amp";
    CArbitraryMap curve(&controller, 1L);
    // A changed value lets the test tell the loaded curve from a new one.
    curve.Lock();
    curve.GetCurve(0)[5] = 1;
    curve.Unlock();
    ASSERT_EQ(UAMapDataFork::SaveToFile(&curve, path, 0, 0), 0);

    auto it = item();
    FSSpec file = path;
    EXPECT_EQ(it->SetCurve(&file), 0);
    ASSERT_NE(it->GetCurve(), nullptr);
    EXPECT_TRUE(*it->GetCurve() == curve);
    unsigned char name[64] = {};
    it->GetCurveFileName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "tones.amp");
    EXPECT_FALSE(it->HaveCurve());              // the stored curve bytes are not touched

    FSSpec missing = std::string(folder) + "/missing.amp";
    // A file that can't be read gives an error and leaves the earlier file name in place, as
    // checked next.
    EXPECT_NE(it->SetCurve(&missing), 0);
    it->GetCurveFileName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "tones.amp");
    // The failure above was wanted, so what it reported is dropped here.
    handler.reports.clear();

    // The file goes first, because rmdir removes only empty folders.
    std::remove(path.c_str());
    rmdir(folder);
}

TEST_F(CColorationItemTest, ColourLibraryBlockFailureLeavesNoData)
{
    auto a = item();
    const std::vector<char> lib = libStream({{2, "Ink", "xy"}});
    // 0 makes the next allocation fail, and -1 turns failing off again.
    controller.failAfter = 0;
    EXPECT_NE(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())),
              0);
    EXPECT_EQ(a->GetColorLibData(), nullptr);
    controller.failAfter = -1;
    // The same item must accept the same data once memory is available, so the failed try left it
    // usable.
    ASSERT_EQ(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())), 0);

    controller.failAfter = 0;
    // A constructor has no result to report an error with. The item is still made, and the caller
    // can see the loss only by asking for the data.
    CColorationItem copy(a.get(), nullptr);       // the copy goes without the data
    EXPECT_EQ(copy.GetColorLibData(), nullptr);
    controller.failAfter = -1;
    handler.reports.clear();
}


// ---- Streams and flat records ---------------------------------------------------------------

std::vector<char> streamOf(CColorationItem& it, int* written)
{
    // The size from GetStreamSize is larger than what is written, so the result has a zero tail.
    // Callers that need the exact bytes cut it to the written count.
    std::vector<char> bytes(static_cast<size_t>(it.GetStreamSize()), 0);
    EXPECT_EQ(it.SaveToStreamOffset(bytes.data(), written), 0);
    return bytes;
}

// Writes the high byte first, as the records expect: 200 becomes 00 C8.
void put16(char* at, int v)
{
    at[0] = static_cast<char>((v >> 8) & 0xFF);
    at[1] = static_cast<char>(v & 0xFF);
}

// High byte first again, with shifts of 24, 16, 8 and 0: 0x20000 becomes 00 02 00 00.
void put32(char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

TEST_F(CColorationItemTest, StreamSizesAndRoundTrip)
{
    auto a = item(3, "\x04Blue");
    setColor(*a, {10, 20, 200, 0});
    a->SetOpacity(128);
    a->SetChannelMethod(4);
    a->SetVisible(0);
    int written = 0;
    std::vector<char> bytes = streamOf(*a, &written);
    EXPECT_EQ(written, 1558);
    // The size asked for beforehand is 8 bytes more than the 1558 written, so it serves for
    // allocation and not as the stream's length.
    EXPECT_EQ(a->GetStreamSize(), 1566);
    // 1566 plus the 1025 bytes that version 2 adds gives 2591. A version it doesn't know gives 0.
    EXPECT_EQ(a->GetStreamSizeByVersion(0x20000), 2591);
    EXPECT_EQ(a->GetStreamSizeByVersion(0x30000), 0);

    auto b = item(0, "\x00");
    int read = 0;
    ASSERT_EQ(b->LoadFromStreamOffset(bytes.data(), static_cast<long>(written), &read), 0);
    // The loader must report exactly the bytes that were written, so a caller can find what
    // follows in a longer stream.
    EXPECT_EQ(read, 1558);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(b->GetChannelNo(), 3);
    EXPECT_EQ(b->GetChannelMethod(), 4);

    // With curve and colour-library data the lengths count them.
    const std::vector<char> lib = libStream({{2, "Ink", "xy"}});
    ASSERT_EQ(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())), 0);
    bytes = streamOf(*a, &written);
    // The block adds its own length and nothing more, as its length field is already among the
    // 1558 bytes.
    EXPECT_EQ(written, 1558 + static_cast<int>(lib.size()));
    ASSERT_EQ(b->LoadFromStreamOffset(bytes.data(), static_cast<long>(written), &read), 0);
    EXPECT_TRUE(*a == *b);
}

TEST_F(CColorationItemTest, StreamVersionsAndShortStreams)
{
    auto a = item();
    int written = 0;
    std::vector<char> v1 = streamOf(*a, &written);
    // The cut matters: version 2 data is appended below and has to start right after the last
    // written byte.
    v1.resize(static_cast<size_t>(written));

    // Version 2: an edit-lock byte and 1024 skipped bytes follow.
    std::vector<char> v2 = v1;
    // The first four bytes of a stream hold its version.
    put32(v2.data(), 0x20000);
    v2.push_back(1);
    v2.resize(v2.size() + 1024, 0);
    auto b = item();
    int read = 0;
    ASSERT_EQ(b->LoadFromStreamOffset(v2.data(), static_cast<long>(v2.size()), &read), 0);
    // One lock byte and 1024 skipped bytes make 1025.
    EXPECT_EQ(read, written + 1025);
    EXPECT_EQ(b->IsEditLocked(), 1);
    // Loaded into the item that was just locked, so a loader that reset the lock for version 1
    // would be caught.
    ASSERT_EQ(b->LoadFromStreamOffset(v1.data(), static_cast<long>(v1.size()), &read), 0);
    EXPECT_EQ(b->IsEditLocked(), 1);                // version 1 leaves the lock

    std::vector<char> v3 = v1;
    put32(v3.data(), 0x30000);
    // An unknown version isn't an error: the loader stops after the four version bytes and returns
    // 0.
    ASSERT_EQ(b->LoadFromStreamOffset(v3.data(), static_cast<long>(v3.size()), &read), 0);
    EXPECT_EQ(read, 4);

    // Lengths past the bytes given.
    struct Case { const char* what; size_t offset; uint32_t value; size_t keep; };
    // A value of 0 leaves the bytes as they are, and a keep of 0 leaves the length. Without curve
    // and library data the two length fields are the last eight bytes of the 1558, at 1550 and
    // 1554.
    const Case cases[] = {
        {"cut in the gradient", 0, 0, 100},
        {"curve length", 1550, 0x7FFFFFF0, 0},
        {"colour-library length", 1554, 0xFFFFFFFF, 0},
        {"version 2 tail missing", 0, 0x20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bad = v1;
        if (c.value)
            put32(bad.data() + c.offset, c.value);
        if (c.keep)
            bad.resize(c.keep);
        auto target = item();
        // Opacity 77 acts as a witness: it must survive, so the lengths have to be checked before
        // anything in the item is changed.
        target->SetOpacity(77);
        EXPECT_EQ(target->LoadFromStreamOffset(bad.data(), static_cast<long>(bad.size()), &read),
                  -36);
        EXPECT_EQ(target->GetOpacity(), 77);
    }
}

TEST_F(CColorationItemTest, BrokenColourLibraryBlockInARecordChangesNothing)
{
    auto a = item();
    const std::vector<char> lib = libStream({{2, "Ink", "xy"}});
    ASSERT_EQ(a->SetColorLibData(const_cast<char*>(lib.data()), static_cast<long>(lib.size())), 0);
    int written = 0;
    std::vector<char> stream = streamOf(*a, &written);
    stream.resize(static_cast<size_t>(written));
    std::vector<char> rec(static_cast<size_t>(a->GetPtrSizeV60()), 0);
    short version = 0;
    ASSERT_EQ(a->GetAsPtr(rec.data(), &version), 0);
    // The block ends with the field's value length and "xy"; the length now passes the block.
    put32(stream.data() + stream.size() - 6, 0x7FFFFFF0);
    // In the record 20 more bytes follow the block, hence the extra 20. The length 3 is one more
    // than the two bytes of "xy", so the smallest overrun is tested as well as the huge one.
    put32(rec.data() + rec.size() - 20 - 6, 3);

    auto target = item(4);
    target->SetOpacity(77);
    // The target gets a block of its own, so the test can see that a refused load doesn't release
    // it.
    const std::vector<char> keep = libStream({{3, "Keep", "k"}});
    ASSERT_EQ(target->SetColorLibData(const_cast<char*>(keep.data()),
                                      static_cast<long>(keep.size())), 0);
    int read = 0;
    EXPECT_EQ(target->LoadFromStreamOffset(stream.data(), static_cast<long>(stream.size()), &read),
              -36);
    EXPECT_EQ(target->SetFromPtr(rec.data(), static_cast<long>(rec.size()), 60), -36);
    // Measuring a stream without loading it must find the same fault and return -1.
    EXPECT_EQ(CColorationItem::StreamBytes(stream.data(), static_cast<long>(stream.size())), -1);
    EXPECT_EQ(target->GetOpacity(), 77);
    EXPECT_EQ(target->GetChannelNo(), 4);
    unsigned char keepName[5] = {4, 'K', 'e', 'e', 'p'};
    // The old field is still found, so the earlier block was kept along with the settings.
    EXPECT_NE(target->GetColorLibFieldDataAddr(keepName, nullptr, nullptr), nullptr);
}

TEST_F(CColorationItemTest, ExtendedStreamCarriesTheRecord)
{
    auto a = item(2, "\x03Red");
    char comments[] = "a note";
    a->SetComments(comments);
    a->SetTransparency(40);
    // The extended stream has its own size function. The size of the plain stream would not do
    // here.
    std::vector<char> bytes(static_cast<size_t>(a->GetStreamSizeEXT()), 0);
    ASSERT_EQ(a->SaveToStreamEXT(bytes.data()), 0);
    auto b = item();
    long read = 0;
    ASSERT_EQ(b->LoadFromStreamEXT(bytes.data(), static_cast<long>(bytes.size()), &read), 0);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(b->GetTransparency(), 40);
    // 1700 bytes are fewer than the extended stream has, and a short stream is refused.
    EXPECT_EQ(b->LoadFromStreamEXT(bytes.data(), 1700, &read), -36);
}

TEST_F(CColorationItemTest, FlatRecordV60)
{
    auto none = item(-2, "\x04Gone");
    // Filled with x, so the zeros expected below must have been written by the item.
    std::vector<char> rec(static_cast<size_t>(none->GetPtrSizeV60()), 'x');
    short version = 0;
    ASSERT_EQ(none->GetAsPtr(rec.data(), &version), 0);
    EXPECT_EQ(version, 60);
    // Writing the record also changes the item's own version, from 0x00010000 to 60.
    EXPECT_EQ(none->GetVersion(), 60);
    EXPECT_EQ(rec.size(), 1572u);
    // The 33 name bytes follow the two bytes of the channel number. For channel -2 they are zeros,
    // even though the item was named.
    EXPECT_EQ(std::string(rec.data() + 2, 33), std::string(33, '\0'));
    // The last 20 bytes of the 1572, from offset 1552, are written as zeros.
    EXPECT_EQ(std::string(rec.data() + 1552, 20), std::string(20, '\0'));
    auto back = item();
    ASSERT_EQ(back->SetFromPtr(rec.data(), static_cast<long>(rec.size()), 60), 0);
    unsigned char name[33] = {};
    back->GetChannelName(name);
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(back->GetChannelNo(), -2);

    // A CMYK item writes its RGB table; read back it is an RGB item with the same stops.
    auto cmyk = item(1);
    setColor(*cmyk, {200, 120, 60, 255}, 2);
    const uint8_t* rgb = cmyk->GetColorColorationRGB(nullptr, 0, -1, -1);
    // Taken as a copy before the record is written, because the table belongs to the item and may
    // be remade.
    const Color first = tableEntry(rgb, 0);
    rec.assign(static_cast<size_t>(cmyk->GetPtrSizeV60()), 0);
    ASSERT_EQ(cmyk->GetAsPtr(rec.data(), &version), 0);
    ASSERT_EQ(back->SetFromPtr(rec.data(), static_cast<long>(rec.size()), 60), 0);
    EXPECT_EQ(back->GetChannelColorSpace(), 0);
    EXPECT_EQ(entry(back->GetChannelGradient(), 0), first);
    // The marks go into the record unchanged, so the stops stay at the same tones although the
    // colours are now RGB.
    EXPECT_EQ(std::memcmp(back->GetChannelGradient()->marks, cmyk->GetChannelGradient()->marks,
                          256), 0);
    // 1540 bytes are too few for this record, which needs 1572.
    EXPECT_EQ(back->SetFromPtr(rec.data(), 1540, 60), -36);
}

TEST_F(CColorationItemTest, OlderFlatRecords)
{
    // V20: name, RGB colour, opacity, method counted from 0.
    std::vector<char> v20(41, 0);
    std::memcpy(v20.data(), "\x03Old", 4);
    // The name takes bytes 0 to 32, the colour 33 to 36, the opacity 37 and 38, and the method 39
    // and 40, which makes 41.
    v20[33] = 10; v20[34] = 20; v20[35] = 30;
    put16(v20.data() + 37, 200);
    put16(v20.data() + 39, 2);
    auto it = item(5);
    ASSERT_EQ(it->SetFromPtr(v20.data(), 41L, 20), 0);
    // The record counts methods from 0 and the item from 1, so the stored 2 is read as 3.
    EXPECT_EQ(it->GetChannelMethod(), 3);
    // This record has no channel number. The item gets -1 and doesn't keep its earlier 5.
    EXPECT_EQ(it->GetChannelNo(), -1);
    EXPECT_EQ(it->GetOpacity(), 200);
    EXPECT_EQ(entry(it->GetChannelGradient(), 0), (Color{10, 20, 30, 0}));

    // V50: only the first of the 256 colours counts: the default two-stop gradient from it.
    std::vector<char> v50(1092, 0);
    // The number and the name fill 35 bytes, and 256 colours of four bytes follow up to 1059,
    // where the opacity starts.
    put16(v50.data(), 4);
    std::memcpy(v50.data() + 2, "\x03New", 4);
    for (int t = 0; t < 256; ++t) {
        // The ramp gives every tone its own colour, so using a tone other than the first would be
        // noticed. Tone 0 is {0, 255, 0, 0}.
        v50[35 + 4 * t] = static_cast<char>(t);
        v50[36 + 4 * t] = static_cast<char>(255 - t);
    }
    put16(v50.data() + 1059, 255);
    put16(v50.data() + 1061, 2);
    v50[1063] = 1;
    ASSERT_EQ(it->SetFromPtr(v50.data(), static_cast<long>(v50.size()), 50), 0);
    auto expected = item();
    setColor(*expected, {0, 255, 0, 0});
    EXPECT_EQ(std::memcmp(it->GetChannelGradient(), expected->GetChannelGradient(),
                          sizeof(qorTypes::TGradient)), 0);
    EXPECT_EQ(it->GetChannelNo(), 4);

    // V30 and V40 with a curve length past the record.
    std::vector<char> v40(48, 0);
    // The curve length is in the last four bytes of the 48, so no curve bytes follow and 1000 must
    // be refused.
    put32(v40.data() + 44, 1000);
    EXPECT_EQ(it->SetFromPtr(v40.data(), static_cast<long>(v40.size()), 40), -36);
    // The same bytes under an unknown version number are accepted with 0, so the broken length
    // isn't looked at.
    EXPECT_EQ(it->SetFromPtr(v40.data(), static_cast<long>(v40.size()), 99), 0);
}

// ---- Colour-library data --------------------------------------------------------------------

TEST_F(CColorationItemTest, ColourLibraryDataDropsComputedFieldsAndUpgradesTypes)
{
    auto it = item();
    const std::string gradient(1504, '\0');
    // These fields are the kind the item can compute from its own gradient and profile, so none of
    // them is stored.
    std::vector<char> only = libStream({{100, "Color", "abcd"}, {107, "Gradient", gradient},
                                        {125, "Profile", "sRGB"}});
    ASSERT_EQ(it->SetColorLibData(only.data(), static_cast<long>(only.size())), 0);
    EXPECT_EQ(it->GetColorLibData(), nullptr);
    unsigned int size = 0;
    // Builds a working copy with the computed fields put back, which is why it isn't null although
    // no data is stored.
    char* work = it->GetColorLibDataAddr(&size);
    ASSERT_NE(work, nullptr);
    // The block has 4 bytes in front, and each field costs 6 bytes plus its name and value: 4 + 15
    // + 1518 + 77 + 46 = 1660.
    EXPECT_EQ(size, 4u + (6 + 5 + 4) + (6 + 8 + 1504) + (6 + 7 + 64) + (6 + 7 + 33));

    struct Case { unsigned char type; std::string value; unsigned char expected; };
    // The length of the value decides the new type: type 6 with four bytes becomes 8, but with
    // three it stays 6. Type 9 stays with four bytes and becomes 13 with eight.
    const Case cases[] = {
        {6, "abc", 6}, {6, "abcd", 8}, {12, "abcdefgh", 16}, {9, "abcd", 9},
        {9, "abcdefgh", 13}, {100, "abc", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Type 100 goes under the name of a computed field. With three bytes in place of four it
        // must still be found, with its own length.
        const std::string name = c.type == 100 ? "Color" : "Field";
        std::vector<char> s = libStream({{c.type, name, c.value}});
        ASSERT_EQ(it->SetColorLibData(s.data(), static_cast<long>(s.size())), 0);
        unsigned char pascal[32] = {};
        pascal[0] = static_cast<unsigned char>(name.size());
        std::memcpy(pascal + 1, name.data(), name.size());
        unsigned int length = 0;
        unsigned char type = 0;
        EXPECT_NE(it->GetColorLibFieldDataAddr(pascal, &length, &type), nullptr);
        EXPECT_EQ(type, c.expected);
        EXPECT_EQ(length, c.value.size());
    }
    // The upgrade by value length, as the table gives it.
    EXPECT_EQ(CColorationItem::DataTypev1tov3(13, 9), 13);
    EXPECT_EQ(CColorationItem::DataTypev1tov3(3, 7), 7);
    EXPECT_EQ(CColorationItem::DataTypev1tov3(5, 10), 19);
    EXPECT_EQ(CColorationItem::DataTypev1tov3(8, 27), 10);
    EXPECT_EQ(CColorationItem::DataTypev1tov3(1, 21), 23);
    // The length is the first argument and the type the second, so this is a one-byte value of
    // type 99, which keeps its type.
    EXPECT_EQ(CColorationItem::DataTypev1tov3(1, 99), 99);
    unsigned char missing[] = "\x07Missing";
    EXPECT_EQ(it->GetColorLibFieldDataAddr(missing, nullptr, nullptr), nullptr);
}

TEST_F(CColorationItemTest, ColourLibrarySuffixAndFieldReplacement)
{
    auto it = item();
    std::vector<char> s = libStream({{19, "Name", "\x03Red"}, {2, "Level", "\x01"}});
    // Split for the same reason as other names here: A is a hexadecimal digit and would join the
    // escape.
    unsigned char suffix[] = "\x01" "A";
    ASSERT_EQ(it->SetColorLibData(s.data(), static_cast<long>(s.size()), suffix), 0);
    unsigned char name[] = "\x04Name";
    unsigned int length = 0;
    char* value = it->GetColorLibFieldDataAddr(name, &length, nullptr);
    ASSERT_NE(value, nullptr);
    // The stored value was four bytes, the length byte and "Red". The hyphen, the A and a closing
    // zero add three.
    EXPECT_EQ(length, 4u + 3u);
    // The length byte is 5 for "Red-A" and leaves out the closing zero. The string is built with
    // its length, since it contains that zero.
    EXPECT_EQ(std::string(value, length), std::string("\x05Red-A\0", 7));

    // A long suffix never takes the length byte past 255.
    std::string longName(1, static_cast<char>(250));
    longName += std::string(250, 'n');
    s = libStream({{19, "Name", longName}});
    unsigned char longSuffix[256];
    // 250 characters, a hyphen and 255 more would need a length of 506, which one byte can't hold.
    longSuffix[0] = 255;
    std::memset(longSuffix + 1, 's', 255);
    ASSERT_EQ(it->SetColorLibData(s.data(), static_cast<long>(s.size()), longSuffix), 0);
    value = it->GetColorLibFieldDataAddr(name, &length, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(value[0]), 255);
    // Byte 0 is the length and bytes 1 to 250 are the name, so the hyphen is at 251. That leaves
    // room for four characters of the suffix.
    EXPECT_EQ(value[251], '-');

    // Setting a field of an existing name and type moves it to the end.
    s = libStream({{2, "First", "\x01"}, {2, "Second", "\x02"}});
    ASSERT_EQ(it->SetColorLibData(s.data(), static_cast<long>(s.size())), 0);
    unsigned char first[] = "\x05" "First";
    char v = 9;
    // The name and type match an existing field, so that field is removed and the new one is added
    // after "Second".
    ASSERT_EQ(it->SetColorLibFieldData(&v, 1, first, 2), 0);
    CStreamData walk(it->GetColorLibDataSize());
    unsigned char type, fieldName[256];
    unsigned int m;
    std::vector<std::string> order;
    // Each read moves the marker on to the next field, and a null result ends the walk.
    while (char* data = walk.ReadFieldFromStream(&type, fieldName, &m, it->GetColorLibData())) {
        order.emplace_back(reinterpret_cast<char*>(fieldName + 1), fieldName[0]);
        (void)data;
    }
    // Two names and not three: the old "First" was replaced and not kept beside the new one.
    EXPECT_EQ(order, (std::vector<std::string>{"Second", "First"}));
}

} // namespace
