// QorCompositionTest.cpp (qorVips tests)
// Inserting into a canvas, multiply and screen, inverting and reordering bands.

#include "QorOperations.h"
#include "QorVImage.h"

#include "LayerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <random>

using testing::HasSubstr;

namespace
{

// Adds nothing to LayerTest; it only gives the tests in this file a suite name of their own.
class QorComposition : public LayerTest
{
};

// An image of one value. The width is widened before the multiplication, so the sample count is
// worked out in size_t.
QorVImage constant(uint8_t value, int width, int height, int bands = 3)
{
    return QorVImage(imageOf(std::vector<uint8_t>(size_t(width) * height * bands, value), width,
                             height, bands));
}

// The handle owns what imageOf made.
QorVImage owned(VipsImage* image)
{
    QorVImage handle(image);
    QorVImage copy;
    handle.write(copy);
    g_object_unref(image);
    return copy;
}

} // namespace

// The 10 x 10 image lies 5 pixels left of and above the 20 x 20 canvas, so the output is 20 + 5 =
// 25 pixels each way. The offsets of 5 tell where the canvas's own corner now lies.
TEST_F(QorComposition, InsertGrowsTheCanvasAndPaintsWhiteWhereNothingLies)
{
    QorVImage main = owned(imageOf(std::vector<uint8_t>(20 * 20 * 3, 100), 20, 20, 3));
    QorVImage sub = owned(imageOf(std::vector<uint8_t>(10 * 10 * 3, 50), 10, 10, 3));
    QorVImage out = main.qorInsert(sub, -5, -5);
    ASSERT_EQ(out.Xsize(), 25);
    ASSERT_EQ(out.Ysize(), 25);
    EXPECT_EQ(out.image()->Xoffset, 5);
    EXPECT_EQ(out.image()->Yoffset, 5);
    const std::vector<uint8_t> px = samplesOf<uint8_t>(out.image());
    ASSERT_EQ(px.size(), size_t(25 * 25 * 3));
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x) {
            // The image covers 0 to 9, the canvas 5 to 24, and the image wins where they overlap.
            // That leaves two white corners, for example x = 12, y = 2, which is right of the
            // image and above the canvas.
            int expected = 255;
            if (x < 10 && y < 10)
                expected = 50;
            else if (x >= 5 && y >= 5)
                expected = 100;
            for (int b = 0; b < 3; ++b)
                ASSERT_EQ(px[(size_t(y) * 25 + x) * 3 + b], expected) << x << "," << y;
        }
}

