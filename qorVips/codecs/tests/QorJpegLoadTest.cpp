// QorJpegLoadTest.cpp (qorVips codecs tests)

#include "QorJpeg.h"
#include "QorOperations.h"

#include "JpegFixtures.h"
#include "TiffFixtures.h"
#include "qorCMM.h"

#include <cmath>

namespace
{

const double kDefaultResolution = 2.834645669291339;

// The bytes of a built-in profile of qorCMM.
Bytes builtInProfile(int id)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    Bytes bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    qorCMM_CloseProfile(&profile);
    return bytes;
}

uint32_t checksumOf(const Bytes& bytes)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    const uint32_t checksum = qorCMM_ChecksumProfile(profile);
    qorCMM_CloseProfile(&profile);
    return checksum;
}

int intField(VipsImage* image, const char* name, int fallback = -1)
{
    int value = fallback;
    if (vips_image_get_typeof(image, name))
        vips_image_get_int(image, name, &value);
    return value;
}

class QorJpegLoad : public testing::Test
{
protected:
    // Writes the spec's file and loads it; null when the load fails.
    VipsImage* load(const JpegSpec& spec, int shrink = 1, bool fail = false)
    {
        const std::string path = folder.path("in.jpg");
        writeBytes(path, encodeJpeg(spec));
        return loadJpeg(path, shrink, fail);
    }

    TempFolder folder;
};

