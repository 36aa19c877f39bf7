// UChannelMap.h (qorOlderLayer)
// Channel counts read from a Photoshop colour mode and from an image's channel map.

#pragma once

#include "qorTypes.h"

#include <cstdint>

class UChannelMap
{
public:
    // Composite colour channels of a Photoshop mode: modes 1 to 11 give 1, 1, 3, 4, 3, 3, 0,
    // 0, 3, 1, 3; any other mode 0.
    static int CompositeChannels(int mode);
    // Channels the map describes: the set bits among bits 0 to 31 of each of the seven groups.
    static int CountChannels(const qorTypes::TChannelMap& map);
};
