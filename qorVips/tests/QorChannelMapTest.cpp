// QorChannelMapTest.cpp (qorVips tests)
// The channel map, band descriptor and output profile checksum shared by the coloration
// operations, and the message of an operation whose layer is not built in.

#include "QorChannelMap.h"
#include "QorOperations.h"

#include "ColorOpsFakes.h"
#include "ImageOpsSupport.h"

#include <qorCMM.h>

#include <lcms2.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

const char* const kChecksumItem = "qor-icc-checksum";

// Every pixel is zero because the tests here check metadata, geometry and error text, not pixel
// values. The default 4 by 3 size is enough where only the bands and the interpretation matter.
ImagePtr blank(int bands, VipsInterpretation type, int width = 4, int height = 3)
{
    return memoryImage<uint8_t>(std::vector<uint8_t>(size_t(width * height * bands), 0), width,
                                height, bands, VIPS_FORMAT_UCHAR, type);
}

// ICC bytes of an sRGB profile written by lcms2.
std::vector<uint8_t> srgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    // lcms2 is called twice: with a null buffer it only reports the size needed, then it writes
    // into a vector of exactly that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

TEST(QorChannelMap, BuiltFromInterpretationAndBands)
{
    // colour and spot are bit masks, each counted from bit 0. Six CMYK bands give four colour
    // bits, 15, and the two bands left over give 3 in the spot mask, not 0x30.
    struct Case { int bands; VipsInterpretation type; int mode; uint64_t colour; uint64_t spot; };
    const Case cases[] = {
        {3, VIPS_INTERPRETATION_RGB, 3, 7, 0},
        {5, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0x1F},
        {2, VIPS_INTERPRETATION_B_W, 1, 1, 1},
        {6, VIPS_INTERPRETATION_CMYK, 4, 15, 3},
        {3, VIPS_INTERPRETATION_LAB, 9, 7, 0},
        {40, VIPS_INTERPRETATION_MULTIBAND, 7, 0, 0xFFFFFFFF},     // at most 32 spot bits
        {4, VIPS_INTERPRETATION_sRGB, 0, 0, 0xF},                   // no colour mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, type " << c.type);
        ImagePtr image = blank(c.bands, c.type);
        const qorTypes::TChannelMap map = qor_channel_map(image.get());
        EXPECT_EQ(map.mode, c.mode);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kColor], c.colour);
        // Bands beyond the colour channels are expected in the kAlpha group, so the transparency
        // group stays zero even when there are extra bands.
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kTransparency], 0u);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kAlpha], c.spot);
    }
}

TEST(QorChannelMap, ItemGivesAtMost128BytesThenTheModeOfTheTable)
{
    // length is the size of the stored item, chosen on both sides of the 128 bytes that the map
    // takes.
    struct Case { size_t length; VipsInterpretation type; int16_t mode; };
    const Case cases[] = {
        {200, VIPS_INTERPRETATION_RGB, 3},
        {10, VIPS_INTERPRETATION_MULTIBAND, 7},
        {200, VIPS_INTERPRETATION_sRGB, int16_t(0x0100)},   // no mode: the item's stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, type " << c.type);
        std::vector<uint8_t> item(c.length);
        // Each byte holds its own index, so a shifted copy shows up at once. Bytes 0 and 1, read
        // as a little-endian 16-bit value, give 0x0100, the mode expected when the interpretation
        // supplies none.
        for (size_t i = 0; i < item.size(); ++i)
            item[i] = uint8_t(i);
        ImagePtr image = blank(3, c.type);
        vips_image_set_blob_copy(image.get(), "photoshop-channel-map", item.data(), item.size());
        const qorTypes::TChannelMap map = qor_channel_map(image.get());
        const auto* bytes = reinterpret_cast<const uint8_t*>(&map);
        EXPECT_EQ(map.mode, c.mode);
        // The loop starts after the two mode bytes, which an interpretation may overwrite. With
        // the 10-byte item, bytes 2 to 9 must match and the rest must be zero; with 200 bytes, the
        // part beyond the struct is dropped.
        for (size_t i = 2; i < sizeof map; ++i)
            ASSERT_EQ(bytes[i], i < c.length ? item[i] : 0) << "byte " << i;
    }
}

TEST(QorChannelMap, BandOfARegionRectangle)
{
    ImagePtr image = blank(5, VIPS_INTERPRETATION_MULTIBAND, 20, 10);
    VipsRegion* region = vips_region_new(image.get());
    // VipsRect is left, top, width, height. The expected bounds follow from it: bottom is 2 + 4 =
    // 6 and right is 3 + 7 = 10, both one past the last row and column.
    const VipsRect r{3, 2, 7, 4};
    // The region has to be prepared before its line skip and pixel addresses, used below, mean
    // anything.
    ASSERT_EQ(vips_region_prepare(region, &r), 0);
    const qorTypes::TImageRect band = qor_band_of(region, r);
    EXPECT_EQ(band.version, 2);
    EXPECT_EQ(band.bounds.top, 2);
    EXPECT_EQ(band.bounds.left, 3);
    EXPECT_EQ(band.bounds.bottom, 6);
    EXPECT_EQ(band.bounds.right, 10);
    EXPECT_EQ(band.firstChannel, 0);
    // Unlike the bounds, the last channel is inclusive: five bands are channels 0 to 4.
    EXPECT_EQ(band.lastChannel, 4);
    // Bands are interleaved 8-bit samples, so a step to the next column is 5 bytes and a step to
    // the next plane is 1. The row step has to come from the region, whose lines may be longer
    // than the rectangle.
    EXPECT_EQ(band.stepCols, 5);
    EXPECT_EQ(band.stepRows, VIPS_REGION_LSKIP(region));
    EXPECT_EQ(band.stepPlanes, 1);
    EXPECT_EQ(band.planeMap[31], 31);
    // The data pointer addresses the top left pixel of the rectangle, not that of the image.
    EXPECT_EQ(band.data, VIPS_REGION_ADDR(region, 3, 2));
    EXPECT_EQ(band.mask, nullptr);
    g_object_unref(region);
}

