// QorTiffLoad.cpp (qorVips codecs)
// The TIFF loader over libtiff: header parse, line converters, strip and tile generators
// behind a libvips tile cache, and the loader class "qortiffload".

#include "QorTiff.h"

#include "QorCodecs.h"
#include "QorCodecsGuard.h"
#include "QorTiffOpen.h"
#include "QorTiffSideCar.h"
#include "psdResources.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace
{

const char* const kDomain = "tiff2vips";
const int kMaxPage = 1000;
const int64_t kMaxCachedTiles = 1000000;
// A tile side past the image (rounded up to TIFF's multiple of 16) is believed only up to
// this bound: each worker allocates one whole tile.
const uint32_t kMaxOverhangingTileSide = 8192;
// Nor may a tile hold more bytes than the image rounded up to whole 16-pixel tiles, or this.
const int64_t kMaxOverhangingTileBytes = int64_t(64) << 20;
// Tiles overhanging the image are decoded whole across: all the tiles of an image may decode
// this many times the image's own bytes, or this bound, and no more.
const uint64_t kMaxDecodedPerImageByte = 16;
const uint64_t kMaxDecodedBytes = uint64_t(512) << 20;
// The smallest tile side TIFF allows; smaller tiles are read in blocks at least this wide
// and high, so that a file of tiny tiles costs about what its pixels cost.
const uint32_t kMinCacheTileSide = 16;
// The bytes a cache tile of a strip file holds at least, in whole strips.
const int64_t kMinStripCacheTileBytes = int64_t(1) << 20;
const int kImageSourceData = 37724;
const int kRepeatTag = 33333;

struct ReadState;
typedef void (*LineConverter)(const ReadState& s, const uint8_t* in, uint8_t* out, int width);

// The last file tile decoded in a column of tiles, its rows inside the image: the strips
// that cross a row of tiles convert their part of it without decoding the tile again.
struct DecodedTile
{
    uint32_t index = UINT32_MAX;
    std::unique_ptr<uint8_t[]> bytes;        // one file tile, written only as far as decoded
};

// One load: the handle, the layout chosen by the header parse and the strip buffer.
struct ReadState
{
    ~ReadState()
    {
        if (tif)
            TIFFClose(tif);
    }

    std::string filename;
    TIFF* tif = nullptr;
    int width = 0;
    int height = 0;
    uint16_t photometric = 0;
    uint16_t bits = 0;
    uint16_t samples = 1;
    int bands = 1;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_B_W;
    VipsCoding coding = VIPS_CODING_NONE;
    int colours = 1;
    LineConverter convert = nullptr;
    LineConverter layoutConvert = nullptr;      // under the un-premultiplying one
    bool plainCopy = false;
    uint16_t alpha = EXTRASAMPLE_UNSPECIFIED;   // the kind of the first extra sample
    int invertedColours = 0;                    // colour samples the layout inverts
    bool warnResolution = true;                 // false where the header was read before
    int inkSamples = 0;                         // samples a multi-ink layout inverts
    size_t pixelBytes = 1;
    bool colourPalette = false;
    std::vector<uint16_t> red, green, blue;

    bool tiled = false;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t rowsPerStrip = 0;
    tmsize_t scanlineSize = 0;
    tmsize_t stripSize = 0;
    tmsize_t stripBytes = 0;        // rows per strip * scanline, checked
    tmsize_t tileSize = 0;
    tmsize_t tileRowSize = 0;
    uint32_t stripCount = 0;
    bool compressed = false;
    bool oldJpeg = false;           // finds its data itself, not from the strip tables

    std::mutex lock;
    std::vector<uint8_t> stripBuffer;
    std::vector<DecodedTile> decoded;        // one per column of file tiles
    gint failed = 0;        // a strip or tile failed
};

// ---- line converters -----------------------------------------------------------------------

void _copy(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    std::memcpy(out, in, size_t(width) * s.pixelBytes);
}

// 1, 2 and 4 bits: values most significant first, spread over 0..255.
template <int Bits>
void _packedGrey(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    const int perByte = 8 / Bits;
    const int mask = (1 << Bits) - 1;
    const int step = 255 / mask;
    for (int x = 0; x < width; ++x) {
        const int v = (in[x / perByte] >> (8 - Bits * (x % perByte + 1))) & mask;
        out[x] = uint8_t(s.photometric == 1 ? step * v : 255 - step * v);
    }
}

template <>
void _packedGrey<1>(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        const bool bit = (in[x >> 3] >> (7 - (x & 7))) & 1;
        out[x] = (s.photometric == 1) == bit ? 255 : 0;
    }
}

// Inverts the first `inverted` samples of every pixel.
template <class T>
void _inks(const ReadState& s, const uint8_t* in, uint8_t* out, int width, int inverted)
{
    const T* src = reinterpret_cast<const T*>(in);
    T* dst = reinterpret_cast<T*>(out);
    for (int x = 0; x < width; ++x)
        for (int b = 0; b < s.samples; ++b, ++src, ++dst)
            *dst = b < inverted ? T(~*src) : *src;
}

// MinIsWhite inverts the grey sample; extra samples (alpha) are stored as they stand.
template <class T>
void _grey(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    if (s.photometric == 1) {
        std::memcpy(out, in, size_t(width) * s.samples * sizeof(T));
        return;
    }
    _inks<T>(s, in, out, width, 1);
}

void _palette(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    const int perByte = 8 / s.bits;
    const int mask = (1 << s.bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int v = (in[x / perByte] >> (8 - s.bits * (x % perByte + 1))) & mask;
        *out++ = uint8_t(s.red[v] >> 8);
        if (s.colourPalette) {
            *out++ = uint8_t(s.green[v] >> 8);
            *out++ = uint8_t(s.blue[v] >> 8);
        }
    }
}

template <class T>
void _cmyk(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    _inks<T>(s, in, out, width, std::min<int>(4, s.samples));
}

template <class T>
void _multiband(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    _inks<T>(s, in, out, width, s.inkSamples);
}

// 16-bit CIELab into LabS: L from 0..65535 to 0..32767, a and b signed as they stand. Extra
// samples (alpha) are unsigned as L is, whatever the colour samples are: 0..65535 to 0..32767.
void _lab16(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    const uint16_t* src = reinterpret_cast<const uint16_t*>(in);
    int16_t* dst = reinterpret_cast<int16_t*>(out);
    for (int x = 0; x < width; ++x, src += s.samples, dst += s.samples) {
        dst[0] = int16_t(src[0] >> 1);
        dst[1] = int16_t(src[1]);
        dst[2] = int16_t(src[2]);
        for (int b = 3; b < s.samples; ++b)
            dst[b] = int16_t(src[b] >> 1);
    }
}

