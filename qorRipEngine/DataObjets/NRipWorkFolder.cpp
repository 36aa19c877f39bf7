// NRipWorkFolder.cpp (qorRipEngine)

#include "NRipWorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{

// The file in a work folder whose lock its run holds while it lives.
const char* const kRunLock = "run.lock";

} // namespace

int NRipLockWorkFolder(const std::string& folder)
{
    const std::string fresh = folder + "/run.new";
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(fresh.c_str(), (folder + "/" + kRunLock).c_str()) != 0) {
        ::unlink(fresh.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

void NRipReleaseWorkFolder(const std::string& folder, int lock)
{
    ::unlink((folder + "/" + kRunLock).c_str());
    if (lock >= 0)
        ::close(lock);
}

void NRipRemoveDeadWorkFolders(const std::string& temp)
{
    DIR* dir = ::opendir(temp.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, "qorTmp-", 7) == 0)
            folders.push_back(temp + "/" + entry->d_name);
    ::closedir(dir);
    for (const std::string& folder : folders) {
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const std::string lock = folder + "/" + kRunLock;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The marker of a file a dead run kept aside ("<folder>.old") stays while that file
        // does, so that later runs still tell it from a user's.
        if (::lstat((folder + ".old").c_str(), &st) == 0) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // links inside are removed, never followed
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            ::unlink((folder + ".tmp").c_str());
        }
        ::close(fd);
    }
}
