// PdfPixels.cpp (qorPDF)

#include "PdfPixels.h"

#include <cstring>

namespace qorpdf {

void PdfPixels::OverWhite(uint8_t* pixels, size_t count, int colours, bool subtractive)
{
    if (subtractive)
        return;
    const int n = colours + 1;
    for (size_t i = 0; i < count; ++i, pixels += n) {
        // Premultiplied colour is at most its alpha, so the sum stays within 255: alpha 128 and
        // colour 100 give 127 + 100 = 227. The alpha byte is left as it was, so a second pass
        // would add the paper again.
        const int paper = 255 - pixels[colours];
        for (int c = 0; c < colours; ++c)
            pixels[c] = uint8_t(pixels[c] + paper);
    }
}

void PdfPixels::Split(const uint8_t* pixels, size_t count, int colours, bool withAlpha,
                      uint8_t* colourOut, uint8_t* alphaOut)
{
    const int n = colours + (withAlpha ? 1 : 0);
    for (size_t i = 0; i < count; ++i, pixels += n) {
        std::memcpy(colourOut + i * colours, pixels, size_t(colours));
        // Pixels without an alpha byte count as opaque.
        if (alphaOut)
            alphaOut[i] = withAlpha ? pixels[colours] : 255;
    }
}

namespace {

template <class T, int Scale>
void joinTyped(const uint8_t* colour, int colours, const uint8_t* alpha, size_t count,
               int channels, T* out)
{
    // The alpha takes the last of the channels: 4 with alpha leave 3 for colour, and source
    // colours beyond those are dropped.
    const int colourChannels = alpha ? channels - 1 : channels;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* src = colour + i * colours;
        for (int c = 0; c < colourChannels; ++c)
            *out++ = T(c < colours ? src[c] * Scale : 0);
        if (alpha)
            *out++ = T(alpha[i] * Scale);
    }
}

}  // namespace

void PdfPixels::Join(const uint8_t* colour, int colours, const uint8_t* alpha, size_t count,
                     int channels, int bits, uint8_t* out)
{
    // Any depth but 16 is written as bytes; for 16, out must be aligned for uint16_t.
    if (bits == 16)
        joinTyped<uint16_t, 257>(colour, colours, alpha, count, channels,
                                 reinterpret_cast<uint16_t*>(out));
    else
        joinTyped<uint8_t, 1>(colour, colours, alpha, count, channels, out);
}

void PdfPixels::Widen(const uint8_t* samples, size_t count, uint16_t* out)
{
    // The factor repeats the byte in both halves, so 128 becomes 0x8080 and 255 becomes 65535.
    for (size_t i = 0; i < count; ++i)
        out[i] = uint16_t(samples[i] * 257);
}

}  // namespace qorpdf
