// QorStartedFileTest.cpp (qorVips codecs tests)

#include "QorStartedFile.h"

#include "TiffFixtures.h"

#include <vips/vips.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace
{

// Checks what is left on disk when a save goes wrong. The first test feeds savers an image whose
// pixels can't be computed: this callback sets an error and returns -1, so the failure comes while
// pixels are being fetched, not when the image is set up. The second drives QorStartedFile
// directly, in the order it needs: construct with a path, pass an open descriptor to Opened, then
// call Remove.
int _failRegion(VipsRegion*, void*, void*, void*, gboolean*)
{
    vips_error("damaged", "%s", "no pixels here");
    return -1;
}

// An RGB image whose every region fails, as a damaged source does.
VipsImage* failingImage()
{
    VipsImage* image = vips_image_new();
    vips_image_init_fields(image, 300, 200, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_sRGB, 2.0, 2.0);
    vips_image_pipelinev(image, VIPS_DEMAND_STYLE_ANY, nullptr);
    // Nothing is computed here. The callback is only stored, so the image looks valid until a
    // saver asks for pixels.
    vips_image_generate(image, nullptr, _failRegion, nullptr, nullptr, nullptr);
    return image;
}

// Every saver of ours that fails once it has created its file removes that file.
TEST(QorStartedFile, FailedSavesLeaveNoFile)
{
    TempFolder folder;
    const struct { const char* saver; const char* name; bool tiled; } cases[] = {
        {"qorpngsave", "out.png", false},  {"qorjpegsave", "out.jpg", false},
        {"qortiffsave", "out.tif", false}, {"qortiffsave", "tiles.tif", true},
        {"qorpsdsave", "out.psd", false},
    };
    VipsImage* image = failingImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path(c.name);
        // The tiled case also asks for a pyramid, so the failure has to be cleaned up on that
        // route as well.
        const int result = c.tiled
            ? vips_call(c.saver, image, path.c_str(), "tile", TRUE, "pyramid", TRUE, nullptr)
            : vips_call(c.saver, image, path.c_str(), nullptr);
        EXPECT_EQ(result, -1);
        EXPECT_NE(lastError(), "");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    g_object_unref(image);
}

// Only the file recorded goes: not a file put under the name since, nor a device.
TEST(QorStartedFile, RemovesOnlyTheFileItCreated)
{
    TempFolder folder;
    const std::string path = folder.path("a.png");
    {
        std::ofstream(path) << "first";
        QorStartedFile started(path);
        const int fd = open(path.c_str(), O_RDONLY);
        started.Opened(fd);
        close(fd);
        // Deleting and rewriting leaves the same name on a different file from the one whose
        // descriptor was recorded, so the path alone can't decide.
        std::filesystem::remove(path);
        std::ofstream(path) << "another's";
        started.Remove();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    {
        QorStartedFile started("/dev/null");
        const int fd = open("/dev/null", O_WRONLY);
        started.Opened(fd);
        close(fd);
        started.Remove();
        EXPECT_TRUE(std::filesystem::exists("/dev/null"));
    }
    {
        QorStartedFile started(path);
        // The file now under the name is the one recorded, so this time it must go.
        const int fd = open(path.c_str(), O_RDONLY);
        started.Opened(fd);
        close(fd);
        started.Remove();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

} // namespace
