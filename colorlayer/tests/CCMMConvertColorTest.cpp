// CCMMConvertColorTest.cpp (qorOlderLayer tests)
// The converter over the colour-management module: world keys and sharing, the routes that
// stay with the base formulas, the transform chains the worlds build, accuracy against lcms2,
// soft proofing with a gamut warning, and conversions from many threads.

#include "CCMMConvertColor.h"
#include "CCMMWorld.h"

#include "CList.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"

#include "qorCMM.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives the tests the length of the world list. They construct it and then call the static
// functions of CStConvertColor, whose conversions fill this list; a count that does not grow means
// an existing world was used again.
class ConverterProbe : public CCMMConvertColor
{
public:
    int Worlds() { return mWorlds->CountItems(); }
};

// Opens the stages and the Lab handle of a world for comparison. The inherited constructors let a
// test build a world directly, apart from the list of any converter.
class WorldProbe : public CCMMWorld
{
public:
    using CCMMWorld::CCMMWorld;
    const Stage& StageAt(int i) const { return mStages[i]; }
    void* Lab() const { return mLab; }
};

// One call of the transform hook. The arrays are copied because the caller's may be gone when the
// test looks; the profile handles are kept as plain addresses and compared, not opened.
struct Recorded
{
    std::vector<const void*> profiles;
    std::vector<int> intents;
    unsigned long flags;
    int engine;
};

// Global because the hook is a plain function pointer and can carry no state of its own. Entries
// stand in the order of creation, which the chain test relies on to match them to stages.
std::vector<Recorded> gRecorded;

// Notes the arguments and then calls the real module function, so the worlds under test still get
// working transforms and their conversions can be checked too.
void* recordTransform(const void* const* profiles, const int* intents, int count,
                      unsigned long flags, int engine, void* cache)
{
    // A chain has one intent for each step between profiles: three profiles give two intents. A
    // chain of a single profile still has one intent to copy, hence the lower limit of 1.
    gRecorded.push_back({std::vector<const void*>(profiles, profiles + count),
                         std::vector<int>(intents, intents + (count > 1 ? count - 1 : 1)), flags,
                         engine});
    return qorCMM_CreateProfileColorTrans(profiles, intents, count, flags, engine, cache);
}

// The interfaces under test take char* for names; the cast lets literals be passed, which holds as
// long as the callee does not write to them. A null pointer passes through unchanged.
char* text(const char* value)
{
    return const_cast<char*>(value);
}

// Puts the recording hook and engine 0 in place around each test. Hook and engine number are
// static in CCMMWorld and would otherwise carry over from one test to the next.
class CCMMConvertColorTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
        CCMMWorld::SetCurrentEngine(0);
        // The hook must be saved before it is replaced, or TearDown would put the recorder back
        // instead of the real function.
        mCreate = CCMMWorld::sCreateTransform;
        CCMMWorld::sCreateTransform = &recordTransform;
        // Records of an earlier test would spoil the checks that nothing was created.
        gRecorded.clear();
    }
    void TearDown() override
    {
        // The module's statics go back first and the base fixture is torn down last, the reverse
        // of SetUp.
        CCMMWorld::sCreateTransform = mCreate;
        CCMMWorld::SetCurrentEngine(0);
        OlderLayerTest::TearDown();
    }

    // Bytes through the installed converter; all switches off unless given.
    bool convert(unsigned char* color, short from, short to, const char* src, const char* dst,
                 short intent = 0, const char* proof = nullptr, bool softProof = false,
                 signed char gamut = 0, unsigned char* gamutColor = nullptr)
    {
        // The colour is converted in place: callers must pass four bytes and find the result in
        // the same array.
        return CStConvertColor::ConvertColor(color, from, to, text(src), text(dst), intent, 0,
                                             text(proof), 0, 0, softProof, gamut, gamutColor);
    }

    // As a member it is built before SetUp runs and destroyed after TearDown, so the profile list
    // is there for the whole test.
    CStProfileList mLists{false};
    CCMMWorld::CreateTransformFn mCreate = nullptr;
};

} // namespace

