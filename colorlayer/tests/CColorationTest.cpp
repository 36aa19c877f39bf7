// CColorationTest.cpp (qorOlderLayer tests)
// Colorations over the base colour converter: settings, items, inks, undo, the work block, the
// stream, the extended stream and the flat records.

#include "CColoration.h"

#include "CColorationItem.h"
#include "CDataContainer.h"
#include "CStreamData.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Color = std::array<unsigned char, 4>;

// The array is returned by value so that EXPECT_EQ compares all four channel bytes at once; two
// plain unsigned char[4] arrays would compare by address.
Color colorOf(CColorationItem* it)
{
    unsigned char c[4];
    it->GetChannelColor(c);
    return {c[0], c[1], c[2], c[3]};
}

// Reads four bytes with the high byte first, so 00 02 00 00 gives 0x20000. The bytes are read as
// unsigned char because a signed char of 0x80 or more would fill the upper bits of the result with
// ones.
uint32_t read32(const char* at)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Stores the low 16 bits of v with the high byte first: 255 becomes 00 FF.
void putColoration16(char* at, int v)
{
    at[0] = static_cast<char>((v >> 8) & 0xFF);
    at[1] = static_cast<char>(v & 0xFF);
}

// The shift runs 24, 16, 8, 0, so the bytes land in the order read32 expects: 0x10000 becomes 00
// 01 00 00.
void putColoration32(char* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Day of the month that fixedClock reports. The clock is a plain function without state of its
// own, so WorkBlockDateAndTime changes the day here and puts 5 back when it is done.
int gDay = 5;

// Stands in for the clock behind CColoration::sClock. Everything but the day is constant, which
// lets the expected date bytes be written out by hand.
void fixedClock(int* y, int* mo, int* d, int* h, int* mi, int* s)
{
    *y = 2024; *mo = 3; *d = gDay; *h = 14; *mi = 30; *s = 15;
}

// coloration() builds an object with known contents on the fixture's controller, and stream()
// turns one into bytes that the tests then inspect, patch, cut short or load into another object.
class CColorationTest : public OlderLayerTest
{
protected:
    // The name is a Pascal string, length byte first. strlen gives the number of bytes to copy, so
    // the name may hold no zero byte and must fit in 33. Literals such as "\x04" "Full" are split
    // because F is a hex digit and would otherwise join the escape.
    std::unique_ptr<CColoration> coloration(const char* name = "\x04Main", int items = 0)
    {
        auto c = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        unsigned char pascal[33] = {};
        std::memcpy(pascal, name, std::strlen(name));
        c->SetName(pascal);
        for (int i = 0; i < items; ++i) {
            CColorationItem* it = c->NewItem(nullptr);
            unsigned char channel[33] = {};
            // snprintf returns the number of characters written, which is just what the length
            // byte needs: "Ch1" gives 3.
            channel[0] = static_cast<unsigned char>(std::snprintf(
                reinterpret_cast<char*>(channel + 1), 32, "Ch%d", i));
            it->SetChannelName(channel);
            it->SetChannelNo(static_cast<short>(i));
            // Red rises by 20 per item, so a mixed-up item shows in its colour. The value fits a
            // byte up to index 12.
            unsigned char colour[4] = {static_cast<unsigned char>(20 * i), 100, 200, 0};
            it->SetChannelColor(colour, 0, nullptr, 0);
        }
        return c;
    }

    // SaveToStream gets a pointer and no length, so the buffer must have the size that
    // GetStreamSize reports. The check is EXPECT and not ASSERT because an ASSERT can't be used in
    // a function that returns a value.
    std::vector<char> stream(CColoration& c)
    {
        std::vector<char> bytes(static_cast<size_t>(c.GetStreamSize()), 0);
        EXPECT_EQ(c.SaveToStream(bytes.data()), 0);
        return bytes;
    }
};

// A dark predominance of 255 is stored as 254. Profile names hold up to 63 characters, and a name
// that doesn't fit, in the object or in the caller's buffer, comes back empty instead of cut.
TEST_F(CColorationTest, SettingsAndWorkingProfiles)
{
    auto c = coloration();
    EXPECT_EQ(c->GetClassID(), 0x436F6C6Fu);
    EXPECT_EQ(c->GetDarkPredominance(), 102);
    EXPECT_EQ(c->GetMaxInk(), 2295);
    EXPECT_EQ(c->GetSimulationType(), 1);
    c->SetDarkPredominance(255);
    EXPECT_EQ(c->GetDarkPredominance(), 254);

    std::string name63(63, 'p'), name64(64, 'q');
    c->SetRGBWorkingProfile(const_cast<char*>(name63.c_str()));
    char out[128];
    c->GetRGBWorkingProfile(out, sizeof out);
    EXPECT_EQ(std::string(out), name63);
    c->GetRGBWorkingProfile(out, 63);               // no room for the zero
    EXPECT_EQ(std::string(out), "");
    // One character over the limit: the 64 characters read back as an empty string, not as the
    // first 63.
    c->SetCMYKWorkingProfile(const_cast<char*>(name64.c_str()));
    c->GetCMYKWorkingProfile(out, sizeof out);
    EXPECT_EQ(std::string(out), "");
}

// The setter turns 255 into 254, so the only way this test can bring in a 255 is to patch the
// saved stream. The copy is made and read before the getter of d runs, so its 102 doesn't depend
// on an earlier read.
TEST_F(CColorationTest, DarkPredominanceOf255ReadsAndCopiesAs102)
{
    auto c = coloration("\x01" "A", 1);
    std::vector<char> bytes = stream(*c);
    // The settings follow the IData stream: back, fore, dark.
    const size_t settings = 43 + 1558 + 256 + 4 + static_cast<size_t>(
        c->GetIDataContainer()->GetStreamSize());
    // Back and fore take 4 bytes each, which puts dark at settings + 8. With an IData stream of 4
    // bytes, settings is 43 + 1558 + 256 + 4 + 4 = 1865 and the patch starts at 1873.
    putColoration32(bytes.data() + settings + 8, 255);
    auto d = coloration();
    ASSERT_EQ(d->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())), 0);
    CColoration copy(d.get(), nullptr);
    EXPECT_EQ(copy.GetDarkPredominance(), 102);
    EXPECT_EQ(d->GetDarkPredominance(), 102);
}

