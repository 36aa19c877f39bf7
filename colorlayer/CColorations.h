// CColorations.h (qorOlderLayer)
// The colorations of one design in order, with the set's name, the folder for relative paths
// and the composite-channels flag; its own 1,028-byte stream holds only the header.

#pragma once

#include "CSortableList.h"
#include "NPath.h"

#include <string>

class CColoration;

// The list's items are 8-byte pointers to the colorations it owns.
class CColorations : public CSortableList
{
public:
    static const unsigned int kClassID = 0x436F6C73;     // 'Cols'
    static constexpr long kStreamSize = 1028;

    CColorations(CMemoryController* controller, std::string* path);
    CColorations(CColorations* source, unsigned char copyItems, long location);
    ~CColorations() override;

    long GetStreamSize() override { return kStreamSize; }
    short SaveToStreamOffset(char* cursor, int* written) override;
    short LoadFromStreamOffset(char* cursor, int* read) override;
    // Bounded reader: fewer bytes than the header gives -36, nothing changed.
    short LoadFromStreamOffset(char* cursor, long length, int* read) override;

    // Order by upper-cased Mac OS Roman name.
    int CompareItems(int i, int j) override;
    virtual unsigned int GetClassID() { return kClassID; }
    virtual CColorations& operator=(CColorations& other);
    virtual CColorations& operator+=(CColorations& other);
    virtual bool operator==(CColorations& other);
    virtual std::string GetRelativePath();
    virtual void SetMaskMode(long mode);
    virtual void GetName(unsigned char* name);
    virtual void SetName(unsigned char* name);
    virtual unsigned char UseCompositeChannels() { return mUseComposite; }
    virtual void SetUseCompositeChannels(unsigned char value);
    virtual void SetUseCompositeChannelsNextCall(unsigned char value) { mUseCompositeNext = value; }
    virtual CColoration* NewItem(CColoration* source);
    virtual CColoration* NewItem(short space, char* profileName);
    virtual void DisposeItem(CColoration* coloration);
    virtual void DisposeAllItems();
    // Location -1 selects every coloration, any other one those equal to it or sharing a bit.
    virtual CColoration* NextItem(CColoration* after, long location);
    virtual CColoration* SearchItem(unsigned char* name, CColoration* after);
    virtual void InitColorations(std::string* path);
    virtual void DisposeColorations();
    virtual void CopyColorations(CColorations& source, unsigned char copyItems, long location);
    virtual void ConcatColorations(CColorations& source);
    virtual bool CompColorations(CColorations& other);

    CColoration* ItemAt(int index);
    int32_t GetVersion() { return mVersion; }

    // Upper-cases a Mac OS Roman Pascal name into a NUL-terminated text (at most 255 bytes).
    static void UppercaseName(const unsigned char* name, char* out);

private:
    CColorations(const CColorations&) = delete;

    CColoration* _append(CColoration* coloration);
    int _indexOf(CColoration* coloration);

    unsigned char mName[33] = {};
    unsigned char mUseComposite = 0;
    unsigned char mUseCompositeNext = 0;
    NPath mRelativePath;
    int32_t mVersion = 0x00010000;
};
