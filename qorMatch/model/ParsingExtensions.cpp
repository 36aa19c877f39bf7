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

// The characters that separate fields: "," and ";", or the tab alone.
struct Separators
{
    bool tabs = false;
    bool at(char c) const { return tabs ? c == '\t' : c == ',' || c == ';'; }
    // Blanks after a separator that are skipped: a tab is a field of its own between tabs.
    bool blank(char c) const { return c == ' ' || (!tabs && c == '\t'); }
};

// True for a separator and for the first byte of every line break.
bool mayEndField(char c, const Separators& separators)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return separators.at(c) || (u >= 0x0A && u <= 0x0D) || u == 0xC2 || u == 0xE2;
}

CSVTable rowsSeparatedBy(const std::string& text, const Separators& separators)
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
        if (separators.at(c)) {
            row.push_back(std::move(field));
            field.clear();
            ++i;
            while (i < n && separators.blank(text[i]))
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
        while (end < n && !mayEndField(text[end], separators))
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

// Whether the first line that holds anything has a tab and neither "," nor ";": text that a
// spreadsheet saved with tabs between its fields.
bool separatedByTabs(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
        if (const size_t length = lineBreakAt(text, i))
            i += length;
        else
            break;
    bool tab = false;
    for (; i < text.size() && !lineBreakAt(text, i); ++i) {
        if (text[i] == ',' || text[i] == ';')
            return false;
        tab = tab || text[i] == '\t';
    }
    return tab;
}

// Appends the text of UTF-16 bytes (after their mark) as UTF-8; a surrogate that is not half
// of a pair, and an odd last byte, read as U+FFFD.
void appendUTF16(const std::string& bytes, size_t start, bool bigEndian, std::string& text)
{
    const auto unitAt = [&](size_t at) {
        const unsigned first = static_cast<unsigned char>(bytes[at]);
        const unsigned second = static_cast<unsigned char>(bytes[at + 1]);
        return int(bigEndian ? first << 8 | second : second << 8 | first);
    };
    const Poco::UTF8Encoding utf8;
    unsigned char character[4];
    text.reserve(text.size() + (bytes.size() - start) / 2 * 3 / 2);
    for (size_t at = start; at < bytes.size();) {
        int code = 0xFFFD;
        if (at + 1 >= bytes.size()) {
            ++at;
        } else {
            const int unit = unitAt(at);
            at += 2;
            if (unit < 0xD800 || unit > 0xDFFF) {
                code = unit;
            } else if (unit <= 0xDBFF && at + 1 < bytes.size()) {
                const int low = unitAt(at);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    at += 2;
                }
            }
        }
        text.append(reinterpret_cast<const char*>(character),
                    size_t(utf8.convert(code, character, int(sizeof character))));
    }
}

} // namespace

namespace ParsingExtensions
{

CSVTable csvRows(const std::string& text)
{
    return rowsSeparatedBy(text, Separators{});
}

CSVTable textRows(const std::string& text)
{
    return rowsSeparatedBy(text, Separators{separatedByTabs(text)});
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
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        std::string text;
        appendUTF16(bytes, 2, bytes[0] == '\xFE', text);
        return text;
    }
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
