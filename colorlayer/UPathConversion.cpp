// UPathConversion.cpp (qorOlderLayer)

#include "UPathConversion.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Components = std::vector<std::string>;

// Empty components are dropped, so "/a//b/" and "a/b" both give a and b. Whether a path was
// absolute is lost here, and "." stays an ordinary name.
Components split(const char* path)
{
    Components parts;
    std::string part;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else {
            part += *p;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string join(const Components& parts, size_t from, size_t to, const char* lead)
{
    std::string text;
    for (size_t i = from; i < to; ++i) {
        text += i == from ? lead : "/";
        text += parts[i];
    }
    return text;
}

// 511 bytes of text and the closing zero just fill the 512-byte buffer. The text is complete
// before out is written, so out may be the same buffer as an input path.
char* emit(const std::string& text, char* out)
{
    if (text.size() > UPathConversion::kMaxPath) {
        out[0] = '\0';
        return out;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

char* UPathConversion::Abs2Rel(char* target, char* out, char* base)
{
    const Components t = split(target);
    const Components b = split(base);
    size_t shared = 0;
    while (shared < t.size() && shared < b.size() && t[shared] == b[shared])
        ++shared;
    std::string text;
    // One step up for each base component past the shared prefix: /a/b/c seen from /a/d/e gives
    // ../../b/c.
    for (size_t i = shared; i < b.size(); ++i)
        text += "../";
    text += join(t, shared, t.size(), "");
    // Only "../" steps are left when target is a parent of base, so the last slash goes: /a from
    // /a/b gives "..". Equal paths give an empty text, on which pop_back would be undefined.
    if (shared == t.size() && !text.empty())
        text.pop_back();
    return emit(text, out);
}

char* UPathConversion::Rel2Abs(char* relative, char* out, char* base)
{
    Components parts = split(base);
    for (const std::string& part : split(relative)) {
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        }
        else {
            parts.push_back(part);
        }
    }
    return emit(join(parts, 0, parts.size(), "/"), out);
}

char* UPathConversion::RemoveLevel(char* path, char* out)
{
    const Components parts = split(path);
    // For an empty list, size() - 1 would wrap to a huge count.
    const size_t keep = parts.empty() ? 0 : parts.size() - 1;
    return emit(join(parts, 0, keep, "/"), out);
}

char* UPathConversion::FileNameAddr(char* path)
{
    // The result points into path and is no copy; a path ending in "/" gives an empty name.
    char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}
