// CList.cpp (qorOlderLayer)

#include "CList.h"

#include "CLockedListIterator.h"
#include "CMemoryController.h"
#include "CSerializer.h"
#include "UMemoryComparator.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Count, item size and block size, four bytes each. It has to match the fields that
// SaveToStreamOffset writes and LoadFromStreamOffset reads.
const long kHeaderBytes = 12;
const short kBadStream = -36;
const short kNoMemory = -108;

} // namespace

CList::CList(CMemoryController* controller) : CList(100, controller, 0u, 0) {}

CList::CList(CMemoryController* controller, unsigned int itemSize)
    : CList(100, controller, itemSize, 0)
{
}

CList::CList(CMemoryController* controller, unsigned int itemSize, int n)
    : CList(100, controller, itemSize, n)
{
}

CList::CList(int blockSize, CMemoryController* controller) : CList(blockSize, controller, 0u, 0) {}

CList::CList(int blockSize, CMemoryController* controller, unsigned int itemSize)
    : CList(blockSize, controller, itemSize, 0)
{
}

// n only reserves room; the count stays 0. If the allocation fails, mBlock stays null and the next
// add tries again.
CList::CList(int blockSize, CMemoryController* controller, unsigned int itemSize, int n)
{
    InitList(controller, itemSize, static_cast<unsigned int>(blockSize));
    AdjustAllocationList(n);
}

// InitList comes first because CopyList allocates through mController, which here is the other
// list's controller.
CList::CList(CList& other)
{
    InitList(other.GetMemoryController(), other.mItemSize, other.mBlockSize);
    CopyList(other);
}

CList::~CList()
{
    if (mBlock != nullptr)
        mController->Release(mBlock);
    mBlock = nullptr;
    mPin.Clear();
    mAllocated = 0;
    mCount = 0;
}

// Refused while locked, since the pinned block would be released. DisposeList must run before
// CopyList, which forgets the old block without releasing it. The list keeps its own controller.
CList& CList::operator=(CList& other)
{
    if (!IsLocked() && &other != this) {
        DisposeList();
        CopyList(other);
    }
    return *this;
}

bool CList::operator==(CList& other)
{
    return &other == this || CompList(other);
}

CMemoryController* CList::GetMemoryController()
{
    return mController;
}

// Item size and block size survive, so the list can be filled again; one block step is reserved
// ahead.
short CList::Empty()
{
    DisposeList();
    return AdjustAllocationList(0);
}

// Ignored once items exist, because an item's offset is its index times this size.
void CList::SetItemSize(unsigned int itemSize)
{
    if (mCount <= 0)
        mItemSize = itemSize;
}

unsigned int CList::GetItemSize()
{
    return mItemSize;
}

void CList::SetBlockSize(unsigned int blockSize)
{
    mBlockSize = blockSize;
}

// Reserves room for n items beyond the present count, which does not change. The sum is made in
// long and capped so that it cannot overflow int. A locked list refuses, as growing may replace
// the block.
short CList::AllocateItems(int n)
{
    if (IsLocked())
        return kNoMemory;
    return AdjustAllocationList(static_cast<int>(
        std::min<long>(static_cast<long>(mCount) + n, INT_MAX)));
}

int CList::CountItems()
{
    return mCount;
}

// On an empty list kLastItem becomes -1, which the callers' range checks reject.
int CList::_lastIndex(int index)
{
    return index == kLastItem ? mCount - 1 : index;
}

bool CList::SetItem(int index, char* src)
{
    index = _lastIndex(index);
    if (index < 0 || index >= mCount || src == nullptr)
        return false;
    char* items = Lock();
    if (items == nullptr)
        return false;
    std::memcpy(items + static_cast<size_t>(index) * mItemSize, src, mItemSize);
    Unlock();
    return true;
}

bool CList::GetItem(int index, char* dst)
{
    index = _lastIndex(index);
    if (index < 0 || index >= mCount || dst == nullptr)
        return false;
    char* items = Lock();
    if (items == nullptr)
        return false;
    std::memcpy(dst, items + static_cast<size_t>(index) * mItemSize, mItemSize);
    Unlock();
    return true;
}

// Works only while the list is locked and takes no lock itself, so the caller must hold the lock
// for as long as it uses the pointer.
char* CList::GetItemPtr(int index)
{
    index = _lastIndex(index);
    if (mPin.locked == nullptr || index < 0 || index >= mCount)
        return nullptr;
    return mPin.locked + static_cast<size_t>(index) * mItemSize;
}

