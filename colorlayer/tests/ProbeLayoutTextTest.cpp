// ProbeLayoutTextTest.cpp (qorOlderLayer tests)
// Outside checks of the layout text reader, the character stream, the sheet bounds and the
// layout file reader, with short, cut, oversized and deeply nested input.

#include "CFStringGetIntValue.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFieldItem.h"
#include "CLayoutHeader.h"
#include "CLayoutImageItem.h"
#include "CLayoutRepeat.h"
#include "CLayoutRules.h"
#include "CLayoutTextItem.h"
#include "CNewDataController.h"
#include "LayoutTestSupport.h"
#include "ULayoutFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A Pascal string keeps its length in byte 0 and its characters from byte 1. The length is handed
// over explicitly, so a NUL inside the text stays part of the result, which the checks of binary
// titles and end characters rely on.
std::string probeText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Holds a Pascal string for the length of a call. The buffer belongs to the object, so the pointer
// from operator* is valid while the object lives; for a temporary, as in
// SetTitle(*TextPascal("old")), that is until the end of the full expression.
struct TextPascal
{
    // s may hold at most 255 bytes: the array has room for the length byte and 255 characters, and
    // the length has to fit one byte. The array starts zeroed, so what follows the text is 0.
    explicit TextPascal(const std::string& s)
    {
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// A heap block of exactly the given bytes, so that AddressSanitizer sees any read past them.
struct ExactBytes
{
    // n must not exceed s.size(), as n bytes are copied out of s. For an n of 0 one byte is still
    // allocated, so that data points to a real block, while size stays 0.
    ExactBytes(const std::string& s, size_t n) : size(n), data(new char[n ? n : 1])
    {
        std::memcpy(data.get(), s.data(), n);
    }
    size_t size;
    std::unique_ptr<char[]> data;
};

// Load can be called several times in one test. The body then holds the elements of the last text,
// but a title stays until a text sets a new one, so tests that check the title after a second load
// first give it a known value.
class ProbeLayoutText : public ::testing::Test
{
protected:
    // A length below the source's size gives the reader a text that is cut short. The default npos
    // is larger than the text, so std::min then takes all of it. The result is the code of
    // LoadFromStream, 0 when the text was read.
    short Load(const std::string& source, size_t length = std::string::npos)
    {
        ExactBytes bytes(source, std::min(length, source.size()));
        layout.ResetForLoad();
        std::string folder;
        return layout.LoadFromStream(bytes.data.get(), static_cast<unsigned int>(bytes.size),
                                     &folder);
    }
    CLayoutElement* BodyItem(int i) { return layout.GetBody()->GetItem(i); }
    // The dynamic_cast gives null when the element is of another type, so a check against null
    // also proves which kind of element the tag produced.
    template <class T> T* Body(int i) { return dynamic_cast<T*>(BodyItem(i)); }
    std::string Title()
    {
        unsigned char buffer[256];
        layout.GetTitle(buffer);
        return probeText(buffer);
    }

    // mc has to stand before layout: members are built in this order and destroyed in reverse, so
    // the controller whose address the layout receives outlives it.
    CNewDataController mc;
    CLayout layout{&mc, nullptr};
};

} // namespace

TEST_F(ProbeLayoutText, TheLengthBoundsWhatIsRead)
{
    const std::string source = "<TITLE STRING=\"Sheet 1\"><BODY <TEXT STRING=\"x\">>";
    // The first ">" closes the title tag, so this length of 24 bytes covers the title exactly and
    // leaves the body tag out.
    const size_t firstTag = source.find('>') + 1;
    EXPECT_EQ(Load(source, firstTag), 0);
    EXPECT_EQ(Title(), "Sheet 1");
    EXPECT_EQ(layout.GetBody()->CountItems(), 0);

    // Cut before the body's closing ">": the body tag is unmatched and not read.
    layout.SetTitle(*TextPascal(""));
    EXPECT_EQ(Load(source, source.size() - 1), 0);
    // The title was emptied before this load, so the value can only come from the cut text: a
    // complete tag before the unmatched one is still applied.
    EXPECT_EQ(Title(), "Sheet 1");
    EXPECT_EQ(layout.GetBody()->CountItems(), 0);

    // Cut inside the title's value: nothing is set.
    layout.SetTitle(*TextPascal("old"));
    // The opening quote is the 15th byte, so 18 bytes end after "She" and the value has no closing
    // quote.
    EXPECT_EQ(Load(source, 18), 0);
    EXPECT_EQ(Title(), "old");
    EXPECT_EQ(Load(source, 0), 0);
    EXPECT_EQ(Title(), "old");
}

TEST_F(ProbeLayoutText, OptionValuesKeepTheLowEightBitsOfTheirLength)
{
    const std::string a300(300, 'a');
    const std::string f40(40, 'F');
    Load("<TITLE STRING=\"" + std::string(260, 't') + "\">"
         "<BODY <TEXT STRING=\"" + a300 + "\" FONT_NAME=\"" + f40 + "\">"
         "<FIELD FORMAT=\"" + std::string(256, '%') + "\" CAPTION=\"" + a300 + "\">>");
    // The length of a value is kept in one byte: 260 - 256 = 4, so four characters of the title
    // are left.
    EXPECT_EQ(Title(), std::string(4, 't'));
    ASSERT_EQ(layout.GetBody()->CountItems(), 2);
    unsigned char buffer[256];
    auto* t = Body<CLayoutTextItem>(0);
    ASSERT_NE(t, nullptr);
    t->GetString(buffer);
    // 300 - 256 = 44. The caption below, with the same 300 characters, comes out at the same
    // length.
    EXPECT_EQ(probeText(buffer), std::string(44, 'a'));
    t->GetFontName(buffer);
    // A length of 40 fits a byte and is not reduced; here the limit is the font name's own, 32
    // characters.
    EXPECT_EQ(probeText(buffer), std::string(32, 'F'));
    auto* f = Body<CLayoutFieldItem>(1);
    ASSERT_NE(f, nullptr);
    f->GetCaption(buffer);
    EXPECT_EQ(probeText(buffer), std::string(44, 'a'));
    f->GetFormat(buffer);
    // 256 has all its low eight bits clear, so the format becomes empty although 256 characters
    // were given.
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(ProbeLayoutText, KeywordsWithoutAWholeQuotedValueAreIgnored)
{
    // The second quote is missing: STRING= is ignored, TOP= still applies.
    Load("<BODY <TEXT TOP=\"5\" STRING=\"abc>>");
    // The open quote does not hide the brackets after it: both ">" still close their tags, so the
    // element exists although its STRING= is dropped.
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    auto* t = Body<CLayoutTextItem>(0);
    ASSERT_NE(t, nullptr);
    unsigned char buffer[256];
    t->GetString(buffer);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_DOUBLE_EQ(t->GetTopPt(1), 5.0);
    // A keyword at the very end of the text, and a lone quote after it.
    EXPECT_EQ(Load("<BODY <TEXT STRING=>>"), 0);
    EXPECT_EQ(Load("<BODY <TEXT STRING=\">>"), 0);
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    Body<CLayoutTextItem>(0)->GetString(buffer);
    EXPECT_EQ(buffer[0], 0);
}

// Two rules act one after the other. The number is first limited to the 32-bit range, and an
// option held in one byte then keeps the low eight bits: 300 gives 44 and -1 gives 255, while
// 99999999999 stops at INT_MAX.
TEST_F(ProbeLayoutText, IntegerOptionsSaturateAndKeepTheirLowBits)
{
    Load("<BODY <TEXT FILLCHAR=\"300\" MAXLENGTH=\"99999999999\" INDEX=\"-99999999999\">"
         "<TEXT FILLCHAR=\"-1\" MAXLENGTH=\"-5\">"
         "<FIELD TYPE=\"300\"><FIELD TYPE=\"7\"><FIELD TYPE=\"-1\">>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 5);
    auto* a = Body<CLayoutTextItem>(0);
    auto* b = Body<CLayoutTextItem>(1);
    EXPECT_EQ(a->GetFillChar(), 44);
    EXPECT_EQ(a->GetMaxLength(), INT_MAX);
    EXPECT_EQ(a->GetDataIndex(), INT_MIN);
    EXPECT_EQ(b->GetFillChar(), 255);
    EXPECT_EQ(b->GetMaxLength(), -5);
    EXPECT_EQ(Body<CLayoutFieldItem>(2)->GetFieldType(), 44);
    // Type 7 does not come back as given but as 9, unlike 300 and -1, which merely lose their
    // upper bits.
    EXPECT_EQ(Body<CLayoutFieldItem>(3)->GetFieldType(), 9);
    EXPECT_EQ(Body<CLayoutFieldItem>(4)->GetFieldType(), 255);

    // The filled and cropped forms use 0 to 255 bytes whatever the maximum says.
    unsigned char buffer[256];
    a->SetString(*TextPascal("ab"));
    a->GetStringFilled(buffer);
    // The maximum is INT_MAX here, but a Pascal string ends at 255. "ab" takes bytes 1 and 2 and
    // the fill character 44 the rest, up to byte 255.
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[255], 44);
    b->SetString(*TextPascal("ab"));
    b->GetStringFilled(buffer);
    // A maximum of -5 counts as 0, so both the filled and the cropped form of "ab" are empty.
    EXPECT_EQ(buffer[0], 0);
    b->GetStringCroped(buffer);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(ProbeLayoutText, ColourAndWordValuesAreReadOnlyWithinTheirLength)
{
    // Two hex digits make the high byte of a 16-bit component and the low byte stays 0, so "12"
    // gives 0x1200. Where length is shorter than the text, the further digits are really there,
    // and a reader that passed its length would produce a colour other than black.
    struct Case { const char* value; int length; uint16_t red, green, blue; };
    const Case cases[] = {
        {"#123456", 7, 0x1200, 0x3400, 0x5600},
        {"#FFffFF", 7, 0xFF00, 0xFF00, 0xFF00},
        {"#12345678", 4, 0, 0, 0},       // three digits given: ignored
        {"#123456", 6, 0, 0, 0},         // five digits given: ignored
        {"#gg0000", 7, 0, 0, 0},
        {"#", 1, 0, 0, 0},
        {"123456", 6, 0, 0, 0},
    };
    char name[] = "FORECOLOR=";
    for (const Case& c : cases) {
        CLayoutItem item(&mc, nullptr);
        // The copy has no terminating NUL, so a reader looking for the end of the string instead
        // of using the length would leave the block.
        std::vector<char> value(c.value, c.value + std::strlen(c.value));
        // The answer is 1 for ignored values too, so the colour alone tells whether a value was
        // taken.
        EXPECT_EQ(item.SetOptionValue(name, value.data(), c.length, nullptr), 1) << c.value;
        EXPECT_EQ(item.GetForeColor().red, c.red) << c.value << " " << c.length;
        EXPECT_EQ(item.GetForeColor().green, c.green) << c.value << " " << c.length;
        EXPECT_EQ(item.GetForeColor().blue, c.blue) << c.value << " " << c.length;
    }

    struct Word { const char* option; const char* value; int length; int style; int just; };
    // The word has to match over exactly the given length: "BOLDX" with length 4 is BOLD and gives
    // style 1, while "BOLD" with length 3 is just "BOL" and leaves the style at 0. "CC" shows that
    // a matching first letter is not enough.
    const Word words[] = {
        {"FONT_STYLE=", "BOLDX", 4, 1, 0},   {"FONT_STYLE=", "BOLD", 3, 0, 0},
        {"FONT_STYLE=", "EXTEND", 6, 64, 0}, {"FONT_STYLE=", "", 0, 0, 0},
        {"TEJUST=", "RX", 1, 0, -1},         {"TEJUST=", "C", 0, 0, 0},
        {"TEJUST=", "CC", 2, 0, 0},
    };
    for (const Word& w : words) {
        CLayoutTextItem item(&mc, nullptr);
        std::vector<char> option(w.option, w.option + std::strlen(w.option) + 1);
        std::vector<char> value(w.value, w.value + std::strlen(w.value));
        // The extra "#" stands where a terminator would be, so the word does not end by itself. It
        // also keeps the vector from being empty for the value "", where data() might be null.
        value.push_back('#');
        EXPECT_EQ(item.SetOptionValue(option.data(), value.data(), w.length, nullptr), 1);
        EXPECT_EQ(item.GetFontStyle(), w.style) << w.option << w.value << w.length;
        EXPECT_EQ(item.GetTextJust(), w.just) << w.option << w.value << w.length;
    }
}

TEST_F(ProbeLayoutText, StreamCharacterListsHoldAtMostFifteen)
{
    std::string codes;
    // Builds "65,66,...,84", the codes of the twenty letters A to T, with a comma before each code
    // but the first.
    for (int i = 0; i < 20; ++i)
        codes += (i ? "," : "") + std::to_string(65 + i);
    Load("<BODY BEGINCHAR=\"" + codes + "\" ENDCHAR=\"321,256\" SEPARATORCHAR=\"-3\">");
    unsigned char chars[16];
    layout.GetBody()->GetBeginChar(chars);
    // The first fifteen codes, A to O, are kept and the other five dropped; with the length byte
    // this fills the 16-byte buffer exactly.
    EXPECT_EQ(probeText(chars), "ABCDEFGHIJKLMNO");
    layout.GetBody()->GetEndChar(chars);
    // 321 - 256 = 65 is "A", and 256 becomes a NUL that counts as a second character. The expected
    // string needs its explicit length of 2, or it would end before that NUL.
    EXPECT_EQ(probeText(chars), std::string("A\0", 2));
    layout.GetBody()->GetSeparatorChar(chars);
    EXPECT_EQ(probeText(chars), "\xFD");
}

TEST_F(ProbeLayoutText, HostileRepeatCounts)
{
    struct Case { const char* count; int items; };
    // Negative, unreadable and zero counts give no copies, a huge one is capped at 10000, and a
    // space before the digits is skipped.
    const Case cases[] = {{"-5", 0}, {"x", 0}, {"0", 0}, {"99999999999", 10000}, {" 2", 2}};
    for (const Case& c : cases) {
        Load(std::string("<BODY <REPEAT COUNT=\"") + c.count + "\" <ITEM HEIGHT=\"1\">>>");
        auto* repeat = Body<CLayoutRepeat>(0);
        // The repeat element itself is there even when its count leaves it without copies.
        ASSERT_NE(repeat, nullptr) << c.count;
        EXPECT_EQ(repeat->CountItems(), c.items) << c.count;
    }
}

TEST_F(ProbeLayoutText, NestedRepeatCountsDoNotMultiplyWithoutBound)
{
    // Ten thousand copies of a repeat of ten thousand copies would be 10^8 elements: the text
    // is refused and the layout keeps what it held.
    Load("<TITLE STRING=\"Kept\"><BODY <TEXT STRING=\"x\">>");
    const std::string text =
        "<TITLE STRING=\"New\"><BODY <REPEAT COUNT=\"10000\" <REPEAT COUNT=\"10000\" "
        "<ITEM HEIGHT=\"1\">>>>";
    // This calls LoadFromStream directly because Load resets the layout first, and then the old
    // body could not be seen to survive the refusal.
    ExactBytes bytes(text, text.size());
    std::string folder;
    EXPECT_EQ(layout.LoadFromStream(bytes.data.get(), static_cast<unsigned int>(bytes.size),
                                    &folder),
              -108);
    // The new title stands before the repeats in the text, yet it must not be applied: a refused
    // text changes nothing, not even through the tags ahead of the one that is too large.
    EXPECT_EQ(Title(), "Kept");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    EXPECT_NE(Body<CLayoutTextItem>(0), nullptr);
}

TEST_F(ProbeLayoutText, DeeplyNestedTagsDoNotCrash)
{
    // A small file of nested repeats: reading it must end normally, not overflow the stack;
    // tags this deep are refused and nothing is read.
    const int depth = 1500;
    std::string source = "<BODY ";
    for (int i = 0; i < depth; ++i)
        source += "<REPEAT ";
    // One ">" for each of the 1500 repeats and one for the body, so all tags are matched and the
    // depth alone is the reason for the refusal.
    source += std::string(depth, '>') + ">";
    // The load runs in a child process, so a stack overflow would fail this one check and not end
    // the whole test run. The child leaves with 0 when the text was refused and the body is empty,
    // and with 3 otherwise.
    EXPECT_EXIT(
        {
            CNewDataController controller;
            CLayout deep(&controller, nullptr);
            ExactBytes bytes(source, source.size());
            std::string folder;
            const short result = deep.LoadFromStream(
                bytes.data.get(), static_cast<unsigned int>(bytes.size), &folder);
            std::_Exit(result == -108 && deep.GetBody()->CountItems() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ProbeLayoutText, LongRepeatAndFieldNamesAreCutTo255)
{
    const std::string prefix(250, 'R');
    const std::string name(250, 'N');
    const std::string caption(254, 'c');
    Load("<BODY <REPEAT NAME=\"" + prefix + "\" COUNT=\"12\" <FIELD NAME=\"" + name +
         "\" CAPTION=\"" + caption + "\">>>");
    auto* repeat = Body<CLayoutRepeat>(0);
    ASSERT_NE(repeat, nullptr);
    // Twelve copies make the last index two digits long, so the number takes part in the cut of
    // the names below.
    ASSERT_EQ(repeat->CountItems(), 12);
    auto* copy = dynamic_cast<CLayoutFieldItem*>(repeat->GetItem(11));
    ASSERT_NE(copy, nullptr);
    unsigned char buffer[256];
    copy->GetFieldName(buffer);
    // Names count copies from 0. The full name has 250 + 3 + 250 = 503 characters; the first 255
    // are the prefix, "11_" and two letters of the field's name.
    EXPECT_EQ(probeText(buffer), (prefix + "11_" + name).substr(0, 255));
    copy->GetCaption(buffer);
    // Captions count from 1, so copy 11 gets " 12". With 254 + 3 = 257 characters, the cut leaves
    // the caption and the space and drops both digits.
    EXPECT_EQ(probeText(buffer), (caption + " 12").substr(0, 255));
}

TEST_F(ProbeLayoutText, FormatFromTheLayoutTextIsCheckedBeforeUse)
{
    Load("<BODY <FIELD FORMAT=\"%n%s\"><FIELD FORMAT=\"%d/%d\"><FIELD FORMAT=\"[%5.1f]\">"
         "<FIELD FORMAT=\"%hhd\"><FIELD FORMAT=\"%99.99f\">>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 5);
    unsigned char buffer[256];
    auto* a = Body<CLayoutFieldItem>(0);
    a->SetFieldAsString(*TextPascal("x"));
    a->GetString(buffer);
    // The format asks for more than the one string there is, so it is not applied and the value
    // appears as it is. The field still returns the format text unchanged.
    EXPECT_EQ(probeText(buffer), "x");
    a->GetFormat(buffer);
    EXPECT_EQ(probeText(buffer), "%n%s");
    auto* b = Body<CLayoutFieldItem>(1);
    // The date is packed into 32 bits: 5 from bit 27, 11 from bit 23 and the year in the low bits.
    // "%d/%d" is not used for it, as the result with all three parts shows.
    b->SetFieldAsDate((5u << 27) | (11u << 23) | 2004u);
    b->GetString(buffer);
    EXPECT_EQ(probeText(buffer), "5/11/2004");
    auto* c = Body<CLayoutFieldItem>(2);
    c->SetFieldAsDouble(2.25);
    c->GetString(buffer);
    // 2.25 lies exactly between 2.2 and 2.3 and is rounded to the even digit. The width of 5 adds
    // two spaces, and the brackets of the format are kept as plain text.
    EXPECT_EQ(probeText(buffer), "[  2.2]");
    auto* d = Body<CLayoutFieldItem>(3);
    d->SetFieldAsShort(-2);
    d->GetString(buffer);
    EXPECT_EQ(probeText(buffer), "-2");
    // An allowed format whose result passes 255 characters is cut to the text.
    auto* e = Body<CLayoutFieldItem>(4);
    e->SetFieldAsDouble(1e300);
    e->GetString(buffer);
    // 1e300 has 301 digits before the point and 99 after it, 401 characters in all. That is wider
    // than the field width of 99, so there is no padding and the text starts with the number's own
    // "1".
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(buffer[1], '1');
}

TEST_F(ProbeLayoutText, BoundsWithNegativeRowsAndColumns)
{
    Load("<RULES <ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"10\" HEIGHT=\"20\">>"
         "<BODY WIDTH=\"100\" HEIGHT=\"50\" <ITEM TOP=\"0\" LEFT=\"0\" WIDTH=\"5\" HEIGHT=\"5\">>");
    qorTypes::DRect all = layout.GetBoundsPt(false, -2, 3, 1, nullptr, nullptr, nullptr);
    // Three columns of the body's width 100 give 300. The -2 rows add no height, so the bottom
    // edge of 20 comes from the item in the rules.
    EXPECT_EQ((std::vector<double>{all.top, all.left, all.bottom, all.right}),
              (std::vector<double>{0, 0, 20, 300}));
    all = layout.GetBoundsPt(false, 2, -3, 1, nullptr, nullptr, nullptr);
    // With -3 columns the whole rectangle is empty, although two rows are asked for and the rules
    // hold an item.
    EXPECT_EQ((std::vector<double>{all.top, all.left, all.bottom, all.right}),
              (std::vector<double>{0, 0, 0, 0}));
    qorTypes::VRect pix = layout.GetBoundsPix(true, 1, 1, 0, 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(pix.right, 0);
}

TEST(ProbeLayoutStream, EndMissingOrBeginTooFarReadsNothing)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetBeginChar(*TextPascal("["));
    container.SetEndChar(*TextPascal("]"));
    container.SetSeparatorChar(*TextPascal(","));
    auto* a = new CLayoutTextItem(&mc, &container);
    auto* b = new CLayoutTextItem(&mc, &container);
    container.AddItem(a);
    container.AddItem(b);
    // Joins both values with a "|", so one comparison shows which of the two elements a stream has
    // reached.
    auto values = [&] {
        unsigned char x[256], y[256];
        a->GetString(x);
        b->GetString(y);
        return probeText(x) + "|" + probeText(y);
    };
    a->SetString(*TextPascal("keep"));
    b->SetString(*TextPascal("keep"));
    struct Case { std::string stream; std::string after; };
    // Reading stops at the first value whose begin or end is not found, so the well-formed "[c],"
    // later in the second and third stream is not used either. In the last one, the search for "["
    // skips "ab],", a takes "c", and nothing is left for b.
    const Case cases[] = {
        {"[ab", "keep|keep"},                                   // no end string: stops
        {std::string(300, ' ') + "[ab],[c],", "keep|keep"},     // begin past the window
        {"[" + std::string(300, 'x') + "],[c],", "keep|keep"},  // end past the window
        {"ab],[c],", "c|keep"},                                 // first begin is the second
    };
    for (const Case& c : cases) {
        // The last case changes a, and "keep" is what an unread element must still show, so both
        // are set anew before each stream.
        a->SetString(*TextPascal("keep"));
        b->SetString(*TextPascal("keep"));
        ExactBytes bytes(c.stream, c.stream.size());
        EXPECT_EQ(container.LoadFromStreamASCII(bytes.data.get(), static_cast<long>(bytes.size)),
                  0);
        EXPECT_EQ(values(), c.after) << c.stream.substr(0, 12);
    }
}

TEST(ProbeLayoutStream, SavedStreamFitsItsSizeAndReadsBack)
{
    CNewDataController mc;
    CLayoutContainer container(&mc, nullptr);
    container.SetBeginChar(*TextPascal("<<"));
    container.SetEndChar(*TextPascal(">"));
    container.SetSeparatorChar(*TextPascal(";"));
    auto* huge = new CLayoutTextItem(&mc, &container);
    huge->SetMaxLength(100000);
    huge->SetFillChar('.');
    huge->SetString(*TextPascal("big"));
    auto* negative = new CLayoutTextItem(&mc, &container);
    negative->SetMaxLength(-7);
    negative->SetString(*TextPascal("neg"));
    auto* repeat = new CLayoutRepeat(&mc, &container);
    auto* cell = new CLayoutFieldItem(&mc, repeat);
    cell->SetMaxLength(3);
    // cell is the template. The elements that GetItem returns below are the copies made from it,
    // which take over its maximum length of 3.
    repeat->AddTemplateItem(cell);
    repeat->SetRepeatCount(2);
    container.AddItem(huge);
    container.AddItem(negative);
    container.AddItem(repeat);
    static_cast<CLayoutFieldItem*>(repeat->GetItem(0))->SetFieldAsString(*TextPascal("r0"));
    static_cast<CLayoutFieldItem*>(repeat->GetItem(1))->SetFieldAsString(*TextPascal("r1"));

    const long size = container.GetStreamSizeASCII();
    // A value takes its begin string, its filled text, its end string and its separator. The
    // maximum of 100000 counts as 255 and -7 as 0, so the sum is 259 + 4 + 2 * 7 = 277.
    EXPECT_EQ(size, (2 + 255 + 1 + 1) + (2 + 0 + 1 + 1) + 2 * (2 + 3 + 1 + 1));
    // The block has exactly the announced size, so a save that wrote more than GetStreamSizeASCII
    // answered would run past its end.
    ExactBytes bytes(std::string(static_cast<size_t>(size), '\0'), static_cast<size_t>(size));
    container.SaveToStreamASCII(bytes.data.get());
    const std::string saved(bytes.data.get(), static_cast<size_t>(size));
    EXPECT_EQ(saved.substr(0, 7), "<<big..");
    // "r0" is filled with a space to the length of 3. The two copies stand next to each other in
    // the stream, in the order of their index.
    EXPECT_NE(saved.find("<<r0 >;<<r1 >;"), std::string::npos);

    CLayoutContainer copy(container, nullptr);
    // Both values are emptied before reading, so "big" and "r1" below must come from the stream
    // and not from the copied container.
    static_cast<CLayoutTextItem*>(copy.GetItem(0))->SetString(*TextPascal(""));
    auto* copiedRepeat = static_cast<CLayoutRepeat*>(copy.GetItem(2));
    static_cast<CLayoutFieldItem*>(copiedRepeat->GetItem(1))->SetFieldAsString(*TextPascal(""));
    copy.LoadFromStreamASCII(bytes.data.get(), static_cast<long>(bytes.size));
    unsigned char buffer[256];
    static_cast<CLayoutTextItem*>(copy.GetItem(0))->GetString(buffer);
    EXPECT_EQ(probeText(buffer), "big");
    static_cast<CLayoutFieldItem*>(copiedRepeat->GetItem(1))->GetString(buffer);
    // The fill characters are gone after reading back: "r1 " in the stream is "r1" again, just as
    // "big" has lost its dots.
    EXPECT_EQ(probeText(buffer), "r1");
}

TEST_F(ProbeLayoutText, CopiesOwnTheirTreeAfterTheOriginalIsGone)
{
    PictureReader reader(20, 10, 72);
    Load("<TITLE STRING=\"T\"><BODY WIDTH=\"100\" HEIGHT=\"100\" "
         "<REPEAT NAME=\"C\" COUNT=\"2\" <FIELD NAME=\"X\" HEIGHT=\"5\">>"
         "<IMAGE TOP=\"50\" LEFT=\"0\" PATH=\"/a.tif\">>");
    auto* copy = new CLayout(layout, nullptr);
    {
        // Going through a reference keeps compilers from warning about a plain self-assignment.
        CLayout& self = layout;
        layout = self;      // self-assignment changes nothing
        ASSERT_EQ(layout.GetBody()->CountItems(), 2);
    }
    // Drops the elements of the original. What follows on the copy would reach released elements
    // if the two layouts shared any.
    layout.ResetForLoad();
    auto* repeat = dynamic_cast<CLayoutRepeat*>(copy->GetBody()->GetItem(0));
    ASSERT_NE(repeat, nullptr);
    // Going from 2 copies to 4 needs the template, so this also checks that the copied repeat has
    // one of its own.
    repeat->SetRepeatCount(4);
    EXPECT_EQ(repeat->CountItems(), 4);
    RecordingDrawer drawer;
    copy->DrawSelf(&drawer, 1);
    EXPECT_EQ(drawer.Of("image").size(), 1u);
    delete copy;
}

TEST(ProbeLayoutFile, HostileFilesAndPaths)
{
    LayoutTempFolder folder;
    CNewDataController mc;
    CLayout layout(&mc, nullptr);
    // Binary bytes, NULs and stray brackets: read without error.
    const std::string path = folder.path + "/binary.lay";
    {
        // The inner block closes the file before it is read, so all bytes have been written by
        // then.
        std::ofstream out(path, std::ios::binary);
        const char bytes[] = "<TITLE STRING=\"A\0B\">\0\0<BODY <TEXT STRING=\"\xff\xfe\">>>>\"<";
        // sizeof counts the NULs inside the text, where strlen would stop at the first one; the 1
        // taken off is the terminator of the literal.
        out.write(bytes, sizeof bytes - 1);
    }
    EXPECT_EQ(ULayoutFile::ReadFile(&mc, &layout, path), 0);
    unsigned char title[256];
    layout.GetTitle(title);
    EXPECT_EQ(probeText(title), std::string("A\0B", 3));
    EXPECT_EQ(layout.GetBody()->CountItems(), 1);
    std::string kept;
    layout.GetPath(&kept);
    EXPECT_EQ(kept, path);

    // An empty path and a missing file fail; the old path stays.
    EXPECT_NE(ULayoutFile::ReadFile(&mc, &layout, ""), 0);
    // A path that cannot be read is not stored, so GetPath still answers the path of the last file
    // that was read.
    EXPECT_EQ(layout.SetPath(folder.path + "/no/such.lay", 1), -43);
    layout.GetPath(&kept);
    EXPECT_EQ(kept, path);
}

TEST_F(ProbeLayoutText, TemplateWithoutSizeStacksAtItsPlace)
{
    // Automatic heights give a template height of at least 0, never a negative pitch.
    Load("<BODY <REPEAT COUNT=\"3\" <ITEM>>>");
    auto* repeat = Body<CLayoutRepeat>(0);
    ASSERT_NE(repeat, nullptr);
    ASSERT_EQ(repeat->CountItems(), 3);
    // The template gives no height, so the distance from copy to copy is 0 and all three lie at
    // the top. Their top is a set value and no longer automatic.
    EXPECT_DOUBLE_EQ(repeat->GetTemplateHeight(1), 0.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(repeat->GetItem(i)->IsAutoTop());
        EXPECT_DOUBLE_EQ(repeat->GetItem(i)->GetTopPt(1), 0.0);
    }
    // Margins are integers.
    Load("<BODY MARGIN_LEFT=\"7.9\" MARGIN_TOP=\"abc\"><HEADER MARGIN_TOP=\"-3\">");
    // "7.9" is cut to 7, not rounded; text without a number gives 0; a negative margin is kept.
    EXPECT_DOUBLE_EQ(layout.GetBody()->GetMarginLeft(1), 7.0);
    EXPECT_DOUBLE_EQ(layout.GetBody()->GetMarginTop(1), 0.0);
    EXPECT_EQ(layout.GetHeader()->GetMarginTop(1), -3);
}

TEST(ProbeCFStringGetIntValue, SignsDigitsAndLimits)
{
    struct Case { const char* text; size_t length; int32_t value; };
    // Reading stops at the first character that does not fit, so a second sign, a space after the
    // sign or the "x" in "0x10" leaves 0. Limits go by value and not by the number of digits, as
    // the 23 digits of 42 show. The smallest value is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {"+-5", 3, 0},           {"- 5", 3, 0},          {"0x10", 4, 0},
        {"2147483647", 10, 2147483647}, {"2147483648", 10, 2147483647},
        {"-2147483648", 11, -2147483647 - 1}, {"-2147483649", 11, -2147483647 - 1},
        {"12", 1, 1},            {"  ", 2, 0},           {"-0", 2, 0},
        {"00000000000000000000042", 23, 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFStringGetIntValue(c.text, c.length), c.value) << c.text << " " << c.length;
}

TEST_F(ProbeLayoutText, OversizedImageFromTheLayoutTextDrawsWithoutThrowing)
{
    // An explicit width counts in the image's own pixels: 40000 of them at 72 ppi.
    PictureReader reader(20, 10, 72);
    Load("<BODY WIDTH=\"100\" HEIGHT=\"100\" "
         "<IMAGE TOP=\"0\" LEFT=\"0\" WIDTH=\"40000\" HEIGHT=\"10\" PATH=\"/a.tif\">>");
    ASSERT_EQ(layout.GetBody()->CountItems(), 1);
    // Drawing runs in a child process that leaves with 0 when DrawSelf returns and with 6 when an
    // exception comes out of it, so a crash, an exception and a normal end can be told apart.
    EXPECT_EXIT(
        {
            RecordingDrawer drawer;
            try {
                layout.DrawSelf(&drawer, 1);
            } catch (...) {
                std::fprintf(stderr, "exception out of the layout's DrawSelf\n");
                std::_Exit(6);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
