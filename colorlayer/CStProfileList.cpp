// CStProfileList.cpp (qorOlderLayer)

#include "CStProfileList.h"

#include "CList.h"
#include "CLockedListIterator.h"
#include "CNewDataController.h"

#include "NPath.h"
#include "NString.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Keeps process-wide lists of colour profiles, one for each of four colour spaces and one for
// registered entries, and searches them by name, file name or path. The first instance builds the
// lists with their built-in entries and the last one frees them, so searches find listed profiles
// only while an instance exists. A search that misses may have the colour module enumerate its
// profiles once and then try again. Enumerated profiles and files opened by path are described by
// _updateDescriptor and stored by AddProfileDescriptor. One recursive lock guards the lists.
long CStProfileList::mRefCount = 0;
// Limits the enumeration to one run for as long as the lists live; the destructor of the last
// instance clears it.
bool CStProfileList::mScanDone = false;
CNewDataController* CStProfileList::mMemCTRL = nullptr;
CList* CStProfileList::mRGBProfileList = nullptr;
CList* CStProfileList::mCMYKProfileList = nullptr;
CList* CStProfileList::mGrayProfileList = nullptr;
CList* CStProfileList::mLabProfileList = nullptr;
CList* CStProfileList::mVantelProfileList = nullptr;

namespace {

// Recursive because locked methods call each other: the constructor holds it while
// AddProfileDescriptor and FillAllProfileList lock it again.
std::recursive_mutex gLock;

struct BuiltIn
{
    const char* name;
    const char* path;
    int16_t space;
    int64_t profileClass;
};

// The names and identifiers are the same pairs that PS2CMMProfileNames translates, so a change
// here has to be made there too.
const BuiltIn kRGBBuiltIns[] = {{"Generic sRGB Profile", "@sRGB", 0, 1},
                                {"ProPhoto RGB", "@ProPhotoRGB", 0, 1}};
const BuiltIn kCMYKBuiltIns[] = {{"Generic CMYK Profile", "@EuroscaleCoated", 2, 4}};
const BuiltIn kGrayBuiltIns[] = {{"Generic Gray Profile", "@GRAY", 4, 1}};
const BuiltIn kLabBuiltIns[] = {{"Generic Lab Profile", "@CIELAB", 3, 4}};

// Module colour-space code to layer colour space.
int16_t layerSpace(int32_t code)
{
    // Indexed by the module's code: 0 and 3 become RGB (0), 1 grey (4), 2 Lab (3) and 4 CMYK (2).
    // Any other code gives -1, on which _updateDescriptor rejects the profile.
    static const int16_t kSpaces[] = {0, 4, 3, 0, 2};
    return code >= 0 && code <= 4 ? kSpaces[code] : -1;
}

struct ClassRow
{
    int32_t module;
    int64_t profileClass;
};

// The stored class does not simply follow the row order: 0x100000 gives 5 and 0x200000 gives 4. A
// module value without a row makes _updateDescriptor fail.
const ClassRow kClasses[] = {{0x10000, 0},  {0x20000, 1},  {0x40000, 2},  {0x80000, 3},
                             {0x100000, 5}, {0x200000, 4}, {0x400000, 6}, {0xFF0000, -1}};

void copyCut(char* field, size_t room, const char* text)
{
    // Cuts a long text to fit: a room of 256 keeps 255 characters and the zero. The room must be
    // at least 1, since 0 - 1 would wrap to a huge size.
    const size_t length = std::min(std::strlen(text), room - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
}

// A list item holds the bytes of a TProfileDesc pointer, not the descriptor itself. Copying the
// bytes out makes no assumption about how the item is aligned.
TProfileDesc* entryAt(char* item)
{
    TProfileDesc* entry;
    std::memcpy(&entry, item, sizeof entry);
    return entry;
}

void disposeEntries(CList* list)
{
    if (list == nullptr)
        return;
    {
        // The inner block ends the iterator before the list is emptied and deleted, so it does not
        // outlive the list.
        CLockedListIterator walk(list, -1);
        while (char* item = walk.PtrToNext()) {
            TProfileDesc* entry = entryAt(item);
            // The bytes come from malloc and the entry from new, so each is released by its own
            // counterpart.
            std::free(entry->data);
            delete entry;
        }
    }
    list->Empty();
    delete list;
}

// A text as the search compares it: a leading mark decides its encoding, else Mac OS Roman;
// converted to Mac OS Roman where it can be, upper-cased.
std::string comparable(NString text)
{
    // Search key and entry text both go through this, which makes the comparison ignore case. The
    // text is taken by value, so the caller's string keeps its form.
    text.Convert(0);
    text.Uppercase();
    return text.Data();
}

std::string comparable(const char* text)
{
    // Without a leading mark the text is Mac OS Roman already: only the ASCII case changes.
    std::string roman(text);
    if (NString::DetectBOMEncoding(roman) != 0)
        return comparable(NString(roman));
    for (char& c : roman)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return roman;
}

// The bytes of the entry's profile, loaded into the entry when it holds none yet.
bool loadBytes(TProfileDesc* entry)
{
    // Bytes loaded by an earlier search stay in the entry, so the file is read at most once per
    // entry after a success; a failed load is tried again next time.
    if (entry->data != nullptr)
        return true;
    const std::string path = NString(std::string(entry->path)).DataBOM(4);
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(path.c_str());
    if (profile == nullptr)
        return false;
    int64_t size = 0;
    const void* bytes = nullptr;
    bool loaded = false;
    if (qorCMM_GetProfileInformation(profile, 2, &size, sizeof size) == 0 && size > 0
        && qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) == 0
        && bytes != nullptr) {
        // The bytes are copied while the profile is still open, because the pointer was obtained
        // from it. The block comes from malloc to match the free in disposeEntries.
        void* block = std::malloc(static_cast<size_t>(size));
        if (block != nullptr) {
            std::memcpy(block, bytes, static_cast<size_t>(size));
            entry->data = block;
            entry->size = size;
            loaded = true;
        }
    }
    qorCMM_CloseProfile(&profile);
    return loaded;
}

bool matches(TProfileDesc* entry, const std::string& key, int mode)
{
    // The key must already have gone through comparable. Mode 0 compares the name, 1 the last part
    // of the path and 2 the whole path. Mode 3 compares the name first, so a file is opened only
    // for an entry whose name fits; if loading fails, the entry counts as a miss and the search
    // goes on.
    switch (mode) {
    case 0: return comparable(entry->name) == key;
    case 1: return comparable(NPath(std::string(entry->path)).GetFileName()) == key;
    case 2: return comparable(entry->path) == key;
    case 3: return comparable(entry->name) == key && loadBytes(entry);
    default: return false;
    }
}

bool fits(const std::string& text, char* dst, long size)
{
    if (dst == nullptr || size < 1)
        return false;
    // The test above has ruled out sizes below 1, so the cast cannot turn a negative size into a
    // huge one. A text of 20 characters needs a size of 21; with less, dst is emptied.
    if (static_cast<unsigned long>(size) < text.size() + 1) {
        dst[0] = 0;
        return false;
    }
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return true;
}

// The base matters only for a relative path; a path that is already absolute ignores it.
std::string absolute(const std::string& path, const std::string& base)
{
    NPath full(path);
    if (full.IsRelative())
        return NPath(full.Absolute(NPath(base))).DataBOM();
    return full.DataBOM();
}

} // namespace

