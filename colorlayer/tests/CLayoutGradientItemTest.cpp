// CLayoutGradientItemTest.cpp (qorOlderLayer tests)
// Gradient items: defaults and list options, tones and stops, columns drawn and filtered
// checked on pixels, and gradient flavors.

#include "CDataContainer.h"
#include "CLayoutContainer.h"
#include "CLayoutGradientItem.h"
#include "TLayoutItemInfo.h"
#include "BandFixture.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"
#include "SwatchTestSupport.h"
#include "ULayoutFilterColorDrawer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// kGradientCMYK is the tag of a single colour, the same number as kCMYK in the swatch tests. The
// RGB and HSB tags below it mark whole gradients.
const uint32_t kGradientPath = 0x70617468;
const uint32_t kGradientCMYK = 0x66434D59;
const uint32_t kGradientRGB = 0x67524742;
const uint32_t kGradientHSB = 0x67485342;

std::string gradientText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Fixture with a free-standing gradient item. The gap colour is static and shared with the
// swatches, so each test starts by resetting it.
class GradientItem : public ::testing::Test
{
protected:
    void SetUp() override { CLayoutFilterColorItem::ResetGapLastColor(); }

    unsigned char Option(const std::string& name, const std::string& value)
    {
        std::vector<char> n(name.begin(), name.end());
        n.push_back(0);
        std::vector<char> v(value.begin(), value.end());
        v.push_back(0);
        return item.SetOptionValue(n.data(), v.data(), static_cast<int>(value.size()), nullptr);
    }

    // Entry i is the tone shown in column i. The getter fills 256 bytes, so the buffer must have
    // that size.
    std::vector<unsigned char> Percentages()
    {
        std::vector<unsigned char> table(256);
        item.GetVisblePercentages(table.data());
        return table;
    }

    // A label takes 16 bytes: the length and up to 15 characters.
    std::string Label(int tone)
    {
        unsigned char label[16];
        item.GetVisblePart(label, tone);
        return gradientText(label);
    }

    // Tones 0, 1 and 2 red, green and blue.
    void ThreeColours()
    {
        qorTypes::TGradient g{};
        // The remaining tones become white, so a column that shows tone 255 is white and stands
        // out from the three colours.
        std::memset(g.colors, 0xFF, sizeof(g.colors));
        const unsigned char rgb[3][4] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
        std::memcpy(g.colors, rgb, sizeof(rgb));
        // Tones 0 and 255 are the end stops. A mark of 255 means a stop and 0 means none.
        g.marks[0] = g.marks[255] = 255;
        item.SetFieldAsGradient(&g, 0, nullptr, nullptr, nullptr);
    }

    // 100 x 20 pt at (0, 0), 72 ppi.
    void Place()
    {
        item.SetTopPt(0, 1);
        item.SetLeftPt(0, 1);
        item.SetWidthPt(100, 1);
        item.SetHeightPt(20, 1);
    }

    // Declared ahead of the item so that the converter and the controller outlive it.
    TintConverter converter;
    CNewDataController mc;
    CLayoutGradientItem item{&mc, nullptr};
};

} // namespace

TEST_F(GradientItem, NewItemHasTheGradientDefaults)
{
    EXPECT_EQ(item.GetClassID(), 0x4C494720u);
    EXPECT_EQ(item.GetFieldType(), 107);
    EXPECT_EQ(item.GetVisbleColumns(), 256);
    EXPECT_EQ(item.GetAutoColumWidth(), 1);
    EXPECT_EQ(item.GetDrawingMode(), 0);
    const auto table = Percentages();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i);
    // A default label counts backwards from the tone: 255 - 0 gives "255" and 255 - 255 gives "0".
    EXPECT_EQ(Label(0), "255");
    EXPECT_EQ(Label(255), "0");
    qorTypes::TGradient g{};
    unsigned char kind = 9;
    item.GetFieldAsGradient(&g, &kind, nullptr, 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(g.marks[0], 255);
    EXPECT_EQ(g.marks[255], 255);
    EXPECT_EQ(g.marks[100], 0);
    EXPECT_EQ(g.colors[100][3], 0xFF);
}

