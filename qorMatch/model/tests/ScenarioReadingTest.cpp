// ScenarioReadingTest.cpp (qormatch_model tests)
// One JSON scenario scripts every simulated instrument: the i1 Pro's readings, the eXact's spot
// and scan, the Spectropad's printed spot and strip, each read through its own driver; parts
// that do not fit are refused by name and change nothing.

#include "DeviceTestSupport.h"

#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1Spectro.h"

#include <sstream>

namespace {

// A list of count copies of value, as JSON.
std::string jsonList(int count, double value)
{
    std::ostringstream text;
    text << "[";
    for (int i = 0; i < count; ++i)
        text << (i ? ", " : "") << value;
    text << "]";
    return text.str();
}

std::string everyDriverScenario()
{
    return R"({
        "attached": true,
        "readings": [[{"L": 61, "a": 12, "b": -7, "spectrum": )" + jsonList(36, 0.25) + R"(}]],
        "eXact": {
            "attached": true,
            "spectralSets": ["M0", "M2"],
            "wavelengths": {"first": 400, "step": 10, "count": 31},
            "spots": [{"sets": {"M0": )" + jsonList(31, 50) + R"(, "M2": )" + jsonList(31, 20)
           + R"(}}],
            "scans": [{"patches": [{"M0": )" + jsonList(31, 50) + R"(}, {"M0": )"
           + jsonList(31, 20) + R"(}]}]
        },
        "spectropad": {
            "attached": true,
            "spots": [{"L": 42, "a": -3, "b": 8, "spectrum": )" + jsonList(38, 0.5) + R"(}],
            "strips": [{"patches": [{"L": 30, "a": 1, "b": 2}, {"L": 70, "a": 3, "b": 4}]}]
        }
    })";
}

class ScenarioReadingTest : public DeviceTest
{
protected:
    void TearDown() override
    {
        // The Spectropad's worker ends before the fixture's services go away.
        spectropad.reset();
        dispatcher.runPending();
        DeviceTest::TearDown();
    }

    // Loads the text into the three simulators; the first refusal's message, or "".
    std::string load(const std::string& json)
    {
        std::string error;
        if (!I1Simulator::shared().loadScenario(json, error)
            || !SpectropadSimulator::shared().loadScenario(json, error))
            return error;
        char reason[256] = "";
        return exact->loadScenario(json.c_str(), reason, int(sizeof reason)) ? "" : reason;
    }

    void run()
    {
        I1Simulator::shared().runScenario();
        SpectropadSimulator::shared().runScenario();
        exact->runScenario();
    }

    static float lightness(const Notification& n, size_t patch)
    {
        return floatsOf(n, "outColors").at(patch * 4) * 100;
    }

    std::unique_ptr<Spectropad> spectropad;
};

} // namespace

TEST_F(ScenarioReadingTest, OneScenarioScriptsEveryDriver)
{
    ASSERT_EQ(load(everyDriverScenario()), "");
    PostedNotifications posted({"spectroMeasureFinished"});

    // eXact: its readings wait for the scenario to run.
    eXactSpectro exactDriver;
    ASSERT_TRUE(exactDriver.connect());
    clock.advance(0.2);
    EXPECT_EQ(posted.posted.size(), 0u);
    run();

    // i1 Pro: the queued reading is the next trigger's.
    i1Spectro i1;
    ASSERT_TRUE(i1.connect());
    ASSERT_EQ(i1.measure(), 0);
    ASSERT_EQ(posted.posted.size(), 1u);
    EXPECT_EQ(posted.posted[0].sender, &i1);
    const std::vector<float> i1Color = floatsOf(posted.posted[0], "outColors");
    EXPECT_FLOAT_EQ(i1Color[0], 0.61f);
    EXPECT_FLOAT_EQ(i1Color[1], float(140.0 / 255));
    EXPECT_FLOAT_EQ(i1Color[2], float(121.0 / 255));
    EXPECT_FLOAT_EQ(floatsOf(posted.posted[0], "outSpectrum")[0], 0.25f);

    // eXact spot: set M0 outside the UV mode, flat 50 % is mid grey.
    clock.advance(0.2);
    ASSERT_EQ(posted.posted.size(), 2u);
    EXPECT_EQ(posted.posted[1].sender, &exactDriver);
    EXPECT_FLOAT_EQ(floatsOf(posted.posted[1], "outSpectrum")[0], 0.5f);
    EXPECT_NEAR(lightness(posted.posted[1], 0), 76.07, 0.05);

    // Spectropad spot: the printed reply of the scripted patch.
    spectropad = std::make_unique<Spectropad>();
    ASSERT_TRUE(spectropad->connect());
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 3));
    EXPECT_EQ(posted.posted[2].sender, spectropad.get());
    const std::vector<float> padColor = floatsOf(posted.posted[2], "outColors");
    EXPECT_FLOAT_EQ(padColor[0], 0.42f);
    EXPECT_FLOAT_EQ(padColor[1], float(125.0 / 255));
    EXPECT_FLOAT_EQ(padColor[2], float(136.0 / 255));
    const std::vector<float> padSpectrum = floatsOf(posted.posted[2], "outSpectrum");
    EXPECT_FLOAT_EQ(padSpectrum[0], 0.5f);
    EXPECT_FLOAT_EQ(padSpectrum[37], 0.5f);
    // Spectropad strip, after re-arming for two patches.
    spectropad->setPatchSize(12);
    spectropad->setScanCount(2);
    spectropad->prepareForMeasure();
    ASSERT_TRUE(waitForPosts(posted, "spectroMeasureFinished", 4));
    EXPECT_NEAR(lightness(posted.posted[3], 0), 30, 1e-4);
    EXPECT_NEAR(lightness(posted.posted[3], 1), 70, 1e-4);

    // eXact scan: the next armed strip is the scripted one, patch by patch.
    exactDriver.setPatchSize(12);
    exactDriver.setScanCount(2);
    clock.advance(0.2);
    ASSERT_EQ(posted.posted.size(), 5u);
    EXPECT_EQ(posted.posted[4].sender, &exactDriver);
    EXPECT_NEAR(lightness(posted.posted[4], 0), 76.07, 0.05);
    EXPECT_LT(lightness(posted.posted[4], 1), 60);
    EXPECT_GT(lightness(posted.posted[4], 1), 40);
    clock.advance(1.0);
    EXPECT_EQ(posted.posted.size(), 5u);
}

TEST_F(ScenarioReadingTest, DelayedReadingsWaitForTheirTime)
{
    ASSERT_EQ(load(R"({"attached": false,
        "eXact": {"attached": true, "spots": [{"delay": 86400, "sets": {"M0": [50]}}]},
        "spectropad": {"attached": true, "spots": [{"delay": 86400, "L": 50}]}})"),
              "");
    run();
    PostedNotifications posted({"spectroMeasureFinished"});
    eXactSpectro exactDriver;
    ASSERT_TRUE(exactDriver.connect());
    clock.advance(1.0);
    EXPECT_EQ(posted.posted.size(), 0u);
    spectropad = std::make_unique<Spectropad>();
    ASSERT_TRUE(spectropad->connect());
    ASSERT_TRUE(SpectropadSimulator::shared().waitUntilMeasuring(5));
    // A reading taken now would be handed to the main thread at once.
    dispatcher.waitForWork(0.1);
    dispatcher.runPending();
    EXPECT_TRUE(SpectropadSimulator::shared().waitUntilMeasuring(0));
    EXPECT_EQ(posted.posted.size(), 0u);
}

