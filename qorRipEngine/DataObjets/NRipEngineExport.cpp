// NRipEngineExport.cpp (qorRipEngine)
// The engine's job export: the job written into a work folder with its information documents
// and previews, then copied as a folder or packed into an ".xjb" archive.

#include "NRipEngine.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NLogMessage.h"
#include "NRipJob.h"
#include "NRipWorkFolder.h"
#include "NZipFile.h"
#include "QorRipEngineExceptions.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const NRipEngine::_sInfoDir = "_info";
const char* const NRipEngine::_sJobInfoFileName = "jobInfo.xml";
const char* const NRipEngine::_sPageInfoPrefix = "pageInfo";
const char* const NRipEngine::_sPreviewDir = "_preview";

namespace {

enum ExportFlag : unsigned long
{
    kPack = 0x02,
    kNoReplace = 0x40,
    kInformation = 0x80,
    kRefuseExisting = 0x10000000,
};

// Preview sizes by flag; the first set bit in this order decides.
struct PreviewSize
{
    unsigned long flag;
    int pixels;
};
const PreviewSize kPreviewSizes[] = {
    {0x08, 128}, {0x10, 256}, {0x20, 512}, {0x800, 1024}, {0x1000, 2048},
};

const char* const kArchiveExtension = "xjb";
const char* const kPathError = "RipEngine export error. Export job destination path error";
const char* const kFolderError = "RipEngine export error. Export job destination folder error";
const char* const kCreateError = "RipEngine export error. Export job create XJB error";
const char* const kArchivePathError = "RipEngine export error. Export job XJB path error";
const char* const kArchiveError = "RipEngine export error. Export job destination XJB error";

int previewSize(unsigned long flags)
{
    for (const PreviewSize& size : kPreviewSizes)
        if (flags & size.flag)
            return size.pixels;
    return 0;
}

// The job name becomes a folder or file name in the destination, whose existing copy is
// removed: only a plain name may do that.
void checkJobName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw QorArgumentNotValidException(name, QorArgumentNotValidException::eCode);
}

std::string formatted(const char* format, const std::string& name, int counter)
{
    char text[4096];
    if (counter > 0)
        std::snprintf(text, sizeof text, format, name.c_str(), counter, kArchiveExtension);
    else
        std::snprintf(text, sizeof text, format, name.c_str(), kArchiveExtension);
    return text;
}

// The work area of one export: a work folder of the run and the job folder inside. Removed,
// whatever the outcome, when it goes.
class WorkArea
{
public:
    explicit WorkArea(const std::string& name)
    {
        folder = NPath(NRipMakeWorkFolder(NPath::Temp().Data(4), lock), 4);
        folder.MakeDirectory();
        // A folder that cannot be made (a name too long, a full disk) leaves nothing behind.
        try {
            job = NPath(folder, name, 4);
            job.MakeDirectory();
            NFile(job).CreateFolders();
        }
        catch (...) {
            _release();
            throw;
        }
    }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    ~WorkArea()
    {
        _remove(archive, false);
        _release();
    }

    NPath folder;
    NPath job;
    NPath archive;

private:
    // What the folder holds goes first and its lock last: a run killed on the way leaves a
    // folder that the next run still proves dead and removes.
    void _release()
    {
        if (!folder.Empty())
            NRipRemoveWorkFolder(folder.Data(4), lock, true);
        folder = NPath();
        lock = -1;
    }

    // held while the folder lives, so that a later run takes it for no dead run's
    int lock = -1;

    static void _remove(const NPath& path, bool recursive)
    {
        try {
            NFile file(path);
            if (!path.Empty() && file.Exists())
                file.Remove(recursive);
        }
        catch (...) {
        }
    }
};

// While the export is built in its work folder, a failure that names a file there also names
// the export it was made for: the work folder alone does not tell the user what failed.
class TargetNaming : public NErrorHandler
{
public:
    TargetNaming(const std::string& workFolder, const std::string& target)
        : _work(workFolder), _target(target), _previous(NErrorHandler::setForThread(this))
    {
        while (_work.size() > 1 && _work.back() == '/')
            _work.pop_back();
    }
    TargetNaming(const TargetNaming&) = delete;
    TargetNaming& operator=(const TargetNaming&) = delete;
    ~TargetNaming() override { NErrorHandler::setForThread(_previous); }

