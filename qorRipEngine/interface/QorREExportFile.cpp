// QorREExportFile.cpp (qorRipEngine)

#include "QorREExportFile.h"

#include "CRipEngineData.h"
#include "NRipEngine.h"
#include "NRipExportOptions.h"
#include "NRipJob.h"
#include "NRipPage.h"
#include "NRipWorkFolder.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool sameDevice(const NPath& a, const NPath& b)
{
    struct stat sa, sb;
    if (::stat(a.Data(4).c_str(), &sa) != 0 || ::stat(b.Data(4).c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev;
}

[[noreturn]] void fileFailure(const char* what, const std::string& path, int error)
{
    throw QorExportFileException(std::string(what) + " " + path + ": " + std::strerror(error),
                                 QorExportFileException::eCode);
}

// A failed rename names the file that is missing when it is the source.
[[noreturn]] void renameFailure(const std::string& from, const std::string& to, int error)
{
    struct stat status;
    if (error == ENOENT && ::lstat(from.c_str(), &status) != 0)
        fileFailure("Can't rename", from, error);
    fileFailure("Can't rename to", to, error);
}

// Copies the bytes to a new or truncated target, flushed to the disk: 0, or EEXIST when
// `exclusive` and the target's name is taken.
int copyBytes(const std::string& from, const std::string& to, bool exclusive = false)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fileFailure("Can't open", from, errno);
    const int out = ::open(to.c_str(),
                           O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        if (exclusive && error == EEXIST)
            return EEXIST;
        fileFailure("Can't create", to, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && !error;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error)
            break;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    ::close(in);
    if (::close(out) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(to.c_str());
        fileFailure("Can't copy to", to, error);
    }
    return 0;
}

// Moves a file: a rename on one device, else (or when the rename meets another device) a
// copy, flushed, and the source removed.
void moveFile(const std::string& from, const std::string& to, bool sameVolume)
{
    if (sameVolume) {
        const int error = NFile::Rename(from, to);
        if (error == 0)
            return;
        if (error != EXDEV)
            renameFailure(from, to, error);
    }
    copyBytes(from, to);
    ::unlink(from.c_str());
}

bool taken(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

constexpr int kNameTries = 100;

std::mutex gHeldLock;

// The marker folders "qorTmp-XXXXXX/" of files kept aside as "qorTmp-XXXXXX.old", by the kept
// file's name: each holds its run's lock file while the file is the run's, and stays beside it
// when the run is killed, so that a later run names only files of a dead run of ours.
std::map<std::string, int> gMarkers;

// Lets go of the marker of the kept file `aside`, which no longer is the run's.
void dropMarker(const std::string& aside)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        const auto it = gMarkers.find(aside);
        if (it == gMarkers.end())
            return;
        fd = it->second;
        gMarkers.erase(it);
    }
    NRipDropMarker(aside, fd);
}

// Lets go of the lock of the kept file `aside`'s marker and leaves the marker: the file stays
// for the user, and later runs, finding the marker's lock free, name it as a kept file.
void leaveMarked(const std::string& aside)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        const auto it = gMarkers.find(aside);
        if (it == gMarkers.end())
            return;
        fd = it->second;
        gMarkers.erase(it);
    }
    ::close(fd);
}

// A new name "qorTmp-XXXXXX.old" beside a file, for the file it replaces, with its marker made
// and locked first. Where no marker can be made (a volume without locks), the name alone.
std::string asideName(const std::string& path)
{
    int fd = -1;
    const std::string aside = NRipMarkedAsideName(folderOf(path), fd);
    if (fd >= 0) {
        std::lock_guard<std::mutex> guard(gHeldLock);
        gMarkers[aside] = fd;
    }
    return aside;
}

std::string throughLink(const std::string& name);

// The files of ours named "qorTmp-…" beside a target (kept aside or written) hold a record lock
// of this process while they exist, so that a later run tells those of a run that is gone (no
// lock) from those of a run still at work. Open file description locks: another descriptor of
// the same process neither drops nor shares them, and they never meet the writers' flock.
std::map<std::string, int> gHeld;

bool recordLock(int fd, short type, int command)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, command, &lock) == 0;
}

// `path` opened for reading and locked: the descriptor, or -1.
int openLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        recordLock(fd, F_RDLCK, F_OFD_SETLK);
    return fd;
}

// Keeps the descriptor (and its lock) for the file now named `name`.
void hold(const std::string& name, int fd)
{
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> guard(gHeldLock);
    const auto [it, added] = gHeld.emplace(name, fd);
    if (!added) {
        ::close(it->second);
        it->second = fd;
    }
}

// Closes the descriptor kept for the file named `name`.
void unhold(const std::string& name)
{
    std::lock_guard<std::mutex> guard(gHeldLock);
    const auto it = gHeld.find(name);
    if (it == gHeld.end())
        return;
    ::close(it->second);
    gHeld.erase(it);
}

// Lets go of the file named `name`: it is gone, given back, or left for the user.
void release(const std::string& name)
{
    dropMarker(name);
    unhold(name);
}

// Removes the kept file `aside`: closed first, so that a volume that keeps a file removed while
// open (FUSE) removes it at once, and unmarked last, so that it is never aside unmarked; one
// that stays keeps its marker. True when it is gone; errno tells why not.
bool removeKept(const std::string& aside)
{
    unhold(aside);
    const bool removed = ::unlink(aside.c_str()) == 0 || errno == ENOENT;
    const int error = errno;
    if (removed)
        dropMarker(aside);
    else
        leaveMarked(aside);
    errno = error;
    return removed;
}

// The file at `path` moved to a new name beside it: "" when there is none (or it is a folder).
std::string renamedAside(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return "";
    // Locked before it is moved, so that it is never aside without a lock.
    const int fd = S_ISREG(st.st_mode) ? openLocked(path) : -1;
    for (int tries = 0; tries < kNameTries; ++tries) {
        const std::string aside = asideName(path);
        const int error = NFile::RenameNoReplace(path, aside);
        if (error == 0) {
            hold(aside, fd);
            return aside;
        }
        dropMarker(aside);
        if (error == EEXIST)
            continue;
        if (fd >= 0)
            ::close(fd);
        if (error == ENOENT)
            return "";
        fileFailure("Can't keep aside", path, error);
    }
    if (fd >= 0)
        ::close(fd);
    fileFailure("Can't keep aside", path, EEXIST);
}

