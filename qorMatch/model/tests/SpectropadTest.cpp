// SpectropadTest.cpp (qormatch_model tests)
// The Spectropad driver on the simulated library: arming commands, spot replies and their
// faults, strips through the target record, re-arming, the working folder and closing.

#include "DeviceTestSupport.h"

#include "SerialQueue.h"
#include "Spectropad.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <sstream>
#include <thread>

namespace {

// Exercises the Spectropad driver against a simulated instrument library shared by the whole
// process. The driver runs its measuring loop on a worker queue: it arms the instrument, waits for
// a spot reply or a strip, hands the result or an error to the main thread, and arms again. Tests
// therefore store settings before the driver is created, wait until measuring has begun, queue a
// reading, and run the main-thread dispatcher before looking at notifications or alerts. Resetting
// the driver must come before resetting the simulator or leaving the fixture, as the worker uses
// both.
class SpectropadTest : public DeviceTest
{
protected:
    void TearDown() override
    {
        // The worker ends before the fixture's services go away.
        driver.reset();
        // Runs what the worker handed over before it ended, while the services those tasks use
        // still exist.
        dispatcher.runPending();
        DeviceTest::TearDown();
    }

    // The driver is created here and not in the fixture's setup, so settings stored by a test
    // beforehand are the ones it starts with. Returning only once measuring has begun lets a test
    // queue a reading straight away. A failed ASSERT leaves only this helper, not the calling
    // test.
    void connect()
    {
        driver = std::make_unique<Spectropad>();
        SpectropadSimulator::shared().attach();
        ASSERT_TRUE(driver->connect());
        ASSERT_TRUE(SpectropadSimulator::shared().waitUntilMeasuring(5));
    }

    // Waits until the measuring loop has ended.
    void waitForLoopEnd() { driver->syncQueue()->waitUntilAllOperationsAreFinished(); }

