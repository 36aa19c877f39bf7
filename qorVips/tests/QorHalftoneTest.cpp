// QorHalftoneTest.cpp (qorVips tests)

#include "QorHalftone.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <libHT.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{

// Screens images with qor_halftone_m and compares the bytes with the same rows screened directly
// through libHT. The helpers make the records and a ramp image, then run the two paths:
// directScreen sets up one handle for each band, while halftone goes through libvips. Both must
// use the same resolution, so the ramps carry 720 pixels per inch in libvips' unit, pixels per
// millimetre, and the direct handles are given 720. The tests go on to tone tables, failures, the
// random screen with its encoding, and the angle and frequency correction.
const double kPixelsPerMm = 720.0 / 25.4;

// Type 1 selects the AM branch in directHandle. With seamless at 1 that branch passes 5 and
// ignores the cell field.
htCfgCh halftoneAmRecord(double angle, int shape = 0)
{
    // The braces zero the fields not set below, among them the dot gain and the curve name, so no
    // tone table is used unless a test asks for one.
    htCfgCh c{};
    c.type = 1;
    c.shape = shape;
    c.frecuency = 60.0;
    c.angle = angle;
    c.levels = 2;
    c.seamless = 1;
    c.mtxOffsetX = c.mtxOffsetY = -1;
    return c;
}

// Type 0 selects the FM branch, where the variant picks the screen.
htCfgCh halftoneFmRecord(int variant, int levels = 2)
{
    htCfgCh c{};
    c.type = 0;
    c.variant = variant;
    c.levels = levels;
    c.mtxOffsetX = c.mtxOffsetY = -1;
    return c;
}

// A diagonal ramp over the full range of T, different in every band.
template <class T>
ImagePtr rampImage(int width, int height, int bands)
{
    const double top = sizeof(T) == 1 ? 255.0 : 65535.0;
    std::vector<T> samples;
    // In a 300 x 170 image x + y = 235 is halfway, so band 0 holds 0.5 * 255, cut to 127, while
    // band 1 has reached 1.0 and wraps to 0. fmod keeps the value below 1, so the cast cannot
    // overflow.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                samples.push_back(T(std::fmod((x + y) * (b + 1) / double(width + height), 1.0) *
                                    top));
    ImagePtr image = memoryImage<T>(samples, width, height, bands,
                                    sizeof(T) == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT,
                                    VIPS_INTERPRETATION_MULTIBAND);
    image->Xres = image->Yres = kPixelsPerMm;
    return image;
}

std::vector<unsigned short> halftoneDotGainTable(double dotgain)
{
    std::vector<unsigned short> lut(65536);
    // With a gain of 20 the exponent is 0.8, so the middle tone 32768 drops to 27895 while 0 and
    // 65535 stay in place. A gain of 0 makes the exponent 1, which is no change.
    for (int i = 0; i < 65536; ++i)
        lut[size_t(i)] = static_cast<unsigned short>(
            (1.0 - std::pow((65535.0 - i) / 65535.0, (100.0 - dotgain) / 100.0)) * 65535.0);
    return lut;
}

// The handle the operation should make for band b, set up by hand from the record.
CHalftoneDLL* directHandle(const htCfgCh& c, int b, int bands, int bits, int width, int height,
                           int minIsWhite, const std::vector<unsigned short>& lut)
{
    CHalftoneDLL* h = libHT_InitHT(bits, c.levels, width, height, minIsWhite, c.normalized,
                                   720.0, 720.0);
    // seamless counts as a yes or no here: set, it becomes supercell 5; clear, the record's own
    // cell value is used.
    if (c.type == 1) {
        libHT_InitAMEx(h, c.shape, c.seamless ? 5 : c.cell, c.gap, c.enhanceLevels, c.angle,
                       c.frecuency);
    }
    else {
        TDitherFMParams p{};
        // The band's index and the number of bands go in as well, so equal records may still be
        // set up differently from band to band.
        p.channel = b;
        p.channels = bands;
        p.flags = int(c.mtxFlags);
        p.offsetX = c.mtxOffsetX;
        p.offsetY = c.mtxOffsetY;
        libHT_InitFM(h, c.variant, &p, static_cast<unsigned long>(c.flagsFM));
    }
    // An empty table means none, and the handle then screens the samples as they are.
    if (!lut.empty())
        libHT_SetLut(h, lut.data());
    return h;
}

