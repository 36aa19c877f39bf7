// ProbeSettingsExportTest.cpp (qorRipEngine interface tests)
// Settings, messages, information documents and page export from outside, through the shared
// library: hostile dotted keys, print-scheme files, target texts, names and pages, an abort
// during an export, the process locale and odd file names beside a job. Written files are read
// back with libtiff.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using lifetest::TempFolder;

struct Seen
{
    std::mutex lock;
    std::vector<std::pair<int, std::string>> reports;

    static int onError(int code, const char* text, void* user)
    {
        Seen* seen = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->reports.push_back({code, text ? text : ""});
        return 0;
    }
    std::vector<std::pair<int, std::string>> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<int, std::string>> taken;
        taken.swap(reports);
        return taken;
    }
};

// One page of pw x ph points holding one blank object; output at 72 dpi unless `output` says
// otherwise (its text goes inside "Output").
std::string blankJob(int pw, int ph, const std::string& output = "<Space>RGB</Space>",
                     const std::string& pageAttributes = "")
{
    std::string out = output;
    if (out.find("<ResolutionX>") == std::string::npos)
        out += "<ResolutionX>72</ResolutionX><ResolutionY>72</ResolutionY>";
    return "<Job><Layout><Page Id=\"1\" width=\"" + std::to_string(pw) + "\" height=\"" +
           std::to_string(ph) + "\"" + pageAttributes +
           "><Objects><Object Id=\"1\" left=\"0\" top=\"0\" width=\"" + std::to_string(pw) +
           "\" height=\"" + std::to_string(ph) + "\"/></Objects></Page></Layout><Output>" + out +
           "</Output></Job>";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names of the files in `folder` (not recursive) that start with `prefix`.
std::vector<std::string> filesStarting(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0)
                found.push_back(name);
        }
        closedir(dir);
    }
    return found;
}

template <class Body>
std::string captureStdout(const TempFolder& folder, Body body)
{
    fflush(stdout);
    const std::string path = folder.file("stdout.txt");
    const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    const int saved = dup(1);
    dup2(file, 1);
    body();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    return readText(path);
}

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t at = text.find(open);
    if (at == std::string::npos)
        return "<missing " + open + ">";
    const size_t from = at + open.size();
    const size_t to = text.find(close, from);
    return to == std::string::npos ? "<unclosed>" : text.substr(from, to - from);
}

class ProbeSettingsExportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = getenv("TMPDIR");
        savedTmp = old ? old : "";
        hadTmp = old != nullptr;
        // Work files land here, so a test can see what is left behind.
        setenv("TMPDIR", work.path.c_str(), 1);
        ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        for (CRipEngineData*& h : handles)
            qorRE_CloseJob(&h);
        qorRE_DoneLibrary();
        if (hadTmp)
            setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    CRipEngineData* create(const std::string& job, unsigned flags = 0)
    {
        CRipEngineData* h = qorRE_CreateJob(job.c_str(), nullptr, nullptr, flags, Seen::onError,
                                            nullptr, nullptr, &seen);
        if (h)
            handles.push_back(h);
        return h;
    }

    // Width and height of a page as a whole-page read measures them.
    std::pair<int, int> pageSize(CRipEngineData* h, int page = 0)
    {
        re_RECT all{-1, -1, -1, -1};
        long size = 0;
        int w = -1, ht = -1;
        EXPECT_EQ(qorRE_GetRect(h, &all, nullptr, &size, &w, &ht, page), 0);
        return {w, ht};
    }

    std::string jobInfo(CRipEngineData* h, unsigned long options = 0)
    {
        const long n = qorRE_GetJobInfo(h, nullptr, 0, options);
        if (n <= 0)
            return "";
        std::vector<char> text(size_t(n) + 1, 0);
        EXPECT_EQ(qorRE_GetJobInfo(h, text.data(), text.size(), options), n);
        return text.data();
    }

    std::vector<std::string> workFiles() { return filesStarting(work.path, "qorTmp-"); }

    TempFolder folder;
    TempFolder work;
    Seen seen;
    std::vector<CRipEngineData*> handles;
    std::string savedTmp;
    bool hadTmp = false;
};

// --- messages -----------------------------------------------------------------------------

