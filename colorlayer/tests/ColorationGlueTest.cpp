// ColorationGlueTest.cpp (qorOlderLayer tests)
// The plain functions over the coloration globals and holders, the colour sampler and the
// special-colour composition: records filled from colorations, bands rendered through the
// wrappers, coloration files loaded with a host callback, and the image layer's start-up.

#include "qorColorationGlue.h"

#include "BandFixture.h"
#include "CColorSamplerIF.h"
#include "CColorSpecialIC.h"
#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDummyBuffer.h"
#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "CStConvertColor.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CStRWGWorldPtr.h"
#include "CStRipSettingsList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"
#include "QorLayerServices.h"
#include "QorVips.h"
#include "SchemesFixture.h"
#include "TProfileDesc.h"
#include "UXclColoration.h"
#include "WColorSampler.h"
#include "WColorSpecial.h"
#include "WRipSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string profileOf(void (*get)(char*, long))
{
    char name[64] = {};
    get(name, sizeof name);
    return name;
}

CColorationItem* addItem(CColoration& c, short channel, short method, bool ink = false,
                         unsigned char red = 200)
{
    CColorationItem* item = c.NewItem(nullptr);
    item->SetChannelNo(channel);
    item->SetChannelMethod(method);
    item->SetVisible(1);
    item->SetTransparency(255);
    item->SetInkEnable(ink ? 1 : 0);
    unsigned char colour[4] = {red, 60, 30, 0};
    item->SetChannelColor(colour, 0, nullptr, 0);
    return item;
}

qorTypes::TChannelMap channelMap(int16_t mode, uint64_t colour, uint64_t transparency = 0,
                                 uint64_t alpha = 0)
{
    qorTypes::TChannelMap map{};
    map.mode = mode;
    map.groups[qorTypes::TChannelMap::kColor] = colour;
    map.groups[qorTypes::TChannelMap::kTransparency] = transparency;
    map.groups[qorTypes::TChannelMap::kAlpha] = alpha;
    return map;
}

// A test with the coloration globals of the process and a fresh controller.
class GlueTest : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        globals = qor_InitColorationGlobals();
        ASSERT_NE(globals, nullptr);
        char empty[] = "";
        ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, empty, empty, empty, 0), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(qor_EndColorationGlobals(globals), 0);
        SchemesTest::TearDown();
    }

    std::unique_ptr<CColoration> coloration(short space = 0)
    {
        return std::make_unique<CColoration>(&controller, nullptr, space, nullptr, nullptr);
    }

    void* globals = nullptr;
};

// ---- Colour sampler: the record ---------------------------------------------------------------

struct SamplerCase
{
    const char* what;
    int kind;
    short mode;
    bool withMap;
    qorTypes::TChannelMap map;
    std::vector<int> expected;     // source channels of the taken slots
};

TEST_F(GlueTest, SamplerRecordTakesItemsByKindChannelAndMap)
{
    auto c = coloration();
    addItem(*c, 0, 3);
    addItem(*c, 1, 3, true);        // ink enabled
    addItem(*c, 3, 3);
    addItem(*c, -2, 3);
    addItem(*c, 2, 3)->SetVisible(0);
    const SamplerCase cases[] = {
        {"kind 0 skips inked items", 0, 3, false, {}, {0, 3, -2}},
        {"other kinds ignore the ink switch", 1, 3, false, {}, {0, 1, 3, -2}},
        {"transparency moves channels past the composites", 1, 3, true,
         channelMap(3, 7, 1, 1), {0, 1, 4, -2}},
        {"the transparency channel counts in the map", 1, 3, true, channelMap(3, 7, 1),
         {0, 1, -2}},
        {"a 3-channel map drops channel 3 without a gap", 1, 3, true, channelMap(3, 7),
         {0, 1, -2}},
        {"multichannel has no composites", 1, 7, true, channelMap(7, 15, 1), {1, 2, 4, -2}},
    };
    for (const SamplerCase& test : cases) {
        SCOPED_TRACE(test.what);
        void* sampler = qor_InitColorSampler();
        ASSERT_EQ(qor_SetColorationColorSampler(sampler, c.get()), 0);
        short outMode = -1;
        void* bytes = reinterpret_cast<void*>(1);
        int size = -1;
        qorTypes::TChannelMap map = test.map;
        ASSERT_EQ(qor_DoParametersColorSampler(sampler, test.kind, test.mode,
                                               test.withMap ? &map : nullptr, &outMode, &bytes,
                                               &size), 0);
        EXPECT_EQ(outMode, 3);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0);
        TColorSamplerData* data = static_cast<WColorSampler*>(sampler)->Data();
        EXPECT_EQ(data->kind, 2);
        EXPECT_EQ(data->outputSpace, 0);
        ASSERT_EQ(data->itemCount, int(test.expected.size()));
        for (size_t k = 0; k < test.expected.size(); ++k) {
            EXPECT_EQ(data->sourceChannel[k], test.expected[k]) << "slot " << k;
            EXPECT_NE(data->colorTables[k], nullptr);
            EXPECT_EQ(data->rgbTables[k], nullptr);
            EXPECT_EQ(data->method[k], 3);
            EXPECT_EQ(data->textureAlphaChannels[k], -1);
        }
        EXPECT_STREQ(data->rgbProfileName, "");
        EXPECT_EQ(data->maxInk, c->GetMaxInk());
        EXPECT_EQ(data->simulationType, c->GetSimulationType());
        EXPECT_EQ(qor_EndColorSampler(sampler), 0);
    }
}

