// JpegFixtures.h (qorVips codecs tests)
// Small JPEG files written with libjpeg (markers, Adobe marker on or off), EXIF blocks written
// with libexif, and readers of what a file holds.

#pragma once

#include <vips/vips.h>

#include <cstdio>
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Builds JPEG files in memory from a description, takes them apart again and loads them through
// the codec's vips operations. A JpegSpec goes through encodeJpeg to a byte vector; recodeJpeg
// gives such a file another entropy coding, layoutOf finds the offsets of its segments and
// inspectJpeg reads its headers back. The helpers share no state. libjpeg's standard error handler
// ends the process, so encodeJpeg, recodeJpeg and inspectJpeg need input that libjpeg accepts.
// loadJpeg and loadJpegBuffer need libvips started and the codec operations registered.
typedef std::vector<uint8_t> Bytes;

// The defaults give a 16x16 RGB file with a JFIF header at 72 dots per inch, one flat colour and
// no extra markers.
struct JpegSpec
{
    int width = 16;
    int height = 16;
    // Must agree with `space`: libjpeg refuses, for example, one component with JCS_RGB.
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    bool adobe = false;
    bool jfif = true;
    int densityUnit = 1;
    int xDensity = 72;
    int yDensity = 72;
    bool progressive = false;
    bool componentScans = false;    // sequential, one scan per component
    // Progressive: every coefficient of every component alone, its bits sent in this many
    // scans (at most 11); 0 keeps libjpeg's own progression.
    int scansPerCoefficient = 0;
    int restartInterval = 0;        // in MCUs
    // Above 0 it wins over restartInterval: libjpeg multiplies it by the MCUs in a row when
    // compression starts. With 4 MCUs in a row, 2 rows give an interval of 8.
    int restartRows = 0;            // in rows of MCUs
    bool arithmetic = false;
    int quality = 100;
    // Interleaved samples; empty gives every pixel the value `fill`.
    Bytes pixels;
    // One value per component, so it needs at least `components` entries; a grey file takes just
    // the 90.
    std::vector<uint8_t> fill = {90, 150, 210, 40};
    // (marker, payload) written after the headers, in this order.
    std::vector<std::pair<int, Bytes>> markers;
};

