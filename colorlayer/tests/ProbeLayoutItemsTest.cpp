// ProbeLayoutItemsTest.cpp (qorOlderLayer tests)
// Outside checks of boxes, texts, images and data fields: selection colours at the threshold,
// text forms at odd lengths, hostile images and coordinates, and field values at their limits.

#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "CLayoutImageItem.h"
#include "CLayoutItem.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by its name and drops leak reports whose stack matches
    // the pattern. It names one library, so leaks made by the tested classes still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace {

// Byte 0 holds the length and the characters start at byte 1, so no terminator is needed and a
// length of 0 gives an empty string.
std::string text(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Builds a length-prefixed argument. The array is part of the object, so the pointer from a
// temporary such as *Pascal("x") is valid only until the end of the full expression.
struct Pascal
{
    explicit Pascal(const std::string& s)
    {
        // The text may have at most 255 characters: the length must fit in one byte, and the copy
        // below has 255 bytes of room after it.
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// The arguments run top, left, width, height, with the vertical position first. The image tests
// pass -1 for width and height, and the size drawn then comes from the bitmap and its resolution.
void place(CLayoutElement* e, double top, double left, double width, double height)
{
    e->SetTopPt(top, 1);
    e->SetLeftPt(left, 1);
    e->SetWidthPt(width, 1);
    e->SetHeightPt(height, 1);
}

// A bitmap that counts its deletions.
struct CountedOffscreen : NOffscreen
{
    // The destructor overrides a virtual one, so a delete through an NOffscreen pointer lowers the
    // count too.
    CountedOffscreen(long w, long h) : NOffscreen(w, h, 0) { ++live; }
    ~CountedOffscreen() override { --live; }
    static int live;
};
// Shared by the whole process. The exact counts in ReaderEntriesAreAllFreed hold only if no
// earlier test leaves a bitmap alive.
int CountedOffscreen::live = 0;

// A reader that fills as many entries as asked, with a chosen result and resolution.
class ManyReader : public CStRWGWorldPtr
{
public:
    // Clears the static pointer only while it still names this object, so a reader installed later
    // stays in place and no pointer to a destroyed one is left behind.
    ~ManyReader() override
    {
        if (sStRWGWorldPtr == this)
            sStRWGWorldPtr = nullptr;
    }
    // The bitmaps are created whatever the result is, which lets a test combine an error with
    // delivered images. The caller becomes their owner and must offer at least as many slots as
    // entries.
    int CustomReadAsGW(std::string, void** offscreen, int* hRes, int* vRes) override
    {
        for (int i = 0; i < entries; ++i)
            offscreen[i] = new CountedOffscreen(width, height);
        *hRes = res;
        *vRes = res;
        return result;
    }
    int entries = 1;
    int result = 0;
    // Resolutions are fixed-point numbers with 16 fraction bits: 72 << 16 is 72 pixels per inch,
    // and a raw 1 is 1/65536 of a pixel per inch.
    int res = 72 << 16;
    long width = 20;
    long height = 10;
};

} // namespace

TEST(ProbeLayoutTextItem, SelectionThresholdAndRestore)
{
    CNewDataController mc;
    // drawnRed is the red part of the first colour sent to the drawer. Inverting flips all 16
    // bits, so 0 becomes 0xFFFF and 0x00FF becomes 0xFF00.
    struct Case { qorTypes::RGBColor fore; uint32_t colour; uint16_t drawnRed; };
    // The selection colour holds red, green and blue from its top byte down: 0x00AAFE00 has red 0,
    // green 170 and blue 254. The bound 1275 is half of the black-to-white distance 2550, and a
    // distance of exactly 1275 already keeps the text colour.
    const Case cases[] = {
        {{0, 0, 0}, 0x00AAFE00u, 0xFFFF},          // d = 6*170 + 254 = 1274: inverted
        {{0, 0, 0}, 0x00AAFF00u, 0},               // d = 1275: kept
        {{0xFF00, 0xFF00, 0xFF00}, 0x00000000u, 0xFF00},   // d = 2550 the other way: kept
        {{0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFFFFFFu, 0},        // low byte ignored: d 0, inverted
        {{0x00FF, 0x00FF, 0x00FF}, 0x000000FFu, 0xFF00},   // only high bytes count: inverted
    };
    for (const Case& c : cases) {
        CLayoutTextItem item(&mc, nullptr);
        place(&item, 0, 0, 50, 10);
        item.SetString(*Pascal("x"));
        item.SetForeColor(c.fore);
        // Style 6 differs from the style 1 expected in the selected drawing, so the checks can
        // tell a restored style from one left over.
        item.SetFontStyle(6);
        RecordingDrawer drawer;
        item.DrawSelfSelected(&drawer, static_cast<int>(c.colour), 1);
        const auto colours = drawer.Of("colour");
        ASSERT_FALSE(colours.empty());
        EXPECT_EQ(colours[0].colour.red, c.drawnRed) << std::hex << c.colour;
        const auto fonts = drawer.Of("font");
        ASSERT_FALSE(fonts.empty());
        EXPECT_EQ(fonts[0].value, 1);
        // The selected look may last only for the call: style and colour must be the item's own
        // again, or the next plain drawing would show them changed.
        EXPECT_EQ(item.GetFontStyle(), 6);
        EXPECT_EQ(item.GetForeColor().red, c.fore.red);
    }
}

TEST(ProbeLayoutTextItem, FormsAtOddLengths)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    unsigned char buffer[256];
    item.SetFillChar('*');
    item.SetMaxLength(5);
    item.SetStringUnfilled(*Pascal("*****"));
    item.GetString(buffer);
    EXPECT_EQ(text(buffer), "");
    // The order of the steps matters. Cutting to 5 gives "a*b**", and removing the fill characters
    // at the end then gives "a*b"; the inner star stays. Removing first would find no star at the
    // end and leave "a*b**".
    item.SetStringUnfilled(*Pascal("a*b**xyz"));
    item.GetString(buffer);
    EXPECT_EQ(text(buffer), "a*b");
    // Filling also cuts: eight characters with a maximum of 5 leave the first five.
    item.SetStringFilled(*Pascal("abcdefgh"));
    item.GetString(buffer);
    EXPECT_EQ(text(buffer), "abcde");
    item.SetMaxLength(0);
    // SetString stores the text uncut even when the maximum is 0. The limit shows only in the
    // filled form, which is empty here while GetString still gives "abc".
    item.SetString(*Pascal("abc"));
    item.GetStringFilled(buffer);
    EXPECT_EQ(buffer[0], 0);
    item.GetString(buffer);
    EXPECT_EQ(text(buffer), "abc");
    // A negative maximum must act as 0. Used as an unsigned length it would become huge.
    item.SetMaxLength(-1);
    item.SetStringCroped(*Pascal("abc"));
    item.GetString(buffer);
    EXPECT_EQ(buffer[0], 0);
    // A maximum of 300 is more than a length byte can hold, so filling stops at 255: two letters
    // and 253 stars, the last of them in the final byte of the buffer.
    item.SetMaxLength(300);
    item.SetStringFilled(*Pascal("ab"));
    item.GetString(buffer);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[255], '*');

    item.SetFontName(*Pascal("GenevaX"));
    item.GetFontName(buffer);
    EXPECT_EQ(text(buffer), "GenevaX");
    // Font names are cut to 32 characters. The input is the longest that a length byte allows.
    item.SetFontName(*Pascal(std::string(255, 'n')));
    item.GetFontName(buffer);
    EXPECT_EQ(text(buffer), std::string(32, 'n'));
}

TEST(ProbeLayoutItem, HostileCoordinatesDrawWithoutUndefinedBehaviour)
{
    struct Case { double top; double width; };
    const double inf = std::numeric_limits<double>::infinity();
    // Converting a double to an integer type that cannot hold it is undefined in C++. 1e6 passes
    // 16 bits, 1e20 passes 64 bits, and infinity and NaN fit no integer. NaN also compares false
    // with every limit, so it can slip through a plain range check.
    const Case cases[] = {{1e6, 10}, {-1e6, 10}, {1e20, 1e20}, {0, inf}, {-inf, 5},
                          {std::nan(""), 5}};
    for (const Case& c : cases) {
        // Each case runs in a child process, so a crash or a sanitizer abort shows up as a wrong
        // exit and the other cases still run. The drawn values are not compared: reaching _Exit(0)
        // after the last call is the check.
        EXPECT_EXIT(
            {
                CNewDataController mc;
                CLayoutContainer box(&mc, nullptr);
                place(&box, 0, 0, 100, 100);
                auto* item = new CLayoutTextItem(&mc, &box);
                place(item, c.top, 0, c.width, 10);
                item->SetUseBackColor(1);
                item->SetBorderWidthPt(c.width, 1);
                item->SetString(*Pascal("x"));
                box.AddItem(item);
                RecordingDrawer drawer;
                box.DrawSelf(&drawer, 1);
                item->GetTopPix(300, 1);
                item->GetWidthPix(300, 1);
                box.GetWidthPt(1);
                TLayoutItemInfo info{};
                box.GetItemInfoByPosition(qorTypes::Point{5, 5}, &info);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.top << " " << c.width;
    }
}

TEST(ProbeLayoutImageItem, ReaderEntriesAreAllFreed)
{
    CNewDataController mc;
    ManyReader reader;
    {
        // Of the 32 bitmaps delivered the item keeps one, so the other 31 must be deleted before
        // SetFilePath returns.
        reader.entries = 32;
        CLayoutImageItem item(&mc, nullptr, nullptr);
        EXPECT_EQ(item.SetFilePath("/a.tif"), 0);
        EXPECT_EQ(CountedOffscreen::live, 1);
        // A failing read that still delivered bitmaps: the item keeps its image, the rest go.
        reader.result = -19;
        reader.entries = 3;
        // The pointer is remembered because the count alone cannot tell the old image from a new
        // one: swapping them would also leave one alive.
        NOffscreen* kept = item.GetImage();
        EXPECT_EQ(item.SetFilePath("/b.tif"), -19);
        EXPECT_EQ(item.GetImage(), kept);
        EXPECT_EQ(CountedOffscreen::live, 1);
        // Reset deletes the image and clears the pointer. The item is destroyed at the end of the
        // block, and the count after it shows that the bitmap is not released a second time.
        item.Reset();
        EXPECT_EQ(item.GetImage(), nullptr);
        EXPECT_EQ(CountedOffscreen::live, 0);
    }
    EXPECT_EQ(CountedOffscreen::live, 0);
}

TEST(ProbeLayoutImageItem, CopyOutlivesTheOriginal)
{
    CNewDataController mc;
    ManyReader reader;
    // Created on the heap so that the original can be destroyed while its copy lives on.
    auto* item = new CLayoutImageItem(&mc, nullptr, nullptr);
    place(item, 0, 0, -1, -1);
    ASSERT_EQ(item->SetFilePath("/a.tif"), 0);
    RecordingDrawer first;
    // The original draws once before it is copied, so the copy is taken from an item that has
    // already been in use.
    item->DrawSelf(&first, 2);
    CLayoutImageItem copy(*item, nullptr);
    // Deleted before the copy draws: a bitmap shared without ownership would now be read after it
    // was freed.
    delete item;
    RecordingDrawer drawer;
    copy.DrawSelf(&drawer, 2);
    const auto images = drawer.Of("image");
    ASSERT_EQ(images.size(), 1u);
    // The sides run top, left, bottom, right. A bitmap of 20 by 10 pixels at 72 per inch is 20 by
    // 10 points, and scale 2 makes it 40 wide and 20 high.
    EXPECT_EQ(images[0].rect, (NRect<long>{0, 0, 20, 40}));
}

TEST(ProbeLayoutImageItem, HostileResolutionsDrawSafely)
{
    // A negative resolution and one of 1/65536 pixel per inch (a 300-pixel image would be
    // over a billion pixels wide): drawing must not crash or exhaust memory.
    for (int res : {-(300 << 16), 1, -1}) {
        // The exit code of the child names the cause of a failure: 4 for an image rectangle
        // without a positive size, 5 for a standard exception, 6 for another one. Drawing no image
        // at all passes too.
        EXPECT_EXIT(
            {
                CNewDataController mc;
                ManyReader reader;
                reader.res = res;
                reader.width = 300;
                reader.height = 150;
                CLayoutImageItem item(&mc, nullptr, nullptr);
                place(&item, 0, 0, -1, -1);
                item.SetFilePath("/a.tif");
                RecordingDrawer drawer;
                try {
                    // With a raw resolution of 1 the width is 300 * 65536 = 19660800 inches, or
                    // 1415577600 pixels at 72 per inch.
                    item.DrawSelf(&drawer, 1);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "exception from DrawSelf: %s\n", e.what());
                    std::_Exit(5);
                } catch (...) {
                    std::fprintf(stderr, "unknown exception from DrawSelf\n");
                    std::_Exit(6);
                }
                for (const auto& c : drawer.Of("image")) {
                    if (c.rect.Width() <= 0 || c.rect.Height() <= 0)
                        std::_Exit(4);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << res;
    }
}

TEST(ProbeLayoutFieldItem, IntegerGettersAndSettersAtTheirLimits)
{
    CNewDataController mc;
    CLayoutFieldItem field(&mc, nullptr);
    unsigned char buffer[256];
    // Every call overwrites the shared buffer, but the returned string is a copy and stays valid.
    auto value = [&] {
        field.GetString(buffer);
        return text(buffer);
    };
    // The 16-bit getters keep the low bits: 70000 - 65536 = 4464.
    field.SetString(*Pascal("70000"));
    EXPECT_EQ(field.GetFieldAsShort(), 4464);
    EXPECT_EQ(field.GetFieldAsUShort(), 4464);
    // The byte getter keeps the low 8 bits: 300 - 256 = 44.
    field.SetString(*Pascal("300"));
    EXPECT_EQ(field.GetFieldAsByte(), 44);
    // Text beyond the 32-bit range stops at the largest signed value and does not wrap, unlike the
    // narrower getters above.
    field.SetString(*Pascal("99999999999"));
    EXPECT_EQ(field.GetFieldAsLong(), 2147483647L);
    field.SetString(*Pascal("-1"));
    EXPECT_EQ(field.GetFieldAsULong(), 4294967295u);
    field.SetString(*Pascal("abc"));
    EXPECT_EQ(field.GetFieldAsLong(), 0);
    EXPECT_DOUBLE_EQ(field.GetFieldAsDouble(), 0.0);

    // From here the narrowing happens on storing. SetField converts by the field type, so the text
    // itself changes: type 3 turns 300 into 44, type 4 turns -70000 into -70000 + 65536 = -4464,
    // and type 9 reads -1 as unsigned.
    field.SetFieldType(3);
    field.SetField(*Pascal("300"));
    EXPECT_EQ(value(), "44");
    field.SetFieldType(4);
    field.SetField(*Pascal("-70000"));
    EXPECT_EQ(value(), "-4464");
    field.SetFieldType(9);
    field.SetField(*Pascal("-1"));
    EXPECT_EQ(value(), "4294967295");
    EXPECT_EQ(field.GetFieldType(), 9);
    // Written as a difference because 2147483648 does not fit a 32-bit long, so negating that
    // literal would not give a long there.
    field.SetFieldAsLong(-2147483647L - 1);
    EXPECT_EQ(value(), "-2147483648");

    // An untyped field keeps its text as given, past the maximum length.
    field.SetMaxLength(3);
    field.SetFieldType(0);
    field.SetField(*Pascal("abcdef"));
    EXPECT_EQ(value(), "abcdef");
    // After SetFieldAsString the type reads 19, not the 125 set here, and the text is cut to the
    // maximum of 3, which SetField on type 0 did not do.
    field.SetFieldType(125);
    field.SetFieldAsString(*Pascal("abcdef"));
    EXPECT_EQ(value(), "abc");
    EXPECT_EQ(field.GetFieldType(), 19);
}

TEST(ProbeLayoutFieldItem, TextsAtTheirLimits)
{
    CNewDataController mc;
    CLayoutFieldItem field(&mc, nullptr);
    unsigned char buffer[256];
    // The true text is cut to 32 characters, like a font name.
    field.SetTrueString(*Pascal(std::string(40, 'T')));
    field.GetTrueString(buffer);
    EXPECT_EQ(text(buffer), std::string(32, 'T'));
    field.SetFalseString(*Pascal(""));
    EXPECT_TRUE(field.HaveBoolString());
    field.SetMaxLength(2);
    field.SetFieldAsBoolean(1);
    field.GetString(buffer);
    EXPECT_EQ(text(buffer), "TT");
    // The cut text no longer equals the true text.
    EXPECT_FALSE(field.GetFieldAsBoolean());
    field.SetFieldAsBoolean(0);
    field.GetString(buffer);
    EXPECT_EQ(buffer[0], 0);

    CLayoutFieldItem wide(&mc, nullptr);
    // The format adds two brackets, which makes 257 characters. The result stops at 255: the
    // opening bracket and 254 letters, with the closing bracket lost.
    wide.SetFormat(*Pascal("[%s]"));
    wide.SetFieldAsString(*Pascal(std::string(255, 's')));
    wide.GetString(buffer);
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[1], '[');
    EXPECT_EQ(buffer[255], 's');

    // Time: bits 20 to 25 are the middle number, 16 to 19 are not shown.
    CLayoutFieldItem time(&mc, nullptr);
    // Sets the middle number to 5 and fills the four bits below it, which must not leak into the
    // shown text.
    time.SetFieldAsTime((5u << 20) | (0xFu << 16));
    time.GetString(buffer);
    EXPECT_EQ(text(buffer), "0:5:0");
    EXPECT_EQ(time.GetFieldAsTime(), 0u);
    // Storing a float replaces the time type with 12 and writes six decimals.
    time.SetFieldAsFloat(1.5f);
    time.GetString(buffer);
    EXPECT_EQ(text(buffer), "1.500000");
    EXPECT_EQ(time.GetFieldType(), 12);
}

TEST(ProbeLayoutFieldItem, HiddenFieldDrawsNothingButStillTakesItsPlace)
{
    CNewDataController mc;
    CLayoutContainer box(&mc, nullptr);
    place(&box, 0, 0, 200, 200);
    auto* hidden = new CLayoutFieldItem(&mc, &box);
    // Neither field gets a top position, so the container stacks them in the order they are added.
    hidden->SetHeightPt(12, 1);
    hidden->SetWidthPt(50, 1);
    hidden->SetLeftPt(0, 1);
    // The caption and the border give the hidden field something to draw, so the missing frame and
    // text below prove that hiding works.
    hidden->SetCaption(*Pascal("Cap"));
    hidden->SetBorderWidthPt(1, 1);
    hidden->Hide();
    auto* shown = new CLayoutFieldItem(&mc, &box);
    shown->SetHeightPt(12, 1);
    shown->SetWidthPt(50, 1);
    shown->SetLeftPt(0, 1);
    shown->SetFieldAsLong(3);
    box.AddItem(hidden);
    box.AddItem(shown);
    RecordingDrawer drawer;
    box.DrawSelf(&drawer, 1);
    const auto texts = drawer.Of("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "3");
    // The second field starts at 12, the height of the hidden one above it.
    EXPECT_EQ(texts[0].rect.top, 12);
    EXPECT_TRUE(drawer.Of("frame").empty());
    EXPECT_EQ(hidden->DefaultCaptionWidth(1), 0);
}

TEST(ProbeLayoutElement, ZeroResolutionsDoNotMakeUnboundedLengths)
{
    // The first argument of the Pix calls is the resolution. Dividing a length by a resolution of
    // 0 gives infinity in floating point, which no integer coordinate can hold. The filter origin
    // is global, so changing it in the child process leaves the other tests alone.
    EXPECT_EXIT(
        {
            CNewDataController mc;
            ManyReader reader;
            CLayoutContainer box(&mc, nullptr);
            place(&box, 0, 0, 100, 100);
            auto* item = new CLayoutItem(&mc, &box);
            item->SetTopPix(0, 10, 1);
            item->SetLeftPix(0, 10, 1);
            item->SetWidthPix(0, 10, 1);
            item->SetHeightPix(0, 10, 1);
            item->SetBorderWidthPix(0, 3, 1);
            item->SetUseBackColor(1);
            box.AddItem(item);
            auto* image = new CLayoutImageItem(&mc, &box, nullptr);
            place(image, 0, 0, -1, -1);
            image->SetFilePath("/a.tif");
            box.AddItem(image);
            CLayoutElement::SetGlobalFilterOriginPix(0, 5, 5, 1);
            CLayoutElement::GetGlobalFilterOriginHPix(72, 1);
            CLayoutElement::SetGlobalFilterOriginPt(0, 0, 1);
            RecordingDrawer drawer;
            box.DrawSelf(&drawer, 1);
            item->GetTopPix(72, 1);
            item->GetBorderWidthPix(72, 1);
            box.SetResolution(0);
            box.DrawSelf(&drawer, 1);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProbeLayoutContainer, OutOfRangeIndexesChangeNothing)
{
    CNewDataController mc;
    CLayoutContainer box(&mc, nullptr);
    auto* field = new CLayoutFieldItem(&mc, &box);
    field->SetFieldAsString(*Pascal("v"));
    // The only item has index 0, which makes -1 and 1 the nearest indexes out of range.
    box.AddItem(field);
    EXPECT_EQ(box.GetItem(-1), nullptr);
    EXPECT_EQ(box.GetItem(1), nullptr);
    for (int index : {-1, 1, 1 << 30}) {
        TLayoutItemInfo info;
        // Filled with a pattern so that a write shows: the index field must still read 0xABABABAB
        // after the call.
        std::memset(&info, 0xAB, sizeof info);
        box.GetItemInfoByIndex(index, &info, nullptr);
        EXPECT_EQ(info.index, static_cast<int32_t>(0xABABABAB)) << index;
        TLayoutItemValue value{};
        // A length byte of 1 followed by 'z'. The set call must not reach the field, and the get
        // call must leave this value as it is.
        value.text[0] = 1;
        value.text[1] = 'z';
        box.SetItemValueByIndex(index, &value);
        box.GetItemValueByIndex(index, &value);
        EXPECT_EQ(value.text[1], 'z');
        EXPECT_EQ(box.AddFlavorsByIndex(index, nullptr, qorTypes::Point{0, 0}), 0);
    }
    unsigned char buffer[256];
    field->GetString(buffer);
    EXPECT_EQ(text(buffer), "v");
}
