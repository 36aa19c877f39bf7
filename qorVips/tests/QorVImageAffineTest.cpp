// QorVImageAffineTest.cpp (qorVips tests)

#include "QorAffineArea.h"
#include "QorOperations.h"
#include "QorVImage.h"
#include "qorTypes.h"

#include "ImageOpsSupport.h"

#include <cmath>
#include <limits>

namespace
{

// Places images through affine transforms and compares the result with libvips' own operations,
// with simpler operations of the package or with samples worked out by hand. Helpers build images
// over known samples, and most checks read the placed image back and compare it sample by sample.
// Between them the tests cover the output area, exact turns and moves, the white or transparent
// ground, coded Lab, edges, ties between source columns and refused sizes. Where a call gives no
// area, the transformed image's own area is used; the longer form takes left, top, width and
// height.
std::vector<uint8_t> ramp(int width, int height, int bands)
{
    std::vector<uint8_t> bytes(size_t(width) * height * bands);
    // The samples run from 20 to 219, so none can be mistaken for a black or white ground: sample
    // 28 is 196 + 20 = 216, and sample 29 wraps to 3 + 20 = 23.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 7) % 200 + 20);
    return bytes;
}

// A handle on a copy of the samples, with its resolution.
QorVImage imageOf(const std::vector<uint8_t>& bytes, int width, int height, int bands,
                  VipsInterpretation type, double res = 4.0)
{
    // The samples are copied, so the vector may go away while the image is still in use.
    VipsImage* raw = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                     bands, VIPS_FORMAT_UCHAR);
    // Interpretation and resolution are set before the copy, so that the handle's image takes them
    // over.
    raw->Type = type;
    raw->Xres = raw->Yres = res;
    QorVImage image;
    EXPECT_EQ(im_copy(raw, image.image()), 0);
    g_object_unref(raw);
    return image;
}

// T has to fit the image's band format, since the samples are handed back as this type; 8-bit
// samples are the default.
template <class T = uint8_t>
std::vector<T> samples(const QorVImage& image)
{
    return samplesOf<T>(image.image());
}

QorVImage shrinkOnly(const QorVImage& image, int f)
{
    return image.qorShrink(f, f);
}

} // namespace

TEST(QorAffineArea, MatchesLibvipsOutputArea)
{
    const QorVTransform cases[] = {
        QorVTransform(0.5, 0, 0, 0.5, 0, 0), QorVTransform(2.5, 0, 0, 2.5, 0, 0),
        QorVTransform(0.3, 0, 0, 0.7, 0, 0), QorVTransform(0, 1, -1, 0, 0, 0),
        QorVTransform(std::cos(0.3), std::sin(0.3), -std::sin(0.3), std::cos(0.3), 0, 0),
        QorVTransform(1.3, 0.2, -0.4, 0.9, 0, 0),
    };
    ImagePtr in = memoryImage<uint8_t>(ramp(37, 23, 1), 37, 23, 1, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_B_W);
    for (const QorVTransform& t : cases) {
        SCOPED_TRACE(testing::Message() << t[0] << " " << t[1] << " " << t[3] << " " << t[4]);
        VipsImage* out = nullptr;
        // Elements 0, 1, 3 and 4 of the transform are the matrix in the order libvips takes it;
        // elements 2 and 5 hold the move, which is zero in these cases.
        ASSERT_EQ(vips_affine(in.get(), &out, t[0], t[1], t[3], t[4], nullptr), 0);
        const VipsRect area = qor_affine_forward_rect(t, VipsRect{0, 0, 37, 23});
        EXPECT_EQ(area.width, out->Xsize);
        EXPECT_EQ(area.height, out->Ysize);
        g_object_unref(out);
        // Mapping the area back must cover at least the source columns 0 to 36. Rounding may make
        // it larger but not smaller, or source pixels would be lost.
        const VipsRect back = qor_affine_invert_rect(t, area);
        EXPECT_LE(back.left, 0);
        EXPECT_GE(back.left + back.width, 37);
    }
}

TEST(QorVImageAffine, IdentityIsTheSameImage)
{
    const QorVImage image = imageOf(ramp(8, 6, 3), 8, 6, 3, VIPS_INTERPRETATION_sRGB);
    const QorVImage placed = image.qorAffine(QorVTransform(), 2);
    // The pointers are compared, not the samples: an identity transform hands back the very same
    // image, and no new one is built.
    EXPECT_EQ(placed.image(), image.image());
    EXPECT_EQ(placed.Xres(), 4.0);
}