// 8-bit CIELab with extra samples into LabS, which holds them beside Lab where LabQ cannot:
// L from 0..255 and extra samples from 0..255 to 0..32767, a and b (signed) times 256.
void _lab8Wide(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    int16_t* dst = reinterpret_cast<int16_t*>(out);
    for (int x = 0; x < width; ++x, in += s.samples, dst += s.samples) {
        dst[0] = int16_t((in[0] * INT16_MAX + 127) / 255);
        dst[1] = int16_t(int8_t(in[1]) * 256);
        dst[2] = int16_t(int8_t(in[2]) * 256);
        for (int b = 3; b < s.samples; ++b)
            dst[b] = int16_t((in[b] * INT16_MAX + 127) / 255);
    }
}

void _labPack(const ReadState&, const uint8_t* in, uint8_t* out, int width)
{
    thread_local std::vector<uint8_t> row;
    row.resize(size_t(width) * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = in[i];
        row[i + 1] = uint8_t(in[i + 1] - 128);
        row[i + 2] = uint8_t(in[i + 2] - 128);
    }
    qorCMM_ConvertLab2Lab(row.data(), qorCMM_Lab8, out, qorCMM_LabQ, width);
}

// Associated alpha: colour samples were stored multiplied by alpha, so they are divided by it
// again, as libvips and ImageMagick read them. Where alpha is 0 the colour is none. Samples
// the layout inverted (inks) are divided in the file's sense.
template <class T>
void _unpremultiply(const ReadState& s, const uint8_t* in, uint8_t* out, int width)
{
    s.layoutConvert(s, in, out, width);
    const bool real = std::is_floating_point<T>::value;
    const double max = real ? 1.0 : double(std::numeric_limits<T>::max());
    T* pixel = reinterpret_cast<T*>(out);
    for (int x = 0; x < width; ++x, pixel += s.samples) {
        const double alpha = double(pixel[s.colours]);
        for (int b = 0; b < s.colours; ++b) {
            const bool inverted = b < s.invertedColours;
            const double stored = inverted ? max - double(pixel[b]) : double(pixel[b]);
            double v = alpha > 0 ? stored * max / alpha : 0.0;
            if (!real)
                v = std::min(max, std::floor(v + 0.5));
            pixel[b] = T(inverted ? max - v : v);
        }
    }
}

// ---- header parse --------------------------------------------------------------------------

template <class... Values>
int _fail(const char* format, Values... values)
{
    vips_error(kDomain, format, values...);
    return -1;
}

void _setLayout(ReadState& s, int bands, VipsBandFormat format,
    VipsInterpretation interpretation, LineConverter convert, int colours)
{
    s.bands = bands;
    s.format = format;
    s.interpretation = interpretation;
    s.convert = convert;
    s.plainCopy = convert == _copy;
    s.colours = colours;
}

uint16_t _sampleFormat(TIFF* tif)
{
    uint16_t v = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &v);
    return v;
}

int _greyLayout(ReadState& s)
{
    switch (s.bits) {
    case 1: case 2: case 4: {
        if (s.samples != 1)
            return _fail("unsupported samples per pixel %d for greyscale image", s.samples);
        const LineConverter c = s.bits == 1 ? _packedGrey<1>
            : s.bits == 2 ? _packedGrey<2> : _packedGrey<4>;
        _setLayout(s, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, c, 1);
        return 0;
    }
    case 8:
        _setLayout(s, s.samples, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, _grey<uint8_t>, 1);
        return 0;
    case 16:
        _setLayout(s, s.samples, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16,
                   _grey<uint16_t>, 1);
        return 0;
    case 32:
        if (_sampleFormat(s.tif) != SAMPLEFORMAT_IEEEFP)
            return _fail("unsupported sample format %d for greyscale image",
                         _sampleFormat(s.tif));
        if (s.samples != 1)
            return _fail("unsupported samples per pixel %d for greyscale image", s.samples);
        _setLayout(s, 1, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_B_W, _copy, 1);
        return 0;
    }
    return _fail("unsupported depth %d for greyscale image", s.bits);
}

int _rgbLayout(ReadState& s)
{
    switch (s.bits) {
    case 8:
        _setLayout(s, s.samples, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, _copy, 3);
        return 0;
    case 16:
        _setLayout(s, s.samples, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, _copy, 3);
        return 0;
    case 32:
        if (_sampleFormat(s.tif) != SAMPLEFORMAT_IEEEFP)
            return _fail("unsupported sample format %d for rgb image", _sampleFormat(s.tif));
        if (s.samples != 3 && s.samples != 4)
            return _fail("unsupported samples per pixel %d for rgb image", s.samples);
        _setLayout(s, s.samples, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_sRGB, _copy, 3);
        return 0;
    }
    return _fail("unsupported depth %d for RGB image", s.bits);
}

