// QorSpectroTest.cpp (qormatch_model tests)
// The instrument settings' defaults, the base class's set-up, the manager's selection rule
// and the simulated instrument.

#include "InstrumentTestSupport.h"

#include "CommonFunctions.h"
#include "FakeSpectro.h"
#include "QorSpectroManager.h"
#include "Spectropad.h"
#include "eXactSpectro.h"
#include "i1Spectro.h"

#include <memory>

namespace {

using CommonFunctionsTest = InstrumentTest;
using QorSpectroManagerTest = InstrumentTest;
using FakeSpectroTest = InstrumentTest;

// A driver that counts its connects and answers as told.
class CountingSpectro : public QorSpectro
{
public:
    // The name lives in the base class and is set through its setter. The second argument decides
    // whether a connection attempt succeeds.
    CountingSpectro(std::string name, bool answers) : mAnswers(answers) { setName(name); }
    // The hook that connecting goes through. The count rises before the answer is given, so
    // refused attempts are counted too.
    bool willConnect() override
    {
        ++connects;
        return mAnswers;
    }
    int connects = 0;

private:
    bool mAnswers;
};

// The order matters: the manager tries the list from the front, and a test below replaces index 1.
// The list is filled by push_back because unique_ptr can't be copied out of an initialiser list.
QorSpectroManager::SpectroList threeFamilies()
{
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<i1Spectro>());
    list.push_back(std::make_unique<eXactSpectro>());
    list.push_back(std::make_unique<Spectropad>());
    return list;
}

} // namespace

TEST_F(CommonFunctionsTest, DefaultValueForKeyStoresTheTable)
{
    struct Case { const char* key; const char* text; bool stored; };
    const Case cases[] = {
        {"illuminant", "D65", true},      {"observer", "2", true},
        {"mode", "Reflectance Spot", true}, {"scanCount", "1", true},
        {"maxAverageMeasurement", "1", true}, {"patchSize", "12", true},
        {"stripSize", "", false},          {"sizeType", "PatchSize", true},
        {"zebraRulerSelected", "0", true}, {"unknownKey", "", false},
    };
    CommonFunctions& common = CommonFunctions::sharedManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The call both returns the default and writes it to the store, so the look into the store
        // has to come after it. Keys without a default leave the store untouched.
        EXPECT_EQ(common.defaultValueForKey(c.key), c.text);
        EXPECT_EQ(defaults.object(c.key).has_value(), c.stored);
    }
    // Stored numbers stay numbers; a stored value is returned, not the default.
    EXPECT_EQ(std::get<int64_t>(*defaults.object("observer")), 2);
    defaults.setObject("observer", int64_t(10));
    defaults.setObject("zebraRulerSelected", int64_t(1));
    EXPECT_EQ(common.defaultValueForKey("observer"), "10");
    EXPECT_EQ(common.defaultValueForKey("zebraRulerSelected"), "1");
}

