// QorRELifeTest.cpp (qorRipEngine interface tests)
// Library life, job classification and job creation, with the calls linked in directly so that
// the handle's job and engine can be looked at.

#include "qorRipEngine.h"

#include "CRipEngineData.h"
#include "LifeTestSupport.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NNotificationCenter.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorREFrame.h"
#include "QorRipEngineExceptions.h"
#include "QorVips.h"
#include "qorColor.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using lifetest::Report;
using lifetest::TempFolder;
using lifetest::takeReports;

namespace
{

// Drives library start and stop, job classification, job creation and the callback setters in the
// test's own process, so handles can be opened and their job and engine checked. The fixture
// starts the library before each test and stops it afterwards. Failures arrive in one of two
// places: the host callback, whose reports takeReports() drains, or the recording handler
// installed by the fixture. Both must be empty when a test ends, so a test that provokes a failure
// has to collect it itself. The last tests check the colour library wiring and compare a rendered
// coloration with the same filter called directly.
testing::Environment* const fonts =
    testing::AddGlobalTestEnvironment(new lifetest::FontConfigEnvironment);

// Catches failures raised while no callback is in charge. The fixture installs one per test and
// fails the test if anything is left in it.
class RecordingHandler : public NErrorHandler
{
public:
    using NErrorHandler::exception;
    // Keeps a copy of the name only, so nothing refers to the exception after the call returns.
    void exception(const NException& e) override { reports.push_back(e.name()); }
    std::vector<std::string> reports;
};

// The smallest job these tests use: no sources and no layout, yet it can be created and even
// refactored at creation (0x1000). Its RGB space is the value the ticket tests expect to see
// replaced.
const char kJob[] = "<Job><Output><Space>RGB</Space></Output></Job>";

// Wraps one Space value in the ticket's own nesting, PrintScheme/JobSettings/Output, where a job
// has Job/Output.
std::string ticket(const char* space)
{
    return std::string("<PrintScheme><JobSettings><Output><Space>") + space +
           "</Space></Output></JobSettings></PrintScheme>";
}

// Reads the job's output settings after creation, so it shows the result of merged tickets and
// forced flags, not the text passed in.
std::string outputValue(CRipEngineData& handle, const char* key)
{
    NString text;
    return handle.job->OutputAddr()->ValueForKey(key, text, 1) ? text.Data(4) : "<none>";
}

// Keeps the order of arrival, so comparing the result checks which reports came, how many, and in
// what sequence.
std::vector<int> codes(const std::vector<Report>& list)
{
    std::vector<int> result;
    for (const Report& r : list)
        result.push_back(r.code);
    return result;
}

// This stub and the ones below are compared by address: a test hands them to the library and
// checks that the same pointer is found in the job or the engine.
int noColorSubstitution(void*, int, int*, char*, int, char*, int, unsigned long*, void*)
{
    return 0;
}

int noSourcePath(const char*, const char*, char**, void*)
{
    return -1;
}

int noProgress(double, void*)
{
    return 0;
}

int noPageProgress(int, int, void*)
{
    return 0;
}

// Registered under the name "cam" and looked up again by that name.
int noProvider(int*, int*, int*, int*, int*, double*, double*, void*, void*, unsigned long, void*)
{
    return 0;
}

class QorRELife : public testing::Test
{
protected:
    // The order matters: old reports are dropped first, then the handler goes in before the start,
    // so a failure during start-up is recorded too.
    void SetUp() override
    {
        takeReports();
        previous = NErrorHandler::set(&handler);
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    }

    // Stops the library while the recording handler is still installed, so failures during the
    // stop are caught, and only then puts the old handler back. Some tests have already stopped
    // the library, so this stop may be a second one.
    void TearDown() override
    {
        qorRE_DoneLibrary();
        NErrorHandler::set(previous);
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(handler.reports.empty()) << handler.reports.front();
        EXPECT_TRUE(takeReports().empty());
    }

