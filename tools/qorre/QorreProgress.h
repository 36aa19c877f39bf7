// QorreProgress.h (qorre)
// Progress of a render on standard error, fed by the engine's page and percent callbacks.

#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

class QorreProgress
{
public:
    // terminal: one line per page updated in place; otherwise one plain line per finished page.
    QorreProgress(std::FILE* out, bool terminal, bool quiet);

    // The page the engine starts (index from 0) and the page count; count 0 when unknown.
    void PageStarted(int page, int count);
    // The page a single-file render writes, for which the engine gives no page call.
    void Expect(int page, int count);
    // Percent of the current page written, from any thread.
    void Percent(double percent);
    // Closes the current page and prints the summary line.
    void Finish(const std::string& what);
    // Closes an updating line without a summary (before an error message).
    void Break();

    int PagesDone() const { return pagesDone; }

    // Adapters for the engine's callbacks; user is a QorreProgress.
    static int OnPercent(double percent, void* user);
    static int OnPage(int page, int count, void* user);

private:
    using Clock = std::chrono::steady_clock;

    void _endPage();
    void _drawLine(bool final);
    double _seconds(Clock::time_point since) const;

    std::FILE* out;
    bool terminal;
    bool quiet;
    std::mutex lock;
    Clock::time_point start;
    Clock::time_point pageStart;
    int page = -1;          // current page index; -1 before the first
    int count = 0;
    double percent = 0;
    bool open = false;      // a page is in progress
    bool lineOpen = false;  // an updating line is on the terminal
    int pagesDone = 0;
};
