// QorPngSaveTest.cpp (qorVips codecs tests)

#include "QorPng.h"

#include "PngFixtures.h"
#include "QorOperations.h"
#include "TiffFixtures.h"
#include "qorCMM.h"

#include <lcms2.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace
{

// A width x height image of that many bands and format, each sample a small pattern.
VipsImage* pattern(int width, int height, int bands, VipsBandFormat format,
    VipsInterpretation type)
{
    const size_t samples = size_t(width) * size_t(height) * size_t(bands);
    std::vector<uint16_t> wide(samples);
    std::vector<uint8_t> narrow(samples);
    for (size_t i = 0; i < samples; ++i) {
        // The first sample, 0x0102, has two different bytes, so a swapped byte order is visible in
        // the file. Both patterns wrap around at the limit of their type.
        wide[i] = uint16_t(i * 2311 + 0x0102);
        narrow[i] = uint8_t(i * 13 + 5);
    }
    const void* data = format == VIPS_FORMAT_USHORT ? static_cast<const void*>(wide.data())
                                                    : static_cast<const void*>(narrow.data());
    // libvips takes a copy, as both vectors are gone when this function returns.
    VipsImage* image = vips_image_new_from_memory_copy(
        data, samples * vips_format_sizeof(format), width, height, bands, format);
    // Set by hand after creation, since the constructor is given only bands and format. The
    // resolution is in pixels per millimetre, so the writer should store 11811 and 5906 per metre.
    image->Type = type;
    image->Xres = 11.811;
    image->Yres = 5.906;
    return image;
}

// A file that cannot be opened gives an empty string, so callers assert that the write succeeded
// before they compare.
std::string savedFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Checksum of a locked built-in profile: 2 RGB, 3 grey.
int lockedProfile(int id, std::vector<uint8_t>& bytes)
{
    qorCMMProfile profile = qorCMM_LoadStandardProfile(id);
    // Locked before the handle is closed: the tests keep only the checksum, and the writer must
    // still find the profile in the cache by it.
    qorCMM_LockProfile(profile, 1);
    int64_t size = 0;
    const uint8_t* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    bytes.assign(data, data + size);
    const int checksum = int(qorCMM_ChecksumProfile(profile));
    qorCMM_CloseProfile(&profile);
    return checksum;
}

// libpng refuses the 3144-byte HP-Microsoft "sRGB IEC61966-2.1" profile (media-relative) that
// many TIFF and JPEG files carry, recognising it by length, intent, Adler-32 and CRC-32 and an
// empty profile ID. This builds a profile that passes the same test: Little CMS's sRGB with
// that intent, padded to that length, the padding chosen to give both checksums.
const uint32_t kIncorrectLength = 3144;
// The low half of an Adler-32 is 1 plus the sum of the bytes and the high half is the running
// total of those sums, both modulo 65521. Here they are 0xf3fc = 62460 and 0x0398 = 920, the two
// targets matchAdler() works towards.
const uint32_t kIncorrectAdler = 0x0398f3fc;
const uint32_t kIncorrectCrc = 0xf29e526d;

// ICC header fields have their high byte first: 3144 is 0x0C48, stored as 00 00 0C 48.
void putBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

uint32_t adlerOf(const std::vector<uint8_t>& b)
{
    // The inner call with a null buffer returns the starting value, which is 1 for Adler-32 and
    // not 0.
    return uint32_t(adler32(adler32(0, nullptr, 0), b.data(), uInt(b.size())));
}

uint32_t crcOf(const std::vector<uint8_t>& b)
{
    return uint32_t(crc32(crc32(0, nullptr, 0), b.data(), uInt(b.size())));
}

// Bytes [from, from + count) set so that the whole has the Adler-32 wanted: their sum and
// their sum weighted by distance to the end are fixed modulo 65521.
void matchAdler(std::vector<uint8_t>& b, size_t from, size_t count, uint32_t wanted)
{
    const int64_t M = 65521, L = int64_t(b.size());
    // Zeroed first, so that the checksum taken next covers the other bytes alone and the
    // differences below are exactly what this range has to add.
    std::fill(b.begin() + long(from), b.begin() + long(from + count), 0);
    const uint32_t now = adlerOf(b);
    // Adding the modulus leaves the checksum as it is but puts the sum between 65521 and 131041.
    // The range then has units to move even where the difference is 0. At 255 per byte it fills at
    // most 514 bytes, and the caller gives 1976.
    const int64_t sum = ((int64_t(wanted & 0xffff) - (now & 0xffff)) % M + M) % M + M;
    const int64_t weighted = ((int64_t(wanted >> 16) - (now >> 16)) % M + M) % M;
    // Packed at the front, then units moved right: each step by d adds d to the index sum
    // and takes d from the weighted sum.
    int64_t left = sum;
    // Fills from the front, so a sum of 600 would become 255, 255, 90.
    for (size_t i = from; left > 0; ++i, left -= 255)
        b[i] = uint8_t(std::min<int64_t>(255, left));
    int64_t weight = 0;
    for (size_t i = from; i < from + count; ++i)
        weight += (L - int64_t(i)) * b[i];
    // How far the weighted sum has to fall, brought into 0 to 65520. Moving units to the right can
    // only lower it, so a negative difference is wrapped round.
    int64_t move = ((weight - weighted) % M + M) % M;
    // The last byte filled above: for a sum of 600 it is (600 - 1) / 255 = 2 places after from.
    size_t last = from + size_t((sum - 1) / 255);
    while (move > 0) {
        while (b[last] == 0)
            --last;
        // One unit goes as far right as the remaining distance and the range allow, then back past
        // bytes that are already full. A step is thus never longer than move, which cannot drop
        // below 0.
        size_t to = std::min(last + size_t(move), from + count - 1);
        while (b[to] == 255)
            --to;
        // Each step has to go right, or the loop would make no progress.
        ASSERT_GT(to, last);
        --b[last];
        ++b[to];
        move -= int64_t(to - last);
    }
}

// Triples (0, 2, 0) at from: applying one gives (1, 0, 1), which keeps the Adler-32 and
// changes the CRC-32 linearly; the set applied solves for the CRC wanted.
void matchCrc(std::vector<uint8_t>& b, size_t from, size_t triples, uint32_t wanted)
{
    // The triples used are recorded as bits of one 64-bit mask.
    ASSERT_LE(triples, 64u);
    // effect is the change in the CRC, and used the set of triples that together cause it.
    struct Row { uint32_t effect; uint64_t used; };
    const uint32_t base = crcOf(b);
    std::vector<Row> rows;
    for (size_t t = 0; t < triples; ++t) {
        // Changing 0, 2, 0 to 1, 0, 1 keeps the sum at 2. With weights w + 1, w, w - 1 the
        // weighted sum stays at 2w, so both halves of the Adler-32 hold. For data of equal length
        // the CRC changes caused by separate triples combine by XOR, so each can be measured
        // alone.
        std::vector<uint8_t> changed = b;
        changed[from + 3 * t] ^= 1;
        changed[from + 3 * t + 1] ^= 2;
        changed[from + 3 * t + 2] ^= 1;
        rows.push_back({crcOf(changed) ^ base, uint64_t(1) << t});
    }
    Row target = {base ^ wanted, 0};
    // Gaussian elimination with XOR as addition. For each bit from the top, one row having it is
    // taken out and used to clear it from the other rows and from the target, with the masks
    // combined alongside. A bit that no remaining row has is passed over; if the target still
    // needs it, the check after the loop fails.
    for (int bit = 31; bit >= 0; --bit) {
        auto pivot = std::find_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return (r.effect >> bit) & 1; });
        if (pivot == rows.end())
            continue;
        const Row row = *pivot;
        rows.erase(pivot);
        for (Row& r : rows)
            if ((r.effect >> bit) & 1)
                r = {r.effect ^ row.effect, r.used ^ row.used};
        if ((target.effect >> bit) & 1)
            target = {target.effect ^ row.effect, target.used ^ row.used};
    }
    ASSERT_EQ(target.effect, 0u);
    for (size_t t = 0; t < triples; ++t)
        if ((target.used >> t) & 1) {
            // The same XOR that was measured above, so the combined effect is the wanted
            // difference.
            b[from + 3 * t] ^= 1;
            b[from + 3 * t + 1] ^= 2;
            b[from + 3 * t + 2] ^= 1;
        }
}

