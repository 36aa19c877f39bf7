// DeviceTestSupport.h (qormatch_model tests)
// What the eXact, Spectropad and device-window tests share: the instrument fixture with a log
// that worker threads may write, the manual clock, the simulated eXact library opened by its
// absolute path, the simulated Spectropad and a private temporary folder with the settings'
// folders pointed into it.

#pragma once

#include "InstrumentTestSupport.h"

#include "Spectro.h"
#include "Spectropad.h"
#include "SpectropadSimulator.h"
#include "Timer.h"
#include "eXactSimulator.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LockedLogger : public Logger
{
public:
    void log(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(line);
    }
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const std::string& line : mLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};

class DeviceTest : public InstrumentTest
{
protected:
    void SetUp() override
    {
        InstrumentTest::SetUp();
        Logger::setShared(&lines);
        TimerScheduler::setShared(&clock);
        char pattern[] = "/tmp/qormatch-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
        ASSERT_EQ(mkdir((folder + "/run").c_str(), 0700), 0);
        chart = folder + "/chart.tdef";
        std::ofstream(chart) << "chart\n";
        Spectropad::setChartPath(chart);

        exact = std::make_unique<EXactSimulatorControl>(EXACT_SIM_PATH);
        ASSERT_TRUE(exact->isOpen());
        exact->reset();
        Spectro::setExecutableFolder(QORMATCH_APP_DIR);
        instruments::selectEXactBackend("simulator");
        SpectropadSimulator::shared().reset();
        instruments::selectSpectropadBackend("simulator");
    }

    void TearDown() override
    {
        Spectro::shared().FreeDriver();
        instruments::selectEXactBackend("none");
        instruments::selectSpectropadBackend("none");
        Spectro::setExecutableFolder("");
        Spectropad::setChartPath("");
        SpectropadSimulator::shared().reset();
        if (exact && exact->isOpen())
            exact->reset();
        exact.reset();
        TimerScheduler::setShared(nullptr);
        unsetenv("XDG_RUNTIME_DIR");
        std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        InstrumentTest::TearDown();
    }

    // Runs main-thread work until count notifications of that name were posted or 5 s passed.
    bool waitForPosts(const PostedNotifications& posted, const std::string& name, size_t count)
    {
        for (int i = 0; i < 500 && posted.count(name) < count; ++i) {
            dispatcher.waitForWork(0.01);
            dispatcher.runPending();
        }
        return posted.count(name) >= count;
    }

    std::string eXactCalls() const { return exact->calls(); }

    LockedLogger lines;
    ManualTimerScheduler clock;
    std::unique_ptr<EXactSimulatorControl> exact;
    std::string folder;
    std::string chart;
};

// The floats of a notification's data entry.
inline std::vector<float> floatsOf(const Notification& notification, const std::string& key)
{
    const std::string& bytes = notification.userInfo.at(key);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}
