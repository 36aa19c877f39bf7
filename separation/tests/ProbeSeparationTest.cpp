// ProbeSeparationTest.cpp (separation tests)
// Outside checks of the settings-text separation engine: settings texts, the built-in table,
// pixel results, hostile input, the result cache file and the plain functions.

#include "CVantel.h"
#include "CVantelCache.h"
#include "CVantelIF.h"
#include "CVantelManager.h"
#include "QorVImage.h"
#include "SeparationTestSupport.h"
#include "WVantel.h"
#include "vantel_cfgs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// White at full 16-bit scale, used where the colour itself is of no interest or the result should
// carry no ink.
const uint16_t kWhite[3] = {65535, 65535, 65535};

// Converts pixels with a fresh engine over `s`.
std::vector<uint16_t> convert16(CVantel& s, const std::vector<uint16_t>& rgb)
{
    // The engine works on the caller's settings through a pointer, so `s` has to outlive it, which
    // holds because the engine ends with this function.
    CVantelIF e;
    e.SetContainer(&s);
    const long count = long(rgb.size() / 3);
    const int n = int(std::min<int64_t>(s.GetChannels(), 16));
    // At least one element is allocated so that the pointer stays usable when there are no
    // channels. The fill value makes output that was left unwritten stand out from a real 0.
    std::vector<uint16_t> out(std::max<long>(1, count * n), 0xBEEF);
    long progress = 0;
    EXPECT_EQ(e.RGB16ToMultichannel(rgb.data(), out.data(), count, count, &progress, nullptr, 0),
              0);
    // Drops the spare element again, so callers can compare sizes: 47 pixels with 4 channels give
    // 188 values.
    out.resize(size_t(count * n));
    return out;
}

std::vector<uint16_t> someColours()
{
    // Seven fixed colours: white, black, the three primaries and two mixed ones.
    std::vector<uint16_t> v = {65535, 65535, 65535, 0, 0, 0, 65535, 0, 0, 0, 65535, 0,
                               0, 0, 65535, 30000, 20000, 10000, 5000, 60000, 40000};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so each call
    // returns the same 47 pixels. Comparing the results of two settings depends on that.
    std::mt19937 rng(7);
    for (int i = 0; i < 3 * 40; ++i)
        v.push_back(uint16_t(rng()));
    return v;
}

