// CLayoutItemTest.cpp (qorOlderLayer tests)
// Boxes, texts and images drawn on a recording drawer, and the image reader behind them.

#include "CLayoutContainer.h"
#include "CLayoutImageItem.h"
#include "CLayoutItem.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function by name at run time, so the symbol must stay visible. Only
    // leaks with this library in their call stack are ignored; others still fail the run.
    return "leak:libfontconfig.so\n";
}

namespace {

std::string itemText(const unsigned char* pascal)
{
    // The first byte is the length and the text follows without a closing zero.
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

struct ItemPascal
{
    // Takes at most 255 bytes, as many as the length byte can count and the array can hold behind
    // it.
    explicit ItemPascal(const std::string& s)
    {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    // In *ItemPascal("ab") the object is a temporary, so the pointer is good only until the end of
    // the full expression, that is, for the call it is passed to.
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// Mind the order: sizes come as width, height, while the rectangles compared in the tests run top,
// left, bottom, right. At 2, 3 with 10 x 5 points the rectangle is {2, 3, 7, 13}.
void place(CLayoutElement* e, double top, double left, double width, double height)
{
    e->SetTopPt(top, 1);
    e->SetLeftPt(left, 1);
    e->SetWidthPt(width, 1);
    e->SetHeightPt(height, 1);
}

} // namespace

TEST(CLayoutItem, BackgroundAndBorder)
{
    CNewDataController mc;
    CLayoutItem item(&mc, nullptr);
    place(&item, 2, 3, 10, 5);
    item.SetBackColor(qorTypes::RGBColor{1, 2, 3});
    item.SetUseBackColor(1);
    struct Case { double border; size_t frames; };
    // The width in whole pixels decides whether a frame is drawn: 0.5 point is enough for one, 0.4
    // comes to 0 pixels and draws none. The background is filled in all three cases.
    const Case cases[] = {{0.0, 0}, {0.5, 1}, {0.4, 0}};
    for (const Case& c : cases) {
        item.SetBorderWidthPt(c.border, 1);
        RecordingDrawer drawer;
        item.DrawSelf(&drawer, 1);
        const auto fills = drawer.Of("fill");
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].rect, (NRect<long>{2, 3, 7, 13}));
        const auto frames = drawer.Of("frame");
        ASSERT_EQ(frames.size(), c.frames) << c.border;
        if (c.frames)
            EXPECT_EQ(frames[0].value, 10);     // always one unit wide
    }
    // The item still has the width of the last case, 0.4, so the order of the cases matters here.
    EXPECT_EQ(item.GetBorderWidthPix(72, 1), 0);
    item.Scale(2);
    // Scaling the item leaves the border width as it was.
    EXPECT_DOUBLE_EQ(item.GetBorderWidthPt(1), 0.4);
}

TEST(CLayoutItem, HiddenBoxAdvancesTheOffsetHiddenImageDoesNot)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    // Created with new and handed to the container through AddItem; the test does not delete it.
    auto* hidden = new CLayoutItem(&mc, &container);
    hidden->SetLeftPt(0, 1);
    hidden->SetWidthPt(5, 1);
    hidden->SetHeightPt(8, 1);
    hidden->Hide();
    container.AddItem(hidden);
    std::string folder;
    auto* image = new CLayoutImageItem(&mc, &container, &folder);
    image->SetHeightPt(30, 1);
    image->Hide();
    container.AddItem(image);
    RecordingDrawer drawer;
    // The offset starts at 0, so what is left after both draws is what the hidden items added.
    container.SetCurrOffsetVPt(0, 1);
    hidden->DrawSelf(&drawer, 1);
    image->DrawSelf(&drawer, 1);
    EXPECT_TRUE(drawer.calls.empty());
    // Only the box's height of 8 was added; had the hidden image counted too, the offset would be
    // 38.
    EXPECT_DOUBLE_EQ(container.GetCurrOffsetVPt(1), 8.0);
}

