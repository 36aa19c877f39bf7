// The coloration filter from outside: the frame functions, bad and short records, the
// coloration stage (RGB, CMYK, Production finishing, background) against plain per-pixel
// references, the pre-profile, pre-copy and post-profile stages against Little CMS, the ink
// stage, and clones and children on threads.

#include "NColoration.h"
#include "NColorationFilter.h"
#include "NImageRect.h"
#include "NInkScheme.h"
#include "qorCMM.h"
#include "qorColor.h"

#include "ColorModelTestSupport.h"
#include "RecordingHandlerTest.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace color_model_test;

namespace {

// The stops are read as colour@position. Position 0 is the full-ink end and 255 the no-ink end,
// because design values index the ramp directly and a low value means much ink.
std::string item(const std::string& attributes, const std::string& gradient)
{
    return "<ColorationItem " + attributes + "><Gradient Space=\"RGB\">" + gradient +
           "</Gradient></ColorationItem>";
}

std::unique_ptr<NColoration> colorationOf(const std::string& content,
                                          const std::string& attributes = "")
{
    // The attributes go onto the Coloration element itself, the content after its profile. A
    // failed load is only an EXPECT here, since ASSERT cannot be used in a function that returns a
    // value; the caller would go on with a partly loaded object.
    NXML xml = document("<Coloration " + attributes +
                        "><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\"/>" + content +
                        "</Coloration>");
    auto coloration = std::make_unique<NColoration>(0);
    EXPECT_EQ(coloration->SetData(xml), 0);
    return coloration;
}

// A band of pixels with its own storage; `pad` extra bytes after every pixel and row.
struct Band
{
    std::vector<unsigned char> bytes;
    qorColor_IMAGERECT rect;

