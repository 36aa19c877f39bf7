// CFIFO.cpp (qorOlderLayer)

#include "CFIFO.h"

#include <cstdint>
#include <cstring>

// Keeps a CList newest first and limits its length as items are inserted: items enter and leave at
// index 0, and the one at kLastItem makes room. A bound of -1 means no limit. Changing the bound
// does not trim the items already held.
CFIFO::CFIFO(CMemoryController* controller) : CList(controller) {}

CFIFO::CFIFO(CMemoryController* controller, unsigned int itemSize) : CList(controller, itemSize) {}

CFIFO::CFIFO(CMemoryController* controller, unsigned int itemSize, int n)
    : CList(controller, itemSize, n), mMaxItems(n)
{
}

CFIFO::CFIFO(CFIFO& other) : CList(other) {}

CFIFO::~CFIFO() = default;

CFIFO& CFIFO::operator=(CFIFO& other)
{
    if (!IsLocked() && &other != this)
        CopyFIFO(other);
    return *this;
}

void CFIFO::CopyFIFO(CFIFO& other)
{
    mMaxItems = other.mMaxItems;
    CList::operator=(other);
}

void CFIFO::InitFIFO(int max)
{
    mMaxItems = max;
}

void CFIFO::SetMaxItems(int max)
{
    mMaxItems = max;
}

int CFIFO::GetMaxItems()
{
    return mMaxItems;
}

short CFIFO::InsertItem(char* src, char* dropped)
{
    // With a bound of 3 and 3 items held, one is removed first, so the count is 3 again after the
    // add. The second count test keeps the removal off an empty list.
    if (mMaxItems != -1 && CountItems() >= mMaxItems && CountItems() > 0) {
        if (dropped != nullptr)
            GetItem(kLastItem, dropped);
        RemoveItemsAt(kLastItem, 1);
    }
    return AddItemsAt(0, src, 1) < 0 ? -108 : 0;
}

bool CFIFO::ExtractItem(char* dst)
{
    if (!GetItem(0, dst))
        return false;
    RemoveItemsAt(0, 1);
    return true;
}

long CFIFO::GetStreamSize()
{
    return CList::GetStreamSize() + 4;
}

short CFIFO::SaveToStream(char* dst)
{
    const int32_t max = mMaxItems;
    std::memcpy(dst, &max, 4);
    return CList::SaveToStream(dst + 4);
}

short CFIFO::LoadFromStream(char* src)
{
    return LoadFromStream(src, kTrustedLength);
}

short CFIFO::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < 4)
        return -36;
    int32_t max;
    std::memcpy(&max, src, 4);
    // The bound is stored only once the list has loaded, so a failed load keeps the old one.
    const short result = CList::LoadFromStream(src + 4, length - 4);
    if (result == 0)
        mMaxItems = max;
    return result;
}
