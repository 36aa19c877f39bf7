// CListIterator.h (qorOlderLayer)
// Forward and backward cursor over a CList; current -1 is before the first item, -2 past the
// end.

#pragma once

class CList;

class CListIterator
{
public:
    CListIterator(CList* list, int index);
    ~CListIterator();

    void ResetTo(int index);
    void CalcNextIndex();
    void CalcPreviousIndex();
    bool Next(char* dst);
    char* PtrToNext();
    bool Previous(char* dst);
    char* PtrToPrevious();
    bool Current(char* dst);
    char* PtrToCurrent();

protected:
    void _stepForward();

    CList* mList;
    int mCurrent = -1;
    int mNext = -2;
};
