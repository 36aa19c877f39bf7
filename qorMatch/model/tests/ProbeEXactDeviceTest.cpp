// ProbeEXactDeviceTest.cpp (qormatch_model tests)
// Outside checks of the eXact loader and driver, the manual clock and the device window's
// choices: the entry-point table, where a library may come from, polling, calls made without a
// library, edge counts of wavelengths and patches, and hostile size fields.

#include "ProbeDeviceSupport.h"

#include "CommonSpectroController.h"
#include "FakeSpectro.h"
#include "eXactSpectro.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char* const kEntryNames[EXACT_ENTRY_COUNT] = {
    "Connect", "Disconnect", "IsConnected", "GetSpectralSetCount", "GetWavelengthCount",
    "GetSpectralSetName", "GetWavelengthValue", "GetCalibrationStandard", "Measure",
    "GetSpectralData", "IsDataReady", "GetSerialNum", "GetCalStatus", "GetCalSteps", "GetCalMode",
    "CalibrateStep", "GetCalProgress", "AbortCalibration", "ClearSamples", "GetSampleCount",
    "SetCurrentSample", "GetSampleData", "GetAvailableSettings", "GetSettingOptions", "GetOption",
    "SetOption", "GetLastErrorCode", "GetLastErrorString", "Execute",
    // optional
    "GetInterfaceVersion", "ScanIsSupported", "ScanConfig", "ScanStart", "ScanAbort",
    "ScanGetStatus", "ScanGetCount", "ScanGetData", "ExecuteBinary"};

// The table as 38 plain pointers, in member order.
std::vector<const void*> entrySlots(const eXactEntryPoints& entries)
{
    std::vector<const void*> slots(EXACT_ENTRY_COUNT);
    std::memcpy(slots.data(), &entries, sizeof entries);
    return slots;
}

size_t nonNullSlots(const eXactEntryPoints& entries)
{
    size_t n = 0;
    for (const void* slot : entrySlots(entries))
        n += slot != nullptr;
    return n;
}

std::string repeated(int count, const std::string& value)
{
    std::ostringstream text;
    for (int i = 0; i < count; ++i)
        text << (i ? " " : "") << value;
    return text.str();
}

class ProbeEXact : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        noteChildFolder(folder);
        Logger::setShared(&counted);
    }

    void attachAndConnect(eXactSpectro& driver)
    {
        exact->setAttached(1);
        ASSERT_TRUE(driver.connect());
    }

    void copySimulatorTo(const std::string& path)
    {
        const std::string command = "mkdir -p \"$(dirname '" + path + "')\" && cp '"
                                    + std::string(EXACT_SIM_PATH) + "' '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    CountingLogger counted;
};

} // namespace