// A position may reach 10,000,000 in either direction, that value included, and one more is
// refused. The accepted row makes a huge image, but only its header: no pixel is ever asked for.
TEST_F(QorComposition, InsertChecks)
{
    OwnedImage main(imageOf(std::vector<uint8_t>(4 * 4, 1), 4, 4, 1));
    OwnedImage sub(imageOf(std::vector<uint8_t>(2 * 2, 2), 2, 2, 1));
    OwnedImage wide(imageOf(std::vector<uint16_t>(2 * 2, 2), 2, 2, 1));
    // A new image without pixels or format, which therefore differs from the 8-bit canvas.
    OwnedImage undefined;
    OwnedImage rad(imageOf(std::vector<uint8_t>(4 * 4, 1), 4, 4, 1));
    rad->Coding = VIPS_CODING_RAD;
    OwnedImage radSub(imageOf(std::vector<uint8_t>(2 * 2, 1), 2, 2, 1));
    // Both images get the same coding, so they match each other and only the check on the coding
    // itself can refuse them.
    radSub->Coding = VIPS_CODING_RAD;

    // The two operations share this signature, so one table can hold calls to either.
    typedef int (*InsertFn)(VipsImage*, VipsImage*, VipsImage*, int, int);
    struct Case { const char* name; InsertFn fn; VipsImage* main; VipsImage* sub; int x; int y;
                  const char* message; };
    // A null message marks the row that has to succeed.
    const Case cases[] = {
        {"qor_insert", qor_insert, main, sub, -10000000, 10000000, nullptr},
        {"qor_insert", qor_insert, main, sub, 10000001, 0, "qor_insert: xy out of range"},
        {"qor_insert", qor_insert, main, sub, 0, -10000001, "qor_insert: xy out of range"},
        {"qor_insert", qor_insert, main, wide, 0, 0, "qor_insert: inputs differ in format"},
        {"qor_insert", qor_insert, main, undefined, 0, 0, "qor_insert: inputs differ in format"},
        {"qor_insert", qor_insert, rad, radSub, 0, 0,
         "qor_insert: input should be uncoded or IM_CODING_LABQ"},
        {"noexpand", qor_insert_noexpand, main, sub, 10000001, 0,
         "qor_insert_noexpand: xy out of range"},
        {"noexpand", qor_insert_noexpand, main, wide, 0, 0,
         "qor_insert_noexpand: inputs differ in format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.x << "," << c.y);
        OwnedImage out;
        if (!c.message) {
            EXPECT_EQ(c.fn(c.main, c.sub, out, c.x, c.y), 0) << takeError();
            continue;
        }
        EXPECT_EQ(c.fn(c.main, c.sub, out, c.x, c.y), -1);
        EXPECT_THAT(takeError(), HasSubstr(c.message));
    }
    // The C++ method reports the same refusal as an exception; the text it leaves in the error
    // buffer is then removed.
    EXPECT_THROW(QorVImage(main.get()).qorInsert(QorVImage(wide.get()), 0, 0), vips::VError);
    takeError();
}

// Each canvas is two pixels wide and the inserted pixel lies at x = 3, so the output has four
// pixels and the one at x = 2 is covered by neither. That pixel has to be white in the canvas's
// own kind.
TEST_F(QorComposition, WhiteOfEachKindWhereTheCanvasGrows)
{
    OwnedImage white16, labs, labq, sub16, subS, subQ;
    ASSERT_EQ(qor_white(white16, 2, 1, 2, 1, 1, 16), 0);
    ASSERT_EQ(qor_whiteLab(labs, 2, 1, 1, 1, 0, 16), 0);
    ASSERT_EQ(qor_whiteLab(labq, 2, 1, 1, 1, 2, 8), 0);
    OwnedImage small16(imageOf(std::vector<uint16_t>(2, 7), 1, 1, 2));
    OwnedImage smallS(imageOf(std::vector<int16_t>{1, 2, 3}, 1, 1, 3));
    OwnedImage smallQ(imageOf(std::vector<uint8_t>{1, 2, 3, 4}, 1, 1, 4));
    // Set by hand, since imageOf makes an uncoded image and the coding has to match the canvas.
    smallQ->Coding = VIPS_CODING_LABQ;
    // The main's header comes first: the white follows the canvas' kind.
    ASSERT_EQ(qor_insert(white16, small16, sub16, 3, 0), 0);
    ASSERT_EQ(qor_insert(labs, smallS, subS, 3, 0), 0);
    ASSERT_EQ(qor_insert(labq, smallQ, subQ, 3, 0), 0);
    EXPECT_EQ(samplesOf<uint16_t>(sub16),
              (std::vector<uint16_t>{65535, 65535, 65535, 65535, 65535, 65535, 7, 7}));
    // White in LabS is lightness 32767 with a and b at 0. In LabQ lightness has 10 bits, so white
    // is 1023: the upper eight bits give 255 and the lower two, at the top of the fourth byte,
    // give 192.
    EXPECT_EQ(samplesOf<int16_t>(subS),
              (std::vector<int16_t>{32767, 0, 0, 32767, 0, 0, 32767, 0, 0, 1, 2, 3}));
    EXPECT_EQ(samplesOf<uint8_t>(subQ), (std::vector<uint8_t>{255, 0, 0, 192, 255, 0, 0, 192,
                                                              255, 0, 0, 192, 1, 2, 3, 4}));
}

// The image at 4, -2 covers columns 4 to 7 and rows -2 to 1. Cut to the canvas of 6 x 4 this
// leaves columns 4 and 5 of the first two rows.
TEST_F(QorComposition, InsertNoExpandKeepsTheMainsSize)
{
    QorVImage main = owned(imageOf(std::vector<uint8_t>(6 * 4, 10), 6, 4, 1));
    QorVImage sub = owned(imageOf(std::vector<uint8_t>(4 * 4, 20), 4, 4, 1));
    QorVImage out = main.qorInsertNoExpand(sub, 4, -2);
    ASSERT_EQ(out.Xsize(), 6);
    ASSERT_EQ(out.Ysize(), 4);
    EXPECT_EQ(samplesOf<uint8_t>(out.image()),
              (std::vector<uint8_t>{10, 10, 10, 10, 20, 20,  10, 10, 10, 10, 20, 20,
                                    10, 10, 10, 10, 10, 10,  10, 10, 10, 10, 10, 10}));
}

// Painter's model of insert-many: white, the main at its place, each image over it in order.
// The larger rounds span many tiles of libvips' scheduler, so every region case occurs.
TEST_F(QorComposition, InsertManyPaintsInListOrderAndGrowsInEveryDirection)
{
    // A fixed seed, so that every run has the same rounds and a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const bool large = round % 2 == 1;
        const int mw = large ? 700 : 150, mh = large ? 450 : 90;
        // The first round has an empty list, for which the output has to be the canvas alone; the
        // others have 1 to 7 images.
        const int n = round == 0 ? 0 : int(random() % 7) + 1;
        QorVImage main = constant(200, mw, mh, 1);
        std::vector<QorVImage> images;
        std::vector<int> xs, ys;
        for (int i = 0; i < n; ++i) {
            // Some images are placed again: one input of the insert, read at several places.
            if (i > 0 && random() % 3 == 0) {
                images.push_back(images[random() % size_t(i)]);
                // For the canvas of 150 x 90 this gives x from -90 to 171 and y from -67 to 112,
                // so an image may stick out on each side or miss the canvas altogether. The
                // remainder is cast to int before the subtraction, because unsigned arithmetic
                // would wrap instead of going negative.
                xs.push_back(int(random() % (mw * 7 / 4)) - mw * 3 / 5);
                ys.push_back(int(random() % (mh * 2)) - mh * 3 / 4);
                continue;
            }
            const int w = 1 + int(random() % (mw * 4 / 5)), h = 1 + int(random() % (mh * 9 / 10));
            std::vector<uint8_t> px(size_t(w) * h);
            for (size_t k = 0; k < px.size(); ++k)
                px[k] = uint8_t(i * 30 + k % 17);
            images.push_back(owned(imageOf(px, w, h, 1)));
            xs.push_back(int(random() % (mw * 7 / 4)) - mw * 3 / 5);
            ys.push_back(int(random() % (mh * 2)) - mh * 3 / 4);
        }
        QorVImage out = main.qorInsertMany(images.data(), xs.data(), ys.data(), n);
        // The smallest rectangle around the canvas and all images. It starts from the canvas, so
        // the output is never smaller than that; an image at x = -20 makes left -20 and the X
        // offset 20.
        int left = 0, top = 0, right = mw, bottom = mh;
        for (int i = 0; i < n; ++i) {
            left = std::min(left, xs[i]);
            top = std::min(top, ys[i]);
            right = std::max(right, xs[i] + images[i].Xsize());
            bottom = std::max(bottom, ys[i] + images[i].Ysize());
        }
        const int w = right - left, h = bottom - top;
        ASSERT_EQ(out.Xsize(), w);
        ASSERT_EQ(out.Ysize(), h);
        EXPECT_EQ(out.image()->Xoffset, -left);
        EXPECT_EQ(out.image()->Yoffset, -top);
        // The canvas's pixels at their place and, outside it, as far as the canvas reaches
        // from the output's corner; white only beyond that.
        std::vector<uint8_t> model(size_t(w) * h, 255);
        // First the canvas laid at the output's corner, then at its true place. The two coincide
        // unless an image reaches out to the left or above.
        for (int y = 0; y < std::min(h, mh); ++y)
            for (int x = 0; x < std::min(w, mw); ++x)
                model[size_t(y) * w + x] = 200;
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x)
                model[size_t(y - top) * w + (x - left)] = 200;
        // Painted in list order, so that a later image covers an earlier one, and moved by left
        // and top from canvas to output coordinates.
        for (int i = 0; i < n; ++i) {
            const std::vector<uint8_t> px = samplesOf<uint8_t>(images[i].image());
            for (int y = 0; y < images[i].Ysize(); ++y)
                for (int x = 0; x < images[i].Xsize(); ++x)
                    model[size_t(ys[i] + y - top) * w + (xs[i] + x - left)] =
                        px[size_t(y) * images[i].Xsize() + x];
        }
        ASSERT_EQ(samplesOf<uint8_t>(out.image()), model);
    }
}