std::vector<uint8_t> knownIncorrectSrgbProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSetHeaderRenderingIntent(srgb, INTENT_RELATIVE_COLORIMETRIC);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size needed; the second fills the buffer.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(srgb, bytes.data(), &size);
    cmsCloseProfile(srgb);
    // matchAdler() overwrites bytes from 1024 on, so the real profile has to end before that for
    // its tags to survive.
    EXPECT_LT(size, 1024u);
    bytes.resize(kIncorrectLength, 0);
    putBig32(bytes, 0, kIncorrectLength);
    std::fill(bytes.begin() + 84, bytes.begin() + 100, 0);        // no profile ID
    // 48 triples take the last 144 bytes, from 3000 on. That gives 48 unknowns for the 32 bits of
    // the CRC, which leaves room for triples whose effects depend on one another.
    const size_t triples = 48, crcFrom = kIncorrectLength - 3 * triples;
    for (size_t t = 0; t < triples; ++t)
        bytes[crcFrom + 3 * t + 1] = 2;
    // The order matters. The header edits and the triples must be in place first, because they
    // count towards the Adler-32. Matching that changes the CRC, so the CRC comes last, by changes
    // that keep the Adler-32.
    matchAdler(bytes, 1024, crcFrom - 1024, kIncorrectAdler);
    matchCrc(bytes, crcFrom, triples, kIncorrectCrc);
    // An ASSERT that fails in a helper returns only from that helper, so the result is checked
    // here as well.
    EXPECT_EQ(adlerOf(bytes), kIncorrectAdler);
    EXPECT_EQ(crcOf(bytes), kIncorrectCrc);
    return bytes;
}

