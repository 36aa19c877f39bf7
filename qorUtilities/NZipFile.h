// NZipFile.h (qorUtilities)
// Writes zip archives over minizip: one file, or a folder tree with names relative to the
// folder that holds it.

#pragma once

#include "NBaseObject.h"

#include <cstddef>
#include <string>

class NFile;
class NZipCipher;
class NZipStream;

// Contract:
// - Never throws; results are 0, -1 (a file could not be read or written), -36 (an exception
//   was caught), -104 (no buffer) or minizip's own negative codes.
// - Never changes the process's current folder.
// - Entries with a password use the traditional encryption with the file's CRC-32 in the
//   header, which every unzip program checks.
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

private:
    struct Walk;

    int _finished(int result);
    int _addEntry(const std::string& path, const std::string& name, int level);
    int _writeEncrypted(int fd, int level, unsigned long crc);
    int _writeCiphered(NZipCipher& cipher, unsigned char* bytes, size_t size);
    static int _addFromWalk(const NFile& file, void* walk);

    void* mArchive = nullptr;
    std::string mPassword;
    int mBufferSize = 1 << 20;
    char* mBuffer = nullptr;
    // The archive file while it is open; minizip owns it.
    NZipStream* mStream = nullptr;
};
