// qorre's failed, refused and interrupted runs seen from the folder they write into: only the
// files a run made go, damaged sources fail the render, pages that cannot fit are refused, and
// objects left out of a page are told. Sources are written with libvips and libtiff, or by hand.

#include <gtest/gtest.h>

#include <tiffio.h>
#include <vips/vips.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cleanupprobe {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// True when the process has a handler for sig.
bool catches(pid_t pid, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A qorre child process whose output goes to files.
class Child
{
public:
    Child(const std::vector<std::string>& args, const fs::path& logs, const Env& env = {})
        : out_(logs.string() + ".out"), err_(logs.string() + ".err")
    {
        pid_ = fork();
        if (pid_ == 0) {
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int n = open("/dev/null", O_RDONLY);
            dup2(n, 0);
            dup2(o, 1);
            dup2(e, 2);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<std::string> copy = args;
            std::string exe = QORRE_EXE;
            std::vector<char*> argv{exe.data()};
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (status_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Sends sig once the program has its handlers in place.
    void signal(int sig)
    {
        for (int i = 0; i < 600 && !catches(pid_, sig); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid_, sig);
    }
    bool running() { return status_ < 0 && waitpid(pid_, &raw_, WNOHANG) == 0; }
    // Exit status, or 128 + signal; killed after `limit` seconds (then 999).
    int wait(int limit = 300)
    {
        if (status_ >= 0)
            return status_;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
        int got = 0;
        while ((got = waitpid(pid_, &raw_, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (got == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw_, 0);
            return status_ = 999;
        }
        return status_ = WIFEXITED(raw_) ? WEXITSTATUS(raw_) : 128 + WTERMSIG(raw_);
    }
    std::string err() const { return slurp(err_); }
    std::string describe() const { return "status " + std::to_string(status_) + "\n" + err(); }

private:
    pid_t pid_ = -1;
    int raw_ = 0;
    int status_ = -1;
    fs::path out_, err_;
};

// The names in a folder, sorted; `skip` leaves a name out.
std::set<std::string> names(const fs::path& folder)
{
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(folder))
        all.insert(e.path().filename().string());
    return all;
}

std::string joined(const std::set<std::string>& s)
{
    std::string t;
    for (const auto& n : s)
        t += n + " ";
    return t;
}

// An 8-bit RGB noise image of w x h written by libvips to path (format by extension).
void noise(const fs::path& path, int w, int h)
{
    VipsImage *n = nullptr, *u = nullptr, *rgb = nullptr, *typed = nullptr;
    ASSERT_EQ(vips_gaussnoise(&n, w, h, "mean", 128.0, "sigma", 60.0, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(n, &u, nullptr), 0);
    VipsImage* three[] = {u, u, u};
    ASSERT_EQ(vips_bandjoin(three, &rgb, 3, nullptr), 0);
    ASSERT_EQ(vips_copy(rgb, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                        72 / 25.4, "yres", 72 / 25.4, nullptr),
              0);
    ASSERT_EQ(vips_image_write_to_file(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
    for (VipsImage* i : {n, u, rgb, typed})
        g_object_unref(i);
}

// A baseline TIFF written by hand with its directory before the pixels, so that cutting the
// file short loses pixels, not the directory: 8-bit RGB, one row per strip, uncompressed.
void handTiff(const fs::path& path, int w, int h, size_t keepBytes = SIZE_MAX)
{
    std::string f;
    auto u16 = [&](unsigned v) { f.push_back(char(v & 255)); f.push_back(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xffff); u16(v >> 16); };
    const int entries = 12;
    const uint32_t ifd = 8, bpsAt = ifd + 2 + entries * 12 + 4;
    const uint32_t offsetsAt = bpsAt + 6, countsAt = offsetsAt + 4 * h;
    const uint32_t ratAt = countsAt + 4 * h, data = ratAt + 16;
    const uint32_t row = uint32_t(w) * 3;
    f += "II";
    u16(42);
    u32(ifd);
    u16(entries);
    auto tag = [&](unsigned t, unsigned type, uint32_t count, uint32_t value) {
        u16(t); u16(type); u32(count);
        if (type == 3 && count == 1) { u16(value); u16(0); } else u32(value);
    };
    tag(256, 4, 1, w);
    tag(257, 4, 1, h);
    tag(258, 3, 3, bpsAt);
    tag(259, 3, 1, 1);
    tag(262, 3, 1, 2);
    tag(273, 4, h, offsetsAt);
    tag(277, 3, 1, 3);
    tag(278, 4, 1, 1);
    tag(279, 4, h, countsAt);
    tag(282, 5, 1, ratAt);
    tag(283, 5, 1, ratAt + 8);
    tag(296, 3, 1, 2);
    u32(0);
    u16(8); u16(8); u16(8);
    for (int y = 0; y < h; ++y)
        u32(data + y * row);
    for (int y = 0; y < h; ++y)
        u32(row);
    u32(72); u32(1); u32(72); u32(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b)
                f.push_back(char((x * 7 + y * 3 + b * 50) & 255));
    if (keepBytes < f.size())
        f.resize(keepBytes);
    spit(path, f);
}

// A deflate TIFF written by libtiff, eight rows a strip, whose middle strip is overwritten
// with garbage.
void badStripTiff(const fs::path& path, int w, int h)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    std::vector<unsigned char> strip(size_t(w) * 3 * 8);
    const uint32_t strips = uint32_t((h + 7) / 8);
    for (uint32_t s = 0; s < strips; ++s) {
        for (size_t i = 0; i < strip.size(); ++i)
            strip[i] = static_cast<unsigned char>((i * 31 + s * 17) ^ (i >> 3));
        const int rows = std::min(8, h - int(s) * 8);
        ASSERT_GE(TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(w) * 3 * rows), 0);
    }
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t *offsets = nullptr, *counts = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts));
    const uint64_t at = offsets[strips / 2], count = counts[strips / 2];
    TIFFClose(t);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    for (uint64_t i = 0; i < count; ++i)
        f.put(char(0xA5 ^ (i * 13)));
}

// Cuts a file to half its size.
void halve(const fs::path& p)
{
    fs::resize_file(p, fs::file_size(p) / 2);
}

// A 72-dpi RGB job whose pages each show one source filling the page.
std::string job(const std::vector<fs::path>& sources, int w, int h, const std::string& extra = "")
{
    std::string s, l;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string id = std::to_string(i + 1), W = std::to_string(w),
                          H = std::to_string(h);
        s += "<Source Id=\"" + id + "\" URL=\"" + sources[i].string() + "\"/>";
        l += "<Page Id=\"" + id + "\" width=\"" + W + "\" height=\"" + H +
             "\"><Objects><Object Id=\"1\" SourceID=\"" + id + "\" left=\"0\" top=\"0\" width=\"" +
             W + "\" height=\"" + H + "\"/></Objects></Page>";
    }
    return "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>"
           "<Space>RGB</Space>" + extra + "</Output><Sources>" + s + "</Sources><Layout>" + l +
           "</Layout></Job>";
}

// A page that takes long to write: a source scaled over a 2 m square at 300 dpi.
std::string longJob(const fs::path& source)
{
    return "<Job><Sources><Source Id=\"1\" URL=\"" + source.string() + "\"/></Sources><Layout>"
           "<Page Id=\"1\" width=\"2000 mm\" height=\"2000 mm\"><Objects>"
           "<Object Id=\"1\" SourceID=\"1\" left=\"0 mm\" top=\"0 mm\" width=\"2000 mm\" "
           "height=\"2000 mm\"><Transformations><Scale width=\"2000 mm\" height=\"2000 mm\"/>"
           "</Transformations></Object></Objects></Page></Layout>"
           "<Output><ResolutionX>300</ResolutionX><ResolutionY>300</ResolutionY>"
           "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space>"
           "<BitsPerComponent>8</BitsPerComponent></Output></Job>";
}

// Pixels of a TIFF as libvips reads them, or empty.
std::string pixels(const fs::path& p)
{
    VipsImage* im = vips_image_new_from_file(p.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                             nullptr);
    if (!im)
        return {};
    size_t size = 0;
    void* mem = vips_image_write_to_memory(im, &size);
    std::string s(static_cast<char*>(mem), size);
    g_free(mem);
    g_object_unref(im);
    return s;
}

class ProbeQorreCleanup : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("qorre-cleanup-probe"), 0); }
    void SetUp() override
    {
        char tmpl[] = "/tmp/qorre-cleanup-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        src = dir / "src";
        tmp = dir / "tmp";
        fs::create_directories(src);
        fs::create_directories(tmp);
        env = {{"TMPDIR", tmp.string()}};
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Files a user keeps beside the targets: they share the stem "out" or start with "qorTmp-".
    void neighbours(const fs::path& folder)
    {
        for (const char* n : {"out.txt", "outline.txt", "out_p9.tif", "out-1.tif", "out_c1.tif",
                              "qorTmp-user.tif", "out_1.tif"})
            spit(folder / n, std::string("keep ") + n);
    }
    void expectNeighbours(const fs::path& folder)
    {
        for (const char* n : {"out.txt", "outline.txt", "out_p9.tif", "out-1.tif", "out_c1.tif",
                              "qorTmp-user.tif", "out_1.tif"})
            EXPECT_EQ(slurp(folder / n), std::string("keep ") + n) << n;
    }
    fs::path dir, src, tmp;
    Env env;
};

// Failed renders take away the target and the pages they made, and nothing else: not the
// user's files that share the stem, not a target that was there before, not a symlink's file.
TEST_F(ProbeQorreCleanup, FailedRenderRemovesOnlyWhatItMade)
{
    noise(src / "good.tif", 60, 40);
    handTiff(src / "cut.tif", 60, 40, 600);
    spit(dir / "one.xml", job({src / "cut.tif"}, 60, 40));
    spit(dir / "three.xml", job({src / "good.tif", src / "cut.tif", src / "good.tif"}, 60, 40));
    fs::create_directories(dir / "elsewhere");
    struct Case
    {
        const char* name;
        const char* job;
        const char* flags;
        const char* before;       // an existing target: "file", "link" or ""
    };
    const Case cases[] = {
        {"one page", "one.xml", "0", ""},
        {"one page, straight into the target", "one.xml", "0x20", ""},
        {"one page, work file moved", "one.xml", "0x1000000", ""},
        {"one page, never replace", "one.xml", "0x2000000", "file"},
        {"existing target", "one.xml", "0", "file"},
        {"target is a symlink", "one.xml", "0", "link"},
        {"three pages", "three.xml", "0", ""},
        {"three pages, straight into the targets", "three.xml", "0x20", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("f" + std::to_string(n++));
        fs::create_directories(folder);
        neighbours(folder);
        const fs::path real = dir / "elsewhere" / (std::string("real") + std::to_string(n));
        if (std::string(c.before) == "file")
            spit(folder / "out.tif", "precious");
        if (std::string(c.before) == "link") {
            spit(real, "precious");
            fs::create_symlink(real, folder / "out.tif");
        }
        const auto before = names(folder);
        Child q({"render", (dir / c.job).string(), "-o", (folder / "out.tif").string(), "--flags",
                 c.flags, "--threads", "2"},
                folder.string() + "-log", env);
        EXPECT_EQ(q.wait(), 1) << q.describe();
        EXPECT_EQ(joined(names(folder)), joined(before)) << q.describe();
        expectNeighbours(folder);
        if (std::string(c.before) == "file")
            EXPECT_EQ(slurp(folder / "out.tif"), "precious");
        if (std::string(c.before) == "link") {
            EXPECT_TRUE(fs::is_symlink(folder / "out.tif"));
            EXPECT_EQ(slurp(real), "precious");
        }
        EXPECT_EQ(joined(names(tmp)), "") << "work files left";
    }
}

// The application's form with -dontoverwrite refuses an existing target and leaves the folder.
TEST_F(ProbeQorreCleanup, ApplicationFormFailuresKeepTheFolder)
{
    noise(src / "good.tif", 60, 40);
    handTiff(src / "cut.tif", 60, 40, 600);
    spit(dir / "good.xml", job({src / "good.tif"}, 60, 40));
    spit(dir / "cut.xml", job({src / "cut.tif"}, 60, 40));
    for (const char* which : {"good.xml", "cut.xml"})
        for (bool keep : {false, true}) {
            SCOPED_TRACE(std::string(which) + (keep ? " -dontoverwrite" : ""));
            const fs::path folder = dir / (std::string(which) + (keep ? "k" : "w"));
            fs::create_directories(folder);
            neighbours(folder);
            spit(folder / "out.tif", "precious");
            const auto before = names(folder);
            std::vector<std::string> args = {(dir / which).string(), "-mem", "64", "-cpu", "2",
                                             "-out", (folder / "out.tif").string()};
            if (keep)
                args.push_back("-dontoverwrite");
            Child q(args, folder.string() + "-log", env);
            const bool replaces = std::string(which) == "good.xml" && !keep;
            EXPECT_EQ(q.wait(), replaces ? 0 : 1) << q.describe();
            EXPECT_EQ(joined(names(folder)), joined(before));
            expectNeighbours(folder);
            if (!replaces)
                EXPECT_EQ(slurp(folder / "out.tif"), "precious");
            EXPECT_EQ(joined(names(tmp)), "");
        }
}

// A failed export, folder or archive, leaves the folder as it found it.
TEST_F(ProbeQorreCleanup, FailedExportRemovesOnlyWhatItMade)
{
    noise(src / "good.tif", 60, 40);
    fs::create_directories(src / "folder");
    // A source that is a folder cannot be packed.
    const std::string text =
        "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY><Space>RGB"
        "</Space></Output><Sources><Source Id=\"1\" URL=\"" + (src / "good.tif").string() +
        "\"/><Source Id=\"2\" URL=\"" + (src / "folder").string() + "\"/></Sources><Layout>"
        "<Page Id=\"1\" width=\"60\" height=\"40\"><Objects><Object Id=\"1\" SourceID=\"1\" "
        "left=\"0\" top=\"0\"/><Object Id=\"2\" SourceID=\"2\" left=\"0\" top=\"0\"/></Objects>"
        "</Page></Layout></Job>";
    spit(dir / "j.xml", text);
    for (bool xjb : {false, true})
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(xjb ? "archive" : "folder") + (existing ? ", existing" : ""));
            const fs::path folder =
                dir / ("e" + std::to_string(xjb) + std::to_string(existing));
            fs::create_directories(folder);
            neighbours(folder);
            for (const char* n : {"out.xjb.txt", "outer.xjb", "out-1.xjb"})
                spit(folder / n, n);
            if (existing) {
                if (xjb)
                    spit(folder / "out.xjb", "precious");
                else {
                    fs::create_directories(folder / "out");
                    spit(folder / "out" / "mine.txt", "precious");
                }
            }
            const auto before = names(folder);
            std::vector<std::string> args = {"export", (dir / "j.xml").string(), "-o",
                                             folder.string() + "/", "--name", "out"};
            if (xjb)
                args.push_back("--xjb");
            Child q(args, folder.string() + "-log", env);
            EXPECT_EQ(q.wait(), 1) << q.describe();
            EXPECT_EQ(joined(names(folder)), joined(before)) << q.describe();
            expectNeighbours(folder);
            for (const char* n : {"out.xjb.txt", "outer.xjb", "out-1.xjb"})
                EXPECT_EQ(slurp(folder / n), n);
            if (existing && xjb)
                EXPECT_EQ(slurp(folder / "out.xjb"), "precious");
            if (existing && !xjb)
                EXPECT_EQ(slurp(folder / "out" / "mine.txt"), "precious");
            EXPECT_EQ(joined(names(tmp)), "");
        }
}

