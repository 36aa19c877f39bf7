// ProbeSpectropadDeviceTest.cpp (qormatch_model tests)
// Outside checks of the Spectropad driver and its serial queue: the reply cap at its boundary,
// replies that never end, the settings copy a loop works with, strips beyond the buffers, the
// driver going away with work in flight, the working folder and the instrument's code tables.

#include "ProbeDeviceSupport.h"

#include "SerialQueue.h"
#include "Spectropad.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace {

// A printed spot reply: label, L, a, b, "SPECTRAL", the values and " \r".
std::string reply(const std::string& label, int values, double first = 0.01)
{
    std::ostringstream text;
    text << label << " 50 10 -20 SPECTRAL";
    for (int i = 0; i < values; ++i)
        text << " " << first * (i + 1);
    text << " \r";
    return text.str();
}

// A well-formed reply of exactly size characters (the label takes up the slack).
std::string replyOfSize(size_t size)
{
    const std::string core = reply("", 38);
    return std::string(size - core.size(), 'X') + core;
}

int32_t intAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    int32_t value = 0;
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

double doubleAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    double value = 0;
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

class ProbeSpectropad : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        noteChildFolder(folder);
        Logger::setShared(&counted);
    }

    void TearDown() override
    {
        driver.reset();
        dispatcher.runPending();
        DeviceTest::TearDown();
    }

    SpectropadSimulator& sim() { return SpectropadSimulator::shared(); }

    void connect()
    {
        driver = std::make_unique<Spectropad>();
        sim().attach();
        ASSERT_TRUE(driver->connect());
        ASSERT_TRUE(sim().waitUntilMeasuring(5));
    }

    bool waitForMeasuring(int count)
    {
        for (int i = 0; i < 500; ++i) {
            if (sim().measuringCount() >= count && sim().waitUntilMeasuring(0.01))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // For bodies that run in a child: no assertion, just the answer.
    bool tryConnect()
    {
        driver = std::make_unique<Spectropad>();
        sim().attach();
        return driver->connect() && sim().waitUntilMeasuring(5);
    }

    bool sent(const std::string& command)
    {
        const std::vector<std::string> commands = sim().commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    static std::vector<SpectropadPatch> patches(int count)
    {
        std::vector<SpectropadPatch> list(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            list[size_t(i)] = {double(i % 100), 1.0, -1.0, {}};
            // 380 to 790 nm: the values beyond 750 nm must not be read.
            for (int j = 0; j < 42; ++j)
                list[size_t(i)].spectrum.push_back(j < 38 ? 0.5 : 9.0);
        }
        return list;
    }

    void useStripSettings(int scanCount)
    {
        defaults.setObject("scanCount", int64_t(scanCount));
        defaults.setObject("mode", std::string("Reflectance Scan"));
        defaults.setObject("illuminant", std::string("D65"));
        defaults.setObject("observer", int64_t(2));
    }

    CountingLogger counted;
    std::unique_ptr<Spectropad> driver;
};

} // namespace

// 2,048 characters with the carriage return are one reply; one more ends the loop unposted.
TEST_F(ProbeSpectropad, ReplyCapAtItsBoundary)
{
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    ASSERT_EQ(replyOfSize(2048).size(), 2048u);
    sim().queueReply(replyOfSize(2048));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    const std::vector<float> color = floatsOf(posted.posted[0], "outColors");
    EXPECT_FLOAT_EQ(color[0], 0.5f);
    EXPECT_FLOAT_EQ(color[1], float(138.0 / 255));

    ASSERT_TRUE(waitForMeasuring(2));
    sim().queueReply(replyOfSize(2049));
    driver->syncQueue()->waitUntilAllOperationsAreFinished();
    dispatcher.runPending();
    EXPECT_EQ(posted.posted.size(), 1u);
    EXPECT_TRUE(sim().isOpen());
}

// More reply shapes: which end the loop unposted, and which are read.
TEST_F(ProbeSpectropad, ReplyShapes)
{
    std::string threeParts = reply("LAB", 38);
    threeParts.insert(threeParts.size() - 1, "SPECTRAL 1 ");
    const std::string refused[] = {
        threeParts,                                                             // 3 parts
        reply("LAB 1", 38),                                                     // 6 Lab items
        reply("LAB ", 38),                                                      // empty item
        "\r",                                                                   // empty reply
        std::string(2047, ' ') + "\r",                                          // only blanks
    };
    connect();
    PostedNotifications posted({"spectroMeasureFinished"});
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        sim().queueReply(text);
        driver->syncQueue()->waitUntilAllOperationsAreFinished();
        dispatcher.runPending();
        EXPECT_EQ(posted.posted.size(), 0u);
        driver->prepareForMeasure();
        ASSERT_TRUE(sim().waitUntilMeasuring(5));
    }

    // More spectral values than 38 are fine: only 380 to 750 nm are taken.
    sim().queueReply(reply("LAB", 81));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    const std::vector<float> spectrum = floatsOf(posted.posted[0], "outSpectrum");
    ASSERT_EQ(spectrum.size(), 81u);
    EXPECT_FLOAT_EQ(spectrum[37], 0.38f);
    for (size_t i = 38; i < 81; ++i)
        EXPECT_EQ(spectrum[i], 0.0f) << i;
}

