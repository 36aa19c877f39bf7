// QorDepthShrinkTest.cpp (qorVips tests)

#include "QorDepthShrink.h"
#include "QorOperations.h"

#include "ImageOpsSupport.h"

#include <cmath>

namespace
{

// Straightforward box average: window ceil(xs) × ceil(ys) at (trunc(x·xs), trunc(y·ys)).
std::vector<uint8_t> boxAverage(const std::vector<uint8_t>& in, int width, int height,
                                double xs, double ys)
{
    // Truncating the output size keeps each window inside the input for factors from 1 up to the
    // image size. The last start is at most trunc(width - xs), and adding ceil(xs) gives at most
    // width. For width 10 and xs 2.5, ow is 4 and the last window covers columns 7 to 9.
    const int ow = int(width / xs), oh = int(height / ys);
    // A fractional factor makes neighbouring windows overlap. With xs 2.5 they are 3 wide and
    // start at 0, 2, 5 and 7, so columns 2 and 7 each count towards two outputs.
    const int mw = int(std::ceil(xs)), mh = int(std::ceil(ys));
    std::vector<uint8_t> out;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sum = 0;
            for (int j = 0; j < mh; ++j)
                for (int i = 0; i < mw; ++i)
                    sum += in[size_t(int(y * ys) + j) * width + int(x * xs) + i];
            // Integer division drops the fraction. The test compares bytes exactly, so rounding to
            // nearest here would change the expected values.
            out.push_back(uint8_t(sum / (mw * mh)));
        }
    return out;
}

// Deterministic test image with values 0 to 250. The i / width * 11 term is the row number times
// 11, so a mix-up of rows changes the result. With width 10, index 10 gives (370 + 11) % 251 =
// 130.
std::vector<uint8_t> pattern(int width, int height)
{
    std::vector<uint8_t> bytes(size_t(width) * height);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 37 + i / width * 11) % 251);
    return bytes;
}

} // namespace

// Expects -1 for a depth that a type has no counterpart for, while CMYK, XYZ and CMC come back as
// themselves. The mapping doesn't round-trip: sRGB at 16 gives RGB16, but RGB16 at 8 gives RGB.
TEST(QorGetType, Table)
{
    struct Case { int type; int bits; int expected; };
    const Case cases[] = {
        {VIPS_INTERPRETATION_sRGB, 16, VIPS_INTERPRETATION_RGB16},
        {VIPS_INTERPRETATION_sRGB, 8, VIPS_INTERPRETATION_sRGB},
        {VIPS_INTERPRETATION_RGB16, 8, VIPS_INTERPRETATION_RGB},
        {VIPS_INTERPRETATION_RGB, 16, VIPS_INTERPRETATION_RGB16},
        {VIPS_INTERPRETATION_GREY16, 8, VIPS_INTERPRETATION_B_W},
        {VIPS_INTERPRETATION_B_W, 16, VIPS_INTERPRETATION_GREY16},
        {VIPS_INTERPRETATION_LABS, 8, VIPS_INTERPRETATION_LAB},
        {VIPS_INTERPRETATION_LAB, 16, VIPS_INTERPRETATION_LABS},
        {VIPS_INTERPRETATION_CMYK, 16, VIPS_INTERPRETATION_CMYK},
        {VIPS_INTERPRETATION_XYZ, 12, VIPS_INTERPRETATION_XYZ},
        {VIPS_INTERPRETATION_CMC, 8, VIPS_INTERPRETATION_CMC},
        {VIPS_INTERPRETATION_B_W, 12, -1},
        {VIPS_INTERPRETATION_LAB, 32, -1},
        {VIPS_INTERPRETATION_scRGB, 8, -1},
    };
    for (const Case& c : cases) {
        // Every case fails on the same EXPECT line, so the trace identifies which row of the table
        // was involved.
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.bits);
        EXPECT_EQ(qor_gettype(c.type, c.bits), c.expected);
    }
}

TEST(QorBpc, SixteenToEightKeepsHighByte)
{
    // One pixel of three bands. 0x00FF is the telling sample: taking the high byte gives 0x00,
    // where rounding to nearest would give 0x01.
    ImagePtr in = memoryImage<uint16_t>({0x1234, 0xFFFF, 0x00FF}, 1, 1, 3, VIPS_FORMAT_USHORT,
                                        VIPS_INTERPRETATION_RGB16);
    ImagePtr out = partial();
    ASSERT_EQ(qor_bpc(in.get(), out.get(), 8), 0) << takeError();
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_RGB);
    EXPECT_EQ(qor_bits(out.get()), 8);
    EXPECT_EQ(samplesOf<uint8_t>(out.get()), (std::vector<uint8_t>{0x12, 0xFF, 0x00}));
}

