// QorPdfLoad.cpp (qorVips codecs)
// PDF, PostScript, EPS and AI pages through the PDF library: one renderer per read, its page
// described as an image whose 16-row strips are read from the renderer behind a tile cache.

#include "QorCodecs.h"
#include "QorCodecsGuard.h"
#include "QorPdf.h"

#include "qorCMM.h"

#include <vips/vips.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <list>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char* const kDomain = "qor_pdf2vips";
const int kStripHeight = 16;
const int kModelCMYK = 1;
const int kModelMC = 2;

using Converter = void (*)(VipsPel* dst, const uint8_t* src, int pixels, int bands, bool invert);

template <class T>
void convert(VipsPel* dst, const uint8_t* src, int pixels, int bands, bool invert)
{
    const size_t bytes = size_t(pixels) * size_t(bands) * sizeof(T);
    if (!invert) {
        std::memcpy(dst, src, bytes);
        return;
    }
    for (size_t i = 0; i < bytes; ++i)
        dst[i] = VipsPel(src[i] ^ 0xFF);
}

struct ReadPdf
{
    std::string filename;
    std::string settings;
    bool hasSettings = false;
    int page = 0;
    const QorPdfFunctions* pdf = nullptr;
    qorPDF_RENDERER* renderer = nullptr;
    int model = 0, channels = 0, bits = 0, width = 0, height = 0;
    float resX = 0, resY = 0;
    size_t rowBytes = 0;
    Converter converter = nullptr;
    bool invert = false;
    int* failed = nullptr;      // the page's flag: a failed strip fails the read
};

void _closeState(VipsImage*, ReadPdf* s)
{
    if (s->renderer)
        s->pdf->closeRenderer(&s->renderer);
    delete s;
}

ReadPdf* _newState(const char* filename, VipsImage* out, int page, const char* settings)
{
    auto* s = new ReadPdf;
    s->filename = filename;
    s->hasSettings = settings != nullptr;
    s->settings = settings ? settings : "";
    s->page = page;
    g_signal_connect(out, "close", G_CALLBACK(_closeState), s);
    return s;
}

int _renderer(ReadPdf& s)
{
    s.pdf = qor_pdf_library();
    if (!s.pdf) {
        vips_error(kDomain, "%s: PDF and PostScript sources are not supported here: the PDF "
                   "library is missing", s.filename.c_str());
        return -1;
    }
    // A file the library refuses, with its reason, is the reason alone: whoever opened the
    // file names it once, in front.
    if (!s.pdf->isValid(s.filename.c_str())) {
        const char* why = s.pdf->lastFailure ? s.pdf->lastFailure() : nullptr;
        vips_error(nullptr, "refused by the PDF library: %s",
                   why && *why ? why : "not a PDF or PostScript document it can draw");
        return -1;
    }
    s.renderer = s.pdf->createRenderer(s.filename.c_str(),
                                       s.hasSettings ? s.settings.c_str() : nullptr, s.page);
    // So is a renderer refused for a reason (a page past the last, a PostScript file that does
    // not convert).
    const char* why = !s.renderer && s.pdf->lastFailure ? s.pdf->lastFailure() : nullptr;
    if (why && *why) {
        vips_error(nullptr, "%s", why);
        return -1;
    }
    if (!s.renderer) {
        vips_error(kDomain, "can't create renderer - %s - %s - %d - %d ", s.filename.c_str(),
                   s.settings.c_str(), s.page, 0);
        vips_error(kDomain, "PDF file header read error %d %s %s", -1, s.filename.c_str(),
                   s.settings.c_str());
        return -1;
    }
    s.pdf->getSizes(s.renderer, &s.model, &s.channels, &s.bits, &s.resX, &s.resY, &s.width,
                    &s.height, &s.rowBytes);
    return 0;
}

