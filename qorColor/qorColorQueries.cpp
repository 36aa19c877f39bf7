// qorColorQueries.cpp (qorColor)
// The numbered information queries of the interface: fixed questions about a set, a
// coloration, an item or an ink scheme, answered into a caller buffer of an agreed size.

#include "qorColor.h"

#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorationFilter.h"
#include "NColorations.h"
#include "NGradient.h"
#include "NInkColor.h"
#include "NInkLevels.h"
#include "NInkScheme.h"
#include "NInkSetting.h"
#include "NProfile.h"
#include "qorColorInterface.h"
#include "qorColorText.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

using qorcolor::guarded;

namespace {

// The size rule of a query: exactly or at least that many bytes.
struct SizeRule
{
    int query;
    unsigned long size;
    // True asks for equality, false sets a minimum: {5, 8, true} refuses 16 bytes, while {7, 256,
    // false} accepts 300.
    bool exact;
};

// A query without a row is refused, so each table also serves as the list of queries its function
// answers. A new case in a switch stays unreachable until its row is added.
bool sizeFits(const SizeRule* rules, size_t count, int query, unsigned long size)
{
    for (size_t i = 0; i < count; ++i) {
        if (rules[i].query == query)
            return rules[i].exact ? size == rules[i].size : size >= rules[i].size;
    }
    return false;
}

// Copies bytes because the caller's buffer need not be aligned for an int32_t. The constant 0 lets
// a case return the call directly as its success code.
int putInt32(void* buffer, int32_t value)
{
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

// A profile-information item of a module profile; the profile is closed afterwards.
int profileItem(void* profile, int item, void* buffer, unsigned long size)
{
    if (profile == nullptr)
        return -1;
    // The result is kept before the close, so the profile is closed whether the query worked or
    // not. The handle passed in is used up, and callers must not touch it again.
    const int result = qorCMM_GetProfileInformation(profile, item, buffer,
                                                    static_cast<long>(size));
    qorCMM_CloseProfile(&profile);
    return result == 0 ? 0 : -1;
}

// Queries 5, 6, 7 and 17 read the module profile's information items 2, 3, 8 and 10.
int profileQuery(void* profile, int query, void* buffer, unsigned long size)
{
    // Each row is {query, item}: query 7, for example, reads item 8. The numbers differ, so a
    // query must not be passed on as it is.
    static const int kItems[][2] = {{5, 2}, {6, 3}, {7, 8}, {17, 10}};
    for (const auto& row : kItems) {
        if (row[0] == query)
            return profileItem(profile, row[1], buffer, size);
    }
    // The caller has already handed the profile over, so a query without a row must still close
    // it, or the handle would leak.
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
    return -1;
}

// A zero-terminated text cut to its slot (slot - 1 bytes and the zero).
void putSlotText(char* slot, size_t width, const std::string& text)
{
    // The width must be at least 1, since 0 - 1 would wrap to a huge size. With a slot of 4,
    // "Black" is stored as "Bla" and a zero. Bytes after the zero keep what the caller had there.
    const size_t length = std::min(text.size(), width - 1);
    std::memcpy(slot, text.data(), length);
    slot[length] = 0;
}

std::string attributeText(NColorBaseXML& object, const char* name)
{
    // An absent attribute gives an empty text, not an error. The conversion to Roman comes before
    // any cutting: with one byte per character, putSlotText cannot split a character as it could
    // in UTF-8.
    NString value;
    return object.AttributeForKey(name, value) ? romanFromUTF8(value.Data(4)) : std::string();
}

int attributeInt(NColorBaseXML& object, const char* name, int absent)
{
    int value = absent;
    return object.AttributeForKey(name, &value) ? value : absent;
}

// The gradient at 256 steps, as queries 8 to 10 read it.
NGradient atTableSteps(NGradient gradient)
{
    if (gradient.Steps() != 256)
        gradient.SetSteps(256);
    return gradient;
}

int gradientTable(const NGradient& gradient, void* buffer, unsigned long size)
{
    // The call with a null buffer only asks for the table's size. A buffer that is too small is
    // refused before anything is written, which is the size check that queries 9 and 10 rely on.
    unsigned long needed = 0;
    gradient.BufferAddr(nullptr, &needed);
    if (size < needed)
        return -1;
    return gradient.BufferAddr(buffer, &size);
}

void putInkLevels(NInkLevels& levels, unsigned char* record)
{
    // The record has room for 32 inks: the count in bytes 0 and 1, the IDs in 2 to 33 and the
    // levels in 34 to 65, together the 66 bytes that query 11 demands. Without the limit, a 33rd
    // ID would overwrite the first level.
    const unsigned count = static_cast<unsigned>(std::min<size_t>(levels.Size(), 32));
    const int16_t stored = static_cast<int16_t>(count);
    std::memcpy(record, &stored, sizeof stored);
    for (unsigned i = 0; i < count; ++i) {
        NInkHead head = levels[i];
        // For the third ink, i is 2, so its ID goes to byte 4 and its level to byte 36. Slots past
        // the count are not written, so a reader must go by the count.
        record[2 + i] = static_cast<unsigned char>(attributeInt(head, "ID", 0));
        record[34 + i] = static_cast<unsigned char>(head.Level());
    }
}

}   // namespace

int qorColor_GetColorationsInformation(void* set, int query, void* buffer, unsigned long size)
{
    if (set == nullptr)
        return -5;
    // The name has no fixed size, so it is answered before the size check. The capacity is a local
    // copy, so a length written back by the attribute call does not reach the caller.
    if (query == 4) {
        unsigned long capacity = size;
        return qorColor_GetAttribute(set, "Name", static_cast<char*>(buffer), &capacity);
    }
    if (query != 0 || size != 4 || buffer == nullptr)
        return -1;
    return guarded(-1, [&] {
        return putInt32(buffer, static_cast<int32_t>(static_cast<NColorations*>(set)->Size()));
    });
}

int qorColor_GetColorationInformation(void* coloration, int query, void* buffer,
                                      unsigned long size)
{
    // Query 4 has no row because it is handled before the table is consulted.
    static const SizeRule kRules[] = {
        {0, 4, true}, {1, 4, true}, {5, 8, true}, {6, 8, true}, {7, 256, false},
        {12, 256, false}, {14, 4, true}, {15, 4, true}, {16, 4, true}, {17, 256, false},
    };
    if (coloration == nullptr)
        return -5;
    if (query == 4) {
        unsigned long capacity = size;
        return qorColor_GetAttribute(coloration, "Name", static_cast<char*>(buffer), &capacity);
    }
    if (buffer == nullptr || !sizeFits(kRules, std::size(kRules), query, size))
        return -1;
    NColoration* own = static_cast<NColoration*>(coloration);
    return guarded(-1, [&] {
        switch (query) {
        case 0:
            return putInt32(buffer, static_cast<int32_t>(own->Size(0)));
        case 1:
            return putInt32(buffer, own->ProfileAddr()->Space());
        case 12: {
            NInkSetting setting = own->InkSetting();
            putSlotText(static_cast<char*>(buffer), 256, attributeText(setting, "Name"));
            return 0;
        }
        // Queries 14, 15 and 16 become Size(1), Size(2) and Size(3), while query 0 above reads
        // Size(0).
        case 14:
        case 15:
        case 16:
            return putInt32(buffer, static_cast<int32_t>(own->Size(query - 13)));
        default:
            // Only 5, 6, 7 and 17 get here, as the size table has refused the rest. The profile
            // obtained with true is closed inside profileQuery.
            return profileQuery(own->ProfileAddr()->ProfileAddr(true), query, buffer, size);
        }
    });
}

int qorColor_GetColorationItemInformation(void* item, int query, void* buffer,
                                          unsigned long size)
{
    // The minimum of 0 lets any size through for queries 9 and 10; their real need depends on the
    // gradient and is checked in gradientTable.
    static const SizeRule kRules[] = {
        {1, 4, true}, {5, 8, true}, {6, 8, true}, {7, 256, false}, {8, 8, true},
        {9, 0, false}, {10, 0, false}, {11, 66, true},
    };
    if (item == nullptr)
        return -5;
    if (buffer == nullptr || !sizeFits(kRules, std::size(kRules), query, size))
        return -1;
    NColorationItem* own = static_cast<NColorationItem*>(item);
    return guarded(-1, [&] {
        switch (query) {
        case 1:
            return putInt32(buffer, static_cast<int32_t>(own->GradientAddr()->Space()));
        // Gives the byte count that query 9 needs, so a caller asks 8 first and then allocates. It
        // is stored as 64 bits because unsigned long is only 4 bytes wide on some platforms, while
        // the answer must fill 8.
        case 8: {
            unsigned long needed = 0;
            atTableSteps(own->Gradient()).BufferAddr(nullptr, &needed);
            const uint64_t bytes = needed;
            std::memcpy(buffer, &bytes, sizeof bytes);
            return 0;
        }
        case 9:
            return gradientTable(atTableSteps(own->Gradient()), buffer, size);
        case 10:
            return gradientTable(atTableSteps(own->GradientWithOpacity()), buffer, size);
        case 11: {
            NInkLevels levels = own->InkLevels();
            putInkLevels(levels, static_cast<unsigned char*>(buffer));
            return 0;
        }
        default:
            return profileQuery(own->GradientAddr()->ProfileAddr(true), query, buffer, size);
        }
    });
}

int qorColor_GetInkSchemeInformation(void* scheme, int query, void* buffer, unsigned long size)
{
    // A null scheme gives -1 here, not the -5 that a null set, coloration or item gives.
    if (scheme == nullptr || buffer == nullptr || query != 13 || size != 2372)
        return -1;
    NInkScheme* own = static_cast<NInkScheme*>(scheme);
    unsigned char* record = static_cast<unsigned char*>(buffer);
    return guarded(-1, [&] {
        // The count starts at 0 and is raised only after an ink is complete. If reading an ink
        // throws, the record counts just the finished ones.
        int16_t count = 0;
        std::memcpy(record, &count, sizeof count);
        const int16_t space = static_cast<int16_t>(attributeInt(*own, "Space", 0));
        std::memcpy(record + 2, &space, sizeof space);
        // The offsets are built for 32 inks: IDs at 4, short names at 36 (32 x 4), long names at
        // 164 (32 x 64), colors at 2212 (32 x 4) and positions at 2340 (32 x 1), ending at 2372,
        // the size demanded above. Changing one width moves all that follows.
        const unsigned inks = static_cast<unsigned>(std::min<size_t>(own->Size(), 32));
        for (unsigned i = 0; i < inks; ++i) {
            NInkColor ink = (*own)[i];
            record[4 + i] = static_cast<unsigned char>(attributeInt(ink, "ID", 0));
            putSlotText(reinterpret_cast<char*>(record + 36 + 4 * i), 4,
                        attributeText(ink, "ShortName"));
            putSlotText(reinterpret_cast<char*>(record + 164 + 64 * i), 64,
                        attributeText(ink, "LongName"));
            NString rgb;
            // Without an RGB attribute the ink's four color bytes keep the caller's content, so a
            // caller that needs a default must fill the buffer beforehand.
            if (ink.AttributeForKey("RGB", rgb))
                rgb.FilterColorValue(record + 2212 + 4 * i, 4);
            record[2340 + i] = static_cast<unsigned char>(attributeInt(ink, "VantelPosition", 255));
            count = static_cast<int16_t>(i + 1);
            std::memcpy(record, &count, sizeof count);
        }
        return 0;
    });
}

int qorColor_GetFilterInformation(void* filter, int query, void* buffer, unsigned long size)
{
    if (filter == nullptr || buffer == nullptr || size != 4)
        return -1;
    const NColorationFilter* own = static_cast<NColorationFilter*>(filter);
    return guarded(-1, [&] {
        switch (query) {
        case 1: return putInt32(buffer, static_cast<int32_t>(own->Space()));
        case 2: return putInt32(buffer, own->Channels());
        case 3: return putInt32(buffer, own->Depth());
        // An unknown query ends here with the buffer untouched.
        default: return -1;
        }
    });
}