CStProfileList::CStProfileList(bool scan)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (mRefCount == 0) {
        if (mMemCTRL == nullptr)
            mMemCTRL = new CNewDataController();
        auto makeList = [](CList*& list, const BuiltIn* builtIns, size_t count) {
            if (list != nullptr)
                return;
            // list refers to the static member itself, so this assignment must come before the
            // loop: AddProfileDescriptor finds its target through that member, by the colour space
            // in the built-in row.
            list = new CList(mMemCTRL, sizeof(TProfileDesc*));
            for (size_t i = 0; i < count; ++i) {
                TProfileDesc desc;
                copyCut(desc.name, sizeof desc.name, builtIns[i].name);
                copyCut(desc.path, sizeof desc.path, builtIns[i].path);
                desc.colorSpace = builtIns[i].space;
                desc.profileClass = builtIns[i].profileClass;
                AddProfileDescriptor(desc, false);
            }
        };
        makeList(mRGBProfileList, kRGBBuiltIns, std::size(kRGBBuiltIns));
        makeList(mCMYKProfileList, kCMYKBuiltIns, std::size(kCMYKBuiltIns));
        makeList(mGrayProfileList, kGrayBuiltIns, std::size(kGrayBuiltIns));
        makeList(mLabProfileList, kLabBuiltIns, std::size(kLabBuiltIns));
        // Starts without built-in entries and is filled only by calls that pass registered as
        // true.
        if (mVantelProfileList == nullptr)
            mVantelProfileList = new CList(mMemCTRL, sizeof(TProfileDesc*));
        // The scan flag counts only for the instance that builds the lists; later, a missed lookup
        // or a direct call to FillAllProfileList can still start the scan.
        if (scan && !mScanDone)
            FillAllProfileList();
    }
    ++mRefCount;
}

