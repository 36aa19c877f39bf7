// QorQRCodeTest.cpp (qorVips tests)

#include "QorOperations.h"
#include "QorVImage.h"

#include "ImageOpsSupport.h"

#include <qrencode.h>

#include <string>

namespace
{

const char* const kText = "https://example.org/job/4711";

// Modules across the code of the text, as the encoder makes it.
int modulesOf(const char* text)
{
    // Version 0 lets libqrencode choose the smallest version that holds the text at level H, so
    // the tests measure the width instead of relying on a constant.
    QRcode* code = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    // A failed encoding gives width 0, which the lower bound of 21 in the frame test turns into a
    // failure.
    const int width = code ? code->width : 0;
    QRcode_free(code);
    QRcode_clearCache();
    return width;
}

// Square one-band image stored row by row. at() does no range check, so callers must keep x and y
// below side.
struct Picture
{
    int side;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[size_t(y) * side + x]; }
};

// A finder pattern of modules `s` pixels wide at (x, y): dark ring, light ring, dark 3 × 3.
bool finderAt(const Picture& p, int x, int y, int s)
{
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i) {
            // Module (1, 3) is in neither part and must be 255, while (3, 3) lies in the centre
            // and must be 0.
            const bool ring = i == 0 || j == 0 || i == 6 || j == 6;
            const bool centre = i >= 2 && i <= 4 && j >= 2 && j <= 4;
            const uint8_t expected = ring || centre ? 0 : 255;
            for (int dy = 0; dy < s; ++dy)
                for (int dx = 0; dx < s; ++dx)
                    if (p.at(x + i * s + dx, y + j * s + dy) != expected)
                        return false;
        }
    return true;
}

// Checks full rows, margins at the sides included; a count of 0 gives true.
bool whiteRows(const Picture& p, int first, int count)
{
    for (int y = first; y < first + count; ++y)
        for (int x = 0; x < p.side; ++x)
            if (p.at(x, y) != 255)
                return false;
    return true;
}

} // namespace

TEST(QorQRCode, FramedCodeWithFinderPatterns)
{
    const int w = modulesOf(kText);
    // 21 modules is the smallest QR code. A width of 0 would put the far finder at a negative
    // position, so the test stops here.
    ASSERT_GE(w, 21);
    struct Case { int frame; int size; int side; int module; int offset; };
    // In the last row a 25-module code gets size 59: 55 pixels remain inside the frames, enough
    // for 2 a module. The other 9 pixels are split 4 before and 5 after, hence offset 4.
    const Case cases[] = {
        {4, 0, w + 8, 1, 4},                    // natural size plus two frames
        {4, 3 * w + 8, 3 * w + 8, 3, 4},        // three pixels a module
        {2, 2 * w + 9, 2 * w + 9, 2, 4},        // the spare pixel splits the frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", size " << c.size);
        ImagePtr out = partial();
        ASSERT_EQ(qor_qrencode(out.get(), kText, c.frame, c.size), 0) << takeError();
        ASSERT_EQ(out->Xsize, c.side);
        ASSERT_EQ(out->Ysize, c.side);
        EXPECT_EQ(out->Bands, 1);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_B_W);
        const Picture p = {c.side, samplesOf<uint8_t>(out.get())};
        // finderAt and whiteRows index without checks, so the buffer size has to be right first.
        ASSERT_EQ(p.pixels.size(), size_t(c.side) * c.side);
        // The far finder ends flush with the code: for 25 modules of 3 pixels at offset 4 it
        // starts at 58 and ends at 79.
        const int far = c.offset + (w - 7) * c.module;
        EXPECT_TRUE(finderAt(p, c.offset, c.offset, c.module));
        EXPECT_TRUE(finderAt(p, far, c.offset, c.module));
        EXPECT_TRUE(finderAt(p, c.offset, far, c.module));
        // A QR code has no finder at the bottom right, so this catches a turned or mirrored image.
        EXPECT_FALSE(finderAt(p, far, far, c.module));
        EXPECT_TRUE(whiteRows(p, 0, c.offset));
        EXPECT_TRUE(whiteRows(p, c.offset + w * c.module, c.side - c.offset - w * c.module));
    }
}

TEST(QorQRCode, RefusesSizesThatCannotHoldTheCode)
{
    const int w = modulesOf(kText);
    struct Case { const char* text; int frame; int size; };
    // The first two sizes are both one pixel short: w + 7 less two frames of 4 leaves w - 1.
    const Case cases[] = {
        {kText, 0, w - 1},          // smaller than the code
        {kText, 4, w + 7},          // no whole module left inside the frame
        {kText, -1, 0},             // a negative frame
        {nullptr, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", size " << c.size);
        ImagePtr out = partial();
        EXPECT_EQ(qor_qrencode(out.get(), c.text, c.frame, c.size), -1);
        EXPECT_NE(takeError().find("qor_qrencode: "), std::string::npos);
    }
}

TEST(QorQRCode, MethodMakesTheImage)
{
    // The cast is needed because the text is const. Size 0 asks for one pixel a module, so the
    // width is the code plus two frames of 4.
    const QorVImage qr = QorVImage::qorQR(const_cast<char*>(kText), 4, 0);
    EXPECT_EQ(qr.Xsize(), modulesOf(kText) + 8);
}
