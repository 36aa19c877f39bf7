// CRipSettingsFolderTest.cpp (qorOlderLayer tests)
// The print-scheme folder and the process-wide list with its local and generic schemes.

#include "CRipSettingsFolder.h"

#include "CList.h"
#include "CRipSettings.h"
#include "CStProfileList.h"
#include "CStRipSettingsList.h"
#include "SchemesFixture.h"
#include "URipInk.h"
#include "UXmlRipSettings.h"
#include "NFile.h"
#include "NXML.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

// Strips the byte order mark a stored name may carry, so that results compare with plain literals.
std::string nameOf(CRipSettings* scheme)
{
    std::string name;
    scheme->GetName(&name);
    return NString::RemoveBOMEncoding(name);
}

// The name goes into the attribute unescaped, so it must not contain quotes, ampersands or angle
// brackets.
std::string schemeFile(const std::string& name, const std::string& body = "")
{
    return "<PrintScheme Name=\"" + name + "\">" + body + "</PrintScheme>";
}

// Collects the pointers held in the folder's list, in list order. The tests only look at these
// schemes and never delete them, unlike those that UXmlRipSettings::LoadSettings hands out.
std::vector<CRipSettings*> schemesOf(CRipSettingsFolder& folder)
{
    std::vector<CRipSettings*> schemes;
    CList* list = folder.GetList();
    for (int i = 0; i < list->CountItems(); ++i) {
        CRipSettings* scheme = nullptr;
        // The list copies the bytes of an item to the given address. The items are pointers, so
        // the address of a pointer is passed as a char*.
        list->GetItem(i, reinterpret_cast<char*>(&scheme));
        schemes.push_back(scheme);
    }
    return schemes;
}

// A set makes the checks independent of the order in which the directory was read.
std::set<std::string> namesOf(CRipSettingsFolder& folder)
{
    std::set<std::string> names;
    for (CRipSettings* scheme : schemesOf(folder))
        names.insert(nameOf(scheme));
    return names;
}

} // namespace

// Keeps the scheme files one level below the fixture's own folder. The local settings file is made
// beside the schemes folder, so it still lands inside the fixture's folder but outside the tree
// that is scanned.
class CRipSettingsFolderTest : public SchemesTest
{
protected:
    std::filesystem::path Schemes() const { return folder / "schemes"; }
    // Callers pass nested paths without making the directories first.
    void Write(const std::string& relative, const std::string& text)
    {
        Schemes::WriteFile(Schemes() / relative, text);
    }
};

TEST_F(CRipSettingsFolderTest, ReadsEveryXmlFileBelowTheFolder)
{
    // Two of these files yield a scheme. The extension check takes "XML" as well as "xml" and
    // drops b.txt, c.XML lies two levels down, and neither the unclosed file nor the one without a
    // name stops the others from loading.
    Write("a.xml", schemeFile("A"));
    Write("b.txt", schemeFile("B"));
    Write("sub/deeper/c.XML", schemeFile("C"));
    Write("bad.xml", "<PrintScheme>");
    Write("noname.xml", "<PrintScheme/>");
    // The link leads back to the top of the tree, so a scan that followed it would go round in a
    // circle.
    std::filesystem::create_directory_symlink(Schemes(), Schemes() / "sub" / "loop");

    CRipSettingsFolder schemes(Schemes().string());
    EXPECT_EQ(namesOf(schemes), (std::set<std::string>{"A", "C"}));
    for (CRipSettings* scheme : schemesOf(schemes))
        EXPECT_EQ(scheme->GetSuper(), reinterpret_cast<char*>(&schemes));
    std::string text;
    schemes.GetFolder(&text);
    EXPECT_EQ(text, Schemes().string());

    // A folder that does not exist gives an empty list, and the schemes read before are gone from
    // it.
    schemes.SetFolder(Path("nowhere"), nullptr);
    EXPECT_EQ(schemes.GetList()->CountItems(), 0);
    schemes.SetFolder(std::string(), nullptr);
    schemes.GetFolder(&text);
    EXPECT_EQ(text, "");
}

