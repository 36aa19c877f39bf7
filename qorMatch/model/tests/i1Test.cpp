// i1Test.cpp (qormatch_model tests)
// The older i1 Pro wrapper on the simulated device.

#include "InstrumentTestSupport.h"

#include "i1.h"

namespace {

// Fixture that attaches the simulated device before it builds the wrapper, so a test can go
// straight to calibrating and reading.
class i1Test : public InstrumentTest
{
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        I1Simulator::shared().attach(false);
        wrapper = std::make_unique<i1>();
        ASSERT_TRUE(wrapper->isDeviceConnected());
    }
    void TearDown() override
    {
        // The wrapper goes before the base fixture is torn down, so it never outlives the support
        // it was built on.
        wrapper.reset();
        InstrumentTest::TearDown();
    }

    std::unique_ptr<i1> wrapper;
    // Room for 256 patches with four floats per colour and 81 per spectrum. Patch 1 therefore
    // starts at colors[4], and its band 35 is spectra[116].
    std::vector<float> colors = std::vector<float>(256 * 4, 0.0f);
    std::vector<float> spectra = std::vector<float>(256 * 81, 0.0f);
    int16_t space = 3;
    int read = 0;
};

} // namespace

TEST_F(i1Test, UVStripReturnsAfterTheFirstPass)
{
    ASSERT_EQ(wrapper->calibrate(5, 1, 2, false), 0);
    EXPECT_TRUE(wrapper->hasDirection());
    EXPECT_EQ(I1Simulator::shared().option("ResultIndexKey"), "M2");
    // The strip has to be queued once per pass. The first pass reports its two patches but leaves
    // the colours at zero, and the indicator then asks for the second.
    I1Simulator::shared().queueReading({sample(10, 0, 0), sample(20, 0, 0)});
    EXPECT_EQ(wrapper->scan(5, 5, 1, 3, 2, colors.data(), &read, &space, spectra.data(), 256),
              i1::kSecondPass);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(colors[0], 0.0f);
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedWait4LeftScan");

    I1Simulator::shared().queueReading({sample(10, 0, 0), sample(20, 0, 0)});
    EXPECT_EQ(wrapper->scan(5, 5, 1, 3, 2, colors.data(), &read, &space, spectra.data(), 256), 0);
    EXPECT_EQ(read, 2);
    // L arrives on a 0 to 100 scale and is stored divided by 100, so 10 becomes 0.1 and 20 becomes
    // 0.2.
    EXPECT_FLOAT_EQ(colors[0], 0.1f);
    EXPECT_FLOAT_EQ(colors[4], 0.2f);
    EXPECT_FLOAT_EQ(spectra[81 + 35], 0.35f);
    EXPECT_EQ(wrapper->getStatus(), 0);
}

TEST_F(i1Test, ModesAndCalibration)
{
    // Nothing is calibrated yet, so the reading is refused with -1 and the indicator shows the
    // failure.
    EXPECT_EQ(wrapper->measure(3, 5, 0, 3, colors.data(), &space, spectra.data()), -1);
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedFailed");

    ASSERT_EQ(wrapper->calibrate(3, 1, 4, true), 0);
    // Calibration counts for one mode at a time: 3 is ready while 2 is not.
    EXPECT_FALSE(wrapper->isCalibrated(2));
    EXPECT_TRUE(wrapper->isCalibrated(3));
    EXPECT_FALSE(wrapper->hasDirection());
    EXPECT_EQ(I1Simulator::shared().option("RecognitionKey"), "RecognitionPosition");
    EXPECT_EQ(I1Simulator::shared().option("PatchesPerLine"), "4");
    // Mode 9 is refused, and the failed attempt also drops the calibration that mode 3 had.
    EXPECT_EQ(wrapper->calibrate(9, 1, 1, false), -1);
    EXPECT_FALSE(wrapper->isCalibrated(3));

    // A spot reading with the illuminant and observer by number.
    ASSERT_EQ(wrapper->calibrate(2, 1, 1, false), 0);
    I1Simulator::shared().queueReading({sample(50, 10, -10)});
    EXPECT_EQ(wrapper->measure(2, 0, 1, 3, colors.data(), &space, spectra.data()), 0);
    EXPECT_EQ(space, 3);
    // The a value is shifted by 128 and divided by 255: 10 gives 138 / 255, about 0.541.
    EXPECT_FLOAT_EQ(colors[1], 138.0f / 255);
    EXPECT_EQ(I1Simulator::shared().option("Colorimetric.Illumination"), "A");
    EXPECT_EQ(I1Simulator::shared().option("Colorimetric.Observer"), "TenDegree");
    EXPECT_EQ(I1Simulator::shared().option("IndicatorLedKey"), "IndicatorLedSucceeded");
}

TEST_F(i1Test, EventsBecomeNotifications)
{
    PostedNotifications posted({i1::kButtonPressed, i1::kDisconnect});
    I1Simulator::shared().pressButton();
    I1Simulator::shared().detach();
    deliverEvents();
    ASSERT_EQ(posted.posted.size(), 2u);
    EXPECT_EQ(posted.posted[0].name, i1::kButtonPressed);
    EXPECT_EQ(posted.posted[0].userInfo.at("I1DeviceEventKey"), "1");
    EXPECT_EQ(posted.posted[1].name, i1::kDisconnect);
    EXPECT_FALSE(wrapper->isDeviceConnected());

    // A wrapper that goes receives nothing further.
    wrapper.reset();
    // The count must stay at the two notifications collected before the wrapper was destroyed.
    I1Simulator::shared().pressButton();
    deliverEvents();
    EXPECT_EQ(posted.posted.size(), 2u);
}
