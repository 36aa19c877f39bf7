// CLayoutFilterColorItemTest.cpp (qorOlderLayer tests)
// Swatch items: defaults and options, values with their profile snapshots, painting and band
// filtering checked on pixels, and flavors through a data container.

#include "CDataContainer.h"
#include "CLayoutFilterColorItem.h"
#include "CNewDataController.h"
#include "CProfileInfo.h"
#include "BandFixture.h"
#include "CProofingInfo.h"
#include "LayoutTestSupport.h"
#include "SwatchTestSupport.h"
#include "ULayoutFilterColorDrawer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// fontconfig, under the drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its exact name, hence the C linkage and the default
    // visibility. The returned text holds one pattern per line, and a leak whose stack matches a
    // pattern is left out of the report.
    return "leak:libfontconfig.so\n";
}

namespace {

// Tags under which values lie in a data container. The tests count and add items by these numbers,
// so they must equal the tags that AddFlavors writes and ReciveFlavors looks for.
const uint32_t kPath = 0x70617468;
const uint32_t kProfileName = 0x66765066;
const uint32_t kRGB = 0x66524742;
const uint32_t kCMYK = 0x66434D59;
const uint32_t kGradientLab = 0x674C6162;
const uint32_t kAltGradientGray = 0x72477279;

// Byte 0 is the length and the characters start at byte 1. The length alone bounds the copy, so
// the buffer needs no terminator.
std::string text(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

// Turns a string into a length-prefixed buffer for setters that take one. In calls like
// SetFieldName(*Pascal("Swatch")) the buffer lives only until the end of the statement, so the
// pointer must not be kept.
struct Pascal
{
    explicit Pascal(const std::string& s)
    {
        // The length has to fit one byte and the text the 255 bytes after it, so callers pass at
        // most 255 characters.
        bytes[0] = static_cast<unsigned char>(s.size());
        std::memcpy(bytes + 1, s.data(), s.size());
    }
    unsigned char* operator*() { return bytes; }
    unsigned char bytes[256] = {};
};

// Fixture with one swatch that belongs to no container. The last gap colour is static and would
// carry over from one test to the next, so it is reset both before and after each test.
class SwatchItem : public ::testing::Test
{
protected:
    void SetUp() override { CLayoutFilterColorItem::ResetGapLastColor(); }
    void TearDown() override { CLayoutFilterColorItem::ResetGapLastColor(); }

    // Passes writable, zero-terminated copies, because SetOptionValue takes non-const pointers.
    // The length given excludes the terminator.
    unsigned char Option(const std::string& name, const std::string& value)
    {
        std::vector<char> n(name.begin(), name.end());
        n.push_back(0);
        std::vector<char> v(value.begin(), value.end());
        v.push_back(0);
        return item.SetOptionValue(n.data(), v.data(), static_cast<int>(value.size()), nullptr);
    }

    // A 30 x 40 pt swatch at (10, 20) with a 2 pt border, drawn at 72 ppi.
    void Place()
    {
        // The pair in the comment above is (top, left), while Sheet::At takes x first. At scale 1
        // the swatch therefore spans x 20 to 50 and y 10 to 50.
        item.SetTopPt(10, 1);
        item.SetLeftPt(20, 1);
        item.SetWidthPt(30, 1);
        item.SetHeightPt(40, 1);
        item.SetBorderWidthPt(2, 1);
        item.SetBorderHeightPt(2, 1);
    }

    // Members are built in this order and destroyed in reverse, so the converter and the
    // controller exist before the item that is given the controller's address, and outlive it.
    TintConverter converter;
    CNewDataController mc;
    CLayoutFilterColorItem item{&mc, nullptr, nullptr};
};

} // namespace

TEST_F(SwatchItem, NewItemHasTheSwatchDefaults)
{
    // Both start at values that differ from the defaults, 0 against 0xFF and 9 against 0, so a
    // getter that wrote nothing would fail the checks.
    unsigned char colour[4] = {};
    unsigned char kind = 9;
    item.GetFieldAsFilterColor(colour, &kind, nullptr, 0);
    EXPECT_EQ(item.GetFieldType(), 100);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(std::vector<unsigned char>(colour, colour + 4),
              std::vector<unsigned char>(4, 0xFF));
    EXPECT_EQ(item.GetModeUse(), 0);
    EXPECT_TRUE(item.HaveCaption());
    EXPECT_EQ(item.GetArrangement(), 2);
    EXPECT_EQ(item.GetColorSpaceComposition(), -1);
    EXPECT_FALSE(item.IsGapEnable());
    EXPECT_EQ(item.GetRateType(), 3);
    EXPECT_EQ(item.GetClassID(), 0x4C494320u);
    const int count = item.GetInkLevelsAddr()->count;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(item.GetInkLevelsAddr()->inkID[31], 255);
    EXPECT_EQ(item.GetInkColorsAddr()->enginePosition[0], 255);
    char name[33] = {};
    // The last valid index is GetMaxOptions() - 1. An option added behind RATE= would move it and
    // break this check.
    ASSERT_TRUE(item.GetOptionName(item.GetMaxOptions() - 1, name));
    EXPECT_STREQ(name, "RATE=");
}

// Words match by case and in full. A rejected word leaves the setting as it was, and NATIVE also
// reads back as space -1, so only the drawing can tell NATIVE from a rejected word.
TEST_F(SwatchItem, EnumeratedOptionsTakeOnlyExactWords)
{
    struct Case
    {
        const char* value;
        short space;
        unsigned char composition;
    };
    for (const Case& c : {Case{"rgb", -1, 0}, Case{"RGBX", -1, 0}, Case{"RGB", 0, 1},
                          Case{"NATIVE", -1, 1}, Case{"XYZ", 6, 1}}) {
        // A new item for each word, so that a setting accepted earlier cannot hide a word that was
        // ignored.
        CLayoutFilterColorItem fresh(&mc, nullptr, nullptr);
        std::string value = c.value;
        std::vector<char> v(value.begin(), value.end());
        v.push_back(0);
        char option[] = "COMPOSITION=";
        // The result is 1 for the rejected words too, so it does not tell whether the value was
        // taken. The space and the pixels below do.
        EXPECT_EQ(fresh.SetOptionValue(option, v.data(), static_cast<int>(value.size()), nullptr),
                  1);
        EXPECT_EQ(fresh.GetColorSpaceComposition(), c.space) << c.value;
        // Composition 1 writes the values instead of filling the white swatch.
        fresh.SetTopPt(10, 1);
        fresh.SetLeftPt(20, 1);
        fresh.SetWidthPt(60, 1);
        fresh.SetHeightPt(60, 1);
        Sheet sheet(100, 100);
        fresh.DrawSelf(sheet.drawer, 1);
        EXPECT_GT(sheet.Inked(), 0) << c.value;
        // The item spans x 20 to 80 and y 10 to 70, so (75, 65) lies 5 pixels inside the bottom
        // right corner. A filled swatch makes it white; the written values do not.
        EXPECT_EQ(sheet.At(75, 65) == Opaque(255, 255, 255), c.composition == 0) << c.value;
    }
    // A lower-case h also returns 1 but leaves the default arrangement 2 in place; H sets 1.
    EXPECT_EQ(Option("ARRANGE=", "h"), 1);
    EXPECT_EQ(item.GetArrangement(), 2);
    Option("ARRANGE=", "H");
    EXPECT_EQ(item.GetArrangement(), 1);
    // Yes switches its flag on, while an unknown word leaves the other flag at 0.
    Option("COMPCOMPACT=", "Yes");
    Option("COMPPERCENT=", "maybe");
    EXPECT_EQ(item.GetCompositionCompact(), 1);
    EXPECT_EQ(item.GetCompositionPercent(), 0);
    Option("GAP_WIDTH=", "4.5");
    Option("GAP_DELTA=", "35");
    EXPECT_TRUE(item.IsGapEnable());
}

TEST_F(SwatchItem, RateTakesALetterOrScales)
{
    // The size must be set before the numeric rate, which acts on it as a percentage: 10 * 150 /
    // 100 = 15. A letter such as S picks a rate type instead, and a number puts the type back to
    // 0.
    item.SetFontSize(10, 1);
    Option("RATE=", "S");
    EXPECT_EQ(item.GetRateType(), 1);
    Option("RATE=", "150");
    EXPECT_EQ(item.GetRateType(), 0);
    EXPECT_EQ(item.GetFontSize(1), 15);
}

// Overlong texts meet two different rules here. Separator and configuration texts are cut to what
// fits, whereas a profile name that does not fit is dropped and reads back empty.
TEST_F(SwatchItem, FixedTextsAreCutToTheirFields)
{
    // 40 characters go in and 33 are kept; the length byte shrinks with the text.
    item.SetCompositionSeparator(*Pascal(std::string(40, '-')));
    unsigned char separator[256] = {};
    item.GetCompositionSeparator(separator);
    EXPECT_EQ(separator[0], 33);

    std::string longText(300, 'b');
    // 300 characters are cut to 255 and still end in a zero. The null second text reads back as an
    // empty string, not as a null pointer.
    item.SetVantelConfig(3, 2, longText.data(), nullptr);
    EXPECT_EQ(std::strlen(item.GetVantelBaseConfigAddr()), 255u);
    EXPECT_STREQ(item.GetVantelExtraParamsAddr(), "");

    unsigned char colour[4] = {1, 2, 3, 4};
    char profile[] = "TenLetters";
    item.SetFieldAsFilterColor(colour, 2, profile, nullptr, nullptr);
    // The buffer starts as "xx" so that an empty result proves a write. With room for 3 bytes the
    // ten-letter name is replaced by an empty text, not shortened.
    char name[64] = "xx";
    item.GetFieldAsFilterColor(colour, nullptr, name, 3);
    EXPECT_STREQ(name, "");
    item.GetFieldAsFilterColor(colour, nullptr, name, 64);
    EXPECT_STREQ(name, "TenLetters");

    std::string tooLong(65, 'p');
    // This call follows a valid name. The 65-character name clears the stored "TenLetters" instead
    // of leaving it there.
    item.SetFieldAsFilterColor(colour, 2, tooLong.data(), nullptr, nullptr);
    item.GetFieldAsFilterColor(colour, nullptr, name, 64);
    EXPECT_STREQ(name, "");
}

// Checks a swatch that carries a profile, a proofing profile and a gap all at once. The pixels
// show which colour goes to which part, and the converter's record shows what was asked of it.
TEST_F(SwatchItem, DrawingPaintsTheSwatchWithItsSnapshots)
{
    Place();
    CProfileInfo profile(nullptr);
    char profileName[] = "Tint";
    profile.SetProfileName(profileName);
    profile.SetColorSpace(0);
    CProofingInfo proofing(nullptr);
    char proofName[] = "Proof";
    proofing.SetProfileName(proofName);
    unsigned char colour[4] = {255, 0, 0, 0};
    char colourProfile[] = "Source";
    item.SetFieldAsFilterColor(colour, 0, colourProfile, &profile, &proofing);
    Option("GAP_WIDTH=", "3");
    Option("GAP_DELTA=", "12");
    // The last swatch was this colour: a strip of 3 pt at scale 2 on the left.
    unsigned char lab[4] = {255, 0, 0, 0};
    // ConvertColor works in place: lab enters as RGB red (space 0) and leaves as Lab (space 3). It
    // comes from the same colour as the swatch, so the distance is 0 and within the delta of 12.
    ASSERT_TRUE(CStConvertColor::ConvertColor(lab, 0, 3, nullptr, nullptr, -1, -1, nullptr, -1,
                                              -1, false, -1, nullptr));
    CLayoutFilterColorItem::SetGapLastColor(lab);

    // At scale 2 the swatch covers (20, 40) - (100, 100); the frame lies on its edge.
    Sheet sheet(110, 110);
    item.DrawSelf(sheet.drawer, 2);
    // The left edge is 20 * 2 = 40 and the strip is 3 * 2 = 6 pixels wide, so it covers x 40 to
    // 45. At x = 47 the plain colour shows.
    EXPECT_EQ(sheet.At(41, 30), Opaque(0, 0, 0));           // gap strip, black on a light red
    EXPECT_EQ(sheet.At(45, 30), Opaque(0, 0, 0));
    EXPECT_EQ(sheet.At(47, 30), Opaque(255, 0, 0));
    EXPECT_EQ(sheet.At(96, 94), Opaque(0, 200, 0));         // the colour in the target profile
    // Frame pixels at the first and last position of the swatch. Right and bottom edges are
    // exclusive, so (99, 99) is painted and (100, 100) is not.
    EXPECT_EQ(sheet.At(40, 20), Opaque(0, 0, 0));
    EXPECT_EQ(sheet.At(99, 99), Opaque(0, 0, 0));
    EXPECT_EQ(sheet.At(100, 100), Argb{});
    EXPECT_EQ(sheet.At(39, 60), Argb{});
    // A proofing profile was handed over with the colour, yet this drawing asked the converter for
    // no proof.
    EXPECT_TRUE(converter.proofs.empty());
}

TEST_F(SwatchItem, DisabledDrawSkipsOneSwatchAndHiddenDrawsNothing)
{
    Place();
    {
        Sheet sheet(60, 60);
        // The skip lasts for one DrawSelf and then clears itself: the second call on the same
        // sheet fills the swatch with no call to switch drawing back on.
        item.DisableTemporalDraw();
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(30, 30), Argb{});
        EXPECT_EQ(sheet.At(20, 10), Opaque(0, 0, 0));       // the frame alone
        item.DrawSelf(sheet.drawer, 1);
        EXPECT_EQ(sheet.At(30, 30), Opaque(255, 255, 255));
    }

