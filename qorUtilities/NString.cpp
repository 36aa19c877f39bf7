// NString.cpp (qorUtilities)

#include "NString.h"
#include "NTextConverter.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

// Holds a text as bytes plus an encoding number, and builds conversion, comparison, trimming,
// number formatting and parsing on that pair. In this code 4 is UTF-8, 5 is UTF-16 little-endian,
// and 0 is what a text without a byte-order mark gets. Constructors settle the encoding, most
// assignments go through a temporary or _setText, and Convert changes bytes and number together.
// Data and its relatives leave their result in the shared buffer mConversion, so a returned
// reference lasts until the next such call, assignment or Clear.
const unsigned char kBOM_UTF8_Data[3] = {0xEF, 0xBB, 0xBF};
const unsigned char kBOM_UTF16LE_Data[2] = {0xFF, 0xFE};

namespace {

bool startsWith(const char* text, size_t length, const unsigned char* mark, size_t markSize)
{
    // The length is tested first, so memcmp does not read past a text shorter than the mark.
    return length >= markSize && std::memcmp(text, mark, markSize) == 0;
}

std::string cutAtZero(const std::string& bytes)
{
    return bytes.substr(0, std::strlen(bytes.c_str()));
}

// The UTF-16 little-endian units at `units` up to the first zero unit, as bytes.
std::string utf16Units(const char* units)
{
    std::string bytes;
    // Steps by whole units, so the zero high byte of a Latin letter does not end the text: 41 00
    // 42 00 00 00 gives the four bytes 41 00 42 00.
    for (const char* p = units; p[0] != 0 || p[1] != 0; p += 2)
        bytes.append(p, 2);
    return bytes;
}

// The units of a marked C string: its bytes up to the terminating zero, which completes an
// odd last unit. Nothing past that zero is read.
std::string utf16UnitsOfCString(const char* units, size_t length)
{
    std::string bytes(units, length);
    // For the C string FF FE 41 the caller passes the one byte 41; the added zero makes it the
    // unit 41 00, the letter A.
    if (length % 2)
        bytes.push_back('\0');
    return bytes;
}

// Works on ASCII letters alone and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns the difference of the first unequal bytes, or 0 when both strings end together. The
// bytes are compared as unsigned, so those from 0x80 up sort after ASCII. "ab" against "abc" gives
// 0 - 99 = -99.
int compareCStrings(const char* a, const char* b, bool noCase)
{
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(noCase ? asciiLower(*a) : *a);
        unsigned char cb = static_cast<unsigned char>(noCase ? asciiLower(*b) : *b);
        if (ca != cb || ca == 0)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

} // namespace

NString::NString() = default;

NString::NString(int encoding) : mEncoding(encoding)
{
}

// The mark is stripped and decides the encoding. Bytes after a UTF-16 mark stay UTF-16 with
// encoding 5, whereas the C-string constructor turns them into UTF-8.
NString::NString(const std::string& text)
    : mText(RemoveBOMEncoding(text)), mEncoding(DetectBOMEncoding(text))
{
}

// The bytes are taken as they are: a mark in front is neither detected nor removed.
NString::NString(const std::string& text, int encoding) : mText(text), mEncoding(encoding)
{
}

NString::NString(const char* text)
{
    _initFromCString(text);
}

NString::NString(const char* text, int encoding) : mEncoding(encoding)
{
    if (!text)
        return;
    // UTF-16 input is stored as UTF-8, so the object ends up with encoding 4 although the caller
    // passed 5. A null text keeps the number passed.
    if (encoding == 5)
        _initFromUTF16(utf16Units(text));
    else
        mText = text;
}

// The first byte is the length: 3, 'a', 'b', 'c' gives "abc". The text also ends at a zero byte
// within that length, and a mark in front is honoured through the std::string constructor.
NString::NString(const unsigned char* pascal)
{
    if (pascal) {
        std::string bytes(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
        *this = NString(cutAtZero(bytes));
    }
}

// Unlike the constructor without an encoding, this one looks for no mark and keeps the caller's
// number.
NString::NString(const unsigned char* pascal, int encoding) : mEncoding(encoding)
{
    if (pascal)
        mText = cutAtZero(std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]));
}

// A wide text that cannot be encoded gives an empty text, still with encoding 4.
NString::NString(const std::wstring& text) : mText(wstrtostr(text, 4)), mEncoding(4)
{
}

NString::NString(const NString& other)
    : NBaseObject(other), mText(other.mText), mEncoding(other.mEncoding)
{
}

NString::~NString() = default;

void NString::Clone(NBaseObject& source)
{
    // A source of another class fails the cast and leaves this string unchanged. The qualified
    // call picks this class's assignment without virtual dispatch.
    if (NString* other = dynamic_cast<NString*>(&source))
        NString::operator=(*other);
}

void NString::_initFromCString(const char* text)
{
    if (!text)
        return;
    size_t length = std::strlen(text);
    if (startsWith(text, length, kBOM_UTF16LE_Data, 2)) {
        _initFromUTF16(utf16UnitsOfCString(text + 2, length - 2));
    } else if (startsWith(text, length, kBOM_UTF8_Data, 3)) {
        // The three mark bytes are dropped from the text; the encoding number keeps what they
        // said.
        mText.assign(text + 3, length - 3);
        mEncoding = 4;
    } else {
        mText.assign(text, length);
    }
}

