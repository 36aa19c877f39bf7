// I1SimulatorTest.cpp (instruments tests)
// The I1_ calls without a device and on the simulator, and its JSON scenario.

#include "I1Simulator.h"
#include "i1Sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives the C-style I1_ calls and the shared I1Simulator side by side: a test picks a backend,
// loads a JSON scenario or attaches a device, then checks what the calls return. The simulator and
// the chosen backend are process-wide state, so the fixture clears both when a test ends. Events
// arrive on another thread, so the recorders guard their data with atomics or a mutex, and the
// tests wait before reading them. A handler gets a pointer to a recorder on the test's stack, so
// it has to be removed before that recorder goes out of scope.
class I1SimulatorTest : public testing::Test
{
protected:
    // Resets before the test as well as after it, so a test does not depend on what ran earlier in
    // the same process.
    void SetUp() override { I1Simulator::shared().reset(); }
    void TearDown() override
    {
        I1Simulator::shared().reset();
        // Several tests leave the simulator selected; without this the next one would start with a
        // device backend instead of none.
        instruments::selectI1Backend("none");
    }
};

struct Received
{
    std::atomic<int> count{0};
    std::atomic<int> lastCode{0};
    std::thread::id thread;
};

void recordEvent(I1_DeviceHandle, I1_DeviceEvent event, void* context)
{
    auto* received = static_cast<Received*>(context);
    received->thread = std::this_thread::get_id();
    received->lastCode = event;
    // Raised last: the atomic increment publishes the plain thread field written above to a reader
    // that has seen the new count.
    ++received->count;
}

// Every event code heard, in order.
struct Heard
{
    // Guards codes, which the event thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<int32_t> codes;

    // Returns a copy taken under the lock, so the caller can compare it while further events come
    // in.
    std::vector<int32_t> list()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
    // Waits (a few seconds at most) until count events have come.
    bool awaitCount(size_t count)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (list().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Looks once more, so an event that came during the last sleep still counts.
        return list().size() >= count;
    }
};

void hearEvent(I1_DeviceHandle, I1_DeviceEvent event, void* context)
{
    auto* heard = static_cast<Heard*>(context);
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->codes.push_back(event);
}

} // namespace

// The simulator holds an attached device here, yet the none backend must not show it: the listing
// succeeds with a count of 0. An unknown backend name is refused and leaves the earlier choice in
// place.
TEST_F(I1SimulatorTest, NoneListsNoDevice)
{
    ASSERT_TRUE(instruments::selectI1Backend("none"));
    I1Simulator::shared().attach(false);
    I1_DeviceHandle* list = nullptr;
    // Starts at -1, so a 0 can come from the call alone.
    int32_t count = -1;
    EXPECT_EQ(I1_GetDevices(&list, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(I1_OpenDevice(nullptr), 0);
    EXPECT_EQ(I1_GetConnectionStatus(nullptr), 0);
    EXPECT_FALSE(instruments::selectI1Backend("hardware"));
    EXPECT_EQ(instruments::i1BackendName(), "none");
}

TEST_F(I1SimulatorTest, ScenarioDrivesTheDevice)
{
    ASSERT_TRUE(instruments::selectI1Backend("simulator"));
    std::string error;
    ASSERT_TRUE(I1Simulator::shared().loadScenario(
        R"({"options": {"HasZebraRulerSensor": "1"},
            "readings": [[{"L": 10, "a": 1, "b": -1, "spectrum": [0.5, 0.25]}]],
            "statuses": [{"call": "I1_Calibrate", "status": 54}],
            "events": [{"delay": 0.01, "code": 1}]})",
        error))
        << error;
    I1_DeviceHandle* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(I1_GetDevices(&list, &count), 0);
    // The scenario has no "attached" key, and loading it still makes the device appear.
    ASSERT_EQ(count, 1);
    ASSERT_EQ(I1_OpenDevice(list[0]), 0);
    EXPECT_EQ(I1_GetConnectionStatus(list[0]), I1_CONNECTED);
    // A scripted status is used up by one call: the first calibration gives 54, the second
    // succeeds.
    EXPECT_EQ(I1_Calibrate(list[0]), 54);
    EXPECT_EQ(I1_Calibrate(list[0]), 0);

    char text[2] = {};
    uint32_t size = sizeof text;
    EXPECT_EQ(I1_GetOption(list[0], "HasZebraRulerSensor", text, &size), 0);
    EXPECT_STREQ(text, "1");
    char small[3] = {};
    // size is both capacity and result, so it is set again before the next call. Three bytes hold
    // two characters and the terminating zero.
    size = sizeof small;
    EXPECT_EQ(I1_GetOption(list[0], "TimeUntilCalibrationExpire", small, &size), 0);
    EXPECT_STREQ(small, "36");      // cut at the buffer's capacity

    ASSERT_EQ(I1_TriggerMeasurement(list[0]), 0);
    // The inner list of "readings" is what one trigger yields, here a single sample.
    ASSERT_EQ(I1_GetNumberOfAvailableSamples(list[0]), 1);
    float lab[3];
    float spectrum[I1_SPECTRUM_SIZE];
    ASSERT_EQ(I1_GetTriStimulus(list[0], lab, 0), 0);
    ASSERT_EQ(I1_GetSpectrum(list[0], spectrum, 0), 0);
    EXPECT_EQ(lab[0], 10.0f);
    EXPECT_EQ(spectrum[1], 0.25f);
    // The scenario gives two of the 36 values; index 2 is the first one left out and reads as
    // zero.
    EXPECT_EQ(spectrum[2], 0.0f);
    EXPECT_NE(I1_GetTriStimulus(list[0], lab, 1), 0);

    // Events come from the simulator's own thread; a removed handler hears nothing more.
    Received received;
    // Registered before the scenario starts, since its event is due 0.01 s later and would
    // otherwise be missed.
    I1_RegisterDeviceEventHandler(recordEvent, &received);
    I1Simulator::shared().runScenario();
    I1Simulator::shared().waitForEvents();
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.lastCode, 1);
    EXPECT_NE(received.thread, std::this_thread::get_id());
    // Reading the button state clears it: the event with code 1 is reported once, then 0.
    EXPECT_EQ(I1_GetButtonStatusD(list[0]), I1_BUTTON_PRESSED);
    EXPECT_EQ(I1_GetButtonStatusD(list[0]), 0);
    // The context identifies the registration, so the null handler must come with the same
    // pointer.
    I1_RegisterDeviceEventHandler(nullptr, &received);
    I1Simulator::shared().fireEvent(17);
    I1Simulator::shared().waitForEvents();
    EXPECT_EQ(received.count, 1);
}

