// PdfPsConverterTest.cpp (qorPDF tests)
// The PostScript helper run: what a source can reach of the host, what counts against its
// limits, which pages survive an error, and which leftover folders are removed.

#include "PdfFixtures.h"
#include "PdfPsConverter.h"
#include "PdfRenderer.h"

#include "../../tests/support/FatVolume.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qorpdf;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> entries(const std::string& dir)
{
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// An 8 x 8 point document of the given pages, each filled with its colour ("1 0 0").
std::string pages(const std::vector<std::string>& colours)
{
    std::string text = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 8 8\n%%Pages: " +
                       std::to_string(colours.size()) + "\n%%EndComments\n";
    for (size_t i = 0; i < colours.size(); ++i)
        text += "%%Page: " + std::to_string(i + 1) + " " + std::to_string(i + 1) + "\n" +
                colours[i] + " setrgbcolor 0 0 8 8 rectfill showpage\n";
    return text;
}

const std::vector<std::string> kFour = {"1 0 0", "0 1 0", "0 0 1", "1 1 0"};
const std::vector<std::vector<uint8_t>> kFourPixels = {
    {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};

// The first pixel of a page, or empty when the page does not draw.
std::vector<uint8_t> firstPixel(const std::string& path, int page, const std::string& settings,
                                std::string* why = nullptr)
{
    auto r = PdfRenderer::New(path, settings.empty() ? nullptr : settings.c_str(), page, why);
    if (!r)
        return {};
    std::vector<uint8_t> pixel(size_t(r->Params().components));
    if (r->GetRect(0, 0, 1, 1, pixel.data()) == 0)
        return pixel;
    if (why)
        *why = r->Failure();
    return {};
}

// Runs a conversion with the host's standard output and error sent into a file; what arrived.
std::string hostStreamsDuring(const std::string& capture, const std::string& path)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved1 = dup(1), saved2 = dup(2);
    const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved1 < 0 || saved2 < 0 || fd < 0)
        return "no capture";
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    PdfPsConverter::Convert(path, nullptr, PdfPsLimits());
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved1, 1);
    dup2(saved2, 2);
    close(saved1);
    close(saved2);
    return readAll(capture);
}

}  // namespace

// Whatever a source writes to its standard streams or names as its output file, nothing of it
// reaches the host's standard output or error; the host's own messages still do.
TEST(PdfPsConverter, SourcesWriteNothingIntoTheHostStreams)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string page = " 0 0 8 8 rectfill showpage\n";
    const std::string mark = "(SOURCE-MARK\\n)";
    const std::vector<std::string> bodies = {
        "<< /OutputFile (%stdout) >> setpagedevice" + page,
        "<< /OutputFile (%stderr) >> setpagedevice" + page,
        "(%stdout) (w) file dup " + mark + " writestring flushfile" + page,
        "(%stderr) (w) file dup " + mark + " writestring flushfile" + page,
        mark + " print flush " + mark + " =" + page,
        "<< /OutputFile (%stdout) >> setpagedevice" + page + " junk",
    };
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i]);
        const std::string path = folder.write(
            "streams" + std::to_string(i) + ".eps",
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n" + bodies[i]);
        const std::string seen = hostStreamsDuring(folder.path() + "/seen.txt", path);
        EXPECT_EQ(seen.find("SOURCE-MARK"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("%PDF"), std::string::npos) << seen.substr(0, 200);
        EXPECT_EQ(seen.find("qorPDF-run-"), std::string::npos) << seen.substr(0, 200);
    }
}