// The rows screened directly, band by band, as the operation is meant to.
template <class T>
std::vector<uint8_t> directScreen(VipsImage* in, const std::vector<htCfgCh>& cfgs,
                                  int minIsWhite,
                                  const std::vector<std::vector<unsigned short>>& luts = {})
{
    const int width = in->Xsize, height = in->Ysize, bands = in->Bands;
    const std::vector<T> samples = samplesOf<T>(in);
    std::vector<uint8_t> out(size_t(width) * height * bands, 0);
    for (int b = 0; b < bands; ++b) {
        // A fresh handle for each band, with the depth taken from the sample type: 8 or 16 bits.
        CHalftoneDLL* h = directHandle(cfgs[size_t(b)], b, bands, int(8 * sizeof(T)), width,
                                       height, minIsWhite,
                                       luts.empty() ? std::vector<unsigned short>() : luts[b]);
        for (int y = 0; y < height; ++y) {
            // Samples are interleaved. With 3 bands and a width of 300, row 2 starts at 1800, band
            // b is b further on, and the step between its samples is 3.
            const size_t row = size_t(y) * width * bands;
            libHT_ProcessarLiniaEx(h, 0, y, &samples[row + b], &out[row + b], width, bands);
        }
        libHT_Done(h);
    }
    return out;
}

// The pointers lead into the caller's vector, so it must outlive them and must not grow meanwhile.
std::vector<htCfgCh*> pointersTo(std::vector<htCfgCh>& cfgs)
{
    std::vector<htCfgCh*> pointers;
    for (htCfgCh& c : cfgs)
        pointers.push_back(&c);
    return pointers;
}

// Runs the operation; the records are freed before the pixels are computed.
std::vector<uint8_t> halftone(VipsImage* in, std::vector<htCfgCh> cfgs, int minIsWhite,
                              int threads = 0)
{
    ImagePtr out = partial();
    {
        // Copies, so that they can be spoilt below while the caller's records stay whole for the
        // comparison.
        std::vector<htCfgCh> copies = cfgs;
        std::vector<htCfgCh*> pointers = pointersTo(copies);
        // The empty result also makes the caller's comparison fail, next to the failure added
        // here.
        if (qor_halftone_m(in, out.get(), pointers.data(), minIsWhite)) {
            ADD_FAILURE() << takeError();
            return {};
        }
        // Overwritten before they are freed, so an operation that still read them later would give
        // visibly wrong pixels instead of passing by luck.
        std::memset(copies.data(), 0xA5, copies.size() * sizeof(htCfgCh));
    }
    EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(out->Bbits, 8);
    EXPECT_EQ(out->Bands, in->Bands);
    EXPECT_EQ(out->Xsize, in->Xsize);
    // The thread count is a setting of the whole process, so it is put back after the pixels are
    // read. With threads at 0 it is left alone.
    const int saved = vips_concurrency_get();
    if (threads)
        vips_concurrency_set(threads);
    std::vector<uint8_t> pixels = samplesOf<uint8_t>(out.get());
    vips_concurrency_set(saved);
    return pixels;
}

// Curves of the test's own: "good" reads an inverted ramp with junk in the high bits.
int readTestCurve(const char* path, int curveIndex, int* table)
{
    // Other names and indexes fail, which gives the tests a read error on demand.
    if (std::string(path) != "good.crv" || curveIndex != 3)
        return -1;
    // The high bits must be dropped by the reader of the table: entry 0 is 0x5AFFFF and has to
    // count as 65535.
    for (int i = 0; i < 65536; ++i)
        table[i] = (65535 - i) | (0x5A << 16);
    return 0;
}

