// NTextConverter.cpp (qorUtilities)
// The stand-in for the platform's text converter, over POCO's encoding tables and glib.

#include "NTextConverter.h"

#include <Poco/ASCIIEncoding.h>
#include <Poco/Latin1Encoding.h>
#include <Poco/MacRomanEncoding.h>
#include <Poco/UTF16Encoding.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1252Encoding.h>
#include <glib.h>

#include <cstring>
#include <memory>

// Converts text strictly between byte strings in several character sets by way of Unicode code
// points, and normalises it through glib. decodeEach turns source bytes into code points and hands
// them one at a time to a sink; Writer is the sink that encodes them, while Decode collects them
// in a wide string. Text in an 8-bit set going to UTF-8 skips that path and uses byte forms
// prepared in a table. The tables and POCO encodings live in one shared object built on first use.
// Results grow in a local string and are swapped into the target only on success.
static_assert(sizeof(wchar_t) == 4, "wide characters are UTF-32 here");

namespace {

bool isScalar(int ch)
{
    // D800 to DFFF are halves of UTF-16 pairs, not characters, so a lone one is refused when read
    // and when written as UTF-8 or UTF-16.
    return ch >= 0 && ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF);
}

// One 8-bit character set: its decoding table and the POCO encoding that writes it back.
struct ByteCharset
{
    // A negative entry marks a byte without a character; decoding fails on it.
    int toUnicode[256];
    const Poco::TextEncoding* encoding;
    int identityBelow;      // characters below this are their own byte
    char utf8[256][4];      // each byte's UTF-8 form, of utf8Length bytes (0: not valid)
    unsigned char utf8Length[256];
};

bool appendUTF8(std::string& out, int ch);

// POCO's tables leave the control characters of Mac OS Roman unmapped; the code page maps
// 00 to 7F to themselves, as the platform converter does.
void fillTable(ByteCharset& set, const Poco::TextEncoding& encoding, int identityBelow)
{
    const Poco::TextEncoding::CharacterMap& map = encoding.characterMap();
    for (int b = 0; b < 256; ++b)
        set.toUnicode[b] = b < identityBelow ? b : map[b];
    // Only the address is kept, so the encoding must live as long as the set.
    set.encoding = &encoding;
    set.identityBelow = identityBelow;
    for (int b = 0; b < 256; ++b) {
        std::string bytes;
        // byteCharsetToUTF8 copies all four bytes whatever the length, so the unused ones need a
        // value too.
        std::memset(set.utf8[b], 0, sizeof set.utf8[b]);
        set.utf8Length[b] = 0;
        if (set.toUnicode[b] >= 0 && appendUTF8(bytes, set.toUnicode[b])) {
            bytes.copy(set.utf8[b], bytes.size());
            set.utf8Length[b] = static_cast<unsigned char>(bytes.size());
        }
    }
}

struct Encodings
{
    // The body runs once all the encoding members are constructed, so their maps can be read here.
    // The sets point back into this object, so a copy of it would still refer to the first one's
    // encodings.
    Encodings()
    {
        fillTable(macRoman, macRomanEncoding, 0x80);
        fillTable(ascii, asciiEncoding, 0x80);
        fillTable(windowsLatin1, windows1252Encoding, 0x80);
        fillTable(isoLatin1, latin1Encoding, 0x100);
    }

    Poco::MacRomanEncoding macRomanEncoding;
    Poco::ASCIIEncoding asciiEncoding;
    Poco::Windows1252Encoding windows1252Encoding;
    Poco::Latin1Encoding latin1Encoding;
    Poco::UTF8Encoding utf8;
    Poco::UTF16Encoding utf16{Poco::UTF16Encoding::LITTLE_ENDIAN_BYTE_ORDER};
    ByteCharset macRoman, ascii, windowsLatin1, isoLatin1;
};

const Encodings& encodings()
{
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads arrive together.
    static const Encodings e;
    return e;
}

const ByteCharset* byteCharset(NCharset set)
{
    const Encodings& e = encodings();
    switch (set) {
    case NCharset::MacRoman: return &e.macRoman;
    case NCharset::ASCII: return &e.ascii;
    case NCharset::WindowsLatin1: return &e.windowsLatin1;
    case NCharset::ISOLatin1: return &e.isoLatin1;
    // Null stands for the multi-byte sets, and callers choose their path by it.
    default: return nullptr;
    }
}