    // Waits until measuring has started count times.
    bool waitForMeasuring(int count)
    {
        // The count alone is not enough: it may include a loop that has already ended, so the
        // instrument must also be measuring at this moment. The sleeps add up to 5 s (500 times 10
        // ms) before it gives up.
        for (int i = 0; i < 500; ++i) {
            if (SpectropadSimulator::shared().measuringCount() >= count
                && SpectropadSimulator::shared().waitUntilMeasuring(0.01))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Matches the whole command including its carriage return, among those logged since the last
    // clearLogs or reset.
    static bool sent(const std::string& command)
    {
        const std::vector<std::string> commands = SpectropadSimulator::shared().commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    std::unique_ptr<Spectropad> driver;
};

// A printed spot reply: label, L, a, b, "SPECTRAL" and 38 values from 380 nm.
std::string spotReply(double L, double a, double b, int values = 38)
{
    // With the defaults, spotReply(50, 10, -20) gives "LAB 50 10 -20 SPECTRAL 0.01 0.02" and so on
    // up to 0.38, so the value at index i is (i + 1) / 100 and a shifted spectrum shows up at
    // once.
    std::ostringstream text;
    text << "LAB " << L << " " << a << " " << b << " SPECTRAL";
    for (int i = 0; i < values; ++i)
        text << " " << 0.01 * (i + 1);
    // The space before the carriage return makes the return an item of its own when the reply is
    // split at spaces. That is how 37 values come to 39 items: "SPECTRAL", the values and the
    // return.
    text << " \r";
    return text.str();
}

int32_t intAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    int32_t value;
    // The bounds check is made on the last byte of the value and the pointer then steps back to
    // the first: offset 32 checks byte 35 and copies bytes 32 to 35. A record that is too short
    // throws instead of being read past its end. Copying also avoids reading an int through an
    // address that may not be aligned for one.
    std::memcpy(&value, &bytes.at(offset + 3) - 3, sizeof value);
    return value;
}

double doubleAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    double value;
    // As in intAt, with eight bytes: offset 56 checks byte 63 and copies 56 to 63.
    std::memcpy(&value, &bytes.at(offset + 7) - 7, sizeof value);
    return value;
}

} // namespace

TEST_F(SpectropadTest, SpotArmingFollowsTheSettings)
{
    // Each row pairs stored settings with the commands they must give: the illuminant decides V17,
    // the observer V18 (0 for 2 degrees, 1 for 10) and the UV mode picks M2 in place of M0.
    struct Case { const char* illuminant; int observer; const char* mode;
                  const char* v17; const char* v18; const char* spotMode; };
    const Case cases[] = {
        {"D65", 2, "Reflectance Spot", "V17=2\r", "V18=0\r", "SPOTMODE=M0\r"},
        {"A", 10, "UV Reflectance Spot", "V17=0\r", "V18=1\r", "SPOTMODE=M2\r"},
        {"C", 2, "Reflectance Spot", "V17=1\r", "V18=0\r", "SPOTMODE=M0\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.illuminant);
        // The previous case's worker is ended before the simulator is reset, or it could still log
        // commands into the new case.
        driver.reset();
        SpectropadSimulator::shared().reset();
        defaults.setObject("illuminant", std::string(c.illuminant));
        defaults.setObject("observer", int64_t(c.observer));
        defaults.setObject("mode", std::string(c.mode));
        connect();
        const std::vector<std::string> expected = {"SCREEN_HOME\r", "AUTOPRINT=LAB,SPECTRAL\r",
                                                   c.v17, c.v18, c.spotMode};
        // Compares the complete log, so a missing, additional or reordered command fails as well.
        EXPECT_EQ(SpectropadSimulator::shared().commands(), expected);
    }
}

TEST_F(SpectropadTest, SpotReadingIsPostedOnTheMainThread)
{
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    SpectropadSimulator::shared().queueReply(spotReply(50, 10, -20));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    const Notification& n = posted.posted[0];
    EXPECT_EQ(n.sender, driver.get());
    // One patch is four floats, 16 bytes; its spectrum has 81 floats, 324 bytes, although the
    // instrument delivers only 38 values.
    EXPECT_EQ(n.userInfo.at("outColors").size(), 16u);
    EXPECT_EQ(n.userInfo.at("outSpectrum").size(), 324u);
    EXPECT_EQ(n.userInfo.at("scanCount"), "1");
    const std::vector<float> color = floatsOf(n, "outColors");
    EXPECT_FLOAT_EQ(color[0], 0.5f);
    // a and b are shifted by 128 and divided by 255, while L is divided by 100: a = 10 gives 138 /
    // 255 and b = -20 gives 108 / 255.
    EXPECT_FLOAT_EQ(color[1], float(138.0 / 255));
    EXPECT_FLOAT_EQ(color[2], float(108.0 / 255));
    const std::vector<float> spectrum = floatsOf(n, "outSpectrum");
    EXPECT_FLOAT_EQ(spectrum[0], 0.01f);
    EXPECT_FLOAT_EQ(spectrum[37], 0.38f);
    // Index 37 holds the last delivered value, 0.38; the places after it are filled with zero.
    EXPECT_EQ(spectrum[38], 0.0f);

    // The loop waits for the next one.
    SpectropadSimulator::shared().queueReply(spotReply(60, 0, 0));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 2));
}

// A reply of nothing but zeros is no reading: nothing is posted, the user is told, and the
// loop waits for the next spot.
TEST_F(SpectropadTest, ReplyOfZerosIsNoReading)
{
    // Zero is spelled in three ways, so the driver has to judge the numbers and not the text.
    std::string zeros = "LAB 0 0.000 -0 SPECTRAL";
    for (int i = 0; i < 38; ++i)
        zeros += " 0";
    zeros += " \r";
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    SpectropadSimulator::shared().queueReply(zeros);
    // Queued right behind the empty reply, this good one proves that the loop went on without a
    // re-arm. As the first notification carries its L of 60, the zeros were not posted.
    SpectropadSimulator::shared().queueReply(spotReply(60, 0, 0));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    EXPECT_FLOAT_EQ(floatsOf(posted.posted[0], "outColors")[0], 0.6f);
    const std::string text = "Spectropad could not read the spot: its reply holds no value.";
    EXPECT_TRUE(lines.contains(text));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Spectropad Error");
    EXPECT_EQ(alerts.shown[0].text, text);
}