// UTF-16 C strings become UTF-8; units that are no Unicode text give an empty text.
void NString::_initFromUTF16(const std::string& units)
{
    // Set before the conversion, so that an empty text after a failure is also marked as UTF-8.
    mEncoding = 4;
    if (!NTextConverter::Convert(units, NCharset::UTF16LE, NCharset::UTF8, mText))
        mText.clear();
}

// ---- byte-order marks and wide strings ----

int NString::DetectBOMEncoding(const std::string& text)
{
    if (startsWith(text.data(), text.size(), kBOM_UTF16LE_Data, 2))
        return 5;
    if (startsWith(text.data(), text.size(), kBOM_UTF8_Data, 3))
        return 4;
    return 0;
}

int NString::DetectBOMEncoding(const char* text)
{
    return text ? DetectBOMEncoding(std::string(text)) : 0;
}

std::string NString::RemoveBOMEncoding(const std::string& text)
{
    // Without a mark the size is 0 and substr returns the whole text.
    return text.substr(SizeofBOMEncoding(DetectBOMEncoding(text)));
}

std::string NString::AddBOMEncoding(const std::string& text, int encoding)
{
    std::string marked;
    if (encoding == 5)
        marked.assign(reinterpret_cast<const char*>(kBOM_UTF16LE_Data), 2);
    else if (encoding == 4)
        marked.assign(reinterpret_cast<const char*>(kBOM_UTF8_Data), 3);
    // A mark already present is removed first, so the text cannot end up with two. For an encoding
    // other than 4 and 5 the result has no mark.
    return marked + RemoveBOMEncoding(text);
}

int NString::SizeofBOMEncoding(int encoding)
{
    return encoding == 4 ? 3 : encoding == 5 ? 2 : 0;
}

// The encoding argument is unnamed and has no effect: the result is UTF-8, or empty when the
// encoding fails.
std::string NString::wstrtostr(const std::wstring& text, int)
{
    std::string bytes;
    if (!NTextConverter::Encode(text, NCharset::UTF8, bytes))
        bytes.clear();
    return bytes;
}

std::wstring NString::strtowstr(const std::string& text, int)
{
    std::wstring wide;
    // Clearing on failure keeps a partly decoded text from reaching the caller.
    if (!NTextConverter::Decode(text, NCharset::UTF8, wide))
        wide.clear();
    return wide;
}

// ---- assignment and append ----

NString& NString::_setText(std::string text, int encoding)
{
    mText.swap(text);
    mEncoding = encoding;
    mConversion.clear();
    return *this;
}

NString& NString::operator=(const NString& other)
{
    // Self-assignment keeps text and encoding but still drops the stored conversion, as an
    // ordinary assignment does.
    if (&other != this)
        _setText(other.mText, other.mEncoding);
    else
        mConversion.clear();
    return *this;
}

// These forms build a temporary first, so mark detection and null handling are those of the
// matching constructor.
NString& NString::operator=(const char* text) { return *this = NString(text); }
NString& NString::operator=(const unsigned char* pascal) { return *this = NString(pascal); }
NString& NString::operator=(const std::string& text) { return *this = NString(text); }

NString& NString::Assign(const std::string& text) { return *this = NString(text); }
NString& NString::Assign(const char* text) { return *this = NString(text); }
NString& NString::Assign(const unsigned char* pascal) { return *this = NString(pascal); }

NString& NString::Assignn(const char* text, unsigned long n)
{
    // Takes exactly n bytes, zero bytes included, so the caller must provide n readable bytes. A
    // mark in front is then detected.
    return *this = NString(std::string(text, n));
}

NString& NString::Assign(const std::string& bytes, int encoding)
{
    // Raw bytes with a given encoding: no mark is looked for and nothing is converted.
    return _setText(bytes, encoding);
}

NString& NString::Assign(const char* bytes, int encoding)
{
    // Null gives an empty text. With encoding 5 the bytes are not converted, unlike in the
    // constructor with the same arguments, and they end at the first zero byte.
    return _setText(bytes ? std::string(bytes) : std::string(), encoding);
}

NString& NString::Assignn(const char* bytes, unsigned long n, int encoding)
{
    return _setText(std::string(bytes, n), encoding);
}

NString& NString::Assign(const unsigned char* pascal, int encoding)
{
    return *this = NString(pascal, encoding);
}

// The other text is converted to this string's encoding; when that fails its bytes are
// appended as they are.
NString& NString::_append(const NString& other)
{
    if (other.mEncoding == mEncoding) {
        mText += other.mText;
    } else {
        // Converting a copy leaves the other string with its own text and encoding.
        NString converted(other);
        converted.Convert(mEncoding);
        mText += converted.mText;
    }
    return *this;
}

NString& NString::operator+=(const NString& other) { return _append(other); }
NString& NString::operator+=(const char* text) { return _append(NString(text)); }
NString& NString::operator+=(const unsigned char* pascal) { return _append(NString(pascal)); }
NString& NString::operator+=(const std::string& text) { return _append(NString(text)); }