// Bitwise CRC-32 written out here, so that the expected file names do not depend on the library
// the other manager test uses.
uint32_t crc32Of(const std::string& s)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s)
    {
        c ^= ch;
        // 0 - (c & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string cacheName(const std::string& text)
{
    // The checksum is printed as a signed number, so names with a leading minus are normal.
    return std::to_string(int32_t(crc32Of(text))) + ".dat";
}

// The cache tests use a one-channel setting: its whole cache is 2^24 bytes and quick to build.
const char kOneInk[] = "CHANNELS=1;BLACKMASK=0;";
// One byte for each of the 256 * 256 * 256 colours with a single channel.
const long kCacheBytes1 = 1L << 24;

// Returns false only when the file cannot be opened; an empty file gives true and an empty vector.
// Earlier content of `out` is replaced.
bool fileBytes(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// The colours whose cache entries are compared: index corners and a spread of others.
std::vector<std::array<uint8_t, 3>> sampleColours()
{
    std::vector<std::array<uint8_t, 3>> v = {
        {0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
        {0, 255, 255}, {255, 0, 255}, {15, 16, 15}, {16, 15, 16}, {128, 64, 200}};
    // A fixed seed again, so a difference found in one run can be found again in the next.
    std::mt19937 rng(11);
    for (int i = 0; i < 60; ++i)
        v.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    return v;
}

// Compares a one-channel cache with the uncached results of the settings file `base`.
void expectCacheMatchesUncached(const std::string& base, const std::vector<uint8_t>& data)
{
    // No cache flag is set on this manager, so its values are computed and not read from the file
    // under test.
    CVantelManager plain;
    ASSERT_EQ(plain.SetPreferences(base.c_str(), nullptr, nullptr, 0), 0);
    ASSERT_EQ(plain.GetChannels(), 1);
    for (const auto& c : sampleColours())
    {
        uint8_t want = 0;
        ASSERT_EQ(plain.RGB2Multichannel(c[0], c[1], c[2], &want), 0);
        const size_t at = size_t(CVantelCacheContainer::Index(c[0], c[1], c[2]));
        // The index is checked before the read, so a file that is too short ends the comparison
        // and does not read past the vector.
        ASSERT_LT(at, data.size());
        EXPECT_EQ(data[at], want) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
}

// --- the built-in table, rebuilt from its rule ---------------------------------------------

std::string expectedBuiltIn(const std::string& letters)
{
    // Three inks have fixed hues. The others share the gaps between them: a gap starts at the
    // given hue, spans 120 degrees and is split evenly among the letters present.
    std::map<char, int> hue = {{'C', 180}, {'M', 300}, {'Y', 60}};
    const std::vector<std::pair<std::string, int>> gaps = {{"ROD", 300}, {"G", 60}, {"BV", 180}};
    for (const auto& gap : gaps)
    {
        std::string present;
        for (char c : gap.first)
            if (letters.find(c) != std::string::npos)
                present += c;
        // With R and O in the gap that starts at 300, the steps are 40 and 80 degrees: R gets 340,
        // and O gets 380, which wraps to 20. With one letter the step is 60, so G lands on 120.
        for (size_t i = 0; i < present.size(); ++i)
            hue[present[i]] = (gap.second + int(120 * (i + 1) / (present.size() + 1))) % 360;
    }
    struct Ink { char letter; int channel; int hue; };
    // K is left out because it has no hue, but the other inks keep their position in the name as
    // channel number.
    std::vector<Ink> inks;
    for (size_t ch = 0; ch < letters.size(); ++ch)
        if (letters[ch] != 'K')
            inks.push_back({letters[ch], int(ch), hue[letters[ch]]});
    // Sorted by hue, so that the inks before and after an entry are its neighbours on the colour
    // circle. `inks` keeps the channel order that the text needs.
    std::vector<Ink> circle = inks;
    std::sort(circle.begin(), circle.end(), [](const Ink& a, const Ink& b) { return a.hue < b.hue; });
    // Midpoint going upwards from a to b across 360. From 300 to 60 the distance is 120, half of
    // it is 60, and 300 + 60 wraps to 0.
    auto mid = [](int a, int b) { return (a + ((b - a + 360) % 360) / 2) % 360; };
    char buf[128];
    std::string t = "#_MAXIMUMINK=300;CHANNELS=" + std::to_string(letters.size())
                    + ";COLORWITHBLACK=Y;MAXINK=_MAXIMUMINK;";
    for (const Ink& ink : inks)
    {
        size_t at = 0;
        while (circle[at].letter != ink.letter)
            ++at;
        // The size is added before 1 is subtracted, because the index is unsigned and the first
        // ink has to wrap to the last.
        const Ink& prev = circle[(at + circle.size() - 1) % circle.size()];
        const Ink& next = circle[(at + 1) % circle.size()];
        // The mask rises from the previous ink's hue, is flat between the two midpoints and falls
        // to the next ink's hue. The two neighbours are also the contacts, lower channel first.
        std::snprintf(buf, sizeof buf, "HUEMASK%02d=%d,%d,%d,%d;CHANNEL_CONTACT%02d=%d,%d;",
                      ink.channel, prev.hue, mid(prev.hue, ink.hue), mid(ink.hue, next.hue),
                      next.hue, ink.channel, std::min(prev.channel, next.channel),
                      std::max(prev.channel, next.channel));
        t += buf;
    }
    return t + "BLACKMASK=3;*HUEMASK_LIGHT00=6,50,66;";
}

} // namespace

// --- settings text ---------------------------------------------------------------------------

TEST(ProbeSettingsText, KeysInactiveFormsVariablesAndLists)
{
    int r = 0;
    // The value runs to the semicolon, past the carriage return, and so is no integer.
    EXPECT_EQ(settingsFrom("CHANNELS=4\rCOLORWITHBLACK=Y;")->GetChannels(), 0);

    auto contacts = settingsFrom("CHANNELS=4;*CHANNEL_CONTACT01=0,2;CHANNEL_CONTACT01=0,4;", &r);
    EXPECT_EQ(r, 0);
    // The asterisk on the first entry also blocks the plain second one, so channel 1 has no
    // contact at all.
    EXPECT_EQ(contacts->GetChannelsContactsContainer().GetItemByChannel(1), nullptr);

    settingsFrom("CHANNELS=4;HUEMASK_LIGHT00=6,50,66;", &r);
    EXPECT_EQ(r, -1);
    settingsFrom("CHANNELS=4;*HUEMASK_LIGHT00=6,50,66;", &r);
    EXPECT_EQ(r, 0);

    EXPECT_EQ(settingsFrom("#_A=Y;CHANNELS=4;COLORWITHBLACK=_A;")->GetColorMethod(), 2);
    // A text that is not Y selects method 1. The default is 2, so this also shows that the
    // variable's text arrived.
    EXPECT_EQ(settingsFrom("#_A=Q;CHANNELS=4;COLORWITHBLACK=_A;")->GetColorMethod(), 1);

    // A definition counts only as the first parameter of its line.
    auto first = settingsFrom("CHANNELS=3;\r#_X=5;");
    ASSERT_EQ(first->GetVarContainer().GetNumericItemList().size(), 1u);
    // Numeric variables are stored as numbers, so the text "5" is compared as 5.0.
    EXPECT_EQ(first->GetVarContainer().GetNumericItemList().front().value, 5.0);
    EXPECT_TRUE(settingsFrom("CHANNELS=3;#_X=5;")->GetVarContainer().GetNumericItemList().empty());

    // The first value is the light point, and the next ones are percentages for channels 0, 1 and
    // 2. The final N creates the item switched off.
    auto add = settingsFrom("CHANNELS=4;BLACK_ADD=25,10,20,30,N;", &r);
    EXPECT_EQ(r, 0);
    const CVantelColorAdditionItem* a = add->GetColorAdditionContainer().GetItemByType(0);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->IsEnable());
    EXPECT_EQ(a->GetChannelAddition(0), 6553);
    EXPECT_EQ(a->GetChannelAddition(1), 13107);
    EXPECT_EQ(a->GetChannelAddition(2), 19660);
    EXPECT_EQ(a->GetChannelAddition(3), 0);
}

// Variable references go through a 10-byte buffer (a text value of 10 characters still fits);
// numbers read as "%.2f", so never as integers.
TEST(ProbeSettingsText, VariableReferencesAndEmptyValues)
{
    struct Case { const char* text; int64_t method; int64_t opacity; };
    // Method 1 in the first two rows shows that the text was copied, since an empty value would
    // leave 2. When a name has both a text and a number, the number wins and reads "5.00". An
    // asterisk counts even after the plain entry. A blank after a number spoils it, but one before
    // it does not.
    const Case cases[] = {
        {"#_T=NNNNNNNNN;CHANNELS=4;COLORWITHBLACK=_T;", 1, 0},
        {"#_T=NNNNNNNNNN;CHANNELS=4;COLORWITHBLACK=_T;", 1, 0},
        {"#_A=Y;\r#_A=5;\rCHANNELS=4;COLORWITHBLACK=_A;", 1, 0},
        {"CHANNELS=4;COLORWITHBLACK=;", 2, 0},
        {"#_V=250;CHANNELS=4;MAXINK=_V;", 2, 32767},
        {"#_V=123456789;CHANNELS=4;MAXINK=_V;", 2, 32767},
        {"CHANNELS=4;MAXINK=250;*MAXINK=200;", 2, 0},
        {"CHANNELS=4;MAXINK=250 ;", 2, 32767},
        {"CHANNELS=4;MAXINK= 250;", 2, 16383},
    };
    for (const Case& c : cases)
    {
        auto s = settingsFrom(c.text);
        EXPECT_EQ(s->GetColorMethod(), c.method) << c.text;
        EXPECT_EQ(s->GetOpacity(), c.opacity) << c.text;
    }

    // Extra parameters: empty values change nothing, and their variables are not read.
    auto s = settingsFrom("CHANNELS=4;COLORWITHBLACK=N;MAXINK=250;");
    // _Z is unknown during this second load, so its reference is empty and COLORWITHBLACK keeps
    // the method 1 of the first load.
    const std::string extra = "#_Z=Y;COLORWITHBLACK=_Z;MAXINK=;";
    ASSERT_EQ(s->LoadFromStream(extra.c_str(), long(extra.size())), 0);
    EXPECT_EQ(s->GetColorMethod(), 1);
    EXPECT_EQ(s->GetOpacity(), 16383);

    // Hue-mask tokens are read by their leading digits.
    auto m = settingsFrom("CHANNELS=4;HUEMASK00=60abc,120.5,x,300;");
    const CVantelMaskItem* item = m->GetHueMasksContainer().GetItemPtr(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetBeginRamp().hue, 60);
    EXPECT_EQ(item->GetBeginSustain().hue, 120);
    EXPECT_EQ(item->GetEndSustain().hue, 360);
    // Each hue below the one before it gains 360: x reads as 0 and becomes 360, and then 300 lies
    // below 360 and becomes 660.
    EXPECT_EQ(item->GetEndRamp().hue, 660);
}

TEST(ProbeSettingsText, FileExtensionDecides)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    struct Case { const char* name; int result; int64_t channels; };
    // Only cfg files, in either case, deliver channels. The xml file returns 0 without changing
    // anything, and a name without an extension is refused like an unknown one.
    const Case cases[] = {{"a.cfg", 0, 5}, {"b.CFG", 0, 5}, {"c.xml", 0, 0}, {"d.txt", -1, 0},
                          {"e", -1, 0}};
    for (const Case& c : cases)
    {
        std::ofstream(tmp.path + c.name) << "CHANNELS=5;";
        CVantel s;
        EXPECT_EQ(s.LoadFromFile(tmp.path + c.name), c.result) << c.name;
        EXPECT_EQ(s.GetChannels(), c.channels) << c.name;
    }
    CVantel missing;
    EXPECT_EQ(missing.LoadFromFile(tmp.path + "missing.cfg"), -1);
}

// --- settings model --------------------------------------------------------------------------

TEST(ProbeSettingsModel, DefaultsOpacityRoundsAndMasks)
{
    CVantel fresh;
    EXPECT_EQ(fresh.GetChannels(), 0);
    EXPECT_EQ(fresh.GetColorMethod(), 2);
    EXPECT_EQ(fresh.GetBlackChannel(), 0);
    EXPECT_EQ(fresh.GetOpacity(), 0);
    // Rounding values outside the valid positions, such as -1, read as 0.
    for (int i = -1; i <= 3; ++i)
        EXPECT_EQ(fresh.GetRound(i), 0);

    // The variable row gives 32767 because "300.00" is no strict integer and reads as 0.
    const std::pair<const char*, int64_t> maxInk[] = {
        {"MAXINK=250;", 16383}, {"MAXINK=100;", 32767}, {"MAXINK=200;", 32767},
        {"MAXINK=400;", 0}, {"#_MAXIMUMINK=300;MAXINK=_MAXIMUMINK;", 32767}};
    for (const auto& c : maxInk)
        EXPECT_EQ(settingsFrom(c.first)->GetOpacity(), c.second) << c.first;

    auto m = settingsFrom("CHANNELS=4;HUEMASK01=180,240,0,60;BLACKMASK=3;HUEMASK03=10,20,30,40;");
    const CVantelMaskItem* m1 = m->GetHueMasksContainer().GetItemPtr(1);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->GetBeginRamp().hue, 180);
    EXPECT_EQ(m1->GetBeginSustain().hue, 240);
    EXPECT_EQ(m1->GetEndSustain().hue, 360);
    EXPECT_EQ(m1->GetEndRamp().hue, 420);
    const CVantelMaskItem* m3 = m->GetHueMasksContainer().GetItemPtr(3);
    ASSERT_NE(m3, nullptr);
    // HUEMASK03 sets the hues of the mask that BLACKMASK made, and the type stays 0.
    EXPECT_EQ(m3->GetType(), 0);
    EXPECT_EQ(m3->GetEndRamp().hue, 40);
}

