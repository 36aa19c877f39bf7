// ProbeXcmColorationTest.cpp (qorOlderLayer tests)
// Outside probes of XCM reading and writing: hostile numbers, brackets, character references,
// image data in hexadecimal, ink levels beyond 32, resolvers and index overflow.

#include "UXcmColoration.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorations.h"
#include "CDataContainer.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CountingController.h"
#include "NString.h"
#include "NXML.h"
#include "SchemesFixture.h"
#include "TProfileDesc.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

const unsigned int kIDuC = 0x49447543;

std::string pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

std::string wrap(const std::string& body, const std::string& head = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Colorations Name=\"Set\">" + head + body
           + "</Colorations>";
}

std::string col(const std::string& attributes, const std::string& body)
{
    const std::string name = attributes.find("Name=") == std::string::npos ? "Name=\"C\" " : "";
    return "<Coloration " + name + attributes + ">" + body + "</Coloration>";
}

std::string item(int id, const std::string& body, const std::string& attributes = "")
{
    return "<ColorationItem ID=\"" + std::to_string(id) + "\" Method=\"Add\" " + attributes + ">"
           + body + "</ColorationItem>";
}

NXML parse(const std::string& text)
{
    NXML element;
    std::istringstream in(text);
    element.LoadFromStream(in);
    return element;
}

class ProbeXcm : public SchemesTest
{
protected:
    void SetUp() override
    {
        SchemesTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
        Schemes::WriteProfile(folder / "probe.icc");
        TProfileDesc listed;
        std::strcpy(listed.name, "Probe Listed");
        std::strcpy(listed.path, Path("probe.icc").c_str());
        CStProfileList::AddProfileDescriptor(listed, true);
    }
    void TearDown() override
    {
        handler.reports.clear();
        SchemesTest::TearDown();
    }

    int Read(const std::string& text, int index = -1)
    {
        return UXcmColoration::LoadColorationsFromStream(&list, text, "", index, nullptr, nullptr);
    }
    int ReadOne(const std::string& attributes, const std::string& body)
    {
        list.DisposeAllItems();
        return Read(wrap(col(attributes, body)));
    }
    std::string IData(const char* name)
    {
        char value[256] = {};
        unsigned int m = sizeof value;
        if (list.ItemAt(0)->GetIDataContainer()->GetItemNamed(kIDuC, 1, name, value, &m) != 0)
            return "<none>";
        return pascal(reinterpret_cast<unsigned char*>(value));
    }

    CStPrefColorSettings prefs;
    CStProfileList profiles{false};
    CColorations list{&controller, nullptr};
};

// Integers must parse whole: blanks only in front, no fraction, no separator, no overflow wrap.
TEST_F(ProbeXcm, IntegersParseWhole)
{
    struct Case { std::string attributes, body; int result; };
    const Case cases[] = {
        {"MaxInk=\" 5\"", "", 0},
        {"MaxInk=\"5 \"", "", -36},
        {"MaxInk=\"2.5\"", "", -36},
        {"MaxInk=\"\"", "", -36},
        {"MaxInk=\"+\"", "", -36},
        {"DarkMode=\"0x10\"", "", -36},
        {"", item(0, "", "ChannelNo=\"1,5\""), -36},
        {"", "<ColorationItem ID=\"0.0\" Method=\"Add\"/>", -36},
        {"", "<ColorationItem ID=\"-1\" Method=\"Add\"/>", -36},
        {"", item(0, "<ColorLibData>[X|8.0|1]</ColorLibData>"), -36},
        {"", item(0, "<ColorLibData>[X|8|1.5]</ColorLibData>"), -36},
        {"", item(0, "<ColorLibData>[X|3|]</ColorLibData>"), -36},
        {"", item(0, "<InkLevels Num=\"2.5\"/>"), -36},
        {"", item(0, "<InkLevels Num=\"1\"><Head ID=\"1\" Level=\"4e1\"/></InkLevels>"), -36},
        {"", item(0, "<sRGBGradient>255,0,0@1.5</sRGBGradient>"), -36},
        {"", item(0, "<Gradient Space=\"RGB\">255,0,0@</Gradient>"), -36},
        {"", item(0, "<Gradient Space=\"RGB\">25x,0,0@0</Gradient>"), -36},
        {"", item(0, "<Texture OriginH=\"1-2 mm\"/>"), -36},
        {"", item(0, "<Texture OriginH=\"1,5 mm\"/>"), -36},
        {"", item(0, "<Texture Scale=\"50%\"/>"), -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes + c.body);
        EXPECT_EQ(c.result, ReadOne(c.attributes, c.body));
    }
    // An integer beyond 32 bits never reads as its wrapped value.
    const int result = ReadOne("MaxInk=\"99999999999\"", "");
    if (result == 0)
        EXPECT_NE(1215752191, list.ItemAt(0)->GetMaxInk());
    else
        EXPECT_EQ(-36, result);
}

