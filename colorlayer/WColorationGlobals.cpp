// WColorationGlobals.cpp (qorOlderLayer)

#include "WColorationGlobals.h"

#include "CCMMConvertColor.h"
#include "CNewDataController.h"
#include "CStDraw.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "CStProperties.h"
#include "CStRWGWorldPtr.h"
#include "CStRipSettingsList.h"
#include "CVipsRWNOffscreenPtr.h"
#include "TProfileDesc.h"
#include "UColorGradient.h"

#include <string>

namespace
{

// Builds the shared services of the colour layer, publishes the image reader through a static
// pointer and sets process-wide gradient options. The destructor withdraws that pointer before
// deleting the services. Working profiles are chosen afterwards, RGB and CMYK through one helper
// that prefers a file to a name, and Lab from a fixed name.
const char kGenericRGB[] = "Generic sRGB Profile";
const char kGenericLab[] = "Generic Lab Profile";

using SetWorking = void (*)(char*);

bool empty(const char* text)
{
    return !text || !*text;
}

// The working profile of one space from a file (found in the list, or read and added) or a
// name; false when the file is neither listed nor a readable profile.
bool setWorkingProfile(const char* name, const char* file, const char* fallback, SetWorking set)
{
    // A file wins over a name. The name itself is passed on without being looked up in the list.
    if (!empty(file)) {
        TProfileDesc desc;
        if (!CStProfileList::GetProfileItemByFileName(file, &desc, true, -1)) {
            if (!CStProfileList::GetProfileFromFile(file, &desc))
                return false;
            // Only the profile's name is handed to the setter, so the descriptor is listed first
            // for lookups by that name.
            CStProfileList::AddProfileDescriptor(desc, false);
        }
        set(desc.name);
    } else if (!empty(name)) {
        set(const_cast<char*>(name));
    } else if (fallback) {
        set(const_cast<char*>(fallback));
    }
    return true;
}

} // namespace

WColorationGlobals::WColorationGlobals()
{
    mController = new CNewDataController();
    mProfiles = new CStProfileList(false);
    mPreferences = new CStPrefColorSettings();
    mSchemes = new CStRipSettingsList();
    mDraw = new CStDraw(1);
    mConverter = new CCMMConvertColor();
    mProperties = new CStProperties(1);
    mReader = new CVipsRWNOffscreenPtr();
    // The static merely points at the reader; mReader keeps the ownership.
    CStRWGWorldPtr::sStRWGWorldPtr = mReader;
    UColorGradient::sMode = 1;
    UColorGradient::sMethod = 4;
}

WColorationGlobals::~WColorationGlobals()
{
    // No reader may be reached while the services go.
    CStRWGWorldPtr::sStRWGWorldPtr = nullptr;
    delete mProperties;
    delete mDraw;
    delete mConverter;
    delete mPreferences;
    delete mProfiles;
    delete mSchemes;
    delete mController;
    delete mReader;
}

int WColorationGlobals::SetWorkingProfiles(char* rgbName, char* rgbFile, char* cmykName,
                                           char* cmykFile, int engine)
{
    CCMMConvertColor::SetCurrentEngine(engine);
    if (!setWorkingProfile(rgbName, rgbFile, kGenericRGB,
                           CStPrefColorSettings::SetRGBWorkingProfile))
        return -1;
    // CMYK has no fallback: with neither file nor name the current setting stays and the call goes
    // on. A failure here comes after the engine and the RGB profile have been set, and leaves Lab
    // untouched.
    if (!setWorkingProfile(cmykName, cmykFile, nullptr,
                           CStPrefColorSettings::SetCMYKWorkingProfile))
        return -1;
    CStPrefColorSettings::SetLabWorkingProfile(const_cast<char*>(kGenericLab));
    return 0;
}

int WColorationGlobals::SetRipSettingsFolder(char* folder)
{
    // Null keeps the current folder, whereas an empty string is passed on as a folder.
    if (folder)
        CStRipSettingsList::SetFolder(folder, false);
    return 0;
}
