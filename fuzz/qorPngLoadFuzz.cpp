// qorPngLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the PNG loader: the header, then the pixels of images up
// to 4 megapixels, read in order and read at random.

#include "QorFuzzSupport.h"
#include "QorPng.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

void load(const std::string& path)
{
    const char* file = path.c_str();
    readWhenSmall([&](VipsImage* header) { return qorvips__png_header(file, header); },
                  [](const VipsImage* header) {
                      return int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
                  },
                  [&](VipsImage* out) {
                      qorvips__png_isinterlaced(file);
                      return qorvips__png_read(file, out);
                  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFile("qorPngLoadFuzz", data, size, load);
}
