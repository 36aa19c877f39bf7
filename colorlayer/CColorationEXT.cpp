// CColorationEXT.cpp (qorOlderLayer)

#include "CColorationEXT.h"

#include "CColorationItemEXT.h"
#include "CLockedListIterator.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "CSerializer.h"
#include "CStRipSettingsList.h"
#include "UStr255.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Keeps the extended settings of one coloration beside a list that owns its item extensions, and
// moves the whole between memory and a fixed-layout stream. The list elements are pointers, so
// NewItem and LoadFromStream create the items, while DisposeItem and DisposeColorationEXT delete
// what the pointers refer to. InitColorationEXT has to run first, because the other methods use
// the profile and proofing records it creates without a null test. Loading works out where each
// item and the trailer lie before it changes a setting, and assignment empties the list before
// copying into it.
const uint32_t kClassID = 0x436C786F;          // 'Clxo'
const int32_t kVersion = 0x00010000;
const long kHeaderSize = 2192;                 // up to the first item
const long kTrailerRead = 97;                  // password, ink flag, ink setting name
const long kTrailerSize = 1024;
const long kOldItemShortfall = 256;            // items of the earlier writer are shorter
const int kPasswordField = 32;
const int kInkNameField = 64;
const size_t kInkNameLimit = 63;

// The whole field is cleared first, so no rest of a longer earlier text stays behind the new one;
// the ink name is later written to the stream with all its 64 bytes. At most size - 1 characters
// are taken, which keeps the last byte zero. The text must not lie inside the field, as the
// clearing would wipe it before the copy.
void setText(char* field, size_t size, const char* text, size_t length)
{
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(length, size - 1));
}

// A null pointer and an empty text both give an empty path; MakeDirectory is applied only to a
// path that has content.
NPath folderOf(const std::string* text)
{
    if (text == nullptr)
        return NPath();
    NPath folder(*text);
    if (!folder.Empty())
        folder.MakeDirectory();
    return folder;
}

// Compares with the big-endian bytes of kVersion. It reads four bytes, so the caller has to check
// first that they lie within the buffer.
bool isVersionAt(const char* p)
{
    static const unsigned char kMark[4] = {0x00, 0x01, 0x00, 0x00};
    return std::memcmp(p, kMark, 4) == 0;
}

} // namespace

// The base list is told that an element is the size of a pointer; the items themselves are
// separate heap objects. InitColorationEXT is virtual, but a call from a constructor reaches this
// class's own version.
CColorationEXT::CColorationEXT(CMemoryController* controller, char* owner, short colorSpace,
                               const char* profileName, const std::string* relativePath,
                               const std::string* oldRelativePath)
    : CList(controller, sizeof(CColorationItemEXT*))
{
    InitColorationEXT(owner, colorSpace, profileName, relativePath, oldRelativePath);
}

// The defaults are set first because the assignment writes through mProfile and mProofing, which
// must exist by then. The new object keeps the owner given here, as assignment does not copy that
// pointer.
CColorationEXT::CColorationEXT(CColorationEXT& source, char* owner)
    : CList(source.GetMemoryController(), sizeof(CColorationItemEXT*))
{
    const std::string relative = source.GetRelativePath();
    const std::string oldRelative = source.GetOldRelativePath();
    InitColorationEXT(owner, source.mProfile->GetColorSpace(),
                      source.mProfile->GetProfileNameAddress(), &relative, &oldRelative);
    *this = source;
}

// The items go first, while the list still holds their pointers; the two records were created by
// InitColorationEXT and belong to this object.
CColorationEXT::~CColorationEXT()
{
    DisposeColorationEXT();
    delete mProfile;
    delete mProofing;
}

unsigned int CColorationEXT::GetClassID()
{
    return kClassID;
}

char* CColorationEXT::GetSuper()
{
    return mOwner;
}

std::string CColorationEXT::GetRelativePath()
{
    return mRelativePath.DataBOM();
}

std::string CColorationEXT::GetOldRelativePath()
{
    return mOldRelativePath.DataBOM();
}

