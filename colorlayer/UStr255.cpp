// UStr255.cpp (qorOlderLayer)

#include "UStr255.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// The leading decimal digits of text (after an optional "-" when signed), in double precision
// so that no length of digits overflows.
double leadingInteger(const std::string& text, bool signedValue)
{
    size_t i = 0;
    bool negative = false;
    if (signedValue && i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    double value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

} // namespace

// The caller provides room for the length byte and up to 254 digits, so a full-size Pascal buffer
// always suffices.
void UStr255::NumToStringHex(long value, long bytes, unsigned char* out)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (bytes < 1) {
        out[0] = 0;
        return;
    }
    if (bytes > 127)
        bytes = 127;
    // The conversion sign-extends a negative value, so -1 with 2 bytes gives "FFFF".
    const uint64_t bits = static_cast<uint64_t>(value);
    const int count = static_cast<int>(bytes) * 2;
    for (int i = 0; i < count; ++i) {
        const int shift = 4 * (count - 1 - i);
        // A shift of 64 or more is undefined, so places above the value's 64 bits print '0', for
        // negative values too.
        out[1 + i] = static_cast<unsigned char>(shift < 64 ? kDigits[(bits >> shift) & 0xF] : '0');
    }
    out[0] = static_cast<unsigned char>(count);
}

void UStr255::StringHexToNum(const unsigned char* text, long* out)
{
    const int length = text[0];
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        const int fromRight = length - 1 - i;
        // The modulo keeps the shift below 32, so a ninth digit is OR-ed onto the last one:
        // "200000001" gives 3.
        value |= static_cast<uint32_t>(hexDigit(text[1 + i])) << ((4 * fromRight) % 32);
    }
    *out = static_cast<int32_t>(value);
}

// "-12.50 pt" keeps "-12.50": 12 + 50 / 100 = 12.5, then negated to -12.5.
void UStr255::StringToDouble(unsigned char* text, double* out)
{
    std::string kept;
    for (int i = 0; i < text[0]; ++i) {
        const unsigned char c = text[1 + i];
        if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',')
            kept.push_back(static_cast<char>(c));
    }
    if (kept.empty()) {
        *out = 0.0;
        return;
    }
    // A point wins over a comma wherever it stands; a comma separates only when there is no point.
    size_t separator = kept.find('.');
    if (separator == std::string::npos)
        separator = kept.find(',');
    if (separator == std::string::npos) {
        *out = leadingInteger(kept, true);
        return;
    }
    std::string before = kept.substr(0, separator);
    // The sign is dropped here and applied to the finished sum, because in "-0.5" a negated whole
    // part of 0 could not carry it to the fraction.
    while (!before.empty() && before[0] == '-')
        before.erase(0, 1);
    const std::string after = kept.substr(separator + 1);
    const double scale = std::pow(10.0, static_cast<double>(after.size()));
    double value = leadingInteger(before, false) + leadingInteger(after, false) / scale;
    if (kept.find('-') != std::string::npos)
        value = -value;
    *out = value;
}

void UStr255::SetStr32(unsigned char* field, const unsigned char* name)
{
    // Clearing comes before name is read, so name must not lie inside field.
    std::memset(field, 0, 33);
    if (name == nullptr)
        return;
    const unsigned char length = std::min<unsigned char>(name[0], 32);
    field[0] = length;
    std::memcpy(field + 1, name + 1, length);
}
