// ULayoutItemFillerCLRTest.cpp (qorOlderLayer tests)
// Coloration fields: key splitting, whole-coloration fields, item fields into field, swatch and
// gradient items, and their write-back.

#include "ULayoutItemFillerCLR.h"

#include "CLayoutGradientItem.h"
#include "CStPrefColorSettings.h"
#include "FieldsFixture.h"
#include "ULayoutFillerIData.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using fields::Pascal;
using fields::text;

namespace
{

using Colour = std::array<unsigned char, 4>;

// Gives each test a fresh coloration of five items, numbered 0 to 4, and sends fields through the
// ULayoutFillerIData driver, so the tests cover the routing of the "__CLR_" prefix as well as the
// coloration unit itself.
class ColorationFields : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        // The base setup comes first because the coloration is built on its controller. The
        // profile name set here is the one the "__CLR_ColorProfile" case expects to read.
        OlderLayerTest::SetUp();
        char rgb[] = "Fields RGB";
        CStPrefColorSettings::SetRGBWorkingProfile(rgb);
        c = fields::coloration(&controller, 5);
    }
    // Fills through the driver, as a layout field named name.
    short Fill(CLayoutFieldItem& item, const std::string& name)
    {
        // The coloration travels as a bare char pointer in the third argument. After c.reset()
        // that pointer is null, which is how the tests reach the case of a missing coloration.
        Pascal pascal(name);
        item.SetFieldName(pascal);
        return ULayoutFillerIData::FillLayoutItem(&item, nullptr, reinterpret_cast<char*>(c.get()),
                                                  nullptr, nullptr, nullptr);
    }
    short Store(CLayoutFieldItem& item, const std::string& name)
    {
        // The driver takes the coloration as its second argument here, one place earlier than in
        // Fill. Both parameters are plain pointers, so the compiler would not notice a wrong
        // position.
        Pascal pascal(name);
        item.SetFieldName(pascal);
        return ULayoutFillerIData::FillDataItem(&item, reinterpret_cast<char*>(c.get()), nullptr,
                                                nullptr, nullptr);
    }
    std::string Shown(CLayoutFieldItem& item)
    {
        // The 256 bytes hold a Pascal string at its longest, one length byte and 255 characters.
        unsigned char value[256] = {};
        item.GetFieldAsString(value);
        return text(value);
    }
    // The field starts as "-", so a result of "-" means the filler left it alone, while an empty
    // result means it wrote an empty text. The return value must be 0 in both cases: a name that
    // is not filled is no error.
    std::string FillText(const std::string& name)
    {
        CLayoutFieldItem item(&controller, nullptr);
        Pascal preset("-");
        item.SetFieldAsString(preset);
        EXPECT_EQ(Fill(item, name), 0) << name;
        return Shown(item);
    }
    Colour SwatchColour(CLayoutFilterColorItem& swatch, unsigned char* kind = nullptr)
    {
        Colour colour{};
        // 99 is a marker that differs from the kind 0 the tests expect, so a getter that leaves
        // the kind unset is noticed.
        unsigned char k = 99;
        swatch.GetFieldAsFilterColor(colour.data(), &k, nullptr, 0);
        if (kind)
            *kind = k;
        return colour;
    }

    // The fixture owns the coloration and the driver only borrows it. Tests may swap or reset it
    // between calls, since Fill and Store fetch the pointer anew each time.
    std::unique_ptr<CColoration> c;
    std::string folder;
};

// Reads the expected colour straight from the item, with its opacity worked in or without it, to
// compare against what went through a field.
Colour colourOf(CColorationItem* item, bool withOpacity)
{
    Colour colour{};
    if (withOpacity)
        item->GetChannelColorOpacityPart(colour.data());
    else
        item->GetChannelColor(colour.data());
    return colour;
}

} // namespace

