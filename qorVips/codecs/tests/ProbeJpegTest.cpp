// ProbeJpegTest.cpp (qorVips codecs tests)
// The JPEG loaders and savers seen from outside: files written here with libjpeg, output
// parsed marker by marker.

#include "QorJpeg.h"
#include "QorOperations.h"
#include "qorCMM.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libexif/exif-tag.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// One marker segment outside its framing: `code` is the second marker byte (0xE0 for APP0), and
// `payload` leaves out the marker and the two length bytes. makeJpeg writes segments from this
// form and parseMarkers returns them in it, so payloads put in and read back compare directly.
struct Marker
{
    int code;
    Bytes payload;
};

// Recipe for makeJpeg. A test sets the fields it is about and leaves the rest alone. Several tests
// check for 16 x 16 x 3 bytes of pixels from an untouched spec, so changing the default size or
// component count breaks them.
struct JpegSpec
{
    int width = 16;
    int height = 16;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    bool jfif = true;
    // JFIF unit code: 0 means the densities are just an aspect ratio, 1 means dots per inch, 2
    // means dots per centimetre.
    int densityUnit = 0;
    int xDensity = 1;
    int yDensity = 1;
    bool adobe = false;
    bool progressive = false;
    // Extra segments, written in vector order. Tests rely on that order, for example to store ICC
    // chunks out of sequence.
    std::vector<Marker> markers;
    // Sample of component c at (x, y).
    int (*sample)(int x, int y, int c) = nullptr;
};

// The mask wraps the ramp into a byte: x = 20, y = 0, c = 0 gives 260, stored as 4. The 50 per
// component keeps the bands apart, so swapped bands show up. Both makeJpeg and makeImage fill from
// it.
int defaultSample(int x, int y, int c)
{
    return (x * 13 + y * 7 + c * 50) & 0xFF;
}

// Compresses the spec to memory with libjpeg itself, so the loaders are tested on input that this
// library's saver had no part in. The standard error manager ends the process on a fatal libjpeg
// error, so a spec must be one that libjpeg accepts; broken files are made afterwards by cutting
// or patching the result.
Bytes makeJpeg(const JpegSpec& spec)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // libjpeg allocates and regrows this buffer itself. `mem` and `memSize` hold the final values
    // only after jpeg_finish_compress, and the buffer is then the caller's to free().
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = spec.components;
    cinfo.in_color_space = spec.space;
    // Must follow in_color_space, from which it picks the stored colour space, and must come
    // before the settings below, because it resets the JFIF, Adobe and density fields to its own
    // defaults.
    jpeg_set_defaults(&cinfo);
    // Quality 100 brings the quantisation steps down to 1, so decoded samples stay close to what
    // the sample function gave.
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_JFIF_header = spec.jfif;
    cinfo.density_unit = spec.densityUnit;
    cinfo.X_density = spec.xDensity;
    cinfo.Y_density = spec.yDensity;
    cinfo.write_Adobe_marker = spec.adobe;
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    // Writes SOI and the JFIF and Adobe headers. libjpeg accepts extra markers only between this
    // call and the first scanline, so they land after those headers and ahead of the tables and
    // the frame.
    jpeg_start_compress(&cinfo, TRUE);
    for (const Marker& m : spec.markers)
        jpeg_write_marker(&cinfo, m.code, m.payload.data(), m.payload.size());
    auto sample = spec.sample ? spec.sample : defaultSample;
    // One interleaved row, reused for each scanline; component c of pixel x sits at x * components
    // + c.
    Bytes row(spec.width * spec.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = cinfo.next_scanline;
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.components; ++c)
                row[x * spec.components + c] = sample(x, y, c);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied before the free below, since `mem` is libjpeg's allocation and the vector needs its
    // own.
    Bytes out(mem, mem + memSize);
    free(mem);
    return out;
}

// Markers between SOI and SOS.
std::vector<Marker> parseMarkers(const Bytes& b)
{
    std::vector<Marker> out;
    // Starts past the two bytes of SOI, which has no length field.
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        int code = b[i + 1];
        // The big-endian length counts its own two bytes but not the marker. For FF E0 00 10 at
        // offset 2, len is 16, the payload is the 14 bytes from offset 6, and the next marker is
        // at 20.
        size_t len = (b[i + 2] << 8) | b[i + 3];
        // Stops at SOS because entropy-coded data without a length follows it. A length below 2 or
        // past the end also stops the walk, and the segments found so far are returned.
        if (code == 0xDA || len < 2 || i + 2 + len > b.size())
            break;
        out.push_back({code, Bytes(b.begin() + i + 4, b.begin() + i + 2 + len)});
        i += 2 + len;
    }
    return out;
}

// Keeps file order, which the ICC and EXIF tests depend on when they index the result or join the
// payloads.
std::vector<Marker> markersOf(const Bytes& b, int code)
{
    std::vector<Marker> all = parseMarkers(b), out;
    for (Marker& m : all)
        if (m.code == code)
            out.push_back(std::move(m));
    return out;
}

// Compares without the terminating zero of `text`; a payload shorter than the text gives false
// instead of reading past its end.
bool startsWith(const Bytes& b, const char* text)
{
    size_t n = strlen(text);
    return b.size() >= n && memcmp(b.data(), text, n) == 0;
}

