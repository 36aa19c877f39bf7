// qorre screening a flat grey with an AM screen (square dot, 0 degrees, 150 lpi) from sources
// whose 1200 dpi is stored as files store it: per centimetre by libvips' TIFF saver (read back
// as 1200.0000092 dpi) and per metre by its PNG saver (1199.9976 dpi). Every 256 x 256 block of
// the page prints the grey's tone, as from a source stored in pixels per inch.

#include <vips/vips.h>

#include <gtest/gtest.h>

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

const int kSide = 1536, kBlock = 256;

bool run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class QorreHalftone : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_halftone_tests"), 0);
        char pattern[] = "/tmp/qorreHalftone-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // A flat grey of kSide pixels a side at 1200 dpi, saved by libvips as `name`; the
    // resolution it reads back with, in dpi.
    double saveGrey(int grey, const std::string& name)
    {
        VipsImage* image = nullptr;
        VipsImage* tagged = nullptr;
        EXPECT_EQ(vips_black(&image, kSide, kSide, nullptr), 0);
        VipsImage* flat = nullptr;
        EXPECT_EQ(vips_linear1(image, &flat, 1, grey, "uchar", TRUE, nullptr), 0);
        EXPECT_EQ(vips_copy(flat, &tagged, "interpretation", VIPS_INTERPRETATION_B_W, "xres",
                            1200 / 25.4, "yres", 1200 / 25.4, nullptr),
                  0);
        const fs::path file = dir / name;
        const bool png = file.extension() == ".png";
        EXPECT_EQ(png ? vips_pngsave(tagged, file.c_str(), nullptr)
                      : vips_tiffsave(tagged, file.c_str(), nullptr),
                  0);
        for (VipsImage* i : {image, flat, tagged})
            g_object_unref(i);
        VipsImage* back = vips_image_new_from_file(file.c_str(), nullptr);
        EXPECT_NE(back, nullptr);
        const double dpi = back ? back->Xres * 25.4 : 0;
        if (back)
            g_object_unref(back);
        return dpi;
    }

    // The page of the source screened at 0 degrees, 150 lpi, square dot, 1 bit a pixel on a
    // Gray page at 1200 dpi; its samples, one byte each.
    std::vector<uint8_t> render(const std::string& name)
    {
        const fs::path job = dir / "job.xml", log = dir / "log.txt";
        const fs::path target = dir / ("out-" + std::to_string(++renders) + ".tif");
        const double mm = kSide * 25.4 / 1200;
        std::ofstream xml(job);
        xml << std::setprecision(12)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job>\n"
               "  <Sources><Source Id=\"1\" URL=\""
            << name << "\"/></Sources>\n  <Layout><Page Id=\"1\" width=\"" << mm
            << " mm\" height=\"" << mm
            << " mm\"><Objects>\n"
               "    <Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\"><Transformations>"
               "<Halftone type=\"AM\" levels=\"2\" shape=\"square\" angle=\"0\" "
               "frecuency=\"150\"/></Transformations></Object>\n"
               "  </Objects></Page></Layout>\n"
               "  <Output><ResolutionX>1200</ResolutionX><ResolutionY>1200</ResolutionY>"
               "<ResolutionUnits>dpi</ResolutionUnits><Space>Gray</Space>"
               "<BitsPerComponent>8</BitsPerComponent></Output>\n</Job>\n";
        xml.close();
        const bool rendered = run("ASAN_OPTIONS=detect_leaks=0 '" + std::string(QORRE_EXE) +
                                  "' render '" + job.string() + "' -o '" + target.string() +
                                  "' --quiet > '" + log.string() + "' 2>&1");
        std::ifstream in(log);
        EXPECT_TRUE(rendered) << std::string(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
        std::vector<uint8_t> samples;
        VipsImage* page = vips_image_new_from_file(target.c_str(), nullptr);
        if (!page)
            return samples;
        EXPECT_EQ(page->Xsize, kSide);
        EXPECT_EQ(page->Ysize, kSide);
        EXPECT_EQ(page->Bands, 1);
        size_t size = 0;
        void* memory = vips_image_write_to_memory(page, &size);
        if (memory)
            samples.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
        g_free(memory);
        g_object_unref(page);
        return samples;
    }

    fs::path dir;
    int renders = 0;
};

// The share of dark samples (the inked pixels) in each block of the page.
std::vector<double> blockInk(const std::vector<uint8_t>& page)
{
    std::vector<double> blocks;
    for (int by = 0; by + kBlock <= kSide; by += kBlock)
        for (int bx = 0; bx + kBlock <= kSide; bx += kBlock) {
            long inked = 0;
            for (int y = by; y < by + kBlock; ++y)
                for (int x = bx; x < bx + kBlock; ++x)
                    inked += page[size_t(y) * kSide + size_t(x)] < 128;
            blocks.push_back(double(inked) / (kBlock * kBlock));
        }
    return blocks;
}

} // namespace

// 80 % and 20 % ink (greys 51 and 204), from a TIFF per centimetre, a PNG per metre and a TIFF
// whose resolution is per inch.
TEST_F(QorreHalftone, EveryBlockPrintsTheToneOfResolutionsAsFilesStoreThem)
{
    struct Case { int grey; const char* name; double dpi; };
    const Case cases[] = {
        {51, "percm.tif", 1200.0000092}, {204, "perm.png", 1199.9976},
        {204, "percm20.tif", 1200.0000092}, {51, "perm80.png", 1199.9976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NEAR(saveGrey(c.grey, c.name), c.dpi, 1e-6);
        const std::vector<uint8_t> page = render(c.name);
        ASSERT_EQ(page.size(), size_t(kSide) * kSide);
        const std::vector<double> blocks = blockInk(page);
        const double ink = 1 - c.grey / 255.0;
        for (size_t b = 0; b < blocks.size(); ++b)
            EXPECT_NEAR(blocks[b], ink, 0.02) << "block " << b;
    }
}
