// NRipEngine.h (qorRipEngine)
// The render engine of one job: it turns the job's refactored layout into a page collection and
// one lazy page image per page, on demand, and serves the job its centres.

#pragma once

#include "NRipBaseObject.h"
#include "NRipCache.h"

#include "NNotificationCenter.h"
#include "NPath.h"
#include "QorVImage.h"
#include "qorRipEngine.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NRipFonts;
class NRipJob;
class NRipObject;
class NRipPage;
class NRipTransform;
typedef struct _VipsImage VipsImage;
typedef struct _VipsProgress VipsProgress;

// The page collection: the job's refactored pages, their objects and the objects' transforms.
// The pointers are not owned and last until the next preprocess or invalidation.
struct re_TRANSFORM
{
    NRipTransform* transform = nullptr;
};

struct re_OBJECT
{
    NRipObject* object = nullptr;
    std::vector<re_TRANSFORM> transforms;
};

struct re_PAGE
{
    NRipPage* page = nullptr;
    std::vector<re_OBJECT> objects;
};

// The host's progress callback (percent done, user data) and page-progress callback (page,
// page count, user data).
using NRipNotifyFn = int (*)(double, void*);
using NRipPageNotifyFn = int (*)(int, int, void*);
// --- reads ---
// -1 none, else libvips' demand hints in their order.
using NDemandStyle = int;
// --- end reads ---

