// NRipEngine.cpp (qorRipEngine)
// The render engine: life, centres, observers, the lazy preprocess, the page collection, zoom,
// progress, the abort and its deferred clean-up.

#include "NRipEngine.h"

#include "NErrorHandler.h"
#include "NRipEngineGuard.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NNotification.h"
#include "NRImage.h"
#include "NRipFonts.h"
#include "NRipJob.h"
#include "NRipLayout.h"
#include "NRipObject.h"
#include "NRipPage.h"
#include "NRipTransform.h"
#include "QorPdf.h"
#include "QorRipEngineExceptions.h"
#include "VError.h"

#include <vips/vips.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>

// Turns a job into composed page images on demand. PageCount, GetFromPages and GetFromCollection
// go through _preprocess, which refactors the job, gathers its pages, objects and transformations
// into collection and composes one image per page. Invalidation, reset and zoom discard these
// results and set needPreprocess, so the next access rebuilds them. Abort can run beside a render:
// it sets kill flags and abortPending, and _doDeferredAbort later clears them and disposes of the
// stopped images. An engine without a parent element supplies the fonts, cache, notifications and
// temporary folder itself.
QOR_IMPLEMENT_RUNTIME_CLASS(NRipEngine, NRipBaseObject)

namespace {

using NRipEngineGuard::guarded;

const char* const kReset = "Reset";
const char* const kInvalidate = "Invalidate";
const char* const kPreprocess = "Preprocess";
const char* const kZoom = "Zoom";
const char* const kRestoreDefaultMatrix = "RestoreDefaultMatrix";
const char* const kInitCache = "InitCache";



// The observer must have been passed on as an NBaseObject pointer for the static_cast to hold.
// Another class gives null, and the callbacks below then do nothing.
NRipEngine* engineOf(void* observer)
{
    return dynamic_cast<NRipEngine*>(static_cast<NBaseObject*>(observer));
}

// With three records, index 2 passes while 3 and -1 fail.
template <class Record>
bool inRange(int index, const std::vector<Record>& list)
{
    return index >= 0 && static_cast<size_t>(index) < list.size();
}

} // namespace

// ---- Life ----------------------------------------------------------------------------------

NRipEngine::NRipEngine(NRipJob* job, NBaseObject* parent) : NRipBaseObject("", parent)
{
    _init(job);
}

NRipEngine::~NRipEngine()
{
    _dispose();
}

void NRipEngine::_init(NRipJob* rendered)
{
    job = rendered;
    if (job) {
        // The parent is set before the job registers its observers, so a lookup that climbs from
        // the job can reach this engine's centres.
        job->SetParent(this);
        job->AddObservers();
    }
    needPreprocess = true;
    notifyFn = nullptr;
    notifyData = nullptr;
    pageNotifyFn = nullptr;
    pageNotifyData = nullptr;
    pageImages.clear();
    // Owned through a raw pointer and deleted in _dispose.
    fonts = new NRipFonts;
    demandStyle = -1;
    AddObservers();
}

void NRipEngine::_dispose()
{
    // An abort left for the next call is honoured while the job and its sources still live.
    _doDeferredAbort();
    {
        std::lock_guard<std::mutex> lock(composedLock);
        pageImages.clear();
        transformImages.clear();
    }
    delete fonts;
    fonts = nullptr;
    collection.clear();
    // The job is detached but not deleted here, so whoever made the engine still has to deal with
    // it.
    if (job) {
        job->RemoveObservers();
        job->SetParent(nullptr);
    }
    // The path is set only by TempCenter on an engine without a parent, so a folder borrowed from
    // a parent is not removed here. Errors are handled on the spot because this runs from the
    // destructor, where an escaping exception would end the process.
    if (!tempFolder.Empty()) {
        try {
            NFile folder(tempFolder);
            if (folder.Exists())
                folder.Remove(true);
        }
        catch (const NException& e) {
            NErrorHandler::handle(e);
        }
        catch (...) {
        }
    }
    RemoveObservers();
}

// ---- Centres -------------------------------------------------------------------------------

NRipFonts* NRipEngine::FontsCenter()
{
    // A nested engine defers to its parent, so a tree of elements shares the root's fonts. The
    // cache, notification and temporary folder lookups below follow the same rule.
    if (NRipBaseObject* up = _parentElement())
        return up->FontsCenter();
    return fonts;
}

NRipCache* NRipEngine::CacheCenter()
{
    if (NRipBaseObject* up = _parentElement())
        return up->CacheCenter();
    return &cache;
}

