// XclTestWriter.h (qorColor tests)
// Writes the older binary coloration records and XCL chunk streams as the older coloration
// classes lay them out, for the reader tests.

#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xcl_test {

using Bytes = std::vector<char>;

// Appends fields: numbers big-endian, Pascal and text fields padded to their width.
struct Writer
{
    // Fields are only ever added at the end, so the order of the calls is the layout of the
    // record. Each method returns the writer, which lets a record be written as one chain.
    Bytes bytes;

    // The shifts run 24, 16, 8, 0, so 0x10000 is stored as 00 01 00 00.
    Writer& be32(uint32_t v)
    {
        for (int i = 3; i >= 0; --i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Writer& be16(uint16_t v)
    {
        bytes.push_back(static_cast<char>(v >> 8));
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    Writer& byte(uint8_t v)
    {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    // The bit pattern is copied as it is and written high half first. For 12.5, which is
    // 0x4029000000000000, the first two bytes are 40 29.
    Writer& beDouble(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return be32(static_cast<uint32_t>(bits >> 32)).be32(static_cast<uint32_t>(bits));
    }
    // A Pascal field; lengthByte overrides the stored length (to write a bad one).
    Writer& pascal(size_t width, const std::string& text, int lengthByte = -1)
    {
        // The width includes the length byte and must be at least 1. "Red" in a field of 33
        // becomes the byte 3, the three letters and 29 zeros. Text beyond width - 1 is cut, but
        // the stored length still follows the full text.
        Bytes field(width, 0);
        field[0] = static_cast<char>(lengthByte >= 0 ? lengthByte : text.size());
        std::memcpy(field.data() + 1, text.data(), std::min(text.size(), width - 1));
        return raw(field);
    }
    // No length is stored, and text that fills the whole width has no zero after it.
    Writer& text(size_t width, const std::string& value)
    {
        Bytes field(width, 0);
        std::memcpy(field.data(), value.data(), std::min(value.size(), width));
        return raw(field);
    }
    Writer& zeros(size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
    // Adds no length of its own, so the caller writes one first where the format wants it.
    Writer& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Writer& raw(const std::string& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// ---- the binary data container ----

// One element: tag, id and size little-endian, the name padded to even, the data to even.
inline Bytes containerElement(uint32_t tag, int16_t id, const std::string& name,
                              const std::string& data)
{
    // For "Client" with the value "Mill" the sizes are 4 for the tag, 2 for the id, 1 + 6 + 1 for
    // the padded name, 4 for the size and 5 + 1 for the padded data, 24 in all.
    Bytes e;
    for (int i = 0; i < 4; ++i)
        e.push_back(static_cast<char>(tag >> (8 * i)));
    e.push_back(static_cast<char>(id));
    e.push_back(static_cast<char>(id >> 8));
    e.push_back(static_cast<char>(name.size()));
    e.insert(e.end(), name.begin(), name.end());
    if ((name.size() + 1) % 2 != 0)
        e.push_back(0);
    // The stored size leaves out the padding byte, so a reader has to round it up to reach the
    // next element.
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        e.push_back(static_cast<char>(size >> (8 * i)));
    e.insert(e.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        e.push_back(0);
    return e;
}

// A Pascal-string value for an element.
inline std::string pascalValue(const std::string& text)
{
    // Takes just the bytes it needs, unlike the fixed-width field of Writer::pascal. The length is
    // one byte, so the text may have up to 255 characters.
    return std::string(1, static_cast<char>(text.size())) + text;
}

// The stream form: the area's length big-endian, then the area.
inline Bytes containerStream(const std::vector<Bytes>& elements)
{
    // With no elements the result is four zero bytes, which is what a coloration carries by
    // default.
    Bytes area;
    for (const Bytes& e : elements)
        area.insert(area.end(), e.begin(), e.end());
    Writer w;
    w.be32(static_cast<uint32_t>(area.size())).raw(area);
    return w.bytes;
}

// ---- records ----

inline Bytes setRecord(const std::string& name, uint8_t composite, uint32_t version = 0x10000)
{
    // The record is 4 + 33 + 1 + 1 + 989 = 1028 bytes long for any version, as the version changes
    // nothing but its own field.
    Writer w;
    w.be32(version).pascal(33, name).byte(composite).byte(0).zeros(989);
    return w.bytes;
}

inline Bytes setExtension()
{
    Writer w;
    w.be32(0x10000).pascal(33, "set").pascal(256, "text").zeros(768);
    return w.bytes;
}

// One entry of a colour-library block: old type, Pascal name, value length (big-endian), value.
inline Bytes libEntry(uint8_t type, const std::string& name, const Bytes& value)
{
    // The value goes in as given, so the caller must put its numbers in little-endian order. Type
    // 2, name "k" and value 1 give the eight bytes 02 01 6B 00 00 00 01 01.
    Writer w;
    w.byte(type).byte(static_cast<uint8_t>(name.size())).raw(name);
    w.be32(static_cast<uint32_t>(value.size())).raw(value);
    return w.bytes;
}

// The block with its total length t (counting itself) in front.
inline Bytes libBlock(const std::vector<Bytes>& entries)
{
    Bytes body;
    for (const Bytes& e : entries)
        body.insert(body.end(), e.begin(), e.end());
    Writer w;
    w.be32(static_cast<uint32_t>(body.size() + 4)).raw(body);
    return w.bytes;
}

// The index is a slot from 0 to 255 in the gradient tables. Four colour bytes are always stored,
// and RGB leaves the last one unused.
struct Stop
{
    int index;
    uint8_t c[4];
};

// Version 0x20000 adds the lock byte and 1024 bytes of filler to the end of the record; other
// versions stop after the library.
struct Item
{
    uint32_t version = 0x20000;
    int16_t channel = 0;
    std::string name = "Red";
    std::vector<Stop> stops = {{0, {255, 0, 0, 0}}, {255, {255, 255, 255, 0}}};
    uint16_t space = 0;         // 0 RGB, 2 CMYK, 3 LAB
    uint16_t opacity = 255;
    uint16_t method = 7;
    uint8_t visible = 1;
    Bytes handle;
    Bytes library;              // a whole colour-library block, or empty for none
    uint8_t lock = 0;
};

inline Bytes itemRecord(const Item& item)
{
    // The block holds 256 colours of four bytes, then 256 mark bytes, then 224 bytes left at zero.
    // A stop in slot 255 fills bytes 1020 to 1023 and sets the mark at 1279. A slot without a mark
    // is no stop, even though its colour bytes are there.
    Bytes gradient(1504, 0);
    for (const Stop& s : item.stops) {
        std::memcpy(gradient.data() + 4 * s.index, s.c, 4);
        gradient[1024 + s.index] = static_cast<char>(0xFF);
    }
    Writer w;
    w.be32(item.version).be16(static_cast<uint16_t>(item.channel)).pascal(33, item.name);
    w.raw(gradient).be16(item.space).be16(item.opacity).be16(item.method).byte(item.visible);
    w.be32(static_cast<uint32_t>(item.handle.size())).raw(item.handle);
    w.be32(static_cast<uint32_t>(item.library.size())).raw(item.library);
    if (item.version == 0x20000)
        w.byte(item.lock).zeros(1024);
    return w.bytes;
}

struct Coloration
{
    uint32_t version = 0x20000;
    std::string name = "Colorway 1";
    Bytes handle;
    std::vector<Item> items = {Item{}};
    std::string comments = "comment";
    Bytes information = containerStream({});
    // The tests find the first value again as "BackPredominance" and the last as "MaxInk".
    int32_t predominance[5] = {1, 2, 3, 4, 5};
    int32_t simulation = 1;
    int32_t darkMode = 6;
    uint8_t lock = 1;
    // One bit for each item, with item 0 in the highest bit of the first byte. The vector is
    // written out as it is, so it must stay 512 bytes long or the fields after it will shift.
    Bytes lockBits = Bytes(512, 0);
    int32_t location = 1;
};

inline Bytes colorationRecord(const Coloration& c)
{
    Writer w;
    w.be32(c.version).pascal(33, c.name);
    w.be32(static_cast<uint32_t>(c.handle.size())).raw(c.handle);
    w.be16(static_cast<uint16_t>(c.items.size()));
    for (const Item& item : c.items)
        w.raw(itemRecord(item));
    w.pascal(256, c.comments);
    w.be32(static_cast<uint32_t>(c.information.size())).raw(c.information);
    // The tail is 20 + 8 + 1 + 512 + 4 bytes of fields and 479 of filler, which makes 1024.
    if (c.version == 0x20000) {
        for (int32_t p : c.predominance)
            w.be32(static_cast<uint32_t>(p));
        w.be32(static_cast<uint32_t>(c.simulation)).be32(static_cast<uint32_t>(c.darkMode));
        w.byte(c.lock).raw(c.lockBits).be32(static_cast<uint32_t>(c.location)).zeros(479);
    }
    return w.bytes;
}

struct Profile
{
    std::string name = "sRGB IEC61966-2.1";
    int32_t intent = 2;
    int16_t space = 0;
    // Signed because -1 is a value of its own: the reader turns 1, 0 and -1 into "Y", "N" and "D".
    int8_t blackPoint = 1;
    uint8_t preserve = 0;
};

inline Bytes profileRecord(const Profile& p)
{
    Writer w;
    // This name is plain padded text without a length byte, unlike the Pascal names of colorations
    // and items. The whole record comes to 1072 bytes.
    w.be32(0x10000).text(64, p.name).be32(static_cast<uint32_t>(p.intent));
    w.be16(static_cast<uint16_t>(p.space)).byte(static_cast<uint8_t>(p.blackPoint));
    w.byte(p.preserve).zeros(996);
    return w.bytes;
}

struct Proofing
{
    std::string name = "proof";
    int32_t intent = 3;
    int8_t blackPoint = -1, whitePaper = 0, blackInk = 1;
    uint8_t gamut = 1;
    int16_t gamutSpace = 2;
    uint8_t gamutColor[4] = {10, 20, 30, 40};
    uint8_t active = 1;
    uint8_t preserve = 1;
};

inline Bytes proofingRecord(const Proofing& p)
{
    // The fields take 84 bytes, and the filler brings the record to 1080.
    Writer w;
    w.be32(0x10000).text(64, p.name).be32(static_cast<uint32_t>(p.intent));
    w.byte(static_cast<uint8_t>(p.blackPoint)).byte(static_cast<uint8_t>(p.whitePaper));
    w.byte(static_cast<uint8_t>(p.blackInk)).byte(p.gamut);
    w.be16(static_cast<uint16_t>(p.gamutSpace));
    for (uint8_t b : p.gamutColor)
        w.byte(b);
    w.byte(p.active).byte(p.preserve).zeros(996);
    return w.bytes;
}

// Some defaults are stored in a form that the reader changes: transparency 55 is read as 200, and
// scale 0 as 100.
struct ItemExtension
{
    uint32_t version = 0x10000;
    int16_t channel = 0;
    std::string name = "Red";
    std::string profile;
    int32_t useProfile = 0;
    std::string texture = "wool.tif";
    int32_t repeat = 1;
    double originH = 12.5, originV = 3;
    int16_t unitH = 3, unitV = 0;
    double scale = 0;
    int32_t transparency = 55;
    uint8_t inkFlag = 1;
    int16_t inkCount = 2;       // stored little-endian
    std::vector<uint8_t> ids = {1, 2};
    std::vector<uint8_t> levels = {200, 100};
    std::string comments = "item note";
};

inline Bytes itemExtension(const ItemExtension& e)
{
    Writer w;
    w.be32(e.version);
    // With any other version the fields are left out and zeros stand in for them, so a reader that
    // took them for real values would find none of the defaults above.
    if (e.version != 0x10000)
        return w.zeros(2161).bytes;
    w.be16(static_cast<uint16_t>(e.channel)).pascal(33, e.name).text(64, e.profile);
    w.be32(static_cast<uint32_t>(e.useProfile)).pascal(256, e.texture);
    w.be32(static_cast<uint32_t>(e.repeat)).beDouble(e.originH).beDouble(e.originV);
    w.be16(static_cast<uint16_t>(e.unitH)).be16(static_cast<uint16_t>(e.unitV));
    w.beDouble(e.scale).be32(static_cast<uint32_t>(e.transparency)).byte(e.inkFlag);
    // The table is a two-byte count, 32 ids from byte 2 and 32 levels from byte 34. The count is
    // written as given and not checked against the vectors, so a test can store 40 or -3; the
    // latter becomes FD FF.
    Bytes levels(66, 0);
    levels[0] = static_cast<char>(e.inkCount);
    levels[1] = static_cast<char>(e.inkCount >> 8);
    for (size_t i = 0; i < e.ids.size() && i < 32; ++i)
        levels[2 + i] = static_cast<char>(e.ids[i]);
    for (size_t i = 0; i < e.levels.size() && i < 32; ++i)
        levels[34 + i] = static_cast<char>(e.levels[i]);
    w.raw(levels).text(256, e.comments).zeros(1439);
    return w.bytes;
}

struct ColorationExtension
{
    std::string name = "Colorway ext";
    Profile profile;
    Proofing proofing;
    std::vector<ItemExtension> items = {ItemExtension{}};
    int itemCount = -1;         // the stored count; -1 writes items.size()
    std::string password = "secret";
    uint8_t inkFlag = 1;
    std::string inkScheme = "Six colours";
};

// The profile and proofing records are embedded whole, each with its own version and filler. From
// the password on, the tail is 32 + 1 + 64 + 927 = 1024 bytes.
inline Bytes colorationExtension(const ColorationExtension& e)
{
    Writer w;
    w.be32(0x10000).pascal(33, e.name).raw(profileRecord(e.profile));
    w.raw(proofingRecord(e.proofing)).byte(0);
    w.be16(static_cast<uint16_t>(e.itemCount >= 0 ? e.itemCount : e.items.size()));
    for (const ItemExtension& item : e.items)
        w.raw(itemExtension(item));
    w.text(32, e.password).byte(e.inkFlag).text(64, e.inkScheme).zeros(927);
    return w.bytes;
}

// ---- XCL streams ----

inline Bytes chunk(const char (&tag)[5], const Bytes& payload)
{
    // The tag parameter takes a literal of four letters and its closing zero, and the zero is not
    // written. The stored length covers the payload without the eight header bytes.
    Writer w;
    w.raw(std::string(tag, 4)).be32(static_cast<uint32_t>(payload.size())).raw(payload);
    return w.bytes;
}

inline Bytes countChunk(const char (&tag)[5], uint16_t count)
{
    Writer w;
    w.be16(count);
    return chunk(tag, w.bytes);
}

// A whole file: 'XCL ', the set record, the colorations, the set extension, the extensions.
inline Bytes xclStream(const std::vector<Coloration>& colorations,
                       const std::vector<ColorationExtension>& extensions, bool marked = true)
{
    // The counts are taken from the vectors, so they match the chunks that follow them. More
    // extensions than colorations may be passed, and the selection test does so. Without the mark
    // the other chunks are the same, and the reader still goes through them but answers -1.
    Writer w;
    if (marked)
        w.raw(chunk("XCL ", Bytes{0, 0, 0, 1}));
    w.raw(chunk("Colo", setRecord("Design set", 1)));
    w.raw(countChunk("CCnt", static_cast<uint16_t>(colorations.size())));
    for (const Coloration& c : colorations)
        w.raw(chunk("Clrt", colorationRecord(c)));
    w.raw(chunk("Xolo", setExtension()));
    w.raw(countChunk("XCnt", static_cast<uint16_t>(extensions.size())));
    for (const ColorationExtension& e : extensions)
        w.raw(chunk("Xlrt", colorationExtension(e)));
    return w.bytes;
}

}   // namespace xcl_test
