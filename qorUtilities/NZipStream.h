// NZipStream.h (qorUtilities)
// The archive file under minizip's writer: small writes (headers, minizip's 64 KiB data
// flushes) are gathered into large blocks, each written at its offset with one call.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct zlib_filefunc64_def_s;

// Contract:
// - Reads, seeks, positions and the bytes on the file equal those of a plain file: a read, a
//   seek from the end and Flush first write what is gathered.
// - A failed write is kept: later writes answer 0 and Flush and Close answer false, so minizip
//   sees the failure at its next write or close.
// - A stream that keeps the original (an existing archive being added to) saves the bytes it
//   is about to overwrite; when anything failed, Close puts them back and the file's length
//   with them, so the archive is left as it was.
class NZipStream
{
public:
    // The minizip file functions over streams of this class. When `opened` is not null, the
    // stream opened through them is stored there (and cleared when it is closed).
    static void Functions(zlib_filefunc64_def_s& functions, NZipStream** opened);

    NZipStream(int fd, bool keepOriginal);
    NZipStream(const NZipStream&) = delete;
    NZipStream& operator=(const NZipStream&) = delete;
    ~NZipStream();

    size_t Write(const void* bytes, size_t size);
    size_t Read(void* bytes, size_t size);
    uint64_t Tell() const { return mPosition; }
    // 0, or -1 for a position that cannot be reached.
    long Seek(int64_t offset, int origin);
    // Writes what is gathered; false after a failed write.
    bool Flush();
    // Flushes and closes the file; false when anything failed.
    bool Close();
    bool Failed() const { return mFailed; }
    // The system's reason (an errno value) for the first failure; 0 when none is known.
    int Error() const { return mError; }
    int Descriptor() const { return mFd; }

private:
    bool _save(uint64_t offset);
    void _restore();

    int mFd;
    uint64_t mPosition = 0;
    // Gathered bytes, to be written at mOffset.
    std::vector<char> mBlock;
    uint64_t mOffset = 0;
    bool mFailed = false;
    int mError = 0;
    // The original length, and its bytes from mSavedFrom on, while the original is kept.
    bool mKeepOriginal = false;
    uint64_t mOriginalSize = 0;
    uint64_t mSavedFrom = 0;
    std::vector<char> mSaved;
};
