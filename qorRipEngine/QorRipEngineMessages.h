// QorRipEngineMessages.h (qorRipEngine)
// Texts of warnings and error reports: one report stays one line whatever a path holds.

#pragma once

#include <cstdio>
#include <string>

// The text with its control characters written as escapes: "\n", "\r" and "\t", the others as
// "\xHH". Bytes from 0x80 up pass unchanged, so UTF-8 texts stay readable.
inline std::string QorQuoteControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
        }
    }
    return out;
}

// A message as it stands in one report: line breaks that end it dropped, the rest quoted.
inline std::string QorReportText(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return QorQuoteControls(text);
}

// A text of several lines (libvips' error buffer) as one: the lines joined by "; ", the line
// breaks and spaces that end it dropped.
inline std::string QorOneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, "; ");
    return text;
}
