// DataContainerBin.cpp (qorColor)

#include "DataContainerBin.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr int kAllocationStep = 10240;

// Numbers of the element area are little-endian, whatever the host.
uint32_t readLE32(const char* p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Returns the raw 16 bits; GetElementId turns them into a signed id, so the bytes FE FF become -2.
uint16_t readLE16(const char* p)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Lowest byte first: the value 258 is stored as 02 01 00 00.
void writeLE32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}

void writeLE16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}

// A Pascal name field: length byte and characters, padded to an even size.
int nameField(int nameLength)
{
    return (nameLength + 1) % 2 == 0 ? nameLength + 1 : nameLength + 2;
}

long evenSize(long size)
{
    return size + (size & 1);
}

// A C-string name as a Pascal string; names past 255 bytes are cut.
struct PascalName
{
    explicit PascalName(const char* name)
    {
        const size_t length = name != nullptr ? std::strlen(name) : 0;
        bytes[0] = static_cast<unsigned char>(length > 255 ? 255 : length);
        if (bytes[0] > 0)
            std::memcpy(bytes + 1, name, bytes[0]);
    }
    // Bytes after the name are left unset, so readers must stop at the length in bytes[0].
    unsigned char bytes[256];
};

// Holds just a length byte of zero, so code that gets it through orEmpty may not read past name[0]
// characters.
const unsigned char kNoName[1] = {0};

const unsigned char* orEmpty(const unsigned char* name)
{
    return name != nullptr ? name : kNoName;
}

bool sameName(const unsigned char* a, const unsigned char* b)
{
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

}   // namespace

DataContainerBin::DataContainerBin()
{
    mName[0] = 0;
}

DataContainerBin::DataContainerBin(const unsigned char* name)
{
    _setName(name);
}

DataContainerBin::DataContainerBin(const char* name)
{
    // The temporary PascalName lives until the end of the full statement, so its bytes stay
    // readable during the whole call. The other C-string overloads rely on the same rule.
    _setName(PascalName(name).bytes);
}

DataContainerBin::DataContainerBin(DataContainerBin* other)
{
    // Sets an empty name for the case of a null argument. The assignment below releases the old
    // buffer first, so mBuffer must already be null or owned at this point.
    mName[0] = 0;
    if (other != nullptr)
        *this = *other;
}

DataContainerBin::~DataContainerBin()
{
    delete[] mBuffer;
}

// Copies the name and the elements into a buffer of its own. If the memory cannot be had, the
// container ends up empty but with the new name, and the caller sees no error.
DataContainerBin& DataContainerBin::operator=(const DataContainerBin& other)
{
    // Without this test, a self-assignment would release the very buffer it is about to copy.
    if (&other == this)
        return *this;
    DisposeContainer();
    std::memcpy(mName, other.mName, sizeof mName);
    if (other.mLength > 0 && other.mBuffer != nullptr
        && AdjustAllocationContainer(other.mLength) == 0) {
        std::memcpy(mBuffer, other.mBuffer, static_cast<size_t>(other.mLength));
        mLength = other.mLength;
    }
    return *this;
}

// Compares the element areas byte by byte, so the order of the elements counts, while the
// container name and the spare capacity do not. The zero bytes written as padding keep equal
// elements equal here.
bool DataContainerBin::operator==(const DataContainerBin& other) const
{
    return mLength == other.mLength
           && (mLength == 0
               || std::memcmp(mBuffer, other.mBuffer, static_cast<size_t>(mLength)) == 0);
}

void DataContainerBin::Empty()
{
    DisposeContainer();
}

bool DataContainerBin::IsEmpty() const
{
    return mLength == 0;
}

int DataContainerBin::AddItem(unsigned tag, short id, const unsigned char* name, const char* data,
                              int size, int* index)
{
    // Index 0 matches no element, which makes InsertElement append. The caller's index is written
    // only on success and is never read.
    int at = 0;
    const int result = InsertElement(tag, id, name, data, size, &at);
    if (result == 0 && index != nullptr)
        *index = at;
    return result;
}

int DataContainerBin::AddItem(unsigned tag, short id, const char* name, const char* data,
                              int size, int* index)
{
    return AddItem(tag, id, PascalName(name).bytes, data, size, index);
}

