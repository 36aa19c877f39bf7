// NDrawer.cpp (qorOffscreen)

#include "NDrawer.h"

#include "NFontService.h"
#include "NOffscreen.h"
#include "NTextWrap.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

// Suffixes of the single style values; any other value (0, combinations) adds none.
const struct { int style; const char* suffix; } kStyleSuffixes[] = {
    {1, "-Bold"},       {2, "-Italic"},  {4, "-Underline"}, {8, "-Outline"},
    {16, "-Shadow"},    {32, "-Condense"}, {64, "-Extend"}, {128, "-Oblique"},
};

// Compares the whole value, not single bits: 1 gives "-Bold", while 3 (1 + 2) equals no row and
// gives an empty suffix. The result points to a string literal, so nobody frees it.
const char* suffixOf(int style)
{
    for (const auto& row : kStyleSuffixes)
        if (row.style == style)
            return row.suffix;
    return "";
}

// Scales 16-bit channels to cairo's range of 0 to 1, so 13107 becomes 0.2 and 65535 becomes 1.0.
// Alpha is fixed at 1, which makes the drawing colour opaque.
void setSource(cairo_t* cr, const NRGBColor& c)
{
    cairo_set_source_rgba(cr, c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0);
}

// The edges become double before the subtraction, so a rectangle with far-apart edges cannot
// overflow long.
void rectangle(cairo_t* cr, const NRect<long>& r)
{
    cairo_rectangle(cr, double(r.left), double(r.top), double(r.right) - double(r.left),
                    double(r.bottom) - double(r.top));
}

// Text is drawn unhinted, with grey anti-aliasing, on every path.
cairo_font_options_t* textOptions()
{
    // The caller owns the returned options and destroys them once cairo or pango has taken its
    // copy. With metric hinting off, advances are not rounded to whole pixels.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    return options;
}

// The text after a UTF-8 byte-order mark.
std::string withoutMark(const char* text)
{
    // strncmp stops at the terminating zero, so a text shorter than the three mark bytes is not
    // read past its end.
    return std::strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? std::string(text + 3) : std::string(text);
}

// Measures the logical extent, which counts spaces, rather than the inked area. Pango counts 1024
// units to the pixel, so 10240 becomes 10.0.
double logicalWidth(PangoLayoutLine* line)
{
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    return logical.width / double(PANGO_SCALE);
}

// a + b, held at the ends of the range instead of overflowing.
long addSaturated(long a, long b)
{
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed: the largest long plus 5 stays the largest long.
    long sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
    return sum;
}

} // namespace

// Rectangles are listed as top, left, bottom, right, so a bitmap 640 wide and 480 high has the
// bounds {0, 0, 480, 640}. Both clips are copied from mBounds, which therefore has to be declared
// before them in the class. The drawer keeps the offscreen pointer without owning it.
NDrawer::NDrawer(NOffscreen* offscreen)
    : mOffscreen(offscreen),
      mBounds{0, 0, offscreen ? offscreen->GetHeight() : 0, offscreen ? offscreen->GetWidth() : 0},
      mClip(mBounds),
      mDeviceClip(mBounds)
{
    if (mOffscreen && mOffscreen->_surface())
        mContext = cairo_create(mOffscreen->_surface());
    // Font choice needs no bitmap, so font metrics and text widths are available even without a
    // drawing context.
    SetTextFont("Arial Narrow", 0);
}

NDrawer::~NDrawer()
{
    mFontCache.clear();
    if (mContext)
        cairo_destroy(mContext);
}

// Every operation starts from the bitmap's own state: clip, origin and nothing else of ours.
// Without translation the operation works in bitmap pixels.
cairo_t* NDrawer::_begin(bool translate)
{
    // A null result means that nothing was begun, and the caller must leave without calling _end.
    // After any other result exactly one _end has to follow.
    if (!mContext)
        return nullptr;
    mOffscreen->_beginNative();
    // The context lives as long as the drawer; this save lets _end drop the clip, translation,
    // colour and line settings of one operation before the next.
    cairo_save(mContext);
    cairo_reset_clip(mContext);
    // The clip is applied before the translation because mDeviceClip already contains the origin;
    // the other order would shift it twice. On a bitmap 640 wide, a clip from 800 to 900 is
    // clamped to 641 at both ends, so it is empty and nothing is painted.
    if (mClipActive) {
        // Clamped to just outside the bitmap so that cairo's fixed-point range holds it.
        const double w = double(mBounds.right), h = double(mBounds.bottom);
        const double x0 = std::clamp(double(mDeviceClip.left), -1.0, w + 1);
        const double y0 = std::clamp(double(mDeviceClip.top), -1.0, h + 1);
        const double x1 = std::clamp(double(mDeviceClip.right), -1.0, w + 1);
        const double y1 = std::clamp(double(mDeviceClip.bottom), -1.0, h + 1);
        cairo_rectangle(mContext, x0, y0, x1 - x0, y1 - y0);
        cairo_clip(mContext);
    }
    if (translate)
        cairo_translate(mContext, double(mOrigin.h), double(mOrigin.v));
    return mContext;
}

