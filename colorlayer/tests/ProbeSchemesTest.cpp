// ProbeSchemesTest.cpp (qorOlderLayer tests)
// Hostile input for the ink records, print schemes, host settings, scheme folders and the
// extended coloration records: numbers that do not parse whole, oversized ink sets, text at
// its field limits, streams cut short and counts past the end.

#include "CColorationEXT.h"
#include "CColorationItemEXT.h"
#include "CColorationsEXT.h"
#include "CList.h"
#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "CStRipSettingsList.h"
#include "CountingController.h"
#include "NFile.h"
#include "NString.h"
#include "URipInk.h"
#include "UXmlRipSettings.h"
#include "qorTypes.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The three bytes of the UTF-8 mark. Tests put it in front of text given to the records, so that
// non-ASCII bytes are taken as UTF-8, and strip it from what comes back before comparing.
const std::string kBOM = "\xEF\xBB\xBF";

// Strips one leading mark, if there is one. Text shorter than three bytes, even empty text,
// compares unequal to the mark and comes back as it is.
std::string NoBOM(const std::string& text)
{
    return text.compare(0, 3, kBOM) == 0 ? text.substr(3) : text;
}

// True when text is well-formed UTF-8.
bool IsUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the character's length: 0xC3 >> 5 is 6, so 2 bytes;
        // 0xE2 >> 4 is 14, so 3; 0xF0 >> 3 is 30, so 4. A continuation byte in the lead position,
        // such as 0xA9, matches none of them and gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes before the inner loop, so a character cut off by the end of the
        // text is refused and text[i + k] stays inside the string.
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

// A heap copy of exactly n bytes, so that ASan sees any read past the end.
std::unique_ptr<char[]> Exact(const std::vector<char>& bytes, size_t n)
{
    // An empty cut still gets one byte of storage, so the reader receives a real pointer with a
    // length of 0, and the copy is skipped.
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    if (n != 0)
        std::memcpy(copy.get(), bytes.data(), n);
    return copy;
}

// Stores the high byte first, as the item count of a coloration stream is kept: 1000 becomes 03 E8
// and -1 becomes FF FF. The ink count in a print scheme stream has the opposite order.
void PutBE16(std::vector<char>& bytes, size_t at, int16_t value)
{
    bytes[at] = static_cast<char>((value >> 8) & 0xFF);
    bytes[at + 1] = static_cast<char>(value & 0xFF);
}

// Gives each test its own scratch folder under the temporary directory. The process id and the
// test's name are part of the folder name, so test processes running side by side do not share
// files.
class ProbeSchemesTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        folder = fs::temp_directory_path()
                 / ("probe-schemes-" + std::to_string(::getpid()) + "-"
                    + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind, because
        // several tests count the files or schemes they find here.
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a folder that cannot be removed
        // neither fails the test nor keeps the base class from its own TearDown.
        std::error_code ec;
        fs::remove_all(folder, ec);
        OlderLayerTest::TearDown();
    }
    // Creates missing parent folders, so "sub/b.xml" works in one call, and returns the full path.
    // An existing file of the same name is replaced.
    std::string Write(const std::string& relative, const std::string& text)
    {
        fs::path path = folder / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps marks and line ends byte for byte. The stream is a temporary that
        // closes at the end of this statement, so the file is complete on disk before a reader
        // opens it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Reads one scheme file written from text; the scheme is left in *scheme.
    short ReadScheme(const std::string& text, CRipSettings* scheme)
    {
        // The file is always s.xml in the test's folder, so each call overwrites the one before.
        // UnreadableFilesGiveMinus43 relies on the file staying there and reads it a second time
        // through LoadSettings.
        return UXmlRipSettings::LoadSetting(scheme, NFile(Write("s.xml", text), 4));
    }

    fs::path folder;
};

// The declared channel count and the number of Ink elements are separate arguments, so a test can
// make them disagree, as with "32" and 33 inks. Ids run from 0, so the last of 32 inks has id 31.
std::string InkSetXml(const std::string& numChannels, int inks, const std::string& inkAttrs)
{
    std::ostringstream xml;
    xml << "<PrintScheme Name=\"S\"><InkSet NumChannels=\"" << numChannels << "\">";
    for (int i = 0; i < inks; ++i)
        xml << "<Ink Id=\"" << i << "\" ShortName=\"C\" RGB=\"1,2,3\" " << inkAttrs << "/>";
    xml << "</InkSet></PrintScheme>";
    return xml.str();
}

} // namespace

// ---- host settings: numbers ------------------------------------------------------------

TEST_F(ProbeSchemesTest, InkCountMustParseWhole)
{
    struct Case { const char* numChannels; short result; };
    // A leading blank or plus sign is accepted, while anything after the digits refuses the file.
    // "-4" parses whole but is no valid count. "4294967300" is 2^32 + 4, which would turn into a
    // plausible 4 if it were cut to 32 bits before the range check.
    const Case cases[] = {
        {"4", 0},     {" 4", 0},   {"+4", 0},  {"4x", -36},  {"4 ", -36},
        {"0x4", -36}, {"4.0", -36}, {"", -36},  {"1,5", -36}, {"-4", -36},
        {"99999999999", -36},       {"4294967300", -36},
    };
    for (const Case& c : cases) {
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(c.result, ReadScheme(InkSetXml(c.numChannels, 4, ""), &scheme))
            << "NumChannels \"" << c.numChannels << "\"";
        // A refused file must leave the new scheme's ink count at 0, even though four well-formed
        // Ink elements follow the bad number.
        EXPECT_EQ(c.result == 0 ? 4 : 0, scheme.GetInkColorsAddr()->count) << c.numChannels;
    }
}

TEST_F(ProbeSchemesTest, InkAndPathNumbersMustParseWhole)
{
    struct Case { const char* attrs; short result; };
    const Case cases[] = {
        {"VantelPosition=\"1\"", 0},
        {"VantelPosition=\"1x\"", -36},
        {"VantelPosition=\"1.5\"", -36},
        {"Id=\"7x\"", -36},
        {"RGB=\"1,,3\"", -36},
        {"RGB=\"a\"", -36},
        {"RGB=\"1;2;3\"", -36},
    };
    for (const Case& c : cases) {
        std::string xml = "<PrintScheme Name=\"S\"><InkSet NumChannels=\"1\"><Ink ShortName=\"C\" "
                          "RGB=\"1,2,3\" ";
        // A later duplicate attribute would be malformed XML: replace the default instead.
        std::string attrs = c.attrs;
        // rfind with position 0 can match only at the start, so this is a prefix test. Just the
        // RGB cases drop the default RGB; the Id and VantelPosition cases keep it, and their own
        // attribute is then the one thing wrong with the file.
        if (attrs.rfind("RGB=", 0) == 0)
            xml = "<PrintScheme Name=\"S\"><InkSet NumChannels=\"1\"><Ink ShortName=\"C\" ";
        xml += attrs + "/></InkSet></PrintScheme>";
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(c.result, ReadScheme(xml, &scheme)) << c.attrs;
    }
    {
        // The same rule holds outside the ink set: a Version of "2x" on the engine element and a
        // timeout of "5s" on a working path each fail the whole load.
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(-36, ReadScheme("<PrintScheme Name=\"S\"><Vantel Version=\"2x\"/></PrintScheme>",
                                  &scheme));
    }
    {
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(-36, ReadScheme("<PrintScheme Name=\"S\"><JobSettings><WorkingPaths>"
                                  "<Path var=\"$A\" URL=\"/a\" timeout=\"5s\"/>"
                                  "</WorkingPaths></JobSettings></PrintScheme>",
                                  &scheme));
    }
}

