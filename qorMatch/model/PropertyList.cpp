// PropertyList.cpp (qormatch_model)

#include "PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Throws and so never returns; the checks below rely on this, using what they have tested without
// a branch of their own for failure.
void fail(const std::string& what)
{
    throw PlistError("Property list: " + what);
}

// ---- UTF-8 and UTF-16 ----------------------------------------------------------------------

void appendUtf8(std::string& out, uint32_t cp)
{
    // The lead byte's high bits give the sequence length and each following byte carries six bits
    // under 0x80. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2
    // 82 AC.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Code points of UTF-8 text; invalid bytes become U+FFFD.
std::vector<uint32_t> codePoints(const std::string& text)
{
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = text[i];
        // Number of continuation bytes the lead byte promises, read from its top bits: 110
        // promises one, 1110 two, 11110 three. A stray continuation byte such as 0x80 matches none
        // and gives -1, which makes ok false below.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // The last byte of the sequence must lie inside the text, so a sequence cut off at the end
        // counts as invalid and the loop below never reads past it.
        bool ok = extra >= 0 && i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char next = text[i + k];
            ok = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!ok || cp > 0x10FFFF) {
            out.push_back(0xFFFD);
            // Steps over one byte, not the whole promised sequence, so a valid character directly
            // after a broken lead byte is still found. For the bytes E2 41 the result is U+FFFD
            // followed by 'A'.
            ++i;
        } else {
            out.push_back(cp);
            i += extra + 1;
        }
    }
    return out;
}

