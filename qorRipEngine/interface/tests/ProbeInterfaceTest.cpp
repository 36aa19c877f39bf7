// ProbeInterfaceTest.cpp (qorRipEngine interface tests)
// The function interface from outside, through the shared library: hostile job texts,
// rectangles at the int limits, short buffers, closed handles, aborts beside reads, callbacks
// that stop, progressive reads on two handles and tile folders. Fixtures are written with
// libtiff; comparisons use the process's libvips, which the library shares.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <vips/vips.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using lifetest::TempFolder;

// The UTF-8 byte order mark. AsyncToDisk expects the file callback to receive each path with these
// three bytes in front, while the file on disk is opened by the plain path.
const char kBOM[] = "\xEF\xBB\xBF";

// The reports of one host callback (user data = this record).
struct Seen
{
    // Guards the record, because reports can arrive on the thread that runs a read while the test
    // thread looks at them.
    std::mutex lock;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<void*> users;

    // Runs as the host's error callback and finds its record through the user pointer, so the Seen
    // passed at creation must still exist whenever its handle can report. A null text is kept as
    // an empty string, since building a std::string from null is undefined.
    static int onError(int code, const char* text, void* user)
    {
        Seen* seen = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> guard(seen->lock);
        seen->reports.push_back({code, text ? text : ""});
        seen->users.push_back(user);
        return 0;
    }
    // Hands over the reports gathered so far and leaves the record empty under the same lock. An
    // assertion after a take() therefore sees only what was reported since, which is why tests
    // also call it just to discard reports.
    std::vector<std::pair<int, std::string>> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::pair<int, std::string>> taken;
        taken.swap(reports);
        users.clear();
        return taken;
    }
};

// A report of a handle-less call must not reach a host callback given to an earlier call.
struct Anyone
{
    static std::atomic<int> calls;
    static int onError(int, const char*, void*)
    {
        ++calls;
        return 0;
    }
};
std::atomic<int> Anyone::calls{0};

// The one pattern behind both the fixtures and the tile checks: writeTiff stores it and
// Tiles::onTile recomputes it, so a change here moves both together. Values wrap at 256:
// sample(256, 256, 0, 5) is 1792 + 3328 + 5 = 5125, and its low byte is 5.
uint8_t sample(int x, int y, int band, int seed)
{
    return uint8_t((x * 7 + y * 13 + band * 50 + seed) & 0xFF);
}

// An RGB TIFF of w x h at 72 ppi with a pattern shifted by `seed`; 16-bit when asked.
std::string writeTiff(const TempFolder& folder, const std::string& name, int w, int h, int seed,
                      int bits = 8)
{
    const std::string path = folder.file(name);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // EXPECT rather than ASSERT, because googletest's fatal assertions only compile in functions
    // returning void. After a failed open the path is still returned, and the caller's own checks
    // then fail on the absent file.
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return path;
    // TIFFSetField is variadic, so no conversion to the tag's type happens by itself; the casts
    // give each value the width libtiff reads for that tag.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    // 72 ppi matches the 72 dpi output of jobText, so when the object has the pixel size of the
    // source, one source pixel lands on one output pixel and values can be compared directly.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    std::vector<uint8_t> row8(size_t(w) * 3);
    std::vector<uint16_t> row16(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b) {
                row8[size_t(x) * 3 + b] = sample(x, y, b, seed);
                // Multiplying by 257 repeats the byte in both halves, so 0xAB becomes 0xABAB and
                // 255 becomes 65535. The high byte stays equal to the 8-bit sample.
                row16[size_t(x) * 3 + b] = uint16_t(sample(x, y, b, seed) * 257);
            }
        if (bits == 16)
            TIFFWriteScanline(tif, row16.data(), uint32_t(y), 0);
        else
            TIFFWriteScanline(tif, row8.data(), uint32_t(y), 0);
    }
    // Closing writes out the remaining strip and the directory; before this the file cannot be
    // read as a TIFF, so the path is handed out only afterwards.
    TIFFClose(tif);
    return path;
}

// A job placing `source` once on a page of pw x ph, output RGB at 72 dpi (a point is a pixel).
std::string jobText(const std::string& source, int pw, int ph, int ow = -1, int oh = -1)
{
    // A negative object size means "as large as the page", separately for width and height, so
    // most callers give only the page size.
    if (ow < 0)
        ow = pw;
    if (oh < 0)
        oh = ph;
    // The source path goes into the attribute as it stands, so it must hold no quotes or other
    // characters that XML reserves.
    return "<Job><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(pw) +
           "\" height=\"" + std::to_string(ph) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(ow) + "\" height=\"" + std::to_string(oh) +
           "\"/></Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY></Output></Job>";
}

// A page of one blank object: no image source.
std::string blankJob(int pw, int ph)
{
    // Without a Sources element or a SourceID the page size is free of any fixture, which lets
    // HugePageSizeQuery ask for 60000 x 50000 without a file of that size.
    return "<Job><Layout><Page Id=\"1\" width=\"" + std::to_string(pw) + "\" height=\"" +
           std::to_string(ph) + "\"><Objects><Object Id=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(pw) + "\" height=\"" + std::to_string(ph) +
           "\"/></Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY></Output></Job>";
}

// Standard output of `body`, captured through a file.
template <class Body>
std::string captureStdout(const TempFolder& folder, Body body)
{
    // Text already buffered belongs to the real standard output; without this flush it would end
    // up in the captured file and could disturb the counts.
    fflush(stdout);
    const std::string path = folder.file("stdout.txt");
    const int file = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // Keeps a second descriptor for the original output, as dup2 on descriptor 1 closes the
    // original one there. The redirection works on the descriptor, so it covers the whole process,
    // other threads included. `body` must not throw, or the output stays redirected.
    const int saved = dup(1);
    dup2(file, 1);
    body();
    // The flush has to come before descriptor 1 is restored; otherwise the buffered tail of the
    // body's output would go to the terminal and be absent from the returned text.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that may overlap, as the search resumes one character after each hit: "aa" occurs
// twice in "aaa". The trace tests use it to tell "printed once" from "printed per call".
int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Keeps the library initialised for the length of one test and owns the handles made through
// create(). Tests that need to control Init and Done themselves use plain TEST instead.
class ProbeInterfaceTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        // Handles are closed while the library is still up, then the library is shut down. The
        // loop takes references because CloseJob receives the address of the handle and nulls it.
        for (CRipEngineData*& h : handles)
            qorRE_CloseJob(&h);
        qorRE_DoneLibrary();
    }

    // Creates a job and records the handle for TearDown, so a test may return early from a failed
    // ASSERT without leaking it. A test that closes such a handle itself must first take it out of
    // `handles`, as TwoHandlesReportToTheirOwnCallbacks does.
    CRipEngineData* create(const std::string& job, unsigned flags = 0, Seen* seen = nullptr,
                           const char* ticket2 = nullptr, const char* ticket1 = nullptr)
    {
        // The tickets keep the order of the interface, ticket2 before ticket1. `seen` decides two
        // things at once: without it no error callback is set, and with it the record is also the
        // user data.
        CRipEngineData* h = qorRE_CreateJob(job.c_str(), ticket2, ticket1, flags,
                                            seen ? Seen::onError : nullptr, nullptr, nullptr,
                                            seen);
        // A failed creation gives null and is not recorded; the caller has to check the result.
        if (h)
            handles.push_back(h);
        return h;
    }

    TempFolder folder;
    // As a member it is still alive in TearDown, so a report made while a handle closes finds a
    // valid record.
    Seen seen;
    std::vector<CRipEngineData*> handles;
};

// --- library life -------------------------------------------------------------------------

