// QorColorationTest.cpp (qorVips tests)
// qor_coloration and qor_colorationex over the recording colour library: loading, the output
// by colour-space code, the 16-bit paths, profiles, separation positions and filter clones.

#include "QorOperations.h"

#include "ColorOpsFakes.h"
#include "ImageOpsSupport.h"

#include <qorCMM.h>

#include <lcms2.h>

#include <string>
#include <vector>

namespace
{

// Stands where a path is expected. The file loader cannot open it, so the operation has to go on
// and read the argument itself as colorations.
const char* const kText = "<Colorations><Coloration Name=\"c\"/></Colorations>";

// Fills every sample with one value and derives the band format from the size of T: one byte
// UCHAR, two bytes USHORT, any other size FLOAT.
template <class T = uint8_t>
ImagePtr filledColoration(int width, int height, int bands, VipsInterpretation type, T value = 1)
{
    const VipsBandFormat format = sizeof(T) == 1 ? VIPS_FORMAT_UCHAR
        : sizeof(T) == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_FLOAT;
    return memoryImage<T>(std::vector<T>(size_t(width * height * bands), value), width, height,
                          bands, format, type);
}

// The bytes of an sRGB profile made by lcms2, so the test needs no file. The first save has no
// buffer and only reports the size; the second fills a vector of that size. The bytes are a copy,
// so the profile handle can be closed before they are returned.
std::vector<uint8_t> colorationSrgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The separation positions attached to an image, or an empty vector when the field is absent or
// cannot be read. The blob belongs to the image, so the values are copied out.
std::vector<uint16_t> positionsOf(VipsImage* image)
{
    const void* data = nullptr;
    size_t size = 0;
    // The type is asked for first because vips_image_get_blob reports an error for an absent
    // field, and the caller expects the error buffer to stay empty.
    if (!vips_image_get_typeof(image, "photoshop-vantel-position") ||
        vips_image_get_blob(image, "photoshop-vantel-position", &data, &size))
        return {};
    const auto* values = static_cast<const uint16_t*>(data);
    // The blob's size is in bytes and each position takes two, so 8 bytes give 4 values.
    return std::vector<uint16_t>(values, values + size / 2);
}

} // namespace

// The argument is tried as a file first and as text only if that fails. A file that loads
// therefore shows one load call, and the other two arguments show both; when the second loader
// fails too, the build returns -1.
TEST_F(ColorOpsTest, ColorationLoadsAFileOrTheTextItself)
{
    struct Case { const char* path; std::vector<std::string> calls; int result; };
    const Case cases[] = {
        {"design.xcm", {"loadColorationsFromFile"}, 0},
        {kText, {"loadColorationsFromFile", "loadColorationsFromStream"}, 0},
        {"missing.txt", {"loadColorationsFromFile", "loadColorationsFromStream"}, -1},
    };
    ImagePtr in = filledColoration(4, 4, 2, VIPS_INTERPRETATION_MULTIBAND);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The record runs on from case to case, so the calls of the previous one are dropped.
        record().calls.clear();
        {
            OwnedImage out;
            EXPECT_EQ(qor_coloration(in.get(), out, c.path, 4, 0, 8, 0), c.result);
            // Holds for the failing case too: the index is handed over with the load itself.
            EXPECT_EQ(record().loadIndex, 4);
        }
        // Only the load calls are compared; setting up and releasing the library are recorded in
        // the same list and would hide the order of the two loaders.
        std::vector<std::string> loads;
        for (const std::string& call : record().calls)
            if (call.rfind("load", 0) == 0)
                loads.push_back(call);
        EXPECT_EQ(loads, c.calls);
    }
    // A failed load gives only the result -1, without a message.
    EXPECT_EQ(takeError(), "");
}

