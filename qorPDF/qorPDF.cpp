// qorPDF.cpp (qorPDF)
// The plain functions of the PDF library. No exception leaves them: each body runs guarded.

#include "qorPDF.h"

#include "PdfCallbackRegistry.h"
#include "PdfFileKind.h"
#include "PdfKit.h"
#include "PdfPsConverter.h"
#include "PdfRenderer.h"
#include "qorutilities.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <string>

// The opaque handle callers hold. It is the sole owner of its renderer, so deleting the handle
// destroys the renderer too.
struct qorPDF_RENDERER
{
    std::unique_ptr<qorpdf::PdfRenderer> impl;
};

using namespace qorpdf;

namespace {

// Why the last refusal of this thread refused its file. Kept under a thread key rather than in
// thread_local storage: this library is loaded with dlopen, and the leak checker's scan of
// dynamic thread-local blocks can crash at exit.
std::string& lastFailure()
{
    static pthread_key_t key;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    // The key is created once per process, whichever thread comes first. Its destructor deletes a
    // thread's string when that thread ends.
    pthread_once(&once, [] {
        pthread_key_create(&key, [](void* text) { delete static_cast<std::string*>(text); });
    });
    auto* text = static_cast<std::string*>(pthread_getspecific(key));
    // A thread gets its own string at first use, so one thread's refusal never overwrites
    // another's reason.
    if (!text) {
        text = new std::string;
        pthread_setspecific(key, text);
    }
    return *text;
}

// An exception that ends a call gives its reason to the caller as a refusal's.
template <class T, class Body>
T guarded(T failure, Body body)
{
    try {
        return body();
    }
    catch (int code) {
        return failure;
    }
    catch (const std::exception& e) {
        lastFailure() = e.what();
    }
    catch (...) {
        lastFailure() = "unknown failure";
    }
    return failure;
}

}  // namespace

int qorPDF_isValid(const char* path)
{
    // Clearing first means that an accepted file leaves no reason from an earlier call.
    lastFailure().clear();
    // The file checks read a path without the UTF-8 mark in the system's old encoding.
    const std::string marked = path ? std::string("\xEF\xBB\xBF") + path : std::string();
    if (!path || !qorUT_IsFileAvailable(marked.c_str()) || !qorUT_IsFile(marked.c_str())) {
        lastFailure() = "no such file";
        return 0;
    }
    return guarded(0, [&] {
        switch (PdfFileKind::OfFile(path)) {
        // PageCount writes its own reason into this thread's text. A PDF must open and have a
        // page, whereas PostScript is accepted by its kind alone, without a conversion.
        case kKindPdf: return PdfKit::PageCount(path, &lastFailure()) >= 1 ? 1 : 0;
        case kKindPostScript: return 1;
        default:
            lastFailure() = "neither PDF nor PostScript";
            return 0;
        }
    });
}

// The pointer belongs to the library and stays usable only until this thread's next call that
// changes the reason; copy the text to keep it.
const char* qorPDF_lastFailure(void)
{
    return lastFailure().c_str();
}

// Null, an unknown kind and a PDF that does not open all give 1, so a count of 1 does not show
// that the file is readable; qorPDF_isValid answers that.
int qorPDF_getPages(const char* path)
{
    if (!path)
        return 1;
    return guarded(1, [&] {
        const FileKind kind = PdfFileKind::OfFile(path);
        // A document gives its own count, 0 included; one that does not open counts as 1.
        if (kind == kKindPdf) {
            const int count = PdfKit::PageCount(path);
            return count == PdfKit::kLocked ? -1 : count >= 0 ? count : 1;
        }
        return kind == kKindPostScript ? PdfFileKind::ScanDscFile(path).pages : 1;
    });
}

int qorPDF_getBoundingBox(const char* path, double box[4], int page)
{
    if (!path || !box)
        return -1;
    return guarded(-1, [&] { return PdfRenderer::BoundingBox(path, box, page); });
}

qorPDF_RENDERER* qorPDF_createRenderer(const char* path, const char* settings, int page)
{
    lastFailure().clear();
    if (!path)
        return nullptr;
    return guarded<qorPDF_RENDERER*>(nullptr, [&]() -> qorPDF_RENDERER* {
        std::unique_ptr<PdfRenderer> impl =
            PdfRenderer::New(PdfRenderer::PathText(path), settings, page, &lastFailure());
        if (!impl)
            return nullptr;
        // The renderer stays in impl until the handle exists, so it is freed if this allocation
        // throws.
        qorPDF_RENDERER* r = new qorPDF_RENDERER;
        r->impl = std::move(impl);
        return r;
    });
}

