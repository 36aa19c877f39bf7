// CProfileInfoTest.cpp (qorOlderLayer tests)
// The profile and proofing records: their stream bytes, the colour space a proof name brings,
// comparisons by gamut colour space, the container items and both round trips.

#include "CProfileInfo.h"
#include "CProofingInfo.h"

#include "CDataContainer.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using CProfileInfoTest = OlderLayerTest;
using CProofingInfoTest = OlderLayerTest;

// Packs four characters into one number with the first in the top byte, so "pNme" gives
// 0x704E6D65. The parameter type takes only arrays of five, which is a four-letter literal with
// its zero; a longer or shorter one does not compile.
unsigned int tagOf(const char (&id)[5])
{
    // The cast keeps the shift by 24 out of a signed int. The other characters are promoted as
    // signed values, so the ids must stay plain ASCII.
    return static_cast<unsigned int>(id[0]) << 24 | id[1] << 16 | id[2] << 8 | id[3];
}

// Stores exactly data.size() bytes. Callers whose item ends in a zero must append it themselves;
// the 'sGCl' colour is passed without one.
void addItem(CDataContainer& container, const char (&id)[5], const std::string& data)
{
    container.AddItem(tagOf(id), 0, "item", const_cast<char*>(data.data()),
                      static_cast<unsigned int>(data.size()), nullptr);
}

// Returns the raw bytes of an item, a trailing zero included, so expected values need an explicit
// length. A failed lookup gives a text that matches no expected value.
std::string item(CDataContainer& container, const char (&id)[5])
{
    char data[256] = {};
    // Goes in as the room in the buffer and is read afterwards as the length of the item.
    unsigned int size = sizeof data;
    if (container.GetItemIndexed(tagOf(id), 0, 1, data, &size) != 0)
        return "<missing>";
    return std::string(data, size);
}

} // namespace

TEST_F(CProfileInfoTest, FreshStreamBytes)
{
    CProfileInfo info(nullptr);
    ASSERT_EQ(info.GetStreamSize(), 1072);
    // The filler makes a byte that SaveToStream leaves unwritten differ from the expected zeros.
    std::vector<char> stream(1072, 0x55);
    EXPECT_EQ(info.SaveToStream(stream.data()), 0);
    std::vector<unsigned char> expected(1072, 0);
    expected[1] = 0x01;
    // The name field takes bytes 4 to 67 and is empty here, so these four bytes start right behind
    // it.
    for (int i = 68; i < 72; ++i)
        expected[i] = 0xFF;
    expected[74] = 0xFF;
    EXPECT_EQ(std::memcmp(stream.data(), expected.data(), 1072), 0);
    EXPECT_EQ(info.GetClassID(), 0x5072666Cu);
}

