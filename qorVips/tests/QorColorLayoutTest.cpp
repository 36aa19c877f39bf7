// QorColorLayoutTest.cpp (qorVips tests)
// qor_colorlayout, qor_masklayout and qor_colorlayoutex over the recording layout filter: the
// sheet's header, what the filter is given, failing regions and the drawing lock.

#include "QorOperations.h"

#include "ColorOpsFakes.h"
#include "ImageOpsSupport.h"

#include <qorCMM.h>

#include <lcms2.h>

#include <string>
#include <vector>

namespace
{

// Metadata name under which the output profile's checksum is stored as an int. The colour sheet
// must carry it and the mask sheet must not.
const char* const kLayoutChecksumItem = "qor-icc-checksum";

// A black 2 x 2 RGB input. Its size differs from every sheet size used in these tests, so a sheet
// that took its dimensions from the input would be noticed.
ImagePtr document()
{
    return memoryImage<uint8_t>(std::vector<uint8_t>(12, 0), 2, 2, 3, VIPS_FORMAT_UCHAR,
                                VIPS_INTERPRETATION_RGB);
}

// Calls qor_colorlayout with fixed file names and load index 2, and returns its code unchanged so
// that tests can compare failure codes. Only the resolution and the factor vary between tests.
int colourLayout(VipsImage* in, VipsImage* out, double resolution = 254, double factor = 0.1)
{
    return qor_colorlayout(in, out, 1, resolution, factor, 1, 0, 1, 0, "sys.dat", "doc.tif", 2,
                           "colo.xcm", "colo.idat", "sheet.lyt", nullptr, nullptr);
}

int maskLayout(VipsImage* in, VipsImage* out)
{
    return qor_masklayout(in, out, 254, 0.1, 1, 0, 1, 0, "sys.dat", "doc.tif", 2, "colo.xcm",
                          "colo.idat", "sheet.lyt");
}

// Returns an sRGB profile as a block of bytes. Little CMS is asked twice: with a null buffer it
// only reports the size, and the second call fills a buffer of that size.
std::vector<uint8_t> layoutSrgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Computes the whole image through one region and tells whether that worked. libvips calculates
// pixels on demand, so a drawing failure appears here and not when the image is built.
bool evaluates(VipsImage* out)
{
    VipsRegion* region = vips_region_new(out);
    const VipsRect r{0, 0, out->Xsize, out->Ysize};
    const bool ok = vips_region_prepare(region, &r) == 0;
    g_object_unref(region);
    return ok;
}

} // namespace

TEST_F(ColorOpsTest, ColourLayoutSheetByKind)
{
    struct Case
    {
        // Kinds 3, 4 and 9 stand for RGB, CMYK and Lab sheets. Any case with a result of -1 leaves
        // bands and type unused.
        short kind;
        int width;
        int height;
        int result;
        int bands;
        VipsInterpretation type;
    };
    const Case cases[] = {
        {3, 40, 30, 0, 3, VIPS_INTERPRETATION_RGB},
        {4, 40, 30, 0, 4, VIPS_INTERPRETATION_CMYK},
        {9, 40, 30, 0, 3, VIPS_INTERPRETATION_LAB},
        {-1, 40, 30, -1, 0, VIPS_INTERPRETATION_ERROR},
        {3, 0, 30, -1, 0, VIPS_INTERPRETATION_ERROR},
        {3, 40, -3, -1, 0, VIPS_INTERPRETATION_ERROR},
    };
    ImagePtr in = document();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.width << " x "
                                        << c.height);
        // The filter reads its sheet from this shared script, so kind and size must be set before
        // the call.
        script().sheetKind = c.kind;
        script().sheetWidth = c.width;
        script().sheetHeight = c.height;
        OwnedImage out;
        ASSERT_EQ(colourLayout(in.get(), out), c.result);
        // Checked for the refused cases too: a bad kind or size gives -1 without any error text.
        EXPECT_EQ(takeError(), "");
        if (c.result)
            continue;
        EXPECT_EQ(out->Xsize, c.width);
        EXPECT_EQ(out->Ysize, c.height);
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->Type, c.type);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Coding, VIPS_CODING_NONE);
        // libvips keeps resolution in pixels per millimetre. The expected value repeats the
        // division in float, since 25.4 has no exact form and a division in double could differ in
        // the last digits.
        EXPECT_DOUBLE_EQ(out->Xres, double(float(254) / float(25.4)));
        EXPECT_DOUBLE_EQ(out->Yres, out->Xres);
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(c.width * c.height * c.bands));
        // The filter writes 10 plus the band number, so the last sample is 12 on three bands and
        // 13 on four. This proves that the far corner was drawn.
        EXPECT_EQ(samples.back(), 10 + c.bands - 1);
    }
}