TEST_F(ProbeSchemesTest, InkSetPastThirtyTwoFailsAndKeepsTheOldSet)
{
    // Two ways to pass the limit: "33" is already too large as a declared count, while "32" is
    // acceptable and it is the 33rd Ink element that goes too far. A check of the declared number
    // alone would miss the second.
    for (const char* numChannels : {"33", "32"}) {
        CRipSettings scheme("", nullptr);
        qorTypes::TRipInkColors before;
        scheme.GetInkColors(&before);
        EXPECT_EQ(-36, ReadScheme(InkSetXml(numChannels, 33, ""), &scheme)) << numChannels;
        // Comparing the whole structure, not just the count, also shows an ink that was written
        // into the arrays before the load failed.
        EXPECT_EQ(0, std::memcmp(&before, scheme.GetInkColorsAddr(), sizeof before));
    }
    // The other side of the limit: 32 inks are accepted, and the last slot, index 31, is really
    // filled.
    CRipSettings scheme("", nullptr);
    ASSERT_EQ(0, ReadScheme(InkSetXml("32", 32, ""), &scheme));
    EXPECT_EQ(32, scheme.GetInkColorsAddr()->count);
    EXPECT_EQ(31, scheme.GetInkColorsAddr()->id[31]);
}

TEST_F(ProbeSchemesTest, RGBValuesPastTheFourthAreIgnoredAndMissingBytesAreZero)
{
    // Each ink has a colour of four bytes. Values are stored from the left, so "9" gives 9, 0, 0,
    // 0, and the fifth and sixth values of "1,2,3,4,5,6" are skipped without an error.
    struct Case { const char* rgb; uint8_t bytes[4]; };
    const Case cases[] = {
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
        {"9", {9, 0, 0, 0}},
        {"1,2,3", {1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        CRipSettings scheme("", nullptr);
        ASSERT_EQ(0, ReadScheme(std::string("<PrintScheme Name=\"S\"><InkSet NumChannels=\"1\">"
                                            "<Ink Id=\"1\" RGB=\"") + c.rgb
                                    + "\"/></InkSet></PrintScheme>",
                                &scheme))
            << c.rgb;
        EXPECT_EQ(0, std::memcmp(c.bytes, scheme.GetInkColorsAddr()->color[0], 4)) << c.rgb;
    }
}

// ---- host settings: texts at their limits -------------------------------------------------

TEST_F(ProbeSchemesTest, InkNamesAreCutAtACharacterBoundary)
{
    // Characters of three bytes and two bytes, placed so that they end exactly at a field's limit
    // or straddle it.
    const std::string euro = "\xE2\x82\xAC";
    const std::string e = "\xC3\xA9";
    struct Case { std::string shortName, longName, wantShort, wantLong; };
    // A short name holds 3 bytes and a long name 63, each followed by a terminator. "A" plus the
    // euro sign is 4 bytes; cutting at 3 would split the sign, so just "A" stays. 62 letters plus
    // a two-byte character make 64 and shrink to 62, while 60 letters plus the euro sign make
    // exactly 63 and stay whole.
    const Case cases[] = {
        {"ABC", std::string(63, 'a'), "ABC", std::string(63, 'a')},
        {"ABCD", std::string(64, 'a'), "ABC", std::string(63, 'a')},
        {"A" + euro, std::string(62, 'a') + e, "A", std::string(62, 'a')},
        {e + "x", std::string(61, 'a') + euro, e + "x", std::string(61, 'a')},
        {euro, std::string(60, 'a') + euro, euro, std::string(60, 'a') + euro},
    };
    for (const Case& c : cases) {
        CRipSettings scheme("", nullptr);
        ASSERT_EQ(0, ReadScheme("<PrintScheme Name=\"S\"><InkSet NumChannels=\"1\"><Ink Id=\"1\" "
                                "RGB=\"1\" ShortName=\"" + c.shortName + "\" LongName=\""
                                    + c.longName + "\"/></InkSet></PrintScheme>",
                                &scheme))
            << c.shortName;
        const qorTypes::TRipInkColors* inks = scheme.GetInkColorsAddr();
        // strnlen keeps the comparison inside the field even if the terminator is missing; the two
        // checks below then test the terminator itself, in the last byte of each field.
        EXPECT_EQ(c.wantShort, std::string(inks->shortName[0], strnlen(inks->shortName[0], 4)));
        EXPECT_EQ(c.wantLong, std::string(inks->longName[0], strnlen(inks->longName[0], 64)));
        EXPECT_EQ(0, inks->shortName[0][3]);
        EXPECT_EQ(0, inks->longName[0][63]);
    }
}

TEST_F(ProbeSchemesTest, MarkupInNamesAndPathsRoundTrips)
{
    // Holds each character that XML must escape, both kinds of quote, and "]]>", which would end a
    // CDATA section early and may not stand unescaped in element text.
    const std::string name = "A<&>\"'B ]]> \xC3\xA9";
    CRipSettings scheme(kBOM + name, nullptr);
    scheme.AddWorkingPath(kBOM + "$V<&>", kBOM + "/x/\"a&b\"/<c>", 10, true);
    // SaveSettings gets plain pointers and must not delete them, because the scheme lives on the
    // stack here. The schemes that LoadSettings puts into its vector are heap objects and belong
    // to the caller, hence the delete loop at the end.
    std::vector<CRipSettings*> list{&scheme};
    std::string path = (folder / "host.xml").string();
    ASSERT_EQ(0, UXmlRipSettings::SaveSettings(list, NFile(path, 4)));

    std::vector<CRipSettings*> read;
    EXPECT_EQ(0, UXmlRipSettings::LoadSettings(read, NFile(path, 4)));
    ASSERT_EQ(1u, read.size());
    std::string got, variable, url;
    read[0]->GetName(&got);
    EXPECT_EQ(name, NoBOM(got));
    ASSERT_TRUE(read[0]->GetWorkingPath(0, &variable, &url));
    EXPECT_EQ("$V<&>", NoBOM(variable));
    EXPECT_EQ("/x/\"a&b\"/<c>", NoBOM(url));
    for (CRipSettings* s : read)
        delete s;
}

TEST_F(ProbeSchemesTest, ExternalEntitiesAreNotLoaded)
{
    std::string secret = Write("secret.txt", "TOPSECRET");
    CRipSettings scheme("", nullptr);
    short result = ReadScheme("<?xml version=\"1.0\"?>\n<!DOCTYPE PrintScheme [<!ENTITY e SYSTEM \"file://"
                                  + secret + "\">]>\n<PrintScheme Name=\"S\"><JobSettings>"
                                  "<ProcessingOptions><OutputFormat>&e;</OutputFormat>"
                                  "</ProcessingOptions></JobSettings></PrintScheme>",
                              &scheme);
    // The marker has 9 characters and would fit whole into these 16 zeroed bytes, so the search
    // cannot miss it because of truncation. Whether the load succeeds is left open; the result is
    // only printed.
    char format[16] = {};
    scheme.GetOutputFormat(format, sizeof format);
    EXPECT_EQ(std::string::npos, std::string(format).find("TOPSECRET")) << result;
}

TEST_F(ProbeSchemesTest, UnreadableFilesGiveMinus43)
{
    // An empty file, an element that is never closed, a mark with nothing after it, and plain
    // text. Both readers must give -43 for these, and not the -36 used for well-formed XML with
    // bad values.
    for (const char* text : {"", "<PrintScheme Name=\"S\">", "\xEF\xBB\xBF", "not xml at all"}) {
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(-43, ReadScheme(text, &scheme)) << '"' << text << '"';
        std::vector<CRipSettings*> list;
        // Reads the s.xml that ReadScheme has just written. The list must stay empty, so a caller
        // has nothing to delete after this failure.
        EXPECT_EQ(-43, UXmlRipSettings::LoadSettings(list, NFile((folder / "s.xml").string(), 4)));
        EXPECT_TRUE(list.empty());
        // The host-settings reader parses not quiet: the parse error is reported.
        handler.reports.clear();
    }
    CRipSettings scheme("", nullptr);
    // A file that does not exist gives the same code as one that cannot be parsed.
    EXPECT_EQ(-43, UXmlRipSettings::LoadSetting(&scheme, NFile((folder / "none.xml").string(), 4)));
}

// ---- ink records -------------------------------------------------------------------------

TEST_F(ProbeSchemesTest, InkRecordsWithHostileCountsAndUnterminatedNames)
{
    // Fills two inks, ids 3 and 7, and levels for the same ids. Levels2String looks up each
    // level's ink by id and writes "name=level" with the separator between entries.
    qorTypes::TRipInkColors inks;
    URipInk::EmptyInkColors(&inks);
    inks.count = 2;
    inks.id[0] = 3;
    inks.id[1] = 7;
    std::memcpy(inks.shortName[0], "CCCC", 4);   // no terminator
    std::memcpy(inks.shortName[1], "M\0\0\0", 4);
    qorTypes::TRipInkLevels levels;
    std::memset(&levels, 0, sizeof levels);
    levels.count = 2;
    levels.inkID[0] = 3;
    levels.inkID[1] = 7;
    levels.level[0] = 1;
    levels.level[1] = 2;
    std::string text;
    URipInk::Levels2String(&text, &levels, &inks, '|');
    // The first name fills its four bytes with no terminator, and only three characters of it are
    // printed. Reading on to a zero byte would run into the next ink's name.
    EXPECT_EQ("CCC=1|M=2", NoBOM(text));

    // Counts past 32 or below 0 read at most 32 entries.
    struct Case { int16_t levels, inks; const char* text; };
    // A negative count on either side gives empty text: no levels to write, or no inks to find
    // names in. With 32767 levels the two real entries are still printed, and the zeroed entries
    // after them add nothing.
    const Case cases[] = {{-1, 2, ""}, {2, -1, ""}, {32767, 2, "CCC=1|M=2"}, {-32768, 32767, ""}};
    for (const Case& c : cases) {
        levels.count = c.levels;
        inks.count = c.inks;
        URipInk::Levels2String(&text, &levels, &inks, '|');
        EXPECT_EQ(c.text, NoBOM(text)) << c.levels << " " << c.inks;
        // The overload that writes into a buffer must agree with the string overload for each
        // case, including an empty but terminated result.
        char buffer[64];
        URipInk::Levels2String(buffer, sizeof buffer, &levels, &inks, '|');
        EXPECT_STREQ(c.text, buffer);
    }
    // The last case left the ink count at 32767, so this comparison, like the one with 40, works
    // on a count larger than the arrays.
    qorTypes::TRipInkColors other = inks;
    EXPECT_TRUE(URipInk::IsEqual(&inks, &other));
    other.count = inks.count = 40;
    EXPECT_TRUE(URipInk::IsEqual(&inks, &other));
    // Name bytes past the field's limit do not count.
    std::memcpy(other.shortName[0], "CCCX", 4);
    // The names now differ only in the fourth byte, "CCCX" against "CCCC". That byte is the
    // terminator's place and not part of the name, so the records stay equal.
    EXPECT_TRUE(URipInk::IsEqual(&inks, &other));
}

// ---- print scheme stream -----------------------------------------------------------------

TEST_F(ProbeSchemesTest, SchemeStreamCutAtEveryByteIsRefused)
{
    CRipSettings source(kBOM + "Source", nullptr);
    std::vector<char> stream(CRipSettings::kStreamSize);
    ASSERT_EQ(0, source.SaveToStream(stream.data()));
    CRipSettings scheme(kBOM + "Kept", nullptr);
    // Tries each length from 0 up to one byte short. The copy has exactly n bytes, so a reader
    // that looks at a field before checking the length is caught by the address sanitizer.
    for (size_t n = 0; n < stream.size(); ++n) {
        auto cut = Exact(stream, n);
        ASSERT_EQ(-36, scheme.LoadFromStream(cut.get(), static_cast<long>(n))) << n;
    }
    // The refused loads must not have replaced the name. The same object then takes the complete
    // stream, which shows that a refusal leaves it usable.
    std::string name;
    scheme.GetName(&name);
    EXPECT_EQ("Kept", NoBOM(name));
    auto whole = Exact(stream, stream.size());
    EXPECT_EQ(0, scheme.LoadFromStream(whole.get(), static_cast<long>(stream.size())));
    scheme.GetName(&name);
    EXPECT_EQ("Source", NoBOM(name));
}

TEST_F(ProbeSchemesTest, SchemeStreamTextsAtTheirLimits)
{
    const std::string e = "\xC3\xA9";
    struct Case { std::string name; bool whole; };
    // The mark takes 3 of the 287 text bytes, which leaves 284 for the name. With 283 letters and
    // a two-byte character the total is 288, so the whole character goes and no half of it stays.
    const Case cases[] = {
        {std::string(284, 'a'), true},         // mark and text fill 287 bytes
        {std::string(283, 'a') + e, false},    // 288: the character is dropped whole
        {std::string(500, 'b'), false},
        {std::string(140, 'x') + std::string(100, ' ') + e + e + e + e + e + e + e + e + e + e
             + e + e + e + e + e + e + e + e + e + e + e + e,
         false},
    };
    for (const Case& c : cases) {
        CRipSettings source(kBOM + c.name, nullptr);
        source.SetProfileName(kBOM + c.name);
        source.SetProfileFileName(kBOM + c.name);
        std::vector<char> stream(CRipSettings::kStreamSize);
        ASSERT_EQ(0, source.SaveToStream(stream.data()));
        // The last byte of the name, profile name and profile file fields. Each field is 288 bytes
        // long and they follow one another: 4 + 288 = 292 and 292 + 288 = 580. The next field, at
        // 868, is the engine's base configuration.
        for (size_t at : {4u + 287, 292u + 287, 580u + 287})
            EXPECT_EQ(0, stream[at]) << "field ending at " << at;
        CRipSettings back("", nullptr);
        ASSERT_EQ(0, back.LoadFromStream(stream.data(), static_cast<long>(stream.size())));
        std::string name, profile, file;
        back.GetName(&name);
        back.GetProfileName(&profile);
        back.GetProfileFileName(&file);
        for (std::string* text : {&name, &profile, &file}) {
            std::string got = NoBOM(*text);
            EXPECT_TRUE(IsUTF8(got)) << c.name.size();
            EXPECT_LE(got.size(), 284u);
            // True only if the text read back is a prefix of the original, so a cut may shorten a
            // text but never change it. The exact length is checked just for the cases marked
            // whole.
            EXPECT_EQ(0u, c.name.compare(0, got.size(), got));
            if (c.whole) {
                EXPECT_EQ(c.name, got);
            }
        }
    }

    // Engine texts are cut at 255 bytes, with a terminator in the 256-byte field.
    CRipSettings source("", nullptr);
    // One text is longer than its field and one fits exactly: 300 characters are cut to 255, and
    // 255 come back complete.
    source.SetVantelBaseConfig(std::string(300, 'c'));
    source.SetVantelExtraParams(std::string(255, 'p'));
    std::vector<char> stream(CRipSettings::kStreamSize);
    ASSERT_EQ(0, source.SaveToStream(stream.data()));
    // The engine fields start at 868 and 1124, 256 bytes apart, and the ink count follows at 1124
    // + 256 = 1380. A missing terminator would let one text run into the next field.
    EXPECT_EQ(0, stream[868 + 255]);
    EXPECT_EQ(0, stream[1124 + 255]);
    CRipSettings back("", nullptr);
    ASSERT_EQ(0, back.LoadFromStream(stream.data(), static_cast<long>(stream.size())));
    std::string base, extra;
    back.GetVantelBaseConfig(&base);
    back.GetVantelExtraParams(&extra);
    EXPECT_EQ(std::string(255, 'c'), NoBOM(base));
    EXPECT_EQ(std::string(255, 'p'), NoBOM(extra));
}

TEST_F(ProbeSchemesTest, SchemeStreamWithoutTerminatorsStaysInItsFields)
{
    // With 'A' everywhere no text field contains a zero byte, so only the field sizes can stop a
    // reader. The first four bytes are set to values with which the stream is accepted.
    std::vector<char> stream(CRipSettings::kStreamSize, 'A');
    stream[0] = 0; stream[1] = 1; stream[2] = 0; stream[3] = 0;
    PutBE16(stream, 1380, 0);
    // Low byte first, unlike PutBE16. 40 is more than the 32 inks a record has room for.
    stream[1380] = 40;   // little-endian count 40
    stream[1381] = 0;
    auto exact = Exact(stream, stream.size());
    CRipSettings scheme("", nullptr);
    ASSERT_EQ(0, scheme.LoadFromStream(exact.get(), static_cast<long>(stream.size())));
    std::string name, base;
    scheme.GetName(&name);
    scheme.GetVantelBaseConfig(&base);
    EXPECT_LE(NoBOM(name).size(), 288u);
    EXPECT_LE(NoBOM(base).size(), 256u);
    // The count is kept as it was read and not lowered to 32. Code that walks the arrays therefore
    // has to limit it by itself, as the copy and the comparison below have to.
    EXPECT_EQ(40, scheme.GetInkColorsAddr()->count);
    CRipSettings copy("", &scheme, nullptr);
    EXPECT_TRUE(copy == scheme);
}

// ---- print-scheme folders ----------------------------------------------------------------

TEST_F(ProbeSchemesTest, FolderWalkEndsOnLinkLoopsAndCountsEachFileOnce)
{
    // A and B are the ordinary files, one of them in a subfolder. "c.xmlx" only begins with the
    // right extension and must not be taken.
    Write("a.xml", "<PrintScheme Name=\"A\"/>");
    Write("sub/b.xml", "<PrintScheme Name=\"B\"/>");
    Write("c.xmlx", "<PrintScheme Name=\"C\"/>");
    Write(".xml", "<PrintScheme Name=\"D\"/>");
    // "loop" points back to the top folder and "self" to the folder that contains it. A walk that
    // followed both without remembering where it had been would never end, or would list B again
    // through each link. The dangling link has the right extension but no file behind it.
    fs::create_directory_symlink(folder, folder / "sub" / "loop");
    fs::create_directory_symlink(folder / "sub", folder / "sub" / "self");
    fs::create_symlink(folder / "missing", folder / "dangling.xml");
    CRipSettingsFolder schemes("");
    schemes.SetFolder(folder.string(), nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < schemes.GetList()->CountItems(); ++i) {
        CRipSettings* scheme = nullptr;
        // The list stores its elements as raw bytes, and here the element is a pointer. GetItem
        // copies that pointer into the variable whose address is passed. The schemes stay with the
        // folder object and are not deleted here.
        schemes.GetList()->GetItem(i, reinterpret_cast<char*>(&scheme));
        std::string name;
        scheme->GetName(&name);
        names.push_back(NoBOM(name));
    }
    std::sort(names.begin(), names.end());
    // ".xml" has the extension "xml" or none; either way A and B appear exactly once.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "A"));
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "B"));
    EXPECT_EQ(0, std::count(names.begin(), names.end(), "C"));
    // At most A, B and perhaps D from ".xml"; a fourth name would mean that something was read
    // twice or wrongly accepted.
    EXPECT_LE(names.size(), 3u);
}

