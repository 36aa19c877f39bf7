// QorStartedFile.cpp (qorVips codecs)

#include "QorStartedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Keeps a duplicate of the saver's descriptor, so the file can still be identified by device and
// inode after the saver has closed its own; Remove or this destructor closes the duplicate.
QorStartedFile::~QorStartedFile()
{
    if (_fd >= 0)
        close(_fd);
}

void QorStartedFile::Opened(int fd)
{
    struct stat info;
    if (_fd >= 0 || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return;
    _fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void QorStartedFile::Remove()
{
    if (_fd < 0)
        return;
    struct stat opened, named;
    // lstat does not follow symbolic links, so a link at the path fails the regular-file test and
    // stays.
    if (fstat(_fd, &opened) == 0 && lstat(_path.c_str(), &named) == 0 &&
        S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        unlink(_path.c_str());
    close(_fd);
    _fd = -1;
}
