// VipsTestSupport.h (qorVips tests)
// Fixtures: a temporary folder, a gradient image, and the pixels of an image as bytes.

#pragma once

#include "LayerTestSupport.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/qorVipsTest-XXXXXX";
        _path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!_path.empty())
            std::filesystem::remove_all(_path, ignored);
    }
    std::string path(const char* name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Width × height × bands unsigned chars, every sample different from its neighbours.
inline std::vector<uint8_t> gradientBytes(int width, int height, int bands)
{
    std::vector<uint8_t> bytes(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                bytes[(size_t(y) * width + x) * bands + b] = uint8_t(x * 7 + y * 13 + b * 29);
    return bytes;
}

inline void writeGradient(const char* path, int width = 16, int height = 12, int bands = 3)
{
    std::vector<uint8_t> bytes = gradientBytes(width, height, bands);
    VipsImage* image = vips_image_new_from_memory(bytes.data(), bytes.size(), width, height,
                                                  bands, VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(vips_image_write_to_file(image, path, nullptr), 0) << vips_error_buffer();
    g_object_unref(image);
}

// Every pixel of the image as bytes, evaluated into memory; empty when that fails.
inline std::vector<uint8_t> pixelsOf(VipsImage* image)
{
    return samplesOf<uint8_t>(image);
}

inline std::vector<uint8_t> invertedPixels(std::vector<uint8_t> bytes)
{
    for (uint8_t& b : bytes)
        b = uint8_t(255 - b);
    return bytes;
}
