// ProbeOlderLayerColorTest.cpp (qorOlderLayer tests)
// Hostile input and cross-checks against plain lcms2 for the profile list, the converter over
// the colour-management module, the profile and proofing records and the conversion filters.

#include "BandFixture.h"
#include "CCMMConvertColor.h"
#include "CCMMWorld.h"
#include "CConvertColorProfileIF.h"
#include "CDataContainer.h"
#include "CFillColorIF.h"
#include "CProfileInfo.h"
#include "CProofingInfo.h"
#include "CStPrefColorSettings.h"
#include "CStProfileList.h"
#include "ColorProfilesEnvironment.h"
#include "CountingController.h"
#include "ProfileRecordItems.h"
#include "qorCMM.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Computes the reflected CRC-32 bit by bit, without a table, as a reference independent of the
// code under test. The key test runs it over hand-written settings texts and compares the result
// with CreateCRC32.
uint32_t crc32Of(const std::string& text)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        crc ^= c;
        // Eight shifts consume one byte. Subtracting the low bit from zero gives a mask of all
        // ones or all zeros, so the polynomial is mixed in just when the bit shifted out is 1,
        // with no branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The final complement belongs to the checksum, as does the start value of all ones. Dropping
    // either would change all the keys the test expects.
    return ~crc;
}

// The ICC bytes the module serves under an identifier.
std::vector<unsigned char> moduleBytes(const char* id)
{
    // A profile that cannot be loaded gives an empty vector, and so does a failing query below.
    // Callers must therefore check for empty before handing the bytes to lcms2.
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(id);
    std::vector<unsigned char> bytes;
    if (!profile)
        return bytes;
    // Two queries are needed, item 2 for the length and item 3 for the address. Both outputs are 8
    // bytes wide, which is the size passed along, so narrowing either variable would let the call
    // write past it.
    int64_t size = 0;
    const void* at = nullptr;
    if (qorCMM_GetProfileInformation(profile, 2, &size, 8) == 0
        && qorCMM_GetProfileInformation(profile, 3, &at, 8) == 0 && at && size > 0)
        bytes.assign(static_cast<const unsigned char*>(at),
                     static_cast<const unsigned char*>(at) + size);
    // The bytes are copied into the vector before the handle is closed, so the result does not
    // depend on the profile staying open.
    qorCMM_CloseProfile(&profile);
    return bytes;
}

// These are writable arrays because the converter takes its profile names as char pointers, which
// a string literal cannot supply in C++. They are shared by the tests and their threads, so
// nothing may modify them.
char kSRGB[] = "Generic sRGB Profile";
char kCMYK[] = "Generic CMYK Profile";
char kLab[] = "Generic Lab Profile";

// Services of the colour layer as the image layer sets them up.
class ColorServices : public testing::Test
{
protected:
    // The tests call mostly static functions, which rely on these objects being alive. They are
    // built in this order for each test and destroyed in reverse, so keep the order when adding a
    // member.
    CStPrefColorSettings prefs;
    CStProfileList list{false};
    CCMMConvertColor cmm;

    // Converts one colour in place: the four bytes at c are the input and are overwritten with the
    // result. Black point compensation, proofing, paper and ink simulation and the gamut check are
    // all off, so a test that needs one of them must call ConvertColor itself.
    static bool convert(unsigned char* c, short from, short to, char* src, char* dst,
                        short intent = 0)
    {
        return CStConvertColor::ConvertColor(c, from, to, src, dst, intent, 0, nullptr, 0, 0,
                                             false, 0, nullptr);
    }
};

// ---- Records -----------------------------------------------------------------------------------

TEST(ProbeRecords, FreshStreamsHoldTheDocumentedBytes)
{
    CProfileInfo profile(nullptr);
    // The buffer starts as 0xAB, a value the expected stream does not contain, so a byte that
    // SaveToStream forgets to write makes the comparison fail instead of passing as a zero.
    std::vector<unsigned char> bytes(CProfileInfo::kStreamSize, 0xAB);
    ASSERT_EQ(profile.GetStreamSize(), 1072);
    EXPECT_EQ(profile.SaveToStream(reinterpret_cast<char*>(bytes.data())), 0);
    // The whole fresh record is spelled out: zeros except for the byte at 1, four 0xFF bytes from
    // 68, which read as -1 in a signed 32-bit field, and a single 0xFF at 74. Changing a default
    // or moving a field breaks this on purpose, since saved streams depend on the layout.
    std::vector<unsigned char> expected(1072, 0);
    expected[1] = 0x01;
    std::memset(&expected[68], 0xFF, 4);
    expected[74] = 0xFF;
    EXPECT_EQ(bytes, expected);

    CProofingInfo proof(nullptr);
    std::vector<unsigned char> pbytes(CProofingInfo::kStreamSize, 0xAB);
    ASSERT_EQ(proof.GetStreamSize(), 1080);
    proof.SaveToStream(reinterpret_cast<char*>(pbytes.data()));
    // Bytes 76 to 79 are checked singly because 78 differs from its neighbours, and the tail from
    // 84 must be zero. The bytes before 76 and those from 80 to 83 are not compared here.
    EXPECT_EQ(pbytes[76], 0);
    EXPECT_EQ(pbytes[77], 0);
    EXPECT_EQ(pbytes[78], 0xFF);
    EXPECT_EQ(pbytes[79], 0);
    EXPECT_TRUE(std::all_of(pbytes.begin() + 84, pbytes.end(), [](unsigned char b) { return b == 0; }));
}

// A stream whose 64-byte name field has no terminating zero must not give a name longer than
// 63 characters, nor read past the field.
TEST(ProbeRecords, UnterminatedStreamNameStaysWithinItsField)
{
    CProfileInfo profile(nullptr);
    // Filling the complete stream with the letter A leaves no zero in the name field or anywhere
    // after it, so a reader that looks for the end of the text would run through the rest of the
    // record.
    std::vector<char> bytes(CProfileInfo::kStreamSize, 'A');
    profile.LoadFromStream(bytes.data(), static_cast<long>(bytes.size()));
    char name[512];
    // The output buffer is filled with a non-zero byte first. If no terminator were written,
    // strnlen would run on to 512 and the check would fail, whereas a zeroed buffer would hide the
    // mistake.
    std::memset(name, 0x55, sizeof name);
    profile.GetProfileName(name, sizeof name);
    EXPECT_LT(strnlen(name, sizeof name), 64u);

    CProofingInfo proof(nullptr);
    std::vector<char> pbytes(CProofingInfo::kStreamSize, 'A');
    proof.LoadFromStream(pbytes.data(), static_cast<long>(pbytes.size()));
    std::memset(name, 0x55, sizeof name);
    proof.GetProfileName(name, sizeof name);
    EXPECT_LT(strnlen(name, sizeof name), 64u);

    // The unbounded reader too.
    CProofingInfo other(nullptr);
    // This overload gets no length at all, so it has to trust that the caller supplies a full
    // record of 1080 bytes. The limit on the name must hold here just the same.
    other.LoadFromStream(pbytes.data());
    std::memset(name, 0x55, sizeof name);
    other.GetProfileName(name, sizeof name);
    EXPECT_LT(strnlen(name, sizeof name), 64u);
}

