// qorPngLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the PNG loader: the header, then the pixels of images up
// to 4 megapixels, read in order and read at random.

#include "QorCodecs.h"
#include "QorPng.h"

#include <vips/vips.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

const int64_t kMaxPixels = 4 * 1024 * 1024;

bool start()
{
    if (vips_init("qorPngLoadFuzz"))
        return false;
    vips_cache_set_max(0);
    qor_codecs_install();
    qor_codecs_register();
    return true;
}

void load(const std::string& path)
{
    VipsImage* header = vips_image_new();
    const bool parsed = qorvips__png_header(path.c_str(), header) == 0 &&
        int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
    g_object_unref(header);
    if (!parsed)
        return;
    qorvips__png_isinterlaced(path.c_str());
    VipsImage* out = vips_image_new();
    if (qorvips__png_read(path.c_str(), out) == 0) {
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
    const int fd = memfd_create("qorPngLoadFuzz", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == ssize_t(size))
        load("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    vips_error_clear();
    return 0;
}