// The memory budget reaches libvips (its operation cache gets 40 % of it): 0 and negative give
// 64 MiB, large values are clamped to 2,147,483,647 bytes, and Done, Init takes a new value.
TEST(ProbeLibraryLife, CacheBudgetTable)
{
    // The rows sit on both sides of the clamp. 2047 MiB is 2,146,435,072 bytes and passes
    // unchanged; 2048 MiB is 2,147,483,648, one more than the largest int, and is the first value
    // cut to 2,147,483,647.
    struct Case
    {
        int mib;
        long long budget;
    } cases[] = {
        {0, 67108864LL},           {256, 268435456LL},        {-5, 67108864LL},
        {2047, 2146435072LL},      {2048, 2147483647LL},      {4096, 2147483647LL},
        {INT_MAX, 2147483647LL},   {INT_MIN, 67108864LL},     {1, 1048576LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mib);
        ASSERT_EQ(qorRE_InitLibraryWithCache(nullptr, nullptr, nullptr, c.mib), 0);
        // The int cast drops the fraction, as the expected limit is a whole number of bytes: for
        // 64 MiB, 0.4 * 67108864 = 26843545.6 becomes 26843545.
        EXPECT_EQ((long long)vips_cache_get_max_mem(), (long long)(int)(0.4 * c.budget));
        // Done belongs inside the loop, since the next row's budget is expected to take effect at
        // a fresh Init.
        EXPECT_EQ(qorRE_DoneLibrary(), 0);
    }
    // Asked after the last Done, so the version must be readable while the library is down.
    EXPECT_STREQ(qorRE_VersionLibrary(), "2.3.46");
}

// Job calls before Init and after Done give -1 unreported; CloseJob still frees the handle,
// and a handle made after Done, Init works.
TEST(ProbeLibraryLife, CallsOutsideTheLibraryLife)
{
    // This is a plain TEST because the fixture would hold the library open for the whole test, and
    // here it has to be down while a handle still exists.
    TempFolder folder;
    const std::string tif = writeTiff(folder, "a.tif", 20, 10, 0);
    Seen seen;
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, h = 0;

    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    CRipEngineData* handle = qorRE_CreateJob(jobText(tif, 20, 10).c_str(), nullptr, nullptr, 0,
                                             Seen::onError, nullptr, nullptr, &seen);
    ASSERT_NE(handle, nullptr);
    // The library is shut down on purpose with the handle still open. The read that follows must
    // return -1 without reaching the handle's own callback, and CloseJob must still free the
    // handle and null the pointer.
    EXPECT_EQ(qorRE_DoneLibrary(), 0);
    EXPECT_EQ(qorRE_GetRect(handle, &whole, nullptr, &size, &w, &h, 0), -1);
    EXPECT_TRUE(seen.take().empty());
    qorRE_CloseJob(&handle);
    EXPECT_EQ(handle, nullptr);
    qorRE_CloseJob(&handle);  // closed twice: nothing

    // A second life of the library in the same process: a job made now has to preprocess and
    // answer a size query, 20 * 10 * 3 = 600 bytes, with nothing left over from the first life.
    ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0);
    handle = qorRE_CreateJob(jobText(tif, 20, 10).c_str(), nullptr, nullptr, 0, Seen::onError,
                             nullptr, nullptr, &seen);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(qorRE_GetRect(handle, &whole, nullptr, &size, &w, &h, 0), 0)
        << testing::PrintToString(seen.take());
    EXPECT_EQ(size, 20 * 10 * 3);
    qorRE_CloseJob(&handle);
    qorRE_DoneLibrary();
}

// --- job formats and creation -----------------------------------------------------------------

TEST_F(ProbeInterfaceTest, JobFormatTable)
{
    // The content is not a job package at all, yet format 1 is expected: the extension alone
    // decides, in whatever letter case it is written.
    folder.write("Packed.XJB", "not examined");
    // Holds a well-formed job under an extension that is not accepted, so the result is -1, and
    // without a report.
    folder.write("notes.txt", "<Job/>");
    folder.write("job.xml", "<job><Layout/></job>");
    folder.write("print.xml", "<Print/>");
    folder.write("broken.xml", "<Job><unclosed>");
    // Expected formats: 0 for an XML job file, 1 for an .xjb file, 2 for job text passed directly
    // and -1 for everything refused. A refusal may be silent, so -1 does not imply a report.
    struct Case
    {
        std::string job;
        int format;
        int code;  // 0: no report
        std::string text;
    } cases[] = {
        {folder.file("Packed.XJB"), 1, 0, ""},
        {folder.file("notes.txt"), -1, 0, ""},
        {folder.file("missing.xml"), -1, 128,
         "File not found: " + folder.file("missing.xml") + "\n"},
        {folder.file("job.xml"), 0, 0, ""},
        {folder.file("print.xml"), -1, 101, "Job exception: Not a valid qorRipEngine job format\n"},
        {"<Job/>", 2, 0, ""},
        {"<job/>", 2, 0, ""},
        {"<Print/>", -1, 101, "Job exception: Not a valid qorRipEngine job format\n"},
        {"", -1, 118, "XML parse error: XML stream error\n"},
        {"\x01\x02garbage\xff", -1, 118, "XML parse error: XML stream error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        Anyone::calls = 0;
        // A local struct with a static function gives a plain function pointer, as the interface
        // takes no lambda state. It forwards to the shared recorder, so reports are read with
        // lifetest::takeReports and not through Seen.
        struct Local
        {
            static int cb(int code, const char* text, void* user)
            {
                lifetest::recordReport(code, text, user);
                return 0;
            }
        };
        // Empties the shared recorder first, so reports left from the previous row or an earlier
        // test are not counted for this one.
        lifetest::takeReports();
        EXPECT_EQ(qorRE_GetJobFormatEx(c.job.c_str(), Local::cb), c.format);
        auto reports = lifetest::takeReports();
        if (c.code == 0) {
            EXPECT_TRUE(reports.empty());
        } else {
            // Fatal, because back() on an empty vector is undefined. Just the last report is
            // compared, so a failure may be preceded by others.
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().code, c.code);
            EXPECT_EQ(reports.back().text, c.text);
            // The callback's user data is the job argument pointer itself.
            EXPECT_EQ(reports.back().user, (void*)c.job.c_str());
        }
        // The variant without a callback must come to the same format. It fails on the same input,
        // which makes it the handle-less failure for the check after it.
        EXPECT_EQ(qorRE_GetJobFormat(c.job.c_str()), c.format);
        // The call's private handler is gone: a later handle-less failure does not reach it.
        EXPECT_TRUE(lifetest::takeReports().empty());
    }
}

