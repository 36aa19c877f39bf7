// QorInkLimitTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <string>

namespace
{

// Samples hold ink inverted.
std::vector<uint8_t> samplesOfInks(const std::vector<int>& inks)
{
    std::vector<uint8_t> out;
    // Full ink, 255, becomes sample 0 and no ink becomes 255, so a test can write both its input
    // and its expected result as ink levels.
    for (int ink : inks)
        out.push_back(uint8_t(255 - ink));
    return out;
}

} // namespace

TEST(QorInkLimit, EightBitCmyk)
{
    // limit is a percentage of one full ink, so 300 allows 3 × 255 = 765 units over the four
    // bands. locked is the index of the band whose ink must survive unchanged.
    struct Case { std::vector<int> inks; int limit; int locked; std::vector<int> expected; };
    // Scaled inks are cut down, not rounded: 255 × 665 / 765 = 221.67 gives 221. With band 0
    // locked, the other 610 units must fit into 765 − 255 = 510, so 255 gives 213 and 100 gives
    // 83. With nothing locked, 255 × 765 / 1020 = 191.25 gives 191.
    const Case cases[] = {
        // 765 units: exactly at the limit, left alone.
        {{255, 255, 255, 0}, 300, 3, {255, 255, 255, 0}},
        // 865 > 765: C, M, Y scaled by 665 / 765, black kept.
        {{255, 255, 255, 100}, 300, 3, {221, 221, 221, 100}},
        {{255, 255, 255, 100}, 300, 0, {255, 213, 213, 83}},
        // Ink only in the locked channel cannot be scaled: copied.
        {{0, 0, 0, 255}, 10, 3, {0, 0, 0, 255}},
        // The locked channel alone is over the limit: the others lose all ink.
        {{100, 0, 0, 255}, 50, 3, {0, 0, 0, 255}},
        // No band is locked when the index is outside the bands.
        {{255, 255, 255, 255}, 300, 7, {191, 191, 191, 191}},
        {{255, 255, 255, 255}, 300, -1, {191, 191, 191, 191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", locked " << c.locked
                                        << ", ink " << c.inks[3]);
        ImagePtr in = memoryImage<uint8_t>(samplesOfInks(c.inks), 1, 1, 4, VIPS_FORMAT_UCHAR,
                                           VIPS_INTERPRETATION_CMYK);
        ImagePtr out = partial();
        ASSERT_EQ(qor_inklimit(in.get(), out.get(), c.limit, c.locked), 0) << takeError();
        EXPECT_EQ(samplesOf<uint8_t>(out.get()), samplesOfInks(c.expected));
    }
}

TEST(QorInkLimit, SixteenBitAndWholeImages)
{
    // Limit 150 % is 98302 units; two full inks scale by 98302 / 131070.
    ImagePtr in = memoryImage<uint16_t>({0, 0, 65535, 65535}, 1, 1, 4, VIPS_FORMAT_USHORT,
                                        VIPS_INTERPRETATION_CMYK);
    ImagePtr out = partial();
    // Index 9 lies outside the four bands, so nothing is locked. Full ink falls to 65535 × 98302 /
    // 131070 = 49151, stored as 65535 − 49151 = 16384.
    ASSERT_EQ(qor_inklimit(in.get(), out.get(), 150, 9), 0) << takeError();
    EXPECT_EQ(samplesOf<uint16_t>(out.get()), (std::vector<uint16_t>{16384, 16384, 65535, 65535}));

    // Every pixel of a larger multichannel image ends at or below the limit.
    const int width = 200, height = 150, bands = 6;
    std::vector<uint8_t> samples(size_t(width) * height * bands);
    // Multiplying the index by a large odd constant spreads the values over the byte range and
    // gives the same image on every run.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t((i * 2654435761u) >> 11);
    ImagePtr multi = memoryImage<uint8_t>(samples, width, height, bands, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_MULTIBAND);
    // The limit here is 250 % of 255, 637.5, cut to 637 units over all six bands.
    const QorVImage limited = QorVImage(multi.get()).qorInkLimit(250, 2);
    const std::vector<uint8_t> result = samplesOf<uint8_t>(limited.image());
    ASSERT_EQ(result.size(), samples.size());
    // Samples are interleaved, so p steps from the first band of one pixel to the first band of
    // the next.
    for (size_t p = 0; p < result.size(); p += bands) {
        int total = 0;
        for (int b = 0; b < bands; ++b)
            total += 255 - result[p + b];
        ASSERT_EQ(result[p + 2], samples[p + 2]) << p;
        if (255 - samples[p + 2] <= 637) {
            ASSERT_LE(total, 637) << p;
        }
    }
}

TEST(QorInkLimit, RefusesOtherImages)
{
    ImagePtr labq = memoryImage<uint8_t>({255, 0, 0, 192}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_LABQ);
    labq->Coding = VIPS_CODING_LABQ;
    ImagePtr twelve = memoryImage<uint16_t>({1}, 1, 1, 1, VIPS_FORMAT_USHORT,
                                            VIPS_INTERPRETATION_B_W);
    // The samples stay 16 bits wide; only the header claims 12, and that alone must be refused.
    twelve->Bbits = 12;
    ImagePtr rgb = memoryImage<uint8_t>({1, 2, 3}, 1, 1, 3, VIPS_FORMAT_UCHAR,
                                        VIPS_INTERPRETATION_sRGB);
    ImagePtr real = memoryImage<float>({1}, 1, 1, 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W);
    // The header depth reads 16 while the samples are floats, so the refusal expected here names
    // the format and not the depth.
    real->Bbits = 16;
    const std::pair<VipsImage*, const char*> cases[] = {
        {labq.get(), "unknown coding type"},
        {twelve.get(), "depth not supported"},
        {rgb.get(), "input space is not supported"},
        {real.get(), "qor_inklimit: unsupported input format"},
    };
    for (const auto& [image, text] : cases) {
        ImagePtr out = partial();
        EXPECT_EQ(qor_inklimit(image, out.get(), 300, 3), -1);
        EXPECT_EQ(takeError(), std::string("qor_inklimit: ") + text + "\n");
    }
}
