// CRipSettingsFolder.cpp (qorOlderLayer)

#include "CRipSettingsFolder.h"

#include "CList.h"
#include "CLockedListIterator.h"
#include "CNewDataController.h"
#include "CRipSettings.h"
#include "CStRipSettingsList.h"
#include "UXmlRipSettings.h"
#include "NDirectoryIterator.h"
#include "NFile.h"

#include <cstring>
#include <memory>

namespace {

// Keeps an in-memory list of scheme objects in step with a folder of XML files. SetFolder empties
// the list, stores the folder and the template, then walks the tree; _visit passes each file to
// _readFile, which lists a scheme once its file has loaded and its profile has opened. The list
// items are bare pointers, so ClearList has to delete the schemes before it drops the items.
const short kBadName = -50;
const short kNoFile = -43;

bool sameName(CRipSettings* scheme, const NString& name)
{
    std::string text;
    return scheme != nullptr && scheme->GetName(&text) && NString(text).CompareNoCase(name) == 0;
}

// An item is the raw bytes of a pointer, so memcpy rebuilds it without assuming that the item is
// aligned.
CRipSettings* schemeAt(char* item)
{
    CRipSettings* scheme = nullptr;
    std::memcpy(&scheme, item, sizeof scheme);
    return scheme;
}

} // namespace

// mController is declared before mList in the class, so it already exists when the list is built
// on it.
CRipSettingsFolder::CRipSettingsFolder(std::string folder)
    : mController(new CNewDataController), mList(new CList(mController, sizeof(CRipSettings*)))
{
    SetFolder(folder, nullptr);
}

CRipSettingsFolder::~CRipSettingsFolder()
{
    // The schemes go first because deleting the list does not delete what its items point to; the
    // controller goes last because the list was built on it.
    ClearList();
    delete mList;
    delete mController;
}

short CRipSettingsFolder::LoadSettingsFile(const NFile& file, CRipSettings* scheme)
{
    return UXmlRipSettings::LoadSetting(scheme, file);
}

short CRipSettingsFolder::SaveSettingsFile(const NFile& file, CRipSettings* scheme)
{
    return UXmlRipSettings::SaveSetting(scheme, file);
}

short CRipSettingsFolder::SaveSettingsToFolder(CRipSettings* scheme)
{
    // Without a folder the file would land in the working folder.
    if (mFolder.Empty())
        return kNoFile;
    std::string name;
    if (scheme == nullptr || !scheme->GetName(&name))
        return kBadName;
    const std::string text = NString(name).Data(4);
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos)
        return kBadName;
    NPath path(mFolder);
    // Runs while path still names the folder itself; after Append it would name the scheme's file.
    path.MakeDirectory();
    path.Append(NString(text, 4));
    path.SetExtension("xml");
    return SaveSettingsFile(NFile(path), scheme);
}

void CRipSettingsFolder::SetFolder(std::string folder, CRipSettings* templateScheme)
{
    // Deletes the schemes read earlier, so pointers got from SearchByName end here and
    // templateScheme must not be one of this list's own schemes.
    ClearList();
    if (folder.empty()) {
        mFolder = NPath();
        mTemplate = nullptr;
        return;
    }
    mFolder = NPath(folder);
    // The template is borrowed: it is copied for each file and not deleted here.
    mTemplate = templateScheme;
    NDirectoryIterator walk(&CRipSettingsFolder::_visit);
    walk.Iterate(NFile(mFolder), true, this, -1);
}

int CRipSettingsFolder::_visit(const NFile& file, void* folder)
{
    static_cast<CRipSettingsFolder*>(folder)->_readFile(file);
    return 0;
}

void CRipSettingsFolder::_readFile(const NFile& file)
{
    // Lowercased so that "A.XML" is read as well as "a.xml".
    NString extension = file.Path().GetExtension();
    extension.Lowercase();
    if (!file.IsFile() || extension.Data(4) != "xml")
        return;
    char* super = reinterpret_cast<char*>(this);
    std::unique_ptr<CRipSettings> scheme(
        mTemplate != nullptr ? new CRipSettings(std::string(), mTemplate, super)
                             : new CRipSettings(std::string(), super));
    // The load comes first because RetainProfile needs the profile name and file it brings. On
    // either failure the unique_ptr deletes the scheme.
    if (LoadSettingsFile(file, scheme.get()) != 0 || scheme->RetainProfile() != 0)
        return;
    CRipSettings* item = scheme.get();
    // The address of the pointer is passed because the pointer is the item. Ownership moves to the
    // list only after a result of 0 or more.
    if (mList->AddItems(reinterpret_cast<char*>(&item), 1) >= 0)
        scheme.release();
}

void CRipSettingsFolder::GetFolder(std::string* out)
{
    *out = mFolder.DataBOM();
}

CList* CRipSettingsFolder::GetList()
{
    return mList;
}

CRipSettings* CRipSettingsFolder::SearchByName(std::string name, bool generic)
{
    const NString wanted(name);
    if (generic) {
        for (CRipSettings* scheme : {CStRipSettingsList::mGenericRGB,
                                     CStRipSettingsList::mGenericCMYK}) {
            if (sameName(scheme, wanted))
                return scheme;
        }
    }
    // Of several schemes with the same name, the first in list order is returned; it stays owned
    // by the folder.
    CLockedListIterator walk(mList, -1);
    for (char* item = walk.PtrToNext(); item != nullptr; item = walk.PtrToNext()) {
        CRipSettings* scheme = schemeAt(item);
        if (sameName(scheme, wanted))
            return scheme;
    }
    return nullptr;
}

void CRipSettingsFolder::ClearList()
{
    {
        // The inner block ends the iterator before Empty changes the list it walks.
        CLockedListIterator walk(mList, -1);
        for (char* item = walk.PtrToNext(); item != nullptr; item = walk.PtrToNext())
            delete schemeAt(item);
    }
    mList->Empty();
}