// CMYK and multichannel pages hold ink: inverted into the pipeline's convention.
int _header(ReadPdf& s, VipsImage* out)
{
    VipsBandFormat format;
    if (s.bits == 8) {
        format = VIPS_FORMAT_UCHAR;
        s.converter = convert<uint8_t>;
    }
    else if (s.bits == 16) {
        format = VIPS_FORMAT_USHORT;
        s.converter = convert<uint16_t>;
    }
    else {
        vips_error(kDomain, "unsupported bits per component %d", s.bits);
        return -1;
    }
    if (s.width <= 0 || s.height <= 0 || s.channels <= 0) {
        vips_error(kDomain, "empty page %d x %d", s.width, s.height);
        return -1;
    }
    const VipsInterpretation type = s.model == kModelCMYK ? VIPS_INTERPRETATION_CMYK
                                  : s.model == kModelMC ? VIPS_INTERPRETATION_MULTIBAND
                                                        : VIPS_INTERPRETATION_RGB;
    s.invert = type != VIPS_INTERPRETATION_RGB;
    vips_image_init_fields(out, s.width, s.height, s.channels, format, VIPS_CODING_NONE, type,
                           double(float(s.resX / 25.4f)), double(float(s.resY / 25.4f)));
    return 0;
}

int _fillBody(VipsRegion* region, uint8_t* strip, ReadPdf& s)
{
    const VipsRect& r = region->valid;
    g_assert(r.left == 0 && r.width == s.width && VIPS_RECT_BOTTOM(&r) <= s.height);
    if (!s.renderer)
        return -1;
    const size_t pixelBytes = size_t(s.channels) * size_t(s.bits / 8);
    for (int y = r.top / kStripHeight * kStripHeight; y < VIPS_RECT_BOTTOM(&r);
         y += kStripHeight) {
        const int rows = std::min(kStripHeight, s.height - y);
        if (s.pdf->getRect(s.renderer, 0, y, s.width, rows, strip))
            return -1;
        const int first = std::max(r.top, y), last = std::min(VIPS_RECT_BOTTOM(&r), y + rows);
        for (int row = first; row < last; ++row)
            s.converter(VIPS_REGION_ADDR(region, 0, row),
                        strip + size_t(row - y) * size_t(s.width) * pixelBytes, r.width,
                        s.channels, s.invert);
    }
    return 0;
}

// A failed strip is left black, never unset, and fails the read.
int _fill(VipsRegion* region, void* seq, void* a, void*, gboolean*)
{
    auto& s = *static_cast<ReadPdf*>(a);
    if (!qor_guarded(-1, kDomain,
                     [&] { return _fillBody(region, static_cast<uint8_t*>(seq), s); }))
        return 0;
    vips_error(kDomain, "PDF strip read error at row %d", region->valid.top);
    vips_region_black(region);
    g_atomic_int_set(s.failed, 1);
    return -1;
}

void* _start(VipsImage*, void* a, void*)
{
    const auto& s = *static_cast<const ReadPdf*>(a);
    return g_try_malloc(size_t(kStripHeight) * s.rowBytes);
}

int _stop(void* seq, void*, void*)
{
    g_free(seq);
    return 0;
}

void _outputProfile(ReadPdf& s, VipsImage* out)
{
    void* bytes = nullptr;
    const long size = s.pdf->getOutputProfile(s.renderer, &bytes);
    if (size > 0 && bytes) {
        qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes, size);
        if (profile) {
            qorCMM_LockProfile(profile, 1);
            vips_image_set_int(out, "qor-icc-checksum", int(qorCMM_ChecksumProfile(profile)));
            qorCMM_CloseProfile(&profile);
        }
    }
    std::free(bytes);
}

// The strips of the page behind their cache, as `cached`. With probe, pixels are asked for
// first: a source that cannot give any (a PostScript file that does not convert, or lacks the
// page, which the library finds out only here) fails with the file and its reason before any
// strip is read; this failure reaches the reader of the pixels, which does not know the file.
// The band drawn stays in the renderer for the strips.
int _strips(ReadPdf& s, VipsImage* cache, bool probe, VipsImage** cached)
{
    if (_renderer(s) || _header(s, cache) ||
        vips_image_pipelinev(cache, VIPS_DEMAND_STYLE_FATSTRIP, nullptr))
        return -1;
    std::vector<uint8_t> first(size_t(s.channels) * size_t(s.bits / 8));
    if (probe && s.pdf->getRect(s.renderer, 0, 0, 1, 1, first.data())) {
        const char* why = s.pdf->lastFailure ? s.pdf->lastFailure() : nullptr;
        if (why && *why)
            vips_error(nullptr, "%s: %s", s.filename.c_str(), why);
        else
            vips_error(kDomain, "PDF strip read error at row %d", 0);
        return -1;
    }
    // Set before the cache, so that every image made from this one carries it.
    _outputProfile(s, cache);
    if (vips_image_generate(cache, _start, _fill, _stop, &s, nullptr))
        return -1;
    const int tiles = qor_pdf_cache_tiles(s.width, s.height, int(VIPS_IMAGE_SIZEOF_PEL(cache)),
                                          int64_t(kStripHeight) * int64_t(s.rowBytes),
                                          qor_codecs_budget(), 2 * vips_concurrency_get());
    return vips_tilecache(cache, cached, "tile_width", s.width, "tile_height", kStripHeight,
                          "max_tiles", tiles, "threaded", FALSE, "persistent", TRUE, nullptr);
}