TEST(QorBpc, EightToSixteenAndFloat)
{
    ImagePtr in = memoryImage<uint8_t>({0, 1, 255}, 3, 1, 1, VIPS_FORMAT_UCHAR,
                                       VIPS_INTERPRETATION_B_W);
    ImagePtr out = partial();
    ASSERT_EQ(qor_bpc(in.get(), out.get(), 16), 0) << takeError();
    // The type stays B_W after widening, although qor_gettype maps B_W at 16 bits to GREY16.
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_B_W);
    EXPECT_EQ(qor_bits(out.get()), 16);
    // Widening multiplies by 257, repeating the byte in both halves, so 255 reaches 65535. A plain
    // shift by 8 would stop at 65280.
    EXPECT_EQ(samplesOf<uint16_t>(out.get()), (std::vector<uint16_t>{0, 257, 65535}));

    ImagePtr real = memoryImage<float>({0.0f, 1.0f, 2.0f}, 3, 1, 1, VIPS_FORMAT_FLOAT,
                                       VIPS_INTERPRETATION_B_W);
    ImagePtr eight = partial(), sixteen = partial(), same = partial();
    // Float input treats 1.0 as full scale and clips above it, so 2.0 also becomes 255. Depth 1
    // yields 8-bit samples here.
    ASSERT_EQ(qor_bpc(real.get(), eight.get(), 1), 0) << takeError();
    EXPECT_EQ(samplesOf<uint8_t>(eight.get()), (std::vector<uint8_t>{0, 255, 255}));
    ASSERT_EQ(qor_bpc(real.get(), sixteen.get(), 16), 0) << takeError();
    EXPECT_EQ(samplesOf<uint16_t>(sixteen.get()), (std::vector<uint16_t>{0, 65535, 65535}));
    // Float at depth 32 passes through unscaled and unclipped, so 2.0 survives.
    ASSERT_EQ(qor_bpc(real.get(), same.get(), 32), 0) << takeError();
    EXPECT_EQ(samplesOf<float>(same.get()), (std::vector<float>{0.0f, 1.0f, 2.0f}));
}