int utf8Length(int ch)
{
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// Calls sink(ch) for every character of `source`; false at the first invalid sequence or when
// the sink refuses a character.
template <class Sink>
bool decodeEach(const std::string& source, NCharset from, Sink sink)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(source.data());
    const unsigned char* end = p + source.size();
    if (const ByteCharset* set = byteCharset(from)) {
        for (; p < end; ++p) {
            int ch = set->toUnicode[*p];
            if (ch < 0 || !sink(ch))
                return false;
        }
        return true;
    }
    const Poco::TextEncoding& encoding =
        from == NCharset::UTF8 ? static_cast<const Poco::TextEncoding&>(encodings().utf8)
                               : encodings().utf16;
    // In a POCO map, -1 marks an invalid byte and -n a lead byte of an n-byte sequence. For E2 82
    // AC the map gives -3, and queryConvert on three bytes then gives 0x20AC.
    const Poco::TextEncoding::CharacterMap& map = encoding.characterMap();
    while (p < end) {
        int ch = map[*p];
        int length = 1;
        if (ch == -1)
            return false;
        // UTF-16 may take two rounds: two bytes holding a high surrogate ask for four.
        while (ch < -1) {
            length = -ch;
            // The text ends inside a sequence, for example after an odd byte of UTF-16.
            if (length > end - p)
                return false;
            ch = encoding.queryConvert(p, length);
            // Each round must ask for more bytes than the last, or the loop would not end.
            if (ch < -1 && -ch <= length)
                return false;
        }
        // This also catches the -1 that queryConvert gives for an invalid sequence.
        if (!isScalar(ch))
            return false;
        if (from == NCharset::UTF8 && utf8Length(ch) != length)
            return false;       // overlong form
        // A surrogate pair must give a character from 0x10000 up, and a single unit one below it.
        if (from == NCharset::UTF16LE && (length == 4) != (ch >= 0x10000))
            return false;
        if (!sink(ch))
            return false;
        p += length;
    }
    return true;
}

bool appendUTF8(std::string& out, int ch)
{
    if (!isScalar(ch))
        return false;
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        // For 0x20AC the three bytes are E2, 82 and AC: the top 4 bits, then 6 and 6.
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
    return true;
}

void appendUnit(std::string& out, int unit)
{
    // Low byte first: 0x20AC is written as AC 20.
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

bool appendUTF16LE(std::string& out, int ch)
{
    if (!isScalar(ch))
        return false;
    if (ch < 0x10000) {
        appendUnit(out, ch);
    } else {
        // The 20 bits left after the subtraction are split in two tens: 0x1F600 leaves 0xF600,
        // which gives D83D and DE00.
        ch -= 0x10000;
        appendUnit(out, 0xD800 | (ch >> 10));
        appendUnit(out, 0xDC00 | (ch & 0x3FF));
    }
    return true;
}

bool appendByte(std::string& out, const ByteCharset& set, int ch)
{
    if (ch >= 0 && ch < set.identityBelow) {
        out += static_cast<char>(ch);
        return true;
    }
    // ASCII has nothing beyond the identity range, so the character cannot be written.
    if (set.identityBelow == 0x80 && set.encoding == &encodings().asciiEncoding)
        return false;
    unsigned char byte = 0;
    // The result is the number of bytes written; anything but 1 means the set lacks the character.
    if (set.encoding->convert(ch, &byte, 1) != 1)
        return false;
    out += static_cast<char>(byte);
    return true;
}

// A sink that writes characters in one set onto `out`.
struct Writer
{
    std::string& out;
    NCharset to;
    // Null for UTF-8 and UTF-16LE, which are then told apart by `to`.
    const ByteCharset* set;

    bool operator()(int ch) const
    {
        if (set)
            return appendByte(out, *set, ch);
        return to == NCharset::UTF8 ? appendUTF8(out, ch) : appendUTF16LE(out, ch);
    }
};

// The common case of 8-bit text to UTF-8, through each byte's UTF-8 form made once.
bool byteCharsetToUTF8(const std::string& source, const ByteCharset& set, std::string& target)
{
    // A character of these sets takes at most 3 bytes in UTF-8. With n source bytes the last copy
    // starts no later than 3(n - 1) and ends by 3n + 1.
    std::string out(source.size() * 3 + 1, '\0');     // room for the last 4-byte copy
    char* q = &out[0];
    for (unsigned char b : source) {
        unsigned length = set.utf8Length[b];
        if (length == 0)
            return false;
        // A copy of fixed size avoids a branch on the length; surplus bytes are overwritten by the
        // next copy or cut off by the resize.
        std::memcpy(q, set.utf8[b], 4);
        q += length;
    }
    out.resize(static_cast<size_t>(q - out.data()));
    target.swap(out);
    return true;
}

} // namespace