TEST(ProbeSettingsModel, ExtraParametersAppendContactsAndSecondColourCopies)
{
    auto s = settingsFrom("CHANNELS=4;CHANNEL_CONTACT00=1,2;");
    // The new contact for channel 0 joins the first one, and the second colour shows that a later
    // load can also add a kind of item that the first text lacked.
    const std::string extra = "CHANNEL_CONTACT00=1,4;SECOND_COLOR02=5,0,0,Y;";
    ASSERT_EQ(s->LoadFromStream(extra.c_str(), long(extra.size())), 0);
    const auto& list = s->GetChannelsContactsContainer().GetItemList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->GetRightContactchannel(), 2);
    EXPECT_EQ(list[1]->GetRightContactchannel(), 4);
    const CVantelSecondColorItem* sc = s->GetSecondColorsContainer().GetItemByChannel(2);
    ASSERT_NE(sc, nullptr);
    EXPECT_TRUE(sc->IsCopy());
    EXPECT_EQ(sc->GetMaxIntensity(), 100);
    EXPECT_EQ(sc->GetDstChannel(), 5);
}

// A formula gives p = min(value, 100); variables are bound; a failing formula gives t = d2,
// which is what p = 100 gives.
TEST(ProbeSettingsModel, SubstitutionFormulas)
{
    const std::string head =
        "#_K=30;CHANNELS=4;COLORWITHBLACK=Y;BLACKMASK=3;HUEMASK00=60,120,240,300;";
    // Loads the shared text with one formula as the sixth GRAY_SUBST value and returns the
    // converted pixels, so formulas are compared by their effect and not by their number.
    auto run = [&](const std::string& formula) {
        int r = 0;
        auto s = settingsFrom(head + "GRAY_SUBST=50,10,20,30,Y," + formula + ";", &r);
        EXPECT_EQ(r, 0) << formula;
        return convert16(*s, someColours());
    };
    // Each group lists formulas that must give the same pixels as its key. 150 and 1e30 are capped
    // at 100, a division by zero and an overflow end there as well, and the last entry of the
    // first group cannot be parsed.
    const std::vector<std::pair<const char*, std::vector<const char*>>> same = {
        {"100", {"150", "1e30", "1/0", "1e308*10", "2*_NOPE+("}},
        {"60", {"2*_K"}},
        {"30", {"_K"}},
        // A token starting with "_" is a variable reference: an unknown one is empty.
        {"", {"_K*2", "_NOPE"}},
    };
    for (const auto& group : same)
    {
        const auto want = run(group.first);
        for (const char* f : group.second)
            EXPECT_EQ(run(f), want) << f << " against " << group.first;
    }
    // These differences show that the formula has an effect; without them the equal groups above
    // would prove nothing.
    EXPECT_NE(run("60"), run("100"));
    EXPECT_NE(run("0"), run("100"));
    EXPECT_NE(run(""), run("100"));
}

// --- mask tables -----------------------------------------------------------------------------

namespace
{

// Percentage of the 16-bit scale with integer truncation: 50 gives 32767.
int64_t pct(int64_t v) { return v * 65535 / 100; }
// Percentage used for the second bend point. Up to 33 it doubles the value, above that it halves
// the distance to 100: 20 gives 40 and 50 gives 75.
int64_t curveP(int64_t v) { return v <= 33 ? std::min<int64_t>(2 * v, 100) : 100 - (100 - v) / 2; }

// The digital line of the geometry library: one point per step of the longer axis, the shorter
// coordinate advancing when the error term is not negative; table[x] = y, the last point wins.
void rasterise(std::vector<uint16_t>& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    const int64_t sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const bool xLong = dx >= dy;
    const int64_t lng = xLong ? dx : dy, sht = xLong ? dy : dx;
    // The error term compares twice the short side with the long one, so all steps stay in
    // integers.
    int64_t x = x0, y = y0, err = 2 * sht - lng;
    for (int64_t i = 0;; ++i)
    {
        // Points outside the table are skipped, but stepping goes on. On a steep line several
        // points share one x and the last y stays.
        if (x >= 0 && x < 65536)
            t[size_t(x)] = uint16_t(y);
        // Tested after the point is stored, so the end point is included and a segment of length 0
        // still sets one entry.
        if (i == lng)
            break;
        if (xLong)
            x += sx;
        else
            y += sy;
        if (err >= 0)
        {
            if (xLong)
                y += sy;
            else
                x += sx;
            err += 2 * (sht - lng);
        }
        else
            err += 2 * sht;
    }
}

std::vector<uint16_t> table(std::initializer_list<std::array<int64_t, 4>> segments)
{
    // Segments are drawn in the order given, so at a shared x the later one decides.
    std::vector<uint16_t> t(65536, 0);
    for (const auto& s : segments)
        rasterise(t, s[0], s[1], s[2], s[3]);
    return t;
}

// Compares all 65536 entries but prints only the first three differences. The counter still rises
// for each one, so the final check reports the total.
template <class Get>
void expectTable(const std::vector<uint16_t>& want, Get get, const std::string& what)
{
    int bad = 0;
    for (int v = 0; v < 65536; ++v)
        if (get(uint16_t(v)) != want[size_t(v)] && bad++ < 3)
            ADD_FAILURE() << what << " at " << v << ": " << get(uint16_t(v)) << " want "
                          << want[size_t(v)];
    EXPECT_EQ(bad, 0) << what;
}

} // namespace

