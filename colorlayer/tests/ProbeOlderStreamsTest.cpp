// ProbeOlderStreamsTest.cpp (qorOlderLayer tests)
// Serializer, chunk and field streams, data containers and curve maps from outside: golden
// bytes, streams cut short or lying about their sizes, and reads that must stay in bounds.

#include "CountingController.h"

#include "CArbitraryMap.h"
#include "CDataContainer.h"
#include "CDummyBuffer.h"
#include "CDummyStreamBuffer.h"
#include "CFIFO.h"
#include "CList.h"
#include "CSerializer.h"
#include "CStreamData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

// Logs each requested size and passes it on without a limit of its own.
class StreamSizeController : public CountingController
{
public:
    char* Alloc(int size) override
    {
        requests.push_back(size);
        return CountingController::Alloc(size);
    }
    std::vector<long long> requests;
};

// Takes ints and casts them, as values above 0x7F would not fit a signed char in a braced list.
std::vector<char> CharBytes(std::initializer_list<int> values)
{
    std::vector<char> out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// A heap copy of exactly the given bytes, so that a read past them is caught.
std::unique_ptr<char[]> Exact(const std::vector<char>& bytes)
{
    // Empty input still gets one byte, and the copy is skipped because data() may then be null.
    std::unique_ptr<char[]> out(new char[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        std::memcpy(out.get(), bytes.data(), bytes.size());
    return out;
}

const unsigned int kTag = 0x49447543; // 'IDuC'

using ProbeStreams = OlderLayerTest;

} // namespace

TEST_F(ProbeStreams, SerializerForms)
{
    char buffer[32] = {0};
    // The serializer is given the address of this pointer and moves it, so the caller reads its
    // progress from cursor.
    char* cursor = buffer;
    CSerializer out(&cursor);
    // Each value takes its own width, 2 + 4 + 4 + 8 + 2 = 20 bytes, high byte first and without
    // padding. -2 as a short is FF FE, and 1.0f is 3F 80 00 00.
    out << static_cast<short>(-2) << 1 << 1.0f << 1.0 << static_cast<unsigned short>(0xBEEF);
    EXPECT_EQ(cursor - buffer, 20);
    auto expected = CharBytes(
        {0xFF, 0xFE, 0, 0, 0, 1, 0x3F, 0x80, 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xBE, 0xEF});
    EXPECT_EQ(0, std::memcmp(buffer, expected.data(), expected.size()));
    // += and -= move the cursor without writing, so going 3 forward and 3 back ends at 20 again.
    out += 3;
    out -= 3;
    EXPECT_EQ(cursor - buffer, 20);

    char* in = buffer;
    CSerializer reader(&in);
    short s = 0;
    int i = 0;
    float f = 0;
    double d = 0;
    unsigned short u = 0;
    // Values must be read in the order and with the types they were written in, as nothing in the
    // bytes says what they are. The check after the first short pins its width to 2.
    reader >> s;
    EXPECT_EQ(in - buffer, 2);
    reader >> i >> f >> d >> u;
    EXPECT_EQ(in - buffer, 20);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(u, 0xBEEF);
}

TEST_F(ProbeStreams, DummyBufferOnlyGrows)
{
    // There is no memory until the first SetSize.
    CDummyBuffer buffer;
    EXPECT_EQ(buffer.GetPtr(), nullptr);
    ASSERT_EQ(buffer.SetSize(100), 0);
    char* first = buffer.GetPtr();
    std::memset(first, 7, 100);
    // Asking for less than the present size succeeds and changes nothing: size, address and
    // contents stay as they are.
    ASSERT_EQ(buffer.SetSize(10), 0);
    EXPECT_EQ(buffer.GetSize(), 100u);
    EXPECT_EQ(buffer.GetPtr(), first);
    EXPECT_EQ(buffer.GetPtr()[99], 7);
    // Growing may move the block, so the address in first must not be used after this.
    ASSERT_EQ(buffer.SetSize(200), 0);
    EXPECT_EQ(buffer.GetSize(), 200u);
}

TEST_F(ProbeStreams, ChunkRoundTripAndShortBuffers)
{
    const unsigned int type = 0x436C7274; // 'Clrt'
    CDummyBuffer buffer;
    // A chunk is a 4-byte type, a 4-byte size and the data, both words big-endian. An integer
    // chunk is therefore 8 + 4 = 12 bytes and fills this buffer exactly.
    buffer.SetSize(12);
    {
        CDummyStreamBuffer writer(&buffer);
        EXPECT_EQ(writer.Write(7, 4, type), 0);
        EXPECT_EQ(writer.Remaining(), 0u);
    }
    EXPECT_EQ(0, std::memcmp(buffer.GetPtr(), "Clrt\0\0\0\x04\0\0\0\x07", 12));
    {
        // A new stream object starts at the front of the buffer again; the position belongs to the
        // stream, not to the buffer.
        CDummyStreamBuffer reader(&buffer);
        int value = 0;
        unsigned int size = 0, got = 0;
        EXPECT_EQ(reader.Read(&value, &size, &got), 0);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(got, type);
        char dst[8];
        // With nothing left to read, the byte reader and the integer reader both return -108.
        EXPECT_EQ(reader.Read(dst, &size, &got), -108);
        EXPECT_EQ(reader.Read(&value, &size, &got), -108);
    }

    CDummyBuffer two;
    two.SetSize(8 + 4 + 8 + 3);
    {
        CDummyStreamBuffer writer(&two);
        writer.Write(5, 4, type);
        // WritePtr writes the chunk header and returns the place for 3 data bytes, which the
        // caller fills in.
        std::memcpy(writer.WritePtr(3, 0x58797a21), "abc", 3);
    }
    {
        CDummyStreamBuffer reader(&two);
        unsigned int size = 0, got = 0;
        // ReadPtr steps over the whole chunk, integer or not, so this call moves on to the second
        // one.
        EXPECT_NE(reader.ReadPtr(&size, &got), nullptr);
        char* data = reader.ReadPtr(&size, &got);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(std::string(data, 3), "abc");
        EXPECT_EQ(reader.ReadPtr(&size, &got), nullptr);
    }
}

// Chunk headers that lie: every reader fails with -108 (null), remaining 0, and reads nothing
// past the buffer (each buffer here is exactly as long as its bytes).
TEST_F(ProbeStreams, ChunkReadersStayInsideTheBuffer)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        // Tried in the order integer, bytes, pointer, so 1 means that the integer reader alone
        // must fail.
        int readers; // how many of the three readers must fail (the integer reader first)
    };
    // The first row has 2 of its 4 data bytes. An empty chunk is valid for the other two readers
    // but too short for an integer. 0xFFFFFFF8 plus the 8 header bytes is 2^32, which in 32 bits
    // becomes 0 and would look like a chunk that fits.
    const Case cases[] = {
        {"10 bytes announcing 4", CharBytes({'C', 'l', 'r', 't', 0, 0, 0, 4, 1, 2}), 3},
        {"integer chunk of size 0 at the end", CharBytes({'C', 'l', 'r', 't', 0, 0, 0, 0}), 1},
        {"size wraps 32 bits", CharBytes({'C', 'l', 'r', 't', 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3, 4}),
         3},
        {"size 2^32-1", CharBytes({'C', 'l', 'r', 't', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}), 3},
        {"type only", CharBytes({'C', 'l', 'r', 't'}), 3},
        {"three bytes", CharBytes({'C', 'l', 'r'}), 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int reader = 0; reader < c.readers; ++reader)
        {
            SCOPED_TRACE(reader);
            // A new buffer and stream per reader, because a failed read sets the remaining count
            // to 0 and the next reader would fail for that reason alone.
            CDummyBuffer buffer;
            buffer.SetSize(static_cast<unsigned int>(c.bytes.size()));
            std::memcpy(buffer.GetPtr(), c.bytes.data(), c.bytes.size());
            CDummyStreamBuffer stream(&buffer);
            unsigned int size = 0, type = 0;
            int value = 0;
            char dst[16];
            if (reader == 0)
                EXPECT_EQ(stream.Read(&value, &size, &type), -108);
            else if (reader == 1)
                EXPECT_EQ(stream.Read(dst, &size, &type), -108);
            else
                EXPECT_EQ(stream.ReadPtr(&size, &type), nullptr);
            EXPECT_EQ(stream.Remaining(), 0u);
        }
    }
    // The buffer was given no size, so it has no memory; the stream has to treat that as nothing
    // to read.
    CDummyBuffer empty;
    CDummyStreamBuffer stream(&empty);
    unsigned int size = 0, type = 0;
    int value = 0;
    EXPECT_EQ(stream.Read(&value, &size, &type), -108);
}

