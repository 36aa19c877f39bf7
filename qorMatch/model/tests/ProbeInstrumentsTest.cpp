// Instruments, their defaults and the readings intake seen from outside: clamps, buffer
// capacities, hostile simulator scenarios, events in flight and the white-tile limits.

#include "AlertPresenter.h"
#include "CommonFunctions.h"
#include "Defaults.h"
#include "DocumentController.h"
#include "FakeSpectro.h"
#include "I1Simulator.h"
#include "Logger.h"
#include "MainThreadDispatcher.h"
#include "NotificationCenter.h"
#include "QorSpectroManager.h"
#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1.h"
#include "i1Sdk.h"
#include "i1Spectro.h"
#include "ReferencesController.h"
#include "qorMatchAppDelegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace
{

// Keeps the logged lines so that a test can search them afterwards. One mutex covers both adding
// and searching, so a line logged from another thread cannot move the vector while contains()
// walks it. While other threads may still log, go through contains() rather than reading lines
// directly.
class RecordingLogger : public Logger
{
public:
    void log(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        lines.push_back(line);
    }
    bool contains(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    std::mutex mMutex;
};

// Answers each alert at once with the preset value instead of waiting for a user. The value stands
// for the chosen button: in the chart mode test 0 means "Ok" and 1 means "Add", the order in which
// the alert lists them.
class RecordingAlerts : public AlertPresenter
{
public:
    int runModal(const Alert& alert) override
    {
        alerts.push_back(alert);
        return answer;
    }
    std::vector<Alert> alerts;
    int answer = 0;
};

// Puts a fixture member behind each shared service for the length of one test. The services are
// set by pointer, so TearDown has to take them back before the members are destroyed. GoogleTest
// builds a new fixture for every test, so stored defaults, log lines and alerts do not carry over.
class ProbeInstruments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::setStandard(&mDefaults);
        Logger::setShared(&mLog);
        AlertPresenter::setShared(&mAlerts);
        MainThreadDispatcher::setShared(&mDispatcher);
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so the
        // pointers set above are withdrawn in that case too.
        ASSERT_TRUE(instruments::selectI1Backend("simulator"));
        // The simulator is one shared object, so queued readings, statuses and options from an
        // earlier test would otherwise still be there.
        I1Simulator::shared().reset();
    }
    void TearDown() override
    {
        // The observers go first because their callbacks capture this fixture. What the draining
        // below delivers then no longer reaches them.
        for (int id : mObservers)
            NotificationCenter::defaultCenter().removeObserver(id);
        // The simulator's thread must be done before the queue is run, or it could add work after
        // the last runPending(). Only then can the dispatcher be taken away.
        I1Simulator::shared().waitForEvents();
        mDispatcher.runPending();
        I1Simulator::shared().reset();
        instruments::selectI1Backend("none");
        MainThreadDispatcher::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
        Logger::setShared(nullptr);
        Defaults::setStandard(nullptr);
    }
    // Runs what the simulator's thread handed to the main thread.
    void deliver()
    {
        // The order matters: waiting first ensures that the events have reached the queue, and
        // runPending() then runs them on the calling thread, which plays the main thread here.
        I1Simulator::shared().waitForEvents();
        mDispatcher.runPending();
    }
    // Returns a live list that grows with each notification of that name. The reference stays
    // valid while other names are added, because std::map does not move its elements. Watch a name
    // once per test: a second call adds a second observer to the same list, and each notification
    // would be recorded twice.
    std::vector<Notification>& watch(const std::string& name)
    {
        auto& list = mPosted[name];
        mObservers.push_back(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this, name](const Notification& n) { mPosted[name].push_back(n); }));
        return list;
    }
    // Builds n equal samples with lightness L and a flat spectrum of 36 bands at 0.5. Only
    // values[0] is set, so the other two values keep what a new I1Sample holds.
    static std::vector<I1Sample> samples(size_t n, float L = 50)
    {
        std::vector<I1Sample> out(n);
        for (size_t i = 0; i < n; ++i)
        {
            out[i].values[0] = L;
            out[i].spectrum.assign(36, 0.5f);
        }
        return out;
    }

    Defaults mDefaults;
    RecordingLogger mLog;
    RecordingAlerts mAlerts;
    QueuedDispatcher mDispatcher;
    std::map<std::string, std::vector<Notification>> mPosted;
    std::vector<int> mObservers;
};

// ---- Defaults and the valid-value rule ----