// Keys that address nothing, or address it badly, change nothing, give 0 and never read outside
// the lists: indices at and past the int limits, negative ones, empty parts, wrong kinds.
TEST_F(ProbeSettingsExportTest, HostileDottedKeysGiveZeroAndChangeNothing)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(40, 30));
    const char* keys[] = {
        "Page@9.width",
        "Object@0.width",
        "Transformation@0.width",
        "Page@2147483647.width",
        "Page@2147483648.width",
        "Page@99999999999999999999999.width",
        "Page@-1.width",
        "Page@-2147483648.width",
        "Page@-2147483649.width",
        "Page@.width",
        "Page@@0.width",
        "Page@0x10.width",
        "Page@ 0.Object@-1.value",
        "Page@0.Object@1.width",
        "Page@0.Object@0.Transformation@0.width",
        "Page@0.Object@0.Transformation@-1.width",
        "Page@0.Object@0.Object@0.width",
        "Page@0.Page@0.width",
        "@",
        "@0",
        ".",
        "..",
        "...",
        "Page@0.",
        "Page@0..",
        ".Page@0",
        "Page",
        "Page.width",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(qorRE_SendObjectMessage(h, "SetValue", key, "999"), 0);
    }
    // Nothing above addressed the page's own width: it keeps its size after a rebuild.
    ASSERT_EQ(qorRE_SendMessage(h, "Invalidate", 0, nullptr), 0);
    EXPECT_EQ(pageSize(h), std::make_pair(40, 30));
}

// Missing texts are refused or ignored without touching memory; the job still renders.
TEST_F(ProbeSettingsExportTest, NullMessageTextsLeaveTheJobUsable)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    struct Case { const char* message; const char* key; const char* value; };
    const Case cases[] = {
        {nullptr, "Page@0.Object@0.nothing", "1"},
        {"m", nullptr, "1"},
        {"m", "Page@0.Object@0.value", nullptr},
        {"m", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message ? c.message : "(null)") + " " +
                     (c.key ? c.key : "(null)") + " " + (c.value ? c.value : "(null)"));
        const int r = qorRE_SendObjectMessage(h, c.message, c.key, c.value);
        EXPECT_TRUE(r == 0 || r == -1) << r;
        EXPECT_EQ(pageSize(h), std::make_pair(20, 10));
        for (const auto& report : seen.take())
            ADD_FAILURE() << report.first << " " << report.second;
    }
}

// Names whose observers read another record are refused with 116 and the name, also in
// another case or with stray spaces (the centre may match either way), and nothing is posted.
TEST_F(ProbeSettingsExportTest, RefusedMessageNamesNeverReachTheirObservers)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(20, 10));
    seen.take();
    for (const char* name :
         {"Zoom", "ProofingProfile", "OutputProfile", "OutputDuvEVE", "PageMatrixChanged"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qorRE_SendMessage(h, name, 7, nullptr), -1);
        const auto reports = seen.take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 116);
        EXPECT_NE(reports[0].second.find(name), std::string::npos) << reports[0].second;
    }
    // Other spellings must not reach a "Zoom" observer with a two-field record (ASan watches).
    for (const char* name : {"zoom", "ZOOM", "outputprofile", "proofingprofile"}) {
        SCOPED_TRACE(name);
        const int r = qorRE_SendMessage(h, name, 7, nullptr);
        EXPECT_TRUE(r == 0 || r == -1);
        seen.take();
    }
    EXPECT_EQ(pageSize(h), std::make_pair(20, 10));
    seen.take();
    // No name at all: refused as an invalid argument.
    EXPECT_EQ(qorRE_SendMessage(h, nullptr, 0, nullptr), -1);
    const auto reports = seen.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 116);
}

// Accepted names with records their observers may not expect: odd bit depths, unknown
// coloration sources, missing or non-XCM texts. Each fails cleanly or leaves a usable page; a
// depth the output does not take is refused with 123 and leaves the job as it was.
TEST_F(ProbeSettingsExportTest, AcceptedMessagesWithOddRecords)
{
    char junk[] = "not an XCM text";
    struct Case { const char* name; int value; void* pointer; int refused; };
    const Case cases[] = {
        {"OutputBPC", 16, nullptr, 0},
        {"OutputBPC", 0, nullptr, 123},
        {"OutputBPC", -8, nullptr, 123},
        {"OutputBPC", 4, nullptr, 123},
        {"OutputBPC", 1000000, nullptr, 123},
        {"UpdateColorations", 1, nullptr, 0},
        {"UpdateColorations", 1, junk, 0},
        {"UpdateColorations", -1, junk, 0},
        {"UpdateColorations", 2147483647, junk, 0},
        {"InitCache", 0, junk, 0},
        {"RestoreDefaults", 0, nullptr, 0},
        {"RestoreDefaultMatrix", 0, nullptr, 0},
        {"Preprocess", 0, nullptr, 0},
        {"Reset", 0, nullptr, 0},
        {"NoSuchNotification", 0, junk, 0},
        {"", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        CRipEngineData* h = create(blankJob(20, 10));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(pageSize(h), std::make_pair(20, 10));
        const int r = qorRE_SendMessage(h, c.name, c.value, c.pointer);
        if (c.refused) {
            EXPECT_EQ(r, -1);
            const auto reports = seen.take();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, c.refused) << reports[0].second;
            EXPECT_NE(reports[0].second.find(std::to_string(c.value)), std::string::npos)
                << reports[0].second;
        }
        else {
            EXPECT_TRUE(r == 0 || r == -1);
            for (const auto& report : seen.take())
                ADD_FAILURE() << "message report " << report.first << " " << report.second;
        }
        re_RECT corner{0, 0, 4, 4};
        std::vector<unsigned char> buffer(4 * 4 * 3 * 8);
        long size = long(buffer.size());
        int w = -1, ht = -1;
        const int read = qorRE_GetRect(h, &corner, buffer.data(), &size, &w, &ht, 0);
        if (read == 0) {
            EXPECT_EQ(w, 4);
            EXPECT_EQ(ht, 4);
        } else {
            EXPECT_FALSE(c.refused) << "a refused depth must leave the job readable";
            EXPECT_FALSE(seen.take().empty()) << "a failed read must be reported: " << read;
        }
        seen.take();
        // Back at 8 bits the handle works again, or says why it does not.
        const int back = qorRE_SendMessage(h, "OutputBPC", 8, nullptr);
        const auto page = pageSize(h);
        if (c.refused) {
            EXPECT_EQ(back, 0);
            EXPECT_EQ(page, std::make_pair(20, 10));
        }
        if (back != 0 || page != std::make_pair(20, 10))
            EXPECT_FALSE(seen.take().empty())
                << "silent failure: back " << back << ", page " << page.first << "x" << page.second;
        seen.take();
    }
}