TEST_F(GradientItem, ListOptionsFillTheTables)
{
    Option("PERCENTAGES=", "0,50,100");
    // A percentage p becomes the tone (100 - p) * 255 / 100, cut to a whole number: 0 gives 255,
    // 50 gives 127 from 127.5, and 100 gives 0. Entries after the list keep their old tone, as
    // entry 3 shows.
    auto table = Percentages();
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[1], 127);
    EXPECT_EQ(table[2], 0);
    EXPECT_EQ(table[3], 3);
    EXPECT_EQ(table[255], 255);
    Option("PERCENTAGES=", "-10");
    // A negative entry gives its size directly as a tone: 10 % of 255 is 25.5, cut to 25. A plain
    // 10 would give 229 by the rule above.
    EXPECT_EQ(Percentages()[0], 25);

    // More than 256 words: the rest are ignored.
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += (i ? "," : "") + std::string("100");
    // Longer than a Pascal text holds: only the low 8 bits of the length count.
    CLayoutGradientItem other(&mc, nullptr);
    std::vector<char> value(many.begin(), many.end());
    char name[] = "PERCENTAGES=";
    // The buffer has no terminator, so the length bounds the read. 255 characters hold 64 words of
    // "100" with 63 commas between them, and the first one makes tone 0.
    other.SetOptionValue(name, value.data(), 255, nullptr);
    std::vector<unsigned char> t(256);
    other.GetVisblePercentages(t.data());
    EXPECT_EQ(t[0], 0);

    Option("COLUMNS=", "300");
    // The column count is held between 0 and 256: 300 becomes 256 and -4 becomes 0.
    EXPECT_EQ(item.GetVisbleColumns(), 256);
    Option("COLUMNS=", "-4");
    EXPECT_EQ(item.GetVisbleColumns(), 0);
    Option("COLUMNS=", "12");
    EXPECT_EQ(item.GetVisbleColumns(), 12);

    // DM is no complete mode word and leaves mode 0, while DMP selects 2.
    Option("DMODE=", "DM");
    EXPECT_EQ(item.GetDrawingMode(), 0);
    Option("DMODE=", "DMP");
    EXPECT_EQ(item.GetDrawingMode(), 2);

    CLayoutGradientItem labels(&mc, nullptr);
    char lparts[] = "LPARTS=";
    char words[] = "full,almost-sixteen-chars";
    labels.SetOptionValue(lparts, words, static_cast<int>(std::strlen(words)), nullptr);
    unsigned char label[16];
    labels.GetVisblePart(label, 0);
    EXPECT_EQ(gradientText(label), "full");
    labels.GetVisblePart(label, 1);
    // The second word has 20 characters and is cut to the 15 that a label holds. Tone 2 got no
    // word and keeps its default, 255 - 2 = 253.
    EXPECT_EQ(gradientText(label), "almost-sixteen-");
    labels.GetVisblePart(label, 2);
    EXPECT_EQ(gradientText(label), "253");

    Option("COLUMNSIZE=", "2.5");
    // Giving a column size also ends the automatic width, which is on in a new item.
    EXPECT_EQ(item.GetAutoColumWidth(), 0);
    EXPECT_DOUBLE_EQ(item.GetColumWidth(1), 2.5);
}