int _paletteLayout(ReadState& s)
{
    if (s.bits != 1 && s.bits != 2 && s.bits != 4 && s.bits != 8)
        return _fail("%d bits per sample palette image not supported", s.bits);
    if (s.samples != 1)
        return _fail("unsupported samples per pixel %d for palette image", s.samples);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(s.tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return _fail("%s", "bad colormap");
    const size_t n = size_t(1) << s.bits;
    s.red.assign(r, r + n);
    s.green.assign(g, g + n);
    s.blue.assign(b, b + n);
    s.colourPalette = false;
    for (size_t i = 0; i < n; ++i)
        if (r[i] != g[i] || g[i] != b[i])
            s.colourPalette = true;
    const int bands = s.colourPalette ? 3 : 1;
    _setLayout(s, bands, VIPS_FORMAT_UCHAR,
               s.colourPalette ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W, _palette,
               bands);
    return 0;
}

int _separatedLayout(ReadState& s)
{
    if (s.bits != 8 && s.bits != 16)
        return -1;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_INKSET, &inkSet);
    const bool cmyk = inkSet == INKSET_CMYK;
    const bool wide = s.bits == 16;
    const LineConverter c = cmyk ? (wide ? _cmyk<uint16_t> : _cmyk<uint8_t>)
                                 : (wide ? _multiband<uint16_t> : _multiband<uint8_t>);
    // Other inks with alpha: the alpha follows the inks the file names, stored as it stands.
    // libtiff counts every sample past the fourth of a separated image as extra, keeping the
    // file's own kinds first: without a count, every sample but the last is an ink.
    int inks = 4;
    s.inkSamples = s.samples;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (!cmyk && s.samples > 1 &&
        TIFFGetField(s.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        uint16_t named = 0;
        inks = TIFFGetField(s.tif, TIFFTAG_NUMBEROFINKS, &named) && named >= 1 &&
                       named < s.samples
                   ? named
                   : s.samples - 1;
        s.inkSamples = inks;
    }
    _setLayout(s, s.samples, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
               cmyk ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_MULTIBAND, c, inks);
    return 0;
}

int _ycbcrLayout(ReadState& s)
{
    // The colour-mode pseudo-tag exists only on a JPEG handle.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(s.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (s.bits != 8)
        return _fail("unsupported depth %d for RGB image", s.bits);
    s.samples = 3;
    _setLayout(s, 3, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, _copy, 3);
    return 0;
}

int _labLayout(ReadState& s)
{
    switch (s.bits) {
    case 8:
        if (s.samples == 4) {
            _setLayout(s, 4, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, _lab8Wide, 3);
            return 0;
        }
        if (s.samples != 3)
            return _fail("unsupported samples per pixel %d for lab image", s.samples);
        _setLayout(s, 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_LAB, _labPack, 3);
        s.coding = VIPS_CODING_LABQ;
        return 0;
    case 16:
        if (s.samples != 3 && s.samples != 4)
            return _fail("unsupported samples per pixel %d for lab image", s.samples);
        _setLayout(s, s.samples, VIPS_FORMAT_SHORT, VIPS_INTERPRETATION_LABS, _lab16, 3);
        return 0;
    case 32:
        if (_sampleFormat(s.tif) != SAMPLEFORMAT_IEEEFP)
            return _fail("unsupported sample format %d for lab image", _sampleFormat(s.tif));
        if (s.samples != 3 && s.samples != 4)
            return _fail("unsupported samples per pixel %d for lab image", s.samples);
        _setLayout(s, s.samples, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_LAB, _copy, 3);
        return 0;
    }
    return _fail("unsupported depth %d for LAB image", s.bits);
}

const struct
{
    uint16_t photometric;
    int (*layout)(ReadState&);
} kLayouts[] = {
    {PHOTOMETRIC_MINISWHITE, _greyLayout}, {PHOTOMETRIC_MINISBLACK, _greyLayout},
    {PHOTOMETRIC_RGB, _rgbLayout},         {PHOTOMETRIC_PALETTE, _paletteLayout},
    {PHOTOMETRIC_SEPARATED, _separatedLayout}, {PHOTOMETRIC_YCBCR, _ycbcrLayout},
    {PHOTOMETRIC_CIELAB, _labLayout},
};

int _layout(ReadState& s)
{
    for (const auto& row : kLayouts)
        if (row.photometric == s.photometric)
            return row.layout(s);
    return _fail("unknown photometric interpretation %d", s.photometric);
}

// A tag that must be present: "required field %d missing" otherwise.
template <class T>
bool _required(TIFF* tif, uint32_t tag, T& value)
{
    if (TIFFGetFieldDefaulted(tif, tag, &value))
        return true;
    vips_error(kDomain, "required field %d missing", int(tag));
    return false;
}

int _resolution(ReadState& s, VipsImage* out, double& xres, double& yres)
{
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetFieldDefaulted(s.tif, TIFFTAG_XRESOLUTION, &x) ||
        !TIFFGetFieldDefaulted(s.tif, TIFFTAG_YRESOLUTION, &y) ||
        !TIFFGetFieldDefaulted(s.tif, TIFFTAG_RESOLUTIONUNIT, &unit)) {
        if (s.warnResolution)
            g_log("VIPS", G_LOG_LEVEL_WARNING,
                  "no resolution information for TIFF image \"%s\" -- defaulting to 72 pixel "
                  "per inch", s.filename.c_str());
        xres = yres = double(float(72.0 / 25.4));
        return 0;
    }
    xres = x;
    yres = y;
    switch (unit) {
    case RESUNIT_NONE:
        return 0;
    case RESUNIT_INCH:
        xres /= 25.4;
        yres /= 25.4;
        vips_image_set_string(out, "resolution-unit", "in");
        return 0;
    case RESUNIT_CENTIMETER:
        xres /= 10;
        yres /= 10;
        vips_image_set_string(out, "resolution-unit", "cm");
        return 0;
    }
    return _fail("%s", "unknown resolution unit");
}

void _profile(ReadState& s, VipsImage* out)
{
    uint32_t size = 0;
    void* data = nullptr;
    if (!TIFFGetField(s.tif, TIFFTAG_ICCPROFILE, &size, &data) || !data || !size)
        return;
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(data, long(size));
    if (!profile)
        return;
    qorCMM_LockProfile(profile, 1);
    vips_image_set_int(out, "qor-icc-checksum", int(qorCMM_ChecksumProfile(profile)));
    qorCMM_CloseProfile(&profile);
}

int _freeSection(void* section, void*)
{
    _psdFree(section);
    return 0;
}

// The bytes of tag 33333 when libtiff hands it over.
bool _repeatTag(TIFF* tif, const void*& data, size_t& size)
{
    // Known only when the directory holds it; the lookup reports nothing otherwise.
    const TIFFField* field = TIFFFindField(tif, kRepeatTag, TIFF_ANY);
    uint32_t count = 0;
    void* value = nullptr;
    if (!field || !TIFFGetField(tif, kRepeatTag, &count, &value) || !value || !count)
        return false;
    data = value;
    size = size_t(count) * size_t(std::max(1, TIFFDataWidth(TIFFFieldDataType(field))));
    return true;
}

