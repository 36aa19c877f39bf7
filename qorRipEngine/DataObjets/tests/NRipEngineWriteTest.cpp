// NRipEngineWriteTest.cpp (qorRipEngine tests)
// The page writer: the encoding options a target's texts set, the option texts of the writers,
// and pages written through the engine and read back with libtiff and libvips.

#include "NRipEngine.h"

#include "FontConfigTestSupport.h"
#include "ImageSourcesTestSupport.h"

#include "NRipEncodingOptions.h"
#include "NRipExportOptions.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipPage.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A page whose image is made by the test.
class WritePage : public NRipPage
{
public:
    // The image is made up front, so a test can keep its own handle to it and compare after the
    // page has been used.
    explicit WritePage(QorVImage image) : image(std::move(image)) {}
    using NRipPage::CreateImage;
    // The transform is ignored and the stored image is returned on each call. The
    // using-declaration above keeps any other base overloads visible, which this override would
    // otherwise hide.
    QorVImage CreateImage(QorVTransform*) override { return image; }
    QorVImage image;
};

// A job whose refactor does nothing, with one small page (the engine preprocesses before a
// write); the tests set its encoding options.
class WriteJob : public NRipJob
{
public:
    // One 40 x 30 page with three bands gives the job a page 0, the index that the tests pass to
    // ExportToDisk.
    WriteJob() { LayoutAddr()->PushBack(new WritePage(patternImage(40, 30, 3, 72))); }

    using NRipJob::Refactor;
    int Refactor(unsigned long, NRipBasePtrArray*) override { return 0; }
    void Unrefactor(unsigned long) override {}

    // Options stay on this job's output object, so a job reused for a second case would still
    // carry the first case's keys. The tests that set options therefore make a new job for each
    // case.
    void SetEncoding(const std::string& key, const std::string& value)
    {
        NString text(value, 4);
        OutputAddr()->EncodingOptionsAddr()->SetValueForKey(key, text, 1);
    }
};

// The initializer registers the environment before main runs, so its set-up comes before the first
// test. Googletest takes ownership of the object, and nothing here may delete it.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorWriteFonts"));

// What libtiff reads back from a written file.
struct TiffFacts
{
    // Stays false when libtiff cannot open the file. The other fields then hold only their zero
    // defaults, so callers check this one first.
    bool opened = false;
    uint16_t compression = 0;
    bool tiled = false;
    // Both stay 0 for a file in strips, which has no tile tags.
    uint32_t tileWidth = 0, tileHeight = 0;
    bool bigEndian = false;
    bool bigTiff = false;
    uint16_t photometric = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
};

TiffFacts readTiff(const std::string& path)
{
    TiffFacts facts;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return facts;
    facts.opened = true;
    // TIFFGetField is variadic, so the compiler cannot check the pointer types. Each field must
    // have the width libtiff writes for its tag: 16 bits for compression and photometric, 32 bits
    // for the tile sizes. An absent tag leaves the field as it was.
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &facts.compression);
    facts.tiled = TIFFIsTiled(tif);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &facts.tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &facts.tileHeight);
    facts.bigEndian = TIFFIsBigEndian(tif);
    facts.bigTiff = TIFFIsBigTIFF(tif);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &facts.photometric);
    // The Defaulted form fills in the TIFF default of 1 when the tag is absent, where the plain
    // call would leave 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &facts.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &facts.samples);
    TIFFClose(tif);
    return facts;
}

