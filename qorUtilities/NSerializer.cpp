// NSerializer.cpp (qorUtilities)

#include "NSerializer.h"

#include "NException.h"

#include <cstring>
#include <limits>
#include <string>

// Copies raw blocks through the caller's cursor, without the byte flipping of the typed operators.
// The bounds check comes before the copy, so a throw leaves both cursor and data untouched.
void NSerializer::Write(const void* source, unsigned int count)
{
    _check(count);
    if (count > 0)
        std::memcpy(*mCursor, source, count);
    *mCursor += count;
}

void NSerializer::Read(void* destination, unsigned int count)
{
    _check(count);
    if (count > 0)
        std::memcpy(destination, *mCursor, count);
    *mCursor += count;
}

size_t NSerializer::Remaining() const
{
    if (!mEnd)
        return std::numeric_limits<size_t>::max();
    // A cursor already past the end gives 0, not a negative difference wrapped to a huge count.
    return *mCursor < mEnd ? size_t(mEnd - *mCursor) : 0;
}

void NSerializer::_throwPastEnd(size_t count) const
{
    throw QorRangeException("serializer: " + std::to_string(count) + " bytes past the end ("
                            + std::to_string(Remaining()) + " left)");
}
