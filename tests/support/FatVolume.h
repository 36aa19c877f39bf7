// FatVolume.h (test support)
// File-system calls as a FAT or exFAT volume, or many FUSE file systems, answer them, for the
// placement hooks of NFile: renameat2 takes no flags, a second link and modes are refused.

#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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

// Writes an empty FAT12 volume of 4 MiB into the file at `path`.
inline void writeImage(const std::string& path)
{
    std::vector<unsigned char> image(4 << 20, 0);
    auto put16 = [&](size_t at, unsigned value) {
        image[at] = value & 0xff;
        image[at + 1] = (value >> 8) & 0xff;
    };
    const unsigned char jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(&image[0], jump, 3);
    std::memcpy(&image[3], "QORTEST ", 8);
    put16(11, 512);             // bytes per sector
    image[13] = 4;              // sectors per cluster
    put16(14, 1);               // reserved sectors
    image[16] = 2;              // FATs
    put16(17, 512);             // root entries
    put16(19, 8192);            // sectors
    image[21] = 0xF8;           // media
    put16(22, 12);              // sectors per FAT
    put16(24, 32);
    put16(26, 2);
    image[36] = 0x80;
    image[38] = 0x29;
    std::memcpy(&image[43], "NO NAME    FAT12   ", 19);
    image[510] = 0x55;
    image[511] = 0xAA;
    for (size_t fat : {512u, 512u + 12 * 512u}) {
        image[fat] = 0xF8;
        image[fat + 1] = image[fat + 2] = 0xFF;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// A FAT volume of the test's own, written into `image` and mounted at `mount` through fusefat
// while the object lives; `mounted` tells whether this machine let it be mounted.
struct Mount
{
    Mount(const std::string& image, const std::string& mount) : mount(mount)
    {
        writeImage(image);
        ::mkdir(mount.c_str(), 0755);
        const std::string command =
            "fusefat -o rw+ '" + image + "' '" + mount + "' >/dev/null 2>&1";
        mounted = ::access("/dev/fuse", R_OK | W_OK) == 0 && std::system(command.c_str()) == 0;
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount()
    {
        if (mounted)
            std::system(("fusermount -u '" + mount + "'").c_str());
    }

    std::string mount;
    bool mounted = false;
};

} // namespace fat_volume