// A reply that never brings its carriage return: a re-arm, a disconnect and the driver's end
// each stop the reading instead of waiting for ever.
TEST_F(ProbeSpectropad, ReplyWithoutCarriageReturnIsCancelled)
{
    auto body = [&] {
        if (!tryConnect())
            std::_Exit(19);
        PostedNotifications posted({"spectroMeasureFinished"});
        sim().queueReply("LAB 50 10 -20 SPECTRAL 0.1 0.2");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int before = sim().measuringCount();
        driver->prepareForMeasure();
        if (!waitForMeasuring(before + 1))
            std::_Exit(20);
        sim().queueReply(reply("LAB", 38));
        if (!waitForPosts(posted, "spectroMeasureFinished", 1))
            std::_Exit(21);

        sim().queueReply("LAB 50");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        driver->disconnect();
        driver->syncQueue()->waitUntilAllOperationsAreFinished();

        const int armed = sim().measuringCount();
        driver->prepareForMeasure();
        if (!waitForMeasuring(armed + 1))
            std::_Exit(22);
        sim().queueReply("LAB");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        driver.reset();
        dispatcher.runPending();
    };
    PROBE_EXPECT_CLEAN_EXIT(30, folder, body());
}

// A loop works with the settings of its re-arm: later changes wait for the next re-arm, also
// across the strips of one loop.
TEST_F(ProbeSpectropad, LoopKeepsTheSettingsOfItsReArm)
{
    useStripSettings(4);
    connect();
    ASSERT_EQ(driver->getMode(), "Reflectance Scan");
    PostedNotifications posted({"spectroMeasureFinished"});
    sim().queueLine(patches(4));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    EXPECT_EQ(posted.posted[0].userInfo.at("scanCount"), "4");

    // Changed without a re-arm: the next strip of the same loop still has the old ones.
    driver->setScanCount(6);
    driver->setIlluminant("A");
    driver->setObserver(10);
    ASSERT_TRUE(waitForMeasuring(2));
    sim().queueLine(patches(4));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 2));
    std::vector<unsigned char> target = sim().targetBytes();
    EXPECT_EQ(intAt(target, 32), 4);
    EXPECT_EQ(intAt(target, 40), 4);
    EXPECT_EQ(doubleAt(target, 56), 48.0);
    EXPECT_EQ(intAt(target, 1044), 2);
    EXPECT_EQ(intAt(target, 1048), 0);
    EXPECT_EQ(posted.posted[1].userInfo.at("scanCount"), "4");

    // The re-arm brings them in.
    const int before = sim().measuringCount();
    driver->prepareForMeasure();
    ASSERT_TRUE(waitForMeasuring(before + 1));
    sim().queueLine(patches(6));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 3));
    target = sim().targetBytes();
    EXPECT_EQ(intAt(target, 32), 6);
    EXPECT_EQ(doubleAt(target, 56), 72.0);
    EXPECT_EQ(intAt(target, 1044), 0);
    EXPECT_EQ(intAt(target, 1048), 1);
    EXPECT_EQ(posted.posted[2].userInfo.at("scanCount"), "6");
    EXPECT_EQ(driver->getNumberOfMeasurement(), 0);
}

