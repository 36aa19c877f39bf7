// NFile.cpp (qorUtilities)
// A file or folder named by a path.

#include "NFile.h"

#include "NException.h"
#include "NString.h"
#include "NVolume.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// What body gives, or fallback when it throws: asking about a file never throws.
template <class T, class Body>
T answer(T fallback, Body body)
{
    // T is deduced from the fallback alone and the body's result is converted to it, so the
    // fallback's type sets the return type: 0ULL makes GetSize's answer an unsigned long long.
    try {
        return body();
    }
    catch (...) {
        return fallback;
    }
}

// Runs body and drops what it throws: these settings are best effort.
template <class Body>
void quietly(Body body)
{
    // The caller gets no sign of a failure and has to read the property back if it matters.
    try {
        body();
    }
    catch (...) {
    }
}

// A temporary file or folder that could not be made, with its folder and the system's reason.
[[noreturn]] void temporaryFailure(const char* what, const NPath& folder, int error)
{
    std::string text = what;
    // Fetching the path can throw too; an empty text then simply leaves it out, and the real
    // failure is still reported.
    const std::string where = answer(std::string(), [&] { return folder.Data(4); });
    if (!where.empty())
        text += ": " + where;
    // Zero means that an exception, not a system call, stopped the work, so there is no system
    // reason to add.
    if (error != 0)
        text += std::string(": ") + std::strerror(error);
    throw QorRuntimeException(text, 0);
}

// Turns what a file operation threw into the library's exception of that kind.
[[noreturn]] void rethrowTranslated()
{
    // Call this from inside a catch block: the bare throw raises the current exception again so
    // that the clauses below can sort it, and with none active it ends the program.
    try {
        throw;
    }
    catch (const NException&) {
        // Already one of the library's own classes, so it passes on unchanged with its real type.
        throw;
    }
    catch (const Poco::FileAccessDeniedException& e) {
        // The specific Poco classes stand before Poco::FileException, their base; placed after it,
        // they would not be reached and each would become a plain QorFileException.
        throw QorFileAccessDeniedException(e.message(), 0);
    }
    catch (const Poco::FileNotFoundException& e) {
        throw QorFileNotFoundException(e.message(), 0);
    }
    catch (const Poco::OpenFileException& e) {
        throw QorOpenFileException(e.message(), 0);
    }
    catch (const Poco::FileReadOnlyException& e) {
        throw QorFileReadOnlyException(e.message(), 0);
    }
    catch (const Poco::FileExistsException& e) {
        throw QorFileExistsException(e.message(), 0);
    }
    catch (const Poco::FileException& e) {
        throw QorFileException(e.message(), 0);
    }
    catch (const Poco::PathSyntaxException& e) {
        throw QorPathSyntaxException(e.message(), 0);
    }
    catch (const std::exception& e) {
        // For a Poco exception not listed above, what() is the class's general text and not its
        // message.
        throw QorRuntimeException(e.what(), 0);
    }
    catch (...) {
        throw QorRuntimeException("Unkwnown exception", 0);
    }
}

// errno of a refused copy as the library's exception, the destination as message; where the
// class does not name the cause (a full disk, an I/O error), the message ends with it.
[[noreturn]] void throwCopyError(int error, const std::string& destination)
{
    switch (error) {
    case ENOENT: throw QorFileNotFoundException(destination, 0);
    case EACCES:
    case EPERM: throw QorFileAccessDeniedException(destination, 0);
    case EEXIST: throw QorFileExistsException(destination, 0);
    case EROFS: throw QorFileReadOnlyException(destination, 0);
    // A full disk while writing /b/x gives "/b/x: No space left on device".
    default: throw QorFileException(destination + ": " + std::strerror(error), 0);
    }
}

// Carries errno from the copy helpers up to CopyTo, which knows the destination and turns it into
// a library exception. It is not a std::exception, so it has to be caught by this type.
struct CopyError
{
    int error;
};

[[noreturn]] void failCopy()
{
    // Call directly after the failed system call. The value is saved in the thrown object because
    // closing descriptors during unwinding may change errno.
    throw CopyError{errno};
}