// Tiles on a canvas that holds them all, as the page composition places them.
TEST_F(QorComposition, InsertManyOfTilesInsideTheCanvas)
{
    const int mw = 1000, mh = 700;
    QorVImage main = constant(7, mw, mh, 1);
    std::vector<QorVImage> images;
    std::vector<int> xs, ys;
    std::vector<uint8_t> model(size_t(mw) * mh, 7);
    for (int i = 0; i < 12; ++i) {
        // The tiles grow while their distance stays 230 across, so in the last row they overlap:
        // tile 8 is 254 wide and reaches under tile 9. The order of painting therefore counts here
        // too.
        const int w = 150 + 13 * i, h = 120 + 7 * i, x = (i % 4) * 230 + 11, y = (i / 4) * 210 + 5;
        images.push_back(constant(uint8_t(20 + i), w, h, 1));
        xs.push_back(x);
        ys.push_back(y);
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                model[size_t(yy) * mw + xx] = uint8_t(20 + i);
    }
    QorVImage out = main.qorInsertMany(images.data(), xs.data(), ys.data(), 12);
    ASSERT_EQ(out.Xsize(), mw);
    EXPECT_EQ(samplesOf<uint8_t>(out.image()), model);
}

// One image placed many times is one input of the insert: libvips links it to the output once
// (each new region walks those links), and every place shows it.
TEST_F(QorComposition, InsertManyReadsAnImagePlacedManyTimesAsOneInput)
{
    const int mw = 600, mh = 400, n = 60;
    QorVImage main = constant(7, mw, mh, 1);
    std::vector<uint8_t> px(40 * 30);
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = uint8_t(k % 251);
    const QorVImage image = owned(imageOf(px, 40, 30, 1));
    // Sixty handles to one image. The insert has to recognise them as the same input.
    std::vector<QorVImage> images(n, image);
    std::vector<int> xs, ys;
    std::vector<uint8_t> model(size_t(mw) * mh, 7);
    for (int i = 0; i < n; ++i) {
        // Spreads the places over the canvas, and the remainder keeps each image of 40 x 30
        // completely inside it. Where places overlap, the later one is painted last, in the model
        // as in the insert.
        xs.push_back(i * 97 % (mw - 40));
        ys.push_back(i * 53 % (mh - 30));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                model[size_t(ys[i] + y) * mw + xs[i] + x] = px[size_t(y) * 40 + x];
    }
    QorVImage out = main.qorInsertMany(images.data(), xs.data(), ys.data(), n);
    // Two inputs, the canvas and the image, in spite of sixty places; seen from the image there is
    // a single output.
    EXPECT_EQ(g_slist_length(out.image()->upstream), 2u);
    EXPECT_EQ(g_slist_length(image.image()->downstream), 1u);
    EXPECT_EQ(samplesOf<uint8_t>(out.image()), model);
}

namespace
{

// How many sequences of the counted images are open, and the most that were at once.
struct OpenSequences
{
    int open = 0;
    int most = 0;
};

// Counts the sequence as open before it updates the maximum, so the maximum includes this one.
// Then vips_start_one opens a region on the input passed as a.
void* startCounted(VipsImage* out, void* a, void* b)
{
    auto* count = static_cast<OpenSequences*>(b);
    count->most = std::max(count->most, ++count->open);
    return vips_start_one(out, a, b);
}

// The counterpart of startCounted: takes the sequence off the count and lets vips_stop_one release
// its region.
int stopCounted(void* seq, void* a, void* b)
{
    --static_cast<OpenSequences*>(b)->open;
    return vips_stop_one(seq, a, b);
}

// Prepares the same area of the input and points the output region at its memory, so the pixels
// pass through without a copy. A failure of either step gives a result other than 0, which makes
// the region fail.
int generateCounted(VipsRegion* out, void* seq, void*, void*, gboolean*)
{
    auto* in = static_cast<VipsRegion*>(seq);
    return vips_region_prepare(in, &out->valid) ||
        vips_region_region(out, in, &out->valid, out->valid.left, out->valid.top);
}

// The image's pixels through an operation that counts its open sequences.
QorVImage counted(const QorVImage& image, OpenSequences& count)
{
    QorVImage out;
    if (vips_image_pipelinev(out.image(), VIPS_DEMAND_STYLE_SMALLTILE, image.image(), nullptr) ||
        vips_image_generate(out.image(), startCounted, generateCounted, stopCounted,
                            image.image(), &count))
        ADD_FAILURE() << vips_error_buffer();
    // The pipeline reads from image later on, so the result holds on to it even after the caller's
    // handle is gone.
    out.addref(image);
    return out;
}

} // namespace