TEST(QorVImageAffine, ReductionsAndZooms)
{
    const QorVImage image = imageOf(ramp(30, 20, 1), 30, 20, 1, VIPS_INTERPRETATION_B_W);

    // 0.5: shrink by 2, the residual is a unit scale; the resolution halves.
    const QorVImage half = image.qorAffine(QorVTransform(0.5, 0, 0, 0.5, 0, 0), 2);
    EXPECT_EQ(half.Xsize(), 15);
    EXPECT_EQ(half.Ysize(), 10);
    // Half as many pixels on the same physical size means half the resolution: 4.0 · 0.5 = 2.0.
    EXPECT_DOUBLE_EQ(half.Xres(), 2.0);
    EXPECT_EQ(samples(half), samples(shrinkOnly(image, 2)));

    // 0.3 nearest: subsample by 3 then a residual of 0.9.
    const QorVImage third = image.qorAffine(QorVTransform(0.3, 0, 0, 0.3, 0, 0), 1);
    // The size follows from the whole factor: 30 · 0.3 = 9 columns and 20 · 0.3 = 6 rows. Taking
    // it from the residual alone would give 0.9 · 6 = 5.4 rows.
    EXPECT_EQ(third.Xsize(), 9);
    EXPECT_EQ(third.Ysize(), 6);
    EXPECT_NEAR(third.Xres(), 1.2, 1e-12);
    const std::vector<uint8_t> sub = samples(image.subsample(3, 3));
    const std::vector<uint8_t> got = samples(third);
    // Only the first sample is compared, because the residual of 0.9 drops some of the subsampled
    // columns and shifts the rest.
    EXPECT_EQ(got[0], sub[0]);

    // 2.5 nearest: zoom by 2 then 1.25.
    const QorVImage zoomed = image.qorAffine(QorVTransform(2.5, 0, 0, 2.5, 0, 0), 1);
    EXPECT_EQ(zoomed.Xsize(), 75);
    EXPECT_EQ(zoomed.Ysize(), 50);
    EXPECT_DOUBLE_EQ(zoomed.Yres(), 10.0);
    EXPECT_EQ(samples(zoomed).size(), 75u * 50u);

    // 2.5 bicubic and mixed scales interpolate the whole image.
    EXPECT_EQ(image.qorAffine(QorVTransform(2.5, 0, 0, 2.5, 0, 0), 3).Xsize(), 75);
    // One axis grows and the other shrinks, so no common whole-number step fits both: 30 · 2 = 60
    // columns and 20 · 0.5 = 10 rows.
    const QorVImage mixed = image.qorAffine(QorVTransform(2, 0, 0, 0.5, 0, 0), 2);
    EXPECT_EQ(mixed.Xsize(), 60);
    EXPECT_EQ(mixed.Ysize(), 10);
}

TEST(QorVImageAffine, QuarterTurnsArePixelExact)
{
    const QorVImage image = imageOf(ramp(7, 4, 3), 7, 4, 3, VIPS_INTERPRETATION_sRGB);
    struct Case { double angle; QorVImage expected; };
    const Case cases[] = {
        {M_PI / 2, image.rot270()}, {M_PI, image.rot180()}, {3 * M_PI / 2, image.rot90()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle);
        QorVTransform t;
        t.qorRotate(c.angle);
        // In doubles the cosine of M_PI / 2 is about 6e-17 and not 0. The samples still have to
        // match exactly, even in the bicubic mode asked for here.
        const QorVImage turned = image.qorAffine(t, 3);
        EXPECT_EQ(turned.Xsize(), c.expected.Xsize());
        EXPECT_EQ(samples(turned), samples(c.expected));
    }
}

TEST(QorVImageAffine, UncoveredAreaIsWhiteInEveryBand)
{
    // Every sample is 10, so any 255 in the result comes from the ground.
    std::vector<uint8_t> bytes(4 * 4 * 4, 10);
    const QorVImage image = imageOf(bytes, 4, 4, 4, VIPS_INTERPRETATION_sRGB);
    QorVTransform t;
    t.qorTranslate(2, 1);
    // The area is given in the coordinates of the moved image. Moved by (2, 1), the 4 by 4 picture
    // covers columns 2 to 5 and rows 1 to 4 of the 8 by 8 area.
    const QorVImage placed = image.qorAffine(t, 0, 0, 8, 8, 1);
    ASSERT_EQ(placed.Xsize(), 8);
    ASSERT_EQ(placed.Ysize(), 8);
    const std::vector<uint8_t> got = samples(placed);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
            // The fourth band is white outside as well: this image has no channel map that names
            // it as transparency.
            for (int b = 0; b < 4; ++b)
                EXPECT_EQ(got[(size_t(y) * 8 + x) * 4 + b], inside ? 10 : 255)
                    << x << "," << y << " band " << b;
        }
}

TEST(QorVImageAffine, LabQOutsideIsWhiteLab)
{
    std::vector<int16_t> lab(4 * 2 * 3, 0);
    // Every third sample is a lightness, so the picture is a neutral mid grey with a and b at 0.
    for (size_t i = 0; i < lab.size(); i += 3)
        lab[i] = 16000;
    ImagePtr labs = memoryImage<int16_t>(lab, 4, 2, 3, VIPS_FORMAT_SHORT,
                                         VIPS_INTERPRETATION_LABS);
    QorVImage labq;
    ASSERT_EQ(qor_LabS2LabQ(labs.get(), labq.image()), 0) << takeError();
    QorVTransform t;
    t.qorTranslate(2, 0);
    const QorVImage placed = labq.qorAffine(t, 0, 0, 6, 2, 1);
    ASSERT_EQ(placed.Coding(), VIPS_CODING_LABQ);
    const std::vector<int16_t> back = samples<int16_t>(placed.qorLabQ2LabS());
    ASSERT_EQ(back.size(), 6u * 2u * 3u);
    // Coded Lab keeps 10 bits of lightness, so one step is about 32 in the 16-bit form; 130 allows
    // for roughly four steps of rounding.
    EXPECT_NEAR(back[0], 32767, 130);           // outside: white L, a and b 0
    EXPECT_EQ(back[1], 0);
    // The picture starts at column 2, so column 3 is its second column; three samples a pixel put
    // its lightness at index 9.
    EXPECT_NEAR(back[3 * 3], 16000, 130);      // column 3 holds the image
}

