// ProfileRecordItems.h (qorOlderLayer)
// The container items shared by the profile and proofing records: four-letter ids, decimal
// texts written with their zero, and the decimal reading that keeps every character's place.

#pragma once

#include "CDataContainer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace ProfileRecordItems {

inline unsigned int fourCC(const char (&id)[5])
{
    return static_cast<unsigned int>(static_cast<unsigned char>(id[0])) << 24
           | static_cast<unsigned int>(static_cast<unsigned char>(id[1])) << 16
           | static_cast<unsigned int>(static_cast<unsigned char>(id[2])) << 8
           | static_cast<unsigned int>(static_cast<unsigned char>(id[3]));
}

inline void addText(CDataContainer* container, const char (&id)[5], const char* name,
                    const char* data, unsigned int size)
{
    container->AddItem(fourCC(id), 0, name, const_cast<char*>(data), size, nullptr);
}

inline void addNumber(CDataContainer* container, const char (&id)[5], const char* name,
                      long long value)
{
    const std::string text = std::to_string(value);
    addText(container, id, name, text.c_str(), static_cast<unsigned int>(text.size() + 1));
}

// The item's text (up to its first zero), or false when the item is missing.
inline bool readText(CDataContainer* container, const char (&id)[5], std::string& text)
{
    char data[257] = {};
    unsigned int size = 256;
    if (container->GetItemIndexed(fourCC(id), 0, 1, data, &size) != 0)
        return false;
    text.assign(data, strnlen(data, size));
    return true;
}

// Sum of digit x 10^(characters after it); other characters count as 0 but keep their place;
// a leading '-' negates. Formed in the target's width, wrapping.
template <class T>
T decimal(const std::string& text)
{
    uint64_t sum = 0;
    for (char c : text)
        sum = sum * 10 + (c >= '0' && c <= '9' ? static_cast<uint64_t>(c - '0') : 0);
    if (!text.empty() && text[0] == '-')
        sum = 0 - sum;
    using Unsigned = typename std::make_unsigned<T>::type;
    return static_cast<T>(static_cast<Unsigned>(sum));
}

template <class T>
bool readNumber(CDataContainer* container, const char (&id)[5], T& value)
{
    std::string text;
    if (!readText(container, id, text))
        return false;
    value = decimal<T>(text);
    return true;
}

} // namespace ProfileRecordItems