// The insert lets go of an image's region once a tile is made: read tile by tile down a column
// of 48 distinct images, it holds one image's pipeline open between tiles (two while it moves
// from one to the next), not every one it read, and shows each image at its place.
TEST_F(QorComposition, InsertManyLetsGoOfTheImagesATileLeaves)
{
    const int side = 16, n = 48;
    const QorVImage main = constant(7, side, side * n, 1);
    OpenSequences count;
    std::vector<QorVImage> images;
    std::vector<int> xs, ys;
    for (int i = 0; i < n; ++i) {
        // Each image is a pipeline of its own; a shared one would be a single input and leave
        // nothing to let go of.
        images.push_back(counted(constant(uint8_t(10 + i), side, side, 1), count));
        xs.push_back(0);
        ys.push_back(i * side);
    }
    const QorVImage out = main.qorInsertMany(images.data(), xs.data(), ys.data(), n);
    VipsRegion* region = vips_region_new(out.image());
    for (int i = 0; i < n; ++i) {
        // Covers exactly image i, so each step leaves one image behind and needs one new one.
        VipsRect tile{0, i * side, side, side};
        ASSERT_EQ(vips_region_prepare(region, &tile), 0) << vips_error_buffer();
        // The last pixel of the tile, at its lower right corner, has to carry the value of image
        // i.
        EXPECT_EQ(*VIPS_REGION_ADDR(region, side - 1, i * side + side - 1), 10 + i);
        EXPECT_LE(count.open, 1) << "tile " << i;
    }
    g_object_unref(region);
    // Once the region is released, the insert holds no sequence open any more.
    EXPECT_EQ(count.open, 0);
    // The maximum also covers the moments within a step, when the next image is opened before the
    // former one is let go.
    EXPECT_LE(count.most, 2);
}

// A view shows its image's pixels and header, is not linked from it, and keeps it open.
TEST_F(QorComposition, ViewShowsItsImageWithoutALinkFromIt)
{
    std::vector<uint8_t> px(300 * 200 * 3);
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = uint8_t(k * 7 % 253);
    // Declared outside the block, so the view is used after the image's own handle is gone.
    QorVImage view;
    {
        QorVImage image = owned(imageOf(px, 300, 200, 3));
        // A header value changed before the view is made, so that the view can be seen to take it
        // over.
        image.image()->Xres = 4;
        // The links are counted before and after, since writing the image in owned may have left
        // some already.
        const unsigned links = g_slist_length(image.image()->downstream);
        view = image.qorView();
        EXPECT_EQ(g_slist_length(image.image()->downstream), links);
        EXPECT_EQ(view.image()->upstream, nullptr);
    }
    ASSERT_EQ(view.Xsize(), 300);
    ASSERT_EQ(view.Ysize(), 200);
    ASSERT_EQ(view.Bands(), 3);
    EXPECT_EQ(view.Xres(), 4);
    // Compared with an image made anew from the same bytes, as the first one is out of reach by
    // now. The area starts away from the corner, so a shifted origin would show.
    EXPECT_EQ(samplesOf<uint8_t>(view.extract_area(10, 20, 200, 150).image()),
              samplesOf<uint8_t>(owned(imageOf(px, 300, 200, 3)).extract_area(10, 20, 200, 150)
                                     .image()));
}

// Where no image lies the output shows the canvas, also where the output grew past it: as far
// as the canvas reaches from the output's corner, white only beyond that.
TEST_F(QorComposition, InsertManyKeepsTheCanvasColourOutsideTheImages)
{
    struct Case { const char* name; int x, y; };
    const Case cases[] = {
        {"left", -10, 0}, {"above", 0, -7}, {"left and above", -10, -7}, {"inside", 3, 2},
    };
    const int mw = 20, mh = 16, iw = 4, ih = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QorVImage main = constant(128, mw, mh, 1);
        QorVImage image = constant(9, iw, ih, 1);
        int x = c.x, y = c.y;
        QorVImage out = main.qorInsertMany(&image, &x, &y, 1);
        // With the image at -10, -7 the output is 30 x 23 and the canvas starts at 10, 7 in it.
        const int left = std::min(0, c.x), top = std::min(0, c.y);
        const int w = std::max(mw, c.x + iw) - left, h = std::max(mh, c.y + ih) - top;
        ASSERT_EQ(out.Xsize(), w);
        ASSERT_EQ(out.Ysize(), h);
        const std::vector<uint8_t> px = samplesOf<uint8_t>(out.image());
        for (int oy = 0; oy < h; ++oy)
            for (int ox = 0; ox < w; ++ox) {
                const bool onImage = ox >= c.x - left && ox < c.x - left + iw &&
                                     oy >= c.y - top && oy < c.y - top + ih;
                // No upper bounds are needed: the image never reaches past the right or lower
                // edge, so the canvas runs to the end of the output.
                const bool onMain = ox >= -left && oy >= -top;
                const bool fromCorner = ox < mw && oy < mh;
                // White is left only when the output grew both ways. At 25, 3 the point lies above
                // the canvas and past column 19, so it is 255; at 5, 3 it lies within 20 x 16 of
                // the corner and is 128.
                const int expected = onImage ? 9 : onMain || fromCorner ? 128 : 255;
                ASSERT_EQ(px[size_t(oy) * w + ox], expected) << ox << "," << oy;
            }
    }
}

