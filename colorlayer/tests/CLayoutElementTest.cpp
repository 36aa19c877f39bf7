// CLayoutElementTest.cpp (qorOlderLayer tests)
// Units, automatic placement, container sizes, hit tests, data-index links and the character
// stream of the layout element tree.

#include "CDataContainer.h"
#include "CLayoutContainer.h"
#include "CLayoutFieldItem.h"
#include "CLayoutItem.h"
#include "CLayoutRepeat.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Converts a string that begins with its length byte; there is no terminating zero to rely on.
std::string text(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Holds a length-prefixed string for one call. The text must be at most 255 characters, and the
// pointer from * is valid only until the end of the statement when the object is a temporary. The
// unused bytes stay zero.
struct Pascal
{
    explicit Pascal(const std::string& s)
    {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// Adds an item to the parent with the given size. A negative top or left is not set, which leaves
// that position automatic for the container to work out.
CLayoutItem* box(CLayoutContainer* parent, double top, double left, double width, double height)
{
    auto* item = new CLayoutItem(parent->GetMemoryController(), parent);
    if (top >= 0)
        item->SetTopPt(top, 1);
    if (left >= 0)
        item->SetLeftPt(left, 1);
    item->SetWidthPt(width, 1);
    item->SetHeightPt(height, 1);
    parent->AddItem(item);
    return item;
}

} // namespace

TEST(CLayoutElement, NewElementDefaults)
{
    CNewDataController mc;
    CLayoutItem item(&mc, nullptr);
    EXPECT_TRUE(item.IsAutoTop());
    EXPECT_TRUE(item.IsAutoLeft());
    EXPECT_TRUE(item.IsAutoWidth());
    EXPECT_TRUE(item.IsAutoHeight());
    // An automatic width reads as -1 times the scale, so callers have to ask IsAutoWidth instead
    // of comparing with -1.
    EXPECT_DOUBLE_EQ(item.GetWidthPt(2), -2.0);
    EXPECT_EQ(item.GetDataIndex(), -1);
    EXPECT_DOUBLE_EQ(item.GetResolution(), 72.0);
    EXPECT_TRUE(item.IsVisible());
    EXPECT_TRUE(item.IsEnable());
    EXPECT_EQ(item.GetClassID(), 0x4C492020u);
    char name[33];
    ASSERT_TRUE(item.GetOptionName(0, name));
    EXPECT_STREQ(name, "TOP=");
    // Valid option numbers stop one short of GetMaxOptions.
    EXPECT_FALSE(item.GetOptionName(item.GetMaxOptions(), name));
}

TEST(CLayoutElement, PixelsRoundHalfAwayAndMeetWithoutGaps)
{
    CNewDataController mc;
    CLayoutItem item(&mc, nullptr);
    item.SetTopPt(10, 1);
    // 10 points at 300 pixels per inch are 41.67 pixels, rounded to 42. At scale 2 they are 83.33,
    // rounded to 83 and not 84, because rounding comes after scaling.
    EXPECT_EQ(item.GetTopPix(300, 1), 42);
    EXPECT_EQ(item.GetTopPix(300, 2), 83);

    struct Case { double left, width; int leftPix, widthPix; };
    // A width in pixels is the rounded right edge less the rounded left edge. At 36 per inch, left
    // 1 and width 2 give edges 0.5 and 1.5, so 1 and 2, and a width of 1. With width 1 both edges
    // round to 1 and the width is 0. Rounding the width on its own would give 1 there and make
    // neighbours overlap.
    const Case cases[] = {{1, 2, 1, 1}, {1, 1, 1, 0}};
    for (const Case& c : cases) {
        item.SetLeftPt(c.left, 1);
        item.SetWidthPt(c.width, 1);
        EXPECT_EQ(item.GetLeftPix(36, 1), c.leftPix);
        EXPECT_EQ(item.GetWidthPix(36, 1), c.widthPix);
    }
    // A resolution of 0 gives 0 pixels; setting in pixels at r converts back to points.
    EXPECT_EQ(item.GetTopPix(0, 1), 0);
    // The resolution comes first: 20 pixels at 144 per inch are 10 points.
    item.SetTopPix(144, 20, 1);
    EXPECT_DOUBLE_EQ(item.GetTopPt(1), 10.0);
    // A value beyond the integer range is held at the largest int rather than wrapping round.
    item.SetTopPt(1e300, 1);
    EXPECT_EQ(item.GetTopPix(300, 1), 2147483647);
}

// Only values that were set are multiplied; an automatic one has to stay automatic, since scaling
// its marker would turn it into a false position.
TEST(CLayoutElement, ScaleKeepsAutomaticValues)
{
    CNewDataController mc;
    CLayoutItem item(&mc, nullptr);
    item.SetLeftPt(10, 1);
    item.SetWidthPt(20, 1);
    item.Scale(1.5);
    EXPECT_DOUBLE_EQ(item.GetLeftPt(1), 15.0);
    EXPECT_DOUBLE_EQ(item.GetWidthPt(1), 30.0);
    EXPECT_TRUE(item.IsAutoTop());
    EXPECT_TRUE(item.IsAutoHeight());
}

TEST(CLayoutElement, LinkCycleEndsWithBothIndexes)
{
    CNewDataController mc;
    CLayoutItem a(&mc, nullptr);
    CLayoutItem b(&mc, nullptr);
    CLayoutItem c(&mc, nullptr);
    // The first two items link to each other and the second also links to a third, so the index
    // has to pass through the cycle, stop there, and still reach the item outside it.
    a.LinkDataIndex(&b);
    b.LinkDataIndex(&a);
    b.LinkDataIndex(&c);
    a.SetDataIndex(7);
    EXPECT_EQ(a.GetDataIndex(), 7);
    EXPECT_EQ(b.GetDataIndex(), 7);
    EXPECT_EQ(c.GetDataIndex(), 7);
    // The linking marks must be down again afterwards, or a later change of index would be taken
    // for one still under way.
    EXPECT_FALSE(a.IsLinking());
    EXPECT_FALSE(b.IsLinking());
}

TEST(CLayoutElement, GlobalFilterOriginIsProcessWide)
{
    CLayoutElement::SetGlobalFilterOriginPt(36, 72, 1);
    // 36 points across at scale 2 give 72, while the 72 points down at 300 per inch give 300
    // pixels.
    EXPECT_DOUBLE_EQ(CLayoutElement::GetGlobalFilterOriginHPt(2), 72.0);
    EXPECT_EQ(CLayoutElement::GetGlobalFilterOriginVPix(300, 1), 300);
    // The first 300 is the resolution, so 150 pixels across become 150 * 72 / 300 = 36 points.
    CLayoutElement::SetGlobalFilterOriginPix(300, 150, 300, 1);
    EXPECT_DOUBLE_EQ(CLayoutElement::GetGlobalFilterOriginHPt(1), 36.0);
    // The origin is static and outlives this test, so it is put back to zero for the ones that
    // follow.
    CLayoutElement::SetGlobalFilterOriginPt(0, 0, 1);
}

TEST(CLayoutContainer, AutomaticTopsStackAndRestartOnEveryDraw)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetTopPt(0, 1);
    container.SetLeftPt(0, 1);
    container.SetWidthPt(100, 1);
    container.SetHeightPt(100, 1);
    // Both tops are automatic, so the first item goes to 0 and the second right below its height
    // of 10.
    CLayoutItem* first = box(&container, -1, 0, 50, 10);
    CLayoutItem* second = box(&container, -1, 0, 50, 20);
    first->SetUseBackColor(1);
    second->SetUseBackColor(1);
    // Drawing twice shows that the running position starts afresh; if it carried on, the second
    // pass would begin at 30.
    for (int pass = 0; pass < 2; ++pass) {
        RecordingDrawer drawer;
        container.DrawSelf(&drawer, 1);
        const auto fills = drawer.Of("fill");
        ASSERT_EQ(fills.size(), 2u);
        EXPECT_EQ(fills[0].rect, (NRect<long>{0, 0, 10, 50}));
        EXPECT_EQ(fills[1].rect, (NRect<long>{10, 0, 30, 50}));
        // Clip and origin are back as they were.
        EXPECT_EQ(drawer.mOrigin, (NPoint<long>{0, 0}));
        EXPECT_EQ(drawer.mClip, (NRect<long>{0, 0, 10000, 10000}));
    }
    // The position worked out while drawing can be read back afterwards, even though it was never
    // set.
    EXPECT_DOUBLE_EQ(second->GetTopPt(1), 10.0);
}

TEST(CLayoutContainer, NestedContainerDrawsInItsParentsFrame)
{
    CNewDataController mc;
    CLayoutContainer outer(&mc, nullptr);
    outer.SetTopPt(5, 1);
    outer.SetLeftPt(7, 1);
    auto* inner = new CLayoutContainer(&mc, &outer);
    inner->SetTopPt(10, 1);
    inner->SetLeftPt(20, 1);
    outer.AddItem(inner);
    box(inner, 1, 2, 3, 4)->SetUseBackColor(1);
    RecordingDrawer drawer;
    outer.DrawSelf(&drawer, 1);
    const auto fills = drawer.Of("fill");
    ASSERT_EQ(fills.size(), 1u);
    // Offsets of both containers add up: top 5 + 10 + 1 = 16 and left 7 + 20 + 2 = 29; the size of
    // 3 by 4 then gives right 32 and bottom 20.
    EXPECT_EQ(fills[0].rect, (NRect<long>{16, 29, 20, 32}));
}

TEST(CLayoutContainer, AutomaticSizeAddsTwiceTheFirstItemsPosition)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    EXPECT_DOUBLE_EQ(container.GetWidthPt(1), 0.0);
    box(&container, 3, 5, 100, 10);
    // The far edge of the item is 5 + 100 = 105, and twice its left position is added: 105 + 10 =
    // 115. The height works the same way, 13 + 6 = 19. An empty container measures 0, and a width
    // that was set takes the place of this sum.
    EXPECT_DOUBLE_EQ(container.GetWidthPt(1), 115.0);
    EXPECT_DOUBLE_EQ(container.GetHeightPt(2), 2 * 19.0);
    container.SetWidthPt(40, 1);
    EXPECT_DOUBLE_EQ(container.GetWidthPt(1), 40.0);
}