TEST_F(SpectropadTest, RepliesThatDoNotParseEndTheLoop)
{
    // Each reply breaks one rule of the format. In the third, substr(18) drops "LAB 1 1 1
    // SPECTRAL", which is 18 characters long, and keeps the 38 values, so only the missing b is
    // wrong. The fourth has 3000 characters and passes the limit of 2048 without an end.
    const std::string cases[] = {
        "LAB 50 0 0 0.1 0.2 0.3\r",                         // no "SPECTRAL"
        spotReply(50, 0, 0, 37),                            // 39 spectral items
        "LAB 50 0 SPECTRAL" + spotReply(1, 1, 1).substr(18), // 4 Lab items
        std::string(3000, '1'),                             // no carriage return
    };
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const std::string& reply : cases) {
        SCOPED_TRACE(reply.substr(0, 40));
        SpectropadSimulator::shared().queueReply(reply);
        waitForLoopEnd();
        // Delivers whatever the ended loop handed over, so a reading posted by mistake would be
        // counted below.
        dispatcher.runPending();
        EXPECT_EQ(posted.posted.size(), 0u);
        // The instrument stays open for the next re-arm.
        EXPECT_TRUE(SpectropadSimulator::shared().isOpen());
        // Unlike a reply of zeros, a reply that does not parse ends the loop, so each case needs a
        // new one before the next reply can be read.
        driver->prepareForMeasure();
        ASSERT_TRUE(SpectropadSimulator::shared().waitUntilMeasuring(5));
    }
    EXPECT_TRUE(lines.contains("Reply longer than 2048 characters"));
}

TEST_F(SpectropadTest, ReArmEndsTheWaitingLoopAndUsesTheNewSettings)
{
    connect();
    ASSERT_EQ(SpectropadSimulator::shared().measuringCount(), 1);
    driver->setIlluminant("A");
    driver->setObserver(10);
    // Settings alone do not re-arm.
    EXPECT_EQ(SpectropadSimulator::shared().measuringCount(), 1);
    // Drops the commands of the first arming, so the two checks below can be met only by those of
    // the re-arm.
    SpectropadSimulator::shared().clearLogs();
    driver->prepareForMeasure();
    ASSERT_TRUE(waitForMeasuring(2));
    EXPECT_TRUE(sent("V17=0\r"));
    EXPECT_TRUE(sent("V18=1\r"));
    // The replaced loop must have left the queue; at most the new one is still on it.
    EXPECT_LE(driver->syncQueue()->operationCount(), 1u);

    // Quick re-arms in a row leave exactly one loop waiting.
    for (int i = 0; i < 5; ++i)
        driver->prepareForMeasure();
    // Asks for a third start and not for a seventh, because a re-arm overtaken by the next one
    // need not get as far as measuring.
    ASSERT_TRUE(waitForMeasuring(3));
    PostedNotifications posted({"spectroMeasureFinished"});
    SpectropadSimulator::shared().queueReply(spotReply(50, 0, 0));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    // One operation is left after the reading: the loop that goes on waiting. Leftover loops from
    // the quick re-arms would raise the count.
    EXPECT_EQ(driver->syncQueue()->operationCount(), 1u);
}

