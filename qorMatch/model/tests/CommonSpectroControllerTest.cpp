// CommonSpectroControllerTest.cpp (qormatch_model tests)
// The device window's choices and the option views' actions on simulated drivers, and the
// manager's start-up with all three families simulated.

#include "DeviceTestSupport.h"

#include "CommonSpectroController.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1Spectro.h"

namespace {

class CommonSpectroControllerTest : public DeviceTest
{
protected:
    QorSpectroManager::SpectroList families()
    {
        // The list owns its drivers through unique_ptr, which cannot be copied, so it is filled by
        // push_back and returned whole. Its order is i1, eXact, Spectropad.
        QorSpectroManager::SpectroList list;
        list.push_back(std::make_unique<i1Spectro>());
        list.push_back(std::make_unique<eXactSpectro>());
        list.push_back(std::make_unique<Spectropad>());
        return list;
    }
};

// A white-tile check that fails with the empty error text the SDK usually gives.
class WhiteTileFailure : public QorSpectro
{
public:
    int calibrateCheckingWhite(bool) override { return -1; }
    std::string getStrError() override { return ""; }
};

} // namespace

TEST_F(CommonSpectroControllerTest, ManagerPrefersTheI1AndLeavesTheEXactClosed)
{
    I1Simulator::shared().attach(false);
    exact->setAttached(1);
    SpectropadSimulator::shared().attach();
    // All three devices are attached before the manager is built, because it chooses its driver
    // while being constructed. The i1 wins and is connected; the zero counts below show that the
    // other two were not started just by looking for a device.
    QorSpectroManager manager(families());
    ASSERT_NE(manager.getSelectedSpectro(), nullptr);
    EXPECT_EQ(manager.getSelectedSpectro()->spectroName(), "i1 Pro");
    EXPECT_TRUE(manager.getSelectedSpectro()->isConnected());
    EXPECT_EQ(exact->callCount("Connect"), 0);
    EXPECT_EQ(SpectropadSimulator::shared().measuringCount(), 0);
}

TEST_F(CommonSpectroControllerTest, ManagerWithNothingAttachedSelectsTheSpectropad)
{
    // Must exist before the manager, so that a notification posted during construction would be
    // caught too.
    PostedNotifications posted({"changePopupAction"});
    QorSpectroManager manager(families());
    QorSpectro* selected = manager.getSelectedSpectro();
    // With nothing attached there is still a selected driver, the last of the list, but it is not
    // connected. The view therefore shows no device, while the picture still follows the driver's
    // name.
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->spectroName(), "Spectropad");
    EXPECT_FALSE(selected->isConnected());
    EXPECT_EQ(posted.count("changePopupAction"), 0u);
    EXPECT_EQ(CommonSpectroController::viewKindForSpectro(selected, selected),
              std::optional<int>(CommonSpectroController::kNoSpectro));
    EXPECT_EQ(CommonSpectroController::imageForSpectroName(selected->spectroName()),
              "spectropad.png");
}

TEST_F(CommonSpectroControllerTest, ViewKinds)
{
    i1Spectro i1;
    eXactSpectro eXact;
    FakeSpectro fake;
    ASSERT_TRUE(fake.connect());
    using C = CommonSpectroController;
    EXPECT_EQ(C::viewKindForSpectro(&fake, &fake), std::optional<int>(C::kFake));
    // The kind depends on the connection as well as on the driver: this same eXact gives
    // kNoSpectro here and kEXact once it is connected. kNoSpectro is a view of its own, whereas an
    // empty result means the present view stays.
    EXPECT_EQ(C::viewKindForSpectro(&eXact, &eXact), std::optional<int>(C::kNoSpectro));
    // A driver that is not the selected one changes nothing.
    EXPECT_EQ(C::viewKindForSpectro(&eXact, &fake), std::nullopt);
    EXPECT_EQ(C::viewKindForSpectro(nullptr, &fake), std::nullopt);
    exact->setAttached(1);
    ASSERT_TRUE(eXact.connect());
    EXPECT_EQ(C::viewKindForSpectro(&eXact, &eXact), std::optional<int>(C::kEXact));
    I1Simulator::shared().attach(false);
    ASSERT_TRUE(i1.connect());
    EXPECT_EQ(C::viewKindForSpectro(&i1, &i1), std::optional<int>(C::kI1Pro));

    const std::pair<const char*, const char*> images[] = {
        {"i1 Pro", "i1-Pro.png"}, {"eXact", "exact-family.png"},
        {"Spectropad", "spectropad.png"}, {"Fake", ""}};
    for (const auto& image : images)
        EXPECT_EQ(C::imageForSpectroName(image.first), image.second);
}