TEST_F(ProbeStreams, FieldStreamBytesAndLimits)
{
    // Names are length-prefixed: the first byte says 4, and the letters follow.
    unsigned char name[] = "\x04Name";
    std::vector<char> memory(16, '\xAA');
    // The stream is a 4-byte total, then fields of type byte, name, 4-byte data length and data: 4
    // + 1 + 5 + 4 + 2 = 16, so this one field fits exactly.
    CStreamData writer(16);
    // Everything but the data is written here, and the returned address is where the caller puts
    // the 2 data bytes.
    char* data = writer.WriteFieldToStream(19, name, 2, memory.data());
    ASSERT_NE(data, nullptr);
    data[0] = 'h';
    data[1] = 'i';
    EXPECT_EQ(0, std::memcmp(memory.data(), "\0\0\0\x10\x13\x04Name\0\0\0\x02hi", 16));
    EXPECT_EQ(CStreamData::CountFields(16, memory.data()), 1);
    CStreamData reader(16);
    // Fields start right after the total, so finding the first one sets the marker to 4.
    EXPECT_TRUE(reader.SetMarkerFieldName(name, 1, memory.data()));
    EXPECT_EQ(reader.GetMarker(), 4);
    // Differs from the stored name in its last letter, so a comparison that stopped early would
    // match. A failed search leaves the marker where it was.
    unsigned char missing[] = "\x04Namf";
    EXPECT_FALSE(reader.SetMarkerFieldName(missing, 1, memory.data()));
    EXPECT_EQ(reader.GetMarker(), 4);

    std::vector<char> short15(15, '\xAA');
    // One byte short. The write must be refused before its first byte goes out, so the fill
    // pattern, the place of the total and the marker are all unchanged.
    CStreamData tooShort(15);
    EXPECT_EQ(tooShort.WriteFieldToStream(19, name, 2, short15.data()), nullptr);
    EXPECT_EQ(short15, std::vector<char>(15, '\xAA'));
    EXPECT_EQ(tooShort.GetMarker(), 4);

    // A stream of 4 bytes has no room for fields. Offset 0 is then both start and end and is
    // accepted, even with a null address, while offset 1 lies outside.
    CStreamData bare(4);
    EXPECT_TRUE(bare.SetMarkerOffset(0, 1, nullptr));
    EXPECT_FALSE(bare.SetMarkerOffset(1, 1, nullptr));
    EXPECT_EQ(bare.GetMarker(), 4);

    // A 200-byte name round-trips whole.
    unsigned char longName[256];
    longName[0] = 200;
    for (int i = 1; i <= 200; ++i)
        longName[i] = static_cast<unsigned char>(i);
    // Total word, name letters, then 6 for the type byte, the name's length byte and the data
    // length word, and 1 for the data.
    std::vector<char> big(4 + 200 + 6 + 1);
    CStreamData bigWriter(static_cast<long>(big.size()));
    ASSERT_NE(bigWriter.WriteFieldToStream(7, longName, 1, big.data()), nullptr);
    CStreamData bigReader(static_cast<long>(big.size()));
    // 256 bytes hold the longest name that a one-byte length can announce.
    unsigned char type = 0, readName[256] = {0};
    unsigned int m = 0;
    ASSERT_NE(bigReader.ReadFieldFromStream(&type, readName, &m, big.data()), nullptr);
    EXPECT_EQ(0, std::memcmp(readName, longName, 201));
    EXPECT_EQ(m, 1u);
    EXPECT_TRUE(bigReader.AtEnd());
}

// Streams cut inside a field: walks end, and nothing past the given bytes is read.
TEST_F(ProbeStreams, FieldWalksStopOnCutStreams)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // Each row ends one part too early: after the type, in the name, in the length word or before
    // the data. In the last row 0xFFFFFFFA added to position 10 is 4 in 32 bits, which would send
    // the walk back to the first field for good.
    const Case cases[] = {
        {"type byte only", CharBytes({0, 0, 0, 5, 19})},
        {"name runs past", CharBytes({0, 0, 0, 8, 19, 200, 'a', 'b'})},
        {"length word cut", CharBytes({0, 0, 0, 9, 19, 1, 'a', 0, 0})},
        {"data runs past", CharBytes({0, 0, 0, 10, 19, 0, 0, 0, 0, 9})},
        {"data length wraps", CharBytes({0, 0, 0, 10, 19, 0, 0xFF, 0xFF, 0xFF, 0xFA})},
    };
    unsigned char wanted[256];
    // Same length byte as the cut name in the second row, so a comparison that trusted it would
    // read 200 bytes where two are left.
    wanted[0] = 200;
    std::memset(wanted + 1, 'a', 200);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto stream = Exact(c.bytes);
        long length = static_cast<long>(c.bytes.size());
        EXPECT_EQ(CStreamData::CountFields(length, stream.get()), 0);
        // The walks below share this object, and as each of them fails the marker must still be at
        // 4 for the next.
        CStreamData data(length);
        unsigned char type, name[256];
        unsigned int m;
        EXPECT_EQ(data.ReadFieldFromStream(&type, name, &m, stream.get()), nullptr);
        EXPECT_EQ(data.GetMarker(), 4);
        EXPECT_FALSE(data.SetMarkerFieldOffset(1, 1, stream.get()));
        EXPECT_FALSE(data.SetMarkerFieldName(wanted, 1, stream.get()));
        EXPECT_EQ(data.GetMarker(), 4);
        // From marker 4 this length wraps to 3 in 32 bits, which would look as if it were inside
        // the stream.
        EXPECT_EQ(data.ReadDataFromStream(0xFFFFFFFFu, stream.get()), nullptr);
    }
}

