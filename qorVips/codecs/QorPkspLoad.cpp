// QorPkspLoad.cpp (qorVips codecs)
// PKSP files: the header, then 128-row strips of every channel decoded from the channel's
// JPEG stream by a scanline decoder that goes on where the last strip ended, interleaved
// inverted, behind a tile cache. The loader class "qorpkspload" and the vips-7 format "pksp"
// share the reader.

#include "QorPksp.h"

#include "QorCodecs.h"
#include "QorCodecsGuard.h"
#include "QorFormat.h"
#include "QorImageName.h"

#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <vips/vips.h>
#include <vips/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{

const char* const kDomain = "qor_pksp2vips";
const int kHeaderSize = 1280;
const int kMaxChannels = 16;
const int kStripHeight = 128;
const int kLockRetries = 30;

// Header failures beyond a short read (1) and the lock's error number.
enum HeaderError
{
    kShortRead = 1,
    kBadChannels = 2,
    kBadRectangle = 3,
    kStreamOutside = 4,
    kBadStream = 5
};

struct PkspHeader
{
    char signature[4];
    int16_t top, left, bottom, right;
    int32_t xres, yres;
    int16_t channels;
    int32_t offset[kMaxChannels];
    int32_t length[kMaxChannels];
};

// A channel's scanline decoder: it goes on from the last row it gave, and starts again only
// for a strip above that row. libjpeg leaves by longjmp, so the decoder is plain data.
struct Decoder
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool started;
    int nextRow;
};

struct Channel
{
    std::vector<unsigned char> stream;
    bool ready = false;
    int width = 0, height = 0, subsampling = 0;
    Decoder* decoder = nullptr;
};

void _jpegExit(j_common_ptr info)
{
    auto* d = reinterpret_cast<Decoder*>(info->client_data);
    info->err->format_message(info, d->message);
    longjmp(d->jump, 1);
}

// Corrupt-data warnings leave grey rows, as TurboJPEG's decoder does by default.
void _jpegQuiet(j_common_ptr) {}

Decoder* _newDecoder()
{
    auto* d = static_cast<Decoder*>(std::calloc(1, sizeof(Decoder)));
    if (!d)
        return nullptr;
    d->info.err = jpeg_std_error(&d->error);
    d->error.error_exit = _jpegExit;
    d->error.output_message = _jpegQuiet;
    d->info.client_data = d;
    if (setjmp(d->jump)) {
        std::free(d);
        return nullptr;
    }
    jpeg_create_decompress(&d->info);
    return d;
}

void _freeDecoder(Decoder* d)
{
    if (!d)
        return;
    jpeg_destroy_decompress(&d->info);
    std::free(d);
}

// Reads the stream's header and starts decompressing it as 8-bit grey at row 0; 0, or -1 with
// the decoder's message.
int _startStream(Decoder* d, const unsigned char* stream, unsigned long size)
{
    if (setjmp(d->jump))
        return -1;
    jpeg_mem_src(&d->info, stream, size);
    jpeg_read_header(&d->info, TRUE);
    d->info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d->info);
    d->started = true;
    d->nextRow = 0;
    return 0;
}

// Rows top to top + rows - 1 of the stream, 8-bit grey, width bytes apart; 0 or -1 with the
// decoder's message.
int _decodeRows(Decoder* d, const unsigned char* stream, unsigned long size, int top, int rows,
    unsigned char* out, int width)
{
    if (d->started && top < d->nextRow) {
        jpeg_abort_decompress(&d->info);
        d->started = false;
    }
    if (!d->started && _startStream(d, stream, size))
        return -1;
    if (setjmp(d->jump))
        return -1;
    if (top > d->nextRow)
        d->nextRow += int(jpeg_skip_scanlines(&d->info, JDIMENSION(top - d->nextRow)));
    for (int y = 0; y < rows; ++y) {
        JSAMPROW row = out + size_t(y) * size_t(width);
        if (jpeg_read_scanlines(&d->info, &row, 1) != 1) {
            std::snprintf(d->message, sizeof d->message, "%s", "short JPEG stream");
            return -1;
        }
        ++d->nextRow;
    }
    return 0;
}

struct ReadPksp
{
    std::string filename;
    VipsImage* out = nullptr;
    int fd = -1;
    bool locked = false;
    PkspHeader header{};
    int width = 0, height = 0;
    int tileWidth = 0, tileHeight = kStripHeight;
    std::mutex lock;
    Channel channels[kMaxChannels];
    gint failed = 0;        // a strip failed

    ~ReadPksp()
    {
        for (Channel& c : channels)
            _freeDecoder(c.decoder);
        if (fd >= 0) {
            if (locked)
                qor_file_rdwr_unlock(fd);
            close(fd);
        }
    }
};