TEST_F(ScenarioReadingTest, PartsThatDoNotFitAreRefusedByName)
{
    struct Case { const char* json; const char* named; };
    const Case cases[] = {
        {R"({"spectropad": []})", "\"spectropad\" is not an object"},
        {R"({"spectropad": {"attached": 1}})", "\"spectropad.attached\""},
        {R"({"spectropad": {"spots": [{"L": "50"}]}})", "\"spectropad.spots[0].L\""},
        {R"({"spectropad": {"spots": [{"reply": 5}]}})", "\"spectropad.spots[0].reply\""},
        {R"({"spectropad": {"spots": [{"delay": -1}]}})", "\"spectropad.spots[0].delay\""},
        {R"({"spectropad": {"strips": [{"patches": 3}]}})", "\"spectropad.strips[0].patches\""},
        {R"({"spectropad": {"calibration": {"code": 0.5}}})", "\"spectropad.calibration.code\""},
        {R"({"spectropad": {"failing": ["Spectro_Measure", 2]}})", "\"spectropad.failing[1]\""},
        {R"({"eXact": {"attached": true, "spots": [{"sets": {"M9": [1]}}]}})",
         "\"eXact.spots[0].sets.M9\" is not a spectral set"},
        {R"({"eXact": {"attached": true, "scans": [{"patches": [{"M0": ["x"]}]}]}})",
         "\"eXact.scans[0].patches[0].M0[0]\""},
        {R"({"eXact": {"attached": true, "wavelengths": {"count": 0}}})",
         "\"eXact.wavelengths.count\""},
        {R"({"eXact": {"attached": true, "failing": [3]}})", "\"eXact.failing[0]\""},
        {R"({"eXact": {"attached": true, "spots": [{"delay": 1e300, "sets": {}}]}})",
         "\"eXact.spots[0].delay\""},
        {R"([1, 2])", "not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string error;
        const bool spectropadTook = SpectropadSimulator::shared().loadScenario(c.json, error);
        char reason[256] = "";
        const bool exactTook = exact->loadScenario(c.json, reason, int(sizeof reason)) != 0;
        EXPECT_FALSE(spectropadTook && exactTook);
        const std::string message = spectropadTook ? reason : error;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    // Nothing of a refused part was taken: both instruments are still away.
    eXactSpectro exactDriver;
    EXPECT_FALSE(exactDriver.connect());
    EXPECT_EQ(SpectropadSimulator::shared().init(), 0);
    // A scenario without an instrument's part leaves it as it was; the reason is cut to fit.
    std::string error;
    EXPECT_TRUE(SpectropadSimulator::shared().loadScenario(R"({"attached": true})", error));
    EXPECT_EQ(exact->loadScenario(R"({"attached": true})", nullptr, 0), 1);
    char small[8] = "xxxxxxx";
    EXPECT_EQ(exact->loadScenario("{", small, int(sizeof small)), 0);
    EXPECT_EQ(std::string(small).size(), 7u);
}