// A marker moved before the stream's first byte must not be used to read there.
TEST_F(ProbeStreams, MarkerCannotLeaveTheStreamBackwards)
{
    auto stream = Exact(CharBytes({0, 0, 0, 10, 19, 0, 0, 0, 0, 0}));
    // Mode 1 counts from the first byte after the total and mode 2 from the marker. Both are at 4
    // here, so an offset of -10 points to -6.
    for (char mode : {1, 2})
    {
        CStreamData data(10);
        EXPECT_FALSE(data.SetMarkerOffset(-10, mode, stream.get()));
        EXPECT_EQ(data.GetMarker(), 4);
    }
}

// --- Data containers ---

TEST_F(ProbeStreams, ContainerElementAndStreamBytes)
{
    CDataContainer container(&controller, "first");
    char data[3] = {1, 2, 3};
    int index = 0;
    ASSERT_EQ(container.AddItem(kTag, 1, "Ab", data, 3, &index), 0);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(container.GetStreamSize(), 22);
    // One element is tag 4, id 2, name 4, data length 4, data 3 and a padding byte, 18 in all,
    // after a 4-byte total. The name takes its length byte plus two letters and is padded to an
    // even size.
    std::vector<char> stream(22);
    ASSERT_EQ(container.SaveToStream(stream.data()), 0);
    // The total 0x12 is big-endian, but the words inside the element are stored low byte first:
    // the tag as 43 75 44 49, the id as 1, 0 and the length as 3, 0, 0, 0.
    auto expected = CharBytes(
        {0, 0, 0, 0x12, 0x43, 0x75, 0x44, 0x49, 1, 0, 2, 'A', 'b', 0, 3, 0, 0, 0, 1, 2, 3, 0});
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Bytes 13 and 21 are the padding after the name and after the data; their values are not
        // fixed.
        if (i != 13 && i != 21)
        {
            EXPECT_EQ(stream[i], expected[i]) << "byte " << i;
        }
    }

    // The names differ and the stream holds no name, so equality is a matter of the elements
    // alone.
    CDataContainer other(&controller, "second");
    ASSERT_EQ(other.LoadFromStream(stream.data(), 22), 0);
    EXPECT_TRUE(other == container);

    CDataContainer bare(&controller);
    // An empty name still takes 2 bytes, the length byte and its padding, so the smallest element
    // is 4 + 2 + 2 + 4 = 12 bytes. The index pointer may be null.
    ASSERT_EQ(bare.AddItem(0u, 0, "", data, 0, nullptr), 0);
    EXPECT_EQ(bare.GetStreamSize(), 4 + 12);
}