TEST_F(ColorOpsTest, ColourLayoutGivesTheFilterItsRun)
{
    script().profile = layoutSrgbProfile();
    ImagePtr in = document();
    {
        // The image is confined to this block so that it is released before the list of calls is
        // compared. Calls made on its release are then in the record.
        OwnedImage out;
        ASSERT_EQ(colourLayout(in.get(), out, 300, 0.3), 0);
        // 0.3 is narrowed to float on its way to the filter, and 0.3f widened again is not equal
        // to the double 0.3. The expected value has to take the same path.
        EXPECT_EQ(record().factor, double(float(0.3)));
        EXPECT_EQ(record().resolution, double(float(300)));
        EXPECT_EQ(record().specialColors, 1);
        EXPECT_EQ(record().maskMode, 0);
        EXPECT_EQ(record().loadIndex, 2);
        EXPECT_EQ(record().loadedPaths, (std::vector<std::string>{"colo.xcm", "sheet.lyt"}));
        int value = 0;
        ASSERT_EQ(vips_image_get_int(out, kLayoutChecksumItem, &value), 0);
        qorCMMProfile expected =
            qorCMM_LoadProfileFromBuffer(script().profile.data(), long(script().profile.size()));
        // The metadata item is a signed int, so a checksum above 2147483647 is stored as a
        // negative number. The cast back to unsigned makes the two comparable.
        EXPECT_EQ(uint32_t(value), qorCMM_ChecksumProfile(expected));
        qorCMM_CloseProfile(&expected);
    }
    // The comparison covers order and number of calls. Colorations and layout are loaded before
    // the filter is set up, and both are ended before the filter is finished and ended.
    const std::vector<std::string> calls = {
        "initColorations", "loadColorations", "initColorLayout", "loadLYTColorLayout",
        "initColorLayoutFilter", "setLayoutColorLayoutFilter", "setColorationColorLayoutFilter",
        "setPropertiesDOCColorLayoutFilter", "setPropertiesSYSColorLayoutFilter",
        "doParametersColorLayoutFilter", "endColorations", "endColorLayout",
        "doFinishColorLayoutFilter", "endColorLayoutFilter",
    };
    EXPECT_EQ(record().calls, calls);
}

TEST_F(ColorOpsTest, MaskLayoutSheet)
{
    // A profile is offered here as well, so the missing checksum item below shows that the mask
    // sheet ignores it and not that there was none.
    script().profile = layoutSrgbProfile();
    // A sheet of width 0 passes the filter's checks but has no pixels: libvips would abort on
    // it, so the build refuses it with libvips' words.
    struct Case { int width; int height; int result; const char* text; };
    const Case cases[] = {{40, 30, 0, ""},
                          {-2, 30, -1, ""},
                          {40, -1, -1, ""},
                          {0, 30, -1, "qor_masklayout: bad dimensions\n"}};
    ImagePtr in = document();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        script().sheetWidth = c.width;
        script().sheetHeight = c.height;
        OwnedImage out;
        ASSERT_EQ(maskLayout(in.get(), out), c.result);
        EXPECT_EQ(takeError(), c.text);
        if (c.result)
            continue;
        EXPECT_EQ(record().maskMode, 1);
        EXPECT_EQ(record().specialColors, 0);
        EXPECT_EQ(out->Bands, 5);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_MULTIBAND);
        EXPECT_FALSE(vips_image_get_typeof(out, kLayoutChecksumItem));
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(40 * 30 * 5));
        // Index 4 is the fifth and last band of the first pixel.
        EXPECT_EQ(samples[4], 204);
    }
}

