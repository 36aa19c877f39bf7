// QorPngLoad.cpp (qorVips codecs)
// The PNG loader over libpng: header with resolution, profile checksum and channel map, pixels
// read lazily row by row (interlaced files whole), the loader class "qorpngload" and the
// vips-7 format "png".

#include "QorPng.h"

#include "QorCodecsGuard.h"
#include "QorImageName.h"
#include "QorOperations.h"
#include "qorCMM.h"
#include "qorTypes.h"

#include <png.h>
#include <vips/vips.h>
#include <vips/format.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char* const kDomain = "png2vips";
const double kDefaultResolution = 2.834645669291339;
const int kStripHeight = 16;
// Bounds no real file reaches: the bytes of one chunk other than IDAT, the decompressed
// profile included, and the number of ancillary chunks kept. A PNG holds a grey or RGB profile,
// which takes kilobytes, a few megabytes with the finest tables; each read inflates, copies
// and checksums the profile, so a larger one is dropped with a warning before it is inflated.
const png_alloc_size_t kMaxChunkBytes = 16 * 1024 * 1024;
const png_uint_32 kMaxChunks = 1000;

// libpng leaves by longjmp: every function that calls it is plain C, with nothing to destroy.
struct ReadState
{
    char* filename;
    VipsImage* image;
    FILE* file;
    png_structp png;
    png_infop info;
    png_bytep* rows;
    int rowsRead;
    gint failed;        // a strip failed
    int64_t fileSize;
    int64_t position;   // of the next byte libpng reads
    int64_t nextChunk;  // where the next chunk's length and type begin
};

void _pngError(png_structp png, png_const_charp message)
{
    vips_error(kDomain, "%s", message);
    png_longjmp(png, 1);
}

void _pngWarning(png_structp, png_const_charp message)
{
    vips_error(kDomain, "%s", message);
}

void _closeState(VipsImage*, void* p)
{
    auto* s = static_cast<ReadState*>(p);
    if (s->png)
        png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
    if (s->file)
        std::fclose(s->file);
    std::free(s->rows);
    g_free(s->filename);
    std::free(s);
}

// libpng reads the file in order, each chunk's length and type in one call of 8 bytes: a chunk
// that claims more bytes than the file has left is refused there, before libpng allocates for
// it. Image data is read in pieces: a file cut inside it fails when its rows are read.
void _readData(png_structp png, png_bytep data, size_t length)
{
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    const int64_t at = s->position;
    if (std::fread(data, 1, length, s->file) != length)
        png_error(png, "Read Error");
    s->position += int64_t(length);
    if (at != s->nextChunk || length != 8)
        return;
    const png_uint_32 claimed = png_get_uint_32(data);
    s->nextChunk = at + 8 + int64_t(claimed) + 4;
    if (s->nextChunk <= s->fileSize || std::memcmp(data + 4, "IDAT", 4) == 0)
        return;
    char type[5] = "";
    for (int i = 0; i < 4; ++i)
        type[i] = g_ascii_isalpha(data[4 + i]) ? char(data[4 + i]) : '?';
    char message[128];
    std::snprintf(message, sizeof message,
                  "%s chunk of %u bytes runs past the end of the file (%lld bytes)", type,
                  unsigned(claimed), static_cast<long long>(s->fileSize));
    png_error(png, message);
}

int _readInfo(ReadState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return -1;
    png_set_read_fn(s->png, s, _readData);
    png_read_info(s->png, s->info);
    return 0;
}

