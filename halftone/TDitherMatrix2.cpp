// TDitherMatrix2.cpp (halftone)

#include "TDitherMatrix2.h"

int TDitherMatrix2::Dither(int x, int y, const unsigned short* src, unsigned char* dst,
                           int count, int stride)
{
    const int n = _pixelCount(count);
    const int row = matrix.Row(y, offsetY);
    int column = matrix.Column(x, offsetX);
    int written = 0;
    for (int i = 0; i < n; ++i, column = column + 1 == W ? 0 : column + 1) {
        const size_t at = size_t(i) * size_t(stride);
        const int32_t tone = Tone(src[at]);
        const int32_t threshold = matrix.At(row, column);
        if (tone == 0 || tone < threshold)
            continue;
        const int32_t k = intervalOf[tone];
        dst[at] = uint8_t(positionIn[tone] >= threshold ? k + 1 : k);
        ++written;
    }
    return written;
}