TEST_F(ProbeSchemesTest, UnsafeSchemeNamesDoNotLeaveTheFolder)
{
    fs::create_directories(folder / "schemes");
    CRipSettingsFolder schemes("");
    schemes.SetFolder((folder / "schemes").string(), nullptr);
    // Names that climb out of the folder, contain a separator, mean a folder themselves, are empty
    // or are absolute. Each must be refused with -50 before anything is written.
    for (const char* name : {"../evil", "a/b", "..", ".", "", "/tmp/abs"}) {
        CRipSettings scheme(kBOM + name, nullptr);
        EXPECT_EQ(-50, schemes.SaveSettingsToFolder(&scheme)) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "evil.xml"));
    EXPECT_FALSE(fs::exists(folder / "schemes.xml"));
    EXPECT_TRUE(fs::is_empty(folder / "schemes"));

    // The literal is split because a hex escape takes in all the hex digits after it: "\xBCf"
    // would be one escape, as f is such a digit. The non-ASCII name also shows that the check does
    // not refuse ordinary names.
    CRipSettings scheme(kBOM + "Pr\xC3\xBC" "f", nullptr);
    EXPECT_EQ(0, schemes.SaveSettingsToFolder(&scheme));
    EXPECT_TRUE(fs::exists(folder / "schemes" / "Pr\xC3\xBC" "f.xml"));
}

