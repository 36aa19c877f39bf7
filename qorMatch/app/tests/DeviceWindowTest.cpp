// DeviceWindowTest.cpp (qormatch_app tests)
// The device window on the offscreen platform with simulated instruments: the option view
// follows the selected driver and its connection, the size fields go through the driver, the
// size type persists, and notifications about other drivers change nothing. The program's
// scenario file scripts every simulated instrument.

#include "DeviceTestSupport.h"

#include "AppController.h"
#include "CommonSpectroController.h"
#include "DeviceWindow.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "SpectroOptionViews.h"
#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1Spectro.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <clocale>

namespace {

// Puts a DeviceWindow on a manager with three drivers, plugs simulated instruments in and out, and
// reads the window's widgets and current view to see which driver it follows. A test attaches its
// instruments first and then calls start(), so the window opens on a known selection; later plug
// events are delivered explicitly. The two menu tests run without this fixture: they start a whole
// AppController from command-line switches, with the home and configuration folders pointed at a
// temporary one.
class DeviceWindowTest : public DeviceTest
{
protected:
    void TearDown() override
    {
        // The window is built on the manager, so it goes first. Calls still queued in the
        // dispatcher run after both are gone and before the base fixture is torn down.
        window.reset();
        manager.reset();
        dispatcher.runPending();
        DeviceTest::TearDown();
    }

    // Left to each test instead of SetUp, so that instruments can be attached beforehand. The
    // manager takes ownership of the drivers.
    void start()
    {
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<i1Spectro>());
        list.push_back(std::make_unique<eXactSpectro>());
        list.push_back(std::make_unique<Spectropad>());
        manager = std::make_unique<QorSpectroManager>(std::move(list));
        window = std::make_unique<DeviceWindow>(*manager);
    }

    // Null when the current view is of another kind, so callers check the result before using it.
    SizeOptionsView* sizeView() const
    {
        return dynamic_cast<SizeOptionsView*>(window->viewController());
    }

    std::unique_ptr<QorSpectroManager> manager;
    std::unique_ptr<DeviceWindow> window;
};

} // namespace

TEST_F(DeviceWindowTest, UnconnectedSpectropadShowsItsPicture)
{
    start();
    EXPECT_EQ(window->currentKind(), CommonSpectroController::kNoSpectro);
    auto* view = dynamic_cast<NoSpectroView*>(window->viewController());
    ASSERT_NE(view, nullptr);
    // No instrument is attached, and the picture shown is that of the Spectropad, the last driver
    // in the list of start().
    EXPECT_EQ(view->imageName(), "spectropad.png");
    EXPECT_FALSE(window->modePopup->isEnabled());
}

TEST_F(DeviceWindowTest, UnpluggedI1SwapsToItsPictureAndBack)
{
    I1Simulator::shared().attach(false);
    start();
    ASSERT_EQ(window->currentKind(), CommonSpectroController::kI1Pro);
    QWidget* i1View = window->viewController();
    EXPECT_EQ(window->modePopup->currentText(), "Reflectance Spot");

    I1Simulator::shared().detach();
    // The test passes the plug events on itself, so the window has caught up before it is
    // examined.
    deliverEvents();
    ASSERT_EQ(window->currentKind(), CommonSpectroController::kNoSpectro);
    EXPECT_EQ(dynamic_cast<NoSpectroView*>(window->viewController())->imageName(), "i1-Pro.png");

    I1Simulator::shared().attach();
    deliverEvents();
    EXPECT_EQ(window->currentKind(), CommonSpectroController::kI1Pro);
    // The same pointer as before: the view is kept while the picture is shown and then reused, not
    // built anew.
    EXPECT_EQ(window->viewController(), i1View);
}

