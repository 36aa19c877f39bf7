// NZipCipher.cpp (qorUtilities)
// The zip format's traditional encryption.

#include "NZipCipher.h"

#include <zlib.h>

#include <random>

namespace {

uint32_t crcStep(uint32_t crc, unsigned char byte)
{
    // Zlib's table is used directly because crc32() inverts the value before and after, which this
    // cipher does not.
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}   // namespace

NZipCipher::NZipCipher(const std::string& password)
    : mKeys{305419896u, 591751049u, 878082192u}
{
    // Byte order matters; an empty password leaves the starting keys.
    for (unsigned char c : password)
        _update(c);
}

unsigned char NZipCipher::_keyByte() const
{
    // At most 65535 * 65534, which still fits 32 bits.
    const unsigned temp = (mKeys[2] & 0xFFFFu) | 2u;
    return static_cast<unsigned char>(((temp * (temp ^ 1u)) >> 8) & 0xFFu);
}

void NZipCipher::_update(unsigned char plain)
{
    // Each key takes the new value of the one before, so the order is fixed.
    mKeys[0] = crcStep(mKeys[0], plain);
    mKeys[1] = (mKeys[1] + (mKeys[0] & 0xFFu)) * 134775813u + 1u;
    mKeys[2] = crcStep(mKeys[2], static_cast<unsigned char>(mKeys[1] >> 24));
}

void NZipCipher::Encode(unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char plain = bytes[i];
        bytes[i] = static_cast<unsigned char>(plain ^ _keyByte());
        // Both directions feed the plain byte to the keys, which keeps them in step.
        _update(plain);
    }
}

void NZipCipher::Decode(unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(bytes[i] ^ _keyByte());
        _update(bytes[i]);
    }
}

void NZipCipher::MakeHeader(uint32_t check, unsigned char* header)
{
    std::random_device random;
    for (int i = 0; i < kHeaderSize - 2; ++i)
        header[i] = static_cast<unsigned char>(random() & 0xFFu);
    // A check of 0x12345678 ends the header with 0x34, 0x12.
    header[kHeaderSize - 2] = static_cast<unsigned char>((check >> 16) & 0xFFu);
    header[kHeaderSize - 1] = static_cast<unsigned char>((check >> 24) & 0xFFu);
    Encode(header, kHeaderSize);
}

bool NZipCipher::ReadHeader(unsigned char* header, unsigned char check)
{
    // Also advances the keys, so it must precede the entry's data. A wrong password still matches
    // about once in 256.
    Decode(header, kHeaderSize);
    return header[kHeaderSize - 1] == check;
}