CColorationEXT& CColorationEXT::operator=(CColorationEXT& source)
{
    // Without the self test, the object would delete its own items and then copy from an empty
    // list. Disposal has to come before the copy because CopyColorationEXT appends.
    if (&source != this) {
        DisposeColorationEXT();
        CopyColorationEXT(source);
    }
    return *this;
}

bool CColorationEXT::operator==(CColorationEXT& other)
{
    return &other == this || CompColorationEXT(other);
}

// GetItem fills the local with the stored pointer. An index it refuses gives null, so loops over
// the list stay below CountItems().
CColorationItemEXT* CColorationEXT::ItemAt(int index)
{
    CColorationItemEXT* item = nullptr;
    if (GetItem(index, reinterpret_cast<char*>(&item)))
        return item;
    return nullptr;
}

long CColorationEXT::GetStreamSize()
{
    // The 40 bytes are the version (4), the name (33), a zero byte (1) and the item count (2). The
    // trailer counts with its full 1,024 bytes, though only 97 of them carry data.
    long size = 40 + kTrailerSize + mProfile->GetStreamSize() + mProofing->GetStreamSize();
    for (int i = 0; i < CountItems(); ++i)
        size += ItemAt(i)->GetStreamSize();
    return size;
}

short CColorationEXT::SaveToStream(char* dst)
{
    // The serializer works on the address of cursor, so each write moves the local variable too.
    // The records and items receive the pointer by value, which is why every such save is followed
    // by an explicit advance by that object's stream size.
    char* cursor = dst;
    CSerializer out(&cursor);
    out << kVersion;
    out.Write(reinterpret_cast<char*>(mName), 33);
    mProfile->SaveToStream(cursor);
    out += static_cast<int>(mProfile->GetStreamSize());
    mProofing->SaveToStream(cursor);
    out += static_cast<int>(mProofing->GetStreamSize());
    out << static_cast<char>(0) << static_cast<short>(CountItems());
    for (int i = 0; i < CountItems(); ++i) {
        CColorationItemEXT* item = ItemAt(i);
        if (item->SaveToStream(cursor) != 0)
            break;
        out += static_cast<int>(item->GetStreamSize());
    }
    // A password of 32 characters fills the field without a terminating zero; the reader allows
    // for that with strnlen. The local array supplies zeros behind a shorter one.
    char password[kPasswordField] = {};
    std::memcpy(password, mPassword, strnlen(mPassword, kPasswordField));
    out.Write(password, kPasswordField);
    out << mInkEnable;
    out.Write(mInkSettingName, kInkNameField);
    // Pads the trailer from the 97 bytes just written to 1,024, which clears the remaining 927
    // bytes.
    std::memset(cursor, 0, kTrailerSize - kTrailerRead);
    return 0;
}

// CList::kTrustedLength takes the place of a real length, so the bounds tests say nothing about
// the actual buffer and the caller must pass a complete record.
short CColorationEXT::LoadFromStream(char* src)
{
    return LoadFromStream(src, CList::kTrustedLength);
}

// Where each item begins and where the trailer begins. After an item that is not the last,
// four bytes at 2,161 that do not start an item version mean items of the earlier, 1,905-byte
// form from there on. False when an item or the trailer would pass the end.
bool CColorationEXT::_itemOffsets(const char* src, long length, int count, long* offsets,
                                  long* end)
{
    // With two full items the offsets are 2,192 and 4,353 and the trailer starts at 6,514. With
    // two of the shorter form they are 2,192 and 4,097 and the trailer starts at 6,002.
    const long full = CColorationItemEXT::kStreamSize;
    long position = kHeaderSize;
    long correction = 0;
    for (int i = 0; i < count; ++i) {
        if (length - position < CColorationItemEXT::kReadSize)
            return false;
        offsets[i] = position;
        // The room for four bytes is tested before they are looked at, so the probe does not pass
        // the end; too little room also counts as the shorter form. Once set, the correction holds
        // for this item and all later ones. The last item has no successor to probe and takes the
        // correction found so far.
        if (i + 1 < count && correction == 0
            && (length - position - full < 4 || !isVersionAt(src + position + full)))
            correction = kOldItemShortfall;
        position += full - correction;
    }
    // Only the 97 trailer bytes that are read have to be present; the padding behind them may be
    // missing.
    if (position > length || length - position < kTrailerRead)
        return false;
    *end = position;
    return true;
}

