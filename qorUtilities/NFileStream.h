// NFileStream.h (qorUtilities)
// A binary file handle: open in one of six modes, read and write runs of bytes straight to
// the descriptor, seek, ask for the end, close.

#pragma once

#include "NBaseObject.h"

#include <Poco/FileStream.h>

class NFile;

// POCO's file stream buffer with its device operations reachable by NFileStream.
class NFileStreamBuf : public Poco::FileStreamBuf
{
public:
    NFileStreamBuf() = default;
    ~NFileStreamBuf() override;

    int ReadDevice(char* buffer, int length) { return readFromDevice(buffer, length); }
    int WriteDevice(const char* buffer, int length) { return writeToDevice(buffer, length); }
};

// Contract:
// - Mode 0 (write) creates a missing file but never truncates one: to replace a whole file,
//   remove it first (NFile::Remove(false)) or write it and then cut it to size.
// - New files get 0666 less the umask.
// - Open on an open stream closes it first. A failed Open gives -1 and leaves it closed.
// - Every other operation on a closed stream, or one that fails, gives 0; library exceptions
//   go to the error handler, others are dropped.
// - Positions and sizes are 32-bit: files of 2 GiB and more are not addressed correctly.
class NFileStream : public NBaseObject
{
public:
    enum nstrMode { kWrite = 0, kRead = 1, kReadWrite = 2, kAppend = 3, kAtEnd = 4,
                    kBinaryRead = 5 };
    enum nstrSeek { kBegin = 0, kCurrent = 1, kEnd = 2 };

    NFileStream();
    NFileStream(const NFileStream&) = delete;
    NFileStream& operator=(const NFileStream&) = delete;
    ~NFileStream() override;

    int Open(const NFile& file, nstrMode mode);
    int Read(char* buffer, int length);
    int Write(char* buffer, int length);
    int SeekOff(int offset, nstrSeek origin);
    int SeekPos(int position);
    int GetEof();
    void Close();

private:
    NFileStreamBuf* mBuffer = nullptr;
};
