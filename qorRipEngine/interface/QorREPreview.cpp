// QorREPreview.cpp (qorRipEngine)
// The preview and page calls: a page's preview into the host's memory or into a file, from a
// packed job's stored preview or composed by the engine, and the page calls.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "QorREExportFile.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NPath.h"
#include "NString.h"
#include "QorVImage.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

const unsigned long kCompose = 0x1;
const unsigned long kTrace = 0x10;
const unsigned long kDirect = 0x20;
// The handle's stale mark, and the engine's flag that forbids the stored preview.
const uint64_t kStale = 0x8000;
const unsigned long kNoStoredPreview = 0x1000000;
const uint64_t kShowTime = 0x4;

// The preview calls report nothing to the host: failures only give -1.
class SilentHandler : public NErrorHandler
{
public:
    void exception(const std::exception&) override {}
    void exception(const NException&) override {}
    void exception() override {}
};

class SilentScope
{
public:
    SilentScope() : previous(NErrorHandler::setForThread(&handler)) {}
    SilentScope(const SilentScope&) = delete;
    SilentScope& operator=(const SilentScope&) = delete;
    ~SilentScope() { NErrorHandler::setForThread(previous); }

private:
    SilentHandler handler;
    NErrorHandler* previous;
};

bool stale(const CRipEngineData* h)
{
    return (h->flags & kStale) != 0;
}

// The job's stored preview of the page, unless the stale mark forbids it.
NPath storedPreview(CRipEngineData* h, int page)
{
    return stale(h) ? NPath() : h->job->PreviewFile(page);
}

// The stored preview fitted into width x height, keeping its aspect, in memory.
QorVImage fitStored(const NPath& stored, int width, int height)
{
    const QorVImage image(stored.Data().c_str(), "r");
    const double aspect = double(image.Xsize()) / image.Ysize();
    int fittedWidth = width;
    int fittedHeight = height;
    if (aspect > 1.0)
        fittedHeight = int(width / aspect);
    else
        fittedWidth = int(aspect * height);
    if (fittedWidth <= 0 || fittedHeight <= 0)
        throw QorException("Preview size error", QorException::eCode);
    return image.resize_linear(fittedWidth, fittedHeight).write();
}

int preprocessed(CRipEngineData* h)
{
    return h->preprocessed || h->Preprocess() == 0 ? 0 : -1;
}

void applyDemand(CRipEngineData* h, unsigned long options)
{
    if (!h->engine)
        return;
    QorREFrame::ApplyDemand(h, options);
}

long elapsedSince(time_t start)
{
    return long(std::difftime(std::time(nullptr), start));
}

// Writes the preview of one page, or of every page (-1), named after path, calling the page
// progress callback before each page: the last engine result.
int previewPagesToDisk(CRipEngineData* h, int page, int width, int height, const NPath& path,
                       unsigned long flags)
{
    const time_t start = std::time(nullptr);
    const int count = h->engine->PageCount();
    if (count <= 0)
        return -1;
    const NPath folder = path.Parent();
    const NString base = path.GetBaseName();
    const NString extension = path.GetExtension();
    const int first = page == -1 ? 0 : page;
    const int last = page == -1 ? count - 1 : page;
    int result = 0;
    for (int p = first; p <= last; ++p) {
        if (NRipPageNotifyFn notify = h->engine->GetPageNotifyFn())
            notify(p, page == -1 ? count : 1, h->engine->GetPageNotifyFnUserData());
        // Every page of several gets a file of its own.
        const NString name = page == -1 && count > 1
                                 ? NString(base.Data() + "_p" + std::to_string(p + 1))
                                 : base;
        result = h->engine->PreviewToDisk(p, width, height, folder, name, extension, "RGB",
                                          flags);
        if (result != 0)
            break;
        if (h->flags & kShowTime)
            CRipEngineData::_doShowTime("Elapsed for PreviewToDisk:", elapsedSince(start));
    }
    return result;
}

bool samePath(const NPath& a, const NPath& b)
{
    return strcasecmp(a.Data().c_str(), b.Data().c_str()) == 0;
}

// Steps 3 to 5 of the call to disk: the stored preview fitted into the box, or one composed by
// the engine into the work file and then put at the target.
int previewToDisk(CRipEngineData* h, int width, int height, NPath& path, const NPath& work,
                  NStringTokenizer& tokens, unsigned long options, int page)
{
    applyDemand(h, options);
    const NPath stored = storedPreview(h, page);
    if (!stored.Empty()) {
        fitStored(stored, width, height).write(path.Data().c_str());
        return 0;
    }
    if (!(options & kCompose))
        throw QorException("Preview not found", QorException::eCode);
    if (preprocessed(h) != 0)
        return -1;
    applyDemand(h, options);
    _optionsExportFile(h, path, tokens);
    const unsigned long flags = stale(h) ? kNoStoredPreview : 0;
    // Several pages are written beside the target, one file each, with no work file.
    if (page == -1 && h->engine->PageCount() > 1)
        return previewPagesToDisk(h, page, width, height, path.Absolute(), flags);
    int result = previewPagesToDisk(h, page, width, height, work, flags);
    if (result == 0 && !samePath(work, path))
        result = _copyExportFile(work, path.Absolute(), options);
    return result;
}

} // namespace

