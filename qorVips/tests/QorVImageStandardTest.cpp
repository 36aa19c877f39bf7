// QorVImageStandardTest.cpp (qorVips tests)
// The members bound to libvips' own operations give what the version-7 call gives directly.

#include "QorVImage.h"

#include "VipsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// The header and every pixel of an image, to compare two images in one expectation.
struct Snapshot
{
    // The default format of -1 matches no real band format, so a snapshot that was never filled
    // cannot equal one taken from an image.
    int width = 0, height = 0, bands = 0, format = -1;
    std::vector<uint8_t> pixels;

    bool operator==(const Snapshot& o) const
    {
        // Only geometry, format and pixels are compared. Other header fields, such as
        // interpretation and resolution, can differ without failing a test.
        return width == o.width && height == o.height && bands == o.bands &&
            format == o.format && pixels == o.pixels;
    }
};

// Reading the pixels evaluates the image, so a deferred operation does its work here.
Snapshot _snapshot(VipsImage* image)
{
    return {image->Xsize, image->Ysize, image->Bands, int(image->BandFmt), pixelsOf(image)};
}

// Runs a version-7 call on a fresh output image. The snapshot is taken before the reference is
// dropped, because it needs the pixels. On failure the libvips message is reported and the default
// snapshot returned, so the caller's comparison fails as well.
Snapshot _direct(const std::function<int(VipsImage*)>& operation)
{
    VipsImage* out = vips_image_new();
    Snapshot snapshot;
    if (operation(out) == 0)
        snapshot = _snapshot(out);
    else
        ADD_FAILURE() << vips_error_buffer();
    g_object_unref(out);
    return snapshot;
}

// Declaration order matters: members are built from top to bottom, so each buffer exists before
// the handle that takes its address. Destruction runs in reverse, so the handles go before the
// memory they point to.
class QorVImageStandard : public testing::Test
{
protected:
    // The libvips error buffer is shared by the whole process, so text left by one test would show
    // up in the messages of the next.
    void SetUp() override { vips_error_clear(); }
    void TearDown() override { vips_error_clear(); }

    std::vector<uint8_t> colourBytes = gradientBytes(16, 12, 3);
    std::vector<uint8_t> greyBytes = gradientBytes(16, 12, 1);
    std::vector<uint16_t> wideSamples = std::vector<uint16_t>(16 * 12, 0);
    QorVImage colour{colourBytes.data(), 16, 12, 3, vips::VImage::FMTUCHAR};
    QorVImage grey{greyBytes.data(), 16, 12, 1, vips::VImage::FMTUCHAR};
    QorVImage wide{wideSamples.data(), 16, 12, 1, vips::VImage::FMTUSHORT};
};

} // namespace

