// qorTiffLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the TIFF loader: the header parse, a full load of images
// up to 4 megapixels, and the side-car reader over the same file.

#include "QorCodecs.h"
#include "QorTiff.h"
#include "QorTiffSideCar.h"

#include <vips/vips.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

const int64_t kMaxPixels = 4 * 1024 * 1024;

bool start()
{
    if (vips_init("qorTiffLoadFuzz"))
        return false;
    vips_cache_set_max(0);
    qor_codecs_install();
    qor_codecs_register();
    return true;
}

void load(const std::string& path)
{
    VipsImage* header = vips_image_new();
    const bool parsed = qorvips__tiff_read_header(path.c_str(), header, 0) == 0 &&
        int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
    g_object_unref(header);
    if (!parsed)
        return;
    VipsImage* out = vips_image_new();
    if (qorvips__tiff_read(path.c_str(), out, 0) == 0) {
        size_t size = 0;
        g_free(vips_image_write_to_memory(out, &size));
    }
    g_object_unref(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = start();
    if (!ready)
        return 0;
    const int fd = memfd_create("qorTiffLoadFuzz", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == ssize_t(size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        load(path);
        QorTiffSideCar sideCar;
        qor_tiff_read_sidecar(path, sideCar);
    }
    close(fd);
    vips_error_clear();
    return 0;
}