short CColorationEXT::LoadFromStream(char* src, long length)
{
    if (src == nullptr || length < 4)
        return -36;
    char* cursor = src;
    CSerializer in(&cursor);
    int32_t version = 0;
    in >> version;
    // A stream of another version leaves the content as it was: its version number is noted and
    // the call still reports success.
    if (version != kVersion) {
        mVersion = version;
        return 0;
    }
    if (length < kHeaderSize)
        return -36;
    short count = 0;
    // The count is the last two bytes of the header, at offset 2,190. A second cursor fetches it
    // early, so that in still stands behind the version for the name.
    char* countCursor = src + kHeaderSize - 2;
    CSerializer(&countCursor) >> count;
    // Every item of the shorter form and the trailer must fit before anything changes.
    const long shortest = CColorationItemEXT::kStreamSize - kOldItemShortfall;
    // Dividing the room by the shortest item bounds the count before the vector is sized from it.
    // When the header fits but the trailer does not, the quotient is 0, so a count of 0 passes
    // here and _itemOffsets rejects the record.
    if (count < 0 || (length - kHeaderSize - kTrailerRead) / shortest < count)
        return -36;
    std::vector<long> offsets(static_cast<size_t>(count));
    long end = 0;
    if (!_itemOffsets(src, length, count, offsets.data(), &end))
        return -36;

    // From here on members change. The name is read through a local buffer, and the profile
    // record's size moves the cursor on to the proofing record; the items are found by their
    // offsets, not by this cursor.
    mVersion = version;
    unsigned char name[33];
    in.Read(reinterpret_cast<char*>(name), 33);
    UStr255::SetStr32(mName, name);
    mProfile->LoadFromStream(cursor, length - (cursor - src));
    in += static_cast<int>(mProfile->GetStreamSize());
    mProofing->LoadFromStream(cursor, length - (cursor - src));
    DisposeColorationEXT();
    const std::string relative = GetRelativePath();
    const std::string oldRelative = GetOldRelativePath();
    for (int i = 0; i < count; ++i) {
        // Every item gets this object as its owner and the two folder paths, then reads from its
        // own offset with the bytes left in the buffer.
        auto* item = new CColorationItemEXT(GetMemoryController(), 0, nullptr,
                                            reinterpret_cast<char*>(this), &relative,
                                            &oldRelative);
        item->LoadFromStream(src + offsets[i], length - offsets[i]);
        // An item the list did not take has no owner yet, so it is deleted here. Items added
        // before it stay in the list.
        if (AddItems(reinterpret_cast<char*>(&item), 1) < 0) {
            delete item;
            return -108;
        }
    }
    char* trailer = src + end;
    // The stored password may fill all 32 bytes, so its length is measured within the field.
    // mPassword has 33 bytes and always has room for the zero.
    char password[kPasswordField];
    std::memcpy(password, trailer, kPasswordField);
    setText(mPassword, sizeof mPassword, password, strnlen(password, kPasswordField));
    mInkEnable = static_cast<uint8_t>(trailer[kPasswordField]);
    const char* inkName = trailer + kPasswordField + 1;
    // At most 63 characters are used, even if the 64th stored byte is not zero.
    setText(mInkSettingName, sizeof mInkSettingName, inkName, strnlen(inkName, kInkNameLimit));
    return 0;
}

// Copies the length byte and the characters, so a three-letter name takes four bytes; dst must
// have room for the longest name.
void CColorationEXT::GetName(unsigned char* dst)
{
    if (dst != nullptr)
        std::memcpy(dst, mName, mName[0] + 1u);
}

void CColorationEXT::SetName(const unsigned char* name)
{
    UStr255::SetStr32(mName, name);
}

