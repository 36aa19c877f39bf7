// NSerializer.h (qorUtilities)
// Writes and reads big-endian values through a caller's byte cursor, advancing it.

#pragma once

#include "NBaseObject.h"
#include "NByteOrder.h"

#include <cstring>

// Nothing is checked: the caller guarantees that every byte written or read lies inside its
// buffer. The operations are inline so that streams of small values cost no call each.
class NSerializer : public NBaseObject
{
public:
    explicit NSerializer(char** cursor) : mCursor(cursor) {}
    ~NSerializer() override {}

    NSerializer& operator<<(char value) { return _put(value); }
    NSerializer& operator<<(unsigned char value) { return _put(value); }
    NSerializer& operator<<(short value) { return _put(NByteOrder::flipBytes(value)); }
    NSerializer& operator<<(unsigned short value) { return _put(NByteOrder::flipBytes(value)); }
    NSerializer& operator<<(int value) { return _put(NByteOrder::flipBytes(value)); }
    NSerializer& operator<<(unsigned int value) { return _put(NByteOrder::flipBytes(value)); }
    NSerializer& operator<<(float value) { return _put(NByteOrder::flipBytes(value)); }
    NSerializer& operator<<(double value) { return _put(NByteOrder::flipBytes(value)); }

    NSerializer& operator>>(char& value) { return _get(value); }
    NSerializer& operator>>(unsigned char& value) { return _get(value); }
    NSerializer& operator>>(short& value) { return _getFlipped(value); }
    NSerializer& operator>>(unsigned short& value) { return _getFlipped(value); }
    NSerializer& operator>>(int& value) { return _getFlipped(value); }
    NSerializer& operator>>(unsigned int& value) { return _getFlipped(value); }
    NSerializer& operator>>(float& value) { return _getFlipped(value); }
    NSerializer& operator>>(double& value) { return _getFlipped(value); }

    void Write(const void* source, unsigned int count);
    void Read(void* destination, unsigned int count);

    NSerializer& operator+=(unsigned int count) { *mCursor += count; return *this; }
    NSerializer& operator-=(unsigned int count) { *mCursor -= count; return *this; }

private:
    template <class T> NSerializer& _put(T value);
    template <class T> NSerializer& _get(T& value);
    template <class T> NSerializer& _getFlipped(T& value);

    char** mCursor;
};

template <class T>
inline NSerializer& NSerializer::_put(T value)
{
    std::memcpy(*mCursor, &value, sizeof(T));
    *mCursor += sizeof(T);
    return *this;
}

template <class T>
inline NSerializer& NSerializer::_get(T& value)
{
    std::memcpy(&value, *mCursor, sizeof(T));
    *mCursor += sizeof(T);
    return *this;
}

template <class T>
inline NSerializer& NSerializer::_getFlipped(T& value)
{
    T stored;
    _get(stored);
    value = NByteOrder::flipBytes(stored);
    return *this;
}
