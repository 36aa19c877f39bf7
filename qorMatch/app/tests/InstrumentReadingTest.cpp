// InstrumentReadingTest.cpp (qormatch_app tests)
// Readings from each simulated instrument reach the current document through the program's
// own start with a scenario file and its menus, alerts answered as a user would: the i1 read
// and calibrated from Instrument > Read from i1, the eXact by its scripted spot, the
// Spectropad armed from its option view's Apply.

#include "InstrumentMenuSupport.h"

#include "AppController.h"
#include "DeviceWindow.h"
#include "I1Simulator.h"
#include "QtTestEnvironment.h"
#include "Spectro.h"
#include "SpectroOptionViews.h"
#include "SpectropadSimulator.h"
#include "qorMatchDocument.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <cmath>

using namespace instrumentMenu;

namespace
{

class InstrumentReadingTest : public Fixture
{
};

} // namespace

// The first Read from i1 asks for the calibration and calibrates; the next one reads the
// scripted patch into the document.
TEST_F(InstrumentReadingTest, I1ReadAfterCalibratingFromTheMenu)
{
    start(R"({"attached": true, "readings": [[{"L": 61.5, "a": -12.25, "b": 30}]]})");
    AlertAnswerer alerts;
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.titles.size() >= 3; }));
    EXPECT_EQ(alerts.titles[0].rfind("Calibrate i1:", 0), 0u) << alerts.titles[0];
    EXPECT_EQ(alerts.titles[1].rfind("i1 Calibrated:", 0), 0u) << alerts.titles[1];
    EXPECT_TRUE(document->references().empty());

    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return document->references().size() == 1; }))
        << (alerts.titles.empty() ? "" : alerts.titles.back());
    const std::array<double, 3> got = lab(*document->references()[0]);
    EXPECT_NEAR(got[0], 61.5, 0.01);
    EXPECT_NEAR(got[1], -12.25, 0.01);
    EXPECT_NEAR(got[2], 30, 0.01);
    EXPECT_EQ(alerts.titles.size(), 3u) << alerts.titles.back();
}

// After the menu's calibration the instrument's own button reads as well: one reading, one
// reference.
TEST_F(InstrumentReadingTest, I1ButtonAfterCalibratingFromTheMenu)
{
    start(R"({"attached": true, "readings": [[{"L": 40, "a": 5, "b": -7.5}]]})");
    AlertAnswerer alerts;
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.titles.size() >= 3; }));
    I1Simulator::shared().pressButton();
    ASSERT_TRUE(waitFor([&] { return !document->references().empty(); }));
    waitFor([] { return false; }, 300);
    ASSERT_EQ(document->references().size(), 1u);
    const std::array<double, 3> got = lab(*document->references()[0]);
    EXPECT_NEAR(got[0], 40, 0.01);
    EXPECT_NEAR(got[1], 5, 0.01);
    EXPECT_NEAR(got[2], -7.5, 0.01);
}

// The eXact found by its polling gives its scripted spot, a flat 50 % reflectance, to the
// document as the grey it is.
TEST_F(InstrumentReadingTest, EXactSpotReachesTheDocument)
{
    std::string flat;
    for (int i = 0; i < 31; ++i)
        flat += (i ? ", " : "") + std::string("50");
    start((R"({"attached": false, "eXact": {"attached": true, "spectralSets": ["M0"],
        "spots": [{"delay": 0.5, "sets": {"M0": [)" + flat + "]}}]}}").c_str());
    AlertAnswerer alerts;
    trigger("deviceWindow");
    ASSERT_TRUE(waitFor([&] { return !document->references().empty(); }, 8000))
        << (alerts.titles.empty() ? "" : alerts.titles.back());
    const std::array<double, 3> got = lab(*document->references()[0]);
    EXPECT_NEAR(got[0], 116 * std::cbrt(0.5) - 16, 0.5);
    EXPECT_NEAR(got[1], 0, 1.5);
    EXPECT_NEAR(got[2], 0, 1.5);
}

// The Spectropad, armed from its option view, measures the scripted spot into the document.
TEST_F(InstrumentReadingTest, SpectropadSpotReachesTheDocument)
{
    start(R"({"attached": false, "spectropad": {"attached": true,
        "spots": [{"L": 42, "a": -3, "b": 8}]}})");
    AlertAnswerer alerts;
    trigger("deviceWindow");
    DeviceWindow& window = app->showDeviceWindow();
    auto* view = dynamic_cast<SizeOptionsView*>(window.viewController());
    ASSERT_NE(view, nullptr);
    view->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return !document->references().empty(); }, 8000))
        << (alerts.titles.empty() ? "" : alerts.titles.back());
    const std::array<double, 3> got = lab(*document->references()[0]);
    EXPECT_NEAR(got[0], 42, 0.05);
    EXPECT_NEAR(got[1], -3, 0.05);
    EXPECT_NEAR(got[2], 8, 0.05);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new QtTestEnvironment("qormatch_instrument_menu_tests"));
    return RUN_ALL_TESTS();
}
