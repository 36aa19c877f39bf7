// PdfPsConverter.cpp (qorPDF)
// Ghostscript runs in a helper process: a program that never ends can be killed, and no other
// conversion waits behind it. Under -dSAFER Ghostscript still reads and writes its temporary
// folder, so each run gets a fresh private folder as its temporary and working folder; the
// converted files live in another private folder that no run can name. Each folder holds a lock
// file that its user keeps locked while it uses the folder: a folder whose lock can be taken
// belongs to a process that is gone, in this process id space or another, and is removed by the
// next one.

#include "PdfPsConverter.h"

#include "NFile.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace qorpdf {

namespace {

using Key = std::tuple<std::string, long long, long long, long>;

enum State { kRunning, kDone, kFailed };

struct Entry
{
    State state = kRunning;
    std::string pdf;
    PdfPsLimits limits;     // of the run that failed
    std::string why;        // why it failed
    std::string lost;       // why the pages after those converted were lost
};

// A later request may give the conversion more room than the run that failed had.
bool moreRoom(const PdfPsLimits& asked, const PdfPsLimits& failed)
{
    return asked.seconds > failed.seconds || asked.memory > failed.memory ||
           asked.file > failed.file;
}

const char* const kHelperName = "qorPDFps";
const char* const kCachePrefix = "qorPDF-";
const char* const kRunPrefix = "qorPDF-run-";

std::string temporaryRoot()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A private folder and the lock that proves it in use, held from before the folder has anything
// in it until it is gone.
struct HeldFolder
{
    std::string path;
    int lock = -1;
};

// A run folder holds only files: PostScript cannot make folders. The lock file goes last, while
// still locked.
void removeFolder(const std::string& folder)
{
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                std::strcmp(e->d_name, PdfPsConverter::kLockName) != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        unlinkat(dirfd(d), PdfPsConverter::kLockName, 0);
        closedir(d);
    }
    rmdir(folder.c_str());
}

// The folders this process holds. The clean-up never opens their lock files: where locks are
// the process's rather than the open file's (network file systems), it would take the lock this
// process holds, and closing its file would let it go.
struct OwnFolders
{
    std::mutex lock;
    std::set<std::string> paths;
};

// Made before the cache (whose constructor asks for it), so that it goes after the cache,
// which releases its folder when the library unloads.
OwnFolders& ownFolders_g()
{
    static OwnFolders own;
    return own;
}

bool ownFolder(const std::string& path)
{
    OwnFolders& own = ownFolders_g();
    std::lock_guard<std::mutex> guard(own.lock);
    return own.paths.count(path) != 0;
}

// Lets the folder go, removed first unless it is gone already.
void releaseFolder(HeldFolder& folder, bool remove = true)
{
    if (remove && !folder.path.empty())
        removeFolder(folder.path);
    if (folder.lock >= 0)
        close(folder.lock);
    // Some volumes keep a removed file that is still open (FUSE renames it to a hidden one)
    // until it is closed, and its folder with it.
    if (remove && !folder.path.empty() && rmdir(folder.path.c_str()) != 0 && errno != ENOENT)
        removeFolder(folder.path);
    if (!folder.path.empty()) {
        OwnFolders& own = ownFolders_g();
        std::lock_guard<std::mutex> guard(own.lock);
        own.paths.erase(folder.path);
    }
    folder = HeldFolder();
}

// The lock file is locked, then marked: a lock file without a mark is one whose folder is still
// being made, and a free lock with a mark one whose user is gone.
// On failure, why holds the parent folder and the system's reason.
HeldFolder makeHeldFolder(const std::string& parent, const char* prefix,
                          std::string* why = nullptr)
{
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const auto failed = [&](int error) {
        if (why)
            *why = parent + (!parent.empty() && parent.back() == '/' ? ": " : "/: ") +
                   std::strerror(error);
    };
    if (!mkdtemp(name.data())) {
        failed(errno);
        return HeldFolder();
    }
    HeldFolder folder;
    folder.path = name.data();
    {
        OwnFolders& own = ownFolders_g();
        std::lock_guard<std::mutex> guard(own.lock);
        own.paths.insert(folder.path);
    }
    const std::string lock = folder.path + "/" + PdfPsConverter::kLockName;
    folder.lock = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int locked = -1;
    if (folder.lock >= 0)
        while ((locked = flock(folder.lock, LOCK_EX)) != 0 && errno == EINTR) {
        }
    if (locked != 0 || write(folder.lock, "held", 4) != 4) {
        failed(errno ? errno : EIO);
        releaseFolder(folder);
        return HeldFolder();
    }
    return folder;
}