// Here the index is read as well as written. If *index names an existing element with this tag and
// id, the new one goes in front of it and takes over its index; otherwise it is appended. With two
// such elements and *index 5, the new one goes to the end and *index becomes 3.
int DataContainerBin::AddItemAt(unsigned tag, short id, const unsigned char* name,
                                const char* data, int size, int* index)
{
    int at = index != nullptr ? *index : 0;
    const int result = InsertElement(tag, id, name, data, size, &at);
    if (result == 0 && index != nullptr)
        *index = at;
    return result;
}

int DataContainerBin::AddItemAt(unsigned tag, short id, const char* name, const char* data,
                                int size, int* index)
{
    return AddItemAt(tag, id, PascalName(name).bytes, data, size, index);
}

// Overwrites the element in place, so it keeps its index and the elements around it keep their
// order. An unknown index gives kNoElement and a size that cannot be stored gives -1, both before
// anything has changed.
int DataContainerBin::ReplaceItem(unsigned tag, short id, const unsigned char* name,
                                  const char* data, int size, int index)
{
    const int offset = FindElementOffset(tag, id, index);
    if (offset < 0)
        return kNoElement;
    name = orEmpty(name);
    const int newSize = CalculateElementSize(name, size);
    if (newSize < 0)
        return -1;
    const int result = _replaceSpan(offset, CalculateElementSize(mBuffer + offset), newSize);
    // The buffer may have moved while room was made, so the address is formed again from the
    // offset, which stays valid.
    if (result == 0)
        SetElementComponents(mBuffer + offset, tag, id, name, data, size);
    return result;
}

int DataContainerBin::ReplaceItem(unsigned tag, short id, const char* name, const char* data,
                                  int size, int index)
{
    return ReplaceItem(tag, id, PascalName(name).bytes, data, size, index);
}

int DataContainerBin::DeleteItem(unsigned tag, short id, int index)
{
    const int offset = FindElementOffset(tag, id, index);
    if (offset < 0)
        return kNoElement;
    // Replacing the element by nothing closes the gap. Later elements with the same tag and id
    // move down by one index; the capacity stays as it is.
    return _replaceSpan(offset, CalculateElementSize(mBuffer + offset), 0);
}

// Each output may be null. The name buffer must hold up to 256 bytes, length byte included, and
// the offset is that of the element's header, not of its data.
int DataContainerBin::GetItemInfo(unsigned tag, short id, int index, unsigned char* name,
                                  int* size, int* offset)
{
    const int at = FindElementOffset(tag, id, index);
    if (at < 0)
        return kNoElement;
    const unsigned char* stored = GetElementName(mBuffer + at);
    if (name != nullptr)
        std::memcpy(name, stored, static_cast<size_t>(stored[0]) + 1);
    if (size != nullptr)
        *size = GetElementSize(mBuffer + at);
    if (offset != nullptr)
        *offset = at;
    return 0;
}

// Returns the index among the elements with this tag and id, counted from 1, and 0 if there is
// none. With duplicate names the first wins; a null name finds the first element with an empty
// name.
int DataContainerBin::GetItemIndexByName(unsigned tag, short id, const unsigned char* name)
{
    name = orEmpty(name);
    int index = 0;
    for (int offset = 0; offset < mLength;) {
        const long span = _elementSpan(offset, mLength);
        // Stops at a span that cannot be read; adding -1 would send the walk backwards.
        if (span <= 0)
            break;
        const char* element = mBuffer + offset;
        if (GetElementTag(element) == tag && GetElementId(element) == id) {
            ++index;
            if (sameName(GetElementName(element), name))
                return index;
        }
        offset += static_cast<int>(span);
    }
    return 0;
}

int DataContainerBin::GetItemIndexByName(unsigned tag, short id, const char* name)
{
    // The name is cut to 255 bytes here just as when it was added, so an overlong name still finds
    // its element.
    return GetItemIndexByName(tag, id, PascalName(name).bytes);
}

int DataContainerBin::GetItemIndexed(unsigned tag, short id, int index, char* out, int* length)
{
    const int offset = FindElementOffset(tag, id, index);
    if (offset < 0)
        return kNoElement;
    if (length == nullptr)
        return -1;
    char* element = mBuffer + offset;
    const int size = GetElementSize(element);
    // On entry *length is the room in out, on return the number of bytes that count. With 10 bytes
    // of room and 3 of data it becomes 3; with 3 of room and 5 of data it stays 3, and the
    // shortened copy still returns 0.
    const int count = size < *length ? size : *length;
    if (count > 0 && out != nullptr)
        std::memcpy(out, GetElementData(element), static_cast<size_t>(count));
    if (size < *length)
        *length = size;
    return 0;
}