inline Bytes encodeJpeg(const JpegSpec& s)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.space;
    // Reads in_color_space, so that is set before, and overwrites the other parameters, so each
    // choice of the spec has to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    cinfo.write_JFIF_header = s.jfif;
    cinfo.density_unit = UINT8(s.densityUnit);
    cinfo.X_density = UINT16(s.xDensity);
    cinfo.Y_density = UINT16(s.yDensity);
    cinfo.write_Adobe_marker = s.adobe;
    if (s.progressive)
        jpeg_simple_progression(&cinfo);
    // libjpeg keeps a pointer to this script, not a copy: the vector must outlive
    // jpeg_finish_compress and may not grow once data() has been handed over.
    std::vector<jpeg_scan_info> scans;
    if (s.componentScans)
        for (int c = 0; c < s.components; ++c)
            scans.push_back({1, {c, 0, 0, 0}, 0, 63, 0, 0});
    // Successive approximation from the top bit down. With 3 scans per coefficient the (previous,
    // current) bit positions are (0, 2), (2, 1) and (1, 0), and a file of three components gets 3
    // * 64 * 3 = 576 scans.
    if (s.progressive && s.scansPerCoefficient > 0)
        for (int c = 0; c < s.components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                for (int bit = s.scansPerCoefficient - 1; bit >= 0; --bit) {
                    const bool first = bit == s.scansPerCoefficient - 1;
                    scans.push_back({1, {c, 0, 0, 0}, k, k, first ? 0 : bit + 1, bit});
                }
    if (!scans.empty()) {
        // Replaces the script that jpeg_simple_progression may have set above.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = int(scans.size());
    }
    cinfo.restart_interval = unsigned(s.restartInterval);
    cinfo.restart_in_rows = s.restartRows;
    cinfo.arith_code = s.arithmetic;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
    for (const auto& m : s.markers)
        jpeg_write_marker(&cinfo, m.first, m.second.data(), unsigned(m.second.size()));
    Bytes row(size_t(s.width) * s.components);
    for (int y = 0; y < s.height; ++y) {
        // The fill repeats by component: byte 4 of an RGB row takes fill[1], which is 150. Given
        // pixels must hold width * height * components bytes.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = s.pixels.empty() ? s.fill[i % size_t(s.components)]
                                      : s.pixels[size_t(y) * row.size() + i];
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer may move while it grows, so pointer and size are final only after
    // jpeg_finish_compress. Destroying the compressor does not free it; that is left to the
    // caller.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The file coded again without loss, as jpegtran does: its coefficients written with arithmetic
// or optimised Huffman coding, progressive (libjpeg's default script) or in one scan.
inline Bytes recodeJpeg(const Bytes& file, bool arithmetic, bool progressive)
{
    jpeg_decompress_struct in;
    jpeg_error_mgr inErr;
    in.err = jpeg_std_error(&inErr);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, file.data(), (unsigned long)file.size());
    jpeg_read_header(&in, TRUE);
    // These arrays belong to `in`, which therefore has to stay open until `out` has written them.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_compress_struct out;
    jpeg_error_mgr outErr;
    out.err = jpeg_std_error(&outErr);
    jpeg_create_compress(&out);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &data, &size);
    // Brings over size, sampling, colour space and quantisation tables, and resets the other
    // settings to their defaults, so the coding choices must follow it. Comments and application
    // segments other than those libjpeg writes itself are not carried over.
    jpeg_copy_critical_parameters(&in, &out);
    if (progressive)
        jpeg_simple_progression(&out);
    out.arith_code = arithmetic;
    out.optimize_coding = !arithmetic;
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

// Where a file's segments are: the offset of each marker before the first scan, each scan's
// SOS marker and entropy-coded data, and the end-of-image marker (the size when missing).
struct JpegLayout
{
    struct Scan { size_t marker, begin, end; };
    std::vector<size_t> headerMarkers;
    std::vector<Scan> scans;
    size_t endMarker = 0;
};

// Walks from marker to marker by the stored segment lengths, starting after the two bytes of the
// start-of-image marker. Nothing is decoded, so it also works on a file that is cut short: the
// walk ends where the next marker or length would lie beyond the data.
inline JpegLayout layoutOf(const Bytes& b)
{
    JpegLayout layout;
    layout.endMarker = b.size();
    size_t i = 2;
    while (i + 1 < b.size() && b[i] == 0xFF) {
        // A marker may be preceded by extra 0xFF bytes; i ends on the last of them, so the
        // recorded offset is that of the marker itself.
        while (i + 1 < b.size() && b[i + 1] == 0xFF)
            ++i;
        const uint8_t marker = b[i + 1];
        if (marker == 0xD9) {
            layout.endMarker = i;
            break;
        }
        if (i + 3 >= b.size())
            break;
        // The stored length counts its own two bytes but not the marker: a segment at 2 with
        // length 16 ends at 2 + 2 + 16 = 20.
        const size_t end = i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
        if (marker != 0xDA) {
            // Segments between scans, such as Huffman tables, are stepped over but not listed.
            if (layout.scans.empty())
                layout.headerMarkers.push_back(i);
            i = end;
            continue;
        }
        size_t j = end;
        // Within entropy-coded data 0xFF 0x00 is a stuffed byte and 0xFF 0xD0 to 0xD7 are restart
        // markers; both belong to the scan. Another marker ends it.
        while (j + 1 < b.size() &&
               !(b[j] == 0xFF && b[j + 1] != 0 && (b[j + 1] < 0xD0 || b[j + 1] > 0xD7)))
            ++j;
        layout.scans.push_back({i, end, j});
        i = j;
    }
    return layout;
}

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector.
inline Bytes readBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// headerLength counts bytes, not characters: 12 for "ICC_PROFILE" includes its closing zero.
inline Bytes withHeader(const char* header, size_t headerLength, const Bytes& payload)
{
    Bytes bytes(header, header + headerLength);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// An APP2 payload: "ICC_PROFILE", a zero, the sequence number, the count, the chunk.
inline Bytes iccMarker(int sequence, int count, const Bytes& chunk)
{
    Bytes bytes = withHeader("ICC_PROFILE", 12, chunk);
    bytes.insert(bytes.begin() + 12, {uint8_t(sequence), uint8_t(count)});
    return bytes;
}

// What a file holds, as libjpeg reads it.
struct JpegInfo
{
    bool jfif = false;
    int jfifMajor = 0;
    int jfifMinor = 0;
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
    bool adobe = false;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int height = 0;
    std::vector<std::vector<unsigned>> tables;      // natural order
    std::vector<std::pair<int, Bytes>> markers;     // APP1 to APP15
};

inline JpegInfo inspectJpeg(const Bytes& bytes)
{
    JpegInfo info;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
    // Has to be asked for before jpeg_read_header, which otherwise drops these segments. The limit
    // exceeds the longest possible payload, 65533 bytes, so none is cut.
    for (int m = 1; m < 16; ++m)
        jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    info.jfif = cinfo.saw_JFIF_marker;
    info.jfifMajor = cinfo.JFIF_major_version;
    info.jfifMinor = cinfo.JFIF_minor_version;
    info.densityUnit = cinfo.density_unit;
    info.xDensity = cinfo.X_density;
    info.yDensity = cinfo.Y_density;
    info.adobe = cinfo.saw_Adobe_marker;
    info.space = cinfo.jpeg_color_space;
    info.height = int(cinfo.image_height);
    // Stops at the first empty slot, so the index in `tables` is the table's slot number.
    for (int t = 0; t < NUM_QUANT_TBLS && cinfo.quant_tbl_ptrs[t]; ++t)
        info.tables.emplace_back(cinfo.quant_tbl_ptrs[t]->quantval,
                                 cinfo.quant_tbl_ptrs[t]->quantval + 64);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        info.markers.emplace_back(m->marker, Bytes(m->data, m->data + m->data_length));
    // Frees the tables and saved markers too, which is why they were copied above.
    jpeg_destroy_decompress(&cinfo);
    return info;
}

// The entry is added before it is initialised because libexif takes the byte order from the data
// the entry belongs to. The directory holds its own reference, so ours is dropped at the end.
inline void setEntry(ExifData* ed, ExifIfd ifd, ExifTag tag)
{
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(ed->ifd[ifd], e);
    exif_entry_initialize(e, tag);
    exif_entry_unref(e);
}

// An APP1 payload ("Exif" header included) with the resolution in IFD 0 and, optionally, a
// thumbnail.
inline Bytes exifBlock(uint16_t unit, ExifRational resolution, const Bytes& thumbnail)
{
    ExifData* ed = exif_data_new();
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    const ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;
    for (ExifTag tag : {EXIF_TAG_X_RESOLUTION, EXIF_TAG_Y_RESOLUTION, EXIF_TAG_RESOLUTION_UNIT,
                        EXIF_TAG_ORIENTATION})
        setEntry(ed, EXIF_IFD_0, tag);
    exif_set_rational(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_X_RESOLUTION)->data,
                      order, resolution);
    exif_set_rational(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_Y_RESOLUTION)->data,
                      order, resolution);
    exif_set_short(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_RESOLUTION_UNIT)->data,
                   order, unit);
    if (!thumbnail.empty()) {
        // Allocated with malloc because libexif frees the thumbnail itself when the ExifData goes.
        ed->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
        std::memcpy(ed->data, thumbnail.data(), thumbnail.size());
        ed->size = unsigned(thumbnail.size());
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &data, &size);
    exif_data_unref(ed);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