int CList::AddItems(char* src, int n)
{
    if (n <= 0 || src == nullptr || IsLocked() || mItemSize == 0)
        return -1;
    return AddItemsAt(mCount, src, n);
}

// Returns the index of the first new item, or -1. An index past the end appends, kLastItem
// included. src must lie outside the list, since the block may be replaced before src is read.
int CList::AddItemsAt(int index, char* src, int n)
{
    if (src == nullptr || IsLocked() || mItemSize == 0 || index < 0 || n < 1)
        return -1;
    if (static_cast<long>(mCount) + n > INT_MAX)
        return -1;
    index = std::min(index, mCount);
    if (AdjustAllocationList(mCount + n) != 0)
        return -1;
    char* items = Lock();
    if (items == nullptr)
        return -1;
    const size_t at = static_cast<size_t>(index) * mItemSize;
    const size_t added = static_cast<size_t>(n) * mItemSize;
    const size_t tail = static_cast<size_t>(mCount - index) * mItemSize;
    // With 5 items, adding 3 at index 2 shifts items 2 to 4 to places 5 to 7. Source and target
    // can overlap, hence memmove.
    std::memmove(items + at + added, items + at, tail);
    std::memcpy(items + at, src, added);
    Unlock();
    mCount += n;
    return index;
}

// kLastItem means the last n items: with 5 items and n = 2, removal starts at index 3. A run past
// the end is cut, so index 3 with n = 4 also removes two. The memory stays reserved.
void CList::RemoveItemsAt(int index, int n)
{
    if (IsLocked() || mCount <= 0 || n < 1)
        return;
    if (index == kLastItem)
        index = mCount - n;
    index = std::max(index, 0);
    if (index >= mCount)
        return;
    const int end = static_cast<int>(std::min<long>(static_cast<long>(index) + n, mCount));
    char* items = Lock();
    if (items == nullptr)
        return;
    const size_t size = mItemSize;
    std::memmove(items + index * size, items + end * size, (mCount - end) * size);
    Unlock();
    mCount -= end - index;
}

// Returns the block and, through address, its locked memory. The caller has to unlock and then
// release the block; on failure nothing stays allocated and address is null.
char* CList::_allocTemporary(long bytes, char** address)
{
    *address = nullptr;
    if (bytes > INT_MAX)
        return nullptr;
    char* block = mController->Alloc(static_cast<int>(bytes));
    if (block == nullptr)
        return nullptr;
    *address = mController->Lock(block, 0);
    if (*address == nullptr) {
        mController->Release(block);
        return nullptr;
    }
    return block;
}

bool CList::SwapItems(int a, int b)
{
    if (a < 0 || b < 0 || mCount <= 0)
        return false;
    // Indexes past the end mean the last item, so kLastItem works here without _lastIndex.
    a = std::min(a, mCount - 1);
    b = std::min(b, mCount - 1);
    if (a == b)
        return true;
    char* temporary;
    char* block = _allocTemporary(mItemSize, &temporary);
    if (block == nullptr)
        return false;
    char* items = Lock();
    if (items != nullptr) {
        char* pa = items + static_cast<size_t>(a) * mItemSize;
        char* pb = items + static_cast<size_t>(b) * mItemSize;
        std::memcpy(temporary, pa, mItemSize);
        std::memcpy(pa, pb, mItemSize);
        std::memcpy(pb, temporary, mItemSize);
        Unlock();
    }
    mController->Unlock(block);
    mController->Release(block);
    return items != nullptr;
}

