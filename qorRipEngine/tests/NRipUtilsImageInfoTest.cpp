// NRipUtilsImageInfoTest.cpp (qorRipEngine tests)
// The image information document of image files and opened images. Resource blocks come from
// the resource-reader double, profiles from the colour-management module's cache, files from
// libvips (and one hand-written TIFF whose pixels stop short).

#include "NRipUtils.h"

#include "DataObjets/NRipBaseObject.h"
#include "NDataContainerArray.h"
#include "NRipUtilsTestSupport.h"
#include "NXML.h"
#include "QorCodecs.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "qorCMM.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <vector>

using namespace RsrcReaderDouble;

namespace
{

// The operations of the image layer and the system's own loaders, as the engine runs them.
class ImageLayerEnvironment : public testing::Environment
{
public:
    // Runs once, before the first test of the program. Switching off the libvips operation cache
    // matters because one test rewrites a file under the same path and has to see the new content,
    // not the result of the earlier load.
    void SetUp() override
    {
        qor_codecs_install();
        QorVips::InitWorld(0, 0, 0);
        vips_cache_set_max(0);
    }
};

// Registered during static initialisation, before main runs the tests. Googletest owns and deletes
// the environment; the pointer exists only so that the call has somewhere to sit at namespace
// scope.
const testing::Environment* const g_imageLayer =
    testing::AddGlobalTestEnvironment(new ImageLayerEnvironment);

// libvips keeps resolution in pixels per millimetre, so 72 per inch is about 2.8346. Save calls
// take this value whichever unit the file will state.
const double kPerInch72 = 72 / 25.4;

// A process locale that writes decimals with a comma, for as long as it lives.
class ImageInfoCommaLocale
{
public:
    ImageInfoCommaLocale()
        : _previous(std::locale::global(std::locale(std::locale::classic(), new Comma)))
    {
        const char* c = std::setlocale(LC_ALL, nullptr);
        // The locale name is copied at once, because the setlocale calls below may overwrite the
        // storage it points to.
        _saved = c ? c : "C";
        // The whole C locale is changed here, not just its numeric part. If none of the names is
        // installed, the C locale stays as it was and only the C++ streams use German punctuation.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_ALL, name))
                break;
    }
    ~ImageInfoCommaLocale()
    {
        // The C++ locale is restored first because that step can itself reset the C locale; the
        // saved name then has the last word.
        std::locale::global(_previous);
        std::setlocale(LC_ALL, _saved.c_str());
    }

private:
    // Grouping is included so that integers are tested too: a stream that follows this locale
    // would write 65535 as 65.535, which would break the colour attributes.
    struct Comma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale _previous;
    std::string _saved;
};

// An image of one value in every sample.
QorVImage filled(int width, int height, int bands, VipsBandFormat format,
                 VipsInterpretation type, double value)
{
    // Black is zero, so 0 * 1 + value fills every band with the value, and the result is then
    // brought to the wanted format.
    QorVImage image = QorVImage::black(width, height, bands).lin(1.0, value).clip2fmt(format);
    // Only the label in the header changes; the pixels are not converted. The value given is thus
    // the value stored, even for Lab or 16-bit types.
    image.image()->Type = type;
    return image;
}

// Left half one colour, right half another.
QorVImage twoColours(int bands, VipsBandFormat format, VipsInterpretation type,
                     std::vector<double> left, std::vector<double> right)
{
    // One factor of 1 per band, to match the per-band offsets in left and right, which must hold
    // as many values as there are bands.
    const std::vector<double> one(size_t(bands), 1.0);
    QorVImage a = QorVImage::black(4, 4, bands).lin(one, left).clip2fmt(format);
    QorVImage b = QorVImage::black(4, 4, bands).lin(one, right).clip2fmt(format);
    // Two 4 x 4 halves give an image 8 wide and 4 high in which each colour covers exactly half of
    // the pixels.
    QorVImage image = a.lrjoin(b);
    image.image()->Type = type;
    return image;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string le16(uint16_t v)
{
    // Low byte first, whatever the machine: 256 becomes the bytes 00 01.
    return {char(v), char(v >> 8)};
}

std::string le32(uint32_t v)
{
    return le16(uint16_t(v)) + le16(uint16_t(v >> 16));
}

// A 16 x 16 grey TIFF whose directory comes first, its one strip after it; only `pixels` of
// the strip's 256 bytes are written.
std::string greyTiff(size_t pixels)
{
    struct Entry { uint16_t tag; uint32_t value; };
    // TIFF wants the directory entries in ascending tag order. The strip offset, tag 273, depends
    // on the number of entries and is filled in while writing.
    const Entry entries[] = {{256, 16}, {257, 16}, {258, 8}, {259, 1}, {262, 1}, {273, 0},
                             {277, 1}, {278, 16}, {279, 256}};
    const uint32_t count = sizeof entries / sizeof entries[0];
    // Header 8, entry count 2, nine entries of 12 and the 4-byte link to the next directory give
    // 122, the first byte after the directory. Adding an entry moves the strip automatically.
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    std::string bytes = "II" + le16(42) + le32(8) + le16(uint16_t(count));
    // Each entry takes 12 bytes: tag, type 4 (a 32-bit integer), a count of one, and the value.
    for (const Entry& e : entries)
        bytes += le16(e.tag) + le16(4) + le32(1) + le32(e.tag == 273 ? dataAt : e.value);
    bytes += le32(0);
    // The directory still promises 256 bytes. With 100 the header reads well and the file simply
    // ends at byte 222, so the fault appears only when the pixels are read.
    return bytes + std::string(pixels, '\x80');
}

// A stored display record.
std::string displayRecord(int16_t space, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3,
                          int16_t opacity, uint8_t kind)
{
    // The bytes are copied as the structure lies in memory, so the numbers are in native order and
    // the record is 14 bytes long. The last byte is zero.
    _DisplayInfo record = {space, {c0, c1, c2, c3}, opacity, kind, 0};
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string pascal(const std::string& name)
{
    // A length byte followed by the text, without a terminator, so names may have at most 255
    // bytes.
    return char(name.size()) + name;
}

// A 260-byte record: the name in a 256-byte field, then a 32-bit value, native order.
std::string namedRecord(const std::string& name, int32_t value)
{
    std::string record = name;
    // Shorter names are padded with zeros and longer ones cut. A name of exactly 256 bytes fills
    // the field and leaves no terminating zero, which one of the tests relies on.
    record.resize(256, '\0');
    return record + std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string native32(int32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The profile locked into the module's cache: its checksum and description.
struct CachedProfile
{
    uint32_t checksum;
    std::string description;
};

// Takes over the handle and closes it. The checksum and description must be read before that, and
// the lock keeps the profile in the cache afterwards, where an image can refer to it by checksum
// alone.
CachedProfile lockProfile(qorCMMProfile profile)
{
    CachedProfile cached{qorCMM_ChecksumProfile(profile), ""};
    char text[256] = {};
    qorCMM_GetProfileInformation(profile, 8, text, sizeof text);
    cached.description = text;
    qorCMM_LockProfile(profile, 1);
    qorCMM_CloseProfile(&profile);
    return cached;
}

// An RGB profile whose red and blue primaries trade places: (0, max, max) shows yellow.
CachedProfile swappedRgbProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // The three primaries are given in the order red, green, blue, and here the red slot holds the
    // blue chromaticity and the blue slot the red one. A preview made through this profile is
    // therefore easy to tell from an ordinary one.
    const cmsCIExyYTRIPLE primaries = {{0.15, 0.06, 1.0}, {0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}};
    // One linear curve serves all three channels. The profile keeps its own copies, so the curve
    // is freed as soon as the profile exists.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return lockProfile(qorCMM_LoadProfileFromBuffer(bytes.data(), long(size)));
}

void markProfile(QorVImage& image, uint32_t checksum)
{
    // The metadata field is a signed int, so large checksums are stored as negative numbers with
    // the same 32 bits.
    vips_image_set_int(image.image(), "qor-icc-checksum", int(checksum));
}

} // namespace

class NRipUtilsImageInfo : public RipUtilsTest
{
protected:
    // The document of the image form; fails the test when the call fails.
    std::unique_ptr<NXML> describe(const QorVImage& image, unsigned long flags = 0,
                                   int colours = 8, int depth = 8)
    {
        // The tests use flag 1 for coverages and histograms and flag 2 for the palette. The colour
        // count and depth default to 8.
        NString info;
        EXPECT_EQ(NRipUtils::getImageInfo(image, flags, info, colours, depth), 0);
        return parsed(info);
    }

    std::unique_ptr<NXML> describeFile(const std::string& path, unsigned long flags = 0)
    {
        NString info;
        EXPECT_EQ(NRipUtils::getImageInfo(NPath(path, 4), flags, info, 8, 8), 0) << path;
        return parsed(info);
    }

    static std::unique_ptr<NXML> parsed(const NString& info)
    {
        auto document = std::make_unique<NXML>();
        // A text that does not parse fails the test with the text in the message, but the document
        // is still returned, so callers need no null check.
        EXPECT_TRUE(document->SetAsString(info.Data())) << info.Data();
        return document;
    }

    // The names of the element children of the element at key, in order.
    static std::vector<std::string> childNames(NXML& document, const std::string& key)
    {
        std::vector<std::string> names;
        // The callback is passed together with a user pointer, so the lambda captures nothing and
        // reaches the vector through that argument.
        document.EnumKeys(key, [](const std::string& name, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(name);
            return 0;
        }, &names);
        return names;
    }

    // Looks at the direct children of ImageInfo only. It is needed wherever absence matters, since
    // value() gives the same empty string for a missing element and an empty one.
    static bool hasChild(NXML& document, const std::string& name)
    {
        for (const std::string& child : childNames(document, "ImageInfo"))
            if (child == name)
                return true;
        return false;
    }

    // Per element child of the element at key: the attributes asked for, "|"-joined ("-" for
    // a missing one), then "=" and its text when it has one.
    static std::vector<std::string> rows(NXML& document, const std::string& key,
                                         const std::vector<std::string>& attributes)
    {
        std::vector<std::string> out;
        NDataContainerArray children;
        // A missing element leaves the array empty and gives no rows, so comparing with an empty
        // list also passes when the element is absent.
        document.GetObjectsForKey(key, children);
        for (NDataContainer* child : children) {
            std::string row;
            for (size_t i = 0; i < attributes.size(); ++i) {
                std::string value;
                // The dash keeps a missing attribute apart from an empty one: panel "Front"
                // without a group reads "0|Front|-".
                row += (i ? "|" : "") +
                    (child->GetMainAttributeByName(attributes[i], value) ? value : "-");
            }
            const std::string text = child->GetMainValue();
            out.push_back(text.empty() ? row : row + "=" + text);
        }
        return out;
    }

    static std::string value(NXML& document, const std::string& key)
    {
        std::string text;
        document.ValueAtKey(key, text);
        return text;
    }

    static std::string attribute(NXML& document, const std::string& key, const std::string& name)
    {
        std::string text;
        bool found = false;
        document.AttributeAtKey(key, name, text, found);
        // The same dash as in rows() marks an attribute that is not there, and also an element
        // that is not there.
        return found ? text : "-";
    }
};

TEST_F(NRipUtilsImageInfo, RgbTiffIsDescribedInOrderWhateverTheLocale)
{
    const std::string path = temp() + "rgb.tif";
    ASSERT_EQ(vips_tiffsave(filled(8, 4, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 9)
                                .image(),
                            path.c_str(), "xres", kPerInch72, "yres", kPerInch72, "resunit",
                            VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr), 0);
    // Two things here surprise. The resolution is 72/25.4 in single precision, about 2.834645748,
    // multiplied by 25.4 again, hence 72.000002. And a channel's colour is its complement: the red
    // channel is 0,65535,65535 and previews as cyan, as if it were an ink that takes red away.
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<ImageInfo>
	<Pages>1</Pages>
	<width>8</width>
	<height>4</height>
	<ResolutionX>72.00000200271606</ResolutionX>
	<ResolutionY>72.00000200271606</ResolutionY>
	<ResolutionUnits>dpi</ResolutionUnits>
	<Space>RGB</Space>
	<InkSet NumChannels="3"/>
	<BitsPerComponent>8</BitsPerComponent>
	<ChannelNames>
		<channel index="0" name="Red"/>
		<channel index="1" name="Green"/>
		<channel index="2" name="Blue"/>
	</ChannelNames>
	<ChannelColors>
		<channel Space="RGB" color="0,65535,65535" index="0" kind="0" opacity="100" previewRGB="0,255,255"/>
		<channel Space="RGB" color="65535,0,65535" index="1" kind="0" opacity="100" previewRGB="255,0,255"/>
		<channel Space="RGB" color="65535,65535,0" index="2" kind="0" opacity="100" previewRGB="255,255,0"/>
	</ChannelColors>
	<Format>TIFF</Format>
</ImageInfo>
)";
    // The starting text shows that a successful call replaces the content completely instead of
    // appending to it.
    NString info("unchanged");
    ASSERT_EQ(NRipUtils::getImageInfo(NPath(path, 4), 0, info, 8, 8), 0);
    EXPECT_EQ(info.Data(), expected);
    EXPECT_EQ(info.Encoding(), 4);
    {
        // The locale lasts for this inner block only. The same file has to give byte for byte the
        // same document, without decimal commas and without grouped thousands.
        ImageInfoCommaLocale comma;
        NString german;
        ASSERT_EQ(NRipUtils::getImageInfo(NPath(path, 4), 0, german, 8, 8), 0);
        EXPECT_EQ(german.Data(), expected);
    }
}

TEST_F(NRipUtilsImageInfo, ResolutionUnitsAndTiffVariants)
{
    // Much larger than the 64-pixel tiles used below, so the pyramid case really holds more than
    // one level.
    QorVImage big = filled(600, 600, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 200);
    struct Case
    {
        const char* name;
        // An empty format means that no Format element may be present at all, which is the case
        // for the native libvips file.
        std::string resolution, units, format;
        int (*write)(VipsImage*, const char*);
    };
    // The centimetre value is the single-precision number nearest to ten times 2.834645748. The
    // name with a colon checks that the path is taken whole and not split at that character. The
    // lambdas capture nothing, so they convert to the plain function pointer in the structure.
    const Case cases[] = {
        {"strips.tif", "72.00000200271606", "dpi", "TIFF",
         [](VipsImage* im, const char* p) {
             return vips_tiffsave(im, p, "xres", kPerInch72, "yres", kPerInch72, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
         }},
        {"per cm.tif", "28.34645843505859", "pixel/cm", "TIFF",
         [](VipsImage* im, const char* p) {
             // Only the unit stated in the file changes; the resolution is passed in pixels per
             // millimetre as before.
             return vips_tiffsave(im, p, "xres", kPerInch72, "yres", kPerInch72, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_CM, nullptr);
         }},
        {"tiles.tif", "72.00000200271606", "dpi", "TIFFtiled",
         [](VipsImage* im, const char* p) {
             return vips_tiffsave(im, p, "xres", kPerInch72, "yres", kPerInch72, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_INCH, "tile", TRUE, "tile_width",
                                  64, "tile_height", 64, nullptr);
         }},
        {"levels.tif", "72.00000200271606", "dpi", "TIFFpyramid",
         [](VipsImage* im, const char* p) {
             return vips_tiffsave(im, p, "xres", kPerInch72, "yres", kPerInch72, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_INCH, "tile", TRUE, "tile_width",
                                  64, "tile_height", 64, "pyramid", TRUE, nullptr);
         }},
        {"a:b.tif", "72.00000200271606", "dpi", "TIFF",
         [](VipsImage* im, const char* p) {
             return vips_tiffsave(im, p, "xres", kPerInch72, "yres", kPerInch72, "resunit",
                                  VIPS_FOREIGN_TIFF_RESUNIT_INCH, nullptr);
         }},
        {"native.v", "28.34645843505859", "pixel/cm", "",
         [](VipsImage* im, const char* p) {
             VipsImage* copy = nullptr;
             // The resolution is set on a copy, which leaves the shared image unchanged for the
             // other cases.
             if (vips_copy(im, &copy, "xres", kPerInch72, "yres", kPerInch72, nullptr))
                 return -1;
             const int result = vips_vipssave(copy, p, nullptr);
             // The copy is released whether or not the save worked, and the save's result is
             // returned afterwards.
             g_object_unref(copy);
             return result;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp() + c.name;
        ASSERT_EQ(c.write(big.image(), path.c_str()), 0) << vips_error_buffer();
        std::unique_ptr<NXML> document = describeFile(path);
        EXPECT_EQ(value(*document, "ImageInfo.ResolutionX"), c.resolution);
        EXPECT_EQ(value(*document, "ImageInfo.ResolutionY"), c.resolution);
        EXPECT_EQ(value(*document, "ImageInfo.ResolutionUnits"), c.units);
        const std::vector<std::string> children = childNames(*document, "ImageInfo");
        if (c.format.empty()) {
            EXPECT_FALSE(hasChild(*document, "Format"));
        }
        else {
            // Asserted because back() on an empty vector is undefined.
            ASSERT_FALSE(children.empty());
            // Format closes the document here, so a section added after it would fail this check.
            EXPECT_EQ(children.back(), "Format");
            EXPECT_EQ(value(*document, "ImageInfo.Format"), c.format);
        }
    }
}

TEST_F(NRipUtilsImageInfo, ChannelNamesAndColoursFollowTheBands)
{
    // The colour of a channel beyond the process channels that has no usable record: opaque red of
    // kind 0. The fields are in the order in which rows() is asked for them below.
    const std::string red = "65535,0,0|RGB|255,0,0|100|0";
    struct Case
    {
        const char* what;
        int type, bands;
        // Raw blocks as they are stored. An empty string means that no block is attached to the
        // image, not that an empty one is.
        std::string names, colours;
        std::string space;
        std::vector<std::string> expectedNames, expectedColours;
    };
    // Stored names and records belong to the bands after the process channels, in order, and
    // surplus ones are ignored: a four-band RGB image uses "A" and skips "B" and "C". Bands left
    // without a name count up as "Alpha 1", "Alpha 2", independently of their index. Multiband
    // images and interpretation 20 have no process channels, so the stored names start at band 0.
    // A name whose length byte promises more than the block holds is dropped.
    const Case cases[] = {
        {"five-band RGB, one stored name", VIPS_INTERPRETATION_sRGB, 5, pascal("Spot"), "", "RGB",
         {"Red|0", "Green|1", "Blue|2", "Spot|3", "Alpha 1|4"},
         {"0,65535,65535|RGB|0,255,255|100|0", "65535,0,65535|RGB|255,0,255|100|0",
          "65535,65535,0|RGB|255,255,0|100|0", red, red}},
        {"surplus names and records skipped", VIPS_INTERPRETATION_RGB, 4,
         pascal("A") + pascal("B") + pascal("C"),
         displayRecord(0, 0, 65535, 0, 0, 50, 1) + displayRecord(0, 1, 2, 3, 0, 100, 0), "RGB",
         {"Red|0", "Green|1", "Blue|2", "A|3"},
         {"0,65535,65535|RGB|0,255,255|100|0", "65535,0,65535|RGB|255,0,255|100|0",
          "65535,65535,0|RGB|255,255,0|100|0", "0,65535,0|RGB|0,255,0|50|1"}},
        {"two-band grey", VIPS_INTERPRETATION_B_W, 2, "", "", "GRAY", {"Gray|0", "Alpha 1|1"},
         {"0,0,0|RGB|0,0,0|100|0", red}},
        {"five-band multiband", VIPS_INTERPRETATION_MULTIBAND, 5, "", "", "MULTICHANNEL",
         {"Alpha 1|0", "Alpha 2|1", "Alpha 3|2", "Alpha 4|3", "Alpha 5|4"},
         {red, red, red, red, red}},
        {"interpretation 20", 20, 3, pascal("Hue"), "", "Not supported",
         {"Hue|0", "Alpha 1|1", "Alpha 2|2"}, {red, red, red}},
        {"a name cut by the block's end", VIPS_INTERPRETATION_B_W, 3,
         pascal("Spot") + "\x0A" "Cut", "", "GRAY", {"Gray|0", "Spot|1", "Alpha 1|2"},
         {"0,0,0|RGB|0,0,0|100|0", red, red}},
        {"stored records of every space", VIPS_INTERPRETATION_sRGB, 11, "",
         displayRecord(0, 65535, 0, 0, 0, 100, 0) + displayRecord(1, 0, 65535, 65535, 0, 80, 0) +
             displayRecord(2, 0, 65535, 65535, 65535, 100, 0) +
             displayRecord(7, 10000, 0, 0, 0, 100, 0) +
             displayRecord(7, 5000, uint16_t(-2000), 1500, 0, 100, 0) +
             displayRecord(8, 65535, 0, 0, 0, 100, 0) +
             displayRecord(3, 1, 2, 3, 4, -5, 255) + std::string(13, '\x01'),
         "RGB", {"Red|0", "Green|1", "Blue|2", "Alpha 1|3", "Alpha 2|4", "Alpha 3|5", "Alpha 4|6",
                 "Alpha 5|7", "Alpha 6|8", "Alpha 7|9", "Alpha 8|10"},
         {"0,65535,65535|RGB|0,255,255|100|0", "65535,0,65535|RGB|255,0,255|100|0",
          "65535,65535,0|RGB|255,255,0|100|0", "65535,0,0|RGB|255,0,0|100|0",
          "0,65535,65535|HSB|255,0,0|80|0", "0,65535,65535,65535|CMYK|0,255,255|100|0",
          "10000,0,0|LAB|255,255,255|100|0", "5000,-2000,1500|LAB|*|100|0",
          "65535|GRAY|255,255,255|100|0", "||255,0,0|-5|-1", red}},
    };
    // In the last case seven records and 13 loose bytes meet eight extra bands, so the eighth
    // falls back to red. CMYK values are stored inverted: a cyan of 0 is full ink and previews as
    // 0,255,255. Lab values are stored a hundredfold, so 10000 is lightness 100. Record space 3
    // gives an empty space and colour with the red preview, and its kind 255 reads as -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorVImage image = makeImage(4, 4, c.bands, VipsInterpretation(c.type));
        if (!c.names.empty())
            put(image.image(), kChannelNames, c.names);
        if (!c.colours.empty())
            put(image.image(), kChannelColors, c.colours);
        std::unique_ptr<NXML> document = describe(image);
        EXPECT_EQ(value(*document, "ImageInfo.Space"), c.space);
        EXPECT_EQ(attribute(*document, "ImageInfo.InkSet", "NumChannels"),
                  std::to_string(c.bands));
        EXPECT_EQ(rows(*document, "ImageInfo.ChannelNames", {"name", "index"}), c.expectedNames);
        std::vector<std::string> colours = rows(*document, "ImageInfo.ChannelColors",
                                                {"color", "Space", "previewRGB", "opacity",
                                                 "kind"});
        // Asserted, because the loop below indexes both lists with the same number.
        ASSERT_EQ(colours.size(), c.expectedColours.size());
        for (size_t i = 0; i < colours.size(); ++i) {
            const std::string& want = c.expectedColours[i];
            // "*": any preview.
            const size_t star = want.find('*');
            if (star == std::string::npos)
                EXPECT_EQ(colours[i], want) << i;
            else
                EXPECT_EQ(colours[i].substr(0, star), want.substr(0, star)) << i;
        }
        // The index was left out of the rows above and is checked separately. It follows the band
        // order and counts process and extra channels together.
        const std::vector<std::string> indexes =
            rows(*document, "ImageInfo.ChannelColors", {"index"});
        for (size_t i = 0; i < indexes.size(); ++i)
            EXPECT_EQ(indexes[i], std::to_string(i));
    }
}

TEST_F(NRipUtilsImageInfo, CachedProfileIsDescribedForEligibleSpacesAndColoursEveryPreview)
{
    // Static, so that the profiles are locked once per process and remain in the cache for the
    // checks below.
    static const CachedProfile cmyk = lockProfile(qorCMM_LoadStandardProfile(7));
    static const CachedProfile swapped = swappedRgbProfile();
    struct Case
    {
        const char* what;
        int type, bands;
        const CachedProfile* profile;
        std::string space, description;    // "-": no "Profile" element
        // The first channel's preview shows whether the profile was used. Without one, 0,255,255
        // stays cyan; through the swapped profile it turns into 255,255,0.
        std::string firstPreview;           // "": not checked
    };
    // Space and description come from the profile, not from the image: a grey image with an RGB
    // profile says "RGB". A Lab image gets no Profile element, yet its previews still go through
    // the profile, so a missing element does not mean the profile was ignored.
    const Case cases[] = {
        {"CMYK with its profile", VIPS_INTERPRETATION_CMYK, 4, &cmyk, "CMYK", cmyk.description,
         ""},
        {"grey with an RGB profile", VIPS_INTERPRETATION_B_W, 1, &swapped, "RGB",
         swapped.description, ""},
        {"LAB: no element, previews from the profile", VIPS_INTERPRETATION_LAB, 3, &swapped, "-",
         "-", "255,255,0"},
        {"interpretation 20", 20, 3, &swapped, "-", "-", ""},
        {"no checksum", VIPS_INTERPRETATION_sRGB, 3, nullptr, "-", "-", "0,255,255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorVImage image = makeImage(4, 4, c.bands, VipsInterpretation(c.type));
        if (c.profile)
            markProfile(image, c.profile->checksum);
        std::unique_ptr<NXML> document = describe(image);
        // The dash in the table is the same mark that attribute() returns for something missing,
        // so the two comparisons below also hold when no element is expected.
        EXPECT_EQ(hasChild(*document, "Profile"), c.space != "-");
        EXPECT_EQ(attribute(*document, "ImageInfo.Profile", "Space"), c.space);
        EXPECT_EQ(attribute(*document, "ImageInfo.Profile", "Description"), c.description);
        const std::vector<std::string> previews =
            rows(*document, "ImageInfo.ChannelColors", {"previewRGB"});
        if (!c.firstPreview.empty()) {
            ASSERT_FALSE(previews.empty());
            EXPECT_EQ(previews[0], c.firstPreview);
        }
    }

    // A checksum the module holds no profile for is no profile.
    QorVImage unknown = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
    // Flipping some bits gives a checksum that surely differs from that of the locked CMYK
    // profile. The image then carries the metadata field, but the lookup finds nothing.
    markProfile(unknown, cmyk.checksum ^ 0x5A5A5A5Au);
    EXPECT_FALSE(hasChild(*describe(unknown), "Profile"));
}

TEST_F(NRipUtilsImageInfo, CmykPreviewsShowInkColoursWithOrWithoutAProfile)
{
    static const CachedProfile cmyk = lockProfile(qorCMM_LoadStandardProfile(7));
    // The same image is described twice because two routes lead to a preview: through the cached
    // profile, or by formula when the image has none.
    for (bool withProfile : {false, true}) {
        SCOPED_TRACE(withProfile ? "profile" : "formula");
        QorVImage image = makeImage(4, 4, 5, VIPS_INTERPRETATION_CMYK);
        if (withProfile)
            markProfile(image, cmyk.checksum);
        // The fifth band gets a stored cyan. Its first value of 0 means full ink, the same colour
        // that band 0 has as a process channel.
        put(image.image(), kChannelColors, displayRecord(2, 0, 65535, 65535, 65535, 100, 0));
        std::unique_ptr<NXML> document = describe(image);
        const std::vector<std::string> previews =
            rows(*document, "ImageInfo.ChannelColors", {"previewRGB"});
        ASSERT_EQ(previews.size(), 5u);
        // Cyan ink, as a process channel and as a stored record: little red, much green and blue.
        for (size_t i : {size_t(0), size_t(4)}) {
            int r = 0, g = 0, b = 0;
            // All three numbers must be read, otherwise the limits below would be compared with
            // the starting zeros. Limits are used instead of exact values because a profile's cyan
            // is not the pure 0,255,255 of the formula.
            ASSERT_EQ(std::sscanf(previews[i].c_str(), "%d,%d,%d", &r, &g, &b), 3) << previews[i];
            EXPECT_LT(r, 100) << i << ": " << previews[i];
            EXPECT_GT(g, 120) << i << ": " << previews[i];
            EXPECT_GT(b, 180) << i << ": " << previews[i];
        }
    }
}

TEST_F(NRipUtilsImageInfo, StoredRepeatPanelsAndColorationsAreDescribed)
{
    QorVImage image = makeImage(30, 10, 3, VIPS_INTERPRETATION_sRGB);
    // Writes the repeat record that is read back below: direction 1 becomes "Horizontal", then
    // come the fraction 2 and 0 and the offsets 4 and 5. The two closing zeros give no size, and
    // the document shows 90 x 30, three times the image's 30 x 10.
    ASSERT_EQ(NRipUtils::_setRsrcRapportInfo(image, 1, 2, 0, 4, 5, 0, 0), 0);
    // A 32-bit version, then records of 260 bytes. The last record lacks one byte and is dropped.
    // The names also pass through the text conversion: byte 8A becomes a-umlaut and the control
    // character after "Collar" disappears.
    put(image.image(), kPanelInfo,
        native32(7) + namedRecord("Front", 0) + namedRecord("Sleeve \x8A", 3) +
            namedRecord("Back", 3) + namedRecord("Collar\x01", 5) +
            namedRecord("Cut", 9).substr(0, 259));
    // Here the second name fills its field completely, so reading must stop at 256 bytes and not
    // search for a zero. The seven bytes left over are too few for a record.
    put(image.image(), kColorationsInfo,
        namedRecord("Summer", 4) + namedRecord(std::string(256, 'x'), 6) + "partial");
    std::unique_ptr<NXML> document = describe(image);

    const std::vector<std::string> order = childNames(*document, "ImageInfo");
    // Only the end of the list is compared, since the elements before it describe the image in
    // general. An image in memory has no file format, so Colorations comes last.
    const std::vector<std::string> tail(order.end() - 5, order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Rapport", "ChannelNames", "ChannelColors",
                                              "VirtualVision", "Colorations"}));
    // The values are child elements in this document, whereas _createRapportData writes them as
    // attributes. The two forms are not interchangeable.
    EXPECT_EQ(childNames(*document, "ImageInfo.Rapport"),
              (std::vector<std::string>{"direction", "fraction_high", "fraction_low", "offsetX",
                                        "offsetY", "width", "height"}));
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.direction"), "Horizontal");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.fraction_high"), "2");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.fraction_low"), "0");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.offsetX"), "4");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.offsetY"), "5");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.width"), "90");
    EXPECT_EQ(value(*document, "ImageInfo.Rapport.height"), "30");

    EXPECT_EQ(attribute(*document, "ImageInfo.VirtualVision", "version"), "7");
    // Counts the distinct group values 0, 3 and 5, so group 0 is included although its panel gets
    // no GroupID attribute.
    EXPECT_EQ(attribute(*document, "ImageInfo.VirtualVision", "groups"), "3");
    // A panel's Id is its place in the block, starting at 0. The colorations below differ: their
    // Id is the stored number, here 4 and 6.
    EXPECT_EQ(rows(*document, "ImageInfo.VirtualVision", {"Id", "name", "GroupID"}),
              (std::vector<std::string>{"0|Front|-", "1|Sleeve \xC3\xA4|3", "2|Back|3",
                                        "3|Collar|5"}));
    EXPECT_EQ(rows(*document, "ImageInfo.Colorations", {"Id", "name"}),
              (std::vector<std::string>{"4|Summer", "6|" + std::string(256, 'x')}));
}