    Band(unsigned width, unsigned height, unsigned short depth, unsigned short channels,
         unsigned pad = 0)
    {
        qorColor_InitImageRect(&rect);
        rect.width = width;
        rect.height = height;
        rect.depth = depth;
        rect.channels = channels;
        // The steps are in bytes. For width 4, three 8-bit channels and pad 2, sampleStep is 1,
        // colStep 3 + 2 = 5 and rowStep 4 * 5 + 2 = 22; two rows then take 44 bytes plus the 64
        // guard bytes.
        rect.sampleStep = depth / 8;
        rect.colStep = static_cast<int32_t>(channels * rect.sampleStep + pad);
        rect.rowStep = width * rect.colStep + pad;
        // Guard bytes around the pixels show writes outside the record.
        bytes.assign(rect.rowStep * height + 64, 0xA5);
        // The record points into this band's own vector. A copied Band would still address the
        // storage of its source, so bands are passed by reference and only the record is copied
        // where a sub-band is needed.
        rect.data = bytes.data() + 32;
    }
    unsigned sample(unsigned x, unsigned y, unsigned k) const
    {
        const unsigned char* p = static_cast<const unsigned char*>(rect.data) + y * rect.rowStep +
                                 x * rect.colStep + k * rect.sampleStep;
        if (rect.depth == 8)
            return *p;
        // Padding can put 16-bit samples on odd addresses: two channels with pad 3 give a column
        // step of 7. Copying the bytes avoids a misaligned access.
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    void set(unsigned x, unsigned y, unsigned k, unsigned value)
    {
        unsigned char* p = static_cast<unsigned char*>(rect.data) + y * rect.rowStep +
                           x * rect.colStep + k * rect.sampleStep;
        if (rect.depth == 8) {
            *p = static_cast<unsigned char>(value);
        } else {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
        }
    }
    bool guardsIntact() const
    {
        // Checks the 32 bytes before and the 32 after the pixels, walking inwards from both ends.
        // Writes into the padding between pixels or rows are not noticed here; tests that need
        // that compare the whole byte vector.
        for (size_t i = 0; i < 32; ++i) {
            if (bytes[i] != 0xA5 || bytes[bytes.size() - 1 - i] != 0xA5)
                return false;
        }
        return true;
    }
};

void fillRandom(Band& band, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same pixels on
    // every platform and a failing position can be reproduced. Two numbers are drawn for each
    // sample, one for the value and one for the no-ink choice.
    std::mt19937 random(seed);
    const unsigned max = band.rect.depth == 8 ? 255 : 65535;
    for (unsigned y = 0; y < band.rect.height; ++y) {
        for (unsigned x = 0; x < band.rect.width; ++x) {
            for (unsigned k = 0; k < band.rect.channels; ++k) {
                // Every fourth sample is "no ink", so skipped colour steps are covered.
                unsigned v = random() % (max + 1);
                band.set(x, y, k, random() % 4 == 0 ? max : v);
            }
        }
    }
}

struct FilterDeleter
{
    // The delete function takes the address of the handle and clears it. What it clears here is
    // the by-value parameter, so the owning pointer has to be left to unique_ptr.
    void operator()(void* filter) const { qorColor_DeleteFilter(&filter); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

// Plain per-pixel rendering of an RGB coloration with "Methods" and white start.
struct Channel
{
    // The values are taken from a prepared filter: opacity is already scaled to the filter depth,
    // and the ramp is borrowed, so the filter must outlive the reference rendering.
    unsigned channel;
    int method;   // 2 Add, 3 Multiply, 5 Corrosion
    uint32_t opacity;
    const void* ramp;
};

void referenceRGB(const Band& in, Band& out, const std::vector<Channel>& channels,
                  unsigned depth, uint32_t maxInk, uint32_t density)
{
    const uint32_t M = depth == 8 ? 255 : 65535;
    const unsigned B = depth;
    for (unsigned y = 0; y < in.rect.height; ++y) {
        for (unsigned x = 0; x < in.rect.width; ++x) {
            // Rendering starts from white and the channels darken it in list order. The order
            // matters, because the ink limit is used up by earlier channels and because a
            // replacing method discards what lies below.
            uint32_t d[3] = {M, M, M};
            uint32_t coverage = 0, sum = 0;
            for (const Channel& c : channels) {
                uint32_t v = in.sample(x, y, c.channel);
                // Widening multiplies by 257 so that 255 becomes 65535 exactly; narrowing keeps
                // the high byte. White therefore stays white either way and still counts as no
                // ink.
                if (in.rect.depth == 8 && depth == 16)
                    v *= 257;
                else if (in.rect.depth == 16 && depth == 8)
                    v >>= 8;
                uint32_t ink = M - v;
                if (ink != 0) {
                    // Products are scaled back by adding M and shifting, so full times full stays
                    // full. At 8 bits, a design value of 55 is ink 200; opacity 180 gives (36000 +
                    // 255) >> 8 = 141, and density 230 gives (32430 + 255) >> 8 = 127. At 16 bits
                    // the largest sum is 65535 * 65536, which just fits 32 bits.
                    ink = (ink * c.opacity + M) >> B;
                    ink = (ink * density + M) >> B;
                    // The total is capped here on every step, so sum never passes maxInk and the
                    // unsigned difference cannot wrap. With a limit of 200 and 127 already used, a
                    // channel gets 73 at most; once the limit is reached it gets 0 and its colour
                    // step is skipped below.
                    if (ink > maxInk - sum)
                        ink = maxInk - sum;
                    v = M - ink;
                    coverage = coverage + ink - ((coverage * ink + M) >> B);
                    sum += ink;
                }
                // Without ink the colour step must be skipped, not run with the last ramp entry: a
                // ramp may end in a tint such as 240,250,200, which would then colour empty areas.
                if (v == M)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    uint32_t e = depth == 8
                                     ? static_cast<const uint8_t*>(c.ramp)[v * 3 + k]
                                     : static_cast<const uint16_t*>(c.ramp)[v * 3 + k];
                    // Add sums the distances from white and stops at black: at 8 bits, 200 and 180
                    // give 55 + 75 = 130, so 125. Multiply on white returns the ramp entry
                    // unchanged. Any other method number lands in the last branch and replaces the
                    // colour, which serves both Normal and Corrosion.
                    if (c.method == 2) {
                        uint32_t s = (M - d[k]) + (M - e);
                        d[k] = s >= M ? 0 : M - s;
                    } else if (c.method == 3) {
                        d[k] = (d[k] * e + M) >> B;
                    } else {
                        d[k] = e;
                    }
                }
            }
            for (int k = 0; k < 3; ++k)
                out.set(x, y, k, d[k]);
        }
    }
}

}   // namespace

// ---- Frame --------------------------------------------------------------------------------

TEST(ProbeColorationFilter, InitImageRectZeroesAllButVersion)
{
    qorColor_IMAGERECT rect;
    // The record is filled with ones first, so a field the initialiser forgot would show up as
    // non-zero instead of passing by chance.
    std::memset(&rect, 0xFF, sizeof rect);
    qorColor_InitImageRect(&rect);
    EXPECT_EQ(rect.version, 2);
    // Joining the unsigned fields with OR gives zero only if each of them is zero. The signed
    // column step and the pointers are compared on their own.
    EXPECT_EQ(rect.width | rect.height | rect.depth | rect.channels | rect.rowStep |
                  rect.sampleStep | rect.colorSpace,
              0u);
    EXPECT_EQ(rect.colStep, 0);
    EXPECT_EQ(rect.data, nullptr);
    EXPECT_EQ(rect.profile, nullptr);
}

TEST(ProbeColorationFilter, DeleteTwiceAndNullHandles)
{
    void* filter = qorColor_CreateFilter();
    ASSERT_NE(filter, nullptr);
    // The first call clears the handle, so the second one gets a valid address holding null, and
    // the third gets no address at all. Both must be harmless.
    qorColor_DeleteFilter(&filter);
    EXPECT_EQ(filter, nullptr);
    qorColor_DeleteFilter(&filter);
    qorColor_DeleteFilter(nullptr);
    // An unprepared filter writes white and never crashes.
    Filter fresh(qorColor_CreateFilter());
    Band in(4, 2, 8, 3), out(4, 2, 8, 3);
    EXPECT_EQ(qorColor_DoFilter(fresh.get(), &in.rect, &out.rect), 0);
    // This is the last sample of the last pixel, so the fill must have reached the end of the
    // band. An untouched sample would read 0xA5, that is 165.
    EXPECT_EQ(out.sample(3, 1, 2), 255u);
    EXPECT_TRUE(out.guardsIntact());
}

TEST(ProbeColorationFilter, NullHandlesAreRefused)
{
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    Filter filter(qorColor_CreateFilter());
    Band in(2, 1, 8, 4), out(2, 1, 8, 3);
    EXPECT_NE(qorColor_PrepareFilter(nullptr, coloration.get(), nullptr, 1, 8, 0, 255), 0);
    EXPECT_NE(qorColor_PrepareFilter(filter.get(), nullptr, nullptr, 1, 8, 0, 255), 0);
    EXPECT_NE(qorColor_DoFilter(nullptr, &in.rect, &out.rect), 0);
    // The successful preparation comes before the null-record calls, so their refusal is due to
    // the record and not to an unprepared filter.
    ASSERT_EQ(qorColor_PrepareFilter(filter.get(), coloration.get(), nullptr, 1, 8, 0, 255), 0);
    EXPECT_NE(qorColor_DoFilter(filter.get(), nullptr, &out.rect), 0);
    EXPECT_NE(qorColor_DoFilter(filter.get(), &in.rect, nullptr), 0);
    EXPECT_EQ(qorColor_CloneFilter(nullptr), nullptr);
    EXPECT_EQ(qorColor_CloneFilterAsChild(nullptr), nullptr);
    int32_t answer = 0;
    EXPECT_EQ(qorColor_GetFilterInformation(nullptr, 1, &answer, 4), -1);
    EXPECT_TRUE(out.guardsIntact());
}

TEST(ProbeColorationFilter, PrepareCodes)
{
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    // Space 9 needs an ink scheme, which is null here, hence -200 at either depth; the ink stage
    // test prepares the same space with a scheme. For the other spaces tried, depths other than 8
    // and 16 give -103.
    struct Case
    {
        unsigned space;
        unsigned short depth;
        int expected;
    } cases[] = {
        {9, 8, -200}, {9, 16, -200}, {1, 12, -103}, {1, 0, -103}, {3, 12, -103},
        {1, 8, 0},    {1, 16, 0},    {4, 16, 0},    {2, 8, 0},
    };
    for (const Case& c : cases) {
        // A fresh filter for each case keeps an earlier success or failure from influencing the
        // next code.
        Filter filter(qorColor_CreateFilter());
        EXPECT_EQ(qorColor_PrepareFilter(filter.get(), coloration.get(), nullptr, c.space,
                                         c.depth, 0, 255),
                  c.expected)
            << "space " << c.space << " depth " << c.depth;
    }
}

TEST(ProbeColorationFilter, GraySpaceFillsAllBitsOne)
{
    auto coloration = colorationOf(item("ChannelNo=\"0\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    for (unsigned short depth : {8, 16}) {
        Filter filter(qorColor_CreateFilter());
        ASSERT_EQ(qorColor_PrepareFilter(filter.get(), coloration.get(), nullptr, 2, depth, 0,
                                         255),
                  0);
        // The item would paint red where channel 0 has ink, and the input is random, so an output
        // of all ones shows that the coloration has no effect in this space. The 16-bit output has
        // a column step of 7, so its samples fall on odd addresses too.
        Band in(5, 3, depth, 1), out(5, 3, depth, 2, 3);
        fillRandom(in, 7);
        ASSERT_EQ(qorColor_DoFilter(filter.get(), &in.rect, &out.rect), 0);
        const unsigned max = depth == 8 ? 255 : 65535;
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 5; ++x)
                for (unsigned k = 0; k < 2; ++k)
                    EXPECT_EQ(out.sample(x, y, k), max);
        EXPECT_TRUE(out.guardsIntact());
    }
}

// ---- Bad records --------------------------------------------------------------------------

TEST(ProbeColorationFilter, BadRecordsFailWithoutWriting)
{
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    Filter filter(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(filter.get(), coloration.get(), nullptr, 1, 8, 0, 255), 0);

    // Each case starts from a valid pair of records and damages one field through a lambda without
    // captures, which converts to a plain function pointer. Where exact is false only the sign of
    // the result is fixed, and expected is ignored.
    struct Case
    {
        const char* name;
        void (*spoil)(Band& in, Band& out);
        bool exact;
        int expected;
    } cases[] = {
        {"null input data", [](Band& in, Band&) { in.rect.data = nullptr; }, false, 0},
        {"null output data", [](Band&, Band& out) { out.rect.data = nullptr; }, false, 0},
        {"input depth 12", [](Band& in, Band&) { in.rect.depth = 12; }, true, -103},
        {"output depth 12", [](Band&, Band& out) { out.rect.depth = 12; }, true, -103},
        {"output depth 0", [](Band&, Band& out) { out.rect.depth = 0; }, true, -103},
        {"two output channels", [](Band&, Band& out) { out.rect.channels = 2; }, true, -107},
        {"width mismatch", [](Band& in, Band&) { in.rect.width = 3; }, true, -101},
        {"height mismatch", [](Band& in, Band&) { in.rect.height = 1; }, true, -102},
    };
    for (const Case& c : cases) {
        Band in(4, 2, 8, 4), out(4, 2, 8, 3);
        fillRandom(in, 3);
        // Taken after the band is built and before the call. Comparing all bytes also covers the
        // pixels, which guardsIntact does not look at.
        std::vector<unsigned char> before = out.bytes;
        c.spoil(in, out);
        int result = qorColor_DoFilter(filter.get(), &in.rect, &out.rect);
        if (c.exact)
            EXPECT_EQ(result, c.expected) << c.name;
        else
            EXPECT_LT(result, 0) << c.name;
        EXPECT_TRUE(out.guardsIntact()) << c.name;
        EXPECT_EQ(out.bytes, before) << c.name << ": refused before any stage";
    }
}

TEST(ProbeColorationFilter, ChannelBeyondInputIsSkipped)
{
    // Item on channel 7 of a four-channel input: the result is the white start.
    auto coloration = colorationOf(item("ChannelNo=\"7\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 8, 0, 255), 0);
    Band in(6, 2, 8, 4), out(6, 2, 8, 3);
    fillRandom(in, 11);
    // The last channel that does exist gets full ink in the first row. If the missing channel 7
    // were clamped to it, that row would turn red instead of staying white.
    for (unsigned x = 0; x < 6; ++x)
        in.set(x, 0, 3, 0);
    ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 6; ++x)
            for (unsigned k = 0; k < 3; ++k)
                EXPECT_EQ(out.sample(x, y, k), 255u);
}

// ---- Coloration stage against a plain reference ------------------------------------------

struct StageCase
{
    // The two methods apply to the items on channels 3 and 4 in that order. The padding is on the
    // output only, so the input steps stay tight.
    const char* methods[2];
    unsigned short depth;        // filter depth
    unsigned short inputDepth;   // design depth
    unsigned pad;                // output padding (strides)
};

class ProbeColorationStage : public testing::TestWithParam<StageCase>
{
};

TEST_P(ProbeColorationStage, MatchesPlainReference)
{
    const StageCase& c = GetParam();
    // RGB colour components first, then two design channels; an opacity and ink limits that
    // make the ink-limit step bite.
    auto coloration = colorationOf(
        item(std::string("ChannelNo=\"3\" Opacity=\"180\" Method=\"") + c.methods[0] + "\"",
             "200,30,60@0;255,255,255@255") +
            item(std::string("ChannelNo=\"4\" Opacity=\"255\" Method=\"") + c.methods[1] + "\"",
                 "10,90,220@0;240,250,200@255"),
        "MaxInk=\"200\" SupportDensity=\"230\"");
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, c.depth, 0, 255), 0);
    ASSERT_EQ(filter.ChannelFilterCount(), 2);

