// CColorationsEXT.cpp (qorOlderLayer)

#include "CColorationsEXT.h"

#include "CColorationEXT.h"
#include "CLockedListIterator.h"
#include "CSerializer.h"
#include "UStr255.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a list of pointers to coloration extensions it owns, with a name and two folders. New
// records enter through _append, and DisposeColorationsEXT deletes them for the destructor, for
// DisposeAllItems and for a successful read of the known version. Saving writes the current
// folder, but loading puts the stream's folder into the old relative path, so the two stay apart
// in one object. Both folders are handed to a record built from a colour space and profile.
const uint32_t kClassID = 0x436C7873;          // 'Clxs'
const int32_t kVersion = 0x00010000;
const int kPathField = 256;
const int kReserved = 768;

// The lengths are compared first, so memcmp stays within the text of both names.
bool sameName(const unsigned char* a, const unsigned char* b)
{
    return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

} // namespace

CColorationsEXT::CColorationsEXT(CMemoryController* controller, const std::string* relativePath)
    : CList(controller, sizeof(CColorationEXT*))
{
    InitColorationsEXT(relativePath);
}

CColorationsEXT::~CColorationsEXT()
{
    DisposeColorationsEXT();
}

unsigned int CColorationsEXT::GetClassID()
{
    return kClassID;
}

std::string CColorationsEXT::GetRelativePath()
{
    return mRelativePath.DataBOM();
}

std::string CColorationsEXT::GetOldRelativePath()
{
    return mOldRelativePath.DataBOM();
}

long CColorationsEXT::GetStreamSize()
{
    return kStreamSize;
}

// Writes a fixed layout of 4 + 33 + 256 + 768 = 1061 bytes whatever the name and folder hold; dst
// must have room for all of it. The records themselves are not written.
short CColorationsEXT::SaveToStreamOffset(char* dst, int* bytes)
{
    char* cursor = dst;
    CSerializer out(&cursor);
    out << kVersion;
    out.Write(reinterpret_cast<char*>(mName), 33);
    // The folder as UTF-8 without a mark; empty when it does not fit.
    char path[kPathField] = {};
    const std::string text = mRelativePath.Data(4);
    // One byte holds the length, so 255 is the longest text that fits; a folder of 256 bytes
    // leaves the zeroed field empty rather than cut.
    if (text.size() <= kPathField - 1) {
        path[0] = static_cast<char>(text.size());
        std::memcpy(path + 1, text.data(), text.size());
    }
    out.Write(path, kPathField);
    std::memset(cursor, 0, kReserved);
    if (bytes != nullptr)
        *bytes = static_cast<int>(kStreamSize);
    return 0;
}

short CColorationsEXT::LoadFromStreamOffset(char* src, int* bytes)
{
    return LoadFromStreamOffset(src, CList::kTrustedLength, bytes);
}

short CColorationsEXT::LoadFromStreamOffset(char* src, long length, int* bytes)
{
    if (src == nullptr || length < 4)
        return -36;
    char* cursor = src;
    CSerializer in(&cursor);
    int32_t version = 0;
    in >> version;
    // An unknown version is no error: its number is kept, 4 bytes count as read, and name, folder
    // and records stay as they were.
    if (version != kVersion) {
        mVersion = version;
        if (bytes != nullptr)
            *bytes = 4;
        return 0;
    }
    // Tested before any member changes, so a short stream leaves the object whole. On this failure
    // bytes is not set.
    if (length < kStreamSize)
        return -36;
    mVersion = version;
    unsigned char name[33];
    in.Read(reinterpret_cast<char*>(name), 33);
    UStr255::SetStr32(mName, name);
    // A text without a mark is Mac OS Roman.
    const unsigned char* field = reinterpret_cast<unsigned char*>(cursor);
    // The cursor stands at byte 37, the folder's length byte. Its largest value, 255, still ends
    // inside the 256-byte field.
    mOldRelativePath = NPath(NString(std::string(reinterpret_cast<const char*>(field + 1),
                                                 field[0])));
    if (!mOldRelativePath.Empty())
        mOldRelativePath.MakeDirectory();
    // The stream carries no records, so those of the former content are deleted once the header
    // has been taken.
    DisposeColorationsEXT();
    if (bytes != nullptr)
        *bytes = static_cast<int>(kStreamSize);
    return 0;
}

