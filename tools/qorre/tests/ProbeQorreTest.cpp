// qorre run as a user runs it: a child process with real and hostile command lines, jobs on
// standard input, packed archives, signals and unwritable targets.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one child run left behind. The default status of -1 is what runQorre returns when it cannot
// make its pipes, and no real exit gives that value.
struct RunResult
{
    int status = -1;                 // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs qorre with args; stdin gets `input`. When `signalAfterMs` is set, `sig` is sent after
// that many milliseconds.
// True when the process has a handler for sig (its caught-signal mask in /proc).
bool catchesSignal(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The mask is hexadecimal and signal n sits at bit n - 1: with SIGINT (2) and SIGTERM (15)
        // caught, bits 1 and 14 are set, 0x4002. Character 7 is the first after the label, and
        // stoull skips the white space there.
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
    // Also reached when the status file cannot be opened, for instance because the process has
    // gone.
    return false;
}

// Starts qorre with three pipes, writes the input and closes it, then collects both outputs until
// the child has closed them, and last of all reaps the child. The signal is sent from inside the
// collecting loop, so output printed after it is still kept.
RunResult runQorre(const std::vector<std::string>& args, const std::string& input = {},
                   int sig = 0, int signalAfterMs = 0,
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   bool leakCheck = false)
{
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Once the copies stand at 0, 1 and 2, the six originals must go. If the child kept its
        // own write end of the input pipe, it would wait for an end of file on its standard input
        // that cannot come.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        // The leak check of the child is its own test; elsewhere it would hide the status.
        if (!leakCheck)
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // Applied after the default above, so an entry of `env` that names the same variable wins.
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string exe = QORRE_EXE;
        argv.push_back(exe.data());
        // execv wants writable strings, so argv points into this copy and into `exe`. Both must
        // live until the call, and neither may change after the pointers are taken.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the stream buffers
        // inherited from the test process, and 127 is what a shell reports for a command it cannot
        // find.
        _exit(127);
    }
    // The parent gives up the child's ends. While it held a write end of an output pipe open, that
    // pipe would not report end of file and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A child that quits without reading its input would otherwise kill the test process at the
    // next write. With the signal ignored, write returns -1 and the loop stops.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty())
    {
        size_t done = 0;
        while (done < input.size())
        {
            // A pipe may accept only part of the text, so the loop goes on from the bytes already
            // taken.
            ssize_t n = write(inPipe[1], input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    // This is the end of file the child sees on standard input; with an empty `input` it comes at
    // once.
    close(inPipe[1]);

    RunResult r;
    auto start = std::chrono::steady_clock::now();
    bool signalled = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the output pipes not yet at end of file. Both have to end before the child is waited
    // for.
    int open = 2;
    while (open > 0)
    {
        if (sig != 0 && !signalled)
        {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            // The signal goes once the program catches it: a loaded machine may take longer
            // than signalAfterMs to reach main.
            if (ms >= signalAfterMs && (catchesSignal(pid, sig) || ms >= 30000))
            {
                kill(pid, sig);
                signalled = true;
            }
        }
        // The 50 ms limit brings the loop round to the signal check even while the child prints
        // nothing.
        if (poll(fds, 2, 50) < 0)
            break;
        for (int i = 0; i < 2; ++i)
        {
            // A pipe closed with nothing left in it may report POLLHUP alone. It has to be read
            // all the same, since the 0 that read returns is what closes it and lowers `open`.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0)
            {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the finished pipe can stay
                // in the array.
                fds[i].fd = -1;
                --open;
            }
            else
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by SIGTERM gives 128 + 15 = 143. One killed by SIGINT gives 130, the same
    // number as a child that catches the signal and exits with 130.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string describe(const RunResult& r)
{
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// A file that cannot be opened reads as an empty string, so compare with text that is known not to
// be empty.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces an existing file. Binary mode keeps carriage returns and other bytes as given, and the
// stream is flushed on return, so a qorre started next sees the complete file.
void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

struct TiffPage
{
    uint32_t width = 0, height = 0;
    uint16_t spp = 0, bps = 0;
    float xres = 0, yres = 0;
    std::vector<unsigned char> pixels;       // contiguous, chunky
};

// Returns the samples row by row without padding, whether the file is stored in tiles or in scan
// lines, so that two pages can be compared byte for byte. False means that the file could not be
// opened or that a read failed.
bool readTiff(const fs::path& p, TiffPage& page)
{
    TIFF* t = TIFFOpen(p.c_str(), "r");
    if (!t)
        return false;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.height);
    // A TIFF may leave out these two tags when they hold the standard default; the Defaulted call
    // fills that in where a plain one would leave 0.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &page.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &page.bps);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &page.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &page.yres);
    // Bytes in one row: 10 pixels of three 16-bit samples take 10 * 3 * 16 / 8 = 60.
    size_t row = static_cast<size_t>(page.width) * page.spp * page.bps / 8;
    page.pixels.assign(row * page.height, 0);
    if (TIFFIsTiled(t))
    {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        // One buffer serves all tiles. libtiff delivers a tile at its full size even where it
        // hangs over the page edge.
        std::vector<unsigned char> tile(TIFFTileSize(t));
        size_t px = static_cast<size_t>(page.spp) * page.bps / 8;
        for (uint32_t y = 0; y < page.height; y += th)
            for (uint32_t x = 0; x < page.width; x += tw)
            {
                if (TIFFReadTile(t, tile.data(), x, y, 0, 0) < 0)
                {
                    TIFFClose(t);
                    return false;
                }
                for (uint32_t j = 0; j < th && y + j < page.height; ++j)
                {
                    // Cuts the last column of tiles to the page. With 256 wide tiles on a page of
                    // 1181 pixels, the tile at x = 1024 gives min(256, 157) = 157 pixels. The loop
                    // condition on y + j does the same for the bottom rows.
                    uint32_t w = std::min(tw, page.width - x);
                    // The two sides step differently: the page by its own row length, the tile by
                    // its full width, even when fewer pixels are copied.
                    std::memcpy(&page.pixels[(y + j) * row + x * px], &tile[j * tw * px],
                                w * px);
                }
            }
    }
    else
    {
        for (uint32_t y = 0; y < page.height; ++y)
            if (TIFFReadScanline(t, &page.pixels[y * row], y) < 0)
            {
                TIFFClose(t);
                return false;
            }
    }
    TIFFClose(t);
    return true;
}

// A job of the measurement application's form: carriage-return line ends, spaces around "=",
// one LAB patch, 16-bit LAB output.
std::string applicationJob()
{
    // The object starts at 80 points from the top, and its gradients are 28 points square at left
    // 56 and 84. They therefore end at x = 84 + 28 = 112 and y = 80 + 28 = 108, the bounds the
    // test of this job checks. The text uses a font by absolute path, which must be present on the
    // machine.
    const char* lines[] = {
        "<Job>",
        "<Sources>",
        "<Source ID=\"0\" URL=\"@CIELab\"/>",
        "<Source ID=\"2\" URL=\"@CIELab\"/>",
        "<Source ID=\"3\" URL=\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\"/>",
        "</Sources>",
        "<Layout>",
        "<Page Id=\"1\">",
        "<Objects>",
        "<Object Id = \"1\" top = \"80.000000 points\" left = \"0.000000 points\" >",
        "<Transformations>",
        "<Text value = \"1\" fontID = \"3\" fontsize = \"8\" maxwidth = \"28.000000 points\" "
        "top = \"29.000000 points\" left = \"14.000000 points\"/>",
        "<Gradient Space=\"LAB32\" name=\"red\" alias=\"@CIELAB\" width = \"28.000000 points\" "
        "height = \"28.000000 points\" top = \"0.000000 points\" left = \"56.000000 points\">"
        "50.000000,60.000000,40.000000,0</Gradient>",
        "<Gradient Space=\"LAB32\" name=\"grey\" alias=\"@CIELAB\" width = \"28.000000 points\" "
        "height = \"28.000000 points\" top = \"0.000000 points\" left = \"84.000000 points\">"
        "50.000000,0.000000,0.000000,0</Gradient>",
        "</Transformations>",
        "</Object>",
        "</Objects>",
        "</Page>",
        "</Layout>",
        "<Output>",
        "<ResolutionX>72.000000</ResolutionX>",
        "<ResolutionY>72.000000</ResolutionY>",
        "<ResolutionUnits>dpi</ResolutionUnits>",
        "<Space>LAB</Space>",
        "<OutputProfile Filename=\"@CIELab\" Space=\"LAB\" intent=\"relative\" />",
        "<BitsPerComponent>16</BitsPerComponent>",
        "</Output>",
        "</Job>",
    };
    std::string text;
    // The carriage return is the only line end; no line feed is added, so the whole job is one
    // line to a reader that splits at line feeds.
    for (const char* l : lines)
        text += std::string(l) + "\r";
    return text;
}

// A plain RGB job whose page takes a while: the motif scaled over a 2 m square at 300 dpi.
std::string longJob(const std::string& motif)
{
    // 2000 mm at 300 dpi is 2000 / 25.4 * 300, about 23622 pixels a side, or some 558 million
    // pixels. That keeps qorre busy long enough to be interrupted. `motif` should be an absolute
    // path, as the job is written to a folder of its own.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Job><Sources><Source Id=\"1\" URL=\"" + motif + "\"/></Sources><Layout>"
           "<Page Id=\"1\" width=\"2000 mm\" height=\"2000 mm\"><Objects>"
           "<Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\" width=\"2000 mm\" "
           "height=\"2000 mm\"><Transformations><Scale width=\"2000 mm\" height=\"2000 mm\"/>"
           "</Transformations></Object></Objects></Page></Layout>"
           "<Output><ResolutionX>300</ResolutionX><ResolutionY>300</ResolutionY>"
           "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
           "<BitsPerComponent>8</BitsPerComponent></Output></Job>\n";
}

// Gives each test an empty folder for its targets and jobs. The example job is used where it lies
// and is shared by the tests, so they read it but write only below `dir`.
class ProbeQorre : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/probe-qorre-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        example = fs::path(QORRE_EXAMPLE_DIR) / "example.xml";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    fs::path example;
};

// --- usage and failures -----------------------------------------------------------------

TEST_F(ProbeQorre, UsageErrorsExitTwoWithUsageText)
{
    const std::string ex = example.string();
    const std::string out = (dir / "o.tif").string();
    // The job is the valid example wherever one is given, so the command line alone is at fault.
    // The values include numbers too large for an integer, which have to be refused and not cut
    // down to something that fits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus"},
        {"render"},
        {"render", ex},                                       // no target
        {"render", ex, "-o"},                                 // missing value
        {"render", ex, "-o", out, "--page"},                  // missing value
        {"render", ex, "-o", out, "--page", "abc"},
        {"render", ex, "-o", out, "--page", "99999999999999999999"},
        {"render", ex, "-o", out, "--flags", "0x"},
        {"render", ex, "-o", out, "--threads", "-3"},
        {"render", ex, "-o", out, "--cache", "1e99"},
        {"render", ex, "-o", out, "--cache", "99999999999999999999"},
        {"rect", ex, "--page", "0", "--rect", "1,2,3", "-o", out},
        {"rect", ex, "--page", "0", "--rect", "a,b,c,d", "-o", out},
        {"frobnicate", ex},
        {ex, "-mem"},                                         // application form, no value
        {ex, "-mem", "2048", "-cpu", "1"},                    // neither -out nor -exportjob
        {ex, "-mem", "x", "-cpu", "1", "-out", out},
        {ex, "-mem", "2048", "-cpu", "1", "-out", out, "-bogus"},
    };
    for (const auto& args : cases)
    {
        // Joins the arguments for the trace, because the cases differ in nothing else that a
        // failure would show.
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = runQorre(args);
        // Status 2 is for a command line that cannot be understood; a well-formed one whose job
        // fails gives 1, as the next tests check.
        EXPECT_EQ(r.status, 2) << describe(r);
        // Both streams are searched, so the test does not fix which of them carries the usage
        // text.
        EXPECT_NE((r.err + r.out).find("usage"), std::string::npos)
            << "no usage text: " << describe(r);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ProbeQorre, HelpAndVersionSucceed)
{
    RunResult help = runQorre({"--help"});
    EXPECT_EQ(help.status, 0) << describe(help);
    // Help that was asked for is expected on standard output.
    EXPECT_NE(help.out.find("render"), std::string::npos) << describe(help);
    RunResult version = runQorre({"--version"});
    EXPECT_EQ(version.status, 0) << describe(version);
    EXPECT_FALSE(version.out.empty());
}

TEST_F(ProbeQorre, JobFailuresExitOneWithEngineCodeAndText)
{
    writeFile(dir / "malformed.xml", "<Job><Sources><Source Id=\"1\" URL=");
    // Well-formed XML with a source that does not exist, so the run gets past parsing and has to
    // fail on the source.
    writeFile(dir / "nosource.xml",
              "<Job><Sources><Source Id=\"1\" URL=\"" + (dir / "absent.tif").string() +
                  "\"/></Sources><Layout><Page Id=\"1\" width=\"10 mm\" height=\"10 mm\">"
                  "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\"/>"
                  "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                  "<ResolutionY>72</ResolutionY><Space>RGB</Space></Output></Job>");
    writeFile(dir / "empty.xml", "");
    // A zip signature followed by junk: 4 bytes and the 7 letters of "garbage" make the length of
    // 11.
    writeFile(dir / "garbage.xjb", std::string("PK\x03\x04garbage", 11));
    const fs::path out = dir / "o.tif";
    // Besides the four files written above, the list has a path that does not exist and a folder
    // in place of a job.
    const std::vector<std::string> jobs = {
        (dir / "missing.xml").string(), (dir / "malformed.xml").string(),
        (dir / "nosource.xml").string(), (dir / "empty.xml").string(),
        (dir / "garbage.xjb").string(), dir.string()};
    for (const auto& job : jobs)
    {
        SCOPED_TRACE(job);
        // Both command forms are tried on each job, since they have to agree on the status and on
        // the shape of the message.
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"render", job, "-o", out.string()},
                 {job, "-mem", "64", "-cpu", "1", "-out", out.string()}})
        {
            RunResult r = runQorre(args);
            EXPECT_EQ(r.status, 1) << describe(r);
            // "qorre: <code> <engine text>"
            EXPECT_EQ(r.err.rfind("qorre: ", 0) == 0 ||
                          r.err.find("\nqorre: ") != std::string::npos,
                      true)
                << describe(r);
            // The prefix is 7 characters long, so for "qorre: 12 text" the rest starts with "1". A
            // minus sign is accepted too, as a code may be negative.
            auto at = r.err.find("qorre: ");
            if (at != std::string::npos)
            {
                std::string rest = r.err.substr(at + 7);
                EXPECT_TRUE(!rest.empty() && (std::isdigit((unsigned char)rest[0]) ||
                                              rest[0] == '-'))
                    << "no engine code: " << describe(r);
            }
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// Failures found past the job's reading also carry the engine's code and text.
TEST_F(ProbeQorre, RenderFailuresCarryTheEngineCode)
{
    const std::string out = (dir / "o.tif").string();
    // These command lines are valid and the example job is readable; what fails is the page number
    // or the ticket. Page 5 has to stay beyond the last page of the example for the first three
    // cases to hold.
    const std::vector<std::vector<std::string>> cases = {
        {"render", example.string(), "-o", out, "--page", "5"},
        {"rect", example.string(), "--page", "5", "--rect", "0,0,10,10", "-o", out},
        {"info", example.string(), "--page", "5"},
        {"render", example.string(), "-o", out, "--ticket", (dir / "absent.xml").string()},
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(args[0]);
        RunResult r = runQorre(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        auto at = r.err.find("qorre: ");
        // Asserted and not merely expected, because the next check uses `at` as an index. If the
        // text ended right after the prefix, the character read there would be the terminating
        // zero, which is no digit.
        ASSERT_NE(at, std::string::npos) << describe(r);
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(r.err[at + 7])))
            << "no engine code: " << describe(r);
        EXPECT_FALSE(fs::exists(out));
    }
}

// An empty or inverted rectangle is no page area: it is refused, not answered with 0 bands.
TEST_F(ProbeQorre, EmptyRectangleIsRefused)
{
    const fs::path raw = dir / "r.raw";
    // The numbers are left, top, right and bottom, so 10,10,5,5 ends before it begins. Read as a
    // position and a size it would be a valid 5 by 5 area.
    RunResult r = runQorre({"rect", example.string(), "--page", "0", "--rect", "10,10,5,5", "-o",
                            raw.string()});
    // Any failing status will do here, whether the rectangle is refused as bad usage or by the
    // engine.
    EXPECT_NE(r.status, 0) << describe(r);
}

// The summary names the file written: a target without extension is written as ".tif".
TEST_F(ProbeQorre, SummaryNamesTheFileWritten)
{
    const fs::path target = dir / "noext";
    RunResult r = runQorre({"render", example.string(), "-o", target.string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    // The file on disk is checked first, so that the name in the summary is compared with a file
    // that was really written.
    ASSERT_TRUE(fs::exists(dir / "noext.tif"));
    EXPECT_NE(r.err.find("noext.tif"), std::string::npos) << r.err;
}

TEST_F(ProbeQorre, UnwritableTargetsExitOne)
{
    // Four ways for a target to fail: a missing folder, a file system that takes no new files even
    // from root, a folder already at that path, and a plain file used as a folder. The last two
    // are created below, before the first run.
    const std::vector<std::string> targets = {
        "/nonexistent-folder/out.tif",
        "/proc/out.tif",
        (dir / "sub.tif").string(),        // an existing folder
        (dir / "f.txt/out.tif").string(),  // a file as folder
    };
    fs::create_directory(dir / "sub.tif");
    writeFile(dir / "f.txt", "keep");
    for (const auto& t : targets)
    {
        SCOPED_TRACE(t);
        RunResult r = runQorre({"render", example.string(), "-o", t, "--quiet"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("qorre: "), std::string::npos) << describe(r);
        RunResult a = runQorre({example.string(), "-mem", "64", "-cpu", "1", "-out", t});
        EXPECT_EQ(a.status, 1) << describe(a);
    }
    // The things that stood in the way must survive the failed runs: the file with its text and
    // the folder as a folder.
    EXPECT_EQ(readFile(dir / "f.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "sub.tif"));
}

// --- rendering ----------------------------------------------------------------------------

TEST_F(ProbeQorre, RenderEqualsRectAndInfo)
{
    // Obtains the same page in two ways, as a TIFF and as a raw rectangle covering the whole page,
    // and expects identical samples. The page size that info prints must agree with them.
    const fs::path tif = dir / "page.tif";
    RunResult r = runQorre({"render", example.string(), "-o", tif.string(), "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.err.empty()) << "--quiet printed: " << r.err;
    TiffPage page;
    ASSERT_TRUE(readTiff(tif, page));
    // At 150 dpi this is the size of a 200 by 150 mm page: 200 / 25.4 * 150 = 1181.1 and 150 /
    // 25.4 * 150 = 885.8, rounded to whole pixels.
    EXPECT_EQ(page.width, 1181u);
    EXPECT_EQ(page.height, 886u);
    EXPECT_NEAR(page.xres, 150.0, 0.01);

    const fs::path raw = dir / "page.raw";
    // The far corner is passed as the width and height read from the TIFF, so the rectangle takes
    // in the last column and row.
    RunResult rect = runQorre({"rect", example.string(), "--page", "0", "--rect",
                               "0,0," + std::to_string(page.width) + "," +
                                   std::to_string(page.height),
                               "-o", raw.string()});
    ASSERT_EQ(rect.status, 0) << describe(rect);
    std::istringstream dims(rect.out);
    unsigned w = 0, h = 0, bands = 0, bytes = 0;
    // rect prints width, height, bands and a fourth number on standard output. Values that cannot
    // be parsed end up as 0 and fail the comparisons below.
    dims >> w >> h >> bands >> bytes;
    EXPECT_EQ(w, page.width);
    EXPECT_EQ(h, page.height);
    EXPECT_EQ(bands, page.spp);
    std::string samples = readFile(raw);
    // Asserted because memcmp reads that many bytes from both buffers. Equal sizes also mean that
    // the raw file has no header and no row padding.
    ASSERT_EQ(samples.size(), page.pixels.size()) << rect.out;
    EXPECT_TRUE(std::memcmp(samples.data(), page.pixels.data(), samples.size()) == 0);

    RunResult info = runQorre({"info", example.string(), "--page", "0"});
    EXPECT_EQ(info.status, 0) << describe(info);
    EXPECT_NE(info.out.find("1181"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("886"), std::string::npos) << info.out;
}

TEST_F(ProbeQorre, WriterOptionsOnTheTarget)
{
    // The page writer's form ("compression:layout") as the README shows it.
    const fs::path tif = dir / "opt.tif";
    RunResult r = runQorre(
        {"render", example.string(), "-o", tif.string() + ":lzw:tile,256x256", "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // The suffix after the path holds options, so the file to open is the bare path. The tags are
    // read straight from it, as TiffPage does not carry the compression or the tile size.
    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t compression = 0;
    uint32_t tw = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFClose(t);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(tw, 256u);

    // Options the writer does not take fail cleanly and leave nothing.
    const fs::path bad = dir / "bad.tif";
    // The same words with comma and colon swapped. The writer has to refuse them, not fall back to
    // its defaults.
    RunResult b = runQorre({"render", example.string(), "-o", bad.string() + ":lzw,tile:256x256",
                            "--quiet"});
    EXPECT_EQ(b.status, 1) << describe(b);
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(ProbeQorre, JobOnStandardInputRendersLikeTheFile)
{
    // Relative sources resolve against the job's folder; on stdin there is none, so the
    // job given on stdin names its source absolutely.
    std::string text = readFile(example);
    const std::string motif = (example.parent_path() / "motif.tif").string();
    auto at = text.find("URL=\"motif.tif\"");
    // If the example stopped naming its source this way, the replacement would have nothing to
    // replace, so the test ends here.
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of URL="motif.tif": 4 for URL=, 9 for the name and 2 for the quotes.
    text.replace(at, 15, "URL=\"" + motif + "\"");

    const fs::path fromFile = dir / "file.tif", fromStdin = dir / "stdin.tif";
    ASSERT_EQ(runQorre({"render", example.string(), "-o", fromFile.string(), "--quiet"}).status,
              0);
    RunResult r = runQorre({"render", "-", "-o", fromStdin.string(), "--quiet"}, text);
    ASSERT_EQ(r.status, 0) << describe(r);
    TiffPage a, b;
    ASSERT_TRUE(readTiff(fromFile, a));
    ASSERT_TRUE(readTiff(fromStdin, b));
    // The two jobs differ in how the source is named and how the job is delivered, and neither may
    // affect the samples.
    EXPECT_EQ(a.pixels, b.pixels);

    // A dash with nothing on standard input is a valid command line with an empty job. The status
    // is therefore 1, not the 2 of a usage error.
    RunResult empty = runQorre({"render", "-", "-o", (dir / "e.tif").string()}, "");
    EXPECT_EQ(empty.status, 1) << describe(empty);
    EXPECT_FALSE(fs::exists(dir / "e.tif"));
}

TEST_F(ProbeQorre, PackedJobRendersTheSamePixels)
{
    // Exports the job as an archive, renders the archive and the original, and expects the same
    // pixels. The archive's name comes from --name and its ending from --xjb.
    RunResult e = runQorre({"export", example.string(), "-o", dir.string(), "--name", "packed",
                            "--xjb", "--quiet"});
    ASSERT_EQ(e.status, 0) << describe(e);
    const fs::path xjb = dir / "packed.xjb";
    ASSERT_TRUE(fs::exists(xjb)) << describe(e);
    const fs::path a = dir / "a.tif", b = dir / "b.tif";
    ASSERT_EQ(runQorre({"render", example.string(), "-o", a.string(), "--quiet"}).status, 0);
    RunResult r = runQorre({"render", xjb.string(), "-o", b.string(), "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    TiffPage pa, pb;
    ASSERT_TRUE(readTiff(a, pa));
    ASSERT_TRUE(readTiff(b, pb));
    // The sizes are compared as well, since two pages of different shape can hold equally many
    // bytes.
    EXPECT_EQ(pa.width, pb.width);
    EXPECT_EQ(pa.height, pb.height);
    EXPECT_EQ(pa.pixels, pb.pixels);

    // The archive still renders once the job's own folder is gone from view.
    const fs::path moved = dir / "elsewhere";
    fs::create_directory(moved);
    // Moving the archive to another folder and name shows that its render does not rely on where
    // it was made.
    fs::rename(xjb, moved / "p.xjb");
    const fs::path c = dir / "c.tif";
    RunResult m = runQorre({"render", (moved / "p.xjb").string(), "-o", c.string(), "--quiet"});
    ASSERT_EQ(m.status, 0) << describe(m);
    TiffPage pc;
    ASSERT_TRUE(readTiff(c, pc));
    EXPECT_EQ(pa.pixels, pc.pixels);
}

// --- the application's form ---------------------------------------------------------------

TEST_F(ProbeQorre, ApplicationFormReadsItsJobText)
{
    const fs::path job = dir / "chart_CIELab.xml";
    writeFile(job, applicationJob());
    const fs::path out = dir / "chart_CIELab.tif";
    // This form has no subcommand: the job comes first, followed by options with a single dash.
    RunResult r = runQorre({job.string(), "-mem", "2048", "-cpu", "1", "-out", out.string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    TiffPage page;
    ASSERT_TRUE(readTiff(out, page)) << describe(r);
    // The job asks for 16 bits per component in LAB, which makes three samples a pixel.
    EXPECT_EQ(page.bps, 16);
    EXPECT_EQ(page.spp, 3);
    EXPECT_NEAR(page.xres, 72.0, 0.01);
    // The patches lie at x 56..112, y 80..108 points: the page reaches them.
    EXPECT_GE(page.width, 112u);
    EXPECT_GE(page.height, 108u);

    // The packed form with -dontoverwrite.
    const fs::path xjb = dir / "chart_CIELab.xjb";
    // The archive does not exist yet, so -dontoverwrite must let the run go ahead.
    RunResult p = runQorre({job.string(), "-mem", "2048", "-cpu", "1", "-dontoverwrite",
                            "-exportjob", xjb.string()});
    EXPECT_EQ(p.status, 0) << describe(p);
    EXPECT_TRUE(fs::exists(xjb)) << describe(p);
    // The archive renders to the same pixels.
    const fs::path again = dir / "again.tif";
    // The archive comes from the application's form and is read back by the render command, so
    // each form must understand what the other one handles.
    RunResult q = runQorre({"render", xjb.string(), "-o", again.string(), "--quiet"});
    EXPECT_EQ(q.status, 0) << describe(q);
    TiffPage second;
    if (readTiff(again, second))
        EXPECT_EQ(second.pixels, page.pixels);
    else
        ADD_FAILURE() << "no page from the archive";
}

// Puts a file with known text where the output would go, once for -out and once for -exportjob. A
// refused run must leave its content, its modification time and the rest of the folder as they
// were.
TEST_F(ProbeQorre, DontOverwriteRefusesAndTouchesNothing)
{
    const fs::path job = example;
    for (const std::string flag : {"-out", "-exportjob"})
    {
        SCOPED_TRACE(flag);
        const fs::path target = dir / (flag == "-out" ? "exists.tif" : "exists.xjb");
        writeFile(target, "precious");
        struct stat before {};
        // The time is taken as well as the text, down to the nanosecond, to catch a run that
        // rewrites the file with the same bytes.
        stat(target.c_str(), &before);
        RunResult r = runQorre(
            {job.string(), "-mem", "64", "-cpu", "1", "-dontoverwrite", flag, target.string()});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(readFile(target), "precious");
        struct stat after {};
        stat(target.c_str(), &after);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        // No side files beside it.
        size_t files = 0;
        for (auto& e : fs::directory_iterator(dir))
            files += e.is_regular_file() ? 1 : 0;
        // The folder is shared by both passes: the first finds exists.tif alone, the second finds
        // that file and exists.xjb. A higher count means that the run left something beside its
        // target.
        EXPECT_EQ(files, flag == "-out" ? 1u : 2u);
    }
    // Without the flag the application's -out replaces the file.
    RunResult r = runQorre({job.string(), "-mem", "64", "-cpu", "1", "-out",
                            (dir / "exists.tif").string()});
    EXPECT_EQ(r.status, 0) << describe(r);
    TiffPage page;
    // The file held plain text until now, so being readable as a TIFF proves that it was replaced.
    EXPECT_TRUE(readTiff(dir / "exists.tif", page));
}

// -exportjob writes "<name>.xjb" whatever FILE's extension: -dontoverwrite refuses for that
// archive only, never for FILE itself when the run would not write it.
TEST_F(ProbeQorre, DontOverwriteLooksAtTheArchiveWritten)
{
    // The target named on the command line and the archive written from it differ in their ending
    // alone. The first run finds job.zip present and job.xjb absent, the second finds both.
    const fs::path other = dir / "job.zip", archive = dir / "job.xjb";
    writeFile(other, "precious");
    RunResult r = runQorre({example.string(), "-mem", "64", "-cpu", "1", "-dontoverwrite",
                            "-exportjob", other.string()});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readFile(other), "precious");
    EXPECT_TRUE(fs::is_regular_file(archive));
    // Now the archive it writes exists: refused, and neither file changes.
    const std::string written = readFile(archive);
    r = runQorre({example.string(), "-mem", "64", "-cpu", "1", "-dontoverwrite", "-exportjob",
                  other.string()});
    EXPECT_EQ(r.status, 1) << describe(r);
    // The message has to name the archive that blocks the run, not the file given on the command
    // line.
    EXPECT_NE(r.err.find(archive.string()), std::string::npos) << describe(r);
    EXPECT_EQ(readFile(archive), written);
    EXPECT_EQ(readFile(other), "precious");
}

// Renders the example directly and by way of an exported archive, with the application's form at
// each step, and expects the same pixels.
TEST_F(ProbeQorre, ApplicationFormOfThePlainJob)
{
    const fs::path out = dir / "app.tif";
    RunResult r =
        runQorre({example.string(), "-mem", "2048", "-cpu", "1", "-out", out.string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    TiffPage a, b;
    ASSERT_TRUE(readTiff(out, a));
    const fs::path xjb = dir / "app.xjb";
    RunResult p = runQorre({example.string(), "-mem", "2048", "-cpu", "1", "-exportjob",
                            xjb.string()});
    ASSERT_EQ(p.status, 0) << describe(p);
    const fs::path again = dir / "again.tif";
    // The memory setting is 64 here and 2048 in the first render, so the pixels must not depend on
    // it either.
    ASSERT_EQ(runQorre({xjb.string(), "-mem", "64", "-cpu", "1", "-out", again.string()}).status,
              0);
    ASSERT_TRUE(readTiff(again, b));
    EXPECT_EQ(a.pixels, b.pixels);
}

// --- interruption and progress ----------------------------------------------------------

TEST_F(ProbeQorre, SignalsMidRenderExit130AndLeaveNoTarget)
{
    for (int sig : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(sig);
        // A folder for each signal keeps what one run leaves behind out of the other's listing.
        const fs::path sub = dir / std::to_string(sig);
        fs::create_directory(sub);
        writeFile(sub / "long.xml",
                  longJob((example.parent_path() / "motif.tif").string()));
        const fs::path out = sub / "long.tif";
        auto start = std::chrono::steady_clock::now();
        // Work files go to TMPDIR: keep them in view.
        RunResult r = runQorre({"render", (sub / "long.xml").string(), "-o", out.string()}, {},
                               sig, 2000, {{"TMPDIR", sub.string()}});
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
        // The same status is expected for both signals. For SIGTERM it also proves that qorre
        // handled the signal, as being killed by it would give 143.
        EXPECT_EQ(r.status, 130) << describe(r);
        // A guard against an ignored signal, not a timing: a loaded machine is slow to start.
        EXPECT_LT(secs, 60) << "interrupt took too long";
        std::string left;
        // The job is the one file allowed to remain. A partial target or a work file would be
        // listed by name in the failure.
        for (auto& e : fs::directory_iterator(sub))
            if (e.path().filename() != "long.xml")
                left += e.path().filename().string() + " ";
        EXPECT_EQ(left, "") << "left behind after the signal";
    }
}

TEST_F(ProbeQorre, ProgressOnAPipe)
{
    const fs::path tif = dir / "p.tif";
    RunResult r = runQorre({"render", example.string(), "-o", tif.string()});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Standard error is a pipe here, not a terminal, so neither a carriage return nor an escape
    // sequence may appear in the progress text.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "terminal updates on a pipe: " << r.err;
    EXPECT_EQ(r.err.find("\x1b"), std::string::npos) << r.err;
    // One line for the one page and a final summary.
    size_t lines = 0;
    for (char c : r.err)
        lines += c == '\n' ? 1 : 0;
    // The upper limit catches progress printed as a stream of lines; one extra line is tolerated.
    EXPECT_GE(lines, 2u) << r.err;
    EXPECT_LE(lines, 3u) << r.err;
    // Progress and summary belong on standard error, so standard output stays empty.
    EXPECT_TRUE(r.out.empty()) << r.out;

    // The target exists from the first run, so this also shows that render replaces a file without
    // being told to.
    RunResult q = runQorre({"render", example.string(), "-o", tif.string(), "--quiet"});
    EXPECT_EQ(q.status, 0) << describe(q);
    EXPECT_TRUE(q.err.empty()) << q.err;
    EXPECT_TRUE(q.out.empty()) << q.out;
}

// With the leak check on, as the test runs set it, a successful run still exits 0.
TEST_F(ProbeQorre, CleanExitUnderTheLeakCheck)
{
    // The child inherits ASAN_OPTIONS from this process, so the test has a meaning only when leak
    // detection is requested there. It is skipped otherwise, as nothing would be checked.
    if (std::getenv("ASAN_OPTIONS") == nullptr ||
        std::string(std::getenv("ASAN_OPTIONS")).find("detect_leaks=1") == std::string::npos)
        GTEST_SKIP() << "leak check off";
    // fontconfig keeps a block of its configuration until exit in any run that loads fonts.
    const fs::path supp = dir / "lsan.supp";
    writeFile(supp, "leak:libfontconfig.so\n");
    const std::vector<std::pair<std::string, std::string>> lsan = {
        {"LSAN_OPTIONS", "print_suppressions=0:suppressions=" + supp.string()}};
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"render", example.string(), "-o", (dir / "l.tif").string(), "--quiet"},
             {"info", example.string()},
             {"--version"}})
    {
        SCOPED_TRACE(args[0]);
        // The last argument keeps runQorre from setting detect_leaks=0, and `lsan` passes the
        // suppression file to the child.
        RunResult r = runQorre(args, {}, 0, 0, lsan, true);
        EXPECT_EQ(r.status, 0) << describe(r);
        // The text is checked as well as the status, so a report that leaves the exit status at 0
        // is still caught.
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    }
}

}  // namespace
