// FatVolume.h (test support)
// File-system calls as a FAT or exFAT volume, or many FUSE file systems, answer them, for the
// placement hooks of NFile: renameat2 takes no flags, a second link and modes are refused.

#pragma once

#include <cerrno>
#include <cstdio>

namespace fat_volume
{

inline int renameNoFlags(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags)
{
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, 0);
}

inline int noLink(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

inline int noMode(int, unsigned)
{
    errno = EPERM;
    return -1;
}

} // namespace fat_volume