// Turns units big-endian 16-bit units into UTF-8; p must hold twice as many bytes. A high
// surrogate followed by a low one makes a single code point, and a surrogate without its partner
// becomes U+FFFD.
std::string fromUtf16BE(const uint8_t* p, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            uint32_t low = (uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                // The low surrogate has been used up as well, so the index moves one unit further
                // than the loop does by itself.
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

// ---- Binary writer -------------------------------------------------------------------------

class BinaryWriter
{
public:
    // Numbers the objects first, because the width of a reference depends on how many there are,
    // then writes each object while noting its offset, then the offset table and the trailer. It
    // expects a fresh writer: the root must be the first object numbered. The tree must stay alive
    // until it returns, since the flat list points into it.
    std::vector<uint8_t> write(const PlistValue& root)
    {
        _flatten(root);
        // Sized by the count, not by the highest index, so 255 objects use one-byte references and
        // 256 use two, although index 255 would still fit in one.
        const int refSize = _bytesFor(mObjects.size());
        std::vector<uint64_t> offsets;
        mOut.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        for (const Flat& flat : mObjects) {
            offsets.push_back(mOut.size());
            _object(flat, refSize);
        }
        const uint64_t tableOffset = mOut.size();
        // Objects all start before the table, so a width that holds the table's own offset holds
        // each entry too.
        const int offsetSize = _bytesFor(tableOffset);
        for (uint64_t offset : offsets)
            _put(offset, offsetSize);
        // The trailer is 32 bytes: six zeros, the two widths, then object count, root index and
        // table offset at eight bytes each. BinaryReader::read() picks the fields from these same
        // positions, so both must change together.
        for (int i = 0; i < 6; ++i)
            mOut.push_back(0);
        mOut.push_back(uint8_t(offsetSize));
        mOut.push_back(uint8_t(refSize));
        _put(mObjects.size(), 8);
        // The root's index, 0 because _flatten() appends a container before its children and the
        // root before all else.
        _put(0, 8);
        _put(tableOffset, 8);
        // mOut is a member, not a local, so without the explicit move the whole buffer would be
        // copied.
        return std::move(mOut);
    }

private:
    // One entry of the object table; its position in mObjects is the number that references use.
    // Dictionary keys are plain strings with no PlistValue behind them, so for them value is null
    // and key holds the text.
    struct Flat
    {
        const PlistValue* value;
        std::vector<uint64_t> refs;     // dictionary: keys then values
        std::string key;                // a dictionary key's text
        bool isKey = false;
    };

    // Leaves (numbers, strings, UIDs, dictionary keys) are written once and shared, as the
    // platform's writer does; containers are written where they stand.
    size_t _flatten(const PlistValue& value)
    {
        // An empty key marks a value that is not shared. Otherwise the first occurrence records
        // the index it is about to take, and later equal ones return that index without adding an
        // object.
        const std::string unique = _uniqueKey(value);
        if (!unique.empty()) {
            auto found = mUnique.find(unique);
            if (found != mUnique.end())
                return found->second;
            mUnique.emplace(unique, mObjects.size());
        }
        size_t index = mObjects.size();
        mObjects.push_back({&value, {}, {}, false});
        std::vector<uint64_t> refs;
        if (value.type() == PlistValue::Type::Array) {
            for (const PlistRef& item : value.items())
                refs.push_back(_flatten(*item));
        } else if (value.type() == PlistValue::Type::Dictionary) {
            for (const auto& entry : value.entries())
                refs.push_back(_key(entry.first));
            for (const auto& entry : value.entries())
                refs.push_back(_flatten(*entry.second));
        }
        // The references are gathered in a local and stored through the index, because the
        // recursive calls append to mObjects and may reallocate it, which would leave a reference
        // to the element dangling.
        mObjects[index].refs = std::move(refs);
        return index;
    }

    // Uses the same "s" prefix as _uniqueKey() gives string values, so a key and a string value
    // with equal text become one object, whichever comes first.
    size_t _key(const std::string& text)
    {
        auto found = mUnique.find("s" + text);
        if (found != mUnique.end())
            return found->second;
        mUnique.emplace("s" + text, mObjects.size());
        mObjects.push_back({nullptr, {}, text, true});
        return mObjects.size() - 1;
    }

    // The leading letter keeps the types apart: integer 1 and UID 1 have the same eight bytes but
    // start with "i" and "u". Numbers are compared by their bytes, so 0.0 and -0.0 remain separate
    // objects.
    static std::string _uniqueKey(const PlistValue& v)
    {
        char bytes[24];
        switch (v.type()) {
        case PlistValue::Type::Boolean:
            return v.booleanValue() ? "T" : "F";
        case PlistValue::Type::Integer: {
            const int64_t i = v.integerValue();
            std::memcpy(bytes, &i, 8);
            return "i" + std::string(bytes, 8);
        }
        case PlistValue::Type::Real: {
            // Rounded to float first, as _object() does when writing, so that two singles which
            // would be written with the same value also share one object.
            const double d = v.isSingle() ? double(float(v.realValue())) : v.realValue();
            std::memcpy(bytes, &d, 8);
            return (v.isSingle() ? "f" : "d") + std::string(bytes, 8);
        }
        case PlistValue::Type::String:
            return "s" + v.stringValue();
        case PlistValue::Type::Uid: {
            const uint64_t u = v.uidValue();
            std::memcpy(bytes, &u, 8);
            return "u" + std::string(bytes, 8);
        }
        default:
            return {};
        }
    }

    // Smallest of the widths 1, 2, 4 and 8 that holds the value unsigned. _integer() depends on
    // getting a power of two, since its marker stores the exponent.
    static int _bytesFor(uint64_t value)
    {
        return value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000ull ? 4 : 8;
    }

    // Big-endian, lowest bytes of the value kept: _put(300, 2) appends 01 2C. The caller must
    // choose a width that is large enough.
    void _put(uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            mOut.push_back(uint8_t(value >> (8 * i)));
    }

    // Counts up to 14 fit in the marker's low four bits; 15 there announces that an integer object
    // with the count follows. An array of 3 starts with A3, one of 20 with AF 10 14.
    // BinaryReader::_count() undoes this.
    void _marker(uint8_t type, uint64_t count)
    {
        if (count < 15) {
            mOut.push_back(uint8_t(type | count));
            return;
        }
        mOut.push_back(uint8_t(type | 0x0F));
        _integer(int64_t(count));
    }

    void _integer(int64_t value)
    {
        // The reader widens the shorter forms without a sign, so a negative number has to take all
        // eight bytes; -1 written in one byte would come back as 255.
        if (value < 0) {
            mOut.push_back(0x13);
            _put(uint64_t(value), 8);
            return;
        }
        const int bytes = _bytesFor(uint64_t(value));
        // The low bits hold the power of two of the byte count: 200 becomes 10 C8 and 300 becomes
        // 11 01 2C.
        mOut.push_back(uint8_t(0x10 | (bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : 3)));
        _put(uint64_t(value), bytes);
    }

    void _string(const std::string& text)
    {
        std::vector<uint32_t> cps = codePoints(text);
        bool ascii = true;
        for (uint32_t cp : cps)
            ascii = ascii && cp < 0x80;
        // One byte per character here, so text.size() is also the character count. Malformed UTF-8
        // cannot take this branch, since codePoints() has put U+FFFD in its place.
        if (ascii) {
            _marker(0x50, text.size());
            mOut.insert(mOut.end(), text.begin(), text.end());
            return;
        }
        std::vector<uint16_t> units;
        for (uint32_t cp : cps) {
            if (cp >= 0x10000) {
                // Splits the 20 bits left after subtracting 0x10000 into two halves of ten. For
                // U+1F600 the rest is 0xF600, whose upper half 0x3D gives D83D and lower half
                // 0x200 gives DE00.
                units.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
                units.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                units.push_back(uint16_t(cp));
            }
        }
        // The length counts 16-bit units, so a character above U+FFFF counts as two.
        _marker(0x60, units.size());
        for (uint16_t unit : units)
            _put(unit, 2);
    }

    void _object(const Flat& flat, int refSize)
    {
        // Must come before the dereference below, because a key entry has a null value.
        if (flat.isKey) {
            _string(flat.key);
            return;
        }
        const PlistValue& v = *flat.value;
        switch (v.type()) {
        case PlistValue::Type::Boolean:
            mOut.push_back(v.booleanValue() ? 0x09 : 0x08);
            break;
        case PlistValue::Type::Integer:
            _integer(v.integerValue());
            break;
        case PlistValue::Type::Real:
            if (v.isSingle()) {
                float f = float(v.realValue());
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                mOut.push_back(0x22);
                _put(bits, 4);
            } else {
                double d = v.realValue();
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                mOut.push_back(0x23);
                _put(bits, 8);
            }
            break;
        case PlistValue::Type::String:
            _string(v.stringValue());
            break;
        case PlistValue::Type::Uid: {
            const int bytes = _bytesFor(v.uidValue());
            // Unlike an integer, a UID stores its byte count minus one, not an exponent: UID 300
            // becomes 81 01 2C.
            mOut.push_back(uint8_t(0x80 | (bytes - 1)));
            _put(v.uidValue(), bytes);
            break;
        }
        case PlistValue::Type::Array:
        case PlistValue::Type::Dictionary: {
            const bool dict = v.type() == PlistValue::Type::Dictionary;
            // A dictionary's refs hold the keys followed by the values, while the marker counts
            // pairs, hence the half.
            _marker(dict ? 0xD0 : 0xA0, dict ? flat.refs.size() / 2 : flat.refs.size());
            for (uint64_t ref : flat.refs)
                _put(ref, refSize);
            break;
        }
        }
    }

    // Objects in the order they are numbered and written; mUnique maps a shared leaf's identity to
    // its position here.
    std::vector<Flat> mObjects;
    std::map<std::string, size_t> mUnique;
    std::vector<uint8_t> mOut;
};

// ---- Binary reader -------------------------------------------------------------------------

class BinaryReader
{
public:
    // Keeps the pointer without copying, so the data must stay valid until read() has returned.
    BinaryReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Checks the trailer fully before decoding starts, then follows references from the top
    // object. Objects that nothing reachable refers to are not decoded.
    PlistRef read()
    {
        if (mSize > PropertyList::kMaxFileSize)
            fail("file larger than 256 MiB");
        if (mSize < 8 + 32 || std::memcmp(mData, "bplist00", 8) != 0)
            fail("no binary property list");
        const uint8_t* trailer = mData + mSize - 32;
        mOffsetSize = trailer[6];
        mRefSize = trailer[7];
        mCount = _get(trailer + 8, 8);
        const uint64_t top = _get(trailer + 16, 8);
        mTable = _get(trailer + 24, 8);
        // Tested before the offset size is used as a divisor below; it also keeps both widths
        // within what _get() can hold in 64 bits.
        if (mOffsetSize < 1 || mOffsetSize > 8 || mRefSize < 1 || mRefSize > 8)
            fail("offset or reference size outside 1 to 8");
        if (mCount == 0 || top >= mCount)
            fail("top object outside the object table");
        // The tests run in this order so that the subtraction cannot wrap, and dividing avoids an
        // overflow in count times size. A 60-byte file with its table at 20 has 60 - 32 - 20 = 8
        // bytes for it, so at most 8 one-byte offsets.
        if (mTable < 8 || mTable > mSize - 32 || mCount > (mSize - 32 - mTable) / mOffsetSize)
            fail("offset table outside the file");
        mMemo.assign(mCount, nullptr);
        mState.assign(mCount, 0);
        return _object(top, 0);
    }

private:
    static uint64_t _get(const uint8_t* p, int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | p[i];
        return value;
    }

    // Bytes from offset that must lie in the object area.
    const uint8_t* _bytes(uint64_t offset, uint64_t length)
    {
        // Compares with the room that is left instead of adding offset and length, whose sum could
        // wrap round for large values from the file.
        if (offset > mTable || length > mTable - offset)
            fail("object runs past the object area");
        return mData + offset;
    }

    // Length of a string or container. On entry at is the byte after the marker; when the length
    // is a separate integer, at is moved past it to the content. For 5F 10 14 the result is 20 and
    // at advances by two.
    uint64_t _count(uint8_t marker, uint64_t& at)
    {
        uint64_t count = marker & 0x0F;
        if (count != 0x0F)
            return count;
        const uint8_t* m = _bytes(at, 1);
        if ((m[0] & 0xF0) != 0x10 || (m[0] & 0x0F) > 3)
            fail("bad length");
        const int bytes = 1 << (m[0] & 0x0F);
        count = _get(_bytes(at + 1, bytes), bytes);
        at += 1 + bytes;
        return count;
    }

    // Decodes the object with this number, once: later references get the same PlistValue from
    // mMemo. While an object is being decoded its mState is 1, so meeting it again then means that
    // it contains itself.
    PlistRef _object(uint64_t index, int depth)
    {
        if (index >= mCount)
            fail("reference outside the object table");
        if (mMemo[index])
            return mMemo[index];
        // Has to follow the memo test and precede the recursion; without it an array that refers
        // to itself would be entered again and again until the depth limit stopped it.
        if (mState[index])
            fail("cycle of references");
        if (depth > PropertyList::kMaxDepth)
            fail("nesting deeper than 32");
        mState[index] = 1;
        const uint64_t offset = _get(mData + mTable + index * mOffsetSize, mOffsetSize);
        // The first eight bytes are the file header. The upper limit is checked by _bytes() when
        // the marker is read.
        if (offset < 8)
            fail("object offset outside the object area");
        PlistRef value = _decode(offset, depth);
        mState[index] = 0;
        mMemo[index] = value;
        return value;
    }

    PlistRef _decode(uint64_t offset, int depth)
    {
        const uint8_t marker = *_bytes(offset, 1);
        uint64_t at = offset + 1;
        const int low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return PlistValue::boolean(marker == 0x09);
            break;
        case 0x1: {
            if (low > 3)
                fail("integer wider than 8 bytes");
            const int bytes = 1 << low;
            const uint64_t raw = _get(_bytes(at, bytes), bytes);
            // One, two and four bytes are taken as unsigned and eight as two's complement,
            // matching _integer(): 10 FF reads as 255, and 13 followed by eight FF bytes as -1.
            return PlistValue::integer(int64_t(raw));
        }
        case 0x2: {
            if (low == 2) {
                uint32_t bits = uint32_t(_get(_bytes(at, 4), 4));
                float f;
                std::memcpy(&f, &bits, 4);
                return PlistValue::real(f, true);
            }
            if (low == 3) {
                uint64_t bits = _get(_bytes(at, 8), 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return PlistValue::real(d);
            }
            break;
        }
        case 0x5: {
            const uint64_t count = _count(marker, at);
            // Checked before the reserve below, so a false length fails here and does not first
            // ask for a huge amount of memory.
            const uint8_t* p = _bytes(at, count);
            // Bytes of 0x80 and up are read as Latin-1, so the text is always UTF-8.
            std::string text;
            text.reserve(count);
            for (uint64_t i = 0; i < count; ++i)
                appendUtf8(text, p[i]);
            return PlistValue::string(std::move(text));
        }
        case 0x6: {
            const uint64_t count = _count(marker, at);
            // Guards the doubling in the next call, which could wrap for a count near the top of
            // 64 bits and then pass the range check.
            if (count > mTable / 2)
                fail("string longer than the file");
            return PlistValue::string(fromUtf16BE(_bytes(at, count * 2), count));
        }
        case 0x8:
            return PlistValue::uid(_get(_bytes(at, low + 1), low + 1));
        case 0xA:
        case 0xD: {
            const bool dict = (marker >> 4) == 0xD;
            const uint64_t count = _count(marker, at);
            const uint64_t refs = dict ? count * 2 : count;
            // The first test catches a count whose doubling for a dictionary has wrapped; the
            // second keeps refs * mRefSize from wrapping. After _bytes() accepts the range,
            // _array() and _dictionary() can read and reserve without further checks.
            if (count > mTable || refs > mTable / mRefSize)
                fail("container longer than the file");
            const uint8_t* p = _bytes(at, refs * mRefSize);
            return dict ? _dictionary(p, count, depth) : _array(p, count, depth);
        }
        default:
            break;
        }
        // Reached by the type nibbles without a case, by single-byte markers other than 08 and 09
        // and by reals that are not 4 or 8 bytes long. Since fail() throws, the return only
        // satisfies the compiler.
        fail("unsupported object type");
        return nullptr;
    }

    PlistRef _array(const uint8_t* p, uint64_t count, int depth)
    {
        std::vector<PlistRef> items;
        items.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            items.push_back(_object(_get(p + i * mRefSize, mRefSize), depth + 1));
        return PlistValue::array(std::move(items));
    }

    PlistRef _dictionary(const uint8_t* p, uint64_t count, int depth)
    {
        std::vector<std::pair<std::string, PlistRef>> entries;
        entries.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            // All key references come first, then all values, so pair i uses slots i and count +
            // i; with three pairs, the first key is in slot 0 and its value in slot 3.
            PlistRef key = _object(_get(p + i * mRefSize, mRefSize), depth + 1);
            if (key->type() != PlistValue::Type::String)
                fail("dictionary key is no string");
            PlistRef value = _object(_get(p + (count + i) * mRefSize, mRefSize), depth + 1);
            entries.emplace_back(key->stringValue(), std::move(value));
        }
        return PlistValue::dictionary(std::move(entries));
    }

    const uint8_t* mData;
    size_t mSize;
    int mOffsetSize = 0;
    int mRefSize = 0;
    uint64_t mCount = 0;
    uint64_t mTable = 0;
    std::vector<PlistRef> mMemo;
    std::vector<uint8_t> mState;
};

// ---- XML reader ----------------------------------------------------------------------------

class XMLReader
{
public:
    // Copies the bytes, so the caller's buffer is not needed after construction.
    XMLReader(const uint8_t* data, size_t size)
        : mText(reinterpret_cast<const char*>(data), size)
    {
    }

    PlistRef read()
    {
        if (mText.size() > PropertyList::kMaxFileSize)
            fail("file larger than 256 MiB");
        _skipMisc();
        Tag plist = _tag();
        if (plist.name != "plist" || plist.closing || plist.empty)
            fail("no <plist> element");
        // Exactly one value is accepted: after it, only white space and markup that _skipMisc()
        // passes over may precede the closing tag. What follows </plist> is not looked at.
        PlistRef value = _value(0);
        _skipMisc();
        Tag end = _tag();
        if (end.name != "plist" || !end.closing)
            fail("no </plist>");
        return value;
    }

private:
    // A parsed tag without its attributes. <true/> sets empty, </dict> sets closing, and <plist
    // version="1.0"> leaves just the name "plist".
    struct Tag
    {
        std::string name;
        bool closing = false;
        bool empty = false;
    };

    void _skipSpace()
    {
        while (mAt < mText.size() && std::strchr(" \t\r\n", mText[mAt]))
            ++mAt;
    }

    // White space, the declaration, comments and the document type.
    void _skipMisc()
    {
        for (;;) {
            _skipSpace();
            // The comment test must precede the plain "<!" one, which stops at the first '>' and
            // would end too early in a comment containing that character.
            if (mText.compare(mAt, 4, "<!--") == 0)
                _skipPast("-->");
            else if (mText.compare(mAt, 2, "<?") == 0)
                _skipPast("?>");
            else if (mText.compare(mAt, 2, "<!") == 0)
                _skipPast(">");
            else
                return;
        }
    }

    void _skipPast(const char* end)
    {
        size_t found = mText.find(end, mAt);
        if (found == std::string::npos)
            fail("unterminated markup");
        // Never moves beyond the end of the text, as in _tag(); compare() throws std::out_of_range
        // for a start position past the end.
        mAt = found + std::strlen(end);
    }

    Tag _tag()
    {
        if (mAt >= mText.size() || mText[mAt] != '<')
            fail("element expected");
        size_t end = mText.find('>', mAt);
        if (end == std::string::npos)
            fail("unterminated element");
        std::string inner = mText.substr(mAt + 1, end - mAt - 1);
        mAt = end + 1;
        Tag tag;
        if (!inner.empty() && inner[0] == '/') {
            tag.closing = true;
            inner.erase(0, 1);
        }
        if (!inner.empty() && inner.back() == '/') {
            tag.empty = true;
            inner.pop_back();
        }
        size_t stop = inner.find_first_of(" \t\r\n");
        tag.name = inner.substr(0, stop);
        return tag;
    }

    // Character data up to the closing tag of name: entities decoded, CDATA sections taken
    // as they stand, comments skipped.
    std::string _text(const std::string& name)
    {
        static const std::string cdataOpen = "<![CDATA[", cdataClose = "]]>";
        std::string out;
        for (;;) {
            size_t end = mText.find('<', mAt);
            if (end == std::string::npos)
                fail("unterminated text");
            out += _decodeEntities(mText.substr(mAt, end - mAt));
            mAt = end;
            if (mText.compare(mAt, cdataOpen.size(), cdataOpen) == 0) {
                const size_t start = mAt + cdataOpen.size();
                const size_t stop = mText.find(cdataClose, start);
                if (stop == std::string::npos)
                    fail("unterminated CDATA section");
                out.append(mText, start, stop - start);
                mAt = stop + cdataClose.size();
            } else if (mText.compare(mAt, 4, "<!--") == 0) {
                _skipPast("-->");
            } else {
                break;
            }
        }
        // Any other '<' must begin the expected closing tag, so a child element inside text is an
        // error.
        Tag close = _tag();
        if (!close.closing || close.name != name)
            fail("</" + name + "> expected");
        return out;
    }

    static std::string _decodeEntities(const std::string& raw)
    {
        static const std::map<std::string, std::string> named = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string::npos)
                fail("bad entity");
            std::string entity = raw.substr(i + 1, semi - i - 1);
            if (!entity.empty() && entity[0] == '#') {
                const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
                const std::string digits = entity.substr(hex ? 2 : 1);
                // Eight digits at most, so even FFFFFFFF fits a 32-bit unsigned long and the range
                // test below sees the true number.
                if (digits.empty() || digits.size() > 8)
                    fail("bad character reference");
                char* stop = nullptr;
                unsigned long cp = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
                if (*stop || cp > 0x10FFFF)
                    fail("bad character reference");
                appendUtf8(out, uint32_t(cp));
            } else {
                auto found = named.find(entity);
                if (found == named.end())
                    fail("unknown entity");
                out += found->second;
            }
            // The loop's own increment then steps past the semicolon.
            i = semi;
        }
        return out;
    }

    PlistRef _value(int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            fail("nesting deeper than 32");
        _skipMisc();
        Tag tag = _tag();
        if (tag.closing)
            fail("value expected");
        if (tag.name == "true" || tag.name == "false") {
            // Accepts the long form <true></true> as well; the call is made to consume the closing
            // tag, and its text is dropped.
            if (!tag.empty)
                _text(tag.name);
            return PlistValue::boolean(tag.name == "true");
        }
        if (tag.name == "string")
            return PlistValue::string(tag.empty ? std::string() : _text("string"));
        if (tag.name == "integer" || tag.name == "real")
            return _number(tag);
        if (tag.name == "array" || tag.name == "dict")
            return _container(tag, depth);
        fail("unsupported element <" + tag.name + ">");
        return nullptr;
    }

    PlistRef _number(const Tag& tag)
    {
        std::string text = tag.empty ? std::string() : _text(tag.name);
        const char* begin = text.c_str();
        char* stop = nullptr;
        // strtoll reports an out-of-range number through errno but does not clear it on success,
        // so an old error would otherwise reject a good integer.
        errno = 0;
        if (tag.name == "integer") {
            long long value = std::strtoll(begin, &stop, 10);
            // *stop rejects anything after the digits, trailing white space included, while
            // strtoll itself skips leading white space: " 5" is read, "5 " is not.
            if (text.empty() || *stop || errno)
                fail("bad integer");
            return PlistValue::integer(value);
        }
        double value = std::strtod(begin, &stop);
        if (text.empty() || *stop)
            fail("bad real");
        return PlistValue::real(value);
    }

    PlistRef _container(const Tag& tag, int depth)
    {
        const bool dict = tag.name == "dict";
        std::vector<PlistRef> items;
        std::vector<std::pair<std::string, PlistRef>> entries;
        while (!tag.empty) {
            _skipMisc();
            // An array has to look at the next tag to see whether it closes. If it does not, the
            // position is put back, because _value() reads the opening tag itself. A dictionary
            // needs no such step, since its <key> tag is consumed here.
            size_t mark = mAt;
            Tag next = _tag();
            if (next.closing && next.name == tag.name)
                break;
            if (!dict) {
                mAt = mark;
                items.push_back(_value(depth + 1));
                continue;
            }
            if (next.name != "key" || next.closing)
                fail("<key> expected");
            std::string key = next.empty ? std::string() : _text("key");
            entries.emplace_back(key, _value(depth + 1));
        }
        if (!dict)
            return PlistValue::array(std::move(items));
        // The XML form writes a UID as a dictionary of one "CF$UID" integer.
        if (entries.size() == 1 && entries[0].first == "CF$UID"
            && entries[0].second->type() == PlistValue::Type::Integer
            && entries[0].second->integerValue() >= 0)
            return PlistValue::uid(uint64_t(entries[0].second->integerValue()));
        // Repeated keys are kept in file order. A single "CF$UID" entry also ends here when its
        // value is negative or no integer.
        return PlistValue::dictionary(std::move(entries));
    }

    std::string mText;
    size_t mAt = 0;
};

} // namespace

