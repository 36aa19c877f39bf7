// Timer.cpp (qormatch_model)

#include "Timer.h"

#include <limits>

namespace {

// Hands out repeating timers through a replaceable scheduler and supplies a manual clock as the
// default. The pointer is not owned: a scheduler set here must outlive its use or be replaced with
// null first.
TimerScheduler* _gScheduler = nullptr;

} // namespace

// Shares its entry with the scheduler, so invalidating or destroying the handle only clears a
// flag, which is safe during a tick; advance drops the entry later.
class ManualTimerScheduler::ManualTimer : public Timer
{
public:
    explicit ManualTimer(std::shared_ptr<Entry> entry) : mEntry(std::move(entry)) {}
    ~ManualTimer() override { invalidate(); }
    void invalidate() override { mEntry->active = false; }

private:
    std::shared_ptr<Entry> mEntry;
};

std::unique_ptr<Timer> Timer::scheduledTimer(double interval, Tick tick)
{
    return TimerScheduler::shared().schedule(interval, std::move(tick));
}

TimerScheduler& TimerScheduler::shared()
{
    static ManualTimerScheduler builtIn;
    return _gScheduler ? *_gScheduler : builtIn;
}

void TimerScheduler::setShared(TimerScheduler* scheduler)
{
    _gScheduler = scheduler;
}

std::unique_ptr<Timer> ManualTimerScheduler::schedule(double interval, Timer::Tick tick)
{
    auto entry = std::make_shared<Entry>(Entry{interval, mNow + interval, std::move(tick), true});
    mEntries.push_back(entry);
    return std::make_unique<ManualTimer>(entry);
}

void ManualTimerScheduler::advance(double seconds)
{
    // The slack absorbs rounding: three steps of 0.1 add up to slightly more than 0.3, yet the
    // third tick still fires in advance(0.3).
    const double end = mNow + seconds + 1e-9;
    for (;;) {
        // The earliest due tick; a tick may schedule or invalidate timers.
        std::shared_ptr<Entry> next;
        // An interval of 0 or less is skipped, as its due time would never move past end. Equal
        // due times fire in the order of scheduling.
        for (const auto& entry : mEntries)
            if (entry->active && entry->interval > 0 && entry->due <= end
                && (!next || entry->due < next->due))
                next = entry;
        if (!next)
            break;
        mNow = next->due;
        // Moved on before the tick runs, so the entry is already set for its next turn.
        next->due += next->interval;
        Timer::Tick tick = next->tick;
        tick();
    }
    mNow = end - 1e-9;
    std::vector<std::shared_ptr<Entry>> kept;
    for (const auto& entry : mEntries)
        if (entry->active)
            kept.push_back(entry);
    mEntries.swap(kept);
}

size_t ManualTimerScheduler::activeCount() const
{
    size_t count = 0;
    for (const auto& entry : mEntries)
        count += entry->active;
    return count;
}
