// CLayoutFieldItemTest.cpp (qorOlderLayer tests)
// Data-field items: typed values kept as text, formats from layout files, booleans, dates and
// times, flavors and drawing with a caption.

#include "CDataContainer.h"
#include "CLayoutFieldItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Byte 0 holds the length and the characters follow it, with no closing zero. Reading just that
// many characters keeps the unset rest of a 256-byte buffer out of the comparison.
std::string fieldItemText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Builds a length-prefixed text for one call. Used as a temporary, it lives until the end of the
// full expression, so the pointer from operator* must not be kept after the call. The text may
// have at most 255 characters: the length has to fit one byte and the characters the 255 bytes
// behind it.
struct FieldItemPascal
{
    explicit FieldItemPascal(const std::string& s)
    {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

class FieldItem : public ::testing::Test
{
protected:
    std::string Value()
    {
        unsigned char buffer[256];
        field.GetString(buffer);
        return fieldItemText(buffer);
    }
    std::string Format()
    {
        unsigned char buffer[256];
        field.GetFormat(buffer);
        return fieldItemText(buffer);
    }

    // The controller is declared before the field because the field is constructed with its
    // address. Members are built in this order and destroyed in reverse, so the controller
    // outlives the field.
    CNewDataController mc;
    CLayoutFieldItem field{&mc, nullptr};
};

} // namespace

TEST_F(FieldItem, TypedSettersFormatTheValue)
{
    EXPECT_EQ(field.GetFieldType(), 19);
    EXPECT_EQ(Format(), "%s");
    EXPECT_FALSE(field.HaveFormat());
    // Types 6 and 7 do not stay as given: they read back as 8 and 9. Code that compares field
    // types has to expect the latter.
    field.SetFieldType(6);
    EXPECT_EQ(field.GetFieldType(), 8);
    field.SetFieldType(7);
    EXPECT_EQ(field.GetFieldType(), 9);
    // A typed setter changes more than the text: the field also takes the matching type and, with
    // no format of its own, that type's default format.
    field.SetFieldAsLong(42);
    EXPECT_EQ(Value(), "42");
    EXPECT_EQ(field.GetFieldType(), 8);
    EXPECT_EQ(Format(), "%d");
    EXPECT_EQ(field.GetFieldAsLong(), 42);

    field.SetFieldAsShort(-5);
    EXPECT_EQ(field.GetFieldAsShort(), -5);
    // The largest unsigned 16-bit value must read as 65535 and not as -1, which shows that the
    // unsigned setters do not pass through a signed short.
    field.SetFieldAsUShort(65535);
    EXPECT_EQ(Value(), "65535");
    field.SetFieldAsByte(200);
    EXPECT_EQ(field.GetFieldAsByte(), 200);
    field.SetFieldAsULong(4000000000u);
    EXPECT_EQ(Value(), "4000000000");
    field.SetFieldAsFloat(1.5f);
    EXPECT_EQ(Value(), "1.500000");
    EXPECT_FLOAT_EQ(field.GetFieldAsFloat(), 1.5f);
    field.SetFieldAsString(*FieldItemPascal("hello"));
    EXPECT_EQ(Value(), "hello");
    EXPECT_EQ(field.GetFieldType(), 19);

    // The limit cuts the finished text, not the number: 12345 becomes "12345" and keeps its first
    // three characters.
    field.SetMaxLength(3);
    field.SetFieldAsLong(12345);
    EXPECT_EQ(Value(), "123");
}

TEST_F(FieldItem, BooleanTexts)
{
    // With no true and false strings set, the number itself is shown, so 7 stays "7" and is not
    // reduced to 1.
    field.SetFieldAsBoolean(7);
    EXPECT_EQ(Value(), "7");
    field.SetTrueString(*FieldItemPascal("Yes"));
    field.SetFalseString(*FieldItemPascal("No"));
    EXPECT_TRUE(field.HaveBoolString());
    field.SetFieldAsBoolean(7);
    EXPECT_EQ(Value(), "Yes");
    EXPECT_TRUE(field.GetFieldAsBoolean());
    field.SetFieldAsBoolean(0);
    EXPECT_EQ(Value(), "No");
    EXPECT_FALSE(field.GetFieldAsBoolean());
    // Once the strings are set, reading a boolean goes by the text. "1" is not the true string
    // "Yes", so it counts as false although it is a non-zero number.
    field.SetString(*FieldItemPascal("1"));
    EXPECT_FALSE(field.GetFieldAsBoolean());
    // The true string is limited to 32 characters, so 40 are cut to 32 rather than refused.
    field.SetTrueString(*FieldItemPascal(std::string(40, 'y')));
    unsigned char buffer[256];
    field.GetTrueString(buffer);
    EXPECT_EQ(buffer[0], 32);
}

TEST_F(FieldItem, DatesTimesAndTextInput)
{
    // The packed date has the day from bit 27, the month from bit 23 and the year in the low bits.
    // It goes one way only: the field keeps the text "5/11/2004", and reading it as a date gives
    // 0.
    field.SetFieldAsDate((5u << 27) | (11u << 23) | 2004u);
    EXPECT_EQ(Value(), "5/11/2004");
    EXPECT_EQ(field.GetFieldAsDate(), 0u);
    // The low bits give the hour 10 and the bits from 26 the second 3. The bit set at 16 does not
    // show in the text, where the minute stays 0.
    field.SetFieldAsTime((3u << 26) | (1u << 16) | 10u);
    EXPECT_EQ(Value(), "10:0:3");
    // The field is still a time field here, and text given to it is not parsed: the result is a
    // zero time. The date field below treats its text likewise.
    field.SetField(*FieldItemPascal("31/12/1999"));
    EXPECT_EQ(Value(), "0:0:0");

    CLayoutFieldItem date(&mc, nullptr);
    date.SetFieldType(16);
    date.SetField(*FieldItemPascal("anything"));
    unsigned char buffer[256];
    date.GetString(buffer);
    EXPECT_EQ(fieldItemText(buffer), "0/0/0");

    struct Case { unsigned char type; std::string in, out; };
    // The text is converted by the field's type and written back. A decimal comma is accepted, a
    // non-zero type 2 value becomes 1, and small integers wrap: 300 - 256 = 44 and 70000 - 65536 =
    // 4464. Number reading skips leading blanks and stops at the first foreign character, so "
    // -9x" gives -9. Type 77 leaves the text as it is.
    const Case cases[] = {
        {13, "12,5", "12.500000"}, {2, "3", "1"}, {3, "300", "44"}, {4, "70000", "4464"},
        {8, " -9x", "-9"}, {125, "abc", "abc"}, {130, "/p/q", "/p/q"}, {77, "as is", "as is"},
    };
    for (const Case& c : cases) {
        CLayoutFieldItem item(&mc, nullptr);
        item.SetFieldType(c.type);
        item.SetField(*FieldItemPascal(c.in));
        item.GetString(buffer);
        EXPECT_EQ(fieldItemText(buffer), c.out) << int(c.type);
    }
}

TEST_F(FieldItem, BlankingAPathMakesAStringField)
{
    field.SetFieldAsPath(*FieldItemPascal("/some/file"));
    EXPECT_EQ(field.GetFieldType(), 130);
    // Blanking a path also changes its type to 19, whereas the type 12 field below is blanked to a
    // formatted zero. Code that relies on the path type must set it again after blanking.
    field.SetFieldBlank();
    EXPECT_EQ(field.GetFieldType(), 19);
    EXPECT_EQ(Value(), "");
    field.SetFieldType(12);
    field.SetFieldBlank();
    EXPECT_EQ(Value(), "0.000000");
}

TEST_F(FieldItem, FormatsFromLayoutFilesAreUsedOnlyWhenTheySuitTheValue)
{
    // The kind says which arguments will be passed: 0 one integer, 1 one floating-point number, 2
    // one text, 3 three numbers as for a date or time.
    struct Case { const char* format; int kind; bool safe; };
    // A format has to consume just the arguments that are passed. "%n" would write through a
    // pointer, "%*d" takes its width from an extra argument, "%lld" reads a wider integer, and
    // "%%" alone shows no value. Widths and precisions of 100 are refused, while the width 99
    // further down is used.
    const Case cases[] = {
        {"%n", 0, false},        {"%s%s", 2, false},        {"%s", 0, false},
        {"%*d", 0, false},       {"%lld", 0, false},        {"%100d", 0, false},
        {"%5.100f", 1, false},   {"%d %d", 0, false},       {"%%", 0, false},
        {"%5.2f", 1, true},      {"Total %d%%", 0, true},   {"%02u.%02u.%u", 3, true},
        {"%-+ #0x", 0, true},    {"[%s]", 2, true},         {"%0u/%0u/%0u", 3, true},
        {"%d", 3, false},        {"%", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLayoutFormatSafe(c.format, c.kind), c.safe) << c.format;

    // Unsuitable: the default is used and the stored text kept.
    for (const char* bad : {"%n", "%s%s", "%s", "%*d", "%lld", "%100d"}) {
        CLayoutFieldItem item(&mc, nullptr);
        // The format is set before the value because values are kept as text. GetFormat still
        // returns the unsuitable format afterwards, so the fallback to the default does not
        // overwrite it.
        item.SetFormat(*FieldItemPascal(bad));
        item.SetFieldAsLong(42);
        unsigned char buffer[256];
        item.GetString(buffer);
        EXPECT_EQ(fieldItemText(buffer), "42") << bad;
        item.GetFormat(buffer);
        EXPECT_EQ(fieldItemText(buffer), bad);
    }
    struct Used { const char* format; std::string out; };
    CLayoutFieldItem number(&mc, nullptr);
    number.SetFormat(*FieldItemPascal("%5.2f"));
    number.SetFieldAsDouble(3.14159);
    unsigned char buffer[256];
    number.GetString(buffer);
    EXPECT_EQ(fieldItemText(buffer), " 3.14");
    number.SetFormat(*FieldItemPascal("Total %d%%"));
    number.SetFieldAsLong(7);
    number.GetString(buffer);
    EXPECT_EQ(fieldItemText(buffer), "Total 7%");
    number.SetFormat(*FieldItemPascal("%02u.%02u.%u"));
    number.SetFieldAsDate((5u << 27) | (11u << 23) | 2004u);
    number.GetString(buffer);
    EXPECT_EQ(fieldItemText(buffer), "05.11.2004");
    EXPECT_TRUE(number.HaveFormat());
    // A long result stays within the 255-byte text.
    number.SetFormat(*FieldItemPascal(std::string(250, 'x') + "%99d"));
    // The format asks for 250 characters plus a number padded to 99, 349 in all. The length byte
    // can express no more than 255, so the text is cut there.
    number.SetFieldAsLong(1);
    number.GetString(buffer);
    EXPECT_EQ(buffer[0], 255);
}

TEST_F(FieldItem, FlavorsRoundTripThroughADataContainer)
{
    CDataContainer container(&mc);
    field.SetFieldName(*FieldItemPascal("Flag"));
    field.SetFieldAsBoolean(1);
    EXPECT_EQ(field.AddFlavors(&container, qorTypes::Point{0, 0}), 0);
    EXPECT_EQ(container.CountItems(0x73424F4C, 0), 1);
    EXPECT_TRUE(field.IsAvailableFlavor(&container, 0, qorTypes::Point{0, 0}));
    // The field is set to false first, so the true value read back can only have come from the
    // container.
    field.SetFieldAsBoolean(0);
    EXPECT_EQ(field.ReciveFlavors(&container, 0, qorTypes::Point{0, 0}, 1), 0);
    EXPECT_TRUE(field.GetFieldAsBoolean());

    CLayoutFieldItem number(&mc, nullptr);
    number.SetFieldType(6);
    // The value is set as text, yet the container receives a 4-byte integer: AddFlavors converts
    // by the field's type. The size passed to GetItemIndexed is the room available on entry and
    // the stored length on return.
    number.SetString(*FieldItemPascal("-3"));
    EXPECT_EQ(number.AddFlavors(&container, qorTypes::Point{0, 0}), 0);
    int32_t stored = 0;
    unsigned int size = 4;
    ASSERT_EQ(container.GetItemIndexed(0x73534C47, 0, 1, reinterpret_cast<char*>(&stored), &size),
              0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(stored, -3);

    // A field of type 0 has no flavor to offer. That counts as success, so a caller cannot tell
    // from the result 0 that something was added.
    CLayoutFieldItem untyped(&mc, nullptr);
    untyped.SetFieldType(0);
    const int before = container.CountItems();
    EXPECT_EQ(untyped.AddFlavors(&container, qorTypes::Point{0, 0}), 0);
    EXPECT_EQ(container.CountItems(), before);

    // A text flavor shorter than its length byte claims is cut to what is stored.
    unsigned char shortText[4] = {200, 'a', 'b', 'c'};
    int index = 0;
    container.AddItem(0x70617468, 0, "p", reinterpret_cast<char*>(shortText), 4, &index);
    // The stored item is 4 bytes long, so after the length byte only three characters exist,
    // whatever the claimed 200. The result "abc" also shows that the earlier "x" was replaced.
    CLayoutFieldItem path(&mc, nullptr);
    path.SetFieldAsPath(*FieldItemPascal("x"));
    path.ReciveFlavors(&container, 0, qorTypes::Point{0, 0}, 1);
    unsigned char buffer[256];
    path.GetString(buffer);
    EXPECT_EQ(fieldItemText(buffer), "abc");
}

TEST_F(FieldItem, CaptionIsDrawnBeforeTheValue)
{
    field.SetTopPt(0, 1);
    field.SetLeftPt(10, 1);
    field.SetWidthPt(100, 1);
    field.SetHeightPt(12, 1);
    field.SetCaption(*FieldItemPascal("Size"));
    field.SetSufix(*FieldItemPascal(" mm"));
    field.SetFieldAsLong(5);
    // The caption width is 0 until the item has been drawn. DrawSelf measures "Size: ", with the
    // colon and blank it adds, and keeps the result of 36, which is also how far the value is
    // moved right: 10 + 36 = 46.
    EXPECT_EQ(field.DefaultCaptionWidth(1), 0);
    RecordingDrawer drawer;
    field.DrawSelf(&drawer, 1);
    const auto texts = drawer.Of("text");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "Size: ");
    EXPECT_EQ(texts[0].rect.left, 10);
    EXPECT_EQ(texts[1].text, "5 mm");
    EXPECT_EQ(texts[1].rect.left, 10 + 36);
    EXPECT_EQ(field.DefaultCaptionWidth(1), 36);
    EXPECT_TRUE(drawer.Of("frame").empty());
    // The caption style is bold; the value uses the item's own style.
    const auto fonts = drawer.Of("font");
    ASSERT_GE(fonts.size(), 2u);
    EXPECT_EQ(fonts.front().value, 1);
    EXPECT_EQ(fonts.back().value, 0);

    // The copy has not been drawn itself, so its width of 36 was copied from the drawn field.
    // Reset clears the width in the original.
    CLayoutFieldItem copy(field, nullptr);
    EXPECT_EQ(copy.DefaultCaptionWidth(1), 36);
    field.Reset();
    EXPECT_EQ(field.DefaultCaptionWidth(1), 0);
}