CStProfileList::~CStProfileList()
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (--mRefCount != 0)
        return;
    for (CList** list : {&mRGBProfileList, &mCMYKProfileList, &mGrayProfileList,
                         &mLabProfileList, &mVantelProfileList}) {
        // Frees the entries along with their loaded bytes, so no pointer to either may be used
        // after the last instance is gone.
        disposeEntries(*list);
        *list = nullptr;
    }
    // The lists were built on this controller, so it is deleted after them.
    delete mMemCTRL;
    mMemCTRL = nullptr;
    mScanDone = false;
}

void CStProfileList::FillAllProfileList()
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (mScanDone)
        return;
    qorCMM_EnumerateProfiles(nullptr, 0x70F09, &_enumProfilesDirectory_fn, nullptr);
    // Set whatever the enumeration returned, so it is not repeated until the lists have been
    // rebuilt.
    mScanDone = true;
}

int CStProfileList::_enumProfilesDirectory_fn(void* profile, const char* path, void*)
{
    TProfileDesc desc;
    // A profile that cannot be described is left out of the lists, and the module still gets 0 for
    // it.
    if (_updateDescriptor(profile, path, &desc) == 0)
        AddProfileDescriptor(desc, false);
    return 0;
}

// Returns 0 only when space, name, path and class are all set. On any other result some fields may
// already have been written, so callers must not use the descriptor then.
int CStProfileList::_updateDescriptor(void* profile, const char* path, TProfileDesc* desc)
{
    int32_t code = -1;
    int result = qorCMM_GetProfileInformation(profile, 1, &code, sizeof code);
    if (result != 0)
        return result;
    const int16_t space = layerSpace(code);
    if (space < 0)
        return -1;
    desc->colorSpace = space;
    char description[256] = {};
    result = qorCMM_GetProfileInformation(profile, 8, description, sizeof description);
    if (result != 0)
        return result;
    // Ends the text even if the module filled all 256 bytes.
    description[255] = 0;
    copyCut(desc->name, sizeof desc->name, description);
    copyCut(desc->path, sizeof desc->path, path != nullptr ? path : "");
    int32_t value = 0;
    result = qorCMM_GetProfileInformation(profile, 9, &value, sizeof value);
    if (result != 0)
        return result;
    for (const ClassRow& row : kClasses)
        if (row.module == value) {
            desc->profileClass = row.profileClass;
            return 0;
        }
    return -1;
}

