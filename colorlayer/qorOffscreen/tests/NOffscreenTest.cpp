// NOffscreenTest.cpp (qorOffscreen tests)

#include "NDrawer.h"
#include "NOffscreen.h"

#include "OffscreenTestSupport.h"

#include <cstring>

using offscreentest::Pixels;

namespace
{

// Checks the bitmap itself: its record for each mode, the sizes it refuses, the byte layout of its
// memory, and copying, scaling and drawing one bitmap onto another. Most tests paint with fill,
// then read either raw bytes inside an access window or single pixels through Pixels. Raw memory
// counts rows from the bottom, while rectangles and Pixels count them from the top.
const NRGBColor kRed{0xFFFF, 0, 0};
const NRGBColor kBlue{0, 0, 0xFFFF};

void fill(NOffscreen& off, NRect<long> rect, const NRGBColor& colour)
{
    // The drawer is used without a null check, so BeginDrawer has to return one even for a bitmap
    // without memory.
    NDrawer* d = off.BeginDrawer();
    d->SetRGBColor(colour);
    d->FillRect(rect);
    off.EndDrawer(d);
}

// The memory rows that hold an ink byte, by memory row and column.
std::vector<std::pair<long, long>> inkedMemory(const uint8_t* base, long width, long height,
                                               long byteWidth)
{
    // Any nonzero byte counts as ink, so this relies on a new bitmap starting as all zeros.
    std::vector<std::pair<long, long>> inked;
    for (long row = 0; row < height; ++row)
        for (long x = 0; x < width; ++x)
            if (std::memcmp(base + row * byteWidth + 4 * x, "\0\0\0\0", 4) != 0)
                inked.emplace_back(row, x);
    return inked;
}

} // namespace