// Swaps in the test curve reader for the life of the object. The services are shared, so the
// destructor puts the old reader back, even when a test returns early.
class CurveReaderScope
{
public:
    CurveReaderScope() : _saved(qor_layer_services().readCurve)
    {
        qor_layer_services().readCurve = readTestCurve;
    }
    ~CurveReaderScope() { qor_layer_services().readCurve = _saved; }

private:
    int (*_saved)(const char*, int, int*);
};

} // namespace

TEST(QorHalftone, AmAndMatrixScreensEqualTheRowsScreenedDirectly)
{
    struct Case { const char* name; std::vector<htCfgCh> cfgs; int minIsWhite; };
    // With seamless off this record takes the cell setting, which is 0 here.
    htCfgCh cellAm = halftoneAmRecord(15.0, 2);
    cellAm.seamless = 0;
    htCfgCh matrixFour = halftoneFmRecord(0, 4);
    matrixFour.mtxFlags = 1 << 6;
    // The bands of one image differ in angle, shape, variant or number of levels, so a band
    // screened with its neighbour's record would show. Both values of minIsWhite are covered.
    const Case cases[] = {
        {"AM",
         {halftoneAmRecord(15.0), halftoneAmRecord(75.0, 3), halftoneAmRecord(0.0),
          halftoneAmRecord(45.0, 1)},
         0},
        {"AM cell", {cellAm, halftoneAmRecord(45.0)}, 1},
        {"FM matrix", {halftoneFmRecord(0), halftoneFmRecord(4), halftoneFmRecord(5)}, 0},
        {"FM matrix levels", {matrixFour, halftoneFmRecord(0, 3)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bands = int(c.cfgs.size());
        for (bool sixteen : {false, true}) {
            SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
            ImagePtr in = sixteen ? rampImage<uint16_t>(300, 170, bands)
                                  : rampImage<uint8_t>(300, 170, bands);
            const std::vector<uint8_t> expected =
                sixteen ? directScreen<uint16_t>(in.get(), c.cfgs, c.minIsWhite)
                        : directScreen<uint8_t>(in.get(), c.cfgs, c.minIsWhite);
            // One thread and eight must both give the directly screened rows, so the result may
            // not depend on how the image is split up or in which order the parts are computed.
            EXPECT_EQ(halftone(in.get(), c.cfgs, c.minIsWhite, 1), expected);
            EXPECT_EQ(halftone(in.get(), c.cfgs, c.minIsWhite, 8), expected);
        }
    }
}

TEST(QorHalftone, DotGainAndCurveTables)
{
    // Pins the formula to a known number, since the expected pixels below rest on this table.
    EXPECT_EQ(halftoneDotGainTable(20)[32768], 27895);
    // The table that the test reader's curve comes to once its high bits are gone.
    const std::vector<unsigned short> inverted = [] {
        std::vector<unsigned short> lut(65536);
        for (int i = 0; i < 65536; ++i)
            lut[size_t(i)] = static_cast<unsigned short>(65535 - i);
        return lut;
    }();
    struct Case { double dotgain; const char* curve; std::vector<unsigned short> lut; };
    // An empty table here means that the direct handle gets none.
    const Case cases[] = {
        {0, "", {}}, // no table
        {20, "", halftoneDotGainTable(20)},
        {0, "good.crv", inverted},
        {20, "good.crv", inverted},                // the curve replaces the dot gain
        {20, "bad.crv", halftoneDotGainTable(20)}, // a failed read keeps it
    };
    // Also restores the reader after it is set to null further down.
    CurveReaderScope reader;
    ImagePtr in = rampImage<uint16_t>(200, 60, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dotgain << " " << c.curve);
        htCfgCh cfg = halftoneFmRecord(0, 3);
        // The record asks for a dot gain and a curve together, so the rows show which one wins.
        cfg.dotgainFM = c.dotgain;
        std::strcpy(cfg.curve, c.curve);
        cfg.curveIndex = 3;
        const std::vector<uint8_t> expected = directScreen<uint16_t>(in.get(), {cfg}, 0, {c.lut});
        EXPECT_EQ(halftone(in.get(), {cfg}, 0), expected);
    }
    // Without a curve reader the band keeps its table.
    qor_layer_services().readCurve = nullptr;
    htCfgCh cfg = halftoneFmRecord(0, 3);
    cfg.dotgainFM = 20;
    std::strcpy(cfg.curve, "good.crv");
    cfg.curveIndex = 3;
    EXPECT_EQ(halftone(in.get(), {cfg}, 0),
              directScreen<uint16_t>(in.get(), {cfg}, 0, {halftoneDotGainTable(20)}));
}

TEST(QorHalftone, BuildAndRegionFailures)
{
    struct Case { const char* name; ImagePtr in; std::vector<htCfgCh> cfgs; const char* text; };
    // In its case this record comes second, after a valid one, so the check has to go beyond the
    // first band.
    htCfgCh noType = halftoneAmRecord(0);
    noType.type = 2;
    htCfgCh badSeamless = halftoneAmRecord(0);
    badSeamless.seamless = 2;
    // LABQ packs a pixel into four bytes, hence four bands.
    ImagePtr lab = rampImage<uint8_t>(8, 8, 4);
    lab->Coding = VIPS_CODING_LABQ;
    Case cases[] = {
        {"32-bit",
         memoryImage<float>(std::vector<float>(16), 4, 4, 1, VIPS_FORMAT_FLOAT,
                            VIPS_INTERPRETATION_B_W),
         {halftoneAmRecord(0)},
         "qor_halftoneMultiBand: depth not supported\n"},
        {"no type",
         rampImage<uint8_t>(8, 8, 2),
         {halftoneAmRecord(0), noType},
         "qor_halftoneMultiBand: unsupported screen\n"},
        {"seamless 2",
         rampImage<uint8_t>(8, 8, 1),
         {badSeamless},
         "qor_halftoneMultiBand: unsupported screen\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<htCfgCh*> pointers = pointersTo(c.cfgs);
        ImagePtr out = partial();
        vips_error_clear();
        EXPECT_EQ(qor_halftone_m(c.in.get(), out.get(), pointers.data(), 0), -1);
        // The whole text is compared, so a second message added on the way would fail the test.
        EXPECT_EQ(takeError(), c.text);
    }
    ImagePtr out = partial();
    EXPECT_EQ(qor_halftone_m(lab.get(), out.get(), nullptr, 0), -1);
    EXPECT_EQ(takeError(), "qor_halftoneMultiBand: unsupported screen\n");

    // Signed 16-bit samples pass the build and fail in the region.
    ImagePtr signedIn = memoryImage<int16_t>(std::vector<int16_t>(64, 100), 8, 8, 1,
                                             VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_B_W);
    htCfgCh cfg = halftoneAmRecord(0);
    htCfgCh* pointer = &cfg;
    ImagePtr signedOut = partial();
    // The samples are 16 bits wide, which satisfies the depth check; their sign is noticed when
    // pixels are computed.
    ASSERT_EQ(qor_halftone_m(signedIn.get(), signedOut.get(), &pointer, 0), 0) << takeError();
    vips_error_clear();
    VipsRegion* region = vips_region_new(signedOut.get());
    VipsRect all = {0, 0, 8, 8};
    EXPECT_EQ(vips_region_prepare(region, &all), -1);
    g_object_unref(region);
    // This message writes "Multiband" where the build's messages write "MultiBand", so the two
    // stages can be told apart by the text.
    EXPECT_NE(takeError().find("qor_halftoneMultiband: unsupported input format"),
              std::string::npos);
}

TEST(QorHalftone, RandomFmWrapsAroundAndIsEncoded)
{
    // Full and empty tones screen without error diffusion, so the result is known: a level
    // index, encoded to 8 bits and inverted.
    for (int width : {1000, 100}) {
        for (uint8_t tone : {uint8_t(0), uint8_t(255)}) {
            SCOPED_TRACE(testing::Message() << width << " px, tone " << int(tone));
            ImagePtr in = memoryImage<uint8_t>(std::vector<uint8_t>(size_t(width) * 40 * 3, tone),
                                               width, 40, 3, VIPS_FORMAT_UCHAR,
                                               VIPS_INTERPRETATION_sRGB);
            // One random band among two matrix bands. The comparison below covers all three, so
            // the matrix bands are expected to be encoded too.
            const std::vector<htCfgCh> cfgs = {halftoneFmRecord(1, 3), halftoneFmRecord(0, 3),
                                               halftoneFmRecord(0, 3)};
            CHalftoneDLL* h = libHT_InitHT(8, 3, width, 40, 0, 0, 25.4, 25.4);
            libHT_InitFM(h, 1, nullptr, 0);
            uint8_t level = 0;
            // A single pixel is enough, because a flat tone gives the same level everywhere.
            libHT_ProcessarLiniaEx(h, 0, 0, &tone, &level, 1, 1);
            libHT_Done(h);
            // Three levels give the indexes 0 to 2. In whole numbers 0 becomes 255, 1 becomes 128
            // (255 - 127) and 2 becomes 0.
            const uint8_t encoded = uint8_t(255 - level * 255 / 2);
            const std::vector<uint8_t> pixels = halftone(in.get(), cfgs, 0);
            ASSERT_EQ(pixels.size(), size_t(width) * 40 * 3);
            EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), encoded));
        }
    }
    // Under 50 pixels the wrap is empty and the first cut fails.
    ImagePtr narrow = rampImage<uint8_t>(40, 10, 1);
    // The failure comes while the operation is being built, before pixels are asked for.
    std::vector<htCfgCh> cfgs = {halftoneFmRecord(1)};
    std::vector<htCfgCh*> pointers = pointersTo(cfgs);
    ImagePtr out = partial();
    EXPECT_EQ(qor_halftone_m(narrow.get(), out.get(), pointers.data(), 0), -1);
    // The text comes from the failed cut and is not checked; taking it keeps it out of later
    // checks.
    takeError();
}