// Maps a position in JPEG's zigzag order, the order a DQT segment uses, to a row-by-row index. The
// third stored value (k = 2) belongs at index 8, the start of the second row.
const int kNaturalOrder[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19,
    26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22,
    15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantisation table `id` in natural order.
std::vector<int> qtable(const Bytes& file, int id)
{
    // One DQT segment may hold several tables back to back, so the inner loop steps through the
    // payload table by table: 65 bytes for an 8-bit table, 129 for a 16-bit one. It expects whole
    // tables. The first table with the wanted id is returned.
    for (const Marker& m : markersOf(file, 0xDB)) {
        size_t i = 0;
        while (i < m.payload.size()) {
            // The high four bits tell the entry size (0 for one byte, otherwise two bytes, high
            // byte first) and the low four bits are the table id.
            int pq = m.payload[i] >> 4, tq = m.payload[i] & 15;
            ++i;
            std::vector<int> t(64);
            for (int k = 0; k < 64; ++k) {
                int v = pq ? (m.payload[i] << 8 | m.payload[i + 1]) : m.payload[i];
                i += pq ? 2 : 1;
                t[kNaturalOrder[k]] = v;
            }
            if (tq == id)
                return t;
        }
    }
    // An id that is not in the file gives an empty vector, which is why callers assert a size of
    // 64 before they index.
    return {};
}

// The process id keeps test processes running side by side apart, and the counter keeps names
// apart within one process: the first ".jpg" name in process 123 ends in 123-0.jpg. Nothing is
// created here; callers write the file and unlink it.
std::string tempName(const char* suffix)
{
    static int counter = 0;
    return "/tmp/probejpeg-" + std::to_string(getpid()) + "-" + std::to_string(counter++) +
        suffix;
}

// ASSERT_NE needs a void function and returns from this helper alone, so after a failed open the
// calling test carries on without its file.
void writeFile(const std::string& name, const Bytes& b)
{
    FILE* f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty vector may have a null data pointer; skipping the write still leaves an empty file,
    // which the hostile input and signature tests need.
    if (!b.empty())
        fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// A file that can't be opened reads as empty, the same as a file with no bytes.
Bytes readFile(const std::string& name)
{
    Bytes b;
    FILE* f = fopen(name.c_str(), "rb");
    if (!f)
        return b;
    // An int, so that the byte 0xFF stays distinct from EOF; a char would end the read at the
    // first marker.
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return b;
}

// Hands over the libvips error text and empties the buffer, so that the next check sees just its
// own messages. A second call straight after the first returns an empty string.
std::string errorText()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}

// Loads with "qorjpegload" and reads every pixel; null on failure.
VipsImage* loadFile(const std::string& name, int shrink = 1)
{
    // The call sets up the operation and reads the header. Faults in the scan data can appear
    // later, when the pixels are asked for, as TruncatedScanFailsTheRead shows. The caller owns
    // the returned reference.
    VipsImage* out = nullptr;
    if (vips_call("qorjpegload", name.c_str(), &out, "shrink", shrink, nullptr))
        return nullptr;
    return out;
}

// Calls the plain buffer reader instead of the operation class. The return value and `*keep` are
// the same image with one reference between them, so callers hand `keep` to an Unref and must not
// release the return value as well. On failure both are null.
VipsImage* loadBytes(const Bytes& b, VipsImage** keep)
{
    VipsImage* out = vips_image_new();
    *keep = out;
    if (qorvips__jpeg_read_buffer(b.data(), b.size(), out, false, 1, false)) {
        g_object_unref(out);
        *keep = nullptr;
        return nullptr;
    }
    return out;
}

// Drops one reference at the end of the scope, including when an ASSERT returns early. Null is
// accepted, so a failed load can be wrapped before it is checked. Don't copy one: both copies
// would release the same reference.
struct Unref
{
    VipsImage* im;
    ~Unref()
    {
        if (im)
            g_object_unref(im);
    }
};

// Writing to memory evaluates the whole image, so this is where lazy decoding really happens. An
// empty result means that the read failed, and tests use it as that signal.
Bytes pixels(VipsImage* im)
{
    size_t size = 0;
    void* mem = vips_image_write_to_memory(im, &size);
    if (!mem)
        return {};
    Bytes out(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
    g_free(mem);
    return out;
}

// Builds an APP2 segment with a 14-byte header: the identifier with its terminating zero (12
// bytes), the sequence number and the chunk count. The numbers are not checked, so tests can pass
// impossible ones such as 0 of 0.
Marker iccChunk(int seq, int count, const Bytes& part)
{
    Marker m{JPEG_APP0 + 2, {}};
    const char head[] = "ICC_PROFILE";
    m.payload.assign(head, head + 12);
    m.payload.push_back(seq);
    m.payload.push_back(count);
    m.payload.insert(m.payload.end(), part.begin(), part.end());
    return m;
}

// Asks for the size first and then for a pointer to the profile's data, and copies the bytes
// before the profile is closed.
Bytes srgbProfileBytes()
{
    qorCMMProfile p = qorCMM_LoadStandardProfile(2);
    int64_t size = 0;
    const void* data = nullptr;
    qorCMM_GetProfileInformation(p, 2, &size, sizeof size);
    qorCMM_GetProfileInformation(p, 3, &data, sizeof data);
    Bytes out(static_cast<const unsigned char*>(data),
        static_cast<const unsigned char*>(data) + size);
    qorCMM_CloseProfile(&p);
    return out;
}

// Bitwise CRC-32 with the reflected polynomial, worked out here so that the checksum the loader
// stores is compared with a value made independently. Empty input gives 0, as the initial and
// final inversions cancel.
uint32_t crc32Of(const Bytes& b)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : b) {
        crc ^= c;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied exactly when a one is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A uchar image of the given bands, filled from defaultSample.
VipsImage* makeImage(int width, int height, int bands, VipsInterpretation interp)
{
    // Widening to size_t before multiplying keeps a large width * height * bands from overflowing
    // int.
    Bytes data(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bands; ++c)
                data[(size_t(y) * width + x) * bands + c] = defaultSample(x, y, c);
    // Copies the samples, so the local vector may go away. The second step, vips_copy, is there to
    // set the interpretation, and its result holds its own reference to this image, which is why
    // `mem` can be released at once.
    VipsImage* mem =
        vips_image_new_from_memory_copy(data.data(), data.size(), width, height, bands,
            VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    vips_copy(mem, &out, "interpretation", interp, nullptr);
    g_object_unref(mem);
    return out;
}

// Runs the plain buffer saver and takes its output into a vector, freeing the library's copy. An
// empty result means failure, with the reason left in the error buffer. A null profile leaves the
// choice to the image's own metadata.
Bytes saveBuffer(VipsImage* in, int Q, const char* profile = nullptr)
{
    void* data = nullptr;
    size_t length = 0;
    if (qorvips__jpeg_write_buffer(in, &data, &length, Q, profile))
        return {};
    Bytes out(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
    g_free(data);
    return out;
}

// ---- Loader ---------------------------------------------------------------------------------

TEST(ProbeJpegLoad, ShrinkFactors)
{
    JpegSpec spec;
    // An odd size makes the rounding visible: 1001 / 2, / 4 and / 8 are 500.5, 250.25 and 125.125,
    // so the expected sizes are 501, 251 and 126.
    spec.width = spec.height = 1001;
    std::string name = tempName(".jpg");
    writeFile(name, makeJpeg(spec));

    // A factor of 3 must be refused with its own message, not moved to a neighbouring factor.
    // Taking the error text also clears it for the cases that follow.
    VipsImage* im = loadFile(name, 3);
    EXPECT_EQ(im, nullptr);
    EXPECT_NE(errorText().find("bad shrink factor 3"), std::string::npos);
    if (im)
        g_object_unref(im);

    struct Case
    {
        int shrink, size;
    } cases[] = {{1, 1001}, {2, 501}, {4, 251}, {8, 126}};
    for (const Case& c : cases) {
        Unref u{loadFile(name, c.shrink)};
        ASSERT_NE(u.im, nullptr) << c.shrink << errorText();
        EXPECT_EQ(vips_image_get_width(u.im), c.size) << c.shrink;
        EXPECT_EQ(vips_image_get_height(u.im), c.size) << c.shrink;
        EXPECT_EQ(pixels(u.im).size(), size_t(c.size) * c.size * 3) << c.shrink;
    }
    unlink(name.c_str());
}

// Uses libvips' own JPEG loader as the reference and asks for identical bytes, not merely close
// ones, for colour, grey and progressive input at four shrink factors.
TEST(ProbeJpegLoad, PixelsMatchLibvipsLoader)
{
    struct Case
    {
        int components;
        J_COLOR_SPACE space;
        VipsInterpretation interp;
        bool progressive;
    } cases[] = {{3, JCS_RGB, VIPS_INTERPRETATION_sRGB, false},
        {1, JCS_GRAYSCALE, VIPS_INTERPRETATION_B_W, false},
        {3, JCS_RGB, VIPS_INTERPRETATION_sRGB, true}};
    for (const Case& c : cases) {
        JpegSpec spec;
        // Neither 203 nor 97 divides by 2, 4 or 8, so each reduction has a partial edge in both
        // directions.
        spec.width = 203;
        spec.height = 97;
        spec.components = c.components;
        spec.space = c.space;
        spec.progressive = c.progressive;
        std::string name = tempName(".jpg");
        writeFile(name, makeJpeg(spec));
        for (int shrink : {1, 2, 4, 8}) {
            Unref ours{loadFile(name, shrink)};
            ASSERT_NE(ours.im, nullptr) << errorText();
            VipsImage* theirs = nullptr;
            ASSERT_EQ(vips_jpegload(name.c_str(), &theirs, "shrink", shrink, nullptr), 0);
            Unref t{theirs};
            EXPECT_EQ(vips_image_get_interpretation(ours.im), c.interp);
            // libjpeg rounds the scaled size up; libvips' loader drops the partial edge.
            EXPECT_EQ(vips_image_get_width(ours.im), (203 + shrink - 1) / shrink);
            EXPECT_EQ(vips_image_get_height(ours.im), (97 + shrink - 1) / shrink);
            EXPECT_EQ(vips_image_get_bands(ours.im), c.components);
            // The two loaders differ in size at a partial edge, so ours is cropped to theirs
            // before the bytes are compared. At shrink 8 ours is 26 x 13 and theirs 25 x 12.
            VipsImage* common = nullptr;
            ASSERT_EQ(vips_crop(ours.im, &common, 0, 0, vips_image_get_width(theirs),
                          vips_image_get_height(theirs), nullptr),
                0);
            Unref cm{common};
            EXPECT_TRUE(pixels(common) == pixels(theirs))
                << c.components << " shrink " << shrink << " progressive " << c.progressive;
        }
        unlink(name.c_str());
    }
}

TEST(ProbeJpegLoad, CmykInversionFollowsAdobeMarker)
{
    // libjpeg always writes the Adobe marker for CMYK; without it the file is cut by hand.
    JpegSpec spec;
    spec.components = 4;
    spec.space = JCS_CMYK;
    spec.jfif = false;
    spec.adobe = true;
    // Each band is flat (40, 90, 140, 190), so compression hardly changes it and a tolerance of 2
    // is enough to tell a value from its inverse.
    spec.sample = [](int, int, int c) { return 40 + c * 50; };
    Bytes withAdobe = makeJpeg(spec);
    ASSERT_EQ(markersOf(withAdobe, JPEG_APP0 + 14).size(), 1u);

    // Drop the APP14 segment.
    Bytes without;
    {
        size_t i = 2;
        without.assign(withAdobe.begin(), withAdobe.begin() + 2);
        // Copies segment by segment and leaves out code 0xEE (APP14). The SOS segment is copied
        // like the others, and then the rest of the file goes over unparsed, because scan data has
        // no length field. The loop ends at SOS, which makeJpeg's output contains.
        while (true) {
            int code = withAdobe[i + 1];
            size_t len = (withAdobe[i + 2] << 8) | withAdobe[i + 3];
            if (code != 0xEE)
                without.insert(without.end(), withAdobe.begin() + i,
                    withAdobe.begin() + i + 2 + len);
            if (code == 0xDA) {
                without.insert(without.end(), withAdobe.begin() + i + 2 + len, withAdobe.end());
                break;
            }
            i += 2 + len;
        }
    }
    ASSERT_EQ(markersOf(without, JPEG_APP0 + 14).size(), 0u);

    for (bool adobe : {true, false}) {
        VipsImage* keep = nullptr;
        const Bytes& file = adobe ? withAdobe : without;
        VipsImage* im = loadBytes(file, &keep);
        Unref u{keep};
        ASSERT_NE(im, nullptr) << errorText();
        EXPECT_EQ(vips_image_get_interpretation(im), VIPS_INTERPRETATION_CMYK);
        Bytes px = pixels(im);
        ASSERT_EQ(px.size(), 16u * 16 * 4);
        // Without Adobe marker libjpeg reads the bytes as stored (no Adobe inversion).
        for (int c = 0; c < 4; ++c) {
            int stored = 40 + c * 50;
            // Band 0 must come back as 40 with the marker and as 215 without it, band 3 as 190 or
            // 65. The image is flat, so checking the first pixel is enough.
            int want = adobe ? stored : 255 - stored;
            EXPECT_NEAR(px[c], want, 2) << "adobe " << adobe << " band " << c;
        }
    }
}

TEST(ProbeJpegLoad, Resolution)
{
    // 72 dots per inch in libvips' unit of pixels per millimetre: 72 / 25.4.
    const double defaultRes = 2.834645669291339;
    // Expected values are in pixels per millimetre: 300 per inch is 300 / 25.4, and 118 per
    // centimetre is 11.8. Unit 0 gives no real size, and a density of 1 in either direction is
    // taken as unset for both, so 300 by 1 falls back to the default.
    struct Case
    {
        const char* what;
        bool jfif;
        int unit, x, y;
        double xres, yres;
    } cases[] = {
        {"no JFIF", false, 0, 1, 1, defaultRes, defaultRes},
        {"density 1", true, 1, 1, 1, defaultRes, defaultRes},
        {"dpi", true, 1, 300, 150, 300 / 25.4, 150 / 25.4},
        {"dpcm", true, 2, 118, 59, 11.8, 5.9},
        {"aspect only", true, 0, 2, 3, defaultRes, defaultRes},
        {"one density 1", true, 1, 300, 1, defaultRes, defaultRes},
    };
    for (const Case& c : cases) {
        JpegSpec spec;
        spec.jfif = c.jfif;
        spec.densityUnit = c.unit;
        spec.xDensity = c.x;
        spec.yDensity = c.y;
        std::string name = tempName(".jpg");
        writeFile(name, makeJpeg(spec));
        Unref u{loadFile(name)};
        ASSERT_NE(u.im, nullptr) << c.what << errorText();
        EXPECT_DOUBLE_EQ(u.im->Xres, c.xres) << c.what;
        EXPECT_DOUBLE_EQ(u.im->Yres, c.yres) << c.what;
        unlink(name.c_str());
    }
    vips_error_clear();
}

TEST(ProbeJpegLoad, IccChunksJoinedInSequenceOrder)
{
    Bytes icc = srgbProfileBytes();
    ASSERT_GT(icc.size(), 30u);
    // The third piece takes the remainder of the division, so the three pieces together give back
    // the whole profile whatever its size.
    size_t third = icc.size() / 3;
    Bytes p1(icc.begin(), icc.begin() + third), p2(icc.begin() + third, icc.begin() + 2 * third),
        p3(icc.begin() + 2 * third, icc.end());

    JpegSpec spec;
    // Stored as 3, 1, 2: a loader that joined in file order would get a different CRC.
    spec.markers = {iccChunk(3, 3, p3), iccChunk(1, 3, p1), iccChunk(2, 3, p2)};
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr) << errorText();
    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(im, "qor-icc-checksum", &checksum), 0);
    // The image item is a signed int, so a CRC with its top bit set reads as negative; the cast
    // restores it. The next line makes sure the image carries this checksum in place of the usual
    // profile blob.
    EXPECT_EQ(uint32_t(checksum), crc32Of(icc));
    EXPECT_FALSE(vips_image_get_typeof(im, "icc-profile-data"));
}

TEST(ProbeJpegLoad, HostileIccChunksLoad)
{
    // Missing sequence 2, sequence 255, sequence 0 and a bare header: only the first chunk
    // is joined, which is no profile; the image itself still loads.
    Bytes icc = srgbProfileBytes();
    Bytes p1(icc.begin(), icc.begin() + 100), rest(icc.begin() + 100, icc.end());
    JpegSpec spec;
    Marker bare = iccChunk(1, 1, {});
    bare.payload.resize(14);
    // The sequence starts well but has no second chunk, and the other numbers fall outside a
    // normal run. The last segment is a 14-byte header with no profile data after it.
    spec.markers = {iccChunk(1, 3, p1), iccChunk(3, 3, rest), iccChunk(255, 255, rest),
        iccChunk(0, 0, rest), bare};
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr) << errorText();
    EXPECT_EQ(pixels(im).size(), 16u * 16 * 3);
    int checksum = 0;
    // The checksum item may be absent. If it is there, it must neither equal the CRC of the
    // complete profile nor lead to a profile in the cache.
    if (vips_image_get_typeof(im, "qor-icc-checksum")) {
        vips_image_get_int(im, "qor-icc-checksum", &checksum);
        // No profile could be made, so no real checksum may be claimed.
        EXPECT_NE(uint32_t(checksum), crc32Of(icc));
        EXPECT_EQ(qorCMM_GetProfileFromCache(uint32_t(checksum)), nullptr);
    }
    vips_error_clear();
}

// An APP13 segment: the identifier with its terminating zero takes 14 bytes, and `body` follows.
// The loader is expected to strip that header from each segment, so the resource data can run on
// across markers.
Marker photoshop(const Bytes& body)
{
    Marker m{JPEG_APP0 + 13, {}};
    const char head[] = "Photoshop 3.0";
    m.payload.assign(head, head + 14);
    m.payload.insert(m.payload.end(), body.begin(), body.end());
    return m;
}

TEST(ProbeJpegLoad, PhotoshopSectionsJoinedFromFileOnly)
{
    // One 8BIM block (id 1005, 16 bytes of data) split across two markers.
    Bytes block = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
    for (int i = 0; i < 16; ++i)
        block.push_back(i);
    // The cut at byte 10 falls inside the four-byte length field at offsets 8 to 11, so neither
    // half can be understood alone; the halves must be joined before they mean anything.
    Bytes a(block.begin(), block.begin() + 10), b(block.begin() + 10, block.end());
    JpegSpec spec;
    spec.markers = {photoshop(a), photoshop(b)};
    Bytes file = makeJpeg(spec);

    std::string name = tempName(".jpg");
    writeFile(name, file);
    {
        Unref u{loadFile(name)};
        ASSERT_NE(u.im, nullptr) << errorText();
        const void* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(vips_image_get_blob(u.im, "photoshop-resources-data", &data, &length), 0);
        EXPECT_EQ(Bytes(static_cast<const unsigned char*>(data),
                      static_cast<const unsigned char*>(data) + length),
            block);
    }
    unlink(name.c_str());

    // The same bytes loaded from memory must not carry the resource blob: it is attached on the
    // file path alone.
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(file, &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr);
    EXPECT_FALSE(vips_image_get_typeof(im, "photoshop-resources-data"));
}

TEST(ProbeJpegLoad, MultiscanFlag)
{
    for (bool progressive : {false, true}) {
        JpegSpec spec;
        spec.progressive = progressive;
        VipsImage* keep = nullptr;
        VipsImage* im = loadBytes(makeJpeg(spec), &keep);
        Unref u{keep};
        ASSERT_NE(im, nullptr);
        int multiscan = -1;
        ASSERT_EQ(vips_image_get_int(im, "jpeg-multiscan", &multiscan), 0);
        EXPECT_EQ(multiscan, progressive ? 1 : 0);
    }
}

// EXIF data with resolution entries in IFD 0, optionally with a thumbnail.
Bytes makeExif(int unit, unsigned xres, bool thumbnail, const char* description = nullptr)
{
    ExifData* ed = exif_data_new();
    // Set before entries are added, because exif_entry_initialize writes its values in the data's
    // byte order, and the explicit Intel order used below has to agree with it.
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    ExifContent* ifd0 = ed->ifd[EXIF_IFD_0];
    // The entry joins the directory before it is initialised, since initialisation looks up the
    // byte order through its parent. The directory then holds its own reference, so the returned
    // pointer stays valid after the unref, until `ed` is released.
    auto add = [&](ExifTag tag) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(ifd0, e);
        exif_entry_initialize(e, tag);
        exif_entry_unref(e);
        return e;
    };
    ExifEntry* x = add(EXIF_TAG_X_RESOLUTION);
    ExifEntry* y = add(EXIF_TAG_Y_RESOLUTION);
    ExifEntry* u = add(EXIF_TAG_RESOLUTION_UNIT);
    exif_set_rational(x->data, EXIF_BYTE_ORDER_INTEL, {xres, 1});
    exif_set_rational(y->data, EXIF_BYTE_ORDER_INTEL, {xres, 1});
    exif_set_short(u->data, EXIF_BYTE_ORDER_INTEL, unit);
    if (description) {
        ExifEntry* d = exif_entry_new();
        exif_content_add_entry(ifd0, d);
        d->tag = EXIF_TAG_IMAGE_DESCRIPTION;
        d->format = EXIF_FORMAT_ASCII;
        // The terminating zero counts as a component, so "abc" gives 4 components and 4 bytes. The
        // data comes from malloc because libexif frees it with the entry.
        d->components = strlen(description) + 1;
        d->size = d->components;
        d->data = static_cast<unsigned char*>(malloc(d->size));
        memcpy(d->data, description, d->size);
        exif_entry_unref(d);
    }
    Bytes thumb;
    if (thumbnail) {
        JpegSpec small;
        small.width = small.height = 8;
        thumb = makeJpeg(small);
        // The thumbnail is a small JPEG of its own. The EXIF data takes over this allocation and
        // frees it in exif_data_unref.
        ed->data = static_cast<unsigned char*>(malloc(thumb.size()));
        memcpy(ed->data, thumb.data(), thumb.size());
        ed->size = thumb.size();
    }
    unsigned char* buf = nullptr;
    unsigned int size = 0;
    // The saved block starts with the "Exif" identifier and its two zero bytes, so it can be used
    // directly as an APP1 payload.
    exif_data_save_data(ed, &buf, &size);
    exif_data_unref(ed);
    Bytes out(buf, buf + size);
    free(buf);
    return out;
}