// The table has the 38 members of the lookup order, the simulator exports each of the names,
// and the build without "Execute" lacks that one only.
TEST_F(ProbeEXact, EntryPointTableFollowsTheLookupOrder)
{
    static_assert(sizeof(eXactEntryPoints) == EXACT_ENTRY_COUNT * sizeof(void*), "38 entries");
    static_assert(offsetof(eXactEntryPoints, Connect) == 0, "first");
    static_assert(offsetof(eXactEntryPoints, GetSpectralData) == 9 * sizeof(void*), "10th");
    static_assert(offsetof(eXactEntryPoints, Execute) == 28 * sizeof(void*), "last required");
    static_assert(offsetof(eXactEntryPoints, GetInterfaceVersion) == 29 * sizeof(void*),
                  "first optional");
    static_assert(offsetof(eXactEntryPoints, ScanGetData) == 36 * sizeof(void*), "37th");
    static_assert(offsetof(eXactEntryPoints, ExecuteBinary) == 37 * sizeof(void*), "last");
    EXPECT_EQ(EXACT_REQUIRED_ENTRIES, 29);

    for (const char* path : {EXACT_SIM_PATH, EXACT_SIM_NOEXEC_PATH}) {
        SCOPED_TRACE(path);
        void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        const bool withExecute = std::string(path) == EXACT_SIM_PATH;
        for (const char* name : kEntryNames) {
            const bool expected = withExecute || std::string(name) != "Execute";
            EXPECT_EQ(dlsym(handle, name) != nullptr, expected) << name;
        }
        dlclose(handle);
    }

    // Every slot is filled from the library, and each slot holds the function of its own name.
    Spectro& spectro = Spectro::shared();
    ASSERT_TRUE(spectro.LoadDriver(Spectro::driverPath()));
    void* handle = dlopen(Spectro::driverPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const std::vector<const void*> slots = entrySlots(spectro.entries());
    for (int i = 0; i < EXACT_ENTRY_COUNT; ++i)
        EXPECT_EQ(slots[size_t(i)], dlsym(handle, kEntryNames[i])) << kEntryNames[i];
    dlclose(handle);
}

// A failed load closes what was loaded and leaves a cleared table; a good load afterwards works.
TEST_F(ProbeEXact, FailedLoadsLeaveAClearedTable)
{
    const std::string textFile = folder + "/notalibrary.so";
    std::ofstream(textFile) << "not a shared object\n";
    const std::string cases[] = {
        folder + "/missing/libeXact.so",
        folder,                                             // a folder
        textFile,                                           // not an ELF file
        EXACT_SIM_NOEXEC_PATH,                              // a required name missing
        std::string(QORMATCH_APP_DIR) + "/../lib/qormatch/../qormatch/libeXact_sim.so/x",
        "../lib/qormatch/libeXact_sim.so",                  // relative, with ".."
        std::string(5000, '/') + "libeXact_sim.so",         // oversized
    };
    Spectro& spectro = Spectro::shared();
    for (const std::string& path : cases) {
        SCOPED_TRACE(path.substr(0, 120));
        ASSERT_TRUE(spectro.LoadDriver(Spectro::driverPath()));
        ASSERT_EQ(nonNullSlots(spectro.entries()), size_t(EXACT_ENTRY_COUNT));
        EXPECT_FALSE(spectro.LoadDriver(path));
        EXPECT_FALSE(spectro.isLoaded());
        EXPECT_EQ(nonNullSlots(spectro.entries()), 0u);
        EXPECT_EQ(spectro.requiredCount(), 0);
        EXPECT_EQ(spectro.optionalCount(), 0);
    }
    EXPECT_TRUE(spectro.LoadDriver(Spectro::driverPath()));
    spectro.Init();
    EXPECT_FALSE(spectro.isLoaded());
    EXPECT_EQ(nonNullSlots(spectro.entries()), 0u);
}

// The library's names stay private to its handle (RTLD_LOCAL): nothing else binds to them.
TEST_F(ProbeEXact, LibraryIsLoadedLocally)
{
    ASSERT_TRUE(Spectro::shared().LoadDriver(Spectro::driverPath()));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "GetSpectralSetCount"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ScanGetData"), nullptr);
}

// An executable folder that is not absolute must not lead the loader into the working folder.
TEST_F(ProbeEXact, RelativeExecutableFolderNeverReachesTheWorkingFolder)
{
    copySimulatorTo(folder + "/lib/qormatch/libeXact_sim.so");
    copySimulatorTo(folder + "/lib/qormatch/libeXact.so");
    ASSERT_EQ(mkdir((folder + "/bin").c_str(), 0700), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    exact->setAttached(1);
    for (const char* backend : {"simulator", "none"}) {
        for (const char* executable : {"bin", "./bin", "bin/../bin"}) {
            SCOPED_TRACE(std::string(backend) + " " + executable);
            instruments::selectEXactBackend(backend);
            Spectro::setExecutableFolder(executable);
            eXactSpectro driver;
            EXPECT_FALSE(driver.connect());
            EXPECT_FALSE(Spectro::shared().isLoaded());
        }
    }
    for (const char* name : {"/lib/qormatch/libeXact_sim.so", "/lib/qormatch/libeXact.so"})
        EXPECT_EQ(dlopen((folder + name).c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr) << name;
    ASSERT_EQ(chdir(previous), 0);
}

// A connection that fails starts no polling; the first good one starts one timer, which ticks
// five times a second, also when the clock moves in small steps.
TEST_F(ProbeEXact, PollingStartsOnceAndTicksFiveTimesASecond)
{
    eXactSpectro driver;
    exact->setAttached(0);
    EXPECT_FALSE(driver.connect());
    EXPECT_EQ(clock.activeCount(), 0u);

    attachAndConnect(driver);
    ASSERT_EQ(clock.activeCount(), 1u);
    exact->clearCalls();
    clock.advance(1.0);
    EXPECT_EQ(exact->callCount("IsConnected"), 5);
    exact->clearCalls();
    clock.advance(0.1);
    EXPECT_EQ(exact->callCount("IsConnected"), 0);
    clock.advance(0.1);
    EXPECT_EQ(exact->callCount("IsConnected"), 1);

    // A second connect of the same object, and a selection-like disconnect and connect, keep one.
    driver.disconnect();
    ASSERT_TRUE(driver.connect());
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(clock.activeCount(), 1u);
}

// A driver object that goes away takes its timer with it.
TEST_F(ProbeEXact, DestroyedDriverIsNotPolledAfterwards)
{
    auto body = [&] {
        auto driver = std::make_unique<eXactSpectro>();
        exact->setAttached(1);
        if (!driver->connect())
            std::_Exit(3);
        driver.reset();
        if (clock.activeCount() != 0)
            std::_Exit(4);
        exact->setAttached(0);
        clock.advance(1.0);
        exact->setAttached(1);
        exact->spotReady();
        clock.advance(1.0);
    };
    PROBE_EXPECT_CLEAN_EXIT(60, folder, body());
}

// The window's and the clock's calls are harmless while no library is loaded (the table is
// empty then), also for a connected driver whose library failed to load again.
TEST_F(ProbeEXact, NoLibraryMakesTheWindowsCallsHarmless)
{
    auto body = [&] {
        PostedNotifications posted({"spectroMeasureFinished"});
        eXactSpectro never;
        Spectro::shared().FreeDriver();
        never.setPatchSize(12);
        never.setScanCount(4);
        never.setScanCount(1);
        never.setMode("Reflectance Scan");
        if (never.calibrate() == 0)
            std::_Exit(5);
        if (never.isCalibrated())
            std::_Exit(6);
        if (never.UpdateStatus().find("Disconnected\n") == std::string::npos)
            std::_Exit(7);
        never.timerMethod();
        (void)never.getStrError();
        never.disconnect();

        // Connected once; then a load of a library without "Execute" fails and clears the table.
        eXactSpectro driver;
        exact->setAttached(1);
        if (!driver.connect())
            std::_Exit(9);
        if (Spectro::shared().LoadDriver(EXACT_SIM_NOEXEC_PATH))
            std::_Exit(8);
        driver.setPatchSize(14);
        driver.setScanCount(3);
        (void)driver.calibrate();
        (void)driver.isCalibrated();
        (void)driver.UpdateStatus();
        clock.advance(1.0);
        driver.disconnect();
        if (posted.count("spectroMeasureFinished") != 0)
            std::_Exit(10);
    };
    PROBE_EXPECT_CLEAN_EXIT(60, folder, body());
}

// Wavelength counts at and around the 81-value buffer, and degenerate ones.
TEST_F(ProbeEXact, SpotWavelengthCountsAtTheEdges)
{
    eXactSpectro driver;
    attachAndConnect(driver);
    PostedNotifications posted({"spectroMeasureFinished"});
    for (int count : {81, 82, 1, 0}) {
        SCOPED_TRACE(count);
        counted.log("-- next case");
        const size_t before = posted.posted.size();
        const size_t cutLines = counted.count("81 are read") + counted.count("more than 81");
        exact->setWavelengths(380, 10, count);
        std::vector<float> values(size_t(std::max(count, 1)), 50.0f);
        exact->setSpotData(0, values.data(), count);
        exact->spotReady();
        clock.advance(0.2);
        if (count >= 81) {
            ASSERT_EQ(posted.posted.size(), before + 1);
            const Notification& n = posted.posted.back();
            ASSERT_EQ(n.userInfo.at("outSpectrum").size(), 324u);
            const std::vector<float> spectrum = floatsOf(n, "outSpectrum");
            EXPECT_FLOAT_EQ(spectrum[80], 0.5f);
            EXPECT_EQ(counted.count("81 are read") + counted.count("more than 81") > cutLines,
                      count > 81)
                << counted.matching("81");
        }
        // Whatever a degenerate reading gives, a posted colour is a number.
        for (size_t i = before; i < posted.posted.size(); ++i)
            for (float v : floatsOf(posted.posted[i], "outColors"))
                EXPECT_TRUE(std::isfinite(v)) << "count " << count;
    }
}

// Finished scans whose count or data are odd: nothing reads outside the buffers, and a count
// that is not the scan count posts nothing and names the number actually read.
TEST_F(ProbeEXact, StripCountsAndTextsAtTheEdges)
{
    eXactSpectro driver;
    attachAndConnect(driver);
    driver.setScanCount(4);
    ASSERT_EQ(driver.getScanCount(), 4);
    PostedNotifications posted({"spectroMeasureFinished"});
    for (int count : {-1, 0}) {
        SCOPED_TRACE(count);
        alerts.shown.clear();
        exact->finishScan(count);
        clock.advance(0.2);
        EXPECT_EQ(posted.posted.size(), 0u);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "i1 Scan read error");
        EXPECT_EQ(alerts.shown[0].text, "eXact scanned 0 but 4 patches were expected.");
    }

    // Texts that hold a value are read; texts without one (the 81 values read of the last are
    // all empty) are no reading, and the user is told.
    const std::pair<std::string, bool> texts[] = {
        {"", false}, {" ", false}, {"abc def", false}, {"50  50  50", true},
        {"1e400 -1e400 nan inf", true}, {"50\t50\n50", true}, {repeated(10000, "50"), true},
        {std::string(70000, ' ') + "50", false},
    };
    for (const auto& [text, read] : texts) {
        SCOPED_TRACE(text.substr(0, 30));
        posted.posted.clear();
        alerts.shown.clear();
        for (int p = 0; p < 4; ++p)
            exact->setScanData(p, 0, text.c_str());
        exact->finishScan(4);
        clock.advance(0.2);
        if (!read) {
            EXPECT_EQ(posted.posted.size(), 0u);
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].text,
                      "eXact could not read patch 1 of the strip: its spectrum holds no value.");
            continue;
        }
        ASSERT_EQ(posted.posted.size(), 1u);
        EXPECT_EQ(posted.posted[0].userInfo.at("outColors").size(), 4096u);
        EXPECT_EQ(posted.posted[0].userInfo.at("outSpectrum").size(), 82944u);
    }

    // A data call that fails gives an empty text: no reading.
    posted.posted.clear();
    exact->setFailing("ScanGetData", 1);
    exact->finishScan(4);
    clock.advance(0.2);
    EXPECT_EQ(posted.posted.size(), 0u);
}