TEST_F(ProbeInstruments, ValidObjectRule)
{
    struct Case
    {
        InfoValue value;
        bool valid;
    };
    // The text match is exact and sensitive to case: "null" counts as missing, while "NULL" and a
    // single space are values. Numbers are valid whatever they hold, even NaN and infinity, so a
    // caller that needs a usable number still has to check its range.
    const Case cases[] = {
        {InfoValue{}, false},
        {InfoValue{std::string()}, false},
        {InfoValue{std::string("null")}, false},
        {InfoValue{std::string("<null>")}, false},
        {InfoValue{std::string("(null)")}, false},
        {InfoValue{std::string(" ")}, true},
        {InfoValue{std::string("NULL")}, true},
        {InfoValue{std::string("0")}, true},
        {InfoValue{0.0}, true},
        {InfoValue{-1.0}, true},
        {InfoValue{std::numeric_limits<double>::infinity()}, true},
        {InfoValue{std::numeric_limits<double>::quiet_NaN()}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(CommonFunctions::isValidObject(cases[i].value), cases[i].valid) << "case " << i;
}

TEST_F(ProbeInstruments, DefaultValueForKeyStoresOnlyKnownKeys)
{
    auto& common = CommonFunctions::sharedManager();
    // An empty answer means that there is no built-in default, and asking must not leave an entry
    // behind in the store.
    EXPECT_EQ(common.defaultValueForKey("stripSize"), "");
    EXPECT_FALSE(mDefaults.object("stripSize").has_value());
    // A key with a built-in default is written to the store when it is first asked for, so a mere
    // read changes the stored settings.
    EXPECT_EQ(common.defaultValueForKey("zebraRulerSelected"), "0");
    EXPECT_TRUE(mDefaults.object("zebraRulerSelected").has_value());
    EXPECT_EQ(common.defaultValueForKey("observer"), "2");
    EXPECT_EQ(common.defaultValueForKey("nonsense"), "");
    EXPECT_FALSE(mDefaults.object("nonsense").has_value());
    // A stored number counts as present and comes back as its text.
    mDefaults.setObject("scanCount", int64_t(7));
    EXPECT_EQ(common.defaultValueForKey("scanCount"), "7");
}

// ---- Clamps ----

TEST_F(ProbeInstruments, SettersKeepScanCountAndAverageInsideTheBuffers)
{
    struct Case
    {
        int given, scan, average;
    };
    // The same number goes to both setters, which have different upper limits: the scan count is
    // held in 1 to 256 and the average in 1 to 3. So 4 gives 4 and 3, 257 gives 256 and 3, and
    // anything below 1 gives 1 and 1.
    const Case cases[] = {{0, 1, 1}, {-5, 1, 1}, {1, 1, 1}, {3, 3, 3}, {4, 4, 3},
                          {256, 256, 3}, {257, 256, 3}, {std::numeric_limits<int>::max(), 256, 3},
                          {std::numeric_limits<int>::min(), 1, 1}};
    for (const auto& c : cases)
    {
        FakeSpectro fake;
        fake.setScanCount(c.given);
        fake.setMaxAverageMeasurement(c.given);
        EXPECT_EQ(fake.getScanCount(), c.scan) << c.given;
        EXPECT_EQ(fake.getMaxAverageMeasurement(), c.average) << c.given;
        // What is persisted is what the driver keeps.
        EXPECT_EQ(mDefaults.integerForKey("scanCount"), c.scan) << c.given;
        EXPECT_EQ(mDefaults.integerForKey("maxAverageMeasurement"), c.average) << c.given;
    }
}

TEST_F(ProbeInstruments, StoredOutOfRangeSettingsAreClampedBySetup)
{
    // Writing straight to the store passes by the setters and their clamps, so it is connect()
    // that has to bring the values into range when it loads them.
    mDefaults.setObject("scanCount", std::string("100000"));
    mDefaults.setObject("maxAverageMeasurement", int64_t(9));
    FakeSpectro fake;
    ASSERT_TRUE(fake.connect());
    EXPECT_EQ(fake.getScanCount(), 256);
    EXPECT_EQ(fake.getMaxAverageMeasurement(), 3);

    // The same driver connects again and must read the store afresh. Text that is no number ends
    // at the lower limit of 1, and so does "-3".
    mDefaults.setObject("scanCount", std::string("garbage"));
    mDefaults.setObject("maxAverageMeasurement", std::string("-3"));
    ASSERT_TRUE(fake.connect());
    EXPECT_EQ(fake.getScanCount(), 1);
    EXPECT_EQ(fake.getMaxAverageMeasurement(), 1);
}

TEST_F(ProbeInstruments, HostileStoredNumbersStayInRange)
{
    // These texts overflow, are not finite, or parse differently depending on the conversion.
    // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits; 1099511627776 is 2^40 and
    // would turn into 0. Only the range is checked, since the exact result depends on how the text
    // is read.
    const char* texts[] = {"99999999999999999999", "-99999999999999999999", "1e300", "-1e300",
                           "nan", "inf", "1099511627776", "4294967297", " 5", "0x10", "2.9"};
    for (const char* text : texts)
    {
        mDefaults.setObject("scanCount", std::string(text));
        mDefaults.setObject("maxAverageMeasurement", std::string(text));
        // The observer has no range check below; a strange value must merely not stop connect()
        // from succeeding.
        mDefaults.setObject("observer", std::string(text));
        FakeSpectro fake;
        ASSERT_TRUE(fake.connect()) << text;
        EXPECT_GE(fake.getScanCount(), 1) << text;
        EXPECT_LE(fake.getScanCount(), 256) << text;
        EXPECT_GE(fake.getMaxAverageMeasurement(), 1) << text;
        EXPECT_LE(fake.getMaxAverageMeasurement(), 3) << text;
    }
    // Stored doubles take another way in than texts. 3e9 fits 64 bits but not a 32-bit int, 1e300
    // fits no integer type, and NaN compares false with both limits, so a clamp built on
    // comparisons alone need not catch it.
    for (double value : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 3e9})
    {
        mDefaults.setObject("scanCount", value);
        mDefaults.setObject("maxAverageMeasurement", value);
        FakeSpectro fake;
        ASSERT_TRUE(fake.connect()) << value;
        EXPECT_GE(fake.getScanCount(), 1) << value;
        EXPECT_LE(fake.getScanCount(), 256) << value;
        EXPECT_GE(fake.getMaxAverageMeasurement(), 1) << value;
        EXPECT_LE(fake.getMaxAverageMeasurement(), 3) << value;
    }
}

TEST_F(ProbeInstruments, DelegateClampsItsOwnCounts)
{
    DocumentController documents;
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    // The delegate is built on the documents and the manager, so it is declared after them and
    // destroyed before them. The other delegate tests keep the same order.
    qorMatchAppDelegate delegate(documents, manager);
    struct Case
    {
        int given, scan, average;
    };
    // The delegate keeps counts of its own, apart from those of the drivers, but with the same
    // limits: 1 to 256 for the scan and 1 to 3 for the average.
    const Case cases[] = {{0, 1, 1}, {-1, 1, 1}, {4, 4, 3}, {257, 256, 3}, {1000000, 256, 3}};
    for (const auto& c : cases)
    {
        delegate.setMaxScanCount(c.given);
        delegate.setEyeOneMeasurementMaxAverage(c.given);
        EXPECT_EQ(delegate.maxScanCount(), c.scan) << c.given;
        EXPECT_EQ(delegate.eyeOneMeasurementMaxAverage(), c.average) << c.given;
    }
    // A count of 0 is a spot count: mode 5 goes to 4.
    delegate.setEyeOneMode(5);
    delegate.setMaxScanCount(0);
    EXPECT_EQ(delegate.eyeOneMode(), 4);
}

// ---- Reading buffers ----

TEST_F(ProbeInstruments, PostedReadingIsCutAtTheBufferCapacity)
{
    auto& posted = watch("spectroMeasureFinished");
    FakeSpectro fake;
    // A patch takes 4 floats of colour and 81 of spectrum, so these buffers hold 300 patches, 44
    // more than the 256 that may be posted.
    std::vector<float> colors(300 * 4, 0.25f), spectra(300 * 81, 0.5f);
    fake.postMeasureFinished(colors.data(), 300, spectra.data(), 300);
    ASSERT_EQ(posted.size(), 1u);
    // The sizes are in bytes: 256 patches * 4 floats * 4 bytes = 4096, and 256 * 81 * 4 = 82944.
    // All 300 patches would have given 4800 and 97200.
    EXPECT_EQ(posted[0].userInfo["outColors"].size(), 4096u);
    EXPECT_EQ(posted[0].userInfo["outSpectrum"].size(), 82944u);
}

TEST_F(ProbeInstruments, IntakeSurvivesHostileNotificationsAndCounters)
{
    DocumentController documents;
    qorMatchDocument& document = documents.newDocument();
    QorSpectroManager::SpectroList list;
    auto fakeOwned = std::make_unique<FakeSpectro>();
    // The pointer is taken before ownership moves to the list and then to the manager. It stays
    // valid as long as the manager lives, because moving a unique_ptr does not move the object.
    FakeSpectro* fake = fakeOwned.get();
    list.push_back(std::move(fakeOwned));
    QorSpectroManager manager(std::move(list));
    ASSERT_EQ(manager.getSelectedSpectro(), fake);
    qorMatchAppDelegate delegate(documents, manager);
    // With two patches per scan and one reading per average, each notification is a finished
    // measurement and adds two references. The sizes expected below, 2 and then 4, follow from
    // that.
    fake->setScanCount(2);
    fake->setMaxAverageMeasurement(1);

    // Far more bytes than the buffers hold, then far fewer than the scan count needs.
    Notification big{"spectroMeasureFinished", fake, {}};
    // Each text is four times the size of the buffer it goes to: 16384 bytes against 4096 here,
    // and 331776 against 82944 for the spectrum.
    big.userInfo["outColors"] = std::string(4096 * 4, '\0');
    big.userInfo["outSpectrum"] = std::string(82944 * 4, '\0');
    delegate.spectroMeasureFinished(big);
    EXPECT_EQ(document.references().size(), 2u);

    Notification tiny{"spectroMeasureFinished", fake, {}};
    tiny.userInfo["outColors"] = std::string(3, '\x01');
    tiny.userInfo["outSpectrum"] = std::string(5, '\x01');
    delegate.spectroMeasureFinished(tiny);
    // The scan count alone decides how many references are added. Three bytes do not fill even one
    // float, yet two more patches arrive.
    EXPECT_EQ(document.references().size(), 4u);

    // A readings counter outside the three slots must not write outside them.
    std::vector<float> colors(256 * 4, 0.5f), spectra(256 * 81, 0.5f);
    // 3 is the first index past the three slots, and -1 lies just before them. Both ways into the
    // averaging are tried, the one with the driver's counter and the one with the delegate's.
    // Nothing is expected of the result; the calls only have to return without damage.
    for (int counter : {3, 7, -1, 1000})
    {
        fake->setNumberOfMeasurement(counter);
        delegate.spectroAverageMeasurements(colors.data(), spectra.data(), nullptr);
        delegate.setEyeOneNumberOfMeasurement(counter);
        delegate.averageMeasurements(colors.data(), spectra.data(), nullptr, 1);
    }
    // Counts beyond the buffers or below one.
    delegate.setEyeOneNumberOfMeasurement(0);
    std::vector<float> bigColors(1000 * 4, 0.5f), bigSpectra(1000 * 81, 0.5f);
    const size_t before = document.references().size();
    delegate.averageMeasurements(bigColors.data(), bigSpectra.data(), nullptr, 1000);
    // An upper bound rather than an exact number, because a reading that does not complete its
    // average adds no references yet. Of 1000 patches at most 256 may arrive.
    EXPECT_LE(document.references().size(), before + 256);
    const size_t afterBig = document.references().size();
    delegate.averageMeasurements(colors.data(), spectra.data(), nullptr, -4);
    delegate.averageMeasurements(colors.data(), spectra.data(), nullptr, 0);
    // A count of zero or less means that there is nothing to store; it must not be raised to one
    // patch or taken as a huge unsigned number.
    EXPECT_EQ(document.references().size(), afterBig);
}

// ---- The simulator layer ----

TEST_F(ProbeInstruments, SdkCallsKeepToTheCallersBuffers)
{
    auto& sim = I1Simulator::shared();
    sim.attach(false);
    I1_DeviceHandle* devices = nullptr;
    int32_t count = 0;
    ASSERT_EQ(I1_GetDevices(&devices, &count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(I1_OpenDevice(devices[0]), 0);
    I1_DeviceHandle h = devices[0];

    sim.setOption("Long", std::string(1000, 'x'));
    char small[8];
    std::memset(small, 'Z', sizeof small);
    // The size tells the call how much it may write, here 4 of the 8 bytes. That leaves room for
    // three characters and the terminator: "xxx" fills bytes 0 to 2, the zero goes to byte 3, and
    // byte 4 must keep its 'Z'.
    uint32_t size = 4;
    I1_GetOption(h, "Long", small, &size);
    EXPECT_EQ(small[3], '\0');
    EXPECT_EQ(small[4], 'Z');
    EXPECT_EQ(std::string(small), "xxx");

    // A capacity of zero writes nothing at all.
    auto one = std::make_unique<char[]>(1);
    // The marker shows up even a lone terminator, the one byte that text functions tend to write
    // in spite of a capacity of zero.
    one[0] = 'Q';
    size = 0;
    I1_GetOption(h, "Long", one.get(), &size);
    EXPECT_EQ(one[0], 'Q');
    // The size is passed by pointer and a call may change it, so it is set again before the next
    // one.
    size = 0;
    I1_GetGlobalOption("LastErrorText", one.get(), &size);
    EXPECT_EQ(one[0], 'Q');

    // More than 36 bands in a queued sample: only 36 reach the caller.
    I1Sample s;
    s.values[0] = 40;
    s.spectrum.assign(500, 0.75f);
    sim.queueReading({s});
    ASSERT_EQ(I1_TriggerMeasurement(h), 0);
    auto spectrum = std::make_unique<float[]>(I1_SPECTRUM_SIZE);
    EXPECT_EQ(I1_GetSpectrum(h, spectrum.get(), 0), 0);
    // Index 35 is the last of the 36 bands, so this shows that the whole spectrum was copied and
    // not just its start.
    EXPECT_FLOAT_EQ(spectrum[35], 0.75f);
    float lab[3];
    // The reading holds one sample, so 0 is the only valid index. An index past the end and a
    // negative one must both be refused, for colours and for spectra.
    EXPECT_NE(I1_GetTriStimulus(h, lab, 5), 0);
    EXPECT_NE(I1_GetTriStimulus(h, lab, -1), 0);
    EXPECT_NE(I1_GetSpectrum(h, spectrum.get(), -1), 0);

    // Null arguments and foreign handles give a status, not a crash.
    EXPECT_NE(I1_GetOption(h, "Long", nullptr, &size), 0);
    EXPECT_NE(I1_GetOption(h, nullptr, small, &size), 0);
    EXPECT_NE(I1_SetOption(h, nullptr, "1"), 0);
    // The address of a local variable makes a handle that is not null but was never given out, so
    // a check for null alone would let it through.
    EXPECT_NE(I1_GetTriStimulus(reinterpret_cast<I1_DeviceHandle>(&count), lab, 0), 0);
    EXPECT_NE(I1_GetDevices(nullptr, nullptr), 0);
    EXPECT_EQ(I1_CloseDevice(h), 0);
}

TEST_F(ProbeInstruments, MalformedScenariosAreRefusedWithAMessage)
{
    // Empty and cut-off text, documents whose top level is not an object, numbers too large for a
    // 32-bit field (99999999999 against a maximum of 2147483647), and a text where a number
    // belongs.
    const char* scenarios[] = {
        "",
        "{",
        "[]",
        "null",
        "{\"statuses\": [{\"call\": \"I1_Calibrate\", \"status\": 1e20}]}",
        "{\"events\": [{\"delay\": 0, \"code\": 99999999999}]}",
        "{\"events\": [{\"code\": \"press\"}]}",
    };
    for (const char* json : scenarios)
    {
        // A new string for each scenario, so that a message left by the one before cannot pass for
        // this one's.
        std::string error;
        EXPECT_FALSE(I1Simulator::shared().loadScenario(json, error)) << json;
        EXPECT_FALSE(error.empty()) << json;
    }
    // Deep nesting must not exhaust the stack.
    std::string deep = "{\"readings\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string error;
    EXPECT_FALSE(I1Simulator::shared().loadScenario(deep, error));

    // A sound scenario still loads after the refusals.
    EXPECT_TRUE(I1Simulator::shared().loadScenario(
        "{\"attached\": true, \"events\": [{\"delay\": 0, \"code\": 1}]}", error))
        << error;
}

TEST_F(ProbeInstruments, ScenarioValuesOfTheWrongKindAreRefused)
{
    // Each of these is well-formed JSON whose values do not fit the scenario's shape.
    const char* scenarios[] = {
        "{\"attached\": \"yes\"}",
        "{\"readings\": 5}",
        "{\"readings\": [5]}",
        "{\"readings\": [[{\"L\": \"dark\"}]]}",
        "{\"readings\": [[{\"L\": 1, \"spectrum\": \"flat\"}]]}",
        "{\"statuses\": [{\"call\": 3, \"status\": 1}]}",
        "{\"events\": [{\"delay\": -1, \"code\": 1}]}",
        "{\"events\": [{\"delay\": 1e300, \"code\": 1}]}",
        "{\"options\": {\"HasZebraRulerSensor\": [1]}}",
        "{\"calibrationSeconds\": \"soon\"}",
    };
    for (const char* json : scenarios)
    {
        std::string error;
        EXPECT_FALSE(I1Simulator::shared().loadScenario(json, error)) << json;
        EXPECT_FALSE(error.empty()) << json;
    }
}

namespace
{
// Atomic because the simulator fires events from its own thread while the test reads the count
// from another.
std::atomic<int> gEvents{0};
// The counter is global because this handler is passed as a bare function pointer, which cannot
// carry captured state.
void countEvent(I1_DeviceHandle, I1_DeviceEvent, void*) { ++gEvents; }
}

TEST_F(ProbeInstruments, ScenarioEventFarInTheFutureDoesNotFireNow)
{
    std::string error;
    // Both outcomes are allowed here. ScenarioValuesOfTheWrongKindAreRefused already expects such
    // a delay to be refused, which leads to the early return. The rest holds for a loader that
    // accepts it: turning 1e300 into a clock duration overflows, and the event could then be due
    // at once.
    if (!I1Simulator::shared().loadScenario(
            "{\"attached\": true, \"events\": [{\"delay\": 1e300, \"code\": 1}]}", error))
        return;     // refused: nothing can fire
    int context = 0;
    gEvents = 0;
    ASSERT_EQ(I1_RegisterDeviceEventHandler(&countEvent, &context), 0);
    I1Simulator::shared().runScenario();
    // Gives an event that was wrongly scheduled for now the time to fire. Without the pause the
    // count could be read before the simulator's thread has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Copied before the handler is withdrawn and the simulator reset, so that neither step can
    // affect the number that is checked.
    const int fired = gEvents.load();
    // The context is a local variable, so the handler registered with it has to be withdrawn
    // before the test returns.
    I1_RegisterDeviceEventHandler(nullptr, &context);
    I1Simulator::shared().reset();
    EXPECT_EQ(fired, 0);
}

// ---- Manager ----

TEST_F(ProbeInstruments, ManagerSelection)
{
    auto& popups = watch("changePopupAction");
    {
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<i1Spectro>());
        list.push_back(std::make_unique<eXactSpectro>());
        list.push_back(std::make_unique<Spectropad>());
        QorSpectroManager manager(std::move(list));
        ASSERT_NE(manager.getSelectedSpectro(), nullptr);
        // With no device attached neither the i1 nor the eXact is chosen, and the selection falls
        // to the Spectropad although it is last in the list. Being selected does not mean being
        // connected.
        EXPECT_EQ(manager.getSelectedSpectro()->spectroName(), "Spectropad");
        EXPECT_FALSE(manager.getSelectedSpectro()->isConnected());
        EXPECT_TRUE(popups.empty());
    }
    I1Simulator::shared().attach(false);
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<i1Spectro>());
    auto fakeOwned = std::make_unique<FakeSpectro>();
    FakeSpectro* fake = fakeOwned.get();
    list.push_back(std::move(fakeOwned));
    QorSpectroManager manager(std::move(list));
    QorSpectro* i1 = manager.getSelectedSpectro();
    ASSERT_EQ(i1->spectroName(), "i1 Pro");
    EXPECT_TRUE(i1->isConnected());
    EXPECT_FALSE(fake->isConnected());
    // The choice made while the manager is built connects the i1 but posts nothing; only calls of
    // setSelectedSpectro() do.
    EXPECT_TRUE(popups.empty());
    // Choosing the current spectro again returns false because nothing changes, yet it still posts
    // the notification. An observer must not take the notification as proof of a change.
    EXPECT_FALSE(manager.setSelectedSpectro(i1));
    EXPECT_EQ(popups.size(), 1u);
    // A real change lets go of the old device before the test goes on: afterwards exactly one of
    // the two is connected.
    EXPECT_TRUE(manager.setSelectedSpectro(fake));
    EXPECT_FALSE(i1->isConnected());
    EXPECT_TRUE(fake->isConnected());
    EXPECT_EQ(popups.size(), 2u);
    // Empties the queue while the manager and its spectros still exist.
    deliver();
}

// ---- i1 Pro driver ----

class ProbeI1Driver : public ProbeInstruments
{
protected:
    void SetUp() override
    {
        // The order is needed: the base class selects the simulator, the device is then attached
        // to it, and only after that can connect() find one.
        ProbeInstruments::SetUp();
        I1Simulator::shared().attach(false);
        mDriver = std::make_unique<i1Spectro>();
        ASSERT_TRUE(mDriver->connect());
    }
    void TearDown() override
    {
        // The driver goes first, while the simulator and the shared services it uses are still in
        // place.
        mDriver.reset();
        ProbeInstruments::TearDown();
    }
    std::unique_ptr<i1Spectro> mDriver;
};

TEST_F(ProbeI1Driver, ReadingStatusTable)
{
    // A null title means that no alert is expected for the status.
    struct Case
    {
        int status;
        const char* title;
        const char* text;
        const char* button;
    };
    // Status 66 builds its text from the counts: nothing has been read and the scan count is still
    // 1, hence "scanned 0 but 1". Status 99 stands for one that the driver has no text for; it is
    // returned like the others but raises no alert.
    const Case cases[] = {
        {13, "i1 Error", "Device not calibrated.\nPlease, calibrate the i1 and try again.", "Ok"},
        {51, "i1 handling error", "The device is already in use by another application.",
         "Try Again"},
        {52, "i1 handling error",
         "A USB communication error occurred, try to disconnect and reconnect the device",
         "Try Again"},
        {54, "i1 handling error",
         "calibration failed because the device might not be on its white tile or the "
         "protective white tile slider is closed.",
         "Try Again"},
        {60, "i1 Error", "Scan recognition is enabled and failed.\nPlease try again.", "Ok"},
        {63, "i1 Scan read error",
         "Distance of movement exceeds licensed i1Pro2 ruler length. Print shorter patch lines.",
         "Try Again"},
        {66, "i1 Scan read error", "i1 scanned 0 but 1 patches were expected.", "Try Again"},
        {99, nullptr, nullptr, nullptr},
    };
    auto& posted = watch("spectroMeasureFinished");
    for (const auto& c : cases)
    {
        mAlerts.alerts.clear();
        I1Simulator::shared().queueStatus("I1_TriggerMeasurement", c.status);
        EXPECT_EQ(mDriver->measure(), c.status);
        if (c.title)
        {
            ASSERT_EQ(mAlerts.alerts.size(), 1u) << c.status;
            EXPECT_EQ(mAlerts.alerts[0].title, c.title);
            EXPECT_EQ(mAlerts.alerts[0].text, c.text);
            EXPECT_EQ(mAlerts.alerts[0].buttons, std::vector<std::string>{c.button});
        }
        else
            EXPECT_TRUE(mAlerts.alerts.empty());
    }
    // None of the failed measurements may post a reading, since observers take the notification as
    // finished data.
    EXPECT_TRUE(posted.empty());
}

TEST_F(ProbeI1Driver, StripPostsExactlyTheScanCount)
{
    auto& posted = watch("spectroMeasureFinished");
    mDriver->setScanCount(256);
    // Surplus samples are dropped without an error: 300 are read and 256 posted, which makes 256 *
    // 4 floats * 4 bytes = 4096 bytes of colour.
    I1Simulator::shared().queueReading(samples(300));
    EXPECT_EQ(mDriver->measure(), 0);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo["outColors"].size(), 4096u);

    mDriver->setScanCount(4);
    // Missing samples are treated differently from surplus ones. Three for a strip of four would
    // leave a patch without data, so the whole reading is refused and the number of notifications
    // stays at 1.
    I1Simulator::shared().queueReading(samples(3));
    EXPECT_EQ(mDriver->measure(), -1);
    EXPECT_EQ(posted.size(), 1u);
    ASSERT_FALSE(mAlerts.alerts.empty());
    EXPECT_EQ(mAlerts.alerts.back().text, "i1 scanned 3 but 4 patches were expected.");
}

