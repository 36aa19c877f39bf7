// Rectangle reads and previews through the shared library over a page that places a JPEG cut
// short: every read fails and says which file, whatever the number of workers, where the
// image library's caches can hand the failed rows on as black to the other workers.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace rectdamage
{

constexpr int kW = 100, kH = 60;

// A baseline JPEG of kW x kH noise written by libvips, then cut to three fifths of its bytes:
// the first rows decode, the later ones fail.
void cutJpeg(const std::string& path)
{
    VipsImage* bands[3] = {};
    for (int b = 0; b < 3; ++b)
        ASSERT_EQ(vips_gaussnoise(&bands[b], kW, kH, "mean", 128.0, "sigma", 50.0, "seed",
                                  b + 1, nullptr), 0);
    VipsImage *noise = nullptr, *rgb = nullptr;
    ASSERT_EQ(vips_bandjoin(bands, &noise, 3, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(noise, &rgb, nullptr), 0);
    ASSERT_EQ(vips_image_write_to_file(rgb, path.c_str(), nullptr), 0);
    for (VipsImage* i : {bands[0], bands[1], bands[2], noise, rgb})
        g_object_unref(i);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size * 3 / 5), 0);
}

bool named(const std::vector<lifetest::Report>& reports, const std::string& file)
{
    for (const lifetest::Report& r : reports)
        if (r.text.find(file) != std::string::npos)
            return true;
    return false;
}

TEST(ProbeRectDamage, EveryReadOfACutSourceFailsAtEveryThreadCount)
{
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    lifetest::TempFolder folder;
    const std::string source = folder.file("cut.jpg");
    cutJpeg(source);
    const std::string job =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
        "</Space></Output><Sources><Source Id=\"1\" URL=\"" + source + "\"/></Sources>"
        "<Layout><Page Id=\"1\" width=\"" + std::to_string(kW) + " px\" height=\"" +
        std::to_string(kH) + " px\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0 px\" "
        "top=\"0 px\"/></Objects></Page></Layout></Job>";
    const re_RECT rect = {0, 0, 50, 50};
    lifetest::takeReports();
    for (int threads : {1, 4, 8}) {
        qorRE_SetActiveThreads(threads);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", round " +
                         std::to_string(round));
            CRipEngineData* handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0,
                                                     lifetest::recordReport, nullptr, nullptr,
                                                     nullptr);
            ASSERT_NE(handle, nullptr);
            std::vector<unsigned char> pixels(50 * 50 * 3);
            long size = long(pixels.size());
            int width = 0, height = 0;
            EXPECT_EQ(qorRE_GetRect(handle, &rect, pixels.data(), &size, &width, &height, 0),
                      -1);
            const std::vector<lifetest::Report> reports = lifetest::takeReports();
            EXPECT_TRUE(named(reports, source)) << reports.size() << " reports";
            // The same page read again on the handle, from whatever the caches kept.
            size = long(pixels.size());
            EXPECT_EQ(qorRE_GetRect(handle, &rect, pixels.data(), &size, &width, &height, 0),
                      -1);
            lifetest::takeReports();
            qorRE_CloseJob(&handle);

            handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr);
            ASSERT_NE(handle, nullptr);
            int w = 40, h = 40;
            std::vector<unsigned char> preview(size_t(w) * h * 3);
            EXPECT_EQ(qorRE_PreviewToMemEx(handle, &w, &h, preview.data(),
                                           long(preview.size()), 0x1, 0),
                      -1);
            qorRE_CloseJob(&handle);
        }
    }
    qorRE_SetActiveThreads(0);
    qorRE_DoneLibrary();
}

}  // namespace rectdamage
