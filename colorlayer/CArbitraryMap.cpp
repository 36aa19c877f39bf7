// CArbitraryMap.cpp (qorOlderLayer)

#include "CArbitraryMap.h"

#include "CMemoryController.h"
#include "CSerializer.h"

#include <climits>
#include <cstring>

namespace {

// Keeps a list of 256-byte lookup curves back to back in one block obtained from a memory
// controller. The block is reached through an address that Lock gives and Unlock ends, so the
// methods size the block first, then lock, move or copy bytes, and unlock. mCount is the number of
// curves in use, while mAllocated is the capacity in bytes and may be larger. The stream form is
// the count followed by the raw curves.
const long kCurveBytes = 256;
const short kNoMemory = -108;
const short kBadStream = -36;

} // namespace

CArbitraryMap::CArbitraryMap(CMemoryController* controller)
{
    InitMap(controller);
}

CArbitraryMap::CArbitraryMap(CMemoryController* controller, std::string)
{
    InitMap(controller);
}

// If the allocation fails the count stays 0, so Reset finds no curve to fill and the map is simply
// empty.
CArbitraryMap::CArbitraryMap(CMemoryController* controller, long n)
{
    InitMap(controller);
    AdjustAllocationMap(n);
    Reset(kAllCurves, 0, 255);
}

CArbitraryMap::CArbitraryMap(CArbitraryMap& other)
{
    CopyMap(other);
}

CArbitraryMap::~CArbitraryMap()
{
    DisposeMap();
}

// Overwrites the block pointer without releasing it, so a map that owns a block must go through
// DisposeMap instead.
void CArbitraryMap::InitMap(CMemoryController* controller)
{
    mController = controller;
    mBlock = nullptr;
    mPin.Clear();
    mAllocated = 0;
    mCount = 0;
}

short CArbitraryMap::AdjustAllocationMap(long n)
{
    // The limit keeps the curves plus the 4-byte stream count within an int: at most 8388607
    // curves.
    if (n < 0 || n > (INT_MAX - 4) / kCurveBytes)
        return kNoMemory;
    const long needed = kCurveBytes * n;
    if (mBlock == nullptr) {
        char* block = mController->Alloc(static_cast<int>(needed));
        if (block == nullptr) {
            const short error = mController->Error();
            return error != 0 ? error : kNoMemory;
        }
        mBlock = block;
        mAllocated = needed;
    }
    else if (needed > mAllocated) {
        // Capacity only grows here: going from 5 curves to 3 keeps the 1280 bytes, and going back
        // to 5 needs no controller call.
        if (!mController->SetSize(mBlock, static_cast<int>(needed))) {
            const short error = mController->Error();
            return error != 0 ? error : kNoMemory;
        }
        mAllocated = needed;
    }
    // Set only after the memory is there, so a failure leaves the old count. Curves gained this
    // way have no defined content until the caller fills them.
    mCount = static_cast<int>(n);
    return 0;
}

char* CArbitraryMap::Lock()
{
    return mPin.Lock(mController, mBlock);
}

void CArbitraryMap::Unlock()
{
    mPin.Unlock(mController, mBlock);
}

bool CArbitraryMap::IsLocked()
{
    return mPin.IsLocked();
}

int CArbitraryMap::CountCurves()
{
    return mCount;
}

// Returns null unless the map is locked, and the pointer is good only while the lock lasts.
// kAllCurves yields the first curve; an empty map yields null for any index.
unsigned char* CArbitraryMap::GetCurve(short i)
{
    if (mPin.locked == nullptr)
        return nullptr;
    int index = i == kLastCurve ? mCount - 1 : (i == kAllCurves ? 0 : i);
    if (index < 0 || index >= mCount)
        return nullptr;
    return reinterpret_cast<unsigned char*>(mPin.locked + kCurveBytes * index);
}

void CArbitraryMap::_fill(unsigned char* curve, short a, short b)
{
    const int steps = b - a + 1;
    for (int j = 0; j < 256; ++j) {
        // The factor is 1/256 and the 0.5 rounds to nearest. For 0 to 255, steps is 256 and each
        // entry equals its own index, the identity curve given to new curves.
        const double value = steps * 0.00390625 * j + 0.5;
        curve[j] = static_cast<unsigned char>(static_cast<long long>(value) & 0xff);
    }
}

void CArbitraryMap::Reset(short i, short a, short b)
{
    if (Lock() == nullptr)
        return;
    if (i == kAllCurves) {
        for (int k = 0; k < mCount; ++k)
            _fill(reinterpret_cast<unsigned char*>(mPin.locked + kCurveBytes * k), a, b);
    }
    else {
        const int index = i == kLastCurve ? mCount - 1 : i;
        if (index >= 0 && index < mCount)
            _fill(reinterpret_cast<unsigned char*>(mPin.locked + kCurveBytes * index), a, b);
    }
    Unlock();
}

