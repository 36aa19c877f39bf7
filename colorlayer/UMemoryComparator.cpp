// UMemoryComparator.cpp (qorOlderLayer)

#include "UMemoryComparator.h"

#include <algorithm>
#include <cstring>

// Compares raw memory as unsigned bytes, for equality or for order. The comparison with two
// lengths runs the single-length one over the shorter length and lets the lengths decide only on a
// tie.
bool UMemoryComparator::BlocksAreEqual(const void* a, const void* b, unsigned int n)
{
    // Zero length is tested first because memcmp must not be given null pointers, even for no
    // bytes.
    return n == 0 || std::memcmp(a, b, n) == 0;
}

int UMemoryComparator::BlockCompare(const void* a, const void* b, unsigned int n)
{
    const unsigned char* pa = static_cast<const unsigned char*>(a);
    const unsigned char* pb = static_cast<const unsigned char*>(b);
    for (unsigned int i = 0; i < n; ++i) {
        // Unsigned bytes make 0x80 against 0x7F give 1; signed characters would reverse the order.
        if (pa[i] != pb[i])
            return int(pa[i]) - int(pb[i]);
    }
    return 0;
}

int UMemoryComparator::BlockCompare(const void* a, const void* b, unsigned int na,
                                    unsigned int nb)
{
    const int first = BlockCompare(a, b, std::min(na, nb));
    if (first != 0)
        return first;
    return static_cast<int>(static_cast<long long>(na) - static_cast<long long>(nb));
}
