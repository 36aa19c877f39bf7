// QorTiffSaverTest.cpp (qorVips codecs tests)
// The TIFF saver's glue over the real saver: a save the disk refuses fails with one line that
// names the file, and keeps what the error text held before.

#include "QorOperations.h"

#include "TiffFixtures.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// A name the test controls for the full device: every write to it fails with ENOSPC.
TEST(QorTiffSaver, AFullDiskFailsWithOneLineNamingTheFile)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full";
    TempFolder folder;
    const std::string path = folder.path("page.tif");
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0) << std::strerror(errno);
    std::vector<uint8_t> bytes(300 * 200 * 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 900);
    VipsImage* image = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), 300, 200, 3,
                                                       VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    vips_error_clear();
    vips_error("earlier", "%s", "kept");
    for (const char* options : {"", ":none,tile:64x64"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(qor_vips2tiff(image, (path + options).c_str()), -1);
        const std::string text = vips_error_buffer();
        vips_error_clear();
        vips_error("earlier", "%s", "kept");
        ASSERT_EQ(text.compare(0, 14, "earlier: kept\n"), 0) << text;
        const std::string line = text.substr(14);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.back(), '\n');
        EXPECT_NE(line.find("\"" + path + "\""), std::string::npos) << line;
        EXPECT_EQ(line.find("unix error"), std::string::npos) << line;
    }
    vips_error_clear();
    g_object_unref(image);
}

} // namespace