// --- settings -----------------------------------------------------------------------------

TEST_F(ProbeSettingsExportTest, ZoomRefusalsAndExtremes)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(40, 30));
    seen.take();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double x, y; };
    for (const Case& c : {Case{0, 0}, Case{-1, 2}, Case{2, 0}, Case{-0.0, 1},
                          Case{-std::numeric_limits<double>::infinity(), 1}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(qorRE_SetZoomEx(h, c.x, c.y), -1);
        const auto reports = seen.take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 0);
        EXPECT_EQ(reports[0].second, "Invalid zoom value: Zoom must be bigger than 0\n");
    }
    // A refused zoom changes nothing.
    EXPECT_EQ(pageSize(h), std::make_pair(40, 30));

    // Not numbers, or out of any page's reach: the read after them fails cleanly or gives a
    // page, never a crash or a huge allocation.
    for (const Case& c : {Case{nan, 1}, Case{1, nan}, Case{std::numeric_limits<double>::infinity(), 1},
                          Case{1e300, 1e300}, Case{1e-300, 1e-300}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const int set = qorRE_SetZoomEx(h, c.x, c.y);
        EXPECT_TRUE(set == 0 || set == -1);
        re_RECT corner{0, 0, 4, 4};
        std::vector<unsigned char> buffer(4 * 4 * 3 * 2);
        long size = long(buffer.size());
        int w = -1, ht = -1;
        const int read = qorRE_GetRect(h, &corner, buffer.data(), &size, &w, &ht, 0);
        if (read == 0) {
            EXPECT_GE(w, 0);
            EXPECT_GE(ht, 0);
            EXPECT_LE(w, 4);
            EXPECT_LE(ht, 4);
        } else {
            EXPECT_EQ(read, -1);
            EXPECT_FALSE(seen.take().empty()) << "a failed read must be reported";
        }
        seen.take();
    }
    // And a sound zoom afterwards still works.
    ASSERT_EQ(qorRE_SetZoomEx(h, 2, 2), 0);
    EXPECT_EQ(pageSize(h), std::make_pair(80, 60));
}

TEST_F(ProbeSettingsExportTest, UpdateRipSettingsRefusesWhatIsNotXml)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    seen.take();
    const std::string deep(100000, '<');
    for (const std::string& text : {std::string("garbage"), std::string(""),
                                    std::string("<PrintScheme>"), std::string("<a></b>"),
                                    std::string("\xEF\xBB\xBF<<<>>>"), deep}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(qorRE_UpdateRipSettings(h, text.c_str()), -1);
        const auto reports = seen.take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 118);
        EXPECT_EQ(reports[0].second, "XML parse error: Error reading XML data\n");
    }
    EXPECT_EQ(pageSize(h), std::make_pair(20, 10));
}

