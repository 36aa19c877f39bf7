// PdfRenderer.h (qorPDF)
// One page's renderer: its parameters, page size, band cache and worker.

#pragma once

#include "PdfBandPainter.h"
#include "qorPDF.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qorpdf {

class PdfBandWorker;

class PdfRenderer
{
public:
    // Null for an empty page box, a page too large in pixels, a page past a PDF document's
    // last, or no band memory; then why, when given, holds the reason where there is one to say
    // (empty otherwise), without the file's name. A PostScript file is converted at the first
    // GetRect, which fails for a file that does not convert or has no such page.
    static std::unique_ptr<PdfRenderer> New(const std::string& path, const char* settings,
                                            int page, std::string* why = nullptr);
    ~PdfRenderer();

    // 1 and a PDF page's box as displayed; -1 for a PDF that needs a password; else 0 and the
    // PostScript "%%BoundingBox:" (A4 without one).
    static int BoundingBox(const std::string& path, double box[4], int page);
    // Bytes of a row of pixels at bitsPerPixel.
    static int64_t RowSize(int64_t pixels, int64_t bitsPerPixel);
    // A path as given, or UTF-16LE after FF FE converted to UTF-8.
    static std::string PathText(const char* path);

    const PdfPageJob& Job() const { return mJob; }
    const PdfRenderParams& Params() const { return mJob.params; }
    int64_t RowBytes() const;
    // The band cache: 0 when the rectangle was copied, else -1. The process keeps the bands and
    // pages of the renderers read last, kKeptRenderers of them (as many pages as a sheet of
    // imposed pages is read from strip by strip): the renderer read longest ago lets go of its
    // own, and draws them again when it is read again.
    int GetRect(int x, int y, int width, int height, void* dst);
    static constexpr size_t kKeptRenderers = 32;
    // Renderers holding bands or a page now.
    static size_t HoldingCount();
    // Why GetRect fails for every rectangle (a PostScript file that does not convert, a page it
    // does not have, a page that does not load), without the file's name; empty otherwise.
    const std::string& Failure() const { return mFailure; }
    // A PostScript page sized from its box whose conversion has not run yet.
    bool Deferred()
    {
        std::lock_guard<std::mutex> use(mUse);
        return !mReady && mFailure.empty();
    }
    // The rows of the band last read that holds row y; false when none holds it.
    bool HeldBand(int y, int& top, int& rows) const;
    long OutputProfile(void** profile) const;
    int Colorants(qorPDF_COLORANT* list);
    void SetProgress(qorPDF_ProgressCallback fn, void* user);
    // Code 104 to the callback, then the worker stopped.
    void Close();

private:
    // A band held: its rectangle, its run along the banding direction, its pixels and when it
    // was last read.
    struct Band
    {
        int x = 0, y = 0, w = 0, h = 0;
        int start = 0, length = 0;
        uint8_t* data = nullptr;
        size_t size = 0;
        int64_t rowBytes = 0;
        long long last = 0;
    };

    PdfRenderer() = default;
    bool _chooseBand(int x, int y, int width, int height, Band& band) const;
    int _newBand(Band& chosen);
    int64_t _budget() const;
    // Converts a PostScript source at the first call; false, with the reason in mFailure,
    // when it does not convert or lacks the page.
    bool _ready();
    int _getRect(int x, int y, int width, int height, void* dst);
    // Marks this renderer as read last and lets the ones past kKeptRenderers go.
    void _noteRead();
    // Frees the bands and stops the worker with its page.
    void _letGo();

    PdfPageJob mJob;
    double mBox[4] = {};
    Band mBands[2];
    long long mReads = 0;
    std::unique_ptr<PdfBandWorker> mWorker;
    qorPDF_ProgressCallback mProgress = nullptr;
    void* mProgressUser = nullptr;
    bool mColorantsMade = false;
    std::vector<qorPDF_COLORANT> mColorants;
    bool mReady = true;
    std::string mConverted;     // the PDF a PostScript source converted into
    std::string mFailure;
    std::mutex mUse;            // held while the renderer reads, or lets go of its bands
};

}  // namespace qorpdf
