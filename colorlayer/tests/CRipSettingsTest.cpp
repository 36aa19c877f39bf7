// CRipSettingsTest.cpp (qorOlderLayer tests)

#include "CRipSettings.h"

#include "CStProfileList.h"
#include "SchemesFixture.h"
#include "URipInk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The UTF-8 byte order mark, three bytes long, which counts towards the field lengths checked
// below.
const std::string kSettingsMark = "\xEF\xBB\xBF";

// Returns the name as stored, with its mark if it has one.
std::string settingsNameOf(CRipSettings& scheme)
{
    std::string name;
    scheme.GetName(&name);
    return name;
}

// Reads the options in index order, so each position in the expected lists below is an option
// number.
std::vector<bool> optionsOf(CRipSettings& scheme)
{
    std::vector<bool> options;
    for (int i = 0; i < CRipSettings::kNumOptions; ++i)
        options.push_back(scheme.GetOption(i));
    return options;
}

} // namespace

using CRipSettingsTest = SchemesTest;

TEST_F(CRipSettingsTest, KindsNameTheSchemeAndSetItsOptions)
{
    struct Case { int kind; const char* name; std::vector<bool> options; };
    // Kinds 0 and 1 are opposites in options 0 to 2. A kind that is not known, above or below the
    // range, gets an empty name and has all three on. Options 3 to 5 are the same throughout.
    const Case cases[] = {
        {0, "Local settings", {1, 0, 0, 1, 0, 1}},
        {1, "qorVorsa settings", {0, 1, 1, 1, 0, 1}},
        {7, "", {1, 1, 1, 1, 0, 1}},
        {-1, "", {1, 1, 1, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        CRipSettings scheme(c.kind, nullptr);
        EXPECT_EQ(settingsNameOf(scheme), c.name);
        EXPECT_EQ(optionsOf(scheme), c.options);
    }
    // The address of the test serves only as a recognisable owner and is never used as text.
    CRipSettings fresh(std::string("x"), reinterpret_cast<char*>(this));
    EXPECT_EQ(fresh.GetClassID(), 0x52705365u);
    EXPECT_EQ(fresh.GetSuper(), reinterpret_cast<char*>(this));
    EXPECT_EQ(fresh.GetVantelVersion(), 1);
    EXPECT_EQ(fresh.GetInkColorsAddr()->count, 0);
    // Ink slots hold 255 until they are filled, even with a count of 0.
    EXPECT_EQ(fresh.GetInkColorsAddr()->id[31], 255);
    EXPECT_EQ(fresh.GetInkColorsAddr()->enginePosition[0], 255);
    char text[32];
    EXPECT_TRUE(fresh.GetOutputCompressionType(text, sizeof text));
    EXPECT_STREQ(text, "lzw");
    EXPECT_TRUE(fresh.GetOutputMultichannelSpace(text, sizeof text));
    EXPECT_STREQ(text, "MULTICHANNEL");
}

TEST_F(CRipSettingsTest, CopyKeepsItsNameAndTakesTheRest)
{
    CRipSettings source(std::string("Source"), nullptr);
    source.SetFilePath("/somewhere/source.xml");
    source.SetSavedDocumentPath("/doc");
    source.SetProfileName("Profile");
    source.AddWorkingPath("$A", "/a", 5, false);
    source.AddWorkingPath("$B", "/b", 10, true);
    source.SetOption(0, false);
    char png[] = "png";
    source.SetOutputFormat(png);

    // The new scheme keeps the name and owner given here. Working paths and options come from the
    // source, while the file path and the saved document path start empty.
    CRipSettings copy(std::string("Copy"), &source, reinterpret_cast<char*>(this));
    EXPECT_EQ(settingsNameOf(copy), "Copy");
    EXPECT_EQ(copy.GetSuper(), reinterpret_cast<char*>(this));
    std::string text;
    copy.GetFilePath(&text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(copy.GetSavedDocumentPath(), "");
    ASSERT_EQ(copy.CountWorkingPaths(), 2);
    std::string variable, url;
    EXPECT_TRUE(copy.GetWorkingPath(1, &variable, &url));
    EXPECT_EQ(variable + url, "$B/b");
    EXPECT_FALSE(copy.GetOption(0));
    // Names and file paths differ here, so neither takes part in the comparison.
    EXPECT_TRUE(copy == source);
    // Assigning a scheme to itself must not clear its working paths before they are copied.
    copy = copy;
    EXPECT_EQ(copy.CountWorkingPaths(), 2);
}

TEST_F(CRipSettingsTest, ComparisonTable)
{
    // The change is a plain function pointer, so the lambdas in the table must not capture
    // anything.
    struct Case { const char* what; void (*change)(CRipSettings&); bool equal; };
    // Profile name and profile file name are compared without regard to case, the base config with
    // it: "P.ICC" equals "p.icc", but "vnt" differs from "VNT".
    const Case cases[] = {
        {"name, paths, file path", [](CRipSettings& s) {
             s.SetName("Other"); s.AddWorkingPath("$X", "/x", 1, true); s.SetFilePath("/f.xml"); },
         true},
        {"profile name case", [](CRipSettings& s) { s.SetProfileName("GENERIC"); }, true},
        {"profile file name case", [](CRipSettings& s) { s.SetProfileFileName("P.ICC"); }, true},
        {"base config case",
         [](CRipSettings& s) { s.SetVantelBaseConfig(std::string("vnt")); }, false},
        {"extra params", [](CRipSettings& s) { s.SetVantelExtraParams(std::string("y")); }, false},
        {"engine space", [](CRipSettings& s) { s.SetVantelSpace(2); }, false},
        {"engine version", [](CRipSettings& s) { s.SetVantelVersion(2); }, false},
        {"display colour byte",
         [](CRipSettings& s) { s.GetInkColorsAddr()->color[0][1] = 9; }, false},
        {"output format", [](CRipSettings& s) { char t[] = "png"; s.SetOutputFormat(t); }, false},
        {"option", [](CRipSettings& s) { s.SetOption(4, true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh pair in which b is a copy of a, so the one change made to
        // b alone decides the result.
        CRipSettings a(std::string("A"), nullptr);
        a.SetProfileName("Generic");
        a.SetProfileFileName("p.icc");
        a.SetVantelBaseConfig(std::string("VNT"));
        // One ink is needed so that the colour byte changed in the table belongs to an ink that is
        // counted.
        qorTypes::TRipInkColors inks = Schemes::Inks(0, {1}, {"C"});
        a.SetInkColors(&inks);
        CRipSettings b(std::string("B"), &a, nullptr);
        c.change(b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_TRUE(b == b);
    }
}

TEST_F(CRipSettingsTest, FixedTextsAndOptionsRefuseWhatDoesNotFit)
{
    CRipSettings scheme(std::string("S"), nullptr);
    // The format and compression fields hold 16 bytes and the multichannel space 32, each with its
    // zero, so 15 and 31 characters are the longest accepted.
    std::string fifteen(15, 'f'), sixteen(16, 's'), thirtyOne(31, 'o'), thirtyTwo(32, 't');
    EXPECT_TRUE(scheme.SetOutputFormat(&fifteen[0]));
    EXPECT_FALSE(scheme.SetOutputFormat(&sixteen[0]));
    EXPECT_FALSE(scheme.SetOutputCompressionType(&sixteen[0]));
    EXPECT_TRUE(scheme.SetOutputMultichannelSpace(&thirtyOne[0]));
    EXPECT_FALSE(scheme.SetOutputMultichannelSpace(&thirtyTwo[0]));
    char out[32] = "unchanged";
    EXPECT_TRUE(scheme.GetOutputFormat(out, 16));
    EXPECT_EQ(std::string(out), fifteen);
    // The 31 characters stored need 32 bytes. The getter refuses and leaves the buffer as it was,
    // still with the fifteen letters of the call before.
    EXPECT_FALSE(scheme.GetOutputMultichannelSpace(out, 31));
    EXPECT_EQ(std::string(out), fifteen);

    // "tif" with its zero just fills four bytes, while "tiff" needs five. The refused call leaves
    // the earlier "tif" in place and does not cut the new text.
    char tif[] = "tif", tiff[] = "tiff", four[4] = {};
    scheme.SetOutputFormat(tif);
    EXPECT_TRUE(scheme.GetOutputFormat(four, 4));
    scheme.SetOutputFormat(tiff);
    EXPECT_FALSE(scheme.GetOutputFormat(four, 4));
    EXPECT_STREQ(four, "tif");

    // Valid options are 0 to 5. GetOption gives false outside that range, which looks the same as
    // an option that is off; only the result of SetOption tells them apart.
    EXPECT_FALSE(scheme.SetOption(6, false));
    EXPECT_FALSE(scheme.SetOption(-1, false));
    EXPECT_FALSE(scheme.GetOption(6));
    EXPECT_TRUE(scheme.SetOption(5, false));
    EXPECT_FALSE(scheme.GetOption(5));
}

TEST_F(CRipSettingsTest, BaseConfigAsMarkedCText)
{
    CRipSettings scheme(std::string("S"), nullptr);
    scheme.SetVantelBaseConfig(std::string("VNT_PARAM_CMYK"));
    // The text needs 18 bytes: 3 for the mark, 14 characters and the zero. One byte less is
    // refused and nothing is written.
    char small[17];
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(scheme.GetVantelBaseConfig(small, sizeof small));
    EXPECT_EQ(small[0], 'x');
    char fits[18];
    ASSERT_TRUE(scheme.GetVantelBaseConfig(fits, sizeof fits));
    // The config was set without a mark, yet the C text starts with one.
    EXPECT_EQ(std::string(fits, sizeof fits),
              kSettingsMark + "VNT_PARAM_CMYK" + std::string(1, '\0'));
}

TEST_F(CRipSettingsTest, WorkingPathsByIndexAndVariable)
{
    CRipSettings scheme(std::string("S"), nullptr);
    // The same variable may be added twice. Both entries stay, and the search by variable returns
    // the first.
    scheme.AddWorkingPath("$V", "/first", 3, false);
    scheme.AddWorkingPath("$V", "/second", 4, true);
    scheme.AddWorkingPath(kSettingsMark + "$M", "/marked", 5, true);
    // These start with values other than the expected ones, so each check shows that the call
    // wrote its output.
    std::string url = "-";
    int timeout = 0;
    bool create = true;
    EXPECT_TRUE(scheme.GetWorkingPath("$V", &url, &timeout, &create));
    EXPECT_EQ(url, "/first");
    EXPECT_EQ(timeout, 3);
    EXPECT_FALSE(create);
    EXPECT_TRUE(scheme.GetWorkingPath("$M", &url, nullptr, nullptr));   // texts, not bytes
    EXPECT_EQ(url, "/marked");
    // Unlike scheme names, variables are matched with regard to case.
    EXPECT_FALSE(scheme.GetWorkingPath("$v", &url, nullptr, nullptr));
    std::string variable = "keep";
    // An index outside the list returns false and leaves the outputs alone. The three paths have
    // indexes 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(scheme.GetWorkingPath(3, &variable, &url));
    EXPECT_FALSE(scheme.GetWorkingPath(-1, &variable, &url));
    EXPECT_EQ(variable, "keep");
}

TEST_F(CRipSettingsTest, StreamFormRoundTrips)
{
    // The stored name is 10 bytes long: 3 for the mark, 2 for the accented letter and 5 for the
    // others.
    CRipSettings scheme(std::string(kSettingsMark + "Sch\xC3\xA9ma"), nullptr);
    scheme.SetProfileName("Roman");
    scheme.SetProfileFileName(kSettingsMark + std::string(400, 'p')); // cut to 287 bytes
    scheme.SetVantelBaseConfig(std::string("VNT_PARAM_CMYK"));
    // Longer than its field, so it is cut to 255 bytes and a zero.
    scheme.SetVantelExtraParams(std::string(300, 'e'));
    qorTypes::TRipInkColors inks = Schemes::Inks(2, {1, 2}, {"C", "M"});
    scheme.SetInkColors(&inks);
    ASSERT_EQ(scheme.GetStreamSize(), 4824);

    // The filler shows up in any byte that should be zero but was not written, such as the last
    // 1072.
    std::vector<char> stream(4824, '\x55');
    EXPECT_EQ(scheme.SaveToStream(stream.data()), 0);
    EXPECT_EQ(std::string(stream.data(), 4), std::string("\x00\x01\x00\x00", 4));
    EXPECT_EQ(std::string(stream.data() + 4, 10), kSettingsMark + "Sch\xC3\xA9ma");
    // The profile file name field runs from 580 to 867, which is 288 bytes with the zero last. The
    // next field starts at 868 and ends with its zero 255 bytes later.
    EXPECT_EQ(stream[580 + 287], '\0');
    EXPECT_EQ(stream[868 + 255], '\0');
    // The ink table is stored as its plain memory image, so the layout of TRipInkColors is part of
    // the stream form.
    EXPECT_EQ(std::memcmp(stream.data() + 1380, &inks, sizeof inks), 0);
    EXPECT_EQ(std::vector<char>(stream.begin() + 3752, stream.end()), std::vector<char>(1072, 0));

    CRipSettings loaded(std::string(), nullptr);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 4823), -36);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 4824), 0);
    EXPECT_EQ(settingsNameOf(loaded), settingsNameOf(scheme));
    std::string text;
    loaded.GetProfileFileName(&text);
    // The cut counts the mark too: 3 + 284 = 287 bytes.
    EXPECT_EQ(text, kSettingsMark + std::string(284, 'p'));
    loaded.GetVantelExtraParams(&text);
    EXPECT_EQ(text, std::string(255, 'e'));
    EXPECT_TRUE(URipInk::IsEqual(loaded.GetInkColorsAddr(), &inks));
    std::vector<char> again(4824);
    loaded.SaveToStream(again.data());
    // Texts cut once stay the same when they are saved again, so the second stream matches the
    // first byte for byte.
    EXPECT_EQ(again, stream);
}

TEST_F(CRipSettingsTest, RetainProfileOpensTheProfileBesideTheFile)
{
    CStProfileList profiles(false);
    Schemes::WriteProfile(folder / "out.icc");
    TProfileDesc found;
    // The profile must be unknown at first; otherwise finding it later would not prove that
    // RetainProfile opened it.
    EXPECT_FALSE(CStProfileList::GetProfileItemByName("sRGB built-in", &found, false, 16));
    CRipSettings scheme(std::string("S"), nullptr);
    // scheme.xml itself is never written. Its path only tells where to look for the profile.
    scheme.SetFilePath(Path("scheme.xml"));
    // Having no profile to open counts as success, while a named one that is absent gives -43.
    EXPECT_EQ(scheme.RetainProfile(), 0);             // no profile named

    scheme.SetProfileFileName("missing.icc");
    EXPECT_EQ(scheme.RetainProfile(), -43);

    scheme.SetProfileFileName("out.icc");
    EXPECT_EQ(scheme.RetainProfile(), 0);
    ASSERT_TRUE(CStProfileList::GetProfileItemByName("sRGB built-in", &found, false, 16));
    EXPECT_NE(std::string(found.path).find(Path("out.icc")), std::string::npos);

    // A copy holds a profile of its own; the source may go first.
    auto source = std::make_unique<CRipSettings>(std::string("T"), nullptr);
    source->SetFilePath(Path("scheme.xml"));
    source->SetProfileFileName("out.icc");
    ASSERT_EQ(source->RetainProfile(), 0);
    CRipSettings copy(std::string("C"), source.get(), nullptr);
    // The copy outlives its source here, so it must not depend on a profile that the source lets
    // go.
    source.reset();
    // A copy starts without a file path, so "out.icc" can no longer be looked up beside a scheme
    // file. SetFilePath has to come before RetainProfile on a copy.
    EXPECT_EQ(copy.RetainProfile(), -43);             // the copy has no file path
}