// Folders of ours in the temporary folder that no process holds (their user was killed in a
// conversion, say) are removed, each while its lock is held here.
void removeStaleFolders(const std::string& root)
{
    DIR* d = opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        struct stat st;
        if (std::strncmp(e->d_name, kCachePrefix, std::strlen(kCachePrefix)) == 0 &&
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == getuid())
            names.push_back(e->d_name);
    }
    for (const std::string& name : names) {
        if (ownFolder(root + "/" + name))
            continue;
        const std::string lock = name + "/" + PdfPsConverter::kLockName;
        const int fd = openat(dirfd(d), lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size > 0)
            removeFolder(root + "/" + name);
        close(fd);
    }
    closedir(d);
}

// Converted files and remembered failures; the files and their folder go when the library
// unloads.
class ConversionCache
{
public:
    ConversionCache() { ownFolders_g(); }
    ~ConversionCache()
    {
        for (const auto& entry : entries)
            if (entry.second.state == kDone)
                unlink(entry.second.pdf.c_str());
        releaseFolder(folder);
    }
    // The cache's folder, made on first use. Run folders are made beside it, on the same file
    // system, so that a result moves in with rename. Called under the lock.
    const std::string& Folder()
    {
        // A temporary-folder cleaner may have removed it since: make another.
        struct stat st;
        if (!folder.path.empty() &&
            (lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            releaseFolder(folder, false);
        if (folder.path.empty()) {
            const std::string root = temporaryRoot();
            removeStaleFolders(root);
            folder = makeHeldFolder(root, kCachePrefix, &folderFailure);
            // On a volume that loses the interpreter's rewrites, conversions go to the
            // system's temporary folder.
            if (!folder.path.empty() && root != P_tmpdir && !NFile::KeepsRewrites(folder.path)) {
                releaseFolder(folder);
                removeStaleFolders(P_tmpdir);
                folder = makeHeldFolder(P_tmpdir, kCachePrefix, &folderFailure);
            }
        }
        return folder.path;
    }
    // Where and why the last folder could not be made.
    std::string folderFailure;

    std::mutex lock;
    std::condition_variable changed;
    std::map<Key, Entry> entries;
    HeldFolder folder;
    std::string helper;
    long files = 0;
};

ConversionCache& cache_g()
{
    static ConversionCache cache;
    return cache;
}

std::atomic<long> runCount_g{0};

// Holds of the cancel: while one is held, conversions stop and none starts.
std::atomic<int> cancelHolds_g{0};

bool cancelled()
{
    return cancelHolds_g.load() > 0;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool executable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string helperPath(const std::string& chosen)
{
    if (!chosen.empty())
        return chosen;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PdfPsConverter::Convert), &info) && info.dli_fname) {
        const std::string beside = folderOf(info.dli_fname) + "/" + kHelperName;
        if (executable(beside))
            return beside;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string beside = folderOf(std::string(self, size_t(n))) + "/" + kHelperName;
        if (executable(beside))
            return beside;
    }
    return std::string();
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The helper's whole environment: its run folder as the temporary folder and the C locale.
// Nothing of the caller's passes: Ghostscript reads options, search paths (which it may then
// read files from) and font folders from there.
std::vector<std::string> helperEnvironment(const std::string& runFolder)
{
    return {"TMPDIR=" + runFolder, "LC_ALL=C"};
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(&t[0]);
    out.push_back(nullptr);
    return out;
}

const int kStatusUnknown = -2;

// Bytes a process has handed to the system to write, to files, pipes or devices alike; -1 when
// that cannot be read.
long long bytesWritten(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%ld/io", long(pid));
    return PdfPsConverter::WrittenBytes(name);
}

// Whether /proc shows this process's own process id space: in one made without mounting its
// own, /proc/<id> names whichever process holds that id outside, and only the helper's own count
// (it reads /proc/self) can be trusted.
bool procIsOurs()
{
    char self[32];
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    return n > 0 && std::string(self, size_t(n)) == std::to_string(getpid());
}

enum Outcome { kEnded, kOutOfTime, kWroteTooMuch, kCancelled };

// Every pause of the wait, the helper's writes are counted against the file limit.
const int kWatchMilliseconds = 2;

// Waits for the child until the deadline, or until it has written more than written bytes;
// with kEnded, status holds how it ended. A run that ended past the limit, between two counts,
// is caught by the last count, taken before the child is reaped.
Outcome waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, long long written,
                  int& status)
{
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    const bool counted = procIsOurs();
    Outcome outcome = kEnded;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        const int ended = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended < 0) {
            // Reaped elsewhere (SIGCHLD ignored by the host): the status is unknown.
            status = errno == ECHILD ? kStatusUnknown : -1;
            break;
        }
        if (counted && bytesWritten(pid) > written) {
            outcome = kWroteTooMuch;
            break;
        }
        if (cancelled()) {
            outcome = kCancelled;
            break;
        }
        if (info.si_pid == pid) {
            while (waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) {
                    status = errno == ECHILD ? kStatusUnknown : -1;
                    break;
                }
            }
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            outcome = kOutOfTime;
            break;
        }
        const int pause = int(std::min<long long>(left, kWatchMilliseconds));
        if (pidfd >= 0) {
            pollfd p = {pidfd, POLLIN, 0};
            poll(&p, 1, pause);
        }
        else {
            const timespec rest = {0, long(pause) * 1000 * 1000};
            nanosleep(&rest, nullptr);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return outcome;
}