// Enlargements, reductions that are not whole factors and turns keep coded Lab coded, with its
// colour: a page of coded Lab takes nothing else.
TEST(QorVImageAffine, LabQStaysCodedThroughScalesAndTurns)
{
    // In the 16-bit form a and b are scaled by 256, so this colour has a = 10 and b = -20.
    // Different signs and sizes make swapped or lost bands visible.
    const int16_t colour[] = {16000, 2560, -5120};
    std::vector<int16_t> lab;
    for (int i = 0; i < 12 * 8; ++i)
        lab.insert(lab.end(), std::begin(colour), std::end(colour));
    ImagePtr labs = memoryImage<int16_t>(lab, 12, 8, 3, VIPS_FORMAT_SHORT,
                                         VIPS_INTERPRETATION_LABS);
    QorVImage labq;
    ASSERT_EQ(qor_LabS2LabQ(labs.get(), labq.image()), 0) << takeError();
    const double turn = 30 * M_PI / 180;
    const struct { const char* name; QorVTransform t; } cases[] = {
        {"x1.5", QorVTransform(1.5, 0, 0, 1.5, 0, 0)},
        {"x0.75", QorVTransform(0.75, 0, 0, 0.75, 0, 0)},
        {"30 degrees",
         QorVTransform(std::cos(turn), std::sin(turn), -std::sin(turn), std::cos(turn), 0, 0)},
    };
    for (const auto& c : cases)
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode));
            const QorVImage placed = labq.qorAffine(c.t, mode);
            ASSERT_EQ(placed.Coding(), VIPS_CODING_LABQ);
            // Coded Lab packs three values into four bytes, hence four 8-bit bands. Interpolating
            // those bytes as they stand would mix packed bits, so the colour is checked after
            // decoding.
            ASSERT_EQ(placed.Bands(), 4);
            ASSERT_EQ(placed.BandFmt(), VIPS_FORMAT_UCHAR);
            const std::vector<int16_t> back = samples<int16_t>(placed.qorLabQ2LabS());
            const size_t w = size_t(placed.Xsize()), h = size_t(placed.Ysize());
            // The middle pixel is used because a turned picture leaves ground in its corners. At
            // 1.5 times the area is 18 by 12, and the index is (6 · 18 + 9) · 3 = 351.
            const size_t centre = ((h / 2) * w + w / 2) * 3;
            ASSERT_LT(centre + 2, back.size());
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(back[centre + size_t(b)], colour[b], 130) << "band " << b;
        }
}

TEST(QorVImageAffine, ResampleReachesRequestedResolution)
{
    const QorVImage image = imageOf(ramp(4, 4, 1), 4, 4, 1, VIPS_INTERPRETATION_B_W, 4.0);
    // From 4.0 to 8.0 is a factor of 2, so 4 pixels become 8. The call below to 6.0 is a factor of
    // 1.5 and gives 6, a case no whole-number zoom can reach.
    const QorVImage doubled = image.qorResample(8.0, 8.0);
    EXPECT_EQ(doubled.Xsize(), 8);
    // The resolution is compared exactly: it has to be the value asked for and not a product that
    // is nearly the same.
    EXPECT_EQ(doubled.Xres(), 8.0);
    const QorVImage expanded = image.qorResample(6.0, 6.0);
    EXPECT_EQ(expanded.Xsize(), 6);
    EXPECT_EQ(expanded.Yres(), 6.0);
    EXPECT_EQ(samples(expanded).size(), 36u);
    // Going from 4.0 down to 2.0 would lose pixels, and is refused by an exception.
    EXPECT_THROW(image.qorResample(2.0, 2.0), vips::VError);
}

