// CColorations.cpp (qorOlderLayer)

#include "CColorations.h"

#include "CColoration.h"
#include "CLockedListIterator.h"
#include "CSerializer.h"
#include "NTextConverter.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace
{

// Keeps an ordered list of pointers to colorations it owns, under a header of name, folder and
// composite flag. Every new coloration, copied or built from a space and profile, goes through
// _append, which hands it to the list or deletes it. The constructors set the header through
// InitColorations before any item is copied. Walks over the items go through ItemAt, while the
// stream methods move just the header and leave the items as they are. Names are Pascal strings: a
// length byte, then at most 32 Mac OS Roman bytes.
const int32_t kVersion = 0x00010000;

// One Mac OS Roman character upper-cased; a character without an upper form in the set keeps
// its byte.
unsigned char upperByte(unsigned char byte)
{
    // GLib upper-cases UTF-8 text, so the byte makes a round trip through that encoding.
    std::string utf8, back;
    if (!NTextConverter::Convert(std::string(1, static_cast<char>(byte)), NCharset::MacRoman,
                                 NCharset::UTF8, utf8))
        return byte;
    gchar* upper = g_utf8_strup(utf8.c_str(), static_cast<gssize>(utf8.size()));
    const bool ok = upper && NTextConverter::Convert(upper, NCharset::UTF8, NCharset::MacRoman,
                                                     back);
    g_free(upper);
    // The upper form must be a single byte: ß turns into SS, two bytes, so its own byte stays and
    // the name keeps its length.
    return ok && back.size() == 1 ? static_cast<unsigned char>(back[0]) : byte;
}

// Location 6 selects a coloration at 2, since 2 & 6 is 2, but not one at 8. The test for -1 is
// needed for a coloration at location 0, which shares no bit with any mask.
bool selected(CColoration* coloration, long location)
{
    const long where = coloration->GetLocation();
    return location == -1 || where == location || (where & location) != 0;
}

} // namespace

CColorations::CColorations(CMemoryController* controller, std::string* path)
    : CSortableList(controller, 8)
{
    InitColorations(path);
}

// The header is taken over even when copyItems is 0; location filters the items alone. The source
// must not be null, as its memory controller is read first.
CColorations::CColorations(CColorations* source, unsigned char copyItems, long location)
    : CSortableList(source->GetMemoryController(), 8)
{
    std::string path = source->mRelativePath.Data();
    InitColorations(&path);
    CopyColorations(*source, copyItems, location);
}

CColorations::~CColorations() { DisposeColorations(); }

// Resets the header and leaves the items alone. A null or empty path keeps the folder empty
// instead of making a directory of it.
void CColorations::InitColorations(std::string* path)
{
    std::memset(mName, 0, sizeof mName);
    mUseComposite = mUseCompositeNext = 0;
    mRelativePath = NPath();
    if (path && !path->empty()) {
        mRelativePath = NPath(*path);
        mRelativePath.MakeDirectory();
    }
    mVersion = kVersion;
}

CColoration* CColorations::ItemAt(int index)
{
    CColoration* coloration = nullptr;
    if (index < 0 || index >= CountItems()
        || !GetItem(index, reinterpret_cast<char*>(&coloration)))
        return nullptr;
    return coloration;
}

// The list looks items up by their bytes, hence the address of the pointer. Null gives -1, so the
// searches that add 1 begin at the first item.
int CColorations::_indexOf(CColoration* coloration)
{
    return coloration ? FetchIndexOf(reinterpret_cast<char*>(&coloration)) : -1;
}

// Takes ownership of the coloration: when the list cannot take it, it is deleted here and the
// caller gets null.
CColoration* CColorations::_append(CColoration* coloration)
{
    if (AddItems(reinterpret_cast<char*>(&coloration), 1) < 0) {
        delete coloration;
        return nullptr;
    }
    return coloration;
}

void CColorations::DisposeAllItems()
{
    for (int i = CountItems() - 1; i >= 0; --i)
        delete ItemAt(i);
    // The list knows its items as plain pointers, so the objects are deleted first and the
    // dangling pointers dropped here.
    Empty();
}

void CColorations::DisposeColorations() { DisposeAllItems(); }

CColorations& CColorations::operator=(CColorations& other)
{
    // Without this test an assignment to itself would delete the items before they could be
    // copied.
    if (&other != this) {
        DisposeColorations();
        CopyColorations(other, 1, -1);
    }
    return *this;
}

CColorations& CColorations::operator+=(CColorations& other)
{
    ConcatColorations(other);
    return *this;
}

bool CColorations::operator==(CColorations& other)
{
    return &other == this || CompColorations(other);
}

// Adds the selected items behind those already here; operator= therefore disposes of the old ones
// first.
void CColorations::CopyColorations(CColorations& source, unsigned char copyItems, long location)
{
    std::memcpy(mName, source.mName, sizeof mName);
    mUseComposite = source.mUseComposite;
    mUseCompositeNext = source.mUseCompositeNext;
    mRelativePath = source.mRelativePath;
    if (!copyItems || &source == this)
        return;
    for (int i = 0; i < source.CountItems(); ++i)
        if (selected(source.ItemAt(i), location))
            NewItem(source.ItemAt(i));
}

void CColorations::ConcatColorations(CColorations& source)
{
    const int count = source.CountItems();      // the source may be this list
    for (int i = 0; i < count; ++i)
        NewItem(source.ItemAt(i));
}