// The faults sit at the second place of the list, so a check of the first image alone would miss
// them. The first call is expected to name the format; with a matching image there, the position
// is what remains.
TEST_F(QorComposition, InsertManyChecksEveryImage)
{
    OwnedImage main(imageOf(std::vector<uint8_t>(16, 1), 4, 4, 1));
    OwnedImage good(imageOf(std::vector<uint8_t>(4, 2), 2, 2, 1));
    OwnedImage bad(imageOf(std::vector<uint8_t>(8, 2), 2, 2, 2));
    VipsImage* images[] = {good, bad};
    int xs[] = {0, 0}, ys[] = {0, 10000001};
    OwnedImage a, b;
    EXPECT_EQ(qor_insert_many(main, images, a, xs, ys, 2), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_insert_many: inputs differ in format"));
    images[1] = good;
    EXPECT_EQ(qor_insert_many(main, images, b, xs, ys, 2), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_insert_many: xy out of range"));
}

// Masked images of insert-many give the bytes of one masked insert each, in order, over a main
// of 8 and 16 bits: overlapping, over and under images painted whole, repeated, and with masks
// that keep nothing, everything and some of each. The main spans many tiles of the scheduler.
template <class T>
void checkMaskedInsertMany(uint32_t seed)
{
    std::mt19937 random(seed);
    const int mw = 600, mh = 420, bands = 3;
    // The largest sample value, 255 or 65535. The patterns take remainders by this value plus one,
    // worked out in size_t so that it does not wrap to 0.
    const T top = std::numeric_limits<T>::max();
    std::vector<T> mainPx(size_t(mw) * mh * bands);
    for (size_t k = 0; k < mainPx.size(); ++k)
        mainPx[k] = T(k * 7919 % (size_t(top) + 1));
    const QorVImage main = owned(imageOf(mainPx, mw, mh, bands, VIPS_INTERPRETATION_sRGB));
    const int n = 14;
    std::vector<QorVImage> images, masks;
    std::vector<int> xs, ys;
    std::vector<bool> masked;
    for (int i = 0; i < n; ++i) {
        // About every fourth entry repeats an earlier one with the same mask and the same choice
        // of masked or whole, at a new place.
        if (i > 0 && random() % 4 == 0) {
            const size_t again = random() % size_t(i);
            images.push_back(images[again]);
            masks.push_back(masks[again]);
            masked.push_back(masked[again]);
        }
        else {
            const int w = 1 + int(random() % 300), h = 1 + int(random() % 260);
            std::vector<T> px(size_t(w) * h * bands);
            for (size_t k = 0; k < px.size(); ++k)
                px[k] = T((k * 31 + size_t(i) * 4099) % (size_t(top) + 1));
            std::vector<uint8_t> alpha(size_t(w) * h);
            // One time in four the mask is 0 throughout, one time in four 255, and otherwise a
            // ramp through all values.
            const int kind = int(random() % 4);
            for (size_t k = 0; k < alpha.size(); ++k)
                alpha[k] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(k * 13 % 256);
            images.push_back(owned(imageOf(px, w, h, bands, VIPS_INTERPRETATION_sRGB)));
            // A mask is made for every image, used or not, so that the three lists keep the same
            // indexes.
            masks.push_back(owned(imageOf(alpha, w, h, 1, VIPS_INTERPRETATION_B_W)));
            masked.push_back(random() % 3 != 0);
        }
        // The position runs from 0 to the space left beside the image, so no image reaches past
        // the canvas and the output keeps its size.
        xs.push_back(int(random() % unsigned(mw - images.back().Xsize() + 1)));
        ys.push_back(int(random() % unsigned(mh - images.back().Ysize() + 1)));
    }
    // One masked image over the whole main, above an opaque one over it too.
    images.push_back(owned(imageOf(std::vector<T>(mainPx.size(), T(top / 3)), mw, mh, bands,
                                   VIPS_INTERPRETATION_sRGB)));
    masks.push_back(owned(imageOf(std::vector<uint8_t>(size_t(mw) * mh, 0), mw, mh, 1)));
    // Painted whole, so its mask of zeros is never handed over; the mask only keeps the lists in
    // step.
    masked.push_back(false);
    // The canvas itself is also an image of the list here, read through a mask of 100 throughout.
    images.push_back(main);
    masks.push_back(owned(imageOf(std::vector<uint8_t>(size_t(mw) * mh, 100), mw, mh, 1)));
    masked.push_back(true);
    xs.insert(xs.end(), {0, 0});
    ys.insert(ys.end(), {0, 0});

    QorVImage model = main;
    // Holds pointers into masks, so it can be filled only when that list no longer grows; another
    // push_back could move the elements.
    std::vector<QorVImage*> maskOf(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Each insert works on the result of the one before. The single insert takes its mask the
        // other way round than insert-many, hence the inverted one; an image without a mask is
        // inserted plainly, and insert-many gets a null pointer for it.
        model = masked[i] ? model.qorInsert(images[i], xs[i], ys[i], 0, masks[i].invert())
                          : model.qorInsert(images[i], xs[i], ys[i]);
        maskOf[i] = masked[i] ? &masks[i] : nullptr;
    }
    const QorVImage out = main.qorInsertMany(images.data(), maskOf.data(), xs.data(), ys.data(),
                                             int(images.size()));
    ASSERT_EQ(out.Xsize(), mw);
    ASSERT_EQ(out.Ysize(), mh);
    EXPECT_EQ(out.BandFmt(), main.BandFmt());
    EXPECT_EQ(out.Type(), main.Type());
    EXPECT_EQ(samplesOf<T>(out.image()), samplesOf<T>(model.image()));
}

// The sample type has no part in the random numbers drawn, so for one seed both depths get the
// same places, sizes and masks.
TEST_F(QorComposition, InsertManyBlendsThroughMasksAsOneMaskedInsertEach)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        checkMaskedInsertMany<uint8_t>(seed);
        checkMaskedInsertMany<uint16_t>(seed);
    }
}

