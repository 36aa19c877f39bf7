// NFontService.cpp (qorOffscreen)

#include "NFontService.h"

#include "NTextConverter.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{

// Built-in aliases: a name that no family answers is looked up under these, in order.
struct Alias
{
    const char* name;
    // Order is preference: Resolve stops at the first family with a usable face and never looks at
    // the later ones.
    std::vector<const char*> families;
};
// Consulted only after a name has found no usable faces of its own, so an installed family called
// "Arial" is used before its substitutes.
const Alias kAliases[] = {
    {"Arial", {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"}},
    {"Arial Narrow", {"Liberation Sans Narrow", "Nimbus Sans Narrow"}},
};

// What a style value asks of a face: a test it must pass and the attributes it comes closest
// to. Values without a face ask for the plain one.
struct StyleWant
{
    int style;
    // A hard filter: a face that fails it is never chosen. The three values below only rank the
    // faces that pass.
    bool (*accepts)(int weight, int slant, int width);
    int weight;
    int slant;
    int width;
};
// Find tries rows of equal style from top to bottom, so for 128 the oblique row must stay ahead of
// the italic one, which serves only when no oblique face exists.
const StyleWant kStyles[] = {
    {1, [](int w, int, int) { return w >= FC_WEIGHT_BOLD; }, FC_WEIGHT_BOLD, FC_SLANT_ROMAN, 100},
    {2, [](int, int s, int) { return s == FC_SLANT_ITALIC; }, FC_WEIGHT_REGULAR, FC_SLANT_ITALIC,
     100},
    {128, [](int, int s, int) { return s == FC_SLANT_OBLIQUE; }, FC_WEIGHT_REGULAR,
     FC_SLANT_OBLIQUE, 100},
    {128, [](int, int s, int) { return s == FC_SLANT_ITALIC; }, FC_WEIGHT_REGULAR,
     FC_SLANT_ITALIC, 100},
    {32, [](int, int, int w) { return w < FC_WIDTH_NORMAL; }, FC_WEIGHT_REGULAR, FC_SLANT_ROMAN,
     FC_WIDTH_CONDENSED},
    {64, [](int, int, int w) { return w > FC_WIDTH_NORMAL; }, FC_WEIGHT_REGULAR, FC_SLANT_ROMAN,
     FC_WIDTH_EXPANDED},
};
// Accepts every face, so a family holding nothing but bold faces still gives one for the plain
// style.
const StyleWant kPlain = {0, [](int, int, int) { return true; }, FC_WEIGHT_REGULAR,
                          FC_SLANT_ROMAN, FC_WIDTH_NORMAL};

// Owns copies of its strings, so it outlives the fontconfig set it was read from.
struct Candidate
{
    std::string family;
    std::string file;
    int index;
    int weight;
    int slant;
    int width;
};

// Gives both sides of a name comparison and the keys of Find one spelling. The cast matters
// because tolower is undefined for negative char values.
std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A property that is absent, or not a number, leaves value untouched and so yields the fallback.
int intOf(FcPattern* p, const char* object, int fallback)
{
    int value = fallback;
    FcPatternGetInteger(p, object, 0, &value);
    return value;
}

std::string stringOf(FcPattern* p, const char* object)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(p, object, 0, &value) != FcResultMatch || !value)
        return std::string();
    // The characters belong to the pattern; the conversion to std::string copies them before the
    // caller destroys it.
    return reinterpret_cast<const char*>(value);
}

// Only outline formats the renderer and the metrics read alike.
bool usable(FcPattern* p)
{
    const std::string format = stringOf(p, FC_FONTFORMAT);
    return format == "TrueType" || format == "CFF";
}

// Reads the first value of each property, so a face listed under several family names is known by
// its first.
Candidate candidateOf(FcPattern* p)
{
    return {stringOf(p, FC_FAMILY), stringOf(p, FC_FILE), intOf(p, FC_INDEX, 0),
            intOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR), intOf(p, FC_SLANT, FC_SLANT_ROMAN),
            intOf(p, FC_WIDTH, FC_WIDTH_NORMAL)};
}

