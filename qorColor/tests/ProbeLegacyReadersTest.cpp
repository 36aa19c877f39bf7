// ProbeLegacyReadersTest.cpp (qorColor)
// Hand-written legacy coloration records and containers read through the plain interface, plus
// the bounds of the query, sub-object, data and channel functions.

#include "qorColor.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- A small writer of the older records ---------------------------------------------------

struct Rec
{
    // Bytes of the record so far. Every writer below appends here and returns the same object, so
    // a chain of calls lists the fields in file order. Being a std::string, it keeps embedded zero
    // bytes; a finished record is taken by copying b out.
    std::string b;
    // Only the low eight bits are kept, so callers may pass negative or wider values: -1 and
    // 0xFFFF both store 0xFF. The 16-bit writers rely on this and hand over unmasked shifts.
    Rec& u8(int v) { b.push_back(static_cast<char>(v & 0xFF)); return *this; }
    Rec& be16(int v) { u8(v >> 8); return u8(v); }
    // High half first, then low half, each masked to 16 bits before the cast to int. The version
    // 0x20000 becomes 00 02 00 00.
    Rec& be32(uint32_t v) { be16(static_cast<int>(v >> 16)); return be16(static_cast<int>(v & 0xFFFF)); }
    // Low byte first: 0x7FFF is stored as FF 7F. The data container and the ink count of an item
    // extension use this order, while the records around them are big-endian, so the two families
    // must not be swapped.
    Rec& le16(int v) { u8(v); return u8(v >> 8); }
    Rec& le32(uint32_t v) { le16(static_cast<int>(v & 0xFFFF)); return le16(static_cast<int>(v >> 16)); }
    Rec& beDouble(double d)
    {
        // The bits are copied into an integer and shifted out from the top byte down, which gives
        // big-endian output whatever the byte order of the machine. 2.0 is stored as 40 followed
        // by seven zero bytes.
        uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int s = 56; s >= 0; s -= 8)
            u8(static_cast<int>((u >> s) & 0xFF));
        return *this;
    }
    Rec& zeros(size_t n) { b.append(n, '\0'); return *this; }
    Rec& raw(const std::string& s) { b += s; return *this; }
    // Pascal string in a field of `field` bytes; `lengthByte` may lie about the length.
    Rec& pstr(const std::string& s, size_t field, int lengthByte = -1)
    {
        // The field takes exactly `field` bytes as long as the length byte is counted in: "Red" in
        // a field of 33 gives 1 + 3 + 29. A longer text loses its end in the body, but the length
        // byte still tells its full size unless lengthByte replaces it, which is how a test writes
        // a length that the field can't hold.
        u8(lengthByte < 0 ? static_cast<int>(s.size()) : lengthByte);
        std::string body = s.substr(0, field - 1);
        b += body;
        return zeros(field - 1 - body.size());
    }
    Rec& text(const std::string& s, size_t field)
    {
        // No length byte and no promised terminator: a text as long as the field fills it
        // completely, and a shorter one is followed by zeros. A longer text is cut, so the fields
        // behind it keep their offsets.
        std::string body = s.substr(0, field);
        b += body;
        return zeros(field - body.size());
    }
};

// Information block of a coloration record: its length, then the container's stream form.
std::string Container(const std::string& area)
{
    // The outer length counts the inner length field as well, the inner one only the area. An area
    // of 20 bytes is written as 24, 20, then the bytes; an empty area as 4, 0. A reader can
    // therefore step over the block with the outer length alone.
    return Rec().be32(static_cast<uint32_t>(area.size() + 4)).be32(static_cast<uint32_t>(area.size())).raw(area).b;
}

// One colour stop for ItemRecord. Four component bytes are stored even for RGB, where the fourth
// is left at 0 or ignored.
struct Stop
{
    // Table position from 0 to 255. It is used unchecked as an offset into the gradient block, so
    // a larger value would write a colour over the flags or beyond the block.
    int step;
    uint8_t c[4];
};

// Item record (versions 1 and 2), optionally carrying a colour-library block.
std::string ItemRecord(int version, int channel, const std::string& name, int space,
                       const std::vector<Stop>& stops, const std::string& colorLib = "",
                       int method = 7, int visible = 1)
{
    // Fields follow each other without padding, so one changed width shifts all that follow.
    // Without a library block a version 1 record has 1558 bytes; version 2 adds 1 + 1024 bytes at
    // the end, 2583 in all. A coloration record holds these records back to back, with no length
    // in front of each.
    Rec r;
    r.be32(version == 1 ? 0x10000 : 0x20000).be16(channel).pstr(name, 33);
    // The block holds 256 colours of four bytes (offsets 0 to 1023), then one flag byte per
    // position (1024 to 1279), then 224 bytes left at zero.
    std::string gradient(1504, '\0');
    for (const Stop& s : stops)
    {
        // The stop at position 255 lands in bytes 1020 to 1023, the last colour in front of the
        // flags.
        std::memcpy(&gradient[s.step * 4], s.c, 4);
        // The flag marks the position as a real stop. The colour alone can't tell: an RGB black
        // stop is four zero bytes, the same as a position that was never set.
        gradient[1024 + s.step] = static_cast<char>(0xFF);
    }
    r.raw(gradient).be16(space).be16(255).be16(method).u8(visible);
    r.be32(0);                                       // data handle
    // The size goes in front of the block even when there is none, so an empty library is four
    // zero bytes. The block carries a second length of its own, written by ColorLib.
    r.be32(static_cast<uint32_t>(colorLib.size())).raw(colorLib);
    if (version == 2)
        r.u8(0).zeros(1024);
    return r.b;
}

// The plainest valid gradient, with one stop at each end of the table, for tests whose subject is
// not the colours.
std::vector<Stop> WhiteToBlackRGB()
{
    return {{0, {255, 255, 255, 0}}, {255, {0, 0, 0, 0}}};
}

// Coloration record (version 2 unless told), with an information container area.
std::string ColorationRecord(const std::string& name, const std::vector<std::string>& items,
                             int version = 2, const std::string& lockBits = std::string(),
                             const std::string& containerArea = std::string(),
                             int nameLengthByte = -1)
{
    // Builds a well-formed record, apart from the name's length byte, which a caller may falsify.
    // Tests that need a false item count or a false block length write the record by hand. The
    // part that only version 2 has comes to 1024 bytes: seven 32-bit values and a lock byte (29),
    // 512 bytes of lock bits, a 32-bit value and 479 zeros.
    Rec r;
    r.be32(version == 1 ? 0x10000 : 0x20000).pstr(name, 33, nameLengthByte);
    // A block that is not empty makes the reader prove that it steps over the length and the
    // bytes; with a length of 0, a reader that forgot the bytes would still pass.
    r.be32(3).raw("abc");                            // data handle, skipped
    r.be16(static_cast<int>(items.size()));
    for (const std::string& it : items)
        r.raw(it);
    r.pstr("probe comments", 256);
    r.raw(Container(containerArea));
    if (version == 2)
    {
        r.be32(10).be32(20).be32(30).be32(40).be32(250);     // predominances, density, max ink
        r.be32(1).be32(2).u8(1);                               // simulation, dark mode, lock
        // One bit per item, starting at the high bit of the first byte. The copy is resized
        // because the area has a fixed width of 512 bytes: a shorter text is filled with zeros,
        // meaning unlocked, and a longer one is cut.
        std::string bits = lockBits;
        bits.resize(512, '\0');
        r.raw(bits).be32(1).zeros(479);
    }
    return r.b;
}

std::string ProfileRecord(const std::string& name, int intent, int space, int blackPoint)
{
    // Always 1072 bytes. The coloration extension embeds it without a length, so its size is part
    // of the layout of what follows. The black point is one byte, of which 1, 0 and 0xFF have a
    // meaning and other codes leave the value as it was.
    Rec r;
    r.be32(0x10000).text(name, 64).be32(static_cast<uint32_t>(intent)).be16(space);
    r.u8(blackPoint).u8(1).zeros(996);
    return r.b;
}

std::string ProofingRecord()
{
    // Always 1080 bytes. ProofingRecordFields reads these values back, so a change here must be
    // made there too. The gamut colour has room for four components, but the space code 0 selects
    // RGB and only 10, 20 and 30 show up in the attribute.
    Rec r;
    r.be32(0x10000).text("", 64).be32(0).u8(1).u8(0).u8(0xFF).u8(1).be16(0);
    r.u8(10).u8(20).u8(30).u8(40).u8(1).u8(0).zeros(996);
    return r.b;
}

// Settings for ItemExtRecord. The defaults give a plain extension without ink levels, and a test
// changes only the fields it is about. Several values come back in another form, which the tests
// rely on.
struct ItemExt
{
    int channel = 0;
    std::string name = "Ext";
    // Together with unit code 3 this is read back as "12.5 millimeter".
    double originH = 12.5;
    int unitH = 3;
    // A stored scale of zero is read back as "100", not as "0".
    double scale = 0.0;
    // Stored the opposite way round from the attribute: 55 gives a "Transparency" of 255 - 55 =
    // 200.
    int transparency = 55;
    bool inkLevels = false;
    int inkCount = 0;                                // stored raw, may lie
    int level = -1;                                  // every level, or 200 + i % 50
    std::string comments;
};

std::string ItemExtRecord(const ItemExt& e)
{
    // Always 2161 bytes, of which the last 1439 are zero. Extensions also follow each other
    // without a length in front, so a reader finds the second one only if it consumes exactly this
    // size for the first.
    Rec r;
    r.be32(0x10000).be16(e.channel).pstr(e.name, 33).text("", 64).be32(0);
    r.pstr("texture.tif", 256).be32(1).beDouble(e.originH).beDouble(2.0);
    r.be16(e.unitH).be16(1).beDouble(e.scale).be32(static_cast<uint32_t>(e.transparency));
    // The count is little-endian, unlike the numbers before it. Written big-endian, a count of 3
    // would be read as 768. A value of 0xFFFF is taken as -1, since the field is a signed 16-bit
    // number.
    r.u8(e.inkLevels ? 1 : 0).le16(e.inkCount);
    // All 32 heads and 32 levels are written whatever the count says, so a count that is too large
    // can't shift the later fields. Heads are numbered 1 to 32 and the default levels run from 200
    // to 231, which lets a test recognise each slot by its value.
    for (int i = 0; i < 32; ++i)
        r.u8(i + 1);
    for (int i = 0; i < 32; ++i)
        r.u8(e.level >= 0 ? e.level : 200 + (i % 50));
    r.text(e.comments, 256).zeros(1439);
    return r.b;
}

std::string ColorationExtRecord(const std::string& name, const std::vector<std::string>& itemExts,
                                int count, const std::string& password = "secret-pw",
                                int blackPoint = 1, const std::string& scheme = std::string())
{
    // Carries the profile, the proofing settings and the item extensions of one coloration.
    // Without item extensions it has 3216 bytes. The count is a parameter of its own, not the size
    // of the list, so that tests can make the two disagree.
    Rec r;
    r.be32(0x10000).pstr(name, 33).raw(ProfileRecord("", 0, 0, blackPoint)).raw(ProofingRecord());
    r.u8(0).be16(count);
    for (const std::string& e : itemExts)
        r.raw(e);
    // The byte in front of the scheme name says whether a name is present. With one, the
    // coloration reports "MULTICHANNEL" as its filter space, even when no scheme of that name has
    // been loaded.
    r.text(password, 32).u8(scheme.empty() ? 0 : 1).text(scheme, 64).zeros(927);
    return r.b;
}

std::string SetRecord(const std::string& name, int version = 0x10000, bool composite = true)
{
    // 1028 bytes in all. Only version 0x10000 is read for its fields; SetBlocksAndEmptyInputs
    // passes 0x20000 to check that another version leaves the set at its defaults.
    Rec r;
    r.be32(static_cast<uint32_t>(version)).pstr(name, 33).u8(composite ? 1 : 0).u8(0).zeros(989);
    return r.b;
}

std::string Chunk(const char tag[5], const std::string& payload, int64_t lengthField = -1)
{
    // A four-letter tag, a big-endian payload length that leaves out the eight header bytes, then
    // the payload. lengthField is 64 bits wide so that -1 can mean the true size while 0xFFFFFFFF
    // remains a length that a test can ask for.
    Rec r;
    r.raw(std::string(tag, 4));
    r.be32(static_cast<uint32_t>(lengthField < 0 ? static_cast<int64_t>(payload.size()) : lengthField));
    r.raw(payload);
    return r.b;
}

std::string Count(int n)
{
    return Rec().be32(static_cast<uint32_t>(n)).b;
}

