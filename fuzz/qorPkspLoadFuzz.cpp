// qorPkspLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the PKSP loader: the header and its stream records, then
// the strips of images up to 4 megapixels decoded from every channel's stream.

#include "QorCodecs.h"
#include "QorPksp.h"

#include <vips/vips.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

const int64_t kMaxSamples = 4 * 1024 * 1024;

bool start()
{
    if (vips_init("qorPkspLoadFuzz"))
        return false;
    vips_cache_set_max(0);
    qor_codecs_install();
    qor_codecs_register();
    return true;
}

void load(const std::string& path)
{
    if (!qor_ispksp(path.c_str()))
        return;
    VipsImage* header = vips_image_new();
    const bool parsed = qor_pksp2vips_header(path.c_str(), header) == 0 &&
        int64_t(header->Xsize) * header->Ysize * header->Bands <= kMaxSamples;
    g_object_unref(header);
    if (!parsed)
        return;
    VipsImage* out = vips_image_new();
    if (qor_pksp2vips(path.c_str(), out) == 0) {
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
    const int fd = memfd_create("qorPkspLoadFuzz", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == ssize_t(size))
        load("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    vips_error_clear();
    return 0;
}