TEST(QorVImageAffine, BicubicPlacementMatchesLibvipsCatmullRom)
{
    // This local vector hides the function of the same name within the test.
    std::vector<float> ramp(16 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ramp[size_t(y) * 16 + x] = float(4 * x + y);
    ImagePtr raw = memoryImage<float>(ramp, 16, 8, 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W);
    QorVImage image;
    ASSERT_EQ(im_copy(raw.get(), image.image()), 0);
    const QorVImage ours = image.qorAffine(QorVTransform(2, 0, 0, 2, 0, 0), 3);

    VipsInterpolate* bicubic = vips_interpolate_new("bicubic");
    VipsImage* theirs = nullptr;
    // No edge rule is given here, so libvips blends its background in near the border. That is why
    // the edges can't be compared.
    ASSERT_EQ(vips_affine(raw.get(), &theirs, 2.0, 0.0, 0.0, 2.0, "interpolate", bicubic,
                          nullptr), 0);
    g_object_unref(bicubic);
    const std::vector<float> a = samples<float>(ours);
    const std::vector<float> b = samplesOf<float>(theirs);
    g_object_unref(theirs);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 32u * 16u);
    // Away from the edges both are the same Catmull-Rom resampling of a linear ramp.
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 28; ++x)
            EXPECT_NEAR(a[size_t(y) * 32 + x], b[size_t(y) * 32 + x], 1e-3) << x << "," << y;
}

TEST(QorVImageAffine, TurnedPlacementKeepsWhiteAroundTheImage)
{
    const QorVImage image = imageOf(ramp(5, 3, 1), 5, 3, 1, VIPS_INTERPRETATION_B_W);
    // An all-white picture of the same shape serves as a mask: placed on libvips' black ground, it
    // shows which pixels the image covers.
    const QorVImage solid = imageOf(std::vector<uint8_t>(15, 255), 5, 3, 1,
                                    VIPS_INTERPRETATION_B_W);
    for (double angle : {M_PI / 2, M_PI, 3 * M_PI / 2}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        QorVTransform t;
        t.qorRotate(angle);
        // Turning about the origin can carry the picture to negative coordinates. Its bounds are
        // measured first, so that the move below can bring their corner to (2, 1): a left bound of
        // -3 needs a move of 2 + 3 = 5.
        const VipsRect bounds = qor_affine_forward_rect(t, VipsRect{0, 0, 5, 3});
        t.qorTranslate(2 - bounds.left, 1 - bounds.top);
        const QorVImage placed = image.qorAffine(t, 0, 0, 10, 9, 1);
        ASSERT_EQ(placed.Xsize(), 10);
        ASSERT_EQ(placed.Ysize(), 9);
        // Where libvips lands the pixels: the image there, white everywhere else.
        VipsInterpolate* nearest = vips_interpolate_nearest_static();
        const std::vector<uint8_t> lands = samples(
            solid.affinei(nearest, t[0], t[1], t[3], t[4], t[2], t[5], 0, 0, 10, 9));
        const std::vector<uint8_t> moved = samples(
            image.affinei(nearest, t[0], t[1], t[3], t[4], t[2], t[5], 0, 0, 10, 9));
        const std::vector<uint8_t> got = samples(placed);
        int covered = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            covered += lands[i] == 255;
            EXPECT_EQ(got[i], lands[i] == 255 ? moved[i] : 255) << "pixel " << i;
        }
        // A right-angled turn with nearest neighbour loses and doubles nothing, so all 5 · 3 = 15
        // pixels land. This also stops the loop above from passing on an empty mask.
        EXPECT_EQ(covered, 15);
    }
}

namespace
{

// An image over typed samples, with the depth of its sample size.
template <class T>
QorVImage typedImage(const std::vector<T>& values, int width, int height, int bands,
                     VipsInterpretation type)
{
    // The band format is derived from T, so the samples and the image header can't disagree.
    ImagePtr raw = memoryImage<T>(values, width, height, bands, formatOf<T>(), type);
    QorVImage image;
    EXPECT_EQ(im_copy(raw.get(), image.image()), 0);
    // The resolution is set on the handle's own image after the copy, to the value that imageOf
    // uses by default.
    image.image()->Xres = image.image()->Yres = 4.0;
    return image;
}

// Colour samples of every kind, and transparency from none to full across the pixels.
template <class T>
std::vector<T> withTransparency(int width, int height, int bands, T full)
{
    // Zero, very low and full transparency are included, because a placement that multiplied
    // colours by this band and divided again would lose colour at the low values.
    const double alpha[] = {0.0, 1.0 / 255, 7.0 / 255, 60.0 / 255, 1.0};
    std::vector<T> values(size_t(width) * height * bands);
    for (size_t p = 0; p < size_t(width) * height; ++p)
        for (int b = 0; b < bands; ++b)
            values[p * bands + b] = b == bands - 1
                ? T(alpha[p % 5] * full)
                : T((p * 37 + b * 11 + 10) % (size_t(full) + 1));
    return values;
}

// Every sample of `placed` where the image landed at (dx, dy) equals the image's own.
template <class T>
void expectLandedUnchanged(const QorVImage& image, const QorVImage& placed, int dx, int dy)
{
    const std::vector<T> in = samples<T>(image), out = samples<T>(placed);
    const int w = image.Xsize(), h = image.Ysize(), bands = image.Bands();
    const int pw = placed.Xsize();
    // The size is checked before any indexing, so a placed image of the wrong size fails here and
    // isn't read out of bounds.
    ASSERT_EQ(out.size(), size_t(pw) * placed.Ysize() * bands);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b)
                ASSERT_EQ(out[(size_t(y + dy) * pw + x + dx) * bands + b],
                          in[(size_t(y) * w + x) * bands + b])
                    << "pixel " << x << "," << y << " band " << b;
}