// Null and hostile job texts neither crash nor leave a handle behind.
TEST_F(ProbeInterfaceTest, HostileJobTexts)
{
    // 20000 nested elements test the depth a parser or a recursive walk can take; `wide` below
    // tests the opposite shape, 2000 sibling pages whose sizes do not fit an int.
    std::string deep = "<Job>";
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    for (int i = 0; i < 20000; ++i)
        deep += "</a>";
    deep += "</Job>";
    std::string wide = "<Job><Layout>";
    for (int i = 0; i < 2000; ++i)
        wide += "<Page Id=\"" + std::to_string(i) + "\" width=\"1e300\" height=\"-1e300\"/>";
    wide += "</Layout></Job>";
    // The entity text grows tenfold per level: a has 10 characters, b 100, c 1000 and d 10000, so
    // the attribute that uses d three times expands to 30000 characters from a short input.
    const std::string texts[] = {
        deep,
        wide,
        "<Job><Layout><Page Id=\"1\" width=\"99999999999999999999\" height=\"nan\"/>"
        "</Layout></Job>",
        "<Job><Sources><Source Id=\"1\" URL=\"/nonexistent/a.tif\"/></Sources></Job>",
        "<Job><Sources><Source Id=\"1\" URL=\"" + std::string(5000, 'x') + "\"/></Sources></Job>",
        "<?xml version=\"1.0\"?><!DOCTYPE Job [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><Job a=\"&d;&d;&d;\"/>",
    };
    // Both flag values matter because they move the point of failure: a job with an absent source
    // is created with flags 0 and fails on its first read, but with 0x1000 the creation itself
    // fails, as CreateFailuresTable shows.
    for (unsigned flags : {0u, 0x1000u}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 80));
            qorRE_GetJobFormat(text.c_str());
            CRipEngineData* h = qorRE_CreateJob(text.c_str(), nullptr, nullptr, flags,
                                                Seen::onError, nullptr, nullptr, &seen);
            // Either outcome of the creation is accepted. If a handle exists, a size query may
            // fail too, but it must not leave a negative size.
            if (h) {
                re_RECT whole = {-1, -1, -1, -1};
                long size = 0;
                int w = 0, hh = 0;
                qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0);
                EXPECT_GE(size, 0);
            }
            // Also called when creation failed, so closing through a pointer to a null handle is
            // covered along the way.
            qorRE_CloseJob(&h);
            EXPECT_EQ(h, nullptr);
            seen.take();
        }
    }
}

// Null arguments where the interface takes texts.
TEST_F(ProbeInterfaceTest, NullJobArgument)
{
    EXPECT_EQ(qorRE_GetJobFormat(nullptr), -1);
    // The report of the call above is not under test; it is dropped so that the next one starts
    // from an empty recorder.
    lifetest::takeReports();
    EXPECT_EQ(qorRE_GetJobFormatEx(nullptr, lifetest::recordReport), -1);
    lifetest::takeReports();
    CRipEngineData* h =
        qorRE_CreateJob(nullptr, nullptr, nullptr, 0, Seen::onError, nullptr, nullptr, &seen);
    EXPECT_EQ(h, nullptr);
    auto reports = seen.take();
    ASSERT_FALSE(reports.empty());
    // 117 is the code for an invalid job format, the same one CreateFailuresTable expects for text
    // that is not a job.
    EXPECT_EQ(reports.back().first, 117);
    // Here the pointer to the handle is itself null, unlike the other closes, which pass the
    // address of a null handle. It only has to return.
    qorRE_CloseJob(nullptr);
}

// Failed creations report through their own callback and leave no record: a later handle-less
// failure does not reach that callback.
TEST_F(ProbeInterfaceTest, CreateFailuresTable)
{
    const std::string tif = writeTiff(folder, "a.tif", 20, 10, 0);
    const std::string good = jobText(tif, 20, 10);
    folder.write("bad-ticket.xml", "<PrintScheme><unclosed>");
    struct Case
    {
        std::string job;
        const char* ticket2;
        const char* ticket1;
        unsigned flags;
        int code;  // 0: any or none
        std::string text;
    } cases[] = {
        {"not a job", nullptr, nullptr, 0, 117, "Job has invalid format: not a job\n"},
        {"<Print/>", nullptr, nullptr, 0, 117, "Job has invalid format: <Print/>\n"},
        {folder.file("missing.xml"), nullptr, nullptr, 0, 128,
         "File not found: " + folder.file("missing.xml") + "\n"},
        {jobText("/nonexistent/b.tif", 20, 10), nullptr, nullptr, 0x1000, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job.substr(0, 60));
        // A fresh record per row, so anything that arrives in it after the failed creation can
        // only come from a callback that is still registered.
        Seen own;
        CRipEngineData* h = qorRE_CreateJob(c.job.c_str(), c.ticket2, c.ticket1, c.flags,
                                            Seen::onError, nullptr, nullptr, &own);
        EXPECT_EQ(h, nullptr);
        auto reports = own.take();
        // A row with code 0 checks just that no handle comes back; its reports are left open.
        if (c.code != 0) {
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().first, c.code);
            if (!c.text.empty())
                EXPECT_EQ(reports.back().second, c.text);
        }
        qorRE_CloseJob(&h);
        // Not reported to the failed creation's callback any more.
        EXPECT_EQ(qorRE_GetJobFormat("<Print/>"), -1);
        // The format call just before failed without a handle or a callback. If the failed
        // creation had left its callback registered, that report would have landed in `own`.
        EXPECT_TRUE(own.take().empty());
    }
    // Tickets that are not XML: creation fails, the job argument is not at fault.
    for (const char* ticket : {"<PrintScheme><unclosed>", "\x01garbage"}) {
        SCOPED_TRACE(ticket);
        Seen own;
        CRipEngineData* h = qorRE_CreateJob(good.c_str(), ticket, nullptr, 0, Seen::onError,
                                            nullptr, nullptr, &own);
        EXPECT_EQ(h, nullptr);
        // 117 would blame the job text, which is valid here; what is refused is the ticket, so
        // some other code, or no report, is accepted.
        for (auto& r : own.take())
            EXPECT_NE(r.first, 117) << r.second;
        qorRE_CloseJob(&h);
    }
}

// ticket1 (third argument) merges before ticket2 (second): the second's depth wins.
TEST_F(ProbeInterfaceTest, TicketOrderAndForcedDepth)
{
    const std::string tif = writeTiff(folder, "a.tif", 30, 20, 0);
    const std::string job = jobText(tif, 30, 20);
    const std::string deep16 =
        "<PrintScheme><JobSettings><Output><BitsPerComponent>16</BitsPerComponent></Output>"
        "</JobSettings></PrintScheme>";
    const std::string flat8 =
        "<PrintScheme><JobSettings><Output><BitsPerComponent>8</BitsPerComponent></Output>"
        "</JobSettings></PrintScheme>";
    // The same ticket as a file: the ticket arguments accept a path as well as XML text, and the
    // third row expects 16 bits from it.
    const std::string deep16File = folder.write("deep16.xml", deep16);
    // The depth is read off the byte count: three bands of one byte give 3 bytes per pixel, of two
    // bytes 6, so 30 x 20 is 1800 or 3600 bytes. Flag 0x200 gives 8 bits and 0x400 gives 16; with
    // both set, 0x600, 16 wins.
    struct Case
    {
        const char* ticket2;
        const char* ticket1;
        unsigned flags;
        long bytesPerPixel;
    } cases[] = {
        {flat8.c_str(), deep16.c_str(), 0, 3},
        {deep16.c_str(), flat8.c_str(), 0, 6},
        {deep16File.c_str(), nullptr, 0, 6},
        {"", nullptr, 0, 3},
        {nullptr, nullptr, 0x600, 6},
        {nullptr, nullptr, 0x200, 3},
        {nullptr, nullptr, 0x400, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ticket2 ? c.ticket2 : "-") + " / " +
                     (c.ticket1 ? c.ticket1 : "-") + " / " + std::to_string(c.flags));
        CRipEngineData* h = create(job, c.flags, &seen, c.ticket2, c.ticket1);
        ASSERT_NE(h, nullptr) << testing::PrintToString(seen.take());
        re_RECT whole = {-1, -1, -1, -1};
        long size = 0;
        int w = 0, hh = 0;
        EXPECT_EQ(qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0), 0)
            << testing::PrintToString(seen.take());
        EXPECT_EQ(size, 30L * 20 * c.bytesPerPixel);
    }
}