void _resources(ReadState& s, VipsImage* out)
{
    void* section = nullptr;
    int64_t length = 0;
    uint32_t count = 0;
    void* bytes = nullptr;
    if (TIFFGetField(s.tif, TIFFTAG_PHOTOSHOP, &count, &bytes) && bytes && count) {
        if (!_psdMalloc(&section, count))
            return;
        std::memcpy(section, bytes, count);
        length = count;
    }
    void* found = nullptr;
    int64_t foundSize = 0;
    const bool hasRepeat = section &&
        _psdGetFromRsrcPtr(section, length, PSD_RSRC_VRAP, 1, &found, &foundSize) == 0;
    if (!hasRepeat) {
        const void* tag = nullptr;
        size_t tagSize = 0;
        _repeatTag(s.tif, tag, tagSize);
        qorTypes::TVRapportInfo record;
        if (qor_tiff_repeat_record(tag, tagSize, s.filename, s.width, s.height, out->Xres,
                                   out->Yres, record))
            _psdAddToRsrcPtrEx(&section, &length, PSD_RSRC_VRAP, 1, &record, sizeof record,
                               _psdMalloc, _psdFree);
    }
    if (section)
        vips_image_set_blob(out, "photoshop-resources-data", _freeSection, section,
                            size_t(length));
}

uint64_t _lowBits(int n)
{
    return n <= 0 ? 0 : n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

void _channelMap(ReadState& s, VipsImage* out)
{
    qorTypes::TChannelMap map;
    std::memset(&map, 0, sizeof map);
    // LabQ packs three channels into its four bytes.
    const int bands = s.coding == VIPS_CODING_LABQ ? 3 : s.bands;
    int n = std::min(s.colours, bands);
    map.groups[qorTypes::TChannelMap::kColor] = _lowBits(n);
    if (s.alpha != EXTRASAMPLE_UNSPECIFIED && bands > n) {
        map.groups[qorTypes::TChannelMap::kTransparency] = 1;
        ++n;
    }
    map.groups[qorTypes::TChannelMap::kAlpha] = _lowBits(bands - n);
    vips_image_set_blob_copy(out, "photoshop-channel-map", &map, sizeof map);
}

// a * b, or -1 when a is negative or the product does not fit.
tmsize_t _product(tmsize_t a, uint64_t b)
{
    tmsize_t result = 0;
    if (a < 0 || __builtin_mul_overflow(a, b, &result))
        return -1;
    return result;
}

// Bytes of one packed row of `width` file pixels.
tmsize_t _packedRow(const ReadState& s, uint32_t width)
{
    return tmsize_t((uint64_t(width) * s.bits * s.samples + 7) / 8);
}

// A tile no wider than the image rounded up to 16, or within the overhang bound.
bool _tileSideFits(uint32_t tile, int image)
{
    const uint64_t rounded = (uint64_t(image) + 15) / 16 * 16;
    return tile <= std::max<uint64_t>(rounded, kMaxOverhangingTileSide);
}

// A tile of no more bytes than the image rounded up to 16 pixels a side, or than the bound.
bool _tileBytesFit(const ReadState& s)
{
    const uint64_t width = (uint64_t(s.width) + 15) / 16 * 16;
    const uint64_t height = (uint64_t(s.height) + 15) / 16 * 16;
    const uint64_t padded = (width * s.bits * s.samples + 7) / 8 * height;
    return uint64_t(s.tileSize) <= std::max<uint64_t>(padded, kMaxOverhangingTileBytes);
}

// Whether decoding every tile once costs no more than the image's pixels allow: tiles far
// wider than a narrow image inflate mostly what lies beyond it. Rows past the image's bottom
// are not decoded, except for subsampled YCbCr.
bool _tileWorkFits(const ReadState& s)
{
    const uint64_t across = (uint64_t(s.width) + s.tileWidth - 1) / s.tileWidth;
    const uint64_t down = (uint64_t(s.height) + s.tileHeight - 1) / s.tileHeight;
    const uint64_t rows = s.photometric == PHOTOMETRIC_YCBCR
                              ? down * s.tileHeight
                              : uint64_t(s.height);
    const uint64_t image = uint64_t(_packedRow(s, uint32_t(s.width))) * uint64_t(s.height);
    const uint64_t bound = std::max(kMaxDecodedPerImageByte * image, kMaxDecodedBytes);
    uint64_t decoded = 0;
    return !__builtin_mul_overflow(across * rows, uint64_t(s.tileRowSize), &decoded) &&
        decoded <= bound;
}

int _geometry(ReadState& s)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_COMPRESSION, &compression);
    s.compressed = compression != COMPRESSION_NONE;
    s.oldJpeg = compression == COMPRESSION_OJPEG;
    s.tiled = TIFFIsTiled(s.tif);
    if (s.tiled) {
        if (!_required(s.tif, TIFFTAG_TILEWIDTH, s.tileWidth) ||
            !_required(s.tif, TIFFTAG_TILELENGTH, s.tileHeight))
            return -1;
        if (!s.tileWidth || !s.tileHeight || s.tileWidth > VIPS_MAX_COORD ||
            s.tileHeight > VIPS_MAX_COORD)
            return _fail("%s", "bad tile layout");
        const bool sidesFit =
            _tileSideFits(s.tileWidth, s.width) && _tileSideFits(s.tileHeight, s.height);
        if (sidesFit)
            s.tileSize = TIFFTileSize(s.tif);
        if (!sidesFit || !_tileBytesFit(s))
            return _fail("tile size %u x %u out of range for a %d x %d image",
                         unsigned(s.tileWidth), unsigned(s.tileHeight), s.width, s.height);
        s.tileRowSize = TIFFTileRowSize(s.tif);
        const tmsize_t tileBytes = _product(s.tileRowSize, s.tileHeight);
        if (s.tileRowSize < _packedRow(s, s.tileWidth) || tileBytes < 0 ||
            s.tileSize < tileBytes)
            return _fail("%s", "bad tile layout");
        if (!_tileWorkFits(s))
            return _fail("tiles of %u x %u decode too much for a %d x %d image",
                         unsigned(s.tileWidth), unsigned(s.tileHeight), s.width, s.height);
        return 0;
    }
    s.rowsPerStrip = uint32_t(s.height);
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip);
    s.rowsPerStrip = std::max<uint32_t>(1, std::min<uint32_t>(s.rowsPerStrip, s.height));
    s.scanlineSize = TIFFScanlineSize(s.tif);
    s.stripSize = TIFFStripSize(s.tif);
    s.stripCount = TIFFNumberOfStrips(s.tif);
    s.stripBytes = _product(s.scanlineSize, s.rowsPerStrip);
    if (s.scanlineSize < _packedRow(s, s.width) || s.stripBytes < 0 ||
        s.stripSize < s.stripBytes ||
        uint64_t(s.stripCount) * s.rowsPerStrip < uint64_t(s.height))
        return _fail("%s", "bad strip layout");
    return 0;
}

