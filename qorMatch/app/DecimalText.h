// DecimalText.h (qormatch_app)
// The number a sheet's text field holds, read the same under every locale.

#pragma once

#include <QString>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

// A decimal number in the C locale, "," read as "."; NaN when the text is not one.
inline double decimalText(const QString& text)
{
    std::string s = text.trimmed().toStdString();
    for (char& c : s)
        if (c == ',')
            c = '.';
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    char* end = nullptr;
    const double value = strtod_l(s.c_str(), &end, c);
    if (s.empty() || !end || *end != '\0')
        return std::numeric_limits<double>::quiet_NaN();
    return value;
}