// Two renders into one folder, one interrupted: the other's page, a file saved meanwhile and a
// "qorTmp-" file of the user stay; the interrupted run leaves none of its own files, anywhere.
TEST_F(ProbeQorreCleanup, InterruptBesideAnotherRenderRemovesOnlyItsOwnFiles)
{
    noise(src / "good.tif", 60, 40);
    spit(dir / "long.xml", longJob(src / "good.tif"));
    spit(dir / "short.xml", job({src / "good.tif", src / "good.tif"}, 60, 40));
    struct Case
    {
        int sig;
        const char* flags;
    };
    const Case cases[] = {{SIGINT, "0"}, {SIGTERM, "0"}, {SIGINT, "0x20"}, {SIGTERM, "0x1000000"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sig) + " flags " + c.flags);
        const fs::path folder = dir / ("i" + std::to_string(n++));
        fs::create_directories(folder);
        spit(folder / "qorTmp-user.tif", "keep");
        Child slow({"render", (dir / "long.xml").string(), "-o", (folder / "out.tif").string(),
                    "--flags", c.flags},
                   folder.string() + "-slow", env);
        // The other render shares the stem and the temporary folder.
        Child other({"render", (dir / "short.xml").string(), "-o",
                     (folder / "out_other.tif").string()},
                    folder.string() + "-other", env);
        EXPECT_EQ(other.wait(), 0) << other.describe();
        spit(folder / "outline.txt", "saved meanwhile");
        ASSERT_TRUE(slow.running()) << slow.describe();
        slow.signal(c.sig);
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(slow.wait(), 130) << slow.describe();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::steady_clock::now() - sent).count();
        // A guard against a run that goes on writing, not a timing.
        EXPECT_LT(secs, 10) << "the interrupted run took too long to end";
        EXPECT_EQ(joined(names(folder)), "out_other_p1.tif out_other_p2.tif outline.txt "
                                         "qorTmp-user.tif ");
        EXPECT_EQ(slurp(folder / "outline.txt"), "saved meanwhile");
        EXPECT_EQ(pixels(folder / "out_other_p2.tif"), pixels(src / "good.tif"));
        EXPECT_EQ(joined(names(tmp)), "") << "work files left";
    }
}

