// vantel_cfgs.h (separation)
// The built-in separation settings: a name and its settings text, in table order.

#pragma once

struct VantelCfg
{
    const char* name;
    const char* text;
};

const int kVantelCfgCount = 57;
extern const VantelCfg vantel_cfgs[kVantelCfgCount];
