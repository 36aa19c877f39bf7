// NStringTest.cpp (qorUtilities tests)

#include "NString.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "RecordingHandlerTest.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using NStringTest = RecordingHandlerTest;

// Builds a string from byte values, so that zero bytes and bytes above 127 can be listed one by
// one. A literal handed over as a C string would end at its first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

} // namespace

// ---- construction and byte-order marks ----

TEST_F(NStringTest, ConstructorsApplyTheMarkRules)
{
    const std::string utf8Marked = bytes({0xEF, 0xBB, 0xBF, 'a', 'b', 'c'});
    NString fromCString(utf8Marked.c_str());
    EXPECT_EQ(fromCString.Data(), "abc");
    EXPECT_EQ(fromCString.Encoding(), 4);

    // Naming the encoding turns the mark detection off: the three mark bytes stay in the text.
    NString explicitEncoding(utf8Marked, 4);
    EXPECT_EQ(explicitEncoding.Data(), utf8Marked);

    // A std::string carries its length, so the zero bytes of the 16-bit units survive and the text
    // stays in encoding 5, without its mark.
    NString fromBytes(bytes({0xFF, 0xFE, 'a', 0, 'b', 0}));
    EXPECT_EQ(fromBytes.Data(), bytes({'a', 0, 'b', 0}));
    EXPECT_EQ(fromBytes.Encoding(), 5);

    // A C string ends at its first zero byte, also after the UTF-16 mark.
    const std::string utf16CString = bytes({0xFF, 0xFE, 'a', 0, 'b', 0, 0, 0});
    // The zero that ends the C string also serves as the high byte of the unit 0x0061. The result
    // is held as UTF-8, unlike the std::string above.
    NString fromUTF16(utf16CString.data());
    EXPECT_EQ(fromUTF16.Data(), "a");
    EXPECT_EQ(fromUTF16.Encoding(), 4);

    const std::string units = bytes({0xE9, 0, 0xAC, 0x20, 0, 0});
    // With encoding 5 given, the pointer is read in 16-bit units up to a zero unit, so the zero
    // byte after 0xE9 does not end it. The units 0x00E9 and 0x20AC become two and three bytes of
    // UTF-8.
    NString fromUnits(units.data(), 5);
    EXPECT_EQ(fromUnits.Data(), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(fromUnits.Encoding(), 4);

    NString plain("abc");
    EXPECT_EQ(plain.Encoding(), 0);
    // A lone int is taken as the encoding of an empty text, not as a number to format, and it is
    // stored without a range check.
    EXPECT_EQ(NString(7).Encoding(), 7);
    EXPECT_TRUE(NString(7).Empty());
}

// Each C string sits in a heap block of exactly its size, so that a read past its terminating
// zero is caught by the address sanitizer. Every way of handing one over reads it alike.
TEST_F(NStringTest, MarkedCStringsAreNeverReadPastTheirZero)
{
    // The cString member includes its terminating zero as the last byte, so its size is the exact
    // size of the heap block.
    struct Case { std::string cString; std::string text; int encoding; };
    const Case cases[] = {
        {bytes({0xFF, 0xFE, 0x41, 0}), "A", 4},             // the zero ends the only unit
        {bytes({0xFF, 0xFE, 0}), "", 4},
        {bytes({0xFF, 0xFE, 0x41, 0x42, 0}), "\xE4\x89\x81", 4},   // U+4241, then the end
        {bytes({0xFF, 0xFE, 0xE9, 0}), "\xC3\xA9", 4},
        {bytes({0xFF, 0xFE, 0x3D, 0xD8, 0}), "", 4},       // a lone surrogate is no text
        {bytes({0xEF, 0xBB, 0xBF, 'x', 0}), "x", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cString));
        std::unique_ptr<char[]> block(new char[c.cString.size()]);
        std::copy(c.cString.begin(), c.cString.end(), block.get());
        const char* text = block.get();

        NString made(text);
        NString assigned;
        assigned = text;
        NString viaAssign;
        viaAssign.Assign(text);
        // Appending keeps the encoding of the target, so this one starts as UTF-8. A default
        // string would convert the text to encoding 0 and fail the checks shared with the other
        // three.
        NString appended(4);
        appended += text;
        for (const NString* s : {&made, &assigned, &viaAssign, &appended}) {
            EXPECT_EQ(s->Data(), c.text);
            EXPECT_EQ(s->Encoding(), c.encoding);
        }
        EXPECT_TRUE(made == text);
    }
}

TEST_F(NStringTest, PascalStringsAreCutAtTheirFirstZeroByte)
{
    // The length byte promises five characters, but the zero in third place ends the text after
    // two.
    const unsigned char pascal[] = {5, 'a', 'b', 0, 'c', 'd'};
    NString s(pascal);
    EXPECT_EQ(s.Data(), "ab");
    EXPECT_EQ(s.Encoding(), 0);
    NString withEncoding(pascal, 2);
    EXPECT_EQ(withEncoding.Data(), "ab");
    EXPECT_EQ(withEncoding.Encoding(), 2);

    // The length byte can hold at most 255, so the Pascal form of 300 characters is cut to the
    // first 255.
    NString longText(std::string(300, 'x'));
    const unsigned char* p = longText.PascalStr();
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1), 255), std::string(255, 'x'));

    NString other;
    const unsigned char* q = other.C2PStr("hello");
    EXPECT_EQ(q[0], 5);
    EXPECT_EQ(std::string(other.P2CStr(pascal)), "ab");
}

