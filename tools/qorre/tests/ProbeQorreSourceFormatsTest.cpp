// qorre rendering sources from other programs: GIF and BMP files written by ImageMagick and
// libvips render the picture their PNG twin renders; an empty source, or one that no loader
// reads, fails the render and names its file, whatever its name ends in.

#include "../../../tests/support/FlattenOnWhite.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using FormatBytes = std::vector<uint8_t>;
using flatten_on_white::rgbOf;
using flatten_on_white::run;

// The largest difference of two page files over every band, coded Lab compared as Lab; -1
// when either cannot be read.
double largestDifference(const fs::path& a, const fs::path& b)
{
    // A failed load leaves its pointer null, and so do the steps skipped after it. The loop at the
    // end can therefore release whatever was made, whichever step failed.
    VipsImage* one = vips_image_new_from_file(a.c_str(), nullptr);
    VipsImage* two = vips_image_new_from_file(b.c_str(), nullptr);
    VipsImage *difference = nullptr, *magnitude = nullptr;
    double most = -1;
    // Subtracting 8-bit images yields signed samples, so 30 minus 32 is kept as -2 and becomes 2
    // under vips_abs. vips_max returns nonzero on failure, and the result is then set back to -1.
    if (one && two && vips_subtract(one, two, &difference, nullptr) == 0 &&
        vips_abs(difference, &magnitude, nullptr) == 0 && vips_max(magnitude, &most, nullptr))
        most = -1;
    for (VipsImage* image : {one, two, difference, magnitude})
        if (image)
            g_object_unref(image);
    // libvips appends errors to one buffer for the whole process, so a failed read here would
    // otherwise show up in the text of a later vips_error_buffer().
    vips_error_clear();
    return most;
}

// One pixel per millimetre, the resolution libvips gives files that carry none.
const int kPictureWidth = 48, kPictureHeight = 32;