TEST(ProbeRecords, ShortStreamsAreRefusedAndLeaveTheRecord)
{
    CProfileInfo profile(nullptr);
    profile.SetProfileName(const_cast<char*>("kept"));
    profile.SetColorSpace(2);
    CProofingInfo proof(nullptr);
    proof.SetRenderingIntent(3);
    // The lengths cover nothing, a stream too short to reach the name, and one byte less than the
    // 1072 that CProfileInfo needs. The 0x11 filling would show up in the name, colour space or
    // intent if part of it were loaded before the length was refused.
    for (long length : {0L, 4L, 1071L}) {
        // The extra byte keeps the vector non-empty for length 0, so that case tests the length
        // and not a null pointer.
        std::vector<char> bytes(static_cast<size_t>(length) + 1, 0x11);
        EXPECT_EQ(profile.LoadFromStream(bytes.data(), length), -36) << length;
        EXPECT_STREQ(profile.GetProfileNameAddress(), "kept");
        EXPECT_EQ(profile.GetColorSpace(), 2);
        EXPECT_EQ(proof.LoadFromStream(bytes.data(), length), -36) << length;
        EXPECT_EQ(proof.GetRenderingIntent(), 3);
    }
    // A stream of 1079 bytes is long enough for a CProfileInfo but one byte short for a
    // CProofingInfo, so the two records must check against their own sizes.
    std::vector<char> almost(1079, 0x11);
    EXPECT_EQ(proof.LoadFromStream(almost.data(), 1079), -36);
    EXPECT_EQ(proof.LoadFromStream(nullptr, 0), -36);
}

// Random streams: whatever loads saves and loads back to the same bytes.
TEST(ProbeRecords, GarbageStreamsRoundTrip)
{
    // The fixed seed makes all runs use the same forty streams, so a failure reported with its
    // round number can be repeated.
    std::mt19937 random(50);
    for (int round = 0; round < 40; ++round) {
        std::vector<char> bytes(1080);
        for (char& b : bytes)
            b = static_cast<char>(random());
        // The name field covers bytes 4 to 67. Odd rounds put a zero somewhere inside it, while
        // even rounds leave it to chance, so both ended and unended names are likely to occur.
        if (round % 2)
            bytes[4 + random() % 64] = 0;

        CProfileInfo profile(nullptr);
        profile.LoadFromStream(bytes.data(), 1080);
        // The first save is compared with the second, not with the random input. Loading may
        // normalise what it reads, for instance by cutting a name that has no end, but once saved
        // the form must stay stable.
        std::vector<char> first(1072), second(1072);
        profile.SaveToStream(first.data());
        CProfileInfo again(nullptr);
        again.LoadFromStream(first.data(), 1072);
        again.SaveToStream(second.data());
        EXPECT_EQ(first, second) << round;

        CProofingInfo proof(nullptr);
        proof.LoadFromStream(bytes.data(), 1080);
        std::vector<char> pfirst(1080), psecond(1080);
        proof.SaveToStream(pfirst.data());
        CProofingInfo pagain(nullptr);
        pagain.LoadFromStream(pfirst.data(), 1080);
        pagain.SaveToStream(psecond.data());
        EXPECT_EQ(pfirst, psecond) << round;
    }
}

TEST(ProbeRecords, ProofingNameTakesTheSpaceTheModuleReports)
{
    CStPrefColorSettings prefs;
    struct Case
    {
        const char* name;
        short expected;
    } cases[] = {
        {"Generic CMYK Profile", 2},
        {"generic lab profile", 3},
        {"Generic Gray Profile", 4},
        {"No Such Profile At All", 5},   // unknown: the previous space stays
    };
    for (const Case& c : cases) {
        CProofingInfo proof(nullptr);
        // The value 5 is set beforehand and belongs to none of the known profiles. It tells a
        // space that was left alone from one that was reset, because the rest of the stream is
        // zeros.
        proof.SetColorSpace(5);
        std::vector<char> bytes(1080, 0);
        std::strcpy(&bytes[4], c.name);
        proof.LoadFromStream(bytes.data(), 1080);
        EXPECT_EQ(proof.GetColorSpace(), c.expected) << c.name;
    }
}

TEST(ProbeRecords, ContainerItemsWithHostileTexts)
{
    using namespace ProfileRecordItems;
    CountingController controller;
    struct Case
    {
        const char id[5];
        std::string text;
        long intent;
        short space;
        int bpc;
    } cases[] = {
        {"pRdI", "1x2", 102, 0, -1},
        {"pRdI", "-2147483648", static_cast<long>(INT32_MIN), 0, -1},
        {"pRdI", "4294967297", 1, 0, -1},
        {"pCSp", "65535", -1, -1, -1},
        {"pCSp", "-", -1, 0, -1},
        {"pBPt", "255", -1, 0, -1},
        {"pBPt", "-1", -1, 0, -1},
        {"pBPt", "256", -1, 0, 0},
        {"pBPt", "", -1, 0, 0},
    };
    for (const Case& c : cases) {
        CDataContainer container(&controller);
        // The length passed here includes the terminating zero, so even the empty text arrives as
        // one byte. The name items further down leave the zero out.
        addText(&container, c.id, "x", c.text.c_str(), static_cast<unsigned int>(c.text.size() + 1));
        CProfileInfo profile(nullptr);
        profile.SetSettingsFromContainer(&container);
        EXPECT_EQ(profile.GetRenderingIntent(), c.intent) << c.id << " " << c.text;
        EXPECT_EQ(profile.GetColorSpace(), c.space) << c.id << " " << c.text;
        EXPECT_EQ(profile.GetBlackPointCompensation(), c.bpc) << c.id << " " << c.text;
    }

    // A name item longer than the reader's buffer and without a zero empties the name.
    CDataContainer container(&controller);
    std::string longName(600, 'N');
    // The same text is stored under two identifiers because the profile record and the proofing
    // record read their names from different items. The 600 bytes are passed without room for a
    // zero.
    addText(&container, "pNme", "ProfileName", longName.data(), 600);
    addText(&container, "sNme", "ProfileName", longName.data(), 600);
    CProfileInfo profile(nullptr);
    // A name is set beforehand so that the result shows the item emptying it. If the long item
    // were merely skipped, the text would still be there.
    profile.SetProfileName(const_cast<char*>("before"));
    profile.SetSettingsFromContainer(&container);
    EXPECT_STREQ(profile.GetProfileNameAddress(), "");
    CProofingInfo proof(nullptr);
    proof.SetSettingsFromContainer(&container);
    EXPECT_STREQ(proof.GetProfileNameAddress(), "");
}

TEST(ProbeRecords, GamutColourItemsThatAreNotEightHexDigitsAreIgnored)
{
    using namespace ProfileRecordItems;
    CountingController controller;
    // The last two texts are exactly eight characters long, so checking the length is not enough:
    // the x and the spaces must be rejected as digits too. The others fail by letter, by being too
    // short or by being too long.
    const std::string texts[] = {"ZZZZZZZZ", "FF", "", "12345678901", "0x123456", "12 34 56"};
    for (const std::string& text : texts) {
        CDataContainer container(&controller);
        addText(&container, "sGCl", "GammutColor", text.data(), static_cast<unsigned int>(text.size()));
        CProofingInfo proof(nullptr);
        // The distinct values 1, 2 and 3 reveal a partial update as well as a full one, because a
        // reader that stored red before finding a bad digit further on would change the first
        // value.
        proof.SetColorGammut(1, 2, 3);
        proof.SetSettingsFromContainer(&container);
        unsigned char r = 0, g = 0, b = 0;
        proof.GetColorGammut(&r, &g, &b);
        EXPECT_EQ(r, 1) << text;
        EXPECT_EQ(g, 2) << text;
        EXPECT_EQ(b, 3) << text;
    }
    CDataContainer container(&controller);
    // Digits are taken in pairs and in either case: 0a gives red 10, 0B gives green 11 and 0c
    // gives blue 12. The fourth pair has to be present to make up eight digits but is not returned
    // by GetColorGammut.
    addText(&container, "sGCl", "GammutColor", "0a0B0c00", 8);
    CProofingInfo proof(nullptr);
    proof.SetSettingsFromContainer(&container);
    unsigned char r = 0, g = 0, b = 0;
    proof.GetColorGammut(&r, &g, &b);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(g, 11);
    EXPECT_EQ(b, 12);
}