short CArbitraryMap::AddCurveAt(short i)
{
    if (i < 0)
        return kNoMemory;
    const int old = mCount;
    // Grows before anything moves, so a failure leaves the existing curves as they were.
    const short grown = AdjustAllocationMap(old + 1L);
    if (grown != 0)
        return grown;
    if (i == kLastCurve || i >= old) {
        Reset(kLastCurve, 0, 255);
        return 0;
    }
    char* curves = Lock();
    if (curves == nullptr) {
        mCount = old;
        return kNoMemory;
    }
    // Opens a gap at i. With 4 curves and i = 1, 768 bytes move from offset 256 to 512; the ranges
    // overlap, hence memmove.
    std::memmove(curves + kCurveBytes * (i + 1), curves + kCurveBytes * i,
                 kCurveBytes * (old - i));
    Unlock();
    // Slot i still holds the curve that was moved up, so it is overwritten with the identity.
    // Reset takes its own lock, which is why the one above is ended first.
    Reset(i, 0, 255);
    return 0;
}

// An index outside the map removes nothing and still returns 0.
short CArbitraryMap::RemoveCurve(short i)
{
    const int index = i == kLastCurve ? mCount - 1 : i;
    if (index < 0 || index >= mCount)
        return 0;
    char* curves = Lock();
    if (curves == nullptr)
        return kNoMemory;
    // Closes the gap: removing curve 1 of 4 moves 512 bytes down by 256, and removing the last
    // moves none. The capacity stays for later growth.
    std::memmove(curves + kCurveBytes * index, curves + kCurveBytes * (index + 1),
                 kCurveBytes * (mCount - index - 1));
    Unlock();
    --mCount;
    return 0;
}

// Starts from InitMap, so this map must not own a block on entry. It also takes over the other
// map's controller, and ends up empty if memory or either lock fails.
void CArbitraryMap::CopyMap(CArbitraryMap& other)
{
    InitMap(other.mController);
    if (AdjustAllocationMap(other.mCount) != 0) {
        mCount = 0;
        return;
    }
    if (mCount == 0)
        return;
    char* to = Lock();
    char* from = other.Lock();
    if (to != nullptr && from != nullptr)
        std::memcpy(to, from, kCurveBytes * mCount);
    else
        mCount = 0;
    if (from != nullptr)
        other.Unlock();
    if (to != nullptr)
        Unlock();
}

CArbitraryMap& CArbitraryMap::operator=(CArbitraryMap& other)
{
    // A locked map is left unchanged, since disposing would release a block whose address is in
    // use. Self-assignment must be skipped because DisposeMap would destroy the source.
    if (!IsLocked() && &other != this) {
        DisposeMap();
        CopyMap(other);
    }
    return *this;
}

bool CArbitraryMap::operator==(CArbitraryMap& other)
{
    return &other == this || CompMap(other);
}

bool CArbitraryMap::CompMap(CArbitraryMap& other)
{
    if (mCount != other.mCount)
        return false;
    // Two empty maps are equal without locking, as neither need have a block.
    if (mCount == 0)
        return true;
    char* a = Lock();
    char* b = other.Lock();
    // A failed lock on either side counts as unequal.
    const bool equal = a != nullptr && b != nullptr && std::memcmp(a, b, kCurveBytes * mCount) == 0;
    if (b != nullptr)
        other.Unlock();
    if (a != nullptr)
        Unlock();
    return equal;
}

void CArbitraryMap::DisposeMap()
{
    if (mBlock != nullptr)
        mController->Release(mBlock);
    // Clears the released pointer but keeps the controller, so the map can be filled again.
    InitMap(mController);
}

long CArbitraryMap::GetStreamSize()
{
    return 4 + kCurveBytes * mCount;
}

// The caller provides at least GetStreamSize() bytes at dst, for example 772 for 3 curves.
short CArbitraryMap::SaveToStream(char* dst)
{
    char* curves = Lock();
    if (curves == nullptr)
        return kNoMemory;
    char* cursor = dst;
    CSerializer out(&cursor);
    out << mCount;
    out.Write(curves, static_cast<int>(kCurveBytes * mCount));
    Unlock();
    return 0;
}

short CArbitraryMap::LoadFromStream(char* src)
{
    return LoadFromStream(src, kTrustedLength);
}

short CArbitraryMap::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < 4)
        return kBadStream;
    char* cursor = src;
    CSerializer in(&cursor);
    int count;
    in >> count;
    // Checked before the map is touched: a length of 516 admits 2 curves, while a count of 3 needs
    // 768 bytes after the header and is refused.
    if (count < 0 || kCurveBytes * count > length - 4)
        return kBadStream;
    const int old = mCount;
    const short grown = AdjustAllocationMap(count);
    if (grown != 0)
        return grown;
    char* curves = Lock();
    if (curves == nullptr) {
        mCount = old;
        return kNoMemory;
    }
    in.Read(curves, static_cast<int>(kCurveBytes * count));
    Unlock();
    return 0;
}