NString& NString::operator+=(char c)
{
    // A one-character C string, so a zero character appends nothing.
    const char text[2] = {c, 0};
    return _append(NString(text));
}

void NString::Clear()
{
    // The encoding is kept; later appends are still converted to it.
    mText.clear();
    mConversion.clear();
}

// ---- reading ----

const std::string& NString::Data(int encoding) const
{
    // The conversion runs on a copy, so this string keeps its encoding. If it fails, the result is
    // the unconverted bytes. The swap hands the text to mConversion without copying it again.
    NString copy(*this);
    copy.Convert(encoding);
    mConversion.swap(copy.mText);
    return mConversion;
}

const char* NString::CStr(int encoding) const
{
    return Data(encoding).c_str();
}

std::string NString::DataBOM() const
{
    // The caller receives a copy, but the marked text also replaces what an earlier Data call left
    // in mConversion.
    mConversion = AddBOMEncoding(mText, mEncoding);
    return mConversion;
}

std::string NString::DataBOM(int encoding) const
{
    // Data returns a reference to mConversion itself. AddBOMEncoding builds a new string from it
    // before the assignment, so source and target do not collide.
    mConversion = AddBOMEncoding(Data(encoding), encoding);
    return mConversion;
}

std::wstring NString::WData() const
{
    NString copy(*this);
    // An encoding that cannot be brought to UTF-8 gives an empty wide text, the same result as for
    // an empty string.
    if (!copy.Convert(4))
        return std::wstring();
    return strtowstr(copy.mText, 4);
}

std::wstring NString::WDataBOM() const
{
    // The mark is put in front even when WData returns nothing.
    return L"\uFEFF" + WData();
}

unsigned char* NString::PascalStr() const
{
    // One length byte limits the result to 255 bytes: a text of 300 bytes is cut to its first 255.
    // The buffer belongs to this object and the next call overwrites it.
    size_t length = std::min<size_t>(mText.size(), 255);
    mPascal[0] = static_cast<unsigned char>(length);
    std::memcpy(mPascal + 1, mText.data(), length);
    return mPascal;
}

unsigned char* NString::C2PStr(const char* text)
{
    // Despite the plain look of a conversion, this replaces the string's own text and returns a
    // pointer into it.
    Assign(text);
    return PascalStr();
}

const char* NString::P2CStr(const unsigned char* pascal)
{
    Assign(pascal);
    return CStr();
}

// ---- conversion and normalisation ----

bool NString::Convert(int target)
{
    // Equal numbers succeed at once, even for a number that CharsetOf does not know.
    if (target == mEncoding)
        return true;
    NCharset from, to;
    if (!NTextConverter::CharsetOf(mEncoding, from) || !NTextConverter::CharsetOf(target, to))
        return false;
    std::string converted;
    // On failure the method returns before the swap, so text and encoding still match each other.
    if (!NTextConverter::Convert(mText, from, to, converted))
        return false;
    // Outside UTF-16 a text ends at its first zero byte, as a C string does.
    if (target != 5)
        converted.resize(std::strlen(converted.c_str()));
    mText.swap(converted);
    mEncoding = target;
    return true;
}

void NString::Normalize(int form)
{
    // An empty text is not passed on. The text is normalised in place under its current encoding
    // number.
    if (!mText.empty())
        macTextNormalize(mText, mEncoding, form);
}

void NString::FlipBytes()
{
    if (mEncoding != 5)
        return;
    // Swaps the two bytes of each unit, so 41 00 becomes 00 41; a second call restores the text.
    // The bound i + 1 leaves an odd last byte alone. The encoding number stays 5.
    for (size_t i = 0; i + 1 < mText.size(); i += 2)
        std::swap(mText[i], mText[i + 1]);
}

void NString::Numeric()
{
    // Filters characters without checking that a number remains: "$1,234.50" becomes "1234.50",
    // and "1-2" stays "1-2".
    mText.erase(std::remove_if(mText.begin(), mText.end(),
                               [](char c) {
                                   return !(c == '+' || c == '-' || c == '.' ||
                                            (c >= '0' && c <= '9'));
                               }),
                mText.end());
}

const char* NString::Uppercase()
{
    // Stops at the first zero byte and leaves what follows. The returned pointer refers to mText
    // and is valid until the text changes.
    for (size_t i = 0; i < mText.size() && mText[i] != 0; ++i)
        mText[i] = asciiUpper(mText[i]);
    return mText.c_str();
}

const char* NString::Lowercase()
{
    for (size_t i = 0; i < mText.size() && mText[i] != 0; ++i)
        mText[i] = asciiLower(mText[i]);
    return mText.c_str();
}

const char* NString::Capitalize()
{
    // Just the first byte of the text is raised, not each word: "hELLO wORLD" becomes "Hello
    // world".
    for (size_t i = 0; i < mText.size() && mText[i] != 0; ++i)
        mText[i] = i == 0 ? asciiUpper(mText[i]) : asciiLower(mText[i]);
    return mText.c_str();
}

