// QtTimerScheduler.cpp (qormatch_app)

#include "QtTimerScheduler.h"

#include "Logger.h"

#include <QApplication>
#include <QTimer>

#include <exception>

namespace {

// Wraps a repeating QTimer that calls the tick on the event loop and logs what it throws.
// schedule() hands the object to the caller, who owns it: destroying it stops the ticks just as
// invalidate() does.
class QtTimer : public Timer
{
public:
    QtTimer(double interval, Tick tick)
    {
        // Seconds become whole milliseconds, rounded to nearest: 0.0336 gives 33.6 + 0.5, cut to
        // 34.
        mTimer.setInterval(int(interval * 1000 + 0.5));
        QObject::connect(&mTimer, &QTimer::timeout, [tick] {
            if (QApplication::activeModalWidget())
                return;
            // No exception may leave into the event loop.
            try {
                tick();
            }
            catch (const std::exception& e) {
                Logger::shared().log(std::string("Timer failed: ") + e.what());
            }
            catch (...) {
                Logger::shared().log("Timer failed");
            }
        });
        mTimer.start();
    }
    void invalidate() override { mTimer.stop(); }

private:
    QTimer mTimer;
};

} // namespace

std::unique_ptr<Timer> QtTimerScheduler::schedule(double interval, Timer::Tick tick)
{
    return std::make_unique<QtTimer>(interval, std::move(tick));
}