    // Takes the tickets in the order of the C call, second ticket before first. Reports go to
    // recordReport with the address of user, which the tests compare to prove that the host's user
    // data comes back.
    CRipEngineData* create(const std::string& job, const char* ticket2, const char* ticket1,
                           unsigned flags)
    {
        return qorRE_CreateJob(job.c_str(), ticket2, ticket1, flags, lifetest::recordReport,
                               nullptr, nullptr, &user);
    }

    RecordingHandler handler;
    NErrorHandler* previous = nullptr;
    TempFolder folder;
    // Only its address is used; the value is never read.
    int user = 0;
};

TEST_F(QorRELife, CacheBudgetIsMiBWithADefaultAndALimit)
{
    EXPECT_STREQ(qorRE_VersionLibrary(), "2.3.46");
    struct Case
    {
        int cacheMiB;
        int64_t budget;
    };
    // Zero and negative sizes give the default of 64 MiB (67108864). Otherwise the size is
    // multiplied by 1048576: 256 gives 268435456 and 2047 gives 2146435072. 2048 would give
    // 2147483648, one more than INT_MAX, so the budget stops at INT_MAX.
    const Case cases[] = {
        {0, 67108864},        {256, 268435456},       {-3, 67108864},
        {1, 1048576},         {2047, 2146435072},     {2048, INT_MAX},
        {INT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cacheMiB);
        // The library must be stopped first: a start while it is running would not build the frame
        // anew, and the new budget would not be tested.
        qorRE_DoneLibrary();
        ASSERT_EQ(qorRE_InitLibraryWithCache(nullptr, nullptr, nullptr, c.cacheMiB), 0);
        // The image layer keeps 60 % of the budget for the system's own caches.
        EXPECT_EQ(QorVips::GetGlobalMemory(), long(int(0.6 * double(c.budget))));
    }
}

TEST_F(QorRELife, InitDoneInitRecreatesTheFrame)
{
    // Kept for pointer comparison only; it must not be used as an object after the stop below.
    NNotificationCenter* first = NNotificationCenter::get();
    EXPECT_TRUE(QorREFrame::Started());
    // A second start only sets the working profiles up again.
    ASSERT_EQ(qorRE_InitLibraryWithCacheEx(nullptr, nullptr, nullptr, 16, 0x2000), 0);
    EXPECT_EQ(NNotificationCenter::get(), first);

    EXPECT_EQ(qorRE_DoneLibrary(), 0);
    EXPECT_FALSE(QorREFrame::Started());
    EXPECT_NE(NNotificationCenter::get(), first);
    // Job calls of a stopped library fail without a report.
    EXPECT_EQ(create(kJob, nullptr, nullptr, 0), nullptr);
    EXPECT_TRUE(takeReports().empty());

    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(QorREFrame::Started());
    // Compared with the default centre and not with first, because a new centre could be placed at
    // an old address.
    EXPECT_NE(NNotificationCenter::get(), NNotificationCenter::defaultCenter());
    // The image library keeps running: a job reads its TIFF source again.
    const std::string job = "<Job><Sources><Source Id=\"1\" URL=\"" +
                            folder.tiff("grey.tif", 8, 6) +
                            "\"/></Sources><Output><Space>RGB</Space></Output></Job>";
    // Each round follows a restart, the first the one above and the second the one at the end of
    // round one. It reads a TIFF through the engine, then uses libvips directly, so both are shown
    // to survive a stop. The loop leaves the library started for TearDown.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CRipEngineData* handle = create(job, nullptr, nullptr, 0x1000);
        EXPECT_NE(handle, nullptr);
        qorRE_CloseJob(&handle);
        VipsImage* black = nullptr;
        ASSERT_EQ(vips_black(&black, 4, 4, nullptr), 0);
        g_object_unref(black);
        qorRE_DoneLibrary();
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    }
}