// The kind of alpha of the first extra sample: associated (premultiplied) or unassociated
// alpha are both transparency; any other extra sample is an extra channel.
void _alphaKind(ReadState& s)
{
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(s.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA))
        s.alpha = extra[0];
}

// Associated alpha of grey, RGB and ink samples of whole bytes or floats is divided out of
// the colour as the rows are read; MinIsWhite grey, like inks, in the file's (ink) sense.
void _premultiplied(ReadState& s)
{
    if (s.alpha != EXTRASAMPLE_ASSOCALPHA || s.samples <= s.colours ||
        s.coding != VIPS_CODING_NONE)
        return;
    const bool minIsWhite = s.photometric == PHOTOMETRIC_MINISWHITE;
    const bool grey = (minIsWhite || s.photometric == PHOTOMETRIC_MINISBLACK) && s.bits >= 8;
    const bool rgb = s.photometric == PHOTOMETRIC_RGB;
    const bool inks = s.photometric == PHOTOMETRIC_SEPARATED;
    if (!grey && !rgb && !inks)
        return;
    s.invertedColours = inks || minIsWhite ? s.colours : 0;
    s.layoutConvert = s.convert;
    s.convert = s.format == VIPS_FORMAT_FLOAT ? _unpremultiply<float>
        : s.format == VIPS_FORMAT_USHORT     ? _unpremultiply<uint16_t>
                                             : _unpremultiply<uint8_t>;
    s.plainCopy = false;
}

int _parseHeader(ReadState& s, VipsImage* out)
{
    uint16_t planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(s.tif, TIFFTAG_PLANARCONFIG, &planar) && planar != PLANARCONFIG_CONTIG)
        return _fail("required field %d=%d, not %d", TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG,
                     planar);
    uint32_t width = 0, height = 0;
    if (!_required(s.tif, TIFFTAG_IMAGEWIDTH, width) ||
        !_required(s.tif, TIFFTAG_IMAGELENGTH, height))
        return -1;
    if (!width || !height || width > VIPS_MAX_COORD || height > VIPS_MAX_COORD)
        return _fail("%s", "bad image dimensions");
    s.width = int(width);
    s.height = int(height);
    if (!_required(s.tif, TIFFTAG_PHOTOMETRIC, s.photometric))
        return -1;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    if (s.samples < 1)
        return _fail("unsupported samples per pixel %d", s.samples);

    double xres = 0, yres = 0;
    if (_resolution(s, out, xres, yres) || _layout(s) || _geometry(s))
        return -1;
    _alphaKind(s);
    _premultiplied(s);
    vips_image_init_fields(out, s.width, s.height, s.bands, s.format, s.coding,
                           s.interpretation, xres, yres);
    s.pixelBytes = VIPS_IMAGE_SIZEOF_PEL(out);
    _profile(s, out);
    _resources(s, out);
    _channelMap(s, out);
    return 0;
}

// ---- opening -------------------------------------------------------------------------------

TIFFExtendProc g_previousExtender = nullptr;

void _extender(TIFF* tif)
{
    static const TIFFFieldInfo kFields[] = {
        {kImageSourceData, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("Image Source Data")},
    };
    TIFFMergeFieldInfo(tif, kFields, 1);
    if (g_previousExtender)
        g_previousExtender(tif);
}

void _installExtender()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousExtender = TIFFSetTagExtender(_extender); });
}

// The file opened at the page; null with the message set.
TIFF* _openPage(const char* filename, int page)
{
    if (page < 0 || page > kMaxPage) {
        vips_error(kDomain, "bad page number %d", page);
        return nullptr;
    }
    _installExtender();
    QorTiffHeldErrors held;
    TIFF* tif = qor_tiff_open(filename, "rm", kDomain);
    for (int i = 0; tif && i < page; ++i)
        if (!TIFFReadDirectory(tif)) {
            TIFFClose(tif);
            tif = nullptr;
        }
    if (!tif) {
        held.Release();
        vips_error(kDomain, "TIFF file does not contain page %d", page);
    }
    return tif;
}

// ---- pixel generation ----------------------------------------------------------------------

int _readError()
{
    vips_error(kDomain, "%s", "read error");
    return -1;
}

// Decodes strip or tile `index` through `read`: -1 with "read error" when libtiff fails it,
// and when its JPEG data is damaged (libjpeg fills that in and reads on), as a damaged plain
// JPEG fails; 0 otherwise.
template <class Read>
int _decode(const ReadState& s, uint32_t index, Read read)
{
    QorTiffJpegDamage damage;
    if (read() < 0)
        return _readError();
    if (!damage.Seen())
        return 0;
    vips_error(kDomain, "damaged JPEG data in %s %u: %s", s.tiled ? "tile" : "strip",
               unsigned(index), damage.Text().c_str());
    return -1;
}

// Whether strip or tile `index` is in the file: libtiff pads a table cut short with zeros,
// and reads an uncompressed one from its offset for as many bytes as asked, whatever its byte
// count says. `need` is the bytes the read asks for. Sets the message when not.
bool _strileInFile(const ReadState& s, uint32_t index, tmsize_t need)
{
    if (s.oldJpeg)
        return true;
    const char* kind = s.tiled ? "tile" : "strip";
    int missing = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(s.tif, index, &missing);
    const uint64_t count = missing ? 0 : TIFFGetStrileByteCountWithErr(s.tif, index, &missing);
    if (missing) {
        vips_error(kDomain, "no %s %u in the file", kind, unsigned(index));
        return false;
    }
    if (!count || (!s.compressed && count < uint64_t(need))) {
        vips_error(kDomain, "Invalid %s byte count %llu, %s %u", kind,
                   static_cast<unsigned long long>(count), kind, unsigned(index));
        return false;
    }
    if (!offset) {
        vips_error(kDomain, "Invalid %s offset 0, %s %u", kind, kind, unsigned(index));
        return false;
    }
    return true;
}