// A page whose work file cannot fit in its folder is refused before anything is written, with
// both sizes named: 10 m square at 1440 dpi, 566 929 pixels a side, 3 bytes a pixel.
TEST_F(ProbeQorreCleanup, APageThatCannotFitIsRefusedWithBothSizes)
{
    noise(src / "good.tif", 60, 40);
    spit(dir / "huge.xml",
         "<Job><Output><ResolutionX>1440</ResolutionX><ResolutionY>1440</ResolutionY>"
         "<ResolutionUnits>dpi</ResolutionUnits><Space>RGB</Space></Output><Sources><Source "
         "Id=\"1\" URL=\"" + (src / "good.tif").string() + "\"/></Sources><Layout><Page Id=\"1\" "
         "width=\"10000 mm\" height=\"10000 mm\"><Objects><Object Id=\"1\" SourceID=\"1\" "
         "left=\"0 mm\" top=\"0 mm\"/></Objects></Page></Layout></Job>");
    const fs::path folder = dir / "out";
    fs::create_directories(folder);
    for (const char* flags : {"0", "0x20", "0x1000000"}) {
        SCOPED_TRACE(flags);
        Child q({"render", (dir / "huge.xml").string(), "-o", (folder / "huge.tif").string(),
                 "--flags", flags},
                dir / (std::string("huge") + flags), env);
        EXPECT_EQ(q.wait(60), 1) << q.describe();
        const std::string err = q.err();
        EXPECT_NE(err.find("964225473123"), std::string::npos) << "page size not named: " << err;
        EXPECT_NE(err.find("free"), std::string::npos) << "free space not named: " << err;
        EXPECT_EQ(joined(names(folder)), "");
        EXPECT_EQ(joined(names(tmp)), "");
    }
}