    const uint32_t scale = c.depth == 16 ? 257 : 1;
    std::vector<Channel> channels;
    for (int i = 0; i < 2; ++i) {
        const NColorChannelFilter* f = filter.ChannelFilterAt(i);
        ASSERT_NE(f->ColorData(), nullptr);
        // The size is in bytes, with three components per entry: 256 * 3 = 768 at 8 bits and 65536
        // * 3 * 2 = 393216 at 16 bits.
        ASSERT_EQ(f->RampSize(), (c.depth == 8 ? 256u : 65536u) * 3 * (c.depth / 8));
        // Ramp, method, opacity and order all come from the prepared filter, so the comparison
        // tests the compositing arithmetic alone. The two checks after the loop tie the first
        // entry back to the document: opacity 180 becomes 180 * 257 = 46260 at 16 bits.
        channels.push_back({static_cast<unsigned>(f->Channel()), f->Method(),
                            static_cast<uint32_t>(f->Opacity()), f->ColorData()});
    }
    ASSERT_EQ(channels[0].channel, 3u);
    ASSERT_EQ(channels[0].opacity, 180u * scale);

    Band in(8, 8, c.inputDepth, 5);
    fillRandom(in, 1234);
    Band out(8, 8, c.depth, 3, c.pad), expected(8, 8, c.depth, 3);
    ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
    referenceRGB(in, expected, channels, c.depth, 200 * scale, 230 * scale);
    // Samples are compared through their own strides, because the expected band has no padding
    // while the output may have some. ASSERT stops at the first difference, which keeps the report
    // to one pixel.
    for (unsigned y = 0; y < 8; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned k = 0; k < 3; ++k)
                ASSERT_EQ(out.sample(x, y, k), expected.sample(x, y, k))
                    << "pixel " << x << "," << y << " component " << k << " design "
                    << in.sample(x, y, 3) << "," << in.sample(x, y, 4);
    EXPECT_TRUE(out.guardsIntact());
}

// The cases pair both filter depths with both design depths, so widening and narrowing are each
// run, and they include the replacing methods in first and second place.
INSTANTIATE_TEST_SUITE_P(
    Methods, ProbeColorationStage,
    testing::Values(StageCase{{"Multiply", "Multiply"}, 8, 8, 0},
                    StageCase{{"Add", "Multiply"}, 8, 8, 2},
                    StageCase{{"Normal", "Add"}, 16, 16, 0},
                    StageCase{{"Multiply", "Corrosion"}, 8, 8, 0},
                    StageCase{{"Multiply", "Add"}, 16, 8, 4},
                    StageCase{{"Add", "Multiply"}, 8, 16, 0}));

// ---- Pre-profile stage against Little CMS -------------------------------------------------

namespace {

// A wide-gamut RGB profile (Adobe-like primaries, gamma 2.2) as module handle and lcms2 handle.
cmsHPROFILE wideProfile()
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // One curve serves all three components. The profile keeps its own copies, so the curve is
    // freed at once, while the returned profile has to be closed by the caller.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

qorCMMProfile moduleProfile(cmsHPROFILE profile)
{
    // The first call has no buffer and only reports the size needed; the second fills the buffer.
    // The bytes are gone when this function returns, so the handle has to be complete by then.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(size));
}

}   // namespace

TEST(ProbeColorationFilter, CopySourceConvertsLikeLittleCMSPerInputProfile)
{
    // Copy source with no items: the pre-profile result goes straight to the output.
    auto coloration = colorationOf("", "CopySource=\"Y\"");
    Filter prepared(qorColor_CreateFilter());
    ASSERT_EQ(qorColor_PrepareFilter(prepared.get(), coloration.get(), nullptr, 1, 8, 0, 255),
              0);
    Filter clone(qorColor_CloneFilter(prepared.get()));
    ASSERT_NE(clone, nullptr);

    cmsHPROFILE wide = wideProfile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    qorCMMProfile wideHandle = moduleProfile(wide);
    qorCMMProfile srgbHandle = qorCMM_LoadStandardProfile(2);
    ASSERT_NE(wideHandle, nullptr);
    ASSERT_NE(srgbHandle, nullptr);

    // Twice each, alternating, on one clone: every call uses its own input's profile.
    struct Pass
    {
        const char* name;
        qorCMMProfile handle;
        cmsHPROFILE lcms;
    } passes[] = {{"wide", wideHandle, wide},
                  {"sRGB", srgbHandle, srgb},
                  {"wide again", wideHandle, wide}};
    // The wide profile comes back in the third pass, so a transform kept from the sRGB pass would
    // show up as a difference there, just as one kept from the first pass would in the second.
    for (const Pass& p : passes) {
        Band in(16, 4, 8, 3), out(16, 4, 8, 3, 1);
        fillRandom(in, 99);
        in.rect.colorSpace = 0;
        // The source profile travels in the input record of each call. Preparation knows nothing
        // of it, which is why one clone can serve several sources.
        in.rect.profile = p.handle;
        ASSERT_EQ(qorColor_DoFilter(clone.get(), &in.rect, &out.rect), 0) << p.name;
        // The reference goes to sRGB because colorationOf declares @sRGB as the profile of the
        // coloration, and the output is requested in that same space.
        cmsHTRANSFORM reference = cmsCreateTransform(p.lcms, TYPE_RGB_8, srgb, TYPE_RGB_8,
                                                     INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_NE(reference, nullptr);
        int worst = 0;
        for (unsigned y = 0; y < 4; ++y) {
            for (unsigned x = 0; x < 16; ++x) {
                unsigned char src[3], dst[3];
                for (unsigned k = 0; k < 3; ++k)
                    src[k] = static_cast<unsigned char>(in.sample(x, y, k));
                cmsDoTransform(reference, src, dst, 1);
                // The largest difference over all samples is kept and may be 1, which leaves room
                // for rounding between two conversion routes but not for a wrong profile.
                for (unsigned k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(out.sample(x, y, k)) - dst[k]));
            }
        }
        cmsDeleteTransform(reference);
        EXPECT_LE(worst, 1) << p.name;
        EXPECT_TRUE(out.guardsIntact());
    }

    // Then a 16-bit input with a design channel: the transform follows the depth and layout.
    {
        Band in(16, 2, 16, 4), out(16, 2, 8, 3);
        fillRandom(in, 13);
        in.rect.profile = srgbHandle;
        ASSERT_EQ(qorColor_DoFilter(clone.get(), &in.rect, &out.rect), 0);
        for (unsigned y = 0; y < 2; ++y)
            for (unsigned x = 0; x < 16; ++x)
                for (unsigned k = 0; k < 3; ++k)
                    EXPECT_NEAR(int(out.sample(x, y, k)), int(in.sample(x, y, k) / 257), 1)
                        << "16-bit sRGB " << x << "," << y << "," << k;
    }

    // A version-1 input carries no profile: -5.
    Band old(4, 1, 8, 3), out(4, 1, 8, 3);
    old.rect.version = 1;
    EXPECT_EQ(qorColor_DoFilter(clone.get(), &old.rect, &out.rect), -5);
    // Fewer input channels than the colour components the stage reads: -107.
    Band narrow(4, 1, 8, 2);
    narrow.rect.profile = srgbHandle;
    EXPECT_EQ(qorColor_DoFilter(clone.get(), &narrow.rect, &out.rect), -107);

    qorCMM_CloseProfile(&wideHandle);
    qorCMM_CloseProfile(&srgbHandle);
    cmsCloseProfile(wide);
    cmsCloseProfile(srgb);
}

TEST(ProbeColorationFilter, CopySourceCopiesExtraChannelsAcrossDepths)
{
    // A 16-bit filter over an 8-bit sRGB design: colour converted (identity profile), the
    // design channel passed to the coloration stage; with no colour applied the result is the
    // source colour ×257.
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"),
                                   "CopySource=\"Y\"");
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 16, 0, 255), 0);
    qorCMMProfile srgb = qorCMM_LoadStandardProfile(2);
    Band in(8, 2, 8, 4), out(8, 2, 16, 3);
    fillRandom(in, 5);
    for (unsigned x = 0; x < 8; ++x) {
        in.set(x, 0, 3, 255);   // no ink: the converted source shows
        in.set(x, 1, 3, 0);     // full ink: pure red multiplied in
    }
    in.rect.profile = srgb;
    ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
    for (unsigned x = 0; x < 8; ++x) {
        for (unsigned k = 0; k < 3; ++k) {
            // The tolerance of 257 is one 8-bit step at 16 bits. The limit of 514 below is two
            // such steps above zero: a red ramp end multiplies green and blue by 0, whatever the
            // source colour was.
            int expected = int(in.sample(x, 0, k)) * 257;
            EXPECT_NEAR(int(out.sample(x, 0, k)), expected, 257) << x << "," << k;
        }
        // Red ramp end: green and blue driven to (nearly) zero.
        EXPECT_LT(out.sample(x, 1, 1), 257u * 2);
        EXPECT_LT(out.sample(x, 1, 2), 257u * 2);
    }
    qorCMM_CloseProfile(&srgb);
}