NString& NString::Trim(char c)
{
    LTrim(c);
    return RTrim(c);
}

NString& NString::LTrim(char c)
{
    // When the text consists wholly of c the search gives npos; min turns that into the full
    // length and the text becomes empty.
    mText.erase(0, std::min(mText.find_first_not_of(c), mText.size()));
    return *this;
}

NString& NString::RTrim(char c)
{
    size_t last = mText.find_last_not_of(c);
    // npos means that no other character is left, so erasing starts at 0. Otherwise the last kept
    // character stays: "ab--" trimmed of '-' has last = 1 and is cut from index 2.
    mText.erase(last == std::string::npos ? 0 : last + 1);
    return *this;
}

// Percent-encoding through libcurl; the text stays as it was when libcurl gives no result.
void NString::ReplacingEscapes()
{
    // libcurl takes the length as an int; a longer text is left as it is.
    if (mText.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return;
    // The smart pointer releases the handle on each of the returns below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                             &curl_easy_cleanup);
    if (!curl)
        return;
    char* escaped = curl_easy_escape(curl.get(), mText.data(), static_cast<int>(mText.size()));
    if (!escaped)
        return;
    // The result is a zero-terminated string, "a b" giving "a%20b". It is libcurl's memory and
    // must go back through curl_free.
    mText = escaped;
    curl_free(escaped);
}

void NString::ReplacingUnescapes()
{
    if (mText.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                             &curl_easy_cleanup);
    if (!curl)
        return;
    int length = 0;
    char* plain =
        curl_easy_unescape(curl.get(), mText.data(), static_cast<int>(mText.size()), &length);
    if (!plain)
        return;
    // The reported length is used because an escape such as %00 can put a zero byte into the
    // result, where a C-string copy would stop.
    mText.assign(plain, static_cast<size_t>(length));
    curl_free(plain);
}

// ---- comparison ----

bool NString::operator==(const NString& other) const
{
    if (other.mEncoding == mEncoding)
        return other.mText == mText;
    // The other text is brought to this encoding; if that fails, its bytes are compared
    // unconverted. Equality covers the full length, while Compare stops at the first zero byte.
    NString converted(other);
    converted.Convert(mEncoding);
    return converted.mText == mText;
}

bool NString::operator==(const char* text) const { return *this == NString(text); }
bool NString::operator==(const unsigned char* pascal) const { return *this == NString(pascal); }
bool NString::operator==(const std::string& text) const { return *this == NString(text); }

int NString::_compare(const NString& other, bool noCase) const
{
    // The reference points into the other string's mConversion, so a comparison replaces what that
    // string last returned from Data. Comparing a string with itself works, since mText is not
    // touched.
    const std::string& theirs = other.Data(mEncoding);
    return compareCStrings(mText.c_str(), theirs.c_str(), noCase);
}

int NString::Compare(const NString& other) const { return _compare(other, false); }
int NString::Compare(const std::string& text) const { return _compare(NString(text), false); }
int NString::Compare(const char* text) const { return _compare(NString(text), false); }

int NString::Compare(const std::string& bytes, int encoding) const
{
    // The bytes are read under the given encoding, without looking for a mark.
    return _compare(NString(bytes, encoding), false);
}

int NString::Compare(const char* bytes, int encoding) const
{
    return _compare(NString(bytes, encoding), false);
}

int NString::CompareNoCase(const NString& other) const { return _compare(other, true); }

int NString::CompareNoCase(const std::string& text) const
{
    return _compare(NString(text), true);
}

int NString::CompareNoCase(const char* text) const { return _compare(NString(text), true); }

int NString::CompareNoCase(const std::string& bytes, int encoding) const
{
    // Case is folded for ASCII letters alone, as in the other NoCase forms.
    return _compare(NString(bytes, encoding), true);
}

int NString::CompareNoCase(const char* bytes, int encoding) const
{
    return _compare(NString(bytes, encoding), true);
}

// ---- numbers to text ----

namespace {

std::string formatDouble(double value, std::chars_format format, int precision)
{
    // Large enough for the longest fixed form: a sign, 309 digits, a point and 31 decimals make
    // 342 characters.
    char buffer[400];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, format,
                                           precision);
    // to_chars writes no terminating zero, so r.ptr marks the end. It also ignores the locale,
    // which keeps the decimal point a '.'.
    return std::string(buffer, r.ptr);
}

std::string formatGeneral(double value, int digits)
{
    // The precision counts significant digits and trailing zeros are dropped, so 0.5 gives "0.5";
    // large or tiny values take an exponent.
    return formatDouble(value, std::chars_format::general, digits);
}

std::string formatFixed(double value, int decimals)
{
    // The upper limit also keeps the result within formatDouble's buffer.
    if (decimals < 0 || decimals > 31)
        throw Poco::AssertionViolationException("decimals must be 0 to 31");
    std::string text = formatDouble(value, std::chars_format::fixed, decimals);
    // Without decimals the point is still written, so 3 gives "3."; infinities and NaN get none.
    if (decimals == 0 && std::isfinite(value))
        text += '.';
    return text;
}

const char kHexDigits[] = "0123456789ABCDEF";

void appendHexByte(std::string& text, unsigned char byte)
{
    // The high half comes first: 0xA5 gives 'A', then '5'.
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
}

template <class T>
std::string joinValues(const T* values, unsigned char n)
{
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        if (i > 0)
            text += ',';
        // to_string promotes an unsigned char to int, so 65 is written as "65" and not as the
        // letter A. With n = 0 the result is empty.
        text += std::to_string(values[i]);
    }
    return text;
}

} // namespace