int16_t _int16(const unsigned char* p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}

int32_t _int32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

bool _readAll(int fd, void* data, size_t size, off_t offset)
{
    auto* p = static_cast<unsigned char*>(data);
    while (size) {
        const ssize_t n = pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, size -= size_t(n), offset += n;
    }
    return true;
}

int _parseHeader(ReadPksp& s, const unsigned char* b, int64_t fileSize)
{
    PkspHeader& h = s.header;
    std::memcpy(h.signature, b, 4);
    h.top = _int16(b + 6), h.left = _int16(b + 8);
    h.bottom = _int16(b + 10), h.right = _int16(b + 12);
    h.xres = _int32(b + 14), h.yres = _int32(b + 18);
    h.channels = _int16(b + 22);
    if (h.channels < 1 || h.channels > kMaxChannels)
        return kBadChannels;
    if (h.right <= h.left || h.bottom <= h.top)
        return kBadRectangle;
    for (int i = 0; i < h.channels; ++i) {
        const unsigned char* record = b + 24 + 72 * i;
        h.offset[i] = _int32(record + 64);
        h.length[i] = _int32(record + 68);
        if (h.offset[i] < 0 || h.length[i] <= 0 ||
            int64_t(h.offset[i]) + h.length[i] > fileSize)
            return kStreamOutside;
    }
    s.width = h.right - h.left;
    s.height = h.bottom - h.top;
    s.tileWidth = s.width;
    return 0;
}

// Opens, share-locks where locks are taken, reads and checks the header; 0 or a failure code.
int _getDirectory(ReadPksp& s)
{
    s.fd = open(s.filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) {
        vips_error(kDomain, "unable to open \"%s\" for input", s.filename.c_str());
        return 1;
    }
    posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (qor_file_can_lock(s.filename.c_str()) == 0) {
        if (const int error = qor_file_read_lock(s.fd, kLockRetries)) {
            close(s.fd);
            s.fd = -1;
            return error;
        }
        s.locked = true;
    }
    unsigned char bytes[kHeaderSize];
    struct stat info;
    if (fstat(s.fd, &info) || !_readAll(s.fd, bytes, kHeaderSize, 0)) {
        if (s.locked)
            qor_file_rdwr_unlock(s.fd);
        s.locked = false;
        close(s.fd);
        s.fd = -1;
        return kShortRead;
    }
    return _parseHeader(s, bytes, int64_t(info.st_size));
}

void _closeState(VipsImage*, void* state)
{
    delete static_cast<ReadPksp*>(state);
}

ReadPksp* _newState(const char* filename, VipsImage* out)
{
    auto* s = new ReadPksp;
    s->filename = QorImageName(filename).file();
    s->out = out;
    g_signal_connect(out, "close", G_CALLBACK(_closeState), s);
    return s;
}

// ---- strips ----------------------------------------------------------------------------------

// First use of a channel: its stream in memory, the plane's geometry and a decoder started on
// the stream.
int _prepareChannel(ReadPksp& s, int c)
{
    Channel& ch = s.channels[c];
    if (ch.ready)
        return 0;
    ch.stream.resize(size_t(s.header.length[c]));
    if (!_readAll(s.fd, ch.stream.data(), ch.stream.size(), s.header.offset[c])) {
        vips_error(kDomain, "channel %d: short read", c);
        return 1;
    }
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        vips_error(kDomain, "%s", tjGetErrorStr2(nullptr));
        return -4;
    }
    int colourspace = 0;
    const int failed = tjDecompressHeader3(handle, ch.stream.data(), ch.stream.size(), &ch.width,
                                           &ch.height, &ch.subsampling, &colourspace);
    if (failed)
        vips_error(kDomain, "channel %d: %s", c, tjGetErrorStr2(handle));
    tjDestroy(handle);
    if (failed)
        return -1;
    // The decode buffers are sized from the image: another plane size cannot be decoded.
    if (ch.width != s.width || ch.height != s.height) {
        vips_error(kDomain, "channel %d: plane %d x %d differs from the image %d x %d", c,
                   ch.width, ch.height, s.width, s.height);
        return -1;
    }
    _freeDecoder(ch.decoder);
    if (!(ch.decoder = _newDecoder())) {
        vips_error(kDomain, "%s", "out of memory");
        return -4;
    }
    // Tables and scans that libjpeg refuses show here, before any strip is asked for.
    if (_startStream(ch.decoder, ch.stream.data(), ch.stream.size())) {
        vips_error(kDomain, "channel %d: %s", c, ch.decoder->message);
        return -1;
    }
    ch.ready = true;
    return 0;
}