// Covers text that is not JSON, a top level that is not an object, a reading that is not a list,
// and entries without a status or a code. A successful load would attach the device, so the empty
// list at the end shows that no refused text took effect.
TEST_F(I1SimulatorTest, BadScenariosChangeNothing)
{
    const char* const scenarios[] = {
        "not json", "[1, 2]", R"({"readings": [{"L": 1}]})",
        R"({"statuses": [{"call": "I1_Calibrate"}]})", R"({"events": [{"delay": 1}]})",
    };
    for (const char* text : scenarios) {
        // Fresh for each text, so a message from an earlier failure cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(I1Simulator::shared().loadScenario(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    instruments::selectI1Backend("simulator");
    I1_DeviceHandle* list = nullptr;
    int32_t count = -1;
    I1_GetDevices(&list, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(I1SimulatorTest, ValuesOfTheWrongKindAreRefusedNamingTheKey)
{
    struct Case
    {
        const char* json;
        const char* key;      // what the message must name
    };
    // The expected names are quoted paths with zero-based indexes: a bad second value in the
    // spectrum of the second sample of the first reading is "readings[0][1].spectrum[1]". Several
    // numbers sit past a limit: 4294967296 does not fit 32 bits, and 86400.5 is half a second over
    // a day.
    const Case cases[] = {
        {R"({"attached": "yes"})", "\"attached\""},
        {R"({"attached": null})", "\"attached\""},
        {R"({"calibrationSeconds": "soon"})", "\"calibrationSeconds\""},
        {R"({"calibrationSeconds": 1.5})", "\"calibrationSeconds\""},
        {R"({"calibrationSeconds": 1e300})", "\"calibrationSeconds\""},
        {R"({"options": [1]})", "\"options\""},
        {R"({"options": {"HasZebraRulerSensor": {"on": 1}}})",
         "\"options.HasZebraRulerSensor\""},
        {R"({"options": {"SerialNumber": null}})", "\"options.SerialNumber\""},
        {R"({"readings": 5})", "\"readings\""},
        {R"({"readings": [[{"L": 1}], 5]})", "\"readings[1]\""},
        {R"({"readings": [[{"L": "dark"}]]})", "\"readings[0][0].L\""},
        {R"({"readings": [[{"a": true}]]})", "\"readings[0][0].a\""},
        {R"({"readings": [[{"b": 1e300}]]})", "\"readings[0][0].b\""},
        {R"({"readings": [[{"spectrum": "flat"}]]})", "\"readings[0][0].spectrum\""},
        {R"({"readings": [[{}, {"spectrum": [0.5, "x"]}]]})",
         "\"readings[0][1].spectrum[1]\""},
        {R"({"statuses": [{"call": 3, "status": 1}]})", "\"statuses[0].call\""},
        {R"({"statuses": [{"call": "I1_Calibrate", "status": 1.5}]})", "\"statuses[0].status\""},
        {R"({"statuses": [{"call": "I1_Calibrate", "status": 4294967296}]})",
         "\"statuses[0].status\""},
        {R"({"events": {"code": 1}})", "\"events\""},
        {R"({"events": [{"code": 1}, {"delay": -1, "code": 1}]})", "\"events[1].delay\""},
        {R"({"events": [{"delay": 86400.5, "code": 1}]})", "\"events[0].delay\""},
        {R"({"events": [{"delay": 1e300, "code": 1}]})", "\"events[0].delay\""},
        {R"({"events": [{"delay": "1", "code": 1}]})", "\"events[0].delay\""},
        {R"({"events": [{"code": 1.25}]})", "\"events[0].code\""},
        // The parts before the fault are not taken either.
        {R"({"attached": true, "options": {"SerialNumber": "9"}, "readings": [[{"L": 1}]],
            "events": [{"delay": -1, "code": 1}]})",
         "\"events[0].delay\""},
    };
    auto& simulator = I1Simulator::shared();
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(simulator.loadScenario(c.json, error)) << c.json;
        EXPECT_NE(error.find(c.key), std::string::npos) << c.json << " -> " << error;
    }

    instruments::selectI1Backend("simulator");
    I1_DeviceHandle* list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(I1_GetDevices(&list, &count), 0);
    EXPECT_EQ(count, 0);
    // Still the default, not the "9" of the last case, whose options came before its bad delay.
    EXPECT_EQ(simulator.option("SerialNumber"), "000000");
    simulator.attach(false);
    ASSERT_EQ(I1_OpenDevice(list[0]), 0);
    ASSERT_EQ(I1_TriggerMeasurement(list[0]), 0);
    float lab[3];
    ASSERT_EQ(I1_GetTriStimulus(list[0], lab, 0), 0);
    EXPECT_EQ(lab[0], 50.0f);      // the default sample, not the refused reading
}