TEST(ProbeRecords, ContainerFormRoundTripsEveryField)
{
    CStPrefColorSettings prefs;
    CountingController controller;
    CProofingInfo proof(nullptr);
    proof.SetProfileName(kCMYK);
    // The values include negative and limiting numbers, here and in the profile record below,
    // because they pass through a text form and back. A lost minus sign or a field that is too
    // narrow would show up as an inequality.
    proof.SetPreserveColors(1);
    proof.SetRenderingIntent(-7);
    proof.SetBlackPointCompensation(0);
    proof.SetWhitePaper(1);
    proof.SetBlackInk(-1);
    proof.SetShowGammut(1);
    proof.SetColorGammut(0xFE, 0x01, 0x80);
    proof.SetColorGammutSpace(2);
    proof.Show(1);
    CDataContainer container(&controller);
    proof.GetSettingsAsContainer(&container);
    CProofingInfo back(nullptr);
    back.SetSettingsFromContainer(&container);
    EXPECT_TRUE(back == proof);
    // No colour space was set on the proofing record. The 2 follows from the CMYK profile name, so
    // it and the show flag are read back explicitly in addition to the comparison of the records.
    EXPECT_EQ(back.GetColorSpace(), 2);
    EXPECT_EQ(back.GetShow(), 1);

    CProfileInfo profile(nullptr);
    profile.SetProfileName(kLab);
    profile.SetRenderingIntent(2147483647);
    profile.SetColorSpace(-32768);
    profile.SetBlackPointCompensation(1);
    profile.SetPreserveColors(1);
    CDataContainer pcontainer(&controller);
    profile.GetSettingsAsContainer(&pcontainer);
    CProfileInfo pback(nullptr);
    pback.SetSettingsFromContainer(&pcontainer);
    EXPECT_TRUE(pback == profile);
}

// ---- Profile list ------------------------------------------------------------------------------

TEST_F(ColorServices, MonitorProfileHonoursTheBufferSize)
{
    char name[256];
    EXPECT_TRUE(CStProfileList::GetMonitorProfileName(name, 256));
    EXPECT_STREQ(name, "sRGB IEC61966-2.1");
    // The array has 8 bytes but the call is told 5, and the monitor name has 17 characters. A name
    // that does not fit must be refused with an empty text, not cut short and returned as if it
    // were complete.
    char small[8] = "xxxxxxx";
    EXPECT_FALSE(CStProfileList::GetMonitorProfileName(small, 5));
    EXPECT_STREQ(small, "");

    char path[512];
    // The failure is reported on standard output as well as by the return value. Capturing must
    // start before the call, and the expected text includes the line break.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CStProfileList::GetMonitorProfilePath(path, 512));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CStProfileList::GetMonitorProfilePath error: -1\n");
}

TEST_F(ColorServices, ProfilesFromHostileMemoryAndFiles)
{
    TProfileDesc desc;
    std::vector<unsigned char> garbage(4096, 0x5A);
    EXPECT_FALSE(CStProfileList::OpenProfileFromMem(garbage.data(), 0, &desc));
    EXPECT_FALSE(CStProfileList::OpenProfileFromMem(garbage.data(), -5, &desc));
    EXPECT_FALSE(CStProfileList::OpenProfileFromMem(garbage.data(), 4096, &desc));
    EXPECT_FALSE(CStProfileList::OpenProfileFromMem(nullptr, 4096, &desc));
    // A valid profile whose stated size is larger than the bytes given.
    std::vector<unsigned char> good = ColorProfiles::SRGBBytes("Probe Truncated");
    // One hundred bytes end inside the 128-byte ICC header, while the size stored in the profile
    // still describes the full data. The length argument has to win over that stored size.
    EXPECT_FALSE(CStProfileList::OpenProfileFromMem(good.data(), 100, &desc));
    // The descriptor has been through five refused calls by now, and none of them may have left a
    // name in it.
    EXPECT_STREQ(desc.name, "");

    const std::string dir = ColorProfiles::Folder() + "/probe-hostile";
    // A directory with the profile extension passes a check by name, so opening it has to fail for
    // another reason. The missing.icc entry in the loop is deliberately not created.
    std::filesystem::create_directories(dir + "/folder.icc");
    std::ofstream(dir + "/garbage.icc") << "this is not a profile";
    std::ofstream(dir + "/empty.icc");
    for (const char* name : {"garbage.icc", "empty.icc", "folder.icc", "missing.icc"}) {
        const std::string path = dir + "/" + name;
        EXPECT_FALSE(CStProfileList::GetProfileFromFile(path.c_str(), &desc)) << name;
        EXPECT_FALSE(CStProfileList::GetProfileItemByFullPath(path.c_str(), &desc, "/", false, -1))
            << name;
    }
    EXPECT_FALSE(CStProfileList::GetProfileFromFile("", &desc));
    std::filesystem::remove_all(dir);
}

// Caller bytes stay the caller's: the descriptor points at them, an added copy is owned.
TEST_F(ColorServices, CallerBytesOutliveTheListsUntouched)
{
    std::vector<unsigned char> bytes = ColorProfiles::SRGBBytes("Probe Memory RGB");
    // This copy is taken before any list sees the bytes. It is compared after the inner list is
    // gone, which would expose a write into the caller's buffer during use or during cleanup.
    const std::vector<unsigned char> original = bytes;
    {
        CStProfileList inner(false);
        TProfileDesc desc;
        ASSERT_TRUE(CStProfileList::OpenProfileFromMem(bytes.data(), static_cast<long>(bytes.size()), &desc));
        EXPECT_STREQ(desc.name, "Probe Memory RGB");
        // Opening from memory does not copy: the descriptor refers to the caller's buffer, which
        // must stay alive while that descriptor is in use. The lookup after AddProfileDescriptor
        // returns a different address, which shows that the list holds its own copy.
        EXPECT_EQ(desc.data, bytes.data());
        EXPECT_TRUE(desc.inMemory);
        EXPECT_TRUE(CStProfileList::AddProfileDescriptor(desc, false));
        TProfileDesc found;
        ASSERT_TRUE(CStProfileList::GetProfileItemByName("probe memory rgb", &found, false, 1));
        EXPECT_NE(found.data, bytes.data());
        EXPECT_EQ(found.size, static_cast<int64_t>(bytes.size()));
        // The copy converts like the original.
        unsigned char c[4] = {200, 30, 40, 0};
        unsigned char d[4] = {200, 30, 40, 0};
        char name[] = "Probe Memory RGB";
        // Both colours start equal and go through the same conversion, one with the added profile
        // and one with the built-in sRGB. A difference of one step is accepted for rounding.
        EXPECT_TRUE(convert(c, 0, 3, name, kLab));
        EXPECT_TRUE(convert(d, 0, 3, kSRGB, kLab));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], d[k], 1) << k;
    }
    EXPECT_EQ(bytes, original);
}

