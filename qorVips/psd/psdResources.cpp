// psdResources.cpp (qorVips psd)

#include "psdResources.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const int kNoMemory = -108;
const int kBadParameter = -50;
const int64_t kMinBlock = 12;           // signature, id, empty name, data size
const int64_t kFirstPrivateId = 4000;
const unsigned char kSignature[4] = {'8', 'B', 'I', 'M'};

typedef unsigned char byte;

uint32_t readBig32(const byte* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void writeBig32(byte* p, uint32_t value)
{
    p[0] = byte(value >> 24);
    p[1] = byte(value >> 16);
    p[2] = byte(value >> 8);
    p[3] = byte(value);
}

bool hasSignature(const byte* section, int64_t length, int64_t offset)
{
    return offset >= 0 && length - offset >= 4 && std::memcmp(section + offset, kSignature, 4) == 0;
}

// One block as it lies in the section. length is L, without the padding byte.
struct Block
{
    int64_t offset;
    uint16_t id;
    int64_t data;                       // offset of the data
    int64_t size;                       // d
    int64_t length;

    int64_t padded() const { return length + (length & 1); }
    bool isStandard() const { return int16_t(id) < kFirstPrivateId; }
    bool holdsType(const byte* section, uint32_t type) const
    {
        return size >= 4 && readBig32(section + data) == type;
    }
};

// Reads the block at offset; false when its header, name or data reach past the section.
bool readBlock(const byte* section, int64_t length, int64_t offset, Block& block)
{
    if (offset < 0 || length - offset < kMinBlock)
        return false;
    const byte* p = section + offset;
    int64_t nameField = (1 + int64_t(p[6]) + 1) & ~int64_t(1);
    if (length - offset < 6 + nameField + 4)
        return false;
    block.offset = offset;
    block.id = uint16_t(p[4] << 8 | p[5]);
    block.size = readBig32(p + 6 + nameField);
    block.data = offset + 6 + nameField + 4;
    block.length = 10 + nameField + block.size;
    return block.length <= length - offset;
}

enum class WalkEnd { Done, BadBlock, BadSuccessor, Stopped };

// Walks the blocks from start; the first one's signature is not checked. The next block
// starts after step bytes of this one (L for the readers, which take padded and unpadded
// sections alike; P for the deleters), one byte further when the byte there is not '8', and
// must carry the signature. A block is used only when its header, name and data fit; the walk
// goes on while a whole smallest block still fits after it. The visitor returns false to stop.
template <class Visit>
WalkEnd walk(const byte* section, int64_t length, bool padded, int64_t start, Visit visit)
{
    int64_t offset = start;
    Block block;
    for (;;) {
        if (!readBlock(section, length, offset, block))
            return WalkEnd::BadBlock;
        if (!visit(block))
            return WalkEnd::Stopped;
        int64_t next = offset + (padded ? block.padded() : block.length);
        if (next + kMinBlock > length)
            return WalkEnd::Done;
        if (section[next] != '8')
            ++next;
        if (!hasSignature(section, length, next))
            return WalkEnd::BadSuccessor;
        offset = next;
    }
}

// Which block a get or a delete wants: an id of "8BIM", or the n-th block of another type.
class Match
{
public:
    Match(uint32_t type, uint16_t id) : mType(type), mId(id), mSeen(0) {}

    bool operator()(const byte* section, const Block& block)
    {
        if (mType == PSD_RSRC_8BIM)
            return block.id == mId;
        return block.holdsType(section, mType) && ++mSeen == mId;
    }

private:
    uint32_t mType;
    uint16_t mId;
    uint32_t mSeen;
};

// Cuts count bytes at offset out of the section into a new block; a section left with fewer
// than 2 bytes is freed.
int removeBytes(void** section, int64_t* length, int64_t offset, int64_t count)
{
    byte* old = static_cast<byte*>(*section);
    int64_t remaining = *length - count;
    if (remaining < 2) {
        _psdFree(old);
        *section = nullptr;
        *length = 0;
        return 0;
    }
    void* fresh = nullptr;
    if (!_psdMalloc(&fresh, remaining))
        return kNoMemory;
    byte* out = static_cast<byte*>(fresh);
    std::memcpy(out, old, size_t(offset));
    std::memcpy(out + offset, old + offset + count, size_t(remaining - offset));
    _psdFree(old);
    *section = fresh;
    *length = remaining;
    return 0;
}

// Removes the block as the deleters see it: its padded length, or what is left of the
// section when an old last block lacks its padding byte.
int removeBlock(void** section, int64_t* length, const Block& block)
{
    int64_t count = block.padded();
    if (count > *length - block.offset)
        count = *length - block.offset;
    return removeBytes(section, length, block.offset, count);
}

bool isEmpty(const void* section, int64_t length)
{
    return !section || length <= 0;
}

// Builds the block for adding: header, empty name, payload size, type code, data, padding.
void fillBlock(byte* block, int64_t blockSize, uint32_t type, uint16_t id, const void* data,
               int64_t size)
{
    bool typed = type != PSD_RSRC_8BIM;
    block[blockSize - 1] = 0;
    std::memcpy(block, kSignature, 4);
    block[4] = byte(id >> 8);
    block[5] = byte(id);
    block[6] = 0;
    block[7] = 0;
    writeBig32(block + 8, uint32_t(size + (typed ? 4 : 0)));
    byte* p = block + 12;
    if (typed) {
        writeBig32(p, type);
        p += 4;
    }
    if (size > 0)
        std::memcpy(p, data, size_t(size));
}

} // namespace

