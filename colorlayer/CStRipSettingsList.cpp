// CStRipSettingsList.cpp (qorOlderLayer)

#include "CStRipSettingsList.h"

#include "CRipSettings.h"
#include "CRipSettingsFolder.h"
#include "URipInk.h"
#include "UXmlRipSettings.h"
#include "NFile.h"
#include "NPath.h"

#include <cstring>

// Counts instances to create and free one shared set of print schemes, and fills its local part
// from an XML file. An instance must exist before SetFolder, which otherwise has no folder object
// to pass the path to. Local schemes are settled first because the front one goes to the folder as
// its template. Lookups hand out pointers the list still owns; a reload or the end of the last
// instance deletes them.
long CStRipSettingsList::mRefCount = 0;
CRipSettingsFolder* CStRipSettingsList::mSettings = nullptr;
CRipSettings* CStRipSettingsList::mGenericRGB = nullptr;
CRipSettings* CStRipSettingsList::mGenericCMYK = nullptr;
std::vector<CRipSettings*> CStRipSettingsList::mLocalSettings;

namespace {

// The four inks of the generic schemes, with their colours in the RGB and the CMYK set.
struct GenericInk
{
    const char* shortName;
    const char* longName;
    uint8_t rgb[4];
    uint8_t cmyk[4];
};
// Row order matters: the index becomes both the ink's id and its engine position.
const GenericInk kGenericInks[] = {
    {"C", "Cyan", {0, 181, 255, 0}, {255, 0, 0, 0}},
    {"M", "Magenta", {255, 0, 255, 0}, {0, 255, 0, 0}},
    {"Y", "Yellow", {255, 255, 0, 0}, {0, 0, 255, 0}},
    {"K", "Black", {0, 0, 0, 0}, {0, 0, 0, 255}},
};

// Space 0 takes the RGB bytes of each row and any other value the CMYK bytes, so cyan is 0, 181,
// 255, 0 or 255, 0, 0, 0. The caller owns the result.
CRipSettings* makeGeneric(const char* name, int16_t space, const char* profileName)
{
    auto* scheme = new CRipSettings(std::string(name), nullptr);
    qorTypes::TRipInkColors inks;
    URipInk::EmptyInkColors(&inks);
    inks.count = 4;
    inks.colorSpace = space;
    for (int i = 0; i < 4; ++i) {
        const GenericInk& ink = kGenericInks[i];
        inks.id[i] = static_cast<uint8_t>(i);
        inks.enginePosition[i] = static_cast<uint8_t>(i);
        std::strcpy(inks.shortName[i], ink.shortName);
        std::strcpy(inks.longName[i], ink.longName);
        std::memcpy(inks.color[i], space == 0 ? ink.rgb : ink.cmyk, 4);
    }
    scheme->SetInkColors(&inks);
    scheme->SetProfileName(profileName);
    scheme->SetVantelBaseConfig(std::string("VNT_PARAM_CMYK"));
    return scheme;
}

} // namespace

CStRipSettingsList::CStRipSettingsList()
{
    if (mRefCount == 0) {
        if (mSettings == nullptr)
            mSettings = new CRipSettingsFolder(std::string());
        if (mGenericRGB == nullptr)
            mGenericRGB = makeGeneric("Generic RGB Inkset", 0, "Generic sRGB Profile");
        if (mGenericCMYK == nullptr)
            mGenericCMYK = makeGeneric("Generic CMYK Inkset", 2, "Generic CMYK Profile");
    }
    ++mRefCount;
}

CStRipSettingsList::~CStRipSettingsList()
{
    if (--mRefCount != 0)
        return;
    delete mGenericRGB;
    // The constructor fills only null pointers, so resetting them lets a later first instance
    // build the set again.
    mGenericRGB = nullptr;
    delete mGenericCMYK;
    mGenericCMYK = nullptr;
    _clearLocalSettings();
    delete mSettings;
    mSettings = nullptr;
}

void CStRipSettingsList::SetFolder(std::string folder, bool loadLocal)
{
    if (loadLocal) {
        _clearLocalSettings();
        const NFile local(PathLocalSettings(folder));
        if (local.Exists()) {
            UXmlRipSettings::LoadSettings(mLocalSettings, local);
        } else {
            // With no file yet, two default schemes are made and saved, so the next load finds
            // them.
            mLocalSettings.push_back(new CRipSettings(0, nullptr));
            mLocalSettings.push_back(new CRipSettings(1, nullptr));
            UXmlRipSettings::SaveSettings(mLocalSettings, local);
        }
    }
    // Also reached when loading was not asked for or gave nothing; front() below needs at least
    // one element. This fallback is not saved.
    if (mLocalSettings.empty())
        mLocalSettings.push_back(new CRipSettings(0, nullptr));
    if (mSettings != nullptr)
        mSettings->SetFolder(folder, mLocalSettings.front());
}

std::string CStRipSettingsList::PathLocalSettings(std::string folder)
{
    // Going through the parent puts the file next to the folder, not inside it: /a/schemes gives
    // /a/KvatLocalHostRipSetting.xml.
    NPath path = NPath(folder).Parent();
    path.Append(std::string("KvatLocalHostRipSetting"));
    path.SetExtension("xml");
    return path.DataBOM();
}

long CStRipSettingsList::CountLocalSettings()
{
    return static_cast<long>(mLocalSettings.size());
}

CRipSettings* CStRipSettingsList::GetLocalSettings(std::string name)
{
    if (name.empty())
        return mLocalSettings.empty() ? nullptr : mLocalSettings.front();
    const NString wanted(name);
    // Of several schemes with equal names, the first in list order wins.
    for (CRipSettings* scheme : mLocalSettings) {
        std::string text;
        scheme->GetName(&text);
        if (NString(text).CompareNoCase(wanted) == 0)
            return scheme;
    }
    return nullptr;
}

CRipSettings* CStRipSettingsList::GetLocalSettings(int index)
{
    if (index < 0 || index >= CountLocalSettings())
        return nullptr;
    return mLocalSettings[static_cast<size_t>(index)];
}

void CStRipSettingsList::_clearLocalSettings()
{
    // The vector holds plain pointers, so clearing it alone would leak the schemes.
    for (CRipSettings* scheme : mLocalSettings)
        delete scheme;
    mLocalSettings.clear();
}