// Print-scheme files: missing 128, not XML / other root / no child 118, each with the path;
// odd but sound files load; very large and very deep ones fail or load, never crash.
TEST_F(ProbeSettingsExportTest, OutputPrintSchemeFiles)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(20, 10));
    seen.take();

    struct Case { const char* name; std::string content; int code; };
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<Level>";
    for (int i = 0; i < 20000; ++i)
        deep += "</Level>";
    const Case refused[] = {
        {"missing.xml", "", 128},
        {"garbage.xml", "\x01\x02 not xml at all", 118},
        {"empty.xml", "", 118},
        {"wrongroot.xml", "<Foo><PrintScheme Name=\"a\"/></Foo>", 118},
        {"nested.xml", "<Job><PrintScheme><Ink/></PrintScheme></Job>", 118},
        {"childless.xml", "<PrintScheme Name=\"x\"/>", 118},
        {"textonly.xml", "<PrintScheme>only text</PrintScheme>", 118},
        {"truncated.xml", "<PrintScheme><Ink Name=\"a\"", 118},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        if (c.code != 128)
            folder.write(c.name, c.content);
        EXPECT_EQ(qorRE_SetOutputPrintScheme(h, path.c_str()), -1);
        // The loader may report its parse error first; the call's own report comes last.
        const auto reports = seen.take();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, c.code);
        EXPECT_NE(reports.back().second.find(path), std::string::npos) << reports.back().second;
    }
    EXPECT_EQ(qorRE_SetOutputPrintScheme(h, nullptr), -1);
    seen.take();
    // A folder in place of the file.
    const std::string dir = folder.file("adir.xml");
    mkdir(dir.c_str(), 0700);
    EXPECT_EQ(qorRE_SetOutputPrintScheme(h, dir.c_str()), -1);
    EXPECT_FALSE(seen.take().empty());

    // Large: 200000 children; deep: 20000 levels under one child.
    std::string wide = "<PrintScheme>";
    for (int i = 0; i < 200000; ++i)
        wide += "<Ink/>";
    wide += "</PrintScheme>";
    for (const auto& big : {std::make_pair("wide.xml", wide),
                            std::make_pair("deep.xml", "<PrintScheme>" + deep + "</PrintScheme>")}) {
        SCOPED_TRACE(big.first);
        const int r = qorRE_SetOutputPrintScheme(h, folder.write(big.first, big.second).c_str());
        EXPECT_TRUE(r == 0 || r == -1);
        seen.take();
    }

    // Root in another case, with attributes; the next read does not preprocess again.
    CRipEngineData* traced = create(blankJob(20, 10), 0x10);
    ASSERT_NE(traced, nullptr);
    const std::string good = folder.write(
        "good.xml", "<printscheme Name=\"P &amp; Q\" Version=\"2\"><Comment>x</Comment>"
                    "<Comment>y</Comment></printscheme>");
    std::string out = captureStdout(folder, [&] {
        EXPECT_EQ(qorRE_SetOutputPrintScheme(traced, good.c_str()), 0);
    });
    out = captureStdout(folder, [&] { pageSize(traced); });
    EXPECT_EQ(out.find("Preprocess with handle"), std::string::npos) << out;
    EXPECT_TRUE(seen.take().empty());
}

// Proofing profiles that open neither as a file nor by name: 110 with the path, nothing kept.
TEST_F(ProbeSettingsExportTest, ProofingProfilesThatDoNotOpen)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(20, 10));
    seen.take();
    const std::string garbage = folder.write("garbage.icc", std::string(4096, '\x7f'));
    const std::string truncated = folder.write("short.icc", std::string("\0\0\x01\0acsp", 9));
    for (const std::string& path : {folder.file("missing-qor-probe.icc"), garbage, truncated,
                                    std::string("../../../../etc/passwd"), std::string("")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(qorRE_SetProofingProfile(h, path.c_str(), "lcms", "relative", true), -1);
        const auto reports = seen.take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 110);
        EXPECT_NE(reports[0].second.find(path), std::string::npos) << reports[0].second;
        EXPECT_EQ(qorRE_SetProofingProfileEx(h, "@sRGB", path.c_str(), "lcms", "relative", true,
                                             false, false),
                  -1);
        seen.take();
    }
    EXPECT_EQ(qorRE_SetProofingProfile(h, nullptr, "lcms", "relative", true), -1);
    seen.take();
    EXPECT_EQ(pageSize(h), std::make_pair(20, 10));
}

// --- information documents ----------------------------------------------------------------