TEST(CLayoutTextItem, FilledCroppedAndUnfilledForms)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    item.SetMaxLength(5);
    item.SetFillChar('*');
    item.SetString(*ItemPascal("ab"));
    // Room for the longest Pascal string: the length byte and 255 characters.
    unsigned char buffer[256];
    item.GetStringFilled(buffer);
    EXPECT_EQ(itemText(buffer), "ab***");
    // The unfilled form drops the fill characters at the end, so the padded "ab***" still in the
    // buffer goes back to "ab".
    item.SetStringUnfilled(buffer);
    item.GetString(buffer);
    EXPECT_EQ(itemText(buffer), "ab");
    item.SetString(*ItemPascal("abcdefg"));
    // Cropping returns the new length as well as the text.
    EXPECT_EQ(item.GetStringCroped(buffer), 5);
    EXPECT_EQ(itemText(buffer), "abcde");
    // Here the padding happens on setting, so the plain getter already returns it.
    item.SetStringFilled(*ItemPascal("x"));
    item.GetString(buffer);
    EXPECT_EQ(itemText(buffer), "x****");
    // A text made of fill characters alone unfills to the empty string.
    item.SetStringUnfilled(*ItemPascal("*****"));
    item.GetString(buffer);
    EXPECT_EQ(itemText(buffer), "");
    // Out-of-range maximum lengths stay inside the 255-byte text.
    item.SetMaxLength(1000);
    item.SetString(*ItemPascal("q"));
    item.GetStringFilled(buffer);
    // 1000 is held to 255, the most a length byte can state, so the fill stops there and the
    // buffer is not overrun.
    EXPECT_EQ(buffer[0], 255);
    // A negative maximum counts as 0, which leaves nothing even of the text "q".
    item.SetMaxLength(-4);
    item.GetStringFilled(buffer);
    EXPECT_EQ(buffer[0], 0);
}

// A maximum length never cuts a UTF-8 text inside a character; Mac OS Roman is cut by bytes.
TEST(CLayoutTextItem, UTF8TextIsCutBetweenCharacters)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    item.SetMaxLength(4);
    item.SetFillChar('*');
    // With a limit of 4 bytes, the first text would be cut between C3 and A9, so it goes back to 3
    // bytes and the fill makes up the fourth. The second has two characters of 3 bytes each and
    // keeps one. In the third, 8E alone is not valid UTF-8, so it is cut at byte 4. The last fits
    // exactly.
    const struct { const char* text; const char* cropped; const char* filled; } cases[] = {
        {"Caf\xC3\xA9!", "Caf", "Caf*"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5", "\xE6\x97\xA5*"},
        {"Caf\x8E!", "Caf\x8E", "Caf\x8E"},
        {"Ab\xC3\xA9", "Ab\xC3\xA9", "Ab\xC3\xA9"},
    };
    unsigned char buffer[256];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        item.SetString(*ItemPascal(c.text));
        item.GetStringCroped(buffer);
        EXPECT_EQ(itemText(buffer), c.cropped);
        item.GetStringFilled(buffer);
        EXPECT_EQ(itemText(buffer), c.filled);
    }
}

TEST(CLayoutTextItem, FontNamesSizesAndStyles)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    unsigned char buffer[256];
    item.GetFontName(buffer);
    EXPECT_EQ(itemText(buffer), "Helvetica");
    // Setting Geneva reads back as Helvetica, so the name is not stored as given.
    item.SetFontName(*ItemPascal("Geneva"));
    item.GetFontName(buffer);
    EXPECT_EQ(itemText(buffer), "Helvetica");
    const std::string forty(40, 'F');
    item.SetFontName(*ItemPascal(forty));
    item.GetFontName(buffer);
    // Longer names are cut to 32 characters.
    EXPECT_EQ(itemText(buffer), forty.substr(0, 32));
    // Styles are bits: 1 and 4 are added, then 1 is taken away, which leaves 4.
    item.AddFontStyle(1);
    item.AddFontStyle(4);
    item.SupFontStyle(1);
    EXPECT_EQ(item.GetFontStyle(), 4);

    place(&item, 0, 0, 50, 20);
    item.SetResolution(144);
    RecordingDrawer drawer;
    item.DrawSelf(&drawer, 1);
    ASSERT_EQ(drawer.Of("size").size(), 1u);
    // Sizes reach the drawer in pixels: 18 at 144 ppi is a default size of 9 points.
    EXPECT_EQ(drawer.Of("size")[0].value, 18);
    item.Scale(1.5);
    // 9 * 1.5 is 13.5, and the fraction is dropped.
    EXPECT_EQ(item.GetFontSize(1), 13);
}

