// CVantelCache.cpp (separation)

#include "CVantelCache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Reads or writes all of `size` bytes, retrying after interruptions.
template <class Call, class Pointer>
bool _transfer(Call call, int fd, Pointer p, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = call(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool CVantelCache::Load(const std::string& path, size_t expected)
{
    Dispose();
    // Non-blocking, so that a pipe or device at the name cannot stall the open; only a regular
    // file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        static_cast<uint64_t>(info.st_size) == expected;
    ok = ok && SetSize(expected) && _transfer(::read, fd, data, expected);
    ::close(fd);
    if (!ok)
        Dispose();
    return ok;
}

bool CVantelCache::Save(const std::string& path) const
{
    if (!data)
        return false;
    std::string name = path + ".XXXXXX.tmp";
    const int fd = ::mkstemps(&name[0], 4);
    if (fd < 0)
        return false;
    bool ok = _transfer(::write, fd, static_cast<const uint8_t*>(data), size);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(name.c_str());
    return ok;
}

// Mapped memory, so that large pages can be asked for before it is touched: lookups of random
// colours range over the whole table.
bool CVantelCache::SetSize(size_t n)
{
    Dispose();
    if (n == 0)
        return false;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    ::madvise(p, n, MADV_HUGEPAGE);
    data = static_cast<uint8_t*>(p);
    size = n;
    return true;
}

void CVantelCache::Dispose()
{
    if (data)
        ::munmap(data, size);
    data = nullptr;
    size = 0;
}

CVantelCacheContainer::CVantelCacheContainer(CVantelCache* c, int size)
    : cache(c), entrySize(size)
{
}

CVantelCacheContainer::~CVantelCacheContainer()
{
    delete cache;
}

bool CVantelCacheContainer::HasData() const
{
    return cache && cache->GetPtrData();
}

const uint8_t* CVantelCacheContainer::GetFromRGBColor(uint8_t r, uint8_t g, uint8_t b) const
{
    if (!HasData())
        return nullptr;
    return cache->GetPtrData() + size_t(Index(r, g, b)) * entrySize;
}
