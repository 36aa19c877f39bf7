// psdResourcesTest.cpp (qorVips psd tests)
// Image-resource sections: adding, finding, counting, deleting, converting and measuring
// blocks, and damaged sections that must never be read past their end.

#include "psdResources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the resource-section functions against sections laid out by hand in memory. The helpers
// block, typed and concat build both the input and the expected bytes without using the functions
// under test. Section owns a buffer that those functions may replace through its data and length,
// and its ids() walks the outcome with a small parser of its own. In the lookups and single
// deletions here 0 means found and 1 means no match, while negative results report bad arguments
// or failed allocation.
typedef std::vector<unsigned char> Bytes;

// One block as written by hand: "8BIM", id, padded name, size, data, optional padding.
Bytes block(uint16_t id, const Bytes& data, const std::string& name = "", bool pad = true,
            const char* signature = "8BIM")
{
    Bytes b(signature, signature + 4);
    b.push_back(uint8_t(id >> 8));
    b.push_back(uint8_t(id));
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    // The length byte and the name together take an even number of bytes: an empty name takes 2,
    // "name" takes 5 + 1 = 6, and a 201-character name takes 202 with no filler.
    if ((1 + name.size()) & 1)
        b.push_back(0);
    uint32_t d = uint32_t(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(d >> shift));
    b.insert(b.end(), data.begin(), data.end());
    // Passing pad = false imitates old sections, where the next block follows odd-sized data
    // directly. The name's padding above is kept either way.
    if (pad && (d & 1))
        b.push_back(0);
    return b;
}

// The data of a private block: a type code of exactly four characters, then the record.
Bytes typed(const char* type, const Bytes& record)
{
    Bytes b(type, type + 4);
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A section in memory of its own size, as the functions own it.
class Section
{
public:
    // The buffer comes from _psdMalloc because the functions under test may release or replace it.
    // It has exactly the size of the bytes, so a read past the end leaves the allocation. Empty
    // input leaves data null and length 0.
    explicit Section(const Bytes& bytes = Bytes()) : length(int64_t(bytes.size()))
    {
        if (!bytes.empty()) {
            _psdMalloc(&data, length);
            std::memcpy(data, bytes.data(), bytes.size());
        }
    }
    // Frees whatever buffer data holds by then, which may be one that a tested function put there.
    ~Section() { _psdFree(data); }

    Bytes bytes() const
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        return p ? Bytes(p, p + length) : Bytes();
    }
    // Works for well-formed, padded sections only: it trusts the size fields and does not look at
    // signatures. The bound of 12 is the smallest block: signature 4, id 2, empty name 2, size 4.
    std::vector<uint16_t> ids() const
    {
        std::vector<uint16_t> out;
        Bytes b = bytes();
        for (size_t k = 0; k + 12 <= b.size();) {
            out.push_back(uint16_t(b[k + 4] << 8 | b[k + 5]));
            // Rounds the length byte plus name up to even: length 0 gives 2, 4 gives 6, 200 and
            // 201 both give 202.
            size_t name = (1 + b[k + 6] + 1) & ~size_t(1);
            size_t d = size_t(b[k + 6 + name]) << 24 | size_t(b[k + 7 + name]) << 16
                       | size_t(b[k + 8 + name]) << 8 | b[k + 9 + name];
            // The 10 covers signature, id and size field; an empty, unnamed block therefore
            // advances by 10 + 2 = 12.
            k += 10 + name + d + (d & 1);
        }
        return out;
    }

    // Public because the tests pass the addresses of data and length to the functions, which
    // update the two as a pair.
    void* data = nullptr;
    int64_t length;
};

// Reads a big-endian size at offset at, which is 8 for a block with an empty name.
uint32_t sizeField(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Stands in for memory running out, to reach the -108 result.
void* failingAllocation(void** out, int64_t)
{
    *out = nullptr;
    return nullptr;
}

// Shared by all calls to countingAllocation, so a test sets it to 0 before counting.
int allocations = 0;
void* countingAllocation(void** out, int64_t size)
{
    ++allocations;
    return _psdMalloc(out, size);
}

} // namespace