// The coloration's space code and the requested depth together decide the output's header. Codes
// 10 and 13 give 5 and 8 plain bands, five fewer than the code; codes 2, 5 and 8 and a depth of 12
// are refused.
TEST_F(ColorOpsTest, ColorationOutputBySpaceCode)
{
    struct Case
    {
        int code;
        int depth;
        int result;
        int bands;
        VipsInterpretation type;
        VipsBandFormat format;
    };
    // In the refused rows the values after the result are fillers: the loop leaves those rows
    // before it looks at the output.
    const Case cases[] = {
        {1, 8, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_UCHAR},
        {1, 16, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_USHORT},
        {3, 8, 0, 3, VIPS_INTERPRETATION_LAB, VIPS_FORMAT_UCHAR},
        {3, 16, 0, 3, VIPS_INTERPRETATION_LABS, VIPS_FORMAT_SHORT},
        {4, 8, 0, 4, VIPS_INTERPRETATION_CMYK, VIPS_FORMAT_UCHAR},
        {10, 16, 0, 5, VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_USHORT},
        {13, 8, 0, 8, VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_UCHAR},
        {2, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {5, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {8, 16, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {1, 12, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
    };
    ImagePtr in = filledColoration(6, 4, 2, VIPS_INTERPRETATION_MULTIBAND, uint8_t(0x12));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.depth);
        // Set before the build, which reads the code from the coloration to choose the output's
        // format.
        script().colorationCode = c.code;
        OwnedImage out;
        ASSERT_EQ(qor_coloration(in.get(), out, "design.xcm", 0, 0, c.depth, 0), c.result);
        EXPECT_EQ(takeError(), "");
        if (c.result)
            continue;
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->Type, c.type);
        EXPECT_EQ(out->BandFmt, c.format);
        EXPECT_EQ(qor_bits(out), c.depth);
        // The latest preparation asked for every stage, all bits set, at the depth of the output.
        EXPECT_EQ(record().prepareStages.back(), ~0u);
        EXPECT_EQ(record().prepareDepth, c.depth);
        const size_t n = size_t(6 * 4 * c.bands);
        // The recording filter hands the input's value on, so 0x12 comes back at 8 bits. At 16
        // bits it is scaled by 257: 18 x 257 = 4626, which is 0x1212.
        if (c.depth == 8) {
            const std::vector<uint8_t> samples = samplesOf<uint8_t>(out);
            ASSERT_EQ(samples.size(), n);
            EXPECT_EQ(samples.back(), 0x12);
        } else if (c.type == VIPS_INTERPRETATION_LABS) {
            // The filter's 16-bit Lab white (65535, 32896, 32896) converted to LabS.
            const std::vector<int16_t> samples = samplesOf<int16_t>(out);
            ASSERT_EQ(samples.size(), n);
            EXPECT_EQ(std::vector<int16_t>(samples.end() - 3, samples.end()),
                      (std::vector<int16_t>{32767, 0, 0}));
        } else {
            const std::vector<uint16_t> samples = samplesOf<uint16_t>(out);
            ASSERT_EQ(samples.size(), n);
            EXPECT_EQ(samples.back(), 0x1212);
        }
        EXPECT_EQ(record().sourceVersion, 2);
        EXPECT_EQ(record().destinationVersion, 1);
        EXPECT_EQ(record().sourceChannels, 2);
    }
}

// A coloration that names an ink scheme gets one output band for each ink. The space code is set
// to 1 as well, so the first run shows the scheme winning over it, and the run with flag bit 0
// shows the code winning.
TEST_F(ColorOpsTest, ColorationByInkSchemeName)
{
    // Six inks: a band count that none of the space codes in the previous test gives, so it can
    // come only from the scheme.
    script().schemes["Inks6"] = {0, 1, 2, 3, 4, 5};
    script().schemeName = "Inks6";
    script().colorationCode = 1;
    ImagePtr in = filledColoration(5, 5, 3, VIPS_INTERPRETATION_MULTIBAND, uint8_t(0x40));
    {
        // The scope closes the output, so that the clone count and the delete calls checked after
        // it are complete.
        OwnedImage out;
        ASSERT_EQ(qor_coloration(in.get(), out, "design.xcm", 0, 0, 16, 0), 0);
        EXPECT_EQ(out->Bands, 6);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_MULTIBAND);
        // A probe without stages counted the inks; the run's filter has every stage.
        EXPECT_EQ(record().prepareStages, (std::vector<unsigned>{0u, ~0u}));
        EXPECT_EQ(record().prepareSpace, 9u);
        // The pixels have to be read before the source depth and the values are checked. 0x40 is
        // 64, and 64 x 257 = 16448 = 0x4040.
        const std::vector<uint16_t> samples = samplesOf<uint16_t>(out);
        ASSERT_EQ(samples.size(), size_t(5 * 5 * 6));
        EXPECT_EQ(record().sourceDepth, 16);    // the 8-bit input went to 16 bits first
        EXPECT_EQ(samples[0], 0x4040);
    }
    EXPECT_EQ(record().clonesLive.load(), 0);
    // Of the recorded calls only the deletes matter here. What was taken from the colorations goes
    // first and the colorations themselves last.
    std::vector<std::string> deletes;
    for (const std::string& call : record().calls)
        if (call.rfind("delete", 0) == 0)
            deletes.push_back(call);
    EXPECT_EQ(deletes, (std::vector<std::string>{"deleteInkScheme", "deleteColoration",
                                                  "deleteColorations"}));

    // Flags bit 0: the coloration's own space decides.
    OwnedImage own;
    ASSERT_EQ(qor_coloration(in.get(), own, "design.xcm", 0, 1, 8, 0), 0);
    EXPECT_EQ(own->Bands, 3);
    EXPECT_EQ(own->Type, VIPS_INTERPRETATION_RGB);

    // A scheme that is not loaded.
    script().schemeName = "Unknown";
    // The unknown name is refused with -1 and no message; the operation does not fall back on the
    // coloration's own space, though code 1 is still set.
    OwnedImage none;
    EXPECT_EQ(qor_coloration(in.get(), none, "design.xcm", 0, 0, 8, 0), -1);
    EXPECT_EQ(takeError(), "");
}

