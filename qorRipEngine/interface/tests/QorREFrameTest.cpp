// QorREFrameTest.cpp (qorRipEngine interface tests)
// The call bracket over handles made here, whose job's refactor only counts: unusable handles,
// the mapping of failures to results and reports, preprocessing on demand, the cancelled state,
// the abort wait, the handler and notification filter of each call, two handles on two threads,
// and library stop and restart.

#include "QorREFrame.h"

#include "NRipEngine.h"
#include "NRipJob.h"
#include "QorRipEngineErrorHandler.h"
#include "QorRipEngineExceptions.h"

#include "NErrorHandler.h"
#include "NNotification.h"
#include "NNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A job whose refactor pass only counts, and fails while asked to.
class CountingJob : public NRipJob
{
public:
    using NRipJob::Refactor;
    // The count rises before the result is handed back, so a pass told to fail is counted too. The
    // retry test relies on this: one failed and one good pass give 2.
    int Refactor(unsigned long, NRipBasePtrArray*) override
    {
        ++refactors;
        return refactorResult;
    }
    int refactors = 0;
    // Returned as it stands by the next refactor: 0 lets preprocessing succeed, -1 makes it fail.
    // A test may change it between two calls on the same handle.
    int refactorResult = 0;
};

struct Report
{
    int code;
    std::string text;
};

// What one handle's error callback received; callbacks may come from several threads.
struct Reports
{
    // Static, so that it can be passed as a plain function pointer; the Reports object comes back
    // through the user pointer. The text is copied into a std::string, so the list doesn't depend
    // on how long the caller keeps its buffer.
    static int note(int code, const char* text, void* user)
    {
        auto* self = static_cast<Reports*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->list.push_back({code, text});
        return 0;
    }
    // Returns the reports since the last take and leaves the list empty, in one step under the
    // lock. Tests can therefore check one call at a time without counting earlier reports again.
    std::vector<Report> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::exchange(list, {});
    }
    std::mutex lock;
    std::vector<Report> list;
};

// The fixture installs this as the outer handler. A report landing here has bypassed the handler
// of the running call, which is why TearDown requires the list to be empty.
class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    void exception(const NException& e) override { reports.push_back(e.name()); }
    void exception(const std::exception& e) override { reports.push_back(e.what()); }
    void exception() override { reports.push_back("unknown"); }
    std::vector<std::string> reports;
};

// fontconfig reads a configuration of the test's own (the engine makes a font registry).
class FontConfigEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place and the result
        // is read back from the same buffer.
        char pattern[] = "/tmp/qorFrameFonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        FILE* file = fopen((folder + "/fonts.conf").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fprintf(file, "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>%s/cache</cachedir>"
                      "</fontconfig>\n", folder.c_str());
        fclose(file);
        // The final 1 overwrites a value already in the environment. googletest runs this SetUp
        // before the first test, so the variable is in place before a test starts the library.
        setenv("FONTCONFIG_FILE", (folder + "/fonts.conf").c_str(), 1);
    }
    void TearDown() override
    {
        // The contents go first, since rmdir removes only an empty directory.
        remove((folder + "/fonts.conf").c_str());
        rmdir((folder + "/cache").c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
};

// Initialising this at namespace scope registers the environment before the tests are run.
// googletest takes ownership of the object, so it must not be deleted here.
testing::Environment* const gFontConfig =
    testing::AddGlobalTestEnvironment(new FontConfigEnvironment);

}  // namespace

