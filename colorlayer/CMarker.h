// CMarker.h (qorOlderLayer)
// A set of mark bits that lists use to tag their elements; operations take masks, not numbers.

#pragma once

class CMarker
{
public:
    CMarker() = default;
    CMarker(const CMarker&) = default;
    virtual ~CMarker() = default;

    virtual CMarker& operator=(CMarker& other);
    virtual int GetMark() { return mMark; }
    virtual void SetMark(int mark) { mMark = mark; }
    // True when any bit of mask is set.
    virtual bool TestBit(int mask) { return (mMark & mask) != 0; }
    virtual void MarkBit(int mask) { mMark |= mask; }
    virtual void UnmarkBit(int mask) { mMark &= ~mask; }
    virtual void CopyMarker(CMarker& other) { mMark = other.mMark; }

private:
    int mMark = 0;
};
