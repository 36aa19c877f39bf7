// NTextConverter.h (qorUtilities)
// Converts text between the character sets the strings use, and normalises Unicode text.

#pragma once

#include <string>

// The character sets of the platform converter. The strings' encoding numbers map onto them
// (ISO Latin 1 serves only normalisation).
enum class NCharset
{
    MacRoman,
    ASCII,
    WindowsLatin1,
    ISOLatin1,
    UTF8,
    UTF16LE
};

// Every conversion is strict: a byte that is not valid in the source set, or a character the
// target cannot write, fails the whole conversion and leaves the target untouched.
class NTextConverter
{
public:
    static bool Convert(const std::string& source, NCharset from, NCharset to,
                        std::string& target);
    // Wide strings hold one Unicode character per element.
    static bool Decode(const std::string& source, NCharset from, std::wstring& target);
    static bool Encode(const std::wstring& source, NCharset to, std::string& target);
    // The set of an encoding number for conversion (2 is Windows Latin 1); false for 3 and for
    // numbers outside 0 to 5.
    static bool CharsetOf(int encoding, NCharset& charset);
};

// Rewrites `text`, in encoding number `encoding`, in Unicode normalisation form `form` (0 D,
// 1 KD, 2 C, 3 KC). Encoding 2 is read as ISO Latin 1 here. Any failure leaves `text` as it was.
void macTextNormalize(std::string& text, int encoding, int form);
