// QorreInterrupt.cpp (qorre)

#include "QorreInterrupt.h"

#include "qorRipEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace
{

// The handler only writes a byte into a pipe: the waiting thread does the rest. A handler (not a
// blocked mask) catches the signal whichever thread it reaches, also threads that libraries
// start before main.
int gPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QorreInterrupt::QorreInterrupt()
{
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        // A closed terminal or a dropped connection stops the run as an interrupt does. A
        // signal the run inherits as ignored (nohup, trap '' HUP, a background job's SIGINT)
        // stays ignored.
        for (int number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction inherited = {};
            if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
                continue;
            sigaction(number, &action, nullptr);
        }
    }
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    waiter = std::thread([this] { _wait(); });
}

QorreInterrupt::~QorreInterrupt()
{
    stopping = true;
    if (stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    }
    waiter.join();
    for (int fd : stopPipe)
        if (fd >= 0)
            close(fd);
}

void QorreInterrupt::Watch(CRipEngineData* h)
{
    std::lock_guard<std::mutex> guard(lock);
    handle = h;
}

void QorreInterrupt::WatchConversions(bool watch)
{
    std::lock_guard<std::mutex> guard(lock);
    conversions = watch;
    if (!watch && cancelHeld)
        qorRE_CancelConversions(0);
    if (!watch)
        cancelHeld = false;
}

// Sleeps until a signal or the destructor writes to its pipe. Without a pipe of its own for the
// destructor, it looks at the stop flag now and then.
void QorreInterrupt::_wait()
{
    pollfd ends[2] = {{gPipe[0], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    const int timeout = stopPipe[0] >= 0 ? -1 : 100;
    while (!stopping) {
        if (poll(ends, 2, timeout) <= 0 || !(ends[0].revents & POLLIN))
            continue;
        char bytes[16];
        ssize_t got;
        while ((got = read(gPipe[0], bytes, sizeof bytes)) > 0) {
            int expected = 0;
            signal.compare_exchange_strong(expected, bytes[0]);
        }
        interrupted = true;
        std::lock_guard<std::mutex> guard(lock);
        if (handle)
            qorRE_Abort(handle);
        if (conversions && !cancelHeld) {
            qorRE_CancelConversions(1);
            cancelHeld = true;
        }
    }
}