// 0x8 writes Job.xml on creation and RefactorJob.xml on preprocess; 0x10 traces once per call
// and the Preprocess line once; 0x4 prints both elapsed lines.
TEST_F(ProbeInterfaceTest, TraceFlags)
{
    const std::string tif = writeTiff(folder, "a.tif", 20, 10, 0);
    TempFolder work;
    // The dumps are written to the current folder, so the test moves into a folder of its own. The
    // checks then cannot be met by files left elsewhere.
    lifetest::InFolder in(work.path);
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, h = 0;

    CRipEngineData* handle = create(jobText(tif, 20, 10), 0x8, &seen);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(lifetest::exists(work.file("Job.xml")));
    // Creation alone does not preprocess. The refactored job appears only after the first read,
    // even though that read is just a size query.
    EXPECT_FALSE(lifetest::exists(work.file("RefactorJob.xml")));
    EXPECT_EQ(qorRE_GetRect(handle, &whole, nullptr, &size, &w, &h, 0), 0);
    EXPECT_TRUE(lifetest::exists(work.file("RefactorJob.xml")));

    CRipEngineData* traced = nullptr;
    // The handle is created inside the capture because the trace line of the creation is counted
    // too. It is checked after the capture has ended, when standard output is back in place.
    const std::string out = captureStdout(folder, [&] {
        traced = create(jobText(tif, 20, 10), 0x10 | 0x4, &seen);
        if (traced) {
            qorRE_GetRect(traced, &whole, nullptr, &size, &w, &h, 0);
            // The second read is what gives the counts their meaning: preprocessing runs on the
            // first read only, so its trace and elapsed lines must still appear once.
            qorRE_GetRect(traced, &whole, nullptr, &size, &w, &h, 0);
        }
    });
    ASSERT_NE(traced, nullptr);
    EXPECT_EQ(countOf(out, "qorRipEngine - qorRE_CreateJob with handle:"), 1) << out;
    EXPECT_EQ(countOf(out, "qorRipEngine - Preprocess with handle:"), 1) << out;
    // A printf length code that leaks into the text would mean the handle or time was not
    // formatted.
    EXPECT_EQ(countOf(out, "%I64u"), 0) << out;
    // The pattern includes "0 min ", so it also requires the step to take less than a minute.
    EXPECT_EQ(countOf(out, "Elapsed for Refactor: 0 min "), 1) << out;
    EXPECT_EQ(countOf(out, "Elapsed for Preprocess: 0 min "), 1) << out;
    seen.take();
}

// --- the bracket ----------------------------------------------------------------------------

TEST_F(ProbeInterfaceTest, NullHandleCallsReportNothing)
{
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, h = 0, i = 0, b = 0, bits = 0;
    unsigned char buffer[16];
    // Abort is the exception among the null-handle calls: it returns 0, as there is nothing to
    // stop, while the others return -1.
    EXPECT_EQ(qorRE_Abort(nullptr), 0);
    EXPECT_EQ(qorRE_GetRect(nullptr, &whole, buffer, &size, &w, &h, 0), -1);
    EXPECT_EQ(qorRE_GetRectTransform(nullptr, &whole, buffer, &size, &w, &h, &i, &b, &bits, 0, 0,
                                     0, 0),
              -1);
    EXPECT_EQ(qorRE_GetRectAsync(nullptr, &whole, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(qorRE_GetRectAsyncToDisk(nullptr, &whole, nullptr, nullptr, 0, nullptr, "/tmp",
                                       "t", "tif", 16, 16),
              -1);
    EXPECT_EQ(qorRE_SetProgressCB(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(qorRE_SetPageProgressCB(nullptr, nullptr, nullptr), -1);
    // The callback offered here has no handle to belong to, so it must not be kept; the final
    // check on `seen` would show any report it received.
    EXPECT_EQ(qorRE_SetErrorHandlerCB(nullptr, Seen::onError, &seen), -1);
    EXPECT_EQ(qorRE_SetSourceProviderCB(nullptr, "p", nullptr, nullptr), -1);
    EXPECT_TRUE(seen.take().empty());
}

// A refactor that fails (missing source) is retried by the next read: once the file exists, the
// same handle reads.
TEST_F(ProbeInterfaceTest, FailedPreprocessIsRetried)
{
    const std::string tif = folder.file("later.tif");
    // The source does not exist yet, and creation still succeeds, because with flags 0 the file is
    // first needed when the job is preprocessed.
    CRipEngineData* h = create(jobText(tif, 20, 10), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, hh = 0;
    EXPECT_EQ(qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0), -1);
    auto reports = seen.take();
    ASSERT_FALSE(reports.empty());
    // Each report needs a specific code instead of the bare failure value -1, and a text that ends
    // with a newline. back() relies on the text not being empty.
    for (auto& r : reports) {
        EXPECT_NE(r.first, -1) << r.second;
        EXPECT_EQ(r.second.back(), '\n') << r.second;
    }
    // Writes to the path the job already names, so the open handle can find it. The failed attempt
    // must not have been remembered as done.
    writeTiff(folder, "later.tif", 20, 10, 0);
    EXPECT_EQ(qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0), 0)
        << testing::PrintToString(seen.take());
    EXPECT_EQ(size, 20 * 10 * 3);
}

// SetErrorHandlerCB replaces the callback and its user data on an open handle.
TEST_F(ProbeInterfaceTest, SetErrorHandlerReplacesTheCallback)
{
    const std::string tif = writeTiff(folder, "a.tif", 20, 10, 0);
    CRipEngineData* h = create(jobText(tif, 20, 10), 0, &seen);
    ASSERT_NE(h, nullptr);
    Seen other;
    ASSERT_EQ(qorRE_SetErrorHandlerCB(h, Seen::onError, &other), 0);
    re_RECT whole = {-1, -1, -1, -1};
    // Four bytes against the 600 the page needs: a short buffer is a simple way to provoke exactly
    // one report, code 127, on a healthy job.
    unsigned char buffer[4];
    long size = sizeof buffer;
    int w = 0, hh = 0;
    EXPECT_EQ(qorRE_GetRect(h, &whole, buffer, &size, &w, &hh, 0), -1);
    // The record given at creation stays empty, which shows the new callback replaces the old one
    // and is not added beside it.
    EXPECT_TRUE(seen.take().empty());
    auto reports = other.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 127);
    EXPECT_EQ(reports[0].second, "Invalid buffer: Should be 600 bytes long\n");
}

// --- rectangles ---------------------------------------------------------------------------

// Size queries and reads of a 300 x 200 page: clamping, int limits, empty and inverted
// rectangles, negative pages.
TEST_F(ProbeInterfaceTest, RectangleTable)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 200, 0);
    CRipEngineData* h = create(jobText(tif, 300, 200), 0, &seen);
    ASSERT_NE(h, nullptr);
    // An edge of -1 stands for the page's own edge, so {250, 150, -1, -1} is 50 x 50 on the 300 x
    // 200 page, and a negative page number reads page 0. Empty and inverted rectangles succeed
    // with no pixels, whereas a left or top below -1 fails. Expected sizes of -1 mean the outputs
    // are not checked.
    struct Case
    {
        re_RECT rect;
        int page;
        int result;
        int width, height;
    } cases[] = {
        {{-1, -1, -1, -1}, 0, 0, 300, 200},
        {{-1, -1, -1, -1}, -5, 0, 300, 200},
        {{-1, -1, -1, -1}, INT_MIN, 0, 300, 200},
        {{0, 0, 100000, 100000}, 0, 0, 300, 200},
        {{0, 0, INT_MAX, INT_MAX}, 0, 0, 300, 200},
        {{10, 20, 110, 70}, 0, 0, 100, 50},
        {{250, 150, -1, -1}, 0, 0, 50, 50},
        {{10, 10, 10, 10}, 0, 0, 0, 0},      // no pixels
        {{50, 50, 10, 10}, 0, 0, 0, 0},      // inverted
        {{400, 0, -1, -1}, 0, 0, 0, 0},      // left beyond the page
        {{INT_MAX, INT_MAX, -1, -1}, 0, 0, 0, 0},
        {{0, 0, -2, -2}, 0, 0, 0, 0},
        {{-2, 0, 10, 10}, 0, -1, 0, 0},      // below -1: the cut fails, no pixels
        {{0, -3, 10, 10}, 0, -1, 0, 0},
        {{-1, -1, -1, -1}, 1, -1, -1, -1},   // no such page
        {{-1, -1, -1, -1}, INT_MAX, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << ","
                                        << c.rect.right << "," << c.rect.bottom << " page "
                                        << c.page);
        // -7 is no valid answer, so an output the call never wrote is visible in the comparison.
        long size = -7;
        int w = -7, hh = -7;
        const int result = qorRE_GetRect(h, &c.rect, nullptr, &size, &w, &hh, c.page);
        EXPECT_EQ(result, c.result) << testing::PrintToString(seen.take()) << " w " << w
                                    << " h " << hh << " size " << size;
        if (c.result == 0) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(hh, c.height);
            EXPECT_EQ(size, long(w < 0 ? 0 : w) * (hh < 0 ? 0 : hh) * 3);
            EXPECT_GE(w, 0);
            EXPECT_GE(hh, 0);
            // A read into a buffer of exactly that size.
            std::vector<unsigned char> buffer(size_t(size) + 1, 0xAB);
            long capacity = size;
            EXPECT_EQ(qorRE_GetRect(h, &c.rect, buffer.data(), &capacity, &w, &hh, c.page), 0)
                << testing::PrintToString(seen.take());
            EXPECT_EQ(buffer[size_t(size)], 0xAB);
        }
        else if (c.width >= 0) {
            // A refused rectangle gives no pixels, never a negative size.
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(hh, c.height);
            EXPECT_EQ(size, 0);
        }
        seen.take();
    }
}