TEST_F(ProbeI1Driver, ButtonFromTheSimulatorThreadReadsOnTheMainThread)
{
    // A default thread id belongs to no thread, so as long as reader equals it the observer has
    // not run.
    std::thread::id reader;
    mObservers.push_back(NotificationCenter::defaultCenter().addObserver(
        "spectroMeasureFinished", nullptr,
        [&](const Notification&) { reader = std::this_thread::get_id(); }));
    mDriver->setMode("UV Reflectance Scan");
    mDriver->setScanCount(2);
    I1Simulator::shared().pressButton();
    I1Simulator::shared().waitForEvents();
    EXPECT_EQ(reader, std::thread::id());      // nothing runs before the main thread does
    mDispatcher.runPending();
    // In a scan mode the first press reads nothing; it only gets the device ready and sets the
    // light that asks for the strip. The second press takes the reading, which is why reader is
    // still empty at this point.
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedWait4LeftScan");
    EXPECT_EQ(reader, std::thread::id());
    I1Simulator::shared().pressButton();
    deliver();
    EXPECT_EQ(reader, std::this_thread::get_id());
}

TEST_F(ProbeI1Driver, DriverDestroyedWithEventsInFlight)
{
    // Events handed to the main thread after the driver has gone must do nothing.
    I1Simulator::shared().pressButton();
    I1Simulator::shared().fireEvent(12);
    I1Simulator::shared().fireEvent(17);
    // Makes sure that the events are already in the dispatcher's queue when the driver is
    // destroyed. This is the case in which only the queued work can notice that its driver is
    // gone.
    I1Simulator::shared().waitForEvents();
    mDriver.reset();
    auto& posted = watch("spectroMeasureFinished");
    mDispatcher.runPending();
    EXPECT_TRUE(posted.empty());

    // And events racing the destruction.
    for (int i = 0; i < 20; ++i)
    {
        auto driver = std::make_unique<i1Spectro>();
        I1Simulator::shared().pressButton();
        I1Simulator::shared().fireEvent(67);
        driver.reset();
    }
    deliver();
}

