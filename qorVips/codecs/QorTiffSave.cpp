// QorTiffSave.cpp (qorVips codecs)
// The TIFF saver over libtiff: strips, tiles and pyramids, 1/2/4-bit packing through the
// halftone row encoder, one file per band, and the saver class "qortiffsave".

#include "QorTiff.h"
#include "QorCodecs.h"

#include "QorCodecsGuard.h"
#include "QorStartedFile.h"
#include "QorTiffOpen.h"
#include "libHT.h"
#include "psdResources.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

// Writes a libvips image as a TIFF through libtiff, in strips, in tiles or as a tiled pyramid. The
// saver class at the end collects the arguments and passes them to qorvips__tiff_write, which runs
// _prepare and _write once for the image, or once for each band when splitting. All state of one
// output file lives in a WriteState: the sink callbacks take areas of pixels, convert them row by
// row to the file's layout and share its buffers without a lock, so areas must come one at a time
// and from top to bottom. Pyramid levels are filled together in temporary files and appended to
// the target afterwards. Failure travels up as a non-zero result with the text in libvips' error
// buffer, and the target file is then removed.
const char* const kDomain = "vips2tiff";

// libvips' compression numbers (the glue's) to libtiff's.
const uint16_t kCompressionCodes[] = {
    COMPRESSION_NONE, COMPRESSION_JPEG, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS,
    COMPRESSION_CCITTFAX4, COMPRESSION_LZW,
};

// The result is always -1, so that a caller can report and leave in one statement. The values go
// on to a printf-style call: pass plain C types such as int or const char*, not std::string.
template <class... Values>
int _fail(const char* format, Values... values)
{
    vips_error(kDomain, format, values...);
    return -1;
}

// Goes to GLib's log and not to the error buffer, because the save carries on after it.
void _warn(const char* text)
{
    g_log("VIPS", G_LOG_LEVEL_WARNING, "%s", text);
}

// The settings of one save. Each WriteState works on its own copy, so what _checks changes for one
// band of a split save does not reach the next band.
struct Options
{
    // Already libtiff's number, translated from libvips' by kCompressionCodes.
    uint16_t compression = COMPRESSION_NONE;
    int quality = 75;
    int predictor = 1;
    bool tile = false;
    int tileWidth = 128;
    int tileHeight = 128;
    bool pyramid = false;
    // 0 stores the samples at their own depth; 1, 2 and 4 pack a one-band image through the row
    // encoder.
    int bpc = 0;
    bool bigtiff = false;
    // Pixels per inch by the time it is stored here, as the header always names the inch as its
    // unit.
    float xres = 1;
    float yres = 1;
    std::string description;
    // -1 leaves the choice to _prepare.
    int photometric = -1;
};

// One resolution level of the output: its file and the band of rows being assembled.
struct Level
{
    // Closes what an early return left open. Code that closes tif, or gives readFd to libtiff,
    // must therefore reset the member to nullptr or -1, or the handle would be closed twice.
    ~Level()
    {
        if (tif)
            TIFFClose(tif);
        if (readFd >= 0)
            close(readFd);
    }

    int width = 0;
    int height = 0;
    TIFF* tif = nullptr;
    int readFd = -1;            // a second descriptor on a temporary file, for appending
    std::vector<uint8_t> rows;  // rows kept between calls: width × tile height pixels
    // The rows of the band being assembled, wherever they are: in rows, or in the region of
    // the current call.
    std::vector<const uint8_t*> band;
    int top = 0;                // image row of band[0]
    // How many entries of band are valid: they stand for the image rows top to top + filled - 1.
    int filled = 0;
};

// Owns the encoder and the levels; image and target belong to the caller and must outlive it.
struct WriteState
{
    ~WriteState()
    {
        if (encoder)
            libHT_DoneEncoder(encoder);
    }

    VipsImage* image = nullptr;
    std::string filename;
    Options o;
    // Set by _prepare when bpc is not 0. The rest of the code tests this pointer to know that the
    // output is packed.
    THTEncoder* encoder = nullptr;
    // For grey and packed output, as in TIFF: 0 means that the lowest value is white, 1 that it is
    // black.
    int photometric = 1;
    // The size of a pixel in memory, used to step through libvips' rows. It can differ from the
    // size in the file: a LABQ pixel takes 4 bytes here and 3 there.
    size_t pixelBytes = 0;
    // Bytes of one tile row in the file's layout.
    tmsize_t lineSize = 0;
    // The converted data handed to libtiff: a whole tile, or a single scanline when writing
    // strips.
    std::vector<uint8_t> buffer;
    // One packed tile row, before its used bytes are copied into buffer.
    std::vector<uint8_t> scratch;
    // The full-size image comes first, then each level at half the size of the one before. Held by
    // pointer because a copied Level would close its handles twice.
    std::vector<std::unique_ptr<Level>> levels;
    QorStartedFile* target = nullptr;       // the file named filename, once created
};

// ---- rows ----------------------------------------------------------------------------------

template <class T>
void _invert(const uint8_t* in, uint8_t* out, int count, int bands, int inverted)
{
    // Only the first inverted bands of a pixel are complemented, so 30 becomes 225 in 8 bits;
    // later bands, such as alpha, are copied. The cast back to T is needed because ~ works on a
    // promoted int.
    const T* src = reinterpret_cast<const T*>(in);
    T* dst = reinterpret_cast<T*>(out);
    for (int x = 0; x < count; ++x)
        for (int b = 0; b < bands; ++b, ++src, ++dst)
            *dst = b < inverted ? T(~*src) : *src;
}

// Hands the encoder one byte per pixel, so 16-bit samples are brought down to 8 bits first. It
// relies on the image having one band, which _checks enforces whenever bpc is set.
void _pack(WriteState& w, const uint8_t* in, uint8_t* out, int count)
{
    // Keeps its memory from row to row; resize allocates only when a longer row than before comes
    // along.
    thread_local std::vector<uint8_t> row;
    row.resize(size_t(count));
    if (w.image->BandFmt == VIPS_FORMAT_USHORT) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(in);
        // Divides by 257 with rounding, without a division: 128 gives 0, 129 gives 1 and 65535
        // gives 255. The largest sum, 65535 × 65281 + 8388608 = 4286578943, still fits in 32 bits,
        // so the arithmetic must stay unsigned.
        for (int x = 0; x < count; ++x)
            row[size_t(x)] = uint8_t((uint32_t(src[x]) * 65281u + 8388608u) >> 24);
    }
    else
        std::memcpy(row.data(), in, size_t(count));
    libHT_EncodeLine(w.encoder, row.data(), out, count);
}