// Stated lengths and element sizes that lie: only whole elements inside the bytes stay.
TEST_F(ProbeStreams, ContainerLoadKeepsOnlyWholeElements)
{
    // A valid element of 18 bytes; with the empty one of 12 bytes below it makes 30.
    auto first = CharBytes({0x43, 0x75, 0x44, 0x49, 1, 0, 2, 'A', 'b', 0, 3, 0, 0, 0, 1, 2, 3, 0});
    auto empty = CharBytes({0x43, 0x75, 0x44, 0x49, 2, 0, 0, 0, 0, 0, 0, 0});
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        int count;
    };
    auto join = [](std::initializer_list<std::vector<char>> parts) {
        std::vector<char> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // A total of 20 cuts into the second element, which runs from 18 to 30, so one remains.
    // 0xFFFFFFF4 plus the 12 fixed bytes is 0 in 32 bits, a step that would not advance the walk,
    // and 0xFFFFFFF6 gives 2, which would land inside the same element.
    const Case cases[] = {
        {"stated 20, second ends at 30", join({CharBytes({0, 0, 0, 20}), first, empty}), 1},
        {"stated 30, 20 present", join({CharBytes({0, 0, 0, 30}), first, CharBytes({0x43, 0x75})}),
         1},
        {"stated 30, all present", join({CharBytes({0, 0, 0, 30}), first, empty}), 2},
        {"data size wraps to 0",
         join({CharBytes({0, 0, 0, 24}),
               CharBytes({0x43, 0x75, 0x44, 0x49, 1, 0, 0, 0, 0xF4, 0xFF, 0xFF, 0xFF}), empty}),
         0},
        {"data size wraps to 2",
         join({CharBytes({0, 0, 0, 24}),
               CharBytes({0x43, 0x75, 0x44, 0x49, 1, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF}), empty}),
         0},
        {"name past the end",
         join({CharBytes({0, 0, 0, 12}),
               CharBytes({0x43, 0x75, 0x44, 0x49, 1, 0, 255, 0, 0, 0, 0, 0})}),
         0},
        {"length 0", CharBytes({0, 0, 0, 0}), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto stream = Exact(c.bytes);
        CDataContainer container(&controller);
        // The load returns 0 even where elements were left out; the count tells how many were
        // taken.
        ASSERT_EQ(container.LoadFromStream(stream.get(), static_cast<long>(c.bytes.size())), 0);
        EXPECT_EQ(container.CountItems(), c.count);
        // Tag and id 0 match any element here, so this walk over the elements must agree with the
        // stored count.
        EXPECT_EQ(container.CountItems(0, 0), c.count);
        // Whatever loaded saves and loads back equal.
        std::vector<char> again(container.GetStreamSize());
        ASSERT_EQ(container.SaveToStream(again.data()), 0);
        CDataContainer reloaded(&controller);
        ASSERT_EQ(reloaded.LoadFromStream(again.data(), static_cast<long>(again.size())), 0);
        EXPECT_TRUE(reloaded == container);
    }
    CDataContainer container(&controller);
    // Three bytes cannot hold the total, and this is an error rather than an empty container. The
    // temporary vector lives until the call has returned.
    EXPECT_EQ(container.LoadFromStream(CharBytes({0, 0, 0}).data(), 3), -36);
}

TEST_F(ProbeStreams, ContainerIndexesAndReads)
{
    CDataContainer c(&controller);
    int index = 0;
    for (const char* name : {"one", "two", "three"})
    {
        ASSERT_EQ(c.AddItem(kTag, 1, name, const_cast<char*>(name),
                            static_cast<unsigned int>(std::strlen(name)), &index),
                  0);
    }
    // index reports the one-based place among elements of the same tag and id.
    EXPECT_EQ(index, 3);
    // Here index goes in as the wanted place and comes back as the one used: the new element
    // becomes number 2 and "two" moves to 3.
    index = 2;
    ASSERT_EQ(c.AddItemAt(kTag, 1, "new", const_cast<char*>("new"), 3, &index), 0);
    EXPECT_EQ(index, 2);
    // Names come back length-prefixed. A missing element gives "?", so the joined strings below
    // show a gap clearly.
    auto nameAt = [&](int i) {
        unsigned char name[256] = {0};
        unsigned int m = 0;
        if (c.GetItemInfo(kTag, 1, i, name, &m, nullptr) != 0)
            return std::string("?");
        return std::string(reinterpret_cast<char*>(name) + 1, name[0]);
    };
    EXPECT_EQ(nameAt(1) + nameAt(2) + nameAt(3) + nameAt(4), "onenewtwothree");
    // 0 and a place far past the end both mean append, giving 5 and then 6.
    index = 0;
    ASSERT_EQ(c.AddItemAt(kTag, 1, "end", const_cast<char*>("e"), 1, &index), 0);
    EXPECT_EQ(index, 5);
    index = 99;
    ASSERT_EQ(c.AddItemAt(kTag, 1, "far", const_cast<char*>("f"), 1, &index), 0);
    EXPECT_EQ(index, 6);
    // Numbering is separate for each id, so this element does not count among the six with id 1.
    ASSERT_EQ(c.AddItem(kTag, 2, "other", const_cast<char*>("o"), 1, nullptr), 0);
    EXPECT_EQ(c.CountItems(), 7);
    EXPECT_EQ(c.CountItems(kTag, 1), 6);
    EXPECT_EQ(c.CountItems(0, 0), 7);
    char dst[8];
    unsigned int m = 8;
    // Zeros work as match-any for counting but not for fetching: here they are taken literally,
    // and no element has them.
    EXPECT_EQ(c.GetItemIndexed(0, 0, 1, dst, &m), -192);
    // Places start at 1, so 0 can mean that the name was not found.
    EXPECT_EQ(c.GetItemIndexByName(kTag, 1, "two"), 3);
    EXPECT_EQ(c.GetItemIndexByName(kTag, 1, "nope"), 0);
    int count = -1;
    // The number of matches comes back through the pointer and is filled in although the result is
    // -1.
    EXPECT_EQ(c.FindLastElementOffset(kTag, 1, &count), -1);
    EXPECT_EQ(count, 6);

    std::memset(dst, 'z', sizeof dst);
    // Room for 2 bytes cuts "three" to "th"; the z after it shows that nothing more was written.
    m = 2;
    ASSERT_EQ(c.GetItemIndexed(kTag, 1, 4, dst, &m), 0);
    EXPECT_EQ(m, 2u);
    EXPECT_EQ(std::string(dst, 3), "thz");
    m = 8;
    ASSERT_EQ(c.GetItemNamed(kTag, 1, "new", dst, &m), 0);
    EXPECT_EQ(m, 3u);

    // Without a lock the call finds the element and returns 0 but leaves the address alone, so
    // callers must lock first and cannot rely on the result code.
    char* sentinel = reinterpret_cast<char*>(0x1234);
    char* at = sentinel;
    EXPECT_EQ(c.GetItemPtrNamed(kTag, 1, "two", &at, &m), 0);
    EXPECT_EQ(at, sentinel);
    EXPECT_EQ(c.GetItemPtrNamed(kTag, 1, "nope", &at, &m), -192);
    c.Lock();
    // Under the lock the address is that of the element itself, and the tag and the data are read
    // from it with the two getters.
    ASSERT_EQ(c.GetItemPtrNamed(kTag, 1, "two", &at, &m), 0);
    EXPECT_EQ(c.GetElementTag(at), kTag);
    EXPECT_EQ(std::string(c.GetElementData(at), m), "two");
    c.Unlock();

    // Replace grows and shrinks in place; delete keeps the rest.
    ASSERT_EQ(c.ReplaceItem(kTag, 1, "TWO", const_cast<char*>("a longer value"), 14, 3), 0);
    EXPECT_EQ(nameAt(3) + nameAt(4), "TWOthree");
    // An empty name is stored as such and does not keep the old one, hence the gap between the
    // bars.
    ASSERT_EQ(c.ReplaceItem(kTag, 1, "", const_cast<char*>("x"), 1, 3), 0);
    EXPECT_EQ(nameAt(2) + "|" + nameAt(3) + "|" + nameAt(4), "new||three");
    EXPECT_EQ(c.ReplaceItem(kTag, 1, "", const_cast<char*>("x"), 1, 40), -192);
    // The later elements close up: "new" becomes 1 and the nameless one becomes 2.
    ASSERT_EQ(c.DeleteItem(kTag, 1, 1), 0);
    EXPECT_EQ(nameAt(1) + nameAt(2), "new");
    EXPECT_EQ(c.DeleteItem(kTag, 3, 1), -192);
    m = 8;
    // The element with the other id lies behind the edited ones, so reading it shows that it was
    // moved along whole.
    ASSERT_EQ(c.GetItemIndexed(kTag, 2, 1, dst, &m), 0);
    EXPECT_EQ(dst[0], 'o');

    // A 300-byte C name keeps its first 44 bytes; a 200-byte name is kept whole.
    std::string longName(300, 'n');
    // The length is kept in one byte: 300 - 256 = 44.
    ASSERT_EQ(c.AddItem(kTag, 9, longName.c_str(), dst, 0, nullptr), 0);
    unsigned char name[256];
    ASSERT_EQ(c.GetItemInfo(kTag, 9, 1, name, &m, nullptr), 0);
    EXPECT_EQ(name[0], 44);
    std::string name200(200, 'q');
    ASSERT_EQ(c.AddItem(kTag, 9, name200.c_str(), const_cast<char*>("d"), 1, nullptr), 0);
    EXPECT_EQ(c.GetItemIndexByName(kTag, 9, name200.c_str()), 2);
}

TEST_F(ProbeStreams, ContainerCopiesAndGrowth)
{
    StreamSizeController sized;
    CDataContainer c(&sized, "name");
    char data[3] = {1, 2, 3};
    ASSERT_EQ(c.AddItem(kTag, 1, "Ab", data, 3, nullptr), 0);
    // The block is reserved in steps of 10240 bytes, one step for a small first element.
    ASSERT_EQ(sized.requests, std::vector<long long>{10240});

    // Assigning a container to itself must not empty it before the copy.
    c = c;
    EXPECT_EQ(c.CountItems(), 1);

    // Constructing from a pointer copies the elements and also the container's name, which a saved
    // stream would not carry.
    CDataContainer copy(&c);
    EXPECT_TRUE(copy == c);
    unsigned char name[256];
    copy.GetName(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name) + 1, name[0]), "name");

    // 18 + 12 + 10210 = 10240 bytes needs the next step.
    std::vector<char> big(10210, 'b');
    ASSERT_EQ(c.AddItem(kTag, 2, "", big.data(), 10210, nullptr), 0);
    // The elements would fill 10240 bytes exactly, yet the container already takes the next step:
    // it grows when the total reaches the room.
    EXPECT_EQ(sized.requests.back(), 20480);
    unsigned int m = 3;
    char out[3];
    // The first element is read again to show that growth carried it into the new block.
    ASSERT_EQ(c.GetItemIndexed(kTag, 1, 1, out, &m), 0);
    EXPECT_EQ(0, std::memcmp(out, data, 3));

    ASSERT_EQ(c.DeleteItem(kTag, 1, 1), 0);
    ASSERT_EQ(c.DeleteItem(kTag, 2, 1), 0);
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.CountItems(), 0);
    // Deleting the last element keeps the block, so the next add makes no new request.
    size_t before = sized.requests.size();
    ASSERT_EQ(c.AddItem(kTag, 1, "Ab", data, 3, nullptr), 0);
    EXPECT_EQ(sized.requests.size(), before);
}