TEST_F(GlueTest, SamplerOutModeAndProfileBytesFollowTheColoration)
{
    auto cmyk = coloration(2);
    addItem(*cmyk, 0, 3);
    void* sampler = qor_InitColorSampler();
    qor_SetColorationColorSampler(sampler, cmyk.get());
    short outMode = -1;
    void* bytes = nullptr;
    int size = 0;
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 4, nullptr, &outMode, &bytes, &size), 0);
    EXPECT_EQ(outMode, 4);
    std::free(bytes);

    auto lab = coloration(3);
    addItem(*lab, 0, 3);
    char named[] = "Generic sRGB Profile";
    auto rgb = coloration(0);
    rgb->SetColorSpace(0, named, 0, -1, -1);
    addItem(*rgb, 0, 3);

    qor_SetColorationColorSampler(sampler, lab.get());
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 9, nullptr, &outMode, &bytes, &size), 0);
    EXPECT_EQ(outMode, 9);
    TColorSamplerData* data = static_cast<WColorSampler*>(sampler)->Data();
    EXPECT_STREQ(data->rgbProfileName, "ProPhoto RGB");
    EXPECT_NE(data->rgbTables[0], nullptr);
    std::free(bytes);

    qor_SetColorationColorSampler(sampler, rgb.get());
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 3, nullptr, &outMode, &bytes, &size), 0);
    TProfileDesc desc;
    ASSERT_TRUE(CStProfileList::GetProfileRawContentByName(named, &desc, true, -1));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(size, desc.size);
    EXPECT_NE(bytes, desc.data);
    EXPECT_EQ(std::memcmp(bytes, desc.data, size_t(size)), 0);
    std::free(bytes);
    EXPECT_EQ(qor_EndColorSampler(sampler), 0);
}

TEST_F(GlueTest, BothRecordsRefuseAFiftyEighthItemAndAListWithoutStorage)
{
    auto c = coloration();
    for (int i = 0; i < 57; ++i)
        addItem(*c, short(i % 4), 3, i % 2 == 0);
    void* sampler = qor_InitColorSampler();
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSampler(sampler, c.get());
    qor_SetColorationColorSpecial(special, c.get());
    short outMode = -1;
    EXPECT_EQ(qor_DoParametersColorSampler(sampler, 1, 3, nullptr, &outMode, nullptr, nullptr), 0);
    EXPECT_EQ(static_cast<WColorSampler*>(sampler)->Data()->itemCount, 57);

    addItem(*c, 1, 3, true);
    EXPECT_EQ(qor_DoParametersColorSampler(sampler, 1, 3, nullptr, &outMode, nullptr, nullptr),
              -108);
    EXPECT_EQ(static_cast<WColorSampler*>(sampler)->Data()->sourceChannel[56], 0);
    for (int i = 0; i < 29; ++i)
        addItem(*c, 2, 4, true);
    EXPECT_EQ(qor_DoParametersColorSpecial(special, 3, nullptr, 0), -108);
    EXPECT_EQ(static_cast<WColorSpecial*>(special)->Data()->itemCount, 57u);

    // An item list without storage: the out mode is already written.
    CountingController failing;
    auto empty = std::make_unique<CColoration>(&failing, nullptr, 2, nullptr, nullptr);
    failing.failLock = true;
    qor_SetColorationColorSampler(sampler, empty.get());
    qor_SetColorationColorSpecial(special, empty.get());
    outMode = -1;
    EXPECT_EQ(qor_DoParametersColorSampler(sampler, 0, 4, nullptr, &outMode, nullptr, nullptr),
              -108);
    EXPECT_EQ(outMode, 4);
    EXPECT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), -108);
    failing.failLock = false;
    EXPECT_EQ(qor_EndColorSampler(sampler), 0);
    EXPECT_EQ(qor_EndColorSpecial(special), 0);
}

// ---- Colour sampler: bands --------------------------------------------------------------------

