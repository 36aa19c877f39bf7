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

} // namespace

namespace AtomicFileWriter
{

bool writeWith(const std::string& path,
               const std::function<bool(int, const std::string&, std::string&)>& writer,
               std::string& reason)
{
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        reason = systemReason(errno);
        return false;
    }
    temporary = name.data();
    bool ok = ::fchmod(fd, creationMode()) == 0;
    if (!ok)
        reason = systemReason(errno);
    ok = ok && writer(fd, temporary, reason);
    if (ok && ::fsync(fd) != 0) {
        reason = systemReason(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        reason = systemReason(errno);
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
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
