// CColorationsEXT.h (qorOlderLayer)
// The extended record of a coloration list: its name, the folder against which image paths
// are relative, and the coloration extensions it owns; a 1,061-byte big-endian stream.

#pragma once

#include "CList.h"
#include "NPath.h"

#include <string>

class CColorationEXT;

// The list's items are 8-byte pointers to the coloration extensions it owns. Reading a
// stream sets the old relative path from it; the relative path is never read.
class CColorationsEXT : public CList
{
public:
    static const long kStreamSize = 1061;

    CColorationsEXT(CMemoryController* controller, const std::string* relativePath);
    ~CColorationsEXT() override;

    long GetStreamSize() override;
    short SaveToStreamOffset(char* dst, int* bytes) override;
    // For buffers our own writer sized.
    short LoadFromStreamOffset(char* src, int* bytes) override;
    // Bounded reader: a stream shorter than what it announces gives -36, nothing changed.
    short LoadFromStreamOffset(char* src, long length, int* bytes) override;

    virtual unsigned int GetClassID();
    virtual std::string GetRelativePath();
    virtual std::string GetOldRelativePath();
    virtual void GetName(unsigned char* dst);
    virtual void SetName(const unsigned char* name);
    virtual CColorationEXT* NewItem(CColorationEXT* source);
    virtual CColorationEXT* NewItem(short colorSpace, char* profileName);
    virtual void DisposeItem(CColorationEXT* record);
    virtual void DisposeAllItems();
    virtual CColorationEXT* SearchItem(const unsigned char* name, CColorationEXT* after);
    virtual void InitColorationsEXT(const std::string* relativePath);
    virtual void DisposeColorationsEXT();

    CColorationEXT* ItemAt(int index);

private:
    CColorationsEXT(const CColorationsEXT&) = delete;

    CColorationEXT* _append(CColorationEXT* record);

    unsigned char mName[33];
    NPath mRelativePath;
    NPath mOldRelativePath;
    int32_t mVersion = 0;
};
