// fake_rip.cpp (qormatch_app tests)
// Stands in for the RIP program: appends its arguments (one a line, then an empty line) to
// $FAKE_RIP_ARGV, writes a small TIFF to the path after "-out", prints $FAKE_RIP_STDERR bytes to
// standard error and exits with $FAKE_RIP_STATUS.

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace
{
long number(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

bool writeTiff(const char* path)
{
    TIFF* tiff = TIFFOpen(path, "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    unsigned char row[4] = {0, 85, 170, 255};
    const bool ok = TIFFWriteScanline(tiff, row, 0, 0) == 1 && TIFFWriteScanline(tiff, row, 1, 0) == 1;
    TIFFClose(tiff);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("FAKE_RIP_ARGV")) {
        if (FILE* out = std::fopen(log, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(out, "%s\n", argv[i]);
            std::fprintf(out, "\n");
            std::fclose(out);
        }
    }
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-out") == 0 && !writeTiff(argv[i + 1]))
            return 1;
    const std::string line = "fake rip diagnostic line\n";
    for (long written = 0, total = number("FAKE_RIP_STDERR"); written < total;) {
        const size_t n = size_t(std::min<long>(long(line.size()), total - written));
        std::fwrite(line.data(), 1, n, stderr);
        written += long(n);
    }
    std::printf("fake rip done\n");
    return int(number("FAKE_RIP_STATUS"));
}
