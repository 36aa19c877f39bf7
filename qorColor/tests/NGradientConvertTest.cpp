// NGradientConvertTest.cpp (qorColor tests)
// Gradient conversions, the ink conversion through fake separation engines, and colour
// substitution.

#include "NGradient.h"

#include "NInkScheme.h"
#include "NPath.h"
#include "NProfile.h"
#include "NSeparationEngines.h"
#include "NString.h"
#include "RecordingHandlerTest.h"
#include "qorCMMTestSupport.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using qorCMMTest::Profile;
using qorCMMTest::TempFolder;
using qorCMMTest::srgbBytes;
using qorCMMTest::writeFile;

namespace {

// What the fakes saw, in order.
std::vector<std::string> g_calls;
// Counts engines and workflow transforms that were opened and not yet closed. The fixture expects
// 0 after each test, so a conversion that returns early without closing its engine fails there,
// even when its result code is right.
std::atomic<int> g_live{0};
// These settings are read when a workflow is created, so a test has to change them before it calls
// Convert.
int g_workflowDepth = 16;
int g_workflowInDepth = 0;      // 0: the output depth
int g_workflowInChannels = 3;

// Each transform keeps its own copy of the settings from the moment it was created, and the query
// functions answer from that copy.
struct FakeWorkflow
{
    int depth;
    int inDepth;
    int inChannels;
};

}   // namespace

// The settings-text engine: 16-bit RGB -> four inks (65535 - R, - G, - B, their minimum).
// The workflow engine: the same inks at 16 or 8 bits.
namespace {

// The engine handle is opaque to its caller; a heap int is enough to give it a distinct address.
// qor_EndVantel deletes it and lowers the count again.
void* qor_InitVantel(void)
{
    g_calls.push_back("init");
    ++g_live;
    return new int(0);
}

int qor_SetFlags(void*, long flags)
{
    g_calls.push_back("flags " + std::to_string(flags));
    return 0;
}

int qor_SetPreferences(void*, const char* base, const char* extra)
{
    g_calls.push_back(std::string("preferences ") + base + " " + extra);
    return 0;
}

int qor_GetChannels(void*)
{
    g_calls.push_back("channels");
    return 4;
}

// Pixels are packed without padding, three values in and four out. The minimum starts at the
// largest 16-bit value, so the first ink always replaces or equals it. An input of 65535, 32768, 0
// gives inks 0, 32767, 65535 and the minimum 0.
int qor_RGB2Multichannel(void*, const unsigned short* in, unsigned short* out, int count)
{
    g_calls.push_back("convert " + std::to_string(count));
    for (int i = 0; i < count; ++i) {
        unsigned short least = 65535;
        for (int c = 0; c < 3; ++c) {
            out[i * 4 + c] = static_cast<unsigned short>(65535 - in[i * 3 + c]);
            least = std::min(least, out[i * 4 + c]);
        }
        out[i * 4 + 3] = least;
    }
    return 0;
}

void qor_EndVantel(void* engine)
{
    g_calls.push_back("end");
    --g_live;
    delete static_cast<int*>(engine);
}

// Both strings are recorded as received, so a test can check the resolved paths and their leading
// bytes. An input depth of 0 is replaced by the output depth here, which lets a test that sets one
// depth get a consistent workflow.
void* vntCreateTransform(const char* settings, const char* variables)
{
    g_calls.push_back(std::string("workflow ") + settings + " " + variables);
    ++g_live;
    return new FakeWorkflow{g_workflowDepth,
                            g_workflowInDepth ? g_workflowInDepth : g_workflowDepth,
                            g_workflowInChannels};
}

int vntGetInChannels(void* t)
{
    return static_cast<FakeWorkflow*>(t)->inChannels;
}

int vntGetOutChannels(void*)
{
    return 4;
}

int vntGetOutBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->depth;
}

int vntGetInBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->inDepth;
}

// The input is read as three channels at the output depth, whatever inDepth and inChannels say,
// and a depth other than 16 is handled as 8. Workflows with other inputs or depths must therefore
// be refused before this call. At 8 bits, 255, 128, 0 gives inks 0, 127, 255 and the minimum 0.
int vntConvertColors(void* t, const void* input, void* output, int pixels, int rows, int, int)
{
    const int depth = static_cast<FakeWorkflow*>(t)->depth;
    const int full = depth == 16 ? 65535 : 255;
    for (int i = 0; i < pixels * rows; ++i) {
        int v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = depth == 16 ? static_cast<const unsigned short*>(input)[i * 3 + c]
                               : static_cast<const unsigned char*>(input)[i * 3 + c];
        const int inks[4] = {full - v[0], full - v[1], full - v[2],
                             std::min({full - v[0], full - v[1], full - v[2]})};
        for (int c = 0; c < 4; ++c) {
            if (depth == 16)
                static_cast<uint16_t*>(output)[i * 4 + c] = static_cast<uint16_t>(inks[c]);
            else
                static_cast<uint8_t*>(output)[i * 4 + c] = static_cast<uint8_t>(inks[c]);
        }
    }
    return 0;
}

// Takes the address of the handle and clears it, so the caller is not left with a dangling
// pointer.
void vntCloseTransform(void** t)
{
    --g_live;
    delete static_cast<FakeWorkflow*>(*t);
    *t = nullptr;
}


