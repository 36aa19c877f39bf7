// QorCMMCallsTest.cpp (qorOlderLayer tests)
// What the older colour layer relies on from the colour-management module: the standard
// identifiers by name and by file, files with and without the UTF-8 mark, the profile's bytes
// and balanced references.

#include "ColorProfilesEnvironment.h"

#include "qorCMM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

int32_t spaceOf(qorCMMProfile profile)
{
    int32_t code = -9;
    EXPECT_EQ(qorCMM_GetProfileInformation(profile, 1, &code, sizeof code), 0);
    return code;
}

} // namespace

TEST(QorCMMCalls, StandardIdentifiersByNameAndByFile)
{
    struct Case { const char* id; int32_t space; };
    const Case cases[] = {{"@sRGB", 0}, {"@ProPhotoRGB", 0}, {"@GRAY", 1}, {"@CIELAB", 2},
                          {"@EuroscaleCoated", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        qorCMMProfile byName = qorCMM_LoadProfileFromName(c.id, 0);
        qorCMMProfile byFile = qorCMM_LoadProfileFromFile(c.id);
        ASSERT_NE(byName, nullptr);
        ASSERT_NE(byFile, nullptr);
        EXPECT_EQ(spaceOf(byName), c.space);
        EXPECT_EQ(spaceOf(byFile), c.space);
        qorCMM_CloseProfile(&byName);
        qorCMM_CloseProfile(&byFile);
        EXPECT_EQ(byName, nullptr);
    }
    EXPECT_EQ(qorCMM_LoadProfileFromName("No Such Profile", 0), nullptr);
}

TEST(QorCMMCalls, FilesWithAndWithoutTheMarkAndTheirBytes)
{
    const std::string path = ColorProfiles::PathOf("Plain.icc");
    qorCMMProfile plain = qorCMM_LoadProfileFromFile(path.c_str());
    qorCMMProfile marked = qorCMM_LoadProfileFromFile(("\xEF\xBB\xBF" + path).c_str());
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(marked, nullptr);
    char description[256] = {};
    EXPECT_EQ(qorCMM_GetProfileInformation(marked, 8, description, sizeof description), 0);
    EXPECT_STREQ(description, ColorProfiles::kPlainRGB);
    int32_t profileClass = 0;
    EXPECT_EQ(qorCMM_GetProfileInformation(plain, 9, &profileClass, sizeof profileClass), 0);
    EXPECT_EQ(profileClass, 0x20000);       // lcms2 makes display profiles

    // Items 2 and 3 give bytes that load again as the same profile.
    int64_t size = 0;
    const void* bytes = nullptr;
    ASSERT_EQ(qorCMM_GetProfileInformation(plain, 2, &size, sizeof size), 0);
    ASSERT_EQ(qorCMM_GetProfileInformation(plain, 3, &bytes, sizeof bytes), 0);
    qorCMMProfile again = qorCMM_LoadProfileFromBuffer(bytes, static_cast<long>(size));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(qorCMM_ChecksumProfile(again), qorCMM_ChecksumProfile(plain));

    // A retained handle is released separately (the leak checker sees any imbalance).
    qorCMMProfile retained = qorCMM_RetainProfile(plain);
    ASSERT_NE(retained, nullptr);
    qorCMM_CloseProfile(&plain);
    EXPECT_EQ(spaceOf(retained), 0);
    qorCMM_CloseProfile(&retained);
    qorCMM_CloseProfile(&marked);
    qorCMM_CloseProfile(&again);
}
