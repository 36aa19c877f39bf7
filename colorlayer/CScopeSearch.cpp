// CScopeSearch.cpp (qorOlderLayer)

#include "CScopeSearch.h"

// Scans a caller's buffer from a marker and reports the offsets of both ends of the next scope. A
// hit leaves the marker just past the closing character, so repeated calls step through the
// scopes; a miss leaves it at the end. The buffer is not copied and must outlive the searches, and
// setting a new one does not reset the marker.
CScopeSearch::CScopeSearch()
{
    InitScopeSearch();
}

CScopeSearch::~CScopeSearch() = default;

void CScopeSearch::InitScopeSearch()
{
    mBuffer = nullptr;
    mLength = 0;
    mMarker = 0;
    mOpening = 0;
    mClosing = 0;
}

void CScopeSearch::SetBuffer(char* buffer, int length)
{
    mBuffer = buffer;
    mLength = length;
}

void CScopeSearch::SetScopeChars(char opening, char closing)
{
    // Both sides of the later comparisons are unsigned, so characters above 127 match too.
    mOpening = static_cast<unsigned char>(opening);
    mClosing = static_cast<unsigned char>(closing);
}

void CScopeSearch::SetMarker(int offset)
{
    mMarker = offset;
}

bool CScopeSearch::SearchFromMarker(int* first, int* last)
{
    return mOpening == mClosing ? SearchEqualChars(first, last)
                                : SearchDifferentChars(first, last);
}

bool CScopeSearch::SearchEqualChars(int* first, int* second)
{
    if (mMarker < 0 || mMarker >= mLength)
        return false;
    bool opened = false;
    for (int i = mMarker; i < mLength; ++i) {
        if (static_cast<unsigned char>(mBuffer[i]) != mOpening)
            continue;
        // *first is written before a partner is found, so the offsets count only when the result
        // is true.
        if (!opened) {
            *first = i;
            opened = true;
        }
        else {
            *second = i;
            mMarker = i + 1;
            return true;
        }
    }
    mMarker = mLength;
    return false;
}

bool CScopeSearch::SearchDifferentChars(int* first, int* last)
{
    if (mMarker < 0 || mMarker >= mLength)
        return false;
    int opened = 0;
    int closed = 0;
    for (int i = mMarker; i < mLength; ++i) {
        const unsigned char byte = static_cast<unsigned char>(mBuffer[i]);
        if (byte == mOpening) {
            // Only the outermost opening sets *first. In "(a(b)c)" the openings at 0 and 2 make
            // opened 2, the closing at 4 makes closed 1, and the one at 6 makes them equal: the
            // scope is 0 to 6.
            if (opened++ == 0)
                *first = i;
        }
        else if (byte == mClosing && ++closed == opened) {
            *last = i;
            mMarker = i + 1;
            return true;
        }
    }
    mMarker = mLength;
    return false;
}