TEST(ProbeJpegLoad, ExifUnknownUnitKeepsJfifResolution)
{
    // EXIF uses 2 for inches and 3 for centimetres; 1 and 4 are neither, so the value 118 has no
    // usable scale. The JFIF density of 254 per inch must then stand: 254 / 25.4 = 10 pixels per
    // millimetre.
    for (int unit : {1, 4}) {
        JpegSpec spec;
        spec.densityUnit = 1;
        spec.xDensity = spec.yDensity = 254;
        spec.markers = {{JPEG_APP0 + 1, makeExif(unit, 118, true)}};
        VipsImage* keep = nullptr;
        VipsImage* im = loadBytes(makeJpeg(spec), &keep);
        Unref u{keep};
        ASSERT_NE(im, nullptr) << errorText();
        EXPECT_DOUBLE_EQ(im->Xres, 10.0) << unit;
        EXPECT_DOUBLE_EQ(im->Yres, 10.0) << unit;
    }
}

TEST(ProbeJpegLoad, ExifResolutionOnlyWithThumbnail)
{
    // The two sources disagree on purpose: EXIF says 118 per centimetre, 11.8 per millimetre,
    // while JFIF says 254 per inch, 10 per millimetre. The result shows which one was used. The
    // raw EXIF blob must be kept byte for byte in both cases.
    for (bool thumbnail : {true, false}) {
        JpegSpec spec;
        spec.densityUnit = 1;
        spec.xDensity = spec.yDensity = 254;
        Bytes exif = makeExif(3, 118, thumbnail);
        spec.markers = {{JPEG_APP0 + 1, exif}};
        VipsImage* keep = nullptr;
        VipsImage* im = loadBytes(makeJpeg(spec), &keep);
        Unref u{keep};
        ASSERT_NE(im, nullptr) << errorText();
        const void* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(vips_image_get_blob(im, "exif-data", &data, &length), 0);
        EXPECT_EQ(Bytes(static_cast<const unsigned char*>(data),
                      static_cast<const unsigned char*>(data) + length),
            exif);
        EXPECT_DOUBLE_EQ(im->Xres, thumbnail ? 11.8 : 10.0) << thumbnail;
        EXPECT_EQ(bool(vips_image_get_typeof(im, "jpeg-thumbnail-data")), thumbnail);
        // Item names are "exif-" plus libexif's title for the tag. The title is asked for at run
        // time, as libexif may translate it.
        std::string title = std::string("exif-") + exif_tag_get_title(EXIF_TAG_X_RESOLUTION);
        EXPECT_EQ(bool(vips_image_get_typeof(im, title.c_str())), thumbnail) << title;
    }
}