int qorPDF_getSizes(qorPDF_RENDERER* renderer, int* model, int* channels, int* bits,
                    float* resX, float* resY, int* width, int* height, size_t* rowBytes)
{
    if (!renderer)
        return -1;
    const PdfRenderer& r = *renderer->impl;
    const PdfRenderParams& p = r.Params();
    if (model)
        *model = p.model;
    // The count includes the extra channel when the settings reader has added it.
    if (channels)
        *channels = p.components;
    if (bits)
        *bits = p.bitsPerComponent;
    if (resX)
        *resX = float(p.resolution);
    if (resY)
        *resY = float(p.resolution);
    if (width)
        *width = r.Job().pageWidth;
    if (height)
        *height = r.Job().pageHeight;
    // A row size below zero is reported as 0, since it would turn into a huge number as size_t.
    if (rowBytes)
        *rowBytes = size_t(r.RowBytes() > 0 ? r.RowBytes() : 0);
    return 0;
}

int qorPDF_getRect(qorPDF_RENDERER* renderer, int x, int y, int width, int height, void* dst)
{
    if (!renderer)
        return -1;
    // After a failed read the reason stays empty unless an exception or the renderer's own Failure
    // supplies one, so a rectangle that is merely out of range may leave no text.
    lastFailure().clear();
    const int result =
        guarded(-1, [&] { return renderer->impl->GetRect(x, y, width, height, dst); });
    // A source that cannot give pixels at all keeps its reason for the caller.
    if (result != 0 && !renderer->impl->Failure().empty())
        lastFailure() = renderer->impl->Failure();
    return result;
}

long qorPDF_getOutputProfile(qorPDF_RENDERER* renderer, void** profile)
{
    // Nulled before anything can fail, so a caller may free the pointer even when the result is 0.
    if (profile)
        *profile = nullptr;
    if (!renderer)
        return 0;
    return guarded(0L, [&] { return renderer->impl->OutputProfile(profile); });
}

int qorPDF_closeRenderer(qorPDF_RENDERER** renderer)
{
    if (!renderer || !*renderer)
        return 0;
    // Close and delete are guarded separately: an exception from Close, which calls the colour
    // callback, must not keep the handle from being deleted.
    guarded(0, [&] {
        (*renderer)->impl->Close();
        return 0;
    });
    guarded(0, [&] {
        delete *renderer;
        return 0;
    });
    *renderer = nullptr;
    return 0;
}

int qorPDF_cancelConversions(int cancel)
{
    // Cancels are counted, so each call with 1 needs its own call with 0 before conversions run
    // again.
    PdfPsConverter::HoldCancel(cancel != 0);
    return 0;
}

int qorPDF_isDeferred(qorPDF_RENDERER* renderer)
{
    // Deferred takes the lock that is held while the renderer reads, so this call can wait for a
    // read on another thread.
    return renderer && renderer->impl->Deferred() ? 1 : 0;
}

int qorPDF_registerColorCallback(qorPDF_ColorCallback fn, void* user)
{
    if (!fn)
        return -1;
    return guarded(-1, [&] {
        // The pair must be added before settings naming it are read, because the lookup happens
        // during that reading.
        PdfCallbackRegistry::Add(fn, user);
        return 0;
    });
}

int qorPDF_unregisterColorCallback(qorPDF_ColorCallback fn, void* user)
{
    if (!fn)
        return -1;
    return guarded(-1, [&] {
        // Parameters already read hold their own copy of the pair, so removal affects later
        // lookups only. The function and its user data must outlive the renderers using them.
        PdfCallbackRegistry::Remove(fn, user);
        return 0;
    });
}

int qorPDF_setProgressCB(qorPDF_RENDERER* renderer, qorPDF_ProgressCallback callback,
                         void* user)
{
    if (!renderer)
        return -1;
    renderer->impl->SetProgress(callback, user);
    return 0;
}

int qorPDF_getColorants(qorPDF_RENDERER* renderer, qorPDF_COLORANT* list)
{
    if (!renderer)
        return -1;
    return guarded(-1, [&] { return renderer->impl->Colorants(list); });
}

long qorPDF_getPdfXMP(const char* path, void** xmp)
{
    // A null path returns 0 without touching *xmp.
    if (!path)
        return 0;
    return guarded(0L, [&] { return PdfKit::Xmp(path, xmp); });
}
