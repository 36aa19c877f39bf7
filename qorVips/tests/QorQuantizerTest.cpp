// QorQuantizerTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace
{

using Rgb = std::array<int, 3>;

// One pixel per colour, each colour repeated `counts[i]` times (1 when no counts).
template <class T>
ImagePtr rowOf(const std::vector<Rgb>& colours, const std::vector<int>& counts = {},
               VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    // Samples are interleaved, three to a pixel. Counts of {3, 1, 4, 1, 5} give 42 samples, so the
    // row is 14 pixels wide. Non-empty counts need an entry for every colour, as the index is not
    // checked.
    std::vector<T> samples;
    for (size_t i = 0; i < colours.size(); ++i)
        for (int n = 0; n < (counts.empty() ? 1 : counts[i]); ++n)
            for (int c : colours[i])
                samples.push_back(T(c));
    // The format follows from the sample size alone, so T has to be an 8-bit or 16-bit unsigned
    // type.
    const auto format = sizeof(T) == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    return memoryImage<T>(samples, int(samples.size() / 3), 1, 3, format, type);
}

// The palette is kept as raw bytes, whatever the sample type of the image. It stays empty when the
// first call fails.
struct Result
{
    int status;
    int found;
    std::vector<uint8_t> palette;
};

// Calls the quantizer twice: without a palette to learn the entry count and byte size, then with a
// buffer of that size to fill. Both calls must report the same count.
Result quantize(VipsImage* in, int wanted, int bits = 8)
{
    Result r = {0, wanted, {}};
    int size = -1;
    r.status = qor_quantizer(in, &r.found, bits, nullptr, &size);
    if (r.status)
        return r;
    // The 0xEE filling makes entries left unwritten by the second call visible. The clamp keeps a
    // size still at -1 from becoming a huge unsigned length.
    r.palette.assign(size_t(std::max(size, 0)), 0xEE);
    // The count is both input and output, so the second call starts again from the wanted number,
    // not from the one found.
    int again = wanted;
    r.status = qor_quantizer(in, &again, bits, r.palette.data(), nullptr);
    EXPECT_EQ(again, r.found);
    return r;
}

// A set drops order and duplicates, so a caller that cares about repeated entries must check the
// count as well.
std::set<Rgb> entriesOf(const std::vector<uint8_t>& palette)
{
    std::set<Rgb> out;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        out.insert({palette[i], palette[i + 1], palette[i + 2]});
    return out;
}

} // namespace

TEST(QorQuantizer, FewColoursComeBackExactly)
{
    const std::vector<Rgb> colours = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 150, 100}, {10, 20, 30}};
    // The uneven counts show that pixel weight does not shift a colour that has an entry to
    // itself.
    ImagePtr in = rowOf<uint8_t>(colours, {3, 1, 4, 1, 5});
    const Result r = quantize(in.get(), 32);
    ASSERT_EQ(r.status, 0) << takeError();
    EXPECT_EQ(r.found, 5);
    EXPECT_EQ(r.palette.size(), 15u);
    EXPECT_EQ(entriesOf(r.palette), std::set<Rgb>(colours.begin(), colours.end()));
}

// Sixteen greys are sixteen leaves in grey order; four wanted merges each run of four by
// pixel count (integer division).
TEST(QorQuantizer, FewerWantedMergesNeighbouringLeavesByWeight)
{
    std::vector<Rgb> greys;
    std::vector<int> counts;
    for (int i = 0; i < 16; ++i) {
        greys.push_back({i * 16, i * 16, i * 16});
        counts.push_back(i + 1);
    }
    ImagePtr in = rowOf<uint8_t>(greys, counts);
    const Result r = quantize(in.get(), 4);
    ASSERT_EQ(r.status, 0) << takeError();
    ASSERT_EQ(r.found, 4);
    // For entry 0 the greys 0, 16, 32 and 48 occur 1, 2, 3 and 4 times: 320 / 10 = 32. An
    // unweighted mean would give 24, so the two are told apart.
    for (int e = 0; e < 4; ++e) {
        int sum = 0, n = 0;
        for (int i = 4 * e; i < 4 * e + 4; ++i) {
            sum += i * 16 * (i + 1);
            n += i + 1;
        }
        SCOPED_TRACE(e);
        EXPECT_EQ(r.palette[size_t(e) * 3], sum / n);
        EXPECT_EQ(r.palette[size_t(e) * 3 + 2], sum / n);
    }
}

