// QorProfileCMMTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <qorCMM.h>

namespace
{

// Compares the profile conversions of the image layer with the results of the colour module called
// directly on the same samples. A six-pixel RGB image is the usual source, and a small wrapper
// runs a conversion through a single profile. Inks from the module are inverted before comparison,
// because images hold them inverted: no ink, 0, is stored as 255. Besides the pixels, the tests
// follow the checksum item that tells which profile a result carries. The later tests cover
// refusals, the operations that assign a profile or borrow it from another image, and the methods
// that wrap them.
const char* const kCMYK = "@EuroscaleCoated";

// Six RGB pixels: the three primaries, a mixed tone, a near black and white. Their 18 bytes fill
// an image of 3 × 2.
std::vector<uint8_t> colours()
{
    return {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 150, 100, 10, 20, 30, 255, 255, 255};
}

ImagePtr rgbImage()
{
    return memoryImage<uint8_t>(colours(), 3, 2, 3, VIPS_FORMAT_UCHAR,
                                VIPS_INTERPRETATION_sRGB);
}

// Gives the checksum that a result converted into this profile should carry, computed from a
// freshly loaded copy that is closed again.
uint32_t checksumOf(const char* name)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(name);
    const uint32_t sum = qorCMM_ChecksumProfile(profile);
    qorCMM_CloseProfile(&profile);
    return sum;
}

// Returns -1 when the item is absent or is not an integer, so tests can use -1 to mean that it was
// not set. The type is asked first because reading a missing item would add a message to the error
// buffer.
int itemOf(VipsImage* image, const char* name)
{
    int value = 0;
    if (!vips_image_get_typeof(image, name) || vips_image_get_int(image, name, &value))
        return -1;
    return value;
}

// The module's own conversion of the colours from the RGB working profile into a profile.
std::vector<uint8_t> direct(const char* name, int outCode, size_t samples)
{
    qorCMMProfile chain[2] = {qorCMM_GetWorkingProfile(0), qorCMM_LoadProfileFromFile(name)};
    const int intents[2] = {2, 2};
    qorCMMTransform t = qorCMM_CreateProfileColorTrans2(chain, intents, 2, 0, 0, 1, nullptr);
    // The caller gives the length in samples, which must hold six pixels in the output code: 24
    // for four inks.
    std::vector<uint8_t> out(samples);
    const std::vector<uint8_t> in = colours();
    EXPECT_EQ(qorCMM_ConvertColors(t, in.data(), 8, out.data(), outCode, 6, nullptr), 0);
    qorCMM_CloseTransform(&t, nullptr);
    qorCMM_CloseProfile(&chain[0]);
    qorCMM_CloseProfile(&chain[1]);
    return out;
}

int run(VipsImage* in, VipsImage* out, const char* profile, int intent, int space,
        unsigned long flags = 0)
{
    // The arrays live only as long as this call, while the tests read the pixels after it. The
    // operation must not need them once it has returned.
    const char* profiles[1] = {profile};
    int intents[1] = {intent};
    int spaces[1] = {space};
    return qor_profilecmm(in, out, profiles, intents, spaces, 1, flags, 0);
}

} // namespace

TEST(QorProfileCMM, RgbThroughCmykProfileIsInvertedCmyk)
{
    ImagePtr in = rgbImage();
    ImagePtr out = partial();
    ASSERT_EQ(run(in.get(), out.get(), kCMYK, 2, 4), 0) << takeError();
    EXPECT_EQ(out->Bands, 4);
    EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_CMYK);
    EXPECT_EQ(qor_bits(out.get()), 8);
    // The image item is a signed int while the module's checksum is unsigned, so the item is cast
    // before the comparison.
    EXPECT_EQ(uint32_t(itemOf(out.get(), "qor-icc-checksum")), checksumOf(kCMYK));
    EXPECT_EQ(itemOf(out.get(), "qor-skip-icc"), -1);
    std::vector<uint8_t> expected = direct(kCMYK, 11, 24);
    for (uint8_t& v : expected)
        v = uint8_t(255 - v);
    EXPECT_EQ(samplesOf<uint8_t>(out.get()), expected);
}

