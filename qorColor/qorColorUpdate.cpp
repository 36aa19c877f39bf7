// qorColorUpdate.cpp (qorColor)
// Brings colorations in line with an image's channel table: items renumbered by channel name,
// items of channels that are gone removed, and an invisible white item for each channel
// without one.

#include "qorColor.h"

#include "NColor.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NColorations.h"
#include "NGradient.h"
#include "NString.h"
#include "qorColorInterface.h"
#include "qorColorText.h"
#include "qorTypes.h"

#include <bitset>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ChannelTable
{
    unsigned composite = 0;             // C: composite channels that take part
    unsigned count = 0;                 // N
    std::vector<std::string> names;     // UTF-8, the k-th names channel C + k
};

unsigned channelsOf(uint64_t mask)
{
    return static_cast<unsigned>(std::bitset<64>(mask).count());
}

// Names of length byte and bytes; a zero length or one that runs past the list ends it.
std::vector<std::string> channelNames(const char* list, unsigned long length)
{
    std::vector<std::string> names;
    if (list == nullptr)
        return names;
    for (unsigned long at = 0; at < length;) {
        const unsigned char size = static_cast<unsigned char>(list[at]);
        if (size == 0 || size > length - at - 1)
            break;
        names.push_back(utf8FromRoman(list + at + 1, size));
        at += 1 + size;
    }
    return names;
}

ChannelTable channelTable(int composite, const void* channelMap, const void* pointer,
                          const char* names, unsigned long length)
{
    ChannelTable table;
    if (channelMap != nullptr && pointer != nullptr) {
        qorTypes::TChannelMap map;
        std::memcpy(&map, channelMap, sizeof map);
        table.composite = composite != 0 ? channelsOf(map.groups[qorTypes::TChannelMap::kColor])
                                         : 0;
        table.count = channelsOf(map.groups[qorTypes::TChannelMap::kAlpha]) + table.composite;
    }
    table.names = channelNames(names, length);
    return table;
}

std::string textAttribute(NColorationItem& item, const char* name)
{
    NString value;
    return item.AttributeForKey(name, value) ? value.Data(4) : std::string();
}

// The channel an existing item keeps or claims by name; -1 when it has none left.
int claim(NColorationItem& item, const ChannelTable& table, std::vector<bool>& free)
{
    int number = -1;
    item.AttributeForKey("ChannelNo", &number);
    if (!table.names.empty() && number >= static_cast<int>(table.composite)) {
        const NString name(textAttribute(item, "ChannelName"), 4);
        for (size_t k = 0; k < table.names.size(); ++k) {
            const size_t channel = table.composite + k;
            if (channel < free.size() && free[channel]
                && name.CompareNoCase(table.names[k], 4) == 0)
                return static_cast<int>(channel);
        }
    }
    if (number < static_cast<int>(free.size()) && free[static_cast<size_t>(number)])
        return number;
    return -1;
}

// A new item for a channel without one: white, invisible, named from the list.
void appendBlank(NColoration& coloration, unsigned channel, const ChannelTable& table,
                 int engine)
{
    NColorationItem item(engine);
    const unsigned char white[3] = {255, 255, 255};
    NGradient gradient(256, NColor(1, 3, white));
    item.SetGradient(gradient, nullptr);
    item.SetAttributeForKey("ChannelNo", static_cast<int>(channel));
    if (channel >= table.composite && channel - table.composite < table.names.size()) {
        NString name(table.names[channel - table.composite], 4);
        item.SetAttributeForKey("ChannelName", name);
    }
    NString hidden("N");
    item.SetAttributeForKey("Visible", hidden);
    coloration.PushBack(&item);
}

void update(NColoration& coloration, const ChannelTable& table)
{
    std::vector<bool> free(table.count, true);
    int engine = 0;
    // Each item present at the start is looked at once; a removed item's successor moves up
    // into its position and is looked at next.
    const unsigned start = coloration.Size(0);
    unsigned position = 0;
    for (unsigned seen = 0; seen < start && position < coloration.Size(0); ++seen) {
        NColorationItem& item = *coloration.GetAt(position);
        engine = item.Engine();
        int number = -1;
        item.AttributeForKey("ChannelNo", &number);
        if (number < 0) {
            ++position;
            continue;
        }
        const int channel = claim(item, table, free);
        if (channel < 0) {
            coloration.Erase(position);
            continue;
        }
        free[static_cast<size_t>(channel)] = false;
        if (channel != number)
            item.SetAttributeForKey("ChannelNo", channel);
        ++position;
    }
    for (unsigned channel = 0; channel < table.count; ++channel) {
        if (free[channel])
            appendBlank(coloration, channel, table, engine);
    }
    for (unsigned i = 0; i < coloration.Size(0); ++i)
        coloration.GetAt(i)->SetAttributeForKey("ID", static_cast<int>(i));
}

}   // namespace

int qorColor_UpdateColoration(void* coloration, int composite, const void* channelMap,
                              const void* pointer, const char* names, unsigned long length)
{
    if (coloration == nullptr)
        return -5;
    return qorcolor::guardedCode([&] {
        update(*static_cast<NColoration*>(coloration),
               channelTable(composite, channelMap, pointer, names, length));
        return 0;
    });
}

int qorColor_UpdateColorations(void* set, const void* channelMap, const void* pointer,
                               const char* names, unsigned long length)
{
    if (set == nullptr)
        return -5;
    return qorcolor::guardedCode([&] {
        NColorations& own = *static_cast<NColorations*>(set);
        NString flag;
        const bool composite = own.AttributeForKey("UseCompositeChannels", flag)
                               && flag.CompareNoCase("Y") == 0;
        for (unsigned i = 0; i < own.Size(); ++i)
            qorColor_UpdateColoration(own.GetAt(i), composite ? 1 : 0, channelMap, pointer,
                                      names, length);
        return 0;
    });
}