template <class T>
void checkMovesKeepSamples(VipsInterpretation type, int bands, T full)
{
    const int w = 7, h = 5;
    const QorVImage image = typedImage<T>(withTransparency<T>(w, h, bands, full), w, h, bands,
                                          type);
    // Both modes have to be exact here: at a move by whole pixels, an interpolated sample falls on
    // a source sample.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        QorVTransform t;
        t.qorTranslate(3, 2);
        // The area of the moved image, and an area reaching beyond it (white around).
        expectLandedUnchanged<T>(image, image.qorAffine(t, mode), 0, 0);
        // The longer form keeps the origin at (0, 0), so the picture lands at (3, 2) within 12 by
        // 9 pixels; in the line above the area moves along with the picture and the offset is
        // zero.
        expectLandedUnchanged<T>(image, image.qorAffine(t, 0, 0, w + 5, h + 4, mode), 3, 2);
    }
}

} // namespace

// Transparency is a band like the others: moving an image changes none of its samples.
TEST(QorVImageAffine, MovesKeepEverySampleUnderTransparency)
{
    {
        SCOPED_TRACE("sRGB + alpha");
        // No channel map is attached, so the last band is known as transparency to the test alone.
        checkMovesKeepSamples<uint8_t>(VIPS_INTERPRETATION_sRGB, 4, 255);
    }
    {
        SCOPED_TRACE("grey + alpha");
        checkMovesKeepSamples<uint8_t>(VIPS_INTERPRETATION_B_W, 2, 255);
    }
    {
        SCOPED_TRACE("CMYK + alpha");
        checkMovesKeepSamples<uint8_t>(VIPS_INTERPRETATION_CMYK, 5, 255);
    }
    {
        SCOPED_TRACE("RGB16 + alpha");
        checkMovesKeepSamples<uint16_t>(VIPS_INTERPRETATION_RGB16, 4, 65535);
    }
    {
        SCOPED_TRACE("grey16 + alpha");
        checkMovesKeepSamples<uint16_t>(VIPS_INTERPRETATION_GREY16, 2, 65535);
    }
}

// An enlargement interpolates each band exactly as it would interpolate that band alone.
TEST(QorVImageAffine, EveryBandIsInterpolatedAlike)
{
    struct Case { const char* name; VipsInterpretation type; int bands; };
    const Case cases[] = {
        {"sRGB + alpha", VIPS_INTERPRETATION_sRGB, 4},
        {"grey + alpha", VIPS_INTERPRETATION_B_W, 2},
        {"CMYK + alpha", VIPS_INTERPRETATION_CMYK, 5},
    };
    // Unequal factors that aren't whole make most result pixels fall between source pixels: 6 by 4
    // becomes 15 by 6.
    const QorVTransform t(2.5, 0, 0, 1.5, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QorVImage image = typedImage<uint8_t>(withTransparency<uint8_t>(6, 4, c.bands, 255),
                                                    6, 4, c.bands, c.type);
        const QorVImage placed = image.qorAffine(t, 2);
        const std::vector<uint8_t> all = samples(placed);
        for (int b = 0; b < c.bands; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            // The band is relabelled as multiband, so that its colour meaning can't influence how
            // it is placed alone.
            const QorVImage band = image.extract_bands(b, 1).copy_set(
                VIPS_INTERPRETATION_MULTIBAND, image.Xres(), image.Yres(), 0, 0);
            const std::vector<uint8_t> alone = samples(band.qorAffine(t, 2));
            ASSERT_EQ(alone.size() * c.bands, all.size());
            // The comparison is exact. Weighting colour by transparency would make the bands
            // depend on each other and fail at the partly transparent pixels.
            for (size_t i = 0; i < alone.size(); ++i)
                ASSERT_EQ(all[i * c.bands + b], alone[i]) << "sample " << i;
        }
    }
}

// Images without transparency are placed exactly as libvips places them with the edge copied
// outward, as its resize does.
TEST(QorVImageAffine, ThreeBandPlacementIsLibvipsOwn)
{
    ImagePtr raw = memoryImage<uint8_t>(ramp(9, 7, 3), 9, 7, 3, VIPS_FORMAT_UCHAR,
                                        VIPS_INTERPRETATION_sRGB);
    QorVImage image;
    ASSERT_EQ(im_copy(raw.get(), image.image()), 0);
    // The sizes 9 · 1.7 = 15.3 and 7 · 1.4 = 9.8 are both fractional, so the edge rule takes part
    // in the result.
    const QorVTransform t(1.7, 0, 0, 1.4, 0, 0);
    const QorVImage ours = image.qorAffine(t, 2);
    VipsImage* theirs = nullptr;
    // No interpolator is named, so libvips uses its default, bilinear, which is what mode 2 has to
    // equal.
    ASSERT_EQ(vips_affine(raw.get(), &theirs, t[0], t[1], t[3], t[4], "extend",
                          VIPS_EXTEND_COPY, nullptr), 0);
    const std::vector<uint8_t> expected = samplesOf<uint8_t>(theirs);
    g_object_unref(theirs);
    EXPECT_EQ(samples(ours), expected);
}

