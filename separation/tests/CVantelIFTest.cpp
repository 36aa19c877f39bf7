// CVantelIFTest.cpp (separation tests)
// The mask tables of the items and the pixel engine: known colours, hue masks, memo, progress,
// the 8-bit path and the band filter.

#include "CVantelIF.h"
#include "vantel_cfgs.h"

#include "SeparationTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Checks the item mask tables and the engine that turns RGB into inks. The engine tests load a
// built-in or handwritten settings text, attach it to a CVantelIF and compare the inks with worked
// values or with the result of a plain setting. Ink values are inverted: 65535 is no ink and 0 is
// full ink. The settings object has to outlive the conversions, since the engine receives only a
// pointer to it.
std::unique_ptr<CVantel> builtin(const char* name)
{
    for (const VantelCfg& cfg : vantel_cfgs)
        if (std::string(cfg.name) == name)
            return settingsFrom(cfg.text);
    return nullptr;
}

// Converts one pixel into n channels. The output is filled with 0xABCD beforehand, so a channel
// the engine fails to write stands out in the comparisons.
std::vector<uint16_t> convert(CVantelIF& engine, uint16_t r, uint16_t g, uint16_t b, int n)
{
    const uint16_t rgb[3] = {r, g, b};
    std::vector<uint16_t> out(n, 0xABCD);
    EXPECT_EQ(engine.RGB16ToMultichannel(rgb, out.data(), 1, 1, nullptr, nullptr, 0), 0);
    return out;
}

} // namespace

