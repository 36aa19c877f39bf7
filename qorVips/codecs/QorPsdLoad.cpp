// QorPsdLoad.cpp (qorVips codecs)
// The PSD and PSB loader over the PSD file library: header parse, line converters per colour
// mode, a strip generator behind a libvips tile cache, and the loader class "psdload".

#include "QorPsd.h"

#include "PSDFile.h"
#include "QorCodecs.h"
#include "QorCodecsGuard.h"
#include "QorFormat.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Reads PSD files as libvips images, either the header alone or the pixels on demand. Each load is
// held in a ReadPsd: _getDirectory opens the file, locks it where possible and reads the header,
// then _parseHeader picks a Layout by colour mode and sets up the image. For pixels, _cache
// attaches _generate behind a tile cache; it reads one row of one channel at a time and lets the
// layout's line converter spread it into the interleaved output. A header read ends its record on
// return, whereas a pixel read ties it to the raw image, so file and lock are held while strips
// may still be wanted.
int qor_psd_lock_retries = 30;

namespace
{

const char* const kDomain = "qor_psd2vips";
// Rows per cache tile, the unit in which the file is decoded.
const int kStripHeight = 128;
const int64_t kMaxCachedTiles = 1000000;

struct ReadPsd;
// Spreads one channel's row into the output row. out is the start of the row, not of the channel,
// so each converter adds the channel offset itself.
typedef void (*LineFn)(uint8_t* out, const uint8_t* in, int width, int channel,
                       const ReadPsd& s);

// One load: the file record and the layout chosen by the header parse.
struct ReadPsd
{
    // Lets every early return or exception give up the lock and the file.
    ~ReadPsd() { Finish(); }

    // May run more than once on a record, explicitly and again from the destructor. Clearing
    // locked keeps the unlock from being repeated.
    void Finish()
    {
        // The unlock needs the descriptor of info.file, so it has to come before PSDReadFinish.
        if (locked)
            qor_file_rdwr_unlock(fileno(info.file));
        locked = false;
        PSDReadFinish(&info);
    }