TEST(ProbeJpegLoad, ExifZeroDenominatorResolution)
{
    // XResolution 118/0 with a thumbnail: the image's resolution must stay a number.
    JpegSpec spec;
    Bytes exif = makeExif(3, 118, true);
    ExifData* ed = exif_data_new_from_data(exif.data(), exif.size());
    ExifEntry* x = exif_data_get_entry(ed, EXIF_TAG_X_RESOLUTION);
    // makeExif fixes the denominator at 1, so its output is parsed, patched and saved again. The
    // value goes in with the byte order the parsed data reports.
    exif_set_rational(x->data, exif_data_get_byte_order(ed), {118, 0});
    unsigned char* buf = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &buf, &size);
    exif_data_unref(ed);
    spec.markers = {{JPEG_APP0 + 1, Bytes(buf, buf + size)}};
    free(buf);
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr) << errorText();
    EXPECT_TRUE(std::isfinite(im->Xres)) << im->Xres;
    EXPECT_GT(im->Xres, 0.0);
    vips_error_clear();
}

TEST(ProbeJpegLoad, ManyPhotoshopMarkersAndDuplicateIccChunks)
{
    // More APP13 markers than are kept, and sequence 1 of the profile twice.
    Bytes icc = srgbProfileBytes();
    JpegSpec spec;
    // 1005 segments of 4 bytes each would make 4020 bytes. The expected 4000 means that the first
    // thousand or so are bounded at exactly 1000 segments, while the load still succeeds.
    for (int i = 0; i < 1005; ++i)
        spec.markers.push_back(photoshop(Bytes(4, static_cast<unsigned char>(i))));
    // Both chunks claim to be number 1 of 1: first 50 filler bytes, then the real profile. The
    // checksum must be that of the later one, so a repeated sequence number replaces the earlier
    // chunk.
    spec.markers.push_back(iccChunk(1, 1, Bytes(50, 7)));
    spec.markers.push_back(iccChunk(1, 1, icc));
    std::string name = tempName(".jpg");
    writeFile(name, makeJpeg(spec));
    Unref u{loadFile(name)};
    ASSERT_NE(u.im, nullptr) << errorText();
    const void* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_image_get_blob(u.im, "photoshop-resources-data", &data, &length), 0);
    EXPECT_EQ(length, 4000u);
    EXPECT_EQ(pixels(u.im).size(), 16u * 16 * 3) << errorText();
    int checksum = 0;
    ASSERT_EQ(vips_image_get_int(u.im, "qor-icc-checksum", &checksum), 0);
    EXPECT_EQ(uint32_t(checksum), crc32Of(icc));
    unlink(name.c_str());
    vips_error_clear();
}

TEST(ProbeJpegLoad, BufferClassKeepsItsBytes)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    Bytes file = makeJpeg(spec);
    void* copy = g_memdup2(file.data(), file.size());
    // The free callback wipes the first 16 bytes before releasing the memory, which destroys the
    // JPEG header. A loader that dropped the blob too early would then be reading spoiled data.
    VipsBlob* blob = vips_blob_new(
        [](void* p, void*) {
            memset(p, 0, 16);
            g_free(p);
            return 0;
        },
        copy, file.size());
    VipsImage* out = nullptr;
    ASSERT_EQ(vips_call("qorjpegload_buffer", blob, &out, nullptr), 0) << errorText();
    // The test gives up its reference before the pixels are read, so the load operation has to
    // hold one of its own until decoding is over.
    vips_area_unref(VIPS_AREA(blob));
    Unref u{out};
    EXPECT_EQ(pixels(out).size(), 64u * 64 * 3);
}

TEST(ProbeJpegLoad, ForeignLookupFindsOurClasses)
{
    JpegSpec spec;
    std::string name = tempName(".jpg");
    writeFile(name, makeJpeg(spec));
    // libvips has JPEG classes too, so these lookups check which class wins for a real file: the
    // loader is found from the file's content and the saver from the name's suffix.
    const char* loader = vips_foreign_find_load(name.c_str());
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader, "VipsForeignLoadQorJpegFile");
    const char* saver = vips_foreign_find_save(name.c_str());
    ASSERT_NE(saver, nullptr);
    EXPECT_STREQ(saver, "VipsForeignSaveQorJpegFile");
    unlink(name.c_str());
}

TEST(ProbeJpegLoad, HeaderOnlyRead)
{
    JpegSpec spec;
    spec.width = 40;
    spec.height = 24;
    Bytes file = makeJpeg(spec);
    std::string name = tempName(".jpg");
    writeFile(name, file);
    // The size in the header must already be the reduced one: 40 x 24 at shrink 8 becomes 5 x 3.
    for (int shrink : {1, 8}) {
        VipsImage* out = vips_image_new();
        ASSERT_EQ(qorvips__jpeg_read_file(name.c_str(), out, true, shrink, false), 0)
            << errorText();
        EXPECT_EQ(vips_image_get_width(out), (40 + shrink - 1) / shrink);
        EXPECT_EQ(vips_image_get_height(out), (24 + shrink - 1) / shrink);
        EXPECT_EQ(vips_image_get_bands(out), 3);
        g_object_unref(out);
    }
    // After a failed read the output image still belongs to the caller, hence the unref below.
    VipsImage* out = vips_image_new();
    EXPECT_EQ(qorvips__jpeg_read_file("/nonexistent/x.jpg", out, true, 1, false), -1);
    EXPECT_FALSE(errorText().empty());
    g_object_unref(out);
    unlink(name.c_str());
}

TEST(ProbeJpegLoad, LongExifTextIsCut)
{
    // Far longer than the limit checked below. The stored string must stay under 256 characters
    // and keep the start of the text, so it is cut at the end.
    std::string longText(2000, 'a');
    JpegSpec spec;
    spec.markers = {{JPEG_APP0 + 1, makeExif(2, 300, true, longText.c_str())}};
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr) << errorText();
    const char* value = nullptr;
    std::string title = std::string("exif-") + exif_tag_get_title(EXIF_TAG_IMAGE_DESCRIPTION);
    ASSERT_EQ(vips_image_get_string(im, title.c_str(), &value), 0) << title;
    EXPECT_LT(strlen(value), 256u);
    EXPECT_EQ(std::string(value, 10), std::string(10, 'a'));
}