TEST_F(CProfileInfoTest, NamesStreamsAndContainers)
{
    char owner;
    CProfileInfo info(&owner);
    EXPECT_EQ(info.GetSuper(), &owner);
    char name[] = "Printer A";
    info.SetProfileName(name);
    info.SetRenderingIntent(3);
    info.SetColorSpace(2);
    info.SetBlackPointCompensation(1);
    info.SetPreserveColors(1);

    // Starts non-empty so that the check proves the getter wrote an empty text. "Printer A" would
    // fit into 63 bytes, but the getter wants room for the whole 64-byte field.
    char out[64] = "x";
    info.GetProfileName(out, 63);
    EXPECT_STREQ(out, "");
    info.GetProfileName(out, 64);
    EXPECT_STREQ(out, "Printer A");
    // 64 characters need 65 bytes with the zero, one more than the field has. The setter then
    // empties the name; it neither cuts the text nor keeps the "Printer A" taken over from info.
    std::string tooLong(64, 'n');
    // The two records are given different owners, &owner and nullptr, and still compare equal.
    CProfileInfo other(&info, nullptr);
    EXPECT_TRUE(other == info);
    other.SetProfileName(tooLong.data());
    EXPECT_STREQ(other.GetProfileNameAddress(), "");
    EXPECT_FALSE(other == info);

    // Stream round trip; a short buffer changes nothing; a name without its zero reads empty.
    std::vector<char> stream(1072);
    info.SaveToStream(stream.data());
    CProfileInfo loaded(nullptr);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 1071), -36);
    EXPECT_TRUE(loaded == *std::make_unique<CProfileInfo>(nullptr));
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 1072), 0);
    EXPECT_TRUE(loaded == info);
    // Fills the whole name field, leaving no zero inside it. The load still succeeds and only the
    // name is dropped.
    std::memset(stream.data() + 4, 'z', 64);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 1072), 0);
    EXPECT_STREQ(loaded.GetProfileNameAddress(), "");

    // Container items and their round trip.
    CDataContainer container(&controller);
    info.GetSettingsAsContainer(&container);
    // The length of 10 is nine characters plus the stored zero. Numbers are kept the same way, as
    // decimal text with a zero.
    EXPECT_EQ(item(container, "pNme"), std::string("Printer A", 10));
    EXPECT_EQ(item(container, "pRdI"), std::string("3", 2));
    EXPECT_EQ(item(container, "pBPt"), std::string("1", 2));
    CProfileInfo restored(nullptr);
    restored.SetSettingsFromContainer(&container);
    EXPECT_TRUE(restored == info);

    // Decimal reading: every character keeps its place; black point wraps in 8 bits.
    struct Case { const char* bpt; const char* intent; char bptValue; long intentValue; };
    // In "1x2" the x counts as 0 but holds the tens place: 100 + 0 + 2 = 102. For the black point,
    // 255 reads as -1 in a signed byte and 257 leaves 1 after 256 is taken off. 2147483648 is one
    // above the signed 32-bit range and comes back negative.
    const Case cases[] = {{"-1", "1x2", -1, 102}, {"255", "-3", -1, -3}, {"1", "12", 1, 12},
                          {"257", "2147483648", 1, -2147483648L}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpt << " / " << c.intent);
        CDataContainer items(&controller);
        addItem(items, "pBPt", std::string(c.bpt) + '\0');
        addItem(items, "pRdI", std::string(c.intent) + '\0');
        CProfileInfo read(nullptr);
        // Set before loading, because the items below hold nothing for the colour space.
        read.SetColorSpace(4);
        read.SetSettingsFromContainer(&items);
        EXPECT_EQ(read.GetBlackPointCompensation(), c.bptValue);
        EXPECT_EQ(read.GetRenderingIntent(), c.intentValue);
        EXPECT_EQ(read.GetColorSpace(), 4);     // missing item keeps the field
    }
}

