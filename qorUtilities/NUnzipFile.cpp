// NUnzipFile.cpp (qorUtilities)
// Reads zip archives over minizip.

#include "NUnzipFile.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"
#include "NPath.h"
#include "NZipCipher.h"

#include <libdeflate.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kDefaultBuffer = 4194304;
const int kCaseSensitive = 1;
const unsigned long kEncryptedFlag = 1;

// Buffers of the preferred block size, at least 1 MiB.
int bufferSize(const std::string& archive)
{
    struct stat st;
    if (::stat(archive.c_str(), &st) != 0 || st.st_blksize <= 0)
        return kDefaultBuffer;
    const long block = static_cast<long>(st.st_blksize);
    const long wanted = ((1L << 20) + block - 1) / block * block;
    return static_cast<int>(std::max(block, wanted));
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        }
        else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// An entry name that would land outside the target folder.
bool escapesFolder(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\')
        return true;
    // Only a drive and its separator ("C:/") make a drive prefix: "a:b" is a plain name.
    if (name.size() > 2 && name[1] == ':' && (name[2] == '/' || name[2] == '\\')
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    for (const std::string& part : components(name))
        if (part == "..")
            return true;
    return false;
}

bool isSymlinkEntry(const unz_file_info64& info)
{
    const unsigned long unixHost = 3;
    return (info.version >> 8) == unixHost && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// Unix style, UTF-8 and decomposed, for comparisons without case.
NString comparable(const std::string& name)
{
    NPath path(name);
    path.ConvertStyle(0);
    NString text(path.Data(4), 4);
    text.Normalize(0);
    return text;
}

bool sameComponent(const std::string& a, const std::string& b)
{
    return NString(a, 4).CompareNoCase(NString(b, 4)) == 0;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Stored entries from this size on are checksummed by a worker beside the copy.
const unsigned long long kChecksumBesideFrom = 4ULL << 20;

// Copies `size` bytes of `in` from `offset` to `out` through `buffer`, keeping their CRC-32
// in `crc` (libdeflate's, zlib's function several times faster): 0, -1 for a failed write,
// UNZ_BADZIPFILE when the archive ends first.
int copyChecked(int in, unsigned long long offset, int out, unsigned long long size,
                char* buffer, size_t bufferSize, uLong& crc)
{
    for (unsigned long long done = 0; done < size;) {
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(size - done,
                                                                            bufferSize));
        const ssize_t n = ::pread(in, buffer, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return UNZ_BADZIPFILE;
        crc = libdeflate_crc32(static_cast<uint32_t>(crc), buffer, static_cast<size_t>(n));
        if (!writeAll(out, buffer, static_cast<size_t>(n)))
            return -1;
        done += static_cast<unsigned long long>(n);
    }
    return 0;
}

// The CRC-32 of the chunks handed to it, in order, computed by a worker thread while the
// caller writes each chunk out; in the caller's thread when no worker can start.
class ChunkCrc
{
public:
    ChunkCrc()
    {
        try {
            mWorker = std::thread(&ChunkCrc::_run, this);
        }
        catch (const std::system_error&) {
        }
    }
    ChunkCrc(const ChunkCrc&) = delete;
    ChunkCrc& operator=(const ChunkCrc&) = delete;
    ~ChunkCrc() { Finish(); }

    // Hands on the next chunk once the one before it is summed: that one's bytes may then be
    // reused, these must stay until the next call or Finish.
    void Add(const char* bytes, size_t size)
    {
        if (!mWorker.joinable()) {
            mCrc = libdeflate_crc32(static_cast<uint32_t>(mCrc), bytes, size);
            return;
        }
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mBytes == nullptr; });
        mBytes = bytes;
        mSize = size;
        mWork.notify_one();
    }
    // Waits for the last chunk; the checksum of all of them.
    uLong Finish()
    {
        if (mWorker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mEnd = true;
            }
            mWork.notify_one();
            mWorker.join();
        }
        return mCrc;
    }

private:
    void _run()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWork.wait(lock, [this] { return mBytes != nullptr || mEnd; });
            if (mBytes == nullptr)
                return;
            const char* bytes = mBytes;
            const size_t size = mSize;
            lock.unlock();
            const uLong crc = libdeflate_crc32(static_cast<uint32_t>(mCrc), bytes, size);
            lock.lock();
            mCrc = crc;
            mBytes = nullptr;
            mIdle.notify_one();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mIdle;
    const char* mBytes = nullptr;
    size_t mSize = 0;
    bool mEnd = false;
    uLong mCrc = crc32(0L, Z_NULL, 0);
    std::thread mWorker;
};

