// qorre rendering a job that places TIFF files with transparency on a white page: files with
// unassociated alpha written by libvips and ImageMagick, and with associated (premultiplied)
// alpha written by ImageMagick, render as libvips and ImageMagick flatten them on white.

#include "../../../tests/support/FlattenOnWhite.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const int kWidth = 120, kHeight = 80;

using flatten_on_white::difference;
using flatten_on_white::Difference;
using flatten_on_white::rgbOf;
using flatten_on_white::run;

class ProbeQorreAlpha : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_probe_tests"), 0);
        char pattern[] = "/tmp/qorreAlpha-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // Straight RGBA at 72 pixels per inch: colour ramps under an alpha ramp, a bright
        // colour under the transparent left columns.
        Bytes pixels(size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
                const bool hidden = x < 10;
                p[0] = uint8_t(hidden ? 255 : 30 + 2 * x);
                p[1] = uint8_t(hidden ? 0 : 220 - 2 * y);
                p[2] = uint8_t(hidden ? 255 : (x * y) % 256);
                p[3] = uint8_t(hidden ? 0 : std::min(255, 2 * (x - 10) + y));
            }
        VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kWidth,
                                                           kHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* tagged = nullptr;
        ASSERT_EQ(vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            72 / 25.4, "yres", 72 / 25.4, nullptr), 0);
        png = (dir / "straight.png").string();
        ASSERT_EQ(vips_pngsave(tagged, png.c_str(), nullptr), 0);
        // libvips' own TIFF saver writes unassociated alpha.
        ASSERT_EQ(vips_tiffsave(tagged, (dir / "libvips.tif").c_str(), nullptr), 0);
        g_object_unref(tagged);
        g_object_unref(image);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Renders a page of the image's size at 72 dpi with the file placed at its corner.
    Bytes render(const fs::path& source)
    {
        const fs::path job = dir / "job.xml", target = dir / "out.tif", log = dir / "log.txt";
        std::ofstream(job) << std::setprecision(12)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
            "  <Sources><Source Id=\"1\" URL=\"" << source.filename().string() << "\"/></Sources>\n"
            "  <Layout><Page Id=\"1\" width=\"" << kWidth * 25.4 / 72 << " mm\" height=\""
            << kHeight * 25.4 / 72 << " mm\"><Objects>\n"
            "    <Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\"/>\n"
            "  </Objects></Page></Layout>\n"
            "  <Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
            "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        fs::remove(target);
        const bool rendered = run("ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) +
                                  "' render '" + job.string() + "' -o '" + target.string() +
                                  "' --quiet > '" + log.string() + "' 2>&1");
        std::ifstream in(log);
        EXPECT_TRUE(rendered) << std::string(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
        VipsImage* page = vips_image_new_from_file(target.c_str(), nullptr);
        const Bytes pixels = rgbOf(page);
        if (page)
            g_object_unref(page);
        return pixels;
    }

    Bytes libvipsFlatten(const fs::path& file)
    {
        return flatten_on_white::libvipsFlatten(file.string());
    }

    Bytes magickFlatten(const fs::path& file)
    {
        return flatten_on_white::magickFlatten(file.string(), (dir / "magick.rgb").string());
    }

    fs::path dir;
    std::string png;
};

// Each kind of alpha, from each writer: the rendered page equals the other readers' flatten
// but for rounding.
TEST_F(ProbeQorreAlpha, PagesEqualTheFlattenOfLibvipsAndImageMagick)
{
    std::vector<fs::path> files = {dir / "libvips.tif"};
    for (const char* kind : {"associated", "unassociated"}) {
        const fs::path file = dir / (std::string("magick-") + kind + ".tif");
        ASSERT_TRUE(run("convert '" + png + "' -define tiff:alpha=" + kind + " '" +
                        file.string() + "'"))
            << "ImageMagick's convert is needed (scripts/install-deps installs it)";
        files.push_back(file);
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes page = render(file);
        ASSERT_EQ(page.size(), size_t(kWidth) * kHeight * 3);
        for (const Bytes& reference : {libvipsFlatten(file), magickFlatten(file)}) {
            const Difference d = difference(page, reference);
            EXPECT_LT(d.mean, 1.0);
            EXPECT_LE(d.max, 2);
        }
    }
}

} // namespace
