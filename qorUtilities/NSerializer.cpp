// NSerializer.cpp (qorUtilities)

#include "NSerializer.h"

#include <cstring>

void NSerializer::Write(const void* source, unsigned int count)
{
    if (count > 0)
        std::memcpy(*mCursor, source, count);
    *mCursor += count;
}

void NSerializer::Read(void* destination, unsigned int count)
{
    if (count > 0)
        std::memcpy(destination, *mCursor, count);
    *mCursor += count;
}
