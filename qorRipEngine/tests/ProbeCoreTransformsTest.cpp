// ProbeCoreTransformsTest.cpp (qorRipEngine tests)
// Band order, strip cache and bits per component driven from their elements, on small images
// whose every band carries its own value.

#include "NRipBandOrderTransform.h"
#include "NRipBitsPerComponentTransform.h"
#include "NRipCacheTransform.h"
#include "NRipQorRapportTransform.h"
#include "NRipTransformManager.h"
#include "QorVips.h"
#include "TransformTestSupport.h"

#include <vips/vips.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace
{

// An image whose band b holds the value b + 1 (times 257 at 16 bits) in every pixel.
QorVImage bandImage(int bands, vips::VImage::TBandFmt format, int width = 8, int height = 4)
{
    // A list, not a vector, because growth never moves its elements, and static so that the
    // buffers last until the program ends. The raw data pointer given to the image below therefore
    // stays valid after this function returns, however many images are built.
    static std::list<std::vector<unsigned char>> buffers;
    size_t sample = vips_format_sizeof(VipsBandFormat(format));
    // The buffer starts zeroed, so a format without a branch below gives an image of zeros.
    // Widening width to size_t first keeps the whole product in size_t.
    std::vector<unsigned char>& data = buffers.emplace_back(size_t(width) * height * bands * sample);
    for (size_t p = 0; p < size_t(width) * height; ++p)
        for (int b = 0; b < bands; ++b) {
            // Samples are interleaved by pixel, and the index counts samples, not bytes: with 3
            // bands, band 2 of pixel 1 is sample 5. The casts below scale it to the sample size.
            size_t i = p * bands + b;
            // Band values must stay distinct for a moved band to be recognised, which 8 bits allow
            // up to 255 bands. At 16 bits, multiplying by 257 puts the same number in both bytes:
            // band 0 is 0x0101 and band 1 is 0x0202.
            if (format == vips::VImage::FMTUCHAR)
                data[i] = (unsigned char)(b + 1);
            else if (format == vips::VImage::FMTUSHORT)
                ((unsigned short*)data.data())[i] = (unsigned short)((b + 1) * 257);
            else if (format == vips::VImage::FMTFLOAT)
                ((float*)data.data())[i] = float(b + 1);
        }
    return QorVImage(data.data(), width, height, bands, format);
}

// The value of each band at pixel (0, 0), 8-bit images only.
std::vector<int> bandsAtOrigin(const QorVImage& image)
{
    // The pixels come back interleaved, so the first Bands() bytes are exactly pixel (0, 0). Wider
    // samples would be split into single bytes here.
    std::vector<unsigned char> pixels = pixelsOf(image);
    std::vector<int> out;
    for (int b = 0; b < image.Bands(); ++b)
        out.push_back(pixels[b]);
    return out;
}

// What bandsAtOrigin gives for an untouched 8-bit bandImage of n bands: identity(4) is {1, 2, 3,
// 4}. Tests start from it and overwrite only the bands they expect to change.
std::vector<int> identity(int n)
{
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i + 1);
    return v;
}

using ProbeBandOrder = TransformTest;

