// UXcmValues.h (qorOlderLayer)
// Value readers and writers shared by the XCM units: attributes, children, strict numbers,
// yes/no words and the UTF-8 / Mac OS Roman conversions.

#pragma once

#include "NException.h"
#include "NString.h"
#include "NXML.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace xcm
{

const int kUTF8 = 4;
const int kMacRoman = 0;

// Failures inside the readers are thrown as their result code.
[[noreturn]] inline void fail(int code = -36) { throw code; }

template <class Body>
int guarded(Body body)                      // every reader answers a 16-bit code
{
    try { return body(); }
    catch (int code) { return static_cast<short>(code); }
    catch (const NException& e) { return e.code() ? static_cast<short>(e.code()) : -36; }
    catch (...) { return -36; }
}

// A Pascal string of at most capacity - 1 (and 255) bytes.
inline void pascal(const std::string& text, unsigned char* out, size_t capacity)
{
    size_t n = std::min(text.size(), std::min<size_t>(capacity - 1, 255));
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text.data(), n);
}

inline std::string toMacRoman(const std::string& utf8)
{
    NString text(utf8, kUTF8);
    text.Convert(kMacRoman);
    return text.Data();
}

inline std::string toUTF8(const std::string& macRoman)
{
    NString text(macRoman, kMacRoman);
    text.Convert(kUTF8);
    return text.Data();
}

inline bool attribute(NXML& element, const char* name, std::string& value)
{
    return element.GetMainAttributeByName(name, value);
}

// The first child element of that name, as a document of its own.
inline bool child(NXML& element, const char* name, NXML& out)
{
    return element.GetObjectForKey(element.GetMainKey() + "." + name, out, -1);
}

inline bool isNamed(NXML& element, const char* name)
{
    return element.GetMainAttributesPtr() != nullptr
           && NString(element.GetMainKey()).CompareNoCase(name) == 0;
}

inline int parseInt(const std::string& text)
{
    int value = 0;
    if (!NString::ParseInt(text, value))
        fail();
    return value;
}

inline double parseDouble(const std::string& text)
{
    double value = 0;
    if (!NString::ParseDouble(text, value))
        fail();
    return value;
}

inline bool sameWord(const std::string& text, const char* word)
{
    return NString(text).CompareNoCase(word) == 0;
}

// "Y" 1, "N" 0, anything else `other`.
inline int yesNo(const std::string& text, int other)
{
    if (sameWord(text, "Y"))
        return 1;
    if (sameWord(text, "N"))
        return 0;
    return other;
}

struct Word
{
    const char* text;
    int code;
};

// The code of a word of the table, or `missing` when none matches.
template <size_t N>
int wordCode(const Word (&table)[N], const std::string& text, int missing)
{
    for (const Word& w : table)
        if (sameWord(text, w.text))
            return w.code;
    return missing;
}

template <size_t N>
const char* codeWord(const Word (&table)[N], int code)
{
    for (const Word& w : table)
        if (w.code == code)
            return w.text;
    return nullptr;
}

const Word kIntents[] = {{"Default", -1}, {"Perceptual", 0}, {"Saturation", 1},
                         {"Relative", 2}, {"Absolute", 3}, {"Matching", 4}};
const Word kProfileSpaces[] = {{"RGB", 0}, {"CMYK", 2}, {"LAB", 3}, {"GRAY", 4}};
const Word kSimulations[] = {{"Methods", 0}, {"Production", 1}};
const Word kLocations[] = {{"Embeded", 0}, {"Local", 1}, {"Remote", 2}};
const Word kMethods[] = {{"Disable", 1}, {"Add", 2}, {"Multiply", 3},
                         {"Pigment", 4}, {"Corrosion", 5}, {"Texture", 6}};
const Word kRepeatModes[] = {{"Infinite", 0}, {"Repeatsize", 1}, {"Fullrapport", 2}};
const Word kTriState[] = {{"D", -1}, {"N", 0}, {"Y", 1}};

// Groups "[name|type|value]" of a text, in order; a group without "|" is skipped.
struct Group
{
    std::string name;
    std::string type;
    std::string value;
    bool typed = false;         // a second "|" was there
};

template <class Body>
void forEachGroup(std::string text, Body body)
{
    while (!text.empty()) {
        size_t open = text.find('[');
        size_t close = text.find(']');
        if (open == std::string::npos || close == std::string::npos)
            break;
        std::string inner = close > open ? text.substr(open + 1, close - open - 1) : std::string();
        size_t from = std::min(open, close);
        text.erase(from, std::max(open, close) - from + 1);
        size_t bar = inner.find('|');
        if (bar == std::string::npos)
            continue;
        Group g;
        g.name = inner.substr(0, bar);
        std::string rest = inner.substr(bar + 1);
        size_t second = rest.find('|');
        if (second == std::string::npos) {
            g.value = rest;
        } else {
            g.typed = true;
            g.type = rest.substr(0, second);
            g.value = rest.substr(second + 1);
        }
        body(g);
    }
}

}
