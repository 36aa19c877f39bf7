// NameFormatter.cpp (qormatch_model)

#include "NameFormatter.h"

#include <cstdio>
#include <cstring>

namespace {

// Digits at text[at], at most up to kMaxWidth; -1 past it.
int readNumber(const std::string& text, size_t& at)
{
    // No digits gives 0, so a missing width or a bare "." passes. The limit is tested after each
    // digit, which stops a long run before it can overflow.
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at++] - '0');
        if (value > NameFormatter::kMaxWidth)
            return -1;
    }
    return value;
}

// strchr also finds the terminator, so a NUL byte must not count as a member of the set.
bool isOneOf(char c, const char* set)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

} // namespace

// Checks each conversion before snprintf sees it and spends one value on each, in order; surplus
// values are ignored. On failure, result holds the message instead of the text.
bool NameFormatter::format(const std::string& formatter, const std::vector<int32_t>& values,
                           std::string& result)
{
    std::string out;
    size_t used = 0;
    for (size_t at = 0; at < formatter.size();) {
        if (formatter[at] != '%') {
            out += formatter[at++];
            continue;
        }
        const size_t start = at++;
        if (at < formatter.size() && formatter[at] == '%') {
            out += '%';
            ++at;
            continue;
        }
        while (at < formatter.size() && isOneOf(formatter[at], "-+ #0"))
            ++at;
        if (readNumber(formatter, at) < 0) {
            result = "width too large in \"" + formatter + "\"";
            return false;
        }
        if (at < formatter.size() && formatter[at] == '.') {
            ++at;
            if (readNumber(formatter, at) < 0) {
                result = "precision too large in \"" + formatter + "\"";
                return false;
            }
        }
        // Length modifiers and "*" are refused here too, because the call below passes exactly one
        // 32-bit argument.
        if (at >= formatter.size() || !isOneOf(formatter[at], "diuxXo")) {
            result = "unsupported conversion in \"" + formatter + "\"";
            return false;
        }
        if (used >= values.size()) {
            result = "more conversions than counters in \"" + formatter + "\"";
            return false;
        }
        // For "C%03d" the piece is "%03d"; with the value 7 the output becomes "C007".
        const std::string spec = formatter.substr(start, at - start + 1);
        ++at;
        // Sized from the width and precision limits, with room for sign, prefix and terminator.
        char piece[2 * kMaxWidth + 64];
        const char conversion = spec.back();
        const bool isSigned = conversion == 'd' || conversion == 'i';
        // The argument type must match the conversion: -1 prints as "-1" with d, but as "ffffffff"
        // with x.
        const int written = isSigned
            ? std::snprintf(piece, sizeof(piece), spec.c_str(), values[used])
            : std::snprintf(piece, sizeof(piece), spec.c_str(), uint32_t(values[used]));
        ++used;
        if (written < 0 || size_t(written) >= sizeof(piece)) {
            result = "conversion failed in \"" + formatter + "\"";
            return false;
        }
        out += piece;
    }
    result = out;
    return true;
}