TEST(CVantelItems, MaskTablesAtSegmentEndsAndInside)
{
    struct Case
    {
        const char* name;
        // Points into an item declared below, so the items must stay alive until the loop has run.
        const VantelTable* table;
        int x;
        int value;
    };
    CVantelColorAdditionItem add;
    add.SetColorAddAndColorSubstMasks(25);       // a = 65535 - pct(P(25) = 50) = 32768
    add.SetMask(25);                              // x = 65535 - 16383 = 49152
    CVantelColorSubstItem subst;
    subst.SetDarkMask(50);                        // xa = 65535 - pct(75) = 16384, xb = 32768
    subst.SetLightMask(50);                       // x = 32768
    CVantelMaskLightItem light;
    light.SetLightMask(50, 80);                   // A = 13108, X = 32768
    CVantelSecondColorItem second;
    second.SetMask(50, 25);                       // X = 32768, Y0 = trunc(32767.5) = 32767
    const Case cases[] = {
        {"add dark start", &add.GetDarkMask(), 0, 0},
        {"add dark knee", &add.GetDarkMask(), 32768, 65535},
        {"add dark inside", &add.GetDarkMask(), 16384, 32767},
        {"add dark end", &add.GetDarkMask(), 65535, 65535},
        {"add light start", &add.GetLightMask(), 0, 65535},
        {"add light knee", &add.GetLightMask(), 32768, 0},
        {"add light end", &add.GetLightMask(), 65535, 0},
        {"add mask knee", &add.GetMask(), 49152, 65535},
        {"add mask start", &add.GetMask(), 0, 0},
        {"subst dark before", &subst.GetDarkMask(), 16383, 0},      // no segment reaches it
        {"subst dark start", &subst.GetDarkMask(), 16384, 0},
        {"subst dark inside", &subst.GetDarkMask(), 24576, 32769},   // last point of the x
        {"subst dark knee", &subst.GetDarkMask(), 32768, 65535},
        {"subst dark end", &subst.GetDarkMask(), 65535, 65535},
        {"subst light before", &subst.GetLightMask(), 100, 0},
        {"subst light start", &subst.GetLightMask(), 32768, 0},
        {"subst light end", &subst.GetLightMask(), 65535, 65535},
        {"light light start", &light.GetLightMask(), 0, 13108},
        {"light light flat", &light.GetLightMask(), 20000, 13108},
        {"light light end", &light.GetLightMask(), 65535, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance of 1 absorbs rounding. The steep "subst dark" ramp rises 65535 over 16384
        // steps, almost 4 per x, so its exact middle, 32767.5, is further than 1 from the expected
        // last point, 32769.
        EXPECT_NEAR((*c.table)[c.x], c.value, 1);
    }
    // The mask climbs from Y0 at 0 to 65535 at X = 32768 and stays there.
    EXPECT_EQ(second.GetValueFromMask(0), 32767);
    EXPECT_EQ(second.GetValueFromMask(32768), 65535);
    EXPECT_EQ(second.GetValueFromMask(65535), 65535);
    CVantelSecondColorItem faint;
    // With 25 giving 50 percent above and 1 giving 10 percent here, both starting values fit ten
    // times the square root of the argument.
    faint.SetMask(50, 1);                         // Y0 = trunc(65535 - 6553.5) = 58981
    EXPECT_EQ(faint.GetValueFromMask(0), 58981);
    // Percentages past the scale put nothing outside the table.
    CVantelColorSubstItem wide;
    // These calls carry no expectation of their own; the test only needs them to return.
    wide.SetDarkMask(-400);
    wide.SetLightMask(1000);
    CVantelSecondColorItem negative;
    negative.SetMask(200, -5);
}

TEST(CVantelIF, KnownColoursOfTheFourInkSetting)
{
    // White leaves all four channels at 65535 and black puts full ink in the last channel alone.
    // Each primary puts full ink in two of the first three, as red does in channels 1 and 2.
    auto s = builtin("VNT_PARAM_CMYK");
    ASSERT_TRUE(s);
    CVantelIF engine;
    engine.SetContainer(s.get());
    struct Case { uint16_t r, g, b; std::vector<uint16_t> inks; };
    const Case cases[] = {
        {65535, 65535, 65535, {65535, 65535, 65535, 65535}},
        {0, 0, 0, {65535, 65535, 65535, 0}},
        {65535, 0, 0, {65535, 0, 0, 65535}},
        {0, 65535, 0, {0, 65535, 0, 65535}},
        {0, 0, 65535, {0, 0, 65535, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        EXPECT_EQ(convert(engine, c.r, c.g, c.b, 4), c.inks);
    }
    // 10 degrees on the 180/240/360/420 mask lies on the last segment.
    EXPECT_NEAR(engine.GetMaskValue(1, 10.0 / 360), 65535.0 * 50 / 60, 1);
    EXPECT_EQ(engine.GetMaskValue(7, 0.5), 0);
}

TEST(CVantelIF, UnwrittenChannelsAreFullInk)
{
    // Only channel 0, through its hue mask, and channel 3, as the black mask, are assigned. The
    // other four are expected at 0, and the filler in convert shows that the engine writes that 0
    // itself.
    auto s = settingsFrom("CHANNELS=6;HUEMASK00=60,120,240,300;BLACKMASK=3;");
    CVantelIF engine;
    engine.SetContainer(s.get());
    const std::vector<uint16_t> out = convert(engine, 65535, 65535, 65535, 6);
    EXPECT_EQ(out, (std::vector<uint16_t>{65535, 0, 0, 65535, 0, 0}));
}

TEST(CVantelIF, MemoProgressAndCounts)
{
    auto s = builtin("VNT_PARAM_CMYK");
    CVantelIF engine;
    std::vector<uint16_t> out(8);
    const uint16_t rgb[6] = {1000, 2000, 3000, 1000, 2000, 3000};
    // Without a settings container the engine refuses to convert and returns -1.
    EXPECT_EQ(engine.RGB16ToMultichannel(rgb, out.data(), 2, 2, nullptr, nullptr, 0), -1);
    engine.SetContainer(s.get());

    struct Log { std::vector<double> percents; } log;
    auto notify = [](double percent, unsigned long data) {
        // The log's address travels through the callback's integer argument, which requires
        // unsigned long to be as wide as a pointer.
        reinterpret_cast<Log*>(data)->percents.push_back(percent);
        return 0;
    };
    long progress = 5;
    // The total is 10 and the pixel count 0, so progress keeps its starting value and no callback
    // is made.
    EXPECT_EQ(engine.RGB16ToMultichannel(rgb, out.data(), 10, 0, &progress, notify,
                                         reinterpret_cast<unsigned long>(&log)), 0);
    EXPECT_EQ(progress, 5);
    EXPECT_TRUE(log.percents.empty());
    EXPECT_EQ(engine.RGB16ToMultichannel(rgb, out.data(), 10, 2, &progress, notify,
                                         reinterpret_cast<unsigned long>(&log)), 0);
    EXPECT_EQ(progress, 7);
    // Progress starts at 5 of 10, and each pixel reports the share reached before it: 5/10 gives
    // 50, 6/10 gives 60. The counter ends at 7.
    EXPECT_EQ(log.percents, (std::vector<double>{50, 60}));
    // Identical pixels give identical inks (the second comes from the memo).
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4, out.begin() + 4));

    // A lift changes the result, and the memo still matches on the input as read.
    auto lifted = settingsFrom(std::string(vantel_cfgs[0].text) + "ROUND=30000,0,0;");
    CVantelIF liftedEngine;
    liftedEngine.SetContainer(lifted.get());
    // The two engines differ in their settings, and the same input must give different inks.
    EXPECT_NE(convert(liftedEngine, 1000, 2000, 3000, 4), convert(engine, 1000, 2000, 3000, 4));
}

TEST(CVantelIF, EightBitPathMatchesTheCore)
{
    auto s = builtin("VNT_PARAM_CMYKROVG");
    CVantelIF engine;
    engine.SetContainer(s.get());
    std::vector<uint8_t> rgb;
    // The steps per pixel are 37, 87 and 137. All are odd, so each component takes all 256 values
    // within the first 256 pixels. Pixel 10 is (114, 102, 90).
    for (int i = 0; i < 300; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<uint8_t>((i * (37 + 50 * c)) & 255));
    std::vector<uint8_t> bytes(300 * 8);
    // In this call the third argument is the number of pixels; in RGB16ToMultichannel it is the
    // fourth, as the progress test shows.
    EXPECT_EQ(engine.RGBToMultichannel(rgb.data(), bytes.data(), 300, 0, nullptr, nullptr, 0), 0);
    for (int i = 0; i < 300; ++i) {
        // Multiplying by 257 stretches 0..255 exactly onto 0..65535.
        const std::vector<uint16_t> wide = convert(engine, rgb[3 * i] * 257, rgb[3 * i + 1] * 257,
                                                   rgb[3 * i + 2] * 257, 8);
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(bytes[i * 8 + c], (wide[c] * 65281u + 8388608u) >> 24) << i << "/" << c;
    }
}

TEST(CVantelIF, BandFilterHonoursStepsAndPlanes)
{
    auto s = builtin("VNT_PARAM_CMYK");
    CVantelIF engine;
    engine.SetContainer(s.get());
    // Source: 2 x 2 planar RGB (plane step 4); pixel (1, 1) is red, (1, 0) white.
    std::vector<uint8_t> src(12, 0);
    // Writes one pixel across the three planes: (1, 1) lands at offsets 3, 7 and 11.
    auto put = [&](int y, int x, uint8_t r, uint8_t g, uint8_t b) {
        src[y * 2 + x] = r;
        src[4 + y * 2 + x] = g;
        src[8 + y * 2 + x] = b;
    };
    put(1, 1, 255, 0, 0);
    put(1, 0, 255, 255, 255);
    qorTypes::TImageRect in{};
    in.version = 2;
    in.bounds = {0, 0, 2, 2};
    // This is the index of the last channel, so 2 means three channels and the 3 used for the
    // destination means four.
    in.lastChannel = 2;
    in.stepCols = 1;
    in.stepRows = 2;
    in.stepPlanes = 4;
    in.data = src.data();
    // Destination: 1 x 3 interleaved pixels of 4 channels, plus a guard pixel.
    std::vector<uint8_t> dst(16, 7);
    // Copying carries the version over; the fields that differ are then overwritten.
    qorTypes::TImageRect out = in;
    out.bounds = {0, 0, 1, 4};
    out.lastChannel = 3;
    out.stepCols = 4;
    out.stepRows = 16;
    out.stepPlanes = 1;
    out.data = dst.data();
    // Rectangles run top, left, bottom, right with exclusive ends. This one takes row 1, columns 0
    // and 1, and dstRect places them at row 0, columns 1 and 2.
    const qorTypes::VRect srcRect = {1, 0, 2, 2};
    const qorTypes::VRect dstRect = {0, 1, 1, 3};
    ASSERT_EQ(engine.FilterByte(&in, &out, &srcRect, &dstRect, nullptr), 0);
    // The white pixel comes first and the red one second. The untouched 7s on both sides show that
    // nothing was written outside dstRect.
    EXPECT_EQ(dst, (std::vector<uint8_t>{7, 7, 7, 7, 255, 255, 255, 255, 255, 0, 0, 255,
                                         7, 7, 7, 7}));
    CVantelIF empty;
    EXPECT_EQ(empty.FilterByte(&in, &out, &srcRect, &dstRect, nullptr), -1);
}

namespace
{

// Builds new settings and a new engine on every call, so no remembered pixel can carry over from
// one setting to the next. The length of the result follows the channel count of the text.
std::vector<uint16_t> inksOf(const std::string& text, uint16_t r, uint16_t g, uint16_t b)
{
    auto s = settingsFrom(text);
    CVantelIF engine;
    engine.SetContainer(s.get());
    return convert(engine, r, g, b, static_cast<int>(s->GetChannels()));
}

} // namespace

TEST(CVantelIF, DisabledOrNeutralItemsChangeNothing)
{
    const std::string base = "CHANNELS=6;" + std::string(vantel_cfgs[0].text);
    // Most entries are switched off by N. One is on but has only zero amounts, and the last says Y
    // but carries the asterisk that IsParamActive treats as disabled.
    const std::string neutral[] = {
        "BLACK_ADD=60,40,40,40,N;",
        "COLOR_ADD01=60,40,40,40,N;",
        "BLACK_ADD=60,0,0,0,0,0,0,Y;",
        "GRAY_SUBST=50,40,40,40,N,100;",
        "COLOR_SUBST00=50,40,40,40,N;",
        "SECOND_COLOR00=5,30,60,N;",
        "HUEMASK_LIGHT01=4,50,66,N;",
        "*GRAY_SUBST=50,40,40,40,Y;",
    };
    // A muted colour, a strong red and a dark neutral grey, so that hue-dependent and
    // grey-dependent items would each have something to act on.
    const uint16_t colours[][3] = {{20000, 30000, 40000}, {60000, 5000, 5000}, {3000, 3000, 3000}};
    for (const auto& c : colours) {
        const std::vector<uint16_t> plain = inksOf(base, c[0], c[1], c[2]);
        for (const std::string& extra : neutral) {
            SCOPED_TRACE(extra);
            // Exact equality is required on all six channels, with no rounding tolerance.
            EXPECT_EQ(inksOf(base + extra, c[0], c[1], c[2]), plain);
        }
    }
}

TEST(CVantelIF, TransformationsTakeEffect)
{
    const std::string base = "CHANNELS=6;" + std::string(vantel_cfgs[0].text);
    const uint16_t r = 20000, g = 30000, b = 40000;
    const std::vector<uint16_t> plain = inksOf(base, r, g, b);

    // A copy second colour repeats its source channel.
    const std::vector<uint16_t> copy = inksOf(base + "SECOND_COLOR00=5,0,0,Y;", r, g, b);
    EXPECT_NEAR(copy[5], plain[0], 1);
    EXPECT_EQ(copy[0], plain[0]);

    // A black addition adds ink (lowers light values) to the channels it names only.
    const std::vector<uint16_t> added = inksOf(base + "BLACK_ADD=0,50,0,0,Y;", r, g, b);
    // Lower means more ink, because the values are inverted. Channels 1 and 2 have a zero amount
    // and must not move.
    EXPECT_LT(added[0], plain[0]);
    EXPECT_EQ(added[1], plain[1]);
    EXPECT_EQ(added[2], plain[2]);

    // The formula's percentage steers the grey substitution of a black value between the
    // mask's ends (6554 and 13107 for 80 %); results past 100 count as 100.
    const std::string gray = base + "GRAY_SUBST=80,0,0,0,Y,";
    // Equal components make a pure grey. With the percentage at 0 and at 100 the black channel,
    // index 3, has to differ, which shows that the formula is used.
    const std::vector<uint16_t> none = inksOf(gray + "0;", 10000, 10000, 10000);
    const std::vector<uint16_t> full = inksOf(gray + "100;", 10000, 10000, 10000);
    const std::vector<uint16_t> broken = inksOf(gray + "1/0;", 10000, 10000, 10000);
    EXPECT_NE(none[3], full[3]);
    // A formula that cannot be evaluated uses t = d2, which is also what 100 % gives.
    EXPECT_NEAR(broken[3], full[3], 1);
    // A result of 250 has to match 100 exactly on all channels, so the percentage is limited
    // before it is applied.
    const std::vector<uint16_t> clamped = inksOf(gray + "250;", 10000, 10000, 10000);
    EXPECT_EQ(clamped, full);
}