// Scan counts outside 1 to 256 and patch sizes that overflow the strip length.
TEST_F(ProbeEXact, ScanCountAndPatchSizeExtremes)
{
    eXactSpectro driver;
    attachAndConnect(driver);
    ASSERT_EQ(driver.getPatchSize(), 12);
    for (int n : {100000, 257, -5, 0, INT_MIN}) {
        SCOPED_TRACE(n);
        exact->clearCalls();
        driver.setScanCount(n);
        const int count = driver.getScanCount();
        EXPECT_GE(count, 1);
        EXPECT_LE(count, 256);
        // The strip the window shows is the strip the instrument was configured for.
        EXPECT_EQ(driver.getStripSize(), count * driver.getPatchSize());
        if (count >= 2)
            EXPECT_NE(std::string(exact->calls()).find("ScanConfig " + std::to_string(count) + " 12\n"),
                      std::string::npos)
                << exact->calls();
        if (n != count)
            EXPECT_EQ(std::string(exact->calls()).find("ScanConfig " + std::to_string(n) + " "),
                      std::string::npos);
    }

    auto body = [&] {
        driver.setScanCount(4);
        driver.setPatchSize(INT_MAX);
        driver.setScanCount(256);
        if (driver.getStripSize() < 0)
            std::_Exit(10);
    };
    PROBE_EXPECT_CLEAN_EXIT(60, folder, body());
}