TEST_F(CRipSettingsFolderTest, SchemesStartFromTheTemplate)
{
    // The file brings one working path and says nothing about format or options, so those must
    // come from the template.
    Write("plain.xml", schemeFile("Plain", "<JobSettings><WorkingPaths><Path var=\"$F\"/>"
                                           "</WorkingPaths></JobSettings>"));
    // Kind 0 has option 1 switched off, which is what the option check further down relies on.
    CRipSettings templateScheme(0, nullptr);
    char png[] = "png";
    templateScheme.SetOutputFormat(png);
    templateScheme.AddWorkingPath("$T", "/t", 1, true);

    CRipSettingsFolder schemes(std::string(""));
    schemes.SetFolder(Schemes().string(), &templateScheme);
    ASSERT_EQ(schemesOf(schemes).size(), 1u);
    CRipSettings* scheme = schemesOf(schemes)[0];
    char text[16];
    scheme->GetOutputFormat(text, sizeof text);
    EXPECT_STREQ(text, "png");
    // A scheme constructed by name alone starts with "lzw", so the empty text shows another
    // starting point.
    scheme->GetOutputCompressionType(text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(scheme->GetOption(1));
    std::string variable;
    // The file's path is added to the template's and does not replace it: "$T" stays at index 0
    // and "$F" follows.
    ASSERT_EQ(scheme->CountWorkingPaths(), 2);
    scheme->GetWorkingPath(0, &variable, nullptr);
    EXPECT_EQ(variable, "$T");
}

TEST_F(CRipSettingsFolderTest, SchemesWhoseProfileIsMissingAreLeftOut)
{
    CStProfileList profiles(false);
    Schemes::WriteProfile(Schemes() / "sub" / "out.icc");
    // The profile name is looked up beside the scheme file. "Kept" finds out.icc in sub, while
    // "Lost" names the same file from the top folder, where there is none.
    Write("sub/kept.xml", schemeFile("Kept", "<OutputProfile Filename=\"out.icc\"/>"));
    Write("lost.xml", schemeFile("Lost", "<OutputProfile Filename=\"out.icc\"/>"));
    CRipSettingsFolder schemes(Schemes().string());
    EXPECT_EQ(namesOf(schemes), (std::set<std::string>{"Kept"}));
}

TEST_F(CRipSettingsFolderTest, SearchByNameAsksTheGenericSchemesFirst)
{
    Write("one.xml", schemeFile("Generic CMYK Inkset"));
    Write("two.xml", schemeFile("Twin"));
    Write("three.xml", schemeFile("twin"));
    // The generic schemes exist only while a service object lives, so it must be made before the
    // searches.
    CStRipSettingsList service;
    CRipSettingsFolder schemes(Schemes().string());
    // With true the generic schemes win even though the folder has a scheme of that name; with
    // false only the folder is searched. Names are compared without regard to case.
    EXPECT_EQ(schemes.SearchByName("generic cmyk inkset", true), CStRipSettingsList::mGenericCMYK);
    CRipSettings* own = schemes.SearchByName("generic cmyk inkset", false);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetSuper(), reinterpret_cast<char*>(&schemes));
    EXPECT_EQ(schemes.SearchByName("GENERIC RGB INKSET", true), CStRipSettingsList::mGenericRGB);
    EXPECT_EQ(schemes.SearchByName("Generic RGB Inkset", false), nullptr);
    EXPECT_EQ(schemes.SearchByName("nothing", true), nullptr);

    // Of two equal names the one met first, which comes first in the list, is found.
    CRipSettings* twin = schemes.SearchByName("TWIN", false);
    // Which file is read first is up to the directory, so the test walks the list to the first
    // match and expects the search to have stopped at the same one.
    for (CRipSettings* scheme : schemesOf(schemes)) {
        if (NString(nameOf(scheme)).CompareNoCase(NString("twin")) == 0) {
            EXPECT_EQ(twin, scheme);
            break;
        }
    }
}