// Elements added while the caller holds a lock: the addresses handed out afterwards are those
// of the live block.
TEST_F(ProbeStreams, ContainerGrowsWhileLocked)
{
    CDataContainer c(&controller);
    // The lock is taken before there is any element, so the first add already meets a locked
    // container.
    c.Lock();
    char data[3] = {1, 2, 3};
    char* at = nullptr;
    unsigned int m = 0;
    // An add under a lock may be refused or carried out. If it succeeds, the address given out
    // must lead to the data just stored.
    if (c.AddItem(kTag, 1, "Ab", data, 3, nullptr) == 0)
    {
        ASSERT_EQ(c.GetItemPtrIndexed(kTag, 1, 1, &at, &m), 0);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(0, std::memcmp(c.GetElementData(at), data, 3));
    }

    // 20000 bytes cannot fit one step of 10240, so this add needs a new block while the old one is
    // locked.
    std::vector<char> big(20000, 'b');
    if (at != nullptr && c.AddItem(kTag, 2, "", big.data(), 20000, nullptr) == 0)
    {
        // Cleared so that the check cannot pass on the address from before the growth.
        at = nullptr;
        ASSERT_EQ(c.GetItemPtrIndexed(kTag, 1, 1, &at, &m), 0);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(0, std::memcmp(c.GetElementData(at), data, 3));
        unsigned int tag;
        short id;
        unsigned char name[256];
        char* d;
        // This second lock belongs to the walk and has its own Unlock below; the outer lock is
        // given back at the end.
        char* walk = c.Lock();
        int elements = 0;
        // GetNextItemPtr returns the element's length as the distance to the next one, and 0 ends
        // the walk.
        while (unsigned int step = c.GetNextItemPtr(walk, &tag, &id, name, &m, &d))
        {
            walk += step;
            ++elements;
        }
        EXPECT_EQ(elements, 2);
        c.Unlock();
    }
    c.Unlock();
    EXPECT_FALSE(c.IsLocked());
}

// --- Curve maps ---

TEST_F(ProbeStreams, CurveMapStreamsAndFixedBlock)
{
    // The L suffix matches the constructor that takes a number of curves. A curve is 256 bytes, so
    // the stream is 4 + 3 x 256 = 772 bytes, and new curves map each value to itself.
    CArbitraryMap map(&controller, 3L);
    ASSERT_EQ(map.GetStreamSize(), 772);
    std::vector<char> stream(772);
    ASSERT_EQ(map.SaveToStream(stream.data()), 0);
    EXPECT_EQ(0, std::memcmp(stream.data(), "\0\0\0\x03", 4));
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 256; ++j)
            ASSERT_EQ(static_cast<unsigned char>(stream[4 + 256 * c + j]), j);

    // The block keeps the size given at construction: adding a fourth curve is refused with -111,
    // not met by growth.
    EXPECT_EQ(map.AddCurveAt(0), -111);
    EXPECT_EQ(map.CountCurves(), 3);
    // Gives curve 1 half the slope, so 255 maps to 128. After curve 0 is removed it moves down to
    // number 0, where this value identifies it.
    map.Reset(1, 0, 127);
    EXPECT_EQ(map.RemoveCurve(0), 0);
    EXPECT_EQ(map.GetStreamSize(), 516);
    // Curve addresses are available only while the map is locked.
    map.Lock();
    EXPECT_EQ(map.GetCurve(0)[255], 128);
    EXPECT_EQ(map.GetCurve(1)[255], 255);
    map.Unlock();
    // Numbers outside the map are ignored, so the count stays at 2.
    map.RemoveCurve(5);
    map.RemoveCurve(-1);
    EXPECT_EQ(map.CountCurves(), 2);
    // The freed room takes a curve back, in front.
    EXPECT_EQ(map.AddCurveAt(0), 0);
    map.Lock();
    // The new curve is an identity one and pushes the half-slope curve back to number 1.
    EXPECT_EQ(map.GetCurve(0)[255], 255);
    EXPECT_EQ(map.GetCurve(1)[255], 128);
    map.Unlock();

    CArbitraryMap empty(&controller);
    // A map without a block reserves room for one curve on the first add, and from then on that is
    // its fixed size.
    EXPECT_EQ(empty.AddCurveAt(CArbitraryMap::kLastCurve), 0);
    EXPECT_EQ(empty.CountCurves(), 1);
    EXPECT_EQ(empty.AddCurveAt(CArbitraryMap::kLastCurve), -111);

    // Loading more curves than the block holds fails and keeps the map.
    CArbitraryMap two(&controller, 2L);
    EXPECT_EQ(two.LoadFromStream(stream.data(), 772), -111);
    EXPECT_EQ(two.CountCurves(), 2);
    // A valid stream of 4 + 2 x 256 bytes filled with 9, a value an identity curve does not have
    // at 255.
    std::vector<char> twoCurves = CharBytes({0, 0, 0, 2});
    twoCurves.resize(516, 9);
    EXPECT_EQ(two.LoadFromStream(twoCurves.data(), 516), 0);
    two.Lock();
    EXPECT_EQ(two.GetCurve(1)[255], 9);
    two.Unlock();
}