// Names must match byte for byte, folders regardless of case, and items pairwise in order. The
// flag for the next call and the version do not count.
bool CColorations::CompColorations(CColorations& other)
{
    if (mName[0] != other.mName[0] || std::memcmp(mName + 1, other.mName + 1, mName[0]) != 0)
        return false;
    if (mUseComposite != other.mUseComposite
        || mRelativePath.CompareNoCase(other.mRelativePath) != 0
        || CountItems() != other.CountItems())
        return false;
    for (int i = 0; i < CountItems(); ++i)
        if (!(*ItemAt(i) == *other.ItemAt(i)))
            return false;
    return true;
}

std::string CColorations::GetRelativePath() { return mRelativePath.DataBOM(); }

void CColorations::SetMaskMode(long mode)
{
    for (int i = 0; i < CountItems(); ++i)
        ItemAt(i)->SetMaskMode(mode);
}

// Copies the length byte and the text, so the buffer needs room for up to 33 bytes.
void CColorations::GetName(unsigned char* name) { std::memcpy(name, mName, mName[0] + 1u); }

void CColorations::SetName(unsigned char* name)
{
    std::memset(mName, 0, sizeof mName);
    if (!name)
        return;
    // A longer name is cut: length 40 becomes 32, which fills the 33-byte field exactly.
    mName[0] = std::min<unsigned char>(name[0], 32);
    std::memcpy(mName + 1, name + 1, mName[0]);
}

void CColorations::SetUseCompositeChannels(unsigned char value)
{
    mUseComposite = mUseCompositeNext = value;
}

CColoration* CColorations::NewItem(CColoration* source)
{
    return source ? _append(new CColoration(source, reinterpret_cast<char*>(this))) : nullptr;
}

CColoration* CColorations::NewItem(short space, char* profileName)
{
    std::string path = mRelativePath.Data();
    return _append(new CColoration(mController, reinterpret_cast<char*>(this), space,
                                   profileName, &path));
}

void CColorations::DisposeItem(CColoration* coloration)
{
    if (!coloration)
        return;
    // The pointer leaves the list before the object is deleted, so the list does not keep a
    // dangling item.
    const int index = _indexOf(coloration);
    if (index >= 0)
        RemoveItemsAt(index, 1);
    delete coloration;
}

CColoration* CColorations::NextItem(CColoration* after, long location)
{
    for (int i = _indexOf(after) + 1; i < CountItems(); ++i)
        if (selected(ItemAt(i), location))
            return ItemAt(i);
    return nullptr;
}

// Compares names byte for byte, case included. Passing the last hit as after finds the next
// coloration with the same name.
CColoration* CColorations::SearchItem(unsigned char* name, CColoration* after)
{
    for (int i = _indexOf(after) + 1; i < CountItems(); ++i) {
        unsigned char other[33] = {};
        ItemAt(i)->GetName(other);
        if (other[0] == name[0] && std::memcmp(other + 1, name + 1, name[0]) == 0)
            return ItemAt(i);
    }
    return nullptr;
}

// The output needs name[0] + 1 bytes, because each character yields exactly one byte.
void CColorations::UppercaseName(const unsigned char* name, char* out)
{
    for (int k = 0; k < name[0]; ++k)
        out[k] = static_cast<char>(upperByte(name[1 + k]));
    out[name[0]] = 0;
}

// Orders by byte value, not alphabetically: Ä is 0x80 in Mac OS Roman and sorts after Z, 0x5A.
// Names that differ just in case compare as equal.
int CColorations::CompareItems(int i, int j)
{
    CColoration* a = ItemAt(i);
    CColoration* b = ItemAt(j);
    if (!a || !b)
        return 0;
    unsigned char na[33] = {}, nb[33] = {};
    a->GetName(na);
    b->GetName(nb);
    char ua[256], ub[256];
    UppercaseName(na, ua);
    UppercaseName(nb, ub);
    return std::strcmp(ua, ub);
}

short CColorations::SaveToStreamOffset(char* cursor, int* written)
{
    char* at = cursor;
    CSerializer out(&at);
    out << static_cast<int>(kVersion);
    out.Write(reinterpret_cast<char*>(mName), 33);
    // The flag for the next call is what gets stored, so a value set through
    // SetUseCompositeChannelsNextCall reaches the stream while UseCompositeChannels still reports
    // the old one.
    out << mUseCompositeNext << static_cast<unsigned char>(0);
    // The serializer has moved the cursor past 4 + 33 + 2 = 39 bytes; 989 zeros fill the record to
    // 1028.
    std::memset(at, 0, 989);
    if (written)
        *written = static_cast<int>(kStreamSize);
    return 0;
}

short CColorations::LoadFromStreamOffset(char* cursor, int* read)
{
    return LoadFromStreamOffset(cursor, kTrustedLength, read);
}

short CColorations::LoadFromStreamOffset(char* cursor, long length, int* read)
{
    if (read)
        *read = 0;
    if (length < 4)
        return -36;
    char* at = cursor;
    CSerializer in(&at);
    int version;
    in >> version;
    // Both versions share one layout. For another version just the number is taken, 4 bytes count
    // as read and the result is still 0.
    if (version == 0 || version == kVersion) {
        // 38 is version, name and flag, 4 + 33 + 1; checking before the reads keeps the members
        // unchanged on failure.
        if (length < 38)
            return -36;
        in.Read(reinterpret_cast<char*>(mName), 33);
        // Limits a length byte from the stream, so that GetName stays within the 33-byte field.
        mName[0] = std::min<unsigned char>(mName[0], 32);
        in >> mUseComposite;
        // A buffer shorter than the full record is accepted: 500 bytes report 500, 2000 report
        // 1028.
        if (read)
            *read = static_cast<int>(std::min(length, kStreamSize));
    } else if (read) {
        *read = 4;
    }
    mVersion = version;
    mUseCompositeNext = mUseComposite;
    return 0;
}