// The fakes are this process's separation engines.
[[maybe_unused]] const bool gFakeEnginesLinked = [] {
    // Runs during static initialisation, before any test body, and fills the engine table by
    // position. Several entries share the signature int(void*), such as the channel and depth
    // queries, so the compiler would accept them in the wrong order; keep the order in step with
    // NSeparationEngines.
    NSeparationEngines::Linked() = NSeparationEngines{
        qor_InitVantel, qor_SetFlags, qor_SetPreferences, qor_GetChannels, qor_RGB2Multichannel,
        qor_EndVantel, vntCreateTransform, vntGetInChannels, vntGetOutChannels, vntGetOutBPC,
        vntGetInBPC, vntConvertColors, vntCloseTransform};
    return true;
}();

}   // namespace

namespace {

// These are the space numbers that NGradient::Space and NColor work with. A space taken from a
// profile can have another number: the five-channel profile below gives 10, not 9.
const unsigned kRGB = 1;
const unsigned kLab = 3;
const unsigned kHSB = 6;
const unsigned kMultichannel = 9;

NColor rgb(double r, double g, double b)
{
    const double values[] = {r, g, b};
    return NColor(kRGB, 3, values);
}

// Two stops at the ends of 256 steps, 0 and 255. The three components of the first stop all
// differ, so swapped channels or a missing inversion show in the result.
NGradient redToBlue()
{
    NGradient gradient(256, rgb(1, 0.5, 0));
    gradient.SetColor(255, rgb(0, 0.25, 1), 0);
    return gradient;
}

std::vector<double> values(const NColor& colour)
{
    return std::vector<double>(colour.ValueAddr(), colour.ValueAddr() + colour.Components());
}

// Wraps one Vantel element in the smallest scheme the tests need, so that the cases differ in
// nothing but that element.
NInkScheme scheme(const std::string& vantel)
{
    const std::string text = "<PrintScheme Name=\"s\"><InkSet><Ink/><Ink/></InkSet>" + vantel
                             + "</PrintScheme>";
    return NInkScheme(text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0);
}

// A five-channel output profile made with Little CMS: two-point tables both ways.
std::vector<uint8_t> fiveChannelBytes()
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigMCH5Data);
    cmsSetPCS(p, cmsSigLabData);
    std::vector<cmsUInt16Number> toInks(8 * 5);
    // The table has two grid points on each of three axes, and Little CMS lets the first input
    // vary slowest, so the top bit of i is the lightness. Dark nodes 0 to 3 get inks 10922, 21845,
    // 32767, 43690 and 54612; light nodes 4 to 7 get none.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 5; ++c)
            toInks[i * 5 + c] = static_cast<cmsUInt16Number>((i >> 2) ? 0 : 65535 * (c + 1) / 6);
    std::vector<cmsUInt16Number> toLab(32 * 3);
    // Here the top bit of i, value 16, belongs to the first of the five inks. That ink alone
    // decides the lightness, full without it and zero with it, while 32896 (0x8080) keeps both
    // colour axes near their neutral middle.
    for (int i = 0; i < 32; ++i) {
        toLab[i * 3] = (i & 16) ? 0 : 65535;
        toLab[i * 3 + 1] = toLab[i * 3 + 2] = 32896;
    }
    cmsPipeline* device = cmsPipelineAlloc(nullptr, 3, 5);
    cmsPipelineInsertStage(device, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, 2, 3, 5, toInks.data()));
    cmsWriteTag(p, cmsSigBToA0Tag, device);
    cmsPipeline* pcs = cmsPipelineAlloc(nullptr, 5, 3);
    cmsPipelineInsertStage(pcs, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 5, 3, toLab.data()));
    cmsWriteTag(p, cmsSigAToB0Tag, pcs);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second fills a buffer of exactly
    // that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    // cmsWriteTag stores its own copy of a pipeline, so both pipelines still belong to this
    // function and have to be freed.
    cmsPipelineFree(device);
    cmsPipelineFree(pcs);
    cmsCloseProfile(p);
    return bytes;
}

// A display profile measured channel by channel: sRGB primaries and white, one tone curve per
// channel (gammas 1.8, 2.2, 2.6 unless given), so that R=G=B is no grey.
std::vector<uint8_t> perChannelCurvesBytes(double red = 1.8, double green = 2.2, double blue = 2.6)
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // Different exponents turn equal device values into unequal light: 0.5 becomes about 0.287,
    // 0.218 and 0.165 with the default gammas, a reddish tone. The values 0 and 1 are unchanged by
    // any gamma, so black and white stay neutral even in these profiles.
    cmsToneCurve* curves[3] = {cmsBuildGamma(nullptr, red), cmsBuildGamma(nullptr, green),
                               cmsBuildGamma(nullptr, blue)};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurveTriple(curves);
    return qorCMMTest::savedBytes(p);
}

// A profile whose grey axis is neutral but for its colorants, stored to four decimals so that
// they add up to the white only within 2.5e-4, as some installed profiles are.
std::vector<uint8_t> roundedColorantsBytes()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // The same curve stands in all three places, so it has to be freed once by itself. Freeing the
    // array as a triple would release it three times.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                    cmsSigBlueColorantTag};
    for (cmsTagSignature tag : tags) {
        // cmsReadTag returns memory owned by the profile. The value is copied first, then changed
        // and written back under the same tag.
        cmsCIEXYZ xyz = *static_cast<cmsCIEXYZ*>(cmsReadTag(p, tag));
        // Rounding alone may happen to add up well, so the blue colorant is also shifted by a
        // fixed amount in X and Z. An X of 0.14307 is rounded to 0.1431 and then becomes 0.1432.
        xyz.X = std::round(xyz.X * 1e4) / 1e4 + (tag == cmsSigBlueColorantTag ? 1e-4 : 0.0);
        xyz.Y = std::round(xyz.Y * 1e4) / 1e4;
        xyz.Z = std::round(xyz.Z * 1e4) / 1e4 + (tag == cmsSigBlueColorantTag ? 2e-4 : 0.0);
        cmsWriteTag(p, tag, &xyz);
    }
    return qorCMMTest::savedBytes(p);
}