TEST_F(GlueTest, SamplerRendersATwoItemDesign)
{
    auto c = coloration();
    CColorationItem* a = addItem(*c, 0, 3, false, 200);
    CColorationItem* b = addItem(*c, 1, 3, false, 40);
    void* sampler = qor_InitColorSampler();
    qor_SetColorationColorSampler(sampler, c.get());
    short outMode = -1;
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 7, nullptr, &outMode, nullptr, nullptr), 0);
    const uint8_t* ta = a->GetColorColorationRGBOpacityPart(nullptr, 0, -1, -1);
    const uint8_t* tb = b->GetColorColorationRGBOpacityPart(nullptr, 0, -1, -1);

    // Tones per pixel (item a, item b): only one item inks a pixel, or none.
    TestBand design(2, 2, 2, false, 10, 20);
    const uint8_t tones[4][2] = {{0, 255}, {255, 0}, {127, 255}, {255, 255}};
    for (int p = 0; p < 4; ++p) {
        design.at(p % 2, p / 2, 0) = tones[p][0];
        design.at(p % 2, p / 2, 1) = tones[p][1];
    }
    TestBand out(2, 2, 3, false, 10, 20);
    ASSERT_EQ(qor_DoFilterColorSampler(sampler, &design.rect, &out.rect), 0);
    const uint8_t* expected[4] = {ta + 0, tb + 0, ta + 4 * 127, nullptr};
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.at(p % 2, p / 2, k), expected[p] ? expected[p][k] : 255)
                << "pixel " << p << " channel " << k;

    TestBand wide(3, 2, 3, false, 10, 20);
    wide.pattern(5);
    const std::vector<uint8_t> before = wide.bytes;
    EXPECT_EQ(qor_DoFilterColorSampler(sampler, &design.rect, &wide.rect), -1);
    EXPECT_EQ(wide.bytes, before);
    EXPECT_EQ(qor_DoFinishColorSampler(sampler), 0);
    EXPECT_EQ(qor_EndColorSampler(sampler), 0);
    EXPECT_EQ(qor_EndColorSampler(nullptr), 0);
    EXPECT_EQ(qor_EndColorSpecial(nullptr), 0);
    EXPECT_EQ(qor_EndColorations(nullptr), 0);
    EXPECT_EQ(qor_EndRipSettings(nullptr), 0);
}

TEST_F(GlueTest, LabProductionIsRenderedInProPhotoAndConvertedAfterwards)
{
    for (int simulation : {1, 0}) {
        SCOPED_TRACE(simulation);
        auto c = coloration(3);
        c->SetSimulationType(simulation);
        addItem(*c, 0, 3, false, 180);
        void* sampler = qor_InitColorSampler();
        qor_SetColorationColorSampler(sampler, c.get());
        short outMode = -1;
        ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 1, nullptr, &outMode, nullptr, nullptr),
                  0);
        EXPECT_EQ(outMode, 9);
        TestBand design(2, 1, 1);
        design.at(0, 0, 0) = 0;
        design.at(1, 0, 0) = 90;
        TestBand out(2, 1, 3);
        ASSERT_EQ(qor_DoFilterColorSampler(sampler, &design.rect, &out.rect), 0);
        TestBand expected(2, 1, 3);
        expected.bytes = out.bytes;
        expected.rect.data = expected.bytes.data();
        if (simulation == 1) {
            const uint8_t* rgb = static_cast<WColorSampler*>(sampler)->Data()->rgbTables[0];
            EXPECT_EQ(out.at(0, 0, 0), rgb[0]);
            char proPhoto[] = "ProPhoto RGB";
            ASSERT_TRUE(CStConvertColor::ConvertImage(&expected.rect, 0, 3, proPhoto, nullptr, 3,
                                                      0, nullptr, -1, -1, false, -1, nullptr));
            EXPECT_NE(expected.bytes, out.bytes);
        }
        EXPECT_EQ(qor_DoConvertRGB2LabColorSampler(sampler, &design.rect, &out.rect), 0);
        EXPECT_EQ(out.bytes, expected.bytes);
        qor_EndColorSampler(sampler);
    }
}