// Every builder against the same segments drawn by a plain rasteriser; entries no segment
// reaches stay 0.
TEST(ProbeMaskTables, BuildersMatchTheirSegments)
{
    // The values cover both ends of the percentage range, the last point of the doubling part of
    // curveP at 33, and one value on either side.
    for (int64_t v : {0, 20, 33, 50, 100})
    {
        const std::string vs = std::to_string(v);
        // One percentage feeds three kinds of item, so their tables can share the same bend points
        // below.
        auto s = settingsFrom("CHANNELS=4;BLACK_ADD=" + vs + ",10,Y;COLOR_SUBST01=" + vs
                              + ",0,0,0,Y;HUEMASK_LIGHT02=1," + vs + ",80,Y;");
        const CVantelColorAdditionItem* a = s->GetColorAdditionContainer().GetItemByType(0);
        const CVantelColorSubstItem* su = s->GetColorSubstitutionContainer().GetItemByChannel(1);
        const CVantelMaskLightItem* l = s->GetLightMasksContainer().GetItemByChannel(2);
        ASSERT_TRUE(a && su && l) << v;
        // The two bend points. For v = 20, x is 65535 - 13107 = 52428, and ap is 65535 - 26214 =
        // 39321 because curveP turns 20 into 40.
        const int64_t ap = 65535 - pct(curveP(v)), x = 65535 - pct(v);
        expectTable(table({{{0, 0, x, 65535}}, {{x, 65535, 65535, 65535}}}),
                    [&](uint16_t i) { return a->GetValueFromMask(i); }, "addition mask " + vs);
        expectTable(table({{{0, 0, ap, 65535}}, {{ap, 65535, 65535, 65535}}}),
                    [&](uint16_t i) { return a->GetValueFromDarkMask(i); }, "addition dark " + vs);
        expectTable(table({{{0, 65535, ap, 0}}, {{ap, 0, 65535, 0}}}),
                    [&](uint16_t i) { return a->GetValueFromLightMask(i); },
                    "addition light " + vs);
        // Zero up to ap, a ramp to x, then full. Light items use the same dark table, so it is
        // kept for the check further down.
        const auto substDark = table({{{ap, 0, x, 65535}}, {{x, 65535, 65535, 65535}}});
        expectTable(substDark, [&](uint16_t i) { return su->GetValueFromDarkMask(i); },
                    "substitution dark " + vs);
        expectTable(table({{{x, 0, 65535, 65535}}}),
                    [&](uint16_t i) { return su->GetValueFromLightMask(i); },
                    "substitution light " + vs);
        // The light item's third value, 80, sets the level where its table starts: 65535 - 52428 =
        // 13107. The table is flat up to x and then rises to full.
        const int64_t A = 65535 - pct(80);
        expectTable(table({{{0, A, x, A}}, {{x, A, 65535, 65535}}}),
                    [&](uint16_t i) { return l->GetValueFromLightMask(i); }, "light item " + vs);
        expectTable(substDark, [&](uint16_t i) { return l->GetValueFromDarkMask(i); },
                    "light item dark " + vs);
    }
    // Second colours: Y0 = 65535 - sqrt(t / 100) * 100 * 65535 / 100, computed in doubles, then
    // truncated (t = 25 gives 32767.5, so 32767).
    for (int64_t t : {25, 64, 100, 1})
    {
        // The second value, 40, puts the bend at 39321, and the third sets the start level through
        // a square root: 64 gives 0.8 and a level of 13107, and 100 gives 0.
        auto s = settingsFrom("CHANNELS=4;SECOND_COLOR00=1,40," + std::to_string(t) + ",Y;");
        const CVantelSecondColorItem* sc = s->GetSecondColorsContainer().GetItemByChannel(0);
        ASSERT_NE(sc, nullptr);
        const int64_t X = 65535 - pct(40);
        const int64_t y0 = int64_t(65535.0 - std::sqrt(double(t) / 100) * 100 * 65535 / 100);
        expectTable(table({{{0, y0, X, 65535}}, {{X, 65535, 65535, 65535}}}),
                    [&](uint16_t i) { return sc->GetValueFromMask(i); },
                    "second colour t " + std::to_string(t));
    }
}

// --- pixel engine ----------------------------------------------------------------------------

TEST(ProbePixelEngine, BuiltInCmykColours)
{
    CVantelManager m;
    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    struct Case { uint16_t rgb[3]; uint16_t ink[4]; };
    // Values are inverted, so 0 is full ink. Black uses only the black channel, and red uses
    // channels 1 and 2 in full.
    const Case cases[] = {{{65535, 65535, 65535}, {65535, 65535, 65535, 65535}},
                          {{0, 0, 0}, {65535, 65535, 65535, 0}},
                          {{65535, 0, 0}, {65535, 0, 0, 65535}}};
    for (const Case& c : cases)
    {
        // The start value 1 is in none of the expected results, so a channel that is not written
        // is noticed.
        uint16_t out[4] = {1, 1, 1, 1};
        ASSERT_EQ(m.RGB16ToMultichannel(c.rgb, out, 1), 0);
        EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(c.ink, c.ink + 4))
            << c.rgb[0] << "," << c.rgb[1] << "," << c.rgb[2];
    }
}

TEST(ProbePixelEngine, UnwrittenChannelMaskLevelAndEmptyCall)
{
    // Six channels, of which only 1 has a hue mask and 3 is black.
    auto s = settingsFrom("CHANNELS=6;BLACKMASK=3;HUEMASK01=180,240,0,60;");
    const auto out = convert16(*s, {65535, 65535, 65535});
    ASSERT_EQ(out.size(), 6u);
    // Channels without a mask end as 0 even for white, where the black channel gives 65535. The
    // engine clears them and does not leave the caller's values.
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[3], 65535);

    CVantelIF e;
    e.SetContainer(s.get());
    // The hue is given as a fraction of a turn. The mask falls from 360 to 420, and 10 degrees
    // counts as 370 there, so 50 of the 60 degrees remain: about 54612.
    EXPECT_NEAR(e.GetMaskValue(1, 10.0 / 360.0), 65535.0 * 50 / 60, 1.0);
    // A call for no pixels succeeds and leaves the progress counter as it was.
    long progress = 7;
    uint16_t dst[6] = {};
    EXPECT_EQ(e.RGB16ToMultichannel(kWhite, dst, 10, 0, &progress, nullptr, 0), 0);
    EXPECT_EQ(progress, 7);
}

TEST(ProbePixelEngine, FilterByteHonoursPlaneSteps)
{
    CVantelManager m;
    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    // Two source pixels stored planar (plane step 2), destination with plane step 2.
    uint8_t src[6] = {255, 200, 0, 10, 0, 90}; // R0 R1 G0 G1 B0 B1
    uint8_t dst[16];
    // The fill pattern shows whether bytes between the planes are written.
    std::memset(dst, 0xAB, sizeof dst);
    qorTypes::TImageRect sb = {}, db = {};
    sb.version = db.version = 2;
    sb.bounds = {0, 0, 1, 2};
    db.bounds = {0, 0, 1, 2};
    // Channels are counted from 0, so the last one is 2 for RGB and 3 for the four inks.
    sb.lastChannel = 2;
    db.lastChannel = 3;
    sb.stepCols = 1;
    sb.stepRows = 2;
    sb.stepPlanes = 2;
    db.stepPlanes = 2;
    // Four channels with a plane step of 2 take 8 bytes per pixel, so the two pixels fill the 16
    // bytes of `dst`.
    db.stepCols = 8;
    db.stepRows = 16;
    sb.data = src;
    db.data = dst;
    const qorTypes::VRect rect = {0, 0, 1, 2};
    ASSERT_EQ(m.GetFilter()->FilterByte(&sb, &db, &rect, &rect, nullptr), 0);
    for (int p = 0; p < 2; ++p)
    {
        uint8_t want[4];
        // The expected values come from the one-colour call, with the components picked out of the
        // planar source two bytes apart.
        ASSERT_EQ(m.RGB2Multichannel(src[p], src[2 + p], src[4 + p], want), 0);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(dst[p * 8 + c * 2], want[c]) << "pixel " << p << " channel " << c;
            EXPECT_EQ(dst[p * 8 + c * 2 + 1], 0xAB) << "pixel " << p << " gap " << c;
        }
    }
}