TEST_F(ProbeI1Driver, DetachDuringAReading)
{
    auto& posted = watch("spectroMeasureFinished");
    auto& popups = watch("changePopupAction");
    I1Simulator::shared().pressButton();
    I1Simulator::shared().waitForEvents();
    // The press is already queued but has not run on the main thread yet. The device is therefore
    // gone by the time the driver handles the press, and no reading may come of it.
    I1Simulator::shared().detach(true);
    deliver();
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(mDriver->isConnected());
    EXPECT_FALSE(popups.empty());
    // A press on a device that has gone reads nothing and does not crash.
    EXPECT_NE(mDriver->measure(), 0);
    EXPECT_TRUE(posted.empty());
}

TEST_F(ProbeI1Driver, WhiteTileLimits)
{
    // The largest 1994 difference of lightness-only readings is the lightness step. 1.15f
    // and 2.1f sit just below 0.15 and 0.1 above 1.0 and 2.0.
    struct Case
    {
        float base, other;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, 1.15f, 0,
         "i1 is calibrated, with not soo much quality. White Tile verified with a maximum "
         "delta of 0.150 (Max. 0.15)"},
        {2.0f, 2.1f, 0,
         "i1 has been correctly calibrated. White Tile verified with a maximum delta of 0.100 "
         "(Max. 0.15)"},
        {1.0f, 1.16f, -1, "White Tile test failed with a delta of 0.160 (Max. 0.15)"},
    };
    for (const auto& c : cases)
    {
        // Nine of the ten readings are equal and the sixth differs, so the largest difference is
        // other minus base: 0.150 passes with the weaker message, 0.100 passes with the good one,
        // and 0.160 is over the limit and fails.
        for (int i = 0; i < 10; ++i)
            I1Simulator::shared().queueReading(samples(1, i == 5 ? c.other : c.base));
        EXPECT_EQ(mDriver->calibrateCheckingWhite(true), c.result) << c.other;
        EXPECT_EQ(mDriver->stringErr(), c.text);
    }

    // A failed reading is left out: a wild value never read cannot fail the check.
    for (int i = 0; i < 10; ++i)
        I1Simulator::shared().queueReading(samples(1, 3.0f));
    I1Simulator::shared().queueStatus("I1_GetTriStimulus", 1);
    EXPECT_EQ(mDriver->calibrateCheckingWhite(true), 0);
    EXPECT_NE(mDriver->stringErr().find("correctly calibrated"), std::string::npos);

    // Slot 1 is marked invalid and would give a difference of 50 if it were used. The expected 0.1
    // comes from slots 0 and 2, so the 2 passed below is the number of valid readings and not the
    // index at which to stop.
    const double readings[10][3] = {{50, 0, 0}, {0, 0, 0}, {50.1, 0, 0}};
    const bool valid[10] = {true, false, true};
    EXPECT_NEAR(i1Spectro::deltaOfMultipleMeasurements(readings, valid, 2), 0.1, 1e-6);
    // With no valid readings there is no pair to compare, and the result is 0. A caller must not
    // take that 0 for a perfect white tile.
    EXPECT_EQ(i1Spectro::deltaOfMultipleMeasurements(readings, valid, 0), 0);
    EXPECT_EQ(i1Spectro::deltaOfMultipleMeasurements(readings, valid, -3), 0);
}