int DataContainerBin::GetItemPtrIndexed(unsigned tag, short id, int index, char** element,
                                        int* size)
{
    const int offset = FindElementOffset(tag, id, index);
    if (offset < 0)
        return kNoElement;
    // Points at the element's header in the container's own buffer; GetElementData leads on to the
    // data. The pointer must not be kept across a change, which may move elements or release the
    // buffer.
    if (element != nullptr)
        *element = mBuffer + offset;
    if (size != nullptr)
        *size = GetElementSize(mBuffer + offset);
    return 0;
}

int DataContainerBin::GetItemNamed(unsigned tag, short id, const unsigned char* name, char* out,
                                   int* length)
{
    const int index = GetItemIndexByName(tag, id, name);
    // The name is first turned into an index, and the indexed call then walks the area again; 0 is
    // the mark for not found.
    return index == 0 ? kNoElement : GetItemIndexed(tag, id, index, out, length);
}

int DataContainerBin::GetItemNamed(unsigned tag, short id, const char* name, char* out,
                                   int* length)
{
    return GetItemNamed(tag, id, PascalName(name).bytes, out, length);
}

int DataContainerBin::GetItemPtrNamed(unsigned tag, short id, const unsigned char* name,
                                      char** element, int* size)
{
    const int index = GetItemIndexByName(tag, id, name);
    return index == 0 ? kNoElement : GetItemPtrIndexed(tag, id, index, element, size);
}

int DataContainerBin::GetItemPtrNamed(unsigned tag, short id, const char* name, char** element,
                                      int* size)
{
    return GetItemPtrNamed(tag, id, PascalName(name).bytes, element, size);
}

unsigned DataContainerBin::GetElementTag(const char* element) const
{
    return readLE32(element);
}

short DataContainerBin::GetElementId(const char* element) const
{
    return static_cast<short>(readLE16(element + 4));
}

// The name follows 4 bytes of tag and 2 bytes of id. It is a Pascal string without a terminating
// zero.
const unsigned char* DataContainerBin::GetElementName(const char* element) const
{
    return reinterpret_cast<const unsigned char*>(element + 6);
}

// This is the size of the data as given, without the padding byte after an odd size.
int DataContainerBin::GetElementSize(const char* element) const
{
    return static_cast<int>(readLE32(element + 6 + nameField(GetElementName(element)[0])));
}

char* DataContainerBin::GetElementData(char* element) const
{
    return element + 6 + nameField(GetElementName(element)[0]) + 4;
}

int DataContainerBin::CountItems() const
{
    // Tag 0 together with id 0 stands for every element, whatever its tag and id.
    return CountItems(0, 0);
}

int DataContainerBin::CountItems(unsigned tag, short id) const
{
    int count = 0;
    FindLastElementOffset(tag, id, &count);
    return count;
}

// Reads one element and returns its whole length, which the caller adds to the pointer to reach
// the next one. The walk begins at the first element and ends when 0 comes back, as it does for a
// pointer at the end of the area. The pointer must be at the start of an element, since only the
// range and the lengths are checked.
int DataContainerBin::GetNextItemPtr(char* element, unsigned* tag, short* id,
                                     unsigned char* name, int* size, char** data)
{
    if (mBuffer == nullptr || element < mBuffer || element >= mBuffer + mLength)
        return 0;
    const long span = _elementSpan(static_cast<int>(element - mBuffer), mLength);
    if (span <= 0)
        return 0;
    if (tag != nullptr)
        *tag = GetElementTag(element);
    if (id != nullptr)
        *id = GetElementId(element);
    if (name != nullptr) {
        const unsigned char* stored = GetElementName(element);
        std::memcpy(name, stored, static_cast<size_t>(stored[0]) + 1);
    }
    if (size != nullptr)
        *size = GetElementSize(element);
    if (data != nullptr)
        *data = GetElementData(element);
    return static_cast<int>(span);
}

// The output must have room for the element area and 4 bytes more.
int DataContainerBin::SaveToStream(char* out) const
{
    if (mLength != 0 && mBuffer == nullptr)
        return kNoMemory;
    // The length in front is big-endian, unlike the numbers inside the elements: 300 is written as
    // 00 00 01 2C. An empty container writes four zero bytes.
    const uint32_t length = static_cast<uint32_t>(mLength);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(length >> (24 - 8 * i));
    if (mLength > 0)
        std::memcpy(out + 4, mBuffer, static_cast<size_t>(mLength));
    return 0;
}