// The bytes the cache holds under a checksum, and their own checksum.
int lockedProfileBytes(uint32_t checksum, std::vector<uint8_t>& bytes)
{
    qorCMMProfile profile = qorCMM_GetProfileFromCache(checksum);
    // With nothing cached under the checksum the result is 0 and bytes is left as it was.
    if (!profile)
        return 0;
    int64_t size = 0;
    const uint8_t* data = nullptr;
    qorCMM_GetProfileInformation(profile, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(profile, 3, &data, sizeof data);
    bytes.assign(data, data + size);
    const int result = int(qorCMM_ChecksumProfile(profile));
    qorCMM_CloseProfile(&profile);
    return result;
}

class QorPngSave : public testing::Test
{
protected:
    // A test that provokes an error has to read it through lastError(), which also empties the
    // buffer; any message left over fails the test.
    void TearDown() override { EXPECT_EQ(lastError(), ""); }
    TempFolder folder;
};

TEST_F(QorPngSave, LibvipsReadsOurFilesWithEqualPixels)
{
    const auto U8 = VIPS_FORMAT_UCHAR, U16 = VIPS_FORMAT_USHORT;
    const struct Case { int bands; VipsBandFormat format; VipsInterpretation type; int colourType; } cases[] = {
        {1, U8, VIPS_INTERPRETATION_B_W, PNG_COLOR_TYPE_GRAY},
        {2, U8, VIPS_INTERPRETATION_B_W, PNG_COLOR_TYPE_GRAY_ALPHA},
        {3, U8, VIPS_INTERPRETATION_sRGB, PNG_COLOR_TYPE_RGB},
        {4, U8, VIPS_INTERPRETATION_sRGB, PNG_COLOR_TYPE_RGB_ALPHA},
        {1, U16, VIPS_INTERPRETATION_GREY16, PNG_COLOR_TYPE_GRAY},
        {4, U16, VIPS_INTERPRETATION_RGB16, PNG_COLOR_TYPE_RGB_ALPHA},
    };
    for (const Case& c : cases) {
        // Interlacing changes the order in which rows are stored but must not change the pixels
        // read back.
        for (int interlace : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.bands << " bands, format " << c.format
                                            << ", interlace " << interlace);
            VipsImage* image = pattern(41, 19, c.bands, c.format, c.type);
            const std::string path = folder.path("out.png");
            ASSERT_EQ(qorvips__png_write(image, path.c_str(), 6, interlace), 0) << lastError();
            const PngFacts facts = readPngFacts(path);
            ASSERT_TRUE(facts.read);
            EXPECT_EQ(facts.colourType, c.colourType);
            EXPECT_EQ(facts.depth, c.format == U8 ? 8 : 16);
            EXPECT_EQ(facts.interlace, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
            EXPECT_EQ(facts.physX, 11811u);
            EXPECT_EQ(facts.physY, 5906u);
            EXPECT_EQ(facts.physUnit, PNG_RESOLUTION_METER);
            if (c.format == U16 && !interlace) {
                // Stored most significant byte first: 0x0102 is the first sample.
                ASSERT_GE(facts.firstRow.size(), 2u);
                EXPECT_EQ(facts.firstRow[0], 0x01);
                EXPECT_EQ(facts.firstRow[1], 0x02);
            }
            VipsImage* back = nullptr;
            // Read back with libvips's own loader, so a mistake shared by this library's reader
            // and writer could not cancel out.
            ASSERT_EQ(vips_pngload(path.c_str(), &back, nullptr), 0) << lastError();
            EXPECT_EQ(back->BandFmt, c.format);
            EXPECT_EQ(bytesOf(back), bytesOf(image));
            g_object_unref(back);
            g_object_unref(image);
        }
    }
}

TEST_F(QorPngSave, FileBufferAndNamedSaversAgree)
{
    VipsImage* image = pattern(64, 33, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    const std::string direct = folder.path("direct.png");
    ASSERT_EQ(qorvips__png_write(image, direct.c_str(), 9, 1), 0);

    void* data = nullptr;
    size_t length = 0;
    // The same compression and interlacing as the direct file, so the encoded bytes have to be
    // identical by each route. This buffer belongs to the caller and is released with g_free().
    ASSERT_EQ(qorvips__png_write_buf(image, &data, &length, 9, 1), 0);
    EXPECT_EQ(std::string(static_cast<char*>(data), length), savedFileBytes(direct));
    g_free(data);

    // "x.png:9,1": compression 9 with Adam7, through the saver class.
    const std::string named = folder.path("named.png");
    ASSERT_EQ(qor_vips2png(image, (named + ":9,1").c_str()), 0) << lastError();
    EXPECT_EQ(savedFileBytes(named), savedFileBytes(direct));

    VipsBlob* blob = nullptr;
    ASSERT_EQ(vips_call("qorpngsave_buffer", image, &blob, "compression", 9, "interlace", TRUE,
                        nullptr), 0) << lastError();
    // The bytes belong to the blob, so they are compared before its reference is dropped.
    size_t size = 0;
    const void* bytes = vips_blob_get(blob, &size);
    EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), savedFileBytes(direct));
    vips_area_unref(VIPS_AREA(blob));

    // The owner keeps the encoded bytes alive.
    VipsImage* owner = vips_image_new();
    ASSERT_EQ(qor_vips2bufpng(image, owner, 9, 1, &data, &length), 0);
    // Compared while owner is alive. The data is not freed here, as it goes with owner.
    EXPECT_EQ(std::string(static_cast<char*>(data), length), savedFileBytes(direct));
    g_object_unref(owner);

    // The search goes by file name suffix, and libvips has a PNG saver of its own, so this checks
    // that the class tested here is the one chosen.
    EXPECT_STREQ(vips_nickname_find(g_type_from_name(vips_foreign_find_save(direct.c_str()))),
                 "qorpngsave");
    g_object_unref(image);
}

