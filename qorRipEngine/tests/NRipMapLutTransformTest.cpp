// NRipMapLutTransformTest.cpp (qorRipEngine tests)

#include "NRipMapLutTransform.h"

#include "TransformKindsTestSupport.h"

#include "QorHeader.h"
#include "qorGE.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A Photoshop curve file of `count` two-point curves; curve k runs from 255 - 40k at input 0
// to 40k at input 255.
std::string acvFile(int count)
{
    std::string bytes;
    // Appends the low 16 bits of v with the high byte first, the word order of the curve file:
    // put(4) gives 00 04 and put(255) gives 00 FF.
    auto put = [&](int v) {
        bytes += static_cast<char>((v >> 8) & 0xFF);
        bytes += static_cast<char>(v & 0xFF);
    };
    put(4);
    put(count);
    for (int k = 0; k < count; ++k) {
        put(2);
        // For k = 0 the output falls from 255 to 0, an inversion; for k = 3 it falls from 135 to
        // 120, nearly flat. The curves differ that much so that a band bent by the wrong one shows
        // in its samples. With k above 6 the first output would go below zero (255 - 280 = -25)
        // and wrap in put.
        put(255 - 40 * k);   // output, input
        put(0);
        put(40 * k);
        put(255);
    }
    return bytes;
}

// Band `band` of an image bent by curve `curve` of the file, built by hand: 16-bit table from
// the geometry library, then the image layer's depth changes.
QorVImage bentBand(const QorVImage& in, int band, int curve, const std::string& path)
{
    QorVImage one = in.extract_band(band);
    // Curve -1 stands for a band that has to come out as it went in, so the band itself is the
    // expected result.
    if (curve < 0)
        return one;
    std::vector<int> raster(65536);
    // The reader fills one int for each of the 65536 possible 16-bit inputs, which is why the
    // buffer has that size before it is narrowed to uint16_t. EXPECT is used because gtest's
    // ASSERT cannot return from a function that has a result.
    EXPECT_EQ(qorGE_ReadCurve(path.c_str(), curve, raster.data()), 0);
    std::vector<uint16_t> table(raster.begin(), raster.end());
    const QorVImage lut = typedImage(table, 65536, 1, 1, VIPS_INTERPRETATION_MULTIBAND);
    const int bits = one.BandFmt() == vips::VImage::FMTUSHORT ? 16 : 8;
    // The table is indexed by 16-bit values, so an 8-bit band is widened first and brought back to
    // 8 bits afterwards; a 16-bit band goes through the table directly and stays 16-bit.
    QorVImage out = (bits == 16 ? one : one.qorBpc(16)).maplut(lut);
    return bits == 16 ? out : out.qorBpc(8);
}

// The whole image through 16 bits, the bands' tables and back to 8 bits, built by hand; the
// tables are histograms, as identity tables are.
QorVImage sixteenBitPath(const QorVImage& in, const std::vector<int>& curves,
                         const std::string& path)
{
    QorVImage tables;
    for (size_t b = 0; b < curves.size(); ++b) {
        // The joined table needs one band for each image band, so a band with curve -1 can't be
        // left out: it gets the identity table, where entry v holds v.
        std::vector<uint16_t> table(65536);
        if (curves[b] < 0)
            for (size_t v = 0; v < table.size(); ++v)
                table[v] = static_cast<uint16_t>(v);
        else {
            std::vector<int> raster(65536);
            EXPECT_EQ(qorGE_ReadCurve(path.c_str(), curves[b], raster.data()), 0);
            table.assign(raster.begin(), raster.end());
        }
        const QorVImage lut = typedImage(table, 65536, 1, 1, VIPS_INTERPRETATION_HISTOGRAM);
        // The tables are joined in band order, because maplut sends image band b through table
        // band b when both have the same number of bands.
        tables = b == 0 ? lut : tables.bandjoin(lut);
    }
    return in.qorBpc(16).maplut(tables).qorBpc(8);
}

QorVImage image8(int bands, VipsInterpretation type)
{
    std::vector<uint8_t> samples(size_t(16) * 4 * bands);
    // The step 13 is odd, so the bytes repeat only after 256 samples. With four bands the 16 x 4
    // image has exactly 256 samples and holds each byte value once; with three bands its 192
    // samples are all different.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>(i * 13);
    return typedImage(samples, 16, 4, bands, type);
}

} // namespace