TEST(ULayoutItemFillerCLR, FieldSetAndFieldIndex)
{
    struct Case { std::string key; int index; std::string rest; };
    // The number before the first underscore is the index and the text after it the rest, so
    // "12_A_B" gives 12 and "A_B". An empty or non-numeric prefix counts as 0, a number too large
    // stops at 2147483647, and a key with no underscore gives -1 and stays whole.
    const Case cases[] = {
        {"3_Color", 3, "Color"}, {"_Index", 0, "Index"},   {"Index", -1, "Index"},
        {"", -1, ""},            {"12_A_B", 12, "A_B"},     {" 7_X", 7, "X"},
        {"-2_X", -2, "X"},       {"x_Y", 0, "Y"},           {"99999999999_Z", 2147483647, "Z"},
        {"4_", 4, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        // With true the call shortens the key in place, so the call with false has to come first
        // and be shown to leave the key as it was.
        Pascal key(k.key);
        EXPECT_EQ(ULayoutItemFillerCLR::FieldIndex(key, false), k.index);
        EXPECT_EQ(text(key), k.key);
        EXPECT_EQ(ULayoutItemFillerCLR::FieldIndex(key, true), k.index);
        EXPECT_EQ(text(key), k.rest);
    }
    // Only "ITM" followed by an underscore marks an item key: it gives 0 and is cut off. "ITM"
    // alone gives -1 just like a whole-coloration key, and "CountItems" is left unchanged.
    Pascal item("ITM_3_Color"), whole("CountItems"), shortKey("ITM");
    EXPECT_EQ(ULayoutItemFillerCLR::FieldSet(item, true), 0);
    EXPECT_EQ(text(item), "3_Color");
    EXPECT_EQ(ULayoutItemFillerCLR::FieldSet(whole, true), -1);
    EXPECT_EQ(text(whole), "CountItems");
    EXPECT_EQ(ULayoutItemFillerCLR::FieldSet(shortKey, true), -1);
}

TEST_F(ColorationFields, WholeColorationFields)
{
    // Method 1 makes a channel inactive. Of five items two are switched off, which leaves 3
    // active; the background is one of those, so the counts without it are 4 and 2.
    c->ItemAt(1)->SetChannelMethod(1);
    c->ItemAt(3)->SetChannelMethod(1);
    Pascal comments("Spring line");
    c->SetComments(comments);
    struct Case { const char* name; const char* shown; };
    // The last two rows show that names are matched exactly, including case: "__CLR_name" is as
    // unknown as "__CLR_Unknown".
    const Case cases[] = {
        {"__CLR_Name", "Main"},           {"__CLR_Comments", "Spring line"},
        {"__CLR_CountItems", "5"},        {"__CLR_CountNoBackgItems", "4"},
        {"__CLR_CountActiveItems", "3"},  {"__CLR_CountActiveNoBackgItems", "2"},
        {"__CLR_ColorSpace", "RGB"},      {"__CLR_ColorProfile", "Fields RGB"},
        {"__CLR_Location", "Embedded"},   {"__CLR_Unknown", "-"},
        {"__CLR_name", "-"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(FillText(k.name), k.shown) << k.name;

    struct Place { long location; const char* shown; };
    // Locations without a name, 5 and -1, overwrite the preset with an empty text, unlike an
    // unknown field name, which leaves it.
    for (const Place& p : {Place{1, "Local"}, Place{2, "Remote"}, Place{5, ""}, Place{-1, ""}}) {
        c->SetLocation(p.location);
        EXPECT_EQ(FillText("__CLR_Location"), p.shown) << p.location;
    }

    // An empty coloration counts nothing active; without a coloration nothing is filled.
    auto empty = fields::coloration(&controller, 0);
    c.swap(empty);
    EXPECT_EQ(FillText("__CLR_CountActiveItems"), "0");
    c.reset();
    EXPECT_EQ(FillText("__CLR_Name"), "-");
}

TEST_F(ColorationFields, ItemFieldsAddressedByIndex)
{
    CColorationItem* third = c->ItemAt(3);
    // Opacity, method and comment each get a value of their own, so a row that read the wrong
    // property would show it.
    third->SetOpacity(77);
    third->SetChannelMethod(4);
    third->SetComments(const_cast<char*>("Deep blue"));
    struct Case { const char* name; const char* shown; };
    // "ITM__Index" has an empty index and means item 0, whereas "ITM_Index" has no index at all
    // and addresses no item. Indexes 9 and -1 lie outside the five items. "Color" cannot go into a
    // plain field, and "ColorName" stays "-" as no such text has been stored yet.
    const Case cases[] = {
        {"__CLR_ITM_3_ChannelName", "Ch3"}, {"__CLR_ITM_3_ChannelNo", "3"},
        {"__CLR_ITM_3_Opacity", "77"},      {"__CLR_ITM_3_Method", "4"},
        {"__CLR_ITM_3_Active", "1"},        {"__CLR_ITM_3_Comments", "Deep blue"},
        {"__CLR_ITM_3_Index", "3"},         {"__CLR_ITM__Index", "0"},
        {"__CLR_ITM__ChannelName", "Ch0"},  {"__CLR_ITM_Index", "-"},
        {"__CLR_ITM_9_ChannelName", "-"},   {"__CLR_ITM_-1_ChannelName", "-"},
        {"__CLR_ITM_3_Color", "-"},         {"__CLR_ITM_3_ColorName", "-"},
        {"__CLR_ITM_3_Nothing", "-"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(FillText(k.name), k.shown) << k.name;
    c->ItemAt(2)->SetChannelMethod(1);
    EXPECT_EQ(FillText("__CLR_ITM_2_Active"), "0");
}

TEST_F(ColorationFields, SwatchTakesTheChannelColour)
{
    CColorationItem* third = c->ItemAt(3);
    // A partial opacity is needed to tell "Color" from "FullColor": the first gives the colour
    // with opacity worked in, the second without it.
    third->SetOpacity(128);
    CLayoutFilterColorItem swatch(&controller, nullptr, &folder);
    ASSERT_EQ(Fill(swatch, "__CLR_ITM_3_Color"), 0);
    unsigned char kind = 0;
    EXPECT_EQ(SwatchColour(swatch, &kind), colourOf(third, true));
    EXPECT_EQ(kind, 0);
    EXPECT_NE(colourOf(third, true), colourOf(third, false));
    ASSERT_EQ(Fill(swatch, "__CLR_ITM_3_FullColor"), 0);
    EXPECT_EQ(SwatchColour(swatch), colourOf(third, false));

    // A gradient item is no swatch for "Color"; it takes "Gradient".
    CLayoutGradientItem ramp(&controller, nullptr);
    // The colour is taken beforehand because the fill returns 0 even when it writes nothing; only
    // the unchanged value shows that the gradient item was passed over.
    const Colour before = SwatchColour(ramp);
    ASSERT_EQ(Fill(ramp, "__CLR_ITM_3_Color"), 0);
    EXPECT_EQ(SwatchColour(ramp), before);
    ASSERT_EQ(Fill(ramp, "__CLR_ITM_3_Gradient"), 0);
    qorTypes::TGradient shown{};
    unsigned char gradientKind = 99;
    ramp.GetFieldAsGradient(&shown, &gradientKind, nullptr, 0);
    EXPECT_EQ(gradientKind, 0);
    // The comparison covers the whole structure byte for byte, so the gradient has to come through
    // the field complete.
    EXPECT_EQ(std::memcmp(&shown, third->GetChannelGradientOpacityPart(), sizeof shown), 0);
    ASSERT_EQ(Fill(ramp, "__CLR_ITM_3_FullGradient"), 0);
    ramp.GetFieldAsGradient(&shown, &gradientKind, nullptr, 0);
    EXPECT_EQ(std::memcmp(&shown, third->GetChannelGradient(), sizeof shown), 0);
}

TEST_F(ColorationFields, TextureItemGivesItsImagePath)
{
    CColorationItem* item = c->ItemAt(2);
    // With method 6 and an image file set, "Color" hands the swatch a path in place of a colour.
    item->SetChannelMethod(6);
    item->SetImageFile("/textures/linen.png", 0);
    CLayoutFilterColorItem swatch(&controller, nullptr, &folder);
    ASSERT_EQ(Fill(swatch, "__CLR_ITM_2_Color"), 0);
    std::string path;
    swatch.GetFilePath(&path);
    // GetFilePath puts the three bytes of the UTF-8 byte order mark before the path, while the
    // field's text has none. The slash also ends the last hex escape, so the literal needs no
    // split.
    EXPECT_EQ(path, "\xEF\xBB\xBF/textures/linen.png");
    EXPECT_EQ(Shown(swatch), "/textures/linen.png");
}

TEST_F(ColorationFields, WritingColoursBack)
{
    CColorationItem* third = c->ItemAt(3);
    // 90 shows the difference between the two writes: "FullColor" replaces the colour and keeps
    // the opacity, "Color" replaces the colour and raises the opacity to 255.
    third->SetOpacity(90);
    CLayoutFilterColorItem swatch(&controller, nullptr, &folder);
    unsigned char red[4] = {255, 0, 0, 0};
    swatch.SetFieldAsFilterColor(red, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(Store(swatch, "__CLR_ITM_3_FullColor"), 0);
    EXPECT_EQ(colourOf(third, false), (Colour{255, 0, 0, 0}));
    EXPECT_EQ(third->GetOpacity(), 90);
    unsigned char green[4] = {0, 255, 0, 0};
    swatch.SetFieldAsFilterColor(green, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(Store(swatch, "__CLR_ITM_3_Color"), 0);
    EXPECT_EQ(colourOf(third, false), (Colour{0, 255, 0, 0}));
    EXPECT_EQ(third->GetOpacity(), 255);

    // A plain field named "Color" writes nothing.
    CLayoutFieldItem plain(&controller, nullptr);
    // Opacity 40 would become 255 if "Color" were written, so the unchanged 40 shows that the
    // plain field was ignored.
    third->SetOpacity(40);
    ASSERT_EQ(Store(plain, "__CLR_ITM_3_Color"), 0);
    EXPECT_EQ(third->GetOpacity(), 40);
    EXPECT_EQ(colourOf(third, false), (Colour{0, 255, 0, 0}));

    CLayoutGradientItem ramp(&controller, nullptr);
    // Item 1 serves as the source, so item 3 must end with item 1's colour. Writing "Gradient"
    // also lifts the opacity from 40 to 255, as "Color" does.
    ASSERT_EQ(Fill(ramp, "__CLR_ITM_1_FullGradient"), 0);
    ASSERT_EQ(Store(ramp, "__CLR_ITM_3_Gradient"), 0);
    EXPECT_EQ(colourOf(third, false), colourOf(c->ItemAt(1), false));
    EXPECT_EQ(third->GetOpacity(), 255);
}

TEST_F(ColorationFields, WritingItemFieldsBack)
{
    CColorationItem* item = c->ItemAt(2);
    item->SetChannelMethod(4);
    CLayoutFieldItem field(&controller, nullptr);

    // An active channel written back unchanged stays active; false disables it.
    ASSERT_EQ(Fill(field, "__CLR_ITM_2_Active"), 0);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Active"), 0);
    EXPECT_EQ(item->GetChannelMethod(), 4);
    field.SetFieldAsBoolean(0);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Active"), 0);
    EXPECT_EQ(item->GetChannelMethod(), 1);
    // Writing true does not bring back the earlier method 4: once disabled, the channel stays at 1
    // until a method is written explicitly.
    field.SetFieldAsBoolean(1);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Active"), 0);
    EXPECT_EQ(item->GetChannelMethod(), 1);

    // One field serves all the writes below, because Store renames it each time and only its value
    // has to be set anew.
    field.SetFieldAsShort(3);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Method"), 0);
    EXPECT_EQ(item->GetChannelMethod(), 3);
    field.SetFieldAsShort(200);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Opacity"), 0);
    EXPECT_EQ(item->GetOpacity(), 200);
    field.SetFieldAsShort(12);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_ChannelNo"), 0);
    EXPECT_EQ(item->GetChannelNo(), 12);
    Pascal spot("Spot");
    field.SetFieldAsString(spot);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_ChannelName"), 0);
    unsigned char name[256];
    item->GetChannelName(name);
    EXPECT_EQ(text(name), "Spot");

    // Colour-library texts go back as fields of type 19 and read back.
    Pascal red("Red"), code("R-01");
    field.SetFieldAsString(red);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_ColorName"), 0);
    field.SetFieldAsString(code);
    // Both texts are stored before either is read, so a code that overwrote the name would be
    // seen.
    ASSERT_EQ(Store(field, "__CLR_ITM_2_ColorCode"), 0);
    EXPECT_EQ(FillText("__CLR_ITM_2_ColorName"), "Red");
    EXPECT_EQ(FillText("__CLR_ITM_2_ColorCode"), "R-01");

    // Whole-coloration texts; the others write nothing.
    Pascal autumn("Autumn");
    // The same text goes to all four keys, but only the coloration's name and comments accept it.
    // The location stays 0 and the item's comments stay empty, though each call still returns 0.
    field.SetFieldAsString(autumn);
    ASSERT_EQ(Store(field, "__CLR_Name"), 0);
    ASSERT_EQ(Store(field, "__CLR_Comments"), 0);
    ASSERT_EQ(Store(field, "__CLR_Location"), 0);
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Comments"), 0);
    EXPECT_EQ(FillText("__CLR_Name"), "Autumn");
    EXPECT_EQ(FillText("__CLR_Comments"), "Autumn");
    EXPECT_EQ(c->GetLocation(), 0);
    char comments[256] = {};
    item->GetComments(comments, sizeof comments);
    EXPECT_STREQ(comments, "");
    // Index, item out of range and a missing coloration: nothing.
    ASSERT_EQ(Store(field, "__CLR_ITM_2_Index"), 0);
    ASSERT_EQ(Store(field, "__CLR_ITM_7_ChannelName"), 0);
    // The item pointer came from this coloration, so it is not used past this point.
    c.reset();
    EXPECT_EQ(Store(field, "__CLR_ITM_2_ChannelName"), 0);
}