// Settings changed right after a spot re-arm are not the ones it was queued with.
TEST_F(ProbeSpectropad, SpotReArmUsesTheSettingsOfThatMoment)
{
    connect();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        driver->setIlluminant("D65");
        driver->setObserver(2);
        sim().clearLogs();
        const int before = sim().measuringCount();
        driver->prepareForMeasure();
        driver->setIlluminant("A");
        driver->setObserver(10);
        ASSERT_TRUE(waitForMeasuring(before + 1));
        EXPECT_TRUE(sent("V17=2\r"));
        EXPECT_FALSE(sent("V17=0\r"));
        EXPECT_TRUE(sent("V18=0\r"));
        EXPECT_FALSE(sent("V18=1\r"));
    }
}

// Strips larger than the reading buffers, and strips shorter than the scan count.
TEST_F(ProbeSpectropad, StripsBeyondTheBuffers)
{
    useStripSettings(256);
    connect();
    ASSERT_EQ(driver->getScanCount(), 256);
    PostedNotifications posted({"spectroMeasureFinished"});
    sim().queueLine(patches(300));
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 1));
    const Notification& n = posted.posted[0];
    ASSERT_EQ(n.userInfo.at("outColors").size(), 4096u);
    ASSERT_EQ(n.userInfo.at("outSpectrum").size(), 82944u);
    const std::vector<float> colors = floatsOf(n, "outColors");
    const std::vector<float> spectra = floatsOf(n, "outSpectrum");
    EXPECT_FLOAT_EQ(colors[255 * 4], 0.55f);
    EXPECT_FLOAT_EQ(spectra[255 * 81 + 37], 0.5f);
    EXPECT_EQ(spectra[255 * 81 + 38], 0.0f);
    EXPECT_EQ(intAt(sim().targetBytes(), 32), 256);

    // A strip shorter than the scan count leaves patches without values: no reading.
    ASSERT_TRUE(waitForMeasuring(2));
    sim().queueLine(patches(2));
    ASSERT_TRUE(waitForMeasuring(3));
    dispatcher.runPending();
    EXPECT_EQ(posted.count("spectroMeasureFinished"), 1u);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text,
              "Spectropad could not read patch 3 of the strip: it holds no value.");
}

// The driver may go away while a reading waits for the main thread, or before "closeConnection".
TEST_F(ProbeSpectropad, DriverGoneWithWorkInFlight)
{
    auto body = [&] {
        if (!tryConnect())
            std::_Exit(29);
        PostedNotifications posted({"spectroMeasureFinished"});
        sim().queueReply(reply("LAB", 38));
        if (!dispatcher.waitForWork(5))
            std::_Exit(30);
        driver.reset();
        dispatcher.runPending();
        for (const Notification& n : posted.posted)
            if (n.userInfo.at("outColors").size() != 16)
                std::_Exit(31);

        if (!tryConnect())
            std::_Exit(32);
        driver.reset();
        NotificationCenter::defaultCenter().post({"closeConnection", nullptr, {}});
    };
    PROBE_EXPECT_CLEAN_EXIT(30, folder, body());
}