// ---- pages held ----------------------------------------------------------------------------

// A page the loader gave out. Its pipeline (renderer, strips and their cache) is made when
// the page is loaded and held while the page is read; a page nothing reads is let go once the
// pages read after it fill their share of the memory budget, and made again when it is read
// again.
struct Page
{
    std::string filename;
    std::string settings;
    bool hasSettings = false;
    int page = 0;
    int64_t bytes = 0;          // what its pipeline may hold
    int failed = 0;
    std::mutex make;            // held while the pipeline is made or handed to a reader
    VipsImage* pipeline = nullptr;
    int readers = 0;
    bool idle = false;
    std::list<Page*>::iterator at;
    // The file as first read: a page made again is drawn from that file only.
    bool known = false;
    struct stat file = {};
    std::string gone;           // why the page could not be made again, once it could not
};

struct Held
{
    std::mutex lock;
    std::list<Page*> idle;      // the page read last first
    int64_t idleBytes = 0;
    int64_t heldBytes = 0;      // of every pipeline held, read or not
    int heldPages = 0;
};

Held& held_g()
{
    static Held* held = new Held;
    return *held;
}

// What pages nothing reads may hold together.
int64_t _idleShare()
{
    return qor_codecs_budget() / 128;
}

// Under the lock: takes the page off the idle list.
void _unlist(Held& h, Page& p)
{
    if (!p.idle)
        return;
    h.idle.erase(p.at);
    h.idleBytes -= p.bytes;
    p.idle = false;
}

// Under the lock: the pipelines of idle pages past the share, the page read last excepted,
// taken from their pages, to be let go once the lock is left.
std::vector<VipsImage*> _trim(Held& h)
{
    std::vector<VipsImage*> gone;
    auto it = h.idle.end();
    while (h.idleBytes > _idleShare() && h.idle.size() > 1 && it != std::next(h.idle.begin())) {
        Page* p = *--it;
        // A page being made or handed to a reader is skipped.
        std::unique_lock<std::mutex> making(p->make, std::try_to_lock);
        if (!making.owns_lock() || p->readers > 0)
            continue;
        if (p->pipeline) {
            gone.push_back(p->pipeline);
            p->pipeline = nullptr;
            h.heldBytes -= p->bytes;
            --h.heldPages;
        }
        h.idleBytes -= p->bytes;
        p->idle = false;
        it = h.idle.erase(it);
    }
    return gone;
}

void _letGo(const std::vector<VipsImage*>& pipelines)
{
    for (VipsImage* pipeline : pipelines)
        g_object_unref(pipeline);
}

// A page whose pipeline is held and that nothing reads: listed as read last.
void _becameIdle(Page& p)
{
    Held& h = held_g();
    std::vector<VipsImage*> gone;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (p.readers > 0 || p.idle || !p.pipeline)
            return;
        h.idle.push_front(&p);
        p.at = h.idle.begin();
        p.idle = true;
        h.idleBytes += p.bytes;
        gone = _trim(h);
    }
    _letGo(gone);
}

// The message of a page that cannot be made again, added once to the error buffer.
void _cannotRemake(Page& p, std::string why)
{
    if (why.empty())
        why = p.filename + ": page " + std::to_string(p.page + 1) + " could not be drawn again";
    p.gone = why;
    const char* buffer = vips_error_buffer();
    if (!buffer || !std::strstr(buffer, why.c_str()))
        vips_error(kDomain, "%s", why.c_str());
}