// An open file, closed when the object goes; an uncached one drops its pages from the cache
// first, as the data is read or written once.
class Descriptor
{
public:
    // Takes ownership of fd. A negative one is accepted, so the result of open can be passed
    // straight in and tested with Get().
    explicit Descriptor(int fd, bool uncached = false) : mFd(fd), mUncached(uncached)
    {
        if (mFd >= 0 && mUncached)
            posix_fadvise(mFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused for another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int Get() const { return mFd; }
    void Close()
    {
        if (mFd >= 0) {
            // The advice needs an open descriptor, so it comes before the close.
            if (mUncached)
                posix_fadvise(mFd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(mFd);
        }
        // Turns a second Close, including the destructor's after an explicit one, into a no-op.
        mFd = -1;
    }

private:
    int mFd;
    bool mUncached;
};

// The answers of a file system that makes no second link to a file.
bool withoutLinks(int error)
{
    // link also answers EPERM for a folder, so folders take the placeholder route as well.
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Takes `to` by creating it exclusively (a folder for a folder), then renames `from` over
// that placeholder of its own: 0, or the errno (EEXIST when the name is taken).
int renameOverPlaceholder(const std::string& from, const std::string& to)
{
    struct stat st;
    // lstat, so that a symbolic link is moved as a link and not judged by its target.
    if (::lstat(from.c_str(), &st) != 0)
        return errno;
    const bool folder = S_ISDIR(st.st_mode);
    // rename replaces a folder only with a folder and a file only with a non-folder, so the
    // placeholder has to be of the same kind as the source.
    if (folder) {
        if (::mkdir(to.c_str(), 0700) != 0)
            return errno;
    }
    else {
        // O_EXCL makes the check and the creation one step: an existing name, even a dangling
        // link, gives EEXIST and stays untouched.
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        ::close(fd);
    }
    const int error = NFile::Rename(from, to);
    if (error == 0)
        return 0;
    // The rename failed, so the placeholder is taken away again to free the name; the error was
    // stored before these calls can change errno.
    if (folder)
        ::rmdir(to.c_str());
    else
        ::unlink(to.c_str());
    return error;
}

// The answers of a file system that keeps no mode of its own for a file.
bool refusedMode(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// Stands in for "caching off, read-ahead on".
void adviseSequential(int fd)
{
    // Offset 0 with length 0 covers the file to its end. The result is ignored because this is
    // just a hint.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// The bytes from `in` to `out`: copy_file_range, else sendfile, else read and write.
void copyBytes(int in, int out)
{
    // Upper limit for one call, 1 GiB; larger files take several rounds of the loop.
    const size_t chunk = 1 << 30;
    bool ranged = true;
    for (;;) {
        // The null offsets make both calls use and advance the descriptors' own positions. A
        // change of method in mid-copy therefore continues at the right byte.
        ssize_t n = ranged ? copy_file_range(in, nullptr, out, nullptr, chunk, 0)
                           : sendfile(out, in, nullptr, chunk);
        if (n == 0)
            return;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These errors mean that copy_file_range does not serve this pair of files, so sendfile
        // takes over. Others, such as a full disk, go on to failCopy.
        if (ranged && (errno == EXDEV || errno == ENOSYS || errno == EINVAL
                       || errno == EOPNOTSUPP || errno == EBADF)) {
            ranged = false;
            continue;
        }
        // sendfile cannot handle these files either; the last resort moves the rest through a 1
        // MiB buffer.
        if (!ranged && (errno == EINVAL || errno == ENOSYS)) {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                ssize_t r = ::read(in, buffer.data(), buffer.size());
                if (r == 0)
                    return;
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    failCopy();
                }
                // write may accept less than asked. If 4096 of 1048576 bytes go out, the next call
                // starts at 4096 with 1044480 left.
                for (ssize_t done = 0; done < r;) {
                    ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(r - done));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        failCopy();
                    }
                    done += w;
                }
            }
        }
        failCopy();
    }
}

// Extended attributes (POSIX ACLs included); attributes the target refuses are skipped.
void copyAttributes(int in, int out)
{
    // Size 0 asks how much room the names need. No attributes, or a file system without them, ends
    // the work without an error.
    ssize_t size = flistxattr(in, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(in, names.data(), names.size());
    if (size <= 0)
        return;
    // The list is a run of zero-terminated names: with "user.a" and "user.bc", i goes from 0 to 7
    // and then to 15, the end.
    for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(std::strlen(&names[i])) + 1) {
        const char* name = &names[i];
        ssize_t length = fgetxattr(in, name, nullptr, 0);
        if (length < 0)
            continue;
        // The extra byte keeps the buffer size above zero for an empty value; a size of zero would
        // make the second call another length query.
        std::vector<char> value(static_cast<size_t>(length) + 1);
        length = fgetxattr(in, name, value.data(), value.size());
        if (length >= 0)
            fsetxattr(out, name, value.data(), static_cast<size_t>(length), 0);
    }
}

// One file with its data, mode, owner where allowed, attributes and times; an existing
// destination is truncated and overwritten.
void copyFile(const std::string& source, const std::string& destination)
{
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        failCopy();
    struct stat st;
    if (::fstat(in.Get(), &st) != 0)
        failCopy();
    // A folder can be opened for reading, so its kind must be tested. errno is set by hand because
    // failCopy reads it.
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        failCopy();
    }
    adviseSequential(in.Get());
    // Opened after the source has been checked, so an unreadable source does not truncate the
    // destination. The umask may trim the mode given here; the later change of mode sets the exact
    // bits.
    Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          st.st_mode & 07777));
    if (out.Get() < 0)
        failCopy();
    copyBytes(in.Get(), out.Get());
    // Comes before the mode is set, since a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (fchown(out.Get(), st.st_uid, st.st_gid) != 0) {
        // Only the owner's own files can be given away; keep the caller's ownership.
    }
    // A volume that keeps no modes (FAT, exFAT) refuses the change: the copy stands as it is.
    if (_gFchmod(out.Get(), st.st_mode & 07777) != 0 && !refusedMode(errno))
        failCopy();
    copyAttributes(in.Get(), out.Get());
    // Access time first, then modification time. They are set last because writing the data would
    // change them again.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.Get(), times) != 0)
        failCopy();
}