TEST_F(QorJpegLoad, CmykIsInvertedOnlyWithoutTheAdobeMarker)
{
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe);
        JpegSpec spec;
        spec.components = 4;
        spec.space = JCS_CMYK;
        spec.adobe = adobe;
        spec.fill = {10, 60, 200, 250};
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(image->Bands, 4);
        EXPECT_EQ(image->Type, VIPS_INTERPRETATION_CMYK);
        const Bytes pixels = bytesOf(image);
        ASSERT_EQ(pixels.size(), 16u * 16u * 4u);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const int stored = spec.fill[i % 4];
            ASSERT_NEAR(pixels[i], adobe ? stored : 255 - stored, 1) << "sample " << i;
        }
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, InterpretationFromTheColourSpace)
{
    struct Case { int components; J_COLOR_SPACE space; int bands; VipsInterpretation type; };
    const Case cases[] = {
        {1, JCS_GRAYSCALE, 1, VIPS_INTERPRETATION_B_W},
        {3, JCS_RGB, 3, VIPS_INTERPRETATION_sRGB},
        {4, JCS_CMYK, 4, VIPS_INTERPRETATION_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        JpegSpec spec;
        spec.components = c.components;
        spec.space = c.space;
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(image->Bands, c.bands);
        EXPECT_EQ(image->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(image->Type, c.type);
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, ResolutionFromJfif)
{
    struct Case { bool jfif; int unit, x, y; double expected; const char* warning; };
    const Case cases[] = {
        {false, 1, 300, 300, kDefaultResolution, nullptr},
        {true, 1, 300, 150, 300 / 25.4, nullptr},
        {true, 2, 118, 118, 11.8, nullptr},
        {true, 1, 1, 300, kDefaultResolution, nullptr},
        {true, 0, 2, 3, kDefaultResolution, "unknown JFIF resolution unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.jfif << " unit " << c.unit << " " << c.x);
        JpegSpec spec;
        spec.jfif = c.jfif;
        spec.densityUnit = c.unit;
        spec.xDensity = c.x;
        spec.yDensity = c.y;
        WarningLog log;
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_DOUBLE_EQ(image->Xres, c.expected);
        if (c.jfif && c.unit == 1 && c.x != 1)
            EXPECT_DOUBLE_EQ(image->Yres, c.y / 25.4);
        if (c.warning) {
            ASSERT_FALSE(log.messages.empty());
            EXPECT_EQ(log.messages.front(), c.warning);
        }
        else
            EXPECT_TRUE(log.messages.empty());
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, ExifResolutionAndStringsOnlyWithAThumbnail)
{
    JpegSpec small;
    small.width = small.height = 8;
    const Bytes thumbnail = encodeJpeg(small);
    for (bool withThumbnail : {true, false}) {
        SCOPED_TRACE(withThumbnail);
        JpegSpec spec;
        spec.densityUnit = 1;
        spec.xDensity = spec.yDensity = 300;
        const Bytes exif = exifBlock(3, {118, 1}, withThumbnail ? thumbnail : Bytes());
        spec.markers = {{JPEG_APP0 + 1, exif}};
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(blobOf(image, "exif-data"), exif);
        if (withThumbnail) {
            EXPECT_DOUBLE_EQ(image->Xres, 11.8);
            EXPECT_DOUBLE_EQ(image->Yres, 11.8);
            EXPECT_EQ(blobOf(image, "jpeg-thumbnail-data"), thumbnail);
            // Names repeat across directories (the thumbnail's has its own resolution): the
            // last entry of a title wins.
            const char* value = nullptr;
            ASSERT_EQ(vips_image_get_string(image, "exif-Orientation", &value), 0)
                << lastError();
            EXPECT_STREQ(value, "1 (Top-left, Short, 1 components, 2 bytes)");
            ASSERT_EQ(vips_image_get_string(image, "exif-X-Resolution", &value), 0);
            EXPECT_STREQ(value, "72 (72, Rational, 1 components, 8 bytes)");
            EXPECT_TRUE(fieldsWith(image, "exif-ifd").empty());
        }
        else {
            EXPECT_DOUBLE_EQ(image->Xres, 300 / 25.4);
            EXPECT_TRUE(fieldsWith(image, "exif-").size() == 1u);
            EXPECT_FALSE(vips_image_get_typeof(image, "jpeg-thumbnail-data"));
        }
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, ExifResolutionWarnings)
{
    JpegSpec small;
    small.width = small.height = 8;
    const Bytes thumbnail = encodeJpeg(small);
    struct Case { uint16_t unit; ExifRational x; const char* warning; };
    const Case cases[] = {
        {5, {118, 1}, "unknown EXIF resolution unit"},
        {2, {118, 0}, "error reading resolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        JpegSpec spec;
        spec.jfif = false;
        spec.markers = {{JPEG_APP0 + 1, exifBlock(c.unit, c.x, thumbnail)}};
        WarningLog log;
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_DOUBLE_EQ(image->Xres, kDefaultResolution);
        // libvips' own reading of "exif-data" may add its word.
        EXPECT_NE(std::find(log.messages.begin(), log.messages.end(), c.warning),
                  log.messages.end()) << testing::PrintToString(log.messages);
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, ProfileChunksJoinedBySequence)
{
    const Bytes profile = builtInProfile(2);
    ASSERT_GT(profile.size(), 300u);
    const size_t third = profile.size() / 3;
    const Bytes a(profile.begin(), profile.begin() + long(third));
    const Bytes b(profile.begin() + long(third), profile.begin() + long(2 * third));
    const Bytes c(profile.begin() + long(2 * third), profile.end());
    const Bytes junk(100, 0x5A);
    struct Case { const char* name; std::vector<Bytes> markers; int64_t expected; };
    const Case cases[] = {
        {"in order", {iccMarker(1, 3, a), iccMarker(2, 3, b), iccMarker(3, 3, c)},
         int(checksumOf(profile))},
        {"out of order", {iccMarker(3, 3, c), iccMarker(1, 3, a), iccMarker(2, 3, b)},
         int(checksumOf(profile))},
        {"sequence 2 missing", {iccMarker(1, 3, profile), iccMarker(3, 3, junk)},
         int(checksumOf(profile))},
        {"sequence 0 ignored", {iccMarker(0, 1, profile)}, -1},
        {"no profile bytes", {iccMarker(1, 1, junk)}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        JpegSpec spec;
        for (const Bytes& m : k.markers)
            spec.markers.push_back({JPEG_APP0 + 2, m});
        VipsImage* image = load(spec);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(intField(image, "qor-icc-checksum"), k.expected);
        EXPECT_FALSE(vips_image_get_typeof(image, "icc-profile-data"));
        g_object_unref(image);
    }
}

TEST_F(QorJpegLoad, PhotoshopResourcesJoinedFromTheFileOnly)
{
    // One 8BIM block split over two markers.
    const Bytes block = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16,
                         0, 0x48, 0, 1, 0, 1, 0, 1, 0, 0x48, 0, 1, 0, 1, 0, 1};
    const Bytes first(block.begin(), block.begin() + 10);
    const Bytes second(block.begin() + 10, block.end());
    JpegSpec spec;
    spec.markers = {{JPEG_APP0 + 13, withHeader("Photoshop 3.0", 14, first)},
                    {JPEG_APP0 + 1, withHeader("http://ns.adobe.com/xap/1.0/", 29, {'<', 'x'})},
                    {JPEG_APP0 + 13, withHeader("Photoshop 3.0", 14, second)},
                    {JPEG_APP0 + 13, withHeader("Photoshop 2.5", 14, second)}};
    const Bytes bytes = encodeJpeg(spec);
    const std::string path = folder.path("ps.jpg");
    writeBytes(path, bytes);

    VipsImage* fromFile = loadJpeg(path);
    ASSERT_NE(fromFile, nullptr) << lastError();
    EXPECT_EQ(blobOf(fromFile, "photoshop-resources-data"), block);
    EXPECT_EQ(blobOf(fromFile, "xmp-data"), spec.markers[1].second);

    VipsImage* fromBuffer = loadJpegBuffer(bytes);
    ASSERT_NE(fromBuffer, nullptr) << lastError();
    EXPECT_FALSE(vips_image_get_typeof(fromBuffer, "photoshop-resources-data"));
    EXPECT_EQ(blobOf(fromBuffer, "xmp-data"), spec.markers[1].second);
    g_object_unref(fromFile);
    g_object_unref(fromBuffer);
}

TEST_F(QorJpegLoad, ShrinkFactors)
{
    JpegSpec spec;
    spec.width = spec.height = 1001;
    spec.components = 1;
    spec.space = JCS_GRAYSCALE;
    const std::string path = folder.path("big.jpg");
    writeBytes(path, encodeJpeg(spec));
    struct Case { int shrink; int side; };
    for (const Case& c : {Case{1, 1001}, Case{2, 501}, Case{4, 251}, Case{8, 126}}) {
        SCOPED_TRACE(c.shrink);
        VipsImage* image = loadJpeg(path, c.shrink);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_EQ(image->Xsize, c.side);
        EXPECT_EQ(image->Ysize, c.side);
        EXPECT_EQ(bytesOf(image).size(), size_t(c.side) * c.side);
        g_object_unref(image);
    }
    for (int bad : {3, 16}) {
        EXPECT_EQ(loadJpeg(path, bad), nullptr);
        EXPECT_NE(lastError().find("bad shrink factor " + std::to_string(bad)),
                  std::string::npos);
    }
    VipsImage* out = vips_image_new();
    EXPECT_EQ(qorvips__jpeg_read_file(path.c_str(), out, true, 3, false), -1);
    EXPECT_NE(lastError().find("VipsFormatLoadJpeg: bad shrink factor 3"), std::string::npos);
    g_object_unref(out);
}

TEST_F(QorJpegLoad, PixelsOfFileAndBufferAgreeAndMultiscanIsSet)
{
    JpegSpec spec;
    spec.width = 67;
    spec.height = 45;
    spec.quality = 90;
    for (int i = 0; i < spec.width * spec.height * 3; ++i)
        spec.pixels.push_back(uint8_t(i * 7 + i / 201));
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        spec.progressive = progressive;
        const Bytes bytes = encodeJpeg(spec);
        const std::string path = folder.path("p.jpg");
        writeBytes(path, bytes);
        VipsImage* file = loadJpeg(path);
        VipsImage* buffer = loadJpegBuffer(bytes);
        ASSERT_NE(file, nullptr) << lastError();
        ASSERT_NE(buffer, nullptr) << lastError();
        EXPECT_EQ(intField(file, "jpeg-multiscan"), progressive ? 1 : 0);
        EXPECT_EQ(intField(buffer, "jpeg-multiscan"), progressive ? 1 : 0);
        const Bytes pixels = bytesOf(file);
        EXPECT_EQ(pixels.size(), spec.pixels.size());
        EXPECT_EQ(pixels, bytesOf(buffer));
        // Random access (the default) reads again from the decoded image.
        EXPECT_EQ(bytesOf(file), pixels);
        g_object_unref(file);
        g_object_unref(buffer);
    }
}

TEST_F(QorJpegLoad, TruncatedFileFailsWithOrWithoutFail)
{
    JpegSpec spec;
    spec.width = spec.height = 64;
    spec.pixels.resize(64 * 64 * 3);
    for (size_t i = 0; i < spec.pixels.size(); ++i)
        spec.pixels[i] = uint8_t(i * 13);
    Bytes bytes = encodeJpeg(spec);
    bytes.resize(bytes.size() / 2);
    const std::string path = folder.path("short.jpg");
    writeBytes(path, bytes);
    for (bool fail : {false, true}) {
        // libvips 8.14's thread pool can let the caller's own write miss a failed strip; with
        // one worker it cannot.
        SCOPED_TRACE(fail);
        WarningLog log;
        VipsImage* image = loadJpeg(path, 1, fail);
        ASSERT_NE(image, nullptr) << lastError();
        {
            const Workers one(1);
            EXPECT_TRUE(bytesOf(image).empty());
        }
        EXPECT_NE(lastError().find("Premature end of JPEG file"), std::string::npos);
        g_object_unref(image);
        vips_error_clear();
    }
    // The loader's own write never takes the failed strips as read, with many workers too;
    // repeated, as the miss depends on thread timing.
    const Workers many(16);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        WarningLog log;
        VipsImage* memory = vips_image_new_memory();
        EXPECT_EQ(qorvips__jpeg_read_file(path.c_str(), memory, false, 1, false), -1);
        EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
        g_object_unref(memory);
    }
}

// Real files from Debian packages, and files made here of each kind of scan layout.
std::vector<std::pair<std::string, Bytes>> sampleJpegs()
{
    std::vector<std::pair<std::string, Bytes>> samples;
    const char* const debian[] = {
        // qt6-base-dev, which scripts/install-deps installs: baseline
        "/usr/share/qt6/doc/global/template/images/Qt-footer-bg.jpg",
        "/usr/share/qt6/doc/global/template/images/Qt-header-bg.jpg",
        // nodejs, when installed: progressive
        "/usr/share/doc/nodejs/thin-white-stripe.jpg",
        "/usr/share/doc/nodejs/full-white-stripe.jpg",
    };
    for (const char* path : debian)
        if (g_file_test(path, G_FILE_TEST_IS_REGULAR))
            samples.emplace_back(path, readBytes(path));
    JpegSpec spec;
    spec.width = 120;
    spec.height = 90;
    spec.quality = 85;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < 3; ++c)
                spec.pixels.push_back(uint8_t((x * 7 + y * 13 + c * 50) ^ (x * y / 5)));
    samples.emplace_back("baseline", encodeJpeg(spec));
    JpegSpec restart = spec;
    restart.restartInterval = 3;
    samples.emplace_back("restart markers", encodeJpeg(restart));
    JpegSpec scans = spec;
    scans.componentScans = true;
    samples.emplace_back("a scan per component", encodeJpeg(scans));
    JpegSpec progressive = spec;
    progressive.progressive = true;
    samples.emplace_back("progressive", encodeJpeg(progressive));
    JpegSpec gray = progressive;
    gray.components = 1;
    gray.space = JCS_GRAYSCALE;
    gray.pixels.resize(size_t(gray.width) * gray.height);
    samples.emplace_back("progressive gray", encodeJpeg(gray));
    return samples;
}

Bytes _insert(Bytes bytes, size_t at, Bytes inserted)
{
    bytes.insert(bytes.begin() + long(at), inserted.begin(), inserted.end());
    return bytes;
}

class QorJpegDamage : public QorJpegLoad
{
protected:
    // The pixels of a whole read of the bytes into memory, from a file or a buffer; empty when
    // the read fails.
    Bytes readWhole(const Bytes& bytes, bool fromBuffer, bool fail = false)
    {
        const std::string path = folder.path("damaged.jpg");
        writeBytes(path, bytes);
        VipsImage* memory = vips_image_new_memory();
        const int result = fromBuffer
            ? qorvips__jpeg_read_buffer(bytes.data(), bytes.size(), memory, false, 1, fail)
            : qorvips__jpeg_read_file(path.c_str(), memory, false, 1, fail);
        Bytes pixels = result ? Bytes() : bytesOf(memory);
        g_object_unref(memory);
        return pixels;
    }

    // What libvips' own loader decodes, filling what is missing.
    Bytes lenient(const Bytes& bytes)
    {
        VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
        VipsImage* out = nullptr;
        Bytes pixels;
        if (!vips_call("jpegload_buffer", blob, &out, nullptr)) {
            pixels = bytesOf(out);
            g_object_unref(out);
        }
        vips_area_unref(reinterpret_cast<VipsArea*>(blob));
        vips_error_clear();
        return pixels;
    }

    const Workers many{8};
    WarningLog log;
};

// Harmless damage: every row still decodes, so the file loads as it was, whatever libjpeg
// warned about.
TEST_F(QorJpegDamage, FilesWhoseEveryRowDecodedLoadWhole)
{
    for (const auto& sample : sampleJpegs()) {
        SCOPED_TRACE(sample.first);
        const Bytes& good = sample.second;
        const JpegLayout layout = layoutOf(good);
        ASSERT_FALSE(layout.scans.empty());
        ASSERT_EQ(layout.endMarker, good.size() - 2);
        const Bytes original = readWhole(good, false);
        ASSERT_FALSE(original.empty()) << lastError();
        const Bytes stray = {0x12, 0x34};
        const Bytes noEnd(good.begin(), good.begin() + long(layout.endMarker));
        const size_t headerMarker = layout.headerMarkers.back();
        const std::pair<const char*, Bytes> cases[] = {
            {"end marker missing", noEnd},
            {"end marker cut", Bytes(good.begin(), good.end() - 1)},
            {"stray bytes before a header marker", _insert(good, headerMarker, stray)},
            {"stray bytes before the first scan", _insert(good, layout.scans[0].marker, stray)},
            {"stray bytes before the end marker", _insert(good, layout.endMarker, stray)},
            {"stray bytes and no end marker", _insert(noEnd, headerMarker, stray)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.first);
            EXPECT_EQ(readWhole(c.second, false), original) << lastError();
            EXPECT_EQ(readWhole(c.second, true), original) << lastError();
        }
        // With "fail", the warning fails the read.
        EXPECT_TRUE(readWhole(_insert(good, headerMarker, stray), false, true).empty());
        EXPECT_NE(lastError().find("extraneous bytes"), std::string::npos);
    }
}

// A file cut inside its scans has rows libjpeg fills with grey: its read fails, from a file
// and from a buffer, where libvips' own loader decodes something else than the whole file.
TEST_F(QorJpegDamage, FilesCutInsideTheirScansFail)
{
    for (const auto& sample : sampleJpegs()) {
        SCOPED_TRACE(sample.first);
        const Bytes& good = sample.second;
        const JpegLayout layout = layoutOf(good);
        const Bytes original = readWhole(good, false);
        ASSERT_FALSE(original.empty()) << lastError();
        // (cut, whether it fails whatever the lenient decode gives)
        std::vector<std::pair<size_t, bool>> cuts;
        for (size_t s = 0; s < layout.scans.size(); ++s) {
            const JpegLayout::Scan& scan = layout.scans[s];
            for (size_t k = 1; k < 4; ++k)
                cuts.emplace_back(scan.begin + (scan.end - scan.begin) * k / 4, false);
            if (scan.end - scan.begin > 8)
                cuts.emplace_back(scan.end - 8, false);
            if (s > 0) {
                // Between scans: later scans refine or add what is there.
                cuts.emplace_back(scan.marker, true);
                cuts.emplace_back(scan.begin, true);
            }
        }
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.first);
            const Bytes cutBytes(good.begin(), good.begin() + long(cut.first));
            if (!cut.second && lenient(cutBytes) == original)
                continue;
            EXPECT_TRUE(readWhole(cutBytes, false).empty());
            EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
            EXPECT_TRUE(readWhole(cutBytes, true).empty());
            EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
        }
    }
}

// Whether the pixels hold one pixel throughout from the second row of blocks after the first
// row that differs from the whole picture's.
bool plainAfterTheCut(const Bytes& decoded, const Bytes& whole, size_t rowBytes, size_t pixel,
    size_t blockRows)
{
    size_t first = 0;
    while ((first + 1) * rowBytes <= decoded.size() &&
           std::memcmp(&decoded[first * rowBytes], &whole[first * rowBytes], rowBytes) == 0)
        ++first;
    const size_t from = (first / blockRows + 2) * blockRows * rowBytes;
    for (size_t i = from; i + pixel <= decoded.size(); i += pixel)
        if (std::memcmp(&decoded[i], &decoded[from], pixel) != 0)
            return false;
    return true;
}

// Files coded again without loss, progressive or sequential, arithmetic or Huffman, as
// jpegtran does. Without their end marker they load as the whole file; cut inside any scan or
// between two scans they fail, as the picture decoded is not the whole one. An arithmetic
// decoder reads zeros for the missing data without a warning: where the data ends must tell.
// A single arithmetic scan cut where the decoder's zeros make plain rows of the rest cannot be
// told from a picture that ends plain: it may load as libjpeg decodes it.
// Arithmetic files cut inside their scan whose missing data the decoder's zeros make into a
// picture that old checks took as whole (few MCUs after the cut code anything; the rest goes
// on plain): libjpeg's coder, given that picture, writes other bytes than the file holds, so
// the read fails, with or without an end marker after the cut. The whole file loads, also
// without its end marker.
TEST_F(QorJpegDamage, ArithmeticCutsThatDecodeToAnotherPictureFail)
{
    struct Case { const char* name; int tenths; bool ramp; };
    const Case cases[] = {{"ramp", 7, true}, {"ramp", 8, true}, {"detail", 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " cut at " << c.tenths << " tenths");
        JpegSpec spec;
        spec.width = 48;
        spec.height = 40;
        spec.quality = 90;
        spec.arithmetic = true;
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                for (int k = 0; k < 3; ++k)
                    spec.pixels.push_back(
                        c.ramp ? uint8_t((x * 3 + y * 2 + k * 40) % 256)
                               : uint8_t((x * (3 + k) + y * 5 + ((x ^ y) & 8) * 9) & 0xFF));
        const Bytes whole = encodeJpeg(spec);
        const Bytes original = lenient(whole);
        ASSERT_FALSE(original.empty());
        EXPECT_EQ(readWhole(whole, false), original) << lastError();
        EXPECT_EQ(readWhole(Bytes(whole.begin(), whole.end() - 2), false), original)
            << lastError();
        const JpegLayout::Scan scan = layoutOf(whole).scans.back();
        Bytes cut(whole.begin(),
                  whole.begin() + long(scan.begin + (scan.end - scan.begin) * c.tenths / 10));
        for (bool endMarker : {false, true}) {
            SCOPED_TRACE(endMarker ? "with an end marker" : "without an end marker");
            if (endMarker)
                cut.insert(cut.end(), {0xFF, 0xD9});
            ASSERT_NE(lenient(cut), original);
            for (bool fromBuffer : {false, true}) {
                EXPECT_TRUE(readWhole(cut, fromBuffer).empty());
                EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
            }
        }
    }
}

TEST_F(QorJpegDamage, RecodedFilesLoadOnlyWhenEveryScanIsWhole)
{
    std::vector<std::pair<std::string, Bytes>> sources;
    for (const auto& sample : sampleJpegs())
        if (sample.first[0] == '/' || sample.first == "baseline")
            sources.push_back(sample);
    for (const auto& source : sources)
        for (const bool arithmetic : {true, false})
            for (const bool progressive : {true, false}) {
                SCOPED_TRACE(source.first + (arithmetic ? ", arithmetic" : ", Huffman") +
                             (progressive ? ", progressive" : ", sequential"));
                const Bytes good = recodeJpeg(source.second, arithmetic, progressive);
                const JpegLayout layout = layoutOf(good);
                ASSERT_EQ(layout.scans.size() > 1, progressive);
                const Bytes original = readWhole(good, false);
                ASSERT_FALSE(original.empty()) << lastError();
                const Bytes noEnd(good.begin(), good.begin() + long(layout.endMarker));
                EXPECT_EQ(readWhole(noEnd, false), original) << lastError();
                EXPECT_EQ(readWhole(noEnd, true), original) << lastError();
                std::vector<std::pair<std::string, size_t>> cuts;
                for (size_t s = 0; s < layout.scans.size(); ++s) {
                    const JpegLayout::Scan& scan = layout.scans[s];
                    const std::string name = "scan " + std::to_string(s + 1);
                    if (s > 0)
                        cuts.emplace_back("before " + name, scan.marker);
                    cuts.emplace_back("middle of " + name, (scan.begin + scan.end) / 2);
                }
                // Near the end of the last scan: in its last row of blocks for the smaller
                // pictures, where no row follows to judge by.
                const JpegLayout::Scan& last = layout.scans.back();
                cuts.emplace_back("nine tenths of the last scan",
                                  last.begin + (last.end - last.begin) * 9 / 10);
                for (const auto& cut : cuts) {
                    SCOPED_TRACE(cut.first);
                    const Bytes bytes(good.begin(), good.begin() + long(cut.second));
                    const Bytes decoded = lenient(bytes);
                    ASSERT_NE(decoded, original);
                    const Bytes ours = readWhole(bytes, true);
                    const JpegInfo info = inspectJpeg(good);
                    const size_t pixel = info.space == JCS_GRAYSCALE ? 1 : 3;
                    const size_t rowBytes = original.size() / size_t(info.height);
                    // 16: the tallest row of blocks of libjpeg's sampling.
                    if (arithmetic && !progressive && !ours.empty() &&
                        plainAfterTheCut(decoded, original, rowBytes, pixel, 16)) {
                        EXPECT_EQ(ours, decoded);
                        continue;
                    }
                    EXPECT_TRUE(ours.empty());
                    EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
                    // A file runs out of data where the buffer does.
                    EXPECT_TRUE(readWhole(bytes, false).empty());
                    EXPECT_NE(lastError().find("image data incomplete"), std::string::npos);
                }
            }
}

TEST_F(QorJpegLoad, BrokenFilesFailCleanly)
{
    JpegSpec spec;
    const Bytes good = encodeJpeg(spec);
    struct Case { const char* name; Bytes bytes; };
    const Case cases[] = {
        {"only the start marker", {0xFF, 0xD8}},
        {"garbage after the start marker", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"header cut", Bytes(good.begin(), good.begin() + 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path("bad.jpg");
        writeBytes(path, c.bytes);
        EXPECT_TRUE(qorvips__isjpeg(path.c_str()));
        EXPECT_EQ(loadJpeg(path), nullptr);
        EXPECT_NE(lastError().find("VipsJpeg"), std::string::npos);
        EXPECT_EQ(loadJpegBuffer(c.bytes), nullptr);
        EXPECT_NE(lastError().find("VipsJpeg"), std::string::npos);
    }
    const std::string text = folder.path("text.jpg");
    writeBytes(text, {'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(qorvips__isjpeg(text.c_str()));
}

// Why a read fails is said in lines of their own, each beginning with its domain; the loader's
// name the file it read. libjpeg's warnings that refuse a file go in the same line.
TEST_F(QorJpegLoad, RefusalsNameTheFileInOneLineEach)
{
    JpegSpec spec;
    spec.width = spec.height = 64;
    for (int i = 0; i < 64 * 64 * 3; ++i)
        spec.pixels.push_back(uint8_t(i * 13));
    const Bytes good = encodeJpeg(spec);
    const JpegLayout layout = layoutOf(good);
    ASSERT_FALSE(layout.scans.empty());
    Bytes junk = good;
    junk.insert(junk.begin() + long(layout.scans.front().marker), {0x12, 0x34});
    struct Case { const char* name; Bytes bytes; bool fail; const char* message; };
    const Case cases[] = {
        {"cut in its scan", Bytes(good.begin(), good.begin() + long(good.size() / 2)), false,
         "image data incomplete: Premature end of JPEG file"},
        {"warned about, with fail", junk, true, "extraneous bytes before marker"},
        {"garbage after the start marker", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78}, false,
         "JPEG datastream contains no image"},
    };
    const auto lines = [](const std::string& text) {
        std::vector<std::string> found;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            found.push_back(text.substr(at, end - at));
        }
        return found;
    };
    const std::string path = folder.path("refused file.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        for (bool buffer : {false, true}) {
            SCOPED_TRACE(buffer ? "buffer" : "file");
            WarningLog log;
            VipsImage* memory = vips_image_new_memory();
            EXPECT_EQ(buffer ? qorvips__jpeg_read_buffer(c.bytes.data(), c.bytes.size(), memory,
                                                         false, 1, c.fail)
                             : qorvips__jpeg_read_file(path.c_str(), memory, false, 1, c.fail),
                      -1);
            g_object_unref(memory);
            const std::string error = lastError();
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            int ours = 0;
            for (const std::string& line : lines(error)) {
                EXPECT_NE(line.find(": "), std::string::npos) << error;
                if (line.rfind("VipsJpeg: ", 0) != 0)
                    continue;
                ++ours;
                EXPECT_EQ(line.find("\"" + path + "\": ") != std::string::npos, !buffer) << line;
            }
            EXPECT_EQ(ours, 1) << error;
        }
    }
}

// An arithmetic file of 16 x 16 pixels whose scans carry no data (the decoder supplies
// zeros), the last one zeros that last to its last MCU. Progressive: a first DC scan of every
// component, a first AC scan of the first, then `repeats` AC refinement scans of it, the first
// valid, the others out of order. Sequential: one scan per component, then `repeats` scans of
// the first again.
Bytes arithmeticScans(bool progressive, int components, int repeats)
{
    Bytes b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    b.insert(b.end(), 64, 1);
    const uint8_t length = uint8_t(8 + 3 * components);
    b.insert(b.end(), {0xFF, uint8_t(progressive ? 0xCA : 0xC9), 0x00, length, 8, 0x00, 0x10,
                       0x00, 0x10, uint8_t(components)});
    for (int c = 1; c <= components; ++c)
        b.insert(b.end(), {uint8_t(c), 0x11, 0x00});
    const auto scan = [&](int component, uint8_t from, uint8_t to, uint8_t bits) {
        b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, uint8_t(component), 0x00, from, to, bits});
    };
    if (progressive) {
        b.insert(b.end(), {0xFF, 0xDA, 0x00, uint8_t(6 + 2 * components), uint8_t(components)});
        for (int c = 1; c <= components; ++c)
            b.insert(b.end(), {uint8_t(c), 0x00});
        b.insert(b.end(), {0x00, 0x00, 0x00});
        scan(1, 1, 63, 0x01);
    }
    else
        for (int c = 1; c <= components; ++c)
            scan(c, 0, 63, 0x00);
    for (int i = 0; i < repeats; ++i)
        progressive ? scan(1, 1, 63, 0x10) : scan(1, 0, 63, 0x00);
    b.insert(b.end(), 8, 0x00);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Each scan is a pass over the image: a file of more scans than encoders make, 64 for each
// component, or of more than a few scans out of their progression's order, is refused while its
// scans are read.
TEST_F(QorJpegLoad, ScansBeyondWhatAFileCanUseAreRefused)
{
    const struct
    {
        bool progressive;
        int components, repeats;
        const char* refusal;
    } cases[] = {
        {true, 1, 1200, "too many scans out of their progression's order"},
        {true, 3, 18, "too many scans out of their progression's order"},
        {true, 1, 17, nullptr},
        {false, 3, 2700, "too many scans: more than 192 for 3 components"},
        {false, 3, 190, "too many scans: more than 192 for 3 components"},
        {false, 3, 189, nullptr},
    };
    WarningLog repeats;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.progressive ? "progressive, " : "sequential, ") +
                     std::to_string(c.components) + " components, " +
                     std::to_string(c.repeats) + " scans again");
        const Bytes bytes = arithmeticScans(c.progressive, c.components, c.repeats);
        const std::string path = folder.path("scans.jpg");
        writeBytes(path, bytes);
        // Read whole by the loader itself, whose failure libvips' worker pool cannot lose.
        for (bool buffer : {false, true}) {
            VipsImage* memory = vips_image_new_memory();
            const int result = buffer
                ? qorvips__jpeg_read_buffer(bytes.data(), bytes.size(), memory, false, 1, false)
                : qorvips__jpeg_read_file(path.c_str(), memory, false, 1, false);
            if (c.refusal) {
                EXPECT_EQ(result, -1);
                EXPECT_NE(lastError().find(c.refusal), std::string::npos);
            }
            else {
                EXPECT_EQ(result, 0) << lastError();
                EXPECT_EQ(memory->Xsize, 16);
                EXPECT_EQ(memory->Bands, c.components);
            }
            g_object_unref(memory);
            vips_error_clear();
        }
    }
}