// A render that read a damaged source fails and leaves no target, with one and with several
// workers; the intact source renders to its own pixels.
TEST_F(ProbeQorreCleanup, DamagedSourcesFailTheRender)
{
    const int w = 300, h = 200;
    noise(src / "a.jpg", w, h);
    noise(src / "a.png", w, h);
    noise(src / "good.tif", w, h);
    handTiff(src / "hand.tif", w, h);
    handTiff(src / "hand-cut.tif", w, h, 400 + size_t(w) * 3 * h / 2);
    badStripTiff(src / "strip.tif", w, h);
    for (const char* f : {"a.jpg", "a.png"}) {
        fs::copy_file(src / f, src / (std::string("cut-") + f));
        halve(src / (std::string("cut-") + f));
    }
    // A PSD written by the renderer itself, then cut short.
    spit(dir / "good.xml", job({src / "good.tif"}, w, h));
    {
        Child psd({"render", (dir / "good.xml").string(), "-o", (src / "cut.psd").string()},
                  dir / "psd", env);
        ASSERT_EQ(psd.wait(), 0) << psd.describe();
        halve(src / "cut.psd");
    }
    struct Case
    {
        const char* name;
        std::vector<const char*> sources;
        bool damaged;
    };
    const Case cases[] = {
        {"intact TIFF", {"good.tif"}, false},
        {"hand-written TIFF", {"hand.tif"}, false},
        {"intact JPEG", {"a.jpg"}, false},
        {"intact PNG", {"a.png"}, false},
        {"truncated TIFF", {"hand-cut.tif"}, true},
        {"TIFF with a bad strip", {"strip.tif"}, true},
        {"truncated JPEG", {"cut-a.jpg"}, true},
        {"truncated PNG", {"cut-a.png"}, true},
        {"truncated PSD", {"cut.psd"}, true},
        {"second of three pages damaged", {"good.tif", "strip.tif", "good.tif"}, true},
    };
    int n = 0;
    for (const Case& c : cases)
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + threads);
            std::vector<fs::path> sources;
            for (const char* s : c.sources)
                sources.push_back(src / s);
            const fs::path folder = dir / ("d" + std::to_string(n++));
            fs::create_directories(folder);
            spit(folder / "job.xml", job(sources, w, h));
            Child q({"render", (folder / "job.xml").string(), "-o", (folder / "out.tif").string(),
                     "--threads", threads},
                    folder.string() + "-log", env);
            EXPECT_EQ(q.wait(), c.damaged ? 1 : 0) << q.describe();
            if (c.damaged)
                EXPECT_EQ(joined(names(folder)), "job.xml ") << q.describe();
            else
                EXPECT_EQ(pixels(folder / "out.tif"), pixels(src / c.sources[0]));
            EXPECT_EQ(joined(names(tmp)), "");
            // The application's form with its worker count.
            Child a({(folder / "job.xml").string(), "-mem", "64", "-cpu", threads, "-out",
                     (folder / "app.tif").string()},
                    folder.string() + "-app", env);
            EXPECT_EQ(a.wait(), c.damaged ? 1 : 0) << a.describe();
            EXPECT_EQ(fs::exists(folder / "app.tif"), !c.damaged);
        }
}