// Null out-pointers and a buffer without a size.
TEST_F(ProbeInterfaceTest, NullOutPointers)
{
    const std::string tif = writeTiff(folder, "a.tif", 30, 20, 0);
    CRipEngineData* h = create(jobText(tif, 30, 20), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT whole = {-1, -1, -1, -1};
    std::vector<unsigned char> buffer(30 * 20 * 3, 0xAB);
    long size = 0;
    // A query without any output is still valid and returns 0; each out-pointer is optional on its
    // own.
    EXPECT_EQ(qorRE_GetRect(h, &whole, nullptr, nullptr, nullptr, nullptr, 0), 0);
    // With a buffer but no size the capacity is unknown, so the read has to fail before it writes
    // anything; the untouched first byte confirms it.
    EXPECT_EQ(qorRE_GetRect(h, &whole, buffer.data(), nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(qorRE_GetRect(h, nullptr, nullptr, &size, nullptr, nullptr, 0), 0)
        << "a null rectangle is taken as the whole page";
    EXPECT_EQ(size, 30 * 20 * 3);
    seen.take();
}

// Pixels equal libvips' own load of the source; a buffer one byte short fails with 127 and is
// untouched; 16-bit output doubles the size and keeps the values.
TEST_F(ProbeInterfaceTest, PixelsMatchLibvipsAndShortBuffers)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 200, 3);
    VipsImage* plain = vips_image_new_from_file(tif.c_str(), nullptr);
    ASSERT_NE(plain, nullptr) << vips_error_buffer();
    size_t plainSize = 0;
    // The reference pixels, 300 * 200 * 3 = 180000 bytes without row padding. The memory belongs
    // to the test and is released with g_free at the end.
    void* expected = vips_image_write_to_memory(plain, &plainSize);
    ASSERT_EQ(plainSize, 180000u);

    CRipEngineData* h = create(jobText(tif, 300, 200), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT whole = {-1, -1, -1, -1};
    std::vector<unsigned char> buffer(180000, 0xAB);
    // On entry `size` is the capacity of the buffer and on return the bytes needed. One byte too
    // few must already be refused, with the need written back as 180000.
    long size = 179999;
    int w = 0, hh = 0;
    EXPECT_EQ(qorRE_GetRect(h, &whole, buffer.data(), &size, &w, &hh, 0), -1);
    EXPECT_EQ(size, 180000);
    auto reports = seen.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 127);
    EXPECT_EQ(reports[0].second, "Invalid buffer: Should be 180000 bytes long\n");
    // All bytes still hold the fill value, so the refusal came before any partial copy.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAB), 180000);

    size = 180000;
    ASSERT_EQ(qorRE_GetRect(h, &whole, buffer.data(), &size, &w, &hh, 0), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), expected, 180000), 0);

    // A rectangle inside the page: rows of that width, no padding.
    re_RECT part = {17, 31, 117, 61};
    // The rectangle is 100 x 30, so a row takes 300 bytes in the result but 900 in the full page.
    // Row 0 is compared with page offset (31 * 300 + 17) * 3 = 27951.
    std::vector<unsigned char> cut(100 * 30 * 3);
    size = long(cut.size());
    // Page -5 is used again on purpose: a negative page must give the pixels of page 0, not merely
    // its size.
    ASSERT_EQ(qorRE_GetRect(h, &part, cut.data(), &size, &w, &hh, -5), 0);
    bool same = true;
    for (int y = 0; y < 30 && same; ++y)
        same = std::memcmp(&cut[size_t(y) * 300], (unsigned char*)expected +
                                                       (size_t(y + 31) * 300 + 17) * 3,
                           300) == 0;
    EXPECT_TRUE(same);

    CRipEngineData* deep = create(jobText(tif, 300, 200), 0x400, &seen);
    ASSERT_NE(deep, nullptr);
    size = 0;
    ASSERT_EQ(qorRE_GetRect(deep, &whole, nullptr, &size, &w, &hh, 0), 0);
    ASSERT_EQ(size, 360000);
    // 180000 samples of two bytes, which is the 360000 bytes just reported; `size` still holds
    // that number and serves as the capacity of the next read.
    std::vector<uint16_t> wide(180000);
    ASSERT_EQ(qorRE_GetRect(deep, &whole, (unsigned char*)wide.data(), &size, &w, &hh, 0), 0);
    int off = 0;
    for (size_t i = 0; i < wide.size(); ++i)
        off += (wide[i] >> 8) != ((unsigned char*)expected)[i];
    EXPECT_EQ(off, 0);

    g_free(expected);
    g_object_unref(plain);
}

// A page too large for 32-bit sizes: the byte count is reported in full, and a buffer whose
// capacity wraps in 32 bits is refused.
TEST_F(ProbeInterfaceTest, HugePageSizeQuery)
{
    CRipEngineData* h = create(blankJob(60000, 50000), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, hh = 0;
    ASSERT_EQ(qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0), 0)
        << testing::PrintToString(seen.take());
    EXPECT_EQ(w, 60000);
    EXPECT_EQ(hh, 50000);
    // The long factors are needed because 60000 * 50000 already exceeds an int. The full count is
    // 9,000,000,000; cut to 32 bits it would read 410,065,408, so a truncated size is noticed.
    EXPECT_EQ(size, 60000L * 50000L * 3L);
    // A small buffer with a capacity just below the need: refused with the full number.
    std::vector<unsigned char> small(16, 0xAB);
    // The buffer really has 16 bytes, so this call may only be refused; a capacity check done in
    // 32 bits is not enough to rely on here.
    size = 16;
    EXPECT_EQ(qorRE_GetRect(h, &whole, small.data(), &size, &w, &hh, 0), -1);
    auto reports = seen.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 127);
    EXPECT_EQ(reports[0].second, "Invalid buffer: Should be 9000000000 bytes long\n");
}

