// TiffFixtures.h (qorVips codecs tests)
// Small TIFF files written with libtiff, a temporary folder, and pixel helpers.

#pragma once

#include <vips/vips.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/qorCodecsTest-XXXXXX";
        _path = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder()
    {
        // The overload with an error code does not throw for a file system error, which matters in
        // a destructor.
        std::error_code ignored;
        if (!_path.empty())
            std::filesystem::remove_all(_path, ignored);
    }
    std::string path(const std::string& name) const { return _path + "/" + name; }
    const std::string& root() const { return _path; }

private:
    std::string _path;
};

// A file's layout and its raster in file order (rows of packed samples).
struct TiffSpec
{
    // The defaults describe a 2 by 1 image of 8-bit grey. The raster stays empty, so the caller
    // must supply height times rowBytes bytes.
    int width = 2;
    int height = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE;
    // Tiled layouts need pixels of whole bytes, since writePixels places them by byte offset.
    bool tiled = false;
    uint16_t inkSet = 0;
    std::vector<uint16_t> extra;
    std::vector<uint16_t> colormap;     // red, green, blue entries in a row
    float resolution = 72;              // ResolutionUnit 2; 0 writes no resolution
    std::vector<uint8_t> raster;
    // Extra tags set on the open handle before the pixels.
    std::function<void(TIFF*)> tags;
    // Each page gets the same header and raster.
    int pages = 1;
};

inline size_t rowBytes(const TiffSpec& s)
{
    // Rows are padded to a whole byte: 10 one-bit samples take (10 + 7) / 8 = 2 bytes.
    return (size_t(s.width) * s.bits * s.samples + 7) / 8;
}

inline void setHeader(TIFF* tif, const TiffSpec& s)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Compression must be set before the JPEG tags below, which libtiff knows only once that codec
    // is selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.resolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.resolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.resolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    if (s.inkSet)
        TIFFSetField(tif, TIFFTAG_INKSET, s.inkSet);
    if (!s.extra.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(s.extra.size()), s.extra.data());
    if (!s.colormap.empty()) {
        // The three colours lie one after another: 768 entries give n = 256, with green starting
        // at 256 and blue at 512.
        const size_t n = s.colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                     s.colormap.data() + 2 * n);
    }
    if (s.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
        // The raster then holds RGB samples, and libtiff converts them to YCbCr while encoding.
        if (s.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.tiled) {
        // TIFF tile sides must be multiples of 16, and writePixels steps by this same size.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    }
    else
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    // Runs last, so a test can override a tag set above.
    if (s.tags)
        s.tags(tif);
}

inline void writePixels(TIFF* tif, const TiffSpec& s)
{
    const size_t row = rowBytes(s);
    if (!s.tiled) {
        // libtiff may change the buffer it is given while encoding, so it gets a copy and the
        // raster stays intact.
        std::vector<uint8_t> line(row);
        for (int y = 0; y < s.height; ++y) {
            std::memcpy(line.data(), s.raster.data() + row * size_t(y), row);
            ASSERT_GE(TIFFWriteScanline(tif, line.data(), uint32_t(y), 0), 0);
        }
        return;
    }
    const size_t pel = size_t(s.bits) * s.samples / 8;
    // The tile size comes from the tags, so setHeader must have run on this page first.
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (int ty = 0; ty < s.height; ty += 16)
        for (int tx = 0; tx < s.width; tx += 16) {
            // Clears what the previous tile left, so the part beyond the image edge is zero. In an
            // image 20 wide, the second tile takes only 4 pixels per row.
            std::fill(tile.begin(), tile.end(), 0);
            for (int y = ty; y < std::min(ty + 16, s.height); ++y)
                std::memcpy(tile.data() + size_t(y - ty) * 16 * pel,
                            s.raster.data() + row * size_t(y) + size_t(tx) * pel,
                            size_t(std::min(16, s.width - tx)) * pel);
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0), 0);
        }
}

inline void writeTiff(const std::string& path, const TiffSpec& s)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int page = 0; page < s.pages; ++page) {
        // TIFFWriteDirectory starts an empty directory, so the tags have to be set again for each
        // page.
        setHeader(tif, s);
        writePixels(tif, s);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

inline VipsImage* loadTiff(const std::string& path, int page = 0)
{
    // The caller owns the returned image. On failure the result is null and the reason waits in
    // the vips error buffer for lastError.
    VipsImage* out = nullptr;
    if (vips_call("qortiffload", path.c_str(), &out, "page", page, nullptr))
        return nullptr;
    return out;
}

inline std::vector<uint8_t> bytesOf(VipsImage* image)
{
    size_t size = 0;
    // The memory comes from GLib's allocator, so it is copied into the vector and released with
    // g_free.
    void* memory = vips_image_write_to_memory(image, &size);
    if (!memory)
        return {};
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(memory), static_cast<uint8_t*>(memory) + size);
    g_free(memory);
    return bytes;
}

template <class T>
std::vector<uint8_t> asBytes(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // Samples keep the machine's byte order: the 16-bit value 0x0102 becomes 02 01 on a
    // little-endian machine.
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Warnings libvips' log domain receives while the object lives.
class WarningLog
{
public:
    WarningLog()
    {
        // The handler holds this object's address until the destructor removes it, so the object
        // must not move.
        _handler = g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, _record, this);
    }
    ~WarningLog() { g_log_remove_handler("VIPS", _handler); }
    std::vector<std::string> messages;

private:
    static void _record(const gchar*, GLogLevelFlags, const gchar* message, gpointer self)
    {
        static_cast<WarningLog*>(self)->messages.push_back(message);
    }
    guint _handler = 0;
};

// libvips' worker thread count for a scope.
class Workers
{
public:
    explicit Workers(int count) : _saved(vips_concurrency_get()) { vips_concurrency_set(count); }
    ~Workers() { vips_concurrency_set(_saved); }
    // A copy would restore the saved count when it was destroyed, while the first object's scope
    // was still running.
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    int _saved;
};

inline std::string lastError()
{
    // The text is copied before the buffer is cleared. A second call returns an empty string
    // unless a new error came in between, so each check sees only its own messages.
    const std::string text = vips_error_buffer();
    vips_error_clear();
    return text;
}