// Empty when the file is still the one the page was first read from, else why not.
std::string _changed(const Page& p)
{
    const std::string page = "page " + std::to_string(p.page + 1);
    struct stat now;
    if (stat(p.filename.c_str(), &now) != 0)
        return p.filename + ": " + page + " cannot be read again: " +
               (errno == ENOENT ? std::string("the file no longer exists")
                                : std::string(std::strerror(errno)));
    if (!p.known)
        return {};
    if (S_ISREG(now.st_mode) && now.st_size == 0)
        return p.filename + ": " + page + " cannot be read again: the file is empty";
    if (now.st_dev != p.file.st_dev || now.st_ino != p.file.st_ino ||
        now.st_size != p.file.st_size || now.st_mtim.tv_sec != p.file.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != p.file.st_mtim.tv_nsec)
        return p.filename + ": the file changed since " + page + " was first read";
    return {};
}

// The page's pipeline, made again when it was let go, with one more reader; null on failure.
VipsImage* _read(Page& p)
{
    std::lock_guard<std::mutex> making(p.make);
    if (!p.pipeline) {
        // A page that could not be made again stays so: the file is not opened again.
        if (!p.gone.empty()) {
            _cannotRemake(p, p.gone);
            return nullptr;
        }
        const std::string changed = _changed(p);
        if (!changed.empty()) {
            _cannotRemake(p, changed);
            return nullptr;
        }
        VipsImage* cache = vips_image_new();
        ReadPdf& s = *_newState(p.filename.c_str(), cache, p.page,
                                p.hasSettings ? p.settings.c_str() : nullptr);
        s.failed = &p.failed;
        VipsImage* made = nullptr;
        const int result = _strips(s, cache, false, &made);
        g_object_unref(cache);
        if (result) {
            _cannotRemake(p, {});
            return nullptr;
        }
        Held& h = held_g();
        std::lock_guard<std::mutex> guard(h.lock);
        p.pipeline = made;
        h.heldBytes += p.bytes;
        ++h.heldPages;
    }
    Held& h = held_g();
    std::lock_guard<std::mutex> guard(h.lock);
    _unlist(h, p);
    ++p.readers;
    return p.pipeline;
}

void _closePage(VipsImage*, Page* p)
{
    Held& h = held_g();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        _unlist(h, *p);
        if (p->pipeline) {
            h.heldBytes -= p->bytes;
            --h.heldPages;
        }
    }
    if (p->pipeline)
        g_object_unref(p->pipeline);
    delete p;
}

// A reader of the page: a region on its pipeline.
void* _startPage(VipsImage*, void* a, void*)
{
    auto& p = *static_cast<Page*>(a);
    VipsImage* pipeline = _read(p);
    if (!pipeline)
        return nullptr;
    VipsRegion* region = vips_region_new(pipeline);
    if (!region) {
        {
            std::lock_guard<std::mutex> guard(held_g().lock);
            --p.readers;
        }
        _becameIdle(p);
    }
    return region;
}

int _stopPage(void* seq, void* a, void*)
{
    auto& p = *static_cast<Page*>(a);
    g_object_unref(static_cast<VipsRegion*>(seq));
    {
        std::lock_guard<std::mutex> guard(held_g().lock);
        --p.readers;
    }
    _becameIdle(p);
    return 0;
}

int _fillPage(VipsRegion* region, void* seq, void*, void*, gboolean*)
{
    auto* from = static_cast<VipsRegion*>(seq);
    VipsRect r = region->valid;
    if (vips_region_prepare(from, &r))
        return -1;
    return vips_region_region(region, from, &r, r.left, r.top);
}

int _load(Page& p, VipsImage* out)
{
    p.known = stat(p.filename.c_str(), &p.file) == 0;
    VipsImage* cache = vips_image_new();
    ReadPdf& s = *_newState(p.filename.c_str(), cache, p.page,
                            p.hasSettings ? p.settings.c_str() : nullptr);
    s.failed = &p.failed;
    VipsImage* cached = nullptr;
    const int made = _strips(s, cache, true, &cached);
    g_object_unref(cache);
    if (made)
        return -1;
    // The pipeline's header, its profile item included, is the page's.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, cached, nullptr)) {
        g_object_unref(cached);
        return -1;
    }
    const int64_t stripBytes = int64_t(kStripHeight) * int64_t(s.rowBytes);
    const int64_t pageBytes = int64_t(s.height) * int64_t(s.rowBytes);
    // The strips the cache may keep, and the renderer's band at 8 bits.
    p.bytes = std::min(pageBytes, stripBytes * int64_t(qor_pdf_cache_tiles(
                  s.width, s.height, int(VIPS_IMAGE_SIZEOF_PEL(cached)), stripBytes,
                  qor_codecs_budget(), 2 * vips_concurrency_get()))) +
              std::min(pageBytes * 8 / std::max(s.bits, 8), int64_t(4) << 20);
    {
        Held& h = held_g();
        std::lock_guard<std::mutex> guard(h.lock);
        p.pipeline = cached;
        h.heldBytes += p.bytes;
        ++h.heldPages;
    }
    if (vips_image_generate(out, _startPage, _fillPage, _stopPage, &p, nullptr))
        return -1;
    // A whole image made at once (a caller that asked for random access) is not read again.
    if (!vips_image_ispartial(out) && g_atomic_int_get(&p.failed))
        return -1;
    _becameIdle(p);
    return 0;
}

} // namespace

