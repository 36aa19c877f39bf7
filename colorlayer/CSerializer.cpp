// CSerializer.cpp (qorOlderLayer)

#include "CSerializer.h"

#include <cstdint>
#include <cstring>

namespace {

// Writes numbers as big-endian bytes at a caller's cursor and reads them back. The 16- and 32-bit
// overloads end in putBig and getBig, which reverse the bytes in memory and so count on a
// little-endian host; unsigned types pass through the signed overload of the same width. No type
// marks are stored, so a reader must ask for the same types in the same order as the writer.
template <class T>
void putBig(char** cursor, T value)
{
    // The value's bits are copied, not converted, which lets floats share this code. The short
    // 0x1234 lies in memory as 34 12 and is written as 12 34.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        (*cursor)[i] = static_cast<char>(bytes[sizeof(T) - 1 - i]);
    *cursor += sizeof(T);
}

template <class T>
T getBig(char** cursor)
{
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[sizeof(T) - 1 - i] = static_cast<unsigned char>((*cursor)[i]);
    *cursor += sizeof(T);
    // Rebuilt through memcpy, as the cursor may stand at an address not aligned for T.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

} // namespace

// Keeps the address of the caller's pointer, so that variable must outlive the serializer and
// shows each move at once.
CSerializer::CSerializer(char** cursor) : mCursor(cursor) {}

CSerializer::~CSerializer() = default;

CSerializer& CSerializer::operator<<(char value)
{
    **mCursor = value;
    ++*mCursor;
    return *this;
}

CSerializer& CSerializer::operator<<(unsigned char value) { return *this << char(value); }
CSerializer& CSerializer::operator<<(short value)
{
    putBig<int16_t>(mCursor, value);
    return *this;
}
// The cast keeps the bits: 65535 becomes -1 and is written as FF FF.
CSerializer& CSerializer::operator<<(unsigned short value) { return *this << short(value); }
CSerializer& CSerializer::operator<<(int value)
{
    putBig<int32_t>(mCursor, value);
    return *this;
}
CSerializer& CSerializer::operator<<(unsigned int value) { return *this << int(value); }
CSerializer& CSerializer::operator<<(float value)
{
    putBig<float>(mCursor, value);
    return *this;
}
CSerializer& CSerializer::operator<<(double value)
{
    putBig<double>(mCursor, value);
    return *this;
}

CSerializer& CSerializer::Write(char* src, int n)
{
    // A negative n would turn into a huge size_t, so it moves nothing, as does zero.
    if (n > 0) {
        std::memcpy(*mCursor, src, static_cast<size_t>(n));
        *mCursor += n;
    }
    return *this;
}

CSerializer& CSerializer::operator>>(char& value)
{
    value = **mCursor;
    ++*mCursor;
    return *this;
}

CSerializer& CSerializer::operator>>(unsigned char& value)
{
    char byte;
    *this >> byte;
    value = static_cast<unsigned char>(byte);
    return *this;
}

CSerializer& CSerializer::operator>>(short& value)
{
    value = getBig<int16_t>(mCursor);
    return *this;
}

CSerializer& CSerializer::operator>>(unsigned short& value)
{
    short signedValue;
    *this >> signedValue;
    // Undoes the sign: FF FF is read as -1 and becomes 65535 again.
    value = static_cast<unsigned short>(signedValue);
    return *this;
}

CSerializer& CSerializer::operator>>(int& value)
{
    value = getBig<int32_t>(mCursor);
    return *this;
}

CSerializer& CSerializer::operator>>(unsigned int& value)
{
    int signedValue;
    *this >> signedValue;
    value = static_cast<unsigned int>(signedValue);
    return *this;
}

CSerializer& CSerializer::operator>>(float& value)
{
    value = getBig<float>(mCursor);
    return *this;
}

CSerializer& CSerializer::operator>>(double& value)
{
    value = getBig<double>(mCursor);
    return *this;
}

CSerializer& CSerializer::Read(char* dst, int n)
{
    if (n > 0) {
        std::memcpy(dst, *mCursor, static_cast<size_t>(n));
        *mCursor += n;
    }
    return *this;
}

// Moves the cursor without touching the bytes, which lets a caller skip fields.
CSerializer& CSerializer::operator+=(int n)
{
    *mCursor += n;
    return *this;
}

CSerializer& CSerializer::operator-=(int n)
{
    *mCursor -= n;
    return *this;
}
