// ProbeCoreOpsTest.cpp (qorVips tests)
// The repeat and multi-band halftone operations against the repeat library, plain libvips and
// the halftone library's own row call on the same buffers.

#include "QorHalftone.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorVImage.h"

#include "libHT.h"
#include "qorRapport.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// An image over a copy of the bytes.
VipsImage* fromBytes(const void* data, int width, int height, int bands, VipsBandFormat format)
{
    // Widening `width` first makes the whole product a `size_t`, so large images don't overflow an
    // int: 300 x 220 pixels in 4 bands of 16 bits give 528000 bytes. libvips copies them, so the
    // caller's buffer may go as soon as this returns, which `patternTile` relies on with its local
    // vector.
    size_t size = size_t(width) * height * bands * vips_format_sizeof(format);
    return vips_image_new_from_memory_copy(data, size, width, height, bands, format);
}

// A test pattern tile: band b of pixel (x, y) = (x * 7 + y * 13 + b * 50) mod 256.
VipsImage* patternTile(int width, int height, int bands)
{
    // Within one band the pixels of the 7x5 and 13x9 tiles used below all differ: two could match
    // only 13 columns apart, and their sums stay under 256. A pixel fetched from the wrong tile
    // position therefore shows up as a wrong value. Pixel (1, 0) holds 7, 57 and 107 in its first
    // three bands.
    std::vector<unsigned char> data(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                data[(size_t(y) * width + x) * bands + b] = (unsigned char)((x * 7 + y * 13 + b * 50) & 255);
    return fromBytes(data.data(), width, height, bands, VIPS_FORMAT_UCHAR);
}

// The pixels of an image, computed on `threads` workers; empty when evaluation fails.
std::vector<unsigned char> evaluate(VipsImage* image, int threads)
{
    // The worker count is a libvips setting that outlives this call, so it is put back right after
    // the pixels are computed; otherwise one test's choice would carry over into the next.
    int previous = vips_concurrency_get();
    vips_concurrency_set(threads);
    size_t size = 0;
    // Operations only build a pipeline, and this call is what runs it. Errors that arise per
    // region therefore surface here, as a null pointer with the reason left in the libvips error
    // buffer, which callers print when the result has the wrong size.
    void* data = vips_image_write_to_memory(image, &size);
    vips_concurrency_set(previous);
    std::vector<unsigned char> out;
    if (data) {
        out.assign((unsigned char*)data, (unsigned char*)data + size);
        g_free(data);
    }
    return out;
}

// Deleter that lets a `unique_ptr` own one GObject reference. Holders are declared right after the
// image they own is created, so an ASSERT that leaves a test early still releases it. Locals go in
// reverse order, outputs before the inputs they were built from.
struct Unref
{
    void operator()(VipsImage* image) const
    {
        if (image)
            g_object_unref(image);
    }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// ---- repeat ----

struct RepeatCase
{
    // The drop is `fh`/`fl` of a tile, or `fh` pixels when `fl` is 0; `dir` picks the direction it
    // applies to. Both the operation and the repeat library receive these numbers unchanged, so
    // negative or oversized values test that the two agree on wrapping.
    int dir, fh, fl, offsetX, offsetY;
};

// The tile pixel the repeat library names for output pixel (x, y), asked one pixel at a time.
void referencePixel(qorRappHandle h, int x, int y, int* tx, int* ty)
{
    // The library answers for a rectangle with eight numbers. For a 1x1 request only the first
    // two, the tile position, are needed. The result leaves through pointers because ASSERT macros
    // only compile in functions returning void.
    int r[8];
    ASSERT_EQ(qorRapp_InitRepeat(h, x, y, 1, 1, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7]), 1);
    *tx = r[0];
    *ty = r[1];
}

TEST(ProbeRapport, EveryPixelComesFromTheTilePixelTheRepeatLibraryNames)
{
    // The output is no whole number of tiles: 53 is 7 tiles and 4 columns, 41 is 8 tiles and 1
    // row. The right and bottom edges thus cut through a tile.
    const int tw = 7, th = 5, bands = 3, W = 53, H = 41;
    ImagePtr tile(patternTile(tw, th, bands));
    std::vector<unsigned char> tilePixels = evaluate(tile.get(), 1);
    const RepeatCase cases[] = {
        {0, 1, 1, 0, 0}, {1, 1, 1, 0, 0},       // no drop
        {0, 1, 2, 0, 0}, {1, 1, 2, 0, 0},       // half drop
        {0, 1, 3, 0, 0}, {1, 2, 3, 0, 0},       // third drops
        {0, 1, 2, 3, 2}, {1, 1, 3, 4, 1},       // with offsets
        {0, 2, 0, 0, 0}, {1, 3, 0, 5, 6},       // drops in pixels
        {0, 1, 2, 20, 17},                      // offsets beyond the tile
        {1, 1, 2, -3, -2}, {0, 2, 3, -20, -9},  // negative offsets (rotated objects pass them)
        {0, 5, 2, 0, 0}, {1, -3, 0, 0, 0},      // drop above the tile, negative pixel drop
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir << " " << c.fh << "/" << c.fl
                                        << " offset " << c.offsetX << "," << c.offsetY);
        // An empty image that the operation fills in. The holder takes it before the build, so a
        // failed build doesn't leak it.
        VipsImage* out = vips_image_new();
        ImagePtr holder(out);
        ASSERT_EQ(qor_rapport(tile.get(), out, c.dir, c.fh, c.fl, 0, 0, c.offsetX, c.offsetY, W, H, 0), 0)
            << vips_error_buffer();
        ASSERT_EQ(out->Xsize, W);
        ASSERT_EQ(out->Ysize, H);
        std::vector<unsigned char> one = evaluate(out, 1);
        // Besides reporting a failed evaluation, this guards the indexing below, since `evaluate`
        // returns an empty vector on failure.
        ASSERT_EQ(one.size(), size_t(W) * H * bands) << vips_error_buffer();

        // The handle gets the same sizes, drop and offsets as the operation, and is asked for
        // every output pixel before it is released with `qorRapp_EndRapport`.
        qorRappHandle h = qorRapp_InitRapport(W, H, tw, th, c.dir, c.fh, c.fl, 0, 0, c.offsetX, c.offsetY);
        ASSERT_NE(h, nullptr);
        // Reporting stops at five wrong pixels, so a general shift doesn't flood the log. A pixel
        // counts once however many bands differ, because the band loop breaks at the first.
        int wrong = 0;
        for (int y = 0; y < H && wrong < 5; ++y)
            for (int x = 0; x < W && wrong < 5; ++x) {
                int tx = -1, ty = -1;
                referencePixel(h, x, y, &tx, &ty);
                for (int b = 0; b < bands; ++b) {
                    // The wanted value is looked up in the evaluated tile at the position the
                    // library named, with bands interleaved: tile position (2, 1) in band 1 is
                    // byte (1 * 7 + 2) * 3 + 1 = 28.
                    unsigned char want = tilePixels[(size_t(ty) * tw + tx) * bands + b];
                    unsigned char got = one[(size_t(y) * W + x) * bands + b];
                    if (want != got) {
                        ++wrong;
                        ADD_FAILURE() << "pixel " << x << "," << y << " band " << b << ": "
                                      << int(got) << " instead of tile " << tx << "," << ty;
                        break;
                    }
                }
            }
        qorRapp_EndRapport(h);

        // Many workers with small regions agree with one.
        VipsImage* again = vips_image_new();
        ImagePtr holder2(again);
        ASSERT_EQ(qor_rapport(tile.get(), again, c.dir, c.fh, c.fl, 0, 0, c.offsetX, c.offsetY, W, H, 0), 0);
        VipsImage* tiled = nullptr;
        // The cache requests 8x8 squares. As the tile is 7x5, a full square crosses a repeat edge
        // in both directions. The 53x41 output needs 42 squares while only 4 are kept, so workers
        // compete for small regions instead of computing long strips.
        ASSERT_EQ(vips_tilecache(again, &tiled, "tile_width", 8, "tile_height", 8, "max_tiles", 4, nullptr), 0);
        ImagePtr holder3(tiled);
        EXPECT_EQ(evaluate(tiled, 8), one);
    }
}

