// ProbeInstrumentMenuTest.cpp (qormatch_app tests)
// The simulated instruments driven as a user would, through the program's start with a
// scenario and its menus, with the timing varied: readings and button presses scheduled
// before and long after the menu's calibration, a calibration that fails, and instruments
// unplugged while a reading is under way. Every reading the instrument gives enters the
// document once; no failure leaves a reading behind or a second one.

#include "InstrumentMenuSupport.h"

#include "AppController.h"
#include "DocumentWindow.h"
#include "ReferencesController.h"
#include "DeviceWindow.h"
#include "I1Simulator.h"
#include "QtTestEnvironment.h"
#include "Spectro.h"
#include "SpectroOptionViews.h"
#include "SpectropadSimulator.h"
#include "eXactSimulator.h"
#include "qorMatchDocument.h"

#include <QAction>
#include <QKeyEvent>
#include <QTableView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <cmath>
#include <functional>

using namespace instrumentMenu;

namespace
{

class ProbeInstrumentMenu : public Fixture
{
protected:
    void TearDown() override
    {
        exact.reset();
        Fixture::TearDown();
    }

    // The simulated eXact library the program opened, for the test's own hand.
    EXactSimulatorControl& exactControl()
    {
        if (!exact)
            exact = std::make_unique<EXactSimulatorControl>(Spectro::driverPath());
        return *exact;
    }

    size_t count() const { return document->references().size(); }

    void expectLab(size_t index, double L, double a, double b, double tolerance = 0.05)
    {
        ASSERT_LT(index, count());
        const std::array<double, 3> got = lab(*document->references()[index]);
        EXPECT_NEAR(got[0], L, tolerance);
        EXPECT_NEAR(got[1], a, tolerance);
        EXPECT_NEAR(got[2], b, tolerance);
    }

    std::string flat(int percent) const
    {
        std::string values;
        for (int i = 0; i < 31; ++i)
            values += (i ? ", " : "") + std::to_string(percent);
        return "[" + values + "]";
    }

    std::unique_ptr<EXactSimulatorControl> exact;
};

} // namespace

// A press at the start, before any calibration, and one long after the menu's calibration:
// no press gives more than one reading, the late one gives exactly one, and each reading is a
// reference of its own (the window's table taking focus chooses no row for the next one).
TEST_F(ProbeInstrumentMenu, I1PressesBeforeAndLongAfterCalibration)
{
    start(R"({"attached": true,
              "readings": [[{"L": 20, "a": 1, "b": 2}], [{"L": 20, "a": 1, "b": 2}]],
              "events": [{"delay": 0, "code": 1}, {"delay": 2.5, "code": 1}]})");
    AlertAnswerer alerts;
    // The first press's reading, if it gives one, may take a while on a loaded machine; the
    // second press comes 2.5 s after the start, after the calibration.
    (void)waitFor([&] { return count() > 0; }, 1200);
    const size_t early = count();
    EXPECT_LE(early, 1u);
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("i1 Calibrated:"); })) << alerts.last();
    EXPECT_EQ(count(), early);
    ASSERT_TRUE(waitFor([&] { return count() > early; }, 6000)) << alerts.last();
    idle(800);
    ASSERT_EQ(count(), early + 1) << alerts.last();
    for (size_t i = 0; i < count(); ++i) {
        expectLab(i, 20, 1, 2);
        EXPECT_FALSE(document->references()[i]->improvements().has_value() &&
                     !document->references()[i]->improvements()->empty());
    }
    EXPECT_FALSE(alerts.saw("Measurements Finished:")) << alerts.last();
}

// The references table taking focus makes its first row current but chooses no reference;
// the user's own choice of that row, or of another with the keys, still selects it.
TEST_F(ProbeInstrumentMenu, TableFocusChoosesNoRow)
{
    start("{}");
    trigger("defaultMeasurements");
    ReferencesController* controller = app->documents().referencesController(document);
    ASSERT_NE(controller, nullptr);
    controller->setSelectionIndex(std::nullopt);
    DocumentWindow* window = app->window(document);
    ASSERT_NE(window, nullptr);
    auto* table = window->findChild<QTableView*>("references");
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->model()->rowCount(), 2);
    window->activateWindow();
    table->setFocus(Qt::TabFocusReason);
    idle(200);
    EXPECT_FALSE(controller->selectionIndex());

    table->setCurrentIndex(table->model()->index(0, 0));
    EXPECT_EQ(controller->selectionIndex(), std::optional<size_t>(0));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(table, &down);
    EXPECT_EQ(controller->selectionIndex(), std::optional<size_t>(1));
    controller->setSelectionIndex(std::nullopt);
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
}