// A write past the file size limit fails with EFBIG instead of ending the host: the start
// ignores SIGXFSZ where it has its default action, and keeps a handler the host installed.
TEST_F(QorRELife, StartIgnoresTheFileSizeSignalUnlessTheHostHandlesIt)
{
    // Converting this lambda to a function pointer gives the same address each time, which the
    // comparison of before and after relies on.
    const auto hostHandler = [](int) {};
    struct Case
    {
        void (*before)(int);
        void (*after)(int);
    };
    const Case cases[] = {{SIG_DFL, SIG_IGN}, {SIG_IGN, SIG_IGN}, {hostHandler, hostHandler}};
    // std::signal returns the action that was in force, which is put back at the end of the test.
    void (*const saved)(int) = std::signal(SIGXFSZ, SIG_DFL);
    for (const Case& c : cases) {
        qorRE_DoneLibrary();
        // Set between the stop and the start, because the start looks at the action in force at
        // that moment.
        std::signal(SIGXFSZ, c.before);
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
        // Reading the current action means replacing it: the call returns what the start left
        // behind and resets the signal to its default.
        EXPECT_EQ(std::signal(SIGXFSZ, SIG_DFL), c.after);
    }
    std::signal(SIGXFSZ, saved);
}

TEST_F(QorRELife, JobFormatsAndTheirReports)
{
    // The content is no archive, yet the format is 1: an archive is recognised by its extension,
    // in either letter case, without being opened.
    const std::string archive = folder.write("X.XJB", "not opened");
    // Holds a valid job, but the extension is not one of a job file, so the result is -1 with no
    // report.
    const std::string text = folder.write("notes.txt", kJob);
    const std::string jobFile = folder.write("spring.Xml", kJob);
    const std::string lower = folder.write("lower.tjb", "<job/>");
    const std::string print = folder.write("print.xml", "<Print/>");
    const std::string broken = folder.write("broken.xml", "<Job><Output>");
    const std::string missing = folder.file("missing.xml");
    struct Case
    {
        std::string job;
        int format;
        std::vector<int> codes;     // the callback's codes, in order
        const char* lastText;       // found in the last report's text
    };
    // The formats seen here are 0 for a job file, 1 for an archive, 2 for job text passed
    // directly, and -1 for anything else. The root element may be Job or job. A file with a job
    // extension but another root fails with the same 101 as such text does.
    const Case cases[] = {
        {archive, 1, {}, nullptr},
        {text, -1, {}, nullptr},
        {jobFile, 0, {}, nullptr},
        {lower, 0, {}, nullptr},
        {print, -1, {101}, "Not a valid qorRipEngine job format"},
        // A file that is not there, or cannot be read, is named as that, not as XML.
        {missing, -1, {128}, "File not found"},
        {folder.path, -1, {129}, "Is a directory"},
        {"<Job/>", 2, {}, nullptr},
        {"<job name=\"a\"/>", 2, {}, nullptr},
        {"<Print/>", -1, {101}, "Not a valid qorRipEngine job format"},
        {"", -1, {118}, "XML stream error"},
    };
    // Stands in as the thread's own handler. The call has to direct failures to the callback while
    // it runs and put this one back before it returns, on success and on failure alike.
    NErrorHandler marker;
    NErrorHandler* before = NErrorHandler::setForThread(&marker);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        EXPECT_EQ(qorRE_GetJobFormatEx(c.job.c_str(), lifetest::recordReport), c.format);
        const std::vector<Report> got = takeReports();
        EXPECT_EQ(codes(got), c.codes);
        // Classification has no user data parameter, so the callback receives the job pointer the
        // host passed in. The address is compared, not the text.
        for (const Report& r : got)
            EXPECT_EQ(r.user, static_cast<const void*>(c.job.c_str()));
        // The check on the codes does not end the test, so the list may still be empty here, and
        // back() needs an element.
        if (c.lastText && !got.empty()) {
            EXPECT_NE(got.back().text.find(c.lastText), std::string::npos) << got.back().text;
        }
        EXPECT_EQ(NErrorHandler::getForThread(), &marker);
    }

    // A job file that does not parse: the loader's own report, then 118 with the path.
    EXPECT_EQ(qorRE_GetJobFormatEx(broken.c_str(), lifetest::recordReport), -1);
    const std::vector<Report> got = takeReports();
    ASSERT_FALSE(got.empty());
    // How many reports the loader makes first is left open; only the closing one is fixed.
    EXPECT_EQ(got.back().code, 118);
    EXPECT_NE(got.back().text.find(broken), std::string::npos) << got.back().text;
    // Must come before the calls below, or the marker would receive the failure instead of the
    // fixture's handler. It also keeps a local object from staying installed after the test.
    NErrorHandler::setForThread(before);

    // Without a callback the thread's handler hears the failure.
    EXPECT_EQ(qorRE_GetJobFormat("<Print/>"), -1);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0], QorInvalidJobException().name());
    // Emptied because TearDown fails the test for any entry left behind.
    handler.reports.clear();
    EXPECT_EQ(qorRE_GetJobFormat(archive.c_str()), 1);
}