TEST_F(GlueTest, OneSamplerOnFourThreadsGivesTheSequentialResult)
{
    auto c = coloration();
    for (int i = 0; i < 4; ++i)
        addItem(*c, short(i), short(2 + i % 4), false, uint8_t(40 * i + 20));
    void* sampler = qor_InitColorSampler();
    qor_SetColorationColorSampler(sampler, c.get());
    short outMode = -1;
    ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 7, nullptr, &outMode, nullptr, nullptr), 0);
    std::vector<TestBand> designs, sequential, parallel;
    for (int band = 0; band < 4; ++band) {
        designs.emplace_back(64, 16, 4, false, 16 * band, 0);
        designs.back().pattern(band * 13);
        sequential.emplace_back(64, 16, 3, false, 16 * band, 0);
        parallel.emplace_back(64, 16, 3, false, 16 * band, 0);
    }
    for (int band = 0; band < 4; ++band)
        ASSERT_EQ(qor_DoFilterColorSampler(sampler, &designs[band].rect,
                                           &sequential[band].rect), 0);
    std::vector<std::thread> workers;
    std::vector<int> results(4, -99);
    for (int band = 0; band < 4; ++band)
        workers.emplace_back([&, band] {
            results[band] = qor_DoFilterColorSampler(sampler, &designs[band].rect,
                                                     &parallel[band].rect);
        });
    for (std::thread& worker : workers)
        worker.join();
    for (int band = 0; band < 4; ++band) {
        EXPECT_EQ(results[band], 0);
        EXPECT_EQ(parallel[band].bytes, sequential[band].bytes) << "band " << band;
    }
    qor_EndColorSampler(sampler);
}

// ---- Special colour ---------------------------------------------------------------------------

TEST_F(GlueTest, SpecialRecordTakesInkedItemsWithScaledLevels)
{
    auto c = coloration();
    addItem(*c, 0, 3);                               // not inked: the sampler's
    CColorationItem* inked = addItem(*c, 3, 2, true);
    CColorationItem* background = addItem(*c, -2, 4, true);
    addItem(*c, 1, 5, true);
    qorTypes::TRipInkLevels levels{};
    levels.count = 3;
    levels.level[0] = 255;
    levels.level[1] = 100;
    levels.level[2] = 0;
    levels.level[3] = 77;                           // beyond the count: kept as it is
    inked->SetInkLevels(&levels);
    inked->SetOpacity(128);
    background->SetInkLevels(&levels);

    struct Case
    {
        const char* what;
        bool withMap;
        qorTypes::TChannelMap map;
        int backgroundFlag;
        std::vector<int64_t> expected;
    } const cases[] = {
        {"plain", false, {}, 0, {3, -2, 1}},
        {"transparency", true, channelMap(3, 7, 1), 0, {4, -2, 1}},
        {"background channel", false, {}, 1, {4, 0, 2}},
        {"both", true, channelMap(3, 7, 1), 1, {5, 0, 2}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        void* special = qor_InitColorSpecial();
        qor_SetColorationColorSpecial(special, c.get());
        qorTypes::TChannelMap map = test.map;
        ASSERT_EQ(qor_DoParametersColorSpecial(special, 3, test.withMap ? &map : nullptr,
                                               test.backgroundFlag), 0);
        TColorSpecialData* data = static_cast<WColorSpecial*>(special)->Data();
        EXPECT_EQ(data->version, 0x10000u);
        EXPECT_EQ(data->inkColors, nullptr);
        ASSERT_EQ(data->itemCount, test.expected.size());
        for (size_t k = 0; k < test.expected.size(); ++k)
            EXPECT_EQ(data->sourceChannel[k], test.expected[k]) << "slot " << k;
        EXPECT_EQ(data->method[0], 2);
        EXPECT_EQ(data->method[1], 4);
        // (level x opacity + 255) >> 8
        EXPECT_EQ(data->inkLevels[0].level[0], (255 * 128 + 255) >> 8);
        EXPECT_EQ(data->inkLevels[0].level[1], (100 * 128 + 255) >> 8);
        EXPECT_EQ(data->inkLevels[0].level[2], 0);
        EXPECT_EQ(data->inkLevels[0].level[3], 77);
        EXPECT_EQ(data->inkLevels[1].level[1], (100 * 255 + 255) >> 8);
        qor_EndColorSpecial(special);
    }
}

// An item's opacity is stored in 16 bits, so a file can hold values beyond 0 to 255; the ink
// levels take it bounded to that range instead of wrapping.
TEST_F(GlueTest, SpecialLevelsTakeTheOpacityBoundedToItsRange)
{
    const int levelsIn[] = {0, 1, 128, 200, 255};
    struct Case
    {
        short opacity;
        int effective;
    } const cases[] = {
        {-32768, 0}, {-5, 0}, {0, 0}, {128, 128}, {255, 255}, {300, 255}, {32767, 255},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.opacity);
        auto c = coloration(2);
        CColorationItem* item = addItem(*c, 0, 2, true);
        qorTypes::TRipInkLevels levels{};
        levels.count = 5;
        for (int n = 0; n < 5; ++n)
            levels.level[n] = uint8_t(levelsIn[n]);
        item->SetInkLevels(&levels);
        item->SetOpacity(test.opacity);
        void* special = qor_InitColorSpecial();
        qor_SetColorationColorSpecial(special, c.get());
        ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
        TColorSpecialData* data = static_cast<WColorSpecial*>(special)->Data();
        ASSERT_EQ(data->itemCount, 1u);
        for (int n = 0; n < 5; ++n)
            EXPECT_EQ(data->inkLevels[0].level[n], (levelsIn[n] * test.effective + 255) >> 8)
                << "level " << levelsIn[n];
        EXPECT_EQ(item->GetOpacity(), test.opacity);          // what is stored stays
        qor_EndColorSpecial(special);
    }
}

