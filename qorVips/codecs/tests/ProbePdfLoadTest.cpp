// ProbePdfLoadTest.cpp (qorVips codecs tests)
// "qorpdfload" over the real PDF library: pixels against mutool, ink inversion, depths and
// hostile files and settings.

#include "QorPdf.h"

#include <lcms2.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

// The folder is made on the first call and the same path is returned on later ones, because the
// lambda initialises a function-local static. Fixture writers and the final cleanup therefore
// agree on one place.
std::string tempDir()
{
    static std::string dir = [] {
        // A writable array rather than a string literal, since mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/qorpdfload-probe-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// Removes the fixture folder once, in the test process (never in a death-test child).
class TempDirCleanup : public ::testing::Environment
{
public:
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir(), ignored);
    }
};

// The initialiser registers the cleanup before main runs. GoogleTest takes ownership of the
// environment, so nothing here may delete the pointer.
const ::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = tempDir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Builds a four-object PDF in memory: catalog, page tree, page, content stream. The box is "x0 y0
// x1 y1" in points with y pointing up, so a rectangle at a high y lands near the top of the image.
// The page has no resources, so the content must keep to operators that need none, such as rg, k,
// re and f.
std::string onePage(const std::string& box, const std::string& content)
{
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // The offset is taken before the object is appended, because the xref table must point at
        // its "N 0 obj" line. The first object follows the 9-byte header, so its entry reads
        // 0000000009.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count 5 is the free entry 0 plus the four objects; adding an object means changing it
    // here and in /Size.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t off : offsets)
    {
        char line[32];
        // An xref entry is exactly 20 bytes: 10 digits, space, 5 digits, space, n, space, newline.
        // Dropping the trailing space would break that fixed width.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

std::string settings(const std::string& body)
{
    return "<RenderPdfSettings>" + body + "</RenderPdfSettings>";
}

// A null xml leaves the loader on its default settings. Failure shows as a null result with the
// reason in the vips error buffer; otherwise the caller owns the image and must unref it.
VipsImage* load(const std::string& path, const char* xml, int page = 0)
{
    VipsImage* out = nullptr;
    if (xml)
        vips_call("qorpdfload", path.c_str(), &out, "xmlSettings", xml, "page", page, nullptr);
    else
        vips_call("qorpdfload", path.c_str(), &out, "page", page, nullptr);
    return out;
}

// Evaluates the whole image and copies the samples out so the vips buffer can be freed at once. A
// failed evaluation gives an empty vector, which is why callers check the size before indexing.
std::vector<uint8_t> pixels(VipsImage* image)
{
    size_t size = 0;
    void* mem = vips_image_write_to_memory(image, &size);
    std::vector<uint8_t> bytes;
    if (mem)
    {
        bytes.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
        g_free(mem);
    }
    return bytes;
}

class ProbePdfLoad : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qor_pdf_set_library_folders({QOR_PDF_FOLDER});
    }
    // The vips error buffer is shared by the process, so text left by one test would otherwise
    // show up in the next.
    void TearDown() override { vips_error_clear(); }
};