TEST_F(NStringTest, ByteOrderMarkHelpers)
{
    EXPECT_EQ(NString::DetectBOMEncoding("\xEF\xBB\xBFx"), 4);
    EXPECT_EQ(NString::DetectBOMEncoding(bytes({0xFF, 0xFE, 'x', 0})), 5);
    // The big-endian mark is not recognised and gives 0, the same answer as a text without a mark.
    EXPECT_EQ(NString::DetectBOMEncoding(bytes({0xFE, 0xFF, 0, 'x'})), 0);
    // An existing mark is removed before the one for the given encoding is added. Encoding 2 has
    // none, so only the text remains, and a UTF-8 text marked again for encoding 4 does not get a
    // second mark.
    EXPECT_EQ(NString::AddBOMEncoding("\xEF\xBB\xBFx", 2), "x");
    // Only the mark is added: the x stays one byte and is not widened to a 16-bit unit.
    EXPECT_EQ(NString::AddBOMEncoding("x", 5), bytes({0xFF, 0xFE, 'x'}));
    EXPECT_EQ(NString::AddBOMEncoding("\xEF\xBB\xBFx", 4), "\xEF\xBB\xBFx");
    EXPECT_EQ(NString::SizeofBOMEncoding(1), 0);
    EXPECT_EQ(NString::SizeofBOMEncoding(4), 3);
    EXPECT_EQ(NString::SizeofBOMEncoding(5), 2);

    NString s("caf\x8E");
    EXPECT_EQ(s.DataBOM(), "caf\x8E");
    // The text is converted before the mark goes in front, so 0x8E becomes 0xC3 0xA9. The literal
    // is split because the letters of caf are hex digits and would be read as part of the escape
    // after 0xBF.
    EXPECT_EQ(s.DataBOM(4), "\xEF\xBB\xBF" "caf\xC3\xA9");
}

// ---- conversion ----

TEST_F(NStringTest, ConvertsMacRomanToUTF8)
{
    struct Case { std::string macRoman; std::string utf8; };
    // Bytes above 127 go through Unicode: 0xDB is U+20AC and 0xF0 is the private-use character
    // U+F8FF, three bytes each in UTF-8. Tabs and line ends pass unchanged, with no line-end
    // translation.
    const Case cases[] = {
        {"caf\x8E", "caf\xC3\xA9"},
        {"\xDB", "\xE2\x82\xAC"},
        {"\xF0", "\xEF\xA3\xBF"},
        {"\xC9\xC9", "\xE2\x80\xA6\xE2\x80\xA6"},
        {"tab\there\r\n", "tab\there\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.macRoman);
        NString s(c.macRoman, 0);
        ASSERT_TRUE(s.Convert(4));
        EXPECT_EQ(s.Data(), c.utf8);
        EXPECT_EQ(s.Encoding(), 4);
        // Converting the same object back shows that the two mappings are inverse to each other.
        ASSERT_TRUE(s.Convert(0));
        EXPECT_EQ(s.Data(), c.macRoman);
    }
}

TEST_F(NStringTest, EveryMacRomanByteSurvivesARoundTrip)
{
    std::string all;
    // Zero is left out because a zero unit ends the text when converting from encoding 5 to 0, as
    // a case in OtherEncodingsConvert shows. The counter is an int, since an unsigned char would
    // wrap before it reached 256.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    for (int target : {4, 5}) {
        NString s(all, 0);
        ASSERT_TRUE(s.Convert(target)) << target;
        ASSERT_TRUE(s.Convert(0)) << target;
        EXPECT_EQ(s.Data(), all) << target;
    }
}

