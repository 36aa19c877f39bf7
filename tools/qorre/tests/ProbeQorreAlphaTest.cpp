// qorre rendering a job that places TIFF files with transparency on a white page: files with
// unassociated alpha written by libvips and ImageMagick, and with associated (premultiplied)
// alpha written by ImageMagick, render as libvips and ImageMagick flatten them on white; grey
// with alpha renders as its flatten on white rendered as an opaque grey file.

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

    // Renders a page of `copies` times the image's width at 72 dpi with the file placed that
    // many times side by side, the first at the page's corner. Each page has a name of its own:
    // libvips' cache would give a page read before under the same name.
    Bytes render(const fs::path& source, int copies = 1)
    {
        const fs::path job = dir / "job.xml", log = dir / "log.txt";
        const fs::path target = dir / ("out-" + std::to_string(++renders) + ".tif");
        std::ofstream xml(job);
        xml << std::setprecision(12)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
            "  <Sources><Source Id=\"1\" URL=\"" << source.filename().string() << "\"/></Sources>\n"
            "  <Layout><Page Id=\"1\" width=\"" << copies * kWidth * 25.4 / 72 << " mm\" height=\""
            << kHeight * 25.4 / 72 << " mm\"><Objects>\n";
        for (int i = 0; i < copies; ++i)
            xml << "    <Object Id=\"" << i + 1 << "\" SourceID=\"1\" left=\""
                << i * kWidth * 25.4 / 72 << " mm\" top=\"0 mm\"/>\n";
        xml << "  </Objects></Page></Layout>\n"
            "  <Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
            "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        xml.close();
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
    int renders = 0;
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

// Straight grey under an alpha ramp, 8 bits, white and black stripes under the transparent
// left columns.
VipsImage* greyWithAlpha()
{
    Bytes pixels(size_t(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 2];
            const bool hidden = x < 10;
            p[0] = uint8_t(hidden ? (y % 2) * 255 : (2 * x + y) % 256);
            p[1] = uint8_t(hidden ? 0 : std::min(255, 2 * (x - 10) + y));
        }
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kWidth,
                                                       kHeight, 2, VIPS_FORMAT_UCHAR);
    VipsImage* tagged = nullptr;
    vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_B_W, "xres", 72 / 25.4,
              "yres", 72 / 25.4, nullptr);
    g_object_unref(image);
    return tagged;
}

// The pixels of columns [left, left + width) of an RGB page `pageWidth` wide.
Bytes columns(const Bytes& page, int pageWidth, int left, int width)
{
    Bytes out;
    const size_t row = size_t(pageWidth) * 3;
    for (size_t y = 0; y < page.size() / row; ++y) {
        const auto start = page.begin() + long(y * row + size_t(left) * 3);
        out.insert(out.end(), start, start + long(width) * 3);
    }
    return out;
}

// The same grey with alpha in 16 bits (each sample times 257).
VipsImage* greyWithAlpha16()
{
    VipsImage* grey = greyWithAlpha();
    VipsImage* scaled = nullptr;
    VipsImage* wide = nullptr;
    if (grey && !vips_linear1(grey, &scaled, 257.0, 0.0, nullptr))
        vips_cast(scaled, &wide, VIPS_FORMAT_USHORT, nullptr);
    VipsImage* tagged = nullptr;
    if (wide)
        vips_copy(wide, &tagged, "interpretation", VIPS_INTERPRETATION_GREY16, nullptr);
    for (VipsImage* i : {grey, scaled, wide})
        if (i)
            g_object_unref(i);
    return tagged;
}

// The file's flatten on white as libvips makes it, written as an opaque grey TIFF of the
// file's depth at `flat`.
void writeFlatten(const fs::path& file, const fs::path& flat)
{
    VipsImage* image = nullptr;
    VipsImage* flattened = nullptr;
    VipsImage* cast = nullptr;
    const bool png = file.extension() == ".png";
    ASSERT_EQ(vips_call(png ? "pngload" : "tiffload", file.c_str(), &image, nullptr), 0);
    const double max = flatten_on_white::maxAlpha(image);
    VipsArrayDouble* white = vips_array_double_newv(1, max);
    EXPECT_EQ(vips_flatten(image, &flattened, "background", white, "max_alpha", max, nullptr), 0);
    vips_area_unref(VIPS_AREA(white));
    if (flattened && !vips_cast(flattened, &cast, image->BandFmt, nullptr))
        EXPECT_EQ(vips_tiffsave(cast, flat.c_str(), nullptr), 0) << vips_error_buffer();
    for (VipsImage* i : {image, flattened, cast})
        if (i)
            g_object_unref(i);
}

// Grey with alpha, 8 and 16 bits, as PNG and as TIFF: on an RGB page it shows its flatten on
// white converted as an opaque grey file is, whether the object is placed alone or beside
// another: its opaque pixels take the conversion they take without the alpha band.
TEST_F(ProbeQorreAlpha, GreyWithAlphaShowsItsFlattenConvertedAsOpaqueGrey)
{
    std::vector<fs::path> files;
    for (const int bits : {8, 16}) {
        VipsImage* image = bits == 8 ? greyWithAlpha() : greyWithAlpha16();
        ASSERT_NE(image, nullptr);
        const std::string name = "grey" + std::to_string(bits);
        files.push_back(dir / (name + ".png"));
        files.push_back(dir / (name + ".tif"));
        ASSERT_EQ(vips_pngsave(image, files[files.size() - 2].c_str(), nullptr), 0);
        ASSERT_EQ(vips_tiffsave(image, files.back().c_str(), nullptr), 0);
        g_object_unref(image);
    }
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fs::path flat = dir / ("flat-" + file.stem().string() + ".tif");
        writeFlatten(file, flat);
        const Bytes reference = render(flat);
        ASSERT_EQ(reference.size(), size_t(kWidth) * kHeight * 3);
        for (const int copies : {1, 2}) {
            SCOPED_TRACE(testing::Message() << copies << " objects");
            const Bytes page = render(file, copies);
            ASSERT_EQ(page.size(), size_t(copies) * kWidth * kHeight * 3);
            for (int i = 0; i < copies; ++i) {
                const Difference d =
                    difference(columns(page, copies * kWidth, i * kWidth, kWidth), reference);
                EXPECT_LT(d.mean, 1.0);
                EXPECT_LE(d.max, 2);
            }
        }
    }
}

} // namespace
