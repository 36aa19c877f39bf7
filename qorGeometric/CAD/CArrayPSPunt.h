// CArrayPSPunt.h (qorGeometric)
// An owning, growable array of path nodes.

#pragma once

#include "TPSPunt.h"

#include <vector>

class CArrayPSPunt : public std::vector<TPSPunt>
{
public:
    CArrayPSPunt() = default;
    CArrayPSPunt(const TPSPunt* nodes, int n);
    CArrayPSPunt(const CArrayPSPunt&) = default;
    // Replaces the nodes with the other array's.
    CArrayPSPunt& operator=(const CArrayPSPunt& other);
    // Equal counts and points within the tolerance; flags are not compared.
    bool operator==(const CArrayPSPunt& other) const;
};