TEST_F(QorRELife, FailedCreationsReportAndGiveNoHandle)
{
    const std::string text = folder.write("notes.txt", kJob);
    const std::string archive = folder.write("packed.xjb", "not a zip archive");
    // The source file is never written. The job itself is well formed, so only reading its sources
    // can fail.
    const std::string missingSource =
        "<Job><Sources><Source Id=\"1\" URL=\"" + folder.file("later.tif") +
        "\"/></Sources><Output/></Job>";
    struct Case
    {
        std::string job;
        const char* ticket2;
        unsigned flags;
        std::vector<int> codes;
        std::string lastText;
    };
    // The codes show how far creation came. A missing file ends at 128 alone, while text with the
    // wrong root first gets 101 from classification and then 117 from the creation itself.
    const Case cases[] = {
        {text, nullptr, 0, {117}, text},
        // An archive without a job description: the loader reports the missing job file,
        // then the creation.
        {archive, nullptr, 0, {0, 118}, archive},
        {folder.file("gone.xml"), nullptr, 0, {128}, folder.file("gone.xml")},
        {"<Print/>", nullptr, 0, {101, 117}, "<Print/>"},
        // Ticket text that is not XML fails without a report.
        {kJob, "not a ticket", 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        EXPECT_EQ(create(c.job, c.ticket2, nullptr, c.flags), nullptr);
        const std::vector<Report> got = takeReports();
        EXPECT_EQ(codes(got), c.codes);
        for (const Report& r : got)
            EXPECT_EQ(r.user, &user);
        if (!got.empty()) {
            EXPECT_NE(got.back().text.find(c.lastText), std::string::npos) << got.back().text;
        }
    }

    // A refactor at creation that fails: only the refactor's own report.
    EXPECT_EQ(create(missingSource, nullptr, nullptr, 0x1000), nullptr);
    const std::vector<Report> got = takeReports();
    ASSERT_FALSE(got.empty());
    for (const Report& r : got) {
        // 117 is the creation's own code, seen in the table above; a failed refactor must not add
        // it.
        EXPECT_NE(r.code, 117);
        EXPECT_EQ(r.user, &user);
    }
    // Without the flag the same job is created; its sources are read later.
    CRipEngineData* handle = create(missingSource, nullptr, nullptr, 0);
    EXPECT_NE(handle, nullptr);
    qorRE_CloseJob(&handle);
}

// A ticket may be given as text or as a file path. The first is merged into the job, then the
// second over it, so the second wins: RGB, then CMYK, then MULTICHANNEL ends as MULTICHANNEL.
TEST_F(QorRELife, TicketsMergeFirstThenSecond)
{
    const std::string cmykFile = folder.write("cmyk.xml", ticket("CMYK"));
    // This string and the next must outlive the table, which holds pointers into them.
    const std::string cmyk = ticket("CMYK");
    const std::string multi = ticket("MULTICHANNEL");
    struct Case
    {
        const char* ticket1;
        const char* ticket2;
        const char* space;
    };
    const Case cases[] = {
        {cmyk.c_str(), multi.c_str(), "MULTICHANNEL"},
        {multi.c_str(), cmyk.c_str(), "CMYK"},
        {nullptr, cmyk.c_str(), "CMYK"},
        {multi.c_str(), "", "MULTICHANNEL"},
        {multi.c_str(), cmykFile.c_str(), "CMYK"},
        {nullptr, nullptr, "RGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ticket1 ? c.ticket1 : "null") + " then " +
                     (c.ticket2 ? c.ticket2 : "null"));
        // The table lists the tickets in merge order, but the call takes the second one first.
        CRipEngineData* handle = create(kJob, c.ticket2, c.ticket1, 0x1000);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(outputValue(*handle, "Space"), c.space);
        qorRE_CloseJob(&handle);
    }

    // A ticket file that does not load is reported by the loader and merges as nothing.
    const std::string broken = folder.write("broken.xml", "<PrintScheme><JobSettings>");
    // Unlike ticket text that is not XML, which makes creation fail, a ticket file that does not
    // parse leaves the job usable with its own RGB.
    CRipEngineData* handle = create(kJob, broken.c_str(), nullptr, 0x1000);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(outputValue(*handle, "Space"), "RGB");
    const std::vector<Report> got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, &user);
    qorRE_CloseJob(&handle);
}