TEST_F(ProbeEXact, CodeTablesAndLists)
{
    const std::pair<const char*, int> codes[] = {
        {"A", 0}, {"B", 1}, {"C", 2}, {"D50", 3}, {"D55", 4}, {"D65", 5}, {"D75", 6},
        {"F2", 8}, {"F7", 9}, {"F11", 10}, {"d65", 0}, {"D65 ", 0}, {"F", 0}};
    for (const auto& code : codes)
        EXPECT_EQ(eXactSpectro::getIlluminantCMMvalue(code.first), code.second) << code.first;

    eXactSpectro driver;
    EXPECT_EQ(driver.spectroName(), "eXact");
    EXPECT_EQ(driver.getIlluminantList(),
              (std::vector<std::string>{"A", "B", "C", "D50", "D55", "D65", "D75", "F2", "F7",
                                        "F11"}));
    EXPECT_EQ(driver.getModeList(),
              (std::vector<std::string>{"Reflectance Spot", "Reflectance Scan",
                                        "UV Reflectance Spot", "UV Reflectance Scan"}));
    EXPECT_EQ(driver.getObserverList(), (std::vector<std::string>{"2", "10"}));
}

// Back to one patch from a strip: the mode follows, a running scan is aborted, the spot screen
// opens, and the window is told.
TEST_F(ProbeEXact, ScanCountOneLeavesTheStrip)
{
    eXactSpectro driver;
    attachAndConnect(driver);
    driver.setMode("UV Reflectance Scan");
    driver.setScanCount(5);
    ASSERT_EQ(driver.getMode(), "UV Reflectance Scan");
    PostedNotifications posted({"updateStripPatchSize"});
    exact->clearCalls();
    driver.setScanCount(1);
    EXPECT_EQ(driver.getMode(), "UV Reflectance Spot");
    EXPECT_EQ(driver.getStripSize(), 12);
    const std::string calls = exact->calls();
    const size_t abort = calls.find("ScanAbort");
    const size_t spot = calls.find("Execute Menu Go SpotOpen");
    ASSERT_NE(abort, std::string::npos) << calls;
    ASSERT_NE(spot, std::string::npos) << calls;
    EXPECT_LT(abort, spot);
    EXPECT_EQ(posted.count("updateStripPatchSize"), 1u);
    EXPECT_EQ(exact->callCount("ScanConfig"), 0);

    // UV spot readings take the "M2" set wherever it stands.
    PostedNotifications readings({"spectroMeasureFinished"});
    exact->setSpectralSets("M0 M1 M2");
    for (int set = 0; set < 3; ++set) {
        const std::vector<float> values(31, 10.0f * (set + 1));
        exact->setSpotData(set, values.data(), 31);
    }
    exact->spotReady();
    clock.advance(0.2);
    ASSERT_EQ(readings.posted.size(), 1u);
    EXPECT_FLOAT_EQ(floatsOf(readings.posted[0], "outSpectrum")[0], 0.3f);
}

