// WRipSettings.cpp (qorOlderLayer)

#include "WRipSettings.h"

#include "CRipSettingsFolder.h"

// Holds one print-scheme folder object with its path, so loading the same path again does no work;
// a null path counts as empty, and disposal drops the folder object.
WRipSettings::WRipSettings()
{
    InitRipSettings();
}

WRipSettings::~WRipSettings()
{
    DisposeRipSettings();
}

int WRipSettings::Load(char* folder)
{
    const std::string path = folder ? folder : "";
    if (path == mPath)
        return 0;
    mPath = path;
    mFolder->SetFolder(path, nullptr);
    return 0;
}

void WRipSettings::InitRipSettings()
{
    mPath.clear();
    if (!mFolder)
        mFolder = new CRipSettingsFolder(std::string());
}

void WRipSettings::DisposeRipSettings()
{
    delete mFolder;
    mFolder = nullptr;
}
