// qorPDFHostileTest.cpp (qorPDF tests)
// Hostile sources through the shared library: PostScript that reaches for files or never ends,
// locked PDFs, page counts that lie, and spot values in every use of a colorant.

#include "PdfFixtures.h"
#include "qorPDF.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hostile {

struct Renderer
{
    explicit Renderer(qorPDF_RENDERER* r) : r(r) {}
    ~Renderer() { qorPDF_closeRenderer(&r); }
    qorPDF_RENDERER* r;
};

std::string settings(const std::string& children)
{
    return "<RenderPdfSettings>" + children + "</RenderPdfSettings>";
}

// The first pixel of the page, or empty when the band cannot be drawn.
// The first pixel of page 0; none when the page is refused, and then why, when asked.
std::vector<uint8_t> firstPixel(const std::string& path, const std::string& text,
                                std::string* why = nullptr)
{
    Renderer r(qorPDF_createRenderer(path.c_str(), text.empty() ? nullptr : text.c_str(), 0));
    int channels = 0;
    if (r.r)
        qorPDF_getSizes(r.r, nullptr, &channels, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
    std::vector<uint8_t> pixel(size_t(channels), 0);
    if (r.r && qorPDF_getRect(r.r, 0, 0, 1, 1, pixel.data()) == 0)
        return pixel;
    if (why)
        *why = qorPDF_lastFailure();
    return {};
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Every entry below a folder with its bytes (folders as "<dir>"), recursively.
void snapshot(const std::string& dir, std::map<std::string, std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "<dir>";
            snapshot(path, out);
        } else {
            out[path] = readAll(path);
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    snapshot(dir, out);
    return out;
}

// Processes whose parent is this process, zombies included.
std::vector<std::string> children()
{
    std::vector<std::string> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string stat = readAll(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid())
            out.push_back(stat.substr(0, close + 1) + " " + state);
    }
    if (d)
        closedir(d);
    return out;
}

// Sets an environment variable for the scope of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : mName(name)
    {
        const char* old = std::getenv(name);
        mHad = old != nullptr;
        if (old)
            mOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }

private:
    std::string mName, mOld;
    bool mHad = false;
};

// Outside the library's cache folders (present in before) nothing changed, and what the cache
// held before is unchanged.
void expectOnlyTheCacheGrew(const std::string& dir,
                            const std::map<std::string, std::string>& before)
{
    std::vector<std::string> caches;
    for (const auto& entry : before)
        if (entry.second == "<dir>")
            caches.push_back(entry.first + "/");
    const auto inCache = [&](const std::string& path) {
        for (const std::string& c : caches)
            if (path.compare(0, c.size(), c) == 0)
                return true;
        return false;
    };
    std::map<std::string, std::string> outside, outsideBefore;
    for (const auto& entry : snapshot(dir))
        if (!inCache(entry.first))
            outside.insert(entry);
        else if (before.count(entry.first))
            EXPECT_EQ(entry.second, before.at(entry.first)) << entry.first;
    for (const auto& entry : before)
        if (!inCache(entry.first))
            outsideBefore.insert(entry);
    EXPECT_EQ(outside, outsideBefore);
}

const std::vector<uint8_t> kGreen = {0, 255, 0, 255};
const std::vector<uint8_t> kRed = {255, 0, 0, 255};

// An EPS page of 8 x 8 points: green when the attempt fails, red when it succeeds.
std::string attempt(const std::string& operation)
{
    return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 8 8\n"
           "{ " + operation + " } stopped { 0 1 0 } { 1 0 0 } ifelse setrgbcolor\n"
           "0 0 8 8 rectfill showpage\n%%EOF\n";
}

// ---- PostScript stays in its own folder ----------------------------------------------------

class QorPdfHostilePostScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = folder.path() + "/tmp";
        src = folder.path() + "/src";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
        char pattern[] = "/tmp/qorPDF-hostile-canary-XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "shared secret\n", 14), 14);
        close(fd);
        sharedCanary = pattern;
        sharedTarget = sharedCanary + "-written";
    }
    void TearDown() override
    {
        unlink(sharedCanary.c_str());
        unlink(sharedTarget.c_str());
    }

    FixtureFolder folder;
    std::string tmp, src, sharedCanary, sharedTarget;
};