// Copies as copyChecked does, in chunks that stay in the processor's caches, each summed by
// the worker while it is written and the next one read.
int copyCheckedBeside(int in, unsigned long long offset, int out, unsigned long long size,
                      char* buffer, size_t bufferSize, uLong& crc)
{
    const size_t chunk = std::min<size_t>(bufferSize / 2, 256 * 1024);
    char* halves[2] = {buffer, buffer + chunk};
    ChunkCrc sums;
    int result = 0;
    for (unsigned long long done = 0, turn = 0; result == 0 && done < size;) {
        char* bytes = halves[turn % 2];
        const size_t want = static_cast<size_t>(std::min<unsigned long long>(size - done, chunk));
        const ssize_t n = ::pread(in, bytes, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result = UNZ_BADZIPFILE;
            break;
        }
        sums.Add(bytes, static_cast<size_t>(n));
        if (!writeAll(out, bytes, static_cast<size_t>(n)))
            result = -1;
        done += static_cast<unsigned long long>(n);
        ++turn;
    }
    crc = sums.Finish();
    return result;
}

// An extracted file, written under a temporary name in a folder on the same volume (by default
// its own). It takes its name only once it is complete and checked, so a failed entry never
// replaces a file that was there; otherwise it is removed.
class PendingOutput
{
public:
    // With `folders`, missing folders (of the temporary, then of the output) are made when the
    // first try fails.
    PendingOutput(const std::string& output, bool folders, const std::string& temporaryFolder = {})
        : mOutput(output), mTemporaryFolder(temporaryFolder.empty() ? _folder() : temporaryFolder),
          mFolders(folders)
    {
        if (!mTemporaryFolder.empty() && mTemporaryFolder.back() != '/')
            mTemporaryFolder += '/';
        mFd = _create();
        if (mFd >= 0 || !folders)
            return;
        _makeFolders(mTemporaryFolder);
        mFd = _create();
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput()
    {
        if (mFd >= 0)
            ::close(mFd);
        if (!mTemporary.empty())
            ::unlink(mTemporary.c_str());
    }

    int Fd() const { return mFd; }
    const std::string& Path() const { return mTemporary; }
    // Closes the file; false when the last writes failed.
    bool Close()
    {
        const int fd = mFd;
        mFd = -1;
        return ::close(fd) == 0;
    }
    // Gives the file its name; without `replace`, a file that appeared there meanwhile is
    // kept. False when the name cannot be taken.
    bool Commit(bool replace)
    {
        int done = _rename(replace);
        if (done != 0 && errno == ENOENT && mFolders && ::access(mTemporary.c_str(), F_OK) == 0) {
            _makeFolders(_folder());
            done = _rename(replace);
        }
        if (done != 0 && !replace && errno == EEXIST)
            return true;
        if (done != 0 && !replace && errno == EINVAL && ::access(mOutput.c_str(), F_OK) != 0)
            done = ::rename(mTemporary.c_str(), mOutput.c_str());
        if (done != 0)
            return !replace && ::access(mOutput.c_str(), F_OK) == 0;
        mTemporary.clear();
        return true;
    }

private:
    std::string _folder() const { return mOutput.substr(0, mOutput.find_last_of('/') + 1); }

    int _rename(bool replace) const
    {
        return ::renameat2(AT_FDCWD, mTemporary.c_str(), AT_FDCWD, mOutput.c_str(),
                           replace ? 0 : RENAME_NOREPLACE);
    }

    static void _makeFolders(const std::string& folder)
    {
        try {
            NFile(NPath(folder, 4)).CreateFolders();
        }
        catch (const NException&) {
        }
    }

    // A new file of a name nobody uses, with the usual permissions.
    int _create()
    {
        static std::atomic<unsigned long long> counter{0};
        const std::string& folder = mTemporaryFolder;
        for (int attempt = 0; attempt < 64; ++attempt) {
            struct timespec now = {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            unsigned long long key = counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL
                                     ^ static_cast<unsigned long long>(now.tv_nsec)
                                     ^ (static_cast<unsigned long long>(::getpid()) << 32);
            key ^= key >> 29;
            char name[32];
            std::snprintf(name, sizeof name, ".qorzip-%012llx", key & 0xFFFFFFFFFFFFULL);
            const std::string path = folder + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                mTemporary = path;
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        return -1;
    }

    std::string mOutput;
    std::string mTemporaryFolder;
    std::string mTemporary;
    bool mFolders = false;
    int mFd = -1;
};

// Turns the deciphered bytes of an entry into the file's bytes (stored ones as they are,
// deflated ones inflated), writes them and keeps their CRC-32.
class EntryDecoder
{
public:
    EntryDecoder(int method, int fd)
        : mMethod(method), mFd(fd), mCrc(crc32(0L, Z_NULL, 0)), mFinished(method == 0)
    {
        if (mMethod == Z_DEFLATED) {
            mInflating = inflateInit2(&mStream, -MAX_WBITS) == Z_OK;
            mOut.resize(1 << 18);
        }
    }
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;
    ~EntryDecoder()
    {
        if (mInflating)
            inflateEnd(&mStream);
    }

    // 0 when the method is known and the decoder could start.
    int Ready() const
    {
        if (mMethod != 0 && mMethod != Z_DEFLATED)
            return UNZ_BADZIPFILE;
        return mMethod == Z_DEFLATED && !mInflating ? UNZ_INTERNALERROR : 0;
    }
    bool Finished() const { return mFinished; }
    uLong Crc() const { return mCrc; }

    // 0, -1 for a failed write, or UNZ_CRCERROR for data that does not inflate.
    int Put(unsigned char* bytes, size_t size)
    {
        if (mMethod != Z_DEFLATED)
            return _emit(bytes, size);
        mStream.next_in = bytes;
        mStream.avail_in = static_cast<uInt>(size);
        while (mStream.avail_in > 0 && !mFinished) {
            mStream.next_out = mOut.data();
            mStream.avail_out = static_cast<uInt>(mOut.size());
            const int zerr = inflate(&mStream, Z_NO_FLUSH);
            if (zerr != Z_OK && zerr != Z_STREAM_END)
                return UNZ_CRCERROR;
            const int result = _emit(mOut.data(), mOut.size() - mStream.avail_out);
            if (result != 0)
                return result;
            mFinished = zerr == Z_STREAM_END;
        }
        return 0;
    }

private:
    int _emit(const unsigned char* bytes, size_t size)
    {
        mCrc = crc32(mCrc, bytes, static_cast<uInt>(size));
        return writeAll(mFd, reinterpret_cast<const char*>(bytes), size) ? 0 : -1;
    }

    int mMethod;
    int mFd;
    uLong mCrc;
    bool mFinished;
    bool mInflating = false;
    z_stream mStream = {};
    std::vector<unsigned char> mOut;
};

// The entry's date, read as local time, on the extracted file.
void setTimes(const std::string& path, const tm_unz& date)
{
    struct tm local = {};
    local.tm_sec = static_cast<int>(date.tm_sec);
    local.tm_min = static_cast<int>(date.tm_min);
    local.tm_hour = static_cast<int>(date.tm_hour);
    local.tm_mday = static_cast<int>(date.tm_mday);
    local.tm_mon = static_cast<int>(date.tm_mon);
    local.tm_year = static_cast<int>(date.tm_year > 1900 ? date.tm_year - 1900 : date.tm_year);
    local.tm_isdst = -1;
    const time_t when = std::mktime(&local);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Runs body; an exception goes to the error handler and gives failure instead.
template <class Body>
int guarded(int failure, Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return failure;
}

// Runs step on every entry in turn: 0 at the end of the list, else the first failure.
template <class Step>
int forEachEntry(unzFile archive, Step step)
{
    int err = unzGoToFirstFile(archive);
    while (err == UNZ_OK) {
        const int result = step();
        if (result != 0)
            return result;
        err = unzGoToNextFile(archive);
        if (err == UNZ_END_OF_LIST_OF_FILE)
            return 0;
    }
    return err;
}

}   // namespace

NUnzipFile::NUnzipFile(const std::string& archive, const std::string& password)
    : mPassword(NString(password).Data(4))
{
    try {
        mPath = NPath(archive).Data(4);
        mArchive = unzOpen64(mPath.c_str());
        mBufferSize = bufferSize(mPath);
        mBuffer = new (std::nothrow) char[static_cast<size_t>(mBufferSize)];
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
}

NUnzipFile::~NUnzipFile()
{
    if (mDirect >= 0)
        ::close(mDirect);
    delete[] mBuffer;
    if (mArchive != nullptr)
        unzClose(static_cast<unzFile>(mArchive));
}

int NUnzipFile::_currentName(std::string& name, void* data)
{
    unz_file_info64& info = *static_cast<unz_file_info64*>(data);
    unzFile archive = static_cast<unzFile>(mArchive);
    int err = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK)
        return err;
    name.assign(info.size_filename + 1, '\0');
    err = unzGetCurrentFileInfo64(archive, &info, &name[0], static_cast<uLong>(name.size()),
                                  nullptr, 0, nullptr, 0);
    if (err != UNZ_OK)
        return err;
    name.resize(info.size_filename);
    return UNZ_OK;
}

int NUnzipFile::Content(std::vector<std::string>& names)
{
    return guarded(-36, [&] {
        return forEachEntry(static_cast<unzFile>(mArchive), [&] {
            unz_file_info64 info;
            std::string name;
            const int err = _currentName(name, &info);
            if (err != UNZ_OK)
                return err;
            NPath path(name, 4);
            path.ConvertStyle(0);
            names.push_back(path.DataBOM(4));
            return 0;
        });
    });
}

bool NUnzipFile::ExistFile(const std::string& name)
{
    std::vector<std::string> entries;
    if (Content(entries) != 0)
        return false;
    const NString wanted = comparable(name);
    const std::vector<std::string> wantedParts = components(wanted.Data());
    for (const std::string& entry : entries) {
        const NString text = comparable(entry);
        if (wanted.CompareNoCase(text) == 0)
            return true;
        const std::vector<std::string> parts = components(text.Data());
        if (wantedParts.empty() || parts.size() <= wantedParts.size())
            continue;
        size_t i = 0;
        while (i < wantedParts.size() && sameComponent(wantedParts[i], parts[i]))
            ++i;
        if (i == wantedParts.size())
            return true;
    }
    return false;
}

std::string NUnzipFile::_prepareFolder(const std::string& folder)
{
    NPath path(folder);
    path.MakeDirectory();
    NFile target(path);
    if (!target.Exists())
        target.CreateFolder();
    return target.IsDirectory() ? path.Data(4) : std::string();
}

int NUnzipFile::ExtractOne(const std::string& name, const std::string& folder, bool overwrite,
                           bool withoutPath)
{
    return guarded(-36, [&] {
        const std::string target = _prepareFolder(folder);
        if (target.empty())
            return -1;
        if (!_locate(NString(name).Data(4)))
            return 2;
        return _extractCurrent(target, overwrite, withoutPath);
    });
}

// Makes the first entry of exactly that name current. minizip's own search reads the
// directory from its start on every call, which makes unpacking entry by entry quadratic.
bool NUnzipFile::_locate(const std::string& name)
{
    unzFile archive = static_cast<unzFile>(mArchive);
    if (archive == nullptr)
        return false;
    if (!mIndexed)
        _index();
    if (!mIndexUsable)
        return unzLocateFile(archive, name.c_str(), kCaseSensitive) == UNZ_OK;
    const auto found = mIndex.find(name);
    if (found == mIndex.end())
        return false;
    unz64_file_pos position = {found->second.first, found->second.second};
    return unzGoToFilePos64(archive, &position) == UNZ_OK;
}

void NUnzipFile::_index()
{
    mIndexed = true;
    unzFile archive = static_cast<unzFile>(mArchive);
    int err = unzGoToFirstFile(archive);
    while (err == UNZ_OK) {
        unz_file_info64 info;
        std::string name;
        unz64_file_pos position;
        if (_currentName(name, &info) != UNZ_OK || unzGetFilePos64(archive, &position) != UNZ_OK)
            break;
        mIndex.emplace(name, std::make_pair(static_cast<unsigned long long>(
                                                position.pos_in_zip_directory),
                                            static_cast<unsigned long long>(
                                                position.num_of_file)));
        err = unzGoToNextFile(archive);
    }
    mIndexUsable = err == UNZ_END_OF_LIST_OF_FILE;
    if (!mIndexUsable)
        mIndex.clear();
}

int NUnzipFile::Extract(const std::string& folder, bool overwrite)
{
    return guarded(-36, [&] {
        const std::string target = _prepareFolder(folder);
        if (target.empty())
            return -1;
        return forEachEntry(static_cast<unzFile>(mArchive),
                            [&] { return _extractCurrent(target, overwrite, false); });
    });
}

int NUnzipFile::ExtractOneTo(const std::string& name, const std::string& output,
                             const std::string& temporaryFolder, bool overwrite)
{
    return guarded(-36, [&] {
        if (output.empty() || output.back() == '/' || temporaryFolder.empty())
            return -1;
        if (!_locate(NString(name).Data(4)))
            return 2;
        return _extractCurrent(std::string(), overwrite, false, &output, temporaryFolder);
    });
}

int NUnzipFile::_extractCurrent(const std::string& folder, bool overwrite, bool withoutPath,
                                const std::string* exactOutput,
                                const std::string& temporaryFolder)
{
    if (mBuffer == nullptr)
        return -104;
    unz_file_info64 info;
    std::string raw;
    int err = _currentName(raw, &info);
    if (err != UNZ_OK)
        return err;
    if (escapesFolder(raw) || isSymlinkEntry(info))
        return -1;

    std::string name = raw;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!name.empty() && name.back() == '/') {
        if (exactOutput != nullptr)
            return -1;
        if (!withoutPath)
            NFile(NPath(folder + name, 4)).CreateFolder();
        return 0;
    }

    const std::string output =
        exactOutput != nullptr ? *exactOutput : folder + (withoutPath ? last : name);
    unzFile archive = static_cast<unzFile>(mArchive);
    const bool encrypted = (info.flag & kEncryptedFlag) != 0;
    int method = 0;
    int level = 0;
    // Encrypted entries are read raw and deciphered here; minizip reads the others.
    err = encrypted ? unzOpenCurrentFile2(archive, &method, &level, 1)
                    : unzOpenCurrentFile(archive);
    if (err != UNZ_OK)
        return err;
    if (!overwrite && ::access(output.c_str(), F_OK) == 0) {
        unzCloseCurrentFile(archive);
        return 0;
    }
    const bool folders = exactOutput != nullptr || (slash != std::string::npos && !withoutPath);
    PendingOutput pending(output, folders, temporaryFolder);
    if (pending.Fd() < 0) {
        unzCloseCurrentFile(archive);
        return -1;
    }
    int result = encrypted ? _copyEncrypted(pending.Fd(), &info, method)
                           : _copyPlain(pending.Fd(), &info);
    if (!pending.Close() && result == 0)
        result = -1;
    if (result != 0) {
        unzCloseCurrentFile(archive);
        return result;
    }
    setTimes(pending.Path(), info.tmu_date);
    // minizip checks the checksum of what it inflated when the entry is closed.
    result = unzCloseCurrentFile(archive);
    if (result != UNZ_OK)
        return result;
    return pending.Commit(overwrite) ? 0 : -1;
}

int NUnzipFile::_copyPlain(int fd, void* data)
{
    const unz_file_info64& info = *static_cast<unz_file_info64*>(data);
    unzFile archive = static_cast<unzFile>(mArchive);
    if (info.compression_method == 0 && info.compressed_size == info.uncompressed_size)
        return _copyStored(fd, info.crc, info.compressed_size);
    for (;;) {
        const int n = unzReadCurrentFile(archive, mBuffer, static_cast<unsigned>(mBufferSize));
        if (n <= 0)
            return n;
        if (!writeAll(fd, mBuffer, static_cast<size_t>(n)))
            return -1;
    }
}

// A stored entry is read straight from the archive in large chunks (minizip would move it
// 16 KiB at a time), and its CRC-32 checked here; a large one is checksummed by a worker
// while it is written.
int NUnzipFile::_copyStored(int fd, unsigned long crc, unsigned long long size)
{
    const unsigned long long start =
        unzGetCurrentFileZStreamPos64(static_cast<unzFile>(mArchive));
    if (mDirect < 0) {
        mDirect = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (mDirect >= 0)
            ::posix_fadvise(mDirect, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    const int in = mDirect;
    if (start == 0 || in < 0)
        return UNZ_ERRNO;
    uLong sum = crc32(0L, Z_NULL, 0);
    const size_t buffer = static_cast<size_t>(mBufferSize);
    int result = size < kChecksumBesideFrom
                     ? copyChecked(in, start, fd, size, mBuffer, buffer, sum)
                     : copyCheckedBeside(in, start, fd, size, mBuffer, buffer, sum);
    if (result == 0 && sum != crc)
        result = UNZ_CRCERROR;
    return result;
}

// Reads exactly `size` raw bytes of the current entry; false at its end or on an error.
bool NUnzipFile::_readRaw(unsigned char* bytes, int size)
{
    while (size > 0) {
        const int n = unzReadCurrentFile(static_cast<unzFile>(mArchive), bytes,
                                         static_cast<unsigned>(size));
        if (n <= 0)
            return false;
        bytes += n;
        size -= n;
    }
    return true;
}

int NUnzipFile::_copyEncrypted(int fd, void* data, int method)
{
    const unz_file_info64& info = *static_cast<unz_file_info64*>(data);
    NZipCipher cipher(mPassword);
    unsigned char header[NZipCipher::kHeaderSize];
    // With a data descriptor the check byte is the top byte of the entry's time.
    const unsigned char check = static_cast<unsigned char>(
        (info.flag & 8) != 0 ? (info.dosDate >> 8) & 0xFF : (info.crc >> 24) & 0xFF);
    if (!_readRaw(header, NZipCipher::kHeaderSize) || !cipher.ReadHeader(header, check))
        return UNZ_CRCERROR;

    EntryDecoder decoder(method, fd);
    int result = decoder.Ready();
    while (result == 0) {
        const int n = unzReadCurrentFile(static_cast<unzFile>(mArchive), mBuffer,
                                         static_cast<unsigned>(mBufferSize));
        if (n <= 0) {
            result = n;
            break;
        }
        unsigned char* bytes = reinterpret_cast<unsigned char*>(mBuffer);
        cipher.Decode(bytes, static_cast<size_t>(n));
        result = decoder.Put(bytes, static_cast<size_t>(n));
    }
    if (result == 0 && (!decoder.Finished() || decoder.Crc() != info.crc))
        result = UNZ_CRCERROR;
    return result;
}
