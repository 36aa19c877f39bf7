// CBlockPin.h (colorlayer)
// A counted pin on one block of a memory controller: the first Lock pins the block and keeps
// its address, nested Locks count, the last Unlock releases the pin. No block, no pin.

#pragma once

#include "CMemoryController.h"

#include <cstddef>
#include <cstring>

struct CBlockPin
{
    char* locked = nullptr;
    int count = 0;

    // The pinned address of `block`, or null when `block` is null or cannot be pinned (then
    // nothing is counted).
    char* Lock(CMemoryController* controller, char* block)
    {
        if (block == nullptr)
            return locked;
        if (count == 0) {
            locked = controller->Lock(block, 0);
            if (locked == nullptr)
                return nullptr;
        }
        ++count;
        return locked;
    }

    void Unlock(CMemoryController* controller, char* block)
    {
        if (block == nullptr || count <= 0)
            return;
        if (--count == 0) {
            controller->Unlock(block);
            locked = nullptr;
        }
    }

    bool IsLocked() const { return count != 0; }

    void Clear()
    {
        locked = nullptr;
        count = 0;
    }

    // Copies `bytes` from block `from` into block `to`, pinning both for the copy only; false
    // when either cannot be pinned (nothing is copied then).
    static bool CopyBlock(CMemoryController* controller, char* to, char* from, size_t bytes)
    {
        char* dst = controller->Lock(to, 0);
        char* src = controller->Lock(from, 0);
        if (dst == nullptr || src == nullptr) {
            if (dst != nullptr)
                controller->Unlock(to);
            if (src != nullptr)
                controller->Unlock(from);
            return false;
        }
        std::memcpy(dst, src, bytes);
        controller->Unlock(to);
        controller->Unlock(from);
        return true;
    }
};
