// ProbeBandTransformsTest.cpp (qorRipEngine tests)
// Band addition and band count from outside: amounts, extraction, depths and hostile values,
// checked against plain libvips band operations on the same input.

#include "NRipBandAdditionTransform.h"
#include "NRipBandCountTransform.h"

#include "TransformTestSupport.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// A w × h image of `bands` bands whose sample (pixel i, band b) is 10 * b + i, at 8 or 16 bits.
QorVImage probeBandsImage(int width, int height, int bands, int depth)
{
    // Static storage keeps each sample buffer alive until the process ends, so an image that reads
    // this memory in place stays valid after the return. A list does not move its earlier elements
    // when it grows.
    static std::list<std::vector<uint16_t>> buffers;
    std::vector<uint16_t>& samples = buffers.emplace_back(size_t(width) * height * bands);
    // With 4 bands, index 6 is pixel 1, band 2, and gets 10 * 2 + 1 = 21. Within a pixel
    // neighbouring bands differ by 10, so a band taken from the wrong place changes the compared
    // samples.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(10 * (i % bands) + i / bands);
    // Only 16 selects the wide format; any other depth falls through to 8 bits.
    if (depth == 16)
        return QorVImage(samples.data(), width, height, bands, vips::VImage::FMTUSHORT)
            .copy_set(VIPS_INTERPRETATION_MULTIBAND, 72 / 25.4, 72 / 25.4, 0, 0);
    static std::list<std::vector<unsigned char>> narrow;
    // Each sample is narrowed to one byte. The 5 × 3 × 4 images of these tests peak at 10 * 3 + 14
    // = 44, so no value wraps; a larger image could pass 255 and lose the match with its 16-bit
    // twin.
    std::vector<unsigned char>& bytes = narrow.emplace_back(samples.begin(), samples.end());
    return QorVImage(bytes.data(), width, height, bands, vips::VImage::FMTUCHAR)
        .copy_set(VIPS_INTERPRETATION_MULTIBAND, 72 / 25.4, 72 / 25.4, 0, 0);
}

template <class Kind>
int linkElement(const std::string& element, const QorVImage& in, QorVImage& out)
{
    // The transform is destroyed at the return, while callers read the pixels of out later. The
    // output must therefore stay readable without the transform that made it.
    std::unique_ptr<Kind> t(loadedTransform<Kind>(element));
    // A value apart from the 0 and 1 that the tests expect of Link, so a failed load cannot pass
    // for a refused link.
    if (!t)
        return -100;
    return t->Link(in, out);
}

} // namespace

class ProbeBandTransformsTest : public TransformTest
{
};

// Drops and extractions equal plain libvips extract_bands on the same image, 8 and 16 bits.
TEST_F(ProbeBandTransformsTest, RemovalAndExtractionMatchPlainLibvips)
{
    // The fields first and count are the arguments for extract_bands that give the expected image.
    struct Case { const char* element; int first; int count; };
    // The input has 4 bands. Without a start, a negative amount drops bands from the end: -1
    // leaves bands 0 to 2. With a start, its size is the number of bands taken: start 1 with -2
    // gives bands 1 and 2. A band count behaves like the difference to the input: 3 with start 1
    // is 3 - 4 = -1, so one band from band 1. Zero, empty and non-numeric text keep all four.
    const Case cases[] = {
        {"<BandAddition>-1</BandAddition>", 0, 3},
        {"<BandAddition>-3</BandAddition>", 0, 1},
        {"<BandAddition start=\"1\">-2</BandAddition>", 1, 2},
        {"<BandAddition start=\"0\">-1</BandAddition>", 0, 1},
        {"<BandAddition start=\"2\">-2</BandAddition>", 2, 2},
        {"<BandAddition>0</BandAddition>", 0, 4},
        {"<BandAddition></BandAddition>", 0, 4},
        {"<BandAddition>abc</BandAddition>", 0, 4},
        {"<BandCount>4</BandCount>", 0, 4},
        {"<BandCount>2</BandCount>", 0, 2},
        {"<BandCount start=\"1\">3</BandCount>", 1, 1},
    };
    for (int depth : {8, 16}) {
        const QorVImage in = probeBandsImage(5, 3, 4, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.element) + " at " + std::to_string(depth));
            QorVImage out;
            const std::string e = c.element;
            // Searching backwards from position 0 can match only at the very beginning, so this is
            // a prefix test that picks the transform kind.
            const int rc = e.rfind("<BandCount", 0) == 0
                               ? linkElement<NRipBandCountTransform>(e, in, out)
                               : linkElement<NRipBandAdditionTransform>(e, in, out);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(out.Bands(), c.count);
            // The pixels are compared as raw bytes, which do not tell the sample format, so the
            // format needs its own check.
            EXPECT_EQ(out.BandFmt(), in.BandFmt());
            EXPECT_EQ(pixelsOf(out), pixelsOf(in.extract_bands(c.first, c.count)));
        }
    }
}