TEST_F(SpectropadTest, PatchSizeRules)
{
    connect();
    // One below the smallest size allowed. The refusal raises an alert and leaves the size at 12.
    driver->setPatchSize(11);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Spectropad Error");
    EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 12 mm or bigger.");
    EXPECT_EQ(driver->getPatchSize(), 12);

    PostedNotifications posted({"updateStripPatchSize"});
    driver->setPatchSize(12);
    driver->setScanCount(4);
    // Four patches of 12 mm make a strip of 48 mm. The scan count above 1 also turned the mode
    // from spot to scan, and the two setters posted one update each.
    EXPECT_EQ(driver->getStripSize(), 48);
    EXPECT_EQ(driver->getMode(), "Reflectance Scan");
    EXPECT_EQ(posted.count("updateStripPatchSize"), 2u);
    // Not re-armed: the spot loop still waits and no chart was parsed.
    EXPECT_EQ(SpectropadSimulator::shared().parseCount(), 0);

    // A stored patch size that is too small refuses a new scan count.
    driver.reset();
    // A stored size is taken as it is when the driver is created, so the limit has to be checked
    // again when a scan count is set.
    defaults.setObject("patchSize", int64_t(11));
    Spectropad small;
    alerts.shown.clear();
    small.setScanCount(3);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(small.getScanCount(), 0);

    // The strip of 256 patches must fit the strip size, typed in or stored.
    const int widest = INT_MAX / 256;
    alerts.shown.clear();
    // INT_MAX / 256 is 8388607. One more would give 256 * 8388608 = 2147483648, just past INT_MAX,
    // so the size is refused before the strip size can overflow.
    small.setPatchSize(widest + 1);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 8388607 mm or smaller.");
    EXPECT_EQ(small.getPatchSize(), 11);
    small.setPatchSize(widest);
    small.setScanCount(256);
    // The widest size at the highest count gives 2147483392, which still fits an int.
    EXPECT_EQ(small.getStripSize(), 256 * widest);
    // A stored size does not pass through setPatchSize, so here it is the scan count that has to
    // be refused to keep the product in range.
    defaults.setObject("patchSize", int64_t(INT_MAX));
    Spectropad wide;
    alerts.shown.clear();
    wide.setScanCount(256);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(wide.getScanCount(), 0);
}

TEST_F(SpectropadTest, StripReadingGoesThroughTheTargetRecord)
{
    // All four settings are stored before connecting, because the target record is filled from
    // them when the loop arms.
    defaults.setObject("scanCount", int64_t(4));
    defaults.setObject("mode", std::string("UV Reflectance Scan"));
    defaults.setObject("illuminant", std::string("D50"));
    defaults.setObject("observer", int64_t(10));
    connect();
    EXPECT_EQ(SpectropadSimulator::shared().parseCount(), 1);
    const std::vector<unsigned char> target = SpectropadSimulator::shared().targetBytes();
    // The record is checked as raw bytes at fixed offsets, so a change to the size, order or
    // padding of its members fails here. The int at 48 ends at 52 and the double starts at 56,
    // leaving four bytes of padding.
    ASSERT_EQ(target.size(), 6824u);
    EXPECT_EQ(intAt(target, 32), 4);
    EXPECT_EQ(intAt(target, 36), 1);
    EXPECT_EQ(intAt(target, 40), 4);
    EXPECT_EQ(intAt(target, 44), 1);
    EXPECT_EQ(intAt(target, 48), 1);
    // Equal to four patches of 12 mm, the strip size that PatchSizeRules gets for the same count.
    EXPECT_EQ(doubleAt(target, 56), 48.0);
    EXPECT_EQ(intAt(target, 1044), 3);
    EXPECT_EQ(intAt(target, 1048), 1);
    EXPECT_EQ(intAt(target, 6652), 2);

    std::vector<SpectropadPatch> patches(4);
    for (int i = 0; i < 4; ++i) {
        // Every patch gets values of its own: patch i has L = 10 * (i + 1), a = i, b = -i and the
        // spectral value i + j / 100 at index j, so a mixed-up patch or index gives a wrong
        // number.
        patches[size_t(i)] = {10.0 * (i + 1), 1.0 * i, -1.0 * i, {}};
        for (int j = 0; j < 38; ++j)
            patches[size_t(i)].spectrum.push_back(i + j / 100.0);
    }
    PostedNotifications posted({"spectroMeasureFinished"});
    SpectropadSimulator::shared().queueLine(patches);
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    const Notification& n = posted.posted[0];
    // The buffers have a fixed size for 256 patches whatever the scan count: 256 * 4 floats are
    // 4096 bytes and 256 * 81 floats are 82944. Readers need scanCount to know how many patches
    // are filled.
    EXPECT_EQ(n.userInfo.at("outColors").size(), 4096u);
    EXPECT_EQ(n.userInfo.at("outSpectrum").size(), 82944u);
    EXPECT_EQ(n.userInfo.at("scanCount"), "4");
    const std::vector<float> colors = floatsOf(n, "outColors");
    const std::vector<float> spectra = floatsOf(n, "outSpectrum");
    // Colours lie four floats apart. The patch at index 3 has L = 40, a = 3 and b = -3, which
    // gives 0.4, 131 / 255 and 125 / 255.
    EXPECT_FLOAT_EQ(colors[3 * 4 + 0], 0.4f);
    EXPECT_FLOAT_EQ(colors[3 * 4 + 1], float(131.0 / 255));
    EXPECT_FLOAT_EQ(colors[3 * 4 + 2], float(125.0 / 255));
    EXPECT_FLOAT_EQ(spectra[2 * 81 + 0], 2.0f);
    // Spectra lie 81 floats apart; index 37 of the patch at index 2 is 2 + 0.37.
    EXPECT_FLOAT_EQ(spectra[2 * 81 + 37], 2.37f);
    EXPECT_EQ(spectra[2 * 81 + 38], 0.0f);
    // The first place after the four patches read is still zero.
    EXPECT_EQ(colors[4 * 4], 0.0f);

    // The chart is parsed again before the next strip.
    ASSERT_TRUE(waitForMeasuring(2));
    EXPECT_EQ(SpectropadSimulator::shared().parseCount(), 2);
}

