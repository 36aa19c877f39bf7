// URecordCursor.h (qorColor)
// A cursor over the bytes of one older binary record: big-endian numbers through NSerializer,
// Pascal and text fields within their width, and no read past the bytes it was given.

#pragma once

#include "NException.h"
#include "NSerializer.h"
#include "NString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class URecordCursor
{
public:
    URecordCursor(const char* data, size_t length)
        : mStart(data), mPosition(const_cast<char*>(data)), mLength(data != nullptr ? length : 0)
    {
    }

    size_t Used() const { return static_cast<size_t>(mPosition - mStart); }
    size_t Left() const { return mLength - Used(); }
    const char* Here() const { return mPosition; }

    // Throws when fewer than count bytes remain.
    void Need(size_t count, const char* field) const
    {
        if (count > Left())
            throw QorDataFormatException("Record field runs past its block", field);
    }

    template <class T> T Number(const char* field)
    {
        Need(sizeof(T), field);
        T value;
        NSerializer(&mPosition) >> value;
        return value;
    }

    int Int(const char* field) { return Number<int>(field); }
    short Short(const char* field) { return Number<short>(field); }
    unsigned short UShort(const char* field) { return Number<unsigned short>(field); }
    double Double(const char* field) { return Number<double>(field); }
    signed char SignedByte(const char* field) { return static_cast<signed char>(Byte(field)); }
    unsigned char Byte(const char* field) { return Number<unsigned char>(field); }

    void Skip(size_t count, const char* field)
    {
        Need(count, field);
        mPosition += count;
    }

    // A Pascal string in a field of `width` bytes; a length byte past the field is cut to it.
    NString Pascal(size_t width, const char* field)
    {
        Need(width, field);
        const size_t length = static_cast<unsigned char>(mPosition[0]);
        NString text;
        text.Assignn(mPosition + 1, length < width ? length : width - 1, 0);
        mPosition += width;
        return text;
    }

    // Text up to its first NUL within a field of `width` bytes.
    NString Text(size_t width, const char* field)
    {
        Need(width, field);
        const void* nul = std::memchr(mPosition, 0, width);
        const size_t length = nul != nullptr ? static_cast<const char*>(nul) - mPosition : width;
        NString text;
        text.Assignn(mPosition, length, 0);
        mPosition += width;
        return text;
    }

private:
    const char* mStart;
    char* mPosition;
    size_t mLength;
};