// ---- PlistValue ----------------------------------------------------------------------------

#define QOR_PLIST_MAKE(kind) \
    auto value = std::make_shared<PlistValue>(); \
    value->mType = Type::kind

PlistRef PlistValue::boolean(bool v)
{
    QOR_PLIST_MAKE(Boolean);
    value->mBoolean = v;
    return value;
}

PlistRef PlistValue::integer(int64_t v)
{
    QOR_PLIST_MAKE(Integer);
    value->mInteger = v;
    return value;
}

// single asks the writer for the 4-byte form. The value is held as a double either way, so a float
// read from a file is written back with the same value.
PlistRef PlistValue::real(double v, bool single)
{
    QOR_PLIST_MAKE(Real);
    value->mReal = v;
    value->mSingle = single;
    return value;
}

PlistRef PlistValue::string(std::string utf8)
{
    QOR_PLIST_MAKE(String);
    value->mText = std::move(utf8);
    return value;
}

PlistRef PlistValue::uid(uint64_t v)
{
    QOR_PLIST_MAKE(Uid);
    value->mUid = v;
    return value;
}

PlistRef PlistValue::array(std::vector<PlistRef> items)
{
    QOR_PLIST_MAKE(Array);
    value->mItems = std::move(items);
    return value;
}

PlistRef PlistValue::dictionary(std::vector<std::pair<std::string, PlistRef>> entries)
{
    QOR_PLIST_MAKE(Dictionary);
    value->mEntries = std::move(entries);
    return value;
}

