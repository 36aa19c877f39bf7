// CColorationMarkedTest.cpp (qorOlderLayer tests)
// Marks of coloration items and the exchange of item settings through flavors.

#include "CColorationMarked.h"

#include "CColoration.h"
#include "CColorationItem.h"
#include "CDataContainer.h"
#include "CStRipSettingsList.h"
#include "CStreamData.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Packs a four-character literal into one integer, first character in the top byte, so "fvOb"
// gives 0x66764F62. The array type takes exactly four characters plus the terminator, so a tag of
// another length does not compile. The uint8_t casts keep a negative char from spreading its sign
// into the higher bytes.
constexpr unsigned int tag(const char (&t)[5])
{
    return unsigned(uint8_t(t[0])) << 24 | unsigned(uint8_t(t[1])) << 16
           | unsigned(uint8_t(t[2])) << 8 | unsigned(uint8_t(t[3]));
}

// Inverse of tag(): each shift brings one byte down and the narrowing to char drops the rest, so
// failures print readable text instead of numbers.
std::string tagText(unsigned int t)
{
    return {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
}

class CColorationMarkedTest : public OlderLayerTest
{
protected:
    // The CColorationMarked views in the tests are built from the raw pointer of this result, so
    // the unique_ptr has to stay in scope for as long as its view is used.
    std::unique_ptr<CColoration> coloration(int items)
    {
        auto c = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < items; ++i)
            c->NewItem(nullptr);
        return c;
    }

    // A small colour-library record with one field.
    std::vector<char> libraryData()
    {
        std::vector<char> lib(64, 0);
        CStreamData out(64);
        out.SetMarkerAtStart();
        unsigned char field[] = "\x03Ink";
        char* data = out.WriteFieldToStream(2, field, 1, lib.data());
        data[0] = 1;
        // The buffer starts as 64 zero bytes and is cut at the marker, so lib.size() is the length
        // of the written record and can be passed on as the data size.
        lib.resize(static_cast<size_t>(out.GetMarker()));
        return lib;
    }

    // The tags of the container's elements, in order.
    static std::vector<std::string> tagsOf(CDataContainer& flavors)
    {
        std::vector<std::string> tags;
        char* at = flavors.Lock();
        // A null pointer from Lock ends the walk at once and gives an empty list, so a comparison
        // fails instead of the loop reading through null.
        for (int k = 0, n = flavors.CountItems(); at && k < n; ++k) {
            unsigned int t = 0, m = 0;
            short id = 0;
            unsigned char name[256];
            char* data = nullptr;
            // The return value is the distance to the following element, and it is the only way
            // forward because elements differ in size. The tags are copied into strings, so the
            // result stays usable after Unlock.
            unsigned int next = flavors.GetNextItemPtr(at, &t, &id, name, &m, &data);
            tags.push_back(tagText(t));
            at += next;
        }
        flavors.Unlock();
        return tags;
    }

    // Copies the raw bytes of the gradient, so a snapshot taken earlier does not follow later
    // changes to the item. Comparing two results is a byte-for-byte check of the whole structure.
    static std::vector<unsigned char> gradientOf(CColorationItem* item)
    {
        auto* g = reinterpret_cast<unsigned char*>(item->GetChannelGradient());
        return {g, g + sizeof(qorTypes::TGradient)};
    }
};

}