TEST_F(CCMMConvertColorTest, KeyTextAndItsChecksum)
{
    // The field named on feeds all five switches at once. The expected keys are signed: a checksum
    // with its top bit set appears as a negative long.
    struct Case { short intent; bool on; const char* proof; unsigned char* gamut; int engine;
                  long key; };
    unsigned char red[4] = {255, 0, 0, 7};
    const Case cases[] = {
        {0, false, "P", nullptr, 0, 77187144L},             // A-B-Perceptual-no-no-Nothing-...
        {7, false, nullptr, nullptr, 0, -1284082382L},      // no intent word
        {3, true, "P", red, 2, -1737838458L},               // every switch on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(CCMMWorld::CreateCRC32(text("A"), text("B"), text(c.proof), c.intent, c.on,
                                         c.on, c.on, c.on, c.on, c.gamut, c.engine),
                  c.key);
    }
    // The proof name counts only while soft proofing; paper white counts without it.
    EXPECT_EQ(CCMMWorld::CreateCRC32(text("A"), text("B"), text("X"), 0, false, false, false,
                                     false, false, nullptr, 0),
              CCMMWorld::CreateCRC32(text("A"), text("B"), text("Y"), 0, false, false, false,
                                     false, false, nullptr, 0));
    // The two calls differ in the second switch alone, which is paper white, so the keys must
    // differ although soft proofing is off.
    EXPECT_NE(CCMMWorld::CreateCRC32(text("A"), text("B"), nullptr, 0, false, true, false, false,
                                     false, nullptr, 0),
              CCMMWorld::CreateCRC32(text("A"), text("B"), nullptr, 0, false, false, false, false,
                                     false, nullptr, 0));

    // Intent 7 is replaced by 2 inside the world, but its key equals the one computed from the 7
    // that was given. A lookup by the caller's settings therefore still matches.
    WorldProbe world(text("Generic sRGB Profile"), text("Generic CMYK Profile"), nullptr, 7, false,
                     false, false, false, false, nullptr, nullptr);
    EXPECT_EQ(world.GetRenderingIntent(), 2);
    EXPECT_EQ(world.GetCRC32(), CCMMWorld::CreateCRC32(text("Generic sRGB Profile"),
                                                       text("Generic CMYK Profile"), nullptr, 7,
                                                       false, false, false, false, false, nullptr,
                                                       0));
}