TEST(ProbeJpegLoad, GarbageExifAndXmp)
{
    // An "Exif" APP1 whose TIFF header is garbage, then an XMP packet.
    Bytes garbage = {'E', 'x', 'i', 'f', 0, 0, 'Q', 'Q', 1, 2, 3};
    const char xmpText[] = "http://ns.adobe.com/xap/1.0/\0<x/>";
    // The text holds a zero byte after the namespace, so its length comes from sizeof, less the
    // literal's own terminator; strlen would lose the packet.
    Bytes xmp(xmpText, xmpText + sizeof xmpText - 1);
    JpegSpec spec;
    spec.markers = {{JPEG_APP0 + 1, Bytes{'E', 'x', 'i', 'f', 0}}, {JPEG_APP0 + 1, garbage},
        {JPEG_APP0 + 1, xmp}};
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    // Either outcome is accepted for the image. If it does load, the XMP packet must be found
    // behind two other APP1 segments, so those segments have to be told apart by their content and
    // not by position.
    if (im) {
        EXPECT_EQ(pixels(im).size(), 16u * 16 * 3);
        const void* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(vips_image_get_blob(im, "xmp-data", &data, &length), 0);
        EXPECT_EQ(length, xmp.size());
    }
    vips_error_clear();
}

// The file with its frame header's precision, height and width replaced.
Bytes patchFrame(Bytes file, int precision, int height, int width)
{
    // Walks the segments to the baseline (C0) or progressive (C2) frame header. Its payload starts
    // with the precision, then height and width with the high byte first: 60000 becomes EA 60.
    // `file` is a copy, so the caller's bytes stay intact, and a file without such a header comes
    // back unchanged.
    for (size_t i = 2; i + 9 < file.size();) {
        int code = file[i + 1];
        size_t len = (file[i + 2] << 8) | file[i + 3];
        if (code == 0xC0 || code == 0xC2) {
            file[i + 4] = precision;
            file[i + 5] = height >> 8;
            file[i + 6] = height & 0xFF;
            file[i + 7] = width >> 8;
            file[i + 8] = width & 0xFF;
            break;
        }
        i += 2 + len;
    }
    return file;
}

TEST(ProbeJpegLoad, ExifStringFormat)
{
    JpegSpec spec;
    Bytes exif = makeExif(3, 118, true, "abc");
    spec.markers = {{JPEG_APP0 + 1, exif}};
    VipsImage* keep = nullptr;
    VipsImage* im = loadBytes(makeJpeg(spec), &keep);
    Unref u{keep};
    ASSERT_NE(im, nullptr) << errorText();

    // Parses the same bytes separately, so the expected strings are built from libexif's entries
    // and not from what the loader stored.
    ExifData* ed = exif_data_new_from_data(exif.data(), exif.size());
    struct Case
    {
        ExifTag tag;
    } cases[] = {{EXIF_TAG_X_RESOLUTION}, {EXIF_TAG_RESOLUTION_UNIT}, {EXIF_TAG_IMAGE_DESCRIPTION}};
    // libexif adds a second resolution pair to the thumbnail directory; one "exif-" name
    // serves both, so the value may come from either entry.
    for (const Case& c : cases) {
        std::string name = std::string("exif-") + exif_tag_get_title(c.tag);
        const char* got = nullptr;
        ASSERT_EQ(vips_image_get_string(im, name.c_str(), &got), 0) << name;
        std::vector<std::string> wants;
        // Collects one expected string for each directory that holds the tag; matching one of them
        // is enough.
        for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd) {
            ExifEntry* e = exif_content_get_entry(ed->ifd[ifd], c.tag);
            if (!e)
                continue;
            char text[256];
            exif_entry_get_value(e, text, sizeof text);
            char want[512];
            // An ASCII entry is shown as its own text, so the description gives "abc (abc, ASCII,
            // 4 components, 4 bytes)". Reading it as a C string is right here because makeExif
            // stores the terminator.
            const char* words = e->format == EXIF_FORMAT_ASCII ? reinterpret_cast<char*>(e->data)
                                                               : nullptr;
            std::string first = words ? std::string(words) + " " : "";
            if (!words) {
                ExifByteOrder order = exif_data_get_byte_order(ed);
                if (e->format == EXIF_FORMAT_SHORT)
                    first = std::to_string(exif_get_short(e->data, order)) + " ";
                else {
                    // Of the three tags tested, what is left after ASCII and SHORT is a rational,
                    // shown as its quotient. With %.17g a double keeps its full precision, and 118
                    // / 1 still prints as plain 118.
                    ExifRational r = exif_get_rational(e->data, order);
                    char num[64];
                    snprintf(num, sizeof num, "%.17g ", double(r.numerator) / r.denominator);
                    first = num;
                }
            }
            snprintf(want, sizeof want, "%s(%s, %s, %lu components, %d bytes)", first.c_str(),
                text, exif_format_get_name(e->format), e->components, e->size);
            wants.push_back(want);
        }
        ASSERT_FALSE(wants.empty());
        EXPECT_NE(std::find(wants.begin(), wants.end(), std::string(got)), wants.end())
            << name << ": " << got;
    }
    exif_data_unref(ed);
}

TEST(ProbeJpegLoad, HugeFrameReadsOnlyWhatIsAsked)
{
    // A 60000 x 60000 frame over 64 x 64 of data: the header reads without allocating the
    // frame, and the top left, whose row of blocks has no data past its 64th column, fails as
    // incomplete. A region is read on this thread, so that no worker can lose the failure.
    JpegSpec spec;
    spec.width = spec.height = 64;
    Bytes file = patchFrame(makeJpeg(spec), 8, 60000, 60000);
    std::string name = tempName(".jpg");
    writeFile(name, file);
    VipsImage* out = nullptr;
    // Sequential access lets the image be opened without decoding it whole, which would need 60000
    // x 60000 x 3 bytes, over 10 GB.
    ASSERT_EQ(vips_call("qorjpegload", name.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL,
                  nullptr),
        0)
        << errorText();
    Unref u{out};
    EXPECT_EQ(vips_image_get_width(u.im), 60000);
    VipsRegion* region = vips_region_new(u.im);
    const VipsRect corner{0, 0, 8, 8};
    // Cleared so that the text checked below can come from this region read alone.
    vips_error_clear();
    EXPECT_NE(vips_region_prepare(region, &corner), 0);
    EXPECT_NE(errorText().find("image data incomplete"), std::string::npos) << errorText();
    g_object_unref(region);
    unlink(name.c_str());
    vips_error_clear();
}

TEST(ProbeJpegLoad, HostileInputFailsCleanly)
{
    JpegSpec spec;
    spec.width = spec.height = 64;
    Bytes good = makeJpeg(spec);
    // Each entry breaks at a different stage: no bytes, no segments, a cut inside the tables, a
    // wrong signature, and frame headers with an unsupported precision or an empty size. The cut
    // at 40 lands in the first quantisation table, as SOI and the JFIF segment take 20 bytes.
    struct Case
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"SOI only", {0xFF, 0xD8}},
        {"garbage after SOI", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"header cut", Bytes(good.begin(), good.begin() + 40)},
        {"not jpeg", Bytes(100, 0x42)},
        {"12-bit", patchFrame(good, 12, 64, 64)},
        {"zero width", patchFrame(good, 8, 64, 0)},
        {"zero height", patchFrame(good, 8, 0, 64)},
    };
    for (const Case& c : cases) {
        VipsImage* keep = nullptr;
        VipsImage* im = loadBytes(c.bytes, &keep);
        Unref u{keep};
        EXPECT_EQ(im, nullptr) << c.what;
        EXPECT_FALSE(errorText().empty()) << c.what;

        std::string name = tempName(".jpg");
        writeFile(name, c.bytes);
        Unref f{loadFile(name)};
        EXPECT_EQ(f.im, nullptr) << c.what;
        // Called just to empty the error buffer, so that the next case cannot pass on an old
        // message.
        errorText();
        unlink(name.c_str());
    }
}

TEST(ProbeJpegLoad, TruncatedScanFailsTheRead)
{
    JpegSpec spec;
    spec.width = spec.height = 64;
    Bytes good = makeJpeg(spec);
    // Two thirds keeps the headers whole and cuts the scan, so the load itself succeeds and the
    // failure has to come from reading the pixels.
    Bytes cut(good.begin(), good.begin() + good.size() * 2 / 3);
    // libvips 8.14's thread pool can let the caller's own write miss a failed strip; with one
    // worker it cannot.
    const int workers = vips_concurrency_get();
    vips_concurrency_set(1);
    for (bool fromFile : {false, true}) {
        VipsImage* keep = nullptr;
        VipsImage* im = nullptr;
        std::string name;
        if (fromFile) {
            name = tempName(".jpg");
            writeFile(name, cut);
            im = keep = loadFile(name);
        } else {
            im = loadBytes(cut, &keep);
        }
        Unref u{keep};
        ASSERT_NE(im, nullptr) << errorText();
        // libjpeg would fill the rows past the cut with grey.
        EXPECT_TRUE(pixels(im).empty()) << fromFile;
        EXPECT_NE(errorText().find("image data incomplete"), std::string::npos) << fromFile;
        if (fromFile)
            unlink(name.c_str());
        vips_error_clear();
    }
    vips_concurrency_set(workers);
}

// With "fail" set, libjpeg's warning text has to reach the error buffer. The call succeeds because
// the header is intact; the warning arises when the pixels are read, so the result of that read is
// not looked at.
TEST(ProbeJpegLoad, FailFlagReportsWarningsAsError)
{
    JpegSpec spec;
    spec.width = spec.height = 64;
    Bytes good = makeJpeg(spec);
    std::string name = tempName(".jpg");
    writeFile(name, Bytes(good.begin(), good.begin() + good.size() / 2));
    vips_error_clear();
    VipsImage* out = nullptr;
    ASSERT_EQ(vips_call("qorjpegload", name.c_str(), &out, "fail", TRUE, nullptr), 0);
    pixels(out);
    g_object_unref(out);
    EXPECT_NE(errorText().find("Premature end of JPEG file"), std::string::npos);
    unlink(name.c_str());
}

