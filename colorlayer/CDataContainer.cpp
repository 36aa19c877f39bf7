// CDataContainer.cpp (qorOlderLayer)

#include "CDataContainer.h"

#include "CBlockPin.h"

#include "CMemoryController.h"
#include "CSerializer.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Packs tagged, named elements end to end in one controller block and finds them by walking from
// the start, each step being the size worked out from the element's own header. Adding and
// replacing share one path: find an offset, grow the block if needed, lock it, shift the tail,
// write the element, then update mUsed. Access by name first turns the name into a number and then
// uses the numbered lookup. Growth may move the block, so positions are kept as offsets across
// _growTo. Loading keeps just the leading elements that fit, so later walks end at mUsed.
const short kNotFound = -192;
const short kNoMemory = -108;
const short kBadStream = -36;
// Capacity comes in multiples of this, so a run of small inserts seldom has to allocate and copy.
const unsigned int kStep = 10240;

// A C-string name as a Pascal string of its first (strlen modulo 256) bytes.
struct PascalName
{
    explicit PascalName(char const* text)
    {
        // A 300-byte text keeps its first 44 bytes and a 256-byte one becomes empty. Null gives
        // the empty name too, so the char overloads never pass a null name on.
        const size_t n = text != nullptr ? std::strlen(text) % 256 : 0;
        bytes[0] = static_cast<unsigned char>(n);
        if (n != 0)
            std::memcpy(bytes + 1, text, n);
    }
    unsigned char bytes[256];
};

// Turns 5 into 6 and leaves 6 alone. Name fields and whole elements are padded this way, which
// keeps each element at an even offset.
unsigned long evenUp(unsigned long n)
{
    return (n + 1) & ~1ul;
}

