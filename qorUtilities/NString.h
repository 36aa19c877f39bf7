// NString.h (qorUtilities)
// The libraries' string: bytes that carry the number of their encoding, with conversion,
// comparison, number formatting and parsing.

#pragma once

#include "NBaseObject.h"

#include <cstdarg>
#include <string>

// Encoding numbers: 0 Mac OS Roman, 1 ASCII, 2 Windows Latin 1, 3 none, 4 UTF-8,
// 5 UTF-16 little-endian (stored without a byte-order mark).
extern const unsigned char kBOM_UTF8_Data[3];
// Each mark fills its array completely, with no terminating zero, so code must pass it along with
// its size (3 or 2) and must not treat it as a C string.
extern const unsigned char kBOM_UTF16LE_Data[2];

// The bytes and their encoding number form one value: the same é is 8E in encoding 0, E9 in 2 and
// C3 A9 in 4, so changing one without the other alters what the text says. Const methods can write
// the mutable buffers, so threads sharing even a const object need a lock.
class NString : public NBaseObject
{
public:
    NString();
    // The number is an encoding, not text to be shown; InitWithInt makes digits. A char argument
    // promotes to int and lands here as well, so NString('a') asks for encoding 97. Being explicit
    // keeps a stray int from turning into a string unnoticed.
    explicit NString(int encoding);
    NString(const std::string& text);
    NString(const std::string& text, int encoding);
    // A C string is read up to its first zero byte, also after the UTF-16 mark FF FE: its
    // bytes are then UTF-16 units, the zero completing an odd last one. With encoding 5 the
    // argument is UTF-16 text, read up to its first zero unit.
    NString(const char* text);
    NString(const char* text, int encoding);
    // The pointer's type selects the layout: unsigned char means a Pascal string, whose first byte
    // is its length. Casting the C string "abc" to this type would make 'a' a length of 97 and
    // read far past its end.
    NString(const unsigned char* pascal);
    NString(const unsigned char* pascal, int encoding);
    NString(const std::wstring& text);
    NString(const NString& other);
    ~NString() override;

    void Clone(NBaseObject& source) override;

    virtual bool operator==(const char* text) const;
    virtual bool operator==(const unsigned char* pascal) const;
    virtual bool operator==(const std::string& text) const;
    virtual bool operator==(const NString& other) const;

    virtual NString& operator=(const char* text);
    virtual NString& operator=(const unsigned char* pascal);
    virtual NString& operator=(const std::string& text);
    virtual NString& operator=(const NString& other);

    // An int argument also ends up here, narrowed to char: += 65 passes 'A', not the digits 65.
    // Append StringWithInt(65) for the digits.
    virtual NString& operator+=(char c);
    virtual NString& operator+=(const char* text);
    virtual NString& operator+=(const unsigned char* pascal);
    virtual NString& operator+=(const std::string& text);
    virtual NString& operator+=(const NString& other);

    virtual NString& Assign(const std::string& text);
    virtual NString& Assign(const char* text);
    // The second argument is a length here but an encoding in Assign, hence the separate name:
    // Assignn(p, 4) passes four bytes, while Assign(p, 4) names UTF-8.
    virtual NString& Assignn(const char* text, unsigned long n);
    virtual NString& Assign(const unsigned char* pascal);
    virtual NString& Assign(const std::string& bytes, int encoding);
    virtual NString& Assign(const char* bytes, int encoding);
    virtual NString& Assignn(const char* bytes, unsigned long n, int encoding);
    virtual NString& Assign(const unsigned char* pascal, int encoding);

    // Works on the object itself. To read the text in another encoding and leave the object as it
    // is, use the const Data(int) or CStr(int).
    virtual bool Convert(int target);
    virtual void FlipBytes();
    virtual void Normalize(int form);
    virtual void Numeric();
    virtual const char* Uppercase();
    virtual const char* Lowercase();
    virtual const char* Capitalize();
    virtual NString& Trim(char c = ' ');
    virtual NString& LTrim(char c = ' ');
    virtual NString& RTrim(char c = ' ');
    virtual void ReplacingEscapes();
    virtual void ReplacingUnescapes();