// Only an allocation refused under the helper's memory limit is reported as that limit; a
// source that names the error, prints it or raises it itself fails as any other source.
TEST(PdfPsConverter, OnlyTheMemoryLimitIsReportedAsOne)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    struct Case
    {
        const char* name;
        const char* body;
        int64_t memory;
        bool memoryMessage;
    };
    const Case cases[] = {
        {"printed", "(VMerror) print flush junk", 2048, false},
        {"printed to the error stream", "(%stderr) (w) file (Error: /VMerror) writestring junk",
         2048, false},
        {"raised", "errordict /VMerror get exec", 2048, false},
        {"caught and failed otherwise",
         "{ errordict /VMerror get exec } stopped pop (VMerror) = junk", 2048, false},
        // 3,000 strings of 60,000 bytes: about 180 MB.
        {"exhausted", "/a 3000 array def 0 1 2999 { a exch 60000 string put } for", 64, true},
        {"exhausted and caught",
         "{ /a 3000 array def 0 1 2999 { a exch 60000 string put } for } stopped pop junk",
         64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(
            std::string(c.name) + ".eps",
            std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n") + c.body +
                " 0 0 8 8 rectfill showpage\n");
        testing::internal::CaptureStdout();
        std::string why;
        const std::string pdf =
            PdfPsConverter::Convert(path, nullptr, {30, c.memory, 4096}, &why);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(pdf.empty());
        EXPECT_EQ(why.find("memory limit") != std::string::npos, c.memoryMessage) << why;
        EXPECT_EQ(why.rfind("the PostScript conversion ", 0), 0u) << why;
        EXPECT_EQ(log, "");
    }
}

// A document that writes three temporary files of 1 MiB each.
const char* const kThreeFiles =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n/s 65536 string def\n"
    "3 { (big) (w) .tempfile exch pop dup 16 { dup s writestring } repeat closefile } repeat\n"
    "0 0 8 8 rectfill showpage\n";

// The file limit bounds the sum of everything one conversion writes: three files of 1 MiB each
// fail under 2 MiB, and convert under 8 MiB.
TEST(PdfPsConverter, TheFileLimitBoundsWhatAConversionWritesInAll)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string path = folder.write("three-files.eps", kThreeFiles);
    testing::internal::CaptureStdout();
    std::string why;
    const std::string bounded = PdfPsConverter::Convert(path, nullptr, {30, 2048, 2}, &why);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bounded.empty());
    EXPECT_NE(why.find("limit of 2 MiB"), std::string::npos) << why;
    EXPECT_EQ(log, "");
    EXPECT_FALSE(PdfPsConverter::Convert(path, nullptr, {30, 2048, 8}).empty());
}