// Decimal texts do not follow the process locale; names with markup characters and non-ASCII
// letters are escaped and stay UTF-8.
TEST_F(ProbeSettingsExportTest, JobInfoUnderACommaLocaleAndWithOddInkNames)
{
    // A German locale, built here when the system has none installed.
    const std::string locales = folder.file("locales");
    mkdir(locales.c_str(), 0700);
    (void)!std::system(("localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1")
                    .c_str());
    setenv("LOCPATH", locales.c_str(), 1);
    const char* previous = setlocale(LC_ALL, nullptr);
    const std::string restore = previous ? previous : "C";
    const bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (german) {
        ASSERT_STREQ(localeconv()->decimal_point, ",");
    }

    CRipEngineData* h = create(blankJob(
        30, 20,
        "<Space>RGB</Space><ResolutionX>300</ResolutionX><ResolutionY>150</ResolutionY>"
        "<ResolutionUnits>dpi</ResolutionUnits><InkSet><Ink ShortName=\"A &amp; B\" "
        "RGB=\"255,255,255\"/><Ink ShortName=\"caf\xC3\xA9 &lt;x&gt; &quot;q&quot;\"/>"
        "<Ink ShortName=\"]]&gt;\"/></InkSet>"));
    ASSERT_NE(h, nullptr);
    const std::string info = jobInfo(h);
    setlocale(LC_ALL, restore.c_str());
    unsetenv("LOCPATH");
    ASSERT_FALSE(info.empty()) << "JobInfo must parse with these names";
    EXPECT_EQ(between(info, "<XDpi>", "</XDpi>"), "300.0000");
    EXPECT_EQ(between(info, "<YDpi>", "</YDpi>"), "150.0000");
    EXPECT_NE(info.find("A &amp; B"), std::string::npos) << info;
    EXPECT_NE(info.find("caf\xC3\xA9"), std::string::npos) << info;
    EXPECT_EQ(info.find("caf\xC3\x83"), std::string::npos) << "converted twice";
    EXPECT_NE(info.find("&lt;x&gt;"), std::string::npos) << info;
    if (!german)
        GTEST_SKIP() << "no German locale could be made; only the names were checked";
}

// Ready-made information files beside a job file: folders and unreadable names in their place
// are passed over, and a page-information name with an oversized number matches no page.
TEST_F(ProbeSettingsExportTest, StoredInfoFilesWithOddNames)
{
    const std::string job = folder.write("job.xml", blankJob(20, 10));
    mkdir(folder.file("jobinfo.xml").c_str(), 0700);     // a folder, not a file
    mkdir(folder.file("PageInfo_0.xml").c_str(), 0700);  // likewise
    folder.write("PageInfo_99999999999999999999.xml", "<PageInfo>BOGUS-overflow</PageInfo>");
    folder.write("PageInfo_-0x.xml", "<PageInfo>BOGUS-hex</PageInfo>");
    mkdir(folder.file("sub").c_str(), 0700);
    (void)!symlink(folder.path.c_str(), folder.file("sub/loop").c_str());

    CRipEngineData* h = create(job);
    ASSERT_NE(h, nullptr);
    const std::string info = jobInfo(h);
    EXPECT_NE(info.find("<JobInfo>"), std::string::npos) << info;
    EXPECT_NE(info.find("<XPixels>20</XPixels>"), std::string::npos) << info;

    const long n = qorRE_PageInfo(h, nullptr, 0, 0, 0);
    ASSERT_GT(n, 0);
    std::vector<char> text(size_t(n) + 1, 0);
    ASSERT_EQ(qorRE_PageInfo(h, text.data(), text.size(), 0, 0), n);
    const std::string page = text.data();
    EXPECT_EQ(page.find("BOGUS"), std::string::npos) << page;
    EXPECT_NE(page.find("<PageInfo>"), std::string::npos) << page;
    EXPECT_TRUE(seen.take().empty());
}

// A page name with markup characters still gives a parsable page document holding the name.
TEST_F(ProbeSettingsExportTest, PageInfoNameIsEscapedAndBadPagesAreReported)
{
    CRipEngineData* h = create(blankJob(20, 10, "<Space>RGB</Space>",
                                        " name=\"a&amp;b &lt;c&gt; &quot;d&quot; \xC3\xA9\""));
    ASSERT_NE(h, nullptr);
    const long n = qorRE_PageInfo(h, nullptr, 0, 0, 0);
    ASSERT_GT(n, 0);
    std::vector<char> text(size_t(n) + 1, 0);
    ASSERT_EQ(qorRE_PageInfo(h, text.data(), text.size(), 0, 0), n);
    const std::string page = text.data();
    EXPECT_NE(page.find("a&amp;b &lt;c&gt;"), std::string::npos) << page;
    EXPECT_NE(page.find("\xC3\xA9"), std::string::npos) << page;
    seen.take();
    for (int bad : {1, 2147483647, -2, -2147483647 - 1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qorRE_PageInfo(h, nullptr, 0, bad, 0), -1);
        const auto reports = seen.take();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 126);
    }
}

// --- pages --------------------------------------------------------------------------------

std::string threePageJob()
{
    std::string pages;
    for (int i = 1; i <= 3; ++i)
        pages += "<Page Id=\"" + std::to_string(i) + "\" width=\"40\" height=\"20\"><Objects>"
                 "<Object Id=\"1\" left=\"0\" top=\"0\" width=\"40\" height=\"20\"/></Objects>"
                 "</Page>";
    return "<Job><Layout>" + pages + "</Layout><Output><Space>RGB</Space><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY></Output></Job>";
}

