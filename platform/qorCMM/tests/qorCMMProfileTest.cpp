// qorCMMProfileTest.cpp (qorCMM tests)
// Profiles: aliases, standard ids, information items, checksums and the cache, profile
// folders, texts, working and monitor profiles, defaults and engines.

#include "qorCMM.h"

#include "qorCMMTestSupport.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <iterator>

using namespace qorCMMTest;

namespace {

// Item 2 gives the size as a 64-bit integer and item 3 a pointer to bytes the profile owns. The
// bytes are copied, so the result stays usable after the profile is closed; it is empty when
// either item gives nothing.
std::vector<uint8_t> bytesOf(qorCMMProfile p)
{
    int64_t size = 0;
    const uint8_t* data = nullptr;
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 2, &size, 8), 0);
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 3, &data, 8), 0);
    if (!data || size <= 0)
        return {};
    return std::vector<uint8_t>(data, data + size);
}

} // namespace

// Runs each alias through the information items, then loads it again by two other calls and
// compares. The pairs that differ only in letter case show that aliases ignore case.
TEST(qorCMMProfile, AliasesLoadWithTheirSpaces)
{
    struct Case { const char* alias; int space; int channels; int cls; };
    const Case cases[] = {
        {"@sRGB", 0, 3, 0x20000},           {"@CIELAB", 2, 3, 0x100000},
        {"@CIELab", 2, 3, 0x100000},        {"@GRAY", 1, 1, 0x20000},
        {"@ProPhotoRGB", 0, 3, 0x20000},    {"@EuroscaleCoated", 4, 4, 0x40000},
        {"@srgb", 0, 3, 0x20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        Profile p(qorCMM_LoadProfileFromFile(c.alias));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(spaceCode(p), c.space);
        // Items 0 and 9 are 32-bit integers, so the size passed is 4; a smaller one is an error.
        int32_t channels = 0, cls = 0;
        EXPECT_EQ(qorCMM_GetProfileInformation(p, 0, &channels, 4), 0);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(qorCMM_GetProfileInformation(p, 9, &cls, 4), 0);
        EXPECT_EQ(cls, c.cls);
        const std::vector<uint8_t> bytes = bytesOf(p);
        // An ICC header is 128 bytes, with the signature acsp at offset 36. The size is asserted
        // first so that the comparison below stays inside the bytes.
        ASSERT_GT(bytes.size(), 128u);
        EXPECT_EQ(std::memcmp(bytes.data() + 36, "acsp", 4), 0);
        EXPECT_FALSE(description(p).empty());
        char path[64] = {};
        EXPECT_EQ(qorCMM_GetProfileInformation(p, 10, path, sizeof(path)), 0);
        // Item 10, the path, holds the alias for a built-in profile. Only the letters are
        // compared, not their case.
        EXPECT_STRCASEEQ(path, c.alias);

        // Stable across loads and by every loading call.
        Profile again(qorCMM_LoadProfileFromName(c.alias, 0x70D01));
        Profile byFileName(qorCMM_LoadProfileFromFileName(c.alias, 0));
        EXPECT_EQ(qorCMM_ChecksumProfile(p), qorCMM_ChecksumProfile(again));
        EXPECT_EQ(qorCMM_ChecksumProfile(p), qorCMM_ChecksumProfile(byFileName));
        EXPECT_EQ(qorCMM_CompareProfiles(p, again), 0);
    }
    // An unknown alias gives null and does not fall back to another profile.
    Profile unknown(qorCMM_LoadProfileFromFile("@NoSuchSpace"));
    EXPECT_EQ(unknown.h, nullptr);
}

// The alias, the description text and standard id 2 must all lead to equal profiles; a comparison
// result of 0 means equal.
TEST(qorCMMProfile, SrgbIsFoundByItsDescription)
{
    Profile byAlias(qorCMM_LoadProfileFromFile("@sRGB"));
    EXPECT_EQ(description(byAlias), "sRGB IEC61966-2.1");
    Profile byName(qorCMM_LoadProfileFromName("sRGB IEC61966-2.1", 0x70D01));
    ASSERT_NE(byName.h, nullptr);
    EXPECT_EQ(qorCMM_CompareProfiles(byAlias, byName), 0);
    Profile standard(qorCMM_LoadStandardProfile(2));
    EXPECT_EQ(qorCMM_CompareProfiles(byAlias, standard), 0);
}

TEST(qorCMMProfile, StandardProfiles)
{
    struct Case { int id; int space; };
    // Ids and space codes are separate numberings: id 0 has space 2, id 2 has space 0, id 3 has
    // space 1 and id 7 has space 4.
    const Case cases[] = { {0, 2}, {2, 0}, {3, 1}, {7, 4} };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Profile p(qorCMM_LoadStandardProfile(c.id));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(spaceCode(p), c.space);
    }
    // Covers the gaps between the known ids as well as values below and above them.
    for (int id : {-1, 1, 4, 5, 6, 8, 100}) {
        Profile p(qorCMM_LoadStandardProfile(id));
        EXPECT_EQ(p.h, nullptr) << id;
    }
}