TEST_F(ProbeStreams, CurveMapHostileStreams)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // Announces two curves but carries the bytes of one.
    std::vector<char> oneCurve = CharBytes({0, 0, 0, 2});
    oneCurve.resize(4 + 256);
    const Case cases[] = {
        {"negative count", CharBytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {"count past the bytes", oneCurve},
        {"count word cut", CharBytes({0, 0, 0})},
        {"count 2^31-1", CharBytes({0x7F, 0xFF, 0xFF, 0xFF, 0})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CArbitraryMap map(&controller, 3L);
        // Marks curve 0 with 128 at its end, so a load that wrote curve bytes or reset the map
        // before failing would be noticed.
        map.Reset(0, 0, 127);
        auto stream = Exact(c.bytes);
        EXPECT_EQ(map.LoadFromStream(stream.get(), static_cast<long>(c.bytes.size())), -36);
        EXPECT_EQ(map.CountCurves(), 3);
        map.Lock();
        EXPECT_EQ(map.GetCurve(0)[255], 128);
        map.Unlock();
    }
    CArbitraryMap map(&controller, 3L);
    // No curves at all is a valid stream and empties the map, unlike the negative counts above.
    EXPECT_EQ(map.LoadFromStream(CharBytes({0, 0, 0, 0}).data(), 4), 0);
    EXPECT_EQ(map.CountCurves(), 0);
}

TEST_F(ProbeStreams, CurveResetTable)
{
    // a and b go to Reset; the other three are the expected bytes at positions 1, 128 and 255.
    struct Case
    {
        short a, b;
        int at1, at128, at255;
    };
    // The values fit (i x (b - a + 1) + 128) / 256, cut toward zero with the low byte kept, so the
    // difference alone counts: 10 to 137 equals 0 to 127. At 255 with width 128 this is 32768 /
    // 256 = 128. For 0 and -512 the width is -511: position 1 gives -1, stored as 255, and
    // position 255 gives -508, stored as 4.
    const Case cases[] = {
        {0, 255, 1, 128, 255},   {0, 127, 1, 64, 128},   {10, 137, 1, 64, 128},
        {5, 4, 0, 0, 0},         {0, -2, 0, 0, 0},       {0, -512, 255, 1, 4},
        {0, 32767, 128, 0, 128}, {-32768, 32766, 0, 0, 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.a) + ".." + std::to_string(c.b));
        CArbitraryMap map(&controller, 2L);
        // Resets the last curve alone; curve 0 must still be the identity afterwards.
        map.Reset(CArbitraryMap::kLastCurve, c.a, c.b);
        map.Lock();
        unsigned char* last = map.GetCurve(1);
        EXPECT_EQ(last[0], 0);
        EXPECT_EQ(last[1], c.at1);
        EXPECT_EQ(last[128], c.at128);
        EXPECT_EQ(last[255], c.at255);
        EXPECT_EQ(map.GetCurve(0)[255], 255);
        map.Unlock();
    }
    CArbitraryMap map(&controller, 2L);
    // No address without a lock, even for a curve that exists.
    EXPECT_EQ(map.GetCurve(0), nullptr);
    char* block = map.Lock();
    EXPECT_EQ(reinterpret_cast<char*>(map.GetCurve(0)), block);
    // kAllCurves stands for the start of the block, the same address as curve 0, and kLastCurve
    // for the second curve, 256 bytes on.
    EXPECT_EQ(reinterpret_cast<char*>(map.GetCurve(CArbitraryMap::kAllCurves)), block);
    EXPECT_EQ(reinterpret_cast<char*>(map.GetCurve(CArbitraryMap::kLastCurve)), block + 256);
    EXPECT_EQ(map.GetCurve(2), nullptr);
    EXPECT_EQ(map.GetCurve(-1), nullptr);
    map.Unlock();

    CountingController otherController;
    // Equality looks at the curves and not at the controller that holds them; a different number
    // of curves makes maps unequal.
    CArbitraryMap same(&otherController, 2L);
    EXPECT_TRUE(same == map);
    CArbitraryMap three(&controller, 3L);
    EXPECT_FALSE(three == map);
    map = map;
    EXPECT_EQ(map.CountCurves(), 2);
    // A locked map ignores assignment, so it keeps its three curves.
    three.Lock();
    three = map;
    three.Unlock();
    EXPECT_EQ(three.CountCurves(), 3);
    CArbitraryMap copy(three);
    EXPECT_TRUE(copy == three);
}

// Reservations past what a 32-bit block size can hold fail and leave the object usable.
TEST_F(ProbeStreams, HugeReservationsFail)
{
    StreamSizeController sized;
    CDataContainer c(&sized);
    // 0xFFFFF000 is 4294963200 bytes, more than an int can express; the refusal must leave the
    // container able to take an element afterwards.
    EXPECT_NE(c.AdjustAllocationContainer(0xFFFFF000u), 0);
    for (long long size : sized.requests)
        EXPECT_LT(size, 0) << "asked for " << size;
    char data[3] = {1, 2, 3};
    EXPECT_EQ(c.AddItem(kTag, 1, "Ab", data, 3, nullptr), 0);
    EXPECT_EQ(c.GetStreamSize(), 22);

    sized.requests.clear();
    CArbitraryMap map(&sized);
    // 2^24 curves of 256 bytes are 2^32 bytes, which cut to 32 bits would be a request for 0.
    EXPECT_NE(map.AdjustAllocationMap(1L << 24), 0);
    for (long long size : sized.requests)
        EXPECT_LT(size, 0) << "asked for " << size;
    EXPECT_EQ(map.CountCurves(), 0);
    EXPECT_EQ(map.GetStreamSize(), 4);
}