// --- bounds and hostile settings -------------------------------------------------------------

TEST(ProbeBounds, ChannelCountsAreClamped)
{
    // Readable numbers are clamped to 0 to 16, but one that does not fit an integer counts as 0
    // and not as a large value, so it gives 0 and not 16.
    const std::pair<const char*, int64_t> cases[] = {
        {"CHANNELS=0;", 0}, {"CHANNELS=16;", 16}, {"CHANNELS=17;", 16}, {"CHANNELS=20;", 16},
        {"CHANNELS=-3;", 0}, {"CHANNELS=99999999999999999999;", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(settingsFrom(c.first)->GetChannels(), c.second) << c.first;
}

TEST(ProbeBounds, OutOfRangeItemsLeaveValidChannels)
{
    // Each hostile text is loaded over VNT_PARAM_CMYK as extra parameters.
    const std::string base = vantel_cfgs[0].text;
    // Result of the untouched built-in text, which each row below has to reproduce on its valid
    // channels.
    const auto want = convert16(*settingsFrom(base), someColours());
    // blackMoves marks rows that point black at a channel outside the four, so that channel 3 is
    // no longer written as black and cannot be compared.
    struct Case { std::string text; bool blackMoves; };
    const Case hostile[] = {
        {"HUEMASK05=10,20,30,40;", false},
        {"CHANNEL_CONTACT00=0,255;", false},
        {"CHANNEL_CONTACT01=200,2;", false},
        {"CHANNEL_CONTACT09=0,1;", false},
        {"SECOND_COLOR07=9,0,0,Y;", false},
        {"SECOND_COLOR01=9,0,0,Y;", false},
        {"HUEMASK_LIGHT02=40,50,60,Y;", false},
        {"COLOR_ADD09=20,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,Y;", false},
        {"COLOR_SUBST12=20,5,5,5,Y;", false},
        {"BLACKMASK=9;", true},
        {"BLACKMASK=-2;", true},
    };
    for (const Case& h : hostile)
    {
        auto s = settingsFrom(base);
        // Entries that refer to channels past the count still load with 0; they are accepted and
        // then have no effect on the output.
        ASSERT_EQ(s->LoadFromStream(h.text.c_str(), long(h.text.size())), 0) << h.text;
        ASSERT_EQ(s->GetChannels(), 4) << h.text;
        const auto got = convert16(*s, someColours());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            // i % 4 is the channel of an interleaved value, so only channel 3 is left out, and
            // only for the rows that move black.
            if (!h.blackMoves || i % 4 != 3)
            {
                EXPECT_EQ(got[i], want[i]) << h.text << " pixel " << i / 4 << " channel " << i % 4;
            }
        }
    }
    // Long variable names and lists before a built-in text leave it loading.
    const std::string longList = "ROUND=" + std::string(300, '1') + ",2,3;";
    const std::string longVar = "#_" + std::string(60, 'V') + "=7;";
    const std::string longContact = "CHANNEL_CONTACT00=" + std::string(300, '1') + ",2;";
    // These texts come first, so that the built-in settings are read after the overlong part and
    // would suffer from any damage it did.
    for (const std::string& h : {longVar, longList, longContact})
    {
        int r = 0;
        auto s = settingsFrom(h + base, &r);
        EXPECT_EQ(r, 0) << h;
        EXPECT_EQ(s->GetChannels(), 4) << h;
        // The pixels are not compared; convert16 itself checks that the engine returns 0.
        convert16(*s, someColours());
    }
}

TEST(ProbeBounds, HostileTextsLoadWithoutMemoryErrors)
{
    // The fixed seed keeps the random bytes, which may include zeros and separators, the same in
    // each run.
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    std::string garbage(4096, '\0');
    for (char& c : garbage)
        c = char(rng());
    texts.push_back(garbage);
    texts.push_back("HUEMASK00=" + std::string(1 << 20, '9') + ";CHANNELS=4;");
    // The value has no closing semicolon, so it runs to the end of a text of about a million
    // characters.
    texts.push_back("CHANNELS=" + std::string(1 << 20, '4'));
    // Far more values than the sixteen channels an addition item can serve.
    std::string manyTokens = "CHANNELS=4;BLACK_ADD=10";
    for (int i = 0; i < 2000; ++i)
        manyTokens += ",5";
    texts.push_back(manyTokens + ",Y;");
    std::string manyCommas = "CHANNELS=4;GRAY_SUBST=" + std::string(5000, ',') + ";";
    texts.push_back(manyCommas);
    // Each definition has its own line, because only the first parameter of a line defines a
    // variable. MAXINK then refers to the last of the 3000.
    std::string manyVars;
    for (int i = 0; i < 3000; ++i)
        manyVars += "#_V" + std::to_string(i) + "=" + std::to_string(i) + ";\r";
    texts.push_back(manyVars + "CHANNELS=4;MAXINK=_V2999;");
    texts.push_back("#" + std::string(100000, '_') + "=" + std::string(100000, 'x') + ";\r"
                    + "CHANNELS=4;COLORWITHBLACK=" + std::string(100000, '_') + ";");
    texts.push_back("#_N=" + std::string(5000, '9') + ";\rCHANNELS=4;MAXINK=_N;"
                    "GRAY_SUBST=_N,_N,_N,_N,_N,_N;");
    texts.push_back("CHANNELS=4;GRAY_SUBST=50,10,20,30,Y,0/0;COLOR_SUBST00=50,1,1,1,Y,-1e300;"
                    "BLACKMASK=3;HUEMASK00=1,2,3,4;");
    // Negative numbers, values beyond 16 bits and hues past a full turn, all on the highest
    // channel number that is valid.
    texts.push_back("CHANNELS=16;ROUND=99999999,-5,70000;HUEMASK15=-40,999999,-1,4000000000;"
                    "BLACKMASK=15;CHANNEL_CONTACT15=14,0;");
    for (const std::string& t : texts)
    {
        int r = 0;
        auto s = settingsFrom(t, &r);
        // The load result is not judged, since some of these texts may fail. What has to hold is a
        // channel count of 0 to 16 and a conversion that returns 0.
        const int64_t n = s->GetChannels();
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 16);
        convert16(*s, someColours());
    }
}

TEST(ProbeBounds, TextWithoutTerminatorIsReadToItsLength)
{
    const std::string t = "CHANNELS=4";
    // A heap block of exactly the text's size without a terminator, so that a memory checker would
    // report a read of one byte too many.
    std::unique_ptr<char[]> exact(new char[t.size()]);
    std::memcpy(exact.get(), t.data(), t.size());
    CVantel s;
    EXPECT_EQ(s.LoadFromStream(exact.get(), long(t.size())), 0);
    EXPECT_EQ(s.GetChannels(), 4);
    CVantel shortened;
    // Ten bytes of this text are "CHANNELS=4", so a result of 45 would mean that the given length
    // was ignored.
    EXPECT_EQ(shortened.LoadFromStream("CHANNELS=45;", 10), 0);
    EXPECT_EQ(shortened.GetChannels(), 4);
}

// --- manager ---------------------------------------------------------------------------------