// A valid progression that sends every coefficient alone, bit by bit, in hundreds of scans is
// refused; libjpeg's own progression and one of a few scans per coefficient load.
TEST_F(QorJpegLoad, ProgressionsOfMoreScansThanEncodersMakeAreRefused)
{
    const struct
    {
        int components, scansPerCoefficient;
        const char* refusal;
    } cases[] = {
        {3, 0, nullptr},
        {1, 0, nullptr},
        {3, 2, "too many scans: more than 192 for 3 components"},
        {1, 11, "too many scans: more than 64 for 1 components"},
        {4, 1, nullptr},
        {4, 2, "too many scans: more than 256 for 4 components"},
    };
    for (bool arithmetic : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.components) + " components, " +
                         std::to_string(c.scansPerCoefficient) + " scans a coefficient" +
                         (arithmetic ? ", arithmetic" : ""));
            JpegSpec spec;
            spec.width = spec.height = 24;
            spec.components = c.components;
            spec.space = c.components == 1 ? JCS_GRAYSCALE : c.components == 4 ? JCS_CMYK : JCS_RGB;
            spec.progressive = true;
            spec.arithmetic = arithmetic;
            spec.scansPerCoefficient = c.scansPerCoefficient;
            for (int i = 0; i < 24 * 24 * c.components; ++i)
                spec.pixels.push_back(uint8_t(i * 37 % 251));
            const Bytes bytes = encodeJpeg(spec);
            VipsImage* memory = vips_image_new_memory();
            const int result =
                qorvips__jpeg_read_buffer(bytes.data(), bytes.size(), memory, false, 1, false);
            if (c.refusal) {
                EXPECT_EQ(result, -1);
                EXPECT_NE(lastError().find(c.refusal), std::string::npos) << lastError();
            }
            else {
                EXPECT_EQ(result, 0) << lastError();
                EXPECT_EQ(memory->Bands, c.components);
            }
            g_object_unref(memory);
            vips_error_clear();
        }
}

