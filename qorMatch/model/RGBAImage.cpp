// RGBAImage.cpp (qormatch_model)

#include "RGBAImage.h"

#include "AtomicFileWriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Builds zeroed bitmaps and writes them as LZW-compressed TIFF files. An export first checks the
// type and the image's measurements, then lets AtomicFileWriter supply a descriptor that writeTIFF
// fills through libtiff. A reason for failure travels back the same way and ends in an alert.
RGBAImage::RGBAImage(int w, int h, int samples)
    : width(w), height(h), samplesPerPixel(samples),
      bytesPerRow(size_t(w > 0 ? w : 0) * size_t(samples))
{
    // Negative sizes count as zero here. An image of 10 by 4 with 3 samples gets 30 bytes a row
    // and 120 in all.
    pixels.assign(bytesPerRow * size_t(h > 0 ? h : 0), 0);
}

namespace {

// Rows may carry padding, but the last one must be full length too: 4 rows of 32 bytes need 128
// bytes, even if only 30 of each are used. The row copy in writeTIFF relies on this.
bool imageIsSound(const RGBAImage& image)
{
    return !image.isEmpty() && (image.samplesPerPixel == 3 || image.samplesPerPixel == 4)
           && image.bytesPerRow >= size_t(image.width) * size_t(image.samplesPerPixel)
           && image.pixels.size() >= image.bytesPerRow * size_t(image.height);
}

bool writeTIFF(const RGBAImage& image, float resolution, int fd, const std::string& path,
               std::string& reason)
{
    // TIFFClose would close the descriptor the caller still owns: hand libtiff a duplicate.
    const int own = ::dup(fd);
    TIFF* tiff = own < 0 ? nullptr : TIFFFdOpen(own, path.c_str(), "w");
    if (!tiff) {
        if (own >= 0)
            ::close(own);
        reason = "the TIFF file could not be started";
        return false;
    }
    const uint16_t samples = uint16_t(image.samplesPerPixel);
    // TIFFSetField takes variable arguments, so the casts must give the exact type libtiff reads
    // for each tag.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    // The default strip size is worked out from the row size, so the width, depth and sample tags
    // must be set before it.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    // RGB accounts for three samples; the fourth has to be declared as alpha, with its kind.
    if (samples == 4) {
        const uint16_t extra[] = {uint16_t(image.premultiplied ? EXTRASAMPLE_ASSOCALPHA
                                                               : EXTRASAMPLE_UNASSALPHA)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (image.colorSpace && !image.colorSpace->icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(image.colorSpace->icc.size()),
                     image.colorSpace->icc.data());
    bool ok = true;
    std::vector<uint8_t> row(size_t(image.width) * samples);
    for (int y = 0; ok && y < image.height; ++y) {
        // Copying drops the row padding and gives libtiff a buffer of its own, since it takes a
        // non-const pointer.
        std::copy_n(image.pixel(0, y), row.size(), row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    // TIFFClose returns nothing, so flushing first is what brings an error in the last strip to
    // light.
    ok = ok && TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!ok)
        reason = "the TIFF data could not be written";
    return ok;
}

} // namespace

bool exportCGImageToFileWithDestination(const RGBAImage& image, const std::string& path,
                                        const std::string& type, float resolution)
{
    if (type != "public.tiff" || !imageIsSound(image)) {
        std::fputs("Couldn't create image destination!\n", stderr);
        return false;
    }
    std::string reason;
    const bool ok = AtomicFileWriter::writeWith(
        path, [&](int fd, const std::string& temporary, std::string& why) {
            return writeTIFF(image, resolution, fd, temporary, why);
        }, reason);
    if (!ok)
        AtomicFileWriter::alertWriteFailure(path, reason);
    return ok;
}