// Transform reads: indices out of range give -1 without a crash.
TEST_F(ProbeInterfaceTest, TransformIndicesOutOfRange)
{
    const std::string tif = writeTiff(folder, "a.tif", 30, 20, 0);
    CRipEngineData* h = create(jobText(tif, 30, 20), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT whole = {-1, -1, -1, -1};
    long size = 0;
    int w = 0, hh = 0, interp = 0, bands = 0, bits = 0;
    // The rows are passed as the three arguments before the last one. They go out of range above
    // and below, up to the int limits, and the null buffer shows that the indices are checked even
    // when no pixels are asked for.
    const int bad[][3] = {{0, 0, 1000},      {0, 1000, 0},      {0, -1, 0},
                          {0, 0, -1},        {5, 0, 0},         {0, INT_MIN, INT_MIN},
                          {0, INT_MAX, INT_MAX}};
    for (auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b[0] << " " << b[1] << " " << b[2]);
        EXPECT_EQ(qorRE_GetRectTransform(h, &whole, nullptr, &size, &w, &hh, &interp, &bands,
                                         &bits, b[0], b[1], b[2], 0),
                  -1);
    }
    seen.take();
}

// --- abort -------------------------------------------------------------------------------

// Abort from another thread while a whole page is read: the read ends within about 3 s, Abort
// returns 0 and every later call fails with 103.
TEST_F(ProbeInterfaceTest, AbortBesideARead)
{
    const std::string tif = writeTiff(folder, "a.tif", 512, 512, 0);
    // Enlarging 512 x 512 to 5000 x 5000 makes a read of 75,000,000 bytes, long enough for the
    // abort to arrive while it runs.
    CRipEngineData* h = create(jobText(tif, 5000, 5000, 5000, 5000), 0, &seen);
    ASSERT_NE(h, nullptr);
    re_RECT small = {0, 0, 8, 8};
    long size = 0;
    int w = 0, hh = 0;
    // This query runs the preprocessing beforehand, so that the abort meets the pixel read and not
    // the refactor step.
    ASSERT_EQ(qorRE_GetRect(h, &small, nullptr, &size, &w, &hh, 0), 0);  // preprocessed

    std::vector<unsigned char> buffer(size_t(5000) * 5000 * 3);
    std::atomic<int> result{-2};
    // Set just before the read starts, so it proves that the thread runs but not that the read is
    // inside the library; the 50 ms pause after the spin covers that gap.
    std::atomic<bool> started{false};
    std::chrono::steady_clock::time_point ended;
    std::thread reader([&] {
        re_RECT whole = {-1, -1, -1, -1};
        long capacity = long(buffer.size());
        int rw = 0, rh = 0;
        started = true;
        // The result is not asserted, since a fast machine may finish the read before the abort
        // arrives.
        result = qorRE_GetRect(h, &whole, buffer.data(), &capacity, &rw, &rh, 0);
        ended = std::chrono::steady_clock::now();
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = std::chrono::steady_clock::now();
    const int aborted = qorRE_Abort(h);
    const auto after = std::chrono::steady_clock::now();
    // `ended` is a plain variable written by the reader thread; the join is what makes it valid to
    // read afterwards.
    reader.join();
    EXPECT_EQ(aborted, 0);
    EXPECT_LT(std::chrono::duration<double>(after - before).count(), 3.5);
    // Negative when the read was already over before the abort, which passes as well.
    EXPECT_LT(std::chrono::duration<double>(ended - before).count(), 3.5);
    seen.take();

    // The abort stays with the handle: even a size query that worked before now fails, with one
    // report of code 103.
    EXPECT_EQ(qorRE_GetRect(h, &small, nullptr, &size, &w, &hh, 0), -1);
    auto reports = seen.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 103);
    EXPECT_EQ(reports[0].second, "Cancel exception: Process cancelled\n");
    // Aborting again and closing are fine.
    EXPECT_EQ(qorRE_Abort(h), 0);
}

// --- two handles on two threads --------------------------------------------------------------

TEST_F(ProbeInterfaceTest, TwoHandlesReportToTheirOwnCallbacks)
{
    const std::string tif = writeTiff(folder, "a.tif", 30, 20, 0);
    Seen seenA, seenB;
    CRipEngineData* a = create(jobText(tif, 30, 20), 0, &seenA);
    CRipEngineData* b = create(jobText(tif, 30, 20), 0, &seenB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Makes n reads that each fail, as 8 bytes are offered for a page of 30 * 20 * 3 = 1800, so
    // the number of reports must equal the number of calls.
    auto hammer = [](CRipEngineData* h, int n) {
        re_RECT whole = {-1, -1, -1, -1};
        unsigned char buffer[8];
        for (int i = 0; i < n; ++i) {
            long size = sizeof buffer;
            int w = 0, hh = 0;
            qorRE_GetRect(h, &whole, buffer, &size, &w, &hh, 0);
        }
    };
    std::thread ta(hammer, a, 40), tb(hammer, b, 40);
    ta.join();
    tb.join();
    auto ra = seenA.take(), rb = seenB.take();
    // Exactly 40 each: a lost report lowers a count, and one delivered to the wrong handle raises
    // the other.
    EXPECT_EQ(ra.size(), 40u);
    EXPECT_EQ(rb.size(), 40u);
    for (auto& r : ra)
        EXPECT_EQ(r.first, 127);

    // `handles` keeps its own copy of the pointer, and CloseJob nulls only the local `a`. Without
    // the erase, TearDown would close the freed handle a second time.
    handles.erase(std::find(handles.begin(), handles.end(), a));
    qorRE_CloseJob(&a);
    // Closing one handle must leave the callback of the other in place, so b still reports once
    // and nothing more reaches the record of a.
    hammer(b, 1);
    EXPECT_EQ(seenB.take().size(), 1u);
    EXPECT_TRUE(seenA.take().empty());
}

// --- progressive reads ------------------------------------------------------------------------

struct Tiles
{
    struct Tile
    {
        int left, top, width, height, rowBytes, bands, bits;
        bool pixelsMatch;
    };
    std::vector<Tile> tiles;
    int ends = 0;
    int seed = 0;
    int stopAfter = 0;  // 0: never
    std::vector<void*> users;

    // Checks the pixels during the call and keeps only the verdict, so nothing depends on the
    // buffer after the callback returns. The return value drives the read: nonzero asks it to
    // stop, which happens from tile number `stopAfter` on.
    static int onTile(int left, int top, int width, int height, void* pixels, int rowBytes,
                      int bands, int bits, void* user)
    {
        Tiles* t = static_cast<Tiles*>(user);
        t->users.push_back(user);
        bool match = pixels != nullptr;
        // Tests a sparse grid, each 7th row and 5th column, against the fixture formula at page
        // coordinates. That works for 8-bit output with the source placed 1:1 at the page origin
        // and the same seed; null pixels count as a mismatch.
        for (int y = 0; y < height && match; y += 7)
            for (int x = 0; x < width && match; x += 5)
                for (int band = 0; band < bands && band < 3; ++band)
                    match = match && ((unsigned char*)pixels)[size_t(y) * rowBytes +
                                                             size_t(x) * bands + band] ==
                                         sample(left + x, top + y, band, t->seed);
        t->tiles.push_back({left, top, width, height, rowBytes, bands, bits, match});
        return (t->stopAfter && int(t->tiles.size()) >= t->stopAfter) ? 1 : 0;
    }
    static void onEnd(void* user)
    {
        Tiles* t = static_cast<Tiles*>(user);
        t->users.push_back(user);
        ++t->ends;
    }
};

// Tiles follow a grid of 128 pixels fixed to the page, so 300 x 300 gives three columns and three
// rows, and the last of each is 300 - 256 = 44 pixels. One record per read shows which read a tile
// or an end belongs to.
TEST_F(ProbeInterfaceTest, AsyncTilesAndEnd)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 300, 5);
    CRipEngineData* h = create(jobText(tif, 300, 300), 0, &seen);
    ASSERT_NE(h, nullptr);

    Tiles all;
    all.seed = 5;
    re_RECT whole = {-1, -1, -1, -1};
    ASSERT_EQ(qorRE_GetRectAsync(h, &whole, Tiles::onTile, Tiles::onEnd, 0, &all), 0)
        << testing::PrintToString(seen.take());
    EXPECT_EQ(all.tiles.size(), 9u);
    EXPECT_EQ(all.ends, 1);
    // Counts the narrow column and the low row separately; the corner tile belongs to both, so
    // each count must be 3.
    int edgeW = 0, edgeH = 0;
    for (auto& t : all.tiles) {
        EXPECT_EQ(t.left % 128, 0);
        EXPECT_EQ(t.top % 128, 0);
        EXPECT_EQ(t.width, t.left == 256 ? 44 : 128);
        EXPECT_EQ(t.height, t.top == 256 ? 44 : 128);
        EXPECT_EQ(t.rowBytes, t.width * 3);
        EXPECT_EQ(t.bands, 3);
        EXPECT_EQ(t.bits, 8);
        EXPECT_TRUE(t.pixelsMatch) << t.left << "," << t.top;
        edgeW += t.left == 256;
        edgeH += t.top == 256;
    }
    EXPECT_EQ(edgeW, 3);
    EXPECT_EQ(edgeH, 3);
    for (void* u : all.users)
        EXPECT_EQ(u, &all);

    Tiles four;
    four.seed = 5;
    // This rectangle is just 128 x 128, but it crosses the grid line at 128 in both directions and
    // so touches four tiles; a grid starting at the rectangle would give one.
    re_RECT mid = {64, 64, 192, 192};
    ASSERT_EQ(qorRE_GetRectAsync(h, &mid, Tiles::onTile, Tiles::onEnd, -3, &four), 0);
    EXPECT_EQ(four.tiles.size(), 4u);
    EXPECT_EQ(four.ends, 1);

    // A callback that stops on the first of nine: no end; the next read gets its own tiles
    // only, all nine of them.
    Tiles stop;
    stop.seed = 5;
    stop.stopAfter = 1;
    // Stopping from the callback is not an error: the call returns 0, and only the absent end
    // callback tells that tiles were left out.
    ASSERT_EQ(qorRE_GetRectAsync(h, &whole, Tiles::onTile, Tiles::onEnd, 0, &stop), 0);
    EXPECT_EQ(stop.tiles.size(), 1u);
    EXPECT_EQ(stop.ends, 0);
    Tiles next;
    next.seed = 5;
    ASSERT_EQ(qorRE_GetRectAsync(h, &whole, Tiles::onTile, Tiles::onEnd, 0, &next), 0);
    // Looks at the stopped record once more after a further read, to catch a tile of the first
    // read that was delivered late.
    EXPECT_EQ(stop.tiles.size(), 1u);
    EXPECT_EQ(next.tiles.size(), 9u);
    EXPECT_EQ(next.ends, 1);

    // One tile: the stopping tile is the last one, so the end still comes.
    Tiles one;
    one.seed = 5;
    one.stopAfter = 1;
    re_RECT corner = {0, 0, 10, 10};
    ASSERT_EQ(qorRE_GetRectAsync(h, &corner, Tiles::onTile, Tiles::onEnd, 0, &one), 0);
    EXPECT_EQ(one.tiles.size(), 1u);
    EXPECT_EQ(one.ends, 1);

    // Empty and hostile rectangles: no tile, no crash.
    for (re_RECT r : {re_RECT{10, 10, 10, 10}, re_RECT{50, 50, 10, 10},
                      re_RECT{INT_MAX, INT_MAX, -1, -1}, re_RECT{0, 0, INT_MAX, INT_MAX}}) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << ","
                                        << r.bottom);
        Tiles t;
        t.seed = 5;
        const int result = qorRE_GetRectAsync(h, &r, Tiles::onTile, Tiles::onEnd, 0, &t);
        // For empty rectangles either success or -1 is accepted.
        EXPECT_GE(result, -1);
        // Just the last rectangle has its right edge at INT_MAX. It is cut to the page, so it must
        // succeed with all nine tiles.
        if (r.right == INT_MAX) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(t.tiles.size(), 9u);
        }
    }
    // No callbacks at all.
    EXPECT_EQ(qorRE_GetRectAsync(h, &whole, nullptr, nullptr, 0, nullptr), 0);
    seen.take();
}

