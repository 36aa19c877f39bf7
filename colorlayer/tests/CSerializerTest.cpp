// CSerializerTest.cpp (qorOlderLayer tests)
// The big-endian serializer and the chunk stream over a CDummyBuffer.

#include "CDummyBuffer.h"
#include "CDummyStreamBuffer.h"
#include "CSerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the byte layout and cursor movement of the big-endian serializer, the growth rule of the
// buffer, and the chunk stream that works on such a buffer. A chunk is a four-byte type, a
// four-byte size and then the data. The stream tests fill a buffer through one stream, or by hand,
// and read it through a second one that starts again at the front. This helper turns a range of
// the buffer into a vector so that gtest can compare and print it.
std::vector<unsigned char> bytesOf(const char* from, const char* to)
{
    return std::vector<unsigned char>(from, to);
}

} // namespace

TEST(CSerializer, WritesBigEndianAndReadsBack)
{
    char buffer[32];
    char* cursor = buffer;
    // The serializer gets the address of cursor, not its value, so writing moves cursor itself;
    // mark keeps the start of the latest value.
    CSerializer out(&cursor);

    out << short(-2);
    EXPECT_EQ(bytesOf(buffer, cursor), (std::vector<unsigned char>{0xff, 0xfe}));
    char* mark = cursor;
    out << 1;
    EXPECT_EQ(bytesOf(mark, cursor), (std::vector<unsigned char>{0, 0, 0, 1}));
    mark = cursor;
    out << 1.0f;
    EXPECT_EQ(bytesOf(mark, cursor), (std::vector<unsigned char>{0x3f, 0x80, 0, 0}));
    mark = cursor;
    out << 1.0;
    EXPECT_EQ(bytesOf(mark, cursor), (std::vector<unsigned char>{0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cursor - buffer, 18);

    out += 3;
    out -= 3;
    EXPECT_EQ(cursor - buffer, 18);

    // Resetting cursor rewinds the serializer too, because it works through this variable. The
    // reads must then follow the order and types of the writes.
    cursor = buffer;
    short s;
    int i;
    float f;
    double d;
    out >> s >> i >> f >> d;
    EXPECT_EQ(s, -2);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(cursor - buffer, 18);

    cursor = buffer;
    // 0xfffe has the same two bytes as short -2, so this shows that the unsigned overloads read
    // them back without a sign.
    out << static_cast<unsigned short>(0xfffe) << 0xdeadbeefu;
    cursor = buffer;
    unsigned short us;
    unsigned int ui;
    out >> us >> ui;
    EXPECT_EQ(us, 0xfffe);
    EXPECT_EQ(ui, 0xdeadbeefu);
}

TEST(CDummyBuffer, GrowsOnlyAndDropsContentsWhenGrowing)
{
    CDummyBuffer buffer;
    EXPECT_EQ(buffer.GetPtr(), nullptr);
    ASSERT_EQ(buffer.SetSize(100), 0);
    char* first = buffer.GetPtr();
    // A smaller request keeps both the block and the reported size, so pointers from GetPtr stay
    // good until the buffer grows.
    ASSERT_EQ(buffer.SetSize(10), 0);
    EXPECT_EQ(buffer.GetSize(), 100u);
    EXPECT_EQ(buffer.GetPtr(), first);
    ASSERT_EQ(buffer.SetSize(200), 0);
    EXPECT_EQ(buffer.GetSize(), 200u);
}

TEST(CDummyStreamBuffer, IntegerChunkRoundTripThenShortReads)
{
    CDummyBuffer buffer;
    // 12 bytes hold exactly one integer chunk: 4 for the type, 4 for the size and 4 for the value.
    buffer.SetSize(12);
    {
        CDummyStreamBuffer out(&buffer);
        // The type is the last argument but the first field in the buffer; 0x54455354 is the
        // letters TEST, as golden spells out.
        ASSERT_EQ(out.Write(7, 4, 0x54455354u), 0);
        EXPECT_EQ(out.Remaining(), 0u);
    }
    const unsigned char golden[] = {'T', 'E', 'S', 'T', 0, 0, 0, 4, 0, 0, 0, 7};
    EXPECT_EQ(std::memcmp(buffer.GetPtr(), golden, 12), 0);

    CDummyStreamBuffer in(&buffer);
    int value = 0;
    unsigned int size = 0, type = 0;
    ASSERT_EQ(in.Read(&value, &size, &type), 0);
    EXPECT_EQ(type, 0x54455354u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 7);
    char data[8];
    // The single chunk has been read, so nothing is left for another header, and both readers
    // report -108.
    EXPECT_EQ(in.Read(data, &size, &type), -108);
    EXPECT_EQ(in.Read(&value, &size, &type), -108);
}

TEST(CDummyStreamBuffer, ChunksRunningPastTheBufferFail)
{
    // In most rows 8 header bytes are followed by 2 data bytes while the size field claims more, 4
    // or 0xffffffff. The integer reader also refuses a chunk of size 0, since it holds no value.
    struct Case { const char* what; std::vector<unsigned char> bytes; int reader; };
    // reader 0: Read(char*), 1: ReadPtr, 2: Read(int*)
    const Case cases[] = {
        {"data past the end", {'A', 'B', 'C', 'D', 0, 0, 0, 4, 1, 2}, 0},
        {"data past the end, in place", {'A', 'B', 'C', 'D', 0, 0, 0, 4, 1, 2}, 1},
        {"integer past the end", {'A', 'B', 'C', 'D', 0, 0, 0, 4, 1, 2}, 2},
        {"integer chunk of size 0", {'A', 'B', 'C', 'D', 0, 0, 0, 0, 1, 2}, 2},
        {"no size", {'A', 'B', 'C', 'D', 0, 0}, 0},
        {"huge size", {'A', 'B', 'C', 'D', 0xff, 0xff, 0xff, 0xff, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDummyBuffer buffer;
        buffer.SetSize(static_cast<unsigned int>(c.bytes.size()));
        std::memcpy(buffer.GetPtr(), c.bytes.data(), c.bytes.size());
        CDummyStreamBuffer in(&buffer);
        unsigned int size = 0, type = 0;
        char data[16];
        int value;
        if (c.reader == 0)
            EXPECT_EQ(in.Read(data, &size, &type), -108);
        else if (c.reader == 1)
            EXPECT_EQ(in.ReadPtr(&size, &type), nullptr);
        else
            EXPECT_EQ(in.Read(&value, &size, &type), -108);
        // The type was complete before the failure, so it is still handed out. A failed read uses
        // up the rest of the buffer, so a reading loop cannot go on in the middle of a chunk.
        EXPECT_EQ(type, 0x41424344u);
        EXPECT_EQ(in.Remaining(), 0u);
    }
}

TEST(CDummyStreamBuffer, ChunksOfEveryKindRoundTrip)
{
    char text[] = "hello";
    // The three field sizes must add up to exactly what the writes below use; the last check, that
    // nothing remains, would show a difference.
    const unsigned int total = CDummyStreamBuffer::CalculateFieldSize(4) +
                               CDummyStreamBuffer::CalculateFieldSize(5) +
                               CDummyStreamBuffer::CalculateFieldSize(3);
    CDummyBuffer buffer;
    buffer.SetSize(total);
    {
        CDummyStreamBuffer out(&buffer);
        out.Write(-5, 4, 1);
        out.Write(text, 5, 2);
        // WritePtr reserves the chunk and returns the place for its data, which the caller has to
        // fill itself.
        std::memcpy(out.WritePtr(3, 3), "xyz", 3);
    }
    CDummyStreamBuffer in(&buffer);
    int value;
    unsigned int size, type;
    char data[8] = {0};
    ASSERT_EQ(in.Read(&value, &size, &type), 0);
    EXPECT_EQ(value, -5);
    ASSERT_EQ(in.Read(data, &size, &type), 0);
    // The chunk stores five characters without a closing zero, so the string is built from the
    // size that was read.
    EXPECT_EQ(std::string(data, size), "hello");
    char* in_place = in.ReadPtr(&size, &type);
    ASSERT_NE(in_place, nullptr);
    EXPECT_EQ(std::string(in_place, size), "xyz");
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(in.Remaining(), 0u);
}