TEST_F(CColorationTest, ItemsAreFoundByChannelAndConvertedWithPreserve)
{
    auto c = coloration("\x01" "C", 3);
    unsigned char name[] = "\x03" "Ch1";
    EXPECT_EQ(c->GetColorationItemFromChannelName(name), c->ItemAt(1));
    EXPECT_EQ(c->GetColorationItemFromChannelNo(2), c->ItemAt(2));
    EXPECT_EQ(c->GetColorationItemFromChannelNo(9), nullptr);

    std::vector<char> lib(64, 0);
    // Builds a block with a single one-byte field. WriteFieldToStream returns the place for the
    // data, which the caller fills in, and the marker then stands at the end of the block, so lib
    // can be trimmed to that length.
    CStreamData out(64);
    out.SetMarkerAtStart();
    unsigned char field[] = "\x03Ink";
    char* data = out.WriteFieldToStream(2, field, 1, lib.data());
    data[0] = 1;
    lib.resize(static_cast<size_t>(out.GetMarker()));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(c->ItemAt(i)->SetColorLibData(lib.data(), static_cast<long>(lib.size())), 0);
    // Converting without preserve drops the library data, so it is set again afterwards. Item 2
    // now is in space 3 and has data, while items 0 and 1 still need converting.
    c->ItemAt(2)->ConvertColorSpace(3, nullptr, 0, -1, -1);
    c->ItemAt(2)->SetColorLibData(lib.data(), static_cast<long>(lib.size()));

    c->ConvertColorSpace(3, nullptr, 1, -1, -1);     // preserve: item 2 is already Lab
    EXPECT_EQ(c->ItemAt(0)->GetChannelColorSpace(), 3);
    EXPECT_EQ(c->ItemAt(0)->GetColorLibData(), nullptr);
    EXPECT_NE(c->ItemAt(2)->GetColorLibData(), nullptr);
    EXPECT_EQ(c->GetColorSpace(), 3);

    c->ItemAt(2)->SetColorLibData(lib.data(), static_cast<long>(lib.size()));
    c->ConvertColorSpace(3, nullptr, 0, -1, -1);     // without preserve the data goes
    EXPECT_EQ(c->ItemAt(2)->GetColorLibData(), nullptr);
}