// Not-a-number and infinite texts must not reach integer conversions or the model.
TEST_F(ProbeXcm, NonFiniteNumbers)
{
    const std::string bodies[] = {
        item(0, "<Gradient Space=\"RGB\">255,0,0@nan</Gradient>"),
        item(0, "<Gradient Space=\"RGB\">255,0,0@inf</Gradient>"),
        item(0, "<Gradient Space=\"RGB\">255,0,0@1e400</Gradient>"),
        item(0, "<Gradient Space=\"LAB32\">nan,0,0@0</Gradient>"),
        item(0, "<Texture Scale=\"nan\"/>"),
        item(0, "<Texture Scale=\"inf\"/>"),
        item(0, "<ColorLibData>[F|12|nan]</ColorLibData>"),
        item(0, "<ColorLibData>[F|12|1e300]</ColorLibData>"),
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        const int result = ReadOne("", body);
        EXPECT_TRUE(result == 0 || result == -36) << result;
        if (result == 0 && body.find("Scale") != std::string::npos)
            EXPECT_TRUE(std::isfinite(list.ItemAt(0)->ItemAt(0)->GetRateImageFile()));
    }
    // Large finite stop indices are skipped (outside 0-255), not wrapped into range.
    ASSERT_EQ(0, ReadOne("", item(0, "<Gradient Space=\"RGB\">9,9,9@4294967296;1,2,3@0</Gradient>")));
    const qorTypes::TGradient* g = list.ItemAt(0)->ItemAt(0)->GetChannelGradient();
    EXPECT_EQ(1, g->colors[0][0]);
}

// A finite LAB32 value far beyond a byte reaches an out-of-range float-to-integer conversion,
// which stops the whole process under the undefined-behaviour checker; it must give -36 or keep
// the low 8 bits of a sane value instead.
TEST_F(ProbeXcm, Lab32HugeFiniteValue)
{
    const int result = ReadOne("", item(0, "<Gradient Space=\"LAB32\">1e300,-1e300,0@0</Gradient>"));
    EXPECT_TRUE(result == 0 || result == -36) << result;
}

// Groups whose brackets come in the wrong order or never close end the loop safely.
TEST_F(ProbeXcm, BracketsOutOfOrder)
{
    const std::string texts[] = {"]x[Client|19|North]", "][", "]", "[", "[Client|19|North",
                                 "[[Client|19|North]]", "[|||]", "[|]", "]]][a|19|b]"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        int result = ReadOne("", "<IData>" + t + "</IData>");
        EXPECT_TRUE(result == 0 || result == -36) << result;
        result = ReadOne("", item(0, "<ColorLibData>" + t + "</ColorLibData>"));
        EXPECT_TRUE(result == 0 || result == -36) << result;
    }
    // An unclosed group stores nothing.
    ASSERT_EQ(0, ReadOne("", "<IData>[Client|19|North</IData>"));
    EXPECT_EQ("<none>", IData("Client"));
    // A "]" before the first "[" does not hide the well-formed group after it.
    ASSERT_EQ(0, ReadOne("", "<IData>[Client|19|North]]</IData>"));
    EXPECT_EQ("North", IData("Client"));
}