// The device window's choice goes by names: the selected driver is named, the posted one is
// judged by its own connection.
TEST_F(ProbeEXact, ViewKindsGoByName)
{
    using C = CommonSpectroController;
    eXactSpectro connected;
    attachAndConnect(connected);
    eXactSpectro other;
    EXPECT_EQ(C::viewKindForSpectro(&connected, &other), std::optional<int>(C::kEXact));
    EXPECT_EQ(C::viewKindForSpectro(&other, &connected), std::optional<int>(C::kNoSpectro));

    QorSpectro unknown;
    unknown.setName("Other");
    EXPECT_EQ(C::viewKindForSpectro(&unknown, &unknown), std::nullopt);
    QorSpectro unnamed;
    EXPECT_EQ(C::viewKindForSpectro(&unnamed, &unnamed), std::nullopt);
    EXPECT_EQ(C::viewKindForSpectro(&connected, nullptr), std::nullopt);
    FakeSpectro fake;
    EXPECT_EQ(C::viewKindForSpectro(&fake, &fake), std::optional<int>(C::kNoSpectro));
    EXPECT_EQ(C::imageForSpectroName("Other"), "");
    EXPECT_EQ(C::imageForSpectroName("exact"), "");

    SpectropadSimulator::shared().attach();
    {
        Spectropad pad;
        ASSERT_TRUE(pad.connect());
        EXPECT_EQ(C::viewKindForSpectro(&pad, &pad), std::optional<int>(C::kSpectropad));
        pad.disconnect();
        EXPECT_EQ(C::viewKindForSpectro(&pad, &pad), std::optional<int>(C::kNoSpectro));
    }
    dispatcher.runPending();
}

