// CDataContainer.h (qorOlderLayer)
// A named dictionary of tagged elements (tag, id, Pascal name, data) kept back to back in one
// block of a memory controller, in native byte order. Elements of one tag and id are numbered
// 1, 2, 3 in block order. Stream and file form: big-endian used bytes, then the block.

#pragma once

// Offers numbered and named access to records stored in a single growable block. Callers either
// copy data out, or take a Lock and work with pointers into the block until a change or the final
// Unlock. The short results are 0 on success and a negative code or the controller's own error
// otherwise. Nearly all operations are virtual, and the public ones build on the element layout
// methods, so an override of a size or accessor method changes how the whole block is walked.
class CMemoryController;

class CDataContainer
{
public:
    // The largest 64-bit signed value, so it needs a platform whose long has 64 bits.
    static const long kTrustedLength = 0x7fffffffffffffffL;

    explicit CDataContainer(CMemoryController* controller);
    CDataContainer(CMemoryController* controller, unsigned char const* name);
    CDataContainer(CMemoryController* controller, char const* name);
    // Takes a pointer and reads through it at once, so it must not be null.
    explicit CDataContainer(CDataContainer* other);

    virtual ~CDataContainer();
    virtual CDataContainer& operator=(CDataContainer const& other);
    virtual bool operator==(CDataContainer const& other);
    virtual short Empty();
    virtual bool IsEmpty();
    virtual short AddItem(unsigned int tag, short id, char const* name, char* data,
                          unsigned int m, int* index);
    // Appends at the end of the block. The index pointer may be null; otherwise it receives the
    // new element's number on success.
    virtual short AddItem(unsigned int tag, short id, unsigned char const* name, char* data,
                          unsigned int m, int* index);
    virtual short AddItemAt(unsigned int tag, short id, char const* name, char* data,
                            unsigned int m, int* index);
    virtual short AddItemAt(unsigned int tag, short id, unsigned char const* name, char* data,
                            unsigned int m, int* index);
    virtual short ReplaceItem(unsigned int tag, short id, char const* name, char* data,
                              unsigned int m, int index);
    virtual short ReplaceItem(unsigned int tag, short id, unsigned char const* name, char* data,
                              unsigned int m, int index);
    virtual short DeleteItem(unsigned int tag, short id, int index);
    virtual short GetItemInfo(unsigned int tag, short id, int index, unsigned char* name,
                              unsigned int* m, unsigned int* offset);
    virtual int GetItemIndexByName(unsigned int tag, short id, char const* name);
    virtual int GetItemIndexByName(unsigned int tag, short id, unsigned char const* name);
    virtual short GetItemIndexed(unsigned int tag, short id, int index, char* dst,
                                 unsigned int* m);
    virtual short GetItemPtrIndexed(unsigned int tag, short id, int index, char** at,
                                    unsigned int* m);
    virtual short GetItemNamed(unsigned int tag, short id, char const* name, char* dst,
                               unsigned int* m);
    virtual short GetItemNamed(unsigned int tag, short id, unsigned char const* name, char* dst,
                               unsigned int* m);
    virtual short GetItemPtrNamed(unsigned int tag, short id, char const* name, char** at,
                                  unsigned int* m);
    virtual short GetItemPtrNamed(unsigned int tag, short id, unsigned char const* name,
                                  char** at, unsigned int* m);
    // These accessors expect the address of an element's header inside a locked block, and do no
    // bounds checks of their own.
    virtual unsigned int GetElementTag(char* element);
    virtual short GetElementId(char* element);
    virtual unsigned char* GetElementName(char* element);
    virtual unsigned int GetElementSize(char* element);
    virtual char* GetElementData(char* element);
    virtual int CountItems();
    virtual int CountItems(unsigned int tag, short id);
    virtual unsigned int GetNextItemPtr(char* at, unsigned int* tag, short* id,
                                        unsigned char* name, unsigned int* m, char** data);
    // Calls nest, and the block stays locked until the last matching Unlock.
    virtual char* Lock();
    virtual void Unlock();
    virtual bool IsLocked();
    virtual long GetStreamSize();
    virtual short SaveToStream(char* dst);
    virtual short LoadFromStream(char* src);
    virtual void InitContainer(CMemoryController* controller, unsigned char const* name);
    virtual short AdjustAllocationContainer(unsigned int n);
    // Also runs from the destructor, where an override in a derived class is no longer reached.
    virtual void DisposeContainer();
    virtual short InsertElement(unsigned int tag, short id, unsigned char const* name,
                                char* data, unsigned int m, int* index);
    virtual long FindElementOffset(unsigned int tag, short id, int index);
    virtual long FindLastElementOffset(unsigned int tag, short id, int* count);
    virtual unsigned int CalculateElementSize(char* element);
    virtual unsigned long CalculateElementSize(unsigned char const* name, unsigned int m);
    virtual void SetElementComponents(char* at, unsigned int tag, short id,
                                      unsigned char const* name, char* data, unsigned int m);
    // Bounded reader: length is the number of bytes at src; fewer than 4 gives -36. The length
    // word is cut to the bytes present, then the elements that end past it are dropped.
    virtual short LoadFromStream(char* src, long length);

    // Copies the length byte and the text, so dst needs room for up to 256 bytes.
    void GetName(unsigned char* dst);
    CMemoryController* GetMemoryController();

private:
    // Never shrinks the block, and returns 0 at once when the capacity is already enough.
    short _growTo(unsigned long bytes);
    long _findNamed(unsigned int tag, short id, unsigned char const* name, int* index);
    long _walk(unsigned int tag, short id, int index, unsigned char const* name, int* found);

    // Not owned: the container never deletes it, and it must outlive the container, whose
    // destructor releases the block through it.
    CMemoryController* mController = nullptr;
    // A length byte followed by up to 255 bytes of text.
    unsigned char mName[256] = {0};
    // Owned block as the controller handed it out, null until the first growth. Its bytes are
    // reached through mLocked, not through this pointer.
    char* mBlock = nullptr;
    // Address of the element bytes while locked, null otherwise; replaced when the block grows
    // under a lock.
    char* mLocked = nullptr;
    // Capacity in bytes, a multiple of 10240, or 0 without a block.
    unsigned int mAllocated = 0;
    // Bytes taken by elements, which is where walks stop and the next append goes.
    unsigned int mUsed = 0;
    // Nesting depth of Lock; the controller is involved only between 0 and 1.
    int mLockCount = 0;
};