std::string NString::StringWithDoubleFP(double value) { return formatGeneral(value, 16); }
// Eight digits hide the widening to double: 0.1f is about 0.1000000015 there and still gives
// "0.1".
std::string NString::StringWithFloatFP(float value) { return formatGeneral(value, 8); }

std::string NString::StringWithDouble(double value, int decimals)
{
    return formatFixed(value, decimals);
}

std::string NString::StringWithFloat(float value, int decimals)
{
    return formatFixed(value, decimals);
}

std::string NString::StringWithInt(int value) { return std::to_string(value); }
std::string NString::StringWithUInt(unsigned int value) { return std::to_string(value); }
std::string NString::StringWithLong(long value) { return std::to_string(value); }
std::string NString::StringWithULong(unsigned long value) { return std::to_string(value); }
std::string NString::StringWithInt64(long long value) { return std::to_string(value); }

std::string NString::StringWithUInt64(unsigned long long value)
{
    return std::to_string(value);
}

std::string NString::StringWithOSType(unsigned int code)
{
    std::string text;
    // Reads the code from its highest byte down and ends at the first zero byte: 0x54455854 gives
    // "TEXT", 0x41420000 gives "AB".
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

std::string NString::StringWithVersion(unsigned int version)
{
    // The major part takes the upper 16 bits, the next two parts one byte each. 0x00020301 gives
    // "2.3.1"; with a zero last byte, 0x00020300 gives "2.3".
    std::string text = std::to_string(version >> 16) + '.' + std::to_string((version >> 8) & 0xFF);
    if ((version & 0xFF) != 0)
        text += '.' + std::to_string(version & 0xFF);
    return text;
}

std::string NString::StringWithHex(int value)
{
    char buffer[16];
    // The cast makes a negative value its 32-bit pattern: -1 gives "FFFFFFFF". Leading zeros are
    // not written, so 10 gives "A".
    std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<unsigned int>(value), 16);
    std::string text(buffer, r.ptr);
    std::transform(text.begin(), text.end(), text.begin(), asciiUpper);
    return text;
}

std::string NString::StringWithHex(unsigned char b0, unsigned char b1, unsigned char b2,
                                   unsigned char b3)
{
    const unsigned char bytes[4] = {b0, b1, b2, b3};
    return StringWithHex(bytes, 4);
}

std::string NString::StringWithHex(const unsigned char* bytes, unsigned long n)
{
    std::string text;
    text.reserve(2 * n);
    // Two digits for each byte, leading zeros included: 0x0A, 0xFF gives "0AFF", which HexData can
    // read back.
    for (unsigned long i = 0; i < n; ++i)
        appendHexByte(text, bytes[i]);
    return text;
}

std::string NString::StringWithAddr(const void* address)
{
    // Written in decimal, which is the base that AddrValue reads.
    return std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
}

std::string NString::StringWithFilterColor(const unsigned char* values, unsigned char n)
{
    return joinValues(values, n);
}

std::string NString::StringWithFilterColor(const short* values, unsigned char n)
{
    return joinValues(values, n);
}

std::string NString::StringWithFilterColor(const unsigned short* values, unsigned char n)
{
    return joinValues(values, n);
}

std::string NString::StringWithFilterColor(const float* values, unsigned char n)
{
    std::string text;
    for (unsigned i = 0; i < n; ++i) {
        if (i > 0)
            text += ',';
        // Uses the eight-digit form of StringWithFloatFP; std::to_string would write 0.5 as
        // "0.500000".
        text += formatGeneral(values[i], 8);
    }
    return text;
}

NString& NString::InitWithDoubleFP(double value)
{
    // Like the InitWith methods that follow through _setText, this resets the encoding to 0 and
    // drops the stored conversion.
    return _setText(StringWithDoubleFP(value), 0);
}

NString& NString::InitWithDouble(double value, int decimals)
{
    return _setText(StringWithDouble(value, decimals), 0);
}

NString& NString::InitWithFloatFP(float value)
{
    return _setText(StringWithFloatFP(value), 0);
}

NString& NString::InitWithFloat(float value, int decimals)
{
    return _setText(StringWithFloat(value, decimals), 0);
}

NString& NString::InitWithInt(int value)
{
    return _setText(StringWithInt(value), 0);
}

NString& NString::InitWithUInt(unsigned int value)
{
    return _setText(StringWithUInt(value), 0);
}

NString& NString::InitWithLong(long value)
{
    return _setText(StringWithLong(value), 0);
}

NString& NString::InitWithULong(unsigned long value)
{
    return _setText(StringWithULong(value), 0);
}

NString& NString::InitWithInt64(long long value)
{
    return _setText(StringWithInt64(value), 0);
}