TEST(psdResources, ByteOrderHelpers)
{
    EXPECT_EQ(_psdEndianOrderShort(int16_t(0x0180)), int16_t(-32767));     // 0x8001
    EXPECT_EQ(int32_t(_psdEndianOrderShort(int16_t(0x00FF))), -256);      // sign-extended
    EXPECT_EQ(uint32_t(_psdEndianOrderLong(0x01020304)), 0x04030201u);
    EXPECT_EQ(uint64_t(_psdEndianOrderLongLong(0x0102030405060708LL)), 0x0807060504030201ull);

    unsigned char shorts[] = {1, 2, 3, 4, 9};
    // The count is in elements, not bytes: two shorts cover four bytes and the trailing 9 must
    // stay put.
    _psdEndianOrderShortPtr(shorts, 2);
    EXPECT_EQ(Bytes(shorts, shorts + 5), (Bytes{2, 1, 4, 3, 9}));
    // Zero and negative counts must change nothing; a count taken as unsigned would run far past
    // the array.
    _psdEndianOrderShortPtr(shorts, 0);
    _psdEndianOrderShortPtr(shorts, -3);
    EXPECT_EQ(Bytes(shorts, shorts + 5), (Bytes{2, 1, 4, 3, 9}));

    unsigned char longs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    _psdEndianOrderLongPtr(longs + 1, 2);                                  // unaligned
    EXPECT_EQ(Bytes(longs, longs + 9), (Bytes{0, 4, 3, 2, 1, 8, 7, 6, 5}));
    _psdEndianOrderLongPtr(longs, -1);
    EXPECT_EQ(longs[1], 4);
}

TEST(psdResources, AddingPrivateBlocksNumbersThemFrom4000)
{
    Section s;
    Bytes record(520, 0x5A);
    // The 536 bytes expected below are a 12-byte header, the 4-byte type code and the 520-byte
    // record. The block's size field counts the type code too, hence 524.
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_VRAP, 1, record.data(), 520), 0);
    Bytes b = s.bytes();
    ASSERT_EQ(b.size(), 536u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "8BIM");
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4000}));
    EXPECT_EQ(sizeField(b, 8), 524u);
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "VRap");
    EXPECT_EQ(Bytes(b.begin() + 16, b.end()), record);

    Bytes one{1};
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1005, one.data(), 1), 0);
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1006, one.data(), 1), 0);
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_VRAP, 1, record.data(), 520), 0);
    // The new private block gets 4003, not 4001: the number is 4000 plus the three blocks of any
    // kind already there. The id argument of 1 does not become the block's id, and the earlier
    // VRap block is not replaced.
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4000, 1005, 1006, 4003}));
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, PSD_RSRC_VRAP), 2);
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, PSD_RSRC_8BIM), 2);
    // Type 0 counts blocks of every kind.
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), 4);
}

TEST(psdResources, OddSizedBlocksArePadded)
{
    Section s;
    Bytes five{1, 2, 3, 4, 5};
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1039, five.data(), 5), 0);
    Bytes b = s.bytes();
    // 12 header bytes, 5 data bytes and 1 padding byte. The size field still says 5, so readers
    // must add the padding themselves.
    ASSERT_EQ(b.size(), 18u);
    EXPECT_EQ(b.back(), 0);
    EXPECT_EQ(sizeField(b, 8), 5u);

    // A private block of 1 byte: 4 + 1 payload, padded to 18 as well.
    ASSERT_EQ(_psdAddToRsrcPtr(&s.data, &s.length, PSD_RSRC_RAPP, 1, five.data(), 1), 0);
    EXPECT_EQ(s.length, 36);
    void* data = nullptr;
    int64_t size = 0;
    ASSERT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_8BIM, 1039, &data, &size), 0);
    EXPECT_EQ(Bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size),
              five);
}

