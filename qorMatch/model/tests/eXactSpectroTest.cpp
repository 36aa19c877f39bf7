// eXactSpectroTest.cpp (qormatch_model tests)
// The eXact loader and driver on the simulated library: the entry-point table, where the
// library is looked for, polling on the manual clock, sizes and scan arming, spot and strip
// readings.

#include "DeviceTestSupport.h"

#include "eXactSpectro.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <sstream>

namespace {

// Fixture holding the driver under test. gtest builds a new fixture object for each test, so each
// begins with its own unconnected driver. The instrument is played by the simulated library behind
// exact, and the driver notices changes in it when the manual clock is advanced.
class eXactSpectroTest : public DeviceTest
{
protected:
    // The instrument has to be attached before connect(), which fails without one. A failed ASSERT
    // here leaves this helper but not the test that called it, so the test would run on with an
    // unconnected driver.
    void attachAndConnect()
    {
        exact->setAttached(1);
        ASSERT_TRUE(driver.connect());
    }

    // Fills one spectral set with the same reflectance at 31 wavelengths. Values go in as percent
    // and come out of the driver as fractions: 50 is read back as 0.5.
    void setFlatSpot(int set, float percent)
    {
        const std::vector<float> values(31, percent);
        exact->setSpotData(set, values.data(), int(values.size()));
    }

    eXactSpectro driver;
};

// Builds the text form in which the simulator takes strip data: flatText(3, "50") gives "50 50
// 50", with no space at either end. A count of 0 gives an empty string.
std::string flatText(int count, const char* value)
{
    std::ostringstream text;
    for (int i = 0; i < count; ++i)
        text << (i ? " " : "") << value;
    return text.str();
}

} // namespace

TEST_F(eXactSpectroTest, LoadDriverFillsTheTableOrNothing)
{
    Spectro& spectro = Spectro::shared();
    ASSERT_TRUE(spectro.LoadDriver(Spectro::driverPath()));
    EXPECT_EQ(spectro.requiredCount(), 29);
    EXPECT_EQ(spectro.optionalCount(), 9);
    EXPECT_NE(spectro.entries().ExecuteBinary, nullptr);

    // A library without "Execute" is refused whole.
    EXPECT_FALSE(spectro.LoadDriver(EXACT_SIM_NOEXEC_PATH));
    // The refused load also clears the table that the good load above had filled: the counts fall
    // from 29 and 9 to 0, so no entry of the earlier library is left in use.
    EXPECT_FALSE(spectro.isLoaded());
    EXPECT_EQ(spectro.requiredCount(), 0);
    EXPECT_EQ(spectro.optionalCount(), 0);

    // Only absolute paths are opened.
    for (const char* path : {"libeXact_sim.so", "./libeXact_sim.so", ""})
        EXPECT_FALSE(spectro.LoadDriver(path)) << path;
}

