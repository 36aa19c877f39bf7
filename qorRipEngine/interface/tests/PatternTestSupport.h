// PatternTestSupport.h (qorRipEngine interface tests)
// Patterned RGB images written by libvips, whose every sample the tests can compute.

#pragma once

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace interfacetest
{

// A width x height sRGB image at 72 dpi whose sample (x, y, b) is sample(x, y, b), written to
// `path` by `save`, which answers as libvips does: 0 on success.
inline void writePattern(const std::string& path, int width, int height,
                         unsigned char (*sample)(int, int, int),
                         const std::function<int(VipsImage*, const char*)>& save)
{
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 3; ++b)
                pixels[(size_t(y) * width + x) * 3 + b] = sample(x, y, b);
    VipsImage* memory = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height,
                                                   3, VIPS_FORMAT_UCHAR);
    VipsImage* typed = nullptr;
    EXPECT_EQ(vips_copy(memory, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr),
              0);
    EXPECT_EQ(save(typed, path.c_str()), 0) << path << ": " << vips_error_buffer();
    g_object_unref(typed);
    g_object_unref(memory);
}

// libvips' saver chosen by the file's extension.
inline int saveByName(VipsImage* image, const char* path)
{
    return vips_image_write_to_file(image, path, nullptr);
}

}  // namespace interfacetest
