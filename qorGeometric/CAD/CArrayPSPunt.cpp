// CArrayPSPunt.cpp (qorGeometric)

#include "CArrayPSPunt.h"

#include "GeomBasic.h"

#include <cstddef>

// Fills a node array from a raw pointer and compares two arrays node by node; a count of zero or
// less gives an empty array without reading the pointer.
CArrayPSPunt::CArrayPSPunt(const TPSPunt* nodes, int n)
{
    if (n > 0)
        assign(nodes, nodes + n);
}

CArrayPSPunt& CArrayPSPunt::operator=(const CArrayPSPunt& other)
{
    std::vector<TPSPunt>::operator=(other);
    return *this;
}

bool CArrayPSPunt::operator==(const CArrayPSPunt& other) const
{
    if (size() != other.size())
        return false;
    // The index is unsigned, so the test comes before the decrement; an empty array skips the loop
    // and compares equal.
    for (std::size_t i = size(); i-- > 0;) {
        const TPSPunt& mine = (*this)[i];
        if (!qorGeom::IsEqual(mine.x, other[i].x) || !qorGeom::IsEqual(mine.y, other[i].y))
            return false;
    }
    return true;
}