// Runs each test between Start and Stop, with a recording handler installed around both. Handles
// made by open() are closed before Stop, and TearDown then checks that the notification centre is
// restored, that no thread handler is left on this thread and that nothing reached the outer
// handler.
class QorREFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        previous = NErrorHandler::set(&recording);
        // Must be read before Start, which puts another centre in place; TearDown compares against
        // this value after Stop.
        centerBefore = NNotificationCenter::get();
        QorREFrame::Start();
    }
    void TearDown() override
    {
        for (CRipEngineData* handle : handles)
            close(handle);
        QorREFrame::Stop();
        EXPECT_EQ(NNotificationCenter::get(), centerBefore);
        NErrorHandler::set(previous);
        EXPECT_EQ(NErrorHandler::getForThread(), nullptr);
        EXPECT_TRUE(recording.reports.empty());
    }

    // A handle as job creation makes it: registered handler first, then the job.
    CRipEngineData* open(Reports* reports, uint64_t flags = 0)
    {
        auto* handle = new CRipEngineData;
        handle->flags = flags;
        EXPECT_EQ(QorREFrame::Register(handle, &Reports::note, reports, false), 0);
        handle->job = new CountingJob;
        // Listed so that TearDown closes it even when an ASSERT ends the test early. The position
        // follows the order of opening, so the first handle opened is handles[0].
        handles.push_back(handle);
        return handle;
    }
    // Takes the pointer by reference and nulls it. A test that closes handles[1] itself leaves a
    // null slot, which TearDown then skips instead of deleting twice. Other copies of the pointer,
    // such as a test's local variable, dangle afterwards.
    void close(CRipEngineData*& handle)
    {
        if (!handle)
            return;
        QorREFrame::Unregister(handle);
        delete handle;
        handle = nullptr;
    }
    // The downcast holds because open() gives every handle a CountingJob. The job must still be
    // there, as the pointer is dereferenced without a check.
    static CountingJob& job(CRipEngineData* handle) { return *static_cast<CountingJob*>(handle->job); }

    RecordingHandler recording;
    NErrorHandler* previous = nullptr;
    NNotificationCenter* centerBefore = nullptr;
    std::vector<CRipEngineData*> handles;
};

TEST_F(QorREFrameTest, UnusableHandlesFailWithoutReportOrBody)
{
    Reports reports;
    CRipEngineData* jobless = open(&reports);
    // The handle stays registered and only its job goes, which separates this case from the null
    // handle below.
    delete jobless->job;
    jobless->job = nullptr;
    bool ran = false;
    auto body = [&] { ran = true; return 0; };
    EXPECT_EQ(QorREFrame::Call(nullptr, QorREFrame::kAll, body), -1);
    EXPECT_EQ(QorREFrame::Call(jobless, QorREFrame::kAll, body), -1);
    // The two results differ: aborting no handle counts as done and gives 0, while a handle
    // without a job gives -1.
    EXPECT_EQ(QorREFrame::Abort(nullptr), 0);
    EXPECT_EQ(QorREFrame::Abort(jobless), -1);

    // Before the library starts, or after it stops, a job call gives -1 unreported.
    CRipEngineData* handle = open(&reports);
    QorREFrame::Stop();
    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, body), -1);
    QorREFrame::Start();
    // One flag serves the three calls above, so a body run by any of them would show here.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(reports.take().empty());
}

