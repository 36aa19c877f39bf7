// CStProfileListTest.cpp (qorOlderLayer tests)
// The profile lists: built-in entries, masks, the one scan of installed profiles, additions and
// who owns the bytes, the searches by file name, path and with bytes, the display's profile.

#include "CStProfileList.h"

#include "CList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"

#include "qorCMM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the class-level profile lists through a probe object whose construction fills them with
// the built-in entries and, if asked, scans the installed profiles. Lookups by name, file name or
// path walk the lists chosen by a mask and copy the matching descriptor out; a miss may start the
// scan, which runs once. Further tests add descriptors and follow who owns the profile bytes, in
// the lists and at the caller. The lists are shared, so each test that reads them keeps its own
// probe alive meanwhile.
enum { kRGBList, kCMYKList, kGrayList, kLabList, kRegisteredList };

// Reads the class-level lists of the instance it stands for.
class ListProbe : public CStProfileList
{
public:
    explicit ListProbe(bool scan) : CStProfileList(scan) {}
    // The array follows the order of the enum above, so the two have to change together. The lists
    // belong to the class, so a probe must exist while they are counted.
    static int Count(int list)
    {
        CList* const lists[] = {mRGBProfileList, mCMYKProfileList, mGrayProfileList,
                                mLabProfileList, mVantelProfileList};
        return lists[list]->CountItems();
    }
    static bool ScanDone() { return mScanDone; }
};

// The name and path are copied without a length check, so test strings have to fit the fields.
TProfileDesc descriptor(const char* name, const char* path, int16_t space)
{
    TProfileDesc desc;
    std::strcpy(desc.name, name);
    std::strcpy(desc.path, path);
    desc.colorSpace = space;
    return desc;
}

using CStProfileListTest = OlderLayerTest;

} // namespace

TEST_F(CStProfileListTest, BuiltInEntriesAndMasks)
{
    ListProbe lists(false);
    TProfileDesc out;
    // The search text is in lower case while the entry is not: case is ignored, and the name
    // handed out is the entry's own.
    ASSERT_TRUE(CStProfileList::GetProfileItemByName("generic cmyk profile", &out, false, -1));
    EXPECT_STREQ(out.name, "Generic CMYK Profile");
    EXPECT_STREQ(out.path, "@EuroscaleCoated");
    EXPECT_EQ(out.colorSpace, 2);
    EXPECT_EQ(out.profileClass, 4);
    EXPECT_FALSE(out.inMemory);

    struct Case { const char* name; long mask; bool found; };
    // Each mask bit admits one list: 1 RGB, 2 CMYK, 4 grey, 8 Lab and 16 the registered ones; -1
    // admits them all. With 2 | 8 | 16 the grey entry is therefore not found.
    const Case cases[] = {
        {"Generic Lab Profile", 1, false}, {"Generic Lab Profile", 8, true},
        {"ProPhoto RGB", 1, true},         {"Generic Gray Profile", 4, true},
        {"Generic Gray Profile", 2 | 8 | 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " mask " << c.mask);
        TProfileDesc found = descriptor("untouched", "", 1);
        EXPECT_EQ(CStProfileList::GetProfileItemByName(c.name, &found, false, c.mask), c.found);
        if (!c.found) {
            // A miss must leave the caller's descriptor alone, so the name set before the call is
            // still there.
            EXPECT_STREQ(found.name, "untouched");
        }
    }
    EXPECT_FALSE(ListProbe::ScanDone());
}

TEST_F(CStProfileListTest, MissesScanTheInstalledProfilesOnceWhenAllowed)
{
    ListProbe lists(false);
    const int builtIn = ListProbe::Count(kRGBList);
    TProfileDesc out;
    // The third argument forbids the scan, so this miss must not change the lists.
    EXPECT_FALSE(CStProfileList::GetProfileItemByName("Nowhere", &out, false, -1));
    EXPECT_EQ(ListProbe::Count(kRGBList), builtIn);
    EXPECT_FALSE(ListProbe::ScanDone());

    // The same miss with the scan allowed reads the installed profiles. The name is still not
    // found, but the lists have grown.
    EXPECT_FALSE(CStProfileList::GetProfileItemByName("Nowhere", &out, true, -1));
    EXPECT_TRUE(ListProbe::ScanDone());
    const int scanned = ListProbe::Count(kRGBList);
    EXPECT_EQ(scanned, builtIn + 2);        // the two RGB profiles of the test folder
    EXPECT_FALSE(CStProfileList::GetProfileItemByName("Nowhere", &out, true, -1));
    // A second scan would have added the same profiles again, so the unchanged count shows that it
    // ran once.
    EXPECT_EQ(ListProbe::Count(kRGBList), scanned);

    // This profile comes from the test folder, so it can be found here because of the scan above.
    ASSERT_TRUE(CStProfileList::GetProfileItemByName(ColorProfiles::kSmallGamut, &out, false, 1));
    EXPECT_EQ(out.colorSpace, 0);
    EXPECT_EQ(out.profileClass, 1);
    EXPECT_EQ(std::string(out.path), ColorProfiles::PathOf("small.icc"));
}