TEST_F(CRipSettingsFolderTest, SavesASchemeAsAFileOfTheFolder)
{
    // Saving does not make the folder; without it the call returns -43, as the end of this test
    // shows.
    std::filesystem::create_directories(Schemes());
    CRipSettingsFolder schemes(Schemes().string());
    CRipSettings proof(std::string("Proof"), nullptr);
    EXPECT_EQ(schemes.SaveSettingsToFolder(&proof), 0);
    EXPECT_TRUE(std::filesystem::exists(Schemes() / "Proof.xml"));
    // Saving writes the file and leaves the list alone. The new scheme appears only after
    // SetFolder has read the folder again.
    EXPECT_EQ(schemes.GetList()->CountItems(), 0);
    schemes.SetFolder(Schemes().string(), nullptr);
    EXPECT_EQ(namesOf(schemes), (std::set<std::string>{"Proof"}));

    // The scheme's name becomes the file name, so a name with a separator, the parent folder or an
    // empty name is refused with -50.
    for (const char* name : {"../escape", "a/b", "..", ""}) {
        SCOPED_TRACE(name);
        CRipSettings bad(std::string(name), nullptr);
        EXPECT_EQ(schemes.SaveSettingsToFolder(&bad), -50);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "escape.xml"));
    CRipSettingsFolder unwritable(Path("missing"));
    EXPECT_EQ(unwritable.SaveSettingsToFolder(&proof), -43);
}

TEST_F(CRipSettingsFolderTest, LocalSettingsFileIsMadeThenRead)
{
    Write("a.xml", schemeFile("A"));
    // The file lies next to the schemes folder, and a trailing slash on the folder must not move
    // it inside.
    const std::string local = CStRipSettingsList::PathLocalSettings(Schemes().string());
    EXPECT_EQ(local, (folder / "KvatLocalHostRipSetting.xml").string());
    EXPECT_EQ(CStRipSettingsList::PathLocalSettings(Schemes().string() + "/"), local);

    {
        // The block ends the service, so the second half starts without any local schemes in
        // memory and has to take them from the file.
        CStRipSettingsList service;
        CStRipSettingsList::SetFolder(Schemes().string(), true);
        ASSERT_TRUE(std::filesystem::exists(local));
        ASSERT_EQ(CStRipSettingsList::CountLocalSettings(), 2);
        // An empty name gives the first local scheme.
        EXPECT_EQ(nameOf(CStRipSettingsList::GetLocalSettings(std::string())), "Local settings");
        EXPECT_EQ(nameOf(CStRipSettingsList::GetLocalSettings(1)), "qorVorsa settings");
        EXPECT_EQ(CStRipSettingsList::GetLocalSettings(2), nullptr);
        EXPECT_EQ(CStRipSettingsList::GetLocalSettings("QORVORSA SETTINGS"),
                  CStRipSettingsList::GetLocalSettings(1));
        // The folder's schemes start from "Local settings".
        CRipSettings* a = CStRipSettingsList::mSettings->SearchByName("A", false);
        ASSERT_NE(a, nullptr);
        // a.xml sets no options. Option 0 on and option 1 off are the values of kind 0, "Local
        // settings".
        EXPECT_TRUE(a->GetOption(0));
        EXPECT_FALSE(a->GetOption(1));

        // Reads the new file directly, apart from the service. These schemes belong to the test,
        // which deletes them below.
        std::vector<CRipSettings*> file;
        ASSERT_EQ(UXmlRipSettings::LoadSettings(file, NFile(local)), 0);
        EXPECT_EQ(file.size(), 2u);
        for (CRipSettings* scheme : file)
            delete scheme;
    }
    {
        // A second call reads the file, here rewritten with one scheme of another name.
        Schemes::WriteFile(local, "<HostSettings>" + schemeFile("Host", "<JobSettings>"
                                  "<ProcessingOptions><CopySource>yes</CopySource>"
                                  "</ProcessingOptions></JobSettings>") + "</HostSettings>");
        CStRipSettingsList service;
        CStRipSettingsList::SetFolder(Schemes().string(), true);
        ASSERT_EQ(CStRipSettingsList::CountLocalSettings(), 1);
        EXPECT_EQ(nameOf(CStRipSettingsList::GetLocalSettings(0)), "Host");
        // The template is now "Host", the one scheme in the file, though it is not called "Local
        // settings". Its CopySource switches on option 1, which was off for the same a.xml in the
        // first half.
        EXPECT_TRUE(CStRipSettingsList::mSettings->SearchByName("A", false)->GetOption(1));
    }
    EXPECT_EQ(CStRipSettingsList::CountLocalSettings(), 0);
}