// Contract:
// - Used by one thread at a time (the handle's lock), except Abort, which may run on any thread
//   beside a call: it only sets libvips' stop flag on the composed images and the image
//   sources, and leaves a cancelled mark.
//   The next call under the lock runs _doDeferredAbort first, which empties the engine and
//   closes the sources; so does the destructor.
// - A change only marks the engine; the next operation that needs pages preprocesses.
// - The job must outlive the engine; while the engine lives the job's parent is the engine.
class NRipEngine : public NRipBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(NRipEngine)
public:
    NRipEngine(NRipJob* job, NBaseObject* parent);
    NRipEngine(const NRipEngine&) = delete;
    NRipEngine& operator=(const NRipEngine&) = delete;
    ~NRipEngine() override;

    using NRipBaseObject::Empty;
    using NRipBaseObject::operator=;

    // The parent's centre of the kind when it answers one, else the engine's own.
    NRipFonts* FontsCenter() override;
    NRipCache* CacheCenter() override;
    NNotificationCenter* NotificationCenter() override;
    // The engine's private temporary folder (mode 0700), made on the first call; removed with
    // its contents when the engine goes.
    NPath* TempCenter() override;
    // "Reset", "Invalidate" and "Preprocess" from the job, on NotificationCenter().
    void AddObservers() override;
    void RemoveObservers() override;

    // Marking: both drop the page images and the collection and set the need-preprocess flag.
    int DoPreprocess();
    void Empty();
    bool NeedPreprocess() const { return needPreprocess; }

    // Drops everything composed and the job's refactored state (0, or -1 on an exception).
    int Invalidate();
    // Invalidate, after the source cache was restarted; the job refactors at once.
    int Reset();

    // Stops every read of the composed pages and transforms and the image sources'
    // computations, and leaves the cancelled mark: the job's Abort result, -1 without a job.
    // Safe beside a running call; frees nothing.
    int Abort();
    bool AbortPending() const { return abortPending.load(); }
    // Under the handle's lock: when the cancelled mark is set, clears it, empties the engine
    // and closes the image sources. 0, or -1 on an exception.
    int _doDeferredAbort();

    // The page collection; these three preprocess first and throw QorRuntimeException when
    // that fails. Out-of-range pages give null or an invalid image.
    int PageCount();
    NRipPage* GetFromPages(int n);
    QorVImage GetFromCollection(int n);
    // The current collection without a preprocess; null or invalid out of range.
    NRipPage* _getPageAddr(int n);
    QorVImage _getPageImage(int n);
    NRipTransform* _getTransformAddr(int page, int object, int transform);

    // Scales every page's view; 1, 1 is the identity. Always 0.
    int SetZoom(double x, double y);
    int RestoreDefaultMatrix();

    // Page image n with the output's channel names and display colours, for the page export;
    // invalid on failure.
    QorVImage _doPrepareCanvas(int n);

    void SetNotifyFn(NRipNotifyFn fn, void* userData);
    void SetPageNotifyFn(NRipPageNotifyFn fn, void* userData);
    NRipNotifyFn GetNotifyFn() const { return notifyFn; }
    void* GetNotifyFnUserData() const { return notifyData; }
    NRipPageNotifyFn GetPageNotifyFn() const { return pageNotifyFn; }
    void* GetPageNotifyFnUserData() const { return pageNotifyData; }
    // The handler of libvips' "eval" signal (connect it with the engine as data, after
    // vips_image_set_progress): the host's progress callback gets the percent, at most 100.
    // After an abort it stops the evaluation of the image at once.
    static int Notify_CallBack(VipsImage* image, VipsProgress* progress, void* engine);

    int DemandStyle() const { return demandStyle; }
    NRipJob* Job() const { return job; }

    // The lazy preprocess: 0, or -1 (the flag stays set).
    int _preprocess();

    // Collection callbacks for IterateObjects.
    static int _iteratePages(const NBaseObject* page, void* pages);
    static int _iterateObjects(const NBaseObject* object, void* objects);
    static int _iterateTransformations(const NBaseObject* transform, void* transforms);

    // Observer callbacks; the observer is the engine.
    static int32_t OnReset(void* engine, void* data);
    static int32_t OnInvalidate(void* engine, void* data);
    static int32_t OnPreprocess(void* engine, void* data);

    // --- reads ---
    // Demand style of every later read and export: -1 none, 0 small tiles, 1 fat strips,
    // 2 thin strips, 3 any; other values store -1.
    void SetDemandStyle(NDemandStyle style);

    // Synchronous reads: 0, or -1. The rectangle is clipped to the image (null: the whole
    // image); width and height receive its size and *size the bytes it needs. With a buffer,
    // *size holds its capacity on entry: too small fails with 127 and leaves the buffer as it
    // was; a buffer without size gives -1. A rectangle without pixels gives 0 and sizes 0.
    long ReadRect(const QorVImage& image, const re_RECT* rect, long* size, unsigned char* buffer,
                  int* width, int* height);
    long ReadLine(const QorVImage& image, long line, long count, long* size,
                  unsigned char* buffer, int* width, int* height);
    // The same on page `page`, after the lazy preprocess.
    long ReadRect(int page, const re_RECT* rect, long* size, unsigned char* buffer, int* width,
                  int* height);
    long ReadLine(int page, long line, long count, long* size, unsigned char* buffer,
                  int* width, int* height);
    // The image entering (after 0) or leaving a transform of an object of a page; the pointers
    // given receive its interpretation, bands and bits per sample.
    long ReadRect(int page, int object, int transform, int after, const re_RECT* rect,
                  long* size, unsigned char* buffer, int* width, int* height,
                  int* interpretation, int* bands, int* bits);

    // Progressive reads: tiles of 128 x 128 to the tile callback, or of the given size to files
    // in the folder; they block until the read ended (0) or failed (-1). A cancelled mark ends a
    // read early.
    int ReadRectAsync(int page, const re_RECT* rect, qorRE_TileFn tileFn, qorRE_EndFn endFn,
                      void* userData);
    int ReadRectAsync(const QorVImage& image, const re_RECT* rect, qorRE_TileFn tileFn,
                      qorRE_EndFn endFn, void* userData);
    int ReadRectAsyncToDisk(int page, const re_RECT* rect, qorRE_FileTileFn fileFn,
                            qorRE_EndFn endFn, const NPath& folder, const NPath& baseName,
                            const NString& extension, int tileWidth, int tileHeight,
                            void* userData);
    int ReadRectAsyncToDisk(const QorVImage& image, const re_RECT* rect,
                            qorRE_FileTileFn fileFn, qorRE_EndFn endFn, const NPath& folder,
                            const NPath& baseName, const NString& extension, int tileWidth,
                            int tileHeight, void* userData);
    // --- end reads ---

    // --- preview ---
    // The page fitted into width x height and proofed to sRGB, 8 bits per sample; the zoom stays
    // set (callers restore the default matrix). Invalid on failure (reported).
    QorVImage _preview(int page, int width, int height, const NString& space);
    // Without a buffer: *size, *outWidth, *outHeight receive the preview's bytes and size. With
    // one, *size is its capacity (127 when too small). A stored preview ("_preview/page_<n>.jpg")
    // is handed out at its own size unless flags bit 24 forbids it. 0, or -1.
    int PreviewToMem(int page, int width, int height, long* size, unsigned char* buffer,
                     int* outWidth, int* outHeight, const NString& space, unsigned long flags);
    // Writes folder/fileName.extension: the stored preview byte for byte, or a composed one
    // through the page writer. 0, or -1 (or the writer's result).
    int PreviewToDisk(int page, int width, int height, const NPath& folder,
                      const NString& fileName, const NString& extension, const NString& space,
                      unsigned long flags);
    // The host's last proofing request (null: none), posted again after each composed preview
    // so that later reads equal earlier ones. The settings calls keep it up to date.
    void SetHostProofing(const struct TProofingInfo* info);

private:
    int _storedPreviewToMem(const NPath& stored, long* size, unsigned char* buffer,
                            int* outWidth, int* outHeight);
    void _restoreHostProofing();
    void _endPreview();
    std::shared_ptr<TProofingInfo> hostProofing;

