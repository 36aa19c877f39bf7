// UMemoryComparator.h (qorOlderLayer)
// Byte-block comparisons used by the lists for equality and search.

#pragma once

class UMemoryComparator
{
public:
    static bool BlocksAreEqual(const void* a, const void* b, unsigned int n);
    // First differing byte of a minus that of b (as unsigned), 0 when equal.
    static int BlockCompare(const void* a, const void* b, unsigned int n);
    // As above over min(na, nb) bytes; when equal there, na - nb.
    static int BlockCompare(const void* a, const void* b, unsigned int na, unsigned int nb);
};