// A folder tree: the destination folder is created when missing and merged into otherwise.
void copyTree(const std::string& source, const std::string& destination)
{
    struct stat st;
    // stat follows a link given as the top-level source, whereas the entries below are examined
    // with lstat and links among them stay links.
    if (::stat(source.c_str(), &st) != 0)
        failCopy();
    if (!S_ISDIR(st.st_mode)) {
        copyFile(source, destination);
        return;
    }
    // The owner's bits are added so that entries can be created inside: a source of 0555 starts as
    // 0755 and gets its real mode at the end. An existing folder is merged into.
    if (::mkdir(destination.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0 && errno != EEXIST)
        failCopy();
    // Closes the folder also when a copy further down throws.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(source.c_str()), ::closedir);
    if (!dir)
        failCopy();
    while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Following these two would copy the folder into itself or climb to its parent.
        if (name == "." || name == "..")
            continue;
        const std::string from = source + "/" + name;
        const std::string to = destination + "/" + name;
        struct stat child;
        if (::lstat(from.c_str(), &child) != 0)
            failCopy();
        if (S_ISLNK(child.st_mode)) {
            // st_size is normally the length of the link's text, but some file systems report 0,
            // hence the PATH_MAX margin. readlink adds no terminator, so n marks the end.
            std::vector<char> target(static_cast<size_t>(child.st_size) + 1 + PATH_MAX);
            ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
            if (n < 0)
                failCopy();
            ::unlink(to.c_str());
            // The link's text is copied unchanged, so a relative target is now resolved from the
            // new place. symlink does not replace an entry, which is why the old one is unlinked
            // first.
            if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(),
                          to.c_str()) != 0)
                failCopy();
        }
        else if (S_ISDIR(child.st_mode)) {
            copyTree(from, to);
        }
        else if (S_ISREG(child.st_mode)) {
            // Sockets, pipes and devices match none of the branches and are left out.
            copyFile(from, to);
        }
    }
    // Done after the entries are copied, since a read-only mode set earlier would block creating
    // them. A failure here is ignored.
    struct stat again;
    if (::stat(destination.c_str(), &again) == 0)
        ::chmod(destination.c_str(), st.st_mode & 07777);
}

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps the root: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether the secure copy locks a path of that GetVolumeKind: native, other local, AFP.
bool locksVolumeKind(int kind)
{
    return kind == 1 || kind == 2 || kind == 4;
}

