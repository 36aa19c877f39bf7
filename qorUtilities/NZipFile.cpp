// NZipFile.cpp (qorUtilities)
// Writes zip archives over minizip.

#include "NZipFile.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NPath.h"
#include "NZipCipher.h"
#include "NZipStream.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned long long kZip64Size = 0xFFFFFFFFULL;
const int kEncryptedFlag = 1;
// General purpose bit 11: the entry's name is UTF-8.
const int kUtf8NameFlag = 0x800;

bool plainAscii(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80)
            return false;
    return true;
}

// How an entry is marked: minizip's defaults (made by MS-DOS, no flags) for a plain ASCII name;
// otherwise the UTF-8 flag, made by Unix with the file's mode, since unzip reads the names of
// MS-DOS entries as code page 437 even when they are flagged.
struct EntryMarks
{
    uLong versionMadeBy = 0;
    int flags = 0;
};

EntryMarks entryMarks(const std::string& name, zip_fileinfo& info, const struct stat* st,
                      bool zip64)
{
    EntryMarks marks;
    if (plainAscii(name))
        return marks;
    const uLong unixHost = 3;
    marks.versionMadeBy = (unixHost << 8) | (zip64 ? 45 : 20);
    marks.flags = kUtf8NameFlag;
    const uLong mode = st != nullptr ? (st->st_mode & 0777) : 0644;
    info.external_fa = (S_IFREG | mode) << 16;
    return marks;
}

class InputFile
{
public:
    explicit InputFile(const std::string& path)
        : mFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    int Get() const { return mFd; }

private:
    int mFd;
};