    virtual int Compare(const NString& other) const;
    virtual int Compare(const std::string& text) const;
    // As in Assign, the int names the encoding of the other bytes; it is not a limit on how many
    // are compared.
    virtual int Compare(const std::string& bytes, int encoding) const;
    virtual int Compare(const char* text) const;
    virtual int Compare(const char* bytes, int encoding) const;
    virtual int CompareNoCase(const NString& other) const;
    virtual int CompareNoCase(const std::string& text) const;
    virtual int CompareNoCase(const std::string& bytes, int encoding) const;
    virtual int CompareNoCase(const char* text) const;
    virtual int CompareNoCase(const char* bytes, int encoding) const;

    // Numbers to text; each has a StringWith twin below. All but InitWithFilterColor set the
    // encoding to 0.
    virtual NString& InitWithDoubleFP(double value);
    virtual NString& InitWithDouble(double value, int decimals);
    virtual NString& InitWithFloatFP(float value);
    virtual NString& InitWithFloat(float value, int decimals);
    virtual NString& InitWithInt(int value);
    virtual NString& InitWithUInt(unsigned int value);
    virtual NString& InitWithLong(long value);
    virtual NString& InitWithULong(unsigned long value);
    virtual NString& InitWithInt64(long long value);
    virtual NString& InitWithUInt64(unsigned long long value);
    // An OSType packs four Mac OS Roman characters into 32 bits, the first in the top byte: 'TEXT'
    // is 0x54455854.
    virtual NString& InitWithOSType(unsigned int code);
    virtual NString& InitWithVersion(unsigned int version);
    virtual NString& InitWithHex(int value);
    virtual NString& InitWithHex(unsigned char b0, unsigned char b1, unsigned char b2,
                                 unsigned char b3);
    virtual NString& InitWithHex(const unsigned char* bytes, unsigned long n);
    virtual NString& InitWithAddr(const void* address);

    // Text to numbers: optional white space, the number, nothing after it; else 0.
    virtual double DoubleValue() const;
    // The 0 for unusable text looks just like the value of the text "0". Where that matters, call
    // ParseDouble or ParseInt, which report success separately from the number.
    virtual float FloatValue() const;
    virtual int IntValue() const;
    virtual unsigned int OSTypeValue() const;
    virtual unsigned int VersionValue() const;
    virtual unsigned int HexValue() const;
    virtual unsigned char HexValueByPosition(int i) const;
    virtual int HexData(unsigned char* buffer, unsigned long size) const;
    virtual void* AddrValue() const;

    // The count is an unsigned char, so one call covers at most 255 values; 256 would wrap to 0.
    virtual NString& InitWithFilterColor(const unsigned char* values, unsigned char n);
    virtual NString& InitWithFilterColor(const short* values, unsigned char n);
    virtual NString& InitWithFilterColor(const unsigned short* values, unsigned char n);
    virtual NString& InitWithFilterColor(const float* values, unsigned char n);
    // Parses the comma-separated pieces into `values`, storing at most `capacity` of them; the
    // result is the number of pieces. A piece that is no number throws Poco::SyntaxException.
    virtual int FilterColorValue(unsigned char* values, unsigned long capacity) const;
    // The result can exceed what was stored: "1,2,3" with a capacity of 2 fills two elements and
    // returns 3, so read no more than the smaller of the two. Capacity counts elements, not bytes:
    // a short[4] has 4, though its sizeof is 8.
    virtual int FilterColorValue(short* values, unsigned long capacity) const;
    virtual int FilterColorValue(float* values, unsigned long capacity) const;