// Takes the length from the data itself, so the input must hold its 4 length bytes and as many
// bytes after them as they announce.
int DataContainerBin::LoadFromStream(const char* in)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(in);
    const uint32_t length = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                            static_cast<uint32_t>(b[2]) << 8 | b[3];
    return LoadFromStream(in, static_cast<size_t>(length) + 4);
}

int DataContainerBin::LoadFromStream(const char* in, size_t length)
{
    // The old content goes first, so it is lost even when the load fails.
    DisposeContainer();
    if (in == nullptr || length < 4)
        return -1;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(in);
    const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                                                static_cast<uint32_t>(b[1]) << 16 |
                                                static_cast<uint32_t>(b[2]) << 8 | b[3]);
    // A zero or negative length counts as an empty container, not as an error.
    if (stored < 1)
        return 0;
    size_t area = static_cast<size_t>(stored);
    // The stored length may claim more than was handed over; only the bytes really present are
    // copied. A stored 100 with a total length of 54 leaves 50.
    if (area > length - 4)
        area = length - 4;
    if (area == 0)
        return 0;
    if (AdjustAllocationContainer(static_cast<int>(area)) != 0)
        return kNoMemory;
    std::memcpy(mBuffer, in + 4, area);
    // Keep only the whole elements.
    int offset = 0;
    // The other methods walk the area from span to span and need it to end on an element boundary.
    // Two elements of 20 bytes followed by 7 stray bytes therefore give a length of 40.
    while (offset < static_cast<int>(area)) {
        const long span = _elementSpan(offset, static_cast<int>(area));
        if (span <= 0)
            break;
        offset += static_cast<int>(span);
    }
    mLength = offset;
    return 0;
}

void DataContainerBin::InitContainer(const unsigned char* name)
{
    // The name is copied before the buffer is released, so it may point to an element name inside
    // this container.
    _setName(name);
    DisposeContainer();
}

// Makes sure of the capacity and leaves mLength alone. It never shrinks, and on failure the old
// buffer and its content stay as they were.
int DataContainerBin::AdjustAllocationContainer(int size)
{
    if (size <= mCapacity)
        return 0;
    // Rounds up to a multiple of the step that lies above the size: 100 gives 10240 and 10240
    // gives 20480. Near INT_MAX the result no longer fits an int, hence the wider type and the
    // test below.
    const long long wanted = static_cast<long long>(size) / kAllocationStep * kAllocationStep +
                             kAllocationStep;
    if (size < 0 || wanted > INT_MAX)
        return kNoMemory;
    char* grown = new (std::nothrow) char[static_cast<size_t>(wanted)];
    if (grown == nullptr)
        return kNoMemory;
    if (mLength > 0)
        std::memcpy(grown, mBuffer, static_cast<size_t>(mLength));
    delete[] mBuffer;
    mBuffer = grown;
    mCapacity = static_cast<int>(wanted);
    return 0;
}

void DataContainerBin::DisposeContainer()
{
    delete[] mBuffer;
    mBuffer = nullptr;
    mCapacity = 0;
    mLength = 0;
}

// Common path of all the adding methods. The element size is checked before the area changes, so a
// failure leaves the elements as they were. The index is touched only when the element was
// appended; an inserted one already has the index asked for.
int DataContainerBin::InsertElement(unsigned tag, short id, const unsigned char* name,
                                    const char* data, int size, int* index)
{
    name = orEmpty(name);
    const int elementSize = CalculateElementSize(name, size);
    if (elementSize < 0 || (size > 0 && data == nullptr))
        return -1;
    int offset = index != nullptr && *index >= 1 ? FindElementOffset(tag, id, *index) : -1;
    const bool append = offset < 0;
    if (append)
        offset = mLength;
    const int result = _replaceSpan(offset, 0, elementSize);
    if (result != 0)
        return result;
    SetElementComponents(mBuffer + offset, tag, id, name, data, size);
    if (append && index != nullptr)
        *index = CountItems(tag, id);
    return 0;
}

// Counts only elements that match both tag and id, starting at 1. Offsets remain usable when the
// buffer is reallocated, which is why the changing methods work with them and not with pointers.
int DataContainerBin::FindElementOffset(unsigned tag, short id, int index) const
{
    if (index < 1)
        return -1;
    int seen = 0;
    for (int offset = 0; offset < mLength;) {
        const long span = _elementSpan(offset, mLength);
        if (span <= 0)
            break;
        const char* element = mBuffer + offset;
        if (GetElementTag(element) == tag && GetElementId(element) == id && ++seen == index)
            return offset;
        offset += static_cast<int>(span);
    }
    return -1;
}