TEST_F(CommonSpectroControllerTest, SizeFieldsGoThroughTheDriver)
{
    exact->setAttached(1);
    eXactSpectro eXact;
    ASSERT_TRUE(eXact.connect());
    eXact.setScanCount(4);
    // The strip length is shared among the scans: 60 / 4 = 15. The call returns the new patch size
    // for the other field, and the strip size is also saved in the settings.
    EXPECT_EQ(CommonSpectroController::changeStripSizeValue(eXact, "60"), std::optional<int>(15));
    EXPECT_EQ(eXact.getPatchSize(), 15);
    EXPECT_EQ(eXact.getStripSize(), 60);
    EXPECT_EQ(defaults.integerForKey("stripSize"), 60);

    // A patch of 9 mm is below the limit of 10, so the driver keeps 15. The call returns the
    // unchanged strip size of 60, which lets the other field keep its value, and the user gets one
    // alert.
    EXPECT_EQ(CommonSpectroController::changePatchSizeValue(eXact, "9"), 60);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].text, "PatchWidth must be 10 mm or bigger.");
    EXPECT_EQ(eXact.getPatchSize(), 15);
    EXPECT_TRUE(lines.contains("controlTextDidChange: stringValue == 9"));

    EXPECT_FALSE(CommonSpectroController::stripSizeSelected());
    // 1 stands for the strip size and 0 for the patch size. Before a choice is made, the patch
    // size applies.
    CommonSpectroController::changeSizeType(1);
    EXPECT_EQ(defaults.stringForKey("sizeType"), "StripSize");
    EXPECT_TRUE(CommonSpectroController::stripSizeSelected());
    CommonSpectroController::changeSizeType(0);
    EXPECT_FALSE(CommonSpectroController::stripSizeSelected());
}

TEST_F(CommonSpectroControllerTest, CalibrationAlerts)
{
    I1Simulator::shared().attach(false);
    i1Spectro i1;
    ASSERT_TRUE(i1.connect());
    // The queued status makes the simulated calibration fail although the device is connected.
    I1Simulator::shared().queueStatus("I1_Calibrate", 54);
    EXPECT_NE(CommonSpectroController::calibrateI1(i1, false), 0);
    ASSERT_FALSE(alerts.shown.empty());
    EXPECT_EQ(alerts.shown.back().title, "i1 Error");
    WhiteTileFailure tile;
    EXPECT_EQ(CommonSpectroController::calibrateI1(tile, true), -1);
    EXPECT_EQ(alerts.shown.back().text,
              "Calibration failed because the device might not be on its white tile or the "
              "protective white tile slider is closed.");

    exact->setAttached(1);
    eXactSpectro eXact;
    ASSERT_TRUE(eXact.connect());
    // Cleared so that the count of one below belongs to this calibration. Unlike a silent success,
    // a good eXact calibration shows an alert of its own.
    alerts.shown.clear();
    EXPECT_EQ(CommonSpectroController::calibrateEXact(eXact), 0);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "eXact Calibrated");
    EXPECT_EQ(alerts.shown[0].text, "eXact has been correctly calibrated.");
    exact->setFailing("CalibrateStep", 1);
    exact->setErrorString("Tile dirty");
    EXPECT_EQ(CommonSpectroController::calibrateEXact(eXact), -1);
    EXPECT_EQ(alerts.shown.back().title, "eXact Error");
    // The driver's own message comes first, followed on a new line by fixed advice.
    EXPECT_EQ(alerts.shown.back().text, "Tile dirty\nDisconnect the eXact and try again.");
}