void* _psdMalloc(void** block, int64_t size)
{
    void* p = size >= 0 && uint64_t(size) <= std::numeric_limits<size_t>::max()
                  ? std::malloc(size_t(size) ? size_t(size) : 1)
                  : nullptr;
    *block = p;
    return p;
}

void _psdFree(void* block)
{
    std::free(block);
}

void* _psdRealloc(void** block, void* old, int64_t size)
{
    void* p = size >= 0 && uint64_t(size) <= std::numeric_limits<size_t>::max()
                  ? std::realloc(old, size_t(size) ? size_t(size) : 1)
                  : nullptr;
    *block = p;
    return p;
}

void _psdMemcpy(void* destination, const void* source, int64_t length)
{
    if (length > 0)
        std::memcpy(destination, source, size_t(length));
}

int16_t _psdEndianOrderShort(int16_t value)
{
    return int16_t(__builtin_bswap16(uint16_t(value)));
}

int32_t _psdEndianOrderLong(int32_t value)
{
    return int32_t(__builtin_bswap32(uint32_t(value)));
}

int64_t _psdEndianOrderLongLong(int64_t value)
{
    return int64_t(__builtin_bswap64(uint64_t(value)));
}

void _psdEndianOrderShortPtr(void* values, int32_t count)
{
    byte* p = static_cast<byte*>(values);
    for (int32_t k = 0; k < count; ++k, p += 2) {
        byte b = p[0];
        p[0] = p[1];
        p[1] = b;
    }
}

void _psdEndianOrderLongPtr(void* values, int32_t count)
{
    byte* p = static_cast<byte*>(values);
    for (int32_t k = 0; k < count; ++k, p += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p, &v, 4);
    }
}

int _psdAddToRsrcPtr(void** section, int64_t* length, uint32_t type, uint16_t id,
                     const void* data, int64_t size)
{
    return _psdAddToRsrcPtrEx(section, length, type, id, data, size, _psdMalloc, _psdFree);
}

int _psdAddToRsrcPtrEx(void** section, int64_t* length, uint32_t type, uint16_t id,
                       const void* data, int64_t size, PSDAllocFn allocate, PSDFreeFn release)
{
    if (!section || !length || !allocate || !release || size < 0 || (size > 0 && !data))
        return kBadParameter;
    if (*length < 0)
        return kBadParameter;
    bool exists = *section != nullptr;
    int64_t payload = size + (type != PSD_RSRC_8BIM ? 4 : 0);
    int64_t blockSize = (kMinBlock + payload + 1) & ~int64_t(1);
    int64_t oldLength = exists ? *length : 0;
    if (payload > int64_t(std::numeric_limits<uint32_t>::max())
        || oldLength > std::numeric_limits<int64_t>::max() - blockSize)
        return kBadParameter;

    if (type != PSD_RSRC_8BIM)
        id = uint16_t(kFirstPrivateId + _psdCountInRsrcPtr(*section, oldLength, 0));
    void* scratch = nullptr;
    if (!allocate(&scratch, blockSize))
        return kNoMemory;
    fillBlock(static_cast<byte*>(scratch), blockSize, type, id, data, size);

    void* grown = nullptr;
    if (exists)
        _psdRealloc(&grown, *section, oldLength + blockSize);
    else
        allocate(&grown, blockSize);
    if (!grown) {
        release(scratch);
        return kNoMemory;
    }
    std::memcpy(static_cast<byte*>(grown) + oldLength, scratch, size_t(blockSize));
    release(scratch);
    *section = grown;
    *length = oldLength + blockSize;
    return 0;
}

