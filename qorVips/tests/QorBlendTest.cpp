// QorBlendTest.cpp (qorVips tests)

#include "QorBlend.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <limits>
#include <utility>

namespace
{

// Copies a raw libvips image into the image a QorVImage holds. The helpers flat and flatOf go on
// with this copy alone, as their own pointer to the raw image ends with the call.
QorVImage owned(VipsImage* raw)
{
    QorVImage image;
    EXPECT_EQ(im_copy(raw, image.image()), 0);
    return image;
}

// One value in every sample, so a test can tell from a single number which input a result pixel
// came from. The cast to size_t comes first so that the product is not computed in int.
QorVImage flat(int width, int height, int bands, uint8_t value,
               VipsInterpretation type = VIPS_INTERPRETATION_sRGB)
{
    ImagePtr raw = memoryImage<uint8_t>(std::vector<uint8_t>(size_t(width) * height * bands,
                                                             value),
                                        width, height, bands, VIPS_FORMAT_UCHAR, type);
    return owned(raw.get());
}

// Joins the alpha as the last band of a one-band image of the same size, which turns three colour
// bands into four.
QorVImage withAlpha(const QorVImage& colour, uint8_t alpha)
{
    return colour.bandjoin(flat(colour.Xsize(), colour.Ysize(), 1, alpha,
                                VIPS_INTERPRETATION_B_W));
}

std::vector<uint8_t> bytes(const QorVImage& image)
{
    return samplesOf<uint8_t>(image.image());
}

// The 8- or 16-bit counterpart of flat, fixed at three bands. T and format have to agree, since
// the samples are handed over as memory.
template <class T>
QorVImage flatOf(int width, int height, T value, VipsBandFormat format, VipsInterpretation type)
{
    ImagePtr raw = memoryImage<T>(std::vector<T>(size_t(width) * height * 3, value), width,
                                  height, 3, format, type);
    return owned(raw.get());
}

// A flat RGB image of the given size whose pixels are picked per position.
template <class T>
std::vector<T> painted(int width, int height, const std::function<T(int, int)>& pick)
{
    // Calls pick row by row from the top left and repeats its value for the three bands, the order
    // in which samplesOf results are compared.
    std::vector<T> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples.insert(samples.end(), 3, pick(x, y));
    return samples;
}

// The blended inserts and the blend with objects that miss a 6 x 6 base, against the same
// calls with a 2 x 2 object at (5, 5) that covers one base pixel.
template <class T>
void checkObjectsOffTheBase(VipsBandFormat format, VipsInterpretation type)
{
    const T white = std::numeric_limits<T>::max();
    // Scales 8-bit values to the range of T: for 16 bits 65535 / 255 = 257, so ground is 10280 and
    // ink is 56540.
    const T ground = T(white / 255 * 40), ink = T(white / 255 * 220);
    const QorVImage base = flatOf<T>(6, 6, ground, format, type);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const QorVImage reference = flatOf<T>(2, 2, ink, format, type);
        // The object covers (5, 5) to (6, 6), so the canvas grows by one column and one row, and
        // only its first pixel lies on the base.
        const QorVImage grownRef = base.qorInsert(reference, 5, 5, mode, 50);
        ASSERT_EQ(grownRef.Xsize(), 7);
        ASSERT_EQ(grownRef.Ysize(), 7);
        const std::vector<T> ref = samplesOf<T>(grownRef.image());
        // The result at (5, 5) shows ink blended over the base, and at (6, 6) ink over fresh white
        // canvas. These two values serve as the expected colours below.
        const T overBase = ref[(5 * 7 + 5) * 3], overWhite = ref[(6 * 7 + 6) * 3];
        // If the two were equal, the comparisons below could not tell an object blended with the
        // base from one blended with white.
        ASSERT_NE(overBase, overWhite);
        EXPECT_EQ(ref[(6 * 7 + 0) * 3], white);
        // Without expansion the three object pixels outside are cut off, and (5, 5) is the one
        // base pixel that changes.
        EXPECT_EQ(samplesOf<T>(base.qorInsertNoExpand(reference, 5, 5, mode, 50).image()),
                  painted<T>(6, 6, [&](int x, int y) { return x == 5 && y == 5 ? overBase
                                                                               : ground; }));
        const std::vector<T> blendRef = samplesOf<T>(
            base.qorBlend(reference, mode, 50, 5, 5).image());
        ASSERT_EQ(blendRef.size(), 6u * 6u * 3u);
        EXPECT_EQ(blendRef[0], ground);

        struct Case { int x, y, width, height; };
        // The objects lie right, left, above, below and at corners, some touching the edge and
        // some with a gap. For instance {6, 0, 3, 1} starts directly after column 5, and {40, 1,
        // 3, 2} leaves 34 columns between.
        const Case cases[] = {
            {7, 2, 2, 2},   {6, 0, 3, 1},   {40, 1, 3, 2},  {-3, 1, 2, 2}, {-1, 4, 1, 4},
            {2, -4, 2, 3},  {0, -1, 6, 1},  {1, 6, 1, 1},   {3, 8, 4, 2},  {-3, -3, 2, 2},
            {6, 6, 2, 2},   {9, -5, 1, 3},  {-2, 7, 2, 1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.x
                                            << "," << c.y);
            const QorVImage object = flatOf<T>(c.width, c.height, ink, format, type);

            // The canvas grows as the plain insert grows it; the object shows as it does where
            // it misses the base in the reference, the rest of the new canvas is white.
            const int left = std::min(0, c.x), top = std::min(0, c.y);
            const int width = std::max(6, c.x + c.width) - left;
            const int height = std::max(6, c.y + c.height) - top;
            const QorVImage grown = base.qorInsert(object, c.x, c.y, mode, 50);
            ASSERT_EQ(grown.Xsize(), width);
            ASSERT_EQ(grown.Ysize(), height);
            EXPECT_EQ(samplesOf<T>(grown.image()), painted<T>(width, height, [&](int x, int y) {
                          // Turns canvas coordinates into base coordinates, so the tests below can
                          // use the object's own position. With left = -3, canvas column 0 is
                          // column -3, where the object begins.
                          x += left;
                          y += top;
                          if (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height)
                              return overWhite;
                          // Outside the object the base keeps its place and the gap between them
                          // is white, even where the object lies far away.
                          return x >= 0 && x < 6 && y >= 0 && y < 6 ? ground : white;
                      }));

            // Neither the insert without expansion nor the blend enlarges the base, so an object
            // that misses it must leave each pixel as it was.
            const std::vector<T> unchanged = painted<T>(6, 6, [&](int, int) { return ground; });
            EXPECT_EQ(samplesOf<T>(base.qorInsertNoExpand(object, c.x, c.y, mode, 50).image()),
                      unchanged);
            const QorVImage blended = base.qorBlend(object, mode, 50, c.x, c.y);
            // A miss counts as a successful blend with nothing to do and not as a failure, which
            // would return an invalid image.
            ASSERT_TRUE(blended.isValid());
            EXPECT_EQ(samplesOf<T>(blended.image()), unchanged);
        }
    }
}

} // namespace

