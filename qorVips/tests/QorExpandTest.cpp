// QorExpandTest.cpp (qorVips tests)

#include "QorExpand.h"
#include "QorOperations.h"

#include "ImageOpsSupport.h"

#include <cmath>

// Enlarges small in-memory images with qor_expand and checks the samples, the refusals and the
// rectangle arithmetic behind it. Building the operation and computing its pixels are separate
// steps, so an error can come from either one. Factors are refused at build time, while a bad
// sample format shows up when a region is prepared.
TEST(QorExpand, NearestNeighbourSteps)
{
    ImagePtr in = memoryImage<uint8_t>({10, 11, 12, 13}, 4, 1, 1, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_B_W);
    ImagePtr out = partial();
    // Output x reads input floor(x / 1.5): 0 and 1 read 0, 2 reads 1, 3 and 4 read 2, and 5 reads
    // 3.
    ASSERT_EQ(qor_expand(in.get(), out.get(), 1.5, 1.0), 0) << takeError();
    ASSERT_EQ(out->Xsize, 6);
    EXPECT_EQ(samplesOf<uint8_t>(out.get()), (std::vector<uint8_t>{10, 10, 11, 12, 12, 13}));

    ImagePtr twice = partial();
    ImagePtr square = memoryImage<uint16_t>({1, 2, 3, 4}, 2, 2, 1, VIPS_FORMAT_USHORT,
                                            VIPS_INTERPRETATION_GREY16);
    ASSERT_EQ(qor_expand(square.get(), twice.get(), 2.0, 2.0), 0) << takeError();
    EXPECT_EQ(samplesOf<uint16_t>(twice.get()),
              (std::vector<uint16_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

    ImagePtr copy = partial();
    ASSERT_EQ(qor_expand(square.get(), copy.get(), 1.0, 1.0), 0);
    EXPECT_EQ(samplesOf<uint16_t>(copy.get()), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(QorExpand, Refusals)
{
    ImagePtr in = memoryImage<uint8_t>({1, 2}, 2, 1, 1, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_B_W);
    struct Case { double fx; double fy; const char* message; };
    // NaN compares false with everything, so a plain "less than 1" test would let it through. The
    // row with 6e6 is judged by the result: 2 pixels wide times 6e6 is 12,000,000.
    const Case cases[] = {
        {0.5, 1.0, "im_zoom: zoom factors should be >= 1.0"},
        {1.0, 0.9, "im_zoom: zoom factors should be >= 1.0"},
        {1e9, 1.0, "im_zoom: zoom factors too large"},
        // Factors that are no numbers, and sizes past libvips' limit.
        {std::nan(""), 1.0, "im_zoom: zoom factors should be >= 1.0"},
        {1.0, std::nan(""), "im_zoom: zoom factors should be >= 1.0"},
        {HUGE_VAL, 1.0, "im_zoom: zoom factors too large"},
        {6e6, 1.0, "im_zoom: zoom factors too large"},
        {1.0, 2e7, "im_zoom: zoom factors too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        vips_error_clear();
        ImagePtr out = partial();
        EXPECT_EQ(qor_expand(in.get(), out.get(), c.fx, c.fy), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }

    ImagePtr real = memoryImage<float>({1.0f, 2.0f}, 2, 1, 1, VIPS_FORMAT_FLOAT,
                                       VIPS_INTERPRETATION_B_W);
    ImagePtr out = partial();
    // The build accepts float samples, so the failure has to be provoked by asking for pixels.
    ASSERT_EQ(qor_expand(real.get(), out.get(), 2.0, 2.0), 0);
    vips_error_clear();
    VipsRegion* region = vips_region_new(out.get());
    VipsRect all = {0, 0, out->Xsize, out->Ysize};
    EXPECT_EQ(vips_region_prepare(region, &all), -1);
    g_object_unref(region);
    const std::string text = takeError();
    EXPECT_NE(text.find("qor_expand: unsupported input format"), std::string::npos) << text;
}

TEST(QorExpand, UnscaleRect)
{
    // The last output pixel, 5, falls on input pixel 3 (5 / 1.5 = 3.33), so pixels 0 to 3 are
    // needed and the width is 4.
    VipsRect r = {0, 0, 6, 1};
    ASSERT_EQ(expand_UnscaleRect(&r, 1.5, 1.0), 1);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.width, 4);
    // 2000000000 + 10 still fits an int, yet the function returns 0 and leaves the left edge as it
    // was.
    VipsRect far = {2000000000, 0, 10, 10};
    EXPECT_EQ(expand_UnscaleRect(&far, 1.0, 1.0), 0);
    EXPECT_EQ(far.left, 2000000000);
    // Rounding goes away from zero: -1.5 gives -2, where ceil would give -1.
    EXPECT_EQ(expand_RoundUp(-1.5), -2);
    EXPECT_EQ(expand_RoundUp(1.2), 2);
}