// A profile embedded in the image or a checksum standing for one has to be readable, or the build
// fails with its own message. An image with neither is accepted and goes to the library without a
// profile.
TEST_F(ColorOpsTest, ColorationInputProfile)
{
    const std::vector<uint8_t> profile = colorationSrgbProfile();
    // 300 bytes of the value 9, which lcms2 cannot open as a profile.
    const std::vector<uint8_t> garbage(300, 9);
    struct Case
    {
        const char* name;
        const std::vector<uint8_t>* embedded;
        int checksum;
        int result;
        const char* text;
    };
    // The text is compared whole, so the empty string in the two accepted rows demands that
    // nothing was reported.
    const Case cases[] = {
        {"garbage profile", &garbage, 0, -1, "qor_coloration: unable to read profile\n"},
        {"unknown checksum", nullptr, 0x5eed, -1,
         "qor_coloration: unable to read profile checksum\n"},
        {"embedded profile", &profile, 0, 0, ""},
        {"none", nullptr, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr in = filledColoration(4, 4, 2, VIPS_INTERPRETATION_MULTIBAND);
        // The blob is copied, so the vectors stay with the test and can be attached again.
        if (c.embedded)
            vips_image_set_blob_copy(in.get(), "icc-profile-data", c.embedded->data(),
                                     c.embedded->size());
        if (c.checksum)
            vips_image_set_int(in.get(), "qor-icc-checksum", c.checksum);
        // Cleared for each case, and the space set to -1, which no accepted case reports;
        // otherwise values left by an earlier case could satisfy the checks.
        record().sourceProfile = nullptr;
        record().sourceSpace = -1;
        OwnedImage out;
        ASSERT_EQ(qor_coloration(in.get(), out, "design.xcm", 0, 0, 8, 0), c.result);
        EXPECT_EQ(takeError(), c.text);
        if (c.result)
            continue;
        // Reads every pixel, so the library has been used by the time its record is looked at.
        ASSERT_EQ(samplesOf<uint8_t>(out).size(), size_t(4 * 4 * 3));
        EXPECT_EQ(record().sourceProfile != nullptr, c.embedded != nullptr);
        EXPECT_EQ(record().sourceSpace, 0);     // RGB, or 0 without a profile
    }
    // colorationex reports under the same name.
    void* filter = fakeColorFilter(1, 3);
    void* coloration = fakeColoration();
    ImagePtr in = filledColoration(4, 4, 2, VIPS_INTERPRETATION_MULTIBAND);
    vips_image_set_blob_copy(in.get(), "icc-profile-data", garbage.data(), garbage.size());
    OwnedImage out;
    // Fails while building, so no region is needed to see the message.
    EXPECT_EQ(qor_colorationex(in.get(), out, filter, coloration, nullptr, nullptr, 0, 1, 8, 0),
              -1);
    EXPECT_EQ(takeError(), "qor_coloration: unable to read profile\n");
    fakeDelete(filter);
    fakeDelete(coloration);
}

// The first half counts the filter clones of a run with eight workers, the second makes the filter
// fail. The image of 512 x 512 pixels gives the workers many tiles, so a clone made for each tile
// would break the bound of 16.
TEST_F(ColorOpsTest, ColorationFilterFailureAndClones)
{
    const int threads = vips_concurrency_get();
    vips_concurrency_set(8);
    ImagePtr in = filledColoration(512, 512, 2, VIPS_INTERPRETATION_MULTIBAND);
    {
        // The output has to close before the counts are checked, since closing it stops the last
        // sequences and deletes their clones.
        OwnedImage out;
        ASSERT_EQ(qor_coloration(in.get(), out, "design.xcm", 0, 0, 8, 0), 0);
        EXPECT_EQ(samplesOf<uint8_t>(out).size(), size_t(512 * 512 * 3));
    }
    vips_concurrency_set(threads);
    // One clone per worker sequence, each deleted when it stops: under load libvips may start
    // a sequence again, so the bound is a few per worker, never one per tile.
    EXPECT_GE(record().clonesMade.load(), 1);
    EXPECT_LE(record().clonesMade.load(), 2 * 8);
    EXPECT_EQ(record().clonesLive.load(), 0);

    // Set after the good run. The build still returns 0, because the filter's result is seen only
    // when pixels are made.
    script().colorFilterResult = 4;
    OwnedImage out;
    ASSERT_EQ(qor_coloration(in.get(), out, "design.xcm", 0, 0, 8, 0), 0);
    VipsRegion* region = vips_region_new(out);
    const VipsRect r{0, 0, 16, 16};
    EXPECT_NE(vips_region_prepare(region, &r), 0);
    g_object_unref(region);
    // Searched for within the text, as libvips may add lines of its own around it.
    EXPECT_NE(takeError().find("qor_coloration: filter result error\n"), std::string::npos);
}

// The positions of a scheme's inks are attached to the output as 16-bit values. An entry of 255
// has no position and gets the next number above the highest given one: with 2 and 0 given, the
// two open entries become 3 and 4. When all are open, counting starts at 0, and a scheme without
// open entries is passed on as it is.
TEST_F(ColorOpsTest, ColorationExSeparationPositions)
{
    struct Case { std::vector<uint8_t> positions; std::vector<uint16_t> values; };
    const Case cases[] = {
        {{2, 255, 0, 255}, {2, 3, 0, 4}},
        {{255, 255, 255, 255}, {0, 1, 2, 3}},
        {{7, 1}, {7, 1}},
    };
    void* coloration = fakeColoration();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.positions.size() << " inks");
        // The scheme is stored under its name first, because fakeScheme looks it up by that name.
        script().schemes["S"] = c.positions;
        void* scheme = fakeScheme("S");
        // The filter's channel count has to match the scheme, so both come from the same list.
        void* filter = fakeColorFilter(9, int(c.positions.size()));
        ImagePtr in = filledColoration<uint16_t>(4, 4, 2, VIPS_INTERPRETATION_MULTIBAND);
        OwnedImage out;
        ASSERT_EQ(qor_colorationex(in.get(), out, filter, coloration, scheme, nullptr, 0, 9, 16,
                                   0),
                  0);
        // Header and positions are known after the build, so this test reads no pixels.
        EXPECT_EQ(out->Bands, int(c.positions.size()));
        EXPECT_EQ(positionsOf(out), c.values);
        fakeDelete(filter);
        fakeDelete(scheme);
    }
    fakeDelete(coloration);
    EXPECT_EQ(takeError(), "");
}