TEST(ProbeJpegLoad, IsJpegTest)
{
    // The two bytes FF D8 are enough. One byte, no bytes or the reversed pair must give false, and
    // so must a missing file or a directory, which has no bytes to read.
    struct Case
    {
        Bytes bytes;
        bool jpeg;
    } cases[] = {{{0xFF, 0xD8}, true}, {{0xFF, 0xD8, 0xFF}, true}, {{0xFF}, false}, {{}, false},
        {{0xD8, 0xFF}, false}};
    for (const Case& c : cases) {
        std::string name = tempName(".bin");
        writeFile(name, c.bytes);
        EXPECT_EQ(qorvips__isjpeg(name.c_str()), c.jpeg) << c.bytes.size();
        unlink(name.c_str());
    }
    EXPECT_FALSE(qorvips__isjpeg("/nonexistent/file.jpg"));
    EXPECT_FALSE(qorvips__isjpeg("/tmp"));
    Unref dir{loadFile("/tmp")};
    EXPECT_EQ(dir.im, nullptr);
    vips_error_clear();
}

// ---- Saver ----------------------------------------------------------------------------------

TEST(ProbeJpegSave, QuantisationTableByQuality)
{
    // Expected first rows, in natural order, of the 13 luminance tables; firstChroma holds the
    // matching chrominance rows. Row 0 is the coarsest quality and row 12 the finest.
    const int firstLuma[13][8] = {{32, 33, 51, 81, 66, 39, 34, 17}, {27, 26, 41, 65, 66, 39, 34, 17},
        {20, 17, 26, 41, 51, 39, 34, 17}, {18, 14, 22, 35, 44, 39, 34, 17},
        {16, 11, 17, 27, 34, 39, 34, 17}, {12, 8, 13, 21, 26, 32, 34, 17},
        {8, 6, 9, 14, 17, 21, 28, 17}, {10, 7, 11, 18, 22, 27, 34, 17},
        {6, 4, 7, 11, 14, 17, 22, 17}, {4, 3, 4, 7, 9, 11, 14, 17}, {2, 2, 3, 4, 5, 6, 8, 11},
        {1, 1, 1, 2, 3, 3, 4, 5}, {1, 1, 1, 1, 1, 1, 1, 2}};
    const int firstChroma[13][8] = {{34, 51, 52, 34, 20, 20, 17, 17},
        {29, 41, 52, 34, 20, 20, 17, 17}, {21, 26, 33, 34, 20, 20, 17, 17},
        {20, 22, 29, 34, 20, 20, 17, 17}, {17, 17, 22, 34, 20, 20, 17, 17},
        {13, 13, 17, 27, 20, 20, 17, 17}, {9, 9, 11, 18, 20, 20, 17, 17},
        {11, 14, 31, 34, 20, 20, 17, 17}, {7, 9, 19, 34, 20, 20, 17, 17},
        {4, 6, 12, 22, 20, 20, 17, 17}, {3, 3, 7, 13, 15, 15, 15, 15}, {1, 2, 4, 7, 8, 8, 8, 8},
        {1, 1, 1, 2, 3, 3, 3, 3}};
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    std::vector<long> sums(13, 0);
    // The values sit on both sides of some steps: 8 and 9 give indices 0 and 1, 58 and 59 give 6
    // and 7. Just 100 reaches index 12, since 99 * 12 / 100 is 11.
    for (int Q : {1, 8, 9, 17, 25, 50, 58, 59, 66, 75, 90, 99, 100}) {
        int index = Q * 12 / 100;
        Bytes out = saveBuffer(im.im, Q);
        ASSERT_FALSE(out.empty()) << Q << errorText();
        std::vector<int> luma = qtable(out, 0), chroma = qtable(out, 1);
        ASSERT_EQ(luma.size(), 64u) << Q;
        ASSERT_EQ(chroma.size(), 64u) << Q;
        EXPECT_EQ(std::vector<int>(luma.begin(), luma.begin() + 8),
            std::vector<int>(firstLuma[index], firstLuma[index] + 8))
            << "Q " << Q;
        EXPECT_EQ(std::vector<int>(chroma.begin(), chroma.begin() + 8),
            std::vector<int>(firstChroma[index], firstChroma[index] + 8))
            << "Q " << Q;
        long sum = 0;
        for (int k = 0; k < 64; ++k)
            sum += luma[k] + chroma[k];
        sums[index] = sum;
    }
    // Finer from 0 to 12, except that 7 is coarser than 6.
    for (int i = 1; i < 13; ++i) {
        // No quality in the list gives index 4, 5 or 8, so those sums stay 0 and comparisons with
        // them are skipped.
        if (!sums[i] || !sums[i - 1])
            continue;
        if (i == 7)
            EXPECT_GT(sums[7], sums[6]);
        else
            EXPECT_LT(sums[i], sums[i - 1]) << i;
    }
}

TEST(ProbeJpegSave, HeaderMarkers)
{
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    VipsImage* res = nullptr;
    // The 1e-9 keeps the value a hair above 300 when it is turned back into dots per inch, so a
    // conversion that drops the fraction still gives 300 and not 299.
    vips_copy(im.im, &res, "xres", 300 / 25.4 + 1e-9, "yres", 150 / 25.4 + 1e-9, nullptr);
    Unref r{res};
    Bytes out = saveBuffer(res, 75);
    ASSERT_FALSE(out.empty()) << errorText();
    std::vector<Marker> jfif = markersOf(out, JPEG_APP0);
    ASSERT_EQ(jfif.size(), 1u);
    const Bytes& j = jfif[0].payload;
    // The payload is "JFIF" and a zero, two version bytes, the unit at 7, then both densities at 8
    // and 10, high byte first: 12 bytes up to the end of the Y density.
    ASSERT_GE(j.size(), 12u);
    EXPECT_TRUE(startsWith(j, "JFIF"));
    EXPECT_EQ(j[5], 1);
    EXPECT_EQ(j[6], 1);
    EXPECT_EQ(j[7], 1); // dots per inch
    EXPECT_EQ(j[8] << 8 | j[9], 300);
    EXPECT_EQ(j[10] << 8 | j[11], 150);
    EXPECT_EQ(markersOf(out, JPEG_APP0 + 14).size(), 1u);

    // EXIF: resolution in inches.
    std::vector<Marker> app1 = markersOf(out, JPEG_APP0 + 1);
    ASSERT_EQ(app1.size(), 1u);
    ExifData* ed = exif_data_new_from_data(app1[0].payload.data(), app1[0].payload.size());
    ASSERT_NE(ed, nullptr);
    ExifEntry* x = exif_data_get_entry(ed, EXIF_TAG_X_RESOLUTION);
    ExifEntry* u = exif_data_get_entry(ed, EXIF_TAG_RESOLUTION_UNIT);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(u, nullptr);
    ExifRational xr = exif_get_rational(x->data, exif_data_get_byte_order(ed));
    EXPECT_NEAR(double(xr.numerator) / xr.denominator, 300.0, 1e-6);
    EXPECT_EQ(exif_get_short(u->data, exif_data_get_byte_order(ed)), 2);
    exif_data_unref(ed);
}

TEST(ProbeJpegSave, ExifRationalOfOne)
{
    Unref im{makeImage(8, 8, 1, VIPS_INTERPRETATION_B_W)};
    // A resolution that gives exactly 1 inch when multiplied by 25.4.
    double one = 1 / 25.4;
    // Steps through neighbouring doubles until the product with 25.4 rounds to exactly 1. The
    // assertion after the loops stops the test if there is no such double, since the check on the
    // rational needs the exact value.
    while (one * 25.4 < 1.0)
        one = std::nextafter(one, 1.0);
    while (one * 25.4 > 1.0)
        one = std::nextafter(one, 0.0);
    ASSERT_EQ(one * 25.4, 1.0);
    VipsImage* res = nullptr;
    vips_copy(im.im, &res, "xres", one, "yres", 72 / 25.4, nullptr);
    Unref r{res};
    Bytes out = saveBuffer(res, 75);
    std::vector<Marker> app1 = markersOf(out, JPEG_APP0 + 1);
    ASSERT_EQ(app1.size(), 1u);
    ExifData* ed = exif_data_new_from_data(app1[0].payload.data(), app1[0].payload.size());
    ASSERT_NE(ed, nullptr);
    ExifByteOrder order = exif_data_get_byte_order(ed);
    ExifRational xr = exif_get_rational(exif_data_get_entry(ed, EXIF_TAG_X_RESOLUTION)->data, order);
    ExifRational yr = exif_get_rational(exif_data_get_entry(ed, EXIF_TAG_Y_RESOLUTION)->data, order);
    // Exactly 1 must be written as 2^31 / 2^31; 2^31 is the largest power of two that fits the
    // unsigned 32-bit fields of an EXIF rational.
    EXPECT_EQ(xr.denominator, 2147483648u);
    EXPECT_EQ(xr.numerator, 2147483648u);
    EXPECT_NEAR(double(yr.numerator) / yr.denominator, 72.0, 1e-6);
    exif_data_unref(ed);
}