TEST(ProbeManager, NamesFilesAndFailures)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::ofstream(tmp.path + "own.cfg") << "CHANNELS=5;";
    std::ofstream(tmp.path + "NOT_BUILT_IN") << "CHANNELS=5;";
    const std::string cfg = tmp.path + "own.cfg";
    const std::string bare = tmp.path + "NOT_BUILT_IN";
    const std::string folderCfg = tmp.path + "folder.cfg";
    // A folder with a cfg name passes the test of the extension and has to fail when it is read.
    ASSERT_EQ(mkdir(folderCfg.c_str(), 0700), 0);
    const std::string emptyCfg = tmp.path + "empty.cfg";
    // An empty settings file is valid: the load returns 0 and leaves 0 channels.
    std::ofstream(emptyCfg).flush();
    // The table borrows the characters of the path strings above, which therefore have to stay
    // alive and unchanged during the loop.
    struct Case { const char* base; int result; int channels; };
    const Case cases[] = {{"VNT_PARAM_CMYK", 0, 4}, {"VNT_PARAM_CMYKROVG", 0, 8},
                          {"vnt_param_cmyk", -1, 0}, {cfg.c_str(), 0, 5},
                          {bare.c_str(), -1, 0}, {"NOT_BUILT_IN", -1, 0}, {nullptr, -1, 0},
                          {"", -1, 0},
                          {folderCfg.c_str(), -1, 0}, {emptyCfg.c_str(), 0, 0}};
    for (const Case& c : cases)
    {
        CVantelManager m;
        EXPECT_EQ(m.SetPreferences(c.base, nullptr, nullptr, 0), c.result)
            << (c.base ? c.base : "null");
        EXPECT_EQ(m.GetChannels(), c.channels) << (c.base ? c.base : "null");
        if (c.result != 0)
        {
            uint8_t out[16] = {};
            const uint8_t rgb[3] = {1, 2, 3};
            EXPECT_EQ(m.GetFilter(), nullptr);
            // Without an engine the manager reports 0, which differs from the plain functions,
            // where the same state gives -1.
            EXPECT_EQ(m.RGB8ToMultichannel(rgb, out, 1), 0);
        }
    }

    // A failed reload empties a working manager.
    CVantelManager m;
    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    // The light mask has three of its four values, so the load fails. The earlier settings are
    // dropped and not restored.
    EXPECT_EQ(m.SetPreferences("VNT_PARAM_CMYK", "HUEMASK_LIGHT00=6,50,66;", nullptr, 0), -1);
    EXPECT_EQ(m.GetChannels(), 0);
    EXPECT_EQ(m.GetFilter(), nullptr);

    // A base over 255 characters.
    const std::string longBase(300, 'A');
    EXPECT_EQ(m.SetPreferences((tmp.path + longBase + ".cfg").c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(m.SetPreferences(longBase.c_str(), nullptr, nullptr, 0), -1);
}

TEST(ProbeManager, EnumerationOneColourAndCounts)
{
    CVantelManager m;
    std::vector<std::string> names;
    auto cb = [](const char* name, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(name);
        // The callback in the other manager test returns 0 and receives all 57 names too, so
        // neither value ends the enumeration.
        return 1;
    };
    EXPECT_TRUE(m.EnumCfgs(cb, &names));
    ASSERT_EQ(names.size(), 57u);
    for (int i = 0; i < 57; ++i)
        EXPECT_EQ(names[i], vantel_cfgs[i].name);
    EXPECT_FALSE(m.EnumCfgs(nullptr, nullptr));

    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", nullptr, nullptr, 0), 0);
    uint8_t out[4] = {};
    EXPECT_EQ(m.RGB2Multichannel(255, 255, 255, out), 0);
    for (uint8_t v : out)
        EXPECT_EQ(v, 255);
    // A null destination gives -1 once settings are loaded.
    EXPECT_EQ(m.RGB2Multichannel(1, 2, 3, nullptr), -1);

    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dst[8];
    // The pattern is checked at the end to show that none of the refused calls wrote to the
    // destination.
    std::memset(dst, 0x5A, sizeof dst);
    EXPECT_EQ(m.RGB8ToMultichannel(rgb, dst, 0), -1);
    EXPECT_EQ(m.RGB8ToMultichannel(nullptr, dst, 1), -1);
    EXPECT_EQ(m.RGB8ToMultichannel(rgb, nullptr, 1), -1);
    EXPECT_EQ(m.RGB8ToMultichannel(rgb, dst, -2), -1);
    uint16_t d16[8];
    const uint16_t s16[6] = {};
    EXPECT_EQ(m.RGB16ToMultichannel(s16, d16, -2), -1);
    for (uint8_t v : dst)
        EXPECT_EQ(v, 0x5A);
}

// Settings with fewer channels than the three RGB components, where output for a pixel is smaller
// than its input.
TEST(ProbeManager, EightBitPathWithFewChannels)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    for (int n : {0, 1, 2})
    {
        const std::string path = tmp.path + "n" + std::to_string(n) + ".cfg";
        std::ofstream(path) << "CHANNELS=" << n << ";BLACKMASK=0;HUEMASK00=60,120,240,300;";
        CVantelManager m;
        ASSERT_EQ(m.SetPreferences(path.c_str(), nullptr, nullptr, 0), 0);
        // The output has room for two channels of 5000 pixels plus 16 guard bytes.
        std::vector<uint8_t> rgb(3 * 5000, 77), out(2 * 5000 + 16, 0xCD);
        EXPECT_EQ(m.RGB8ToMultichannel(rgb.data(), out.data(), 5000), 0) << n;
        // Only n * 5000 bytes may change. With no channels the whole buffer has to keep its
        // pattern.
        for (size_t i = size_t(n) * 5000; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xCD) << "channels " << n << " byte " << i;
    }
}

TEST(ProbeManager, TextsAndBuffers)
{
    CVantelManager m;
    ASSERT_EQ(m.SetPreferences("VNT_PARAM_CMYK", "MAXINK=250;", nullptr, 0), 0);
    char base[256] = "x", extra[1024] = "y";
    EXPECT_EQ(m.GetPreferences(base, extra, nullptr, nullptr), 0);
    EXPECT_STREQ(base, "");
    EXPECT_STREQ(extra, "");
    // The texts above come back empty, but the extra parameter did take effect: MAXINK=250 gives
    // 16383.
    EXPECT_EQ(m.GetDataContainer()->GetOpacity(), 16383);

    const std::string want = cacheName("VNT_PARAM_CMYK");
    // Exactly the name and its terminator. The buffer one byte smaller is refused further down.
    std::vector<char> name(want.size() + 1, '#');
    EXPECT_TRUE(m.GetCacheFileName("VNT_PARAM_CMYK", nullptr, name.data(), name.size()));
    EXPECT_EQ(std::string(name.data()), want);
    std::vector<char> tight(want.size(), '#');
    EXPECT_FALSE(m.GetCacheFileName("VNT_PARAM_CMYK", nullptr, tight.data(), tight.size()));

    m.SetTemporaryFolder("/some/folder/");
    // The folder text has 13 characters, so 14 bytes are the smallest size that holds it with its
    // terminator.
    char folder[14];
    EXPECT_TRUE(m.GetTemporaryFolder(folder, sizeof folder));
    EXPECT_STREQ(folder, "/some/folder/");
    char small[13];
    EXPECT_FALSE(m.GetTemporaryFolder(small, sizeof small));

    // The length passed in is the buffer size. Three is too small, yet the call returns true
    // because the name exists.
    long length = 3;
    char copy[8] = {};
    EXPECT_TRUE(m.GetCfgByName("VNT_PARAM_CMYK", length, copy)); // too small: nothing copied
    EXPECT_EQ(copy[0], 0);
    // The beginning of a built-in name is not enough, the whole name has to match.
    EXPECT_FALSE(m.GetCfgByName("VNT_PARAM_CMY", length, nullptr));
}