    Sheet other(60, 60);
    // Hiding goes further than the skip above, as the frame is left out too. Filtering still
    // returns 0 but writes no byte into the band.
    item.Hide();
    item.DrawSelf(other.drawer, 1);
    EXPECT_EQ(other.Inked(), 0);
    TestBand band(60, 60, 3);
    EXPECT_EQ(item.FilterSelf({0, 0, 60, 60}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(band.bytes, std::vector<uint8_t>(band.bytes.size(), 0));
}

TEST_F(SwatchItem, PathModeDrawsTheSharedImage)
{
    LayoutTempFolder folder;
    // Nothing passes the reader to the item, yet its paths list records what drawing reads. It has
    // to exist before the picture is drawn.
    FilePictureReader reader;
    const std::string picture = folder.path + "/a.pic";
    FilePictureReader::Write(picture, 0, 0, 255, 4, 3);
    Place();
    // Setting a path by option changes both the mode, to 1, and the field type, from 100 to 130.
    Option("PATH=", picture);
    EXPECT_EQ(item.GetModeUse(), 1);
    EXPECT_EQ(item.GetFieldType(), 130);
    unsigned char path[256];
    item.GetFieldAsPath(path);
    EXPECT_EQ(text(path), picture);
    // The picture lies where its own item places it; no swatch is filled.
    Sheet sheet(60, 60);
    item.DrawSelf(sheet.drawer, 1);
    // The picture is 4 x 3 pixels, so (3, 2) is its last pixel and (4, 0) the first beyond it.
    // (30, 30) lies within the swatch set by Place and stays unpainted.
    EXPECT_EQ(sheet.At(0, 0), Opaque(0, 0, 255));
    EXPECT_EQ(sheet.At(3, 2), Opaque(0, 0, 255));
    EXPECT_EQ(sheet.At(4, 0), Argb{});
    EXPECT_EQ(sheet.At(30, 30), Argb{});
    ASSERT_EQ(reader.paths.size(), 1u);
    EXPECT_EQ(reader.paths[0], picture);
    // Filtering paints nothing for an image.
    TestBand band(60, 60, 3);
    EXPECT_EQ(item.FilterSelf({0, 0, 60, 60}, &band.rect, 3, 0, 1, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(band.bytes, std::vector<uint8_t>(band.bytes.size(), 0));

    // A path whose file is missing is kept; drawing shows nothing of it.
    EXPECT_EQ(item.SetFilePath(folder.path + "/other.pic"), 0);
    item.GetFieldAsPath(path);
    EXPECT_EQ(text(path), folder.path + "/other.pic");
    Sheet empty(60, 60);
    item.DrawSelf(empty.drawer, 1);
    EXPECT_EQ(empty.At(0, 0), Argb{});
}

TEST_F(SwatchItem, FilteringInsetsTheBorderAndAddsTheOrigin)
{
    Place();
    Option("GAP_HEIGHT=", "2");
    unsigned char colour[4] = {0, 0, 255, 0};
    item.SetFieldAsFilterColor(colour, 2, nullptr, nullptr, nullptr);
    // A CMYK band (mode 4) of the same space takes the bytes as they are; the swatch lies at
    // (12, 22) - (48, 48) inside its border, moved by the origin (5, 7).
    TestBand band(60, 60, 4);
    // The origin is static and given x first: x moves from 22-48 to 27-53 and y from 12-48 to
    // 19-55. It is set back to 0 right after the call, or it would shift later filtering.
    CLayoutElement::SetGlobalFilterOriginPt(5, 7, 1);
    char profile[] = "Band";
    EXPECT_EQ(item.FilterSelf({0, 0, 60, 60}, &band.rect, 4, 9, 1, profile, 1, 2, 1), 0);
    CLayoutElement::SetGlobalFilterOriginPt(0, 0, 1);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 60; ++x) {
            // The size is 30 - 2 * 2 = 26 by 40 - 2 * 2 = 36 pixels, so the gap height set above
            // takes nothing away from the filtered area.
            const bool inside = y >= 19 && y < 55 && x >= 27 && x < 53;
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(band.at(x, y, k), inside ? colour[k] : 0) << x << "," << y;
        }
    }
    // A composition filters nothing.
    Option("COMPOSITION=", "CMYK");
    TestBand untouched(60, 60, 4);
    item.FilterSelf({0, 0, 60, 60}, &untouched.rect, 4, 9, 1, profile, 1, 2, 1);
    EXPECT_EQ(untouched.bytes, std::vector<uint8_t>(untouched.bytes.size(), 0));
}

TEST_F(SwatchItem, FlavorsCarryColourProfileNameAndPath)
{
    unsigned char colour[4] = {1, 2, 3, 4};
    char name[] = "Coated";
    item.SetFieldName(*Pascal("Swatch"));
    item.SetFieldAsFilterColor(colour, 2, name, nullptr, nullptr);
    CDataContainer container(&mc);
    // The kind picks the tag: kind 2 is stored under the CMYK tag, with the profile name as a
    // second item of its own.
    EXPECT_EQ(item.AddFlavors(&container, {0, 0}), 0);
    EXPECT_EQ(container.CountItems(kCMYK, 0), 1);
    EXPECT_EQ(container.CountItems(kProfileName, 0), 1);
    EXPECT_TRUE(item.IsAvailableFlavor(&container, 0, {0, 0}));

    // A new item as receiver, so colour, kind and name can only have come from the container.
    CLayoutFilterColorItem copy(&mc, nullptr, nullptr);
    copy.ReciveFlavors(&container, 0, {0, 0}, 1);
    unsigned char got[4] = {};
    unsigned char kind = 0;
    char gotName[65] = {};
    copy.GetFieldAsFilterColor(got, &kind, gotName, 65);
    EXPECT_EQ(std::memcmp(got, colour, 4), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_STREQ(gotName, "Coated");

    // Mode 1 sends the path alone; a path received sets type 130 and mode 1.
    CDataContainer paths(&mc);
    item.SetFieldAsPath(*Pascal("/x/y.tif"));
    item.AddFlavors(&paths, {0, 0});
    EXPECT_EQ(paths.CountItems(kPath, 0), 1);
    EXPECT_EQ(paths.CountItems(kCMYK, 0), 0);
    copy.ReciveFlavors(&paths, 0, {0, 0}, 1);
    EXPECT_EQ(copy.GetFieldType(), 130);
    EXPECT_EQ(copy.GetModeUse(), 1);
    unsigned char path[256];
    copy.GetFieldAsPath(path);
    EXPECT_EQ(text(path), "/x/y.tif");

    // A stored path shorter than its length byte claims is cut to what is there.
    CDataContainer shortPath(&mc);
    // The item is 4 bytes long, so 3 remain after the length byte. The claimed 200 is cut to those
    // 3, which gives "abc" and avoids reading past the stored data.
    unsigned char claimed[4] = {200, 'a', 'b', 'c'};
    int index = 0;
    shortPath.AddItem(kPath, 0, "p", reinterpret_cast<char*>(claimed), 4, &index);
    copy.ReciveFlavors(&shortPath, 0, {0, 0}, 1);
    copy.GetFieldAsPath(path);
    EXPECT_EQ(text(path), "abc");

    CDataContainer empty(&mc);
    EXPECT_FALSE(item.IsAvailableFlavor(&empty, 0, {0, 0}));
}

TEST_F(SwatchItem, GradientFlavorsGiveToneZeroAndBitSevenPrefersTheAlternative)
{
    // The first byte of a stored gradient is the first component of tone 0. The two buffers differ
    // there, 50 and 77, so the value received reveals which one was used.
    std::vector<unsigned char> lab(1504, 0);
    lab[0] = 50;
    std::vector<unsigned char> gray(1504, 0);
    gray[0] = 77;
    CDataContainer container(&mc);
    int index = 0;
    container.AddItem(kGradientLab, 0, "g", reinterpret_cast<char*>(lab.data()), 1504, &index);
    container.AddItem(kAltGradientGray, 0, "g", reinterpret_cast<char*>(gray.data()), 1504,
                      &index);
    EXPECT_TRUE(item.IsAvailableFlavor(&container, 0, {0, 0}));

    struct Case
    {
        unsigned short flavor;
        unsigned char kind;
        unsigned char tone0;
    };
    // Both gradients are in the container, so only the flavor decides: 0 takes the Lab one as kind
    // 3, and 0x80, with bit 7 set, the alternative gray one as kind 4.
    for (const Case& c : {Case{0, 3, 50}, Case{0x80, 4, 77}}) {
        CLayoutFilterColorItem swatch(&mc, nullptr, nullptr);
        swatch.ReciveFlavors(&container, c.flavor, {0, 0}, 1);
        unsigned char got[4] = {};
        unsigned char kind = 0;
        swatch.GetFieldAsFilterColor(got, &kind, nullptr, 0);
        EXPECT_EQ(kind, c.kind) << c.flavor;
        EXPECT_EQ(got[0], c.tone0) << c.flavor;
    }

    // A colour tag wins over gradients; a field of another type takes nothing but a path.
    unsigned char rgb[4] = {9, 8, 7, 6};
    container.AddItem(kRGB, 0, "c", reinterpret_cast<char*>(rgb), 4, &index);
    CLayoutFilterColorItem swatch(&mc, nullptr, nullptr);
    // The flavor still asks for the alternative gradient, but the RGB colour is taken: 9, not 77.
    swatch.ReciveFlavors(&container, 0x80, {0, 0}, 1);
    unsigned char got[4] = {};
    swatch.GetFieldAsFilterColor(got, nullptr, nullptr, 0);
    EXPECT_EQ(got[0], 9);
    // With type 19 the swatch ignores the CMYK item and keeps its first component at 9, not 1.
    swatch.SetFieldType(19);
    CDataContainer other(&mc);
    unsigned char cmyk[4] = {1, 1, 1, 1};
    other.AddItem(kCMYK, 0, "c", reinterpret_cast<char*>(cmyk), 4, &index);
    swatch.ReciveFlavors(&other, 0, {0, 0}, 1);
    swatch.GetFieldAsFilterColor(got, nullptr, nullptr, 0);
    EXPECT_EQ(got[0], 9);
    // A short colour item sets nothing.
    CDataContainer shortOne(&mc);
    // A length of 2 is stored although the buffer has 4 bytes. A colour needs all four, so the new
    // item keeps its white default.
    shortOne.AddItem(kRGB, 0, "c", reinterpret_cast<char*>(cmyk), 2, &index);
    CLayoutFilterColorItem fresh(&mc, nullptr, nullptr);
    fresh.ReciveFlavors(&shortOne, 0, {0, 0}, 1);
    fresh.GetFieldAsFilterColor(got, nullptr, nullptr, 0);
    EXPECT_EQ(got[0], 0xFF);
}

TEST_F(SwatchItem, CloneCopiesTheValueButNotInksOrSkip)
{
    unsigned char colour[4] = {5, 6, 7, 8};
    item.SetFieldAsFilterColor(colour, 1, nullptr, nullptr, nullptr);
    // Values other than the defaults 2 and 3, so equal values in the clone prove a copy. Ink
    // support and the configuration are set for the opposite reason: the clone must not show them.
    item.SetArrangement(1);
    item.SetRateType(4);
    item.SetInkSupported(true);
    item.SetVantelConfig(2, 1, nullptr, nullptr);
    Option("GAP_WIDTH=", "2");
    Option("GAP_DELTA=", "7");
    std::unique_ptr<CLayoutElement> clone(item.Clone(nullptr));
    auto* copy = static_cast<CLayoutFilterColorItem*>(clone.get());
    unsigned char got[4] = {};
    unsigned char kind = 0;
    copy->GetFieldAsFilterColor(got, &kind, nullptr, 0);
    EXPECT_EQ(std::memcmp(got, colour, 4), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(copy->GetArrangement(), 1);
    EXPECT_EQ(copy->GetRateType(), 4);
    EXPECT_FALSE(copy->IsInkSupported());
    EXPECT_EQ(copy->GetVantelVersion(), 0);
    // The last colour lies 10 from the clone's: within the default delta of 20, not within 7.
    unsigned char rgb[4] = {5, 6, 7, 8};
    // Turns the HSB colour (kind 1) into the RGB bytes that the drawing is expected to show.
    ASSERT_TRUE(CStConvertColor::ConvertColor(rgb, 1, 0, nullptr, nullptr, -1, -1, nullptr, -1,
                                              -1, false, -1, nullptr));
    unsigned char lab[4] = {5, 6, 7, 8};
    ASSERT_TRUE(CStConvertColor::ConvertColor(lab, 1, 3, nullptr, nullptr, -1, -1, nullptr, -1,
                                              -1, false, -1, nullptr));
    // The shift of 10 lies between the original's delta of 7 and the default of 20, so a clone
    // that fell back to the default would count the colours as close and draw a strip.
    lab[0] = static_cast<unsigned char>(lab[0] + 10);
    CLayoutFilterColorItem::SetGapLastColor(lab);
    clone->SetTopPt(0, 1);
    clone->SetLeftPt(0, 1);
    clone->SetWidthPt(10, 1);
    clone->SetHeightPt(10, 1);
    Sheet sheet(20, 20);
    clone->DrawSelf(sheet.drawer, 1);
    // The leftmost column shows the fill and no strip, which fits a clone that kept the delta of
    // 7. No border was set, so no frame covers this pixel either.
    EXPECT_EQ(sheet.At(0, 5), Opaque(rgb[0], rgb[1], rgb[2]));
    EXPECT_EQ(sheet.At(9, 9), Opaque(rgb[0], rgb[1], rgb[2]));
    EXPECT_EQ(sheet.At(10, 10), Argb{});
}

TEST_F(SwatchItem, GapColourIsProcessWide)
{
    unsigned char lab[4] = {200, 128, 128, 0};
    // Set through the item class and read from the drawer's static, which shows that both work on
    // the same colour. A reset puts its components back to 0.
    CLayoutFilterColorItem::SetGapLastColor(lab);
    EXPECT_EQ(ULayoutFilterColorDrawer::sGapLastColor[0], 200);
    CLayoutFilterColorItem::ResetGapLastColor();
    EXPECT_EQ(ULayoutFilterColorDrawer::sGapLastColor[0], 0);
    EXPECT_EQ(ULayoutFilterColorDrawer::sGapLastColor[1], 0);
}
