// QorMeasureTest.cpp (qorVips tests)
// Coverage and histograms, the level encoder and the comparison of two images.

#include "QorOperations.h"

#include "LayerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace
{

// Checks three operations on small images whose results can be worked out by hand: ink coverage
// with histograms, packing of levels into bit codes, and equality of two images. Operations report
// failure through their return value and the libvips error buffer, and hand results back through
// pointers or an output image. The tests therefore preset those results to values that no correct
// call would leave, and take the message after a refusal. The encoder tests share one helper that
// runs the operation on a single row and returns the packed bytes.
class QorMeasure : public LayerTest
{
};

std::vector<uint8_t> _encoded(const std::vector<uint8_t>& levels, int width, int count, int depth,
                              int* map)
{
    OwnedImage in(imageOf(levels, width, 1, 1));
    OwnedImage out;
    // EXPECT is used because googletest's ASSERT macros return without a value and so cannot stand
    // in a function that returns a vector.
    EXPECT_EQ(qor_encoder(in, out, count, depth, map), 0) << vips_error_buffer();
    EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
    // The output row keeps one byte per input pixel even though the codes fill fewer, so the bytes
    // after the packed words are part of the result too.
    EXPECT_EQ(out->Xsize, width);
    return samplesOf<uint8_t>(out);
}

} // namespace