// Shows in turn an input that is converted, inputs that are refused and a filter that fails, all
// with the same caller-owned objects.
TEST_F(ColorOpsTest, ColorationExWorkingInput)
{
    script().schemes["S"] = {0, 1, 2, 3};
    void* coloration = fakeColoration();
    void* scheme = fakeScheme("S");
    void* filter = fakeColorFilter(9, 4);
    {
        // An 8-bit input reaches the filter at 16 bits, scaled by 257.
        ImagePtr in = filledColoration(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND, uint8_t(10));
        OwnedImage out;
        ASSERT_EQ(qor_colorationex(in.get(), out, filter, coloration, scheme, nullptr, 0, 9, 16,
                                   0),
                  0);
        const std::vector<uint16_t> samples = samplesOf<uint16_t>(out);
        ASSERT_EQ(samples.size(), size_t(3 * 3 * 4));
        EXPECT_EQ(record().sourceDepth, 16);
        // Sample 5 is the second band of the second pixel; 10 x 257 = 2570.
        EXPECT_EQ(samples[5], 2570);
    }
    // Holds the image itself and not a bare pointer, so each input lives as long as the table.
    struct Case { const char* name; ImagePtr image; void* scheme; int type; int depth; };
    // Each entry has one fault: the format, the missing scheme, the space or the depth. The second
    // and third differ from an accepted call only in the scheme or the type.
    Case refused[] = {
        {"float input", filledColoration<float>(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND), scheme, 9,
         16},
        {"type 9 without scheme", filledColoration(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND), nullptr,
         9, 16},
        {"type 2", filledColoration(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND), scheme, 2, 8},
        {"depth 12", filledColoration(3, 3, 2, VIPS_INTERPRETATION_MULTIBAND), scheme, 1, 12},
    };
    for (Case& c : refused) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(qor_colorationex(c.image.get(), out, filter, coloration, c.scheme, nullptr, 0,
                                   c.type, c.depth, 0),
                  -1);
    }
    // The region's error names the ex operation; nothing of the caller's is deleted.
    script().colorFilterResult = 6;
    ImagePtr in = filledColoration(3, 3, 3, VIPS_INTERPRETATION_RGB);
    OwnedImage out;
    ASSERT_EQ(qor_colorationex(in.get(), out, filter, coloration, nullptr, nullptr, 0, 1, 8, 0),
              0);
    VipsRegion* region = vips_region_new(out);
    const VipsRect r{0, 0, 3, 3};
    EXPECT_NE(vips_region_prepare(region, &r), 0);
    g_object_unref(region);
    EXPECT_NE(takeError().find("qor_colorationex: filter result error\n"), std::string::npos);
    // Not even a delete was recorded, so filter, scheme and coloration are still the caller's, and
    // the test deletes them itself.
    EXPECT_TRUE(record().calls.empty());
    fakeDelete(filter);
    fakeDelete(scheme);
    fakeDelete(coloration);
}
