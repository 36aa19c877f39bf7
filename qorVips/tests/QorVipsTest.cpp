// QorVipsTest.cpp (qorVips tests)
// Start-up and shut-down of the image layer, its memory figures, working profiles, the
// services of later libraries and the small queries.

#include "QorVips.h"

#include "LayerTestSupport.h"
#include "QorLayerServices.h"
#include "QorPackage.h"
#include "QorVImage.h"
#include "QorVargv.h"

#include <qorCMM.h>

#include <gtest/gtest.h>

#include <climits>

namespace
{

// What the later libraries were asked, in order.
std::vector<std::string> g_calls;
// Plays two parts: its address is the handle given out as the coloration globals, and its value is
// what _workingProfiles returns, so a test can choose success or failure.
int g_globals = 0;

int _loadFolder(const char* folder, int engine)
{
    g_calls.push_back(std::string("folder ") + folder + " " + std::to_string(engine));
    return 0;
}

void* _initGlobals()
{
    g_calls.push_back("init globals");
    return &g_globals;
}

// Records whether the handle is the one _initGlobals gave out, plus the first name and the engine.
// The other three names are ignored.
int _workingProfiles(void* globals, const char* rgbName, const char*, const char*, const char*,
                     int engine)
{
    g_calls.push_back(std::string("profiles ") + (globals == &g_globals ? "ok " : "bad ") +
                      (rgbName ? rgbName : "-") + " " + std::to_string(engine));
    return g_globals;
}

int _settingsFolder(void*, const char* folder)
{
    g_calls.push_back(std::string("settings ") + (folder ? folder : "-"));
    return 0;
}

void _endGlobals(void* globals)
{
    g_calls.push_back(globals == &g_globals ? "end globals" : "end bad");
}

// The order of the clean-up matters. Terminate may still call endColorationGlobals, so the
// services are reset after it, and g_calls is cleared after that because _endGlobals adds an
// entry. Terminate also has to accept a second call, since some tests already make one.
class QorVipsStartUp : public LayerTest
{
protected:
    void TearDown() override
    {
        QorVips::Terminate();
        qor_layer_services() = QorLayerServices();
        g_calls.clear();
        LayerTest::TearDown();
    }
};

// Working profiles are compared by checksum because separate handles say nothing about equal
// content. The result is 0 if there is no profile.
uint32_t _workingChecksum(int space)
{
    qorCMMProfile profile = qorCMM_GetWorkingProfile(space);
    const uint32_t sum = profile ? qorCMM_ChecksumProfile(profile) : 0;
    qorCMM_CloseProfile(&profile);
    return sum;
}

uint32_t _checksumOf(const char* alias)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(alias);
    const uint32_t sum = profile ? qorCMM_ChecksumProfile(profile) : 0;
    qorCMM_CloseProfile(&profile);
    return sum;
}

} // namespace

TEST_F(QorVipsStartUp, MemoryFiguresAndASecondStartChangesNothing)
{
    // The budget is capped at INT_MAX and then split 40 to 60. 4 GiB becomes 2147483647, which
    // gives 858993458 and 1288490188 after truncation; 40 percent of the uncapped 4 GiB would be
    // 1717986918.
    QorVips::InitWorld(1024, 4UL * 1024 * 1024 * 1024, 1);
    EXPECT_TRUE(gInitWorldDone);
    EXPECT_EQ(QorVips::GetMaxMemory(), 858993458);
    EXPECT_EQ(QorVips::GetGlobalMemory(), 1288490188);
    EXPECT_EQ(im__global_max_tiles, 1024);
    EXPECT_EQ(im__use_fcache, 1);
    EXPECT_EQ(vips_cache_get_max(), 10000);
    // The operation cache of libvips gets the 40 percent share as its memory limit and the tile
    // count as its file limit.
    EXPECT_EQ(vips_cache_get_max_mem(), size_t(858993458));
    EXPECT_EQ(vips_cache_get_max_files(), 1024);
    EXPECT_NE(g_fc_config, nullptr);

    // The layer is already running, so none of these arguments may take effect; 64 MiB would
    // otherwise lower the first figure to 26843545.
    QorVips::InitWorld(16, 64UL * 1024 * 1024, 0);
    EXPECT_EQ(QorVips::GetMaxMemory(), 858993458);
    EXPECT_EQ(QorVips::GetGlobalMemory(), 1288490188);
    EXPECT_EQ(im__global_max_tiles, 1024);

    // The setter clamps to the range of int, so 5 GiB reads back as INT_MAX. It leaves the limit
    // of the libvips cache at its start-up value.
    QorVips::SetMaxMemory(5000);
    EXPECT_EQ(QorVips::GetMaxMemory(), 5000);
    QorVips::SetMaxMemory(5UL * 1024 * 1024 * 1024);
    EXPECT_EQ(QorVips::GetMaxMemory(), INT_MAX);
    EXPECT_EQ(vips_cache_get_max_mem(), size_t(858993458));
}

