// QorRELife.cpp (qorRipEngine)
// The qorRE_ calls of library life, job classification, job creation and closing, and the
// callback setters of a handle.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "NErrorHandler.h"
#include "NLogMessage.h"
#include "NNotification.h"
#include "NNotificationCenter.h"
#include "NPath.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipJobXJB.h"
#include "NRipPrintScheme.h"
#include "NRipUtils.h"
#include "NXML.h"
#include "QorCodecs.h"
#include "QorColorLibrary.h"
#include "QorLayerServices.h"
#include "QorPdf.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "VError.h"
#include "qorColor.h"
#include "qorColorLayoutGlue.h"
#include "qorColorationGlue.h"
#include "qorGE.h"
#include "qorVirtualVision.h"

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace
{

const char kVersion[] = "2.3.46";

// Library start-up: the image library's tile limit, the budget when none is given, the flag
// of the image library's file cache.
const int kTileLimit = 1024;
const int64_t kDefaultBudget = int64_t(64) << 20;
const unsigned kLibraryFileCache = 0x2000;

// Creation flags acted on here.
enum CreationFlag : unsigned
{
    kSaveTraceFiles = 0x8,
    kTrace = 0x10,
    kForce8Bits = 0x200,
    kForce16Bits = 0x400,
    kRefactorAtCreation = 0x1000,
    kStaleMark = 0x8000,
};

// Job formats.
enum JobFormat
{
    kUnusable = -1,
    kJobFile = 0,
    kJobArchive = 1,
    kJobText = 2,
};

void installColourLibrary()
{
    qor_layer_services().loadInkSchemeFolder = qorColor_LoadInkSchemeFolder;
    // --- cl3 ---
    qor_layer_services().readCurve = qorGE_ReadCurve;
    // --- end cl3 ---
    // --- cop ---
    // The coloration operations of the image layer: colorations, ink schemes and the
    // coloration filter.
    qor_colorLibrary_install();
    // --- end cop ---
}

// The libraries that fill their entries of qor_layer_services(), all before the image layer
// starts. A library that joins the build adds its line here.
void (*const kLayerInstallers[])() = {
    qor_codecs_install,
    installColourLibrary,
    qorVV_install,
    qor_colorationGlue_install,
    qor_colorLayoutGlue_install,
};

void installLayers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto install : kLayerInstallers)
            install();
    });
}

// cacheMiB x 1 MiB in 64 bits; 0 or less gives 64 MiB, and the image layer takes at most
// INT_MAX bytes.
int64_t cacheBudget(int cacheMiB)
{
    if (cacheMiB <= 0)
        return kDefaultBudget;
    const int64_t budget = int64_t(cacheMiB) << 20;
    return budget > INT_MAX ? int64_t(INT_MAX) : budget;
}

uint64_t address(const void* pointer)
{
    return uint64_t(reinterpret_cast<uintptr_t>(pointer));
}

// A regular file at the path, taken byte for byte.
bool isFile(const char* path)
{
    struct stat info;
    return path && *path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool isJobRoot(NXML& document)
{
    return NString(document.GetMainKey(), 4).CompareNoCase(NString("Job", 4)) == 0;
}

// The files a job argument may name, by extension (compared without case).
struct FileKind
{
    const char* extension;
    int format;
};
const FileKind kFileKinds[] = {
    {"xjb", kJobArchive},
    {"xml", kJobFile},
    {"tjb", kJobFile},
};

int fileFormat(const char* path)
{
    const NString extension = NPath(path, 4).GetExtension();
    for (const FileKind& kind : kFileKinds)
        if (extension.CompareNoCase(NString(kind.extension, 4)) == 0)
            return kind.format;
    return kUnusable;
}

// Whether the job argument is meant as the path of a file rather than job text: it names a
// folder ("/"), has a job file's extension or names something that is there (a bare "." or
// folder name, a FIFO), and is no XML (which begins with "<", after blanks and a byte-order
// mark) and holds no control characters.
bool namesAFile(const char* job)
{
    std::string text(job ? job : "");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] == '<' ||
        std::any_of(text.begin(), text.end(),
                    [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }))
        return false;
    if (text.find('/') != std::string::npos || fileFormat(job) != kUnusable)
        return true;
    struct stat info;
    return lstat(job, &info) == 0;
}