// Character references: range, surrogates, overflow and repeated decoding.
TEST_F(ProbeXcm, CharacterReferenceEdges)
{
    struct Case { const char* in; const char* out; int result; };
    const Case cases[] = {
        {"a&#65;b&#66", "aAbB", 0},
        {"&#1114111;", "\xF4\x8F\xBF\xBF", 0},
        {"&#57343;x", "x", 0},
        {"&#65;&#66;", "AB", 0},
        {"&#38;#38;#65;", "A", 0},
        {"&amp;#38;#38;#65;", "A", 0},
        {"&#127;", "\x7F", 0},
        {"&#;", "", -36},
        {"&#", "", -36},
        {"&#65 x", "", -36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        NString text(std::string(c.in), 4);
        EXPECT_EQ(c.result, UXcmColoration::HTML2Unicode(text));
        if (c.result == 0)
            EXPECT_EQ(std::string(c.out), text.Data(4));
    }
    // 2^32 + 65 must not wrap to "A".
    NString big(std::string("&#4294967361;"), 4);
    const int result = UXcmColoration::HTML2Unicode(big);
    if (result == 0)
        EXPECT_EQ("", std::string(big.Data(4)));
    else
        EXPECT_EQ(-36, result);
}

// The hexadecimal container form: written, read back, lower case, truncated and garbage.
TEST_F(ProbeXcm, IDataHexRoundTripAndDamage)
{
    ASSERT_EQ(0, ReadOne("", "<IData>[Client|19|North][Town|19|Oslo]</IData>"));
    NXML hexElement;
    ASSERT_EQ(0, UXcmColoration::SaveIDataHex(list.ItemAt(0), hexElement));
    const std::string hex = hexElement.GetMainValue();
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(0u, hex.size() % 2);
    EXPECT_EQ(std::string::npos, hex.find_first_not_of("0123456789ABCDEF"));

    ASSERT_EQ(0, ReadOne("", "<IDataHex>" + hex + "</IDataHex>"));
    EXPECT_EQ("North", IData("Client"));
    EXPECT_EQ("Oslo", IData("Town"));

    std::string lower = hex;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_EQ(0, ReadOne("", "<IDataHex>" + lower + "</IDataHex>"));
    EXPECT_EQ("Oslo", IData("Town"));

    // The container reads a cut stream with its bounded reader: whole elements only, or -36.
    const std::string cut[] = {hex.substr(0, hex.size() - 2), hex.substr(0, hex.size() / 2 & ~size_t(1)),
                               std::string(hex.size(), 'F')};
    for (const std::string& text : cut) {
        SCOPED_TRACE(text);
        const int result = ReadOne("", "<IDataHex>" + text + "</IDataHex>");
        EXPECT_TRUE(result == 0 || result == -36) << result;
        const std::string town = IData("Town");
        EXPECT_TRUE(town == "Oslo" || town == "<none>") << town;
    }
    EXPECT_EQ(-36, ReadOne("", "<IDataHex>" + hex + "0</IDataHex>"));
    EXPECT_EQ(-36, ReadOne("", "<IDataHex>" + hex.substr(0, 2) + "G0" + hex.substr(4) + "</IDataHex>"));
    // A long run of zero bytes neither crashes nor reads as success with junk.
    const int result = ReadOne("", "<IDataHex>" + std::string(20000, '0') + "</IDataHex>");
    EXPECT_TRUE(result == 0 || result == -36) << result;
}

// Ink levels: negative and fractional counts, ink sets beyond 32, levels bounded to 0..255.
TEST_F(ProbeXcm, InkLevelCounts)
{
    qorTypes::TRipInkLevels levels;
    bool enabled = false;
    auto load = [&](const std::string& text, const qorTypes::TRipInkColors* set) {
        NXML element = parse(text);
        return UXcmColoration::LoadInkLevels(&levels, &enabled, set, element);
    };
    const qorTypes::TRipInkColors inks = Schemes::Inks(0, {3, 5, 7}, {"a", "b", "c"});
    const std::string heads = "<Head ID=\"7\" Level=\"40\"/><Head ID=\"3\" Level=\"90\"/>";

    // Only the first Num heads count.
    ASSERT_EQ(0, load("<InkLevels Num=\"1\">" + heads + "</InkLevels>", &inks));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(3, levels.count);
    EXPECT_EQ(0, levels.level[0]);
    EXPECT_EQ(40, levels.level[2]);

    // A negative count reads no entry but still orders by the set.
    ASSERT_EQ(0, load("<InkLevels Num=\"-5\">" + heads + "</InkLevels>", &inks));
    EXPECT_EQ(3, levels.count);
    EXPECT_EQ(3, levels.inkID[0]);
    EXPECT_EQ(0, levels.level[0]);
    EXPECT_EQ(0, levels.level[2]);
    // Without an ink set a negative count loops over nothing.
    EXPECT_EQ(0, load("<InkLevels Num=\"-5\">" + heads + "</InkLevels>", nullptr));

    // Ids keep their low 8 bits; a level beyond 0..255 acts as its bound.
    ASSERT_EQ(0, load("<InkLevels Num=\"4\"><Head ID=\"263\" Level=\"300\"/><Head Level=\"-5\"/>"
                      "<Head Level=\"2147483647\"/><Head Level=\"-2147483648\"/></InkLevels>",
                      nullptr));
    EXPECT_EQ(7, levels.inkID[0]);
    const int bounds[] = {255, 0, 255, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bounds[i], levels.level[i]) << i;

    // An ink set claiming 40 (or negative) inks is read only as far as its 32 entries.
    qorTypes::TRipInkColors wide = Schemes::Inks(0, {1, 2, 3}, {"a", "b", "c"});
    wide.count = 40;
    EXPECT_EQ(0, load("<InkLevels Num=\"2\">" + heads + "</InkLevels>", &wide));
    EXPECT_LE(levels.count, 40);
    EXPECT_EQ(0, load("<InkLevels/>", &wide));
    wide.count = -3;
    EXPECT_EQ(0, load("<InkLevels Num=\"2\">" + heads + "</InkLevels>", &wide));
    EXPECT_EQ(0, load("<InkLevels/>", &wide));

    // 33 heads with Num 33: the 33rd is ignored and nothing past the record is written.
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "<Head ID=\"" + std::to_string(i) + "\" Level=\"" + std::to_string(200 + (i % 50)) + "\"/>";
    ASSERT_EQ(0, load("<InkLevels Num=\"33\">" + many + "</InkLevels>", nullptr));
    EXPECT_EQ(32, levels.count);
    EXPECT_EQ(31, levels.inkID[31]);
}

// The document reader and position query with an index whose offset would pass INT_MAX.
TEST_F(ProbeXcm, ReaderIndexAtIntMax)
{
    const std::string head = "<WorkingProfiles><Profile Space=\"RGB\" Name=\"R\"/></WorkingProfiles>";
    Schemes::WriteFile(folder / "q.xcm", wrap(col("", ""), head));
    int mode = 7, channels = 7;
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("q.xcm"), 0x7FFFFFFFu, mode, channels));
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("q.xcm"), 0xFFFFFFFEu, mode, channels));
    EXPECT_EQ(7, mode);
    EXPECT_EQ(0, Read(wrap(col("", ""), head), INT_MAX));
    EXPECT_EQ(0, list.CountItems());
}

