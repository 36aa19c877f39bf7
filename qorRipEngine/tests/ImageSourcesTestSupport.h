// ImageSourcesTestSupport.h (qorRipEngine tests)
// What the image-source tests share: the recording error handler and a fixture with a folder of
// its own, and image files written by libvips.

#pragma once

#include "NErrorHandler.h"
#include "NException.h"
#include "QorVImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ImageSourcesHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override
    {
        reports.push_back(std::to_string(e.code()) + " " + e.message());
    }
    std::vector<std::string> reports;
};

// Installs the recording handler and makes an empty folder for the test's files; a test that
// expects reports checks and clears them.
class ImageSourcesTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A path inside the test's folder.
    std::string path(const std::string& name) const { return folder + "/" + name; }

    ImageSourcesHandler handler;
    NErrorHandler* previous = nullptr;
    std::string folder;
};

// A band-interleaved 8-bit image whose sample (x, y, b) is (x + 3 * y + 50 * b) mod 256, at `ppi`
// in both directions, in the interpretation `type`.
QorVImage patternImage(int width, int height, int bands, double ppi,
                       VipsInterpretation type = VIPS_INTERPRETATION_sRGB);

// Writes the image with libvips' saver of that name ("tiffsave", "vipssave", "jpegsave") and
// the given options (name, value pairs ended by null); the write must succeed.
void saveImage(const QorVImage& image, const std::string& path, const char* saver, ...);

// The pixels of an image, band-interleaved.
std::vector<unsigned char> pixelsOf(const QorVImage& image);

// The bytes of a file, and a file of the given bytes.
std::string fileBytes(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
