// QorBlankTest.cpp (qorVips tests)
// Blank white images of every kind and the conversions among the Lab encodings.

#include "QorOperations.h"

#include "LayerTestSupport.h"
#include "QorHeader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using testing::HasSubstr;

namespace
{

class QorBlank : public LayerTest
{
};

// The signature shared by the white makers: output, width, height, bands, x and y resolution,
// depth. It lets one table drive them all.
typedef int (*WhiteFn)(VipsImage*, int, int, int, double, double, int);

} // namespace

TEST_F(QorBlank, WhitePerKindAndDepth)
{
    struct Case { const char* name; WhiteFn fn; int bands; int depth; VipsBandFormat format;
                  VipsInterpretation type; };
    // Depth 0 is taken as 8 bits, and depths 1, 2 and 4 also give whole unsigned char samples
    // rather than packed ones. Depth 16 changes the format, and for grey and RGB the
    // interpretation too, while CMYK keeps its tag.
    const Case cases[] = {
        {"white 0", qor_white, 2, 0, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND},
        {"white 1", qor_white, 1, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND},
        {"white 2", qor_white, 1, 2, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND},
        {"white 4", qor_white, 1, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_MULTIBAND},
        {"white 16", qor_white, 3, 16, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_MULTIBAND},
        {"BW 1", qor_whiteBW, 1, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W},
        {"BW 16", qor_whiteBW, 1, 16, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16},
        {"RGB 8", qor_whiteRgb, 4, 8, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_RGB},
        {"RGB 16", qor_whiteRgb, 3, 16, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16},
        {"CMYK 0", qor_whiteCmyk, 4, 0, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK},
        {"CMYK 16", qor_whiteCmyk, 4, 16, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_CMYK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage out;
        ASSERT_EQ(c.fn(out, 7, 5, c.bands, 11.811, 0, c.depth), 0) << takeError();
        EXPECT_EQ(out->Xsize, 7);
        EXPECT_EQ(out->Ysize, 5);
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->BandFmt, c.format);
        EXPECT_EQ(out->Type, c.type);
        EXPECT_EQ(out->Coding, VIPS_CODING_NONE);
        EXPECT_EQ(qor_bits(out), c.format == VIPS_FORMAT_UCHAR ? 8 : 16);
        // The resolution passes through a float on its way into the header, so 11.811 comes back
        // with float precision and comparing it with the plain double would fail.
        EXPECT_EQ(out->Xres, double(float(11.811)));
        // The zero passed as y resolution is replaced by 1.
        EXPECT_EQ(out->Yres, 1.0);
        EXPECT_EQ(out->Xoffset, 0);
        // Reading bytes whatever the format lets one check serve both depths: a 16-bit sample of
        // 65535 is two bytes of 0xFF. For "CMYK 16" that makes 7 · 5 · 4 · 2 = 280 bytes. CMYK
        // white is full samples as well, not zeros.
        const std::vector<uint8_t> bytes = samplesOf<uint8_t>(out);
        ASSERT_EQ(bytes.size(), size_t(7 * 5 * c.bands * (c.format == VIPS_FORMAT_UCHAR ? 1 : 2)));
        for (uint8_t b : bytes)
            ASSERT_EQ(b, 0xFF);
    }
}