// Here the caller owns the filter and passes kind, size and resolution itself. The function must
// draw with it but neither set it up nor end it, hence the empty call list.
TEST_F(ColorOpsTest, ColourLayoutExDrawsTheCallersSheet)
{
    void* filter = fakeLayoutFilter();
    ImagePtr in = document();
    {
        OwnedImage out;
        ASSERT_EQ(qor_colorlayoutex(in.get(), out, filter, nullptr, 0, 4, 21, 13, 72, nullptr,
                                    nullptr),
                  0);
        EXPECT_EQ(out->Xsize, 21);
        EXPECT_EQ(out->Ysize, 13);
        EXPECT_EQ(out->Bands, 4);
        EXPECT_DOUBLE_EQ(out->Xres, double(float(72) / float(25.4)));
        const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
        ASSERT_EQ(samples.size(), size_t(21 * 13 * 4));
        // With four bands, index 7 is band 3 of the second pixel: 10 + 3 = 13.
        EXPECT_EQ(samples[7], 13);
    }
    EXPECT_TRUE(record().calls.empty());
    OwnedImage refused;
    // Kind 7 is refused silently, whereas the zero width after it has a message. The exact
    // comparison of the error text covers both.
    EXPECT_EQ(qor_colorlayoutex(in.get(), refused, filter, nullptr, 0, 7, 21, 13, 72, nullptr,
                                nullptr),
              -1);
    OwnedImage empty;
    EXPECT_EQ(qor_colorlayoutex(in.get(), empty, filter, nullptr, 0, 3, 0, 13, 72, nullptr,
                                nullptr),
              -1);
    EXPECT_EQ(takeError(), "qor_colorlayoutex: bad dimensions\n");
    fakeDelete(filter);
}

// Colour and mask regions both fail with the filter.
TEST_F(ColorOpsTest, LayoutRegionsFailWithTheFilter)
{
    script().drawResult = -50;
    ImagePtr in = document();
    void* filter = fakeLayoutFilter();
    OwnedImage colour, mask, ex;
    // All three builds succeed although the filter is set to fail, because nothing has been drawn
    // yet.
    ASSERT_EQ(colourLayout(in.get(), colour), 0);
    ASSERT_EQ(maskLayout(in.get(), mask), 0);
    ASSERT_EQ(qor_colorlayoutex(in.get(), ex, filter, nullptr, 0, 3, 8, 8, 72, nullptr, nullptr),
              0);
    EXPECT_FALSE(evaluates(colour));
    EXPECT_FALSE(evaluates(mask));
    EXPECT_FALSE(evaluates(ex));
    // Clears the messages left by the three failures so that they do not reach a later test. Their
    // wording is not checked.
    takeError();
    fakeDelete(filter);
}

TEST_F(ColorOpsTest, LayoutDrawingHoldsTheGlobalLock)
{
    // The worker count is global to libvips, so it is saved here and put back after the sheet has
    // been read.
    const int threads = vips_concurrency_get();
    vips_concurrency_set(8);
    script().sheetWidth = 512;
    script().sheetHeight = 512;
    // Each drawing call is made to last 500 microseconds. With eight workers on a 512 x 512 sheet,
    // calls that were not locked would then overlap and be counted.
    script().callMicroseconds = 500;
    ImagePtr in = document();
    {
        OwnedImage out;
        ASSERT_EQ(colourLayout(in.get(), out), 0);
        EXPECT_EQ(samplesOf<uint8_t>(out).size(), size_t(512 * 512 * 3));
    }
    vips_concurrency_set(threads);
    // Exactly 1 proves two things: drawing did take place, and no two calls ran at once.
    EXPECT_EQ(record().drawing.most(), 1);
}

TEST_F(ColorOpsTest, LayoutSetUpResultsAreReturned)
{
    // A failed load and a missing coloration both become -1, so the -43 is not passed on. A code
    // from the parameters step is returned as it is.
    struct Case { const char* name; int load; bool coloration; int parameters; int result; };
    const Case cases[] = {
        {"load fails", -43, true, 0, -1},
        {"no coloration 0", 0, false, 0, -1},
        {"parameters code", 0, true, -36, -36},
    };
    ImagePtr in = document();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three settings are written in each round; otherwise the failure of one case would
        // carry over into the next.
        script().loadResult = c.load;
        script().hasColoration = c.coloration;
        script().parametersResult = c.parameters;
        OwnedImage out;
        EXPECT_EQ(colourLayout(in.get(), out), c.result);
        EXPECT_EQ(takeError(), "");
    }
}