TEST(CLayoutTextItem, DrawsTheTextInItsRectangle)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    place(&item, 4, 6, 30, 10);
    item.SetString(*ItemPascal("Hi"));
    item.SetTextJust(1);
    item.SetForeColor(qorTypes::RGBColor{0x1000, 0x2000, 0x3000});
    // Background and border are both switched on, yet a text item draws neither a fill nor a
    // frame, unlike the plain box.
    item.SetUseBackColor(1);
    item.SetBorderWidthPt(3, 1);
    RecordingDrawer drawer;
    item.DrawSelf(&drawer, 1);
    EXPECT_TRUE(drawer.Of("fill").empty());
    EXPECT_TRUE(drawer.Of("frame").empty());
    const auto texts = drawer.Of("text");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Hi");
    EXPECT_EQ(texts[0].rect, (NRect<long>{4, 6, 14, 36}));
    // The value recorded with the text is the justification set above.
    EXPECT_EQ(texts[0].value, 1);
    EXPECT_EQ(drawer.Of("colour")[0].colour.green, 0x2000);
    EXPECT_EQ(drawer.Of("font")[0].text, "Helvetica");
}

TEST(CLayoutTextItem, SelectedTextInvertsNearColoursAndRestores)
{
    CNewDataController mc;
    CLayoutTextItem item(&mc, nullptr);
    place(&item, 0, 0, 10, 10);
    item.SetFontStyle(4);
    struct Case { int colour; uint16_t drawnRed; };
    // The item's own text colour is black. Against colour 0 it would vanish, so it is drawn with
    // full red; against the second colour, far from black, it stays at 0.
    const Case cases[] = {{0, 0xFFFF}, {static_cast<int>(0xFFFFFF00u), 0}};
    for (const Case& c : cases) {
        RecordingDrawer drawer;
        item.DrawSelfSelected(&drawer, c.colour, 1);
        ASSERT_FALSE(drawer.Of("colour").empty());
        EXPECT_EQ(drawer.Of("colour")[0].colour.red, c.drawnRed);
        // The selected form is drawn with style 1, not the item's 4; the checks after it show that
        // style and colour are only changed for the duration of the draw.
        EXPECT_EQ(drawer.Of("font")[0].value, 1);
        EXPECT_EQ(item.GetFontStyle(), 4);
        EXPECT_EQ(item.GetForeColor().red, 0);
    }
}

