// QorRapportTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"
#include "RepeatMapping.h"

#include <string>

namespace
{

// Every tile pixel tells where it came from: x, y and a mix of both.
ImagePtr tileImage(int width, int height)
{
    // Column and row are recovered exactly only while both tile sides are at most 256. The mix
    // wraps: at (10, 20) it is 330, stored as 74.
    std::vector<uint8_t> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            samples.insert(samples.end(), {uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 13)});
    return memoryImage<uint8_t>(samples, width, height, 3, VIPS_FORMAT_UCHAR,
                                VIPS_INTERPRETATION_sRGB);
}

// Repeat counts and flags come last so they can have defaults; the call below puts them back in
// the operation's order.
std::vector<uint8_t> rapportPixels(VipsImage* tile, int dir, int fh, int fl, int offsetX,
                                   int offsetY, int width, int height, int repX = 1,
                                   int repY = 1, int flags = 0)
{
    ImagePtr out = partial();
    if (qor_rapport(tile, out.get(), dir, fh, fl, repX, repY, offsetX, offsetY, width, height,
                    flags)) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and an empty vector tells the caller.
        ADD_FAILURE() << takeError();
        return {};
    }
    EXPECT_EQ(out->Xsize, width);
    EXPECT_EQ(out->Ysize, height);
    EXPECT_EQ(out->Bands, 3);
    // The pixels are copied out before returning, so a thread count set by the caller covers their
    // computation.
    return samplesOf<uint8_t>(out.get());
}

// Sets the process-wide thread count for one block. The destructor restores the old count even
// when an assertion leaves the test early.
class ConcurrencyScope
{
public:
    // The initialiser reads the old count before the body replaces it.
    explicit ConcurrencyScope(int threads) : _saved(vips_concurrency_get())
    {
        vips_concurrency_set(threads);
    }
    ~ConcurrencyScope() { vips_concurrency_set(_saved); }

private:
    int _saved;
};

} // namespace

TEST(QorRapport, OutputFollowsThePerPixelMappingOnOneAndEightThreads)
{
    struct Case { int dir, fh, fl, offsetX, offsetY; };
    const Case cases[] = {
        {0, 0, 0, 0, 0},   {1, 0, 0, 0, 0},                         // plain
        {0, 1, 2, 0, 0},   {1, 1, 2, 0, 0},   {0, 1, 2, 23, 41},    // half drop
        {1, 1, 2, 23, 41}, {0, 1, 3, 0, 0},   {1, 1, 3, 0, 0},      // third drop
        {0, 1, 3, -17, 9}, {1, 2, 3, 31, -12},
    };
    // The output is no multiple of the tile, so it ends in partial tiles: 333 is 4 × 70 + 53 and
    // 290 is 6 × 45 + 20.
    const int tileWidth = 70, tileHeight = 45, width = 333, height = 290;
    ImagePtr tile = tileImage(tileWidth, tileHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.dir << " " << c.fh << "/" << c.fl
                                        << " offsets " << c.offsetX << "," << c.offsetY);
        std::vector<uint8_t> one, eight;
        {
            ConcurrencyScope scope(1);
            one = rapportPixels(tile.get(), c.dir, c.fh, c.fl, c.offsetX, c.offsetY, width,
                                height);
        }
        {
            ConcurrencyScope scope(8);
            eight = rapportPixels(tile.get(), c.dir, c.fh, c.fl, c.offsetX, c.offsetY, width,
                                  height);
        }
        // An empty result from a failed call must stop here, before the loop indexes into it.
        ASSERT_EQ(one.size(), size_t(width) * height * 3);
        EXPECT_EQ(eight, one);
        const repeatMapping::Repeat r{tileWidth, tileHeight, c.dir, c.fh, c.fl};
        // Both loops stop after five wrong pixels, so a broken mapping does not flood the log.
        int wrong = 0;
        for (int y = 0; y < height && wrong < 5; ++y)
            for (int x = 0; x < width && wrong < 5; ++x) {
                int64_t tx, ty;
                // Offsets are added to the output position before the mapping: with offset 23 the
                // first output column reads pattern column 23, and with -17 it reads column -17.
                // The expected tile position is worked out pixel by pixel, separately from the
                // operation.
                repeatMapping::walkPixel(r, x + c.offsetX, y + c.offsetY, &tx, &ty);
                const uint8_t* p = &one[(size_t(y) * width + x) * 3];
                if (p[0] != tx || p[1] != ty || p[2] != uint8_t(tx * 7 + ty * 13)) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " has " << int(p[0]) << ","
                                  << int(p[1]) << ", expected " << tx << "," << ty;
                    ++wrong;
                }
            }
    }
}

TEST(QorRapport, RepeatCountsAndFlagsChangeNothing)
{
    ImagePtr tile = tileImage(30, 20);
    const std::vector<uint8_t> plain = rapportPixels(tile.get(), 1, 1, 2, 5, 3, 100, 90);
    // Without this, calls that all failed would compare equal as empty vectors.
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(rapportPixels(tile.get(), 1, 1, 2, 5, 3, 100, 90, 7, 3, 0), plain);
    // Even zero and negative repeat counts are accepted, as the output size comes from width and
    // height.
    EXPECT_EQ(rapportPixels(tile.get(), 1, 1, 2, 5, 3, 100, 90, 0, -4, 0x7FFF), plain);
}

TEST(QorRapport, SixteenBitTilesRepeatWholeSamples)
{
    // Half of the tile width is one sample, which is two bytes. The values need both bytes, so a
    // shift counted in bytes would give wrong numbers.
    ImagePtr tile = memoryImage<uint16_t>({1000, 2000, 3000, 4000}, 2, 2, 1, VIPS_FORMAT_USHORT,
                                          VIPS_INTERPRETATION_GREY16);
    ImagePtr out = partial();
    ASSERT_EQ(qor_rapport(tile.get(), out.get(), 1, 1, 2, 1, 1, 0, 0, 4, 4, 0), 0) << takeError();
    // Rows 2 and 3 are shifted by half the tile width.
    EXPECT_EQ(samplesOf<uint16_t>(out.get()),
              (std::vector<uint16_t>{1000, 2000, 1000, 2000, 3000, 4000, 3000, 4000,
                                     2000, 1000, 2000, 1000, 4000, 3000, 4000, 3000}));
}

TEST(QorRapport, AFailedBuildThrowsAtTheCall)
{
    ImagePtr tile = tileImage(4, 4);
    const QorVImage root(tile.get());
    for (int width : {0, -4}) {
        SCOPED_TRACE(width);
        // The libvips error buffer is global and collects text, so it is emptied before each
        // width.
        vips_error_clear();
        EXPECT_THROW(root.qorRapport(0, 0, 0, 1, 1, 0, 0, width, 4, 0), vips::VError);
        takeError();
    }
    // The same root must still work after two failed builds.
    const QorVImage made = root.qorRapport(1, 1, 2, 1, 1, 0, 0, 8, 8, 0);
    EXPECT_EQ(made.image()->Xsize, 8);
    EXPECT_EQ(made.image()->Ysize, 8);
}
