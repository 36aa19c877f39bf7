// NSerializer.h (qorUtilities)
// Writes and reads big-endian values through a caller's byte cursor, advancing it.

#pragma once

#include "NBaseObject.h"
#include "NByteOrder.h"

#include <cstddef>
#include <cstring>

// Without an end nothing is checked: the caller guarantees that every byte written or read lies
// inside its buffer. With an end, a value, block or skip that would pass it throws
// QorRangeException and leaves the cursor where it was. The operations are inline so that
// streams of small values cost no call each.
class NSerializer : public NBaseObject
{
public:
    explicit NSerializer(char** cursor) : mCursor(cursor) {}
    NSerializer(char** cursor, const char* end) : mCursor(cursor), mEnd(end) {}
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

    NSerializer& operator+=(unsigned int count) { _check(count); *mCursor += count; return *this; }
    NSerializer& operator-=(unsigned int count) { *mCursor -= count; return *this; }

    // Bytes left before the end; the largest count without one.
    size_t Remaining() const;

private:
    void _check(size_t count) const
    {
        if (mEnd && (*mCursor > mEnd || size_t(mEnd - *mCursor) < count))
            _throwPastEnd(count);
    }
    [[noreturn]] void _throwPastEnd(size_t count) const;

    template <class T> NSerializer& _put(T value);
    template <class T> NSerializer& _get(T& value);
    template <class T> NSerializer& _getFlipped(T& value);

    char** mCursor;
    const char* mEnd = nullptr;
};

template <class T>
inline NSerializer& NSerializer::_put(T value)
{
    _check(sizeof(T));
    std::memcpy(*mCursor, &value, sizeof(T));
    *mCursor += sizeof(T);
    return *this;
}

template <class T>
inline NSerializer& NSerializer::_get(T& value)
{
    _check(sizeof(T));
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
