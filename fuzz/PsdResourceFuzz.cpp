// PsdResourceFuzz.cpp (fuzz)
// Arbitrary bytes as an image-resource section: every reader and editor must stay inside the
// memory, and the results must describe the section they were given.

#include "psdResources.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Reads every byte a lookup hands out, so that AddressSanitizer checks the whole range.
unsigned touch(const void* data, int64_t size)
{
    unsigned sum = 0;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (int64_t k = 0; k < size; ++k)
        sum += p[k];
    return sum;
}

// Aborts in every build, unlike assert, which NDEBUG removes.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The editors take the address of the pointer, so they get a block from _psdMalloc that _psdFree
// can release, never the fuzzer's own buffer. Empty input becomes a null section.
void* copyOf(const uint8_t* data, size_t size)
{
    if (size == 0)
        return nullptr;
    void* section = nullptr;
    _psdMalloc(&section, int64_t(size));
    std::memcpy(section, data, size);
    return section;
}

void readers(const void* section, int64_t length, uint16_t id)
{
    const uint32_t types[] = {PSD_RSRC_8BIM, PSD_RSRC_VRAP, PSD_RSRC_RAPP, 0};
    // Volatile, so that the compiler cannot drop the reads made by touch.
    volatile unsigned sink = 0;
    for (uint32_t type : types) {
        int32_t count = _psdCountInRsrcPtr(section, length, type);
        // At most one resource per 12 whole bytes: a 30-byte section may report 2, an 11-byte one
        // none.
        check(count >= 0 && count <= length / 12);
        void* data = nullptr;
        int64_t size = 0;
        if (_psdGetFromRsrcPtr(section, length, type, type == PSD_RSRC_8BIM ? id : 1, &data,
                               &size) == 0) {
            const unsigned char* begin = static_cast<const unsigned char*>(section);
            const unsigned char* p = static_cast<const unsigned char*>(data);
            check(size >= 0 && p >= begin && p + size <= begin + length);
            sink += touch(data, size);
        } else {
            // A failed lookup must leave both outputs null and zero.
            check(data == nullptr && size == 0);
        }
    }
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap of 1048576 bytes also keeps the int32_t casts of the size below lossless.
    if (size > (1u << 20))
        return 0;
    int64_t length = int64_t(size);
    // Takes the id from the input, high byte first, so that lookups can hit: 0x03, 0xED give 1005.
    uint16_t id = size >= 6 ? uint16_t(data[4] << 8 | data[5]) : 1005;

    void* section = copyOf(data, size);
    readers(section, length, id);
    int64_t measured = _psdGetRsrcSize(section, int32_t(size));
    check(measured >= 0 && measured <= length);
    readers(section, measured, id);

    // Pointer and length are both passed by address, so the readers that follow use the updated
    // pair.
    _psdDeleteFromRsrcPtr(&section, &length, PSD_RSRC_8BIM, id);
    readers(section, length, id);
    _psdDeleteFromRsrcPtr(&section, &length, PSD_RSRC_VRAP, 1);
    _psdDeleteStdFromRsrcPtr(&section, &length);
    readers(section, length, id);
    _psdFree(section);

    // Starts again from the input, since the deletions may have changed the first copy.
    section = copyOf(data, size);
    length = int64_t(size);
    if (_psdConvertRsrcV30ToV40(&section, &length) == 0) {
        check(length % 2 == 0);
        check(_psdGetRsrcSize(section, int32_t(length)) == length);
    }
    unsigned char record[520] = {};
    // Computed before the call changes length: the 520-byte record plus 16 bytes, so a 100-byte
    // section must grow to 636. A null section counts as 0.
    int64_t expected = (section ? length : 0) + 536;
    if (_psdAddToRsrcPtr(&section, &length, PSD_RSRC_VRAP, 1, record, sizeof record) == 0)
        check(length == expected);
    readers(section, length, id);
    _psdFree(section);
    return 0;
}