QOR_RE_API long qorRE_PreviewToMemEx(CRipEngineData* h, int* width, int* height,
                                     unsigned char* buffer, long size, unsigned long options,
                                     int page)
{
    return QorREFrame::Call(h, QorREFrame::kFilter, [&]() -> long {
        SilentScope silent;
        if (!width || !height)
            return -1;
        const NPath stored = storedPreview(h, page);
        if (!stored.Empty()) {
            const QorVImage fitted = fitStored(stored, *width, *height);
            const long bytes = fitted.copy2mem(nullptr, 0);
            if (buffer && (bytes > size ||
                           fitted.copy2mem(reinterpret_cast<char*>(buffer),
                                           (unsigned long)size) != bytes))
                return -1;
            *width = fitted.Xsize();
            *height = fitted.Ysize();
            return bytes;
        }
        if (!(options & kCompose))
            throw QorException("Preview not found", QorException::eCode);
        if (preprocessed(h) != 0)
            return -1;
        const unsigned long flags = stale(h) ? kNoStoredPreview : 0;
        long bytes = 0;
        int previewWidth = 0;
        int previewHeight = 0;
        if (h->engine->PreviewToMem(page, *width, *height, &bytes, nullptr, &previewWidth,
                                    &previewHeight, "RGB", flags) != 0)
            return -1;
        if (buffer) {
            if (bytes > size)
                return -1;
            // The same box as the measure, so that the sizes agree.
            long capacity = size;
            if (h->engine->PreviewToMem(page, *width, *height, &capacity, buffer, nullptr,
                                        nullptr, "RGB", flags) != 0)
                return -1;
        }
        *width = previewWidth;
        *height = previewHeight;
        return bytes;
    });
}

QOR_RE_API long qorRE_PreviewToMem(CRipEngineData* h, int* width, int* height,
                                   unsigned char* buffer, long size, unsigned long options)
{
    return qorRE_PreviewToMemEx(h, width, height, buffer, size, options, 0);
}

QOR_RE_API int qorRE_PreviewToDiskEx(CRipEngineData* h, int width, int height,
                                     const char* target, unsigned long options, int page)
{
    if (!target)
        return -1;
    return QorREFrame::Call(h, QorREFrame::kFilter, [&]() -> int {
        SilentScope silent;
        NPath path;
        NStringTokenizer tokens = _removeFileNameParams(target, path);
        // The extension is settled before any file is made.
        path.SetExtension(_workExtension(path.GetExtension()));
        NPath work = path;
        if (!(options & kDirect)) {
            work = NFile::TempFile(NPath::Temp(), path.GetExtension());
            if (options & kTrace)
                std::printf("qorRipEngine - qorRE_PreviewToDisk with handle:%" PRIu64
                            " tmp:%s\n",
                            uint64_t(reinterpret_cast<uintptr_t>(h)), work.Data().c_str());
        }
        int result = -1;
        try {
            result = previewToDisk(h, width, height, path, work, tokens, options, page);
        }
        catch (...) {
            if (!(options & kDirect) && NFile(work).Exists())
                NFile(work).Remove(false);
            throw;
        }
        if (!(options & kDirect) && NFile(work).Exists())
            NFile(work).Remove(false);
        return result;
    });
}

QOR_RE_API int qorRE_PreviewToDisk(CRipEngineData* h, int width, int height,
                                   const char* target, unsigned long options)
{
    return qorRE_PreviewToDiskEx(h, width, height, target, options, 0);
}

QOR_RE_API int qorRE_GetPages(CRipEngineData*)
{
    return 1;
}

QOR_RE_API int qorRE_GetPrintRect(CRipEngineData*)
{
    return 0;
}

QOR_RE_API int qorRE_GetPrintInfo(CRipEngineData*)
{
    return 0;
}

QOR_RE_API int qorRE_ResizePageEx(CRipEngineData* h, int page, const char* width,
                                  const char* height, unsigned long options)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        const int result = h->engine->ResizePage(page, NString(width ? width : ""),
                                                 NString(height ? height : ""), options);
        h->flags |= kStale;
        return result;
    });
}

QOR_RE_API int qorRE_ResizePage(CRipEngineData* h, int page, const char* width,
                                const char* height)
{
    return qorRE_ResizePageEx(h, page, width, height, 0);
}
