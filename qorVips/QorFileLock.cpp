// QorFileLock.cpp (qorVips)
// Whole-file record locks around the codecs' reading, over the base library's locks: they
// exclude other processes, not other threads of this one.

#include "QorFormat.h"

#include <NFile.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{

const int kShared = 1;
const int kExclusive = 2;
const int kNoWait = 4;
const int kUnlock = 8;

// At most retries + 1 attempts, one second apart; the error number of the last one, or 0.
int _lock(int fd, int operation, int retries, const char* timeOut)
{
    int error = 0;
    for (int attempt = 0;; ++attempt) {
        if (file_lock(fd, operation | kNoWait) == 0)
            return 0;
        error = errno;
        if (attempt >= retries)
            break;
        sleep(1);
    }
    std::printf("%s", timeOut);
    if (error == EACCES || error == EAGAIN)
        std::printf("file already locked by another process\n");
    else
        std::printf("file lock error %d\n", error);
    std::fflush(stdout);
    return error;
}

} // namespace

int qor_file_can_lock(const char* path)
{
    return can_lock(path);
}

int qor_file_write_lock(int fd, int retries)
{
    return _lock(fd, kExclusive, retries, "qor_file_write_lock: time out !!!! ");
}

int qor_file_read_lock(int fd, int retries)
{
    return _lock(fd, kShared, retries, "qor_file_read_lock: time out !!!! ");
}

int qor_file_rdwr_unlock(int fd)
{
    return file_lock(fd, kUnlock) == 0 ? 0 : errno;
}