TEST_F(QorREFrameTest, FailuresMapToMinusOneAndTheirReports)
{
    using namespace QorREFrame;
    // One row of the table: the steps given to Call, what the body does, and the expected result
    // and reports. An empty codes list means that no report may arrive, and text is then not
    // compared.
    struct Case
    {
        const char* what;
        unsigned steps;
        std::function<long()> body;
        long result;
        std::vector<int> codes;
        const char* text;
    };
    // In the nested row the code and the path come from the inner exception: 128 and
    // "/no/such.tif", with "Load error: " put in front by the outer one. Two rows clear a single
    // step from kAll, which keeps the -1 but drops the report.
    const Case cases[] = {
        {"engine failure", kAll,
         [] () -> long { throw QorInvalidJobException("Invalid xml job string",
                                                      QorInvalidJobException::eCode); },
         -1, {101}, "Job exception: Invalid xml job string\n"},
        {"nested failure", kAll,
         [] () -> long {
             throw QorLoadException("load", QorNotFoundFileException("/no/such.tif", 128),
                                    QorLoadException::eCode);
         },
         -1, {128}, "Load error: /no/such.tif\n"},
        {"libvips failure", kAll,
         [] () -> long { throw vips::VError("VIPS error: unable to read\n"); }, -1, {120},
         "VIPS error: unable to read\n"},
        {"libvips failure without its clause", kAll & ~kVipsErrors,
         [] () -> long { throw vips::VError("VIPS error: x\n"); }, -1, {}, ""},
        {"engine failure without reporting", kAll & ~kReport,
         [] () -> long { throw QorPrintException("p", QorPrintException::eCode); }, -1, {}, ""},
        {"standard exception", kAll, [] () -> long { throw std::runtime_error("r"); }, -1, {}, ""},
        {"internal -1", kAll, [] () -> long { throw -1; }, -1, {}, ""},
        {"success passes the body's result", kAll, [] () -> long { return 180000; }, 180000, {}, ""},
    };
    Reports reports;
    // The same handle serves every row, so the last row also shows that seven failures leave it
    // usable: its body still runs and 180000 comes back unchanged.
    CRipEngineData* handle = open(&reports);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long result = QorREFrame::Call(handle, c.steps, c.body);
        std::vector<Report> got = reports.take();
        EXPECT_EQ(result, c.result);
        // ASSERT, because the lines below index both lists; equal sizes make codes[0] valid
        // whenever got has an entry.
        ASSERT_EQ(got.size(), c.codes.size());
        if (!got.empty()) {
            EXPECT_EQ(got[0].code, c.codes[0]);
            EXPECT_EQ(got[0].text, c.text);
        }
    }
}

TEST_F(QorREFrameTest, PreprocessRunsOnDemandAndAFailedOneIsRetried)
{
    Reports reports;
    CRipEngineData* handle = open(&reports);
    job(handle).refactorResult = -1;
    int bodies = 0;
    auto body = [&] { ++bodies; return 0; };

    // The failed refactor ends the call before its body, and without a report: bodies is still 0
    // here, and the reports taken at the end are empty.
    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, body), -1);
    EXPECT_EQ(job(handle).refactors, 1);
    // Both fields must stay unset after a failure, so that the next call tries the preprocessing
    // again.
    EXPECT_FALSE(handle->preprocessed);
    EXPECT_EQ(handle->engine, nullptr);

    job(handle).refactorResult = 0;
    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, body), 0);
    EXPECT_EQ(job(handle).refactors, 2);
    EXPECT_TRUE(handle->preprocessed);
    ASSERT_NE(handle->engine, nullptr);
    EXPECT_EQ(handle->engine->Job(), handle->job);

    // Preprocessed: no further refactor; a call without the step never preprocesses.
    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, body), 0);
    EXPECT_EQ(job(handle).refactors, 2);
    // Three calls were made, but the first stopped at preprocessing, leaving 2.
    EXPECT_EQ(bodies, 2);
    EXPECT_TRUE(reports.take().empty());
}

TEST_F(QorREFrameTest, TracesAndElapsedTimesOnStandardOutput)
{
    testing::internal::CaptureStdout();
    // 65 seconds split into 1 minute and 5 seconds. The expected text includes the leading line
    // break.
    CRipEngineData::_doShowTime("Elapsed for Refactor:", 65);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nElapsed for Refactor: 1 min 5 sec\n");

    Reports reports;
    CRipEngineData* handle = open(&reports, 0x10 | 0x4);
    auto body = [] { return 0; };
    testing::internal::CaptureStdout();
    QorREFrame::Call(handle, QorREFrame::kAll, body);
    // The second call finds the handle preprocessed, so it must add no second trace.
    QorREFrame::Call(handle, QorREFrame::kAll, body);
    const std::string out = testing::internal::GetCapturedStdout();
    // The handle and the job appear as their addresses in decimal.
    const std::string trace = "qorRipEngine - Preprocess with handle:" +
                              std::to_string(uintptr_t(handle)) +
                              " job:" + std::to_string(uintptr_t(handle->job)) + "\n";
    EXPECT_EQ(out.find(trace), 0u) << out;
    // Searching from index 1 skips the match found at 0, so a hit here would be a second trace.
    EXPECT_EQ(out.find(trace, 1), std::string::npos) << "traced once: " << out;
    // The seconds are left out of the match because they depend on the run.
    EXPECT_NE(out.find("\nElapsed for Refactor: 0 min "), std::string::npos) << out;
    EXPECT_NE(out.find("\nElapsed for Preprocess: 0 min "), std::string::npos) << out;
}