TEST(ProbeRapport, NoDropEqualsReplicateAndRepeatCountsAndFlagsChangeNothing)
{
    const int tw = 13, th = 9, W = 100, H = 77;
    ImagePtr tile(patternTile(tw, th, 4));
    VipsImage* rep = nullptr;
    // The tile counts round up so that the replica covers the output: (100 + 12) / 13 = 8 tiles
    // give 104 columns, and (77 + 8) / 9 = 9 tiles give 81 rows. The extract then trims them to
    // 100x77.
    ASSERT_EQ(vips_replicate(tile.get(), &rep, (W + tw - 1) / tw, (H + th - 1) / th, nullptr), 0);
    ImagePtr repHolder(rep);
    VipsImage* cut = nullptr;
    ASSERT_EQ(vips_extract_area(rep, &cut, 0, 0, W, H, nullptr), 0);
    ImagePtr cutHolder(cut);
    std::vector<unsigned char> want = evaluate(cut, 1);

    // Sample format plays no part: a 16-bit and a float tile repeat the same way.
    for (VipsBandFormat format : {VIPS_FORMAT_USHORT, VIPS_FORMAT_FLOAT}) {
        VipsImage* wide = nullptr;
        // The cast keeps the values 0 to 255 but widens each 4-band pixel from 4 bytes to 8 or 16.
        // `evaluate` returns raw bytes, so a copy that moved the wrong number of bytes per pixel
        // would fail the comparison.
        ASSERT_EQ(vips_cast(tile.get(), &wide, format, nullptr), 0);
        ImagePtr wideHolder(wide);
        VipsImage* wideRep = nullptr;
        ASSERT_EQ(vips_replicate(wide, &wideRep, (W + tw - 1) / tw, (H + th - 1) / th, nullptr), 0);
        ImagePtr wideRepHolder(wideRep);
        VipsImage* wideCut = nullptr;
        ASSERT_EQ(vips_extract_area(wideRep, &wideCut, 0, 0, W, H, nullptr), 0);
        ImagePtr wideCutHolder(wideCut);
        VipsImage* out = vips_image_new();
        ImagePtr holder(out);
        ASSERT_EQ(qor_rapport(wide, out, 0, 1, 1, 0, 0, 0, 0, W, H, 0), 0);
        EXPECT_EQ(out->BandFmt, format);
        EXPECT_EQ(evaluate(out, 4), evaluate(wideCut, 1)) << "format " << format;
    }

    // Each row is repX, repY and flags. The output needs 8 by 9 tiles, so 5 by 7 would leave part
    // of it uncovered if the counts limited the repeat, and -3 would leave nothing; the result
    // must still be the full replica.
    const int extras[][3] = {{0, 0, 0}, {5, 7, 1}, {-3, 100, 0x800}};
    for (auto& e : extras) {
        VipsImage* out = vips_image_new();
        ImagePtr holder(out);
        ASSERT_EQ(qor_rapport(tile.get(), out, 1, 1, 1, e[0], e[1], 0, 0, W, H, e[2]), 0);
        EXPECT_EQ(evaluate(out, 4), want) << "repX " << e[0] << " repY " << e[1] << " flags " << e[2];
    }
}