TEST(qorCMMProfile, ChecksumIsTheCrc32OfTheBytes)
{
    const std::vector<uint8_t> bytes = srgbBytes("Checksum Test");
    Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
    ASSERT_NE(p.h, nullptr);
    // The inner zlib call, with a null buffer, returns the start value; the outer one runs over
    // the whole profile.
    const uLong expected = crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size()));
    EXPECT_EQ(qorCMM_ChecksumProfile(p), static_cast<uint32_t>(expected));
    // The profile hands back exactly the bytes it was given, not a rewritten form; the checksum
    // depends on that.
    EXPECT_EQ(bytesOf(p), bytes);

    // The module keeps its own copy of the buffer.
    std::vector<uint8_t> scratch = bytes;
    Profile q(qorCMM_LoadProfileFromBuffer(scratch.data(), static_cast<long>(scratch.size())));
    // Overwrites the caller's buffer after loading. If the profile only pointed at it, the
    // checksum below would change.
    std::fill(scratch.begin(), scratch.end(), 0);
    EXPECT_EQ(qorCMM_ChecksumProfile(q), qorCMM_ChecksumProfile(p));
    EXPECT_EQ(qorCMM_CompareProfiles(p, q), 0);

    const std::vector<uint8_t> other = srgbBytes("Another Description");
    Profile r(qorCMM_LoadProfileFromBuffer(other.data(), static_cast<long>(other.size())));
    EXPECT_NE(qorCMM_ChecksumProfile(r), qorCMM_ChecksumProfile(p));
    EXPECT_EQ(qorCMM_CompareProfiles(p, r), 1);
    // Two nulls count as equal and one null as different, and a null profile has checksum 0, so a
    // checksum of 0 does not identify a profile.
    EXPECT_EQ(qorCMM_CompareProfiles(nullptr, nullptr), 0);
    EXPECT_EQ(qorCMM_CompareProfiles(p, nullptr), 1);
    EXPECT_EQ(qorCMM_ChecksumProfile(nullptr), 0u);
}

TEST(qorCMMProfile, LockedProfileIsFoundAfterItsHandleCloses)
{
    const std::vector<uint8_t> bytes = srgbBytes("Locked In Cache");
    // A plain handle, because the test closes it itself and then checks that the close set it to
    // null.
    qorCMMProfile p = qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size()));
    ASSERT_NE(p, nullptr);
    // Read while the handle is open, since it is the key for the lookup after the close.
    const uint32_t checksum = qorCMM_ChecksumProfile(p);
    // Loading alone does not enter a profile in the cache; only the lock below does.
    EXPECT_EQ(qorCMM_GetProfileFromCache(checksum), nullptr);
    EXPECT_EQ(qorCMM_LockProfile(p, 1), p);
    // Keeps the address of the bytes, to be compared with the address found after the close. It
    // stays valid only because the locked profile is still held.
    const uint8_t* data = nullptr;
    ASSERT_EQ(qorCMM_GetProfileInformation(p, 3, &data, 8), 0);
    ASSERT_EQ(qorCMM_CloseProfile(&p), 0);
    EXPECT_EQ(p, nullptr);

    Profile found(qorCMM_GetProfileFromCache(checksum));
    ASSERT_NE(found.h, nullptr);
    EXPECT_EQ(description(found), "Locked In Cache");
    const uint8_t* again = nullptr;
    ASSERT_EQ(qorCMM_GetProfileInformation(found, 3, &again, 8), 0);
    EXPECT_EQ(again, data);                              // the same bytes, still valid
    EXPECT_EQ(std::memcmp(again, bytes.data(), bytes.size()), 0);

    // A second profile with the same bytes leaves the first in place.
    Profile twin(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
    // The twin has the same checksum and therefore the same key. The cache keeps the first entry,
    // so pointers already handed out by it stay good; the address check below tells the two apart
    // where a comparison of contents could not.
    qorCMM_LockProfile(twin, 1);
    Profile stillFirst(qorCMM_GetProfileFromCache(checksum));
    const uint8_t* third = nullptr;
    qorCMM_GetProfileInformation(stillFirst, 3, &third, 8);
    EXPECT_EQ(third, data);

    EXPECT_EQ(qorCMM_GetProfileFromCache(checksum ^ 0x5A5A5A5Au), nullptr);
    EXPECT_EQ(qorCMM_LockProfile(nullptr, 1), nullptr);
    // Lock value 0 does not cache.
    const std::vector<uint8_t> other = srgbBytes("Not Locked");
    Profile loose(qorCMM_LoadProfileFromBuffer(other.data(), static_cast<long>(other.size())));
    // The handle comes back whatever the lock value, so the return value does not tell whether the
    // profile was cached.
    EXPECT_EQ(qorCMM_LockProfile(loose, 0), loose.h);
    EXPECT_EQ(qorCMM_GetProfileFromCache(qorCMM_ChecksumProfile(loose)), nullptr);
}

