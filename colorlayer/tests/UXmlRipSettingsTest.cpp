// UXmlRipSettingsTest.cpp (qorOlderLayer tests)

#include "UXmlRipSettings.h"

#include "CRipSettings.h"
#include "SchemesFixture.h"
#include "NFile.h"
#include "NPath.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks how UXmlRipSettings turns print scheme XML into CRipSettings objects and back. The load
// tests write XML text to the fixture's folder, load it and compare the result code and the stored
// values; the save tests write objects first and then read the file again. A result of 0 is
// success, -36 answers refused content, and -43 answers a file that cannot be parsed, found or
// written. Stored texts may begin with the UTF-8 byte order mark in kXmlSettingsMark, so many
// comparisons either expect it in front or strip it first.
const std::string kXmlSettingsMark = "\xEF\xBB\xBF";

// Owns the schemes a load appends.
struct SchemeList
{
    // The list has to stay the single owner of its schemes: a copy of it would delete each one a
    // second time, so it is passed by reference.
    ~SchemeList()
    {
        for (CRipSettings* scheme : schemes)
            delete scheme;
    }
    std::vector<CRipSettings*> schemes;
};

std::string xmlSettingsNameOf(CRipSettings* scheme)
{
    std::string name;
    scheme->GetName(&name);
    return NString::RemoveBOMEncoding(name);
}

std::string scheme(const std::string& body, const std::string& attributes = "Name=\"S\"")
{
    return "<PrintScheme " + attributes + ">" + body + "</PrintScheme>";
}

std::string options(const std::string& body)
{
    return scheme("<JobSettings><ProcessingOptions>" + body
                  + "</ProcessingOptions></JobSettings>");
}

// The declared channel count is text and independent of the number of Ink elements, so a row can
// declare 4 and supply 3, or declare 1,5. Ids and short names count from 0, which makes the fourth
// ink K3.
std::string inkSet(const std::string& channels, int inks, const std::string& rgb = "1,2,3")
{
    std::string body = "<InkSet NumChannels=\"" + channels + "\">";
    for (int i = 0; i < inks; ++i)
        body += "<Ink Id=\"" + std::to_string(i) + "\" ShortName=\"K" + std::to_string(i)
                + "\" RGB=\"" + rgb + "\"/>";
    return scheme(body + "</InkSet>");
}

} // namespace

class UXmlRipSettingsTest : public SchemesTest
{
protected:
    // Reads a host settings text written to a file.
    short Load(const std::string& text, SchemeList& list)
    {
        Schemes::WriteFile(folder / "host.xml", text);
        return UXmlRipSettings::LoadSettings(list.schemes, NFile(Path("host.xml")));
    }
};

// The table fixes how one bad child affects the rest. A nameless scheme is not appended, yet a
// scheme read before it stays in the list although the result is -36; when a good scheme follows
// the nameless one, the result is 0. Children with another element name, even one differing just
// in case, are passed over without an error, so a HostSettings holding nothing but Other gives 0
// and no schemes, while an empty one gives -36.
TEST_F(UXmlRipSettingsTest, HostSettingsTakeEachExactPrintSchemeChild)
{
    struct Case
    {
        const char* what;
        std::string text;
        short result;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"second without a name",
         "<HostSettings>" + scheme("") + scheme("", "") + "</HostSettings>", -36, {"S"}},
        {"first without a name",
         "<HostSettings>" + scheme("", "") + scheme("") + "</HostSettings>", 0, {"S"}},
        {"root scheme", scheme(""), 0, {"S"}},
        {"empty host settings", "<HostSettings/>", -36, {}},
        {"host settings with text", "<HostSettings>text</HostSettings>", -36, {}},
        {"lower-case child skipped",
         "<HostSettings><printscheme Name=\"x\"/>" + scheme("") + "</HostSettings>", 0, {"S"}},
        {"only other children", "<HostSettings><Other/></HostSettings>", 0, {}},
        {"attribute name has case", scheme("", "name=\"S\""), -36, {}},
        {"not XML", "<HostSettings>", -43, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SchemeList list;
        EXPECT_EQ(Load(c.text, list), c.result);
        std::vector<std::string> names;
        for (CRipSettings* s : list.schemes)
            names.push_back(xmlSettingsNameOf(s));
        EXPECT_EQ(names, c.names);
        for (CRipSettings* s : list.schemes) {
            std::string path;
            s->GetFilePath(&path);
            EXPECT_EQ(NString::RemoveBOMEncoding(path), Path("host.xml"));
        }
    }
    // The malformed file was reported (the host settings reader is not quiet).
    EXPECT_EQ(handler.reports.size(), 1u);
    handler.reports.clear();
    SchemeList none;
    // A missing file gives the same -43 as a malformed one. Whatever it reports is cleared without
    // being counted, so just the code is fixed here.
    EXPECT_EQ(UXmlRipSettings::LoadSettings(none.schemes, NFile(Path("missing.xml"))), -43);
    handler.reports.clear();
}