TEST_F(CColorationMarkedTest, MarksAndMaskModes)
{
    auto c = coloration(3);
    CColorationMarked view(c.get());
    const int marks[] = {2, 0, 2};
    for (int i = 0; i < 3; ++i)
        c->ItemAt(i)->SetMark(marks[i]);
    // Items 0 and 2 already carry bit 2, so only item 1 can change here. Afterwards all three are
    // counted.
    EXPECT_EQ(view.MarkItemBit(CListMarked::kAllItems, 2), 1);
    EXPECT_EQ(view.CountItemsBit(2), 3);

    CColorationItem* item = c->ItemAt(0);
    // The mark holds 0x100 and not bit 4 itself. Which stored bit answers a test for 4 depends on
    // the mask mode: 0x100 in mode 1, 0x200 in mode 2, and plain 4 in mode 0. Each step below
    // changes either the mode or the mark, so that one expectation flips.
    item->SetMark(0x100);
    item->SetMaskMode(1);
    EXPECT_TRUE(view.TestItemBit(0, 4));
    item->SetMaskMode(2);
    EXPECT_FALSE(view.TestItemBit(0, 4));
    item->SetMark(0x200);
    EXPECT_TRUE(view.TestItemBit(0, 4));
    item->SetMaskMode(0);
    EXPECT_FALSE(view.TestItemBit(0, 4));
    item->SetMark(4);
    EXPECT_TRUE(view.TestItemBit(0, 4));
    // Valid indexes are 0 to 2, so index 3 is just past the end and must read as unmarked.
    EXPECT_FALSE(view.TestItemBit(3, 4));

    // A view without a coloration must still answer every call. Undo and redo return 1 here while
    // marking and saving return 0, so the results cannot share one reading.
    CColorationMarked empty(nullptr);
    EXPECT_FALSE(empty.TestItemBit(0, 1));
    EXPECT_EQ(empty.MarkItemBit(0, 1), 0);
    EXPECT_EQ(empty.DoUndo(), 1);
    EXPECT_EQ(empty.DoRedo(), 1);
    EXPECT_EQ(empty.SaveState(1), 0);
}