TEST_F(GlueTest, SpecialPrepareFindsTheInkSetting)
{
    CRipSettingsFolder writer(folder.string());
    CRipSettings proof(std::string("Proof Inks"), nullptr);
    qorTypes::TRipInkColors inks = Schemes::Inks(2, {1, 2, 3}, {"C", "M", "Y"});
    ASSERT_TRUE(proof.SetInkColors(&inks));
    ASSERT_EQ(writer.SaveSettingsToFolder(&proof), 0);

    auto c = coloration(2);
    addItem(*c, 0, 2, true);
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSpecial(special, c.get());
    ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
    EXPECT_EQ(qor_DoPrepareColorSpecial(special), -1);          // no ink-setting name

    char folderText[4096];
    std::snprintf(folderText, sizeof folderText, "%s", folder.c_str());
    void* schemes = qor_InitRipSettings();
    ASSERT_EQ(qor_LoadRipSettings(schemes, folderText), 0);

    struct Case
    {
        const char* name;
        int resultRS;
        int resultGlobal;
    } const cases[] = {
        {"Proof Inks", 0, -1},                    // only in the holder's folder
        {"Generic CMYK Inkset", 0, 0},            // the generic scheme, exact case
        {"generic cmyk inkset", -1, 0},           // the process-wide search takes any case
        {"Missing", -1, -1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        char name[64];
        std::snprintf(name, sizeof name, "%s", test.name);
        c->SetInkSettingName(name, nullptr);
        ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
        EXPECT_EQ(qor_DoPrepareColorSpecialRS(special, schemes), test.resultRS);
        TColorSpecialData* data = static_cast<WColorSpecial*>(special)->Data();
        EXPECT_EQ(data->inkColors != nullptr, test.resultRS == 0);
        if (std::string(test.name) == "Proof Inks") {
            ASSERT_NE(data->inkColors, nullptr);
            qorTypes::TRipInkColors stored{};
            CRipSettings* scheme =
                static_cast<WRipSettings*>(schemes)->GetSettings()->SearchByName(test.name, false);
            ASSERT_NE(scheme, nullptr);
            ASSERT_TRUE(scheme->GetInkColors(&stored));
            EXPECT_EQ(std::memcmp(data->inkColors, &stored, sizeof stored), 0);
        }
        ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
        EXPECT_EQ(qor_DoPrepareColorSpecial(special), test.resultGlobal);
    }

    // The process-wide folder knows the scheme once it is set.
    char proofName[] = "Proof Inks";
    c->SetInkSettingName(proofName, nullptr);
    ASSERT_EQ(qor_RipSettingsFolderColorationGlobals(globals, folderText), 0);
    ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);
    EXPECT_EQ(qor_DoPrepareColorSpecial(special), 0);
    EXPECT_EQ(qor_EndRipSettings(schemes), 0);
    EXPECT_EQ(qor_EndColorSpecial(special), 0);
}

TEST_F(GlueTest, SpecialFilterChecksBandSizes)
{
    auto c = coloration(2);
    CColorationItem* item = addItem(*c, 0, 2, true);
    qorTypes::TRipInkLevels levels{};
    levels.count = 1;
    levels.level[0] = 255;
    item->SetInkLevels(&levels);
    void* special = qor_InitColorSpecial();
    qor_SetColorationColorSpecial(special, c.get());
    ASSERT_EQ(qor_DoParametersColorSpecial(special, 4, nullptr, 0), 0);

    TestBand base(3, 2, 4), tones(3, 2, 1), out(3, 2, 4), small(2, 2, 1);
    base.pattern(3);
    tones.pattern(9);
    // Without a tone band the base is copied.
    ASSERT_EQ(qor_DoFilterColorSpecial(special, &base.rect, nullptr, &out.rect), 0);
    EXPECT_EQ(out.bytes, base.bytes);
    out.pattern(1);
    const std::vector<uint8_t> before = out.bytes;
    EXPECT_EQ(qor_DoFilterColorSpecial(special, &base.rect, &small.rect, &out.rect), -1);
    EXPECT_EQ(qor_DoFilterColorSpecial(special, &small.rect, &tones.rect, &out.rect), -1);
    EXPECT_EQ(out.bytes, before);
    EXPECT_EQ(qor_DoFinishColorSpecial(special), 0);
    qor_EndColorSpecial(special);
}

// ---- Coloration holder ------------------------------------------------------------------------