    std::string filename;
    PSDFileInfo info = {};
    // Set only once the lock is really held, so that Finish never releases one that was not taken.
    bool locked = false;
    LineFn line = nullptr;
    // Can differ from bands: an 8-bit Lab file has 3 channels read but yields 4-byte LabQ pixels.
    int channelsRead = 0;
    int bands = 0;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    size_t sampleBytes = 1;
    // Holds one undecoded channel row and is shared by all strips of the load, so only one strip
    // may be generated at a time; _cache sees to that.
    std::vector<uint8_t> row;
    gint failed = 0;        // a strip failed
};

// ---- line converters -----------------------------------------------------------------------

void _onebitLine(uint8_t* out, const uint8_t* in, int width, int, const ReadPsd&)
{
    // The leftmost pixel is the highest bit, and a set bit is black. For x = 9 the bit is in[1] >>
    // 6; a byte of 0x80 gives one 0 followed by seven 255s.
    for (int x = 0; x < width; ++x)
        out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
}

void _paletteLine(uint8_t* out, const uint8_t* in, int width, int, const ReadPsd& s)
{
    // The palette is planar, 256 entries for each output band in turn: index 5 takes its three
    // values from bytes 5, 261 and 517.
    const uint8_t* palette = s.info.palette;
    for (int x = 0; x < width; ++x, out += 3) {
        out[0] = palette[in[x]];
        out[1] = palette[256 + in[x]];
        out[2] = palette[512 + in[x]];
    }
}

void _depth8Line(uint8_t* out, const uint8_t* in, int width, int channel, const ReadPsd& s)
{
    out += channel;
    // Gives the same result as the general loop below, with the stride fixed at 3: channel 1 of
    // two pixels lands in bytes 1 and 4.
    if (s.bands == 3) {
        for (int x = 0; x < width; ++x)
            out[3 * x] = in[x];
        return;
    }
    for (int x = 0; x < width; ++x, out += s.bands)
        *out = in[x];
}

// The first three channels fill bytes 0 to 2 of each pixel; the third turns them into LabQ.
void _depth8LineLab(uint8_t* out, const uint8_t* in, int width, int channel, const ReadPsd&)
{
    for (int x = 0; x < width; ++x)
        out[4 * x + channel] = in[x];
    // Conversion waits for the last channel, so the channels of a row must arrive in the order 0,
    // 1, 2 with no other row between them, as _generateBody delivers them.
    if (channel != 2)
        return;
    // The three bytes per pixel are packed into a separate buffer first, so that the 4-byte LabQ
    // output does not overwrite input still to be read. The buffer is kept per thread to avoid an
    // allocation for each row.
    thread_local std::vector<uint8_t> lab;
    lab.resize(size_t(width) * 3);
    for (int x = 0; x < width; ++x)
        std::memcpy(&lab[size_t(x) * 3], out + 4 * x, 3);
    qorCMM_ConvertLab2Lab(lab.data(), qorCMM_Lab8, out, qorCMM_LabQ, width);
}

// PSD samples are stored high byte first. Building the value from bytes works on any host and at
// any alignment: 0x12, 0x34 gives 0x1234.
uint16_t _big16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void _depth16Line(uint8_t* out, const uint8_t* in, int width, int channel, const ReadPsd& s)
{
    // The cast comes before the addition, so channel counts 16-bit samples and not bytes.
    uint16_t* o = reinterpret_cast<uint16_t*>(out) + channel;
    for (int x = 0; x < width; ++x, o += s.bands)
        *o = _big16(in + 2 * x);
}

void _depth16LineLab(uint8_t* out, const uint8_t* in, int width, int channel, const ReadPsd& s)
{
    uint16_t* o = reinterpret_cast<uint16_t*>(out) + channel;
    for (int x = 0; x < width; ++x, o += s.bands) {
        // Channel 0 is halved, so 65535 becomes 32767. The others are shifted to be centred on
        // zero and kept as two's complement bits: 32768 becomes 0, and 0 becomes 0x8000, which is
        // -32768 when read as signed.
        const uint16_t v = _big16(in + 2 * x);
        *o = channel == 0 ? uint16_t(v >> 1) : uint16_t(v - 32768);
    }
}

void _depth32fLine(uint8_t* out, const uint8_t* in, int width, int channel, const ReadPsd& s)
{
    float* o = reinterpret_cast<float*>(out) + channel;
    for (int x = 0; x < width; ++x, o += s.bands, in += 4) {
        // The four big-endian bytes are joined as an integer and copied bit for bit into the
        // float: 0x3F, 0x80, 0, 0 gives 1.0.
        const uint32_t bits = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 |
            uint32_t(in[2]) << 8 | in[3];
        std::memcpy(o, &bits, 4);
    }
}

// ---- header parse --------------------------------------------------------------------------

// One colour mode code: what the file must hold and what the image becomes. channels 0 means
// any count; bands 0 means one band per channel.
struct Layout
{
    int16_t code;
    int16_t channels;
    // Has to equal the file's depth exactly; _parseHeader rejects any other value.
    int16_t depth;
    int bands;
    VipsBandFormat format;
    VipsCoding coding;
    VipsInterpretation interpretation;
    LineFn line;
};

// Fields follow the order of Layout. format and line must agree, because the converter writes
// samples of the size that format declares.
const Layout kLayouts[] = {
    {kPSDBitmap, 1, 1, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W,
     _onebitLine},
    {kPSDGray, 0, 8, 0, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W,
     _depth8Line},
    {kPSDIndexed, 1, 8, 3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
     _paletteLine},
    {kPSDRGB, 0, 8, 0, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_RGB,
     _depth8Line},
    {kPSDCMYK, 0, 8, 0, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_CMYK,
     _depth8Line},
    {kPSDMultichannel, 0, 8, 0, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
     VIPS_INTERPRETATION_MULTIBAND, _depth8Line},
    {kPSDDuotone, 0, 8, 0, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND,
     _depth8Line},
    {kPSDLab, 0, 8, 4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ, VIPS_INTERPRETATION_LAB,
     _depth8LineLab},
    {kPSDGray16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_GREY16,
     _depth16Line},
    {kPSDRGB16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_RGB16,
     _depth16Line},
    {kPSDLab16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LABS,
     _depth16LineLab},
    {kPSDCMYK16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_CMYK,
     _depth16Line},
    {kPSDMultichannel16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE,
     VIPS_INTERPRETATION_MULTIBAND, _depth16Line},
    {kPSDDuotone16, 0, 16, 0, VIPS_FORMAT_USHORT, VIPS_CODING_NONE,
     VIPS_INTERPRETATION_MULTIBAND, _depth16Line},
    {kPSDRGB32, 0, 32, 0, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB,
     _depth32fLine},
    {kPSDGray32, 0, 32, 0, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_B_W,
     _depth32fLine},
};

// The first row with the code wins; an unknown mode gives null. The pointer is into a static
// table, so it stays valid.
const Layout* _layout(int16_t code)
{
    for (const Layout& l : kLayouts)
        if (l.code == code)
            return &l;
    return nullptr;
}

// A missing or unreadable profile is not an error: the image then simply has no
// "qor-icc-checksum".
void _profile(ReadPsd& s, VipsImage* out)
{
    int64_t size = 0;
    // The first call, without a buffer, only asks for the size; the second one fetches the bytes.
    if (PSDGetEmbeddedProfile(&s.info, &size, nullptr) != 0 || size <= 0)
        return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (PSDGetEmbeddedProfile(&s.info, &size, bytes.data()) != 0)
        return;
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(size));
    if (!profile)
        return;
    // The image carries only the checksum, and the PNG saver later looks the profile up in the
    // cache by that number. The lock is therefore taken before this handle is closed.
    qorCMM_LockProfile(profile, 1);
    vips_image_set_int(out, "qor-icc-checksum", int(qorCMM_ChecksumProfile(profile)));
    qorCMM_CloseProfile(&profile);
}