// The one enumeration over a folder holding garbage, a directory named .icc, an empty file and
// a symlink loop still finds the good profile and nothing else.
TEST(ProbeProfileList, ScanOverAHostileFolder)
{
    // The process number in the folder name keeps test processes that run at the same time from
    // deleting or scanning each other's files.
    const std::string dir = ColorProfiles::Folder() + "/probe-scan-" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/sub/dir.icc");
    std::ofstream(dir + "/garbage.icc") << "garbage";
    std::ofstream(dir + "/empty.icc");
    std::vector<unsigned char> good = ColorProfiles::SRGBBytes("Probe Scanned RGB");
    {
        // The inner block closes the stream, which writes its buffered data to disk. Without it
        // the scan could meet an incomplete profile.
        std::ofstream out(dir + "/sub/good.icc", std::ios::binary);
        out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    }
    // This link points back to the top folder, so a scan that followed directory links without a
    // limit would descend forever. The next link points to itself and can never be resolved to a
    // file.
    std::filesystem::create_directory_symlink(dir, dir + "/sub/loop");
    std::filesystem::create_symlink(dir + "/sub/self.icc", dir + "/sub/self.icc");

    const char* before = std::getenv("QOR_CMM_PROFILE_FOLDERS");
    // The old value is copied into a string at once, because the pointer from getenv may no longer
    // be valid after setenv changes the variable.
    const std::string saved = before ? before : "";
    setenv("QOR_CMM_PROFILE_FOLDERS", dir.c_str(), 1);
    {
        CStProfileList list(false);
        TProfileDesc desc;
        // The order matters. With the third argument false the lookup does not search the folders,
        // so the profile is still unknown. The same call with true triggers the scan and finds it,
        // so swapping the two lines would make the first one fail.
        EXPECT_FALSE(CStProfileList::GetProfileItemByName("Probe Scanned RGB", &desc, false, -1));
        EXPECT_TRUE(CStProfileList::GetProfileItemByName("Probe Scanned RGB", &desc, true, -1));
        EXPECT_EQ(desc.colorSpace, 0);
        EXPECT_EQ(desc.profileClass, 1);
        EXPECT_NE(std::string(desc.path).find("good.icc"), std::string::npos);
        TProfileDesc none;
        EXPECT_FALSE(CStProfileList::GetProfileItemByFileName("garbage.icc", &none, true, -1));
        EXPECT_FALSE(CStProfileList::GetProfileItemByFileName("empty.icc", &none, true, -1));
        TProfileDesc raw;
        // The lookup ignores case here as well, and the raw content must equal the file byte for
        // byte, so neither the scan nor the storage may rewrite the profile.
        ASSERT_TRUE(CStProfileList::GetProfileRawContentByName("PROBE SCANNED RGB", &raw, true, -1));
        ASSERT_EQ(raw.size, static_cast<int64_t>(good.size()));
        EXPECT_EQ(std::memcmp(raw.data, good.data(), good.size()), 0);
    }
    setenv("QOR_CMM_PROFILE_FOLDERS", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST_F(ColorServices, LookupsStayCorrectWhileAnotherThreadAdds)
{
    std::atomic<bool> stop{false};
    // The reader threads count mismatches in an atomic instead of using test macros. The total is
    // checked after all of them have been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 7; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                TProfileDesc desc;
                // The CMYK entry exists before the threads start, so it must be found on each pass
                // with its own path and space. A descriptor copied while the list is being changed
                // could mix the fields of two entries, and this check would catch that.
                if (!CStProfileList::GetProfileItemByName("generic cmyk profile", &desc, false, -1)
                    || std::strcmp(desc.path, "@EuroscaleCoated") != 0 || desc.colorSpace != 2)
                    ++wrong;
                TProfileDesc lab;
                // The Lab profile must not be found when the last argument is 1. The sRGB-based
                // profiles in this file pass with that value, so it has to keep filtering while
                // the list grows.
                if (CStProfileList::GetProfileItemByName(kLab, &lab, false, 1))
                    ++wrong;
            }
        });
    std::vector<unsigned char> bytes = ColorProfiles::SRGBBytes("Probe Added");
    // Three hundred additions make the list grow repeatedly under the readers. Spaces 0 and 2
    // alternate and every third call passes true as the second argument, so both forms of adding
    // are mixed.
    for (int i = 0; i < 300; ++i) {
        TProfileDesc desc;
        std::snprintf(desc.name, sizeof desc.name, "Probe Added %d", i);
        desc.colorSpace = static_cast<int16_t>(i % 2 ? 0 : 2);
        desc.data = bytes.data();
        desc.size = static_cast<int64_t>(bytes.size());
        desc.inMemory = true;
        // This must stay an EXPECT. A failing ASSERT would return from the test while the reader
        // threads are still joinable, and destroying a joinable std::thread ends the program.
        EXPECT_TRUE(CStProfileList::AddProfileDescriptor(desc, i % 3 == 0));
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    TProfileDesc last;
    EXPECT_TRUE(CStProfileList::GetProfileItemByName("Probe Added 299", &last, false, -1));
}

// ---- Converter ---------------------------------------------------------------------------------

TEST(ProbeConverter, KeyIsTheCrcOfTheSettingsText)
{
    char a[] = "A";
    char b[] = "B";
    char proof[] = "P";
    // Three of the four bytes go into the key text. The trailing 9 appears in none of the expected
    // texts and so must not affect the key.
    unsigned char gamut[4] = {1, 22, 255, 9};
    struct Case
    {
        short intent;
        bool bpc, white, black, soft, gamutCheck;
        unsigned char* color;
        int engine;
        const char* text;
    } cases[] = {
        {0, false, false, false, false, false, nullptr, 0, "A-B-Perceptual-no-no-Nothing-no-no-no-0,0,0-0"},
        {7, true, true, true, true, true, gamut, 3,
         "A-B--black_point_compensation-softproof_active-P-white_paper-black_ink-yes-1,22,255-3"},
        {3, false, false, false, false, false, gamut, -2,
         "A-B-Absolute colorimetric-no-no-Nothing-no-no-no-1,22,255--2"},
    };
    // The checksum goes through a signed 32-bit type before it is widened to long. Where long has
    // 64 bits, a checksum with its top bit set is therefore a negative key, and comparing it with
    // the plain unsigned value would fail.
    for (const Case& c : cases)
        EXPECT_EQ(CCMMWorld::CreateCRC32(a, b, proof, c.intent, c.bpc, c.white, c.black, c.soft,
                                         c.gamutCheck, c.color, c.engine),
                  static_cast<long>(static_cast<int32_t>(crc32Of(c.text))))
            << c.text;
}