// Index near the integer limit: past the last child reads nothing and leaves the outputs.
TEST_F(ProbeXcm, IndexNearTheIntegerLimit)
{
    const std::string head = "<WorkingProfiles><Profile Space=\"RGB\" Name=\"R\"/></WorkingProfiles>";
    EXPECT_EQ(0, Read(wrap(col("", "")), INT_MAX));
    EXPECT_EQ(0, list.CountItems());

    Schemes::WriteFile(folder / "q.xcm", wrap(col("", "<ProfileInfo Space=\"LAB\"/>"
                                                     + item(0, "<Gradient Space=\"LAB\"/>")), head));
    int mode = 7, channels = 7;
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("q.xcm"), 5, mode, channels));
    EXPECT_EQ(7, mode);
    EXPECT_EQ(7, channels);
    EXPECT_EQ(0, UXcmColoration::GetColorationInfo(Path("q.xcm"), 0, mode, channels));
    EXPECT_EQ(9, mode);
}

// Documents nested past the loader's limit, and a large but valid set.
TEST_F(ProbeXcm, DeepAndLargeDocuments)
{
    std::string deep;
    for (int i = 0; i < 3000; ++i)
        deep += "<a>";
    for (int i = 0; i < 3000; ++i)
        deep += "</a>";
    const int result = Read(wrap(col("", deep)));
    EXPECT_TRUE(result == -19 || result == 0) << result;

    list.DisposeAllItems();
    std::string body;
    for (int i = 0; i < 56; ++i)
        body += item(55 - i, "<Gradient Space=\"CMYK\">1,2,3,4,5,6,7@0</Gradient>",
                     "ChannelNo=\"" + std::to_string(55 - i) + "\"");
    ASSERT_EQ(0, Read(wrap(col("", body))));
    ASSERT_EQ(56, list.ItemAt(0)->CountItems());
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ(i, list.ItemAt(0)->ItemAt(i)->GetChannelNo());
    const qorTypes::TGradient* g = list.ItemAt(0)->ItemAt(0)->GetChannelGradient();
    EXPECT_EQ(4, g->colors[0][3]);
}