// The file at `path` kept beside it until the export ends: a second link where the volume
// makes one, else the file renamed aside (FAT, exFAT, FUSE). "" when nothing (or a folder) is
// there. `linked` tells which.
std::string keptAside(const std::string& path, bool& linked)
{
    linked = true;
    // Nothing to keep: no marker is made.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "";
    const int fd = openLocked(path);
    for (int tries = 0; tries < kNameTries; ++tries) {
        const std::string aside = asideName(path);
        if (_gLink(path.c_str(), aside.c_str()) == 0) {
            hold(aside, fd);
            return aside;
        }
        const int error = errno;
        dropMarker(aside);
        errno = error;
        if (errno == ENOENT) {
            if (fd >= 0)
                ::close(fd);
            return "";
        }
        if (errno != EEXIST)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    linked = false;
    return renamedAside(path);
}

// Reports a replaced file that stays under its temporary name, so that the user can find it;
// its marker stays, so that later runs name it too.
void reportKept(const std::string& placed, const std::string& aside, const std::string& why)
{
    unhold(aside);
    leaveMarked(aside);
    try {
        NErrorHandler::handle(QorExportFileException(
            "Can't give back " + placed + " (" + why + "): its earlier file is kept as " + aside,
            QorExportFileException::eCode));
    }
    catch (...) {
    }
}

// Renames a file kept aside back to its name; one that stays is reported.
void giveBack(const std::string& aside, const std::string& placed)
{
    if (const int error = NFile::Rename(aside, placed))
        reportKept(placed, aside, std::strerror(error));
    else
        release(aside);
}

// A folder "qorTmp-XXXXXX" of the export's own beside a file, for files made there before they
// are put in place. It holds the run's lock file while it lives, as work folders do, so that a
// later run removes it once its run is gone and never takes a user's own "qorTmp-" file for
// one of ours. Removed, with what it still holds, when it goes.
class FolderBeside
{
public:
    explicit FolderBeside(const std::string& path)
    {
        std::string name = folderOf(path) + "/qorTmp-XXXXXX";
        if (!::mkdtemp(&name[0]))
            fileFailure("Can't create a temporary folder beside", path, errno);
        _path = name;
        _lock = NRipLockWorkFolder(_path);
    }
    FolderBeside(const FolderBeside&) = delete;
    FolderBeside& operator=(const FolderBeside&) = delete;
    ~FolderBeside()
    {
        for (const std::string& file : _files)
            ::unlink(file.c_str());
        NRipReleaseWorkFolder(_path, _lock);
        ::rmdir(_path.c_str());
    }

    // A name in the folder for a new file; whatever has it when the folder goes is removed.
    std::string Name(const std::string& extension)
    {
        _files.push_back(_path + "/" + std::to_string(_files.size()) + extension);
        return _files.back();
    }

    // A new empty file in the folder, open for writing: the descriptor. Its name goes to `name`.
    int Create(const std::string& extension, std::string& name)
    {
        name = Name(extension);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            fileFailure("Can't create", name, errno);
        return fd;
    }

private:
    std::string _path;
    int _lock = -1;
    std::vector<std::string> _files;
};

// Throws when `path`, or what a link there leads to, exists and is neither a regular file nor
// a folder (a device, a FIFO, a socket): such a file is never removed, renamed over or replaced.
void refuseSpecialFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return;
    const std::string file = throughLink(path);
    throw QorExportFileException("Can't write " + path + ": " + (file == path ? "it" : file) +
                                     " is not a regular file",
                                 QorExportFileException::eCode);
}

// Puts the file by `put` (0 or an errno) at the first free name of the target, the next one
// when a file took the name meanwhile: the name, or "" when `put` met another device.
template <class Put>
std::string takeFreeName(const NPath& target, Put put, ExportPlacements* made)
{
    for (int tries = 0; tries < kNameTries; ++tries) {
        const NFile free = _composeOutputFileName(target);
        const std::string to = free.Path().Data(4);
        const int error = put(to);
        if (error == EEXIST)
            continue;
        if (error == EXDEV)
            return "";
        if (error)
            fileFailure("Can't rename to", to, error);
        if (made)
            made->push_back(to);
        return to;
    }
    fileFailure("No free name for", target.Data(4), EEXIST);
}

// Puts the file by `put` at the target unless something has its name.
template <class Put>
std::string takeNewName(const std::string& to, Put put, ExportPlacements* made)
{
    const int error = put(to);
    if (error == EXDEV)
        return "";
    if (error)
        fileFailure(error == EEXIST ? "Can't replace" : "Can't rename to", to, error);
    if (made)
        made->push_back(to);
    return to;
}

// Renames `from` over the target. With `made`, a file that was there stays beside it until
// the export ends, so that a failed export can give it back. False across devices.
bool replaceByRename(const std::string& from, const std::string& to, ExportPlacements* made)
{
    bool linked = false;
    const std::string aside = made ? keptAside(to, linked) : "";
    const int error = NFile::Rename(from, to);
    if (error != 0) {
        // A second link goes; a file renamed aside comes back.
        if (!aside.empty() && linked) {
            removeKept(aside);
        }
        else if (!aside.empty())
            giveBack(aside, to);
        if (error == EXDEV)
            return false;
        renameFailure(from, to, error);
    }
    if (made && !aside.empty())
        made->Replaced(to, aside);
    else if (made)
        made->push_back(to);
    return true;
}

