// qorJpegLoadFuzz.cpp (fuzz)
// Arbitrary bytes through the JPEG loaders: from memory, the header with its markers (EXIF,
// XMP, ICC chunks); as a file, the same and the Photoshop resource markers that only a file
// load keeps; then the pixels of images up to 4 megapixels.

#include "QorFuzzSupport.h"
#include "QorJpeg.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

VipsImage* loadBuffer(VipsBlob* blob, VipsAccess access)
{
    VipsImage* out = nullptr;
    if (vips_call("qorjpegload_buffer", blob, &out, "access", access, nullptr))
        return nullptr;
    return out;
}

VipsImage* loadFile(const std::string& path, VipsAccess access)
{
    VipsImage* out = nullptr;
    if (vips_call("qorjpegload", path.c_str(), &out, "access", access, nullptr))
        return nullptr;
    return out;
}

void readAndDrop(VipsImage* image)
{
    if (!image)
        return;
    if (int64_t(image->Xsize) * image->Ysize <= kMaxPixels)
        readWhole(image);
    g_object_unref(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!startCodecs("qorJpegLoadFuzz"))
        return 0;
    VipsBlob* blob = vips_blob_copy(data, size);
    readAndDrop(loadBuffer(blob, VIPS_ACCESS_SEQUENTIAL));
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    vips_error_clear();
    withFile("qorJpegLoadFuzz", data, size, [](const std::string& path) {
        readAndDrop(loadFile(path, VIPS_ACCESS_SEQUENTIAL));
    });
    vips_error_clear();
    return 0;
}