class NRipMapLutTransformTest : public TransformTest
{
protected:
    void SetUp() override
    {
        TransformTest::SetUp();
        // Four curves make 0 to 3 the valid indexes; the tests use index 7 for a curve beyond the
        // end of the file.
        scene.writeFile("four.acv", acvFile(4));
        scene.start();
        file = scene.path("four.acv");
    }

    std::unique_ptr<NRipMapLutTransform> mapLut(const std::string& attributes)
    {
        // The file name is already in the element, so the tests pass only the attributes that
        // choose curves, or an empty string for the default choice.
        return scene.add<NRipMapLutTransform>("<MapLut Filename=\"" + file + "\" " +
                                              attributes + "/>");
    }

    KindScene scene;
    std::string file;
};

TEST_F(NRipMapLutTransformTest, CurvesChosenPerBand)
{
    struct Case
    {
        const char* attributes;
        int bands;
        int channels;
        std::vector<int> curves;   // per band, -1 unchanged
    };
    // By default band b takes curve b, up to the job's channel count: with 4 bands and 3 channels
    // the last band stays unchanged. A curveIndex alone bends all bands with that curve, a channel
    // alone bends that band with curve 0, and an index or channel out of range changes nothing. A
    // channelMap of -1 gives the four bands curves 0 to 3 even though the job has one channel.
    const Case cases[] = {
        {"", 3, 3, {0, 1, 2}},
        {"", 4, 3, {0, 1, 2, -1}},
        {"curveIndex=\"2\"", 4, 4, {2, 2, 2, 2}},
        {"channel=\"1\"", 4, 4, {-1, 0, -1, -1}},
        {"channel=\"1\" curveIndex=\"3\"", 4, 4, {-1, 3, -1, -1}},
        {"curveIndex=\"7\"", 3, 3, {-1, -1, -1}},
        {"channel=\"200\"", 3, 3, {-1, -1, -1}},
        {"channelMap=\"-1\"", 4, 1, {0, 1, 2, 3}},
        {"channelMap=\"1,,0\"", 3, 3, {1, 1, 0}},
        {"channelMap=\" 2 , 3\"", 3, 3, {2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        scene.job->channels = c.channels;
        auto t = mapLut(c.attributes);
        ASSERT_TRUE(t);
        const QorVImage in =
            image8(c.bands, c.bands == 4 ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUCHAR);
        ASSERT_EQ(out.Bands(), c.bands);
        // Comparing band by band lets a failure name the band that took the wrong curve.
        for (int b = 0; b < c.bands; ++b)
            EXPECT_EQ(pixelsOf(out.extract_band(b)), pixelsOf(bentBand(in, b, c.curves[b], file)))
                << "band " << b;
    }
}

TEST_F(NRipMapLutTransformTest, EightBitImagesMatchTheSixteenBitPath)
{
    // Every 8-bit value in every band, against the 16-bit tables with the depth changes
    // around them: samples, format and the interpretation the depth changes give.
    struct Case
    {
        const char* attributes;
        int bands;
        VipsInterpretation type;
        std::vector<int> curves;
    };
    const Case cases[] = {
        {"", 3, VIPS_INTERPRETATION_sRGB, {0, 1, 2}},
        {"channelMap=\"3,2,1,0\"", 4, VIPS_INTERPRETATION_CMYK, {3, 2, 1, 0}},
        {"curveIndex=\"1\"", 1, VIPS_INTERPRETATION_B_W, {1}},
        {"channel=\"1\"", 3, VIPS_INTERPRETATION_RGB16, {-1, 0, -1}},
        {"", 2, VIPS_INTERPRETATION_MULTIBAND, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        scene.job->channels = c.bands;
        std::vector<uint8_t> samples(size_t(256) * 2 * c.bands);
        // The pixel number times 7 runs through all 256 byte values in 256 pixels, since 7 is odd,
        // so the 512 pixels show each value twice in each band. The offset of 61 per band keeps
        // the bands different, so swapped bands would be noticed.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<uint8_t>((i / c.bands) * 7 + 61 * (i % c.bands));
        const QorVImage in = typedImage(samples, 256, 2, c.bands, c.type, 150);
        auto t = mapLut(c.attributes);
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        const QorVImage expected = sixteenBitPath(in, c.curves, file);
        // Equal samples don't prove an equal header, so format, bands, interpretation, bit depth
        // and resolution are compared as well.
        EXPECT_EQ(out.BandFmt(), expected.BandFmt());
        EXPECT_EQ(out.Bands(), expected.Bands());
        EXPECT_EQ(out.Type(), expected.Type());
        EXPECT_EQ(qor_bits(out.image()), qor_bits(expected.image()));
        EXPECT_DOUBLE_EQ(out.Xres(), expected.Xres());
        EXPECT_EQ(pixelsOf(out), pixelsOf(expected));
    }
}

TEST_F(NRipMapLutTransformTest, SixteenBitInputIsMappedWithoutDepthChanges)
{
    std::vector<uint16_t> samples(64);
    // The largest sample is 63 * 1021 = 64323, so the values spread over nearly the whole 16-bit
    // range without wrapping.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint16_t>(i * 1021);
    const QorVImage in = typedImage(samples, 64, 1, 1, VIPS_INTERPRETATION_GREY16);
    scene.job->channels = 1;
    auto t = mapLut("");
    QorVImage out;
    ASSERT_EQ(t->Link(in, out), 0);
    EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUSHORT);
    EXPECT_EQ(pixelsOf(out), pixelsOf(bentBand(in, 0, 0, file)));
    // Curve 0 inverts, so the result has to differ from the input; without this check a table that
    // did nothing on both sides would pass.
    EXPECT_NE(pixelsOf(out), pixelsOf(in));
}

TEST_F(NRipMapLutTransformTest, Failures)
{
    // One value other than -1.
    auto single = mapLut("channelMap=\"3\"");
    QorVImage out;
    // This failure leaves Link as a thrown int, while the unreadable curve below comes back as the
    // result 1. Both kinds have to be kept apart when Link changes.
    EXPECT_THROW(single->Link(image8(3, VIPS_INTERPRETATION_sRGB), out), int);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Maplut transformation error: Curves error");
    handler.reports.clear();

    // A negative index other than -1 is refused before the curve is read.
    auto negative = mapLut("channelMap=\"0,-5\"");
    EXPECT_EQ(negative->Link(image8(3, VIPS_INTERPRETATION_sRGB), out), 1);
    EXPECT_FALSE(out.isValid());
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0],
              "Maplut transformation error: Can not read curve file " + file);
    handler.reports.clear();

    // No file nor identifier, and an identifier the job does not know.
    const std::pair<const char*, const char*> refactors[] = {
        {"<MapLut/>", "Maplut transformation error: Source ID  not found"},
        {"<MapLut Id=\"9\"/>",
         "Maplut transformation error: Can't find a curve file associated to ID 9"},
    };
    for (const auto& r : refactors) {
        SCOPED_TRACE(r.first);
        auto t = scene.add<NRipMapLutTransform>(r.first);
        ASSERT_TRUE(t);
        // These two fail in the refactor that runs while the transform is added, before any Link,
        // yet the transform object itself is still handed back.
        EXPECT_EQ(scene.refactored, -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_EQ(handler.reports[0], r.second);
        handler.reports.clear();
    }

    // A file without curves.
    scene.writeFile("empty.acv", std::string("\0\4\0\0", 4));
    // The four bytes are what acvFile(0) would give, a count of zero after the first word. Their
    // length is passed explicitly because the text starts with a zero byte. The missing curves
    // come to light in Link, as a thrown int.
    auto empty = scene.add<NRipMapLutTransform>("<MapLut Filename=\"" +
                                                scene.path("empty.acv") + "\"/>");
    EXPECT_THROW(empty->Link(image8(3, VIPS_INTERPRETATION_sRGB), out), int);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], "Maplut transformation error: Curves file is empty");
    handler.reports.clear();
}

TEST_F(NRipMapLutTransformTest, CurveFileFromASourceIdentifier)
{
    // A second scene is needed because the table that ties identifier 4 to its file is handed over
    // in start, and the fixture's scene has already been started without one.
    KindScene other;
    other.writeFile("tone.acv", acvFile(2));
    other.start({{4, "tone.acv"}});
    auto t = other.add<NRipMapLutTransform>("<MapLut Id=\"4\"/>");
    ASSERT_EQ(other.refactored, 0);
    NString path;
    // The refactor writes the path found for the identifier into the working copy (index 1) as
    // Filename, as if the element had named the file itself.
    ASSERT_TRUE(t->AttributeForKey("Filename", path, 1));
    EXPECT_EQ(path.Data(4), other.path("tone.acv"));
    QorVImage out;
    EXPECT_EQ(t->Link(image8(3, VIPS_INTERPRETATION_sRGB), out), 0);
}