TEST(QorQuantizer, RefusesOtherSpacesAndTooManyColours)
{
    ImagePtr cmyk = memoryImage<uint8_t>({1, 2, 3, 4}, 1, 1, 4, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_CMYK);
    ImagePtr multi = memoryImage<uint8_t>({1, 2, 3, 4, 5}, 1, 1, 5, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr rgb = rowOf<uint8_t>({{1, 2, 3}});
    struct Case { VipsImage* in; int wanted; const char* text; };
    const Case cases[] = {
        {cmyk.get(), 4, "CMYK & MULTICHANNEL are not supported"},
        {multi.get(), 4, "CMYK & MULTICHANNEL are not supported"},
        {rgb.get(), 33, "Maximum color detection 32 colors"},
    };
    for (const Case& c : cases) {
        // The size starts at -1 to show that a refused call leaves it alone.
        int wanted = c.wanted, size = -1;
        EXPECT_EQ(qor_quantizer(c.in, &wanted, 8, nullptr, &size), -1);
        // libvips joins domain and message with a colon and ends the line with a newline, so the
        // whole buffer can be compared.
        EXPECT_EQ(takeError(), std::string("qor_quantizer: ") + c.text + "\n");
        EXPECT_EQ(size, -1);
    }
}

TEST(QorQuantizer, SixteenBitUsesTheHighByte)
{
    ImagePtr in = rowOf<uint16_t>({{0x12FF, 0x3400, 0xFF80}}, {}, VIPS_INTERPRETATION_RGB16);
    int wanted = 32, size = 0;
    ASSERT_EQ(qor_quantizer(in.get(), &wanted, 8, nullptr, &size), 0) << takeError();
    EXPECT_EQ(wanted, 1);
    // One entry of three 16-bit samples takes 6 bytes.
    EXPECT_EQ(size, 6);
    std::vector<uint16_t> palette(3);
    ASSERT_EQ(qor_quantizer(in.get(), &wanted, 8, reinterpret_cast<uint8_t*>(palette.data()),
                            nullptr), 0) << takeError();
    // The high byte fills both halves of the result: 0x12FF becomes 0x1212 and 0xFF80 becomes
    // 0xFFFF.
    EXPECT_EQ(palette, (std::vector<uint16_t>{0x1212, 0x3434, 0xFFFF}));
}

// Every Lab form is quantized in RGB and answered as three bytes of 8-bit Lab per entry.
TEST(QorQuantizer, LabEntriesAreEightBitLab)
{
    // Two of the three pixels are equal, so two entries are expected.
    ImagePtr lab = memoryImage<float>({50, 0, 0, 50, 0, 0, 80, 20, -30}, 3, 1, 3,
                                      VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB);
    VipsImage *labs = nullptr, *labq = nullptr;
    ASSERT_EQ(vips_Lab2LabS(lab.get(), &labs, nullptr), 0) << takeError();
    ASSERT_EQ(vips_Lab2LabQ(lab.get(), &labq, nullptr), 0) << takeError();
    // These hold the converted images for the rest of the test, while the table below keeps plain
    // pointers to them.
    ImagePtr ownedS(labs), ownedQ(labq);
    struct Case { VipsImage* in; size_t size; const char* what; };
    // The sizes are two entries times bands times bytes: 2 × 3 × 1 for float Lab, 2 × 3 × 2 for
    // LabS and 2 × 4 × 1 for LabQ.
    const Case cases[] = {
        {lab.get(), 6, "float Lab"},
        {labs, 12, "LabS"},
        {labq, 8, "LabQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = quantize(c.in, 32);
        ASSERT_EQ(r.status, 0) << takeError();
        ASSERT_EQ(r.found, 2);
        ASSERT_EQ(r.palette.size(), c.size);
        // Entries lie one byte per band apart: the second starts at byte 3 for Lab and LabS, and
        // at byte 4 for LabQ. The last six of the 12 LabS bytes are not read.
        const size_t stride = size_t(c.in->Bands);
        std::vector<std::array<double, 3>> labs;
        // Undoes the 8-bit coding: L spreads 0 to 100 over 0 to 255, and a and b are stored plus
        // 128. So a = 20 is byte 148 and b = -30 is byte 98.
        for (size_t i = 0; i < 2 * stride; i += stride)
            labs.push_back({r.palette[i] * 100.0 / 255, r.palette[i + 1] - 128.0,
                            r.palette[i + 2] - 128.0});
        // Sorting by L makes the comparison independent of the palette order.
        std::sort(labs.begin(), labs.end());
        const double expected[2][3] = {{50, 0, 0}, {80, 20, -30}};
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(labs[size_t(e)][size_t(k)], expected[e][k], 1.5) << e << "," << k;
    }
}

// Pixels join the tree in image order, whatever the number of worker threads.
TEST(QorQuantizer, PaletteDoesNotDependOnThreads)
{
    const int width = 300, height = 400;
    std::vector<uint8_t> samples(size_t(width) * height * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t((i * 2654435761u) >> 13);
    ImagePtr in = memoryImage<uint8_t>(samples, width, height, 3, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_sRGB);
    // A lazy stage in front, so regions are computed on the workers.
    const QorVImage lazy = QorVImage(in.get()).qorPosterize(64);
    const int before = vips_concurrency_get();
    std::vector<Result> results;
    // Alternating the counts compares repeated runs with the same number of threads as well as one
    // against eight.
    for (int threads : {1, 8, 1, 8}) {
        vips_concurrency_set(threads);
        results.push_back(quantize(lazy.image(), 7, 6));
    }
    // The setting is process-wide, so it is restored before the first assertion that could leave
    // the test.
    vips_concurrency_set(before);
    ASSERT_EQ(results[0].status, 0) << takeError();
    EXPECT_EQ(results[0].found, 7);
    // A later run that failed would have an empty palette and so differ from the first.
    for (const Result& r : results)
        EXPECT_EQ(r.palette, results[0].palette);
}

TEST(QorQuantizer, MethodReturnsZeroForNoColours)
{
    ImagePtr in = rowOf<uint8_t>({{1, 2, 3}});
    int wanted = 0, size = -1;
    // Asking for no colours succeeds, and the size changes from -1 to 0.
    EXPECT_EQ(QorVImage(in.get()).qorQuantizer(&wanted, 8, nullptr, &size), 0);
    EXPECT_EQ(wanted, 0);
    EXPECT_EQ(size, 0);
}
