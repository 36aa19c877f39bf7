// NRipWorkFolder.cpp (qorRipEngine)

#include "NRipWorkFolder.h"

#include "NException.h"
#include "NFile.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// The file in a work folder whose lock its run holds while it lives, and the name it is made
// under before it is locked.
const char* const kRunLock = "run.lock";
const char* const kNewLock = "run.new";

// How long a run takes at most to lock the folder it has just made.
constexpr std::chrono::seconds kSettling(2);

// Whether `name` is one our runs give their folders: "qorTmp-" and six letters or digits.
bool ourFolderName(const std::string& name)
{
    if (name.size() != 13 || name.compare(0, 7, "qorTmp-") != 0)
        return false;
    return std::all_of(name.begin() + 7, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The name of the target that a folder export's run replaces, as NRipLockWorkFolder wrote it
// into the lock file `lock`: "" for an empty file. False when the file holds anything else
// than one plain name on one line.
bool recordedTarget(int lock, std::string& name)
{
    name.clear();
    char text[4096];
    const ssize_t length = ::pread(lock, text, sizeof text, 0);
    if (length < 0 || size_t(length) == sizeof text)
        return false;
    name.assign(text, size_t(length));
    return name.empty() || (name != "." && name != ".." &&
                            name.find_first_of(std::string("/\n\0", 3)) == std::string::npos);
}

// A lock file as our runs make it in `folder`, opened without following a link or waiting on a
// pipe: a plain file, empty or naming the target its folder export replaces, where that target
// is beside the folder or the export's copy under "job/" bears its name; "job/" holds nothing
// else. The descriptor, or -1.
int openOurLock(const std::string& folder, const char* file)
{
    const int fd =
        ::open((folder + "/" + file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    std::string target;
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && recordedTarget(fd, target) &&
                st.st_size == off_t(target.size());
    if (ours && !target.empty()) {
        bool copied = false;
        if (DIR* dir = ::opendir((folder + "/job").c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    copied = target == entry->d_name;
                    ours = ours && copied;
                }
            ::closedir(dir);
        }
        const std::string beside = folder.substr(0, folder.rfind('/') + 1) + target;
        ours = ours && (copied || ::lstat(beside.c_str(), &st) == 0);
    }
    if (!ours) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool startsWith(const std::string& text, const char* start)
{
    return text.compare(0, std::strlen(start), start) == 0;
}

// What a folder holds, as far as it tells whether a run of ours made it.
struct Contents
{
    bool ours = true;  // every entry is one our runs make in their folders
    bool lock = false; // a run.lock
    bool fresh = false; // a run.new
    size_t entries = 0;
};

// Reads `folder` by names and kinds, following no link. Our runs make there, besides their lock
// file: a page's work file and the files named after it ("work…"), numbered files ("0.tmp"),
// one job folder with its archive ("<job>/", "<job>.xjb"), an earlier export ("earlier"), and
// the folders a folder export tries its volume with and takes its files back into ("probe",
// "probe.moved", "undone").
Contents contentsOf(const std::string& folder)
{
    Contents held;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        held.ours = false;
        return held;
    }
    std::string job, archive;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ++held.entries;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            held.ours = false;
            continue;
        }
        const bool file = S_ISREG(st.st_mode), isFolder = S_ISDIR(st.st_mode);
        const bool numbered = !name.empty() && std::isdigit(static_cast<unsigned char>(name[0]));
        if (file && name == kRunLock)
            held.lock = true;
        else if (file && name == kNewLock)
            held.fresh = true;
        else if ((file || isFolder) && name == "earlier")
            continue;
        else if (isFolder && (name == "probe" || name == "probe.moved" || name == "undone"))
            continue;
        else if (file && (name == "work" || startsWith(name, "work.") ||
                          startsWith(name, "work_") || numbered))
            continue;
        else if (isFolder && job.empty())
            job = name;
        else if (file && archive.empty() && name.size() > 4 &&
                 name.compare(name.size() - 4, 4, ".xjb") == 0)
            archive = name.substr(0, name.size() - 4);
        else
            held.ours = false;
    }
    ::closedir(dir);
    if (!job.empty() && !archive.empty() && job != archive)
        held.ours = false;
    return held;
}

// Whether the folder changed too lately for its run to have locked it yet.
bool changedLately(const struct stat& st)
{
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return changed > std::chrono::system_clock::now() - kSettling;
}

// The empty file "<folder>.tmp" that reserved the folder's name goes with it.
void removeReservation(const std::string& folder)
{
    const std::string reservation = folder + ".tmp";
    struct stat st;
    if (::lstat(reservation.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(reservation.c_str());
}

// The names in `folder` that begin with "qorTmp-".
std::vector<std::string> ourNamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, "qorTmp-", 7) == 0)
            names.push_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A name normalised and case-folded, or "" when it is not UTF-8.
std::string folded(const std::string& name)
{
    gchar* normal = g_utf8_normalize(name.data(), gssize(name.size()), G_NORMALIZE_DEFAULT);
    if (!normal)
        return std::string();
    gchar* caseless = g_utf8_casefold(normal, -1);
    g_free(normal);
    gchar* again = g_utf8_normalize(caseless, -1, G_NORMALIZE_DEFAULT);
    g_free(caseless);
    std::string result = again ? again : "";
    g_free(again);
    return result;
}

// Whether a regular file lies anywhere below `folder`.
bool holdsAFile(const std::string& folder)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end;
         !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            return true;
    return false;
}

// Gives the earlier export that the dead run of `marker` kept aside ("<marker>.old") back to
// its name `target`: where nothing has that name, or where the run had begun to fill the
// target from its new export file by file, which it still holds under "job/". True when
// nothing stays aside.
bool giveBackKept(const std::string& parent, const std::string& marker, const std::string& target)
{
    const std::string kept = marker + ".old";
    struct stat st;
    if (::lstat(kept.c_str(), &st) != 0)
        return true;
    if (target.empty() || !S_ISDIR(st.st_mode))
        return false;
    const std::string place = parent + "/" + target;
    struct stat there;
    if (::lstat(place.c_str(), &there) != 0) {
        if (NRipRenameKeepsContents(marker))
            return NFile::RenameNoReplace(kept, place) == 0;
        if (::mkdir(place.c_str(), 0777) != 0)
            return false;
        return NRipMoveTree(kept, place);
    }
    if (S_ISDIR(there.st_mode) && holdsAFile(marker + "/job"))
        return NRipMoveTree(kept, place);
    return false;
}

// The folder's path without the separators at its end; "." for an empty one.
std::string plain(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? "." : folder;
}

// The private folder in `parent` in which work folders are made and removed: the user's own,
// with no access for others, made when missing. "" when it cannot serve.
std::string privateWorkFolder(const std::string& parent, bool make)
{
    const std::string folder = parent + "/qorRipEngine-" + std::to_string(::geteuid()) + "-work";
    if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return std::string();
    return folder;
}

// Moves a folder between `temp` and its private folder, never over another.
bool moveFolder(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Removes `folder` when a run of ours made it and is gone: it holds only what our runs make
// there and its lock file, held by no run; or, without one, nothing but a lock file not yet
// taken, or nothing at all (a run killed as it made the folder or removed it). An earlier
// export it kept aside ("<folder>.old") first gets its name back, where it can; else the folder
// stays as its marker. Anything else is left as it is. With `settle`, false when the folder is
// such an unlocked one but changed too lately to tell it from a run's that is making it.
// `temporary` as NRipRemoveDeadWorkFolders takes it.
bool removeIfDead(const std::string& parent, const std::string& name, bool temporary, bool settle)
{
    const std::string folder = parent + "/" + name;
    struct stat st, besides;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    const Contents held = contentsOf(folder);
    if (!held.ours)
        return true;
    if (held.lock) {
        const int fd = openOurLock(folder, kRunLock);
        if (fd < 0)
            return true;
        std::string target;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !recordedTarget(fd, target) ||
            !giveBackKept(parent, folder, target)) {
            ::close(fd);
            return true;
        }
        // The name's reservation goes while the lock still proves the folder ours.
        removeReservation(folder);
        NRipRemoveWorkFolder(folder, fd, temporary);
        return true;
    }
    // A marker without its lock stays while the file it marks does, and a folder with more and
    // no lock file may be a live run's on a volume without locks.
    if (::lstat((folder + ".old").c_str(), &besides) == 0 ||
        held.entries != (held.fresh ? 1u : 0u))
        return true;
    if (settle && changedLately(st))
        return false;
    if (held.fresh) {
        const int fd = openOurLock(folder, kNewLock);
        if (fd < 0)
            return true;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free)
            ::unlink((folder + "/" + kNewLock).c_str());
        ::close(fd);
        if (!free)
            return true;
    }
    removeReservation(folder);
    ::rmdir(folder.c_str());
    return true;
}