// On one volume a rename puts the page in place whole, straight at its name: renamed over a
// placeholder of its own, ext4 would first write the page back whole. The name it took, or ""
// when the two lie on different devices after all.
std::string placedByRename(const std::string& from, const NPath& target, unsigned long flags,
                           ExportPlacements* made)
{
    auto put = [&](const std::string& to) { return NFile::RenameNoReplace(from, to); };
    if (flags & kExportKeepExisting)
        return takeFreeName(target, put, made);
    if (flags & kExportRefuseExisting)
        return takeNewName(target.Data(4), put, made);
    const std::string to = target.Data(4);
    return replaceByRename(from, to, made) ? to : "";
}

// A copy at the target, for a work file on another device: the name it took.
std::string placedByCopy(const std::string& from, const NPath& target, unsigned long flags,
                         ExportPlacements* made)
{
    auto put = [&](const std::string& to) { return copyBytes(from, to, true); };
    if (flags & kExportKeepExisting)
        return takeFreeName(target, put, made);
    if (flags & kExportRefuseExisting)
        return takeNewName(target.Data(4), put, made);
    // The copy is written into a new file, so the file it replaces is moved aside whole.
    const std::string to = target.Data(4);
    const std::string aside = made ? renamedAside(to) : "";
    try {
        copyBytes(from, to);
    }
    catch (...) {
        if (!aside.empty())
            giveBack(aside, to);
        throw;
    }
    if (made && !aside.empty())
        made->Replaced(to, aside);
    else if (made)
        made->push_back(to);
    return to;
}

// The file at `path` fails an export that must not replace it.
void refuseTaken(const std::string& path)
{
    if (taken(path))
        fileFailure("Can't replace", path, EEXIST);
}

// The file `name` (UTF-8) in `folder`, joined as bytes: the name is never parsed as a path
// of its own, so no character of it is re-encoded or read as a separator.
NPath fileIn(const NPath& folder, const std::string& name)
{
    std::string text = folder.Data(4);
    if (!text.empty() && text.back() != '/')
        text += '/';
    return NPath(text + name, 4);
}

// A relative path taken from the current folder, joined as bytes: the writer would otherwise
// complete a path without a folder with the job's folder, and no character of the name is
// read as anything but part of it. An empty path stays empty.
std::string inCurrentFolder(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return path;
        buffer.resize(buffer.size() * 2);
    }
    std::string folder(buffer.data());
    if (folder.back() != '/')
        folder += '/';
    return folder + path;
}

// A page title from the job as part of a file name: the characters the path layer takes for
// folder separators become "_", so a title never leaves the target folder.
std::string titleInName(std::string title)
{
    std::replace(title.begin(), title.end(), '/', '_');
    std::replace(title.begin(), title.end(), '\\', '_');
    return title;
}

NString extensionOrTif(const NPath& path)
{
    const NString extension = path.GetExtension();
    return extension.Empty() ? NString("tif") : extension;
}

std::string format(const char* pattern, const std::string& a, int n)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, n);
    return a + text;
}

// The target name of a step for a page with a title.
std::string titledName(const std::string& base, const std::string& title, int pages, int copy,
                       int copies)
{
    if (copies == 1)
        return base + "_" + title;
    if (pages < 2)
        return format("_c%d", base, copy + 1);
    return format("_c%d", base + "_" + title, copy + 1);
}

// Only the TIFF writer splits a page into a file per channel.
bool isTiff(const std::string& extension)
{
    return strcasecmp(extension.c_str(), "tif") == 0 || strcasecmp(extension.c_str(), "tiff") == 0;
}

// Whether the job's pages written to `path` become a file per channel: with the job's split,
// which only the TIFF writer makes; other formats write whole pages.
bool splitsByChannel(NRipJob& job, const NPath& path)
{
    return job.OutputSplit() && isTiff(extensionOrTif(path).Data(4));
}

// The files a page write makes: the page file, or with the job's split a TIFF file per
// channel of the page, named as the TIFF writer names them.
std::vector<std::string> pageFiles(NRipEngine& engine, NRipJob& job, int page,
                                   const QorVImage& canvas, const NPath& folder,
                                   const NString& name, const NString& extension)
{
    NPath base = fileIn(folder, name.Data(4));
    base.MakeAbsolute();
    const std::string stem = base.Data(4), dotExtension = "." + extension.Data(4);
    const std::string ext = extension.Data(4);
    NString split;
    NRipPage* element = engine._getPageAddr(page);
    const bool found = element ? element->ParentValueForKey("Split", split, 1)
                               : job.ChildValueForKey("Split", split, 1);
    if (!isTiff(ext) || !found || !NRipBaseObject::IsOnWord(split) || !canvas.isValid())
        return {stem + dotExtension};
    std::vector<std::string> files;
    for (int band = 0; band < canvas.Bands(); ++band)
        files.push_back(format("_%d", stem, band + 1) + dotExtension);
    return files;
}

// The file a name leads to: the writer resolves a link and writes (or, failing, removes) the
// file it leads to, which is then the one to keep aside. A dangling link stays the name.
std::string throughLink(const std::string& name)
{
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return name;
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real)
        return name;
    const std::string resolved(real);
    std::free(real);
    return resolved;
}

// The file a link at `name` leads to, also when none is there yet: the name itself when it is
// no link.
std::string linkedFile(const std::string& name)
{
    const std::string resolved = throughLink(name);
    if (resolved != name)
        return resolved;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return name;
    std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
    const ssize_t length = ::readlink(name.c_str(), text.data(), text.size() - 1);
    if (length <= 0)
        return name;
    const std::string to(text.data(), size_t(length));
    return to[0] == '/' ? to : folderOf(name) + "/" + to;
}

// What a wait for a lock reads: the handle's cancel, and the job that tells the host it waits.
struct LockWait
{
    const std::atomic<bool>* cancelled;
    NRipJob* job;
};