TEST_F(QorBlank, WhiteRefusesBadSizesAndDepths)
{
    struct Case { WhiteFn fn; int x; int y; int bands; int depth; const char* message; };
    // The grey, RGB and CMYK makers report under the name qor_white too. The accepted depths
    // differ by kind: 1 is fine for grey but not for CMYK, and 2 and 4 pass for the plain maker
    // while grey refuses 2 and RGB refuses 4.
    const Case cases[] = {
        {qor_white, -1, 5, 1, 8, "qor_white: bad parameter"},
        {qor_white, 5, -1, 1, 8, "qor_white: bad parameter"},
        {qor_white, 5, 5, -1, 8, "qor_white: bad parameter"},
        {qor_whiteBW, 5, 5, -2, 8, "qor_white: bad parameter"},
        {qor_whiteRgb, 5, 5, -1, 8, "qor_white: bad parameter"},
        {qor_whiteCmyk, 5, 5, -1, 8, "qor_white: bad parameter"},
        {qor_white, 5, 5, 1, 12, "qor_white: incorrect depth"},
        {qor_whiteBW, 5, 5, 1, 2, "qor_white: incorrect depth"},
        {qor_whiteRgb, 5, 5, 3, 4, "qor_white: incorrect depth"},
        {qor_whiteCmyk, 5, 5, 4, 1, "qor_white: incorrect depth"},
        // Beyond libvips' coordinate limit, for every kind.
        {qor_white, VIPS_MAX_COORD + 1, 5, 1, 8, "qor_white: image too large"},
        {qor_white, 5, VIPS_MAX_COORD + 1, 1, 8, "qor_white: image too large"},
        {qor_whiteBW, 20000000, 1, 1, 8, "qor_white: image too large"},
        {qor_whiteRgb, 1, 2147483647, 3, 8, "qor_white: image too large"},
        {qor_whiteCmyk, 2147483647, 2147483647, 4, 8, "qor_white: image too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh output for each case, so that a refused call leaves nothing behind for the next
        // one.
        OwnedImage out;
        EXPECT_EQ(c.fn(out, c.x, c.y, c.bands, 1, 1, c.depth), -1);
        EXPECT_THAT(takeError(), HasSubstr(c.message));
    }
}

TEST_F(QorBlank, WhiteAtTheCoordinateLimitIsBuilt)
{
    // The limit is inclusive: VIPS_MAX_COORD itself is built here, while one more is refused in
    // the tests of bad sizes. One long row and one long column check the two directions apart.
    OwnedImage wide, tall;
    ASSERT_EQ(qor_white(wide, VIPS_MAX_COORD, 1, 1, 1, 1, 8), 0) << takeError();
    EXPECT_EQ(wide->Xsize, VIPS_MAX_COORD);
    ASSERT_EQ(qor_whiteLab(tall, 1, VIPS_MAX_COORD, 1, 1, 0, 8), 0) << takeError();
    EXPECT_EQ(tall->Ysize, VIPS_MAX_COORD);
    // Only the part read is made.
    VipsImage* cut = nullptr;
    // Asks for the last two pixels of the row, so the check reaches the far end without holding
    // the whole row in memory.
    ASSERT_EQ(vips_extract_area(wide, &cut, VIPS_MAX_COORD - 2, 0, 2, 1, nullptr), 0)
        << takeError();
    OwnedImage corner(cut);
    EXPECT_EQ(samplesOf<uint8_t>(corner), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(QorBlank, WhiteOfWidthZeroIsBuilt)
{
    OwnedImage out;
    // Zero passes the size check, unlike -1, so a caller can get an image without pixels and a
    // return value of 0.
    EXPECT_EQ(qor_white(out, 0, 4, 1, 1, 1, 8), 0);
    EXPECT_EQ(out->Xsize, 0);
    EXPECT_EQ(out->Ysize, 4);
    // Nothing can be made of it: the insert refuses it as it refuses any undefined image.
    EXPECT_FALSE(qor_is_defined(out));
    OwnedImage canvas, result;
    ASSERT_EQ(qor_white(canvas, 4, 4, 1, 1, 1, 8), 0);
    // Canvas and object are both one-band, 8-bit images made by the same function, so the zero
    // width alone causes the refusal, although the message speaks of format.
    EXPECT_EQ(qor_insert(canvas, out, result, 0, 0), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_insert: inputs differ in format"));
}

TEST_F(QorBlank, WhiteLabPerCodingAndDepth)
{
    struct Case { int coding; int depth; int bands; VipsBandFormat format; VipsCoding outCoding;
                  VipsInterpretation type; std::vector<int> pixel; };
    // Coding 2 asks for packed LabQ, but only at depth 8; at depth 16 codings 2 and 0 give the
    // same short image. In the packed pixel the fourth byte holds the low bits: 192 is binary
    // 11000000, so L is 255 · 4 + 3 = 1023, its 10-bit maximum, and a and b are zero.
    const Case cases[] = {
        {2, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ, VIPS_INTERPRETATION_LAB, {255, 0, 0, 192}},
        {0, 0, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_LAB, {255, 0, 0}},
        {2, 16, 3, VIPS_FORMAT_SHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LABS, {32767, 0, 0}},
        {0, 16, 3, VIPS_FORMAT_SHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LABS, {32767, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "coding " << c.coding << ", depth " << c.depth);
        OwnedImage out;
        ASSERT_EQ(qor_whiteLab(out, 3, 2, 0, 0, c.coding, c.depth), 0) << takeError();
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->BandFmt, c.format);
        EXPECT_EQ(out->Coding, c.outCoding);
        EXPECT_EQ(out->Type, c.type);
        // Samples are widened to int so that signed short and unsigned char images can be compared
        // with the same expected pixel.
        std::vector<int> samples;
        if (c.format == VIPS_FORMAT_SHORT)
            for (int16_t v : samplesOf<int16_t>(out))
                samples.push_back(v);
        else
            for (uint8_t v : samplesOf<uint8_t>(out))
                samples.push_back(v);
        ASSERT_EQ(samples.size(), size_t(6 * c.bands));
        // The remainder walks through the bands: in the four-band case sample 7 is band 3 of the
        // second pixel, which should be 192.
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(samples[i], c.pixel[i % c.pixel.size()]) << "sample " << i;
    }
}

TEST_F(QorBlank, WhiteLabRefusals)
{
    // Codings 0 and 2 are accepted, 1 is not. Size errors carry the name qor_whiteLab, while a bad
    // depth is reported under qor_white.
    OwnedImage a, b, c;
    EXPECT_EQ(qor_whiteLab(a, 3, 3, 1, 1, 1, 8), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_whiteLab: unknown coding type"));
    EXPECT_EQ(qor_whiteLab(b, -1, 3, 1, 1, 0, 8), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_whiteLab: bad parameter"));
    EXPECT_EQ(qor_whiteLab(c, 3, 3, 1, 1, 0, 4), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_white: incorrect depth"));
    OwnedImage d;
    EXPECT_EQ(qor_whiteLab(d, 3, VIPS_MAX_COORD + 1, 1, 1, 2, 8), -1);
    EXPECT_THAT(takeError(), HasSubstr("qor_whiteLab: image too large"));
}

TEST_F(QorBlank, LabConversionsCheckTheirInput)
{
    typedef int (*LabFn)(VipsImage*, VipsImage*);
    OwnedImage float3(imageOf(std::vector<float>(12, 50.f), 2, 2, 3));
    OwnedImage float4(imageOf(std::vector<float>(16, 50.f), 2, 2, 4));
    OwnedImage float3q(imageOf(std::vector<float>(12, 50.f), 2, 2, 3));
    // The tag is set by hand on a plain float image. Bands and format stay right for qor_Lab2LabQ,
    // so only the check of the coding can refuse it.
    float3q->Coding = VIPS_CODING_LABQ;
    OwnedImage uchar3(imageOf(std::vector<uint8_t>(12, 50), 2, 2, 3));
    OwnedImage short3(imageOf(std::vector<int16_t>(12, 50), 2, 2, 3));
    struct Case { LabFn fn; VipsImage* in; const char* message; };
    // Inputs are chosen to fail on coding, band count or sample format. The expected texts are the
    // ones the library emits: both conversions from LabPS report as qor_LabPS2Lab, so match the
    // message and not the function name when changing this table.
    const Case cases[] = {
        {qor_Lab2LabQ, float3q, "qor_Lab2LabQ: uncoded input only"},
        {qor_Lab2LabQ, float4, "qor_Lab2LabQ: three-band float input only"},
        {qor_Lab2LabS, short3, "qor_Lab2LabS: three-band float input only"},
        {qor_LabS2Lab, float3, "qor_LabS2Lab: not a 3-band signed short image"},
        {qor_LabS2LabQ, uchar3, "qor_LabS2LabQ: not a 3-band signed short image"},
        {qor_LabS2LabPS, float3q, "qor_LabS2LabPS: not an uncoded image"},
        {qor_LabPS2LabQ, short3, "qor_LabPS2Lab: not a 3-band unsigned char image"},
        {qor_LabPS2LabS, float3q, "qor_LabPS2Lab: not an uncoded image"},
        {qor_LabQ2LabPS, uchar3, "qor_LabQLabPS: not a LABPACK image"},
        {qor_LabQ2LabS, short3, "qor_LabQ2LabS: not a packed Lab image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        OwnedImage out;
        EXPECT_EQ(c.fn(c.in, out), -1);
        EXPECT_THAT(takeError(), HasSubstr(c.message));
    }
}

TEST_F(QorBlank, LabThroughLabQAndLabSComesBack)
{
    // Six pixels: black, white, three ordinary or strong colours, and one with a and b at the ends
    // of their range, 127 and -128.
    const std::vector<float> lab = {0, 0, 0,    100, 0, 0,     50.3f, -20.7f, 33.1f,
                                    75.2f, 90.4f, -100.6f,  12.5f, 127, -128, 99.9f, -64.2f, 5.05f};
    OwnedImage in(imageOf(lab, 3, 2, 3, VIPS_INTERPRETATION_LAB));
    OwnedImage labq, labs, back;
    ASSERT_EQ(qor_Lab2LabQ(in, labq), 0);
    EXPECT_EQ(labq->Coding, VIPS_CODING_LABQ);
    EXPECT_EQ(labq->Bands, 4);
    ASSERT_EQ(qor_LabQ2LabS(labq, labs), 0);
    EXPECT_EQ(labs->Type, VIPS_INTERPRETATION_LABS);
    EXPECT_EQ(labs->BandFmt, VIPS_FORMAT_SHORT);
    ASSERT_EQ(qor_LabS2Lab(labs, back), 0);
    EXPECT_EQ(back->BandFmt, VIPS_FORMAT_FLOAT);
    EXPECT_EQ(qor_bits(back), 32);
    const std::vector<float> out = samplesOf<float>(back);
    ASSERT_EQ(out.size(), lab.size());
    // Every third sample is L. LabQ keeps L in 10 bits, a step of about 100 / 1023 = 0.098, and a
    // and b in steps of 1/8, so the tolerances allow about one step.
    for (size_t i = 0; i < lab.size(); ++i)
        EXPECT_NEAR(out[i], lab[i], i % 3 == 0 ? 0.1 : 0.125) << "sample " << i;

    // The packed coding is libvips' own: its decoder reads the same colours.
    VipsImage* decoded = nullptr;
    // A second decoder is needed because an encoder and decoder that shared the same mistake would
    // still pass the round trip above.
    ASSERT_EQ(vips_LabQ2Lab(labq, &decoded, nullptr), 0);
    OwnedImage owned(decoded);
    const std::vector<float> theirs = samplesOf<float>(decoded);
    ASSERT_EQ(theirs.size(), lab.size());
    for (size_t i = 0; i < lab.size(); ++i)
        EXPECT_NEAR(theirs[i], lab[i], i % 3 == 0 ? 0.1 : 0.125) << "sample " << i;
}

TEST_F(QorBlank, LabSThroughLabPSAndWhiteLabQ)
{
    // In LabS, L runs to 32767 for 100 and a and b use 256 per unit, so the second pixel is about
    // L 50, a 20, b -30.
    const std::vector<int16_t> labs = {32767, 0, 0, 16384, 256 * 20, -256 * 30, 0, 0, 0};
    OwnedImage in(imageOf(labs, 3, 1, 3, VIPS_INTERPRETATION_LABS));
    OwnedImage ps, q, s;
    ASSERT_EQ(qor_LabS2LabPS(in, ps), 0);
    EXPECT_EQ(ps->BandFmt, VIPS_FORMAT_UCHAR);
    EXPECT_EQ(ps->Type, VIPS_INTERPRETATION_LAB);
    ASSERT_EQ(qor_LabPS2LabQ(ps, q), 0);
    ASSERT_EQ(qor_LabQ2LabS(q, s), 0);
    // The tolerances below are one LabPS step in LabS units: 32767 / 255 + 1 = 129 for L, and 256,
    // one whole unit, for a and b.
    const std::vector<int16_t> out = samplesOf<int16_t>(s);
    ASSERT_EQ(out.size(), labs.size());
    // LabPS holds L in 255 steps and a, b in whole units.
    for (size_t i = 0; i < labs.size(); ++i)
        EXPECT_NEAR(out[i], labs[i], i % 3 == 0 ? 32767 / 255 + 1 : 256) << "sample " << i;

    OwnedImage white, whiteS;
    ASSERT_EQ(qor_whiteLab(white, 2, 2, 1, 1, 2, 8), 0);
    ASSERT_EQ(qor_LabQ2LabS(white, whiteS), 0);
    const std::vector<int16_t> w = samplesOf<int16_t>(whiteS);
    ASSERT_EQ(w.size(), 12u);
    // L of packed white is 1023 of 1023, and one such step is about 32 in LabS, so 40 allows for
    // slightly more than one step. The neutral a and b have to come back exactly.
    EXPECT_NEAR(w[0], 32767, 40);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
}