TEST(NOffscreen, RecordOfEachMode)
{
    struct Case { long mode; long byteWidth; long bits; bool memory; };
    // A row of 40 pixels takes 40 * 4 = 160 bytes in mode 0 and 40 * 3 = 120 in mode 2.
    const Case cases[] = {{0, 160, 32, true}, {2, 120, 24, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        NOffscreen off(40, 30, c.mode);
        EXPECT_EQ(off.GetWidth(), 40);
        EXPECT_EQ(off.GetHeight(), 30);
        EXPECT_EQ(off.GetMode(), c.mode);
        EXPECT_EQ(off.GetByteWidth(), c.byteWidth);
        EXPECT_EQ(off.GetBitsPerPixel(), c.bits);
        EXPECT_EQ(off.BeginBaseAddressAccess() != nullptr, c.memory);
        // The access is counted even when the pointer is null, so it is ended for both modes.
        off.EndBaseAddressAccess();
    }
    NOffscreen mode2(40, 30, 2);
    NRect<long> all{0, 0, 30, 40};
    fill(mode2, all, kRed);     // draws nothing, fails nothing
}

TEST(NOffscreen, UnknownModesAndBadSizesThrow)
{
    for (long mode : {1L, 3L, 5L, -1L}) {
        SCOPED_TRACE(mode);
        try {
            NOffscreen off(40, 30, mode);
            // Reached only if the constructor accepts the mode.
            ADD_FAILURE() << "no throw";
        } catch (int code) {
            EXPECT_EQ(code, -1);
        }
    }
    // One case each for a negative side, a side above 32767 and a null source.
    EXPECT_THROW(NOffscreen(-1, 30, 0), int);
    EXPECT_THROW(NOffscreen(40, 40000, 0), int);
    EXPECT_THROW(NOffscreen(nullptr), int);
}

TEST(NOffscreen, EmptyBitmapHasNoMemoryAndIgnoresDrawing)
{
    // The L suffix matters: a plain 0 converts equally well to long and to a null NOffscreen*,
    // which makes the call ambiguous.
    NOffscreen off(0L, 10L, 0L);
    EXPECT_EQ(off.BeginBaseAddressAccess(), nullptr);
    off.EndBaseAddressAccess();
    fill(off, NRect<long>{0, 0, 10, 10}, kRed);
    // Copying an empty bitmap must give another empty one, not throw.
    NOffscreen copy(&off);
    EXPECT_EQ(copy.GetWidth(), 0);
}

// Memory rows run bottom-up and pixels read A, R, G, B inside an access window, whether the
// drawing happened before the window or inside it.
TEST(NOffscreen, FillLandsAtTheBytesOfTheLayout)
{
    const NRect<long> rect{2, 3, 7, 4};
    std::vector<std::pair<long, long>> expected;
    // Logical rows 2 to 6 of 30 are memory rows 27 down to 23, listed upwards in the order
    // inkedMemory scans.
    for (long row = 23; row <= 27; ++row)
        expected.emplace_back(row, 3);

    NOffscreen before(40, 30, 0);
    fill(before, rect, kRed);
    // This window stays open until both bitmaps have been compared, because the bytes are in A, R,
    // G, B order only while it is.
    const auto* a = static_cast<const uint8_t*>(before.BeginBaseAddressAccess());
    EXPECT_EQ(inkedMemory(a, 40, 30, 160), expected);
    // Column 3 starts at byte 12 of its row; opaque red reads alpha FF, red FF, then two zeros.
    EXPECT_EQ(std::memcmp(a + 23 * 160 + 12, "\xFF\xFF\x00\x00", 4), 0);

    NOffscreen inside(40, 30, 0);
    const auto* b = static_cast<const uint8_t*>(inside.BeginBaseAddressAccess());
    // Drawing inside an open window must switch the memory to the renderer's order and back again,
    // or these bytes would differ from the first bitmap's.
    fill(inside, rect, kRed);
    EXPECT_EQ(inkedMemory(b, 40, 30, 160), expected);
    EXPECT_EQ(std::memcmp(a, b, 160 * 30), 0);
    // A nested access neither swaps nor unswaps.
    inside.BeginBaseAddressAccess();
    inside.EndBaseAddressAccess();
    // The outer access is still open, so the inner end must have left the byte order alone.
    EXPECT_EQ(std::memcmp(a, b, 160 * 30), 0);
    inside.EndBaseAddressAccess();
    before.EndBaseAddressAccess();

    // After the window the renderer's order is back: a second fill still composes correctly.
    fill(before, NRect<long>{2, 3, 7, 4}, kBlue);
    Pixels pixels(before);
    EXPECT_EQ(pixels.at(3, 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(NOffscreen, CopyEqualsTheSource)
{
    NOffscreen source(7, 5, 0);
    fill(source, NRect<long>{1, 1, 4, 6}, kRed);
    // Overlaps the first fill in column 1 of rows 2 and 3. Its three components differ, and column
    // 6 stays empty, so the copy has to carry mixed colours and blank pixels.
    fill(source, NRect<long>{2, 0, 5, 2}, NRGBColor{0x8000, 0x4000, 0x2000});
    NOffscreen copy(&source);
    EXPECT_EQ(copy.GetMode(), 0);
    EXPECT_TRUE(Pixels(copy) == Pixels(source));
}

TEST(NOffscreen, ScaledCopyDoublesAPattern)
{
    NOffscreen source(4, 4, 0);
    fill(source, NRect<long>{0, 0, 4, 2}, kRed);
    fill(source, NRect<long>{0, 2, 4, 4}, kBlue);
    NOffscreen scaled(&source, 8, 8);
    ASSERT_EQ(scaled.GetWidth(), 8);
    const Pixels p(scaled);
    for (long y = 0; y < 8; ++y) {
        SCOPED_TRACE(y);
        // The colour edge moves from column 2 to column 4. Columns 3 and 4 beside it are left out,
        // since scaling may blend them.
        for (long x : {0L, 1L, 2L})
            EXPECT_EQ(p.at(x, y), (std::array<uint8_t, 4>{255, 255, 0, 0}));
        for (long x : {5L, 6L, 7L})
            EXPECT_EQ(p.at(x, y), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    }
}

TEST(NOffscreen, DrawImageUnderAClipPaintsOnlyTheClippedPart)
{
    NOffscreen image(4, 4, 0);
    fill(image, NRect<long>{0, 0, 4, 4}, NRGBColor{0, 0xFFFF, 0});
    NOffscreen target(10, 10, 0);
    NDrawer* d = target.BeginDrawer();
    d->SetClipRect(NRect<long>{2, 2, 5, 5});
    // The image covers rows 1 to 4 and columns 0 to 3; the clip leaves rows 2 to 4 and columns 2
    // and 3 of it, which is the box expected below.
    d->DrawImage(&image, NPoint<long>{1, 0});
    target.EndDrawer(d);
    const Pixels p(target);
    EXPECT_EQ(p.inkBox(), (std::array<long, 4>{2, 2, 5, 4}));
    // Column 3, row 4: the last corner of the clipped part.
    EXPECT_EQ(p.at(3, 4), (std::array<uint8_t, 4>{255, 0, 255, 0}));

    // Into itself, through a copy.
    NDrawer* self = image.BeginDrawer();
    // Only rows and columns 2 and 3 of the drawn image fall on the bitmap, and they have the same
    // colour, so the ink box stays 4 by 4.
    self->DrawImage(&image, NPoint<long>{2, 2});
    image.EndDrawer(self);
    EXPECT_EQ(Pixels(image).inkBox(), (std::array<long, 4>{0, 0, 4, 4}));
}