// Waits for the write lock of an open file `name`: a run writing a page into place holds it on
// the page's file until the page is written, and other programs may hold it too. False where
// the volume takes no locks; a cancel ends the wait. A wait of a second is told, once.
bool lockForWriting(int fd, const std::string& name, const LockWait& wait)
{
    constexpr int kTellAfter = 100; // pauses of 10 ms
    for (int pauses = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++pauses) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (wait.cancelled && wait.cancelled->load())
            throw QorCancelException("Process cancelled", QorCancelException::eCode);
        if (pauses == kTellAfter && wait.job)
            wait.job->Warn("waiting for " + name + ", locked by another program");
        const timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

bool sameFile(int fd, const std::string& name)
{
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The file at `name` moved aside as renamedAside does, once no other run is writing a page
// into it: "" when no file is there (any more).
std::string asideWhenWritten(const std::string& name, const LockWait& wait)
{
    for (int tries = 0; tries < kNameTries; ++tries) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? "" : renamedAside(name);
        bool locked = false;
        try {
            locked = lockForWriting(fd, name, wait);
        }
        catch (...) {
            ::close(fd);
            throw;
        }
        struct stat st;
        const bool file = ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!locked || sameFile(fd, name) || !file) {
            std::string aside;
            try {
                aside = file ? renamedAside(name) : "";
            }
            catch (...) {
                ::close(fd);
                throw;
            }
            ::close(fd);
            return aside;
        }
        ::close(fd); // another run put a new file there meanwhile: wait for that one
    }
    fileFailure("Can't keep aside", name, EBUSY);
}

// The files at the names a page write is about to make, moved aside so that the writer makes
// new files (it truncates what it opens) and a failed export can give them back. A link is
// written through, so the file it leads to is the one kept aside and given back. Each free
// name is taken by an empty file of our own that the writer then fills, so that what has the
// name later is known to be ours (by device and inode) or another run's, which stays.
class PageFiles
{
public:
    // A name that must be free but was taken (`exclusive`), also by another run meanwhile.
    struct Taken
    {
        std::string name;
    };

    // With `exclusive`, every name must be free: one that is taken throws Taken, after the
    // names already taken by us are given up.
    PageFiles(std::vector<std::string> names, bool exclusive, const LockWait& wait)
        : _names(std::move(names))
    {
        if (!exclusive)
            std::transform(_names.begin(), _names.end(), _names.begin(), throughLink);
        try {
            for (const std::string& name : _names) {
                refuseSpecialFile(name);
                struct stat st;
                const bool file = ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
                if (exclusive && file)
                    throw Taken{name};
                _aside.push_back(file ? asideWhenWritten(name, wait) : std::string());
                _older.emplace_back();
                if (!_beside)
                    _beside = std::make_unique<FolderBeside>(name);
                _own.push_back(_takeName(_own.size(), *_beside, exclusive, wait));
            }
        }
        catch (...) {
            Failed();
            throw;
        }
    }
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;
    ~PageFiles()
    {
        if (!_settled)
            Failed();
    }

    // The files written go into `made`, each with the file it replaced; a name the writer
    // left alone gets its file back. A name that holds nothing now (its folder was moved or
    // the file removed meanwhile), or another program's file, fails the page: its file is not
    // where it was written.
    void Written(ExportPlacements& made)
    {
        _settled = true;
        const Unlock unlock{_own, _beside};
        std::string missing, replaced;
        for (size_t i = 0; i < _aside.size(); ++i) {
            _dropOlder(i);
            struct stat st;
            const bool there = ::lstat(_names[i].c_str(), &st) == 0;
            const bool ours = there && _isOwn(i, st);
            if (!there && missing.empty())
                missing = _names[i];
            if (!there || (ours && st.st_size == 0)) {
                if (ours)
                    ::unlink(_names[i].c_str());
                if (!_aside[i].empty())
                    giveBack(_aside[i], _names[i]);
            }
            else if (there && !ours && _own[i].known) {
                // Another program put its file there while the page was written.
                if (!_aside[i].empty())
                    reportKept(_names[i], _aside[i], "another file was put there since");
                if (replaced.empty())
                    replaced = _names[i];
            }
            else if (_aside[i].empty()) {
                // A link that led nowhere stays: the file written through it is the new one.
                made.push_back(throughLink(_names[i]));
            }
            else {
                made.Replaced(_names[i], _aside[i]);
            }
        }
        if (!missing.empty())
            fileFailure("The page written is no longer at", missing, ENOENT);
        if (!replaced.empty())
            throw QorExportFileException("The page written at " + replaced +
                                             " was replaced by another file meanwhile",
                                         QorExportFileException::eCode);
    }

