// QorREExport.cpp (qorRipEngine)
// The export call: the pages of a job rendered into a work file and put at the target, and the
// tests of the extensions the image library writes and reads.

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRUrl.h"
#include "NRipWorkFolder.h"
#include "QorREExportFile.h"
#include "QorREFrame.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NLogMessage.h"
#include "NPath.h"
#include "NString.h"
#include "QorVips.h"
#include "VError.h"

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Removes the work folder when the call leaves, with the work file and the page, copy and
// channel files named after it that a failed call may have left; nothing when the work file is
// the target. The folder is locked while it lives.
class WorkFile
{
public:
    WorkFile(const NPath& path, bool owned, int lock) : _path(path), _owned(owned), _lock(lock)
    {
    }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile()
    {
        if (!_owned || _path.Empty())
            return;
        // Its lock goes last, so that a run killed on the way leaves a folder proved dead.
        NRipRemoveWorkFolder(_path.Parent().Data(4), _lock, true);
    }

private:
    NPath _path;
    bool _owned;
    int _lock = -1;
};

// Whether the target is one of the job's source files. A page written in place would take
// the source's name before the source is read: such a page goes through a work file.
bool targetIsSource(NRipJob& job, const NPath& target)
{
    struct stat wanted;
    if (::stat(target.Absolute().Data(4).c_str(), &wanted) != 0)
        return false;
    NRipCache& cache = *job.CacheAddr();
    for (auto it = cache.Begin(); it != cache.End(); ++it) {
        auto* file = dynamic_cast<NRUrl*>(it->Object());
        struct stat source;
        if (file && ::stat(file->GetFileName().Data(4).c_str(), &source) == 0 &&
            source.st_dev == wanted.st_dev && source.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

int exportPages(CRipEngineData* h, NPath& path, NStringTokenizer& tokens, const NPath& work,
                int page, unsigned long flags)
{
    _checkExportTarget(path);
    _checkTargetIsNoFolder(path);
    _optionsExportFile(h, path, tokens);
    const int pages = h->engine->PageCount();
    if (pages == 0 || page >= pages || page < -1)
        return -1;
    const bool inPlace = flags & kExportIntoTarget;
    if (!inPlace)
        _checkExportFolder(path);
    _checkPageFilesAreNoFolders(h, path.Absolute(), work, page, pages, inPlace);
    // Copies and folders that killed runs left beside the target go; a file kept aside by one
    // is told.
    NRipRemoveDeadWorkFolders(path.Absolute().Parent().Data(4));
    _warnLeftovers(*h->job, path.Absolute().Parent());
    // A job that writes the target's own name alone is refused before it is rendered when
    // that name is taken; other names are refused as they are put in place.
    if ((flags & kExportRefuseExisting) && !(flags & kExportKeepExisting) &&
        _writesTheTargetAlone(h, work, page, pages))
        _refuseTakenTarget(path.Absolute());
    QorREFrame::ApplyDemand(h, flags);
    // The files a call put at their targets go again when a later one fails, and the files
    // they replaced come back, so a failed or cancelled export leaves none of its pages and
    // takes nothing of anyone else's.
    ExportPlacements made;
    // A file written through a work file is named as its target when it cannot be written.
    struct ShownNames
    {
        NRipEngine& engine;
        ~ShownNames() { engine.SetShownFileNames({}); }
    } shown{*h->engine};
    if (!inPlace && strcasecmp(work.Data(4).c_str(), path.Data(4).c_str()) != 0)
        h->engine->SetShownFileNames(_workFileTargets(h, work, path, page, pages));
    if (_exportPagesToDisk(h, work, page, inPlace ? &made : nullptr,
                           inPlace && (flags & kExportKeepExisting),
                           inPlace && (flags & kExportRefuseExisting)) != 0)
        return -1;
    if (strcasecmp(work.Data(4).c_str(), path.Data(4).c_str()) == 0) {
        h->exportedFiles = made.Names();
        made.Keep();
        return 0;
    }
    const int result = _distributeExportFiles(h, work, path.Absolute(), page, pages, flags, &made);
    if (result == 0) {
        h->exportedFiles = made.Names();
        made.Keep();
    }
    return result;
}

// A failed export has placed no file: the list of the one before goes too, also when the call
// failed before its body ran. The result.
int forgetPlacedOnFailure(CRipEngineData* h, int result)
{
    if (result != 0)
        QorREFrame::Call(h, 0, [h] {
            h->exportedFiles.clear();
            return 0;
        });
    return result;
}

} // namespace

QOR_RE_API int qorRE_ExportToDisk(CRipEngineData* h, const char* target, int page,
                                  unsigned long flags)
{
    NPath path;
    NStringTokenizer tokens = _removeFileNameParams(target, path);
    if (!QorREFrame::Usable(h))
        return -1;
    const NPath named = path;
    // The extension is settled before the work file exists, so both carry the written one.
    path.SetExtension(_workExtension(path.GetExtension()));
    NPath work = path;
    int lock = -1;
    // Work folders that killed runs left are removed first, by every kind of export.
    NRipRemoveDeadWorkFolders(NPath::Temp().Data(4), true);
    if (flags & kExportIntoTarget) {
        const int source = QorREFrame::Call(h, QorREFrame::kPreprocess, [&] {
            return targetIsSource(*h->job, path) ? 1 : 0;
        });
        if (source < 0)
            return forgetPlacedOnFailure(h, -1);
        if (source == 1)
            flags &= ~(unsigned long)kExportIntoTarget;
    }
    if (!(flags & kExportIntoTarget)) {
        try {
            // A private folder, so that the writer makes the work file new: a file made
            // empty first and truncated again when opened is written back whole when it is
            // closed (ext4), which holds up a large page's render for a third of its time.
            NPath folder(NRipMakeWorkFolder(NPath::Temp().Data(4), lock), 4);
            folder.MakeDirectory();
            work = NPath(folder, "work");
            work.SetExtension(path.GetExtension());
        }
        catch (const NException& e) {
            QorREFrame::HandlerScope scope(h);
            NErrorHandler::handle(e);
            return forgetPlacedOnFailure(h, -1);
        }
        if (flags & kExportTrace)
            std::printf("qorRipEngine - qorRE_ExportToDisk with handle:%" PRIu64 " tmp:%s\n",
                        uint64_t(uintptr_t(h)), work.Data(4).c_str());
    }
    const WorkFile guard(work, !(flags & kExportIntoTarget), lock);
    const int result = QorREFrame::Call(h, QorREFrame::kAll, [&]() -> int {
        h->exportedFiles.clear();
        try {
            // A device named without an extension gets no page beside it either.
            _refuseSpecialTarget(named);
            return exportPages(h, path, tokens, work, page, flags);
        }
        catch (const NException&) {
            throw;
        }
        catch (const vips::VError&) {
            throw;
        }
        catch (...) {
            NLogMessage(__FILE__, __LINE__, "qorRE_ExportToDisk", "ERROR")
                .messageSave("Work file name:%s failed", work.Data(4).c_str());
            return -1;
        }
    });
    return forgetPlacedOnFailure(h, result);
}

QOR_RE_API long qorRE_GetExportedFiles(CRipEngineData* h, char* buffer, unsigned long size)
{
    return QorREFrame::Call(h, 0, [&]() -> long {
        std::string list;
        for (const std::string& name : h->exportedFiles)
            list.append(name).push_back('\0');
        list.push_back('\0');
        if (buffer && size >= list.size())
            std::memcpy(buffer, list.data(), list.size());
        return long(list.size());
    });
}

QOR_RE_API bool qorRE_IsSupportedWriteEncoder(const char* extension)
{
    return extension && QorVips::IsSupportedWriteEncoder(extension);
}

QOR_RE_API bool qorRE_IsSupportedReadEncoder(const char* extension)
{
    return extension && QorVips::IsSupportedReadEncoder(extension);
}

QOR_RE_API bool qorRE_GetIsSupportedWriteEncoder(const char* extension)
{
    if (!extension)
        return false;
    NString roman(NPath(extension, 4).Data(4), 4);
    return roman.Convert(0) && QorVips::IsSupportedWriteEncoder(roman.Data());
}
