// QorFuzzSupport.h (fuzz)
// What the codec fuzz targets share: libvips started once with the system's codecs, inputs
// handed over as files, and every pixel read of images small enough to read quickly.

#pragma once

#include "QorCodecs.h"
#include "QorFuzzFile.h"

#include <vips/vips.h>

#include <cstdint>
#include <functional>
#include <string>

// Larger images are parsed but not read, so that each input runs quickly.
const int64_t kMaxPixels = 4 * 1024 * 1024;

// libvips with the operation cache off and the system's loaders and savers, started once per
// process; false when libvips does not start.
inline bool startCodecs(const char* program)
{
    static const bool ready = [program] {
        if (vips_init(program))
            return false;
        vips_cache_set_max(0);
        qor_codecs_install();
        qor_codecs_register();
        return true;
    }();
    return ready;
}

// Every pixel computed into memory and dropped.
inline void readWhole(VipsImage* image)
{
    size_t size = 0;
    g_free(vips_image_write_to_memory(image, &size));
}

// Reads the header into a new image and, when it parses and small accepts it, the whole
// image into another, then every pixel. Both readers answer 0 on success.
inline void readWhenSmall(const std::function<int(VipsImage*)>& readHeader,
                          const std::function<bool(const VipsImage*)>& small,
                          const std::function<int(VipsImage*)>& read)
{
    VipsImage* header = vips_image_new();
    const bool parsed = readHeader(header) == 0 && small(header);
    g_object_unref(header);
    if (!parsed)
        return;
    VipsImage* out = vips_image_new();
    if (read(out) == 0)
        readWhole(out);
    g_object_unref(out);
}

// The fuzz entry of a file loader: libvips started, the bytes handed to load as a file, and
// libvips' error buffer cleared after each input.
inline int fuzzFile(const char* program, const uint8_t* data, size_t size,
                    const std::function<void(const std::string&)>& load)
{
    if (!startCodecs(program))
        return 0;
    withFile(program, data, size, load);
    vips_error_clear();
    return 0;
}