// Little CMS's own answer for one colour (RGB 0..1 or Lab), converted between two profiles of
// the module in float, relative colorimetric.
std::vector<double> littleCMS(qorCMMProfile from, qorCMMProfile to, std::vector<double> colour)
{
    // Opens the very bytes the module holds for the profile: query 2 gives their size and query 3
    // their address. Both sides of the comparison thus work from the same profile data.
    auto open = [](qorCMMProfile profile) {
        uint64_t size = 0;
        const void* address = nullptr;
        EXPECT_EQ(qorCMM_GetProfileInformation(profile, 2, &size, 8), 0);
        EXPECT_EQ(qorCMM_GetProfileInformation(profile, 3, &address, 8), 0);
        return cmsOpenProfileFromMem(address, static_cast<cmsUInt32Number>(size));
    };
    cmsHPROFILE a = open(from);
    cmsHPROFILE b = open(to);
    // Any space other than Lab is taken as RGB with three doubles, so this helper must not be
    // given a profile with another number of channels.
    auto format = [](cmsHPROFILE h) {
        return cmsGetColorSpace(h) == cmsSigLabData ? TYPE_Lab_DBL : TYPE_RGB_DBL;
    };
    const cmsUInt32Number in = format(a), out = format(b);
    cmsHTRANSFORM t = cmsCreateTransform(a, in, b, out, INTENT_RELATIVE_COLORIMETRIC, 0);
    // Little CMS takes double RGB as 0..1.
    std::vector<double> result(3, -1.0);
    // Without a transform the result keeps its -1 values. No RGB component or lightness is
    // expected there, so the failure shows as a mismatch in the calling test.
    if (t != nullptr) {
        cmsDoTransform(t, colour.data(), result.data(), 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return result;
}

}   // namespace

// The fakes keep their state in globals shared by the whole process, so each test starts from an
// empty call log and a plain 16-bit, three-channel workflow. Otherwise a test that sets a depth of
// 32 would break whichever one runs next.
class NGradientConvertTest : public RecordingHandlerTest
{
protected:
    void SetUp() override
    {
        RecordingHandlerTest::SetUp();
        g_calls.clear();
        g_workflowDepth = 16;
        g_workflowInDepth = 0;
        g_workflowInChannels = 3;
    }
    void TearDown() override
    {
        // Checked after every test, which covers failing conversions too: a refused workflow has
        // to be closed like one that was used.
        EXPECT_EQ(g_live.load(), 0);
        RecordingHandlerTest::TearDown();
    }
};

TEST_F(NGradientConvertTest, DirectConversion)
{
    NGradient gradient = redToBlue();
    // Converting to the space the gradient already has succeeds and changes nothing.
    EXPECT_EQ(gradient.Convert(kRGB), 0);
    EXPECT_EQ(gradient.Space(), kRGB);
    ASSERT_EQ(gradient.Convert(kHSB), 0);
    EXPECT_EQ(gradient.Space(), kHSB);
    EXPECT_EQ(gradient.Components(), 3u);
    NColor expected = rgb(1, 0.5, 0);
    expected.Convert(kHSB, nullptr);
    // The stop must equal the same colour converted by itself, so the gradient follows NColor's
    // formula and needs no HSB numbers written out here.
    EXPECT_EQ(*gradient.Begin(), expected);
    ASSERT_EQ(gradient.Convert(kRGB), 0);
    EXPECT_NEAR((*gradient.Begin())[1], 0.5, 1e-5);
    // A space the module cannot reach leaves the gradient unchanged.
    NGradient before = gradient;
    // Failure has to be all or nothing. A gradient with some stops converted and its old space
    // would be misread by each later step.
    EXPECT_NE(gradient.Convert(kMultichannel), 0);
    EXPECT_TRUE(gradient == before);
}

TEST_F(NGradientConvertTest, ProfileConversions)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    NGradient gradient(256, srgb.h);
    gradient.SetColor(0, rgb(1, 0, 0), 0);
    gradient.SetColor(255, rgb(1, 1, 1), 0);

    // The only profile equals the gradient's: nothing happens, *transform untouched.
    void* marker = &gradient;
    // The marker is an address that can't be a transform, so a pointer left alone can be told from
    // one that was set to null.
    void* transform = marker;
    const void* same[] = {srgb.h};
    int intents[] = {0};
    EXPECT_EQ(gradient.Convert(same, intents, 1, 0, 0, &transform), 0);
    EXPECT_EQ(transform, marker);
    EXPECT_EQ(gradient.Space(), kRGB);

    const void* toLab[] = {lab.h};
    transform = nullptr;
    ASSERT_EQ(gradient.Convert(toLab, intents, 1, 0, 0, &transform), 0);
    EXPECT_NE(transform, nullptr);
    // A transform handed out through the last argument belongs to the caller and has to be closed.
    // Callers with no use for it pass null, as the five-channel conversion below does.
    qorCMM_CloseTransform(&transform, nullptr);
    EXPECT_EQ(gradient.Space(), kLab);
    EXPECT_NEAR((*(gradient.End() - 1))[0], 100.0, 0.5);
    // The gradient takes over the last profile of the chain along with the new values, so its
    // numbers and its profile still belong together.
    EXPECT_EQ(qorCMM_CompareProfiles(gradient.ProfileAddr(false), lab), 0);

    // A five-channel profile sets the depth to 16.
    TempFolder folder;
    writeFile(folder.path + "/five.icc", fiveChannelBytes());
    Profile five(qorCMM_LoadProfileFromFile((folder.path + "/five.icc").c_str()));
    ASSERT_NE(five.h, nullptr);
    NGradient toInks(256, srgb.h);
    toInks.SetColor(0, rgb(1, 0, 0), 0);
    toInks.SetColor(255, rgb(1, 1, 1), 0);
    const void* fiveChain[] = {five.h};
    ASSERT_EQ(toInks.Convert(fiveChain, intents, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(toInks.Space(), 10u);
    EXPECT_EQ(toInks.Depth(), 16u);
}

TEST_F(NGradientConvertTest, ReferencesTakeTheirIntentsOrTheModuleDefaults)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    struct Case
    {
        const char* intent;
        int expected;
    };
    int defaultIntent = -1, defaultBlack = -1;
    // The module is asked for its defaults so that the case without an Intent doesn't depend on a
    // fixed number. The black setting from the same call goes into the comparison transform of all
    // three cases.
    qorCMM_DefaultColorSettings(srgb, lab, &defaultIntent, &defaultBlack);
    // The intent's name is matched without regard to case: "relative" and "Absolute" are both
    // understood, as 2 and 3.
    const Case cases[] = {{"relative", 2}, {"Absolute", 3}, {nullptr, defaultIntent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intent ? c.intent : "default");
        NProfile reference(lab.h, 0);
        if (c.intent != nullptr)
            reference.SetAttributeForKey("Intent", const_cast<char*>(c.intent));
        NProfile* references[] = {&reference};
        NGradient gradient(256, srgb.h);
        gradient.SetColor(0, rgb(1, 0, 0), 0);
        gradient.SetColor(255, rgb(1, 1, 1), 0);
        void* transform = nullptr;
        ASSERT_EQ(gradient.Convert(references, 1, 0, &transform), 0);
        ASSERT_NE(transform, nullptr);
        // The same chain made by hand has the same checksum.
        const void* chain[] = {srgb.h, lab.h};
        // A chain of two profiles has one joint and so one intent. The gradient's own profile
        // comes first in the chain, though the call to Convert names only the reference.
        int joints[] = {c.expected};
        void* expected = qorCMM_CreateProfileColorTrans(chain, joints, 2,
                                                        static_cast<unsigned long>(defaultBlack),
                                                        0, nullptr);
        EXPECT_EQ(qorCMM_ChecksumTransform(transform), qorCMM_ChecksumTransform(expected));
        qorCMM_CloseTransform(&transform, nullptr);
        qorCMM_CloseTransform(&expected, nullptr);
    }
    NGradient gradient(256, srgb.h);
    // An empty list of references is an error, -1, not a conversion that does nothing. The cast
    // picks the overload, since a bare null would fit several.
    EXPECT_EQ(gradient.Convert(static_cast<NProfile**>(nullptr), 0, 0, nullptr), -1);
}

TEST_F(NGradientConvertTest, InkConversionThroughTheSettingsEngine)
{
    NGradient gradient = redToBlue();
    NInkScheme settings = scheme(R"(<Vantel BaseConfig="Base" ExtraParams="Extra"/>)");
    ASSERT_EQ(gradient.Convert(&settings), 0);
    // The log fixes the order of the calls. Flags and preferences are set before the channel count
    // is asked for, both stops go through one convert call, and the engine is closed last.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init", "flags 0", "preferences Base Extra",
                                                 "channels", "convert 2", "end"}));
    EXPECT_EQ(gradient.Space(), kMultichannel);
    // After an ink conversion the gradient reports 0 components for its space, so the number of
    // inks has to be read from a stop.
    EXPECT_EQ(gradient.Components(), 0u);
    ASSERT_EQ(gradient.Begin()->Components(), 4u);
    // Red 1, green 0.5, blue 0: inks 0, 0.5, 1 and their minimum, not inverted.
    const std::vector<double> first = values(*gradient.Begin());
    EXPECT_NEAR(first[0], 0.0, 1e-4);
    EXPECT_NEAR(first[1], 0.5, 1e-4);
    EXPECT_NEAR(first[2], 1.0, 1e-4);
    EXPECT_NEAR(first[3], 0.0, 1e-4);
}