TEST(QorBpc, LabEncodingsAndRefusals)
{
    ImagePtr labs = memoryImage<int16_t>({32767, 0, 0}, 1, 1, 3, VIPS_FORMAT_SHORT,
                                         VIPS_INTERPRETATION_LABS);
    ImagePtr labq = partial();
    ASSERT_EQ(qor_bpc(labs.get(), labq.get(), 8), 0) << takeError();
    EXPECT_EQ(labq->Coding, VIPS_CODING_LABQ);

    ImagePtr back = partial();
    ASSERT_EQ(qor_bpc(labq.get(), back.get(), 16), 0) << takeError();
    EXPECT_EQ(back->BandFmt, VIPS_FORMAT_SHORT);
    std::vector<int16_t> lab = samplesOf<int16_t>(back.get());
    ASSERT_EQ(lab.size(), 3u);
    // LABQ keeps L in 10 bits, a step of about 32 on the LABS scale, so the round trip can only be
    // checked within a tolerance.
    EXPECT_NEAR(lab[0], 32767, 200);

    ImagePtr eight = memoryImage<uint8_t>({1}, 1, 1, 1, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_B_W);
    ImagePtr integer = memoryImage<int32_t>({1}, 1, 1, 1, VIPS_FORMAT_INT,
                                            VIPS_INTERPRETATION_B_W);
    // The cases hold raw pointers, so the ImagePtr owners above must outlive the loop.
    struct Case { VipsImage* in; int depth; const char* message; };
    const Case cases[] = {
        {eight.get(), 12, "Output image depth is not supported"},
        {integer.get(), 8, "Input image depth is not supported"},
        {eight.get(), 32, ""},
        {labs.get(), 7, "Output image depth is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        // vips appends messages to a shared error buffer. Text left by an earlier case could
        // otherwise satisfy the search below.
        vips_error_clear();
        ImagePtr out = partial();
        EXPECT_EQ(qor_bpc(c.in, out.get(), c.depth), -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }
}

TEST(QorShrink, BoxAverageMatchesStraightforwardMean)
{
    struct Case { int width; int height; double xs; double ys; };
    const Case cases[] = {
        {10, 10, 2.5, 2.5},       // 4 × 4 of 3 × 3 windows
        {30, 30, 50, 50},         // limited to 30 × 30: one pixel
        {17, 9, 2, 3},
        {4200, 2, 10.5, 1},       // wide image, asked for row by row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " / " << c.xs);
        const std::vector<uint8_t> bytes = pattern(c.width, c.height);
        ImagePtr in = memoryImage<uint8_t>(bytes, c.width, c.height, 1, VIPS_FORMAT_UCHAR,
                                           VIPS_INTERPRETATION_B_W);
        in->Xres = in->Yres = 10.0;
        ImagePtr out = partial();
        ASSERT_EQ(qor_shrink(in.get(), out.get(), c.xs, c.ys), 0) << takeError();
        // Mirrors the limit qor_shrink puts on its factors. A factor of 50 on a 30-pixel side acts
        // as 30, giving one pixel and a resolution of 10 / 30.
        const double xs = std::min(c.xs, double(c.width)), ys = std::min(c.ys, double(c.height));
        EXPECT_EQ(samplesOf<uint8_t>(out.get()), boxAverage(bytes, c.width, c.height, xs, ys));
        EXPECT_DOUBLE_EQ(out->Xres, 10.0 / xs);
    }
}

TEST(QorShrink, CopySubsampleAndRefusals)
{
    const std::vector<uint8_t> bytes = pattern(12000, 40);
    ImagePtr wide = memoryImage<uint8_t>(bytes, 12000, 40, 1, VIPS_FORMAT_UCHAR,
                                         VIPS_INTERPRETATION_B_W);
    ImagePtr sub = partial();
    ASSERT_EQ(qor_shrink(wide.get(), sub.get(), 20, 19.5), 0) << takeError();
    ASSERT_EQ(sub->Xsize, 600);
    ASSERT_EQ(sub->Ysize, 2);
    std::vector<uint8_t> picked = samplesOf<uint8_t>(sub.get());
    // Width 600 makes index 601 the pixel at column 1, row 1. It must equal one source sample at
    // column 20, row 20, not a mean; the 19.5 factor therefore steps by 20 rows, where truncating
    // would land on row 19.
    EXPECT_EQ(picked[601], bytes[20 * 12000 + 20]);

    ImagePtr small = memoryImage<uint8_t>({1, 2, 3, 4}, 2, 2, 1, VIPS_FORMAT_UCHAR,
                                          VIPS_INTERPRETATION_B_W);
    ImagePtr copy = partial();
    ASSERT_EQ(qor_shrink(small.get(), copy.get(), 1, 1), 0);
    EXPECT_EQ(samplesOf<uint8_t>(copy.get()), (std::vector<uint8_t>{1, 2, 3, 4}));

    ImagePtr refused = partial();
    vips_error_clear();
    // One factor below 1 is enough for refusal, even though the other is acceptable.
    EXPECT_EQ(qor_shrink(small.get(), refused.get(), 0.5, 1), -1);
    EXPECT_NE(takeError().find("shrink factors should both be >1"), std::string::npos);
}

// LABQ packs its components across byte boundaries, so its bytes can't be averaged directly. The
// result must return to the packed coding at 4 bytes per pixel, 16 bytes for 2 × 2.
TEST(QorShrink, LabQIsShrunkAsLabS)
{
    ImagePtr labs = memoryImage<int16_t>(std::vector<int16_t>(4 * 4 * 3, 0), 4, 4, 3,
                                         VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS);
    ImagePtr labq = partial();
    ASSERT_EQ(qor_LabS2LabQ(labs.get(), labq.get()), 0) << takeError();
    ImagePtr out = partial();
    ASSERT_EQ(qor_shrink(labq.get(), out.get(), 2, 2), 0) << takeError();
    EXPECT_EQ(out->Coding, VIPS_CODING_LABQ);
    EXPECT_EQ(out->Xsize, 2);
    EXPECT_EQ(samplesOf<uint8_t>(out.get()).size(), 2u * 2u * 4u);
}
