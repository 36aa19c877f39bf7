// QorVImageOwnTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

namespace
{

// Samples are laid out row by row in one band, so the list must hold width * height values. The
// pixels pass through im_copy into the handle's own image, which makes the result an operation's
// output and not a bare wrapper. EXPECT is used because ASSERT macros return without a value and
// cannot stand in a function that returns an image.
QorVImage ownImageOf(const std::vector<uint16_t>& samples, int width, int height)
{
    ImagePtr raw = memoryImage<uint16_t>(samples, width, height, 1, VIPS_FORMAT_USHORT,
                                         VIPS_INTERPRETATION_GREY16);
    QorVImage image;
    EXPECT_EQ(im_copy(raw.get(), image.image()), 0);
    // The depth is recorded after the copy, because im_copy fills in the header of its output.
    image.image()->Bbits = 16;
    return image;
}

} // namespace

TEST(QorVImageOwn, BlankImagesAndDepth)
{
    // An empty handle is enough to call the blank-image members: size, depth and colour come from
    // the arguments.
    const QorVImage any;
    const QorVImage white = any.qorWhiteRgb(3, 2, 3, 4.0, 4.0, 8);
    EXPECT_EQ(white.Xsize(), 3);
    EXPECT_EQ(white.Type(), VIPS_INTERPRETATION_RGB);
    // 3 * 2 pixels with 3 bands make 18 samples, all at 255.
    EXPECT_EQ(samplesOf<uint8_t>(white.image()), std::vector<uint8_t>(18, 255));
    const QorVImage lab = any.qorWhiteLab(2, 2, 1.0, 1.0, 0, 16);
    EXPECT_EQ(samplesOf<int16_t>(lab.image())[0], 32767);
    EXPECT_THROW(any.qorWhite(-1, 2, 1, 1.0, 1.0, 8), vips::VError);

    const QorVImage deep = ownImageOf({0x1234, 0xABCD}, 2, 1);
    const QorVImage eight = deep.qorBpc(8);
    // Going from 16 to 8 bits keeps the high byte: 0x1234 gives 0x12 and 0xABCD gives 0xAB.
    // Rounding to the nearest step of 256 would give 0xAC for the second.
    EXPECT_EQ(samplesOf<uint8_t>(eight.image()), (std::vector<uint8_t>{0x12, 0xAB}));
    EXPECT_EQ(eight.Type(), VIPS_INTERPRETATION_B_W);
}

