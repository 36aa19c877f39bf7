// VntNumbers.cpp (vantelCMM)

#include "VntNumbers.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace {

// Parses and formats numbers under one private C locale, handed to the parsers directly and
// switched in for the calling thread while formatting.
locale_t _cLocale()
{
    // Created once on first use, then kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

double vntStrtod(const char* text, char** end)
{
    return strtod_l(text, end, _cLocale());
}

long vntStrtol(const char* text, char** end)
{
    return strtol_l(text, end, 10, _cLocale());
}

// uselocale changes only the calling thread, so other threads keep theirs.
std::string vntFormat(const char* format, ...)
{
    const locale_t previous = uselocale(_cLocale());
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text;
    if (n >= 0 && n < int(sizeof buffer)) {
        text.assign(buffer, n);
    } else if (n >= 0) {
        // A result of 600 characters needs 601 for the terminator, then is cut back to 600.
        text.resize(n + 1);
        // The first pass used up the argument list, so it is restarted.
        va_start(args, format);
        vsnprintf(&text[0], n + 1, format, args);
        va_end(args);
        text.resize(n);
    }
    uselocale(previous);
    return text;
}