// One row of count pixels from libvips' layout to the file's.
void _convertRow(WriteState& w, const uint8_t* in, uint8_t* out, int count)
{
    VipsImage* im = w.image;
    const int bands = im->Bands;
    const bool wide = im->BandFmt == VIPS_FORMAT_USHORT;
    // The coding is tested first because the four bytes of a LABQ pixel are not four samples: the
    // last one gathers the low bits of L, a and b. Dropping it leaves 8-bit Lab, with a and b
    // signed as TIFF wants them.
    if (im->Coding == VIPS_CODING_LABQ) {
        for (int x = 0; x < count; ++x, in += 4, out += 3)
            std::memcpy(out, in, 3);
    }
    else if (im->BandFmt == VIPS_FORMAT_SHORT && im->Type == VIPS_INTERPRETATION_LABS) {
        const int16_t* src = reinterpret_cast<const int16_t*>(in);
        uint16_t* dst = reinterpret_cast<uint16_t*>(out);
        // The file's L and extra samples are unsigned 0..65535: L below black (a conversion's
        // rounding) is written as black, and a full alpha of 32767 as 65535.
        for (int i = 0; i < count * bands; ++i) {
            const int band = i % bands;
            // Clamped before the shifts, so that they work on 0..32767 only.
            const uint16_t v = uint16_t(std::max<int16_t>(src[i], 0));
            // L is doubled, so 32767 becomes 65534. Samples after b also get their top bit copied
            // into the freed lowest bit: 32767 gives 65534 | 1 = 65535, and 0 stays 0. a and b are
            // signed in the file as well, so their bits pass unchanged: -256 is stored as 65280.
            dst[i] = band == 0 ? uint16_t(v << 1)
                     : band < 3 ? uint16_t(src[i])
                                : uint16_t((v << 1) | (v >> 14));
        }
    }
    else if (im->Type == VIPS_INTERPRETATION_LAB && im->BandFmt == VIPS_FORMAT_UCHAR) {
        // In memory a and b are centred on 128, in the file they are signed around 0: 128 is
        // stored as 0, and 100 as 228, which reads as -28.
        for (int i = 0; i < count * bands; ++i)
            out[i] = i % bands == 0 ? in[i] : uint8_t(in[i] - 128);
    }
    else if (w.encoder)
        _pack(w, in, out, count);
    else {
        // The number of leading bands to complement. A five-band CMYK image has its four inks
        // complemented and the fifth band copied.
        int inverted = 0;
        if (im->Type == VIPS_INTERPRETATION_MULTIBAND)
            inverted = bands;
        else if ((im->Type == VIPS_INTERPRETATION_B_W ||
                  im->Type == VIPS_INTERPRETATION_GREY16) && w.photometric == 0)
            inverted = 1;   // the grey; its alpha is stored as it is
        else if (im->Type == VIPS_INTERPRETATION_CMYK)
            inverted = std::min(4, bands);
        // A bitwise complement has no meaning for float samples, so those are copied as they are.
        if (inverted && im->BandFmt != VIPS_FORMAT_FLOAT) {
            if (wide)
                _invert<uint16_t>(in, out, count, bands, inverted);
            else
                _invert<uint8_t>(in, out, count, bands, inverted);
        }
        else
            std::memcpy(out, in, size_t(count) * w.pixelBytes);
    }
}

// ---- header --------------------------------------------------------------------------------

bool _profileFits(int space, VipsInterpretation type)
{
    // Tells whether a profile's colour space suits the image type. Lab and histogram images match
    // no case and so get no profile, and neither does the -1 that _writeProfile starts from.
    switch (space) {
    case 0:
        return type == VIPS_INTERPRETATION_RGB || type == VIPS_INTERPRETATION_sRGB ||
            type == VIPS_INTERPRETATION_RGB16;
    case 1:
        return type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16;
    case 4:
        return type == VIPS_INTERPRETATION_CMYK;
    case 5: case 6: case 7: case 8:
        return type == VIPS_INTERPRETATION_MULTIBAND;
    }
    return false;
}

// The image carries only a checksum, by which the profile is looked up in the colour library's
// cache. Nothing here stops the save: without a usable profile the header simply goes without the
// tag.
void _writeProfile(WriteState& w, TIFF* tif)
{
    int checksum = 0;
    // The field's presence is asked for first, because reading an absent field would leave a
    // message in the error buffer.
    if (!vips_image_get_typeof(w.image, "qor-icc-checksum") ||
        vips_image_get_int(w.image, "qor-icc-checksum", &checksum))
        return;
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile) {
        vips_error("embed_profile_meta", "%s", "unable to read profile");
        return;
    }
    int32_t space = -1;
    int64_t size = 0;
    const void* bytes = nullptr;
    // Each query returns non-zero on failure, and the chain stops there, so the size and bytes are
    // used only once all three have succeeded.
    if (!qorCMM_GetProfileInformation(profile, 1, &space, sizeof space) &&
        !qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) &&
        !qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) && bytes && size > 0 &&
        _profileFits(space, w.image->Type))
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(size), bytes);
    // Closing is possible here because libtiff keeps its own copy of the profile bytes.
    qorCMM_CloseProfile(&profile);
}

// The 8BIM block of that id as bytes; empty when absent.
std::vector<uint8_t> _block(const void* section, int64_t length, uint16_t id)
{
    // Returns a copy, so the result stays valid when the section it came from is later changed or
    // moved.
    void* data = nullptr;
    int64_t size = 0;
    if (!section || _psdGetFromRsrcPtr(section, length, PSD_RSRC_8BIM, id, &data, &size) ||
        size < 0)
        return {};
    const uint8_t* b = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(b, b + size);
}

// Frees a section when libvips drops the metadata that holds it. The section comes from
// _psdMalloc, so it has to go back through _psdFree and not g_free.
int _freeSection(void* section, void*)
{
    _psdFree(section);
    return 0;
}