// Removes what runs killed while they made or removed a work folder left in the private
// folder, as removeIfDead proves them dead; a folder not yet locked goes at once, since a run
// that is making one then finds it gone and makes another.
void removeDeadPrivate(const std::string& parent)
{
    const std::string attic = privateWorkFolder(parent, false);
    if (attic.empty())
        return;
    for (const std::string& name : ourNamesIn(attic))
        if (ourFolderName(name))
            removeIfDead(attic, name, false, false);
    ::rmdir(attic.c_str());
}

} // namespace

namespace
{

// A new work folder in `parent`, locked for the run, as NRipMakeWorkFolder makes one.
std::string makeWorkFolderIn(const std::string& parent, int& lock)
{
    lock = -1;
    constexpr int kTries = 100;
    for (int tries = 0; tries < kTries; ++tries) {
        const std::string attic = privateWorkFolder(parent, true);
        if (attic.empty())
            break;
        std::string staged = attic + "/qorTmp-XXXXXX";
        // The private folder may go meanwhile, with another run's last folder.
        if (!::mkdtemp(&staged[0]))
            continue;
        const int fd = NRipLockWorkFolder(staged);
        if (fd < 0) {
            ::rmdir(staged.c_str());
            continue;
        }
        const std::string folder = parent + staged.substr(attic.size());
        if (moveFolder(staged, folder)) {
            ::rmdir(attic.c_str());
            lock = fd;
            return folder;
        }
        const int error = errno;
        NRipRemoveWorkFolder(staged, fd);
        ::rmdir(attic.c_str());
        if (error != EEXIST && error != ENOENT)
            break;
    }
    const std::string folder = plain(NFile::TempFolder(NPath(parent + "/", 4)).Data(4));
    lock = NRipLockWorkFolder(folder);
    return folder;
}

// Whether the work folder keeps what a writer rewrites in its open work file.
bool keepsRewrites(const std::string& folder)
{
    // Named as our runs name their work files, so that a run killed meanwhile leaves a folder
    // the next one removes.
    return NFile::KeepsRewrites(folder, "work.check");
}

} // namespace

