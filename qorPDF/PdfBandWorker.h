// PdfBandWorker.h (qorPDF)
// The worker thread of a renderer: draws one band per request while the caller waits.

#pragma once

#include "PdfBandPainter.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>

namespace qorpdf {

class PdfBandWorker
{
public:
    // A started worker for the page, or null when no thread or event can be made.
    static std::unique_ptr<PdfBandWorker> Start(const PdfPageJob& job);
    // Stops the worker: its page and plug-in are released on the worker thread.
    ~PdfBandWorker();

    // Draws [x0, x1) x [y0, y1) into buffer; the first band prepares the page. 0 or -1.
    int Render(uint8_t* buffer, size_t size, int x0, int y0, int x1, int y1);

private:
    PdfBandWorker() = default;
    static int32_t _threadRenderBands(void* data);
    void _band();

    PdfPageJob mJob;
    void* mThread = nullptr;
    void* mGo = nullptr;
    void* mDone = nullptr;
    void* mExit = nullptr;
    std::atomic<int32_t> mStop{0};
    uint8_t* mBuffer = nullptr;
    size_t mSize = 0;
    int mX0 = 0, mY0 = 0, mX1 = 0, mY1 = 0;
    int32_t mResult = 0;
    std::unique_ptr<PdfBandPainter> mPainter;
    bool mPrepared = false;
};

}  // namespace qorpdf