// Records what the host callback was offered and answers per tone.
struct Host
{
    std::vector<int> tones;
    int colorationCalls = 0;
    int failTone = -1;
    int floatTone = -1;
    int wordTone = -1;

    static int answer(void* colour, int tone, int* type, char* path, int pathSize, char* name,
                      int nameSize, unsigned long*, void* user)
    {
        Host& host = *static_cast<Host*>(user);
        if (!colour) {
            ++host.colorationCalls;
            return 1;
        }
        host.tones.push_back(tone);
        if (tone == host.failTone)
            return -1;
        EXPECT_EQ(*type, 8);
        EXPECT_EQ(pathSize, 256);
        EXPECT_EQ(nameSize, 256);
        path[0] = 0;                                  // the coloration's own profile
        std::snprintf(name, size_t(nameSize), "Lib %d", tone);
        if (tone == host.floatTone) {
            const float rgb[4] = {1.0f, 0.0f, 0.0f, 0.5f};
            std::memcpy(colour, rgb, sizeof rgb);
            *type = 7;
        } else if (tone == host.wordTone) {
            const uint16_t rgb[3] = {0, 65535, 0};
            std::memcpy(colour, rgb, sizeof rgb);
            *type = 9;
        } else {
            static_cast<uint8_t*>(colour)[2] = 17;
        }
        return 0;
    }
};

class HolderTest : public GlueTest
{
protected:
    // One RGB coloration of one item with stops at 0, 128 and 255.
    std::string writeSet(const char* fileName, unsigned char red = 200)
    {
        std::string empty;
        CColorations set(&controller, &empty);
        CColoration* c = set.NewItem(0, nullptr);
        CColorationItem* item = addItem(*c, 0, 3, false, red);
        qorTypes::TGradient gradient = *item->GetChannelGradient();
        std::memset(gradient.marks, 0, sizeof gradient.marks);
        for (int stop : {0, 128, 255}) {
            gradient.marks[stop] = 255;
            const uint8_t colour[4] = {uint8_t(red), uint8_t(stop / 2), 30, 0};
            std::memcpy(gradient.colors[stop], colour, 4);
        }
        item->SetChannelGradient(&gradient, 0, nullptr, 0);
        const std::string path = Path(fileName);
        EXPECT_EQ(UXclColoration::SaveColorations(&set, path), 0);
        return path;
    }

    static std::vector<char> bytesOf(const std::string& path)
    {
        const std::string text = Schemes::ReadFile(path);
        return std::vector<char>(text.begin(), text.end());
    }

    CColorationItem* firstItem(void* holder)
    {
        auto* c = static_cast<CColoration*>(qor_GetColorations(holder, 0));
        return c ? c->ItemAt(0) : nullptr;
    }
};

