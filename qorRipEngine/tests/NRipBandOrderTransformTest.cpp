// NRipBandOrderTransformTest.cpp (qorRipEngine tests)

#include "NRipBandOrderTransform.h"

#include "TransformTestSupport.h"

#include <vips/vips.h>

#include <cstring>
#include <list>
#include <memory>

namespace
{

// A 3 x 2 image whose samples are 10 * band + x; the pixels live until the process ends.
template <class T> QorVImage bandOrderImage(int bands, vips::VImage::TBandFmt format)
{
    // Each sample type has its own list, and a call appends a new buffer to it, so no call
    // overwrites the samples that an earlier image was built on.
    static std::list<std::vector<T>> buffers;
    std::vector<T>& samples = buffers.emplace_back();
    // Samples are laid out row by row, with the bands of a pixel side by side; y does not enter
    // the value, so both rows are alike. With 4 bands the first pixel is 0, 10, 20, 30. As uint8_t
    // the values wrap from band 26 on: band 59 starts at 590 - 512 = 78.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int b = 0; b < bands; ++b)
                samples.push_back(T(10 * b + x));
    const QorVImage plain(samples.data(), 3, 2, bands, format);
    // The multiband tag gives the bands no colour meaning, so they are plain numbered channels.
    return plain.copy_set(VIPS_INTERPRETATION_MULTIBAND, 1, 1, 0, 0);
}

// The band order of the first pixel, read back from its samples.
std::vector<int> bandsOf(const QorVImage& image)
{
    // pixelsOf returns bytes, so this suits 8-bit images: the first Bands() bytes are the pixel at
    // x = 0, where band b holds 10 * b, and dividing by 10 gives b back. That breaks above 26
    // bands, where the samples have wrapped.
    const std::vector<unsigned char> pixels = pixelsOf(image);
    std::vector<int> order;
    for (int b = 0; b < image.Bands(); ++b)
        order.push_back(pixels[size_t(b)] / 10);
    return order;
}

// The pairs are written in the order given, which matters because a later pair can override an
// earlier one for the same position.
std::string element(const std::vector<std::pair<int, int>>& pairs)
{
    std::string text = "<BandOrder>";
    for (const auto& [position, old] : pairs)
        text += "<Order Position=\"" + std::to_string(position) + "\" OldPosition=\"" +
                std::to_string(old) + "\"/>";
    return text + "</BandOrder>";
}

// Stored as raw 16-bit integers in the machine's byte order, one entry per channel. libvips takes
// its own copy of the blob, so the vector may be a temporary. The metadata changes on the
// underlying image although the wrapper is const.
void setVantelPositions(const QorVImage& image, const std::vector<int16_t>& positions)
{
    vips_image_set_blob_copy(image.image(), "photoshop-vantel-position", positions.data(),
                             positions.size() * sizeof(int16_t));
}

} // namespace

class NRipBandOrderTransformTest : public TransformTest
{
};

TEST_F(NRipBandOrderTransformTest, PairsReorderTheBands)
{
    struct Case
    {
        const char* name;
        // First the position in the output, then the input band to take for it.
        std::vector<std::pair<int, int>> pairs;
        int bands;
        std::vector<int> expected;      // empty: the input itself
    };
    // A position without a pair keeps its own band. In "later pair wins" position 1 is first given
    // band 3 and then band 0, so the result is 0, 0, 2, 3: a band may appear twice. Positions 100
    // and 9 of a 4-band image are dropped without an error, while the pair after them still
    // counts.
    const Case cases[] = {
        {"swap", {{0, 2}, {2, 0}}, 4, {2, 1, 0, 3}},
        {"identity", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4, {}},
        {"no pairs", {}, 4, {}},
        {"later pair wins", {{1, 3}, {1, 0}}, 4, {0, 0, 2, 3}},
        {"position beyond the bands", {{100, 1}, {9, 2}, {0, 1}}, 4, {1, 1, 2, 3}},
        {"sixty bands", {{0, 59}, {59, 0}}, 60, {}},       // checked below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NRipBandOrderTransform> t(
            loadedTransform<NRipBandOrderTransform>(element(c.pairs)));
        ASSERT_TRUE(t);
        const QorVImage in = bandOrderImage<uint8_t>(c.bands, vips::VImage::FMTUCHAR);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        // Sixty bands are compared as whole pixels because the wrapped samples can no longer be
        // turned back into band numbers.
        if (c.bands == 60) {
            // Bands 0 and 59 change places; the others stay.
            std::vector<unsigned char> expected = pixelsOf(in);
            for (size_t p = 0; p < expected.size(); p += 60)
                std::swap(expected[p], expected[p + 59]);
            EXPECT_EQ(pixelsOf(out), expected);
            continue;
        }
        // An order that changes nothing must hand on the very same VipsImage, not an equal copy,
        // hence the comparison of pointers.
        if (c.expected.empty())
            EXPECT_EQ(out.image(), in.image());
        else
            EXPECT_EQ(bandsOf(out), c.expected);
    }
}