TEST(QorHalftone, ImageClassCallsTheOperation)
{
    ImagePtr in = rampImage<uint16_t>(64, 32, 2);
    std::vector<htCfgCh> cfgs = {halftoneFmRecord(0), halftoneFmRecord(4)};
    std::vector<htCfgCh*> pointers = pointersTo(cfgs);
    // The false stands for a minIsWhite of 0, which the direct rows use as well.
    const QorVImage screened = QorVImage(in.get()).qorHalftone(pointers.data(), false);
    EXPECT_EQ(samplesOf<uint8_t>(screened.image()), directScreen<uint16_t>(in.get(), cfgs, 0));
}

TEST(QorHalftone, SupercellMinusOneMeansFive)
{
    struct Case { double frequency, angle; int cellParameter, shape; double res; };
    const Case cases[] = {{60, 15, 0, 0, 720}, {133, 75, 8, 2, 600}};
    bool changed = false;
    for (const Case& c : cases) {
        // Both functions write their results back through the pointers, so each one gets its own
        // copies.
        double f1 = c.frequency, a1 = c.angle, f2 = c.frequency, a2 = c.angle;
        qor_GetCorrectRasterAngleAndFrecuency(&f1, &a1, -1, c.cellParameter, c.shape, c.res,
                                              c.res);
        // The order differs: the angle comes first here, while the wrapper takes the frequency
        // first.
        libHT_GetParamsSupercell(&a2, &f2, 5, c.cellParameter, c.shape, c.res, c.res);
        // Exact equality is right for these doubles, because both sides should run the same
        // calculation on the same input.
        EXPECT_EQ(f1, f2);
        EXPECT_EQ(a1, a2);
        // Two calls that did nothing would agree as well, so at least one case has to move a
        // value.
        changed = changed || f1 != c.frequency || a1 != c.angle;
        double f3 = c.frequency, a3 = c.angle, f4 = c.frequency, a4 = c.angle;
        // A supercell of 0 goes through unchanged; the replacement is for -1.
        qor_GetCorrectRasterAngleAndFrecuency(&f3, &a3, 0, c.cellParameter, c.shape, c.res,
                                              c.res);
        libHT_GetParamsSupercell(&a4, &f4, 0, c.cellParameter, c.shape, c.res, c.res);
        EXPECT_EQ(f3, f4);
        EXPECT_EQ(a3, a4);
    }
    EXPECT_TRUE(changed);
}