TEST_F(ProbePdfLoad, FindsTheLoaderAndReadsRgbLikeMutool)
{
    // The left half is blue and the upper right quarter red; the lower right stays unpainted, so
    // the comparison also covers background.
    const std::string path = writeFile(
        "rgb.pdf", onePage("0 0 72 100", "0 0 1 rg 0 0 36 100 re f 1 0 0 rg 36 50 36 50 re f"));
    const char* name = vips_foreign_find_load(path.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(std::string(name) == "VipsForeignLoadQorPdf" || std::string(name) == "qorpdfload")
        << name;
    VipsImage* image = load(path, nullptr);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    EXPECT_EQ(image->Xsize, 72);
    EXPECT_EQ(image->Ysize, 100);
    EXPECT_EQ(image->Bands, 4);
    // vips keeps resolution in pixels per millimetre: 72 dpi / 25.4 is about 2.835.
    EXPECT_NEAR(image->Xres, 72 / 25.4, 1e-4);
    const std::vector<uint8_t> px = pixels(image);
    ASSERT_EQ(px.size(), 72u * 100 * 4);
    const std::string ref = path + ".ppm";
    // Antialiasing is off and the resolution is 72 dpi, so one point maps to one pixel and an
    // exact comparison is possible.
    ASSERT_EQ(std::system(("mutool draw -q -A 0 -r 72 -c rgb -o " + ref + " " + path +
                           " 1 >/dev/null 2>&1")
                              .c_str()),
              0);
    std::ifstream in(ref, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Skips the single whitespace byte after maxval; without it every sample would be read one
    // byte late.
    in.get();
    std::vector<uint8_t> refpx(static_cast<size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(refpx.data()), static_cast<std::streamsize>(refpx.size()));
    ASSERT_EQ(w, 72);
    ASSERT_EQ(h, 100);
    size_t diff = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int k = 0; k < 3; ++k)
            diff += px[i * 4 + k] != refpx[i * 3 + k];
    EXPECT_EQ(diff, 0u);
    g_object_unref(image);
}

TEST_F(ProbePdfLoad, CmykIsInvertedAndSixteenBitsWiden)
{
    const std::string path =
        writeFile("cmyk.pdf", onePage("0 0 72 72", "0 1 0 0 k 0 0 72 72 re f"));
    struct Case
    {
        int bits;
        VipsBandFormat format;
        // Expected samples for a page of solid magenta. Values are inverted, so full ink reads 0
        // and no ink reads the maximum.
        int magenta, cyan;
    };
    for (const Case& c : {Case{8, VIPS_FORMAT_UCHAR, 0, 255},
                          Case{16, VIPS_FORMAT_USHORT, 0, 65535}})
    {
        SCOPED_TRACE(c.bits);
        const std::string s = settings("<Colorspace>CMYK</Colorspace><BitsPerComponent>" +
                                       std::to_string(c.bits) + "</BitsPerComponent>");
        VipsImage* image = load(path, s.c_str());
        ASSERT_NE(image, nullptr) << vips_error_buffer();
        EXPECT_EQ(image->Type, VIPS_INTERPRETATION_CMYK);
        EXPECT_EQ(image->BandFmt, c.format);
        EXPECT_EQ(image->Bands, 5);
        const std::vector<uint8_t> px = pixels(image);
        ASSERT_FALSE(px.empty());
        if (c.bits == 8)
        {
            EXPECT_EQ(px[0], c.cyan);
            EXPECT_EQ(px[1], c.magenta);
        }
        else
        {
            // The buffer holds native 16-bit samples, so w[1] is the second band, whereas px[1]
            // would be half of the first.
            const uint16_t* w = reinterpret_cast<const uint16_t*>(px.data());
            EXPECT_EQ(w[0], c.cyan);
            EXPECT_EQ(w[1], c.magenta);
        }
        // No output profile was set, so the checksum field must be absent; typeof returns 0 for a
        // missing field.
        EXPECT_FALSE(vips_image_get_typeof(image, "qor-icc-checksum"));
        g_object_unref(image);
    }
}

TEST_F(ProbePdfLoad, HostileFilesAndSettingsFailWithAnError)
{
    const std::string good = onePage("0 0 72 72", "0 0 1 rg 0 0 72 72 re f");
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string xml;
        int page;
    };
    const std::vector<Case> cases = {
        {"four bits", good, settings("<BitsPerComponent>4</BitsPerComponent>"), 0},
        {"truncated", good.substr(0, 40), "", 0},
        {"zero box", onePage("0 0 0 0", "0 0 1 rg 0 0 72 72 re f"), "", 0},
        {"huge dpi", good, settings("<Dpi>1e12</Dpi>"), 0},
        {"page past end", good, "", 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(std::string("h-") + c.name + ".pdf", c.bytes);
        VipsImage* image = load(path, c.xml.empty() ? nullptr : c.xml.c_str(), c.page);
        // Held as a std::string so the comparisons below test the text, not the pointer.
        const std::string name = c.name;
        if (image)
        {
            // A header that opened must give an error when its pixels cannot be drawn.
            EXPECT_NE(name, "four bits");
            EXPECT_NE(name, "zero box") << image->Xsize << " x " << image->Ysize;
            size_t size = 0;
            void* mem = vips_image_write_to_memory(image, &size);
            EXPECT_EQ(mem, nullptr);
            g_free(mem);
            g_object_unref(image);
        }
        else
        {
            const std::string error = vips_error_buffer();
            EXPECT_NE(error, "");
            // The library's reason reaches the caller.
            if (name == "huge dpi")
                EXPECT_NE(error.find("would be 1000000000000 x 1000000000000 pixels"),
                          std::string::npos)
                    << error;
        }
        // Cleared per case, or an old message could satisfy the non-empty check of the next one.
        vips_error_clear();
    }
}

TEST_F(ProbePdfLoad, StripsReadOutOfOrderMatchTheWholePage)
{
    // 100 rows: the last strip holds 4 rows; read bottom first, then the whole image.
    const std::string path = writeFile(
        "strips.pdf", onePage("0 0 72 100", "0 0 1 rg 0 0 72 3 re f 1 0 0 rg 0 97 72 3 re f"));
    VipsImage* image = load(path, settings("<MaxBandMemory>1</MaxBandMemory>").c_str());
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    VipsImage* bottom = nullptr;
    // Blue fills the bottom three rows and red the top three. The crop takes rows 96 to 99, so its
    // first row is unpainted and its last is blue.
    ASSERT_EQ(vips_crop(image, &bottom, 0, 96, 72, 4, nullptr), 0);
    const std::vector<uint8_t> b = pixels(bottom);
    g_object_unref(bottom);
    ASSERT_EQ(b.size(), 72u * 4 * 4);
    // Skips three rows of 72 four-band pixels, to byte 864, the first pixel of the bottom row.
    EXPECT_EQ(b[(3 * 72) * 4 + 0], 0);
    EXPECT_EQ(b[(3 * 72) * 4 + 2], 255);
    const std::vector<uint8_t> all = pixels(image);
    ASSERT_EQ(all.size(), 72u * 100 * 4);
    EXPECT_EQ(all[0], 255); // top row red
    EXPECT_EQ(all[2], 0);
    g_object_unref(image);
}

TEST_F(ProbePdfLoad, OutputProfileGivesAChecksumOnlyWhenItLoads)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size needed; the second fills the
    // string.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(srgb, &bytes[0], &size);
    cmsCloseProfile(srgb);
    const std::string good = writeFile("srgb.icc", bytes);
    const std::string junk = writeFile("junk.icc", std::string(2000, 'j'));
    const std::string path =
        writeFile("prof.pdf", onePage("0 0 72 72", "0 0 1 rg 0 0 72 72 re f"));
    struct Case
    {
        std::string profile;
        bool checksum;
    };
    for (const Case& c : {Case{good, true}, Case{junk, false}})
    {
        SCOPED_TRACE(c.profile);
        const std::string s = settings("<OutputProfile>" + c.profile + "</OutputProfile>");
        VipsImage* image = load(path, s.c_str());
        // The junk profile may be refused outright or load without a checksum, but the good one
        // must load.
        if (!image)
        {
            EXPECT_FALSE(c.checksum) << vips_error_buffer();
            continue;
        }
        // A pipeline is built on the header, before any pixel is drawn: its images must
        // carry the profile too.
        VipsImage* copy = nullptr;
        ASSERT_EQ(vips_copy(image, &copy, nullptr), 0);
        // Reading the copy pulls the pixels through the loader, so both headers are checked after
        // drawing.
        const std::vector<uint8_t> px = pixels(copy);
        EXPECT_EQ(px.size(), 72u * 72 * 4);
        EXPECT_EQ(vips_image_get_typeof(copy, "qor-icc-checksum") != 0, c.checksum)
            << "on an image built before the pixels";
        EXPECT_EQ(vips_image_get_typeof(image, "qor-icc-checksum") != 0, c.checksum)
            << "on the loaded image";
        g_object_unref(copy);
        g_object_unref(image);
    }
}

} // namespace
