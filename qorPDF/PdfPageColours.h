// PdfPageColours.h (qorPDF)
// The colours of a page drawn in CMYK, each converted from its own space as the engine converts
// a picture of that space: through the input profile, intent and black-point setting of its
// object kind into the output profile, or, without one, by the colour module's formulas with
// CMYK kept as it is.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct fz_context;
struct fz_device;
struct fz_image;

namespace qorpdf {

class PdfPageColours
{
public:
    // One source space of one object kind: its input profile (bytes, else an alias), intent
    // (0 relative, 1 absolute, 2 perceptual, 3 saturation) and black-point compensation.
    struct Source
    {
        std::string bytes;
        std::string alias;
        int intent = 0;
        bool blackPoint = false;
    };

    // outputBytes: the output profile, empty for none. sources[kind][slot]: kinds Image, Fill,
    // Stroke, Text; slots RGB, CMYK, gray.
    PdfPageColours(const std::string& outputBytes, const Source (&sources)[4][3]);
    ~PdfPageColours();
    PdfPageColours(const PdfPageColours&) = delete;
    PdfPageColours& operator=(const PdfPageColours&) = delete;

    // Whether colours of the space (a KitSpace) are converted.
    bool Converts(int space) const;
    // Spots given their page values: these are never converted.
    void SetPainted(const std::vector<std::string>& names);
    bool Painted(const char* name) const;
    // Colour values 0..1 of space into four CMYK values 0..1. 0, or -1 when the profiles do
    // not load or link.
    int Colour(int kind, int space, const float* in, float* out);
    // 8-bit pixels of space into 8-bit CMYK. 0 or -1.
    int Pixels(int kind, int space, const uint8_t* in, uint8_t* out, long count);

    // A converted image found or kept for an image of the page; the page's colours keep it
    // until Release.
    fz_image* Kept(const fz_image* original) const;
    void Keep(fz_image* original, fz_image* converted);
    // Whether a shading was already converted (in place); notes it when not.
    bool NoteShade(const void* shade);
    // Drops the kept images; the context is the page's.
    void Release(fz_context* ctx);

private:
    void* _transform(int kind, int slot);

    std::string mOutput;
    Source mSources[4][3];
    void* mTransforms[4][3] = {};
    bool mFailed[4][3] = {};
    std::vector<std::pair<fz_image*, fz_image*>> mImages;
    std::vector<const void*> mShades;
    std::vector<std::string> mPainted;
};

// A device in front of target that hands it every colour of the page converted by colours into
// device CMYK: fills, strokes, text, image masks, images, shadings of function colours, and
// separation colours through their alternate. Luminosity masks are forwarded as they are. The
// caller drops it after closing it, before target.
fz_device* newPageColoursDevice(fz_context* ctx, fz_device* target, PdfPageColours* colours);

}  // namespace qorpdf
