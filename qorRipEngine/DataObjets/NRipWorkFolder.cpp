// NRipWorkFolder.cpp (qorRipEngine)

#include "NRipWorkFolder.h"

#include "NFile.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace
{

// The file in a work folder whose lock its run holds while it lives.
const char* const kRunLock = "run.lock";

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

} // namespace

int NRipLockWorkFolder(const std::string& folder)
{
    const std::string fresh = folder + "/run.new";
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(fresh.c_str(), (folder + "/" + kRunLock).c_str()) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return -1;
    }
    return fd;
}

void NRipReleaseWorkFolder(const std::string& folder, int lock)
{
    if (lock >= 0)
        ::close(lock);
    ::unlink((folder + "/" + kRunLock).c_str());
}

void NRipRemoveWorkFolder(const std::string& folder, int lock)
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
    NRipReleaseWorkFolder(folder, lock);
    ::rmdir(folder.c_str());
}

void NRipRemoveDeadWorkFolders(const std::string& temp)
{
    for (const std::string& name : ourNamesIn(temp)) {
        const std::string folder = (temp.empty() ? "." : temp) + "/" + name;
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const std::string lock = folder + "/" + kRunLock;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The marker of a file a dead run kept aside ("<folder>.old") stays while that file
        // does, so that later runs still tell it from a user's.
        if (::lstat((folder + ".old").c_str(), &st) == 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        // The name's reservation goes while the lock still proves the folder ours.
        ::unlink((folder + ".tmp").c_str());
        NRipRemoveWorkFolder(folder, fd);
    }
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
        if (::lstat(path.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            continue;
        // Ours only with the marker its run made, and dead only when no run holds its lock.
        const std::string lock = path.substr(0, path.size() - 4) + "/" + kRunLock;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
