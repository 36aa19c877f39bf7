// NMap.h (qorColor)
// The tone-curve table of a channel filter or a coloration filter: 65536 signed 32-bit entries.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class NMap
{
public:
    static constexpr size_t kEntries = 65536;

    NMap() = default;
    NMap(const NMap& other);
    NMap& operator=(const NMap& other);
    virtual ~NMap() = default;

    // Allocates the table when there is none and fills it with the identity.
    void Prepare();
    void Release();
    int32_t* Table() const { return mTable.get(); }
    size_t Length() const { return mLength; }

private:
    size_t mLength = 0;
    std::unique_ptr<int32_t[]> mTable;
};
