// CStPrefColorSettingsTest.cpp (qorOlderLayer tests)
// Colour preferences: defaults, name limits, the standard names, the container items and their
// round trip, the module's default intent; the Pascal-string number helpers.

#include "CStPrefColorSettings.h"
#include "UStr255.h"

#include "CDataContainer.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Checks the colour preferences, which are class-level values shared by all the tests, so the
// fixture resets them before each one. The tests set and read names, colours and intents, write
// them as tagged items into a container, change them and load them back. Another test installs a
// temporary profile and asks which rendering intent a conversion should use by default. The last
// two, without the fixture, check the helpers that turn length-prefixed strings into numbers and
// back.
class CStPrefColorSettingsTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        CStPrefColorSettings::InitPrefColorSettings();
        CStPrefColorSettings::SetSoftproofRenderingIntent(0); // initialisation leaves it
    }
};

// Packs the four characters with the first in the highest byte, so rgPR becomes 0x72675052. The
// parameter type takes exactly four characters and the closing zero; other lengths do not compile.
unsigned int tagOf(const char (&id)[5])
{
    return static_cast<unsigned int>(id[0]) << 24 | id[1] << 16 | id[2] << 8 | id[3];
}

// Returns an item's bytes as a string. size goes in as the room in data and is then used as the
// item's length, so zeros inside the data are kept; a missing item differs from an empty one.
std::string item(CDataContainer& container, const char (&id)[5])
{
    const unsigned int tag = tagOf(id);
    char data[256] = {};
    unsigned int size = sizeof data;
    if (container.GetItemIndexed(tag, 0, 1, data, &size) != 0)
        return "<missing>";
    return std::string(data, size);
}

// The first byte is the length and the text follows it, so no closing zero is needed.
std::string pascalText(const unsigned char* text)
{
    return std::string(reinterpret_cast<const char*>(text) + 1, text[0]);
}

} // namespace

TEST_F(CStPrefColorSettingsTest, DefaultsAndNameLimits)
{
    char name[64];
    CStPrefColorSettings::GetCMYKWorkingProfile(name, sizeof name);
    EXPECT_STREQ(name, "Generic CMYK Profile");
    EXPECT_TRUE(CStPrefColorSettings::GetBlackPtCompensation());
    EXPECT_FALSE(CStPrefColorSettings::GetPreserveColorNumbers());
    unsigned char gamut[4];
    CStPrefColorSettings::GetRGBColorGamut(gamut);
    EXPECT_EQ(gamut[0], 255);
    EXPECT_EQ(gamut[1], 0);

    // 63 characters and the closing zero just fill a 64-byte name.
    std::string longest(63, 'p');
    CStPrefColorSettings::SetRGBWorkingProfile(longest.data());
    char out[80] = "x";
    CStPrefColorSettings::GetRGBWorkingProfile(out, 64);
    EXPECT_EQ(std::string(out), longest);
    CStPrefColorSettings::GetRGBWorkingProfile(out, 63);     // no room for the zero
    EXPECT_STREQ(out, "");
    // One character more leaves no room for the zero. The name becomes empty instead of being cut,
    // and the one set before is gone as well.
    std::string tooLong(64, 'q');
    CStPrefColorSettings::SetRGBWorkingProfile(tooLong.data());
    CStPrefColorSettings::GetRGBWorkingProfile(out, 80);
    EXPECT_STREQ(out, "");
    CStPrefColorSettings::SetRGBWorkingProfile(nullptr);
    CStPrefColorSettings::GetRGBWorkingProfile(nullptr, 80);  // nothing happens

    // Resolving an empty name: spaces without a working profile leave dst alone.
    char dst[64] = "untouched";
    char empty[] = "";
    CStPrefColorSettings::ResolveProfileNames(empty, 1, dst, 64);
    EXPECT_STREQ(dst, "untouched");
    // For space 3 an empty name is replaced by the Lab working profile.
    CStPrefColorSettings::ResolveProfileNames(empty, 3, dst, 64);
    EXPECT_STREQ(dst, "Generic Lab Profile");
    char given[] = "Mine";
    // Mine needs five bytes with its zero, so a size of 4 empties dst instead of leaving Min.
    CStPrefColorSettings::ResolveProfileNames(given, 3, dst, 4);
    EXPECT_STREQ(dst, "");

    char lower[] = "generic cmyk profile";
    char other[] = "Some Printer";
    EXPECT_STREQ(CStPrefColorSettings::PS2CMMProfileNames(lower), "@EuroscaleCoated");
    // EXPECT_EQ compares addresses here: a name without a standard counterpart comes back as the
    // same pointer, not as a copy.
    EXPECT_EQ(CStPrefColorSettings::PS2CMMProfileNames(other), other);
    EXPECT_EQ(CStPrefColorSettings::PS2CMMProfileNames(nullptr), nullptr);
}