void _channelMap(const ReadPsd& s, VipsImage* out)
{
    qorTypes::TChannelMap map;
    // The struct is stored as raw bytes, so everything not assigned below is cleared first,
    // padding included.
    std::memset(&map, 0, sizeof map);
    // Each mask is widened with its sign: -1 becomes 64 set bits, and 0x80000000 becomes
    // 0xFFFFFFFF80000000.
    for (int i = 0; i < qorTypes::TChannelMap::kGroups; ++i)
        map.groups[i] = uint64_t(int64_t(int32_t(s.info.channelInfo.masks[i])));
    vips_image_set_blob_copy(out, "photoshop-channel-map", &map, sizeof map);
}

// Needs a record that _getDirectory has filled. Serves both the header read and the pixel read, so
// both describe the image in the same way.
int _parseHeader(ReadPsd& s, VipsImage* out)
{
    const PSDFileInfo& info = s.info;
    const Layout* layout = _layout(info.mode);
    if (!layout) {
        vips_error(kDomain, "unsupported image format %d", int(info.mode));
        return -1;
    }
    // Fewer than 3 channels cannot make LabQ, since _depth8LineLab converts only when channel 2
    // arrives.
    if (info.depth != layout->depth || info.channels < 1 ||
        (layout->channels && info.channels != layout->channels) ||
        (layout->coding == VIPS_CODING_LABQ && info.channels < 3))
        return -1;
    // The limits come before vips_image_init_fields, as libvips holds dimensions as int and caps
    // them at VIPS_MAX_COORD.
    if (info.columns < 1 || info.rows < 1 || info.columns > VIPS_MAX_COORD ||
        info.rows > VIPS_MAX_COORD) {
        vips_error(kDomain, "%s", "bad image dimensions");
        return -1;
    }
    s.line = layout->line;
    // A fixed count from the table wins; otherwise each channel becomes a band, so an RGB file
    // with 4 channels gives 4 bands.
    s.bands = layout->bands ? layout->bands : info.channels;
    s.channelsRead = layout->coding == VIPS_CODING_LABQ ? 3 : info.channels;
    s.format = layout->format;
    s.sampleBytes = vips_format_sizeof(layout->format);
    // The resolutions are divided by 25.4 because libvips wants pixels per millimetre: 300 becomes
    // about 11.811, rounded to single precision.
    vips_image_init_fields(out, info.columns, info.rows, s.bands, layout->format, layout->coding,
                           layout->interpretation, double(float(info.hRes / 25.4)),
                           double(float(info.vRes / 25.4)));
    _profile(s, out);
    if (info.rsrc)
        vips_image_set_blob_copy(out, "photoshop-resources-data", info.rsrc,
                                 size_t(info.rsrcLength));
    _channelMap(s, out);
    return vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr);
}