// Keeps why the conversion failed, without the file's name: the caller names the file.
void fail(std::string& why, const std::string& tail)
{
    why = "the PostScript conversion" + tail;
}

// A cancel comes from the host (an interrupt it handles), which says what it stops: the reason is
// kept for the caller and nothing is printed.
const char* const kCancelledText = "the PostScript conversion was cancelled";


std::string mebibytes(int64_t size)
{
    return std::to_string((long long)size) + " MiB";
}

// Why the helper failed, from its status and the interpreter's reason when it gave one.
void statusFailure(std::string& why, int status, const PdfPsLimits& limits,
                   const std::string& reason)
{
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        fail(why, " wrote more than its limit of " + mebibytes(limits.file));
    else if (status >= 0 && WIFEXITED(status) &&
             WEXITSTATUS(status) == PdfPsConverter::kHelperOutOfMemory)
        fail(why, " needed more than its memory limit of " + mebibytes(limits.memory));
    else if (status >= 0 && WIFEXITED(status) &&
             WEXITSTATUS(status) == PdfPsConverter::kHelperUnwritten)
        fail(why, " wrote no whole PDF (the temporary folder may be full)");
    else if (status >= 0 && WIFEXITED(status) &&
             WEXITSTATUS(status) == PdfPsConverter::kHelperLimits)
        fail(why, " failed: the helper cannot set its limits");
    else if (!reason.empty())
        fail(why, " failed: Ghostscript error " + reason);
    else
        fail(why, " failed");
}

// The reason the helper wrote into its pipe: one line of printable ASCII, or empty.
std::string readReason(int fd)
{
    char bytes[512];
    ssize_t n;
    while ((n = read(fd, bytes, sizeof bytes)) < 0 && errno == EINTR) {
    }
    std::string reason;
    for (ssize_t i = 0; i < n && bytes[i] != '\n'; ++i)
        reason += bytes[i] >= ' ' && bytes[i] <= '~' ? bytes[i] : '?';
    return reason;
}