TEST_F(ProbeI1Driver, CalibrationMessageBoundary)
{
    // The last value, in seconds, that still counts as not calibrated. From 61 on the device is
    // calibrated, and the message shows whole minutes rounded down: 61 / 60 gives 1. The message
    // and isCalibrated() have to change at the same value.
    I1Simulator::shared().setOption("TimeUntilCalibrationExpire", "60");
    EXPECT_EQ(mDriver->calibrationMessage(), "Warning: The device needs to be calibrated.");
    EXPECT_FALSE(mDriver->isCalibrated());
    I1Simulator::shared().setOption("TimeUntilCalibrationExpire", "61");
    EXPECT_EQ(mDriver->calibrationMessage(), "Calibration will expire in 1 minutes");
    EXPECT_TRUE(mDriver->isCalibrated());
    // More digits than a 64-bit integer can hold. Nothing is expected of the text; the call only
    // has to return.
    I1Simulator::shared().setOption("TimeUntilCalibrationExpire", "99999999999999999999");
    mDriver->calibrationMessage();
}

// ---- Older wrapper ----

TEST_F(ProbeInstruments, WrapperScanKeepsToCapacity)
{
    I1Simulator::shared().attach(false);
    i1 eye;
    ASSERT_TRUE(eye.isDeviceConnected());
    // The first argument is the mode, and the calibration is remembered for that mode:
    // isCalibrated() below says yes for 3 and no for 2 and 0.
    ASSERT_EQ(eye.calibrate(3, 1, 256, false), 0);
    auto colors = std::make_unique<float[]>(256 * 4);
    auto spectra = std::make_unique<float[]>(256 * 81);
    int16_t space = 0;
    int read = -1;
    I1Simulator::shared().queueReading(samples(300));
    // The samples and the requested count are both 300, but the last argument says that the
    // buffers hold 256 patches, and that limit wins.
    eye.scan(3, 5, 0, 3, 300, colors.get(), &read, &space, spectra.get(), 256);
    EXPECT_EQ(read, 256);
    // Set to a value that no scan returns, so that the 0 expected next must have been written by
    // the call.
    read = -1;
    eye.scan(3, 5, 0, 3, 0, colors.get(), &read, &space, spectra.get(), 256);
    EXPECT_EQ(read, 0);
    eye.scan(3, 5, 0, 3, -7, colors.get(), &read, &space, spectra.get(), 256);
    EXPECT_EQ(read, 0);
    EXPECT_FALSE(eye.isCalibrated(2));
    EXPECT_TRUE(eye.isCalibrated(3));
    EXPECT_FALSE(eye.isCalibrated(0));
    // An unknown mode is refused, and the attempt also cancels the earlier calibration for mode 3.
    // The status stays at 0, so the return value is the place to see the failure.
    EXPECT_EQ(eye.calibrate(9, 1, 1, false), -1);
    EXPECT_FALSE(eye.isCalibrated(3));
    EXPECT_EQ(eye.getStatus(), 0);
}