// Gives each test a fresh folder holding the block picture as a PNG and four copies of it, a GIF
// and a BMP from each program. A test adds its own files to that folder, calls render with one of
// them, and judges the outcome by the returned pixels, the log text and the page file left in
// `last`.
class ProbeQorreSourceFormats : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_probe_tests"), 0);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qorreFormats-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Blocks of four colours, which a GIF palette holds exactly.
        const uint8_t colours[4][3] = {{200, 30, 40}, {20, 160, 60}, {30, 60, 210}, {250, 220, 0}};
        FormatBytes pixels;
        for (int y = 0; y < kPictureHeight; ++y)
            for (int x = 0; x < kPictureWidth; ++x) {
                // Blocks are 12 pixels wide and 8 high, four across and four down, and each row of
                // blocks starts one colour later. Pixel (13, 9) gives 1 + 1 = 2, the third colour.
                // Blocks that share an edge thus differ, so a shifted or flipped page cannot equal
                // the reference.
                const uint8_t* c = colours[(x / 12 + y / 8) % 4];
                pixels.insert(pixels.end(), c, c + 3);
            }
        // The copying form takes over the 48 * 32 * 3 = 4608 bytes, so the image does not depend
        // on the life of `pixels`.
        VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kPictureWidth,
                                                           kPictureHeight, 3, VIPS_FORMAT_UCHAR);
        VipsImage* tagged = nullptr;
        ASSERT_EQ(vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            1.0, "yres", 1.0, nullptr), 0);
        png = dir / "blocks.png";
        // The PNG is asserted because the convert calls below and the tests read it. The copies
        // are only expected: a failing saver is reported while the rest of the folder is still
        // built.
        ASSERT_EQ(vips_pngsave(tagged, png.c_str(), nullptr), 0);
        EXPECT_EQ(vips_gifsave(tagged, (dir / "libvips.gif").c_str(), nullptr), 0)
            << vips_error_buffer();
        EXPECT_EQ(vips_magicksave(tagged, (dir / "libvips.bmp").c_str(), "format", "bmp",
                                  nullptr), 0)
            << vips_error_buffer();
        g_object_unref(tagged);
        g_object_unref(image);
        for (const char* kind : {"gif", "bmp"})
            EXPECT_TRUE(run("convert '" + png.string() + "' '" +
                            (dir / (std::string("magick.") + kind)).string() + "'"))
                << "ImageMagick's convert is needed (scripts/install-deps installs it)";
    }

    void TearDown() override
    {
        // The error_code form keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Renders a page of the picture's size at one pixel per millimetre with the file placed at
    // its corner; the pixels, empty when the render fails, and what qorre said.
    FormatBytes render(const fs::path& source, bool& rendered, std::string& said)
    {
        return render(source, rendered, said, "RGB", "");
    }

    // The same on a page of `space`, the object transformed by `transformations`.
    FormatBytes render(const fs::path& source, bool& rendered, std::string& said,
                       const std::string& space, const std::string& transformations)
    {
        // The job and the log are overwritten by each render, but the page gets a new number. An
        // earlier page file therefore stays on disk and can be compared with a later one.
        const fs::path job = dir / "job.xml", log = dir / "log.txt";
        const fs::path target = dir / ("out-" + std::to_string(++renders) + ".tif");
        std::ofstream xml(job);
        // Only the file name goes into the URL, so a source must lie in `dir`, beside job.xml. At
        // 25.4 dpi a millimetre is one pixel: the 48 by 32 mm page has 48 by 32 pixels.
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
               "  <Sources><Source Id=\"1\" URL=\"" << source.filename().string()
            << "\"/></Sources>\n  <Layout><Page Id=\"1\" width=\"" << kPictureWidth
            << " mm\" height=\"" << kPictureHeight << " mm\"><Objects>\n"
               "    <Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\">"
            << transformations << "</Object>\n"
               "  </Objects></Page></Layout>\n"
               "  <Output><ResolutionX>25.4</ResolutionX><ResolutionY>25.4</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits><Space>" << space << "</Space>"
               "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        // Closing flushes the text; the child process started next must find the whole job on
        // disk.
        xml.close();
        // The log redirection comes before 2>&1 so that both streams end up in the log. Leak
        // detection is turned off because a leak report would change the outcome of the child.
        rendered = run("ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) + "' render '" +
                       job.string() + "' -o '" + target.string() + "' --quiet > '" +
                       log.string() + "' 2>&1");
        std::ifstream in(log);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Set before the early return, so that a test of a failed render can check that this file
        // was not created.
        last = target;
        if (!rendered)
            return {};
        VipsImage* page = vips_image_new_from_file(target.c_str(), nullptr);
        const FormatBytes pixels = rgbOf(page);
        if (page)
            g_object_unref(page);
        return pixels;
    }

    fs::path dir, png;
    fs::path last;      // the page file of the last render
    int renders = 0;
};

TEST_F(ProbeQorreSourceFormats, GifAndBmpRenderAsTheirPngTwin)
{
    bool rendered = false;
    std::string said;
    const FormatBytes reference = render(png, rendered, said);
    ASSERT_TRUE(rendered) << said;
    // Without this size check, 4608 bytes, an empty reference would equal the empty result of a
    // failed render.
    ASSERT_EQ(reference.size(), size_t(kPictureWidth) * kPictureHeight * 3);
    for (const char* file : {"libvips.gif", "magick.gif", "libvips.bmp", "magick.bmp"}) {
        SCOPED_TRACE(file);
        const FormatBytes page = render(dir / file, rendered, said);
        EXPECT_TRUE(rendered) << said;
        // A successful exit is not enough: a page that qorre reports as missing an object is no
        // pass.
        EXPECT_EQ(said.find("left out"), std::string::npos) << said;
        // Compared as one truth value, so that a mismatch does not print thousands of bytes.
        EXPECT_TRUE(page == reference);
    }
}

