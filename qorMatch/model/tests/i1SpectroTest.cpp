// i1SpectroTest.cpp (qormatch_model tests)
// The i1 Pro driver on the simulated device: readings and their alerts, the two-pass UV strip,
// settings passed as options, the white-tile check and the device events.

#include "InstrumentTestSupport.h"

#include "i1Spectro.h"

#include <cstring>
#include <thread>

namespace {

// Fixture that starts each test with a simulated i1 attached and the driver connected. Statuses
// and readings are queued in the simulator first and used up by the driver's next calls, so a test
// has to queue them before it measures.
class i1SpectroTest : public InstrumentTest
{
protected:
    // The driver is a member and so is built before the device is attached; connect() is what
    // brings them together. A fatal failure here makes gtest skip the test body, so no test runs
    // on an unconnected driver.
    void SetUp() override
    {
        InstrumentTest::SetUp();
        I1Simulator::shared().attach(false);
        ASSERT_TRUE(driver.connect());
    }

    // The patch colours of the last reading posted.
    std::vector<float> postedColors(const PostedNotifications& posted) const
    {
        // Looks at the newest notification, so at least one must have been posted: back() on an
        // empty list is undefined.
        const std::string& bytes = posted.posted.back().userInfo.at("outColors");
        std::vector<float> colors(bytes.size() / sizeof(float));
        // The notification carries the floats as raw bytes in a string. Copying them avoids
        // reading a char buffer through a float pointer, which neither aliasing nor alignment
        // rules allow in general.
        std::memcpy(colors.data(), bytes.data(), bytes.size());
        return colors;
    }

    i1Spectro driver;
};

} // namespace

TEST_F(i1SpectroTest, ReadingFailuresShowTheirAlerts)
{
    // A null title marks a status that shows no alert; its text and button are then not looked at.
    struct Case { int status; const char* title; const char* text; const char* button; };
    const Case cases[] = {
        {13, "i1 Error", "Device not calibrated.\nPlease, calibrate the i1 and try again.", "Ok"},
        {51, "i1 handling error", "The device is already in use by another application.",
         "Try Again"},
        {52, "i1 handling error",
         "A USB communication error occurred, try to disconnect and reconnect the device",
         "Try Again"},
        {53, "i1 handling error",
         "A USB power problem was detected. If you run the instrument on a self-powered USB hub, "
         "check the hub's power supply. If you run the instrument on a bus-powered USB hub, "
         "reduce the number of devices on the hub or switch to a self-powered USB hub",
         "Try Again"},
        {54, "i1 handling error",
         "calibration failed because the device might not be on its white tile or the "
         "protective white tile slider is closed.",
         "Try Again"},
        {60, "i1 Error", "Scan recognition is enabled and failed.\nPlease try again.", "Ok"},
        {63, "i1 Scan read error",
         "Distance of movement exceeds licensed i1Pro2 ruler length. Print shorter patch lines.",
         "Try Again"},
        {64, "i1 Scan read error",
         "Missed patches at the beginning of a scan. The user must wait at least 500 "
         "milliseconds between pressing the button and starting to move the device.",
         "Try Again"},
        {66, "i1 Scan read error", "i1 scanned 0 but 4 patches were expected.", "Try Again"},
        {99, nullptr, nullptr, nullptr},
    };
    // Gives the 4 in the message for status 66. No reading is queued, which gives its 0.
    driver.setScanCount(4);
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        alerts.shown.clear();
        logger.lines.clear();
        I1Simulator::shared().queueStatus("I1_TriggerMeasurement", c.status);
        // measure() hands the device's status back unchanged, whether or not an alert was shown
        // for it.
        EXPECT_EQ(driver.measure(), c.status);
        EXPECT_TRUE(logger.contains("Error " + std::to_string(c.status)));
        // Status 99 has no alert of its own: it is logged and returned, and the user sees nothing.
        // Leaving here also keeps it out of the line count below.
        if (!c.title) {
            EXPECT_TRUE(alerts.shown.empty());
            continue;
        }
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, c.title);
        EXPECT_EQ(alerts.shown[0].text, c.text);
        EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{c.button});
        // Every alert but those of 13 and 60 logs the device's error text first.
        const bool logsError = c.status != 13 && c.status != 60;
        EXPECT_EQ(logger.lines.size(), logsError ? 3u : 2u);
    }
    // Checked once after the loop, since a posting by any of the failed readings would still be in
    // the list.
    EXPECT_TRUE(posted.posted.empty());
}