// ---- extended item stream ----------------------------------------------------------------

namespace {

// Builds the stream of a valid item, channel 2 named "Red" with a comment. Tests then shorten it
// or overwrite single fields at their offsets, so the rest of the stream stays acceptable.
std::vector<char> ItemStream(CountingController& controller, const std::string& image)
{
    // Channel names are Pascal strings: the first byte is the length, here 3, and the characters
    // follow.
    const unsigned char name[] = "\x03Red";
    CColorationItemEXT item(&controller, 2, name, nullptr, nullptr, nullptr);
    item.SetLiteralImageFile(image);
    item.SetComments("note");
    std::vector<char> stream(CColorationItemEXT::kStreamSize);
    item.SaveToStream(stream.data());
    return stream;
}

} // namespace

TEST_F(ProbeSchemesTest, ItemStreamCutShortIsRefusedUnchanged)
{
    std::vector<char> stream = ItemStream(controller, kBOM + "/Textures/a.tif");
    const unsigned char name[] = "\x04Kept";
    CColorationItemEXT item(&controller, 9, name, nullptr, nullptr, nullptr);
    // kReadSize is the smallest length the reader accepts. Each shorter one is refused, and the
    // item must still have its channel number 9 afterwards.
    for (size_t n = 0; n < static_cast<size_t>(CColorationItemEXT::kReadSize); ++n) {
        auto cut = Exact(stream, n);
        ASSERT_EQ(-36, item.LoadFromStream(cut.get(), static_cast<long>(n))) << n;
    }
    EXPECT_EQ(9, item.GetChannelNo());
    // The reader must accept both its minimum and the full length that the writer produces, and
    // get the same channel and image from either.
    for (size_t n : {static_cast<size_t>(CColorationItemEXT::kReadSize), stream.size()}) {
        auto exact = Exact(stream, n);
        EXPECT_EQ(0, item.LoadFromStream(exact.get(), static_cast<long>(n))) << n;
        EXPECT_EQ(2, item.GetChannelNo());
        std::string image;
        item.GetLiteralImageFile(&image);
        EXPECT_EQ("/Textures/a.tif", NoBOM(image));
    }
}

TEST_F(ProbeSchemesTest, ItemStreamFieldsWithoutTerminatorsStayInTheirFields)
{
    std::vector<char> stream = ItemStream(controller, "");
    // Field positions used below: the name's length byte at 6 with 32 characters from 7, the
    // profile at 7 + 32 = 39, the image's length byte at 107 with its text from 108, the ink
    // levels at 400 and 256 bytes of comments at 466. Each field is filled to the end, so only its
    // size can stop a reader.
    stream[6] = static_cast<char>(200);             // channel name length past 32
    std::memset(&stream[7], 'n', 32);
    std::memset(&stream[39], 'p', 64);              // profile of 64, no terminator
    stream[107] = static_cast<char>(255);           // image: 255 bytes, no mark
    stream[108] = '$';
    std::memset(&stream[109], 'i', 254);
    std::memset(&stream[400 + 2], 0x07, 32);        // ink levels: count 40
    stream[400] = 40;
    stream[401] = 0;
    std::memset(&stream[466], 'c', 256);            // comments, no terminator
    auto exact = Exact(stream, stream.size());
    CColorationItemEXT item(&controller, 0, reinterpret_cast<const unsigned char*>(""), nullptr,
                            nullptr, nullptr);
    ASSERT_EQ(0, item.LoadFromStream(exact.get(), static_cast<long>(stream.size())));

    unsigned char name[300];
    std::memset(name, 0xEE, sizeof name);
    item.GetChannelName(name);
    // The stream claims 200 characters. Trusting that length would copy the profile and more into
    // the name.
    EXPECT_LE(name[0], 32) << "a channel name never passes its 32 characters";
    char profile[80];
    item.GetChannelColorProfile(profile, 79);
    // A profile may use all 64 bytes of its field without a terminator, and all of them come back.
    // Comments are different: their last byte is kept for the terminator, so 256 bytes of 'c' are
    // read as 255.
    EXPECT_EQ(std::string(64, 'p'), profile);
    char comments[300];
    std::memset(comments, 0, sizeof comments);
    item.GetComments(comments, 299);
    EXPECT_EQ(std::string(255, 'c'), comments);
    std::string image;
    item.GetLiteralImageFile(&image);
    // The image text starts with '$' and not with a slash, so it counts as relative, and the item
    // was constructed without a folder to resolve it against.
    EXPECT_TRUE(image.empty()) << "a relative image without any folder is emptied";

    // Ink counts past 32 compare over 32 heads only.
    CColorationItemEXT copy(item, nullptr);
    item.SetInkEnable(1);
    copy.SetInkEnable(1);
    EXPECT_TRUE(item == copy);
    std::vector<char> again(CColorationItemEXT::kStreamSize);
    item.SaveToStream(again.data());
    // The oversized ink count goes back into the stream unchanged, while the comments get the
    // terminator that was missing in the input, in the last byte of their field.
    EXPECT_EQ(40, again[400]);
    EXPECT_EQ(0, again[466 + 255]);
}

