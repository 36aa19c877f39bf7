// CMarker.cpp (qorOlderLayer)

#include "CMarker.h"

// Copies only the mark bits; assigning an object to itself changes nothing.
CMarker& CMarker::operator=(CMarker& other)
{
    if (&other != this)
        mMark = other.mMark;
    return *this;
}