// Negative curve counts and numbers from a caller never become a negative count.
TEST_F(ProbeStreams, NegativeCurveNumbers)
{
    // Whether a negative number of curves gives an empty map is left open; the count and the
    // stream size just must not go below those of one.
    CArbitraryMap made(&controller, -3L);
    EXPECT_GE(made.CountCurves(), 0);
    EXPECT_GE(made.GetStreamSize(), 4);

    CArbitraryMap map(&controller, 3L);
    // Frees room for one curve, so the add with number -1 below cannot be turned away for lack of
    // space alone.
    map.RemoveCurve(0);
    map.AdjustAllocationMap(-1);
    EXPECT_EQ(map.CountCurves(), 2);
    map.AddCurveAt(-1);
    EXPECT_EQ(map.CountCurves(), 2);
    // Sized from the count, so saving after the bad calls also shows that count and curves still
    // agree.
    std::vector<char> stream(map.GetStreamSize());
    EXPECT_EQ(map.SaveToStream(stream.data()), 0);
}

TEST_F(ProbeStreams, FieldStreamHeaderFollowsTheLastWrite)
{
    // The literal is split after the escape, since "\x01a" would be read as the single byte 0x1A;
    // the same goes for the next line.
    unsigned char a[] = "\x01" "a";
    unsigned char bc[] = "\x02" "bc";
    // An object without a stream length, used just to work out sizes.
    CStreamData sizes;
    long total = sizes.GetHeaderStreamSize() + 3 + sizes.GetFieldStreamSize(a, 2) +
                 sizes.GetFieldStreamSize(bc, 0);
    // Total word 4, raw bytes 3, the first field 1 + 2 + 4 + 2 = 9 and the second, which has no
    // data, 1 + 3 + 4 = 8.
    ASSERT_EQ(total, 4 + 3 + 9 + 8);
    std::vector<char> memory(total, '\x55');
    CStreamData writer(total);
    std::memcpy(writer.WriteDataToStream(3, memory.data()), "raw", 3);
    // The total is rewritten with each write and covers what is there so far: 7 after the raw
    // bytes, 0x18 = 24 after both fields.
    EXPECT_EQ(0, std::memcmp(memory.data(), "\0\0\0\x07", 4));
    std::memcpy(writer.WriteFieldToStream(1, a, 2, memory.data()), "xy", 2);
    ASSERT_NE(writer.WriteFieldToStream(2, bc, 0, memory.data()), nullptr);
    EXPECT_EQ(0, std::memcmp(memory.data(), "\0\0\0\x18", 4));
    EXPECT_TRUE(writer.AtEnd());
    // The stream is full, so a single further byte is refused.
    EXPECT_EQ(writer.WriteDataToStream(1, memory.data()), nullptr);

    CStreamData reader(total);
    // Raw bytes carry no mark that tells them from fields, so the reader has to know to skip these
    // 3 before it can walk fields.
    EXPECT_TRUE(reader.SetMarkerOffset(3, 1, memory.data()));
    EXPECT_EQ(CStreamData::CountFields(total, memory.data()), 0); // "raw" is no field
    // Mode 2 counts from the marker: one field on from 7 is 7 + 9.
    EXPECT_TRUE(reader.SetMarkerFieldOffset(1, 2, memory.data()));
    EXPECT_EQ(reader.GetMarker(), 7 + 9);
    unsigned char type = 0, name[256];
    // Starts at 9 so that the length of 0 is seen to have been written.
    unsigned int m = 9;
    ASSERT_NE(reader.ReadFieldFromStream(&type, name, &m, memory.data()), nullptr);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(m, 0u);
    EXPECT_TRUE(reader.AtEnd());
    // There is no field behind the end, and the failed step leaves the marker there.
    EXPECT_FALSE(reader.SetMarkerFieldOffset(1, 2, memory.data()));
    EXPECT_EQ(reader.GetMarker(), total);
}

TEST_F(ProbeStreams, CurveMapKeepsItsBlockAcrossLoadsAndAssignments)
{
    CArbitraryMap map(&controller, 3L);
    std::vector<char> one = CharBytes({0, 0, 0, 1});
    one.resize(260, 3);
    // Loading one curve into a map made for three keeps the larger block, so two more curves fit
    // and the third add is refused.
    ASSERT_EQ(map.LoadFromStream(one.data(), 260), 0);
    EXPECT_EQ(map.CountCurves(), 1);
    EXPECT_EQ(map.AddCurveAt(CArbitraryMap::kLastCurve), 0);
    EXPECT_EQ(map.AddCurveAt(CArbitraryMap::kLastCurve), 0);
    EXPECT_EQ(map.AddCurveAt(CArbitraryMap::kLastCurve), -111);
    map.Reset(CArbitraryMap::kAllCurves, 0, 127);
    // Number 7 does not exist. If it were taken as some real curve, that curve would end in 255
    // instead of 128 below.
    map.Reset(7, 0, 255);
    map.Lock();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(map.GetCurve(i)[255], 128);
    map.Unlock();

    CArbitraryMap two(&controller, 2L);
    // Assignment can give the target a larger block, which adding a curve does not do.
    two = map;
    EXPECT_EQ(two.CountCurves(), 3);
    EXPECT_TRUE(two == map);
}

TEST_F(ProbeStreams, EmptyObjectsSave)
{
    CDataContainer container(&controller);
    // Filled with z so that the four zero bytes of the total are seen to have been written.
    std::vector<char> stream(container.GetStreamSize(), 'z');
    EXPECT_EQ(container.SaveToStream(stream.data()), 0);
    EXPECT_EQ(std::string(stream.data(), 4), std::string(4, '\0'));
    EXPECT_EQ(container.CountItems(0, 1), 0);
    CDataContainer loaded(&controller);
    EXPECT_EQ(loaded.LoadFromStream(stream.data(), 4), 0);
    EXPECT_TRUE(loaded.IsEmpty());
}