// sRGB red to Lab against lcms2 directly (Lab D50, bytes L x 255 / 100, a + 128, b + 128).
TEST_F(ColorServices, RedToLabMatchesLcms)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // The reference uses the perceptual intent and no flags, which matches the default intent 0 of
    // the convert helper. Lab comes out as doubles, so rounding to bytes happens in the checks and
    // not inside lcms2.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    const unsigned char colours[][3] = {{255, 0, 0}, {0, 0, 255}, {12, 200, 90}, {128, 128, 128}};
    for (const auto& in : colours) {
        double out[3];
        cmsDoTransform(t, in, out, 1);
        unsigned char c[4] = {in[0], in[1], in[2], 0};
        ASSERT_TRUE(convert(c, 0, 3, kSRGB, kLab));
        // Lightness runs from 0 to 100 and is stretched to a byte: an L of 50 gives 127.5 and
        // rounds to 128. The other two channels are shifted by 128, so an a of -20 becomes 108.
        EXPECT_NEAR(c[0], std::lround(out[0] * 255 / 100), 1) << int(in[0]) << "," << int(in[1]);
        EXPECT_NEAR(c[1], std::lround(out[1] + 128), 1) << int(in[0]) << "," << int(in[1]);
        EXPECT_NEAR(c[2], std::lround(out[2] + 128), 1) << int(in[0]) << "," << int(in[1]);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
}

// A band RGB -> CMYK against one 8-bit lcms2 transform and against per-pixel ConvertColor.
// The band runs in 8 bits, single colours in floats; each must match its own lcms2 path.
TEST_F(ColorServices, BandAndSingleColoursMatchTheirLcmsPaths)
{
    // The reference transforms are built from the very bytes the module serves, so any difference
    // comes from the conversion path and not from a different profile.
    const std::vector<unsigned char> rgbBytes = moduleBytes("@sRGB");
    const std::vector<unsigned char> cmykBytes = moduleBytes("@EuroscaleCoated");
    ASSERT_FALSE(rgbBytes.empty());
    ASSERT_FALSE(cmykBytes.empty());
    cmsHPROFILE rgb = cmsOpenProfileFromMem(rgbBytes.data(), static_cast<cmsUInt32Number>(rgbBytes.size()));
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(cmykBytes.data(), static_cast<cmsUInt32Number>(cmykBytes.size()));
    cmsHTRANSFORM t8 = cmsCreateTransform(rgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM tf = cmsCreateTransform(rgb, TYPE_RGB_FLT, cmyk, TYPE_CMYK_FLT, INTENT_PERCEPTUAL, 0);

    const int w = 256, h = 256;
    // The band is converted in place. It has four channels from the start because the CMYK result
    // needs one more than the RGB input.
    TestBand band(w, h, 4);
    std::vector<unsigned char> rgbIn(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                // The three channels follow different slopes, so the band covers many colour
                // combinations. Values beyond a byte wrap on the cast: at x 30 and y 100 green is
                // 410, stored as 154, and blue is 325, stored as 69.
                const auto v = static_cast<unsigned char>(k == 0 ? x : k == 1 ? (y * 4 + x / 3) : (255 - x + y));
                band.at(x, y, k) = v;
                // A separate copy of the input is kept because ConvertImage overwrites the band.
                // It is packed with three bytes per pixel and no row gaps, as lcms2 reads it in
                // one run.
                rgbIn[(static_cast<size_t>(y) * w + x) * 3 + k] = v;
            }
    ASSERT_TRUE(CStConvertColor::ConvertImage(&band.rect, 0, 2, kSRGB, kCMYK, 0, 0, nullptr, 0, 0,
                                              false, 0, nullptr));
    std::vector<unsigned char> lcms8(static_cast<size_t>(w) * h * 4);
    cmsDoTransform(t8, rgbIn.data(), lcms8.data(), static_cast<cmsUInt32Number>(w * h));

    int bandVsLcms = 0, singleVsLcms = 0, bandVsSingle = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * w + x;
            unsigned char c[4] = {rgbIn[p * 3], rgbIn[p * 3 + 1], rgbIn[p * 3 + 2], 0};
            // The floats are taken from c before convert replaces its contents. lcms2 expects
            // floating-point RGB in the range 0 to 1.
            float in[3] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
            float out[4];
            cmsDoTransform(tf, in, out, 1);
            ASSERT_TRUE(convert(c, 0, 2, kSRGB, kCMYK));
            for (int k = 0; k < 4; ++k) {
                const int fromBand = band.at(x, y, k);
                // lcms2 counts ink upwards from 0, while the converter's bytes have 255 for no
                // ink, so the reference is inverted before comparing.
                const int plain8 = 255 - lcms8[p * 4 + k];
                // Floating-point CMYK comes as a percentage. An ink of 40 becomes 102 of 255 and
                // is stored as 153 after the inversion. Adding a half before floor rounds to the
                // nearest step.
                const int plainF = 255 - static_cast<int>(std::floor(out[k] / 100.0f * 255.0f + 0.5f));
                bandVsLcms = std::max(bandVsLcms, std::abs(fromBand - plain8));
                singleVsLcms = std::max(singleVsLcms, std::abs(c[k] - plainF));
                bandVsSingle = std::max(bandVsSingle, std::abs(fromBand - c[k]));
            }
        }
    EXPECT_LE(bandVsLcms, 1);
    EXPECT_LE(singleVsLcms, 1);
    // The largest difference between the two paths is recorded without a limit, because 8-bit and
    // floating-point transforms may differ by more than the one step each is allowed against its
    // own reference.
    RecordProperty("bandVsSingle", bandVsSingle);
    cmsDeleteTransform(t8);
    cmsDeleteTransform(tf);
    cmsCloseProfile(rgb);
    cmsCloseProfile(cmyk);
}

TEST_F(ColorServices, RoutingWithoutTheModule)
{
    // Space 1 needs no destination profile for a single colour, and red gives 255 in the first
    // three channels. ConvertImage with the same target space returns false further down, so the
    // two entry points do not accept the same spaces.
    unsigned char red[4] = {255, 0, 0, 0};
    EXPECT_TRUE(convert(red, 0, 1, kSRGB, nullptr));
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 255);
    EXPECT_EQ(red[2], 255);

    // Four bytes of 255 mean no ink, so the result has to be white up to one rounding step. With
    // the ink direction reversed it would be close to black.
    unsigned char noInk[4] = {255, 255, 255, 255};
    EXPECT_TRUE(convert(noInk, 2, 0, kCMYK, kSRGB));
    for (int k = 0; k < 3; ++k)
        EXPECT_GE(noInk[k], 254) << k;

    // An empty destination takes the working profile: the same bytes as naming it.
    unsigned char a[4] = {10, 100, 200, 0}, b[4] = {10, 100, 200, 0};
    EXPECT_TRUE(convert(a, 0, 2, kSRGB, nullptr));
    EXPECT_TRUE(convert(b, 0, 2, kSRGB, kCMYK));
    EXPECT_EQ(std::memcmp(a, b, 4), 0);

    // Unknown space codes and a missing profile on either side.
    unsigned char c[4] = {1, 2, 3, 4};
    char missing[] = "Probe Missing Profile";
    EXPECT_FALSE(convert(c, 0, 2, missing, kCMYK));
    TestBand band(3, 2, 4);
    band.pattern();
    EXPECT_FALSE(CStConvertColor::ConvertImage(&band.rect, 0, 1, kSRGB, nullptr, 0, 0, nullptr, 0,
                                               0, false, 0, nullptr));
    EXPECT_FALSE(CStConvertColor::ConvertImage(&band.rect, 0, 2, missing, kCMYK, 0, 0, nullptr, 0,
                                               0, false, 0, nullptr));
    EXPECT_FALSE(CStConvertColor::ConvertImage(&band.rect, 9, 2, kSRGB, kCMYK, 0, 0, nullptr, 0,
                                               0, false, 0, nullptr));
}

