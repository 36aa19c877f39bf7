// CLockedListIterator.h (qorOlderLayer)
// A CListIterator that keeps its list locked for its whole life.

#pragma once

#include "CListIterator.h"

class CLockedListIterator : public CListIterator
{
public:
    CLockedListIterator(CList* list, int index);
    ~CLockedListIterator();
};