TEST(psdResources, AddingWithTheCallersAllocator)
{
    // A section that already has content must survive a failed allocation with the same bytes, so
    // the old buffer may not be given up before the new one exists.
    Section s(block(1005, Bytes(16, 7)));
    Bytes before = s.bytes();
    Bytes record(32, 1);
    EXPECT_EQ(_psdAddToRsrcPtrEx(&s.data, &s.length, PSD_RSRC_RAPP, 1, record.data(), 32,
                                 failingAllocation, _psdFree),
              -108);
    EXPECT_EQ(s.bytes(), before);

    Section empty;
    EXPECT_EQ(_psdAddToRsrcPtrEx(&empty.data, &empty.length, PSD_RSRC_RAPP, 1, record.data(), 32,
                                 failingAllocation, _psdFree),
              -108);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.length, 0);

    allocations = 0;
    EXPECT_EQ(_psdAddToRsrcPtrEx(&empty.data, &empty.length, PSD_RSRC_RAPP, 1, record.data(), 32,
                                 countingAllocation, _psdFree),
              0);
    EXPECT_EQ(allocations, 2);              // the scratch block and the new section
    // 12 header bytes + 4 for the type code + 32 for the record.
    EXPECT_EQ(empty.length, 48);

    EXPECT_EQ(_psdAddToRsrcPtr(&empty.data, &empty.length, PSD_RSRC_RAPP, 1, nullptr, 4), -50);
    EXPECT_EQ(_psdAddToRsrcPtr(&empty.data, &empty.length, PSD_RSRC_RAPP, 1, record.data(), -1),
              -50);
    // The record really has 32 bytes, so this length has to be refused before anything is copied.
    EXPECT_EQ(_psdAddToRsrcPtr(&empty.data, &empty.length, PSD_RSRC_8BIM, 1, record.data(),
                               int64_t(1) << 32),
              -50);                         // no longer than the size field holds
}

TEST(psdResources, GettingFindsIdsAndOrdinals)
{
    // Private and standard blocks are interleaved so that ordinals differ from positions. The last
    // block has a private id but just three data bytes, too few for a type code.
    Section s(concat({block(1005, {1, 1}), block(4000, typed("Rapp", {10, 11, 12})),
                      block(1005, {2, 2}), block(4002, typed("VRap", {9})),
                      block(4003, typed("Rapp", {20, 21})), block(4004, {'R', 'a', 'p'})}));
    struct Case
    {
        uint32_t type;
        // A resource id when the type is PSD_RSRC_8BIM, otherwise a 1-based ordinal among blocks
        // of that type. Rapp number 2 is thus block 4003, although a VRap block lies between the
        // two; ordinal 0 matches nothing.
        uint16_t id;
        int result;
        Bytes data;
    };
    const Case cases[] = {
        {PSD_RSRC_8BIM, 1005, 0, {1, 1}},           // the first of two
        {PSD_RSRC_RAPP, 1, 0, {10, 11, 12}},
        {PSD_RSRC_RAPP, 2, 0, {20, 21}},            // data after the type code, size - 4
        {PSD_RSRC_RAPP, 3, 1, {}},                  // the 3-byte "Rap" block is no match
        {PSD_RSRC_RAPP, 0, 1, {}},
        {PSD_RSRC_VRAP, 1, 0, {9}},
        {PSD_RSRC_8BIM, 4002, 0, {'V', 'R', 'a', 'p', 9}},
        {PSD_RSRC_8BIM, 1039, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.id);
        // Starting from a non-null pointer and size -1 shows that a miss actively resets both
        // outputs.
        void* data = reinterpret_cast<void*>(1);
        int64_t size = -1;
        ASSERT_EQ(_psdGetFromRsrcPtr(s.data, s.length, c.type, c.id, &data, &size), c.result);
        if (c.result != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
            continue;
        }
        unsigned char* p = static_cast<unsigned char*>(data);
        // The result points into the section rather than to a copy, so it must not be freed, nor
        // used once the section's buffer has been replaced.
        EXPECT_GE(p, static_cast<unsigned char*>(s.data));
        EXPECT_EQ(Bytes(p, p + size), c.data);
    }

    void* data = nullptr;
    int64_t size = 0;
    EXPECT_EQ(_psdGetFromRsrcPtr(nullptr, 0, PSD_RSRC_8BIM, 1005, &data, &size), 1);
    EXPECT_EQ(_psdGetFromRsrcPtr(s.data, 0, PSD_RSRC_8BIM, 1005, &data, &size), 1);
    EXPECT_EQ(_psdCountInRsrcPtr(nullptr, 0, 0), 0);
    EXPECT_EQ(_psdGetRsrcSize(nullptr, 100), 0);
}

