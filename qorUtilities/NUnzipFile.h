// NUnzipFile.h (qorUtilities)
// Reads zip archives over minizip: lists entries, tests names, extracts into a folder.

#pragma once

#include "NBaseObject.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Contract:
// - Never throws; results are 0, -1 (a file could not be written, or an entry that would land
//   outside the folder: absolute, a drive letter, a ".." component, or a symbolic link),
//   2 (ExtractOne: no such entry), -36 (an exception was caught), -104 (no buffer) or
//   minizip's own negative codes.
// - Never changes the process's current folder.
// - An entry is written under a temporary name beside its own (ExtractOneTo: in the folder it
//   is given) and takes its name only once
//   it checked out: a failed entry leaves nothing behind, and the file that was there stays.
// - ExtractOne finds its entry by exact name; ExistFile compares without case.
class NUnzipFile : public NBaseObject
{
public:
    NUnzipFile(const std::string& archive, const std::string& password);
    NUnzipFile(const NUnzipFile&) = delete;
    NUnzipFile& operator=(const NUnzipFile&) = delete;
    ~NUnzipFile() override;

    // Appends every entry name, UTF-8 with its byte-order mark, in archive order.
    virtual int Content(std::vector<std::string>& names);
    // True for an entry of that name, or when the name's components lead a deeper entry.
    virtual bool ExistFile(const std::string& name);
    virtual int ExtractOne(const std::string& name, const std::string& folder, bool overwrite,
                           bool withoutPath);
    // The entry of exactly `name` as the file `output` (UTF-8, no byte-order mark): written
    // under a temporary name in `temporaryFolder`, which must be on the same volume, and
    // renamed straight to `output`; missing folders of both are made. Codes as ExtractOne;
    // a folder entry gives -1.
    virtual int ExtractOneTo(const std::string& name, const std::string& output,
                             const std::string& temporaryFolder, bool overwrite);
    // Every entry with its path; the first non-zero entry result ends it and is returned.
    virtual int Extract(const std::string& folder, bool overwrite);

private:
    // Into `folder`, or as `exactOutput` through `temporaryFolder` when it is given.
    int _extractCurrent(const std::string& folder, bool overwrite, bool withoutPath,
                        const std::string* exactOutput = nullptr,
                        const std::string& temporaryFolder = std::string());
    int _currentName(std::string& name, void* info);
    int _copyPlain(int fd, void* info);
    int _copyStored(int fd, unsigned long crc, unsigned long long size);
    int _copyEncrypted(int fd, void* info, int method);
    bool _readRaw(unsigned char* bytes, int size);
    bool _locate(const std::string& name);
    void _index();
    static std::string _prepareFolder(const std::string& folder);

    void* mArchive = nullptr;
    std::string mPath;
    // The archive opened once more for reading stored entries straight, on first need.
    int mDirect = -1;
    std::string mPassword;
    int mBufferSize = 4194304;
    char* mBuffer = nullptr;
    // Where each entry name first occurs in the directory (minizip's position pair), made on
    // the first search; searches fall back to minizip's own when the directory cannot be read.
    std::unordered_map<std::string, std::pair<unsigned long long, unsigned long long>> mIndex;
    bool mIndexed = false;
    bool mIndexUsable = false;
};