TEST_F(QorPngSave, SaverClassConvertsToWhatPngHolds)
{
    VipsImage* floats = nullptr;
    ASSERT_EQ(vips_black(&floats, 3, 2, "bands", 3, nullptr), 0);
    VipsImage* lifted = nullptr;
    // vips_black() gives 8-bit zeros; this step makes the floating-point image, each sample being
    // 0 * 1 + 7 = 7.
    ASSERT_EQ(vips_linear1(floats, &lifted, 1.0, 7.0, nullptr), 0);
    const std::string path = folder.path("float.png");
    // The call goes through the saver class, which converts the samples to a format PNG can hold
    // before they are written. The facts read next show 8-bit RGB.
    ASSERT_EQ(vips_call("qorpngsave", lifted, path.c_str(), nullptr), 0) << lastError();
    const PngFacts facts = readPngFacts(path);
    EXPECT_EQ(facts.depth, 8);
    EXPECT_EQ(facts.colourType, PNG_COLOR_TYPE_RGB);
    g_object_unref(lifted);
    g_object_unref(floats);
}

TEST_F(QorPngSave, ProfileEmbeddedWhereItsSpaceFits)
{
    std::vector<uint8_t> rgb, grey;
    const int rgbChecksum = lockedProfile(2, rgb);
    const int greyChecksum = lockedProfile(3, grey);
    const struct Case
    {
        const char* name;
        int bands;
        int checksum;
        // Null means that no profile is expected in the file. The number of colour bands, alpha
        // left aside, has to match the profile's space, so RGB goes with 3 or 4 bands and grey
        // with 1.
        const std::vector<uint8_t>* embedded;
    } cases[] = {
        {"RGB profile on RGB", 3, rgbChecksum, &rgb},
        {"RGB profile on RGBA", 4, rgbChecksum, &rgb},
        {"grey profile on grey", 1, greyChecksum, &grey},
        {"grey profile on RGB", 3, greyChecksum, nullptr},
        {"RGB profile on grey alpha", 2, rgbChecksum, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VipsImage* image = pattern(5, 4, c.bands, VIPS_FORMAT_UCHAR,
                                   c.bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
        vips_image_set_int(image, "qor-icc-checksum", c.checksum);
        const std::string path = folder.path("icc.png");
        // A profile that does not fit is left out without failing the write and without a message,
        // as TearDown() would report one.
        ASSERT_EQ(qorvips__png_write(image, path.c_str(), 6, 0), 0) << lastError();
        VipsImage* back = nullptr;
        ASSERT_EQ(vips_pngload(path.c_str(), &back, nullptr), 0);
        const void* data = nullptr;
        size_t length = 0;
        if (c.embedded) {
            ASSERT_EQ(vips_image_get_blob(back, VIPS_META_ICC_NAME, &data, &length), 0);
            EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                           static_cast<const uint8_t*>(data) + length),
                      *c.embedded);
        }
        else
            EXPECT_FALSE(vips_image_get_typeof(back, VIPS_META_ICC_NAME));
        g_object_unref(back);
        g_object_unref(image);
    }
}

