// AtomicFileWriter.cpp (qormatch_model)

#include "AtomicFileWriter.h"

#include "AlertPresenter.h"
#include "Logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string systemReason(int error)
{
    return std::strerror(error);
}

// New files get the mode the process would give them (0666 less the umask). The mask is read,
// not set and put back, so that no other thread creates a file under a changed one.
mode_t creationMode()
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    return 0666 & ~mask;
}

// The file a name leads to: a symbolic link is followed to the file it names (which may not
// exist yet), so that the link stays a link. Gives the name itself when it is no link.
std::string followedLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::vector<char> target(size_t(status.st_size > 0 ? status.st_size : 255) + 2);
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (n < 0)
            return current;
        std::string next(target.data(), size_t(n));
        if (next.empty() || next[0] != '/') {
            const size_t slash = current.find_last_of('/');
            next = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1))
                   + next;
        }
        current = next;
    }
    return current;
}

// A replaced file's mode, owner and group go to its successor (the owner and group where the
// user may give them); a new file gets the mode the process would give it.
bool takeOver(int fd, const std::string& replaced, std::string& reason)
{
    struct stat status;
    if (::stat(replaced.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        if (::fchmod(fd, creationMode()) == 0)
            return true;
        reason = systemReason(errno);
        return false;
    }
    // An owner or group the user may not give stays the user's own.
    if (::fchown(fd, status.st_uid, status.st_gid) != 0) {
        [[maybe_unused]] const int group = ::fchown(fd, uid_t(-1), status.st_gid);
    }
    if (::fchmod(fd, status.st_mode & 07777) == 0)
        return true;
    reason = systemReason(errno);
    return false;
}

} // namespace

namespace AtomicFileWriter
{

bool writeWith(const std::string& path,
               const std::function<bool(int, const std::string&, std::string&)>& writer,
               std::string& reason)
{
    const std::string target = followedLinks(path);
    std::string temporary = target + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    temporary = name.data();
    bool ok = takeOver(fd, target, reason);
    ok = ok && writer(fd, temporary, reason);
    if (ok && ::fsync(fd) != 0) {
        reason = systemReason(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        reason = systemReason(errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        reason = systemReason(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool write(const std::string& path, const std::string& bytes, std::string& reason)
{
    return writeWith(path, [&bytes](int fd, const std::string&, std::string& why) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                why = systemReason(n < 0 ? errno : EIO);
                return false;
            }
            done += size_t(n);
        }
        return true;
    }, reason);
}

void alertWriteFailure(const std::string& path, const std::string& reason)
{
    Logger::shared().log("Cannot write " + path + ": " + reason);
    runAlert(AlertStyle::Warning, "The file could not be written",
             "The file \"" + path + "\" could not be written: " + reason, {"OK"});
}

} // namespace AtomicFileWriter