    // What the failed write left at the names goes, and the files moved aside come back; a name
    // another run has written since stays as it is.
    void Failed()
    {
        _settled = true;
        const Unlock unlock{_own, _beside};
        for (size_t i = 0; i < _aside.size(); ++i) {
            if (i < _older.size())
                _dropOlder(i);
            struct stat st;
            const bool there = ::lstat(_names[i].c_str(), &st) == 0;
            const bool ours = there && i < _own.size() && _isOwn(i, st);
            if (!_aside[i].empty()) {
                if (ours || !there)
                    giveBack(_aside[i], _names[i]);
                else
                    reportKept(_names[i], _aside[i], "another file was put there since");
                continue;
            }
            if (ours)
                ::unlink(_names[i].c_str());
        }
    }

private:
    struct Own
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool known = false;
        int lock = -1; // held on our file until the page is written, so no run moves it
    };
    // Lets go of the locks when the page is settled, then of the folder the fresh files were
    // made in: a volume that keeps a file removed while open (FUSE) holds the fresh file there
    // until it is closed, where it was linked into place rather than renamed.
    struct Unlock
    {
        std::vector<Own>& own;
        std::unique_ptr<FolderBeside>& beside;
        ~Unlock()
        {
            for (Own& o : own)
                if (o.lock >= 0) {
                    ::close(o.lock);
                    o.lock = -1;
                }
            beside.reset();
        }
    };

    // An empty file of our own at the name: made and locked in a folder of our own, and only
    // then put at the name, so that no other run moves it aside before it is locked. A name
    // that another run took meanwhile holds that run's page: once that page is written, it is
    // moved aside as the file this page replaces. A name something else has (a link the
    // writer writes through) is left to the writer and never counted as ours.
    Own _takeName(size_t i, FolderBeside& beside, bool exclusive, const LockWait& wait)
    {
        const std::string& name = _names[i];
        Own own;
        std::string fresh;
        const int fd = beside.Create(".new", fresh);
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            own.device = st.st_dev;
            own.inode = st.st_ino;
            own.known = true;
        }
        // Nobody else knows the file yet; a volume that takes no locks has it unlocked.
        ::flock(fd, LOCK_EX | LOCK_NB);
        for (int tries = 0; tries < kNameTries; ++tries) {
            const int error = NFile::RenameNoReplace(fresh, name);
            if (error == 0) {
                own.lock = fd;
                _knownByName(own, name);
                return own;
            }
            if (error != EEXIST) {
                ::close(fd);
                fileFailure("Can't create", name, error);
            }
            struct stat there;
            const bool file = ::lstat(name.c_str(), &there) == 0 && S_ISREG(there.st_mode);
            if (exclusive || !file) {
                ::close(fd);
                if (exclusive)
                    throw Taken{name};
                return Own();
            }
            const std::string aside = asideWhenWritten(name, wait);
            if (aside.empty())
                continue;
            // The file kept before holds what the other run's page replaced: it goes once
            // this page is settled.
            if (!_aside[i].empty())
                _older[i].push_back(_aside[i]);
            _aside[i] = aside;
        }
        ::close(fd);
        fileFailure("Can't create", name, EEXIST);
    }

    // A volume without inode numbers of its own (FUSE without use_ino) numbers each name, so
    // the name the fresh file was linked to has another number than the file the run holds:
    // the page is then known by the number its name has now, while the run holds it locked.
    // Where the numbers agree (ext4, tmpfs), nothing changes.
    static void _knownByName(Own& own, const std::string& name)
    {
        struct stat named;
        if (own.known && ::lstat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            named.st_dev == own.device && named.st_ino != own.inode && named.st_size == 0)
            own.inode = named.st_ino;
    }

    // The files kept aside for the name before the latest one: pages of runs that replaced
    // them since, or the file they replaced.
    void _dropOlder(size_t i)
    {
        for (const std::string& older : _older[i])
            removeKept(older);
        _older[i].clear();
    }

    bool _isOwn(size_t i, const struct stat& st) const
    {
        return _own[i].known && st.st_dev == _own[i].device && st.st_ino == _own[i].inode;
    }

    std::vector<std::string> _names, _aside;
    std::vector<std::vector<std::string>> _older;
    std::vector<Own> _own;
    std::unique_ptr<FolderBeside> _beside;
    bool _settled = false;
};

// Writes a page straight at its name, the files there moved aside first: 0, or the writer's
// failure, after which the names hold what they held before.
int exportPageInPlace(NRipEngine& engine, NRipJob& job, int page, NPath& folder, NString& name,
                      NString& extension, ExportPlacements& made, bool keepExisting,
                      bool refuseExisting, const std::atomic<bool>* cancelled)
{
    if (engine._preprocess() != 0)
        return -1;
    const QorVImage canvas = engine._doPrepareCanvas(page);
    engine._composeOutputFileName(folder, name, extension);
    std::vector<std::string> names = pageFiles(engine, job, page, canvas, folder, name, extension);
    // A page that must not replace a file takes its names with files of its own, made
    // exclusively, so that two runs never write at one name: kept existing, the page takes the
    // first "<name>-<n>" none of whose files exists (channel files of a split page included),
    // also when another run took a name meanwhile.
    const bool exclusive = keepExisting || refuseExisting;
    const std::string base = name.Data(4);
    std::unique_ptr<PageFiles> files;
    for (int n = 1; !files; ++n) {
        try {
            files = std::make_unique<PageFiles>(names, exclusive, LockWait{cancelled, &job});
        }
        catch (const PageFiles::Taken& taken) {
            if (!keepExisting || n > kNameTries * 100)
                fileFailure("Can't replace", taken.name, EEXIST);
            name = NString(format("-%d", base, n), 4);
            names = pageFiles(engine, job, page, canvas, folder, name, extension);
        }
    }
    const int result = engine.ExportToDisk(canvas, page, folder, name, extension, false);
    if (result != 0) {
        files->Failed();
        return result;
    }
    files->Written(made);
    return 0;
}

// Whether the name `name`, which leads to a file, is another spelling of `file` on a volume
// that folds case: the folder holds no entry of exactly that name, and the two are equal once
// case-folded.
bool spellingOf(const std::string& name, const std::string& file)
{
    const std::string folder = folderOf(name);
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t fileSlash = file.rfind('/');
    if (folder != folderOf(file) ||
        !NRipFoldedNamesEqual(base, fileSlash == std::string::npos ? file
                                                                   : file.substr(fileSlash + 1)))
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool listed = false;
    while (const dirent* entry = ::readdir(dir))
        listed = listed || base == entry->d_name;
    ::closedir(dir);
    return !listed;
}

// "page 2", "page 2 copy 1", "page 2 channel 3": a file of an export, in a warning.
std::string pieceName(int page, int copy, int copies, int channel, int channels)
{
    std::string name = "page " + std::to_string(page + 1);
    if (copies > 1)
        name += " copy " + std::to_string(copy + 1);
    if (channels)
        name += " channel " + std::to_string(channel + 1);
    return name;
}

// Whether the renderer writes one file per page and copy, named by them, rather than one file.
bool severalFiles(int page, int pages, int copies)
{
    return page == -1 ? pages > 1 || copies > 1 : copies > 1;
}

// The page and copy indexes of the next step.
void advance(int& page, int& copy, int pages, int copies, bool collate)
{
    if (copies == 1) {
        ++page;
    }
    else if (!collate) {
        if (++copy == copies) {
            copy = 0;
            ++page;
        }
    }
    else if (++page == pages) {
        page = 0;
        ++copy;
    }
}

