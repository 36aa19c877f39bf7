// NRipVantelTransformTest.cpp (qorRipEngine tests)

#include "NRipVantelTransform.h"

#include "TransformTestSupport.h"

#include "QorSeparationEngines.h"

#include <memory>

// A five-ink separation engine in place of the settings-text engine: ink c of a pixel is its
// red sample plus 256 c.
extern "C" {

// All callers share one static object, so qor_EndVantel has nothing to free.
void* qor_InitVantel(void)
{
    static int engine;
    return &engine;
}

int qor_SetFlags(void*, long)
{
    return 0;
}

int qor_SetPreferences(void*, const char*, const char*)
{
    return 0;
}

int qor_GetChannels(void*)
{
    return 5;
}

// Only the red sample is read. The samples used here stay far below the 16-bit limit: the largest
// is 5140 + 1024 = 6164.
int qor_RGB2Multichannel(void*, const unsigned short* in, unsigned short* out, int count)
{
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 5; ++c)
            out[i * 5 + c] = static_cast<unsigned short>(in[i * 3] + 256 * c);
    return 0;
}

void qor_EndVantel(void*)
{
}

} // extern "C"

namespace
{

// Band b of every pixel is 10 b + 20 (8-bit) or that times 257 (16-bit).
QorVImage flatImage(int bands, VipsInterpretation type, bool sixteen)
{
    // The ramp is multiplied by 0, so it lends only its 4 by 3 size and the band is a constant 20.
    QorVImage in = rampImage(4, 3).lin(0, 20);
    for (int b = 1; b < bands; ++b)
        in = in.bandjoin(rampImage(4, 3).lin(0, 20 + 10 * b));
    in = in.clip2fmt(sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    // 257 repeats the byte in both halves, 20 becoming 5140 or 0x1414, so the high byte is still
    // the 8-bit value.
    if (sixteen)
        in = in.lin(257, 0).clip2fmt(VIPS_FORMAT_USHORT);
    return in.copy_set(type, 1, 1, 0, 0);
}

} // namespace

class NRipVantelTransformTest : public TransformTest
{
};

TEST_F(NRipVantelTransformTest, RgbIsSeparatedAndExtraBandsFollowTheInks)
{
    struct Case { int bands; VipsInterpretation type; std::vector<unsigned char> pixel; };
    // Ink 1 is 5140 + 256 = 5396, whose high byte is 21. In the five-band case, bands 3 and 4
    // follow the inks as 50 and 60.
    const Case cases[] = {
        // Ink c: high byte of 20 * 257 + 256 c.
        {3, VIPS_INTERPRETATION_sRGB, {20, 21, 22, 23, 24}},
        {5, VIPS_INTERPRETATION_RGB, {20, 21, 22, 23, 24, 50, 60}},
        // Multiband is not separated, only brought to 8 bits.
        {2, VIPS_INTERPRETATION_MULTIBAND, {20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        std::unique_ptr<NRipVantelTransform> t(
            loadedTransform<NRipVantelTransform>("<Vantel BaseConfig=\"Fake\"/>"));
        ASSERT_TRUE(t);
        // Both depths go through the same transform and must give the same bytes.
        for (bool sixteen : {false, true}) {
            QorVImage out;
            ASSERT_EQ(t->Link(flatImage(c.bands, c.type, sixteen), out), 0);
            EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_UCHAR);
            ASSERT_EQ(out.Bands(), int(c.pixel.size()));
            const std::vector<unsigned char> pixels = pixelsOf(out);
            // The image is flat, so its first pixel stands for the rest.
            EXPECT_EQ(std::vector<unsigned char>(pixels.begin(), pixels.begin() + out.Bands()),
                      c.pixel);
        }
    }
}

TEST_F(NRipVantelTransformTest, OtherSpacesAreRefusedAfterThePromotion)
{
    std::unique_ptr<NRipVantelTransform> t(loadedTransform<NRipVantelTransform>("<Vantel/>"));
    ASSERT_TRUE(t);
    QorVImage out;
    // An 8-bit CMYK image is brought to 16 bits and handed out with result 0, although the refusal
    // is reported.
    EXPECT_EQ(t->Link(flatImage(4, VIPS_INTERPRETATION_CMYK, false), out), 0);
    EXPECT_EQ(out.image()->BandFmt, VIPS_FORMAT_USHORT);
    EXPECT_EQ(out.Bands(), 4);
    // Band 1 is 30 * 257 = 7710 or 0x1E1E after the promotion, so its high byte is 30 again.
    EXPECT_EQ(pixelsOf(out.msb())[1], 30);

    // Already at 16 bits, the same image has no promotion to hand out: the result is 1 and the
    // output is left invalid.
    EXPECT_EQ(t->Link(flatImage(4, VIPS_INTERPRETATION_CMYK, true), out), 1);
    EXPECT_FALSE(out.isValid());
    EXPECT_EQ(handler.reports,
              std::vector<std::string>(2, "Vantel transformation error: Invalid space"));
    handler.reports.clear();

    // Without a load and a refactor, Link throws an int instead of returning a code.
    NRipVantelTransform unrefactored;
    EXPECT_THROW(unrefactored.Link(flatImage(3, VIPS_INTERPRETATION_sRGB, false), out), int);
}
