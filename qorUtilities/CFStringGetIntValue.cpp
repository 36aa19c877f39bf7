// CFStringGetIntValue.cpp (qorUtilities)

#include "CFStringGetIntValue.h"

#include <cstring>
#include <limits>

// Parses in one pass over counted text, gathering the magnitude apart from the sign; the overload
// for terminated text measures it and delegates here.
int32_t CFStringGetIntValue(const char* text, size_t length)
{
    if (!text)
        return 0;
    size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The negative side reaches one further, 2147483648, which only the wider type can hold.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps long digit runs from overflowing 64 bits.
        if (value > limit)
            value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

int32_t CFStringGetIntValue(const char* text)
{
    return text ? CFStringGetIntValue(text, std::strlen(text)) : 0;
}