TEST(ProbeJpegSave, ProfileFileSplitIntoApp2Markers)
{
    // A segment's length field reaches 65535 and counts itself, which leaves 65533 bytes; less the
    // 14-byte ICC header, 65519 remain for data. So 65520 bytes need two markers, and 3 * 65519 +
    // 1 need four, the last with a single byte.
    struct Case
    {
        size_t size;
        size_t markers;
    } cases[] = {{100, 1}, {65519, 1}, {65520, 2}, {3 * 65519 + 1, 4}};
    Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
    for (const Case& c : cases) {
        Bytes profile(c.size);
        // A byte pattern, not a real profile: the file's content has to go into the markers
        // unchanged.
        for (size_t i = 0; i < c.size; ++i)
            profile[i] = static_cast<unsigned char>(i * 31 + 7);
        std::string name = tempName(".icc");
        writeFile(name, profile);
        Bytes out = saveBuffer(im.im, 75, name.c_str());
        unlink(name.c_str());
        ASSERT_FALSE(out.empty()) << c.size << errorText();
        std::vector<Marker> app2 = markersOf(out, JPEG_APP0 + 2);
        ASSERT_EQ(app2.size(), c.markers) << c.size;
        Bytes joined;
        for (size_t k = 0; k < app2.size(); ++k) {
            const Bytes& p = app2[k].payload;
            ASSERT_GE(p.size(), 14u);
            EXPECT_EQ(memcmp(p.data(), "ICC_PROFILE\0", 12), 0);
            // Chunk numbers start at 1, and each chunk carries the same total.
            EXPECT_EQ(p[12], k + 1);
            EXPECT_EQ(p[13], c.markers);
            joined.insert(joined.end(), p.begin() + 14, p.end());
        }
        EXPECT_EQ(joined, profile) << c.size;
    }
}

TEST(ProbeJpegSave, ProfileChoices)
{
    Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
    Bytes icc = srgbProfileBytes();
    qorCMMProfile p = qorCMM_LoadProfileFromBuffer(icc.data(), icc.size());
    // Locked before it is closed, so that the saver can still find the profile in the cache by its
    // checksum.
    qorCMM_LockProfile(p, 1);
    uint32_t checksum = qorCMM_ChecksumProfile(p);
    qorCMM_CloseProfile(&p);

    VipsImage* tagged = nullptr;
    vips_copy(im.im, &tagged, nullptr);
    Unref t{tagged};
    vips_image_set_int(tagged, "qor-icc-checksum", int(checksum));

    // From the cache.
    Bytes out = saveBuffer(tagged, 75);
    ASSERT_FALSE(out.empty()) << errorText();
    Bytes joined;
    // Skips the 14 header bytes of each segment, so that the joined data can be compared with the
    // profile itself.
    for (const Marker& m : markersOf(out, JPEG_APP0 + 2))
        joined.insert(joined.end(), m.payload.begin() + 14, m.payload.end());
    EXPECT_EQ(joined, icc);

    // "none" writes none.
    out = saveBuffer(tagged, 75, "none");
    ASSERT_FALSE(out.empty()) << errorText();
    EXPECT_TRUE(markersOf(out, JPEG_APP0 + 2).empty());

    // Unknown checksum and missing file fail.
    VipsImage* unknown = nullptr;
    vips_copy(im.im, &unknown, nullptr);
    Unref un{unknown};
    // XOR with a nonzero constant is certain to give another checksum, one with no profile behind
    // it. The save must fail instead of writing a file without its profile.
    vips_image_set_int(unknown, "qor-icc-checksum", int(checksum ^ 0x5A5A5A5Au));
    EXPECT_TRUE(saveBuffer(unknown, 75).empty());
    EXPECT_FALSE(errorText().empty());
    EXPECT_TRUE(saveBuffer(im.im, 75, "/nonexistent/profile.icc").empty());
    EXPECT_FALSE(errorText().empty());
}

// The saver's and the loader's handling of inverted CMYK must cancel out. If one of them changes
// alone, values come back as 255 minus the original, far beyond the tolerance of 8 that allows for
// compression loss on this steep, wrapping pattern.
TEST(ProbeJpegSave, CmykRoundTripIsIdentity)
{
    Unref im{makeImage(16, 16, 4, VIPS_INTERPRETATION_CMYK)};
    Bytes out = saveBuffer(im.im, 100);
    ASSERT_FALSE(out.empty()) << errorText();
    EXPECT_EQ(markersOf(out, JPEG_APP0 + 14).size(), 1u);
    VipsImage* keep = nullptr;
    VipsImage* back = loadBytes(out, &keep);
    Unref u{keep};
    ASSERT_NE(back, nullptr) << errorText();
    Bytes a = pixels(im.im), b = pixels(back);
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 8);
}

TEST(ProbeJpegSave, BufferEqualsFileAcrossBlocks)
{
    // Big enough for several 10000-byte output blocks.
    Unref im{makeImage(300, 200, 3, VIPS_INTERPRETATION_sRGB)};
    Bytes buffer = saveBuffer(im.im, 100);
    // Makes sure the output really spans more than three blocks; otherwise the comparison would
    // not exercise the hand-over between them.
    ASSERT_GT(buffer.size(), 30000u);
    std::string name = tempName(".jpg");
    ASSERT_EQ(qorvips__jpeg_write_file(im.im, name.c_str(), 100, nullptr), 0) << errorText();
    EXPECT_EQ(readFile(name), buffer);
    unlink(name.c_str());
    // The file must end with the EOI marker FF D9, which shows that the last, partly filled block
    // was written too.
    EXPECT_EQ(buffer[buffer.size() - 2], 0xFF);
    EXPECT_EQ(buffer[buffer.size() - 1], 0xD9);
}

TEST(ProbeJpegSave, SaveClassesConvert)
{
    // A ushort RGB image and a two-band image go through the class conversion.
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    VipsImage* wide = nullptr;
    vips_cast(im.im, &wide, VIPS_FORMAT_USHORT, nullptr);
    Unref w{wide};
    VipsImage* two = nullptr;
    vips_extract_band(im.im, &two, 0, "n", 2, nullptr);
    Unref t{two};
    for (VipsImage* in : {wide, two}) {
        // The blob is the caller's to release, and its bytes are copied into `out` before that.
        VipsBlob* blob = nullptr;
        ASSERT_EQ(vips_call("qorjpegsave_buffer", in, &blob, nullptr), 0) << errorText();
        size_t length = 0;
        const void* data = vips_blob_get(blob, &length);
        Bytes out(static_cast<const unsigned char*>(data),
            static_cast<const unsigned char*>(data) + length);
        vips_area_unref(VIPS_AREA(blob));
        VipsImage* keep = nullptr;
        VipsImage* back = loadBytes(out, &keep);
        Unref u{keep};
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(vips_image_get_format(back), VIPS_FORMAT_UCHAR);
    }
}

TEST(ProbeJpegSave, OddResolutionsSaveCleanly)
{
    // Zero, huge and tiny resolutions must neither crash nor hit undefined
    // conversions; a save either succeeds or fails with a message.
    const double values[] = {0.0, 1e12, 1e-9};
    for (double v : values) {
        Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
        VipsImage* res = nullptr;
        vips_copy(im.im, &res, nullptr);
        Unref r{res};
        // Written straight into the image, so that no argument range of vips_copy stands between
        // these values and the saver.
        res->Xres = v;
        res->Yres = v;
        void* data = nullptr;
        size_t length = 0;
        // Calls the saver directly because saveBuffer would hide the return code, and the test
        // needs it to tell a success from a failure that must leave a message.
        int rc = qorvips__jpeg_write_buffer(res, &data, &length, 75, nullptr);
        if (rc == 0) {
            Bytes out(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
            g_free(data);
            VipsImage* keep = nullptr;
            VipsImage* back = loadBytes(out, &keep);
            Unref u{keep};
            EXPECT_NE(back, nullptr) << v;
            if (back) {
                EXPECT_TRUE(std::isfinite(back->Xres)) << v;
            }
        } else {
            EXPECT_FALSE(errorText().empty()) << v;
        }
        vips_error_clear();
    }
}

TEST(ProbeJpegSave, QualityOutsideRange)
{
    // The plain function has no class range in front of it.
    Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
    // The index formula Q * 12 / 100 would give -6 for -50 and 18 for 150, outside the 13 tables.
    // Refusing such a value and saving with a valid table both pass; a table entry below 1 does
    // not, as a step of 0 has no meaning in JPEG.
    for (int Q : {0, -50, 101, 150, 1000}) {
        Bytes out = saveBuffer(im.im, Q);
        if (!out.empty()) {
            std::vector<int> luma = qtable(out, 0);
            ASSERT_EQ(luma.size(), 64u) << Q;
            for (int v : luma)
                EXPECT_GE(v, 1) << Q;
        }
        vips_error_clear();
    }
}

TEST(ProbeJpegSave, OversizedMarkerFailsCleanly)
{
    // XMP bigger than one marker can hold: libjpeg's fatal error must unwind the save.
    Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
    VipsImage* tagged = nullptr;
    vips_copy(im.im, &tagged, nullptr);
    Unref t{tagged};
    // One segment holds at most 65533 bytes of payload, so 70000 cannot fit. The namespace copied
    // to its start makes it look like a real XMP packet.
    Bytes big(70000, 'x');
    memcpy(big.data(), "http://ns.adobe.com/xap/1.0/", 28);
    vips_image_set_blob_copy(tagged, "xmp-data", big.data(), big.size());
    EXPECT_TRUE(saveBuffer(tagged, 75).empty());
    EXPECT_FALSE(errorText().empty());
    std::string name = tempName(".jpg");
    EXPECT_EQ(qorvips__jpeg_write_file(tagged, name.c_str(), 75, nullptr), -1);
    EXPECT_FALSE(errorText().empty());
    unlink(name.c_str());
}

TEST(ProbeJpegSave, ExifStringsAndXmpWritten)
{
    // An Orientation entry updated from its "exif-" string; XMP copied unchanged.
    ExifData* ed = exif_data_new();
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    // The blob says 1 while the string set further down says 6, so the value read back shows that
    // the string wins on saving.
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, 1);
    exif_entry_unref(e);
    unsigned char* buf = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &buf, &size);
    exif_data_unref(ed);

    Unref im{makeImage(8, 8, 3, VIPS_INTERPRETATION_sRGB)};
    VipsImage* tagged = nullptr;
    vips_copy(im.im, &tagged, nullptr);
    Unref t{tagged};
    vips_image_set_blob_copy(tagged, "exif-data", buf, size);
    free(buf);
    std::string name = std::string("exif-") + exif_tag_get_title(EXIF_TAG_ORIENTATION);
    vips_image_set_string(tagged, name.c_str(), "6 (Right-top, Short, 1 components, 2 bytes)");
    const char xmpText[] = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
    Bytes xmp(xmpText, xmpText + sizeof xmpText - 1);
    vips_image_set_blob_copy(tagged, "xmp-data", xmp.data(), xmp.size());

    Bytes out = saveBuffer(tagged, 75);
    ASSERT_FALSE(out.empty()) << errorText();
    std::vector<Marker> app1 = markersOf(out, JPEG_APP0 + 1);
    // EXIF has to come first and XMP second; the checks below index them in that order.
    ASSERT_EQ(app1.size(), 2u);
    EXPECT_TRUE(startsWith(app1[0].payload, "Exif"));
    EXPECT_EQ(app1[1].payload, xmp);
    ExifData* back = exif_data_new_from_data(app1[0].payload.data(), app1[0].payload.size());
    ASSERT_NE(back, nullptr);
    ExifEntry* o = exif_data_get_entry(back, EXIF_TAG_ORIENTATION);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(exif_get_short(o->data, exif_data_get_byte_order(back)), 6);
    exif_data_unref(back);
}