TEST_F(ProbeSchemesTest, CommentsAndImagePathsAtTheirLimits)
{
    const unsigned char name[] = "\x01" "A";
    CColorationItemEXT item(&controller, 1, name, nullptr, nullptr, nullptr);
    item.SetComments(std::string(400, 'z').c_str());
    char comments[512];
    std::memset(comments, 0, sizeof comments);
    item.GetComments(comments, 511);
    EXPECT_EQ(std::string(255, 'z'), comments);

    // Mark (3) and text fill 255 bytes: stored whole; one byte more: written empty.
    struct Case { std::string path; uint8_t length; };
    // A slash and 251 letters are 252 bytes, with the mark 255, the most a length byte can
    // express. One letter more makes 256, and the path is then left out as a whole, not cut as the
    // comments are. The last case reaches 255 with a two-byte character at the end.
    const Case cases[] = {
        {"/" + std::string(251, 'p'), 255},
        {"/" + std::string(252, 'p'), 0},
        {"/" + std::string(249, 'p') + "\xC3\xA9", 255},
    };
    for (const Case& c : cases) {
        item.SetLiteralImageFile(kBOM + c.path);
        // The 0x55 filling makes untouched bytes visible: a length of 0 at offset 107 can only be
        // there because the writer put it there.
        std::vector<char> stream(CColorationItemEXT::kStreamSize, 0x55);
        item.SaveToStream(stream.data());
        EXPECT_EQ(c.length, static_cast<uint8_t>(stream[107])) << c.path.size();
        CColorationItemEXT back(&controller, 0, name, nullptr, nullptr, nullptr);
        auto exact = Exact(stream, stream.size());
        ASSERT_EQ(0, back.LoadFromStream(exact.get(), static_cast<long>(stream.size())));
        std::string image;
        back.GetLiteralImageFile(&image);
        EXPECT_EQ(c.length ? c.path : std::string(), NoBOM(image));
    }
}

// ---- extended coloration stream ----------------------------------------------------------

namespace {

const unsigned char kRed[] = "\x03Red";

// Builds a record in which a misplaced read shows. Item i has channel i + 1 and the comment "item
// i", and both trailer texts have their greatest length, 32 characters for the password and 63 for
// the ink setting name.
std::unique_ptr<CColorationEXT> Coloration(CountingController& controller, int items)
{
    std::unique_ptr<CColorationEXT> record(
        new CColorationEXT(&controller, nullptr, 2, "Generic CMYK Profile", nullptr, nullptr));
    record->SetName(kRed);
    for (int i = 0; i < items; ++i) {
        CColorationItemEXT* item = record->NewItem(nullptr);
        item->SetChannelNo(static_cast<short>(i + 1));
        item->SetComments(("item " + std::to_string(i)).c_str());
    }
    record->SetPassword(std::string(32, 'w').c_str());
    record->SetInkEnable(1);
    record->SetInkSettingName(std::string(63, 'n').c_str());
    return record;
}

std::vector<char> Save(CColorationEXT& record)
{
    // The size depends on the number of items: 2192 bytes of header, 2161 for each item and a
    // trailer of 1024. That is 3216 without items and 7538 with two.
    std::vector<char> stream(record.GetStreamSize());
    record.SaveToStream(stream.data());
    return stream;
}

// The same stream with every item in the earlier 1,905-byte form.
std::vector<char> OldForm(const std::vector<char>& stream, int items)
{
    // Copies the header, then only the first 1905 bytes of each 2161-byte item, which drops its
    // last 256, then the trailer. The item count in the header stays as it is, so the reader has
    // to work out the item size by itself.
    std::vector<char> old(stream.begin(), stream.begin() + 2192);
    for (int i = 0; i < items; ++i) {
        auto at = stream.begin() + 2192 + 2161 * i;
        old.insert(old.end(), at, at + 1905);
    }
    old.insert(old.end(), stream.end() - 1024, stream.end());
    return old;
}

} // namespace

TEST_F(ProbeSchemesTest, ColorationStreamCutAtEveryByteIsRefusedUnchanged)
{
    auto source = Coloration(controller, 2);
    std::vector<char> stream = Save(*source);
    ASSERT_EQ(3216u + 2 * 2161u, stream.size());
    auto record = Coloration(controller, 1);
    // The least that can be read: the header, two items and the first 97 bytes of the trailer,
    // which are 33 for the password and 64 for the ink setting name. That is 6611 of 7538 bytes.
    const size_t needed = 2192 + 2 * 2161 + 97;
    for (size_t n = 0; n < stream.size(); ++n) {
        auto cut = Exact(stream, n);
        short result = record->LoadFromStream(cut.get(), static_cast<long>(n));
        if (n < needed) {
            ASSERT_EQ(-36, result) << n;
        }
        // From 6611 bytes on either result is allowed, but a refusal must leave the record with
        // its one item. Once a cut has loaded, the record has two items, so a refusal at any
        // greater length would fail here too.
        if (result != 0) {
            ASSERT_EQ(1, record->CountItems()) << n;
        }
    }
    auto whole = Exact(stream, stream.size());
    ASSERT_EQ(0, record->LoadFromStream(whole.get(), static_cast<long>(stream.size())));
    EXPECT_TRUE(*record == *source);
}

TEST_F(ProbeSchemesTest, ColorationCountsPastTheEndAllocateNothing)
{
    std::vector<char> stream = Save(*Coloration(controller, 1));
    // The stream has one item and 5377 bytes. Even a count of 2 needs at least 2192 + 2 * 1905 +
    // 97 = 6099, so all these counts must be refused. The negative ones would be very large if
    // they were read as unsigned.
    for (int16_t count : {int16_t(2), int16_t(1000), int16_t(32767), int16_t(-1), int16_t(-32768)}) {
        std::vector<char> bad = stream;
        // The item count is in the last two bytes of the header, right before the first item at
        // 2192.
        PutBE16(bad, 2190, count);
        auto record = Coloration(controller, 1);
        // Taken after the record has been built, so the comparison sees just what the load
        // allocates. The count has to be checked against the length before any item is made.
        int allocs = controller.allocs;
        auto exact = Exact(bad, bad.size());
        EXPECT_EQ(-36, record->LoadFromStream(exact.get(), static_cast<long>(bad.size()))) << count;
        EXPECT_EQ(allocs, controller.allocs) << count;
        EXPECT_EQ(1, record->CountItems()) << count;
    }
}