TEST_F(QorREFrameTest, CancelledHandleFailsEveryCheckingCall)
{
    Reports reports;
    CRipEngineData* handle = open(&reports);
    // Without an engine there is nothing to stop: 0 at once.
    EXPECT_EQ(QorREFrame::Abort(handle), 0);
    auto body = [] { return 0; };
    // Two rounds show that reporting the cancellation does not clear it: the second call fails
    // with 103 just like the first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, body), -1);
        std::vector<Report> got = reports.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 103);
        EXPECT_EQ(got[0].text, "Cancel exception: Process cancelled\n");
    }
    // A call without the check still runs.
    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kReport, body), 0);
}

TEST_F(QorREFrameTest, AbortWaitsForTheRunningCallThenCleansUpAtTheNextOne)
{
    Reports reports;
    CRipEngineData* handle = open(&reports);
    // Preprocesses the handle and so creates its engine. Without one, Abort would return at once
    // and there would be no wait to test.
    ASSERT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, [] { return 0; }), 0);
    ASSERT_NE(handle->engine, nullptr);

    std::atomic<bool> inside{false};
    std::atomic<bool> left{false};
    std::thread running([&] {
        QorREFrame::Call(handle, QorREFrame::kAll, [&] {
            inside = true;
            while (!handle->cancelled.load())
                std::this_thread::yield();
            // Keeps the call running for a while after it has seen the cancellation. An Abort that
            // did not wait would most likely return while left is still false.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = true;
            return 0;
        });
    });
    // Abort must meet a call that is already inside its body, so the test holds here until the
    // other thread says so.
    while (!inside.load())
        std::this_thread::yield();
    EXPECT_EQ(QorREFrame::Abort(handle), 0);
    EXPECT_TRUE(left.load());
    // Checked before the join, so the zero comes from the wait in Abort and not from the thread
    // having ended.
    EXPECT_EQ(handle->running.load(), 0);
    running.join();
    // The abort request outlives the call it stopped. The next checking call clears it in the
    // engine, yet still fails because the handle remains cancelled.
    EXPECT_TRUE(handle->engine->AbortPending());

    EXPECT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, [] { return 0; }), -1);
    EXPECT_FALSE(handle->engine->AbortPending());
    std::vector<Report> got = reports.take();
    // Only the later call reported. The aborted one left its body normally and added nothing.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 103);
}

TEST_F(QorREFrameTest, AbortGivesUpAfterItsTimeAndNeverWaitsForItsOwnCall)
{
    Reports reports;
    CRipEngineData* handle = open(&reports);
    ASSERT_EQ(QorREFrame::Call(handle, QorREFrame::kAll, [] { return 0; }), 0);

    // Called from inside a call on the same handle (a host callback): no wait on itself.
    int inner = 1;
    QorREFrame::Call(handle, QorREFrame::kAll, [&] {
        // With a limit of 60000, an Abort that waited for its own call would visibly stall the
        // test. inner starts at 1, so the 0 checked below proves that Abort ran and returned.
        inner = QorREFrame::Abort(handle, 60000);
        return 0;
    });
    EXPECT_EQ(inner, 0);
    reports.take();

    // A call that ignores the abort: the wait ends with -1.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread stubborn([&] {
        // Only kReport, because the handle is cancelled by now: with kAll the call would fail
        // before its body, inside would stay false and the loop below would spin forever.
        QorREFrame::Call(handle, QorREFrame::kReport, [&] {
            inside = true;
            while (!release.load())
                std::this_thread::yield();
            return 0;
        });
    });
    while (!inside.load())
        std::this_thread::yield();
    // EXPECT rather than ASSERT, so that a failure still reaches the release and the join below.
    EXPECT_EQ(QorREFrame::Abort(handle, 50), -1);
    // Must come before the join, since the body loops until it sees this flag.
    release = true;
    stubborn.join();
}