TEST_F(SpectropadTest, MissingChartEndsTheStripLoopAndCloses)
{
    defaults.setObject("scanCount", int64_t(4));
    defaults.setObject("mode", std::string("Reflectance Scan"));
    Spectropad::setChartPath(folder + "/missing.tdef");
    // The connect helper is not used because it waits for measuring to begin, which does not
    // happen without a chart.
    driver = std::make_unique<Spectropad>();
    SpectropadSimulator::shared().attach();
    ASSERT_TRUE(driver->connect());
    waitForLoopEnd();
    // The failed attempt is counted too, and it is not repeated.
    EXPECT_EQ(SpectropadSimulator::shared().parseCount(), 1);
    EXPECT_EQ(SpectropadSimulator::shared().commands().back(), "SCREEN_HOME\r");
    // A chart that cannot be parsed closes the instrument, whereas a spot reply that cannot be
    // parsed leaves it open.
    EXPECT_FALSE(SpectropadSimulator::shared().isOpen());
}

TEST_F(SpectropadTest, CalibrationCodeDoesNotStopTheSpotLoop)
{
    // Set before connecting, as the code is reported while the driver arms. It is only logged: the
    // spot below is still posted, with the driver remaining uncalibrated.
    SpectropadSimulator::shared().setCalibration(false, 7);
    connect();
    EXPECT_TRUE(lines.contains("Calibrating Error Code: 7"));
    PostedNotifications posted({"spectroMeasureFinished"});
    SpectropadSimulator::shared().queueReply(spotReply(50, 0, 0));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    EXPECT_FALSE(driver->isCalibrated());
}