TEST_F(ColorServices, SoftProofGamutCheckMarksOutOfGamutColours)
{
    char small[64];
    // The name is copied because the converter takes a writable char pointer for the proof
    // profile.
    std::strcpy(small, ColorProfiles::kSmallGamut);
    unsigned char mark[4] = {0, 255, 0, 0};
    // Runs one colour from sRGB to sRGB through the small proof profile, with intent 1, soft proof
    // and gamut check on and the mark colour given. It overwrites out, so the input values are
    // passed as separate arguments.
    auto proofed = [&](unsigned char r, unsigned char g, unsigned char b, unsigned char* out) {
        out[0] = r, out[1] = g, out[2] = b, out[3] = 0;
        return CStConvertColor::ConvertColor(out, 0, 0, kSRGB, kSRGB, 1, 0, small, 0, 0, true, 1, mark);
    };
    // The module marks out-of-gamut colours of the first stage with the mark colour, which the
    // second stage (proof -> destination) then converts: a band shows that mark. A single colour
    // runs in floats and must show the same mark, whatever the mark colour, not black.
    unsigned char red[4], blue[4], grey[4];
    ASSERT_TRUE(proofed(255, 0, 0, red));
    ASSERT_TRUE(proofed(0, 0, 255, blue));
    TestBand band(2, 1, 3);
    // The band holds the same red and blue as the single colours, in that order. The loop below
    // relies on this order to pair the pixel number x with the right colour.
    band.at(0, 0, 0) = 255, band.at(0, 0, 1) = 0, band.at(0, 0, 2) = 0;
    band.at(1, 0, 0) = 0, band.at(1, 0, 1) = 0, band.at(1, 0, 2) = 255;
    ASSERT_TRUE(CStConvertColor::ConvertImage(&band.rect, 0, 0, kSRGB, kSRGB, 1, 0, small, 0, 0,
                                              true, 1, mark));
    int x = 0;
    for (const unsigned char* c : {red, blue}) {
        EXPECT_FALSE(band.at(x, 0, 0) < 10 && band.at(x, 0, 1) < 10 && band.at(x, 0, 2) < 10);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], band.at(x, 0, k), 3)
                << "pixel " << x << ": single " << int(c[0]) << "," << int(c[1]) << "," << int(c[2])
                << " band " << int(band.at(x, 0, 0)) << "," << int(band.at(x, 0, 1)) << ","
                << int(band.at(x, 0, 2));
        ++x;
    }
    ASSERT_TRUE(proofed(128, 128, 128, grey));
    // A medium grey is expected to lie inside the small gamut, so it must not come out as the
    // green mark. This guards against a check that marks everything.
    EXPECT_FALSE(grey[0] < 20 && grey[1] > 235 && grey[2] < 20);

    // A proof profile that cannot be opened fails every conversion.
    char missing[] = "Probe Missing Proof";
    unsigned char c[4] = {1, 2, 3, 0};
    EXPECT_FALSE(CStConvertColor::ConvertColor(c, 0, 2, kSRGB, kCMYK, 0, 0, missing, 0, 0, true, 0,
                                               nullptr));
    // The identical call is repeated so that anything the first failure may have left stored under
    // this key cannot make the second one succeed.
    EXPECT_FALSE(CStConvertColor::ConvertColor(c, 0, 2, kSRGB, kCMYK, 0, 0, missing, 0, 0, true, 0,
                                               nullptr));
}

// A converter that lets the test look worlds up by key.
class KeyedConverter : public CCMMConvertColor
{
public:
    // Gives the tests access to the inherited lookup. It returns null when no world is stored
    // under the key, which the tests use to tell whether a conversion created one.
    CCMMWorld* find(long key) { return _getTransformation(key); }
};

