// NRipGammaTransformTest.cpp (qorRipEngine tests)
// The gamma and the invert transforms.

#include "NRipGammaTransform.h"
#include "NRipInvertTransform.h"

#include "TransformKindsTestSupport.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>

namespace
{

// Fills count * bands samples with i * 7 cut to a byte, so sample 37 holds 259 - 256 = 3. As 7 is
// odd, 256 samples in a row take each byte value exactly once, which is how a single row can cover
// the whole 8-bit range.
std::vector<uint8_t> rampSamples(int count, int bands)
{
    std::vector<uint8_t> samples(size_t(count) * bands);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 7);
    return samples;
}

std::unique_ptr<NRipGammaTransform> gamma(const std::string& attributes)
{
    return std::unique_ptr<NRipGammaTransform>(
        loadedTransform<NRipGammaTransform>("<Gamma " + attributes + "/>"));
}

// M·(v/M)^exponent cut toward zero, as libvips' own gamma table does.
long formula(int v, double exponent, double max = 255)
{
    // The cast drops the fraction: v = 128 with exponent 2.2 gives 55.98 and so 55.
    return static_cast<long>(max * std::pow(v / max, exponent));
}

} // namespace

class NRipGammaTransformTest : public TransformTest
{
};

// The two extreme exponents give near-step curves. With 0.0005 even sample 1 rises to 254 while 0
// stays 0, and with 5000 sample 254 falls to 0 while 255 stays 255.
TEST_F(NRipGammaTransformTest, ExponentsFollowTheFormulaOverTheWholeRange)
{
    const std::vector<uint8_t> samples = rampSamples(256, 1);
    const QorVImage in = typedImage(samples, 256, 1, 1, VIPS_INTERPRETATION_B_W);
    // libvips' own gamma would invert the exponent and ignore 0.0005 and 5000.
    for (double exponent : {1.0, 2.2, 0.45, 0.0005, 5000.0}) {
        SCOPED_TRACE(exponent);
        auto t = gamma("exponent=\"" + std::to_string(exponent) + "\"");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        ASSERT_EQ(got.size(), samples.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // One level of difference is allowed, so rounding instead of cutting still passes.
            ASSERT_LE(std::abs(long(got[i]) - formula(samples[i], exponent)), 1) << i;
        }
        // Exponent 1 must be an exact identity; the tolerance above would let a shift of one level
        // through.
        if (exponent == 1.0) {
            EXPECT_EQ(got, samples);
        }
    }
}

TEST_F(NRipGammaTransformTest, SixteenBitsGoThroughTheirHighByteAndStaySixteenBits)
{
    std::vector<uint16_t> samples(64 * 3);
    // The last sample is 191 * 337 = 64367, so nothing wraps, and a step above 256 gives each
    // sample a high byte of its own.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(i * 337);
    const QorVImage in = typedImage(samples, 64, 1, 3, VIPS_INTERPRETATION_RGB16);
    auto t = gamma("exponent=\"2.2\"");
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
    EXPECT_EQ(out.Bands(), 3);
    const std::vector<uint16_t> got = samplesOf<uint16_t>(out);
    // Output that depends on the high byte alone can take 256 values at most. The lower bound of
    // 10 rules out a nearly flat result.
    std::set<uint16_t> levels(got.begin(), got.end());
    EXPECT_LE(levels.size(), 256u);
    EXPECT_GT(levels.size(), 10u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i] >> 8, formula(samples[i] >> 8, 2.2)) << i;
}

TEST_F(NRipGammaTransformTest, OneChannelCorrectsOnlyThatBand)
{
    const std::vector<uint8_t> samples = rampSamples(16, 4);
    const QorVImage in = typedImage(samples, 16, 1, 4, VIPS_INTERPRETATION_CMYK);
    struct Case { const char* channel; int corrected; };
    // Channels count from 0, so "1" bends the second ink. "7" lies beyond the four bands: Link
    // still succeeds and no band changes, which -1 expresses because i % 4 never equals it.
    for (const Case& c : {Case{"1", 1}, Case{"7", -1}}) {
        SCOPED_TRACE(c.channel);
        auto t = gamma(std::string("exponent=\"2.0\" channel=\"") + c.channel + "\"");
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(out.Bands(), 4);
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        for (size_t i = 0; i < got.size(); ++i) {
            const bool bent = int(i % 4) == c.corrected;
            EXPECT_EQ(got[i], bent ? formula(samples[i], 2.0) : samples[i]) << i;
        }
    }
}

TEST_F(NRipGammaTransformTest, FloatSamplesReachTheHandlerAsAVipsError)
{
    const QorVImage in =
        typedImage(std::vector<float>{0.1f, 0.5f}, 2, 1, 1, VIPS_INTERPRETATION_B_W);
    auto t = gamma("exponent=\"2.0\"");
    QorVImage out;
    EXPECT_EQ(t->Link(in, out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    // rfind with position 0 tests for a prefix, so the text after the exception's name stays free.
    EXPECT_EQ(handler.reports[0].rfind(std::string(QorVipsException(120).name()) + ": ", 0), 0u);
    handler.reports.clear();
}

TEST_F(NRipGammaTransformTest, ExponentIsRequiredAndBounded)
{
    // A missing exponent, a negative one and channel 1000 are refused while loading, unlike
    // channel 7 above, which loads and then matches no band.
    for (const char* element : {"<Gamma/>", "<Gamma exponent=\"-1\"/>",
                                "<Gamma exponent=\"1\" channel=\"1000\"/>"}) {
        SCOPED_TRACE(element);
        NRipGammaTransform t;
        std::unique_ptr<NXML> xml(makeXML(element));
        EXPECT_EQ(t.SetData(xml.get()), -1);
        EXPECT_EQ(handler.reports.size(), 1u);
        handler.reports.clear();
    }
}

TEST_F(NRipGammaTransformTest, InvertTurnsEveryBandAlphaIncludedIntoItsNegative)
{
    // Two RGBA pixels: the first alpha goes from 255 to 0, the second from 128 to 127.
    const std::vector<uint8_t> samples = {0, 10, 200, 255, 1, 2, 3, 128};
    const QorVImage in = typedImage(samples, 2, 1, 4, VIPS_INTERPRETATION_sRGB);
    NRipInvertTransform t;
    QorVImage out;
    ASSERT_EQ(t.Link(in, out), 0);
    const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
    ASSERT_EQ(got.size(), samples.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], 255 - samples[i]);
    // An image without content makes Link answer 1.
    EXPECT_EQ(t.Link(QorVImage(), out), 1);
    handler.reports.clear();
}