TEST_F(ProbeSchemesTest, OldShortItemsReadFromAnExactBuffer)
{
    for (int items : {2, 3, 5}) {
        auto source = Coloration(controller, items);
        std::vector<char> old = OldForm(Save(*source), items);
        auto exact = Exact(old, old.size());
        CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(0, record.LoadFromStream(exact.get(), static_cast<long>(old.size()))) << items;
        ASSERT_EQ(items, record.CountItems());
        // Each item carries its own index, so a reader that stepped 2161 bytes instead of 1905
        // would find wrong comments and channels from the second item on.
        for (int i = 0; i < items; ++i) {
            char comments[64] = {};
            record.ItemAt(i)->GetComments(comments, 63);
            EXPECT_EQ("item " + std::to_string(i), std::string(comments));
            EXPECT_EQ(i + 1, record.ItemAt(i)->GetChannelNo());
        }
        char password[40] = {};
        record.GetPassword(password, 39);
        EXPECT_EQ(std::string(32, 'w'), password);
        char ink[80] = {};
        EXPECT_TRUE(record.GetInkSettingName(ink, 79));
        EXPECT_EQ(std::string(63, 'n'), ink);
        EXPECT_EQ(1, record.IsInkEnable());
    }
    // One old item is never recognised: its trailer is looked for 256 bytes too far, which
    // still lies inside the stream.
    std::vector<char> one = OldForm(Save(*Coloration(controller, 1)), 1);
    auto exact = Exact(one, one.size());
    CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, record.LoadFromStream(exact.get(), static_cast<long>(one.size())));
    ASSERT_EQ(1, record.CountItems());
    EXPECT_EQ(1, record.ItemAt(0)->GetChannelNo());
}

