// NRipWorkingPathsTest.cpp (qorRipEngine tests)
// The working-path list: automatic paths, resolution of a reference by folder, by file name and
// through the colour-management module's profiles, save and merge.

#include "NRipWorkingPaths.h"

#include "NRipWorkingPath.h"
#include "SettingsTestSupport.h"

#include <qorCMM.h>

#include <cstdint>
#include <filesystem>

namespace {

// Checks a list of working paths that turns references such as "$JobsFolder/a.tif" into file
// names, using files in a scratch folder. Refactor adds five automatic paths for the list's own
// folder behind the loaded ones, and references resolve only after it. Matching paths are tried in
// list order; flag 1 adds a search by file name below their folders, and profile references can
// also be answered by the colour module. Saving leaves the automatic paths out.
class NRipWorkingPathsTest : public JobModelTest
{
protected:
    SettingsScratch scratch;
};

// The text Resolve leaves (or "<-1>" when it fails, checking the text stayed).
std::string resolve(NRipWorkingPaths& paths, const std::string& reference, unsigned long flags)
{
    NString text(reference, 4);
    if (paths.Resolve(&text, flags) == 0)
        return text.Data();
    // Resolve rewrites the text in place, so a failed call must leave the reference as it was.
    // This is checked for each failure.
    EXPECT_EQ(text.Data(), reference);
    return "<-1>";
}

std::string vars(NRipWorkingPaths& paths)
{
    std::string text;
    // Each name is followed by a space, so the expected lists end with one.
    for (auto path = paths.Begin(); path != paths.End(); ++path)
        text += attribute(**path, "var", 0) + " ";
    return text;
}

} // namespace

TEST_F(NRipWorkingPathsTest, AutomaticPathsStandForTheListsFolder)
{
    const std::string a = scratch.Write("a.tif");
    const std::string x = scratch.Write("x");
    NPath folder(scratch.Path());
    NRipWorkingPaths paths(folder, nullptr);
    EXPECT_EQ(resolve(paths, "$JobsFolder/a.tif", 1), "<-1>") << "nothing before the refactor";
    EXPECT_TRUE(paths.Empty(1));

    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    EXPECT_EQ(vars(paths), "$JobsFolder $SourcesFolder $ProfilesFolder $OuputFolder "
                           "$WorkingDirectory ");
    // Automatic paths do not count for Empty(0), while Empty(1) turns false once the list is
    // refactored, even though the working copy saves as a bare element.
    EXPECT_TRUE(paths.Empty(0));
    EXPECT_FALSE(paths.Empty(1));
    EXPECT_EQ(saved(paths, 1), "<WorkingPaths/>");

    struct Case { const char* reference; const std::string expected; };
    // The variable matches without case but only as a whole, so "$JobsFolderX" is not
    // "$JobsFolder". A backslash also separates it from the file name, and a variable with no file
    // name behind it fails.
    const Case cases[] = {
        {"$JobsFolder/a.tif", a},
        {"$jobsfolder/a.tif", a},
        {"$OuputFolder/x", x},
        {"$WorkingDirectory\\x", x},
        {"$JobsFolder", "<-1>"},
        {"$JobsFolder/missing.tif", "<-1>"},
        {"$JobsFolderX/a.tif", "<-1>"},
        {"$Unknown/a.tif", "<-1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(resolve(paths, c.reference, 1), c.expected);
    }

    // Unrefactor takes the automatic paths away; a new refactor adds them once.
    paths.Unrefactor(0);
    EXPECT_EQ(paths.Size(), 0u);
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    EXPECT_EQ(paths.Size(), 5u);
}

TEST_F(NRipWorkingPathsTest, UserPathsComeFirstAndSearchByName)
{
    const std::string direct = scratch.Write("jobs/a.tif");
    // "é" written decomposed on disk, asked for composed.
    const std::string deep = scratch.Write("jobs/x/y/z/caf\x65\xcc\x81.tif");
    const std::string fallback = scratch.Write("b.tif");
    // The link leads back to jobs/ from inside it, so a search that kept following it would never
    // end.
    std::filesystem::create_directory_symlink(scratch.Path() + "jobs",
                                              scratch.Path() + "jobs/x/loop");
    NPath folder(scratch.Path());
    NRipWorkingPaths paths(folder, nullptr);
    // The second path has no variable and points to the root. If it took part, "etc/hostname"
    // could resolve against it.
    ASSERT_EQ(load(paths, "<WorkingPaths><Path var=\"$JobsFolder\" URL=\"jobs\"/>"
                          "<Path var=\"\" URL=\"/\"/></WorkingPaths>"),
              0);
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    EXPECT_EQ(attribute(*paths[0], "URL", 1), scratch.Path() + "jobs");

    EXPECT_EQ(resolve(paths, "$JobsFolder/a.tif", 0), direct);
    // The composed and decomposed names differ in their bytes, so the file is not found directly.
    // Only the search, which goes down to jobs/x/y/z, matches them.
    EXPECT_EQ(resolve(paths, "$JobsFolder/caf\xc3\xa9.tif", 1), deep);
    EXPECT_EQ(resolve(paths, "$JobsFolder/caf\xc3\xa9.tif", 0), "<-1>") << "no search";
    // Not below jobs/ (the loop ends): the automatic path finds it in the folder.
    EXPECT_EQ(resolve(paths, "$JobsFolder/b.tif", 1), fallback);
    // A path without a variable takes no part.
    EXPECT_EQ(resolve(paths, "etc/hostname", 1), "<-1>");

    NRipWorkingPath* found = nullptr;
    // The last argument is the index to continue after, with -2 for a search from the start. After
    // 0 the next match is index 2, because the two loaded paths come before the automatic ones;
    // after 2 there is none. A value of -1 finds nothing, so it does not mean the start.
    paths.GetNextPath(NString("$JOBSFOLDER", 4), &found, -2);
    EXPECT_EQ(found, paths[0]);
    paths.GetNextPath(NString("$JobsFolder", 4), &found, 0);
    EXPECT_EQ(found, paths[2]) << "the automatic one";
    // The pointer still holds the path found before, so null shows that a failed search resets it.
    paths.GetNextPath(NString("$JobsFolder", 4), &found, 2);
    EXPECT_EQ(found, nullptr);
    paths.GetNextPath(NString("$JobsFolder", 4), &found, -1);
    EXPECT_EQ(found, nullptr);
}

TEST_F(NRipWorkingPathsTest, ProfilesFolderAsksTheColourModule)
{
    const std::string profiles = scratch.Folder("profiles/sub");
    // The folder named here is the parent of the one holding the profiles, so the module has to
    // look below it.
    setenv("QOR_CMM_PROFILE_FOLDERS", (scratch.Path() + "profiles").c_str(), 1);
    qorCMMProfile srgb = qorCMM_LoadProfileFromName("@sRGB", 0);
    ASSERT_NE(srgb, nullptr);
    int64_t size = 0;
    const void* bytes = nullptr;
    // Item 2 gives the size in bytes and item 3 a pointer to the bytes, which the two files are
    // written from.
    ASSERT_EQ(qorCMM_GetProfileInformation(srgb, 2, &size, sizeof size), 0);
    ASSERT_EQ(qorCMM_GetProfileInformation(srgb, 3, &bytes, sizeof bytes), 0);
    const std::string file = profiles + "/AdobeRGB1998.icc";
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(bytes), size);
    // A name beyond ASCII is found by its bytes.
    const std::string named = profiles + "/Bücher.icc";
    std::ofstream(named, std::ios::binary).write(static_cast<const char*>(bytes), size);
    // The profile is closed only after both writes, as they read through the pointer it handed
    // out.
    qorCMM_CloseProfile(&srgb);

    NPath folder(scratch.Path());
    NRipWorkingPaths paths(folder, nullptr);
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    // The file is not directly in the list's folder and flag 1 is not set, so the answer comes
    // from the module, which ignores case here.
    EXPECT_EQ(resolve(paths, "$ProfilesFolder/adobergb1998.ICC", 0), file);
    EXPECT_EQ(resolve(paths, "$ProfilesFolder/none.icc", 1), "<-1>");
    EXPECT_EQ(resolve(paths, "$ProfilesFolder/Bücher.icc", 0), named);
    // The environment belongs to the whole process, so a setting left behind would reach later
    // tests.
    unsetenv("QOR_CMM_PROFILE_FOLDERS");
}