// Opens, locks where the volume allows it, and reads up to the rows; the failure's code.
int _getDirectory(ReadPsd& s)
{
    int result = PSDReadPrepare(&s.info, s.filename.c_str());
    if (result) {
        vips_error(kDomain, "unable to open \"%s\" for input", s.filename.c_str());
        return result;
    }
    // 0 means that the volume supports locks; elsewhere the file is read without one. The lock is
    // taken before PSDReadStart, so the header is already read under it.
    if (qor_file_can_lock(s.filename.c_str()) == 0) {
        result = qor_file_read_lock(fileno(s.info.file), qor_psd_lock_retries);
        if (result) {
            // No lock is held at this point, so closing the record is enough.
            PSDReadFinish(&s.info);
            return result;
        }
        s.locked = true;
    }
    result = PSDReadStart(&s.info);
    if (result)
        s.Finish();
    return result;
}

// ---- pixels --------------------------------------------------------------------------------

int _generateBody(VipsRegion* region, ReadPsd& s)
{
    // Rows are written from column 0, which fits because the cache asks for tiles of the full
    // image width.
    const VipsRect& r = region->valid;
    int64_t length = s.info.rowBytes;
    // Row by row, every channel of a row in turn: the row being filled stays in the processor's
    // cache while its channels are spread into it.
    for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y)
        for (int c = 0; c < s.channelsRead; ++c) {
            // The first failed row ends the strip; _generate then blacks out the whole region,
            // including the rows already decoded.
            const int result = PSDReadRow(&s.info, uint32_t(y), int16_t(c), s.row.data(), &length);
            if (result) {
                vips_error(kDomain, "read error %d at row %d of channel %d", result, y, c);
                return result;
            }
            s.line(reinterpret_cast<uint8_t*>(VIPS_REGION_ADDR(region, 0, y)), s.row.data(),
                   r.width, c, s);
        }
    return 0;
}

// A failed strip is left black, never unset: libvips 8.14 can lose the failure on its way up.
int _generate(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    auto& s = *static_cast<ReadPsd*>(a);
    if (!qor_guarded<int>(-1, kDomain, [&] { return _generateBody(region, s); }))
        return 0;
    vips_region_black(region);
    // Atomic because strips may be generated on worker threads while _write reads the flag from
    // its own.
    g_atomic_int_set(&s.failed, 1);
    return -1;
}

// libvips' thread pool can report a write as done while one of its strips fails: once the
// pixels are written, the strips' own record decides.
int _write(VipsImage* cached, ReadPsd& s, VipsImage* out)
{
    // If out is still partial, no pixels have been computed yet, so the flag says nothing and the
    // result of vips_image_write stands. Otherwise a set flag turns a reported success into -1.
    const int result = vips_image_write(cached, out);
    if (result || vips_image_ispartial(out) || !g_atomic_int_get(&s.failed))
        return result;
    return -1;
}

// Handler for the raw image's "close" signal; deleting the record also unlocks and closes the
// file.
void _destroy(VipsImage*, void* state)
{
    delete static_cast<ReadPsd*>(state);
}