// The accepting side of the limits: 7200.0 and 54.0 are written as fractions but are whole, a
// number or a boolean option becomes the text "3" or "true", a delay of exactly 86400 is allowed,
// and an event without a delay is due at once.
TEST_F(I1SimulatorTest, ScenarioTakesWholeNumbersScalarOptionsAndADayOfDelay)
{
    auto& simulator = I1Simulator::shared();
    std::string error;
    ASSERT_TRUE(simulator.loadScenario(
        R"({"attached": false, "calibrationSeconds": 7200.0,
            "options": {"PatchesPerLine": 3, "HasZebraRulerSensor": true, "SerialNumber": "X1"},
            "statuses": [{"call": "I1_Calibrate", "status": 54.0}],
            "events": [{"delay": 86400, "code": 1}, {"code": 17}]})",
        error))
        << error;
    EXPECT_EQ(simulator.option("PatchesPerLine"), "3");
    EXPECT_EQ(simulator.option("HasZebraRulerSensor"), "true");
    EXPECT_EQ(simulator.option("SerialNumber"), "X1");

    instruments::selectI1Backend("simulator");
    I1_DeviceHandle* list = nullptr;
    int32_t count = -1;
    ASSERT_EQ(I1_GetDevices(&list, &count), 0);
    EXPECT_EQ(count, 0);
    simulator.attach(false);
    ASSERT_EQ(I1_OpenDevice(list[0]), 0);
    EXPECT_EQ(I1_Calibrate(list[0]), 54);
    EXPECT_EQ(I1_Calibrate(list[0]), 0);
    EXPECT_EQ(simulator.option("TimeUntilCalibrationExpire"), "7200");

    // The event due now comes; the one a day away waits, and reset drops it without waiting.
    Heard heard;
    I1_RegisterDeviceEventHandler(hearEvent, &heard);
    simulator.runScenario();
    // Waits for one event rather than for an empty queue, as the other is due in a day.
    ASSERT_TRUE(heard.awaitCount(1));
    // Gives an event that should not come the time to show up before the list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard.list(), std::vector<int32_t>{17});
    simulator.reset();
    I1_RegisterDeviceEventHandler(nullptr, &heard);
}

// 1e300 and infinity are held to a day, so codes 5 and 6 stay away during the test; -1 and NaN
// count as no delay, so 7 and 8 come at once, in the order they were fired.
TEST_F(I1SimulatorTest, EventDelaysOutsideADayAreHeldToIt)
{
    auto& simulator = I1Simulator::shared();
    Heard heard;
    I1_RegisterDeviceEventHandler(hearEvent, &heard);
    simulator.fireEvent(5, 1e300);
    simulator.fireEvent(6, std::numeric_limits<double>::infinity());
    simulator.fireEvent(7, -1);
    simulator.fireEvent(8, std::numeric_limits<double>::quiet_NaN());
    ASSERT_TRUE(heard.awaitCount(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(heard.list(), (std::vector<int32_t>{7, 8}));
    simulator.reset();
    I1_RegisterDeviceEventHandler(nullptr, &heard);
}