TEST(ProbeRapport, AFailedBuildThrowsAtTheCall)
{
    ImagePtr tile(patternTile(4, 4, 1));
    QorVImage in(tile.get());
    for (auto size : {std::pair<int, int>{-5, 10}, {10, -1}}) {
        vips_error_clear();
        // Nothing is evaluated here, so the exception has to come from the build itself. One
        // negative side is enough, whichever it is.
        EXPECT_ANY_THROW(in.qorRapport(1, 1, 2, 0, 0, 0, 0, size.first, size.second, 0))
            << size.first << "x" << size.second;
    }
}

// A far corner of a very wide repeat is still the tile pixel the library names.
TEST(ProbeRapport, FarCornerOfAHugeOutput)
{
    // The width is the largest libvips allows for a side, and W * H no longer fits in a 32-bit
    // int. Position arithmetic that went through such a product would go wrong in this corner
    // first.
    const int tw = 7, th = 5, W = VIPS_MAX_COORD, H = 3000;
    ImagePtr tile(patternTile(tw, th, 1));
    std::vector<unsigned char> tilePixels = evaluate(tile.get(), 1);
    VipsImage* out = vips_image_new();
    ImagePtr holder(out);
    ASSERT_EQ(qor_rapport(tile.get(), out, 0, 1, 2, 0, 0, 0, 0, W, H, 0), 0) << vips_error_buffer();
    VipsImage* corner = nullptr;
    const int cx = W - 16, cy = H - 8;
    // libvips computes on demand, so only these 16 x 8 pixels, plus whatever the operation needs
    // for them, are produced. Evaluating `out` itself would need memory for the entire image.
    ASSERT_EQ(vips_extract_area(out, &corner, cx, cy, 16, 8, nullptr), 0);
    ImagePtr cornerHolder(corner);
    std::vector<unsigned char> got = evaluate(corner, 1);
    ASSERT_EQ(got.size(), 16u * 8u) << vips_error_buffer();
    qorRappHandle h = qorRapp_InitRapport(W, H, tw, th, 0, 1, 2, 0, 0, 0, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            int tx = -1, ty = -1;
            referencePixel(h, cx + x, cy + y, &tx, &ty);
            ASSERT_EQ(got[y * 16 + x], tilePixels[ty * tw + tx]) << x << "," << y;
        }
    qorRapp_EndRapport(h);
}