    // The attribute counts the hidden this as argument 1, so the format is 2 and the values start
    // at 3; the static StringWithFormat has 1 and 2. An NString can't go through the ellipsis for
    // %s; pass its CStr().
    virtual NString Format(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    virtual unsigned int UIntValue() const;
    virtual void Base64Encode();
    virtual void Base64Decode();

    // Gives direct access to the bytes. Edits made through it leave mEncoding as it was, so they
    // must stay in that encoding.
    std::string& Data() { return mText; }
    const std::string& Data() const { return mText; }
    // UTF-16 text contains zero bytes: "Ab" is 41 00 62 00, so strlen would stop after one byte.
    // Take the size from Length(). Changing the string can invalidate the pointer.
    const char* CStr() const { return mText.c_str(); }
    // Returns a reference, not a copy, and the object has a single conversion buffer. Copy the
    // result before asking for another encoding, or the later call can overwrite it.
    const std::string& Data(int encoding) const;
    const char* CStr(int encoding) const;
    // Returned by value, so a pointer from DataBOM().c_str() dies at the end of the full
    // expression; keep the string in a variable first.
    std::string DataBOM() const;
    std::string DataBOM(int encoding) const;
    std::wstring WData() const;
    std::wstring WDataBOM() const;
    // Counts bytes, not characters: é is 1 in encoding 2 but 2 in encoding 4.
    unsigned long Length() const { return mText.size(); }
    bool Empty() const { return mText.empty(); }
    int Encoding() const { return mEncoding; }
    // Indexes bytes, without a range check: i must not exceed Length(), and the position at
    // Length() is the closing zero, which must not be changed.
    char& operator[](unsigned long i) { return mText[i]; }
    const char& operator[](unsigned long i) const { return mText[i]; }
    void Clear();

    unsigned char* PascalStr() const;
    unsigned char* C2PStr(const char* text);
    const char* P2CStr(const unsigned char* pascal);

    static int DetectBOMEncoding(const std::string& text);
    static int DetectBOMEncoding(const char* text);
    static std::string RemoveBOMEncoding(const std::string& text);
    static std::string AddBOMEncoding(const std::string& text, int encoding);
    static int SizeofBOMEncoding(int encoding);
    static std::string wstrtostr(const std::wstring& text, int encoding = 4);
    static std::wstring strtowstr(const std::string& text, int encoding = 4);

    // The twins return a bare std::string, which carries no encoding number. Digits have the same
    // bytes in encodings 0, 1, 2 and 4, but take two bytes each in 5.
    static std::string StringWithDoubleFP(double value);
    static std::string StringWithDouble(double value, int decimals);
    static std::string StringWithFloatFP(float value);
    static std::string StringWithFloat(float value, int decimals);
    static std::string StringWithInt(int value);
    static std::string StringWithUInt(unsigned int value);
    static std::string StringWithLong(long value);
    static std::string StringWithULong(unsigned long value);
    static std::string StringWithInt64(long long value);
    static std::string StringWithUInt64(unsigned long long value);
    static std::string StringWithOSType(unsigned int code);
    static std::string StringWithVersion(unsigned int version);
    static std::string StringWithHex(int value);
    static std::string StringWithHex(unsigned char b0, unsigned char b1, unsigned char b2,
                                     unsigned char b3);
    static std::string StringWithHex(const unsigned char* bytes, unsigned long n);
    static std::string StringWithAddr(const void* address);
    static std::string StringWithFilterColor(const unsigned char* values, unsigned char n);
    static std::string StringWithFilterColor(const short* values, unsigned char n);
    static std::string StringWithFilterColor(const unsigned short* values, unsigned char n);
    static std::string StringWithFilterColor(const float* values, unsigned char n);

    static double DoubleValue(const std::string& text);
    // True when the whole text (leading blanks aside) is one number in the C locale.
    static bool ParseDouble(const std::string& text, double& value);
    // True when the whole text is blanks, an optional sign and decimal digits within int.
    static bool ParseInt(const std::string& text, int& value);
    static float FloatValue(const std::string& text);
    static int IntValue(const std::string& text);
    static unsigned int UIntValue(const std::string& text);
    static unsigned int HexValue(const std::string& text);
    static void* AddrValue(const std::string& text);
    static unsigned int OSTypeValue(const std::string& text);
    static unsigned int VersionValue(const std::string& text);

    // The caller still owns args: after the call its value is indeterminate, so a second pass
    // needs a va_copy made beforehand, and va_end remains the caller's duty.
    static std::string format_arg_list(const char* format, va_list args);
    static std::string StringWithFormat(const char* format, ...)
        __attribute__((format(printf, 1, 2)));

private:
    // Taking text by value gives the method its own copy, so even a piece of mText can be passed
    // in while mText is being replaced.
    NString& _setText(std::string text, int encoding);
    NString& _append(const NString& other);
    int _compare(const NString& other, bool noCase) const;
    void _initFromCString(const char* text);
    void _initFromUTF16(const std::string& units);

    std::string mText;
    // Mutable so that const readers can return a reference to converted bytes that outlives the
    // call.
    mutable std::string mConversion;
    int mEncoding = 0;
    // One length byte plus up to 255 bytes of text, the most a Pascal string can hold: "abc" is 03
    // 61 62 63.
    mutable unsigned char mPascal[256] = {};
};
