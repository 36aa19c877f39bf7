// qorJpegLoadFuzz.cpp (fuzz)
// Arbitrary bytes through the JPEG buffer loader: the header with its markers (EXIF, XMP, ICC
// chunks), then the pixels of images up to 4 megapixels.

#include "QorFuzzSupport.h"
#include "QorJpeg.h"

#include <vips/vips.h>

#include <cstdint>

namespace {

VipsImage* load(VipsBlob* blob, VipsAccess access)
{
    VipsImage* out = nullptr;
    if (vips_call("qorjpegload_buffer", blob, &out, "access", access, nullptr))
        return nullptr;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!startCodecs("qorJpegLoadFuzz"))
        return 0;
    VipsBlob* blob = vips_blob_copy(data, size);
    if (VipsImage* header = load(blob, VIPS_ACCESS_SEQUENTIAL)) {
        if (int64_t(header->Xsize) * header->Ysize <= kMaxPixels)
            readWhole(header);
        g_object_unref(header);
    }
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    vips_error_clear();
    return 0;
}