TEST_F(NGradientConvertTest, InkConversionThroughTheWorkflowEngine)
{
    TempFolder folder;
    const std::string file = folder.path + "/inks/scheme.xml";
    ASSERT_EQ(std::system(("mkdir -p '" + folder.path + "/inks'").c_str()), 0);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the scheme is read from it.
    std::ofstream(file) << "<PrintScheme Name=\"s\"><InkSet><Ink/></InkSet>"
                           "<Vantel Version=\"2\" Configuration=\"w.xml\" "
                           "Variables=\"sub/v.xml\"/></PrintScheme>";
    // The scheme is loaded by path because relative file names inside it are resolved against its
    // own folder: w.xml becomes inks/w.xml, and sub/v.xml becomes inks/sub/v.xml.
    const NInkScheme workflow(NPath(file), 0);
    for (int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        g_calls.clear();
        g_workflowDepth = depth;
        NGradient gradient = redToBlue();
        // Converting through a copy also shows that a copied scheme still knows the folder it was
        // loaded from.
        NInkScheme copy(workflow);
        ASSERT_EQ(gradient.Convert(&copy), 0);
        const std::string bom = "\xEF\xBB\xBF";
        ASSERT_EQ(g_calls.size(), 1u);
        // Both paths reach the engine with a UTF-8 byte order mark in front. One entry is expected
        // in the log because creating the transform is the one workflow call that the fakes
        // record.
        EXPECT_EQ(g_calls[0], "workflow " + bom + folder.path + "/inks/w.xml " + bom + folder.path
                                  + "/inks/sub/v.xml");
        // Inverted outputs: red 1, green 0.5, blue 0 give back 1, 0.5, 0 and 1.
        const std::vector<double> first = values(*gradient.Begin());
        ASSERT_EQ(first.size(), 4u);
        // The tolerance has to cover an 8-bit step. Green 0.5 is 127.5 of 255, so it comes back as
        // 127 or 128, that is 0.498 or 0.502, about 0.002 off.
        EXPECT_NEAR(first[0], 1.0, 0.003);
        EXPECT_NEAR(first[1], 0.5, 0.003);
        EXPECT_NEAR(first[2], 0.0, 0.003);
        EXPECT_NEAR(first[3], 1.0, 0.003);
    }
}

