// CDummyBuffer.cpp (qorOlderLayer)

#include "CDummyBuffer.h"

#include <new>

// Owns one byte array that SetSize replaces when more room is needed, so pointers from GetPtr must
// be fetched again after growth.
CDummyBuffer::~CDummyBuffer()
{
    delete[] mBytes;
}

unsigned int CDummyBuffer::GetSize()
{
    return mSize;
}

char* CDummyBuffer::GetPtr()
{
    return mBytes;
}

short CDummyBuffer::SetSize(unsigned int n)
{
    if (mBytes != nullptr && n <= mSize)
        return 0;
    delete[] mBytes;
    mBytes = new (std::nothrow) char[n];
    mSize = mBytes != nullptr ? n : 0;
    return mBytes != nullptr ? 0 : -108;
}