// Takes a record lock, retrying once a second; prints the time-out text when refused.
bool lockWithRetries(int fd, int operation, int retries)
{
    // One attempt plus up to retries more: with 3, four attempts over about three seconds. Zero or
    // a negative count leaves the single attempt. The operation should include the no-wait bit of
    // file_lock, or the first call blocks.
    int result = file_lock(fd, operation);
    for (int i = 0; result != 0 && i < retries; ++i) {
        ::sleep(1);
        result = file_lock(fd, operation);
    }
    if (result == 0)
        return true;
    // Saved at once, because printf may change errno.
    const int error = errno;
    std::printf("qor_file_write_lock: time out !!!! ");
    if (error == EACCES || error == EAGAIN)
        std::printf("file already locked by another process\n");
    else
        std::printf("file lock error %d\n", error);
    std::fflush(stdout);
    return false;
}

// Writes a whole chunk; false on a short or failed write.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Counted as a failure, as repeating a write that makes no progress could loop without
        // end.
        if (n == 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bytes of `in` over `out` in chunks of the preferred block size (at least 1 MiB, so that
// large files move quickly), then `out` cut where the copy ended.
bool copyChunks(int in, int out)
{
    struct stat st;
    size_t chunk = 4194304;
    if (::fstat(in, &st) == 0 && st.st_blksize > 0) {
        const size_t block = static_cast<size_t>(st.st_blksize);
        // Rounds 1 MiB up to whole blocks: 4096 gives 1048576, and 3000 gives 350 blocks, or
        // 1050000. A block above 1 MiB is used as it is.
        chunk = std::max<size_t>(block, ((1 << 20) + block - 1) / block * block);
    }
    std::vector<char> buffer;
    // Running out of memory is reported like an I/O failure, so the caller has a single path for
    // cleaning up.
    try {
        buffer.resize(chunk);
    }
    catch (const std::bad_alloc&) {
        return false;
    }
    off_t position = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return false;
        position += n;
    }
    // The caller opens the destination without truncating it, so an older, longer file still has
    // its tail here; cutting at position removes it.
    return ::ftruncate(out, position) == 0;
}

// Device and inode from a /proc/locks device field "maj:min:inode" (hexadecimal device).
bool parseLockedFile(const std::string& field, unsigned long long& device,
                     unsigned long long& inode)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long ino = 0;
    // "08:02:1234" gives major 8, minor 2 and inode 1234. The outputs are written only when all
    // three parts are read.
    if (std::sscanf(field.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3)
        return false;
    // Combined in the form of st_dev, so that the caller can compare the two directly.
    device = makedev(major, minor);
    inode = ino;
    return true;
}

// True when any process holds a write lock (POSIX, OFD or flock) on that file.
bool writeLocked(const struct stat& st)
{
    // If the list cannot be opened, the loop does not run and the file counts as unlocked.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // A holder's line looks like "1: POSIX ADVISORY WRITE 123 08:02:1234 0 EOF"; a waiter has
        // "->" as its second field.
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        fields >> id >> kind;
        if (kind == "->")
            continue;               // a waiter, not a holder
        fields >> mode >> access >> pid >> file;
        if (access != "WRITE")
            continue;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        if (parseLockedFile(file, device, inode) && device == st.st_dev && inode == st.st_ino)
            return true;
    }
    return false;
}

}   // namespace

