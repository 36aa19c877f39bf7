// QorreTest.cpp (qorre tests)
// The program run as a subprocess: rendering the example job against rect reads and page
// information, packed jobs, the application's form, exit statuses, interruption and progress.

#include <tiffio.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include "PdfWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

struct Result
{
    int status = -1;        // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A started program with its three pipes.
class Child
{
public:
    // With holdInput the program's input stays open until Feed.
    // With a shell script, the program runs under /bin/sh -c script, as $0 with args after it.
    Child(const std::vector<std::string>& args, const std::string& input, bool holdInput = false,
          const std::string& script = "")
    {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv;
        const char* program = script.empty() ? QORRE_PROGRAM : "/bin/sh";
        if (!script.empty()) {
            argv.push_back(const_cast<char*>("sh"));
            argv.push_back(const_cast<char*>("-c"));
            argv.push_back(const_cast<char*>(script.c_str()));
        }
        argv.push_back(const_cast<char*>(QORRE_PROGRAM));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        outFd = out[0];
        errFd = err[0];
        if (holdInput) {
            inFd = in[1];
            return;
        }
        if (!input.empty()) {
            EXPECT_EQ(write(in[1], input.data(), input.size()), ssize_t(input.size()));
        }
        close(in[1]);
    }

    void Signal(int signal) { kill(pid, signal); }
    pid_t Pid() const { return pid; }

    // Writes the held input and closes it.
    void Feed(const std::string& input)
    {
        EXPECT_EQ(write(inFd, input.data(), input.size()), ssize_t(input.size()));
        close(inFd);
        inFd = -1;
    }