// An enlargement to a fractional size (20 px to 100.6 px) keeps the picture's colour up to the
// last column of its rounded area, in every mode and through an inside area: nothing of a
// black outside is read in. The same as libvips' affine with its edge copied; a solid image
// stays solid, as libvips' resize keeps it.
TEST(QorVImageAffine, EnlargedEdgesKeepThePicturesColour)
{
    const int w = 20, h = 10;
    std::vector<uint8_t> solidBytes(size_t(w) * h * 3);
    // The bands hold 10, 60 and 110. All differ from black and from white, so either ground
    // blended into an edge would show.
    for (size_t i = 0; i < solidBytes.size(); ++i)
        solidBytes[i] = uint8_t(10 + 50 * (i % 3));
    // The factor is 5.03, so 10 rows become 50.3 and round to 50 while the width rounds up from
    // 100.6 to 101. The last column therefore reaches beyond the picture's exact edge.
    const double s = 100.6 / w;
    const QorVTransform t(s, 0, 0, s, 0, 0);
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const QorVImage solid = imageOf(solidBytes, w, h, 3, VIPS_INTERPRETATION_sRGB);
        // Both forms are tried with the same area, since an area given by the caller must not
        // change how the edge is treated.
        for (const QorVImage& placed :
             {solid.qorAffine(t, mode), solid.qorAffine(t, 0, 0, 101, 50, mode)}) {
            ASSERT_EQ(placed.Xsize(), 101);
            ASSERT_EQ(placed.Ysize(), 50);
            const std::vector<uint8_t> got = samples(placed);
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], solidBytes[i % 3])
                    << "x " << (i / 3) % 101 << " y " << i / 3 / 101;
        }
    }
    ImagePtr solidRaw = memoryImage<uint8_t>(solidBytes, w, h, 3, VIPS_FORMAT_UCHAR,
                                             VIPS_INTERPRETATION_sRGB);
    VipsImage* resized = nullptr;
    ASSERT_EQ(vips_resize(solidRaw.get(), &resized, s, nullptr), 0);
    EXPECT_EQ(resized->Xsize, 101);
    const std::vector<uint8_t> plain = samplesOf<uint8_t>(resized);
    g_object_unref(resized);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(plain[i], solidBytes[i % 3]);

    // A solid picture can't show a wrong position, so a ramp is compared with libvips as well.
    ImagePtr raw = memoryImage<uint8_t>(ramp(w, h, 3), w, h, 3, VIPS_FORMAT_UCHAR,
                                        VIPS_INTERPRETATION_sRGB);
    QorVImage image;
    ASSERT_EQ(im_copy(raw.get(), image.image()), 0);
    VipsImage* theirs = nullptr;
    ASSERT_EQ(vips_affine(raw.get(), &theirs, s, 0, 0, s, "extend", VIPS_EXTEND_COPY, nullptr),
              0);
    const std::vector<uint8_t> expected = samplesOf<uint8_t>(theirs);
    g_object_unref(theirs);
    EXPECT_EQ(samples(image.qorAffine(t, 2)), expected);
}

namespace
{

template <class T>
void checkSignedBackground(VipsInterpretation type, const std::vector<T>& values, T allBits)
{
    const QorVImage image = typedImage<T>(values, 2, 2, 1, type);
    QorVTransform t;
    // The 2 by 2 picture lands in the middle of a 4 by 4 area, leaving a ring of 12 ground pixels
    // around it.
    t.qorTranslate(1, 1);
    const QorVImage placed = image.qorAffine(t, 0, 0, 4, 4, 1);
    ASSERT_EQ(placed.BandFmt(), image.BandFmt());
    const std::vector<T> got = samples<T>(placed);
    ASSERT_EQ(got.size(), 16u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool lands = x >= 1 && x < 3 && y >= 1 && y < 3;
            // The ground has every bit of the sample set, which reads as -1 in a signed format and
            // as the maximum in an unsigned one.
            EXPECT_EQ(got[size_t(y) * 4 + x],
                      lands ? values[size_t(y - 1) * 2 + (x - 1)] : allBits)
                << x << "," << y;
        }
}

} // namespace

// The white background leaves the samples where the image lands, whatever the band format.
TEST(QorVImageAffine, WhiteBackgroundKeepsSamplesOfEveryFormat)
{
    for (VipsInterpretation type : {VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_B_W}) {
        SCOPED_TRACE(testing::Message() << "interpretation " << type);
        {
            SCOPED_TRACE("char");
            // Negative, zero and largest samples are included, since a ground laid in by clipping
            // or by treating 0 as uncovered would change one of them. None equals the ground's -1.
            checkSignedBackground<int8_t>(type, {34, -5, 0, 127}, -1);
        }
        {
            SCOPED_TRACE("short");
            // The same reasoning holds for 16 bits, with 32767 as the largest sample.
            checkSignedBackground<int16_t>(type, {34, -5, 0, 32767}, -1);
        }
        {
            SCOPED_TRACE("uchar");
            checkSignedBackground<uint8_t>(type, {34, 250, 0, 128}, 255);
        }
        {
            SCOPED_TRACE("ushort");
            checkSignedBackground<uint16_t>(type, {34, 65000, 0, 128}, 65535);
        }
    }
}