TEST_F(i1SpectroTest, StripReadingsPostExactlyTheScanCount)
{
    // A count above 1 moves the driver to the scan mode and is passed to the device as text.
    driver.setScanCount(3);
    EXPECT_EQ(driver.getMode(), "Reflectance Scan");
    EXPECT_EQ(I1Simulator::shared().option("PatchesPerLine"), "3");
    PostedNotifications posted({"spectroMeasureFinished"});

    // Five samples for a count of 3: the surplus is dropped and the reading still counts. Too few
    // samples, as further down, are refused.
    I1Simulator::shared().queueReading(
        {sample(10, 0, 0), sample(20, 0, 0), sample(30, 0, 0), sample(40, 0, 0), sample(50, 0, 0)});
    EXPECT_EQ(driver.measure(), 0);
    ASSERT_EQ(posted.posted.size(), 1u);
    EXPECT_EQ(posted.posted[0].sender, &driver);
    EXPECT_EQ(posted.posted[0].userInfo.at("outColors").size(), 4096u);
    EXPECT_EQ(posted.posted[0].userInfo.at("outSpectrum").size(), 82944u);
    const std::vector<float> colors = postedColors(posted);
    // Four floats per patch, scaled as L / 100 and (a + 128) / 255: an L of 10 gives 0.1 and an a
    // of 0 gives 128 / 255. Index 8 is the L of the third patch, 30 / 100, and index 12 would be
    // that of the fourth.
    EXPECT_FLOAT_EQ(colors[0], 0.1f);
    EXPECT_FLOAT_EQ(colors[1], 128.0f / 255);
    EXPECT_FLOAT_EQ(colors[8], 0.3f);
    EXPECT_EQ(colors[12], 0.0f);        // the fourth sample is not read

    alerts.shown.clear();
    I1Simulator::shared().queueReading({sample(10, 0, 0), sample(20, 0, 0)});
    // The device itself reported no error here, so the result is the driver's own -1. The posted
    // count stays at the 1 of the good strip.
    EXPECT_EQ(driver.measure(), -1);
    EXPECT_EQ(posted.posted.size(), 1u);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "i1 Scan read error");
    EXPECT_EQ(alerts.shown[0].text, "i1 scanned 2 but 3 patches were expected.");
}

// A patch whose colour or spectrum the device fails to give, or gives as nothing but zeros, is
// no reading: nothing is posted and the user is told why; the next good reading is posted.
TEST_F(i1SpectroTest, PatchesTheDeviceCouldNotReadAreNoReading)
{
    // A null failingCall stands for the other fault: the calls succeed, but one sample holds
    // nothing but zeros.
    struct Case { const char* failingCall; int scanCount; const char* text; };
    const Case cases[] = {
        {"I1_GetTriStimulus", 1, "i1 could not read the patch: error 5 reading its colour."},
        {"I1_GetSpectrum", 1, "i1 could not read the patch: error 5 reading its spectrum."},
        {nullptr, 1, "i1 could not read the patch: it holds no value."},
        {"I1_GetSpectrum", 3, "i1 could not read patch 1: error 5 reading its spectrum."},
        {nullptr, 3, "i1 could not read patch 2: it holds no value."},
    };
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failingCall ? c.failingCall : "zeros") + " "
                     + std::to_string(c.scanCount));
        if (c.scanCount == 1)
            driver.setMode("Reflectance Spot");
        else
            driver.setScanCount(c.scanCount);
        alerts.shown.clear();
        std::vector<I1Sample> reading(size_t(c.scanCount), sample(40, 5, -5));
        // The queued status is used up by the first call of that name, so in a strip the first
        // patch fails and the message says patch 1. The zero sample goes to index 1 of a strip and
        // is reported as patch 2. A single spot is named without a number.
        if (c.failingCall)
            I1Simulator::shared().queueStatus(c.failingCall, 5);
        else
            reading[c.scanCount > 1 ? 1 : 0] = I1Sample{};
        I1Simulator::shared().queueReading(reading);
        EXPECT_NE(driver.measure(), 0);
        EXPECT_TRUE(posted.posted.empty());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "i1 Error");
        EXPECT_EQ(alerts.shown[0].text, c.text);
        EXPECT_TRUE(logger.contains(c.text));

        // Nothing has to be reset before the good reading, because the queued error and the bad
        // samples are already used up.
        I1Simulator::shared().queueReading(
            std::vector<I1Sample>(size_t(c.scanCount), sample(40, 5, -5)));
        EXPECT_EQ(driver.measure(), 0);
        ASSERT_EQ(posted.posted.size(), 1u);
        // An L of 40 is posted as 40 / 100.
        EXPECT_FLOAT_EQ(postedColors(posted)[0], 0.4f);
        posted.posted.clear();
    }
}