TEST_F(CStPrefColorSettingsTest, ContainerItemsAndRoundTrip)
{
    CDataContainer saved(&controller);
    CStPrefColorSettings::GetSettingsAsContainer(&saved);
    EXPECT_EQ(item(saved, "rgPR"), "03030203");
    EXPECT_EQ(item(saved, "rgMR"), "03030203");
    EXPECT_EQ(item(saved, "cmyR"), "03030203");
    EXPECT_EQ(item(saved, "labR"), "02020202");
    // The gamut colour is saved as two hex digits per byte, so 255, 0, 0, 0 becomes FF000000.
    EXPECT_EQ(item(saved, "gClr"), "FF000000");
    // A flag is saved as a letter and its closing zero, two bytes; the explicit length keeps the
    // zero in the expected string.
    EXPECT_EQ(item(saved, "bPtC"), std::string("Y\0", 2));
    // A name is saved as its whole 64-byte field, however short the text is.
    EXPECT_EQ(item(saved, "labP").size(), 64u);

    // Change everything, load the saved defaults back.
    char name[] = "Elsewhere";
    // These setters move the values away from the saved defaults; without them the checks after
    // loading could pass even if nothing was loaded.
    CStPrefColorSettings::SetLabWorkingProfile(name);
    CStPrefColorSettings::SetSoftproofRenderingIntent(-3);
    CStPrefColorSettings::SetShowGamutFromPrinterProfile(true);
    CStPrefColorSettings::SetBlackPtCompensation(false);
    unsigned char blue[4] = {0, 0, 255, 9};
    CStPrefColorSettings::SetRGBColorGamut(blue);
    CStPrefColorSettings::SetSettingsFromContainer(&saved);
    char lab[64];
    CStPrefColorSettings::GetLabWorkingProfile(lab, sizeof lab);
    EXPECT_STREQ(lab, "Generic Lab Profile");
    EXPECT_EQ(CStPrefColorSettings::GetSoftproofRenderingIntent(), 0);
    EXPECT_FALSE(CStPrefColorSettings::GetShowGamutFromPrinterProfile());
    EXPECT_TRUE(CStPrefColorSettings::GetBlackPtCompensation());
    unsigned char gamut[4];
    CStPrefColorSettings::GetRGBColorGamut(gamut);
    EXPECT_EQ(gamut[0], 255);
    EXPECT_EQ(gamut[2], 0);

    // Changed values survive a save and load; a negative proof intent keeps its sign.
    CStPrefColorSettings::SetSoftproofRenderingIntent(-3);
    CStPrefColorSettings::SetRGBColorGamut(blue);
    CDataContainer changed(&controller);
    CStPrefColorSettings::GetSettingsAsContainer(&changed);
    // Going back to the defaults between saving and loading makes sure that the values checked
    // below come from the container. The proof intent needs its own call because the
    // initialisation leaves it alone.
    CStPrefColorSettings::InitPrefColorSettings();
    CStPrefColorSettings::SetSoftproofRenderingIntent(0);
    CStPrefColorSettings::SetSettingsFromContainer(&changed);
    EXPECT_EQ(CStPrefColorSettings::GetSoftproofRenderingIntent(), -3);
    CStPrefColorSettings::GetRGBColorGamut(gamut);
    // All four bytes are compared, so the 9 in the last one must survive as well.
    EXPECT_EQ(std::memcmp(gamut, blue, 4), 0);

    // A missing item keeps the value; any first letter but y reads as false.
    CDataContainer partial(&controller);
    // The size of 4 counts the three letters and the closing zero.
    partial.AddItem(tagOf("pCNm"), 0, "PreserveColorNumbers", const_cast<char*>("yes"), 4, nullptr);
    partial.AddItem(tagOf("prWP"), 0, "ProofWhitePaper", const_cast<char*>("x"), 2, nullptr);
    // The default is true, so a false that is still there after loading shows that the missing
    // item did not bring the default back.
    CStPrefColorSettings::SetBlackPtCompensation(false);
    CStPrefColorSettings::SetSettingsFromContainer(&partial);
    EXPECT_FALSE(CStPrefColorSettings::GetBlackPtCompensation());
    EXPECT_TRUE(CStPrefColorSettings::GetPreserveColorNumbers());
    EXPECT_FALSE(CStPrefColorSettings::GetSoftproofWhitePaper());

    // A 64-byte name without a zero empties the field instead of running past it.
    CDataContainer unterminated(&controller);
    std::string full(64, 'n');
    unterminated.AddItem(tagOf("rgbP"), 0, "RGBProfile", full.data(), 64, nullptr);
    CStPrefColorSettings::SetSettingsFromContainer(&unterminated);
    char rgb[80] = "x";
    CStPrefColorSettings::GetRGBWorkingProfile(rgb, sizeof rgb);
    EXPECT_STREQ(rgb, "");
}