std::string NRipMakeWorkFolder(const std::string& temp, int& lock)
{
    const std::string parent = plain(temp);
    std::string folder = makeWorkFolderIn(parent, lock);
    if (keepsRewrites(folder))
        return folder;
    NRipRemoveWorkFolder(folder, lock, true);
    lock = -1;
    // Writers that fill in a header or directory last (TIFF) would leave a corrupt file there:
    // the work goes to the system's temporary folder.
    const std::string system = plain(P_tmpdir);
    if (parent != system) {
        NRipRemoveDeadWorkFolders(system, true);
        folder = makeWorkFolderIn(system, lock);
        if (keepsRewrites(folder))
            return folder;
        NRipRemoveWorkFolder(folder, lock, true);
        lock = -1;
    }
    throw QorRuntimeException("The temporary folder " + parent +
                                  " loses bytes rewritten in open files: no page is written there",
                              0);
}

int NRipLockWorkFolder(const std::string& folder)
{
    const std::string fresh = folder + "/" + kNewLock;
    const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const std::string locked = folder + "/" + kRunLock;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || NFile::Rename(fresh, locked) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return -1;
    }
    return fd;
}

void NRipNameTarget(int lock, const std::string& target)
{
    if (lock < 0 || target.empty())
        return;
    // One write: a run killed meanwhile leaves the file empty or naming the whole target. Part
    // of a name would name nothing of ours: the file is emptied again.
    if (::pwrite(lock, target.data(), target.size(), 0) != static_cast<ssize_t>(target.size()))
        (void)::ftruncate(lock, 0);
}

void NRipReleaseWorkFolder(const std::string& folder, int lock)
{
    if (lock >= 0)
        ::close(lock);
    ::unlink((folder + "/" + kRunLock).c_str());
}

void NRipRemoveWorkFolder(const std::string& folder, int lock, bool made)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
                std::strcmp(entry->d_name, kRunLock) != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
        // links inside are removed, never followed
        std::error_code ignored;
        for (const std::string& name : names)
            std::filesystem::remove_all(folder + "/" + name, ignored);
    }
    const size_t slash = folder.rfind('/');
    if (made && lock >= 0 && slash != std::string::npos) {
        const std::string parent = folder.substr(0, slash);
        const std::string attic = privateWorkFolder(parent, true);
        if (!attic.empty() && moveFolder(folder, attic + folder.substr(slash))) {
            const std::string inside = attic + folder.substr(slash);
            NRipReleaseWorkFolder(inside, lock);
            ::rmdir(inside.c_str());
            ::rmdir(attic.c_str());
            return;
        }
        ::rmdir(attic.c_str());
    }
    NRipReleaseWorkFolder(folder, lock);
    ::rmdir(folder.c_str());
}