    // Whether the program waits in a read of its input (from /proc/PID/syscall), within a
    // minute.
    bool WaitsForInput() const
    {
        const std::string file = "/proc/" + std::to_string(pid) + "/syscall";
        for (int tries = 0; tries < 600; ++tries) {
            std::ifstream in(file);
            if (!in)
                return false;
            // "running" while it runs; otherwise the call's number and arguments.
            std::string number, fd;
            in >> number >> fd;
            if (number == "0" && fd == "0x0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Drains both pipes until the program ends.
    Result Wait()
    {
        Result r;
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        std::string* texts[2] = {&r.out, &r.err};
        int open = 2;
        char buffer[65536];
        while (open > 0) {
            if (poll(fds, 2, -1) < 0)
                break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, size_t(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

private:
    pid_t pid = -1;
    int inFd = -1;
    int outFd = -1;
    int errFd = -1;
};

Result run(const std::vector<std::string>& args, const std::string& input = "")
{
    return Child(args, input).Wait();
}

// The program run by a shell script that starts it as "$0" "$@" (with redirections, limits).
Result runIn(const std::string& script, const std::vector<std::string>& args)
{
    return Child(args, "", false, script).Wait();
}

std::string describe(const Result& r)
{
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a simple element of an information document.
std::string element(const std::string& document, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t at = document.find(open);
    if (at == std::string::npos)
        return "";
    const size_t end = document.find("</" + name + ">", at);
    return document.substr(at + open.size(), end - at - open.size());
}

struct Tiff
{
    uint32_t width = 0, height = 0;
    uint16_t bands = 0, bits = 0;
    float xres = 0, yres = 0;
    std::vector<unsigned char> samples;     // rows top to bottom, interleaved
};

// Reads a contiguous TIFF of whole-byte samples, strips or tiles.
bool readTiff(const std::string& path, Tiff& t)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.bands);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yres);
    const size_t pixel = size_t(t.bands) * t.bits / 8;
    const size_t row = pixel * t.width;
    t.samples.assign(row * t.height, 0);
    bool ok = planar == PLANARCONFIG_CONTIG && t.bits % 8 == 0;
    if (ok && TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        std::vector<unsigned char> tile(TIFFTileSize(tif));
        for (uint32_t y = 0; ok && y < t.height; y += th)
            for (uint32_t x = 0; ok && x < t.width; x += tw) {
                ok = TIFFReadTile(tif, tile.data(), x, y, 0, 0) >= 0;
                for (uint32_t r = 0; ok && r < th && y + r < t.height; ++r)
                    std::memcpy(&t.samples[(y + r) * row + x * pixel], &tile[r * tw * pixel],
                                std::min<size_t>(tw, t.width - x) * pixel);
            }
    } else {
        for (uint32_t y = 0; ok && y < t.height; ++y)
            ok = TIFFReadScanline(tif, &t.samples[y * row], y) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// Files whose name begins with the prefix, in a folder.
std::vector<std::string> filesLike(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A 72 dpi image written by libvips, sRGB or converted to another space.
void writeImage(const std::string& path, int width, int height, const char* options = "",
                VipsInterpretation space = VIPS_INTERPRETATION_sRGB)
{
    VipsImage* black = nullptr;
    VipsImage* typed = nullptr;
    ASSERT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    VipsImage* lit = nullptr;
    ASSERT_EQ(vips_linear1(black, &lit, 1.0, 90.0, "uchar", TRUE, nullptr), 0);
    ASSERT_EQ(vips_copy(lit, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr),
              0);
    VipsImage* out = nullptr;
    ASSERT_EQ(vips_colourspace(typed, &out, space, nullptr), 0) << vips_error_buffer();
    ASSERT_EQ(vips_image_write_to_file(out, (path + options).c_str(), nullptr), 0)
        << vips_error_buffer();
    g_object_unref(out);
    g_object_unref(typed);
    g_object_unref(lit);
    g_object_unref(black);
}

class QorreTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(VIPS_INIT("qorre_tests"), 0);
        base() = fs::temp_directory_path().string();
    }

    // The temporary folder as the run found it (each test points TMPDIR into its own folder).
    static std::string& base()
    {
        static std::string folder;
        return folder;
    }

    void SetUp() override
    {
        std::string pattern = base() + "/qorreTest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The program's temporary files go to a folder of the test, so that none is left.
        fs::create_directory(folder + "/tmp");
        setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
        // The engine's font registry reads a fontconfig configuration of our own.
        std::ofstream(folder + "/fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
               "<cachedir>" << folder << "/fontcache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", (folder + "/fonts.conf").c_str(), 1);
        // fontconfig keeps a block of its configuration until exit, which LeakSanitizer
        // reports in every program that loads fonts.
        std::ofstream(folder + "/lsan.supp") << "leak:libfontconfig.so\n";
        const std::string lsan = "print_suppressions=0:suppressions=" + folder + "/lsan.supp";
        setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    }

    void TearDown() override
    {
        // The engine keeps an empty private folder there; no file may stay.
        for (const auto& entry : fs::recursive_directory_iterator(folder + "/tmp"))
            EXPECT_FALSE(entry.is_regular_file()) << "work file left: " << entry.path();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    // A job of `pages` pages, each showing one image source of width x height points.
    std::string smallJob(int pages, int width = 64, int height = 48)
    {
        writeImage(path("small.v"), width, height);
        std::string layout;
        for (int p = 1; p <= pages; ++p)
            layout += "<Page Id=\"" + std::to_string(p) + "\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) +
                      "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                      "</Objects></Page>";
        return "<Job><Sources><Source Id=\"1\" URL=\"" + path("small.v") +
               "\"/></Sources><Layout>" + layout +
               "</Layout><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
               "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent></Output></Job>";
    }

    std::string folder;
};

// The rendered file against the page information and against rect of the whole page.
void expectPageMatches(const std::string& job, const std::string& tiffPath,
                       const std::string& rawPath)
{
    const Result info = run({"info", job, "--page", "0"});
    ASSERT_EQ(info.status, 0) << describe(info);
    Tiff tiff;
    ASSERT_TRUE(readTiff(tiffPath, tiff)) << tiffPath;
    EXPECT_EQ(std::to_string(tiff.width), element(info.out, "XPixels"));
    EXPECT_EQ(std::to_string(tiff.height), element(info.out, "YPixels"));
    EXPECT_NEAR(tiff.xres, std::atof(element(info.out, "XDpi").c_str()), 0.01);
    EXPECT_NEAR(tiff.yres, std::atof(element(info.out, "YDpi").c_str()), 0.01);

    const Result rect = run({"rect", job, "--page", "0", "--rect", "0,0,-1,-1", "-o", rawPath});
    ASSERT_EQ(rect.status, 0) << describe(rect);
    std::ostringstream expected;
    expected << tiff.width << ' ' << tiff.height << ' ' << tiff.bands << ' ' << tiff.bits / 8
             << '\n';
    EXPECT_EQ(rect.out, expected.str());
    const std::string raw = readFile(rawPath);
    ASSERT_EQ(raw.size(), tiff.samples.size());
    EXPECT_TRUE(std::memcmp(raw.data(), tiff.samples.data(), raw.size()) == 0)
        << "the rendered TIFF differs from rect";
}

TEST_F(QorreTest, RendersTheExampleAsPageInfoAndRectDescribeIt)
{
    const Result r = run({"render", QORRE_EXAMPLE, "-o", path("example.tif"), "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    expectPageMatches(QORRE_EXAMPLE, path("example.tif"), path("example.raw"));

    // The size its job states in a comment: 200 x 150 mm at 150 dpi.
    Tiff tiff;
    ASSERT_TRUE(readTiff(path("example.tif"), tiff));
    EXPECT_EQ(tiff.width, 1181u);
    EXPECT_EQ(tiff.height, 886u);
    EXPECT_EQ(tiff.bands, 3);
}

TEST_F(QorreTest, WriterOptionsAfterTheFileNameReachTheTiff)
{
    const Result r = run({"render", QORRE_EXAMPLE, "-o", path("tiled.tif") + ":lzw:tile,256x256",
                          "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    TIFF* tif = TIFFOpen(path("tiled.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t compression = 0;
    uint32_t tileWidth = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    EXPECT_TRUE(TIFFIsTiled(tif));
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(tileWidth, 256u);
    TIFFClose(tif);
    expectPageMatches(QORRE_EXAMPLE, path("tiled.tif"), path("tiled.raw"));
}

TEST_F(QorreTest, PackedJobRendersAsTheJobItWasMadeFrom)
{
    fs::create_directory(path("out"));
    const Result packed = run({"export", QORRE_EXAMPLE, "-o", path("out"), "--name", "example",
                               "--xjb", "--previews", "256", "--info", "--quiet"});
    ASSERT_EQ(packed.status, 0) << describe(packed);
    ASSERT_TRUE(fs::is_regular_file(path("out/example.xjb")));

    const Result fromJob = run({"render", QORRE_EXAMPLE, "-o", path("job.tif"), "--quiet"});
    const Result fromXjb =
        run({"render", path("out/example.xjb"), "-o", path("xjb.tif"), "--quiet"});
    ASSERT_EQ(fromJob.status, 0) << describe(fromJob);
    ASSERT_EQ(fromXjb.status, 0) << describe(fromXjb);
    Tiff a, b;
    ASSERT_TRUE(readTiff(path("job.tif"), a));
    ASSERT_TRUE(readTiff(path("xjb.tif"), b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.samples == b.samples) << "the packed job renders other pixels";
}

// Job names become the folder inside the archive: every name a file may have reads back, a
// colon, URL marks and non-ASCII letters included. A bare drive ("C:") is refused at export.
TEST_F(QorreTest, ArchivesOfAnyJobNameReadBack)
{
    const std::string job = write("job.xml", smallJob(1));
    fs::create_directory(path("out"));
    for (const char* name : {"a:b#c?d", "x%20 y", "\xc3\x89t\xc3\xa9:1", "file:foo"}) {
        SCOPED_TRACE(name);
        const Result packed = run({"export", job, "-o", path("out"), "--name", name, "--xjb"});
        ASSERT_EQ(packed.status, 0) << describe(packed);
        const Result info = run({"info", path("out/") + name + ".xjb"});
        EXPECT_EQ(info.status, 0) << describe(info);
        EXPECT_EQ(element(info.out, "Pages"), "1") << describe(info);
    }
    const Result r = run({"render", path("out/a:b#c?d.xjb"), "-o", path("out/page.tif"), "--quiet"});
    EXPECT_EQ(r.status, 0) << describe(r);
    Tiff page;
    EXPECT_TRUE(readTiff(path("out/page.tif"), page));
    EXPECT_EQ(page.width, 64u);
    const Result drive = run({"export", job, "-o", path("out"), "--name", "C:", "--xjb"});
    EXPECT_EQ(drive.status, 1) << describe(drive);
    EXPECT_NE(drive.err.find("116"), std::string::npos) << describe(drive);
    EXPECT_FALSE(fs::exists(path("out/C:.xjb")));
}

// Rendered into its target (0x20), a page whose target is the job's own source image reads
// the source before the file is replaced, as the other modes do.
TEST_F(QorreTest, APageIntoItsOwnSourceGivesThePage)
{
    std::string text = smallJob(1);
    text.replace(text.find(path("small.v")), path("small.v").size(), path("self.tif"));
    const std::string job = write("self.xml", text);
    writeImage(path("self.tif"), 64, 48);
    const Result ref = run({"render", job, "-o", path("ref.tif"), "--quiet"});
    ASSERT_EQ(ref.status, 0) << describe(ref);
    Tiff expected;
    ASSERT_TRUE(readTiff(path("ref.tif"), expected));
    for (const char* flags : {"0", "0x20", "0x1000000"}) {
        SCOPED_TRACE(flags);
        writeImage(path("self.tif"), 64, 48);
        const Result r =
            run({"render", job, "-o", path("self.tif"), "--quiet", "--flags", flags});
        EXPECT_EQ(r.status, 0) << describe(r);
        Tiff got;
        ASSERT_TRUE(readTiff(path("self.tif"), got));
        EXPECT_TRUE(got.samples == expected.samples);
        EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
    }
}

// A source whose header cannot be read fails the page calls with a closing line that names
// the file and the reader's reason.
TEST_F(QorreTest, AnUnreadableSourceEndsWithTheFileAndTheReason)
{
    writeImage(path("whole.tif"), 64, 48);
    // libtiff writes the directory after the pixels: half the file has none.
    const std::string bytes = readFile(path("whole.tif"));
    write("cut.tif", bytes.substr(0, bytes.size() / 2));
    std::string text = smallJob(1);
    text.replace(text.find(path("small.v")), path("small.v").size(), path("cut.tif"));
    const std::string job = write("cut.xml", text);
    const std::vector<std::vector<std::string>> commands = {
        {"rect", job, "--page", "0", "--rect", "0,0,10,10", "-o", path("cut.raw")},
        {"render", job, "--page", "0", "-o", path("cut-page.tif"), "--quiet"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        std::string last = r.err;
        while (!last.empty() && last.back() == '\n')
            last.pop_back();
        last = last.substr(last.rfind('\n') + 1);
        EXPECT_NE(last.find(path("cut.tif")), std::string::npos) << describe(r);
        EXPECT_NE(last.find("TIFF"), std::string::npos) << describe(r);
    }
}

TEST_F(QorreTest, JobFromStandardInputAndInformationOfAnImage)
{
    const Result r = run({"render", "-", "-o", path("stdin.tif"), "--quiet"}, smallJob(1));
    ASSERT_EQ(r.status, 0) << describe(r);
    Tiff tiff;
    ASSERT_TRUE(readTiff(path("stdin.tif"), tiff));
    EXPECT_EQ(tiff.width, 64u);
    EXPECT_EQ(tiff.height, 48u);

    const Result image = run({"info", "--image", path("stdin.tif")});
    ASSERT_EQ(image.status, 0) << describe(image);
    EXPECT_NE(image.out.find("64"), std::string::npos) << image.out;

    const Result job = run({"info", "-"}, smallJob(2));
    ASSERT_EQ(job.status, 0) << describe(job);
    EXPECT_EQ(element(job.out, "SourcePages"), "2");
}

// The job text the measurement application writes: CR line ends, blanks around "=", and its
// icon object, here a Lab image (the chart's patches and its output profile need transform
// kinds of their own).
std::string applicationJob(const std::string& icon)
{
    const char* lines[] = {
        "<Job>", "<Sources>", "<Source ID=\"0\" URL=\"@CIELab\"/>",
        "<Source ID=\"1\" URL=\"%ICON%\"/>", "<Source ID=\"2\" URL=\"@CIELab\"/>", "</Sources>",
        "<Layout>", "<Page Id=\"1\">", "<Objects>",
        "<Object Id = \"0\" sourceId=\"1\" top = \"8.000000 points\" left = \"0.000000 points\" "
        "width = \"64.000000 points\" height = \"64.000000 points\" >",
        "</Object>", "</Objects>", "</Page>", "</Layout>", "<Output>",
        "<ResolutionX>72.000000</ResolutionX>", "<ResolutionY>72.000000</ResolutionY>",
        "<ResolutionUnits>dpi</ResolutionUnits>", "<Space>LAB</Space>",
        "<BitsPerComponent>16</BitsPerComponent>", "</Output>", "</Job>"};
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r";
    const size_t at = text.find("%ICON%");
    return text.replace(at, 6, icon);
}

TEST_F(QorreTest, ApplicationFormWritesImageAndArchiveAndKeepsExistingFiles)
{
    writeImage(path("icon.tif"), 64, 64, "[]", VIPS_INTERPRETATION_LABS);
    const std::string job = write("chart_CIELab.xml", applicationJob(path("icon.tif")));

    const Result image = run({job, "-mem", "2048", "-cpu", "1", "-out", path("chart_CIELab.tif")});
    ASSERT_EQ(image.status, 0) << describe(image);
    Tiff tiff;
    ASSERT_TRUE(readTiff(path("chart_CIELab.tif"), tiff));
    EXPECT_EQ(tiff.bits, 16);
    EXPECT_GE(tiff.height, 72u);

    const std::string profiles = write("currentProfilesList.xml", "<Job/>");
    const Result archive = run({job, "-mem", "2048", "-cpu", "1", "-dontoverwrite", "-profilelist",
                                profiles, "-exportjob", path("chart_CIELab.xjb")});
    ASSERT_EQ(archive.status, 0) << describe(archive);
    EXPECT_TRUE(fs::is_regular_file(path("chart_CIELab.xjb")));

    // -dontoverwrite: status 1, and the existing files keep their bytes.
    const std::string before = readFile(path("chart_CIELab.tif"));
    const std::string packed = readFile(path("chart_CIELab.xjb"));
    const std::vector<std::vector<std::string>> refused = {
        {job, "-mem", "64", "-cpu", "1", "-out", path("chart_CIELab.tif"), "-dontoverwrite"},
        {job, "-mem", "64", "-cpu", "1", "-dontoverwrite", "-exportjob", path("chart_CIELab.xjb")},
    };
    for (const auto& args : refused) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(path("chart_CIELab.tif")), before);
    EXPECT_EQ(readFile(path("chart_CIELab.xjb")), packed);
}

// -exportjob with -dontoverwrite also refuses an archive that another program makes while the
// job is read and exported, and leaves that file as it is.
TEST_F(QorreTest, DontOverwriteKeepsAnArchiveMadeDuringTheExport)
{
    writeImage(path("icon.tif"), 64, 64, "[]", VIPS_INTERPRETATION_LABS);
    // The job comes from the input, after the target was found free.
    Child qorre({"-", "-mem", "2048", "-cpu", "1", "-dontoverwrite", "-exportjob",
                 path("raced.xjb")},
                "", true);
    const bool waits = qorre.WaitsForInput();
    write("raced.xjb", "OTHER");
    qorre.Feed(applicationJob(path("icon.tif")));
    const Result r = qorre.Wait();
    if (!waits)
        GTEST_SKIP() << "the program's wait for its input cannot be seen";
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("raced.xjb: File exists"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(path("raced.xjb")) == "OTHER") << "raced.xjb was replaced";
}

// -dontoverwrite refuses each page and copy file it would replace, not only the target's own
// name, and leaves none of its other files.
TEST_F(QorreTest, DontOverwriteRefusesEveryFileItWouldReplace)
{
    std::string copies = smallJob(1);
    copies.replace(copies.find("</Output>"), 0, "<Copies>2</Copies>");
    struct Case
    {
        std::string job;
        const char* target;
        const char* existing;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {smallJob(3), "mp.tif", "mp_p2.tif", {"mp_p2.tif"}},
        {copies, "cc.tif", "cc_c1.tif", {"cc_c1.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        const std::string job = write("job.xml", c.job);
        write(c.existing, "PRECIOUS");
        const Result r = run({job, "-mem", "64", "-cpu", "1", "-out", path(c.target),
                              "-dontoverwrite"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(path(c.existing) + ": File exists"), std::string::npos) << r.err;
        EXPECT_TRUE(readFile(path(c.existing)) == "PRECIOUS");
        const std::string base = std::string(c.target).substr(0, 2);
        EXPECT_EQ(filesLike(folder, base), c.left);
    }
}

TEST_F(QorreTest, UsageErrorsGiveStatusTwoWithTheUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus"},
        {"render", QORRE_EXAMPLE},                                   // no -o
        {"render", QORRE_EXAMPLE, "-o", "x.tif", "--frobnicate"},
        {"render", QORRE_EXAMPLE, "-o", "x.tif", "--page", "two"},
        {"render", QORRE_EXAMPLE, "-o", "x.tif", "--ticket", "a", "--ticket", "b", "--ticket", "c"},
        {"rect", QORRE_EXAMPLE, "--page", "0", "-o", "x.raw"},       // no --rect
        {"rect", QORRE_EXAMPLE, "--page", "0", "--rect", "1,2,3", "-o", "x.raw"},
        {"info"},
        {"info", QORRE_EXAMPLE, "--image", "x.tif"},
        {"export", QORRE_EXAMPLE, "-o", "out"},                      // no --name
        {"export", QORRE_EXAMPLE, "-o", "out", "--name", "n", "--previews", "300"},
        {QORRE_EXAMPLE, "-mem", "64", "-cpu", "1"},                 // neither -out nor -exportjob
        {QORRE_EXAMPLE, "-mem", "64", "-out", "a.tif", "-exportjob", "a.xjb"},
        {QORRE_EXAMPLE, "-mem", "lots", "-out", "a.tif"},
        {QORRE_EXAMPLE, "-mem", "64", "-out"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& a : args)
            line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_NE(r.err.find("usage: qorre render"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists("x.tif"));

    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qorre render", 0), 0u);
    EXPECT_NE(help.out.find("without one is converted first"), std::string::npos) << help.out;
    const Result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qorre 2.", 0), 0u) << version.out;
}

TEST_F(QorreTest, FailuresGiveStatusOneWithTheEnginesCodeAndText)
{
    const std::string good = write("good.xml", smallJob(1));
    std::string missingSource = smallJob(1);
    missingSource.replace(missingSource.find(path("small.v")), path("small.v").size(),
                          path("gone.v"));
    struct Case
    {
        const char* what;
        std::string job;
        std::string target;
    };
    const Case cases[] = {
        {"missing job file", path("nothing.xml"), path("a.tif")},
        {"malformed job", write("bad.xml", "<Job><Layout><Page"), path("b.tif")},
        {"missing source", write("lost.xml", missingSource), path("c.tif")},
        {"unwritable target", good, path("no/such/folder/d.tif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run({"render", c.job, "-o", c.target, "--quiet"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err.rfind("qorre: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(c.target));
    }
    // Failures the engine reports carry its code before its text.
    const Result lost = run({"render", path("lost.xml"), "-o", path("c.tif")});
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lost.err[7]))) << lost.err;
    EXPECT_EQ(filesLike(folder, "c"), std::vector<std::string>{});
}

TEST_F(QorreTest, InterruptStopsALongRenderAndLeavesNoTarget)
{
    // One page of 16000 x 16000 pixels scaled up from a small image.
    writeImage(path("seed.v"), 400, 400);
    const std::string job = write(
        "long.xml",
        "<Job><Sources><Source Id=\"1\" URL=\"" + path("seed.v") +
            "\"/></Sources><Layout><Page Id=\"1\" width=\"16000\" height=\"16000\"><Objects>"
            "<Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"><Transformations>"
            "<Scale width=\"4000%\" height=\"4000%\"/></Transformations></Object></Objects>"
            "</Page></Layout><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
            "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent></Output></Job>");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Child child({"render", job, "-o", path("long.tif")}, "");
        // The signal goes once the export has begun (its work file exists), however slowly the
        // program starts on a loaded machine.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (filesLike(folder + "/tmp", "qorTmp-").empty() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.Signal(signal);
        const Result r = child.Wait();
        EXPECT_EQ(r.status, 130) << describe(r);
        EXPECT_FALSE(fs::exists(path("long.tif")));
        EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
    }
    // Stopped while it writes, every writer says only that the run was interrupted and the
    // earlier file stays.
    for (const char* name : {"long.png", "long.jpg", "long.tif"}) {
        SCOPED_TRACE(name);
        write(name, "precious");
        Child child({"render", job, "-o", path(name)}, "");
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (filesLike(folder + "/tmp", "qorTmp-").empty() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.Signal(SIGTERM);
        const Result r = child.Wait();
        EXPECT_EQ(r.status, 130) << describe(r);
        EXPECT_EQ(r.err, "qorre: interrupted\n");
        EXPECT_EQ(readFile(path(name)), "precious");
        EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
    }
}

// A job of one page that shows `source` (a file, or any path) as object 1 at 0, 0.
std::string sourceJob(const std::string& source, int width, int height)
{
    return "<Job><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/></Objects>"
           "</Page></Layout><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<Space>RGB</Space><BitsPerComponent>8</BitsPerComponent></Output></Job>";
}

// A page of width x height points at 72 dpi that shows nothing.
std::string blankJob(long width, long height)
{
    return "<Job><Layout><Page Id=\"1\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) +
           "\"><Objects></Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
           "<ResolutionY>72</ResolutionY><Space>RGB</Space><BitsPerComponent>8"
           "</BitsPerComponent></Output></Job>";
}

// Waits until the program has begun its export (its work file exists).
void awaitWorkFile(const std::string& tmp)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (filesLike(tmp, "qorTmp-").empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(QorreTest, AnInterruptedRenderLeavesTheFilesOfOthersBesideItsTarget)
{
    const std::string job = write("long.xml", blankJob(30000, 30000));
    Child interrupted({"render", job, "-o", path("out.tif"), "--quiet"}, "");
    awaitWorkFile(folder + "/tmp");
    // Meanwhile another render finishes beside it, and a user saves a file there.
    const std::string other = write("other.xml", smallJob(1));
    const Result done = run({"render", other, "-o", path("outside_job.tif"), "--quiet"});
    ASSERT_EQ(done.status, 0) << describe(done);
    write("outline.txt", "notes");
    interrupted.Signal(SIGINT);
    const Result r = interrupted.Wait();
    EXPECT_EQ(r.status, 130) << describe(r);
    EXPECT_FALSE(fs::exists(path("out.tif")));
    EXPECT_TRUE(fs::is_regular_file(path("outside_job.tif")));
    EXPECT_EQ(readFile(path("outline.txt")), "notes");
}

TEST_F(QorreTest, APageNoDiskCanHoldIsRefusedWithBothSizes)
{
    // 4 000 000 x 4 000 000 RGB pixels: 48 TB of samples.
    const std::string job = write("huge.xml", blankJob(4000000, 4000000));
    Child child({"render", job, "-o", path("huge.tif"), "--quiet"}, "");
    // Should the page be written after all, it is stopped before it fills the disk.
    std::atomic<bool> ended{false};
    std::thread guard([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended)
            child.Signal(SIGINT);
    });
    const Result r = child.Wait();
    ended = true;
    guard.join();
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("48000000000000 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bytes free"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("huge.tif")));
}

TEST_F(QorreTest, AnInterruptStopsAPageWithoutSourcesAtOnce)
{
    // Nothing but the write itself computes this page.
    const std::string job = write("blank.xml", blankJob(40000, 40000));
    Child child({"render", job, "-o", path("blank.tif"), "--quiet"}, "");
    awaitWorkFile(folder + "/tmp");
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    const Result r = child.Wait();
    const auto waited = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(r.status, 130) << describe(r);
    EXPECT_EQ(r.err, "qorre: interrupted\n");
    // Well under the several gigabytes the page would take to write.
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(path("blank.tif")));
}

// The ids of the PostScript helpers a program started (the helper is given its parent's id
// as its first argument).
std::vector<pid_t> helpersOf(pid_t parent)
{
    std::vector<pid_t> helpers;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = readFile(entry.path().string() + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find("qorPDFps " + std::to_string(parent) + " ") != std::string::npos)
            helpers.push_back(pid_t(std::stol(name)));
    }
    return helpers;
}

// Whether a process still runs (a zombie has ended).
bool alive(pid_t pid)
{
    std::istringstream stat(readFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string id, command, state;
    stat >> id >> command >> state;
    return !state.empty() && state != "Z" && state != "X";
}

// Waits for the child's conversion helper, sends the child `signal` and waits for its end, in
// `took` from the signal. A program that waits for its conversion anyway is ended, not waited
// for.
void interruptConversion(Child& child, int signal, std::vector<pid_t>& helpers, Result& r,
                         std::chrono::steady_clock::duration& took)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((helpers = helpersOf(child.Pid())).empty() &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(helpers.empty()) << "no conversion started";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(signal);
    std::atomic<bool> ended{false};
    std::thread guard([&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended)
            child.Signal(SIGKILL);
    });
    r = child.Wait();
    ended = true;
    guard.join();
    took = std::chrono::steady_clock::now() - signalled;
}

// A conversion that never ends is stopped by the interrupt as the tiles are: its helper is
// killed, its folders go, and the program ends with its interrupt status long before the
// conversion's time limit.
TEST_F(QorreTest, AnInterruptStopsAPostScriptConversionAtOnce)
{
    const std::string job = write("endless.xml", sourceJob(write("endless.ps", "%!PS\n{} loop\n"),
                                                            100, 100));
    const struct { int signal, status; } cases[] = {
        {SIGINT, 130}, {SIGTERM, 130}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        Child child({"render", job, "-o", path("endless.tif"), "--quiet"}, "");
        std::vector<pid_t> helpers;
        Result r;
        std::chrono::steady_clock::duration took{};
        ASSERT_NO_FATAL_FAILURE(interruptConversion(child, c.signal, helpers, r, took));
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_EQ((r.out + r.err).find("cancelled"), std::string::npos) << describe(r);
        for (pid_t helper : helpers)
            EXPECT_FALSE(alive(helper)) << "helper " << helper << " left running";
        EXPECT_EQ(filesLike(folder + "/tmp", "qorPDF-"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(path("endless.tif")));
    }
}

// Image information has no job to abort: the signal stops its conversion all the same, and the
// run ends as an interrupted render does, with nothing on standard output and nothing left.
TEST_F(QorreTest, AnInterruptStopsTheConversionOfImageInformation)
{
    const std::string source = write("endless.ps", "%!PS\n{} loop\n");
    const struct { int signal, status; } cases[] = {
        {SIGINT, 130}, {SIGTERM, 130}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        Child child({"info", "--image", source}, "");
        std::vector<pid_t> helpers;
        Result r;
        std::chrono::steady_clock::duration took{};
        ASSERT_NO_FATAL_FAILURE(interruptConversion(child, c.signal, helpers, r, took));
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_LT(took, std::chrono::seconds(15));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qorre: interrupted\n");
        for (pid_t helper : helpers)
            EXPECT_FALSE(alive(helper)) << "helper " << helper << " left running";
        EXPECT_EQ(filesLike(folder + "/tmp", "qorPDF-"), std::vector<std::string>{});
    }
}

// The information of a PostScript page sized by its box is read from the comments: a source
// that would fail to convert is still described. Without a box the source is converted, and its
// failure or its page device's size is the answer.
TEST_F(QorreTest, ImageInformationOfPostScriptConvertsOnlyWithoutABox)
{
    const std::string failing = "0 0 1 setrgbcolor 0 0 50 50 rectfill\nnosuchoperator\n";
    struct Case
    {
        const char* name;
        std::string text;
        int status;
        const char* width;
        const char* height;
        const char* err;        // in standard error when the run fails
    };
    const Case cases[] = {
        {"box", "%!PS-Adobe-3.0\n%%BoundingBox: 10 10 310 210\n%%EndComments\n" + failing, 0,
         "300", "200", ""},
        {"EPS", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 120 181\n" + failing, 0, "120",
         "181", ""},
        {"fine box", "%!PS-Adobe-3.0\n%%HiResBoundingBox: 0 0 99.6 50.2\n" + failing, 0,
         "100", "50", ""},
        {"box at the end", "%!PS-Adobe-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" +
                               failing + "%%Trailer\n%%BoundingBox: 0 0 200 100\n%%EOF\n",
         0, "200", "100", ""},
        {"no box", "%!PS\n" + failing, 1, "", "", "/undefined in nosuchoperator"},
        {"damaged box", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 wide high\n" + failing, 1, "", "",
         "/undefined in nosuchoperator"},
        {"page device", "%!PS\n<< /PageSize [300 200] >> setpagedevice\nshowpage\n", 0,
         "300", "200", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"info", "--image", write("page" + std::to_string(n++) + ".ps",
                                                       c.text)});
        ASSERT_EQ(r.status, c.status) << describe(r);
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << describe(r);
            continue;
        }
        EXPECT_EQ(element(r.out, "width"), c.width) << r.out;
        EXPECT_EQ(element(r.out, "height"), c.height) << r.out;
    }
}

// What the libraries print goes to standard error: standard output holds qorre's own lines
// only, which callers parse.
TEST_F(QorreTest, StandardOutputHoldsOnlyTheProgramsOwnLines)
{
    // A source that fails after its first page: the PDF library warns as it converts it.
    const std::string source =
        write("partial.ps", "%!PS\n0 0 moveto 50 50 lineto stroke showpage\nnosuchoperator\n");
    const std::string job = write("partial.xml", sourceJob(source, 100, 100));
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"rect", job, "--page", "0", "--rect", "0,0,-1,-1", "-o", path("partial.raw")},
         "100 100 3 1\n"},
        {{"render", job, "-o", path("partial.tif"), "--quiet"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, c.out) << describe(r);
        EXPECT_NE(r.err.find("partial.ps fails after some pages"), std::string::npos)
            << describe(r);
    }
}

// An uncompressed RGB TIFF of noise with its directory at the front, cut off after 60% of its
// bytes: its header reads, its last strips do not.
void writeTruncatedTiff(const std::string& path, uint32_t width, uint32_t height)
{
    const uint32_t rowsPerStrip = 16;
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const uint32_t entries = 9;
    const uint32_t bitsAt = 8 + 2 + 12 * entries + 4;
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t countsAt = offsetsAt + 4 * strips;
    const uint32_t dataAt = countsAt + 4 * strips;
    std::string bytes("II*\0\x08\0\0\0", 8);
    auto put16 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto tag = [&](uint16_t id, uint16_t type, uint32_t count, uint32_t value) {
        put16(id);
        put16(type);
        put32(count);
        put32(value);
    };
    put16(entries);
    tag(256, 4, 1, width);
    tag(257, 4, 1, height);
    tag(258, 3, 3, bitsAt);
    tag(259, 3, 1, 1);
    tag(262, 3, 1, 2);
    tag(273, 4, strips, offsetsAt);
    tag(277, 3, 1, 3);
    tag(278, 4, 1, rowsPerStrip);
    tag(279, 4, strips, countsAt);
    put32(0);
    for (int i = 0; i < 3; ++i)
        put16(8);
    const uint32_t rowBytes = width * 3;
    for (uint32_t s = 0; s < strips; ++s)
        put32(dataAt + s * rowsPerStrip * rowBytes);
    for (uint32_t s = 0; s < strips; ++s)
        put32(std::min(rowsPerStrip, height - s * rowsPerStrip) * rowBytes);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < rowBytes * height; ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes.push_back(char(noise >> 24));
    }
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
}

// Keeps the first 60% of a file's bytes.
void truncateFile(const std::string& path)
{
    const std::string bytes = readFile(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << bytes.substr(0, bytes.size() * 6 / 10);
}

TEST_F(QorreTest, ARenderThatReadADamagedSourceFailsAndLeavesNoTarget)
{
    writeTruncatedTiff(path("cut.tif"), 1200, 900);
    writeImage(path("cut.jpg"), 1200, 900);
    truncateFile(path("cut.jpg"));
    // The PSD is one the program writes itself.
    writeImage(path("whole.v"), 1200, 900);
    const Result psd = run({"render", write("psd.xml", sourceJob(path("whole.v"), 1200, 900)),
                            "-o", path("cut.psd"), "--quiet"});
    ASSERT_EQ(psd.status, 0) << describe(psd);
    truncateFile(path("cut.psd"));
    for (const char* name : {"cut.tif", "cut.jpg", "cut.psd"}) {
        SCOPED_TRACE(name);
        const std::string job = write("damaged.xml", sourceJob(path(name), 1200, 900));
        const std::string target = path(std::string("from-") + name + ".tif");
        const Result r = run({"render", job, "-o", target, "--threads", "4", "--quiet"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("qorre: "), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(QorreTest, EachObjectLeftOutOfAPageIsOneWarningLine)
{
    fs::create_directory(path("folder"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    writeImage(path("shown.v"), 16, 16);
    struct Case
    {
        const char* id;
        std::string url;
        const char* why;
    };
    const Case cases[] = {
        {"1", path("folder"), "is a folder"},
        {"2", path("pipe"), "is not a regular file"},
    };
    std::string sources, objects;
    for (const Case& c : cases) {
        sources += "<Source Id=\"" + std::string(c.id) + "\" URL=\"" + c.url + "\"/>";
        objects += "<Object Id=\"" + std::string(c.id) + "\" SourceID=\"" + c.id +
                   "\" left=\"0\" top=\"0\"/>";
    }
    sources += "<Source Id=\"5\" URL=\"" + path("shown.v") + "\"/>";
    objects += "<Object Id=\"4\" SourceID=\"9\" left=\"0\" top=\"0\"/>"
               "<Object Id=\"5\" SourceID=\"5\" left=\"0\" top=\"0\"/>";
    const std::string job = write(
        "skips.xml", "<Job><Sources>" + sources +
                         "</Sources><Layout><Page Id=\"1\" width=\"32\" height=\"32\"><Objects>" +
                         objects +
                         "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                         "<ResolutionY>72</ResolutionY><Space>RGB</Space><BitsPerComponent>8"
                         "</BitsPerComponent></Output></Job>");
    const Result r = run({"render", job, "-o", path("skips.tif"), "--quiet"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        if (line.find("VIPS-WARNING") == std::string::npos && !line.empty())
            lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string start = "qorre: warning: object " + std::string(c.id) + " of page 1 ";
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(start, 0) == 0;
        });
        ASSERT_NE(line, lines.end()) << r.err;
        EXPECT_NE(line->find(c.url), std::string::npos) << *line;
        EXPECT_NE(line->find(c.why), std::string::npos) << *line;
    }
    EXPECT_NE(r.err.find("qorre: warning: object 4 of page 1 left out: no source has the Id 9"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_regular_file(path("skips.tif")));
}

TEST_F(QorreTest, ProgressIsOneLinePerPageAndASummaryOrNothingWhenQuiet)
{
    const std::string job = write("two.xml", smallJob(2));
    const Result r = run({"render", job, "-o", path("two.tif")});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0].rfind("qorre: page 1 of 2 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("qorre: page 2 of 2 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("qorre: wrote ", 0), 0u) << lines[2];
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_EQ(filesLike(folder, "two_p").size(), 2u);

    const Result quiet = run({"render", job, "-o", path("three.tif"), "--quiet"});
    EXPECT_EQ(quiet.status, 0) << describe(quiet);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

// The program's working folder for a scope.
class WorkingFolder
{
public:
    explicit WorkingFolder(const std::string& path) : saved(fs::current_path())
    {
        fs::current_path(path);
    }
    ~WorkingFolder() { fs::current_path(saved); }

private:
    fs::path saved;
};

// A relative target goes to the working folder, also when rendered straight into the target;
// the summary names the whole path written.
TEST_F(QorreTest, SummaryNamesTheWholePathWritten)
{
    fs::create_directory(path("jobs"));
    fs::create_directory(path("here"));
    const std::string job = write("jobs/one.xml", smallJob(1));
    const struct
    {
        const char* flags;
        const char* folder;
    } cases[] = {{"0", "here"}, {"0x20", "here"}, {"0x1000000", "here"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string name = std::string("out-") + c.flags + ".tif";
        Result r;
        {
            const WorkingFolder inside(path("here"));
            r = run({"render", "../jobs/one.xml", "-o", name, "--flags", c.flags});
        }
        ASSERT_EQ(r.status, 0) << describe(r);
        const std::string written =
            fs::canonical(path(c.folder)).string() + "/" + name;
        EXPECT_TRUE(fs::is_regular_file(written)) << written;
        EXPECT_NE(r.err.find("qorre: wrote " + written + " in "), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("jobs/out-0x20.tif")));
}

// A path with a line break in it stays inside its warning's one line.
TEST_F(QorreTest, AWarningWithALineBreakInItsPathStaysOneLine)
{
    fs::create_directory(path("two\nlines"));
    const std::string job = write(
        "broken.xml", "<Job><Sources><Source Id=\"1\" URL=\"" + path("two&#10;lines") +
                          "\"/></Sources><Layout><Page Id=\"1\" width=\"32\" height=\"32\">"
                          "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                          "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                          "<ResolutionY>72</ResolutionY><Space>RGB</Space><BitsPerComponent>8"
                          "</BitsPerComponent></Output></Job>");
    const Result r = run({"render", job, "-o", path("broken.tif"), "--quiet"});
    std::vector<std::string> warnings;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);)
        if (line.find("VIPS-WARNING") == std::string::npos && !line.empty())
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u) << r.err;
    EXPECT_EQ(warnings[0], "qorre: warning: object 1 of page 1 left out: source 1 (" +
                               path("two\\nlines") + ") is a folder")
        << r.err;
}

// The sRGB profile that libvips attaches on a transform, as a file.
void writeProfile(const std::string& path)
{
    VipsImage* black = nullptr;
    VipsImage* tagged = nullptr;
    ASSERT_EQ(vips_black(&black, 4, 4, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_icc_transform(black, &tagged, "srgb", "input_profile", "srgb", "embedded", FALSE,
                                 nullptr),
              0)
        << vips_error_buffer();
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(vips_image_get_blob(tagged, VIPS_META_ICC_NAME, &data, &size), 0);
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), long(size));
    g_object_unref(tagged);
    g_object_unref(black);
}

// A packed job unpacks into the temporary folder, whatever bytes that folder's name holds.
TEST_F(QorreTest, APackedJobOpensInATemporaryFolderNamedBeyondAscii)
{
    write("job.xml", smallJob(1));
    fs::create_directory(path("out"));
    const Result packed =
        run({"export", path("job.xml"), "-o", path("out"), "--name", "small", "--xjb", "--quiet"});
    ASSERT_EQ(packed.status, 0) << describe(packed);
    for (const std::string name : {"Bücher", "lat\xe9"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string temp = path("tmp-" + name);
        fs::create_directory(temp);
        setenv("TMPDIR", temp.c_str(), 1);
        const std::string target = path("out.tif");
        const Result r = run({"render", path("out/small.xjb"), "-o", target, "--quiet"});
        setenv("TMPDIR", path("tmp").c_str(), 1);
        ASSERT_EQ(r.status, 0) << describe(r);
        Tiff tiff;
        ASSERT_TRUE(readTiff(target, tiff));
        EXPECT_EQ(tiff.width, 64u);
        EXPECT_EQ(int(tiff.samples[0]), 90);
        fs::remove(target);
        for (const auto& entry : fs::recursive_directory_iterator(temp))
            EXPECT_FALSE(entry.is_regular_file()) << "unpacked file left: " << entry.path();
    }
}

// File names are bytes: a job in a folder whose name is UTF-8, Latin-1 or holds a control
// character finds each of its relative files there (image, nested job and its own image, font,
// profile), renders them, exports with previews, and an image there is described.
TEST_F(QorreTest, NamesInAnyEncodingNameTheirFiles)
{
    const char* font = std::getenv("QOR_RIPENGINE_FONT");
    ASSERT_NE(font, nullptr) << "the test environment names the library's font";
    const std::string output = "<Output><ResolutionX>72</ResolutionX><ResolutionY>72"
                               "</ResolutionY><Space>RGB</Space><BitsPerComponent>8"
                               "</BitsPerComponent></Output>";
    for (const std::string name : {"Bücher", "lat\xe9", "c\x01trl"}) {
        SCOPED_TRACE(testing::PrintToString(name));
        const std::string dir = path(name);
        fs::create_directories(dir + "/sub");
        writeImage(dir + "/x.v", 64, 48);
        writeImage(dir + "/sub/y.v", 32, 48);
        writeProfile(dir + "/p.icc");
        fs::copy_file(font, dir + "/font.ttf");
        std::ofstream(dir + "/sub/inner.xml")
            << "<Job><Sources><Source Id=\"1\" URL=\"y.v\"/></Sources><Layout><Page Id=\"1\" "
               "width=\"32\" height=\"48\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" "
               "top=\"0\"/></Objects></Page></Layout>"
            << output << "</Job>";
        std::ofstream(dir + "/job.xml")
            << "<Job><Sources><Source Id=\"1\" URL=\"x.v\"/><Source Id=\"2\" "
               "URL=\"sub/inner.xml\"/><Source Id=\"3\" URL=\"font.ttf\"/><Source Id=\"4\" "
               "URL=\"p.icc\"/></Sources><Layout><Page Id=\"1\" width=\"96\" height=\"48\">"
               "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"><Transformations>"
               "<AssignProfile SourceID=\"4\"/></Transformations></Object>"
               "<Object Id=\"2\" SourceID=\"2\" left=\"64\" top=\"0\"/>"
               "<Object Id=\"3\" left=\"0\" top=\"40\"><Transformations><Text value=\"A\" "
               "fontID=\"3\" fontsize=\"6\" maxwidth=\"20 points\"/></Transformations></Object>"
               "</Objects></Page></Layout>"
            << output << "</Job>";

        const std::string target = path("out.tif");
        const Result r = run({"render", dir + "/job.xml", "-o", target, "--quiet"});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err, "");
        Tiff tiff;
        ASSERT_TRUE(readTiff(target, tiff));
        ASSERT_EQ(tiff.width, 96u);
        ASSERT_EQ(tiff.height, 48u);
        const size_t row = size_t(tiff.width) * tiff.bands;
        EXPECT_EQ(int(tiff.samples[10 * row + 10 * tiff.bands]), 90) << "the job's own image";
        EXPECT_EQ(int(tiff.samples[10 * row + 80 * tiff.bands]), 90) << "the nested job's image";
        fs::remove(target);

        fs::create_directory(path("exported"));
        const Result e = run({"export", dir + "/job.xml", "-o", path("exported"), "--name", name,
                              "--previews", "128", "--quiet"});
        ASSERT_EQ(e.status, 0) << describe(e);
        EXPECT_TRUE(fs::is_regular_file(path("exported") + "/" + name + "/x.v"));
        EXPECT_TRUE(fs::is_regular_file(path("exported") + "/" + name + "/font.ttf"));
        fs::remove_all(path("exported"));

        const Result image = run({"info", "--image", dir + "/x.v"});
        ASSERT_EQ(image.status, 0) << describe(image);
        EXPECT_NE(image.out.find("<width>64</width>"), std::string::npos) << image.out;
    }
}

// A relative source name is a file name of the job's folder, brackets and all: never a VMS path
// that names another file ("scan" beside it) or none.
TEST_F(QorreTest, NamesWithBracketsAreFilesOfTheJobsFolder)
{
    const std::string dir = path("job");
    fs::create_directories(dir);
    writeImage(dir + "/decoy.v", 16, 16);
    fs::rename(dir + "/decoy.v", dir + "/scan");
    for (const std::string name : {"scan[1].v", "img[final].v", "rose [1].v", "[draft] rose.v"}) {
        SCOPED_TRACE(name);
        writeImage(dir + "/" + name, 40, 30);
        std::ofstream(dir + "/job.xml")
            << "<Job><Sources><Source Id=\"1\" URL=\"" << name << "\"/></Sources><Layout>"
               "<Page Id=\"1\" width=\"40\" height=\"30\"><Objects><Object Id=\"1\" "
               "SourceID=\"1\" left=\"0\" top=\"0\"/></Objects></Page></Layout><Output>"
               "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB</Space>"
               "<BitsPerComponent>8</BitsPerComponent></Output></Job>";
        const std::string target = path("out.tif");
        const Result r = run({"render", dir + "/job.xml", "-o", target, "--quiet"});
        ASSERT_EQ(r.status, 0) << describe(r);
        Tiff tiff;
        ASSERT_TRUE(readTiff(target, tiff));
        const size_t row = size_t(tiff.width) * tiff.bands;
        // The decoy would leave the page white right of its 16 columns.
        EXPECT_EQ(int(tiff.samples[20 * row + 30 * tiff.bands]), 90);
        fs::remove(target);
    }
}

// A file its loader refuses: the loader's own reason reaches the message, for a job's source as
// for an image described on its own, after the engine's code (and, where the reason does not
// name the file, its text).
TEST_F(QorreTest, TheLoadersReasonReachesTheMessage)
{
    // A PNG whose header claims a width of 2^31 - 1: the loader names what is wrong.
    const std::string wide = write(
        "wide.png",
        std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x7f\xff\xff\xff\x00\x00\x00\x01\x08"
                    "\x00\x00\x00\x00\x85\x5d\x6c\x01\x00\x00\x00\x0bIDATx\x9c\x63\x60\x80\x01"
                    "\x00\x00\x0a\x00\x01\x7f\x80\x74\x5e\x00\x00\x00\x00IEND\xae\x42\x60\x82",
                    68));
    const std::string job =
        write("wide.xml", "<Job><Sources><Source Id=\"1\" URL=\"" + wide +
                              "\"/></Sources><Layout><Page Id=\"1\" width=\"32\" height=\"32\">"
                              "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                              "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                              "<ResolutionY>72</ResolutionY><Space>RGB</Space><BitsPerComponent>8"
                              "</BitsPerComponent></Output></Job>");
    struct Case
    {
        std::vector<std::string> args;
        std::string start; // the engine's code (and text), then the file
    };
    const Case cases[] = {
        {{"render", job, "-o", path("wide.tif"), "--quiet"}, "qorre: 111 " + wide},
        {{"info", "--image", wide}, "qorre: 130 Not supported image format: " + wide},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1) << describe(r);
        const size_t at = r.err.find(c.start + ": png2vips: ");
        EXPECT_NE(at, std::string::npos) << describe(r);
        if (at != std::string::npos)
            EXPECT_NE(r.err.find("IHDR", at), std::string::npos) << describe(r);
    }
    EXPECT_FALSE(fs::exists(path("wide.tif")));
}

} // namespace

// A closed terminal (SIGHUP) stops a render as an interrupt does, with status 129: no work
// file stays, and a file the page replaced straight in place (0x20) comes back.
TEST_F(QorreTest, AHangUpStopsARenderAndGivesBackWhatItReplaced)
{
    const std::string job = write("long.xml", blankJob(30000, 30000));
    for (const char* flags : {"0", "0x20"}) {
        SCOPED_TRACE(flags);
        write("out.tif", "precious");
        Child child({"render", job, "-o", path("out.tif"), "--flags", flags, "--quiet"}, "");
        // The signal goes once the export has begun: its work file, or the replaced file kept
        // aside, exists.
        const std::string waitIn = std::string(flags) == "0" ? folder + "/tmp" : folder;
        awaitWorkFile(waitIn);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        child.Signal(SIGHUP);
        const Result r = child.Wait();
        EXPECT_EQ(r.status, 129) << describe(r);
        EXPECT_EQ(readFile(path("out.tif")), "precious");
        EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
        EXPECT_EQ(filesLike(folder, "out"), std::vector<std::string>{"out.tif"});
    }
}

// A target whose extension has no writer is refused before anything is rendered, naming the
// extensions written; a target without extension is written as ".tif", and the closing line
// names that file.
TEST_F(QorreTest, TargetsOfFormatsNotWrittenAreRefusedBeforeRendering)
{
    const std::string job = write("job.xml", smallJob(1));
    write("out.tif", "precious");
    for (const char* extension : {".bmp", ".gif", ".webp", ".pdf", ".txt", ".Tif"}) {
        SCOPED_TRACE(extension);
        const std::string target = path(std::string("out") + extension);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"render", job, "-o", target},
              std::vector<std::string>{job, "-mem", "64", "-cpu", "1", "-out", target}}) {
            const Result r = run(args);
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_NE(r.err.find("cannot write " + target), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(".tif, .tiff, .jpg"), std::string::npos) << r.err;
        }
        EXPECT_EQ(readFile(path("out.tif")), "precious");
        EXPECT_EQ(filesLike(folder, "out"), std::vector<std::string>{"out.tif"});
    }
    const Result plain = run({"render", job, "-o", path("plain")});
    EXPECT_EQ(plain.status, 0) << describe(plain);
    EXPECT_NE(plain.err.find("wrote " + path("plain.tif")), std::string::npos) << plain.err;
    EXPECT_EQ(filesLike(folder, "plain"), std::vector<std::string>{"plain.tif"});
}

// -dontoverwrite refuses only names the job writes: the target's own name is not one of them
// for a job of several pages.
TEST_F(QorreTest, DontOverwriteRefusesOnlyTheNamesItWrites)
{
    const std::string job = write("two.xml", smallJob(2));
    write("out.tif", "precious");
    const Result r =
        run({job, "-mem", "64", "-cpu", "1", "-out", path("out.tif"), "-dontoverwrite"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readFile(path("out.tif")), "precious");
    Tiff tiff;
    EXPECT_TRUE(readTiff(path("out_p1.tif"), tiff));
    EXPECT_TRUE(readTiff(path("out_p2.tif"), tiff));
    const Result again = run({"render", job, "-o", path("out.tif"), "--quiet"});
    EXPECT_EQ(again.status, 0) << describe(again);
    const Result refused =
        run({job, "-mem", "64", "-cpu", "1", "-out", path("out.tif"), "-dontoverwrite"});
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_NE(refused.err.find(path("out_p1.tif") + ": File exists"), std::string::npos)
        << refused.err;
}

// A signal the run inherits as ignored (nohup, trap '' HUP) stays ignored: the render goes on
// through it, and the next signal it handles stops it with that signal's status.
TEST_F(QorreTest, SignalsInheritedAsIgnoredStayIgnored)
{
    const std::string job = write("long.xml", blankJob(30000, 30000));
    const struct { int ignored, then, status; } cases[] = {
        {SIGHUP, SIGTERM, 130}, {SIGINT, SIGHUP, 129}, {SIGTERM, SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ignored);
        struct sigaction ignore = {}, previous = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(sigaction(c.ignored, &ignore, &previous), 0);
        Child child({"render", job, "-o", path("out.tif"), "--quiet"}, "");
        sigaction(c.ignored, &previous, nullptr);
        awaitWorkFile(folder + "/tmp");
        child.Signal(c.ignored);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(alive(child.Pid()));
        child.Signal(c.then);
        const Result r = child.Wait();
        EXPECT_EQ(r.status, c.status) << describe(r);
        // Nothing but the interrupt is told: not the errors of the pipeline it stopped.
        EXPECT_EQ(r.err, "qorre: interrupted\n");
        EXPECT_FALSE(fs::exists(path("out.tif")));
    }
}

// Never-replacing runs at once on one target: each closing line names the file that holds the
// page of its own run (each job has its own page width), as the engine reports it placed.
TEST_F(QorreTest, ClosingLinesOfRunsAtOnceNameTheirOwnFiles)
{
    constexpr int kRuns = 6;
    std::vector<std::string> jobs;
    for (int n = 0; n < kRuns; ++n)
        jobs.push_back(write("job" + std::to_string(n) + ".xml", blankJob(40 + n, 30)));
    for (const char* flags : {"0x2000000", "0x2000020"}) {
        SCOPED_TRACE(flags);
        std::vector<std::unique_ptr<Child>> children;
        for (int n = 0; n < kRuns; ++n)
            children.push_back(std::make_unique<Child>(
                std::vector<std::string>{"render", jobs[size_t(n)], "-o", path("out.tif"),
                                         "--flags", flags},
                ""));
        std::vector<std::string> named;
        for (int n = 0; n < kRuns; ++n) {
            const Result r = children[size_t(n)]->Wait();
            ASSERT_EQ(r.status, 0) << describe(r);
            const size_t at = r.err.find("qorre: wrote ");
            ASSERT_NE(at, std::string::npos) << r.err;
            const size_t from = at + std::strlen("qorre: wrote ");
            const std::string file = r.err.substr(from, r.err.find(" in ", from) - from);
            Tiff tiff;
            ASSERT_TRUE(readTiff(file, tiff)) << file;
            EXPECT_EQ(tiff.width, uint32_t(40 + n)) << file;
            named.push_back(file);
        }
        std::sort(named.begin(), named.end());
        EXPECT_EQ(std::unique(named.begin(), named.end()), named.end());
        EXPECT_EQ(filesLike(folder, "out").size(), size_t(kRuns));
        for (const std::string& name : filesLike(folder, "out"))
            fs::remove(path(name));
    }
}

// Runs in place and plain runs at once on one file: a run whose page another run replaced
// meanwhile fails and keeps the file it had set aside; every such file is named where it is
// kept and stays marked, so that a later run names it too.
TEST_F(QorreTest, FilesKeptByRunsInDifferentModesAtOnceAreNamed)
{
    const std::string job = write("page.xml", blankJob(1500, 1500));
    write("out.tif", "precious");
    std::vector<std::unique_ptr<Child>> runs;
    for (int round = 0; round < 3; ++round)
        for (const char* flags : {"0x20", "0"})
            runs.push_back(std::make_unique<Child>(
                std::vector<std::string>{"render", job, "-o", path("out.tif"), "--flags", flags,
                                         "--quiet"},
                ""));
    std::string told;
    for (auto& run : runs) {
        const Result r = run->Wait();
        EXPECT_TRUE(r.status == 0 || r.status == 1) << describe(r);
        told += r.err;
    }
    const Result next = run({"render", job, "-o", path("next.tif"), "--quiet"});
    EXPECT_EQ(next.status, 0) << describe(next);
    for (const std::string& name : filesLike(folder, "qorTmp-")) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".old") != 0)
            continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_directory(path(name.substr(0, name.size() - 4))));
        EXPECT_NE(told.find("kept as " + path(name)), std::string::npos) << told;
        EXPECT_NE(next.err.find("qorre: warning: " + path(name) + ": an earlier file is kept"),
                  std::string::npos)
            << next.err;
    }
}

// What a run killed outright (SIGKILL) leaves is dealt with by the next run: the earlier file a
// run writing into place kept aside is named in a warning and stays; the work folder a plain
// run left in the temporary folder is removed.
TEST_F(QorreTest, TheNextRunDealsWithWhatAKilledRunLeft)
{
    const std::string job = write("long.xml", blankJob(30000, 30000));
    const std::string small = write("small.xml", smallJob(1));
    for (const char* flags : {"0x20", "0"}) {
        SCOPED_TRACE(flags);
        write("out.tif", "precious");
        Child killed({"render", job, "-o", path("out.tif"), "--flags", flags, "--quiet"}, "");
        const bool inPlace = std::string(flags) == "0x20";
        awaitWorkFile(inPlace ? folder : folder + "/tmp");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait().status, 128 + SIGKILL);
        const Result next = run({"render", small, "-o", path("next.tif"), "--quiet"});
        EXPECT_EQ(next.status, 0) << describe(next);
        if (inPlace) {
            // The file kept aside, and the marker that shows it a dead run's of ours.
            std::vector<std::string> kept = filesLike(folder, "qorTmp-");
            std::sort(kept.begin(), kept.end());
            ASSERT_EQ(kept.size(), 2u);
            EXPECT_EQ(kept[1], kept[0] + ".old");
            EXPECT_EQ(readFile(path(kept[1])), "precious");
            EXPECT_NE(next.err.find("qorre: warning: " + path(kept[1]) +
                                    ": an earlier file is kept there by a run that has "
                                    "ended"),
                      std::string::npos)
                << next.err;
            // Once the user has taken the file, the marker goes with the next run.
            fs::remove(path(kept[1]));
            const Result after = run({"render", small, "-o", path("next.tif"), "--quiet"});
            EXPECT_EQ(after.status, 0) << describe(after);
            EXPECT_EQ(after.err.find("warning"), std::string::npos) << after.err;
            EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
        }
        else {
            EXPECT_EQ(filesLike(folder + "/tmp", "qorTmp-"), std::vector<std::string>{});
            EXPECT_EQ(readFile(path("out.tif")), "precious");
        }
        fs::remove(path("out.tif"));
        fs::remove(path("next.tif"));
    }
}

// A device node of the test's own, a twin of the machine's /dev/null or /dev/full (made only
// where the test may make nodes: as root); "" elsewhere. No test ever writes at the machine's.
std::string deviceNode(const std::string& path, unsigned minor)
{
    if (geteuid() != 0 || mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        return "";
    return path;
}

bool isCharacterDevice(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A failed rect leaves what was at its target as it was: over a file, the bytes are written
// into a new file beside it, which goes when the write fails (here a file size limit, as a
// full volume refuses), and nothing of the run is left in the folder.
TEST_F(QorreTest, AFailedRectLeavesTheFileAtItsTarget)
{
    const std::string job = write("small.xml", smallJob(1));
    write("out.raw", "precious");
    const Result r = runIn("ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$@\"",
                           {"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o",
                            path("out.raw")});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("qorre: cannot write " + path("out.raw") + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(path("out.raw")), "precious");
    EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});

    // Whole, it takes the target's place; a link at the target is written through.
    fs::create_symlink("out.raw", path("link.raw"));
    const Result done =
        run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", path("link.raw")});
    ASSERT_EQ(done.status, 0) << describe(done);
    EXPECT_EQ(done.out, "64 48 3 1\n");
    EXPECT_TRUE(fs::is_symlink(path("link.raw")));
    EXPECT_EQ(readFile(path("out.raw")).size(), 64u * 48 * 3);
    EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
}

// Replacing another user's earlier folder export in a shared folder: what this user may not
// remove of it stays beside the new export under a kept name, which the run names in a warning
// and keeps marked, so that later runs name it too. Needs root, to act as two users.
TEST_F(QorreTest, AnEarlierExportThatCannotBeRemovedIsKeptAndNamed)
{
    if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    const std::string job = write("small.xml", smallJob(1));
    // The run as "nobody" reads the job and writes its work files and log where it may.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    fs::permissions(path("tmp"), fs::perms::all);
    fs::create_directories(path("home"));
    fs::permissions(path("home"), fs::perms::all);
    fs::create_directories(path("shared/N"));
    fs::permissions(path("shared"), fs::perms::all);
    write("shared/N/earlier.txt", "another user's export");
    const std::string asNobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups "
                                 "env HOME='" + path("home") + "' XDG_STATE_HOME='" +
                                 path("home") + "' \"$0\" \"$@\"";
    const Result r = runIn(asNobody, {"export", job, "-o", path("shared"), "--name", "N"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(fs::exists(path("shared/N/N.xml")));
    EXPECT_FALSE(fs::exists(path("shared/N/earlier.txt")));
    std::vector<std::string> kept = filesLike(path("shared"), "qorTmp-");
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1], kept[0] + ".old");
    EXPECT_EQ(readFile(path("shared/" + kept[1] + "/earlier.txt")), "another user's export");
    EXPECT_NE(r.err.find("qorre: warning: " + path("shared/" + kept[1]) +
                         ": the earlier export could not be removed"),
              std::string::npos)
        << r.err;

    // A later run names it, and leaves it.
    const Result next = run({"export", job, "-o", path("shared"), "--name", "M"});
    ASSERT_EQ(next.status, 0) << describe(next);
    EXPECT_NE(next.err.find("qorre: warning: " + path("shared/" + kept[1]) +
                            ": an earlier export is kept there"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(readFile(path("shared/" + kept[1] + "/earlier.txt")), "another user's export");
}

// A job file that is not there or cannot be read is named as such, once, not as XML that does
// not parse.
TEST_F(QorreTest, AJobFileThatCannotBeReadIsNamedWithItsReason)
{
    fs::create_directory(path("folder.xml"));
    const struct
    {
        std::string job, message;
    } cases[] = {
        {path("gone.xml"), "qorre: 128 File not found: " + path("gone.xml") + "\n"},
        {path("gone/job.xjb"), "qorre: 128 File not found: " + path("gone/job.xjb") + "\n"},
        {path("folder.xml"),
         "qorre: 129 Can't open file. Maybe it's corrupted.: " + path("folder.xml") +
             ": Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const Result r = run({"render", c.job, "-o", path("out.tif")});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(path("out.tif")));
    }

    // Bare names of the current folder, a folder of it and a FIFO (never waited on), are
    // named as what they are, not read as job text.
    fs::create_directory(path("jb"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const struct
    {
        std::string job, message;
    } bare[] = {
        {".", "qorre: 129 Can't open file. Maybe it's corrupted.: .: Is a directory\n"},
        {"jb", "qorre: 129 Can't open file. Maybe it's corrupted.: jb: Is a directory\n"},
        {"fifo", "qorre: 129 Can't open file. Maybe it's corrupted.: fifo: not a regular file\n"},
    };
    for (const auto& c : bare) {
        SCOPED_TRACE(c.job);
        const Result r = runIn("cd '" + folder + "' && exec \"$0\" \"$@\"",
                               {"render", c.job, "-o", "out.tif"});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(path("out.tif")));
    }
}

// A file size limit (ulimit -f) fails the write: the run says so, naming the target and the
// reason, and leaves the user's earlier file at its name and nothing of its own, in every mode.
TEST_F(QorreTest, AFileSizeLimitFailsTheRunAndKeepsTheEarlierFile)
{
    const std::string job = write("small.xml", smallJob(1));
    struct Case
    {
        const char* name;
        const char* limit;  // in blocks of 1 KiB; 0 fails the first write, a header's too
        std::vector<std::string> args;
        std::string file;
    };
    const std::string pyramid = path("out.tif") + ":none:tile,16x16:pyramid";
    const Case cases[] = {
        {"render", "4", {"render", job, "-o", path("out.tif")}, "out.tif"},
        {"in place", "4", {"render", job, "-o", path("out.tif"), "--flags", "0x20"}, "out.tif"},
        {"rect", "4", {"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", path("out.tif")},
         "out.tif"},
        {"render, no byte", "0", {"render", job, "-o", path("out.tif")}, "out.tif"},
        {"in place, no byte", "0", {"render", job, "-o", path("out.tif"), "--flags", "0x20"},
         "out.tif"},
        {"pyramid", "4", {"render", job, "-o", pyramid}, "out.tif"},
        {"pyramid, no byte", "0", {"render", job, "-o", pyramid}, "out.tif"},
        {"pyramid in place, no byte", "0", {"render", job, "-o", pyramid, "--flags", "0x20"},
         "out.tif"},
        {"jpeg, no byte", "0", {"render", job, "-o", path("out.jpg")}, "out.jpg"},
        {"png, no byte", "0", {"render", job, "-o", path("out.png")}, "out.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.file, "precious");
        const Result r =
            runIn(std::string("ulimit -f ") + c.limit + "; exec \"$0\" \"$@\"", c.args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(" " + path(c.file) + ": File too large\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("qorVips-"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path(c.file)), "precious");
        EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
        EXPECT_EQ(filesLike(path("tmp"), "qor"), std::vector<std::string>{});
        // Nothing is left for the next run to warn about.
        const Result next = run({"render", job, "-o", path("next.tif"), "--quiet"});
        EXPECT_EQ(next.status, 0) << describe(next);
        EXPECT_EQ(next.err, "");
    }
}

// A job export that fails under a file size limit while it is built in the temporary folder
// names the file there, the reason and the export it was made for; the earlier export stays.
TEST_F(QorreTest, AnExportUnderAFileSizeLimitNamesItsTargetAndTheReason)
{
    // Large enough for a preview past the limit.
    const std::string job = write("wide.xml", smallJob(1, 1600, 1200));
    fs::create_directories(path("out/N"));
    write("out/N/earlier.txt", "precious");
    write("out/N.xjb", "precious");
    // Under about twice the largest part (found for this job), every part is still copied in
    // and the archive holding them all is not.
    const std::vector<std::string> parts = {"export", job, "-o", path("parts"), "--name", "N",
                                            "--previews", "1024"};
    fs::create_directories(path("parts"));
    const Result unlimited = run(parts);
    ASSERT_EQ(unlimited.status, 0) << describe(unlimited);
    uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path("parts/N")))
        if (entry.is_regular_file())
            largest = std::max(largest, entry.file_size());
    const std::string justAbove = std::to_string((2 * largest + 1023) / 1024 + 8);
    struct Case
    {
        const char* name;
        std::string limit;
        std::vector<std::string> args;
        std::string target;
        std::string last;  // the run's last line, when it is known
    };
    const Case cases[] = {
        {"folder", "0", {"export", job, "-o", path("out"), "--name", "N"}, path("out/N"), ""},
        {"archive", "0", {"export", job, "-o", path("out"), "--name", "N", "--xjb"},
         path("out/N.xjb"), ""},
        {"previews", "4", {"export", job, "-o", path("out"), "--name", "N", "--previews", "1024"},
         path("out/N"), ""},
        {"archive past its parts", justAbove,
         {"export", job, "-o", path("out"), "--name", "N", "--xjb", "--previews", "1024"},
         path("out/N.xjb"),
         "Export job create XJB error. " + path("out/N.xjb") + ": File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r =
            runIn(std::string("ulimit -f ") + c.limit + "; exec \"$0\" \"$@\"", c.args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(": File too large (made there first for the export " + c.target +
                             ")\n"),
                  std::string::npos)
            << r.err;
        if (!c.last.empty()) {
            ASSERT_GE(r.err.size(), c.last.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - c.last.size()), c.last) << r.err;
        }
        EXPECT_NE(r.err.find(path("tmp/qorTmp-")), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("out/N/earlier.txt")), "precious");
        EXPECT_EQ(readFile(path("out/N.xjb")), "precious");
        EXPECT_EQ(filesLike(path("out"), "qorTmp-"), std::vector<std::string>{});
        EXPECT_EQ(filesLike(path("tmp"), "qorTmp-"), std::vector<std::string>{});
    }
}

// A rect killed while it writes leaves its folder beside the target; the next rect there
// removes it, as a render does, and keeps what is not a dead run's.
TEST_F(QorreTest, ARectRemovesWhatKilledRunsLeftBesideItsTarget)
{
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot trace a child here";
    const std::string job = write("small.xml", smallJob(1));
    // Killed as it flushes the whole file, before the file is put in place.
    const Result killed = runIn("exec strace -f -qq -o /dev/null -e trace=fsync "
                                "-e inject=fsync:signal=KILL:when=1 \"$0\" \"$@\"",
                                {"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o",
                                 path("out.raw")});
    EXPECT_EQ(killed.status, 128 + SIGKILL) << describe(killed);
    ASSERT_EQ(filesLike(folder, "qorTmp-").size(), 1u);
    fs::create_directory(path("qorTmp-mine"));
    write("qorTmp-mine/notes.txt", "mine");
    write("qorTmp-x.old", "mine too");
    // A file a killed run kept aside keeps the marker that names it a dead run's.
    fs::create_directory(path("qorTmp-Kept01"));
    write("qorTmp-Kept01/run.lock", "");
    write("qorTmp-Kept01.old", "an earlier page");
    const Result next =
        run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", path("out.raw")});
    ASSERT_EQ(next.status, 0) << describe(next);
    std::vector<std::string> left = filesLike(folder, "qorTmp-");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"qorTmp-Kept01", "qorTmp-Kept01.old", "qorTmp-mine",
                                              "qorTmp-x.old"}));
    EXPECT_EQ(readFile(path("qorTmp-mine/notes.txt")), "mine");
    EXPECT_EQ(readFile(path("out.raw")).size(), 64u * 48 * 3);
}

// A rect removes the work folders that killed runs left in the temporary folder, as every
// export does, and leaves a user's own folder there alone.
TEST_F(QorreTest, ARectRemovesWhatKilledRunsLeftInTheTemporaryFolder)
{
    const std::string job = write("small.xml", smallJob(1));
    const std::string large = write("long.xml", blankJob(30000, 30000));
    Child killed({"render", large, "-o", path("page.tif"), "--quiet"}, "");
    awaitWorkFile(path("tmp"));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait().status, 128 + SIGKILL);
    ASSERT_FALSE(filesLike(path("tmp"), "qorTmp-").empty());
    fs::create_directory(path("tmp/qorTmp-mine"));
    write("tmp/qorTmp-mine/notes.txt", "mine");
    const Result next =
        run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", path("out.raw")});
    ASSERT_EQ(next.status, 0) << describe(next);
    EXPECT_EQ(filesLike(path("tmp"), "qorTmp-"), std::vector<std::string>{"qorTmp-mine"});
    EXPECT_EQ(readFile(path("tmp/qorTmp-mine/notes.txt")), "mine");
    fs::remove_all(path("tmp/qorTmp-mine"));
}

// Beside a rect's target, what is not proved a dead run's is never opened in a way that waits,
// removed or named: a user's folders that hold a FIFO under the lock file's name stay as they
// are and the rect finishes (killed after a minute, should it wait). An earlier export a dead
// run kept aside gets its name back, as an export's clean-up gives it.
TEST_F(QorreTest, ARectTakesOnlyDeadRunsLeftoversAndNeverWaitsOnAUsersFile)
{
    const std::string job = write("small.xml", smallJob(1));
    for (const char* name : {"qorTmp-fifo", "qorTmp-Fifo01"}) {
        fs::create_directory(path(name));
        ASSERT_EQ(mkfifo(path(std::string(name) + "/run.lock").c_str(), 0666), 0);
    }
    // A folder export killed with its new copy made and the earlier one set aside.
    fs::create_directories(path("qorTmp-Dead03/job/X"));
    write("qorTmp-Dead03/run.lock", "X");
    write("qorTmp-Dead03/job/X/page1.tif", "the new copy");
    fs::create_directories(path("qorTmp-Dead03.old"));
    write("qorTmp-Dead03.old/X.xml", "an earlier export");
    const Result r = runIn("exec timeout -s KILL 60 \"$0\" \"$@\"",
                           {"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o",
                            path("out.raw")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(readFile(path("out.raw")).size(), 64u * 48 * 3);
    for (const char* name : {"qorTmp-fifo", "qorTmp-Fifo01"}) {
        EXPECT_EQ(fs::status(path(std::string(name) + "/run.lock")).type(), fs::file_type::fifo);
        EXPECT_EQ(r.err.find(name), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(path("X/X.xml")), "an earlier export");
    EXPECT_FALSE(fs::exists(path("X/page1.tif")));
    std::vector<std::string> left = filesLike(folder, "qorTmp-");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"qorTmp-Fifo01", "qorTmp-fifo"}));
}

// Targets that are neither files nor folders (a FIFO, a device node, a link to one) are never
// removed or replaced: rect writes into them as a shell redirection does, a render refuses them
// before rendering, naming them.
TEST_F(QorreTest, TargetsThatAreNotFilesAreWrittenIntoOrRefusedNeverReplaced)
{
    const std::string job = write("small.xml", smallJob(1));
    ASSERT_EQ(mkfifo(path("pipe.raw").c_str(), 0666), 0);
    fs::create_symlink("pipe.raw", path("linked.raw"));
    for (const char* name : {"pipe.raw", "linked.raw"}) {
        SCOPED_TRACE(name);
        std::string read;
        std::thread reader([&] { read = readFile(path("pipe.raw")); });
        const Result r =
            run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", path(name)});
        reader.join();
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(read.size(), 64u * 48 * 3);
        EXPECT_EQ(fs::status(path(name)).type(), fs::file_type::fifo);
    }
    const std::string null = deviceNode(path("null.raw"), 3);
    const std::string full = deviceNode(path("full.raw"), 7);
    if (!full.empty()) {
        const Result r = run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", full});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("cannot write " + full + ": No space left on device"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(isCharacterDevice(full));
    }
    if (!null.empty()) {
        const Result r = run({"rect", job, "--page", "0", "--rect", "0,0,64,48", "-o", null});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(isCharacterDevice(null));
        fs::create_symlink("null.raw", path("null.tif"));
    }
    std::vector<std::string> targets = {"pipe.tif", "linked.tif"};
    ASSERT_EQ(mkfifo(path("pipe.tif").c_str(), 0666), 0);
    fs::create_symlink("pipe.tif", path("linked.tif"));
    if (!null.empty())
        targets.push_back("null.tif");
    for (const std::string& name : targets)
        for (const char* flags : {"0", "0x20"}) {
            SCOPED_TRACE(name + " " + flags);
            const Result r = run({"render", job, "-o", path(name), "--flags", flags, "--quiet"});
            EXPECT_EQ(r.status, 1) << describe(r);
            EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
            struct stat st;
            ASSERT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
    // A job export, as a folder or an archive, refuses a FIFO at its name as well.
    ASSERT_EQ(mkfifo(path("job").c_str(), 0666), 0);
    ASSERT_EQ(mkfifo(path("job.xjb").c_str(), 0666), 0);
    for (const bool xjb : {false, true}) {
        SCOPED_TRACE(xjb);
        std::vector<std::string> args = {"export", job, "-o", folder, "--name", "job", "--quiet"};
        if (xjb)
            args.push_back("--xjb");
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find(path(xjb ? "job.xjb" : "job") + " is not a regular file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(fs::status(path(xjb ? "job.xjb" : "job")).type(), fs::file_type::fifo);
    }
    EXPECT_EQ(filesLike(folder, "qorTmp-"), std::vector<std::string>{});
}

// Started with its standard streams closed, the program still renders: the descriptors it
// opens never take their numbers.
TEST_F(QorreTest, ClosedStandardStreamsLeadNowhere)
{
    const std::string job = write("small.xml", smallJob(1));
    const Result r = runIn("exec \"$0\" \"$@\" <&- >&- 2>&-",
                           {"render", job, "-o", path("out.tif")});
    EXPECT_EQ(r.status, 0) << describe(r);
    Tiff tiff;
    EXPECT_TRUE(readTiff(path("out.tif"), tiff));
    const Result failed = runIn("exec \"$0\" \"$@\" >&- 2>&-",
                                {"render", path("missing.xml"), "-o", path("other.tif")});
    EXPECT_EQ(failed.status, 1) << describe(failed);
}

// A write error on standard output fails the run with a message, as cat reports it; a reader
// that closed the pipe ends the run quietly. Either way a rect's file is not put in place.
TEST_F(QorreTest, WriteErrorsOnStandardOutputFailTheRun)
{
    const std::string job = write("small.xml", smallJob(1));
    writeImage(path("image.tif"), 8, 8);
    const std::vector<std::vector<std::string>> commands = {
        {"info", job},
        {"info", "--image", path("image.tif")},
        {"rect", job, "--page", "0", "--rect", "0,0,8,8", "-o", path("out.raw")},
        {"--help"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command.back());
        fs::remove(path("out.raw"));
        const Result full = runIn("exec \"$0\" \"$@\" >/dev/full", command);
        EXPECT_EQ(full.status, 1) << describe(full);
        EXPECT_NE(full.err.find("qorre: write error: No space left on device"),
                  std::string::npos)
            << full.err;
        EXPECT_FALSE(fs::exists(path("out.raw")));
        // The reader is gone before anything is written.
        write("out.raw", "mine");
        const Result closed = runIn("\"$0\" \"$@\" | true", command);
        EXPECT_EQ(closed.err, "") << describe(closed);
        EXPECT_EQ(readFile(path("out.raw")), "mine");
        EXPECT_TRUE(filesLike(folder, "qorTmp-").empty());
    }
}

namespace
{

// A job of one page of width x height points that shows page `index` of `source`, with the
// output space given.
std::string pageJob(const std::string& source, int index, int width = 72, int height = 72,
                    const std::string& space = "RGB")
{
    return "<Job><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" index=\"" +
           std::to_string(index) + "\"/></Objects></Page></Layout><Output><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY><Space>" + space +
           "</Space><BitsPerComponent>8</BitsPerComponent></Output></Job>";
}

// A PDF of `pages` pages of 72 x 72 points, each filled with one colour.
std::string pdfOfPages(int pages)
{
    std::string kids;
    for (int p = 0; p < pages; ++p)
        kids += std::to_string(3 + 2 * p) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
    for (int p = 0; p < pages; ++p) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents " +
                          std::to_string(4 + 2 * p) + " 0 R >>");
        objects.push_back(pdfwriter::stream("", p % 2 ? "1 0 0 rg 0 0 72 72 re f"
                                                      : "0 0 1 rg 0 0 72 72 re f"));
    }
    return pdfwriter::pdfFile(objects);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// A PDF or PostScript source its library refuses fails the run with one line, naming the file
// and the reason, after the engine's code; the library prints nothing of its own.
TEST_F(QorreTest, ARefusedPdfOrPostScriptSourceIsOneLineNamingTheFileAndTheReason)
{
    const std::string two = write("two.pdf", pdfOfPages(2));
    const std::string empty = write(
        "empty.pdf", pdfwriter::pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
    const std::string broken = write("broken.ps", "%!PS\nnosuchoperator\n");
    const std::string twoPs = write(
        "two.ps", "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\n%%Pages: 2\n%%EndComments\n"
                  "0 0 1 setrgbcolor 0 0 72 72 rectfill showpage\n"
                  "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage\n");
    const std::string pjl = write(
        "pjl.ps", "\x1b%-12345X@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                  "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 72 72\nnosuchoperator\n");
    const std::string eps = write(
        "broken.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\nnosuchoperator\n");
    // DOS EPS files of 600 bytes whose header puts the PostScript section (at 30) elsewhere.
    const std::string figure =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 72 72\n0 0 72 72 rectfill\n";
    auto dosEps = [&](const std::string& name, uint32_t start, uint32_t length) {
        std::string bytes = "\xC5\xD0\xD3\xC6";
        for (uint32_t v : {start, length, 0u, 0u, 0u, 0u})
            for (int i = 0; i < 4; ++i)
                bytes += char((v >> (8 * i)) & 0xFF);
        bytes += "\xFF\xFF" + figure;
        return write(name, bytes + std::string(600 - bytes.size(), ' '));
    };
    const std::string farEps = dosEps("far.eps", 1000000000u, uint32_t(figure.size()));
    const std::string cutEps = dosEps("cut.eps", 30, 5000);
    const std::string pages2 = "the document has 2 pages (indexes 0 to 1)";
    const std::string undefined = "Ghostscript error /undefined in nosuchoperator";
    struct Case
    {
        const char* what;
        std::string source;
        int index;
        std::string reason;
        bool rect;      // also read as a rectangle
        bool image = false;     // also described by info --image
    };
    const Case cases[] = {
        {"PDF page past the last", two, 2, "the page at index 2 does not exist: " + pages2,
         true},
        {"PDF page below the first", two, -1, "the page index -1 is not valid: " + pages2, false},
        {"PDF without pages", empty, 0, "no page of its page tree loads", false},
        {"PostScript that does not convert", broken, 0, undefined, true},
        {"EPS that does not convert", eps, 0, undefined, false},
        {"PostScript behind a printer-job header", pjl, 0, undefined, false},
        {"PostScript page past the last", twoPs, 2,
         "the page at index 2 does not exist: " + pages2, false},
        {"PostScript page below the first", twoPs, -1,
         "the page index -1 is not valid: " + pages2, false},
        {"DOS EPS section past the end", farEps, 0,
         "the file is damaged: its DOS EPS header places the PostScript section at bytes "
         "1000000000 to " + std::to_string(1000000000u + figure.size()) +
             ", outside the file's 600 bytes", false, true},
        {"DOS EPS section cut by the end", cutEps, 0,
         "the file is damaged: its DOS EPS header places the PostScript section at bytes 30 "
         "to 5030, outside the file's 600 bytes", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string job = write("job.xml", pageJob(c.source, c.index));
        std::vector<std::vector<std::string>> commands = {
            {"render", job, "-o", path("out.tif"), "--quiet"}};
        if (c.rect)
            commands.push_back({"rect", job, "--page", "0", "--rect", "0,0,8,8", "-o",
                                path("out.raw")});
        if (c.image)
            commands.push_back({"info", "--image", c.source});
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args[0]);
            const Result r = run(args);
            EXPECT_EQ(r.status, 1) << describe(r);
            const std::vector<std::string> lines = linesOf(r.err);
            ASSERT_EQ(lines.size(), 1u) << describe(r);
            EXPECT_EQ(lines[0].rfind("qorre: 1", 0), 0u) << lines[0];
            const size_t file = lines[0].find(c.source + ": ");
            EXPECT_NE(file, std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(c.reason, file), std::string::npos) << lines[0];
            EXPECT_EQ(lines[0].find("ID not valid"), std::string::npos) << lines[0];
            EXPECT_FALSE(fs::exists(path("out.tif")));
            EXPECT_FALSE(fs::exists(path("out.raw")));
        }
    }
}

// A damaged PDF (cross-reference table gone, an object cut short) that the interpreter repairs
// renders as the whole file does, with at most one warning line that names the file.
TEST_F(QorreTest, ARepairedPdfRendersWithOneWarningNamingTheFile)
{
    const std::string whole = pdfOfPages(3);
    std::string noTable = whole;
    noTable.replace(noTable.find("xref"), 4, "junk");
    std::string cut = whole;
    cut.replace(cut.find("endobj\n4 0 obj"), 6, "");
    const std::string wholeJob = write("whole-job.xml", pageJob(write("whole.pdf", whole), 1));
    ASSERT_EQ(run({"render", wholeJob, "-o", path("whole.tif"), "--quiet"}).status, 0);
    Tiff expected;
    ASSERT_TRUE(readTiff(path("whole.tif"), expected));
    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {{"no cross-reference table", noTable}, {"an object cut", cut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = write(std::string(c.what) + ".pdf", c.bytes);
        const std::string job = write("job.xml", pageJob(source, 1));
        const Result r = run({"render", job, "-o", path("out.tif"), "--quiet"});
        EXPECT_EQ(r.status, 0) << describe(r);
        Tiff page;
        ASSERT_TRUE(readTiff(path("out.tif"), page));
        EXPECT_TRUE(page.samples == expected.samples);
        const std::vector<std::string> lines = linesOf(r.err);
        EXPECT_LE(lines.size(), 1u) << r.err;
        for (const std::string& line : lines) {
            EXPECT_NE(line.find("Warning"), std::string::npos) << line;
            EXPECT_NE(line.find(source), std::string::npos) << line;
        }
        fs::remove(path("out.tif"));
    }
}

// An output space the engine does not know fails every command with the value and the names
// it takes, and writes nothing.
TEST_F(QorreTest, AnUnknownOutputSpaceFailsEveryCommandNamingTheValue)
{
    writeImage(path("small.v"), 16, 16);
    const std::string job = write("grey.xml", pageJob(path("small.v"), 0, 16, 16, "Grey"));
    const std::vector<std::vector<std::string>> commands = {
        {"render", job, "-o", path("out.tif"), "--quiet"},
        {"rect", job, "--page", "0", "--rect", "0,0,8,8", "-o", path("out.raw")},
        {"info", job},
        {"export", job, "-o", path("out"), "--name", "grey"},
        {job, "-mem", "64", "-cpu", "1", "-out", path("out.tif")},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("Grey"), std::string::npos) << describe(r);
        EXPECT_NE(r.err.find("GRAY"), std::string::npos) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(path("out.tif")));
        EXPECT_FALSE(fs::exists(path("out.raw")));
        EXPECT_FALSE(fs::exists(path("out/grey")));
    }
}
