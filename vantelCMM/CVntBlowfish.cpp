// CVntBlowfish.cpp (vantelCMM)

#include "CVntBlowfish.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Blowfish on blocks of 8 bytes, each taken as two big-endian 32-bit halves. The constructor mixes
// the key into P and then runs Encipher on its own output to replace P and S; after that the
// tables are only read. Decipher walks P backwards to undo Encipher, and DecipherECB applies it in
// place, block by block.
uint32_t _load(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void _store(uint32_t v, unsigned char* p)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

CVntBlowfish::CVntBlowfish(const unsigned char* key, int length)
{
    if (length < 1 || !key)
        throw std::invalid_argument("Incorrect key length");
    // Bytes of the key after the 56th have no effect.
    const int used = std::min(length, 56);
    memcpy(P, kInitP, sizeof P);
    memcpy(S, kInitS, sizeof S);
    for (int i = 0, k = 0; i < 18; ++i) {
        uint32_t word = 0;
        // A short key repeats: with 5 bytes, the second word takes bytes 4, 0, 1, 2.
        for (int b = 0; b < 4; ++b, k = (k + 1) % used)
            word = word << 8 | key[k];
        P[i] ^= word;
    }
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        Encipher(left, right);
        P[i] = left;
        P[i + 1] = right;
    }
    // left and right carry on from P, so the order of these loops is part of the result.
    for (auto& box : S)
        for (int i = 0; i < 256; i += 2) {
            Encipher(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
}

uint32_t CVntBlowfish::_f(uint32_t x) const
{
    return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
}

void CVntBlowfish::Encipher(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= P[i];
        r ^= _f(l);
        std::swap(l, r);
    }
    // Takes back the swap of the last round.
    std::swap(l, r);
    r ^= P[16];
    l ^= P[17];
    left = l;
    right = r;
}

void CVntBlowfish::Decipher(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; --i) {
        l ^= P[i];
        r ^= _f(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= P[1];
    l ^= P[0];
    left = l;
    right = r;
}

void CVntBlowfish::DecipherECB(unsigned char* data, size_t length) const
{
    if (length == 0 || length % 8 != 0)
        throw std::invalid_argument("Incorrect buffer length");
    for (size_t at = 0; at < length; at += 8) {
        uint32_t left = _load(data + at), right = _load(data + at + 4);
        Decipher(left, right);
        _store(left, data + at);
        _store(right, data + at + 4);
    }
}
