// qorTiffLoadFuzz.cpp (fuzz)
// Arbitrary bytes as a file through the TIFF loader: the predicates, the header parse and a
// full load of images up to 4 megapixels on each of the first pages, and the side-car reader
// over the same file.

#include "QorFuzzSupport.h"
#include "QorTiff.h"
#include "QorTiffSideCar.h"

#include <vips/vips.h>

#include <cstdint>
#include <string>

namespace {

// Pages past the first are read while their headers parse, up to this many in all.
const int kMaxPages = 4;

// True when the page's header parsed.
bool loadPage(const char* file, int page)
{
    bool parsed = false;
    readWhenSmall(
        [&](VipsImage* header) {
            parsed = qorvips__tiff_read_header(file, header, page) == 0;
            return parsed ? 0 : -1;
        },
        [](const VipsImage* header) {
            return int64_t(header->Xsize) * header->Ysize <= kMaxPixels;
        },
        [&](VipsImage* out) { return qorvips__tiff_read(file, out, page); });
    return parsed;
}

void load(const std::string& path)
{
    const char* file = path.c_str();
    qorvips__istifftiled(file);
    qorvips__istiffonebit(file);
    qorvips__istiffpyramid(file);
    for (int page = 0; page < kMaxPages && loadPage(file, page); ++page)
        vips_error_clear();
    QorTiffSideCar sideCar;
    qor_tiff_read_sidecar(path, sideCar);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzFile("qorTiffLoadFuzz", data, size, load);
}
