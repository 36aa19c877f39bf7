// RGBAImage.h (qormatch_model)
// A small bitmap of 8-bit samples (RGB, or RGB with alpha), rows from the top, with the colour
// space its values are in; and the writer of one image file.

#pragma once

#include "Color.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RGBAImage
{
    int width = 0;
    int height = 0;
    int samplesPerPixel = 4;        // 3 (RGB) or 4 (RGB and alpha)
    bool premultiplied = false;     // alpha already applied to the colour samples
    size_t bytesPerRow = 0;
    std::vector<uint8_t> pixels;
    // The profile the values are in; null for device RGB.
    std::shared_ptr<const ColorSpace> colorSpace;

    RGBAImage() = default;
    // A zeroed image; bytesPerRow = width × samples.
    RGBAImage(int width, int height, int samplesPerPixel);
    bool isEmpty() const { return width <= 0 || height <= 0; }
    uint8_t* pixel(int x, int y) { return pixels.data() + size_t(y) * bytesPerRow + size_t(x) * samplesPerPixel; }
    const uint8_t* pixel(int x, int y) const
    {
        return pixels.data() + size_t(y) * bytesPerRow + size_t(x) * samplesPerPixel;
    }
};

// Writes the image as the given type ("public.tiff" is the one written here) with the
// resolution in dots per inch, and the image's profile when it has one. Another type writes
// "Couldn't create image destination!" to standard error. False, with nothing written, on any
// failure; the user is told why.
bool exportCGImageToFileWithDestination(const RGBAImage& image, const std::string& path,
                                        const std::string& type, float resolution);