// Adds the rectangle [x0, x1) x [y0, y1), in drawing coordinates, to the path in bitmap
// pixels, cut to the bitmap; false when nothing of it is left.
bool NDrawer::_deviceRectangle(cairo_t* cr, double x0, double y0, double x1, double y1) const
{
    // Adds the origin itself, so the context must come from _begin(false), or the origin would
    // count twice. With an origin of 10 and a width of 640, the span -20 to 50 becomes -10 to 60
    // and is cut to 0 to 60.
    const double w = double(mBounds.right), h = double(mBounds.bottom);
    const double oh = double(mOrigin.h), ov = double(mOrigin.v);
    x0 = std::max(x0 + oh, 0.0);
    y0 = std::max(y0 + ov, 0.0);
    x1 = std::min(x1 + oh, w);
    y1 = std::min(y1 + ov, h);
    if (!(x0 < x1 && y0 < y1))
        return false;
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    return true;
}

// Undoes _begin in reverse order: first the cairo state, then the native access to the bitmap.
void NDrawer::_end()
{
    cairo_restore(mContext);
    mOffscreen->_endNative();
}

void NDrawer::Clear()
{
    cairo_t* cr = _begin();
    if (!cr)
        return;
    // The clear operator makes pixels transparent and ignores the drawing colour. The paint
    // reaches only the current clip, so an active clip rectangle limits what is erased.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    _end();
}

// Hands back the rectangle as it was set, without the origin or any clamping.
void NDrawer::GetClipRect(NRect<long>& rect)
{
    rect = mClip;
}

// The clip is fixed in bitmap pixels with the origin of this moment: with an origin of 10, a left
// edge of 5 becomes 15. A later SetOrigin does not move it, so set the origin first if the clip
// should include it. A rectangle equal to the bitmap bounds turns clipping off.
void NDrawer::SetClipRect(const NRect<long>& rect)
{
    mClip = rect;
    mClipActive = rect != mBounds;
    mDeviceClip = {addSaturated(rect.top, mOrigin.v), addSaturated(rect.left, mOrigin.h),
                   addSaturated(rect.bottom, mOrigin.v), addSaturated(rect.right, mOrigin.h)};
}

void NDrawer::GetOrigin(NPoint<long>& origin)
{
    origin = mOrigin;
}

void NDrawer::SetOrigin(const NPoint<long>& origin)
{
    mOrigin = origin;
}

void NDrawer::SetRGBColor(const NRGBColor& colour)
{
    mColour = colour;
}

void NDrawer::FillRect(NRect<long>& rect)
{
    // Untranslated, because _deviceRectangle adds the origin and cuts the area to the bitmap
    // before cairo sees the coordinates.
    cairo_t* cr = _begin(false);
    if (!cr)
        return;
    setSource(cr, mColour);
    // An inverted rectangle fills the same area as its upright form.
    const double l = double(rect.left), t = double(rect.top), r = double(rect.right),
                 b = double(rect.bottom);
    if (_deviceRectangle(cr, std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)))
        cairo_fill(cr);
    _end();
}

