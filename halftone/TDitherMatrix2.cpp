// TDitherMatrix2.cpp (halftone)

#include "TDitherMatrix2.h"

// Applies the threshold twice: the whole tone must reach it before dst is written, then the
// position within the interval picks the level. Tone 40000 at position 10000 with k = 1 passes a
// threshold of 30000 but writes 1, not 2.
int TDitherMatrix2::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    const auto pixel = [&](size_t at, int row, int column) {
        const int32_t tone = Tone(src[at]);
        const int32_t threshold = matrix.At(row, column);
        if (tone == 0 || tone < threshold)
            return false;
        const int32_t k = intervalOf[tone];
        dst[at] = uint8_t(positionIn[tone] >= threshold ? k + 1 : k);
        return true;
    };
    return matrix.Walk(x, y, offsetX, offsetY, _pixelCount(count), stride, pixel);
}