NNotificationCenter* NRipEngine::NotificationCenter()
{
    if (NRipBaseObject* up = _parentElement())
        return up->NotificationCenter();
    return &center;
}

NPath* NRipEngine::TempCenter()
{
    if (NRipBaseObject* up = _parentElement())
        return up->TempCenter();
    // The folder is made on the first request and reused afterwards.
    if (tempFolder.Empty()) {
        // The unique placeholder file reserves the folder's name beside it.
        NPath placeholder = NFile::TempFile(NPath::Temp(), NString("tmp"));
        NPath folder(placeholder);
        // Dropping the extension gives the folder's name: a placeholder x.tmp would reserve x.
        folder.SetExtension("");
        const std::string text = folder.Data(4);
        const int made = ::mkdir(text.c_str(), 0700);
        // Saved at once, because removing the placeholder can overwrite errno before the message
        // is built.
        const int error = errno;
        NFile(placeholder).Remove(false);
        if (made != 0)
            throw QorRuntimeException("Temporary folder creation exception: " + text + ": " +
                                          std::strerror(error),
                                      0);
        folder.MakeDirectory();
        // Stored only after mkdir has succeeded. A failed attempt leaves the path empty, so the
        // next call tries again and _dispose has nothing to remove.
        tempFolder = folder;
    }
    return &tempFolder;
}

// ---- Observers -----------------------------------------------------------------------------

void NRipEngine::AddObservers()
{
    // Makes a repeated call replace the registrations instead of doubling them.
    RemoveObservers();
    NNotificationCenter* notifications = NotificationCenter();
    if (!notifications)
        return;
    notifications->addObserver(this, new NNotification(kReset, job), &OnReset);
    notifications->addObserver(this, new NNotification(kInvalidate, job), &OnInvalidate);
    notifications->addObserver(this, new NNotification(kPreprocess, job), &OnPreprocess);
    observing = true;
}

void NRipEngine::RemoveObservers()
{
    // The flag is set only after a registration, so calling this twice, or before AddObservers,
    // does nothing.
    if (!observing)
        return;
    if (NNotificationCenter* notifications = NotificationCenter())
        for (const char* name : {kReset, kInvalidate, kPreprocess})
            notifications->removeObserver(this, name);
    observing = false;
}

int32_t NRipEngine::OnReset(void* observer, void*)
{
    if (NRipEngine* engine = engineOf(observer))
        engine->Reset();
    return 0;
}

int32_t NRipEngine::OnInvalidate(void* observer, void*)
{
    if (NRipEngine* engine = engineOf(observer))
        engine->Invalidate();
    return 0;
}

int32_t NRipEngine::OnPreprocess(void* observer, void*)
{
    if (NRipEngine* engine = engineOf(observer))
        engine->DoPreprocess();
    return 0;
}

// ---- Marking, invalidation and abort -------------------------------------------------------

int NRipEngine::DoPreprocess()
{
    // Nothing is computed here despite the name: the results are dropped and marked stale, and
    // _preprocess does the work on the next page access.
    Empty();
    return 0;
}

void NRipEngine::Empty()
{
    {
        // The lock covers the two image lists because Abort walks them from another thread. The
        // collection is cleared outside it, as _stopComposed does not read it.
        std::lock_guard<std::mutex> lock(composedLock);
        pageImages.clear();
        transformImages.clear();
    }
    collection.clear();
    needPreprocess = true;
}

int NRipEngine::Invalidate()
{
    return guarded(-1, "Invalidate", "Unknown", false, [&] {
        // The collection holds plain pointers into the job's elements, so it is emptied before
        // Unrefactor works on them. The last DoPreprocess marks the pages stale once more, should
        // a step in between have rebuilt them.
        Empty();
        _restorePostTransforms();
        DoPreprocess();
        if (job)
            job->Unrefactor(1);
        DoPreprocess();
        return 0;
    });
}

int NRipEngine::Reset()
{
    return guarded(-1, "Reset", "Unknown", false, [&] {
        _restorePostTransforms();
        // The engine's cache is emptied before InitCache is posted, so observers of that notice
        // find none of its old items. Unlike Invalidate, this refactors the job again at once
        // instead of leaving it to the next page access.
        cache.Stop();
        center.postNotification(new NNotification(kInitCache, job), nullptr);
        if (job) {
            job->Unrefactor(1);
            job->Refactor(0, nullptr);
        }
        Empty();
        DoPreprocess();
        return 0;
    });
}