TEST_F(i1SpectroTest, UVStripNeedsTwoPasses)
{
    // The UV choice is made in the spot mode and survives the count: with 2 patches the mode
    // becomes the UV scan and not the plain one.
    driver.setMode("UV Reflectance Spot");
    driver.setScanCount(2);
    ASSERT_EQ(driver.getMode(), "UV Reflectance Scan");
    EXPECT_EQ(driver.direction(), 1);
    PostedNotifications posted({"spectroMeasureFinished", "I1OptionChangedNotification"});

    // The button starts the reading through a device event, whose work waits until deliverEvents()
    // runs it; the checks have to come after that.
    I1Simulator::shared().pressButton();
    deliverEvents();
    // The first pass is half a reading, so nothing is posted yet. The driver turns the direction
    // from 1 to 2 and sets the lamp to wait for a scan to the left.
    EXPECT_EQ(posted.count("spectroMeasureFinished"), 0u);
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedWait4LeftScan");
    EXPECT_EQ(driver.direction(), 2);

    I1Simulator::shared().pressButton();
    deliverEvents();
    // The second pass completes the strip: one posting for both passes, and the lamp waits for a
    // scan to the right again, ready for the next strip.
    EXPECT_EQ(posted.count("spectroMeasureFinished"), 1u);
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedWait4RightScan");
    EXPECT_EQ(posted.count("I1OptionChangedNotification"), 2u);
}