// Writes an edited copy of the image's Photoshop resources and puts that copy back on the image in
// place of the old blob. A missing blob or a failed allocation leaves the tag out without failing
// the save.
void _writeResources(WriteState& w, TIFF* tif)
{
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(w.image, "photoshop-resources-data") ||
        vips_image_get_blob(w.image, "photoshop-resources-data", &data, &length) || !data)
        return;
    void* section = nullptr;
    if (!_psdMalloc(&section, int64_t(length)))
        return;
    std::memcpy(section, data, length);
    int64_t size = int64_t(length);
    // Blocks 1006 and 1007 are copied out before the delete call and added again after it. That
    // call and the add calls take section and size by address, so pointers into the section must
    // not be kept across them.
    const std::vector<uint8_t> names = _block(section, size, 1006);
    const std::vector<uint8_t> display = _block(section, size, 1007);
    _psdDeleteStdFromRsrcPtr(&section, &size);
    if (!names.empty())
        _psdAddToRsrcPtr(&section, &size, PSD_RSRC_8BIM, 1006, names.data(), int64_t(names.size()));
    if (!display.empty())
        _psdAddToRsrcPtr(&section, &size, PSD_RSRC_8BIM, 1007, display.data(),
                         int64_t(display.size()));
    if (!section)
        return;
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, uint32_t(size), section);
    // The image now owns section and frees it through _freeSection; the old blob that data pointed
    // to must not be used after this. _inkNames reads the new blob later, which is one reason why
    // block 1006 has to be in it.
    vips_image_set_blob(w.image, "photoshop-resources-data", _freeSection, section, size_t(size));
}

// InkNames from the alpha-channel names: Pascal strings made zero-terminated.
std::string _inkNames(WriteState& w, int& count)
{
    // Set before any return, so a caller sees 0 when there are no names.
    count = 0;
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(w.image, "photoshop-resources-data") ||
        vips_image_get_blob(w.image, "photoshop-resources-data", &data, &length))
        return {};
    const std::vector<uint8_t> block = _block(data, int64_t(length), 1006);
    std::string names;
    for (size_t i = 0; i < block.size();) {
        // The length byte is cut to what is left of the block, so a damaged length cannot read
        // past the end. The bytes 4 "Cyan" 1 "K" become "Cyan\0K\0" with a count of 2; an empty
        // name still counts as one.
        const size_t n = std::min<size_t>(block[i], block.size() - i - 1);
        names.append(reinterpret_cast<const char*>(&block[i + 1]), n);
        names.push_back('\0');
        ++count;
        i += 1 + n;
    }
    return names;
}

// Describes the bands beyond the colour ones. With none, no tag is written.
void _extraSamples(WriteState& w, TIFF* tif, int extra)
{
    if (extra <= 0)
        return;
    // Extra bands count as unspecified unless the channel map says otherwise.
    std::vector<uint16_t> values(size_t(extra), EXTRASAMPLE_UNSPECIFIED);
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(w.image, "photoshop-channel-map") &&
        !vips_image_get_blob(w.image, "photoshop-channel-map", &data, &length) &&
        length >= sizeof(qorTypes::TChannelMap)) {
        // Copied out of the blob, whose length was checked just before, because the blob's address
        // need not be aligned for the struct.
        qorTypes::TChannelMap map;
        std::memcpy(&map, data, sizeof map);
        // Only the first extra band can become alpha, and it is marked as not premultiplied.
        if (map.groups[qorTypes::TChannelMap::kTransparency])
            values[0] = EXTRASAMPLE_UNASSALPHA;
    }
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra), values.data());
}

// The sample count, depth and photometric set here have to match the bytes that _convertRow makes;
// change the two together. libtiff derives its scanline and tile sizes from these tags.
void _writeSamples(WriteState& w, TIFF* tif)
{
    VipsImage* im = w.image;
    if (im->Coding == VIPS_CODING_LABQ) {
        // Three, though the image has four bytes per pixel: _convertRow drops the last one.
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
        return;
    }
    if (w.encoder) {
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, w.o.bpc);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, w.photometric);
        return;
    }
    const int bands = im->Bands;
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bands);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(8 * vips_format_sizeof(im->BandFmt)));
    switch (im->Type) {
    case VIPS_INTERPRETATION_MULTIBAND: {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
        TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, bands);
        int count = 0;
        const std::string names = _inkNames(w, count);
        // TIFF expects one name per ink, so names are written only when the count matches. Six
        // bands with four names get no InkNames tag.
        if (count == bands)
            TIFFSetField(tif, TIFFTAG_INKNAMES, int(names.size()), names.data());
        break;
    }
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, w.photometric);
        // The first band is the grey and the others are extra.
        _extraSamples(w, tif, bands - 1);
        break;
    case VIPS_INTERPRETATION_HISTOGRAM:
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        break;
    case VIPS_INTERPRETATION_CMYK:
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        if (bands == 4)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        else {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
            _extraSamples(w, tif, bands - 4);
        }
        break;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB16:
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        _extraSamples(w, tif, bands - 3);
        break;
    // Lab images arrive here, and so does any other type without a case of its own.
    default:
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB);
        break;
    }
}

float _clampResolution(float value)
{
    // Keeps the value within 0.01..10000, so an unset resolution of 0 is written as 0.01 and 30000
    // as 10000.
    return std::max(0.01f, std::min(10000.0f, value));
}

// The header of one file or level; full adds the description and the resources.
void _writeHeader(WriteState& w, TIFF* tif, int width, int height, bool full)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, w.o.compression);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, _clampResolution(w.o.xres));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, _clampResolution(w.o.yres));
    // Must follow the compression tag: libtiff knows the JPEG tags, and the predictor below, only
    // once the codec has been chosen.
    if (w.o.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, w.o.quality);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // The predictor works on whole samples of 8 bits or more, so packed output goes without it.
    // _append repeats this condition for the target.
    if ((w.o.compression == COMPRESSION_LZW || w.o.compression == COMPRESSION_ADOBE_DEFLATE) &&
        !w.encoder)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, w.o.predictor);
    if (full && !w.o.description.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, w.o.description.c_str());
    _writeProfile(w, tif);
    // Comes before _writeSamples, whose ink names are read from the resources this call puts back
    // on the image.
    if (full)
        _writeResources(w, tif);
    _writeSamples(w, tif);
    if (w.o.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, w.o.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, w.o.tileHeight);
    }
    else
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    // Without this tag a reader takes samples for unsigned integers.
    if (w.image->BandFmt == VIPS_FORMAT_FLOAT)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
}

// ---- strips --------------------------------------------------------------------------------

int _writeStripsBody(VipsRegion* region, VipsRect* area, void* a)
{
    // Converts each row of the area into the shared scanline buffer and writes it under its image
    // row. Compressed strips can only be written in order, so this depends on areas arriving from
    // the top down.
    WriteState& w = *static_cast<WriteState*>(a);
    TIFF* tif = w.levels[0]->tif;
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area); ++y) {
        _convertRow(w, VIPS_REGION_ADDR(region, area->left, y), w.buffer.data(), area->width);
        if (TIFFWriteScanline(tif, w.buffer.data(), uint32_t(y), 0) < 0)
            return -1;
    }
    return 0;
}

