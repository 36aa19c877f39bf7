// VMaskTest.cpp (qorVips tests)
// Masks of the binding: sizes, element access, the matrix product.

#include "VMask.h"

#include <gtest/gtest.h>

// Elements are read as (column, row). Column 2 of row 0 is 1 × 5 + 2 × 7 + 0 × 1 = 19.
TEST(VDMask, ProductIsRowByColumn)
{
    const vips::VDMask a(3, 3, 1, 0, {1, 2, 0, 0, 1, 3, 0, 0, 1});
    const vips::VDMask b(3, 3, 1, 0, {2, 0, 5, 0, 3, 7, 0, 0, 1});
    const vips::VDMask p = a.mul(b);
    const double expected[] = {2, 6, 19, 0, 3, 10, 0, 0, 1};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_DOUBLE_EQ(p(x, y), expected[y * 3 + x]) << x << "," << y;

    // One column wide and three rows high, so a × column fits and row 1 gives 0 + 1 + 3 = 4.
    // Reversed, one column meets three rows and mul throws.
    const vips::VDMask column(1, 3, 1, 0, {1, 1, 1});
    const vips::VDMask mixed = a.mul(column);
    EXPECT_EQ(mixed.xsize(), 1);
    EXPECT_DOUBLE_EQ(mixed(0, 1), 4);
    EXPECT_THROW(column.mul(a), vips::VError);
}

TEST(VMask, SizesAndIndicesAreChecked)
{
    EXPECT_THROW(vips::VIMask(0, 3), vips::VError);
    // Three values cannot fill four cells, so the constructor throws.
    EXPECT_THROW(vips::VIMask(2, 2, 1, 0, {1, 2, 3}), vips::VError);
    EXPECT_THROW(vips::VDMask(-1, 2), vips::VError);
    // The values after the size are the scale and the offset, followed by the elements.
    vips::VIMask mask(2, 2, 4, 1, {1, 2, 3, 4});
    EXPECT_EQ(mask(1, 1), 4);
    EXPECT_EQ(mask.scale(), 4);
    EXPECT_EQ(mask.offset(), 1);
    EXPECT_THROW(mask(2, 0), vips::VError);
    const vips::VIMask copy = mask;
    mask(0, 0) = 9;
    EXPECT_EQ(copy(0, 0), 9);     // copies share one matrix
    // A default mask holds no matrix, so even asking for its size throws.
    EXPECT_THROW(vips::VDMask().xsize(), vips::VError);
    vips_error_clear();
}
