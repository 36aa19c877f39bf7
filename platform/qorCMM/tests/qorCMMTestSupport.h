// qorCMMTestSupport.h (qorCMM tests)
// Fixtures of the module's tests: profiles made with Little CMS, a temporary profile folder and
// environment settings that are put back after each test.

#pragma once

#include "qorCMM.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qorCMMTest {

// The bytes of a profile Little CMS made, closing its handle.
inline std::vector<uint8_t> savedBytes(cmsHPROFILE h)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

// The bytes of an sRGB profile with the given description and header intent.
inline std::vector<uint8_t> srgbBytes(const char* description, int headerIntent = 0)
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsSetHeaderRenderingIntent(h, headerIntent);
    return savedBytes(h);
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Handles closed at the end of a scope.
struct Profile
{
    qorCMMProfile h = nullptr;
    explicit Profile(qorCMMProfile handle = nullptr) : h(handle) {}
    ~Profile() { qorCMM_CloseProfile(&h); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    operator qorCMMProfile() const { return h; }
};

struct Transform
{
    qorCMMTransform h = nullptr;
    explicit Transform(qorCMMTransform handle = nullptr) : h(handle) {}
    ~Transform() { qorCMM_CloseTransform(&h, nullptr); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    operator qorCMMTransform() const { return h; }
};

inline int spaceCode(qorCMMProfile p)
{
    int32_t code = -99;
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 1, &code, 4), 0);
    return code;
}

inline std::string description(qorCMMProfile p)
{
    char text[256] = {};
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 8, text, sizeof(text)), 0);
    return text;
}

inline qorCMMTransform chain(std::initializer_list<qorCMMProfile> profiles, int intent = 2,
                             unsigned long flags = 0)
{
    std::vector<const void*> list(profiles.begin(), profiles.end());
    std::vector<int> intents(list.size(), intent);
    return qorCMM_CreateProfileColorTrans(list.data(), intents.data(),
                                          static_cast<int>(list.size()), flags, 0, nullptr);
}

// Sets environment variables for one test and puts the old values back afterwards.
class Environment
{
public:
    void Set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::make_pair(true, std::string(old))
                                     : std::make_pair(false, std::string()));
        setenv(name, value.c_str(), 1);
    }
    ~Environment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

// A fresh temporary folder, removed with its content at the end.
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/qorCMMTest-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

} // namespace qorCMMTest
