// NZipFile.h (qorUtilities)
// Writes zip archives over minizip: one file, or a folder tree with names relative to the
// folder that holds it.

#pragma once

#include "NBaseObject.h"

#include <cstddef>
#include <string>

class NZipCipher;
class NZipStream;

// Contract:
// - Never throws; results are 0, -1 (a file could not be read or written), -36 (an exception
//   was caught), -104 (no buffer) or minizip's own negative codes.
// - A folder's symbolic links are packed as what they name, under the link's own name: a file,
//   or the files of a folder. A dangling link, or one leading back to a folder being walked,
//   is reported to the error handler and fails the addition with -1.
// - An archive this object created and could not complete when closing is removed, and the
//   failure is reported to the error handler.
// - Never changes the process's current folder.
// - Entries with a password use the traditional encryption with the file's CRC-32 in the
//   header, which every unzip program checks.
// - Names beyond ASCII are written as UTF-8 and flagged so (general purpose bit 11), in entries
//   made by Unix with the file's mode; plain ASCII entries keep minizip's defaults.
class NZipFile : public NBaseObject
{
public:
    // Adds to an existing archive when `append` is true and the file exists; otherwise
    // creates a new one. A failure leaves a null handle.
    NZipFile(const std::string& archive, const std::string& password, bool append);
    NZipFile(const NZipFile&) = delete;
    NZipFile& operator=(const NZipFile&) = delete;
    ~NZipFile() override;

    // A file, or every file of a folder written as a folder path. Level 0 stores, 1 to 9
    // (-1 the default) deflate.
    virtual int Add(const std::string& path, int level);

    // Completes the archive now rather than when destroyed: 0, or minizip's error (the
    // failure is reported as when destroyed).
    int Close();
    // The system's reason (an errno value) for the last failed write, open or close; 0 when
    // none is known.
    int Error() const { return mError; }

private:
    struct Walk;

    int _finished(int result);
    int _addFolder(const std::string& folder, const std::string& prefix, Walk& walk);
    int _addLinked(const std::string& path, const std::string& name, Walk& walk);
    int _addEntry(const std::string& path, const std::string& name, int level);
    int _writeEncrypted(int fd, int level, unsigned long crc);
    int _writeCiphered(NZipCipher& cipher, unsigned char* bytes, size_t size);
    int _closeArchive();

    void* mArchive = nullptr;
    // The archive's path; when this object created it as a plain file (rather than adding to
    // it), that file's device and inode.
    std::string mPath;
    bool mCreated = false;
    unsigned long long mDevice = 0;
    unsigned long long mInode = 0;
    std::string mPassword;
    int mBufferSize = 1 << 20;
    char* mBuffer = nullptr;
    // The archive file while it is open; minizip owns it.
    NZipStream* mStream = nullptr;
    int mError = 0;
};