    void exception(const NException& e) override
    {
        if (_work.empty() || e.message().find(_work) == std::string::npos) {
            _next()->exception(e);
            return;
        }
        std::unique_ptr<NException> named(e.clone());
        named->overwrite(e.message() + " (made there first for the export " + _target + ")");
        _next()->exception(*named);
    }
    void exception(const std::exception& e) override { _next()->exception(e); }
    void exception() override { _next()->exception(); }

private:
    NErrorHandler* _next() const { return _previous ? _previous : NErrorHandler::get(); }

    std::string _work;
    std::string _target;
    NErrorHandler* _previous;
};

void saveDocument(NDataContainer* document, const NPath& file)
{
    std::unique_ptr<NDataContainer> owned(document);
    if (owned)
        owned->SaveToFile(file.Data(4));
}

NPath subfolder(const NPath& parent, const char* name)
{
    NPath folder(parent, name, 4);
    folder.MakeDirectory();
    NFile(folder).CreateFolders();
    return folder;
}

void exportInformation(NRipEngine& engine, const NPath& jobFolder, unsigned long flags)
{
    const NPath info = subfolder(jobFolder, NRipEngine::_sInfoDir);
    NRipJob* job = engine.Job();
    saveDocument(job->GetJobInfo(flags), NPath(info, NRipEngine::_sJobInfoFileName, 4));
    const int pages = engine.PageCount();
    for (int n = 0; n < pages; ++n) {
        const std::string file =
            std::string(NRipEngine::_sPageInfoPrefix) + "_" + std::to_string(n) + ".xml";
        saveDocument(job->GetPageInfo(n, flags), NPath(info, file, 4));
    }
}

// The first page whose preview fails ends the export: an archive missing a page's preview
// would pass for a complete one. The preview has reported why.
int exportPreviews(NRipEngine& engine, const NPath& jobFolder, int size)
{
    const NPath previews = subfolder(jobFolder, NRipEngine::_sPreviewDir);
    const NString extension("jpg", 4);
    const NString space("RGB", 4);
    const int pages = engine.PageCount();
    for (int n = 0; n < pages; ++n)
        if (engine.PreviewToDisk(n, size, size, previews,
                                 NString("page_" + std::to_string(n), 4), extension, space,
                                 0) != 0)
            return -1;
    return 0;
}

// An export error naming the file or folder that failed and the cause.
QorRuntimeException exportError(const char* error, const std::string& path,
                                const std::string& cause)
{
    return QorRuntimeException(std::string(error) + ". " + path + ": " + cause, 0);
}

// The cause an exception gives: its name and message.
std::string causeOf(const NException& e)
{
    return e.name() + (e.message().empty() ? "" : ": " + e.message());
}

// The error text for a target that is refused because it exists.
std::string existsError(const char* error, const std::string& target)
{
    return std::string(error) + ". " + target + ": " + std::strerror(EEXIST);
}

