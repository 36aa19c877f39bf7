// QorColorSamplerTest.cpp (qorVips tests)
// qor_colorsampler and qor_colorsamplerex over the recording sampler: what the build accepts,
// the output it makes, what the sampler is given, and which calls run at once.

#include "QorOperations.h"

#include "ColorOpsFakes.h"
#include "ImageOpsSupport.h"

#include <qorCMM.h>

#include <lcms2.h>

#include <string>
#include <vector>

namespace
{

// Metadata name of the output profile's checksum. One test also puts it on the input, to see
// whether an old value gets through.
const char* const kSamplerChecksumItem = "qor-icc-checksum";

// Samples x + y, band by band the same.
ImagePtr pattern(int width, int height, int bands, VipsInterpretation type)
{
    // Samples are pushed band by band within a pixel and row by row, the order libvips keeps in
    // memory. The cast wraps sums above 255, which happens in the 512 x 512 image: 300 is stored
    // as 44.
    std::vector<uint8_t> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                samples.push_back(uint8_t(x + y));
    return memoryImage<uint8_t>(samples, width, height, bands, VIPS_FORMAT_UCHAR, type);
}

// Returns a Lab profile as bytes; a null white point makes Little CMS use D50. The first save only
// asks for the size, the second fills the buffer.
std::vector<uint8_t> labProfile()
{
    cmsHPROFILE profile = cmsCreateLab4Profile(nullptr);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Works out the checksum independently of the code under test. It is returned as an int because
// the metadata item has that type, so both sides convert the same way.
int checksumOf(const std::vector<uint8_t>& bytes)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    const int checksum = int(qorCMM_ChecksumProfile(profile));
    qorCMM_CloseProfile(&profile);
    return checksum;
}

// Finds band b of the pixel at x, y in interleaved samples. For width 6 and 3 bands, pixel (4, 3)
// band 2 is at (3 * 6 + 4) * 3 + 2 = 68.
int sample(const std::vector<uint8_t>& samples, int width, int bands, int x, int y, int b)
{
    return samples[size_t((y * width + x) * bands + b)];
}

} // namespace