TEST_F(ProbeQorreSourceFormats, EmptySourcesFailTheRenderNamingTheirFile)
{
    for (const char* name : {"empty.png", "empty.gif", "empty.bmp", "empty.txt", "noextension"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        // Opening and closing the stream is what creates the file, with zero bytes.
        std::ofstream(file).close();
        // Starts as true, the opposite of what is expected, so the check passes only if render has
        // set it.
        bool rendered = true;
        std::string said;
        render(file, rendered, said);
        EXPECT_FALSE(rendered);
        // The job names the file without its folder, so the full path in the message shows that
        // qorre resolved it against the job's folder.
        EXPECT_NE(said.find(file.string()), std::string::npos) << said;
        EXPECT_NE(said.find("the file is empty"), std::string::npos) << said;
    }
}

// A file that no image loader reads (random bytes under an image name, text, a header cut
// short) fails the render, naming the file and why; no object is left out of the page.
TEST_F(ProbeQorreSourceFormats, UnreadableSourcesFailTheRenderNamingTheirFile)
{
    std::string noise(3000, '\0');
    unsigned seed = 7;
    // The fixed seed gives the same bytes in every run. Unsigned arithmetic wraps at 32 bits, and
    // the byte comes from bit 16 upwards: seed 7 becomes 3429651764, shifted 52332, whose low byte
    // is 108.
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 16);
    std::ifstream whole(png, std::ios::binary);
    const std::string pngBytes{std::istreambuf_iterator<char>(whole),
                               std::istreambuf_iterator<char>()};
    VipsImage* picture = vips_image_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(vips_tiffsave(picture, (dir / "whole.tif").c_str(), nullptr), 0);
    g_object_unref(picture);
    std::ifstream tiff(dir / "whole.tif", std::ios::binary);
    const std::string tiffBytes{std::istreambuf_iterator<char>(tiff),
                                std::istreambuf_iterator<char>()};
    // The cuts fall inside real headers. Thirty bytes of PNG hold the 8 byte signature and the
    // header chunk up to the first byte of its checksum; ten bytes of TIFF hold the 8 byte header
    // and two more; the GIF ends after the low byte of its width.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* why;    // empty: the loader's own reason
    } cases[] = {
        {"noise.png", noise, "no image loader reads it"},
        {"noise.tif", noise, "no image loader reads it"},
        {"noise.jpg", noise, "no image loader reads it"},
        {"noise.gif", noise, "no image loader reads it"},
        {"noise.txt", noise, "no image loader reads it"},
        {"noise", noise, "no image loader reads it"},
        {"notes.txt", "A note, not a picture.\n", "no image loader reads it"},
        {"cut.png", pngBytes.substr(0, 30), ""},
        {"cut.tif", tiffBytes.substr(0, 10), ""},
        {"cut.gif", "GIF89a\x30", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        // The temporary stream is destroyed at the end of this statement, which flushes the file
        // before qorre reads it.
        std::ofstream(file, std::ios::binary) << c.bytes;
        bool rendered = true;
        std::string said;
        render(file, rendered, said);
        EXPECT_FALSE(rendered);
        EXPECT_FALSE(fs::exists(last));
        EXPECT_EQ(said.find("left out"), std::string::npos) << said;
        EXPECT_NE(said.find(file.string() + ": "), std::string::npos) << said;
        if (*c.why)
            EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
}

// Sources of float samples (32-bit float TIFFs from libvips and ImageMagick, libvips' scRGB and
// float Lab) on every page space, at their own size and turned: each page equals the
// page of the same picture in 16 bits, within a level.
TEST_F(ProbeQorreSourceFormats, FloatSourcesRenderAsTheirIntegerForm)
{
    // The blocks under an alpha ramp, in 8 bits and in floats of 0..1.
    VipsImage* opaque = vips_image_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(opaque, nullptr);
    VipsImage *ramp = nullptr, *alpha = nullptr, *rgba = nullptr, *floats = nullptr;
    VipsImage *unit = nullptr, *scrgb = nullptr, *lab = nullptr, *labs = nullptr;
    ASSERT_EQ(vips_xyz(&ramp, kPictureWidth, kPictureHeight, nullptr), 0);
    // vips_xyz stores each pixel's x in band 0 and its y in band 1, so this takes the column
    // number as the base of the ramp.
    ASSERT_EQ(vips_extract_band(ramp, &alpha, 0, nullptr), 0);
    VipsImage* alpha8 = nullptr;
    // Alpha is six times the column, clipped to 8 bits: 0 at column 0, 252 at column 42, and 255
    // from column 43 on, where 258 would overflow.
    ASSERT_EQ(vips_linear1(alpha, &alpha8, 6.0, 0.0, "uchar", TRUE, nullptr), 0);
    ASSERT_EQ(vips_bandjoin2(opaque, alpha8, &rgba, nullptr), 0);
    const fs::path alphaPng = dir / "alpha.png";
    ASSERT_EQ(vips_pngsave(rgba, alphaPng.c_str(), nullptr), 0);
    VipsImage* rgba16 = nullptr;
    // 257 maps the 8-bit range exactly onto 16 bits: 255 becomes 65535 and 200 becomes 51400. The
    // result is float, hence the cast to unsigned short, and the RGB16 tag then states how the
    // samples are to be read.
    ASSERT_EQ(vips_linear1(rgba, &rgba16, 257.0, 0.0, nullptr), 0);
    VipsImage* wide = nullptr;
    ASSERT_EQ(vips_cast(rgba16, &wide, VIPS_FORMAT_USHORT, nullptr), 0);
    VipsImage* wide16 = nullptr;
    ASSERT_EQ(vips_copy(wide, &wide16, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr), 0);
    ASSERT_EQ(vips_pngsave(wide16, (dir / "alpha16.png").c_str(), nullptr), 0);
    for (VipsImage* image : {rgba16, wide, wide16})
        g_object_unref(image);
    ASSERT_EQ(vips_cast(rgba, &floats, VIPS_FORMAT_FLOAT, nullptr), 0);
    ASSERT_EQ(vips_linear1(floats, &unit, 1 / 255.0, 0.0, nullptr), 0);
    ASSERT_EQ(vips_tiffsave(unit, (dir / "libvips-float.tif").c_str(), nullptr), 0);
    ASSERT_EQ(vips_colourspace(rgba, &scrgb, VIPS_INTERPRETATION_scRGB, nullptr), 0);
    // The .v format of libvips stores samples as they are in memory, so the floats reach qorre
    // unrounded.
    ASSERT_EQ(vips_image_write_to_file(scrgb, (dir / "scrgb.v").c_str(), nullptr), 0);
    ASSERT_EQ(vips_colourspace(opaque, &lab, VIPS_INTERPRETATION_LAB, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(lab, (dir / "lab.v").c_str(), nullptr), 0);
    // The Lab pair has no alpha, as it comes from the opaque picture. Its twin holds the same
    // colours as 16-bit integers.
    ASSERT_EQ(vips_Lab2LabS(lab, &labs, nullptr), 0);
    ASSERT_EQ(vips_tiffsave(labs, (dir / "labs.tif").c_str(), nullptr), 0);
    for (VipsImage* image : {opaque, ramp, alpha, alpha8, rgba, floats, unit, scrgb, lab, labs})
        g_object_unref(image);
    ASSERT_TRUE(run("convert '" + alphaPng.string() +
                    "' -define quantum:format=floating-point -depth 32 '" +
                    (dir / "magick-float.tif").string() + "'"));

    const struct { const char* source; const char* twin; } sources[] = {
        {"libvips-float.tif", "alpha16.png"}, {"magick-float.tif", "alpha16.png"},
        {"scrgb.v", "alpha16.png"}, {"lab.v", "labs.tif"},
    };
    const char* const placements[] = {
        "", "<Transformations><Rotate degrees=\"30\"/></Transformations>",
    };
    for (const auto& c : sources)
        for (const char* space : {"RGB", "CMYK", "GRAY", "LAB", "MULTICHANNEL"})
            for (const char* placement : placements) {
                SCOPED_TRACE(std::string(c.source) + " on " + space + " " + placement);
                bool rendered = false;
                std::string said;
                // The integer twin is rendered first and asserted, as there is nothing to compare
                // with if it fails. Its path is copied out of `last` because the next render
                // overwrites that field.
                render(dir / c.twin, rendered, said, space, placement);
                ASSERT_TRUE(rendered) << said;
                const fs::path reference = last;
                render(dir / c.source, rendered, said, space, placement);
                EXPECT_TRUE(rendered) << said;
                EXPECT_EQ(said.find("VIPS error"), std::string::npos) << said;
                const double most = largestDifference(last, reference);
                // An unreadable page gives -1, which would pass the upper limit below on its own.
                EXPECT_GE(most, 0);
                EXPECT_LE(most, 1.0);
            }
}

} // namespace