TEST(ProbeColorationFilter, CopySourceTakesSixteenBitDesignsIntoEightBits)
{
    // The same design at 16 bits and at 8 bits (its high bytes) renders alike in an 8-bit filter.
    auto coloration = colorationOf(item("ChannelNo=\"3\" Opacity=\"200\" Method=\"Multiply\"",
                                        "20,120,220@0;255,255,255@255"),
                                   "CopySource=\"Y\"");
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 8, 0, 255), 0);
    qorCMMProfile srgb = qorCMM_LoadStandardProfile(2);
    Band wide(8, 4, 16, 4), narrow(8, 4, 8, 4);
    fillRandom(narrow, 77);
    // The colours are widened by 257, the design channel by 256 plus 200, so its high byte is
    // still the 8-bit value: 10 becomes 2760, and 2760 >> 8 is 10. A design value of 255 becomes
    // 65480, which counts as no ink only after the low byte is dropped.
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned k = 0; k < 4; ++k)
                wide.set(x, y, k, k == 3 ? narrow.sample(x, y, k) * 256 + 200
                                         : narrow.sample(x, y, k) * 257);
    wide.rect.profile = narrow.rect.profile = srgb;
    Band a(8, 4, 8, 3), b(8, 4, 8, 3);
    ASSERT_EQ(filter.Filter(&wide.rect, &a.rect), 0);
    ASSERT_EQ(filter.Filter(&narrow.rect, &b.rect), 0);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 8; ++x)
            for (unsigned k = 0; k < 3; ++k)
                EXPECT_NEAR(int(a.sample(x, y, k)), int(b.sample(x, y, k)), 1)
                    << x << "," << y << "," << k;
    qorCMM_CloseProfile(&srgb);
}

TEST(ProbeColorationFilter, ProductionPigmentSortsLightToDarkPigmentLast)
{
    auto coloration = colorationOf(
        item("ChannelNo=\"3\" Method=\"Pigment\"", "128,128,128@0;255,255,255@255") +
            item("ChannelNo=\"4\" Method=\"Multiply\"", "20,20,80@0;255,255,255@255") +
            item("ChannelNo=\"5\" Method=\"Add\"", "250,240,200@0;255,255,255@255"),
        "SimulationType=\"ProductionPigment\" SortMethod=\"Dark2Light\"");
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 16, 0, 255), 0);
    ASSERT_EQ(filter.ChannelFilterCount(), 3);
    // The order is 5, 4, 3 although the document lists 3 first and says Dark2Light. Channel 5 has
    // the lightest colour and channel 4 the darkest; the mid grey of channel 3 would fall between
    // them by lightness, but its Pigment method puts it last.
    EXPECT_EQ(filter.ChannelFilterAt(0)->Channel(), 5);
    EXPECT_EQ(filter.ChannelFilterAt(1)->Channel(), 4);
    EXPECT_EQ(filter.ChannelFilterAt(2)->Channel(), 3);
}

TEST(ProbeColorationFilter, PreCopyPassesTheSourceThrough)
{
    // Source profile kept, no items: the pre-copy result (high bytes at 8 bits) is the output.
    auto coloration = colorationOf("", "CopySource=\"Y\" UseSourceProfile=\"Y\"");
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 8, 0, 255), 0);
    // Checked up front so that the equality below is known to come from the pre-copy stage. The
    // input record has no profile set, and with version 2 the call still succeeds.
    EXPECT_NE(filter.Flags() & NColorationFilter::kPreCopy, 0u);
    Band in(6, 3, 16, 4), out(6, 3, 8, 3, 2);
    fillRandom(in, 31);
    ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < 6; ++x)
            for (unsigned k = 0; k < 3; ++k)
                EXPECT_EQ(out.sample(x, y, k), in.sample(x, y, k) >> 8) << x << "," << y;
    EXPECT_TRUE(out.guardsIntact());
    // The same pixels under version 1 are refused with -5, even though this stage does not convert
    // colours.
    in.rect.version = 1;
    EXPECT_EQ(filter.Filter(&in.rect, &out.rect), -5);
}

TEST(ProbeColorationFilter, CorrosionBackgroundOnlyWhereNothingCovers)
{
    auto coloration = colorationOf(
        item("ChannelNo=\"-2\" Method=\"Corrosion\"", "10,200,30@0;90,90,90@255") +
        item("ChannelNo=\"3\" Method=\"Multiply\"", "250,60,60@0;255,255,255@255"));
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 8, 0, 255), 0);
    const uint8_t* background = nullptr;
    const uint8_t* ramp = nullptr;
    // The filters are told apart by channel and not by position, so the test does not depend on
    // where preparation sorts the background item.
    for (int i = 0; i < filter.ChannelFilterCount(); ++i) {
        const NColorChannelFilter* f = filter.ChannelFilterAt(i);
        (f->Channel() == 3 ? ramp : background) = static_cast<const uint8_t*>(f->ColorData());
    }
    ASSERT_NE(background, nullptr);
    ASSERT_NE(ramp, nullptr);
    Band in(3, 1, 8, 4), out(3, 1, 8, 3);
    // The three pixels are no ink, full ink and partial ink. The first three input channels hold
    // 77 throughout; without CopySource they must leave no trace in the output.
    const unsigned design[3] = {255, 0, 200};
    for (unsigned x = 0; x < 3; ++x) {
        for (unsigned k = 0; k < 3; ++k)
            in.set(x, 0, k, 77);
        in.set(x, 0, 3, design[x]);
    }
    ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
    for (unsigned k = 0; k < 3; ++k) {
        // The background is compared with the first entry of its own ramp, the full-ink colour,
        // not with the end of it.
        EXPECT_EQ(out.sample(0, 0, k), background[k]) << "no ink: the background shows";
        // On a white start the product gives the ramp entry back exactly: for 60, (255 * 60 + 255)
        // >> 8 = 60. So any share of the background left under the ink would break the equality.
        // With full opacity and density, design value 200 keeps its place, hence entry 200 of the
        // ramp.
        EXPECT_EQ(out.sample(1, 0, k), (255u * ramp[k] + 255) >> 8) << "full ink";
        EXPECT_EQ(out.sample(2, 0, k), (255u * ramp[200 * 3 + k] + 255) >> 8) << "some ink";
    }
}

