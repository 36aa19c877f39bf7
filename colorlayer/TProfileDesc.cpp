// TProfileDesc.cpp (qorOlderLayer)

#include "TProfileDesc.h"

// Starts as an empty record read from its path, without a class.
TProfileDesc::TProfileDesc()
    : name{}, data(nullptr), size(0), colorSpace(0), path{}, inMemory(false), profileClass(-1)
{
}