TEST(QorProfileCMM, ThreadsAndTilesGiveThePlainConversion)
{
    // An image of many tiles, on one and on eight worker threads: every pixel as one call of
    // the module over the whole buffer gives it (then inverted), whatever thread made it.
    const int width = 700, height = 300;
    // A varied pattern matters here: in a flat image, tiles that were swapped or converted twice
    // would look right.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 2654435761u) >> 24);
    ImagePtr in = memoryImage<uint8_t>(rgb, width, height, 3, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_sRGB);
    qorCMMProfile chain[2] = {qorCMM_GetWorkingProfile(0), qorCMM_LoadProfileFromFile(kCMYK)};
    const int intents[2] = {0, 0};
    qorCMMTransform t = qorCMM_CreateProfileColorTrans2(chain, intents, 2, 0, 0, 1, nullptr);
    std::vector<uint8_t> expected(size_t(width) * height * 4);
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb.data(), 8, expected.data(), 11, long(width) * height,
                                   nullptr), 0);
    qorCMM_CloseTransform(&t, nullptr);
    qorCMM_CloseProfile(&chain[0]);
    qorCMM_CloseProfile(&chain[1]);
    for (uint8_t& v : expected)
        v = uint8_t(255 - v);

    // The thread count is a setting of the whole process, so it is kept here and put back after
    // the loop.
    const int threads = vips_concurrency_get();
    // Eight threads run twice because tiles are shared out in an order that can change from run to
    // run.
    for (int n : {1, 8, 8}) {
        SCOPED_TRACE(testing::Message() << n << " threads");
        vips_concurrency_set(n);
        ImagePtr out = partial();
        ASSERT_EQ(run(in.get(), out.get(), kCMYK, 0, 4), 0) << takeError();
        EXPECT_TRUE(samplesOf<uint8_t>(out.get()) == expected);
    }
    vips_concurrency_set(threads);
}

TEST(QorProfileCMM, RequestedDepths)
{
    ImagePtr in = rgbImage();
    ImagePtr sixteen = partial();
    // Bit 17 of the flags asks for 16-bit output, although the input has 8 bits. Bit 18 is refused
    // further down.
    ASSERT_EQ(run(in.get(), sixteen.get(), kCMYK, 2, 4, 1UL << 17), 0) << takeError();
    EXPECT_EQ(sixteen->BandFmt, VIPS_FORMAT_USHORT);
    EXPECT_EQ(qor_bits(sixteen.get()), 16);
    // The module's 16-bit inks, inverted over the full 16-bit range.
    qorCMMProfile chain[2] = {qorCMM_GetWorkingProfile(0), qorCMM_LoadProfileFromFile(kCMYK)};
    const int intents[2] = {2, 2};
    qorCMMTransform t = qorCMM_CreateProfileColorTrans2(chain, intents, 2, 0, 0, 1, nullptr);
    std::vector<uint16_t> expected(24);
    const std::vector<uint8_t> rgb = colours();
    ASSERT_EQ(qorCMM_ConvertColors(t, rgb.data(), 8, expected.data(), 12, 6, nullptr), 0);
    qorCMM_CloseTransform(&t, nullptr);
    qorCMM_CloseProfile(&chain[0]);
    qorCMM_CloseProfile(&chain[1]);
    for (uint16_t& v : expected)
        v = uint16_t(65535 - v);
    EXPECT_EQ(samplesOf<uint16_t>(sixteen.get()), expected);

    ImagePtr refused = partial();
    EXPECT_EQ(run(in.get(), refused.get(), kCMYK, 2, 4, 1UL << 18), -1);
    takeError();
}

TEST(QorProfileCMM, CmykInputToLabGivesLabQ)
{
    ImagePtr cmyk = memoryImage<uint8_t>({255, 255, 255, 255, 0, 0, 0, 0}, 2, 1, 4,
                                         VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK);
    ImagePtr out = partial();
    // Lab results come packed as LABQ, four bytes a pixel, so two pixels give 8 bytes. Bytes 0 and
    // 4 are the high bits of their lightness, where 240 is about L* 94 and 80 about L* 31.
    ASSERT_EQ(run(cmyk.get(), out.get(), "@CIELAB", 2, 2), 0) << takeError();
    EXPECT_EQ(out->Coding, VIPS_CODING_LABQ);
    const std::vector<uint8_t> labq = samplesOf<uint8_t>(out.get());
    ASSERT_EQ(labq.size(), 8u);
    // Inverted inks: 255 is no ink, so the first pixel is paper white, the second dark.
    EXPECT_GT(labq[0], 240);
    EXPECT_LT(labq[4], 80);
}