TEST_F(CStProfileListTest, ConstructionWithTheScanOn)
{
    ListProbe lists(true);
    EXPECT_TRUE(ListProbe::ScanDone());
    TProfileDesc out;
    EXPECT_TRUE(CStProfileList::GetProfileItemByName(ColorProfiles::kPlainRGB, &out, false, -1));
}

TEST_F(CStProfileListTest, AdditionsAndFileNameSearch)
{
    ListProbe lists(false);
    // Space 1 has no list of its own, so the descriptor is refused until the last argument sends
    // it to the registered list.
    EXPECT_FALSE(CStProfileList::AddProfileDescriptor(descriptor("HSB", "/h.icc", 1), false));
    EXPECT_TRUE(CStProfileList::AddProfileDescriptor(descriptor("HSB", "/h.icc", 1), true));
    EXPECT_EQ(ListProbe::Count(kRegisteredList), 1);

    const TProfileDesc twice = descriptor("Twice", "/x/y/Profile.icc", 2);
    EXPECT_TRUE(CStProfileList::AddProfileDescriptor(twice, false));
    EXPECT_TRUE(CStProfileList::AddProfileDescriptor(twice, false));
    // Duplicates are not filtered: the two additions join the one built-in entry.
    EXPECT_EQ(ListProbe::Count(kCMYKList), 3);

    TProfileDesc out;
    // The search compares the last part of the path, Profile.icc, and ignores case like the search
    // by name.
    ASSERT_TRUE(CStProfileList::GetProfileItemByFileName("profile.icc", &out, false, -1));
    EXPECT_STREQ(out.name, "Twice");
    // Mask 1 admits the RGB list alone, and the entry is in the CMYK list.
    EXPECT_FALSE(CStProfileList::GetProfileItemByFileName("profile.icc", &out, false, 1));
    ASSERT_TRUE(CStProfileList::GetProfileItemByName(std::string("hsb"), &out, false, 16));
    EXPECT_EQ(out.colorSpace, 1);
}