TEST_F(QorVipsStartUp, StartStopStartAndOperationsWork)
{
    // 64 MiB is 67108864 bytes, below the cap: 40 percent is 26843545 and 60 percent is 40265318,
    // both truncated.
    QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
    EXPECT_EQ(QorVips::GetMaxMemory(), 26843545);
    EXPECT_EQ(QorVips::GetGlobalMemory(), 40265318);
    ASSERT_NE(qor_find_function("qor_white"), nullptr);

    QorVips::Terminate();
    EXPECT_FALSE(gInitWorldDone);
    EXPECT_EQ(g_fc_config, nullptr);
    // The packages are gone after shut-down, so the lookup fails; takeError then picks up the
    // message it left, before the next start.
    EXPECT_EQ(qor_find_function("qor_white"), nullptr);
    takeError();

    // Terminate has cleared gInitWorldDone, so this is a full start again and not the ignored
    // second call of the test above.
    QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
    EXPECT_TRUE(gInitWorldDone);
    QorVImage white;
    {
        // The argument vector ends with this block while the image stays with white, which is read
        // afterwards.
        QorVargv argv("qor_white");
        argv.data(0) = white.image();
        *static_cast<int*>(argv.data(1)) = 3;
        *static_cast<int*>(argv.data(2)) = 2;
        *static_cast<int*>(argv.data(3)) = 1;
        *static_cast<double*>(argv.data(4)) = 1;
        *static_cast<double*>(argv.data(5)) = 1;
        *static_cast<int*>(argv.data(6)) = 8;
        argv.call();
    }
    // The image has 3 × 2 × 1 = 6 samples, and inverted white is 0 in each of them.
    EXPECT_EQ(samplesOf<uint8_t>(white.qorInvert(0, 1).image()), std::vector<uint8_t>(6, 0));
}