TEST_F(i1SpectroTest, SettingsBecomeOptions)
{
    // The count decides between spot and scan, whatever the mode said: a UV spot with 3 patches
    // becomes a UV scan, and a scan with 1 patch becomes a spot. Emission with a count of 1 stays
    // as it is.
    struct Case { const char* mode; int scanCount; const char* expectedMode; const char* sdkMode; };
    const Case cases[] = {
        {"UV Reflectance Spot", 3, "UV Reflectance Scan", "DualReflectanceScan"},
        {"Reflectance Scan", 1, "Reflectance Spot", "ReflectanceSpot"},
        {"Emission", 1, "Emission", "EmissionSpot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        driver.setMode(c.mode);
        driver.setScanCount(c.scanCount);
        EXPECT_EQ(driver.getMode(), c.expectedMode);
        EXPECT_EQ(defaults.stringForKey("mode"), c.expectedMode);
        EXPECT_EQ(I1Simulator::shared().option("MeasurementMode"), c.sdkMode);
    }
    // The loop ends in Emission, and this is the colour space option it leaves behind.
    EXPECT_EQ(I1Simulator::shared().option("ColorSpaceDescription.Type"), "RGB");
    driver.setIlluminant("D50");
    driver.setObserver(10);
    EXPECT_EQ(I1Simulator::shared().option("Colorimetric.Illumination"), "D50");
    EXPECT_EQ(I1Simulator::shared().option("Colorimetric.Observer"), "TenDegree");
    // Selected before the scan mode is set, so that setting the mode passes the ruler's
    // recognition option to the device.
    driver.setZebraRulerSelected(true);
    EXPECT_EQ(defaults.integerForKey("zebraRulerSelected"), 1);
    driver.setMode("Reflectance Scan");
    EXPECT_EQ(I1Simulator::shared().option("RecognitionKey"), "RecognitionPosition");

    // An option the device refuses shows the alert and keeps the setting.
    I1Simulator::shared().queueStatus("I1_SetOption Colorimetric.Illumination", 52);
    driver.setIlluminant("D65");
    EXPECT_EQ(driver.getIlluminant(), "D65");
    ASSERT_EQ(alerts.titles(), std::vector<std::string>{"i1 Error"});
    EXPECT_EQ(driver.getModeList(),
              (std::vector<std::string>{"Emission", "Reflectance Spot", "Reflectance Scan",
                                        "UV Reflectance Spot", "UV Reflectance Scan"}));
}

TEST_F(i1SpectroTest, WhiteTileCheck)
{
    // Single-precision readings; the 1994 difference of L alone is the L difference.
    struct Case { float first; int failing; int result; const char* report; };
    // The other nine readings are 0, so the first value is itself the largest difference. Up to
    // 0.1 the report is good, 0.15 still passes with a weaker report, and 0.16 fails. The limit is
    // inclusive in single precision: 0.15f widened to double is about 0.150000006 and would fail
    // against a double 0.15.
    const Case cases[] = {
        {0.15f, -1, 0, "i1 is calibrated, with not soo much quality. White Tile verified with "
                       "a maximum delta of 0.150 (Max. 0.15)"},
        {0.1f, -1, 0, "i1 has been correctly calibrated. White Tile verified with a maximum "
                      "delta of 0.100 (Max. 0.15)"},
        {0.16f, -1, -1, "White Tile test failed with a delta of 0.160 (Max. 0.15)"},
        // A failed first reading is left out: the others agree.
        {50.0f, 0, 0, "i1 has been correctly calibrated. White Tile verified with a maximum "
                      "delta of 0.000 (Max. 0.15)"},
    };
    driver.setScanCount(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // The check takes ten readings of the tile, so ten are queued: this one and nine more.
        I1Simulator::shared().queueReading({sample(c.first, 0, 0)});
        for (int i = 1; i < 10; ++i)
            I1Simulator::shared().queueReading({sample(0, 0, 0)});
        // The first colour call meets this error, so the 50 is never compared. Had it been
        // counted, the difference of 50 would have failed the check.
        if (c.failing == 0)
            I1Simulator::shared().queueStatus("I1_GetTriStimulus", 5);
        EXPECT_EQ(driver.calibrateCheckingWhite(true), c.result);
        EXPECT_EQ(driver.stringErr(), c.report);
        // The check reads single spots, yet the strip mode and the count of 4 set before the loop
        // must be back when it ends, whether it passed or failed.
        EXPECT_EQ(driver.getMode(), "Reflectance Scan");
        EXPECT_EQ(driver.getScanCount(), 4);
    }
    // Without the white-tile check, a calibration the device refuses returns the device's own
    // status.
    I1Simulator::shared().queueStatus("I1_Calibrate", 54);
    EXPECT_EQ(driver.calibrate(), 54);
}

TEST_F(i1SpectroTest, CalibrationMessage)
{
    struct Case { const char* seconds; const char* message; bool calibrated; };
    // A minute or less left counts as expired, so 60 seconds already asks for a calibration. Above
    // that, whole minutes are shown: 61 / 60 gives 1 and 3600 / 60 gives 60.
    const Case cases[] = {
        {"60", "Warning: The device needs to be calibrated.", false},
        {"61", "Calibration will expire in 1 minutes", true},
        {"3600", "Calibration will expire in 60 minutes", true},
    };
    for (const Case& c : cases) {
        I1Simulator::shared().setOption("TimeUntilCalibrationExpire", c.seconds);
        EXPECT_EQ(driver.calibrationMessage(), c.message);
        EXPECT_EQ(driver.isCalibrated(), c.calibrated);
    }
}

TEST_F(i1SpectroTest, DeviceEventsRunOnTheMainThread)
{
    PostedNotifications posted({"spectroMeasureFinished", "changePopupAction"});
    std::thread::id deliveredOn;
    // This second observer notes the thread it is called on. It refers to a local variable, and
    // the default centre outlives the test, so it has to be removed before the test returns.
    const int id = NotificationCenter::defaultCenter().addObserver(
        "spectroMeasureFinished", nullptr,
        [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });

    // Nothing runs on the simulator's thread: the work waits for the main thread.
    I1Simulator::shared().pressButton();
    // Waits until the simulator has raised its event. Without this, the empty list below could
    // mean merely that the event had not come yet.
    I1Simulator::shared().waitForEvents();
    EXPECT_TRUE(posted.posted.empty());
    // Runs the waiting work on the calling thread, which is the test's own; the thread noted above
    // is compared with it.
    dispatcher.runPending();
    EXPECT_EQ(posted.count("spectroMeasureFinished"), 1u);
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    NotificationCenter::defaultCenter().removeObserver(id);

    // 67 only refreshes the state.
    I1Simulator::shared().detach(false);
    // The device is gone and 67 is the event raised for it: the driver sees that it is no longer
    // connected but posts no changePopupAction, so the total stays at 1.
    I1Simulator::shared().fireEvent(67);
    deliverEvents();
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(posted.posted.size(), 1u);

    // Plugging in and unplugging each post one changePopupAction, which makes the 2 at the end.
    I1Simulator::shared().attach();
    deliverEvents();
    EXPECT_TRUE(driver.isConnected());
    I1Simulator::shared().detach();
    deliverEvents();
    EXPECT_FALSE(driver.isConnected());
    EXPECT_EQ(posted.count("changePopupAction"), 2u);
}