TEST_F(eXactSpectroTest, NeverLoadsALibraryFromTheWorkingFolder)
{
    // A loadable copy is put in the folder that becomes the working folder below, so a search that
    // fell back to the working folder would have something to find.
    const std::string copy = folder + "/libeXact.so";
    const std::string command = std::string("cp '") + EXACT_SIM_PATH + "' '" + copy + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The working folder belongs to the whole process, so it is remembered here and put back on
    // the last line. The checks in between are EXPECTs: a failing one does not skip the return.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    exact->setAttached(1);

    // The shipped name beside the executable does not exist here, nor anything the folder of
    // the executable could lead to.
    for (const std::string& executable : {std::string(QORMATCH_APP_DIR), folder + "/bin"}) {
        instruments::selectEXactBackend("none");
        Spectro::setExecutableFolder(executable);
        // Cleared on each pass, so the failure line found below was written by this connect() and
        // not by the one before.
        lines.clear();
        EXPECT_FALSE(driver.connect());
        EXPECT_TRUE(lines.contains("FAILED LoadDriver"));
    }
    // RTLD_NOLOAD opens nothing; it gives a handle only if the library is already in the process.
    // Null therefore shows that no connect() above left the copy loaded.
    EXPECT_EQ(dlopen(copy.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(exact->callCount("Connect"), 0);
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(eXactSpectroTest, ConnectSelectsUSBAndReportsTheStatus)
{
    // With the library present but no instrument attached, connect() fails; the same driver can
    // then connect once the instrument is there.
    exact->setAttached(0);
    EXPECT_FALSE(driver.connect());
    EXPECT_FALSE(driver.isConnected());
    attachAndConnect();
    const std::string calls = eXactCalls();
    // Searching for the three calls as one piece of text checks their order too: the connection
    // method is queried and set to USB directly before Connect.
    EXPECT_NE(calls.find("GetSettingOptions Connection_Method\nSetOption Connection_Method=USB\n"
                         "Connect\n"),
              std::string::npos);
    EXPECT_TRUE(lines.contains("Connected\nSerial Number=SIM-0001\nReading Mode=Reflectance\n"));

    eXactSpectro other;
    // A refused option is enough to fail the whole connection, and the library's own error text
    // must reach the log.
    exact->setFailing("SetOption", 1);
    exact->setErrorString("Port busy");
    lines.clear();
    EXPECT_FALSE(other.connect());
    EXPECT_TRUE(lines.contains("Port busy"));
}

TEST_F(eXactSpectroTest, PollingFollowsThePlug)
{
    attachAndConnect();
    PostedNotifications posted({"changePopupAction"});
    // One timer does the polling. The same count is checked after the reconnection, so that coming
    // back does not start a second timer beside the first.
    EXPECT_EQ(clock.activeCount(), 1u);

    exact->setAttached(0);
    // The driver learns of the unplugging from a poll, not from setAttached() itself, so the clock
    // has to move before the state can change.
    clock.advance(0.2);
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(posted.count("changePopupAction"), 1u);
    // While away, every tick looks for it again and posts nothing.
    clock.advance(1.0);
    EXPECT_EQ(posted.count("changePopupAction"), 1u);

    exact->setAttached(1);
    clock.advance(0.2);
    EXPECT_TRUE(driver.isConnected());
    EXPECT_EQ(posted.count("changePopupAction"), 2u);
    // The notification names the driver as its sender, which lets an observer tell one driver from
    // another.
    EXPECT_EQ(posted.posted.back().sender, &driver);
    EXPECT_EQ(clock.activeCount(), 1u);

    // Without a library a tick does nothing.
    Spectro::shared().FreeDriver();
    // Cleared after the library is freed, so the count below covers just the ticks that follow.
    // The instrument is unplugged as well: a tick that still polled would post a third
    // changePopupAction.
    exact->clearCalls();
    exact->setAttached(0);
    clock.advance(1.0);
    EXPECT_EQ(exact->callCount("IsConnected"), 0);
    EXPECT_EQ(posted.count("changePopupAction"), 2u);
}

TEST_F(eXactSpectroTest, PatchSizeAndScanCountArmTheInstrument)
{
    attachAndConnect();
    // 12 is the size a new driver starts with. The refusal below has to leave it as it was, not
    // move it to the nearest allowed value.
    ASSERT_EQ(driver.getPatchSize(), 12);
    driver.setPatchSize(9);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "eXact Error");
    EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 10 mm or bigger.");
    EXPECT_EQ(driver.getPatchSize(), 12);

    exact->clearCalls();
    // 10 is the smallest accepted width. Taking it stores the setting and sends the instrument to
    // its spot screen again.
    driver.setPatchSize(10);
    EXPECT_EQ(driver.getPatchSize(), 10);
    EXPECT_EQ(defaults.integerForKey("patchSize"), 10);
    EXPECT_NE(eXactCalls().find("Execute Menu Go SpotOpen"), std::string::npos);

    // Back to 12 so that the strip size below is 4 * 12 = 48. The calls are cleared afterwards,
    // which keeps those made by this change out of the scan checks.
    driver.setPatchSize(12);
    exact->clearCalls();
    PostedNotifications posted({"updateStripPatchSize"});
    // A count above 1 turns the spot mode into the scan mode and arms the instrument: ScanConfig
    // gets the patch count and the width, and ScanStart follows it.
    driver.setScanCount(4);
    EXPECT_EQ(driver.getStripSize(), 48);
    EXPECT_EQ(driver.getMode(), "Reflectance Scan");
    EXPECT_NE(eXactCalls().find("ScanConfig 4 12\nScanStart\n"), std::string::npos);
    EXPECT_EQ(posted.count("updateStripPatchSize"), 1u);

    // When the library refuses the configuration, the scan must not be started: ScanStart is not
    // called, and updateStripPatchSize stays at the one posting from the accepted count of 4.
    exact->setFailing("ScanConfig", 1);
    exact->setErrorString("Width out of range");
    exact->clearCalls();
    alerts.shown.clear();
    driver.setScanCount(3);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "eXact Error");
    EXPECT_EQ(alerts.shown[0].text, "eXact reported one error\nWidth out of range\n");
    EXPECT_EQ(exact->callCount("ScanStart"), 0);
    EXPECT_EQ(posted.count("updateStripPatchSize"), 1u);

    // Back to spot readings: the mode follows, the instrument opens its spot screen.
    exact->setFailing("ScanConfig", 0);
    // Choosing a spot mode sets the scan count back to 1 by itself; no setScanCount(1) is needed.
    driver.setMode("UV Reflectance Spot");
    EXPECT_EQ(driver.getScanCount(), 1);
    EXPECT_EQ(driver.getMode(), "UV Reflectance Spot");
}

// The strip of 256 patches must fit the strip size: a wider patch is refused like a narrow one,
// typed in or stored.
TEST_F(eXactSpectroTest, PatchTooWideForAFullStripIsRefused)
{
    attachAndConnect();
    // 2147483647 / 256 is 8388607 in whole millimetres. A strip of 256 such patches is 2147483392
    // mm and still fits an int; one millimetre more per patch makes 2147483648, which does not.
    const int widest = INT_MAX / 256;
    // The first value is just past the limit. INT_MAX is the far end, where a check that
    // multiplied by 256 first would itself overflow.
    for (int mm : {widest + 1, INT_MAX}) {
        alerts.shown.clear();
        driver.setPatchSize(mm);
        ASSERT_EQ(alerts.shown.size(), 1u) << mm;
        EXPECT_EQ(alerts.shown[0].title, "eXact Error");
        EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 8388607 mm or smaller.");
        EXPECT_EQ(driver.getPatchSize(), 12);
    }
    alerts.shown.clear();
    driver.setPatchSize(widest);
    driver.setScanCount(256);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(driver.getStripSize(), 256 * widest);

    // Writing to the defaults goes round the check in setPatchSize(). The new driver is built
    // afterwards so that it meets the stored width, and the refusal then comes from
    // setScanCount(), before any strip size is made from it.
    defaults.setObject("patchSize", int64_t(widest + 1));
    eXactSpectro stored;
    alerts.shown.clear();
    stored.setScanCount(256);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(stored.getScanCount(), 0);
}

TEST_F(eXactSpectroTest, SpotReadingUsesTheFilteredSetWhenAsked)
{
    // Set 0 holds 20 percent and set 1 holds 50, so the value read tells which set was used. The
    // second set is taken when a UV mode is chosen and that set is M2. With M0 and M1 the UV mode
    // falls back to set 0 and reads 0.2.
    struct Case { const char* sets; const char* mode; float expected; };
    const Case cases[] = {
        {"M0 M2", "UV Reflectance Spot", 0.5f},
        {"M0 M2", "Reflectance Spot", 0.2f},
        {"M0 M1", "UV Reflectance Spot", 0.2f},
    };
    attachAndConnect();
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sets) + ", " + c.mode);
        exact->setSpectralSets(c.sets);
        setFlatSpot(0, 20);
        setFlatSpot(1, 50);
        driver.setMode(c.mode);
        // Marks a reading as waiting; the driver fetches it on the next poll, so the data has to
        // be in place before the clock moves.
        exact->spotReady();
        clock.advance(0.2);
        ASSERT_FALSE(posted.posted.empty());
        const Notification& n = posted.posted.back();
        EXPECT_EQ(n.sender, &driver);
        // Sizes are in bytes: 16 is one patch of four floats, and 324 is 81 floats of spectrum.
        // The spectrum buffer keeps that size however many wavelengths arrive; here 31 are filled
        // and the rest, from index 31, stay zero.
        EXPECT_EQ(n.userInfo.at("outColors").size(), 16u);
        EXPECT_EQ(n.userInfo.at("outSpectrum").size(), 324u);
        EXPECT_EQ(n.userInfo.at("scanCount"), "1");
        const std::vector<float> spectrum = floatsOf(n, "outSpectrum");
        EXPECT_FLOAT_EQ(spectrum[0], c.expected);
        EXPECT_FLOAT_EQ(spectrum[30], c.expected);
        EXPECT_EQ(spectrum[31], 0.0f);
    }
    EXPECT_EQ(posted.posted.size(), 3u);
}