int DataContainerBin::FindLastElementOffset(unsigned tag, short id, int* count) const
{
    int seen = 0;
    const bool all = tag == 0 && id == 0;
    for (int offset = 0; offset < mLength;) {
        const long span = _elementSpan(offset, mLength);
        if (span <= 0)
            break;
        const char* element = mBuffer + offset;
        if (all || (GetElementTag(element) == tag && GetElementId(element) == id))
            ++seen;
        offset += static_cast<int>(span);
    }
    if (count != nullptr)
        *count = seen;
    return -1;
}

int DataContainerBin::CalculateElementSize(const char* element) const
{
    return CalculateElementSize(GetElementName(element), GetElementSize(element));
}

// Whole length of an element: 6 bytes for tag and id, counting from there the name field, 4 bytes
// of size and the data padded to even. The name "abc" with 5 bytes of data takes 6 + 4 + 4 + 6 =
// 20; an empty name without data takes 12. A negative size or an overflow gives -1.
int DataContainerBin::CalculateElementSize(const unsigned char* name, int size) const
{
    const long long total = 6LL + nameField(orEmpty(name)[0]) + 4 + evenSize(size);
    return size < 0 || total > INT_MAX ? -1 : static_cast<int>(total);
}

// Writes a whole element into room that must already have been made; the size may not be negative
// here.
void DataContainerBin::SetElementComponents(char* at, unsigned tag, short id,
                                            const unsigned char* name, const char* data,
                                            int size)
{
    name = orEmpty(name);
    writeLE32(at, tag);
    writeLE16(at + 4, static_cast<uint16_t>(id));
    const int field = nameField(name[0]);
    // Clearing the field first gives the padding byte a fixed value, which the bytewise comparison
    // of containers depends on.
    std::memset(at + 6, 0, static_cast<size_t>(field));
    std::memcpy(at + 6, name, static_cast<size_t>(name[0]) + 1);
    writeLE32(at + 6 + field, static_cast<uint32_t>(size));
    char* out = at + 6 + field + 4;
    if (size > 0)
        std::memcpy(out, data, static_cast<size_t>(size));
    if (size & 1)
        out[size] = 0;
}

// Length of the element at offset, or -1 if it does not lie wholly before limit. Each length is
// read only after its own bytes are known to be inside: first the 7 bytes up to the name length,
// then the size field, then the data. An element of 20 bytes with a limit of 19 gives -1.
long DataContainerBin::_elementSpan(int offset, int limit) const
{
    if (offset < 0 || offset + 7 > limit)
        return -1;
    const char* element = mBuffer + offset;
    const long header = 6L + nameField(GetElementName(element)[0]);
    if (offset + header + 4 > limit)
        return -1;
    const long size = static_cast<int32_t>(readLE32(element + header));
    if (size < 0)
        return -1;
    const long total = header + 4 + evenSize(size);
    return offset + total > limit ? -1 : total;
}

// Makes room for newSize bytes where oldSize bytes stood, moving the tail.
int DataContainerBin::_replaceSpan(int offset, int oldSize, int newSize)
{
    const long long length = static_cast<long long>(mLength) - oldSize + newSize;
    if (length > INT_MAX)
        return kNoMemory;
    // Growing comes before the move and before mLength changes, because the copy into a new buffer
    // takes the old mLength bytes.
    const int result = AdjustAllocationContainer(static_cast<int>(length));
    if (result != 0)
        return result;
    // With 60 bytes in use, an 18-byte element at offset 20 that grows to 22 has a tail of 22
    // bytes, which moves from 38 to 42. Source and target overlap, so memmove is needed.
    const int tail = mLength - offset - oldSize;
    if (tail > 0)
        std::memmove(mBuffer + offset + newSize, mBuffer + offset + oldSize,
                     static_cast<size_t>(tail));
    mLength = static_cast<int>(length);
    return 0;
}

void DataContainerBin::_setName(const unsigned char* name)
{
    name = orEmpty(name);
    // Clears what a longer earlier name left behind, then copies the length byte and its
    // characters.
    std::memset(mName, 0, sizeof mName);
    std::memcpy(mName, name, static_cast<size_t>(name[0]) + 1);
}
