// TDitherRandomFM.cpp (halftone)

#include "TDitherRandomFM.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The 24 permutations of (1, 3, 5, 7) in lexicographic order: right, downLeft, downRight, down.
const int32_t TDitherRandomFM::pesos[24][4] = {
    {1, 3, 5, 7}, {1, 3, 7, 5}, {1, 5, 3, 7}, {1, 5, 7, 3}, {1, 7, 3, 5}, {1, 7, 5, 3},
    {3, 1, 5, 7}, {3, 1, 7, 5}, {3, 5, 1, 7}, {3, 5, 7, 1}, {3, 7, 1, 5}, {3, 7, 5, 1},
    {5, 1, 3, 7}, {5, 1, 7, 3}, {5, 3, 1, 7}, {5, 3, 7, 1}, {5, 7, 1, 3}, {5, 7, 3, 1},
    {7, 1, 3, 5}, {7, 1, 5, 3}, {7, 3, 1, 5}, {7, 3, 5, 1}, {7, 5, 1, 3}, {7, 5, 3, 1},
};

// Resolution and channel arguments are ignored. The error row has one entry more than the width
// because the last pixel also adds to the entry on its right.
TDitherRandomFM::TDitherRandomFM(int width, double, double, int levels, int, int,
                                 bool minIsWhite, bool normalize, bool logLevels)
    : TDither(width, 0, levels, minIsWhite, normalize, logLevels, nullptr),
      errorRow(size_t(std::max(width, 0)) + 1, 0), capacity(std::max(width, 0)), randomPos(0)
{
    std::memcpy(weights, pesos, sizeof(weights));
    // This reseeds the C library's shared generator, so other users of std::rand see their
    // sequence change too. The 256 picks are drawn once and then reused in a cycle.
    std::srand(unsigned(std::rand()));
    for (int32_t& index : randomIndex)
        index = std::rand() % 24;
}

int TDitherRandomFM::Dither(int, int, const unsigned short* src, unsigned char* dst, int count,
                            int stride)
{
    // The error row and random position carry over from call to call, so rows should come in image
    // order; x and y are not looked at.
    std::lock_guard<std::mutex> lock(rows);
    if (count <= 0)
        count = width;
    if (count <= 0)
        return 0;
    // Growing keeps the errors already stored and starts the new entries at 0.
    if (count > capacity) {
        errorRow.resize(size_t(count) + 1, 0);
        capacity = count;
    }
    int32_t carry = 0;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        const size_t at = size_t(i) * size_t(stride);
        // The entry is taken and zeroed before the tone is tested, so a pixel at 0 or 65535 drops
        // the error stored for it, while carry stays for the next middle tone.
        const int32_t c = errorRow[size_t(i)];
        errorRow[size_t(i)] = 0;
        const int32_t tone = Tone(src[at]);
        if (tone == 65535) {
            dst[at] = fullLevel;
            ++written;
            continue;
        }
        if (tone == 0)
            continue;
        // The four weights add up to 16 and errors are stored already multiplied, so the division
        // happens once, here. An error of 160 with weight 3 adds 30. The clamp keeps t a valid
        // table index.
        const int32_t t = std::clamp(tone + (c + carry) / 16, 0, 65535);
        const int32_t k = intervalOf[t];
        // The nearer end of the interval is chosen; rounding up gives a negative error, which
        // lowers the neighbours.
        const int32_t output = positionIn[t] >= 32767 ? k + 1 : k;
        dst[at] = uint8_t(output);
        written += output > 0;
        const int32_t e = t - intervalStart[output];
        const int32_t* w = weights[randomIndex[randomPos] % 24];
        randomPos = randomPos == 255 ? 0 : randomPos + 1;
        carry = w[0] * e;
        if (i > 0)
            errorRow[size_t(i) - 1] += w[1] * e;
        errorRow[size_t(i)] += w[3] * e;
        errorRow[size_t(i) + 1] += w[2] * e;
    }
    // Moving on by the number of dots makes the next row start elsewhere in the cycle.
    randomPos = (randomPos + written) % 256;
    return written;
}
