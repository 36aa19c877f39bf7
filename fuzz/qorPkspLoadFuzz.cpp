// qorPkspLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the PKSP loader: the header and its stream records, then
// the strips of images up to 4 megapixels decoded from every channel's stream.

#include "QorFuzzSupport.h"
#include "QorPksp.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

void load(const std::string& path)
{
    const char* file = path.c_str();
    if (!qor_ispksp(file))
        return;
    // The bound counts samples: every channel is a stream of its own.
    readWhenSmall([&](VipsImage* header) { return qor_pksp2vips_header(file, header); },
                  [](const VipsImage* header) {
                      return int64_t(header->Xsize) * header->Ysize * header->Bands <=
                          kMaxPixels;
                  },
                  [&](VipsImage* out) { return qor_pksp2vips(file, out); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFile("qorPkspLoadFuzz", data, size, load);
}