TEST(CLayoutImageItem, DrawsScaledAndReusesTheScaledCopy)
{
    // The picture is 300 x 150 pixels at 300 ppi, that is 1 x 0.5 inch, or 72 x 36 points. It is
    // therefore drawn as {0, 0, 36, 72} at scale 1 and twice that at scale 2.
    PictureReader reader(300, 150, 300);
    CNewDataController mc;
    LayoutTempFolder folder;
    std::string base = folder.path + "/";
    CLayoutImageItem item(&mc, nullptr, &base);
    item.SetTopPt(0, 1);
    item.SetLeftPt(0, 1);
    char name[] = "PATH=";
    // A leading colon marks a relative path and further colons separate folders; they become
    // slashes when the path is joined to the base folder. The 16 passed below is the length
    // without the closing zero.
    char value[] = ":images:logo.tif";
    EXPECT_EQ(item.SetOptionValue(name, value, 16, &base), 1);
    ASSERT_EQ(reader.paths.size(), 1u);
    EXPECT_EQ(reader.paths[0], folder.path + "/images/logo.tif");
    EXPECT_TRUE(item.IsRelDataPath());
    std::string data;
    item.GetDataPath(&data);
    EXPECT_EQ(data, "images/logo.tif");
    std::string absolute;
    // The stored path stays relative, so it can be resolved against a base other than the one it
    // was read from.
    EXPECT_TRUE(item.GetAbsDataPath("/base/", &absolute));
    EXPECT_EQ(absolute, "/base/images/logo.tif");

    RecordingDrawer drawer;
    item.DrawSelf(&drawer, 1);
    auto images = drawer.Of("image");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rect, (NRect<long>{0, 0, 36, 72}));
    NOffscreen* scaled = item.GetScaledImage();
    ASSERT_NE(scaled, nullptr);
    item.DrawSelf(&drawer, 1);
    // The same pointer means the second draw at this scale did not build a new scaled image.
    EXPECT_EQ(item.GetScaledImage(), scaled);
    item.DrawSelf(&drawer, 2);
    images = drawer.Of("image");
    // The drawer keeps the calls of all three draws, so the one at scale 2 is at index 2.
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[2].rect, (NRect<long>{0, 0, 72, 144}));

    // A copy carries its own images.
    CLayoutImageItem copy(item, nullptr);
    ASSERT_NE(copy.GetImage(), nullptr);
    // Separate images let the copy and the original be destroyed, or given a new file,
    // independently.
    EXPECT_NE(copy.GetImage(), item.GetImage());

    // A new image replaces the old one and its scaled copy (LeakSanitizer checks the old).
    EXPECT_EQ(item.SetFilePath("/abs/other.tif"), 0);
    // The old scaled copy has to go with its image, or the next draw would show the previous
    // picture.
    EXPECT_EQ(item.GetScaledImage(), nullptr);
    EXPECT_FALSE(item.IsRelDataPath());
    std::string file;
    item.GetFilePath(&file);
    EXPECT_EQ(file, "/abs/other.tif");
    // A failed read keeps the image.
    NOffscreen* kept = item.GetImage();
    reader.fail = true;
    EXPECT_EQ(item.SetFilePath("/abs/bad.tif"), -19);
    // The image is replaced only after a successful read, so the error code leaves the item
    // drawable.
    EXPECT_EQ(item.GetImage(), kept);
}

TEST(CLayoutImageItem, ExplicitSizeZeroResolutionAndNoReader)
{
    CNewDataController mc;
    {
        // With a resolution of 0 no size in points can be derived, so the read succeeds but
        // nothing is drawn.
        PictureReader reader(100, 100, 0);
        CLayoutImageItem item(&mc, nullptr, nullptr);
        EXPECT_EQ(item.SetFilePath("/a.tif"), 0);
        RecordingDrawer drawer;
        item.DrawSelf(&drawer, 1);
        EXPECT_TRUE(drawer.calls.empty());
    }
    {
        PictureReader reader(100, 50, 144);
        CLayoutImageItem item(&mc, nullptr, nullptr);
        // The size of 20 x 10 is taken as pixels of a 144 ppi image, so it comes out as 10 x 5
        // points.
        place(&item, 1, 2, 20, 10);
        EXPECT_EQ(item.SetFilePath("/a.tif"), 0);
        RecordingDrawer drawer;
        item.DrawSelf(&drawer, 1);
        const auto images = drawer.Of("image");
        ASSERT_EQ(images.size(), 1u);
        // An explicit size counts in the image's own pixels (0.5 pt each here).
        EXPECT_EQ(images[0].rect.Width(), 10);
        EXPECT_EQ(images[0].rect.Height(), 5);
    }
    // Without a reader the load fails with -43 and the item stays without an image; drawing it
    // then does nothing.
    CStRWGWorldPtr::sStRWGWorldPtr = nullptr;
    CLayoutImageItem item(&mc, nullptr, nullptr);
    EXPECT_EQ(item.SetFilePath("/a.tif"), -43);
    EXPECT_EQ(item.GetImage(), nullptr);
    RecordingDrawer drawer;
    item.DrawSelf(&drawer, 1);
    EXPECT_TRUE(drawer.calls.empty());
}
