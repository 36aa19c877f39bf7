// NZipStream.cpp (qorUtilities)
// The archive file under minizip's writer, written in large blocks.

#include "NZipStream.h"

#include <minizip/ioapi.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Small enough to stay in the caches between the copy into it and the write.
const size_t kBlockSize = 1 << 18;

// The offset alone decides where bytes land, because pwrite ignores the descriptor's own position.
// A call may take only part of the bytes: when 100 are due at offset 50 and 60 are taken, the next
// call writes 40 at offset 110. After false, a leading part may already be on the file.
bool writeAt(int fd, const char* bytes, size_t size, uint64_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that moves nothing on has found no room.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

NZipStream* stream(voidpf handle)
{
    return static_cast<NZipStream*>(handle);
}

// minizip's modes: read alone opens an existing file, "existing" opens it for update, and
// "create" makes a new one or empties it.
voidpf ZCALLBACK openStream(voidpf opaque, const void* name, int mode)
{
    if (name == nullptr)
        return nullptr;
    int flags = O_CLOEXEC;
    // minizip sets the read bit together with the others, so create and existing are tested first
    // and read alone is what remains.
    if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0)
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;
    const int fd = ::open(static_cast<const char*>(name), flags, 0666);
    if (fd < 0)
        return nullptr;
    // Creating empties the file, so only one opened for update has an original to put back.
    const bool existing = (mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0
                          && (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0;
    NZipStream* opened = new (std::nothrow) NZipStream(fd, existing);
    if (opened == nullptr)
        ::close(fd);
    // Stored even when the allocation failed, so the caller's pointer is then null rather than an
    // earlier value.
    if (opaque != nullptr)
        *static_cast<NZipStream**>(opaque) = opened;
    return opened;
}

uLong ZCALLBACK readStream(voidpf, voidpf handle, void* bytes, uLong size)
{
    return static_cast<uLong>(stream(handle)->Read(bytes, size));
}

uLong ZCALLBACK writeStream(voidpf, voidpf handle, const void* bytes, uLong size)
{
    return static_cast<uLong>(stream(handle)->Write(bytes, size));
}

ZPOS64_T ZCALLBACK tellStream(voidpf, voidpf handle)
{
    return stream(handle)->Tell();
}

long ZCALLBACK seekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin)
{
    // The offset arrives unsigned; the cast makes a wrapped negative distance negative again.
    return stream(handle)->Seek(static_cast<int64_t>(offset), origin);
}

int ZCALLBACK closeStream(voidpf opaque, voidpf handle)
{
    NZipStream* closing = stream(handle);
    const bool closed = closing->Close();
    // The reason is copied before the delete, and errno is set after it, since freeing the stream
    // could change errno. NZipFile::_closeArchive reads it from there.
    const int error = closing->Error();
    if (opaque != nullptr && *static_cast<NZipStream**>(opaque) == closing)
        *static_cast<NZipStream**>(opaque) = nullptr;
    delete closing;
    // minizip's ZIP_ERRNO: the reason is in errno.
    if (!closed)
        errno = error != 0 ? error : EIO;
    return closed ? 0 : -1;
}

int ZCALLBACK streamError(voidpf, voidpf handle)
{
    return stream(handle)->Failed() ? 1 : 0;
}

}   // namespace

void NZipStream::Functions(zlib_filefunc64_def_s& functions, NZipStream** opened)
{
    functions.zopen64_file = openStream;
    functions.zread_file = readStream;
    functions.zwrite_file = writeStream;
    functions.ztell64_file = tellStream;
    functions.zseek64_file = seekStream;
    functions.zclose_file = closeStream;
    functions.zerror_file = streamError;
    // The address is written to at open and again at close, so the pointer it names must outlive
    // the stream.
    functions.opaque = opened;
}

NZipStream::NZipStream(int fd, bool keepOriginal) : mFd(fd)
{
    struct stat st;
    // For anything but a regular file keeping stays off, and _save and _restore then do nothing.
    // The saved range starts empty, at the end of the file.
    if (keepOriginal && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        mKeepOriginal = true;
        mOriginalSize = static_cast<uint64_t>(st.st_size);
        mSavedFrom = mOriginalSize;
    }
}

