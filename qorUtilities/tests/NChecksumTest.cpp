// NChecksumTest.cpp (qorUtilities tests)

#include "NChecksum.h"

#include <gtest/gtest.h>

#include <string>

// Feeds short texts to NChecksum and compares the sums with published check values, then shows
// that a sum may be built up over several Update calls. The type number given at construction
// selects the algorithm, and an unknown one is reported as -1.
TEST(NChecksum, KnownValues)
{
    struct Case { int type; const char* bytes; uint32_t expected; };
    const Case cases[] = {
        {1, "", 0x00000000},  {1, "123456789", 0xCBF43926},    // CRC-32
        {0, "", 0x00000001},  {0, "123456789", 0x091E01DE},    // Adler-32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", \"" << c.bytes << '"');
        NChecksum sum(c.type);
        sum.Update(std::string(c.bytes));
        EXPECT_EQ(sum.Checksum(), c.expected);
        EXPECT_EQ(sum.Type(), c.type);
    }
}

TEST(NChecksum, PiecesSumLikeTheWhole)
{
    NChecksum whole;
    // Without an argument the type is 1, the CRC-32 of the table above.
    EXPECT_EQ(whole.Type(), 1);
    whole.Update(std::string("hello, world"));
    NChecksum pieces;
    pieces.Update("hello", 5);
    pieces.Update(',');
    pieces.Update(" world", 6);
    // An empty piece must leave the running sum unchanged.
    pieces.Update("", 0);
    EXPECT_EQ(pieces.Checksum(), whole.Checksum());
}

TEST(NChecksum, UnknownTypesReportMinusOne)
{
    EXPECT_EQ(NChecksum(5).Type(), -1);
    EXPECT_EQ(NChecksum(-3).Type(), -1);
    EXPECT_EQ(_getPocoType(7), -1);
    EXPECT_EQ(_getNType(0), 0);
    EXPECT_EQ(_getNType(1), 1);
}