TEST_F(ColorOpsTest, SamplerRefusesDepthsAndSpacesWithoutMessage)
{
    struct Case { const char* name; ImagePtr image; };
    Case cases[] = {
        {"16-bit RGB", memoryImage<uint16_t>(std::vector<uint16_t>(12, 0), 2, 2, 3,
                                             VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB)},
        {"sRGB has no colour mode", pattern(2, 2, 3, VIPS_INTERPRETATION_sRGB)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(qor_colorsampler(c.image.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr),
                  -1);
        EXPECT_EQ(takeError(), "");
    }
    // The refusal comes before any setup, so there is nothing that would have to be ended.
    EXPECT_TRUE(record().calls.empty());
}

TEST_F(ColorOpsTest, SamplerOutputByKind)
{
    struct Case { short kind; int bands; VipsInterpretation type; };
    // Outputs have three or four bands while the input has two, so the band count must follow the
    // sampler's output kind and not the input.
    const Case cases[] = {
        {9, 3, VIPS_INTERPRETATION_LAB},
        {4, 4, VIPS_INTERPRETATION_CMYK},
        {3, 3, VIPS_INTERPRETATION_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        script().outKind = c.kind;
        ImagePtr in = pattern(6, 5, 2, VIPS_INTERPRETATION_MULTIBAND);
        OwnedImage out;
        ASSERT_EQ(qor_colorsampler(in.get(), out, 1, 0, "a.xcl", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->Type, c.type);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(qor_bits(out), 8);
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(6 * 5 * c.bands));
        // The filter wrote channel k = design channel 0 + k; Lab had a and b converted.
        EXPECT_EQ(sample(samples, 6, c.bands, 4, 3, 0), 7);
        // The input at (4, 3) is 7 and the filter adds the channel number, giving 9 in channel 2.
        // On Lab output the conversion step replaces that by 128, so the value tells whether it
        // ran.
        EXPECT_EQ(sample(samples, 6, c.bands, 4, 3, 2), c.kind == 9 ? 128 : 9);
    }
    // A kind of -1 makes the build fail with no error text.
    script().outKind = -1;
    ImagePtr in = pattern(6, 5, 3, VIPS_INTERPRETATION_RGB);
    OwnedImage out;
    EXPECT_EQ(qor_colorsampler(in.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(takeError(), "");
}

TEST_F(ColorOpsTest, SamplerIsGivenTheRunAndEndsIt)
{
    ImagePtr in = pattern(6, 5, 5, VIPS_INTERPRETATION_MULTIBAND);
    // Any recognisable non-null address will do here, since the test only compares the recorded
    // pointer with it.
    auto substitution = reinterpret_cast<void*>(&checksumOf);
    {
        // The block releases the output before the calls are compared, so that the closing ones
        // are included.
        OwnedImage out;
        ASSERT_EQ(qor_colorsampler(in.get(), out, 1, 2, "design.xcm", "design.idat", substitution,
                                   nullptr),
                  0);
        EXPECT_EQ(record().mode, 7);
        EXPECT_EQ(record().channelMap.mode, 7);
        // 0x1F has its five lowest bits set, one for each band of the five-band input.
        EXPECT_EQ(record().channelMap.groups[qorTypes::TChannelMap::kAlpha], 0x1Fu);
        EXPECT_EQ(record().specialColors, 1);
        EXPECT_EQ(record().loadIndex, 2);
        EXPECT_EQ(record().substitution, substitution);
        EXPECT_EQ(record().loadedPaths, std::vector<std::string>{"design.xcm"});
    }
    // The sampler is finished and ended before the colorations it was given, the reverse of the
    // order in which they were set up.
    const std::vector<std::string> calls = {
        "initColorations", "loadColorations", "initColorSampler", "setColorationColorSampler",
        "doParametersColorSampler", "doFinishColorSampler", "endColorSampler", "endColorations",
    };
    EXPECT_EQ(record().calls, calls);
}

TEST_F(ColorOpsTest, SamplerSetUpFailures)
{
    // The load code -43 is turned into -1, and so is a load that works but yields no coloration. A
    // code from the parameters step, such as -108, reaches the caller unchanged.
    struct Case { const char* name; int load; bool coloration; int parameters; int result; };
    const Case cases[] = {
        {"load fails", -43, true, 0, -1},
        {"no coloration 0", 0, false, 0, -1},
        {"parameters code returned", 0, true, -108, -108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().loadResult = c.load;
        script().hasColoration = c.coloration;
        script().parametersResult = c.parameters;
        ImagePtr in = pattern(4, 4, 3, VIPS_INTERPRETATION_RGB);
        OwnedImage out;
        EXPECT_EQ(qor_colorsampler(in.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr),
                  c.result);
        EXPECT_EQ(takeError(), "");
    }
}

TEST_F(ColorOpsTest, SamplerOutputProfileChecksum)
{
    const std::vector<uint8_t> profile = labProfile();
    struct Case { const char* name; std::vector<uint8_t> block; bool present; };
    const Case cases[] = {
        {"reported block", profile, true},
        {"no block removes the input's item", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().profile = c.block;
        ImagePtr in = pattern(4, 4, 3, VIPS_INTERPRETATION_RGB);
        // The input starts with a checksum of 99. libvips normally hands metadata on to the
        // output, so without a new profile the old item has to be removed, or the output would
        // describe the wrong profile.
        vips_image_set_int(in.get(), kSamplerChecksumItem, 99);
        OwnedImage out;
        ASSERT_EQ(qor_colorsampler(in.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr), 0);
        int value = 0;
        // The type lookup gives 0 when an item does not exist, which makes it usable for both the
        // present and the absent case.
        ASSERT_EQ(vips_image_get_typeof(out, kSamplerChecksumItem) != 0, c.present);
        if (c.present) {
            ASSERT_EQ(vips_image_get_int(out, kSamplerChecksumItem, &value), 0);
            EXPECT_EQ(value, checksumOf(profile));
        }
    }
}

TEST_F(ColorOpsTest, SamplerExReportsAFailingFilterWithoutConverting)
{
    // A non-zero filter result is only met when pixels are computed. The build below therefore
    // still returns 0 and sets the header.
    script().filterResult = 7;
    void* sampler = fakeSampler();
    ImagePtr in = pattern(8, 8, 3, VIPS_INTERPRETATION_RGB);
    {
        OwnedImage out;
        // Kind 9 is chosen because Lab output is the one that has a conversion step, which must
        // then be skipped.
        ASSERT_EQ(qor_colorsamplerex(in.get(), out, sampler, nullptr, 0, 9, nullptr, nullptr), 0);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_LAB);
        VipsRegion* region = vips_region_new(out);
        const VipsRect r{0, 0, 8, 8};
        EXPECT_NE(vips_region_prepare(region, &r), 0);
        g_object_unref(region);
        // The text is searched for instead of compared whole, which leaves room for further
        // messages in the buffer.
        EXPECT_NE(takeError().find("qor_colorsamplerex: filter result error\n"),
                  std::string::npos);
    }
    // The drawing counter records the conversion to Lab. Zero means that no conversion began after
    // the filter had failed.
    EXPECT_EQ(record().drawing.most(), 0);
    EXPECT_TRUE(record().calls.empty());    // the caller's sampler is neither finished nor ended
    fakeDelete(sampler);
}

TEST_F(ColorOpsTest, SamplerExRendersWithTheCallersSampler)
{
    void* sampler = fakeSampler();
    ImagePtr in = pattern(8, 8, 1, VIPS_INTERPRETATION_B_W);
    const std::vector<uint8_t> profile = labProfile();
    {
        OwnedImage out;
        // The profile is handed over as a pointer and a length; the const_cast is needed because
        // the parameter is not const.
        ASSERT_EQ(qor_colorsamplerex(in.get(), out, sampler, const_cast<uint8_t*>(profile.data()),
                                     profile.size(), 4, nullptr, nullptr),
                  0);
        EXPECT_EQ(out->Bands, 4);
        int value = 0;
        ASSERT_EQ(vips_image_get_int(out, kSamplerChecksumItem, &value), 0);
        EXPECT_EQ(value, checksumOf(profile));
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(8 * 8 * 4));
        // The one-band input is 5 + 2 = 7 at this pixel and channel 3 adds 3, so the four output
        // channels are filled even though the input has a single band.
        EXPECT_EQ(sample(samples, 8, 4, 5, 2, 3), 10);
    }
    fakeDelete(sampler);
}

// Filtering runs on several workers at once; the RGB to Lab step never does.
TEST_F(ColorOpsTest, SamplerWorkersFilterTogetherAndConvertOneAtATime)
{
    // The worker count applies to the whole process, so the old value is kept and restored once
    // the pixels have been read.
    const int threads = vips_concurrency_get();
    vips_concurrency_set(8);
    script().outKind = 9;
    // Two milliseconds per call give the workers time to overlap. Without the delay, filtering
    // could happen to run one call at a time and the check for more than one would fail by chance.
    script().callMicroseconds = 2000;
    ImagePtr in = pattern(512, 512, 3, VIPS_INTERPRETATION_RGB);
    {
        OwnedImage out;
        ASSERT_EQ(qor_colorsampler(in.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(samplesOf<uint8_t>(out).size(), size_t(512 * 512 * 3));
    }
    vips_concurrency_set(threads);
    EXPECT_GT(record().filtering.most(), 1);
    // A count of 1 also shows that the conversion ran at all; an image that skipped it would leave
    // 0.
    EXPECT_EQ(record().drawing.most(), 1);
}