TEST_F(NGradientConvertTest, InkConversionFailuresLeaveTheGradient)
{
    struct Case
    {
        const char* vantel;
        int result;
    };
    // Each missing attribute has its own code. Version 2 selects the workflow engine, which needs
    // Configuration (-304) and Variables (-305). Version 1 or none selects the settings engine,
    // which needs BaseConfig (-302) and ExtraParams (-303). Other versions give -300.
    const Case cases[] = {
        {R"(<Vantel Version="3" BaseConfig="B" ExtraParams="E"/>)", -300},
        {R"(<Vantel ExtraParams="E"/>)", -302},
        {R"(<Vantel Version="1" BaseConfig="B"/>)", -303},
        {R"(<Vantel Version="2" Variables="v"/>)", -304},
        {R"(<Vantel Version="2" Configuration="w"/>)", -305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vantel);
        NGradient gradient = redToBlue();
        const NGradient before = gradient;
        NInkScheme ink = scheme(c.vantel);
        EXPECT_EQ(gradient.Convert(&ink), c.result);
        EXPECT_TRUE(gradient == before);
        EXPECT_EQ(gradient.Space(), kRGB);
    }
    // Neither the 8-bit nor the 16-bit path fits a depth of 32. The depth is known only once the
    // transform exists, so this refusal also has to close it, which TearDown checks.
    g_workflowDepth = 32;
    NGradient gradient = redToBlue();
    NInkScheme odd = scheme(R"(<Vantel Version="2" Configuration="w" Variables="v"/>)");
    EXPECT_EQ(gradient.Convert(&odd), -301);
    EXPECT_EQ(gradient.Convert(static_cast<NInkScheme*>(nullptr)), -200);
    // A Lab gradient reaches the engines as RGB.
    NGradient lab(256, kLab);
    // White becomes RGB 1, 1, 1 on the way to the engine, and the first ink, the complement of
    // red, is therefore 0.
    const double white[] = {100, 0, 0};
    lab.SetColor(0, NColor(kLab, 3, white), 0);
    NInkScheme settings = scheme(R"(<Vantel BaseConfig="B" ExtraParams="E"/>)");
    ASSERT_EQ(lab.Convert(&settings), 0);
    EXPECT_NEAR(values(*lab.Begin())[0], 0.0, 0.01);
}

// The stops reach the workflow engine as RGB at the output depth: a workflow that reads another
// depth or another number of channels would read past them, and is refused.
TEST_F(NGradientConvertTest, WorkflowsReadingOtherInputsAreRefused)
{
    struct Case
    {
        int depth, inDepth, inChannels;
    };
    // The depths have to be equal, not merely small enough: a workflow that reads 8 bits from
    // 16-bit stops stays inside the buffer but is refused like the one that reads 32. The last two
    // cases have matching depths and fail on the channel count alone.
    const Case cases[] = {{16, 32, 3}, {16, 8, 3}, {8, 16, 3}, {16, 16, 4}, {8, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.inDepth << " " << c.inChannels);
        g_calls.clear();
        // Set before Convert, because vntCreateTransform copies these values into the transform it
        // returns.
        g_workflowDepth = c.depth;
        g_workflowInDepth = c.inDepth;
        g_workflowInChannels = c.inChannels;
        NGradient gradient = redToBlue();
        const NGradient before = gradient;
        NInkScheme ink = scheme(R"(<Vantel Version="2" Configuration="w" Variables="v"/>)");
        EXPECT_EQ(gradient.Convert(&ink), -301);
        EXPECT_TRUE(gradient == before);
    }
}

