// QorColorAdjustTest.cpp (qorVips tests)

#include "QorColorParams.h"
#include "QorHeader.h"
#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <cmath>
#include <complex>
#include <string>

namespace
{

// The cast lets the project's own HSL value go wherever libvips expects its interpretation enum,
// both when a fixture is built and in the refusal cases.
const VipsInterpretation kHSL = VipsInterpretation(QOR_INTERPRETATION_HSL);

// One pixel per hue degree given, saturation 0.2, lightness 0.5.
ImagePtr hueRow(const std::vector<int>& degrees)
{
    // Hue is stored as a fraction of a full turn, so 90° becomes 0.25 and 360° would be 1.0. Every
    // pixel adds three floats, which is why the row's width is the number of degrees.
    std::vector<float> samples;
    for (int d : degrees)
        samples.insert(samples.end(), {float(d / 360.0), 0.2f, 0.5f});
    return memoryImage<float>(samples, int(degrees.size()), 1, 3, VIPS_FORMAT_FLOAT, kHSL);
}

// Runs qor_hsl on the image and reads back the whole result. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value; on failure the pending error text is
// printed with it. The const_cast is there because qor_hsl takes a non-const list.
std::vector<float> hsl(VipsImage* in, const std::vector<hslTrnsParams>& ranges)
{
    ImagePtr out = partial();
    EXPECT_EQ(qor_hsl(in, out.get(), int(ranges.size()),
                      const_cast<hslTrnsParams*>(ranges.data())), 0) << takeError();
    return samplesOf<float>(out.get());
}

// Builds a one-row float Lab image whose width is a third of the sample count. Pass whole L, a, b
// triples: the integer division would drop a remainder from the width.
ImagePtr adjustLabImage(const std::vector<float>& samples)
{
    return memoryImage<float>(samples, int(samples.size() / 3), 1, 3, VIPS_FORMAT_FLOAT,
                              VIPS_INTERPRETATION_LAB);
}

std::vector<float> replace(VipsImage* in, const std::vector<replaceTrnsParams>& entries)
{
    // The output image lives only inside this helper, so its samples are copied into the returned
    // vector before it is released.
    ImagePtr out = partial();
    EXPECT_EQ(qor_replacecolor(in, out.get(), int(entries.size()),
                               const_cast<replaceTrnsParams*>(entries.data())), 0) << takeError();
    return samplesOf<float>(out.get());
}

} // namespace