TEST(psdResources, CountingStandardBlocksReadsIdsAsSigned)
{
    // As signed 16-bit values 32768 and 65535 become -32768 and -1, which lie below 4000 and count
    // as standard. With 0, 3999 and 1005 that makes five; 4000 and 32767 are left out.
    Section s(concat({block(0, {}), block(3999, {}), block(4000, {}), block(32767, {}),
                      block(32768, {}), block(65535, {}), block(1005, {1, 2, 3})}));
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, PSD_RSRC_8BIM), 5);
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), 7);
}

TEST(psdResources, DeletingTheOnlyBlockEmptiesTheSection)
{
    Section s(block(4000, typed("VRap", Bytes(520, 1))));
    // Asking for a second VRap block when there is one must fail and leave the section for the
    // next call.
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_VRAP, 2), 1);
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_VRAP, 1), 0);
    // Removing the last block leaves a null pointer and length 0, the same state as a section that
    // never had content.
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_VRAP, 1), 1);
}

TEST(psdResources, DeletingRemovesTheFirstMatchOnly)
{
    Section s(concat({block(1005, {1}), block(4001, typed("Rapp", {1})), block(1005, {2}),
                      block(4003, typed("Rapp", {2}))}));
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1005), 0);
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4001, 1005, 4003}));
    // The second Rapp block is the one with id 4003. The remaining blocks keep their ids and are
    // not renumbered.
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_RAPP, 2), 0);
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4001, 1005}));
    EXPECT_EQ(s.length, int64_t(block(4001, typed("Rapp", {1})).size() + block(1005, {2}).size()));
}

TEST(psdResources, RemovingStandardBlocksKeepsPrivateOnes)
{
    // Block 10000 has no type code in its single data byte, yet it is kept: the id alone decides
    // what is private.
    Section s(concat({block(1005, Bytes(16, 1)), block(4000, typed("VRap", {1, 2})),
                      block(1039, Bytes(3, 3)), block(1040, {}), block(10000, {5})}));
    // The result is 1 here, where private blocks remain, and 0 below, where removal empties the
    // section. A section that was empty from the start also gives 1.
    EXPECT_EQ(_psdDeleteStdFromRsrcPtr(&s.data, &s.length), 1);
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4000, 10000}));
    EXPECT_EQ(s.bytes(), concat({block(4000, typed("VRap", {1, 2})), block(10000, {5})}));

    // Read as signed, 40000 is -25536, so this block goes as a standard one.
    Section standardOnly(concat({block(1005, {1}), block(40000, {2})}));
    EXPECT_EQ(_psdDeleteStdFromRsrcPtr(&standardOnly.data, &standardOnly.length), 0);
    EXPECT_EQ(standardOnly.data, nullptr);
    EXPECT_EQ(standardOnly.length, 0);

    Section none;
    EXPECT_EQ(_psdDeleteStdFromRsrcPtr(&none.data, &none.length), 1);
}