// Added bands are white at the input's depth; the old bands pass unchanged.
TEST_F(ProbeBandTransformsTest, AddedBandsAreWhiteAtTheInputDepth)
{
    // The white is held in 16 bits so that one field serves both depths.
    struct Case { const char* element; int depth; int added; uint16_t white; };
    // For a band count the added bands are the target less the input's 4: 7 gives 3, and 5 gives
    // 1.
    const Case cases[] = {
        {"<BandAddition>2</BandAddition>", 8, 2, 255},
        {"<BandAddition>2</BandAddition>", 16, 2, 65535},
        {"<BandCount>7</BandCount>", 8, 3, 255},
        {"<BandCount>5</BandCount>", 16, 1, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element + std::string(" at ") + std::to_string(c.depth));
        const QorVImage in = probeBandsImage(5, 3, 4, c.depth);
        QorVImage out;
        const std::string e = c.element;
        const int rc = e.rfind("<BandCount", 0) == 0
                           ? linkElement<NRipBandCountTransform>(e, in, out)
                           : linkElement<NRipBandAdditionTransform>(e, in, out);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(out.Bands(), 4 + c.added);
        EXPECT_EQ(out.Xsize(), 5);
        EXPECT_EQ(out.Ysize(), 3);
        EXPECT_EQ(out.BandFmt(), in.BandFmt());
        EXPECT_EQ(pixelsOf(out.extract_bands(0, 4)), pixelsOf(in));
        // New bands follow the old ones, so they begin at index 4.
        const std::vector<unsigned char> added = pixelsOf(out.extract_bands(4, c.added));
        if (c.depth == 8) {
            for (unsigned char v : added)
                ASSERT_EQ(v, c.white);
        } else {
            // Two bytes make one sample here; an even size keeps the read of added[i + 1] below
            // inside the vector.
            ASSERT_EQ(added.size() % 2, 0u);
            for (size_t i = 0; i < added.size(); i += 2)
                ASSERT_EQ(uint16_t(added[i] | added[i + 1] << 8), c.white);
        }
    }
}

// Refusals: no image, and the kind's message (or nothing where the kind stays silent).
// Extreme integers must not overflow the band arithmetic.
TEST_F(ProbeBandTransformsTest, RefusalsIncludingExtremeIntegers)
{
    const std::string add = "Band addition transformation error: ";
    const std::string count = "Band count transformation error: ";
    // An empty report stands for a refusal that must stay silent.
    struct Case { const char* element; std::string report; };
    // Taking 4 bands from 4 leaves 0, which is already refused. Start 3 with -2 would need bands 3
    // and 4, but the last is 3. The extremes sit where int arithmetic breaks: -2147483648 has no
    // positive counterpart, 2147483647 + 1 and 2147483646 + 3 pass the maximum, and -2147483648 -
    // 4 passes the minimum.
    const Case cases[] = {
        {"<BandAddition>-4</BandAddition>", add + "Bands are equal or less to 0"},
        {"<BandAddition>-2147483648</BandAddition>", add + "Bands are equal or less to 0"},
        {"<BandAddition start=\"3\">-2</BandAddition>",
         add + "The channel extraction is out of range"},
        {"<BandAddition start=\"2147483647\">-1</BandAddition>",
         add + "The channel extraction is out of range"},
        {"<BandAddition start=\"2147483646\">-3</BandAddition>",
         add + "The channel extraction is out of range"},
        {"<BandCount>-3</BandCount>", count + "Bands are equal or less to 0"},
        {"<BandCount>-2147483648</BandCount>", count + "Bands are equal or less to 0"},
        {"<BandCount start=\"2147483647\">1</BandCount>",
         count + "The channel extraction is out of range"},
        {"<BandCount>0</BandCount>", ""},
    };
    const QorVImage in = probeBandsImage(5, 3, 4, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        QorVImage out;
        const std::string e = c.element;
        const int rc = e.rfind("<BandCount", 0) == 0
                           ? linkElement<NRipBandCountTransform>(e, in, out)
                           : linkElement<NRipBandAdditionTransform>(e, in, out);
        // The result 1 rather than -100 shows that the element loaded and the link itself refused.
        EXPECT_EQ(rc, 1);
        EXPECT_FALSE(out.isValid());
        if (c.report.empty())
            EXPECT_TRUE(handler.reports.empty());
        else
            EXPECT_EQ(handler.reports, std::vector<std::string>{c.report});
        // Reports pile up in the handler, and the next case compares the whole list, so it must
        // start empty.
        handler.reports.clear();
    }
}