// Rows [top, bottom) of the strip already in `rows` into the region.
void _convertRows(ReadState& s, VipsRegion* region, const uint8_t* rows, tmsize_t rowBytes,
    int first, int top, int bottom, std::vector<uint8_t>& scratch)
{
    const VipsRect& r = region->valid;
    const bool whole = r.left == 0 && r.width == s.width;
    if (!whole)
        scratch.resize(size_t(s.width) * s.pixelBytes);
    for (int y = top; y < bottom; ++y) {
        const uint8_t* in = rows + tmsize_t(y - first) * rowBytes;
        uint8_t* out = VIPS_REGION_ADDR(region, r.left, y);
        if (whole)
            s.convert(s, in, out, s.width);
        else {
            s.convert(s, in, scratch.data(), s.width);
            std::memcpy(out, scratch.data() + size_t(r.left) * s.pixelBytes,
                        size_t(r.width) * s.pixelBytes);
        }
    }
}

int _stripGenerateBody(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    ReadState& s = *static_cast<ReadState*>(a);
    const VipsRect& r = region->valid;
    std::lock_guard<std::mutex> hold(s.lock);
    std::vector<uint8_t> scratch;
    for (int y = r.top; y < VIPS_RECT_BOTTOM(&r);) {
        const uint32_t strip = uint32_t(y) / s.rowsPerStrip;
        const int first = int(strip * s.rowsPerStrip);
        const int rows = std::min<int>(int(s.rowsPerStrip), s.height - first);
        const int last = std::min(first + rows, VIPS_RECT_BOTTOM(&r));
        const tmsize_t need = tmsize_t(rows) * s.scanlineSize;
        const tmsize_t read = std::min<tmsize_t>(need, TIFFVStripSize(s.tif, uint32_t(rows)));
        if (!_strileInFile(s, strip, read))
            return -1;
        const bool direct = s.plainCopy && y == first && last == first + rows && r.left == 0 &&
            r.width == s.width && VIPS_REGION_LSKIP(region) == size_t(s.scanlineSize);
        if (direct) {
            if (_decode(s, strip, [&] {
                    return TIFFReadEncodedStrip(s.tif, strip, VIPS_REGION_ADDR(region, 0, y), need);
                }))
                return -1;
        }
        else {
            if (s.stripBuffer.size() < size_t(s.stripBytes))
                s.stripBuffer.assign(size_t(s.stripBytes), 0);
            if (_decode(s, strip, [&] {
                    return TIFFReadEncodedStrip(s.tif, strip, s.stripBuffer.data(), need);
                }))
                return -1;
            _convertRows(s, region, s.stripBuffer.data(), s.scanlineSize, first, y, last,
                         scratch);
        }
        y = last;
    }
    return 0;
}

// A failed region is left black, never unset: libvips 8.14 can lose the failure on its way up.
int _failed(VipsRegion* region, void* a)
{
    vips_region_black(region);
    g_atomic_int_set(&static_cast<ReadState*>(a)->failed, 1);
    return -1;
}

int _stripGenerate(VipsRegion* region, void* seq, void* a, void* b, gboolean* stop)
{
    if (!qor_guarded<int>(-1, kDomain, [&] { return _stripGenerateBody(region, seq, a, b, stop); }))
        return 0;
    return _failed(region, a);
}

struct TileSequence
{
    std::vector<uint8_t> row;
};

void* _tileStartBody(VipsImage*, void*, void*)
{
    return new TileSequence;
}

void* _tileStart(VipsImage* image, void* a, void* b)
{
    return qor_guarded<void*>(nullptr, kDomain, [&] { return _tileStartBody(image, a, b); });
}

int _tileStop(void* seq, void*, void*)
{
    delete static_cast<TileSequence*>(seq);
    return 0;
}

// The file tile at (tx, ty), decoded whole as far as the image goes, or held from the last
// request in its column; null when it cannot be read. The caller holds the lock.
const uint8_t* _decodedTile(ReadState& s, int tx, int ty)
{
    const size_t column = size_t(tx) / s.tileWidth;
    if (s.decoded.size() <= column)
        s.decoded.resize(column + 1);
    DecodedTile& held = s.decoded[column];
    const uint32_t index = TIFFComputeTile(s.tif, uint32_t(tx), uint32_t(ty), 0, 0);
    if (held.index == index)
        return held.bytes.get();
    if (!held.bytes)
        held.bytes.reset(new uint8_t[size_t(s.tileSize)]);
    held.index = UINT32_MAX;
    // Rows of a tile overhanging the image's bottom are not decoded. Subsampled YCbCr rows
    // are not whole rows.
    const tmsize_t rows = s.photometric == PHOTOMETRIC_YCBCR
                              ? tmsize_t(s.tileHeight)
                              : std::min<tmsize_t>(s.tileHeight, s.height - ty);
    const tmsize_t bytes = std::min(s.tileSize, rows * s.tileRowSize);
    if (!_strileInFile(s, index, bytes))
        return nullptr;
    if (_decode(s, index,
                [&] { return TIFFReadEncodedTile(s.tif, index, held.bytes.get(), bytes); }))
        return nullptr;
    held.index = index;
    return held.bytes.get();
}

int _tileGenerateBody(VipsRegion* region, void* vseq, void* a, void*, gboolean*)
{
    ReadState& s = *static_cast<ReadState*>(a);
    TileSequence& seq = *static_cast<TileSequence*>(vseq);
    const VipsRect& r = region->valid;
    const int tw = int(s.tileWidth), th = int(s.tileHeight);
    std::lock_guard<std::mutex> hold(s.lock);
    for (int ty = r.top / th * th; ty < VIPS_RECT_BOTTOM(&r); ty += th)
        for (int tx = r.left / tw * tw; tx < VIPS_RECT_RIGHT(&r); tx += tw) {
            const bool direct = s.plainCopy && r.left == tx && r.top == ty && r.width == tw &&
                r.height == th && VIPS_REGION_LSKIP(region) == size_t(s.tileRowSize);
            if (direct) {
                const uint32_t index =
                    TIFFComputeTile(s.tif, uint32_t(tx), uint32_t(ty), 0, 0);
                if (!_strileInFile(s, index, s.tileSize))
                    return -1;
                if (_decode(s, index, [&] {
                        return TIFFReadTile(s.tif, VIPS_REGION_ADDR(region, tx, ty), uint32_t(tx),
                                            uint32_t(ty), 0, 0);
                    }))
                    return -1;
                continue;
            }
            const uint8_t* pixels = _decodedTile(s, tx, ty);
            if (!pixels)
                return _readError();
            VipsRect tile = {tx, ty, tw, th}, overlap;
            vips_rect_intersectrect(&tile, &r, &overlap);
            // Whole-byte samples convert the overlap alone, straight into the region.
            const size_t filePixel = size_t(s.bits) * s.samples / 8;
            const bool sliced = s.bits >= 8;
            if (!sliced)
                seq.row.resize(size_t(s.tileWidth) * s.pixelBytes);
            for (int y = overlap.top; y < VIPS_RECT_BOTTOM(&overlap); ++y) {
                const uint8_t* in = pixels + tmsize_t(y - ty) * s.tileRowSize;
                uint8_t* out = VIPS_REGION_ADDR(region, overlap.left, y);
                if (sliced) {
                    s.convert(s, in + size_t(overlap.left - tx) * filePixel, out,
                              overlap.width);
                    continue;
                }
                s.convert(s, in, seq.row.data(), tw);
                std::memcpy(out, seq.row.data() + size_t(overlap.left - tx) * s.pixelBytes,
                            size_t(overlap.width) * s.pixelBytes);
            }
        }
    return 0;
}