// A calibration that the instrument refuses tells the user and reads nothing; the next
// Read from i1 asks for the calibration again, and after it one reading arrives.
TEST_F(ProbeInstrumentMenu, I1CalibrationRefusedThenRetried)
{
    start(R"({"attached": true, "readings": [[{"L": 33, "a": 3, "b": -3}]],
              "statuses": [{"call": "I1_Calibrate", "status": 5}]})");
    AlertAnswerer alerts;
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("Calibrate i1 Failed:"); })) << alerts.last();
    EXPECT_TRUE(alerts.saw("i1 Error:")) << alerts.last();
    EXPECT_FALSE(alerts.saw("i1 Calibrated:"));
    EXPECT_EQ(count(), 0u);

    alerts.titles.clear();
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("i1 Calibrated:"); })) << alerts.last();
    EXPECT_EQ(alerts.titles[0].rfind("Calibrate i1:", 0), 0u) << alerts.titles[0];
    idle(300);
    EXPECT_EQ(count(), 0u);
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return count() >= 1; })) << alerts.last();
    idle(300);
    EXPECT_EQ(count(), 1u);
    expectLab(0, 33, 3, -3);
}

// The i1 unplugged while the calibration's alert is up: the user is told, nothing is read,
// and plugged in again it calibrates and reads once per request.
TEST_F(ProbeInstrumentMenu, I1UnpluggedDuringTheMenuCalibration)
{
    start(R"({"attached": true, "readings": [[{"L": 55, "a": 10, "b": 10}]]})");
    AlertAnswerer alerts;
    alerts.onAlert = [](const std::string& text) {
        if (text.rfind("Calibrate i1:", 0) == 0)
            I1Simulator::shared().detach();
    };
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("Calibrate i1 Failed:"); })) << alerts.last();
    EXPECT_FALSE(alerts.saw("i1 Calibrated:"));
    idle(300);
    EXPECT_EQ(count(), 0u);

    alerts.onAlert = nullptr;
    I1Simulator::shared().attach();
    idle(300);
    alerts.titles.clear();
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("i1 Calibrated:"); })) << alerts.last();
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return count() >= 1; })) << alerts.last();
    idle(300);
    EXPECT_EQ(count(), 1u);
    expectLab(0, 55, 10, 10);
}

// Unplugged after the calibration, a read from the menu fails with a message and no reading;
// no later press reads from the gone instrument.
TEST_F(ProbeInstrumentMenu, I1UnpluggedAfterCalibration)
{
    start(R"({"attached": true, "readings": [[{"L": 45, "a": 0, "b": 0}]]})");
    AlertAnswerer alerts;
    trigger("readFromEyeOne");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("i1 Calibrated:"); })) << alerts.last();
    idle(200);
    I1Simulator::shared().detach();
    idle(300);
    const size_t before = alerts.titles.size();
    trigger("readFromEyeOne");
    waitFor([&] { return alerts.titles.size() > before; }, 2000);
    I1Simulator::shared().pressButton();
    idle(800);
    EXPECT_EQ(count(), 0u) << alerts.last();
}

// eXact spots scheduled at once and well after the window opens both arrive, once each, in
// the order measured.
TEST_F(ProbeInstrumentMenu, EXactEarlyAndLateSpots)
{
    start(R"({"attached": false, "eXact": {"attached": true, "spectralSets": ["M0"],
        "spots": [{"delay": 0, "sets": {"M0": )" + flat(50) + R"(}},
                  {"delay": 2.5, "sets": {"M0": )" + flat(20) + R"(}}]}})");
    AlertAnswerer alerts;
    trigger("deviceWindow");
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }, 10000)) << count() << " " << alerts.last();
    ASSERT_TRUE(waitFor([&] { return count() >= 2; }, 10000)) << count() << " " << alerts.last();
    idle(800);
    ASSERT_EQ(count(), 2u);
    EXPECT_NEAR(lab(*document->references()[0])[0], 116 * std::cbrt(0.5) - 16, 0.5);
    EXPECT_NEAR(lab(*document->references()[1])[0], 116 * std::cbrt(0.2) - 16, 0.5);
}