TEST_F(DeviceWindowTest, SizeFieldsOfTheEXact)
{
    exact->setAttached(1);
    start();
    ASSERT_EQ(window->currentKind(), CommonSpectroController::kEXact);
    QorSpectro* driver = manager->getSelectedSpectro();
    // The strip length is the patch size times the scan count, so the 48 shown below stands for 4
    // patches of 12. The count set on the driver must also reach the window's field.
    driver->setScanCount(4);
    SizeOptionsView* view = sizeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->stripSizeTF->text(), "48");
    EXPECT_EQ(window->scanCountField->value(), 4);

    view->stripSizeTF->setText("60");
    // Changing the text does not run the handler, so it is called directly. A strip of 60 over 4
    // scans gives patches of 15.
    view->changeStripSizeValue();
    EXPECT_EQ(view->patchSizeTF->text(), "15");
    EXPECT_EQ(driver->patchSize(), 15);

    view->patchSizeTF->setText("9");
    // 9 is below the limit of 10, so an alert appears, and both the strip length and the driver's
    // patch size keep their last valid values.
    view->changePatchSizeValue();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 10 mm or bigger.");
    EXPECT_EQ(view->stripSizeTF->text(), "60");
    EXPECT_EQ(driver->patchSize(), 15);
}

TEST_F(DeviceWindowTest, SizeTypePersistsAndIsRestored)
{
    exact->setAttached(1);
    start();
    SizeOptionsView* view = sizeView();
    ASSERT_NE(view, nullptr);
    // isVisibleTo tells whether the field would show if its view did. The window is not shown in
    // this test, so isVisible would be false for both fields.
    EXPECT_FALSE(view->stripSizeTF->isVisibleTo(view));
    view->changeSizeType(1);
    EXPECT_EQ(defaults.stringForKey("sizeType"), "StripSize");
    EXPECT_TRUE(view->stripSizeTF->isVisibleTo(view));

    // The new window is built before the assignment deletes the old one, so both views exist for a
    // moment and their addresses must differ. After this line the old pointer is good for
    // comparison only.
    window = std::make_unique<DeviceWindow>(*manager);
    SizeOptionsView* again = sizeView();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, view);
    EXPECT_TRUE(again->stripSizeTF->isVisibleTo(again));
    EXPECT_FALSE(again->patchSizeTF->isVisibleTo(again));
    EXPECT_EQ(again->popupButtonSelector->currentIndex(), 1);
}

TEST_F(DeviceWindowTest, OtherDriversChangeNothing)
{
    start();
    QWidget* before = window->viewController();
    // Connected, but not in the manager's list, so a notification with this sender must leave the
    // window's view alone.
    FakeSpectro fake;
    ASSERT_TRUE(fake.connect());
    NotificationCenter::defaultCenter().post({"changePopupAction", &fake, {}});
    EXPECT_EQ(window->viewController(), before);
    EXPECT_EQ(window->currentKind(), CommonSpectroController::kNoSpectro);
}

TEST_F(DeviceWindowTest, SharedSettingsGoToTheSelectedDriver)
{
    exact->setAttached(1);
    start();
    QorSpectro* driver = manager->getSelectedSpectro();
    const int index = window->modePopup->findText("Reflectance Scan");
    ASSERT_GE(index, 0);
    window->modePopup->setCurrentIndex(index);
    // setCurrentIndex does not emit textActivated, which Qt keeps for choices made by the user, so
    // the signal is sent by hand.
    emit window->modePopup->textActivated("Reflectance Scan");
    EXPECT_EQ(driver->getMode(), "Reflectance Scan");
    emit window->illuminantPopup->textActivated("F2");
    EXPECT_EQ(driver->getIlluminant(), "F2");
    EXPECT_EQ(defaults.stringForKey("illuminant"), "F2");
}