TEST_F(NRipWorkingPathsTest, SaveWritesOnlyUserPaths)
{
    NPath folder(scratch.Path());
    NRipWorkingPaths paths(folder, nullptr);
    // A "Folder" element counts as a path too and keeps its name, while "Empty" is kept as another
    // child and written before the paths.
    ASSERT_EQ(load(paths, "<WorkingPaths k=\"1\"><Path var=\"$A\" URL=\"a\"/><Empty/>"
                          "<Folder var=\"$B\" URL=\"b\"/></WorkingPaths>"),
              0);
    EXPECT_EQ(paths.Size(), 2u);
    const std::string written = "<WorkingPaths k=\"1\"><Empty/><Path URL=\"a\" var=\"$A\"/>"
                                "<Folder URL=\"b\" var=\"$B\"/></WorkingPaths>";
    EXPECT_EQ(saved(paths, 0), written);
    EXPECT_FALSE(paths.Empty(0));
    ASSERT_EQ(paths.Refactor(0, nullptr), 0);
    // Two loaded and five automatic paths make seven, yet the saved text does not change.
    EXPECT_EQ(paths.Size(), 7u);
    EXPECT_EQ(saved(paths, 0), written);
    EXPECT_EQ(attribute(*paths[1], "URL", 1), scratch.Path() + "b");

    NRipWorkingPaths automaticOnly;
    ASSERT_EQ(load(automaticOnly, "<WorkingPaths><Path var=\"$J\" auto=\"y\"/></WorkingPaths>"),
              0);
    // A loaded path marked auto="y" is treated as automatic, so the list has no user path.
    EXPECT_TRUE(automaticOnly.Empty(0));
}

TEST_F(NRipWorkingPathsTest, MergeAppendsAfterTheOwnPaths)
{
    NRipWorkingPaths mine;
    NRipWorkingPaths other;
    ASSERT_EQ(load(mine, "<WorkingPaths><Path var=\"$C\"/></WorkingPaths>"), 0);
    ASSERT_EQ(load(other, "<WorkingPaths><Path var=\"$A\"/><Path var=\"$B\"/></WorkingPaths>"),
              0);
    mine.Merge(other);
    EXPECT_EQ(vars(mine), "$C $A $B ");
    // A merged path must belong to the list it was added to, not to the one it came from.
    EXPECT_EQ(mine[1]->Parent(), &mine);
    // Paths are appended without matching names, so merging the list with itself doubles it from 3
    // to 6. It has to stop at the paths present at the start.
    mine.Merge(mine);
    EXPECT_EQ(mine.Size(), 6u);

    NRipWorkingPaths copy(mine, nullptr);
    EXPECT_EQ(copy.Size(), 6u);
    copy.Clear();
    EXPECT_EQ(copy.Size(), 0u);
}