TEST_F(QorPngSave, ProfileLibpngCallsIncorrectIsWritten)
{
    const std::vector<uint8_t> profile = knownIncorrectSrgbProfile();
    // The profile is one libpng refuses by default.
    PngSpec spec;
    spec.raster.assign(spec.rowBytes() * size_t(spec.height), 7);
    spec.profile = profile;
    // A control: were this write to succeed, the profile built above would not trigger libpng's
    // refusal and the rest of the test would prove nothing.
    EXPECT_FALSE(writePng(folder.path("plain.png"), spec));

    qorCMMProfile handle = qorCMM_LoadProfileFromBuffer(profile.data(), long(profile.size()));
    ASSERT_NE(handle, nullptr);
    qorCMM_LockProfile(handle, 1);
    const int checksum = int(qorCMM_ChecksumProfile(handle));
    qorCMM_CloseProfile(&handle);
    // The cache is keyed by CRC-32, which every such profile shares: one locked earlier in
    // the process stands for this one, and its bytes are the ones written.
    std::vector<uint8_t> cachedBytes;
    EXPECT_EQ(lockedProfileBytes(uint32_t(checksum), cachedBytes), checksum);
    spec.profile = cachedBytes;
    // The control is repeated with the cached bytes, because those are what the writer will embed
    // and they may differ from the profile built above.
    EXPECT_FALSE(writePng(folder.path("plain.png"), spec));
    VipsImage* image = pattern(6, 5, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    vips_image_set_int(image, "qor-icc-checksum", checksum);
    const std::string path = folder.path("srgb.png");
    ASSERT_EQ(qorvips__png_write(image, path.c_str(), 6, 0), 0) << lastError();
    VipsImage* back = nullptr;
    ASSERT_EQ(vips_pngload(path.c_str(), &back, nullptr), 0) << lastError();
    const void* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(back, VIPS_META_ICC_NAME, &data, &length), 0);
    // The embedded bytes must come back unaltered, so avoiding the refusal by changing or dropping
    // the profile would fail here.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                   static_cast<const uint8_t*>(data) + length),
              cachedBytes);
    EXPECT_EQ(bytesOf(back), bytesOf(image));
    g_object_unref(back);
    g_object_unref(image);
}

