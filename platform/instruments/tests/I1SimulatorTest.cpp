// I1SimulatorTest.cpp (instruments tests)
// The I1_ calls without a device and on the simulator, and its JSON scenario.

#include "I1Simulator.h"
#include "i1Sdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class I1SimulatorTest : public testing::Test
{
protected:
    void SetUp() override { I1Simulator::shared().reset(); }
    void TearDown() override
    {
        I1Simulator::shared().reset();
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
    ++received->count;
}

} // namespace

TEST_F(I1SimulatorTest, NoneListsNoDevice)
{
    ASSERT_TRUE(instruments::selectI1Backend("none"));
    I1Simulator::shared().attach(false);
    I1_DeviceHandle* list = nullptr;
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
    ASSERT_EQ(count, 1);
    ASSERT_EQ(I1_OpenDevice(list[0]), 0);
    EXPECT_EQ(I1_GetConnectionStatus(list[0]), I1_CONNECTED);
    EXPECT_EQ(I1_Calibrate(list[0]), 54);
    EXPECT_EQ(I1_Calibrate(list[0]), 0);

    char text[2] = {};
    uint32_t size = sizeof text;
    EXPECT_EQ(I1_GetOption(list[0], "HasZebraRulerSensor", text, &size), 0);
    EXPECT_STREQ(text, "1");
    char small[3] = {};
    size = sizeof small;
    EXPECT_EQ(I1_GetOption(list[0], "TimeUntilCalibrationExpire", small, &size), 0);
    EXPECT_STREQ(small, "36");      // cut at the buffer's capacity

    ASSERT_EQ(I1_TriggerMeasurement(list[0]), 0);
    ASSERT_EQ(I1_GetNumberOfAvailableSamples(list[0]), 1);
    float lab[3];
    float spectrum[I1_SPECTRUM_SIZE];
    ASSERT_EQ(I1_GetTriStimulus(list[0], lab, 0), 0);
    ASSERT_EQ(I1_GetSpectrum(list[0], spectrum, 0), 0);
    EXPECT_EQ(lab[0], 10.0f);
    EXPECT_EQ(spectrum[1], 0.25f);
    EXPECT_EQ(spectrum[2], 0.0f);
    EXPECT_NE(I1_GetTriStimulus(list[0], lab, 1), 0);

    // Events come from the simulator's own thread; a removed handler hears nothing more.
    Received received;
    I1_RegisterDeviceEventHandler(recordEvent, &received);
    I1Simulator::shared().runScenario();
    I1Simulator::shared().waitForEvents();
    EXPECT_EQ(received.count, 1);
    EXPECT_EQ(received.lastCode, 1);
    EXPECT_NE(received.thread, std::this_thread::get_id());
    EXPECT_EQ(I1_GetButtonStatusD(list[0]), I1_BUTTON_PRESSED);
    EXPECT_EQ(I1_GetButtonStatusD(list[0]), 0);
    I1_RegisterDeviceEventHandler(nullptr, &received);
    I1Simulator::shared().fireEvent(17);
    I1Simulator::shared().waitForEvents();
    EXPECT_EQ(received.count, 1);
}

TEST_F(I1SimulatorTest, BadScenariosChangeNothing)
{
    const char* const scenarios[] = {
        "not json", "[1, 2]", R"({"readings": [{"L": 1}]})",
        R"({"statuses": [{"call": "I1_Calibrate"}]})", R"({"events": [{"delay": 1}]})",
    };
    for (const char* text : scenarios) {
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