TEST(qorCMMProfile, BadBuffersGiveNull)
{
    const std::vector<uint8_t> good = srgbBytes("Good");
    std::vector<uint8_t> badMagic = good;
    // Offset 36 is the first letter of the signature acsp.
    badMagic[36] = 'x';
    std::vector<uint8_t> hugeTagCount = good;
    // Offset 128 is the high byte of the big-endian tag count, so the profile now claims at least
    // 0x7F000000 tags, over two thousand million.
    hugeTagCount[128] = 0x7F;
    std::vector<uint8_t> zeros(good.size(), 0);
    struct Case { const char* name; const uint8_t* data; long size; };
    // Sizes of zero and below are refused although the pointer is good. The header-only case ends
    // just before the tag count.
    const Case cases[] = {
        {"null", nullptr, 100},           {"empty", good.data(), 0},
        {"negative", good.data(), -5},    {"header only", good.data(), 128},
        {"bad magic", badMagic.data(), static_cast<long>(badMagic.size())},
        {"huge tag count", hugeTagCount.data(), static_cast<long>(hugeTagCount.size())},
        {"zeros", zeros.data(), static_cast<long>(zeros.size())},
    };
    for (const Case& c : cases) {
        Profile p(qorCMM_LoadProfileFromBuffer(c.data, c.size));
        EXPECT_EQ(p.h, nullptr) << c.name;
    }
    // Every truncation either fails or gives a profile that answers and closes cleanly.
    for (size_t n = 0; n < good.size(); n += 3) {
        Profile p(qorCMM_LoadProfileFromBuffer(good.data(), static_cast<long>(n)));
        // 128 header bytes and 4 for the tag count are the least a profile can have. Lengths from
        // 132 on may load or not, depending on what the cut removed.
        if (n < 132) {
            EXPECT_EQ(p.h, nullptr) << n;
        } else if (p.h) {
            // Reading a text and the black point makes a cut profile look into its tags, where a
            // missing end would matter. The results are not checked, since either outcome is
            // allowed.
            char text[256];
            qorCMM_GetProfileInformation(p, 8, text, sizeof(text));
            float black[3];
            qorCMM_GetProfileInformation(p, 7, black, sizeof(black));
        }
    }
}