TEST_F(eXactSpectroTest, FlatHalfReflectanceIsMidGrey)
{
    attachAndConnect();
    PostedNotifications posted({"spectroMeasureFinished"});
    // A flat spectrum reflects each light in proportion, so a and b are 0 under any illuminant. L
    // depends on the reflectance alone: 116 * cbrt(0.5) - 16 = 76.07.
    for (const char* illuminant : {"D50", "D65", "F2", "A"}) {
        SCOPED_TRACE(illuminant);
        driver.setIlluminant(illuminant);
        setFlatSpot(0, 50);
        exact->spotReady();
        clock.advance(0.2);
        ASSERT_FALSE(posted.posted.empty());
        const std::vector<float> color = floatsOf(posted.posted.back(), "outColors");
        // Colours are posted scaled to the range of 0 to 1: L / 100, then (a + 128) / 255 and (b +
        // 128) / 255. The checks undo that scaling.
        EXPECT_NEAR(color[0] * 100, 76.07, 0.05);
        EXPECT_NEAR(color[1] * 255 - 128, 0, 0.05);
        EXPECT_NEAR(color[2] * 255 - 128, 0, 0.05);
    }
}

// A spot whose spectrum the library fails to give, or gives as nothing but zeros, is no
// reading: nothing is posted and the user is told why; the next good spot is read.
TEST_F(eXactSpectroTest, SpotWithoutItsSpectrumIsNoReading)
{
    struct Case { const char* name; bool failing; float percent; const char* reason; };
    const Case cases[] = {
        {"library error", true, 50, "eXact could not read the spot: error 21 reading its "
                                    "spectrum: Lamp fault."},
        {"only zeros", false, 0, "eXact could not read the spot: its spectrum holds no value."},
    };
    attachAndConnect();
    exact->setErrorString("Lamp fault");
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        // In the failing case the waiting values are a good 50 percent, so the library's error is
        // the sole cause. In the other case the call succeeds and the zeros are the cause.
        exact->setFailing("GetSpectralData", c.failing ? 1 : 0);
        setFlatSpot(0, c.percent);
        exact->spotReady();
        clock.advance(0.2);
        EXPECT_TRUE(posted.posted.empty());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "eXact Error");
        EXPECT_EQ(alerts.shown[0].text, c.reason);
        EXPECT_TRUE(lines.contains(c.reason));

        // The good spot shows that a refused one leaves the driver able to read on. The alert
        // count staying at 1 shows that the good spot raises none.
        exact->setFailing("GetSpectralData", 0);
        setFlatSpot(0, 50);
        exact->spotReady();
        clock.advance(0.2);
        ASSERT_EQ(posted.posted.size(), 1u);
        EXPECT_NEAR(floatsOf(posted.posted[0], "outColors")[0] * 100, 76.07, 0.05);
        EXPECT_EQ(alerts.shown.size(), 1u);
        posted.posted.clear();
    }
}