// SetInkEnable(0) on the coloration reaches both items. The loop then turns on item 0 alone, and
// item 1 stays disabled for the check at the end.
TEST_F(CColorationTest, InkEnableAndInkSets)
{
    auto c = coloration("\x01I", 2);
    c->ItemAt(0)->SetInkEnable(1);
    c->ItemAt(1)->SetInkEnable(1);
    c->SetInkEnable(1);
    EXPECT_TRUE(c->ItemAt(0)->IsInkEnable());
    c->SetInkEnable(0);
    EXPECT_FALSE(c->ItemAt(0)->IsInkEnable());
    EXPECT_FALSE(c->ItemAt(1)->IsInkEnable());

    qorTypes::TRipInkColors inks = {};
    inks.count = 1;
    inks.colorSpace = 0;
    inks.id[0] = 7;
    const uint8_t display[4] = {200, 40, 90, 0};
    std::memcpy(inks.color[0], display, 4);
    struct Case { uint8_t level; Color expected; };
    // Level 255 gives the ink's full display colour and level 0 gives white, the two ends of the
    // range.
    const Case cases[] = {{255, {200, 40, 90, 0}}, {0, {255, 255, 255, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.level));
        CColorationItem* it = c->ItemAt(0);
        it->SetInkEnable(1);
        qorTypes::TRipInkLevels levels = {};
        levels.count = 1;
        // All 32 ids are first set to 255, so that 7 in the first place is the only one that
        // matches an ink of the set.
        std::memset(levels.inkID, 255, 32);
        levels.inkID[0] = 7;
        levels.level[0] = k.level;
        it->SetInkLevels(&levels);
        char name[] = "Scheme";
        c->SetInkSettingName(name, &inks);
        EXPECT_EQ(colorOf(it), k.expected);
        // The colour is worked out from the levels; applying the ink set must not change the level
        // itself.
        EXPECT_EQ(it->GetInkLevelsAddr()->level[0], k.level);
    }

    // A CMYK ink set leaves an enabled item's colour as it was.
    CColorationItem* it = c->ItemAt(0);
    // A colour that matches neither the ink nor white, so any recalculation by the CMYK set would
    // show.
    unsigned char before[4] = {1, 2, 3, 0};
    it->SetChannelColor(before, 0, nullptr, 0);
    inks.colorSpace = 2;
    char name[] = "Press";
    c->SetInkSettingName(name, &inks);
    EXPECT_EQ(colorOf(it), (Color{1, 2, 3, 0}));
    // A disabled item takes the ids with level 0.
    EXPECT_EQ(c->ItemAt(1)->GetInkLevelsAddr()->inkID[0], 7);
    EXPECT_EQ(c->ItemAt(1)->GetInkLevelsAddr()->level[0], 0);
}

// SaveState is called before each change, so an undo goes back to the values at the latest save:
// from 300 to 200, then to 100. The redo moves one state forward, to 200. With nothing saved,
// DoUndo returns 1.
TEST_F(CColorationTest, UndoRestoresTheSavedState)
{
    auto c = coloration("\x01U", 2);
    EXPECT_EQ(c->DoUndo(), 1);
    c->SetMaxInk(100);
    ASSERT_EQ(c->SaveState(1), 0);
    c->SetMaxInk(200);
    c->ItemAt(0)->SetOpacity(10);
    ASSERT_EQ(c->SaveState(1), 0);
    c->SetMaxInk(300);
    ASSERT_EQ(c->DoUndo(), 0);
    EXPECT_EQ(c->GetMaxInk(), 200);
    ASSERT_EQ(c->DoUndo(), 0);
    EXPECT_EQ(c->GetMaxInk(), 100);
    // Opacity 10 was set after the first save, so the second undo also brings back the item's
    // initial 255: item settings are part of the saved state.
    EXPECT_EQ(c->ItemAt(0)->GetOpacity(), 255);
    EXPECT_TRUE(c->CanRedo());
    ASSERT_EQ(c->DoRedo(), 0);
    EXPECT_EQ(c->GetMaxInk(), 200);
}