TEST(QorBlend, OpacityLimits)
{
    const QorVImage base = flat(3, 2, 3, 40), source = flat(3, 2, 3, 220);
    struct Case { double opacity; uint8_t expected; };
    // Opacity is a percentage and is limited to 0 to 100: 150 acts like 100 and gives the source,
    // -20 acts like 0 and gives the base.
    const Case cases[] = {{100, 220}, {0, 40}, {150, 220}, {-20, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << c.opacity);
        const QorVImage result = base.qorBlend(source, 0, c.opacity, 0, 0);
        ASSERT_TRUE(result.isValid());
        EXPECT_EQ(result.Bands(), 3);
        EXPECT_EQ(bytes(result), std::vector<uint8_t>(18, c.expected));
    }
    // An unsupported mode gives back an invalid image without throwing, so callers have to test
    // isValid before using the result. The next check does the same for a five-band base under a
    // three-band source.
    EXPECT_FALSE(base.qorBlend(source, 2, 100, 0, 0).isValid());
    EXPECT_FALSE(flat(2, 2, 5, 0, VIPS_INTERPRETATION_MULTIBAND)
                     .qorBlend(source, 0, 100, 0, 0).isValid());
}

TEST(QorBlend, BaseTransparencyAddsBandAndChannelMap)
{
    // Only the base has an alpha band; the source is plain RGB and counts as opaque, so the
    // colours become 220 and the alpha stays 255.
    const QorVImage base = withAlpha(flat(2, 2, 3, 40), 255);
    const QorVImage result = base.qorBlend(flat(2, 2, 3, 220), 0, 100, 0, 0);
    ASSERT_EQ(result.Bands(), 4);
    EXPECT_EQ(bytes(result), (std::vector<uint8_t>{220, 220, 220, 255, 220, 220, 220, 255,
                                                   220, 220, 220, 255, 220, 220, 220, 255}));
    const void* data = nullptr;
    size_t size = 0;
    // The blob belongs to the image, so the pointer is good only while result lives.
    ASSERT_EQ(vips_image_get_blob(result.image(), "photoshop-channel-map", &data, &size), 0);
    ASSERT_EQ(size, 128u);
    const auto* map = static_cast<const uint8_t*>(data);
    uint64_t colours = 0, transparency = 0;
    // The fields are copied out with memcpy because the blob is a plain byte pointer whose
    // alignment for 64-bit reads is not known here. They are read in the byte order of the
    // machine.
    std::memcpy(&colours, map + 8, 8);
    std::memcpy(&transparency, map + 16, 8);
    EXPECT_EQ(map[0] | map[1], 0);
    EXPECT_EQ(colours, 7u);
    EXPECT_EQ(transparency, 1u);
}

