// UChannelMap.cpp (qorOlderLayer)

#include "UChannelMap.h"

namespace {

// Counts channels, either by looking a colour mode up in a table or by adding the set bits of a
// channel map.
constexpr int kCompositeByMode[] = {1, 1, 3, 4, 3, 3, 0, 0, 3, 1, 3};

} // namespace

int UChannelMap::CompositeChannels(int mode)
{
    if (mode < 1 || mode > 11)
        return 0;
    return kCompositeByMode[mode - 1];
}

int UChannelMap::CountChannels(const qorTypes::TChannelMap& map)
{
    int count = 0;
    for (uint64_t group : map.groups)
        count += __builtin_popcount(static_cast<uint32_t>(group));
    return count;
}
