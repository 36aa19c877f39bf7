// QorTextImage.cpp (qorVips)
// Marked-up text laid out by pango over a FreeType font map and rasterised once into an 8-bit
// grey image; the image's regions copy from that bitmap.

#include "QorOperations.h"
#include "QorTextFonts.h"

#include <pango/pangoft2.h>

#include <vips/vips7compat.h>

#include <cstring>

namespace
{

const char* const kDomain = "qor_text";
const int kPangoHalfPixel = PANGO_SCALE / 2;

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// Pango units to whole pixels, rounded.
int _pixels(int units)
{
    return (units + kPangoHalfPixel) >> 10;
}

bool _validMarkup(const char* text)
{
    GError* error = nullptr;
    const gboolean valid = pango_parse_markup(text, -1, 0, nullptr, nullptr, nullptr, &error);
    if (error)
        g_error_free(error);
    return valid;
}

// The rendered text; the output image owns it.
int _closeBitmap(void* a, void*)
{
    auto* bitmap = static_cast<FT_Bitmap*>(a);
    g_free(bitmap->buffer);
    g_free(bitmap);
    return 0;
}

int _textGenerate(VipsRegion* out, void*, void* a, void*)
{
    const auto* bitmap = static_cast<const FT_Bitmap*>(a);
    const VipsRect& r = out->valid;
    for (int y = 0; y < r.height; ++y) {
        const unsigned char* row =
            bitmap->buffer + size_t(r.top + y) * size_t(bitmap->pitch) + size_t(r.left);
        std::memcpy(VIPS_REGION_ADDR(out, r.left, r.top + y), row, size_t(r.width));
    }
    return 0;
}

// A cleared grey bitmap of the output's size, rows padded to 4 bytes.
FT_Bitmap* _newBitmap(int width, int height)
{
    const size_t pitch = (size_t(width) + 3) & ~size_t(3);
    auto* buffer = static_cast<unsigned char*>(g_try_malloc0(pitch * size_t(height)));
    if (!buffer)
        return nullptr;
    auto* bitmap = g_new0(FT_Bitmap, 1);
    bitmap->rows = unsigned(height);
    bitmap->width = unsigned(width);
    bitmap->pitch = int(pitch);
    bitmap->buffer = buffer;
    bitmap->num_grays = 256;
    bitmap->pixel_mode = FT_PIXEL_MODE_GRAY;
    return bitmap;
}

// The resolution a font map was last given here, and the map's serial once it was set: a map
// whose serial has moved on since (its fonts changed, or someone else set it) is set again.
struct MapResolution
{
    double x;
    double y;
    guint serial;
};

const char* const kResolutionKey = "qor-text-resolution";

// Setting a map's resolution empties its caches, so it is set only when it changes. Called
// under the text lock.
void _useResolution(PangoFT2FontMap* map, double dpiX, double dpiY)
{
    auto* known = static_cast<MapResolution*>(g_object_get_data(G_OBJECT(map), kResolutionKey));
    if (known && known->x == dpiX && known->y == dpiY &&
        known->serial == pango_font_map_get_serial(PANGO_FONT_MAP(map)))
        return;
    pango_ft2_font_map_set_resolution(map, dpiX, dpiY);
    if (!known) {
        known = g_new(MapResolution, 1);
        g_object_set_data_full(G_OBJECT(map), kResolutionKey, known, g_free);
    }
    known->x = dpiX;
    known->y = dpiY;
    known->serial = pango_font_map_get_serial(PANGO_FONT_MAP(map));
}

void _setHeader(VipsImage* out, int width, int height)
{
    vips_image_init_fields(out, width, height, 1, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_B_W, 1.0, 1.0);
}

int _layOut(VipsImage* out, PangoLayout* layout, const char* text, const char* font, int width,
            int alignment)
{
    pango_layout_set_markup(layout, text, -1);
    // Without a font description the context's default font is used.
    if (font) {
        PangoFontDescription* description = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout, description);
        pango_font_description_free(description);
    }
    if (width > 0) {
        // Beyond this the width in pango units overflows.
        if (width > G_MAXINT / PANGO_SCALE)
            return _fail("width is too large");
        pango_layout_set_width(layout, width * PANGO_SCALE);
    }
    // Any alignment other than left or centre, negative ones included, is right.
    const unsigned align = unsigned(alignment) > 2 ? 2u : unsigned(alignment);
    pango_layout_set_alignment(layout, PangoAlignment(align));

    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const int w = _pixels(logical.width), h = _pixels(logical.height);
    if (w <= 0 || h <= 0)
        return _fail("no text to render");
    if (w > VIPS_MAX_COORD || h > VIPS_MAX_COORD)
        return _fail("text is too large");

    FT_Bitmap* bitmap = _newBitmap(w, h);
    if (!bitmap)
        return _fail("out of memory for the text");
    _setHeader(out, w, h);
    if (im_add_close_callback(out, _closeBitmap, bitmap, nullptr)) {
        _closeBitmap(bitmap, nullptr);
        return -1;
    }
    // Rendered before the region function is registered: a memory or file output is
    // written as soon as it is.
    if (pango_layout_get_width(layout) == -1)
        pango_ft2_render_layout(bitmap, layout, 0, 0);
    else
        pango_ft2_render_layout(bitmap, layout, -_pixels(logical.x), -_pixels(logical.y));
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_SMALLTILE, nullptr))
        return -1;
    return im_generate(out, nullptr, _textGenerate, nullptr, bitmap, nullptr);
}

} // namespace

int qor_text(VipsImage* out, const char* text, const char* font, int width, int alignment,
             double dpiX, double dpiY, void* fMap)
{
    if (!out)
        return _fail("no output image");
    if (!text)
        return _fail("no text to render");
    if (!_validMarkup(text))
        return _fail("invalid markup in text");
    if (!fMap)
        return _fail("invalid font map");

    auto* map = PANGO_FT2_FONT_MAP(fMap);
    std::lock_guard<std::mutex> guard(qor_text_lock());
    _useResolution(map, dpiX, dpiY);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    PangoContext* context = pango_ft2_font_map_create_context(map);
    G_GNUC_END_IGNORE_DEPRECATIONS
    PangoLayout* layout = pango_layout_new(context);
    const int result = _layOut(out, layout, text, font, width, alignment);
    g_object_unref(layout);
    g_object_unref(context);
    return result;
}