// Every usable face of a family (fontconfig compares family names without case and blanks).
std::vector<Candidate> facesOf(const std::string& family)
{
    std::vector<Candidate> faces;
    if (family.empty())
        return faces;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The listed patterns carry just these properties. Whatever usable and candidateOf read must
    // be named here: without FC_FONTFORMAT, usable would refuse every face.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, FC_FONTFORMAT, nullptr);
    // Listing matches the family and never substitutes another, so an unknown name gives an empty
    // result instead of a default font. The null configuration means the current one.
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i)
            if (usable(set->fonts[i]))
                faces.push_back(candidateOf(set->fonts[i]));
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // Files in a fixed order, so that equal candidates always give the same face.
    std::sort(faces.begin(), faces.end(), [](const Candidate& a, const Candidate& b) {
        // The index separates faces that share one collection file.
        return a.file != b.file ? a.file < b.file : a.index < b.index;
    });
    return faces;
}

// Returns a pointer into faces, valid only while that vector lives unchanged, or null when no face
// passes the filter.
const Candidate* best(const std::vector<Candidate>& faces, const StyleWant& want)
{
    const Candidate* chosen = nullptr;
    long bestScore = LONG_MAX;
    for (const Candidate& c : faces) {
        if (!want.accepts(c.weight, c.slant, c.width))
            continue;
        // Lower is closer. For condensed (width 75, weight 80), a semi-condensed regular face
        // scores 4 * 12 = 48 and beats a condensed bold one at 120. A wrong slant costs 1000, more
        // than width and weight add up to across fontconfig's named values.
        const long score = 4L * std::abs(c.width - want.width) + std::abs(c.weight - want.weight)
                           + (c.slant == want.slant ? 0 : 1000);
        // Strictly less, so among equal scores the first face in the sorted order wins.
        if (score < bestScore) {
            bestScore = score;
            chosen = &c;
        }
    }
    return chosen;
}

// Rows ascend and the first one not below the width is taken, so in-between values round up: 80
// passes 75 and becomes semi-condensed (87). Anything above the last row is ultra-expanded.
PangoStretch stretchOf(int width)
{
    const struct { int width; PangoStretch stretch; } table[] = {
        {FC_WIDTH_ULTRACONDENSED, PANGO_STRETCH_ULTRA_CONDENSED},
        {FC_WIDTH_EXTRACONDENSED, PANGO_STRETCH_EXTRA_CONDENSED},
        {FC_WIDTH_CONDENSED, PANGO_STRETCH_CONDENSED},
        {FC_WIDTH_SEMICONDENSED, PANGO_STRETCH_SEMI_CONDENSED},
        {FC_WIDTH_NORMAL, PANGO_STRETCH_NORMAL},
        {FC_WIDTH_SEMIEXPANDED, PANGO_STRETCH_SEMI_EXPANDED},
        {FC_WIDTH_EXPANDED, PANGO_STRETCH_EXPANDED},
        {FC_WIDTH_EXTRAEXPANDED, PANGO_STRETCH_EXTRA_EXPANDED},
    };
    for (const auto& row : table)
        if (width <= row.width)
            return row.stretch;
    return PANGO_STRETCH_ULTRA_EXPANDED;
}

PangoStyle slantOf(int slant)
{
    return slant == FC_SLANT_ITALIC ? PANGO_STYLE_ITALIC
           : slant == FC_SLANT_OBLIQUE ? PANGO_STYLE_OBLIQUE
                                       : PANGO_STYLE_NORMAL;
}

// HarfBuzz supplies a substitute value where the font has no such metric. The result is in the
// scale of the font passed in, which Load sets to font units.
hb_position_t metric(hb_font_t* font, hb_ot_metrics_tag_t tag)
{
    hb_position_t value = 0;
    hb_ot_metrics_get_position_with_fallback(font, tag, &value);
    return value;
}

