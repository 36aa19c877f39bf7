// NByteOrderTest.cpp (qorUtilities tests)

#include "NByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Checks that flipBytes reverses the byte order of integers and of floating-point values, and that
// a second flip undoes the first. The bitsOf overloads expose the raw bits, because comparing
// values would fail for a NaN, which never equals itself, and would not notice 0.0 turning into
// -0.0.
uint32_t bitsOf(float value)
{
    uint32_t bits;
    // memcpy reads the representation without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

TEST(NByteOrder, ReversesTheBytesOfIntegers)
{
    EXPECT_EQ(NByteOrder::flipBytes(static_cast<unsigned short>(0x1234)), 0x3412);
    // 255 is 0x00FF; reversed it is 0xFF00, which is -256 in a signed 16-bit value.
    EXPECT_EQ(NByteOrder::flipBytes(static_cast<short>(255)), -256);
    EXPECT_EQ(NByteOrder::flipBytes(0x11223344), 0x44332211);
    EXPECT_EQ(NByteOrder::flipBytes(0x11223344u), 0x44332211u);
    EXPECT_EQ(NByteOrder::flipBytes(0x0102030405060708ULL), 0x0807060504030201ULL);
    EXPECT_EQ(NByteOrder::flipBytes(static_cast<long long>(0xFF)),
              static_cast<long long>(0xFF00000000000000ULL));
}

TEST(NByteOrder, FloatsFlipAsBitPatterns)
{
    // 1.0f is stored as 0x3F800000, so its reversed bytes read 0x0000803F.
    EXPECT_EQ(bitsOf(NByteOrder::flipBytes(1.0f)), 0x0000803Fu);
    EXPECT_EQ(bitsOf(NByteOrder::flipBytes(1.0)), 0x000000000000F03FULL);
}

TEST(NByteOrder, FlippingTwiceRestoresEveryBit)
{
    const float floats[] = {0.0f, -0.0f, 1.5f, -3.25e-20f, std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};
    for (float f : floats)
        EXPECT_EQ((bitsOf(NByteOrder::flipBytes(NByteOrder::flipBytes(f)))),
                  (bitsOf(f)));
    const double doubles[] = {0.0, -0.0, 1.0 / 3, -1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::denorm_min()};
    for (double d : doubles)
        EXPECT_EQ((bitsOf(NByteOrder::flipBytes(NByteOrder::flipBytes(d)))),
                  (bitsOf(d)));
    // The smallest int is written as a subtraction because the literal 0x80000000 would be
    // unsigned.
    for (int i : {0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x12345678})
        EXPECT_EQ(NByteOrder::flipBytes(NByteOrder::flipBytes(i)), i);
}