TEST_F(HolderTest, LoadsByExtensionAndKeepsTheLoadedPath)
{
    const std::string first = writeSet("first.xcl", 200);
    const std::string second = writeSet("second.XCL", 90);
    void* holder = qor_InitColorations();
    std::vector<char> file(first.begin(), first.end());
    file.push_back(0);
    ASSERT_EQ(qor_LoadColorations(holder, file.data(), nullptr, 0, -1, nullptr, nullptr, nullptr,
                                  nullptr), 0);
    ASSERT_NE(firstItem(holder), nullptr);
    EXPECT_EQ(qor_GetColorations(holder, 1), nullptr);
    EXPECT_EQ(qor_GetColorations(holder, -1), nullptr);
    EXPECT_EQ(firstItem(holder)->GetChannelGradient()->colors[0][0], 200);

    // The same path in other letter case is not read again.
    std::string upper = first;
    upper.replace(upper.size() - 9, 9, "FIRST.XCL");
    std::vector<char> upperText(upper.begin(), upper.end());
    upperText.push_back(0);
    CColoration* kept = static_cast<CColoration*>(qor_GetColorations(holder, 0));
    ASSERT_EQ(qor_LoadColorations(holder, upperText.data(), nullptr, 0, -1, nullptr, nullptr,
                                  nullptr, nullptr), 0);
    EXPECT_EQ(qor_GetColorations(holder, 0), kept);

    // Memory replaces the set but keeps the path: a later load of that path does nothing.
    std::vector<char> stream = bytesOf(second);
    ASSERT_EQ(qor_LoadColorationsFromStream(holder, stream.data(), unsigned(stream.size()),
                                            nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(firstItem(holder)->GetChannelGradient()->colors[0][0], 90);
    ASSERT_EQ(qor_LoadColorations(holder, file.data(), nullptr, 0, -1, nullptr, nullptr, nullptr,
                                  nullptr), 0);
    EXPECT_EQ(firstItem(holder)->GetChannelGradient()->colors[0][0], 90);

    char other[] = "x.tif";
    EXPECT_EQ(qor_LoadColorations(holder, other, nullptr, 0, -1, nullptr, nullptr, nullptr,
                                  nullptr), -43);
    EXPECT_EQ(qor_GetColorations(holder, 0), nullptr);
    const std::string missingPath = Path("missing.xcl");
    std::vector<char> missingText(missingPath.begin(), missingPath.end());
    missingText.push_back(0);
    EXPECT_NE(qor_LoadColorations(holder, missingText.data(), nullptr, 0, -1, nullptr, nullptr,
                                  nullptr, nullptr), 0);
    EXPECT_EQ(qor_EndColorations(holder), 0);
}

TEST_F(HolderTest, TheHostReplacesStopColoursAndNames)
{
    const std::string path = writeSet("design.xcl", 200);
    std::vector<char> file(path.begin(), path.end());
    file.push_back(0);
    struct Case
    {
        const char* what;
        int failTone;
        int floatTone;
        int wordTone;
        uint8_t tone0[3];
        uint8_t tone128[3];
    } const cases[] = {
        {"8-bit answers", -1, -1, -1, {200, 0, 17}, {200, 64, 17}},
        {"a float answer", -1, 0, -1, {255, 0, 0}, {200, 64, 17}},
        {"a 16-bit answer", -1, -1, 128, {200, 0, 17}, {0, 255, 0}},
        {"a failing tone keeps its colour", 128, -1, -1, {200, 0, 17}, {200, 64, 30}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Host host;
        host.failTone = test.failTone;
        host.floatTone = test.floatTone;
        host.wordTone = test.wordTone;
        void* holder = qor_InitColorations();
        ASSERT_EQ(qor_LoadColorations(holder, file.data(), nullptr, 0, -1, Host::answer, &host,
                                      nullptr, nullptr), 0);
        EXPECT_EQ(host.colorationCalls, 1);
        EXPECT_EQ(host.tones, (std::vector<int>{0, 128}));        // never the stop at 255
        CColorationItem* item = firstItem(holder);
        ASSERT_NE(item, nullptr);
        const qorTypes::TGradient* gradient = item->GetChannelGradient();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(gradient->colors[0][k], test.tone0[k]) << "tone 0, byte " << k;
            EXPECT_EQ(gradient->colors[128][k], test.tone128[k]) << "tone 128, byte " << k;
        }
        unsigned int length = 0;
        unsigned char type = 0;
        unsigned char key[] = "\x04Name";
        const char* name = item->GetColorLibFieldDataAddr(key, &length, &type);
        ASSERT_NE(name, nullptr);
        const std::string expected = test.failTone == 128 ? "Lib 0" : "Lib 128";
        EXPECT_EQ(std::string(name + 1, uint8_t(name[0])), expected);
        qor_EndColorations(holder);
    }
}

TEST_F(HolderTest, WithoutACallbackOnlyAMismatchedProfileConverts)
{
    // An RGB coloration whose profile is a CMYK one, then one without a profile.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Set\">"
        "<Coloration Name=\"A\"><ProfileInfo ProfileName=\"Generic CMYK Profile\" "
        "Space=\"RGB\"/><ColorationItem ID=\"0\" ChannelNo=\"0\" Method=\"Add\">"
        "</ColorationItem></Coloration>"
        "<Coloration Name=\"B\"><ColorationItem ID=\"0\" ChannelNo=\"0\" Method=\"Add\">"
        "</ColorationItem></Coloration></Colorations>";
    std::vector<char> stream(text.begin(), text.end());
    void* holder = qor_InitColorations();
    ASSERT_EQ(qor_LoadColorationsFromStream(holder, stream.data(), unsigned(stream.size()),
                                            nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr),
              0);
    auto* first = static_cast<CColoration*>(qor_GetColorations(holder, 0));
    auto* second = static_cast<CColoration*>(qor_GetColorations(holder, 1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char name[64] = {};
    first->GetColorProfileName(name, sizeof name);
    EXPECT_STREQ(name, "Generic CMYK Profile");
    EXPECT_EQ(first->GetColorSpace(), 2);
    // Each coloration starts afresh: the second takes the RGB working profile.
    second->GetColorProfileName(name, sizeof name);
    EXPECT_STREQ(name, "Generic sRGB Profile");
    EXPECT_EQ(second->GetColorSpace(), 0);
    qor_EndColorations(holder);
}

TEST_F(HolderTest, XcmTextFromMemoryOrFileFeedsTheSampler)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Set\">"
        "<Coloration Name=\"C\"><ColorationItem ID=\"0\" ChannelNo=\"2\" Method=\"multiply\">"
        "</ColorationItem><ColorationItem ID=\"1\" ChannelNo=\"5\" Method=\"Add\">"
        "</ColorationItem></Coloration></Colorations>";
    const std::string path = Path("set.Xcm");
    Schemes::WriteFile(path, text);
    std::vector<char> file(path.begin(), path.end());
    file.push_back(0);
    std::vector<char> stream(text.begin(), text.end());
    stream.push_back(0);
    stream.push_back('x');                       // bytes after the text's end are not read

    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        void* holder = qor_InitColorations();
        const int result = fromFile
            ? qor_LoadColorations(holder, file.data(), nullptr, 0, -1, nullptr, nullptr, nullptr,
                                  nullptr)
            : qor_LoadColorationsFromStream(holder, stream.data(), unsigned(stream.size()),
                                            nullptr, 0, -1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(result, 0);
        void* coloration = qor_GetColorations(holder, 0);
        ASSERT_NE(coloration, nullptr);
        void* sampler = qor_InitColorSampler();
        qor_SetColorationColorSampler(sampler, coloration);
        qorTypes::TChannelMap map = channelMap(7, 15);
        short outMode = -1;
        ASSERT_EQ(qor_DoParametersColorSampler(sampler, 0, 7, &map, &outMode, nullptr, nullptr),
                  0);
        TColorSamplerData* data = static_cast<WColorSampler*>(sampler)->Data();
        ASSERT_EQ(data->itemCount, 1);                // channel 5 is beyond the map's four
        EXPECT_EQ(data->sourceChannel[0], 2);
        EXPECT_EQ(data->method[0], 3);
        qor_EndColorSampler(sampler);
        qor_EndColorations(holder);
    }
}

// ---- Globals ------------------------------------------------------------------------------

TEST_F(GlueTest, WorkingProfilesFromNamesAndFiles)
{
    char empty[] = "";
    char cmykName[] = "Generic CMYK Profile";
    char rgbName[] = "Some RGB";
    ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, rgbName, empty, cmykName, empty, 0), 0);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile), "Some RGB");
    ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, nullptr, nullptr, empty, 0), 0);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile), "Generic sRGB Profile");
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetCMYKWorkingProfile), "Generic CMYK Profile");
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetLabWorkingProfile), "Generic Lab Profile");

    // An unreadable RGB file fails at once and leaves CMYK.
    const std::string junk = Path("junk.icc");
    Schemes::WriteFile(junk, "not a profile");
    std::vector<char> junkText(junk.begin(), junk.end());
    junkText.push_back(0);
    char otherCmyk[] = "Other CMYK";
    EXPECT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, junkText.data(), otherCmyk,
                                                   empty, 0), -1);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetCMYKWorkingProfile), "Generic CMYK Profile");

    // A readable file not in the list is added and becomes the working profile.
    const std::string own = Path("own.icc");
    Schemes::WriteProfile(own);
    std::vector<char> ownText(own.begin(), own.end());
    ownText.push_back(0);
    TProfileDesc desc;
    ASSERT_TRUE(CStProfileList::GetProfileFromFile(own.c_str(), &desc));
    ASSERT_EQ(qor_WorkingProfilesColorationGlobals(globals, empty, ownText.data(), empty, empty,
                                                   0), 0);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile), std::string(desc.name));
    TProfileDesc listed;
    EXPECT_TRUE(CStProfileList::GetProfileItemByFileName(own.c_str(), &listed, true, -1)
                || CStProfileList::GetProfileItemByFullPath(own.c_str(), &listed, "", true, -1));
}

