// QorRELibraryLifeTest.cpp (qorRipEngine interface tests)
// Start-up through the shared library: the layers it wires answer for real.

#include "qorRipEngine.h"

#include "LifeTestSupport.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

testing::Environment* const fonts =
    testing::AddGlobalTestEnvironment(new lifetest::FontConfigEnvironment);

TEST(QorRELibraryLife, StartUpInstallsTheSystemsCodecs)
{
    lifetest::TempFolder folder;
    const std::string image = folder.tiff("grey.tif", 40, 30);
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(qorRE_VersionLibrary(), "2.3.46");

    // libvips is shared with the library: the system's TIFF loader now ranks first.
    const char* loader = vips_foreign_find_load(image.c_str());
    ASSERT_NE(loader, nullptr) << vips_error_buffer();
    EXPECT_STREQ(loader, "VipsForeignLoadQorTiff");

    // Refactoring at creation opens the TIFF source.
    const std::string job = "<Job><Sources><Source Id=\"1\" URL=\"" + image +
                            "\"/></Sources><Output><Space>RGB</Space></Output></Job>";
    CRipEngineData* handle = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0x1000,
                                             lifetest::recordReport, nullptr, nullptr, nullptr);
    EXPECT_NE(handle, nullptr);
    for (const lifetest::Report& r : lifetest::takeReports())
        ADD_FAILURE() << r.code << " " << r.text;
    qorRE_CloseJob(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(qorRE_DoneLibrary(), 0);
}

}  // namespace
