// QorSeparationTest.cpp (qorVips tests)
// The separation operations against small engines of the test's own, standing in for the
// colour-separation engines behind the same functions.

#include "QorOperations.h"
#include "QorSeparationEngines.h"

#include "ImageOpsSupport.h"

#include <atomic>
#include <string>

namespace
{

// Supplies small C-linkage engines behind the functions that the two separation operations call,
// then checks what those operations make of them. A settings engine is created, given its
// preferences, asked for its channel count, used to convert and ended; a workflow is created from
// its settings, asked for its depths and ink count, used and closed. The results are simple
// functions of the red sample, so the tests can state every expected sample. A shared count of
// live engines shows whether they were released.
const int kInks = 5;

struct FakeEngine
{
    std::string base;
};

struct FakeWorkflow
{
    int inBits;
    int outBits;
};

// Atomic, so that engines created and ended on different threads still leave the right count; zero
// at rest.
std::atomic<int> g_liveEngines{0};

} // namespace

extern "C" {

void* qor_InitVantel(void)
{
    ++g_liveEngines;
    return new FakeEngine;
}

int qor_SetFlags(void*, long)
{
    return 0;
}

int qor_SetPreferences(void* engine, const char* base, const char*)
{
    // The base name is copied, so it needn't outlive the call, but it must not be null.
    // qor_GetChannels reads it later, which is why preferences come first.
    static_cast<FakeEngine*>(engine)->base = base;
    return 0;
}

int qor_GetChannels(void* engine)
{
    // The base "none" gives a zero channel count, which drives the operation's refusal path.
    return static_cast<FakeEngine*>(engine)->base == "none" ? 0 : kInks;
}

// Ink c of a pixel is its red sample plus c.
int qor_RGB2Multichannel(void*, const unsigned short* in, unsigned short* out, int count)
{
    // Input advances by 3 samples a pixel and output by 5, so a second pixel with red 200 fills
    // out[5] to out[9] with 200 to 204.
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < kInks; ++c)
            out[i * kInks + c] = static_cast<unsigned short>(in[i * 3] + c);
    return 0;
}

void qor_EndVantel(void* engine)
{
    --g_liveEngines;
    delete static_cast<FakeEngine*>(engine);
}

// Settings "in16" expect 16-bit input; the two inks are the red sample's high byte and 7.
void* vntCreateTransform(const char* settings, const char*)
{
    // Null settings may not reach this string construction, so the operation has to refuse them
    // first.
    const std::string text = settings;
    if (text == "broken")
        return nullptr;
    return new FakeWorkflow{text == "in16" ? 16 : 8, 8};
}

int vntGetOutChannels(void*)
{
    return 2;
}

int vntGetOutBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->outBits;
}

int vntGetInBPC(void* t)
{
    return static_cast<FakeWorkflow*>(t)->inBits;
}

int vntConvertColors(void* t, const void* input, void* output, int pixels, int, int, int)
{
    const auto* w = static_cast<FakeWorkflow*>(t);
    auto* out = static_cast<unsigned char*>(output);
    for (int i = 0; i < pixels; ++i) {
        // The input pointer is read in the depth the settings chose: 2570 as 16-bit input gives
        // 2570 >> 8 = 10.
        out[i * 2] = w->inBits == 16
            ? static_cast<unsigned char>(static_cast<const unsigned short*>(input)[i * 3] >> 8)
            : static_cast<const unsigned char*>(input)[i * 3];
        out[i * 2 + 1] = 7;
    }
    return 0;
}

void vntCloseTransform(void** t)
{
    delete static_cast<FakeWorkflow*>(*t);
    *t = nullptr;
}

} // extern "C"

TEST(QorSeparation, SettingsEngineSeparatesSixteenBitRgb)
{
    ImagePtr in = memoryImage<uint16_t>({100, 0, 0, 200, 0, 0}, 2, 1, 3, VIPS_FORMAT_USHORT,
                                        VIPS_INTERPRETATION_RGB16);
    ImagePtr out = partial();
    ASSERT_EQ(qor_vantel(in.get(), out.get(), "Base", "Extra"), 0) << takeError();
    EXPECT_EQ(out->Bands, kInks);
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_MULTIBAND);
    EXPECT_EQ(samplesOf<uint16_t>(out.get()),
              (std::vector<uint16_t>{100, 101, 102, 103, 104, 200, 201, 202, 203, 204}));
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(vips_image_get_blob(out.get(), "photoshop-channel-map", &data, &size), 0);
    ASSERT_EQ(size, 128u);
    uint16_t mode = 0;
    // Starting colours at 1 makes the later check for 0 prove that the bytes were really read.
    uint64_t colours = 1, extra = 0;
    std::memcpy(&mode, data, 2);
    std::memcpy(&colours, static_cast<const uint8_t*>(data) + 8, 8);
    std::memcpy(&extra, static_cast<const uint8_t*>(data) + 48, 8);
    EXPECT_EQ(mode, 7);
    EXPECT_EQ(colours, 0u);
    // 0x1F has five low bits set, one for each of the kInks channels.
    EXPECT_EQ(extra, 0x1Fu);
    // The image is released before the count is read, since an engine may live as long as the
    // image that uses it.
    out.reset();
    EXPECT_EQ(g_liveEngines.load(), 0);

    ImagePtr eight = memoryImage<uint8_t>({1, 2, 3}, 1, 1, 3, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_sRGB);
    ImagePtr refused = partial();
    // The error buffer is emptied first, so the empty text below shows that this refusal itself
    // adds no message.
    vips_error_clear();
    EXPECT_EQ(qor_vantel(eight.get(), refused.get(), "Base", ""), -1);
    EXPECT_EQ(takeError(), "");
    ImagePtr empty = partial();
    EXPECT_EQ(qor_vantel(in.get(), empty.get(), "none", ""), -1);
    takeError();
}

TEST(QorSeparation, WorkflowConvertsDepthThenInverts)
{
    ImagePtr in = memoryImage<uint8_t>({10, 0, 0, 250, 0, 0}, 2, 1, 3, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_sRGB);
    ImagePtr deep = partial();
    ASSERT_EQ(qor_libvantelcmm(in.get(), deep.get(), "in16", nullptr), 0) << takeError();
    EXPECT_EQ(deep->Bands, 2);
    EXPECT_EQ(qor_bits(deep.get()), 8);
    // Red 10 reaches the workflow as 10 · 257 and comes back as its high byte, inverted.
    EXPECT_EQ(samplesOf<uint8_t>(deep.get()),
              (std::vector<uint8_t>{255 - 10, 255 - 7, 255 - 250, 255 - 7}));

    // "in8" makes the workflow expect 8-bit input, so no widening is needed: red 10 passes through
    // and is inverted to 245, the same as by the deeper route.
    ImagePtr plain = partial();
    ASSERT_EQ(qor_libvantelcmm(in.get(), plain.get(), "in8", "vars"), 0) << takeError();
    EXPECT_EQ(samplesOf<uint8_t>(plain.get())[0], 255 - 10);

    ImagePtr broken = partial(), none = partial();
    EXPECT_EQ(qor_libvantelcmm(in.get(), broken.get(), "broken", nullptr), -1);
    EXPECT_EQ(qor_libvantelcmm(in.get(), none.get(), nullptr, nullptr), -1);
    takeError();
}
