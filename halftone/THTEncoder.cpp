// THTEncoder.cpp (halftone)

#include "THTEncoder.h"

#include <memory>

namespace {

// Turns level indices into packed samples: Create checks the settings, fills a table of output
// values and picks the packer for the bit depth, and Encode then runs that packer over a row.
// Words are stored byte by byte from the top, so the result does not depend on the machine's byte
// order. Output grows in whole 4-byte words, so dst needs room for the row rounded up to a
// multiple of 4 bytes.
void storeWord(uint32_t word, unsigned char* dst)
{
    dst[0] = uint8_t(word >> 24);
    dst[1] = uint8_t(word >> 16);
    dst[2] = uint8_t(word >> 8);
    dst[3] = uint8_t(word);
}

// Samples fill each word from its top bits down; a last partial word is stored whole.
template <int Bits>
void packBits(const unsigned char* src, unsigned char* dst, const int32_t* values, int count)
{
    constexpr int perWord = 32 / Bits;
    constexpr uint32_t mask = Bits == 32 ? ~0u : (1u << Bits) - 1;
    uint32_t word = 0;
    int filled = 0;
    for (int i = 0; i < count; ++i) {
        // One bit ignores the value table: any non-zero level sets it. The mask keeps a wide or
        // negative value out of its neighbours' bits.
        const uint32_t sample = Bits == 1 ? (src[i] != 0) : uint32_t(values[src[i]]) & mask;
        word = (word << Bits) | sample;
        if (++filled == perWord) {
            storeWord(word, dst);
            dst += 4;
            word = 0;
            filled = 0;
        }
    }
    // The samples move up to the top bits and the rest is 0. Three 2-bit samples 1, 2, 3 give the
    // bytes 6C 00 00 00 in hex.
    if (filled)
        storeWord(word << (Bits * (perWord - filled)), dst);
}

struct BitsRow
{
    int bits;
    THTEncoder::Pack pack;
};

const BitsRow kPackers[] = {
    {1, packBits<1>}, {2, packBits<2>}, {4, packBits<4>}, {8, packBits<8>},
};

} // namespace

THTEncoder* THTEncoder::Create(int levels, int bits, const int* values)
{
    Pack pack = nullptr;
    for (const BitsRow& row : kPackers)
        if (row.bits == bits)
            pack = row.pack;
    // The packer test comes first, so the shift only sees a listed depth. At most 256 levels pass,
    // which is the size of the value table.
    if (!pack || levels < 1 || (1 << bits) < levels)
        return nullptr;

    // Held by unique_ptr so that a refused value below frees the encoder.
    std::unique_ptr<THTEncoder> encoder(new THTEncoder);
    encoder->levels = levels;
    encoder->bits = bits;
    encoder->pack = pack;
    const int top = (1 << bits) - 1;
    for (int i = 0; i < levels; ++i) {
        if (values) {
            // 8 bits keeps the low byte of any value; 2 and 4 bits refuse what does not fit
            if ((bits == 2 || bits == 4) && (values[i] < 0 || values[i] > top))
                return nullptr;
            encoder->values[i] = values[i];
        }
        else {
            // Levels are spread evenly and rounded down: three levels at 2 bits give 0, 1, 3. A
            // single level would divide by zero, so it gets 0.
            encoder->values[i] = levels == 1 ? 0 : i * top / (levels - 1);
        }
    }
    return encoder.release();
}

void THTEncoder::Encode(const unsigned char* src, void* dst, int count) const
{
    if (count > 0)
        pack(src, static_cast<unsigned char*>(dst), values, count);
}