// Compares the length bytes first, so memcmp never reads past the end of either name. The match is
// exact, case included.
bool sameName(const unsigned char* a, const unsigned char* b)
{
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

// Copies the bytes out because a field inside an element may sit at an offset that is not a
// multiple of 4, where a direct 32-bit load could be misaligned.
template <class T>
T nativeAt(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

} // namespace

CDataContainer::CDataContainer(CMemoryController* controller)
{
    // InitContainer is virtual, but during construction this class's version runs, not an override
    // in a derived class.
    InitContainer(controller, nullptr);
}

CDataContainer::CDataContainer(CMemoryController* controller, unsigned char const* name)
{
    InitContainer(controller, name);
}

CDataContainer::CDataContainer(CMemoryController* controller, char const* name)
{
    PascalName pascal(name);
    InitContainer(controller, pascal.bytes);
}

CDataContainer::CDataContainer(CDataContainer* other)
{
    // Starts empty; the assignment then copies the elements into a block of its own, so the two
    // containers share a controller but no element bytes.
    InitContainer(other->mController, nullptr);
    *this = *other;
}

CDataContainer::~CDataContainer()
{
    DisposeContainer();
}

void CDataContainer::InitContainer(CMemoryController* controller, unsigned char const* name)
{
    mController = controller;
    std::memset(mName, 0, sizeof mName);
    // Length byte and text come to 256 bytes at most, exactly the size of mName.
    if (name != nullptr)
        std::memcpy(mName, name, name[0] + 1u);
    mBlock = nullptr;
    mLocked = nullptr;
    mAllocated = 0;
    mUsed = 0;
    mLockCount = 0;
}

CDataContainer& CDataContainer::operator=(CDataContainer const& other)
{
    if (&other == this)
        return *this;
    // Must run before mController is replaced, because the old block has to go back to the
    // controller it came from. If the allocation below fails, the container stays empty under its
    // new name.
    DisposeContainer();
    mController = other.mController;
    std::memcpy(mName, other.mName, sizeof mName);
    if (other.mUsed == 0 || other.mBlock == nullptr)
        return *this;
    if (AdjustAllocationContainer(other.mUsed) != 0)
        return *this;
    // The source is const and Lock is not, so its block is locked directly at its controller.
    char* from = other.mController->Lock(other.mBlock, 0);
    char* to = Lock();
    if (from != nullptr && to != nullptr) {
        std::memcpy(to, from, other.mUsed);
        mUsed = other.mUsed;
    }
    if (to != nullptr)
        Unlock();
    if (from != nullptr)
        other.mController->Unlock(other.mBlock);
    return *this;
}

// Compares element bytes only: names, controllers and capacity play no part, and two empty
// containers are equal. Element order matters. Pad bytes are compared too, which works because
// SetElementComponents zeroes them.
bool CDataContainer::operator==(CDataContainer const& other)
{
    if (mUsed != other.mUsed)
        return false;
    if (mUsed == 0)
        return true;
    char* a = mController->Lock(mBlock, 0);
    char* b = other.mController->Lock(other.mBlock, 0);
    const bool equal = a != nullptr && b != nullptr && std::memcmp(a, b, mUsed) == 0;
    if (b != nullptr)
        other.mController->Unlock(other.mBlock);
    if (a != nullptr)
        mController->Unlock(mBlock);
    return equal;
}

void CDataContainer::GetName(unsigned char* dst)
{
    std::memcpy(dst, mName, mName[0] + 1u);
}

CMemoryController* CDataContainer::GetMemoryController()
{
    return mController;
}

short CDataContainer::Empty()
{
    DisposeContainer();
    return 0;
}

bool CDataContainer::IsEmpty()
{
    return mUsed == 0;
}

// Resets all but controller and name, so the container can be filled again. Pointers from earlier
// Lock calls end here, and the lock count drops to 0 whatever its depth.
void CDataContainer::DisposeContainer()
{
    if (mBlock != nullptr) {
        // One controller unlock is enough for any depth, since Lock goes to the controller only
        // when the count leaves 0.
        if (mLockCount > 0)
            mController->Unlock(mBlock);
        mController->Release(mBlock);
    }
    mBlock = nullptr;
    mLocked = nullptr;
    mAllocated = 0;
    mUsed = 0;
    mLockCount = 0;
}

short CDataContainer::AdjustAllocationContainer(unsigned int n)
{
    return _growTo(n);
}

// Makes the block hold more than `bytes`, in whole steps; a locked container is re-locked on
// the new block.
short CDataContainer::_growTo(unsigned long bytes)
{
    // Gives 10240 for 0 and for 10239 bytes, but 20480 for 10240, so capacity stays above the
    // count asked for.
    const unsigned long needed = (bytes / kStep + 1) * kStep;
    // Alloc takes an int, so larger requests are refused before the cast could change their value.
    if (needed > static_cast<unsigned long>(INT_MAX - 4))
        return kNoMemory;
    if (mBlock != nullptr && needed <= mAllocated)
        return 0;
    char* block = mController->Alloc(static_cast<int>(needed));
    if (block == nullptr) {
        const short error = mController->Error();
        return error != 0 ? error : kNoMemory;
    }
    if (mBlock != nullptr) {
        // The old block is released only after the copy has succeeded; a failure leaves the
        // container as it was.
        if (!CBlockPin::CopyBlock(mController, block, mBlock, mUsed)) {
            mController->Release(block);
            return kNoMemory;
        }
        if (mLockCount > 0)
            mController->Unlock(mBlock);
        mController->Release(mBlock);
    }
    mBlock = block;
    mAllocated = static_cast<unsigned int>(needed);
    // The lock count carries over, but holders of the old pointer must fetch it again. A first
    // block made while the count is already above 0 is locked here as well.
    if (mLockCount > 0)
        mLocked = mController->Lock(mBlock, 0);
    return 0;
}

// Nested calls raise the count and return the same pointer. The count rises even when the result
// is null, so such a call needs its Unlock too.
char* CDataContainer::Lock()
{
    if (mLockCount++ == 0 && mBlock != nullptr)
        mLocked = mController->Lock(mBlock, 0);
    return mLocked;
}

void CDataContainer::Unlock()
{
    // A surplus Unlock is ignored, which keeps the count from going negative.
    if (mLockCount <= 0)
        return;
    if (--mLockCount == 0) {
        if (mBlock != nullptr)
            mController->Unlock(mBlock);
        mLocked = nullptr;
    }
}

bool CDataContainer::IsLocked()
{
    return mLockCount != 0;
}

unsigned int CDataContainer::GetElementTag(char* element)
{
    return nativeAt<uint32_t>(element);
}

short CDataContainer::GetElementId(char* element)
{
    return nativeAt<int16_t>(element + 4);
}

unsigned char* CDataContainer::GetElementName(char* element)
{
    return reinterpret_cast<unsigned char*>(element + 6);
}

unsigned int CDataContainer::GetElementSize(char* element)
{
    // The padded name field, length byte included: a 4-byte name takes 6 bytes, which puts the
    // size word at offset 12.
    const unsigned long f = evenUp(static_cast<unsigned char>(element[6]) + 1ul);
    return nativeAt<uint32_t>(element + 6 + f);
}

char* CDataContainer::GetElementData(char* element)
{
    const unsigned long f = evenUp(static_cast<unsigned char>(element[6]) + 1ul);
    // The fixed 10 bytes are the tag (4), the id (2) and the size word (4).
    return element + 10 + f;
}

unsigned int CDataContainer::CalculateElementSize(char* element)
{
    return static_cast<unsigned int>(
        CalculateElementSize(GetElementName(element), GetElementSize(element)));
}

// Counts the header and all padding: a 4-byte name with 5 data bytes gives 10 + 6 + 5 = 21,
// rounded up to 22. A null name counts as an empty one and still takes 2 bytes.
unsigned long CDataContainer::CalculateElementSize(unsigned char const* name, unsigned int m)
{
    const unsigned long n = name != nullptr ? name[0] : 0;
    return evenUp(10 + evenUp(n + 1) + m);
}

void CDataContainer::SetElementComponents(char* at, unsigned int tag, short id,
                                          unsigned char const* name, char* data, unsigned int m)
{
    const unsigned long size = CalculateElementSize(name, m);
    // Zeroes the pad bytes, and makes a null name read back as length 0 and null data as zeros.
    std::memset(at, 0, size);
    const uint32_t tagWord = tag;
    const int16_t idWord = id;
    std::memcpy(at, &tagWord, 4);
    std::memcpy(at + 4, &idWord, 2);
    if (name != nullptr)
        std::memcpy(at + 6, name, name[0] + 1u);
    const uint32_t sizeWord = m;
    std::memcpy(at + 6 + evenUp((name != nullptr ? name[0] : 0) + 1ul), &sizeWord, 4);
    // GetElementData works from the stored name length, so the name must be in place by now.
    if (data != nullptr && m != 0)
        std::memcpy(GetElementData(at), data, m);
}

// Walks the elements: the offset of the one with that tag and id that is number `index`, or,
// with a name, the first of that tag and id with the name (its number in *found). -1 when
// none, or when the block cannot be locked.
long CDataContainer::_walk(unsigned int tag, short id, int index, unsigned char const* name,
                           int* found)
{
    char* block = Lock();
    if (block == nullptr || mController->Error() != 0) {
        Unlock();
        return -1;
    }
    long result = -1;
    int count = 0;
    // Each step depends on the stored name length and data size, so one wrong header would
    // misplace all the elements behind it.
    for (unsigned long at = 0; at < mUsed; at += CalculateElementSize(block + at)) {
        char* element = block + at;
        if (GetElementTag(element) != tag || GetElementId(element) != id)
            continue;
        // Counted before the name is tested, so a named hit on the third element of its tag and id
        // reports number 3.
        ++count;
        const bool hit = name != nullptr ? sameName(GetElementName(element), name)
                                         : count == index;
        if (hit) {
            result = static_cast<long>(at);
            break;
        }
    }
    if (found != nullptr)
        *found = result >= 0 ? count : 0;
    Unlock();
    return result;
}

// Numbers start at 1. Zero, a negative number or one past the last match gives -1.
long CDataContainer::FindElementOffset(unsigned int tag, short id, int index)
{
    if (index < 1 || mUsed == 0)
        return -1;
    return _walk(tag, id, index, nullptr, nullptr);
}

long CDataContainer::_findNamed(unsigned int tag, short id, unsigned char const* name,
                                int* index)
{
    if (mUsed == 0 || name == nullptr) {
        *index = 0;
        return -1;
    }
    return _walk(tag, id, 0, name, index);
}

long CDataContainer::FindLastElementOffset(unsigned int tag, short id, int* count)
{
    *count = CountItems(tag, id);
    return -1;
}

int CDataContainer::CountItems()
{
    return CountItems(0, 0) ;
}

int CDataContainer::CountItems(unsigned int tag, short id)
{
    if (mUsed == 0)
        return 0;
    char* block = Lock();
    if (block == nullptr || mController->Error() != 0) {
        Unlock();
        return 0;
    }
    // Tag 0 together with id 0 selects all elements, which is how the overload without arguments
    // counts them.
    const bool every = tag == 0 && id == 0;
    int count = 0;
    for (unsigned long at = 0; at < mUsed; at += CalculateElementSize(block + at)) {
        if (every || (GetElementTag(block + at) == tag && GetElementId(block + at) == id))
            ++count;
    }
    Unlock();
    return count;
}

// The index goes both ways. If it names an existing element of this tag and id, the new one goes
// in front and takes its number: with three of them, 2 turns the old second into the third. Other
// values append at the end of the block and report the count plus 1, here 4.
short CDataContainer::InsertElement(unsigned int tag, short id, unsigned char const* name,
                                    char* data, unsigned int m, int* index)
{
    const unsigned long size = CalculateElementSize(name, m);
    unsigned long at = mUsed;
    if (mBlock == nullptr || mUsed == 0) {
        at = 0;
        *index = 1;
    }
    else {
        const long found = *index >= 1 ? FindElementOffset(tag, id, *index) : -1;
        if (found >= 0)
            at = static_cast<unsigned long>(found);
        else
            *index = CountItems(tag, id) + 1;
    }
    // mUsed has 32 bits, so a total that would not fit is refused before anything moves.
    if (mUsed + size > UINT32_MAX)
        return kNoMemory;
    const short grown = _growTo(mUsed + size);
    if (grown != 0)
        return grown;
    char* block = Lock();
    const short error = mController->Error();
    if (block == nullptr || error != 0) {
        Unlock();
        return error != 0 ? error : kNoMemory;
    }
    // Opens a gap for the new element. The ranges can overlap, hence memmove; when appending, 0
    // bytes move.
    std::memmove(block + at + size, block + at, mUsed - at);
    SetElementComponents(block + at, tag, id, name, data, m);
    Unlock();
    // Raised last, so a failure above leaves the stored elements and their count unchanged.
    mUsed += static_cast<unsigned int>(size);
    return 0;
}

short CDataContainer::AddItem(unsigned int tag, short id, char const* name, char* data,
                              unsigned int m, int* index)
{
    PascalName pascal(name);
    return AddItem(tag, id, pascal.bytes, data, m, index);
}

short CDataContainer::AddItem(unsigned int tag, short id, unsigned char const* name, char* data,
                              unsigned int m, int* index)
{
    // No element has number 0, so InsertElement appends.
    int at = 0;
    const short result = InsertElement(tag, id, name, data, m, &at);
    if (result == 0 && index != nullptr)
        *index = at;
    return result;
}

short CDataContainer::AddItemAt(unsigned int tag, short id, char const* name, char* data,
                                unsigned int m, int* index)
{
    PascalName pascal(name);
    return AddItemAt(tag, id, pascal.bytes, data, m, index);
}

short CDataContainer::AddItemAt(unsigned int tag, short id, unsigned char const* name,
                                char* data, unsigned int m, int* index)
{
    if (index == nullptr)
        return AddItem(tag, id, name, data, m, nullptr);
    return InsertElement(tag, id, name, data, m, index);
}

short CDataContainer::ReplaceItem(unsigned int tag, short id, char const* name, char* data,
                                  unsigned int m, int index)
{
    PascalName pascal(name);
    return ReplaceItem(tag, id, pascal.bytes, data, m, index);
}

// The new element keeps the place and number of the old one, while both name and data are
// replaced. A null name leaves it with an empty one.
short CDataContainer::ReplaceItem(unsigned int tag, short id, unsigned char const* name,
                                  char* data, unsigned int m, int index)
{
    const long found = FindElementOffset(tag, id, index);
    if (found < 0)
        return kNotFound;
    const unsigned long at = static_cast<unsigned long>(found);
    char* block = Lock();
    const unsigned long oldSize = CalculateElementSize(block + at);
    Unlock();
    const unsigned long newSize = CalculateElementSize(name, m);
    // With 100 bytes used, an old element of 22 and a new one of 30 give 108.
    const unsigned long used = mUsed - oldSize + newSize;
    if (used > UINT32_MAX)
        return kNoMemory;
    const short grown = _growTo(used);
    if (grown != 0)
        return grown;
    // Fetched again because _growTo may have moved the block; the offset still holds.
    block = Lock();
    const short error = mController->Error();
    if (block == nullptr || error != 0) {
        Unlock();
        return error != 0 ? error : kNoMemory;
    }
    // Moves the tail to where the new element will end. This has to come before the write, since a
    // longer element would overwrite the start of the tail.
    std::memmove(block + at + newSize, block + at + oldSize, mUsed - at - oldSize);
    SetElementComponents(block + at, tag, id, name, data, m);
    Unlock();
    mUsed = static_cast<unsigned int>(used);
    return 0;
}

// Closes the gap and keeps the capacity. Later elements of this tag and id drop by one number, so
// delete several of them from the highest number down.
short CDataContainer::DeleteItem(unsigned int tag, short id, int index)
{
    const long found = FindElementOffset(tag, id, index);
    if (found < 0)
        return kNotFound;
    char* block = Lock();
    const short error = mController->Error();
    if (block == nullptr || error != 0) {
        Unlock();
        return error != 0 ? error : kNoMemory;
    }
    const unsigned long at = static_cast<unsigned long>(found);
    const unsigned long size = CalculateElementSize(block + at);
    std::memmove(block + at, block + at + size, mUsed - at - size);
    Unlock();
    mUsed -= static_cast<unsigned int>(size);
    return 0;
}

// The name buffer needs room for up to 256 bytes. The offset counts from the start of the block,
// and its pointer may be null.
short CDataContainer::GetItemInfo(unsigned int tag, short id, int index, unsigned char* name,
                                  unsigned int* m, unsigned int* offset)
{
    const long found = FindElementOffset(tag, id, index);
    if (found < 0)
        return kNotFound;
    char* element = Lock() + found;
    std::memcpy(name, GetElementName(element), GetElementName(element)[0] + 1u);
    *m = GetElementSize(element);
    if (offset != nullptr)
        *offset = static_cast<unsigned int>(found);
    Unlock();
    return 0;
}

int CDataContainer::GetItemIndexByName(unsigned int tag, short id, char const* name)
{
    PascalName pascal(name);
    return GetItemIndexByName(tag, id, pascal.bytes);
}

// The result can be passed to the numbered calls; 0 stands for no match, as numbering starts at 1.
int CDataContainer::GetItemIndexByName(unsigned int tag, short id, unsigned char const* name)
{
    int index;
    _findNamed(tag, id, name, &index);
    return index;
}

// On entry *m is the room at dst, on return the bytes copied. For 100 data bytes, 40 copies the
// first 40 and 200 becomes 100; a shortened copy still returns 0.
short CDataContainer::GetItemIndexed(unsigned int tag, short id, int index, char* dst,
                                     unsigned int* m)
{
    const long found = FindElementOffset(tag, id, index);
    if (found < 0)
        return kNotFound;
    char* element = Lock() + found;
    if (GetElementSize(element) < *m)
        *m = GetElementSize(element);
    if (*m != 0)
        std::memcpy(dst, GetElementData(element), *m);
    Unlock();
    return 0;
}

short CDataContainer::GetItemNamed(unsigned int tag, short id, char const* name, char* dst,
                                   unsigned int* m)
{
    PascalName pascal(name);
    return GetItemNamed(tag, id, pascal.bytes, dst, m);
}

short CDataContainer::GetItemNamed(unsigned int tag, short id, unsigned char const* name,
                                   char* dst, unsigned int* m)
{
    int index;
    if (_findNamed(tag, id, name, &index) < 0)
        return kNotFound;
    return GetItemIndexed(tag, id, index, dst, m);
}

// The caller must hold a lock beforehand, as the pointer aims into the locked block. It points at
// the element's header, not its data, and goes stale once the container is changed.
short CDataContainer::GetItemPtrIndexed(unsigned int tag, short id, int index, char** at,
                                        unsigned int* m)
{
    const long found = FindElementOffset(tag, id, index);
    if (found < 0)
        return kNotFound;
    if (IsLocked() && mLocked != nullptr) {
        *at = mLocked + found;
        *m = GetElementSize(*at);
    }
    return 0;
}

short CDataContainer::GetItemPtrNamed(unsigned int tag, short id, char const* name, char** at,
                                      unsigned int* m)
{
    PascalName pascal(name);
    return GetItemPtrNamed(tag, id, pascal.bytes, at, m);
}

short CDataContainer::GetItemPtrNamed(unsigned int tag, short id, unsigned char const* name,
                                      char** at, unsigned int* m)
{
    int index;
    if (_findNamed(tag, id, name, &index) < 0)
        return kNotFound;
    return GetItemPtrIndexed(tag, id, index, at, m);
}

// One step of an iteration: start at the pointer from Lock, add each result to reach the next
// element, and stop at 0. The position just behind the last element fails the range check and so
// ends the loop.
unsigned int CDataContainer::GetNextItemPtr(char* at, unsigned int* tag, short* id,
                                            unsigned char* name, unsigned int* m, char** data)
{
    if (mBlock == nullptr || mLocked == nullptr || at < mLocked || at >= mLocked + mUsed)
        return 0;
    *tag = GetElementTag(at);
    *id = GetElementId(at);
    std::memcpy(name, GetElementName(at), GetElementName(at)[0] + 1u);
    *m = GetElementSize(at);
    *data = GetElementData(at);
    return CalculateElementSize(at);
}

long CDataContainer::GetStreamSize()
{
    return static_cast<long>(mUsed) + 4;
}

short CDataContainer::SaveToStream(char* dst)
{
    char* cursor = dst;
    CSerializer out(&cursor);
    out << mUsed;
    if (mUsed == 0)
        return 0;
    char* block = Lock();
    if (block == nullptr) {
        Unlock();
        return kNoMemory;
    }
    // The serializer advances the cursor itself, so it now stands behind the 4-byte length word.
    std::memcpy(cursor, block, mUsed);
    Unlock();
    return 0;
}

short CDataContainer::LoadFromStream(char* src)
{
    // No 32-bit length word reaches this limit, so the word alone decides how much is read, and
    // src must hold that many bytes.
    return LoadFromStream(src, kTrustedLength);
}

short CDataContainer::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < 4)
        return kBadStream;
    char* cursor = src;
    unsigned int stated;
    CSerializer(&cursor) >> stated;
    const unsigned long present = static_cast<unsigned long>(length - 4);
    // With a length of 24 and a stated 100, 20 bytes are loaded.
    const unsigned long used = stated < present ? stated : present;

    // Input refused above leaves the old contents alone; from here on, a failure leaves the
    // container empty.
    DisposeContainer();
    if (used == 0)
        return 0;
    const short grown = _growTo(used);
    if (grown != 0)
        return grown;
    char* block = Lock();
    if (block == nullptr) {
        Unlock();
        return kNoMemory;
    }
    std::memcpy(block, cursor, used);
    // Keep only the elements that end within the bytes loaded.
    unsigned long at = 0;
    while (at < used) {
        // The name length is byte 6 of the element and must lie within the loaded bytes before it
        // is read.
        if (at + 7 > used)
            break;
        const unsigned long f = evenUp(static_cast<unsigned char>(block[at + 6]) + 1ul);
        // The header takes 10 + f bytes; its last 4 are the size word read next.
        if (at + 10 + f > used)
            break;
        const unsigned long size = CalculateElementSize(GetElementName(block + at),
                                                        GetElementSize(block + at));
        if (at + size > used)
            break;
        at += size;
    }
    // If elements of 22 and 30 bytes meet a load of 40, only the first is kept and mUsed becomes
    // 22.
    mUsed = static_cast<unsigned int>(at);
    Unlock();
    return 0;
}