// A read state that lives as long as image, with the file's info read.
ReadState* _open(const char* filename, VipsImage* image)
{
    auto* s = static_cast<ReadState*>(std::calloc(1, sizeof(ReadState)));
    if (!s)
        return nullptr;
    s->filename = g_strdup(filename);
    s->image = image;
    g_signal_connect(image, "close", G_CALLBACK(_closeState), s);
    if (!(s->file = std::fopen(filename, "rb"))) {
        vips_error(kDomain, "unable to open \"%s\" for input", filename);
        return nullptr;
    }
    struct stat info;
    s->fileSize = fstat(fileno(s->file), &info) == 0 ? int64_t(info.st_size) : INT64_MAX;
    s->nextChunk = 8;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, _pngError, _pngWarning);
    if (!s->png || !(s->info = png_create_info_struct(s->png))) {
        vips_error(kDomain, "%s", "out of memory");
        return nullptr;
    }
    // The widespread sRGB profiles libpng calls incorrect are read as they stand, without a
    // report, as the saver writes them and the image library's own loader reads them.
    png_set_option(s->png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_chunk_malloc_max(s->png, kMaxChunkBytes);
    png_set_chunk_cache_max(s->png, kMaxChunks);
    // The loader reads no text: text chunks are passed over, never inflated nor kept, so that
    // the inflate work of a header is its one profile's at most, however many texts it has.
    static const png_byte kTextChunks[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0,
                                           'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
    if (_readInfo(s))
        return nullptr;
    return s;
}

uint64_t _lowBits(int n)
{
    return n <= 0 ? 0 : n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

void _channelMap(VipsImage* out, bool alpha)
{
    qorTypes::TChannelMap map;
    std::memset(&map, 0, sizeof map);
    map.groups[qorTypes::TChannelMap::kColor] = _lowBits(out->Bands - (alpha ? 1 : 0));
    map.groups[qorTypes::TChannelMap::kTransparency] = alpha ? 1 : 0;
    vips_image_set_blob_copy(out, "photoshop-channel-map", &map, sizeof map);
}

void _profile(png_bytep bytes, png_uint_32 length, VipsImage* out)
{
    // The module keeps no pointer to the caller's block.
    void* block = g_memdup2(bytes, length);
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(block, long(length));
    g_free(block);
    if (!profile)
        return;
    qorCMM_LockProfile(profile, 1);
    vips_image_set_int(out, "qor-icc-checksum", int(qorCMM_ChecksumProfile(profile)));
    qorCMM_CloseProfile(&profile);
}

// Bands by colour type; 0 for a type the loader refuses.
int _bands(int colourType, bool transparency)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return transparency ? 2 : 1;
    case PNG_COLOR_TYPE_RGB: return transparency ? 4 : 3;
    case PNG_COLOR_TYPE_PALETTE: return transparency ? 4 : 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    }
    return 0;
}

// Palette and tRNS expanded, small greys widened, 16-bit samples in host order.
void _transforms(png_structp png, png_infop info, int colourType, int depth, bool transparency,
    bool interlaced)
{
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (depth > 8 && !vips_amiMSBfirst())
        png_set_swap(png);
    if (interlaced)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Pixels per millimetre from pHYs in metres; other units as they stand.
void _resolution(png_structp png, png_infop info, double& xres, double& yres)
{
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    if (!png_get_pHYs(png, info, &xppm, &yppm, &unit))
        return;
    xres = unit == PNG_RESOLUTION_METER ? xppm / 1000.0 : double(xppm);
    yres = unit == PNG_RESOLUTION_METER ? yppm / 1000.0 : double(yppm);
}

int _header(ReadState* s, VipsImage* out)
{
    png_structp png = s->png;
    png_infop info = s->info;
    if (setjmp(png_jmpbuf(png)))
        return -1;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const int bands = _bands(colourType, transparency);
    if (!bands) {
        vips_error(kDomain, "%s", "unsupported color type");
        return -1;
    }
    if (width > VIPS_MAX_COORD || height > VIPS_MAX_COORD) {
        vips_error(kDomain, "%s", "bad image dimensions");
        return -1;
    }
    const VipsInterpretation type = depth <= 8
        ? (bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)
        : (bands < 3 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16);

    _transforms(png, info, colourType, depth, transparency, interlaced);
    double xres = kDefaultResolution, yres = kDefaultResolution;
    _resolution(png, info, xres, yres);
    vips_image_init_fields(out, int(width), int(height), bands,
                           depth > 8 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           type, xres, yres);
    out->Bbits = depth > 8 ? 16 : 8;
    // Thin strips: with fat ones the sequential line cache grows to thousands of rows.
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, nullptr))
        return -1;

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length)
        _profile(profile, length, out);
    _channelMap(out, bands == 2 || bands == 4);
    return 0;
}

