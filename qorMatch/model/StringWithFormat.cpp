// StringWithFormat.cpp (qormatch_model)

#include "StringWithFormat.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Measures the formatted text with a first pass, then writes it into a buffer of that size; a
// failed or empty format gives an empty string.
std::string stringWithFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The first pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), size_t(length));
    }
    va_end(again);
    return text;
}
