// NSharedMemory.h (qorUtilities)
// A named block of memory shared between processes; this object creates and removes it.

#pragma once

#ifndef QOR_UT_COLOR_BUILD

#include "NBaseObject.h"

#include <cstdint>
#include <string>

namespace Poco { class SharedMemory; }

class NSharedMemory : public NBaseObject
{
public:
    // A null or empty name, or a block that cannot be opened, gives an object without a block.
    NSharedMemory(const char* name, int32_t size);
    NSharedMemory(const wchar_t* name, int32_t size);
    NSharedMemory(const std::string& name, int32_t size);
    NSharedMemory(const NSharedMemory&) = delete;
    NSharedMemory& operator=(const NSharedMemory&) = delete;
    ~NSharedMemory() override;

    // The bounds of the block; both throw the integer -1 without a block.
    char* Begin() const;
    char* End() const;

private:
    void _open(const std::string& name, int32_t size);

    Poco::SharedMemory* _memory = nullptr;
};

#endif