TEST_F(NGradientConvertTest, AssignRelabelsWithoutConverting)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    NGradient gradient = redToBlue();
    // A null profile is refused with -1, and the gradient still has no profile afterwards.
    EXPECT_EQ(gradient.Assign(nullptr), -1);
    EXPECT_EQ(gradient.ProfileAddr(false), nullptr);
    ASSERT_EQ(gradient.Assign(srgb), 0);
    EXPECT_EQ(qorCMM_CompareProfiles(gradient.ProfileAddr(false), srgb), 0);
    // Compared exactly and without a tolerance: assigning a profile changes what the numbers mean,
    // so none of them may be recalculated.
    EXPECT_EQ(values(*gradient.Begin()), (std::vector<double>{1, 0.5, 0}));
    EXPECT_NE(gradient.Begin()->ProfileAddr(false), nullptr);
}

TEST_F(NGradientConvertTest, ChromaticAdaptationWithEqualWhitesDropsStopProfiles)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    NGradient gradient(256, srgb.h);
    gradient.SetColor(0, NColor(srgb.h, 3, std::vector<double>{0.8, 0.4, 0.2}.data()), 0);
    gradient.SetColor(255, NColor(srgb.h, 3, std::vector<double>{1, 1, 1}.data()), 0);
    const NColor d50 = NColor::White(kLab);
    // With equal whites the colours stay as they were within 0.01, but the stops no longer carry a
    // profile of their own. The gradient keeps its profile, so code that runs after this has to
    // ask the gradient and not the stop.
    ASSERT_EQ(gradient.ChromaticAdaptation(d50, d50), 0);
    EXPECT_NEAR((*gradient.Begin())[0], 0.8, 0.01);
    EXPECT_EQ(gradient.Begin()->ProfileAddr(false), nullptr);
    EXPECT_EQ(qorCMM_CompareProfiles(gradient.ProfileAddr(false), srgb), 0);
}

namespace {

// Tells the callback below what to do and records what it was given. The test keeps it on its
// stack and passes its address as the context, so it has to outlive the substitution call.
struct Exchange
{
    // The callback's return value: 1 keeps the proposed colour, 0 takes what is in the buffers,
    // and a negative value stops the substitution and becomes its result.
    int answer = 1;
    std::vector<int> positions;
    int format = -1;             // a format to write back, or -1
    bool emptyProfile = false;
    bool fillProfile = false;    // 512 bytes without NUL
    std::string name;
    std::string profileSeen;
};

int exchange(void* values, int position, int* format, char* profile, int profileSize,
             char* name, int nameSize, unsigned long*, void* context)
{
    Exchange& e = *static_cast<Exchange*>(context);
    e.positions.push_back(position);
    // Lengths are bounded by the sizes passed in, so a text without a terminating NUL can't lead
    // the read out of its buffer. Name and profile are both recorded before the steps below
    // overwrite anything.
    e.name.assign(name, strnlen(name, static_cast<size_t>(nameSize)));
    e.profileSeen.assign(profile, strnlen(profile, static_cast<size_t>(profileSize)));
    if (e.format >= 0) {
        *format = e.format;
        // Replaces the colour with zeros in the new format. This relies on the values buffer
        // holding at least 64 bytes.
        std::memset(values, 0, 64);
    }
    if (e.emptyProfile)
        profile[0] = '\0';
    if (e.fillProfile)
        std::memset(profile, 'x', static_cast<size_t>(profileSize));
    return e.answer;
}

}   // namespace

TEST_F(NGradientConvertTest, ColourSubstitution)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    NPath target("@CIELAB");
    NString channel("Red", 4);
    // Substitution changes the gradient in place, so each case starts from a fresh ramp.
    auto ramp = [&] {
        NGradient gradient(256, srgb.h);
        gradient.SetColor(0, rgb(1, 0, 0), 0);
        gradient.SetColor(255, rgb(1, 1, 1), 0);
        return gradient;
    };
    NGradient converted = ramp();
    NProfile reference(target, 0);
    NProfile* references[] = {&reference};
    // A plain conversion to the same target serves as the expected result: a callback that changes
    // nothing must lead to the same colours, whichever of the two answers it gives.
    ASSERT_EQ(converted.Convert(references, 1, 0, nullptr), 0);

    // 1 keeps every stop, 0 without touching the buffers substitutes each by itself.
    for (int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        Exchange e;
        e.answer = answer;
        NGradient gradient = ramp();
        ASSERT_EQ(gradient.ColorSubstitution(channel, 0, target, exchange, &e, 0, 0), 0);
        EXPECT_EQ(e.positions, (std::vector<int>{0, 255}));
        EXPECT_EQ(e.name, "\xEF\xBB\xBF" "Red");
        EXPECT_EQ(gradient.Space(), kLab);
        EXPECT_EQ(gradient.Steps(), 256u);
        for (unsigned c = 0; c < 3; ++c)
            EXPECT_NEAR((*gradient.Begin())[c], (*converted.Begin())[c], 0.05) << c;
    }

    // Bit 0 densifies: 129 stops at 0, 1, 3, ..., 253, 255.
    Exchange dense;
    NGradient gradient = ramp();
    ASSERT_EQ(gradient.ColorSubstitution(channel, 0, target, exchange, &dense, 0, 1), 0);
    // After the first stop, entry k stands at position 2k - 1: entry 1 at 1, entry 127 at 253 and
    // entry 128 at 255. The uneven first gap is what lets both ends be included.
    ASSERT_EQ(dense.positions.size(), 129u);
    EXPECT_EQ(dense.positions[1], 1);
    EXPECT_EQ(dense.positions[127], 253);
    EXPECT_EQ(dense.positions[128], 255);

    struct Failure
    {
        int answer;
        int format;
        bool emptyProfile;
        int result;
    };
    // A negative answer comes back unchanged as the result. The other two answer 0 with a format
    // that can't be used, and so fail after the callback has run.
    const Failure failures[] = {
        {-5, -1, false, -5},
        {0, 27, true, -100},    // Lab 16-bit without a profile on an RGB gradient
        {0, 2, false, -308},    // 8-bit grey
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.result);
        Exchange e;
        e.answer = f.answer;
        e.format = f.format;
        e.emptyProfile = f.emptyProfile;
        NGradient sixteen = ramp();
        sixteen.SetSteps(65536);
        NGradient before = sixteen;
        // Substitution brings a 65536-step gradient down to 256 steps before it asks the callback,
        // and a failure does not undo that. The copy gets the same step change so that the
        // comparison covers everything else.
        before.SetSteps(256);
        EXPECT_EQ(sixteen.ColorSubstitution(channel, 0, target, exchange, &e, 0, 0), f.result);
        EXPECT_EQ(sixteen.Steps(), 256u);    // the step change stays
        EXPECT_EQ(sixteen.Space(), kRGB);
        EXPECT_TRUE(sixteen == before);
    }
    EXPECT_EQ(gradient.ColorSubstitution(channel, 0, target, nullptr, nullptr, 0, 0), -307);
}