// Saturation +50 % marks the hues a range covers; the hue shift of 36° shows the hue weight.
TEST(QorHsl, RangesAndFadesSelectHues)
{
    // Weight and coverage are separate because they differ inside a fade. At hue 20 of the second
    // range the hue weight is 0, yet the pixel counts as covered and gets the full saturation
    // change.
    struct Case { int degree; double hueWeight; bool covered; };
    struct Range { hslTrnsParams params; std::vector<Case> cases; const char* what; };
    // Each parameter list gives the hue, saturation and lightness changes, then four angles:
    // fade-in start, range start, range end and fade-out end, with -1 for an angle not given. In
    // the third range the fade-out runs from 350 over 0 to 20, which is 30 degrees. Hue 355 has 25
    // of them left, so its weight is 25/30, and hue 5 has 15 left, so 0.5.
    const Range ranges[] = {
        {{36, 50, 0, -1, 350, 10, -1},
         {{349, 0, false}, {350, 1, true}, {359, 1, true}, {0, 1, true}, {10, 1, true},
          {11, 0, false}, {180, 0, false}},
         "range across 0"},
        {{36, 50, 0, 20, 30, 60, 70},
         {{19, 0, false}, {20, 0, true}, {25, 0.5, true}, {30, 1, true}, {45, 1, true},
          {60, 1, true}, {65, 0.5, true}, {70, 0, false}},
         "fades on both sides"},
        {{36, 50, 0, -1, 300, 350, 20},
         {{350, 1, true}, {355, 25.0 / 30, true}, {5, 0.5, true}, {19, 1.0 / 30, true},
          {20, 0, false}, {299, 0, false}},
         "fade-out past 359"},
        {{36, 50, 0, 380, 390, 420, 430},
         {{25, 0.5, true}, {45, 1, true}, {65, 0.5, true}, {75, 0, false}},
         "angles past 360 taken mod 360"},
        {{36, 50, 0, -1, -1, 10, -1},
         {{0, 1, true}, {180, 1, true}, {359, 1, true}},
         "no range start: every hue"},
    };
    for (const Range& r : ranges) {
        std::vector<int> degrees;
        for (const Case& c : r.cases)
            degrees.push_back(c.degree);
        ImagePtr in = hueRow(degrees);
        const std::vector<float> out = hsl(in.get(), {r.params});
        // This has to stop the test on a mismatch, since the loop below indexes three samples for
        // every case.
        ASSERT_EQ(out.size(), degrees.size() * 3) << r.what;
        for (size_t i = 0; i < r.cases.size(); ++i) {
            const Case& c = r.cases[i];
            SCOPED_TRACE(testing::Message() << r.what << ", hue " << c.degree);
            // A shift of 36° is 0.1 of a turn and is scaled by the hue weight. Hue 355 with weight
            // 25/30 gives 0.9861 + 0.0833 = 1.0694, which the next step brings back to 0.0694.
            double expected = c.degree / 360.0 + 0.1 * c.hueWeight;
            if (expected > 1.0)
                expected -= 1.0;
            EXPECT_NEAR(out[i * 3], expected, 1e-5);
            // Saturation is not weighted: a covered pixel goes from 0.2 to 0.7 even where its hue
            // weight is only 1/30.
            EXPECT_NEAR(out[i * 3 + 1], c.covered ? 0.7 : 0.2, 1e-6);
            EXPECT_FLOAT_EQ(out[i * 3 + 2], 0.5f);
        }
    }
}

TEST(QorHsl, HueShiftWrapsAndLightnessScalesRgb)
{
    // 0.95 + 0.1 wraps to 0.05; -0.1 from 0.05 wraps to 0.95.
    ImagePtr in = memoryImage<float>({0.95f, 0.5f, 0.5f, 0.05f, 0.5f, 0.5f}, 2, 1, 3,
                                     VIPS_FORMAT_FLOAT, kHSL);
    // With all four angles at -1 the entry applies to every hue at full weight, so the expected
    // values are plain sums: 0.05 + 0.1 gives 0.15 for the second pixel.
    std::vector<float> out = hsl(in.get(), {{36, 0, 0, -1, -1, -1, -1}});
    EXPECT_NEAR(out[0], 0.05f, 1e-6);
    EXPECT_NEAR(out[3], 0.15f, 1e-6);
    // This starts again from the unchanged input, not from the previous result: 0.95 - 0.1 is
    // 0.85.
    out = hsl(in.get(), {{-36, 0, 0, -1, -1, -1, -1}});
    EXPECT_NEAR(out[0], 0.85f, 1e-6);
    EXPECT_NEAR(out[3], 0.95f, 1e-6);

    // A grey of lightness 0.5 scaled by +50 % becomes 0.75.
    ImagePtr grey = memoryImage<float>({0.0f, 0.0f, 0.5f}, 1, 1, 3, VIPS_FORMAT_FLOAT, kHSL);
    out = hsl(grey.get(), {{0, 0, 50, -1, -1, -1, -1}});
    EXPECT_NEAR(out[2], 0.75f, 1e-5);
    // Scaling the lightness must not bring colour into a grey, so its saturation stays 0.
    EXPECT_NEAR(out[1], 0.0f, 1e-6);
}

