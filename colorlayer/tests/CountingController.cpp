// CountingController.cpp (qorOlderLayer tests)

#include "CountingController.h"

char* CountingController::Alloc(int size)
{
    // With failAfter at 2, two calls go through and the third fails, as do later ones while it
    // stays 0.
    if (failAfter == 0) {
        mLastError = -108;
        return nullptr;
    }
    if (failAfter > 0)
        --failAfter;
    char* block = CNewDataController::Alloc(size);
    if (block != nullptr) {
        ++allocs;
        mLive.insert(block);
    }
    return block;
}

void CountingController::Release(char* block)
{
    // Null is forwarded but not counted, just as Alloc counts no failed allocation.
    if (block != nullptr) {
        ++releases;
        mLive.erase(block);
    }
    CNewDataController::Release(block);
}

char* CountingController::Lock(char* block, unsigned char flag)
{
    // A forced failure leaves the block in mLive.
    return failLock ? nullptr : CNewDataController::Lock(block, flag);
}