TEST_F(NGradientConvertTest, SubstitutionBuffersStayInsideTheirSizes)
{
    Profile srgb(qorCMM_LoadStandardProfile(2));
    NPath target("@sRGB");
    // 150 two-byte characters: cut within 255 bytes with the mark, at a character boundary.
    std::string longName;
    // The name is 300 bytes long. The mark takes 3 of the 255 available, and the remaining 252
    // hold exactly 126 of these characters.
    for (int i = 0; i < 150; ++i)
        longName += "\xC3\xA9";
    NString channel(longName, 4);
    Exchange e;
    // Answer 0 makes the substitution read the buffers back, so the profile text without a NUL is
    // really used. With answer 1 the proposed colour would be kept instead.
    e.answer = 0;
    e.fillProfile = true;
    NGradient gradient(256, srgb.h);
    gradient.SetColor(0, rgb(1, 0, 0), 0);
    gradient.SetColor(255, rgb(1, 1, 1), 0);
    // A profile text of 511 'x' names no profile: the stop's colour comes without one.
    gradient.ColorSubstitution(channel, 0, target, exchange, &e, 0, 0);
    EXPECT_EQ(e.name.size(), 3u + 252u);
    EXPECT_EQ(e.name.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(e.name.substr(3), longName.substr(0, 252));
    EXPECT_FALSE(e.profileSeen.empty());
}

// A grey of a profile whose grey axis is not R=G=B converts as Little CMS converts it, both
// ways, in a whole-gradient conversion and when a stop is set from another profile; a grey
// between profiles whose grey axes are neutral stays exactly neutral.
TEST_F(NGradientConvertTest, DeviceGreysConvertAsLittleCMS)
{
    TempFolder folder;
    writeFile(folder.path + "/curves.icc", perChannelCurvesBytes());
    writeFile(folder.path + "/rounded.icc", roundedColorantsBytes());
    // Curves a few hundredths apart: their greys are coloured by less than 1e-3 near white.
    writeFile(folder.path + "/apart5.icc", perChannelCurvesBytes(2.2, 2.25, 2.3));
    writeFile(folder.path + "/apart1.icc", perChannelCurvesBytes(2.2, 2.21, 2.22));
    writeFile(folder.path + "/blue3.icc", perChannelCurvesBytes(2.2, 2.2, 2.23));
    Profile device(qorCMM_LoadProfileFromFile((folder.path + "/curves.icc").c_str()));
    Profile rounded(qorCMM_LoadProfileFromFile((folder.path + "/rounded.icc").c_str()));
    Profile apart5(qorCMM_LoadProfileFromFile((folder.path + "/apart5.icc").c_str()));
    Profile apart1(qorCMM_LoadProfileFromFile((folder.path + "/apart1.icc").c_str()));
    Profile blue3(qorCMM_LoadProfileFromFile((folder.path + "/blue3.icc").c_str()));
    Profile srgb(qorCMM_LoadStandardProfile(2));
    Profile lab(qorCMM_LoadProfileFromFile("@CIELAB"));
    ASSERT_NE(device.h, nullptr);
    ASSERT_NE(lab.h, nullptr);
    ASSERT_NE(rounded.h, nullptr);
    ASSERT_NE(apart5.h, nullptr);
    ASSERT_NE(apart1.h, nullptr);
    ASSERT_NE(blue3.h, nullptr);
    struct Case
    {
        const char* what;
        qorCMMProfile from;
        qorCMMProfile to;
        std::vector<double> stop;     // RGB 0..1 or Lab
        bool neutral;                 // exactly neutral after conversion
    };
    const double grey = 128 / 255.0;
    auto level = [](int v) { return std::vector<double>(3, v / 255.0); };
    // The product is divided by 255.0, so nothing is cut to an integer: 251 gives a lightness of
    // 98.43.
    auto lightness = [](int v) { return std::vector<double>{v * 100 / 255.0, 0, 0}; };
    // The cases hold the line between neutral and coloured from both sides. Residues of about
    // 2e-4, from rounded colorants or an inverted matrix, must come out as an exact grey, while
    // tints from 5.7e-4 upward must survive. A looser or tighter rule for recognising greys breaks
    // one of the two groups. White and black of the uneven device are neutral because its curves
    // leave 0 and 1 alone.
    const std::vector<Case> cases = {
        {"device grey to sRGB", device.h, srgb.h, {grey, grey, grey}, false},
        {"device near-grey to sRGB", device.h, srgb.h, {grey, grey, 129 / 255.0}, false},
        {"dark device grey to sRGB", device.h, srgb.h, {0.1, 0.1, 0.1}, false},
        {"light device grey to sRGB", device.h, srgb.h, {0.9, 0.9, 0.9}, false},
        {"near-white device grey to sRGB", device.h, srgb.h, {250 / 255.0, 250 / 255.0,
                                                              250 / 255.0}, false},
        {"device grey to Lab", device.h, lab.h, {grey, grey, grey}, false},
        {"sRGB grey to the device", srgb.h, device.h, {grey, grey, grey}, false},
        {"Lab 50,0,0 to the device", lab.h, device.h, {50, 0, 0}, false},
        {"device white to sRGB", device.h, srgb.h, {1, 1, 1}, true},
        {"sRGB grey to Lab", srgb.h, lab.h, {grey, grey, grey}, true},
        {"Lab 50,0,0 to sRGB", lab.h, srgb.h, {50, 0, 0}, true},
        {"grey of rounded colorants to sRGB", rounded.h, srgb.h, {grey, grey, grey}, true},
        {"dark grey of rounded colorants to sRGB", rounded.h, srgb.h, {0.1, 0.1, 0.1}, true},
        {"sRGB grey to rounded colorants", srgb.h, rounded.h, {grey, grey, grey}, true},
        // Black through the inverse of a matrix and its curves: 2e-4 left in one channel.
        {"Lab black to rounded colorants", lab.h, rounded.h, {0, 0, 0}, true},
        {"Lab near-black to rounded colorants", lab.h, rounded.h, {0.5, 0, 0}, true},
        {"sRGB black to rounded colorants", srgb.h, rounded.h, {0, 0, 0}, true},
        {"device black to sRGB", device.h, srgb.h, {0, 0, 0}, true},
        // Coloured by 5.7e-4 to 1e-3, relatively less than 1e-3.
        {"2.2/2.25/2.3 grey 250 to sRGB", apart5.h, srgb.h, level(250), false},
        {"sRGB grey 250 to 2.2/2.25/2.3", srgb.h, apart5.h, level(250), false},
        {"Lab grey to 2.2/2.25/2.3", lab.h, apart5.h, lightness(251), false},
        {"2.2/2.25/2.3 grey 7 to Lab", apart5.h, lab.h, level(7), false},
        {"2.2/2.21/2.22 grey 230 to sRGB", apart1.h, srgb.h, level(230), false},
        {"2.2/2.21/2.22 grey 14 to Lab", apart1.h, lab.h, level(14), false},
        {"2.2/2.21/2.22 grey 222 to Lab", apart1.h, lab.h, level(222), false},
        {"2.2/2.2/2.23 grey 240 to sRGB", blue3.h, srgb.h, level(240), false},
        {"sRGB grey 240 to 2.2/2.2/2.23", srgb.h, blue3.h, level(240), false},
        {"Lab grey to 2.2/2.2/2.23", lab.h, blue3.h, lightness(241), false},
        {"2.2/2.2/2.23 mid grey to Lab", blue3.h, lab.h, {grey, grey, grey}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned space = NColor::SpaceFromProfile(c.from);
        const unsigned target = NColor::SpaceFromProfile(c.to);
        // Lab values run to 100 and RGB values to 1, so the same relative tolerance is 0.1 for Lab
        // and 0.001 for RGB.
        const double scale = target == kLab ? 100.0 : 1.0;
        const std::vector<double> expected = littleCMS(c.from, c.to, c.stop);
        const NColor colour(c.from, 3, c.stop.data());
        ASSERT_EQ(colour.Space(), space);

        // First route: a gradient in the source profile, with the colour at both ends, is
        // converted as a whole.
        NGradient whole(256, c.from);
        whole.SetColor(0, colour, 0);
        whole.SetColor(255, colour, 0);
        const void* chain[] = {c.to};
        // The module's number for relative colorimetric is 2, as the "relative" case above shows,
        // while Little CMS's constant for it is 1. The two sets of numbers can't be exchanged.
        int intent = 2;
        ASSERT_EQ(whole.Convert(chain, &intent, 1, 0, 0, nullptr), 0);
        ASSERT_EQ(whole.Space(), target);

        // Second route: the gradient already has the target profile, so setting a stop that
        // carries another profile has to convert that one colour on the way in.
        NGradient held(256, c.to);
        ASSERT_TRUE(held.SetColor(0, colour, 0));
        // Both routes go through the same checks, so a rule for greys that is applied in one of
        // them and not in the other fails here.
        for (const NColor& converted : {NColor(*whole.Begin()), NColor(*held.Begin())}) {
            for (unsigned k = 0; k < 3; ++k)
                EXPECT_NEAR(converted[k], expected[k], 1e-3 * scale) << "component " << k;
            // Neutrality is tested with exact equality, because a grey that is off by one rounding
            // step would pass the tolerance above and still not be a grey. For Lab both colour
            // axes must be zero; for RGB all three values must be the same.
            const bool neutral = target == kLab
                                     ? converted[1] == 0.0 && converted[2] == 0.0
                                     : converted[0] == converted[1] && converted[1] == converted[2];
            EXPECT_EQ(neutral, c.neutral)
                << converted[0] << " " << converted[1] << " " << converted[2];
        }
    }
}