// 'XCL ', the set record and its extension, then every coloration and every extension.
std::string Xcl(const std::vector<std::string>& colorations, const std::vector<std::string>& exts,
                bool withMarker = true)
{
    // Both counts are taken from the lists, so they are true here. Colorations and extensions are
    // paired by their order: the first 'Xlrt' belongs to the first 'Clrt', and so on.
    std::string s;
    if (withMarker)
        s += Chunk("XCL ", Count(1));
    s += Chunk("Colo", SetRecord("Probe set"));
    s += Chunk("CCnt", Count(static_cast<int>(colorations.size())));
    for (const std::string& c : colorations)
        s += Chunk("Clrt", c);
    // This record carries a name too, but the set keeps the one from 'Colo': tests still expect
    // "Probe set". For a coloration it is the other way round, and the name of its extension wins.
    s += Chunk("Xolo", Rec().be32(0x10000).pstr("x", 33).pstr("y", 256).zeros(768).b);
    s += Chunk("XCnt", Count(static_cast<int>(exts.size())));
    for (const std::string& e : exts)
        s += Chunk("Xlrt", e);
    return s;
}

// Element of the little-endian data container.
std::string Element(uint32_t tag, int id, const std::string& name, const std::string& data,
                    int32_t sizeField = -1)
{
    // Little-endian, unlike the coloration records. The name has a length byte in front, and both
    // name and data are filled up to an even number of bytes, so that the next element starts at
    // an even offset.
    Rec r;
    r.le32(tag).le16(id).u8(static_cast<int>(name.size())).raw(name);
    // The length byte counts towards the evenness: "abc" takes 1 + 3 bytes and needs no filler,
    // while "xy" takes 1 + 2 and gets one. The empty name is a lone length byte and gets one as
    // well.
    if ((name.size() + 1) % 2)
        r.u8(0);
    // Any negative sizeField selects the true data size; other values are stored as given. The
    // filler after the data is not part of the size.
    r.le32(static_cast<uint32_t>(sizeField < 0 ? static_cast<int32_t>(data.size()) : sizeField));
    r.raw(data);
    if (data.size() % 2)
        r.u8(0);
    return r.b;
}

std::string Pascal(const std::string& s)
{
    // Length byte and text with no filling, for data whose size is told elsewhere. One byte holds
    // the length, so the text must stay below 256 bytes.
    return std::string(1, static_cast<char>(s.size())) + s;
}

std::string Stream(const std::string& area, int64_t lengthField = -1)
{
    // A big-endian length in front of little-endian elements. As in Chunk, a negative lengthField
    // stands for the true size, and a larger number claims bytes that aren't there.
    return Rec().be32(static_cast<uint32_t>(lengthField < 0 ? static_cast<int64_t>(area.size()) : lengthField)).raw(area).b;
}

// ---- Handles and texts ---------------------------------------------------------------------

struct SetDeleter { void operator()(void* p) const { qorColor_DeleteColorations(&p); } };
// The library's delete functions take the address of the handle. Here that is the address of the
// deleter's own parameter, so only this copy can be changed, not the pointer inside the
// unique_ptr. A unique_ptr holding null never calls its deleter, so a refused load needs no
// special care.
struct ColDeleter { void operator()(void* p) const { qorColor_DeleteColoration(&p); } };
struct ItemDeleter { void operator()(void* p) const { qorColor_DeleteColorationItem(&p); } };
struct IDataDeleter { void operator()(void* p) const { qorColor_DeleteIData(&p); } };
using SetPtr = std::unique_ptr<void, SetDeleter>;
using ColPtr = std::unique_ptr<void, ColDeleter>;
using ItemPtr = std::unique_ptr<void, ItemDeleter>;
using IDataPtr = std::unique_ptr<void, IDataDeleter>;

// Loads from an exactly sized heap copy so that ASan sees any read past the end.
SetPtr LoadXcl(const std::string& bytes, int index = -1)
{
    // The copy is gone when this function returns, while the tests go on reading the set. The
    // loader must therefore not keep pointers into its input. An index of -1 loads every
    // coloration, any other only the one at that place.
    std::vector<char> copy(bytes.begin(), bytes.end());
    return SetPtr(qorColor_LoadColorationsFromStream(copy.data(), copy.size(), index, nullptr,
                                                     nullptr, 0));
}

ColPtr LoadRsrc(const std::string& block, const std::string& ext)
{
    // An empty text is passed as a null pointer with size 0, which is how a caller says that a
    // block is absent. Each block has its own allocation of exactly its size, so a read that runs
    // from the first into the second is noticed too.
    std::unique_ptr<char[]> a(block.empty() ? nullptr : new char[block.size()]);
    std::unique_ptr<char[]> b(ext.empty() ? nullptr : new char[ext.size()]);
    if (a)
        std::memcpy(a.get(), block.data(), block.size());
    if (b)
        std::memcpy(b.get(), ext.data(), ext.size());
    return ColPtr(qorColor_LoadColorationFromRsrc(a.get(), block.size(), b.get(), ext.size(),
                                                  nullptr, nullptr, 0));
}

// -99 stands for "absent" in comparisons below.
std::string Attr(void* object, const char* name, int* result = nullptr)
{
    // The capacity goes in and out through the same variable, so it must be set anew before each
    // call. A failure is returned as text, for instance "<-1>", which lets tests compare a value
    // or an error code with the same expression and see the code in the failure message.
    char buf[4096];
    unsigned long cap = sizeof buf;
    int r = qorColor_GetAttribute(object, name, buf, &cap);
    if (result)
        *result = r;
    return r == 0 ? std::string(buf) : std::string("<") + std::to_string(r) + ">";
}

std::string ColObjAttr(void* col, const char* object, const char* attr)
{
    char buf[4096];
    unsigned long cap = sizeof buf;
    int r = qorColor_GetColorationXMLObjectAttr(col, nullptr, object, attr, buf, &cap);
    return r == 0 ? std::string(buf) : std::string("<") + std::to_string(r) + ">";
}

std::string ItemObjAttr(void* item, const char* object, const char* attr)
{
    char buf[4096];
    unsigned long cap = sizeof buf;
    int r = qorColor_GetColorationItemXMLObjectAttr(item, nullptr, object, attr, buf, &cap);
    return r == 0 ? std::string(buf) : std::string("<") + std::to_string(r) + ">";
}

std::string ItemObj(void* item, void* col, const char* name)
{
    // Asks for the size with a null buffer first, then reads into exactly that many bytes.
    // "<fail>" means that the size query itself was refused or gave 0; an error in the second call
    // comes back as its code. Views that depend on the coloration are refused in the first step
    // when col is null.
    unsigned long cap = 0;
    if (qorColor_GetColorationItemXMLObject(item, col, name, nullptr, &cap) != 0 || cap == 0)
        return "<fail>";
    std::vector<char> buf(cap);
    int r = qorColor_GetColorationItemXMLObject(item, col, name, buf.data(), &cap);
    return r == 0 ? std::string(buf.data()) : "<" + std::to_string(r) + ">";
}

std::string Data(void* set, const char* key, int* result)
{
    char buf[8192];
    // The buffer starts as a row of Z so that a call that writes nothing can be recognised. On
    // failure the first four bytes are returned, and "ZZZZ" proves that the buffer was left alone.
    // After a success that wrote nothing, the result is 8191 letters Z, ended by the zero set
    // here.
    std::memset(buf, 'Z', sizeof buf);
    buf[sizeof buf - 1] = 0;
    unsigned long cap = sizeof buf;
    *result = qorColor_GetColorationsData(set, key, buf, &cap);
    return *result == 0 ? std::string(buf) : std::string(buf, 4);
}

int ItemCount(void* col)
{
    // Starts at -1 so that a refused query can't pass for a coloration without items. Query 0
    // wants a size of exactly 4 bytes.
    int32_t n = -1;
    EXPECT_EQ(0, qorColor_GetColorationInformation(col, 0, &n, 4));
    return n;
}

int ColorationCount(void* set)
{
    int32_t n = -1;
    EXPECT_EQ(0, qorColor_GetColorationsInformation(set, 0, &n, 4));
    return n;
}

// ---- XCL streams ---------------------------------------------------------------------------

// The coloration record's item count covers both item records in one string.
std::string TwoItemColoration(const std::string& name, int version = 2,
                              const std::string& lock = std::string())
{
    // Channels 0 and 1 are named "Red" and "Blue" and both run from white to black. The items use
    // the version of the coloration. The lock bits only reach the record in version 2, since
    // version 1 ends after the container.
    Rec r;
    r.be32(version == 1 ? 0x10000 : 0x20000).pstr(name, 33).be32(0).be16(2);
    r.raw(ItemRecord(version, 0, "Red", 0, WhiteToBlackRGB()));
    r.raw(ItemRecord(version, 1, "Blue", 0, WhiteToBlackRGB()));
    r.pstr("", 256).raw(Container(""));
    if (version == 2)
    {
        r.be32(1).be32(2).be32(3).be32(4).be32(5).be32(1).be32(0).u8(0);
        std::string bits = lock;
        bits.resize(512, '\0');
        r.raw(bits).be32(0).zeros(479);
    }
    return r.b;
}

// Follows one coloration through record and extension. Where both carry a value, as with the
// names, the extension is applied later and wins: "TwoExt" replaces "Two" and "BlueExt" replaces
// "Blue".
TEST(ProbeXclStream, LockBitsAndExtensionReadOnePerHeldItem)
{
    std::string lock(512, '\0');
    // 0x80 sets only the highest bit, which belongs to item 0. Item 1 is the next bit down and
    // stays unlocked, so reading the bits from the low end would fail both checks below.
    lock[0] = static_cast<char>(0x80);
    ItemExt e0, e1;
    e1.channel = 1;
    e1.name = "BlueExt";
    // Count 7 in the extension: two records follow because the coloration holds two items.
    std::string bytes = Xcl({TwoItemColoration("Two", 2, lock)},
                            {ColorationExtRecord("TwoExt", {ItemExtRecord(e0), ItemExtRecord(e1)}, 7)});
    SetPtr set = LoadXcl(bytes);
    ASSERT_TRUE(set);
    EXPECT_EQ("Probe set", Attr(set.get(), "Name"));
    ASSERT_EQ(1, ColorationCount(set.get()));
    void* col = qorColor_GetColorationAddr(set.get(), 0);
    ASSERT_TRUE(col);
    EXPECT_EQ("TwoExt", Attr(col, "Name"));
    ASSERT_EQ(2, ItemCount(col));
    void* i0 = qorColor_GetColorationItemAddr(col, 0);
    void* i1 = qorColor_GetColorationItemAddr(col, 1);
    EXPECT_EQ("Y", Attr(i0, "LockEdit"));
    EXPECT_EQ("N", Attr(i1, "LockEdit"));
    EXPECT_EQ("BlueExt", Attr(i1, "ChannelName"));
    EXPECT_EQ("200", Attr(i0, "Transparency"));
    EXPECT_EQ("100", ItemObjAttr(i0, "Texture", "Scale"));
    EXPECT_EQ("12.5 millimeter", ItemObjAttr(i0, "Texture", "OriginH"));
    // The password stays out of the item and of the set.
    EXPECT_EQ("secret-pw", Attr(col, "Password"));
    EXPECT_NE("secret-pw", Attr(i0, "Password"));
}