TEST(QorChannelMap, ProfileChecksumOfTheOutput)
{
    const std::vector<uint8_t> profile = srgbProfile();
    // The expected value comes straight from qorCMM on the same bytes, so the test holds no fixed
    // checksum. It is converted to int because the metadata item is an int.
    qorCMMProfile loaded = qorCMM_LoadProfileFromBuffer(profile.data(), long(profile.size()));
    const int expected = int(qorCMM_ChecksumProfile(loaded));
    qorCMM_CloseProfile(&loaded);
    const std::vector<uint8_t> garbage(200, 7);

    struct Case
    {
        const char* name;
        const void* data;
        unsigned long size;
        bool present;
        int value;
    };
    // Each image starts with 1234 in the item, which tells the three outcomes apart: replaced by
    // the checksum, left as it was, or removed. A size of zero counts as no block even when the
    // pointer is not null.
    const Case cases[] = {
        {"profile", profile.data(), profile.size(), true, expected},
        {"no profile in the block: left", garbage.data(), garbage.size(), true, 1234},
        {"no block: removed", nullptr, 0, false, 0},
        {"empty block: removed", profile.data(), 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr image = blank(3, VIPS_INTERPRETATION_RGB);
        vips_image_set_int(image.get(), kChecksumItem, 1234);
        qor_set_profile_checksum(image.get(), c.data, c.size);
        // vips_image_get_typeof returns 0 for an item that does not exist, so absence can be
        // tested without raising a vips error.
        ASSERT_EQ(vips_image_get_typeof(image.get(), kChecksumItem) != 0, c.present);
        int value = 0;
        if (c.present) {
            ASSERT_EQ(vips_image_get_int(image.get(), kChecksumItem, &value), 0);
            EXPECT_EQ(value, c.value);
        }
    }
    // The checksum names a profile qorCMM keeps.
    qorCMMProfile cached = qorCMM_GetProfileFromCache(uint32_t(expected));
    // The handle opened at the start was closed before the cases ran, so finding the profile here
    // shows that it outlives that handle.
    EXPECT_NE(cached, nullptr);
    qorCMM_CloseProfile(&cached);
}

// Each operation names the layer it misses, before it reads any argument.
TEST_F(ColorOpsTest, OperationsWithoutTheirLayerSayWhatIsMissing)
{
    // The texts end in a newline because libvips ends each message in its error buffer with one,
    // and the comparison below is exact.
    const std::string older = "not available: layout drawing and colour-sampling filters not "
                              "built in\n";
    const std::string colour = "not available: colour library not built in\n";
    ImagePtr in = blank(3, VIPS_INTERPRETATION_RGB);
    // Both layers are dropped before any case runs, so each operation has to find its own one
    // missing.
    fakes.dropLayoutFilters();
    fakes.dropColorLibrary();
    struct Case { const char* name; std::function<int(VipsImage*)> run; std::string text; };
    // Many arguments are null, and "this" serves merely as a non-null address. Neither is fit for
    // real work, so a case passes only if the operation fails before using them.
    const Case cases[] = {
        {"qor_colorsampler", [&](VipsImage* out) {
             return qor_colorsampler(in.get(), out, 0, 0, "a.xcl", nullptr, nullptr, nullptr);
         }, older},
        {"qor_colorsamplerex", [&](VipsImage* out) {
             return qor_colorsamplerex(in.get(), out, this, nullptr, 0, 3, nullptr, nullptr);
         }, older},
        {"qor_colorspecial", [&](VipsImage* out) {
             return qor_colorspecial(in.get(), in.get(), nullptr, out, 0, "a.xcl", nullptr, 0,
                                     nullptr, nullptr);
         }, older},
        {"qor_colorspecialex", [&](VipsImage* out) {
             return qor_colorspecialex(in.get(), in.get(), nullptr, out, this, nullptr, nullptr);
         }, older},
        {"qor_colorlayout", [&](VipsImage* out) {
             return qor_colorlayout(in.get(), out, 0, 72, 1, 0, 0, 0, 0, "s", "d", 0, "c", "i",
                                    "l", nullptr, nullptr);
         }, older},
        {"qor_masklayout", [&](VipsImage* out) {
             return qor_masklayout(in.get(), out, 72, 1, 0, 0, 0, 0, "s", "d", 0, "c", "i", "l");
         }, older},
        {"qor_colorlayoutex", [&](VipsImage* out) {
             return qor_colorlayoutex(in.get(), out, this, nullptr, 0, 3, 10, 10, 72, nullptr,
                                      nullptr);
         }, older},
        {"qor_coloration", [&](VipsImage* out) {
             return qor_coloration(in.get(), out, "a.xcm", 0, 0, 8, 0);
         }, colour},
        {"qor_colorationex", [&](VipsImage* out) {
             return qor_colorationex(in.get(), out, this, this, nullptr, nullptr, 0, 1, 8, 0);
         }, colour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        EXPECT_EQ(c.run(out), -1);
        EXPECT_EQ(takeError(), std::string(c.name) + ": " + c.text);
    }
    // Checked once after the loop, this covers all nine operations: none of them may have reached
    // a recorded call before failing.
    EXPECT_TRUE(record().calls.empty());
}
