// NRipEffectTransformsTest.cpp (qorRipEngine tests)
// The sharpen, texturize and blur transforms.

#include "NRipBlurTransform.h"
#include "NRipSharpenTransform.h"
#include "NRipTexturizeTransform.h"

#include "TransformKindsTestSupport.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace
{

// Points TMPDIR at a fresh folder for the test's life.
class TempFolder
{
public:
    // mkdtemp writes the chosen name into its argument, so the pattern has to be a writable array
    // and not a literal.
    TempFolder()
    {
        char pattern[] = "/tmp/qorKindsTmpXXXXXX";
        path = mkdtemp(pattern);
        const char* old = getenv("TMPDIR");
        // The flag tells an unset TMPDIR from one set to an empty text, which must be restored
        // differently. The old value is copied before setenv, because setenv may invalidate the
        // pointer from getenv.
        hadOld = old != nullptr;
        if (old)
            previous = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    // rmdir removes only an empty folder, so a file left behind by a test would keep the folder on
    // disk.
    ~TempFolder()
    {
        if (hadOld)
            setenv("TMPDIR", previous.c_str(), 1);
        else
            unsetenv("TMPDIR");
        rmdir(path.c_str());
    }
    int entries() const
    {
        int count = 0;
        DIR* dir = opendir(path.c_str());
        // Names starting with a dot are not counted, which leaves out the two standing entries of
        // a folder as well as hidden files.
        while (dirent* e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
        return count;
    }

    std::string path;
    std::string previous;
    bool hadOld = false;
};

// The samples vary from one to the next so that filters have something to act on. Sample 5, for
// example, is 185 xor 1 = 184; larger products keep their low byte.
QorVImage rgbRamp(int width, int height)
{
    std::vector<uint8_t> samples(size_t(width) * height * 3);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<uint8_t>((i * 37) ^ (i / 3));
    return typedImage(samples, width, height, 3, VIPS_INTERPRETATION_sRGB);
}

// The static list holds a wrapper of each result until the process ends, so the Lab image outlives
// the caller's own copies.
QorVImage labOf(const QorVImage& rgb)
{
    VipsImage* lab = nullptr;
    EXPECT_EQ(vips_colourspace(rgb.image(), &lab, VIPS_INTERPRETATION_LAB, nullptr), 0);
    static std::vector<QorVImage> kept;
    QorVImage wrapped(lab);
    kept.push_back(wrapped);
    return wrapped;
}

} // namespace

// Each transform is compared with something computed on its own: a direct libvips call for sharpen
// and blur, hand-worked sample values for texturize. Images are evaluated lazily, so a test reads
// the pixels before it looks at side effects such as temporary files.
class NRipEffectTransformsTest : public TransformTest
{
};

TEST_F(NRipEffectTransformsTest, SharpenDefaultsAreLibvipsSelectiveUnsharpMask)
{
    const QorVImage lab = labOf(rgbRamp(40, 30));
    std::unique_ptr<NRipSharpenTransform> t(loadedTransform<NRipSharpenTransform>("<Sharpen/>"));
    ASSERT_TRUE(t);
    QorVImage out;
    ASSERT_EQ(t->Link(lab, out), 0);
    QorVImage expected;
    // These six numbers are the defaults that an empty Sharpen element must stand for. Changing a
    // default in the transform breaks this comparison.
    ASSERT_EQ(im_sharpen(lab.image(), expected.image(), 7, 1.5, 30, 50, 0.5, 1.5), 0);
    EXPECT_EQ(pixelsOf(out), pixelsOf(expected));
}

TEST_F(NRipEffectTransformsTest, SharpenReturnsThroughTheCachedProfileAndLeavesNoFile)
{
    // The folder is in place before anything links, and as the first local it is taken down last.
    TempFolder tmp;
    KindScene scene;
    writeSRGBProfile(scene.path("srgb.icc"));
    scene.adopt("srgb.icc");
    std::string profile = scene.path("srgb.icc");
    // The call takes a char pointer that is not const, so the text's own buffer is passed.
    const QorVImage tagged = rgbRamp(40, 30).qorAssignCMM(&profile[0], 0);
    ASSERT_NE(checksumOf(tagged), 0);
    std::unique_ptr<NRipSharpenTransform> t(loadedTransform<NRipSharpenTransform>("<Sharpen/>"));
    QorVImage out;
    ASSERT_EQ(t->Link(tagged, out), 0);
    // Three bands of unsigned char show that the result came back from Lab to the form of the
    // input.
    EXPECT_EQ(out.Bands(), 3);
    EXPECT_EQ(out.BandFmt(), vips::VImage::FMTUCHAR);
    // Reading the pixels forces the computation, so the folder is counted after the work has
    // really been done.
    pixelsOf(out);
    EXPECT_EQ(tmp.entries(), 0);

    // Two bands cannot go to Lab: the link fails after the profile file was written.
    const QorVImage twoBands = tagged.extract_bands(0, 2);
    ASSERT_NE(checksumOf(twoBands), 0);
    EXPECT_EQ(t->Link(twoBands, out), 1);
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    // The failing path must remove its profile file as well, not only the successful one.
    EXPECT_EQ(tmp.entries(), 0);
}

TEST_F(NRipEffectTransformsTest, BlurSigmaDefaultsToThreeAndIsTheIntegerGaussian)
{
    const QorVImage in = rgbRamp(30, 20);
    INTMASK* mask = im_gauss_imask("g", 3.0, 1.0);
    QorVImage expected;
    ASSERT_EQ(im_conv(in.image(), expected.image(), mask), 0);
    // The pixels are taken out before the mask is freed, so no computation is left that could
    // still need it.
    const std::vector<unsigned char> wanted = pixelsOf(expected);
    im_free_imask(mask);
    std::unique_ptr<NRipBlurTransform> t(
        loadedTransform<NRipBlurTransform>("<Blur radius=\"1\"/>"));
    ASSERT_TRUE(t);
    // An empty text, zero and a text that is no number all fall back to 3. The element was loaded
    // with radius 1, so that value must not shine through either.
    for (const char* radius : {"", "0", "x"}) {
        SCOPED_TRACE(radius);
        t->SetAttributeForKey("radius", radius, 1);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(pixelsOf(out), wanted);
    }
}

TEST_F(NRipEffectTransformsTest, TexturizeTilesAndBlends)
{
    KindScene scene;
    std::vector<uint8_t> texture(100 * 100);
    // The first 50 columns hold 128 and the other 50 hold 64, which makes the position within a
    // tile readable from the result.
    for (size_t i = 0; i < texture.size(); ++i)
        texture[i] = static_cast<uint8_t>(i % 100 < 50 ? 128 : 64);
    scene.saveImage("texture.tif",
                    typedImage(texture, 100, 100, 1, VIPS_INTERPRETATION_B_W));
    scene.start({{5, "texture.tif"}});
    // Neither side is a multiple of the 100-pixel texture: 250 needs two and a half tiles across
    // and 90 cuts the first one short.
    const QorVImage in =
        typedImage(std::vector<uint8_t>(250 * 90 * 3, 200), 250, 90, 3, VIPS_INTERPRETATION_sRGB);
    struct Case { const char* attributes; uint8_t onDark; uint8_t onLight; };
    // Without a blendMode the samples are multiplied. Results are rounded to the nearest value:
    // the screen case gives 227.6, so 228, and 213.8, so 214.
    const Case cases[] = {
        {"", 100, 50},                           // 200 × 128 ÷ 255, 200 × 64 ÷ 255
        {"blendMode=\"SCREEN\"", 228, 214},      // 255 − 55 × 127 ÷ 255, 255 − 55 × 191 ÷ 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto t = scene.add<NRipTexturizeTransform>(
            std::string("<Texturize textureID=\"5\" ") + c.attributes + "/>");
        ASSERT_TRUE(t);
        QorVImage out;
        ASSERT_EQ(t->Link(in, out), 0);
        EXPECT_EQ(out.Xsize(), 250);
        EXPECT_EQ(out.Ysize(), 90);
        const std::vector<uint8_t> got = samplesOf<uint8_t>(out);
        // Columns 0-49, 100-149 and 200-249 lie on the dark half of a tile.
        for (int x : {0, 49, 50, 99, 120, 170, 249}) {
            // Column 170 is column 70 of its tile and expects onLight; 249 is column 49 and
            // expects onDark. The samples come from the last row and the last band, where an
            // offset error would show.
            const uint8_t expected = (x % 100) < 50 ? c.onDark : c.onLight;
            EXPECT_EQ(got[size_t(89 * 250 + x) * 3 + 2], expected) << x;
        }
    }
}

TEST_F(NRipEffectTransformsTest, TexturizeOneBandKeepsTheOthersAndRefusesUnknownModes)
{
    KindScene scene;
    scene.saveImage("texture.tif", typedImage(std::vector<uint8_t>(4, 128), 2, 2, 1,
                                              VIPS_INTERPRETATION_B_W));
    scene.start({{5, "texture.tif"}});
    const QorVImage in =
        typedImage(std::vector<uint8_t>(2 * 2 * 3, 200), 2, 2, 3, VIPS_INTERPRETATION_sRGB);
    // Channels count from zero: channel 1 changes the middle sample of each pixel to 200 × 128 ÷
    // 255 = 100 and leaves the 200s around it alone.
    auto one = scene.add<NRipTexturizeTransform>("<Texturize textureID=\"5\" channel=\"1\"/>");
    QorVImage out;
    ASSERT_EQ(one->Link(in, out), 0);
    EXPECT_EQ(samplesOf<uint8_t>(out),
              (std::vector<uint8_t>{200, 100, 200, 200, 100, 200, 200, 100, 200, 200, 100, 200}));

    struct Case { const char* element; const char* report; };
    const Case cases[] = {
        {"<Texturize textureID=\"5\" blendMode=\"normal\"/>",
         "Texturize transformation error: Blend mode normal not supported"},
        {"<Texturize textureID=\"9\"/>",
         "Texturize transformation error: Can't find the texture sourceID 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        auto t = scene.add<NRipTexturizeTransform>(c.element);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Link(in, out), 1);
        EXPECT_FALSE(out.isValid());
        // The expected text is searched for among all reports, since a failing link may leave more
        // than one.
        bool found = false;
        for (const std::string& r : handler.reports)
            found |= r == c.report;
        EXPECT_TRUE(found) << handler.reports.front();
        handler.reports.clear();
    }
}
