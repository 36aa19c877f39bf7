// PdfBandWorker.cpp (qorPDF)
// The caller and the worker meet only through the request fields and three events: the caller
// writes the request, resets done, sets go and waits for done; the worker resets go before it
// sets done, so one go draws exactly one band.

#include "PdfBandWorker.h"

#include "qorutilities.h"

namespace qorpdf {

std::unique_ptr<PdfBandWorker> PdfBandWorker::Start(const PdfPageJob& job)
{
    std::unique_ptr<PdfBandWorker> w(new PdfBandWorker);
    w->mJob = job;
    w->mGo = qorUT_EventCreate();
    w->mDone = qorUT_EventCreate();
    w->mExit = qorUT_EventCreate();
    w->mThread = qorUT_ThreadCreate();
    if (!w->mGo || !w->mDone || !w->mExit || !w->mThread) {
        qorUT_ThreadDestroy(w->mThread);
        w->mThread = nullptr;
        return nullptr;
    }
    qorUT_ThreadSetData(w->mThread, w.get());
    qorUT_ThreadStart(w->mThread, _threadRenderBands);
    return w;
}

PdfBandWorker::~PdfBandWorker()
{
    if (mThread) {
        mStop = 1;
        qorUT_EventReset(mExit);
        qorUT_EventSet(mGo);
        qorUT_EventWait(mExit);
    }
    qorUT_EventDestroy(mExit);
    qorUT_EventDestroy(mDone);
    qorUT_EventDestroy(mGo);
    qorUT_ThreadDestroy(mThread);
}

int PdfBandWorker::Render(uint8_t* buffer, size_t size, int x0, int y0, int x1, int y1)
{
    mBuffer = buffer;
    mSize = size;
    mX0 = x0;
    mY0 = y0;
    mX1 = x1;
    mY1 = y1;
    qorUT_EventReset(mDone);
    qorUT_EventSet(mGo);
    qorUT_EventWait(mDone);
    return mResult;
}

// One band; a failed first band leaves the worker idle without a page, to try again.
void PdfBandWorker::_band()
{
    try {
        if (!mPrepared) {
            mPainter.reset(new PdfBandPainter);
            if (mPainter->Prepare(mJob) != 0) {
                mPainter.reset();
                mResult = -1;
                return;
            }
            mPrepared = true;
        }
        mResult = mPainter->Draw(mBuffer, mSize, mX0, mY0, mX1, mY1);
    }
    catch (...) {
        mResult = -1;
    }
}

int32_t PdfBandWorker::_threadRenderBands(void* data)
{
    PdfBandWorker* w = static_cast<PdfBandWorker*>(data);
    for (;;) {
        qorUT_EventWait(w->mGo);
        if (w->mStop)
            break;
        w->_band();
        qorUT_EventReset(w->mGo);
        qorUT_EventSet(w->mDone);
    }
    try {
        w->mPainter.reset();
    }
    catch (...) {
    }
    qorUT_EventSet(w->mExit);
    return 0;
}

}  // namespace qorpdf