TEST_F(NStringTest, OtherEncodingsConvert)
{
    struct Case { std::string text; int from; int to; std::string expected; };
    // In encoding 2 the byte 0x80 is U+20AC, while 0x81 passes through as U+0081. The surrogate
    // pair 0xD83D 0xDE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, four bytes in UTF-8. A
    // zero unit ends the text, so the b after it is lost and the call still succeeds.
    const Case cases[] = {
        {"\x80\x81\xE9", 2, 4, "\xE2\x82\xAC\xC2\x81\xC3\xA9"},
        {"a", 0, 5, bytes({'a', 0})},
        {bytes({0x3D, 0xD8, 0x00, 0xDE}), 5, 4, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 4, 5, bytes({0x3D, 0xD8, 0x00, 0xDE})},
        {"plain", 1, 2, "plain"},
        {bytes({'a', 0, 0, 0, 'b', 0}), 5, 0, "a"},
        {"\xC3\xA9", 4, 2, "\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        NString s(c.text, c.from);
        ASSERT_TRUE(s.Convert(c.to));
        EXPECT_EQ(s.Data(), c.expected);
        EXPECT_EQ(s.Encoding(), c.to);
    }
}

TEST_F(NStringTest, FailedConversionsChangeNothing)
{
    struct Case { std::string text; int from; int to; };
    // The abc cases fail because of their encodings, not their text: 3, 6 and -1 are refused as
    // targets, 3 and 9 as sources. The last case fails because 0x80 lies outside the seven bits of
    // ASCII.
    const Case cases[] = {
        {"caf\x8E", 0, 1},                          // é has no ASCII form
        {"abc", 0, 3}, {"abc", 0, 6}, {"abc", 0, -1},
        {"abc", 3, 4}, {"abc", 9, 4},
        {"\xC3", 4, 0},                             // truncated sequence
        {"\xC0\x80", 4, 0},                         // overlong form
        {"\xED\xA0\x80", 4, 5},                     // surrogate in UTF-8
        {bytes({0x00, 0xDC}), 5, 4},                // lone low surrogate
        {bytes({0x3D, 0xD8, 'a', 0}), 5, 4},        // high surrogate without its pair
        {bytes({'a'}), 5, 4},                       // odd byte count
        {"\xE2\x9C\x93", 4, 0},                     // U+2713 is not in Mac OS Roman
        {"\x80", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        NString s(c.text, c.from);
        // A failure leaves both the text and the encoding as they were, so a caller can go on
        // using the string or try another target.
        EXPECT_FALSE(s.Convert(c.to));
        EXPECT_EQ(s.Data(), c.text);
        EXPECT_EQ(s.Encoding(), c.from);
    }
}

TEST_F(NStringTest, ConvertingToTheOwnEncodingOrAnEmptyText)
{
    // Encoding 3 cannot be converted from or to, yet converting it to itself succeeds. The bytes
    // are not checked in that case, so 0xFF passes.
    NString none("\xFF", 3);
    EXPECT_TRUE(none.Convert(3));
    EXPECT_EQ(none.Data(), "\xFF");
    for (int target : {0, 1, 2, 4, 5}) {
        NString empty;
        // An empty text has nothing to convert, so success just means that the encoding number
        // changes.
        EXPECT_TRUE(empty.Convert(target));
        EXPECT_EQ(empty.Encoding(), target);
    }
}

TEST_F(NStringTest, ConvertedReadsUseTheConversionBuffer)
{
    NString s("caf\x8E");
    // The converted text is held apart from the string's own bytes, so reading in another encoding
    // changes neither Data() nor Encoding().
    EXPECT_EQ(s.Data(4), "caf\xC3\xA9");
    EXPECT_STREQ(s.CStr(4), "caf\xC3\xA9");
    EXPECT_EQ(s.Data(), "caf\x8E");
    EXPECT_EQ(s.Encoding(), 0);

    // A converted read does not report failure: the caller gets UTF-8 bytes back although it asked
    // for encoding 0.
    NString check("\xE2\x9C\x93", 4);
    EXPECT_EQ(check.Data(0), "\xE2\x9C\x93");       // unconvertible: the bytes as they are
    EXPECT_EQ(check.Encoding(), 4);
}

TEST_F(NStringTest, WideStrings)
{
    NString mac("caf\x8E");
    EXPECT_EQ(mac.WData(), L"caf\u00E9");
    // The wide mark is the single character U+FEFF, set before the converted text.
    EXPECT_EQ(mac.WDataBOM(), L"\uFEFFcaf\u00E9");
    NString wide(std::wstring(L"\u20AC\U0001F600"));
    EXPECT_EQ(wide.Encoding(), 4);
    EXPECT_EQ(wide.Data(), "\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A lone surrogate cannot be written as a universal character name in a literal, so the string
    // is built from its value. Both static helpers answer input they cannot convert with an empty
    // string.
    EXPECT_EQ(NString::wstrtostr(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    EXPECT_EQ(NString::strtowstr("\xC3"), L"");
}

// ---- append, assignment and comparison ----

TEST_F(NStringTest, AppendingConvertsToTheOwnEncoding)
{
    NString s("caf");
    // The two UTF-8 bytes become the single byte 0x8E, because the left side decides the encoding.
    s += NString("\xC3\xA9", 4);
    EXPECT_EQ(s.Data(), "caf\x8E");
    s += NString("\xE2\x9C\x93", 4);                // not representable: appended as it is
    EXPECT_EQ(s.Data(), "caf\x8E\xE2\x9C\x93");
    s += '!';
    s += "?";
    // The mark tells that this text is UTF-8. It is removed and the rest converted, so one byte,
    // 0x8E, arrives at the end.
    s += std::string("\xEF\xBB\xBF\xC3\xA9");       // marked UTF-8
    EXPECT_EQ(s.Data(), "caf\x8E\xE2\x9C\x93!?\x8E");
    EXPECT_EQ(s.Encoding(), 0);
}

TEST_F(NStringTest, AssignmentEmptiesTheConversionBuffer)
{
    NString s("caf\x8E");
    // Holding the reference across the assignment lets the test see that the buffer itself is
    // emptied. A conversion of the old text must not outlive that text.
    const std::string& buffer = s.Data(4);
    ASSERT_FALSE(buffer.empty());
    s = NString("x", 4);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(s.Encoding(), 4);
    s.Assign("\xEF\xBB\xBFz");
    EXPECT_EQ(s.Data(), "z");
    EXPECT_EQ(s.Encoding(), 4);
    // With an encoding given, the mark counts as text, just as in the constructor. The call above
    // without one removes the mark and sets encoding 4.
    s.Assign(std::string("\xEF\xBB\xBFz"), 2);
    EXPECT_EQ(s.Data(), "\xEF\xBB\xBFz");
    EXPECT_EQ(s.Encoding(), 2);
    // Takes the first three bytes and sets the encoding back to 0, whatever the string had before.
    s.Assignn("abcdef", 3);
    EXPECT_EQ(s.Data(), "abc");
    EXPECT_EQ(s.Encoding(), 0);
    s.Clear();
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.Encoding(), 0);
}

TEST_F(NStringTest, CloneCopiesThroughABaseReference)
{
    NString source("\xC3\xA9", 4);
    NString target;
    NBaseObject& base = target;
    // The static type on both sides matters here: the assignment is the one of NBaseObject, and
    // text and encoding arrive only because it reaches the copying code of NString.
    base = source;
    EXPECT_EQ(target.Data(), "\xC3\xA9");
    EXPECT_EQ(target.Encoding(), 4);
}

TEST_F(NStringTest, EqualityComparesInTheOwnEncoding)
{
    // The right side is converted to the encoding of the left before the bytes are compared, so
    // six bytes of UTF-16 can equal three bytes of Mac OS Roman.
    EXPECT_TRUE(NString("abc") == NString(bytes({'a', 0, 'b', 0, 'c', 0}), 5));
    EXPECT_TRUE(NString("caf\x8E") == NString("caf\xC3\xA9", 4));
    EXPECT_FALSE(NString("abc") == "abcd");
    EXPECT_TRUE(NString("abc") == std::string("abc"));
    // The zero byte is part of the text here. A comparison that stopped at it would see two equal
    // strings.
    EXPECT_FALSE(NString(bytes({'a', 0, 'b'}), 0) == NString("a"));
}

TEST_F(NStringTest, CompareAndCompareNoCase)
{
    NString s("abc");
    EXPECT_EQ(s.Compare("abc"), 0);
    EXPECT_LT(s.Compare("abd"), 0);
    EXPECT_GT(s.Compare("ab"), 0);
    // As a signed char 0xE9 would be -23 and sort before a, which is 97. As an unsigned byte it is
    // 233 and sorts after it.
    EXPECT_LT(s.Compare("\xE9"), 0);                // bytes compare unsigned
    EXPECT_NE(s.Compare("ABC"), 0);
    EXPECT_EQ(s.CompareNoCase("ABC"), 0);
    EXPECT_EQ(s.CompareNoCase(std::string("AbC"), 1), 0);
    // The second argument tells the encoding of the text passed in, which is then compared in the
    // encoding of s.
    EXPECT_EQ(s.Compare(bytes({'a', 0, 'b', 0, 'c', 0}), 5), 0);
    EXPECT_EQ(NString("caf\x8E").Compare(NString("caf\xC3\xA9", 4)), 0);
    // The left side is a small e with an acute accent, the right side the capital one. Folding
    // leaves bytes above 127 alone, so they stay different.
    EXPECT_NE(NString("\x8E").CompareNoCase("\xC3\x89", 4), 0);   // only ASCII folds
}

// ---- case, trimming, filtering, normalisation and escapes ----

TEST_F(NStringTest, CaseTrimAndNumeric)
{
    NString s("h\x8Ello wORLD");
    // Each of these calls changes s in place and returns its text, so the next one starts from the
    // result. Capitalize raises the first letter of the whole text, not of each word: the w stays
    // small.
    EXPECT_STREQ(s.Uppercase(), "H\x8ELLO WORLD");
    EXPECT_STREQ(s.Lowercase(), "h\x8Ello world");
    EXPECT_STREQ(s.Capitalize(), "H\x8Ello world");

    NString t("  ab  ");
    EXPECT_EQ(t.Trim().Data(), "ab");
    NString only("xxx");
    EXPECT_TRUE(only.Trim('x').Empty());
    NString left("--a--");
    EXPECT_EQ(left.LTrim('-').Data(), "a--");
    // Works on what LTrim left, "a--", since trimming changes the string itself.
    EXPECT_EQ(left.RTrim('-').Data(), "a");

    NString n("a-1.5e3");
    // Filters characters and does not parse: digits, the sign and the point stay, while the e is
    // dropped. The exponent digit then joins the fraction, so 1.5e3 turns into 1.53.
    n.Numeric();
    EXPECT_EQ(n.Data(), "-1.53");
}

TEST_F(NStringTest, FlipBytesSwapsUTF16UnitsOnly)
{
    NString utf16(bytes({'a', 0, 'b', 0}), 5);
    utf16.FlipBytes();
    EXPECT_EQ(utf16.Data(), bytes({0, 'a', 0, 'b'}));
    NString utf8("ab", 4);
    utf8.FlipBytes();
    EXPECT_EQ(utf8.Data(), "ab");
}

TEST_F(NStringTest, NormalizeRewritesInTheOwnEncoding)
{
    struct Case { std::string text; int encoding; int form; std::string expected; };
    // Form 0 takes an accented letter apart, form 2 puts it together, and form 3 also replaces
    // compatibility characters such as the ligature U+FB01. The text is left as it is when the
    // form is unknown, like 7, or when the result does not fit the encoding.
    const Case cases[] = {
        {"e\xCC\x81", 4, 2, "\xC3\xA9"},
        {"\xC3\xA9", 4, 0, "e\xCC\x81"},
        {"\xEF\xAC\x81", 4, 3, "fi"},                   // compatibility form of the ligature
        {"\xEF\xAC\x81", 4, 2, "\xEF\xAC\x81"},
        {bytes({'e', 0, 0x01, 0x03}), 5, 2, bytes({0xE9, 0})},
        {"\x8E", 0, 0, "\x8E"},                         // no combining accent in Mac OS Roman
        {"e\xCC\x81", 3, 2, "e\xCC\x81"},               // no encoding: left alone
        {"\xC3\xA9", 4, 7, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", form " << c.form);
        NString s(c.text, c.encoding);
        s.Normalize(c.form);
        EXPECT_EQ(s.Data(), c.expected);
        EXPECT_EQ(s.Encoding(), c.encoding);
    }
}

TEST_F(NStringTest, UrlEscapesRoundTrip)
{
    NString s("a b/\xC3\xA9", 4);
    // Each UTF-8 byte above 127 gets its own escape, and a space becomes %20, not a plus sign. The
    // slash is escaped too, so this suits one part of a path or query, not a whole URL.
    s.ReplacingEscapes();
    EXPECT_EQ(s.Data(), "a%20b%2F%C3%A9");
    EXPECT_EQ(s.Encoding(), 4);
    s.ReplacingUnescapes();
    EXPECT_EQ(s.Data(), "a b/\xC3\xA9");
}

// ---- numbers to text ----

TEST_F(NStringTest, FormatsFloatingPointNumbers)
{
    NString s;
    // The sum is slightly above 0.3 as a double, and 17 digits would show 0.30000000000000004. The
    // formatting uses fewer digits, so such rounding noise disappears.
    EXPECT_EQ(s.InitWithDoubleFP(0.1 + 0.2).Data(), "0.3");
    EXPECT_EQ(s.InitWithDoubleFP(0.1).Data(), "0.1");
    EXPECT_EQ(s.InitWithDoubleFP(1e20).Data(), "1e+20");
    EXPECT_EQ(s.InitWithDoubleFP(-1234.5).Data(), "-1234.5");
    EXPECT_EQ(s.InitWithFloatFP(0.1f).Data(), "0.1");
    // The float form needs eight digits here to name this exact float.
    EXPECT_EQ(s.InitWithFloatFP(1.0f / 3).Data(), "0.33333334");
    EXPECT_EQ(s.InitWithDouble(0.5, 2).Data(), "0.50");
    // With no decimals the point is still written.
    EXPECT_EQ(s.InitWithDouble(2, 0).Data(), "2.");
    // -2.25 is exact in binary and lies halfway between two results, and the tie goes to the even
    // digit.
    EXPECT_EQ(s.InitWithDouble(-2.25, 1).Data(), "-2.2");
    EXPECT_EQ(s.InitWithFloat(1.5f, 3).Data(), "1.500");
    // 31 is the largest precision accepted: the 33 characters are the leading zero, the point and
    // 31 digits. The assertions below show that 32 and -1 are refused.
    EXPECT_EQ(NString::StringWithDouble(1.0 / 3, 31).size(), 33u);
    EXPECT_THROW(s.InitWithDouble(1, 32), Poco::AssertionViolationException);
    EXPECT_THROW(s.InitWithFloat(1, -1), Poco::AssertionViolationException);
}

TEST_F(NStringTest, FormatsIntegersCodesAndAddresses)
{
    NString s("x", 4);
    EXPECT_EQ(s.InitWithInt(-7).Data(), "-7");
    // Formatting an integer puts the encoding back to 0, even though s was made with 4.
    EXPECT_EQ(s.Encoding(), 0);
    EXPECT_EQ(s.InitWithUInt(4294967295u).Data(), "4294967295");
    EXPECT_EQ(s.InitWithLong(-9000000000L).Data(), "-9000000000");
    EXPECT_EQ(s.InitWithULong(18000000000UL).Data(), "18000000000");
    EXPECT_EQ(s.InitWithInt64(-5).Data(), "-5");
    // This is 2 to the power 63, one more than a signed 64-bit integer can hold, so a detour
    // through the signed type would show.
    EXPECT_EQ(s.InitWithUInt64(9223372036854775808ULL).Data(), "9223372036854775808");
    // The four bytes are read from the highest down: 0x54, 0x45, 0x58 and 0x54 are T, E, X and T.
    EXPECT_EQ(s.InitWithOSType(0x54455854).Data(), "TEXT");
    // Trailing zero bytes are not written as characters. OSTypeValue fills a short text with zeros
    // again, so the two agree on AB.
    EXPECT_EQ(s.InitWithOSType(0x41420000).Data(), "AB");
    EXPECT_EQ(NString::OSTypeValue("AB"), 0x41420000u);
    // A single int gets no padding to eight digits, while the forms for separate bytes below write
    // two digits for each byte, leading zero included.
    EXPECT_EQ(s.InitWithHex(255).Data(), "FF");
    EXPECT_EQ(s.InitWithHex(-1).Data(), "FFFFFFFF");
    EXPECT_EQ(s.InitWithHex(10, 11, 12, 13).Data(), "0A0B0C0D");
    const unsigned char buffer[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(s.InitWithHex(buffer, 3).Data(), "00AB7F");
    EXPECT_EQ(s.InitWithHex(buffer, 0).Data(), "");

    int object = 0;
    s.InitWithAddr(&object);
    EXPECT_EQ(s.AddrValue(), &object);
    // Text that does not hold an address gives a null pointer and no exception.
    EXPECT_EQ(NString("not an address").AddrValue(), nullptr);
}

TEST_F(NStringTest, VersionsRoundTrip)
{
    NString s;
    // Each component takes one byte, highest first, and a third component of zero is left out of
    // the text. 0x2E in the next check is 46.
    EXPECT_EQ(s.InitWithVersion(0x020300).Data(), "2.3");
    EXPECT_EQ(s.InitWithVersion(0x02032E).Data(), "2.3.46");
    EXPECT_EQ(s.VersionValue(), 0x02032Eu);
    struct Case { const char* text; unsigned int version; };
    // Components are added at their place and not masked: 1.512 is 0x10000 + 512 * 0x100 =
    // 0x30000. Missing or unreadable components count as zero, so the x in x.2 does not stop the
    // 2.
    const Case cases[] = {
        {"1.2", 0x010200}, {"1.2.3", 0x010203}, {"", 0}, {"1.", 0x010000},
        {"1.512", 0x030000},        // a component above 255 spills into the one before
        {"1.2.3.4", 0x010203},      // components after the third are ignored
        {"x.2", 0x000200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NString::VersionValue(c.text), c.version) << c.text;
}

// ---- text to numbers ----

TEST_F(NStringTest, IntegerParsingIsStrict)
{
    struct Case { const char* text; int value; };
    // Leading white space and one sign are accepted, but one stray character after the digits
    // makes the whole text invalid. An invalid or overflowing text gives 0, which the caller
    // cannot tell from a real zero; ParseInt reports the difference.
    const Case cases[] = {
        {"12", 12}, {" 12", 12}, {"\t\n12", 12}, {"-7", -7}, {"+7", 7},
        {"12 ", 0}, {"12abc", 0}, {"1,000", 0}, {"1,5", 0}, {"", 0}, {" ", 0},
        {"- 5", 0}, {"0x10", 0}, {"2147483647", 2147483647}, {"2147483648", 0},
        {"99999999999999999999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NString::IntValue(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(NString::IntValue("\xEF\xBB\xBF" "42"), 42);
    // The length is given because the text holds a zero byte, and parsing refuses it and does not
    // stop at 4. The literal is split since a 2 right after the zero would join its octal escape.
    EXPECT_EQ(NString(std::string("4\0" "2", 3), 0).IntValue(), 0);

    EXPECT_EQ(NString::UIntValue("4294967295"), 4294967295u);
    EXPECT_EQ(NString::UIntValue("4294967296"), 0u);
    // A minus sign is refused for unsigned values; the number does not wrap around to 4294967295.
    EXPECT_EQ(NString::UIntValue("-1"), 0u);
    EXPECT_EQ(NString::UIntValue(" 17"), 17u);
}

TEST_F(NStringTest, HexAndFloatParsingIsStrict)
{
    struct HexCase { const char* text; unsigned int value; };
    // One prefix in either case is optional, but it needs digits after it. Values past 32 bits
    // give 0 and are not cut to their low digits.
    const HexCase hexCases[] = {
        {" 0xff", 255}, {"FF", 255}, {"0XfF", 255}, {"ffffffff", 0xFFFFFFFF},
        {"100000000", 0}, {"0x", 0}, {"0x0x5", 0}, {"fg", 0}, {"-1", 0}, {"ff ", 0},
    };
    for (const HexCase& c : hexCases)
        EXPECT_EQ(NString::HexValue(c.text), c.value) << '"' << c.text << '"';

    struct DoubleCase { const char* text; double value; };
    // Digits may be missing on one side of the point but not on both, and an exponent needs at
    // least one digit. A number too small for a double gives 0 just like a failure does.
    const DoubleCase doubleCases[] = {
        {"1e3", 1000}, {" 2.5", 2.5}, {"-0.125", -0.125}, {".5", 0.5},
        {"2.5 ", 0}, {"1,5", 0}, {"1,000", 0}, {"abc", 0}, {"", 0},
        {"5.", 5}, {"-2e-3", -0.002}, {"1E+2", 100}, {"1e-400", 0},
        // Only finite decimal numbers are numbers.
        {"nan", 0}, {"NAN", 0}, {"-nan", 0}, {"inf", 0}, {"-Infinity", 0}, {"1e999", 0},
        {"-1e999", 0}, {"0x1p3", 0}, {"0x10", 0}, {".", 0}, {"-", 0}, {"e5", 0},
        {"1e", 0}, {"1e+", 0}, {"1.5.2", 0},
    };
    for (const DoubleCase& c : doubleCases)
        EXPECT_EQ(NString::DoubleValue(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(NString::FloatValue("0.5"), 0.5f);
    // The number is finite as a double, so parsing accepts it; the step down to float then makes
    // it infinite. Overflow of the double itself gives 0 instead.
    EXPECT_EQ(NString::FloatValue("1e300"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(NString::FloatValue("nan"), 0.0f);
    double parsed = 7;
    EXPECT_FALSE(NString::ParseDouble("inf", parsed));
    EXPECT_FALSE(NString::ParseDouble("1e999", parsed));
    EXPECT_EQ(parsed, 7);

    float values[3] = {};
    // A list item follows the same strict rules, but an error throws here and does not give 0. The
    // items before it have already been written, so values[0] is 1.
    EXPECT_THROW(NString("1,nan,2").FilterColorValue(values, 3), Poco::SyntaxException);
    EXPECT_EQ(values[0], 1.0f);
}

TEST_F(NStringTest, ParseIntTellsANumberFromZero)
{
    struct Case { std::string text; bool ok; int value; };
    const Case cases[] = {
        {"0", true, 0}, {"  42", true, 42}, {"+7", true, 7},
        {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483647", true, std::numeric_limits<int>::max()}, {"2147483648", false, 0},
        {"", false, 0}, {" ", false, 0}, {"-", false, 0}, {"1,5", false, 0}, {"4 ", false, 0},
        {"x1", false, 0}, {"1e3", false, 0}, {"0x10", false, 0}, {"- 1", false, 0},
        {std::string("4\0" "2", 3), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        // No case uses -99 as its value, so a write by a failed parse would be seen.
        int value = -99;
        EXPECT_EQ(NString::ParseInt(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -99);      // a failed parse leaves the value alone
    }
}

TEST_F(NStringTest, HexBytesByPositionAndHexData)
{
    NString s("0A0B0C0D");
    // The position counts pairs of digits, not characters: position 1 is the characters 2 and 3,
    // 0B. Position 4 is offset 8, exactly the length, and gives 0, while position 5 lies past it
    // and throws.
    EXPECT_EQ(s.HexValueByPosition(1), 11);
    EXPECT_EQ(s.HexValueByPosition(4), 0);          // at the end: no digits
    EXPECT_THROW(s.HexValueByPosition(5), std::out_of_range);
    EXPECT_THROW(s.HexValueByPosition(-1), std::out_of_range);
    EXPECT_EQ(NString("0A1").HexValueByPosition(1), 0x10);   // a lone digit is the high one
    EXPECT_THROW(NString("0AZZ").HexValueByPosition(1), Poco::SyntaxException);

    unsigned char buffer[4] = {};
    // The third argument is the room in bytes. Four digits need two bytes, so room for one gives
    // -2, while an odd number of digits gives -1 and success gives 0.
    EXPECT_EQ(NString("0A0B").HexData(buffer, 1), -2);
    EXPECT_EQ(NString("0A0").HexData(buffer, 4), -1);
    EXPECT_EQ(NString("0aFf").HexData(buffer, 2), 0);
    EXPECT_EQ(buffer[0], 0x0A);
    EXPECT_EQ(buffer[1], 0xFF);
    // Cleared first, so that 0x7E below can only come from the failing call. The pairs before the
    // bad one are written before the exception, so the buffer is then partly filled.
    buffer[0] = 0;
    EXPECT_THROW(NString("7EZZ").HexData(buffer, 4), Poco::SyntaxException);
    EXPECT_EQ(buffer[0], 0x7E);
}

TEST_F(NStringTest, FilterColorListsRoundTrip)
{
    const unsigned char bytesIn[] = {255, 0, 128};
    NString s("", 4);
    // Unlike the number formats such as InitWithInt, this keeps the encoding that the string had.
    s.InitWithFilterColor(bytesIn, 3);
    EXPECT_EQ(s.Data(), "255,0,128");
    EXPECT_EQ(s.Encoding(), 4);
    unsigned char bytesOut[3] = {};
    EXPECT_EQ(s.FilterColorValue(bytesOut, 3), 3);
    EXPECT_EQ(std::vector<unsigned char>(bytesOut, bytesOut + 3),
              std::vector<unsigned char>(bytesIn, bytesIn + 3));

    const short shorts[] = {-5, 7};
    EXPECT_EQ(s.InitWithFilterColor(shorts, 2).Data(), "-5,7");
    const unsigned short ushorts[] = {65535};
    EXPECT_EQ(s.InitWithFilterColor(ushorts, 1).Data(), "65535");
    const float floats[] = {0.1f, 2.0f, -0.5f};
    EXPECT_EQ(s.InitWithFilterColor(floats, 3).Data(), "0.1,2,-0.5");
    float floatsOut[3] = {};
    EXPECT_EQ(s.FilterColorValue(floatsOut, 3), 3);
    EXPECT_EQ(floatsOut[0], 0.1f);
    EXPECT_EQ(floatsOut[2], -0.5f);
    EXPECT_EQ(s.InitWithFilterColor(floats, 0).Data(), "");

    unsigned char low[1] = {};
    // An item too large for its type is cut to the low bits, not refused or clamped: 300 - 256 is
    // 44, and 70000 - 65536 is 4464 for the shorts below. A space after the comma is accepted.
    EXPECT_EQ(NString("300").FilterColorValue(low, 1), 1);
    EXPECT_EQ(low[0], 44);
    short wide[2] = {};
    EXPECT_EQ(NString("-1, 70000").FilterColorValue(wide, 2), 2);
    EXPECT_EQ(wide[0], -1);
    EXPECT_EQ(wide[1], 4464);
}

TEST_F(NStringTest, FilterColorValueNeverWritesPastTheCapacity)
{
    unsigned char values[4] = {9, 9, 9, 9};
    // The result is the number of items in the list, not the number written. A result above the
    // capacity tells the caller that values were left out.
    EXPECT_EQ(NString("1,2,3,4").FilterColorValue(values, 2), 4);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 9);
    // A bad piece past the capacity still throws.
    EXPECT_THROW(NString("1,2,x").FilterColorValue(values, 2), Poco::SyntaxException);

    short shorts[3] = {};
    EXPECT_THROW(NString("4,x,6").FilterColorValue(shorts, 3), Poco::SyntaxException);
    EXPECT_EQ(shorts[0], 4);
    // An empty text counts as one empty item and throws, as does the end of a list after a
    // trailing comma. So the text that InitWithFilterColor gives for zero values cannot be read
    // back here.
    EXPECT_THROW(NString("").FilterColorValue(shorts, 3), Poco::SyntaxException);
    EXPECT_THROW(NString("1,").FilterColorValue(shorts, 3), Poco::SyntaxException);
    float floats[1] = {};
    EXPECT_THROW(NString("a").FilterColorValue(floats, 1), Poco::SyntaxException);
    // With a capacity of 0 nothing is written, so a null pointer will do to count the items first.
    EXPECT_EQ(NString("1.5,2").FilterColorValue(static_cast<float*>(nullptr), 0), 2);
}

// ---- printf-style text and Base64 ----

TEST_F(NStringTest, FormatsLongTexts)
{
    const std::string thousand(1000, 'x');
    NString s("unchanged");
    // Format returns a new string and leaves the one it is called on as it was. The thousand
    // characters show that long output is not cut.
    NString formatted = s.Format("%s", thousand.c_str());
    EXPECT_EQ(formatted.Data(), thousand);
    EXPECT_EQ(s.Data(), "unchanged");
    EXPECT_EQ(NString::StringWithFormat("%d-%s-%.2f", 7, "a", 0.5), "7-a-0.50");
    const char* noFormat = nullptr;
    EXPECT_EQ(NString::StringWithFormat(noFormat), "");
}

TEST_F(NStringTest, Base64OnOneLine)
{
    std::string data;
    // The product passes 255 and wraps when cast, so the data mixes zero bytes, control characters
    // and bytes above 127.
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>(i * 7);
    NString s(data, 2);
    s.Base64Encode();
    // 100 bytes are 33 groups of three and one byte over, so 34 groups of four characters, 136 in
    // all, padding included.
    EXPECT_EQ(s.Length(), 136u);
    EXPECT_EQ(s.Data().find('\n'), std::string::npos);
    EXPECT_EQ(s.Encoding(), 2);
    s.Base64Decode();
    EXPECT_EQ(s.Data(), data);

    // White space is skipped wherever it stands, even inside a group of four. What remains is YWJj
    // and ZA==, which decode to abc and d.
    NString spaced("YW Jj\r\n\tZA==");
    spaced.Base64Decode();
    EXPECT_EQ(spaced.Data(), "abcd");
}

TEST_F(NStringTest, BadBase64ThrowsAndKeepsTheText)
{
    // The first text has a character outside the alphabet, the second lacks its two padding signs,
    // and the third is too short for one byte.
    for (const char* text : {"YW*j", "YWJjZA", "Y"}) {
        NString s(text);
        EXPECT_THROW(s.Base64Decode(), Poco::DataFormatException) << text;
        // The first groups of YWJjZA are valid, yet no decoded part replaces the text when the end
        // turns out to be bad.
        EXPECT_EQ(s.Data(), text);
    }
}