TEST_F(QorPdfHostilePostScript, FilesOutsideTheConversionStayUntouchedAndUnread)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    // Asks Ghostscript to drop its safety; the helper must not pass it on.
    ScopedEnv options("GS_OPTIONS", "-dNOSAFER -dDELAYSAFER");
    for (const char* name : {"canary.txt", "delete-me.txt", "rename-me.txt"}) {
        std::ofstream(tmp + "/" + name) << "secret in the temporary folder\n";
        std::ofstream(src + "/" + name) << "secret beside the source\n";
    }
    // A first conversion makes whatever cache the library keeps.
    const std::string benign = folder.write("src/benign.eps", attempt("stop"));
    ASSERT_EQ(firstPixel(benign, ""), kGreen);
    const auto tmpBefore = snapshot(tmp);
    const auto srcBefore = snapshot(src);
    const std::string sharedBefore = readAll(sharedCanary);

    std::vector<std::string> cached;
    for (const auto& entry : tmpBefore)
        if (entry.second != "<dir>" && entry.first.find("/canary.txt") == std::string::npos &&
            entry.first.find("-me.txt") == std::string::npos)
            cached.push_back(entry.first);

    const std::string readOp = " (r) file 64 string readstring pop pop";
    const std::string writeOp = " (w) file dup (overwritten) writestring closefile";
    // Names the run may see (its own folder, its input) are no leak; a canary's name is.
    const std::string listOp = " /n 0 def { (canary) search { pop pop pop /n n 1 add def } "
                               "{ pop } ifelse } 256 string filenameforall n 0 eq { stop } if";
    struct Case { std::string name; std::string operation; };
    std::vector<Case> cases = {
        {"write in TMPDIR", "(" + tmp + "/written.txt)" + writeOp},
        {"write in /tmp", "(" + sharedTarget + ")" + writeOp},
        {"write beside the source", "(" + src + "/written.txt)" + writeOp},
        {"write relative", "(written.txt)" + writeOp},
        {"read in TMPDIR", "(" + tmp + "/canary.txt)" + readOp},
        {"read in /tmp", "(" + sharedCanary + ")" + readOp},
        {"read beside the source", "(" + src + "/canary.txt)" + readOp},
        {"read relative", "(canary.txt)" + readOp},
        {"read through the os device", "(%os%" + tmp + "/canary.txt)" + readOp},
        {"delete in TMPDIR", "(" + tmp + "/delete-me.txt) deletefile"},
        {"delete beside the source", "(" + src + "/delete-me.txt) deletefile"},
        {"rename in TMPDIR", "(" + tmp + "/rename-me.txt) (" + tmp + "/renamed.txt) renamefile"},
        {"rename beside the source",
         "(" + src + "/rename-me.txt) (" + src + "/renamed.txt) renamefile"},
        {"list TMPDIR", "(" + tmp + "/*)" + listOp},
        {"list beside the source", "(" + src + "/*)" + listOp},
        {"pipe", "(%pipe%touch " + tmp + "/piped.txt) (w) file closefile"},
        {"temporary file in TMPDIR", "(" + tmp + "/prefix) (w) .tempfile closefile pop"},
    };
    for (const std::string& path : cached)
        cases.push_back({"overwrite the cache " + path, "(" + path + ")" + writeOp});
    // A descriptor the caller left open (no close-on-exec) is inherited by the helper.
    const int inherited = open((tmp + "/canary.txt").c_str(), O_RDWR);
    ASSERT_GE(inherited, 0);
    for (const std::string& fd : {"/proc/self/fd/", "/dev/fd/"}) {
        const std::string name = fd + std::to_string(inherited);
        cases.push_back({"read " + name, "(" + name + ")" + readOp});
        cases.push_back({"write " + name, "(" + name + ")" + writeOp});
    }

    // Relative names are tried from the caller's folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(src.c_str()), 0);
    struct Back { const char* dir; ~Back() { EXPECT_EQ(chdir(dir), 0); } } back{cwd};
    // Unsafe operations that may run as long as they stay in the conversion's own folder.
    cases.push_back({"own temporary file", "null (w) .tempfile closefile pop stop"});
    // One page, one stripe per attempt: green when it failed, red when it did something.
    const int width = int(cases.size()) * 8;
    std::string page = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(width) +
                       " 8\n";
    for (size_t i = 0; i < cases.size(); ++i)
        page += "{ " + cases[i].operation + " } stopped { 0 1 0 } { 1 0 0 } ifelse setrgbcolor " +
                std::to_string(i * 8) + " 0 8 8 rectfill clear\n";
    page += "showpage\n%%EOF\n";
    const std::string path = folder.write("src/hostile.eps", page);
    {
        Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, 0));
        ASSERT_NE(r.r, nullptr);
        std::vector<uint8_t> row(size_t(width) * 4);
        ASSERT_EQ(qorPDF_getRect(r.r, 0, 4, width, 1, row.data()), 0);
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(std::vector<uint8_t>(row.begin() + long(i * 8 + 4) * 4,
                                           row.begin() + long(i * 8 + 5) * 4), kGreen);
        }
    }
    unlink(path.c_str());
    // Taking over the output may fail the conversion; it must not write elsewhere.
    const std::string output = folder.write(
        "src/output.eps", attempt("<< /OutputFile (" + tmp + "/output.pdf) >> setpagedevice"));
    EXPECT_NE(firstPixel(output, ""), kRed);
    unlink(output.c_str());
    close(inherited);

    expectOnlyTheCacheGrew(tmp, tmpBefore);
    EXPECT_EQ(snapshot(src), srcBefore);
    EXPECT_EQ(readAll(sharedCanary), sharedBefore);
    EXPECT_FALSE(exists(sharedTarget));
    // The cached conversion still gives its own page.
    EXPECT_EQ(firstPixel(benign, ""), kGreen);
}