TEST_F(SpectropadTest, WorkingFolderIsPrivate)
{
    connect();
    const std::string expected = folder + "/run/qormatch/";
    EXPECT_EQ(SpectropadSimulator::shared().spectroPath(), expected);
    struct stat info;
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type; 0700 leaves access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Without a runtime folder, the cache folder; a folder others may enter is closed first.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ASSERT_EQ(mkdir((folder + "/cache").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/cache/qormatch").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/cache/qormatch/tmp").c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the process umask, so chmod is needed to make the
    // folder really open to others before the driver tightens it.
    ASSERT_EQ(chmod((folder + "/cache/qormatch/tmp").c_str(), 0777), 0);
    EXPECT_EQ(Spectropad::workingFolder(), folder + "/cache/qormatch/tmp/");
    ASSERT_EQ(stat((folder + "/cache/qormatch/tmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(SpectropadTest, QuittingHomesTheScreenAndCloses)
{
    connect();
    SpectropadSimulator::shared().clearLogs();
    driver->disconnect();
    // With the loop ended before the notification is posted, the worker can add no command behind
    // the last one checked below.
    waitForLoopEnd();
    NotificationCenter::defaultCenter().post({"closeConnection", nullptr, {}});
    const std::vector<std::string> commands = SpectropadSimulator::shared().commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "SCREEN_HOME\r");
    const std::vector<std::string> calls = SpectropadSimulator::shared().calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Spectro_Close"), calls.end());
    EXPECT_FALSE(SpectropadSimulator::shared().isOpen());
    EXPECT_TRUE(lines.contains("Spectro_Close executed"));
}

TEST_F(SpectropadTest, NoInstrumentNoConnection)
{
    // The simulator is not attached, which is why the driver is built here instead of through the
    // connect helper.
    driver = std::make_unique<Spectropad>();
    EXPECT_FALSE(driver->connect());
    EXPECT_TRUE(lines.contains("No Instrument connected!"));
    instruments::selectSpectropadBackend("none");
    EXPECT_FALSE(driver->connect());
}

// A strip the library gave back with a patch holding no value (left out or all zeros) is no
// reading: nothing is posted and the user is told which patch; the next good strip is read.
TEST_F(SpectropadTest, StripWithAPatchWithoutValuesIsNoReading)
{
    defaults.setObject("scanCount", int64_t(3));
    defaults.setObject("mode", std::string("Reflectance Scan"));
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    // A patch that counts as read: a and b are zero, but L and the spectrum are not. Only a patch
    // with no value other than zero is refused.
    auto good = [](double L) {
        SpectropadPatch p{L, 0, 0, {}};
        p.spectrum.assign(38, 0.5);
        return p;
    };
    struct Case { const char* name; std::vector<SpectropadPatch> patches; const char* text; };
    const Case cases[] = {
        {"patch left out", {good(40), good(50)},
         "Spectropad could not read patch 3 of the strip: it holds no value."},
        {"patch of zeros", {good(40), SpectropadPatch{}, good(60)},
         "Spectropad could not read patch 2 of the strip: it holds no value."},
    };
    // Connecting has already started measuring once, so the first faulty strip is followed by
    // start 2 and the second by start 3.
    int armed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        SpectropadSimulator::shared().queueLine(c.patches);
        // The next start shows that the faulty strip has been dealt with; only then does an empty
        // list of notifications mean anything. The error text names the patch counting from 1, so
        // two patches out of three give "patch 3".
        ASSERT_TRUE(waitForMeasuring(++armed));
        dispatcher.runPending();
        EXPECT_EQ(posted.count("spectroMeasureFinished"), 0u);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Spectropad Error");
        EXPECT_EQ(alerts.shown[0].text, c.text);
        EXPECT_TRUE(lines.contains(c.text));
    }
    SpectropadSimulator::shared().queueLine({good(40), good(50), good(60)});
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    // Index 8 is the L of the third patch, 2 * 4 floats in: 60 / 100.
    EXPECT_FLOAT_EQ(floatsOf(posted.posted[0], "outColors")[8], 0.6f);
}

// Unplugged while it waits for a strip, the library gives back lines without values at once:
// none is posted and the user is told once.
TEST_F(SpectropadTest, UnpluggedWhileWaitingForAStripPostsNothing)
{
    defaults.setObject("scanCount", int64_t(3));
    defaults.setObject("mode", std::string("Reflectance Scan"));
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    // Pulled while the loop is already waiting, so the call returns lines without values instead
    // of the connection being refused.
    SpectropadSimulator::shared().detach();
    // A few rounds of the loop, each arming the chart again.
    for (int i = 0; i < 500 && SpectropadSimulator::shared().parseCount() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One parse belongs to the first arming, so at least three more rounds have run. That is
    // enough for a repeated alert to show.
    ASSERT_GE(SpectropadSimulator::shared().parseCount(), 4);
    // The worker goes on handing over work while this runs, so the dispatcher is emptied several
    // times and not once.
    for (int i = 0; i < 20; ++i) {
        dispatcher.waitForWork(0.01);
        dispatcher.runPending();
    }
    EXPECT_EQ(posted.count("spectroMeasureFinished"), 0u);
    // One alert for many empty rounds. Its text names the strip and no patch, because the whole
    // line is empty.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, "Spectropad could not read the strip: it holds no value.");
}

// A call the scenario makes fail leaves its reading no reading: nothing is posted, the user is
// told why, and once the call works again the next reading is posted.
TEST_F(SpectropadTest, FailingCallOfTheScenarioIsNoReading)
{
    SpectropadPatch good{40, 0, 0, {}};
    good.spectrum.assign(38, 0.5);
    struct Case { const char* call; int scanCount; const char* text; };
    const Case cases[] = {
        {"Spectro_Measure", 1,
         "Spectropad could not read the spot: the instrument reported error 41."},
        {"Spectro_GetChar", 1,
         "Spectropad could not read the spot: the instrument reported error 41."},
        {"Spectro_MeasureLine", 3,
         "Spectropad could not read the strip: the instrument reported error 41."},
    };
    // The expected texts spell the code out, so a changed constant stops the build here and not in
    // a puzzling text comparison.
    static_assert(SpectropadSimulator::kFailedCallError == 41, "the code the texts name");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Same order as in the arming test: worker first, then simulator. The scenario is loaded
        // after the reset, which would otherwise discard it, and before connecting.
        driver.reset();
        SpectropadSimulator::shared().reset();
        alerts.shown.clear();
        defaults.setObject("scanCount", int64_t(c.scanCount));
        defaults.setObject("mode", std::string(c.scanCount > 1 ? "Reflectance Scan"
                                                               : "Reflectance Spot"));
        std::string error;
        ASSERT_TRUE(SpectropadSimulator::shared().loadScenario(
            std::string(R"({"spectropad": {"failing": [")") + c.call + R"("]}})", error))
            << error;
        connect();
        PostedNotifications posted({"spectroMeasureFinished"});
        auto queueReading = [&] {
            // The queued reading has to fit the armed mode: a line of three patches for the strip
            // loop, a printed reply for the spot loop.
            if (c.scanCount > 1)
                SpectropadSimulator::shared().queueLine({good, good, good});
            else
                SpectropadSimulator::shared().queueReply(spotReply(40, 0, 0));
        };
        queueReading();
        // A second start means the failed call did not end the loop, so no re-arm is needed before
        // the next reading.
        ASSERT_TRUE(waitForMeasuring(2));
        dispatcher.runPending();
        EXPECT_EQ(posted.count("spectroMeasureFinished"), 0u);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Spectropad Error");
        EXPECT_EQ(alerts.shown[0].text, c.text);
        EXPECT_TRUE(lines.contains(c.text));

        // Lifts the failure while the same loop keeps running; driver and simulator are not set up
        // again.
        SpectropadSimulator::shared().setFailing(c.call, false);
        queueReading();
        ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
        // Both queued readings carry L = 40, so 0.4 is right whichever of them is read.
        EXPECT_FLOAT_EQ(floatsOf(posted.posted[0], "outColors")[0], 0.4f);
        // The count is unchanged, so the good reading raised no further alert.
        EXPECT_EQ(alerts.shown.size(), 1u);
    }
}