int32_t _psdCountInRsrcPtr(const void* section, int64_t length, uint32_t type)
{
    if (isEmpty(section, length))
        return 0;
    const byte* s = static_cast<const byte*>(section);
    int32_t count = 0;
    walk(s, length, false, 0, [&](const Block& block) {
        if (type == PSD_RSRC_8BIM ? block.isStandard() : type == 0 || block.holdsType(s, type))
            ++count;
        return true;
    });
    return count;
}

int _psdGetFromRsrcPtr(const void* section, int64_t length, uint32_t type, uint16_t id,
                       void** data, int64_t* size)
{
    if (!data || !size)
        return kBadParameter;
    *data = nullptr;
    *size = 0;
    if (isEmpty(section, length))
        return 1;
    const byte* s = static_cast<const byte*>(section);
    Match match(type, id);
    Block found;
    WalkEnd end = walk(s, length, false, 0, [&](const Block& block) {
        found = block;
        return !match(s, block);
    });
    if (end != WalkEnd::Stopped)
        return 1;
    int64_t skip = type == PSD_RSRC_8BIM ? 0 : 4;
    *data = const_cast<byte*>(s + found.data + skip);
    *size = found.size - skip;
    return 0;
}

int _psdDeleteFromRsrcPtr(void** section, int64_t* length, uint32_t type, uint16_t id)
{
    if (!section || !length)
        return kBadParameter;
    if (isEmpty(*section, *length))
        return 1;
    const byte* s = static_cast<const byte*>(*section);
    Match match(type, id);
    Block found;
    WalkEnd end = walk(s, *length, true, 0, [&](const Block& block) {
        found = block;
        return !match(s, block);
    });
    if (end != WalkEnd::Stopped)
        return 1;
    return removeBlock(section, length, found);
}

int _psdDeleteStdFromRsrcPtr(void** section, int64_t* length)
{
    if (!section || !length)
        return kBadParameter;
    if (isEmpty(*section, *length))
        return 1;
    // Each removal rebuilds the section; the walk goes on at the block that moved into the
    // removed one's place.
    int64_t resume = 0;
    for (;;) {
        const byte* s = static_cast<const byte*>(*section);
        Block found;
        WalkEnd end = walk(s, *length, true, resume, [&](const Block& block) {
            found = block;
            return !block.isStandard();
        });
        if (end != WalkEnd::Stopped)
            return 1;
        int result = removeBlock(section, length, found);
        if (result != 0)
            return result;
        if (!*section)
            return 0;
        s = static_cast<const byte*>(*section);
        resume = found.offset;
        if (resume + kMinBlock > *length)
            return 1;
        if (s[resume] != '8')
            ++resume;
        if (!hasSignature(s, *length, resume))
            return 1;
    }
}

int _psdConvertRsrcV30ToV40(void** section, int64_t* length)
{
    if (!section || !length)
        return kBadParameter;
    if (isEmpty(*section, *length) || !hasSignature(static_cast<const byte*>(*section), *length, 0))
        return 1;
    const byte* s = static_cast<const byte*>(*section);
    int64_t total = 0;
    WalkEnd end = walk(s, *length, false, 0, [&](const Block& block) {
        total += block.padded();
        return true;
    });
    if (end != WalkEnd::Done)
        return 1;

    void* fresh = nullptr;
    if (!_psdMalloc(&fresh, total))
        return kNoMemory;
    byte* out = static_cast<byte*>(fresh);
    int64_t position = 0;
    walk(s, *length, false, 0, [&](const Block& block) {
        std::memcpy(out + position, s + block.offset, size_t(block.length));
        if (block.length & 1)
            out[position + block.length] = 0;
        position += block.padded();
        return true;
    });
    _psdFree(*section);
    *section = fresh;
    *length = total;
    return 0;
}

int64_t _psdGetRsrcSize(const void* section, int32_t limit)
{
    if (!section || limit <= 0)
        return 0;
    const byte* s = static_cast<const byte*>(section);
    int64_t sum = 0;
    Block block;
    while (readBlock(s, limit, sum, block)) {
        sum += block.padded();
        if (sum >= limit || !hasSignature(s, limit, sum))
            break;
    }
    return sum < limit ? sum : limit;
}
