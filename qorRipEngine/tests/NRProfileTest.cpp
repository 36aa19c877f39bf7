// NRProfileTest.cpp (qorRipEngine tests)

#include "NRProfile.h"

#include "ImageSourcesTestSupport.h"

#include "NRipCache.h"
#include "NRipSource.h"
#include "NRipSources.h"
#include "NXML.h"

#include <lcms2.h>

#include <memory>
#include <string>

namespace
{

// An sRGB profile file written by lcms2.
void writeSrgbProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    // A failed ASSERT_ returns from this helper only; the calling test goes on and fails at its
    // own checks.
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
}

} // namespace

// Adds nothing to the base fixture, which supplies the temporary folder and the path() and
// writeFile() helpers, but gives these tests a suite name of their own.
class NRProfileTest : public ImageSourcesTest
{
};

TEST_F(NRProfileTest, LoadOpensFilesAndAliasesAndQuietlyMissesTheRest)
{
    const std::string icc = path("srgb.icc");
    writeSrgbProfile(icc);
    writeFile(path("broken.icc"), "not a profile");
    struct Case
    {
        std::string file;
        bool open;
    };
    const Case cases[] = {
        {icc, true},
        {"@sRGB", true},
        {path("missing.icc"), false},
        {path("broken.icc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NRProfile profile;
        profile.SetEngine(3);
        // Loading returns 0 in all four cases, so a missing or malformed file shows only through
        // IsOpen() and a null Profile(). The engine set beforehand survives the load either way.
        EXPECT_EQ(profile.LoadFromFile(NPath(c.file, 4)), 0);
        EXPECT_EQ(profile.IsOpen(), c.open);
        EXPECT_EQ(profile.Profile() != nullptr, c.open);
        EXPECT_EQ(profile.GetEngine(), 3);
        // Closing also returns 0 when no profile was opened.
        EXPECT_EQ(profile.Close(), 0);
        EXPECT_FALSE(profile.IsOpen());
    }
}

TEST_F(NRProfileTest, LoadingAgainOrRenamingReleasesTheHeldProfile)
{
    NRProfile profile;
    profile.SetFileName(NPath("@sRGB", 4));
    ASSERT_EQ(profile.Load(nullptr), 0);
    ASSERT_TRUE(profile.IsOpen());
    // A second load while a profile is held must end with an open profile again.
    ASSERT_EQ(profile.Load(nullptr), 0);
    EXPECT_TRUE(profile.IsOpen());
    // Changing the name closes the held profile at once, without any call to Load().
    profile.SetFileName(NPath(path("none.icc"), 4));
    EXPECT_FALSE(profile.IsOpen());
}

TEST_F(NRProfileTest, CopyHoldsItsOwnReferenceToTheProfile)
{
    // The source lives on the heap so that reset() can destroy it while the copy is still in use.
    auto source = std::make_unique<NRProfile>();
    source->SetEngine(2);
    ASSERT_EQ(source->LoadFromFile(NPath("@sRGB", 4)), 0);
    NRProfile copy;
    copy = *source;
    EXPECT_EQ(copy.GetFileName().Data(), "@sRGB");
    EXPECT_EQ(copy.GetEngine(), 2);
    EXPECT_EQ(copy.Checksum(), source->Checksum());
    source.reset();
    // The copy's reference outlives the original's.
    EXPECT_TRUE(copy.IsOpen());

    NRProfile empty;
    // Clone() copies from its argument into the object it is called on, so cloning an empty
    // profile closes the copy.
    copy.Clone(empty);
    EXPECT_FALSE(copy.IsOpen());
}

TEST_F(NRProfileTest, CacheStartTypesProfilesAndHandsThemTheEngine)
{
    const std::string icc = path("srgb.ICC");
    writeSrgbProfile(icc);
    // The sources reach the profile type by different routes: the first has an upper-case
    // extension and no type, the second is an alias without extension and names its type, the
    // third has a lower-case extension but no file behind it.
    const std::string text = "<Sources><Source Id=\"1\" URL=\"" + icc +
                             "\"/><Source Id=\"2\" URL=\"@sRGB\" type=\"ICM\"/>"
                             "<Source Id=\"3\" URL=\"" + path("gone.icm") + "\"/></Sources>";
    NXML xml;
    ASSERT_TRUE(xml.SetAsString(text));
    NPath base(folder + "/", 4);
    NRipSources sources(&xml, base, nullptr, nullptr, nullptr);
    // The qualified calls run NRipBaseObject's own Refactor() even where a derived class overrides
    // it, first on the list and then on each source, before the cache reads them.
    sources.NRipBaseObject::Refactor(0, nullptr);
    for (auto it = sources.Begin(); it != sources.End(); ++it)
        (*it)->NRipBaseObject::Refactor(0, nullptr);

    NRipCache cache;
    // Start() succeeds and makes three entries although the file of the third is missing; that
    // entry stays in the cache as a closed profile. The 7 is the engine expected in each profile
    // below.
    ASSERT_EQ(cache.Start(&sources, 7, 0, nullptr), 0);
    ASSERT_EQ(cache.Size(), 3u);
    const struct
    {
        const char* id;
        std::string file;
        bool open;
    } cases[] = {{"1", icc, true}, {"2", "@sRGB", true}, {"3", path("gone.icm"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The cast gives null for an unknown id as well as for an object of another type, so the
        // check below covers both.
        auto* profile = dynamic_cast<NRProfile*>(cache.ObjectCacheByID(NString(c.id, 4)));
        ASSERT_NE(profile, nullptr);
        // The alias reaches the source unchanged, not made a path.
        EXPECT_EQ(profile->GetFileName().Data(), c.file);
        EXPECT_EQ(profile->GetEngine(), 7);
        EXPECT_EQ(profile->IsOpen(), c.open);
    }

    // A copy of the cache holds profiles of its own.
    NRipCache copy(cache, nullptr);
    auto* copied = dynamic_cast<NRProfile*>(copy.ObjectCacheByID(NString("2", 4)));
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, cache.ObjectCacheByID(NString("2", 4)));
    EXPECT_TRUE(copied->IsOpen());
    EXPECT_EQ(copied->GetEngine(), 7);
}