TEST_F(CColorationMarkedTest, WrittenFlavors)
{
    auto c = coloration(2);
    CColorationMarked view(c.get());
    CColorationItem* lab = c->ItemAt(0);
    unsigned char colour[4] = {50, 130, 120, 0};
    lab->SetChannelColor(colour, 3, nullptr, 0);
    lab->SetInkEnable(0);
    lab->SetChannelMethod(3);
    CDataContainer flavors(&controller);
    EXPECT_EQ(view.AddFlavors(0, &flavors, 0, nullptr, 0, nullptr, nullptr), 0);
    // The order counts as well as the set, because whole vectors are compared. The item's inks are
    // off, and no fIkL element is expected.
    EXPECT_EQ(tagsOf(flavors), (std::vector<std::string>{"fvOb", "gLab", "fvPf", "cOpt"}));
    CColorationItem* address = nullptr;
    // Goes in as the capacity of the buffer. The element holds the item's address itself, which is
    // why it is read back into a pointer and compared with the item.
    unsigned int m = sizeof address;
    ASSERT_EQ(flavors.GetItemIndexed(tag("fvOb"), 0, 1, reinterpret_cast<char*>(&address), &m), 0);
    EXPECT_EQ(address, lab);
    EXPECT_TRUE(view.IsAvailableFlavor(0, &flavors, 0));

    std::vector<char> lib = libraryData();
    ASSERT_EQ(lab->SetColorLibData(lib.data(), long(lib.size())), 0);
    CDataContainer withLibrary(&controller);
    EXPECT_EQ(CColorationMarked::GetFlavors(lab, &withLibrary, 0), 0);
    // The same item now also has library data, and its element is expected last, behind those
    // already checked.
    EXPECT_EQ(tagsOf(withLibrary).back(), "fvBO");

    CColorationItem* texture = c->ItemAt(1);
    texture->SetChannelMethod(6);
    CDataContainer textureFlavors(&controller);
    EXPECT_EQ(view.AddFlavors(1, &textureFlavors, 0, nullptr, 0, nullptr, nullptr), 0);
    // With channel method 6 only the address is written, with no colour, profile or opacity beside
    // it.
    EXPECT_EQ(tagsOf(textureFlavors), (std::vector<std::string>{"fvOb"}));

    CDataContainer none(&controller);
    EXPECT_FALSE(view.IsAvailableFlavor(0, &none, 0));
    CDataContainer profileAndInks(&controller);
    // One zeroed array serves both elements: the profile takes 64 of its bytes and the ink levels
    // all 66.
    char bytes[66] = {};
    ASSERT_EQ(profileAndInks.AddItem(tag("fvPf"), 0, "FullGradient", bytes, 64, nullptr), 0);
    ASSERT_EQ(profileAndInks.AddItem(tag("fIkL"), 0, "FullGradient", bytes, 66, nullptr), 0);
    // A profile and ink levels do not make a container acceptable on their own, although both
    // elements are present.
    EXPECT_FALSE(view.IsAvailableFlavor(0, &profileAndInks, 0));
    EXPECT_FALSE(view.IsAvailableFlavor(0, nullptr, 0));
    // Index 5 lies beyond the two items. The call still returns 0, so the untouched container is
    // what shows that nothing was written.
    EXPECT_EQ(view.AddFlavors(5, &none, 0, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(CColorationMarkedTest, FlavorsFromData)
{
    auto c = coloration(1);
    CColorationMarked view(c.get());
    CColorationItem* item = c->ItemAt(0);
    std::vector<char> lib = libraryData();
    ASSERT_EQ(item->SetColorLibData(lib.data(), long(lib.size())), 0);
    // The item starts with library data and method 1 so that the checks below can see both
    // replaced: receiving a plain colour drops the library data and sets method 3.
    item->SetChannelMethod(1);

    CDataContainer flavors(&controller);
    unsigned char cmyk[4] = {10, 20, 30, 40};
    int32_t opacity = 77;
    ASSERT_EQ(flavors.AddItem(tag("fCMY"), 0, "", reinterpret_cast<char*>(cmyk), 4, nullptr), 0);
    ASSERT_EQ(flavors.AddItem(tag("cOpt"), 0, "Opacity", reinterpret_cast<char*>(&opacity), 4,
                              nullptr), 0);
    EXPECT_EQ(view.ReciveFlavors(0, &flavors, 0, nullptr), 0);
    EXPECT_EQ(item->GetChannelColorSpace(), 2);
    unsigned char got[4];
    item->GetChannelColor(got);
    EXPECT_EQ(std::memcmp(got, cmyk, 4), 0);
    EXPECT_EQ(item->GetOpacity(), 77);
    EXPECT_EQ(item->GetColorLibData(), nullptr);
    EXPECT_EQ(item->GetChannelMethod(), 3);

    // Opacity from the level flavor, and 255 when the chosen flavor is missing.
    CDataContainer level(&controller);
    int32_t v = 55;
    ASSERT_EQ(level.AddItem(tag("gPrL"), 0, "", reinterpret_cast<char*>(&v), 4, nullptr), 0);
    CColorationMarked::SetFlavors(item, &level, CColorationMarked::kOpacityFromLevel);
    // The level runs opposite to opacity: 255 - 55 = 200.
    EXPECT_EQ(item->GetOpacity(), 200);
    CColorationMarked::SetFlavors(item, &level, 0);
    EXPECT_EQ(item->GetOpacity(), 255);

    // A colour shorter than its type sets nothing.
    CDataContainer cut(&controller);
    unsigned char rgb[3] = {1, 2, 3};
    ASSERT_EQ(cut.AddItem(tag("fRGB"), 0, "", reinterpret_cast<char*>(rgb), 3, nullptr), 0);
    CColorationMarked::SetFlavors(item, &cut, 0);
    EXPECT_EQ(item->GetChannelColorSpace(), 2);

    // A texture path makes the item a texture.
    CDataContainer path(&controller);
    // A Pascal string: the first byte, 0x0c, is the length of the 12 characters that follow. The
    // full 256-byte array is stored, not just the used part.
    unsigned char pascal[256] = "\x0c/a/cloth.tif";
    ASSERT_EQ(path.AddItem(tag("path"), 0, "DataObject", reinterpret_cast<char*>(pascal), 256,
                           nullptr), 0);
    CColorationMarked::SetFlavors(item, &path, 0);
    EXPECT_EQ(item->GetChannelMethod(), 6);
    std::string file;
    EXPECT_EQ(item->GetImageFile(&file), 0);
    EXPECT_NE(file.find("cloth.tif"), std::string::npos);
}

// Opacities read from flavors stay within 0 to 255, whatever 32-bit value a flavor holds.
TEST_F(CColorationMarkedTest, OpacityFromFlavorsIsBounded)
{
    auto c = coloration(1);
    CColorationItem* item = c->ItemAt(0);
    struct Case
    {
        const char* name;
        unsigned int flavor;
        unsigned short flags;
        int32_t value;
        short opacity;
    };
    // Levels are inverted, then bounded: 300 gives -45 and so 0, -20 gives 275 and so 255. The
    // extreme rows guard the arithmetic: 255 minus a value near INT32_MIN does not fit in 32 bits,
    // and 0x10080 cut to a short first would pass as 128 instead of 255.
    const Case cases[] = {
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, 0, 255},
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, 255, 0},
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, 300, 0},
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, -20, 255},
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, INT32_MIN + 0x37, 255},
        {"gPrL", tag("gPrL"), CColorationMarked::kOpacityFromLevel, INT32_MAX, 0},
        {"cOpt", tag("cOpt"), 0, 128, 128},
        {"cOpt", tag("cOpt"), 0, -1, 0},
        {"cOpt", tag("cOpt"), 0, 0x10080, 255},
        {"cOpt", tag("cOpt"), 0, INT32_MIN, 0},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(std::string(one.name) + " " + std::to_string(one.value));
        CDataContainer flavors(&controller);
        int32_t value = one.value;
        ASSERT_EQ(flavors.AddItem(one.flavor, 0, "", reinterpret_cast<char*>(&value), 4,
                                  nullptr), 0);
        // No row expects 77, so an opacity that SetFlavors left alone fails the check.
        item->SetOpacity(77);
        CColorationMarked::SetFlavors(item, &flavors, one.flags);
        EXPECT_EQ(item->GetOpacity(), one.opacity);
    }
}