TEST(CLayoutContainer, HitTestExcludesFarEdgesAndFirstItemWins)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    box(&container, 0, 0, 10, 10);
    box(&container, 5, 5, 10, 10);
    auto* field = new CLayoutFieldItem(&mc, &container);
    field->SetTopPt(30, 1);
    field->SetLeftPt(0, 1);
    field->SetWidthPt(50, 1);
    field->SetHeightPt(10, 1);
    field->SetFieldName(*Pascal("Count"));
    field->SetFieldType(8);
    container.AddItem(field);

    struct Case { short v, h; int index; };
    // Points are vertical first. The first two boxes overlap from 5 to 10, where the earlier item
    // wins. At 10 the first box has ended and the second answers, and 15 and 40 lie on far edges,
    // which belong to no item.
    const Case cases[] = {{9, 9, 0}, {10, 9, 1}, {9, 10, 1}, {14, 14, 1}, {15, 14, -1},
                          {35, 20, 2}, {40, 20, -1}};
    for (const Case& c : cases) {
        TLayoutItemInfo info{};
        EXPECT_EQ(container.GetItemInfoByPosition(qorTypes::Point{c.v, c.h}, &info), c.index)
            << c.v << "," << c.h;
    }
    TLayoutItemInfo info{};
    container.GetItemInfoByIndex(2, &info, nullptr);
    EXPECT_EQ(info.classID, 0x4C494620u);
    EXPECT_EQ(text(info.fieldName), "Count");
    EXPECT_EQ(info.fieldType, 8);
    EXPECT_EQ(info.bounds.top, 30);
    EXPECT_EQ(info.bounds.right, 50);
    // An index outside the list gives null on either side, so callers have to check the result.
    EXPECT_EQ(container.GetItem(3), nullptr);
    EXPECT_EQ(container.GetItem(-1), nullptr);
}