// Joins the source to out: raw gets the generator, a tile cache reads raw, and out is written from
// the cache. raw must already have been set up by _parseHeader.
int _cache(ReadPsd& s, VipsImage* raw, VipsImage* out)
{
    const int64_t budget = qor_codecs_budget();
    const int64_t width = s.info.columns;
    int64_t tileHeight = kStripHeight;
    // Whole strips that fit the budget: 3 bands, a width of 1000 and a budget of 10,000,000 give
    // 26. The result is 0 when the budget is below a single strip.
    int64_t tiles = budget / (int64_t(s.bands) * width * kStripHeight);
    if (tiles == 0) {
        // One tile, as many rows as the budget holds, in whole strips.
        const int64_t rows = budget / (int64_t(s.bands) * width * int64_t(s.sampleBytes));
        tileHeight = std::max<int64_t>(kStripHeight,
                                       (rows + kStripHeight - 1) / kStripHeight * kStripHeight);
        // A low image needs no more than its own height: 50 rows make one tile of 50 rows.
        tileHeight = std::min<int64_t>(tileHeight, s.info.rows);
        tiles = 1;
    }
    tiles = std::min(tiles, kMaxCachedTiles);
    // The image is read once from top to bottom (a random load goes to memory first): past
    // the strips that two of libvips' buffers span, and some slack, a tile is never asked for
    // again, and each further one would only be fresh memory to fill.
    int tileWidthHint = 0, tileHeightHint = 0, lines = 0;
    vips_get_tile_size(raw, &tileWidthHint, &tileHeightHint, &lines);
    // The inner division rounds up. With 256 lines and tiles of 128 rows this is 3 * (1 + 2) = 9,
    // so the 26 tiles a budget might allow shrink to 9.
    tiles = std::min(tiles, 3 * (1 + (int64_t(lines) + tileHeight - 1) / tileHeight));
    // Sized before the generator is attached, because every strip reads into it. rowBytes is
    // available once the header has been read.
    s.row.assign(size_t(s.info.rowBytes), 0);
    // Only registers the callback, since raw is a partial image; no row is read until the cache
    // asks for one.
    if (vips_image_generate(raw, nullptr, _generate, nullptr, &s, nullptr))
        return -1;
    VipsImage* cached = nullptr;
    // Full-width tiles give _generateBody whole rows. With "threaded" FALSE one thread at a time
    // computes tiles, which the shared row buffer and the single open file depend on; "persistent"
    // keeps the tiles between evaluations.
    if (vips_tilecache(raw, &cached, "tile_width", int(width), "tile_height", int(tileHeight),
                       "max_tiles", int(tiles), "access", VIPS_ACCESS_RANDOM, "threaded", FALSE,
                       "persistent", TRUE, nullptr))
        return -1;
    const int result = _write(cached, s, out);
    // A lazy out holds its own reference to the cached image, so only the local one ends here.
    g_object_unref(cached);
    return result;
}

} // namespace

int qorvips__psd_read_header(const char* filename, VipsImage* out)
{
    return qor_guarded(-1, kDomain, [&] {
        // Lives on the stack, so the file and lock are released on every way out; nothing in out
        // refers back to it.
        ReadPsd s;
        s.filename = filename;
        const int code = _getDirectory(s);
        if (code) {
            vips_error(kDomain, "PSD file header read error %d", code);
            return -1;
        }
        const int result = _parseHeader(s, out);
        s.Finish();
        return result;
    });
}

int qorvips__psd_read(const char* filename, VipsImage* out)
{
    VipsImage* raw = vips_image_new();
    const int result = qor_guarded(-1, kDomain, [&] {
        auto* s = new ReadPsd;
        // Connected straight after the allocation, so from here on the raw image owns the record
        // and each failure below frees it through the unref at the end.
        g_signal_connect(raw, "close", G_CALLBACK(_destroy), s);
        s->filename = filename;
        if (_getDirectory(*s)) {
            vips_error("psd2vips", "%s", "PSD error");
            return -1;
        }
        // The cache is built only if the header was accepted, as it divides by the band count and
        // width set there.
        return _parseHeader(*s, raw) || _cache(*s, raw, out) ? -1 : 0;
    });
    // After a failure this closes raw and deletes the record. After a lazy success the pipeline
    // behind out still refers to raw, so the file stays open until that is released.
    g_object_unref(raw);
    return result;
}

int qorvips__ispsd(const char* filename)
{
    return PSDIsValid(filename);
}

