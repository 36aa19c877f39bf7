// DataContainerBin.h (qorColor)
// The tagged element container of the older layer and its stream form: elements of a tag, an
// id, a Pascal name and data, packed little-endian one after the other in one growing area.

#pragma once

#include <cstddef>

class DataContainerBin
{
public:
    // Results: 0 success, -192 no element at (tag, id, index), -108 out of memory.
    static constexpr int kNoElement = -192;
    static constexpr int kNoMemory = -108;

    DataContainerBin();
    explicit DataContainerBin(const unsigned char* name);
    explicit DataContainerBin(const char* name);
    explicit DataContainerBin(DataContainerBin* other);
    virtual ~DataContainerBin();

    virtual DataContainerBin& operator=(const DataContainerBin& other);
    // Equal areas; names are not compared.
    virtual bool operator==(const DataContainerBin& other) const;
    virtual void Empty();
    virtual bool IsEmpty() const;

    // Appends; index (may be null) receives its index among the elements of tag and id.
    virtual int AddItem(unsigned tag, short id, const unsigned char* name, const char* data,
                        int size, int* index);
    virtual int AddItem(unsigned tag, short id, const char* name, const char* data, int size,
                        int* index);
    // Inserts before the *index-th element of tag and id; appends when there is none.
    virtual int AddItemAt(unsigned tag, short id, const unsigned char* name, const char* data,
                          int size, int* index);
    virtual int AddItemAt(unsigned tag, short id, const char* name, const char* data, int size,
                          int* index);
    virtual int ReplaceItem(unsigned tag, short id, const unsigned char* name, const char* data,
                            int size, int index);
    virtual int ReplaceItem(unsigned tag, short id, const char* name, const char* data, int size,
                            int index);
    virtual int DeleteItem(unsigned tag, short id, int index);
    // name receives the Pascal name (256 bytes), offset (may be null) the element's offset.
    virtual int GetItemInfo(unsigned tag, short id, int index, unsigned char* name, int* size,
                            int* offset);
    // Index of the first element of tag and id with that name; 0 when none.
    virtual int GetItemIndexByName(unsigned tag, short id, const unsigned char* name);
    virtual int GetItemIndexByName(unsigned tag, short id, const char* name);
    // Copies min(data size, *length) bytes; a shorter data size is stored in *length.
    virtual int GetItemIndexed(unsigned tag, short id, int index, char* out, int* length);
    virtual int GetItemPtrIndexed(unsigned tag, short id, int index, char** element, int* size);
    virtual int GetItemNamed(unsigned tag, short id, const unsigned char* name, char* out,
                             int* length);
    virtual int GetItemNamed(unsigned tag, short id, const char* name, char* out, int* length);
    virtual int GetItemPtrNamed(unsigned tag, short id, const unsigned char* name,
                                char** element, int* size);
    virtual int GetItemPtrNamed(unsigned tag, short id, const char* name, char** element,
                                int* size);

    // Fields of a stored element, given its address.
    virtual unsigned GetElementTag(const char* element) const;
    virtual short GetElementId(const char* element) const;
    virtual const unsigned char* GetElementName(const char* element) const;
    virtual int GetElementSize(const char* element) const;
    virtual char* GetElementData(char* element) const;

    virtual char* GetAddress() const { return mBuffer; }
    virtual int CountItems() const;
    // (0, 0) counts every element.
    virtual int CountItems(unsigned tag, short id) const;
    // Fills the fields of the element at `element` and answers its total size; 0 when the
    // address lies outside the used area.
    virtual int GetNextItemPtr(char* element, unsigned* tag, short* id, unsigned char* name,
                               int* size, char** data);

    virtual int GetStreamSize() const { return mLength + 4; }
    virtual int SaveToStream(char* out) const;
    // The stream form as written by this class (its length field is trusted).
    virtual int LoadFromStream(const char* in);
    // The stream form from outside: -1 under 4 bytes; an area longer than the bytes after the
    // length field is cut to them, and a cut last element is dropped.
    virtual int LoadFromStream(const char* in, size_t length);

    virtual void InitContainer(const unsigned char* name);
    virtual int AdjustAllocationContainer(int size);
    virtual void DisposeContainer();
    virtual int InsertElement(unsigned tag, short id, const unsigned char* name,
                              const char* data, int size, int* index);
    // Offset of the index-th element of tag and id; -1 when none.
    virtual int FindElementOffset(unsigned tag, short id, int index) const;
    // Sets *count to the number of elements of tag and id; answers -1.
    virtual int FindLastElementOffset(unsigned tag, short id, int* count) const;
    virtual int CalculateElementSize(const char* element) const;
    virtual int CalculateElementSize(const unsigned char* name, int size) const;
    virtual void SetElementComponents(char* at, unsigned tag, short id, const unsigned char* name,
                                      const char* data, int size);

    const unsigned char* Name() const { return mName; }
    int Length() const { return mLength; }
    int Capacity() const { return mCapacity; }

private:
    // Size of the whole element at offset within the used area, or -1 when it does not fit.
    long _elementSpan(int offset, int limit) const;
    int _replaceSpan(int offset, int oldSize, int newSize);
    void _setName(const unsigned char* name);

    unsigned char mName[256];
    char* mBuffer = nullptr;
    int mCapacity = 0;
    int mLength = 0;
};
