// ColorProfilesEnvironment.cpp (qorOlderLayer tests)

#include "ColorProfilesEnvironment.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include "../../tests/support/ScratchRoot.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace ColorProfiles {

const char* const kSmallGamut = "Test Small Gamut RGB";
const char* const kPlainRGB = "Test Plain RGB";

namespace {

std::filesystem::path gFolder;

void describe(cmsHPROFILE profile, const char* text)
{
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
}

void save(cmsHPROFILE profile, const char* text, const char* fileName)
{
    describe(profile, text);
    cmsSaveProfileToFile(profile, (gFolder / fileName).c_str());
    cmsCloseProfile(profile);
}

cmsHPROFILE rgbProfile(const cmsCIExyYTRIPLE& primaries)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

class Environment : public testing::Environment
{
public:
    void SetUp() override
    {
        // A death-test child leaves with _exit: its folder goes inside the parent's, which the
        // parent removes at exit.
        static const ScratchRoot root("QOR_COLOR_PROFILES_ROOT", "qor-color-profiles",
                                      ScratchRoot::kNested);
        if (root.path().empty())
            throw std::runtime_error("no scratch folder for the colour profiles");
        gFolder = std::filesystem::path(root.path()) / "profiles";
        std::filesystem::create_directories(gFolder / "empty");
        const cmsCIExyYTRIPLE small = {{0.33, 0.34, 1.0}, {0.31, 0.35, 1.0}, {0.30, 0.31, 1.0}};
        save(rgbProfile(small), kSmallGamut, "small.icc");
        const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        save(rgbProfile(srgb), kPlainRGB, "Plain.icc");
        const std::string empty = (gFolder / "empty").string();
        setenv("QOR_CMM_PROFILE_FOLDERS", gFolder.c_str(), 1);
        setenv("XDG_DATA_HOME", empty.c_str(), 1);
        setenv("XDG_DATA_DIRS", empty.c_str(), 1);
        setenv("HOME", empty.c_str(), 1);
        unsetenv("QOR_CMM_MONITOR_PROFILE");
    }
};

testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new Environment);

} // namespace

std::string Folder()
{
    return gFolder.string();
}

std::string PathOf(const char* fileName)
{
    return (gFolder / fileName).string();
}

std::vector<unsigned char> SRGBBytes(const char* text)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    describe(profile, text);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace ColorProfiles