TEST(CLayoutContainer, ValuesAndFlavorsByIndex)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    auto* field = new CLayoutFieldItem(&mc, &container);
    field->SetFieldName(*Pascal("Count"));
    field->SetFieldType(8);
    container.AddItem(field);
    container.AddItem(new CLayoutTextItem(&mc, &container));

    TLayoutItemValue value{};
    // Three bytes are the length byte and the two digits.
    std::memcpy(value.text, *Pascal("41"), 3);
    container.SetItemValueByIndex(0, &value);
    // The value travels as text and is turned into a number by the field.
    EXPECT_EQ(field->GetFieldAsLong(), 41);
    container.SetItemValueByIndex(1, &value);      // a plain text carries no value
    TLayoutItemValue back{};
    container.GetItemValueByIndex(0, &back);
    EXPECT_EQ(text(back.text), "41");

    CDataContainer flavors(&mc);
    // The field puts its present value, 41, into the container. The plain text item cannot take
    // such data, so availability depends on the item asked.
    EXPECT_EQ(container.AddFlavorsByIndex(0, &flavors, qorTypes::Point{0, 0}), 0);
    EXPECT_TRUE(container.IsAvailableFlavorByIndex(0, &flavors, 0, qorTypes::Point{0, 0}));
    EXPECT_FALSE(container.IsAvailableFlavorByIndex(1, &flavors, 0, qorTypes::Point{0, 0}));
    // Set to 0 first, so the 41 read afterwards can only have come from the container.
    field->SetFieldAsLong(0);
    container.ReciveFlavorsByIndex(0, &flavors, 0, qorTypes::Point{0, 0}, 1);
    EXPECT_EQ(field->GetFieldAsLong(), 41);
}

