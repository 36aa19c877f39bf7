// NRipUtilsProfiles.cpp (qorRipUtils)
// The generic RGB, Lab and grey profiles, written with Little CMS into the private folder.

#include "NRipUtils.h"

#include <lcms2.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

cmsHPROFILE makeRGB()
{
    return cmsCreate_sRGBProfile();
}

cmsHPROFILE makeLab()
{
    return cmsCreateLab2Profile(cmsD50_xyY());
}

// D50 white and a gamma 2.2 grey curve.
cmsHPROFILE makeGrey()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    if (!curve)
        return nullptr;
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return profile;
}

// The file is written under a temporary name and renamed, so that a later call never takes a
// partly written file for the profile.
bool save(cmsHPROFILE profile, const std::string& path)
{
    std::vector<char> temp(path.begin(), path.end());
    const std::string suffix = ".XXXXXX";
    temp.insert(temp.end(), suffix.begin(), suffix.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    close(fd);
    if (cmsSaveProfileToFile(profile, temp.data()) && std::rename(temp.data(), path.c_str()) == 0)
        return true;
    std::remove(temp.data());
    return false;
}

NPath genericProfile(const char* fileName, cmsHPROFILE (*make)(), const char* description)
{
    const NPath folder = NRipUtils::_privateFolder();
    if (folder.Empty())
        return NPath();
    const std::string path = folder.Data(4) + fileName;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return NPath(path, 4);
    cmsHPROFILE profile = make();
    if (!profile)
        return NPath();
    const bool written = NRipUtils::_cmmSetDescriptionTag(profile, description) &&
        save(profile, path);
    cmsCloseProfile(profile);
    return written ? NPath(path, 4) : NPath();
}

} // namespace

NPath NRipUtils::_createGenericRGBProfile()
{
    return genericProfile("Generic RGB profile.icc", makeRGB, "Generic RGB profile");
}

NPath NRipUtils::_createGenericLabProfile()
{
    return genericProfile("Generic Lab profile.icc", makeLab, "Generic Lab profile");
}

NPath NRipUtils::_createGenericBWProfile()
{
    return genericProfile("Generic BW profile.icc", makeGrey, "Generic B&W profile");
}

bool NRipUtils::_cmmSetDescriptionTag(void* profile, const char* text)
{
    if (!profile || !text)
        return false;
    cmsMLU* mlu = cmsMLUalloc(cmsGetProfileContextID(profile), 1);
    if (!mlu)
        return false;
    const bool written = cmsMLUsetASCII(mlu, "en", "US", text) &&
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return written;
}