int qorvips__ispdf(const char* filename)
{
    const QorPdfFunctions* pdf = qor_pdf_library();
    return pdf && filename && pdf->isValid(filename) ? 1 : 0;
}

int qorvips__ispdfbytes(const char* filename)
{
    struct stat st;
    if (!filename || stat(filename, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    FILE* file = std::fopen(filename, "rb");
    if (!file)
        return 0;
    char head[1024];
    const size_t n = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const auto startsAt = [&](size_t at, const char* magic, size_t length) {
        return n >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    // A file that begins with another image format's signature is that format.
    static const struct { const char* magic; size_t length; } kOtherFormats[] = {
        {"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4},     // TIFF, BigTIFF
        {"\x89PNG\r\n\x1A\n", 8}, {"\xFF\xD8\xFF", 3}, {"8BPS", 4},
        {"GIF87a", 6}, {"GIF89a", 6},
    };
    for (const auto& other : kOtherFormats)
        if (startsAt(0, other.magic, other.length))
            return 0;
    if (startsAt(0, "\x04%!", 3) || startsAt(0, "\xC5\xD0\xD3\xC6", 4))
        return 1;
    // PostScript after what printer drivers and editors put before it: a UTF-8 byte-order mark,
    // blank lines, the universal exit "ESC%-12345X" and "@PJL" lines; its first line may be
    // "%%!PS".
    for (size_t at = startsAt(0, "\xEF\xBB\xBF", 3) ? 3 : 0; at < n;) {
        if (startsAt(at, "%!", 2) || startsAt(at, "%%!PS", 5))
            return 1;
        if (startsAt(at, "\x1B%-12345X", 9)) {
            at += 9;
            continue;
        }
        // A "@PJL" line, or a blank one.
        size_t end = at;
        if (startsAt(at, "@PJL", 4))
            while (end < n && head[end] != '\n')
                ++end;
        else
            while (end < n && (head[end] == ' ' || head[end] == '\t' || head[end] == '\f'))
                ++end;
        if (end == n || (head[end] != '\r' && head[end] != '\n'))
            break;
        at = end + 1;
    }
    for (size_t i = 0; i + 4 <= n; ++i)
        if (std::memcmp(head + i, "%PDF", 4) == 0)
            return 1;
    return 0;
}

int qorvips__getPagesPdf(const char* filename)
{
    return qorvips__ispdf(filename) ? qor_pdf_library()->getPages(filename) : 0;
}

int qor_pdf_cache_tiles(int width, int height, int pixelBytes, int64_t stripBytes,
                        int64_t budget, int window)
{
    const double whole = double(width) * double(height) * double(pixelBytes);
    const double room = double(budget - stripBytes);
    const double tile = double(width) * kStripHeight * double(pixelBytes);
    if (!(tile > 0))
        return 1;
    // A page that fits is held whole, its last short strip included.
    double tiles = whole <= room ? std::ceil(double(height) / kStripHeight)
                                 : std::floor(room / tile);
    // A page the budget cannot hold is read through the cache in order, and a cache smaller
    // than the page drops each strip before a second pass comes back to it: only the strips
    // that threads ask for out of order are worth keeping.
    if (whole > room && window > 0)
        tiles = std::min(tiles, double(window));
    return int(std::min(std::max(tiles, 1.0), double(INT32_MAX)));
}

int qorvips__pdf_read_header(const char* filename, VipsImage* out, int page,
                             const char* settings)
{
    return qor_guarded(-1, kDomain, [&] {
        ReadPdf& s = *_newState(filename, out, page, settings);
        if (_renderer(s) || _header(s, out))
            return -1;
        // Images built on the header alone (copies, savers) carry the profile too.
        _outputProfile(s, out);
        // A PostScript page sized from its box: its pixels wait for a conversion not yet run.
        if (s.pdf->isDeferred && s.pdf->isDeferred(s.renderer))
            vips_image_set_int(out, "qor-pdf-deferred", 1);
        return 0;
    });
}

int qorvips__pdf_read(const char* filename, VipsImage* out, int page, const char* settings)
{
    return qor_guarded(-1, kDomain, [&] {
        auto* p = new Page;
        p->filename = filename;
        p->hasSettings = settings != nullptr;
        p->settings = settings ? settings : "";
        p->page = page;
        g_signal_connect(out, "close", G_CALLBACK(_closePage), p);
        return _load(*p, out) ? -1 : 0;
    });
}

QorPdfHeld qor_pdf_held()
{
    Held& h = held_g();
    std::lock_guard<std::mutex> guard(h.lock);
    return {h.heldPages, h.heldBytes, int(h.idle.size()), h.idleBytes};
}

// ---- the loader class --------------------------------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorPdf
{
    VipsForeignLoad parent_object;
    char* filename;
    int page;
    char* xmlSettings;
} VipsForeignLoadQorPdf;

typedef VipsForeignLoadClass VipsForeignLoadQorPdfClass;

G_DEFINE_TYPE(VipsForeignLoadQorPdf, vips_foreign_load_qor_pdf, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_qor_pdf_flags_filename(const char*)
{
    return VIPS_FOREIGN_SEQUENTIAL;
}

// Strips are rendered in order, so the page is read straight from the renderer rather than
// copied whole into a temporary image first; a caller that asks for random access still gets
// the copy.
static VipsForeignFlags vips_foreign_load_qor_pdf_flags(VipsForeignLoad* load)
{
    if (!vips_object_argument_isset(VIPS_OBJECT(load), "access"))
        load->access = VIPS_ACCESS_SEQUENTIAL;
    return VIPS_FOREIGN_SEQUENTIAL;
}

// Every file whose bytes are PDF or PostScript is this loader's, also one the PDF library
// refuses or a missing library: no other loader (libvips' own PDF or ImageMagick loaders)
// draws such a file past the library's limits and the job's settings.
static gboolean vips_foreign_load_qor_pdf_is_a(const char* filename)
{
    return qorvips__ispdfbytes(filename);
}

static int vips_foreign_load_qor_pdf_header(VipsForeignLoad* load)
{
    auto* pdf = reinterpret_cast<VipsForeignLoadQorPdf*>(load);
    return qorvips__pdf_read_header(pdf->filename, load->out, pdf->page, pdf->xmlSettings);
}

static int vips_foreign_load_qor_pdf_load(VipsForeignLoad* load)
{
    auto* pdf = reinterpret_cast<VipsForeignLoadQorPdf*>(load);
    return qorvips__pdf_read(pdf->filename, load->real, pdf->page, pdf->xmlSettings);
}

static const char* vips_foreign_qor_pdf_suffs[] = {".pdf", ".ai", ".ps", ".eps", nullptr};

static void vips_foreign_load_qor_pdf_class_init(VipsForeignLoadQorPdfClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpdfload";
    object_class->description = "load pdf from file";
    foreign_class->suffs = vips_foreign_qor_pdf_suffs;
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_qor_pdf_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_pdf_flags_filename;
    klass->get_flags = vips_foreign_load_qor_pdf_flags;
    klass->header = vips_foreign_load_qor_pdf_header;
    klass->load = vips_foreign_load_qor_pdf_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorPdf, filename), nullptr);
    VIPS_ARG_INT(klass, "page", 10, "Page", "Load this page from the file",
                 VIPS_ARGUMENT_OPTIONAL_INPUT, G_STRUCT_OFFSET(VipsForeignLoadQorPdf, page), 0,
                 100000, 0);
    VIPS_ARG_STRING(klass, "xmlSettings", 11, "XmlSettings", "Pdf settings",
                    VIPS_ARGUMENT_OPTIONAL_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorPdf, xmlSettings), nullptr);
}

static void vips_foreign_load_qor_pdf_init(VipsForeignLoadQorPdf* pdf)
{
    pdf->page = 0;
    pdf->xmlSettings = nullptr;
}

} // extern "C"