// The callback given to the sink. -1 is the failure value for qor_guarded, the same as the body
// returns for a failed write.
int _writeStrips(VipsRegion* region, VipsRect* area, void* a)
{
    return qor_guarded<int>(-1, kDomain, [&] { return _writeStripsBody(region, area, a); });
}

// ---- tiles and pyramid layers --------------------------------------------------------------

int _writeTileRow(WriteState& w, Level& level)
{
    // Writes the level's assembled rows as one row of tiles, building each tile in the shared
    // buffer. A level 300 pixels wide with 128-pixel tiles gives tiles at 0, 128 and 256, the last
    // with 44 pixels of image.
    const int tw = w.o.tileWidth;
    const size_t line = size_t(w.lineSize);
    // A plain conversion writes straight into the tile; the row encoder writes whole words, so
    // it packs into scratch first.
    const size_t fileBytes = line / size_t(tw);
    for (int x = 0; x < level.width; x += tw) {
        const int count = std::min(tw, level.width - x);
        // The whole of scratch is copied into the tile below, so a narrow last tile must not carry
        // over pixels from an earlier row.
        if (w.encoder && count < tw)
            std::fill(w.scratch.begin(), w.scratch.end(), 0);
        for (int r = 0; r < level.filled; ++r) {
            const uint8_t* in = level.band[size_t(r)] + size_t(x) * w.pixelBytes;
            uint8_t* out = w.buffer.data() + size_t(r) * line;
            if (w.encoder) {
                _convertRow(w, in, w.scratch.data(), count);
                // Copies just the bytes that belong to the tile row; the encoder may have written
                // a little beyond them, which would otherwise spill over the end of buffer in the
                // last row.
                std::memcpy(out, w.scratch.data(), line);
                continue;
            }
            _convertRow(w, in, out, count);
            // Past the image's right edge the tile holds zeros.
            const size_t written = size_t(count) * fileBytes;
            if (written < line)
                std::memset(out + written, 0, line - written);
        }
        // Rows below the image's bottom edge, too.
        if (size_t(level.filled) * line < w.buffer.size())
            std::memset(w.buffer.data() + size_t(level.filled) * line, 0,
                        w.buffer.size() - size_t(level.filled) * line);
        // Cleared so that a value found after a failure belongs to this write. The error handler
        // in QorTiffOpen.cpp preserves it.
        errno = 0;
        if (TIFFWriteTile(level.tif, w.buffer.data(), uint32_t(x), uint32_t(level.top), 0, 0) < 0) {
            // The system's reason, where a write failed (a full volume, a file size limit).
            const int error = errno;
            return error ? _fail("TIFF write tile failed: %s", std::strerror(error))
                         : _fail("%s", "TIFF write tile failed");
        }
    }
    return 0;
}

// Averages 2 × 2 pixels into one, band by band. Each input row must hold at least 2 × width
// pixels, which holds because a level is half as wide as its source, rounded down; an odd last
// column is left out. Integer means round down: 10, 11, 12 and 14 add up to 47 and give 11. The
// sum is made in a wider type so that it cannot overflow.
template <class T>
void _meanRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width, int bands)
{
    const T* p = reinterpret_cast<const T*>(a);
    const T* q = reinterpret_cast<const T*>(b);
    T* o = reinterpret_cast<T*>(out);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < bands; ++c) {
            // i is the left sample and j its right neighbour. With 3 bands, x = 2 and c = 1 give i
            // = 13 and j = 16.
            const size_t i = (size_t(2 * x) * bands) + c, j = i + bands;
            if constexpr (std::is_floating_point<T>::value)
                o[size_t(x) * bands + c] = T((double(p[i]) + p[j] + q[i] + q[j]) / 4);
            else
                o[size_t(x) * bands + c] = T((int64_t(p[i]) + p[j] + q[i] + q[j]) >> 2);
        }
}

void _labqMeanRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 4) {
        for (int c = 0; c < 3; ++c)
            out[c] = uint8_t((a[8 * x + c] + a[8 * x + 4 + c] + b[8 * x + c] + b[8 * x + 4 + c]) >> 2);
        // The low bits are not averaged: _convertRow never writes this byte to the file.
        out[3] = 0;
    }
}

// Declared ahead because _shrinkInto and _flushLevel call each other: a flushed level feeds the
// next, which may fill up and be flushed in turn.
int _flushLevel(WriteState& w, size_t index);

// Shrinks pairs of rows of the level into the next one.
int _shrinkInto(WriteState& w, size_t index)
{
    Level& from = *w.levels[index];
    Level& to = *w.levels[index + 1];
    const size_t toRow = size_t(to.width) * w.pixelBytes;
    VipsImage* im = w.image;
    // Tile heights are multiples of 16, so a full band always splits into pairs. Only the last
    // band of a level can have a single row left over, and that row is dropped.
    for (int r = 0; r + 1 < from.filled; r += 2) {
        const int y = (from.top + r) / 2;
        if (y >= to.height)
            break;
        const uint8_t* a = from.band[size_t(r)];
        const uint8_t* b = from.band[size_t(r) + 1];
        uint8_t* out = to.rows.data() + size_t(to.filled) * toRow;
        // Reduced levels always point into their own rows, unlike the full-size level, which may
        // point into the sink's region.
        to.band[size_t(to.filled)] = out;
        if (im->Coding == VIPS_CODING_LABQ)
            _labqMeanRow(a, b, out, to.width);
        else if (im->BandFmt == VIPS_FORMAT_USHORT)
            _meanRow<uint16_t>(a, b, out, to.width, im->Bands);
        else if (im->BandFmt == VIPS_FORMAT_SHORT)
            _meanRow<int16_t>(a, b, out, to.width, im->Bands);
        else if (im->BandFmt == VIPS_FORMAT_FLOAT)
            _meanRow<float>(a, b, out, to.width, im->Bands);
        else
            _meanRow<uint8_t>(a, b, out, to.width, im->Bands);
        ++to.filled;
        // Flushed when a band is full or the level's last row is in. A level of 500 rows with
        // 128-row tiles is flushed after rows 128, 256, 384 and 500. Flushing resets to.filled, so
        // the loop goes on at the start of to.rows.
        if (to.top + to.filled == to.height || to.filled == w.o.tileHeight)
            if (_flushLevel(w, index + 1))
                return -1;
    }
    return 0;
}

// Writes the band, passes it to the next smaller level if there is one, and only then moves on:
// _shrinkInto still needs the old top and filled.
int _flushLevel(WriteState& w, size_t index)
{
    Level& level = *w.levels[index];
    if (_writeTileRow(w, level) || (index + 1 < w.levels.size() && _shrinkInto(w, index)))
        return -1;
    level.top += level.filled;
    level.filled = 0;
    return 0;
}