TEST_F(CProofingInfoTest, FreshStreamAndTheNameLooksTheSpaceUp)
{
    CProofingInfo fresh(nullptr);
    std::vector<char> stream(1080, 0x55);
    ASSERT_EQ(fresh.GetStreamSize(), 1080);
    fresh.SaveToStream(stream.data());
    const unsigned char head[] = {0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(stream.data(), head, 4), 0);
    const unsigned char at76[] = {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(stream.data() + 76, at76, sizeof at76), 0);
    // A fresh CProfileInfo has 0 at this offset, so the two records start differently.
    EXPECT_EQ(static_cast<unsigned char>(stream[72]), 0xFF);     // black point -1
    EXPECT_EQ(std::string(stream.begin() + 84, stream.end()), std::string(996, '\0'));
    EXPECT_EQ(fresh.GetClassID(), 0x50726667u);

    struct Case { const char* name; short before; short after; };
    // In the first three cases the space beforehand differs from the expected one, so the name
    // must have replaced it. The last name is unknown and must leave the 5 alone.
    const Case cases[] = {{"Generic CMYK Profile", 0, 2}, {"Generic Lab Profile", 0, 3},
                          {"Generic Gray Profile", 2, 4}, {"No Such Proof Profile", 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is reused, so the 64-byte name field is cleared before each name goes in. The
        // longest has 21 characters and fits with its zero.
        std::memset(stream.data() + 4, 0, 64);
        std::strcpy(stream.data() + 4, c.name);
        CProofingInfo loaded(nullptr);
        loaded.SetColorSpace(c.before);
        EXPECT_EQ(loaded.LoadFromStream(stream.data(), 1080), 0);
        EXPECT_EQ(loaded.GetColorSpace(), c.after);
        EXPECT_STREQ(loaded.GetProfileNameAddress(), c.name);
    }
    CProofingInfo unchanged(nullptr);
    // The stream still holds the last name of the loop, so the empty name below shows that a
    // stream one byte short is refused before anything is taken from it.
    EXPECT_EQ(unchanged.LoadFromStream(stream.data(), 1079), -36);
    EXPECT_STREQ(unchanged.GetProfileNameAddress(), "");
}

TEST_F(CProofingInfoTest, ComparisonsFollowTheGamutColourSpace)
{
    // The fourth gamut byte is set only by the stream and container forms.
    auto withFourth = [this](unsigned char fourth, short space) {
        auto info = std::make_unique<CProofingInfo>(nullptr);
        // The items hold only the colour, so the space set here is still in force when the records
        // are compared.
        info->SetColorGammutSpace(space);
        CDataContainer items(&controller);
        const char hex[] = "0123456789ABCDEF";
        std::string gamut = "FF0000";
        // Appends the byte as two hex digits, high half first: 9 gives "09" and the whole text
        // "FF000009".
        gamut += hex[fourth >> 4];
        gamut += hex[fourth & 15];
        addItem(items, "sGCl", gamut);
        info->SetSettingsFromContainer(&items);
        return info;
    };
    struct Case { short space; bool equal; };
    // The two records differ only in the fourth byte, 0 against 9. It counts in space 2 alone
    // among these; the other three ignore it.
    const Case cases[] = {{0, true}, {2, false}, {4, true}, {6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        EXPECT_EQ(*withFourth(0, c.space) == *withFourth(9, c.space), c.equal);
    }
    // In a space the comparison does not know, a record is not even equal to itself.
    auto odd = withFourth(0, 7);
    EXPECT_FALSE(*odd == *odd);
    auto grey = withFourth(0, 4);
    auto greyOther = withFourth(0, 4);
    // In space 4 only the first byte decides: 255, 1, 1 equals 255, 0, 0, while 254, 0, 0 does
    // not.
    greyOther->SetColorGammut(255, 1, 1);
    EXPECT_TRUE(*grey == *greyOther);
    greyOther->SetColorGammut(254, 0, 0);
    EXPECT_FALSE(*grey == *greyOther);
}

TEST_F(CProofingInfoTest, ContainerItemsAndRoundTrips)
{
    CProofingInfo info(nullptr);
    char name[] = "Generic CMYK Profile";
    info.SetProfileName(name);
    info.SetRenderingIntent(1);
    info.SetBlackPointCompensation(0);
    info.SetWhitePaper(1);
    info.SetBlackInk(0);
    info.SetShowGammut(1);
    info.SetColorGammut(0x12, 0xAB, 0x00);
    info.SetColorGammutSpace(0);
    info.Show(1);
    info.SetPreserveColors(1);

    CDataContainer container(&controller);
    info.GetSettingsAsContainer(&container);
    // Three bytes were set, and the untouched fourth adds the last "00". The text is upper-case
    // hex and, unlike the numbers, has no zero at its end.
    EXPECT_EQ(item(container, "sGCl"), "12AB0000");
    // No colour space was set above; the 2 comes from the profile name.
    EXPECT_EQ(item(container, "sCSp"), std::string("2", 2));
    CProofingInfo restored(nullptr);
    restored.SetSettingsFromContainer(&container);
    EXPECT_TRUE(restored == info);
    EXPECT_EQ(restored.GetShow(), 1);

    std::vector<char> stream(1080);
    info.SaveToStream(stream.data());
    CProofingInfo loaded(nullptr);
    loaded.LoadFromStream(stream.data());
    EXPECT_TRUE(loaded == info);

    // A missing 'sCSp' keeps the derived space; -1 is ignored; a bad colour changes nothing.
    const char* const badColours[] = {"12AB00", "12AB00ZZ", "12AB00001"};
    for (const char* bad : badColours) {
        SCOPED_TRACE(bad);
        CDataContainer items(&controller);
        addItem(items, "sNme", std::string("Generic Lab Profile") + '\0');
        addItem(items, "sGCl", bad);
        CProofingInfo read(nullptr);
        read.SetSettingsFromContainer(&items);
        EXPECT_EQ(read.GetColorSpace(), 3);
        unsigned char r, g, b;
        read.GetColorGammut(&r, &g, &b);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(g, 0);
    }
    CDataContainer minus(&controller);
    // restored still has space 2 from the round trip above, which the -1 must not replace.
    addItem(minus, "sCSp", std::string("-1") + '\0');
    restored.SetSettingsFromContainer(&minus);
    EXPECT_EQ(restored.GetColorSpace(), 2);
}
