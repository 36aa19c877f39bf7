// CListIterator.cpp (qorOlderLayer)

#include "CListIterator.h"

#include "CList.h"

// Steps through a CList by index and reads items through the list, keeping only the present and
// the next index. Next and Previous move first and then read, so a walk begun at -1 delivers item
// 0 first. The pointer forms give null unless the list is locked. The list must outlive the
// iterator.
CListIterator::CListIterator(CList* list, int index) : mList(list)
{
    ResetTo(index);
}

CListIterator::~CListIterator() = default;

void CListIterator::ResetTo(int index)
{
    const int count = mList->CountItems();
    if (index == -2 || index >= count) {
        mCurrent = -2;
        mNext = -2;
        return;
    }
    mCurrent = index < 0 ? -1 : index;
    mNext = mCurrent + 1;
    if (mNext >= count)
        mNext = -2;
}

// Recomputes mNext without moving, which matters after the list has grown or shrunk.
void CListIterator::CalcNextIndex()
{
    if (mCurrent == -2) {
        mNext = -2;
        return;
    }
    mNext = mCurrent + 1;
    if (mNext >= mList->CountItems())
        mNext = -2;
}

void CListIterator::_stepForward()
{
    mCurrent = mNext;
    if (mNext != -2) {
        mNext = mNext + 1;
        if (mNext >= mList->CountItems())
            mNext = -2;
    }
}

// From past the end it steps to the last item, so a backward walk can start at -2; from item 0 it
// goes to -1 and stays there.
void CListIterator::CalcPreviousIndex()
{
    if (mCurrent == -2)
        mCurrent = mList->CountItems() - 1;
    else if (mCurrent != -1)
        --mCurrent;
    mNext = mCurrent + 1;
    if (mNext >= mList->CountItems())
        mNext = -2;
}

bool CListIterator::Next(char* dst)
{
    _stepForward();
    return mList->GetItem(mCurrent, dst);
}

char* CListIterator::PtrToNext()
{
    _stepForward();
    return mList->GetItemPtr(mCurrent);
}

bool CListIterator::Previous(char* dst)
{
    CalcPreviousIndex();
    return mList->GetItem(mCurrent, dst);
}

char* CListIterator::PtrToPrevious()
{
    CalcPreviousIndex();
    return mList->GetItemPtr(mCurrent);
}

bool CListIterator::Current(char* dst)
{
    return mList->GetItem(mCurrent, dst);
}

char* CListIterator::PtrToCurrent()
{
    return mList->GetItemPtr(mCurrent);
}