TEST_F(CommonFunctionsTest, IsValidObject)
{
    struct Case { InfoValue value; bool valid; };
    // The null words are matched with their case, so "NULL" passes as ordinary text. A number is
    // valid even when it is 0.
    const Case cases[] = {
        {InfoValue(), false},          {InfoValue(0.0), true},
        {InfoValue(std::string("7")), true}, {InfoValue(std::string()), false},
        {InfoValue(std::string("null")), false}, {InfoValue(std::string("<null>")), false},
        {InfoValue(std::string("(null)")), false}, {InfoValue(std::string("NULL")), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommonFunctions::isValidObject(c.value), c.valid);
}

TEST_F(QorSpectroManagerTest, SetupWritesTheSettingsOnAFreshStore)
{
    FakeSpectro fake;
    // Connecting is what fills the store. The settings checked below are absent until then.
    ASSERT_TRUE(fake.connect());
    EXPECT_TRUE(fake.isConnected());
    EXPECT_EQ(defaults.stringForKey("illuminant"), "D65");
    EXPECT_EQ(defaults.integerForKey("observer"), 2);
    EXPECT_EQ(defaults.stringForKey("mode"), "Reflectance Spot");
    EXPECT_EQ(defaults.integerForKey("scanCount"), 1);
    EXPECT_EQ(defaults.integerForKey("maxAverageMeasurement"), 1);
    EXPECT_EQ(fake.getAverage(), 1);
    // This is the fixed upper limit for averaging, while maxAverageMeasurement above is the
    // current setting, which starts at 1.
    EXPECT_EQ(fake.getMaxAverage(), 3);
    EXPECT_EQ(fake.getWhiteRef(), 1);
    EXPECT_FALSE(defaults.object("stripSize"));
}

TEST_F(QorSpectroManagerTest, SettersKeepWithinTheReadingBuffers)
{
    FakeSpectro fake;
    struct Case { int scanCount, expectedScan, average, expectedAverage; };
    // Values are pulled into range, not refused: scan counts to 1 through 256 and averages to 1
    // through 3. So 257 becomes 256, 4 becomes 3 and -5 becomes 1.
    const Case cases[] = {{0, 1, 0, 1}, {256, 256, 3, 3}, {257, 256, 4, 3}, {-5, 1, 2, 2}};
    for (const Case& c : cases) {
        fake.setScanCount(c.scanCount);
        fake.setMaxAverageMeasurement(c.average);
        EXPECT_EQ(fake.getScanCount(), c.expectedScan);
        // The store must receive the limited number too, or the next start would read back one
        // that is out of range.
        EXPECT_EQ(defaults.integerForKey("scanCount"), c.expectedScan);
        EXPECT_EQ(fake.getMaxAverageMeasurement(), c.expectedAverage);
    }
}

TEST_F(QorSpectroManagerTest, NoInstrumentSelectsTheSpectropadUnconnected)
{
    instruments::selectI1Backend("none");
    // Listening starts before the manager is built, so a notification sent during construction
    // would be counted. Falling back to the Spectropad must send none.
    PostedNotifications posted({"changePopupAction"});
    QorSpectroManager manager(threeFamilies());
    ASSERT_NE(manager.getSelectedSpectro(), nullptr);
    EXPECT_EQ(manager.getSelectedSpectro()->spectroName(), "Spectropad");
    EXPECT_FALSE(manager.getSelectedSpectro()->isConnected());
    EXPECT_EQ(posted.count("changePopupAction"), 0u);
}

TEST_F(QorSpectroManagerTest, AnAttachedI1IsSelectedAndTheOthersAreNotOpened)
{
    I1Simulator::shared().attach(false);
    auto list = threeFamilies();
    auto counting = std::make_unique<CountingSpectro>("eXact", true);
    // The raw pointer is taken before ownership moves into the list and then the manager. It stays
    // usable while the manager lives.
    CountingSpectro* eXact = counting.get();
    list[1] = std::move(counting);
    QorSpectroManager manager(std::move(list));
    EXPECT_EQ(manager.getSelectedSpectro()->spectroName(), "i1 Pro");
    EXPECT_TRUE(manager.getSelectedSpectro()->isConnected());
    // This driver would have accepted a connection, so a count of 0 means that it was not asked at
    // all: the search stopped at the i1.
    EXPECT_EQ(eXact->connects, 0);
}

TEST_F(QorSpectroManagerTest, SelectionConnectsPostsAndDisconnectsTheOthers)
{
    QorSpectroManager::SpectroList list;
    list.push_back(std::make_unique<CountingSpectro>("first", true));
    list.push_back(std::make_unique<CountingSpectro>("second", true));
    QorSpectroManager manager(std::move(list));
    auto* first = static_cast<CountingSpectro*>(manager.spectroList()[0].get());
    auto* second = static_cast<CountingSpectro*>(manager.spectroList()[1].get());
    // Both drivers answer, and the first in the list wins during construction. The listener below
    // starts after that, so its count begins at 0.
    ASSERT_EQ(manager.getSelectedSpectro(), first);
    PostedNotifications posted({"changePopupAction"});

    // Again the connected one: no connect, false, still posted.
    EXPECT_FALSE(manager.setSelectedSpectro(first));
    // The one connect dates from construction. Choosing the connected instrument again returns
    // false but still posts, so listeners can refresh.
    EXPECT_EQ(first->connects, 1);
    EXPECT_EQ(posted.count("changePopupAction"), 1u);

    // Moving to another instrument connects it and disconnects the previous one. The
    // notification's sender is the newly selected instrument.
    EXPECT_TRUE(manager.setSelectedSpectro(second));
    EXPECT_FALSE(first->isConnected());
    EXPECT_TRUE(second->isConnected());
    EXPECT_EQ(manager.getSelectedSpectro(), second);
    ASSERT_EQ(posted.count("changePopupAction"), 2u);
    EXPECT_EQ(posted.posted.back().sender, second);
}

TEST_F(FakeSpectroTest, ScanCountMovesTheModeAndEverythingIsLogged)
{
    FakeSpectro fake;
    struct Case { const char* mode; int count; const char* expected; };
    const Case cases[] = {
        {"Emission", 5, "Reflectance Scan"},
        {"UV Reflectance Scan", 1, "UV Reflectance Spot"},
        {"UV Reflectance Spot", 2, "UV Reflectance Scan"},
        {"Reflectance Spot", 1, "Reflectance Spot"},
    };
    for (const Case& c : cases) {
        // The mode is set first because setting the scan count may change it. A count of 1 leads
        // to a Spot mode and a larger one to a Scan mode; the UV variant is kept, and Emission
        // with 5 becomes Reflectance Scan.
        fake.setMode(c.mode);
        fake.setScanCount(c.count);
        EXPECT_EQ(fake.getMode(), c.expected) << c.mode << " " << c.count;
        EXPECT_EQ(defaults.stringForKey("mode"), c.expected);
    }
    EXPECT_TRUE(logger.contains("Set Scan Count to: 2"));
    EXPECT_TRUE(logger.contains("Set Mode to: UV Reflectance Scan"));
    fake.setNumberOfMeasurement(2);
    EXPECT_EQ(fake.calibrate(), 0);
    // Calibrating leaves the number of measurements as it was set.
    EXPECT_EQ(fake.getNumberOfMeasurement(), 2);
    EXPECT_EQ(fake.measure(), 0);
    EXPECT_TRUE(logger.contains("Calibrated!!!"));
    EXPECT_TRUE(logger.contains("Mesure!!!"));
}

TEST_F(FakeSpectroTest, CalibrateActionShowsTheResult)
{
    // Overrides just the result code and the error text, so the controller takes its error path
    // while the rest behaves like the simulated instrument.
    struct FailingSpectro : FakeSpectro
    {
        int calibrate() override { return 7; }
        std::string getStrError() override { return "lamp"; }
    };
    FakeSpectro fake;
    // Connecting stores the default mode, which the controller's log line about the selected mode
    // shows later.
    fake.connect();
    FailingSpectro failing;
    FakeSpectroViewController controller;
    controller.calibrate(&fake);
    controller.calibrate(&failing);
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].title, "i1 Calibrated");
    EXPECT_EQ(alerts.shown[0].text, "i1 has been correctly calibrated.");
    EXPECT_EQ(alerts.shown[1].title, "i1 Error");
    EXPECT_EQ(alerts.shown[1].style, AlertStyle::Critical);
    // The driver's own text, "lamp", is placed inside the message. The code 7 appears in the log
    // line and not in the alert.
    EXPECT_EQ(alerts.shown[1].text,
              "i1 reported one error Calibrating device \n lamp\nDisconnect the i1 and try again.");
    EXPECT_TRUE(logger.contains("EyeOne calibrate 7"));
    EXPECT_TRUE(logger.contains("Device selected: Fake"));
    EXPECT_TRUE(logger.contains("Mode selected: Reflectance Spot"));
}