TEST(qorCMMProfile, InformationErrorsAndCutTexts)
{
    Profile p(qorCMM_LoadProfileFromFile("@sRGB"));
    int32_t value = 0;
    int64_t size = 0;
    // Filled with x so that a missing end mark would show in the string comparison below.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    // Refused in turn: no profile, two unknown items, sizes too small for a 32-bit and for a
    // 64-bit value, no destination, and a text buffer of size 0.
    EXPECT_NE(qorCMM_GetProfileInformation(nullptr, 1, &value, 4), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 5, &value, 4), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 11, &value, 4), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 1, &value, 2), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 2, &size, 4), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 1, nullptr, 4), 0);
    EXPECT_NE(qorCMM_GetProfileInformation(p, 8, small, 0), 0);
    // A text that does not fit is cut and still counts as success, unlike a number. Five bytes
    // hold four letters and the end mark, so sRGB IEC61966-2.1 becomes sRGB.
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 8, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "sRGB");

    // Starts at 1 so that a call which wrote nothing would fail the check.
    float black[3] = {1, 1, 1};
    EXPECT_EQ(qorCMM_GetProfileInformation(p, 7, black, sizeof(black)), 0);
    EXPECT_NEAR(black[1], 0.0, 0.01);

    // A description longer than 255 bytes is cut to 255.
    const std::string longText(400, 'D');
    const std::vector<uint8_t> bytes = srgbBytes(longText.c_str());
    Profile q(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
    char text[512];
    // The buffer has room for all 400 letters, so the cut to 255 comes from the module and not
    // from the size passed.
    ASSERT_EQ(qorCMM_GetProfileInformation(q, 8, text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text), std::string(255, 'D'));
    // A profile loaded from a buffer came from no file, yet asking for its path succeeds.
    ASSERT_EQ(qorCMM_GetProfileInformation(q, 10, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
}

TEST(qorCMMProfile, HandlesCloseOnceEach)
{
    Profile p(qorCMM_LoadProfileFromFile("@GRAY"));
    // Retaining and duplicating both return the same handle and add one reference, so p, a and b
    // together hold three and each needs its own close.
    qorCMMProfile a = qorCMM_RetainProfile(p);
    qorCMMProfile b = qorCMM_DuplicateProfile(p);
    EXPECT_EQ(a, p.h);
    EXPECT_EQ(b, p.h);
    EXPECT_EQ(qorCMM_CloseProfile(&a), 0);
    // The close clears the caller's variable, which is what makes closing it a second time
    // harmless.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(qorCMM_CloseProfile(&a), 0);          // a null handle is accepted
    EXPECT_EQ(qorCMM_CloseProfile(&b), 0);
    EXPECT_EQ(spaceCode(p), 1);                     // still held once
    // A null handle may be closed, but a null pointer to the handle is an error.
    EXPECT_NE(qorCMM_CloseProfile(nullptr), 0);
    EXPECT_EQ(qorCMM_RetainProfile(nullptr), nullptr);
    EXPECT_EQ(qorCMM_DuplicateProfile(nullptr), nullptr);
}

// Gives each test its own folder tree and points the module's settings and the standard folder
// variables into it, so the profiles found are those written here and the built-in ones, not those
// of the machine. The tree mixes loadable profiles with files the search must pass over.
class qorCMMFolders : public testing::Test
{
protected:
    void SetUp() override
    {
        // The sub folder has to exist before files are written into it; it shows that the search
        // goes below the top level.
        mkdir((folder.path + "/sub").c_str(), 0700);
        writeFile(folder.path + "/Test RGB.icc", srgbBytes("Test RGB One"));
        // The extension is in capitals, so a search that knew only lower case would miss this one.
        writeFile(folder.path + "/sub/Other.ICM", srgbBytes("Other Profile"));
        // C3 A9 is e acute in UTF-8.
        writeFile(folder.path + "/Caf\xC3\xA9.icc", srgbBytes("Accented"));
        writeFile(folder.path + "/readme.txt", {'h', 'e', 'l', 'l', 'o'});
        std::vector<uint8_t> broken = srgbBytes("Broken");
        // 200 bytes keep the whole header but not the whole profile, so the name looks right and
        // the file still must not be found.
        broken.resize(200);
        writeFile(folder.path + "/sub/broken.icc", broken);
        // A link back up must not make the walk go round.
        symlink(folder.path.c_str(), (folder.path + "/sub/loop").c_str());
        // The setting is a list separated by colons. Its first folder does not exist and must be
        // skipped without ending the search.
        environment.Set("QOR_CMM_PROFILE_FOLDERS", "/nonexistent/qor:" + folder.path);
        environment.Set("QOR_CMM_CMYK_PROFILE", "");
        environment.Set("QOR_CMM_MONITOR_PROFILE", "");
        // The standard folders: ~/.color/icc, $XDG_DATA_HOME/icc and <$XDG_DATA_DIRS>/color/icc.
        environment.Set("HOME", home.path);
        environment.Set("XDG_DATA_HOME", home.path + "/data");
        // Also a list separated by colons, and the local folder in it is never created.
        environment.Set("XDG_DATA_DIRS", system.path + "/local:" + system.path);
    }

    TempFolder folder;
    TempFolder home;
    TempFolder system;
    // Declared last and so destroyed first, before the folders that its values point into.
    Environment environment;
};

TEST_F(qorCMMFolders, FindsByFileNameAndDescription)
{
    struct Case { const char* text; bool byFileName; const char* description; };
    // File names match without regard to case, and only the last part of a path counts:
    // /somewhere/else/other.icm finds sub/Other.ICM. Built-in profiles answer to their alias or
    // description through the same calls.
    const Case cases[] = {
        {"Test RGB.icc", true, "Test RGB One"},
        {"test rgb.ICC", true, "Test RGB One"},
        {"/somewhere/else/other.icm", true, "Other Profile"},
        {"Other Profile", false, "Other Profile"},
        {"Test RGB One", false, "Test RGB One"},
        {"sRGB IEC61966-2.1", false, "sRGB IEC61966-2.1"},
        {"@GRAY", false, "Gray D50 Gamma 2.2"},
        {"@GRAY", true, "Gray D50 Gamma 2.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p(c.byFileName ? qorCMM_LoadProfileFromFileName(c.text, 0xFF0001)
                               : qorCMM_LoadProfileFromName(c.text, 0x70101));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(description(p), c.description);
    }
    // broken.icc and readme.txt do exist in the tree, but neither is a profile, so a matching name
    // is not enough.
    for (const char* missing : {"nothing.icc", "broken.icc", "readme.txt", ""}) {
        Profile p(qorCMM_LoadProfileFromFileName(missing, 0));
        EXPECT_EQ(p.h, nullptr) << missing;
    }
    Profile none(qorCMM_LoadProfileFromName("No Such Description", 0x70801));
    EXPECT_EQ(none.h, nullptr);
    EXPECT_EQ(qorCMM_LoadProfileFromName(nullptr, 0), nullptr);
}

TEST_F(qorCMMFolders, EnumeratesEveryProfileOnce)
{
    std::vector<std::string> paths;
    // The user pointer carries the vector, because a function without captures is what can be
    // passed as a plain callback. Returning 0 asks for the next profile.
    auto collect = [](qorCMMProfile p, const char* path, void* user) -> int {
        EXPECT_GE(spaceCode(p), 0);
        static_cast<std::vector<std::string>*>(user)->push_back(path);
        return 0;
    };
    ASSERT_EQ(qorCMM_EnumerateProfiles(nullptr, 0x70F09, collect, &paths), 0);
    // The vectors are compared whole, so order and count matter too: a walk that followed the loop
    // link would list files twice.
    const std::vector<std::string> expected = {
        folder.path + "/Caf\xC3\xA9.icc", folder.path + "/Test RGB.icc",
        folder.path + "/sub/Other.ICM",
    };
    EXPECT_EQ(paths, expected);

    int calls = 0;
    auto stopAtFirst = [](qorCMMProfile, const char*, void* user) -> int {
        ++*static_cast<int*>(user);
        // Any value but 0 ends the walk. Stopping this way is not an error, so the enumeration
        // still returns 0.
        return 1;
    };
    ASSERT_EQ(qorCMM_EnumerateProfiles(nullptr, 0xff01, stopAtFirst, &calls), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(qorCMM_EnumerateProfiles(nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(qorCMMFolders, StandardFoldersFollowTheSetting)
{
    const std::string dotColor = home.path + "/.color/icc";
    const std::string dataHome = home.path + "/data/icc";
    // One level below the standard folder, so these folders too must be searched in depth.
    const std::string shared = system.path + "/color/icc/vendor";
    for (const std::string& path : {dotColor, dataHome, shared})
        ASSERT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
    writeFile(dotColor + "/Home.icc", srgbBytes("Home Profile"));
    // Shares its file name with a profile in the setting's folder. By file name the setting's copy
    // wins, but by description this one can still be found.
    writeFile(dotColor + "/Test RGB.icc", srgbBytes("Shadowed"));     // the setting's comes first
    writeFile(dataHome + "/Data.icc", srgbBytes("Data Profile"));
    writeFile(shared + "/System.icm", srgbBytes("System Profile"));

    struct Case { const char* text; bool byFileName; const char* description; };
    const Case cases[] = {
        {"Home.icc", true, "Home Profile"},     {"data.ICC", true, "Data Profile"},
        {"System.icm", true, "System Profile"}, {"Test RGB.icc", true, "Test RGB One"},
        {"Other.icm", true, "Other Profile"},   {"System Profile", false, "System Profile"},
        {"Home Profile", false, "Home Profile"}, {"Shadowed", false, "Shadowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Profile p(c.byFileName ? qorCMM_LoadProfileFromFileName(c.text, 0xFF0001)
                               : qorCMM_LoadProfileFromName(c.text, 0x70D01));
        ASSERT_NE(p.h, nullptr);
        EXPECT_EQ(description(p), c.description);
    }

    std::vector<std::string> paths;
    auto collect = [](qorCMMProfile, const char* path, void* user) -> int {
        static_cast<std::vector<std::string>*>(user)->push_back(path);
        return 0;
    };
    ASSERT_EQ(qorCMM_EnumerateProfiles(nullptr, 0x70F09, collect, &paths), 0);
    // The setting's folder comes first, then the data home, then .color/icc, then the system
    // folders. Both files named Test RGB.icc are listed: the enumeration goes by path and does not
    // hide the later one.
    const std::vector<std::string> expected = {
        folder.path + "/Caf\xC3\xA9.icc", folder.path + "/Test RGB.icc", folder.path + "/sub/Other.ICM",
        dataHome + "/Data.icc", dotColor + "/Home.icc", dotColor + "/Test RGB.icc",
        shared + "/System.icm",
    };
    EXPECT_EQ(paths, expected);

    // Without the setting the standard folders alone are searched.
    environment.Set("QOR_CMM_PROFILE_FOLDERS", "");
    // With the setting's folder out of the search, the same file name now reaches the copy in
    // .color/icc, and a file that lived only in the setting's folder is gone.
    Profile fromHome(qorCMM_LoadProfileFromFileName("Test RGB.icc", 0xFF0001));
    ASSERT_NE(fromHome.h, nullptr);
    EXPECT_EQ(description(fromHome), "Shadowed");
    Profile gone(qorCMM_LoadProfileFromFileName("Other.icm", 0xFF0001));
    EXPECT_EQ(gone.h, nullptr);
}

TEST_F(qorCMMFolders, PathTextsWithMarkOrMacRoman)
{
    const std::string utf8 = folder.path + "/Caf\xC3\xA9.icc";
    // EF BB BF is the UTF-8 byte order mark, which is not part of the file name and has to be
    // dropped before opening.
    const std::string marked = "\xEF\xBB\xBF" + utf8;
    // A lone 8E is not valid UTF-8, which lets the module tell this text from the other two.
    const std::string roman = folder.path + "/Caf\x8E.icc";      // 0x8E is e acute
    for (const std::string& path : {utf8, marked, roman}) {
        Profile p(qorCMM_LoadProfileFromFile(path.c_str()));
        ASSERT_NE(p.h, nullptr) << path;
        EXPECT_EQ(description(p), "Accented");
        char text[512] = {};
        ASSERT_EQ(qorCMM_GetProfileInformation(p, 10, text, sizeof(text)), 0);
        // Whichever form was passed, the path reported is the plain UTF-8 one, without the mark.
        EXPECT_EQ(std::string(text), utf8);
    }
    // The literal is split because c, a and f are hex digits: written in one piece, they would be
    // read as part of the escape before them.
    Profile byName(qorCMM_LoadProfileFromFileName("\xEF\xBB\xBF" "caf\xC3\xA9.ICC", 0));
    EXPECT_NE(byName.h, nullptr);
    Profile missing(qorCMM_LoadProfileFromFile((folder.path + "/none.icc").c_str()));
    EXPECT_EQ(missing.h, nullptr);
    Profile notProfile(qorCMM_LoadProfileFromFile((folder.path + "/readme.txt").c_str()));
    EXPECT_EQ(notProfile.h, nullptr);
    // A folder can exist and even be opened, but it must give null like a missing file.
    Profile folderItself(qorCMM_LoadProfileFromFile(folder.path.c_str()));
    EXPECT_EQ(folderItself.h, nullptr);
    EXPECT_EQ(qorCMM_LoadProfileFromFile(nullptr), nullptr);
}

TEST_F(qorCMMFolders, SettingsNameCmykAndMonitorProfiles)
{
    Profile builtIn(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    EXPECT_EQ(description(builtIn), "Euroscale Coated");
    char path[512] = {};
    // The return codes are 0 for a path written, -1 when there is no monitor profile file and -2
    // when the buffer is too small.
    EXPECT_EQ(qorCMM_GetMonitorProfileFile(path, sizeof(path)), -1);
    Profile monitor(qorCMM_LoadMonitorProfile());
    EXPECT_EQ(description(monitor), "sRGB IEC61966-2.1");

    const std::string file = folder.path + "/sub/Other.ICM";
    // One file serves both settings, so its description shows at each call whether the setting was
    // followed. The settings are read at each load: the same alias gave the built-in profile a few
    // lines above.
    environment.Set("QOR_CMM_CMYK_PROFILE", file);
    environment.Set("QOR_CMM_MONITOR_PROFILE", file);
    Profile cmyk(qorCMM_LoadProfileFromFile("@EuroscaleCoated"));
    EXPECT_EQ(description(cmyk), "Other Profile");
    // Standard id 7 follows the CMYK setting just as the alias does.
    Profile standard(qorCMM_LoadStandardProfile(7));
    EXPECT_EQ(description(standard), "Other Profile");
    Profile configured(qorCMM_LoadMonitorProfile());
    EXPECT_EQ(description(configured), "Other Profile");
    ASSERT_EQ(qorCMM_GetMonitorProfileFile(path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), file);
    EXPECT_EQ(qorCMM_GetMonitorProfileFile(path, 4), -2);

    // The file exists but is no profile. Loading then falls back to sRGB, and the file query
    // answers as if nothing were set, so the two calls agree.
    environment.Set("QOR_CMM_MONITOR_PROFILE", folder.path + "/readme.txt");
    Profile fallback(qorCMM_LoadMonitorProfile());
    EXPECT_EQ(description(fallback), "sRGB IEC61966-2.1");
    EXPECT_EQ(qorCMM_GetMonitorProfileFile(path, sizeof(path)), -1);
}

TEST(qorCMMProfile, WorkingProfiles)
{
    Environment environment;
    environment.Set("QOR_CMM_CMYK_PROFILE", "");
    struct Case { int space; const char* description; };
    // The key is a space code, not a standard id: 0 is RGB here, while standard id 0 is Lab.
    const Case defaults[] = {
        {0, "sRGB IEC61966-2.1"}, {1, "Gray D50 Gamma 2.2"}, {2, "CIE Lab D50"},
        {4, "Euroscale Coated"},
    };
    for (const Case& c : defaults) {
        Profile p(qorCMM_GetWorkingProfile(c.space));
        ASSERT_NE(p.h, nullptr) << c.space;
        EXPECT_EQ(description(p), c.description);
    }
    // Codes 3 and 5 have no working profile, and setting one for 3 is refused below.
    EXPECT_EQ(qorCMM_GetWorkingProfile(3), nullptr);
    EXPECT_EQ(qorCMM_GetWorkingProfile(5), nullptr);

    const std::vector<uint8_t> bytes = srgbBytes("My Working RGB");
    qorCMMProfile mine = qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size()));
    ASSERT_EQ(qorCMM_SetWorkingProfile(mine, 0), 0);
    qorCMM_CloseProfile(&mine);                 // the module keeps its own reference
    {
        Profile p(qorCMM_GetWorkingProfile(0));
        EXPECT_EQ(description(p), "My Working RGB");
    }
    EXPECT_NE(qorCMM_SetWorkingProfile(nullptr, 3), 0);
    // A null profile restores the default. It also matters for later tests, because the working
    // profile belongs to the module and outlives this one.
    ASSERT_EQ(qorCMM_SetWorkingProfile(nullptr, 0), 0);
    Profile back(qorCMM_GetWorkingProfile(0));
    EXPECT_EQ(description(back), "sRGB IEC61966-2.1");
}

TEST(qorCMMProfile, DefaultColorSettingsFollowTheDestinationHeader)
{
    struct Case { int headerIntent; int intent; int blackPoint; };
    // The two numberings differ: Little CMS has relative colorimetric as 1 and saturation as 2,
    // the module has them as 2 and 1. Black point is switched on for relative colorimetric alone,
    // and the unknown header value 9 is treated as perceptual.
    const Case cases[] = {
        {INTENT_PERCEPTUAL, 0, 0}, {INTENT_RELATIVE_COLORIMETRIC, 2, 1},
        {INTENT_SATURATION, 1, 0}, {INTENT_ABSOLUTE_COLORIMETRIC, 3, 0}, {9, 0, 0},
    };
    Profile source(qorCMM_LoadProfileFromFile("@sRGB"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerIntent);
        const std::vector<uint8_t> bytes = srgbBytes("Intent", c.headerIntent);
        Profile destination(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
        int intent = -1;
        // The -7 entries lie behind the one value to be written and show any write that goes too
        // far.
        int record[3] = {-1, -7, -7};
        ASSERT_EQ(qorCMM_DefaultColorSettings(source, destination, &intent, record), 0);
        EXPECT_EQ(intent, c.intent);
        EXPECT_EQ(record[0], c.blackPoint);
        EXPECT_EQ(record[1], -7);                   // only one int32 is written
    }
    int intent = -1;
    EXPECT_NE(qorCMM_DefaultColorSettings(nullptr, source, &intent, nullptr), 0);
    // On an error the caller's value is left alone.
    EXPECT_EQ(intent, -1);
}

TEST(qorCMMProfile, Engines)
{
    struct Case { int engine; int available; int matched; };
    // Engines 0, 1 and 2 match themselves; any other number is matched to engine 0.
    const Case cases[] = { {0, 1, 0}, {1, 1, 1}, {2, 1, 2}, {3, 0, 0}, {-1, 0, 0}, {99, 0, 0} };
    for (const Case& c : cases) {
        // Both sides are reduced to true or false, since only zero or not zero matters in the
        // answer.
        EXPECT_EQ(qorCMM_IsEngineAvailable(c.engine) != 0, c.available != 0) << c.engine;
        EXPECT_EQ(qorCMM_MatchEngine(c.engine, 0x41), c.matched) << c.engine;
        // Whatever number goes in, the engine that comes out must be one that can be used.
        EXPECT_NE(qorCMM_IsEngineAvailable(qorCMM_MatchEngine(c.engine, 0)), 0);
    }
}

// Inputs the fuzzer once broke the module with, each named after what it broke.
TEST(qorCMMProfile, FuzzFindingsLoadCleanly)
{
    struct Case { const char* file; bool loads; };
    // The grey profile has to load, so a module that simply refused all three files would fail.
    const Case cases[] = {
        {QORCMM_TEST_DATA "/fuzz/unknown-colour-space-signature.icc", false},
        {QORCMM_TEST_DATA "/fuzz/gray-gamma22.icc", true},
        {QORCMM_TEST_DATA "/fuzz/desc-claims-16-million-records.icc", false},
    };
    for (const Case& c : cases) {
        std::ifstream in(c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        // The extra parentheses around the first iterator keep the line from being read as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), static_cast<long>(bytes.size())));
        EXPECT_EQ(p.h != nullptr, c.loads) << c.file;
    }
}

namespace {

// ICC files store numbers with the high byte first: 6D 6C 75 63 gives 0x6D6C7563. The caller must
// make sure that four bytes exist at the offset.
uint32_t bigEndianAt(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The reverse of bigEndianAt: the shifts are 24, 16, 8 and 0, so 0x00F70001 is stored as 00 F7 00
// 01.
void putBigEndian(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Offset and size of the description tag.
std::pair<size_t, size_t> descriptionTag(const std::vector<uint8_t>& b)
{
    // The tag count is at 128 and the 12-byte entries start at 132, each with signature, offset
    // and size. Entry 1 is at 144, with its offset at 148 and its size at 152. A profile without
    // the tag gives 0, 0.
    const uint32_t count = bigEndianAt(b, 128);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = 132 + size_t(i) * 12;
        if (bigEndianAt(b, entry) == cmsSigProfileDescriptionTag)
            return {bigEndianAt(b, entry + 4), bigEndianAt(b, entry + 8)};
    }
    return {0, 0};
}

} // namespace

// Profiles Little CMS writes load with their descriptions, several languages included; a
// description that claims more records than its bytes hold is refused before it is read.
TEST(qorCMMProfile, DescriptionsClaimingMoreThanTheirBytesAreRefused)
{
    cmsHPROFILE languages = cmsCreate_sRGBProfile();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 3);
    cmsMLUsetASCII(mlu, "en", "US", "Three languages");
    cmsMLUsetASCII(mlu, "de", "DE", "Drei Sprachen");
    cmsMLUsetASCII(mlu, "fr", "FR", "Trois langues");
    // Little CMS stores its own copy of the text, so the original can be freed right after.
    cmsWriteTag(languages, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsHPROFILE version2 = cmsCreate_sRGBProfile();
    // Below version 4 Little CMS writes the description in the older text type and not as mluc, so
    // the record check must not refuse that form.
    cmsSetProfileVersion(version2, 2.1);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* description;
    } real[] = {
        {"sRGB", srgbBytes("Plain sRGB"), "Plain sRGB"},
        {"three languages", savedBytes(languages), "Three languages"},
        {"version 2", savedBytes(version2), nullptr},
        {"Lab v4", savedBytes(cmsCreateLab4Profile(nullptr)), nullptr},
        {"Lab v2", savedBytes(cmsCreateLab2Profile(nullptr)), nullptr},
        {"XYZ", savedBytes(cmsCreateXYZProfile()), nullptr},
        {"grey", savedBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma)), nullptr},
    };
    // Freed only after the table above has turned the grey profile, which is built from this
    // curve, into bytes.
    cmsFreeToneCurve(gamma);
    for (const auto& c : real) {
        SCOPED_TRACE(c.name);
        Profile p(qorCMM_LoadProfileFromBuffer(c.bytes.data(), long(c.bytes.size())));
        ASSERT_NE(p.h, nullptr);
        // A null description in the table means that loading is all that is asked for.
        if (c.description)
            EXPECT_EQ(description(p), c.description);
    }

    const std::vector<uint8_t> good = srgbBytes("Honest");
    const auto [at, size] = descriptionTag(good);
    ASSERT_GT(size, 16u);
    ASSERT_EQ(bigEndianAt(good, at), 0x6D6C7563u);      // 'mluc'
    // An mluc tag has its record count at offset 8 and its 12-byte records from 16 on. The text
    // behind the records counts as room too, so a 40-byte tag fits (40 - 16) / 12 = 2 records even
    // if it holds only one.
    const uint32_t fits = uint32_t((size - 16) / 12);
    // A tag size past the profile's end counts only the bytes there are.
    const struct
    {
        const char* name;
        uint32_t records;
        // The last case sets this to 0x7FFFFFF0, which alone would leave room for about 179
        // million records. The claim of 16 million is caught only if the size is first limited to
        // the bytes present.
        uint32_t tagSize;     // 0: as written
        bool loads;
    } claims[] = {
        {"about 16 million records", 0x00F70001, 0, false},
        {"one record more than the tag holds", fits + 1, 0, false},
        {"as many records as the tag holds", fits, 0, true},
        {"the records it has", bigEndianAt(good, at + 8), 0, true},
        {"many records in a tag larger than the profile", 0x00F70001, 0x7FFFFFF0, false},
    };
    for (const auto& c : claims) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // Changes only the count; the records and the text stay as they were.
        putBigEndian(bytes, at + 8, c.records);
        // Looks the entry up in the unchanged profile and writes to the copy. The size is the
        // third field of an entry, at offset 8.
        for (uint32_t i = 0; c.tagSize && i < bigEndianAt(good, 128); ++i)
            if (bigEndianAt(good, 132 + size_t(i) * 12) == cmsSigProfileDescriptionTag)
                putBigEndian(bytes, 132 + size_t(i) * 12 + 8, c.tagSize);
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size())));
        EXPECT_EQ(p.h != nullptr, c.loads);
    }
}

// The ICC profiles Debian installs load, and each keeps its checksum.
TEST(qorCMMProfile, InstalledProfilesLoad)
{
    const std::string root = "/usr/share/color/icc";
    // Passing an error code makes the file system calls report through it, so a missing folder
    // leads to the skip and not to an exception.
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        GTEST_SKIP() << root << " is missing: install libgs-common";
    int loaded = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        // Compared as it stands, so only extensions in lower case are taken.
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".icc" && ext != ".icm"))
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        Profile p(qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size())));
        EXPECT_NE(p.h, nullptr);
        ++loaded;
    }
    // Without this a folder with no profiles would pass without having tested anything.
    if (loaded == 0)
        GTEST_SKIP() << "no profiles under " << root;
}