// Each object left out of the page is told once on standard error, naming it and why; the
// page still renders. A missing file stays an error, as does a file that is no image.
TEST_F(ProbeQorreCleanup, ObjectsLeftOutAreToldOnce)
{
    noise(src / "good.tif", 60, 40);
    fs::create_directories(src / "folder");
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0644), 0);
    auto object = [](int id, int source) {
        return "<Object Id=\"" + std::to_string(id) + "\" SourceID=\"" + std::to_string(source) +
               "\" left=\"0\" top=\"0\" width=\"60\" height=\"40\"/>";
    };
    const std::string head = "<Job><Output><ResolutionX>72</ResolutionX><ResolutionY>72"
                             "</ResolutionY><Space>RGB</Space></Output><Sources>";
    auto source = [](int id, const fs::path& p) {
        return "<Source Id=\"" + std::to_string(id) + "\" URL=\"" + p.string() + "\"/>";
    };
    spit(dir / "skips.xml",
         head + source(1, src / "good.tif") + source(2, src / "folder") + source(3, src / "pipe") +
             "</Sources><Layout><Page Id=\"1\" width=\"60\" "
             "height=\"40\"><Objects>" + object(11, 1) + object(12, 2) + object(13, 3) +
             object(15, 9) + "</Objects></Page></Layout></Job>");
    Child q({"render", (dir / "skips.xml").string(), "-o", (dir / "out.tif").string()},
            dir / "skips", env);
    ASSERT_EQ(q.wait(120), 0) << q.describe();
    EXPECT_EQ(pixels(dir / "out.tif"), pixels(src / "good.tif"));
    std::vector<std::string> warnings;
    std::istringstream lines(q.err());
    for (std::string line; std::getline(lines, line);)
        if (line.find("warning") != std::string::npos)
            warnings.push_back(line);
    const std::map<std::string, std::string> expected = {
        {"object 12 ", "folder"}, {"object 13 ", "pipe"}, {"object 15 ", "9"}};
    EXPECT_EQ(warnings.size(), expected.size()) << q.err();
    for (const auto& [who, why] : expected) {
        int seen = 0;
        for (const auto& line : warnings)
            if (line.find(who) != std::string::npos) {
                ++seen;
                EXPECT_NE(line.find(why), std::string::npos) << line;
            }
        EXPECT_EQ(seen, 1) << who << " in\n" << q.err();
    }
    EXPECT_EQ(q.err().find("object 11 "), std::string::npos) << q.err();

    spit(dir / "missing.xml", head + source(1, src / "absent.tif") +
                                  "</Sources><Layout><Page Id=\"1\" width=\"60\" height=\"40\">"
                                  "<Objects>" + object(11, 1) + "</Objects></Page></Layout></Job>");
    Child m({"render", (dir / "missing.xml").string(), "-o", (dir / "m.tif").string()},
            dir / "missing", env);
    EXPECT_EQ(m.wait(), 1) << m.describe();
    EXPECT_FALSE(fs::exists(dir / "m.tif"));

    spit(src / "notes.txt", "not an image\n");
    spit(dir / "notes.xml", head + source(1, src / "notes.txt") +
                                "</Sources><Layout><Page Id=\"1\" width=\"60\" height=\"40\">"
                                "<Objects>" + object(11, 1) + "</Objects></Page></Layout></Job>");
    Child n({"render", (dir / "notes.xml").string(), "-o", (dir / "n.tif").string()},
            dir / "notes", env);
    EXPECT_EQ(n.wait(), 1) << n.describe();
    EXPECT_NE(n.err().find((src / "notes.txt").string() + ": "), std::string::npos) << n.err();
    EXPECT_FALSE(fs::exists(dir / "n.tif"));
}