TEST_F(ProbeInstruments, WrapperDestroyedWithEventsInFlight)
{
    I1Simulator::shared().attach(false);
    auto& presses = watch(i1::kButtonPressed);
    for (int i = 0; i < 20; ++i)
    {
        auto eye = std::make_unique<i1>();
        I1Simulator::shared().pressButton();
        I1Simulator::shared().fireEvent(12);
        // Odd rounds wait until the events are in the main thread's queue, and even rounds destroy
        // the wrapper while they may still be on their way. Both must end without a press being
        // posted, because the queue is run only after the last wrapper has gone.
        if (i % 2)
            I1Simulator::shared().waitForEvents();
        eye.reset();
    }
    deliver();
    EXPECT_TRUE(presses.empty());
}

// ---- Direct commands ----

TEST_F(ProbeInstruments, DirectCommands)
{
    DocumentController documents;
    qorMatchDocument& document = documents.newDocument();
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);

    // Without a device the command fails with an alert and leaves no wrapper behind, so eyeOne()
    // stays null and reading stays disabled.
    EXPECT_EQ(delegate.calibrate(), -1);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].title, "i1 Error");
    EXPECT_EQ(delegate.eyeOne(), nullptr);
    EXPECT_FALSE(delegate.readColorEnabled());
    delegate.readColor();      // no wrapper: nothing happens
    EXPECT_TRUE(document.references().empty());

    I1Simulator::shared().attach(false);
    // The mode is set before the count because the count adjusts it: 10 patches turn spot mode 2
    // into scan mode 3.
    delegate.setEyeOneMode(2);
    delegate.setMaxScanCount(10);
    mAlerts.alerts.clear();
    // The wrapper comes into being here, on the first calibration that finds a device. Reading is
    // enabled only after it.
    EXPECT_EQ(delegate.calibrate(), 0);
    ASSERT_NE(delegate.eyeOne(), nullptr);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].title, "i1 Calibrated");
    EXPECT_TRUE(delegate.readColorEnabled());

    mAlerts.alerts.clear();
    // One sample fewer than the ten patches asked for. The strip is refused as a whole and no
    // reference is added, not even for the nine that were read.
    I1Simulator::shared().queueReading(samples(9));
    delegate.readColor();
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].title, "i1 Scan read error");
    EXPECT_TRUE(document.references().empty());

    // The full 256-patch line with more samples than that.
    delegate.setMaxScanCount(100000);
    ASSERT_EQ(delegate.maxScanCount(), 256);
    ASSERT_EQ(delegate.calibrate(), 0);
    mAlerts.alerts.clear();
    I1Simulator::shared().queueReading(samples(400));
    delegate.readColor();
    EXPECT_EQ(document.references().size(), 256u);

    // Simulated readings, many times: 1 to 10 patches in [0, 1), spectrum j / 36.
    for (int round = 0; round < 30; ++round)
    {
        // References pile up over the rounds, so each round looks only at those it added. Number
        // and colours are checked against bounds because they are not fixed.
        const size_t before = document.references().size();
        delegate.fakeMeasurement();
        const size_t added = document.references().size() - before;
        ASSERT_GE(added, 1u);
        ASSERT_LE(added, 10u);
        for (size_t i = before; i < document.references().size(); ++i)
        {
            const auto& r = document.references()[i];
            for (auto v : {r->refL(), r->refA(), r->refB()})
            {
                ASSERT_TRUE(v.has_value());
                EXPECT_GE(*v, 0.0f);
                EXPECT_LT(*v, 1.0f);
            }
            ASSERT_TRUE(r->measuredSpectrum().has_value());
            ASSERT_EQ(r->measuredSpectrum()->size(), 36u);
            EXPECT_FLOAT_EQ((*r->measuredSpectrum())[35], 35.0f / 36.0f);
        }
    }
}

