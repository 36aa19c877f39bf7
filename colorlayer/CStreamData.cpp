// CStreamData.cpp (qorOlderLayer)

#include "CStreamData.h"

#include "CSerializer.h"

#include <cstring>

namespace {

// Walks and fills a caller's buffer made of a 4-byte header and packed fields: type byte, name
// length byte, name, 4-byte data size, data. The object keeps only a marker and a length, so each
// call must be given the buffer they describe. Reads, writes and searches that fail leave the
// marker where it was.
const long kHeaderBytes = 4;

} // namespace

CStreamData::CStreamData() = default;

CStreamData::CStreamData(long length) : mLength(length) {}

CStreamData::~CStreamData() = default;

void CStreamData::SetMarkerAtStart()
{
    mMarker = kHeaderBytes;
}

void CStreamData::SetMarkerAtEnd()
{
    mMarker = mLength;
}

bool CStreamData::SetMarkerOffset(long offset, char mode, char* stream)
{
    const long old = mMarker;
    // Mode 1 counts from behind the header, so offset 10 gives marker 14; mode 2 counts from the
    // marker. Other modes only check the present position. Standing exactly at the length is
    // allowed.
    if (mode == 1)
        mMarker = kHeaderBytes + offset;
    else if (mode == 2)
        mMarker += offset;
    if (mMarker > mLength || mMarker < 0) {
        mMarker = old;
        return false;
    }
    return true;
}

// Size of the whole field at offset at, or -1 when any of it lies past the length.
long CStreamData::_fieldSizeAt(long at, char* stream)
{
    if (at < 0 || at + 2 > mLength)
        return -1;
    const long n = static_cast<unsigned char>(stream[at + 1]);
    // The name and the size value must lie inside the length before the size can be read.
    if (at + 6 + n > mLength)
        return -1;
    char* cursor = stream + at + 2 + n;
    unsigned int m;
    CSerializer(&cursor) >> m;
    // A 3-byte name with 10 data bytes gives 19; at offset 4 that fits a length of 23, but 22
    // gives -1.
    const long size = 6 + n + static_cast<long>(m);
    return at + size > mLength ? -1 : size;
}

bool CStreamData::SetMarkerFieldOffset(long k, char mode, char* stream)
{
    const long old = mMarker;
    if (mode == 1)
        mMarker = kHeaderBytes;
    for (long i = 0; i < k; ++i) {
        const long size = _fieldSizeAt(mMarker, stream);
        if (size < 0) {
            mMarker = old;
            return false;
        }
        mMarker += size;
    }
    return true;
}

// Leaves the marker on the matching field's type byte, ready for ReadFieldFromStream. Unless mode
// is 1 the field at the marker is tested too, so finding a further duplicate means stepping over
// the current one first.
bool CStreamData::SetMarkerFieldName(unsigned char* name, char mode, char* stream)
{
    const long old = mMarker;
    if (mode == 1)
        mMarker = kHeaderBytes;
    for (long size = _fieldSizeAt(mMarker, stream); size >= 0;
         mMarker += size, size = _fieldSizeAt(mMarker, stream)) {
        const unsigned char* fieldName = reinterpret_cast<unsigned char*>(stream + mMarker + 1);
        if (fieldName[0] == name[0] && std::memcmp(fieldName + 1, name + 1, name[0]) == 0)
            return true;
    }
    mMarker = old;
    return false;
}

long CStreamData::GetMarker()
{
    return mMarker;
}

void CStreamData::SetLength(long length)
{
    mLength = length;
}

long CStreamData::GetLength()
{
    return mLength;
}

bool CStreamData::AtEnd()
{
    return mMarker >= mLength;
}

long CStreamData::GetHeaderStreamSize()
{
    return kHeaderBytes;
}

long CStreamData::GetFieldStreamSize(unsigned char* name, long m)
{
    return m + name[0] + 6;
}

char* CStreamData::ReadDataFromStream(unsigned int m, char* stream)
{
    if (mMarker < 0 || mMarker + static_cast<long>(m) > mLength)
        return nullptr;
    char* data = stream + mMarker;
    mMarker += m;
    return data;
}

// Returns the data's place inside the stream, not a copy, and moves the marker past it. The name
// keeps its length byte and gets no closing zero, so its buffer needs up to 256 bytes.
char* CStreamData::ReadFieldFromStream(unsigned char* type, unsigned char* name, unsigned int* m,
                                       char* stream)
{
    const long size = _fieldSizeAt(mMarker, stream);
    if (size < 0)
        return nullptr;
    char* cursor = stream + mMarker;
    CSerializer in(&cursor);
    in >> *type >> name[0];
    in.Read(reinterpret_cast<char*>(name + 1), name[0]);
    in >> *m;
    mMarker += size;
    return cursor;
}

// Records the end of the latest write, header included: a first field with a 2-byte name and 5
// data bytes stores 4 + 13 = 17. Writing after moving the marker back can therefore lower the
// value.
void CStreamData::_writeHeader(char* stream)
{
    char* cursor = stream;
    CSerializer(&cursor) << static_cast<unsigned int>(mMarker);
}

char* CStreamData::WriteDataToStream(unsigned int m, char* stream)
{
    if (mMarker < kHeaderBytes || mMarker + static_cast<long>(m) > mLength)
        return nullptr;
    char* data = stream + mMarker;
    mMarker += m;
    _writeHeader(stream);
    return data;
}

// Writes all but the data; the caller fills m bytes at the returned pointer.
char* CStreamData::WriteFieldToStream(unsigned char type, unsigned char* name, unsigned int m,
                                      char* stream)
{
    const long n = name[0];
    if (mMarker < kHeaderBytes || mMarker + n + static_cast<long>(m) + 6 > mLength)
        return nullptr;
    char* cursor = stream + mMarker;
    CSerializer out(&cursor);
    out << type;
    out.Write(reinterpret_cast<char*>(name), static_cast<int>(n + 1));
    out << m;
    mMarker += n + m + 6;
    _writeHeader(stream);
    return cursor;
}

long CStreamData::CountFields(long length, char* stream)
{
    // A separate walker leaves other objects' markers alone; counting stops at the first field
    // that does not fit.
    CStreamData walk(length);
    unsigned char type;
    unsigned char name[256];
    unsigned int m;
    long count = 0;
    while (!walk.AtEnd() && walk.ReadFieldFromStream(&type, name, &m, stream) != nullptr)
        ++count;
    return count;
}