// Drops what the channels hold; a later strip prepares them again.
void _releaseChannels(ReadPksp& s)
{
    for (Channel& ch : s.channels) {
        _freeDecoder(ch.decoder);
        ch.decoder = nullptr;
        std::vector<unsigned char>().swap(ch.stream);
        ch.ready = false;
    }
}

// The header, and every channel's stream checked as far as it can be without decoding rows:
// libvips 8.14's thread pool can abort the process when regions fail while it runs, so a file
// whose strips cannot decode fails here, once. The streams stay prepared when keep is set.
int _header(ReadPksp& s, VipsImage* out, bool keep)
{
    int code = _getDirectory(s);
    for (int c = 0; !code && c < s.header.channels; ++c)
        if (_prepareChannel(s, c))
            code = kBadStream;
    if (!keep || code)
        _releaseChannels(s);
    if (code) {
        vips_error(kDomain, "PKSP file header read error %d", code);
        return code;
    }
    vips_image_init_fields(out, s.width, s.height, s.header.channels, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND,
                           float(s.header.xres / 65536.0 / 25.4),
                           float(s.header.yres / 65536.0 / 25.4));
    out->Bbits = 8;
    return 0;
}

// The strip of channel c starting at row top, decoded into decoded (width x rows bytes).
int _decodeStrip(ReadPksp& s, int c, int top, int rows, unsigned char* decoded)
{
    Channel& ch = s.channels[c];
    if (_decodeRows(ch.decoder, ch.stream.data(), ch.stream.size(), top, rows, decoded,
                    ch.width)) {
        vips_error(kDomain, "channel %d: %s", c, ch.decoder->message);
        // The next strip starts the stream again.
        jpeg_abort_decompress(&ch.decoder->info);
        ch.decoder->started = false;
        return -1;
    }
    return 0;
}

// Every band-th byte of the region's rows from the decoded strip, inverted.
void _lines(VipsRegion* region, int c, int stripTop, int rows, const unsigned char* decoded,
    int width)
{
    const VipsRect& r = region->valid;
    const int bands = region->im->Bands;
    const int first = std::max(r.top, stripTop);
    const int last = std::min(VIPS_RECT_BOTTOM(&r), stripTop + rows);
    for (int y = first; y < last; ++y) {
        const unsigned char* in = decoded + size_t(y - stripTop) * size_t(width) + r.left;
        VipsPel* out = VIPS_REGION_ADDR(region, r.left, y) + c;
        for (int x = 0; x < r.width; ++x, out += bands)
            *out = VipsPel(255 - in[x]);
    }
}

int _fillBody(VipsRegion* region, unsigned char* decoded, ReadPksp& s)
{
    const VipsRect& r = region->valid;
    for (int top = r.top / kStripHeight * kStripHeight; top < VIPS_RECT_BOTTOM(&r);
         top += kStripHeight) {
        const int rows = std::min(kStripHeight, s.height - top);
        for (int c = 0; c < s.header.channels; ++c) {
            {
                std::lock_guard<std::mutex> guard(s.lock);
                if (const int code = _prepareChannel(s, c))
                    return code;
                if (const int code = _decodeStrip(s, c, top, rows, decoded))
                    return code;
            }
            _lines(region, c, top, rows, decoded, s.width);
        }
    }
    return 0;
}

// A failed region is left black, never unset: libvips 8.14 can lose the failure on its way up.
int _fill(VipsRegion* region, void* seq, void* a, void*, gboolean*)
{
    auto& s = *static_cast<ReadPksp*>(a);
    if (!qor_guarded(-1, kDomain,
                     [&] { return _fillBody(region, static_cast<unsigned char*>(seq), s); }))
        return 0;
    vips_region_black(region);
    g_atomic_int_set(&s.failed, 1);
    return -1;
}

void* _start(VipsImage*, void* a, void*)
{
    const auto& s = *static_cast<const ReadPksp*>(a);
    return g_try_malloc(size_t(kStripHeight) * 4 * size_t(s.width));
}

int _stop(void* seq, void*, void*)
{
    g_free(seq);
    return 0;
}

int _load(ReadPksp* s, VipsImage* cache, VipsImage* out)
{
    if (_header(*s, cache, true) ||
        vips_image_pipelinev(cache, VIPS_DEMAND_STYLE_SMALLTILE, nullptr) ||
        vips_image_generate(cache, _start, _fill, _stop, s, nullptr))
        return -1;
    const int tiles = qor_pksp_cache_tiles(s->width, s->height, cache->Bands, qor_codecs_budget());
    VipsImage* cached = nullptr;
    if (vips_tilecache(cache, &cached, "tile_width", s->tileWidth, "tile_height", s->tileHeight,
                       "max_tiles", tiles, "threaded", FALSE, "persistent", TRUE, nullptr))
        return -1;
    // libvips' thread pool can report a write as done while one of its strips fails: once the
    // pixels are written, the strips' own record decides.
    int result = vips_image_write(cached, out);
    if (!result && !vips_image_ispartial(out) && g_atomic_int_get(&s->failed))
        result = -1;
    g_object_unref(cached);
    return result;
}

} // namespace