NFile::NFile() = default;

NFile::NFile(const std::string& path)
{
    mPath.Assign(path);
}

NFile::NFile(const char* path)
{
    mPath.Assign(path);
}

NFile::NFile(const unsigned char* pascal)
{
    mPath.Assign(pascal);
}

NFile::NFile(const std::string& path, int encoding)
{
    mPath.Assign(path, encoding);
}

NFile::NFile(const char* path, int encoding)
{
    mPath.Assign(path, encoding);
}

NFile::NFile(const unsigned char* pascal, int encoding)
{
    mPath.Assign(pascal, encoding);
}

NFile::NFile(const NString& path) : mPath(path) {}

NFile::NFile(const NFile& other) : NBaseObject(other), mPath(other.mPath) {}

NFile::~NFile() = default;

NFile& NFile::operator=(const NFile& other)
{
    if (this != &other)
        mPath = other.mPath;
    return *this;
}

NFile& NFile::operator=(const NPath& path)
{
    mPath = path;
    return *this;
}

NFile& NFile::operator=(const std::string& path)
{
    mPath = NPath(path);
    return *this;
}

NFile& NFile::operator=(const char* path)
{
    mPath = NPath(path);
    return *this;
}

NFile& NFile::operator=(const unsigned char* pascal)
{
    mPath = NPath(pascal);
    return *this;
}

void NFile::Swap(NFile& other)
{
    mPath.Swap(other.mPath);
}

std::string NFile::PathBOM() const
{
    return mPath.DataBOM();
}

std::string NFile::_utf8() const
{
    // The form in which this class hands its path to system calls and Poco.
    return mPath.Data(4);
}

bool NFile::Exists() const
{
    // False covers an empty path and any error as well, so it does not prove that the file is
    // missing. The other yes-or-no queries built on answer() behave the same way.
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).exists();
    });
}

bool NFile::IsFile() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).isFile();
    });
}

bool NFile::IsDirectory() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).isDirectory();
    });
}

bool NFile::IsLink() const
{
    return answer(false, [&] {
        // With a trailing slash the system follows a link to its folder, so the slash is removed
        // to examine the link itself.
        return !mPath.Empty() && Poco::File(withoutTrailingSlash(_utf8())).isLink();
    });
}

bool NFile::IsHidden() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).isHidden();
    });
}

bool NFile::IsAlias() const
{
    return answer(false, [&] {
        if (mPath.Empty())
            return false;
        FSRef reference = mPath.ToFSRef(false);
        bool aliased = false;
        // Success in resolving is not enough: the flag set by the call must also say that an alias
        // was involved.
        return !reference.IsNull() && NPath::ResolveAliasReference(reference, aliased)
               && aliased;
    });
}

bool NFile::CanRead() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).canRead();
    });
}

bool NFile::CanWrite() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).canWrite();
    });
}

bool NFile::CanExecute() const
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).canExecute();
    });
}

unsigned long long NFile::GetSize() const
{
    return answer(0ULL, [&] {
        // Zero stands for an empty file, an empty path and a failed query alike.
        return mPath.Empty() ? 0 : Poco::File(_utf8()).getSize();
    });
}