// Bit 1 of flags selects a smoothed stroke in translated coordinates; without it the outline is
// four filled strips in bitmap pixels. The _begin argument must match the branch, since only the
// strips go through _deviceRectangle.
void NDrawer::DrawRect(NRect<long>& rect, float width, unsigned long flags)
{
    double w = width;
    const double l = double(rect.left), t = double(rect.top), r = double(rect.right),
                 b = double(rect.bottom);
    // No width (zero, negative, not a number) or no area: no outline.
    if (!(w > 0) || !(l < r && t < b))
        return;
    cairo_t* cr = _begin((flags & 1) != 0);
    if (!cr)
        return;
    setSource(cr, mColour);
    if (flags & 1) {
        // The stroke's ink stays within a pixel of the rectangle, whatever the width.
        w = std::min(w, std::max(r - l, b - t));
        // This clip narrows the one from _begin and cuts off ink more than a pixel outside. For a
        // rectangle 100 by 40 at the origin with width 2, the stroke runs through (0, 0.5), (98,
        // 0.5), (98, 38.5) and (0, 38.5).
        cairo_rectangle(cr, l - 1, t - 1, r - l + 2, b - t + 2);
        cairo_clip(cr);
        cairo_move_to(cr, l, t + 0.5);
        cairo_line_to(cr, r - w, t + 0.5);
        cairo_line_to(cr, r - w, b - w + 0.5);
        cairo_line_to(cr, l, b - w + 0.5);
        cairo_close_path(cr);
        cairo_set_line_width(cr, w);
        cairo_stroke(cr);
    } else {
        // Four strips of width w inside the rectangle.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        // For 100 by 40 and width 2 the strips cover rows 0 to 2 and 38 to 40 and columns 0 to 2
        // and 98 to 100. The min and max keep a wide strip inside: at width 60 the first one fills
        // the rectangle.
        bool any = _deviceRectangle(cr, l, t, r, std::min(t + w, b));
        // The call stands left of the || so that it runs even when any is already true; the other
        // way round, later strips would be left out.
        any = _deviceRectangle(cr, l, std::max(b - w, t), r, b) || any;
        any = _deviceRectangle(cr, l, t, std::min(l + w, r), b) || any;
        any = _deviceRectangle(cr, std::max(r - w, l), t, r, b) || any;
        if (any)
            cairo_fill(cr);
    }
    _end();
}

void NDrawer::DrawLine(const NPoint<long>& from, const NPoint<long>& to, float width,
                       unsigned long flags)
{
    // Zero, negative and not-a-number widths fail the first test; an infinite width passes it and
    // is caught by the second.
    if (!(width > 0) || !std::isfinite(width))
        return;
    // A line that passes wholly beside the bitmap draws nothing (and keeps far coordinates
    // out of cairo's fixed-point range).
    const double reach = double(width) + 1;
    const double x0 = std::min(double(from.h), double(to.h)) + double(mOrigin.h) - reach;
    const double x1 = std::max(double(from.h), double(to.h)) + double(mOrigin.h) + reach;
    const double y0 = std::min(double(from.v), double(to.v)) + double(mOrigin.v) - reach;
    const double y1 = std::max(double(from.v), double(to.v)) + double(mOrigin.v) + reach;
    if (x1 < 0 || y1 < 0 || x0 > double(mBounds.right) || y0 > double(mBounds.bottom))
        return;
    cairo_t* cr = _begin();
    if (!cr)
        return;
    setSource(cr, mColour);
    cairo_set_line_width(cr, width);
    if (flags & 1) {
        cairo_move_to(cr, double(from.h), double(from.v));
        cairo_line_to(cr, double(to.h), double(to.v));
    } else {
        // Pixel centre to pixel centre with square caps: both end pixels are painted.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        // From (2, 5) to (6, 5) at width 1, the line runs from 2.5 to 6.5 and the caps extend it
        // to 2 and 7, which covers pixels 2 to 6 exactly.
        cairo_move_to(cr, from.h + 0.5, from.v + 0.5);
        cairo_line_to(cr, to.h + 0.5, to.v + 0.5);
    }
    cairo_stroke(cr);
    _end();
}

// The outline is closed from the last point back to the first. One or two points enclose no area
// and leave no ink.
void NDrawer::FillPolygon(const NPoint<long>* points, int count)
{
    if (!points || count <= 0)
        return;
    cairo_t* cr = _begin();
    if (!cr)
        return;
    setSource(cr, mColour);
    cairo_move_to(cr, double(points[0].h), double(points[0].v));
    for (int i = 1; i < count; ++i)
        cairo_line_to(cr, double(points[i].h), double(points[i].v));
    cairo_close_path(cr);
    cairo_fill(cr);
    _end();
}

// Looks in the drawer's own cache first and asks the font service only on a miss. Only faces that
// were found are stored, so a failed name is looked up again next time.
std::shared_ptr<const NFontFace> NDrawer::_select(const std::string& name, int style)
{
    const std::string full = name + suffixOf(style);
    auto cached = mFontCache.find(full);
    if (cached != mFontCache.end())
        return cached->second;
    std::shared_ptr<const NFontFace> face = NFontService::Instance().Find(name, style);
    if (face)
        mFontCache[full] = face;
    return face;
}

// Falls back step by step: the name in the style, the plain name, Arial, then the default face.
// mFontName keeps the requested name, cut to 255 characters, even when another face is used.
void NDrawer::SetTextFont(const char* name, int style)
{
    const std::string plain = name ? name : "";
    mFontName = (plain + suffixOf(style)).substr(0, 255);
    std::shared_ptr<const NFontFace> face = _select(plain, style);
    if (!face)
        face = _select(plain, 0);
    if (!face)
        face = _select("Arial", 0);
    // Never without a font: the system's default face last.
    mFont = face ? face : NFontService::Instance().Default();
}