int _readRows(ReadState* s, VipsRegion* region)
{
    if (setjmp(png_jmpbuf(s->png)))
        return -1;
    const VipsRect& r = region->valid;
    for (int y = 0; y < r.height; ++y) {
        png_read_row(s->png, VIPS_REGION_ADDR(region, 0, r.top + y), nullptr);
        ++s->rowsRead;
    }
    return 0;
}

int _generate(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    auto* s = static_cast<ReadState*>(a);
    const VipsRect& r = region->valid;
    g_assert(r.left == 0 && r.width == region->im->Xsize);
    g_assert(VIPS_RECT_BOTTOM(&r) <= region->im->Ysize);
    // The sequential filter in front asks in order: a request behind the rows read is refused.
    if (r.top != s->rowsRead)
        vips_error(kDomain, "out of order read at line %d", r.top);
    else if (!_readRows(s, region))
        return 0;
    // Left black, never unset: libvips 8.14 can lose the failure on its way up.
    vips_region_black(region);
    g_atomic_int_set(&s->failed, 1);
    return -1;
}

int _readWhole(ReadState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return -1;
    png_read_image(s->png, s->rows);
    png_read_end(s->png, nullptr);
    return 0;
}

// Interlaced files: every pass into one image in memory.
int _interlaced(ReadState* s, VipsImage* out)
{
    VipsImage* memory = vips_image_new_memory();
    int result = -1;
    if (!_header(s, memory) && !vips_image_write_prepare(memory)) {
        s->rows = static_cast<png_bytep*>(std::calloc(size_t(memory->Ysize), sizeof(png_bytep)));
        if (s->rows) {
            for (int y = 0; y < memory->Ysize; ++y)
                s->rows[y] = VIPS_IMAGE_ADDR(memory, 0, y);
            result = _readWhole(s) || vips_image_write(memory, out) ? -1 : 0;
        }
        else
            vips_error(kDomain, "%s", "out of memory");
    }
    g_object_unref(memory);
    return result;
}

// libvips' thread pool can report a write as done while one of its strips fails: once the
// pixels are written, the strips' own record decides.
int _write(VipsImage* ordered, ReadState* s, VipsImage* out)
{
    const int result = vips_image_write(ordered, out);
    if (result || vips_image_ispartial(out) || !g_atomic_int_get(&s->failed))
        return result;
    return -1;
}

int _sequential(ReadState* s, VipsImage* raw, VipsImage* out)
{
    if (_header(s, raw) || vips_image_generate(raw, nullptr, _generate, nullptr, s, nullptr))
        return -1;
    VipsImage* ordered = nullptr;
    if (vips_sequential(raw, &ordered, "tile_height", kStripHeight, nullptr))
        return -1;
    const int result = _write(ordered, s, out);
    g_object_unref(ordered);
    return result;
}

int _read(const char* filename, VipsImage* out)
{
    VipsImage* raw = vips_image_new();
    ReadState* s = _open(filename, raw);
    int result = -1;
    if (s)
        result = png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE
            ? _interlaced(s, out) : _sequential(s, raw, out);
    g_object_unref(raw);
    return result;
}

} // namespace

int qorvips__png_ispng(const char* filename)
{
    unsigned char signature[8];
    FILE* file = std::fopen(filename, "rb");
    if (!file)
        return 0;
    const bool read = std::fread(signature, 1, 8, file) == 8;
    std::fclose(file);
    return read && !png_sig_cmp(signature, 0, 8) ? 1 : 0;
}

int qorvips__png_isinterlaced(const char* filename)
{
    VipsImage* holder = vips_image_new();
    ReadState* s = _open(filename, holder);
    const int answer = !s ? -1 : png_get_interlace_type(s->png, s->info) != PNG_INTERLACE_NONE;
    g_object_unref(holder);
    if (answer < 0)
        vips_error_clear();
    return answer;
}

