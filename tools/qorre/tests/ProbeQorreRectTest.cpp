// qorre rect as a user runs it from a shell: over a page whose source is cut short, and into
// the standard streams named as files.

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qorrerect {

struct Shell
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a text that hold something.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

class ProbeQorreRect : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vips_init("qorre_rect_tests"), 0);
        char pattern[] = "/tmp/qorreRect-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs `qorre <args>` through the shell; `tail` follows the arguments (redirections, a
    // pipe). Standard output and error are read from files of the folder.
    Shell run(const std::string& args, const std::string& tail = "> out.txt 2> err.txt")
    {
        const std::string command = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 '" +
                                    QORRE_EXE + "' " + args + " " + tail;
        const int raw = std::system(command.c_str());
        Shell r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = readFile(dir / "out.txt");
        r.err = readFile(dir / "err.txt");
        return r;
    }

    // A job of one page of w x h pixels at 72 dpi placing `source` at its own size.
    std::string job(const std::string& source, int w, int h)
    {
        const fs::path path = dir / (source + ".xml");
        std::ofstream(path) << "<Job><Sources><Source Id=\"1\" URL=\"" << (dir / source).string()
                            << "\"/></Sources><Layout><Page Id=\"1\" width=\"" << w
                            << " px\" height=\"" << h << " px\"><Objects><Object Id=\"1\" "
                               "SourceID=\"1\" left=\"0 px\" top=\"0 px\"/></Objects></Page>"
                               "</Layout><Output><ResolutionX>72</ResolutionX><ResolutionY>72"
                               "</ResolutionY><ResolutionUnits>dpi</ResolutionUnits><Space>RGB"
                               "</Space><BitsPerComponent>8</BitsPerComponent></Output></Job>";
        return path.string();
    }

    // A baseline JPEG of noise, w x h, written by libvips; cut to three fifths of its bytes
    // when `cut`, so that its first rows decode and its later ones fail.
    void jpeg(const std::string& name, int w, int h, bool cut)
    {
        VipsImage* bands[3] = {};
        for (int b = 0; b < 3; ++b)
            ASSERT_EQ(vips_gaussnoise(&bands[b], w, h, "mean", 128.0, "sigma", 50.0, "seed",
                                      b + 1, nullptr), 0);
        VipsImage *noise = nullptr, *rgb = nullptr;
        ASSERT_EQ(vips_bandjoin(bands, &noise, 3, nullptr), 0);
        ASSERT_EQ(vips_cast_uchar(noise, &rgb, nullptr), 0);
        const fs::path path = dir / name;
        ASSERT_EQ(vips_image_write_to_file(rgb, path.c_str(), nullptr), 0);
        for (VipsImage* i : {bands[0], bands[1], bands[2], noise, rgb})
            g_object_unref(i);
        if (cut)
            fs::resize_file(path, fs::file_size(path) * 3 / 5);
    }

    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("qorTmp-", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir;
};

// A source cut short fails the rect every time, with any number of workers (where the image
// library's caches hand the failed rows on as black): one line that names the file and says
// why, and the file at the target stays as it was. The image information of the same file
// names it too.
TEST_F(ProbeQorreRect, ACutSourceFailsEveryRectWithOneLine)
{
    jpeg("cut.jpg", 100, 60, true);
    const std::string cutJob = job("cut.jpg", 100, 60);
    const std::string source = (dir / "cut.jpg").string();
    std::ofstream(dir / "out.raw") << "precious";
    for (const char* threads : {"8", "8", "8", "1"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const Shell r = run("rect '" + cutJob + "' --page 0 --rect 0,0,50,50 -o out.raw "
                            "--threads " + threads);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(lines[0].rfind("qorre: 120 VipsJpeg: \"" + source + "\": ", 0),
                  0u) << r.err;
        EXPECT_NE(lines[0].find("image data incomplete"), std::string::npos) << r.err;
        EXPECT_TRUE(readFile(dir / "out.raw") == "precious");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }

    const Shell info = run("info --image '" + source + "'");
    EXPECT_EQ(info.status, 1) << info.err;
    const std::vector<std::string> lines = linesOf(info.err);
    ASSERT_EQ(lines.size(), 1u) << info.err;
    EXPECT_EQ(lines[0].rfind("qorre: 131 File format error: File " + source +
                                 " is busy or incompleted: ", 0),
              0u) << info.err;
    EXPECT_NE(lines[0].find("image data incomplete"), std::string::npos) << info.err;
}

// A target that names the program's own standard output (as a shell names it) gets the samples
// on that output, before the size line, whether it leads to a file or a pipe; standard error
// likewise. A rect to standard output that cannot be written fails.
TEST_F(ProbeQorreRect, StandardStreamsNamedAsTargetsGetTheSamples)
{
    jpeg("whole.jpg", 100, 60, false);
    const std::string wholeJob = job("whole.jpg", 100, 60);
    const std::string args = "rect '" + wholeJob + "' --page 0 --rect 0,0,50,50 -o ";
    const Shell plain = run(args + "plain.raw");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(plain.out, "50 50 3 1\n");
    const std::string samples = readFile(dir / "plain.raw");
    ASSERT_EQ(samples.size(), 7500u);

    fs::create_symlink("/dev/stdout", dir / "link.raw");
    struct Case
    {
        std::string target;
        std::string tail;
        std::string out, err;
    };
    const Case cases[] = {
        {"/dev/stdout", "> out.txt 2> err.txt", samples + plain.out, ""},
        {"/dev/fd/1", "> out.txt 2> err.txt", samples + plain.out, ""},
        {"/proc/self/fd/1", "2> err.txt | cat > out.txt", samples + plain.out, ""},
        {"link.raw", "2> err.txt | cat > out.txt", samples + plain.out, ""},
        {"/dev/stderr", "> out.txt 2> err.txt", plain.out, samples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.tail);
        const Shell r = run(args + c.target, c.tail);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes on standard output";
        EXPECT_TRUE(r.err == c.err) << r.err.size() << " bytes on standard error";
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.raw"));

    const Shell full = run(args + "/dev/stdout", "> /dev/full 2> err.txt");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "qorre: write error: No space left on device\n");
}

} // namespace qorrerect