// Over a main of 16 bits a mask may have 16 bits: each sample is blended with the mask's share
// of 65 535, rounded once.
TEST_F(QorComposition, InsertManyBlendsThroughSixteenBitMasksAtTheirDepth)
{
    // Read column by column: six samples with their canvas value, image value and weight. The
    // weights include both ends, 0 and 65535, and the values next to them.
    const std::vector<uint16_t> under = {60000, 60000, 1000, 40000, 65535, 0};
    const std::vector<uint16_t> over = {1000, 1000, 60000, 7, 0, 65535};
    const std::vector<uint16_t> mask = {0, 1, 32768, 65534, 65535, 32963};
    const QorVImage main = owned(imageOf(under, 3, 2, 1, VIPS_INTERPRETATION_GREY16));
    QorVImage image = owned(imageOf(over, 3, 2, 1, VIPS_INTERPRETATION_GREY16));
    QorVImage weights = owned(imageOf(mask, 3, 2, 1, VIPS_INTERPRETATION_GREY16));
    QorVImage* masks[] = {&weights};
    int x = 0, y = 0;
    const QorVImage out = main.qorInsertMany(&image, masks, &x, &y, 1);
    const std::vector<uint16_t> px = samplesOf<uint16_t>(out.image());
    ASSERT_EQ(px.size(), under.size());
    for (size_t i = 0; i < px.size(); ++i) {
        // The products reach 65535 x 65535, more than 32 signed bits hold, hence 64-bit
        // arithmetic.
        const int64_t v = mask[i];
        // Adding 32768, half the divisor, rounds to the nearest level. The third sample gives 1000
        // + 59000 x 32768 / 65535 = 30500.45 and so 30500; a weight of 0 gives exactly the canvas
        // and 65535 exactly the image.
        const int64_t want = (v * over[i] + (65535 - v) * under[i] + 32768) / 65535;
        EXPECT_EQ(px[i], want) << "sample " << i;
    }
    // 50.3 % of the way from black to white lands on its 16-bit level, not on 8-bit 128's.
    EXPECT_EQ(px[5], 32963);
}

// A mask has to match its image in size, have one band and be no deeper than an 8-bit canvas, and
// a float canvas takes no mask at all.
TEST_F(QorComposition, InsertManyRefusesMasksItCannotBlend)
{
    OwnedImage main(imageOf(std::vector<uint8_t>(16, 1), 4, 4, 1));
    OwnedImage floats(imageOf(std::vector<float>(16, 1), 4, 4, 1));
    OwnedImage good(imageOf(std::vector<uint8_t>(4, 2), 2, 2, 1));
    OwnedImage goodFloat(imageOf(std::vector<float>(4, 2), 2, 2, 1));
    OwnedImage small(imageOf(std::vector<uint8_t>(1, 2), 1, 1, 1));
    OwnedImage wide(imageOf(std::vector<uint16_t>(4, 2), 2, 2, 1));
    OwnedImage twoBands(imageOf(std::vector<uint8_t>(8, 2), 2, 2, 2));
    int xs[] = {0}, ys[] = {0};
    struct Case { VipsImage* main; VipsImage* image; VipsImage* mask; };
    // The first three rows vary only the mask over an 8-bit canvas; the last has a mask that is
    // good by itself over floats.
    const Case cases[] = {
        {main, good, small}, {main, good, wide}, {main, good, twoBands},
        {floats, goodFloat, good},
    };
    for (const Case& c : cases) {
        VipsImage* images[] = {c.image};
        VipsImage* masks[] = {c.mask};
        OwnedImage out;
        EXPECT_EQ(qor_insert_many_masked(c.main, images, masks, out, xs, ys, 1), -1);
        EXPECT_THAT(takeError(), HasSubstr("qor_insert_many: bad mask"));
    }
    // A null mask paints its image whole, whatever the main's format.
    VipsImage* images[] = {goodFloat};
    VipsImage* masks[] = {nullptr};
    OwnedImage out;
    ASSERT_EQ(qor_insert_many_masked(floats, images, masks, out, xs, ys, 1), 0);
    EXPECT_EQ(samplesOf<float>(out)[0], 2.0f);
}

