// NZipCipher.h (qorUtilities)
// The zip format's traditional encryption: the 12-byte header and the byte stream cipher.
// The zip classes apply it themselves, as Debian's minizip is built without it.

#pragma once

#include <cstdint>
#include <string>

class NZipCipher
{
public:
    static const int kHeaderSize = 12;

    explicit NZipCipher(const std::string& password);

    // A random header whose last byte is the top byte of `check` (the entry's CRC-32).
    void MakeHeader(uint32_t check, unsigned char* header);
    // Decodes a header; true when its last byte equals `check`.
    bool ReadHeader(unsigned char* header, unsigned char check);

    void Encode(unsigned char* bytes, size_t size);
    void Decode(unsigned char* bytes, size_t size);

private:
    unsigned char _keyByte() const;
    void _update(unsigned char plain);

    uint32_t mKeys[3];
};
