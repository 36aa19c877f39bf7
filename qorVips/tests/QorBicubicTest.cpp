// QorBicubicTest.cpp (qorVips tests)

#include "QorBicubic.h"

#include "ImageOpsSupport.h"

namespace
{

struct InterpolatorDeleter
{
    void operator()(VipsInterpolate* i) const { g_object_unref(i); }
};
using InterpolatorPtr = std::unique_ptr<VipsInterpolate, InterpolatorDeleter>;

// The get_type call registers the class with GObject. It has to come first, because
// vips_interpolate_new looks the class up by its nickname and finds registered types only.
InterpolatorPtr qorbicubic()
{
    vips_interpolate_qorbicubic_get_type();
    return InterpolatorPtr(vips_interpolate_new("qorbicubic"));
}

// One interpolated pixel of the image at (x, y).
template <class T>
std::vector<T> at(VipsInterpolate* interpolate, VipsImage* image, double x, double y)
{
    // The interpolator reads its window straight from the region, so the pixels must be prepared
    // before the call; preparing the whole image covers whichever window x and y select.
    VipsRegion* region = vips_region_new(image);
    VipsRect all = {0, 0, image->Xsize, image->Ysize};
    EXPECT_EQ(vips_region_prepare(region, &all), 0);
    // The interpolator writes one raw sample per band here, so T has to match the band format of
    // the image.
    std::vector<T> out(size_t(image->Bands));
    vips_interpolate(interpolate, out.data(), region, x, y);
    g_object_unref(region);
    return out;
}

} // namespace

TEST(QorBicubic, RegisteredByName)
{
    InterpolatorPtr interpolate = qorbicubic();
    ASSERT_NE(interpolate, nullptr) << takeError();
    EXPECT_STREQ(VIPS_OBJECT(interpolate.get())->nickname, "qorbicubic");
    EXPECT_STREQ(VIPS_OBJECT_GET_CLASS(interpolate.get())->description,
                 "Ondrel Bicubic interpolation (Catmull-Rom)");
    // Four samples starting one before the integer position: at x = 1.5 the window is columns 0 to
    // 3.
    EXPECT_EQ(vips_interpolate_get_window_size(interpolate.get()), 4);
    EXPECT_EQ(vips_interpolate_get_window_offset(interpolate.get()), 1);
}

TEST(QorBicubic, ReproducesLinearRampExactly)
{
    std::vector<float> ramp(8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ramp[size_t(y) * 8 + x] = float(3 * x + 5 * y);
    ImagePtr image = memoryImage<float>(ramp, 8, 8, 1, VIPS_FORMAT_FLOAT,
                                        VIPS_INTERPRETATION_B_W);
    InterpolatorPtr interpolate = qorbicubic();
    // x runs from 3 to 4 and y from 2 to 2.5, which keeps the 4 x 4 window inside the 8 x 8 image.
    for (int step = 0; step <= 32; step += 4) {
        const double x = 3 + step / 32.0, y = 2 + step / 64.0;
        SCOPED_TRACE(testing::Message() << "at " << x << ", " << y);
        // For step 4, y is 2.0625: int(132) % 64 = 4, (4 + 1) / 2 = 2 in integers, and 2 / 32 =
        // 0.0625. With x = 3.125 the expected value is 9.375 + 10.3125 = 19.6875.
        const double ty = ((int(y * 64) % 64) + 1) / 2 / 32.0;    // y rounded to 1/32
        EXPECT_NEAR(at<float>(interpolate.get(), image.get(), x, y)[0],
                    3 * x + 5 * (2 + ty), 1e-4);
    }
}

TEST(QorBicubic, FixedPointWeightsAndClamping)
{
    // Row 1 holds the samples, rows 0, 2 and 3 repeat it: y weights sum to one.
    const std::vector<uint8_t> edge = {0, 0, 255, 255};
    std::vector<uint8_t> rows;
    for (int r = 0; r < 4; ++r)
        rows.insert(rows.end(), edge.begin(), edge.end());
    ImagePtr image = memoryImage<uint8_t>(rows, 4, 4, 1, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_B_W);
    InterpolatorPtr interpolate = qorbicubic();
    // Integer position: the sample itself. Half way: (-0 + 9·0 + 9·255 - 255) / 16 = 127.5.
    EXPECT_EQ(at<uint8_t>(interpolate.get(), image.get(), 1.0, 1.0)[0], 0);
    // The exact 127.5 is rounded up, not cut to 127.
    EXPECT_EQ(at<uint8_t>(interpolate.get(), image.get(), 1.5, 1.0)[0], 128);
    // Fraction 0.99 rounds to the next sample.
    EXPECT_EQ(at<uint8_t>(interpolate.get(), image.get(), 1.99, 1.0)[0], 255);

    // An edge overshoots: values are clamped to the format's range.
    const std::vector<uint8_t> step = {0, 255, 255, 255};
    std::vector<uint8_t> steps;
    for (int r = 0; r < 4; ++r)
        steps.insert(steps.end(), step.begin(), step.end());
    ImagePtr up = memoryImage<uint8_t>(steps, 4, 4, 1, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_B_W);
    // Unclamped this is (-0 + 9·255 + 9·255 - 255) / 16, about 270.9, which would wrap to a dark
    // value in eight bits.
    EXPECT_EQ(at<uint8_t>(interpolate.get(), up.get(), 1.5, 1.0)[0], 255);
    const std::vector<int16_t> signedStep = {32767, -32768, -32768, -32768};
    std::vector<int16_t> signedRows;
    for (int r = 0; r < 4; ++r)
        signedRows.insert(signedRows.end(), signedStep.begin(), signedStep.end());
    ImagePtr shorts = memoryImage<int16_t>(signedRows, 4, 4, 1, VIPS_FORMAT_SHORT,
                                           VIPS_INTERPRETATION_B_W);
    // The signed lower end: (-32767 - 2·9·32768 + 32768) / 16 is about -36864, below what a short
    // can hold, so the result stops at -32768.
    EXPECT_EQ(at<int16_t>(interpolate.get(), shorts.get(), 1.5, 1.0)[0], -32768);
}