NString& NString::InitWithUInt64(unsigned long long value)
{
    return _setText(StringWithUInt64(value), 0);
}

NString& NString::InitWithOSType(unsigned int code)
{
    return _setText(StringWithOSType(code), 0);
}

NString& NString::InitWithVersion(unsigned int version)
{
    return _setText(StringWithVersion(version), 0);
}

NString& NString::InitWithHex(int value)
{
    return _setText(StringWithHex(value), 0);
}

NString& NString::InitWithHex(unsigned char b0, unsigned char b1, unsigned char b2,
                              unsigned char b3)
{
    return _setText(StringWithHex(b0, b1, b2, b3), 0);
}

NString& NString::InitWithHex(const unsigned char* bytes, unsigned long n)
{
    return _setText(StringWithHex(bytes, n), 0);
}

NString& NString::InitWithAddr(const void* address)
{
    return _setText(StringWithAddr(address), 0);
}

NString& NString::InitWithFilterColor(const unsigned char* values, unsigned char n)
{
    // Assigns mText directly, so the encoding number and mConversion keep their values here and in
    // the three overloads below.
    mText = StringWithFilterColor(values, n);
    return *this;
}

NString& NString::InitWithFilterColor(const short* values, unsigned char n)
{
    mText = StringWithFilterColor(values, n);
    return *this;
}

NString& NString::InitWithFilterColor(const unsigned short* values, unsigned char n)
{
    mText = StringWithFilterColor(values, n);
    return *this;
}

NString& NString::InitWithFilterColor(const float* values, unsigned char n)
{
    mText = StringWithFilterColor(values, n);
    return *this;
}

// ---- text to numbers ----

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* skipBlanks(const char* p)
{
    // The terminating zero is not a blank, so the loop ends within the string.
    while (isBlank(*p))
        ++p;
    return p;
}