// A cancel stops the run in progress and fails the conversions asked for while it is held,
// printing nothing; none of that is remembered, so the file converts again once the cancel is given back.
TEST(PdfPsConverter, ACancelStopsTheRunAndIsNotRemembered)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string path = folder.write("endless.ps", "%!PS\n{} loop\n");
    const long before = PdfPsConverter::RunCount();
    std::atomic<bool> ended{false};
    std::string converted = "unset", why, duringWhy;
    testing::internal::CaptureStdout();
    std::thread run([&] {
        converted = PdfPsConverter::Convert(path, nullptr, {300, 2048, 64}, &why);
        ended = true;
    });
    while (PdfPsConverter::RunCount() == before && !ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PdfPsConverter::HoldCancel(true);
    run.join();
    const long held = PdfPsConverter::RunCount();
    const std::string during =
        PdfPsConverter::Convert(path, nullptr, {300, 2048, 64}, &duringWhy);
    const long afterDuring = PdfPsConverter::RunCount();
    PdfPsConverter::HoldCancel(false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(held, before + 1);
    EXPECT_TRUE(converted.empty());
    EXPECT_TRUE(during.empty());
    EXPECT_EQ(afterDuring, held) << "a conversion ran while the cancel was held";
    // The host that cancels says so: the caller keeps the reason, nothing is printed.
    EXPECT_EQ(why, "the PostScript conversion was cancelled");
    EXPECT_EQ(duringWhy, why);
    EXPECT_EQ(log, "");
    // Asked again with less time than the cancelled run had: a remembered failure would not
    // run at all.
    std::string again;
    EXPECT_TRUE(PdfPsConverter::Convert(path, nullptr, {1, 2048, 64}, &again).empty());
    EXPECT_EQ(PdfPsConverter::RunCount(), held + 1);
    EXPECT_NE(again.find("was stopped after 1 s"), std::string::npos) << again;
}

// An error after some pages, or a file cut short, keeps the pages converted before it, with a
// warning; the pages after it fail. An error before any page, or a conversion stopped by a
// limit, keeps nothing.
TEST(PdfPsConverter, PagesBeforeAnErrorAreKept)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string whole = pages(kFour);
    const std::string twoPages = pages({kFour[0], kFour[1]});
    const std::string hog = "/a 3000 array def 0 1 2999 { a exch 60000 string put } for\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* settings;
        int kept;
        const char* log;
    };
    const Case cases[] = {
        {"junk after the trailer", whole + "%%EOF\nstray\n", "", 4, "Warning"},
        {"cut in the third page",
         twoPages + "%%Page: 3 3\n0 0 1 setrgbcolor 0 0 4 4 rectfill 0 0 8 8 rect", "", 2,
         "Warning"},
        {"cut in a string", twoPages + "%%Page: 3 3\n(unfinished", "", 2, "Warning"},
        {"an error before any page", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 8 8\n"
                                     "1 0 0 setrgbcolor 0 0 8 8 rectfill junk\n",
         "", 0, "failed"},
        {"memory limit after two pages", twoPages + hog,
         "<RenderPdfSettings><PostScriptMemoryLimit>64</PostScriptMemoryLimit>"
         "</RenderPdfSettings>",
         0, "memory limit"},
        {"time limit after two pages", twoPages + "{ } loop\n",
         "<RenderPdfSettings><PostScriptTimeLimit>1</PostScriptTimeLimit>"
         "</RenderPdfSettings>",
         0, "stopped after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".ps", c.text);
        testing::internal::CaptureStdout();
        std::vector<std::vector<uint8_t>> drawn;
        std::string why;
        for (int page = 0; page < 4; ++page)
            drawn.push_back(firstPixel(path, page, c.settings, page == 0 ? &why : nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        for (int page = 0; page < 4; ++page)
            EXPECT_EQ(drawn[size_t(page)],
                      page < c.kept ? kFourPixels[size_t(page)] : std::vector<uint8_t>())
                << "page " << page;
        // The warning is printed once per conversion, however many pages are drawn; a
        // failure is the caller's to say, with its reason.
        if (c.kept > 0) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            EXPECT_EQ(log.find(c.log), log.rfind(c.log)) << log;
        }
        else {
            EXPECT_EQ(log, "");
            EXPECT_NE(why.find(c.log), std::string::npos) << why;
        }
    }
}

// A source the interpreter refuses fails with the interpreter's own error and offending
// command, said once in one line that names the file, and kept without the name for the
// caller. What a source prints is no reason: a printed line counts only where it reads as a
// real error of the source would, and never past one short line of plain text.
TEST(PdfPsConverter, AFailureGivesTheInterpretersReason)
{
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    FixtureFolder folder;
    const std::string head = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 8 8\n";
    struct Case
    {
        const char* name;
        std::string body;
        std::string reason;     // after "the PostScript conversion failed"
        std::vector<double> box = {};
    };
    const Case cases[] = {
        {"undefined", "nosuchoperator showpage\n",
         ": Ghostscript error /undefined in nosuchoperator"},
        // The page device refuses the box before the source runs.
        {"a box too large for the interpreter", "showpage\n",
         ": Ghostscript error /limitcheck in .putdeviceprops", {0, 0, 2000000, 2000000}},
        {"an unrecoverable error printed before a real one",
         "(Unrecoverable error: limitcheck in printed\n) print flush real\n",
         ": Ghostscript error /undefined in real"},
        {"an unrecoverable error printed with no report of the real one",
         "errordict /handleerror {} put (Unrecoverable error: madeup in printed\n) print flush "
         "real\n", ""},
        {"typecheck", "(a) 1 add\n", ": Ghostscript error /typecheck in --add--"},
        {"stackunderflow", "pop\n", ": Ghostscript error /stackunderflow in --pop--"},
        {"rangecheck", "[1 2] 5 get\n", ": Ghostscript error /rangecheck in --get--"},
        {"undefinedresult", "1 0 div\n", ": Ghostscript error /undefinedresult in --div--"},
        {"printed before a real error", "(Error: /undefined in printed\\n) print flush real\n",
         ": Ghostscript error /undefined in real"},
        {"printed with no report of the real error",
         "errordict /handleerror {} put (Error: /madeup in printed\\n) print flush real\n", ""},
        {"printed bytes that are no text",
         "errordict /handleerror {} put (Error: /undefined in \\001\\033[2J) print flush "
         "real\n",
         ": Ghostscript error /undefined in ??[2J"},
        {"a long command", "/" + std::string(400, 'a') + " cvx exec\n",
         ": Ghostscript error /undefined in " + std::string(139, 'a')},
        // The report follows whatever the source printed on its line before the error.
        {"printed without a newline", "(x) print nosuchoperator\n",
         ": Ghostscript error /undefined in nosuchoperator"},
        {"a long print without a newline", "1 1 20000 { pop (AAAAAAAAAA) print } for foo\n",
         ": Ghostscript error /undefined in foo"},
        {"control bytes before", "(\\033[31mRED\\007\\r\\b\\b) print flush foo\n",
         ": Ghostscript error /undefined in foo"},
        {"a printed report without a newline before the real one",
         "(Error: /undefined in printed) print flush real\n",
         ": Ghostscript error /undefined in real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".ps", head + c.body);
        testing::internal::CaptureStdout();
        std::string why;
        const double* box = c.box.empty() ? nullptr : c.box.data();
        EXPECT_EQ(PdfPsConverter::Convert(path, box, PdfPsLimits(), &why), "");
        // Remembered: the same reason again, without another run or message.
        std::string again;
        EXPECT_EQ(PdfPsConverter::Convert(path, box, PdfPsLimits(), &again), "");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(why, "the PostScript conversion failed" + c.reason);
        EXPECT_EQ(again, why);
        // The caller names the file: nothing is printed.
        EXPECT_EQ(log, "");
    }
    // A source that fails after its pages keeps them, and the warning gives the reason.
    const std::string partial = folder.write("partial.ps", pages({kFour[0]}) + "stray\n");
    testing::internal::CaptureStdout();
    std::string why = "unchanged";
    EXPECT_NE(PdfPsConverter::Convert(partial, nullptr, PdfPsLimits(), &why), "");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(why, "");
    EXPECT_NE(log.find("qorPDF: Warning: the PostScript source " + partial +
                       " fails after some pages (Ghostscript error /undefined in stray)"),
              std::string::npos)
        << log;
}

// A folder of ours in the temporary folder is removed only when no conversion holds its lock,
// whatever process id its name carries: a host in another process id space (a container sharing
// the folder, another machine) holds its folder as long as it converts.
TEST(PdfPsConverterDeathTest, StaleFoldersAreThoseNoConversionHolds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The host runs this test again from the start: it finds the folder in its environment.
    const char* given = std::getenv("QOR_PS_STALE_ROOT");
    std::unique_ptr<FixtureFolder> folder(given ? nullptr : new FixtureFolder);
    const std::string root = given ? given : folder->path() + "/tmp";
    const std::string source = root + "-page.eps";
    // Named after processes this one does not see.
    const std::string held = "qorPDF-run-999999999-1-abcdef";
    const std::string gone = "qorPDF-999999998-1-ghijkl";
    const std::string making = "qorPDF-run-999999997-1-mnopqr";
    int lock = -1;
    if (!given) {
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        std::ofstream(source) << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"
                                 "0 0 8 8 rectfill showpage\n";
        for (const std::string& name : {held, gone, making})
            ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0700), 0);
        const std::string lockName = PdfPsConverter::kLockName;
        // A live conversion's lock, held; a dead one's, free; one whose owner has made it and
        // not locked it yet.
        std::ofstream(root + "/" + held + "/" + lockName) << "held";
        std::ofstream(root + "/" + gone + "/" + lockName) << "held";
        std::ofstream(root + "/" + gone + "/1.pdf") << "left";
        std::ofstream(root + "/" + making + "/" + lockName);
        lock = open((root + "/" + held + "/" + lockName).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        setenv("QOR_PS_STALE_ROOT", root.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            setenv("TMPDIR", root.c_str(), 1);
            PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
            std::exit(PdfPsConverter::Convert(source, nullptr, PdfPsLimits()).empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("QOR_PS_STALE_ROOT");
    EXPECT_EQ(entries(root), (std::set<std::string>{held, making}));
    close(lock);
}

namespace {

// The run folder's lock file of a conversion of slow, while the cache folder is removed from
// outside and another conversion makes it again (and cleans up): 0 when nothing opened that
// lock file meanwhile, else the number of the check that failed.
int ownLockUntouched(const std::string& root, const std::string& slow, const std::string& quick)
{
    setenv("TMPDIR", root.c_str(), 1);
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    std::thread running([&] { PdfPsConverter::Convert(slow, nullptr, {30, 2048, 4096}); });
    struct Join
    {
        std::thread& t;
        ~Join() { t.join(); }
    } join{running};
    std::string run, cache;
    for (int i = 0; i < 500 && run.empty(); ++i) {
        for (const std::string& name : entries(root)) {
            if (name.compare(0, 11, "qorPDF-run-") == 0)
                run = name;
            else if (name.compare(0, 7, "qorPDF-") == 0)
                cache = name;
        }
        if (run.empty())
            usleep(10 * 1000);
    }
    if (run.empty() || cache.empty())
        return 1;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string lock = root + "/" + run + "/" + PdfPsConverter::kLockName;
    if (watch < 0 || inotify_add_watch(watch, lock.c_str(), IN_OPEN) < 0)
        return 2;
    if (std::system(("rm -rf '" + root + "/" + cache + "'").c_str()) != 0)
        return 3;
    if (PdfPsConverter::Convert(quick, nullptr, PdfPsLimits()).empty())
        return 4;
    char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    close(watch);
    return n > 0 ? 5 : 0;
}

}  // namespace

// The clean-up leaves the lock files of this process's own live folders unopened: where locks
// belong to the process (network file systems), opening one would take it, and closing it would
// let the live conversion's lock go.
TEST(PdfPsConverterDeathTest, CleanUpLeavesTheLocksOfItsOwnProcessAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* given = std::getenv("QOR_PS_OWN_ROOT");
    std::unique_ptr<FixtureFolder> folder(given ? nullptr : new FixtureFolder);
    const std::string root = given ? given : folder->path() + "/tmp";
    if (!given) {
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        std::ofstream(root + "-slow.eps")
            << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"
               "0 1 40000000 { pop } for 0 0 8 8 rectfill showpage\n";
        std::ofstream(root + "-quick.eps")
            << "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n0 0 8 8 rectfill showpage\n";
        setenv("QOR_PS_OWN_ROOT", root.c_str(), 1);
    }
    EXPECT_EXIT(std::exit(ownLockUntouched(root, root + "-slow.eps", root + "-quick.eps")),
                ::testing::ExitedWithCode(0), "");
    unsetenv("QOR_PS_OWN_ROOT");
}

namespace {

// A 128 x 128 point page of pseudo-random pixels, which Flate cannot shrink: about 48 KiB of PDF.
const char* const kNoise =
    "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 128 128\n%%Pages: 1\n%%EndComments\n"
    "/s 49152 string def /n 1 def\n"
    "0 1 49151 { s exch /n n 75 mul 74 add 65537 mod def n 255 and put } for\n"
    "128 128 scale 128 128 8 [128 0 0 -128 0 128] { s } false 3 colorimage showpage\n";

bool writeText(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

// A mount space of this process's own, where it may mount; false when the system allows none.
bool ownMountSpace()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0 ? unshare(CLONE_NEWNS) != 0 : unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    if (uid != 0 &&
        (!writeText("/proc/self/setgroups", "deny") ||
         !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
         !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
        return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The pixels of the first page of path, or empty when a band fails.
std::vector<uint8_t> wholePage(const std::string& path)
{
    auto r = PdfRenderer::New(path, nullptr, 0);
    if (!r || r->Params().components != 4)
        return {};
    std::vector<uint8_t> pixels(size_t(128 * 128 * 4));
    for (int y = 0; y < 128; y += 64)
        if (r->GetRect(0, y, 128, 64, &pixels[size_t(y * 128 * 4)]) != 0)
            return {};
    return pixels;
}

// In a process of its own: converts the noise page with the temporary folder a file system of
// each size in turn, mounted over the last. 0 when every conversion either failed or draws the
// page as a roomy folder does and at least one failed; 77 without a mount space.
int fullFolderCheck(const std::string& dir, const std::vector<int>& kibs)
{
    if (!ownMountSpace())
        return 77;
    const std::string tmp = dir + "/tmp";
    setenv("TMPDIR", tmp.c_str(), 1);
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=4m") != 0)
        return 77;
    const std::vector<uint8_t> reference = wholePage(dir + "/noise.ps");
    if (reference.empty())
        return 2;
    int failed = 0;
    for (size_t i = 0; i < kibs.size(); ++i) {
        const std::string size = "size=" + std::to_string(kibs[i]) + "k";
        if (mount("tmpfs", tmp.c_str(), "tmpfs", 0, size.c_str()) != 0)
            return 77;
        const std::vector<uint8_t> drawn =
            wholePage(dir + "/noise-" + std::to_string(kibs[i]) + ".ps");
        if (drawn.empty())
            ++failed;
        else if (drawn != reference)
            return 10 + int(i);
    }
    return failed > 0 ? 0 : 3;
}

}  // namespace

// In a child process, single-threaded: what fn returns, or -1.
template <class Fn>
int inChild(Fn fn)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
        _exit(fn());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A temporary folder that fills up while the helper writes gives a failed conversion, never a
// cut PDF drawn as if it were whole (with its fonts and images missing, or no page at all).
TEST(PdfPsConverterDeathTest, AFullTemporaryFolderGivesNoCutPdf)
{
    if (inChild([] { return ownMountSpace() ? 0 : 77; }) != 0)
        GTEST_SKIP() << "no mount space of its own for a small temporary folder";
    // Run again from the start in a process that has converted nothing yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixtureFolder folder;
    const std::vector<int> kibs = {16, 24, 32, 40, 48, 56, 64, 80, 96, 128};
    folder.write("noise.ps", kNoise);
    for (int kib : kibs)
        folder.write("noise-" + std::to_string(kib) + ".ps", kNoise);
    ASSERT_EQ(mkdir((folder.path() + "/tmp").c_str(), 0700), 0);
    // 0, else 3 when no size failed, 10 + i when a cut PDF was drawn with kibs[i] KiB.
    EXPECT_EXIT(std::exit(inChild([&] { return fullFolderCheck(folder.path(), kibs); })),
                ::testing::ExitedWithCode(0), "");
}

// File names are bytes: a source, its folder or the temporary folder named by bytes that are no
// UTF-8 converts like any other.
TEST(PdfPsConverterDeathTest, NamesThatAreNoUtf8Convert)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixtureFolder folder;
    const std::string text = pages({kFour[2]});
    ASSERT_EQ(mkdir((folder.path() + "/d\xfe").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder.path() + "/t\xe9mp").c_str(), 0700), 0);
    const std::vector<std::string> sources = {folder.write("caf\xe9.ps", text),
                                              folder.write("\xff\xfe %d %s.ps", text),
                                              folder.write("d\xfe/page.ps", text)};
    // In a process of its own, whose conversions all run in the temporary folder given.
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (folder.path() + "/t\xe9mp").c_str(), 1);
            PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
            for (size_t i = 0; i < sources.size(); ++i)
                if (firstPixel(sources[i], 0, "") != kFourPixels[2])
                    std::exit(int(i) + 1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Where no private folder can be made in the temporary folder, the failure names that folder
// and the system's reason. Each case runs in a process that has made no folder yet.
TEST(PdfPsConverterDeathTest, NoPrivateFolderNamesTheFolderAndTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixtureFolder folder;
    const std::string source = folder.write("page.ps", pages({kFour[0]}));
    const std::string file = folder.write("file", "");
    const std::string readOnly = folder.path() + "/ro";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0700), 0);
    // 0 when the conversion fails for the reason expected; else 1, with the reason given.
    const auto check = [&](const std::string& tmp, int error) {
        setenv("TMPDIR", tmp.c_str(), 1);
        PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
        std::string why;
        const std::string pdf = PdfPsConverter::Convert(source, nullptr, PdfPsLimits(), &why);
        if (pdf.empty() && why == "no private folder for PostScript conversions in " + tmp +
                                      "/: " + std::strerror(error))
            return 0;
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    EXPECT_EXIT(std::exit(check(folder.path() + "/missing", ENOENT)),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(check(file, ENOTDIR)), ::testing::ExitedWithCode(0), "");
    // A read-only volume, where this process may mount one.
    EXPECT_EXIT(std::exit(inChild([&] {
                    if (!ownMountSpace() ||
                        mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
                        return 0;
                    return check(readOnly, EROFS);
                })),
                ::testing::ExitedWithCode(0), "");
}

// The helper bounds the sum of its own writes too, as the library does from outside: where the
// library cannot read the helper's count (a process id space whose /proc is the host's, where
// the id it knows names another process), three files of 1 MiB still end a run limited to 2 MiB.
TEST(PdfPsConverter, TheHelperBoundsItsOwnWritesInAll)
{
    FixtureFolder folder;
    const std::string path = folder.write("three-files.eps", kThreeFiles);
    const std::string parent = std::to_string(getpid());
    for (const char* limit : {"2", "8"}) {
        SCOPED_TRACE(limit);
        // A fresh run folder each, as the library gives.
        const std::string run = folder.path() + "/run-" + limit;
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        const std::string temporary = "TMPDIR=" + run;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null < 0 || chdir(run.c_str()) != 0)
                _exit(100);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const char* env[] = {temporary.c_str(), "LC_ALL=C", nullptr};
            execle(QORPDF_PS_HELPER, "qorPDFps", parent.c_str(), "2048", limit, path.c_str(),
                   (run + "/out.pdf").c_str(), nullptr, env);
            _exit(101);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (std::string(limit) == "2")
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == PdfPsConverter::kHelperDone)
                << status;
    }
}

namespace {

// In a process id space of its own, without a /proc of its own, whose next id is given: the
// conversion's helper gets the id that the test process has outside. 0 when the conversion of a
// tiny page under a 2 MiB file limit succeeds, 77 without such a space.
int convertWithForeignProc(const std::string& source, pid_t outside)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0 ? unshare(CLONE_NEWPID) != 0 : unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return 77;
    if (uid != 0 &&
        (!writeText("/proc/self/setgroups", "deny") ||
         !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
         !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
        return 77;
    return inChild([&] {
        if (!writeText("/proc/sys/kernel/ns_last_pid", std::to_string(outside - 1)))
            return 77;
        PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
        return PdfPsConverter::Convert(source, nullptr, {30, 2048, 2}).empty() ? 1 : 0;
    });
}

}  // namespace

// The writes of whichever process /proc names by the helper's id are not the helper's: in a
// process id space without a /proc of its own, a conversion that writes little is not stopped
// because another process has written much.
TEST(PdfPsConverter, ForeignProcessesWritesAreNotTheHelpers)
{
    FixtureFolder folder;
    const std::string source = folder.write("small.eps", pages({kFour[0]}));
    // This process writes 4 MiB, past the conversion's limit.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const std::vector<char> block(1 << 20);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(write(null, block.data(), block.size()), ssize_t(block.size()));
    close(null);
    const pid_t self = getpid();
    const int result = inChild([&] { return convertWithForeignProc(source, self); });
    if (result == 77)
        GTEST_SKIP() << "no process id space of its own";
    EXPECT_EQ(result, 0);
}

namespace {

// In a process whose temporary folder is on a FAT volume mounted through fusefat, which loses
// bytes a file rewrites or reads back while it is open and takes no links: a source there draws
// its colour (converted with its bounding box), and converts without a box too. 0 when both do
// and no folder of ours is on the volume meanwhile, else the number of the check that failed.
int convertOnFatVolume(const std::string& mount)
{
    setenv("TMPDIR", (mount + "/tmp").c_str(), 1);
    PdfPsConverter::SetHelper(QORPDF_PS_HELPER);
    std::string why;
    if (firstPixel(mount + "/boxed.ps", 0, "", &why) != kFourPixels[2])
        return std::fprintf(stderr, "boxed page: %s\n", why.c_str()), 1;
    const std::string whole =
        PdfPsConverter::Convert(mount + "/whole.ps", nullptr, PdfPsLimits(), &why);
    if (whole.empty() || !PdfRenderer::New(whole, nullptr, 0))
        return std::fprintf(stderr, "whole page: %s\n", why.c_str()), 2;
    for (const std::string& name : entries(mount + "/tmp"))
        if (name.compare(0, 7, "qorPDF-") == 0)
            return std::fprintf(stderr, "left on the volume: %s\n", name.c_str()), 3;
    return 0;
}

}  // namespace

// A temporary folder on a FAT volume that keeps no rewritten bytes takes no conversion folders:
// PostScript still converts, and nothing of ours is left there.
TEST(PdfPsConverterDeathTest, ATemporaryFolderOnAFatVolumeConverts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The host runs this test again from the start: it finds the volume in its environment.
    const char* given = std::getenv("QOR_PS_FAT_MOUNT");
    std::unique_ptr<FixtureFolder> folder(given ? nullptr : new FixtureFolder);
    std::unique_ptr<fat_volume::Mount> volume;
    if (!given) {
        volume.reset(new fat_volume::Mount(folder->path() + "/fat.img", folder->path() + "/fat"));
        if (!volume->mounted)
            GTEST_SKIP() << "no FAT volume can be mounted here";
        const std::string& mount = volume->mount;
        ASSERT_EQ(mkdir((mount + "/tmp").c_str(), 0700), 0);
        ASSERT_TRUE(writeText(mount + "/boxed.ps", pages({kFour[2]})));
        ASSERT_TRUE(writeText(mount + "/whole.ps", pages({kFour[1]})));
        setenv("QOR_PS_FAT_MOUNT", mount.c_str(), 1);
    }
    const std::string mount = given ? given : volume->mount;
    EXPECT_EXIT(std::exit(convertOnFatVolume(mount)), ::testing::ExitedWithCode(0), "");
    unsetenv("QOR_PS_FAT_MOUNT");
    EXPECT_EQ(entries(mount + "/tmp"), std::set<std::string>());
}