TEST_F(QorREFrameTest, EachCallReportsThroughItsOwnHandlerOnlyWhileItRuns)
{
    Reports reportsA, reportsB;
    CRipEngineData* a = open(&reportsA);
    CRipEngineData* b = open(&reportsB);
    NErrorHandler* during = nullptr;
    QorREFrame::Call(a, QorREFrame::kAll, [&] { during = NErrorHandler::get(); return 0; });
    EXPECT_EQ(during, QorREFrame::Handler(a).get());
    // The handler is bound to the thread only for the length of the call.
    EXPECT_EQ(NErrorHandler::getForThread(), nullptr);

    // Calls without a handle report to the most recently used open handle's handler.
    {
        QorREFrame::HandlerScope scope;
        // Handle b was opened later, but the call on a makes a the most recently used.
        EXPECT_EQ(NErrorHandler::get(), QorREFrame::Handler(a).get());
    }
    QorREFrame::Call(b, QorREFrame::kAll, [] { return 0; });
    {
        QorREFrame::HandlerScope scope;
        EXPECT_EQ(NErrorHandler::get(), QorREFrame::Handler(b).get());
    }
    // Closes b through its slot in the list. The next scope must then fall back to a, the handle
    // still open.
    close(handles[1]);
    {
        QorREFrame::HandlerScope scope;
        EXPECT_EQ(NErrorHandler::get(), QorREFrame::Handler(a).get());
    }
    close(handles[0]);
    {
        QorREFrame::HandlerScope scope;
        // With no handle open, the scope selects the library's default handler, not the recording
        // one installed by the fixture; that one is back once the scope ends.
        EXPECT_EQ(NErrorHandler::get(), NErrorHandler::defaultHandler());
    }
    EXPECT_EQ(NErrorHandler::get(), &recording);
}

TEST_F(QorREFrameTest, TwoHandlesOnTwoThreadsReportToTheirOwnCallbacks)
{
    Reports reportsA, reportsB, replacedB;
    CRipEngineData* a = open(&reportsA);
    CRipEngineData* b = open(&reportsB);
    // Each round makes one failing call and so one report with the given code. The inner lambda
    // states its return type because a body that only throws would otherwise deduce void.
    auto fail = [](CRipEngineData* handle, int code, int times) {
        for (int i = 0; i < times; ++i)
            QorREFrame::Call(handle, QorREFrame::kAll, [code] () -> int {
                throw QorException("failed", code);
            });
    };
    std::thread threadA(fail, a, 1001, 200);
    std::thread threadB(fail, b, 2002, 200);
    threadA.join();
    threadB.join();
    auto codes = [](std::vector<Report> list) {
        std::vector<int> out;
        for (const Report& r : list)
            out.push_back(r.code);
        return out;
    };
    // Comparing whole lists catches both kinds of mistake: a lost report gives fewer than 200
    // entries, and a crossed one puts 2002 among the 1001s.
    EXPECT_EQ(codes(reportsA.take()), std::vector<int>(200, 1001));
    EXPECT_EQ(codes(reportsB.take()), std::vector<int>(200, 2002));

    // Closing A leaves B reporting; a replaced callback takes B's next failure.
    close(handles[0]);
    fail(b, 3003, 1);
    EXPECT_EQ(codes(reportsB.take()), std::vector<int>{3003});
    EXPECT_EQ(QorREFrame::SetCallback(b, &Reports::note, &replacedB), 0);
    fail(b, 4004, 1);
    EXPECT_TRUE(reportsB.take().empty());
    EXPECT_EQ(codes(replacedB.take()), std::vector<int>{4004});
    // The address of a Reports object was never registered as a handle, so the change is refused.
    EXPECT_EQ(QorREFrame::SetCallback(&reportsA, &Reports::note, nullptr), -1);
}