// What fn writes to standard output must be one JPEG MIME part.
void checkMime(const std::function<int()>& fn)
{
    std::string name = tempName(".mime");
    // Flushed before the switch so that test output still waiting in the stdio buffer does not end
    // up in the captured file.
    fflush(stdout);
    int saved = dup(1);
    int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    close(fd);
    int rc = fn();
    // Pushes what `fn` wrote through stdio into the file while descriptor 1 still points at it.
    // Standard output is restored before the assertions, so that their messages reach the real
    // output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    ASSERT_EQ(rc, 0) << errorText();
    Bytes all = readFile(name);
    unlink(name.c_str());
    std::string text(all.begin(), all.end());
    size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The header runs up to and including the first blank line, hence the 4 extra bytes.
    // Content-length must count just the JPEG bytes after it.
    std::string head = text.substr(0, end + 4);
    size_t count = 0;
    ASSERT_EQ(sscanf(head.c_str(), "Content-length: %zu\r\n", &count), 1) << head;
    EXPECT_NE(head.find("\r\nContent-type: image/jpeg\r\n\r\n"), std::string::npos) << head;
    EXPECT_EQ(all.size() - head.size(), count);
    EXPECT_EQ(all[head.size()], 0xFF);
    EXPECT_EQ(all[head.size() + 1], 0xD8);
}

TEST(ProbeJpegSave, MimeSaverFraming)
{
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    checkMime([&] { return vips_call("qorjpegsave_mime", im.im, nullptr); });
    checkMime([&] { return qor_vips2mimejpeg(im.im, 60); });
}

// ---- Plain functions ------------------------------------------------------------------------

TEST(ProbeJpegOps, Vips2JpegOptions)
{
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    std::string name = tempName(".jpg");

    // What follows the file name is read as quality, then profile. A third field is unknown and
    // must be refused with its text quoted in the message.
    std::string extra = name + ":90,,extra";
    EXPECT_EQ(qor_vips2jpeg(im.im, extra.c_str()), -1);
    std::string text = errorText();
    EXPECT_NE(text.find("qor_vips2jpeg"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown extra options \"extra\""), std::string::npos) << text;

    // `index` is the quantisation table expected for each suffix. A missing or empty quality must
    // give table 9, the one that quality 75 selects (75 * 12 / 100 = 9).
    struct Case
    {
        std::string suffix;
        int index;
    } cases[] = {{"", 9}, {":", 9}, {":90", 10}, {":100,", 12}, {":8,none", 0}};
    for (const Case& c : cases) {
        std::string arg = name + c.suffix;
        ASSERT_EQ(qor_vips2jpeg(im.im, arg.c_str()), 0) << arg << errorText();
        Bytes out = readFile(name);
        std::vector<int> luma = qtable(out, 0);
        ASSERT_EQ(luma.size(), 64u) << arg;
        // Our own tables: compare against a direct save at a quality of the same index.
        Bytes direct = saveBuffer(im.im, c.index == 0 ? 1 : (c.index * 100 + 11) / 12);
        EXPECT_EQ(luma, qtable(direct, 0)) << arg;
    }
    unlink(name.c_str());
}

TEST(ProbeJpegOps, Vips2JpegProfileOption)
{
    Unref im{makeImage(16, 16, 3, VIPS_INTERPRETATION_sRGB)};
    std::string profile = tempName(".icc");
    // Filler bytes will do as a profile, since the test is about the option's path reaching the
    // saver and the file's bytes coming out unchanged.
    Bytes bytes(300, 0x5C);
    writeFile(profile, bytes);
    std::string name = tempName(".jpg");
    std::string arg = name + ":90," + profile;
    ASSERT_EQ(qor_vips2jpeg(im.im, arg.c_str()), 0) << errorText();
    std::vector<Marker> app2 = markersOf(readFile(name), JPEG_APP0 + 2);
    ASSERT_EQ(app2.size(), 1u);
    EXPECT_EQ(Bytes(app2[0].payload.begin() + 14, app2[0].payload.end()), bytes);
    arg = name + ":90,none";
    ASSERT_EQ(qor_vips2jpeg(im.im, arg.c_str()), 0) << errorText();
    EXPECT_TRUE(markersOf(readFile(name), JPEG_APP0 + 2).empty());
    unlink(name.c_str());
    unlink(profile.c_str());
}

TEST(ProbeJpegOps, SequentialLoadIntoSaver)
{
    JpegSpec spec;
    spec.width = 300;
    spec.height = 260;
    std::string name = tempName(".jpg");
    writeFile(name, makeJpeg(spec));
    VipsImage* in = nullptr;
    // Sequential access gives the saver its rows in one pass from top to bottom, so this checks
    // that loader and saver work together without random access to the image.
    ASSERT_EQ(vips_call("qorjpegload", name.c_str(), &in, "access", VIPS_ACCESS_SEQUENTIAL,
                  nullptr),
        0);
    Unref u{in};
    VipsBlob* blob = nullptr;
    ASSERT_EQ(vips_call("qorjpegsave_buffer", in, &blob, "Q", 100, nullptr), 0) << errorText();
    size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    Bytes out(static_cast<const unsigned char*>(data),
        static_cast<const unsigned char*>(data) + length);
    vips_area_unref(VIPS_AREA(blob));
    // The same bytes as a save from memory.
    Unref again{loadFile(name)};
    Bytes a = pixels(again.im);
    VipsImage* mem = vips_image_new_from_memory_copy(a.data(), a.size(), 300, 260, 3,
        VIPS_FORMAT_UCHAR);
    Unref m{mem};
    // The resolution is written into the JPEG headers, so without these two lines the outputs
    // would differ even with equal pixels.
    mem->Xres = again.im->Xres;
    mem->Yres = again.im->Yres;
    EXPECT_TRUE(saveBuffer(mem, 100) == out);
    unlink(name.c_str());
}

TEST(ProbeJpegOps, Vips2BufJpeg)
{
    Unref im{makeImage(32, 32, 3, VIPS_INTERPRETATION_sRGB)};
    // Passed to the saver as the owner of its output. The test doesn't free `data` itself; the
    // memory goes with this image, so the unref has to come after the last use of the bytes.
    VipsImage* owner = vips_image_new();
    char* data = nullptr;
    int length = 0;
    ASSERT_EQ(qor_vips2bufjpeg(im.im, owner, 80, &data, &length), 0) << errorText();
    ASSERT_NE(data, nullptr);
    ASSERT_GT(length, 4);
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 0xD8);
    Bytes copy(data, data + length);
    VipsImage* keep = nullptr;
    VipsImage* back = loadBytes(copy, &keep);
    Unref u{keep};
    EXPECT_NE(back, nullptr);
    // No length place.
    char* data2 = nullptr;
    EXPECT_EQ(qor_vips2bufjpeg(im.im, owner, 80, &data2, nullptr), 0);
    g_object_unref(owner);
}

} // namespace