// A file an export puts in place from its work folder: which page, copy and channel it is, the
// file the renderer wrote and the name it is put at.
struct ExportPiece
{
    std::string name;
    NPath from, to;
};

// The files of an export through `work` that is put in place under names composed from the
// target: one per page and copy (or per channel with the job's split), in the order they are
// placed. False when the job lacks a page element.
bool exportPieces(CRipEngineData* h, const NPath& work, const NPath& target, int page,
                  int pages, std::vector<ExportPiece>& pieces)
{
    NRipJob& job = *h->job;
    const int copies = std::max(1, job.OutputCopies());
    const bool collate = job.OutputCollateCopies();
    const NPath workFolder = work.Parent();
    const std::string workBase = work.GetBaseName().Data(4);
    const std::string workExtension = extensionOrTif(work).Data(4);
    const NPath targetFolder = target.Parent();
    const std::string targetBase = target.GetBaseName().Data(4);
    const std::string targetExtension = extensionOrTif(target).Data(4);
    // The renderer's files are named by page and copy when there are several, else the one
    // file has the work file's name; with split, each of them is one file per channel.
    const bool several = severalFiles(page, pages, copies);
    const int channels = splitsByChannel(job, work) ? std::max(1, job.OutputChannels()) : 0;
    int pageIndex = several ? 0 : std::max(page, 0), copyIndex = 0;
    for (int n = 0; n < (several ? pages * copies : 1); ++n) {
        NRipPage* element = h->engine->GetFromPages(pageIndex);
        if (!element)
            return false;
        NString workName(workBase, 4), name(targetBase, 4);
        if (several) {
            _formatFileName(workName, pageIndex, pages, copyIndex, copies);
            _formatFileName(name, pageIndex, pages, copyIndex, copies);
        }
        const std::string title = titleInName(element->GetTitle().Data(4));
        const std::string targetName =
            title.empty() ? name.Data(4) : titledName(targetBase, title, pages, copyIndex, copies);
        for (int channel = 0; channel < std::max(channels, 1); ++channel) {
            const std::string suffix = channels ? format("_%d", "", channel + 1) : "";
            pieces.push_back(
                {pieceName(pageIndex, copyIndex, copies, channel, channels),
                 fileIn(workFolder, workName.Data(4) + suffix + "." + workExtension),
                 fileIn(targetFolder, targetName + suffix + "." + targetExtension)});
        }
        advance(pageIndex, copyIndex, pages, copies, collate);
    }
    return true;
}

// The names a page export written straight into place writes at first (a taken name may give
// way to a free one): the target's own, or one per page and copy, each with its channel files
// when the job splits a TIFF page into them.
std::vector<std::string> inPlaceNames(CRipEngineData* h, const NPath& path, int page, int pages)
{
    NRipJob& job = *h->job;
    const int copies = std::max(1, job.OutputCopies());
    const NPath folder = path.Parent();
    const std::string base = path.GetBaseName().Data(4);
    const std::string extension = _workExtension(path.GetExtension()).Data(4);
    const bool several = severalFiles(page, pages, copies);
    const int channels = splitsByChannel(job, path) ? std::max(1, job.OutputChannels()) : 0;
    std::vector<std::string> names;
    for (int pageIndex = 0; pageIndex < (several ? pages : 1); ++pageIndex)
        for (int copyIndex = 0; copyIndex < (several ? copies : 1); ++copyIndex) {
            NString name(base, 4);
            if (several)
                _formatFileName(name, pageIndex, pages, copyIndex, copies);
            for (int channel = 0; channel < std::max(channels, 1); ++channel) {
                const std::string suffix = channels ? format("_%d", "", channel + 1) : "";
                names.push_back(fileIn(folder, name.Data(4) + suffix + "." + extension).Data(4));
            }
        }
    return names;
}

} // namespace

bool (*_gSameVolume)(const NPath& a, const NPath& b) = &sameDevice;

ExportPlacements::~ExportPlacements()
{
    if (!_done)
        Undo();
}

void ExportPlacements::push_back(const std::string& placed)
{
    _add(placed, std::string(), false);
}

void ExportPlacements::Replaced(const std::string& placed, const std::string& aside)
{
    _add(placed, aside, true);
}

void ExportPlacements::_add(const std::string& placed, const std::string& aside, bool replaced)
{
    struct stat st;
    const bool known = ::lstat(placed.c_str(), &st) == 0;
    _entries.push_back({placed, aside, known ? st.st_dev : 0, known ? st.st_ino : 0, known,
                        replaced});
}

void ExportPlacements::Keep()
{
    _done = true;
    for (const Entry& entry : _entries) {
        if (entry.aside.empty())
            continue;
        if (!removeKept(entry.aside)) {
            // The export stands; the file it replaced stays, under a name the user is told.
            const int error = errno;
            try {
                NErrorHandler::handle(QorExportFileException(
                    "Can't remove the earlier file of " + entry.placed + " (" +
                        std::strerror(error) + "): it is kept as " + entry.aside,
                    QorExportFileException::eCode));
            }
            catch (...) {
            }
        }
    }
    _entries.clear();
}

// Last placed first. A name that holds another file than the one placed there was written
// since by another run or program: it stays, and a file kept aside for it is reported.
void ExportPlacements::Undo()
{
    _done = true;
    std::vector<Entry> entries;
    entries.swap(_entries);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        struct stat st;
        const bool there = ::lstat(entry->placed.c_str(), &st) == 0;
        const bool ours = there && entry->known && st.st_dev == entry->device &&
                          st.st_ino == entry->inode;
        if (!entry->replaced) {
            if (ours)
                ::unlink(entry->placed.c_str());
        }
        else if (ours || !there) {
            giveBack(entry->aside, entry->placed);
        }
        else {
            reportKept(entry->placed, entry->aside, "another file was put there since");
        }
    }
}

std::vector<std::string> ExportPlacements::Names() const
{
    std::vector<std::string> names;
    for (const Entry& entry : _entries)
        names.push_back(entry.placed);
    return names;
}