TEST_F(QorPngSave, FailuresAndTheUncachedProfile)
{
    VipsImage* image = pattern(3, 2, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    const std::string path = folder.path("out.png");
    EXPECT_EQ(qorvips__png_write(image, path.c_str(), 10, 0), -1);
    EXPECT_EQ(lastError(), "vips2png: compress should be in [0,9]\n");
    void* data = nullptr;
    // The length pointer is null, so this also relies on the compression being checked before any
    // output is written.
    EXPECT_EQ(qorvips__png_write_buf(image, &data, nullptr, -1, 0), -1);
    EXPECT_EQ(lastError(), "vips2png: compress should be in [0,9]\n");
    size_t length = 0;
    // The image serves as its own owner, and the failed call must leave it usable for the writes
    // that follow.
    EXPECT_EQ(qor_vips2bufpng(image, image, 10, 0, &data, &length), -1);
    EXPECT_EQ(lastError(), "vips2png: compress should be in [0,9]\n");
    EXPECT_EQ(qorvips__png_write(image, folder.path("no/such/dir.png").c_str(), 6, 0), -1);
    EXPECT_NE(lastError().find("vips2png: unable to write \""), std::string::npos);

    // No checksum in the cache: reported, and the file is still written.
    vips_image_set_int(image, "qor-icc-checksum", 0x1234567);
    EXPECT_EQ(qorvips__png_write(image, path.c_str(), 6, 0), 0);
    // The whole text is compared, so exactly one message may be reported even though the write
    // returns 0.
    EXPECT_EQ(lastError(), "embed_profile_meta: unable to read profile\n");
    EXPECT_TRUE(readPngFacts(path).read);
    g_object_unref(image);

    // PNG colour types hold at most four channels, so five bands must be refused outright, unlike
    // a missing profile.
    VipsImage* five = pattern(3, 2, 5, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND);
    EXPECT_EQ(qorvips__png_write(five, path.c_str(), 6, 0), -1);
    EXPECT_NE(lastError().find("vips2png"), std::string::npos);
    g_object_unref(five);
}

} // namespace
