// CVantelParser.h (separation)
// Text primitives of the separation settings: key search, the asterisk test, the token
// splitter and the strict number readers every key reader uses.

#pragma once

#include <string>
#include <vector>

// The token table of one split: at most 256 tokens pointing into the caller's buffer.
struct PARAMETRESv2
{
    static constexpr int kMaxTokens = 256;
    char* token[kMaxTokens];
    unsigned char flags[kMaxTokens];
};

class CVantelParser
{
public:
    // Splits `buffer` in place at `separator` and carriage returns; the text after the last
    // separator is no token. Returns the token count (at most kMaxTokens).
    static long ParseBuffer(char* buffer, PARAMETRESv2* tokens, long length, char separator);

    // The comma-separated pieces of a list value, empty pieces included; the value is cut to
    // the 254 characters the split buffer holds.
    static std::vector<std::string> SplitValue(const std::string& value);
};

// Finds `key` anywhere in `text` (not anchored) and returns in `value` the text after it up to
// the next ";" or the end.
bool SearchTextFieldStr(const std::string& text, const std::string& key, std::string& value);

// False when "*" followed by `key` occurs anywhere in the text.
bool IsParamActive(const std::string& text, const std::string& key);

// The whole text as one decimal integer (leading white space and a sign allowed), else 0.
long VantelIntValue(const std::string& text);

// The leading decimal digits of a text, 0 when there are none.
long VantelLeadingDigits(const std::string& text);