TEST_F(CColorationMarkedTest, ItemAddressOnlyWhenLive)
{
    auto c = coloration(2);
    CColorationItem* target = c->ItemAt(0);
    const std::vector<unsigned char> before = gradientOf(target);

    auto check = [&](const void* address, const char* what) {
        SCOPED_TRACE(what);
        CDataContainer flavors(&controller);
        // Stores the pointer's own eight bytes, not what it points to, so the test relies on
        // 64-bit pointers.
        ASSERT_EQ(flavors.AddItem(tag("fvOb"), 0, "DataObject",
                                  reinterpret_cast<char*>(&address), 8, nullptr), 0);
        CColorationMarked::SetFlavors(target, &flavors, 0);
        // The container holds nothing but the address, so once that is rejected no other element
        // can supply a colour, and the opacity falls back to 255.
        EXPECT_EQ(gradientOf(target), before);
        EXPECT_EQ(target->GetOpacity(), 255);
    };
    int notAnItem[64] = {};
    check(notAnItem, "another object");
    // Unlike the array above, this address need not be readable, so an address has to be
    // recognised as a live item before anything is read through it.
    check(reinterpret_cast<void*>(0x1234), "forged");
    auto gone = coloration(1);
    unsigned char red[4] = {255, 0, 0, 0};
    // A colour set on the doomed item would show up in the target's gradient if its memory were
    // still read after the reset.
    gone->ItemAt(0)->SetChannelColor(red, 0, nullptr, 0);
    const void* deleted = gone->ItemAt(0);
    gone.reset();
    check(deleted, "deleted");
}