// ---- halftone ----

htCfgCh amRecord(int band, double angle)
{
    // Zeroing first gives every field not set below a defined value: null level tables, an empty
    // curve path and no dot gain. Tests then change single fields of the returned copy.
    htCfgCh c;
    std::memset(&c, 0, sizeof c);
    c.type = 1;
    c.shape = 0;
    c.frecuency = 60;
    c.angle = angle;
    c.levels = 2;
    c.seamless = 1;
    c.channel = band;
    c.mtxOffsetX = c.mtxOffsetY = -1;
    return c;
}

htCfgCh fmRecord(int band, int variant)
{
    // Type 0 selects the FM branch in `screenDirectly`, where `variant` picks the method. Angle
    // and frequency stay 0, as that branch doesn't read them.
    htCfgCh c;
    std::memset(&c, 0, sizeof c);
    c.type = 0;
    c.variant = variant;
    c.levels = 2;
    c.channel = band;
    c.mtxOffsetX = c.mtxOffsetY = -1;
    return c;
}

// A smooth ramp in every band, shifted per band; 8 or 16 bits.
std::vector<unsigned char> rampBytes(int width, int height, int bands, bool sixteen)
{
    std::vector<unsigned char> data(size_t(width) * height * bands * (sixteen ? 2 : 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b) {
                size_t i = (size_t(y) * width + x) * bands + b;
                // The fraction stays below 1, so the casts below can't overflow their sample. For
                // 300 x 220 the divisor is 740: band 0 climbs to 737 / 740 at the last pixel,
                // while band 1 starts at 37 / 740 = 0.05, stored as 12 in 8 bits or 3276 in 16,
                // and wraps to 0 near the end.
                double v = std::fmod((x + 2.0 * y + 37.0 * b) / (width + 2.0 * height), 1.0);
                if (sixteen)
                    ((unsigned short*)data.data())[i] = (unsigned short)(v * 65535);
                else
                    data[i] = (unsigned char)(v * 255);
            }
    return data;
}

// The rows screened directly with the halftone library, as the operation is to set it up.
std::vector<unsigned char> screenDirectly(const std::vector<unsigned char>& src, int width, int height,
    int bands, int bits, double dpi, const std::vector<htCfgCh>& cfgs, int minIsWhite,
    const std::vector<std::vector<unsigned short>>& luts = {})
{
    // One library handle per band, since angle, level count and method may differ between bands.
    // They live until all rows are done.
    std::vector<CHalftoneDLL*> handles;
    for (int b = 0; b < bands; ++b) {
        const htCfgCh& c = cfgs[b];
        CHalftoneDLL* h = libHT_InitHT(bits, c.levels, width, height, minIsWhite, c.normalized, dpi, dpi);
        if (c.type == 1) {
            // A record with `seamless` 1 is set up with the fixed code 5; any other value passes
            // its own `cell` instead. The AM cases use both paths.
            libHT_InitAMEx(h, c.shape, c.seamless == 1 ? 5 : c.cell, c.gap, c.enhanceLevels, c.angle, c.frecuency);
        } else {
            TDitherFMParams p;
            std::memset(&p, 0, sizeof p);
            p.channel = b;
            p.channels = bands;
            p.flags = int(c.mtxFlags);
            p.offsetX = c.mtxOffsetX;
            p.offsetY = c.mtxOffsetY;
            // Only variant 6 receives level tables. They are the record's own arrays, not copies,
            // so the caller has to keep them alive during this function.
            if (c.variant == 6) {
                p.levelPositions = c.XLevels;
                p.levelValues = c.YLevels;
                p.levelWeights = c.DropSizes;
                p.holeFactor = c.mtxHoles;
            }
            if (c.variant == 2 || c.variant == 3)
                p.mix = c.smoothness;
            // Variant 1 and everything above 6 start as method 1 without a parameter block; the
            // other variants pass their number and the block filled above.
            if (c.variant == 1 || c.variant > 6)
                libHT_InitFM(h, 1, nullptr, (unsigned long)c.flagsFM);
            else
                libHT_InitFM(h, c.variant, &p, (unsigned long)c.flagsFM);
        }
        // `luts` may be shorter than the band count, and an empty entry also means no table. With
        // `{dotGainTable(20), {}}` only band 0 gets one.
        if (b < int(luts.size()) && !luts[b].empty())
            libHT_SetLut(h, luts[b].data());
        handles.push_back(h);
    }
    std::vector<unsigned char> out(size_t(width) * height * bands, 0);
    int sampleSize = bits / 8;
    for (int y = 0; y < height; ++y)
        for (int b = 0; b < bands; ++b)
            libHT_ProcessarLiniaEx(handles[b], 0, y, src.data() + ((size_t(y) * width * bands) + b) * sampleSize,
                out.data() + size_t(y) * width * bands + b, width, bands);
    for (auto h : handles)
        libHT_Done(h);
    return out;
}

// The operation's output on the given workers; the input at `dpi`.
std::vector<unsigned char> screenWithOperation(const std::vector<unsigned char>& src, int width, int height,
    int bands, bool sixteen, double dpi, std::vector<htCfgCh> cfgs, int minIsWhite, int threads,
    std::string* error = nullptr)
{
    VipsImage* in = fromBytes(src.data(), width, height, bands, sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    ImagePtr inHolder(in);
    // libvips keeps resolution in pixels per millimetre, so 600 dpi becomes about 23.62.
    // `screenDirectly` hands the library plain dpi, and both must describe the same resolution for
    // the rows to match.
    in->Xres = in->Yres = dpi / 25.4;
    // The operation takes an array of record pointers. They point into the by-value `cfgs`, which
    // lives until this function returns and so covers the evaluation too.
    std::vector<htCfgCh*> pointers;
    for (auto& c : cfgs)
        pointers.push_back(&c);
    VipsImage* out = vips_image_new();
    ImagePtr holder(out);
    vips_error_clear();
    // A failed build and a failed evaluation both come back as an empty vector. The buffer was
    // cleared just before, so `error` holds only what this run reported.
    if (qor_halftone_m(in, out, pointers.data(), minIsWhite) != 0) {
        if (error)
            *error = vips_error_buffer();
        return {};
    }
    EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(out->Bands, bands);
    std::vector<unsigned char> got = evaluate(out, threads);
    if (error)
        *error = vips_error_buffer();
    return got;
}

TEST(ProbeHalftone, AmAndMatrixScreensEqualTheLibraryRowsOnOneAndEightWorkers)
{
    const int width = 300, height = 220, bands = 4;
    const double dpi = 600;
    struct Case
    {
        const char* name;
        bool sixteen;
        std::vector<htCfgCh> cfgs;
        int minIsWhite;
    } cases[] = {
        {"AM 8-bit", false, {amRecord(0, 15), amRecord(1, 75), amRecord(2, 0), amRecord(3, 45)}, 0},
        {"AM 16-bit, min is white", true, {amRecord(0, 15), amRecord(1, 75), amRecord(2, 0), amRecord(3, 45)}, 1},
        {"FM matrix 8-bit", false, {fmRecord(0, 0), fmRecord(1, 0), fmRecord(2, 0), fmRecord(3, 0)}, 0},
        {"FM matrix2/3 16-bit", true, {fmRecord(0, 4), fmRecord(1, 5), fmRecord(2, 4), fmRecord(3, 5)}, 0},
    };
    // These changes make the bands of one image differ: one AM band runs without the seamless
    // setting, and single bands get 4 or 3 levels beside neighbours with 2. Settings shared
    // between bands by mistake would show.
    cases[0].cfgs[1].seamless = 0;
    cases[0].cfgs[1].cell = 0;
    cases[1].cfgs[2].levels = 4;
    cases[2].cfgs[3].levels = 3;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src = rampBytes(width, height, bands, c.sixteen);
        std::vector<unsigned char> want =
            screenDirectly(src, width, height, bands, c.sixteen ? 16 : 8, dpi, c.cfgs, c.minIsWhite);
        std::string error;
        std::vector<unsigned char> one =
            screenWithOperation(src, width, height, bands, c.sixteen, dpi, c.cfgs, c.minIsWhite, 1, &error);
        ASSERT_EQ(one.size(), want.size()) << error;
        // Compared as a bool because a failing EXPECT_EQ would try to print two vectors of 264000
        // bytes.
        EXPECT_TRUE(one == want);
        EXPECT_EQ(screenWithOperation(src, width, height, bands, c.sixteen, dpi, c.cfgs, c.minIsWhite, 8), want);
    }
}

// The caller's records and level tables may go once the build returns.
TEST(ProbeHalftone, MatrixVariantsWithTheirParametersFromRecordsFreedAfterTheBuild)
{
    const int width = 120, height = 60, bands = 3;
    std::vector<unsigned char> src = rampBytes(width, height, bands, false);
    std::vector<htCfgCh> cfgs = {fmRecord(0, 2), fmRecord(1, 3), fmRecord(2, 6)};
    cfgs[0].smoothness = 7;
    cfgs[1].smoothness = 2;
    cfgs[2].levels = 3;
    double xs[3] = {0, 0.4, 1}, ys[3] = {0, 0.5, 1}, drops[3] = {1, 2, 3};
    cfgs[2].XLevels = xs;
    cfgs[2].YLevels = ys;
    cfgs[2].DropSizes = drops;
    cfgs[2].mtxHoles = 0.1;
    // The reference is computed first, while `xs`, `ys` and `drops` are still what the records
    // point to.
    std::vector<unsigned char> want = screenDirectly(src, width, height, bands, 8, 600, cfgs, 0);

    VipsImage* in = fromBytes(src.data(), width, height, bands, VIPS_FORMAT_UCHAR);
    ImagePtr inHolder(in);
    in->Xres = in->Yres = 600 / 25.4;
    std::vector<htCfgCh*> pointers;
    for (auto& c : cfgs) {
        // The plain copy still shares the level arrays, so variant 6's are replaced with heap
        // arrays of their own that can be freed after the build.
        htCfgCh* copy = new htCfgCh(c);
        if (c.XLevels) {
            copy->XLevels = new double[3]{xs[0], xs[1], xs[2]};
            copy->YLevels = new double[3]{ys[0], ys[1], ys[2]};
            copy->DropSizes = new double[3]{drops[0], drops[1], drops[2]};
        }
        pointers.push_back(copy);
    }
    VipsImage* out = vips_image_new();
    ImagePtr holder(out);
    ASSERT_EQ(qor_halftone_m(in, out, pointers.data(), 0), 0) << vips_error_buffer();
    // The arrays go first, as their pointers are lost once the record is overwritten; deleting
    // null is harmless for the two records without tables. Filling the record with 0x5a before
    // freeing it means a late read finds garbage rather than old values that happen to survive.
    for (htCfgCh* c : pointers) {
        delete[] c->XLevels;
        delete[] c->YLevels;
        delete[] c->DropSizes;
        std::memset(c, 0x5a, sizeof *c);
        delete c;
    }
    EXPECT_TRUE(evaluate(out, 4) == want);
}

// An image without a resolution, or a screen of 0 lines per inch, is screened or refused, never
// crashes.
TEST(ProbeHalftone, ZeroResolutionOrFrequency)
{
    const int width = 40, height = 8;
    std::vector<unsigned char> src = rampBytes(width, height, 1, false);
    htCfgCh zeroFrequency = amRecord(0, 5);
    zeroFrequency.frecuency = 0;   // what the supercell correction can answer
    struct Case
    {
        htCfgCh cfg;
        double dpi;
    } cases[] = {{amRecord(0, 45), 0}, {fmRecord(0, 0), 0}, {zeroFrequency, 600}};
    for (auto& c : cases) {
        std::string error;
        std::vector<unsigned char> got =
            screenWithOperation(src, width, height, 1, false, c.dpi, {c.cfg}, 0, 1, &error);
        // Either outcome passes: an empty result for a refusal or the full 320 bytes. A partial
        // image does not.
        EXPECT_TRUE(got.empty() || got.size() == size_t(width) * height) << error;
    }
}

// Refusals come at two moments, told apart by `buildFails`: the build returns -1, or it succeeds
// and the error appears only when pixels are requested. The expected text is matched as a
// substring, since the error buffer can hold more around it.
TEST(ProbeHalftone, BuildAndRegionRefusals)
{
    const int width = 64, height = 16;
    struct Case
    {
        const char* name;
        VipsBandFormat format;
        int type, seamless;
        bool buildFails;
        const char* message;
    } cases[] = {
        {"32-bit samples", VIPS_FORMAT_UINT, 1, 1, true, "depth not supported"},
        {"float samples", VIPS_FORMAT_FLOAT, 1, 1, true, "depth not supported"},
        {"signed 16-bit", VIPS_FORMAT_SHORT, 1, 1, false, "qor_halftoneMultiband: unsupported input format"},
        {"signed 8-bit", VIPS_FORMAT_CHAR, 1, 1, false, "qor_halftoneMultiband: unsupported input format"},
        {"no screen type", VIPS_FORMAT_UCHAR, 2, 1, true, "unsupported screen"},
        {"negative screen type", VIPS_FORMAT_UCHAR, -1, 1, true, "unsupported screen"},
        {"AM seamless 2", VIPS_FORMAT_UCHAR, 1, 2, true, "unsupported screen"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes for each of the two bands are enough for the widest format in the table;
        // narrower formats use only the front of the buffer.
        std::vector<unsigned char> zeros(size_t(width) * height * 4 * 2, 100);
        VipsImage* in = fromBytes(zeros.data(), width, height, 2, c.format);
        ImagePtr inHolder(in);
        in->Xres = in->Yres = 600 / 25.4;
        htCfgCh cfgs[2] = {amRecord(0, 15), amRecord(1, 45)};
        // Band 0 keeps a valid record and only band 1 gets the case's values, so a check of the
        // first record alone would not pass.
        cfgs[1].type = c.type;
        cfgs[1].seamless = c.seamless;
        htCfgCh* pointers[2] = {&cfgs[0], &cfgs[1]};
        VipsImage* out = vips_image_new();
        ImagePtr holder(out);
        vips_error_clear();
        int built = qor_halftone_m(in, out, pointers, 0);
        if (c.buildFails) {
            EXPECT_EQ(built, -1);
        } else {
            ASSERT_EQ(built, 0) << vips_error_buffer();
            EXPECT_TRUE(evaluate(out, 1).empty());
        }
        EXPECT_NE(std::string(vips_error_buffer()).find(c.message), std::string::npos) << vips_error_buffer();
    }
}

TEST(ProbeHalftone, RandomFmWrapPathBySize)
{
    struct Case
    {
        int width;
        bool builds, sixteen;
    } cases[] = {{1000, true, false}, {1000, true, true}, {100, true, false}, {129, true, true},
                 {50, true, false}, {40, false, false}, {49, false, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.sixteen ? " px, 16-bit" : " px, 8-bit"));
        const int height = 20, bands = 3;
        std::vector<unsigned char> src = rampBytes(c.width, height, bands, c.sixteen);
        // A variant 0 band sits between two variant 1 bands, so both methods run side by side in
        // one image. The table places the limit between widths: 50 pixels build, 49 and 40 are
        // refused.
        std::vector<htCfgCh> cfgs = {fmRecord(0, 1), fmRecord(1, 0), fmRecord(2, 1)};
        std::string error;
        std::vector<unsigned char> got =
            screenWithOperation(src, c.width, height, bands, c.sixteen, 600, cfgs, 0, 4, &error);
        if (!c.builds) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), size_t(c.width) * height * bands) << error;
        // Two levels, spread over 8 bits by the encoder: a ramp screens to both.
        bool zero = false, one = false;
        for (unsigned char v : got) {
            // The conditional picks which flag to set, so one pass both checks each value and
            // records that both levels occur.
            ASSERT_TRUE(v == 0 || v == 255) << int(v);
            (v ? one : zero) = true;
        }
        EXPECT_TRUE(zero && one);
    }
}

