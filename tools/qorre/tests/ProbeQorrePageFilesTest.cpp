// The TIFF pages qorre writes for every page space and ink set, with a source with alpha on
// them: libtiff, libvips and ImageMagick read them back with the page's bands and no band
// labelled transparency; inks past CMYK are written as inks, not as extra samples.

#include "../../../tests/support/FlattenOnWhite.h"

#include <vips/vips.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using flatten_on_white::run;

class ProbeQorrePageFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_probe_tests"), 0);
        char pattern[] = "/tmp/qorrePages-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // A red disc on a transparent ground, 60 x 40 at 72 dpi.
        ASSERT_TRUE(run("convert -size 60x40 -density 72 -units PixelsPerInch xc:none -fill red "
                        "-draw 'circle 30,20 30,5' '" + (dir / "disc.png").string() + "'"))
            << "ImageMagick's convert is needed (scripts/install-deps installs it)";
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Renders the disc at (10, 10) on a 100 x 80 page at 72 dpi; the page file, empty when the
    // render fails.
    fs::path render(const std::string& space, const std::string& inks, std::string& said,
                    const std::string& extension = "tif")
    {
        const fs::path job = dir / "job.xml", log = dir / "log.txt";
        const fs::path target = dir / ("page-" + std::to_string(++renders) + "." + extension);
        std::ofstream(job)
            << "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits><Space>" << space
            << "</Space><BitsPerComponent>8</BitsPerComponent>" << inks
            << "</Output><Sources><Source Id=\"1\" URL=\"disc.png\"/></Sources><Layout>"
               "<Page Id=\"1\" width=\"100\" height=\"80\"><Objects>"
               "<Object Id=\"1\" SourceID=\"1\" left=\"10\" top=\"10\"/>"
               "</Objects></Page></Layout></Job>";
        const bool rendered = run("ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) +
                                  "' render '" + job.string() + "' -o '" + target.string() +
                                  "' --quiet > '" + log.string() + "' 2>&1");
        std::ifstream in(log);
        said.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return rendered ? target : fs::path();
    }

    // What ImageMagick prints for `format` of the file.
    std::string magick(const fs::path& file, const std::string& format)
    {
        const fs::path out = dir / "magick.txt";
        if (!run("convert '" + file.string() + "' -format '" + format + "' info: > '" +
                 out.string() + "' 2>/dev/null"))
            return "(failed)";
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir;
    int renders = 0;
};

