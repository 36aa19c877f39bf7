// CDivision10bits.cpp (qorOlderLayer)

#include "CDivision10bits.h"

// Defines the virtual destructor, which has no table storage to free.
CDivision10bits::~CDivision10bits() = default;