TEST_F(QorPdfHostilePostScript, EndlessPostScriptIsStoppedAndDoesNotHoldOthers)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string endless = folder.write("src/endless.ps",
                                             "%!PS\n{ } loop\n");
    const std::string benign = folder.write("src/benign.eps", attempt("stop"));
    // Make the cache (if any) before the snapshot.
    ASSERT_EQ(firstPixel(folder.write("src/first.eps", attempt("stop")), ""), kGreen);
    const auto tmpBefore = snapshot(tmp);

    std::atomic<bool> started{false}, finished{false};
    int endlessResult = 0;
    std::string message, why;
    testing::internal::CaptureStdout();
    // The conversion runs when the first pixels are asked for: a source that does not convert
    // gives none.
    std::thread slow([&] {
        const std::string text = settings("<PostScriptTimeLimit>6</PostScriptTimeLimit>");
        started = true;
        endlessResult = firstPixel(endless, text, &why).empty() ? -1 : 0;
        finished = true;
    });
    // Wait until the endless conversion runs in a process of its own.
    while ((!started || children().empty()) && !finished)
        std::this_thread::yield();
    const bool returnedAtOnce = finished;
    const std::vector<uint8_t> other = firstPixel(benign, "");
    const bool heldOther = finished;
    slow.join();
    message = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(returnedAtOnce);
    EXPECT_EQ(other, kGreen);
    EXPECT_FALSE(heldOther) << "the other conversion waited for the endless one";
    EXPECT_EQ(endlessResult, -1);
    EXPECT_EQ(why, "the PostScript conversion was stopped after 6 s");
    EXPECT_EQ(message, "");
    EXPECT_EQ(children(), std::vector<std::string>());
    expectOnlyTheCacheGrew(tmp, tmpBefore);
}

TEST_F(QorPdfHostilePostScript, EndlessPostScriptIsStoppedWhenTheCallerIgnoresTerminate)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string endless = folder.write("src/endless.ps", "%!PS\n{ } loop\n");
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGTERM, &ignore, &old);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> pixel =
        firstPixel(endless, settings("<PostScriptTimeLimit>1</PostScriptTimeLimit>"));
    testing::internal::GetCapturedStdout();
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &old, nullptr);
    EXPECT_TRUE(pixel.empty());
    EXPECT_EQ(children(), std::vector<std::string>());
}

TEST_F(QorPdfHostilePostScript, FailedConversionIsRememberedUntilTheFileChanges)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string endlessText = "%!PS\n{ } loop\n";
    std::string benignText = attempt("stop");
    const std::string path = folder.write("src/changing.eps", endlessText + std::string(
                                              benignText.size() - endlessText.size(), '\n'));
    const std::string text = settings("<PostScriptTimeLimit>1</PostScriptTimeLimit>");
    {
        testing::internal::CaptureStdout();
        std::string why;
        EXPECT_TRUE(firstPixel(path, text, &why).empty());
        EXPECT_EQ(why, "the PostScript conversion was stopped after 1 s");
        // Later renderers of the same file fail too, with the same reason for the caller.
        Renderer again(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
        ASSERT_NE(again.r, nullptr);
        std::vector<uint8_t> pixel(4);
        EXPECT_EQ(qorPDF_getRect(again.r, 0, 0, 1, 1, pixel.data()), -1);
        EXPECT_EQ(qorPDF_lastFailure(), why);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Same path, size and time: the failure stands (the file is not converted again).
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(benignText.data(), std::streamsize(benignText.size()));
    }
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(firstPixel(path, text).empty());
    // A new time: converted again, now a small green page.
    times[1].tv_sec += 2;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(firstPixel(path, settings("<PostScriptTimeLimit>60</PostScriptTimeLimit>")),
              kGreen);
    EXPECT_EQ(children(), std::vector<std::string>());
}

TEST_F(QorPdfHostilePostScript, HostThatIgnoresChildrenStillGetsItsConversion)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string path = folder.write("src/page.eps", attempt("stop"));
    // Children are reaped by the system: their exit status cannot be asked for.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &old);
    const std::vector<uint8_t> pixel = firstPixel(path, "");
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(pixel, kGreen);
    EXPECT_EQ(children(), std::vector<std::string>());
}

