// WRipSettings.h (qorOlderLayer)
// A print-scheme folder held for a transform of the job engine.

#pragma once

#include <string>

class CRipSettingsFolder;

class WRipSettings
{
public:
    WRipSettings();
    virtual ~WRipSettings();

    // Rescans only when the folder differs from the held one (case counts); always 0.
    virtual int Load(char* folder);
    virtual void InitRipSettings();
    virtual void DisposeRipSettings();

    CRipSettingsFolder* GetSettings() { return mFolder; }

private:
    std::string mPath;
    CRipSettingsFolder* mFolder = nullptr;
};
