// qorre rendering a job that places a damaged JPEG, PNG or PKSP file, with eight workers: the
// render either gives the pixels of the intact file or fails with the reader's message and
// leaves no target, and the process never aborts. A TIFF without a resolution renders with
// one warning.

#include "../../../qorVips/codecs/tests/PkspFixtures.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Rendered
{
    int status = -1;        // exit status, or 128 + signal
    std::string err;
    Bytes pixels;           // of the target, when there is one
};

class ProbeQorreDamagedSources : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_probe_tests"), 0);
        char pattern[] = "/tmp/qorreDamaged-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // A photograph-like card of 600 x 400 pixels at 300 dpi.
        VipsImage* xy = nullptr;
        VipsImage* wave = nullptr;
        VipsImage* card = nullptr;
        ASSERT_EQ(vips_xyz(&xy, 600, 400, nullptr), 0);
        ASSERT_EQ(vips_sines(&wave, 600, 400, "hfreq", 7.0, "vfreq", 5.0, nullptr), 0);
        VipsImage* parts[3] = {xy, wave, nullptr};
        VipsImage* joined = nullptr;
        ASSERT_EQ(vips_bandjoin(parts, &joined, 2, nullptr), 0);
        VipsImage* scaled = nullptr;
        ASSERT_EQ(vips_remainder_const1(joined, &scaled, 256.0, nullptr), 0);
        ASSERT_EQ(vips_cast(scaled, &card, VIPS_FORMAT_UCHAR, nullptr), 0);
        image = nullptr;
        ASSERT_EQ(vips_copy(card, &image, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            300 / 25.4, "yres", 300 / 25.4, nullptr), 0);
        for (VipsImage* i : {xy, wave, joined, scaled, card})
            g_object_unref(i);
    }

    void TearDown() override
    {
        if (image)
            g_object_unref(image);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    Bytes encoded(bool jpeg)
    {
        void* data = nullptr;
        size_t length = 0;
        EXPECT_EQ(jpeg ? vips_jpegsave_buffer(image, &data, &length, nullptr)
                       : vips_pngsave_buffer(image, &data, &length, nullptr), 0);
        Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
        g_free(data);
        return bytes;
    }

    // Renders a job that places the bytes as a file of the name, to a TIFF.
    Rendered render(const std::string& name, const Bytes& bytes, bool rect = false)
    {
        const fs::path source = dir / name;
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const fs::path job = dir / "job.xml", target = dir / "out.tif", log = dir / "log.txt";
        std::ofstream(job) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
            "  <Sources><Source Id=\"1\" URL=\"" << name << "\"/></Sources>\n"
            "  <Layout><Page Id=\"1\" width=\"60 mm\" height=\"40 mm\"><Objects>\n"
            "    <Object Id=\"1\" SourceID=\"1\" left=\"4 mm\" top=\"3 mm\"/>\n"
            "  </Objects></Page></Layout>\n"
            "  <Output><ResolutionX>300</ResolutionX><ResolutionY>300</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
            "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        fs::remove(target);
        const std::string command = "ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) +
            (rect ? "' rect '" + job.string() + "' --page 0 --rect 0,0,600,400 -o '" +
                        (dir / "out.raw").string() + "' --threads 8"
                  : "' render '" + job.string() + "' -o '" + target.string() +
                        "' --threads 8 --quiet") +
            " > '" + log.string() + "' 2>&1";
        const int raw = std::system(command.c_str());
        Rendered r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        std::ifstream in(log);
        r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (fs::exists(target)) {
            VipsImage* tif = vips_image_new_from_file(target.c_str(), nullptr);
            size_t size = 0;
            void* memory = tif ? vips_image_write_to_memory(tif, &size) : nullptr;
            if (memory)
                r.pixels.assign(static_cast<uint8_t*>(memory),
                                static_cast<uint8_t*>(memory) + size);
            g_free(memory);
            if (tif)
                g_object_unref(tif);
        }
        return r;
    }

    fs::path dir;
    VipsImage* image = nullptr;
};

Bytes cut(const Bytes& b, size_t size)
{
    return Bytes(b.begin(), b.begin() + long(size));
}