TEST_F(ColorServices, WorldsAreSharedExactlyByTheirSettings)
{
    KeyedConverter keyed;   // installed while it lives
    char proofA[] = "Generic CMYK Profile";
    char proofB[] = "Generic sRGB Profile";
    unsigned char preferred[4] = {255, 0, 0, 0};   // the preference's gamut colour
    // Builds the key a conversion should have used. The conversions in run pass a null colour, yet
    // the key needs the preference's red: a null colour here would put 0,0,0 into the text and
    // give a different key.
    auto key = [&](char* proof, short intent, bool white, bool soft, int engine) {
        return CCMMWorld::CreateCRC32(kSRGB, kCMYK, proof, intent, false, white, false, soft, false,
                                      preferred, engine);
    };
    // Converts a fixed colour with the given settings and returns its four bytes. Its purpose is
    // twofold: it makes the converter create or reuse a world, and it lets two settings be
    // compared by their result.
    auto run = [&](char* proof, short intent, signed char white, bool soft) {
        unsigned char c[4] = {30, 60, 90, 0};
        EXPECT_TRUE(CStConvertColor::ConvertColor(c, 0, 2, kSRGB, kCMYK, intent, 0, proof, white, 0,
                                                  soft, 0, nullptr));
        return std::array<unsigned char, 4>{c[0], c[1], c[2], c[3]};
    };
    // Without soft proof the proof name is not part of the key.
    run(proofA, 0, 0, false);
    EXPECT_NE(keyed.find(key(proofA, 0, false, false, 0)), nullptr);
    EXPECT_EQ(key(proofA, 0, false, false, 0), key(proofB, 0, false, false, 0));
    // With soft proof it is.
    run(proofA, 0, 0, true);
    run(proofB, 0, 0, true);
    CCMMWorld* a = keyed.find(key(proofA, 0, false, true, 0));
    CCMMWorld* b = keyed.find(key(proofB, 0, false, true, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Intent 7 converts as relative colorimetric.
    EXPECT_EQ(run(nullptr, 7, 0, false), run(nullptr, 2, 0, false));
    // The world is found under the key of the requested intent 7 but reports intent 2. The key
    // comes from the settings as given, and the replacement happens inside the world.
    CCMMWorld* seven = keyed.find(key(nullptr, 7, false, false, 0));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->GetRenderingIntent(), 2);
    // A new engine number makes new worlds.
    CCMMWorld::SetCurrentEngine(5);
    run(nullptr, 0, 0, false);
    // The engine number is shared state that outlives this test, so it is set back before the
    // remaining lookups and before other tests build their keys from it.
    CCMMWorld::SetCurrentEngine(0);
    EXPECT_NE(keyed.find(key(nullptr, 0, false, false, 5)), nullptr);
    EXPECT_NE(keyed.find(key(nullptr, 0, false, false, 5)), keyed.find(key(nullptr, 0, false, false, 0)));
}

TEST_F(ColorServices, ConcurrentConversionsGiveTheSerialResults)
{
    struct Setting
    {
        short from, to;
        char* src;
        char* dst;
        short intent;
    } settings[] = {
        {0, 2, kSRGB, kCMYK, 0},
        {0, 3, kSRGB, kLab, 1},
        {2, 0, kCMYK, kSRGB, 2},
        {3, 0, kLab, kSRGB, 3},
    };
    // Derives a colour from an index, so that threads can rebuild the input without sharing it.
    // Values wrap at 256: index 40 gives 24, 13, 135 and 184.
    auto colourOf = [](int i, unsigned char* c) {
        c[0] = static_cast<unsigned char>(i * 7);
        c[1] = static_cast<unsigned char>(i * 13 + 5);
        c[2] = static_cast<unsigned char>(255 - i * 3);
        c[3] = static_cast<unsigned char>(i * 11);
    };
    const int count = 256;
    // All results are computed on a single thread first. They are stored setting by setting, with
    // index i of setting s at s * count + i, and are only read once the threads run.
    std::vector<std::array<unsigned char, 4>> serial(4 * count);
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < count; ++i) {
            unsigned char* c = serial[s * count + i].data();
            colourOf(i, c);
            ASSERT_TRUE(convert(c, settings[s].from, settings[s].to, settings[s].src,
                                settings[s].dst, settings[s].intent));
        }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 10000; ++n) {
                // The thread number shifts both indices, so at any step the threads are spread
                // over the four settings. Because 31 and 256 share no factor, i visits all 256
                // colours in 256 steps. For n 10 and t 3 the setting is 1 and the colour is 57.
                const int s = (n + t) % 4, i = (n * 31 + t) % count;
                unsigned char c[4];
                colourOf(i, c);
                if (!convert(c, settings[s].from, settings[s].to, settings[s].src,
                             settings[s].dst, settings[s].intent)
                    || std::memcmp(c, serial[s * count + i].data(), 4) != 0)
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Bands of different sizes share one world's growing buffers.
TEST_F(ColorServices, ConcurrentBandsGiveTheSerialResults)
{
    // The widths are 5, 42, 79 and 116, repeating after four, while the height grows from 3 to 10.
    // The largest band is therefore number 7, and small and large requests alternate.
    auto bandOf = [](int t) {
        TestBand band(5 + 37 * (t % 4), 3 + t, 4);
        band.pattern(t);
        return band;
    };
    std::vector<std::vector<uint8_t>> serial;
    for (int t = 0; t < 8; ++t) {
        TestBand band = bandOf(t);
        // The band was returned by value, so its data pointer is set again to the bytes this
        // object owns. If the object had been copied, the pointer would otherwise still refer to
        // the storage of the band inside bandOf.
        band.rect.data = band.bytes.data();
        ASSERT_TRUE(CStConvertColor::ConvertImage(&band.rect, 0, 2, kSRGB, kCMYK, 0, 0, nullptr, 0,
                                                  0, false, 0, nullptr));
        serial.push_back(band.bytes);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // Threads start on different bands and step through all eight, so a shared buffer
                // is asked for changing sizes by several threads at once. The comparison covers
                // the complete byte vector, row padding included if there is any.
                const int which = (t + n) % 8;
                TestBand band = bandOf(which);
                band.rect.data = band.bytes.data();
                if (!CStConvertColor::ConvertImage(&band.rect, 0, 2, kSRGB, kCMYK, 0, 0, nullptr, 0,
                                                   0, false, 0, nullptr)
                    || band.bytes != serial[which])
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ColorServices, HostileKeysAndModes)
{
    TProfileDesc desc;
    // The marker text proves that a failed lookup leaves the caller's descriptor alone. It has to
    // be checked before the successful lookup that follows, which overwrites it.
    std::strcpy(desc.name, "untouched");
    const std::string longKey(5000, 'G');
    EXPECT_FALSE(CStProfileList::GetProfileItemByName(longKey, &desc, false, -1));
    EXPECT_FALSE(CStProfileList::GetProfileItemByFileName(longKey, &desc, false, -1));
    EXPECT_FALSE(CStProfileList::GetProfileItemByFullPath(longKey, &desc, "/", false, -1));
    // The name itself exists, so 9 and -1 are refused because they select no known kind of key.
    EXPECT_FALSE(CStProfileList::SeachProfileDescriptor("GENERIC CMYK PROFILE", 9, &desc, -1));
    EXPECT_FALSE(CStProfileList::SeachProfileDescriptor("GENERIC CMYK PROFILE", -1, &desc, -1));
    // The last argument filters the result: with 0 the CMYK profile does not pass, while 2 lets it
    // through. Elsewhere -1 is used to accept it as well.
    EXPECT_FALSE(CStProfileList::GetProfileItemByName("Generic CMYK Profile", &desc, false, 0));
    EXPECT_STREQ(desc.name, "untouched");
    EXPECT_TRUE(CStProfileList::GetProfileItemByName("Generic CMYK Profile", &desc, false, 2));
    // A descriptor whose texts fill their fields without a zero.
    TProfileDesc full;
    std::memset(full.name, 'Q', sizeof full.name);
    std::memset(full.path, 'P', sizeof full.path);
    full.colorSpace = 0;
    // Both refusing and accepting the descriptor are allowed. If it is accepted, a key of 64
    // letters and an X must not match, since the stored name contains no X.
    if (CStProfileList::AddProfileDescriptor(full, true)) {
        TProfileDesc found;
        EXPECT_FALSE(CStProfileList::GetProfileItemByName(std::string(64, 'Q') + "X", &found, false, 16));
    }
}

// Names that fill the record's fields without a zero must not be read past the filter.
TEST_F(ColorServices, ProfileFilterWithUnterminatedNames)
{
    auto* filter = new CConvertColorProfileIF;
    TConvertColorProfileData data{};
    std::memset(&data, 'A', sizeof data);
    // The numeric fields are set to valid values after the fill, so a failure can be put down to
    // the names alone. No profile has such a name, hence the expected error.
    data.srcSpace = 0;
    data.dstSpace = 2;
    data.intent = 0;
    data.blackPointCompensation = 0;
    filter->SetFilterData(reinterpret_cast<char*>(&data));
    TestBand src(4, 2, 3), dst(4, 2, 4);
    src.pattern();
    // Rectangles are given as top, left, bottom, right, with the last two exclusive. This one
    // covers the full band of 4 by 2 pixels.
    qorTypes::VRect rect = {0, 0, 2, 4};
    EXPECT_NE(filter->Filter(&src.rect, &dst.rect, &rect, &rect), 0);
    delete filter;
}

// ---- Filters -----------------------------------------------------------------------------------

TConvertColorProfileData filterData(short from, short to, const char* src, const char* dst)
{
    // The structure starts zeroed, so the bytes behind the copied names are zero. The copies are
    // not bounded, so callers must pass names that fit the fields.
    TConvertColorProfileData data{};
    data.srcSpace = from;
    data.dstSpace = to;
    std::strcpy(data.srcProfile, src);
    std::strcpy(data.dstProfile, dst);
    data.intent = 0;
    data.reserved1 = -1;
    data.blackPointCompensation = 0;
    return data;
}

TEST_F(ColorServices, ProfileFilterMapsExtraChannels)
{
    CConvertColorProfileIF filter;
    TConvertColorProfileData data = filterData(0, 2, kSRGB, kCMYK);
    filter.SetFilterData(reinterpret_cast<char*>(&data));
    TestBand src(5, 3, 5), dst(5, 3, 5, true);
    src.pattern(3);
    // The destination starts as 0x77 throughout, so a channel that the filter does not write
    // stands out in the comparisons.
    std::memset(dst.bytes.data(), 0x77, dst.bytes.size());
    qorTypes::VRect rect = {0, 0, 3, 5};
    ASSERT_EQ(filter.Filter(&src.rect, &dst.rect, &rect, &rect), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            unsigned char c[4] = {src.at(x, y, 0), src.at(x, y, 1), src.at(x, y, 2), 0};
            ASSERT_TRUE(convert(c, 0, 2, kSRGB, kCMYK));
            // The filter converts a band while the reference converts a single colour in floating
            // point, so a difference of up to 16 is tolerated here. The extra channel below is
            // copied and must match exactly.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(dst.at(x, y, k), c[k], 16) << x << "," << y << "," << k;
            // RGB uses three source channels and CMYK four destination channels, so the first
            // extra channel moves from index 3 to index 4. Copying by equal index would pick up
            // source channel 4 instead.
            EXPECT_EQ(dst.at(x, y, 4), src.at(x, y, 3));
        }

    // XYZ cannot be used: -50 from CalculateSrcInfo, -108 from Filter, destination untouched.
    TConvertColorProfileData xyz = filterData(6, 0, "", "");
    filter.SetFilterData(reinterpret_cast<char*>(&xyz));
    const std::vector<uint8_t> before = dst.bytes;
    EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &rect, &rect), -108);
    EXPECT_EQ(dst.bytes, before);
    qorTypes::VRect srcRect{};
    qorTypes::TChannelMap srcMap{}, dstMap{};
    int mode = 0;
    EXPECT_EQ(filter.CalculateSrcInfo(&srcRect, &srcMap, &mode, &rect, &dstMap, 3), -50);
}