int NRipEngine::Abort()
{
    if (!job)
        return -1;
    // A tile may wait for a PostScript conversion, which no image's kill flag reaches: it is
    // stopped, and none starts until the deferred clean-up.
    {
        std::lock_guard<std::mutex> lock(pdfCancelLock);
        // pdfCancelHeld pairs the calls: two aborts in a row cancel once, matching the single
        // release in _doDeferredAbort.
        if (!pdfCancelHeld)
            qor_pdf_cancel_conversions(true);
        pdfCancelHeld = true;
    }
    // Set before the images are stopped, so that a page still reporting progress is also killed by
    // Notify_CallBack.
    abortPending.store(true);
    // A read of a page stops at its next tile, whatever the page is built from: an image
    // source is only reached once the read's threads get to it, and a cache on the way may
    // spare it altogether.
    _stopComposed(true);
    const int result = job->Abort();
    // The job's abort takes the flag back from a source that nothing was reading yet; where a
    // source is a transform's image it stays stopped until the deferred clean-up.
    _stopComposed(true);
    return result;
}

void NRipEngine::_stopComposed(bool stop)
{
    // Abort calls this while another thread may be adding or clearing images. Setting the flag
    // does not wait for the computation, which fails when libvips next checks it.
    std::lock_guard<std::mutex> lock(composedLock);
    for (const std::vector<QorVImage>* images : {&pageImages, &transformImages})
        for (const QorVImage& image : *images)
            if (VipsImage* vips = image.image())
                vips_image_set_kill(vips, stop ? TRUE : FALSE);
}

int NRipEngine::_doDeferredAbort()
{
    // The exchange tests and clears in one step: without a pending abort this costs nothing, and a
    // flag set after it is kept for the next call.
    if (!abortPending.exchange(false))
        return 0;
    const int result = guarded(-1, "_doDeferredAbort", "Unknown", true, [&] {
        // Nothing computes now. A flag left on a composed image would fail the first read of
        // the same image should libvips' operation cache hand it out again.
        _stopComposed(false);
        // The pipelines composed before the abort go with the objects' cached images.
        for (re_PAGE& record : collection) {
            for (re_OBJECT& placed : record.objects)
                if (placed.object)
                    placed.object->DisposeImage();
            if (record.page)
                record.page->DisposeImage();
        }
        // Comes after the steps above because it clears the lists they walk: the composed images
        // whose flags are taken back and the collection whose cached images are disposed of.
        Empty();
        _closeImageSources();
        return 0;
    });
    // Outside the guarded block, so conversions are allowed again even when the clean-up returned
    // -1. Otherwise the engine would go on holding them back.
    std::lock_guard<std::mutex> lock(pdfCancelLock);
    if (pdfCancelHeld)
        qor_pdf_cancel_conversions(false);
    pdfCancelHeld = false;
    return result;
}

void NRipEngine::_closeImageSources()
{
    // Sources may sit in the job's own cache or in the engine's. They are closed but stay listed,
    // whereas Stop would also drop the items.
    NRipCache* caches[] = {job ? job->CacheAddr() : nullptr, &cache};
    for (NRipCache* held : caches) {
        if (!held)
            continue;
        for (auto it = held->Begin(); it != held->End(); ++it)
            if (auto* image = dynamic_cast<NRImage*>(it->Object()))
                image->Close();
    }
}

// ---- Preprocess ----------------------------------------------------------------------------

int NRipEngine::_preprocess()
{
    if (!needPreprocess)
        return 0;
    // An earlier attempt may have failed halfway. Starting from empty lists keeps pageImages[n]
    // and collection[n] on the same page.
    Empty();
    if (!job)
        return -1;
    return guarded(-1, "_preprocess", "Error trying to do pre-process", true, [&] {
        if (job->Refactor(0, nullptr) != 0)
            return -1;
        // A job without pages counts as a failure, so PageCount throws for it and does not return
        // 0.
        if (_buildCollection() != 0 || collection.empty())
            return -1;
        if (_composePages() != 0)
            return -1;
        // Cleared only after every step has succeeded, so a failed attempt is repeated on the next
        // access.
        needPreprocess = false;
        return 0;
    });
}

int NRipEngine::_buildCollection()
{
    NRipLayout* layout = job->LayoutAddr();
    if (!layout)
        return -1;
    // The vector travels through the iteration as a void pointer and _iteratePages casts it back,
    // so its element type must change in both places together. The nested callbacks for objects
    // and transformations work the same way.
    return layout->IterateObjects("Page", &_iteratePages, 1, &collection) != 0 ? -1 : 0;
}

