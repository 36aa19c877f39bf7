// CStreamUndo.h (qorOlderLayer)
// Undo and redo histories of streamed states: each state is a block of the memory controller,
// owned by the store while it is in a history.

#pragma once

class CFIFO;
class CMemoryController;

class CStreamUndo
{
public:
    explicit CStreamUndo(CMemoryController* controller);
    CStreamUndo(CMemoryController* controller, int limit);
    CStreamUndo(const CStreamUndo&) = delete;
    CStreamUndo& operator=(const CStreamUndo&) = delete;

    virtual ~CStreamUndo();
    virtual CMemoryController* GetMemoryController();
    virtual bool CanUndo();
    virtual bool CanRedo();
    // A state the history refuses (-108) stays the caller's.
    virtual short AddUndo(char* block, unsigned char clearRedo);
    virtual short AddRedo(char* block);
    virtual bool RemoveUndo();
    virtual bool RemoveRedo();
    // Hands out the newest undo (redo) state in *restored and keeps current as the newest redo
    // (undo) state. *restored is null when there is nothing to undo (redo), and also when the
    // other history cannot take current (-108, or the controller's exception passed on): both
    // histories are then as before the call and current stays the caller's.
    virtual short DoUndo(char* current, char** restored);
    virtual short DoRedo(char* current, char** restored);
    virtual void EmptyUndo();
    virtual void EmptyRedo();
    virtual void Empty();
    virtual void InitUndo(CMemoryController* controller, int limit);
    virtual void DisposeUndo();

private:
    short _insert(CFIFO* history, char* block);
    bool _remove(CFIFO* history);
    short _exchange(CFIFO* from, CFIFO* to, char* current, char** restored);
    void _empty(CFIFO* history);

    CMemoryController* mController = nullptr;
    CFIFO* mUndo = nullptr;
    CFIFO* mRedo = nullptr;
};
