// PngFixtures.h (qorVips codecs tests)
// Small PNG files written and inspected with libpng.

#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file's layout and its rows as libpng takes them (packed, most significant byte first).
struct PngSpec
{
    // Depth and colour type must be a pair that PNG allows, such as RGB with 8 or 16 bits; libpng
    // refuses others and writePng then returns false.
    int width = 4, height = 3, depth = 8, colourType = PNG_COLOR_TYPE_RGB;
    bool interlace = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> transparency;      // tRNS of a palette: alpha per entry
    bool greyTransparent = false;           // tRNS of grey or RGB: value 0 is transparent
    bool phys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
    std::vector<uint8_t> profile;
    std::vector<uint8_t> raster;            // height rows of rowBytes()

    // The table is indexed by PNG colour type; 1 and 5 do not exist and hold 0. Partial bytes
    // round up: 4 RGB pixels of 8 bits take 12 bytes, 10 palette pixels of 1 bit take 2.
    size_t rowBytes() const
    {
        const int channels[] = {1, 0, 3, 1, 2, 0, 4};
        return (size_t(width) * size_t(channels[colourType]) * size_t(depth) + 7) / 8;
    }
};

inline bool writePng(const std::string& path, const PngSpec& s)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(size_t(s.height));
    // The row pointers are set up before setjmp, so an error jump never skips their construction
    // or destruction. The raster must hold height * rowBytes() bytes.
    for (int y = 0; y < s.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(s.raster.data()) + size_t(y) * s.rowBytes();
    // An error in a libpng call below jumps back here with a nonzero value, so `written` becomes
    // false and the clean-up still runs.
    const bool written = !setjmp(png_jmpbuf(png));
    if (written) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.depth,
                     s.colourType, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (!s.palette.empty())
            png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
        // All members are 0, so the same struct names black for grey and for RGB images.
        png_color_16 zero = {};
        if (!s.transparency.empty())
            png_set_tRNS(png, info, s.transparency.data(), int(s.transparency.size()), nullptr);
        else if (s.greyTransparent)
            png_set_tRNS(png, info, nullptr, 0, &zero);
        if (s.phys)
            png_set_pHYs(png, info, s.physX, s.physY, s.physUnit);
        if (!s.profile.empty())
            png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, s.profile.data(),
                         png_uint_32(s.profile.size()));
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

// What a written file declares: interlace, pHYs and the embedded profile.
struct PngFacts
{
    // Stays false when the file cannot be opened or libpng reports an error; the other fields may
    // then be only partly filled.
    bool read = false;
    int interlace = -1, depth = 0, colourType = -1;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = -1;
    std::vector<uint8_t> profile;
    std::vector<uint8_t> firstRow;          // as stored: 16-bit samples most significant first
};

inline PngFacts readPngFacts(const std::string& path)
{
    PngFacts f;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return f;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        f.interlace = png_get_interlace_type(png, info);
        f.depth = png_get_bit_depth(png, info);
        f.colourType = png_get_color_type(png, info);
        // Without a pHYs chunk libpng leaves the three values alone, so they keep 0, 0 and -1.
        png_get_pHYs(png, info, &f.physX, &f.physY, &f.physUnit);
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        // The profile belongs to `info` and is copied before that is destroyed.
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
            f.profile.assign(profile, profile + length);
        // A row of an interlaced file is complete only after several passes, so firstRow stays
        // empty for those. No transformation is set, so the row arrives as stored.
        if (f.interlace == PNG_INTERLACE_NONE) {
            f.firstRow.resize(png_get_rowbytes(png, info));
            png_read_row(png, f.firstRow.data(), nullptr);
        }
        f.read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return f;
}