TEST(ColorationGlueStartUp, TheImageLayerMakesSetsAndEndsTheGlobals)
{
    qor_colorationGlue_install();
    QorLayerServices& services = qor_layer_services();
    ASSERT_NE(services.initColorationGlobals, nullptr);
    ASSERT_NE(services.layoutFilters.doFilterColorSampler, nullptr);
    ASSERT_NE(services.layoutFilters.endColorSpecial, nullptr);

    QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
    ASSERT_NE(qor_ColorationGlobals_warpper, nullptr);
    EXPECT_NE(CStRWGWorldPtr::sStRWGWorldPtr.load(), nullptr);
    char rgb[] = "Start RGB";
    QorVips::InitWorkingProfiles(rgb, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetRGBWorkingProfile), "Start RGB");
    EXPECT_EQ(profileOf(CStPrefColorSettings::GetLabWorkingProfile), "Generic Lab Profile");
    EXPECT_NE(CStRipSettingsList::mGenericCMYK, nullptr);
    QorVips::Terminate();
    EXPECT_EQ(qor_ColorationGlobals_warpper, nullptr);
    EXPECT_EQ(CStRWGWorldPtr::sStRWGWorldPtr.load(), nullptr);
    EXPECT_EQ(CStRipSettingsList::mGenericCMYK, nullptr);
}

} // namespace