// Pixels are made only when they are read, here after both inputs and the unnamed result of the
// insert have left their scope, so the output itself has to keep them open.
TEST_F(QorComposition, ResultKeepsItsInputsOpen)
{
    QorVImage out;
    {
        QorVImage main = constant(1, 8, 8);
        QorVImage sub = constant(2, 2, 2);
        out = main.qorInsert(sub, 1, 1).qorInvert(0, 3);
    }
    const std::vector<uint8_t> px = samplesOf<uint8_t>(out.image());
    ASSERT_EQ(px.size(), size_t(8 * 8 * 3));
    // The canvas's 1 becomes 255 - 1 = 254, and the image's 2, at column 1 of row 1, becomes 253.
    EXPECT_EQ(px[0], 254);
    EXPECT_EQ(px[(8 + 1) * 3], 253);
}

TEST_F(QorComposition, MultiplyAndScreen)
{
    QorVImage a = owned(imageOf(std::vector<uint8_t>{255, 200, 200, 10}, 2, 1, 2));
    QorVImage b = owned(imageOf(std::vector<uint8_t>{128, 100, 100, 60}, 2, 1, 2));
    // Multiply gives a x b / 255 band by band: 200 x 100 / 255 = 78. Screen inverts, multiplies
    // and inverts back, and drops the fraction of the product: for 10 and 100, 245 x 155 / 255 =
    // 148.9 counts as 148 and gives 107. The call for one channel multiplies band 0 of a by band 1
    // of b into band 1, so its second pixel has 200 x 60 / 255 = 47.
    EXPECT_EQ(samplesOf<uint8_t>(a.qorCalculate(b, 0, 0).image()),
              (std::vector<uint8_t>{128, 78, 78, 2}));
    // Screen takes the same band of input 2 for every band.
    EXPECT_EQ(samplesOf<uint8_t>(a.qorCalculate(b, 0, 1).image()),
              (std::vector<uint8_t>{255, 228, 222, 107}));
    // One channel: the other bands come from input 1.
    EXPECT_EQ(samplesOf<uint8_t>(a.qorCalculate(b, 0, 1, 1, 0).image()),
              (std::vector<uint8_t>{255, 100, 200, 47}));

    // The same formulas with 65535 in place of 255: the product of 40000 and 50000 gives 30518,
    // and their screen works with the distances to white, 25535 and 15535.
    QorVImage wideA = owned(imageOf(std::vector<uint16_t>{65535, 40000}, 2, 1, 1));
    QorVImage wideB = owned(imageOf(std::vector<uint16_t>{30000, 50000}, 2, 1, 1));
    EXPECT_EQ(samplesOf<uint16_t>(wideA.qorCalculate(wideB, 0, 0).image()),
              (std::vector<uint16_t>{30000, uint16_t(40000LL * 50000 / 65535)}));
    EXPECT_EQ(samplesOf<uint16_t>(wideA.qorCalculate(wideB, 0, 1).image()),
              (std::vector<uint16_t>{65535,
                                     uint16_t(65535 - 25535LL * 15535 / 65535)}));
    // A one-band input is repeated over the other's bands; formats meet at the wider one.
    QorVImage grey = owned(imageOf(std::vector<uint8_t>{255, 51}, 2, 1, 1));
    // The single grey band serves both bands of a. The second pixel's 51 is a fifth of 255, so 200
    // becomes 40 and 10 becomes 2.
    EXPECT_EQ(samplesOf<uint8_t>(a.qorCalculate(grey, 0, 0).image()),
              (std::vector<uint8_t>{255, 200, 40, 2}));
    QorVImage mixed = a.qorCalculate(wideB.qorCalculate(wideB, 0, 0), 0, 0);
    EXPECT_EQ(mixed.BandFmt(), vips::VImage::FMTUSHORT);
}

