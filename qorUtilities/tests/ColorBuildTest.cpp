// ColorBuildTest.cpp (qorUtilities tests)
// The colour library's build: the core works; notifications, threads, named objects and
// shared memory are left out.

#include "NErrorHandler.h"
#include "NEvent.h"
#include "NException.h"
#include "NMutex.h"
#include "NNamedEvent.h"
#include "NNamedMutex.h"
#include "NNotificationCenter.h"
#include "NSharedMemory.h"
#include "NThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// Checks which classes the colour build defines and that the rest still works. The bare
// declarations let the first test name classes whose headers may define nothing, and IsComplete
// turns a class that is declared but not defined into false instead of a compile error. The second
// test swaps the installed error handler for a recording one, puts the old one back, and then
// reads the report.
class NNotificationCenter;
class NNotification;
class NThread;
class NNamedMutex;
class NNamedEvent;
class NSharedMemory;

namespace {

template <class T, class = void>
struct IsComplete : std::false_type {};
// sizeof of an incomplete type is a substitution failure, so this specialization drops out and the
// false one above is used.
template <class T>
struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override { reports.push_back(e.displayText()); }
    std::vector<std::string> reports;
};

}  // namespace

TEST(ColorBuild, LeavesOutNotificationsThreadsAndNamedObjects)
{
#ifndef QOR_UT_COLOR_BUILD
    // FAIL returns from the test, so none of the checks below run without the macro.
    FAIL() << "QOR_UT_COLOR_BUILD is not defined for the colour build";
#endif
    EXPECT_FALSE(IsComplete<NNotificationCenter>::value);
    EXPECT_FALSE(IsComplete<NNotification>::value);
    EXPECT_FALSE(IsComplete<NThread>::value);
    EXPECT_FALSE(IsComplete<NNamedMutex>::value);
    EXPECT_FALSE(IsComplete<NNamedEvent>::value);
    EXPECT_FALSE(IsComplete<NSharedMemory>::value);
    EXPECT_TRUE(IsComplete<NMutex>::value);
    EXPECT_TRUE(IsComplete<NEvent>::value);
}

TEST(ColorBuild, KeepsItsOwnErrorHandler)
{
    EXPECT_EQ(NErrorHandler::get(), NErrorHandler::defaultHandler());
    RecordingHandler handler;
    NErrorHandler* previous = NErrorHandler::set(&handler);
    NErrorHandler::handle(QorFileNotFoundException("a.tif", 7));
    // Restored before anything else, because the recording handler lives on this stack frame and
    // its pointer would dangle after the test.
    NErrorHandler::set(previous);
    EXPECT_EQ(handler.reports, std::vector<std::string>{"File not found:a.tif Code:7"});

    std::unique_ptr<NException> copy(QorRangeException("x", 0).clone());
    // The mangled type name: 17 is the length of QorRangeException.
    EXPECT_STREQ(copy->className(), "17QorRangeException");

    NMutex mutex;
    mutex.Lock();
    mutex.Unlock();
    NEvent event(true, false);
    EXPECT_TRUE(event.TryWait(0));
}
