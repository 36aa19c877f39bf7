// CDivision10bits.h (qorOlderLayer)
// 18-bit reciprocals of 1 to 1024: for a non-negative sum x and 1 <= n <= 1024,
// (x * sMult[n] + 1023) >> 18 stands for x / n.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class CDivision10bits
{
public:
    using Table = std::array<int32_t, 1025>;

    // The table is a constant: constructing writes nothing, so readers never see it half made.
    CDivision10bits() = default;
    virtual ~CDivision10bits();

    static constexpr Table sMult = [] {
        Table table{};
        for (int32_t n = 1; n <= 1024; ++n)
            table[static_cast<std::size_t>(n)] = 262144 / n;
        return table;
    }();
};

static_assert(CDivision10bits::sMult[0] == 0 && CDivision10bits::sMult[1] == 262144
                  && CDivision10bits::sMult[3] == 87381 && CDivision10bits::sMult[1024] == 256,
              "18-bit reciprocals");
