// Timer.h (qormatch_model)
// Repeating timers on the main thread. The desktop shell schedules them on its event loop; the
// built-in scheduler is a manual clock that fires them only when advanced (tests).

#pragma once

#include <functional>
#include <memory>
#include <vector>

class Timer
{
public:
    using Tick = std::function<void()>;
    virtual ~Timer() = default;
    // No tick runs after this returns.
    virtual void invalidate() = 0;
    // Calls tick every interval seconds until invalidated or destroyed.
    static std::unique_ptr<Timer> scheduledTimer(double interval, Tick tick);
};

class TimerScheduler
{
public:
    virtual ~TimerScheduler() = default;
    virtual std::unique_ptr<Timer> schedule(double interval, Timer::Tick tick) = 0;
    // The process-wide scheduler; null puts back the built-in manual clock.
    static TimerScheduler& shared();
    static void setShared(TimerScheduler* scheduler);
};

// A clock that moves only when told: advance fires every tick that falls due, in time order.
class ManualTimerScheduler : public TimerScheduler
{
public:
    std::unique_ptr<Timer> schedule(double interval, Timer::Tick tick) override;
    void advance(double seconds);
    // Timers scheduled and not invalidated.
    size_t activeCount() const;
    double now() const { return mNow; }

private:
    struct Entry
    {
        double interval;
        double due;
        Timer::Tick tick;
        bool active;
    };
    class ManualTimer;

    std::vector<std::shared_ptr<Entry>> mEntries;
    double mNow = 0;
};