// The caller owns the returned image. Null means the load failed, with the reason left in the
// libvips error buffer.
inline VipsImage* loadJpeg(const std::string& path, int shrink = 1, bool fail = false)
{
    VipsImage* out = nullptr;
    if (vips_call("qorjpegload", path.c_str(), &out, "shrink", shrink, "fail", fail, nullptr))
        return nullptr;
    return out;
}

inline VipsImage* loadJpegBuffer(const Bytes& bytes)
{
    // The image may decode its pixels after this function returns, so it gets a copy that does not
    // depend on `bytes`. The operation holds its own reference to the blob, so ours can go right
    // after the call.
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    VipsImage* out = nullptr;
    const int failed = vips_call("qorjpegload_buffer", blob, &out, nullptr);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return failed ? nullptr : out;
}

// The type is asked first so that an absent item gives an empty vector without leaving a libvips
// error message.
inline Bytes blobOf(VipsImage* image, const char* name)
{
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(image, name) || vips_image_get_blob(image, name, &data, &length))
        return {};
    return Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

// The names of the image's metadata items that begin with the prefix.
inline std::vector<std::string> fieldsWith(VipsImage* image, const std::string& prefix)
{
    std::vector<std::string> names;
    gchar** fields = vips_image_get_fields(image);
    for (gchar** f = fields; *f; ++f)
        if (std::string(*f).rfind(prefix, 0) == 0)
            names.push_back(*f);
    g_strfreev(fields);
    return names;
}