int _tileGenerate(VipsRegion* region, void* seq, void* a, void* b, gboolean* stop)
{
    if (!qor_guarded<int>(-1, kDomain, [&] { return _tileGenerateBody(region, seq, a, b, stop); }))
        return 0;
    return _failed(region, a);
}

void _closeState(VipsImage*, void* state)
{
    delete static_cast<ReadState*>(state);
}

int64_t _clampTiles(int64_t n)
{
    return std::max<int64_t>(1, std::min(n, kMaxCachedTiles));
}

// Tile size and count of the cache in front of a strip file. A cache tile is whole strips,
// enough of them to hold a fair block of bytes: libvips' tile cache keeps a list of its idle
// tiles and searches it on every touch, and the cache's tiles are regions on the strip image,
// whose list every new region walks. Tiles of one tiny strip each would make both lists as
// long as the file has strips.
void _stripCache(const ReadState& s, int& tileHeight, int64_t& tiles)
{
    const int64_t budget = qor_codecs_budget();
    const int64_t rowBytes = int64_t(s.width) * int64_t(s.pixelBytes);
    const int64_t stripRows = s.rowsPerStrip;
    const int64_t imageStrips = (int64_t(s.height) + stripRows - 1) / stripRows;
    const int64_t stripBytes = stripRows * rowBytes;
    const int64_t joined = std::min(imageStrips,
        std::max<int64_t>(1, (kMinStripCacheTileBytes + stripBytes - 1) / stripBytes));
    tileHeight = int(joined * stripRows);
    tiles = budget >= s.stripSize ? (budget - s.stripSize) / (joined * stripBytes) : 0;
    if (tiles > 0) {
        tiles = _clampTiles(tiles);
        return;
    }
    // One tile as high as the budget allows, in whole strips.
    int64_t rows = std::max<int64_t>(1, (budget - s.stripSize) / rowBytes);
    const int64_t unit = 128;
    rows = std::max(stripRows, (rows + unit - 1) / unit * unit);
    // Never taller than the image's whole strips.
    rows = std::min<int64_t>(rows, int64_t(s.height) + stripRows - 1);
    rows = (rows + stripRows - 1) / stripRows * stripRows;
    tileHeight = int(rows);
    tiles = 1;
}

// The cache's tile side for a file tile side: whole file tiles, at least the smallest
// side TIFF allows.
int _cacheTileSide(uint32_t tile)
{
    return int((kMinCacheTileSide + tile - 1) / tile * tile);
}

// Tiles of the cache in front of a tiled file: what the budget allows of the image, but at
// least one row of tiles, two where the budget holds them, so that a strip across the image
// never decodes a tile twice.
int64_t _tileCacheCount(const ReadState& s, int tileWidth, int tileHeight)
{
    const int64_t budget = qor_codecs_budget();
    const int64_t tileBytes = int64_t(tileWidth) * tileHeight * int64_t(s.pixelBytes);
    const int64_t whole = int64_t(s.width) * s.height * int64_t(s.pixelBytes);
    const int64_t across = (int64_t(s.width) + tileWidth - 1) / tileWidth;
    const int64_t down = (int64_t(s.height) + tileHeight - 1) / tileHeight;
    const int64_t fits = budget / tileBytes;
    int64_t rows = std::min<int64_t>(2, down);
    while (rows > 1 && rows * across > fits)
        --rows;
    return _clampTiles(std::max(std::min(budget, whole) / tileBytes, rows * across));
}

// The cache's tile height: whole file tiles where the budget holds a row of them, else the
// tallest part of a file tile, in whole 16-row steps that divide it, of which the budget
// holds two rows. The parts are cut from the row of file tiles the loader keeps decoded.
int _tileCacheHeight(const ReadState& s, int tileWidth, int tileHeight)
{
    const int64_t budget = qor_codecs_budget();
    const int64_t across = (int64_t(s.width) + tileWidth - 1) / tileWidth;
    const int64_t rowBytes = across * tileWidth * int64_t(s.pixelBytes);
    if (rowBytes * tileHeight <= budget || tileHeight % int(kMinCacheTileSide) != 0)
        return tileHeight;
    const int steps = tileHeight / int(kMinCacheTileSide);
    for (int parts = 2; parts <= steps; ++parts)
        if (steps % parts == 0 && 2 * rowBytes * (tileHeight / parts) <= budget)
            return tileHeight / parts;
    return int(kMinCacheTileSide);
}

int _generate(ReadState* s, VipsImage* raw, VipsImage* out)
{
    if (vips_image_pipelinev(raw, s->tiled ? VIPS_DEMAND_STYLE_SMALLTILE
                                           : VIPS_DEMAND_STYLE_FATSTRIP, nullptr))
        return -1;
    int tileWidth = s->width, tileHeight = 0;
    int64_t tiles = 1;
    if (s->tiled) {
        tileWidth = _cacheTileSide(s->tileWidth);
        const int fileTileHeight = _cacheTileSide(s->tileHeight);
        tileHeight = _tileCacheHeight(*s, tileWidth, fileTileHeight);
        tiles = _tileCacheCount(*s, tileWidth, tileHeight);
        // Parts of file tiles: two rows of them, whatever the budget.
        if (tileHeight < fileTileHeight)
            tiles = std::max<int64_t>(tiles, 2 * ((s->width + tileWidth - 1) / tileWidth));
        if (vips_image_generate(raw, _tileStart, _tileGenerate, _tileStop, s, nullptr))
            return -1;
    }
    else {
        _stripCache(*s, tileHeight, tiles);
        if (vips_image_generate(raw, nullptr, _stripGenerate, nullptr, s, nullptr))
            return -1;
    }
    VipsImage* cached = nullptr;
    if (vips_tilecache(raw, &cached, "tile_width", tileWidth, "tile_height", tileHeight,
                       "max_tiles", int(tiles), "threaded", FALSE, "persistent", TRUE, nullptr))
        return -1;
    // libvips' thread pool can report a write as done while one of its regions fails: once
    // the pixels are written, the regions' own record decides.
    int result = vips_image_write(cached, out);
    if (!result && !vips_image_ispartial(out) && g_atomic_int_get(&s->failed))
        result = -1;
    g_object_unref(cached);
    return result;
}

} // namespace