TEST(ProbePixelEngine, MissingSettingsAndOddCounts)
{
    // An engine without settings refuses pixels with -1, but a mask lookup on it gives 0.
    CVantelIF bare;
    uint16_t dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(bare.RGB16ToMultichannel(kWhite, dst, 1, 1, nullptr, nullptr, 0), -1);
    uint8_t src8[3] = {1, 2, 3}, dst8[4] = {};
    qorTypes::TImageRect sb = {}, db = {};
    sb.stepCols = 3;
    sb.stepPlanes = 1;
    sb.data = src8;
    db.stepCols = 4;
    db.stepPlanes = 1;
    db.data = dst8;
    const qorTypes::VRect rect = {0, 0, 1, 1};
    EXPECT_EQ(bare.FilterByte(&sb, &db, &rect, &rect, nullptr), -1);
    EXPECT_EQ(bare.GetMaskValue(-1, 0.5), 0.0);

    auto s = settingsFrom(vantel_cfgs[0].text);
    CVantelIF e;
    e.SetContainer(s.get());
    EXPECT_EQ(e.GetMaskValue(-1, 0.5), 0.0);
    // Channel 9 has no mask in these settings, and such a lookup gives 0 just like a negative
    // channel.
    EXPECT_EQ(e.GetMaskValue(9, 0.5), 0.0);
    long progress = 3;
    // A negative count may return 0 or an error code; what is fixed is that neither the progress
    // counter nor the destination changes.
    EXPECT_LE(e.RGB16ToMultichannel(kWhite, dst, 1, -5, &progress, nullptr, 0), 0);
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(std::vector<uint16_t>(dst, dst + 4), (std::vector<uint16_t>{9, 9, 9, 9}));
    EXPECT_LE(e.RGBToMultichannel(src8, dst8, -5, -5, nullptr, nullptr, 0), 0);
    EXPECT_EQ(e.RGBToMultichannel(src8, dst8, 0, 0, nullptr, nullptr, 0), 0);

    // Progress: one report per percent, in order, ending at 99.
    std::vector<double> seen;
    // The callback has to convert to a plain function pointer and so cannot capture. A static
    // pointer is reachable without capture and is set anew on each run, because `seen` is a local
    // vector.
    static std::vector<double>* sink;
    sink = &seen;
    auto notify = [](double percent, unsigned long) { sink->push_back(percent); return 0; };
    std::vector<uint16_t> rgb(3 * 200, 30000), out(4 * 200);
    progress = 0;
    ASSERT_EQ(e.RGB16ToMultichannel(rgb.data(), out.data(), 200, 200, &progress, notify, 0), 0);
    // The counter reaches the full 200 pixels although the last reported percentage is 99, so a
    // caller must not wait for a report of 100.
    EXPECT_EQ(progress, 200);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 99.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// --- built-in table --------------------------------------------------------------------------

TEST(ProbeBuiltIns, EveryTextFollowsTheRule)
{
    for (int i = 0; i < kVantelCfgCount; ++i)
    {
        const std::string name = vantel_cfgs[i].name;
        const std::string text = vantel_cfgs[i].text;
        // The letters behind the prefix are the only input of the rule, so a new table entry needs
        // no extra expectation here.
        const std::string letters = name.substr(std::strlen("VNT_PARAM_"));
        EXPECT_LE(text.size(), 435u) << name;
        EXPECT_EQ(text.find('\r'), std::string::npos) << name;
        // The whole text is compared, so the order of the keys has to match the rule as well as
        // the values.
        EXPECT_EQ(text, expectedBuiltIn(letters)) << name;

        CVantelManager m;
        ASSERT_EQ(m.SetPreferences(name.c_str(), nullptr, nullptr, 0), 0) << name;
        CVantel* s = m.GetDataContainer();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetChannels(), int64_t(letters.size())) << name;
        // One mask per ink but K, plus the black mask.
        EXPECT_EQ(s->GetHueMasksContainer().CountItems(), int64_t(letters.size())) << name;
        EXPECT_EQ(s->GetChannelsContactsContainer().CountItems(), letters.size() - 1) << name;
        // The light mask in each text carries an asterisk and creates no item.
        EXPECT_TRUE(s->GetLightMasksContainer().IsEmpty()) << name;
        long length = 0;
        EXPECT_TRUE(m.GetCfgByName(name.c_str(), length, nullptr));
        EXPECT_EQ(length, long(text.size()));
    }
}

// --- plain functions and the image operation ------------------------------------------------

TEST(ProbePlainFunctions, NullHandlesAndCounts)
{
    // Null handles are accepted by each of these functions. The settings functions return 0 for
    // them, and only the conversion reports -1.
    EXPECT_EQ(qor_GetChannels(nullptr), 0);
    EXPECT_EQ(qor_SetFlags(nullptr, 1), 0);
    EXPECT_EQ(qor_SetPreferences(nullptr, "VNT_PARAM_CMYK", ""), 0);
    qor_EndVantel(nullptr);
    uint16_t in[3] = {65535, 0, 0}, out[4] = {};
    EXPECT_EQ(qor_RGB2Multichannel(nullptr, in, out, 1), -1);

    void* h = qor_InitVantel();
    ASSERT_NE(h, nullptr);
    // A new handle has no settings yet, and converting with it is an error.
    EXPECT_EQ(qor_RGB2Multichannel(h, in, out, 1), -1); // no engine yet
    EXPECT_EQ(qor_SetPreferences(h, "VNT_PARAM_CMYK", ""), 0);
    EXPECT_EQ(qor_GetChannels(h), 4);
    EXPECT_EQ(qor_RGB2Multichannel(h, in, out, 0), -1);
    EXPECT_EQ(qor_RGB2Multichannel(h, in, out, -1), -1);
    EXPECT_EQ(qor_RGB2Multichannel(h, nullptr, out, 1), -1);
    EXPECT_EQ(qor_RGB2Multichannel(h, in, nullptr, 1), -1);
    EXPECT_EQ(qor_RGB2Multichannel(h, in, out, 1), 0);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), (std::vector<uint16_t>{65535, 0, 0, 65535}));
    // An unknown name still returns 0 here, so a caller finds out about the failure only from the
    // channel count, which drops to 0. The former engine is gone, and conversion gives -1.
    EXPECT_EQ(qor_SetPreferences(h, "unknown", ""), 0);
    EXPECT_EQ(qor_GetChannels(h), 0);
    EXPECT_EQ(qor_RGB2Multichannel(h, in, out, 1), -1);
    qor_EndVantel(h);
}

TEST(ProbeImageOperation, SixteenBitRgbSeparates)
{
    // Two RGB pixels, white and pure red, laid out as an image 2 wide and 1 high.
    uint16_t pixels[6] = {65535, 65535, 65535, 65535, 0, 0};
    QorVImage in(pixels, 2, 1, 3, vips::VImage::FMTUSHORT);
    // The image is marked as 16-bit RGB before the operation sees it.
    in.image()->Type = VIPS_INTERPRETATION_RGB16;
    char base[] = "VNT_PARAM_CMYK";
    char extra[] = "";
    QorVImage out = in.qorVantel(base, extra).write();
    ASSERT_EQ(out.Bands(), 4);
    ASSERT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
    std::vector<uint16_t> got(8);
    // Two pixels with four channels of two bytes each make 16 bytes.
    ASSERT_EQ(out.copy2mem(reinterpret_cast<char*>(got.data()), 16), 16);
    // White leaves all four inks at 65535, and red uses full ink in channels 1 and 2.
    EXPECT_EQ(got, (std::vector<uint16_t>{65535, 65535, 65535, 65535, 65535, 0, 0, 65535}));
}

