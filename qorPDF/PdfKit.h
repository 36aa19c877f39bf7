// PdfKit.h (qorPDF)
// The interpreter under the library: document queries, and one page drawn band by band.
// Every query and every page runs on a context of its own, cloned from one base context.

#pragma once

#include "PdfImageBands.h"
#include "PdfPageColours.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct fz_context;
struct fz_document;
struct fz_display_list;
struct fz_separations;
struct fz_device;
struct fz_pixmap;

namespace qorpdf {

struct BandImagePlan;

// Device spaces a band is drawn in.
enum KitSpace { kSpaceGray = 1, kSpaceRGB = 3, kSpaceCMYK = 4 };

// How one named spot is painted: not at all, or through `channels` values of `space` per
// tint (one row for tint 1, or 256 rows for the tints i / 255).
struct PdfSpotPaint
{
    std::string name;
    bool none = false;
    int space = kSpaceCMYK;
    int channels = 0;
    std::vector<float> table;
};

class PdfKit
{
public:
    // What the queries give for a document that needs a user password, and why.
    static const int kLocked = -2;
    static constexpr const char* kLockedText = "the file needs a password";

    // -1 when the file does not open as a document, kLocked, else its page count.
    // With `why`, the reason when the count is below 1.
    static int PageCount(const std::string& path, std::string* why = nullptr);
    // 1 and the page's bounds as displayed (crop box, rotation applied), in points; 0 when the
    // document or page does not open; -1 when the document needs a password.
    static int PageBox(const std::string& path, int page, double box[4]);
    // 0 when the document does not open or needs a password; 1 without metadata; else the length and, when xmp is
    // given, a malloc'd zero-terminated copy.
    static long Xmp(const std::string& path, void** xmp);
    // The page's separations with their CMYK equivalents; -1 when the page does not open.
    static int Colorants(const std::string& path, int page, std::vector<std::string>& names,
                         std::vector<float>& cmyk);
    // Why the page failed to load, as "page <number>: <reason>", when it failed for a reason
    // that lasts (remembered for that version of the file); empty otherwise.
    static std::string PageFailure(const std::string& path, int page);
    // Bands drawn since the process started (all pages).
    static long DrawCount();
    // Pages looked up in the document since the process started; a page that failed to load
    // fails again without a look-up.
    static long LoadCount();
};

class PdfKitPage
{
public:
    PdfKitPage();
    ~PdfKitPage();
    PdfKitPage(const PdfKitPage&) = delete;
    PdfKitPage& operator=(const PdfKitPage&) = delete;

    // Opens the page, paints the given spots as described, and records it once. 0 or -1.
    int Open(const std::string& path, int page, const std::vector<PdfSpotPaint>& spots);
    // The spots painted with given values.
    const std::vector<std::string>& PaintedSpots() const { return mPainted; }
    // Whether the page paints CMYK, separation or DeviceN colour.
    bool UsesCmyk() const { return mUsesCmyk; }
    // The names of the page's separations, in the order first met.
    const std::vector<std::string>& SpotNames() const { return mSpotNames; }
    // The ICC bytes of a CMYK (or other) output intent; empty without one.
    const std::string& OutputIntent() const { return mOutputIntent; }
    int OutputIntentChannels() const { return mOutputIntentChannels; }

    // Draws the band (bx, by, bw, bh) of the page at zoom (pixels per point) into samples
    // (bw x bh pixels of channels(space) + alpha bytes, packed). With alpha the samples start
    // transparent; without, they start as white paper. 0 or -1.
    int Draw(int space, bool alpha, double zoom, int bx, int by, int bw, int bh,
             unsigned char* samples, bool antialias);

    // Overprint simulation on CMYK draws: an overprinting fill keeps the colorants under it,
    // and spots are mixed into the process colorants overprinting. Spot-plane draws overprint
    // whether or not it is on.
    void SetOverprint(bool on) { mOverprint = on; }
    // CMYK draws take each colour converted from its own space by colours.
    void SetColours(std::unique_ptr<PdfPageColours> colours)
    {
        mColours = std::move(colours);
        if (mColours)
            mColours->SetIccSpaces(&mIccSpaces);
    }

    // The number of separations (spot colours) the page names.
    int SeparationCount() const;
    // Draws the band as CMYK followed by the page's separations as their own planes, then
    // coverage: 4 + spots + 1 bytes a pixel, premultiplied. Planes past the page's
    // separations are 0; -1 when the page has more separations than spots.
    int DrawSpots(int spots, double zoom, int bx, int by, int bw, int bh, unsigned char* samples,
                  bool antialias);

private:
    int _probe();
    fz_device* _imagesDevice(fz_context* ctx, fz_device* draw, fz_pixmap* band, double zoom);
    // The page's separations set to mix into the process colorants, or an empty set.
    fz_separations* _compositeSeparations(fz_context* ctx);
    int _drawPart(int space, bool alpha, double zoom, int bx, int by, int bw, int bh,
                  unsigned char* samples, bool antialias);
    int _drawSpotsPart(int spots, double zoom, int bx, int by, int bw, int bh,
                       unsigned char* samples, bool antialias);

    fz_context* mContext = nullptr;
    fz_document* mDocument = nullptr;
    fz_display_list* mList = nullptr;
    double mOrigin[2] = {0, 0};
    double mSize[2] = {0, 0};
    bool mUsesCmyk = false;
    bool mOverprint = false;
    std::vector<std::string> mSpotNames;
    std::vector<std::string> mPainted;
    std::string mOutputIntent;
    int mOutputIntentChannels = 0;
    fz_separations* mSeparations = nullptr;
    // How the page's images are decoded in bands at mPlanZoom; null when nothing needs it.
    BandImagePlan* mPlan = nullptr;
    double mPlanZoom = 0;
    bool mPlanned = false;
    bool mRepeatsImages = false; // the page draws one image more than once
    BandCellIds mCellIds;        // the page's own numbers for the pattern cells kept
    PdfIccSpaces mIccSpaces;    // before mColours, which points at it
    std::unique_ptr<PdfPageColours> mColours;
};

}  // namespace qorpdf
