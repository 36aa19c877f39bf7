// SeparationThroughImageTest.cpp (separation tests)
// The separation image operation with the real engine linked in, as the engine library links
// it: a 16-bit RGB image becomes ink bands.

#include "QorVImage.h"
#include "WVantel.h"

#include <gtest/gtest.h>

#include <vips/vips.h>

#include <vector>

TEST(SeparationThroughImage, SixteenBitRgbBecomesFourInks)
{
    const std::vector<uint16_t> pixels = {65535, 65535, 65535, 65535, 0, 0};
    VipsImage* memory = vips_image_new_from_memory_copy(
        pixels.data(), pixels.size() * 2, 2, 1, 3, VIPS_FORMAT_USHORT);
    ASSERT_NE(memory, nullptr);
    VipsImage* rgb = nullptr;
    ASSERT_EQ(vips_copy(memory, &rgb, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr), 0);
    g_object_unref(memory);
    // The handle does not own the image it wraps.
    QorVImage in(rgb);

    char base[] = "VNT_PARAM_CMYK";
    char extra[] = "";
    QorVImage out = in.qorVantel(base, extra).write();
    VipsImage* result = out.image();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->Bands, 4);
    ASSERT_EQ(result->BandFmt, VIPS_FORMAT_USHORT);
    const auto* data = reinterpret_cast<const uint16_t*>(VIPS_IMAGE_ADDR(result, 0, 0));
    EXPECT_EQ(std::vector<uint16_t>(data, data + 8),
              (std::vector<uint16_t>{65535, 65535, 65535, 65535, 65535, 0, 0, 65535}));
    g_object_unref(rgb);
}