// Both entries cover every hue, so the later one decides. It takes 0.1 from the input's saturation
// of 0.2 and gives 0.1; if the entries were added up, the result would be 0.2 + 0.5 - 0.1 = 0.6.
TEST(QorHsl, LaterRangeStartsFromTheInput)
{
    ImagePtr in = hueRow({90});
    const std::vector<float> out =
        hsl(in.get(), {{0, 50, 0, -1, -1, -1, -1}, {0, -10, 0, -1, -1, -1, -1}});
    EXPECT_NEAR(out[1], 0.1f, 1e-6);
}

TEST(QorHsl, RefusesOtherImages)
{
    // The first case has only the wrong type, the second a wrong format with matching bits, the
    // third only a wrong depth. This ties each message to its own check.
    struct Case { VipsInterpretation type; VipsBandFormat format; int bits; const char* text; };
    const Case cases[] = {
        {VIPS_INTERPRETATION_LAB, VIPS_FORMAT_FLOAT, 32, "type not supported"},
        {kHSL, VIPS_FORMAT_UCHAR, 8, "format not supported"},
        {kHSL, VIPS_FORMAT_FLOAT, 16, "depth not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ImagePtr in = memoryImage<float>({0, 0, 0}, 1, 1, 3, VIPS_FORMAT_FLOAT, c.type);
        // Only the header fields are overwritten; the pixels in memory stay float. That works here
        // because the call is expected to refuse the image from its header, before any pixel is
        // read.
        in->BandFmt = c.format;
        in->Bbits = c.bits;
        ImagePtr out = partial();
        // The list is empty on purpose: the input is checked even when there is nothing to apply.
        EXPECT_EQ(qor_hsl(in.get(), out.get(), 0, nullptr), -1);
        EXPECT_EQ(takeError(), std::string("qor_hsl: ") + c.text + "\n");
    }
}

// An empty list is valid input for the method. The samples must match exactly, without a
// tolerance, and the HSL type must be kept.
TEST(QorHsl, MethodWithEmptyListCopies)
{
    ImagePtr in = hueRow({10, 200});
    const QorVImage result = QorVImage(in.get()).qorHSL({});
    EXPECT_EQ(samplesOf<float>(result.image()), samplesOf<float>(in.get()));
    EXPECT_EQ(result.image()->Type, QOR_INTERPRETATION_HSL);
}

TEST(QorReplaceColor, ToleranceZeroTouchesOnlyTheColour)
{
    // The second and third pixels each miss the entry's colour by 0.01 in one channel. With
    // tolerance 0 that is enough to leave them out.
    ImagePtr in = adjustLabImage({50, 20, -10, 50, 20.01f, -10, 50.01f, 20, -10});
    const std::vector<float> out = replace(in.get(), {{0, 0, 50, 0, 50, 20, -10}});
    ASSERT_EQ(out.size(), 9u);
    // Lightness +50 % moves L half of the way to 100: 50 + 50 * 0.5 = 75.
    EXPECT_NEAR(out[0], 75.0, 0.1);
    // Untouched pixels are compared for equality with the input, so a round trip through another
    // colour space would show up here.
    for (size_t i = 3; i < 9; ++i)
        EXPECT_EQ(out[i], samplesOf<float>(in.get())[i]) << i;
}

// Tolerance 30: L limit 10, chroma limit 7.5. A pixel 5 L units off gets nL 0.5, so a
// lightness change of +100 % moves it halfway to white.
TEST(QorReplaceColor, WeightsFollowTheDistance)
{
    ImagePtr in = adjustLabImage({55, 0, 0, 61, 0, 0, 50, 3.75f, 0});
    // The first pixel is 5 of 10 L units away and ends at 77.5. The second is 11 away, beyond the
    // limit, and must come back unchanged. The third matches in L but has a chroma distance of
    // 3.75 out of 7.5, so its weight is also 0.5 and it ends at 75.
    const std::vector<float> out = replace(in.get(), {{0, 0, 100, 30, 50, 0, 0}});
    EXPECT_NEAR(out[0], 55 + 45 * 0.5, 0.1);
    EXPECT_EQ(out[3], 61.0f);
    EXPECT_NEAR(out[6], 50 + 50 * 0.5, 0.1);
}

TEST(QorReplaceColor, SaturationKeepsTheHueDirection)
{
    ImagePtr in = adjustLabImage({50, 20, -10});
    // Saturation -50 % halves a and b together, from 20 and -10 to 10 and -5, and leaves L where
    // it was.
    std::vector<float> out = replace(in.get(), {{0, -50, 0, 0, 50, 20, -10}});
    EXPECT_NEAR(out[1], 10.0, 0.2);
    EXPECT_NEAR(out[2], -5.0, 0.2);
    EXPECT_NEAR(out[0], 50.0, 0.2);

    out = replace(in.get(), {{0, 50, 0, 0, 50, 20, -10}});
    // The increase is checked as a range instead of an exact value. The ratio of b to a, -10 / 20
    // = -0.5, is what shows that the hue has not turned.
    EXPECT_GT(out[1], 25.0);
    EXPECT_LT(out[1], 32.0);
    EXPECT_NEAR(out[2] / out[1], -0.5, 0.02);
}

TEST(QorReplaceColor, HueShiftMovesTheColour)
{
    // Red shifted by a third of a turn becomes green: a turns negative.
    ImagePtr in = adjustLabImage({54, 70, 50});
    const std::vector<float> out = replace(in.get(), {{120, 0, 0, 0, 54, 70, 50}});
    EXPECT_LT(out[1], -20.0);
    // Without a shift only the clip into RGB changes the colour.
    const std::vector<float> same = replace(in.get(), {{0, 0, 0, 0, 54, 70, 50}});
    EXPECT_NEAR(same[1], 70.0, 8.0);
}

TEST(QorReplaceColor, RefusesOtherImages)
{
    // The first input has only the wrong type. The other two are Lab, so they pass the type check
    // and reach the format and depth checks.
    ImagePtr hslIn = memoryImage<float>({0, 0, 0}, 1, 1, 3, VIPS_FORMAT_FLOAT, kHSL);
    ImagePtr lab8 = memoryImage<uint8_t>({0, 0, 0}, 1, 1, 3, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_LAB);
    ImagePtr lab16 = memoryImage<float>({0, 0, 0}, 1, 1, 3, VIPS_FORMAT_FLOAT,
                                        VIPS_INTERPRETATION_LAB);
    // The depth is changed in the header alone; the samples are still 32-bit floats.
    lab16->Bbits = 16;
    const std::pair<VipsImage*, const char*> cases[] = {
        {hslIn.get(), "type not supported"},
        {lab8.get(), "format not supported"},
        {lab16.get(), "depth not supported"},
    };
    for (const auto& [image, text] : cases) {
        ImagePtr out = partial();
        EXPECT_EQ(qor_replacecolor(image, out.get(), 0, nullptr), -1);
        EXPECT_EQ(takeError(), std::string("qor_replacecolor: ") + text + "\n");
    }
}

// Goes through the class method instead of the C function. L 50 with lightness +100 % must reach
// 100, which would stay 50 if the list were lost on the way.
TEST(QorReplaceColor, MethodPassesTheList)
{
    ImagePtr in = adjustLabImage({50, 0, 0});
    const QorVImage result = QorVImage(in.get()).qorReplaceColor({{0, 0, 100, 0, 50, 0, 0}});
    EXPECT_NEAR(samplesOf<float>(result.image())[0], 100.0, 0.1);
}

TEST(QorPosterize, IntegerLevels)
{
    // The inputs sit in pairs on both sides of the switching points. With 4 levels the steps are
    // quarters of 255, so the first switch lies at 31.875: 31 goes down to 0 and 32 goes up to the
    // first step, 63.75, which is cut to 63.
    ImagePtr in = memoryImage<uint8_t>({0, 31, 32, 95, 96, 159, 160, 223, 224, 255}, 10, 1, 1,
                                       VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W);
    ImagePtr out = partial();
    ASSERT_EQ(qor_posterize(in.get(), out.get(), 4), 0) << takeError();
    EXPECT_EQ(samplesOf<uint8_t>(out.get()),
              (std::vector<uint8_t>{0, 0, 63, 63, 127, 127, 191, 191, 255, 255}));

    // Three bands show that each sample is levelled by itself. 20000 is nearest to one quarter of
    // 65535, 16383.75, and is cut to 16383; 40000 goes to 32767 and the maximum stays where it is.
    ImagePtr in16 = memoryImage<uint16_t>({20000, 65535, 40000}, 1, 1, 3, VIPS_FORMAT_USHORT,
                                          VIPS_INTERPRETATION_RGB16);
    ImagePtr out16 = partial();
    ASSERT_EQ(qor_posterize(in16.get(), out16.get(), 4), 0) << takeError();
    EXPECT_EQ(samplesOf<uint16_t>(out16.get()), (std::vector<uint16_t>{16383, 65535, 32767}));

    // Signed samples round half away from zero.
    ImagePtr signedIn = memoryImage<int8_t>({-32, -31, 100}, 3, 1, 1, VIPS_FORMAT_CHAR,
                                            VIPS_INTERPRETATION_B_W);
    ImagePtr signedOut = partial();
    ASSERT_EQ(qor_posterize(signedIn.get(), signedOut.get(), 4), 0) << takeError();
    // The step of -63.75 is cut towards zero, hence -63 and not -64.
    EXPECT_EQ(samplesOf<int8_t>(signedOut.get()), (std::vector<int8_t>{-63, 0, 127}));
}

TEST(QorPosterize, RealLevels)
{
    // For real samples the step is 1 / levels, here 0.25. 0.3 * 4 = 1.2 rounds to 1 and gives
    // 0.25, while 0.125 * 4 = 0.5 rounds up to 1. Negative samples are levelled too: -0.2 becomes
    // -0.25.
    ImagePtr in = memoryImage<float>({0.3f, 0.9f, -0.2f, 0.125f}, 4, 1, 1, VIPS_FORMAT_FLOAT,
                                     VIPS_INTERPRETATION_B_W);
    ImagePtr out = partial();
    ASSERT_EQ(qor_posterize(in.get(), out.get(), 4), 0) << takeError();
    // Exact comparison works because multiples of 0.25 have an exact float form.
    EXPECT_EQ(samplesOf<float>(out.get()), (std::vector<float>{0.25f, 1.0f, -0.25f, 0.25f}));
}

TEST(QorPosterize, RefusesWhatItCannotLevel)
{
    ImagePtr complexIn = memoryImage<std::complex<float>>({{1, 2}}, 1, 1, 1,
                                                          VIPS_FORMAT_COMPLEX,
                                                          VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr labq = memoryImage<uint8_t>({255, 0, 0, 192}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_LABQ);
    // The coding is set by hand because the samples themselves are plain 8-bit ones, a format the
    // function accepts. Only the coding can cause the refusal.
    labq->Coding = VIPS_CODING_LABQ;
    ImagePtr grey = memoryImage<uint8_t>({7}, 1, 1, 1, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_B_W);
    // Levels is a real number, so the limit is tested with 0.5 as well as 0: a fraction below 1
    // must be refused too.
    struct Case { VipsImage* in; double levels; const char* text; };
    const Case cases[] = {
        {complexIn.get(), 4, "format not supported"},
        {labq.get(), 4, "not uncoded"},
        {grey.get(), 0, "levels must be at least 1"},
        {grey.get(), 0.5, "levels must be at least 1"},
    };
    for (const Case& c : cases) {
        ImagePtr out = partial();
        EXPECT_EQ(qor_posterize(c.in, out.get(), c.levels), -1);
        EXPECT_EQ(takeError(), std::string("qor_posterize: ") + c.text + "\n");
    }
}