// Connected again, the driver still answers "closeConnection" once.
TEST_F(ProbeSpectropad, ReconnectObservesCloseConnectionOnce)
{
    connect();
    driver->disconnect();
    driver->syncQueue()->waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(driver->connect());
    ASSERT_TRUE(sim().waitUntilMeasuring(5));
    driver->disconnect();
    driver->syncQueue()->waitUntilAllOperationsAreFinished();
    NotificationCenter::defaultCenter().post({"closeConnection", nullptr, {}});
    EXPECT_EQ(counted.count("Spectro_Close executed"), 1u);
    EXPECT_FALSE(sim().isOpen());
    EXPECT_EQ(sim().commands().back(), "SCREEN_HOME\r");
}

// A disconnect ends the waiting loop: nothing queued afterwards is read or posted.
TEST_F(ProbeSpectropad, DisconnectEndsTheLoop)
{
    connect();
    driver->setNumberOfMeasurement(2);
    driver->disconnect();
    EXPECT_FALSE(driver->isConnected());
    EXPECT_EQ(driver->getNumberOfMeasurement(), 0);
    driver->syncQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(driver->syncQueue()->operationCount(), 0u);
    const int measured = sim().measuringCount();
    PostedNotifications posted({"spectroMeasureFinished"});
    sim().queueReply(reply("LAB", 38));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dispatcher.runPending();
    EXPECT_EQ(posted.posted.size(), 0u);
    EXPECT_EQ(sim().measuringCount(), measured);
}