TEST_F(QorJpegLoad, FoundByLibvipsBeforeItsOwnLoader)
{
    const std::string path = folder.path("found.jpg");
    writeBytes(path, encodeJpeg(JpegSpec()));
    const char* loader = vips_foreign_find_load(path.c_str());
    ASSERT_NE(loader, nullptr) << lastError();
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(loader)), "qorjpegload");
    EXPECT_EQ(vips_foreign_flags("qorjpegload", path.c_str()), VIPS_FOREIGN_SEQUENTIAL);
}

// A picture with detail in every block, 64 x 48, as a file of the coding.
Bytes detailedJpeg(bool arithmetic)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.quality = 90;
    spec.arithmetic = arithmetic;
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < 3; ++c)
                spec.pixels.push_back(uint8_t((x * (3 + c) + y * 5 + ((x ^ y) & 8) * 9) & 0xFF));
    return encodeJpeg(spec);
}

// A file refused while a page is written through the TIFF saver: the message is one line
// that names the source and why it fails, not the file being written.
TEST_F(QorJpegLoad, RefusalThroughTheTiffSaverNamesTheSourceInOneLine)
{
    for (bool arithmetic : {false, true}) {
        SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
        const Bytes whole = detailedJpeg(arithmetic);
        const JpegLayout layout = layoutOf(whole);
        ASSERT_FALSE(layout.scans.empty());
        const JpegLayout::Scan& scan = layout.scans.back();
        const std::string source = folder.path("cut.jpg");
        writeBytes(source, Bytes(whole.begin(), whole.begin() + long(scan.begin + scan.end) / 2));
        WarningLog log;
        VipsImage* image = loadJpeg(source);
        ASSERT_NE(image, nullptr) << lastError();
        const std::string target = folder.path("work.tif");
        vips_error_clear();
        EXPECT_EQ(qor_vips2tiff(image, target.c_str()), -1);
        g_object_unref(image);
        std::string message = lastError();
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("\"" + source + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("image data incomplete"), std::string::npos) << message;
        EXPECT_EQ(message.find("work.tif"), std::string::npos) << message;
    }
}

// A whole picture whose file lacks its end marker loads with one warning that names the file.
TEST_F(QorJpegLoad, WholePictureWithoutItsEndMarkerWarnsOnceNamingTheFile)
{
    for (bool arithmetic : {false, true}) {
        SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
        const Bytes whole = detailedJpeg(arithmetic);
        const std::string path = folder.path("noend.jpg");
        writeBytes(path, Bytes(whole.begin(), whole.end() - 2));
        WarningLog log;
        VipsImage* image = loadJpeg(path);
        ASSERT_NE(image, nullptr) << lastError();
        EXPECT_FALSE(bytesOf(image).empty()) << lastError();
        g_object_unref(image);
        ASSERT_EQ(log.messages.size(), 1u) << testing::PrintToString(log.messages);
        EXPECT_NE(log.messages[0].find("\"" + path + "\""), std::string::npos)
            << log.messages[0];
        EXPECT_NE(log.messages[0].find("Premature end of JPEG file"), std::string::npos)
            << log.messages[0];
    }
}

} // namespace