TEST(ProbeColorationFilter, EveryOutputChannelIsWritten)
{
    // The target space fixes the output channels. Those beyond the coloration's working
    // components (after the coloration stage, or after the post-profile stage of a Lab
    // simulation) carry no ink, all bits one; the working components are the target's own
    // rendering of the coloration.
    const std::string red = item("ChannelNo=\"3\" Method=\"Multiply\"",
                                 "255,0,0@0;255,255,255@255");
    NXML labXml = document("<Coloration SimulationType=\"Production\"><ProfileInfo "
                           "Alias=\"@CIELAB\" Space=\"LAB\"/>" + red + "</Coloration>");
    NColoration lab(0);
    ASSERT_EQ(lab.SetData(labXml), 0);
    auto rgb = colorationOf(red);
    // Each row names a target space with more channels than the three the coloration works in:
    // four, five or eight. The Lab coloration runs as a Production simulation, so its row passes
    // through the post-profile stage.
    struct Case
    {
        NColoration* coloration;
        unsigned space;
        unsigned short depth;
        unsigned short target;   // the space's channels
        unsigned short rendered; // the coloration's working components
    } cases[] = {
        {rgb.get(), 4, 16, 4, 3}, {rgb.get(), 4, 8, 4, 3}, {rgb.get(), 10, 16, 5, 3},
        {rgb.get(), 13, 16, 8, 3}, {&lab, 4, 16, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("space " + std::to_string(c.space) + " depth " + std::to_string(c.depth));
        NColorationFilter filter, own;
        ASSERT_EQ(filter.Prepare(c.coloration, nullptr, c.space, c.depth, 0, 255), 0);
        ASSERT_EQ(filter.Channels(), c.target);
        // The same coloration rendered for its own space gives the working components.
        ASSERT_EQ(own.Prepare(c.coloration, nullptr, c.coloration == &lab ? 3 : 1, c.depth, 0,
                              255),
                  0);
        // The output band starts as 0xA5 everywhere, so a channel the filter left out could not
        // look like all ones. The input stays at 8 bits for both filter depths.
        Band in(4, 2, 8, 4), out(4, 2, c.depth, c.target, 2), reference(4, 2, c.depth, 3);
        fillRandom(in, 2);
        ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
        ASSERT_EQ(own.Filter(&in.rect, &reference.rect), 0);
        const unsigned M = c.depth == 8 ? 255 : 65535;
        for (unsigned y = 0; y < 2; ++y) {
            for (unsigned x = 0; x < 4; ++x) {
                for (unsigned k = 0; k < c.rendered; ++k)
                    EXPECT_EQ(out.sample(x, y, k), reference.sample(x, y, k)) << x << "," << k;
                for (unsigned k = c.rendered; k < c.target; ++k)
                    EXPECT_EQ(out.sample(x, y, k), M) << "channel " << k << " at " << x;
            }
        }
        EXPECT_TRUE(out.guardsIntact());
    }
}

TEST(ProbeColorationFilter, CmykRenderingIsComplementedByTheFinishing)
{
    NXML xml = document(
        "<Coloration MaxInk=\"240\"><ProfileInfo Alias=\"@EuroscaleCoated\" Space=\"CMYK\"/>" +
        item("ChannelNo=\"4\" Opacity=\"190\" Method=\"Multiply\"",
             "200,30,60@0;255,255,255@255") +
        item("ChannelNo=\"5\" Method=\"Add\"", "10,90,220@0;255,255,255@255") +
        "</Coloration>");
    NColoration coloration(0);
    ASSERT_EQ(coloration.SetData(xml), 0);
    for (unsigned short depth : {8, 16}) {
        NColorationFilter filter;
        ASSERT_EQ(filter.Prepare(&coloration, nullptr, 4, depth, 0, 255), 0);
        ASSERT_EQ(filter.ChannelFilterCount(), 2);
        const uint32_t M = depth == 8 ? 255 : 65535, B = depth, scale = depth == 8 ? 1 : 257;
        Band in(8, 8, depth, 6), out(8, 8, depth, 4);
        fillRandom(in, 555);
        ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
        for (unsigned y = 0; y < 8; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                // In CMYK the accumulation counts ink upwards from 0, unlike the RGB reference,
                // which starts at white. The comparison at the end takes M - d because the
                // finished output stores the complement.
                uint32_t d[4] = {0, 0, 0, 0};
                uint32_t sum = 0;
                for (int i = 0; i < 2; ++i) {
                    const NColorChannelFilter* f = filter.ChannelFilterAt(i);
                    uint32_t v = in.sample(x, y, f->Channel());
                    uint32_t ink = M - v;
                    if (ink != 0) {
                        ink = (ink * uint32_t(f->Opacity()) + M) >> B;
                        // No SupportDensity is given, so the density is full, and (ink * M + M) >>
                        // B returns ink unchanged. The step stays so that the sequence matches the
                        // one with a real density.
                        ink = (ink * M + M) >> B;
                        // The opacities allow 190 + 255 at 8 bits, so the limit of 240 is reached
                        // on strongly inked pixels. As sum is capped here each time, the
                        // difference cannot go below zero.
                        ink = std::min(ink, 240 * scale - sum);
                        v = M - ink;
                        sum += ink;
                    }
                    if (v == M)
                        continue;
                    for (int k = 0; k < 4; ++k) {
                        uint32_t c = depth == 8
                                         ? static_cast<const uint8_t*>(f->ColorData())[v * 4 + k]
                                         : static_cast<const uint16_t*>(f->ColorData())[v * 4 + k];
                        // Multiply works on the complements: at 8 bits, 100 over 100 gives 255 -
                        // ((155 * 155 + 255) >> 8) = 255 - 94 = 161, and over 0 it gives the ramp
                        // value itself. The other branch adds the inks and stops at full.
                        if (f->Method() == 3)
                            d[k] = M - (((M - d[k]) * (M - c) + M) >> B);
                        else
                            d[k] = std::min(M, d[k] + c);
                    }
                }
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(out.sample(x, y, k), M - d[k])
                        << "depth " << depth << " pixel " << x << "," << y << " ink " << k;
            }
        }
    }
}

struct DarkCase
{
    const char* simulation;
    // The value is on the 8-bit scale; the test multiplies it by 257 for a 16-bit filter, so 102
    // becomes 26214.
    int darkPredominance;   // after preparation, before depth scaling
    bool darken;
};

class ProbeColorationDark : public testing::TestWithParam<DarkCase>
{
};