// The working folder: an absolute private folder with its trailing "/", never the shared
// temporary folder, the working folder or a relative one.
TEST_F(ProbeSpectropad, WorkingFolderRules)
{
    struct stat info;
    const char* savedHome = std::getenv("HOME");
    const std::string oldHome = savedHome ? savedHome : "";
    const std::string home = folder + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    ASSERT_EQ(mkdir((folder + "/cache").c_str(), 0700), 0);
    const std::string cacheFolder = folder + "/cache/qormatch/tmp/";

    struct Case { const char* runtime; std::string expected; };
    const std::string file = folder + "/afile";
    std::ofstream(file) << "x";
    const Case cases[] = {
        {"relative-run", cacheFolder},   // relative: not a runtime folder
        {"", cacheFolder},               // empty: not set
        {nullptr, cacheFolder},          // unset
    };
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    struct Back
    {
        const char* to;
        ~Back() { (void)!chdir(to); }
    } back{previous};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const std::string path = Spectropad::workingFolder();
        EXPECT_EQ(path, c.expected);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.front(), '/');
        EXPECT_EQ(path.back(), '/');
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    struct stat relative;
    EXPECT_NE(stat((folder + "/relative-run/qormatch").c_str(), &relative), 0);

    // A runtime folder that is not a folder: the cache folder, or no folder at all.
    setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
    const std::string broken = Spectropad::workingFolder();
    EXPECT_TRUE(broken.empty() || broken == cacheFolder) << broken;

    // Neither can be made: the library is never sent to "/tmp/" or a relative folder.
    setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
    setenv("XDG_CACHE_HOME", file.c_str(), 1);
    setenv("HOME", file.c_str(), 1);
    const std::string none = Spectropad::workingFolder();
    EXPECT_TRUE(none.empty() || none.front() == '/') << none;
    EXPECT_NE(none, "/tmp/");
    driver = std::make_unique<Spectropad>();
    sim().attach();
    (void)driver->connect();
    EXPECT_NE(sim().spectroPath(), "/tmp/");
    EXPECT_TRUE(sim().spectroPath().empty() || sim().spectroPath().front() == '/')
        << sim().spectroPath();
    driver.reset();
    setenv("HOME", oldHome.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(ProbeSpectropad, CodeTablesAndLists)
{
    const std::pair<const char*, int> v17[] = {
        {"A", 0}, {"C", 1}, {"D65", 2}, {"D50", 3}, {"D55", 4}, {"B", 0}, {"F2", 0}, {"", 0}};
    for (const auto& c : v17)
        EXPECT_EQ(Spectropad::illuminantCode(c.first), c.second) << c.first;
    const std::pair<const char*, int> cmm[] = {
        {"A", 0}, {"C", 2}, {"D50", 3}, {"D55", 4}, {"D65", 5}, {"B", 0}, {"D75", 0}};
    for (const auto& c : cmm)
        EXPECT_EQ(Spectropad::getIlluminantCMMvalue(c.first), c.second) << c.first;
    const std::pair<int, int> v18[] = {{10, 1}, {2, 0}, {0, 0}, {-10, 0}, {100, 0}};
    for (const auto& c : v18)
        EXPECT_EQ(Spectropad::observerFlag(c.first), c.second) << c.first;

    Spectropad pad;
    EXPECT_EQ(pad.spectroName(), "Spectropad");
    EXPECT_EQ(pad.getIlluminantList(),
              (std::vector<std::string>{"A", "C", "D50", "D55", "D65"}));
    EXPECT_EQ(pad.getModeList(),
              (std::vector<std::string>{"Reflectance Spot", "Reflectance Scan",
                                        "UV Reflectance Spot", "UV Reflectance Scan"}));
}

// Scan counts beyond the buffers and patch sizes that overflow the strip length.
TEST_F(ProbeSpectropad, ScanCountAndPatchSizeExtremes)
{
    Spectropad pad;
    ASSERT_EQ(pad.getPatchSize(), 12);
    for (int n : {100000, 257, 0, -3}) {
        SCOPED_TRACE(n);
        pad.setScanCount(n);
        EXPECT_GE(pad.getScanCount(), 1);
        EXPECT_LE(pad.getScanCount(), 256);
        EXPECT_EQ(pad.getStripSize(), pad.getScanCount() * 12);
    }
    auto body = [&] {
        pad.setScanCount(256);
        pad.setPatchSize(INT_MAX);
        if (pad.getStripSize() < 0)
            std::_Exit(40);
    };
    PROBE_EXPECT_CLEAN_EXIT(30, folder, body());
}

// ---- The serial queue, from its header ----

TEST(ProbeSerialQueue, OneAtATimeInOrderAndCancellable)
{
    SerialQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    for (int i = 0; i < 50; ++i)
        queue.addOperation([&, i](const std::atomic<bool>&) {
            if (++running > 1)
                ++overlap;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            --running;
        });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(overlap.load(), 0);
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(queue.operationCount(), 0u);

    // A blocking operation learns of the cancel; the pending ones never run.
    std::atomic<bool> started{false}, sawCancel{false};
    std::atomic<int> laterRan{0};
    queue.addOperation([&](const std::atomic<bool>& cancelled) {
        started = true;
        for (int i = 0; i < 1000 && !cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawCancel = cancelled.load();
    });
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&](const std::atomic<bool>&) { ++laterRan; });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(queue.operationCount(), 4u);
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(laterRan.load(), 0);

    // Added after a cancel: runs, not cancelled. Added from inside an operation: runs after it.
    std::atomic<bool> freshCancelled{true};
    std::atomic<int> nested{0};
    queue.addOperation([&](const std::atomic<bool>& cancelled) {
        freshCancelled = cancelled.load();
        queue.addOperation([&](const std::atomic<bool>&) { ++nested; });
    });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(freshCancelled);
    EXPECT_EQ(nested.load(), 1);
}

TEST(ProbeSerialQueue, DestructionCancelsAndWaits)
{
    std::atomic<bool> ended{false};
    std::atomic<int> pendingRan{0};
    std::atomic<bool> started{false};
    {
        SerialQueue queue;
        queue.addOperation([&](const std::atomic<bool>& cancelled) {
            started = true;
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = true;
        });
        for (int i = 0; i < 5; ++i)
            queue.addOperation([&](const std::atomic<bool>&) { ++pendingRan; });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(pendingRan.load(), 0);

    // Nothing to wait for returns at once; an empty queue is destroyed at once.
    SerialQueue idle;
    idle.waitUntilAllOperationsAreFinished();
    idle.cancelAllOperations();
    EXPECT_EQ(idle.operationCount(), 0u);
}