TEST_F(eXactSpectroTest, IlluminantCodesOfTheColourModule)
{
    // "E" and an empty name give 0, which is also the code of "A", so a result of 0 does not tell
    // which name was passed.
    const std::pair<const char*, int> cases[] = {
        {"A", 0}, {"C", 2}, {"D50", 3}, {"D65", 5}, {"D75", 6}, {"F2", 8}, {"F11", 10},
        {"E", 0}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eXactSpectro::getIlluminantCMMvalue(c.first), c.second) << c.first;
}

TEST_F(eXactSpectroTest, StripWithTheWrongCountPostsNothing)
{
    attachAndConnect();
    driver.setScanCount(4);
    PostedNotifications posted({"spectroMeasureFinished"});
    // Three good patches for a strip armed with four: the count alone is wrong, and it is enough
    // to refuse the strip.
    for (int p = 0; p < 3; ++p)
        exact->setScanData(p, 0, flatText(31, "50").c_str());
    exact->finishScan(3);
    clock.advance(0.2);
    EXPECT_EQ(posted.posted.size(), 0u);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "i1 Scan read error");
    EXPECT_EQ(alerts.shown[0].text, "eXact scanned 3 but 4 patches were expected.");
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"Try Again"});

    // Patches 0 to 2 are still in the simulator from the refused strip, so adding the fourth
    // completes it. The scan count stays at 4 after a refusal and is not set again.
    exact->setScanData(3, 0, flatText(31, "50").c_str());
    exact->finishScan(4);
    clock.advance(0.2);
    ASSERT_EQ(posted.posted.size(), 1u);
    const Notification& n = posted.posted[0];
    // The strip buffers are posted whole, not cut to the four patches: 256 patches * 4 floats * 4
    // bytes = 4096, and 256 * 81 * 4 = 82944.
    EXPECT_EQ(n.userInfo.at("outColors").size(), 4096u);
    EXPECT_EQ(n.userInfo.at("outSpectrum").size(), 82944u);
    // A strip carries no scanCount entry, while a spot reading carries "1".
    EXPECT_EQ(n.userInfo.count("scanCount"), 0u);
    const std::vector<float> colors = floatsOf(n, "outColors");
    const std::vector<float> spectra = floatsOf(n, "outSpectrum");
    // Each patch takes 4 floats of colour and 81 of spectrum, so index 3 * 4 is the L of the
    // fourth patch and 3 * 81 + 30 its last measured wavelength. Index 4 * 4 is the first float
    // after the strip and must still be zero.
    EXPECT_NEAR(colors[3 * 4] * 100, 76.07, 0.05);
    EXPECT_FLOAT_EQ(spectra[3 * 81 + 30], 0.5f);
    EXPECT_EQ(colors[4 * 4], 0.0f);
    // A finished scan is read once.
    clock.advance(0.4);
    EXPECT_EQ(posted.posted.size(), 1u);
}