// A password longer than maxLength leaves dst untouched. The zero is not counted: with five
// characters and a maxLength of 5, six bytes are written.
void CColorationEXT::GetPassword(char* dst, long maxLength)
{
    const size_t length = std::strlen(mPassword);
    if (dst != nullptr && maxLength >= 0 && length <= static_cast<size_t>(maxLength))
        std::memcpy(dst, mPassword, length + 1);
}

// A null or a text of more than 32 characters is ignored and the earlier password stays.
void CColorationEXT::SetPassword(const char* text)
{
    if (text != nullptr && std::strlen(text) <= kPasswordField)
        setText(mPassword, sizeof mPassword, text, std::strlen(text));
}

void CColorationEXT::ClearPassword()
{
    setText(mPassword, sizeof mPassword, "", 0);
}

short CColorationEXT::GetColorSpace()
{
    return mProfile->GetColorSpace();
}

// Unlike GetPassword, this writes an empty text when the name is absent or does not fit, so dst is
// valid after each call that passes one.
void CColorationEXT::GetColorProfileName(char* dst, long maxLength)
{
    if (dst == nullptr)
        return;
    const char* name = mProfile->GetProfileNameAddress();
    const size_t length = name != nullptr ? strnlen(name, 64) : 0;
    if (name == nullptr || maxLength < 0 || length > static_cast<size_t>(maxLength)) {
        dst[0] = 0;
        return;
    }
    std::memcpy(dst, name, length);
    dst[length] = 0;
}

char* CColorationEXT::GetProfileNameAddress()
{
    return mProfile->GetProfileNameAddress();
}

long CColorationEXT::GetColorProfileIntent()
{
    return mProfile->GetRenderingIntent();
}

void CColorationEXT::SetColorProfileIntent(long intent)
{
    mProfile->SetRenderingIntent(intent);
}

// Any nonzero value reads as true, including the -1 that InitColorationEXT assigns. The setter
// stores just 0 or 1, so -1 cannot be put back through it.
bool CColorationEXT::GetColorProfileBlackPointCompensation()
{
    return static_cast<unsigned char>(mProfile->GetBlackPointCompensation()) != 0;
}

void CColorationEXT::SetColorProfileBlackPointCompensation(bool value)
{
    mProfile->SetBlackPointCompensation(value ? 1 : 0);
}

bool CColorationEXT::GetPreserveColors()
{
    return mProfile->GetPreserveColors() != 0;
}

void CColorationEXT::SetPreserveColors(bool value)
{
    mProfile->SetPreserveColors(value ? 1 : 0);
}

// Sets the whole profile record in one go and hands blackPoint on unchanged, so -1 can be passed
// here. The proofing record is not touched.
void CColorationEXT::SetColorSpace(short colorSpace, char* profileName, unsigned char preserve,
                                   short intent, char blackPoint)
{
    mProfile->SetColorSpace(colorSpace);
    mProfile->SetProfileName(profileName);
    mProfile->SetPreserveColors(preserve);
    mProfile->SetRenderingIntent(intent);
    mProfile->SetBlackPointCompensation(blackPoint);
}

// A source is copied with this object as the new owner; null gives an item with channel number 0
// and no name. The list owns the result, so callers must not delete it. Null comes back when the
// list could not take it.
CColorationItemEXT* CColorationEXT::NewItem(CColorationItemEXT* source)
{
    CColorationItemEXT* item = nullptr;
    if (source != nullptr) {
        item = new CColorationItemEXT(*source, reinterpret_cast<char*>(this));
    } else {
        const std::string relative = GetRelativePath();
        const std::string oldRelative = GetOldRelativePath();
        item = new CColorationItemEXT(GetMemoryController(), 0, nullptr,
                                      reinterpret_cast<char*>(this), &relative, &oldRelative);
    }
    if (AddItems(reinterpret_cast<char*>(&item), 1) < 0) {
        delete item;
        return nullptr;
    }
    return item;
}

CProfileInfo* CColorationEXT::GetProfileInfo()
{
    return mProfile;
}

CProofingInfo* CColorationEXT::GetProofingInfo()
{
    return mProofing;
}