int qorvips__png_header(const char* filename, VipsImage* image)
{
    ReadState* s = _open(filename, image);
    return s && !_header(s, image) ? 0 : -1;
}

int qorvips__png_read(const char* filename, VipsImage* image)
{
    return _read(filename, image);
}

int qor_png2vips(const char* name, VipsImage* out)
{
    const QorImageName parts(name);
    bool sequential = false;
    for (size_t i = 1; i <= parts.optionCount() && !sequential; ++i)
        sequential = QorImageName::begins(parts.option(i), "seq");
    VipsImage* loaded = nullptr;
    if (vips_call("qorpngload", parts.file().c_str(), &loaded, "access",
                  sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM, nullptr))
        return -1;
    const int result = vips_image_write(loaded, out);
    g_object_unref(loaded);
    return result;
}

// ---- the loader class and the vips-7 format ------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorPng
{
    VipsForeignLoad parent_object;
    char* filename;
} VipsForeignLoadQorPng;

typedef VipsForeignLoadClass VipsForeignLoadQorPngClass;

G_DEFINE_TYPE(VipsForeignLoadQorPng, vips_foreign_load_qor_png, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_qor_png_flags_filename(const char* filename)
{
    return qorvips__png_isinterlaced(filename) == 0 ? VIPS_FOREIGN_SEQUENTIAL
                                                    : VIPS_FOREIGN_PARTIAL;
}

// Sequential access is asked for through "access"; libvips refuses partial and sequential at
// once, so the flags stay those of the file.
static VipsForeignFlags vips_foreign_load_qor_png_flags(VipsForeignLoad* load)
{
    return vips_foreign_load_qor_png_flags_filename(
        reinterpret_cast<VipsForeignLoadQorPng*>(load)->filename);
}

static gboolean vips_foreign_load_qor_png_is_a(const char* filename)
{
    return qorvips__png_ispng(filename);
}

static int vips_foreign_load_qor_png_header(VipsForeignLoad* load)
{
    auto* png = reinterpret_cast<VipsForeignLoadQorPng*>(load);
    return qorvips__png_header(png->filename, load->out) ? -1 : 0;
}

static int vips_foreign_load_qor_png_load(VipsForeignLoad* load)
{
    auto* png = reinterpret_cast<VipsForeignLoadQorPng*>(load);
    return qorvips__png_read(png->filename, load->real) ? -1 : 0;
}

static const char* vips_foreign_qor_png_suffs[] = {".png", nullptr};

static void vips_foreign_load_qor_png_class_init(VipsForeignLoadQorPngClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorpngload";
    object_class->description = "load png from file";
    foreign_class->suffs = vips_foreign_qor_png_suffs;
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_qor_png_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_png_flags_filename;
    klass->get_flags = vips_foreign_load_qor_png_flags;
    klass->header = vips_foreign_load_qor_png_header;
    klass->load = vips_foreign_load_qor_png_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT, G_STRUCT_OFFSET(VipsForeignLoadQorPng, filename),
                    nullptr);
}

static void vips_foreign_load_qor_png_init(VipsForeignLoadQorPng*) {}

typedef VipsFormat VipsFormatQorPng;
typedef VipsFormatClass VipsFormatQorPngClass;

G_DEFINE_TYPE(VipsFormatQorPng, vips_format_qor_png, VIPS_TYPE_FORMAT)

static gboolean vips_format_qor_png_is_a(const char* filename)
{
    return vips_foreign_is_a("qorpngload", QorImageName(filename).file().c_str());
}

static void vips_format_qor_png_class_init(VipsFormatQorPngClass* format)
{
    auto* object = reinterpret_cast<VipsObjectClass*>(format);
    object->nickname = "png";
    object->description = "PNG";
    format->is_a = vips_format_qor_png_is_a;
    format->load = qor_png2vips;
    format->save = qor_vips2png;
    format->priority = 1;
    format->suffs = vips_foreign_qor_png_suffs;
}

static void vips_format_qor_png_init(VipsFormatQorPng*) {}

} // extern "C"
