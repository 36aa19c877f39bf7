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

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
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
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    waiter = std::thread([this] { _wait(); });
}

QorreInterrupt::~QorreInterrupt()
{
    stopping = true;
    waiter.join();
}

void QorreInterrupt::Watch(CRipEngineData* h)
{
    std::lock_guard<std::mutex> guard(lock);
    handle = h;
}

// Polls so that the destructor can end the thread without a signal of its own.
void QorreInterrupt::_wait()
{
    pollfd signalled = {gPipe[0], POLLIN, 0};
    while (!stopping) {
        if (gPipe[0] < 0 || poll(&signalled, 1, 100) <= 0)
            continue;
        char bytes[16];
        while (read(gPipe[0], bytes, sizeof bytes) > 0) {
        }
        interrupted = true;
        std::lock_guard<std::mutex> guard(lock);
        if (handle)
            qorRE_Abort(handle);
    }
}
