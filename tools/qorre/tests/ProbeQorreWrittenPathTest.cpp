// qorre rendering into a relative target, straight into place (flag 0x20) or not, run from a
// folder other than the job's: where the page lands for a job file and a packed archive, what
// the closing line names, and what --dont-overwrite guards; and paths with control characters
// in its reports.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <fcntl.h>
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

namespace writtenpath {

struct Outcome
{
    int status = -1;
    std::string err;
};

// qorre in the given working folder, with TMPDIR set; its standard error read back.
Outcome runIn(const fs::path& cwd, const fs::path& tmp, const std::vector<std::string>& args,
              const fs::path& input = fs::path())
{
    const fs::path errFile = tmp.parent_path() / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        if (fd < 0 || null < 0 || in < 0 || chdir(cwd.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(null, 1);
        dup2(fd, 2);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        std::vector<std::string> copy = args;
        std::string exe = QORRE_EXE;
        std::vector<char*> argv{exe.data()};
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    Outcome r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

bool isTiff(const fs::path& p)
{
    TIFF* tif = TIFFOpen(p.c_str(), "r");
    if (!tif)
        return false;
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFClose(tif);
    return width == 40;
}

// TIFF files anywhere under a folder.
std::vector<std::string> tiffsUnder(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".tif")
            found.push_back(it->path().string());
    return found;
}

class ProbeQorreWrittenPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/probe-qorre-path-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = fs::canonical(tmpl);
        for (const char* name : {"jobs", "here", "tmp", "sources"})
            fs::create_directory(root / name);
        // A 40 x 30 grey source written with libtiff.
        TIFF* tif = TIFFOpen((root / "sources/grey.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 30);
        std::vector<uint8_t> row(40);
        for (uint32_t y = 0; y < 30; ++y) {
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = uint8_t(x * 6 + y);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        job = root / "jobs/job.xml";
        writeFile(job, "<Job><Sources><Source Id=\"1\" URL=\"" +
                           (root / "sources/grey.tif").string() +
                           "\"/></Sources><Layout><Page Id=\"1\" width=\"40\" height=\"30\">"
                           "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                           "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                           "<ResolutionY>72</ResolutionY><Space>Gray</Space>"
                           "<BitsPerComponent>8</BitsPerComponent></Output></Job>");
        const Outcome e = runIn(root, root / "tmp",
                            {"export", job.string(), "-o", (root / "jobs").string(), "--name",
                             "packed", "--xjb", "--quiet"});
        ASSERT_EQ(e.status, 0) << e.err;
        packed = root / "jobs/packed.xjb";
        ASSERT_TRUE(fs::is_regular_file(packed));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, job, packed;
};

// A relative target lands in the working folder, rendered straight into place or not, for a
// job file, a packed archive or a job on standard input, and the closing line names that whole
// path: a file of the target's name beside the job stays as it is. Brackets, braces,
// semicolons, spaces, a leading dash and bytes beyond ASCII are part of the name. Nothing is
// left in the temporary folder.
TEST_F(ProbeQorreWrittenPath, RelativeTargetsLandInTheWorkingFolder)
{
    const struct
    {
        const char* name;
        bool packedJob;
        bool piped;
        const char* target;
        const char* written;
    } cases[] = {
        {"job file", false, false, "a.tif", "a.tif"},
        {"job file, no extension", false, false, "b", "b.tif"},
        {"job file, writer options", false, false, "c.tif:lzw", "c.tif"},
        {"packed job", true, false, "d.tif", "d.tif"},
        {"packed job, no extension", true, false, "e", "e.tif"},
        {"packed job, writer options", true, false, "f.tif:lzw", "f.tif"},
        {"job on standard input", false, true, "g.tif", "g.tif"},
        {"brackets", false, false, "out[1].tif", "out[1].tif"},
        {"brackets and a space", false, false, "[draft] page.tif", "[draft] page.tif"},
        {"braces, semicolon, options", false, false, "{a};b.tif:lzw", "{a};b.tif"},
        {"leading dash", true, false, "-[2].tif", "-[2].tif"},
        {"beyond ASCII", false, false, "\xC3\xA9t\xC3\xA9[1].tif",
         "\xC3\xA9t\xC3\xA9[1].tif"},
        {"not UTF-8", false, false, "\xE9[1].tif", "\xE9[1].tif"},
    };
    for (const char* flags : {"0x20", "0"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + flags);
            const fs::path jobFile = c.packedJob ? packed : job;
            const fs::path beside = root / "jobs" / c.written;
            const fs::path written = root / "here" / c.written;
            writeFile(beside, "precious");
            writeFile(written, "replaced");
            const Outcome r = runIn(root / "here", root / "tmp",
                                    {"render", c.piped ? "-" : jobFile.string(), "-o", c.target,
                                     "--flags", flags},
                                    c.piped ? job : fs::path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(isTiff(written)) << written;
            EXPECT_EQ(readFile(beside), "precious");
            EXPECT_NE(r.err.find("qorre: wrote " + written.string() + " in "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(tiffsUnder(root / "here").size(), 1u);
            EXPECT_TRUE(tiffsUnder(root / "tmp").empty()) << tiffsUnder(root / "tmp").front();
            fs::remove(written);
            fs::remove(beside);
        }
}

// The application's -dontoverwrite guards the file its -out writes, in the working folder for
// a relative name: a file of that name beside the job neither stops the render nor changes.
TEST_F(ProbeQorreWrittenPath, DontOverwriteGuardsThePathWritten)
{
    const fs::path local = root / "here/kept.tif";
    writeFile(local, "precious");
    const Outcome refused = runIn(root / "here", root / "tmp",
                                  {job.string(), "-mem", "64", "-cpu", "1", "-dontoverwrite",
                                   "-out", "kept.tif"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("kept.tif: File exists"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(local), "precious");

    fs::remove(local);
    const fs::path beside = root / "jobs/kept.tif";
    writeFile(beside, "beside");
    const Outcome written = runIn(root / "here", root / "tmp",
                                  {job.string(), "-mem", "64", "-cpu", "1", "-dontoverwrite",
                                   "-out", "kept.tif"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(isTiff(local));
    EXPECT_EQ(readFile(beside), "beside");
}

// The closing line names the files the render wrote: the free name taken when told never to
// replace (0x2000000), every page's file of a job of several pages, and the ".tif" file of a
// name that ends in a dot.
TEST_F(ProbeQorreWrittenPath, ClosingLineNamesTheFileWritten)
{
    const fs::path two = root / "jobs/two.xml";
    std::string text = readFile(job);
    const std::string page = text.substr(text.find("<Page "),
                                         text.find("</Page>") + 7 - text.find("<Page "));
    std::string second = page;
    second.replace(second.find("Id=\"1\""), 6, "Id=\"2\"");
    text.insert(text.find("</Layout>"), second);
    writeFile(two, text);
    const fs::path three = root / "jobs/three.xml";
    second.replace(second.find("Id=\"2\""), 6, "Id=\"3\"");
    text.insert(text.find("</Layout>"), second);
    writeFile(three, text);
    writeFile(root / "here/kept.tif", "precious");
    const struct
    {
        const char* name;
        fs::path job;
        const char* target;
        const char* flags;
        std::string line;
    } cases[] = {
        {"never replace", job, "kept.tif", "0x2000000", root.string() + "/here/kept-1.tif in "},
        {"two pages", two, "kept.tif", "0",
         root.string() + "/here/kept_p1.tif and " + root.string() + "/here/kept_p2.tif in "},
        {"three pages", three, "kept.tif", "0x20",
         root.string() + "/here/kept_p1.tif, " + root.string() + "/here/kept_p2.tif and " +
             root.string() + "/here/kept_p3.tif in "},
        // A name that ends in a dot has no extension: ".tif" is written after its base name.
        {"a dot, never replace", job, "kept.", "0x2000000",
         root.string() + "/here/kept-2.tif in "},
        {"two dots", job, "kept..", "0", root.string() + "/here/kept..tif in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = runIn(root / "here", root / "tmp",
                                {"render", c.job.string(), "-o", c.target, "--flags", c.flags});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(root / "here/kept.tif"), "precious");
        EXPECT_NE(r.err.find("qorre: wrote " + c.line), std::string::npos) << r.err;
    }
    EXPECT_TRUE(isTiff(root / "here/kept-1.tif"));
    EXPECT_TRUE(isTiff(root / "here/kept_p2.tif"));
    EXPECT_TRUE(isTiff(root / "here/kept-2.tif"));
    EXPECT_TRUE(isTiff(root / "here/kept..tif"));
}

// Never replacing with rendering straight into place (0x2000020) keeps the file of the
// target's name in the working folder: the page takes the first free name there, and the file
// of that name beside the job stays as it is.
TEST_F(ProbeQorreWrittenPath, NeverReplaceKeepsTheFileWhenWritingInPlace)
{
    const fs::path existing = root / "here/kept.tif";
    const fs::path beside = root / "jobs/kept.tif";
    writeFile(existing, "precious");
    writeFile(beside, "beside");
    const Outcome r = runIn(root / "here", root / "tmp",
                            {"render", job.string(), "-o", "kept.tif", "--flags", "0x2000020"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(existing), "precious");
    EXPECT_EQ(readFile(beside), "beside");
    const fs::path free = root / "here/kept-1.tif";
    EXPECT_TRUE(isTiff(free));
    EXPECT_FALSE(fs::exists(root / "jobs/kept-1.tif"));
    EXPECT_NE(r.err.find("qorre: wrote " + free.string() + " in "), std::string::npos) << r.err;
}

// Control characters in a source's path are quoted in the reports that name it: every line
// qorre writes starts with "qorre:", no delete or carriage return reaches the terminal, and
// UTF-8 passes as it is.
TEST_F(ProbeQorreWrittenPath, ControlCharactersInPathsAreQuoted)
{
    // The controls a job's XML can carry.
    const std::string name = "a\nb\tc\rE\x7F \xC3\xA9";
    const std::string quoted = "a\\nb\\tc\\rE\\x7F \xC3\xA9";
    fs::create_directory(root / "sources" / name);
    const struct
    {
        const char* what;
        std::string url;
        int status;
    } cases[] = {
        {"a folder for a source: a warning", (root / "sources" / name).string(), 0},
        {"a missing source: an error", (root / "sources" / (name + ".tif")).string(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string url;
        for (const char ch : c.url)
            url += ch == '\n' ? std::string("&#10;") : ch == '\r' ? std::string("&#13;")
                 : ch == '\t' ? std::string("&#9;") : std::string(1, ch);
        const fs::path broken = root / "jobs/broken.xml";
        writeFile(broken, "<Job><Sources><Source Id=\"1\" URL=\"" + url +
                              "\"/><Source Id=\"2\" URL=\"" +
                              (root / "sources/grey.tif").string() +
                              "\"/></Sources><Layout><Page Id=\"1\" width=\"40\" height=\"30\">"
                              "<Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\"/>"
                              "<Object Id=\"2\" SourceID=\"2\" left=\"0\" top=\"0\"/>"
                              "</Objects></Page></Layout><Output><ResolutionX>72</ResolutionX>"
                              "<ResolutionY>72</ResolutionY><Space>Gray</Space>"
                              "<BitsPerComponent>8</BitsPerComponent></Output></Job>");
        const Outcome r = runIn(root, root / "tmp",
                                {"render", broken.string(), "-o",
                                 (root / "out.tif").string(), "--quiet"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find('\x7F'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(quoted), std::string::npos) << r.err;
        // libvips' own warnings aside, every line is one of qorre's.
        size_t lines = 0;
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.find("VIPS-WARNING") != std::string::npos)
                continue;
            EXPECT_EQ(line.rfind("qorre: ", 0), 0u) << line;
            ++lines;
        }
        EXPECT_GE(lines, 1u);
    }
}

} // namespace writtenpath

namespace writtenpath {

// A page file name of a job of several pages that is a link to a folder is refused before
// anything is rendered, in every mode, naming the link and the folder: nothing is written.
TEST_F(ProbeQorreWrittenPath, APageNameThatLeadsToAFolderIsRefusedBeforeRendering)
{
    const fs::path two = root / "jobs/two.xml";
    std::string text = readFile(job);
    std::string page = text.substr(text.find("<Page "),
                                   text.find("</Page>") + 7 - text.find("<Page "));
    page.replace(page.find("Id=\"1\""), 6, "Id=\"2\"");
    text.insert(text.find("</Layout>"), page);
    writeFile(two, text);
    fs::create_directory(root / "here/afolder");
    fs::create_directory_symlink("afolder", root / "here/out_p2.tif");
    for (const char* flags : {"0", "0x20", "0x2000000", "0x4000000"}) {
        SCOPED_TRACE(flags);
        const Outcome r = runIn(root / "here", root / "tmp",
                                {"render", two.string(), "-o", "out.tif", "--flags", flags});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Can't write " + (root / "here/out_p2.tif").string() +
                             ": it is a link to the folder " + (root / "here/afolder").string()),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("page 1 of 2"), std::string::npos) << r.err;
        // The link alone.
        EXPECT_EQ(tiffsUnder(root / "here"),
                  std::vector<std::string>{(root / "here/out_p2.tif").string()});
        EXPECT_TRUE(fs::is_empty(root / "here/afolder"));
    }
}

} // namespace writtenpath
