// NSerializerTest.cpp (qorUtilities tests)

#include "NSerializer.h"

#include "NException.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the bytes as unsigned values, so that 0xFF compares as 255 whatever the sign of char is.
// It reads exactly count bytes, so the caller makes sure that the buffer holds that many.
std::vector<unsigned char> bytesOf(const char* buffer, size_t count)
{
    return std::vector<unsigned char>(buffer, buffer + count);
}

} // namespace

TEST(NSerializer, StoresValuesMostSignificantByteFirst)
{
    struct Case
    {
        const char* name;
        // A lambda without captures converts to this plain function pointer. The static type
        // inside each lambda picks the operator: 0x1234 without its cast would be an int and take
        // four bytes instead of two.
        void (*write)(NSerializer&);
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"int 1", [](NSerializer& s) { s << 1; }, {0x00, 0x00, 0x00, 0x01}},
        {"unsigned short", [](NSerializer& s) { s << static_cast<unsigned short>(0x1234); },
         {0x12, 0x34}},
        {"short -2", [](NSerializer& s) { s << static_cast<short>(-2); }, {0xFF, 0xFE}},
        {"char", [](NSerializer& s) { s << 'A'; }, {0x41}},
        {"float 1.0", [](NSerializer& s) { s << 1.0f; }, {0x3F, 0x80, 0x00, 0x00}},
        {"double 1.0", [](NSerializer& s) { s << 1.0; },
         {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16] = {};
        char* cursor = buffer;
        {
            // The serializer gets the address of the cursor, so each write moves the caller's own
            // variable.
            NSerializer s(&cursor);
            c.write(s);
        }
        // The distance the cursor moved is the number of bytes written. A wrong count ends the
        // test here, before the contents are compared.
        ASSERT_EQ(static_cast<size_t>(cursor - buffer), c.bytes.size());
        EXPECT_EQ(bytesOf(buffer, c.bytes.size()), c.bytes);
    }
}

TEST(NSerializer, ReadsBackWhatWasWrittenAndMovesTheCursor)
{
    char buffer[64] = {};
    char* cursor = buffer;
    NSerializer out(&cursor);
    out << 'x' << static_cast<unsigned char>(200) << static_cast<short>(-12345)
        << static_cast<unsigned short>(54321) << -7 << 4000000000u << 3.5f << -1.0 / 3;
    out.Write("raw", 3);
    // One term for each value in the order written, 29 bytes in all. No padding or length goes
    // between them, not even for the raw block.
    const unsigned int total = 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 3;
    ASSERT_EQ(cursor, buffer + total);

    // Moving back by the full total puts the shared cursor at the start, where the second
    // serializer begins to read.
    out -= total;
    ASSERT_EQ(cursor, buffer);
    char c = 0;
    unsigned char uc = 0;
    short s = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned int ui = 0;
    float f = 0;
    double d = 0;
    char raw[3] = {};
    NSerializer in(&cursor);
    in >> c >> uc >> s >> us >> i >> ui >> f >> d;
    in.Read(raw, 3);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(uc, 200);
    EXPECT_EQ(s, -12345);
    EXPECT_EQ(us, 54321);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(ui, 4000000000u);
    EXPECT_EQ(f, 3.5f);
    EXPECT_EQ(d, -1.0 / 3);
    EXPECT_EQ(std::memcmp(raw, "raw", 3), 0);
    EXPECT_EQ(cursor, buffer + total);
}

TEST(NSerializer, SerializersOverOneCursorContinueOneAnother)
{
    char buffer[8] = {};
    char* cursor = buffer;
    // Each temporary is gone after its statement, so the position survives only in cursor. The int
    // takes bytes 0 to 3, the skip leaves bytes 4 and 5 at zero, and the short fills 6 and 7.
    NSerializer(&cursor) << 1;
    NSerializer(&cursor) += 2;
    NSerializer(&cursor) << static_cast<unsigned short>(0xABCD);
    EXPECT_EQ(cursor, buffer + 8);
    EXPECT_EQ(bytesOf(buffer, 8),
              (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0xAB, 0xCD}));
}

TEST(NSerializer, BoundedReaderRefusesToPassItsEnd)
{
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    // The constructor needs a pointer to a non-const char pointer. Dropping const is acceptable
    // here because the test just reads through it.
    char* cursor = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    char* const start = cursor;
    NSerializer in(&cursor, start + sizeof(bytes));
    int value = 0;
    in >> value;
    EXPECT_EQ(value, 0x12345678);
    EXPECT_EQ(in.Remaining(), 1u);

    // The short needs two bytes and one is left. The value 7 shows that a refused read does not
    // touch its target.
    short tooWide = 7;
    EXPECT_THROW(in >> tooWide, QorRangeException);
    EXPECT_EQ(tooWide, 7);
    EXPECT_EQ(cursor, start + 4) << "a refused read leaves the cursor";
    char block[4];
    EXPECT_THROW(in.Read(block, 2), QorRangeException);
    // Skipping is bounded like reading: two bytes are refused, while one byte lands exactly on the
    // end and is allowed.
    EXPECT_THROW(in += 2, QorRangeException);
    in += 1;
    EXPECT_EQ(in.Remaining(), 0u);
    unsigned char last = 0;
    EXPECT_THROW(in >> last, QorRangeException);
}