int NRipEngine::_composePages()
{
    for (re_PAGE& record : collection) {
        if (!record.page)
            return -1;
        QorVImage image = record.page->CreateImage(static_cast<QorVTransform*>(nullptr));
        if (!image.isValid())
            return -1;
        // The images before and after each transform are kept as well, because stopping the page
        // image alone does not reach a computation running on one of them.
        std::vector<QorVImage> stages;
        for (const re_OBJECT& placed : record.objects)
            for (const re_TRANSFORM& link : placed.transforms) {
                if (!link.transform)
                    continue;
                for (QorVImage* stage : {link.transform->GetPreImage(),
                                         link.transform->GetPostImage()})
                    if (stage && stage->isValid())
                        stages.push_back(*stage);
            }
        // Composing is done without the lock, so Abort waits only for this short append. Each page
        // is added as soon as it is ready, which lets an abort reach the finished ones while later
        // pages are still being composed.
        std::lock_guard<std::mutex> lock(composedLock);
        pageImages.push_back(image);
        transformImages.insert(transformImages.end(), stages.begin(), stages.end());
    }
    return 0;
}

int NRipEngine::_iteratePages(const NBaseObject* page, void* pages)
{
    // Exceptions are turned into -1 here, so none passes through the iteration that calls back.
    // The two callbacks below do the same.
    try {
        auto* element = dynamic_cast<NRipBaseObject*>(const_cast<NBaseObject*>(page));
        if (!element || !pages)
            return -1;
        re_PAGE record;
        // Null when the element is not an NRipPage; _composePages then fails the whole preprocess.
        record.page = dynamic_cast<NRipPage*>(element);
        if (element->IterateObjects("Object", &_iterateObjects, 1, &record.objects) != 0)
            return -1;
        // Added only once its objects have been gathered, so a page that failed halfway never
        // enters the collection.
        static_cast<std::vector<re_PAGE>*>(pages)->push_back(std::move(record));
        return 0;
    }
    catch (...) {
    }
    return -1;
}

int NRipEngine::_iterateObjects(const NBaseObject* object, void* objects)
{
    try {
        auto* element = dynamic_cast<NRipBaseObject*>(const_cast<NBaseObject*>(object));
        if (!element || !objects)
            return -1;
        re_OBJECT record;
        // A null object is kept in the record, which is why the deferred clean-up tests the
        // pointer before using it.
        record.object = dynamic_cast<NRipObject*>(element);
        if (element->IterateObjects("Transformations", &_iterateTransformations, 1,
                                    &record.transforms) != 0)
            return -1;
        static_cast<std::vector<re_OBJECT>*>(objects)->push_back(std::move(record));
        return 0;
    }
    catch (...) {
    }
    return -1;
}

int NRipEngine::_iterateTransformations(const NBaseObject* transform, void* transforms)
{
    try {
        if (!transforms)
            return -1;
        re_TRANSFORM record;
        // An element of another class is stored as null and not skipped, so later transforms keep
        // their index. _composePages passes over it and _getTransformAddr returns null for it.
        record.transform = dynamic_cast<NRipTransform*>(const_cast<NBaseObject*>(transform));
        static_cast<std::vector<re_TRANSFORM>*>(transforms)->push_back(record);
        return 0;
    }
    catch (...) {
    }
    return -1;
}

// ---- Page collection -----------------------------------------------------------------------

int NRipEngine::PageCount()
{
    // Asking for the count can trigger the full refactor and composition. After success the result
    // is at least 1.
    if (_preprocess() != 0)
        throw QorRuntimeException("RipEngine page error. Can't do the job pre-process", 0);
    return static_cast<int>(collection.size());
}

NRipPage* NRipEngine::GetFromPages(int n)
{
    if (_preprocess() != 0)
        throw QorRuntimeException("RipEngine page error. Can't do the job pre-process", 0);
    // A bad index gives null, while a failed preprocess throws, so callers can tell the two apart.
    return inRange(n, collection) ? collection[n].page : nullptr;
}

QorVImage NRipEngine::GetFromCollection(int n)
{
    if (_preprocess() != 0)
        throw QorRuntimeException("RipEngine collection error. Can't do the job pre-process", 0);
    return _getPageImage(n);
}

NRipPage* NRipEngine::_getPageAddr(int n)
{
    // Reads the current collection without preprocessing, so it gives null until a page access has
    // built it and again after it was emptied.
    return guarded<NRipPage*>(nullptr, "_getPageAddr", "Unknown", true, [&]() -> NRipPage* {
        return inRange(n, collection) ? collection[n].page : nullptr;
    });
}