TEST(QorProfileCMM, NullEntryNegativeIntentAndSameProfile)
{
    ImagePtr in = rgbImage();
    ImagePtr tagged = partial();
    // Assigning a profile only tags the image. The checksum it leaves is what the later calls can
    // recognise the input's profile by.
    ASSERT_EQ(qor_assigncmm(in.get(), tagged.get(), const_cast<char*>("@sRGB"), 0), 0);
    EXPECT_EQ(uint32_t(itemOf(tagged.get(), "qor-icc-checksum")), checksumOf("@sRGB"));

    ImagePtr directOut = partial();
    // With a null profile the space number alone decides the result: space 1 gives a single band.
    // The checksum of the tagged input must not be carried over, since it no longer describes the
    // pixels.
    ASSERT_EQ(run(tagged.get(), directOut.get(), nullptr, 2, 1), 0) << takeError();
    EXPECT_EQ(directOut->Bands, 1);
    EXPECT_EQ(itemOf(directOut.get(), "qor-icc-checksum"), -1);
    EXPECT_EQ(samplesOf<uint8_t>(directOut.get()).size(), 6u);

    ImagePtr skipped = partial();
    // A negative intent marks the result with qor-skip-icc, yet the result still has four bands, 6
    // × 4 = 24 samples, and the checksum of the profile.
    ASSERT_EQ(run(in.get(), skipped.get(), kCMYK, -1, 4), 0) << takeError();
    EXPECT_EQ(itemOf(skipped.get(), "qor-skip-icc"), 1);
    EXPECT_EQ(uint32_t(itemOf(skipped.get(), "qor-icc-checksum")), checksumOf(kCMYK));
    EXPECT_EQ(samplesOf<uint8_t>(skipped.get()).size(), 24u);

    ImagePtr same = partial();
    // Converting into the profile the image already carries returns the samples unchanged, without
    // the rounding a real conversion could bring.
    ASSERT_EQ(run(tagged.get(), same.get(), "@sRGB", 2, 0), 0) << takeError();
    EXPECT_EQ(same->Type, VIPS_INTERPRETATION_sRGB);
    EXPECT_EQ(samplesOf<uint8_t>(same.get()), colours());
}