namespace {

// Counts the notifications it hears. The counter is atomic because two threads may post at the
// same time.
struct Hearing : NBaseObject
{
    static int32_t hear(void* self, void*)
    {
        ++static_cast<Hearing*>(self)->heard;
        return 0;
    }
    std::atomic<int> heard{0};
};

}  // namespace

TEST_F(QorREFrameTest, ProcessWideNotificationsDuringACallReachOnlyThatJob)
{
    Reports reports;
    CRipEngineData* a = open(&reports);
    CRipEngineData* b = open(&reports);
    NNotificationCenter* center = NNotificationCenter::get();
    ASSERT_NE(center, centerBefore);
    Hearing hearsA, hearsB;
    // Each observer listens for "Ping" from one job only, while ping posts with a null object,
    // meaning for no particular job.
    center->addObserver(&hearsA, new NNotification("Ping", a->job), &Hearing::hear);
    center->addObserver(&hearsB, new NNotification("Ping", b->job), &Hearing::hear);
    auto ping = [center] { center->postNotification(new NNotification("Ping", nullptr), nullptr); };

    QorREFrame::Call(a, QorREFrame::kAll, [&] { ping(); return 0; });
    // During a call on a, the filter narrows the ping to a's job, so b hears nothing.
    EXPECT_EQ(hearsA.heard.load(), 1);
    EXPECT_EQ(hearsB.heard.load(), 0);
    // Without the filter step, and outside any call, everyone hears.
    QorREFrame::Call(a, QorREFrame::kAll & ~QorREFrame::kFilter, [&] { ping(); return 0; });
    ping();
    // Two unfiltered pings reached both observers: 1 + 2 = 3 for a and 0 + 2 = 2 for b.
    EXPECT_EQ(hearsA.heard.load(), 3);
    EXPECT_EQ(hearsB.heard.load(), 2);
    // Two calls at once on two threads: each posting thread's own job.
    std::thread other([&] { QorREFrame::Call(b, QorREFrame::kAll, [&] { ping(); return 0; }); });
    QorREFrame::Call(a, QorREFrame::kAll, [&] { ping(); return 0; });
    other.join();
    // Each thread's ping adds one to its own job's observer: 3 + 1 = 4 and 2 + 1 = 3. A filter
    // shared between the threads could give other counts.
    EXPECT_EQ(hearsA.heard.load(), 4);
    EXPECT_EQ(hearsB.heard.load(), 3);
    // Both observers are locals of this test, so they are taken off the centre before they go out
    // of scope.
    center->removeObserver(&hearsA, "Ping");
    center->removeObserver(&hearsB, "Ping");
    EXPECT_TRUE(reports.take().empty());
}

TEST_F(QorREFrameTest, StopPutsThePreviousCentreBackAndStartMakesAFreshFrame)
{
    // Undoes the Start made by SetUp. The test starts the library again below, so TearDown finds
    // it running as usual.
    QorREFrame::Stop();
    EXPECT_FALSE(QorREFrame::Started());
    EXPECT_EQ(NNotificationCenter::get(), centerBefore);
    QorREFrame::Start();
    EXPECT_TRUE(QorREFrame::Started());
    EXPECT_NE(NNotificationCenter::get(), centerBefore);

    // The registry is new: a handle registers again and reports.
    Reports reports;
    CRipEngineData* handle = open(&reports);
    QorREFrame::Call(handle, QorREFrame::kAll, [] () -> int { throw QorException("x", 100); });
    // One report shows that the handle registered after the restart has a working callback.
    EXPECT_EQ(reports.take().size(), 1u);
}