// The strict rule of every parser: white space in front, the number, and the end of the text
// (a zero byte inside the text is not its end).
bool parseSigned(const std::string& text, long long low, long long high, long long& value)
{
    const char* begin = text.c_str();
    const char* p = skipBlanks(begin);
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    // strtoll reports 0 with no characters read for an empty or blank text, which the end test
    // below would accept as a number. Asking for a digit first rejects these, and also a lone
    // sign.
    if (!isDigit(*digits))
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise count as a failure.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    // The end must be that of the whole text: "12abc", "12 " and a text with a zero byte inside
    // are rejected. On failure value is not written.
    if (errno == ERANGE || end != begin + text.size() || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool parseUnsigned(const std::string& text, int base, unsigned long long high,
                   unsigned long long& value)
{
    const char* begin = text.c_str();
    const char* p = skipBlanks(begin);
    if (*p == '+')
        ++p;
    // The prefix is optional in base 16. "0x" alone leaves nothing behind it and fails at the next
    // test.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    const char* end = begin + text.size();
    if (p == end)
        return false;
    // Each remaining character must be a digit of the base. This rejects a minus sign, which
    // strtoull would accept and wrap to a large value, and lets the call below do without an end
    // pointer.
    for (const char* q = p; q < end; ++q) {
        if (base == 16 ? !isHexDigit(*q) : !isDigit(*q))
            return false;
    }
    errno = 0;
    unsigned long long v = std::strtoull(p, nullptr, base);
    if (errno == ERANGE || v > high)
        return false;
    value = v;
    return true;
}

locale_t cLocale()
{
    // Made at the first call and kept for the life of the process. Parsing with it expects '.' as
    // the decimal point whatever locale the program has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The end of a decimal number at `p`: a sign, digits with at most one point (at least one
// digit), then an optional exponent; `p` itself when there is none. strtod alone would also
// take "nan", "inf" and hexadecimal numbers.
const char* decimalEnd(const char* p)
{
    const char* q = (*p == '+' || *p == '-') ? p + 1 : p;
    const char* digits = q;
    while (isDigit(*q))
        ++q;
    size_t count = static_cast<size_t>(q - digits);
    if (*q == '.') {
        const char* fraction = ++q;
        while (isDigit(*q))
            ++q;
        // Digits on both sides of the point count together, so "5." and ".5" are numbers while "."
        // is not.
        count += static_cast<size_t>(q - fraction);
    }
    if (count == 0)
        return p;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-')
            ++e;
        // The exponent belongs to the number if it has a digit. For "2e" the end stays after the
        // 2, and parseDouble then rejects the text because of the leftover 'e'.
        if (isDigit(*e)) {
            while (isDigit(*e))
                ++e;
            q = e;
        }
    }
    return q;
}

// A finite decimal number; a value beyond the double range is no number.
bool parseDouble(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    const char* p = skipBlanks(begin);
    const char* numberEnd = decimalEnd(p);
    // The number must exist and reach the end of the text. "0x10" fails here, since its decimal
    // part ends after the first 0.
    if (numberEnd == p || numberEnd != begin + text.size())
        return false;
    char* end = nullptr;
    double v = strtod_l(p, &end, cLocale());
    // An overflow such as "1e999" comes back from strtod_l as infinity and is refused.
    if (end != numberEnd || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// A double narrowed to float; values beyond the float range become infinite.
float toFloat(double value)
{
    // The range is tested before the cast, because converting a double outside the float range is
    // undefined in C++.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

long long parseIntPiece(const std::string& piece)
{
    long long value = 0;
    // Unlike IntValue, which turns bad text into 0, a bad piece throws, so a list is not read with
    // silent zeros.
    if (!parseSigned(piece, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                     value))
        throw Poco::SyntaxException("Not a valid integer", piece);
    return value;
}

double parseFloatPiece(const std::string& piece)
{
    double value = 0;
    if (!parseDouble(piece, value))
        throw Poco::SyntaxException("Not a valid floating-point number", piece);
    return value;
}

std::vector<std::string> splitAtCommas(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // Empty pieces are kept: "1,,2" gives three, and an empty text gives one empty piece.
        // After the last comma the count is larger than the rest, and substr cuts it to what is
        // there.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return pieces;
        start = comma + 1;
    }
}

template <class T, class Parse>
int storePieces(const std::string& text, T* values, unsigned long capacity, Parse parse)
{
    std::vector<std::string> pieces = splitAtCommas(text);
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Pieces beyond the capacity are parsed too, so a bad one there still throws. Values
        // stored before the throw remain in the array.
        T value = parse(pieces[i]);
        if (i < capacity)
            values[i] = value;
    }
    // The number of pieces, which may exceed the capacity: "1,2,3" with room for 2 stores 1 and 2
    // and returns 3.
    return static_cast<int>(pieces.size());
}

} // namespace

double NString::DoubleValue() const
{
    double value = 0;
    // Unusable text and the number zero both give 0.0; ParseDouble tells them apart.
    return parseDouble(mText, value) ? value : 0.0;
}

float NString::FloatValue() const
{
    return toFloat(DoubleValue());
}

int NString::IntValue() const
{
    long long value = 0;
    // Text that is not wholly an int, or is out of range, gives 0: "2147483648" is one too large.
    if (!parseSigned(mText, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                     value))
        return 0;
    return static_cast<int>(value);
}

unsigned int NString::UIntValue() const
{
    unsigned long long value = 0;
    // A negative number or one above the unsigned int range gives 0.
    return parseUnsigned(mText, 10, std::numeric_limits<unsigned int>::max(), value)
               ? static_cast<unsigned int>(value)
               : 0;
}

unsigned int NString::HexValue() const
{
    unsigned long long value = 0;
    // Takes both "1F" and "0x1F" as 31; more than 32 bits of value gives 0.
    return parseUnsigned(mText, 16, std::numeric_limits<unsigned int>::max(), value)
               ? static_cast<unsigned int>(value)
               : 0;
}

void* NString::AddrValue() const
{
    unsigned long long value = 0;
    if (!parseUnsigned(mText, 10, std::numeric_limits<uintptr_t>::max(), value))
        return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

unsigned int NString::OSTypeValue() const
{
    unsigned int code = 0;
    for (size_t i = 0; i < 4; ++i) {
        // A short text is filled with zero bytes at the low end: "AB" gives 0x41420000, which
        // StringWithOSType writes as "AB" again. Characters after the fourth are ignored.
        unsigned char byte = i < mText.size() ? static_cast<unsigned char>(mText[i]) : 0;
        code = (code << 8) | byte;
    }
    return code;
}

// Major, minor and patch, each ORed in at its place without masking; components after the
// third are ignored.
unsigned int NString::VersionValue() const
{
    unsigned int version = 0;
    std::string rest = mText;
    for (int shift = 16; shift >= 0 && !rest.empty(); shift -= 8) {
        size_t dot = rest.find('.');
        long long component = 0;
        // An empty or malformed component counts as 0 and the others keep their places: "2.3.1"
        // gives 0x020301, "2..1" gives 0x020001.
        if (!parseSigned(rest.substr(0, dot), std::numeric_limits<int>::min(),
                         std::numeric_limits<int>::max(), component))
            component = 0;
        version |= static_cast<unsigned int>(component) << shift;
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
    return version;
}

unsigned char NString::HexValueByPosition(int i) const
{
    // A position exactly at the end is allowed; its part is empty and the result is 0.
    if (i < 0 || 2 * static_cast<size_t>(i) > mText.size())
        throw std::out_of_range("NString::HexValueByPosition");
    std::string part = mText.substr(2 * static_cast<size_t>(i), 2);
    std::string digits = "00000000";
    // The part overwrites the digits from index 6 on, so a single last digit becomes the high
    // half: "A1F" at position 1 gives "000000F0", which is 0xF0.
    digits.replace(6, part.size(), part);
    unsigned long long value = 0;
    if (!parseUnsigned(digits, 16, 0xFF, value))
        throw Poco::SyntaxException("Not a valid hexadecimal integer", part);
    return static_cast<unsigned char>(value);
}

int NString::HexData(unsigned char* buffer, unsigned long size) const
{
    // An odd number of digits gives -1 and a buffer that is too small -2, both before anything is
    // written. A bad digit throws later, with the bytes before it already in the buffer.
    if (mText.size() % 2 != 0)
        return -1;
    if (size < mText.size() / 2)
        return -2;
    for (size_t i = 0; i < mText.size(); i += 2) {
        char high = mText[i], low = mText[i + 1];
        if (!isHexDigit(high) || !isHexDigit(low))
            throw Poco::SyntaxException("Not a valid hexadecimal integer", mText.substr(i, 2));
        buffer[i / 2] = static_cast<unsigned char>(std::strtoul(mText.substr(i, 2).c_str(),
                                                                nullptr, 16));
    }
    return 0;
}

int NString::FilterColorValue(unsigned char* values, unsigned long capacity) const
{
    return storePieces(mText, values, capacity, [](const std::string& piece) {
        // Pieces may span the int range; the cast keeps the low 8 bits, so "300" is stored as 44.
        return static_cast<unsigned char>(parseIntPiece(piece));
    });
}

int NString::FilterColorValue(short* values, unsigned long capacity) const
{
    return storePieces(mText, values, capacity, [](const std::string& piece) {
        // The cast keeps the low 16 bits: "70000" is stored as 4464.
        return static_cast<short>(parseIntPiece(piece));
    });
}

int NString::FilterColorValue(float* values, unsigned long capacity) const
{
    return storePieces(mText, values, capacity, [](const std::string& piece) {
        return toFloat(parseFloatPiece(piece));
    });
}

// The static forms build an NString, which strips a mark before parsing. ParseDouble and ParseInt
// read the text directly, so a mark in front makes them fail.
double NString::DoubleValue(const std::string& text) { return NString(text).DoubleValue(); }
bool NString::ParseDouble(const std::string& text, double& value) { return parseDouble(text, value); }

bool NString::ParseInt(const std::string& text, int& value)
{
    long long parsed = 0;
    if (!parseSigned(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                     parsed))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

float NString::FloatValue(const std::string& text) { return NString(text).FloatValue(); }
int NString::IntValue(const std::string& text) { return NString(text).IntValue(); }
unsigned int NString::UIntValue(const std::string& text) { return NString(text).UIntValue(); }
unsigned int NString::HexValue(const std::string& text) { return NString(text).HexValue(); }
void* NString::AddrValue(const std::string& text) { return NString(text).AddrValue(); }

unsigned int NString::OSTypeValue(const std::string& text)
{
    return NString(text).OSTypeValue();
}

unsigned int NString::VersionValue(const std::string& text)
{
    return NString(text).VersionValue();
}

// ---- printf-style text and Base64 ----

std::string NString::format_arg_list(const char* format, va_list args)
{
    if (!format)
        return std::string();
    std::vector<char> buffer(256);
    for (;;) {
        va_list copy;
        // vsnprintf uses up the argument list, and a second round needs it again, so each round
        // works on a copy.
        va_copy(copy, args);
        int needed = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (needed < 0)
            return std::string();
        // The returned length excludes the terminating zero; equality would mean that the last
        // character was cut.
        if (static_cast<size_t>(needed) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(needed));
        // Grows to double the size or to the exact need, whichever is larger: from 256, a text of
        // 300 characters gets 512 bytes and one of 1000 gets 1001. The second round then fits.
        buffer.assign(2 * buffer.size() > static_cast<size_t>(needed) + 1
                          ? 2 * buffer.size()
                          : static_cast<size_t>(needed) + 1,
                      0);
    }
}

std::string NString::StringWithFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = format_arg_list(format, args);
    va_end(args);
    return text;
}

NString NString::Format(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    std::string text = format_arg_list(format, args);
    va_end(args);
    // This string's own text plays no part. The result passes through the constructor that detects
    // a mark.
    return NString(text);
}

void NString::Base64Encode()
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Length 0 turns off the line breaks the encoder would otherwise insert.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(mText.data(), static_cast<std::streamsize>(mText.size()));
    // Closing writes the last group with its padding; reading out before this would lose the end
    // of the text.
    encoder.close();
    mText = out.str();
}

// White space is skipped. A character outside the alphabet, or a last group of four that is
// incomplete, throws Poco::DataFormatException and leaves the text as it was.
void NString::Base64Decode()
{
    // Padding characters count as digits here, so "QUI=" has four and passes, while "QUI" has
    // three and throws.
    size_t digits = std::count_if(mText.begin(), mText.end(),
                                  [](char c) { return !(c == ' ' || c == '\t' || c == '\r' ||
                                                        c == '\n'); });
    if (digits % 4 != 0)
        throw Poco::DataFormatException("Base64 text ends in an incomplete group");
    std::istringstream in(mText);
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    char buffer[4096];
    // The last read usually comes up short and puts the stream in a failed state, yet it may have
    // delivered bytes; gcount keeps them from being lost.
    while (decoder.read(buffer, sizeof buffer) || decoder.gcount() > 0)
        bytes.append(buffer, static_cast<size_t>(decoder.gcount()));
    // An exception inside the stream buffer is caught by the stream and shows up as its bad state,
    // so it is turned into a throw here, before mText is replaced.
    if (decoder.bad())
        throw Poco::DataFormatException("Not a valid Base64 text");
    mText.swap(bytes);
}
