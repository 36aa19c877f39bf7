// CColorationEXTTest.cpp (qorOlderLayer tests)
// The extended records of coloration items, colorations and coloration lists.

#include "CColorationEXT.h"

#include "CColorationItemEXT.h"
#include "CColorationsEXT.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CRipSettings.h"
#include "CStRipSettingsList.h"
#include "SchemesFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const std::string kMark = "\xEF\xBB\xBF";
// The length is given because the text starts with a zero byte; without it the string would come
// out empty.
const std::string kVersion("\x00\x01\x00\x00", 4);

using Bytes = std::vector<char>;

// Writes the low size bytes of value, the highest first, so 200 in four bytes becomes 00 00 00 C8.
// The buffer must already reach at + size.
void putBE(Bytes& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

uint64_t getBE(const Bytes& bytes, size_t at, int size)
{
    uint64_t value = 0;
    // The cast to uint8_t matters where char is signed: a byte of FF would otherwise widen to all
    // ones and overwrite the bytes read before it.
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

double doubleAt(const Bytes& bytes, size_t at)
{
    // The eight bytes are put together as an integer first and then copied bit for bit, so the
    // result does not depend on the byte order of the machine.
    const uint64_t raw = getBE(bytes, at, 8);
    double value;
    std::memcpy(&value, &raw, 8);
    return value;
}

// Copies the text without a terminator and keeps zero bytes inside it, as the version word needs.
// The zeroed buffers around it supply the end of the string.
void putText(Bytes& bytes, size_t at, const std::string& text)
{
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// An item stream laid out by hand from the table, in the earlier form's 1,905 bytes or the
// current 2,161.
Bytes itemStream(short channel, const std::string& image, const std::string& comments,
                 size_t size = 2161)
{
    Bytes bytes(size, 0);
    putText(bytes, 0, kVersion);
    putBE(bytes, 4, static_cast<uint16_t>(channel), 2);
    // The channel name is a length byte and its characters, in 33 bytes from offset 6 to 38. The
    // profile at 39 is zero-terminated text instead.
    bytes[6] = 2;
    putText(bytes, 7, "Ch");
    putText(bytes, 39, "Profile");
    // The image path has a length byte too, so it can hold at most 255 bytes.
    bytes[107] = static_cast<char>(image.size());
    putText(bytes, 108, image);
    putBE(bytes, 383, 3, 2);
    putBE(bytes, 385, 3, 2);
    double rate = 2.0;
    uint64_t raw;
    std::memcpy(&raw, &rate, 8);
    putBE(bytes, 387, raw, 8);
    // The field holds opacity, which is 255 minus the transparency the item reports: 100 here
    // reads back as 155.
    putBE(bytes, 395, 100, 4);
    putText(bytes, 466, comments);
    return bytes;
}

// Lays out a whole coloration: a head of 2,192 bytes, the items one after another and a trailer of
// 1,024 bytes. The items may be of either length, and only their number is stored, not their size.
Bytes colorationStream(const std::vector<Bytes>& items, const std::string& password,
                       char inkEnable, const std::string& inkName)
{
    Bytes bytes(2192, 0);
    putText(bytes, 0, kVersion);
    bytes[4] = 4;
    putText(bytes, 5, "Name");
    CProfileInfo profile(nullptr);
    // Profile and proofing information fill the head between the name and the item count, from
    // offset 37 and from 1109. Their own classes write them, so the reader finds well-formed parts
    // there.
    profile.SaveToStream(bytes.data() + 37);
    CProofingInfo proofing(nullptr);
    proofing.SaveToStream(bytes.data() + 1109);
    putBE(bytes, 2190, items.size(), 2);
    for (const Bytes& item : items)
        bytes.insert(bytes.end(), item.begin(), item.end());
    Bytes trailer(1024, 0);
    // The trailer starts with 32 bytes of password; the ink flag follows at 32 and the name of the
    // ink setting at 33.
    putText(trailer, 0, password);
    trailer[32] = inkEnable;
    putText(trailer, 33, inkName);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

std::string commentsOf(CColorationItemEXT* item)
{
    // One byte more than the limit asked for, and zeroed, so the text ends even at 255 characters.
    char text[256] = {};
    item->GetComments(text, 255);
    return text;
}

} // namespace

using CColorationItemEXTTest = SchemesTest;

TEST_F(CColorationItemEXTTest, NewItemStreamsItsDefaults)
{
    CColorationItemEXT item(&controller, 2, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(item.GetStreamSize(), 2161);
    // Filled with a value other than zero, so that a byte the writer leaves out shows up in the
    // checks for zeros.
    Bytes stream(2161, '\x55');
    EXPECT_EQ(item.SaveToStream(stream.data()), 0);
    EXPECT_EQ(std::string(stream.data(), 4), kVersion);
    EXPECT_EQ(getBE(stream, 4, 2), 2u);
    EXPECT_EQ(getBE(stream, 383, 2), 3u);
    EXPECT_EQ(getBE(stream, 385, 2), 3u);
    EXPECT_EQ(doubleAt(stream, 387), 1.0);
    // Opacity 0 is the stored form of the default transparency 255.
    EXPECT_EQ(getBE(stream, 395, 4), 0u);
    EXPECT_EQ(item.GetTransparency(), 255);
    EXPECT_EQ(getBE(stream, 400, 2), 0u);                   // ink count 0, then 32 x FF
    EXPECT_EQ(static_cast<uint8_t>(stream[402]), 0xFF);
    EXPECT_EQ(stream[434], 0);
    // The comments field takes 256 bytes from 466, so 722 is the first byte after it; the
    // remaining 1,439 up to 2161 must be written as zeros.
    EXPECT_EQ(Bytes(stream.begin() + 722, stream.end()), Bytes(1439, 0));
    EXPECT_EQ(item.GetClassID(), 0x436C7869u);
}

TEST_F(CColorationItemEXTTest, ImageFieldHoldsTheMarkedPath)
{
    CColorationItemEXT item(&controller, 0, nullptr, nullptr, nullptr, nullptr);
    item.SetLiteralImageFile("/Textures/a.tif");
    item.SetRateImageFile(0.5);
    item.SetOriginHImageFile(2.5, kMeasureInches);
    item.SetTransparency(55);
    item.SetComments(std::string(300, 'c').c_str());
    Bytes stream(2161);
    item.SaveToStream(stream.data());
    // The 15 bytes of the path and the 3 of the mark make 18, which is 0x12.
    EXPECT_EQ(static_cast<uint8_t>(stream[107]), 0x12);
    EXPECT_EQ(std::string(stream.data() + 108, 18), kMark + "/Textures/a.tif");
    EXPECT_EQ(getBE(stream, 395, 4), 200u);
    // Of the 300 characters 255 are kept, and the last byte of the field is the terminator.
    EXPECT_EQ(stream[466 + 255], 0);

    CColorationItemEXT back(&controller, 0, nullptr, nullptr, nullptr, nullptr);
    // 721 bytes stop one short of the end of the comments field, and the load is refused.
    EXPECT_EQ(back.LoadFromStream(stream.data(), 721), -36);
    EXPECT_EQ(back.LoadFromStream(stream.data(), 2161), 0);
    std::string path;
    back.GetImageFile(&path);
    EXPECT_EQ(path, kMark + "/Textures/a.tif");
    EXPECT_EQ(back.GetTransparency(), 55);
    EXPECT_EQ(commentsOf(&back), std::string(255, 'c'));
    // 2.5 inches at 100 pixels per inch.
    EXPECT_EQ(back.GetOriginHPixImageFile(100, 0), 250);
    EXPECT_TRUE(back == item);
    Bytes again(2161);
    back.SaveToStream(again.data());
    EXPECT_EQ(again, stream);

    // A path whose marked form passes 255 bytes is written empty.
    item.SetLiteralImageFile("/" + std::string(252, 'x'));
    // The path has 253 bytes and the mark adds 3. That makes 256, one more than the length byte
    // can state.
    item.SaveToStream(stream.data());
    EXPECT_EQ(stream[107], 0);
}

TEST_F(CColorationItemEXTTest, RelativeImagesReadAgainstTheOldFolder)
{
    struct Case
    {
        const char* stored;
        const char* relative;
        const char* oldRelative;
        std::string path;
    };
    // A stored path starting with $ is relative. It joins the current folder if there is one,
    // otherwise the old folder, and without either the result is empty. A missing slash after the
    // folder is supplied, and an absolute path stays as it is.
    const Case cases[] = {
        {"$Textures/a.tif", nullptr, "/Old/", "/Old/Textures/a.tif"},
        {"$Textures/a.tif", nullptr, nullptr, ""},
        {"$Textures/a.tif", "/New", "/Old/", "/New/Textures/a.tif"},
        {"/Abs/a.tif", nullptr, nullptr, "/Abs/a.tif"},
        {"Abs\x8E.tif", nullptr, "/Old/", "/Old/Abs\xC3\xA9.tif"},   // no mark: Mac OS Roman
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string relative = c.relative ? c.relative : "";
        const std::string oldRelative = c.oldRelative ? c.oldRelative : "";
        // A missing folder is passed as null and not as an empty string. The two strings above
        // outlive the item, which is handed their addresses.
        CColorationItemEXT item(&controller, 0, nullptr, nullptr,
                                c.relative ? &relative : nullptr,
                                c.oldRelative ? &oldRelative : nullptr);
        Bytes stream = itemStream(1, c.stored, "");
        ASSERT_EQ(item.LoadFromStream(stream.data(), 2161), 0);
        std::string path;
        item.GetImageFile(&path);
        EXPECT_EQ(NString::RemoveBOMEncoding(path), c.path);
    }
}

TEST_F(CColorationItemEXTTest, StoredValuesAndVersions)
{
    Bytes stream = itemStream(7, "", "note");
    putBE(stream, 387, 0, 8);                               // rate 0.0 reads as 1.0
    CColorationItemEXT item(&controller, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(item.LoadFromStream(stream.data(), 2161), 0);
    EXPECT_EQ(item.GetRateImageFile(), 1.0);
    EXPECT_EQ(item.GetChannelNo(), 7);
    EXPECT_EQ(item.GetTransparency(), 155);
    EXPECT_EQ(commentsOf(&item), "note");
    char profile[65];
    item.GetChannelColorProfile(profile, 64);
    EXPECT_STREQ(profile, "Profile");
    // A limit too small for the seven characters gives an empty string, not a shortened name.
    item.GetChannelColorProfile(profile, 3);
    EXPECT_STREQ(profile, "");

    // Another version: nothing but the version word is taken.
    Bytes other = itemStream(9, "", "other");
    // The version word is enough for a stream of another version: four bytes load without error
    // and leave the item as it was, three are refused.
    other[1] = 2;
    EXPECT_EQ(item.LoadFromStream(other.data(), 4), 0);
    EXPECT_EQ(item.GetChannelNo(), 7);
    EXPECT_EQ(item.LoadFromStream(other.data(), 3), -36);
}

// An opacity field or a transparency outside 0..255 acts as its bound: the field of a stream
// holds any 32-bit value and a document any number.
TEST_F(CColorationItemEXTTest, OpacitiesOutsideTheScaleActAsTheirBounds)
{
    struct Stored { uint32_t field; long transparency; };
    // The field counts as a signed number, so 0x80000000 and 0xFFFFFFFB (-5) are below the scale
    // and act as opacity 0, which is transparency 255. 300 acts as opacity 255, which is
    // transparency 0.
    const Stored stored[] = {
        {0x80000000u, 255}, {0xFFFFFFFBu, 255}, {0, 255}, {100, 155}, {255, 0}, {300, 0},
        {0x7FFFFFFFu, 0}};
    for (const Stored& c : stored) {
        SCOPED_TRACE(c.field);
        Bytes stream = itemStream(7, "", "note");
        putBE(stream, 395, c.field, 4);
        CColorationItemEXT item(&controller, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(item.LoadFromStream(stream.data(), 2161), 0);
        EXPECT_EQ(item.GetTransparency(), c.transparency);
    }
    struct Given { long transparency; uint32_t field; long back; };
    // The bound has to be applied before the subtraction, since 255 - LONG_MIN does not fit in a
    // long. -5 becomes 0 and is stored as 255; 300 becomes 255 and is stored as 0.
    const Given given[] = {
        {LONG_MIN, 255, 0}, {-5, 255, 0}, {0, 255, 0}, {55, 200, 55}, {255, 0, 255},
        {300, 0, 255}, {LONG_MAX, 0, 255}};
    for (const Given& c : given) {
        SCOPED_TRACE(c.transparency);
        CColorationItemEXT item(&controller, 0, nullptr, nullptr, nullptr, nullptr);
        item.SetTransparency(c.transparency);
        Bytes stream(2161);
        ASSERT_EQ(item.SaveToStream(stream.data()), 0);
        EXPECT_EQ(getBE(stream, 395, 4), c.field);
        EXPECT_EQ(item.GetTransparency(), c.back);
    }
}

TEST_F(CColorationItemEXTTest, SetImageFileRelativeToTheFolder)
{
    const std::string folder = "/A/";
    CColorationItemEXT item(&controller, 0, nullptr, nullptr, &folder, nullptr);
    // The second argument asks for a relative path. The item can only store one if it has a folder
    // that the path starts with.
    item.SetImageFile("/A/B/c.tif", 1);
    std::string path;
    item.GetLiteralImageFile(&path);
    EXPECT_EQ(NString::RemoveBOMEncoding(path), "B/c.tif");
    EXPECT_TRUE(item.IsRelativeImageFile());
    item.GetImageFile(&path);
    EXPECT_EQ(NString::RemoveBOMEncoding(path), "/A/B/c.tif");
    item.GetImageFile(&path, 1);
    EXPECT_EQ(NString::RemoveBOMEncoding(path), "B/c.tif");

    CColorationItemEXT loose(&controller, 0, nullptr, nullptr, nullptr, nullptr);
    loose.SetImageFile("/A/B/c.tif", 1);
    loose.GetLiteralImageFile(&path);
    EXPECT_EQ(path, "/A/B/c.tif");
    // A text the call would not produce, to show that asking for the relative form of an absolute
    // path leaves the string untouched.
    path = "unchanged";
    loose.GetImageFile(&path, 1);
    EXPECT_EQ(path, "unchanged");
}

TEST_F(CColorationItemEXTTest, ComparisonFollowsTheInkFlag)
{
    CColorationItemEXT a(&controller, 0, nullptr, nullptr, nullptr, nullptr);
    // A copy must equal its source before one difference at a time is brought in.
    CColorationItemEXT b(a, nullptr);
    EXPECT_TRUE(a == b);
    qorTypes::TRipInkLevels levels = *a.GetInkLevelsAddr();
    levels.count = 1;
    levels.inkID[0] = 3;
    levels.level[0] = 10;
    b.SetInkLevels(&levels);
    EXPECT_TRUE(a == b);                                    // ink disabled
    a.SetInkEnable(1);
    b.SetInkEnable(1);
    EXPECT_FALSE(a == b);
    a.SetInkLevels(&levels);
    // Entries at or beyond count carry no meaning, so a difference there must not make the items
    // unequal.
    levels.inkID[5] = 1;                                    // past the count
    b.SetInkLevels(&levels);
    EXPECT_TRUE(a == b);
    // The length byte claims 40 characters and the item keeps 32. The literal is split because a
    // hex escape takes in every hex digit that follows, and the digits of the name would become
    // part of it.
    const unsigned char longName[] = "\x28" "0123456789012345678901234567890123456789";
    b.SetChannelName(longName);
    unsigned char name[33];
    b.GetChannelName(name);
    EXPECT_EQ(name[0], 32);
    EXPECT_FALSE(a == b);
}

using CColorationEXTTest = SchemesTest;

TEST_F(CColorationEXTTest, StreamSizeAndRoundTrip)
{
    const std::string relative = "/Designs/";
    CColorationEXT record(&controller, nullptr, 2, "Generic CMYK Profile", &relative, nullptr);
    // Without items the size is head plus trailer, 2192 + 1024.
    EXPECT_EQ(record.GetStreamSize(), 3216);
    const unsigned char name[] = "\x04" "Blue";
    record.SetName(name);
    record.SetPassword("secret");
    record.SetInkEnable(1);
    EXPECT_TRUE(record.SetInkSettingName("Generic CMYK Inkset"));
    for (int i = 0; i < 3; ++i) {
        CColorationItemEXT* item = record.NewItem(nullptr);
        // Channel numbers equal the item indexes here, which the lookup by channel number further
        // down relies on.
        item->SetChannelNo(static_cast<short>(i));
        item->SetImageFile("/Designs/t" + std::to_string(i) + ".tif", 1);
    }
    ASSERT_EQ(record.GetStreamSize(), 3216 + 3 * 2161);
    Bytes stream(static_cast<size_t>(record.GetStreamSize()));
    EXPECT_EQ(record.SaveToStream(stream.data()), 0);
    EXPECT_EQ(std::string(stream.data(), 4), kVersion);
    EXPECT_EQ(getBE(stream, 2190, 2), 3u);
    // The trailer follows the last item. The explicit length 7 keeps the zero after the password
    // in the comparison.
    EXPECT_EQ(std::string(stream.data() + 2192 + 3 * 2161, 7), std::string("secret\0", 7));

    CColorationEXT back(&controller, nullptr, 0, nullptr, &relative, nullptr);
    // Loading must replace this item: the loaded record equals one with exactly three items.
    back.NewItem(nullptr);
    EXPECT_EQ(back.LoadFromStream(stream.data(), static_cast<long>(stream.size())), 0);
    EXPECT_TRUE(back == record);
    EXPECT_EQ(back.GetColorationItemFromChannelNo(2), back.ItemAt(2));
    Bytes again(stream.size());
    back.SaveToStream(again.data());
    EXPECT_EQ(again, stream);

    // A truncated stream changes nothing.
    for (size_t cut : {size_t(3), size_t(2191), stream.size() - 1024 + 96, size_t(2192 + 2161)}) {
        SCOPED_TRACE(cut);
        // The cuts fall in the version word, in the item count, after 96 bytes of the trailer, and
        // after the first of three items. Each must be refused before the existing items are given
        // up.
        EXPECT_EQ(back.LoadFromStream(stream.data(), static_cast<long>(cut)), -36);
        EXPECT_EQ(back.CountItems(), 3);
    }
    putBE(stream, 2190, 0xFFFF, 2);                          // count -1
    EXPECT_EQ(back.LoadFromStream(stream.data(), static_cast<long>(stream.size())), -36);
    // 32,767 items would need far more bytes than the stream has, so the count has to be checked
    // against the length before items are read.
    putBE(stream, 2190, 0x7FFF, 2);
    EXPECT_EQ(back.LoadFromStream(stream.data(), static_cast<long>(stream.size())), -36);
    EXPECT_TRUE(back == record);

    back.DisposeItem(back.ItemAt(0));
    EXPECT_EQ(back.CountItems(), 2);
    EXPECT_FALSE(back == record);
}

TEST_F(CColorationEXTTest, ItemsOfTheEarlierShorterFormRead)
{
    for (size_t count : {size_t(2), size_t(3)}) {
        SCOPED_TRACE(count);
        std::vector<Bytes> items;
        for (size_t i = 0; i < count; ++i)
            items.push_back(itemStream(static_cast<short>(i + 1), "", "c" + std::to_string(i),
                                       1905));
        // Both item forms carry the same version word, so the total length has to tell them apart:
        // three short items make 2192 + 3 * 1905 + 1024 = 8931 bytes. Read at 2,161 bytes each
        // they would end at 8675, still inside the stream, so a check of the bounds alone would
        // not notice.
        Bytes stream = colorationStream(items, std::string(32, 'p'), 1, "Ink Scheme");
        CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(record.LoadFromStream(stream.data(), static_cast<long>(stream.size())), 0);
        ASSERT_EQ(record.CountItems(), static_cast<int>(count));
        for (size_t i = 0; i < count; ++i) {
            CColorationItemEXT* item = record.ItemAt(static_cast<int>(i));
            EXPECT_EQ(item->GetChannelNo(), static_cast<short>(i + 1));
            EXPECT_EQ(commentsOf(item), "c" + std::to_string(i));
        }
        char password[40];
        // The fill shows two things: a limit below the password's length leaves the buffer alone,
        // and a sufficient one makes the call write the terminator itself.
        std::memset(password, 'x', sizeof password);
        record.GetPassword(password, 31);
        EXPECT_EQ(password[0], 'x');
        record.GetPassword(password, 32);
        EXPECT_EQ(std::string(password), std::string(32, 'p'));
        EXPECT_EQ(record.IsInkEnable(), 1);
        char inkName[64];
        EXPECT_TRUE(record.GetInkSettingName(inkName, 63));
        EXPECT_STREQ(inkName, "Ink Scheme");
        unsigned char name[33];
        record.GetName(name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Name");
    }
}

TEST_F(CColorationEXTTest, PasswordAndInkSetting)
{
    CColorationEXT record(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    record.SetPassword("first");
    // 33 characters are one too many for the field; the call is ignored and the earlier password
    // stays.
    record.SetPassword(std::string(33, 'x').c_str());
    char password[40] = {};
    record.GetPassword(password, 32);
    EXPECT_STREQ(password, "first");
    record.SetPassword(std::string(32, 'y').c_str());
    Bytes stream(static_cast<size_t>(record.GetStreamSize()));
    record.SaveToStream(stream.data());
    // The 33rd byte is already the ink flag, which is 0 here. The check below sets that byte to a
    // letter, which must not be read as part of the password.
    EXPECT_EQ(std::string(stream.data() + 2192, 33), std::string(32, 'y') + std::string(1, '\0'));
    CColorationEXT back(&controller, nullptr, 0, nullptr, nullptr, nullptr);
    // The password field holds no terminator; the reader stops at its end.
    stream[2192 + 32] = 'z';
    ASSERT_EQ(back.LoadFromStream(stream.data(), static_cast<long>(stream.size())), 0);
    back.GetPassword(password, 39);
    EXPECT_EQ(std::string(password), std::string(32, 'y'));
    // The name of an ink setting is refused at 64 characters, and the return value reports it.
    EXPECT_FALSE(record.SetInkSettingName(std::string(64, 'n').c_str()));

    CStRipSettingsList service;
    record.SetInkSettingName("Generic CMYK Inkset");
    EXPECT_EQ(record.GetInkColorsAddr(), nullptr);          // ink disabled
    record.SetInkEnable(1);
    EXPECT_EQ(record.GetInkColorsAddr(), CStRipSettingsList::mGenericCMYK->GetInkColorsAddr());
    // The name is stored without being looked up; only the request for the colours finds no such
    // setting and returns null.
    record.SetInkSettingName("No such scheme");
    EXPECT_EQ(record.GetInkColorsAddr(), nullptr);
}

using CColorationsEXTTest = SchemesTest;

// The list's own stream holds its name and its folder but not its records, so the size stays 1,061
// with one item in it. On loading, the folder read becomes the old folder, against which relative
// images of earlier data are resolved, while the list keeps its current one.
TEST_F(CColorationsEXTTest, ListStreamSetsOnlyTheOldFolder)
{
    const std::string relative = "/Written/There";
    CColorationsEXT list(&controller, &relative);
    const unsigned char name[] = "\x03" "Set";
    list.SetName(name);
    list.NewItem(0, nullptr);
    ASSERT_EQ(list.GetStreamSize(), 1061);
    Bytes stream(1061, '\x55');
    int bytes = 0;
    EXPECT_EQ(list.SaveToStreamOffset(stream.data(), &bytes), 0);
    EXPECT_EQ(bytes, 1061);
    // The path has 14 characters and the slash added at its end makes 15.
    EXPECT_EQ(static_cast<uint8_t>(stream[37]), 15);
    EXPECT_EQ(std::string(stream.data() + 38, 15), "/Written/There/");
    // The folder field takes 256 bytes from offset 37, so the zeros start at 293.
    EXPECT_EQ(Bytes(stream.begin() + 293, stream.end()), Bytes(768, 0));

    const std::string here = "/Read/Here/";
    CColorationsEXT back(&controller, &here);
    back.NewItem(0, nullptr);
    // One byte short is refused, and the list keeps its item; the full length empties the list.
    EXPECT_EQ(back.LoadFromStreamOffset(stream.data(), 1060, &bytes), -36);
    EXPECT_EQ(back.CountItems(), 1);
    EXPECT_EQ(back.LoadFromStreamOffset(stream.data(), 1061, &bytes), 0);
    EXPECT_EQ(bytes, 1061);
    EXPECT_EQ(back.CountItems(), 0);
    EXPECT_EQ(back.GetRelativePath(), here);
    EXPECT_EQ(back.GetOldRelativePath(), "/Written/There/");
    // A record made after the load takes over the list's old folder.
    CColorationEXT* record = back.NewItem(0, nullptr);
    EXPECT_EQ(record->GetOldRelativePath(), "/Written/There/");
    Bytes again(1061);
    back.SaveToStreamOffset(again.data(), &bytes);
    // Saving writes the current folder, so the old one does not pass on into the next stream.
    EXPECT_EQ(std::string(again.data() + 38, 11), here);

    stream[2] = 9;                                          // another version
    EXPECT_EQ(back.LoadFromStreamOffset(stream.data(), 1061, &bytes), 0);
    // For another version only the four bytes of the version word count as read. The offset moves
    // on by that much, and the list keeps its record.
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(back.CountItems(), 1);
}

TEST_F(CColorationsEXTTest, RecordsAreFoundByName)
{
    CColorationsEXT list(&controller, nullptr);
    const unsigned char red[] = "\x03" "Red";
    const unsigned char blue[] = "\x04" "Blue";
    CColorationEXT* first = list.NewItem(0, nullptr);
    first->SetName(red);
    // A new item made from a record copies it, name included, and so there are now two records
    // named Red.
    CColorationEXT* second = list.NewItem(first);
    CColorationEXT* third = list.NewItem(2, nullptr);
    third->SetName(blue);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetSuper(), reinterpret_cast<char*>(&list));
    EXPECT_EQ(list.SearchItem(red, nullptr), first);
    // The second argument is the record after which the search goes on. Passing each hit back in
    // walks through all records of the same name until null comes back.
    EXPECT_EQ(list.SearchItem(red, first), second);
    EXPECT_EQ(list.SearchItem(red, second), nullptr);
    EXPECT_EQ(list.SearchItem(blue, nullptr), third);
    // Without a record to copy nothing is added, as the count at the end confirms.
    EXPECT_EQ(list.NewItem(nullptr), nullptr);
    list.DisposeItem(second);
    EXPECT_EQ(list.CountItems(), 2);
}
