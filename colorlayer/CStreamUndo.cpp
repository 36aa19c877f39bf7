// CStreamUndo.cpp (qorOlderLayer)

#include "CStreamUndo.h"

#include "CFIFO.h"
#include "CLockedListIterator.h"
#include "CMemoryController.h"

#include <cstring>

namespace
{
// Returned by _exchange when the receiving history refuses the current state; AddUndo and AddRedo
// instead pass on the code of InsertItem.
const short kNoMemory = -108;
}

CStreamUndo::CStreamUndo(CMemoryController* controller)
{
    InitUndo(controller, -1);
}

CStreamUndo::CStreamUndo(CMemoryController* controller, int limit)
{
    InitUndo(controller, limit);
}

CStreamUndo::~CStreamUndo()
{
    DisposeUndo();
}

// The items are the addresses of the states, not their bytes. Both history pointers are
// overwritten here, so DisposeUndo has to come before any second call.
void CStreamUndo::InitUndo(CMemoryController* controller, int limit)
{
    mController = controller;
    mUndo = new CFIFO(controller, sizeof(char*), limit);
    mRedo = new CFIFO(controller, sizeof(char*), limit);
}

void CStreamUndo::DisposeUndo()
{
    // Both histories are made and deleted together, so mUndo alone shows whether anything is left
    // to dispose. This lets the destructor run after an explicit DisposeUndo.
    if (mUndo == nullptr)
        return;
    Empty();
    delete mUndo;
    delete mRedo;
    mUndo = nullptr;
    mRedo = nullptr;
}

CMemoryController* CStreamUndo::GetMemoryController()
{
    return mController;
}

bool CStreamUndo::CanUndo()
{
    return mUndo->CountItems() > 0;
}

bool CStreamUndo::CanRedo()
{
    return mRedo->CountItems() > 0;
}

// Inserts block as the newest state; a state dropped from a full history is released.
short CStreamUndo::_insert(CFIFO* history, char* block)
{
    // Starts null so that an insertion that pushes nothing out is told apart from one that does.
    char* dropped = nullptr;
    const short result = history->InsertItem(reinterpret_cast<char*>(&block),
                                             reinterpret_cast<char*>(&dropped));
    if (dropped != nullptr)
        mController->Release(dropped);
    return result;
}

short CStreamUndo::AddUndo(char* block, unsigned char clearRedo)
{
    const short result = _insert(mUndo, block);
    if (clearRedo != 0)
        EmptyRedo();
    return result;
}

short CStreamUndo::AddRedo(char* block)
{
    return _insert(mRedo, block);
}

bool CStreamUndo::_remove(CFIFO* history)
{
    char* block = nullptr;
    if (!history->ExtractItem(reinterpret_cast<char*>(&block)))
        return false;
    mController->Release(block);
    return true;
}

bool CStreamUndo::RemoveUndo()
{
    return _remove(mUndo);
}

bool CStreamUndo::RemoveRedo()
{
    return _remove(mRedo);
}

// Room in `to` is reserved before anything moves, so a refusal (or a throwing controller)
// leaves both histories as they were and current with the caller.
short CStreamUndo::_exchange(CFIFO* from, CFIFO* to, char* current, char** restored)
{
    *restored = nullptr;
    char* state = nullptr;
    if (!from->GetItem(0, reinterpret_cast<char*>(&state)))
        return 0;
    if (to->AllocateItems(1) != 0)
        return kNoMemory;
    from->ExtractItem(reinterpret_cast<char*>(&state));
    if (_insert(to, current) != 0) {
        // Puts the state back as the newest one. Its slot was freed by the extraction just above,
        // so no dropped state is asked for.
        from->InsertItem(reinterpret_cast<char*>(&state), nullptr);
        return kNoMemory;
    }
    *restored = state;
    return 0;
}

// With undo states A and B (newest) and current C, the call hands out B, leaving A to undo and C
// to redo. B then belongs to the caller.
short CStreamUndo::DoUndo(char* current, char** restored)
{
    return _exchange(mUndo, mRedo, current, restored);
}

short CStreamUndo::DoRedo(char* current, char** restored)
{
    return _exchange(mRedo, mUndo, current, restored);
}

void CStreamUndo::_empty(CFIFO* history)
{
    {
        // The inner block ends the iterator's life before Empty changes the list it walks.
        CLockedListIterator walk(history, -1);
        for (char* item = walk.PtrToNext(); item != nullptr; item = walk.PtrToNext()) {
            char* block;
            std::memcpy(&block, item, sizeof block);
            // Until history->Empty() below, the list still holds the addresses of released blocks,
            // so nothing may read its items in between.
            mController->Release(block);
        }
    }
    history->Empty();
}

void CStreamUndo::EmptyUndo()
{
    _empty(mUndo);
}

void CStreamUndo::EmptyRedo()
{
    _empty(mRedo);
}

void CStreamUndo::Empty()
{
    EmptyUndo();
    EmptyRedo();
}