TEST_F(QorMeasure, CoverageAmountAndHistograms)
{
    struct Case { std::vector<uint8_t> px; int width; int bands; std::vector<double> amount;
                  std::vector<double> coverage; };
    // amount matches the percentage of samples other than 255, and coverage is 100 × (1 − mean /
    // 255), both rounded to two decimals. For 1, 255, 255 one sample in three gives 33.33, while
    // the mean of 170.33 gives 33.2.
    const Case cases[] = {
        {{0, 255}, 2, 1, {50}, {50}},
        {{255, 255, 255}, 3, 1, {0}, {0}},
        {{0, 0, 0, 0}, 4, 1, {100}, {100}},
        // Band 0 is 0, 255, 0: mean 85; band 1 is 10, 255, 255: mean 173.33.
        {{0, 10, 255, 255, 0, 255}, 3, 2, {66.67, 33.33}, {66.67, 32.03}},
        {{1, 255, 255}, 3, 1, {33.33}, {33.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << int(c.px[0]) << ", width " << c.width);
        OwnedImage in(imageOf(c.px, c.width, 1, c.bands));
        std::vector<double> amount(size_t(c.bands)), coverage(size_t(c.bands));
        // The tables start filled with 7, so the comparison with counts built from zero fails if
        // the operation adds to old contents instead of resetting them.
        std::vector<std::vector<unsigned int>> tables(size_t(c.bands),
                                                      std::vector<unsigned int>(256, 7));
        std::vector<unsigned int*> histogram;
        for (auto& t : tables)
            histogram.push_back(t.data());
        ASSERT_EQ(qor_coverage(in, amount.data(), coverage.data(), histogram.data()), 0);
        for (int b = 0; b < c.bands; ++b) {
            EXPECT_DOUBLE_EQ(amount[size_t(b)], c.amount[size_t(b)]);
            EXPECT_DOUBLE_EQ(coverage[size_t(b)], c.coverage[size_t(b)]);
            std::vector<unsigned int> expected(256, 0);
            for (int x = 0; x < c.width; ++x)
                ++expected[c.px[size_t(x) * c.bands + b]];
            EXPECT_EQ(tables[size_t(b)], expected);
        }
    }
    OwnedImage in(imageOf(std::vector<uint8_t>{0, 255}, 2, 1, 1));
    double amount = 0, coverage = 0;
    // The histogram argument is optional: null skips the tables and still yields the amounts.
    EXPECT_EQ(qor_coverage(in, &amount, &coverage, nullptr), 0);
    EXPECT_EQ(amount, 50);
}

TEST_F(QorMeasure, CoverageRefusesCodedAndWideImages)
{
    OwnedImage coded(imageOf(std::vector<uint8_t>(4, 1), 1, 1, 4));
    coded->Coding = VIPS_CODING_LABQ;
    OwnedImage wide(imageOf(std::vector<uint16_t>(4, 1), 4, 1, 1));
    double values[4];
    EXPECT_EQ(qor_coverage(coded, values, values, nullptr), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_coverage: LABQ coding is not supported"));
    EXPECT_EQ(qor_coverage(wide, values, values, nullptr), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_coverage"));
}

TEST_F(QorMeasure, EncoderPacksBigEndianWords)
{
    // At one bit a pixel, 33 pixels need two 32-bit words. The first pixel takes the top bit, so
    // 1, 0, 1, 1, 1, 1, 1, 1 gives 0xBF, and the last pixel opens the second word as 0x80.
    std::vector<uint8_t> levels(33, 1);
    levels[1] = 0;
    int identity[] = {0, 1};
    std::vector<uint8_t> expected(33, 0);
    const uint8_t packed[] = {0xBF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0};
    std::copy(packed, packed + 8, expected.begin());
    EXPECT_EQ(_encoded(levels, 33, 2, 1, identity), expected);

    // Without a map the packed bytes come out inverted.
    std::vector<uint8_t> inverted = expected;
    // The unused bytes of the row are inverted as well, from 0 to 255.
    for (uint8_t& b : inverted)
        b = uint8_t(255 - b);
    EXPECT_EQ(_encoded(levels, 33, 2, 1, nullptr), inverted);

    // Two bits a code, default codes i × 3 / 3; a map chooses its own codes.
    EXPECT_EQ(_encoded({0, 1, 2, 3, 3}, 5, 4, 2, nullptr),
              (std::vector<uint8_t>{0xE4, 0x3F, 0xFF, 0xFF, 0xFF}));
    // Codes 3, 2, 1, 0, 0 pack straight to 0xE4 followed by zeros, since a given map turns the
    // inversion off.
    int reversed[] = {3, 2, 1, 0};
    EXPECT_EQ(_encoded({0, 1, 2, 3, 3}, 5, 4, 2, reversed),
              (std::vector<uint8_t>{0xE4, 0, 0, 0, 0}));
}

TEST_F(QorMeasure, EncoderRefusals)
{
    OwnedImage wide(imageOf(std::vector<uint16_t>(4, 1), 4, 1, 1));
    OwnedImage coded(imageOf(std::vector<uint8_t>(4, 1), 1, 1, 4));
    coded->Coding = VIPS_CODING_LABQ;
    OwnedImage narrow(imageOf(std::vector<uint8_t>(4, 1), 4, 1, 1));
    OwnedImage a, b, c, d, e;
    EXPECT_EQ(qor_encoder(wide, a, 2, 1, nullptr), -1);
    EXPECT_EQ(takeError(), "");
    EXPECT_EQ(qor_encoder(coded, b, 2, 1, nullptr), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_encoder: unknown coding type"));
    struct Case { int levels; int depth; };
    // Depth 3 is refused, 3 levels do not fit into one bit, nor 300 into eight, and a single level
    // is refused even at depth 8.
    for (Case k : {Case{2, 3}, Case{3, 1}, Case{1, 8}, Case{300, 8}}) {
        SCOPED_TRACE(testing::Message() << k.levels << " levels, depth " << k.depth);
        OwnedImage out;
        EXPECT_EQ(qor_encoder(narrow, out, k.levels, k.depth, nullptr), -1);
        EXPECT_THAT(takeError(), HasSubstr("qor_encoder: unsupported depth or levels"));
    }
}

TEST_F(QorMeasure, CompareIdenticalDifferentAndMisfitImages)
{
    const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> other = px;
    other[5] = 7;
    OwnedImage a(imageOf(px, 2, 1, 3)), b(imageOf(px, 2, 1, 3)), c(imageOf(other, 2, 1, 3));
    OwnedImage small(imageOf(std::vector<uint8_t>(3, 1), 1, 1, 3));
    OwnedImage grey(imageOf(std::vector<uint8_t>{1, 2}, 2, 1, 1));
    struct Case { VipsImage* second; int res; };
    // Images of another size or band count are not an error: the call still returns 0 and reports
    // them as different through res.
    for (Case k : {Case{b, 1}, Case{c, 0}, Case{small, 0}, Case{grey, 0}}) {
        int res = -7;
        EXPECT_EQ(qor_compare(a, k.second, &res), 0);
        EXPECT_EQ(res, k.res);
    }
    takeError();

    // Coded images are compared as LabS.
    OwnedImage q1(imageOf(std::vector<uint8_t>{200, 10, 20, 30}, 1, 1, 4));
    OwnedImage q2(imageOf(std::vector<uint8_t>{200, 10, 20, 30}, 1, 1, 4));
    // One step in the third byte, the high part of b*, is enough to make the images differ.
    OwnedImage q3(imageOf(std::vector<uint8_t>{200, 10, 21, 30}, 1, 1, 4));
    for (VipsImage* q : {q1.get(), q2.get(), q3.get()})
        q->Coding = VIPS_CODING_LABQ;
    int res = -7;
    EXPECT_EQ(qor_compare(q1, q2, &res), 0);
    EXPECT_EQ(res, 1);
    EXPECT_EQ(qor_compare(q1, q3, &res), 0);
    EXPECT_EQ(res, 0);
}

TEST_F(QorMeasure, CompareLooksAtProfiles)
{
    const std::vector<uint8_t> px(12, 9);
    OwnedImage a(imageOf(px, 2, 2, 3)), b(imageOf(px, 2, 2, 3));
    int res = -7;
    // A checksum on one image only makes the images differ although their pixels match. The call
    // still returns 0 but leaves a message behind.
    vips_image_set_int(a, "qor-icc-checksum", 1234);
    EXPECT_EQ(qor_compare(a, b, &res), 0);
    EXPECT_EQ(res, 0);
    EXPECT_THAT(takeError(), HasSubstr("qor_compare: ICC compare checksum error"));
    vips_image_set_int(b, "qor-icc-checksum", 1234);
    EXPECT_EQ(qor_compare(a, b, &res), 0);
    EXPECT_EQ(res, 1);

    const char profileA[] = "profile-A", profileB[] = "profile-B", longer[] = "profile-AB";
    // Both checksums are still 1234, yet the profile bytes are compared as well, so equal
    // checksums do not settle the matter.
    vips_image_set_blob_copy(a, VIPS_META_ICC_NAME, profileA, sizeof profileA);
    vips_image_set_blob_copy(b, VIPS_META_ICC_NAME, profileB, sizeof profileB);
    res = -7;
    EXPECT_EQ(qor_compare(a, b, &res), 0);
    EXPECT_EQ(res, 0);
    EXPECT_THAT(takeError(), HasSubstr("qor_compare: ICC compare data error"));
    vips_image_set_blob_copy(b, VIPS_META_ICC_NAME, longer, sizeof longer);
    res = -7;
    // Profiles of different lengths, here 11 bytes against 10, make the call itself fail, and res
    // keeps its old value.
    EXPECT_EQ(qor_compare(a, b, &res), -1);
    EXPECT_EQ(res, -7);
    EXPECT_THAT(takeError(), HasSubstr("qor_compare: ICC compare length error"));
}