#undef QOR_PLIST_MAKE

// Booleans count as numbers, in step with numberValue(), which gives 1 or 0 for them.
bool PlistValue::isNumber() const
{
    return mType == Type::Integer || mType == Type::Real || mType == Type::Boolean;
}

// Gives 0 for types that are not numbers, so call isNumber() first where a real zero must be told
// apart. Integers beyond 2^53 may be rounded.
double PlistValue::numberValue() const
{
    switch (mType) {
    case Type::Integer: return double(mInteger);
    case Type::Real: return mReal;
    case Type::Boolean: return mBoolean ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// Searches linearly and returns the first match, so with repeated keys the earliest wins; null
// when there is none. The pointer is borrowed from the entry and must not outlive it.
const PlistValue* PlistValue::find(const std::string& key) const
{
    for (const auto& entry : mEntries)
        if (entry.first == key)
            return entry.second.get();
    return nullptr;
}

// ---- PropertyList --------------------------------------------------------------------------

std::vector<uint8_t> PropertyList::writeBinary(const PlistValue& root)
{
    return BinaryWriter().write(root);
}

PlistRef PropertyList::readBinary(const uint8_t* data, size_t size)
{
    return BinaryReader(data, size).read();
}

PlistRef PropertyList::readXML(const uint8_t* data, size_t size)
{
    return XMLReader(data, size).read();
}

PlistRef PropertyList::read(const uint8_t* data, size_t size)
{
    // The size is tested first so that memcmp does not read past short data. Whatever lacks the
    // binary header goes to the XML reader, whose errors are then the ones reported.
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        return readBinary(data, size);
    return readXML(data, size);
}
