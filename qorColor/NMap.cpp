// NMap.cpp (qorColor)

#include "NMap.h"

#include <algorithm>

// Copies, fills and frees a table of kEntries integers that is allocated only when needed; the
// byte length is nonzero exactly while a table is held, and a copy owns its own table.
NMap::NMap(const NMap& other)
{
    *this = other;
}

NMap& NMap::operator=(const NMap& other)
{
    if (this == &other)
        return *this;
    // Copying from an empty object frees the target's table too.
    if (!other.mTable) {
        Release();
        return *this;
    }
    if (!mTable)
        mTable.reset(new int32_t[kEntries]);
    mLength = kEntries * sizeof(int32_t);
    std::copy(other.mTable.get(), other.mTable.get() + kEntries, mTable.get());
    return *this;
}

void NMap::Prepare()
{
    if (!mTable)
        mTable.reset(new int32_t[kEntries]);
    mLength = kEntries * sizeof(int32_t);
    for (size_t i = 0; i < kEntries; ++i)
        mTable[i] = static_cast<int32_t>(i);
}

void NMap::Release()
{
    mTable.reset();
    mLength = 0;
}