TEST_F(QorRELife, DepthFlagsForceBitsAndMarkTheHandleStale)
{
    const std::string job =
        "<Job><Output><Space>RGB</Space><BitsPerComponent>16</BitsPerComponent></Output></Job>";
    struct Case
    {
        unsigned flags;
        const char* bits;
        bool stale;
    };
    // The job asks for 16 bits. 0x200 forces 8, 0x400 forces 16, and with both set (0x1600) 16
    // wins. The handle is marked even when the forced depth equals the job's own, as with 0x1400.
    const Case cases[] = {
        {0x1000, "16", false},
        {0x1200, "8", true},
        {0x1400, "16", true},
        {0x1600, "16", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CRipEngineData* handle = create(job, nullptr, nullptr, c.flags);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(outputValue(*handle, "BitsPerComponent"), c.bits);
        // The mark 0x8000 is kept in the handle's flags only; the job keeps exactly the flags the
        // host passed, as the next check shows.
        EXPECT_EQ((handle->flags & 0x8000) != 0, c.stale);
        EXPECT_EQ(handle->job->Flags(), c.flags);
        qorRE_CloseJob(&handle);
    }
}

// Calls the library directly because the fixture's create() passes no source or colour callback.
TEST_F(QorRELife, JobFileGivesItsPathAndTheHostsCallbacksToTheJob)
{
    const std::string file = folder.write("Spring.TJB", kJob);
    CRipEngineData* handle = qorRE_CreateJob(file.c_str(), nullptr, nullptr, 0,
                                             lifetest::recordReport, noSourcePath,
                                             noColorSubstitution, &user);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle->engine, nullptr);
    EXPECT_EQ(handle->engine->Job(), handle->job);
    EXPECT_EQ(handle->job->FileName().Data(4), file);
    EXPECT_EQ(handle->job->GetSourceHandlerFn(), noSourcePath);
    EXPECT_EQ(handle->job->GetSourceHandlerUserData(), &user);
    EXPECT_EQ(handle->job->GetColorSustitutionFn(), noColorSubstitution);
    EXPECT_EQ(handle->job->GetColorSustitutionFnUserData(), &user);
    // Flags of 0 leave the refactor to a later call.
    EXPECT_FALSE(handle->preprocessed);
    qorRE_CloseJob(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(QorRELife, TraceFlagsWriteJobXmlAndOneLinePerCall)
{
    // Job.xml is written to the current folder, so the test works inside its temporary one.
    lifetest::InFolder inside(folder.path);
    testing::internal::CaptureStdout();
    // 0x18 is 0x08 and 0x10 together. The failed creation below has only 0x10 and still prints its
    // line.
    CRipEngineData* handle = create(kJob, nullptr, nullptr, 0x18);
    ASSERT_NE(handle, nullptr);
    // Taken before the close, which sets the handle to null. The trace prints the address as a
    // decimal number.
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(handle));
    qorRE_CloseJob(&handle);
    EXPECT_EQ(create("<Print/>", nullptr, nullptr, 0x10), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // Drops the reports of the rejected "<Print/>" job, which would otherwise fail TearDown.
    takeReports();

    // The test never calls qorRE_Abort itself: its line appears because closing a job aborts it
    // first. A creation that fails has no handle, so it prints 0 and the job text.
    const std::string lines[] = {
        "qorRipEngine - qorRE_CreateJob with handle:" + std::to_string(address) + " job:",
        "qorRipEngine - qorRE_Abort with handle:" + std::to_string(address) + " job:",
        "qorRipEngine - qorRE_CloseJob with handle:" + std::to_string(address) + " job:",
        "qorRipEngine - qorRE_CreateJob with handle:0 of file:<Print/>\n",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        // Searching on from the first hit proves that the line appears once. If there was no hit,
        // at + 1 wraps round to 0 and the search just starts again.
        EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
    }
    EXPECT_TRUE(lifetest::exists(folder.file("Job.xml")));
}

TEST_F(QorRELife, AbortAndCloseEdges)
{
    // Closing accepts both a null argument and a pointer to a null handle, so hosts and tests may
    // close without checking.
    qorRE_CloseJob(nullptr);
    CRipEngineData* none = nullptr;
    qorRE_CloseJob(&none);
    EXPECT_EQ(qorRE_Abort(nullptr), 0);

    CRipEngineData* handle = create(kJob, nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    // No image source is open: nothing to wait for.
    EXPECT_EQ(qorRE_Abort(handle), 0);
    // Abort marks the handle even when nothing is running; it can still be closed afterwards.
    EXPECT_TRUE(handle->cancelled.load());
    qorRE_CloseJob(&handle);
    EXPECT_EQ(handle, nullptr);

    // A stopped library still frees the handle.
    handle = create(kJob, nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    qorRE_DoneLibrary();
    qorRE_CloseJob(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(takeReports().empty());
}

TEST_F(QorRELife, CallbackSettersReachTheEngineJobAndHandler)
{
    // Each setter refuses a null handle by its result alone; the single report expected further
    // down shows that these calls made none.
    EXPECT_EQ(qorRE_SetProgressCB(nullptr, noProgress, nullptr), -1);
    EXPECT_EQ(qorRE_SetPageProgressCB(nullptr, noPageProgress, nullptr), -1);
    EXPECT_EQ(qorRE_SetErrorHandlerCB(nullptr, lifetest::recordReport, nullptr), -1);
    EXPECT_EQ(qorRE_SetSourceProviderCB(nullptr, "cam", noProvider, nullptr), -1);

    CRipEngineData* handle = create(kJob, nullptr, nullptr, 0);
    ASSERT_NE(handle, nullptr);
    int other = 0;
    EXPECT_EQ(qorRE_SetProgressCB(handle, noProgress, &other), 0);
    EXPECT_EQ(handle->engine->GetNotifyFn(), noProgress);
    EXPECT_EQ(handle->engine->GetNotifyFnUserData(), &other);
    EXPECT_EQ(qorRE_SetPageProgressCB(handle, noPageProgress, &other), 0);
    EXPECT_EQ(handle->engine->GetPageNotifyFn(), noPageProgress);
    EXPECT_EQ(handle->engine->GetPageNotifyFnUserData(), &other);
    EXPECT_EQ(qorRE_SetSourceProviderCB(handle, "cam", noProvider, &other), 0);
    NString name("cam", 4);
    NRImageProviderFn fn = nullptr;
    void* data = nullptr;
    // Looking the provider up by name must give back both the function and the user data
    // registered with it.
    EXPECT_TRUE(handle->job->GetSourceProvider(name, fn, &data));
    EXPECT_EQ(fn, noProvider);
    EXPECT_EQ(data, &other);

    // The handle's failures go to the new callback and user data.
    EXPECT_EQ(qorRE_SetErrorHandlerCB(handle, lifetest::recordReport, &other), 0);
    {
        // While the scope lives, failures on this thread go to the handle's callback, as during a
        // call on that handle. The block ends it before the reports are checked.
        QorREFrame::HandlerScope scope(handle);
        NErrorHandler::handle(QorCancelException("Process cancelled",
                                                 QorCancelException::eCode));
    }
    const std::vector<Report> got = takeReports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 103);
    EXPECT_EQ(got[0].text, "Cancel exception: Process cancelled\n");
    EXPECT_EQ(got[0].user, &other);

    qorRE_DoneLibrary();
    // With the library stopped, even a valid handle is refused; closing it still works.
    EXPECT_EQ(qorRE_SetProgressCB(handle, noProgress, nullptr), -1);
    qorRE_CloseJob(&handle);
}

// One coloration: design channel 0 inks a red ramp, in sRGB.
const char kColoration[] =
    "<Colorations Name=\"Design\"><Coloration Name=\"Red\">"
    "<ColorationItem ChannelNo=\"0\" ChannelName=\"A\" Method=\"Multiply\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem><ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "</Coloration></Colorations>";

// Describes tightly packed 8-bit pixels with interleaved channels: 4 pixels of 3 channels make a
// row step of 12 bytes. The rectangle points into the vector, which must stay alive and keep its
// size while it is used.
qorColor_IMAGERECT bandOf(std::vector<uint8_t>& bytes, int width, int height, int channels,
                          int version)
{
    qorColor_IMAGERECT rect;
    // Has to come first, as it fills the whole structure and the fields below then replace its
    // values.
    qorColor_InitImageRect(&rect);
    rect.version = version;
    rect.width = uint32_t(width);
    rect.height = uint32_t(height);
    rect.depth = 8;
    rect.channels = uint16_t(channels);
    rect.colStep = channels;
    rect.rowStep = uint32_t(width * channels);
    rect.sampleStep = 1;
    rect.data = bytes.data();
    return rect;
}

// The colour library's filter called straight on the design, as the operation prepares it.
std::vector<uint8_t> filteredDirectly(std::vector<uint8_t> design, int width, int height)
{
    // The length leaves out the terminating zero that sizeof counts.
    void* set = qorColor_LoadColorationsFromStream(kColoration, sizeof kColoration - 1, 0,
                                                   nullptr, nullptr, 0);
    void* coloration = qorColor_GetColoration(set, 0);
    void* filter = qorColor_CreateFilter();
    std::vector<uint8_t> rgb(size_t(width * height * 3), 0);
    EXPECT_EQ(qorColor_PrepareFilter(filter, coloration, nullptr, 1, 8, 0, ~0u), 0);
    qorColor_IMAGERECT source = bandOf(design, width, height, 1, 2);
    qorColor_IMAGERECT destination = bandOf(rgb, width, height, 3, 1);
    EXPECT_EQ(qorColor_DoFilter(filter, &source, &destination), 0);
    // Released in the reverse order of creation: the filter was prepared from the coloration,
    // which came from the set.
    qorColor_DeleteFilter(&filter);
    qorColor_DeleteColoration(&coloration);
    qorColor_DeleteColorations(&set);
    return rgb;
}

TEST_F(QorRELife, StartUpGivesTheImageLayerEveryColorationCall)
{
    const QorColorLibraryCalls& calls = qor_layer_services().colorLibrary;
    // The calls have different signatures, so their addresses are held as plain pointers to fit
    // one table.
    struct Entry { const char* name; const void* set; const void* function; };
    // There are 15 entries, and the size check at the end expects just as many pointers, 120 bytes
    // where a pointer has 8. A call added to the record therefore fails this test until it is
    // listed here.
    const Entry entries[] = {
        {"loadColorationsFromFile", reinterpret_cast<const void*>(calls.loadColorationsFromFile),
         reinterpret_cast<const void*>(qorColor_LoadColorationsFromFile)},
        {"loadColorationsFromStream",
         reinterpret_cast<const void*>(calls.loadColorationsFromStream),
         reinterpret_cast<const void*>(qorColor_LoadColorationsFromStream)},
        {"getColoration", reinterpret_cast<const void*>(calls.getColoration),
         reinterpret_cast<const void*>(qorColor_GetColoration)},
        {"getColorationInformation",
         reinterpret_cast<const void*>(calls.getColorationInformation),
         reinterpret_cast<const void*>(qorColor_GetColorationInformation)},
        {"getInkSchemeByName", reinterpret_cast<const void*>(calls.getInkSchemeByName),
         reinterpret_cast<const void*>(qorColor_GetInkSchemeByName)},
        {"getInkSchemeInformation", reinterpret_cast<const void*>(calls.getInkSchemeInformation),
         reinterpret_cast<const void*>(qorColor_GetInkSchemeInformation)},
        {"createFilter", reinterpret_cast<const void*>(calls.createFilter),
         reinterpret_cast<const void*>(qorColor_CreateFilter)},
        {"prepareFilter", reinterpret_cast<const void*>(calls.prepareFilter),
         reinterpret_cast<const void*>(qorColor_PrepareFilter)},
        {"getFilterInformation", reinterpret_cast<const void*>(calls.getFilterInformation),
         reinterpret_cast<const void*>(qorColor_GetFilterInformation)},
        {"cloneFilter", reinterpret_cast<const void*>(calls.cloneFilter),
         reinterpret_cast<const void*>(qorColor_CloneFilter)},
        {"doFilter", reinterpret_cast<const void*>(calls.doFilter),
         reinterpret_cast<const void*>(qorColor_DoFilter)},
        {"deleteFilter", reinterpret_cast<const void*>(calls.deleteFilter),
         reinterpret_cast<const void*>(qorColor_DeleteFilter)},
        {"deleteInkScheme", reinterpret_cast<const void*>(calls.deleteInkScheme),
         reinterpret_cast<const void*>(qorColor_DeleteInkScheme)},
        {"deleteColoration", reinterpret_cast<const void*>(calls.deleteColoration),
         reinterpret_cast<const void*>(qorColor_DeleteColoration)},
        {"deleteColorations", reinterpret_cast<const void*>(calls.deleteColorations),
         reinterpret_cast<const void*>(qorColor_DeleteColorations)},
    };
    for (const Entry& e : entries)
        EXPECT_EQ(e.set, e.function) << e.name;
    // The record has no other entry.
    EXPECT_EQ(sizeof(QorColorLibraryCalls), sizeof entries / sizeof entries[0] * sizeof(void*));
}

TEST_F(QorRELife, ColorationRendersThroughTheColourLibrary)
{
    const int width = 4, height = 2;
    const std::vector<uint8_t> design = {0, 64, 128, 255, 255, 192, 32, 0};
    // The pixels are copied, so the design vector stays free for the direct filter run later.
    VipsImage* input = vips_image_new_from_memory_copy(design.data(), design.size(), width,
                                                       height, 1, VIPS_FORMAT_UCHAR);
    ASSERT_NE(input, nullptr);
    input->Type = VIPS_INTERPRETATION_B_W;
    VipsImage* output = vips_image_new();
    // Starts with an empty error buffer, so the check at the end covers only the coloration.
    vips_error_clear();

    // The text is no file: the set loads from it; flags bit 0 keeps the coloration's RGB.
    ASSERT_EQ(qor_coloration(input, output, kColoration, 0, 1, 8, 0), 0) << vips_error_buffer();
    EXPECT_EQ(output->Bands, 3);
    EXPECT_EQ(output->Type, VIPS_INTERPRETATION_RGB);
    EXPECT_TRUE(vips_image_get_typeof(output, "qor-icc-checksum"));
    size_t size = 0;
    // libvips computes pixels on demand, so the rendering happens while they are written to
    // memory. The buffer belongs to the caller and is released with g_free.
    void* pixels = vips_image_write_to_memory(output, &size);
    ASSERT_NE(pixels, nullptr) << vips_error_buffer();
    const std::vector<uint8_t> got(static_cast<uint8_t*>(pixels),
                                   static_cast<uint8_t*>(pixels) + size);
    g_free(pixels);
    // Both ways must agree byte for byte, which shows that the operation prepares the filter just
    // as the direct calls do.
    EXPECT_EQ(got, filteredDirectly(design, width, height));
    // Full ink is the ramp's red, no ink the paper's white.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 3),
              (std::vector<uint8_t>{255, 0, 0}));
    // Bytes 9 to 11 are the fourth pixel, whose design value is 255, the white end of the
    // gradient. The first pixel has design value 0, the red end.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 9, got.begin() + 12),
              (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_STREQ(vips_error_buffer(), "");
    g_object_unref(output);
    g_object_unref(input);
}

}  // namespace
