// qorre rendering sources from other programs: GIF and BMP files written by ImageMagick and
// libvips render the picture their PNG twin renders; an empty source fails the render and names
// its file, whatever its name ends in.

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

// One pixel per millimetre, the resolution libvips gives files that carry none.
const int kPictureWidth = 48, kPictureHeight = 32;

class ProbeQorreSourceFormats : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_probe_tests"), 0);
        char pattern[] = "/tmp/qorreFormats-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Blocks of four colours, which a GIF palette holds exactly.
        const uint8_t colours[4][3] = {{200, 30, 40}, {20, 160, 60}, {30, 60, 210}, {250, 220, 0}};
        FormatBytes pixels;
        for (int y = 0; y < kPictureHeight; ++y)
            for (int x = 0; x < kPictureWidth; ++x) {
                const uint8_t* c = colours[(x / 12 + y / 8) % 4];
                pixels.insert(pixels.end(), c, c + 3);
            }
        VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kPictureWidth,
                                                           kPictureHeight, 3, VIPS_FORMAT_UCHAR);
        VipsImage* tagged = nullptr;
        ASSERT_EQ(vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            1.0, "yres", 1.0, nullptr), 0);
        png = dir / "blocks.png";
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
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Renders a page of the picture's size at one pixel per millimetre with the file placed at
    // its corner; the pixels, empty when the render fails, and what qorre said.
    FormatBytes render(const fs::path& source, bool& rendered, std::string& said)
    {
        const fs::path job = dir / "job.xml", log = dir / "log.txt";
        const fs::path target = dir / ("out-" + std::to_string(++renders) + ".tif");
        std::ofstream xml(job);
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
               "  <Sources><Source Id=\"1\" URL=\"" << source.filename().string()
            << "\"/></Sources>\n  <Layout><Page Id=\"1\" width=\"" << kPictureWidth
            << " mm\" height=\"" << kPictureHeight << " mm\"><Objects>\n"
               "    <Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\"/>\n"
               "  </Objects></Page></Layout>\n"
               "  <Output><ResolutionX>25.4</ResolutionX><ResolutionY>25.4</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
               "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        xml.close();
        rendered = run("ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) + "' render '" +
                       job.string() + "' -o '" + target.string() + "' --quiet > '" +
                       log.string() + "' 2>&1");
        std::ifstream in(log);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!rendered)
            return {};
        VipsImage* page = vips_image_new_from_file(target.c_str(), nullptr);
        const FormatBytes pixels = rgbOf(page);
        if (page)
            g_object_unref(page);
        return pixels;
    }

    fs::path dir, png;
    int renders = 0;
};

TEST_F(ProbeQorreSourceFormats, GifAndBmpRenderAsTheirPngTwin)
{
    bool rendered = false;
    std::string said;
    const FormatBytes reference = render(png, rendered, said);
    ASSERT_TRUE(rendered) << said;
    ASSERT_EQ(reference.size(), size_t(kPictureWidth) * kPictureHeight * 3);
    for (const char* file : {"libvips.gif", "magick.gif", "libvips.bmp", "magick.bmp"}) {
        SCOPED_TRACE(file);
        const FormatBytes page = render(dir / file, rendered, said);
        EXPECT_TRUE(rendered) << said;
        EXPECT_EQ(said.find("left out"), std::string::npos) << said;
        EXPECT_TRUE(page == reference);
    }
}

TEST_F(ProbeQorreSourceFormats, EmptySourcesFailTheRenderNamingTheirFile)
{
    for (const char* name : {"empty.png", "empty.gif", "empty.bmp", "empty.txt", "noextension"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        std::ofstream(file).close();
        bool rendered = true;
        std::string said;
        render(file, rendered, said);
        EXPECT_FALSE(rendered);
        EXPECT_NE(said.find(file.string()), std::string::npos) << said;
        EXPECT_NE(said.find("the file is empty"), std::string::npos) << said;
    }
}

} // namespace