// Saves the original bytes from `offset` on before they are overwritten; false when they
// cannot be read or kept.
bool NZipStream::_save(uint64_t offset)
{
    // The saved bytes are one unbroken run from mSavedFrom to the original end, and it only grows
    // downwards. With 1000 original bytes, a block at 900 saves 900 to 999; one at 950 then needs
    // nothing; one at 800 reads 800 to 899 and puts them in front. Bytes below mSavedFrom have not
    // been overwritten yet, so the file still holds their original values.
    if (!mKeepOriginal || offset >= mSavedFrom)
        return true;
    std::vector<char> before;
    try {
        before.resize(static_cast<size_t>(mSavedFrom - offset));
        before.reserve(before.size() + mSaved.size());
    }
    catch (const std::bad_alloc&) {
        return false;
    }
    size_t done = 0;
    while (done < before.size()) {
        const ssize_t n = ::pread(mFd, before.data() + done, before.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    before.insert(before.end(), mSaved.begin(), mSaved.end());
    mSaved.swap(before);
    mSavedFrom = offset;
    return true;
}

// Puts the original length and bytes back.
void NZipStream::_restore()
{
    if (!mKeepOriginal)
        return;
    // Setting the length first drops what was appended; the saved bytes then fill the file exactly
    // up to its original end.
    if (::ftruncate(mFd, static_cast<off_t>(mOriginalSize)) == 0 && !mSaved.empty())
        writeAt(mFd, mSaved.data(), mSaved.size(), mSavedFrom);
}

NZipStream::~NZipStream()
{
    if (mFd >= 0)
        Close();
}

size_t NZipStream::Write(const void* bytes, size_t size)
{
    if (mFailed)
        return 0;
    // Bytes elsewhere than after the gathered ones (minizip going back to a header) are
    // gathered anew.
    if (!mBlock.empty() && mOffset + mBlock.size() != mPosition && !Flush())
        return 0;
    // Flush clears the block but keeps its capacity, so this reservation normally happens once per
    // stream.
    if (mBlock.capacity() < kBlockSize) {
        try {
            mBlock.reserve(kBlockSize);
        }
        catch (const std::bad_alloc&) {
            mFailed = true;
            if (mError == 0)
                mError = ENOMEM;
            return 0;
        }
    }
    const char* from = static_cast<const char*>(bytes);
    size_t left = size;
    while (left > 0) {
        // A new block starts where this call has got to. With nothing gathered, 300000 bytes
        // written at position 0 fill one block of 262144, which is flushed; the next starts at
        // offset 262144 and holds the other 37856.
        if (mBlock.empty())
            mOffset = mPosition + (size - left);
        const size_t take = std::min(left, kBlockSize - mBlock.size());
        mBlock.insert(mBlock.end(), from, from + take);
        from += take;
        left -= take;
        if (mBlock.size() == kBlockSize && !Flush())
            return 0;
    }
    mPosition += size;
    return size;
}

size_t NZipStream::Read(void* bytes, size_t size)
{
    if (!Flush())
        return 0;
    char* to = static_cast<char*>(bytes);
    size_t done = 0;
    while (done < size) {
        // A short count means the end of the file or a read error; neither marks the stream as
        // failed.
        const ssize_t n = ::pread(mFd, to + done, size - done, static_cast<off_t>(mPosition));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
        mPosition += static_cast<uint64_t>(n);
    }
    return done;
}

long NZipStream::Seek(int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = static_cast<int64_t>(mPosition);
        break;
    case ZLIB_FILEFUNC_SEEK_END: {
        struct stat st;
        // Gathered bytes may reach past the end of the file, so they must be written before its
        // size is taken.
        if (!Flush() || ::fstat(mFd, &st) != 0)
            return -1;
        base = static_cast<int64_t>(st.st_size);
        break;
    }
    default:
        return -1;
    }
    if (base + offset < 0)
        return -1;
    // Only the position moves. Gathered bytes stay where they belong, and the next Write notices
    // the gap and flushes them.
    mPosition = static_cast<uint64_t>(base + offset);
    return 0;
}

bool NZipStream::Flush()
{
    if (!mBlock.empty() && !mFailed) {
        // Cleared so that a failure that sets no errno, such as _save meeting an early end of
        // file, is recorded as EIO and not as some older error.
        errno = 0;
        if (!_save(mOffset) || !writeAt(mFd, mBlock.data(), mBlock.size(), mOffset)) {
            mFailed = true;
            if (mError == 0)
                mError = errno != 0 ? errno : EIO;
        }
    }
    // The block is emptied after a failure too, so its bytes are dropped and not tried again.
    mBlock.clear();
    return !mFailed;
}

bool NZipStream::Close()
{
    if (mFd < 0)
        return false;
    Flush();
    // The original has to be put back while the descriptor is still open.
    if (mFailed)
        _restore();
    const bool closed = ::close(mFd) == 0;
    if (!closed && mError == 0)
        mError = errno;
    mFd = -1;
    return closed && !mFailed;
}