TEST_F(NRipBandOrderTransformTest, SixteenBitSamplesMoveWhole)
{
    std::unique_ptr<NRipBandOrderTransform> t(
        loadedTransform<NRipBandOrderTransform>(element({{0, 1}, {1, 0}})));
    ASSERT_TRUE(t);
    // Band 0 starts at 0 and band 1 at 10, each sample two bytes wide, so an exchange of single
    // bytes would not give the values expected below.
    const QorVImage in = bandOrderImage<uint16_t>(2, vips::VImage::FMTUSHORT);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    const std::vector<unsigned char> pixels = pixelsOf(out);
    // 3 columns, 2 rows, 2 bands and 2 bytes a sample: 24 bytes.
    ASSERT_EQ(pixels.size(), 3u * 2 * 2 * 2);
    uint16_t first[2];
    // Copying the bytes into real uint16_t objects avoids reading the byte vector through a
    // pointer of another type.
    std::memcpy(first, pixels.data(), sizeof(first));
    EXPECT_EQ(first[0], 10);
    EXPECT_EQ(first[1], 0);
}

TEST_F(NRipBandOrderTransformTest, ABandAlreadyAtItsEnginePositionStays)
{
    // Channel 0 already has engine position 3, which is asked for position 0.
    std::unique_ptr<NRipBandOrderTransform> t(
        loadedTransform<NRipBandOrderTransform>(element({{0, 3}, {1, 2}, {2, 1}})));
    ASSERT_TRUE(t);
    const QorVImage in = bandOrderImage<uint8_t>(4, vips::VImage::FMTUCHAR);
    // The first pair asks for old position 3, which channel 0 claims in this table, so band 0
    // stays in place. Without the table the same pairs would give 3, 2, 1, 3.
    setVantelPositions(in, {3, 7, 7, 7, 1, 1, 1});  // entries past the bands are ignored
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    // Bands 1 and 2 still change places through the other two pairs, and band 3 has no pair.
    EXPECT_EQ(bandsOf(out), (std::vector<int>{0, 2, 1, 3}));
}

TEST_F(NRipBandOrderTransformTest, FailuresYieldNoImage)
{
    // An old position that is no band of the image is reported.
    std::unique_ptr<NRipBandOrderTransform> t(
        loadedTransform<NRipBandOrderTransform>(element({{0, 7}})));
    ASSERT_TRUE(t);
    QorVImage out;
    // The element loads without complaint, since the number of bands is first known when an image
    // is linked.
    EXPECT_EQ(t->Link(bandOrderImage<uint8_t>(4, vips::VImage::FMTUCHAR), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Band order transformation error: Band order transform error. "
                                  "Old position 7 is not a band of the image");
    handler.reports.clear();

    // The reordering operation refuses real samples.
    std::unique_ptr<NRipBandOrderTransform> swap(
        loadedTransform<NRipBandOrderTransform>(element({{0, 1}, {1, 0}})));
    ASSERT_TRUE(swap);
    // This message comes from libvips, so the check below pins its prefix and not its wording.
    EXPECT_EQ(swap->Link(bandOrderImage<float>(2, vips::VImage::FMTFLOAT), out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].rfind("VIPS error: ", 0), 0u) << handler.reports[0];
    handler.reports.clear();

    // Without a working copy: no image and nothing reported.
    NRipBandOrderTransform bare;
    // The silence of this call is checked by the count further down: one report in total, from the
    // refused load.
    EXPECT_EQ(bare.Link(bandOrderImage<uint8_t>(2, vips::VImage::FMTUCHAR), out), 1);

    // Out of range at load.
    NRipBandOrderTransform refused;
    std::unique_ptr<NXML> xml(makeXML(element({{-1, 0}})));
    // A negative position can be judged without an image, so SetData itself refuses it.
    EXPECT_EQ(refused.SetData(xml.get()), -1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
}