int qorvips__ispsdonebit(const char* filename)
{
    // Reads the header under the same lock as a load; the record's destructor then closes the
    // file.
    return qor_guarded(-1, kDomain, [&] {
        ReadPsd s;
        s.filename = filename;
        const int code = _getDirectory(s);
        if (code) {
            vips_error(kDomain, "PSD file header read error %d", code);
            return code;
        }
        return s.info.depth == 1 ? 1 : 0;
    });
}

extern "C" int qor_ispsd(const char* filename)
{
    return PSDIsValid(filename);
}

// ---- the loader class ----------------------------------------------------------------------

extern "C" {

// The parent instance must come first, because libvips passes a VipsForeignLoad pointer that the
// methods cast to this type.
typedef struct _VipsForeignLoadPsd
{
    VipsForeignLoad parent_object;
    char* filename;
} VipsForeignLoadPsd;

typedef VipsForeignLoadClass VipsForeignLoadPsdClass;

G_DEFINE_TYPE(VipsForeignLoadPsd, vips_foreign_load_psd, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_psd_flags_filename(const char*)
{
    return VIPS_FOREIGN_SEQUENTIAL;
}

// Tells libvips that pixels are to be read from top to bottom. The answer is the same for every
// file and agrees with the variant that takes a filename.
static VipsForeignFlags vips_foreign_load_psd_flags(VipsForeignLoad*)
{
    return VIPS_FOREIGN_SEQUENTIAL;
}

// Lets libvips recognise a file by its content rather than by its suffix.
static gboolean vips_foreign_load_psd_is_a(const char* filename)
{
    return qor_ispsd(filename);
}

// Fills only the fields and metadata of load->out; the file is closed again and reopened by the
// load method when pixels are needed.
static int vips_foreign_load_psd_header(VipsForeignLoad* load)
{
    auto* psd = reinterpret_cast<VipsForeignLoadPsd*>(load);
    return qorvips__psd_read_header(psd->filename, load->out) ? -1 : 0;
}

// Fills load->real, which must match the header given earlier; both go through _parseHeader.
static int vips_foreign_load_psd_load(VipsForeignLoad* load)
{
    auto* psd = reinterpret_cast<VipsForeignLoadPsd*>(load);
    return qorvips__psd_read(psd->filename, load->real) ? -1 : 0;
}

// A load made random by its caller goes to memory, never to a disc temporary. A sequential
// one stays lazy: libvips 8.14 would decode it whole into memory when "memory" is set.
static int vips_foreign_load_psd_build(VipsObject* object)
{
    VipsForeignLoad* load = reinterpret_cast<VipsForeignLoad*>(object);
    // Has to be set before the parent's build, which acts on it. Properties are already assigned
    // by now, so a caller's own choice of access is seen here.
    if (load->access == VIPS_ACCESS_RANDOM)
        load->memory = TRUE;
    return VIPS_OBJECT_CLASS(vips_foreign_load_psd_parent_class)->build(object);
}

static const char* vips_foreign_psd_suffs[] = {".psd", ".psb", nullptr};

static void vips_foreign_load_psd_class_init(VipsForeignLoadPsdClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "psdload";
    object_class->description = "load psd from file";
    object_class->build = vips_foreign_load_psd_build;
    foreign_class->suffs = vips_foreign_psd_suffs;
    // Ranks this loader before any left at the default priority of 0 when several recognise the
    // same file.
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_psd_is_a;
    klass->get_flags_filename = vips_foreign_load_psd_flags_filename;
    klass->get_flags = vips_foreign_load_psd_flags;
    klass->header = vips_foreign_load_psd_header;
    klass->load = vips_foreign_load_psd_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadPsd, filename),
                    nullptr);
}

// Runs before the caller's properties are applied, so this is a default that an explicit "access"
// still overrides.
static void vips_foreign_load_psd_init(VipsForeignLoadPsd* psd)
{
    // Always read lazily, strip by strip.
    reinterpret_cast<VipsForeignLoad*>(psd)->access = VIPS_ACCESS_SEQUENTIAL;
}

} // extern "C"