TEST_F(QorVImageStandard, EqualsTheDirectCall)
{
    // Samples are overwritten in place, since resizing the vector could move the memory that the
    // wide image points to. The largest value is 191 * 331 = 63221, which still fits in 16 bits.
    for (size_t i = 0; i < wideSamples.size(); ++i)
        wideSamples[i] = uint16_t(i * 331);
    const QorVImage sub = QorVImage::black(4, 3, 3);
    // The inverted identity table maps v to 255 - v, so a lookup that ignored the table would
    // show.
    const QorVImage lut = QorVImage::identity(1).invert();
    // Nine ones with scale 9 and offset 0 average each 3 x 3 neighbourhood.
    const vips::VIMask blur(3, 3, 9, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    // These pointers are borrowed from the fixture's handles, which outlive every use in the
    // table.
    VipsImage* c = colour.image();
    VipsImage* g = grey.image();
    VipsImage* w = wide.image();

    // Both sides are stored as functions, so nothing runs until the loop reaches the case and its
    // name is on the trace. The lambdas capture locals by reference and must not leave this test.
    struct Case
    {
        const char* name;
        std::function<QorVImage()> method;
        std::function<int(VipsImage*)> direct;
    };
    const Case cases[] = {
        {"invert", [&] { return colour.invert(); }, [&](VipsImage* o) { return im_invert(c, o); }},
        {"extract_band", [&] { return colour.extract_band(1); },
         [&](VipsImage* o) { return im_extract_band(c, o, 1); }},
        {"fliphor", [&] { return colour.fliphor(); },
         [&](VipsImage* o) { return im_fliphor(c, o); }},
        {"flipver", [&] { return colour.flipver(); },
         [&](VipsImage* o) { return im_flipver(c, o); }},
        {"insert", [&] { return colour.insert(sub, 3, 2); },
         [&](VipsImage* o) { return im_insert(c, sub.image(), o, 3, 2); }},
        {"msb", [&] { return wide.msb(); }, [&](VipsImage* o) { return im_msb(w, o); }},
        {"replicate", [&] { return grey.replicate(2, 3); },
         [&](VipsImage* o) { return im_replicate(g, o, 2, 3); }},
        {"conv", [&] { return grey.conv(blur); },
         [&](VipsImage* o) { return im_conv(g, o, blur.mask()); }},
        {"embed", [&] { return colour.embed(1, 2, 3, 24, 20); },
         [&](VipsImage* o) { return im_embed(c, o, 1, 2, 3, 24, 20); }},
        {"resize_linear", [&] { return grey.resize_linear(10, 7); },
         [&](VipsImage* o) { return im_resize_linear(g, o, 10, 7); }},
        {"sharpen", [&] { return grey.sharpen(7, 1.5, 20, 50, 1, 2); },
         [&](VipsImage* o) { return im_sharpen(g, o, 7, 1.5, 20, 50, 1, 2); }},
        {"gammacorrect", [&] { return grey.gammacorrect(2.0); },
         [&](VipsImage* o) { return im_gammacorrect(g, o, 2.0); }},
        {"identity_ushort", [&] { return QorVImage::identity_ushort(1, 300); },
         [&](VipsImage* o) { return im_identity_ushort(o, 1, 300); }},
        {"maplut", [&] { return grey.maplut(lut); },
         [&](VipsImage* o) { return im_maplut(g, o, lut.image()); }},
        {"affine", [&] { return grey.affine(1.5, 0.2, -0.1, 1.2, 2, 3, 0, 0, 20, 15); },
         [&](VipsImage* o) { return im_affine(g, o, 1.5, 0.2, -0.1, 1.2, 2, 3, 0, 0, 20, 15); }},
        {"add", [&] { return colour.add(colour.fliphor()); },
         [&](VipsImage* o) {
             // The addition runs only if the flip succeeded, and the intermediate is released
             // either way. The output is evaluated later, in _direct, so it has to hold its own
             // reference to the flipped image.
             VipsImage* f = vips_image_new();
             const int r = im_fliphor(c, f) || im_add(c, f, o);
             g_object_unref(f);
             return r;
         }},
        {"lin", [&] { return colour.lin(2.0, 3.0); },
         [&](VipsImage* o) { return im_lintra(2.0, c, 3.0, o); }},
        {"lin vectors", [&] { return colour.lin({1.0, 2.0, 3.0}, {0.0, 1.0, 2.0}); },
         [&](VipsImage* o) {
             // One factor and one offset per band; the count of 3 passed to the call must match
             // both arrays.
             double a[] = {1.0, 2.0, 3.0}, b[] = {0.0, 1.0, 2.0};
             return im_lintra_vec(3, a, c, b, o);
         }},
        {"remainder", [&] { return grey.remainder(7.0); },
         [&](VipsImage* o) { return im_remainderconst(g, o, 7.0); }},
        {"gbandjoin", [&] { return QorVImage::gbandjoin({grey, grey.invert()}); },
         [&](VipsImage* o) {
             // As with the addition, the inverted image is released before the joined output is
             // evaluated.
             VipsImage* inverted = vips_image_new();
             VipsImage* both[] = {g, inverted};
             const int r = im_invert(g, inverted) || im_gbandjoin(both, o, 2);
             g_object_unref(inverted);
             return r;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QorVImage result = test.method();
        EXPECT_EQ(_snapshot(result.image()), _direct(test.direct));
        // A null buffer asks copy2mem for the size alone, and a written result must report more
        // than zero bytes.
        EXPECT_FALSE(result.write().copy2mem(nullptr, 0) == 0);
    }
}

TEST_F(QorVImageStandard, ValuesAndMasksEqualTheDirectCall)
{
    double average = 0.0;
    ASSERT_EQ(im_avg(colour.image(), &average), 0);
    EXPECT_DOUBLE_EQ(colour.avg(), average);

    int x = 0, y = 0;
    double maximum = 0.0;
    ASSERT_EQ(im_maxpos(grey.image(), &x, &y, &maximum), 0);
    // The position comes back as one complex number, with x in the real part and y in the
    // imaginary part.
    const std::complex<double> position = grey.maxpos();
    EXPECT_EQ(position.real(), x);
    EXPECT_EQ(position.imag(), y);

    // The last two start at -1 so that they show whether the member wrote to its reference
    // arguments; x is its return value.
    double ax = 0.0, ay = 0.0, aValue = 0.0, my = -1.0, mValue = -1.0;
    ASSERT_EQ(im_maxpos_avg(grey.image(), &ax, &ay, &aValue), 0);
    EXPECT_DOUBLE_EQ(grey.maxpos_avg(my, mValue), ax);
    EXPECT_DOUBLE_EQ(my, ay);
    EXPECT_DOUBLE_EQ(mValue, aValue);

    DOUBLEMASK* direct = im_stats(colour.image());
    ASSERT_NE(direct, nullptr);
    const vips::VDMask stats = colour.stats();
    // Sizes are asserted first because the loop indexes both coefficient arrays with the same
    // count.
    ASSERT_EQ(stats.xsize(), direct->xsize);
    ASSERT_EQ(stats.ysize(), direct->ysize);
    for (int i = 0; i < direct->xsize * direct->ysize; ++i)
        EXPECT_DOUBLE_EQ(stats.mask()->coeff[i], direct->coeff[i]);
    im_free_dmask(direct);

    EXPECT_EQ(colour.header_int("Xsize"), 16);
    EXPECT_DOUBLE_EQ(colour.header_double("Xres"), colour.image()->Xres);
    // The field is set on the image behind the handle, so the handle's getter has to see it.
    vips_image_set_string(colour.image(), "qor-test", "text");
    // The string returned belongs to the caller and is released with g_free.
    char* text = colour.header_string("qor-test");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "text");
    g_free(text);

    int percent = 0;
    ASSERT_EQ(im_mpercent(grey.image(), 0.5, &percent), 0);
    EXPECT_EQ(grey.mpercent(0.5), percent);
}

TEST_F(QorVImageStandard, RegionOperationsKeepTheirInputsOthersDoNot)
{
    const QorVImage other = colour.invert();
    EXPECT_EQ(colour.refCount(), 2);      // the inverse holds the colour image
    QorVImage sum;
    {
        QorVImage a = colour.lin(1.0, 1.0);
        QorVImage b = other.fliphor();
        sum = a.add(b);
        // One count is the local handle and the other is held by the sum. That second count keeps
        // each input open once the block ends and the sum is still to be evaluated.
        EXPECT_EQ(a.refCount(), 2);
        EXPECT_EQ(b.refCount(), 2);
    }
    // lin turns 8-bit samples into floats, hence 4 bytes for each of the 16 * 12 * 3 samples, 2304
    // in all.
    EXPECT_EQ(_snapshot(sum.image()).pixels.size(), 16u * 12 * 3 * 4);

    const int before = grey.refCount();
    const QorVImage small = grey.resize_linear(8, 6);
    // Unlike the addition, this resize takes no lasting hold on its input, so the count stays
    // where it was.
    EXPECT_EQ(grey.refCount(), before);
    EXPECT_EQ(small.Xsize(), 8);
}

TEST_F(QorVImageStandard, MissingOperationThrowsEveryTimeAndChangesNothing)
{
    // The second attempt shows that a failed lookup leaves nothing behind: text remaining from the
    // first would lengthen the message, which is compared whole.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            grey.spcor2(grey);
            FAIL() << "no exception";
        }
        catch (const vips::VError& e) {
            EXPECT_STREQ(e.what(), "VIPS error: im_find_function: \"im_spcor2\" not found\n");
        }
        // The exception carries the text away and the shared buffer is left empty.
        EXPECT_STREQ(vips_error_buffer(), "");
    }
    EXPECT_EQ(pixelsOf(grey.image()), greyBytes);
}