TEST_P(ProbeColorationDark, ProductionBlendsTowardsTheDarkestColour)
{
    const DarkCase& c = GetParam();
    auto coloration = colorationOf(
        item("ChannelNo=\"3\" Method=\"Multiply\"", "200,30,60@0;255,255,255@255") +
            item("ChannelNo=\"4\" Method=\"Multiply\"", "40,180,220@0;255,255,255@255"),
        std::string("SimulationType=\"") + c.simulation + "\"");
    for (unsigned short depth : {8, 16}) {
        NColorationFilter filter;
        ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, depth, 0, 255), 0);
        ASSERT_EQ(filter.ChannelFilterCount(), 2);
        const uint32_t M = depth == 8 ? 255 : 65535, B = depth;
        const uint32_t w0 = uint32_t(c.darkPredominance) * (depth == 8 ? 1 : 257);
        Band in(8, 8, depth, 5), out(8, 8, depth, 3);
        fillRandom(in, 808);
        ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0);
        for (unsigned y = 0; y < 8; ++y) {
            for (unsigned x = 0; x < 8; ++x) {
                // Besides the product d, the reference tracks the smallest ramp value of each
                // component over the channels that have ink. The components are taken separately,
                // so the darkest colour may be a mix that no single ramp contains.
                uint32_t d[3] = {M, M, M}, dark[3] = {M, M, M};
                int32_t lightness = int32_t(M);
                for (int i = 0; i < 2; ++i) {
                    const NColorChannelFilter* f = filter.ChannelFilterAt(i);
                    uint32_t v = in.sample(x, y, f->Channel());
                    uint32_t ink = M - v;
                    if (ink != 0) {
                        ink = (ink * uint32_t(f->Opacity()) + M) >> B;
                        ink = (ink * M + M) >> B;
                        v = M - ink;
                    }
                    if (v == M)
                        continue;
                    for (int k = 0; k < 3; ++k) {
                        uint32_t e = depth == 8
                                         ? static_cast<const uint8_t*>(f->ColorData())[v * 3 + k]
                                         : static_cast<const uint16_t*>(f->ColorData())[v * 3 + k];
                        d[k] = (d[k] * e + M) >> B;
                        dark[k] = std::min(dark[k], e);
                    }
                    // Only channels with ink on this pixel count, so the lightness differs from
                    // pixel to pixel; with none it stays at M.
                    lightness = std::min(lightness, f->SortKeys()[0]);
                }
                // If no channel darkened any component, the pixel keeps its colour and the blend
                // is skipped.
                if (!(dark[0] == M && dark[1] == M && dark[2] == M)) {
                    uint32_t w = w0;
                    // Without darkening, the blend uses a fixed weight: d = 100, dark = 50 and w =
                    // 102 give (15300 + 5100 + 255) >> 8 = 80. With it, the weight shrinks with
                    // the lightness of the darkest ink: lightness 128 turns 102 into (13056 + 255)
                    // >> 8 = 51, so dark inks pull less towards the minimum.
                    if (c.darken)
                        w = (w * uint32_t(lightness) + M) >> B;
                    for (int k = 0; k < 3; ++k)
                        d[k] = (d[k] * (M - w) + dark[k] * w + M) >> B;
                }
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(out.sample(x, y, k), d[k])
                        << c.simulation << " depth " << depth << " pixel " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simulations, ProbeColorationDark,
                         testing::Values(DarkCase{"Production", 102, false},
                                         DarkCase{"ProductionDarken", 102, true}));

// ---- Clones and children on threads --------------------------------------------------------

class ProbeColorationThreads : public testing::TestWithParam<const char*>
{
};

TEST_P(ProbeColorationThreads, ClonesAndChildrenMatchOneThread)
{
    auto coloration = colorationOf(
        item("ChannelNo=\"3\" Opacity=\"200\" Method=\"Multiply\"",
             "200,30,60@0;255,255,255@255") +
            item("ChannelNo=\"4\" Method=\"Add\"", "10,90,220@0;240,250,200@255"),
        GetParam());
    qorCMMProfile srgb = qorCMM_LoadStandardProfile(2);
    void* parent = qorColor_CreateFilter();
    ASSERT_EQ(qorColor_PrepareFilter(parent, coloration.get(), nullptr, 1, 16, 0, 255), 0);

    const unsigned size = 512;
    Band in(size, size, 8, 5), single(size, size, 16, 3);
    fillRandom(in, 42);
    in.rect.profile = srgb;
    // The rendering by the parent on one thread is the reference, and it is finished before any
    // clone is made.
    ASSERT_EQ(qorColor_DoFilter(parent, &in.rect, &single.rect), 0);

    for (bool children : {false, true}) {
        Band out(size, size, 16, 3);
        std::vector<void*> clones;
        for (int t = 0; t < 8; ++t) {
            clones.push_back(children ? qorColor_CloneFilterAsChild(parent)
                                      : qorColor_CloneFilter(parent));
            ASSERT_NE(clones.back(), nullptr);
        }
        // The start value 1 is no success, so a thread that never stored a result fails the check.
        // Each thread writes only its own element, which needs no lock.
        std::vector<int> results(8, 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // The index is captured by value because the loop changes it while threads are
            // running. Everything else is shared by reference and stays alive until the join
            // below.
            threads.emplace_back([&, t] {
                const unsigned rows = size / 8;
                // Each thread works on copies of the two records, moved to its own strip of 512 /
                // 8 = 64 rows. The strips do not overlap, so the threads share the pixel storage
                // without writing to the same bytes.
                qorColor_IMAGERECT a = in.rect, b = out.rect;
                a.height = b.height = rows;
                a.data = static_cast<unsigned char*>(in.rect.data) + t * rows * in.rect.rowStep;
                b.data =
                    static_cast<unsigned char*>(out.rect.data) + t * rows * out.rect.rowStep;
                // Two calls each: the second reuses the stage buffers.
                results[t] = qorColor_DoFilter(clones[t], &a, &b);
                if (results[t] == 0)
                    results[t] = qorColor_DoFilter(clones[t], &a, &b);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(results[t], 0) << t;
        // Compares every byte, guards included. Using EXPECT_TRUE on the comparison keeps gtest
        // from printing about 1.5 MB of samples when it fails.
        EXPECT_TRUE(out.bytes == single.bytes) << (children ? "children" : "clones");
        // A child cannot be prepared.
        if (children) {
            EXPECT_EQ(qorColor_PrepareFilter(clones[0], coloration.get(), nullptr, 1, 16, 0,
                                             255),
                      -500);
        }
        // The clones and children are deleted before their parent, so no child outlives the filter
        // it was made from. The source profile is closed last, since the input record refers to it
        // in all the calls.
        for (void*& clone : clones)
            qorColor_DeleteFilter(&clone);
    }
    qorColor_DeleteFilter(&parent);
    qorCMM_CloseProfile(&srgb);
}

// Plain rendering, and copy source through a pre-profile transform per clone.
INSTANTIATE_TEST_SUITE_P(Colorations, ProbeColorationThreads,
                         testing::Values("MaxInk=\"220\"", "CopySource=\"Y\" MaxInk=\"220\""));

// ---- Ink stage ------------------------------------------------------------------------------

namespace {

// The scheme has three inks, and this count, not the number of items, fixes the output at three
// channels. The items name inks 1 and 2 only, so the third channel must stay free of ink.
const char kInkScheme[] = R"(<PrintScheme Name="Probe">
  <InkSet>
    <Ink ID="1" ShortName="C" VantelPosition="0"/>
    <Ink ID="2" ShortName="M" VantelPosition="1"/>
    <Ink ID="3" ShortName="Y" VantelPosition="2"/>
  </InkSet>
  <Vantel Version="1" BaseConfig="Base" ExtraParams="Extra"/>
</PrintScheme>)";

std::string inkItem(int channel)
{
    // Ink 2 is named twice: the later level counts.
    return "<ColorationItem ChannelNo=\"" + std::to_string(channel) +
           "\" Method=\"Add\" Opacity=\"255\"><Gradient Space=\"RGB\">0,0,0@0;255,255,255@255"
           "</Gradient><InkLevels><Head ID=\"1\" Level=\"255\"/><Head ID=\"2\" Level=\"10\"/>"
           "<Head ID=\"2\" Level=\"128\"/></InkLevels></ColorationItem>";
}

}   // namespace

TEST(ProbeColorationFilter, InkStageLevelsAuxiliaryChecksAndSkippedChannel)
{
    NXML schemeXml = document(kInkScheme);
    NInkScheme scheme(schemeXml, nullptr, 0);
    ASSERT_EQ(scheme.Size(), 3u);

    for (unsigned short inputDepth : {8, 16}) {
        auto coloration = colorationOf(inkItem(3) + inkItem(9));
        NColorationFilter filter;
        ASSERT_EQ(filter.Prepare(coloration.get(), &scheme, 9, 16, 0, 255), 0);
        EXPECT_EQ(filter.Channels(), 3);
        // The item on channel 9 of a four-channel input is skipped for the call.
        Band in(4, 2, inputDepth, 4), out(4, 2, 16, 3);
        fillRandom(in, 8);
        const unsigned M = inputDepth == 8 ? 255 : 65535;
        // Full ink, no ink, about half, and a value one step from full ink, which shows rounding
        // errors at the dark end. Both rows get the same values.
        const unsigned values[4] = {0, M, M / 2, 1};
        for (unsigned x = 0; x < 4; ++x) {
            in.set(x, 0, 3, values[x]);
            in.set(x, 1, 3, values[x]);
        }
        ASSERT_EQ(filter.Filter(&in.rect, &out.rect), 0) << inputDepth;
        // The level of a head is scaled by the opacity of the item, both widened by 257. Level 255
        // stays at 65535; level 128 is 32896 and stays so after the product and shift. The
        // unsigned operands matter, as the first product does not fit a signed 32-bit integer.
        const uint32_t level1 = (255u * 257 * 255 * 257 + 65535) >> 16;   // 65535
        const uint32_t level2 = (255u * 257 * 128 * 257 + 65535) >> 16;
        for (unsigned x = 0; x < 4; ++x) {
            uint32_t v = inputDepth == 8 ? values[x] * 257 : values[x];
            auto expected = [&](uint32_t level) {
                // The ink to add is the level times the distance of the design from white, and the
                // output stores its complement. For level 32896 and a design value of 0 the output
                // is 65535 - 32896 = 32639.
                uint32_t add = (level * (65535 - v) + 65535) >> 16;
                return add > 65535 ? 0u : 65535 - add;
            };
            EXPECT_EQ(out.sample(x, 0, 0), expected(level1)) << x;
            EXPECT_EQ(out.sample(x, 0, 1), expected(level2)) << x;
            EXPECT_EQ(out.sample(x, 0, 2), 65535u) << x;
        }
        EXPECT_EQ(out.sample(0, 0, 0), 0u);   // full ink where the design is 0
        EXPECT_TRUE(out.guardsIntact());

        // The auxiliary input must have the output's size.
        Band wide(5, 2, inputDepth, 4), tall(4, 3, inputDepth, 4);
        // The inputs are valid on their own and differ from the output by one column or one row,
        // so the two codes come from the size comparison.
        EXPECT_EQ(filter.Filter(&wide.rect, &out.rect), -101);
        EXPECT_EQ(filter.Filter(&tall.rect, &out.rect), -102);
        EXPECT_TRUE(out.guardsIntact());
    }

    // Stage mask 0 on the multichannel space still reports the scheme's channel count.
    {
        auto plain = colorationOf(inkItem(3));
        Filter masked(qorColor_CreateFilter());
        // The last argument is 0 here where the other preparations pass 255. The three queries
        // answer the space, the channel count and the depth in that order, and each takes the size
        // of the 32-bit answer, 4 bytes.
        ASSERT_EQ(qorColor_PrepareFilter(masked.get(), plain.get(), &scheme, 9, 16, 0, 0), 0);
        int32_t answers[3] = {};
        for (int query = 1; query <= 3; ++query)
            EXPECT_EQ(qorColor_GetFilterInformation(masked.get(), query, &answers[query - 1], 4),
                      0);
        EXPECT_EQ(answers[0], 9);
        EXPECT_EQ(answers[1], 3);
        EXPECT_EQ(answers[2], 16);
    }

    // The ink stage at depth 8: -103 (from preparation or the call).
    auto coloration = colorationOf(inkItem(3));
    NColorationFilter filter8;
    // Both places are accepted for the refusal, but a depth of 8 must not pass through preparation
    // and the call without it.
    int prepared = filter8.Prepare(coloration.get(), &scheme, 9, 8, 0, 255);
    if (prepared == 0) {
        Band in(4, 1, 8, 4), out(4, 1, 8, 3);
        EXPECT_EQ(filter8.Filter(&in.rect, &out.rect), -103);
    } else {
        EXPECT_EQ(prepared, -103);
    }
}

// ---- Record layouts and sizes ---------------------------------------------------------------

TEST(ProbeColorationFilter, VersionOneRecordsEndAfterTheData)
{
    // The engine's destination records are version 1 and may end after the data pointer.
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 8, 0, 255), 0);
    Band in(4, 2, 8, 4), out(4, 2, 8, 3), full(4, 2, 8, 3);
    fillRandom(in, 21);
    const size_t shortSize = offsetof(qorColor_IMAGERECT, data) + sizeof(void*);
    auto shortRecord = [&](const qorColor_IMAGERECT& from) {
        qorColor_IMAGERECT record = from;
        record.version = 1;
        // The copy is allocated at exactly the shortened size, so a memory checker can report a
        // read of the fields behind the data pointer. A full record on the stack would hide such a
        // read.
        auto* bytes = static_cast<unsigned char*>(std::malloc(shortSize));
        std::memcpy(bytes, &record, shortSize);
        return bytes;
    };
    unsigned char* source = shortRecord(in.rect);
    unsigned char* destination = shortRecord(out.rect);
    EXPECT_EQ(filter.Filter(reinterpret_cast<qorColor_IMAGERECT*>(source),
                            reinterpret_cast<qorColor_IMAGERECT*>(destination)),
              0);
    std::free(source);
    std::free(destination);
    ASSERT_EQ(filter.Filter(&in.rect, &full.rect), 0);
    // The short records must give the same bytes as the full version 2 records over the same
    // input, guards and all.
    EXPECT_EQ(out.bytes, full.bytes);
}

TEST(ProbeColorationFilter, EmptyBandsWriteNothing)
{
    auto coloration = colorationOf(item("ChannelNo=\"3\" Method=\"Multiply\"",
                                        "255,0,0@0;255,255,255@255"));
    NColorationFilter filter;
    ASSERT_EQ(filter.Prepare(coloration.get(), nullptr, 1, 16, 0, 255), 0);
    // Zero width, zero height and both. In each case the bands hold only their 64 guard bytes, so
    // any write by the filter lands in them and shows in the comparison. An empty band counts as
    // success.
    for (auto [width, height] : {std::pair<unsigned, unsigned>{0, 4}, {4, 0}, {0, 0}}) {
        Band in(width, height, 8, 4), out(width, height, 16, 3);
        std::vector<unsigned char> before = out.bytes;
        EXPECT_EQ(filter.Filter(&in.rect, &out.rect), 0) << width << "x" << height;
        EXPECT_EQ(out.bytes, before);
    }
}

TEST(ProbeColorationFilter, StageBufferRefusesRowsTheRecordCannotDescribe)
{
    // Row steps are 32-bit: 2^30 + 1 pixels of two 16-bit samples need 2^32 + 4 bytes.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The check runs in a child process, so a crash or a huge allocation ends that process and not
    // the test run. Either the update refuses with -1, or step and capacity must hold the full
    // 4294967300 bytes; a step wrapped to 32 bits would be 4. The result comes back as the exit
    // code.
    EXPECT_EXIT(
        {
            NImageRect buffer;
            int result = buffer.Update(0x40000001u, 1, 16, 2);
            bool sound = result == -1 ||
                         (buffer.Rect()->rowStep == 0x40000001ull * 4 &&
                          buffer.Capacity() >= 0x40000001ull * 4);
            std::_Exit(sound ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- Lab coloration rendered through ProPhoto RGB -------------------------------------------

namespace {

// The same item is built with either simulation, so a caller can compare the direct Lab rendering
// under "Methods" with the one that "Production" takes through a working RGB space.
std::unique_ptr<NColoration> labColoration(const char* simulation,
                                           const std::string& gradient =
                                               "0,0,0@0;255,255,255@255")
{
    NXML xml = document(std::string("<Coloration SimulationType=\"") + simulation +
                        "\"><ProfileInfo Alias=\"@CIELAB\" Space=\"LAB\"/>" +
                        item("ChannelNo=\"3\" Method=\"Multiply\"", gradient) +
                        "</Coloration>");
    auto coloration = std::make_unique<NColoration>(0);
    EXPECT_EQ(coloration->SetData(xml), 0);
    return coloration;
}

cmsCIELab labAt(const Band& band, unsigned x)
{
    // Undoes the 16-bit Lab encoding: 65535 is L = 100, and a and b are stored with an offset of
    // 128 in units of 257, so 32896 / 257 - 128 = 0 is neutral. Only the first row of the band is
    // read.
    return cmsCIELab{band.sample(x, 0, 0) * 100.0 / 65535, band.sample(x, 0, 1) / 257.0 - 128,
                     band.sample(x, 0, 2) / 257.0 - 128};
}

// Little CMS references: ProPhoto RGB (ROMM primaries, gamma 1.8, D50) and sRGB into Lab.
struct LabReferences
{
    // The object owns its profiles and transforms and releases them in the destructor. A copy
    // would release them twice, so one instance is kept for the whole test.
    cmsHPROFILE prophoto = nullptr, srgb = nullptr, lab = nullptr;
    cmsHTRANSFORM fromProPhoto = nullptr, fromSRGB = nullptr;

    LabReferences()
    {
        cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
        cmsCIExyYTRIPLE romm = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0},
                                {0.0366, 0.0001, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        prophoto = cmsCreateRGBProfile(&d50, &romm, curves);
        cmsFreeToneCurve(gamma);
        srgb = cmsCreate_sRGBProfile();
        // Passing null selects the D50 white point, the same white the ProPhoto profile above is
        // built with. The TYPE_Lab_DBL format lets the transforms write cmsCIELab structures
        // directly.
        lab = cmsCreateLab4Profile(nullptr);
        fromProPhoto = cmsCreateTransform(prophoto, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                          INTENT_ABSOLUTE_COLORIMETRIC, 0);
        fromSRGB = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                      INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    ~LabReferences()
    {
        cmsDeleteTransform(fromProPhoto);
        cmsDeleteTransform(fromSRGB);
        cmsCloseProfile(prophoto);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
    }
    cmsCIELab prophotoLab(const uint16_t* rgb) const
    {
        cmsCIELab out;
        cmsDoTransform(fromProPhoto, rgb, &out, 1);
        return out;
    }
    cmsCIELab srgbLab(const unsigned char* rgb) const
    {
        cmsCIELab out;
        cmsDoTransform(fromSRGB, rgb, &out, 1);
        return out;
    }
};

// The design ramp of channel 3, the plain Lab rendering and the one through ProPhoto RGB.
struct LabRenderings
{
    // Both renderings share one input, so the pixels at the same x can be compared directly.
    Band in{32, 1, 16, 4}, plain{32, 1, 16, 3}, simulated{32, 1, 16, 3};
    const uint16_t* prophotoRamp = nullptr;

    explicit LabRenderings(const std::string& gradient)
    {
        auto methods = labColoration("Methods", gradient);
        auto production = labColoration("Production", gradient);
        NColorationFilter a, b;
        EXPECT_EQ(a.Prepare(methods.get(), nullptr, 3, 16, 0, 255), 0);
        EXPECT_EQ(b.Prepare(production.get(), nullptr, 3, 16, 0, 255), 0);
        // The two flag checks make sure that only the second rendering runs the post-profile
        // stage; without that difference, the comparisons of the two would prove nothing about it.
        EXPECT_EQ(a.Flags() & NColorationFilter::kPostProfile, 0u);
        EXPECT_NE(b.Flags() & NColorationFilter::kPostProfile, 0u);
        // Spreads 32 design values evenly over the range: x = 0 gives 0, x = 1 gives 2114 and x =
        // 31 gives exactly 65535, which is the no-ink value.
        for (unsigned x = 0; x < 32; ++x)
            in.set(x, 0, 3, x * 65535 / 31);
        EXPECT_EQ(a.Filter(&in.rect, &plain.rect), 0);
        EXPECT_EQ(b.Filter(&in.rect, &simulated.rect), 0);
        EXPECT_EQ(b.ChannelFilterCount(), 1);
        if (b.ChannelFilterCount() == 1) {
            const auto* data = static_cast<const uint16_t*>(b.ChannelFilterAt(0)->ColorData());
            // The ramp is copied because the filters are locals of this constructor and their data
            // ends with them. If the filter count is not 1, the pointer stays null, and the tests
            // check for that before reading.
            ramp.assign(data, data + 65536 * 3);
            prophotoRamp = ramp.data();
        }
    }

private:
    std::vector<uint16_t> ramp;
};

}   // namespace

TEST(ProbeColorationFilter, LabSimulationComesBackThroughThePostProfile)
{
    const LabReferences lcms;
    // One colour along the whole item ramp: the gradient converted into ProPhoto RGB, Multiply
    // there and the post-profile stage must land on the plain Lab rendering.
    const unsigned char colours[][3] = {{60, 60, 60}, {200, 30, 60}, {20, 120, 220}};
    for (const auto& colour : colours) {
        const std::string text = std::to_string(colour[0]) + "," + std::to_string(colour[1]) +
                                 "," + std::to_string(colour[2]);
        SCOPED_TRACE(text);
        // Both stops hold the same colour, so interpolation between stops plays no part and any
        // entry of the ramp can be checked against one expected value.
        LabRenderings r(text + "@0;" + text + "@255");
        ASSERT_NE(r.prophotoRamp, nullptr);
        // The gradient conversion: the ProPhoto ramp is the sRGB colour.
        const cmsCIELab expected = lcms.srgbLab(colour);
        for (unsigned entry : {0u, 32768u, 65534u}) {
            const cmsCIELab got = lcms.prophotoLab(r.prophotoRamp + entry * 3);
            EXPECT_LE(cmsDeltaE(&expected, &got), 1.0) << "ProPhoto ramp entry " << entry;
        }
        const uint16_t white[3] = {65535, 65535, 65535};
        for (unsigned x = 0; x < 32; ++x) {
            // No ink (the last design value) keeps the white start.
            const unsigned v = r.in.sample(x, 0, 3);
            // Multiplying the white start by a ramp entry returns that entry, so the ramp colour
            // itself, converted by Little CMS, is what the post-profile stage has to deliver.
            const cmsCIELab post =
                lcms.prophotoLab(v == 65535 ? white : r.prophotoRamp + v * 3);
            const cmsCIELab p = labAt(r.plain, x), q = labAt(r.simulated, x);
            EXPECT_LE(cmsDeltaE(&post, &q), 1.0) << "post-profile at ramp " << x;
            EXPECT_LE(cmsDeltaE(&p, &q), 1.0)
                << "ramp " << x << ": " << p.L << "," << p.a << "," << p.b << " against "
                << q.L << "," << q.a << "," << q.b;
        }
    }

    // Black to white: the two ramps meet at the stops only. Between them the Lab ramp is
    // interpolated in Lab and the ProPhoto one in ProPhoto RGB (ΔE*ab 7.9 at most here), so
    // the renderings are held to each other loosely there; the post-profile stage still
    // follows Little CMS everywhere.
    LabRenderings r("0,0,0@0;255,255,255@255");
    ASSERT_NE(r.prophotoRamp, nullptr);
    for (unsigned x = 0; x < 32; ++x) {
        // No separate white case is needed here: at x = 31 the ramp's own last entry is the white
        // stop.
        const cmsCIELab post = lcms.prophotoLab(r.prophotoRamp + r.in.sample(x, 0, 3) * 3);
        const cmsCIELab p = labAt(r.plain, x), q = labAt(r.simulated, x);
        EXPECT_LE(cmsDeltaE(&post, &q), 1.0) << "post-profile at ramp " << x;
        EXPECT_LE(cmsDeltaE(&p, &q), x == 0 || x == 31 ? 1.0 : 9.0) << "ramp " << x;
    }
}

TEST(ProbeColorationFilter, NeutralLabRampKeepsNeutralAtSixteenBits)
{
    // White start (65535, 32896, 32896) multiplied by a neutral ramp stays neutral.
    auto plain = labColoration("Methods");
    for (unsigned short depth : {8, 16}) {
        NColorationFilter methods;
        ASSERT_EQ(methods.Prepare(plain.get(), nullptr, 3, depth, 0, 255), 0);
        ASSERT_EQ(methods.ChannelFilterCount(), 1);
        // Neutral is 128 at 8 bits and 128 * 257 = 32896 at 16 bits. A plain product would not
        // keep it: (128 * 128 + 255) >> 8 = 64. So the filter has to multiply a and b differently
        // from L for these checks to hold.
        const unsigned mid = depth == 8 ? 128 : 32896;
        const unsigned M = depth == 8 ? 255 : 65535;
        const void* data = methods.ChannelFilterAt(0)->ColorData();
        auto ramp = [&](unsigned i) {
            return depth == 8 ? static_cast<const uint8_t*>(data)[i]
                              : unsigned(static_cast<const uint16_t*>(data)[i]);
        };
        Band in(4, 1, depth, 4), out(4, 1, depth, 3);
        // The largest value is left out because it means no ink: the pixel would then show the
        // untouched white start and not the multiplication.
        const unsigned values[4] = {0, M / 4, M / 2, M - 1};
        for (unsigned x = 0; x < 4; ++x) {
            in.set(x, 0, 3, values[x]);
            // The ramp itself is neutral.
            EXPECT_NEAR(ramp(values[x] * 3 + 1), mid, 1) << depth << " entry " << values[x];
            EXPECT_NEAR(ramp(values[x] * 3 + 2), mid, 1) << depth << " entry " << values[x];
        }
        ASSERT_EQ(methods.Filter(&in.rect, &out.rect), 0);
        for (unsigned x = 0; x < 4; ++x) {
            EXPECT_NEAR(out.sample(x, 0, 1), mid, 1) << depth << " a at " << values[x];
            EXPECT_NEAR(out.sample(x, 0, 2), mid, 1) << depth << " b at " << values[x];
        }
    }
}

// ---- Profile resolution ---------------------------------------------------------------------

TEST(ProbeColorationFilter, ResolveProfileOrderAndFailure)
{
    RecordingHandler handler;
    // The handler in place is put back as soon as the failing calls are done. The recording one is
    // a local, and it must not stay registered beyond this test.
    NErrorHandler* previous = NErrorHandler::set(&handler);
    EXPECT_EQ(qorColor_ResolveProfile("", "", nullptr, nullptr, 0), nullptr);
    EXPECT_FALSE(handler.reports.empty());
    EXPECT_EQ(qorColor_ResolveProfile(nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    NErrorHandler::set(previous);

    // A file at the path wins over the name.
    cmsHPROFILE wide = wideProfile();
    cmsSetProfileVersion(wide, 4.3);
    // The description written here is what later tells the profiles apart. The tag keeps its own
    // copy of the text, so the text is freed before the profile is saved.
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", "Probe wide RGB");
    cmsWriteTag(wide, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    std::string path = testing::TempDir() + "probe-wide.icc";
    ASSERT_TRUE(cmsSaveProfileToFile(wide, path.c_str()));
    cmsCloseProfile(wide);
    // The name given beside the path belongs to a different, resolvable profile. If the path were
    // ignored, the description read back would be that of sRGB.
    qorCMMProfile byPath =
        qorColor_ResolveProfile(path.c_str(), "sRGB IEC61966-2.1", nullptr, nullptr, 0);
    ASSERT_NE(byPath, nullptr);
    char description[128] = {};
    ASSERT_EQ(qorCMM_GetProfileInformation(byPath, 8, description, sizeof description), 0);
    EXPECT_STREQ(description, "Probe wide RGB");
    qorCMM_CloseProfile(&byPath);
    // A missing file falls back to the name.
    qorCMMProfile byName = qorColor_ResolveProfile("/nonexistent/none.icc", "sRGB IEC61966-2.1",
                                                   nullptr, nullptr, 0);
    ASSERT_NE(byName, nullptr);
    ASSERT_EQ(qorCMM_GetProfileInformation(byName, 8, description, sizeof description), 0);
    EXPECT_STREQ(description, "sRGB IEC61966-2.1");
    qorCMM_CloseProfile(&byName);
    std::remove(path.c_str());
}