// Each case loads an element, links it on a fresh image and either compares the output bands with
// an expected list or checks the single report of a refused link. Positions outside the image are
// dropped without harm to the other pairs, while an old position outside it fails the whole link.
TEST_F(ProbeBandOrder, PairsReorderBandsAndOutOfRangePairsAreHandledSafely)
{
    struct Case
    {
        const char* name;
        int bands;
        std::string pairs;
        // Lists only the bands that change, counted from 0. A band may be taken twice: in "later
        // pair wins" output band 1 takes band 2, which also stays in its own place, so the result
        // is {1, 3, 3, 4}.
        std::vector<std::pair<int, int>> moved;  // output band, input band it takes
        bool linked;
        const char* report;
    } cases[] = {
        {"swap 0 and 2", 4, R"(<Order Position="0" OldPosition="2"/><Order Position="2" OldPosition="0"/>)",
            {{0, 2}, {2, 0}}, true, nullptr},
        {"later pair wins", 4, R"(<Order Position="1" OldPosition="3"/><Order Position="1" OldPosition="2"/>)",
            {{1, 2}}, true, nullptr},
        {"position beyond the bands ignored", 4,
            R"(<Order Position="100" OldPosition="1"/><Order Position="3" OldPosition="0"/>)", {{3, 0}}, true, nullptr},
        {"position beyond the old table ignored", 4, R"(<Order Position="70" OldPosition="2"/>)", {}, true, nullptr},
        {"old position not a band", 4, R"(<Order Position="1" OldPosition="7"/>)", {}, false,
            "Old position 7 is not a band of the image"},
        {"old position far beyond", 4, R"(<Order Position="0" OldPosition="999999"/>)", {}, false,
            "Old position 999999 is not a band of the image"},
        {"sixty bands", 60,
            R"(<Order Position="0" OldPosition="59"/><Order Position="59" OldPosition="0"/><Order Position="57" OldPosition="1"/>)",
            {{0, 59}, {59, 0}, {57, 1}}, true, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NRipBandOrderTransform> t(
            loadedTransform<NRipBandOrderTransform>("<BandOrder>" + c.pairs + "</BandOrder>"));
        ASSERT_TRUE(t);
        QorVImage in = bandImage(c.bands, vips::VImage::FMTUCHAR);
        QorVImage out;
        // libvips gathers error text in one buffer for the whole process, so text left by an
        // earlier case is dropped before the link.
        vips_error_clear();
        int result = t->Link(in, out);
        if (!c.linked) {
            EXPECT_EQ(result, 1);
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_NE(handler.reports[0].find(c.report), std::string::npos) << handler.reports[0];
            // The handler is shared by all cases of the test, and the next refused case again
            // expects exactly one report.
            handler.reports.clear();
            continue;
        }
        ASSERT_EQ(result, 0) << (handler.reports.empty() ? "" : handler.reports[0]);
        std::vector<int> want = identity(c.bands);
        // Values are band numbers plus one. For sixty bands this sets want[0] to 60, want[59] to 1
        // and want[57] to 2, and the other entries keep their identity value.
        for (auto& m : c.moved)
            want[m.first] = m.second + 1;
        EXPECT_EQ(bandsAtOrigin(out), want);
    }
}

TEST_F(ProbeBandOrder, IdentityPairsPassTheImageAndFloatInputIsReported)
{
    std::unique_ptr<NRipBandOrderTransform> same(loadedTransform<NRipBandOrderTransform>(
        R"(<BandOrder><Order Position="0" OldPosition="0"/><Order Position="1" OldPosition="1"/></BandOrder>)"));
    ASSERT_TRUE(same);
    QorVImage in = bandImage(3, vips::VImage::FMTUCHAR);
    QorVImage out;
    ASSERT_EQ(same->Link(in, out), 0);
    // Comparing the image pointers, not the pixels, proves that no operation was put in the chain.
    // The third band has no pair and does not prevent the pass-through.
    EXPECT_EQ(out.image(), in.image());

    std::unique_ptr<NRipBandOrderTransform> swap(loadedTransform<NRipBandOrderTransform>(
        R"(<BandOrder><Order Position="0" OldPosition="1"/><Order Position="1" OldPosition="0"/></BandOrder>)"));
    ASSERT_TRUE(swap);
    // The pairs here really swap two bands, so this link has work to do and cannot succeed by
    // handing its input on, as the identity element does.
    QorVImage real = bandImage(3, vips::VImage::FMTFLOAT);
    QorVImage none;
    vips_error_clear();
    EXPECT_EQ(swap->Link(real, none), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_NE(handler.reports[0].find("format not supported"), std::string::npos) << handler.reports[0];
    handler.reports.clear();
}

// A recorded engine position that matches keeps its band; entries past the bands are ignored.
TEST_F(ProbeBandOrder, EnginePositionsLongerThanTheTable)
{
    std::unique_ptr<NRipBandOrderTransform> t(loadedTransform<NRipBandOrderTransform>(
        R"(<BandOrder><Order Position="0" OldPosition="2"/><Order Position="2" OldPosition="0"/></BandOrder>)"));
    ASSERT_TRUE(t);
    QorVImage in = bandImage(4, vips::VImage::FMTUCHAR);
    // One hundred entries against four bands. Entry 0 is 2, the old position the element gives for
    // band 0, so that band stays. Entry 2 is 3, which differs from the element's 0, so band 2
    // still takes band 0. The result is {1, 2, 1, 4}, where the pairs alone would give {3, 2, 1,
    // 4}.
    std::vector<int16_t> positions(100, 3);
    positions[0] = 2;
    // The length is in bytes, hence the sizeof. libvips takes its own copy of the blob, so the
    // image does not depend on the local vector.
    vips_image_set_blob_copy(in.image(), "photoshop-vantel-position", positions.data(),
        positions.size() * sizeof(int16_t));
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(bandsAtOrigin(out), (std::vector<int>{1, 2, 1, 4}));
}

using ProbeCache = TransformTest;

// The automatic count has no upper bound: a budget of many strips still inserts a cache.
TEST_F(ProbeCache, AutomaticCountBeyondThirtyTwoBits)
{
    // The limit is set through static functions and outlives the test, so the old value is kept
    // here and put back on the last line.
    const long saved = QorVips::GetMaxMemory();
    // The budget is 2^40 bytes, and the shift needs a 64-bit unsigned long. The image below has
    // only 4 bytes in all, so even a strip holding all of it would fit 2^38 times, more than a
    // 32-bit count can hold.
    QorVips::SetMaxMemory(1ul << 40);
    std::unique_ptr<NRipCacheTransform> t(loadedTransform<NRipCacheTransform>(R"(<Cache Tiles="-1"/>)"));
    ASSERT_TRUE(t);
    QorVImage in = bandImage(1, vips::VImage::FMTUCHAR, 1, 4);
    QorVImage out;
    EXPECT_EQ(t->Link(in, out), 0);
    EXPECT_TRUE(out.isValid());
    EXPECT_NE(out.image(), in.image());
    QorVips::SetMaxMemory((unsigned long)saved);
}

// Counts of 0 and 1 hand the very same image on, while larger counts and the automatic -1 put a
// new image in the chain. In both cases the pixels must come out unchanged, since a cache may only
// affect how they are computed. 999 is the largest count tried that loads; the next test shows
// 1000 refused.
TEST_F(ProbeCache, TileCountsAndPassThrough)
{
    struct Case
    {
        const char* element;
        bool passThrough;
    } cases[] = {
        {R"(<Cache Tiles="0"/>)", true},
        {R"(<Cache Tiles="1"/>)", true},
        {R"(<Cache Tiles="2"/>)", false},
        {R"(<Cache Tiles="-1"/>)", false},
        {R"(<Cache Tiles="999"/>)", false},
    };
    QorVImage in = bandImage(3, vips::VImage::FMTUCHAR, 300, 300);
    std::vector<unsigned char> want = pixelsOf(in);
    for (auto& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NRipCacheTransform> t(loadedTransform<NRipCacheTransform>(c.element));
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        if (c.passThrough)
            EXPECT_EQ(out.image(), in.image());
        else
            EXPECT_NE(out.image(), in.image());
        EXPECT_EQ(pixelsOf(out), want);
    }
}

TEST_F(ProbeCache, OutOfRangeTilesDoNotLoadAndAnUnrefactoredElementLinksNothing)
{
    for (const char* element : {R"(<Cache Tiles="-2"/>)", R"(<Cache Tiles="1000"/>)", R"(<Cache Tiles="x"/>)"}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(loadedTransform<NRipCacheTransform>(element), nullptr);
        EXPECT_FALSE(handler.reports.empty());
        handler.reports.clear();
    }
    // Declared before the transform, so it is destroyed after it and the element outlives the
    // transform that was given it.
    std::unique_ptr<NXML> xml(makeXML(R"(<Cache Tiles="2"/>)"));
    NRipCacheTransform t;
    // SetData alone accepts the element, but it does not make the transform ready to link. Link
    // then returns 1 and leaves the output image invalid.
    ASSERT_EQ(t.SetData(xml.get()), 0);
    QorVImage in = bandImage(1, vips::VImage::FMTUCHAR);
    QorVImage out;
    EXPECT_EQ(t.Link(in, out), 1);
    EXPECT_FALSE(out.isValid());
}

using ProbeBitsPerComponent = TransformTest;

TEST_F(ProbeBitsPerComponent, ElementValuesThatLoad)
{
    struct Case
    {
        const char* value;
        bool loads;
    } cases[] = {{"1", true}, {"2", true}, {"8", true}, {"16", true},
                 {"4", false}, {"12", false}, {"17", false}, {"", false}, {"x", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::unique_ptr<NRipBitsPerComponentTransform> t(loadedTransform<NRipBitsPerComponentTransform>(
            std::string("<BitsPerComponent>") + c.value + "</BitsPerComponent>"));
        EXPECT_EQ(bool(t), c.loads);
        // Both directions count: a value that loads must leave no report, and a refused one must
        // leave at least one.
        EXPECT_EQ(handler.reports.empty(), c.loads);
        handler.reports.clear();
    }
}

// One and two bits per component still come out in 8-bit samples; only 16 gives 16-bit samples.
// The band count must survive every conversion.
TEST_F(ProbeBitsPerComponent, DepthsOfTheOutput)
{
    struct Case
    {
        const char* value;
        int bands;
        vips::VImage::TBandFmt in;
        vips::VImage::TBandFmt out;
    } cases[] = {
        {"1", 3, vips::VImage::FMTUSHORT, vips::VImage::FMTUCHAR},
        {"2", 4, vips::VImage::FMTUCHAR, vips::VImage::FMTUCHAR},
        {"2", 1, vips::VImage::FMTUSHORT, vips::VImage::FMTUCHAR},
        {"8", 6, vips::VImage::FMTUSHORT, vips::VImage::FMTUCHAR},
        {"16", 3, vips::VImage::FMTUCHAR, vips::VImage::FMTUSHORT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " bits, " + std::to_string(c.bands) + " bands");
        std::unique_ptr<NRipBitsPerComponentTransform> t(loadedTransform<NRipBitsPerComponentTransform>(
            std::string("<BitsPerComponent>") + c.value + "</BitsPerComponent>"));
        ASSERT_TRUE(t);
        QorVImage in = bandImage(c.bands, c.in);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0) << (handler.reports.empty() ? "" : handler.reports[0]);
        EXPECT_EQ(out.BandFmt(), c.out);
        EXPECT_EQ(out.Bands(), c.bands);
        // The size follows from the default 8 by 4 image: 3 bands at 16 bits make 8 * 4 * 3 * 2 =
        // 192 bytes. It would show bits packed several to a byte, which the format check alone
        // would not.
        EXPECT_EQ(pixelsOf(out).size(), size_t(8 * 4 * c.bands) * (c.out == vips::VImage::FMTUSHORT ? 2 : 1));
    }
}

// Lab images take 8 (coded) and 16 bits only.
TEST_F(ProbeBitsPerComponent, LabImages)
{
    struct Case
    {
        const char* value;
        bool links;
    } cases[] = {{"1", false}, {"2", false}, {"16", true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::unique_ptr<NRipBitsPerComponentTransform> t(loadedTransform<NRipBitsPerComponentTransform>(
            std::string("<BitsPerComponent>") + c.value + "</BitsPerComponent>"));
        ASSERT_TRUE(t);
        QorVImage in = bandImage(3, vips::VImage::FMTUSHORT);
        // Only the interpretation in the image header changes. The samples stay the unsigned
        // 16-bit values of bandImage, so the outcome depends on the tag and the requested depth,
        // not on real Lab colours.
        in.image()->Type = VIPS_INTERPRETATION_LABS;
        QorVImage out;
        vips_error_clear();
        EXPECT_EQ(t->Link(in, out), c.links ? 0 : 1);
        EXPECT_EQ(handler.reports.size(), c.links ? 0u : 1u);
        handler.reports.clear();
    }
}

// Before its refactor the element has no working copy: the bare -1 leaves the link.
TEST_F(ProbeBitsPerComponent, UnrefactoredElementThrowsTheBareFailure)
{
    std::unique_ptr<NXML> xml(makeXML("<BitsPerComponent>8</BitsPerComponent>"));
    NRipBitsPerComponentTransform t;
    ASSERT_EQ(t.SetData(xml.get()), 0);
    QorVImage out;
    // The check covers the thrown type, int, not its value. Code that calls Link directly must be
    // ready for this exception as well as for a non-zero return.
    EXPECT_THROW(t.Link(bandImage(3, vips::VImage::FMTUSHORT), out), int);
}

using ProbeRapportTransform = TransformTest;

// The element's drop reaches the repeat operation; its own offsets and sizes move nothing.
TEST_F(ProbeRapportTransform, ElementValuesAgainstTheOperation)
{
    struct Case
    {
        const char* element;
        // The arguments expected to reach qorRapport: dir is 0 for "V" and "0", and 1 for "h" and
        // "horizontal". The fraction is not always passed on as written, as 0.5 over 3 arrives as
        // 1 over 1, but 7 over 0 is kept.
        int dir, fh, fl;
    } cases[] = {
        {R"(<Rapport direction="V" fraction_high="1" fraction_low="2"/>)", 0, 1, 2},
        {R"(<Rapport direction="horizontal" fraction_high="1" fraction_low="3"/>)", 1, 1, 3},
        {R"(<Rapport direction="h" fraction_high="0.5" fraction_low="3"/>)", 1, 1, 1},
        {R"(<Rapport direction="0" fraction_high="7" fraction_low="0"/>)", 0, 7, 0},
        {R"(<Rapport direction="V" fraction_high="1" fraction_low="2" offsetX="2.1" offsetY="-2.5" width="10" height="10" sourceWidth="5" sourceHeight="5" repX="3" repY="3"/>)",
            0, 1, 2},
    };
    QorVImage tile = rampImage(30, 20);
    for (auto& c : cases) {
        SCOPED_TRACE(c.element);
        TestObject object(R"(left="0" top="0" width="150" height="40")");
        // The transform reaches the placed object through its manager, so both SetParent calls are
        // needed before Link. The object is declared first and so outlives the manager that points
        // to it.
        NRipTransformManager manager;
        manager.SetParent(&object);
        auto* t = loadedTransform<NRipQorRapportTransform>(c.element);
        ASSERT_TRUE(t);
        t->SetParent(&manager);
        manager.AddTransform(t, -1);
        QorVImage out;
        ASSERT_EQ(t->Link(tile, out), 0) << (handler.reports.empty() ? "" : handler.reports[0]);
        // The expected image comes from calling the operation directly with the object's 150 by 40
        // box. The last case must equal the first, although its element also carries offsets,
        // sizes and repeat counts.
        EXPECT_EQ(pixelsOf(out), pixelsOf(tile.qorRapport(c.dir, c.fh, c.fl, 0, 0, 0, 0, 150, 40, 0)));
    }
}

// A quarter turn inverts the direction and turns the drop round.
TEST_F(ProbeRapportTransform, QuarterTurnInvertsTheDrop)
{
    struct Case
    {
        const char* element;
        // A drop of 1 over 2 stays the same when turned round, since the remainder is also a half.
        // The drop of 10 over 0 becomes 290, which is the tile height of 300 less 10.
        int dir, fh, fl;
    } cases[] = {
        {R"(<Rapport direction="V" fraction_high="1" fraction_low="2"/>)", 1, 1, 2},
        {R"(<Rapport direction="H" fraction_high="10" fraction_low="0"/>)", 0, 290, 0},
    };
    QorVImage tile = rampImage(40, 300);
    for (auto& c : cases) {
        SCOPED_TRACE(c.element);
        TestObject object(R"(left="0" top="0" width="150" height="400" rotation="90")");
        NRipTransformManager manager;
        manager.SetParent(&object);
        auto* t = loadedTransform<NRipQorRapportTransform>(c.element);
        ASSERT_TRUE(t);
        t->SetParent(&manager);
        manager.AddTransform(t, -1);
        QorVImage out;
        ASSERT_EQ(t->Link(tile, out), 0) << (handler.reports.empty() ? "" : handler.reports[0]);
        // The output keeps the object's own width and height; the quarter turn does not swap them.
        ASSERT_EQ(out.Xsize(), 150);
        ASSERT_EQ(out.Ysize(), 400);
        EXPECT_EQ(pixelsOf(out), pixelsOf(tile.qorRapport(c.dir, c.fh, c.fl, 0, 0, 0, 0, out.Xsize(), out.Ysize(), 0)));
    }
}

// Outside a placed object, or with a source the job does not know, there is no image and no report.
TEST_F(ProbeRapportTransform, NoObjectOrUnknownSource)
{
    // This transform has no manager and thus no object to take a box from, so Link returns 1 even
    // though the element itself loaded.
    std::unique_ptr<NRipQorRapportTransform> lone(
        loadedTransform<NRipQorRapportTransform>(R"(<Rapport direction="H"/>)"));
    ASSERT_TRUE(lone);
    QorVImage out;
    EXPECT_EQ(lone->Link(rampImage(10, 10), out), 1);

    TestObject object(R"(left="0" top="0" width="50" height="40" SourceID="7")");
    NRipTransformManager manager;
    manager.SetParent(&object);
    auto* t = loadedTransform<NRipQorRapportTransform>(R"(<Rapport direction="H"/>)");
    ASSERT_TRUE(t);
    t->SetParent(&manager);
    manager.AddTransform(t, -1);
    QorVImage none;
    EXPECT_EQ(t->Link(rampImage(10, 10), none), 1);
    EXPECT_FALSE(none.isValid());
}

// An object's inside offset moves the tile origin; negative offsets wrap into the tile.
TEST_F(ProbeRapportTransform, InsideOffsetsAndAnEmptyBoxOnAPlainRepeat)
{
    struct Case
    {
        const char* object;
        // The offsets are the tile column and row expected at output pixel (0, 0). With a 300 by
        // 50 tile, -100 gives 200, -450 gives 600 - 450 = 150, and -7 from the top gives 43. An
        // offset of 300 is a whole tile and equals 0 after the modulo. The empty box yields an
        // image of the tile's own size.
        int width, height, offsetX, offsetY;
    } cases[] = {
        {R"(left="0" top="0" width="150" height="40")", 150, 40, 0, 0},
        {R"(left="0" top="0" width="150" height="40" insideLeft="-100")", 150, 40, 200, 0},
        {R"(left="0" top="0" width="150" height="40" insideLeft="-300")", 150, 40, 300, 0},
        {R"(left="0" top="0" width="150" height="40" insideLeft="-1" insideTop="-7")", 150, 40, 299, 43},
        {R"(left="0" top="0" width="150" height="40" insideLeft="-450")", 150, 40, 150, 0},
        {R"(left="0" top="0" width="0" height="0")", 300, 50, 0, 0},
    };
    const int W = 300, H = 50;
    QorVImage tile = rampImage(W, H);
    std::vector<unsigned char> tilePixels = pixelsOf(tile);
    for (auto& c : cases) {
        SCOPED_TRACE(c.object);
        TestObject object(c.object);
        NRipTransformManager manager;
        manager.SetParent(&object);
        auto* t = loadedTransform<NRipQorRapportTransform>(R"(<Rapport direction="H"/>)");
        ASSERT_TRUE(t);
        t->SetParent(&manager);
        manager.AddTransform(t, -1);
        QorVImage out;
        ASSERT_EQ(t->Link(tile, out), 0) << (handler.reports.empty() ? "" : handler.reports[0]);
        ASSERT_EQ(out.Xsize(), c.width);
        ASSERT_EQ(out.Ysize(), c.height);
        std::vector<unsigned char> got = pixelsOf(out);
        // Both loops stop after three wrong pixels, so a shifted image does not produce thousands
        // of failures.
        int wrong = 0;
        for (int y = 0; y < c.height && wrong < 3; ++y)
            for (int x = 0; x < c.width && wrong < 3; ++x) {
                // With offset 200, output column 0 reads tile column 200 and column 100 wraps to
                // tile column 0. The offsets in the table must not be negative, because % would
                // then give a negative index.
                int tx = (x + c.offsetX) % W, ty = (y + c.offsetY) % H;
                // The indexing assumes one byte per pixel in both images, without gaps between
                // rows.
                if (got[size_t(y) * c.width + x] != tilePixels[size_t(ty) * W + tx]) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[size_t(y) * c.width + x])
                                  << ", tile " << tx << "," << ty << " holds " << int(tilePixels[size_t(ty) * W + tx]);
                }
            }
    }
}

} // namespace
