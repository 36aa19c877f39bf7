// LayerTestSupport.h (qorVips tests)
// Fixtures of the image-layer tests: images over typed sample vectors, fresh output images and
// the samples an image evaluates to.

#pragma once

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A libvips image that the test owns: unreferenced when it goes.
class OwnedImage
{
public:
    explicit OwnedImage(VipsImage* image = vips_image_new()) : _image(image) {}
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage()
    {
        if (_image)
            g_object_unref(_image);
    }
    VipsImage* get() const { return _image; }
    VipsImage* operator->() const { return _image; }
    operator VipsImage*() const { return _image; }

private:
    VipsImage* _image;
};

template <class T> VipsBandFormat formatOf();
template <> inline VipsBandFormat formatOf<uint8_t>() { return VIPS_FORMAT_UCHAR; }
template <> inline VipsBandFormat formatOf<int8_t>() { return VIPS_FORMAT_CHAR; }
template <> inline VipsBandFormat formatOf<uint16_t>() { return VIPS_FORMAT_USHORT; }
template <> inline VipsBandFormat formatOf<int16_t>() { return VIPS_FORMAT_SHORT; }
template <> inline VipsBandFormat formatOf<float>() { return VIPS_FORMAT_FLOAT; }

// An image holding a copy of the samples (the image owns its memory).
template <class T>
VipsImage* imageOf(const std::vector<T>& samples, int width, int height, int bands,
                   VipsInterpretation type = VIPS_INTERPRETATION_MULTIBAND)
{
    VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * sizeof(T),
                                                       width, height, bands, formatOf<T>());
    if (image)
        image->Type = type;
    return image;
}

// Every sample of the image; empty when evaluation fails.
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

inline std::string errorBuffer()
{
    return vips_error_buffer();
}

// The buffer's text, then cleared.
inline std::string takeError()
{
    std::string text = errorBuffer();
    vips_error_clear();
    return text;
}

// Clears libvips' error buffer around every test and expects nothing left in it.
class LayerTest : public testing::Test
{
protected:
    void SetUp() override { vips_error_clear(); }
    void TearDown() override
    {
        EXPECT_EQ(errorBuffer(), "");
        vips_error_clear();
    }
};