TEST_F(ProbeSchemesTest, ColorationTrailerTextsWithoutTerminators)
{
    std::vector<char> stream = Save(*Coloration(controller, 0));
    // With no items the trailer starts at 2192. The password takes 33 bytes and the ink setting
    // name the 64 after it, and this overwrites all of them, the last byte included.
    std::memset(&stream[2192 + 33], 'x', 64);   // ink setting name without terminator
    auto exact = Exact(stream, stream.size());
    CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(0, record.LoadFromStream(exact.get(), static_cast<long>(stream.size())));
    char password[64];
    std::memset(password, 0, sizeof password);
    record.GetPassword(password, 63);
    EXPECT_EQ(std::string(32, 'w'), password);
    char ink[128];
    std::memset(ink, 0, sizeof ink);
    record.GetInkSettingName(ink, 127);
    EXPECT_LE(std::strlen(ink), 63u);
    std::vector<char> again = Save(record);
    // The name was limited to 63 characters on loading, so writing the record again puts a zero
    // into the last byte of the field.
    EXPECT_EQ(0, again[2192 + 33 + 63]);

    // Byte-identical rewrite of a stream the writer made.
    auto source = Coloration(controller, 3);
    std::vector<char> first = Save(*source);
    CColorationEXT back(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    auto copy = Exact(first, first.size());
    ASSERT_EQ(0, back.LoadFromStream(copy.get(), static_cast<long>(first.size())));
    // Loading and saving must not change a byte. This also covers unused space, which the writer
    // therefore has to fill in the same way each time.
    EXPECT_EQ(first, Save(back));
}

TEST_F(ProbeSchemesTest, ListStreamCutShortIsRefused)
{
    // The list that is saved and the list that loads have different relative paths, so the checks
    // at the end can tell which of the two each accessor returns.
    const std::string relative = kBOM + "/data/colors/";
    CColorationsEXT source(&controller, &relative);
    source.SetName(kRed);
    std::vector<char> stream(CColorationsEXT::kStreamSize);
    int bytes = 0;
    ASSERT_EQ(0, source.SaveToStreamOffset(stream.data(), &bytes));
    ASSERT_EQ(1061, bytes);
    const std::string mine = kBOM + "/mine/";
    CColorationsEXT list(&controller, &mine);
    for (size_t n = 0; n < stream.size(); ++n) {
        auto cut = Exact(stream, n);
        ASSERT_EQ(-36, list.LoadFromStreamOffset(cut.get(), static_cast<long>(n), &bytes)) << n;
    }
    // Even a cut one byte short of the end must not have stored the path from the stream.
    EXPECT_TRUE(NoBOM(list.GetOldRelativePath()).empty());
    auto whole = Exact(stream, stream.size());
    ASSERT_EQ(0, list.LoadFromStreamOffset(whole.get(), static_cast<long>(stream.size()), &bytes));
    EXPECT_EQ(1061, bytes);
    // The path from the stream becomes the old relative path, and the list keeps the relative path
    // it was constructed with.
    EXPECT_NE(std::string::npos, list.GetOldRelativePath().find("/data/colors"));
    EXPECT_NE(std::string::npos, list.GetRelativePath().find("/mine"));
}

// ---- accessors at their bounds -----------------------------------------------------------

TEST_F(ProbeSchemesTest, AccessorsRefuseOutOfRangeArguments)
{
    CRipSettings scheme(kBOM + "S", nullptr);
    char dst[8];
    std::memset(dst, 'q', sizeof dst);
    // The refused sizes include 3, which is positive but still too small. The 'q' filling shows
    // that a refused call does not write to the buffer, not even a terminator.
    for (long size : {0L, -1L, -100L, 3L}) {
        EXPECT_FALSE(scheme.GetOutputFormat(dst, size)) << size;
        EXPECT_FALSE(scheme.GetVantelBaseConfig(dst, size)) << size;
    }
    EXPECT_EQ('q', dst[0]);
    // An index of 6 is the first past the end, and 1 << 30 would land far outside if it were used
    // before being checked.
    for (int index : {-1, 6, 1 << 30}) {
        EXPECT_FALSE(scheme.GetOption(index));
        EXPECT_FALSE(scheme.SetOption(index, false));
    }
    std::string variable = "v", url = "u";
    // The scheme has no working paths, so index 0 is out of range as well. 1L << 40 has only zeros
    // in its lower 32 bits and would look like index 0 if it were narrowed. The output strings
    // must keep their old values.
    for (long index : {-1L, 0L, 1L << 40})
        EXPECT_FALSE(scheme.GetWorkingPath(index, &variable, &url));
    EXPECT_EQ("v", variable);
    EXPECT_EQ("u", url);

    // Pascal names longer than their field are cut to 32 characters.
    unsigned char longName[256];
    // The longest Pascal string there is, a length byte of 255 with 255 characters. Both classes
    // have to lower the length byte to 32 and not just copy fewer characters.
    longName[0] = 255;
    std::memset(longName + 1, 'L', 255);
    const unsigned char one[] = "\x01" "A";
    CColorationItemEXT item(&controller, 1, one, nullptr, nullptr, nullptr);
    item.SetChannelName(longName);
    unsigned char got[256] = {};
    item.GetChannelName(got);
    EXPECT_EQ(32, got[0]);
    CColorationsEXT list(&controller, nullptr);
    list.SetName(longName);
    std::memset(got, 0, sizeof got);
    list.GetName(got);
    EXPECT_EQ(32, got[0]);
}

// ---- hostile documents -------------------------------------------------------------------

TEST_F(ProbeSchemesTest, EntityExpansionBombDoesNotExhaustMemory)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE PrintScheme [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    char previous = 'a';
    // Each entity is ten references to the one before. "a" is 10 characters, "b" 100, and so on up
    // to "k" with 10^11, all from a document of little more than a kilobyte.
    for (char c = 'b'; c <= 'k'; ++c) {
        xml += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            xml += std::string("&") + previous + ";";
        xml += "\">\n";
        previous = c;
    }
    xml += "]>\n<PrintScheme Name=\"&k;\"/>";
    CRipSettings scheme("", nullptr);
    short result = ReadScheme(xml, &scheme);
    std::string name;
    scheme.GetName(&name);
    // The parser may refuse the document or stop expanding; both are accepted. The test only
    // requires that no huge name arrives, and any reported parse error is cleared afterwards.
    EXPECT_LT(name.size(), 1000000u) << result;
    handler.reports.clear();
}

// ---- local settings file -----------------------------------------------------------------

TEST_F(ProbeSchemesTest, LocalSettingsFileBesideTheFolder)
{
    const std::string parent = folder.string();
    // The file lies next to the scheme folder, not inside it. A trailing slash must not change
    // that: taking "schemes/" literally would give a path inside the folder.
    for (const std::string& given : {parent + "/schemes", parent + "/schemes/"}) {
        std::string path = NoBOM(CStRipSettingsList::PathLocalSettings(given));
        EXPECT_EQ(parent + "/KvatLocalHostRipSetting.xml", path) << given;
    }
}

TEST_F(ProbeSchemesTest, MalformedLocalSettingsFileIsNotOverwritten)
{
    fs::create_directories(folder / "schemes");
    const std::string broken = "<HostSettings><PrintScheme Name=\"Mine\">";   // cut short
    std::string local = Write("KvatLocalHostRipSetting.xml", broken);
    {
        // The inner block destroys the service before the file is compared, so a write at
        // destruction would be noticed too.
        CStRipSettingsList service;
        CStRipSettingsList::SetFolder((folder / "schemes").string(), true);
        EXPECT_EQ(1, CStRipSettingsList::CountLocalSettings());
        std::string name;
        ASSERT_NE(nullptr, CStRipSettingsList::GetLocalSettings(0));
        CStRipSettingsList::GetLocalSettings(0)->GetName(&name);
        EXPECT_EQ("Local settings", NoBOM(name));
    }
    std::ifstream in(local, std::ios::binary);
    // The extra parentheses around the first iterator are needed. Without them C++ reads the line
    // as the declaration of a function called kept.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(broken, kept);
    handler.reports.clear();
}

// ---- folders with non-ASCII names and profiles ------------------------------------------

TEST_F(ProbeSchemesTest, SchemeWithProfileInANonASCIIFolder)
{
    // Contains a two-byte character, a space and a three-byte character, so the path has to pass
    // unchanged through the folder walk, the XML file name and the profile reader.
    const std::string sub = "F\xC3\xA4rg \xE2\x82\xAC";
    fs::create_directories(folder / sub);
    // Little CMS writes a real profile, since RetainProfile below has to open it. The handle
    // belongs to the caller and is closed once the file is saved.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(srgb, (folder / sub / "p\xC3\xA9.icc").string().c_str()));
    cmsCloseProfile(srgb);
    Write(sub + "/s.xml", "<PrintScheme Name=\"With profile\"><OutputProfile Description=\"P\" "
                          "Filename=\"p\xC3\xA9.icc\"/></PrintScheme>");
    Write(sub + "/t.xml", "<PrintScheme Name=\"Missing\"><OutputProfile Description=\"P\" "
                          "Filename=\"none.icc\"/></PrintScheme>");
    CRipSettingsFolder schemes("");
    schemes.SetFolder(folder.string(), nullptr);
    // Both schemes are well-formed, but the one whose profile file does not exist is left out of
    // the list. The profile name is given without a folder and is found beside the scheme's own
    // file.
    ASSERT_EQ(1, schemes.GetList()->CountItems());
    // The search ignores case: "with PROFILE" finds "With profile".
    CRipSettings* found = schemes.SearchByName(kBOM + "with PROFILE", false);
    ASSERT_NE(nullptr, found);
    std::string path;
    found->GetFilePath(&path);
    EXPECT_NE(std::string::npos, path.find(sub)) << path;
    EXPECT_EQ(0, found->RetainProfile());
    EXPECT_EQ(nullptr, schemes.SearchByName(kBOM + "Missing", false));
}

// ---- texts in other encodings ------------------------------------------------------------

namespace {

// A marked or unmarked byte string as UTF-8 without its mark.
std::string AsUTF8(const std::string& text)
{
    return NoBOM(NString(text).DataBOM(4));
}

} // namespace

TEST_F(ProbeSchemesTest, NamesInOtherEncodingsSurviveStreamAndXml)
{
    // The length has to be given because the text contains zero bytes; without it the string would
    // end after "A". The 8 bytes are the two-byte mark FF FE and three UTF-16 characters with the
    // low byte first.
    const std::string utf16("\xFF\xFE" "A\0\xE9\0B\0", 8);   // "AéB"
    // There is no mark, so the text is taken as Mac OS Roman, where 0x8E is "é".
    const std::string roman = "Caf\x8E";                     // "Café"
    const std::string utf8 = kBOM + "Caf\xC3\xA9";
    struct Case { std::string given, want; };
    const Case cases[] = {
        {utf16, "A\xC3\xA9" "B"},
        {roman, "Caf\xC3\xA9"},
        {utf8, "Caf\xC3\xA9"},
    };
    // Each name takes both routes, through the binary stream and through an XML file. The encoding
    // may change on the way, so results are converted by AsUTF8 before they are compared.
    for (const Case& c : cases) {
        CRipSettings source(c.given, nullptr);
        source.SetProfileName(c.given);
        std::vector<char> stream(CRipSettings::kStreamSize);
        ASSERT_EQ(0, source.SaveToStream(stream.data()));
        CRipSettings back("", nullptr);
        ASSERT_EQ(0, back.LoadFromStream(stream.data(), static_cast<long>(stream.size())));
        std::string name, profile;
        back.GetName(&name);
        back.GetProfileName(&profile);
        EXPECT_EQ(c.want, AsUTF8(name)) << "stream, " << c.want;
        EXPECT_EQ(c.want, AsUTF8(profile)) << "stream, " << c.want;

        std::vector<CRipSettings*> list{&source};
        std::string path = (folder / "host.xml").string();
        ASSERT_EQ(0, UXmlRipSettings::SaveSettings(list, NFile(path, 4)));
        std::vector<CRipSettings*> read;
        EXPECT_EQ(0, UXmlRipSettings::LoadSettings(read, NFile(path, 4)));
        ASSERT_EQ(1u, read.size());
        read[0]->GetName(&name);
        EXPECT_EQ(c.want, AsUTF8(name)) << "xml, " << c.want;
        delete read[0];
    }
}

TEST_F(ProbeSchemesTest, OddImageFieldsReadWithoutHarm)
{
    // Relative images resolve against the old relative path /old/.
    struct Case { std::string field; const char* image; };
    const Case cases[] = {
        {std::string("\x01$", 2), ""},
        {std::string("\x03\xFF\xFE" "A", 4), "/old/A"},          // odd UTF-16 byte dropped
        {std::string("\x02\xFF\xFE", 3), ""},
        {std::string("\x03\xEF\xBB\xBF", 4), ""},
        {std::string("\x04/\x80\xFF\x00", 5), "/\xC3\x84\xCB\x87"},   // Mac OS Roman
        {std::string("\x05\xEF\xBB\xBF" "/\xC3", 6), nullptr},   // cut UTF-8: no harm only
    };
    const std::string old = kBOM + "/old/";
    for (const Case& c : cases) {
        std::vector<char> stream = ItemStream(controller, "");
        // Overwrites the image field from its length byte on, so the first byte of each case is
        // the length and the text follows. Bytes after the stated length, if there are any, are
        // not part of the text.
        std::memcpy(&stream[107], c.field.data(), c.field.size());
        auto exact = Exact(stream, stream.size());
        const unsigned char name[] = "\x01" "A";
        CColorationItemEXT item(&controller, 0, name, nullptr, nullptr, &old);
        EXPECT_EQ(0, item.LoadFromStream(exact.get(), static_cast<long>(stream.size())));
        std::string image;
        item.GetImageFile(&image);
        // A case without an expected image only has to load and save without reading out of
        // bounds. The second save matters because the writer must also cope with whatever text the
        // reader kept.
        if (c.image != nullptr) {
            EXPECT_EQ(c.image, NoBOM(image)) << testing::PrintToString(c.field);
        }
        std::vector<char> again(CColorationItemEXT::kStreamSize);
        item.SaveToStream(again.data());
    }
    handler.reports.clear();
}

TEST_F(ProbeSchemesTest, OldShortItemStreamCutAtEveryByte)
{
    auto source = Coloration(controller, 3);
    std::vector<char> old = OldForm(Save(*source), 3);
    // This is 2192 + 5715 + 97 = 8004 bytes. Read as 2161-byte items the same count would need
    // 8772, so no cut below 8004 is long enough in either form.
    const size_t needed = 2192 + 3 * 1905 + 97;
    auto record = Coloration(controller, 1);
    for (size_t n = 0; n < needed; ++n) {
        auto cut = Exact(old, n);
        ASSERT_EQ(-36, record->LoadFromStream(cut.get(), static_cast<long>(n))) << n;
        ASSERT_EQ(1, record->CountItems()) << n;
    }
}

// ---- host settings documents -------------------------------------------------------------

TEST_F(ProbeSchemesTest, HostSettingsWithoutReadableSchemes)
{
    struct Case { const char* xml; short result; size_t schemes; };
    // Element names are case-sensitive, so "printscheme" is skipped like any unknown element,
    // without an error. An empty name is still a scheme. In the last case the second scheme has a
    // 16-character OutputFormat that is refused, yet the first scheme stays in the list.
    const Case cases[] = {
        {"<HostSettings><Other/></HostSettings>", 0, 0},
        {"<HostSettings><printscheme Name=\"x\"/></HostSettings>", 0, 0},
        {"<HostSettings><PrintScheme Name=\"\"/></HostSettings>", 0, 1},
        {"<HostSettings><PrintScheme Name=\"a\"/><PrintScheme Name=\"b\"><JobSettings>"
         "<ProcessingOptions><OutputFormat>0123456789abcdef</OutputFormat></ProcessingOptions>"
         "</JobSettings></PrintScheme></HostSettings>",
         -36, 1},
    };
    for (const Case& c : cases) {
        std::string path = Write("host.xml", c.xml);
        std::vector<CRipSettings*> list;
        EXPECT_EQ(c.result, UXmlRipSettings::LoadSettings(list, NFile(path, 4))) << c.xml;
        EXPECT_EQ(c.schemes, list.size()) << c.xml;
        // The caller owns the schemes even if the result is an error, so this loop runs in both
        // cases.
        for (CRipSettings* scheme : list)
            delete scheme;
    }
}

TEST_F(ProbeSchemesTest, EngineFilesMustBeFiles)
{
    Write("engine.cfg", "c");
    Write("vars.txt", "v");
    fs::create_directories(folder / "dir");
    struct Case { const char* configuration; short result; };
    // The names are resolved against the folder of the scheme file. "dir" exists but is a
    // directory, and "" and "." lead to the folder itself; checking only that the path exists
    // would let them through. Variables names a real file each time, so only Configuration
    // decides.
    const Case cases[] = {{"engine.cfg", 0}, {"none.cfg", -36}, {"", -36}, {"dir", -36}, {".", -36}};
    for (const Case& c : cases) {
        CRipSettings scheme("", nullptr);
        EXPECT_EQ(c.result,
                  ReadScheme(std::string("<PrintScheme Name=\"S\"><Vantel Version=\"2\" "
                                         "InputColorspace=\"RGB\" Configuration=\"")
                                 + c.configuration + "\" Variables=\"vars.txt\"/></PrintScheme>",
                             &scheme))
            << '"' << c.configuration << '"';
    }
}

TEST_F(ProbeSchemesTest, FolderlessSaveWritesNothingInTheWorkingFolder)
{
    fs::create_directories(folder / "schemes");
    CRipSettings scheme(kBOM + "Proof", nullptr);
    // Never given a folder, and given one that was then cleared.
    for (bool cleared : {false, true}) {
        CRipSettingsFolder schemes(cleared ? (folder / "schemes").string() : std::string());
        if (cleared)
            schemes.SetFolder("", nullptr);
        fs::path previous = fs::current_path();
        // A save without a folder might fall back to the bare name "Proof.xml" in the working
        // directory. Moving that directory into the test's folder makes such a file visible to the
        // checks. The setting applies to the whole process, so it is put back before the checks
        // run.
        fs::current_path(folder);
        short result = schemes.SaveSettingsToFolder(&scheme);
        fs::current_path(previous);
        EXPECT_EQ(-43, result) << cleared;
        EXPECT_FALSE(fs::exists(folder / "Proof.xml")) << cleared;
        EXPECT_TRUE(fs::is_empty(folder / "schemes")) << cleared;
    }
}

// ---- ink text in Mac OS Roman and inks of a chosen scheme --------------------------------

TEST_F(ProbeSchemesTest, LevelTextBufferIsMeasuredInMacRomanBytes)
{
    qorTypes::TRipInkColors inks;
    URipInk::EmptyInkColors(&inks);
    inks.count = 1;
    inks.id[0] = 4;
    std::memcpy(inks.shortName[0], "\xC3\xA9", 3);   // "é", 0x8E in Mac OS Roman
    qorTypes::TRipInkLevels levels;
    std::memset(&levels, 0, sizeof levels);
    levels.count = 1;
    levels.inkID[0] = 4;
    levels.level[0] = 5;
    struct Case { unsigned int size; const char* text; };
    // The text is three bytes in Mac OS Roman and needs a fourth for the terminator, so size 4 is
    // enough, although the UTF-8 form would need 5. With size 3 the result is empty and not a
    // cut-off entry.
    const Case cases[] = {{3, ""}, {4, "\x8E=5"}, {64, "\x8E=5"}};
    for (const Case& c : cases) {
        char buffer[64];
        // No zero byte is in the buffer beforehand, so the terminator must come from the call
        // itself, also in the case where nothing fits.
        std::memset(buffer, 'q', sizeof buffer);
        URipInk::Levels2String(buffer, c.size, &levels, &inks, '|');
        EXPECT_STREQ(c.text, buffer) << c.size;
    }
}

TEST_F(ProbeSchemesTest, ColorationTakesTheInksOfTheChosenFolderScheme)
{
    fs::create_directories(folder / "schemes");
    Write("schemes/mine.xml", "<PrintScheme Name=\"Mine\"><InkSet NumChannels=\"2\">"
                              "<Ink Id=\"9\" ShortName=\"O\" RGB=\"1,2,3\"/>"
                              "<Ink Id=\"8\" ShortName=\"G\" RGB=\"4,5,6\"/></InkSet></PrintScheme>");
    CStRipSettingsList service;
    CStRipSettingsList::SetFolder((folder / "schemes").string(), false);
    CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    // Accepts the name in a different case from the scheme's "Mine". The inks stay unavailable
    // until ink is switched on by SetInkEnable.
    ASSERT_TRUE(record.SetInkSettingName("mine"));
    EXPECT_EQ(nullptr, record.GetInkColorsAddr());
    record.SetInkEnable(1);
    const qorTypes::TRipInkColors* inks = record.GetInkColorsAddr();
    ASSERT_NE(nullptr, inks);
    EXPECT_EQ(2, inks->count);
    EXPECT_EQ(8, inks->id[1]);
    // The setting name holds 63 characters, so 64 are refused and not cut. "Nobody" is different:
    // the name is accepted though no scheme has it, and the inks are then null.
    EXPECT_FALSE(record.SetInkSettingName(std::string(64, 'x').c_str()));
    ASSERT_TRUE(record.SetInkSettingName("Nobody"));
    EXPECT_EQ(nullptr, record.GetInkColorsAddr());
    // The folder is set through a static call and is not part of the record, so it is cleared
    // before the fixture deletes the directory it points to.
    CStRipSettingsList::SetFolder("", false);
}

TEST_F(ProbeSchemesTest, TextureOriginInPixelsWithoutResolution)
{
    const unsigned char name[] = "\x01" "A";
    CColorationItemEXT item(&controller, 1, name, nullptr, nullptr, nullptr);
    struct Case { MeasureUnits unit; double resolution, column; long pixels; };
    // All origins are 10 units. Inches use the resolution, 10 * 300 = 3000; columns use the column
    // width, 10 * 2.0 = 20; pixels need neither. If the factor a unit depends on is 0, the result
    // is 0.
    const Case cases[] = {
        {kMeasureInches, 300.0, 0.0, 3000},
        {kMeasureInches, 0.0, 0.0, 0},
        {kMeasureColumns, 300.0, 0.0, 0},
        {kMeasureColumns, 300.0, 2.0, 20},
        {kMeasurePixels, 0.0, 0.0, 10},
    };
    for (const Case& c : cases) {
        item.SetOriginHImageFile(10.0, c.unit);
        item.SetOriginVImageFile(10.0, c.unit);
        EXPECT_EQ(c.pixels, item.GetOriginHPixImageFile(c.resolution, c.column)) << c.unit;
        EXPECT_EQ(c.pixels, item.GetOriginVPixImageFile(c.resolution, c.column)) << c.unit;
    }
}
