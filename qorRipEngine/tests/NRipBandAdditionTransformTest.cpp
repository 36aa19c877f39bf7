// NRipBandAdditionTransformTest.cpp (qorRipEngine tests)
// Band addition and band count: white bands, dropped and extracted runs, bands of another source
// of the job, and the channel map of the result.

#include "NRipBandAdditionTransform.h"
#include "NRipBandCountTransform.h"

#include "NRipTransformManager.h"
#include "TransformTestSupport.h"

#include "NRipJob.h"
#include "QorVTransform.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>

namespace
{

// Links band transforms on 3 x 2 images whose samples reveal the band and column they came from,
// then compares the results with samples picked from the input. loaded() turns an XML element into
// a transform, picked() builds the expected pixels, and error texts are read from the fixture's
// handler. Cases that need another source use SourceScene, which writes image files, starts a
// job's cache on them and connects job, object, manager and transform through their parents. Tests
// that expect a report clear the list afterwards, so that later checks see only their own.
const int W = -1;      // a white band in an expected band list

// A 3 x 2 image whose samples are 10 * band + x; the pixels live until the process ends.
template <class T>
QorVImage bandsImage(int bands, vips::VImage::TBandFmt format,
                     VipsInterpretation type = VIPS_INTERPRETATION_MULTIBAND)
{
    // Each sample type has its own list. A list does not move its elements as it grows, so the
    // addresses given to earlier images stay valid.
    static std::list<std::vector<T>> buffers;
    std::vector<T>& samples = buffers.emplace_back();
    // The column stays below 10, so a sample names its origin: 21 is band 2 at column 1. The row
    // is not encoded, which makes both rows equal.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int b = 0; b < bands; ++b)
                samples.push_back(T(10 * b + x));
    const QorVImage plain(samples.data(), 3, 2, bands, format);
    // Sets the colour interpretation with a resolution of 1 and no offsets; the channel map test
    // depends on the interpretation.
    return plain.copy_set(type, 1, 1, 0, 0);
}

// The samples of an image as `T`, band-interleaved.
template <class T> std::vector<T> bandAdditionSamplesOf(const QorVImage& image)
{
    const std::vector<unsigned char> bytes = pixelsOf(image);
    std::vector<T> samples(bytes.size() / sizeof(T));
    // Copying the bytes avoids reading them through a pointer of another type, which could break
    // alignment and aliasing rules.
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(T));
    return samples;
}

// What `in` becomes when its bands are picked by `origins` (W for a white band).
template <class T>
std::vector<T> picked(const QorVImage& in, const std::vector<int>& origins, T white)
{
    const std::vector<T> samples = bandAdditionSamplesOf<T>(in);
    const size_t bands = size_t(in.Bands());
    std::vector<T> expected;
    // p steps over whole pixels, and the white marker is tested before it could serve as an index.
    // With 4 bands and origins {2, 3}, the second pixel has p = 4 and gives samples 6 and 7, which
    // are 21 and 31.
    for (size_t p = 0; p < samples.size(); p += bands)
        for (int origin : origins)
            expected.push_back(origin == W ? white : samples[p + size_t(origin)]);
    return expected;
}

// A transform of either kind loaded from its element; null when the element does not load.
std::unique_ptr<NRipTransform> loaded(const std::string& element)
{
    // A match at position 0 means the element starts with this text, so attributes and empty
    // elements are covered too. Anything else is loaded as a band addition.
    if (element.rfind("<BandCount", 0) == 0)
        return std::unique_ptr<NRipTransform>(loadedTransform<NRipBandCountTransform>(element));
    return std::unique_ptr<NRipTransform>(loadedTransform<NRipBandAdditionTransform>(element));
}

// A job whose sources are image files in a folder of the test's own, and a placed object of
// that job owning a manager with one band addition.
class SourceScene
{
public:
    explicit SourceScene(const std::string& objectAttributes = "") : object(objectAttributes)
    {
        // mkdtemp() writes the generated name into its argument, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/qorBandAdditionXXXXXX";
        folder = mkdtemp(pattern);
        // A 3-band source of the input's size and a 1-band one of half its size.
        save(bandsImage<uint8_t>(3, vips::VImage::FMTUCHAR), "three.tif");
        std::vector<uint8_t> grey(2, 77);
        save(QorVImage(grey.data(), 2, 1, 1, vips::VImage::FMTUCHAR)
                 .copy_set(VIPS_INTERPRETATION_B_W, 1, 1, 0, 0),
             "small.tif");
        const std::string text = "<Job><Sources><Source Id=\"1\" URL=\"" + folder +
                                 "/three.tif\"/><Source Id=\"2\" URL=\"" + folder +
                                 "/small.tif\"/></Sources></Job>";
        std::unique_ptr<NXML> data(makeXML(text));
        NPath where(folder + "/");
        job = std::make_unique<NRipJob>(data.get(), where, nullptr, nullptr, nullptr);
        // The output and the sources are worked out first, because the cache is started on the
        // sources and needs their files written and their data ready.
        job->OutputAddr()->Refactor(0, nullptr);
        job->SourcesAddr()->Refactor(0, nullptr);
        job->CacheAddr()->Start(job->SourcesAddr(), 0, 0, nullptr);
        // These links form the path from a transform through manager and object up to the job;
        // without a placed object the source lookup does not take place.
        object.SetParent(job.get());
        manager.SetParent(&object);
    }
    ~SourceScene()
    {
        // The job is stopped before its files disappear. The files go before the folder, since
        // rmdir() removes only an empty one.
        job->Abort();
        for (const char* name : {"three.tif", "small.tif"})
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }

    // The transform of `element`, hung from the manager; null when it does not load.
    NRipTransform* add(const std::string& element)
    {
        NRipTransform* t = loadedTransform<NRipBandAdditionTransform>(element);
        if (t) {
            // The parent is set so that the transform can find the object and the job. Callers
            // keep the returned pointer for Link() and do not delete it.
            t->SetParent(&manager);
            manager.AddTransform(t, -1);
        }
        return t;
    }

    std::string folder;
    // Members are destroyed in reverse order, so the manager and the object go before the job that
    // the object has as its parent.
    std::unique_ptr<NRipJob> job;
    TestObject object;
    NRipTransformManager manager;

private:
    void save(const QorVImage& image, const char* name)
    {
        // ASSERT_ macros need a function returning void, so the constructor reaches this check
        // through a helper. The null pointer ends the option list of the vips call.
        ASSERT_EQ(vips_image_write_to_file(image.image(), (folder + "/" + name).c_str(), nullptr),
                  0);
    }
};

} // namespace

class NRipBandAdditionTransformTest : public TransformTest
{
};

TEST_F(NRipBandAdditionTransformTest, BandsAddedDroppedOrExtracted)
{
    struct Case
    {
        const char* element;
        int bands;
        std::vector<int> origins;   // of the output's bands; empty: no image
        const char* report;         // expected report, or null
    };
    const char* const tooFew = "Band addition transformation error: Bands are equal or less to 0";
    const char* const outside =
        "Band addition transformation error: The channel extraction is out of range";
    // A positive number appends white bands. A negative one without start drops bands from the
    // end, so -1 on 4 bands keeps {0, 1, 2}; with start it instead keeps that many bands from
    // there, so start 1 with -2 gives {1, 2}. Start 3 with -2 would need 5 bands and is refused.
    // BandCount goes by the difference: 4 from 6 is -2, so start 2 keeps two bands, {2, 3}, and
    // not four. The extreme values check that sums beyond the int range are refused too.
    const Case cases[] = {
        {"<BandAddition>2</BandAddition>", 4, {0, 1, 2, 3, W, W}, nullptr},
        {"<BandAddition>-1</BandAddition>", 4, {0, 1, 2}, nullptr},
        {"<BandAddition>2147483647</BandAddition>", 4, {},
         "Band addition transformation error: Too many bands for an image"},
        {"<BandAddition>-3</BandAddition>", 4, {0}, nullptr},
        {"<BandAddition>-4</BandAddition>", 4, {}, tooFew},
        {"<BandAddition>-2147483648</BandAddition>", 4, {}, tooFew},
        {"<BandAddition start=\"1\">-2</BandAddition>", 4, {1, 2}, nullptr},
        {"<BandAddition start=\"2\">-2</BandAddition>", 4, {2, 3}, nullptr},
        {"<BandAddition start=\"3\">-2</BandAddition>", 4, {}, outside},
        {"<BandAddition start=\"2147483647\">-1</BandAddition>", 4, {}, outside},
        {"<BandAddition>0</BandAddition>", 4, {0, 1, 2, 3}, nullptr},
        {"<BandAddition start=\"1\">0</BandAddition>", 4, {0, 1, 2, 3}, nullptr},
        {"<BandAddition/>", 4, {0, 1, 2, 3}, nullptr},
        {"<BandAddition>two</BandAddition>", 4, {0, 1, 2, 3}, nullptr},
        // Band count: the target less the input's bands.
        {"<BandCount>4</BandCount>", 6, {0, 1, 2, 3}, nullptr},
        {"<BandCount start=\"2\">4</BandCount>", 6, {2, 3}, nullptr},
        {"<BandCount>6</BandCount>", 6, {0, 1, 2, 3, 4, 5}, nullptr},
        {"<BandCount start=\"2\">6</BandCount>", 6, {0, 1, 2, 3, 4, 5}, nullptr},
        {"<BandCount>8</BandCount>", 6, {0, 1, 2, 3, 4, 5, W, W}, nullptr},
        {"<BandCount>0</BandCount>", 6, {}, nullptr},
        {"<BandCount>10000001</BandCount>", 6, {},
         "Band count transformation error: Too many bands for an image"},
        {"<BandCount>-3</BandCount>", 6, {},
         "Band count transformation error: Bands are equal or less to 0"},
        {"<BandCount start=\"5\">4</BandCount>", 6, {},
         "Band count transformation error: The channel extraction is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NRipTransform> t = loaded(c.element);
        ASSERT_TRUE(t);
        const QorVImage in = bandsImage<uint8_t>(c.bands, vips::VImage::FMTUCHAR);
        QorVImage out;
        // Link() returns 0 with an image and 1 without one. A count of 0 is the case here that
        // gives no image while expecting no report.
        ASSERT_EQ(t->Link(in, out), c.origins.empty() ? 1 : 0);
        if (!c.origins.empty()) {
            EXPECT_EQ(out.Bands(), int(c.origins.size()));
            EXPECT_EQ(bandAdditionSamplesOf<uint8_t>(out), picked<uint8_t>(in, c.origins, 255));
        }
        if (c.report) {
            // Exactly one report is allowed, and clearing it lets the next failing case count from
            // zero.
            ASSERT_EQ(handler.reports.size(), 1u);
            EXPECT_EQ(handler.reports[0], c.report);
            handler.reports.clear();
        }
    }
}

TEST_F(NRipBandAdditionTransformTest, WhiteBandsKeepTheDepthAndResolution)
{
    std::unique_ptr<NRipTransform> t = loaded("<BandAddition>2</BandAddition>");
    ASSERT_TRUE(t);
    // The two resolutions differ, so swapped axes would show.
    const QorVImage in =
        bandsImage<uint16_t>(4, vips::VImage::FMTUSHORT).copy_set(VIPS_INTERPRETATION_MULTIBAND,
                                                                  5.5, 3.5, 0, 0);
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
    EXPECT_EQ(out.Xres(), 5.5);
    EXPECT_EQ(out.Yres(), 3.5);
    // White is the largest value of the sample format: 65535 for 16 bits, against 255 in the 8-bit
    // cases.
    EXPECT_EQ(bandAdditionSamplesOf<uint16_t>(out),
              picked<uint16_t>(in, {0, 1, 2, 3, W, W}, uint16_t(65535)));
}

TEST_F(NRipBandAdditionTransformTest, ChannelMapFollowsTheBands)
{
    struct Case { const char* element; int bands; uint64_t colour; uint64_t alpha; };
    // A mask has one bit per channel, counted within its own group. Three sRGB bands plus two
    // added ones give colour 0x7 for bands 0 to 2 and alpha 0x3 for bands 3 and 4. Cutting 6 bands
    // to 5 leaves two extra bands, hence 0x3 again.
    const Case cases[] = {
        {"<BandAddition>2</BandAddition>", 3, 0x7, 0x3},
        {"<BandCount>4</BandCount>", 3, 0x7, 0x1},
        {"<BandCount>5</BandCount>", 6, 0x7, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::unique_ptr<NRipTransform> t = loaded(c.element);
        ASSERT_TRUE(t);
        const QorVImage in =
            bandsImage<uint8_t>(c.bands, vips::VImage::FMTUCHAR, VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        const void* data = nullptr;
        size_t size = 0;
        // The blob still belongs to the image; its size is checked before it is copied into the
        // map, so the copy cannot read past its end.
        ASSERT_EQ(vips_image_get_blob(out.image(), "photoshop-channel-map", &data, &size), 0);
        ASSERT_EQ(size, sizeof(qorTypes::TChannelMap));
        qorTypes::TChannelMap map;
        std::memcpy(&map, data, sizeof map);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kColor], c.colour);
        EXPECT_EQ(map.groups[qorTypes::TChannelMap::kAlpha], c.alpha);
    }
}

TEST_F(NRipBandAdditionTransformTest, NegativeOrTextAttributesDoNotLoad)
{
    struct Case { const char* element; const char* report; };
    // Range errors name the value and the limits, while text in a numeric attribute is reported as
    // name:value. In each case the element gives no transform at all.
    const Case cases[] = {
        {"<BandAddition SourceID=\"-1\"/>", "Out of range: -1 [0, 2147483647]"},
        {"<BandAddition channel=\"-2\">1</BandAddition>", "Out of range: -2 [0, 2147483647]"},
        {"<BandCount start=\"x\">3</BandCount>", "Numeric data expected: start:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_FALSE(loaded(c.element));
        ASSERT_FALSE(handler.reports.empty());
        // Only the first report is compared, so further ones from the same failed load are
        // accepted and cleared with it.
        EXPECT_EQ(handler.reports[0], c.report);
        handler.reports.clear();
    }
}

TEST_F(NRipBandAdditionTransformTest, BandsOfAnotherSource)
{
    SourceScene scene;
    struct Case
    {
        const char* element;
        int bands;                  // of the output
        std::vector<int> fromSource; // bands of the 3-band source appended; empty: not checked
    };
    // With a SourceID the bands come from that source and the number in the element is ignored: -3
    // still gives 4 + 1 = 5 bands. A channel beyond the source's bands, or none given, appends the
    // whole source, 4 + 3 = 7.
    const Case cases[] = {
        {"<BandAddition SourceID=\"1\" channel=\"1\"/>", 5, {1}},
        {"<BandAddition SourceID=\"1\" channel=\"0\">-3</BandAddition>", 5, {0}},
        {"<BandAddition SourceID=\"1\" channel=\"5\"/>", 7, {0, 1, 2}},
        {"<BandAddition SourceID=\"1\"/>", 7, {0, 1, 2}},
        // A smaller source is stretched to the input's size.
        {"<BandAddition SourceID=\"2\" channel=\"0\"/>", 5, {}},
    };
    const QorVImage in = bandsImage<uint8_t>(4, vips::VImage::FMTUCHAR);
    // Rebuilds the pixels saved as three.tif, so the expected bands need not be read back from the
    // file.
    const QorVImage source = bandsImage<uint8_t>(3, vips::VImage::FMTUCHAR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Each transform stays in the scene's manager, but Link() is called on it directly, so
        // earlier ones do not affect the result.
        NRipTransform* t = scene.add(c.element);
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(out.Bands(), c.bands);
        EXPECT_EQ(out.Xsize(), in.Xsize());
        EXPECT_EQ(out.Ysize(), in.Ysize());
        if (c.fromSource.empty())
            continue;
        std::vector<uint8_t> expected;
        const std::vector<uint8_t> a = bandAdditionSamplesOf<uint8_t>(in),
                                   b = bandAdditionSamplesOf<uint8_t>(source);
        // Both images have six pixels, with 4 samples each in the input and 3 in the source. For
        // channel 1 the second pixel becomes 1, 11, 21, 31 from the input, then 11 from b[1 * 3 +
        // 1].
        for (size_t p = 0; p < 6; ++p) {
            expected.insert(expected.end(), a.begin() + long(p * 4), a.begin() + long(p * 4 + 4));
            for (int band : c.fromSource)
                expected.push_back(b[p * 3 + size_t(band)]);
        }
        EXPECT_EQ(bandAdditionSamplesOf<uint8_t>(out), expected);
    }
}

TEST_F(NRipBandAdditionTransformTest, PlacedSourceBandIsFittedToTheInput)
{
    // A zoomed page: the band is placed with the object's matrices, then fitted to the input.
    struct Case { const char* attributes; QorVTransform global; };
    // One object is enlarged by a factor of 2, the other is halved and repeated, so the placed
    // band can differ in size from the 3 x 2 input in either direction.
    const Case cases[] = {
        {"width=\"12\" height=\"8\"", QorVTransform(2, 0, 0, 2, 0, 0)},
        {"width=\"3\" height=\"2\" repeat=\"rapport\"", QorVTransform(0.5, 0, 0, 0.5, 0, 0)},
    };
    const QorVImage in = bandsImage<uint8_t>(4, vips::VImage::FMTUCHAR);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        SourceScene scene(c.attributes);
        // The matrix has to be set before Link(), which places the source band with it.
        scene.object.SetGlobalMatrix(c.global);
        NRipTransform* t = scene.add("<BandAddition SourceID=\"1\" channel=\"2\"/>");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        // Only the band count and size are checked, not the resampled values.
        EXPECT_EQ(out.Bands(), 5);
        EXPECT_EQ(out.Xsize(), in.Xsize());
        EXPECT_EQ(out.Ysize(), in.Ysize());
    }
}

TEST_F(NRipBandAdditionTransformTest, UnknownSourceOrNoObjectGivesNoImage)
{
    const QorVImage in = bandsImage<uint8_t>(4, vips::VImage::FMTUCHAR);
    QorVImage out;
    SourceScene scene;
    NRipTransform* unknown = scene.add("<BandAddition SourceID=\"7\"/>");
    ASSERT_TRUE(unknown);
    // The job has sources 1 and 2 only, so id 7 fails with a report that names it.
    EXPECT_EQ(unknown->Link(in, out), 1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Band addition transformation error: Invalid id 7");
    handler.reports.clear();

    // Outside a placed object the source is not looked up, and nothing is reported.
    std::unique_ptr<NRipTransform> alone = loaded("<BandAddition SourceID=\"1\"/>");
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->Link(in, out), 1);

    // A transform that was never loaded from an element and has no parent gives no image either.
    NRipBandAdditionTransform bare;
    EXPECT_EQ(bare.Link(in, out), 1);
}
