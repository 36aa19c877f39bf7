// UEnvironmemt.h (qorOlderLayer)
// The older layer's vector-unit flag and system version.

#pragma once

#include <atomic>
#include <cstdint>

class UEnvironmemt
{
public:
    // -1 not yet known, 0 no vector unit, 1 vector unit present. Relaxed: every thread that
    // decides it comes to the same value.
    static std::atomic<int16_t> sHasVecFunctions;
    // Never set: 0.
    static int32_t sSystemVersion;

    // Decides the flag on first use. This platform has no vector unit the older kernels know,
    // so the answer is always false.
    static bool IsAltiVecPresent();
    // Forgets the answer; the next IsAltiVecPresent decides again.
    static void EnableAltiVec();
    static void DisableAltiVec();
    static int32_t GetSystemVersion();
};