// The dot-gain table, and a curve read in its place, equal the same tables given directly.
std::vector<unsigned short> dotGainTable(double gain)
{
    std::vector<unsigned short> t(65536);
    // The exponent is (100 - gain) / 100. A gain of 20 gives 0.8, so entry 32768 becomes (1 -
    // 0.49999^0.8) * 65535, cut to 27895. The ends stay at 0 and 65535.
    for (int i = 0; i < 65536; ++i)
        t[i] = (unsigned short)((1 - std::pow((65535.0 - i) / 65535.0, (100 - gain) / 100)) * 65535);
    return t;
}

int gCurveCalls = 0;
int invertedCurve(const char*, int, int* table)
{
    ++gCurveCalls;
    // Entry 0 becomes 0x7FFFF, whose low 16 bits are 65535. A consumer that clamped instead of
    // truncating would turn the whole table into 65535.
    for (int i = 0; i < 65536; ++i)
        table[i] = 0x70000 | (65535 - i);   // only the low 16 bits count
    return 0;
}
int failingCurve(const char*, int, int* table)
{
    ++gCurveCalls;
    // The table is filled before the failure is returned, so output screened with 12345 everywhere
    // would reveal that the return value was ignored.
    for (int i = 0; i < 65536; ++i)
        table[i] = 12345;
    return -1;
}