// Size fields with texts a user can type, and a driver without a scan count yet.
TEST_F(ProbeEXact, SizeFieldsWithHostileTexts)
{
    using C = CommonSpectroController;
    auto body = [&] {
        // Never connected: the scan count is still 0 and the strip field must not divide by it.
        eXactSpectro fresh;
        if (fresh.getScanCount() == 0 && C::changeStripSizeValue(fresh, "60").has_value())
            std::_Exit(11);
        FakeSpectro fake;
        (void)C::changeStripSizeValue(fake, "60");
        (void)C::changePatchSizeValue(fake, "12");

        eXactSpectro driver;
        exact->setAttached(1);
        if (!driver.connect())
            std::_Exit(12);
        driver.setScanCount(4);
        for (const char* text : {"", "abc", "-60", "  48", "48mm", "99999999999",
                                 "-99999999999", "2147483647", "-2147483648", "1e9"}) {
            std::fprintf(stderr, "field text \"%s\"\n", text);
            (void)C::changeStripSizeValue(driver, text);
            (void)C::changePatchSizeValue(driver, text);
            if (driver.getPatchSize() < 10)
                std::_Exit(13);
        }
    };
    PROBE_EXPECT_CLEAN_EXIT(60, folder, body());
}

// The manual clock: ticks fall due in whole intervals, and a timer may end itself in its tick.
TEST(ProbeManualClock, TicksAndInvalidation)
{
    ManualTimerScheduler clock;
    int ticks = 0;
    std::unique_ptr<Timer> timer = clock.schedule(0.2, [&] { ++ticks; });
    clock.advance(1.0);
    EXPECT_EQ(ticks, 5);
    clock.advance(0.1);
    EXPECT_EQ(ticks, 5);
    clock.advance(0.1);
    EXPECT_EQ(ticks, 6);
    clock.advance(0);
    clock.advance(-1);
    EXPECT_EQ(ticks, 6);

    // Invalidated from its own tick: no further tick, even within the same advance.
    int selfEnding = 0;
    std::unique_ptr<Timer> once;
    once = clock.schedule(0.1, [&] {
        ++selfEnding;
        once->invalidate();
    });
    clock.advance(1.0);
    EXPECT_EQ(selfEnding, 1);
    EXPECT_EQ(clock.activeCount(), 1u);

    // Destroyed from its own tick.
    int destroyed = 0;
    std::unique_ptr<Timer> gone;
    gone = clock.schedule(0.1, [&] {
        ++destroyed;
        gone.reset();
    });
    clock.advance(1.0);
    EXPECT_EQ(destroyed, 1);

    // A timer made inside a tick starts from that moment.
    int inner = 0;
    std::unique_ptr<Timer> maker, made;
    maker = clock.schedule(0.5, [&] {
        if (!made)
            made = clock.schedule(0.2, [&] { ++inner; });
    });
    clock.advance(1.0);
    EXPECT_EQ(inner, 2);
    timer.reset();
    maker.reset();
    made.reset();
    EXPECT_EQ(clock.activeCount(), 0u);
}
