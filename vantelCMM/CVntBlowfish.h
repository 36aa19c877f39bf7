// CVntBlowfish.h (vantelCMM)
// The Blowfish block cipher, used in ECB mode to read enciphered workflow files.

#pragma once

#include <cstddef>
#include <cstdint>

class CVntBlowfish
{
public:
    // Uses the first 56 bytes of the key at most; an empty key throws.
    CVntBlowfish(const unsigned char* key, int length);

    void Encipher(uint32_t& left, uint32_t& right) const;
    void Decipher(uint32_t& left, uint32_t& right) const;
    // Deciphers whole big-endian blocks in place; the length must be a non-zero multiple of 8.
    void DecipherECB(unsigned char* data, size_t length) const;

private:
    uint32_t _f(uint32_t x) const;

    static const uint32_t kInitP[18];
    static const uint32_t kInitS[4][256];

    uint32_t P[18];
    uint32_t S[4][256];
};