// Random bytes under small plausible headers into every reader, each from a heap copy of
// exactly those bytes: whatever loads saves back to the same bytes and loads equal.
TEST_F(ProbeStreams, RandomStreamsRoundTrip)
{
    // The fixed seed repeats the same streams in each run, so a failure can be found again by the
    // round number in the trace.
    std::mt19937 random(20261214);
    // Yields up to 63 bytes, mostly 0 to 3, because small values are more likely to make plausible
    // lengths further in.
    auto make = [&](size_t headerWords) {
        std::vector<char> bytes(random() % 64);
        for (char& b : bytes)
            b = static_cast<char>(random() % 4 == 0 ? random() : random() % 4);
        // Small big-endian header words so that some streams are valid.
        for (size_t w = 0; w < headerWords && bytes.size() >= 4 * (w + 1); ++w)
        {
            // Two times out of three a header word becomes 0 to 5; the rest stay as drawn and are
            // mostly refused.
            if (random() % 3 != 0)
            {
                bytes[4 * w] = bytes[4 * w + 1] = bytes[4 * w + 2] = 0;
                bytes[4 * w + 3] = static_cast<char>(random() % 6);
            }
        }
        return bytes;
    };
    // Successful loads by reader: list, FIFO, non-empty container, non-empty curve map.
    int loaded[4] = {0, 0, 0, 0};
    for (int round = 0; round < 3000; ++round)
    {
        SCOPED_TRACE(round);
        {
            auto bytes = make(3);
            auto src = Exact(bytes);
            CList list(&controller, 1);
            int read = 0;
            if (list.LoadFromStreamOffset(src.get(), static_cast<long>(bytes.size()), &read) == 0)
            {
                ++loaded[0];
                // The reader may stop before the end but must not report more bytes than it was
                // given.
                ASSERT_LE(read, static_cast<long>(bytes.size()));
                std::vector<char> out(list.GetStreamSize());
                ASSERT_EQ(list.SaveToStream(out.data()), 0);
                // Bytes after the last item are ignored on loading, so the comparison covers the
                // saved length alone.
                ASSERT_EQ(out, std::vector<char>(bytes.begin(), bytes.begin() + out.size()));
            }
        }
        {
            // Four header words: the bound and then the three of the list.
            auto bytes = make(4);
            auto src = Exact(bytes);
            CFIFO fifo(&controller, 1);
            if (fifo.LoadFromStream(src.get(), static_cast<long>(bytes.size())) == 0)
            {
                ++loaded[1];
                std::vector<char> out(fifo.GetStreamSize());
                ASSERT_EQ(fifo.SaveToStream(out.data()), 0);
                ASSERT_EQ(out, std::vector<char>(bytes.begin(), bytes.begin() + out.size()));
            }
        }
        {
            // A few well-formed elements, then a stated length that may lie and a byte that
            // may be spoilt.
            std::vector<char> bytes(4, 0);
            for (int e = static_cast<int>(random() % 4); e > 0; --e)
            {
                unsigned n = random() % 6, m = random() % 9;
                // 10 is the tag, the id and the data length. (n + 2) & ~1 is the name with its
                // length byte, rounded up to even: 2 and 3 letters both take 4 bytes.
                std::vector<char> element(10 + ((n + 2) & ~1u) + m, 0);
                for (size_t i = 0; i < 6; ++i)
                    element[i] = static_cast<char>(random() % 3);
                element[6] = static_cast<char>(n);
                // The data length starts right after the padded name, and its low byte comes
                // first; m is below 9, so one byte is enough.
                element[6 + ((n + 2) & ~1u)] = static_cast<char>(m);
                // Elements are padded to an even length, so that the next one starts where the
                // reader looks for it.
                element.resize((element.size() + 1) & ~size_t(1));
                bytes.insert(bytes.end(), element.begin(), element.end());
            }
            size_t stated = bytes.size() - 4;
            if (random() % 3 == 0)
                stated = random() % 64;
            // The stated length stays well under 65536, so the two low bytes of the big-endian
            // total are enough.
            bytes[2] = static_cast<char>(stated >> 8);
            bytes[3] = static_cast<char>(stated);
            if (random() % 3 == 0 && bytes.size() > 4)
                bytes[4 + random() % (bytes.size() - 4)] = static_cast<char>(random());
            // Cutting comes last, so the stated length and the elements may both run past what is
            // left.
            if (random() % 4 == 0)
                bytes.resize(random() % (bytes.size() + 1));
            auto src = Exact(bytes);
            CDataContainer container(&controller);
            if (container.LoadFromStream(src.get(), static_cast<long>(bytes.size())) == 0)
            {
                // Empty containers load easily, so just those with elements count as useful
                // rounds.
                loaded[2] += container.CountItems() > 0;
                std::vector<char> out(container.GetStreamSize());
                ASSERT_EQ(container.SaveToStream(out.data()), 0);
                // The total is left out because the load may have dropped elements and then saves
                // a smaller one. The elements kept must come back byte for byte, padding included.
                ASSERT_EQ(std::vector<char>(out.begin() + 4, out.end()),
                          std::vector<char>(bytes.begin() + 4, bytes.begin() + out.size()));
                CDataContainer again(&controller);
                ASSERT_EQ(again.LoadFromStream(out.data(), static_cast<long>(out.size())), 0);
                ASSERT_TRUE(again == container);
                EXPECT_EQ(again.CountItems(), container.CountItems(0, 0));
            }
        }
        {
            int curves = static_cast<int>(random() % 3);
            std::vector<char> bytes(4 + 256 * curves);
            for (char& c : bytes)
                c = static_cast<char>(random());
            bytes[0] = bytes[1] = bytes[2] = 0;
            // Three times out of four the count matches the bytes that follow; otherwise it is
            // random and mostly claims too much.
            bytes[3] = static_cast<char>(random() % 4 == 0 ? random() : curves);
            if (random() % 4 == 0)
                bytes.resize(random() % (bytes.size() + 1));
            auto src = Exact(bytes);
            CArbitraryMap map(&controller);
            if (map.LoadFromStream(src.get(), static_cast<long>(bytes.size())) == 0)
            {
                std::vector<char> out(map.GetStreamSize());
                short saved = map.SaveToStream(out.data());
                // For a map without curves the result of saving is not judged, since there may be
                // no block to save from.
                if (map.CountCurves() > 0)
                {
                    ++loaded[3];
                    ASSERT_EQ(saved, 0);
                    ASSERT_EQ(out, std::vector<char>(bytes.begin(), bytes.begin() + out.size()));
                }
            }
        }
        {
            auto bytes = make(1);
            auto src = Exact(bytes);
            long length = static_cast<long>(bytes.size());
            long fields = CStreamData::CountFields(length, src.get());
            CStreamData data(length);
            unsigned char type, name[256];
            unsigned int m;
            long seen = 0;
            // Counting and reading field by field are two separate walks, and on spoilt input they
            // must stop at the same field.
            while (!data.AtEnd() && data.ReadFieldFromStream(&type, name, &m, src.get()))
                ++seen;
            ASSERT_EQ(seen, fields);

            CDummyBuffer buffer;
            buffer.SetSize(static_cast<unsigned int>(bytes.size()));
            if (!bytes.empty())
                std::memcpy(buffer.GetPtr(), bytes.data(), bytes.size());
            CDummyStreamBuffer chunks(&buffer);
            unsigned int size, chunkType;
            int steps = 0;
            // A chunk takes at least its 8 header bytes and the buffer is under 64 bytes, so 64
            // steps could be reached only by a reader that fails to move on.
            while (chunks.ReadPtr(&size, &chunkType) != nullptr)
                ASSERT_LT(++steps, 64);
        }
    }
    // Enough of the streams were valid to exercise the round trips.
    for (int n : loaded)
        EXPECT_GT(n, 20);
}
