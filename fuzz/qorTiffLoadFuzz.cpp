// qorTiffLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the TIFF loader: the header parse, a full load of images
// up to 4 megapixels, and the side-car reader over the same file.

#include "QorFuzzSupport.h"
#include "QorTiff.h"
#include "QorTiffSideCar.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

void load(const std::string& path)
{
    const char* file = path.c_str();
    readWhenSmall([&](VipsImage* header) { return qorvips__tiff_read_header(file, header, 0); },
                  [](const VipsImage* header) {
                      return int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
                  },
                  [&](VipsImage* out) { return qorvips__tiff_read(file, out, 0); });
    QorTiffSideCar sideCar;
    qor_tiff_read_sidecar(path, sideCar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFile("qorTiffLoadFuzz", data, size, load);
}