// Reads up to `size` bytes, retrying interrupted calls.
ssize_t readSome(int fd, char* buffer, size_t size)
{
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The CRC-32 of the whole file; false when it cannot be read.
bool fileCrc(int fd, char* buffer, int size, uLong& crc)
{
    crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        ssize_t n = readSome(fd, buffer, static_cast<size_t>(size));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    }
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// Turns a file's bytes into an entry's (stored as they are, or deflated) and hands them on.
class EntryEncoder
{
public:
    EntryEncoder(int level, size_t bufferSize) : mDeflating(level != 0)
    {
        if (mDeflating) {
            mReady = deflateInit2(&mStream, level, Z_DEFLATED, -MAX_WBITS, 8,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
            mOut.resize(bufferSize);
        }
    }
    EntryEncoder(const EntryEncoder&) = delete;
    EntryEncoder& operator=(const EntryEncoder&) = delete;
    ~EntryEncoder()
    {
        if (mDeflating && mReady)
            deflateEnd(&mStream);
    }
    bool Ready() const { return mReady; }

    // Emits what `bytes` give (all that is left when `end`); the first emit error, or 0.
    template <class Emit>
    int Put(unsigned char* bytes, size_t size, bool end, Emit emit)
    {
        if (!mDeflating)
            return size > 0 ? emit(bytes, size) : 0;
        mStream.next_in = bytes;
        mStream.avail_in = static_cast<uInt>(size);
        for (;;) {
            mStream.next_out = mOut.data();
            mStream.avail_out = static_cast<uInt>(mOut.size());
            const int zerr = deflate(&mStream, end ? Z_FINISH : Z_NO_FLUSH);
            if (zerr == Z_STREAM_ERROR)
                return ZIP_INTERNALERROR;
            const size_t produced = mOut.size() - mStream.avail_out;
            const int err = produced > 0 ? emit(mOut.data(), produced) : 0;
            if (err != 0)
                return err;
            const bool drained = end ? zerr == Z_STREAM_END : mStream.avail_out != 0;
            if (drained)
                return 0;
        }
    }

private:
    bool mDeflating;
    bool mReady = true;
    z_stream mStream = {};
    std::vector<unsigned char> mOut;
};

// The file's modification time in local time, as minizip stores it.
zip_fileinfo entryInfo(const struct stat* st)
{
    zip_fileinfo info = {};
    time_t when = st != nullptr ? st->st_mtime : 0;
    struct tm local = {};
    localtime_r(&when, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return info;
}

}   // namespace

// What a folder walk carries: the level, and the folders being walked, outermost first, by
// device and inode.
struct NZipFile::Walk
{
    int level;
    std::vector<std::pair<dev_t, ino_t>> entered;
};

NZipFile::NZipFile(const std::string& archive, const std::string& password, bool append)
    : mPassword(NString(password).Data(4))
{
    try {
        mPath = NPath(archive).Data(4);
        const bool adding = append && ::access(mPath.c_str(), F_OK) == 0;
        zlib_filefunc64_def functions = {};
        NZipStream::Functions(functions, &mStream);
        errno = 0;
        mArchive = zipOpen2_64(mPath.c_str(),
                               adding ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr,
                               &functions);
        if (mArchive == nullptr)
            mError = errno;
        struct stat st;
        if (mArchive != nullptr && !adding && mStream != nullptr
            && ::fstat(mStream->Descriptor(), &st) == 0 && S_ISREG(st.st_mode)) {
            mCreated = true;
            mDevice = static_cast<unsigned long long>(st.st_dev);
            mInode = static_cast<unsigned long long>(st.st_ino);
        }
        mBuffer = new (std::nothrow) char[static_cast<size_t>(mBufferSize)];
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
}

NZipFile::~NZipFile()
{
    delete[] mBuffer;
    if (mArchive != nullptr)
        _closeArchive();
}

int NZipFile::Close()
{
    return mArchive != nullptr ? _closeArchive() : ZIP_PARAMERROR;
}

// Writes the central directory. An archive that cannot be completed is of no use to anyone:
// the file this object created is removed rather than left looking like an archive (never
// anything else found under that name by then).
int NZipFile::_closeArchive()
{
    // A failed write earlier is the reason, else what the closing writes meet.
    const int earlier = mStream != nullptr ? mStream->Error() : 0;
    errno = 0;
    const int err = zipClose(static_cast<zipFile>(mArchive), nullptr);
    const int closing = errno;
    mArchive = nullptr;
    if (err == ZIP_OK)
        return err;
    mError = earlier != 0 ? earlier : err == ZIP_ERRNO ? closing : 0;
    try {
        // The name may be a link: the file written is the one it leads to.
        struct stat st;
        std::unique_ptr<char, decltype(&std::free)> written(::realpath(mPath.c_str(), nullptr),
                                                            &std::free);
        if (mCreated && written != nullptr && ::lstat(written.get(), &st) == 0
            && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == mDevice
            && static_cast<unsigned long long>(st.st_ino) == mInode)
            ::unlink(written.get());
        NErrorHandler::handle(QorWriteFileException(
            mError != 0 ? mPath + ": " + std::strerror(mError) : mPath, err));
    }
    catch (...) {
    }
    return err;
}

int NZipFile::Add(const std::string& path, int level)
{
    try {
        NPath item(path);
        item.Convert(4);
        const NPath parent = item.Parent();
        std::string folder = parent.Data(4);
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        if (!item.IsDirectory()) {
            const std::string full = item.Data(4);
            return _finished(_addEntry(full, item.GetFileName().Data(4), level));
        }
        std::string top = item.Data(4);
        if (top.back() != '/')
            top += '/';
        const std::string prefix = top.compare(0, folder.size(), folder) == 0
                                       ? top.substr(folder.size())
                                       : item.GetFileName().Data(4) + "/";
        Walk walk{level, {}};
        return _finished(_addFolder(top, prefix, walk));
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -36;
}

// The archive's last writes are still gathered after its entry is closed: they are written
// here, so that their failure fails the addition.
int NZipFile::_finished(int result)
{
    if (result == 0 && mStream != nullptr && !mStream->Flush())
        result = ZIP_ERRNO;
    if (result != 0 && mStream != nullptr && mStream->Error() != 0)
        mError = mStream->Error();
    return result;
}

// Adds every file under `folder` (ending in '/'), named `prefix` and its path below; the
// first failure ends the walk and is the result.
int NZipFile::_addFolder(const std::string& folder, const std::string& prefix, Walk& walk)
{
    struct stat st;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return -1;
    if (::fstat(::dirfd(dir), &st) != 0) {
        ::closedir(dir);
        return -1;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        entries.emplace_back(name, item->d_type);
    }
    ::closedir(dir);

    walk.entered.emplace_back(st.st_dev, st.st_ino);
    int result = 0;
    for (size_t i = 0; result == 0 && i < entries.size(); ++i) {
        const std::string path = folder + entries[i].first;
        const std::string name = prefix + entries[i].first;
        unsigned char type = entries[i].second;
        if (type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0)
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        if (type == DT_REG)
            result = _addEntry(path, name, walk.level);
        else if (type == DT_DIR)
            result = _addFolder(path + "/", name + "/", walk);
        else if (type == DT_LNK)
            result = _addLinked(path, name, walk);
    }
    walk.entered.pop_back();
    return result;
}

// A link is packed as what it names, under its own name, as zip tools do.
int NZipFile::_addLinked(const std::string& path, const std::string& name, Walk& walk)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        NErrorHandler::handle(QorFileNotFoundException(path));
        return -1;
    }
    if (S_ISREG(st.st_mode))
        return _addEntry(path, name, walk.level);
    if (!S_ISDIR(st.st_mode))
        return 0;
    const std::pair<dev_t, ino_t> target(st.st_dev, st.st_ino);
    if (std::find(walk.entered.begin(), walk.entered.end(), target) != walk.entered.end()) {
        NErrorHandler::handle(QorCircularReferenceException(path));
        return -1;
    }
    return _addFolder(path + "/", name + "/", walk);
}

int NZipFile::_addEntry(const std::string& path, const std::string& name, int level)
{
    if (mBuffer == nullptr)
        return -104;
    if (mArchive == nullptr)
        return ZIP_PARAMERROR;
    // After a failed write the archive is lost; minizip would also leak the header of an entry
    // it cannot start.
    if (mStream != nullptr && mStream->Failed())
        return ZIP_ERRNO;

    std::string stated = path;
    if (stated.size() > 1 && stated.back() == '/')
        stated.pop_back();
    struct stat st;
    const bool known = ::stat(stated.c_str(), &st) == 0;
    zip_fileinfo info = entryInfo(known ? &st : nullptr);

    // The file is opened first, so an unreadable file leaves no empty entry behind.
    InputFile input(path);
    if (input.Get() < 0)
        return -1;
    ::posix_fadvise(input.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const char* password = mPassword.empty() ? nullptr : mPassword.c_str();
    uLong crc = 0;
    if (password != nullptr && !fileCrc(input.Get(), mBuffer, mBufferSize, crc))
        return -1;

    zipFile archive = static_cast<zipFile>(mArchive);
    const int zip64 = known && static_cast<unsigned long long>(st.st_size) >= kZip64Size ? 1 : 0;
    const int method = level != 0 ? Z_DEFLATED : 0;
    const EntryMarks marks = entryMarks(name, info, known ? &st : nullptr, zip64 != 0);
    if (password != nullptr) {
        // Written raw: compressed and encrypted here, flagged as encrypted for readers.
        int err = zipOpenNewFileInZip4_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                          nullptr, method, level, 1, -MAX_WBITS, 8,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, marks.versionMadeBy,
                                          kEncryptedFlag | marks.flags, zip64);
        if (err != ZIP_OK)
            return err;
        return _writeEncrypted(input.Get(), level, crc);
    }
    int err = zipOpenNewFileInZip4_64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, method, level, 0, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, marks.versionMadeBy,
                                      marks.flags, zip64);
    if (err != ZIP_OK)
        return err;

    for (;;) {
        ssize_t n = readSome(input.Get(), mBuffer, static_cast<size_t>(mBufferSize));
        if (n < 0) {
            err = -1;
            break;
        }
        if (n == 0)
            break;
        err = zipWriteInFileInZip(archive, mBuffer, static_cast<unsigned>(n));
        if (err < 0)
            break;
    }
    if (err < 0) {
        zipCloseFileInZip(archive);
        return err;
    }
    return zipCloseFileInZip(archive);
}

// Encrypts and writes bytes of the open raw entry; minizip's result.
int NZipFile::_writeCiphered(NZipCipher& cipher, unsigned char* bytes, size_t size)
{
    cipher.Encode(bytes, size);
    return zipWriteInFileInZip(static_cast<zipFile>(mArchive), bytes,
                               static_cast<unsigned>(size));
}

int NZipFile::_writeEncrypted(int fd, int level, unsigned long crc)
{
    zipFile archive = static_cast<zipFile>(mArchive);
    NZipCipher cipher(mPassword);
    unsigned char header[NZipCipher::kHeaderSize];
    cipher.MakeHeader(static_cast<uint32_t>(crc), header);
    int err = zipWriteInFileInZip(archive, header, NZipCipher::kHeaderSize);

    EntryEncoder encoder(level, static_cast<size_t>(mBufferSize));
    if (err == ZIP_OK && !encoder.Ready())
        err = ZIP_INTERNALERROR;
    const auto emit = [&](unsigned char* bytes, size_t size) {
        return _writeCiphered(cipher, bytes, size);
    };
    unsigned long long total = 0;
    for (bool end = false; err == ZIP_OK && !end;) {
        const ssize_t n = readSome(fd, mBuffer, static_cast<size_t>(mBufferSize));
        if (n < 0) {
            err = -1;
            break;
        }
        end = n == 0;
        total += static_cast<unsigned long long>(n);
        err = encoder.Put(reinterpret_cast<unsigned char*>(mBuffer), static_cast<size_t>(n),
                          end, emit);
    }
    const int closed = zipCloseFileInZipRaw64(archive, total, crc);
    return err != ZIP_OK ? err : closed;
}
