// NFontService.h (qorOffscreen)
// The process-wide font service: finds faces through fontconfig and loads them through pango's
// cairo font map, with the metrics and nominal advances the drawer measures and draws with.

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

typedef struct _cairo_font_face cairo_font_face_t;

// One loaded face. Metrics are in font units (positive descent); glyph and advance are indexed
// by Mac OS Roman byte (a missing character is glyph 0). Immutable once made.
struct NFontFace
{
    ~NFontFace();

    std::string family;
    std::string file;
    cairo_font_face_t* face = nullptr;
    void* pangoFont = nullptr;          // keeps the face's font loaded
    double unitsPerEm = 1000;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    double maxRight = 0;
    double capHeight = 0;
    uint32_t glyph[256] = {};
    double advance[256] = {};
};

// A name exists when a fontconfig family matches it without regard to case, or when an alias
// of the table names an existing family ("Arial" and "Arial Narrow"). Only TrueType and
// OpenType-CFF files are used. Style: 1 bold, 2 italic, 128 oblique (else italic), 32
// condensed, 64 expanded; any other value asks for the plain face.
class NFontService
{
public:
    static NFontService& Instance();

    // The face of the name in the style, or null when there is none.
    std::shared_ptr<const NFontFace> Find(const std::string& name, int style);
    // fontconfig's default outline face; null only when the system has no usable font.
    std::shared_ptr<const NFontFace> Default();

private:
    NFontService();

    struct Impl;
    std::mutex mMutex;
    std::unique_ptr<Impl> mImpl;
};