// to is the index the run's first item has after the move. Both positions are clamped so that n
// items fit behind them.
bool CList::MoveItems(int from, int to, int n)
{
    if (from < 0 || to < 0 || n < 1 || n > mCount || IsLocked())
        return false;
    from = std::min(from, mCount - n);
    to = std::min(to, mCount - n);
    if (from == to)
        return true;
    const size_t size = mItemSize;
    const int low = std::min(from, to);
    // Only the stretch covering both places is rewritten. Moving 2 items from 1 to 4 touches 3 + 2
    // = 5 items from index 1: A B C D E becomes C D E A B, with A now at 4.
    const size_t span = static_cast<size_t>(std::abs(to - from) + n) * size;
    char* temporary;
    char* block = _allocTemporary(static_cast<long>(span), &temporary);
    if (block == nullptr)
        return false;
    char* items = Lock();
    if (items != nullptr) {
        char* region = items + low * size;
        std::memcpy(temporary, region, span);
        const size_t run = n * size;
        const size_t shifted = span - run;
        if (from < to) {
            // The items behind the run move down, the run lands after them.
            std::memcpy(region, temporary + run, shifted);
            std::memcpy(region + shifted, temporary, run);
        }
        else {
            std::memcpy(region, temporary + shifted, run);
            std::memcpy(region + run, temporary, shifted);
        }
        Unlock();
    }
    mController->Unlock(block);
    mController->Release(block);
    return items != nullptr;
}

// Linear search by content: the first match wins, and -1 means none. index is counted alongside
// the walk, which hands out pointers only.
int CList::FetchIndexOf(char* item)
{
    if (item == nullptr)
        return -1;
    CLockedListIterator walk(this, -1);
    int index = 0;
    for (char* p = walk.PtrToNext(); p != nullptr; p = walk.PtrToNext(), ++index) {
        if (UMemoryComparator::BlocksAreEqual(p, item, mItemSize))
            return index;
    }
    return -1;
}

void CList::Remove(char* item)
{
    const int index = FetchIndexOf(item);
    if (index >= 0)
        RemoveItemsAt(index, 1);
}

char* CList::Lock()
{
    return mPin.Lock(mController, mBlock);
}

void CList::Unlock()
{
    mPin.Unlock(mController, mBlock);
}

bool CList::IsLocked()
{
    return mPin.IsLocked();
}

long CList::GetStreamSize()
{
    return kHeaderBytes + static_cast<long>(mCount) * mItemSize;
}

long CList::GetStreamDataOffset()
{
    return GetStreamSize() - static_cast<long>(mCount) * mItemSize;
}

short CList::SaveToStream(char* dst)
{
    int bytes;
    return SaveToStreamOffset(dst, &bytes);
}

// dst needs GetStreamSize() bytes. bytes receives 12 for an empty list or when the items cannot be
// locked, otherwise the header plus the items.
short CList::SaveToStreamOffset(char* dst, int* bytes)
{
    char* cursor = dst;
    CSerializer out(&cursor);
    out << mCount << mItemSize << mBlockSize;
    *bytes = static_cast<int>(kHeaderBytes);
    const long data = static_cast<long>(mCount) * mItemSize;
    if (data == 0)
        return 0;
    // A lock that is already held is used as it is, so the caller's pin is still in place
    // afterwards.
    const bool lockHere = !IsLocked();
    char* items = lockHere ? Lock() : mPin.locked;
    if (items == nullptr)
        return kNoMemory;
    out.Write(items, static_cast<int>(data));
    if (lockHere)
        Unlock();
    *bytes = static_cast<int>(kHeaderBytes + data);
    return 0;
}

short CList::LoadFromStream(char* src)
{
    return LoadFromStream(src, kTrustedLength);
}

short CList::LoadFromStreamOffset(char* src, int* bytes)
{
    return LoadFromStreamOffset(src, kTrustedLength, bytes);
}

short CList::LoadFromStream(char* src, long length)
{
    int bytes;
    return LoadFromStreamOffset(src, length, &bytes);
}

// The header is checked before the old content is dropped. After that, a failed allocation or lock
// leaves an empty list with the stream's item and block size.
short CList::LoadFromStreamOffset(char* src, long length, int* bytes)
{
    *bytes = 0;
    if (src == nullptr || length < kHeaderBytes)
        return kBadStream;
    char* cursor = src;
    CSerializer in(&cursor);
    int count;
    unsigned int itemSize, blockSize;
    in >> count >> itemSize >> blockSize;
    // An int count times a 32-bit size fits in the 64-bit long. With length 100, 88 bytes remain
    // after the header: 11 items of 8 bytes fit, while 12 need 96 and give -36.
    const long data = static_cast<long>(count) * itemSize;
    // Items of no size cannot be stored by any list; a count of them would be empty work.
    if (count < 0 || blockSize == 0 || (count > 0 && itemSize == 0) ||
        data > length - kHeaderBytes || data > INT_MAX)
        return kBadStream;

    DisposeList();
    InitList(mController, itemSize, blockSize);
    *bytes = static_cast<int>(kHeaderBytes);
    // Outside bytes reserve only what they hold: a whole step of a stream's block size could
    // ask for far more memory than the stream is long.
    const short result = length == kTrustedLength ? AdjustAllocationList(count) : _reserve(data);
    if (result != 0)
        return result;
    char* items = Lock();
    if (items == nullptr)
        return kNoMemory;
    // Set only once the memory is pinned, so a failure above cannot leave a count without items.
    mCount = count;
    in.Read(items, static_cast<int>(data));
    Unlock();
    *bytes = static_cast<int>(kHeaderBytes + data);
    return 0;
}