TEST_F(ProbeInstruments, StripPastTheLastReferenceIsOneUndoStep)
{
    DocumentController documents;
    qorMatchDocument& document = documents.newDocument();
    DeltaColorList refs;
    for (int i = 0; i < 3; ++i)
    {
        auto r = DeltaColor::create();
        r->setName(std::to_string(i));
        r->setRefL(0.5f);
        r->setRefA(0.5f);
        r->setRefB(0.5f);
        refs.push_back(r);
    }
    document.setReferences(refs);
    // Setting the references may be undoable itself. With the history empty, whatever can be
    // undone at the end comes from the measurement.
    document.undoManager().removeAllActions();
    ReferencesController* controller = documents.referencesController(&document);
    ASSERT_NE(controller, nullptr);
    // The strip starts at the selected reference. Patches 0 and 1 go to references 1 and 2, and
    // patch 2 finds none left.
    controller->setSelectionIndex(1);
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    delegate.setEyeOneMeasurementMaxAverage(3);

    // Three readings of three patches: the mean goes in with the third.
    std::vector<float> colors(256 * 4, 0.0f), spectra(256 * 81, 0.0f);
    // The mean lightness is (0.2 + 0.4 + 0.9) / 3 = 0.5. The spectra are flat at 0, 1 and 2, with
    // a mean of 1. Neither mean equals the last reading, so storing that instead would be noticed.
    const float L[3] = {0.2f, 0.4f, 0.9f};
    for (int reading = 0; reading < 3; ++reading)
    {
        for (int p = 0; p < 3; ++p)
        {
            colors[p * 4] = L[reading];
            colors[p * 4 + 1] = colors[p * 4 + 2] = 0.5f;
            for (int j = 0; j < 81; ++j)
                spectra[p * 81 + j] = float(reading);
        }
        delegate.averageMeasurements(colors.data(), spectra.data(), nullptr, 3);
        if (reading < 2)
        {
            // The first two readings are only collected. An improvement that showed up now would
            // be a single reading and not the mean.
            EXPECT_FALSE(refs[1]->improvements() && !refs[1]->improvements()->empty());
        }
    }
    // The patch past the end adds no reference, and the one before the selection is left alone.
    ASSERT_EQ(document.references().size(), 3u);
    EXPECT_FALSE(refs[0]->improvements() && !refs[0]->improvements()->empty());
    for (int i : {1, 2})
    {
        ASSERT_TRUE(refs[i]->improvements().has_value());
        ASSERT_EQ(refs[i]->improvements()->size(), 1u);
        const auto& m = refs[i]->improvements()->front();
        EXPECT_NEAR(*m->measuredL(), 0.5f, 1e-6);
        // The three readings count as one measurement, so the number is 1 and not 3.
        EXPECT_EQ(m->measurement(), std::optional<int64_t>(1));
        ASSERT_TRUE(m->measuredSpectrum().has_value());
        // Of the 81 floats that each patch has in the buffer, 36 are kept as its spectrum.
        EXPECT_EQ(m->measuredSpectrum()->size(), 36u);
        EXPECT_NEAR(m->measuredSpectrum()->front(), 1.0f, 1e-6);
    }
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].title, "Measurements Finished");
    // The explicit undo group must be closed and grouping by event switched back on. Otherwise
    // later edits would land in the same group as the strip.
    EXPECT_EQ(document.undoManager().groupingLevel(), 0);
    EXPECT_TRUE(document.undoManager().groupsByEvent());
    ASSERT_TRUE(document.undoManager().canUndo());
    // One undo has to take back both improvements, and the check after it shows that no second
    // step was left over.
    document.undoManager().undo();
    for (int i : {1, 2})
        EXPECT_TRUE(!refs[i]->improvements() || refs[i]->improvements()->empty()) << i;
    EXPECT_FALSE(document.undoManager().canUndo());
}

TEST_F(ProbeInstruments, ColourInformationNamesAndOrders)
{
    DocumentController documents;
    qorMatchDocument& document = documents.newDocument();
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    // Three rows for four patches. Row 0 has the order "null", which does not count as a value, so
    // the patch's index 0 is used. Row 1 gives 7. Row 2 has an empty order and no name, so it gets
    // index 2 and stays unnamed. The fourth patch has no row and gets neither order nor name.
    ColorInfo info(3);
    info[0]["colorOrder"] = std::string("null");
    info[0]["colorName"] = std::string("A");
    info[1]["colorOrder"] = 7.0;
    info[1]["colorName"] = std::string("B");
    info[2]["colorOrder"] = std::string("");
    std::vector<float> colors(256 * 4, 0.5f), spectra(256 * 81, 0.25f);
    delegate.averageMeasurements(colors.data(), spectra.data(), &info, 4);
    ASSERT_EQ(document.references().size(), 4u);
    const auto& r = document.references();
    EXPECT_EQ(r[0]->order(), std::optional<double>(0));
    EXPECT_EQ(r[0]->name(), std::optional<std::string>("A"));
    EXPECT_EQ(r[1]->order(), std::optional<double>(7));
    EXPECT_EQ(r[1]->name(), std::optional<std::string>("B"));
    EXPECT_EQ(r[2]->order(), std::optional<double>(2));
    EXPECT_FALSE(r[2]->name().has_value());
    EXPECT_FALSE(r[3]->order().has_value());
    EXPECT_FALSE(r[3]->name().has_value());
}

TEST_F(ProbeInstruments, DirectModeFollowsTheScanCount)
{
    DocumentController documents;
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    struct Case
    {
        int mode, count, expected;
    };
    // A count above 1 turns modes 1 and 2 into 3, and 4 into 5. A count of 1 goes the other way: 1
    // and 3 become 2, and 5 becomes 4. The count is clamped first, so -2 acts as 1 and 300 still
    // means a scan.
    const Case cases[] = {{2, 8, 3}, {5, 1, 4}, {4, 1, 4}, {1, 1, 2}, {3, 1, 2},
                          {4, 2, 5}, {5, 9, 5}, {1, 2, 3}, {2, 300, 3}, {5, -2, 4}};
    for (const auto& c : cases)
    {
        delegate.setEyeOneMode(c.mode);
        delegate.setMaxScanCount(c.count);
        EXPECT_EQ(delegate.eyeOneMode(), c.expected) << c.mode << " " << c.count;
    }
}

TEST_F(ProbeI1Driver, ScanCountSwitchesModeAndReachesTheDevice)
{
    struct Case
    {
        const char* mode;
        int count;
        const char* expectedMode;
        const char* patches;     // "PatchesPerLine" after the change, null: not checked
    };
    // A count above 1 selects the scan mode and a count of 1 or less the spot mode. The UV variant
    // is kept, while "Emission" has no scan of its own and ends in "Reflectance Scan". The device
    // gets the clamped count, so 100000 arrives as 256.
    const Case cases[] = {
        {"UV Reflectance Spot", 3, "UV Reflectance Scan", "3"},
        {"Reflectance Scan", 1, "Reflectance Spot", nullptr},
        {"Reflectance Scan", 0, "Reflectance Spot", nullptr},
        {"Reflectance Spot", 100000, "Reflectance Scan", "256"},
        {"Emission", 5, "Reflectance Scan", "5"},
    };
    for (const auto& c : cases)
    {
        mDriver->setMode(c.mode);
        mDriver->setScanCount(c.count);
        EXPECT_EQ(mDriver->getMode(), c.expectedMode) << c.mode << " " << c.count;
        if (c.patches)
        {
            EXPECT_EQ(I1Simulator::shared().option("PatchesPerLine"), c.patches) << c.count;
        }
    }
}