// The OS/2 cap height, or where the table gives none the height of "H".
double capHeightOf(hb_font_t* font)
{
    hb_position_t value = 0;
    if (hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &value) && value != 0)
        return value;
    hb_codepoint_t glyph = 0;
    hb_glyph_extents_t extents{};
    // y_bearing is the height of the glyph's top above the baseline, which for "H" is the cap
    // height. Without an "H", HarfBuzz's own fallback below answers.
    if (hb_font_get_nominal_glyph(font, 'H', &glyph)
        && hb_font_get_glyph_extents(font, glyph, &extents))
        return extents.y_bearing;
    return metric(font, HB_OT_METRICS_TAG_CAP_HEIGHT);
}

// xMax of the 'head' table (big-endian int16 at offset 40).
double headMaxX(hb_face_t* face)
{
    // The blob is a reference of our own: data points into it and is valid only until the destroy
    // below. A missing table comes as an empty blob, which fails the length test and gives 0.
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    double value = 0;
    if (data && length >= 54) {
        const auto* b = reinterpret_cast<const unsigned char*>(data);
        // Going through int16_t keeps the sign: bytes FF 9C read as 65436 and become -100.
        value = int16_t(uint16_t(b[40] << 8 | b[41]));
    }
    hb_blob_destroy(blob);
    return value;
}

} // namespace

// Either pointer may be null: when Load gives up after storing the pango font but before taking
// the cairo face, this releases just the font.
NFontFace::~NFontFace()
{
    if (face)
        cairo_font_face_destroy(face);
    if (pangoFont)
        g_object_unref(pangoFont);
}

// Does no locking itself. Find and Default hold mMutex around every use of the maps and of Load
// and Resolve.
struct NFontService::Impl
{
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    uint32_t macRoman[256] = {};
    // Holds a reference to each face, so a face once loaded is never freed while the service
    // exists.
    std::map<std::string, std::shared_ptr<const NFontFace>> loaded;  // by file and index
    // Also remembers failures, as null pointers.
    std::map<std::string, std::shared_ptr<const NFontFace>> named;   // by name and style

    std::shared_ptr<const NFontFace> Load(const Candidate& c);
    std::vector<Candidate> Resolve(const std::string& name);
};

NFontService& NFontService::Instance()
{
    // Lives until the process exits: faces handed out stay valid in every drawer.
    static NFontService* service = new NFontService;
    return *service;
}

NFontService::NFontService()
    : mImpl(new Impl)
{
    // Sets up the current configuration that the later calls with a null configuration refer to.
    FcInit();
    mImpl->map = pango_cairo_font_map_new();
    mImpl->context = pango_font_map_create_context(mImpl->map);
    for (int b = 0; b < 256; ++b) {
        std::wstring wide;
        const bool ok = NTextConverter::Decode(std::string(1, char(b)), NCharset::MacRoman, wide);
        // A byte that does not decode to exactly one character is mapped to U+FFFD, the
        // replacement character, so each entry holds something Load can look up.
        mImpl->macRoman[b] = ok && wide.size() == 1 ? uint32_t(wide[0]) : 0xFFFDu;
    }
}

// The name's own family comes first, then its alias. An empty list means neither exists, and Find
// turns that into null.
std::vector<Candidate> NFontService::Impl::Resolve(const std::string& name)
{
    std::vector<Candidate> faces = facesOf(name);
    if (!faces.empty())
        return faces;
    for (const Alias& alias : kAliases) {
        if (lower(alias.name) != lower(name))
            continue;
        for (const char* family : alias.families) {
            faces = facesOf(family);
            if (!faces.empty())
                return faces;
        }
    }
    return faces;
}