// A band of tile rows that this area completes is written from the region's own rows; only
// the rows of a band that a later area completes are kept.
int _writeTilesBody(VipsRegion* region, VipsRect* area, void* a)
{
    WriteState& w = *static_cast<WriteState*>(a);
    Level& level = *w.levels[0];
    const size_t row = size_t(level.width) * w.pixelBytes;
    for (int y = area->top; y < VIPS_RECT_BOTTOM(area);) {
        // The last band may be shorter: 300 rows with 128-row tiles make bands of 128, 128 and 44.
        const int bandRows = std::min(w.o.tileHeight, level.height - level.top);
        const int need = bandRows - level.filled;
        // With areas of 100 rows and 128-row tiles, the first area is kept whole; the second
        // supplies the missing 28 rows, has the band written and keeps its other 72.
        if (VIPS_RECT_BOTTOM(area) - y >= need) {
            // These pointers go straight into the region and hold only during this call. That is
            // why the band is flushed at once, and why rows of an unfinished band are copied
            // below. Starting at column 0 assumes areas as wide as the image.
            for (int r = 0; r < need; ++r, ++y)
                level.band[size_t(level.filled++)] =
                    reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(region, 0, y));
            if (_flushLevel(w, 0))
                return -1;
            continue;
        }
        // Made on first use: areas of whole bands never need it.
        if (level.rows.empty())
            level.rows.assign(row * size_t(w.o.tileHeight), 0);
        for (; y < VIPS_RECT_BOTTOM(area); ++y) {
            uint8_t* kept = level.rows.data() + size_t(level.filled) * row;
            std::memcpy(kept, VIPS_REGION_ADDR(region, 0, y), row);
            level.band[size_t(level.filled++)] = kept;
        }
    }
    return 0;
}

int _writeTiles(VipsRegion* region, VipsRect* area, void* a)
{
    return qor_guarded<int>(-1, kDomain, [&] { return _writeTilesBody(region, area, a); });
}

// ---- files ---------------------------------------------------------------------------------