// Proofing gamut colour: at most three values, each to 8 bits, and non-numbers refused.
TEST_F(ProbeXcm, GamutColourValues)
{
    CProofingInfo info(nullptr);
    auto load = [&](const std::string& text) {
        NXML element = parse(text);
        return UXcmColoration::LoadProofingInfo(&info, element, folder.string(), nullptr, nullptr);
    };
    unsigned char r = 0, g = 0, b = 0;
    ASSERT_EQ(0, load("<ProofingInfo GammutColor=\"1,2,3,4,5\"/>"));
    info.GetColorGammut(&r, &g, &b);
    EXPECT_EQ(1, r);
    EXPECT_EQ(3, b);
    ASSERT_EQ(0, load("<ProofingInfo GammutColor=\"300,2,3\"/>"));
    info.GetColorGammut(&r, &g, &b);
    EXPECT_EQ(44, r);
    EXPECT_EQ(-36, load("<ProofingInfo GammutColor=\"a,b,c\"/>"));
    EXPECT_EQ(-36, load("<ProofingInfo GammutSpace=\"\"/>"));
}

struct ResolverLog
{
    int calls = 0;
    std::string alias, name;
    int answer = 1;
    const char* path = nullptr;   // null: answer without storing a path
};

int probeResolver(const char* alias, const char* name, char** path, void* context)
{
    ResolverLog* log = static_cast<ResolverLog*>(context);
    ++log->calls;
    log->alias = alias ? alias : "<null>";
    log->name = name ? name : "<null>";
    if (log->path)
        *path = strdup(log->path);
    return log->answer;
}

// Resolvers: alias handed as both texts, a bad answer is survived, a missing file falls through.
TEST_F(ProbeXcm, HostileResolvers)
{
    CProfileInfo info(nullptr);
    char name[64];
    auto load = [&](const std::string& text, ResolverLog& log) {
        NXML element = parse(text);
        return UXcmColoration::LoadProfileInfo(&info, element, folder.string(), probeResolver, &log);
    };
    {
        ResolverLog log;
        const std::string path = Path("probe.icc");
        log.path = path.c_str();
        ASSERT_EQ(0, load("<ProfileInfo Alias=\"whatever.icc\" ProfileName=\"File Name\"/>", log));
        EXPECT_EQ(1, log.calls);
        EXPECT_EQ("whatever.icc", log.alias);
        EXPECT_EQ("whatever.icc", log.name);
        info.GetProfileName(name, sizeof name);
        EXPECT_STREQ("Probe Listed", name);
        EXPECT_TRUE(handler.reports.empty());
    }
    {
        // Claims success but stores nothing: never dereferenced, lookups go on.
        ResolverLog log;
        EXPECT_EQ(0, load("<ProfileInfo Alias=\"none.icc\" ProfileName=\"Probe Listed\"/>", log));
        info.GetProfileName(name, sizeof name);
        EXPECT_STREQ("Probe Listed", name);
    }
    {
        // A path to no file: the name lookup decides.
        ResolverLog log;
        const std::string path = Path("gone/none.icc");
        log.path = path.c_str();
        EXPECT_EQ(0, load("<ProfileInfo Alias=\"none.icc\" ProfileName=\"Probe Listed\"/>", log));
        info.GetProfileName(name, sizeof name);
        EXPECT_STREQ("Probe Listed", name);
    }
    {
        // Negative answer with a path stored anyway is not the reader's to free; the name decides.
        ResolverLog log;
        log.answer = -1;
        EXPECT_EQ(0, load("<ProfileInfo Alias=\"none.icc\" ProfileName=\"Unknown X\"/>", log));
        info.GetProfileName(name, sizeof name);
        EXPECT_STREQ("Unknown X", name);
        ASSERT_EQ(1u, handler.reports.size());
        handler.reports.clear();
    }
    // Only a name: the resolver is not asked.
    ResolverLog log;
    EXPECT_EQ(0, load("<ProfileInfo ProfileName=\"Probe Listed\"/>", log));
    EXPECT_EQ(0, log.calls);
}