// Pages out of range change nothing; -1 turns all three; Invalidate drops the post transforms
// and keeps the zoom.
TEST_F(ProbeSettingsExportTest, PagePostTransformsAndResizeOnThreePages)
{
    CRipEngineData* h = create(threePageJob());
    ASSERT_NE(h, nullptr);
    const char* rotate = "<Transformations><Rotate degrees=\"90\"/></Transformations>";
    for (int page : {-2, 3, 5, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(qorRE_SetPagePostTransform(h, page, rotate), -1);
        EXPECT_EQ(qorRE_ResizePage(h, page, "10", "10"), -1);
        seen.take();
    }
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(pageSize(h, page), std::make_pair(40, 20)) << page;

    ASSERT_EQ(qorRE_SetPagePostTransform(h, -1, rotate), 0);
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(pageSize(h, page), std::make_pair(20, 40)) << page;

    ASSERT_EQ(qorRE_SetZoom(h, 2), 0);
    ASSERT_EQ(qorRE_SendMessage(h, "Invalidate", 0, nullptr), 0);
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(pageSize(h, page), std::make_pair(80, 40)) << page;
    ASSERT_EQ(qorRE_Reset(h), 0);
    EXPECT_EQ(pageSize(h, 1), std::make_pair(80, 40));

    // Hostile post-transform texts fail or change nothing, never crash.
    for (const char* xml : {"", "garbage", "<Transformations>", "<Transformations><Rotate "
                            "degrees=\"nan\"/></Transformations>", "<Other/>"}) {
        SCOPED_TRACE(xml);
        const int r = qorRE_SetPagePostTransform(h, 0, xml);
        EXPECT_TRUE(r == 0 || r == -1);
        seen.take();
        const auto size = pageSize(h, 0);
        EXPECT_GT(size.first, 0);
        EXPECT_GT(size.second, 0);
    }
    seen.take();
}

// The number tables of the output profile, read back from the saved refactored job.
TEST_F(ProbeSettingsExportTest, OutputProfileExNumbersToNames)
{
    struct Case { unsigned long engine, intent, quality; const char* cmm; const char* intentName;
                  const char* qualityName; };
    const Case cases[] = {
        {0, 0, 0, "lcms", "perceptual", "draft"},
        {2, 4, 2, "native", "match", "hq"},
        {5, 7, 9, "", "relative", "normal"},
        {~0ul, ~0ul, ~0ul, "", "relative", "normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        CRipEngineData* h = create(blankJob(20, 10));
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(qorRE_SaveRefactoredJob(h, folder.file("plain.xml").c_str()), 0);
        ASSERT_EQ(qorRE_SetOutputProfileEx(h, "@sRGB", c.engine, "RGB", c.intent, true, false,
                                           false, false, false, c.quality, false),
                  0);
        const std::string saved = folder.file("refactored.xml");
        // The settings take effect at the next pixel call.
        re_RECT all{-1, -1, -1, -1};
        long bytes = 0;
        int w = -1, ht = -1;
        const int read = qorRE_GetRect(h, &all, nullptr, &bytes, &w, &ht, 0);
        std::string reports;
        for (const auto& report : seen.take())
            reports += std::to_string(report.first) + " " + report.second + "|";
        EXPECT_EQ(reports.find("not available in this build"), std::string::npos) << reports;
        EXPECT_EQ(read, 0) << reports;
        EXPECT_EQ(w, 20);
        ASSERT_EQ(qorRE_SaveRefactoredJob(h, saved.c_str()), 0) << reports;
        const std::string text = readText(saved);
        const size_t at = text.find("<OutputProfile");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string element = text.substr(at, text.find('>', at) - at);
        // An engine without a name writes no "CMM" attribute.
        if (*c.cmm)
            EXPECT_NE(element.find(std::string("CMM=\"") + c.cmm + "\""), std::string::npos)
                << element;
        else
            EXPECT_EQ(element.find("CMM="), std::string::npos) << element;
        EXPECT_NE(element.find(std::string("intent=\"") + c.intentName + "\""),
                  std::string::npos) << element;
        EXPECT_NE(element.find(std::string("quality=\"") + c.qualityName + "\""),
                  std::string::npos) << element;
    }
    seen.take();
}

// --- encoders and export ------------------------------------------------------------------

TEST(ProbeEncoders, ExactNamesOnly)
{
    struct Case { const char* ext; bool write, read; };
    const Case cases[] = {
        {"tif", true, true},   {"TIF", true, true},    {"Tif", false, false},
        {"pdf", false, true},  {"PDF", false, true},   {"jpeg", true, true},
        {"ps", false, true},   {"", false, false},     {".tif", false, false},
        {"tif ", false, false}, {"x.tif", false, false}, {"tiff\n", false, false},
        {"t\xC3\xAF" "f", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(qorRE_IsSupportedWriteEncoder(c.ext), c.write);
        EXPECT_EQ(qorRE_GetIsSupportedWriteEncoder(c.ext), c.write);
        EXPECT_EQ(qorRE_IsSupportedReadEncoder(c.ext), c.read);
    }
    EXPECT_FALSE(qorRE_IsSupportedWriteEncoder(nullptr));
    EXPECT_FALSE(qorRE_IsSupportedReadEncoder(nullptr));
    EXPECT_FALSE(qorRE_GetIsSupportedWriteEncoder(nullptr));
}

struct TiffFacts
{
    bool opened = false;
    uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0;
    uint16_t compression = 0;
    bool tiled = false;
};

TiffFacts readTiff(const std::string& path)
{
    TiffFacts facts;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return facts;
    facts.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &facts.height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &facts.compression);
    facts.tiled = TIFFIsTiled(tif);
    if (facts.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &facts.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &facts.tileHeight);
    }
    TIFFClose(tif);
    return facts;
}

// Target texts: options past the third are ignored, empty options are allowed, and folder
// names keep their ":"; hostile tile sizes fail cleanly or give a readable file.
TEST_F(ProbeSettingsExportTest, TargetTextsWithManyOptions)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    {
        const std::string target =
            folder.file("many.tif") + ":lzw:tile,256x256:none:a:b:c:d:e:f:g:h:i:j:k:l:m:n";
        ASSERT_EQ(qorRE_ExportToDisk(h, target.c_str(), 0, 0), 0) << seen.take().size();
        const TiffFacts facts = readTiff(folder.file("many.tif"));
        ASSERT_TRUE(facts.opened);
        EXPECT_EQ(facts.width, 40u);
        EXPECT_EQ(facts.compression, COMPRESSION_LZW);
        EXPECT_TRUE(facts.tiled);
        EXPECT_EQ(facts.tileWidth, 256u);
    }
    {
        // "strip" afterwards sets the tile size back to 0: a striped file.
        const std::string target = folder.file("strip.tif") + ":none:strip";
        ASSERT_EQ(qorRE_ExportToDisk(h, target.c_str(), 0, 0), 0);
        const TiffFacts facts = readTiff(folder.file("strip.tif"));
        ASSERT_TRUE(facts.opened);
        EXPECT_FALSE(facts.tiled);
        EXPECT_EQ(facts.compression, COMPRESSION_NONE);
    }
    {
        // A folder with ":" in its name is not split.
        const std::string dir = folder.file("a:b");
        mkdir(dir.c_str(), 0700);
        const std::string target = dir + "/colon.tif:lzw";
        ASSERT_EQ(qorRE_ExportToDisk(h, target.c_str(), 0, 0), 0);
        EXPECT_TRUE(readTiff(dir + "/colon.tif").opened);
        EXPECT_FALSE(lifetest::exists(folder.file("a")));
    }
    {
        // Empty options only.
        const std::string target = folder.file("empty.tif") + ":::";
        ASSERT_EQ(qorRE_ExportToDisk(h, target.c_str(), 0, 0), 0);
        EXPECT_TRUE(readTiff(folder.file("empty.tif")).opened);
    }
    for (const char* layout : {"tile,-16x-16", "tile,0x0", "tile,99999999x99999999",
                               "tile,2147483647x1", "tile,16", "tile,x", "tile,17x17"}) {
        SCOPED_TRACE(layout);
        const std::string name = "hostile.tif";
        unlink(folder.file(name).c_str());
        const std::string target = folder.file(name) + ":none:" + layout;
        const int r = qorRE_ExportToDisk(h, target.c_str(), 0, 0);
        if (r == 0) {
            const TiffFacts facts = readTiff(folder.file(name));
            EXPECT_TRUE(facts.opened);
            EXPECT_EQ(facts.width, 40u);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_FALSE(seen.take().empty()) << "a failed export must be reported";
            EXPECT_FALSE(lifetest::exists(folder.file(name)));
        }
        seen.take();
        EXPECT_TRUE(workFiles().empty());
    }
}