TEST_F(CColorationMarkedTest, RoundTripOntoAFreshItem)
{
    auto source = coloration(1);
    CColorationItem* from = source->ItemAt(0);
    unsigned char lab[4] = {60, 100, 150, 0};
    from->SetChannelColor(lab, 3, nullptr, 0);
    from->SetOpacity(90);
    from->SetInkEnable(0);
    std::vector<char> lib = libraryData();
    ASSERT_EQ(from->SetColorLibData(lib.data(), long(lib.size())), 0);
    CDataContainer flavors(&controller);
    ASSERT_EQ(CColorationMarked::GetFlavors(from, &flavors, 0), 0);

    // The order matters: the second round deletes the address from the container both rounds
    // share, so the round that uses it has to come first. The source stays alive throughout, which
    // keeps that address valid.
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "item to item" : "from the data");
        auto other = coloration(1);
        CColorationItem* to = other->ItemAt(0);
        if (!live) {
            // Without a usable address the stored gradient, opacity and data are read.
            ASSERT_EQ(flavors.DeleteItem(tag("fvOb"), 0, 1), 0);
        }
        CColorationMarked::SetFlavors(to, &flavors, 0);
        EXPECT_EQ(to->GetChannelColorSpace(), 3);
        EXPECT_EQ(gradientOf(to), gradientOf(from));
        EXPECT_EQ(to->GetOpacity(), 90);
        ASSERT_NE(to->GetColorLibData(), nullptr);
        // Sizes are asserted before the bytes, since memcmp reads the source's length from both
        // buffers.
        ASSERT_EQ(to->GetColorLibDataSize(), from->GetColorLibDataSize());
        EXPECT_EQ(std::memcmp(to->GetColorLibData(), from->GetColorLibData(),
                              size_t(from->GetColorLibDataSize())), 0);
    }
}

TEST_F(CColorationMarkedTest, InkLevelsGoToTheSchemeOfTheColoration)
{
    // A writable array, because mkdtemp replaces the X characters in place. The temporary stream
    // below closes at the end of its statement, so the file is complete before the folder is set.
    char folder[] = "/tmp/flavors-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::ofstream(std::string(folder) + "/mine.xml")
        << "<PrintScheme Name=\"Mine\"><InkSet NumChannels=\"2\">"
           "<Ink Id=\"9\" ShortName=\"O\" RGB=\"1,2,3\"/>"
           "<Ink Id=\"8\" ShortName=\"G\" RGB=\"4,5,6\"/></InkSet></PrintScheme>";
    CStRipSettingsList service;
    CStRipSettingsList::SetFolder(folder, false);

    // Levels stored for inks 8 and 7; the scheme's inks are 9 and 8.
    qorTypes::TRipInkLevels given{};
    given.count = 2;
    given.inkID[0] = 8;
    given.level[0] = 128;
    given.inkID[1] = 7;
    given.level[1] = 40;
    CDataContainer flavors(&controller);
    ASSERT_EQ(flavors.AddItem(tag("fIkL"), 0, "FullGradient", reinterpret_cast<char*>(&given),
                              sizeof given, nullptr), 0);

    auto c = coloration(1);
    char scheme[] = "mine";
    ASSERT_TRUE(c->SetInkSettingName(scheme, nullptr));
    c->SetInkEnable(1);
    CColorationItem* item = c->ItemAt(0);
    // Inks start on for the coloration but off for the item, so finding them on afterwards shows
    // that SetFlavors enabled them.
    item->SetInkEnable(0);
    CColorationMarked::SetFlavors(item, &flavors, 0);
    EXPECT_TRUE(item->IsInkEnable());
    qorTypes::TRipInkLevels levels{};
    item->GetInkLevels(&levels);
    EXPECT_EQ(levels.count, 2);
    // Levels are matched by ink id, not by position. Ink 9 was not given and gets 0, ink 8 moves
    // from slot 0 to slot 1 with its 128, and ink 7 is dropped because the scheme lacks it. The
    // slot after the last ink reads 255.
    EXPECT_EQ(levels.inkID[0], 9);
    EXPECT_EQ(levels.level[0], 0);
    EXPECT_EQ(levels.inkID[1], 8);
    EXPECT_EQ(levels.level[1], 128);
    EXPECT_EQ(levels.inkID[2], 255);
    EXPECT_EQ(item->GetChannelColorSpace(), 0);

    // Without inks on the coloration the levels cannot be placed: the item's inks go off.
    c->SetInkEnable(0);
    CColorationMarked::SetFlavors(item, &flavors, 0);
    EXPECT_FALSE(item->IsInkEnable());

    // The folder is set through a static call and so outlasts this test's objects. It is reset
    // before the directory it names is removed.
    CStRipSettingsList::SetFolder("", false);
    std::filesystem::remove_all(folder);
}