// Write, read, write with texts that need escaping gives the same text and the same names.
TEST_F(ProbeXcm, RoundTripWithMarkupInTexts)
{
    const std::string set = wrap(
        col("Name=\"A&amp;B &lt;x&gt; &quot;q&quot;\" Password=\"p&lt;w\"",
            "<Comments>1 &lt; 2 &amp;&amp; &#233;</Comments><IData>[Client|19|R&amp;D]</IData>"
                + item(0, "<Gradient Space=\"RGB\">255,0,0@0;0,0,255@255</Gradient>"
                          "<Texture Path=\"a&amp;b/&lt;c&gt;.tif\" OriginH=\"2 pc\" OriginV=\"1 m\"/>"
                          "<ColorLibData>[Small|3|-7][Word|4|-2][UWord|5|65535][F|12|1.25][D|13|2.5]</ColorLibData>",
                       "ChannelName=\"&lt;ch&gt;\"")));
    ASSERT_EQ(0, Read(set));
    std::string first;
    ASSERT_EQ(0, UXcmColoration::SaveColorationsFromStream(&list, first, ""));
    CColorations again(&controller, nullptr);
    ASSERT_EQ(0, UXcmColoration::LoadColorationsFromStream(&again, first, "", -1, nullptr, nullptr));
    ASSERT_EQ(1, again.CountItems());
    unsigned char name[256];
    again.ItemAt(0)->GetName(name);
    EXPECT_EQ("A&B <x> \"q\"", pascal(name));
    char password[256] = {};
    again.ItemAt(0)->GetPassword(password, sizeof password);
    EXPECT_STREQ("p<w", password);
    std::string second;
    ASSERT_EQ(0, UXcmColoration::SaveColorationsFromStream(&again, second, ""));
    EXPECT_EQ(first, second);
    EXPECT_NE(std::string::npos, first.find("[Small|3|-7]"));
    EXPECT_NE(std::string::npos, first.find("[UWord|5|65535]"));
    EXPECT_NE(std::string::npos, first.find("[F|12|1.25]")) << first;
    EXPECT_NE(std::string::npos, first.find("[D|13|2.50]"));
    EXPECT_NE(std::string::npos, first.find("pica"));
    EXPECT_NE(std::string::npos, first.find("meter"));
    // The password is stored as plain text in the file but never reported.
    for (const auto& report : handler.reports)
        EXPECT_EQ(std::string::npos, report.find("p<w"));
}

// Writing to a folder that does not exist fails without creating anything.
TEST_F(ProbeXcm, UnwritableTarget)
{
    ASSERT_EQ(0, Read(wrap(col("", ""))));
    const std::string target = Path("no/such/folder/out.xcm");
    EXPECT_EQ(-43, UXcmColoration::SaveColorations(&list, target, ""));
    EXPECT_FALSE(std::filesystem::exists(target));
    handler.reports.clear();
    EXPECT_EQ(-43, UXcmColoration::SaveColorations(&list, folder.string(), ""));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

} // namespace