// Paths that differ only in case count as equal. The number of items and the comments both take
// part in the comparison.
TEST_F(CColorationTest, CopyAndComparison)
{
    std::string lower = "/tmp/designs/a.psd", upper = "/TMP/Designs/A.psd";
    CColoration a(&controller, nullptr, 0, nullptr, &lower);
    CColoration b(&controller, nullptr, 0, nullptr, &upper);
    EXPECT_TRUE(a == b);
    a.NewItem(nullptr);
    EXPECT_FALSE(a == b);
    CColoration copy(&a, nullptr);
    EXPECT_TRUE(copy == a);
    unsigned char comments[] = "\x04note";
    copy.SetComments(comments);
    EXPECT_FALSE(copy == a);
}

TEST_F(CColorationTest, WorkBlockDateAndTime)
{
    // sClock is static and shared by every coloration, so the old function is kept and put back at
    // the end; otherwise later tests would run on the fixed clock.
    CColoration::ClockFn previous = CColoration::sClock;
    CColoration::sClock = fixedClock;
    auto c = coloration("\x04Work");
    struct Case { int day; const char* date; };
    // Read as a little-endian 32-bit number, the first four bytes are 2024 + (3 << 23) + (day <<
    // 27): day 5 gives 0x298007E8. From day 16 on the top bit is set, and the upper four bytes are
    // then FF instead of 00.
    const Case cases[] = {{5, "\xE8\x07\x80\x29\x00\x00\x00\x00"},
                          {16, "\xE8\x07\x80\x81\xFF\xFF\xFF\xFF"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.day);
        gDay = k.day;
        unsigned int size = 0;
        char* block = c->GetColorLibDataAddr(&size);
        ASSERT_NE(block, nullptr);
        // The block begins with its own total size, high byte first.
        EXPECT_EQ(read32(block), size);
        CStreamData walk(size);
        unsigned char type, name[256];
        unsigned int m;
        std::vector<std::string> names;
        // Each call returns the data of the next field and moves the marker on; null ends the
        // walk. The field name comes back as a Pascal string, the data length in m.
        while (char* data = walk.ReadFieldFromStream(&type, name, &m, block)) {
            const std::string field(reinterpret_cast<char*>(name + 1), name[0]);
            names.push_back(field);
            if (field == "__Date")
                EXPECT_EQ(std::string(data, m), std::string(k.date, 8));
            if (field == "__ColorationName")
                EXPECT_EQ(std::string(data, 5), "\x04Work");
        }
        EXPECT_EQ(names, (std::vector<std::string>{"__ColorationName", "__Comments", "__Date",
                                                   "__Time"}));
    }
    CColoration::sClock = previous;
    gDay = 5;
}

// The InkLevels field is written even when no ink set was applied, with its full 256 bytes and a
// first byte of 0.
TEST_F(CColorationTest, ItemWorkBlockOfAnInkItemWithoutSchemeInks)
{
    auto c = coloration("\x01W", 1);
    CColorationItem* it = c->ItemAt(0);
    it->SetInkEnable(1);
    unsigned int size = 0;
    char* block = it->GetColorLibDataAddr(&size);
    ASSERT_NE(block, nullptr);
    unsigned char name[] = "\x09InkLevels";
    CStreamData walk(size);
    // Places the marker on the named field, so the next read returns that field and not the first
    // one of the block.
    ASSERT_TRUE(walk.SetMarkerFieldName(name, 1, block));
    unsigned char type, fieldName[256];
    unsigned int m;
    char* data = walk.ReadFieldFromStream(&type, fieldName, &m, block);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, 131);
    EXPECT_EQ(m, 256u);
    EXPECT_EQ(data[0], 0);
}

// ---- Streams --------------------------------------------------------------------------------