TEST_F(CStProfileListTest, NamesMatchInMacRomanWithoutRegardToASCIICase)
{
    // Names are compared in Mac OS Roman with ASCII letters upper-cased, whether the entry or
    // the search is marked UTF-8 or left in Mac OS Roman.
    ListProbe lists(false);
    // 0x8E is e acute in Mac OS Roman. This name has no mark in front, so its bytes are taken as
    // Mac OS Roman.
    ASSERT_TRUE(CStProfileList::AddProfileDescriptor(descriptor("Caf\x8E rgb", "/c.icc", 0),
                                                     false));
    // EF BB BF marks the name as UTF-8. The literal is split there because the C after it is also
    // a hex digit and would be read as part of the escape.
    ASSERT_TRUE(CStProfileList::AddProfileDescriptor(
        descriptor("\xEF\xBB\xBF" "Cr\xC3\xA8me Lab", "/l.icc", 0), false));
    struct Case { const char* search; const char* path; };
    // 0x8F is e grave in Mac OS Roman and C3 A8 is the same letter in UTF-8, so marked and
    // unmarked searches both reach the Lab entry.
    const Case cases[] = {
        {"CAF\x8E RGB", "/c.icc"},
        {"\xEF\xBB\xBF" "caf\xC3\xA9 RGB", "/c.icc"},
        {"cr\x8Fme lab", "/l.icc"},
        {"\xEF\xBB\xBF" "CR\xC3\xA8ME LAB", "/l.icc"},
        {"CAF\x83 RGB", nullptr},      // E acute: only ASCII letters change case
        {"Caf rgb", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        TProfileDesc out = descriptor("untouched", "", 1);
        ASSERT_EQ(CStProfileList::GetProfileItemByName(std::string(c.search), &out, false, -1),
                  c.path != nullptr);
        if (c.path)
            EXPECT_STREQ(out.path, c.path);
    }
}

TEST_F(CStProfileListTest, EntriesOwnCopiesAndCallerBytesStayTheCallers)
{
    std::vector<unsigned char> caller = ColorProfiles::SRGBBytes("Caller Bytes");
    const std::vector<unsigned char> original = caller;
    {
        ListProbe lists(false);
        TProfileDesc out;
        // A size of zero and a null pointer are both refused before there is a profile to
        // describe.
        EXPECT_FALSE(CStProfileList::OpenProfileFromMem(caller.data(), 0, &out));
        EXPECT_FALSE(CStProfileList::OpenProfileFromMem(nullptr, 10, &out));
        ASSERT_TRUE(CStProfileList::OpenProfileFromMem(caller.data(),
                                                       static_cast<long>(caller.size()), &out));
        EXPECT_TRUE(out.inMemory);
        // Opening from memory copies nothing: the descriptor points at the caller's bytes, which
        // have to stay alive while it is used.
        EXPECT_EQ(out.data, caller.data());
        EXPECT_STREQ(out.name, "Caller Bytes");

        // Each addition copies the bytes, also the one that shares an entry's address.
        ASSERT_TRUE(CStProfileList::AddProfileDescriptor(out, false));
        TProfileDesc first;
        ASSERT_TRUE(CStProfileList::GetProfileItemByName("Caller Bytes", &first, false, 1));
        EXPECT_NE(first.data, caller.data());
        EXPECT_EQ(std::memcmp(first.data, original.data(), original.size()), 0);
        // first points at the bytes of the RGB entry. The registered entry needs its own copy, or
        // two entries would own one block.
        ASSERT_TRUE(CStProfileList::AddProfileDescriptor(first, true));
        TProfileDesc second;
        ASSERT_TRUE(CStProfileList::GetProfileItemByName("Caller Bytes", &second, false, 16));
        EXPECT_NE(second.data, first.data);
    }
    // The lists are gone by now, so this shows that destroying them neither changed nor released
    // the caller's bytes.
    EXPECT_EQ(caller, original);
}

TEST_F(CStProfileListTest, RawContentIsLoadedOnce)
{
    ListProbe lists(false);
    TProfileDesc out;
    ASSERT_TRUE(CStProfileList::GetProfileRawContentByName("Generic sRGB Profile", &out, false,
                                                           -1));
    // A built-in entry starts with a name and a path; this call loads the bytes and hands out
    // their address.
    ASSERT_NE(out.data, nullptr);
    TProfileDesc again;
    ASSERT_TRUE(CStProfileList::GetProfileRawContentByName("generic srgb profile", &again, false,
                                                           -1));
    // The same address means that the entry kept its bytes and the second lookup did not load them
    // again.
    EXPECT_EQ(again.data, out.data);
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(out.data, static_cast<long>(out.size));
    ASSERT_NE(profile, nullptr);
    char description[256] = {};
    qorCMM_GetProfileInformation(profile, 8, description, sizeof description);
    // The list name and the description inside the profile differ: the entry found as Generic sRGB
    // Profile holds this one.
    EXPECT_STREQ(description, "sRGB IEC61966-2.1");
    qorCMM_CloseProfile(&profile);

    // An entry whose file does not open does not match; the walk goes on.
    EXPECT_TRUE(CStProfileList::AddProfileDescriptor(descriptor("Gone", "/no/such.icc", 0), false));
    EXPECT_FALSE(CStProfileList::GetProfileRawContentByName("Gone", &out, false, -1));
}

TEST_F(CStProfileListTest, FullPathOpensAndAddsOnce)
{
    ListProbe lists(false);
    const int before = ListProbe::Count(kRGBList);
    TProfileDesc out;
    // The file name is joined to the folder, the file is opened, and the profile is added to the
    // list of its colour space, although the scan is off.
    ASSERT_TRUE(CStProfileList::GetProfileItemByFullPath("Plain.icc", &out,
                                                         ColorProfiles::Folder().c_str(), false,
                                                         -1));
    EXPECT_STREQ(out.name, ColorProfiles::kPlainRGB);
    // The path is handed out with the UTF-8 mark in front, so it is not equal to the plain path of
    // the file.
    EXPECT_EQ(std::string(out.path), "\xEF\xBB\xBF" + ColorProfiles::PathOf("Plain.icc"));
    EXPECT_EQ(ListProbe::Count(kRGBList), before + 1);
    TProfileDesc again;
    // The whole path with an empty folder leads to the same file. The entry added above is found,
    // so the count does not rise again.
    ASSERT_TRUE(CStProfileList::GetProfileItemByFullPath(ColorProfiles::PathOf("Plain.icc"),
                                                         &again, std::string(), false, -1));
    EXPECT_EQ(ListProbe::Count(kRGBList), before + 1);
    EXPECT_FALSE(CStProfileList::GetProfileItemByFullPath("missing.icc", &out,
                                                          ColorProfiles::Folder().c_str(), false,
                                                          -1));
}

TEST_F(CStProfileListTest, DisplayProfile)
{
    char name[256] = "x";
    EXPECT_TRUE(CStProfileList::GetMonitorProfileName(name, sizeof name));
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
    // The name has 17 characters and needs 18 bytes with its zero. With 5 the call fails and
    // empties the buffer instead of cutting the name.
    char small[5] = "xxxx";
    EXPECT_FALSE(CStProfileList::GetMonitorProfileName(small, sizeof small));
    EXPECT_STREQ(small, "");

    char path[512] = "x";
    // The failure is also reported on standard output, and the capture makes that text part of the
    // test.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CStProfileList::GetMonitorProfilePath(path, sizeof path));
    // Pushes out what C stdio still buffers, so that the message is in the capture before it is
    // read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CStProfileList::GetMonitorProfilePath error: -1\n");
}
