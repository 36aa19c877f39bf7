// CLockedListIterator.cpp (qorOlderLayer)

#include "CLockedListIterator.h"

#include "CList.h"

CLockedListIterator::CLockedListIterator(CList* list, int index) : CListIterator(list, index)
{
    mList->Lock();
}

CLockedListIterator::~CLockedListIterator()
{
    // An Empty or DisposeList in between has already cleared the lock.
    if (mList->IsLocked())
        mList->Unlock();
}
