// NChecksum.cpp (qorUtilities)

#include "NChecksum.h"

#include <Poco/Checksum.h>

// Wraps one heap-allocated Poco checksum, owned from constructor to destructor; the Update
// overloads feed it bytes and Checksum reads the running value. The requested type is mapped
// twice, once for the number Type reports and once for the algorithm.
int _getPocoType(int type)
{
    return type == 1 || type == 0 ? type : -1;
}

int _getNType(int type)
{
    return type == 1 || type == 0 ? type : -1;
}

NChecksum::NChecksum() : NChecksum(1)
{
}

// POCO is never handed a type it does not know; an unknown type sums as CRC-32.
NChecksum::NChecksum(int type) : mChecksum(nullptr), mType(_getNType(type))
{
    mChecksum = new Poco::Checksum(_getPocoType(type) == Poco::Checksum::TYPE_ADLER32
                                       ? Poco::Checksum::TYPE_ADLER32
                                       : Poco::Checksum::TYPE_CRC32);
}

NChecksum::~NChecksum()
{
    delete mChecksum;
}

void NChecksum::Update(const char* data, unsigned int length)
{
    // An empty range stops here, so data may be null when length is 0.
    if (length > 0)
        mChecksum->update(data, length);
}

void NChecksum::Update(const std::string& data)
{
    mChecksum->update(data);
}

void NChecksum::Update(char byte)
{
    mChecksum->update(byte);
}

uint32_t NChecksum::Checksum() const
{
    return mChecksum->checksum();
}