// A little-endian TIFF of 4 x 300 RGB pixels at 300 dpi in strips of 3 rows, whose offset and
// byte count tables hold the first strip's entry alone: the other 99 strips are not in it.
Bytes tiffWithOneStripEntry()
{
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const auto put = [&b](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t strip = uint32_t(b.size());
    for (int i = 0; i < 36; ++i)
        b.push_back(uint8_t(i * 7));
    const uint32_t resolution = uint32_t(b.size());
    put(300, 4);
    put(1, 4);
    const uint32_t ifd = uint32_t(b.size());
    std::memcpy(b.data() + 4, &ifd, 4);
    struct Entry { uint16_t tag, type; uint32_t count, value; };
    const Entry entries[] = {
        {256, 4, 1, 4}, {257, 4, 1, 300}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
        {273, 4, 1, strip}, {277, 3, 1, 3}, {278, 4, 1, 3}, {279, 4, 1, 36},
        {282, 5, 1, resolution}, {283, 5, 1, resolution}, {296, 3, 1, 2},
    };
    put(uint32_t(std::size(entries)), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    put(0, 4);
    return b;
}

// Damage that leaves every row decodable renders the intact file's pixels; a file cut inside
// its data fails the render with the reader's message, every time, and leaves no target. A
// file whose header cannot be read is a source that does not open.
TEST_F(ProbeQorreDamagedSources, RendersWholeOrFails)
{
    const Bytes jpeg = encoded(true);
    const Bytes png = encoded(false);
    const Rendered jpegWhole = render("photo.jpg", jpeg);
    ASSERT_EQ(jpegWhole.status, 0) << jpegWhole.err;
    ASSERT_FALSE(jpegWhole.pixels.empty());
    const Rendered pngWhole = render("photo.png", png);
    ASSERT_EQ(pngWhole.status, 0) << pngWhole.err;

    // The stray bytes go before the first quantisation table's marker.
    Bytes stray = jpeg;
    for (size_t i = 2; i + 1 < stray.size(); ++i)
        if (stray[i] == 0xFF && stray[i + 1] == 0xDB) {
            stray.insert(stray.begin() + long(i), {0x12, 0x34, 0x56});
            break;
        }
    struct Harmless { const char* name; const char* file; Bytes bytes; const Rendered& as; };
    const Harmless harmless[] = {
        {"JPEG without its end marker", "a.jpg", cut(jpeg, jpeg.size() - 2), jpegWhole},
        {"JPEG with stray bytes before a marker", "b.jpg", stray, jpegWhole},
        {"JPEG with trailing garbage", "c.jpg",
         [&] { Bytes b = jpeg; b.insert(b.end(), 300, 0x5A); return b; }(), jpegWhole},
        {"PNG with trailing garbage", "d.png",
         [&] { Bytes b = png; b.insert(b.end(), 300, 0x5A); return b; }(), pngWhole},
    };
    for (const Harmless& h : harmless) {
        SCOPED_TRACE(h.name);
        const Rendered r = render(h.file, h.bytes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.pixels == h.as.pixels);
    }

    PkspSpec pksp;
    pksp.bottom = 200;
    pksp.right = 100;
    pksp.channels = 2;
    pksp.streams = {Bytes(500, 'x'), Bytes(300, 'y')};
    struct Broken { const char* name; const char* file; Bytes bytes; std::string message; };
    const Broken broken[] = {
        {"JPEG cut in its scan", "e.jpg", cut(jpeg, jpeg.size() / 2), "image data incomplete"},
        {"JPEG cut near its end", "f.jpg", cut(jpeg, jpeg.size() - 60), "image data incomplete"},
        {"PNG cut in its image data", "g.png", cut(png, png.size() / 2),
         "qorre: 125 Reading " + (dir / "g.png").string() + " failed: png2vips: "},
        {"PNG text chunk claiming 1.7 GB", "h.png",
         [&] {
             // After the header chunk: a text chunk whose length says 0x67000000.
             Bytes b = png;
             const uint8_t text[] = {0x67, 0, 0, 0, 't', 'E', 'X', 't', 'k', 'e', 'y', 0};
             b.insert(b.begin() + 33, std::begin(text), std::end(text));
             return b;
         }(),
         "h.png: png2vips: "},
        {"PKSP whose streams are not JPEG", "i.pksp", pkspBytes(pksp),
         "i.pksp: qor_pksp2vips: "},
        {"TIFF whose strip tables hold one entry", "j.tif", tiffWithOneStripEntry(),
         "j.tif failed: tiff2vips: Invalid strip byte count 0, strip 1"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        for (int round = 0; round < 2; ++round) {
            const Rendered r = render(b.file, b.bytes);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
            EXPECT_TRUE(r.pixels.empty());
            if (r.status != 1)
                break;
        }
        // A rectangle read fails alike: one line naming the file and the reason.
        const Rendered r = render(b.file, b.bytes, true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// The file's missing resolution is said once, though the source's header is read for its
// load again.
TEST_F(ProbeQorreDamagedSources, TiffWithoutResolutionWarnsOnce)
{
    const fs::path written = dir / "written.tif";
    TIFF* tif = TIFFOpen(written.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 30);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 20);
    Bytes strip(30 * 20 * 3);
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = uint8_t(i * 5);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())),
              tmsize_t(strip.size()));
    TIFFClose(tif);
    std::ifstream in(written, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const Rendered r = render("plain.tif", bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.pixels.empty());
    const std::string warning = "no resolution information for TIFF image";
    const size_t first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

} // namespace