TEST(QorBlend, MultiplyThenOpacity)
{
    const QorVImage base = flat(4, 4, 3, 128), source = flat(2, 2, 3, 200);
    // Mode 1 multiplies the source with the base before the opacity is applied. At 100 percent the
    // product shows unmixed: 200 · 128 / 255 = 100 in integers.
    const QorVImage result = base.qorBlend(source, 1, 100, 1, 1);
    ASSERT_TRUE(result.isValid());
    const std::vector<uint8_t> got = bytes(result);
    ASSERT_EQ(got.size(), 4u * 4u * 3u);
    EXPECT_EQ(got[0], 128);                          // outside the source: the base
    EXPECT_EQ(got[(1 * 4 + 1) * 3], 200 * 128 / 255);
}

TEST(QorBlend, PlainCompositeValues)
{
    ImagePtr in = memoryImage<uint8_t>(std::vector<uint8_t>(3, 200), 1, 1, 3, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_sRGB);
    ImagePtr base = memoryImage<uint8_t>(std::vector<uint8_t>(3, 100), 1, 1, 3,
                                         VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    ImagePtr none = memoryImage<uint8_t>({0}, 1, 1, 1, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_B_W);
    VipsImage* out = nullptr;
    VipsImage* alpha = nullptr;
    // With both alphas at zero there is no weight to divide by. The result has to be zero in
    // colour and alpha, not a remainder of the inputs 200 and 100.
    ASSERT_EQ(qor_blend(in.get(), none.get(), base.get(), none.get(), &out, &alpha, 1.0, 0, 0,
                        0), 0) << takeError();
    EXPECT_EQ(samplesOf<uint8_t>(out), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(samplesOf<uint8_t>(alpha), std::vector<uint8_t>(1, 0));
    g_object_unref(out);
    g_object_unref(alpha);

    ImagePtr wide = memoryImage<uint16_t>(std::vector<uint16_t>(3, 1000), 1, 1, 3,
                                          VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16);
    ImagePtr opaque = memoryImage<uint16_t>({65535}, 1, 1, 1, VIPS_FORMAT_USHORT,
                                            VIPS_INTERPRETATION_GREY16);
    // An 8-bit source over a 16-bit base gives a 16-bit result. At opacity 0 the source adds
    // nothing, so the base colour 1000 has to come through exactly.
    ASSERT_EQ(qor_blend(in.get(), nullptr, wide.get(), opaque.get(), &out, &alpha, 0.0, 0, 0, 0),
              0) << takeError();
    EXPECT_EQ(samplesOf<uint16_t>(alpha), std::vector<uint16_t>(1, 65025));
    EXPECT_EQ(samplesOf<uint16_t>(out), std::vector<uint16_t>(3, 1000));
    g_object_unref(out);
    g_object_unref(alpha);

    ImagePtr lab = memoryImage<uint8_t>(std::vector<uint8_t>(3, 1), 1, 1, 3, VIPS_FORMAT_UCHAR,
                                        VIPS_INTERPRETATION_LAB);
    ImagePtr cmyk = memoryImage<uint8_t>(std::vector<uint8_t>(4, 1), 1, 1, 4, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_CMYK);
    ImagePtr big = memoryImage<uint8_t>(std::vector<uint8_t>(4, 1), 2, 2, 1, VIPS_FORMAT_UCHAR,
                                        VIPS_INTERPRETATION_B_W);
    struct Case { VipsImage* in; VipsImage* inAlpha; const char* message; };
    // Each case spoils one property: the Lab type, four bands against the three of the base, and
    // an alpha of 2 x 2 for an image of 1 x 1.
    const Case cases[] = {
        {lab.get(), nullptr, "qor_blend: Unsuported image type"},
        {cmyk.get(), nullptr, "qor_blend: Incorrect number of bands"},
        {in.get(), big.get(), "qor_blend: Incorrect image size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Empties the error buffer, so that the text found below comes from this call.
        vips_error_clear();
        EXPECT_EQ(qor_blend(c.in, c.inAlpha, base.get(), nullptr, &out, &alpha, 1.0, 0, 0, 0),
                  -1);
        // out still held the pointer released after the previous call, so a null here shows that a
        // failed call resets its output.
        EXPECT_EQ(out, nullptr);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

TEST(QorBlend, InsertThroughMask)
{
    // Mask polarity matters here: 0 lets the object through and 255 keeps what is underneath.
    const QorVImage base = flat(6, 6, 3, 30), object = flat(2, 2, 3, 200);
    ImagePtr rawMask = memoryImage<uint8_t>({0, 255, 0, 0}, 2, 2, 1, VIPS_FORMAT_UCHAR,
                                            VIPS_INTERPRETATION_B_W);
    const QorVImage mask = owned(rawMask.get());

    // The mask moves with the object. Its 255 is at (1, 0), so with the object at (2, 3) the pixel
    // (3, 3) stays base while the other three become 200.
    const QorVImage inside = base.qorInsert(object, 2, 3, 0, mask);
    ASSERT_EQ(inside.Xsize(), 6);
    const std::vector<uint8_t> got = bytes(inside);
    // Reads the first band of a pixel, which is enough for flat grey colours. The row length is a
    // parameter because it has to be that of the result, not of the base.
    auto at = [&](const std::vector<uint8_t>& v, int width, int x, int y) {
        return v[(size_t(y) * width + x) * 3];
    };
    EXPECT_EQ(at(got, 6, 2, 3), 200);
    EXPECT_EQ(at(got, 6, 3, 3), 30);        // the mask keeps the base there
    EXPECT_EQ(at(got, 6, 3, 4), 200);
    EXPECT_EQ(at(got, 6, 0, 0), 30);

    // Beyond the base the canvas grows to the right and downwards only, white.
    const QorVImage grown = base.qorInsert(object, 4, 5, 0, mask);
    ASSERT_EQ(grown.Xsize(), 6);
    ASSERT_EQ(grown.Ysize(), 7);
    const std::vector<uint8_t> all = bytes(grown);
    EXPECT_EQ(at(all, 6, 4, 6), 200);
    EXPECT_EQ(at(all, 6, 5, 5), 30);        // the mask keeps the base there
    EXPECT_EQ(at(all, 6, 0, 6), 255);       // new canvas is white
}

// Only the part of the object at non-negative coordinates is placed; the base never moves.
TEST(QorBlend, InsertThroughMaskAtNegativePositions)
{
    const QorVImage base = flat(6, 6, 3, 30), object = flat(2, 2, 3, 200);
    // Mask 255 keeps the canvas: the object shows at its pixels (0, 0), (0, 1) and (1, 1).
    ImagePtr rawMask = memoryImage<uint8_t>({0, 255, 0, 0}, 2, 2, 1, VIPS_FORMAT_UCHAR,
                                            VIPS_INTERPRETATION_B_W);
    const QorVImage mask = owned(rawMask.get());
    struct Pixel { int x, y, value; };
    struct Case { int x, y, width, height; std::vector<Pixel> pixels; };
    // At (-1, 2) the object's right column lands in column 0: its upper pixel is masked and leaves
    // 30, its lower one gives 200. At (5, -1) the lower row lands in row 0, where both pixels
    // show, and the width grows to 7. The last three cases leave nothing of the object.
    const Case cases[] = {
        {-1, 2, 6, 6, {{0, 2, 30}, {0, 3, 200}, {1, 3, 30}, {1, 0, 30}, {5, 5, 30}}},
        {-1, 5, 6, 7, {{0, 5, 30}, {0, 6, 200}, {1, 6, 255}, {0, 0, 30}, {5, 0, 30}}},
        {5, -1, 7, 6, {{5, 0, 200}, {6, 0, 200}, {6, 1, 255}, {5, 1, 30}, {0, 0, 30}}},
        {-1, -1, 6, 6, {{0, 0, 200}, {1, 0, 30}, {0, 1, 30}, {5, 5, 30}}},
        {-5, -5, 6, 6, {{0, 0, 30}, {5, 5, 30}}},
        {-2, 3, 6, 6, {{0, 3, 30}, {0, 4, 30}}},
        {3, -2, 6, 6, {{3, 0, 30}, {4, 0, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y);
        const QorVImage placed = base.qorInsert(object, c.x, c.y, 0, mask);
        ASSERT_EQ(placed.Xsize(), c.width);
        ASSERT_EQ(placed.Ysize(), c.height);
        // The row length used below is that of the placed result, which differs from the base in
        // the case that grows to the right.
        const std::vector<uint8_t> got = bytes(placed);
        for (const Pixel& p : c.pixels)
            EXPECT_EQ(got[(size_t(p.y) * c.width + p.x) * 3], p.value) << p.x << "," << p.y;
    }
    // Nothing of the object left: the base itself.
    EXPECT_EQ(base.qorInsert(object, -5, -5, 0, mask).image(), base.image());
}

// Every insert and blend form refuses a position beyond the range under its own name.
TEST(QorBlend, InsertsAndBlendsRefusePositionsOutOfRange)
{
    const QorVImage base = flat(6, 6, 3, 30), object = flat(2, 2, 3, 200);
    const QorVImage mask = flat(2, 2, 1, 0, VIPS_INTERPRETATION_B_W);
    using Place = std::function<QorVImage(const QorVImage&, int, int)>;
    struct Form { const char* name; Place place; const char* message; };
    // The functions share one signature so the same positions can run through each form. The
    // expected prefix shows which operation refused: the insert without expansion and the blend
    // report under their own names.
    const Form forms[] = {
        {"mask",
         [&](const QorVImage& b, int x, int y) { return b.qorInsert(object, x, y, 0, mask); },
         "qor_insert: xy out of range"},
        {"opacity",
         [&](const QorVImage& b, int x, int y) { return b.qorInsert(object, x, y, 0, 100); },
         "qor_insert: xy out of range"},
        {"multiply",
         [&](const QorVImage& b, int x, int y) { return b.qorInsert(object, x, y, 1, 50); },
         "qor_insert: xy out of range"},
        {"no expand",
         [&](const QorVImage& b, int x, int y) {
             return b.qorInsertNoExpand(object, x, y, 1, 50);
         },
         "qor_insert_noexpand: xy out of range"},
        {"blend",
         [&](const QorVImage& b, int x, int y) { return b.qorBlend(object, 0, 50, x, y); },
         "qor_blend: xy out of range"},
        {"blend multiply",
         [&](const QorVImage& b, int x, int y) { return b.qorBlend(object, 1, 50, x, y); },
         "qor_blend: xy out of range"},
    };
    const int limit = 10000000;
    // The integer extremes are included because adding an object's size to them, or negating
    // INT_MIN, would overflow an int; the range check has to come before such arithmetic. The
    // others are exactly one step beyond the limit.
    const int positions[][2] = {
        {INT_MIN, 0},  {0, INT_MIN},  {INT_MAX, 0},        {0, INT_MAX},
        {INT_MIN, 1},  {1, INT_MIN},  {-limit - 1, 0},     {0, limit + 1},
        {limit + 1, 1}, {1, -limit - 1},
    };
    for (const Form& f : forms)
        for (const auto& p : positions) {
            SCOPED_TRACE(testing::Message() << f.name << " at " << p[0] << "," << p[1]);
            // Without this, a message left by an earlier position could satisfy the search below.
            vips_error_clear();
            try {
                f.place(base, p[0], p[1]);
                // Returning normally is the failure here. Even qorBlend, which answers an
                // unsupported mode with an invalid image, throws for a position out of range.
                ADD_FAILURE() << "placed";
            }
            catch (const vips::VError& e) {
                EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
            }
        }
    vips_error_clear();

    // The ends of the range pass the check.
    for (const Form& f : forms)
        for (const auto& p : {std::pair(-limit, 1), std::pair(limit, 1), std::pair(1, -limit),
                              std::pair(1, limit)}) {
            SCOPED_TRACE(testing::Message() << f.name << " at " << p.first << "," << p.second);
            // A canvas stretched to the limit may still fail for other reasons, so an exception is
            // allowed as long as it is not the range message.
            try {
                f.place(base, p.first, p.second);
            }
            catch (const vips::VError& e) {
                EXPECT_EQ(std::string(e.what()).find("xy out of range"), std::string::npos);
            }
            vips_error_clear();
        }
    // At the lowest permitted x nothing of the object remains, and the masked insert hands back
    // the very same image, compared here by pointer.
    EXPECT_EQ(base.qorInsert(object, -limit, 0, 0, mask).image(), base.image());
}

TEST(QorBlend, InsertWithOpacity)
{
    const QorVImage page = flat(10, 10, 3, 50), object = flat(2, 2, 3, 250);
    const QorVImage result = page.qorInsert(object, 5, 6, 0, 50);
    ASSERT_EQ(result.Xsize(), 10);
    const std::vector<uint8_t> got = bytes(result);
    EXPECT_EQ(got[0], 50);
    const int mixed = got[(6 * 10 + 5) * 3];
    // Half opacity falls between 127 and 128 in eight bits: (250 · 127 + 50 · 128) / 255 is 149 in
    // integers, and the tolerance of 1 leaves the rounding open.
    EXPECT_NEAR(mixed, (250 * 127 + 128 * 50) / 255, 1);
    // At (9, 9) one of the four object pixels fits the page, and at full opacity it shows the
    // object's own value.
    const QorVImage fixed = page.qorInsertNoExpand(object, 9, 9, 0, 100);
    EXPECT_EQ(fixed.Xsize(), 10);
    EXPECT_EQ(bytes(fixed)[(9 * 10 + 9) * 3], 250);
    // A blend that is not made leaves nothing to insert.
    EXPECT_THROW(page.qorInsert(object, 1, 1, 3, 50), vips::VError);
}

TEST(QorBlend, ObjectsOffTheBase)
{
    {
        SCOPED_TRACE("uchar");
        checkObjectsOffTheBase<uint8_t>(VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB);
    }
    {
        SCOPED_TRACE("ushort");
        checkObjectsOffTheBase<uint16_t>(VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16);
    }
    // Over a base with transparency every pixel of the blend is what the reference gives
    // where the source misses the base, transparency band included.
    const QorVImage base = withAlpha(flat(6, 6, 3, 40), 128), object = flat(2, 2, 3, 220);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // The source covers pixel (5, 5) alone here, so the first four samples are an untouched
        // pixel as the blend writes it, which need not equal the base's own samples.
        const std::vector<uint8_t> ref = bytes(base.qorBlend(object, mode, 50, 5, 5));
        ASSERT_EQ(ref.size(), 6u * 6u * 4u);
        // Makes sure the source does change the alpha where it lies; otherwise the comparison of
        // the alpha band below would prove nothing.
        ASSERT_NE(ref[(5 * 6 + 5) * 4 + 3], ref[3]);
        std::vector<uint8_t> expected;
        for (int i = 0; i < 36; ++i)
            expected.insert(expected.end(), ref.begin(), ref.begin() + 4);
        // One position on each side: right, left, above and below.
        for (const auto& p : {std::pair(6, 0), std::pair(-2, 3), std::pair(1, -2),
                              std::pair(4, 9)}) {
            SCOPED_TRACE(testing::Message() << "at " << p.first << "," << p.second);
            const QorVImage blended = base.qorBlend(object, mode, 50, p.first, p.second);
            ASSERT_EQ(blended.Bands(), 4);
            EXPECT_EQ(bytes(blended), expected);
        }
    }
}

// Grey and ink pages: the blend keeps the page's bands and depth, in both modes, and each band
// is blended on its own, so the blended object goes back into the page. The object comes in the
// page's space, whatever its tag.
template <class T>
void checkBandwiseBlend(int bands, VipsBandFormat format, VipsInterpretation type,
                        VipsInterpretation objectType)
{
    // Band values differ, so mixed-up bands would show. In 8 bits the page holds 76, 102 and so on
    // upwards, the ink 229, 204 and so on downwards.
    const double white = std::numeric_limits<T>::max();
    std::vector<T> page, ink;
    for (int i = 0; i < 36; ++i)
        for (int b = 0; b < bands; ++b)
            page.push_back(T(white * (0.3 + 0.1 * b)));
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < bands; ++b)
            ink.push_back(T(white * (0.9 - 0.1 * b)));
    ImagePtr rawPage = memoryImage<T>(page, 6, 6, bands, format, type);
    ImagePtr rawObject = memoryImage<T>(ink, 2, 2, bands, format, objectType);
    const QorVImage base = owned(rawPage.get()), object = owned(rawObject.get());
    for (int mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const QorVImage blended = base.qorBlend(object, mode, 50, 2, 2);
        // Bands, format and type are compared with the page because the object may carry another
        // tag, which must not leak into the result.
        ASSERT_TRUE(blended.isValid());
        EXPECT_EQ(blended.Bands(), bands);
        EXPECT_EQ(blended.BandFmt(), format);
        EXPECT_EQ(blended.Type(), type);
        // Goes through the insert as well, since that has to accept the blended object back into a
        // page of the same bands and depth.
        const QorVImage inserted = base.qorInsert(object, 2, 2, mode, 50);
        ASSERT_EQ(inserted.Bands(), bands);
        const std::vector<T> got = samplesOf<T>(inserted.image());
        for (int b = 0; b < bands; ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            const double under = page[b], over = ink[b];
            const double source = mode == 1 ? over * under / white : over;
            // For band 0 in 8 bits, mode 0 expects 76 + (229 - 76) / 2 = 152.5. In mode 1 the
            // source is first 229 · 76 / 255, about 68.3, and the result about 72.1. The tolerance
            // is one 8-bit step plus one: 2 in 8 bits, 258 in 16.
            EXPECT_NEAR(got[(2 * 6 + 2) * bands + b], under + (source - under) * 0.5,
                        white / 255 + 1);
            // Pixel (0, 0) lies outside the object and has to keep the page's value exactly.
            EXPECT_EQ(got[b], page[b]);
        }
    }
}

TEST(QorBlend, GreyAndInkPagesAreBlendedBandByBand)
{
    struct Case { const char* name; int bands; bool wide; VipsInterpretation type, objectType; };
    // Two cases give the object an RGB or grey tag on an ink page of the same band count. The tag
    // must neither trigger a conversion nor cause a refusal.
    const Case cases[] = {
        {"grey 8", 1, false, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_B_W},
        {"grey 16", 1, true, VIPS_INTERPRETATION_GREY16, VIPS_INTERPRETATION_GREY16},
        {"five inks, tagged RGB", 5, false, VIPS_INTERPRETATION_MULTIBAND,
         VIPS_INTERPRETATION_sRGB},
        {"three inks 16", 3, true, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
        {"three inks, tagged grey", 3, false, VIPS_INTERPRETATION_MULTIBAND,
         VIPS_INTERPRETATION_B_W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sample type is a template argument, so the flag in the table has to be turned into
        // one of two instantiations here.
        if (c.wide)
            checkBandwiseBlend<uint16_t>(c.bands, VIPS_FORMAT_USHORT, c.type, c.objectType);
        else
            checkBandwiseBlend<uint8_t>(c.bands, VIPS_FORMAT_UCHAR, c.type, c.objectType);
    }
    // A source of another band count than the ink page is not blended.
    EXPECT_FALSE(flat(4, 4, 5, 40, VIPS_INTERPRETATION_MULTIBAND)
                     .qorBlend(flat(2, 2, 4, 200, VIPS_INTERPRETATION_MULTIBAND), 1, 50, 0, 0)
                     .isValid());
}