TEST(ProbeHalftone, DotGainAndCurveTables)
{
    EXPECT_EQ(dotGainTable(20)[32768], 27895);
    const int width = 160, height = 64, bands = 2;
    std::vector<unsigned char> src = rampBytes(width, height, bands, true);
    std::vector<htCfgCh> cfgs = {fmRecord(0, 0), fmRecord(1, 0)};
    cfgs[0].dotgainFM = 20;
    cfgs[1].dotgainFM = 0;
    auto& services = qor_layer_services();
    // The services object is shared by the process, so the reader is saved here and restored at
    // the end; later tests would otherwise call this test's functions.
    auto saved = services.readCurve;

    struct Case
    {
        const char* name;
        int (*reader)(const char*, int, int*);
        const char* curve;
        std::vector<std::vector<unsigned short>> luts;
    } cases[] = {
        {"dot gain only", nullptr, "", {dotGainTable(20), {}}},
        {"no reader keeps the table", nullptr, "/tmp/none.acv", {dotGainTable(20), {}}},
        {"failed read keeps the table", failingCurve, "/tmp/none.acv", {dotGainTable(20), {}}},
        {"curve replaces the table", invertedCurve, "/tmp/any.acv", {}},
    };
    std::vector<unsigned short> inverted(65536);
    for (int i = 0; i < 65536; ++i)
        inverted[i] = (unsigned short)(65535 - i);
    // The curve case is filled in by index, so it has to stay fourth in the table. Both bands get
    // the inverted table, including band 1 with no dot gain: a curve applies whatever the gain is.
    cases[3].luts = {inverted, inverted};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.readCurve = c.reader;
        gCurveCalls = 0;
        std::vector<htCfgCh> use = cfgs;
        for (auto& r : use)
            std::strcpy(r.curve, c.curve);
        std::vector<unsigned char> want = screenDirectly(src, width, height, bands, 16, 600, use, 0, c.luts);
        std::vector<unsigned char> got = screenWithOperation(src, width, height, bands, true, 600, use, 0, 2);
        EXPECT_TRUE(got == want);
        // One read per band, 2 in total, even though two workers evaluate the image.
        if (c.reader)
            EXPECT_EQ(gCurveCalls, bands);
    }
    services.readCurve = saved;
}