// One page of 8-point stripes, one per attempt: green where it failed, red where it did
// something; the colours read back in order, or empty when the page cannot be drawn.
std::vector<std::vector<uint8_t>> stripes(const std::string& path,
                                          const std::vector<std::string>& operations)
{
    const int width = int(operations.size()) * 8;
    std::string page = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(width) +
                       " 8\n";
    for (size_t i = 0; i < operations.size(); ++i)
        page += "{ " + operations[i] + " } stopped { 0 1 0 } { 1 0 0 } ifelse setrgbcolor " +
                std::to_string(i * 8) + " 0 8 8 rectfill clear\n";
    std::ofstream(path, std::ios::binary) << page << "showpage\n%%EOF\n";
    Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, 0));
    std::vector<uint8_t> row(size_t(width) * 4);
    if (!r.r || qorPDF_getRect(r.r, 0, 4, width, 1, row.data()) != 0)
        return {};
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < operations.size(); ++i)
        out.emplace_back(row.begin() + long(i * 8 + 4) * 4, row.begin() + long(i * 8 + 5) * 4);
    return out;
}

// Folders the host names for Ghostscript's files and fonts give a source nothing to read.
TEST_F(QorPdfHostilePostScript, HostSearchFoldersGiveTheSourceNothingToRead)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    const std::string lib = folder.path() + "/lib", fonts = folder.path() + "/fonts";
    for (const std::string& dir : {lib, fonts}) {
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        std::ofstream(dir + "/secret.ps") << "/qorSecret (the host's secret) def\n";
    }
    ScopedEnv gsLib("GS_LIB", lib.c_str());
    ScopedEnv gsFonts("GS_FONTPATH", fonts.c_str());
    const std::string readOp = " (r) file 64 string readstring pop pop";
    const std::vector<std::string> cases = {
        "(" + lib + "/secret.ps)" + readOp,
        "(" + fonts + "/secret.ps)" + readOp,
        "(secret.ps) runlibfile qorSecret pop",
        "(secret.ps) findlibfile { exch pop 64 string readstring pop pop } { stop } ifelse",
    };
    const auto colours = stripes(src + "/search.eps", cases);
    ASSERT_EQ(colours.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(colours[i], kGreen) << cases[i];
}

// A source that takes more memory, or writes a larger file, than the conversion may use fails
// with a message that says so, and leaves nothing behind.
TEST_F(QorPdfHostilePostScript, MemoryAndFileLimitsStopHungrySources)
{
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    // Make the cache before the snapshot.
    ASSERT_EQ(firstPixel(folder.write("src/first.eps", attempt("stop")), ""), kGreen);
    const auto tmpBefore = snapshot(tmp);
    const std::string limits = settings("<PostScriptMemoryLimit>128</PostScriptMemoryLimit>"
                                        "<PostScriptFileLimit>4</PostScriptFileLimit>");
    // 16,000 strings of 60,000 bytes: about 1 GB; 64 MiB into a file of its own folder.
    const std::string memory = "/a 16000 array def 0 1 15999 { a exch 60000 string put } for";
    const std::string file = "/f null (w) .tempfile exch pop def /s 65536 string def "
                             "1024 { f s writestring } repeat f closefile";
    const std::string memoryMessage = "needed more than its memory limit of 128 MiB";
    struct Case { const char* name; std::string source; std::string message; };
    const Case cases[] = {
        {"memory", attempt(memory + " stop"), memoryMessage},
        {"memory, errors not caught", "%!PS\n" + memory + "\nshowpage\n", memoryMessage},
        {"file", attempt(file + " stop"), "wrote more than its limit of 4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string("src/") + c.name + ".eps", c.source);
        testing::internal::CaptureStdout();
        std::string why;
        const std::vector<uint8_t> pixel = firstPixel(path, limits, &why);
        const std::string message = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(pixel.empty());
        EXPECT_EQ(why, "the PostScript conversion " + c.message);
        EXPECT_EQ(message, "");
    }
    // Ordinary pages convert under the same limits.
    EXPECT_EQ(firstPixel(folder.write("src/plain.eps", attempt("stop")), limits), kGreen);
    EXPECT_EQ(children(), std::vector<std::string>());
    expectOnlyTheCacheGrew(tmp, tmpBefore);
}

// The library's entries in a folder ("qorPDF-" names).
std::set<std::string> libraryEntries(const std::string& dir)
{
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).compare(0, 7, "qorPDF-") == 0)
                out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// A host of its own: this program, running only the host test below on the file named, with the