NTimestamp NFile::Created() const
{
    if (mPath.Empty())
        return NTimestamp(0LL);
    struct statx sx;
    if (::statx(AT_FDCWD, _utf8().c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0)
        return NTimestamp(0LL);
    // stx_mask tells which fields the file system filled in; without a birth time, the time of the
    // last status change is returned instead.
    const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    // Converted to microseconds: 5 s and 1234567 ns give 5001234.
    return NTimestamp(static_cast<long long>(t.tv_sec) * 1000000LL + t.tv_nsec / 1000);
}

NTimestamp NFile::GetLastModified() const
{
    return answer(NTimestamp(0LL), [&] {
        if (mPath.Empty())
            return NTimestamp(0LL);
        // POCO reads whole seconds on Linux; the file system keeps nanoseconds.
        struct stat st;
        // If stat fails, Poco is asked; should it throw too, answer() returns the zero timestamp.
        if (::stat(_utf8().c_str(), &st) != 0)
            return NTimestamp(static_cast<long long>(Poco::File(_utf8()).getLastModified()
                                                         .epochMicroseconds()));
        return NTimestamp(static_cast<long long>(st.st_mtim.tv_sec) * 1000000LL +
                          st.st_mtim.tv_nsec / 1000);
    });
}

void NFile::List(std::vector<std::string>& names) const
{
    // Cleared first, so a folder that cannot be listed leaves an empty list and no stale names.
    names.clear();
    if (mPath.Empty())
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(_utf8().c_str()), ::closedir);
    if (!dir)
        return;
    while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

bool NFile::IsAvailable(bool data, bool) const
{
    if (mPath.Empty())
        return false;
    struct stat st;
    if (::stat(_utf8().c_str(), &st) != 0)
        return false;
    if (writeLocked(st))
        return false;
    // With data set, an empty file does not count as available. The second parameter is ignored.
    return !data || st.st_size != 0;
}

void NFile::SetLastModified(const NTimestamp& time)
{
    quietly([&] {
        if (!mPath.Empty())
            Poco::File(_utf8()).setLastModified(Poco::Timestamp(time.EpochMicroseconds()));
    });
}

void NFile::SetSize(unsigned long long size)
{
    quietly([&] {
        if (!mPath.Empty())
            Poco::File(_utf8()).setSize(size);
    });
}

void NFile::SetWriteable(bool flag)
{
    quietly([&] {
        if (!mPath.Empty())
            Poco::File(_utf8()).setWriteable(flag);
    });
}

void NFile::SetReadOnly(bool flag)
{
    quietly([&] {
        if (!mPath.Empty())
            Poco::File(_utf8()).setReadOnly(flag);
    });
}

void NFile::SetExecutable(bool flag)
{
    quietly([&] {
        if (!mPath.Empty())
            Poco::File(_utf8()).setExecutable(flag);
    });
}

bool NFile::SetPermisions(int mode)
{
    // Just the low 16 bits of mode are used. Unlike the setters above, this one reports whether it
    // worked.
    return !mPath.Empty() && ::chmod(_utf8().c_str(), static_cast<mode_t>(mode & 0xFFFF)) == 0;
}

void NFile::CopyTo(const std::string& destination) const
{
    CopyTo(NString(destination));
}

void NFile::CopyTo(const NString& destination) const
{
    std::string source;
    std::string target;
    try {
        source = _utf8();
        NPath to(destination);
        // A file copied to an existing folder goes inside it under its own name: /a/x.txt to /b
        // becomes /b/x.txt. A source folder is instead merged into the destination itself.
        if (to.IsDirectory() && !mPath.IsDirectory())
            to = NPath(to, mPath.GetFileName());
        target = to.Data(4);
    }
    catch (...) {
        rethrowTranslated();
    }
    try {
        // Without the trailing slashes, copyTree's joins give "/a/name" and not "/a//name".
        if (mPath.IsDirectory())
            copyTree(withoutTrailingSlash(source), withoutTrailingSlash(target));
        else
            copyFile(source, target);
    }
    catch (const CopyError& e) {
        throwCopyError(e.error, target);
    }
}

void NFile::CopyFileSecureTo(const std::string& destination, int retries) const
{
    CopyFileSecureTo(NString(destination), retries);
}

void NFile::CopyFileSecureTo(const NString& destination, int retries) const
{
    const NPath target(destination);
    const std::string output = target.Data(4);
    const bool lockSource = locksVolumeKind(mPath.GetVolumeKind());
    bool lockTarget = locksVolumeKind(target.GetVolumeKind());
    // Must be asked before the open below, which creates the file.
    const bool targetExisted = ::access(output.c_str(), F_OK) == 0;

    Descriptor in(::open(_utf8().c_str(), O_RDONLY | O_CLOEXEC), true);
    if (in.Get() < 0)
        throw QorRuntimeException("Unkwnown exception", 0);
    // 5 is 4, do not wait, plus 1, a shared read lock; the waiting is done by the retries.
    if (lockSource && !lockWithRetries(in.Get(), 5, retries))
        throw QorRuntimeException("Unkwnown exception", 0);

    // Pages just written are dirty and cannot be dropped; advising so would only force their
    // write-back inside the copy, so the destination is merely marked sequential.
    Descriptor out(::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0777));
    if (out.Get() < 0)
        throw QorRuntimeException("Unkwnown exception", 0);
    adviseSequential(out.Get());
    // A new destination has no volume kind until it exists.
    if (!targetExisted && !lockTarget)
        lockTarget = locksVolumeKind(target.GetVolumeKind());
    // 6 is 4, do not wait, plus 2, an exclusive write lock. The open did not truncate, so an
    // existing target keeps its content until this lock is held.
    if (lockTarget && !lockWithRetries(out.Get(), 6, retries))
        throw QorRuntimeException("Unkwnown exception", 0);

    if (!copyChunks(in.Get(), out.Get())) {
        // Remove the half-written copy while its lock is still held.
        ::unlink(output.c_str());
        throw QorRuntimeException("Unkwnown exception", 0);
    }
    // 8 releases the lock. On the paths that throw, the Descriptor destructors close the files,
    // which drops the locks too.
    if (lockSource)
        file_lock(in.Get(), 8);
    in.Close();
    if (lockTarget)
        file_lock(out.Get(), 8);
    out.Close();
}