// Whether anything, a dangling link included, has the name.
bool taken(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether `path`, or what a link there leads to, exists and is neither a regular file nor a
// folder (a device, a FIFO, a socket): such a file is never removed, renamed over or replaced.
bool special(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Refuses, before anything is exported, a target that special() tells.
void refuseSpecial(const char* error, const std::string& folder, const std::string& name)
{
    const std::string target = folder + (!folder.empty() && folder.back() != '/' ? "/" : "") + name;
    if (special(target))
        throw QorRuntimeException(std::string(error) + ". " + target + " is not a regular file",
                                  0);
}

// Removes a folder of the export's own, whatever it holds; a failure leaves it.
void removeQuietly(const std::string& path)
{
    try {
        if (!path.empty() && taken(path))
            NFile(path).Remove(true);
    }
    catch (...) {
    }
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the earlier export set aside as `earlier` once the new one is in place, from inside
// the run's folder `wrapper` where it can be moved, since the folder's lock proves a
// half-removed one ours. What cannot be removed (files of another user in a shared folder)
// stays as `earlier`, marked by `wrapper`, so that this run and later ones name it: true then.
bool removeEarlier(const std::string& earlier, const std::string& wrapper)
{
    const std::string inside = wrapper + "/earlier";
    if (NFile::Rename(earlier, inside) != 0) {
        removeQuietly(earlier);
        return taken(earlier);
    }
    removeQuietly(inside);
    if (!taken(inside))
        return false;
    // Where it cannot go back beside, the marker still holds it.
    NFile::RenameNoReplace(inside, earlier);
    return true;
}

// Puts the complete folder `partial` at `target`: an earlier export there is renamed aside
// first, as "<wrapper>.old", marked by the run's own locked folder `wrapper`, and removed only
// once the new one is in place, so a failure keeps it whole and a run killed in between leaves
// it for the next run to give back. An error number, 0 when done; `kept` tells that an earlier
// export stays aside: it could not be given back after a failure, or removed after success.
int swapIn(const std::string& partial, const std::string& target, const std::string& wrapper,
           unsigned long flags, bool& kept)
{
    if (flags & kRefuseExisting)
        return NFile::RenameNoReplace(partial, target);
    // One made meanwhile stays.
    if (special(target))
        return EEXIST;
    const std::string earlier = wrapper + ".old";
    const bool replacing = taken(target);
    if (replacing)
        if (const int error = NFile::RenameNoReplace(target, earlier))
            return error;
    if (const int error = NFile::Rename(partial, target)) {
        kept = replacing && NFile::Rename(earlier, target) != 0;
        return error;
    }
    kept = replacing && removeEarlier(earlier, wrapper);
    return 0;
}

// As swapIn, on a volume that loses a renamed folder's contents: no filled folder is renamed.
// The earlier export's files are moved into the marked folder "<wrapper>.old", then the new
// export's files into the target's folder, and the earlier files go only then. A failure puts
// the earlier export back; a run killed on the way leaves every file, for the next run to give
// back what it can.
int fillIn(const std::string& partial, const std::string& target, const std::string& wrapper,
           unsigned long flags, bool& kept)
{
    if (special(target))
        return EEXIST;
    struct stat st;
    const bool replacing = ::lstat(target.c_str(), &st) == 0;
    if (replacing && (flags & kRefuseExisting))
        return EEXIST;
    const bool earlierFolder = replacing && S_ISDIR(st.st_mode);
    const std::string earlier = wrapper + ".old";
    if (replacing && !earlierFolder) {
        if (const int error = NFile::RenameNoReplace(target, earlier))
            return error;
    }
    else if (replacing) {
        if (::mkdir(earlier.c_str(), 0777) != 0)
            return errno;
        if (!NRipMoveTree(target, earlier)) {
            kept = !NRipMoveTree(earlier, target);
            return EIO;
        }
    }
    int error = ::mkdir(target.c_str(), 0777) == 0 ? 0 : errno;
    if (error == 0 && !NRipMoveTree(partial, target))
        error = EIO;
    if (error != 0) {
        // What was moved in goes back into the run's folder, and the earlier export comes back.
        const std::string undone = wrapper + "/undone";
        if (::mkdir(undone.c_str(), 0700) == 0 || errno == EEXIST)
            NRipMoveTree(target, undone);
        if (replacing && !earlierFolder)
            kept = NFile::RenameNoReplace(earlier, target) != 0;
        else if (replacing)
            kept = (!taken(target) && ::mkdir(target.c_str(), 0777) != 0) ||
                   !NRipMoveTree(earlier, target);
        return error;
    }
    if (replacing) {
        removeQuietly(earlier);
        kept = taken(earlier);
    }
    return 0;
}

// Names, as warnings of the job, what runs that have ended kept aside in `folder`: it is
// never removed, so that the user finds it.
void warnKept(NRipJob& job, std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (const std::string& warning : NRipDeadKeptWarnings(folder))
        job.Warn(warning);
}

// Throws the cancel exception once the engine was aborted (an interrupt of the run): the
// export's long steps are copies that no image computation stops.
void stopIfAborted(const NRipEngine& engine)
{
    if (engine.AbortPending())
        throw QorCancelException("Process cancelled", QorCancelException::eCode);
}

// Two files of the export, below the job folder, that the target volume takes as one name.
struct FoldedNames
{
    std::string later;
    std::string earlier;
};

// Reserves, under `to`, the name of each file of the tree `from` by creating it empty, where
// `to` is a folder of this export's own: a name that the volume finds taken is one it takes as
// that of a file placed before (a case-folding volume: "A.tif" and "a.tif" are one file there),
// and the export is refused naming both, since one would replace the other. `placed` maps the
// device and inode of each file reserved to its path below the job folder.
void reserveNames(const std::string& from, const std::string& to, const std::string& relative,
                  std::map<std::pair<dev_t, ino_t>, std::string>& placed)
{
    for (const std::string& name : namesIn(from)) {
        const std::string source = from + "/" + name;
        const std::string target = to + "/" + name;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (::lstat(source.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Folders whose names the volume takes as one are merged, as it merges them.
            struct stat there;
            if (::mkdir(target.c_str(), 0777) != 0 &&
                (errno != EEXIST || ::stat(target.c_str(), &there) != 0 ||
                 !S_ISDIR(there.st_mode)))
                throw QorFileException(target, 0);
            reserveNames(source, target, path, placed);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            struct stat made;
            if (::fstat(fd, &made) == 0)
                placed[{made.st_dev, made.st_ino}] = path;
            ::close(fd);
            continue;
        }
        if (errno != EEXIST)
            throw QorFileException(target, 0);
        // The file this export placed under that name: by device and inode, else (drivers that
        // give each spelling an inode of its own) the one of the folder equal but for case.
        std::string other;
        struct stat there;
        if (::stat(target.c_str(), &there) == 0) {
            const auto found = placed.find({there.st_dev, there.st_ino});
            if (found != placed.end())
                other = found->second;
        }
        if (other.empty())
            for (const auto& entry : placed) {
                const std::string& candidate = entry.second;
                const size_t slash = candidate.rfind('/');
                const std::string folder =
                    slash == std::string::npos ? "" : candidate.substr(0, slash);
                const std::string base =
                    slash == std::string::npos ? candidate : candidate.substr(slash + 1);
                if (NRipFoldedNamesEqual(folder, relative) && NRipFoldedNamesEqual(base, name))
                    other = candidate;
            }
        throw FoldedNames{path, other.empty() ? std::string("another file of the job") : other};
    }
}

// Copies the job folder into a folder "qorTmp-XXXXXX/" of its own beside the target, locked
// until the export is in place, then swaps it in; an abort seen once the copy is made leaves
// the target as it was. A run killed on the way leaves only that locked folder, which the next
// export removes. The path of an earlier export that stays aside, marked, once the new one is
// in place ("" when none).
std::string exportFolder(const NRipEngine& engine, const NPath& jobFolder,
                         const std::string& destination, const std::string& name,
                         unsigned long flags)
{
    if (destination.empty() || name.empty())
        throw QorRuntimeException(kPathError, 0);
    std::string target, wrapper, partial;
    int lock = -1;
    int error = 0;
    bool kept = false;
    std::string wrapperKept;
    // The run's folder goes, whatever the outcome, with its lock last; while an earlier export
    // stays aside, the folder stays too, as its marker, and its lock is let go.
    auto release = [&] {
        if (wrapper.empty())
            return;
        if (kept) {
            removeQuietly(wrapper + "/job");
            if (lock >= 0)
                ::close(lock);
            wrapperKept = wrapper;
        }
        else
            NRipRemoveWorkFolder(wrapper, lock);
        wrapper.clear();
        lock = -1;
    };
    try {
        NPath parent(destination, 4);
        parent.MakeDirectory();
        target = NPath(parent, name, 4).Data(4);
        if ((flags & kRefuseExisting) && taken(target))
            error = EEXIST;
        else {
            // Folders that killed exports left beside their target go first.
            NRipRemoveDeadWorkFolders(parent.Data(4));
            wrapper = NFile::TempFolder(parent).Data(4);
            while (wrapper.size() > 1 && wrapper.back() == '/')
                wrapper.pop_back();
            // The lock file names the target only once the copy "job/<name>/" is there: a run
            // killed before leaves it empty, which is ours whatever the folder holds.
            lock = NRipLockWorkFolder(wrapper);
            const std::string staging = wrapper + "/job";
            partial = staging + "/" + name;
            if (::mkdir(staging.c_str(), 0700) != 0 || ::mkdir(partial.c_str(), 0777) != 0)
                throw QorFileException(partial, 0);
            NRipNameTarget(lock, name);
            std::map<std::pair<dev_t, ino_t>, std::string> placed;
            std::string from = jobFolder.Data(4);
            while (from.size() > 1 && from.back() == '/')
                from.pop_back();
            reserveNames(from, partial, "", placed);
            NPath built(partial, 4);
            built.MakeDirectory();
            NFile(jobFolder).CopyTo(built);
            if (engine.AbortPending())
                error = ECANCELED;
            else if (NRipRenameKeepsContents(wrapper))
                error = swapIn(partial, target, wrapper, flags, kept);
            else
                error = fillIn(partial, target, wrapper, flags, kept);
            if (error == 0)
                partial.clear();
        }
    }
    catch (const FoldedNames& folded) {
        release();
        throw QorRuntimeException(std::string(kFolderError) + ". " + target + ": the volume "
                                      "takes " + folded.later + " and " + folded.earlier +
                                      " as one name, so one would replace the other; nothing "
                                      "is placed",
                                  0);
    }
    catch (const NException& e) {
        release();
        // The folder and the cause: the file that failed and why.
        throw exportError(kFolderError, target.empty() ? destination : target, causeOf(e));
    }
    release();
    if (error == ECANCELED)
        stopIfAborted(engine);
    if (error == EEXIST && (flags & kRefuseExisting))
        throw QorRuntimeException(existsError(kFolderError, target), 0);
    if (error != 0)
        throw exportError(kFolderError, target, std::strerror(error));
    return kept ? wrapperKept + ".old" : std::string();
}

// Packs the job folder into "<name>.xjb" beside it (stored entries named from the job name
// on), then copies that to the destination's folder.
void exportArchive(const NRipEngine& engine, WorkArea& work, const std::string& destination,
                   const std::string& name, unsigned long flags)
{
    const std::string archiveName = formatted("%s.%s", name, 0);
    work.archive = NPath(work.folder, archiveName, 4);
    // The export it is made for, named with the system's reason when making it fails.
    const std::string exported =
        (destination.empty() ? std::string(".") : destination) +
        (!destination.empty() && destination.back() == '/' ? "" : "/") + archiveName;
    int reason = 0;
    try {
        const TargetNaming naming(work.folder.Data(4), exported);
        NFile built(work.archive);
        if (built.Exists())
            built.Remove(false);
        bool made = false;
        {
            // Paths go with their byte-order mark: a plain text would be read as Mac OS Roman.
            NZipFile zip(work.archive.DataBOM(4), "", true);
            made = zip.Add(work.job.DataBOM(4), 0) == 0;
            // An archive that could not be completed at closing is removed by the writer.
            made = zip.Close() == 0 && made;
            reason = zip.Error();
        }
        if (!made || !built.Exists())
            throw QorRuntimeException(kCreateError, 0);
    }
    catch (const NException&) {
        if (reason != 0)
            throw exportError(kCreateError, exported, std::strerror(reason));
        throw QorRuntimeException(kCreateError, 0);
    }
    if (destination.empty() || name.empty())
        throw QorRuntimeException(kArchivePathError, 0);
    stopIfAborted(engine);
    std::string refused, targetPath = destination, failure, wrapper;
    int lock = -1;
    bool aborted = false;
    try {
        NPath target(destination, 4);
        target.SetFileName(NString(archiveName, 4));
        targetPath = target.Data(4);
        // Copied beside its place first, so an archive already there stays until the new one
        // is whole: into a folder "qorTmp-XXXXXX/" of its own, locked until the archive is in
        // place, so that a run killed on the way leaves a copy the next export removes.
        const size_t slash = targetPath.rfind('/');
        wrapper = (slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1)) +
                  "qorTmp-XXXXXX";
        if (!::mkdtemp(&wrapper[0])) {
            const int error = errno;
            wrapper.clear();
            if (error == ENOENT)
                throw QorFileNotFoundException(targetPath, 0);
            throw QorRuntimeException(std::strerror(error), 0);
        }
        lock = NRipLockWorkFolder(wrapper);
        NPath partial(wrapper + "/" + archiveName, 4);
        const std::string partialPath = partial.Data(4);
        NFile(work.archive).CopyTo(partial);
        aborted = engine.AbortPending();
        // Put in place in one step, unless the run was aborted: never over a file that is
        // there, also one made meanwhile, unless replacing is allowed.
        int error = 0;
        if (!aborted && (flags & kNoReplace)) {
            for (int k = 1;
                 (error = NFile::RenameNoReplace(partialPath, target.Data(4))) == EEXIST; ++k)
                target.SetFileName(NString(formatted("%s-%d.%s", name, k), 4));
        }
        else if (!aborted && (flags & kRefuseExisting)) {
            error = NFile::RenameNoReplace(partialPath, target.Data(4));
            if (error == EEXIST)
                refused = target.Data(4);
        }
        else if (!aborted && special(target.Data(4)))
            error = EEXIST;
        else if (!aborted && ::rename(partialPath.c_str(), target.Data(4).c_str()) != 0)
            error = errno;
        if (error != 0 && refused.empty()) {
            failure = std::strerror(error);
            targetPath = target.Data(4);
        }
    }
    catch (const NException& e) {
        failure = causeOf(e);
    }
    // What is left of the copy goes, its lock last.
    if (!wrapper.empty())
        NRipRemoveWorkFolder(wrapper, lock);
    // The archive and the cause, as for a folder.
    if (!failure.empty())
        throw exportError(kArchiveError, targetPath, failure);
    if (aborted)
        stopIfAborted(engine);
    if (!refused.empty())
        throw QorRuntimeException(existsError(kArchiveError, refused), 0);
}

}  // namespace

int NRipEngine::Export(const char* folder, const char* name, unsigned long flags, bool)
{
    try {
        std::string jobName = name ? name : "";
        checkJobName(jobName);
        if (flags & kPack) {
            NPath named(jobName, 4);
            if (named.GetExtension().CompareNoCase(NString(kArchiveExtension, 4)) == 0) {
                named.SetExtension("");
                jobName = named.Data(4);
                checkJobName(jobName);
            }
            // Entries "C:/…" read as drive paths, which an archive reader refuses.
            if (jobName.size() == 2 && jobName[1] == ':' && std::isalpha((unsigned char)jobName[0]))
                throw QorArgumentNotValidException(jobName, QorArgumentNotValidException::eCode);
        }
        const std::string destination = folder ? folder : "";
        if (flags & kPack)
            refuseSpecial(kArchiveError, destination, formatted("%s.%s", jobName, 0));
        else
            refuseSpecial(kFolderError, destination, jobName);
        if (_preprocess() != 0)
            return -1;
        // What killed runs left beside the target goes first: an earlier export one kept
        // aside gets its name back where it can; what stays is told.
        NRipRemoveDeadWorkFolders(destination.empty() ? "." : destination);
        warnKept(*job, destination);
        // Work areas that killed exports left are removed first.
        NRipRemoveDeadWorkFolders(NPath::Temp().Data(4), true);
        WorkArea work(jobName);
        {
            const std::string target =
                (destination.empty() ? std::string(".") : destination) +
                (!destination.empty() && destination.back() == '/' ? "" : "/") +
                ((flags & kPack) ? formatted("%s.%s", jobName, 0) : jobName);
            const TargetNaming naming(work.folder.Data(4), target);
            try {
                NString nameText(jobName, 4);
                if (job->Export(work.job, nameText, flags, nullptr) != 0)
                    return -1;
                stopIfAborted(*this);
                if (flags & kInformation)
                    exportInformation(*this, work.job, flags);
                if (const int size = previewSize(flags))
                    if (exportPreviews(*this, work.job, size) != 0)
                        return -1;
            }
            catch (const NException& e) {
                // Reported while the naming holds.
                NErrorHandler::handle(e);
                NLogMessage line(__FILE__, __LINE__, "NRipEngine::Export", "ERROR");
                line.messageSave("%s", e.message().c_str());
                return -1;
            }
        }
        stopIfAborted(*this);
        if (flags & kPack) {
            exportArchive(*this, work, destination, jobName, flags);
        }
        else {
            const std::string kept = exportFolder(*this, work.job, destination, jobName, flags);
            if (!kept.empty())
                job->Warn(kept + ": the earlier export could not be removed (it holds files "
                                 "this user may not remove); it is kept there");
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
        NLogMessage line(__FILE__, __LINE__, "NRipEngine::Export", "ERROR");
        line.messageSave("%s", e.message().c_str());
    }
    catch (...) {
        NLogMessage line(__FILE__, __LINE__, "NRipEngine::Export", "ERROR");
        line.messageSave("Unknown");
    }
    return -1;
}
