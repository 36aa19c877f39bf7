// CList.h (qorOlderLayer)
// A growable array of fixed-size plain-byte items in one block of a memory controller, with a
// counted pinning lock and a big-endian stream form (count, item size, block size, items).

#pragma once

#include "CBlockPin.h"

class CMemoryController;

class CList
{
public:
    // Index that stands for the last item.
    static const int kLastItem = 2147483647;
    // Stream length for buffers that our own writer sized.
    static const long kTrustedLength = 0x7fffffffffffffffL;

    explicit CList(CMemoryController* controller);
    CList(CMemoryController* controller, unsigned int itemSize);
    CList(CMemoryController* controller, unsigned int itemSize, int n);
    CList(int blockSize, CMemoryController* controller);
    CList(int blockSize, CMemoryController* controller, unsigned int itemSize);
    CList(int blockSize, CMemoryController* controller, unsigned int itemSize, int n);
    CList(CList& other);

    virtual ~CList();
    virtual CList& operator=(CList& other);
    virtual bool operator==(CList& other);
    virtual CMemoryController* GetMemoryController();
    virtual short Empty();
    virtual void SetItemSize(unsigned int itemSize);
    virtual unsigned int GetItemSize();
    virtual void SetBlockSize(unsigned int blockSize);
    virtual short AllocateItems(int n);
    virtual int CountItems();
    virtual bool SetItem(int index, char* src);
    virtual bool GetItem(int index, char* dst);
    virtual char* GetItemPtr(int index);
    virtual int AddItems(char* src, int n);
    virtual int AddItemsAt(int index, char* src, int n);
    virtual void RemoveItemsAt(int index, int n);
    virtual bool SwapItems(int a, int b);
    virtual bool MoveItems(int from, int to, int n);
    virtual int FetchIndexOf(char* item);
    virtual void Remove(char* item);
    virtual char* Lock();
    virtual void Unlock();
    virtual bool IsLocked();
    virtual long GetStreamSize();
    virtual long GetStreamDataOffset();
    virtual short SaveToStream(char* dst);
    virtual short SaveToStreamOffset(char* dst, int* bytes);
    virtual short LoadFromStream(char* src);
    virtual short LoadFromStreamOffset(char* src, int* bytes);
    virtual void InitList(CMemoryController* controller, unsigned int itemSize,
                          unsigned int blockSize);
    virtual short AdjustAllocationList(int n);
    virtual void DisposeList();
    virtual void CopyList(CList& other);
    virtual bool CompList(CList& other);
    // Bounded readers: length is the number of bytes at src. A count or size past the end, a
    // negative count or a block size of 0 gives -36 and leaves the list as it was.
    virtual short LoadFromStream(char* src, long length);
    virtual short LoadFromStreamOffset(char* src, long length, int* bytes);

protected:
    int _lastIndex(int index);
    short _reserve(long needed);
    char* _allocTemporary(long bytes, char** address);

    CMemoryController* mController = nullptr;
    char* mBlock = nullptr;
    CBlockPin mPin;
    unsigned int mAllocated = 0;
    int mCount = 0;
    unsigned int mItemSize = 0;
    unsigned int mBlockSize = 100;
};