// The eXact unplugged between two spots: nothing is read while it is away; plugged in again
// it is found by the polling and its waiting spot arrives, once, as a reference of its own.
TEST_F(ProbeInstrumentMenu, EXactUnpluggedBetweenSpots)
{
    start(R"({"attached": false, "eXact": {"attached": true, "spectralSets": ["M0"],
        "spots": [{"delay": 0.5, "sets": {"M0": )" + flat(50) + R"(}},
                  {"delay": 2, "sets": {"M0": )" + flat(20) + R"(}}]}})");
    AlertAnswerer alerts;
    trigger("deviceWindow");
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }, 8000)) << alerts.last();
    EXactSimulatorControl& control = exactControl();
    ASSERT_TRUE(control.isOpen());
    control.setAttached(0);
    idle(2500);
    EXPECT_EQ(count(), 1u) << alerts.last();
    control.setAttached(1);
    ASSERT_TRUE(waitFor([&] { return count() >= 2; }, 8000)) << alerts.last();
    idle(800);
    ASSERT_EQ(count(), 2u);
    EXPECT_NEAR(lab(*document->references()[1])[0], 116 * std::cbrt(0.2) - 16, 0.5);
}

// A spot whose spectral data the library fails to give is no reading: nothing enters the
// document and the user is told which instrument failed and why; a later good spot still does.
TEST_F(ProbeInstrumentMenu, EXactFailedSpectralDataIsNoReading)
{
    start(R"({"attached": false, "eXact": {"attached": true, "spectralSets": ["M0"],
        "failing": ["GetSpectralData"], "errorString": "Lamp fault",
        "spots": [{"delay": 0.5, "sets": {"M0": )" + flat(50) + R"(}},
                  {"delay": 2.5, "sets": {"M0": )" + flat(20) + R"(}}]}})");
    AlertAnswerer alerts;
    alerts.onAlert = [this](const std::string& text) {
        if (text.rfind("eXact Error:", 0) == 0)
            exactControl().setFailing("GetSpectralData", 0);
    };
    trigger("deviceWindow");
    ASSERT_TRUE(waitFor([&] { return alerts.saw("eXact Error:"); }, 8000)) << alerts.last();
    EXPECT_NE(alerts.last().find("eXact could not read the spot"), std::string::npos)
        << alerts.last();
    EXPECT_NE(alerts.last().find("Lamp fault"), std::string::npos) << alerts.last();
    EXPECT_EQ(count(), 0u);
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }, 8000)) << alerts.last();
    idle(800);
    ASSERT_EQ(count(), 1u);
    EXPECT_NEAR(lab(*document->references()[0])[0], 116 * std::cbrt(0.2) - 16, 0.5);
}

// Spectropad spots scheduled early and late arrive once each; a reply that is no reading adds
// nothing and ends the armed loop, and Apply arms it again.
TEST_F(ProbeInstrumentMenu, SpectropadEarlyLateAndGarbledSpots)
{
    start(R"({"attached": false, "spectropad": {"attached": true,
        "spots": [{"delay": 0, "L": 42, "a": -3, "b": 8},
                  {"delay": 0.5, "reply": "LAB x y z\r"},
                  {"delay": 2.5, "L": 64, "a": 12, "b": -20}]}})");
    AlertAnswerer alerts;
    trigger("deviceWindow");
    DeviceWindow& window = app->showDeviceWindow();
    auto* view = dynamic_cast<SizeOptionsView*>(window.viewController());
    ASSERT_NE(view, nullptr);
    view->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return count() >= 1; }, 8000)) << alerts.last();
    idle(1500);
    EXPECT_EQ(count(), 1u);
    view = dynamic_cast<SizeOptionsView*>(window.viewController());
    ASSERT_NE(view, nullptr);
    view->applyButton->click();
    ASSERT_TRUE(waitFor([&] { return count() >= 2; }, 8000)) << count() << " " << alerts.last();
    idle(800);
    ASSERT_EQ(count(), 2u);
    expectLab(0, 42, -3, 8);
    expectLab(1, 64, 12, -20);
    EXPECT_FALSE(document->references()[0]->improvements().has_value() &&
                 !document->references()[0]->improvements()->empty());
}

// The Spectropad unplugged while its armed loop waits for a spot: its scheduled spot never
// arrives, no reading enters the document and the program goes on answering.
TEST_F(ProbeInstrumentMenu, SpectropadUnpluggedWhileWaiting)
{
    start(R"({"attached": false, "spectropad": {"attached": true,
        "spots": [{"delay": 1.5, "L": 42, "a": -3, "b": 8}]}})");
    AlertAnswerer alerts;
    trigger("deviceWindow");
    DeviceWindow& window = app->showDeviceWindow();
    auto* view = dynamic_cast<SizeOptionsView*>(window.viewController());
    ASSERT_NE(view, nullptr);
    view->applyButton->click();
    idle(300);
    SpectropadSimulator::shared().detach();
    idle(2500);
    EXPECT_EQ(count(), 0u) << alerts.last();
    // The window still answers a command.
    trigger("deviceWindow");
    idle(200);
    EXPECT_EQ(count(), 0u);
}