TEST_F(ProbeInstruments, WrapperSpotInAScanModeFails)
{
    I1Simulator::shared().attach(false);
    i1 eye;
    ASSERT_TRUE(eye.isDeviceConnected());
    float color[4];
    float spectrum[81];
    int16_t space = 0;
    // Mode 3 is a scan mode, so a single measurement in it is refused, and the light on the device
    // shows the failure.
    EXPECT_EQ(eye.measure(3, 5, 0, 3, color, &space, spectrum), -1);
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedFailed");

    // Mode 5: the first pass only counts the samples.
    ASSERT_EQ(eye.calibrate(5, 1, 4, false), 0);
    auto colors = std::make_unique<float[]>(256 * 4);
    auto spectra = std::make_unique<float[]>(256 * 81);
    // One strip for each pass, with different lightness, so that the result shows which of the two
    // was used.
    I1Simulator::shared().queueReading(samples(4, 70));
    I1Simulator::shared().queueReading(samples(4, 80));
    int read = 0;
    EXPECT_EQ(eye.scan(5, 5, 0, 3, 4, colors.get(), &read, &space, spectra.get(), 256),
              i1::kSecondPass);
    EXPECT_EQ(read, 4);
    // make_unique fills the array with zeros, so a 0 here means that the first pass has not
    // written any colours although it reports four samples.
    EXPECT_EQ(colors[0], 0.0f);
    EXPECT_EQ(eye.scan(5, 5, 0, 3, 4, colors.get(), &read, &space, spectra.get(), 256), 0);
    EXPECT_EQ(read, 4);
    // The lightness of the fourth patch comes from the second strip and is scaled from 0 to 100
    // down to 0 to 1: 80 becomes 0.8. The strip from the first pass would give 0.7.
    EXPECT_NEAR(colors[3 * 4], 0.8f, 1e-6);
}

TEST_F(ProbeI1Driver, CalibrateAfterTheDeviceHasGone)
{
    I1Simulator::shared().detach(false);
    // No queued events are run in this test, so the driver has to find out from the failing calls
    // themselves that its device is gone.
    EXPECT_NE(mDriver->calibrateCheckingWhite(true), 0);
    EXPECT_NE(mDriver->calibrate(), 0);
    EXPECT_FALSE(mDriver->isConnected());
    // Back again: calibration works on the new handle.
    I1Simulator::shared().attach(false);
    // The test does not call connect() again: calibrate() has to replace the lost handle on its
    // own.
    EXPECT_EQ(mDriver->calibrate(), 0);
}

// Plays the chart's list of references from a list of names. names must hold at least one entry
// before the delegate uses the stepper, because at() throws for an index past the end.
// canSelectNextReference() has to be asked before nextReference(), which moves on without a check.
class ScriptedStepper : public ChartReferenceStepper
{
public:
    bool measuringLastReference() override { return measuring; }
    std::string currentReferenceName() override { return names.at(current); }
    std::optional<std::array<float, 3>> currentReferenceLab() override
    {
        return std::array<float, 3>{0.1f, 0.2f, 0.3f};
    }
    // Written as an addition because size() is unsigned: size() - 1 would wrap round to a huge
    // number for an empty list.
    bool canSelectNextReference() override { return current + 1 < names.size(); }
    void setCurrentReferenceColor(const Color&) override {}
    void nextReference() override { ++current; }
    void stopReadingLastReference() override { measuring = false; }
    bool measuring = true;
    size_t current = 0;
    std::vector<std::string> names;
};

TEST_F(ProbeInstruments, ChartModeEndsWithOkOrGoesOnWithAdd)
{
    // 0 answers the alert with "Ok" and ends the chart; 1 answers with "Add" and goes on
    // measuring.
    for (int answer : {0, 1})
    {
        DocumentController documents;
        qorMatchDocument& document = documents.newDocument();
        auto existing = DeltaColor::create();
        existing->setName(std::string("P1"));
        existing->setRefL(0.5f);
        existing->setRefA(0.5f);
        existing->setRefB(0.5f);
        document.setReferences({existing});
        document.undoManager().removeAllActions();
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<Spectropad>());
        QorSpectroManager manager(std::move(list));
        qorMatchAppDelegate delegate(documents, manager);
        ScriptedStepper stepper;
        // "P1" is already in the document and receives an improvement, while "P2" has to be
        // created. Four patches for two names make the chart run out in the middle of the strip,
        // which brings up the question.
        stepper.names = {"P1", "P2"};
        delegate.setLastReferenceController(&stepper);
        mAlerts.alerts.clear();
        mAlerts.answer = answer;
        std::vector<float> colors(256 * 4, 0.5f), spectra(256 * 81, 0.25f);
        delegate.averageMeasurements(colors.data(), spectra.data(), nullptr, 4);

        ASSERT_FALSE(mAlerts.alerts.empty()) << answer;
        EXPECT_EQ(mAlerts.alerts[0].title, "References Finished");
        EXPECT_EQ(mAlerts.alerts[0].buttons, (std::vector<std::string>{"Ok", "Add"}));
        ASSERT_TRUE(existing->improvements().has_value());
        // The printed colour comes from the stepper, whose fixed Lab begins with 0.1, and not from
        // the measured 0.5.
        EXPECT_NEAR(*existing->improvements()->front()->storedPrintedL(), 0.1f, 1e-6);
        auto p2 = document.referenceWithName("P2");
        ASSERT_NE(p2, nullptr) << answer;
        if (answer == 0)
        {
            // "Ok" drops the patches that are left, so there is no further alert and the document
            // ends with P1 and P2 only.
            EXPECT_EQ(mAlerts.alerts.size(), 1u);
            EXPECT_FALSE(stepper.measuring);
            EXPECT_EQ(document.references().size(), 2u);
        }
        else
            EXPECT_TRUE(stepper.measuring);
        EXPECT_EQ(document.undoManager().groupingLevel(), 0) << answer;
        EXPECT_TRUE(document.undoManager().groupsByEvent()) << answer;
        // A single undo removes the new references together with the improvement on P1, whichever
        // button was pressed. Only the reference set up at the start remains.
        document.undoManager().undo();
        EXPECT_EQ(document.references().size(), 1u) << answer;
        EXPECT_TRUE(!existing->improvements() || existing->improvements()->empty()) << answer;
    }
}

TEST_F(ProbeInstruments, ParseRegisterURL)
{
    EXPECT_FALSE(qorMatchAppDelegate::parseRegisterURL("qormatch://other=ABC", "registerDevice"));
    EXPECT_EQ(qorMatchAppDelegate::parseRegisterURL("qormatch://registerDevice=ABC",
                                                    "registerDevice"),
              std::string("ABC"));
    // Every occurrence goes.
    EXPECT_EQ(qorMatchAppDelegate::parseRegisterURL(
                  "qormatch://registerDevice=Aqormatch://registerDevice=B", "registerDevice"),
              std::string("AB"));
}

TEST_F(ProbeInstruments, LinkLogsSchemeAndHostOnly)
{
    DocumentController documents;
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<Spectropad>());
    QorSpectroManager manager(std::move(list));
    qorMatchAppDelegate delegate(documents, manager);
    delegate.handleAppleEvent("qormatch://registerDevice=https://cat.example/ra/"
                              "DeviceLink.json?code=SECRET123");
    // The marker is in the query of the link. Scheme and host may be logged, but nothing from the
    // query may appear there.
    EXPECT_FALSE(mLog.contains("SECRET123"));
    delegate.handleAppleEvent("nothing here");
    EXPECT_TRUE(mLog.contains("Error: URL recived from qorCatalog is invalid"));
}

} // namespace