// A pipe whose ends are both closed on exec and lie above the standard streams and the
// helper's reason descriptor; false when none can be made.
bool reasonPipe(int ends[2])
{
    int made[2];
    if (pipe2(made, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        ends[i] = fcntl(made[i], F_DUPFD_CLOEXEC, 10);
        close(made[i]);
    }
    if (ends[0] >= 0 && ends[1] >= 0 && fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0)
        return true;
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0)
            close(ends[i]);
    return false;
}

// One helper run in its own folder; the PDF it wrote, or empty with a message printed and kept
// in why, and stopped set when a cancel stopped it. A source that failed after some pages
// gives its PDF with why telling what lost the later ones.
std::string runHelper(const std::string& helper, const std::string& input,
                      const std::string& runFolder, const double* box, const PdfPsLimits& limits,
                      bool& stopped, std::string& why)
{
    const std::string output = runFolder + "/out.pdf";
    std::vector<std::string> args = {helper, std::to_string(getpid()),
                                     std::to_string(limits.memory), std::to_string(limits.file),
                                     absolutePath(input), output};
    if (box)
        for (int i = 0; i < 4; ++i) {
            // Whatever the caller's locale, the point is a point.
            char text[64];
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, box[i]);
            args.emplace_back(text, r.ptr);
        }
    std::vector<std::string> env = helperEnvironment(runFolder);
    std::vector<char*> argv = pointers(args), envp = pointers(env);

    // The helper's standard streams lead nowhere: what a source writes there, its converted
    // file included, never reaches the host's. Descriptor 3 takes the reason of a failure.
    int reason[2] = {-1, -1};
    const bool told = reasonPipe(reason);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (told)
        posix_spawn_file_actions_adddup2(&actions, reason[1], 3);
    posix_spawn_file_actions_addchdir_np(&actions, runFolder.c_str());
    // The helper starts with no signal blocked or ignored: a file past its limit must end it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv.data(),
                                    envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (told)
        close(reason[1]);
    if (spawned != 0) {
        if (told)
            close(reason[0]);
        why = "cannot start " + helper + ": " + std::strerror(spawned);
        return std::string();
    }
    ++runCount_g;
    int status = 0;
    const int timeLimit = limits.seconds;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
    const long long written =
        limits.file > (LLONG_MAX >> 20) ? LLONG_MAX : (long long)limits.file << 20;
    const Outcome outcome = waitUntil(pid, deadline, written, status);
    if (outcome != kEnded) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (told)
            close(reason[0]);
        if (outcome == kOutOfTime)
            fail(why, " was stopped after " + std::to_string(timeLimit) + " s");
        else if ((stopped = outcome == kCancelled))
            why = kCancelledText;
        else
            fail(why, " wrote more than its limit of " + mebibytes(limits.file));
        return std::string();
    }
    const std::string interpreterReason = told ? readReason(reason[0]) : std::string();
    if (told)
        close(reason[0]);
    // Without a status, the helper gives the output its name only when it is kept.
    if (status == kStatusUnknown && access(output.c_str(), F_OK) == 0)
        return output;
    if (status >= 0 && WIFEXITED(status) &&
        WEXITSTATUS(status) == PdfPsConverter::kHelperPartial) {
        const std::string error =
            interpreterReason.empty() ? "" : " (Ghostscript error " + interpreterReason + ")";
        std::printf("qorPDF: Warning: the PostScript source %s fails after some pages%s: the "
                    "pages before the error are drawn, the pages after it fail\n",
                    input.c_str(), error.c_str());
        why = interpreterReason.empty() ? "Ghostscript failed after the pages before it"
                                        : "Ghostscript error " + interpreterReason;
        return output;
    }
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        statusFailure(why, status, limits, interpreterReason);
        return std::string();
    }
    return output;
}