bool qor_ispksp(const char* path)
{
    char mark[4] = {0, 0, 0, 0};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = _readAll(fd, mark, 4, 0);
    close(fd);
    return read && (!std::memcmp(mark, "PkSp", 4) || !std::memcmp(mark, "IBms", 4));
}

int qor_pksp_cache_tiles(int width, int height, int bands, int64_t budget)
{
    const double whole = double(width) * double(height) * double(bands);
    const double size = std::min(double(budget), whole);
    const double tile = double(width) * kStripHeight * bands;
    const double n = std::round(size / tile);
    const double tiles = size < double(budget) ? n + 1 : std::floor((n + 1) / 2);
    return int(std::min(std::max(tiles, 4.0), double(INT32_MAX)));
}

int qor_pksp2vips_header(const char* filename, VipsImage* out)
{
    return qor_guarded(-1, kDomain, [&] { return _header(*_newState(filename, out), out, false); });
}

int qor_pksp2vips(const char* filename, VipsImage* out)
{
    VipsImage* cache = vips_image_new();
    const int result = qor_guarded(-1, kDomain, [&] {
        return _load(_newState(filename, cache), cache, out) ? -1 : 0;
    });
    g_object_unref(cache);
    return result;
}

// ---- the loader class and the vips-7 format ------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorPksp
{
    VipsForeignLoad parent_object;
    char* filename;
} VipsForeignLoadQorPksp;

typedef VipsForeignLoadClass VipsForeignLoadQorPkspClass;

G_DEFINE_TYPE(VipsForeignLoadQorPksp, vips_foreign_load_qor_pksp, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_qor_pksp_flags_filename(const char*)
{
    return VIPS_FOREIGN_PARTIAL;
}

static VipsForeignFlags vips_foreign_load_qor_pksp_flags(VipsForeignLoad*)
{
    return VIPS_FOREIGN_PARTIAL;
}

static gboolean vips_foreign_load_qor_pksp_is_a(const char* filename)
{
    return qor_ispksp(filename);
}

static int vips_foreign_load_qor_pksp_header(VipsForeignLoad* load)
{
    auto* pksp = reinterpret_cast<VipsForeignLoadQorPksp*>(load);
    return qor_pksp2vips_header(pksp->filename, load->out) ? -1 : 0;
}

static int vips_foreign_load_qor_pksp_load(VipsForeignLoad* load)
{
    auto* pksp = reinterpret_cast<VipsForeignLoadQorPksp*>(load);
    return qor_pksp2vips(pksp->filename, load->real) ? -1 : 0;
}

static const char* vips_foreign_qor_pksp_suffs[] = {".pksp", nullptr};

static void vips_foreign_load_qor_pksp_class_init(VipsForeignLoadQorPkspClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpkspload";
    object_class->description = "load pksp from file";
    foreign_class->suffs = vips_foreign_qor_pksp_suffs;
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_qor_pksp_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_pksp_flags_filename;
    klass->get_flags = vips_foreign_load_qor_pksp_flags;
    klass->header = vips_foreign_load_qor_pksp_header;
    klass->load = vips_foreign_load_qor_pksp_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorPksp, filename), nullptr);
}

static void vips_foreign_load_qor_pksp_init(VipsForeignLoadQorPksp*) {}

typedef VipsFormat VipsFormatPksp;
typedef VipsFormatClass VipsFormatPkspClass;

G_DEFINE_TYPE(VipsFormatPksp, vips_format_pksp, VIPS_TYPE_FORMAT)

static gboolean vips_format_pksp_is_a(const char* filename)
{
    return qor_ispksp(QorImageName(filename).file().c_str());
}

static void vips_format_pksp_class_init(VipsFormatPkspClass* format)
{
    auto* object = reinterpret_cast<VipsObjectClass*>(format);
    object->nickname = "pksp";
    object->description = "PKSP";
    format->is_a = vips_format_pksp_is_a;
    format->header = qor_pksp2vips_header;
    format->load = qor_pksp2vips;
    format->priority = 1;
    format->suffs = vips_foreign_qor_pksp_suffs;
}

static void vips_format_pksp_init(VipsFormatPksp*) {}

} // extern "C"
