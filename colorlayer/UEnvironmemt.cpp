// UEnvironmemt.cpp (qorOlderLayer)

#include "UEnvironmemt.h"

std::atomic<int16_t> UEnvironmemt::sHasVecFunctions{-1};
int32_t UEnvironmemt::sSystemVersion = 0;

bool UEnvironmemt::IsAltiVecPresent()
{
    int16_t unknown = -1;
    // No processor-feature query exists here: an unknown flag becomes 0.
    sHasVecFunctions.compare_exchange_strong(unknown, 0, std::memory_order_relaxed);
    return sHasVecFunctions.load(std::memory_order_relaxed) == 1;
}

void UEnvironmemt::EnableAltiVec()
{
    sHasVecFunctions.store(-1, std::memory_order_relaxed);
}

void UEnvironmemt::DisableAltiVec()
{
    sHasVecFunctions.store(0, std::memory_order_relaxed);
}

int32_t UEnvironmemt::GetSystemVersion()
{
    return sSystemVersion;
}