// Progressive reads on two handles at once each get their own tiles.
TEST_F(ProbeInterfaceTest, AsyncReadsOnTwoHandles)
{
    // The seeds 11 and 99 differ by 88, which is no multiple of 256, so every sample differs
    // between the two files and a tile from the other handle fails its pixel check.
    const std::string ta = writeTiff(folder, "a.tif", 300, 300, 11);
    const std::string tb = writeTiff(folder, "b.tif", 300, 300, 99);
    CRipEngineData* a = create(jobText(ta, 300, 300), 0, &seen);
    CRipEngineData* b = create(jobText(tb, 300, 300), 0, &seen);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Repeated because the overlap of two threads varies from run to run; the records are new in
    // each round.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Tiles tilesA, tilesB;
        tilesA.seed = 11;
        tilesB.seed = 99;
        int resultA = -2, resultB = -2;
        std::thread threadA([&] {
            re_RECT whole = {-1, -1, -1, -1};
            resultA = qorRE_GetRectAsync(a, &whole, Tiles::onTile, Tiles::onEnd, 0, &tilesA);
        });
        std::thread threadB([&] {
            re_RECT whole = {-1, -1, -1, -1};
            resultB = qorRE_GetRectAsync(b, &whole, Tiles::onTile, Tiles::onEnd, 0, &tilesB);
        });
        threadA.join();
        threadB.join();
        EXPECT_EQ(resultA, 0);
        EXPECT_EQ(resultB, 0);
        for (Tiles* t : {&tilesA, &tilesB}) {
            EXPECT_EQ(t->tiles.size(), 9u);
            EXPECT_EQ(t->ends, 1);
            for (auto& tile : t->tiles)
                EXPECT_TRUE(tile.pixelsMatch) << t->seed << " " << tile.left << "," << tile.top;
            for (void* u : t->users)
                EXPECT_EQ(u, t);
        }
    }
    seen.take();
}

// The file callback receives no user pointer, so the paths have to go to static storage shared by
// the whole process. The lock covers callbacks from other threads, and a test must call take()
// before a read to drop older paths.
struct Files
{
    static std::mutex lock;
    static std::vector<std::string> paths;
    static int onFile(int, int, int, int, const char* path)
    {
        std::lock_guard<std::mutex> guard(lock);
        paths.push_back(path ? path : "");
        return 0;
    }
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(paths);
        return taken;
    }
};
std::mutex Files::lock;
std::vector<std::string> Files::paths;

