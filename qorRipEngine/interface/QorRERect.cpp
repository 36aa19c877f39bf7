// QorRERect.cpp (qorRipEngine)
// The rectangle calls: pixels of a page, or of the image around one transform, into the host's
// buffer, and a page rectangle tile by tile to callbacks or files.

#include "QorRERect.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "QorREFrame.h"

#include "NPath.h"
#include "NString.h"

namespace {

// Reads pixels by forwarding rectangle requests to the engine's ReadRect, ReadRectAsync and
// ReadRectAsyncToDisk. Each engine read runs as the body of QorREFrame::Call with the kAll flags,
// and the body's result is the engine's own. Page numbers pass through pageOf first. The variant
// with a demand argument sets the engine's demand style and then takes the same path as
// qorRE_GetRect.
int pageOf(int page)
{
    // There is no upper limit here: -1 becomes 0, while 7 reaches the engine as 7 even for a
    // shorter job.
    return page < 0 ? 0 : page;
}

} // namespace

QOR_RE_API int qorRE_GetRect(CRipEngineData* h, const re_RECT* rect, unsigned char* buffer,
                             long* size, int* width, int* height, int page)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        return int(h->engine->ReadRect(pageOf(page), rect, size, buffer, width, height));
    });
}

extern "C" int qorRE_GetRectEx(CRipEngineData* h, const re_RECT* rect, unsigned char* buffer,
                               long* size, int* width, int* height, int page,
                               unsigned long demand)
{
    // Tested here because ApplyDemand runs before, and so outside, the Call bracket of
    // qorRE_GetRect.
    if (!h || !h->job || !h->engine)
        return -1;
    QorREFrame::ApplyDemand(h, demand);
    return qorRE_GetRect(h, rect, buffer, size, width, height, page);
}

QOR_RE_API int qorRE_GetRectTransform(CRipEngineData* h, const re_RECT* rect,
                                      unsigned char* buffer, long* size, int* width,
                                      int* height, int* interpretation, int* bands, int* bits,
                                      int page, int object, int transform, int after)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        // The object, transform and after arguments select the other ReadRect overload, which also
        // receives the pointers for interpretation, bands and bits.
        return int(h->engine->ReadRect(pageOf(page), object, transform, after, rect, size,
                                       buffer, width, height, interpretation, bands, bits));
    });
}

QOR_RE_API int qorRE_GetRectAsync(CRipEngineData* h, const re_RECT* rect, qorRE_TileFn onTile,
                                  qorRE_EndFn onEnd, int page, void* user)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        return h->engine->ReadRectAsync(pageOf(page), rect, onTile, onEnd, user);
    });
}

QOR_RE_API int qorRE_GetRectAsyncToDisk(CRipEngineData* h, const re_RECT* rect,
                                        qorRE_FileTileFn onFile, qorRE_EndFn onEnd, int page,
                                        void* user, const char* folder, const char* baseName,
                                        const char* extension, int tileWidth, int tileHeight)
{
    return QorREFrame::Call(h, QorREFrame::kAll, [&] {
        // A null folder, base name or extension is passed on as empty text, so no null pointer
        // reaches the NPath and NString constructors.
        return h->engine->ReadRectAsyncToDisk(
            pageOf(page), rect, onFile, onEnd, NPath(folder ? folder : ""),
            NPath(baseName ? baseName : ""), NString(extension ? extension : ""), tileWidth,
            tileHeight, user);
    });
}