// The program's own start: the Instrument menu opens one device window and keeps it.
TEST(DeviceWindowMenu, InstrumentMenuOpensTheWindow)
{
    QTemporaryDir home;
    // Set before the start, so that what the program looks up under these folders lands in the
    // temporary one, which outlives the program.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    QString error;
    std::unique_ptr<AppController> app = AppController::start({"--simulate-instruments"}, error);
    ASSERT_TRUE(app) << error.toStdString();
    ASSERT_FALSE(app->documents().documents().empty());
    QAction* action = app->action(app->documents().documents().front(), "deviceWindow");
    ASSERT_NE(action, nullptr);
    action->trigger();
    DeviceWindow& window = app->showDeviceWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.currentKind(), CommonSpectroController::kI1Pro);
    action->trigger();
    // The address is compared to show that a second use of the menu brings back the same window.
    EXPECT_EQ(&app->showDeviceWindow(), &window);
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// --simulate-instruments=scenario.json hands each simulator its part: the i1 Pro the top
// level, the Spectropad and the eXact (in the library its driver loads) their own members.
TEST(DeviceWindowMenu, ScenarioFileScriptsEveryInstrument)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());
    const QString scenario = home.filePath("scenario.json");
    QFile file(scenario);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"attached": true, "options": {"SerialNumber": "SCRIPTED"},
        "spectropad": {"spots": [{"L": 42, "a": -3, "b": 8}]},
        "eXact": {"spectralSets": ["M0"], "spots": [{"sets": {"M0": [50, 40]}}]}})");
    // Closed before the start, so that the program reads the complete scenario.
    file.close();
    SpectropadSimulator::shared().reset();

    // Without the simulated eXact library beside the program, such a scenario is refused.
    Spectro::setExecutableFolder(home.path().toStdString());
    QString error;
    EXPECT_FALSE(AppController::start({"--simulate-instruments=" + scenario}, error));
    EXPECT_TRUE(error.contains("eXact library")) << error.toStdString();
    // The refused start must not leave an eXact backend selected.
    EXPECT_EQ(instruments::eXactBackendName(), "none");

    // From here on the folder is the one that holds the simulated library, so the same scenario is
    // accepted.
    Spectro::setExecutableFolder(QORMATCH_APP_DIR);
    std::unique_ptr<AppController> app =
        AppController::start({"--simulate-instruments=" + scenario}, error);
    ASSERT_TRUE(app) << error.toStdString();
    EXPECT_EQ(I1Simulator::shared().option("SerialNumber"), "SCRIPTED");
    app->runScenario();

    // The Spectropad prints the scripted spot once it measures.
    SpectropadSimulator& pad = SpectropadSimulator::shared();
    pad.attach();
    Spectro_Set_s_bCancel(0);
    ASSERT_EQ(pad.init(), 1);
    ASSERT_EQ(pad.measure(), 1);
    std::string reply;
    // Collects the reply until no character is left. Only its first 24 are compared: the scripted
    // Lab values and the first two spectral values, which are 0 because the scenario gives none.
    for (char c = 0; pad.getChar(&c, nullptr);)
        reply += c;
    EXPECT_EQ(reply.substr(0, 24), "LAB 42 -3 8 SPECTRAL 0 0");
    pad.reset();

    // The eXact library the driver opens holds the scripted spot, after the program's start.
    Spectro& exact = Spectro::shared();
    ASSERT_TRUE(exact.LoadDriver(Spectro::driverPath()));
    // Opens the library at the same path as the driver, so that attaching the instrument here is
    // seen by the driver's Connect.
    EXactSimulatorControl control(Spectro::driverPath());
    ASSERT_TRUE(control.isOpen());
    control.setAttached(1);
    ASSERT_TRUE(exact.entries().Connect());
    EXPECT_TRUE(exact.entries().IsDataReady());
    // The scenario has the single set M0, so the first index is 0 and the second walks through its
    // values. Both are whole numbers that a float holds exactly.
    EXPECT_EQ(exact.entries().GetSpectralData(0, 0), 50.0f);
    EXPECT_EQ(exact.entries().GetSpectralData(0, 1), 40.0f);
    control.reset();
    exact.FreeDriver();
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Spectro::setExecutableFolder("");
    // The selected backends do not belong to the program object and outlast it, so each is put
    // back to none for later tests.
    for (auto select : {instruments::selectI1Backend, instruments::selectEXactBackend,
                        instruments::selectSpectropadBackend})
        select("none");
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Qt picks its platform while QApplication is constructed, so the default must be set before
    // that. A platform chosen by the caller is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