// The end tones remain stops whatever mark is passed, because a gradient needs a colour at both
// ends. An inner tone follows the mark, and a nonzero mark is stored as 255.
TEST_F(GradientItem, OneToneKeepsTheEndStops)
{
    struct Case
    {
        short index;
        unsigned char mark;
        unsigned char expected;
    };
    unsigned char colour[4] = {1, 2, 3, 4};
    for (const Case& c : {Case{0, 0, 255}, Case{5, 0, 0}, Case{5, 1, 255}, Case{255, 0, 255}}) {
        CLayoutGradientItem g(&mc, nullptr);
        // Tone 5 is first made a stop, so the case with mark 0 proves that a stop is removed and
        // not merely absent.
        if (c.index == 5)
            g.SetColorGradient(5, colour, 0, 1, nullptr);
        g.SetColorGradient(c.index, colour, 0, c.mark, nullptr);
        unsigned char got[4] = {};
        unsigned char mark = 7;
        g.GetColorGradient(c.index, got, &mark, nullptr, nullptr, 0);
        EXPECT_EQ(mark, c.expected) << c.index << " " << int(c.mark);
        EXPECT_EQ(std::memcmp(got, colour, 4), 0);
    }
    char name[] = "Named";
    // Index 300 is past the last tone, 255. The name and kind read back below belong to the valid
    // call for tone 10.
    item.SetColorGradient(300, colour, 0, 1, name);
    item.SetColorGradient(10, colour, 0, 1, name);
    char got[65] = {};
    unsigned char kind = 9;
    // Outputs that are not wanted may be null: here the colour and the mark are left out.
    item.GetColorGradient(10, nullptr, nullptr, &kind, got, 65);
    EXPECT_STREQ(got, "Named");
    EXPECT_EQ(kind, 0);
}

TEST_F(GradientItem, AutomaticColumnsShareTheWidth)
{
    Place();
    ThreeColours();
    // Only the border width is set. That is enough to frame all the edges sampled below, and it
    // insets the filtered columns at the left and right but not at the top and bottom.
    item.SetBorderWidthPt(1, 1);
    item.SetVisbleColumns(3);
    const Argb red = Opaque(255, 0, 0), green = Opaque(0, 255, 0), blue = Opaque(0, 0, 255);
    {
        // Columns 0-33, 33-66 and 66-100, framed.
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        // The edges are the running position cut to a whole number: 100 / 3 = 33.3 gives 33 and
        // 200 / 3 = 66.7 gives 66. The last column ends at 100 and is one pixel wider than the
        // others.
        const struct { long x; Argb colour; } row[] = {
            {0, Opaque(0, 0, 0)}, {1, red}, {32, red}, {33, green}, {65, green}, {66, blue},
            {98, blue}, {99, Opaque(0, 0, 0)}, {100, Argb{}}};
        for (const auto& p : row)
            EXPECT_EQ(sheet.At(p.x, 10), p.colour) << p.x;
        EXPECT_EQ(sheet.At(50, 19), Opaque(0, 0, 0));
        EXPECT_EQ(sheet.At(50, 20), Argb{});
    }

    // Filtering insets the border on both sides of each column: 1-32, 34-65, 67-99.
    TestBand band(110, 30, 3);
    // The rectangle is given as top, left, bottom, right, so it covers the band's full 110 x 30
    // pixels.
    EXPECT_EQ(item.FilterSelf({0, 0, 30, 110}, &band.rect, 2, 0, 1, nullptr, 0, 0, 0), 0);
    // Ends are exclusive: the first column paints 1 to 31 and the second begins at 34, which
    // leaves 32 and 33 blank between them. On screen the same columns touch.
    const struct { int x; std::array<uint8_t, 3> bytes; } columns[] = {
        {0, {0, 0, 0}}, {1, {255, 0, 0}}, {31, {255, 0, 0}}, {32, {0, 0, 0}}, {33, {0, 0, 0}},
        {34, {0, 255, 0}}, {65, {0, 0, 0}}, {67, {0, 0, 255}}, {98, {0, 0, 255}},
        {99, {0, 0, 0}}};
    for (const auto& c : columns) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(band.at(c.x, 0, k), c.bytes[k]) << c.x;
            // Row 19 is the last painted one and row 20 is blank. With no border height, the full
            // 20 rows are filled.
            EXPECT_EQ(band.at(c.x, 19, k), c.bytes[k]) << c.x;
            EXPECT_EQ(band.at(c.x, 20, k), 0) << c.x;
        }
    }

    // No columns: the frame alone.
    item.SetVisbleColumns(0);
    {
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(0, 10), Opaque(0, 0, 0));
        EXPECT_EQ(sheet.At(50, 10), Argb{});
    }

    // The count goes back to 3 first, so that the empty sheet and band below result from hiding
    // and not from having no columns.
    item.SetVisbleColumns(3);
    item.Hide();
    Sheet hidden(110, 30);
    item.DrawSelf(hidden.drawer, 1);
    EXPECT_EQ(hidden.Inked(), 0);
    TestBand untouched(110, 30, 3);
    item.FilterSelf({0, 0, 30, 110}, &untouched.rect, 2, 0, 1, nullptr, 0, 0, 0);
    EXPECT_EQ(untouched.bytes, std::vector<uint8_t>(untouched.bytes.size(), 0));
}