public:
    // --- end preview ---
    // --- archive ---
    using NRipBaseObject::Export;
    // Writes the job into folder/name/ or, with flag 0x02, as an archive "<name>.xjb" built in
    // a work folder and copied beside `folder`'s last component; previews and information
    // documents by their flag bits. The last argument is not used. 0, or -1 (reported).
    int Export(const char* folder, const char* name, unsigned long flags, bool unused);
    // Names inside an exported job folder.
    static const char* const _sInfoDir;          // "_info"
    static const char* const _sJobInfoFileName;  // "jobInfo.xml"
    static const char* const _sPageInfoPrefix;   // "pageInfo"
    static const char* const _sPreviewDir;       // "_preview"
    // --- end archive ---
    // --- write ---
    // Writes page `page`, prepared for export, to folder/name.extension; empty parts come from
    // the job's output settings. 0, -1, or -13 when the write was cancelled. `flag` is unused.
    int ExportToDisk(int page, NPath& folder, NString& name, NString& extension, bool flag);
    // The same for a given image, with the host's progress callback fed while it is written.
    int ExportToDisk(const QorVImage& image, int page, NPath& folder, NString& name,
                     NString& extension, bool flag);
    // Fills an empty folder, name or extension from the job's output settings: 0, or -1.
    int _composeOutputFileName(NPath& folder, NString& name, NString& extension);
    // The writer of the extension with the option text of the job's encoding options.
    int _exportToDisk(const QorVImage& image, int page, NPath& folder, NString& name,
                      NString& extension, bool flag);
    // The files the writers write (absolute paths) with the names a failure to write them
    // gives: an export through a work file names the files it puts in place. Empty: each file
    // is named as written.
    void SetShownFileNames(std::vector<std::pair<std::string, std::string>> names)
    {
        shownFileNames = std::move(names);
    }
    // --- end write ---
    // --- settings ---
    // Output settings for the job, posted on the engine's centre with the job as sender; each
    // marks the engine. Observers' exceptions pass through. Always 0.
    int SetOutputProfile(const NString& fileName, NString& cmm, NString& space, NString& intent,
                         bool blackPoint, bool whiteProof, bool blackProof, bool hiResPreCalc,
                         bool loResPreCalc, NString& quality, bool gamutCheck);
    int SetOutputDuvEVE(NString& engine, NString& fileName, NString& curve,
                        unsigned long flags);
    int SetOutputBPC(int bits);
    // Posts the request to every page and marks the engine; a failure is reported ("Unknown"
    // for anything but an engine exception) and leaves the engine unmarked.
    void SetProofing(const struct TProofingInfo& info);
    // Pages back to their defaults, then marked.
    void RestoreDefaults();
    // Page `page`, or every page for -1, of the refactored collection: new post transforms (XML
    // text) or a new size. 0, or -1 (page out of range, preprocess failed, exception reported).
    int SetPagePostTransforms(int page, const NString& xml);
    int ResizePage(int page, const NString& width, const NString& height, unsigned long flags);
    // Routes a message along a dotted key ("Page@0.Object@2.Transformation@1.name") to the
    // element it addresses: the element's answer, 0 when the key finds nothing, -1 without a job
    // (reported).
    int SendMessage(const char* message, const char* key, const char* value) override;
    int _sendMessageByKey(NRipBaseObject* element, const char* message, const char* key,
                          const char* value);
    // Post transforms set here last until Invalidate or Reset, which put back each changed
    // page's list as it was loaded.
    void _restorePostTransforms();

private:
    void _savePostTransforms(NRipPage* page);
    // (page, its loaded post list as XML text) before this engine first changed it.
    std::vector<std::pair<NRipPage*, std::string>> savedPostTransforms;

public:
    // --- end settings ---

private:
    void _init(NRipJob* job);
    void _dispose();
    int _buildCollection();
    int _composePages();
    void _closeImageSources();
    // Sets (or takes back) libvips' stop flag on every composed image.
    void _stopComposed(bool stop);

    NRipJob* job = nullptr;
    NNotificationCenter center;
    std::vector<re_PAGE> collection;
    NRipCache cache;
    NPath tempFolder;
    bool needPreprocess = true;
    std::atomic<bool> abortPending{false};
    // Whether this engine holds the PDF library's cancel of PostScript conversions, taken by
    // Abort and given back by the deferred clean-up.
    std::mutex pdfCancelLock;
    bool pdfCancelHeld = false;
    NRipNotifyFn notifyFn = nullptr;
    void* notifyData = nullptr;
    NRipPageNotifyFn pageNotifyFn = nullptr;
    void* pageNotifyData = nullptr;
    // Changed by the calling thread under composedLock; Abort reads them under it.
    std::mutex composedLock;
    std::vector<QorVImage> pageImages;
    // The images entering and leaving the transforms of the composed pages, which reads of a
    // transform reach without passing through a page image.
    std::vector<QorVImage> transformImages;
    NRipFonts* fonts = nullptr;
    int demandStyle = -1;
    std::vector<std::pair<std::string, std::string>> shownFileNames;
};

// The bytes free to this process in a folder's file system, or UINT64_MAX when the system does
// not tell; a test may replace it.
extern uint64_t (*_gFreeSpace)(const std::string& folder);