size_t gCurvePathLength = 0;
int measuringCurve(const char* path, int, int*)
{
    // Only the length of the received path is kept. Returning -1 reports a failed read, so the
    // untouched table is not used.
    gCurvePathLength = std::strlen(path);
    return -1;
}

// A curve field that fills its 264 bytes without an end is never read past its bound.
TEST(ProbeHalftone, UnterminatedCurvePathStaysWithinItsField)
{
    const int width = 64, height = 8;
    std::vector<unsigned char> src = rampBytes(width, height, 1, false);
    std::vector<htCfgCh> cfgs = {fmRecord(0, 0)};
    std::memset(cfgs[0].curve, 'a', sizeof cfgs[0].curve);
    cfgs[0].curveIndex = 0x41414141;   // more letters right behind the field
    auto& services = qor_layer_services();
    auto saved = services.readCurve;
    services.readCurve = measuringCurve;
    gCurvePathLength = 0;
    std::vector<unsigned char> got = screenWithOperation(src, width, height, 1, false, 600, cfgs, 0, 1);
    services.readCurve = saved;
    // The field is 264 bytes, so a properly ended path has at most 263 characters. A missing end
    // would let strlen run on into `curveIndex` and give a larger number.
    EXPECT_LT(gCurvePathLength, sizeof cfgs[0].curve);
}

