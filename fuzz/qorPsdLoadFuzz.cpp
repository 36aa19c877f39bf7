// qorPsdLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the PSD loader "psdload": the predicates, the header with
// its resources, channel map and profile, then every pixel of images up to 4 megapixels.

#include "QorFuzzSupport.h"
#include "QorPsd.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

void load(const std::string& path)
{
    const char* file = path.c_str();
    // No other process holds the input: a lock that fails must not wait.
    qor_psd_lock_retries = 0;
    qorvips__ispsd(file);
    qorvips__ispsdonebit(file);
    // The bound counts samples: the loader reads channel by channel.
    readWhenSmall([&](VipsImage* header) { return qorvips__psd_read_header(file, header); },
                  [](const VipsImage* header) {
                      return int64_t(header->Xsize) * header->Ysize * header->Bands <=
                          kMaxPixels;
                  },
                  [&](VipsImage* out) { return qorvips__psd_read(file, out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFile("qorPsdLoadFuzz", data, size, load);
}
