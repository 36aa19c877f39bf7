// WColorationGlobals.h (qorOlderLayer)
// The process-wide services of the older colour layer, made when the image system starts:
// profile list, colour preferences, print schemes, drawing and property strategies, colour
// converter and image reader; the working profiles and print-scheme folder of the host.

#pragma once

class CCMMConvertColor;
class CNewDataController;
class CStDraw;
class CStPrefColorSettings;
class CStProfileList;
class CStProperties;
class CStRipSettingsList;
class CVipsRWNOffscreenPtr;

class WColorationGlobals
{
public:
    WColorationGlobals();
    virtual ~WColorationGlobals();

    // 0, or -1 when a working-profile file is neither listed nor a readable profile.
    virtual int SetWorkingProfiles(char* rgbName, char* rgbFile, char* cmykName, char* cmykFile,
                                   int engine);
    virtual int SetRipSettingsFolder(char* folder);

private:
    WColorationGlobals(const WColorationGlobals&) = delete;
    WColorationGlobals& operator=(const WColorationGlobals&) = delete;

    CNewDataController* mController = nullptr;
    CStProfileList* mProfiles = nullptr;
    CStPrefColorSettings* mPreferences = nullptr;
    CStRipSettingsList* mSchemes = nullptr;
    CStDraw* mDraw = nullptr;
    CCMMConvertColor* mConverter = nullptr;
    CStProperties* mProperties = nullptr;
    CVipsRWNOffscreenPtr* mReader = nullptr;
};