TEST_F(CRipSettingsFolderTest, WithoutTheLocalFlagOneLocalSchemeAndNoFile)
{
    CStRipSettingsList service;
    CStRipSettingsList::SetFolder(Schemes().string(), false);
    // The repeated call must replace the local scheme, not add a second one.
    CStRipSettingsList::SetFolder(Schemes().string(), false);
    ASSERT_EQ(CStRipSettingsList::CountLocalSettings(), 1);
    EXPECT_EQ(nameOf(CStRipSettingsList::GetLocalSettings(0)), "Local settings");
    EXPECT_FALSE(std::filesystem::exists(folder / "KvatLocalHostRipSetting.xml"));
}

TEST_F(CRipSettingsFolderTest, GenericSchemesLiveWithTheService)
{
    // Held by pointer so that the test can end the last service before its final checks.
    auto first = std::make_unique<CStRipSettingsList>();
    CRipSettings* cmyk = CStRipSettingsList::mGenericCMYK;
    {
        // A second service only raises the count. When it goes, the generic schemes stay at the
        // same address because first still holds them.
        CStRipSettingsList second;
        EXPECT_EQ(CStRipSettingsList::mRefCount, 2);
    }
    ASSERT_EQ(CStRipSettingsList::mGenericCMYK, cmyk);

    struct Ink { const char* shortName; const char* longName; uint8_t rgb[4]; uint8_t cmyk[4]; };
    // Both schemes have the same four inks in the same order. Only the display colours differ:
    // cyan is 0, 181, 255 in RGB and full first channel in CMYK. The fourth RGB byte is 0.
    const Ink inks[] = {
        {"C", "Cyan", {0, 181, 255, 0}, {255, 0, 0, 0}},
        {"M", "Magenta", {255, 0, 255, 0}, {0, 255, 0, 0}},
        {"Y", "Yellow", {255, 255, 0, 0}, {0, 0, 255, 0}},
        {"K", "Black", {0, 0, 0, 0}, {0, 0, 0, 255}},
    };
    qorTypes::TRipInkColors* rgb = CStRipSettingsList::mGenericRGB->GetInkColorsAddr();
    qorTypes::TRipInkColors* cmykInks = cmyk->GetInkColorsAddr();
    EXPECT_EQ(rgb->count, 4);
    EXPECT_EQ(rgb->colorSpace, 0);
    EXPECT_EQ(cmykInks->colorSpace, 2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rgb->id[i], i);
        EXPECT_EQ(rgb->enginePosition[i], i);
        EXPECT_STREQ(rgb->shortName[i], inks[i].shortName);
        EXPECT_STREQ(cmykInks->longName[i], inks[i].longName);
        EXPECT_EQ(std::memcmp(rgb->color[i], inks[i].rgb, 4), 0);
        EXPECT_EQ(std::memcmp(cmykInks->color[i], inks[i].cmyk, 4), 0);
    }
    // Slots from count onwards are marked with 255; index 4 is the first of them.
    EXPECT_EQ(rgb->id[4], 255);
    std::string text;
    cmyk->GetProfileName(&text);
    EXPECT_EQ(text, "Generic CMYK Profile");
    // The RGB scheme also has the CMYK base config.
    CStRipSettingsList::mGenericRGB->GetVantelBaseConfig(&text);
    EXPECT_EQ(text, "VNT_PARAM_CMYK");

    // The last service clears the static pointers, so cmyk must not be used after this line.
    first.reset();
    EXPECT_EQ(CStRipSettingsList::mGenericCMYK, nullptr);
    EXPECT_EQ(CStRipSettingsList::mSettings, nullptr);
}