NStringTokenizer _removeFileNameParams(const char* target, NPath& path)
{
    const std::string text = target ? target : "";
    const size_t slash = text.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    const std::string fileName = text.substr(folder.size());
    NStringTokenizer tokens(fileName, ":");
    path = NPath(inCurrentFolder(tokens.Count() > 1 ? folder + tokens[0] : text), 4);
    return tokens;
}

void _checkExportTarget(const NPath& path)
{
    if (path.GetBaseName().Empty())
        throw QorExportFileException("No file name in the export target \"" + path.Data(4) +
                                         "\"",
                                     QorExportFileException::eCode);
}

void _checkExportFolder(const NPath& path)
{
    const std::string folder = path.Absolute().Parent().Data(4);
    struct stat st;
    const int error = ::stat(folder.c_str(), &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)             ? 0
                                                        : ENOTDIR;
    if (error)
        fileFailure("Can't write into", folder, error);
}

void _checkTargetIsNoFolder(const NPath& path)
{
    const std::string target = path.Absolute().Data(4);
    refuseSpecialFile(target);
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const std::string folder = linkedFile(target);
    if (folder == target)
        fileFailure("Can't write", target, EISDIR);
    throw QorExportFileException("Can't write " + target + ": it is a link to the folder " +
                                     folder,
                                 QorExportFileException::eCode);
}

void _refuseSpecialTarget(const NPath& path)
{
    if (!path.Empty())
        refuseSpecialFile(path.Absolute().Data(4));
}

void _warnLeftovers(NRipJob& job, const NPath& folder)
{
    std::string where = folder.Data(4);
    while (where.size() > 1 && where.back() == '/')
        where.pop_back();
    // Ours only with the marker its run made, and dead only when no run holds its lock: a
    // user's own file that merely begins so is no concern of ours.
    for (const std::string& warning : NRipDeadKeptWarnings(where))
        job.Warn(warning);
}

void _optionsExportFile(CRipEngineData* h, NPath& path, NStringTokenizer& tokens)
{
    if (!h || !h->job)
        return;
    const std::vector<std::string> list(tokens.Begin(), tokens.End());
    NRipEncodingOptions* options = h->job->OutputAddr()->EncodingOptionsAddr();
    for (const NRipExportOptions::Option& option :
         NRipExportOptions::TargetOptions(path.GetExtension().Data(), list)) {
        NString value(option.second, 4);
        options->SetValueForKey(option.first, value, 1);
    }
}

NString _workExtension(const NString& extension)
{
    NString roman(extension.Data(4), 4);
    if (roman.Convert(0) && QorVips::IsSupportedWriteEncoder(roman.Data()))
        return extension;
    return NString("tif");
}

void _formatFileName(NString& name, int page, int pages, int copy, int copies)
{
    const std::string base = name.Data(4);
    char text[48];
    if (pages > 1 && copies > 1)
        std::snprintf(text, sizeof text, "_p%d_c%d", page + 1, copy + 1);
    else if (pages > 1)
        std::snprintf(text, sizeof text, "_p%d", page + 1);
    else if (copies > 1)
        std::snprintf(text, sizeof text, "_c%d", copy + 1);
    else
        std::snprintf(text, sizeof text, "_%d", page + 1);
    name = NString(base + text, 4);
}

int _exportPagesToDisk(CRipEngineData* h, NPath path, int page, ExportPlacements* made,
                       bool keepExisting, bool refuseExisting)
{
    const time_t start = std::time(nullptr);
    path.SetExtension(_workExtension(path.GetExtension()));
    NRipEngine& engine = *h->engine;
    NRipJob& job = *h->job;
    const int pages = engine.PageCount();
    if (pages == 0)
        return -1;
    const int copies = std::max(1, job.OutputCopies());
    const bool collate = job.OutputCollateCopies();
    NPath folder = path.Empty() ? NPath() : path.Parent();
    const NString base = path.GetBaseName();
    NString extension = path.GetExtension();

    // A page that must not replace a file takes a free name, or is refused, as it is written
    // in place: the names checked are those of the files it writes, channel files included.
    if (!severalFiles(page, pages, copies)) {
        NString name = base;
        const int only = page == -1 ? 0 : page;
        if (made)
            return exportPageInPlace(engine, job, only, folder, name, extension, *made,
                                     keepExisting, refuseExisting, &h->cancelled);
        return engine.ExportToDisk(only, folder, name, extension, false);
    }
    int pageIndex = 0, copyIndex = 0;
    for (int n = 0; n < pages * copies; ++n) {
        if (h->cancelled.load())
            return -1;
        if (NRipPageNotifyFn notify = engine.GetPageNotifyFn())
            notify(pageIndex, pages, engine.GetPageNotifyFnUserData());
        NString name = base;
        _formatFileName(name, pageIndex, pages, copyIndex, copies);
        if (made) {
            if (exportPageInPlace(engine, job, pageIndex, folder, name, extension, *made,
                                  keepExisting, refuseExisting, &h->cancelled) != 0)
                return 1;
        }
        else if (engine.ExportToDisk(pageIndex, folder, name, extension, false) != 0) {
            return 1;
        }
        if (h->flags & 0x4)
            CRipEngineData::_doShowTime("Elapsed for ExportToDisk:",
                                        long(std::time(nullptr) - start));
        advance(pageIndex, copyIndex, pages, copies, collate);
    }
    return 0;
}

