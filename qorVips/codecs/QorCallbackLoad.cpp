// QorCallbackLoad.cpp (qorVips codecs)
// Images pulled from a host's provider function in 128 x 128 tiles behind a tile cache: the
// loader class "qorcallbackload" and the vips-7 format "callback".

#include "QorCallback.h"

#include "QorCodecs.h"
#include "QorCodecsGuard.h"
#include "QorImageName.h"

#include <vips/vips.h>
#include <vips/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

// Pulls images out of a host's provider function and presents them to libvips as an ordinary
// loader and as a vips-7 format. The provider is asked first for a header, which is checked and
// mapped to libvips types, and later for pixels, one rectangle at a time, as areas are demanded. A
// Reader ties the provider to the image it feeds and is deleted when that image closes. The load
// step reuses the header already held by the loader's output, so the header step has to run first.
// The vips-7 entry goes through the loader class by its nickname.
const char* const kDomain = "callback2vips";
// Sets both the cache's tile shape and the divisor in qorvips__callback_max_tiles, so the two stay
// in step.
const int kTileSize = 128;

struct Reader
{
    int tileWidth = kTileSize;
    int tileHeight = kTileSize;
    qorvips_provider_fn provider = nullptr;
    // Handed back to the provider as its last argument on each call; the Reader never frees it.
    void* user = nullptr;
};