TEST(QorVImageOwn, ResultKeepsItsSourceOpen)
{
    QorVImage expanded;
    {
        const QorVImage source = ownImageOf({1, 2, 3, 4}, 2, 2);
        // The expanded image is a temporary that ends with this statement, and the source ends
        // with the block. The pixels are read only afterwards, so the result itself has to keep
        // both alive. Doubling and then halving returns the four original samples.
        expanded = source.qorExpand(2.0, 2.0).qorShrink(2.0, 2.0);
    }
    EXPECT_EQ(samplesOf<uint16_t>(expanded.image()), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(QorVImageOwn, MeasurementsPassCallerStorage)
{
    const QorVImage deep = ownImageOf({0, 0xFFFF, 0, 0xFFFF}, 2, 2);
    double amount[1] = {-1}, coverage[1] = {-1};
    // A null histogram argument is accepted, and the two measurements are still delivered.
    deep.qorCoverage(amount, coverage, nullptr);
    double directAmount = 0, directCoverage = 0;
    unsigned int table[256] = {};
    unsigned int* tables[1] = {table};
    QorVImage eight = deep.qorBpc(8);
    // The direct call runs on the 8-bit form, so equal figures show that the member measures a
    // 16-bit image through its 8-bit reduction.
    ASSERT_EQ(qor_coverage(eight.image(), &directAmount, &directCoverage, tables), 0);
    EXPECT_EQ(amount[0], directAmount);
    EXPECT_EQ(coverage[0], directCoverage);

    unsigned int histogram[256] = {};
    unsigned int* histograms[1] = {histogram};
    deep.qorCoverage(amount, coverage, histograms);
    // 0 and 0xFFFF reduce to bytes 0 and 255, with two pixels each in the 2 x 2 image.
    EXPECT_EQ(histogram[0], 2u);
    EXPECT_EQ(histogram[255], 2u);

    EXPECT_EQ(deep.qorCompare(deep), 1);
    const QorVImage encoded = eight.qorEncoder(4, 2, nullptr);
    EXPECT_FALSE(samplesOf<uint8_t>(encoded.image()).empty());
}

// 16-bit Lab is measured through the L, a and b bytes of its 8-bit (LabQ) form; a LabQ-coded
// image given as it is stays refused.
TEST(QorVImageOwn, CoverageOfSixteenBitLab)
{
    // White (L 100) and L 0 with a and b at the ends of their ranges, two pixels each.
    const std::vector<int16_t> samples = {32767, 0, 0,     0, -32768, 32512,
                                          32767, 0, 0,     0, -32768, 32512};
    ImagePtr raw = memoryImage<int16_t>(samples, 2, 2, 3, VIPS_FORMAT_SHORT,
                                        VIPS_INTERPRETATION_LABS);
    const QorVImage labs(raw.get());
    // The expected bins below are bytes of the LabQ form, so they mean something only if the 8-bit
    // reduction is coded that way.
    ASSERT_EQ(labs.qorBpc(8).image()->Coding, VIPS_CODING_LABQ);

    double amount[3] = {-1, -1, -1}, coverage[3] = {-1, -1, -1};
    unsigned int tables[3][256] = {};
    unsigned int* histograms[3] = {tables[0], tables[1], tables[2]};
    labs.qorCoverage(amount, coverage, histograms);
    struct Band { unsigned low, high; double amount, coverage; };
    // The coverage figures match (255 - byte) / 255 averaged over the pixels. For a, byte 0 gives
    // 100 % and byte 128 gives 127 / 255 = 49.8 %, mean 74.9. For b, byte 127 gives 50.2 %, mean
    // 75.1. Bytes come from the high half of each sample: -32768 / 256 = -128, stored as 128, and
    // 32512 / 256 = 127.
    const Band bands[] = {
        {0, 255, 50, 50},        // L: 0 and 255
        {0, 128, 100, 74.9},     // a: 0 and -128 as a byte
        {0, 127, 100, 75.1},     // b: 0 and 127
    };
    for (int b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(amount[b], bands[b].amount);
        EXPECT_EQ(coverage[b], bands[b].coverage);
        std::vector<unsigned int> expected(256, 0);
        expected[bands[b].low] = 2;
        expected[bands[b].high] = 2;
        EXPECT_EQ(std::vector<unsigned int>(tables[b], tables[b] + 256), expected);
    }

    vips_error_clear();
    const QorVImage labq = labs.qorLabS2LabQ();
    double one[4] = {-1, -1, -1, -1};
    try {
        labq.qorCoverage(one, one, nullptr);
        ADD_FAILURE() << "no exception";
    }
    catch (const vips::VError& e) {
        EXPECT_NE(std::string(e.what()).find("LABQ coding is not supported"), std::string::npos);
    }
    // The refusal has to come before any result is stored, so the caller's array keeps its
    // starting value.
    EXPECT_EQ(one[0], -1);
    takeError();
}

TEST(QorVImageOwn, DemandStyleAndFailures)
{
    ImagePtr raw = memoryImage<uint16_t>({1, 2, 3, 4}, 2, 2, 1, VIPS_FORMAT_USHORT,
                                         VIPS_INTERPRETATION_GREY16);
    const QorVImage root(raw.get());
    const VipsDemandStyle rootHint = raw->dhint;
    const QorVImage first = root.qorInvert(0, 1);
    const QorVImage second = first.qorExpand(2.0, 2.0);
    const QorVImage styled = second.qorDemandStyle(QorVipsThinStrip);
    // The member returns a handle on the same image, not a copy. The hint also travels back
    // through the chain to the first result, but stops short of the caller's own image, whose hint
    // must stay as it was.
    EXPECT_EQ(styled.image(), second.image());
    EXPECT_EQ(second.image()->dhint, VIPS_DEMAND_STYLE_THINSTRIP);
    EXPECT_EQ(first.image()->dhint, VIPS_DEMAND_STYLE_THINSTRIP);
    EXPECT_EQ(raw->dhint, rootHint);
    // The value 7 has to end as the small-tile hint; the thin-strip setting just before makes the
    // change visible.
    second.qorDemandStyle(QorVipsDemandStyle(7));
    EXPECT_EQ(second.image()->dhint, VIPS_DEMAND_STYLE_SMALLTILE);

    vips_error_clear();
    try {
        root.qorRapport(0, 0, 0, 1, 1, 0, 0, -4, 4, 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const vips::VError& e) {
        // The exception text must name the underlying operation, so a failure raised elsewhere
        // would not pass.
        EXPECT_NE(std::string(e.what()).find("qor_rapport"), std::string::npos);
    }
    takeError();
}
