// NErrorHandlerTest.cpp (qorUtilities tests)

#include "NErrorHandler.h"

#include "NException.h"
#include "RecordingHandlerTest.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks how NErrorHandler routes reports: to the process-wide handler, or to one set for the
// current thread, even when a handler throws, is called from several threads or reports again
// itself. The fixture's recording handler is the installed one when a test begins. Tests that
// install a local handler put the fixture's back before the local one goes out of scope, since
// NErrorHandler would otherwise keep a pointer to a destroyed object.
class ThrowingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Overriding one overload hides the base's others, hence the using-declaration above.
    void exception(const NException&) override { throw std::runtime_error("handler failed"); }
};

using NErrorHandlerTest = RecordingFixture<RecordingAllHandler>;

}  // namespace

TEST(NErrorHandler, DefaultHandlerIsInstalledAtLoad)
{
    // Runs without the fixture, so it holds only while no other handler is installed.
    EXPECT_EQ(NErrorHandler::get(), NErrorHandler::defaultHandler());
}

TEST(NErrorHandler, DefaultHandlerWritesToStandardError)
{
    struct Case { std::function<void()> report; const char* expected; };
    // An NException prints its name and message joined by a colon and a space, and the separator
    // stays even when the message is empty. Standard exceptions print what(), and a call without
    // arguments prints a fixed text.
    const Case cases[] = {
        {[] { NErrorHandler::handle(QorRangeException("index 5", 0)); }, "Out of range: index 5\n"},
        {[] { NErrorHandler::handle(QorOpenFileException(0)); }, "Cannot open file: \n"},
        {[] { NErrorHandler::handle(std::runtime_error("disk full")); }, "disk full\n"},
        {[] { NErrorHandler::handle(); }, "unknown exception\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.report();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(NErrorHandlerTest, SetReturnsThePreviousHandler)
{
    RecordingAllHandler other;
    EXPECT_EQ(NErrorHandler::set(&other), &handler);
    EXPECT_EQ(NErrorHandler::get(), &other);
    EXPECT_EQ(NErrorHandler::set(&handler), &other);
    EXPECT_EQ(NErrorHandler::get(), &handler);

    // Null is refused with an exception, and the current handler stays in place.
    EXPECT_THROW(NErrorHandler::set(nullptr), Poco::NullPointerException);
    EXPECT_EQ(NErrorHandler::get(), &handler);
}

TEST_F(NErrorHandlerTest, ReportsReachTheMatchingOperation)
{
    // One call for each overload: NException, std::exception, Poco::Exception and no argument. The
    // recorder keeps the exception's name, so a.tif does not appear.
    NErrorHandler::handle(QorFileNotFoundException("a.tif", 0));
    NErrorHandler::handle(std::logic_error("bad"));
    NErrorHandler::handle(Poco::TimeoutException());
    NErrorHandler::handle();
    EXPECT_EQ(handler.reports,
              (std::vector<std::string>{"File not found", "bad", "Timeout", "unknown"}));
    handler.reports.clear();
}

TEST_F(NErrorHandlerTest, ThrowingHandlerDoesNotBreakTheNextReport)
{
    ThrowingHandler thrower;
    NErrorHandler::set(&thrower);
    // handle must swallow what the handler throws and leave nothing locked, or the next report
    // would not get through.
    EXPECT_NO_THROW(NErrorHandler::handle(QorRangeException("x", 0)));
    NErrorHandler::set(&handler);
    NErrorHandler::handle(QorRangeException("y", 0));
    EXPECT_EQ(handler.reports, std::vector<std::string>{"Out of range"});
    handler.reports.clear();
}

TEST_F(NErrorHandlerTest, ReportsFromManyThreadsAreSerialised)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                NErrorHandler::handle(QorDataException(i));
        });
    // Joining first means that no thread can still be adding when the size is read. Four threads
    // with 250 reports each give 1000; a lost report would lower the count.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(handler.reports.size(), 1000u);
    handler.reports.clear();
}

TEST_F(NErrorHandlerTest, HandlerReportingAgainIsNotDeadlocked)
{
    // A handler that reports or replaces the handler from inside its own report.
    class Reentrant : public NErrorHandler
    {
    public:
        using NErrorHandler::exception;
        void exception(const NException& e) override
        {
            // Counted before reporting again, so a nested report that was delivered would raise
            // calls above 1. It is dropped instead, and replacing the handler during a report
            // throws.
            ++calls;
            NErrorHandler::handle(QorRangeException("again", 0));
            try {
                NErrorHandler::set(this);
            }
            catch (const Poco::IllegalStateException&) {
                refused = true;
            }
        }
        int calls = 0;
        bool refused = false;
    } reentrant;

    NErrorHandler::set(&reentrant);
    NErrorHandler::handle(QorRangeException("first", 0));
    EXPECT_EQ(reentrant.calls, 1);
    EXPECT_TRUE(reentrant.refused);
    // Outside a report, set works again and returns the reentrant handler.
    EXPECT_EQ(NErrorHandler::set(&handler), &reentrant);
}

TEST_F(NErrorHandlerTest, ThreadHandlerIsPreferredOnItsThreadOnly)
{
    RecordingAllHandler mine, otherThread;
    // The return value is the thread's previous handler, null at first; from here get prefers this
    // one on this thread.
    EXPECT_EQ(NErrorHandler::setForThread(&mine), nullptr);
    EXPECT_EQ(NErrorHandler::get(), &mine);
    // Replacing the process-wide handler neither touches nor returns the thread's own.
    EXPECT_EQ(NErrorHandler::set(&otherThread), &handler);
    EXPECT_EQ(NErrorHandler::set(&handler), &otherThread);

    NErrorHandler::handle(QorFileNotFoundException("here.tif", 0));
    // The new thread has no handler of its own, so its report goes to the process-wide one.
    std::thread other([] { NErrorHandler::handle(std::logic_error("there")); });
    other.join();
    EXPECT_EQ(mine.reports, std::vector<std::string>{"File not found"});
    EXPECT_EQ(handler.reports, std::vector<std::string>{"there"});
    handler.reports.clear();

    // Must happen before mine goes out of scope; afterwards get falls back to the process-wide
    // handler.
    EXPECT_EQ(NErrorHandler::setForThread(nullptr), &mine);
    EXPECT_EQ(NErrorHandler::getForThread(), nullptr);
    EXPECT_EQ(NErrorHandler::get(), &handler);
}
