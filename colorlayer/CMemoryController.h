// CMemoryController.h (qorOlderLayer)
// The allocator interface of the older layer: blocks known by an opaque reference, locked to
// reach their bytes. The base class does nothing; CNewDataController is the heap version.

#pragma once

class CMemoryController
{
public:
    CMemoryController() = default;
    virtual ~CMemoryController();

    // Block reference, or null (then Error() tells why).
    virtual char* Alloc(int size);
    virtual void Release(char* block);
    // Address of the block's bytes, or null; callers pass flag 0.
    virtual char* Lock(char* block, unsigned char flag);
    virtual void Unlock(char* block);
    virtual int GetSize(char* block);
    // True when the block now has the new size in place.
    virtual bool SetSize(char* block, int size);
    virtual long long FreeSpace();
    // The last error, cleared by reading it.
    virtual short Error();
    virtual CMemoryController* GetMemoryController();

protected:
    short mLastError = 0;
};