TEST(psdResources, OldUnpaddedSectionsAreReadAndConverted)
{
    Bytes padded = concat({block(1005, {1, 2, 3}, "name"), block(4001, typed("Rapp", {7})),
                           block(1039, {9, 9, 9, 9, 9})});
    // Same blocks without data padding: 19 + 17 + 17 = 53 bytes against 20 + 18 + 18 = 56. The
    // second and third blocks follow odd-sized data, so a reader that always skips a padding byte
    // would miss their signatures.
    Bytes old = concat({block(1005, {1, 2, 3}, "name", false),
                        block(4001, typed("Rapp", {7}), "", false),
                        block(1039, {9, 9, 9, 9, 9}, "", false)});
    ASSERT_LT(old.size(), padded.size());
    Section s(old);
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), 3);
    void* data = nullptr;
    int64_t size = 0;
    ASSERT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_8BIM, 1039, &data, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(static_cast<unsigned char*>(data)[4], 9);       // the last byte of the memory
    ASSERT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_RAPP, 1, &data, &size), 0);
    EXPECT_EQ(size, 1);

    EXPECT_EQ(_psdConvertRsrcV30ToV40(&s.data, &s.length), 0);
    EXPECT_EQ(s.bytes(), padded);
    // Converting twice must not add padding a second time.
    EXPECT_EQ(_psdConvertRsrcV30ToV40(&s.data, &s.length), 0);   // already padded: the same
    EXPECT_EQ(s.bytes(), padded);

    Section bad(concat({block(1005, {1}, "", true, "MIB8")}));
    EXPECT_EQ(_psdConvertRsrcV30ToV40(&bad.data, &bad.length), 1);
    // Two stray bytes sit between valid blocks. Conversion must refuse and leave the section as it
    // was, rather than keep just the part before the damage.
    Section broken(concat({block(1005, {1, 2}), Bytes{'x', 'y'}, block(1006, {3})}));
    Bytes before = broken.bytes();
    EXPECT_EQ(_psdConvertRsrcV30ToV40(&broken.data, &broken.length), 1);
    EXPECT_EQ(broken.bytes(), before);
    Section none;
    EXPECT_EQ(_psdConvertRsrcV30ToV40(&none.data, &none.length), 1);
}

TEST(psdResources, LongNamesAreWalkedOver)
{
    // Lengths above 127 set the top bit of the length byte, so reading it as a signed char would
    // break the walk. The names of 200 and 201 characters also cover both parities: each field
    // takes 202 bytes, one with a filler byte and one without.
    std::string name(200, 'n');
    Section s(concat({block(1006, {1, 2, 3}, name), block(4001, typed("VRap", {4}), name + "x")}));
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), 2);
    void* data = nullptr;
    int64_t size = 0;
    ASSERT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_VRAP, 1, &data, &size), 0);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(*static_cast<unsigned char*>(data), 4);
    EXPECT_EQ(_psdGetRsrcSize(s.data, int32_t(s.length)), s.length);
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1006), 0);
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{4001}));
}

TEST(psdResources, MeasuringStopsAtTheEndOfTheWellFormedBlocks)
{
    // 16 bytes (12 + 3 + 1 padding) followed by 18 (12 + 4 + 2), 34 in all.
    Bytes two = concat({block(1005, {1, 2, 3}), block(4000, typed("VRap", {1, 2}))});
    struct Case
    {
        const char* what;
        Bytes memory;
        // How many bytes may be examined, which can be less than the memory holds. Only blocks
        // that fit whole are counted: with limit 20 the second block, starting at 16, has 4 bytes
        // left, so the answer is 16.
        int32_t limit;
        int64_t expected;
    };
    const Case cases[] = {
        {"exact", two, int32_t(two.size()), int64_t(two.size())},
        {"trailing bytes", concat({two, Bytes(40, 0xEE)}), int32_t(two.size() + 40),
         int64_t(two.size())},
        {"limit inside the second block", two, 20, 16},
        {"limit inside the first header", two, 8, 0},
        {"negative limit", two, -5, 0},
        {"old last block without padding", block(1005, {1, 2, 3}, "", false), 15, 15},
        {"data reaching past the memory", concat({block(1005, {1}), block(1006, Bytes(20, 1))}),
         30, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(_psdGetRsrcSize(c.memory.data(), c.limit), c.expected);
    }
}

// A final block of exactly 12 bytes (no name, no data) is a block like any other.
TEST(psdResources, AnEmptyLastBlockIsSeen)
{
    // The second block starts at 14 and ends exactly at the section's length of 26. A walk that
    // wants more than 12 remaining bytes would overlook it.
    Section s(concat({block(1005, {1, 2}), block(1010, {})}));
    EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), 2);
    void* data = nullptr;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int64_t size = -1;
    EXPECT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_8BIM, 1010, &data, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(_psdDeleteFromRsrcPtr(&s.data, &s.length, PSD_RSRC_8BIM, 1010), 0);
    EXPECT_EQ(s.ids(), (std::vector<uint16_t>{1005}));
}