TEST_F(eXactSpectroTest, OversizedStripsAreCutAtTheBuffers)
{
    attachAndConnect();
    driver.setScanCount(256);
    ASSERT_EQ(driver.getScanCount(), 256);
    // Both dimensions exceed the buffers: 100 wavelengths against room for 81, and 300 patches
    // against room for 256. The armed count is 256, so the strip cut to that size is posted and
    // not refused for its count.
    exact->setWavelengths(400, 10, 100);
    const std::string patch = flatText(100, "50");
    for (int p = 0; p < 300; ++p)
        exact->setScanData(p, 0, patch.c_str());
    exact->finishScan(300);
    PostedNotifications posted({"spectroMeasureFinished"});
    clock.advance(0.2);
    ASSERT_EQ(posted.posted.size(), 1u);
    const std::vector<float> spectra = floatsOf(posted.posted[0], "outSpectrum");
    ASSERT_EQ(spectra.size(), 256u * 81);
    // 255 * 81 + 80 = 20735 is the last float of the buffer, so the strip was read right up to its
    // end.
    EXPECT_FLOAT_EQ(spectra[255 * 81 + 80], 0.5f);
    EXPECT_TRUE(lines.contains("eXact scanned 300 patches; 256 are read"));
    EXPECT_TRUE(lines.contains("holds more than 81 values"));

    // A spot reading with too many wavelengths is cut the same way.
    std::vector<float> values(100, 50);
    exact->setSpotData(0, values.data(), 100);
    // Takes the driver back from strips to spots; without it the waiting spot would meet a driver
    // armed for a strip.
    driver.setScanCount(1);
    exact->spotReady();
    clock.advance(0.2);
    ASSERT_EQ(posted.posted.size(), 2u);
    EXPECT_EQ(posted.posted[1].userInfo.at("outSpectrum").size(), 324u);
}

