// PdfPageColours.h (qorPDF)
// The colours of a page drawn in CMYK, each converted from its own space as the engine converts
// a picture of that space: through the input profile, intent and black-point setting of its
// object kind into the output profile, or, without one, by the colour module's formulas with
// CMYK kept as it is.

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct fz_colorspace;
struct fz_context;
struct fz_device;
struct fz_image;
struct pdf_document;
struct pdf_obj;

namespace qorpdf {

// The ICC-based spaces of a page with their embedded profiles. The interpreter reads them as
// device spaces (it converts nothing by ICC), so each is given to it as a space of its own,
// of the profile's kind, that the page's colours recognise and take through the profile.
class PdfIccSpaces
{
public:
    PdfIccSpaces() = default;
    PdfIccSpaces(const PdfIccSpaces&) = delete;
    PdfIccSpaces& operator=(const PdfIccSpaces&) = delete;

    // Finds the ICC-based spaces the page's resources and annotation appearances name (grey,
    // RGB and CMYK profiles; others stay as the interpreter reads them) and hands them to the
    // interpreter. Call before the page's contents are read. 0, or -1 when the document
    // cannot be read.
    int Prepare(fz_context* ctx, pdf_document* doc, pdf_obj* page);
    // The embedded profile of a space found, else null.
    const std::string* Profile(const fz_colorspace* cs) const;
    bool Empty() const { return mSpaces.empty(); }
    // Drops the spaces kept; the context is the page's.
    void Release(fz_context* ctx);

private:
    fz_colorspace* _space(fz_context* ctx, pdf_obj* array, fz_colorspace* kept);

    struct Space
    {
        int stream;     // the profile stream's object number
        fz_colorspace* cs;
        std::string profile;
    };
    std::deque<Space> mSpaces;    // stays in place: the colours keep pointers to profiles
};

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

    // Lab colours (L 0..100, a, b), beside the KitSpace values.
    static constexpr int kSpaceLab = 8;

    // Whether colours of the space (a KitSpace or kSpaceLab) are converted.
    bool Converts(int space) const;
    // Spots given their page values: these are never converted.
    void SetPainted(const std::vector<std::string>& names);
    bool Painted(const char* name) const;
    // The page's ICC-based spaces; the caller keeps them while the colours live.
    void SetIccSpaces(const PdfIccSpaces* spaces) { mIcc = spaces; }
    // The embedded profile the colours of cs go through: only with an output profile, as a
    // picture's embedded profile is; else null and cs is taken as a device space of its kind.
    const std::string* IccProfile(const fz_colorspace* cs) const;
    // Colour values 0..1 of space into four CMYK values 0..1, from the profile when one is
    // given (an IccProfile answer). 0, or -1 when the profiles do not load or link.
    int Colour(int kind, int space, const float* in, float* out,
               const std::string* profile = nullptr);
    // 8-bit pixels of space (not Lab) into 8-bit CMYK. 0 or -1.
    int Pixels(int kind, int space, const uint8_t* in, uint8_t* out, long count,
               const std::string* profile = nullptr);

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
    void* _labTransform(int kind);
    void* _iccTransform(int kind, int slot, const std::string* profile);
    void* _sourceTransform(int kind, int space, const std::string* profile);
    void* _link(const std::string& input, const std::string& alias, int intent, bool blackPoint);

    std::string mOutput;
    Source mSources[4][3];
    void* mTransforms[4][3] = {};
    bool mFailed[4][3] = {};
    void* mLabTransforms[4] = {};
    bool mLabFailed[4] = {};
    const PdfIccSpaces* mIcc = nullptr;
    // Transforms from embedded profiles, by profile and kind; null for one that failed.
    std::map<std::pair<const std::string*, int>, void*> mIccTransforms;
    std::vector<std::pair<fz_image*, fz_image*>> mImages;
    std::vector<const void*> mShades;
    std::vector<std::string> mPainted;
};

// A device in front of target that hands it every colour of the page converted by colours into
// device CMYK: fills, strokes, text, image masks, images, shadings of function colours, and
// separation colours through their alternate; Lab colours too, except in images. Luminosity
// masks are forwarded as they are. With overprint simulated, overprinting colours keep the
// colorants they leave. The caller drops it after closing it, before target.
fz_device* newPageColoursDevice(fz_context* ctx, fz_device* target, PdfPageColours* colours,
                               bool overprint);

}  // namespace qorpdf