TEST_F(CStPrefColorSettingsTest, DefaultIntentFromTheModule)
{
    char unknown[] = "No Such Profile Anywhere";
    char srgb[] = "Generic sRGB Profile";
    // The destination name matches no profile, so there is no header to ask and the answer falls
    // back to 2.
    EXPECT_EQ(CStPrefColorSettings::GetRenderingIntentForConversion(srgb, 0, unknown, 0), 2);

    // An installed profile whose header asks for absolute colorimetric.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qor-intent-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    // The lookup below goes by name, so the profile needs its own description; the one lcms gives
    // its sRGB profile would not match.
    cmsMLUsetASCII(description, "en", "US", "Intent Three Test");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    // lcms stores its own copy of the tag, so the description can be freed before the profile is
    // saved.
    cmsMLUfree(description);
    cmsSetHeaderRenderingIntent(profile, 3);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, (folder / "three.icc").c_str()));
    cmsCloseProfile(profile);
    const char* previous = std::getenv("QOR_CMM_PROFILE_FOLDERS");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    setenv("QOR_CMM_PROFILE_FOLDERS", folder.c_str(), 1);
    char three[] = "Intent Three Test";
    EXPECT_EQ(CStPrefColorSettings::GetRenderingIntentForConversion(srgb, 0, three, 0), 3);
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (previous != nullptr)
        setenv("QOR_CMM_PROFILE_FOLDERS", saved.c_str(), 1);
    else
        unsetenv("QOR_CMM_PROFILE_FOLDERS");
    std::filesystem::remove_all(folder);
}

TEST(UStr255, HexNumbers)
{
    unsigned char out[256];
    // The second argument counts bytes, not digits: 1 gives two digits, 4 gives eight and 0 gives
    // an empty string.
    UStr255::NumToStringHex(42, 1, out);
    EXPECT_EQ(pascalText(out), "2A");
    UStr255::NumToStringHex(0x1234ABCD, 4, out);
    EXPECT_EQ(pascalText(out), "1234ABCD");
    UStr255::NumToStringHex(5, 0, out);
    EXPECT_EQ(out[0], 0);

    struct Case { const char* text; long expected; };
    // A character that is no hex digit counts as the digit 0, so 1x1 reads as 0x101. Eight digits
    // are taken as a signed 32-bit number, which makes FFFFFFFF -1.
    const Case cases[] = {{"0G", 0}, {"1f", 31}, {"", 0}, {"FFFFFFFF", -1}, {"1x1", 0x101}};
    for (const Case& c : cases) {
        unsigned char text[256];
        text[0] = static_cast<unsigned char>(std::strlen(c.text));
        std::memcpy(text + 1, c.text, text[0]);
        // Starting from 99 shows that the result is written even for an empty string.
        long value = 99;
        UStr255::StringHexToNum(text, &value);
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(UStr255, StringToDouble)
{
    struct Case { const char* text; double expected; };
    // Letters drop out first, and a comma works like a point. In 1.2.3 the fraction is 2, divided
    // by 1000 because 2.3 has three characters, which gives 1.002. In 3.5- it is 5 over 100, and
    // the minus at the end still makes the number negative.
    const Case cases[] = {
        {"12.5", 12.5}, {"12,5", 12.5}, {"a12.5b", 12.5}, {"-3.25", -3.25},
        {"1.2.3", 1.002}, {"", 0.0}, {"abc", 0.0}, {"42", 42.0}, {"-7", -7.0},
        {"3.5-", -3.05},        // every character after the separator counts
    };
    for (const Case& c : cases) {
        unsigned char text[256];
        text[0] = static_cast<unsigned char>(std::strlen(c.text));
        std::memcpy(text + 1, c.text, text[0]);
        double value = 99;
        UStr255::StringToDouble(text, &value);
        EXPECT_DOUBLE_EQ(value, c.expected) << c.text;
    }
}