TEST_F(eXactSpectroTest, DisconnectSendsTheInstrumentHome)
{
    attachAndConnect();
    // Arms a scan first, so that disconnect() has one to abort before it leaves the instrument on
    // its home screen.
    driver.setScanCount(4);
    exact->clearCalls();
    driver.disconnect();
    EXPECT_FALSE(driver.isConnected());
    const std::string calls = eXactCalls();
    EXPECT_NE(calls.find("ScanAbort\n"), std::string::npos);
    EXPECT_NE(calls.find("Execute Menu Go Home\n"), std::string::npos);
}

// A strip holding a patch the library gave no values for, or values that make no colour, is
// no reading: nothing is posted and the user is told which patch and why; the next good strip
// is read.
TEST_F(eXactSpectroTest, StripWithAPatchWithoutItsSpectrumIsNoReading)
{
    // The second patch is the one that varies. A failing library or a zero wavelength step affects
    // all three patches, so the message names the first; bad values in the second alone name patch
    // 2. Messages count patches from 1, setScanData() from 0.
    struct Case { const char* name; bool failing; const char* second; int stepNm;
                  const char* text; };
    const Case cases[] = {
        {"library fails", true, "50", 10,
         "eXact could not read patch 1 of the strip: its spectrum holds no value."},
        {"zeros", false, "0", 10,
         "eXact could not read patch 2 of the strip: its spectrum holds no value."},
        {"empty", false, "", 10,
         "eXact could not read patch 2 of the strip: its spectrum holds no value."},
        // Every wavelength the same: no range to weigh the spectrum over.
        {"no colour", false, "50", 0,
         "eXact could not read patch 1 of the strip: its spectrum could not be converted to a "
         "colour."},
    };
    attachAndConnect();
    driver.setScanCount(3);
    PostedNotifications posted({"spectroMeasureFinished"});
    const std::string good = flatText(31, "50");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        exact->setFailing("ScanGetData", c.failing ? 1 : 0);
        exact->setWavelengths(400, c.stepNm, 31);
        exact->setScanData(0, 0, good.c_str());
        // The empty case needs its own branch: flatText(31, "") would give 30 spaces and not an
        // empty string.
        exact->setScanData(1, 0, *c.second ? flatText(31, c.second).c_str() : "");
        exact->setScanData(2, 0, good.c_str());
        exact->finishScan(3);
        clock.advance(0.2);
        EXPECT_TRUE(posted.posted.empty());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "eXact Error");
        EXPECT_EQ(alerts.shown[0].text, c.text);
        EXPECT_TRUE(lines.contains(c.text));

        // Undoes whatever this case broke: the failing call, the wavelengths and the second patch.
        // The first and third patches are still good from above.
        exact->setFailing("ScanGetData", 0);
        exact->setWavelengths(400, 10, 31);
        exact->setScanData(1, 0, good.c_str());
        exact->finishScan(3);
        clock.advance(0.2);
        ASSERT_EQ(posted.posted.size(), 1u);
        // Index 4 is the L of the second patch, the one that had held the bad values.
        EXPECT_NEAR(floatsOf(posted.posted[0], "outColors")[4] * 100, 76.07, 0.05);
        EXPECT_EQ(alerts.shown.size(), 1u);
        posted.posted.clear();
    }
}

// A spot whose spectrum makes no colour, or that comes with no wavelengths, is no reading
// either, and the user is told.
TEST_F(eXactSpectroTest, SpotThatMakesNoColourIsNoReading)
{
    // With a step of 0 all 31 wavelengths are 400, which leaves no range to weigh the spectrum
    // over. With a count of 0 the spot still has its 31 values, but no wavelengths to go with
    // them.
    struct Case { int stepNm; int count; const char* text; };
    const Case cases[] = {
        {0, 31, "eXact could not read the spot: its spectrum could not be converted to a "
                "colour."},
        {10, 0, "eXact could not read the spot: it reported no wavelengths."},
    };
    attachAndConnect();
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        alerts.shown.clear();
        exact->setWavelengths(400, c.stepNm, c.count);
        setFlatSpot(0, 50);
        exact->spotReady();
        clock.advance(0.2);
        EXPECT_TRUE(posted.posted.empty());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "eXact Error");
        EXPECT_EQ(alerts.shown[0].text, c.text);
    }
}
