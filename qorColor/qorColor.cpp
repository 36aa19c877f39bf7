// qorColor.cpp (qorColor)
// The frame of the plain-function interface: the error handler, the generic attribute
// functions, the image-rectangle record, profile resolution, and the texts at the boundary.

#include "qorColor.h"

#include "NColorBaseXML.h"
#include "NErrorHandler.h"
#include "NPath.h"
#include "NGradient.h"
#include "NString.h"
#include "qorColorText.h"

#include <Poco/MacRomanEncoding.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <cstring>
#include <string>

namespace {

// No exception leaves an exported function; the functions report nothing themselves.
template <class Result, class Body>
Result guarded(Result failure, Body body)
{
    try {
        return body();
    }
    catch (...) {
        return failure;
    }
}

NColorBaseXML* colorObject(void* handle)
{
    return static_cast<NColorBaseXML*>(handle);
}

}   // namespace

// Mac OS Roman bytes given by the caller, as UTF-8.
std::string utf8FromRoman(const char* bytes, size_t length)
{
    static const Poco::MacRomanEncoding roman;
    static const Poco::UTF8Encoding utf8;
    const Poco::TextEncoding::CharacterMap& map = roman.characterMap();
    std::string text;
    text.reserve(length);
    unsigned char encoded[4];
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        // The lower half is ASCII, control characters included; POCO's table leaves those out.
        const int n = byte < 0x80 ? (encoded[0] = byte, 1)
                                  : utf8.convert(map[byte], encoded, sizeof encoded);
        text.append(reinterpret_cast<const char*>(encoded), n);
    }
    return text;
}

// UTF-8 as Mac OS Roman for the caller: a character Roman lacks, or a byte that is no UTF-8,
// becomes "?", so the text never grows.
std::string romanFromUTF8(const std::string& text)
{
    static const Poco::MacRomanEncoding roman;
    static const Poco::UTF8Encoding utf8;
    std::string out;
    out.reserve(text.size());
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    for (; it != end; ++it) {
        unsigned char byte = '?';
        const int ch = *it;
        if (ch >= 0 && ch < 0x80)
            byte = static_cast<unsigned char>(ch);
        else if (ch < 0 || roman.convert(ch, &byte, 1) != 1)
            byte = '?';
        out += static_cast<char>(byte);
    }
    return out;
}

void* qorColor_SetErrorHandler(void* handler)
{
    return guarded<void*>(nullptr, [&]() -> void* {
        if (handler == nullptr)
            return NErrorHandler::get();
        return NErrorHandler::set(static_cast<NErrorHandler*>(handler));
    });
}

int qorColor_GetAttribute(void* object, const char* name, char* buffer, unsigned long* capacity)
{
    if (object == nullptr)
        return -5;
    if (name == nullptr || capacity == nullptr)
        return -1;
    return guarded(-1, [&] {
        NString value;
        if (!colorObject(object)->AttributeForKey(name, value))
            return -1;
        const std::string text = value.Data(4);
        if (buffer == nullptr) {
            *capacity = text.size() + 1;
            return -1;
        }
        if (text.size() >= *capacity)
            return -4;
        const std::string roman = romanFromUTF8(text);
        std::memcpy(buffer, roman.c_str(), roman.size() + 1);
        *capacity = text.size() + 1;
        return 0;
    });
}

int qorColor_SetAttribute(void* object, const char* name, const char* value,
                          unsigned long length)
{
    if (object == nullptr)
        return -5;
    if (name == nullptr || (value == nullptr && length > 0))
        return -1;
    return guarded(-1, [&] {
        NString text(utf8FromRoman(value, length), 4);
        return colorObject(object)->SetAttributeForKey(name, text) ? 0 : -1;
    });
}

void qorColor_InitImageRect(qorColor_IMAGERECT* rect)
{
    if (rect == nullptr)
        return;
    std::memset(rect, 0, sizeof *rect);
    rect->version = 2;
}

void* qorColor_ResolveProfile(const char* path, const char* name, NameResolver resolver,
                              void* context, int flags)
{
    return guarded<void*>(nullptr, [&] {
        NPath alias(NString(path != nullptr ? utf8FromRoman(path, std::strlen(path)) : "", 4));
        NString profileName(name != nullptr ? utf8FromRoman(name, std::strlen(name)) : "", 4);
        return NGradient::_resolveProfile(alias, profileName, resolver, context, flags);
    });
}