// Pages out of range fail, leave no work file, and the handle stays usable.
TEST_F(ProbeSettingsExportTest, PagesOutOfRange)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    for (int page : {1, 2, 2147483647, -2, -5, -2147483647 - 1}) {
        SCOPED_TRACE(page);
        const std::string target = folder.file("p.tif");
        EXPECT_EQ(qorRE_ExportToDisk(h, target.c_str(), page, 0), -1);
        EXPECT_FALSE(lifetest::exists(target));
        EXPECT_TRUE(workFiles().empty());
        seen.take();
    }
    // No file name in the target: a reported failure, and nothing written into the current
    // folder, whether rendered through a work file or straight into the target.
    const std::string here = folder.file("here");
    mkdir(here.c_str(), 0700);
    seen.take();
    const std::string hereSlash = here + "/";
    for (const char* target : {(const char*)nullptr, "", ":lzw", ".tif", "./", hereSlash.c_str()}) {
        for (unsigned long flags : {0ul, 0x20ul}) {
            SCOPED_TRACE(std::string(target ? target : "(null)") + " " + std::to_string(flags));
            {
                lifetest::InFolder in(here);
                EXPECT_EQ(qorRE_ExportToDisk(h, target, 0, flags), -1);
            }
            const auto reports = seen.take();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, 135) << reports[0].second;
            EXPECT_TRUE(filesStarting(here, "").size() <= 2u) << "written into the current folder";
            EXPECT_TRUE(workFiles().empty());
        }
    }
    EXPECT_FALSE(lifetest::exists(here + "/.tif"));
    EXPECT_EQ(pageSize(h), std::make_pair(20, 10));
}