// A failed load may leave values behind: Version 3 is refused with -36, but GetVantelVersion still
// gives 3. An ink set that declares 4 channels and supplies 3 inks, in contrast, leaves the count
// at 0.
TEST_F(UXmlRipSettingsTest, SchemeValuesAndFailures)
{
    // The Configuration rows need this file beside the XML: engine.cfg is found there and comes
    // back as an absolute path, while none.cfg is refused.
    Schemes::WriteFile(folder / "engine.cfg", "cfg");
    // A row with a null check compares just the result and the file path. The lambdas capture
    // nothing, which lets them convert to this plain function pointer.
    struct Case { const char* what; std::string text; short result; void (*check)(CRipSettings&); };
    const Case cases[] = {
        {"version 3 stored, then refused", scheme("<Vantel Version=\"3\"/>"), -36,
         [](CRipSettings& s) { EXPECT_EQ(s.GetVantelVersion(), 3); }},
        {"version not a number", scheme("<Vantel Version=\"2x\"/>"), -36, nullptr},
        {"version 1 texts", scheme("<Vantel BaseConfig=\"VNT_PARAM_CMYK\" ExtraParams=\"e\"/>"), 0,
         [](CRipSettings& s) {
             std::string text;
             s.GetVantelBaseConfig(&text);
             EXPECT_EQ(text, kXmlSettingsMark + "VNT_PARAM_CMYK");
         }},
        {"input space cmyk", scheme("<vantel Version=\"2\" InputColorspace=\"cmyk\"/>"), 0,
         [](CRipSettings& s) { EXPECT_EQ(s.GetVantelSpace(), 2); }},
        {"input space Lab", scheme("<Vantel Version=\"2\" InputColorspace=\"Lab\"/>"), -36,
         nullptr},
        {"configuration file missing", scheme("<Vantel Version=\"2\" Configuration=\"none.cfg\"/>"),
         -36, nullptr},
        {"configuration file present",
         scheme("<Vantel Version=\"2\" Configuration=\"engine.cfg\" Variables=\"engine.cfg\"/>"), 0,
         [](CRipSettings& s) {
             std::string text;
             s.GetVantelBaseConfig(&text);
             EXPECT_TRUE(NPath(text).IsAbsolute());
             EXPECT_EQ(NPath(text).GetFileName().Data(4), "engine.cfg");
         }},
        {"four inks", inkSet("4", 4), 0,
         [](CRipSettings& s) {
             // RGB 1,2,3 fills the first three components of a colour and the fourth stays 0. The
             // XML gives no engine position, and the ink then holds 255.
             qorTypes::TRipInkColors* inks = s.GetInkColorsAddr();
             EXPECT_EQ(inks->count, 4);
             EXPECT_STREQ(inks->shortName[3], "K3");
             EXPECT_EQ(inks->color[2][2], 3);
             EXPECT_EQ(inks->color[2][3], 0);
             EXPECT_EQ(inks->enginePosition[0], 255);
         }},
        {"three of four inks", inkSet("4", 3), -36,
         [](CRipSettings& s) { EXPECT_EQ(s.GetInkColorsAddr()->count, 0); }},
        {"33 inks", inkSet("33", 33), -36, nullptr},
        {"32 inks", inkSet("32", 32), 0,
         [](CRipSettings& s) { EXPECT_EQ(s.GetInkColorsAddr()->count, 32); }},
        {"empty RGB", inkSet("1", 1, ""), -36, nullptr},
        {"RGB of five values", inkSet("1", 1, "1,2,3,4,5"), 0,
         [](CRipSettings& s) { EXPECT_EQ(s.GetInkColorsAddr()->color[0][3], 4); }},
        {"RGB not a number", inkSet("1", 1, "1,x"), -36, nullptr},
        {"NumChannels 1,5", inkSet("1,5", 1), -36, nullptr},
        {"NumChannels 0", inkSet("0", 0), -36, nullptr},
        {"ink set without inks", scheme("<InkSet NumChannels=\"4\"/>"), 0,
         [](CRipSettings& s) { EXPECT_EQ(s.GetInkColorsAddr()->count, 0); }},
        {"long names cut at characters",
         scheme("<InkSet NumChannels=\"1\"><Ink RGB=\"1\" ShortName=\"a\xC3\xA9x\" LongName=\"" +
                std::string(62, 'l') + "\xC3\xA9\"/></InkSet>"),
         0,
         [](CRipSettings& s) {
             // Both names are cut at whole UTF-8 characters. In the short name, the a and the
             // two-byte é make three bytes and the x is dropped. The long name is 62 + 2 = 64
             // bytes; its last character does not fit entirely, so both of its bytes go.
             EXPECT_EQ(std::string(s.GetInkColorsAddr()->shortName[0]), "a\xC3\xA9");
             EXPECT_EQ(std::string(s.GetInkColorsAddr()->longName[0]), std::string(62, 'l'));
         }},
        {"profile", scheme("<OutputProfile Description=\"Out\" Filename=\"p.icc\"/>"), 0,
         [](CRipSettings& s) {
             std::string text;
             s.GetProfileName(&text);
             EXPECT_EQ(text, kXmlSettingsMark + "Out");
         }},
        {"engine RunEngine false", options("<RunEngine>false</RunEngine>"), 0,
         [](CRipSettings& s) { EXPECT_TRUE(s.GetOption(0)); }},
        {"engine RunEngine No", options("<RunEngine>No</RunEngine><LogColoFiles/>"), 0,
         [](CRipSettings& s) {
             // The value is not read as a general boolean: false in the row above leaves option 0
             // on, while No leaves it off. An element without text, LogColoFiles here, reads as
             // on.
             EXPECT_FALSE(s.GetOption(0));
             EXPECT_TRUE(s.GetOption(4));
         }},
        {"output texts", options("<OutputMultichannelSpace>DEVICEN</OutputMultichannelSpace>"), 0,
         [](CRipSettings& s) {
             char text[32];
             s.GetOutputFormat(text, sizeof text);
             // The XML gives neither a format nor a compression type, so tif and the empty text
             // are what a load leaves without them.
             EXPECT_STREQ(text, "tif");
             s.GetOutputCompressionType(text, sizeof text);
             EXPECT_STREQ(text, "");
             s.GetOutputMultichannelSpace(text, sizeof text);
             EXPECT_STREQ(text, "DEVICEN");
         }},
        {"output format too long", options("<OutputFormat>0123456789abcdef</OutputFormat>"), -36,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Schemes::WriteFile(folder / "s.xml", c.text);
        CRipSettings s(std::string(), nullptr);
        EXPECT_EQ(UXmlRipSettings::LoadSetting(&s, NFile(Path("s.xml"))), c.result);
        if (c.check)
            c.check(s);
        std::string path;
        s.GetFilePath(&path);
        // The file path is stored just on success: after the refused Version 3 the version is set,
        // but the path is still empty.
        EXPECT_EQ(path.empty(), c.result != 0);
    }
    CRipSettings s(std::string(), nullptr);
    EXPECT_EQ(UXmlRipSettings::LoadSetting(&s, NFile(Path("missing.xml"))), -43);
}

// The load adds to the paths the object already has: one added here plus five from the XML gives
// six, with $Before still first. Even a Path element without attributes takes an entry.
TEST_F(UXmlRipSettingsTest, WorkingPathFlags)
{
    const std::string text = scheme(
        "<JobSettings><WorkingPaths>"
        "<Path var=\"$RemoteColoration\" URL=\"/r\"/>"
        "<Path var=\"$RemoteColoration\" create=\"yes\"/>"
        "<Path var=\"$RemoteColoration\" create=\"x\"/>"
        "<Path var=\"$Other\" create=\"no\" timeout=\"3\"/>"
        "<Path/>"
        "</WorkingPaths></JobSettings>");
    Schemes::WriteFile(folder / "s.xml", text);
    CRipSettings s(std::string(), nullptr);
    s.AddWorkingPath("$Before", "/b", 1, true);
    ASSERT_EQ(UXmlRipSettings::LoadSetting(&s, NFile(Path("s.xml"))), 0);
    ASSERT_EQ(s.CountWorkingPaths(), 6);
    struct Expected { int timeout; bool create; };
    const Expected expected[] = {{1, true}, {10, false}, {10, true}, {10, false}, {3, false},
                                 {10, true}};
    for (long i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        std::string variable, url;
        s.GetWorkingPath(i, &variable, &url);
        int timeout = 0;
        bool create = false;
        // Look the entry up by its own variable only where it is the first of that name.
        if (i == 0 || i == 1 || i == 4) {
            ASSERT_TRUE(s.GetWorkingPath(variable, &url, &timeout, &create));
            EXPECT_EQ(timeout, expected[i].timeout);
            EXPECT_EQ(create, expected[i].create);
        }
    }
    int timeout = 0;
    // Starts as true, the opposite of the expected value, so the check below shows that the lookup
    // wrote it. Of the three $RemoteColoration entries just the first has a URL, so getting /r
    // shows that the first match is returned.
    bool create = true;
    std::string url;
    ASSERT_TRUE(s.GetWorkingPath("$RemoteColoration", &url, &timeout, &create));
    EXPECT_EQ(url, kXmlSettingsMark + "/r");
    EXPECT_FALSE(create);
}

// The round trip keeps less than the object holds. Names, options, the output format and the
// working path entries come back; the ink colours, the Vantel version, the profile file name and
// the path flags come back as defaults.
TEST_F(UXmlRipSettingsTest, WrittenSchemesReadBackWithTheirDefaults)
{
    SchemeList written;
    written.schemes.push_back(new CRipSettings(0, nullptr));
    written.schemes.push_back(
        new CRipSettings(std::string(kXmlSettingsMark + "Sch\xC3\xA9ma"), nullptr));
    CRipSettings* second = written.schemes[1];
    // These timeouts and create flags differ from what a load gives by default, 10 with false for
    // $RemoteColoration and 10 with true for $Jobs, so a value carried through the file would show
    // up below.
    second->AddWorkingPath("$RemoteColoration", "/remote", 3, true);
    second->AddWorkingPath("$Jobs", "/jobs", 4, false);
    second->SetProfileFileName("p.icc");
    second->SetVantelVersion(2);
    qorTypes::TRipInkColors inks = Schemes::Inks(0, {1}, {"C"});
    second->SetInkColors(&inks);
    char png[] = "png", none[] = "";
    second->SetOutputFormat(png);
    second->SetOutputCompressionType(none);
    ASSERT_EQ(UXmlRipSettings::SaveSettings(written.schemes, NFile(Path("host.xml"))), 0);
    const std::string xml = Schemes::ReadFile(folder / "host.xml");
    EXPECT_NE(xml.find("<RunEngine>yes</RunEngine>"), std::string::npos);
    EXPECT_NE(xml.find("<CopySource>no</CopySource>"), std::string::npos);
    // Only the first scheme has a compression type to write.
    const size_t compression = xml.find("<OutputCompressionType>");
    EXPECT_NE(compression, std::string::npos);
    EXPECT_EQ(xml.find("<OutputCompressionType>", compression + 1), std::string::npos);

    SchemeList read;
    ASSERT_EQ(UXmlRipSettings::LoadSettings(read.schemes, NFile(Path("host.xml"))), 0);
    ASSERT_EQ(read.schemes.size(), 2u);
    EXPECT_EQ(xmlSettingsNameOf(read.schemes[0]), "Local settings");
    // Comparing the options one by one lets a failure name the index; the operator== check after
    // it gives just one answer for the whole scheme.
    for (int i = 0; i < CRipSettings::kNumOptions; ++i)
        EXPECT_EQ(read.schemes[0]->GetOption(i), written.schemes[0]->GetOption(i)) << i;
    EXPECT_TRUE(*read.schemes[0] == *written.schemes[0]);

    CRipSettings* back = read.schemes[1];
    EXPECT_EQ(xmlSettingsNameOf(back), "Sch\xC3\xA9ma");
    EXPECT_EQ(back->GetInkColorsAddr()->count, 0);
    EXPECT_EQ(back->GetVantelVersion(), 1);
    std::string text;
    back->GetProfileFileName(&text);
    EXPECT_EQ(text, "");
    char format[16];
    back->GetOutputFormat(format, sizeof format);
    EXPECT_STREQ(format, "png");
    ASSERT_EQ(back->CountWorkingPaths(), 2);
    int timeout = 0;
    bool create = false;
    ASSERT_TRUE(back->GetWorkingPath("$Jobs", &text, &timeout, &create));
    EXPECT_EQ(NString::RemoveBOMEncoding(text), "/jobs");
    EXPECT_EQ(timeout, 10);
    EXPECT_TRUE(create);
    ASSERT_TRUE(back->GetWorkingPath("$RemoteColoration", &text, &timeout, &create));
    EXPECT_FALSE(create);
}

// Saving no schemes still produces a file with a HostSettings root. Folders are not created on the
// way: a target in an absent folder gives -43, for a list and for a single scheme.
TEST_F(UXmlRipSettingsTest, WritingEmptyListsAndUnwritablePaths)
{
    std::vector<CRipSettings*> empty;
    ASSERT_EQ(UXmlRipSettings::SaveSettings(empty, NFile(Path("empty.xml"))), 0);
    NXML document;
    ASSERT_TRUE(document.LoadFromFile(Path("empty.xml"), true));
    EXPECT_EQ(document.GetMainKey(), "HostSettings");
    EXPECT_EQ(document.Count(), 1);

    EXPECT_EQ(UXmlRipSettings::SaveSettings(empty, NFile(Path("no/such/folder/x.xml"))), -43);
    CRipSettings s(std::string("S"), nullptr);
    EXPECT_EQ(UXmlRipSettings::SaveSetting(&s, NFile(Path("no/such/folder/x.xml"))), -43);
    EXPECT_EQ(UXmlRipSettings::SaveSetting(&s, NFile(Path("one.xml"))), 0);
    // Built without a name, so the S found after the load has to come from the file.
    CRipSettings back(std::string(), nullptr);
    EXPECT_EQ(UXmlRipSettings::LoadSetting(&back, NFile(Path("one.xml"))), 0);
    EXPECT_EQ(xmlSettingsNameOf(&back), "S");
    EXPECT_TRUE(back == s);
}