void NFile::MoveTo(const std::string& destination)
{
    MoveTo(NString(destination));
}

void NFile::MoveTo(const NString& destination)
{
    try {
        // Poco copies and then removes the original, so this also works between file systems. This
        // object keeps its old path, as the Poco file is a temporary; the same holds for RenameTo.
        Poco::File(_utf8()).moveTo(NPath(destination).Data(4));
    }
    catch (...) {
        rethrowTranslated();
    }
}

int NFile::RenameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one step and answers EEXIST when the name is taken.
    if (_gRenameAt2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the file system or kernel lacks this flag or call, so another
    // way is tried; other errors are final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // link refuses an existing name, so nothing is overwritten. For a moment the file has both
    // names, until the old one is unlinked.
    if (_gLink(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (!withoutLinks(errno))
        return errno;
    return renameOverPlaceholder(from, to);
}

int NFile::Rename(const std::string& from, const std::string& to)
{
    // Without flags an existing destination file is replaced, which renameOverPlaceholder relies
    // on.
    return _gRenameAt2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0 ? 0 : errno;
}

void NFile::RenameTo(const std::string& destination)
{
    RenameTo(NString(destination));
}

void NFile::RenameTo(const NString& destination)
{
    try {
        Poco::File(_utf8()).renameTo(NPath(destination).Data(4));
    }
    catch (...) {
        rethrowTranslated();
    }
}

void NFile::Remove(bool recursive)
{
    if (mPath.Empty())
        return;
    try {
        Poco::File(_utf8()).remove(recursive);
    }
    catch (...) {
        rethrowTranslated();
    }
}

bool NFile::CreateFiles()
{
    return answer(false, [&] {
        // False also when the file already exists, so true means that this call made it;
        // CreateFolder answers in the same way.
        return !mPath.Empty() && Poco::File(_utf8()).createFile();
    });
}

bool NFile::CreateFolder()
{
    return answer(false, [&] {
        return !mPath.Empty() && Poco::File(_utf8()).createDirectory();
    });
}

void NFile::CreateFolders()
{
    try {
        // Makes missing parent folders too, and raises a translated exception on failure instead
        // of answering false.
        Poco::File(_utf8()).createDirectories();
    }
    catch (...) {
        rethrowTranslated();
    }
}

NPath NFile::TempFile(NPath folder)
{
    return TempFile(folder, NString());
}

NPath NFile::TempFile(NPath folder, NString extension)
{
    int error = 0;
    try {
        folder.MakeDirectory();
        NPath path(folder, "qorTmp-XXXXXX");
        // The length without the extension; the difference later tells mkstemps how many
        // characters follow the six X's. An added ".txt" gives a suffix of 4.
        const size_t before = path.Data(4).size();
        if (!extension.Empty())
            path.SetExtension(extension);
        std::string text = path.Data(4);
        const int suffix = static_cast<int>(text.size() - before);
        // Creates the file exclusively and writes the chosen name over the X's in text, so text
        // then holds the real path. The file stays until the caller removes it.
        int fd = ::mkstemps(&text[0], suffix);
        if (fd >= 0) {
            adviseSequential(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
            return NPath(text, 4);
        }
        error = errno;
    }
    catch (...) {
    }
    temporaryFailure("Temporary file creation exception", folder, error);
}

NPath NFile::TempFolder(NPath folder)
{
    int error = 0;
    try {
        folder.MakeDirectory();
        std::string text = NPath(folder, "qorTmp-XXXXXX").Data(4);
        // Replaces the X's in place and creates the folder with access for its owner alone.
        if (::mkdtemp(&text[0]))
            return NPath(text, 4).MakeDirectory();
        error = errno;
    }
    catch (...) {
    }
    temporaryFailure("Temporary folder creation exception", folder, error);
}

int vol_kind(const char* path)
{
    if (path == nullptr)
        return 0;
    const NPath p(path);
    const FSRef reference = p.ToFSRef(false);
    // A path that yields no reference gets kind 0, the same as a null path.
    if (reference.IsNull())
        return 0;
    return NVolume::FileKind(NVolume::ClassOf(reference.path));
}

int can_lock(const char* path)
{
    // Indexed by vol_kind: kinds 2 and 3 answer 1, while 0, 1 and 4 answer 0. A kind outside the
    // table gives -1.
    static const int table[5] = {0, 0, 1, 1, 0};
    const int kind = vol_kind(path);
    return kind >= 0 && kind <= 4 ? table[kind] : -1;
}

int file_lock(int fd, int operation)
{
    // Bit 4 means do not wait and the rest selects the lock: 5 splits into no waiting and 1, a
    // read lock. Combinations such as 3 are refused with EINVAL.
    const bool wait = (operation & 4) == 0;
    const int base = operation & ~4;
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    switch (base) {
    case 1: lock.l_type = F_RDLCK; break;
    case 2: lock.l_type = F_WRLCK; break;
    case 8: lock.l_type = F_UNLCK; break;
    default:
        errno = EINVAL;
        return -1;
    }
    // Start 0 with length 0 locks the whole file, including bytes appended later. These locks
    // belong to the process, so they do not keep its own threads apart.
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) == 0)
        return 0;
    // The system may report a held lock with either code; callers get EAGAIN for both.
    if (errno == EACCES)
        errno = EAGAIN;
    return -1;
}

std::string NFile::UnusedName(const std::string& folder, const std::string& extension)
{
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once, so concurrent calls need no lock.
    static thread_local std::mt19937 random{std::random_device{}()};
    for (;;) {
        std::string name = folder + "/qorTmp-";
        // Subtracting 1 leaves out the terminating zero, so the index falls among the 62 letters
        // and digits.
        for (int i = 0; i < 6; ++i)
            name += kLetters[random() % (sizeof kLetters - 1)];
        name += extension;
        struct stat st;
        // lstat makes a dangling link count as used. The name is not reserved, so the caller still
        // has to create or rename exclusively, as RenameNoReplace does.
        if (::lstat(name.c_str(), &st) != 0)
            return name;
    }
}

// The calls in this file go through these pointers, which can be reassigned. A replacement must
// return 0, or -1 with errno set, because the fallbacks are chosen by errno.
int (*_gRenameAt2)(int, const char*, int, const char*, unsigned) = &::renameat2;
int (*_gLink)(const char*, const char*) = &::link;
int (*_gFchmod)(int, unsigned) = [](int fd, unsigned mode) { return ::fchmod(fd, mode_t(mode)); };