// Compares each drawing mode with known pixels, or with the same painter called directly on a
// second sheet. The direct calls must use the item's own rectangles, font and tones, or the bytes
// will differ.
TEST_F(GradientItem, DrawingModesPickTheColumnPainter)
{
    Place();
    ThreeColours();
    item.SetVisbleColumns(2);
    // 100 and 0 give the tones 0 and 255, so two columns show the two ends of the gradient.
    Option("PERCENTAGES=", "100,0");
    char font[] = "Arial";
    // The same font in two forms: length-prefixed for the item and zero-terminated for the direct
    // painter calls. The two must name the same font.
    unsigned char name[] = {5, 'A', 'r', 'i', 'a', 'l'};
    item.SetFontName(name);
    item.SetFontSize(12, 1);
    // The fields run top, left, bottom, right. Two columns share 100 points, so they meet at x =
    // 50.
    const qorTypes::Rect first{0, 0, 20, 50}, second{0, 50, 20, 100};
    const qorTypes::RGBColor black{0, 0, 0};

    // Colours: tone 0 (red) in the first column, tone 255 (white) in the second.
    Option("DMODE=", "DMN");
    {
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(10, 10), Opaque(255, 0, 0));
        EXPECT_EQ(sheet.At(60, 10), Opaque(255, 255, 255));
    }
    // Control points: both tones are stops, drawn black.
    Option("DMODE=", "DMC");
    {
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(10, 10), Opaque(0, 0, 0));
        EXPECT_EQ(sheet.At(60, 10), Opaque(0, 0, 0));
        // Both columns are completely black: 100 * 20 = 2000 pixels.
        EXPECT_EQ(sheet.Inked(), 2000);
    }
    // Labels of the tones, as the painter writes them at each column.
    Option("DMODE=", "DMP");
    {
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        Sheet expected(110, 30);
        // Labels written out by hand from the default rule: tone 0 reads "255" and tone 255 reads
        // "0".
        unsigned char label0[] = {3, '2', '5', '5'};
        unsigned char label1[] = {1, '0'};
        ULayoutFilterColorDrawer::Draw1Parts(expected.drawer, first, label0, font, 0, 12, 0,
                                             black);
        ULayoutFilterColorDrawer::Draw1Parts(expected.drawer, second, label1, font, 0, 12, 0,
                                             black);
        // Guards the comparison below, which would also hold for two blank sheets.
        EXPECT_GT(expected.Inked(), 0);
        EXPECT_EQ(sheet.Bytes(), expected.Bytes());
    }
    // Compositions of each column's colour in Lab, with the column's tone.
    Option("DMODE=", "DMN");
    Option("COMPOSITION=", "LAB");
    {
        Sheet sheet(110, 30);
        item.DrawSelf(sheet.drawer, 1);
        Sheet expected(110, 30);
        unsigned char separator[1] = {0};
        qorTypes::TGradient g{};
        // The colours are read back from the item, so the expected sheet starts from the values
        // that the item draws.
        item.GetFieldAsGradient(&g, nullptr, nullptr, 0);
        ULayoutFilterColorDrawer::Draw1Composition(
            expected.drawer, first, g.colors[0], 0, 3, 2, separator, 1, font, 0, 12, 0, black, 0,
            nullptr, -1, nullptr, 0, -1, -1, false, nullptr, nullptr, false, false, 0);
        // The last argument is the column's tone, 255 here and 0 for the first column. It changes
        // along with the colour.
        ULayoutFilterColorDrawer::Draw1Composition(
            expected.drawer, second, g.colors[255], 0, 3, 2, separator, 1, font, 0, 12, 0, black,
            0, nullptr, -1, nullptr, 0, -1, -1, false, nullptr, nullptr, false, false, 255);
        EXPECT_GT(expected.Inked(), 0);
        EXPECT_EQ(sheet.Bytes(), expected.Bytes());
    }
}