void NDrawer::SetTextFont(int number, int style)
{
}

// Metrics and advances are scaled from this value when they are needed, so size and font may be
// set in either order.
void NDrawer::SetTextSize(int size)
{
    mFontSize = size;
}

void NDrawer::GetFontInfo(NDrawerFontInfo* info)
{
    if (!info)
        return;
    if (!mFont) {
        *info = NDrawerFontInfo{};
        return;
    }
    // Converts the face's own units to the current text size; unitsPerEm units make up one text
    // size.
    const double k = mFontSize / mFont->unitsPerEm;
    info->ascent = mFont->ascent * k;
    info->descent = mFont->descent * k;
    info->leading = mFont->leading * k;
    info->lineHeight = info->ascent + info->descent + info->leading;
    info->maxRight = mFont->maxRight * k;
    info->capHeight = mFont->capHeight * k;
}

// An advance of 500 at size 12 with 1000 units per em gives 6.
double NDrawer::_advanceOf(unsigned char c) const
{
    return mFont ? mFont->advance[c] * mFontSize / mFont->unitsPerEm : 0.0;
}

// Measures the way DrawText draws: UTF-8 text through pango, other text byte by byte from the
// face's advance table.
long NDrawer::GetTextWidth(const char* text)
{
    if (!text || !mFont)
        return 0;
    if (NIsUTF8Text(text)) {
        PangoLayout* layout = _layout(withoutMark(text));
        const double width = logicalWidth(pango_layout_get_line_readonly(layout, 0));
        // The line belongs to the layout, so its width has to be read before this release.
        g_object_unref(layout);
        return std::lround(width);
    }
    double units = 0;
    // Without the cast, bytes above 127 would be negative indexes where char is signed. Units are
    // summed and rounded once at the end, so three advances of 5.4 give 16, not 15.
    for (const char* p = text; *p; ++p)
        units += mFont->advance[static_cast<unsigned char>(*p)];
    return std::lround(units * mFontSize / mFont->unitsPerEm);
}

// One line of glyphs at nominal advances from (x, baseline); no shaping, no kerning.
void NDrawer::_showLine(const std::string& text, double x, double baseline)
{
    // Draws on mContext directly, so it may be called only between _begin and _end.
    if (text.empty() || !mFont || !mFont->face)
        return;
    std::vector<cairo_glyph_t> glyphs(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        glyphs[i] = {mFont->glyph[c], x, baseline};
        x += _advanceOf(c);
    }
    cairo_t* cr = mContext;
    cairo_font_options_t* options = textOptions();
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_font_face(cr, mFont->face);
    cairo_set_font_size(cr, mFontSize);
    setSource(cr, mColour);
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
}

void NDrawer::DrawText(const char* text, const NPoint<long>& point, unsigned long flags)
{
    if (!text || !mFont)
        return;
    if (!_begin())
        return;
    const double capHeight = mFont->capHeight * mFontSize / mFont->unitsPerEm;
    // The point marks the top of the text, not its baseline: with v at 100 and a cap height of 9
    // the baseline is 110, and capitals start one pixel below the point.
    const double baseline = double(point.v) + 1.0 + capHeight;
    if (NIsUTF8Text(text)) {
        PangoLayout* layout = _layout(withoutMark(text));
        _showLayoutLine(pango_layout_get_line_readonly(layout, 0), double(point.h), baseline);
        g_object_unref(layout);
    } else {
        _showLine(text, double(point.h), baseline);
    }
    _end();
}

