// makeExampleSources.cpp (examples)
// Writes the image sources of the example job, or a large tiled source for the benchmark:
//   makeExampleSources FOLDER                 motif.tif (300 x 200, sRGB profile, 150 dpi)
//   makeExampleSources --tiled W H FILE       a W x H tiled RGB TIFF, 256 x 256 tiles

#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A smooth colour field with a diagonal band, so that flips and rotations show.
VipsImage* motif(int width, int height)
{
    auto* pixels = static_cast<unsigned char*>(g_malloc(size_t(width) * height * 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = pixels + (size_t(y) * width + x) * 3;
            const bool band = std::abs(x * height / width - y) < height / 10;
            p[0] = static_cast<unsigned char>(band ? 30 : 255 * x / width);
            p[1] = static_cast<unsigned char>(band ? 30 : 255 * y / height);
            p[2] = static_cast<unsigned char>(band ? 200 : 128);
        }
    VipsImage* image = vips_image_new_from_memory(pixels, size_t(width) * height * 3, width,
                                                  height, 3, VIPS_FORMAT_UCHAR);
    g_signal_connect(image, "postclose", G_CALLBACK(+[](VipsImage*, void* data) { g_free(data); }),
                     pixels);
    return image;
}

// An sRGB image at 150 dpi with the sRGB profile embedded.
VipsImage* tagged(VipsImage* in)
{
    VipsImage* out = nullptr;
    if (vips_copy(in, &out, "interpretation", VIPS_INTERPRETATION_sRGB, "xres", 150 / 25.4,
                  "yres", 150 / 25.4, nullptr))
        return nullptr;
    VipsBlob* profile = nullptr;
    if (vips_profile_load("sRGB", &profile, nullptr)) {
        g_object_unref(out);
        return nullptr;
    }
    size_t length = 0;
    const void* bytes = vips_blob_get(profile, &length);
    vips_image_set_blob_copy(out, VIPS_META_ICC_NAME, bytes, length);
    vips_area_unref(VIPS_AREA(profile));
    return out;
}

// A large source made of the motif repeated, written tile by tile.
int writeTiled(int width, int height, const char* file)
{
    VipsImage* tile = motif(500, 500);
    VipsImage* big = nullptr;
    const int ok = vips_replicate(tile, &big, (width + 499) / 500, (height + 499) / 500, nullptr);
    g_object_unref(tile);
    if (ok)
        return -1;
    VipsImage* cropped = nullptr;
    const int cut = vips_crop(big, &cropped, 0, 0, width, height, nullptr);
    g_object_unref(big);
    if (cut)
        return -1;
    VipsImage* out = tagged(cropped);
    g_object_unref(cropped);
    if (!out)
        return -1;
    const int result = vips_tiffsave(out, file, "tile", TRUE, "tile_width", 256, "tile_height",
                                     256, "bigtiff", TRUE, nullptr);
    g_object_unref(out);
    return result;
}

int writeExample(const std::string& folder)
{
    VipsImage* image = motif(300, 200);
    VipsImage* out = tagged(image);
    g_object_unref(image);
    if (!out)
        return -1;
    const std::string file = folder + "/motif.tif";
    const int result = vips_tiffsave(out, file.c_str(), nullptr);
    g_object_unref(out);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]))
        vips_error_exit(nullptr);
    int result = -1;
    if (argc == 5 && std::string(argv[1]) == "--tiled")
        result = writeTiled(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    else if (argc == 2)
        result = writeExample(argv[1]);
    else
        std::fprintf(stderr, "usage: %s FOLDER | --tiled W H FILE\n", argv[0]);
    if (result)
        std::fprintf(stderr, "%s: %s", argv[0], vips_error_buffer());
    vips_shutdown();
    return result ? 1 : 0;
}