int _copyExportFile(NPath work, NPath target, unsigned long flags, ExportPlacements* made,
                    std::string* placedName, const std::atomic<bool>* cancelled)
{
    // A copy across volumes takes long: a cancel during it keeps the file from its place.
    const auto checkCancelled = [cancelled] {
        if (cancelled && cancelled->load())
            throw QorCancelException("Process cancelled", QorCancelException::eCode);
    };
    try {
        // A link at the target is written through: the file it leads to gets the page.
        if (!(flags & (kExportKeepExisting | kExportRefuseExisting)))
            target = NPath(linkedFile(target.Data(4)), 4);
        refuseSpecialFile(target.Data(4));
        const NPath targetFolder = target.Parent();
        const bool same = _gSameVolume(work.Parent(), targetFolder);
        const std::string from = work.Data(4);
        std::string placed = same ? placedByRename(from, target, flags, made) : "";
        if (placed.empty() && (flags & kExportMoveDirectly)) {
            placed = placedByCopy(from, target, flags, made);
            ::unlink(from.c_str());
            checkCancelled();
        }
        else if (placed.empty()) {
            // Through a temporary file beside the target, so the target appears whole.
            FolderBeside beside(target.Data(4));
            const std::string temporary = beside.Name(".tmp");
            try {
                moveFile(from, temporary, same);
            }
            catch (const QorExportFileException& e) {
                // The copy beside the target is named as the target it becomes.
                std::string text = e.message();
                for (size_t at = text.find(temporary); at != std::string::npos;
                     at = text.find(temporary, at + target.Data(4).size()))
                    text.replace(at, temporary.size(), target.Data(4));
                throw QorExportFileException(text, e.code());
            }
            checkCancelled();
            placed = placedByRename(temporary, target, flags, made);
            if (placed.empty())
                fileFailure("Can't rename to", target.Data(4), EXDEV);
        }
        if (placedName)
            *placedName = placed;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int _distributeExportFiles(CRipEngineData* h, const NPath& work, const NPath& target, int page,
                           int pages, unsigned long flags, ExportPlacements* made)
{
    if (_writesTheTargetAlone(h, work, page, pages))
        return _copyExportFile(work, target, flags, made, nullptr, &h->cancelled);
    std::vector<ExportPiece> pieces;
    if (!exportPieces(h, work, target, page, pages, pieces))
        return -1;
    // The first page, copy or channel to want each name, and the file it was written as; the
    // files placed, by device and inode, with the same.
    std::map<std::string, std::pair<std::string, std::string>> taker;
    std::map<std::pair<dev_t, ino_t>, std::pair<std::string, std::string>> placedFiles;
    for (const ExportPiece& piece : pieces) {
        // A name an earlier page, copy or channel of this export already took (titles alike,
        // or a title like a composed name) never replaces that file: the later one takes the
        // next free name, as never replacing does. A name that leads to a file placed already
        // is one too, whatever its bytes: a volume that folds case takes "A" and "a" as one
        // name, and a link may lead there.
        const std::string to = piece.to.Data(4);
        auto earlier = taker.find(to);
        struct stat st;
        if (earlier == taker.end() && ::stat(to.c_str(), &st) == 0) {
            auto file = placedFiles.find({st.st_dev, st.st_ino});
            // Some FUSE drivers give each spelling of a name an inode of its own.
            if (file == placedFiles.end())
                file = std::find_if(placedFiles.begin(), placedFiles.end(), [&](const auto& f) {
                    return spellingOf(to, f.second.second);
                });
            if (file != placedFiles.end())
                earlier = taker.emplace(to, file->second).first;
        }
        const unsigned long placing =
            earlier == taker.end()
                ? flags
                : (flags | kExportKeepExisting) & ~(unsigned long)kExportRefuseExisting;
        std::string placed;
        if (_copyExportFile(piece.from, piece.to, placing, made, &placed, &h->cancelled) != 0)
            return -1;
        ::unlink(piece.from.Data(4).c_str());
        if (earlier != taker.end())
            h->job->Warn(piece.name + " has the name of " + earlier->second.first + " (" +
                         earlier->second.second + "): " + piece.name + " is written as " +
                         placed);
        taker.emplace(to, std::make_pair(piece.name, placed));
        taker.emplace(placed, std::make_pair(piece.name, placed));
        if (::stat(placed.c_str(), &st) == 0)
            placedFiles.emplace(std::make_pair(st.st_dev, st.st_ino),
                                std::make_pair(piece.name, placed));
    }
    return 0;
}

std::vector<std::pair<std::string, std::string>>
_workFileTargets(CRipEngineData* h, const NPath& work, const NPath& target, int page, int pages)
{
    std::vector<std::pair<std::string, std::string>> names;
    if (_writesTheTargetAlone(h, work, page, pages)) {
        names.emplace_back(work.Absolute().Data(4), target.Absolute().Data(4));
        return names;
    }
    std::vector<ExportPiece> pieces;
    exportPieces(h, work.Absolute(), target.Absolute(), page, pages, pieces);
    for (const ExportPiece& piece : pieces)
        names.emplace_back(piece.from.Data(4), piece.to.Data(4));
    return names;
}

void _checkPageFilesAreNoFolders(CRipEngineData* h, const NPath& path, const NPath& work,
                                 int page, int pages, bool inPlace)
{
    std::vector<std::string> names;
    if (inPlace) {
        names = inPlaceNames(h, path, page, pages);
    }
    else if (!_writesTheTargetAlone(h, work, page, pages)) {
        std::vector<ExportPiece> pieces;
        exportPieces(h, work, path, page, pages, pieces);
        for (const ExportPiece& piece : pieces)
            names.push_back(piece.to.Data(4));
    }
    for (const std::string& name : names)
        _checkTargetIsNoFolder(NPath(name, 4));
}

bool _writesTheTargetAlone(CRipEngineData* h, const NPath& work, int page, int pages)
{
    NRipJob& job = *h->job;
    return !splitsByChannel(job, work) && std::max(1, job.OutputCopies()) == 1 &&
           (page >= 0 || pages == 1);
}

void _refuseTakenTarget(const NPath& path)
{
    refuseTaken(path.Data(4));
}

NFile _composeOutputFileName(NPath path)
{
    const NPath folder = path.Parent();
    const std::string base = path.GetBaseName().Data(4);
    const std::string extension = path.GetExtension().Data(4);
    NPath candidate = path;
    for (int n = 1; taken(candidate.Data(4)); ++n) {
        const std::string name = format("-%d", base, n);
        candidate = fileIn(folder, extension.empty() ? name : name + "." + extension);
    }
    return NFile(candidate);
}