// Whether strace can trace a child here (installed, and ptrace allowed).
bool straceWorks()
{
    return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// Runs qorre with TMPDIR `temp` under strace, tracing unlink and renameat into the file `trace`;
// with `when` > 0, killed (SIGKILL) as it enters the `when`-th call of `kill` (one of them; each
// is counted apart). Its exit status.
// With `folders`, mkdir, rmdir, rename, renameat2 and pwrite64 are traced too.
int traced(const std::string& kill, int when, const fs::path& temp, const fs::path& trace,
           const std::vector<std::string>& args, bool folders = false)
{
    std::string command = "TMPDIR='" + temp.string() + "' ASAN_OPTIONS=detect_leaks=0 "
                          "strace -f -qq -o '" + trace.string() + "' -e trace=unlink,renameat" +
                          (folders ? ",renameat2,rename,mkdir,rmdir,pwrite64" : "");
    if (when > 0)
        command += " -e inject=" + kill + ":signal=KILL:when=" + std::to_string(when);
    command += std::string(" ") + QORRE_EXE;
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The calls of `call` in a trace.
int callCount(const fs::path& trace, const std::string& call)
{
    std::istringstream lines(slurp(trace));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(" " + call + "(") != std::string::npos;
    return count;
}

// The number of the first call of `call` in a trace whose line holds `text`; 0 when none.
int callNumber(const fs::path& trace, const std::string& call, const std::string& text)
{
    std::istringstream lines(slurp(trace));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(" " + call + "(") != std::string::npos) {
            ++count;
            if (line.find(text) != std::string::npos)
                return count;
        }
    return 0;
}

// Checks that every "qorTmp-" entry a killed run left in `folder` is proved ours: a work folder
// holding its lock file (with the "<folder>.tmp" that reserved its name), or only the empty
// lock file of a run killed as it took it, or an earlier export set aside ("….old") beside
// such a marker folder. Then removes them, as the next run would.
void expectProvedAndClear(const fs::path& folder)
{
    for (const std::string& name : names(folder)) {
        if (name.rfind("qorTmp-", 0) != 0)
            continue;
        const bool kept = name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0;
        const bool reserved = name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
        const std::string stem = kept || reserved ? name.substr(0, name.size() - 4) : name;
        const bool taking = names(folder / stem) == std::set<std::string>{"run.new"} &&
                            fs::file_size(folder / stem / "run.new") == 0;
        EXPECT_TRUE(taking || fs::exists(folder / stem / "run.lock")) << name << " is not marked";
        if (kept)
            EXPECT_TRUE(fs::exists(folder / name / "X.xml")) << name;
    }
    for (const std::string& name : names(folder))
        if (name.rfind("qorTmp-", 0) == 0)
            fs::remove_all(folder / name);
}

// Folder exports killed at each removal and each rename of their last steps (putting the export
// in place, removing the earlier one and the work folders) leave only what is proved theirs; the
// next run removes the work folders and names an earlier export that stays set aside.
TEST_F(ProbeQorreCleanup, KilledFolderExportsLeaveNothingUnmarked)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace a child here";
    noise(src / "a.tif", 60, 40);
    spit(dir / "j.xml", job({src / "a.tif"}, 60, 40));
    const fs::path target = dir / "D";
    fs::create_directories(target);
    const std::vector<std::string> args = {"export", (dir / "j.xml").string(), "-o",
                                           target.string() + "/", "--name", "X", "--quiet"};
    Child first(args, dir / "first", env);
    ASSERT_EQ(first.wait(), 0) << first.describe();
    // Every such call of a run that replaces an export is one of its last steps; one rename
    // puts the new export in place once the earlier one is set aside.
    const fs::path trace = dir / "trace";
    ASSERT_EQ(traced("", 0, tmp, trace, args), 0);
    const int unlinks = callCount(trace, "unlink"), renames = callCount(trace, "renameat");
    const int putInPlace = callNumber(trace, "renameat", "\"" + (target / "X").string() + "\")");
    ASSERT_GE(putInPlace, 1);
    for (const auto& [call, count] : {std::pair<std::string, int>{"unlink", unlinks},
                                      {"renameat", renames}})
        for (int when = 1; when <= count; ++when) {
            SCOPED_TRACE(call + " " + std::to_string(when));
            EXPECT_EQ(traced(call, when, tmp, trace, args), 128 + SIGKILL);
            expectProvedAndClear(tmp);
            expectProvedAndClear(target);
            if (!fs::exists(target / "X" / "X.xml")) {
                fs::create_directories(target / "X");
                spit(target / "X" / "X.xml", "an earlier export");
            }
        }
    // Killed once the earlier export is set aside and before the new one is in place: the
    // next run gives the earlier one its name back, whole, and names nothing.
    spit(target / "X" / "X.xml", "an earlier export");
    EXPECT_EQ(traced("renameat", putInPlace, tmp, trace, args), 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(target / "X"));
    std::vector<std::string> other = args;
    other[5] = "Y";
    Child next(other, dir / "next", env);
    ASSERT_EQ(next.wait(), 0) << next.describe();
    EXPECT_EQ(joined(names(tmp)), "");
    EXPECT_EQ(slurp(target / "X" / "X.xml"), "an earlier export");
    EXPECT_TRUE(fs::exists(target / "Y" / "Y.xml"));
    EXPECT_EQ(joined(names(target)), "X Y ");
    EXPECT_EQ(next.err().find("kept there"), std::string::npos) << next.err();
}

