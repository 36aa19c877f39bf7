// qorJpegLoadFuzz.cpp (fuzz)
// Arbitrary bytes through the JPEG buffer loader: the header with its markers (EXIF, XMP, ICC
// chunks), then the pixels of images up to 4 megapixels.

#include "QorCodecs.h"
#include "QorJpeg.h"

#include <vips/vips.h>

#include <cstdint>

namespace {

const int64_t kMaxPixels = 4 * 1024 * 1024;

bool start()
{
    if (vips_init("qorJpegLoadFuzz"))
        return false;
    vips_cache_set_max(0);
    qor_codecs_install();
    qor_codecs_register();
    return true;
}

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
    static const bool ready = start();
    if (!ready)
        return 0;
    VipsBlob* blob = vips_blob_copy(data, size);
    if (VipsImage* header = load(blob, VIPS_ACCESS_SEQUENTIAL)) {
        const bool small = int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
        if (small) {
            size_t length = 0;
            g_free(vips_image_write_to_memory(header, &length));
        }
        g_object_unref(header);
    }
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    vips_error_clear();
    return 0;
}
