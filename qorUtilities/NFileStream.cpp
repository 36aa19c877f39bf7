// NFileStream.cpp (qorUtilities)
// A binary file handle over POCO's file stream buffer.

#include "NFileStream.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NFile.h"

#include <ios>

namespace {

// Wraps one heap-allocated stream buffer whose pointer doubles as the open flag: null means
// closed, and the other operations test it first. Open picks the flags for the buffer from this
// table, indexed by nstrMode, so its rows must keep the enum's order. Reads, writes and seeks then
// run inside guarded, which turns exceptions into 0.
const std::ios::openmode sIosOpenMode[] = {
    std::ios::out,
    std::ios::in,
    std::ios::in | std::ios::out,
    std::ios::in | std::ios::out | std::ios::app,
    std::ios::in | std::ios::out | std::ios::ate,
    std::ios::in | std::ios::binary,
};

const std::ios::seekdir sIosSeek[] = {std::ios::beg, std::ios::cur, std::ios::end};

const std::ios::openmode kBoth = std::ios::in | std::ios::out;

// Runs one buffer operation; failures give 0.
template <class Body>
int guarded(Body body)
{
    try {
        return body();
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return 0;
}

// A failed seek yields -1, which becomes 0 here, so callers cannot tell it from a real offset 0.
int position(std::streampos pos)
{
    return pos < 0 ? 0 : static_cast<int>(static_cast<std::streamoff>(pos));
}

}   // namespace

NFileStreamBuf::~NFileStreamBuf() = default;

NFileStream::NFileStream() = default;

NFileStream::~NFileStream()
{
    Close();
}

int NFileStream::Open(const NFile& file, nstrMode mode)
{
    Close();
    // The range check protects the table lookup below; a rejected mode still leaves any earlier
    // file closed.
    if (mode < kWrite || mode > kBinaryRead)
        return -1;
    try {
        mBuffer = new NFileStreamBuf;
        mBuffer->open(file.Path().Data(4), sIosOpenMode[mode]);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    // If the allocation itself threw, the pointer is still null from Close and deleting it does
    // nothing.
    delete mBuffer;
    mBuffer = nullptr;
    return -1;
}

int NFileStream::Read(char* buffer, int length)
{
    if (mBuffer == nullptr || buffer == nullptr || length <= 0)
        return 0;
    return guarded([&] { return mBuffer->ReadDevice(buffer, length); });
}

int NFileStream::Write(char* buffer, int length)
{
    if (mBuffer == nullptr || buffer == nullptr || length <= 0)
        return 0;
    return guarded([&] { return mBuffer->WriteDevice(buffer, length); });
}

int NFileStream::SeekOff(int offset, nstrSeek origin)
{
    if (mBuffer == nullptr || origin < kBegin || origin > kEnd)
        return 0;
    return guarded([&] { return position(mBuffer->seekoff(offset, sIosSeek[origin], kBoth)); });
}

int NFileStream::SeekPos(int pos)
{
    if (mBuffer == nullptr)
        return 0;
    return guarded([&] { return position(mBuffer->seekpos(pos, kBoth)); });
}

int NFileStream::GetEof()
{
    if (mBuffer == nullptr)
        return 0;
    return guarded([&] {
        const std::streampos here = mBuffer->seekoff(0, std::ios::cur, kBoth);
        const std::streampos end = mBuffer->seekoff(0, std::ios::end, kBoth);
        // Measuring moves the shared position, so it is put back for the next Read or Write to
        // continue where it was.
        mBuffer->seekpos(here, kBoth);
        return position(end);
    });
}

void NFileStream::Close()
{
    if (mBuffer == nullptr)
        return;
    // The destructor comes through here, and an exception leaving it would end the program.
    try {
        mBuffer->close();
    }
    catch (...) {
    }
    delete mBuffer;
    mBuffer = nullptr;
}
