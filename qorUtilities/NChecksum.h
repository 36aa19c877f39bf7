// NChecksum.h (qorUtilities)
// CRC-32 or Adler-32 over a stream of bytes.

#pragma once

#include <cstdint>
#include <string>

namespace Poco { class Checksum; }

class NChecksum
{
public:
    // Type 1 is CRC-32, 0 Adler-32; any other number is kept as -1 and sums as CRC-32.
    NChecksum();
    explicit NChecksum(int type);
    virtual ~NChecksum();

    void Update(const char* data, unsigned int length);
    void Update(const std::string& data);
    void Update(char byte);
    uint32_t Checksum() const;
    int Type() const { return mType; }

private:
    NChecksum(const NChecksum&) = delete;
    NChecksum& operator=(const NChecksum&) = delete;

    Poco::Checksum* mChecksum;
    int mType;
};

// Map a type number between the library's numbering and POCO's: 1 to 1, 0 to 0, else -1.
int _getPocoType(int type);
int _getNType(int type);