// Runs the conversion outside the cache lock; the converted file moves into the cache folder.
std::string convertOnce(ConversionCache& cache, const std::string& path, const double* box,
                        const PdfPsLimits& limits, bool& stopped, std::string& why)
{
    std::string cacheFolder, helper, target, folderFailure;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        cacheFolder = cache.Folder();
        folderFailure = cache.folderFailure;
        helper = helperPath(cache.helper);
        target = cacheFolder + "/" + std::to_string(++cache.files) + ".pdf";
    }
    if (cacheFolder.empty()) {
        why = "no private folder for PostScript conversions in " + folderFailure;
        return std::string();
    }
    if (helper.empty()) {
        why = std::string("the PostScript helper ") + kHelperName + " is missing";
        return std::string();
    }
    HeldFolder runFolder = makeHeldFolder(folderOf(cacheFolder), kRunPrefix, &folderFailure);
    if (runFolder.path.empty()) {
        fail(why, " has no private folder in " + folderFailure);
        return std::string();
    }
    std::string pdf = runHelper(helper, path, runFolder.path, box, limits, stopped, why);
    if (!pdf.empty() && rename(pdf.c_str(), target.c_str()) != 0) {
        pdf.clear();
        fail(why, " could not keep its PDF");
    }
    releaseFolder(runFolder);
    return pdf.empty() ? pdf : target;
}

}  // namespace

void PdfPsConverter::SetHelper(const std::string& path)
{
    ConversionCache& cache = cache_g();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.helper = path;
}

void PdfPsConverter::HoldCancel(bool hold)
{
    if (hold)
        ++cancelHolds_g;
    else if (cancelHolds_g.fetch_sub(1) <= 0)
        ++cancelHolds_g;
}

long PdfPsConverter::RunCount()
{
    return runCount_g.load();
}

std::string PdfPsConverter::Convert(const std::string& path, const double* box,
                                    const PdfPsLimits& limits, std::string* why,
                                    std::string* lost)
{
    std::string reason, lostReason;
    std::string& failure = why ? *why : reason;
    std::string& lostPages = lost ? *lost : lostReason;
    failure.clear();
    lostPages.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = "no such file";
        return std::string();
    }
    const Key key(path, (long long)st.st_size, (long long)st.st_mtim.tv_sec,
                  long(st.st_mtim.tv_nsec));
    ConversionCache& cache = cache_g();
    {
        std::unique_lock<std::mutex> guard(cache.lock);
        // The same file version converts once: later callers wait for that run.
        cache.changed.wait(guard, [&] {
            auto found = cache.entries.find(key);
            return found == cache.entries.end() || found->second.state != kRunning;
        });
        auto found = cache.entries.find(key);
        // Waiters for a run that was cancelled, and callers during a cancel, fail at once.
        if (cancelled()) {
            failure = kCancelledText;
            return std::string();
        }
        if (found != cache.entries.end()) {
            if (found->second.state == kFailed && !moreRoom(limits, found->second.limits)) {
                failure = found->second.why;
                return std::string();
            }
            // A converted file removed from outside is converted again.
            struct stat converted;
            if (stat(found->second.pdf.c_str(), &converted) == 0 && S_ISREG(converted.st_mode)) {
                lostPages = found->second.lost;
                return found->second.pdf;
            }
        }
        cache.entries[key] = Entry();
    }
    std::string pdf;
    bool stopped = false;
    try {
        PdfPsLimits bounded = limits;
        bounded.seconds = std::max(1, limits.seconds);
        bounded.memory = std::max<int64_t>(1, limits.memory);
        bounded.file = std::max<int64_t>(1, limits.file);
        pdf = convertOnce(cache, path, box, bounded, stopped, failure);
    }
    catch (...) {
        pdf.clear();
        failure = "the PostScript conversion failed";
    }
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        // A cancelled run says nothing about the file: the next request converts it again.
        if (stopped)
            cache.entries.erase(key);
    }
    if (stopped) {
        cache.changed.notify_all();
        return pdf;
    }
    if (!pdf.empty()) {
        lostPages = failure;
        failure.clear();
    }
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        Entry& entry = cache.entries[key];
        entry.state = pdf.empty() ? kFailed : kDone;
        entry.pdf = pdf;
        entry.limits = limits;
        entry.why = failure;
        entry.lost = lostPages;
    }
    cache.changed.notify_all();
    return pdf;
}

}  // namespace qorpdf