TEST_F(QorVImageStandard, FailingOperationThrowsItsOwnMessage)
{
    // The grey image has a single band, so only band 0 can be extracted. An empty list of images
    // to join is likewise refused.
    EXPECT_THROW(grey.extract_band(5), vips::VError);
    EXPECT_THROW(QorVImage::gbandjoin({}), vips::VError);
}

TEST_F(QorVImageStandard, WritersWriteTheFile)
{
    TempFolder folder;
    const std::string path = folder.path("grey.png");
    grey.vips2png(path.c_str());
    // The file is read back through libvips directly, so the check does not depend on the handle's
    // own reader. PNG is lossless, so the bytes must match exactly.
    VipsImage* back = vips_image_new_from_file(path.c_str(), nullptr);
    ASSERT_NE(back, nullptr) << vips_error_buffer();
    EXPECT_EQ(pixelsOf(back), greyBytes);
    g_object_unref(back);

    EXPECT_THROW(grey.vips2png("/nonexistent/folder/grey.png"), vips::VError);
}

TEST_F(QorVImageStandard, DrawingChangesTheObjectInPlace)
{
    // write() renders the black image into one that holds pixels, which the line can then change
    // in place.
    QorVImage canvas = QorVImage::black(10, 10, 1).write();
    canvas.line(0, 0, 9, 0, 255);
    const std::vector<uint8_t> pixels = pixelsOf(canvas.image());
    ASSERT_EQ(pixels.size(), 100u);
    // With 10 one-byte pixels per row, index 5 is (5, 0) on the line and index 15 is (5, 1), just
    // below it.
    EXPECT_EQ(pixels[5], 255);
    EXPECT_EQ(pixels[15], 0);
}