TEST_F(CColorationTest, EmptyStreamAndRoundTrip)
{
    auto c = coloration("\x05" "Empty");
    EXPECT_EQ(c->GetIDataContainer()->GetStreamSize(), 4);
    // Without items the stream is 1331 bytes plus the 4 of the empty IData container, which come
    // last and are zero.
    std::vector<char> bytes = stream(*c);
    EXPECT_EQ(c->GetStreamSize(), 1331 + 4);
    EXPECT_EQ(read32(bytes.data()), 0x20000u);
    EXPECT_EQ(std::string(bytes.data() + 1331, 4), std::string(4, '\0'));

    auto full = coloration("\x04" "Full", 3);
    full->SetBackPredominance(12);
    full->SetSupportDensity(99);
    full->SetLocation(2);
    full->LockEdit(1);
    char tag[] = "abc";
    int index = 0;
    ASSERT_EQ(full->GetIDataContainer()->AddItem('IDat', 1, "one", tag, 3, &index), 0);
    bytes = stream(*full);
    auto back = coloration();
    ASSERT_EQ(back->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())), 0);
    EXPECT_TRUE(*back == *full);
    EXPECT_EQ(back->GetSupportDensity(), 99);
    EXPECT_EQ(back->GetLocation(), 2);

    // The cuts fall inside the version, inside the 43 bytes before the items, in the first item
    // and in the second (1601 to 3159). Each load returns -36 and the target keeps its single
    // item.
    for (size_t cut : {size_t(3), size_t(40), size_t(1000), size_t(2 * 1558)}) {
        SCOPED_TRACE(cut);
        auto target = coloration("\x04Keep", 1);
        EXPECT_EQ(target->LoadFromStream(bytes.data(), static_cast<long>(cut)), -36);
        EXPECT_EQ(target->CountItems(), 1);
    }
}

TEST_F(CColorationTest, EditLockBitsAndVersionOne)
{
    auto c = coloration("\x03Ten", 10);
    c->ItemAt(0)->LockEdit(1);
    c->ItemAt(9)->LockEdit(1);
    std::vector<char> bytes = stream(*c);
    // After the 4-byte IData stream come 28 bytes of settings and one more byte, then the lock
    // bits. They run from the high bit down, so item 0 is 0x80 in the first byte and item 9 is
    // 0x80 >> 1 = 0x40 in the second.
    const size_t bits = 43 + 10 * 1558 + 256 + 4 + 4 + 28 + 1;
    EXPECT_EQ(static_cast<unsigned char>(bytes[bits]), 0x80);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bits + 1]), 0x40);
    EXPECT_EQ(bytes[bits + 2], 0);
    auto back = coloration();
    ASSERT_EQ(back->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())), 0);
    EXPECT_EQ(back->ItemAt(0)->IsEditLocked(), 1);
    EXPECT_EQ(back->ItemAt(9)->IsEditLocked(), 1);
    EXPECT_EQ(back->ItemAt(5)->IsEditLocked(), 0);

    // Version 1 leaves the settings and locks no item.
    putColoration32(bytes.data(), 0x10000);
    for (int i = 0; i < 10; ++i)
        c->ItemAt(i)->UnlockEdit();
    auto v1 = coloration();
    // Values set before the load show that a version 1 stream leaves them alone, although the
    // bytes after the version still carry other settings and the lock bits.
    v1->SetMaxInk(7);
    v1->SetLocation(1);
    ASSERT_EQ(v1->LoadFromStream(bytes.data(), static_cast<long>(bytes.size())), 0);
    EXPECT_EQ(v1->GetMaxInk(), 7);
    EXPECT_EQ(v1->GetLocation(), 1);
    EXPECT_EQ(v1->ItemAt(0)->IsEditLocked(), 0);
}

// The extended stream has its own size call and its own pair of save and load. A buffer 100 bytes
// short makes the load return -36.
TEST_F(CColorationTest, ExtendedStreamRoundTrip)
{
    auto c = coloration("\x03" "Ext", 2);
    char password[] = "secret";
    c->SetPassword(password);
    c->ItemAt(1)->SetTransparency(55);
    std::vector<char> bytes(static_cast<size_t>(c->GetStreamSizeEXT()), 0);
    ASSERT_EQ(c->SaveToStreamEXT(bytes.data()), 0);
    auto back = coloration();
    ASSERT_EQ(back->LoadFromStreamEXT(bytes.data(), static_cast<long>(bytes.size())), 0);
    EXPECT_TRUE(*back == *c);
    EXPECT_EQ(back->ItemAt(1)->GetTransparency(), 55);
    EXPECT_EQ(back->LoadFromStreamEXT(bytes.data(), static_cast<long>(bytes.size()) - 100), -36);
}

// ---- Flat records ---------------------------------------------------------------------------