// Factors, moves and sizes that no image can have are refused with a clear message.
TEST(QorVImageAffine, UnrepresentablePlacementsAreRefused)
{
    const QorVImage image = imageOf(ramp(8, 6, 1), 8, 6, 1, VIPS_INTERPRETATION_B_W);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; QorVTransform t; const char* message; };
    // The cases go from values that aren't usable numbers, through a matrix that can't be
    // inverted, to finite ones whose area is too large. The last asks for 8 · 2e6 = 16000000
    // columns.
    const Case cases[] = {
        {"infinite move", QorVTransform(1, 0, 0, 1, inf, 0), "qorAffine: bad matrix"},
        {"undefined move", QorVTransform(1, 0, 0, 1, 0, nan), "qorAffine: bad matrix"},
        {"infinite scale", QorVTransform(inf, 0, 0, 1, 0, 0), "qorAffine: bad matrix"},
        {"singular", QorVTransform(0, 0, 0, 1, 0, 0), "qorAffine: bad matrix"},
        {"huge move", QorVTransform(1, 0, 0, 1, 1e300, 0), "qorAffine: area out of range"},
        {"huge scale", QorVTransform(3e9, 0, 0, 1, 0, 0), "qorAffine: area out of range"},
        {"scale past the limit", QorVTransform(2e6, 0, 0, 1, 0, 0),
         "qorAffine: area out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the buffer first makes the message found below belong to this case and not to
        // the one before.
        vips_error_clear();
        try {
            image.qorAffine(c.t, 1);
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "placed";
        }
        catch (const vips::VError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // An area given by the caller is held to the same limits.
    QorVTransform move;
    move.qorTranslate(2, 2);
    EXPECT_THROW(image.qorAffine(move, 0, 0, 20000000, 10, 1), vips::VError);
    // The left edge alone fits an int, but left plus width doesn't, so the right edge has to be
    // worked out without wrapping round.
    EXPECT_THROW(image.qorAffine(move, std::numeric_limits<int>::max(), 0, 10, 10, 1),
                 vips::VError);
    // The largest area libvips allows is still accepted (only built, not computed).
    EXPECT_EQ(image.qorAffine(QorVTransform(1e6, 0, 0, 1, 0, 0), 1).Xsize(), 8000000);
    vips_error_clear();
}

TEST(QorVImageAffine, ResampleRefusesResolutionsNoImageCanHave)
{
    const QorVImage image = imageOf(ramp(4, 4, 1), 4, 4, 1, VIPS_INTERPRETATION_B_W, 4.0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double x, y; const char* message; };
    // One axis is bad in each case while the other asks for a valid 8, so both have to be checked.
    // Not-a-number needs its own care, because every ordering comparison with it is false. At 4
    // pixels and a resolution of 4, the result has as many pixels as the resolution asked for:
    // 4e10 exceeds an int, while 1.2e7 fits one and is still refused.
    const Case cases[] = {
        {nan, 8, "qorResample: bad resolution"},
        {8, nan, "qorResample: bad resolution"},
        {inf, 8, "qorResample: bad resolution"},
        {8, -inf, "qorResample: bad resolution"},
        {0, 8, "qorResample: bad resolution"},
        {-8, 8, "qorResample: bad resolution"},
        {4e10, 8, "qorResample: result too large"},
        {8, 1.2e7, "qorResample: result too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        try {
            image.qorResample(c.x, c.y);
            ADD_FAILURE() << "resampled";
        }
        catch (const vips::VError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    vips_error_clear();
}

// Nearest neighbour at 1.4 times meets a tie at every seventh column, where the column's edge
// maps onto a source column's edge: each takes the later source column, at every depth and
// with a transparency band alike, so opaque and transparent copies of a picture agree.
TEST(QorVImageAffine, NearestTiesTakeTheSameSourceColumn)
{
    const int w = 200, h = 4;
    std::vector<uint8_t> columns(size_t(w) * h);
    // Each sample holds its own column number, so a result sample tells directly which source
    // column was taken. The width of 200 keeps the numbers within a byte.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = uint8_t(i % w);
    const QorVImage narrow = imageOf(columns, w, h, 1, VIPS_INTERPRETATION_B_W);
    // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535. The second band is made
    // from the same picture with factor 0 and offset 65535, which gives full opacity everywhere.
    const QorVImage wide = narrow.lin(257.0, 0.0)
                               .clip2fmt(VIPS_FORMAT_USHORT)
                               .bandjoin(narrow.lin(0.0, 65535.0).clip2fmt(VIPS_FORMAT_USHORT));
    const QorVTransform t(1.4, 0, 0, 0.95, 0, 0);
    const std::vector<uint8_t> a = samples(narrow.qorAffine(t, 0, 0, 280, 3, 1));
    const std::vector<uint16_t> b = samples<uint16_t>(wide.qorAffine(t, 0, 0, 280, 3, 1));
    ASSERT_EQ(a.size(), 280u * 3u);
    ASSERT_EQ(b.size(), 2 * a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Dividing by 1.4 is multiplying by 5/7, done here in integers to avoid rounding. Column 6
        // gives 30 / 7 = 4, and column 7 falls exactly on 35 / 7 = 5, the tie that must go to the
        // later column.
        const int x = int(i % 280), source = 5 * x / 7;
        ASSERT_EQ(a[i], source) << "x " << x << " y " << i / 280;
        // The two bands alternate, so the grey sample of pixel i is at 2 · i.
        ASSERT_EQ(b[2 * i], source * 257) << "x " << x << " y " << i / 280;
    }
}

namespace
{

// A solid image of `colour` with the transparency band last, turned by 20 degrees: the corners
// of its area hold `outside` (white colour, no transparency); its middle keeps `colour`.
template <class T>
void checkTurnedTransparency(VipsInterpretation type, const std::vector<T>& colour,
                             const std::vector<T>& outside, bool named)
{
    const int w = 20, h = 20, bands = int(colour.size());
    std::vector<T> values;
    for (int p = 0; p < w * h; ++p)
        values.insert(values.end(), colour.begin(), colour.end());
    QorVImage image = typedImage<T>(values, w, h, bands, type);
    // Only the channel map tells the operation that the last band is transparency; without it the
    // same samples count as ordinary bands.
    if (named) {
        qorTypes::TChannelMap map{};
        // One bit is set for each colour band, leaving out the last: four bands give (1 << 3) - 1
        // = 7. The other groups stay zero from the initialiser.
        map.groups[qorTypes::TChannelMap::kColor] = (1ULL << (bands - 1)) - 1;
        map.groups[qorTypes::TChannelMap::kTransparency] = 1;
        vips_image_set_blob_copy(image.image(), "photoshop-channel-map", &map, sizeof map);
    }
    QorVTransform t;
    // The angle is wanted in radians, and 57.29577951308 is the number of degrees in one: 20
    // degrees are about 0.349.
    t.qorRotate(20 / 57.29577951308);
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const QorVImage turned = image.qorAffine(t, mode);
        ASSERT_EQ(turned.Bands(), bands);
        ASSERT_EQ(turned.BandFmt(), image.BandFmt());
        const std::vector<T> got = samples<T>(turned);
        const int tw = turned.Xsize(), th = turned.Ysize();
        // These are pixel numbers, not sample numbers: top left, top right, bottom left and bottom
        // right. A square turned by 20 degrees touches the sides of its area away from the
        // corners, so all four lie outside the picture.
        const size_t corners[] = {0, size_t(tw - 1), size_t(th - 1) * tw,
                                  size_t(th) * tw - 1};
        const size_t middle = size_t(th / 2) * tw + tw / 2;
        for (int b = 0; b < bands; ++b) {
            for (size_t at : corners)
                EXPECT_EQ(got[at * bands + b], outside[b]) << "corner " << at << " band " << b;
            // The bicubic interpolator's own rounding of signed shorts is a level or two.
            EXPECT_NEAR(got[middle * bands + b], colour[b], 2) << "middle, band " << b;
        }
    }
}

} // namespace

// Beyond an image with a transparency band nothing is painted: a turned image lets what lies
// under its corners show. Without one its corners stay white in every band.
TEST(QorVImageAffine, TurnedTransparencyLeavesItsCornersTransparent)
{
    {
        SCOPED_TRACE("sRGB + alpha");
        checkTurnedTransparency<uint8_t>(VIPS_INTERPRETATION_sRGB, {200, 100, 50, 255},
                                         {255, 255, 255, 0}, true);
    }
    {
        SCOPED_TRACE("CMYK + alpha");
        checkTurnedTransparency<uint8_t>(VIPS_INTERPRETATION_CMYK, {20, 100, 50, 0, 128},
                                         {255, 255, 255, 255, 0}, true);
    }
    {
        SCOPED_TRACE("grey16 + alpha");
        checkTurnedTransparency<uint16_t>(VIPS_INTERPRETATION_GREY16, {30000, 65535},
                                          {65535, 0}, true);
    }
    {
        SCOPED_TRACE("LabS + alpha");
        // White in 16-bit Lab is full lightness with a and b at 0, so the ground can't be one
        // value for all bands. The signed negative colour sample also has to survive the turn.
        checkTurnedTransparency<int16_t>(VIPS_INTERPRETATION_LABS, {16000, -300, 700, 32767},
                                         {32767, 0, 0, 0}, true);
    }
    {
        SCOPED_TRACE("sRGB + a fourth band, no transparency");
        // The samples are those of the first case, but no map is attached, so the fourth band
        // becomes 255 in the corners where the first case has 0.
        checkTurnedTransparency<uint8_t>(VIPS_INTERPRETATION_sRGB, {200, 100, 50, 255},
                                         {255, 255, 255, 255}, false);
    }
}