// Reads the page into tile files of 256 x 256: 300 pixels need two tiles each way, hence four
// files. `ends` serves only as the target of the end callback, as files are reported through
// Files.
TEST_F(ProbeInterfaceTest, AsyncToDisk)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 300, 5);
    CRipEngineData* h = create(jobText(tif, 300, 300), 0, &seen);
    ASSERT_NE(h, nullptr);
    TempFolder out;
    re_RECT whole = {-1, -1, -1, -1};
    Tiles ends;
    Files::take();
    ASSERT_EQ(qorRE_GetRectAsyncToDisk(h, &whole, Files::onFile, Tiles::onEnd, 0, &ends,
                                       out.path.c_str(), "tile", "tif", 256, 256),
              0)
        << testing::PrintToString(seen.take());
    EXPECT_EQ(ends.ends, 1);
    auto paths = Files::take();
    // Sorted first, so the test does not depend on the order in which the tiles are finished.
    std::sort(paths.begin(), paths.end());
    const std::string bom(kBOM);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], bom + out.file("tile_0_0.tif"));
    EXPECT_EQ(paths[1], bom + out.file("tile_0_1.tif"));
    EXPECT_EQ(paths[2], bom + out.file("tile_1_0.tif"));
    EXPECT_EQ(paths[3], bom + out.file("tile_1_1.tif"));
    VipsImage* corner = vips_image_new_from_file(out.file("tile_1_1.tif").c_str(), nullptr);
    ASSERT_NE(corner, nullptr) << vips_error_buffer();
    // Only 44 x 44 pixels of the page fall into this tile, but the file has the full tile size;
    // the rest is filled.
    EXPECT_EQ(vips_image_get_width(corner), 256);
    EXPECT_EQ(vips_image_get_height(corner), 256);
    double* point = nullptr;
    int n = 0;
    ASSERT_EQ(vips_getpoint(corner, &point, &n, 0, 0, nullptr), 0);
    // The first pixel of the corner tile is page position (256, 256), whose sample is 5, so the
    // tile holds the right part of the page.
    EXPECT_EQ(point[0], sample(256, 256, 0, 5));
    // vips_getpoint allocates a new array on each call, so this one is freed before the pointer is
    // used again.
    g_free(point);
    // Position 100 lies beyond the 44 pixels of page content, so it shows the padding.
    ASSERT_EQ(vips_getpoint(corner, &point, &n, 100, 100, nullptr), 0);
    EXPECT_EQ(point[0], 255);  // padded white
    g_free(point);
    g_object_unref(corner);

    // Empty folder or base name: no file, no file callback, the end still comes.
    for (auto names : {std::pair<const char*, const char*>{"", "tile"}, {out.path.c_str(), ""},
                       {nullptr, nullptr}}) {
        TempFolder empty;
        // Moves into an empty folder, so that a file written by mistake under a relative name
        // would stay inside it.
        lifetest::InFolder in(empty.path);
        Tiles e;
        EXPECT_EQ(qorRE_GetRectAsyncToDisk(h, &whole, Files::onFile, Tiles::onEnd, 0, &e,
                                           names.first, names.second, "tif", 256, 256),
                  0);
        EXPECT_EQ(e.ends, 1);
        EXPECT_TRUE(Files::take().empty());
    }
    seen.take();
}

// Hostile tile sizes and folders: no crash, and no file outside the folder.
TEST_F(ProbeInterfaceTest, AsyncToDiskHostileArguments)
{
    const std::string tif = writeTiff(folder, "a.tif", 40, 40, 5);
    CRipEngineData* h = create(jobText(tif, 40, 40), 0, &seen);
    ASSERT_NE(h, nullptr);
    TempFolder out;
    re_RECT whole = {-1, -1, -1, -1};
    // Zero and negative tile sizes must be refused up front with -1, as dividing the page into
    // such tiles has no meaning.
    struct Case
    {
        int tw, th;
    } sizes[] = {{0, 0}, {-16, 16}, {16, -16}, {INT_MIN, INT_MIN}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th);
        Tiles e;
        const int result = qorRE_GetRectAsyncToDisk(h, &whole, Files::onFile, Tiles::onEnd, 0,
                                                    &e, out.path.c_str(), "t", "tif", c.tw,
                                                    c.th);
        EXPECT_EQ(result, -1);
        Files::take();
        seen.take();
    }
    // A folder that does not exist: a failure, not a crash.
    Tiles e;
    const int missing = qorRE_GetRectAsyncToDisk(h, &whole, Files::onFile, Tiles::onEnd, 0, &e,
                                                 folder.file("no/such").c_str(), "t", "tif", 16,
                                                 16);
    Files::take();
    EXPECT_EQ(missing, -1);
    // A folder that cannot be written ends the read without the end callback and with a report,
    // unlike the empty names in AsyncToDisk, which count as success and still get their end.
    EXPECT_EQ(e.ends, 0);
    auto reports = seen.take();
    EXPECT_FALSE(reports.empty());
}

// Abort called from a tile callback, on the thread that runs the read: it does not wait for its
// own call, the read ends, and the handle then fails with 103.
struct AbortingTiles
{
    // Set by the test before the read, because the callback gets only the user pointer and needs
    // the handle to abort.
    CRipEngineData* handle = nullptr;
    int tiles = 0;
    int abortResult = -2;
    double abortSeconds = 0;
    static int onTile(int, int, int, int, void*, int, int, int, void* user)
    {
        auto* t = static_cast<AbortingTiles*>(user);
        // Aborts on the first tile only. Later tiles, if some still arrive, are merely counted, so
        // the test demands at least one tile and no exact number.
        if (t->tiles++ == 0) {
            const auto before = std::chrono::steady_clock::now();
            t->abortResult = qorRE_Abort(t->handle);
            t->abortSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        }
        return 0;
    }
};

// The read's own result is left open. What counts is that the abort returned 0 in under a second,
// though called from inside the read, and that the next call on the handle fails with 103.
TEST_F(ProbeInterfaceTest, AbortFromATileCallback)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 300, 5);
    CRipEngineData* h = create(jobText(tif, 300, 300), 0, &seen);
    ASSERT_NE(h, nullptr);
    AbortingTiles t;
    t.handle = h;
    re_RECT whole = {-1, -1, -1, -1};
    qorRE_GetRectAsync(h, &whole, AbortingTiles::onTile, nullptr, 0, &t);
    EXPECT_GE(t.tiles, 1);
    EXPECT_EQ(t.abortResult, 0);
    EXPECT_LT(t.abortSeconds, 1.0);
    seen.take();
    long size = 0;
    int w = 0, hh = 0;
    EXPECT_EQ(qorRE_GetRect(h, &whole, nullptr, &size, &w, &hh, 0), -1);
    auto reports = seen.take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 103);
}

// Rectangles whose width or height overflows int: the cut of a rectangle read fails; the
// progressive read intersects with the page, so it reads what lies on it. Never undefined
// arithmetic.
TEST_F(ProbeInterfaceTest, RectangleOverflowingInt)
{
    const std::string tif = writeTiff(folder, "a.tif", 300, 200, 0);
    CRipEngineData* h = create(jobText(tif, 300, 200), 0, &seen);
    ASSERT_NE(h, nullptr);
    // Subtracting these edges does not fit an int, for example INT_MAX - INT_MIN in the first
    // rectangle. The right or bottom edge of -1 in the others means the page edge.
    for (re_RECT r : {re_RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, re_RECT{INT_MIN, 0, -1, -1},
                      re_RECT{0, INT_MIN, -1, 10}}) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << ","
                                        << r.bottom);
        long size = 0;
        int w = 0, hh = 0;
        EXPECT_EQ(qorRE_GetRect(h, &r, nullptr, &size, &w, &hh, 0), -1);
        Tiles t;
        EXPECT_EQ(qorRE_GetRectAsync(h, &r, Tiles::onTile, Tiles::onEnd, 0, &t), 0);
        // The 300 x 200 page has three columns and two rows of 128-pixel tiles, so 6. The
        // rectangle that ends at row 10 touches only the upper row, which leaves 3.
        const size_t onPage = r.top == INT_MIN && r.bottom == 10 ? 3 : 6;
        EXPECT_EQ(t.tiles.size(), onPage);
        EXPECT_EQ(t.ends, 1);
    }
    seen.take();
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes first, as it takes googletest's own options out of the arguments.
    testing::InitGoogleTest(&argc, argv);
    // Must be registered before the tests run, since environments are set up ahead of the first
    // test. Googletest takes ownership of the object, so it is not deleted here.
    testing::AddGlobalTestEnvironment(new lifetest::FontConfigEnvironment);
    return RUN_ALL_TESTS();
}