TEST_F(ProbeQorrePageFiles, EverySpaceAndInkSetReadsBackWithoutTransparency)
{
    const char* const five = "<InkSet NumChannels=\"5\"/>";
    const char* const six = "<InkSet NumChannels=\"6\"/>";
    const struct Case {
        const char* space;
        const char* inks;
        int bands;
        uint16_t photometric;
        VipsInterpretation read;     // libvips' reading of the file
        const char* magickSpace;     // ImageMagick's, first letters of %[channels]
    } cases[] = {
        {"RGB", "", 3, PHOTOMETRIC_RGB, VIPS_INTERPRETATION_sRGB, "srgb"},
        {"RGB", five, 5, PHOTOMETRIC_RGB, VIPS_INTERPRETATION_sRGB, "srgb"},
        {"RGB", six, 6, PHOTOMETRIC_RGB, VIPS_INTERPRETATION_sRGB, "srgb"},
        {"CMYK", "", 4, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_CMYK, "cmyk"},
        {"CMYK", five, 5, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_MULTIBAND, "cmyk"},
        {"CMYK", six, 6, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_MULTIBAND, "cmyk"},
        {"GRAY", "", 1, PHOTOMETRIC_MINISBLACK, VIPS_INTERPRETATION_B_W, "gray"},
        {"GRAY", "<InkSet NumChannels=\"2\"/>", 2, PHOTOMETRIC_MINISBLACK,
         VIPS_INTERPRETATION_B_W, "gray"},
        {"GRAY", five, 5, PHOTOMETRIC_MINISBLACK, VIPS_INTERPRETATION_B_W, "gray"},
        {"GRAY", six, 6, PHOTOMETRIC_MINISBLACK, VIPS_INTERPRETATION_B_W, "gray"},
        {"LAB", "", 3, PHOTOMETRIC_CIELAB, VIPS_INTERPRETATION_LAB, "cielab"},
        {"MULTICHANNEL", "", 3, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_MULTIBAND, "cmyk"},
        {"MULTICHANNEL", five, 5, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_MULTIBAND, "cmyk"},
        {"MULTICHANNEL", six, 6, PHOTOMETRIC_SEPARATED, VIPS_INTERPRETATION_MULTIBAND, "cmyk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.space) + " " + c.inks);
        std::string said;
        const fs::path page = render(c.space, c.inks, said);
        ASSERT_FALSE(page.empty()) << said;

        // libtiff: the page's samples, inks past four as inks, nothing labelled alpha.
        TIFF* tif = TIFFOpen(page.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t samples = 0, photometric = 0, inkSet = INKSET_CMYK, count = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        const bool labelled = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) == 1;
        uint16_t inks = 0;
        const bool counted = TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks) == 1;
        EXPECT_EQ(samples, c.bands);
        EXPECT_EQ(photometric, c.photometric);
        for (uint16_t i = 0; labelled && i < count; ++i)
            EXPECT_EQ(extra[i], EXTRASAMPLE_UNSPECIFIED) << "extra sample " << i;
        if (photometric == PHOTOMETRIC_SEPARATED && samples != 4) {
            EXPECT_EQ(inkSet, INKSET_MULTIINK);
            EXPECT_TRUE(counted && inks == samples) << inks;
        }
        // The page's white: no ink anywhere on separated pages.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), 2, 0), 1);
        TIFFClose(tif);
        if (photometric == PHOTOMETRIC_SEPARATED)
            for (int b = 0; b < c.bands; ++b)
                EXPECT_EQ(row[size_t(2 * c.bands + b)], 0) << "ink " << b;

        // libvips: the same bands, and no alpha it would guess from them on ink pages.
        VipsImage* image = nullptr;
        ASSERT_EQ(vips_call("tiffload", page.c_str(), &image, nullptr), 0)
            << vips_error_buffer();
        EXPECT_EQ(image->Coding == VIPS_CODING_LABQ ? 3 : image->Bands, c.bands);
        EXPECT_EQ(image->Type, c.read);
        if (c.photometric == PHOTOMETRIC_SEPARATED)
            EXPECT_FALSE(vips_image_hasalpha(image));
        g_object_unref(image);
        vips_error_clear();

        // ImageMagick: the page's colour space, and no band read as declared transparency
        // (it takes any sample past the colour channels for an alpha of unknown kind).
        const std::string channels = magick(page, "%[channels]");
        EXPECT_EQ(channels.rfind(c.magickSpace, 0), 0u) << channels;
        const std::string alpha = magick(page, "%[tiff:alpha]");
        EXPECT_TRUE(alpha == "" || alpha == "unspecified") << alpha;
    }
}

// The other writers of CMYK pages with and without inks past four: a PNG shows the page's
// colours in RGB without alpha, a PSD and a JPEG hold CMYK that ImageMagick reads without alpha.
TEST_F(ProbeQorrePageFiles, OtherWritersOfCmykPagesShowItsColoursWithoutTransparency)
{
    for (const char* inks : {"", "<InkSet NumChannels=\"5\"/>", "<InkSet NumChannels=\"6\"/>"})
        for (const char* extension : {"png", "psd", "jpg"}) {
            SCOPED_TRACE(std::string(extension) + " " + inks);
            std::string said;
            const fs::path page = render("CMYK", inks, said, extension);
            ASSERT_FALSE(page.empty()) << said;
            const std::string channels = magick(page, "%[channels]");
            if (std::string(extension) != "png") {
                EXPECT_EQ(channels, "cmyk");
                continue;
            }
            EXPECT_EQ(channels, "srgb");
            VipsImage* image = vips_image_new_from_file(page.c_str(), nullptr);
            ASSERT_NE(image, nullptr) << vips_error_buffer();
            EXPECT_EQ(image->Bands, 3);
            double* white = nullptr;
            double* disc = nullptr;
            int n = 0;
            ASSERT_EQ(vips_getpoint(image, &white, &n, 2, 2, nullptr), 0);
            ASSERT_EQ(vips_getpoint(image, &disc, &n, 40, 30, nullptr), 0);
            for (int b = 0; b < 3; ++b)
                EXPECT_GE(white[b], 254) << "band " << b;
            EXPECT_GT(disc[0], 200);
            EXPECT_LT(disc[1], 80);
            EXPECT_LT(disc[2], 80);
            g_free(white);
            g_free(disc);
            g_object_unref(image);
        }
}

} // namespace
