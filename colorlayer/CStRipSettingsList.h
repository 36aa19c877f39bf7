// CStRipSettingsList.h (qorOlderLayer)
// The process-wide print schemes: the print-scheme folder, the generic RGB and CMYK schemes
// and the host's local schemes from "KvatLocalHostRipSetting.xml" beside the folder.

#pragma once

#include <string>
#include <vector>

class CRipSettings;
class CRipSettingsFolder;

// Instances are references to the class-level service: the first makes the folder and the
// generic schemes, the last deletes everything. Set up and torn down on one thread.
class CStRipSettingsList
{
public:
    CStRipSettingsList();
    virtual ~CStRipSettingsList();

    // With loadLocal the local settings file is read, or made with "Local settings" and
    // "qorVorsa settings"; the folder is read with the first local scheme as template.
    static void SetFolder(std::string folder, bool loadLocal);
    static std::string PathLocalSettings(std::string folder);
    static long CountLocalSettings();
    // An empty name gives the first local scheme; otherwise names compare without case.
    static CRipSettings* GetLocalSettings(std::string name);
    static CRipSettings* GetLocalSettings(int index);

    static long mRefCount;
    static CRipSettingsFolder* mSettings;
    static CRipSettings* mGenericRGB;
    static CRipSettings* mGenericCMYK;
    static std::vector<CRipSettings*> mLocalSettings;

private:
    static void _clearLocalSettings();
};