// Throws for a job argument that names a file which cannot be read: "File not found" where
// nothing is, else the system's reason (a folder, no permission), so that neither reads as
// XML that does not parse.
void checkJobFile(const char* job)
{
    if (!namesAFile(job))
        return;
    struct stat info;
    if (stat(job, &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw QorNotFoundFileException(job, QorNotFoundFileException::eCode);
        throw QorFileCannotOpenException(std::string(job) + ": " + std::strerror(errno),
                                         QorFileCannotOpenException::eCode);
    }
    if (!S_ISREG(info.st_mode))
        throw QorFileCannotOpenException(std::string(job) + ": " +
                                             (S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                                                    : "not a regular file"),
                                         QorFileCannotOpenException::eCode);
    const int fd = open(job, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw QorFileCannotOpenException(std::string(job) + ": " + std::strerror(errno),
                                         QorFileCannotOpenException::eCode);
    close(fd);
}

// Classifies the job argument; engine failures are thrown. Archives are not opened.
int classify(const char* job)
{
    checkJobFile(job);
    if (isFile(job)) {
        const int format = fileFormat(job);
        if (format != kJobFile)
            return format;
        NXML document;
        if (!document.LoadFromFile(job, false))
            throw QorXMLParseErrorException(job, QorXMLParseErrorException::eCode);
        if (!isJobRoot(document))
            throw QorInvalidJobException("Not a valid qorRipEngine job format",
                                         QorInvalidJobException::eCode);
        return kJobFile;
    }
    NXML document;
    if (!document.SetAsString(job ? job : ""))
        throw QorXMLParseErrorException("XML stream error", QorXMLParseErrorException::eCode);
    if (!isJobRoot(document))
        throw QorInvalidJobException("Not a valid qorRipEngine job format",
                                     QorInvalidJobException::eCode);
    return kJobText;
}

int classifyReporting(const char* job)
{
    try {
        return classify(job);
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return kUnusable;
}

// What CreateJob's arguments say, beside the handle.
struct Creation
{
    const char* job;
    const char* ticket2;
    const char* ticket1;
    unsigned flags;
    qorRE_SourcePathFn onSourcePath;
    qorRE_ColorSubstFn onColorSubst;
    void* user;
};

void attachJob(CRipEngineData& handle, NRipJob* job)
{
    handle.job = job;
    NRipEngine* engine = new NRipEngine(job, nullptr);
    std::lock_guard<std::mutex> guard(handle.engineLock);
    handle.engine = engine;
}

void openJobFile(CRipEngineData& handle, const Creation& c, NXML& document)
{
    NPath file(c.job, 4);
    NPath folder = file.Parent();
    attachJob(handle, new NRipJob(folder, nullptr, c.onSourcePath, c.user));
    handle.job->SetFileName(file);
    bool loaded = false;
    try {
        loaded = document.LoadFromFile(c.job, false);
    }
    catch (...) {
        NLogMessage line(__FILE__, __LINE__, "qorRE_CreateJob", "FATAL");
        line.messageSave("Error loading %s ticket", c.job);
        throw QorInvalidJobException(c.job, QorInvalidJobException::eCode);
    }
    if (!loaded)
        throw QorXMLParseErrorException(c.job, QorXMLParseErrorException::eCode);
}

void openJobText(CRipEngineData& handle, const Creation& c, NXML& document)
{
    NPath noFolder;
    attachJob(handle, new NRipJob(noFolder, nullptr, c.onSourcePath, c.user));
    std::istringstream stream(c.job);
    bool parsed = false;
    try {
        parsed = document.LoadFromStream(stream);
    }
    catch (...) {
        throw QorXMLParseErrorException(c.job, QorXMLParseErrorException::eCode);
    }
    if (!parsed)
        throw QorInvalidJobException("Invalid xml job string", QorInvalidJobException::eCode);
}

// --- archive ---
// A packed archive: the job unpacks its job description into the archive's folder, which the
// process-wide list counts as used by this handle.
void openJobArchive(CRipEngineData& handle, const Creation& c, NXML& document)
{
    NPath archive(c.job, 4);
    NRipJobXJB* job = new NRipJobXJB(archive, nullptr, c.onSourcePath, c.user);
    attachJob(handle, job);
    _gCache.Push(archive, job->GetFolder(), nullptr, c.onSourcePath, c.user);
    bool loaded = false;
    try {
        loaded = document.LoadFromFile(job->FileName().Data(4), false);
    }
    catch (...) {
        NLogMessage line(__FILE__, __LINE__, "qorRE_CreateJob", "FATAL");
        line.messageSave("Error loading %s ticket", c.job);
        throw QorInvalidJobException(c.job, QorInvalidJobException::eCode);
    }
    if (!loaded)
        throw QorXMLParseErrorException(c.job, QorXMLParseErrorException::eCode);
}
// --- end archive ---

// Lays one ticket over the job: its print scheme, output and encoding options. A ticket file
// that does not load merges as an empty document (the loader has reported it); ticket text
// that is not XML fails the creation.
void mergeTicket(NRipJob& job, const char* ticket)
{
    if (!ticket || !*ticket)
        return;
    try {
        NXML document;
        std::unique_ptr<NRipPrintScheme> scheme;
        if (isFile(ticket)) {
            document.LoadFromFile(ticket, false);
            NPath folder = NPath(ticket, 4).Parent();
            scheme.reset(new NRipPrintScheme(folder, nullptr));
        }
        else {
            if (!document.SetAsString(ticket))
                throw -1;
            scheme.reset(new NRipPrintScheme());
        }
        scheme->SetData(&document);
        job.PrintSchemeAddr()->Merge(*scheme);
        job.OutputAddr()->Merge(*scheme->OutputAddr());
        job.EncodingOptionsAddr()->Merge(*scheme->EncodingOptionsAddr());
    }
    catch (const NException&) {
        throw QorInvalidSettingsFileException(ticket, QorInvalidSettingsFileException::eCode);
    }
}

// The output depth for the job's pages: the job hears "OutputBPC" and the engine drops what
// it composed.
void forceOutputBPC(CRipEngineData& handle, int bits)
{
    NNotificationCenter* center = handle.engine->NotificationCenter();
    center->postNotification(new NNotification("OutputBPC", handle.job), &bits);
    handle.engine->Empty();
}

// Steps of CreateJob after the handle and its handler exist; failures are thrown.
void buildJob(CRipEngineData& handle, const Creation& c)
{
    // A job file that cannot be read is reported once, as that.
    checkJobFile(c.job);
    NXML document;
    switch (qorRE_GetJobFormatEx(c.job, nullptr)) {
    case kJobFile:
        openJobFile(handle, c, document);
        break;
    case kJobText:
        openJobText(handle, c, document);
        break;
    // --- archive ---
    case kJobArchive:
        openJobArchive(handle, c, document);
        break;
    // --- end archive ---
    default:
        throw QorInvalidJobFormatException(c.job ? c.job : "",
                                           QorInvalidJobFormatException::eCode);
    }
    if (c.onColorSubst)
        handle.job->SetColorSustitutionFn(c.onColorSubst, c.user);
    if (c.flags & kSaveTraceFiles)
        document.SaveToFile(NPath(NPath::Current(), "Job.xml").Data());
    if (handle.job->SetData(&document) != 0)
        throw -1;
    mergeTicket(*handle.job, c.ticket1);
    mergeTicket(*handle.job, c.ticket2);
    handle.job->SetFlags(c.flags);
    if (c.flags & kForce8Bits)
        forceOutputBPC(handle, 8);
    if (c.flags & kForce16Bits)
        forceOutputBPC(handle, 16);
    if (c.flags & (kForce8Bits | kForce16Bits))
        handle.flags |= kStaleMark;
    if ((c.flags & kRefactorAtCreation) && handle.job->Refactor(0, nullptr) != 0)
        throw -1;
}

// 0, or -1 after the failure was reported (engine and libvips failures only).
int buildJobReporting(CRipEngineData& handle, const Creation& c)
{
    try {
        buildJob(handle, c);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (...) {
    }
    return -1;
}

// Runs a setter's body under the handle's lock; failures give -1 without a report.
template <class Body>
int setter(CRipEngineData* handle, Body body)
{
    return QorREFrame::Call(handle, 0, [&] {
        body(*handle);
        return 0;
    });
}

// A write past the file size limit (ulimit -f) then fails with EFBIG, which the export reports
// and rolls back, instead of SIGXFSZ ending the host with a cut page at the target. A handler
// the host installed stays.
void ignoreFileSizeSignal()
{
    struct sigaction current = {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
        signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

QOR_RE_API const char* qorRE_VersionLibrary(void)
{
    return kVersion;
}

QOR_RE_API int qorRE_InitLibrary(const char* reserved1, const char* reserved2,
                                 const char* reserved3)
{
    return qorRE_InitLibraryWithCacheEx(reserved1, reserved2, reserved3, 0, 0);
}

QOR_RE_API int qorRE_InitLibraryWithCache(const char* reserved1, const char* reserved2,
                                          const char* reserved3, int cacheMiB)
{
    return qorRE_InitLibraryWithCacheEx(reserved1, reserved2, reserved3, cacheMiB, 0);
}

QOR_RE_API int qorRE_InitLibraryWithCacheEx(const char*, const char*, const char*, int cacheMiB,
                                            unsigned int flags)
{
    try {
        ignoreFileSizeSignal();
        installLayers();
        QorVips::InitWorld(kTileLimit, (unsigned long)cacheBudget(cacheMiB),
                           (flags & kLibraryFileCache) ? 1 : 0);
        QorVips::InitWorkingProfiles(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        QorREFrame::Start();
        return 0;
    }
    catch (...) {
    }
    return -1;
}

QOR_RE_API int qorRE_DoneLibrary(void)
{
    try {
        QorREFrame::Stop();
        QorVips::Terminate();
        // --- archive ---
        _gCache.Flush(nullptr);
        // --- end archive ---
    }
    catch (...) {
    }
    return 0;
}

QOR_RE_API int qorRE_GetJobFormat(const char* job)
{
    return qorRE_GetJobFormatEx(job, nullptr);
}

QOR_RE_API int qorRE_GetJobFormatEx(const char* job, qorRE_ErrorFn onError)
{
    if (!onError)
        return classifyReporting(job);
    // The callback's own record under a key of this call; the user data is the job argument.
    std::unique_ptr<char> key(new char);
    QorREFrame::Register(key.get(), onError, const_cast<char*>(job), false);
    int format = kUnusable;
    {
        QorREFrame::HandlerScope scope(key.get());
        format = classifyReporting(job);
    }
    QorREFrame::Unregister(key.get());
    return format;
}

QOR_RE_API CRipEngineData* qorRE_CreateJob(const char* job, const char* ticket2,
                                           const char* ticket1, unsigned int flags,
                                           qorRE_ErrorFn onError,
                                           qorRE_SourcePathFn onSourcePath,
                                           qorRE_ColorSubstFn onColorSubst, void* user)
{
    std::unique_ptr<CRipEngineData> handle(new (std::nothrow) CRipEngineData);
    if (!handle)
        return nullptr;
    handle->flags = flags;
    if (QorREFrame::Register(handle.get(), onError, user, (flags & kTrace) != 0) != 0)
        return nullptr;
    const Creation creation{job, ticket2, ticket1, flags, onSourcePath, onColorSubst, user};
    int result = -1;
    {
        QorREFrame::HandlerScope scope(handle.get());
        handle->lock.Lock();
        result = buildJobReporting(*handle, creation);
        handle->lock.Unlock();
    }
    if (result != 0) {
        QorREFrame::Unregister(handle.get());
        handle.reset();
        if (flags & kTrace)
            std::printf("qorRipEngine - qorRE_CreateJob with handle:%" PRIu64 " of file:%s\n",
                        uint64_t(0), job ? job : "");
        return nullptr;
    }
    if (flags & kTrace)
        std::printf("qorRipEngine - qorRE_CreateJob with handle:%" PRIu64 " job:%" PRIu64
                    " of file:%s\n",
                    address(handle.get()), address(handle->job), job ? job : "");
    return handle.release();
}

QOR_RE_API void qorRE_CloseJob(CRipEngineData** handle)
{
    if (!handle || !*handle)
        return;
    CRipEngineData* closing = *handle;
    {
        QorREFrame::HandlerScope scope(closing);
        qorRE_Abort(closing);
    }
    QorREFrame::Unregister(closing);
    if (closing->flags & kTrace)
        std::printf("qorRipEngine - qorRE_CloseJob with handle:%" PRIu64 " job:%" PRIu64 "\n",
                    address(closing), address(closing->job));
    try {
        delete closing;
    }
    catch (...) {
    }
    *handle = nullptr;
}

QOR_RE_API int qorRE_Abort(CRipEngineData* h)
{
    if (!h)
        return 0;
    if (h->flags & kTrace)
        std::printf("qorRipEngine - qorRE_Abort with handle:%" PRIu64 " job:%" PRIu64 "\n",
                    address(h), address(h->job));
    try {
        QorREFrame::HandlerScope scope(h);
        return QorREFrame::Abort(h);
    }
    catch (...) {
    }
    return -1;
}

QOR_RE_API int qorRE_CancelConversions(int cancel)
{
    try {
        // The PDF library is bound first: a hold taken before any file was opened still holds.
        if (cancel)
            qor_pdf_library();
        qor_pdf_cancel_conversions(cancel != 0);
    }
    catch (...) {
    }
    return 0;
}

QOR_RE_API int qorRE_SetProgressCB(CRipEngineData* h, qorRE_ProgressFn fn, void* user)
{
    return setter(h, [&](CRipEngineData& handle) {
        if (handle.engine) {
            handle.engine->SetNotifyFn(fn, user);
            return;
        }
        handle.progressFn = fn;
        handle.progressData = user;
    });
}

QOR_RE_API int qorRE_SetPageProgressCB(CRipEngineData* h, qorRE_PageProgressFn fn, void* user)
{
    return setter(h, [&](CRipEngineData& handle) {
        if (handle.engine) {
            handle.engine->SetPageNotifyFn(fn, user);
            return;
        }
        handle.pageProgressFn = fn;
        handle.pageProgressData = user;
    });
}

QOR_RE_API int qorRE_SetWarningCB(CRipEngineData* h, qorRE_WarningFn fn, void* user)
{
    return setter(h, [&](CRipEngineData& handle) { handle.job->SetWarningFn(fn, user); });
}

QOR_RE_API int qorRE_SetErrorHandlerCB(CRipEngineData* h, qorRE_ErrorFn fn, void* user)
{
    return setter(h, [&](CRipEngineData& handle) {
        if (QorREFrame::SetCallback(&handle, fn, user) != 0)
            throw -1;
    });
}

QOR_RE_API int qorRE_SetSourceProviderCB(CRipEngineData* h, const char* name,
                                         qorRE_ImageProviderFn fn, void* user)
{
    return setter(h, [&](CRipEngineData& handle) {
        NString key(name ? name : "", 4);
        handle.job->AddSourceProvider(key, fn, user);
    });
}

QOR_RE_API int qorRE_ImageProviderSpace(int spaceCode)
{
    return NRipUtils::_vipsSpaceFromSpaceInt(spaceCode);
}

QOR_RE_API void qorRE_SetActiveThreads(int threads)
{
    vips_concurrency_set(threads);
}
