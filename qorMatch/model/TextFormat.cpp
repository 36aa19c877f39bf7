// TextFormat.cpp (qormatch_model)

#include "TextFormat.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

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
    auto result = std::to_chars(text, text + sizeof(text), value);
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
    return end == begin ? 0.0 : value;
}