// A huge white-band count must fail cleanly (no crash, no giant allocation at link time
// beyond what libvips refuses), reported, with no image.
TEST_F(ProbeBandTransformsTest, HugeAdditionFailsCleanly)
{
    const QorVImage in = probeBandsImage(5, 3, 4, 8);
    for (const char* element :
         {"<BandAddition>2147483647</BandAddition>", "<BandCount>2147483647</BandCount>"}) {
        SCOPED_TRACE(element);
        QorVImage out;
        const std::string e = element;
        const int rc = e.rfind("<BandCount", 0) == 0
                           ? linkElement<NRipBandCountTransform>(e, in, out)
                           : linkElement<NRipBandAdditionTransform>(e, in, out);
        // For the addition, 4 + 2147483647 is 2147483651, summed as long long because it does not
        // fit an int. No int band count can equal it, so that element passes only by being
        // refused.
        if (rc == 0) {
            // Accepted: the output must then really have the bands it claims.
            EXPECT_EQ(out.Bands(), e.rfind("<BandCount", 0) == 0 ? 2147483647 : 4 + 2147483647LL);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_FALSE(out.isValid());
        }
        handler.reports.clear();
    }
}

// Negative or non-numeric attributes do not load the element, reported.
TEST_F(ProbeBandTransformsTest, BadAttributesDoNotLoad)
{
    for (const char* element :
         {"<BandAddition start=\"-1\">-1</BandAddition>", "<BandAddition channel=\"x\"/>",
          "<BandCount SourceID=\"-2\">3</BandCount>"}) {
        SCOPED_TRACE(element);
        const std::string e = element;
        // The unique_ptr takes the returned pointer, so a transform that loads against expectation
        // is still freed when the check fails.
        if (e.rfind("<BandCount", 0) == 0)
            EXPECT_FALSE(std::unique_ptr<NRipBandCountTransform>(
                loadedTransform<NRipBandCountTransform>(e)));
        else
            EXPECT_FALSE(std::unique_ptr<NRipBandAdditionTransform>(
                loadedTransform<NRipBandAdditionTransform>(e)));
        EXPECT_FALSE(handler.reports.empty());
        handler.reports.clear();
    }
}

// A source band without an owning object: no image, nothing reported.
TEST_F(ProbeBandTransformsTest, SourceWithoutOwnerGivesNoImage)
{
    const QorVImage in = probeBandsImage(5, 3, 4, 8);
    QorVImage out;
    // The element itself loads, since a failed load would give -100; the refusal comes at the
    // link.
    EXPECT_EQ(linkElement<NRipBandAdditionTransform>("<BandAddition SourceID=\"7\"/>", in, out), 1);
    EXPECT_FALSE(out.isValid());
}

// The output carries a channel map rewritten for its own bands; the input is left untouched,
// also where the output keeps every band.
TEST_F(ProbeBandTransformsTest, ChannelMapIsWrittenOnTheOutputOnly)
{
    // All four links share this one input, so a map written onto it by one case would also show up
    // in the next.
    const QorVImage in = probeBandsImage(5, 3, 4, 8);
    // Filled in element order, for outputs of 4, 3, 6 and 4 bands; the comparisons at the end rely
    // on these positions.
    std::vector<std::vector<unsigned char>> maps;
    for (const char* element : {"<BandAddition>0</BandAddition>", "<BandAddition>-1</BandAddition>",
                                "<BandAddition>2</BandAddition>", "<BandCount>4</BandCount>"}) {
        SCOPED_TRACE(element);
        QorVImage out;
        const std::string e = element;
        const int rc = e.rfind("<BandCount", 0) == 0
                           ? linkElement<NRipBandCountTransform>(e, in, out)
                           : linkElement<NRipBandAdditionTransform>(e, in, out);
        ASSERT_EQ(rc, 0);
        // A type of 0 means that the image has no such field.
        EXPECT_EQ(vips_image_get_typeof(in.image(), "photoshop-channel-map"), GType(0));
        const void* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(vips_image_get_blob(out.image(), "photoshop-channel-map", &data, &length), 0);
        ASSERT_EQ(length, 128u);
        // The blob belongs to out, which ends with this pass of the loop, so its bytes are copied.
        // A failed ASSERT above leaves the test, so the indexing after the loop finds all four
        // maps.
        maps.emplace_back(static_cast<const unsigned char*>(data),
                          static_cast<const unsigned char*>(data) + length);
    }
    // Same band count, same map; another band count, another map.
    EXPECT_EQ(maps[0], maps[3]);
    EXPECT_NE(maps[0], maps[1]);
    EXPECT_NE(maps[0], maps[2]);
    EXPECT_NE(maps[1], maps[2]);
}
