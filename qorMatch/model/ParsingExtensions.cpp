// ParsingExtensions.cpp (qormatch_model)

#include "ParsingExtensions.h"

#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1252Encoding.h>

#include <algorithm>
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

// True for a separator and for the first byte of every line break.
bool mayEndField(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return c == ',' || c == ';' || (u >= 0x0A && u <= 0x0D) || u == 0xC2 || u == 0xE2;
}

} // namespace

namespace ParsingExtensions
{

CSVTable csvRows(const std::string& text)
{
    CSVTable rows;
    // Room for a row a line (held to a quarter of the text's bytes).
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
    rows.reserve(std::min(lines, text.size() / 4) + 1);
    CSVRow row;
    std::string field;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == ',' || c == ';') {
            row.push_back(std::move(field));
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
                row.push_back(std::move(field));
            field.clear();
            // The next row is sized like this one.
            const size_t width = row.size();
            if (!row.empty())
                rows.push_back(std::move(row));
            row.clear();
            row.reserve(width);
            continue;
        }
        // Plain characters up to the next separator or possible line break go in at once.
        size_t end = i + 1;
        while (end < n && !mayEndField(text[end]))
            ++end;
        field.append(text, i, end - i);
        i = end;
    }
    if (!field.empty())
        row.push_back(std::move(field));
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

std::string utf8Text(const std::string& bytes)
{
    static const std::string kByteOrderMark = "\xEF\xBB\xBF";
    const size_t start = bytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    if (isValidUTF8(bytes.substr(start)))
        return bytes.substr(start);
    // Each byte is one character: the text is converted in pieces the converter's int length holds.
    const Poco::Windows1252Encoding windows1252;
    const Poco::UTF8Encoding utf8;
    Poco::TextConverter converter(windows1252, utf8);
    std::string text;
    const size_t piece = size_t(1) << 30;
    for (size_t at = start; at < bytes.size(); at += piece)
        converter.convert(bytes.data() + at, int(std::min(piece, bytes.size() - at)), text);
    return text;
}

} // namespace ParsingExtensions