void CColorationEXT::DisposeItem(CColorationItemEXT* item)
{
    if (item == nullptr)
        return;
    // The count shows whether the pointer was really in this list. An item that belongs elsewhere
    // is not removed and therefore not deleted.
    const int before = CountItems();
    Remove(reinterpret_cast<char*>(&item));
    if (CountItems() < before)
        delete item;
}

void CColorationEXT::DisposeAllItems()
{
    DisposeColorationEXT();
}

long CColorationEXT::GetProofingIntent()
{
    return mProofing->GetRenderingIntent();
}

void CColorationEXT::SetProofingIntent(long intent)
{
    mProofing->SetRenderingIntent(intent);
}

bool CColorationEXT::GetProofingBlackPointCompensation()
{
    return static_cast<unsigned char>(mProofing->GetBlackPointCompensation()) != 0;
}

void CColorationEXT::SetProofingBlackPointCompensation(bool value)
{
    mProofing->SetBlackPointCompensation(value ? 1 : 0);
}

char* CColorationEXT::GetProofingProfileName()
{
    return mProofing->GetProfileNameAddress();
}

void CColorationEXT::SetProofingProfileName(char* name)
{
    mProofing->SetProfileName(name);
}

bool CColorationEXT::GetProofingSimulationWhitePaper()
{
    return static_cast<unsigned char>(mProofing->GetWhitePaper()) != 0;
}

void CColorationEXT::SetProofingSimulationWhitePaper(bool value)
{
    mProofing->SetWhitePaper(value ? 1 : 0);
}

bool CColorationEXT::GetProofingSimulationBlackInk()
{
    return static_cast<unsigned char>(mProofing->GetBlackInk()) != 0;
}

void CColorationEXT::SetProofingSimulationBlackInk(bool value)
{
    mProofing->SetBlackInk(value ? 1 : 0);
}

bool CColorationEXT::GetShowSoftProof()
{
    return mProofing->GetShow() != 0;
}

void CColorationEXT::SetShowSoftProof(bool value)
{
    mProofing->Show(value ? 1 : 0);
}

void CColorationEXT::SetColorGammut(unsigned char r, unsigned char g, unsigned char b)
{
    mProofing->SetColorGammut(r, g, b);
}

void CColorationEXT::GetColorGammut(unsigned char* r, unsigned char* g, unsigned char* b)
{
    mProofing->GetColorGammut(r, g, b);
}

void CColorationEXT::SetShowColorGammut(bool value)
{
    mProofing->SetShowGammut(value ? 1 : 0);
}

bool CColorationEXT::GetShowColorGammut()
{
    return mProofing->GetShowGammut() != 0;
}

unsigned char CColorationEXT::IsInkEnable()
{
    return mInkEnable;
}

void CColorationEXT::SetInkEnable(unsigned char enable)
{
    mInkEnable = enable;
}

// A name that does not fit gives false and leaves dst as it was; maxLength does not count the
// terminating zero.
bool CColorationEXT::GetInkSettingName(char* dst, long maxLength)
{
    const size_t length = std::strlen(mInkSettingName);
    if (dst == nullptr || maxLength < 0 || length > static_cast<size_t>(maxLength))
        return false;
    std::memcpy(dst, mInkSettingName, length + 1);
    return true;
}

// More than 63 characters are refused rather than cut, and the earlier name stays.
bool CColorationEXT::SetInkSettingName(const char* name)
{
    if (name == nullptr || std::strlen(name) > kInkNameLimit)
        return false;
    setText(mInkSettingName, sizeof mInkSettingName, name, std::strlen(name));
    return true;
}

bool CColorationEXT::ClearInkSettingName()
{
    setText(mInkSettingName, sizeof mInkSettingName, "", 0);
    return true;
}

// The ink set is looked up by name on every call and not cached, so a change of the settings list
// shows at once. The pointer leads into the scheme found there and is not the caller's to free.
qorTypes::TRipInkColors* CColorationEXT::GetInkColorsAddr()
{
    if (mInkEnable == 0 || mInkSettingName[0] == 0 || CStRipSettingsList::mSettings == nullptr)
        return nullptr;
    CRipSettings* scheme =
        CStRipSettingsList::mSettings->SearchByName(std::string(mInkSettingName), true);
    return scheme != nullptr ? scheme->GetInkColorsAddr() : nullptr;
}