TEST_F(QorVipsStartUp, WorkingProfilesFallBackToTheBuiltIns)
{
    QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
    // With no names given, spaces 0, 4 and 2 get the built-in profiles compared below.
    QorVips::InitWorkingProfiles(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(_workingChecksum(0), _checksumOf("@sRGB"));
    EXPECT_EQ(_workingChecksum(4), _checksumOf("@EuroscaleCoated"));
    EXPECT_EQ(_workingChecksum(2), _checksumOf("@CIELAB"));

    char badFile[] = "/nonexistent/profile.icc", name[] = "No Such Profile Description";
    char photo[] = "@ProPhotoRGB", empty[] = "";
    // An unknown description, a missing file and empty names are passed over without an error, and
    // space 0 still gets its built-in profile.
    QorVips::InitWorkingProfiles(name, badFile, empty, empty, empty, 0);
    EXPECT_EQ(_workingChecksum(0), _checksumOf("@sRGB"));
    // A profile in the second argument can also decide space 0, so the position does not tie a
    // name to one space.
    QorVips::InitWorkingProfiles(nullptr, photo, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(_workingChecksum(0), _checksumOf("@ProPhotoRGB"));
    // Shows that the two checksums differ, without which the comparison above would prove nothing.
    EXPECT_NE(_checksumOf("@ProPhotoRGB"), _checksumOf("@sRGB"));

    // Shut-down clears them: the module then goes back to its own defaults.
    QorVips::Terminate();
    EXPECT_EQ(_workingChecksum(0), _checksumOf("@sRGB"));
}

TEST_F(QorVipsStartUp, LaterLibrariesAreCalledThroughTheirServices)
{
    // This is a reference to the shared table. It has to be filled before InitWorld, which calls
    // initColorationGlobals.
    QorLayerServices& services = qor_layer_services();
    services.loadInkSchemeFolder = _loadFolder;
    services.initColorationGlobals = _initGlobals;
    services.workingProfilesColorationGlobals = _workingProfiles;
    services.ripSettingsFolderColorationGlobals = _settingsFolder;
    services.endColorationGlobals = _endGlobals;

    // No globals exist before the start, so the call gives -1 and reaches no service; the expected
    // list begins with "init globals".
    EXPECT_EQ(qor_workingProfiles_globalSettings("a", "b", "c", "d", "e", 1), -1);
    QorVips::InitWorld(1024, 64UL * 1024 * 1024, 0);
    EXPECT_EQ(qor_ColorationGlobals_warpper, &g_globals);
    char rgb[] = "Adobe RGB", folder[] = "/schemes";
    // The profiles service now returns 0, and the settings folder is passed on after it.
    g_globals = 0;
    QorVips::InitWorkingProfiles(rgb, nullptr, nullptr, nullptr, folder, 3);
    // With a result of -1 and no folder, the profiles call is the sole entry expected: neither the
    // ink scheme folder nor the settings folder is passed on.
    g_globals = -1;
    QorVips::InitWorkingProfiles(nullptr, nullptr, nullptr, nullptr, nullptr, 2);
    QorVips::Terminate();
    EXPECT_EQ(qor_ColorationGlobals_warpper, nullptr);
    const std::vector<std::string> expected = {
        "init globals",
        "folder /schemes 3", "profiles ok Adobe RGB 3", "settings /schemes",
        "profiles ok - 2",
        "end globals",
    };
    EXPECT_EQ(g_calls, expected);
}

// These queries need no InitWorld, so the test uses no fixture.
TEST(QorVips, Queries)
{
    EXPECT_TRUE(QorVips::IsSupportedWriteEncoder("tif"));
    EXPECT_TRUE(QorVips::IsSupportedWriteEncoder("TIF"));
    // Suffixes match in all lower or all upper case, not mixed. The read and write lists differ:
    // "pdf" can be read but not written.
    EXPECT_FALSE(QorVips::IsSupportedWriteEncoder("Tif"));
    EXPECT_FALSE(QorVips::IsSupportedWriteEncoder("pdf"));
    EXPECT_TRUE(QorVips::IsSupportedReadEncoder("pdf"));
    EXPECT_TRUE(QorVips::IsSupportedWriteEncoder("V"));
    EXPECT_TRUE(QorVips::IsSupportedReadEncoder("V"));
    EXPECT_FALSE(QorVips::IsSupportedReadEncoder("gif"));

    std::string text, data;
    // Six bytes become eight characters, and the line breaks before and after bring the length to
    // 10. Decoding has to skip those breaks.
    EXPECT_EQ(QorVips::Encode64("foobar", text), 10);
    EXPECT_EQ(text, "\nZm9vYmFy\n");
    EXPECT_EQ(QorVips::Decode64(text, data), 6);
    EXPECT_EQ(data, "foobar");
    // The length is given because a plain literal would end at its first zero byte; the zeros at
    // both ends must survive the round trip.
    const std::string binary("\0\1\2\0", 4);
    ASSERT_GT(QorVips::Encode64(binary, text), 0);
    EXPECT_EQ(QorVips::Decode64(text, data), 4);
    EXPECT_EQ(data, binary);
    // Empty input gives length 0 and must also clear the text left from the previous call.
    EXPECT_EQ(QorVips::Encode64("", text), 0);
    EXPECT_EQ(text, "");
    vips_error_clear();

    struct Case { int interpretation; int bits; int expected; };
    // The bit depth selects the matching variant of an interpretation: 1 at 16 bits gives 26, and
    // 26 at 8 bits gives 1. The mapping is not always reversible, since 22 at 16 bits gives 25 but
    // 25 at 8 bits gives 17. Some values, such as 15, 16 and 0 here, pass through unchanged, and
    // combinations without a match give -1.
    const Case cases[] = {
        {1, 8, 1}, {26, 16, 26}, {1, 16, 26}, {26, 8, 1}, {1, 32, -1},
        {13, 8, 13}, {21, 8, 13}, {13, 16, 21}, {17, 16, 25}, {25, 8, 17},
        {22, 8, 22}, {22, 16, 25}, {22, 32, -1}, {15, 32, 15}, {0, 1, 0}, {16, 8, 16},
        {27, 8, -1}, {2, 8, -1}, {20, 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QorVips::GetType(c.interpretation, c.bits), c.expected)
            << c.interpretation << " at " << c.bits;
}
