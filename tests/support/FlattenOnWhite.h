// FlattenOnWhite.h (test support)
// What libvips and ImageMagick make of an image with transparency placed on white, as 8-bit
// RGB or grey samples, and the mean and largest difference of two such sample runs.

#pragma once

#include <vips/vips.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace flatten_on_white
{

inline bool run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The alpha of full opacity, and the white of the colour, for the image's samples.
inline double maxAlpha(const VipsImage* image)
{
    return image->BandFmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
}

// The first `bands` bands of an image as 8-bit samples, 16-bit ones rounded to the nearest (as
// ImageMagick writes them at depth 8), others clipped; empty when it cannot be read.
inline std::vector<uint8_t> samplesOf(VipsImage* image, int bands)
{
    VipsImage* some = nullptr;
    VipsImage* scaled = nullptr;
    VipsImage* bytes = nullptr;
    std::vector<uint8_t> out;
    bool done = image && !vips_extract_band(image, &some, 0, "n", bands, nullptr);
    if (done && some->BandFmt == VIPS_FORMAT_USHORT)
        done = !vips_linear1(some, &scaled, 1 / 257.0, 0.5, nullptr);
    if (done && !vips_cast(scaled ? scaled : some, &bytes, VIPS_FORMAT_UCHAR, nullptr)) {
        size_t size = 0;
        void* memory = vips_image_write_to_memory(bytes, &size);
        if (memory)
            out.assign(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
        g_free(memory);
    }
    for (VipsImage* i : {some, scaled, bytes})
        if (i)
            g_object_unref(i);
    return out;
}

// The first three bands of an image as 8-bit samples; empty when it cannot be read.
inline std::vector<uint8_t> rgbOf(VipsImage* image)
{
    return samplesOf(image, 3);
}

// libvips' own TIFF or PNG loader (by the name's suffix) and flatten on white, the first
// `bands` bands; empty when either fails.
inline std::vector<uint8_t> libvipsFlatten(const std::string& path, int bands = 3)
{
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    VipsImage* image = nullptr;
    VipsImage* flat = nullptr;
    std::vector<uint8_t> out;
    if (!vips_call(png ? "pngload" : "tiffload", path.c_str(), &image, nullptr)) {
        const double max = maxAlpha(image);
        VipsArrayDouble* white = vips_array_double_newv(1, max);
        if (!vips_flatten(image, &flat, "background", white, "max_alpha", max, nullptr))
            out = samplesOf(flat, bands);
        vips_area_unref(VIPS_AREA(white));
    }
    for (VipsImage* i : {image, flat})
        if (i)
            g_object_unref(i);
    return out;
}

// ImageMagick's flatten, written through the raw file `work` as "rgb" or "gray" samples;
// empty when convert fails.
inline std::vector<uint8_t> magickFlatten(const std::string& path, const std::string& work,
                                          const std::string& raw = "rgb")
{
    if (!run("convert '" + path + "' -background white -flatten -depth 8 '" + raw + ":" + work +
             "'"))
        return {};
    std::ifstream in(work, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

struct Difference
{
    double mean = 1e9;
    int max = 255;
};

// Runs of different lengths, or empty ones, differ as much as samples can.
inline Difference difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty())
        return d;
    double sum = 0;
    d.max = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        d.max = std::max(d.max, e);
    }
    d.mean = sum / double(a.size());
    return d;
}

} // namespace flatten_on_white