TEST_F(CColorationTest, FlatRecordsUpdateTheItemsThereAre)
{
    auto three = coloration("\x05Three", 3);
    three->ItemAt(2)->SetOpacity(90);
    unsigned char note[] = "\x04note";
    three->SetComments(note);
    for (int i = 0; i < 3; ++i)                     // the record carries the RGB tables
        three->ItemAt(i)->GetColorColorationRGB(nullptr, 0, -1, -1);
    std::vector<char> v60(static_cast<size_t>(three->GetPtrSize()), 0);
    short version = 0;
    ASSERT_EQ(three->GetAsPtr(v60.data(), &version), 0);
    EXPECT_EQ(version, 60);
    EXPECT_EQ(three->CountItemsFromPtr(v60.data(), static_cast<unsigned>(v60.size()), 60), 3);
    unsigned char comments[] = "\x02hi";

    // The target has one item fewer than the record. Loading fills the two items and adds none,
    // but the third record must still be read through to reach the comments behind it.
    auto two = coloration("\x03Two", 2);
    ASSERT_EQ(two->SetFromPtr(v60.data(), static_cast<unsigned>(v60.size()), 60), 0);
    EXPECT_EQ(two->CountItems(), 2);
    unsigned char name[33] = {};
    two->GetName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 6), "\x05Three");
    EXPECT_EQ(colorOf(two->ItemAt(1)), colorOf(three->ItemAt(1)));
    unsigned char text[256] = {};
    two->GetComments(text);                         // read after the third, temporary item
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 5), "\x04note");

    // V50 reads neither the third record nor the comments.
    std::vector<char> v50;
    v50.insert(v50.end(), v60.begin(), v60.begin() + 39);
    for (int i = 0; i < 3; ++i) {
        // The bytes copied above are the 33 of the name, 4 for the curve length, no curve and 2
        // for the count, 39 in all. Each record here has the channel number at 0, the name at 2
        // and the first colour byte at 35.
        std::vector<char> rec(1092, 0);
        putColoration16(rec.data(), i);
        rec[2] = 1; rec[3] = 'x';
        rec[35] = static_cast<char>(10 * i);
        putColoration16(rec.data() + 1059, 255);
        putColoration16(rec.data() + 1061, 3);
        v50.insert(v50.end(), rec.begin(), rec.end());
    }
    // The comments field is 256 bytes long: a length byte, "hi" and 253 zeros.
    v50.push_back(2); v50.push_back('h'); v50.push_back('i');
    v50.resize(v50.size() + 253, 0);
    ASSERT_EQ(two->SetFromPtr(v50.data(), static_cast<unsigned>(v50.size()), 50), 0);
    EXPECT_EQ(two->ItemAt(1)->GetChannelNo(), 1);
    two->GetComments(text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 5), "\x04note");
    // The same bytes read as version 51 do deliver the comments, so "note" gives way to "hi".
    ASSERT_EQ(two->SetFromPtr(v50.data(), static_cast<unsigned>(v50.size()), 51), 0);
    two->GetComments(text);
    EXPECT_EQ(std::memcmp(text, comments, 3), 0);

    // V20 of 82 bytes: two records.
    std::vector<char> v20(82, 0);
    std::memcpy(v20.data(), "\x01P", 2);
    v20[33] = 9;
    std::memcpy(v20.data() + 41, "\x01Q", 2);
    // Version 20 has no header or count; the number comes from the size, 82 / 41 = 2. Its records
    // carry no channel number, which then reads as -1.
    EXPECT_EQ(two->CountItemsFromPtr(v20.data(), 82, 20), 2);
    ASSERT_EQ(two->SetFromPtr(v20.data(), 82, 20), 0);
    EXPECT_EQ(colorOf(two->ItemAt(0))[0], 9);
    EXPECT_EQ(two->ItemAt(1)->GetChannelNo(), -1);

    // The count of a record with a 10-byte curve stands at offset 47.
    std::vector<char> curved(60, 0);
    // The count follows the curve: 33 + 4 + 10 = 47. A version of 70 gives a count of 0.
    putColoration32(curved.data() + 33, 10);
    putColoration16(curved.data() + 47, 4);
    EXPECT_EQ(two->CountItemsFromPtr(curved.data(), 60, 60), 4);
    EXPECT_EQ(two->CountItemsFromPtr(curved.data(), 60, 70), 0);
    // A curve longer than the record.
    putColoration32(curved.data() + 33, 1000);
    EXPECT_EQ(two->SetFromPtr(curved.data(), 60, 60), -36);
}

} // namespace
