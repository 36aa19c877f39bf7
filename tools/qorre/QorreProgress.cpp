// QorreProgress.cpp (qorre)

#include "QorreProgress.h"

// Turns page and percent calls into a progress display. PageStarted, or the first Percent when no
// page is open, opens a page; the next PageStarted or Finish closes and counts it. Calls that
// change the state take one mutex, and _endPage and _drawLine rely on their caller holding it.
QorreProgress::QorreProgress(std::FILE* out, bool terminal, bool quiet)
    : out(out), terminal(terminal), quiet(quiet), start(Clock::now()), pageStart(start)
{
}

void QorreProgress::PageStarted(int newPage, int newCount)
{
    std::lock_guard<std::mutex> guard(lock);
    if (open)
        _endPage();
    page = newPage;
    count = newCount;
    percent = 0;
    open = true;
    pageStart = Clock::now();
    _drawLine(false);
}

// Leaves the page closed, so its clock starts at the first percent, not here.
void QorreProgress::Expect(int newPage, int newCount)
{
    std::lock_guard<std::mutex> guard(lock);
    page = newPage;
    count = newCount;
}

void QorreProgress::Percent(double value)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!open) {
        // The engine gives no page call for a single file: the first percent opens it.
        page = page < 0 ? 0 : page;
        percent = 0;
        open = true;
        pageStart = Clock::now();
    }
    // Percents can arrive out of order from several threads; a lower one is dropped so the figure
    // never runs backwards within a page.
    if (value < percent)
        return;
    // Going from 41.2 to 41.9 draws nothing; reaching 42 does.
    const bool changed = int(value) != int(percent);
    percent = value > 100 ? 100 : value;
    if (changed)
        _drawLine(false);
}

void QorreProgress::Finish(const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock);
    if (open) {
        percent = 100;
        _endPage();
    }
    if (!quiet)
        std::fprintf(out, "qorre: %s in %.1f s\n", what.c_str(), _seconds(start));
    std::fflush(out);
}

// Drops the open page without counting it. With lineOpen cleared, a second call adds no blank
// line.
void QorreProgress::Break()
{
    std::lock_guard<std::mutex> guard(lock);
    if (lineOpen && !quiet)
        std::fputc('\n', out);
    lineOpen = false;
    open = false;
}

int QorreProgress::OnPercent(double percent, void* user)
{
    static_cast<QorreProgress*>(user)->Percent(percent);
    return 0;
}

int QorreProgress::OnPage(int page, int count, void* user)
{
    static_cast<QorreProgress*>(user)->PageStarted(page, count);
    return 0;
}

void QorreProgress::_endPage()
{
    _drawLine(true);
    open = false;
    ++pagesDone;
}

// "page n of m  p%  t s": in place on a terminal, one plain line per finished page otherwise.
void QorreProgress::_drawLine(bool final)
{
    if (quiet || (!terminal && !final))
        return;
    char of[32] = "";
    if (count > 0)
        std::snprintf(of, sizeof of, " of %d", count);
    // The carriage return redraws over the old line, and the escape sequence erases what a longer
    // one left behind.
    std::fprintf(out, "%sqorre: page %d%s  %3d%%  %.1f s%s", terminal ? "\r" : "", page + 1, of,
                 int(percent), _seconds(pageStart), terminal ? "\033[K" : "");
    lineOpen = terminal && !final;
    if (final || !terminal)
        std::fputc('\n', out);
    std::fflush(out);
}

double QorreProgress::_seconds(Clock::time_point since) const
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}