int qorvips__tiff_read_header(const char* filename, VipsImage* out, int page)
{
    return qor_guarded(-1, kDomain, [&] {
        ReadState s;
        s.filename = filename;
        s.tif = _openPage(filename, page);
        return s.tif && !_parseHeader(s, out) ? 0 : -1;
    });
}

namespace
{

// `headerRead`: the header was parsed (and its warnings given) for this load before.
int _read(const char* filename, VipsImage* out, int page, bool headerRead)
{
    VipsImage* raw = vips_image_new();
    const int result = qor_guarded(-1, kDomain, [&] {
        auto* s = new ReadState;
        g_signal_connect(raw, "close", G_CALLBACK(_closeState), s);
        s->filename = filename;
        s->warnResolution = !headerRead;
        s->tif = _openPage(filename, page);
        return s->tif && !_parseHeader(*s, raw) && !_generate(s, raw, out) ? 0 : -1;
    });
    g_object_unref(raw);
    return result;
}

} // namespace

int qorvips__tiff_read(const char* filename, VipsImage* out, int page)
{
    return _read(filename, out, page, false);
}

bool qorvips__istiff(const char* filename)
{
    unsigned char mark[2] = {0, 0};
    FILE* file = std::fopen(filename, "rb");
    if (!file)
        return false;
    const bool read = std::fread(mark, 1, 2, file) == 2;
    std::fclose(file);
    return read && mark[0] == mark[1] && (mark[0] == 'I' || mark[0] == 'M');
}

namespace
{

// The first directory's answer; an open failure gives false and clears the error buffer.
template <class Test>
bool _firstDirectory(const char* filename, Test test)
{
    _installExtender();
    QorTiffHeldErrors held;
    TIFF* tif = qor_tiff_open(filename, "rm", kDomain);
    if (!tif) {
        vips_error_clear();
        return false;
    }
    const bool answer = test(tif);
    TIFFClose(tif);
    return answer;
}

} // namespace

bool qorvips__istifftiled(const char* filename)
{
    return _firstDirectory(filename, [](TIFF* tif) { return TIFFIsTiled(tif) != 0; });
}

bool qorvips__istiffonebit(const char* filename)
{
    return _firstDirectory(filename, [](TIFF* tif) {
        uint16_t photometric = 0, bits = 0;
        return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
            photometric <= PHOTOMETRIC_MINISBLACK &&
            TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 1;
    });
}

bool qorvips__istiffpyramid(const char* filename)
{
    _installExtender();
    QorTiffHeldErrors held;
    TIFF* tif = qor_tiff_open(filename, "rm", kDomain);
    if (!tif) {
        held.Release();
        return false;
    }
    const bool pyramid = TIFFSetDirectory(tif, 2) != 0;
    TIFFClose(tif);
    return pyramid;
}

// ---- the loader class ----------------------------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorTiff
{
    VipsForeignLoad parent_object;
    char* filename;
    int page;
} VipsForeignLoadQorTiff;

typedef VipsForeignLoadClass VipsForeignLoadQorTiffClass;

G_DEFINE_TYPE(VipsForeignLoadQorTiff, vips_foreign_load_qor_tiff, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_qor_tiff_flags_filename(const char* filename)
{
    return qorvips__istifftiled(filename) ? VIPS_FOREIGN_PARTIAL : VIPS_FOREIGN_SEQUENTIAL;
}

// A strip file also marks its load sequential: libvips then reads it straight from the
// loader, which serves any region from the strips it needs, instead of decoding the whole
// file into a temporary image first for a caller that reads at random.
static VipsForeignFlags vips_foreign_load_qor_tiff_flags(VipsForeignLoad* load)
{
    const VipsForeignFlags flags = vips_foreign_load_qor_tiff_flags_filename(
        reinterpret_cast<VipsForeignLoadQorTiff*>(load)->filename);
    if (flags == VIPS_FOREIGN_SEQUENTIAL)
        load->access = VIPS_ACCESS_SEQUENTIAL;
    return flags;
}

static gboolean vips_foreign_load_qor_tiff_is_a(const char* filename)
{
    return qorvips__istiff(filename);
}

static int vips_foreign_load_qor_tiff_header(VipsForeignLoad* load)
{
    auto* tiff = reinterpret_cast<VipsForeignLoadQorTiff*>(load);
    return qorvips__tiff_read_header(tiff->filename, load->out, tiff->page) ? -1 : 0;
}

static int vips_foreign_load_qor_tiff_load(VipsForeignLoad* load)
{
    auto* tiff = reinterpret_cast<VipsForeignLoadQorTiff*>(load);
    // libvips asked for the header first.
    return _read(tiff->filename, load->real, tiff->page, true) ? -1 : 0;
}

static const char* vips_foreign_qor_tiff_suffs[] = {".tif", ".tiff", nullptr};

static void vips_foreign_load_qor_tiff_class_init(VipsForeignLoadQorTiffClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qortiffload";
    object_class->description = "load tiff from file";
    foreign_class->suffs = vips_foreign_qor_tiff_suffs;
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_qor_tiff_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_tiff_flags_filename;
    klass->get_flags = vips_foreign_load_qor_tiff_flags;
    klass->header = vips_foreign_load_qor_tiff_header;
    klass->load = vips_foreign_load_qor_tiff_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorTiff, filename), nullptr);
    VIPS_ARG_INT(klass, "page", 10, "Page", "Load this page from the file",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadQorTiff, page),
                 0, 100000, 0);
}

static void vips_foreign_load_qor_tiff_init(VipsForeignLoadQorTiff*) {}

} // extern "C"