QorVImage NRipEngine::_getPageImage(int n)
{
    return guarded(QorVImage(), "_getPageImage", "Unknown", true, [&] {
        // Also reads without preprocessing. A missing page gives a default QorVImage, which
        // callers have to check before use.
        return inRange(n, pageImages) ? pageImages[n] : QorVImage();
    });
}

NRipTransform* NRipEngine::_getTransformAddr(int page, int object, int transform)
{
    return guarded<NRipTransform*>(
        nullptr, "_getTransformAddr", "Unknown", true, [&]() -> NRipTransform* {
            // Each index is checked before the next list is touched: on a page with two objects,
            // object 2 gives null whatever the transform index is.
            if (!inRange(page, collection))
                return nullptr;
            const std::vector<re_OBJECT>& objects = collection[page].objects;
            if (!inRange(object, objects))
                return nullptr;
            const std::vector<re_TRANSFORM>& transforms = objects[object].transforms;
            return inRange(transform, transforms) ? transforms[transform].transform : nullptr;
        });
}

// ---- Zoom ----------------------------------------------------------------------------------

int NRipEngine::SetZoom(double x, double y)
{
    // Posted ahead of the new factors so that observers can return to their default first: a zoom
    // of 2 followed by one of 3 then means 3, not 6.
    RestoreDefaultMatrix();
    // A local array, so observers must read the factors during the post and not keep the pointer.
    double factors[2] = {x, y};
    center.postNotification(new NNotification(kZoom, job), factors);
    // Comes back through OnPreprocess when this engine is registered at its own centre, and
    // discards pages built before observers took the new factors.
    center.postNotification(new NNotification(kPreprocess, job), factors);
    return 0;
}

int NRipEngine::RestoreDefaultMatrix()
{
    center.postNotification(new NNotification(kRestoreDefaultMatrix, job), nullptr);
    return DoPreprocess();
}

// ---- Export preparation --------------------------------------------------------------------

QorVImage NRipEngine::_doPrepareCanvas(int n)
{
    return guarded(QorVImage(), "_doPrepareCanvas", "Unknown", true, [&] {
        if (!job)
            throw QorRuntimeException("RipEngine prepare canvas error. No job", 0);
        std::list<NString> inkNames;
        std::list<_DisplayInfo> inkColors;
        job->OutputInkNames(inkNames);
        job->OutputInkColors(inkColors);
        // Does not preprocess, so the pages must have been composed before this is called.
        QorVImage page = _getPageImage(n);
        std::vector<std::string> names;
        for (const NString& name : inkNames)
            names.push_back(name.Data());
        // The pointers lead into the strings of names. They are taken only after that list is
        // complete, since its growth could move the strings, and both lists must live until
        // qorChannelNames returns.
        std::vector<char*> pointers;
        for (std::string& name : names)
            pointers.push_back(&name[0]);
        // The records are packed end to end in list order, so the third colour starts at 2 *
        // sizeof(_DisplayInfo).
        std::vector<char> colours(inkColors.size() * sizeof(_DisplayInfo));
        size_t offset = 0;
        for (const _DisplayInfo& colour : inkColors) {
            std::memcpy(colours.data() + offset, &colour, sizeof colour);
            offset += sizeof colour;
        }
        return page.qorChannelNames(pointers.data(), static_cast<int>(pointers.size()),
                                    colours.data(), static_cast<int>(inkColors.size()));
    });
}

// ---- Progress ------------------------------------------------------------------------------

void NRipEngine::SetNotifyFn(NRipNotifyFn fn, void* userData)
{
    // A null function turns the progress reports off. userData is handed back unchanged with each
    // report and is not owned.
    notifyFn = fn;
    notifyData = userData;
}

void NRipEngine::SetPageNotifyFn(NRipPageNotifyFn fn, void* userData)
{
    pageNotifyFn = fn;
    pageNotifyData = userData;
}

int NRipEngine::Notify_CallBack(VipsImage* image, VipsProgress* progress, void* data)
{
    // The callback's data must be the engine itself, since the cast is unchecked.
    auto* engine = static_cast<NRipEngine*>(data);
    // A page built from no source has nothing else that an abort could stop.
    if (engine && image && engine->abortPending.load())
        vips_image_set_kill(image, TRUE);
    // Tested after the abort check, so an abort still stops the image when no progress function is
    // set.
    if (!engine || !engine->notifyFn || !progress)
        return 0;
    // The percentage is capped, so 103 would be reported as 100.
    engine->notifyFn(static_cast<double>(std::min(progress->percent, 100)), engine->notifyData);
    return 0;
}