void NRipRemoveDeadWorkFolders(const std::string& temp, bool temporary)
{
    const std::string where = plain(temp);
    if (temporary)
        removeDeadPrivate(where);
    std::vector<std::string> unsettled;
    for (const std::string& name : ourNamesIn(where))
        if (ourFolderName(name) && !removeIfDead(where, name, temporary, true))
            unsettled.push_back(name);
    if (unsettled.empty())
        return;
    // A run makes its folder and takes its lock in one go: one that is still empty, or whose
    // lock file is not taken, a moment later is a dead run's.
    std::this_thread::sleep_for(kSettling);
    for (const std::string& name : unsettled)
        removeIfDead(where, name, temporary, true);
}

bool NRipRenameKeepsContents(const std::string& folder)
{
    const std::string probe = folder + "/probe", moved = folder + "/probe.moved";
    if (::mkdir(probe.c_str(), 0700) != 0)
        return true;
    const int fd = ::open((probe + "/f").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // A rename refused tells nothing: the real one fails in its turn.
    bool keeps = true;
    // Listed, not looked up: the kernel's cache of names still knows the file a driver lost.
    if (fd >= 0 && NFile::Rename(probe, moved) == 0) {
        keeps = false;
        if (DIR* dir = ::opendir(moved.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                keeps = keeps || std::strcmp(entry->d_name, "f") == 0;
            ::closedir(dir);
        }
        ::unlink((moved + "/f").c_str());
        ::rmdir(moved.c_str());
    }
    ::unlink((probe + "/f").c_str());
    ::rmdir(probe.c_str());
    return keeps;
}

bool NRipMoveTree(const std::string& from, const std::string& to)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(from.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    else
        return false;
    bool all = true;
    for (const std::string& name : names) {
        const std::string source = from + "/" + name, target = to + "/" + name;
        struct stat st, there;
        if (::lstat(source.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(target.c_str(), st.st_mode & 07777) != 0 &&
                (errno != EEXIST || ::lstat(target.c_str(), &there) != 0 ||
                 !S_ISDIR(there.st_mode))) {
                all = false;
                continue;
            }
            all = NRipMoveTree(source, target) && all;
        }
        else if (NFile::RenameNoReplace(source, target) != 0)
            all = false;
    }
    ::rmdir(from.c_str());
    return all;
}

std::string NRipMarkedAsideName(const std::string& folder, int& lock)
{
    lock = -1;
    constexpr int kTries = 100;
    for (int tries = 0; tries < kTries; ++tries) {
        const std::string aside = NFile::UnusedName(folder, ".old");
        const std::string marker = aside.substr(0, aside.size() - 4);
        if (::mkdir(marker.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return aside;
        }
        lock = NRipLockWorkFolder(marker);
        if (lock < 0)
            ::rmdir(marker.c_str());
        return aside;
    }
    return NFile::UnusedName(folder, ".old");
}

void NRipDropMarker(const std::string& aside, int lock)
{
    if (lock < 0)
        return;
    const std::string marker = aside.substr(0, aside.size() - 4);
    NRipReleaseWorkFolder(marker, lock);
    ::rmdir(marker.c_str());
}

std::vector<std::string> NRipDeadKeptFiles(const std::string& folder)
{
    std::vector<std::string> kept;
    for (const std::string& name : ourNamesIn(folder)) {
        if (name.size() <= 11 || name.compare(name.size() - 4, 4, ".old") != 0)
            continue;
        const std::string path = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st;
        if (!ourFolderName(name.substr(0, name.size() - 4)) || ::lstat(path.c_str(), &st) != 0 ||
            (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            continue;
        // Ours only with the marker its run made, and dead only when no run holds its lock.
        const std::string marker = path.substr(0, path.size() - 4);
        if (::lstat(marker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const int fd = openOurLock(marker, kRunLock);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            kept.push_back(path);
        ::close(fd);
    }
    return kept;
}

bool NRipFoldedNamesEqual(const std::string& a, const std::string& b)
{
    const std::string foldedA = folded(a), foldedB = folded(b);
    if (!foldedA.empty() && !foldedB.empty())
        return foldedA == foldedB;
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::vector<std::string> NRipDeadKeptWarnings(const std::string& folder)
{
    std::vector<std::string> warnings;
    for (const std::string& path : NRipDeadKeptFiles(folder.empty() ? "." : folder)) {
        struct stat st;
        const bool folderKept = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        warnings.push_back(path + ": an earlier " + (folderKept ? "export" : "file") +
                           " is kept there by a run that has ended; it is not removed");
    }
    return warnings;
}