TEST(CLayoutContainer, StreamCharactersAreInheritedFromContainersOnly)
{
    CNewDataController mc;
    CLayoutContainer outer(&mc, nullptr);
    outer.SetBeginChar(*Pascal("<<"));
    auto* repeat = new CLayoutRepeat(&mc, &outer);
    outer.AddItem(repeat);
    unsigned char buffer[16];
    repeat->GetBeginChar(buffer);
    // The repeat has no begin string of its own and takes that of the container above it.
    EXPECT_EQ(text(buffer), "<<");
    // A parent that is not a container has no such strings to pass on, so the search stops and the
    // built-in quotation mark is used.
    CLayoutItem notContainer(&mc, nullptr);
    CLayoutContainer orphan(&mc, &notContainer);
    orphan.GetBeginChar(buffer);
    EXPECT_EQ(text(buffer), "\"");
    orphan.SetSeparatorChar(*Pascal("0123456789abcdefghij"));
    orphan.GetSeparatorChar(buffer);
    // The string is cut to 15 characters, which with the length byte fills the 16-byte buffer
    // exactly.
    EXPECT_EQ(text(buffer), "0123456789abcde");
}

TEST(CLayoutContainer, CharacterStreamRoundTrip)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetBeginChar(*Pascal("["));
    container.SetEndChar(*Pascal("]"));
    container.SetSeparatorChar(*Pascal(","));
    auto* a = new CLayoutTextItem(&mc, &container);
    a->SetMaxLength(2);
    a->SetString(*Pascal("ab"));
    auto* c = new CLayoutTextItem(&mc, &container);
    c->SetMaxLength(1);
    c->SetString(*Pascal("c"));
    container.AddItem(a);
    // A plain item between the texts adds nothing to the stream, not even an empty pair of
    // brackets.
    container.AddItem(new CLayoutItem(&mc, &container));
    container.AddItem(c);

    // Each text is written as begin, string, end and separator, and the separator also follows the
    // last one: 5 bytes for "[ab]," and 4 for "[c],".
    ASSERT_EQ(container.GetStreamSizeASCII(), 9);
    std::string stream(9, '\0');
    EXPECT_EQ(container.SaveToStreamASCII(&stream[0]), 0);
    EXPECT_EQ(stream, "[ab],[c],");

    // Both strings are cleared so that the values found later must come from the stream.
    a->SetString(*Pascal(""));
    c->SetString(*Pascal(""));
    EXPECT_EQ(container.LoadFromStreamASCII(&stream[0], 9), 0);
    unsigned char buffer[256];
    a->GetString(buffer);
    EXPECT_EQ(text(buffer), "ab");
    c->GetString(buffer);
    EXPECT_EQ(text(buffer), "c");
}

