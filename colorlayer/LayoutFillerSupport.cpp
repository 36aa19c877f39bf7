// LayoutFillerSupport.cpp (qorOlderLayer)

#include "LayoutFillerSupport.h"

#include "CDataContainer.h"
#include "CLayoutFieldItem.h"

#include "NDateTime.h"

#include <algorithm>
#include <cstring>

namespace layoutfill
{

namespace
{

const short kNotFound = -192;
// A name and its length byte fit in 256 bytes.
const size_t kLongKeyMax = 245;

// The element's data read back as a Pascal string, never past what was stored.
void boundedPascal(unsigned char* buffer, unsigned int stored)
{
    // The stored count includes the length byte, so at most stored - 1 text bytes are real: 5
    // stored bytes with a length byte of 9 give length 4. Zero is tested first because stored - 1
    // would wrap around.
    if (stored == 0)
        buffer[0] = 0;
    else if (buffer[0] > stored - 1)
        buffer[0] = static_cast<unsigned char>(stored - 1);
}

void longName(const unsigned char* key, const UserSet& set, unsigned char* out)
{
    // With the ten-byte prefix, a 250-byte key is cut to 245 and the name fills exactly 255. Keys
    // that differ only after byte 245 share one name.
    std::string text = pascalText(key);
    if (text.size() > kLongKeyMax)
        text.resize(kLongKeyMax);
    toPascal(set.longPrefix + text, out);
}

} // namespace

std::string pascalText(const unsigned char* pascal)
{
    return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]);
}

void toPascal(const std::string& text, unsigned char* out)
{
    const size_t n = std::min<size_t>(text.size(), 255);
    out[0] = static_cast<unsigned char>(n);
    std::memcpy(out + 1, text.data(), n);
}

bool isKey(const unsigned char* key, const char* name)
{
    const size_t n = std::strlen(name);
    // The length test comes first, so memcmp stays within the key's own text.
    return key[0] == n && std::memcmp(key + 1, name, n) == 0;
}

uint32_t packedDate()
{
    const NDateTime now;
    // 15 March 2024 packs to 0x798007E8. The casts to unsigned come before the shifts because a
    // day of 16 or more reaches bit 31.
    return (static_cast<uint32_t>(now.Year()) & 0x7FFFFF)
           | (static_cast<uint32_t>(now.Month()) & 0xF) << 23
           | (static_cast<uint32_t>(now.Day()) & 0x1F) << 27;
}

uint32_t packedTime()
{
    const NDateTime now;
    // 13:45:30 packs to 0x7AD0000D; bits 16-19 stay zero.
    return (static_cast<uint32_t>(now.Hour()) & 0xFFFF)
           | (static_cast<uint32_t>(now.Minute()) & 0x3F) << 20
           | (static_cast<uint32_t>(now.Second()) & 0x3F) << 26;
}

short fillUserField(CLayoutFieldItem* field, const unsigned char* key, CDataContainer* data,
                    const UserSet& set)
{
    unsigned char value[256] = {};
    unsigned int size = sizeof value;
    short result = data->GetItemNamed(set.tag, 1, key, reinterpret_cast<char*>(value), &size);
    // Any error triggers the second lookup, not just kNotFound, and its result replaces the first.
    if (result != 0 && set.longPrefix) {
        unsigned char name[256];
        longName(key, set, name);
        // The first call received both buffer and size, so both are reset before reuse.
        std::memset(value, 0, sizeof value);
        size = sizeof value;
        result = data->GetItemNamed(set.tag, 1, name, reinterpret_cast<char*>(value), &size);
    }
    if (result == kNotFound)
        return 0;
    if (result != 0)
        return result;
    boundedPascal(value, std::min<unsigned int>(size, sizeof value));
    field->SetField(value);
    return 0;
}

short storeUserField(CLayoutFieldItem* field, const unsigned char* key, CDataContainer* data,
                     const UserSet& set)
{
    unsigned char value[256] = {};
    field->GetStringCroped(value);
    char* bytes = reinterpret_cast<char*>(value);
    // Counts the length byte too, as boundedPascal expects; an empty text stores one byte.
    const unsigned int size = value[0] + 1u;
    int index = data->GetItemIndexByName(set.tag, 1, key);
    if (index > 0)
        return data->ReplaceItem(set.tag, 1, key, bytes, size, index);
    // The plain key is tried first, as in fillUserField, so both functions prefer the same element
    // when both names exist.
    if (set.longPrefix) {
        unsigned char name[256];
        longName(key, set, name);
        index = data->GetItemIndexByName(set.tag, 1, name);
        if (index > 0)
            return data->ReplaceItem(set.tag, 1, name, bytes, size, index);
    }
    int added = 0;
    return data->AddItem(set.tag, 1, key, bytes, size, &added);
}

} // namespace layoutfill