// The transparency of an item extension is bounded to 0..255 before "Transparency" = 255 - t.
TEST(ProbeXclStream, ExtensionTransparencyIsBounded)
{
    struct Case { int stored; const char* transparency; };
    // The stored number is signed. Bounding has to come before the subtraction: 255 - INT32_MIN
    // doesn't fit into 32 bits. For example 300 is first cut to 255 and gives "0", and -5 is
    // raised to 0 and gives "255".
    const Case cases[] = {{INT32_MIN, "255"}, {-5, "255"}, {0, "255"}, {55, "200"},
                          {255, "0"}, {300, "0"}, {INT32_MAX, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ItemExt e0, e1;
        e0.transparency = c.stored;
        e1.channel = 1;
        ColPtr col = LoadRsrc(TwoItemColoration("T"),
                              ColorationExtRecord("T", {ItemExtRecord(e0), ItemExtRecord(e1)}, 2));
        ASSERT_TRUE(col);
        EXPECT_EQ(c.transparency, Attr(qorColor_GetColorationItemAddr(col.get(), 0),
                                       "Transparency"));
    }
}

// Index 1 must select the second coloration and the second extension alike. "Bx" can only come
// from this pair: "B" would mean that the extension was not applied, "Ax" or "Cx" that it was
// taken from a neighbour.
TEST(ProbeXclStream, IndexPicksOneColorationAndItsExtension)
{
    std::vector<std::string> cols, exts;
    for (const char* n : {"A", "B", "C"})
    {
        cols.push_back(ColorationRecord(n, {}));
        exts.push_back(ColorationExtRecord(std::string(n) + "x", {}, 0));
    }
    SetPtr set = LoadXcl(Xcl(cols, exts), 1);
    ASSERT_TRUE(set);
    ASSERT_EQ(1, ColorationCount(set.get()));
    EXPECT_EQ("Bx", Attr(qorColor_GetColorationAddr(set.get(), 0), "Name"));
}

TEST(ProbeXclStream, WithoutMarkerOrWithBrokenChunksGivesNull)
{
    // Damage anywhere refuses the whole stream. The bad chunks are appended to a stream that loads
    // by itself, so a reader that returned what it had read up to there would be caught.
    std::string good = Xcl({ColorationRecord("A", {})}, {});
    EXPECT_TRUE(LoadXcl(good));
    EXPECT_FALSE(LoadXcl(Xcl({ColorationRecord("A", {})}, {}, false)));
    // A chunk length past the end of the stream.
    EXPECT_FALSE(LoadXcl(good + Chunk("Clrt", ColorationRecord("B", {}), 0x7FFFFFF0)));
    // The largest 32-bit length: adding the eight header bytes in 32 bits would wrap round to 7
    // and make the chunk look short.
    EXPECT_FALSE(LoadXcl(good + Chunk("Clrt", "", 0xFFFFFFFF)));
    // An item count past the record's end.
    Rec r;
    // Forty items are announced, but only the 256 bytes of the comment field follow, less than a
    // single item record.
    r.be32(0x20000).pstr("C", 33).be32(0).be16(40).pstr("", 256);
    EXPECT_FALSE(LoadXcl(Xcl({r.b}, {})));
    // A skipped block longer than the record.
    Rec big;
    big.be32(0x20000).pstr("D", 33).be32(0x40000000).be16(0);
    EXPECT_FALSE(LoadXcl(Xcl({big.b}, {})));
}

TEST(ProbeXclStream, XlrtBeyondTheColorationsIsIgnored)
{
    // Two extensions for one coloration. The second has nothing to apply to and must neither fail
    // the load nor rename the first.
    SetPtr set = LoadXcl(Xcl({ColorationRecord("Only", {})},
                             {ColorationExtRecord("OnlyX", {}, 0), ColorationExtRecord("Extra", {}, 0)}));
    ASSERT_TRUE(set);
    ASSERT_EQ(1, ColorationCount(set.get()));
    EXPECT_EQ("OnlyX", Attr(qorColor_GetColorationAddr(set.get(), 0), "Name"));
}

TEST(ProbeXclStream, Str32LengthAbove32IsCut)
{
    // The length byte says 200, the field holds 32 characters, and the name given has 40. Trusting
    // the length byte would pull the following fields into the name.
    std::string name(40, 'N');
    SetPtr set = LoadXcl(Xcl({ColorationRecord(name, {}, 2, "", "", 200)}, {}));
    ASSERT_TRUE(set);
    EXPECT_EQ(std::string(32, 'N'), Attr(qorColor_GetColorationAddr(set.get(), 0), "Name"));
}

TEST(ProbeXclStream, UnknownColourSpaceKeepsEarlierItems)
{
    // The second of three items has the colour space code 7, which the reader doesn't know.
    // Reading stops there: the first item is kept and the third is never reached, although its
    // record is sound.
    Rec r;
    r.be32(0x20000).pstr("Space", 33).be32(0).be16(3);
    r.raw(ItemRecord(2, 0, "Ok", 0, WhiteToBlackRGB()));
    r.raw(ItemRecord(2, 1, "Bad", 7, WhiteToBlackRGB()));
    r.raw(ItemRecord(2, 2, "Never", 0, WhiteToBlackRGB()));
    r.pstr("", 256).raw(Container(""));
    // The coloration reader answers -1: the XCL walk still appends the coloration.
    SetPtr set = LoadXcl(Xcl({r.b}, {}));
    ASSERT_TRUE(set);
    void* col = qorColor_GetColorationAddr(set.get(), 0);
    ASSERT_TRUE(col);
    EXPECT_EQ(1, ItemCount(col));
    EXPECT_EQ("Ok", Attr(qorColor_GetColorationItemAddr(col, 0), "ChannelName"));
    // Through the resource function the coloration is refused.
    EXPECT_FALSE(LoadRsrc(r.b, ""));
}

// Version 1 stores CMYK inverted; version 2 and the other spaces as they are. The colour
// table of the item shows the colours as held (first and last step).
TEST(ProbeXclStream, Version1CmykStopsAreInverted)
{
    // `width` is the number of components per table entry, 4 for CMYK and 3 for RGB, so the table
    // has 1024 or 768 bytes. Inverting means 255 - v for each component: 255, 0, 255, 0 stored in
    // version 1 is held as 0, 255, 0, 255. The last case shows that version 1 leaves RGB alone.
    struct Case { int version; int space; int width; std::vector<int> first, last; } cases[] = {
        {1, 2, 4, {0, 255, 0, 255}, {0, 0, 0, 0}},
        {2, 2, 4, {255, 0, 255, 0}, {255, 255, 255, 255}},
        {1, 0, 3, {255, 0, 255}, {255, 255, 255}},
    };
    for (const Case& c : cases)
    {
        Rec r;
        r.be32(c.version == 1 ? 0x10000 : 0x20000).pstr("V", 33).be32(0).be16(1);
        r.raw(ItemRecord(c.version, 0, "Stops", c.space,
                         {{0, {255, 0, 255, 0}}, {255, {255, 255, 255, 255}}}));
        r.pstr("", 256).raw(Container(""));
        if (c.version == 2)
            r.zeros(4 * 7 + 1 + 512 + 4);
        ColPtr col = LoadRsrc(r.b, "");
        ASSERT_TRUE(col) << c.version;
        void* item = qorColor_GetColorationItemAddr(col.get(), 0);
        ASSERT_TRUE(item);
        // Query 8 gives the size of the colour table in bytes and query 9 fills a buffer of that
        // size, so the two always go together.
        uint64_t size = 0;
        ASSERT_EQ(0, qorColor_GetColorationItemInformation(item, 8, &size, 8));
        ASSERT_EQ(256u * c.width, size) << c.version << " " << c.space;
        std::vector<unsigned char> table(size);
        ASSERT_EQ(0, qorColor_GetColorationItemInformation(item, 9, table.data(), size));
        std::vector<int> first(table.begin(), table.begin() + c.width);
        std::vector<int> last(table.end() - c.width, table.end());
        EXPECT_EQ(c.first, first) << c.version << " " << c.space;
        EXPECT_EQ(c.last, last) << c.version << " " << c.space;
    }
}

TEST(ProbeXclStream, Version2ColorationFields)
{
    // Every expected value comes from the constants in ColorationRecord. The numeric fields there
    // all differ, so two fields read in the wrong order can't cancel out. Two codes are shown as
    // words: simulation type 1 as "Production" and a set lock byte as "Y".
    ColPtr col = LoadRsrc(ColorationRecord("Fields", {}), "");
    ASSERT_TRUE(col);
    struct Case { const char* attr; const char* want; } cases[] = {
        {"Name", "Fields"}, {"Comments", "probe comments"}, {"BackPredominance", "10"},
        {"ForePredominance", "20"}, {"DarkPredominance", "30"}, {"SupportDensity", "40"},
        {"MaxInk", "250"}, {"SimulationType", "Production"}, {"DarkMode", "2"},
        {"LockEdit", "Y"}, {"Location", "Local"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, Attr(col.get(), c.attr)) << c.attr;
}

TEST(ProbeXclStream, ProofingRecordFields)
{
    // An extension without a coloration block is enough to build a coloration; it is applied to a
    // fresh one.
    ColPtr col = LoadRsrc("", ColorationExtRecord("Proof", {}, 0));
    ASSERT_TRUE(col);
    struct Case { const char* attr; const char* want; } cases[] = {
        {"BlackPoint", "Y"}, {"WhitePaper", "N"}, {"BlackInk", "D"}, {"ShowGammut", "Y"},
        {"GammutSpace", "RGB"}, {"GammutColor", "10,20,30"}, {"Active", "Y"},
        {"PreserveColors", "N"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, ColObjAttr(col.get(), "ProofingInfo", c.attr)) << c.attr;
}

TEST(ProbeXclStream, InkLevelCountAboveThirtyTwoIsBounded)
{
    // The count in the file says 32767, far more than the 32 slots. Query 11 answers with 66
    // bytes: a 16-bit count, 32 head numbers from byte 2 and 32 levels from byte 34. The last head
    // is therefore at byte 33 and the first level at 34.
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 0x7FFF;
    Rec r;
    r.be32(0x20000).pstr("Ink", 33).be32(0).be16(1).raw(ItemRecord(2, 0, "I", 0, WhiteToBlackRGB()));
    r.pstr("", 256).raw(Container("")).be32(1).be32(2).be32(3).be32(4).be32(5).be32(1).be32(0).u8(0);
    r.zeros(512).be32(0).zeros(479);
    ColPtr col = LoadRsrc(r.b, ColorationExtRecord("Ink", {ItemExtRecord(e)}, 1));
    ASSERT_TRUE(col);
    void* item = qorColor_GetColorationItemAddr(col.get(), 0);
    uint8_t rec[66];
    std::memset(rec, 0xEE, sizeof rec);
    ASSERT_EQ(0, qorColor_GetColorationItemInformation(item, 11, rec, 66));
    int16_t n;
    std::memcpy(&n, rec, 2);
    EXPECT_EQ(32, n);
    EXPECT_EQ(1, rec[2]);
    EXPECT_EQ(32, rec[33]);
    EXPECT_EQ(200, rec[34]);
    // A negative count gives no heads.
    e.inkCount = 0xFFFF;
    ColPtr neg = LoadRsrc(r.b, ColorationExtRecord("Ink", {ItemExtRecord(e)}, 1));
    ASSERT_TRUE(neg);
    ASSERT_EQ(0, qorColor_GetColorationItemInformation(
                     qorColor_GetColorationItemAddr(neg.get(), 0), 11, rec, 66));
    std::memcpy(&n, rec, 2);
    EXPECT_EQ(0, n);
}

TEST(ProbeXclStream, ProfileBlackPointCodes)
{
    // The black point of a new coloration is read first, because an unknown code such as 5 must
    // leave that default in place. Comparing with the value found here keeps the test independent
    // of what the default is.
    ColPtr fresh(qorColor_CreateColoration("f", 0));
    std::string before = ColObjAttr(fresh.get(), "ProfileInfo", "BlackPoint");
    struct Case { int code; std::string want; } cases[] = {
        {1, "Y"}, {0, "N"}, {0xFF, "D"}, {5, before}};
    for (const Case& c : cases)
    {
        ColPtr col = LoadRsrc("", ColorationExtRecord("P", {}, 0, "pw", c.code));
        ASSERT_TRUE(col) << c.code;
        EXPECT_EQ(c.want, ColObjAttr(col.get(), "ProfileInfo", "BlackPoint")) << c.code;
    }
}

// Every cut of a valid stream is either refused or read without touching memory outside it.
TEST(ProbeXclStream, EveryCutIsBounded)
{
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 3;
    std::string bytes = Xcl({TwoItemColoration("Cut")},
                            {ColorationExtRecord("CutX", {ItemExtRecord(e), ItemExtRecord(e)}, 2)});
    std::vector<size_t> bounds;   // chunk ends: a cut there leaves a valid shorter stream
    // Chunks carry no total, so a stream that ends exactly behind a chunk can't be told from a
    // complete one. Cuts at these places may load or not; only cuts inside a chunk must be
    // refused.
    for (size_t at = 0; at + 8 <= bytes.size();)
    {
        uint32_t len = (static_cast<uint8_t>(bytes[at + 4]) << 24) | (static_cast<uint8_t>(bytes[at + 5]) << 16) |
                       (static_cast<uint8_t>(bytes[at + 6]) << 8) | static_cast<uint8_t>(bytes[at + 7]);
        // Header and payload together lead to the next tag. The marker chunk ends at 8 + 4 = 12,
        // which is the first bound.
        at += 8 + len;
        bounds.push_back(at);
    }
    // The first 64 bytes hold the marker and the start of the set record and are cut at every
    // byte. After that a step of 7 keeps the number of loads down while still falling on changing
    // offsets within the fields.
    for (size_t cut = 1; cut < bytes.size(); cut += (cut < 64 ? 1 : 7))
    {
        SetPtr set = LoadXcl(bytes.substr(0, cut));
        bool boundary = std::find(bounds.begin(), bounds.end(), cut) != bounds.end();
        if (!boundary)
        {
            EXPECT_FALSE(set) << "cut at " << cut;
        }
    }
}

TEST(ProbeRsrc, EveryCutOfTheColorationBlocksIsRefused)
{
    ItemExt e;
    std::string block = TwoItemColoration("R");
    std::string ext = ColorationExtRecord("RX", {ItemExtRecord(e), ItemExtRecord(e)}, 2);
    // The uncut pair has to load first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(LoadRsrc(block, ext));
    // The 479 trailing bytes of the coloration and the 927 reserved bytes of the extension
    // are not needed; any cut before them loses a field.
    for (size_t cut = 1; cut < block.size() - 479; cut += 13)
        EXPECT_FALSE(LoadRsrc(block.substr(0, cut), "")) << "block cut at " << cut;
    for (size_t cut = 1; cut < ext.size() - 927 - 1439; cut += 11)
        EXPECT_FALSE(LoadRsrc(block, ext.substr(0, cut))) << "extension cut at " << cut;
}

TEST(ProbeRsrc, SetBlocksAndEmptyInputs)
{
    // Absent blocks are no error: null with size 0 gives a set or a coloration with nothing in it.
    // A block that is present but too short is refused.
    SetPtr empty(qorColor_LoadColorationsFromRsrc(nullptr, 0, nullptr, 0, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(0, ColorationCount(empty.get()));
    std::string s = SetRecord("RsrcSet");
    SetPtr set(qorColor_LoadColorationsFromRsrc(s.data(), s.size(), nullptr, 0, 0));
    ASSERT_TRUE(set);
    EXPECT_EQ("RsrcSet", Attr(set.get(), "Name"));
    EXPECT_EQ("Y", Attr(set.get(), "UseCompositeChannels"));
    // Twenty bytes end inside the 33-byte name field, which starts at byte 4.
    std::vector<char> cut(s.begin(), s.begin() + 20);
    EXPECT_FALSE(qorColor_LoadColorationsFromRsrc(cut.data(), cut.size(), nullptr, 0, 0));
    // Version 0x20000 consumes 4 and changes nothing.
    std::string v2 = SetRecord("Other", 0x20000);
    SetPtr other(qorColor_LoadColorationsFromRsrc(v2.data(), v2.size(), nullptr, 0, 0));
    ASSERT_TRUE(other);
    // Compared with the empty set rather than with fixed texts, so the check is that nothing was
    // taken from the record, neither the name "Other" nor the composite switch.
    EXPECT_EQ(Attr(empty.get(), "Name"), Attr(other.get(), "Name"));
    EXPECT_EQ(Attr(empty.get(), "UseCompositeChannels"), Attr(other.get(), "UseCompositeChannels"));
    ColPtr none = LoadRsrc("", "");
    ASSERT_TRUE(none);
    EXPECT_EQ(0, ItemCount(none.get()));
}

// ---- Colour-library blocks -----------------------------------------------------------------

std::string ColorLibEntry(int type, const std::string& name, const std::string& value)
{
    // Type, name with a length byte, then the value with a big-endian 32-bit size. The value bytes
    // themselves are little-endian, as the cases of the next test show.
    return Rec().u8(type).u8(static_cast<int>(name.size())).raw(name)
        .be32(static_cast<uint32_t>(value.size())).raw(value).b;
}

std::string ColorLib(const std::vector<std::string>& entries)
{
    // The length counts its own four bytes, so a block without entries is a lone 4 and anything
    // below 4 is invalid.
    std::string body;
    for (const std::string& e : entries)
        body += e;
    return Rec().be32(static_cast<uint32_t>(body.size() + 4)).raw(body).b;
}

ColPtr ColorationWithColorLib(const std::string& lib)
{
    Rec r;
    // The coloration is version 1 and the item version 2. Each record names its own version, so
    // the mixture is valid, and it saves writing the 1024 bytes that end a version 2 coloration.
    r.be32(0x10000).pstr("Lib", 33).be32(0).be16(1);
    r.raw(ItemRecord(2, 0, "L", 0, WhiteToBlackRGB(), lib));
    r.pstr("", 256).raw(Container(""));
    return LoadRsrc(r.b, "");
}

TEST(ProbeColorLib, TypesFormatAndUnknownTypesFail)
{
    // The type decides how the bytes are read, and sometimes the size does too. FE FF is -2 as
    // type 4 and 65534 as type 5; type 9 is an integer with four bytes ("7") and a floating-point
    // number with eight ("1.50"). The explicit lengths are needed because most values contain zero
    // bytes.
    struct Case { int oldType; std::string value; std::string want; } cases[] = {
        {2, std::string("\x01", 1), "Y"},
        {2, std::string("\x00", 1), "N"},
        {3, std::string("\xFE", 1), "-2"},
        {4, std::string("\xFE\xFF", 2), "-2"},
        {5, std::string("\xFE\xFF", 2), "65534"},
        {8, std::string("\x10\x27\x00\x00", 4), "10000"},
        {10, Pascal("txt"), "txt"},
        {9, std::string("\x07\x00\x00\x00", 4), "7"},
        {13, std::string("\x00\x00\x00\x00\x00\x00\x02\x40", 8), "2.25"},
        {9, std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8), "1.50"},
    };
    for (const Case& c : cases)
    {
        ColPtr col = ColorationWithColorLib(ColorLib({ColorLibEntry(c.oldType, "Key", c.value)}));
        ASSERT_TRUE(col) << c.oldType;
        void* item = qorColor_GetColorationItemAddr(col.get(), 0);
        char buf[256];
        unsigned long cap = sizeof buf;
        ASSERT_EQ(0, qorColor_GetColorationItemIData(item, "Key", buf, &cap)) << c.oldType;
        EXPECT_EQ(c.want, std::string(buf)) << c.oldType;
    }
    // Old type 12 becomes 16, which has no text form; a short value, t < 4, an entry past t.
    EXPECT_FALSE(ColorationWithColorLib(ColorLib({ColorLibEntry(12, "Key", "abcd")})));
    // Type 8 takes four bytes; two are not read as a shorter number but refuse the record.
    EXPECT_FALSE(ColorationWithColorLib(ColorLib({ColorLibEntry(8, "Key", "ab")})));
    EXPECT_FALSE(ColorationWithColorLib(Rec().be32(2).b));
    std::string past = ColorLib({ColorLibEntry(8, "Key", "abcd")});
    // Byte 3 is the low byte of the block length. The entry has 13 bytes, so the length drops from
    // 17 to 14 and the last three bytes of the value lie outside the block, although they are
    // still in the record.
    past[3] = static_cast<char>(past[3] - 3);
    EXPECT_FALSE(ColorationWithColorLib(past));
    // Through XCL the unknown type ends the walk with -1.
    Rec r;
    // This differs from an unknown colour space, where the set is still returned with the items
    // read so far. Here the caller gets no set at all.
    r.be32(0x10000).pstr("Lib", 33).be32(0).be16(1);
    r.raw(ItemRecord(2, 0, "L", 0, WhiteToBlackRGB(), ColorLib({ColorLibEntry(12, "K", "abcd")})));
    r.pstr("", 256).raw(Container(""));
    EXPECT_FALSE(LoadXcl(Xcl({r.b}, {})));
}

// ---- Image-data blocks ---------------------------------------------------------------------

IDataPtr LoadIData(const std::string& bytes)
{
    // At least one byte is allocated so that an empty input still has a valid pointer; the size
    // passed on is the true one, 0. This separates the case of no bytes from the case of no block.
    std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return IDataPtr(qorColor_LoadIDataFromRsrc(copy.get(), bytes.size()));
}

std::string IDataValue(void* d, const char* key)
{
    char buf[512];
    unsigned long cap = sizeof buf;
    int r = qorColor_GetIDataElement(d, key, buf, &cap);
    return r == 0 ? std::string(buf) : "<" + std::to_string(r) + ">";
}

TEST(ProbeIData, ElementsInOrderAndBoundedReads)
{
    // The middle element has no name and the ids are out of order. Elements are found by name, and
    // the nameless one must not stop the walk before "xy".
    std::string area = Element(0x54455854, 1, "abc", Pascal("one")) +
                       Element(0x41424344, 7, "", Pascal("empty")) +
                       Element(0x41424344, 2, "xy", Pascal("two"));
    IDataPtr d = LoadIData(Stream(area));
    ASSERT_TRUE(d);
    EXPECT_EQ("one", IDataValue(d.get(), "abc"));
    EXPECT_EQ("two", IDataValue(d.get(), "xy"));

    // Length field larger than the block: read as far as the whole elements reach.
    IDataPtr longer = LoadIData(Stream(area, 100000));
    ASSERT_TRUE(longer);
    EXPECT_EQ("one", IDataValue(longer.get(), "abc"));
    // A cut last element is dropped, the ones before it stay.
    IDataPtr cut = LoadIData(Stream(area).substr(0, 4 + area.size() - 3));
    ASSERT_TRUE(cut);
    EXPECT_EQ("one", IDataValue(cut.get(), "abc"));
    EXPECT_EQ("<-1>", IDataValue(cut.get(), "xy"));
    // Under four bytes, and a Pascal length byte running past its element's data.
    EXPECT_TRUE(LoadIData(std::string("\x00\x00", 2)));
    // The length byte claims 240 characters and two follow. The literal is split because "\xF0ab"
    // would be read as one long hex escape. The value may be cut or empty, but it can't be longer
    // than the two characters present.
    IDataPtr lying = LoadIData(Stream(Element(1, 1, "k", std::string("\xF0" "ab", 3))));
    ASSERT_TRUE(lying);
    std::string v = IDataValue(lying.get(), "k");
    EXPECT_LE(v.size(), 2u) << v;
    // Element data sizes that are negative or huge.
    IDataPtr neg = LoadIData(Stream(Element(1, 1, "n", "", -8)));
    EXPECT_TRUE(neg);
    IDataPtr huge = LoadIData(Stream(Element(1, 1, "h", "", 0x7FFFFFFF)));
    EXPECT_TRUE(huge);
    // Every cut: the dictionary is built and nothing outside the block is read (ASan).
    for (size_t c = 0; c < Stream(area).size(); ++c)
        EXPECT_TRUE(LoadIData(Stream(area).substr(0, c))) << c;
}

TEST(ProbeIData, ColorationContainerBecomesIData)
{
    // The container inside a coloration record holds the same elements as a separate image-data
    // block, and its entries are then read through the coloration itself.
    std::string area = Element(0x54455854, 1, "Client", Pascal("Acme")) +
                       Element(0x54455854, 2, "Lot", Pascal("42"));
    Rec r;
    r.be32(0x10000).pstr("WithData", 33).be32(0).be16(0).pstr("", 256);
    r.raw(Container(area));
    ColPtr col = LoadRsrc(r.b, "");
    ASSERT_TRUE(col);
    char buf[256];
    unsigned long cap = sizeof buf;
    ASSERT_EQ(0, qorColor_GetColorationIData(col.get(), "Client", buf, &cap));
    EXPECT_STREQ("Acme", buf);
    // A container length past the record.
    Rec bad;
    // The outer length says 5000, while the inner length and the area are right. The outer one
    // alone must be enough to refuse the record.
    bad.be32(0x10000).pstr("Bad", 33).be32(0).be16(0).pstr("", 256).be32(5000).be32(static_cast<uint32_t>(area.size())).raw(area);
    EXPECT_FALSE(LoadRsrc(bad.b, ""));
}

// ---- Saving --------------------------------------------------------------------------------

TEST(ProbeSave, ExactBufferAndOneByteLess)
{
    SetPtr set(qorColor_CreateColorations("Saved", 0));
    void* col = qorColor_CreateColoration("C", 0);
    ASSERT_EQ(0, qorColor_AppendColoration(set.get(), &col));
    // The set goes on being used after the caller's handle is deleted, so appending leaves the
    // caller in charge of its own handle. All tests here follow this order: create, append,
    // delete.
    qorColor_DeleteColoration(&col);
    unsigned long twice = 0;
    // With a null buffer this function answers twice the size that is needed, whereas the call for
    // a single coloration further down answers the exact size. Halving gives the smallest buffer
    // that must still succeed.
    ASSERT_EQ(0, qorColor_SaveColorationsToStream(set.get(), nullptr, &twice, 0));
    ASSERT_EQ(0u, twice % 2);
    unsigned long size = twice / 2;
    std::vector<char> buf(size);
    unsigned long cap = size;
    ASSERT_EQ(0, qorColor_SaveColorationsToStream(set.get(), buf.data(), &cap, 0));
    EXPECT_EQ(size, cap);
    EXPECT_EQ('\xEF', buf[0]);
    EXPECT_EQ('\xBB', buf[1]);
    EXPECT_EQ('\xBF', buf[2]);
    // The size includes the closing zero, and the text starts with the three bytes of the UTF-8
    // mark.
    EXPECT_EQ('\0', buf[size - 1]);
    std::vector<char> small(size - 1, 'q');
    cap = size - 1;
    EXPECT_EQ(-108, qorColor_SaveColorationsToStream(set.get(), small.data(), &cap, 0));
    // On -108 the capacity is left as it was; it doesn't report the size that would have been
    // needed.
    EXPECT_EQ(size - 1, cap);

    unsigned long one = 0;
    // Index -1 stands for the whole set, so the output must match the other function byte for
    // byte.
    ASSERT_EQ(0, qorColor_SaveColorationToStream(set.get(), -1, nullptr, &one, 0));
    EXPECT_EQ(size, one);
    std::vector<char> single(one);
    ASSERT_EQ(0, qorColor_SaveColorationToStream(set.get(), -1, single.data(), &one, 0));
    EXPECT_EQ(0, std::memcmp(single.data(), buf.data(), size));
    one = size - 1;
    EXPECT_EQ(-108, qorColor_SaveColorationToStream(set.get(), -1, single.data(), &one, 0));
    // A buffer without a capacity.
    EXPECT_EQ(-1, qorColor_SaveColorationToStream(set.get(), -1, single.data(), nullptr, 0));
    EXPECT_EQ(-1, qorColor_SaveColorationsToStream(set.get(), buf.data(), nullptr, 0));
}

// ---- Null out-arguments --------------------------------------------------------------------

TEST(ProbeNullOutArguments, GiveFailureNeverCrash)
{
    // The calls with a null size or a null result answer -1, while appending from a null handle
    // address answers -5. Valid objects are used for nearly all calls, so that the null argument
    // is what is being refused.
    SetPtr set(qorColor_CreateColorations("N", 0));
    ColPtr col(qorColor_CreateColoration("C", 0));
    ItemPtr item(qorColor_CreateColorationItem("I", 0, 0));
    char buf[64];
    EXPECT_EQ(-1, qorColor_GetAttribute(set.get(), "Name", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationsData(set.get(), "Colorations.Name", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationsXMLObject(set.get(), "Profiles", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationXMLObject(col.get(), nullptr, "ProfileInfo", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationXMLObjectAttr(col.get(), nullptr, "ProfileInfo",
                                                       "FilterSpace", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationItemXMLObject(item.get(), nullptr, "Gradient", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationIData(col.get(), "k", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationItemIData(item.get(), "k", buf, nullptr));
    EXPECT_EQ(-1, qorColor_GetColorationsInformation(set.get(), 0, nullptr, 4));
    EXPECT_EQ(-1, qorColor_GetColorationInformation(col.get(), 0, nullptr, 4));
    EXPECT_EQ(-1, qorColor_GetColorationItemInformation(item.get(), 11, nullptr, 66));
    EXPECT_EQ(-1, qorColor_GetColorationItemInformation(item.get(), 8, nullptr, 8));
    EXPECT_EQ(-1, qorColor_GetFilterInformation(nullptr, 1, buf, 4));
    EXPECT_EQ(-5, qorColor_AppendColoration(set.get(), nullptr));
    EXPECT_EQ(-5, qorColor_AppendColorationItem(col.get(), nullptr));
}

// ---- Sub-objects ---------------------------------------------------------------------------

TEST(ProbeSubObjects, UnparsableTextChangesNothingAndRoundTripsKeepCounts)
{
    SetPtr set(qorColor_CreateColorations("S", 0));
    for (const char* n : {"A", "B"})
    {
        void* c = qorColor_CreateColoration(n, 0);
        void* it = qorColor_CreateColorationItem("Ch", 0, 0);
        qorColor_AppendColorationItem(c, &it);
        qorColor_DeleteColorationItem(&it);
        ASSERT_EQ(0, qorColor_AppendColoration(set.get(), &c));
        qorColor_DeleteColoration(&c);
    }
    void* col = qorColor_GetColorationAddr(set.get(), 0);
    // Three ways for a text to fail: empty, cut off inside a tag, and no markup at all. The counts
    // and the name are checked afterwards, because a setter that cleared the object before parsing
    // would lose them.
    for (const char* text : {"", "<Coloration", "not xml at all"})
    {
        EXPECT_EQ(-1, qorColor_SetColorationXMLObject(col, "Coloration", text, std::strlen(text)))
            << text;
        EXPECT_EQ(-1, qorColor_SetColorationsXMLObject(set.get(), "Colorations", text,
                                                       std::strlen(text)));
    }
    EXPECT_EQ(2, ColorationCount(set.get()));
    EXPECT_EQ("A", Attr(col, "Name"));
    EXPECT_EQ(1, ItemCount(col));

    // Reads a sub-object with the usual two calls and writes the same text back. The length handed
    // to the setter leaves out the closing zero. An ASSERT inside the lambda only leaves the
    // lambda, so the counts checked after each call still run.
    auto roundTrip = [](auto get, auto setter) {
        unsigned long cap = 0;
        ASSERT_EQ(0, get(nullptr, &cap));
        std::vector<char> b(cap);
        ASSERT_EQ(0, get(b.data(), &cap));
        ASSERT_EQ(0, setter(b.data(), std::strlen(b.data())));
    };
    roundTrip([&](char* b, unsigned long* c) { return qorColor_GetColorationsXMLObject(set.get(), "Colorations", b, c); },
              [&](const char* t, unsigned long l) { return qorColor_SetColorationsXMLObject(set.get(), "Colorations", t, l); });
    EXPECT_EQ(2, ColorationCount(set.get()));
    // The set has just been rewritten from text, so the address taken before is not used any more
    // and is fetched again.
    col = qorColor_GetColorationAddr(set.get(), 0);
    roundTrip([&](char* b, unsigned long* c) { return qorColor_GetColorationXMLObject(col, nullptr, "Coloration", b, c); },
              [&](const char* t, unsigned long l) { return qorColor_SetColorationXMLObject(col, "Coloration", t, l); });
    EXPECT_EQ(1, ItemCount(col));
    void* item = qorColor_GetColorationItemAddr(col, 0);
    roundTrip([&](char* b, unsigned long* c) { return qorColor_GetColorationItemXMLObject(item, col, "ColorationItem", b, c); },
              [&](const char* t, unsigned long l) { return qorColor_SetColorationItemXMLObject(item, "ColorationItem", t, l); });
    EXPECT_EQ(1, ItemCount(col));
    // Writing an item back changes it in place: the address obtained before the call still belongs
    // to the coloration.
    EXPECT_EQ(item, qorColor_GetColorationItemAddr(col, 0));
}

TEST(ProbeSubObjects, IDataFallbackAndSetters)
{
    ColPtr col(qorColor_CreateColoration("D", 0));
    const char* v = "plain";
    // Only the prefixed key exists at first, and asking for "Lot" falls back to it. Once "Lot"
    // itself is stored, it takes precedence. The lookup ignores case, as "lot" shows.
    ASSERT_EQ(0, qorColor_SetColorationIData(col.get(), "__USR_CLR_Lot", "7", 1));
    char buf[64];
    unsigned long cap = sizeof buf;
    ASSERT_EQ(0, qorColor_GetColorationIData(col.get(), "Lot", buf, &cap));
    EXPECT_STREQ("7", buf);
    ASSERT_EQ(0, qorColor_SetColorationIData(col.get(), "Lot", v, std::strlen(v)));
    cap = sizeof buf;
    ASSERT_EQ(0, qorColor_GetColorationIData(col.get(), "lot", buf, &cap));
    EXPECT_STREQ("plain", buf);
    // The stored value travels with the saved coloration.
    unsigned long size = 0;
    ASSERT_EQ(0, qorColor_GetColorationXMLObject(col.get(), nullptr, "Coloration", nullptr, &size));
    std::vector<char> xml(size);
    ASSERT_EQ(0, qorColor_GetColorationXMLObject(col.get(), nullptr, "Coloration", xml.data(), &size));
    EXPECT_NE(nullptr, std::strstr(xml.data(), "plain"));
    // A value too small for the buffer: -4, buffer untouched.
    char tiny[3] = {'x', 'x', 'x'};
    // "plain" needs six bytes with its closing zero and three are offered.
    cap = sizeof tiny;
    EXPECT_EQ(-4, qorColor_GetColorationIData(col.get(), "Lot", tiny, &cap));
    EXPECT_EQ('x', tiny[0]);
}

// ---- Data queries --------------------------------------------------------------------------

TEST(ProbeDataQueries, KeysOnThreeColorations)
{
    SetPtr set(qorColor_CreateColorations("Trio", 0));
    for (const char* n : {"Zero", "One", "Two"})
    {
        void* c = qorColor_CreateColoration(n, 0);
        for (int k = 0; k < 2; ++k)
        {
            void* it = qorColor_CreateColorationItem(k == 0 ? "Cyan" : "Red", k, 0);
            qorColor_AppendColorationItem(c, &it);
            qorColor_DeleteColorationItem(&it);
        }
        qorColor_AppendColoration(set.get(), &c);
        qorColor_DeleteColoration(&c);
    }
    void* c1 = qorColor_GetColorationAddr(set.get(), 1);
    ASSERT_EQ(0, qorColor_SetColorationIData(c1, "JobKey", "J1", 2));
    // Keys are paths: "@n" picks a member, "count" and "index" are answered by the query itself,
    // and other last parts are attributes or sub-objects. Without "@" the index is "-1". Failures
    // differ: an attribute of coloration 3 gives -1, while counting its items gives -5. A null
    // text means that the buffer must stay untouched.
    struct Case { const char* key; int result; const char* text; } cases[] = {
        {"Colorations.Name", 0, "Trio"},
        {"colorations.Coloration.count", 0, "3"},
        {"Colorations.Coloration@1.index", 0, "1"},
        {"Colorations.Coloration.index", 0, "-1"},
        {"Colorations.Coloration@1.Name", 0, "One"},
        {"Colorations.Coloration@1.ColorationItem.count", 0, "2"},
        {"Colorations.Coloration@1.ColorationItem@0.ChannelName", 0, "Cyan"},
        {"Colorations.Coloration@1.IData.JobKey", 0, "J1"},
        {"Colorations.Coloration@3.Name", -1, nullptr},
        {"Colorations.Coloration@3.ColorationItem.count", -5, nullptr},
        {"Coloration.Name", -1, nullptr},
        {"Colorations", -1, nullptr},
        {"Colorations.count", -1, nullptr},
        {"Colorations.Coloration@1.ColorationItem@5.ChannelName", -1, nullptr},
        {"Colorations.Coloration@1.ColorationItem@0.Coloration.Name", -1, nullptr},
    };
    for (const Case& c : cases)
    {
        int r = 0;
        std::string got = Data(set.get(), c.key, &r);
        EXPECT_EQ(c.result, r) << c.key;
        if (c.text)
            EXPECT_EQ(c.text, got) << c.key;
        else
            EXPECT_EQ("ZZZZ", got) << c.key;
    }
    int r = 0;
    // This key succeeds without writing anything, so the row of Z set up by Data is still there.
    std::string got = Data(set.get(), "Colorations.Coloration@1.ColorationItem@0.Gradient.count", &r);
    EXPECT_EQ(0, r);
    EXPECT_EQ("ZZZZ", got.substr(0, 4));
    got = Data(set.get(), "Colorations.Coloration@1.ProfileInfo.FilterSpace", &r);
    EXPECT_EQ(0, r);
    got = Data(set.get(), "Colorations.Coloration@1.ColorationItem@0.Gradient", &r);
    EXPECT_EQ(0, r);
    EXPECT_NE(std::string::npos, got.find("Gradient"));
    // Null buffer: sizes; plain attribute -1 as the attribute getter answers.
    unsigned long cap = 0;
    EXPECT_EQ(0, qorColor_GetColorationsData(set.get(), "Colorations.Coloration@1.index", nullptr, &cap));
    // One digit and the closing zero.
    EXPECT_EQ(2u, cap);
    cap = 0;
    // The call reports failure but still stores the size: "One" and its closing zero make 4. A
    // caller asking for sizes must therefore look at the capacity and not only at the result.
    EXPECT_EQ(-1, qorColor_GetColorationsData(set.get(), "Colorations.Coloration@1.Name", nullptr, &cap));
    EXPECT_EQ(4u, cap);
    cap = 0;
    EXPECT_EQ(0, qorColor_GetColorationsData(set.get(), "Colorations.Coloration@1.ProfileInfo", nullptr, &cap));
    EXPECT_GT(cap, 1u);
    cap = 0;
    EXPECT_EQ(0, qorColor_GetColorationsData(set.get(), "Colorations.Coloration@1.ColorationItem.countActive", nullptr, &cap));
    EXPECT_EQ(2u, cap);
    // An odd starting value shows that a successful "Gradient.count" doesn't touch the capacity
    // either.
    cap = 77;
    EXPECT_EQ(0, qorColor_GetColorationsData(set.get(), "Colorations.Coloration@1.ColorationItem@0.Gradient.count", nullptr, &cap));
    EXPECT_EQ(77u, cap);
    // The image-data fallback key.
    ASSERT_EQ(0, qorColor_SetColorationIData(c1, "__USR_CLR_Only", "U", 1));
    EXPECT_EQ("U", Data(set.get(), "Colorations.Coloration@1.IData.Only", &r));
    EXPECT_EQ(0, r);
    // Malformed indexes.
    for (const char* key : {"Colorations.Coloration@99999999999999999999.Name",
                            "Colorations.Coloration@-2.Name", "Colorations..", ".", ""})
    {
        int rr = 0;
        Data(set.get(), key, &rr);
        EXPECT_NE(0, rr) << key;
    }
}

// ---- Channel updates -----------------------------------------------------------------------

void* ColorationWithChannels(const std::vector<std::pair<const char*, int>>& items)
{
    // Returns a plain handle that the caller must delete; most tests put it straight into a
    // ColPtr. Items are appended in the order given, and their numbers may repeat or leave gaps.
    void* c = qorColor_CreateColoration("U", 0);
    for (const auto& p : items)
    {
        void* it = qorColor_CreateColorationItem(p.first, static_cast<unsigned>(p.second), 0);
        qorColor_AppendColorationItem(c, &it);
        qorColor_DeleteColorationItem(&it);
    }
    return c;
}

qorTypes::TChannelMap MapWith(int composite, int extras)
{
    qorTypes::TChannelMap m;
    std::memset(&m, 0, sizeof m);
    // Each group is a set of bits, and the number of set bits gives the number of channels. Four
    // composite channels give 15 in group 0; three extras give 7, moved up to 56, in group 5. The
    // memset before clears all other groups.
    m.groups[0] = composite ? ((1ull << composite) - 1) : 0;
    m.groups[5] = extras ? ((1ull << extras) - 1) << 3 : 0;   // bits need not start at 0
    return m;
}

std::vector<std::string> Channels(void* col, const char* attr)
{
    std::vector<std::string> out;
    // The address function returns null behind the last item, which ends the loop, so no separate
    // count is needed. An attribute that can't be read appears as its error code in the list.
    for (int i = 0; void* it = qorColor_GetColorationItemAddr(col, i); ++i)
        out.push_back(Attr(it, attr));
    return out;
}

using V = std::vector<std::string>;

// The rules shown here: an item keeps its channel if the map has it, a name in the list moves an
// item to that name's place, items without a channel are removed, and channels without an item get
// a new, invisible one at the end.
TEST(ProbeChannelUpdate, RenumbersRemovesAndAdds)
{
    qorTypes::TChannelMap map = MapWith(0, 3);
    ColPtr same(ColorationWithChannels({{"a", 0}, {"b", 1}, {"c", 2}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(same.get(), 0, &map, &map, nullptr, 0));
    EXPECT_EQ((V{"0", "1", "2"}), Channels(same.get(), "ChannelNo"));
    EXPECT_EQ((V{"0", "1", "2"}), Channels(same.get(), "ID"));

    // Channel 5 doesn't exist among three channels, so "e" goes. Channels 1 and 2 are then without
    // an item and are added, both with "Visible" at "N".
    ColPtr gap(ColorationWithChannels({{"a", 0}, {"e", 5}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(gap.get(), 0, &map, &map, nullptr, 0));
    EXPECT_EQ((V{"0", "1", "2"}), Channels(gap.get(), "ChannelNo"));
    EXPECT_EQ((V{"a", "<-1>", "<-1>"}).at(0), Channels(gap.get(), "ChannelName").at(0));
    EXPECT_EQ("N", Channels(gap.get(), "Visible").at(1));
    EXPECT_EQ("N", Channels(gap.get(), "Visible").at(2));
    EXPECT_EQ((V{"0", "1", "2"}), Channels(gap.get(), "ID"));

    // Names: "c" is listed first and takes channel 0; duplicates of a number lose theirs.
    std::string names = Pascal("c") + Pascal("a") + Pascal("b");
    std::vector<char> list(names.begin(), names.end());
    ColPtr named(ColorationWithChannels({{"a", 0}, {"b", 1}, {"c", 2}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(named.get(), 0, &map, &map, list.data(), list.size()));
    // The list gives c = 0, a = 1, b = 2. The items stay in their order a, b, c, so their numbers
    // read 1, 2, 0.
    EXPECT_EQ((V{"1", "2", "0"}), Channels(named.get(), "ChannelNo"));

    ColPtr dup(ColorationWithChannels({{"x", 1}, {"y", 1}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(dup.get(), 0, &map, &map, nullptr, 0));
    // "x" came first and keeps channel 1; the free channels 0 and 2 follow it.
    EXPECT_EQ((V{"1", "0", "2"}), Channels(dup.get(), "ChannelNo"));

    // Four composite channels: extras from 4; names only for items numbered 4 or more.
    qorTypes::TChannelMap comp = MapWith(4, 2);
    std::string n2 = Pascal("s1") + Pascal("s0");
    std::vector<char> l2(n2.begin(), n2.end());
    ColPtr withComp(ColorationWithChannels({{"s0", 4}, {"s1", 0}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(withComp.get(), 1, &comp, &comp, l2.data(), l2.size()));
    V nos = Channels(withComp.get(), "ChannelNo");
    ASSERT_EQ(6u, nos.size());
    // The list starts behind the four composite channels: s1 is 4 and s0 is 5. Item "s0" had
    // number 4 and is moved to 5 by its name. Item "s1" has number 0, a composite channel, so its
    // name isn't looked up and it stays. New items for 1, 2, 3 and 4 make six.
    EXPECT_EQ("5", nos[0]);
    EXPECT_EQ("0", nos[1]);

    // No map: every numbered item goes, none is added.
    ColPtr none(ColorationWithChannels({{"a", 0}, {"b", 1}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(none.get(), 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(0, ItemCount(none.get()));
    ColPtr nopointer(ColorationWithChannels({{"a", 0}}));
    // The first map is given and the second is null; the item is removed just as without any map.
    ASSERT_EQ(0, qorColor_UpdateColoration(nopointer.get(), 0, &map, nullptr, nullptr, 0));
    EXPECT_EQ(0, ItemCount(nopointer.get()));
    EXPECT_EQ(-5, qorColor_UpdateColoration(nullptr, 0, &map, &map, nullptr, 0));
    EXPECT_EQ(-5, qorColor_UpdateColorations(nullptr, &map, &map, nullptr, 0));
}

TEST(ProbeChannelUpdate, OverlongNameEndsTheList)
{
    qorTypes::TChannelMap map = MapWith(0, 2);
    // The second name claims 9 bytes but only 2 remain: the list ends after "AB".
    std::string names = Pascal("AB") + std::string("\x09XY", 3);
    // An exact copy on the heap, so that believing the length 9 would read beyond the allocation.
    std::unique_ptr<char[]> list(new char[names.size()]);
    std::memcpy(list.get(), names.data(), names.size());
    ColPtr col(ColorationWithChannels({{"XY", 5}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(col.get(), 0, &map, &map, list.get(), names.size()));
    // "XY" is not a name of the list: the item goes, two new items take channels 0 and 1.
    EXPECT_EQ((V{"0", "1"}), Channels(col.get(), "ChannelNo"));
    EXPECT_EQ("AB", Channels(col.get(), "ChannelName").at(0));
}

// The switch decides whether composite channels count. With two composite channels and one extra
// the coloration gets three items; with the switch off only the extra one is left. A lower-case
// "y" is accepted as well.
TEST(ProbeChannelUpdate, SetUsesCompositeSwitch)
{
    qorTypes::TChannelMap map = MapWith(2, 1);
    SetPtr set(qorColor_CreateColorations("U", 0));
    void* c = ColorationWithChannels({{"a", 0}});
    qorColor_AppendColoration(set.get(), &c);
    qorColor_DeleteColoration(&c);
    ASSERT_EQ(0, qorColor_SetAttribute(set.get(), "UseCompositeChannels", "y", 1));
    ASSERT_EQ(0, qorColor_UpdateColorations(set.get(), &map, &map, nullptr, 0));
    EXPECT_EQ(3, ItemCount(qorColor_GetColorationAddr(set.get(), 0)));
    ASSERT_EQ(0, qorColor_SetAttribute(set.get(), "UseCompositeChannels", "N", 1));
    ASSERT_EQ(0, qorColor_UpdateColorations(set.get(), &map, &map, nullptr, 0));
    EXPECT_EQ(1, ItemCount(qorColor_GetColorationAddr(set.get(), 0)));
}

// ---- Numbered queries ----------------------------------------------------------------------

TEST(ProbeQueries, SizesAndUnknownQueries)
{
    ColPtr col = LoadRsrc(TwoItemColoration("Q"), "");
    ASSERT_TRUE(col);
    int32_t n = 0;
    // The size must match exactly: eight bytes for a 32-bit answer are refused too, not only too
    // few.
    EXPECT_EQ(-1, qorColor_GetColorationInformation(col.get(), 0, &n, 8));
    EXPECT_EQ(0, qorColor_GetColorationInformation(col.get(), 0, &n, 4));
    EXPECT_EQ(2, n);
    char big[300];
    for (int q : {2, 3, 8, 9, 10, 11, 13, 99, -1})
        EXPECT_EQ(-1, qorColor_GetColorationInformation(col.get(), q, big, 4)) << q;
    void* item = qorColor_GetColorationItemAddr(col.get(), 0);
    uint64_t size = 0;
    ASSERT_EQ(0, qorColor_GetColorationItemInformation(item, 8, &size, 8));
    ASSERT_GT(size, 0u);
    std::vector<char> table(size);
    // The table queries 9 and 10 expect the size that query 8 reports; one byte less is an error
    // and not a shortened table.
    EXPECT_EQ(-1, qorColor_GetColorationItemInformation(item, 9, table.data(), size - 1));
    EXPECT_EQ(0, qorColor_GetColorationItemInformation(item, 9, table.data(), size));
    EXPECT_EQ(0, qorColor_GetColorationItemInformation(item, 10, table.data(), size));
    EXPECT_EQ(-1, qorColor_GetColorationItemInformation(item, 11, big, 65));
    EXPECT_EQ(-1, qorColor_GetInkSchemeInformation(nullptr, 13, big, 2372));
}


// ---- Ink levels, filter views, attribute edits --------------------------------------------

TEST(ProbeFilterViews, InkLevelGradientUsesOpacityAndFilterSpace)
{
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 1;
    e.level = 255;
    std::string block = TwoItemColoration("Ink");
    // The same records with and without a scheme name: only the name changes the filter space from
    // "RGB" to "MULTICHANNEL".
    ColPtr rgb = LoadRsrc(block, ColorationExtRecord("Rgb", {ItemExtRecord(e), ItemExtRecord(e)}, 2));
    ASSERT_TRUE(rgb);
    EXPECT_EQ("RGB", ColObjAttr(rgb.get(), "ProfileInfo", "FilterSpace"));
    ColPtr col = LoadRsrc(block, ColorationExtRecord("Ink", {ItemExtRecord(e), ItemExtRecord(e)}, 2,
                                                     "pw", 1, "Probe Scheme"));
    ASSERT_TRUE(col);
    EXPECT_EQ("MULTICHANNEL", ColObjAttr(col.get(), "ProfileInfo", "FilterSpace"));
    void* item = qorColor_GetColorationItemAddr(col.get(), 0);
    // Level 255 at an opacity o gives the component 255 * o / 65025 (8-bit text: o).
    for (const char* opacity : {"128", "255", "0"})
    {
        // 65025 is 255 * 255. At opacity 128 the component is 255 * 128 / 65025, about 0.502, and
        // 0.502 * 255 is written as 128.
        ASSERT_EQ(0, qorColor_SetAttribute(item, "Opacity", opacity, std::strlen(opacity)));
        std::string g = ItemObj(item, col.get(), "FilterGradient");
        EXPECT_NE(std::string::npos, g.find(std::string(">") + opacity + "@0.00;")) << g;
    }
    // Without the coloration the view is refused.
    EXPECT_EQ("<fail>", ItemObj(item, nullptr, "FilterGradient"));
    // Without ink levels the named scheme is needed, and none is loaded.
    ColPtr noLevels = LoadRsrc(block, ColorationExtRecord("NoLv", {ItemExtRecord(ItemExt()),
                                                                   ItemExtRecord(ItemExt())},
                                                          2, "pw", 1, "Probe Scheme"));
    ASSERT_TRUE(noLevels);
    EXPECT_EQ("<fail>", ItemObj(qorColor_GetColorationItemAddr(noLevels.get(), 0), noLevels.get(),
                                "FilterGradient"));
}

// An "Opacity" outside 0..255 acts as 0 or 255 in the item's tables (query 10, the answer kept
// after the table) and in its ink gradient, as the filters take it.
TEST(ProbeFilterViews, OpacitiesOutsideTheScaleActAsTheirBounds)
{
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 2;                                      // levels 200 and 201
    ColPtr col = LoadRsrc(TwoItemColoration("Ink"),
                          ColorationExtRecord("Ink", {ItemExtRecord(e), ItemExtRecord(e)}, 2,
                                              "pw", 1, "Probe Scheme"));
    ASSERT_TRUE(col);
    void* item = qorColor_GetColorationItemAddr(col.get(), 0);
    auto views = [&](const std::string& opacity) {
        EXPECT_EQ(0, qorColor_SetAttribute(item, "Opacity", opacity.data(), opacity.size()));
        uint64_t size = 0;
        EXPECT_EQ(0, qorColor_GetColorationItemInformation(item, 8, &size, 8));
        std::vector<unsigned char> table(size);
        const int answer = qorColor_GetColorationItemInformation(item, 10, table.data(), size);
        // The result code is added behind the table, so that comparing two vectors compares code
        // and content at once. As a byte, -4 is 252.
        table.push_back(static_cast<unsigned char>(answer));
        return std::make_pair(table, ItemObj(item, col.get(), "FilterGradient"));
    };
    // Opacity 0 leaves one stop, whose table is refused (-4); 255 the whole ramp.
    const auto clear = views("0");
    const auto opaque = views("255");
    EXPECT_EQ(clear.first.back(), static_cast<unsigned char>(-4));
    EXPECT_EQ(opaque.first.back(), 0);
    EXPECT_NE(clear.first, opaque.first);
    EXPECT_NE(std::string::npos, clear.second.find(">0,0@0.00;")) << clear.second;
    EXPECT_NE(std::string::npos, opaque.second.find(">200,201@0.00;")) << opaque.second;
    struct Case { const char* opacity; bool opaque; };
    // Each bound is tried close by and at the end of the 32-bit range, where any multiplication
    // before bounding would overflow.
    const Case cases[] = {{"-2147483648", false}, {"-5", false}, {"-4", false},
                          {"256", true}, {"300", true}, {"2147483647", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        const auto seen = views(c.opacity);
        EXPECT_EQ(seen.first, c.opaque ? opaque.first : clear.first);
        EXPECT_EQ(seen.second, c.opaque ? opaque.second : clear.second);
    }
}

TEST(ProbeFilterViews, AttributeEditKeepsTheOthers)
{
    // Starts from a black point that differs from the plain "Y" and "N", so an edit that rebuilt
    // the profile from defaults would be noticed.
    ColPtr col = LoadRsrc("", ColorationExtRecord("Attr", {}, 0, "pw", 0xFF));
    ASSERT_TRUE(col);
    ASSERT_EQ("D", ColObjAttr(col.get(), "ProfileInfo", "BlackPoint"));
    std::string space = ColObjAttr(col.get(), "ProfileInfo", "Space");
    ASSERT_EQ(0, qorColor_SetColorationXMLObjectAttr(col.get(), "ProfileInfo", "Intent",
                                                     "Saturation", 10));
    EXPECT_EQ("Saturation", ColObjAttr(col.get(), "ProfileInfo", "Intent"));
    EXPECT_EQ("D", ColObjAttr(col.get(), "ProfileInfo", "BlackPoint"));
    EXPECT_EQ(space, ColObjAttr(col.get(), "ProfileInfo", "Space"));
    EXPECT_EQ(-1, qorColor_SetColorationXMLObjectAttr(nullptr, "ProfileInfo", "Intent", "x", 1));
}

// Bytes of a valid stream overwritten one at a time with hostile values.
TEST(ProbeXclStream, OverwrittenBytesAreBounded)
{
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 2;
    std::string lib = ColorLib({ColorLibEntry(2, "Flag", std::string("\x01", 1)),
                                ColorLibEntry(10, "Text", Pascal("abc"))});
    Rec c;
    c.be32(0x20000).pstr("Hostile", 33).be32(0).be16(1);
    c.raw(ItemRecord(2, 0, "H", 0, WhiteToBlackRGB(), lib));
    c.pstr("", 256).raw(Container(Element(1, 1, "k", Pascal("v"))));
    c.zeros(4 * 7 + 1 + 512 + 4 + 479);
    std::string bytes = Xcl({c.b}, {ColorationExtRecord("HostileX", {ItemExtRecord(e)}, 1)});
    ASSERT_TRUE(LoadXcl(bytes));
    // A fixed start value makes each run change the same 400 bytes, so a failure can be repeated.
    // The arithmetic is unsigned and wraps by definition. The lowest eight bits are dropped
    // because they repeat quickly in such a generator.
    unsigned seed = 44;
    for (int n = 0; n < 400; ++n)
    {
        seed = seed * 1103515245u + 12345u;
        size_t at = (seed >> 8) % bytes.size();
        std::string broken = bytes;
        // The three values are the extremes of a signed byte and -1. In the high byte of a length
        // or count they make it negative or very large.
        broken[at] = static_cast<char>((n % 3 == 0) ? 0xFF : (n % 3 == 1) ? 0x7F : 0x80);
        // The outcome may be a set or null and isn't checked; the returned pointer frees the set
        // at once. The test is about the load and the delete finishing without a memory error.
        LoadXcl(broken);
    }
}

// ---- Ink-scheme record ---------------------------------------------------------------------

TEST(ProbeQueries, InkSchemeRecordSlots)
{
    const std::string longName(70, 'L');
    // The four inks differ on purpose: an id above 255, names too long for their slots, six colour
    // values or three, and one ink without a position.
    const std::string xml =
        "<PrintScheme Name=\"Probe\" Space=\"9\"><InkSet>"
        "<Ink ID=\"300\" ShortName=\"Cyan\" LongName=\"" + longName +
        "\" RGB=\"1,2,3,4,5,6\" VantelPosition=\"2\"/>"
        "<Ink ID=\"7\" ShortName=\"M\" LongName=\"Magenta\" RGB=\"7,8,9\"/>"
        "<Ink ID=\"8\" ShortName=\"Y\" LongName=\"Yellow\" RGB=\"10,11,12\" VantelPosition=\"0\"/>"
        "<Ink ID=\"9\" ShortName=\"K\" LongName=\"Black\" RGB=\"0,0,0\" VantelPosition=\"1\"/>"
        "</InkSet></PrintScheme>";
    void* scheme = qorColor_LoadInkSchemeFromStream(xml.data(), xml.size(), 0);
    ASSERT_TRUE(scheme);
    // The record is 2372 bytes: count and space (4), then for 32 inks the ids (32), short names of
    // 4 (128), long names of 64 (2048), colours of 4 (128) and positions (32). The filling 0xAB
    // shows which bytes were written.
    std::vector<unsigned char> rec(2372, 0xAB);
    EXPECT_EQ(-1, qorColor_GetInkSchemeInformation(scheme, 13, rec.data(), 2371));
    EXPECT_EQ(-1, qorColor_GetInkSchemeInformation(scheme, 12, rec.data(), 2372));
    EXPECT_EQ(0xAB, rec[0]);
    ASSERT_EQ(0, qorColor_GetInkSchemeInformation(scheme, 13, rec.data(), 2372));
    int16_t n = 0, space = 0;
    std::memcpy(&n, &rec[0], 2);
    std::memcpy(&space, &rec[2], 2);
    EXPECT_EQ(4, n);
    EXPECT_EQ(9, space);
    // An id slot is one byte, so 300 is stored as 300 - 256 = 44.
    EXPECT_EQ((std::vector<int>{44, 7, 8, 9}), std::vector<int>(rec.begin() + 4, rec.begin() + 8));
    // Names are cut to leave room for a closing zero: three of four bytes for the short name, 63
    // of 64 for the long one.
    EXPECT_STREQ("Cya", reinterpret_cast<const char*>(&rec[36]));
    EXPECT_EQ(std::string(63, 'L'), std::string(reinterpret_cast<const char*>(&rec[164])));
    EXPECT_STREQ("Magenta", reinterpret_cast<const char*>(&rec[164 + 64]));
    // Six values: four land in the slot; three values leave the fourth byte alone.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), std::vector<int>(rec.begin() + 2212, rec.begin() + 2216));
    EXPECT_EQ((std::vector<int>{7, 8, 9, 0xAB}), std::vector<int>(rec.begin() + 2216, rec.begin() + 2220));
    // An ink without a position is stored as 255, which keeps it apart from position 0.
    EXPECT_EQ((std::vector<int>{2, 255, 0, 1}), std::vector<int>(rec.begin() + 2340, rec.begin() + 2344));
    // Slots of inks 5 to 32 keep the sentinel.
    struct Slot { size_t start, width; } slots[] = {{4, 1}, {36, 4}, {164, 64}, {2212, 4}, {2340, 1}};
    for (const Slot& sl : slots)
        for (size_t i = 4; i < 32; ++i)
            for (size_t b = 0; b < sl.width; ++b)
                ASSERT_EQ(0xAB, rec[sl.start + i * sl.width + b]) << sl.start << " ink " << i;
    qorColor_DeleteInkScheme(&scheme);
    EXPECT_EQ(nullptr, scheme);
}

// With three heads, only the first three slots of both areas are written. Callers must go by the
// count, since the rest of their buffer keeps its old content.
TEST(ProbeQueries, InkLevelRecordLeavesUnusedSlots)
{
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 3;
    ColPtr col = LoadRsrc(TwoItemColoration("Lv"), ColorationExtRecord("Lv", {ItemExtRecord(e), ItemExtRecord(e)}, 2));
    ASSERT_TRUE(col);
    std::vector<unsigned char> rec(66, 0xAB);
    ASSERT_EQ(0, qorColor_GetColorationItemInformation(qorColor_GetColorationItemAddr(col.get(), 0),
                                                       11, rec.data(), 66));
    int16_t n = 0;
    std::memcpy(&n, &rec[0], 2);
    EXPECT_EQ(3, n);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 0xAB}), std::vector<int>(rec.begin() + 2, rec.begin() + 6));
    EXPECT_EQ((std::vector<int>{200, 201, 202, 0xAB}), std::vector<int>(rec.begin() + 34, rec.begin() + 38));
}

// ---- Texts given with a length and no terminator -------------------------------------------

// A heap copy without a terminating zero: a read past `length` shows under ASan.
struct Unterminated
{
    std::unique_ptr<char[]> p;
    size_t n;
    // Exactly as many bytes as the text has, with no closing zero. The length has to be passed
    // along with the pointer, since strlen on it would run past the end.
    explicit Unterminated(const std::string& s) : p(new char[s.size()]), n(s.size())
    {
        std::memcpy(p.get(), s.data(), s.size());
    }
};

TEST(ProbeTexts, LengthBoundsEveryGivenText)
{
    Unterminated set("<Colorations Name=\"Bounded\"><Coloration Name=\"C\"/></Colorations>");
    SetPtr loaded(qorColor_LoadColorationsFromStream(set.p.get(), set.n, -1, nullptr, nullptr, 0));
    ASSERT_TRUE(loaded);
    EXPECT_EQ("Bounded", Attr(loaded.get(), "Name"));
    EXPECT_EQ(1, ColorationCount(loaded.get()));
    void* col = qorColor_GetColorationAddr(loaded.get(), 0);

    Unterminated value("Value");
    ASSERT_EQ(0, qorColor_SetAttribute(col, "Comments", value.p.get(), value.n));
    EXPECT_EQ("Value", Attr(col, "Comments"));
    ASSERT_EQ(0, qorColor_SetColorationIData(col, "K", value.p.get(), value.n));
    // Only three of the five characters are announced, so "Val" is stored. It is no known intent,
    // yet it is kept as text.
    ASSERT_EQ(0, qorColor_SetColorationXMLObjectAttr(col, "ProfileInfo", "Intent", value.p.get(), 3));
    EXPECT_EQ("Val", ColObjAttr(col, "ProfileInfo", "Intent"));

    Unterminated element("<ProfileInfo Space=\"CMYK\" ProfileName=\"x\"/>");
    ASSERT_EQ(0, qorColor_SetColorationXMLObject(col, "ProfileInfo", element.p.get(), element.n));
    EXPECT_EQ("CMYK", ColObjAttr(col, "ProfileInfo", "FilterSpace"));
    // A length shorter than the text: the cut text does not parse.
    EXPECT_EQ(-1, qorColor_SetColorationXMLObject(col, "ProfileInfo", element.p.get(), element.n - 3));
    EXPECT_EQ("CMYK", ColObjAttr(col, "ProfileInfo", "FilterSpace"));

    Unterminated scheme("<PrintScheme Name=\"U\"><InkSet/></PrintScheme>");
    void* s = qorColor_LoadInkSchemeFromStream(scheme.p.get(), scheme.n, 0);
    EXPECT_TRUE(s);
    qorColor_DeleteInkScheme(&s);

    IDataPtr d = LoadIData(Stream(Element(1, 1, "empty", "")));
    ASSERT_TRUE(d);
    EXPECT_EQ("", IDataValue(d.get(), "empty"));
    Unterminated idv("abc");
    ASSERT_EQ(0, qorColor_SetIDataElement(d.get(), "New", idv.p.get(), idv.n));
    EXPECT_EQ("abc", IDataValue(d.get(), "new"));
}

TEST(ProbeSubObjects, SetLevelNamesAndItemViews)
{
    // "Profiles" is accepted even without a set: reading gives an empty text and writing does
    // nothing, both with result 0. "WorkingProfiles" is refused with -1 in both directions, even
    // on a valid set.
    char buf[64] = "zz";
    unsigned long cap = sizeof buf;
    EXPECT_EQ(0, qorColor_GetColorationsXMLObject(nullptr, "Profiles", buf, &cap));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(0, qorColor_SetColorationsXMLObject(nullptr, "Profiles", "<a/>", 4));
    SetPtr set(qorColor_CreateColorations("Names", 0));
    cap = sizeof buf;
    EXPECT_EQ(-1, qorColor_GetColorationsXMLObject(set.get(), "WorkingProfiles", buf, &cap));
    EXPECT_EQ(-1, qorColor_SetColorationsXMLObject(set.get(), "WorkingProfiles", "<WorkingProfiles/>", 18));
    unsigned long size = 0;
    ASSERT_EQ(0, qorColor_GetColorationsXMLObject(set.get(), "Profiles", nullptr, &size));
    std::vector<char> xml(size);
    ASSERT_EQ(0, qorColor_GetColorationsXMLObject(set.get(), "Profiles", xml.data(), &size));
    EXPECT_NE(nullptr, std::strstr(xml.data(), "<Profiles"));

    // Item views that need the coloration, with odd parameters.
    ItemExt e;
    e.inkLevels = true;
    e.inkCount = 3;
    ColPtr col = LoadRsrc(TwoItemColoration("Views"), ColorationExtRecord("Views", {ItemExtRecord(e), ItemExtRecord(e)}, 2));
    ASSERT_TRUE(col);
    void* item = qorColor_GetColorationItemAddr(col.get(), 0);
    std::string red = ItemObj(item, col.get(), "FilterRGB#FF0000");
    EXPECT_NE(std::string::npos, red.find("<Gradient")) << red;
    EXPECT_EQ("<fail>", ItemObj(item, nullptr, "FilterRGB#FF0000"));
    // An empty, a short, a non-hexadecimal and an absent colour. No result is expected; the calls
    // only have to return.
    for (const char* odd : {"FilterRGB#", "FilterRGB#F", "FilterRGB#GGHHII", "FilterRGB"})
        ItemObj(item, col.get(), odd);

    // InkLevels get then set keeps three heads.
    size = 0;
    ASSERT_EQ(0, qorColor_GetColorationItemXMLObject(item, col.get(), "InkLevels", nullptr, &size));
    std::vector<char> levels(size);
    ASSERT_EQ(0, qorColor_GetColorationItemXMLObject(item, col.get(), "InkLevels", levels.data(), &size));
    // The text just read is written back, and the numeric query then has to find the same three
    // heads, so text form and record form agree.
    ASSERT_EQ(0, qorColor_SetColorationItemXMLObject(item, "InkLevels", levels.data(), std::strlen(levels.data())));
    unsigned char rec[66];
    ASSERT_EQ(0, qorColor_GetColorationItemInformation(item, 11, rec, 66));
    int16_t n = 0;
    std::memcpy(&n, rec, 2);
    EXPECT_EQ(3, n);

    // The item's dictionary setter creates the root, so the value is saved with the item.
    ItemPtr fresh(qorColor_CreateColorationItem("F", 0, 0));
    ASSERT_EQ(0, qorColor_SetColorationItemIData(fresh.get(), "Key", "stored", 6));
    std::string whole = ItemObj(fresh.get(), nullptr, "ColorationItem");
    EXPECT_NE(std::string::npos, whole.find("stored")) << whole;
}

TEST(ProbeXclStream, OrderAndCountOddities)
{
    // An extension before any coloration, by index and for every coloration.
    std::string early = Chunk("XCL ", Count(1)) + Chunk("Xlrt", ColorationExtRecord("Early", {}, 0)) +
                        Chunk("Clrt", ColorationRecord("Late", {}));
    // The extension comes while there is no coloration to receive it, so its name is dropped and
    // isn't held back for the coloration that follows.
    for (int index : {-1, 0})
    {
        SetPtr set = LoadXcl(early, index);
        ASSERT_TRUE(set) << index;
        ASSERT_EQ(1, ColorationCount(set.get()));
        EXPECT_EQ("Late", Attr(qorColor_GetColorationAddr(set.get(), 0), "Name")) << index;
    }
    // An index past the colorations gives an empty set.
    SetPtr past = LoadXcl(Xcl({ColorationRecord("A", {})}, {}), 5);
    // An index that is out of range is no failure: the caller gets a valid set and has to look at
    // its count.
    ASSERT_TRUE(past);
    EXPECT_EQ(0, ColorationCount(past.get()));
    // An extension count of 65535 on a coloration without items, with no records behind it.
    EXPECT_FALSE(LoadRsrc("", ColorationExtRecord("Many", {}, 0xFFFF)));
    // Item extension of another version: skipped as a whole record, or refused when short.
    Rec other;
    other.be32(0x30000).zeros(2161);
    ColPtr skipped = LoadRsrc(TwoItemColoration("O"), ColorationExtRecord("O", {other.b, other.b}, 2));
    ASSERT_TRUE(skipped);
    EXPECT_EQ("Red", Attr(qorColor_GetColorationItemAddr(skipped.get(), 0), "ChannelName"));
    // Colour-library blocks: t = 4, a "Color" entry, a name running past t.
    ColPtr four = ColorationWithColorLib(ColorLib({}));
    EXPECT_TRUE(four);
    // An entry named "Color" is passed over, but its bytes must still be consumed, or "Keep"
    // behind it would not be found.
    ColPtr skippedColor = ColorationWithColorLib(ColorLib({ColorLibEntry(2, "Color", "\x01"),
                                                           ColorLibEntry(2, "Keep", "\x01")}));
    ASSERT_TRUE(skippedColor);
    char buf[64];
    unsigned long cap = sizeof buf;
    void* it = qorColor_GetColorationItemAddr(skippedColor.get(), 0);
    EXPECT_EQ(-1, qorColor_GetColorationItemIData(it, "Color", buf, &cap));
    cap = sizeof buf;
    EXPECT_EQ(0, qorColor_GetColorationItemIData(it, "Keep", buf, &cap));
    // The block length 7 covers its own four bytes, the type, the name length and one character,
    // while the name claims 200.
    std::string longName = Rec().be32(4 + 3).u8(2).u8(200).u8('a').b;
    EXPECT_FALSE(ColorationWithColorLib(longName));
}

TEST(ProbeChannelUpdate, NegativeNumbersStay)
{
    // A negative number means that the item belongs to no channel, so the update leaves it alone
    // even when the map is absent and every other item goes. The ids are still counted anew from
    // 0.
    ColPtr col(ColorationWithChannels({{"neg", 0}, {"pos", 1}}));
    ASSERT_EQ(0, qorColor_SetAttribute(qorColor_GetColorationItemAddr(col.get(), 0), "ChannelNo", "-1", 2));
    ASSERT_EQ(0, qorColor_UpdateColoration(col.get(), 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ((V{"-1"}), Channels(col.get(), "ChannelNo"));
    EXPECT_EQ((V{"0"}), Channels(col.get(), "ID"));
    // A zero length byte ends the list early; the name after it is not used.
    qorTypes::TChannelMap map = MapWith(0, 2);
    std::string names = Pascal("A") + std::string(1, '\0') + Pascal("B");
    std::vector<char> list(names.begin(), names.end());
    ColPtr named(ColorationWithChannels({{"B", 0}}));
    ASSERT_EQ(0, qorColor_UpdateColoration(named.get(), 0, &map, &map, list.data(), list.size()));
    EXPECT_EQ((V{"0", "1"}), Channels(named.get(), "ChannelNo"));
    // The list only holds "A". "B" isn't found in it but already has a channel that the map
    // contains, so it keeps both its number and its name.
    EXPECT_EQ("B", Channels(named.get(), "ChannelName").at(0));
}

// ---- Files, checksums, copies ---------------------------------------------------------------

TEST(ProbeFiles, ExtensionChoosesTheReader)
{
    const std::string dir = ::testing::TempDir();
    const std::string xcl = Xcl({TwoItemColoration("FromFile")}, {});
    const std::string xcm = "<Colorations Name=\"Xml\"><Coloration Name=\"X\"/></Colorations>";
    // The extension alone selects the reader, in any mixture of upper and lower case. Good content
    // under ".txt" is refused, and so are old binary records under ".xcm". A count of -1 marks the
    // cases that must give null.
    struct Case { const char* name; std::string bytes; int colorations; } cases[] = {
        {"probe44.xcl", xcl, 1}, {"probe44b.XcL", xcl, 1}, {"probe44.xcm", xcm, 1},
        {"probe44.txt", xcm, -1}, {"probe44c.xcm", xcl, -1},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir + c.name;
        {
            // Binary mode keeps the bytes as they are; text mode on Windows would change every
            // 0x0A inside the records. The file is closed before loading so that all bytes have
            // been written.
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            std::fclose(f);
        }
        SetPtr set(qorColor_LoadColorationsFromFile(path.c_str(), -1, nullptr, nullptr, 0));
        if (c.colorations < 0)
            EXPECT_FALSE(set) << c.name;
        else
        {
            ASSERT_TRUE(set) << c.name;
            EXPECT_EQ(c.colorations, ColorationCount(set.get())) << c.name;
        }
        std::remove(path.c_str());
    }
    EXPECT_FALSE(qorColor_LoadColorationsFromFile((dir + "missing44.xcm").c_str(), -1, nullptr,
                                                  nullptr, 0));
}

TEST(ProbeFiles, ChecksumsAndCopies)
{
    ColPtr a = LoadRsrc(TwoItemColoration("Sum"), "");
    ColPtr b = LoadRsrc(TwoItemColoration("Sum"), "");
    ASSERT_TRUE(a && b);
    EXPECT_NE(0u, qorColor_ChecksumColoration(a.get()));
    // Two separate loads of the same bytes must agree, so the checksum can't depend on addresses
    // or on the order of allocation. Zero is the answer for a null handle.
    EXPECT_EQ(qorColor_ChecksumColoration(a.get()), qorColor_ChecksumColoration(b.get()));
    EXPECT_EQ(0u, qorColor_ChecksumColoration(nullptr));
    EXPECT_EQ(0u, qorColor_ChecksumColorationItem(nullptr));
    // The password takes no part in the checksum.
    ColPtr p1 = LoadRsrc(TwoItemColoration("Sum"), ColorationExtRecord("Sum", {ItemExtRecord(ItemExt()), ItemExtRecord(ItemExt())}, 2, "one"));
    ColPtr p2 = LoadRsrc(TwoItemColoration("Sum"), ColorationExtRecord("Sum", {ItemExtRecord(ItemExt()), ItemExtRecord(ItemExt())}, 2, "two"));
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(qorColor_ChecksumColoration(p1.get()), qorColor_ChecksumColoration(p2.get()));
    EXPECT_FALSE(qorColor_GetColorationItem(a.get(), 2));
    EXPECT_FALSE(qorColor_GetColorationItemAddr(a.get(), -1));
    SetPtr set(qorColor_CreateColorations(nullptr, 0));
    // This function hands out an item that the caller has to delete, unlike the Addr function,
    // whose pointer belongs to the coloration. Deleting also sets the caller's pointer to null.
    void* mine = qorColor_GetColorationItem(a.get(), 0);
    ASSERT_TRUE(mine);
    qorColor_DeleteColorationItem(&mine);
    EXPECT_EQ(nullptr, mine);
    void* c = qorColor_CreateColoration(nullptr, 0);
    ASSERT_TRUE(c);
    // A null name leaves the default name.
    EXPECT_EQ("Colorway", Attr(c, "Name"));
    ASSERT_EQ(0, qorColor_AppendColoration(set.get(), &c));
    qorColor_DeleteColoration(&c);
    EXPECT_TRUE(qorColor_GetColorationAddr(set.get(), 0));
    EXPECT_FALSE(qorColor_GetColoration(set.get(), 1));
}
}  // namespace
