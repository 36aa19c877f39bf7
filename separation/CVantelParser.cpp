// CVantelParser.cpp (separation)

#include "CVantelParser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

// Reads values out of a settings text held as one string of "key=value;" entries.
// SearchTextFieldStr cuts out the text of a key, IsParamActive tells whether the key is switched
// off by an asterisk, SplitValue breaks a list into pieces through ParseBuffer, and the two number
// readers turn a piece into an integer. Nothing is kept between calls.
const size_t kSplitBuffer = 256;

} // namespace

long CVantelParser::ParseBuffer(char* buffer, PARAMETRESv2* tokens, long length, char separator)
{
    if (!tokens || !buffer || length <= 0)
        return 0;
    std::memset(tokens, 0, sizeof(PARAMETRESv2));
    long i = 0;
    // The signed comparison also skips leading bytes of 0x80 and above, which count as negative.
    // Blanks after later separators stay in their tokens.
    while (i < length && static_cast<signed char>(buffer[i]) <= 32)
        ++i;
    long count = 0;
    long start = i;
    for (; i < length; ++i) {
        if (buffer[i] != separator && buffer[i] != '\r')
            continue;
        buffer[i] = '\0';
        if (count < PARAMETRESv2::kMaxTokens)
            tokens->token[count++] = buffer + start;
        start = i + 1;
    }
    return count;
}

std::vector<std::string> CVantelParser::SplitValue(const std::string& value)
{
    // The value and its closing carriage return fit the split buffer with its terminator.
    std::string buffer = value.substr(0, kSplitBuffer - 2);
    // ParseBuffer closes a token only at a separator, so without this "1,2" would lose its 2. An
    // empty value becomes a lone carriage return, which is skipped as leading space, and yields no
    // pieces.
    buffer += '\r';
    PARAMETRESv2 table;
    const long count =
        ParseBuffer(&buffer[0], &table, static_cast<long>(buffer.size()), ',');
    std::vector<std::string> pieces;
    pieces.reserve(count);
    // The tokens point into the local buffer, so they are copied into strings before it goes away.
    for (long i = 0; i < count; ++i)
        pieces.emplace_back(table.token[i]);
    return pieces;
}

bool SearchTextFieldStr(const std::string& text, const std::string& key, std::string& value)
{
    if (key.empty())
        return false;
    // The text is searched as a C string: nothing after a NUL byte counts.
    const size_t end = std::min(text.find('\0'), text.size());
    const size_t at = text.find(key);
    if (at == std::string::npos || at + key.size() > end)
        return false;
    size_t begin = at + key.size();
    // A key without "=" keeps its own last character in the value: key "HUE0" in "HUE01=5;" gives
    // "01=5", whereas "HUE01=" gives "5".
    if (key.back() != '=')
        begin = at + key.size() - 1;
    size_t stop = text.find(';', begin);
    if (stop == std::string::npos || stop > end)
        stop = end;
    value = text.substr(begin, stop - begin);
    return true;
}

bool IsParamActive(const std::string& text, const std::string& key)
{
    const size_t end = std::min(text.find('\0'), text.size());
    const size_t at = text.find("*" + key);
    // The npos test has to come first, since adding to npos would wrap around. A match reaching
    // past the first NUL does not count.
    return at == std::string::npos || at + key.size() + 1 > end;
}

long VantelIntValue(const std::string& text)
{
    const char* begin = text.c_str();
    char* stop = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &stop, 10);
    // The whole text must be a number that fits an int: "12x", "12 " and "2.5" all give 0.
    if (stop == begin || *stop != '\0' || errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return 0;
    // strtol accepts a lone sign only when digits follow, and refuses leading garbage.
    return value;
}

long VantelLeadingDigits(const std::string& text)
{
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // Stops at the first other character, so "12x" gives 12 and "-5" gives 0.
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return value;
}