// Bands that do not hold the channels or pixels the settings or rectangles ask for must not be
// read or written outside their bytes.
TEST_F(ColorServices, ProfileFilterStaysInsideItsBands)
{
    CConvertColorProfileIF filter;
    TConvertColorProfileData data = filterData(0, 2, kSRGB, kCMYK);
    filter.SetFilterData(reinterpret_cast<char*>(&data));
    qorTypes::VRect rect = {0, 0, 2, 4};

    {   // destination with three channels for a CMYK result
        // CMYK needs four channels and the destination has three. The return value is not checked
        // here or in the next block; what counts is that no access leaves the bytes of the bands,
        // which a memory checker can observe.
        TestBand src(4, 2, 3), dst(4, 2, 3);
        src.pattern();
        filter.Filter(&src.rect, &dst.rect, &rect, &rect);
    }
    {   // source with one channel for an RGB source
        TestBand src(4, 2, 1), dst(4, 2, 4);
        src.pattern();
        filter.Filter(&src.rect, &dst.rect, &rect, &rect);
    }
    {   // empty rectangle and empty bands: nothing to do
        TestBand src(4, 2, 3), dst(4, 2, 4);
        src.pattern();
        const std::vector<uint8_t> before = dst.bytes;
        qorTypes::VRect none = {1, 1, 1, 1};
        EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &none, &none), 0);
        EXPECT_EQ(dst.bytes, before);
    }
    SUCCEED();
}

// The work buffer is sized from the source band, the copies from the rectangles: a source
// rectangle that the source band does not hold must give an error, not a read past the band.
TEST_F(ColorServices, ProfileFilterRefusesARectangleOutsideTheSourceBand)
{
    CConvertColorProfileIF filter;
    TConvertColorProfileData data = filterData(0, 2, kSRGB, kCMYK);
    filter.SetFilterData(reinterpret_cast<char*>(&data));
    qorTypes::VRect rect = {0, 0, 2, 4};
    // The source has 2 by 1 pixels while the rectangle asks for 4 by 2. The destination is large
    // enough, so the error must come from checking the source.
    TestBand src(2, 1, 3), dst(4, 2, 4);
    src.pattern();
    const std::vector<uint8_t> before = dst.bytes;
    EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &rect, &rect), -50);
    EXPECT_EQ(dst.bytes, before);
}

TEST_F(ColorServices, ProfileFilterRefusesARectangleOutsideTheDestinationBand)
{
    CConvertColorProfileIF filter;
    TConvertColorProfileData data = filterData(0, 2, kSRGB, kCMYK);
    filter.SetFilterData(reinterpret_cast<char*>(&data));
    qorTypes::VRect srcRect = {0, 0, 2, 4};
    // The destination rectangle has the same size as the source rectangle but is moved by one
    // pixel each way, so it sticks out of the 4 by 2 band by one row and one column. The filter
    // must refuse it as a whole, without writing the part that would fit.
    qorTypes::VRect dstRect = {1, 1, 3, 5};
    TestBand src(4, 2, 3), dst(4, 2, 4);
    src.pattern();
    const std::vector<uint8_t> before = dst.bytes;
    EXPECT_EQ(filter.Filter(&src.rect, &dst.rect, &srcRect, &dstRect), -50);
    EXPECT_EQ(dst.bytes, before);
}

TEST(ProbeFilters, FillWritesOnlyItsRectangle)
{
    CFillColorIF fill;
    unsigned char* colour = reinterpret_cast<unsigned char*>(fill.GetFilterDataAddr());
    // Each of the 56 data bytes gets its own value, from 0xC0 to 0xF7, so a channel filled from
    // the wrong position is noticed. Channel k must receive byte k.
    for (int k = 0; k < 56; ++k)
        colour[k] = static_cast<unsigned char>(0xC0 + k);
    struct Case
    {
        int w, h, n;
        qorTypes::VRect rect;
    } cases[] = {
        {7, 2, 1, {0, 0, 2, 7}},
        {9, 3, 1, {1, 1, 3, 8}},
        {5, 2, 3, {0, 1, 2, 4}},
        {3, 3, 4, {1, 0, 2, 3}},
        {4, 4, 2, {2, 2, 2, 4}},
    };
    for (const Case& c : cases) {
        TestBand band(c.w, c.h, c.n);
        std::memset(band.bytes.data(), 0x11, band.bytes.size());
        qorTypes::VRect none{};
        // Filling reads no source, so the source band is null and its rectangle is empty.
        EXPECT_EQ(fill.Filter(nullptr, &band.rect, &none, const_cast<qorTypes::VRect*>(&c.rect)), 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < c.n; ++k) {
                    const bool inside = y >= c.rect.top && y < c.rect.bottom && x >= c.rect.left
                                        && x < c.rect.right;
                    EXPECT_EQ(band.at(x, y, k), inside ? 0xC0 + k : 0x11)
                        << c.w << "x" << c.h << "x" << c.n << " at " << x << "," << y << "," << k;
                }
    }
}

} // namespace

namespace {

// A rectangle that reaches past the band must not be filled past the band's bytes.
TEST(ProbeFilters, FillStaysInsideTheBand)
{
    CFillColorIF fill;
    std::memset(fill.GetFilterDataAddr(), 0xEE, 56);
    qorTypes::VRect none{};
    // The part inside the band is filled, nothing past it.
    struct Case
    {
        int n;
        // The first two rectangles cover the whole 4 by 2 band and reach beyond it, the second one
        // on all four sides with negative starts. Of the third, just the pixel at column 3 in row
        // 1 lies inside the band.
        qorTypes::VRect rect;
    } cases[] = {{1, {0, 0, 3, 6}}, {3, {-1, -2, 3, 6}}, {1, {1, 3, 9, 9}}};
    for (const Case& c : cases) {
        TestBand band(4, 2, c.n);
        qorTypes::VRect rect = c.rect;
        // Unlike the profile filter, which refuses a rectangle outside its bands, the fill reports
        // success and clips it.
        EXPECT_EQ(fill.Filter(nullptr, &band.rect, &none, &rect), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool inside = y >= c.rect.top && y < c.rect.bottom && x >= c.rect.left
                                    && x < c.rect.right;
                // Pixels outside the rectangle are expected to be 0 because the band is not filled
                // beforehand. Only channel 0 is compared, even for the band with three channels.
                EXPECT_EQ(band.at(x, y, 0), inside ? 0xEE : 0) << x << "," << y;
            }
    }
}

} // namespace