bool CStProfileList::AddProfileDescriptor(TProfileDesc desc, bool registered)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    CList* list = nullptr;
    // A registered profile goes to the fifth list whatever its colour space; any other is sorted
    // by space.
    if (registered) {
        list = mVantelProfileList;
    } else {
        switch (desc.colorSpace) {
        case 0: list = mRGBProfileList; break;
        case 2: list = mCMYKProfileList; break;
        case 3: list = mLabProfileList; break;
        case 4: list = mGrayProfileList; break;
        default: break;
        }
    }
    // Reached for a space that has no list, such as 1, and for any descriptor while no instance
    // has built the lists.
    if (list == nullptr)
        return false;
    try {
        auto* entry = new TProfileDesc(desc);
        // The lists own the bytes of their entries: every entry gets its own copy.
        entry->data = nullptr;
        entry->size = 0;
        if (desc.data != nullptr && desc.size > 0) {
            entry->data = std::malloc(static_cast<size_t>(desc.size));
            if (entry->data == nullptr) {
                delete entry;
                return false;
            }
            std::memcpy(entry->data, desc.data, static_cast<size_t>(desc.size));
            entry->size = desc.size;
        }
        // The list receives the pointer, not the descriptor. If it refuses the item, nothing else
        // refers to the entry, so the entry and its bytes are freed here.
        if (list->AddItems(reinterpret_cast<char*>(&entry), 1) < 0) {
            std::free(entry->data);
            delete entry;
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CStProfileList::SeachProfileDescriptor(std::string key, int mode, TProfileDesc* out,
                                            long mask)
{
    const std::string wanted = comparable(NString(key));
    std::lock_guard<std::recursive_mutex> hold(gLock);
    CList* const lists[] = {mRGBProfileList, mCMYKProfileList, mGrayProfileList, mLabProfileList,
                            mVantelProfileList};
    for (int i = 0; i < 5; ++i) {
        // Bit i of the mask admits list i: 1 RGB, 2 CMYK, 4 grey, 8 Lab and 16 the registered
        // entries. A mask of 5 searches RGB and grey. The first match wins, so with both bits set
        // an RGB profile is found before a CMYK one of the same name.
        if ((mask & (1L << i)) == 0 || lists[i] == nullptr)
            continue;
        CLockedListIterator walk(lists[i], -1);
        while (char* item = walk.PtrToNext()) {
            TProfileDesc* entry = entryAt(item);
            if (matches(entry, wanted, mode)) {
                *out = *entry;
                return true;
            }
        }
    }
    return false;
}

namespace {

// One search, then, on a miss with the scan allowed and not done, the scan and a second one.
bool lookUp(const std::string& key, int mode, TProfileDesc* out, bool scan, long mask,
            bool& scanDone)
{
    if (CStProfileList::SeachProfileDescriptor(key, mode, out, mask))
        return true;
    if (!scan || scanDone)
        return false;
    CStProfileList::FillAllProfileList();
    return CStProfileList::SeachProfileDescriptor(key, mode, out, mask);
}

std::string textOf(const char* text)
{
    // Null becomes an empty string, so the overloads taking char pointers search for an empty text
    // instead of reading through null.
    return text != nullptr ? NString(text).DataBOM() : std::string();
}

} // namespace

bool CStProfileList::GetProfileItemByName(const std::string& name, TProfileDesc* out, bool scan,
                                          long mask)
{
    // Held over both searches and the scan between them, so no other thread can start a scan or
    // change the lists in between.
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return lookUp(name, 0, out, scan, mask, mScanDone);
}

bool CStProfileList::GetProfileItemByName(const char* name, TProfileDesc* out, bool scan,
                                          long mask)
{
    return GetProfileItemByName(textOf(name), out, scan, mask);
}

bool CStProfileList::GetProfileItemByFileName(const std::string& name, TProfileDesc* out,
                                              bool scan, long mask)
{
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return lookUp(name, 1, out, scan, mask, mScanDone);
}

bool CStProfileList::GetProfileItemByFileName(const char* name, TProfileDesc* out, bool scan,
                                              long mask)
{
    return GetProfileItemByFileName(textOf(name), out, scan, mask);
}

bool CStProfileList::GetProfileRawContentByName(const std::string& name, TProfileDesc* out,
                                                bool scan, long mask)
{
    // Mode 3 succeeds only if the entry's bytes are present or can be loaded, so a hit always
    // comes with the raw content.
    std::lock_guard<std::recursive_mutex> hold(gLock);
    return lookUp(name, 3, out, scan, mask, mScanDone);
}

bool CStProfileList::GetProfileRawContentByName(const char* name, TProfileDesc* out, bool scan,
                                                long mask)
{
    return GetProfileRawContentByName(textOf(name), out, scan, mask);
}

bool CStProfileList::GetProfileItemByFullPath(const std::string& path, TProfileDesc* out,
                                              const std::string& base, bool scan, long mask)
{
    // Listed paths are compared as a whole, so a relative path has to be completed before the
    // search.
    const std::string full = absolute(path, base);
    std::lock_guard<std::recursive_mutex> hold(gLock);
    if (SeachProfileDescriptor(full, 2, out, mask))
        return true;
    TProfileDesc opened;
    // Trying the file itself before the scan finds a readable profile that the enumeration might
    // not cover. The mask limits only the list searches: a file opened here is returned whatever
    // its colour space.
    if (GetProfileFromFile(full.c_str(), &opened)) {
        *out = opened;
        // Stored so that later searches find it in the lists; the result does not depend on
        // whether this succeeds.
        AddProfileDescriptor(opened, false);
        return true;
    }
    if (!scan || mScanDone)
        return false;
    FillAllProfileList();
    return SeachProfileDescriptor(full, 2, out, mask);
}

bool CStProfileList::GetProfileItemByFullPath(const char* path, TProfileDesc* out,
                                              const char* base, bool scan, long mask)
{
    return GetProfileItemByFullPath(textOf(path), out, textOf(base), scan, mask);
}

bool CStProfileList::GetProfileFromFile(const char* path, TProfileDesc* out)
{
    if (path == nullptr || out == nullptr)
        return false;
    const std::string text = NString(std::string(path)).DataBOM(4);
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(text.c_str());
    if (profile == nullptr)
        return false;
    // The converted path is what ends up in the descriptor, and the profile is closed whether or
    // not describing it worked.
    const int result = _updateDescriptor(profile, text.c_str(), out);
    qorCMM_CloseProfile(&profile);
    return result == 0;
}

bool CStProfileList::GetProfileFromFile(const char* path, TProfileDesc* out, const char* base)
{
    if (path == nullptr)
        return false;
    // A null base counts as empty, and the path is completed before the file is opened.
    return GetProfileFromFile(absolute(textOf(path), textOf(base)).c_str(), out);
}

bool CStProfileList::OpenProfileFromMem(void* data, long size, TProfileDesc* out)
{
    if (data == nullptr || size == 0 || out == nullptr)
        return false;
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(data, size);
    if (profile == nullptr)
        return false;
    const int result = _updateDescriptor(profile, "", out);
    if (result == 0) {
        out->inMemory = true;
        // The descriptor points at the caller's buffer and takes no copy, so the buffer must
        // outlive the descriptor. AddProfileDescriptor makes its own copy if the descriptor is
        // listed.
        out->data = data;
        out->size = size;
    }
    qorCMM_CloseProfile(&profile);
    return result == 0;
}

bool CStProfileList::GetMonitorProfileName(char* dst, long size)
{
    qorCMMProfile profile = qorCMM_LoadMonitorProfile();
    if (profile == nullptr) {
        // Loading gives no result code, so -1 is printed in its place.
        std::printf("CStProfileList::GetMonitorProfileName error: %d\n", -1);
        return false;
    }
    char description[256] = {};
    const int result = qorCMM_GetProfileInformation(profile, 8, description, sizeof description);
    qorCMM_CloseProfile(&profile);
    if (result != 0) {
        std::printf("CStProfileList::GetMonitorProfileName error: %d\n", result);
        return false;
    }
    description[255] = 0;
    // False here means that dst is null or too small, not that the module failed; no message is
    // printed in that case.
    return fits(description, dst, size);
}

bool CStProfileList::GetMonitorProfilePath(char* dst, long size)
{
    char path[512] = {};
    const int result = qorCMM_GetMonitorProfileFile(path, sizeof path);
    if (result != 0) {
        std::printf("CStProfileList::GetMonitorProfilePath error: %d\n", result);
        return false;
    }
    // Ends the path at 511 characters at most, so a dst of 512 bytes holds any result.
    path[511] = 0;
    return fits(path, dst, size);
}
