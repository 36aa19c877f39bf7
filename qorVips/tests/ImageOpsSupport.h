// ImageOpsSupport.h (qorVips tests)
// Small images made in memory and read back as typed samples.

#pragma once

#include "QorHeader.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct ImageDeleter
{
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageDeleter>;

// An image owning a copy of the samples.
template <class T>
ImagePtr memoryImage(const std::vector<T>& samples, int width, int height, int bands,
                     VipsBandFormat format, VipsInterpretation type)
{
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(T),
                                                       width, height, bands, format);
    if (image) {
        image->Type = type;
        image->Bbits = int(8 * sizeof(T));
    }
    return ImagePtr(image);
}

inline ImagePtr partial()
{
    return ImagePtr(vips_image_new());
}

// Every sample of the image, evaluated; empty when evaluation fails.
template <class T>
std::vector<T> samplesOf(VipsImage* image)
{
    size_t size = 0;
    void* data = vips_image_write_to_memory(image, &size);
    if (!data)
        return {};
    std::vector<T> samples(size / sizeof(T));
    std::memcpy(samples.data(), data, samples.size() * sizeof(T));
    g_free(data);
    return samples;
}

inline std::string takeError()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}