// A first folder export killed at each step, from making its folder beside the target and
// taking its lock to the copy, leaves only what the next export removes: no "qorTmp-" entry
// stays beside the target or in the temporary folder, and a user's own "qorTmp-" files there are
// neither touched nor named.
TEST_F(ProbeQorreCleanup, KilledFirstFolderExportsLeaveWhatTheNextRunRemoves)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace a child here";
    noise(src / "a.tif", 60, 40);
    spit(dir / "j.xml", job({src / "a.tif"}, 60, 40));
    const fs::path target = dir / "D";
    const std::vector<std::string> args = {"export", (dir / "j.xml").string(), "-o",
                                           target.string() + "/", "--name", "X", "--quiet"};
    std::vector<std::string> next = args;
    next[5] = "Y";
    const std::set<std::string> users = {"qorTmp-x.tmp", "qorTmp-x.old", "qorTmp-abcdef.old"};
    const auto fresh = [&] {
        fs::remove_all(target);
        fs::create_directories(target);
        for (const std::string& name : users)
            spit(target / name, "the user's");
    };
    fresh();
    const fs::path trace = dir / "trace";
    ASSERT_EQ(traced("", 0, tmp, trace, args, true), 0);
    for (const char* call : {"mkdir", "pwrite64", "rename", "renameat", "renameat2", "rmdir",
                             "unlink"})
        for (int when = 1, count = callCount(trace, call); when <= count; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            fresh();
            EXPECT_EQ(traced(call, when, tmp, trace, args, true), 128 + SIGKILL);
            Child after(next, dir / "after", env);
            ASSERT_EQ(after.wait(), 0) << after.describe();
            std::set<std::string> left = names(target);
            left.erase("X");
            EXPECT_EQ(joined(left), "Y " + joined(users));
            EXPECT_EQ(joined(names(tmp)), "");
            for (const std::string& name : users) {
                EXPECT_EQ(slurp(target / name), "the user's") << name;
                EXPECT_EQ(after.err().find(name), std::string::npos) << after.err();
            }
        }
}