TEST_F(NRipUtilsImageInfo, PanelBlocksWithoutPanels)
{
    struct Case { const char* what; std::string block; std::string version, groups; };
    // The mere presence of a block creates the element. Two bytes are too few for the version, so
    // both attributes are missing; with the version alone the group count is a real 0.
    const Case cases[] = {
        {"shorter than its version", "\x01\x02", "-", "-"},
        {"version only", native32(2), "2", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QorVImage image = makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB);
        put(image.image(), kPanelInfo, c.block);
        std::unique_ptr<NXML> document = describe(image);
        // Asserted first, because a missing element would give the same dashes and the same empty
        // child list as the checks below expect.
        ASSERT_TRUE(hasChild(*document, "VirtualVision"));
        EXPECT_EQ(attribute(*document, "ImageInfo.VirtualVision", "version"), c.version);
        EXPECT_EQ(attribute(*document, "ImageInfo.VirtualVision", "groups"), c.groups);
        EXPECT_TRUE(childNames(*document, "ImageInfo.VirtualVision").empty());
        EXPECT_FALSE(hasChild(*document, "Colorations"));
        EXPECT_FALSE(hasChild(*document, "Rapport"));
    }
}

TEST_F(NRipUtilsImageInfo, StoredNamesBecomeUTF8ThatXMLCanHold)
{
    struct Case { std::string block; std::vector<std::string> names; };
    // Names are read as Mac OS Roman unless they begin with the UTF-8 mark, which is then removed.
    // A malformed byte becomes U+FFFD, a tab stays and a bell is dropped. A length byte of zero
    // ends the list, so "After" is never reached, and a length of 5 with four bytes left drops
    // that name but keeps the earlier ones.
    const Case cases[] = {
        {pascal("Plain") + pascal("Gr\x9Fn"), {"Plain", "Gr\xC3\xBCn"}},           // Mac OS Roman
        {pascal("\xEF\xBB\xBF" "Gr\xC3\xBCn"), {"Gr\xC3\xBCn"}},                    // marked UTF-8
        {pascal("\xEF\xBB\xBF" "a\xFF" "b"), {"a\xEF\xBF\xBD" "b"}},                // malformed
        {pascal("Tab\tBell\x07"), {"Tab\tBell"}},
        {pascal("Zero\0Tail"), {"Zero"}},
        {pascal("One") + std::string(1, '\0') + pascal("After"), {"One"}},
        {pascal("One") + "\x05" "Four", {"One"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // The bytes are printed escaped, since several blocks hold control characters or invalid
        // UTF-8.
        SCOPED_TRACE(testing::PrintToString(c.block));
        EXPECT_EQ(NRipUtils::_parseChannelNames(c.block.data(), c.block.size()), c.names);
    }
    // A null block gives an empty result even when the size claims data, so the pointer has to be
    // tested before the size is used.
    EXPECT_TRUE(NRipUtils::_parseChannelNames(nullptr, 10).empty());
    EXPECT_TRUE(NRipUtils::_parseChannelColors(nullptr, 14).empty());
    EXPECT_TRUE(NRipUtils::_parseColorationsInfo(nullptr, 260).empty());
    // Starts at a value that a successful read would replace, to show that a failed one leaves it
    // alone.
    int32_t version = -1;
    std::vector<NRipUtils::PanelInfo> panels;
    EXPECT_FALSE(NRipUtils::_parsePanelsInfo(nullptr, 264, version, panels));
    EXPECT_EQ(version, -1);
}

TEST_F(NRipUtilsImageInfo, CoverageAndHistogramsOfEveryBand)
{
    struct Case
    {
        const char* what;
        QorVImage image;
        std::vector<std::string> coverages;     // quantity|gray|index; empty: not measured
        int filledBin;
    };
    // Quantity is the share of pixels below 255, and gray is the mean distance from 255, both in
    // percent. With half the pixels at 255 and half at 85, the quantity is 50 and the gray is (0 +
    // 170/255) / 2, or 33.33. In the last Lab band the bytes 127 and 128 are both below 255, which
    // gives 100, and their mean distance gives 50.
    const Case cases[] = {
        {"all 255", filled(5, 4, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, 255), {"0|0|0"},
         255},
        {"all 0", filled(5, 4, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, 0), {"100|100|0"},
         0},
        {"one third", twoColours(1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {255}, {85}),
         {"50|33.33|0"}, -1},
        {"LAB is not", filled(5, 4, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, 50), {}, 0},
        // 16-bit Lab: the L, a and b bytes of its LabQ form, a and b as two's complement
        // (L 255 and 0; a 0 and 255 (-1); b 127 and 128 (-128)).
        {"LABS is", twoColours(3, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, {32767, 0, 32512},
                               {0, -200, -32768}),
         {"50|50|0", "50|50|1", "100|50|2"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<NXML> document = describe(c.image, 1);
        EXPECT_FALSE(hasChild(*document, "Quantizer"));
        if (c.coverages.empty()) {
            EXPECT_FALSE(hasChild(*document, "Coverages"));
            EXPECT_FALSE(hasChild(*document, "Histograms"));
            // Arbitrary starting values, so that any write to the outputs of a refused call would
            // show up.
            unsigned long size = 7;
            void* text = &size;
            EXPECT_EQ(NRipUtils::_getImageCoverage(c.image, &size, &text), -1);
            EXPECT_EQ(size, 7u);
            EXPECT_EQ(text, &size);
            continue;
        }
        const std::vector<std::string> order = childNames(*document, "ImageInfo");
        // Asserted because the next line reads the second element from the end.
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[order.size() - 2], "Coverages");
        EXPECT_EQ(order.back(), "Histograms");
        EXPECT_EQ(rows(*document, "ImageInfo.Coverages", {"quantity", "gray", "index"}),
                  c.coverages);
        const std::vector<std::string> tables =
            rows(*document, "ImageInfo.Histograms", {"index"});
        ASSERT_EQ(tables.size(), c.coverages.size());
        // With one value in the whole image, its 5 x 4 = 20 pixels fall into a single bin and the
        // other 255 stay at 0. The images with two values use -1 and skip this check.
        if (c.filledBin >= 0) {
            std::string expected;
            for (int i = 0; i < 256; ++i)
                expected += std::string(i ? "," : "") + (i == c.filledBin ? "20" : "0");
            EXPECT_EQ(tables[0], "0=" + expected);
        }

        // The same measurement on its own: a document of exactly the two lists.
        unsigned long size = 0;
        void* text = nullptr;
        ASSERT_EQ(NRipUtils::_getImageCoverage(c.image, &size, &text), 0);
        const std::string measured(static_cast<const char*>(text));
        // The reported size includes the terminating zero, so it is one more than the length of
        // the text.
        EXPECT_EQ(size, measured.size() + 1);
        // The caller owns the buffer and releases it with free, not delete. The text has been
        // copied into a string before that.
        std::free(text);
        std::unique_ptr<NXML> alone = parsed(NString(measured, 4));
        EXPECT_EQ(childNames(*alone, "ImageInfo"),
                  (std::vector<std::string>{"Coverages", "Histograms"}));
        EXPECT_EQ(rows(*alone, "ImageInfo.Coverages", {"quantity", "gray", "index"}),
                  c.coverages);
    }

    unsigned long size = 0;
    void* text = nullptr;
    // The cast selects the constructor that takes an image pointer. A wrapper without an image is
    // answered with -1, and the text pointer stays null.
    EXPECT_EQ(NRipUtils::_getImageCoverage(QorVImage(static_cast<VipsImage*>(nullptr)), &size,
                                           &text), -1);
    EXPECT_EQ(text, nullptr);
}

TEST_F(NRipUtilsImageInfo, QuantizerGivesAPaletteOrSaysWhichSpaceItRefuses)
{
    struct Case
    {
        const char* what;
        QorVImage image;
        std::string message;                 // empty: a palette
        std::vector<std::string> colours;
    };
    // Unsupported spaces still count as a successful call: the document carries a sentence naming
    // the space instead of a palette. The 16-bit image gives the same palette as the 8-bit one,
    // because its 65535 is written as 255. Up to eight colours may be returned, but two are enough
    // for these images.
    const Case cases[] = {
        {"CMYK", makeImage(4, 4, 4, VIPS_INTERPRETATION_CMYK), "CMYK", {}},
        {"multiband", makeImage(4, 4, 5, VIPS_INTERPRETATION_MULTIBAND), "MULTICHANNEL", {}},
        {"grey", makeImage(4, 4, 1, VIPS_INTERPRETATION_B_W), "GRAY", {}},
        {"16-bit grey", filled(4, 4, 1, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, 0),
         "GRAY", {}},
        {"8-bit RGB", twoColours(3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, {255, 0, 0},
                                 {0, 0, 255}), "", {"0,0,255", "255,0,0"}},
        {"16-bit RGB", twoColours(3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
                                  {65535, 0, 0}, {0, 0, 65535}), "", {"0,0,255", "255,0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<NXML> document = describe(c.image, 2);
        // The palette or its message is the last element of the document.
        EXPECT_EQ(childNames(*document, "ImageInfo").back(), "Quantizer");
        if (!c.message.empty()) {
            EXPECT_EQ(value(*document, "ImageInfo.Quantizer"),
                      "Filter does not support " + c.message + " input color space");
            continue;
        }
        std::vector<std::string> colours = rows(*document, "ImageInfo.Quantizer", {"RGB"});
        // The order of the palette is not part of what is checked. Sorting as text puts "0,0,255"
        // before "255,0,0", which matches the table.
        std::sort(colours.begin(), colours.end());
        EXPECT_EQ(colours, c.colours);
    }
}

TEST_F(NRipUtilsImageInfo, FailuresAreReportedAndLeaveTheTextAlone)
{
    const std::string missing = temp() + "missing.tif";
    const std::string folder = temp() + "folder.tif";
    const std::string empty = temp() + "empty.tif";
    const std::string garbage = temp() + "garbage.tif";
    const std::string cut = temp() + "cut.tif";
    // A directory whose name ends like an image file, so the refusal must come from the kind of
    // path and not from its extension.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeBytes(empty, "");
    writeBytes(garbage, "this is not an image at all");
    writeBytes(cut, greyTiff(100));
    struct Case
    {
        std::string path;
        int code;
        std::string message;
        bool reasonFollows;     // the loader's reason after the message and ": "
    };
    // The causes are told apart before and during loading. A missing path, a directory and an
    // empty file have messages of their own; garbage is an unsupported format. The cut file is
    // recognised as TIFF and fails only when its pixels are read, so this case fails only if the
    // engine really reads them.
    const Case cases[] = {
        {missing, QorNotFoundFileException::eCode, missing, false},
        {folder, QorFileFormatException::eCode, "Path " + folder + " is not a file", false},
        {empty, QorFileFormatException::eCode,
         "File " + empty + " is busy or incompleted: the file is empty", false},
        {garbage, QorImageFormatNotSupportedException::eCode, garbage, false},
        {cut, QorFileFormatException::eCode, "File " + cut + " is busy or incompleted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NString info("unchanged");
        EXPECT_EQ(NRipUtils::getImageInfo(NPath(c.path, 4), 0, info, 8, 8), -1);
        // The output must be assigned only after the whole document has been built, so that a
        // failed call leaves the caller's text untouched.
        EXPECT_EQ(info.Data(), "unchanged");
        if (c.reasonFollows)
            expectReportWithReason(c.code, c.message);
        else
            expectReport(c.code, c.message);
    }

    // The whole strip is there: the same file describes.
    writeBytes(cut, greyTiff(256));
    // The path is the one that failed just before, now with its full 256 bytes, so a remembered
    // result of the earlier load would make this fail.
    EXPECT_EQ(value(*describeFile(cut), "ImageInfo.Space"), "GRAY");

    // Libvips failures reach the handler by their code alone.
    struct ImageCase { const char* what; QorVImage image; int flags, colours; int code; };
    // The first two cases ask for a palette: 33 colours are refused where 8 were accepted above,
    // and an XYZ image is refused through an exception, not with the sentence that CMYK gets. The
    // empty wrapper has no path, so its message names no file.
    const ImageCase images[] = {
        {"33 colours", makeImage(4, 4, 3, VIPS_INTERPRETATION_sRGB), 2, 33,
         QorVipsException::eCode},
        {"XYZ palette", filled(4, 4, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_XYZ, 0.5), 2, 8,
         QorVipsException::eCode},
        {"no image", QorVImage(static_cast<VipsImage*>(nullptr)), 0, 8,
         QorFileFormatException::eCode},
    };
    for (const ImageCase& c : images) {
        SCOPED_TRACE(c.what);
        NString info("unchanged");
        EXPECT_EQ(NRipUtils::getImageInfo(c.image, c.flags, info, c.colours, 8), -1);
        EXPECT_EQ(info.Data(), "unchanged");
        expectReport(c.code,
                     c.code == QorVipsException::eCode ? "" : "File is busy or incompleted");
        // The libvips error text collects until it is cleared. It has to be empty after a failure,
        // or the next report would carry this one's text along.
        EXPECT_STREQ(vips_error_buffer(), "");
    }
}