// Damaged sections: every function stops at the damage and reads nothing past the memory.
// Each memory is its own allocation, so AddressSanitizer sees any overrun.
TEST(psdResources, DamagedSectionsAreNeverReadPastTheirEnd)
{
    Bytes good = block(1005, {1, 2, 3, 4});
    Bytes huge = good;
    // Offset 8 is the top byte of the big-endian size, which becomes 0x7F000004. Adding that to a
    // position in 32 bits could overflow, so this also tests the bounds arithmetic.
    huge[8] = 0x7F;                                  // data size far beyond the memory
    Bytes longName = good;
    // Offset 6 is the name's length byte; the block has only 16 bytes in total.
    longName[6] = 250;                               // name longer than the block
    struct Case
    {
        const char* what;
        Bytes memory;
        int32_t blocks;                              // blocks that count reaches
    };
    const Case cases[] = {
        {"huge size", huge, 0},
        {"name past the end", longName, 0},
        {"header cut short", Bytes(good.begin(), good.begin() + 9), 0},
        {"data cut short", Bytes(good.begin(), good.end() - 2), 0},
        {"second block huge", concat({good, huge}), 1},
        {"second block cut", concat({good, Bytes(good.begin(), good.begin() + 14)}), 1},
        {"garbage after", concat({good, Bytes(30, 'Z')}), 1},
        {"lone '8'", concat({good, Bytes{'8', 'B', 'I'}}), 1},
        {"no signature", concat({good, block(1006, {1}, "", true, "8BIX")}), 1},
        {"single byte", Bytes{'8'}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Section s(c.memory);
        EXPECT_EQ(_psdCountInRsrcPtr(s.data, s.length, 0), c.blocks);
        void* data = nullptr;
        int64_t size = 0;
        int found = _psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_8BIM, 1005, &data, &size);
        // The intact first block has id 1005, so the lookup succeeds exactly when counting gets
        // past the first block.
        EXPECT_EQ(found, c.blocks > 0 ? 0 : 1);
        EXPECT_EQ(_psdGetFromRsrcPtr(s.data, s.length, PSD_RSRC_VRAP, 1, &data, &size), 1);
        EXPECT_LE(_psdGetRsrcSize(s.data, int32_t(s.length)), s.length);

        Section copy(c.memory);
        // In the "no signature" case a block 1006 does exist, but behind a bad signature, so it
        // must not be found. A failed deletion leaves the bytes unchanged.
        EXPECT_EQ(_psdDeleteFromRsrcPtr(&copy.data, &copy.length, PSD_RSRC_8BIM, 1006), 1);
        EXPECT_EQ(copy.bytes(), c.memory);
        int removed = _psdDeleteStdFromRsrcPtr(&copy.data, &copy.length);
        // The result depends on the kind of damage, so only its range is checked; the main point
        // is that the call stays within the memory.
        EXPECT_TRUE(removed == 0 || removed == 1);
        // A fresh section, because the removal above may already have changed the copy.
        Section other(c.memory);
        int converted = _psdConvertRsrcV30ToV40(&other.data, &other.length);
        EXPECT_TRUE(converted == 0 || converted == 1);
    }
}
