// CVantelVarContainer.cpp (separation)

#include "CVantelVarContainer.h"

#include "CVantelParser.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Stores the variables of a settings text and returns their values as text. A CVar record, cut to
// its length limits here, is sorted by AddVar into the text or the numeric list, and GetVar later
// looks a name up in both. Resolve wraps that lookup for callers that want a string.
CVar::CVar(const std::string& n, char t, const std::string& v)
    : name(n.substr(0, kMaxName)), type(t), value(v.substr(0, kMaxValue))
{
}

int CVantelVarContainer::AddVar(const CVar& record)
{
    if (record.type == 'n') {
        // VantelIntValue accepts whole numbers only, so a value text of "2.5" is stored as 0.
        numeric.push_back({record.name, static_cast<double>(VantelIntValue(record.value))});
        return 0;
    }
    if (record.type == 'a') {
        alpha.push_back({record.name, record.value.substr(0, CAplhaVar::kMaxValue)});
        return 0;
    }
    return record.type;
}

bool CVantelVarContainer::GetVar(const std::string& name, char* buffer, long& size) const
{
    if (!buffer || size <= 0)
        return false;
    bool found = false;
    long written = 0;
    for (const CAplhaVar& v : alpha) {
        if (v.name != name)
            continue;
        found = true;
        // A text value that does not fit is not cut: the name counts as found, with length 0.
        if (size >= static_cast<long>(v.value.size())) {
            written = static_cast<long>(v.value.size());
            std::memcpy(buffer, v.value.data(), written);
        }
        break;
    }
    for (const CNumericVar& v : numeric) {
        if (v.name != name)
            continue;
        found = true;
        // Large enough for any double in fixed notation; the caller's size bounds the copy.
        char text[400];
        const int length = std::snprintf(text, sizeof(text), "%.2f", v.value);
        // Numbers, unlike texts, are cut: 12 prints as "12.00", and a size of 3 returns "12.".
        // Without a break, later definitions overwrite earlier ones and a text variable of the
        // same name.
        written = std::min<long>(length, size);
        std::memcpy(buffer, text, written);
    }
    if (written < size)
        buffer[written] = '\0';
    size = written;
    return found;
}

std::string CVantelVarContainer::Resolve(const std::string& name, long size) const
{
    // The spare byte keeps the buffer terminated even when the value fills all size bytes.
    std::vector<char> buffer(size + 1, '\0');
    long length = size;
    if (!GetVar(name, buffer.data(), length))
        return std::string();
    return std::string(buffer.data(), length);
}

void CVantelVarContainer::Empty()
{
    alpha.clear();
    numeric.clear();
}