TEST_F(CCMMConvertColorTest, StaticTables)
{
    struct Case { int space, channels, layer, f8, f16, ffloat; };
    // In the five valid rows the 16-bit format is the 8-bit one plus 1 and the float format is the
    // 8-bit one minus 1. Spaces 5 and -1, just outside the table, give 0 channels, layer space -1
    // and format 0.
    const Case cases[] = {{0, 3, 0, 8, 9, 7},   {1, 1, 4, 2, 3, 1},    {2, 3, 3, 26, 27, 25},
                          {3, 3, 0, 8, 9, 7},   {4, 4, 2, 11, 12, 10}, {5, 0, -1, 0, 0, 0},
                          {-1, 0, -1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        EXPECT_EQ(CCMMWorld::CMMSpaceChannels(c.space), c.channels);
        EXPECT_EQ(CCMMWorld::CMM2PSColorSpace(c.space), c.layer);
        EXPECT_EQ(CCMMWorld::CMMSpace2Format(c.space, 8), c.f8);
        EXPECT_EQ(CCMMWorld::CMMSpace2Format(c.space, 16), c.f16);
        EXPECT_EQ(CCMMWorld::CMMSpace2Format(c.space, 32), c.ffloat);
    }
    // The way back from layer to module numbers. Layer space 0 returns to module space 0, although
    // module space 3 also maps to layer space 0; layer spaces 1 and 5 to 7 have no module
    // counterpart and give -1.
    const int layerToModule[] = {0, -1, 4, 2, 1, -1, -1, -1};
    for (int space = 0; space < 8; ++space)
        EXPECT_EQ(CCMMWorld::PS2CMMColorSpace(space), layerToModule[space]) << space;
    EXPECT_EQ(CCMMWorld::CMMStandardName2Index("@sRGB"), 2);
    EXPECT_EQ(CCMMWorld::CMMStandardName2Index("@CIELAB"), 0);
    EXPECT_EQ(CCMMWorld::CMMStandardName2Index("@ProPhotoRGB"), 4);
    // Standard names are compared with their case: @sRGB is found and @srgb is not.
    EXPECT_EQ(CCMMWorld::CMMStandardName2Index("@srgb"), -1);
}

TEST_F(CCMMConvertColorTest, WorldsAreSharedByTheirSettings)
{
    ConverterProbe converter;
    unsigned char c[4] = {10, 20, 30, 0};
    ASSERT_TRUE(convert(c, 0, 2, "Generic sRGB Profile", "Generic CMYK Profile"));
    // Another colour with the same settings must not add a world. From here on d is converted
    // again and again in place; its values do not matter, as the checks look at success and the
    // number of worlds.
    unsigned char d[4] = {200, 20, 30, 0};
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", "Generic CMYK Profile"));
    EXPECT_EQ(converter.Worlds(), 1);
    // An empty destination takes the working CMYK profile: the same world.
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", ""));
    EXPECT_EQ(converter.Worlds(), 1);
    // Another proof name without soft proof: the same world; with soft proof: new ones.
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", "", 0, "ProPhoto RGB"));
    EXPECT_EQ(converter.Worlds(), 1);
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", "", 0, "ProPhoto RGB", true));
    EXPECT_EQ(converter.Worlds(), 2);
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", "", 0, ColorProfiles::kPlainRGB, true));
    EXPECT_EQ(converter.Worlds(), 3);
    // A new engine number makes new worlds; the old ones stay.
    CCMMConvertColor::SetCurrentEngine(1);
    ASSERT_TRUE(convert(d, 0, 2, "Generic sRGB Profile", ""));
    // Three worlds from before and one new one: the settings are those of the very first call, but
    // the engine number is part of the key.
    EXPECT_EQ(converter.Worlds(), 4);
}

TEST_F(CCMMConvertColorTest, RoutesThatStayWithTheBaseFormulas)
{
    // base is called directly through its virtual function's arguments, while convert goes through
    // the static entry; equal bytes show that the converter left layer space 1 to the formulas.
    CStConvertColor base;
    ConverterProbe converter;
    unsigned char viaConverter[4] = {200, 40, 90, 0};
    unsigned char viaBase[4] = {200, 40, 90, 0};
    ASSERT_TRUE(convert(viaConverter, 0, 1, "Generic sRGB Profile", ""));
    base.CustomConvertColor(viaBase, 0, 1, nullptr, nullptr, 0, 0, nullptr, 0, 0, false, 0,
                            nullptr);
    // All four bytes must agree, and the checks below show that the route built neither a world
    // nor a transform.
    EXPECT_EQ(std::memcmp(viaConverter, viaBase, 4), 0);
    EXPECT_EQ(converter.Worlds(), 0);
    EXPECT_TRUE(gRecorded.empty());

    // No ink (255 in the layer's inverted bytes) reaches the module as 0 and comes back white.
    unsigned char paper[4] = {255, 255, 255, 255};
    ASSERT_TRUE(convert(paper, 2, 0, "Generic CMYK Profile", "Generic sRGB Profile"));
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(paper[i], 250) << i;

    // A band without a profile-based meaning fails.
    unsigned char pixels[4] = {};
    // Layer space 1 has no module number (PS2CMMColorSpace gives -1). A single colour falls back
    // to the formulas as above, but for a band the call reports false.
    qorTypes::TImageRect band{};
    band.bounds = {0, 0, 1, 1};
    band.lastChannel = 3;
    band.stepCols = 4;
    band.stepRows = 4;
    band.stepPlanes = 1;
    band.data = pixels;
    EXPECT_FALSE(CStConvertColor::ConvertImage(&band, 0, 1, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                                               false, 0, nullptr));
}

TEST_F(CCMMConvertColorTest, ASoftProofWorldWithoutItsProofProfileFails)
{
    ConverterProbe converter;
    unsigned char c[4] = {10, 20, 30, 0};
    EXPECT_FALSE(convert(c, 0, 2, "Generic sRGB Profile", "", 0, "Missing Proof", true));
    unsigned char d[4] = {10, 20, 30, 0};
    // The second call has the same settings and fails as well. The count of 1 shows that the
    // failed world stays in the list and is found again, and the empty record that no transform
    // was asked for.
    EXPECT_FALSE(convert(d, 0, 2, "Generic sRGB Profile", "", 0, "Missing Proof", true));
    EXPECT_EQ(converter.Worlds(), 1);
    EXPECT_TRUE(gRecorded.empty());
}

TEST_F(CCMMConvertColorTest, ChainsOfTheTable)
{
    char src[] = "Generic sRGB Profile", dst[] = "Generic CMYK Profile", proof[] = "ProPhoto RGB";
    // One row of settings and the calls they must lead to. The outer vectors have one element for
    // each stage, in the order of creation; spaces holds the module's input and output space of
    // each stage.
    struct Case
    {
        const char* what;
        int engine;
        bool softProof, gamut, whitePaper;
        // Each letter names a handle of the world: source, proof, destination or Lab.
        std::vector<std::vector<char>> profiles;        // S, P, D, L
        std::vector<std::vector<int>> intents;
        std::vector<unsigned long> flags;
        std::vector<int> engines;
        std::vector<std::pair<int, int>> spaces;
    };
    // Without soft proofing one stage goes from source to destination. With it the first stage
    // ends in the proof profile and the second starts there. The third row puts Lab between the
    // profiles of both stages, and its flags differ between the stages: 256 is in the first one
    // only.
    const Case cases[] = {
        {"no soft proof", 0, false, false, false, {{'S', 'D'}}, {{1}}, {1}, {0}, {{0, 4}}},
        {"soft proof, engine 0, neither", 0, true, false, false,
         {{'S', 'P'}, {'P', 'D'}}, {{3}, {1}}, {1, 1}, {0, 0}, {{0, 0}, {0, 4}}},
        {"gamut check, engine 1, paper white", 1, true, true, true,
         {{'S', 'L', 'P'}, {'P', 'L', 'D'}}, {{1, 1}, {3, 2}}, {1 + 2 + 256, 1 + 2}, {1, 1},
         {{0, 0}, {0, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gRecorded.clear();
        // The world's constructor takes no engine argument, so the number must be set before the
        // world is built.
        CCMMWorld::SetCurrentEngine(c.engine);
        WorldProbe world(src, dst, proof, 1, true, c.whitePaper, false, c.softProof, c.gamut,
                         nullptr, nullptr);
        unsigned char color[4] = {128, 128, 128, 0};
        long space = 0;
        // The record was cleared before the world was built, so it holds whatever construction and
        // this conversion create.
        ASSERT_EQ(world.MatchFilterColors(color, &space), 0);
        // The space comes back in the layer's numbering: the last stage writes module space 4,
        // which is layer space 2.
        EXPECT_EQ(space, 2);
        // The order must match the letters "SPDL" below, because the position of a letter in that
        // string is the index here: D is found at 2, the destination.
        const void* handles[] = {world.GetSourceProfile(), world.GetProofProfile(),
                                 world.GetDestinationProfile(), world.Lab()};
        ASSERT_EQ(gRecorded.size(), c.profiles.size());
        for (size_t i = 0; i < c.profiles.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<const void*> expected;
            for (char who : c.profiles[i])
                expected.push_back(handles[std::string("SPDL").find(who)]);
            EXPECT_EQ(gRecorded[i].profiles, expected);
            EXPECT_EQ(gRecorded[i].intents, c.intents[i]);
            EXPECT_EQ(gRecorded[i].flags, c.flags[i]);
            EXPECT_EQ(gRecorded[i].engine, c.engines[i]);
            EXPECT_EQ(world.StageAt(static_cast<int>(i)).inputSpace, c.spaces[i].first);
            EXPECT_EQ(world.StageAt(static_cast<int>(i)).outputSpace, c.spaces[i].second);
        }
        // A world of one stage leaves the second slot empty.
        if (c.profiles.size() == 1) {
            EXPECT_EQ(world.StageAt(1).transform, nullptr);
        }
    }
}

TEST_F(CCMMConvertColorTest, RedToLabMatchesLittleCMS)
{
    ConverterProbe converter;
    unsigned char red[4] = {255, 0, 0, 0};
    ASSERT_TRUE(convert(red, 0, 3, "Generic sRGB Profile", "", 2));

    // The reference is built with lcms2 alone, in double precision, so the module's own conversion
    // code has no part in the expected value.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, 0);
    const unsigned char rgb[3] = {255, 0, 0};
    cmsCIELab expected;
    cmsDoTransform(transform, rgb, &expected, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    // Lab in bytes: L from 0 to 100 is stretched to 0 to 255, and a and b are shifted by 128. Red
    // is about L 54, a 81, b 70, which gives bytes near 138, 209 and 198.
    EXPECT_NEAR(red[0], expected.L * 255 / 100, 1.0);
    EXPECT_NEAR(red[1], expected.a + 128, 1.0);
    EXPECT_NEAR(red[2], expected.b + 128, 1.0);
}

TEST_F(CCMMConvertColorTest, BandEqualsColourByColour)
{
    ConverterProbe converter;
    // With x in the first byte and y in the second, 256 x 256 pixels hold each pair of these two
    // values once; the third byte varies with both.
    const int w = 256, h = 256;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>((x * 7 + y * 3) & 255);
            // A fourth byte that the RGB source does not use. The single colours below start with
            // 0 there, so equal results show that the 77 has no influence.
            p[3] = 77;
        }
    // ConvertImage overwrites its band, and the original colours are needed again for the
    // comparison.
    std::vector<unsigned char> band = pixels;
    qorTypes::TImageRect rect{};
    rect.version = 2;
    // The bounds start at row 100 and column 50 while data points to the first pixel of the band:
    // the address is relative to the corner of the bounds, not to row 0 and column 0.
    rect.bounds = {100, 50, 100 + h, 50 + w};
    rect.lastChannel = 3;
    rect.stepCols = 4;
    rect.stepRows = 4 * w;
    rect.stepPlanes = 1;
    std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
    rect.data = band.data();
    ASSERT_TRUE(CStConvertColor::ConvertImage(&rect, 0, 2, text("Generic sRGB Profile"),
                                              text("Generic CMYK Profile"), 1, 0, nullptr, 0, 0,
                                              false, 0, nullptr));
    // The band runs the module's 8-bit transforms: colour by colour through the world's byte
    // conversion it is the same. The colour hook converts in floats, which Little CMS does
    // without the 8-bit optimisation: there the bytes differ by a few levels.
    WorldProbe world(text("Generic sRGB Profile"), text("Generic CMYK Profile"), nullptr, 1,
                     false, false, false, false, false, nullptr, nullptr);
    int mismatches = 0, worst = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        unsigned char bytes[4] = {pixels[i], pixels[i + 1], pixels[i + 2], 0};
        long space = 0;
        ASSERT_EQ(world.MatchFilterColors(bytes, &space), 0);
        mismatches += std::memcmp(bytes, &band[i], 4) != 0;
        // i counts bytes, so this takes one pixel in 16, or 4096 of the 65536, through the slower
        // float route.
        if (i % 64 == 0) {
            unsigned char one[4] = {pixels[i], pixels[i + 1], pixels[i + 2], 0};
            ASSERT_TRUE(convert(one, 0, 2, "Generic sRGB Profile", "Generic CMYK Profile", 1));
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(one[k] - band[i + k]));
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_LE(worst, 16);
    // Band and single colours were converted with the same settings and share one world. The
    // WorldProbe above was built outside the list and is not counted.
    EXPECT_EQ(converter.Worlds(), 1);
}

namespace {

// Red, grey and blue pixels soft-proofed sRGB to sRGB through the small-gamut profile, with the
// gamut warning in green (or without it), as a band or colour by colour.
void softProofWithGamutWarning(bool band, unsigned char (&pixels)[3][4], signed char marks = 1,
                               const unsigned char (*input)[4] = nullptr)
{
    unsigned char green[4] = {0, 255, 0, 0};
    const unsigned char colours[3][4] = {{255, 0, 0, 0}, {128, 128, 128, 0}, {0, 0, 255, 0}};
    if (input == nullptr)
        input = colours;
    // Input and result share the array: the caller finds red, grey and blue at 0, 1 and 2,
    // converted. A null input selects these default colours.
    std::memcpy(pixels, input, sizeof pixels);
    char src[] = "Generic sRGB Profile";
    char proof[64];
    std::strcpy(proof, ColorProfiles::kSmallGamut);
    if (band) {
        qorTypes::TImageRect rect{};
        rect.version = 2;
        rect.bounds = {0, 0, 1, 3};
        rect.lastChannel = 3;
        rect.stepCols = 4;
        rect.stepRows = 12;
        rect.stepPlanes = 1;
        std::memcpy(rect.planeMap, qorTypes::kNormalPlaneMap, sizeof rect.planeMap);
        rect.data = &pixels[0][0];
        // A failed ASSERT leaves this helper, not the test that called it; the caller would go on
        // with pixels that were not converted.
        ASSERT_TRUE(CStConvertColor::ConvertImage(&rect, 0, 0, src, src, 0, 0, proof, -1, -1,
                                                  true, marks, green));
        return;
    }
    for (unsigned char* c : pixels)
        ASSERT_TRUE(CStConvertColor::ConvertColor(c, 0, 0, src, src, 0, 0, proof, -1, -1, true,
                                                  marks, green));
}

// Red and blue lie outside the proof gamut: both take the green warning as far as the proof
// can show it, and differ from their plain soft proof; grey is inside and keeps that proof.
void expectGamutWarning(bool band, unsigned char (&pixels)[3][4])
{
    unsigned char plain[3][4];
    // The same route with the marks off gives the reference, so any difference comes from the
    // warning and not from the soft proof or from float against byte conversion.
    softProofWithGamutWarning(band, plain, 0);
    for (int k = 0; k < 3; ++k) {
        // Both marked pixels show the same warning colour, whatever their own colour was.
        EXPECT_NEAR(pixels[0][k], pixels[2][k], 1) << k;
        EXPECT_NEAR(pixels[1][k], plain[1][k], 1) << k;
        EXPECT_NEAR(pixels[1][k], 128, 6) << k;
    }
    // The warning goes through the small proof gamut as well, so pure green is not expected: the
    // green byte has to exceed the other two by more than 5.
    EXPECT_GT(pixels[0][1], pixels[0][0] + 5);
    EXPECT_GT(pixels[0][1], pixels[0][2] + 5);
    EXPECT_GT(std::abs(pixels[0][1] - plain[0][1]) + std::abs(pixels[0][0] - plain[0][0]), 10);
}

} // namespace

TEST_F(CCMMConvertColorTest, SoftProofMarksColoursOutsideTheProofGamut)
{
    ConverterProbe converter;
    unsigned char pixels[3][4];
    softProofWithGamutWarning(true, pixels);
    expectGamutWarning(true, pixels);
}

// The colour hook converts in float formats: the mark must show there as in bands.
TEST_F(CCMMConvertColorTest, SoftProofMarksSingleColoursOutsideTheProofGamut)
{
    ConverterProbe converter;
    unsigned char pixels[3][4];
    softProofWithGamutWarning(false, pixels);
    expectGamutWarning(false, pixels);
}

TEST_F(CCMMConvertColorTest, ManyThreadsGiveTheSerialResults)
{
    ConverterProbe converter;
    struct Settings { short to; const char* dst; short intent; };
    // Destination space, profile name or intent differ from row to row, which makes four worlds.
    const Settings settings[] = {{2, "Generic CMYK Profile", 0}, {3, "", 2},
                                 {0, "ProPhoto RGB", 1}, {4, "", 3}};
    auto colourOf = [](int i, unsigned char* c) {
        // The products wrap at 256: i = 7 gives 259, 77 and 35, stored as 3, 77 and 35. As 37 is
        // odd, the first byte alone keeps the 97 colours apart.
        c[0] = static_cast<unsigned char>(i * 37);
        c[1] = static_cast<unsigned char>(i * 11);
        c[2] = static_cast<unsigned char>(i * 5);
        c[3] = 0;
    };
    const int kPerThread = 10000, kColours = 97;
    // Results by setting and colour, at s * kColours + i. This pass runs on one thread and uses
    // all four settings, so their worlds exist before the threads start.
    std::vector<std::vector<unsigned char>> serial(4 * kColours);
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < kColours; ++i) {
            unsigned char c[4];
            colourOf(i, c);
            ASSERT_TRUE(convert(c, 0, settings[s].to, "Generic sRGB Profile", settings[s].dst,
                                settings[s].intent));
            serial[s * kColours + i].assign(c, c + 4);
        }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n) {
                // 4 and 97 have no common factor, so a thread meets all 388 pairs of setting and
                // colour in 388 steps, more than 25 times in 10000. The t shifts the start, so
                // neighbouring threads use different settings at the same step.
                const int s = (n + t) % 4, i = (n * 7 + t) % kColours;
                unsigned char c[4];
                colourOf(i, c);
                const bool ok = CStConvertColor::ConvertColor(
                    c, 0, settings[s].to, text("Generic sRGB Profile"), text(settings[s].dst),
                    settings[s].intent, 0, nullptr, 0, 0, false, 0, nullptr);
                // A failed call counts like a wrong colour; the threads add to one atomic counter
                // and the main thread checks it after joining them.
                if (!ok || std::memcmp(c, serial[s * kColours + i].data(), 4) != 0)
                    ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(converter.Worlds(), 4);
}

TEST_F(CCMMConvertColorTest, LookupsWhileDescriptorsAreAdded)
{
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // Adds 500 descriptors while four readers look up an entry that was there before. None of the
    // added names equals the name looked up, so the right answer stays the same throughout.
    std::thread adder([&] {
        for (int i = 0; i < 500; ++i) {
            TProfileDesc desc;
            std::snprintf(desc.name, sizeof desc.name, "Added %d", i);
            std::snprintf(desc.path, sizeof desc.path, "/added/%d.icc", i);
            desc.colorSpace = static_cast<int16_t>(i % 2 == 0 ? 0 : 2);
            CStProfileList::AddProfileDescriptor(desc, i % 3 == 0);
        }
        // Set after the last descriptor; this is what ends the loops of the readers, which are
        // therefore joined after the adder.
        done = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done) {
                TProfileDesc out;
                // The path is compared as well as the result: an entry copied while the list
                // changes could be found and still carry the wrong content.
                if (!CStProfileList::GetProfileItemByName("Generic CMYK Profile", &out, false, -1)
                    || std::strcmp(out.path, "@EuroscaleCoated") != 0)
                    ++wrong;
            }
        });
    adder.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    TProfileDesc last;
    // The file name alone finds the entry whose path is /added/499.icc, the last one added.
    EXPECT_TRUE(CStProfileList::GetProfileItemByFileName("499.icc", &last, false, -1));
}