void CColorationsEXT::GetName(unsigned char* dst)
{
    // The buffer needs up to 33 bytes, the length byte included.
    if (dst != nullptr)
        std::memcpy(dst, mName, mName[0] + 1u);
}

void CColorationsEXT::SetName(const unsigned char* name)
{
    UStr255::SetStr32(mName, name);
}

CColorationEXT* CColorationsEXT::ItemAt(int index)
{
    CColorationEXT* record = nullptr;
    if (GetItem(index, reinterpret_cast<char*>(&record)))
        return record;
    return nullptr;
}

// The list owns the record from here on; if it cannot be added, it is deleted and null returned,
// so callers must not use their own pointer afterwards.
CColorationEXT* CColorationsEXT::_append(CColorationEXT* record)
{
    if (AddItems(reinterpret_cast<char*>(&record), 1) < 0) {
        delete record;
        return nullptr;
    }
    return record;
}

// Stores a copy bound to this list; the source stays with its owner.
CColorationEXT* CColorationsEXT::NewItem(CColorationEXT* source)
{
    if (source == nullptr)
        return nullptr;
    return _append(new CColorationEXT(*source, reinterpret_cast<char*>(this)));
}

CColorationEXT* CColorationsEXT::NewItem(short colorSpace, char* profileName)
{
    const std::string relative = GetRelativePath();
    const std::string oldRelative = GetOldRelativePath();
    return _append(new CColorationEXT(GetMemoryController(), reinterpret_cast<char*>(this),
                                      colorSpace, profileName, &relative, &oldRelative));
}

void CColorationsEXT::DisposeItem(CColorationEXT* record)
{
    if (record == nullptr)
        return;
    // The count shows whether the record was in the list. One that was not is left undeleted,
    // since it is not owned here.
    const int before = CountItems();
    Remove(reinterpret_cast<char*>(&record));
    if (CountItems() < before)
        delete record;
}

void CColorationsEXT::DisposeAllItems()
{
    DisposeColorationsEXT();
}

// The search begins behind after, or at the first record when after is null. With names A, B, A
// and the first A as after, the third record is found. An after that is not in the list gives
// null.
CColorationEXT* CColorationsEXT::SearchItem(const unsigned char* name, CColorationEXT* after)
{
    if (name == nullptr)
        return nullptr;
    CLockedListIterator walk(this, -1);
    bool started = after == nullptr;
    for (char* p = walk.PtrToNext(); p != nullptr; p = walk.PtrToNext()) {
        CColorationEXT* record = nullptr;
        std::memcpy(&record, p, sizeof record);
        if (!started) {
            started = record == after;
            // Skips after itself too; otherwise repeated calls would return the same record again.
            continue;
        }
        unsigned char recordName[33];
        record->GetName(recordName);
        if (sameName(recordName, name))
            return record;
    }
    return nullptr;
}

// Sets the header fields and leaves the records alone. An empty folder stays empty instead of
// being made a directory.
void CColorationsEXT::InitColorationsEXT(const std::string* relativePath)
{
    std::memset(mName, 0, sizeof mName);
    mRelativePath = relativePath != nullptr ? NPath(*relativePath) : NPath();
    if (!mRelativePath.Empty())
        mRelativePath.MakeDirectory();
    mOldRelativePath = NPath();
    mVersion = kVersion;
}

void CColorationsEXT::DisposeColorationsEXT()
{
    for (int i = 0; i < CountItems(); ++i)
        delete ItemAt(i);
    // Drops the pointers just deleted; a second call then finds nothing to delete.
    Empty();
}