TEST(QorProfileCMM, Refusals)
{
    ImagePtr in = rgbImage();
    // The three arrays all hold eight entries, matching the count passed below, so only the number
    // of profiles is at fault.
    std::vector<const char*> many(8, "@sRGB");
    std::vector<int> intents(8, 2), spaces(8, 0);
    ImagePtr out = partial();
    vips_error_clear();
    EXPECT_EQ(qor_profilecmm(in.get(), out.get(), many.data(), intents.data(), spaces.data(), 8,
                             0, 0), -1);
    EXPECT_NE(takeError().find("qor_profilecmm : too many profiles"), std::string::npos);

    ImagePtr multi = memoryImage<uint8_t>(std::vector<uint8_t>(6, 0), 1, 1, 6, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr none = partial();
    EXPECT_EQ(run(multi.get(), none.get(), kCMYK, 2, 4), -1);

    ImagePtr ns = partial();
    vips_error_clear();
    // This operation is refused with a fixed message whatever its arguments, so a null last
    // argument does no harm here.
    EXPECT_EQ(qor_nscmm(in.get(), ns.get(), "module", 0, nullptr), -1);
    EXPECT_EQ(takeError(), "nscmm_gen: NSCMM support disabled\n");
}

// Inputs whose pixels hold fewer bands or smaller samples than their format code reads.
TEST(QorProfileCMM, InputsSmallerThanTheirFormatAreRefused)
{
    struct Case
    {
        const char* name;
        int bands;
        VipsBandFormat format;
        int type;
        int bits;
        const char* message;
    } const cases[] = {
        {"one-band float Lab", 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, 32,
         "qor_profilecmm: too few bands for the input format"},
        {"two-band float Lab", 2, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, 32,
         "qor_profilecmm: too few bands for the input format"},
        {"one-band float HSL", 1, VIPS_FORMAT_FLOAT, QOR_INTERPRETATION_HSL, 32,
         "qor_profilecmm: too few bands for the input format"},
        {"8-bit XYZ", 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_XYZ, 8,
         "qor_profilecmm: unsupported input format"},
        {"8-bit samples marked 16 bits", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, 16,
         "qor_profilecmm: unsupported input format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Enough pixels for a read past the end to leave the image's block.
        const size_t pixels = 64 * 64;
        ImagePtr in = memoryImage<float>(std::vector<float>(pixels * size_t(c.bands), 0.5f), 64,
                                         64, c.bands, VIPS_FORMAT_FLOAT,
                                         VipsInterpretation(c.type));
        // All cases start as floats and are then cast, so one construction serves the different
        // sample formats.
        VipsImage* cast = nullptr;
        ASSERT_EQ(vips_cast(in.get(), &cast, c.format, nullptr), 0) << takeError();
        ImagePtr typed(cast);
        // The space and depth are set by hand after the cast, so the header can contradict the
        // samples, such as 8-bit samples marked as 16 bits.
        typed->Type = VipsInterpretation(c.type);
        typed->Bbits = c.bits;
        ImagePtr out = partial();
        vips_error_clear();
        // The conversion must fail at the call itself, before any pixel is read, so the test stops
        // here otherwise.
        ASSERT_EQ(run(typed.get(), out.get(), "@sRGB", 2, 0), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

TEST(QorProfileCMM, ImageAndAssign)
{
    ImagePtr in = rgbImage();
    ImagePtr target = memoryImage<uint8_t>({0, 0, 0, 0}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                           VIPS_INTERPRETATION_CMYK);
    ImagePtr out = partial();
    // The target has no profile, so only its colour space is used: the result is CMYK with four
    // bands and carries no checksum.
    ASSERT_EQ(qor_imagecmm(in.get(), out.get(), target.get(), 2, 0, 0), 0) << takeError();
    EXPECT_EQ(out->Bands, 4);
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_CMYK);
    EXPECT_EQ(itemOf(out.get(), "qor-icc-checksum"), -1);

    ImagePtr tagged = partial();
    ASSERT_EQ(qor_assigncmm(target.get(), tagged.get(), const_cast<char*>(kCMYK), 0), 0);
    ImagePtr profiled = partial();
    // Once the target is tagged, its own profile is used and its checksum appears on the result.
    ASSERT_EQ(qor_imagecmm(in.get(), profiled.get(), tagged.get(), 2, 0, 0), 0) << takeError();
    EXPECT_EQ(uint32_t(itemOf(profiled.get(), "qor-icc-checksum")), checksumOf(kCMYK));

    ImagePtr multi = memoryImage<uint8_t>(std::vector<uint8_t>(5, 0), 1, 1, 5, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr copy = partial();
    // Five bands give no usable space, so the call returns -1, yet the output still receives an
    // unchanged copy of the input.
    EXPECT_EQ(qor_imagecmm(in.get(), copy.get(), multi.get(), 2, 0, 0), -1);
    EXPECT_EQ(samplesOf<uint8_t>(copy.get()), colours());

    ImagePtr empty = partial(), missing = partial();
    EXPECT_EQ(qor_assigncmm(in.get(), empty.get(), const_cast<char*>(""), 0), -1);
    // A profile file that cannot be loaded does not make the call fail: the pixels are copied and
    // no checksum is set.
    ASSERT_EQ(qor_assigncmm(in.get(), missing.get(), const_cast<char*>("/no/such.icc"), 0), 0);
    EXPECT_EQ(itemOf(missing.get(), "qor-icc-checksum"), -1);
    EXPECT_EQ(samplesOf<uint8_t>(missing.get()), colours());
    takeError();
}

TEST(QorProfileCMM, ProfileConvertAndMethods)
{
    ImagePtr in = rgbImage();
    ImagePtr out = partial();
    ASSERT_EQ(qor_profileconvert(in.get(), out.get(), kCMYK, VIPS_INTERPRETATION_CMYK), 0)
        << takeError();
    EXPECT_EQ(uint32_t(itemOf(out.get(), "qor-icc-checksum")), checksumOf(kCMYK));
    ImagePtr grey = partial();
    // The requested interpretation wins over the named profile: asking for grey with a CMYK
    // profile gives one band, not four.
    ASSERT_EQ(qor_profileconvert(in.get(), grey.get(), kCMYK, VIPS_INTERPRETATION_B_W), 0);
    EXPECT_EQ(grey->Bands, 1);
    ImagePtr refused = partial();
    vips_error_clear();
    EXPECT_EQ(qor_profileconvert(in.get(), refused.get(), kCMYK, VIPS_INTERPRETATION_XYZ), -1);
    EXPECT_NE(takeError().find("qor_profileconvert: unsupported interpretation"),
              std::string::npos);

    // The methods: the result keeps its source open after every handle on it is gone.
    QorVImage converted;
    {
        // The source handle and the argument arrays end with this block, while the pixels are read
        // only after it.
        QorVImage source;
        ASSERT_EQ(im_copy(in.get(), source.image()), 0);
        char* profiles[1] = {const_cast<char*>(kCMYK)};
        int intents[1] = {2}, spaces[1] = {4};
        // The flag is bit 32, which needs an unsigned long of 64 bits.
        converted = source.qorProfileCMM(profiles, intents, spaces, 1, 0x100000000UL, 0);
    }
    EXPECT_EQ(converted.Bands(), 4);
    EXPECT_EQ(samplesOf<uint8_t>(converted.image()).size(), 24u);
    QorVImage source(in.get());
    // Where the C function returns -1, the method throws the libvips C++ exception.
    EXPECT_THROW(source.qorAssignCMM(const_cast<char*>(""), 0), vips::VError);
    takeError();
}