void CColorationEXT::InitColorationEXT(char* owner, short colorSpace, const char* profileName,
                                       const std::string* relativePath,
                                       const std::string* oldRelativePath)
{
    mOwner = owner;
    std::memset(mName, 0, sizeof mName);
    // The records are created only when absent, so a second call resets them in place instead of
    // leaking them. Items already in the list are not touched.
    if (mProfile == nullptr)
        mProfile = new CProfileInfo(owner);
    if (mProofing == nullptr)
        mProofing = new CProofingInfo(owner);
    char* name = const_cast<char*>(profileName);
    mProfile->SetColorSpace(colorSpace);
    mProfile->SetProfileName(name);
    mProfile->SetPreserveColors(0);
    mProfile->SetRenderingIntent(-1);
    mProfile->SetBlackPointCompensation(-1);
    mProofing->SetProfileName(name);
    mProofing->SetRenderingIntent(-1);
    mProofing->SetBlackPointCompensation(-1);
    mProofing->SetBlackInk(-1);
    mProofing->SetWhitePaper(-1);
    mRelativePath = folderOf(relativePath);
    mOldRelativePath = folderOf(oldRelativePath);
    setText(mPassword, sizeof mPassword, "", 0);
    mInkEnable = 0;
    setText(mInkSettingName, sizeof mInkSettingName, "", 0);
    mVersion = kVersion;
}

// The objects are deleted before Empty drops their pointers; in the other order they could no
// longer be reached.
void CColorationEXT::DisposeColorationEXT()
{
    for (int i = 0; i < CountItems(); ++i)
        delete ItemAt(i);
    Empty();
}

// Works on an emptied list, since NewItem appends each copy and makes this object its owner.
// mOwner is left alone, because the copy may sit under another parent.
void CColorationEXT::CopyColorationEXT(CColorationEXT& source)
{
    std::memcpy(mName, source.mName, sizeof mName);
    *mProfile = *source.mProfile;
    *mProofing = *source.mProofing;
    mRelativePath = source.mRelativePath;
    mOldRelativePath = source.mOldRelativePath;
    for (int i = 0; i < source.CountItems(); ++i)
        NewItem(source.ItemAt(i));
    std::memcpy(mPassword, source.mPassword, sizeof mPassword);
    mInkEnable = source.mInkEnable;
    std::memcpy(mInkSettingName, source.mInkSettingName, sizeof mInkSettingName);
    mVersion = source.mVersion;
}

// The name comparison includes the length byte, so names of different length differ at once. Paths
// are compared without regard to case and items pair by pair in list order. The owner and mVersion
// do not count.
bool CColorationEXT::CompColorationEXT(CColorationEXT& other)
{
    if (std::memcmp(mName, other.mName, mName[0] + 1u) != 0 || !(*mProfile == *other.mProfile)
        || !(*mProofing == *other.mProofing)
        || mRelativePath.CompareNoCase(other.mRelativePath) != 0
        || mOldRelativePath.CompareNoCase(other.mOldRelativePath) != 0
        || CountItems() != other.CountItems())
        return false;
    for (int i = 0; i < CountItems(); ++i) {
        if (!(*ItemAt(i) == *other.ItemAt(i)))
            return false;
    }
    return std::strcmp(mPassword, other.mPassword) == 0 && mInkEnable == other.mInkEnable
           && std::strcmp(mInkSettingName, other.mInkSettingName) == 0;
}

CColorationItemEXT* CColorationEXT::GetColorationItemFromChannelNo(short channelNo)
{
    CLockedListIterator walk(this, -1);
    for (char* p = walk.PtrToNext(); p != nullptr; p = walk.PtrToNext()) {
        CColorationItemEXT* item = nullptr;
        // The iterator yields the address of a list element, which is itself a pointer. Copying
        // its bytes avoids any assumption about the element's alignment. The first item with the
        // number wins.
        std::memcpy(&item, p, sizeof item);
        if (item->GetChannelNo() == channelNo)
            return item;
    }
    return nullptr;
}
