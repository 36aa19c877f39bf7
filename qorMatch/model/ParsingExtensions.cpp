// ParsingExtensions.cpp (qormatch_model)

#include "ParsingExtensions.h"

#include <cstdint>

namespace {

// Length of the line break at position i (LF, VT, FF, CR, NEL, LS, PS), 0 when none.
size_t lineBreakAt(const std::string& text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D)
        return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
        && (static_cast<unsigned char>(text[i + 2]) == 0xA8
            || static_cast<unsigned char>(text[i + 2]) == 0xA9))
        return 3;
    return 0;
}

} // namespace

namespace ParsingExtensions
{

CSVTable csvRows(const std::string& text)
{
    CSVTable rows;
    CSVRow row;
    std::string field;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == ',' || c == ';') {
            row.push_back(field);
            field.clear();
            ++i;
            while (i < n && (text[i] == ' ' || text[i] == '\t'))
                ++i;
            continue;
        }
        if (const size_t length = lineBreakAt(text, i)) {
            i += length;
            while (i < n)
                if (const size_t more = lineBreakAt(text, i))
                    i += more;
                else
                    break;
            if (!field.empty())
                row.push_back(field);
            field.clear();
            if (!row.empty())
                rows.push_back(std::move(row));
            row.clear();
            continue;
        }
        field.push_back(c);
        ++i;
    }
    if (!field.empty())
        row.push_back(field);
    if (!row.empty())
        rows.push_back(std::move(row));
    return rows;
}

bool isValidUTF8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t more = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= n)
            return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            || (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

} // namespace ParsingExtensions