bool NTextConverter::Convert(const std::string& source, NCharset from, NCharset to,
                             std::string& target)
{
    const ByteCharset* fromBytes = byteCharset(from);
    if (fromBytes && to == NCharset::UTF8)
        return byteCharsetToUTF8(source, *fromBytes, target);
    std::string out;
    // Only an estimate, the string grows when needed: ASCII text going to UTF-16LE takes two bytes
    // for each one read.
    out.reserve(source.size() * (to == NCharset::UTF8 ? 2 : 1) + 1);
    if (!decodeEach(source, from, Writer{out, to, byteCharset(to)}))
        return false;
    target.swap(out);
    return true;
}

bool NTextConverter::Decode(const std::string& source, NCharset from, std::wstring& target)
{
    std::wstring out;
    // Each character uses at least one source byte, so this is enough.
    out.reserve(source.size());
    bool ok = decodeEach(source, from, [&out](int ch) {
        out += static_cast<wchar_t>(ch);
        return true;
    });
    if (!ok)
        return false;
    target.swap(out);
    return true;
}

bool NTextConverter::Encode(const std::wstring& source, NCharset to, std::string& target)
{
    std::string out;
    Writer write{out, to, byteCharset(to)};
    for (wchar_t ch : source) {
        // Elements that are surrogates or lie outside Unicode fail here as well.
        if (!write(static_cast<int>(ch)))
            return false;
    }
    target.swap(out);
    return true;
}

bool NTextConverter::CharsetOf(int encoding, NCharset& charset)
{
    // The entry at 3 only keeps the others in place, so that the number can serve as index; it is
    // refused below.
    static const NCharset kSets[] = {NCharset::MacRoman, NCharset::ASCII,
                                     NCharset::WindowsLatin1, NCharset::ASCII,
                                     NCharset::UTF8, NCharset::UTF16LE};
    if (encoding < 0 || encoding > 5 || encoding == 3)
        return false;
    charset = kSets[encoding];
    return true;
}

void macTextNormalize(std::string& text, int encoding, int form)
{
    static const GNormalizeMode kModes[] = {G_NORMALIZE_NFD, G_NORMALIZE_NFKD, G_NORMALIZE_NFC,
                                            G_NORMALIZE_NFKC};
    NCharset charset;
    // CharsetOf comes last in the test and sets charset whenever the code goes on.
    if (form < 0 || form > 3 || !NTextConverter::CharsetOf(encoding, charset))
        return;
    // Bytes 80 to 9F therefore count as control characters. Decomposing E9 gives e and U+0301,
    // which Latin 1 cannot write, so that text stays unchanged.
    if (encoding == 2)
        charset = NCharset::ISOLatin1;

    // UTF-16 text is taken whole; the 8-bit and UTF-8 texts are read as C strings.
    std::string source = text;
    if (charset != NCharset::UTF16LE)
        source.resize(std::char_traits<char>::length(text.c_str()));
    std::string utf8;
    if (source.empty() || !NTextConverter::Convert(source, charset, NCharset::UTF8, utf8))
        return;

    // glib allocates the result and returns null for invalid text; the pointer frees it with
    // g_free on every way out.
    std::unique_ptr<gchar, decltype(&g_free)> normalized(
        g_utf8_normalize(utf8.data(), static_cast<gssize>(utf8.size()), kModes[form]), &g_free);
    if (!normalized || *normalized == '\0')
        return;
    std::string result;
    if (NTextConverter::Convert(normalized.get(), NCharset::UTF8, charset, result))
        text.swap(result);
}