// One line of text shaped by pango, whose font map finds a face for the characters the
// chosen one lacks; single-paragraph mode keeps line ends on the line, as the other path does.
PangoLayout* NDrawer::_layout(const std::string& text) const
{
    // The caller owns the returned layout and must unref it. mFont is used without a test, so
    // callers check it first.
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = textOptions();
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    g_object_unref(context);
    PangoFontDescription* description =
        mFont->pangoFont ? pango_font_describe(PANGO_FONT(mFont->pangoFont))
                         : pango_font_description_from_string(mFont->family.c_str());
    // An absolute size is in device units and bypasses the resolution scaling that point sizes
    // get; size 12 is passed as 12288.
    pango_font_description_set_absolute_size(description, mFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

void NDrawer::_showLayoutLine(PangoLayoutLine* line, double x, double baseline)
{
    if (!line || line->length == 0)
        return;
    setSource(mContext, mColour);
    // Pango draws the line with its left end on the baseline at the current point.
    cairo_move_to(mContext, x, baseline);
    pango_cairo_show_layout_line(mContext, line);
}

// As the Mac OS Roman wrap: a tab is four spaces, a newline breaks the line, empty lines are
// dropped; pango breaks the paragraphs between words, or between characters where a word is
// wider than the rectangle.
void NDrawer::_showWrapped(const std::string& text, const NRect<long>& rect, int justification)
{
    NDrawerFontInfo info;
    GetFontInfo(&info);
    const double left = double(rect.left);
    const double right = double(rect.right);
    // Pango takes the width as an int in its own units, so it is capped at 2097151 pixels; that
    // times 1024 still fits.
    const double width =
        std::min(right - left, double(std::numeric_limits<int>::max() / PANGO_SCALE));
    double baseline = double(rect.top) + 1.0 + info.capHeight;
    std::string paragraph;
    const auto flush = [&] {
        if (paragraph.empty())
            return;
        PangoLayout* layout = _layout(paragraph);
        // Newlines were removed by the loop below; with this mode off, other separators pango
        // knows, such as a carriage return, break lines too.
        pango_layout_set_single_paragraph_mode(layout, FALSE);
        // At least one pixel, because pango reads a negative width as no wrapping at all.
        pango_layout_set_width(layout, int(std::max(1.0, width) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        for (int i = 0, n = pango_layout_get_line_count(layout); i < n; ++i) {
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
            const double w = logicalWidth(line);
            // A line without width is skipped before the baseline moves, so it takes up no height.
            if (w <= 0)
                continue;
            _showLayoutLine(line, NWrapLineLeft(justification, left, right, w), baseline);
            baseline += info.ascent + info.descent + info.leading;
        }
        g_object_unref(layout);
        paragraph.clear();
    };
    // Going byte by byte is correct for UTF-8, because tab and newline values do not occur inside
    // a multi-byte character.
    for (const char c : text) {
        if (c == '\n')
            flush();
        else if (c == '\t')
            paragraph += "    ";
        else
            paragraph += c;
    }
    // The last paragraph usually has no newline after it and would be lost without this call.
    flush();
}

void NDrawer::DrawText(const char* text, const NRect<long>& rect, int justification,
                       unsigned long flags)
{
    if (!text || !mFont)
        return;
    cairo_t* cr = _begin();
    if (!cr)
        return;
    // Intersects with the clip from _begin, so lines that run past the bottom of the rectangle are
    // cut off rather than left out.
    rectangle(cr, rect);
    cairo_clip(cr);
    if (NIsUTF8Text(text)) {
        _showWrapped(withoutMark(text), rect, justification);
        _end();
        return;
    }
    NDrawerFontInfo info;
    GetFontInfo(&info);
    double baseline = double(rect.top) + 1.0 + info.capHeight;
    // Widths are in pixels at the current size, taken from the same advances that _showLine uses,
    // so the wrap and the drawing agree.
    const auto lines = NWrapText(text, double(rect.right) - double(rect.left),
                                 [this](unsigned char c) { return _advanceOf(c); });
    for (const NWrappedLine& line : lines) {
        const double x = NWrapLineLeft(justification, double(rect.left), double(rect.right),
                                       line.width);
        _showLine(line.text, x, baseline);
        baseline += info.ascent + info.descent + info.leading;
    }
    _end();
}

void NDrawer::DrawImage(NOffscreen* image, const NPoint<long>& point)
{
    if (!image || !image->_surface())
        return;
    cairo_t* cr = _begin();
    if (!cr)
        return;
    image->_beginNative();
    cairo_surface_t* source = image->_surface();
    // Drawing a bitmap into itself goes through a copy.
    if (image == mOffscreen) {
        source = cairo_surface_create_similar_image(source, CAIRO_FORMAT_ARGB32,
                                                    int(image->GetWidth()),
                                                    int(image->GetHeight()));
        cairo_t* copy = cairo_create(source);
        cairo_set_source_surface(copy, image->_surface(), 0, 0);
        // Copies the pixels with their alpha as they are instead of blending them.
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_paint(copy);
        cairo_destroy(copy);
    } else {
        // The extra reference lets the destroy below serve both branches: it frees the copy, or
        // only gives this reference back.
        cairo_surface_reference(source);
    }
    cairo_set_source_surface(cr, source, double(point.h), double(point.v));
    // Blends by the image's alpha; the translation from _begin adds the origin to the point.
    cairo_paint(cr);
    cairo_surface_destroy(source);
    image->_endNative();
    _end();
}