TEST_F(QorComposition, CalculateRefusals)
{
    OwnedImage a(imageOf(std::vector<uint8_t>(6, 1), 2, 1, 3));
    OwnedImage b(imageOf(std::vector<uint8_t>(4, 1), 2, 1, 2));
    OwnedImage f(imageOf(std::vector<float>(6, 1), 2, 1, 3));
    struct Case { VipsImage* in2; int c1; int c2; int cOut; int method; const char* message; };
    // The images have three bands, so channels run from 0 to 2 and 3 is the first one refused. In
    // the row with -1 for the first channel, the fault is channel 5 of the second input.
    const Case cases[] = {
        {a, 0, 0, 0, 2, "qor_calculate: unknow method"},
        {b, 0, 0, 0, 0, "qor_calculate"},
        {a, 3, 0, 0, 0, "qor_calculate: bad channel"},
        {a, 0, 0, -2, 0, "qor_calculate: bad channel"},
        {a, -1, 5, 0, 1, "qor_calculate: bad channel"},
        // only -1 stands for every band
        {a, -2, 0, 0, 0, "qor_calculate: bad channel"},
        {a, -2, 0, 0, 1, "qor_calculate: bad channel"},
        {a, INT_MIN, 0, 0, 0, "qor_calculate: bad channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        OwnedImage out;
        EXPECT_EQ(qor_calculatechannel(a, c.in2, out, c.c1, c.c2, c.cOut, c.method), -1);
        EXPECT_THAT(takeError(), HasSubstr(c.message));
    }
    OwnedImage out;
    // The float format is refused only when pixels are made: the build returns 0, and reading
    // gives no samples and leaves the message.
    ASSERT_EQ(qor_calculateall(f, f, out, 0, 0, 0, 0), 0);
    EXPECT_TRUE(samplesOf<float>(out).empty());
    EXPECT_THAT(takeError(), HasSubstr("qor_calculate: unsupported input format"));

    // Screen over all bands reads channel 2 of input 2: it must name a band there.
    for (int channel2 : {-1, 3, 5}) {
        SCOPED_TRACE(channel2);
        OwnedImage screen;
        EXPECT_EQ(qor_calculateall(a, a, screen, channel2, 1, 0, 0), -1);
        EXPECT_THAT(takeError(), HasSubstr("qor_calculate: bad channel"));
    }
}

// Multiply over all bands pairs band k with band k and reads no channel 2.
TEST_F(QorComposition, MultiplyOverAllBandsIgnoresChannel2)
{
    QorVImage a = owned(imageOf(std::vector<uint8_t>{255, 200, 200, 10}, 2, 1, 2));
    QorVImage b = owned(imageOf(std::vector<uint8_t>{128, 100, 100, 60}, 2, 1, 2));
    const std::vector<uint8_t> expected{128, 78, 78, 2};
    // Includes channels that screen over all bands would refuse; each one has to give the same
    // product.
    for (int channel2 : {0, 1, 2, 5, -1, 1000000}) {
        SCOPED_TRACE(channel2);
        EXPECT_EQ(samplesOf<uint8_t>(a.qorCalculate(b, channel2, 0).image()), expected);
    }
}

// The arguments are the first band and the number of bands, so 1, 1 changes only the middle value,
// 20 to 235. A count beyond the last band is cut to the bands there are, even at the largest int.
TEST_F(QorComposition, InvertARunOfBands)
{
    QorVImage rgb = owned(imageOf(std::vector<uint8_t>{10, 20, 30}, 1, 1, 3));
    EXPECT_EQ(samplesOf<uint8_t>(rgb.qorInvert(1, 1).image()),
              (std::vector<uint8_t>{10, 235, 30}));
    EXPECT_EQ(samplesOf<uint8_t>(rgb.qorInvert(0, 2147483647).image()),
              (std::vector<uint8_t>{245, 235, 225}));
    QorVImage wide = owned(imageOf(std::vector<uint16_t>{1000, 200}, 2, 1, 1));
    EXPECT_EQ(samplesOf<uint16_t>(wide.qorInvert(0, 1).image()),
              (std::vector<uint16_t>{64535, 65335}));
    // A 16-bit image that holds 8-bit values inverts against 255.
    OwnedImage narrow(imageOf(std::vector<uint16_t>{200, 55}, 2, 1, 1));
    // The header's bit count decides the white level and not the sample size: 255 - 200 = 55,
    // where 16 full bits would give 65335.
    narrow->Bbits = 8;
    OwnedImage out;
    ASSERT_EQ(qor_invert(narrow, out, 0, 1), 0);
    EXPECT_EQ(samplesOf<uint16_t>(out), (std::vector<uint16_t>{55, 200}));
}

// Both operations share these checks and differ only in the name in front of the message: a coded
// image, float samples and a bit count of 12 are refused.
TEST_F(QorComposition, InvertAndBandOrderRefuseWhatTheyCannotRead)
{
    OwnedImage coded(imageOf(std::vector<uint8_t>(4, 1), 1, 1, 4));
    coded->Coding = VIPS_CODING_LABQ;
    OwnedImage real(imageOf(std::vector<float>(3, 1), 1, 1, 3));
    OwnedImage odd(imageOf(std::vector<uint8_t>(3, 1), 1, 1, 3));
    odd->Bbits = 12;
    struct Case { VipsImage* in; const char* text; };
    const Case cases[] = {{coded, "not uncoded"}, {real, "format not supported"},
                          {odd, "depth not supported"}};
    // Leaves each band at its place and is long enough for the four-band image, so only the image
    // itself can be the reason for a refusal.
    int order[] = {0, 1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        OwnedImage a, b;
        EXPECT_EQ(qor_invert(c.in, a, 0, 1), -1);
        EXPECT_THAT(takeError(), HasSubstr(std::string("qor_invert: ") + c.text));
        EXPECT_EQ(qor_bandorder(c.in, b, order, 4), -1);
        EXPECT_THAT(takeError(), HasSubstr(std::string("qor_bandorder: ") + c.text));
    }
}

// An order may be longer than the image has bands but not shorter, and the entries in use have to
// name existing bands.
TEST_F(QorComposition, BandOrder)
{
    QorVImage rgb = owned(imageOf(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, 2, 1, 3));
    // The fourth entry names no band. With a count of 4 over three bands it is ignored, and the
    // result is the same as with a count of 3.
    int swap[] = {2, 1, 0, 99};
    EXPECT_EQ(samplesOf<uint8_t>(rgb.qorBandOrder(swap, 3).image()),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(samplesOf<uint8_t>(rgb.qorBandOrder(swap, 4).image()),
              (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    QorVImage wide = owned(imageOf(std::vector<uint16_t>{100, 60000}, 1, 1, 2));
    int flip[] = {1, 0};
    EXPECT_EQ(samplesOf<uint16_t>(wide.qorBandOrder(flip, 2).image()),
              (std::vector<uint16_t>{60000, 100}));

    OwnedImage in(imageOf(std::vector<uint8_t>{1, 2, 3}, 1, 1, 3));
    OwnedImage a, b, c;
    // Two entries for three bands are too few, whatever they name.
    EXPECT_EQ(qor_bandorder(in, a, swap, 2), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_bandorder: incorrect number of bands"));
    // The entry 3 is just past the last band of three; the case after it tests the other end with
    // -1.
    int outside[] = {0, 3, 1};
    EXPECT_EQ(qor_bandorder(in, b, outside, 3), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_bandorder: incorrect band order"));
    int negative[] = {0, -1, 1};
    EXPECT_EQ(qor_bandorder(in, c, negative, 3), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_bandorder: incorrect band order"));
}