// The library's own order is angle first; every case here moves at least one of the two.
TEST(ProbeHalftone, SupercellCorrectionEqualsTheLibrarysAnswer)
{
    struct Case
    {
        double frequency, angle, dpiX, dpiY;
        int code, cell, libraryCode;
    } cases[] = {
        {60, 15, 600, 600, -1, 16, 5}, {60, 15, 600, 600, -1, 64, 5}, {85, 45, 720, 360, -1, 32, 5},
        {60, 15, 600, 600, 1, 0, 1},   {60, 15, 600, 600, 2, 8, 2},   {60, 15, 600, 600, 3, 0, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " lpi " << c.angle << " deg code " << c.code
                                        << " cell " << c.cell);
        double f1 = c.frequency, a1 = c.angle;
        // Both calls correct their two values in place, so each gets its own copy of the inputs.
        // Codes 1 to 3 reach the library unchanged, while -1 corresponds to its code 5.
        qor_GetCorrectRasterAngleAndFrecuency(&f1, &a1, c.code, c.cell, 0, c.dpiX, c.dpiY);
        double f2 = c.frequency, a2 = c.angle;
        libHT_GetParamsSupercell(&a2, &f2, c.libraryCode, c.cell, 0, c.dpiX, c.dpiY);
        // If neither value moved, the two comparisons below would pass without proving anything,
        // so such a case counts as a failure.
        EXPECT_TRUE(f2 != c.frequency || a2 != c.angle) << "case moves nothing";
        EXPECT_DOUBLE_EQ(f1, f2);
        EXPECT_DOUBLE_EQ(a1, a2);
    }
}

} // namespace
