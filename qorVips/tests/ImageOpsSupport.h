// ImageOpsSupport.h (qorVips tests)
// Small images made in memory, owned through a smart pointer; reading them back and the
// error buffer come from LayerTestSupport.h.

#pragma once

#include "LayerTestSupport.h"
#include "QorHeader.h"

#include <vips/vips.h>
#include <vips/vips7compat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