TEST(CLayoutContainer, CharacterStreamReadsNothingPastItsEnd)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetBeginChar(*Pascal("["));
    container.SetEndChar(*Pascal("]"));
    container.SetSeparatorChar(*Pascal(","));
    auto* a = new CLayoutTextItem(&mc, &container);
    auto* b = new CLayoutTextItem(&mc, &container);
    container.AddItem(a);
    container.AddItem(b);
    a->SetString(*Pascal("keep"));
    b->SetString(*Pascal("keep"));
    // The buffer is cut inside the second text: its end string lies past the length.
    const std::string bytes = "[xy],[zw],";
    // Eight bytes leave "[xy],[zw", so the first text is complete and the second lacks its end
    // string. An incomplete text is skipped and keeps its old value, and the call still returns 0.
    std::vector<char> cut(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(container.LoadFromStreamASCII(cut.data(), static_cast<long>(cut.size())), 0);
    unsigned char buffer[256];
    a->GetString(buffer);
    EXPECT_EQ(text(buffer), "xy");
    b->GetString(buffer);
    EXPECT_EQ(text(buffer), "keep");
    // Nothing at all to read.
    EXPECT_EQ(container.LoadFromStreamASCII(cut.data(), 0), 0);
}

// Copying is deep: the clones are new objects whose parent is the copy, so emptying the original
// leaves them in place.
TEST(CLayoutContainer, CopyClonesItemsUnderTheCopy)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    box(&container, 1, 2, 3, 4);
    auto* text = new CLayoutTextItem(&mc, &container);
    text->SetString(*Pascal("hello"));
    container.AddItem(text);
    CLayoutContainer copy(container, nullptr);
    ASSERT_EQ(copy.CountItems(), 2);
    EXPECT_EQ(copy.GetItem(0)->GetSuper(), &copy);
    EXPECT_NE(copy.GetItem(1), text);
    unsigned char buffer[256];
    static_cast<CLayoutTextItem*>(copy.GetItem(1))->GetString(buffer);
    // Built by hand because the local variable named text hides the helper function of that name.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), buffer[0]), "hello");
    container.Reset();
    EXPECT_EQ(container.CountItems(), 0);
    EXPECT_EQ(copy.CountItems(), 2);
}

// The reported left edge moves right by the width of the caption, but that width is measured only
// when the item is drawn. Before the first draw the bounds start at the item's own left, 4;
// afterwards at 4 + 36 = 40.
TEST(CLayoutContainer, ReportedFieldBoundsLeaveOutTheCaption)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetTopPt(0, 1);
    container.SetLeftPt(0, 1);
    auto* field = new CLayoutFieldItem(&mc, &container);
    field->SetTopPt(0, 1);
    field->SetLeftPt(4, 1);
    field->SetWidthPt(100, 1);
    field->SetHeightPt(10, 1);
    field->SetCaption(*Pascal("Size"));
    container.AddItem(field);
    TLayoutItemInfo info{};
    container.GetItemInfoByIndex(0, &info, nullptr);
    EXPECT_EQ(info.bounds.left, 4);             // the caption width is not known yet
    RecordingDrawer drawer;
    container.DrawSelf(&drawer, 1);
    container.GetItemInfoByIndex(0, &info, nullptr);
    EXPECT_EQ(info.bounds.left, 4 + 36);
}