// Runs killed as they make, rename or remove anything leave in the temporary folder only work
// folders that hold their lock file, which the next run proves dead and removes.
TEST_F(ProbeQorreCleanup, KilledRunsLeaveNoUnlockedWorkFolder)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot trace a child here";
    noise(src / "a.tif", 60, 40);
    spit(dir / "j.xml", job({src / "a.tif"}, 60, 40));
    fs::create_directories(dir / "out");
    const std::vector<std::vector<std::string>> runs = {
        {"render", (dir / "j.xml").string(), "-o", (dir / "out" / "p.tif").string()},
        {"export", (dir / "j.xml").string(), "-o", (dir / "out").string() + "/", "--name", "X",
         "--xjb", "--quiet"}};
    const fs::path trace = dir / "trace";
    for (const std::vector<std::string>& args : runs) {
        ASSERT_EQ(traced("", 0, tmp, trace, args, true), 0);
        for (const char* call : {"mkdir", "rmdir", "rename", "renameat", "renameat2", "unlink"})
            for (int when = 1, count = callCount(trace, call); when <= count; ++when) {
                SCOPED_TRACE(args[0] + ": " + call + " " + std::to_string(when));
                EXPECT_EQ(traced(call, when, tmp, trace, args, true), 128 + SIGKILL);
                for (const std::string& name : names(tmp))
                    if (name.rfind("qorTmp-", 0) == 0)
                        EXPECT_TRUE(fs::is_regular_file(tmp / name / "run.lock"))
                            << name << " is left unlocked";
            }
        ASSERT_EQ(traced("", 0, tmp, trace, args, true), 0);
        EXPECT_EQ(joined(names(tmp)), "");
    }
}

// A file or an earlier export that a run which has ended kept aside beside the target is
// named by rect and export as by render, and stays; a user's own "qorTmp-….old" is not named.
TEST_F(ProbeQorreCleanup, RectAndExportNameWhatDeadRunsKept)
{
    noise(src / "a.tif", 60, 40);
    spit(dir / "j.xml", job({src / "a.tif"}, 60, 40));
    const fs::path folder = dir / "out";
    fs::create_directories(folder / "qorTmp-Dead01");
    fs::create_directories(folder / "qorTmp-Dead02");
    fs::create_directories(folder / "qorTmp-Dead02.old");
    spit(folder / "qorTmp-Dead01" / "run.lock", "");
    spit(folder / "qorTmp-Dead02" / "run.lock", "");
    spit(folder / "qorTmp-Dead01.old", "earlier page");
    spit(folder / "qorTmp-Dead02.old" / "X.xml", "earlier export");
    spit(folder / "qorTmp-user.old", "the user's");
    const std::vector<std::vector<std::string>> runs = {
        {"rect", (dir / "j.xml").string(), "--page", "0", "--rect", "0,0,10,10", "-o",
         (folder / "r.raw").string()},
        {"export", (dir / "j.xml").string(), "-o", folder.string() + "/", "--name", "X"},
        {"export", (dir / "j.xml").string(), "-o", folder.string() + "/", "--name", "X",
         "--xjb"}};
    int n = 0;
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        Child q(args, dir / ("run" + std::to_string(++n)), env);
        EXPECT_EQ(q.wait(), 0) << q.describe();
        for (const auto& [name, kind] : {std::pair<std::string, std::string>{"qorTmp-Dead01.old",
                                                                             "file"},
                                         {"qorTmp-Dead02.old", "export"}})
            EXPECT_NE(q.err().find("warning: " + (folder / name).string() + ": an earlier " +
                                   kind + " is kept there by a run that has ended"),
                      std::string::npos)
                << q.err();
        EXPECT_EQ(q.err().find("qorTmp-user"), std::string::npos) << q.err();
    }
    EXPECT_EQ(slurp(folder / "qorTmp-Dead01.old"), "earlier page");
    EXPECT_EQ(slurp(folder / "qorTmp-Dead02.old" / "X.xml"), "earlier export");
    EXPECT_EQ(slurp(folder / "qorTmp-user.old"), "the user's");
}

}  // namespace cleanupprobe
