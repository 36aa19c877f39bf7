// TextFormat.cpp (qormatch_model)

#include "TextFormat.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

// Writes and reads numbers the same way whatever locale the process has set. Writing goes through
// to_chars, which ignores locales, and leadingNumber parses with the one C locale object made here
// on first use and kept for the life of the process. Absent optionals become "(null)".
locale_t cLocale()
{
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

std::string TextFormat::fixed(double value, int decimals)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so with sign and point up to 89 decimals
    // fit.
    char text[400];
    auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed,
                                decimals);
    return std::string(text, result.ptr);
}

std::string TextFormat::number(double value)
{
    if (!std::isfinite(value))
        return fixed(value, 0);
    char text[64];
    // A fraction that is exactly a float (a value read as float) is shortest as a float:
    // 3.7f prints "3.7", not its double expansion.
    const bool inFloatRange = std::fabs(value) <= std::numeric_limits<float>::max();
    // Converting a double beyond the float range is undefined, hence the check first.
    const float single = inFloatRange ? float(value) : 0.0f;
    const bool fractionalFloat =
        inFloatRange && value != std::trunc(value) && double(single) == value;
    auto result = fractionalFloat ? std::to_chars(text, text + sizeof(text), single)
                                  : std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

std::string TextFormat::object(const std::optional<double>& value)
{
    return value ? number(*value) : "(null)";
}

std::string TextFormat::object(const std::optional<std::string>& value)
{
    return value ? *value : "(null)";
}

double TextFormat::leadingNumber(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // An untouched end pointer means that no number was found; "12abc" gives 12.
    return end == begin ? 0.0 : value;
}

int32_t TextFormat::leadingInteger(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    // The limit is one above INT32_MAX so that -2147483648 stays exact; a positive value is cut to
    // 2147483647 below. Capping at each digit keeps long digit runs from overflowing.
    const int64_t limit = int64_t(INT32_MAX) + 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min(value * 10 + (text[at] - '0'), limit);
    value = negative ? -value : std::min(value, int64_t(INT32_MAX));
    return int32_t(value);
}
