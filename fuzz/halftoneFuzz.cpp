// halftoneFuzz.cpp (fuzz)
// Ramp strings from outside (workflow and settings texts) drawn into tables of several sizes.

#include "CStr2Ramp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int length : {1, 257, 4096}) {
        std::vector<int> table(static_cast<size_t>(length));
        CStr2Ramp(text.c_str(), 100, 100, 1).CreateRamp(table.data(), length, 65535);
        CStr2Ramp(text.c_str(), 100, 100, 2.2).CreateRamp(table.data(), length, 255);
        for (int v : table)
            if (v < 0 || v > 65535)
                __builtin_trap();
    }
    return 0;
}
