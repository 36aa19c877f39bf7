// QtTimerScheduler.h (qormatch_app)
// Repeating timers on the application's event loop. A tick that falls while a modal window
// (an alert) is open is skipped, so that no polled reading arrives under an open alert.

#pragma once

#include "Timer.h"

class QtTimerScheduler : public TimerScheduler
{
public:
    std::unique_ptr<Timer> schedule(double interval, Timer::Tick tick) override;
};
