// Page export through the shared library with a damaged source on one page: that page fails
// and leaves no file, also after an earlier read of it, and the other pages of the same handle
// still export.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace exportdamage
{

// An 8-bit RGB noise PNG of w x h written by libvips; cut to half its size when `cut`.
void png(const std::string& path, int w, int h, bool cut)
{
    VipsImage *n = nullptr, *u = nullptr, *rgb = nullptr;
    ASSERT_EQ(vips_gaussnoise(&n, w, h, "mean", 128.0, "sigma", 60.0, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(n, &u, nullptr), 0);
    VipsImage* three[] = {u, u, u};
    ASSERT_EQ(vips_bandjoin(three, &rgb, 3, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(rgb, path.c_str(), nullptr), 0);
    for (VipsImage* i : {n, u, rgb})
        g_object_unref(i);
    if (cut) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0);
    }
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TEST(ProbeExportDamage, ADamagedPageFailsAloneAndTheOtherPagesStillExport)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    const int w = 200, h = 150;
    png(folder.file("good.png"), w, h, false);
    png(folder.file("cut.png"), w, h, true);
    const std::string W = std::to_string(w), H = std::to_string(h);
    auto page = [&](int id) {
        const std::string i = std::to_string(id);
        return "<Page Id=\"" + i + "\" width=\"" + W + "\" height=\"" + H +
               "\"><Objects><Object Id=\"1\" SourceID=\"" + i + "\" left=\"0\" top=\"0\" "
               "width=\"" + W + "\" height=\"" + H + "\"/></Objects></Page>";
    };
    const std::string job =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
        "</Space></Output><Sources><Source Id=\"1\" URL=\"" + folder.file("cut.png") +
        "\"/><Source Id=\"2\" URL=\"" + folder.file("good.png") + "\"/></Sources><Layout>" +
        page(1) + page(2) + "</Layout></Job>";
    CRipEngineData* handle =
        qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    // A read of the damaged page first: the export after it must not take cached tiles for
    // good ones.
    const re_RECT whole = {-1, -1, -1, -1};
    std::vector<unsigned char> pixels(size_t(w) * h * 3);
    long size = long(pixels.size());
    int width = 0, height = 0;
    qorRE_GetRect(handle, &whole, pixels.data(), &size, &width, &height, 0);
    for (unsigned long flags : {0x0ul, 0x20ul}) {
        SCOPED_TRACE(flags);
        const std::string damaged = folder.file("p0-" + std::to_string(flags) + ".tif");
        const std::string intact = folder.file("p1-" + std::to_string(flags) + ".tif");
        EXPECT_EQ(qorRE_ExportToDisk(handle, damaged.c_str(), 0, flags), -1);
        EXPECT_FALSE(exists(damaged));
        EXPECT_EQ(qorRE_ExportToDisk(handle, intact.c_str(), 1, flags), 0);
        EXPECT_TRUE(exists(intact));
    }
    qorRE_CloseJob(&handle);
    qorRE_DoneLibrary();
}

}  // namespace exportdamage