// Names: an unwritten extension becomes ".tif" (only), "..", trailing "/" or an empty base
// fail or write inside the target folder, never beside it; files keep 0666 less the umask.
TEST_F(ProbeSettingsExportTest, TargetNamesAndModes)
{
    CRipEngineData* h = create(blankJob(20, 10));
    ASSERT_NE(h, nullptr);
    const mode_t mask = umask(027);
    ASSERT_EQ(qorRE_ExportToDisk(h, folder.file("odd.bmp").c_str(), 0, 0), 0);
    umask(mask);
    EXPECT_TRUE(readTiff(folder.file("odd.tif")).opened);
    EXPECT_FALSE(lifetest::exists(folder.file("odd.bmp")));
    struct stat info {};
    ASSERT_EQ(stat(folder.file("odd.tif").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Keep existing: base-1, then base-2.
    for (int n = 1; n <= 2; ++n)
        ASSERT_EQ(qorRE_ExportToDisk(h, folder.file("odd.bmp").c_str(), 0, 0x2000000), 0);
    EXPECT_TRUE(readTiff(folder.file("odd-1.tif")).opened);
    EXPECT_TRUE(readTiff(folder.file("odd-2.tif")).opened);

    mkdir(folder.file("in").c_str(), 0700);
    for (const char* name : {"in/", "in/..", "in/.tif", "in/..tif", "in/:lzw"}) {
        SCOPED_TRACE(name);
        const int r = qorRE_ExportToDisk(h, folder.file(name).c_str(), 0, 0);
        EXPECT_TRUE(r == 0 || r == -1);
        // Whatever happens, the job folder's parent gets nothing and no work file stays.
        EXPECT_TRUE(filesStarting(work.path, "qorTmp-").empty());
        seen.take();
    }
    struct stat parent {};
    EXPECT_EQ(stat((folder.path + "/../..tif").c_str(), &parent), -1);
    EXPECT_EQ(stat((folder.path + ".tif").c_str(), &parent), -1);
}

// An abort while the file is written stops the export: -1, reported, no target, no work file.
TEST_F(ProbeSettingsExportTest, AbortDuringExport)
{
    // A 4000 x 4000 source at 150 ppi placed 1:1 on a page written at 150 dpi.
    const std::string source = folder.tiff("big-source.tif", 4000, 4000);
    CRipEngineData* h = create(
        "<Job><Sources><Source Id=\"1\" URL=\"" + source + "\"/></Sources><Layout><Page Id=\"1\" "
        "width=\"1920\" height=\"1920\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" "
        "top=\"0\" width=\"1920\" height=\"1920\"/></Objects></Page></Layout><Output><Space>RGB"
        "</Space><ResolutionX>150</ResolutionX><ResolutionY>150</ResolutionY><ResolutionUnits>dpi"
        "</ResolutionUnits></Output></Job>");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pageSize(h), std::make_pair(4000, 4000));
    struct Progress
    {
        std::atomic<bool> started{false};
        std::atomic<double> highest{0};
        static int fn(double percent, void* user)
        {
            Progress* p = static_cast<Progress*>(user);
            double seenHigh = p->highest.load();
            while (percent > seenHigh && !p->highest.compare_exchange_weak(seenHigh, percent)) {
            }
            p->started = true;
            return 0;
        }
    } progress;
    ASSERT_EQ(qorRE_SetProgressCB(h, Progress::fn, &progress), 0);
    std::atomic<int> aborted{1};
    std::thread aborter([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!progress.started && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        aborted = qorRE_Abort(h);
    });
    const std::string target = folder.file("big.tif");
    const int r = qorRE_ExportToDisk(h, target.c_str(), 0, 0);
    aborter.join();
    EXPECT_TRUE(progress.started);
    EXPECT_LE(progress.highest.load(), 100.0);
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(seen.take().empty());
    EXPECT_FALSE(lifetest::exists(target));
    EXPECT_TRUE(workFiles().empty()) << workFiles().size();
    EXPECT_TRUE(filesStarting(folder.path, "qorTmp-").empty());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new lifetest::FontConfigEnvironment);
    return RUN_ALL_TESTS();
}