// Overwrites mBlock without releasing it; a list that owns a block has to go through DisposeList
// first.
void CList::InitList(CMemoryController* controller, unsigned int itemSize, unsigned int blockSize)
{
    mController = controller;
    mItemSize = itemSize;
    mBlockSize = blockSize;
    mBlock = nullptr;
    mPin.Clear();
    mAllocated = 0;
    mCount = 0;
}

short CList::AdjustAllocationList(int n)
{
    // A step of 0 is outside the contract; it reserves one item per step instead of dividing
    // by zero.
    const long step = std::max<long>(mBlockSize, 1);
    // Rounds up to the step beyond n: with a step of 100, n = 99 asks for 100 items and n = 100
    // for 200, which leaves room for at least one more.
    return _reserve(step * (n / step + 1) * static_cast<long>(mItemSize));
}

// Makes the block hold at least `needed` bytes, carrying the old bytes over.
short CList::_reserve(long needed)
{
    if (needed > INT_MAX - 4)
        return kNoMemory;
    // mAllocated counts bytes, so it stays right when the item size changes. A block that is large
    // enough is kept, not shrunk.
    if (mBlock != nullptr && needed <= static_cast<long>(mAllocated))
        return 0;
    char* block = mController->Alloc(static_cast<int>(needed));
    if (block == nullptr) {
        // A controller error of 0 is replaced, or callers would take the failure for success.
        const short error = mController->Error();
        return error != 0 ? error : kNoMemory;
    }
    if (mBlock != nullptr) {
        // The old block is released only after this copy succeeds, so a failure leaves the list
        // intact.
        if (!CBlockPin::CopyBlock(mController, block, mBlock, mAllocated)) {
            mController->Release(block);
            return kNoMemory;
        }
        mController->Release(mBlock);
    }
    mBlock = block;
    mAllocated = static_cast<unsigned int>(needed);
    return 0;
}

void CList::DisposeList()
{
    if (mBlock != nullptr)
        mController->Release(mBlock);
    mBlock = nullptr;
    mPin.Clear();
    mAllocated = 0;
    mCount = 0;
}

// Expects this list to own no block, as InitList drops the pointer. The count is set only when
// both sides could be locked; on failure the list is empty but already has the other's sizes.
void CList::CopyList(CList& other)
{
    InitList(mController, other.mItemSize, other.mBlockSize);
    if (AdjustAllocationList(other.mCount) != 0)
        return;
    const size_t data = static_cast<size_t>(other.mCount) * other.mItemSize;
    if (data == 0)
        return;
    const bool lockOther = !other.IsLocked();
    char* from = lockOther ? other.Lock() : other.mPin.locked;
    char* to = Lock();
    if (from != nullptr && to != nullptr) {
        std::memcpy(to, from, data);
        mCount = other.mCount;
    }
    if (to != nullptr)
        Unlock();
    if (lockOther && from != nullptr)
        other.Unlock();
}

// Block size and reserved room do not matter: equal item size, count and content are enough. Each
// lock is undone only if it was obtained.
bool CList::CompList(CList& other)
{
    if (mItemSize != other.mItemSize || mCount != other.mCount)
        return false;
    if (mCount == 0 || mItemSize == 0)
        return true;
    char* a = Lock();
    char* b = other.Lock();
    bool equal = a != nullptr && b != nullptr;
    for (int i = 0; equal && i < mCount; ++i) {
        const size_t at = static_cast<size_t>(i) * mItemSize;
        equal = UMemoryComparator::BlocksAreEqual(a + at, b + at, mItemSize);
    }
    if (b != nullptr)
        other.Unlock();
    if (a != nullptr)
        Unlock();
    return equal;
}