// --- result cache ----------------------------------------------------------------------------
// Written once, reused, truncated files, symbolic links, files of another owner, extra
// parameters and an unusable folder are covered by the manager's own tests; these add the cases
// they leave out.

class ProbeCache : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no test works with an
        // empty folder path.
        ASSERT_FALSE(tmp.path.empty());
        base = tmp.path + "one.cfg";
        std::ofstream(base) << kOneInk;
    }

    // A manager with the cache flag over the test's folder.
    std::unique_ptr<CVantelManager> cached(int* result = nullptr)
    {
        std::unique_ptr<CVantelManager> m(new CVantelManager);
        // Flag and folder come before SetPreferences, which is the call that reads or writes the
        // cache.
        m->SetFlags(CVantelManager::kCacheFlag);
        m->SetTemporaryFolder(tmp.path.c_str());
        const int r = m->SetPreferences(base.c_str(), nullptr, nullptr, 0);
        // A caller that passes `result` judges it alone. The forked child needs this, because a
        // failed expectation there would not reach the parent's test report.
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0);
        return m;
    }

    // The checksum covers the full path of the settings file, so the name differs from one
    // temporary folder to the next.
    std::string name() const { return cacheName(base); }
    std::string path() const { return tmp.path + name(); }

    void expectGoodFile(const std::string& p)
    {
        struct stat st;
        // lstat looks at the entry itself, so a link to a good file would not pass as a regular
        // file.
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        // Checked before the content is read, since the comparison expects one byte for each
        // colour.
        ASSERT_EQ(st.st_size, kCacheBytes1);
        std::vector<uint8_t> data;
        ASSERT_TRUE(fileBytes(p, data));
        expectCacheMatchesUncached(base, data);
    }

    // Only the files named, nothing left over from writing.
    void expectOnly(const std::vector<std::string>& names)
    {
        std::vector<std::string> seen;
        // The deleter closes the pipe on each way out and is not called when popen returned null.
        // The -A option also lists dot files, so a hidden temporary file would be seen.
        std::unique_ptr<FILE, int (*)(FILE*)> ls(popen(("ls -A '" + tmp.path + "'").c_str(), "r"),
                                                 pclose);
        char line[512];
        while (ls && std::fgets(line, sizeof line, ls.get()))
        {
            std::string s(line);
            // Removes the line end that fgets keeps.
            s.erase(s.find_last_not_of('\n') + 1);
            seen.push_back(s);
        }
        std::vector<std::string> want = names;
        // Both lists are sorted, so callers can name the files in any order.
        std::sort(want.begin(), want.end());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, want);
    }

    // Owns the folder in which the settings file and the cache of one test lie.
    TempFolder tmp;
    std::string base;
};

// A folder at the file's name is neither read nor replaced, and no temporary file is left.
TEST_F(ProbeCache, FolderAtTheNameIsKept)
{
    const std::string p = path();
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    CVantelCache cache;
    EXPECT_FALSE(cache.Load(p, 4));
    ASSERT_TRUE(cache.SetSize(4));
    // Writing the data may succeed, but a file cannot take the place of a folder, so Save has to
    // report false and remove what it wrote.
    EXPECT_FALSE(cache.Save(p));
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    expectOnly({name(), "one.cfg"});
}

// Two processes writing the same cache at once: each file is put in place whole, and no
// temporary file is left.
TEST_F(ProbeCache, TwoProcessesWriteAtOnce)
{
    const std::string p = path();
    pid_t kids[2];
    for (int i = 0; i < 2; ++i)
    {
        kids[i] = fork();
        ASSERT_GE(kids[i], 0);
        if (kids[i] == 0)
        {
            CVantelCache cache;
            bool ok = cache.SetSize(size_t(kCacheBytes1));
            // Each child fills its cache with its own value, 1 or 2, so a file put together from
            // both writers would be visible.
            if (ok)
                std::memset(cache.GetPtrData(), i + 1, size_t(kCacheBytes1));
            // Four saves per child raise the chance that the two really overlap.
            for (int round = 0; ok && round < 4; ++round)
                ok = cache.Save(p);
            // _exit leaves the child at once, without running the test framework's code or the
            // destructors of objects that belong to the parent.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t k : kids)
    {
        int status = 0;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<uint8_t> data;
    ASSERT_TRUE(fileBytes(p, data));
    ASSERT_EQ(long(data.size()), kCacheBytes1);
    EXPECT_TRUE(data.front() == 1 || data.front() == 2);
    // Which child comes last is open, but each byte has to equal the first one, so the file stems
    // from a single writer.
    EXPECT_EQ(std::count(data.begin(), data.end(), data.front()), kCacheBytes1);
    CVantelCache back;
    EXPECT_TRUE(back.Load(p, size_t(kCacheBytes1)));
    expectOnly({name(), "one.cfg"});
}

// A pipe at the file's name must not block the engine: it is no regular file, so it is
// replaced like any other bad file.
TEST_F(ProbeCache, PipeAtTheNameDoesNotBlock)
{
    const std::string p = path();
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    // The load runs in a child because a blocked open would otherwise stop the test itself.
    const pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0)
    {
        int r = 1;
        auto m = cached(&r);
        _exit(r == 0 && m->GetChannels() == 1 ? 0 : 1);
    }
    // The child counts as blocked when it sits in openat (syscall 257 on x86-64) for a second;
    // a writer opening the pipe then releases it.
    bool blockedOnPipe = false;
    int inOpen = 0;
    int status = 0;
    // At most 6000 rounds of a tenth of a second, so the child has about ten minutes.
    for (int i = 0; i < 6000; ++i)
    {
        const pid_t done = waitpid(kid, &status, WNOHANG);
        if (done == kid)
            break;
        std::string call;
        // The first word of this file is the number of the system call the process is in.
        std::ifstream(("/proc/" + std::to_string(kid) + "/syscall").c_str()) >> call;
        // Only consecutive samples count. Ten of them at a tenth of a second make the second named
        // above, while a short open resets the count.
        inOpen = call == "257" ? inOpen + 1 : 0;
        if (inOpen >= 10)
        {
            blockedOnPipe = true;
            // Opening for writing without blocking succeeds only when a reader is waiting. It
            // releases the child and cannot hang the parent.
            const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            inOpen = 0;
        }
        usleep(100000);
    }
    // A child that was collected in the loop makes this call return -1 and leaves `status` as it
    // was, so 0 means that it is still running. It is then killed and collected.
    if (waitpid(kid, &status, WNOHANG) == 0)
    {
        kill(kid, SIGKILL);
        waitpid(kid, &status, 0);
        FAIL() << "the engine did not finish";
    }
    EXPECT_FALSE(blockedOnPipe) << "the engine waited in open() on the pipe";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The pipe has been replaced by a regular cache file with correct content, and the folder
    // holds no other new entry.
    expectGoodFile(p);
    expectOnly({name(), "one.cfg"});
}
