// PdfPixels.h (qorPDF)
// Pixel steps between the drawn band and the band buffer.

#pragma once

#include <cstddef>
#include <cstdint>

namespace qorpdf {

class PdfPixels
{
public:
    // Premultiplied colour with alpha (n colour bytes + 1) laid over white paper, in place;
    // additive spaces gain (255 - alpha), subtractive ones are already over no ink.
    static void OverWhite(uint8_t* pixels, size_t count, int colours, bool subtractive);

    // Colour of interleaved pixels (colours + alpha when withAlpha) into colour-only pixels,
    // and alpha into its own plane (when alphaOut is given).
    static void Split(const uint8_t* pixels, size_t count, int colours, bool withAlpha,
                      uint8_t* colourOut, uint8_t* alphaOut);

    // Band pixels of `channels` channels at 8 or 16 bits from colour-only 8-bit pixels
    // (colours of them; missing channels are 0) and an optional alpha plane; 16 bits are
    // v x 257 in host order.
    static void Join(const uint8_t* colour, int colours, const uint8_t* alpha, size_t count,
                     int channels, int bits, uint8_t* out);

    // 8-bit samples to 16 bits, v x 257 in host order.
    static void Widen(const uint8_t* samples, size_t count, uint16_t* out);
};

}  // namespace qorpdf
