// InstrumentTestSupport.h (qormatch_model tests)
// What the instrument and intake tests share: fresh defaults, a captured log, scripted alerts,
// the queued main-thread dispatcher and the simulated i1 Pro, reset for each test.

#pragma once

#include "AlertPresenter.h"
#include "Defaults.h"
#include "I1Simulator.h"
#include "Logger.h"
#include "MainThreadDispatcher.h"
#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

// Installs the fixture's own members as the process-wide defaults, log, alert presenter and
// dispatcher, then selects the simulated instrument, so code under test reaches them through its
// usual shared accessors. Simulator events reach a test when deliverEvents waits for them and then
// runs the dispatcher's queue. TearDown drains in the same order and only then clears the shared
// pointers, which must not outlive the members they point to. Tests read the outcome from the
// recorded alerts, log lines and notifications.
class ScriptedAlerts : public AlertPresenter
{
public:
    // Scripted answers are used up in order, and 0 is returned once none are left: with answers
    // {2}, the first alert gets 2 and later ones get 0. The alert is recorded in either case.
    int runModal(const Alert& alert) override
    {
        shown.push_back(alert);
        if (answers.empty())
            return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void beep() override { ++beeps; }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> list;
        for (const Alert& alert : shown)
            list.push_back(alert.title);
        return list;
    }
    std::vector<Alert> shown;
    std::deque<int> answers;
    int beeps = 0;
};

class LineLogger : public Logger
{
public:
    void log(const std::string& line) override { lines.push_back(line); }
    bool contains(const std::string& text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Records the notifications of some names on the default centre.
class PostedNotifications
{
public:
    explicit PostedNotifications(std::vector<std::string> names)
    {
        // The callbacks capture this and the destructor unregisters the ids, so keep the object
        // where it was built and do not copy it.
        for (const std::string& name : names)
            mIds.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { posted.push_back(n); }));
    }
    ~PostedNotifications()
    {
        for (int id : mIds)
            NotificationCenter::defaultCenter().removeObserver(id);
    }
    size_t count(const std::string& name) const
    {
        size_t n = 0;
        for (const Notification& notification : posted)
            n += notification.name == name;
        return n;
    }
    std::vector<Notification> posted;

private:
    std::vector<int> mIds;
};

class InstrumentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::setStandard(&defaults);
        Logger::setShared(&logger);
        AlertPresenter::setShared(&alerts);
        MainThreadDispatcher::setShared(&dispatcher);
        I1Simulator::shared().reset();
        instruments::selectI1Backend("simulator");
    }

    void TearDown() override
    {
        // Late events must run while the logger, alerts and dispatcher are still installed, so the
        // wait and the queue come before the reset and the clearing.
        I1Simulator::shared().waitForEvents();
        dispatcher.runPending();
        I1Simulator::shared().reset();
        instruments::selectI1Backend("none");
        MainThreadDispatcher::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
        Logger::setShared(nullptr);
        Defaults::setStandard(nullptr);
    }

    // Delivers the simulator's events as the main thread would.
    void deliverEvents()
    {
        I1Simulator::shared().waitForEvents();
        dispatcher.runPending();
    }

    // The spectrum has 36 values rising by 0.01, so each band can be told apart: a start of 0.1
    // ends at 0.45.
    static I1Sample sample(float L, float a, float b, float spectrumStart = 0)
    {
        I1Sample s;
        s.values[0] = L;
        s.values[1] = a;
        s.values[2] = b;
        for (int j = 0; j < 36; ++j)
            s.spectrum.push_back(spectrumStart + float(j) / 100);
        return s;
    }

    Defaults defaults;
    LineLogger logger;
    ScriptedAlerts alerts;
    QueuedDispatcher dispatcher;
};