// Interpretation given by the provider, with what 8 and 16 bits make of it.
const struct Layout
{
    // The search key. Each value appears in one row, so _layout can stop at the first match.
    VipsInterpretation given;
    VipsInterpretation type8, type16;
    VipsBandFormat format8, format16;
} kLayouts[] = {
    {VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
    {VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_GREY16,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
    {VIPS_INTERPRETATION_GREY16, VIPS_INTERPRETATION_B_W, VIPS_INTERPRETATION_GREY16,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
    // LabS samples are signed, as everywhere in the image library.
    {VIPS_INTERPRETATION_LAB, VIPS_INTERPRETATION_LAB, VIPS_INTERPRETATION_LABS,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_SHORT},
    {VIPS_INTERPRETATION_LABS, VIPS_INTERPRETATION_LAB, VIPS_INTERPRETATION_LABS,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_SHORT},
    {VIPS_INTERPRETATION_CMYK, VIPS_INTERPRETATION_CMYK, VIPS_INTERPRETATION_CMYK,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
    {VIPS_INTERPRETATION_RGB, VIPS_INTERPRETATION_RGB, VIPS_INTERPRETATION_RGB16,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
    {VIPS_INTERPRETATION_RGB16, VIPS_INTERPRETATION_RGB, VIPS_INTERPRETATION_RGB16,
     VIPS_FORMAT_UCHAR, VIPS_FORMAT_USHORT},
};

// On false, type and format are left as they were. Grey16 at 8 bits gives B_W with uchar samples,
// Lab at 16 bits gives LabS with signed shorts, and an interpretation without a row, such as sRGB,
// is refused.
bool _layout(int interpretation, int bits, VipsInterpretation& type, VipsBandFormat& format)
{
    for (const Layout& row : kLayouts) {
        if (row.given != interpretation)
            continue;
        // One bit is accepted for the two grey rows only, and its samples still take a whole uchar
        // each.
        const bool oneBit = bits == 1 && row.type8 == VIPS_INTERPRETATION_B_W;
        if (bits == 8 || oneBit) {
            type = row.type8;
            format = row.format8;
            return true;
        }
        if (bits == 16) {
            type = row.type16;
            format = row.format16;
            return true;
        }
        return false;
    }
    return false;
}

int _header(const Reader& r, VipsImage* image)
{
    int width = 0, height = 0, bands = 0, bits = 0, interpretation = 0;
    double xres = 0, yres = 0;
    if (r.provider(&width, &height, &bands, &bits, &interpretation, &xres, &yres, nullptr,
                   nullptr, 0, r.user)) {
        vips_error(kDomain, "%s", "the provider refused the header");
        return -1;
    }
    // Checked before the image is touched, so a refused size leaves its fields unset.
    if (width < 1 || height < 1 || bands < 1 || width > VIPS_MAX_COORD ||
        height > VIPS_MAX_COORD || bands > VIPS_MAX_COORD) {
        vips_error(kDomain, "bad image size %d x %d x %d", width, height, bands);
        return -1;
    }
    VipsInterpretation type = VIPS_INTERPRETATION_MULTIBAND;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    if (!_layout(interpretation, bits, type, format)) {
        vips_error(kDomain, "unsupported interpretation %d at %d bits", interpretation, bits);
        return -1;
    }
    // The provider's resolution is per inch and libvips keeps pixels per millimetre: 300 becomes
    // about 11.81.
    vips_image_init_fields(image, width, height, bands, format, VIPS_CODING_NONE, type,
                           float(xres / 25.4), float(yres / 25.4));
    // The format alone cannot tell 1 bit from 8, as both are uchar; the provider's depth is kept
    // here.
    image->Bbits = bits;
    return 0;
}

// Has the provider fill exactly the region's valid area, either straight into the region's memory
// or through a packed copy.
int _generateBody(VipsRegion* region, const Reader& r)
{
    const VipsRect& area = region->valid;
    VipsImage* image = region->im;
    g_assert(VIPS_RECT_RIGHT(&area) <= image->Xsize && VIPS_RECT_BOTTOM(&area) <= image->Ysize);
    // Right and bottom are exclusive: a 128 x 128 tile at left 128, top 0 is passed as {0, 128,
    // 128, 256}.
    int32_t rectangle[4] = {area.top, area.left, VIPS_RECT_BOTTOM(&area), VIPS_RECT_RIGHT(&area)};
    const size_t rowBytes = size_t(VIPS_IMAGE_SIZEOF_PEL(image)) * size_t(area.width);
    // Samples, not bytes: 128 pixels of three ushort bands are 384 samples but 768 bytes.
    const unsigned long rowSamples = (unsigned long)(image->Bands) * (unsigned long)(area.width);
    auto* target = VIPS_REGION_ADDR(region, area.left, area.top);
    // The provider writes rows one after another: a region with a wider stride gets a copy.
    const bool packed = size_t(VIPS_REGION_LSKIP(region)) == rowBytes;
    // Stays empty when the region is packed. Otherwise this allocation can throw, which
    // _generate's guard turns into a libvips error.
    std::vector<VipsPel> rows(packed ? 0 : rowBytes * size_t(area.height));
    void* pixels = packed ? static_cast<void*>(target) : static_cast<void*>(rows.data());
    if (r.provider(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pixels,
                   rectangle, rowSamples, r.user)) {
        vips_error(kDomain, "the provider refused the pixels at %d, %d", area.left, area.top);
        return -1;
    }
    if (!packed)
        for (int y = 0; y < area.height; ++y)
            std::memcpy(VIPS_REGION_ADDR(region, area.left, area.top + y),
                        rows.data() + size_t(y) * rowBytes, rowBytes);
    return 0;
}

// The third argument is the Reader that _pixels gave to vips_image_generate; no start function is
// set, so there is no per-thread sequence value.
int _generate(VipsRegion* region, void*, void* a, void*, gboolean*)
{
    const int result = qor_guarded(
        -1, kDomain, [&] { return _generateBody(region, *static_cast<const Reader*>(a)); });
    // Left black, never unset: libvips 8.14 can lose the failure on its way up.
    if (result)
        vips_region_black(region);
    return result;
}

void _freeReader(VipsImage*, void* reader)
{
    delete static_cast<Reader*>(reader);
}

// From here the image owns the Reader, so a failure later on needs no cleanup beyond closing the
// image. The allocation can throw, hence the callers run this inside qor_guarded.
Reader* _newReader(VipsImage* image, qorvips_provider_fn provider, void* user)
{
    auto* r = new Reader;
    r->provider = provider;
    r->user = user;
    g_signal_connect(image, "close", G_CALLBACK(_freeReader), r);
    return r;
}

int _noProvider()
{
    vips_error(kDomain, "%s", "no provider function");
    return -1;
}

// Sets up the lazy pipeline without asking for pixels itself. The demand hint must come before
// vips_image_generate, which refuses an image without one.
int _pixels(Reader* r, VipsImage* raw, VipsImage* out)
{
    if (vips_image_pipelinev(raw, VIPS_DEMAND_STYLE_SMALLTILE, nullptr) ||
        vips_image_generate(raw, nullptr, _generate, nullptr, r, nullptr))
        return -1;
    VipsImage* cached = nullptr;
    // Without "threaded", one thread at a time computes tiles, so the provider is not entered
    // concurrently for the same image. "persistent" keeps tiles after a computation ends, so later
    // reads need not ask the host again.
    if (vips_tilecache(raw, &cached, "tile_width", r->tileWidth, "tile_height", r->tileHeight,
                       "max_tiles", qorvips__callback_max_tiles(raw->Bands), "threaded", FALSE,
                       "persistent", TRUE, nullptr))
        return -1;
    const int result = vips_image_write(cached, out);
    // A lazy out holds its own reference on the cache, so only the local one is dropped.
    g_object_unref(cached);
    return result;
}

} // namespace

// A file that cannot be opened or is shorter than four bytes counts as no match, and no error is
// recorded.
int qorvips__iscallback(const char* filename)
{
    char mark[4] = {0, 0, 0, 0};
    FILE* file = std::fopen(filename, "rb");
    if (!file)
        return 0;
    const bool read = std::fread(mark, 1, 4, file) == 4;
    std::fclose(file);
    return read && std::memcmp(mark, "CBCK", 4) == 0 ? 1 : 0;
}

// The file name is not used; the Reader made here stays with the image until it closes.
int qorvips__callback_read_header(const char*, VipsImage* image, qorvips_provider_fn provider,
    void* user)
{
    if (!provider)
        return _noProvider();
    return qor_guarded(-1, kDomain, [&] { return _header(*_newReader(image, provider, user), image); });
}

namespace
{

// Reads the pixels; a header the loader has already asked for is reused, never asked again.
int _read(VipsImage* image, qorvips_provider_fn provider, void* user, const VipsImage* known)
{
    if (!provider)
        return _noProvider();
    // The provider feeds a separate image, so the caller's image receives only the cached result.
    VipsImage* raw = vips_image_new();
    const int result = qor_guarded(-1, kDomain, [&] {
        Reader* r = _newReader(raw, provider, user);
        if (known) {
            // Copying the known header also keeps the pixels' size and format equal to what the
            // loader announced.
            vips_image_init_fields(raw, known->Xsize, known->Ysize, known->Bands,
                                   known->BandFmt, VIPS_CODING_NONE, known->Type, known->Xres,
                                   known->Yres);
            raw->Bbits = known->Bbits;
        }
        else if (_header(*r, raw))
            return -1;
        return _pixels(r, raw, image) ? -1 : 0;
    });
    // On failure this closes raw and with it frees the Reader; on success the pipeline holds raw
    // as long as it needs it.
    g_object_unref(raw);
    return result;
}

} // namespace

int qorvips__callback_read(const char*, VipsImage* image, qorvips_provider_fn provider, void* user)
{
    return _read(image, provider, user, nullptr);
}

int qorvips__callback_max_tiles(int bands)
{
    // Widened to 64 bits before multiplying, so large band counts do not overflow. With the
    // default budget, three bands give 734003200 / 49152 = 14933 tiles; a budget below one tile is
    // raised to 1.
    const int64_t tiles = qor_codecs_budget() / (int64_t(std::max(bands, 1)) * kTileSize * kTileSize);
    return int(std::max<int64_t>(1, std::min<int64_t>(tiles, INT32_MAX)));
}

int qor_callback2vips(const char* name, VipsImage* out)
{
    const QorImageName parts(name);
    if (parts.optionCount()) {
        vips_error("qor_callback2vips", "%s", "a provider is given only from code, not by name");
        return -1;
    }
    VipsImage* loaded = nullptr;
    // The class is found by the nickname set in its class_init; the two must match.
    if (vips_call("qorcallbackload", parts.file().c_str(), &loaded, nullptr))
        return -1;
    const int result = vips_image_write(loaded, out);
    g_object_unref(loaded);
    return result;
}

// ---- the loader class and the vips-7 format ------------------------------------------------

extern "C" {

typedef struct _VipsForeignLoadQorCallback
{
    // Must stay first: GObject casts between the parent and this struct by address.
    VipsForeignLoad parent_object;
    char* filename;
    // Held as a plain pointer because it is set through a pointer property; _provider casts it
    // back.
    void* provider_fn;
    void* provider_data;
} VipsForeignLoadQorCallback;

typedef VipsForeignLoadClass VipsForeignLoadQorCallbackClass;

// Defines the get_type function that the codec table registers, and expects the class_init and
// init functions under this prefix.
G_DEFINE_TYPE(VipsForeignLoadQorCallback, vips_foreign_load_qor_callback, VIPS_TYPE_FOREIGN_LOAD)

static VipsForeignFlags vips_foreign_load_qor_callback_flags_filename(const char*)
{
    // Any area can be asked for in any order, since each request carries its own rectangle.
    return VIPS_FOREIGN_PARTIAL;
}

static VipsForeignFlags vips_foreign_load_qor_callback_flags(VipsForeignLoad*)
{
    return VIPS_FOREIGN_PARTIAL;
}

static gboolean vips_foreign_load_qor_callback_is_a(const char* filename)
{
    return qorvips__iscallback(filename);
}

static qorvips_provider_fn _provider(VipsForeignLoadQorCallback* load)
{
    return reinterpret_cast<qorvips_provider_fn>(load->provider_fn);
}

static int vips_foreign_load_qor_callback_header(VipsForeignLoad* load)
{
    auto* cb = reinterpret_cast<VipsForeignLoadQorCallback*>(load);
    return qorvips__callback_read_header(cb->filename, load->out, _provider(cb), cb->provider_data)
        ? -1 : 0;
}

static int vips_foreign_load_qor_callback_load(VipsForeignLoad* load)
{
    auto* cb = reinterpret_cast<VipsForeignLoadQorCallback*>(load);
    // load->out was filled by the header step and serves as the known header; the pixels go to
    // load->real.
    return _read(load->real, _provider(cb), cb->provider_data, load->out) ? -1 : 0;
}

static const char* vips_foreign_qor_callback_suffs[] = {".callback", nullptr};

static void vips_foreign_load_qor_callback_class_init(VipsForeignLoadQorCallbackClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    VipsObjectClass* object_class = VIPS_OBJECT_CLASS(klass);
    VipsForeignClass* foreign_class = VIPS_FOREIGN_CLASS(klass);

    // These accessors serve the arguments declared below through their struct offsets.
    gobject_class->set_property = vips_object_set_property;
    gobject_class->get_property = vips_object_get_property;
    object_class->nickname = "qorcallbackload";
    object_class->description = "load file from callback";
    foreign_class->suffs = vips_foreign_qor_callback_suffs;
    foreign_class->priority = 250;
    klass->is_a = vips_foreign_load_qor_callback_is_a;
    klass->get_flags_filename = vips_foreign_load_qor_callback_flags_filename;
    klass->get_flags = vips_foreign_load_qor_callback_flags;
    klass->header = vips_foreign_load_qor_callback_header;
    klass->load = vips_foreign_load_qor_callback_load;

    VIPS_ARG_STRING(klass, "filename", 1, "Filename", "Filename to load from",
                    VIPS_ARGUMENT_REQUIRED_INPUT,
                    G_STRUCT_OFFSET(VipsForeignLoadQorCallback, filename), nullptr);
    // Optional, so a caller may leave it out; it is then null and the header step fails with "no
    // provider function".
    VIPS_ARG_POINTER(klass, "provider_fn", 10, "provider_fn", "Callback function",
                     VIPS_ARGUMENT_OPTIONAL_INPUT,
                     G_STRUCT_OFFSET(VipsForeignLoadQorCallback, provider_fn));
    VIPS_ARG_POINTER(klass, "provider_data", 11, "provider_data", "Callback data",
                     VIPS_ARGUMENT_OPTIONAL_INPUT,
                     G_STRUCT_OFFSET(VipsForeignLoadQorCallback, provider_data));
}

// Nothing to set: GObject zero-fills new instances, so all three fields start null.
static void vips_foreign_load_qor_callback_init(VipsForeignLoadQorCallback*) {}

typedef VipsFormat VipsFormatQorCallback;
typedef VipsFormatClass VipsFormatQorCallbackClass;

G_DEFINE_TYPE(VipsFormatQorCallback, vips_format_qor_callback, VIPS_TYPE_FORMAT)

static gboolean vips_format_qor_callback_is_a(const char* filename)
{
    // Tests the file part alone, so a name with options is still recognised and then refused by
    // qor_callback2vips with its own message. The temporary name lives until the call returns,
    // which keeps the pointer valid.
    return vips_foreign_is_a("qorcallbackload", QorImageName(filename).file().c_str());
}

static void vips_format_qor_callback_class_init(VipsFormatQorCallbackClass* format)
{
    auto* object = reinterpret_cast<VipsObjectClass*>(format);
    object->nickname = "callback";
    object->description = "CALLBACK";
    format->is_a = vips_format_qor_callback_is_a;
    format->load = qor_callback2vips;
    format->priority = 1;
    format->suffs = vips_foreign_qor_callback_suffs;
}

static void vips_format_qor_callback_init(VipsFormatQorCallback*) {}

} // extern "C"