// The image with libvips' built-in profile of that name, as the system's loaders give it: saved
// with the profile embedded and loaded again, which registers the profile under its checksum.
QorVImage withProfile(const QorVImage& image, const std::string& path, const char* name)
{
    VipsBlob* blob = nullptr;
    // The checks in this function are EXPECT, because googletest's ASSERT macros return without a
    // value and compile only in void functions.
    EXPECT_EQ(vips_profile_load(name, &blob, nullptr), 0) << vips_error_buffer();
    VipsImage* copy = nullptr;
    // Metadata is set on a copy because libvips images are shared: setting it on the original
    // would also change what other holders of that image see.
    EXPECT_EQ(vips_copy(image.image(), &copy, nullptr), 0);
    // The profile bytes are duplicated into the image, which is why the blob can be released right
    // after this.
    vips_image_set_blob_copy(copy, VIPS_META_ICC_NAME, VIPS_AREA(blob)->data,
                             VIPS_AREA(blob)->length);
    vips_area_unref(VIPS_AREA(blob));
    EXPECT_EQ(vips_tiffsave(copy, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(copy);
    // libvips may read pixels from the file only when they are needed, so the file at this path
    // has to stay in place while the returned image is in use.
    VipsImage* loaded = vips_image_new_from_file(path.c_str(), nullptr);
    EXPECT_NE(loaded, nullptr) << vips_error_buffer();
    EXPECT_NE(vips_image_get_typeof(loaded, "qor-icc-checksum"), 0u);
    // The handle does not own an image it wraps: keep it for the process.
    static std::vector<VipsImage*> kept;
    // Holding the pointer in a static vector keeps the reference from vips_image_new_from_file
    // until the process ends, so the returned handle and its copies stay valid.
    kept.push_back(loaded);
    return QorVImage(loaded);
}

// Whether a JPEG file carries an ICC profile marker.
bool embedsProfile(const std::string& path)
{
    // JPEG stores a profile in APP2 segments that start with this identifier, so searching the raw
    // bytes avoids decoding the file.
    return fileBytes(path).find("ICC_PROFILE") != std::string::npos;
}

struct Progress
{
    std::vector<double> percents;
};

// The user pointer must be the Progress given to SetNotifyFn, since the cast is unchecked. Values
// are appended in call order, which the test of rising progress relies on.
int noteProgress(double percent, void* user)
{
    static_cast<Progress*>(user)->percents.push_back(percent);
    return 0;
}

} // namespace

TEST(NRipExportOptions, TargetOptionsSetTheKeysOfTheFormat)
{
    using Options = std::vector<NRipExportOptions::Option>;
    struct Case
    {
        const char* target;
        const char* extension;
        Options expected;
    };
    // Cases pin what is dropped and what is kept. "tile,256" lacks a height, so no tile keys are
    // set, and neither are they for a width too large for 32 bits. "strip" writes explicit zeros,
    // and an empty compression is still set as an empty text. The unknown "banana" is skipped, yet
    // the "x" after it still reaches ExtraParams and the fifth token is ignored. JPEG and PNG take
    // one number; PSD takes nothing.
    const Case cases[] = {
        {"a.tif:lzw:tile,256x256:pyramid", "tif",
         {{"CompressionType", "lzw"}, {"TileWidth", "256"}, {"TileHeight", "256"},
          {"ExtraParams", "pyramid"}}},
        {"a.TIFF:zip:tile", "TIFF", {{"CompressionType", "zip"}}},
        {"a.tif:none:tile,256", "tif", {{"CompressionType", "none"}}},
        {"a.tif::strip", "tif", {{"CompressionType", ""}, {"TileWidth", "0"}, {"TileHeight", "0"}}},
        {"a.tif:lzw:banana:x:ignored", "tif", {{"CompressionType", "lzw"}, {"ExtraParams", "x"}}},
        {"a.tif:lzw:tile,99999999999x2", "tif", {{"CompressionType", "lzw"}}},
        {"a.tif", "tif", {}},
        {"a.jpg:90", "jpg", {{"CompressionValue", "90"}}},
        {"a.jpeg:90:ignored", "jpeg", {{"CompressionValue", "90"}}},
        {"a.png:90", "png", {{"CompressionValue", "90"}}},
        {"a.psd:90", "psd", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::vector<std::string> tokens = NRipExportOptions::SplitTarget(c.target);
        // Options is a vector, so the order of the keys counts as well as their values.
        EXPECT_EQ(NRipExportOptions::TargetOptions(c.extension, tokens), c.expected);
    }
}

TEST(NRipExportOptions, TiffTextHasThirteenFields)
{
    struct Case
    {
        const char* name;
        NRipWriteSettings settings;
        const char* expected;
    };
    // Starts from a small 100 x 100 image with three bands, so each case states only what differs.
    // The change must take the settings by reference, or it would alter a copy and the case would
    // test the defaults.
    auto make = [](auto change) {
        NRipWriteSettings s;
        s.width = 100;
        s.height = 100;
        s.bands = 3;
        change(s);
        return s;
    };
    // Twelve commas separate the thirteen fields. Counting from one, compression is first, the
    // layout second, pyramid third, the bit depth fourth, the byte order seventh, split eighth and
    // photometric thirteenth. The 8 in the eleventh field appears as the estimated file size nears
    // or passes 4 GiB, the reach of the 32-bit offsets in classic TIFF.
    const Case cases[] = {
        {"defaults", make([](NRipWriteSettings&) {}), ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        {"compression lower case", make([](NRipWriteSettings& s) { s.compressionType = "LZW"; }),
         ":lzw,strip,,,,,Encoded IBM PC,,,,,,"},
        {"tiles", make([](NRipWriteSettings& s) { s.tileWidth = 256, s.tileHeight = 64; }),
         ":none,tile:256x64,,,,,Encoded IBM PC,,,,,,"},
        {"width alone stays a strip", make([](NRipWriteSettings& s) { s.tileWidth = 256; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        {"pyramid tiles at 128", make([](NRipWriteSettings& s) { s.extraParams = "Pyramid"; }),
         ":none,tile:128x128,pyramid,,,,Encoded IBM PC,,,,,,"},
        {"pyramid with a width",
         make([](NRipWriteSettings& s) { s.extraParams = "pyramid", s.tileWidth = 64; }),
         ":none,tile:64x128,pyramid,,,,Encoded IBM PC,,,,,,"},
        {"one bit", make([](NRipWriteSettings& s) { s.bitsPerComponent = 1; }),
         ":none,strip,,onebit,,,Encoded IBM PC,,,,,,"},
        {"two bits", make([](NRipWriteSettings& s) { s.bitsPerComponent = 2; }),
         ":none,strip,,twobit,,,Encoded IBM PC,,,,,,"},
        {"four bits", make([](NRipWriteSettings& s) { s.bitsPerComponent = 4; }),
         ":none,strip,,fourbit,,,Encoded IBM PC,,,,,,"},
        {"sixteen bits", make([](NRipWriteSettings& s) { s.bitsPerComponent = 16; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        {"Macintosh", make([](NRipWriteSettings& s) { s.byteOrder = "Macintosh"; }),
         ":none,strip,,,,,Encoded Macintosh,,,,,,"},
        {"split", make([](NRipWriteSettings& s) { s.split = true; }),
         ":none,strip,,,,,Encoded IBM PC,split,,,,,"},
        {"exactly 2^35 sample bits",
         make([](NRipWriteSettings& s) {
             // 65536 x 32768 samples of 2 bytes are 2^32 bytes, exactly 4 GiB.
             s.width = 65536, s.height = 32768, s.bands = 1, s.bitsPerSample = 16;
         }),
         ":none,strip,,,,,Encoded IBM PC,,,,8,,"},
        // Directories and offset tables come after the samples: they must be reached too.
        {"one row less",
         make([](NRipWriteSettings& s) {
             // One row is 131072 bytes, so the samples end only 128 KiB below 4 GiB. That is too
             // little room, and the 8 is still expected.
             s.width = 65536, s.height = 32767, s.bands = 1, s.bitsPerSample = 16;
         }),
         ":none,strip,,,,,Encoded IBM PC,,,,8,,"},
        {"room for the directories",
         make([](NRipWriteSettings& s) {
             // 768 rows fewer than the exact case leave 96 MiB below 4 GiB, enough to do without
             // the 8.
             s.width = 65536, s.height = 32000, s.bands = 1, s.bitsPerSample = 16;
         }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        // The levels of a pyramid count: 3.6 GB at full size, 4.8 GB with them.
        {"pyramid of 40000 x 30000 RGB 8",
         make([](NRipWriteSettings& s) {
             // Each level has a quarter of the pixels of the one before, so the sum approaches 4/3
             // of the full size: 3.6 GB becomes 4.8 GB.
             s.extraParams = "pyramid", s.width = 40000, s.height = 30000, s.bands = 3;
         }),
         ":none,tile:128x128,pyramid,,,,Encoded IBM PC,,,,8,,"},
        {"40000 x 30000 RGB 8 in tiles",
         make([](NRipWriteSettings& s) {
             // Padding to 313 x 235 tiles gives 40064 x 30080 pixels, about 3.62 GB. Without the
             // pyramid levels this stays under the limit.
             s.tileWidth = s.tileHeight = 128, s.width = 40000, s.height = 30000, s.bands = 3;
         }),
         ":none,tile:128x128,,,,,Encoded IBM PC,,,,,,"},
        // Tiles are padded to whole tiles: 2.3 GB of samples take 4.5 GB.
        {"padded tiles",
         make([](NRipWriteSettings& s) {
             // A width of 1025 needs two tiles, so 2048 columns are stored. The rows round up to
             // 2149 tiles, or 2200576 rows, and the product is about 4.51 GB.
             s.tileWidth = s.tileHeight = 1024, s.width = 1025, s.height = 2200000, s.bands = 1;
         }),
         ":none,tile:1024x1024,,,,,Encoded IBM PC,,,,8,,"},
        {"the same in strips",
         make([](NRipWriteSettings& s) { s.width = 1025, s.height = 2200000, s.bands = 1; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        // Compression may make the samples larger: 3.3 GB may become 4.9 GB.
        {"33000 square RGB 8 in LZW",
         make([](NRipWriteSettings& s) {
             // 33000 x 33000 x 3 is 3.267 GB, and the allowance for compression adds half as much
             // again.
             s.compressionType = "LZW", s.width = s.height = 33000, s.bands = 3;
         }),
         ":lzw,strip,,,,,Encoded IBM PC,,,,8,,"},
        {"the same uncompressed",
         make([](NRipWriteSettings& s) { s.width = s.height = 33000, s.bands = 3; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        // Packed bits count as written: 1-bit CMYK of 60000 square is 1.8 GB.
        {"one bit CMYK",
         make([](NRipWriteSettings& s) {
             // 60000 x 60000 x 4 samples at one bit are 1.8 GB; at eight bits they would be 14.4
             // GB and need the 8.
             s.bitsPerComponent = 1, s.width = s.height = 60000, s.bands = 4;
         }),
         ":none,strip,,onebit,,,Encoded IBM PC,,,,,,"},
        {"40000 square CMYK 16",
         make([](NRipWriteSettings& s) {
             s.width = s.height = 40000, s.bands = 4, s.bitsPerSample = 16;
         }),
         ":none,strip,,,,,Encoded IBM PC,,,,8,,"},
        {"20000 square RGB 8",
         make([](NRipWriteSettings& s) {
             s.width = s.height = 20000, s.bands = 3, s.bitsPerSample = 8;
         }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
        {"min-is-white", make([](NRipWriteSettings& s) { s.photometric = "MinIsWhite"; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,0"},
        {"min-is-black", make([](NRipWriteSettings& s) { s.photometric = "minisblack"; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,1"},
        {"other photometric", make([](NRipWriteSettings& s) { s.photometric = "RGB"; }),
         ":none,strip,,,,,Encoded IBM PC,,,,,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NRipExportOptions::TiffOptions(c.settings), c.expected);
    }
}

TEST(NRipExportOptions, QualityAndLevelTexts)
{
    struct Case
    {
        int value;
        const char* jpeg;
        const char* png;
    };
    // A value of 0 selects the defaults, quality 75 and level 5. The other PNG levels fit a
    // scaling of 0 to 100 onto 0 to 9 with the fraction dropped: 90 gives 8.1 and so 8, and 5
    // gives 0.45 and so 0.
    const Case cases[] = {
        {0, ":75", ":5"}, {90, ":90", ":8"}, {5, ":5", ":0"}, {100, ":100", ":9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        NRipWriteSettings s;
        s.compressionValue = c.value;
        EXPECT_EQ(NRipExportOptions::JpegOptions(s), c.jpeg);
        EXPECT_EQ(NRipExportOptions::PngOptions(s), c.png);
    }
    EXPECT_EQ(NRipExportOptions::PsdOptions(), ":,");
}

class NRipEngineWriteTest : public ImageSourcesTest
{
protected:
    // Writes as page 0 into the fixture's folder and passes on the engine's result, which the
    // tests expect to be 0 on success and -1 on failure. The path, name and extension are locals,
    // so changes the engine makes to them are lost.
    int write(NRipEngine& engine, const QorVImage& image, const std::string& name,
              const std::string& extension)
    {
        NPath where(folder);
        NString base(name, 4);
        NString ext(extension, 4);
        return engine.ExportToDisk(image, 0, where, base, ext, false);
    }

    // Googletest builds a new fixture for each test, so settings made on this job do not leak into
    // another. Engines are locals of the test body and are destroyed before it.
    WriteJob job;
};

TEST_F(NRipEngineWriteTest, TiffFilesCarryTheJobsEncodingOptions)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> options;
        uint16_t compression;
        bool tiled;
        // Expected for both width and height; compared only when the case is tiled.
        uint32_t tile;
        bool bigEndian;
        uint16_t photometric;
    };
    const Case cases[] = {
        {"defaults", {}, COMPRESSION_NONE, false, 0, false, PHOTOMETRIC_RGB},
        {"lzw in 256 tiles",
         {{"CompressionType", "LZW"}, {"TileWidth", "256"}, {"TileHeight", "256"}},
         COMPRESSION_LZW, true, 256, false, PHOTOMETRIC_RGB},
        {"pyramid at 128", {{"ExtraParams", "pyramid"}}, COMPRESSION_NONE, true, 128, false,
         PHOTOMETRIC_RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteJob own;
        for (const auto& option : c.options)
            own.SetEncoding(option.first, option.second);
        NRipEngine engine(&own, nullptr);
        ASSERT_EQ(write(engine, patternImage(300, 200, 3, 72), c.name, "tif"), 0);
        // The case name is also the file's base name, so each case needs its own. TIFFOpen stops
        // at the first directory, so for the pyramid these facts describe that level only.
        const TiffFacts facts = readTiff(path(std::string(c.name) + ".tif"));
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.compression, c.compression);
        EXPECT_EQ(facts.tiled, c.tiled);
        if (c.tiled) {
            EXPECT_EQ(facts.tileWidth, c.tile);
            EXPECT_EQ(facts.tileHeight, c.tile);
        }
        EXPECT_EQ(facts.bigEndian, c.bigEndian);
        // 300 x 200 x 3 bytes are 180 kB, far from the size where the larger offsets are needed.
        EXPECT_FALSE(facts.bigTiff);
        EXPECT_EQ(facts.photometric, c.photometric);
    }
}

TEST_F(NRipEngineWriteTest, GreyPhotometricFollowsTheSetting)
{
    struct Case
    {
        const char* value;
        uint16_t photometric;
    };
    const Case cases[] = {{"MinIsWhite", PHOTOMETRIC_MINISWHITE}, {"MinIsBlack", PHOTOMETRIC_MINISBLACK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteJob own;
        own.SetEncoding("TifPhotometric", c.value);
        NRipEngine engine(&own, nullptr);
        // The setting is tried on a single band because min-is-white and min-is-black describe
        // grey or bilevel samples, not RGB.
        const QorVImage grey = patternImage(64, 32, 1, 72, VIPS_INTERPRETATION_B_W);
        ASSERT_EQ(write(engine, grey, c.value, "tif"), 0);
        const TiffFacts facts = readTiff(path(std::string(c.value) + ".tif"));
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.photometric, c.photometric);
    }
}

TEST_F(NRipEngineWriteTest, JpegEmbedsOnlyGreyAndRgbProfiles)
{
    NRipEngine engine(&job, nullptr);
    const QorVImage cmyk = withProfile(patternImage(120, 80, 4, 72, VIPS_INTERPRETATION_CMYK),
                                       path("cmyk.tif"), "cmyk");
    // The profiled sources are .tif files and the outputs .jpg, so a write does not replace a file
    // its own input may still be read from.
    const QorVImage rgb = withProfile(patternImage(120, 80, 3, 72), path("rgb.tif"), "srgb");
    ASSERT_EQ(write(engine, cmyk, "cmyk", "jpg"), 0);
    ASSERT_EQ(write(engine, rgb, "rgb", "jpg"), 0);
    // The page keeps its own profile: the items go on a copy.
    EXPECT_NE(vips_image_get_typeof(cmyk.image(), "qor-icc-checksum"), 0u);
    EXPECT_FALSE(embedsProfile(path("cmyk.jpg")));
    EXPECT_TRUE(embedsProfile(path("rgb.jpg")));
    VipsImage* cmykFile = vips_image_new_from_file(path("cmyk.jpg").c_str(), nullptr);
    ASSERT_NE(cmykFile, nullptr);
    // Four bands show that the page was stored as CMYK, not converted to RGB when its profile was
    // left out.
    EXPECT_EQ(cmykFile->Bands, 4);
    g_object_unref(cmykFile);
}

TEST_F(NRipEngineWriteTest, EveryWrittenFormatReadsBack)
{
    NRipEngine engine(&job, nullptr);
    const QorVImage image = patternImage(90, 60, 3, 72);
    // Both spellings of the TIFF extension are accepted and kept in the file name.
    for (const char* extension : {"tif", "TIFF", "jpg", "png", "v", "psd"}) {
        SCOPED_TRACE(extension);
        ASSERT_EQ(write(engine, image, "page", extension), 0);
        VipsImage* back =
            vips_image_new_from_file(path(std::string("page.") + extension).c_str(), nullptr);
        ASSERT_NE(back, nullptr) << vips_error_buffer();
        // Only the size is compared, since JPEG is lossy and its pixels would not match exactly.
        EXPECT_EQ(back->Xsize, 90);
        EXPECT_EQ(back->Ysize, 60);
        g_object_unref(back);
    }
}

TEST_F(NRipEngineWriteTest, BadNamesFailWithoutAFile)
{
    struct Case
    {
        const char* name;
        const char* extension;
    };
    // An unsupported format, a mixed-case extension and an empty base name. "Tif" is refused
    // although "tif" and "TIFF" are both accepted.
    const Case cases[] = {{"page", "pdf"}, {"page", "Tif"}, {"", "tif"}};
    NRipEngine engine(&job, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "." + c.extension);
        EXPECT_EQ(write(engine, patternImage(20, 20, 3, 72), c.name, c.extension), -1);
        // access returns 0 when the file exists, so a non-zero result means nothing was left
        // behind.
        EXPECT_NE(access(path(std::string(c.name) + "." + c.extension).c_str(), F_OK), 0);
    }
    // These failures show only in the return value; the fixture's handler gets no report.
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(NRipEngineWriteTest, ProgressRisesToAtMostAHundred)
{
    NRipEngine engine(&job, nullptr);
    Progress progress;
    engine.SetNotifyFn(noteProgress, &progress);
    const QorVImage image = patternImage(1500, 1500, 3, 72).flipver();
    ASSERT_EQ(write(engine, image, "progress", "tif"), 0);
    // ASSERT ends the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(progress.percents.empty());
    // Repeated values pass, as the order only has to be non-descending. Once it holds, the last
    // value is the largest, so checking that one against 100 covers them all.
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_LE(progress.percents.back(), 100.0);
    EXPECT_GT(progress.percents.back(), 0.0);
}

TEST_F(NRipEngineWriteTest, PagePathComesFromTheOutputSettings)
{
    NRipEngine engine(&job, nullptr);
    NString value(folder, 4);
    job.OutputAddr()->SetValueForKey("OutputPath", value, 1);
    NString name("fromJob", 4);
    job.OutputAddr()->SetValueForKey("OutputFileName", name, 1);
    NString format("png", 4);
    job.OutputAddr()->SetValueForKey("OutputFormat", format, 1);
    NPath where;
    NString base;
    NString extension;
    // This overload is given no image, so the pixels come from the job's own page 0. The name and
    // extension go in empty and are filled from the output settings; the folder is checked through
    // the file found there.
    ASSERT_EQ(engine.ExportToDisk(0, where, base, extension, false), 0);
    EXPECT_EQ(base.Data(), "fromJob");
    EXPECT_EQ(extension.Data(), "png");
    EXPECT_EQ(access(path("fromJob.png").c_str(), F_OK), 0);
}