// Names and styles that lead to the same file and index share one NFontFace. Failures return null
// and are not stored in loaded; Find and Default record their outcome in named.
std::shared_ptr<const NFontFace> NFontService::Impl::Load(const Candidate& c)
{
    const std::string key = c.file + '#' + std::to_string(c.index);
    auto found = loaded.find(key);
    if (found != loaded.end())
        return found->second;

    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, c.family.c_str());
    // Fontconfig and pango count weights differently: fontconfig's 80 for regular becomes 400, its
    // 200 for bold becomes 700.
    pango_font_description_set_weight(description, PangoWeight(FcWeightToOpenType(c.weight)));
    pango_font_description_set_style(description, slantOf(c.slant));
    pango_font_description_set_stretch(description, stretchOf(c.width));
    pango_font_description_set_absolute_size(description, 12.0 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(map, context, description);
    pango_font_description_free(description);
    if (!font)
        return nullptr;

    auto face = std::make_shared<NFontFace>();
    // The new face now owns the font, so the early return below releases it through the
    // destructor.
    face->pangoFont = font;
    face->family = c.family;
    face->file = c.file;
    cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    // The scaled font and its face are borrowed from the pango font; the destructor's
    // cairo_font_face_destroy needs this extra reference to balance it.
    face->face = cairo_font_face_reference(cairo_scaled_font_get_font_face(scaled));

    // Metrics and advances in font units: a font of our own on the same face, at upem.
    hb_face_t* hbFace = hb_font_get_face(pango_font_get_hb_font(font));
    hb_font_t* units = hb_font_create(hbFace);
    const double upem = hb_face_get_upem(hbFace);
    // With the scale equal to the em size, positions come out unscaled: an advance of 1139 in a
    // 2048-unit font reads as 1139.
    hb_font_set_scale(units, int(upem), int(upem));
    face->unitsPerEm = upem > 0 ? upem : 1000;
    face->ascent = metric(units, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER);
    // The descender is negative below the baseline; negating it gives the positive descent, -434
    // becoming 434.
    face->descent = -double(metric(units, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER));
    face->leading = metric(units, HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP);
    face->capHeight = capHeightOf(units);
    face->maxRight = headMaxX(hbFace);
    for (int b = 0; b < 256; ++b) {
        hb_codepoint_t glyph = 0;
        // A character the font lacks takes glyph 0 and that glyph's advance, so measuring and
        // drawing agree on its width.
        if (!hb_font_get_nominal_glyph(units, macRoman[b], &glyph))
            glyph = 0;
        face->glyph[b] = glyph;
        face->advance[b] = hb_font_get_glyph_h_advance(units, glyph);
    }
    hb_font_destroy(units);
    loaded[key] = face;
    return face;
}

// Null means that the family is missing, that it has no face in a listed style, or that loading
// failed; choosing another name or style is left to the caller.
std::shared_ptr<const NFontFace> NFontService::Find(const std::string& name, int style)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The newline keeps name and number apart: "x1" in style 2 and "x" in style 12 would otherwise
    // share a key.
    const std::string key = lower(name) + '\n' + std::to_string(style);
    auto found = mImpl->named.find(key);
    // A remembered null is returned as well, so a font installed after a failed search is not
    // found under that key.
    if (found != mImpl->named.end())
        return found->second;

    const std::vector<Candidate> faces = mImpl->Resolve(name);
    const Candidate* chosen = nullptr;
    bool styled = false;
    for (const StyleWant& want : kStyles) {
        if (want.style != style)
            continue;
        // Set before the search, so that a listed style without a face ends in null, not in the
        // plain face. Style 1 on a family without bold gives null; style 3 matches no row and
        // gives plain.
        styled = true;
        if ((chosen = best(faces, want)))
            break;
    }
    if (!styled)
        chosen = best(faces, kPlain);
    // chosen points into faces, so the face is loaded while that vector is still alive.
    std::shared_ptr<const NFontFace> face = chosen ? mImpl->Load(*chosen) : nullptr;
    mImpl->named[key] = face;
    return face;
}

std::shared_ptr<const NFontFace> NFontService::Default()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Cannot collide with a key of Find, since those end in the digits of a style.
    const std::string key = "\n default";
    auto found = mImpl->named.find(key);
    if (found != mImpl->named.end())
        return found->second;

    FcPattern* pattern = FcPatternCreate();
    // Fontconfig expects both substitutions before sorting; they fill the empty pattern with the
    // configured default preferences.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Sorted from best to worst match. The loop takes the first font that is usable and also
    // loads, so one failing font does not end the search.
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    std::shared_ptr<const NFontFace> face;
    if (set) {
        for (int i = 0; i < set->nfont && !face; ++i)
            if (usable(set->fonts[i]))
                face = mImpl->Load(candidateOf(set->fonts[i]));
        FcFontSetDestroy(set);
    }
    FcPatternDestroy(pattern);
    mImpl->named[key] = face;
    return face;
}