std::string _tempFolder()
{
    // An empty TMPDIR counts as unset.
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// An unlinked temporary TIFF: one descriptor for libtiff, one kept to read it back.
TIFF* _openTemporary(Level& level, const char* mode)
{
    std::string name = _tempFolder() + "/qorVips-tiff-XXXXXX.tif";
    // The 4 is the length of ".tif", the part after the X's that must stay. The call writes the
    // chosen name into the string itself.
    const int fd = mkstemps(&name[0], 4);
    if (fd < 0) {
        vips_error(kDomain, "unable to open \"%s\" for output", name.c_str());
        return nullptr;
    }
    // The file has no name from here on and vanishes with its last descriptor, even if the process
    // dies.
    unlink(name.c_str());
    // Outlives the libtiff handle, whose closing would otherwise delete the data. It shares its
    // file position with fd, so _append has to rewind it.
    level.readFd = dup(fd);
    TIFF* tif = qor_tiff_fdopen(fd, name.c_str(), mode, kDomain);
    // libtiff takes over the descriptor only when it opens; after a failure it is still ours to
    // close.
    if (!tif)
        close(fd);
    return tif;
}

// Opens the output handles. A plain save writes straight to the named file; a pyramid puts each
// level in a temporary file, because all levels grow at the same time while the target takes one
// directory after another.
int _openLevels(WriteState& w)
{
    const char* mode = w.o.bigtiff ? "w8" : "w";
    auto full = std::make_unique<Level>();
    full->width = w.image->Xsize;
    full->height = w.image->Ysize;
    full->tif = w.o.pyramid ? _openTemporary(*full, mode)
                            : qor_tiff_open(w.filename.c_str(), mode, kDomain);
    if (!full->tif)
        return -1;
    // From here on a failed save can remove the file. A pyramid does this in _assemblePyramid,
    // where its target is created.
    if (!w.o.pyramid)
        w.target->Opened(TIFFFileno(full->tif));
    w.levels.push_back(std::move(full));
    // An image that fits in one tile needs no reduced levels.
    if (!w.o.pyramid || (w.image->Xsize <= w.o.tileWidth && w.image->Ysize <= w.o.tileHeight))
        return 0;
    // Halves until a level fits in one tile: 1000 × 600 with 128-pixel tiles gives 500 × 300, 250
    // × 150 and 125 × 75. It also stops before a side would become 0, so 2000 × 3 gets only 1000 ×
    // 1.
    for (int width = w.image->Xsize / 2, height = w.image->Ysize / 2; width > 0 && height > 0;
         width /= 2, height /= 2) {
        auto level = std::make_unique<Level>();
        level->width = width;
        level->height = height;
        level->tif = _openTemporary(*level, mode);
        if (!level->tif)
            return -1;
        w.levels.push_back(std::move(level));
        if (width <= w.o.tileWidth && height <= w.o.tileHeight)
            break;
    }
    return 0;
}

// T must be the exact type libtiff uses for the tag, since TIFFGetField writes through an untyped
// pointer. Tags the source lacks are left unset in the target.
template <class T>
void _copyTag(TIFF* from, TIFF* to, uint32_t tag)
{
    T value;
    if (TIFFGetField(from, tag, &value))
        TIFFSetField(to, tag, value);
}

// A temporary level's file as the next directory of the target.
int _append(WriteState& w, TIFF* target, Level& level)
{
    // The position is shared with the descriptor the level was written through, and is wherever
    // that left it.
    lseek(level.readFd, 0, SEEK_SET);
    TIFF* source = qor_tiff_fdopen(level.readFd, "pyramid layer", "r", kDomain);
    // The descriptor now belongs to source and is closed with it, so ~Level must not close it too.
    level.readFd = -1;
    if (!source)
        return -1;
    for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_TILEWIDTH,
                         TIFFTAG_TILELENGTH, TIFFTAG_ROWSPERSTRIP, TIFFTAG_SUBFILETYPE})
        _copyTag<uint32_t>(source, target, tag);
    for (uint32_t tag : {TIFFTAG_PLANARCONFIG, TIFFTAG_ORIENTATION, TIFFTAG_RESOLUTIONUNIT,
                         TIFFTAG_COMPRESSION, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_BITSPERSAMPLE,
                         TIFFTAG_PHOTOMETRIC, TIFFTAG_SAMPLEFORMAT, TIFFTAG_INKSET,
                         TIFFTAG_NUMBEROFINKS})
        _copyTag<uint16_t>(source, target, tag);
    for (uint32_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION})
        _copyTag<float>(source, target, tag);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    // Set after SAMPLESPERPIXEL, against which libtiff checks the number of extra samples.
    if (TIFFGetField(source, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        TIFFSetField(target, TIFFTAG_EXTRASAMPLES, extraCount, extra);
    uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(source, TIFFTAG_ICCPROFILE, &profileSize, &profile))
        TIFFSetField(target, TIFFTAG_ICCPROFILE, profileSize, profile);
    if ((w.o.compression == COMPRESSION_LZW || w.o.compression == COMPRESSION_ADOBE_DEFLATE) &&
        !w.encoder)
        TIFFSetField(target, TIFFTAG_PREDICTOR, w.o.predictor);
    if (w.o.compression == COMPRESSION_JPEG) {
        TIFFSetField(target, TIFFTAG_JPEGQUALITY, w.o.quality);
        TIFFSetField(source, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(target, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    // Room for one decoded tile. Tiles are decompressed from the level and compressed again for
    // the target; as both have the same size and tiling, tile t has the same place in each.
    std::vector<uint8_t> tile(size_t(TIFFTileSize(source)));
    int result = 0;
    // A failed write names the system's reason (a full volume, a file size limit).
    for (uint32_t t = 0; t < TIFFNumberOfTiles(source) && !result; ++t) {
        errno = 0;
        if (TIFFReadEncodedTile(source, t, tile.data(), tmsize_t(tile.size())) < 0 ||
            TIFFWriteEncodedTile(target, t, tile.data(), tmsize_t(tile.size())) < 0) {
            const int error = errno;
            result = error ? _fail("TIFF write tile failed: %s", std::strerror(error))
                           : _fail("%s", "TIFF write tile failed");
        }
    }
    TIFFClose(source);
    // Ends this level's directory, so that the next level starts a new one. It is not attempted
    // after a failed tile.
    return result || !TIFFWriteDirectory(target) ? -1 : 0;
}

// Closing the levels' handles first writes out their last tiles and directories, which _append
// then reads through readFd. The full-size image is appended first and becomes the file's first
// directory.
int _assemblePyramid(WriteState& w)
{
    for (auto& level : w.levels) {
        TIFFClose(level->tif);
        level->tif = nullptr;
    }
    TIFF* target = qor_tiff_open(w.filename.c_str(), w.o.bigtiff ? "w8" : "w", kDomain);
    if (!target)
        return -1;
    w.target->Opened(TIFFFileno(target));
    int result = 0;
    // After a failure the remaining levels are skipped, but the target is still closed below.
    for (auto& level : w.levels)
        if (!result)
            result = _append(w, target, *level);
    TIFFClose(target);
    return result;
}

// Opens the files, writes the headers, runs the pixels through the sink and finishes the output.
// The headers come before the buffers because TIFFScanlineSize is worked out from the tags.
int _write(WriteState& w)
{
    if (_openLevels(w))
        return -1;
    for (auto& level : w.levels)
        _writeHeader(w, level->tif, level->width, level->height, !w.o.pyramid);
    if (w.o.tile) {
        w.buffer.assign(size_t(w.lineSize) * w.o.tileHeight, 0);
        // The 8 spare bytes leave room for the encoder, which writes whole words.
        w.scratch.assign(size_t(w.o.tileWidth) * std::max<size_t>(w.pixelBytes, 1) + 8, 0);
        // The full-size level keeps rows only for bands that areas split.
        for (size_t i = 0; i < w.levels.size(); ++i) {
            Level& level = *w.levels[i];
            if (i > 0)
                level.rows.assign(size_t(level.width) * w.pixelBytes * w.o.tileHeight, 0);
            level.band.assign(size_t(w.o.tileHeight), nullptr);
        }
        if (qor_sink_disc(w.image, _writeTiles, &w))
            return -1;
    }
    else {
        // The 4 spare bytes are for the encoder's last whole word, since strips are packed
        // straight into this buffer.
        w.buffer.assign(size_t(TIFFScanlineSize(w.levels[0]->tif)) + 4, 0);
        if (qor_sink_disc(w.image, _writeStrips, &w))
            return -1;
    }
    if (w.o.pyramid)
        return _assemblePyramid(w);
    TIFF* tif = w.levels[0]->tif;
    // Taken from the level because it is closed below, and ~Level must not close it again.
    w.levels[0]->tif = nullptr;
    // The last strip or tile and the directory are written here: a full disk shows only now.
    // A device (the null device) takes no directory, which libtiff places by seeking.
    struct stat st;
    const bool regular = ::fstat(TIFFFileno(tif), &st) == 0 && S_ISREG(st.st_mode);
    errno = 0;
    // The flush runs in every case; its failure is ignored only when the output is not a regular
    // file.
    const bool flushed = TIFFFlush(tif) == 1 || !regular;
    // Saved before TIFFClose, which may change errno.
    const int error = errno;
    TIFFClose(tif);
    if (flushed)
        return 0;
    // The cause as the system words it: a full disk is "No space left on device".
    return error ? _fail("unable to write \"%s\": %s", w.filename.c_str(), std::strerror(error))
                 : _fail("unable to write \"%s\"", w.filename.c_str());
}

// Refuses what cannot be written and adjusts what can be: a pyramid turns tiling on, and 1-bit
// output turns JPEG off. It changes w.o, so it has to run before anything reads the options.
int _checks(WriteState& w)
{
    VipsImage* im = w.image;
    Options& o = w.o;
    // Applies to strip output as well, even though the tile size is not used there.
    if (o.tileWidth % 16 || o.tileHeight % 16)
        return _fail("%s", "tile size not a multiple of 16");
    if (o.pyramid && !o.tile) {
        _warn("can't have strip pyramid -- enabling tiling");
        o.tile = true;
    }
    if (o.pyramid && im->Coding == VIPS_CODING_NONE && vips_band_format_iscomplex(im->BandFmt))
        return _fail("%s", "can only pyramid LABQ and non-complex images");
    if (o.bpc == 1 && o.compression == COMPRESSION_JPEG) {
        _warn("can't have 1-bit JPEG -- disabling JPEG");
        o.compression = COMPRESSION_NONE;
    }
    if (o.bpc != 0 && o.bpc != 1 && o.bpc != 2 && o.bpc != 4)
        return _fail("unsupported bits per component %d", o.bpc);
    if (o.bpc && (im->Bands != 1 || im->Coding != VIPS_CODING_NONE))
        return _fail("can only pack one-band images, not %d bands", im->Bands);
    return 0;
}

// Works out everything that depends on the image and options but not on an open file.
int _prepare(WriteState& w)
{
    VipsImage* im = w.image;
    if (_checks(w))
        return -1;
    if (w.o.bpc) {
        // Two to the power of bpc: the number of grey levels the packed samples can hold.
        const int levels = w.o.bpc == 1 ? 2 : w.o.bpc == 2 ? 4 : 16;
        w.encoder = libHT_InitEncoder(levels, w.o.bpc, nullptr);
        if (!w.encoder)
            return _fail("%s", "unable to make the row encoder");
    }
    // An explicit choice wins; otherwise packed output is min-is-white (0) and the rest
    // min-is-black (1).
    w.photometric = w.o.photometric != -1 ? w.o.photometric : w.o.bpc ? 0 : 1;
    w.pixelBytes = VIPS_IMAGE_SIZEOF_PEL(im);
    if (im->Coding == VIPS_CODING_LABQ)
        w.lineSize = 3 * w.o.tileWidth;
    else if (w.o.bpc)
        w.lineSize = (w.o.tileWidth + 8 / w.o.bpc - 1) / (8 / w.o.bpc);
    else
        w.lineSize = tmsize_t(w.pixelBytes) * w.o.tileWidth;
    return 0;
}

// name "a/b.tif" and band i give "a/b_<i + 1>.tif".
std::string _bandName(const std::string& name, int band)
{
    const size_t separator = name.find_last_of("/\\");
    const size_t start = separator == std::string::npos ? 0 : separator + 1;
    size_t dot = name.find_last_of('.');
    // A dot in a folder name is not an extension: "a.b/c" with band 0 gives "a.b/c_1".
    if (dot == std::string::npos || dot < start)
        dot = name.size();
    return name.substr(0, dot) + "_" + std::to_string(band + 1) + name.substr(dot);
}

// One file, its creation recorded in target.
int _writeFile(VipsImage* in, const std::string& filename, const Options& o,
    QorStartedFile& target)
{
    // Lives for this one file; on return its destructors close any level still open and free the
    // encoder.
    WriteState w;
    w.image = in;
    w.filename = filename;
    w.o = o;
    w.target = &target;
    return qor_guarded(-1, kDomain, [&] { return _prepare(w) || _write(w) ? -1 : 0; });
}

} // namespace

// Checks the format, turns the arguments into Options and writes one file, or one per band with
// split. Returns 0, or -1 after removing the files it had started.
int qorvips__tiff_write(VipsImage* in, const char* filename, int compression, int quality,
    int predictor, bool tile, double xres, double yres, int tileWidth, int tileHeight,
    bool pyramid, int bpc, int resunit, bool bigtiff, bool split, const char* description,
    int photometric)
{
    if (vips_check_coding_known("qorvips2tiff", in))
        return -1;
    // Signed 16-bit samples are accepted only as LABS, the one signed layout _convertRow has a
    // case for.
    const bool formatOk = in->BandFmt == VIPS_FORMAT_UCHAR || in->BandFmt == VIPS_FORMAT_USHORT ||
        in->BandFmt == VIPS_FORMAT_FLOAT ||
        (in->BandFmt == VIPS_FORMAT_SHORT && in->Type == VIPS_INTERPRETATION_LABS);
    if (!formatOk)
        return _fail("%s", "unsigned 8-bit int, 16-bit int, and 32-bit float only");
    Options o;
    // A number outside the table means no compression.
    o.compression = compression >= 0 && compression < 6 ? kCompressionCodes[compression]
                                                        : COMPRESSION_NONE;
    o.quality = quality;
    o.predictor = predictor;
    o.tile = tile;
    o.tileWidth = tileWidth;
    o.tileHeight = tileHeight;
    o.pyramid = pyramid;
    o.bpc = bpc;
    o.bigtiff = bigtiff;
    // A resunit of 0 means pixels per centimetre: 100 per cm becomes 254 per inch.
    const double toInch = resunit == 0 ? 2.54 : 1.0;
    o.xres = float(xres * toInch);
    o.yres = float(yres * toInch);
    o.description = description ? description : "";
    o.photometric = photometric;
    if (!split) {
        QorStartedFile target(filename);
        const int result = _writeFile(in, filename, o, target);
        if (result)
            target.Remove();
        return result;
    }
    // Every band file stays open to its record until the last band is written: a failed
    // band removes the files of the bands before it too.
    std::vector<std::unique_ptr<QorStartedFile>> written;
    for (int b = 0; b < in->Bands; ++b) {
        VipsImage* band = nullptr;
        int result = vips_extract_band(in, &band, b, nullptr);
        if (!result) {
            const std::string name = _bandName(filename, b);
            written.push_back(std::make_unique<QorStartedFile>(name));
            result = _writeFile(band, name, o, *written.back());
            // The file is complete or has failed by now, so the extracted band is no longer
            // needed.
            g_object_unref(band);
        }
        if (result) {
            for (auto& file : written)
                file->Remove();
            return -1;
        }
    }
    return 0;
}

// ---- the saver class -----------------------------------------------------------------------

extern "C" {

// The instance struct. The parent must stay first for GObject's casts to work; the other fields
// are filled by property setters through the offsets registered in class_init.
typedef struct _VipsForeignSaveQorTiff
{
    VipsForeignSave parent_object;
    char* filename;
    VipsForeignTiffCompression compression;
    int Q;
    VipsForeignTiffPredictor predictor;
    gboolean tile;
    int tile_width;
    int tile_height;
    gboolean pyramid;
    int bpc;
    VipsForeignTiffResunit resunit;
    double xres;
    double yres;
    gboolean bigtiff;
    gboolean split;
    char* desc;
    int photometric;
} VipsForeignSaveQorTiff;

typedef VipsForeignSaveClass VipsForeignSaveQorTiffClass;

// Also defines vips_foreign_save_qor_tiff_parent_class, used in build, and expects _init and
// _class_init functions with this prefix.
G_DEFINE_TYPE(VipsForeignSaveQorTiff, vips_foreign_save_qor_tiff, VIPS_TYPE_FOREIGN_SAVE)

#define UC VIPS_FORMAT_UCHAR
#define US VIPS_FORMAT_USHORT
#define SH VIPS_FORMAT_SHORT
#define FL VIPS_FORMAT_FLOAT

// UCHAR, CHAR, USHORT, SHORT, UINT, INT, FLOAT, COMPLEX, DOUBLE, DPCOMPLEX.
static VipsBandFormat vips_foreign_save_qor_tiff_format_table[10] = {
    UC, UC, US, SH, US, US, FL, FL, FL, FL};

// Fills in resolution defaults from the image and starts the write. The parent's build has to run
// first, because it makes save->ready, the image converted to a format from the table.
static int vips_foreign_save_qor_tiff_build(VipsObject* object)
{
    VipsForeignSave* save = reinterpret_cast<VipsForeignSave*>(object);
    auto* tiff = reinterpret_cast<VipsForeignSaveQorTiff*>(object);
    if (VIPS_OBJECT_CLASS(vips_foreign_save_qor_tiff_parent_class)->build(object))
        return -1;
    VipsImage* ready = save->ready;
    // libvips keeps resolution in pixels per millimetre; times 10 it is per centimetre.
    if (!vips_object_argument_isset(object, "xres"))
        tiff->xres = ready->Xres * 10;
    if (!vips_object_argument_isset(object, "yres"))
        tiff->yres = ready->Yres * 10;
    const char* unit = nullptr;
    // The unit recorded in the image counts only when the caller has not chosen one.
    if (!vips_object_argument_isset(object, "resunit") &&
        vips_image_get_typeof(ready, "resolution-unit") &&
        !vips_image_get_string(ready, "resolution-unit", &unit) && unit &&
        std::strncmp(unit, "in", 2) == 0)
        tiff->resunit = VIPS_FOREIGN_TIFF_RESUNIT_INCH;
    // Converted to inches here and passed on with the inch unit, so qorvips__tiff_write does not
    // scale it again. An image with 11.811 pixels per mm gives 118.11 per cm and 300 per inch.
    if (tiff->resunit == VIPS_FOREIGN_TIFF_RESUNIT_INCH) {
        tiff->xres *= 2.54;
        tiff->yres *= 2.54;
    }
    return qorvips__tiff_write(ready, tiff->filename, int(tiff->compression), tiff->Q,
        int(tiff->predictor), tiff->tile, tiff->xres, tiff->yres, tiff->tile_width,
        tiff->tile_height, tiff->pyramid, tiff->bpc, int(tiff->resunit), tiff->bigtiff,
        tiff->split, tiff->desc, tiff->photometric) ? -1 : 0;
}

static const char* vips_foreign_save_qor_tiff_suffs[] = {".tif", ".tiff", nullptr};

static void vips_foreign_save_qor_tiff_class_init(VipsForeignSaveQorTiffClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    // Both accessors must be in place before the arguments are declared, as GObject needs them
    // when a property is installed.
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qortiffsave";
    object_class->description = "save image to tiff file";
    object_class->build = vips_foreign_save_qor_tiff_build;
    foreign_class->suffs = vips_foreign_save_qor_tiff_suffs;
    // Above the default of 0, so libvips considers this class before lower-priority savers with
    // the same suffixes.
    foreign_class->priority = 250;
    // Images arrive with their bands and colour space unconverted, and the line below lets LABQ
    // through without decoding; _convertRow depends on both.
    klass->saveable = VIPS_SAVEABLE_ANY;
    klass->coding[VIPS_CODING_LABQ] = TRUE;
    klass->format_table = vips_foreign_save_qor_tiff_format_table;

    using S = VipsForeignSaveQorTiff;
    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to save to",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(S, filename), nullptr);
    VIPS_ARG_ENUM(klass, "compression", 6, "Compression", "Compression for this file",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, compression),
                  VIPS_TYPE_FOREIGN_TIFF_COMPRESSION, VIPS_FOREIGN_TIFF_COMPRESSION_NONE);
    VIPS_ARG_INT(klass, "Q", 7, "Q", "Q factor", VIPS_ARGUMENT_OPTIONAL_INPUT,
                 G_STRUCT_OFFSET(S, Q), 1, 100, 75);
    VIPS_ARG_ENUM(klass, "predictor", 8, "predictor", "Compression prediction",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, predictor),
                  VIPS_TYPE_FOREIGN_TIFF_PREDICTOR, VIPS_FOREIGN_TIFF_PREDICTOR_NONE);
    VIPS_ARG_BOOL(klass, "tile", 9, "Tile", "Write a tiled tiff", VIPS_ARGUMENT_OPTIONAL_INPUT,
                  G_STRUCT_OFFSET(S, tile), FALSE);
    // The range admits sizes that are not multiples of 16; _checks refuses those.
    VIPS_ARG_INT(klass, "tile_width", 10, "Tile width", "Tile width in pixels",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, tile_width), 1, 1024, 128);
    VIPS_ARG_INT(klass, "tile_height", 11, "Tile height", "Tile height in pixels",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, tile_height), 1, 1024, 128);
    VIPS_ARG_BOOL(klass, "pyramid", 12, "Pyramid", "Write a pyramidal tiff",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, pyramid), FALSE);
    // 3 passes this range and is refused in _checks.
    VIPS_ARG_INT(klass, "bpc", 13, "Bits per component", "Encode 1,2,4 bits",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, bpc), 0, 4, 0);
    VIPS_ARG_ENUM(klass, "resunit", 14, "Resolution unit", "Resolution unit",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, resunit),
                  VIPS_TYPE_FOREIGN_TIFF_RESUNIT, VIPS_FOREIGN_TIFF_RESUNIT_CM);
    VIPS_ARG_DOUBLE(klass, "xres", 15, "Xres", "Horizontal resolution in pixels/mm",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, xres), 0, 1000000, 1.0);
    VIPS_ARG_DOUBLE(klass, "yres", 16, "Yres", "Vertical resolution in pixels/mm",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, yres), 0, 1000000, 1.0);
    VIPS_ARG_BOOL(klass, "bigtiff", 17, "Bigtiff", "Write a bigtiff image",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, bigtiff), FALSE);
    VIPS_ARG_BOOL(klass, "split", 18, "Split", "Split image per channel",
                  VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, split), FALSE);
    VIPS_ARG_STRING(klass, "desc", 19, "Description", "TIFF description",
                    VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(S, desc), nullptr);
    VIPS_ARG_INT(klass, "photometric", 20, "photometric", "", VIPS_ARGUMENT_OPTIONAL_INPUT,
                 G_STRUCT_OFFSET(S, photometric), -1, 1, -1);
}

// Sets the starting values in the instance, since the defaults declared in class_init do not reach
// the fields by themselves; keep the two in step. Fields not set here start as zero, which means
// no tiling, pyramid, packing or split.
static void vips_foreign_save_qor_tiff_init(VipsForeignSaveQorTiff* tiff)
{
    tiff->compression = VIPS_FOREIGN_TIFF_COMPRESSION_NONE;
    tiff->Q = 75;
    tiff->predictor = VIPS_FOREIGN_TIFF_PREDICTOR_NONE;
    tiff->tile_width = 128;
    tiff->tile_height = 128;
    tiff->resunit = VIPS_FOREIGN_TIFF_RESUNIT_CM;
    tiff->xres = 1.0;
    tiff->yres = 1.0;
    tiff->photometric = -1;
}

} // extern "C"
