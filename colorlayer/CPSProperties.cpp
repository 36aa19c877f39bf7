// CPSProperties.cpp (qorOlderLayer)

#include "CPSProperties.h"

// Answers each property query with -1 and leaves the output arguments unwritten, so a caller must
// check the result before it reads a count, index, name or buffer that it passed in.
CPSProperties::~CPSProperties() = default;

short CPSProperties::GetNPaths(long*)
{
    return -1;
}

short CPSProperties::GetPathName(long, unsigned char*)
{
    return -1;
}

short CPSProperties::GetPathContens(long, void**, long*)
{
    return -1;
}

short CPSProperties::GetWorkPathIdx(long*)
{
    return -1;
}

short CPSProperties::GetClipPathIdx(long*)
{
    return -1;
}

short CPSProperties::GetTargetPathIdx(long*)
{
    return -1;
}

short CPSProperties::GetDefaultUnits(long*)
{
    return -1;
}

short CPSProperties::GetNChanelFromName(unsigned char*, long*)
{
    return -1;
}