TEST_F(GradientItem, FlavorsCarryTheWholeGradient)
{
    qorTypes::TGradient g{};
    // The first component equals the tone's own index, so a shifted or truncated copy would be
    // noticed. The inner mark at 90 does the same for the stops.
    for (int t = 0; t < 256; ++t)
        g.colors[t][0] = static_cast<uint8_t>(t);
    g.marks[0] = g.marks[90] = g.marks[255] = 255;
    char name[] = "Profile";
    item.SetFieldAsGradient(&g, 1, name, nullptr, nullptr);
    CDataContainer container(&mc);
    EXPECT_EQ(item.AddFlavors(&container, {0, 0}), 0);
    // Kind 1 is stored under the HSB gradient tag.
    EXPECT_EQ(container.CountItems(kGradientHSB, 0), 1);

    CLayoutGradientItem copy(&mc, nullptr);
    copy.ReciveFlavors(&container, 0, {0, 0}, 1);
    qorTypes::TGradient got{};
    unsigned char kind = 0;
    char gotName[65] = {};
    copy.GetFieldAsGradient(&got, &kind, gotName, 65);
    // Compares colours and marks at once, over the full size of the structure.
    EXPECT_EQ(std::memcmp(&got, &g, sizeof(g)), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(gotName, "Profile");

    // A short gradient item sets nothing.
    CDataContainer shortOne(&mc);
    int index = 0;
    // The length stored is 100, less than a gradient, although the buffer is larger. The receiver
    // rejects it whole and keeps its white tones.
    shortOne.AddItem(kGradientRGB, 0, "g", reinterpret_cast<char*>(&g), 100, &index);
    CLayoutGradientItem fresh(&mc, nullptr);
    fresh.ReciveFlavors(&shortOne, 0, {0, 0}, 1);
    fresh.GetFieldAsGradient(&got, &kind, nullptr, 0);
    // got still held 10 here from the earlier copy, so 0xFF shows that it was overwritten with the
    // new item's default.
    EXPECT_EQ(got.colors[10][0], 0xFF);
}

// A gradient item also accepts a single colour: the colour goes to tone 0, 0xFF in every component
// goes to tone 255, and the tones between are blended.
TEST_F(GradientItem, ASingleColourBecomesATwoStopGradient)
{
    CDataContainer container(&mc);
    int index = 0;
    unsigned char cmyk[4] = {200, 0, 0, 0};
    container.AddItem(kGradientCMYK, 0, "c", reinterpret_cast<char*>(cmyk), 4, &index);
    item.ReciveFlavors(&container, 0, {0, 0}, 1);
    qorTypes::TGradient got{};
    unsigned char kind = 0;
    item.GetFieldAsGradient(&got, &kind, nullptr, 0);
    EXPECT_EQ(kind, 2);
    // The kind shows in the field type as well: 107 for the default kind 0 and 109 for kind 2.
    EXPECT_EQ(item.GetFieldType(), 109);
    EXPECT_EQ(std::memcmp(got.colors[0], cmyk, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.colors[255], got.colors[255] + 4),
              std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(got.marks[0], 255);
    EXPECT_EQ(got.marks[255], 255);
    EXPECT_EQ(got.marks[128], 0);
    // Tone 128 lies about halfway from 200 to 255, near 227. The exact value is left open, so
    // rounding may change.
    EXPECT_GT(got.colors[128][0], 200);
    EXPECT_LT(got.colors[128][0], 255);

    // A path is taken as a plain string and leaves the mode.
    CDataContainer paths(&mc);
    unsigned char path[256] = {6, '/', 'a', '.', 't', 'i', 'f'};
    paths.AddItem(kGradientPath, 0, "p", reinterpret_cast<char*>(path), 256, &index);
    item.ReciveFlavors(&paths, 0, {0, 0}, 1);
    // The swatch answers the same tag with type 130 and mode 1. Here the path becomes text of type
    // 19 and the mode stays 0.
    EXPECT_EQ(item.GetFieldType(), 19);
    EXPECT_EQ(item.GetModeUse(), 0);
    unsigned char value[256];
    item.GetString(value);
    EXPECT_EQ(gradientText(value), "/a.tif");
}

TEST_F(GradientItem, CloneCopiesTablesAndGradient)
{
    // Each setting differs from the default, so a clone that was merely constructed anew would
    // fail. 40 % gives (100 - 40) * 255 / 100 = 153.
    Option("PERCENTAGES=", "40");
    Option("DMODE=", "DMC");
    Option("COLUMNS=", "5");
    unsigned char colour[4] = {9, 9, 9, 9};
    item.SetColorGradient(7, colour, 0, 1, nullptr);
    std::unique_ptr<CLayoutElement> clone(item.Clone(nullptr));
    auto* copy = static_cast<CLayoutGradientItem*>(clone.get());
    EXPECT_EQ(copy->GetClassID(), 0x4C494720u);
    EXPECT_EQ(copy->GetVisbleColumns(), 5);
    EXPECT_EQ(copy->GetDrawingMode(), 1);
    std::vector<unsigned char> t(256);
    copy->GetVisblePercentages(t.data());
    EXPECT_EQ(t[0], 153);
    unsigned char mark = 0;
    copy->GetColorGradient(7, nullptr, &mark, nullptr, nullptr, 0);
    EXPECT_EQ(mark, 255);
}

// The container finds the column from the distance to the item's left edge, looks up its tone and
// reports that tone with its label.
TEST_F(GradientItem, ContainerReportsTheColumnUnderThePoint)
{
    CLayoutContainer container(&mc, nullptr);
    auto* gradient = new CLayoutGradientItem(&mc, &container);
    gradient->SetLeftPt(10, 1);
    gradient->SetTopPt(0, 1);
    gradient->SetWidthPt(100, 1);
    gradient->SetHeightPt(10, 1);
    gradient->SetVisbleColumns(4);
    char name[] = "PERCENTAGES=";
    char list[] = "0,50,100,20";
    gradient->SetOptionValue(name, list, static_cast<int>(std::strlen(list)), nullptr);
    // The test does not delete the item, which is handed to the container here.
    container.AddItem(gradient);

    struct Case
    {
        int16_t h;
        int part;
        const char* label;
    };
    // Columns of 25 points from 10: tones 255, 127, 0, 204.
    for (const Case& c : {Case{12, 255, "0"}, Case{40, 127, "128"}, Case{70, 0, "255"},
                          Case{109, 204, "51"}}) {
        TLayoutItemInfo info{};
        // A point holds the vertical position first: 5 is inside the height of 10, and h picks the
        // column.
        ASSERT_EQ(container.GetItemInfoByPosition(qorTypes::Point{5, c.h}, &info), 0) << c.h;
        EXPECT_EQ(info.classID, 0x4C494720u);
        EXPECT_EQ(info.fieldType, 107);
        EXPECT_EQ(info.part, c.part) << c.h;
        EXPECT_EQ(gradientText(info.partName), c.label) << c.h;
    }
    // No columns: no width to divide by, part 0 and no name.
    gradient->SetVisbleColumns(0);
    TLayoutItemInfo info{};
    qorTypes::Point point{5, 40};
    container.GetItemInfoByIndex(0, &info, &point);
    // Part 0 alone is ambiguous, because it is also a real tone with the label "255". The empty
    // name is what marks a point without a column.
    EXPECT_EQ(info.part, 0);
    EXPECT_EQ(info.partName[0], 0);
    // A fixed column width that puts the point past the last tone.
    gradient->SetColumWidth(0.25, 1);
    gradient->SetVisbleColumns(4);
    point.h = 109;
    container.GetItemInfoByIndex(0, &info, &point);
    EXPECT_EQ(info.part, 0);
    EXPECT_EQ(info.partName[0], 0);
}

// One value structure serves several item classes, and the container decides by the item which
// fields to move. The indexes below follow the order of AddItem: swatch, gradient, field.
TEST_F(GradientItem, ContainerExchangesSwatchAndGradientValues)
{
    CLayoutContainer container(&mc, nullptr);
    auto* swatch = new CLayoutFilterColorItem(&mc, &container, nullptr);
    auto* gradient = new CLayoutGradientItem(&mc, &container);
    auto* field = new CLayoutFieldItem(&mc, &container);
    field->SetFieldType(100);   // a plain field typed like a colour
    container.AddItem(swatch);
    container.AddItem(gradient);
    container.AddItem(field);

    auto value = std::make_unique<TLayoutItemValue>();
    // Cleared first, so any field not set below is a known zero.
    std::memset(value.get(), 0, sizeof(*value));
    value->colour[0] = 11;
    std::memset(value->name, 'n', sizeof(value->name));   // no terminator
    // The ink levels and the engine settings below are sent with this flag set.
    value->inkPresent = 1;
    value->inkEnabled = 1;
    value->inkLevels.count = 2;
    value->engineVersion = 5;
    std::memset(value->baseConfiguration, 'b', sizeof(value->baseConfiguration));
    container.SetItemValueByIndex(0, value.get());
    // Support is switched on after the value was stored, and the ink settings sent earlier are
    // still in place.
    swatch->SetInkSupported(true);
    EXPECT_TRUE(swatch->IsInkEnable());
    EXPECT_EQ(swatch->GetVantelVersion(), 5);
    // The configuration was filled to its end without a terminator, and the item cuts it to 255
    // characters that end properly.
    EXPECT_EQ(std::strlen(swatch->GetVantelBaseConfigAddr()), 255u);

    auto out = std::make_unique<TLayoutItemValue>();
    std::memset(out.get(), 0, sizeof(*out));
    container.GetItemValueByIndex(0, out.get());
    EXPECT_EQ(out->colour[0], 11);
    // A 64-byte name without terminator is too long for the item: it keeps an empty one.
    EXPECT_STREQ(out->name, "");
    EXPECT_EQ(out->inkPresent, 1);
    const int count = out->inkLevels.count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out->engineVersion, 5);

    // Gradient through the container.
    value->inkPresent = 0;
    value->gradient.colors[3][1] = 42;
    value->name[0] = 0;
    // The type is set before the exchange and must still be 109 after it.
    gradient->SetFieldType(109);
    container.SetItemValueByIndex(1, value.get());
    container.GetItemValueByIndex(1, out.get());
    EXPECT_EQ(out->gradient.colors[3][1], 42);
    EXPECT_EQ(out->inkPresent, 0);
    EXPECT_EQ(gradient->GetFieldType(), 109);

    // A plain field typed like a colour takes no colour value.
    container.SetItemValueByIndex(2, value.get());
    EXPECT_EQ(field->GetFieldType(), 100);
}