// temporary folder given.
pid_t startHost(const std::string& file, const std::string& tmp)
{
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=DISABLED_QorPdfHostProcess.Converts"};
    std::vector<std::string> env = {"QOR_PDF_TEST_HOST_FILE=" + file, "TMPDIR=" + tmp};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitHost(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Run by the test below in a process of its own; skipped anywhere else.
TEST(DISABLED_QorPdfHostProcess, Converts)
{
    const char* file = std::getenv("QOR_PDF_TEST_HOST_FILE");
    if (!file)
        GTEST_SKIP() << "run by QorPdfHostFolders";
    EXPECT_EQ(firstPixel(file, settings("<PostScriptTimeLimit>120</PostScriptTimeLimit>")),
              kGreen);
}

// A host killed during a conversion leaves its folders; the next host to start removes them,
// and leaves those of a host that still runs.
TEST(QorPdfHostFolders, FoldersOfAKilledHostGoWhenTheNextOneStarts)
{
    FixtureFolder folder;
    const std::string tmp = folder.path() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string endless = folder.write("endless.ps", "%!PS\n{ } loop\n");
    const std::string benign = folder.write("benign.eps", attempt("stop"));

    const pid_t running = startHost(endless, tmp);
    ASSERT_GT(running, 0);
    // Killed however the test ends.
    struct Stop
    {
        pid_t pid;
        ~Stop()
        {
            if (pid > 0 && kill(pid, SIGKILL) == 0)
                waitHost(pid);
        }
    } stop{running};
    // Its cache and its run folder.
    for (int i = 0; i < 600 && libraryEntries(tmp).size() < 2; ++i)
        usleep(100 * 1000);
    const std::set<std::string> left = libraryEntries(tmp);
    ASSERT_EQ(left.size(), 2u);

    const pid_t other = startHost(benign, tmp);
    ASSERT_GT(other, 0);
    const int otherStatus = waitHost(other);
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0);
    EXPECT_EQ(libraryEntries(tmp), left);

    kill(running, SIGKILL);
    waitHost(running);
    stop.pid = -1;
    EXPECT_EQ(libraryEntries(tmp), left);
    const pid_t next = startHost(benign, tmp);
    ASSERT_GT(next, 0);
    const int nextStatus = waitHost(next);
    EXPECT_TRUE(WIFEXITED(nextStatus) && WEXITSTATUS(nextStatus) == 0);
    EXPECT_EQ(libraryEntries(tmp), std::set<std::string>());
}

// A temporary-folder cleaner empties the folder under a running program: later conversions
// make their folders again and converted files that are gone are converted again. Runs in a
// fresh process so that the library's cache starts in this test's folder.
TEST(QorPdfConversionCacheDeathTest, CleanedTemporaryFolderIsNotFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixtureFolder folder;
    const std::string tmp = folder.path() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const std::string a = folder.write("a.eps", attempt("stop"));
    const std::string b = folder.write("b.eps", attempt("stop") + "%\n");
    EXPECT_EXIT(
        {
            setenv("TMPDIR", tmp.c_str(), 1);
            bool ok = firstPixel(a, "") == kGreen;
            std::system(("rm -rf '" + tmp + "'/*").c_str());
            ok = ok && firstPixel(a, "") == kGreen && firstPixel(b, "") == kGreen;
            std::system(("rm -rf '" + folder.path() + "'").c_str());
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- PostScript with a box but no EPSF header ----------------------------------------------

TEST(QorPdfPostScriptBox, BoxWithoutEpsfHeaderIsDrawnLikeEps)
{
    FixtureFolder folder;
    const std::string body = "%%BoundingBox: 100 200 172 236\n"
                             "0 0 1 setrgbcolor 100 200 36 36 rectfill\n"
                             "1 0 0 setrgbcolor 136 200 36 18 rectfill\nshowpage\n%%EOF\n";
    const std::string eps = folder.write("with.eps", "%!PS-Adobe-3.0 EPSF-3.0\n" + body);
    const std::string ps = folder.write("without.ps", "%!PS-Adobe-3.0\n" + body);
    std::vector<std::vector<uint8_t>> pages;
    for (const std::string& path : {eps, ps}) {
        SCOPED_TRACE(path);
        Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, 0));
        ASSERT_NE(r.r, nullptr);
        int width = 0, height = 0;
        qorPDF_getSizes(r.r, nullptr, nullptr, nullptr, nullptr, nullptr, &width, &height,
                        nullptr);
        ASSERT_EQ(width, 72);
        ASSERT_EQ(height, 36);
        std::vector<uint8_t> all(72 * 36 * 4);
        ASSERT_EQ(qorPDF_getRect(r.r, 0, 0, 72, 36, all.data()), 0);
        pages.push_back(all);
    }
    // Blue on the left, red on the lower right, paper on the upper right.
    const auto at = [&](int x, int y) {
        return std::vector<uint8_t>(pages[0].begin() + (y * 72 + x) * 4,
                                    pages[0].begin() + (y * 72 + x) * 4 + 4);
    };
    EXPECT_EQ(at(10, 10), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(at(60, 30), kRed);
    EXPECT_EQ(at(60, 5), (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_TRUE(pages[1] == pages[0]);
}

// ---- Locked PDFs ----------------------------------------------------------------------------

TEST(QorPdfLocked, UserPasswordIsRefusedOwnerPasswordRenders)
{
    FixtureFolder folder;
    const std::string plain = folder.write("plain.pdf",
                                           pdfText({filledPage(72, 72, "0 0 1 rg")}));
    struct Case { const char* name; const char* options; bool locked; };
    const Case cases[] = {
        {"aes-256 user", "-E aes-256 -U user -O owner", true},
        {"aes-128 user", "-E aes-128 -U user -O owner", true},
        {"rc4-128 user", "-E rc4-128 -U user -O owner", true},
        {"rc4-40 user", "-E rc4-40 -U user -O owner", true},
        {"aes-256 owner only", "-E aes-256 -O owner", false},
        {"rc4-40 owner only", "-E rc4-40 -O owner", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path() + "/" + c.name + ".pdf";
        const std::string command = std::string("mutool clean ") + c.options + " '" + plain +
                                    "' '" + path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        double box[4] = {};
        testing::internal::CaptureStdout();
        const int valid = qorPDF_isValid(path.c_str());
        const std::string refusal = qorPDF_lastFailure();
        const int pages = qorPDF_getPages(path.c_str());
        const int boxed = qorPDF_getBoundingBox(path.c_str(), box, 0);
        std::string why;
        const std::vector<uint8_t> pixel = firstPixel(path, "", &why);
        const std::string message = testing::internal::GetCapturedStdout();
        if (c.locked) {
            EXPECT_EQ(valid, 0);
            EXPECT_EQ(pages, -1);
            EXPECT_EQ(boxed, -1);
            EXPECT_TRUE(pixel.empty());
            EXPECT_EQ(refusal, "the file needs a password");
            EXPECT_EQ(why, refusal);
            EXPECT_EQ(message, "");
        } else {
            EXPECT_EQ(valid, 1);
            EXPECT_EQ(pages, 1);
            EXPECT_EQ(boxed, 1);
            EXPECT_EQ(pixel, (std::vector<uint8_t>{0, 0, 255, 255}));
        }
    }
}

// ---- Page counts ----------------------------------------------------------------------------

// The count is the interpreter's own, whatever the tree holds; a page the tree does not give
// fails alone, and a document none of whose pages loads counts 0 and is not valid.
TEST(QorPdfPageCount, CountsAreTheInterpretersAndMissingPagesFailAlone)
{
    FixtureFolder folder;
    const std::string one = pdfText({filledPage(72, 72, "0 0 1 rg")});
    auto withCount = [&](const std::string& count, bool noKids) {
        std::string text = one;
        const size_t at = text.find("/Count 1");
        text.replace(at, 8, "/Count " + count);
        if (noKids) {
            const size_t kids = text.find("/Kids [");
            const size_t end = text.find(']', kids);
            text.replace(kids + 7, end - kids - 7, std::string(end - kids - 7, ' '));
        }
        return text;
    };
    // Trees of blue pages: objects 1 and 2 are the catalog and the root, 3 holds the content.
    auto tree = [](const std::vector<std::string>& nodes) {
        std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
        objects.insert(objects.end(), nodes.begin(), nodes.end());
        return pdfwriter::pdfFile(objects);
    };
    const std::string content = pdfwriter::stream("", "0 0 1 rg 0 0 72 72 re f");
    const std::string leaf = "<< /Type /Page /MediaBox [0 0 72 72] /Contents 3 0 R >>";
    struct Case { const char* name; std::string text; int pages; std::vector<int> drawn; };
    const Case cases[] = {
        {"empty tree", withCount("0", true), 0, {}},
        {"empty tree, count 5", withCount("5", true), 0, {}},
        {"count 0 over one page", withCount("0", false), 0, {}},
        {"count 3 over one page", withCount("3", false), 3, {0}},
        {"negative count", withCount("-2", false), 0, {}},
        {"other negative count", withCount("-7", false), 0, {}},
        {"huge count", withCount("2147483647", false), 2147483647, {0}},
        {"nested, counts right",
         tree({"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 3 >>", content,
               "<< /Type /Pages /Kids [6 0 R 6 0 R] /Count 2 >>", leaf, leaf}),
         3, {0, 1, 2}},
        // Pages 2 and 3 would be kids of 4, which has one; page 4 is the root's second kid.
        {"nested, a subtree counts more than it holds",
         tree({"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 4 >>", content,
               "<< /Type /Pages /Kids [5 0 R] /Count 3 >>", leaf}),
         4, {0, 3}},
        {"nested, a subtree counts less than it holds",
         tree({"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 3 >>", content,
               "<< /Type /Pages /Kids [5 0 R 5 0 R 5 0 R] /Count 2 >>", leaf}),
         3, {0, 1, 2}},
        {"a subtree that holds the root",
         tree({"<< /Type /Pages /Kids [5 0 R 4 0 R] /Count 5 >>", content,
               "<< /Type /Pages /Kids [2 0 R] /Count 4 >>", leaf}),
         5, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(std::string(c.name) + ".pdf", c.text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int pages = qorPDF_getPages(path.c_str());
        const int valid = qorPDF_isValid(path.c_str());
        // The pages the tree gives are drawn; the others, and the one after the last, are
        // never drawn as a blank success.
        std::vector<std::vector<uint8_t>> drawn;
        for (int page = 0; page <= std::min(c.pages, 6); ++page) {
            Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, page));
            std::vector<uint8_t> pixel(4);
            if (!(r.r && qorPDF_getRect(r.r, 0, 0, 1, 1, pixel.data()) == 0))
                pixel.clear();
            drawn.push_back(pixel);
        }
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(valid, c.pages > 0 ? 1 : 0);
        std::vector<std::vector<uint8_t>> expected(drawn.size());
        for (int page : c.drawn)
            expected[size_t(page)] = {0, 0, 255, 255};
        EXPECT_EQ(drawn, expected);
    }
}

// The last page index there is names its page as the one after 2147483647 and fails, whatever
// count the tree claims, in every query that reaches it.
TEST(QorPdfPageCount, LastPageIndexFailsAndIsNamed)
{
    FixtureFolder folder;
    std::string lying = pdfText({filledPage(72, 72, "0 0 1 rg")});
    lying.replace(lying.find("/Count 1"), 8, "/Count 2147483647");
    const std::string paths[] = {
        folder.write("one.pdf", pdfText({filledPage(72, 72, "0 0 1 rg")})),
        folder.write("lying.pdf", lying),
    };
    const int last = 2147483647;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        double box[4] = {};
        const int boxed = qorPDF_getBoundingBox(path.c_str(), box, last);
        Renderer r(qorPDF_createRenderer(path.c_str(), nullptr, last));
        std::vector<uint8_t> pixel(4);
        const int read = r.r ? qorPDF_getRect(r.r, 0, 0, 1, 1, pixel.data()) : -1;
        const std::string why = qorPDF_lastFailure();
        const std::string message = testing::internal::GetCapturedStdout();
        EXPECT_NE(boxed, 1);
        EXPECT_EQ(read, -1);
        EXPECT_NE(why.find(r.r ? "page 2147483648" : "index 2147483647"), std::string::npos)
            << why;
        // The reason is the caller's to say; the lying count moved the offsets of the file,
        // which is said to be repaired.
        EXPECT_TRUE(message.empty() || message == "qorPDF: Warning: the PDF source " + path +
                                                      " is damaged: it is drawn as repaired\n")
            << message;
    }
}

// ---- Spot values in every use of a colorant ------------------------------------------------

TEST(QorPdfSpots, SpotValuesReachEveryUseOfTheColorant)
{
    FixtureFolder folder;
    const std::string fn =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>";
    FixturePage page;
    page.content =
        "q /CS0 cs 1 scn 0 0 12 72 re f Q\n"                         // fill
        "q /CS0 CS 1 SCN 10 w 18 0 m 18 72 l S Q\n"                  // stroke
        "q 24 0 12 72 re W n /Sh0 sh Q\n"                            // shading
        "q 12 0 0 72 36 0 cm /Im0 Do Q\n"                            // separation image
        "q 12 0 0 72 48 0 cm /Im1 Do Q\n"                            // indexed image
        "q /CS1 cs 1 scn 60 0 12 36 re f Q\n"                        // DeviceN fill
        "q BT /CS0 cs 1 scn /F1 12 Tf 60 36 Td (a) Tj ET Q";        // text
    page.resources =
        "/ColorSpace << /CS0 [/Separation /Spot#20A /DeviceRGB " + fn + "] "
        "/CS1 [/DeviceN [/Spot#20A] /DeviceRGB " + fn + "] >> "
        "/Shading << /Sh0 << /ShadingType 2 /ColorSpace [/Separation /Spot#20A /DeviceRGB " + fn +
        "] /Coords [24 0 36 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >> >> "
        "/XObject << /Im0 8 0 R /Im1 9 0 R >> /Font << /F1 10 0 R >>";
    const std::string sep = "[/Separation /Spot#20A /DeviceRGB " + fn + "]";
    const std::vector<std::string> objects = {
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace " + sep + " /Length 1 >>\nstream\n\xFF\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace [/Indexed " + sep + " 1 <00FF>] /Length 1 >>\nstream\n\x01\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 3000] "
        "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /box 11 0 R >> "
        "/Encoding << /Type /Encoding /Differences [97 /box] >> /FirstChar 97 /LastChar 97 "
        "/Widths [1000] /Resources << >> >>",
        "<< /Length 28 >>\nstream\n1000 0 d0 0 0 1000 3000 re f\nendstream",
    };
    // Objects 1-4 are the catalog, pages, page and contents; three fillers put ours at 8.
    std::vector<std::string> all = {"null", "null", "null"};
    all.insert(all.end(), objects.begin(), objects.end());
    const std::string path = folder.write("spots.pdf", pdfText({page}, "", all));
    const std::string text = settings("<Colorspace>CMYK</Colorspace>"
                                      "<SpotColor>0 1 0 0 (Spot A)</SpotColor>");
    Renderer r(qorPDF_createRenderer(path.c_str(), text.c_str(), 0));
    ASSERT_NE(r.r, nullptr);
    std::vector<uint8_t> band(72 * 72 * 5);
    ASSERT_EQ(qorPDF_getRect(r.r, 0, 0, 72, 72, band.data()), 0);
    struct Use { const char* name; int x, y; };
    const Use uses[] = {{"fill", 6, 36}, {"stroke", 18, 36}, {"shading", 30, 36},
                        {"separation image", 42, 36}, {"indexed image", 54, 36},
                        {"DeviceN", 66, 54}, {"text", 66, 18}};
    for (const Use& u : uses) {
        SCOPED_TRACE(u.name);
        const uint8_t* p = band.data() + (size_t(u.y) * 72 + size_t(u.x)) * 5;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t>{0, 255, 0, 0, 255}));
    }
}

TEST(QorPdfSpots, DeviceNMixesTheGivenValuesByTint)
{
    FixtureFolder folder;
    FixturePage page;
    page.content = "/N cs 1 0 scn 0 0 24 72 re f 1 1 scn 24 0 24 72 re f "
                   "0.5 0.2 scn 48 0 24 72 re f";
    page.resources = "/ColorSpace << /N [/DeviceN [/Spot#20A /Spot#20B] /DeviceRGB "
                     "5 0 R] >>";
    // The document's own colour is blue; both colorants have given values.
    const std::string path = folder.write(
        "devicen.pdf", pdfText({page}, "", {"<< /FunctionType 4 /Domain [0 1 0 1] "
                                            "/Range [0 1 0 1 0 1] /Length 17 >>\nstream\n"
                                            "{ pop pop 0 0 1 }\nendstream"}));
    const std::string settingsText = settings("<Colorspace>CMYK</Colorspace>"
                                              "<SpotColor>0 1 0 0 (Spot A)</SpotColor>"
                                              "<SpotColor>0.2 0 0 0.4 (Spot B)</SpotColor>");
    Renderer r(qorPDF_createRenderer(path.c_str(), settingsText.c_str(), 0));
    ASSERT_NE(r.r, nullptr);
    struct Case { int x; std::vector<uint8_t> inks; };
    const Case cases[] = {
        {12, {0, 255, 0, 0, 255}},
        {36, {51, 255, 0, 102, 255}},
        {60, {10, 128, 0, 20, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        std::vector<uint8_t> pixel(5);
        ASSERT_EQ(qorPDF_getRect(r.r, c.x, 36, 1, 1, pixel.data()), 0);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(pixel[i], c.inks[i], 1) << i;
    }
}

// A colorant without given values takes the document's alternate for it alone; a colorant at
// tint 0 adds nothing, so a given spot at full tint next to another at 0 prints as the given
// spot alone.
TEST(QorPdfSpots, DeviceNTakesTheDocumentsAlternateForColorantsWithoutValues)
{
    FixtureFolder folder;
    FixturePage page;
    page.content = "/N cs 1 0 scn 0 0 12 72 re f 0 1 scn 12 0 12 72 re f "
                   "1 1 scn 24 0 12 72 re f 0.5 0.4 scn 36 0 12 72 re f "
                   "/A cs 1 scn 48 0 12 72 re f";
    // The document's alternate: Spot A is yellow, Spot C cyan.
    const std::string fn = "5 0 R";
    page.resources = "/ColorSpace << /N [/DeviceN [/Spot#20A /Spot#20C] /DeviceCMYK " + fn +
                     "] /A [/Separation /Spot#20A /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                     "/C0 [0 0 0 0] /C1 [0 0 1 0] /N 1 >>] >>";
    const std::string path = folder.write(
        "devicen.pdf", pdfText({page}, "", {"<< /FunctionType 4 /Domain [0 1 0 1] "
                                            "/Range [0 1 0 1 0 1 0 1] /Length 19 >>\nstream\n"
                                            "{ exch 0 exch 0 }\nendstream"}));
    const std::string settingsText = settings("<Colorspace>CMYK</Colorspace>"
                                              "<SpotColor>0 1 0 0 (Spot A)</SpotColor>");
    Renderer r(qorPDF_createRenderer(path.c_str(), settingsText.c_str(), 0));
    ASSERT_NE(r.r, nullptr);
    struct Case { const char* name; int x; std::vector<uint8_t> inks; };
    const Case cases[] = {
        {"given spot alone", 6, {0, 255, 0, 0, 255}},
        {"spot without values alone", 18, {255, 0, 0, 0, 255}},
        {"both at full tint", 30, {255, 255, 0, 0, 255}},
        {"both in part", 42, {102, 128, 0, 0, 255}},
        {"the given spot as a Separation", 54, {0, 255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pixel(5);
        ASSERT_EQ(qorPDF_getRect(r.r, c.x, 36, 1, 1, pixel.data()), 0);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(pixel[i], c.inks[i], 1) << i;
    }
}

} // namespace hostile

