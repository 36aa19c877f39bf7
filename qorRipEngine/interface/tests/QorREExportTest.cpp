// QorREExportTest.cpp (qorRipEngine interface tests)
// The export call over real jobs, linked in directly with job creation: encoder tests, target
// options, the names of page, copy and channel files, free names, the work file and its move,
// modes, the copy across devices, progress and an abort during a write.

#include "../../../tests/support/FatVolume.h"
#include "CRipEngineData.h"
#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipEngine.h"
#include "NRipJob.h"
#include "NRipWorkFolder.h"
#include "QorREExportFile.h"
#include "QorREFrame.h"

#include <tiffio.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

testing::Environment* const gLibrary =
    testing::AddGlobalTestEnvironment(new interfacetest::LibraryEnvironment);

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Page
{
    int width, height;
    const char* title;
};

// The width libtiff reads from a file, or 0.
int tiffWidth(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return 0;
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFClose(tif);
    return int(width);
}

uint64_t gFreeBytes = 0;
uint64_t fakeFreeSpace(const std::string&)
{
    return gFreeBytes;
}

// Free space of one folder (`gSmallFolder`, gFreeBytes), the others without end.
std::string gSmallFolder;
uint64_t fakeFreeSpaceOfOneFolder(const std::string& folder)
{
    return folder == gSmallFolder ? gFreeBytes : UINT64_MAX;
}

// Free space of one folder (`gSmallFolder`, gFreeBytes, compared without trailing slashes),
// the others without end.
uint64_t fakeFreeSpaceOfOneFolderNamedAnyWay(const std::string& folder)
{
    const auto bare = [](std::string text) {
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        return text;
    };
    return bare(folder) == bare(gSmallFolder) ? gFreeBytes : UINT64_MAX;
}

// The text of every report taken, one line each.
std::string reportTexts()
{
    std::string text;
    for (const lifetest::Report& report : lifetest::takeReports())
        text += std::to_string(report.code) + " " + report.text + "\n";
    return text;
}

// What happens to the names of a folder, from the moment it is made until Take.
class FolderEvents
{
public:
    explicit FolderEvents(const std::string& folder)
        : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderEvents() { close(_fd); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // "created NAME", "created folder NAME" or "moved in NAME", one a line.
    std::string Take()
    {
        std::string text;
        alignas(inotify_event) char buffer[1 << 16];
        ssize_t got;
        while ((got = read(_fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                text += event->mask & IN_MOVED_TO ? "moved in "
                    : event->mask & IN_ISDIR      ? "created folder "
                                                  : "created ";
                text += std::string(event->len ? event->name : "") + "\n";
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return text;
    }

private:
    int _fd;
};

int gMoves = 0;
bool countedOtherDevice(const NPath&, const NPath&)
{
    ++gMoves;
    return false;
}

std::string readBytes(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, got);
        std::fclose(f);
    }
    return text;
}

void writeBytes(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Another program that makes a file at gRacedName just before the export renames onto that
// name; with gNoRenameAt2 the file system knows no renameat2.
std::string gRacedName;
bool gNoRenameAt2 = false;
int racingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (!gRacedName.empty() && gRacedName == to) {
        gRacedName.clear();
        writeBytes(to, "OTHER");
    }
    if (gNoRenameAt2 && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

// A volume as FAT, exFAT and many FUSE file systems answer (gFat): no renameat2 flags, no
// second link. A rename that touches a name containing gFaultAt (as its source only, with
// gFaultFromOnly) fails with an I/O error, after gBeforeFault has run (another run's work).
bool gFat = false;
std::string gFaultAt;
bool gFaultFromOnly = false;
bool gFaulted = false;
void (*gBeforeFault)() = nullptr;
int faultyRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (gFat && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    if (!gFaultAt.empty() &&
        (std::strstr(from, gFaultAt.c_str()) ||
         (!gFaultFromOnly && std::strstr(to, gFaultAt.c_str())))) {
        gFaulted = true;
        if (gBeforeFault)
            gBeforeFault();
        errno = EIO;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

int faultyLink(const char* from, const char* to)
{
    if (gFat) {
        errno = EPERM;
        return -1;
    }
    return ::link(from, to);
}

// Another device, on which a cancel arrives while the page is copied.
CRipEngineData* gCancelled = nullptr;
bool cancelledWhileCopied(const NPath&, const NPath&)
{
    gCancelled->cancelled = true;
    return false;
}

// Every file of a folder with its text, or its size when it holds no text of a test (a page).
std::map<std::string, std::string> contents(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : listing(folder)) {
        const std::string bytes = readBytes(folder + "/" + name);
        files[name] = bytes.rfind("USER ", 0) == 0 || bytes.rfind("OTHER ", 0) == 0
                          ? bytes
                          : std::to_string(bytes.size()) + " bytes";
    }
    return files;
}

// The ways a work file reaches its target: renamed or copied, through a temporary file beside
// the target or directly (0x1000000).
struct Placement
{
    const char* name;
    unsigned long flags;
    bool otherDevice;
};
const Placement kPlacements[] = {
    {"rename", 0, false},
    {"rename-direct", 0x1000000, false},
    {"copy", 0, true},
    {"copy-direct", 0x1000000, true},
};


// Exports page 0 on a thread of its own and aborts it once the page is being written, after
// `whileWriting` (another run's work, say): the export's result.
int abortedWhileWriting(CRipEngineData* handle, const std::string& target, unsigned long flags,
                        const std::function<void()>& whileWriting = {})
{
    static std::atomic<int> progressCalls{0};
    progressCalls = 0;
    if (qorRE_SetProgressCB(handle, [](double, void*) { return ++progressCalls, 0; }, nullptr)) {
        ADD_FAILURE() << "no progress callback";
        return 0;
    }
    int result = 0;
    std::thread writer([&] { result = qorRE_ExportToDisk(handle, target.c_str(), 0, flags); });
    while (progressCalls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (whileWriting)
        whileWriting();
    EXPECT_EQ(qorRE_Abort(handle), 0);
    writer.join();
    return result;
}

} // namespace

class QorREExport : public interfacetest::JobTest
{
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        const char* previous = std::getenv("TMPDIR");
        savedTemp = previous ? previous : "";
        hadTemp = previous != nullptr;
        setenv("TMPDIR", temp.path.c_str(), 1);
        mkdir(out().c_str(), 0755);
    }

    void TearDown() override
    {
        closeJobs();
        if (hadTemp)
            setenv("TMPDIR", savedTemp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        _gSameVolume = previousSameVolume;
        _gFreeSpace = previousFreeSpace;
        _gRenameAt2 = previousRenameAt2;
        _gLink = previousLink;
        gRacedName.clear();
        gNoRenameAt2 = false;
        gFat = false;
        gFaultAt.clear();
        gFaultFromOnly = false;
        gFaulted = false;
        gBeforeFault = nullptr;
        expectNoReports();
    }

    std::string out() const { return folder.file("out"); }
    std::string target(const std::string& name) const { return out() + "/" + name; }

    // A grey RGB image written by libvips, 72 dpi.
    std::string image(const std::string& name, int width, int height)
    {
        VipsImage* black = nullptr;
        EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
        VipsImage* grey = nullptr;
        EXPECT_EQ(vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0);
        VipsImage* typed = nullptr;
        EXPECT_EQ(vips_copy(grey, &typed, "interpretation", VIPS_INTERPRETATION_sRGB, "xres",
                            72 / 25.4, "yres", 72 / 25.4, nullptr),
                  0);
        const std::string path = folder.file(name);
        EXPECT_EQ(vips_image_write_to_file(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
        g_object_unref(typed);
        g_object_unref(grey);
        g_object_unref(black);
        return path;
    }

    // A job at 72 dpi whose pages each show one image filling the page; `output` goes into the
    // job's Output element.
    CRipEngineData* job(const std::vector<Page>& pages, const std::string& output = "")
    {
        std::vector<interfacetest::ImagePage> shown;
        for (size_t i = 0; i < pages.size(); ++i)
            shown.push_back({image("page" + std::to_string(i + 1) + "_" +
                                       std::to_string(handles.size()) + ".v",
                                   pages[i].width, pages[i].height),
                             pages[i].width, pages[i].height, pages[i].title});
        return create(interfacetest::imagePagesJob(shown, output));
    }

    lifetest::TempFolder temp;
    std::string savedTemp;
    bool hadTemp = false;
    bool (*previousSameVolume)(const NPath&, const NPath&) = _gSameVolume;
    uint64_t (*previousFreeSpace)(const std::string&) = _gFreeSpace;
    int (*previousRenameAt2)(int, const char*, int, const char*, unsigned) = _gRenameAt2;
    int (*previousLink)(const char*, const char*) = _gLink;

    // A new folder for one case under the output folder.
    std::string caseFolder(const std::string& name)
    {
        const std::string where = target(name);
        EXPECT_EQ(mkdir(where.c_str(), 0755), 0) << where;
        return where;
    }

    void placeLike(const Placement& p)
    {
        _gSameVolume = p.otherDevice ? &countedOtherDevice : previousSameVolume;
    }
};

TEST(QorREExportEncoders, AnswerFromTheTablesByExactText)
{
    struct Case
    {
        const char* text;
        bool write, read;
    };
    const Case cases[] = {
        {"tif", true, true},   {"TIF", true, true},    {"Tif", false, false},
        {"jpeg", true, true},  {"psb", true, true},    {"ppm", true, true},
        {"pdf", false, true},  {"AI", false, true},    {"tif ", false, false},
        {".tif", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qorRE_IsSupportedWriteEncoder(c.text), c.write);
        EXPECT_EQ(qorRE_GetIsSupportedWriteEncoder(c.text), c.write);
        EXPECT_EQ(qorRE_IsSupportedReadEncoder(c.text), c.read);
    }
    EXPECT_FALSE(qorRE_IsSupportedWriteEncoder(nullptr));
    EXPECT_FALSE(qorRE_IsSupportedReadEncoder(nullptr));
    EXPECT_FALSE(qorRE_GetIsSupportedWriteEncoder(nullptr));
}

TEST_F(QorREExport, NamesPagesAndCopies)
{
    struct Case
    {
        const char* name;
        int pages;
        const char* output;
        int page;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one page", 1, "", -1, {"base.tif"}},
        {"three pages", 3, "", -1, {"base_p1.tif", "base_p2.tif", "base_p3.tif"}},
        {"one of three", 3, "", 1, {"base.tif"}},
        {"one page, two copies", 1, "<Copies>2</Copies>", -1, {"base_c1.tif", "base_c2.tif"}},
        {"three pages, two copies", 3, "<Copies>2</Copies>", -1,
         {"base_p1_c1.tif", "base_p1_c2.tif", "base_p2_c1.tif", "base_p2_c2.tif",
          "base_p3_c1.tif", "base_p3_c2.tif"}},
        {"a page of three, two copies", 3, "<Copies>2</Copies><collate>no</collate>", 2,
         {"base_p1_c1.tif", "base_p1_c2.tif", "base_p2_c1.tif", "base_p2_c2.tif",
          "base_p3_c1.tif", "base_p3_c2.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = target(c.name);
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        CRipEngineData* handle =
            job(std::vector<Page>(size_t(c.pages), Page{40, 30, nullptr}), c.output);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), c.page, 0), 0);
        EXPECT_EQ(listing(where), c.files);
        EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    }
}

TEST_F(QorREExport, EachFileHoldsItsOwnPage)
{
    // Pages of different widths show which page reached which name.
    for (const char* output : {"<Copies>2</Copies>", "<Copies>2</Copies><collate>no</collate>"}) {
        SCOPED_TRACE(output);
        const std::string where = target(std::to_string(handles.size()));
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        CRipEngineData* handle =
            job({{20, 10, nullptr}, {30, 10, nullptr}, {40, 10, nullptr}}, output);
        ASSERT_EQ(qorRE_ExportToDisk(handle, (where + "/b.tif").c_str(), -1, 0), 0);
        for (int page = 1; page <= 3; ++page)
            for (int copy = 1; copy <= 2; ++copy) {
                const std::string name = where + "/b_p" + std::to_string(page) + "_c" +
                                         std::to_string(copy) + ".tif";
                EXPECT_EQ(tiffWidth(name), 10 + 10 * page) << name;
            }
    }
}

// Only TIFF files are split into channels: a split job written as another format writes whole
// pages, under the same names whether or not the page goes straight into place.
TEST_F(QorREExport, ASplitJobInAnotherFormatWritesWholePages)
{
    struct Case
    {
        const char* name;
        std::vector<Page> pages;
        const char* extension;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one page", {{20, 10, nullptr}}, "png", {"base.png"}},
        {"two pages", {{20, 10, nullptr}, {30, 10, nullptr}}, "jpg",
         {"base_p1.jpg", "base_p2.jpg"}},
        {"psd", {{20, 10, nullptr}}, "psd", {"base.psd"}},
    };
    for (const Case& c : cases)
        for (unsigned long flags : {0x0ul, 0x1000000ul, 0x20ul}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(flags));
            const std::string where = caseFolder(c.name + std::to_string(flags));
            CRipEngineData* handle = job(c.pages, "<Split>yes</Split>");
            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base." + c.extension).c_str(), -1,
                                         flags),
                      0)
                << reportTexts();
            EXPECT_EQ(listing(where), c.files);
            for (size_t i = 0; i < c.files.size() && c.extension != std::string("psd"); ++i) {
                VipsImage* image =
                    vips_image_new_from_file((where + "/" + c.files[i]).c_str(), nullptr);
                ASSERT_NE(image, nullptr) << c.files[i];
                EXPECT_EQ(vips_image_get_width(image), c.pages[i].width);
                EXPECT_EQ(vips_image_get_bands(image), 3);
                g_object_unref(image);
            }
            EXPECT_EQ(listing(temp.path), std::vector<std::string>());
        }
}

TEST_F(QorREExport, TitlesAndChannelsNameTheirFiles)
{
    struct Case
    {
        const char* name;
        std::vector<Page> pages;
        const char* output;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"titled pages", {{20, 10, "front"}, {20, 10, "back"}}, "",
         {"base_back.tif", "base_front.tif"}},
        {"titled with copies", {{20, 10, "front"}, {20, 10, nullptr}}, "<Copies>2</Copies>",
         {"base_front_c1.tif", "base_front_c2.tif", "base_p2_c1.tif", "base_p2_c2.tif"}},
        {"split", {{20, 10, nullptr}}, "<Split>yes</Split>",
         {"base_1.tif", "base_2.tif", "base_3.tif"}},
        {"titled split", {{20, 10, "front"}}, "<Split>yes</Split>",
         {"base_front_1.tif", "base_front_2.tif", "base_front_3.tif"}},
        // Each page of a split job has its channel files.
        {"split pages", {{20, 10, nullptr}, {30, 10, nullptr}}, "<Split>yes</Split>",
         {"base_p1_1.tif", "base_p1_2.tif", "base_p1_3.tif", "base_p2_1.tif", "base_p2_2.tif",
          "base_p2_3.tif"}},
        {"titled split pages", {{20, 10, "front"}, {20, 10, "back"}}, "<Split>yes</Split>",
         {"base_back_1.tif", "base_back_2.tif", "base_back_3.tif", "base_front_1.tif",
          "base_front_2.tif", "base_front_3.tif"}},
        {"split copies", {{20, 10, nullptr}}, "<Split>yes</Split><Copies>2</Copies>",
         {"base_c1_1.tif", "base_c1_2.tif", "base_c1_3.tif", "base_c2_1.tif", "base_c2_2.tif",
          "base_c2_3.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = target(c.name);
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        CRipEngineData* handle = job(c.pages, c.output);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, 0), 0);
        EXPECT_EQ(listing(where), c.files);
        EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    }
    // A channel file holds one channel.
    TIFF* tif = TIFFOpen(target("split/base_2.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t samples = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tif);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(tiffWidth(target("split pages/base_p2_3.tif")), 30);
    // One page of a split job is named by its own title.
    const std::string one = target("one split page");
    ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
    CRipEngineData* handle = job({{20, 10, "front"}, {30, 10, "back"}}, "<Split>yes</Split>");
    EXPECT_EQ(qorRE_ExportToDisk(handle, (one + "/base.tif").c_str(), 1, 0), 0);
    EXPECT_EQ(listing(one),
              (std::vector<std::string>{"base_back_1.tif", "base_back_2.tif", "base_back_3.tif"}));
    EXPECT_EQ(tiffWidth(one + "/base_back_1.tif"), 30);
}

// A title comes from the job: what the path layer would take for a folder separator or a
// folder of its own stays part of the file name, in the target folder.
TEST_F(QorREExport, APageTitleNeverLeavesTheTargetFolder)
{
    const std::string where = target("titles");
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    CRipEngineData* handle = job({{20, 10, "x/../../../escaped"},
                                  {20, 10, "..\\..\\back"},
                                  {20, 10, ".."},
                                  {20, 10, "."},
                                  {20, 10, "[v];1"},
                                  {20, 10, "/"}});
    EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, 0), 0);
    EXPECT_EQ(listing(where),
              (std::vector<std::string>{"base_...tif", "base_.._.._back.tif", "base_..tif",
                                        "base_[v];1.tif", "base__.tif",
                                        "base_x_.._.._.._escaped.tif"}));
    EXPECT_EQ(listing(out()), std::vector<std::string>{"titles"});
    EXPECT_FALSE(lifetest::exists(folder.file("escaped.tif")));
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Names are bytes: what the caller, a title or a source gives in UTF-8 is the name on disk.
TEST_F(QorREExport, FileNamesKeepTheirBytes)
{
    const std::string source = image("sourcé ü.v", 20, 10);
    const auto pages = [&](std::vector<const char*> titles, const std::string& output) {
        std::vector<interfacetest::ImagePage> shown;
        for (const char* title : titles)
            shown.push_back({source, 20, 10, title});
        return create(interfacetest::imagePagesJob(shown, output));
    };
    struct Case
    {
        const char* name;
        std::vector<const char*> titles;
        const char* output;
        const char* target;
        unsigned long flags;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"pages", {nullptr, nullptr}, "", "pågé.tif", 0, {"pågé_p1.tif", "pågé_p2.tif"}},
        {"copies", {nullptr}, "<Copies>2</Copies>", "cöpy.tif", 0, {"cöpy_c1.tif", "cöpy_c2.tif"}},
        {"title", {"Tïtle €", nullptr}, "", "out.tif", 0, {"out_Tïtle €.tif", "out_p2.tif"}},
        {"into the target", {nullptr}, "", "abs_ö.tif", 0x20, {"abs_ö.tif"}},
        {"pages into the target", {nullptr, nullptr}, "", "mö.tif", 0x20,
         {"mö_p1.tif", "mö_p2.tif"}},
        {"split", {nullptr}, "<Split>yes</Split>", "spl¡t.tif", 0,
         {"spl¡t_1.tif", "spl¡t_2.tif", "spl¡t_3.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = target(c.name);
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        CRipEngineData* handle = pages(c.titles, c.output);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/" + c.target).c_str(), -1, c.flags), 0);
        EXPECT_EQ(listing(where), c.files);
    }
    // Free names keep the base's bytes.
    const std::string free = target("free");
    ASSERT_EQ(mkdir(free.c_str(), 0755), 0);
    CRipEngineData* handle = pages({nullptr}, "");
    for (unsigned long flags : {0x2000000ul, 0x2000000ul, 0x2000020ul})
        ASSERT_EQ(qorRE_ExportToDisk(handle, (free + "/ä€.tif").c_str(), 0, flags), 0);
    EXPECT_EQ(listing(free), (std::vector<std::string>{"ä€-1.tif", "ä€-2.tif", "ä€.tif"}));
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A work file that is not there is named as the missing one, not its target.
TEST_F(QorREExport, AMissingWorkFileIsNamedWhenItCannotBeMoved)
{
    const NPath work(folder.file("gone.tif"), 4);
    const NPath placed(target("placed.tif"), 4);
    CRipEngineData* handle = job({{20, 10, nullptr}});
    const QorREFrame::HandlerScope reports(handle);
    for (unsigned long flags : {0ul, 0x1000000ul}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(_copyExportFile(work, placed, flags), -1);
        const std::string texts = reportTexts();
        EXPECT_NE(texts.find("Can't rename " + folder.file("gone.tif") + ": No such file"),
                  std::string::npos)
            << texts;
    }
    EXPECT_EQ(listing(out()), std::vector<std::string>());
}

TEST_F(QorREExport, APageBeyondTheJobLeavesNoWorkFile)
{
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    for (int page : {3, 7, -2}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(qorRE_ExportToDisk(handle, target("x.tif").c_str(), page, 0), -1);
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    EXPECT_EQ(listing(out()), std::vector<std::string>());
    // The handle still works afterwards.
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("x.tif").c_str(), 0, 0), 0);
    EXPECT_EQ(qorRE_ExportToDisk(nullptr, target("x.tif").c_str(), 0, 0), -1);
}

TEST_F(QorREExport, KeepingExistingFilesChoosesFreeNames)
{
    CRipEngineData* handle = job({{20, 10, nullptr}});
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(qorRE_ExportToDisk(handle, target("base.tif").c_str(), 0, 0x2000000), 0);
    EXPECT_EQ(listing(out()), (std::vector<std::string>{"base-1.tif", "base-2.tif", "base.tif"}));
    // Without the bit the target is replaced.
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("base.tif").c_str(), 0, 0x1000000), 0);
    EXPECT_EQ(listing(out()).size(), 3u);
}

TEST_F(QorREExport, AnExtensionThatIsNotWrittenBecomesTif)
{
    CRipEngineData* handle = job({{20, 10, nullptr}});
    for (const char* name : {"a.xyz", "b.Tif", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qorRE_ExportToDisk(handle, target(name).c_str(), 0, 0), 0);
    }
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("d.pdf").c_str(), 0, 0x20), 0);
    EXPECT_EQ(listing(out()), (std::vector<std::string>{"a.tif", "b.tif", "c.tif", "d.tif"}));
    EXPECT_EQ(tiffWidth(target("a.tif")), 20);
}

TEST_F(QorREExport, TargetOptionsReachTheFileAndStayOnTheJob)
{
    CRipEngineData* handle = job({{300, 300, nullptr}});
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("t.tif:lzw:tile,256x256").c_str(), 0, 0), 0);
    TIFF* tif = TIFFOpen(target("t.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t compression = 0;
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    EXPECT_TRUE(TIFFIsTiled(tif));
    TIFFClose(tif);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(tileWidth, 256u);
    EXPECT_EQ(tileHeight, 256u);

    ASSERT_EQ(qorRE_ExportToDisk(handle, target("s.tif:none:strip").c_str(), 0, 0), 0);
    EXPECT_EQ(handle->job->OutputEncodingTileWidth(), 0);
    EXPECT_EQ(handle->job->OutputCompressionType().Data(), "none");
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("q.jpg:90").c_str(), 0, 0), 0);
    EXPECT_EQ(handle->job->OutputCompressionValue(), 90);
    EXPECT_EQ(listing(out()), (std::vector<std::string>{"q.jpg", "s.tif", "t.tif"}));
}

TEST_F(QorREExport, OutputsGetTheModeOfNewFiles)
{
    CRipEngineData* handle = job({{20, 10, nullptr}});
    const mode_t previous = umask(027);
    struct Case
    {
        const char* name;
        unsigned long flags;
    };
    const Case cases[] = {{"through.tif", 0}, {"direct.tif", 0x1000000}, {"into.tif", 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qorRE_ExportToDisk(handle, target(c.name).c_str(), 0, c.flags), 0);
        struct stat st;
        ASSERT_EQ(stat(target(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    umask(previous);
}

TEST_F(QorREExport, OtherDevicesGetACopyAndTheWorkFileGoes)
{
    CRipEngineData* handle = job({{64, 48, nullptr}});
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("renamed.tif").c_str(), 0, 0), 0);
    _gSameVolume = &countedOtherDevice;
    gMoves = 0;
    for (unsigned long flags : {0ul, 0x1000000ul}) {
        const std::string name = "copied" + std::to_string(flags) + ".tif";
        ASSERT_EQ(qorRE_ExportToDisk(handle, target(name).c_str(), 0, flags), 0);
        EXPECT_EQ(lifetest::exists(target(name)), true);
    }
    EXPECT_EQ(gMoves, 2);
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    const std::string bytes = [&] {
        FILE* f = std::fopen(target("renamed.tif").c_str(), "rb");
        std::string text;
        char chunk[4096];
        size_t got;
        while (f && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, got);
        if (f)
            std::fclose(f);
        return text;
    }();
    for (const char* name : {"copied0.tif", "copied16777216.tif"}) {
        FILE* f = std::fopen(target(name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text(bytes.size() + 1, '\0');
        text.resize(std::fread(&text[0], 1, text.size(), f));
        std::fclose(f);
        EXPECT_EQ(text, bytes) << name;
    }
}

// The writer makes the work file itself, in a folder of the call's own, and on one volume the
// file is renamed straight to its target: no empty file is made first to be truncated or
// replaced, which ext4 answers by writing a large page back to disk before the call returns.
TEST_F(QorREExport, PagesReachTheirTargetsAsTheFilesTheirWritersMade)
{
    for (int pages : {1, 2}) {
        SCOPED_TRACE(pages);
        const std::string where = target(std::to_string(pages));
        ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
        CRipEngineData* handle = job(std::vector<Page>(size_t(pages), Page{40, 30, nullptr}));
        FolderEvents work(temp.path), placed(where);
        ASSERT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, 0), 0);
        // The work folder arrives whole, made in the user's private folder; no file is made
        // in the temporary folder itself.
        const std::string made = work.Take();
        const size_t arrived = made.find("moved in qorTmp-");
        EXPECT_NE(arrived, std::string::npos) << made;
        EXPECT_EQ(made.substr(0, arrived),
                  "created folder qorRipEngine-" + std::to_string(geteuid()) + "-work\n");
        EXPECT_EQ(std::count(made.begin(), made.end(), '\n'), 2) << made;
        EXPECT_EQ(placed.Take(), pages == 1 ? "moved in base.tif\n"
                                            : "moved in base_p1.tif\nmoved in base_p2.tif\n");
        EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    }
}

TEST_F(QorREExport, AnAbortDuringAWriteLeavesNoFile)
{
    CRipEngineData* handle = job({{8000, 8000, nullptr}});
    EXPECT_EQ(abortedWhileWriting(handle, target("big.tif:lzw"), 0), -1);
    EXPECT_FALSE(lifetest::takeReports().empty());
    EXPECT_EQ(listing(out()), std::vector<std::string>());
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

TEST_F(QorREExport, EveryPageIsAnnouncedBeforeItIsWritten)
{
    struct Calls
    {
        std::vector<std::pair<int, int>> pages;
    } calls;
    CRipEngineData* handle = job({{20, 10, nullptr}, {30, 10, nullptr}});
    ASSERT_EQ(qorRE_SetPageProgressCB(
                  handle,
                  [](int page, int count, void* user) {
                      static_cast<Calls*>(user)->pages.emplace_back(page, count);
                      return 0;
                  },
                  &calls),
              0);
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("p.tif").c_str(), -1, 0), 0);
    EXPECT_EQ(calls.pages, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    // Set again once the engine exists, the callback still arrives.
    calls.pages.clear();
    ASSERT_EQ(qorRE_SetPageProgressCB(
                  handle,
                  [](int page, int count, void* user) {
                      static_cast<Calls*>(user)->pages.emplace_back(page + 10, count);
                      return 0;
                  },
                  &calls),
              0);
    ASSERT_EQ(qorRE_ExportToDisk(handle, target("q.tif").c_str(), -1, 0), 0);
    EXPECT_EQ(calls.pages, (std::vector<std::pair<int, int>>{{10, 2}, {11, 2}}));
}

TEST_F(QorREExport, AFailedExportRemovesOnlyThePagesItPutInPlace)
{
    // The third page's name is taken by a folder, so that page cannot be put in place; the
    // files beside the target that the call did not make stay.
    const std::string where = target("failed");
    ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((where + "/base_p3.tif").c_str(), 0755), 0);
    for (const char* other : {"base_p3.tif/kept.txt", "base_notes.txt", "based.tif"}) {
        FILE* f = std::fopen((where + "/" + other).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, 0), -1);
    EXPECT_NE(reportTexts().find("base_p3.tif"), std::string::npos);
    EXPECT_EQ(listing(where),
              (std::vector<std::string>{"base_notes.txt", "base_p3.tif", "based.tif"}));
    EXPECT_EQ(listing(where + "/base_p3.tif"), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

TEST_F(QorREExport, APageLargerThanTheFreeSpaceIsRefusedBeforeItIsWritten)
{
    // 40 x 30 RGB pixels of 8 bits: 3600 bytes uncompressed.
    CRipEngineData* handle = job({{40, 30, nullptr}});
    _gFreeSpace = &fakeFreeSpace;
    gFreeBytes = 3599;
    struct Case
    {
        const char* target;
        int result;
    };
    const Case cases[] = {
        {"plain.tif", -1},
        {"none.tif:none", -1},
        {"raw.v", -1},
        {"layers.psd", -1},
        // A compressed file's size is not known before it is written.
        {"packed.tif:lzw", 0},
        {"photo.jpg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(qorRE_ExportToDisk(handle, target(c.target).c_str(), 0, 0), c.result);
        const std::string reports = reportTexts();
        if (c.result != 0) {
            EXPECT_NE(reports.find("3600 bytes"), std::string::npos) << reports;
            EXPECT_NE(reports.find("3599 bytes free"), std::string::npos) << reports;
            // The page is named as the file asked for, the folder as the temporary folder.
            const std::string name = std::string(c.target).substr(0, std::string(c.target).find(':'));
            EXPECT_NE(reports.find("Not enough space for " + target(name) + ":"),
                      std::string::npos)
                << reports;
            EXPECT_NE(reports.find("the temporary folder " + temp.path), std::string::npos)
                << reports;
            EXPECT_EQ(reports.find("qorTmp-"), std::string::npos) << reports;
        }
    }
    EXPECT_EQ(listing(out()), (std::vector<std::string>{"packed.tif", "photo.jpg"}));
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    // Room for the page: it is written.
    gFreeBytes = 3600;
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("fits.tif").c_str(), 0, 0), 0);
    EXPECT_EQ(tiffWidth(target("fits.tif")), 40);
}

// Made first in the temporary folder, the page is then put in the target's folder, which may be
// another volume: a page larger than either is refused before it is rendered, the folder named.
TEST_F(QorREExport, APageLargerThanTheTargetsFreeSpaceIsRefusedBeforeItIsWritten)
{
    CRipEngineData* handle = job({{40, 30, nullptr}});
    _gFreeSpace = &fakeFreeSpaceOfOneFolder;
    gSmallFolder = out();
    gFreeBytes = 3599;
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("plain.tif").c_str(), 0, 0), -1);
    const std::string reports = reportTexts();
    EXPECT_NE(reports.find("Not enough space for " + target("plain.tif") +
                           ": the page takes 3600 bytes and " + out() + " has 3599 bytes free"),
              std::string::npos)
        << reports;
    EXPECT_EQ(listing(out()), std::vector<std::string>());
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    // Room in both: it is written.
    gFreeBytes = 3600;
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("plain.tif").c_str(), 0, 0), 0);
    EXPECT_EQ(tiffWidth(target("plain.tif")), 40);
}

// A pyramid's levels are made in the temporary folder before its file: the page is refused
// before rendering where the levels do not fit there, in place too, or where the levels and
// the file together do not fit on one volume. 40 x 30 RGB pixels in tiles of 16 x 16: 6 tiles,
// then 2, then 1 of 768 bytes, 6912 bytes in all.
TEST_F(QorREExport, APyramidIsRefusedBeforeItIsWrittenWhereItsLevelsDoNotFit)
{
    CRipEngineData* handle = job({{40, 30, nullptr}});
    const std::string pyramid = target("pyr.tif") + ":none:tile,16x16:pyramid";

    // Made in the temporary folder: the levels and the file there at once.
    _gFreeSpace = &fakeFreeSpace;
    gFreeBytes = 13823;
    EXPECT_EQ(qorRE_ExportToDisk(handle, pyramid.c_str(), 0, 0), -1);
    std::string reports = reportTexts();
    EXPECT_NE(reports.find("Not enough space for " + target("pyr.tif") +
                           ": the page takes 6912 bytes (13824 with its pyramid levels made "
                           "there first) and the temporary folder " + temp.path),
              std::string::npos)
        << reports;
    EXPECT_NE(reports.find(" has 13823 bytes free"), std::string::npos) << reports;

    // In place: the temporary folder holds the levels, wherever the target is.
    _gFreeSpace = &fakeFreeSpaceOfOneFolderNamedAnyWay;
    gSmallFolder = temp.path;
    gFreeBytes = 6911;
    EXPECT_EQ(qorRE_ExportToDisk(handle, pyramid.c_str(), 0, 0x20), -1);
    reports = reportTexts();
    EXPECT_NE(reports.find("Not enough space for " + target("pyr.tif") +
                           ": the page takes 6912 bytes and the temporary folder " + temp.path),
              std::string::npos)
        << reports;
    EXPECT_NE(reports.find(" has 6911 bytes free"), std::string::npos) << reports;
    EXPECT_EQ(listing(out()), std::vector<std::string>());
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());

    // Room for them: written, in both modes.
    _gFreeSpace = &fakeFreeSpace;
    gFreeBytes = 13824;
    EXPECT_EQ(qorRE_ExportToDisk(handle, pyramid.c_str(), 0, 0), 0);
    EXPECT_EQ(tiffWidth(target("pyr.tif")), 40);
    EXPECT_EQ(qorRE_ExportToDisk(handle, (target("inplace.tif") + ":none:tile,16x16:pyramid").c_str(),
                                 0, 0x20),
              0);
    EXPECT_EQ(tiffWidth(target("inplace.tif")), 40);
}

TEST_F(QorREExport, AFailedExportGivesBackTheFilesItReplaced)
{
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        placeLike(p);
        const std::string where = caseFolder(p.name);
        writeBytes(where + "/base_p1.tif", "OLD-P1");
        writeBytes(where + "/base_p2.tif", "OLD-P2");
        // The third page's name is taken by a folder: that page cannot be put in place.
        ASSERT_EQ(mkdir((where + "/base_p3.tif").c_str(), 0755), 0);
        const std::vector<std::string> names = {"base_p1.tif", "base_p2.tif", "base_p3.tif"};

        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, p.flags), -1);
        EXPECT_NE(reportTexts().find("base_p3.tif"), std::string::npos);
        EXPECT_EQ(readBytes(where + "/base_p1.tif"), "OLD-P1");
        EXPECT_EQ(readBytes(where + "/base_p2.tif"), "OLD-P2");
        EXPECT_EQ(listing(where), names);

        // Once the name is free, the pages replace the files and nothing stays aside.
        ASSERT_EQ(rmdir((where + "/base_p3.tif").c_str()), 0);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, p.flags), 0);
        for (const std::string& name : names)
            EXPECT_EQ(tiffWidth(where + "/" + name), 20) << name;
        EXPECT_EQ(listing(where), names);
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Rendered straight into the targets (0x20), the pages are written as new files: a file they
// replace stays aside until the export ends, so a failed export gives back what was there.
TEST_F(QorREExport, AFailedExportIntoTheTargetsGivesBackTheFilesItReplaced)
{
    _gFreeSpace = &fakeFreeSpace;
    struct Case
    {
        const char* name;
        int pages;
        const char* output;
        int page;
        std::vector<std::string> old;   // files there before, with their text
        const char* blocked;            // a later file's name, taken by a folder
        std::vector<std::string> names; // what a successful export leaves
    };
    const Case cases[] = {
        {"pages", 3, "", -1, {"base_p1.tif", "base_p2.tif"}, "base_p3.tif",
         {"base_p1.tif", "base_p2.tif", "base_p3.tif"}},
        {"copies", 1, "<Copies>3</Copies>", -1, {"base_c1.tif", "base_c2.tif"}, "base_c3.tif",
         {"base_c1.tif", "base_c2.tif", "base_c3.tif"}},
        {"split", 2, "<Split>yes</Split>", -1, {"base_p1_2.tif", "base_p2_1.tif"},
         "base_p2_3.tif",
         {"base_p1_1.tif", "base_p1_2.tif", "base_p1_3.tif", "base_p2_1.tif", "base_p2_2.tif",
          "base_p2_3.tif"}},
        // The page does not fit on the disk: refused before it is written.
        {"single page", 2, "", 1, {"base.tif"}, nullptr, {"base.tif"}},
    };
    for (const Case& c : cases)
        for (unsigned long flags : {0x20ul, 0x1000020ul}) {
            const std::string name = std::string(c.name) + (flags == 0x20 ? "" : " direct");
            SCOPED_TRACE(name);
            CRipEngineData* handle =
                job(std::vector<Page>(size_t(c.pages), Page{20, 10, nullptr}), c.output);
            const std::string where = caseFolder(name);
            for (const std::string& file : c.old)
                writeBytes(where + "/" + file, "OLD " + file);
            if (c.blocked)
                ASSERT_EQ(mkdir((where + "/" + c.blocked).c_str(), 0755), 0);
            gFreeBytes = c.blocked ? UINT64_MAX : 599;
            std::vector<std::string> before = c.old;
            if (c.blocked)
                before.push_back(c.blocked);
            std::sort(before.begin(), before.end());

            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), c.page, flags),
                      -1);
            EXPECT_NE(reportTexts(), "");
            for (const std::string& file : c.old)
                EXPECT_EQ(readBytes(where + "/" + file), "OLD " + file);
            EXPECT_EQ(listing(where), before);

            if (c.blocked)
                ASSERT_EQ(rmdir((where + "/" + c.blocked).c_str()), 0);
            gFreeBytes = UINT64_MAX;
            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), c.page, flags),
                      0);
            for (const std::string& file : c.names)
                EXPECT_EQ(tiffWidth(where + "/" + file), 20) << file;
            EXPECT_EQ(listing(where), c.names);
        }

    // A single page aborted while it is being written: the file it replaced comes back.
    CRipEngineData* handle = job({{8000, 8000, nullptr}});
    const std::string where = caseFolder("aborted");
    writeBytes(where + "/big.tif", "OLD big.tif");
    EXPECT_EQ(abortedWhileWriting(handle, where + "/big.tif:lzw", 0x20), -1);
    EXPECT_FALSE(lifetest::takeReports().empty());
    EXPECT_EQ(readBytes(where + "/big.tif"), "OLD big.tif");
    EXPECT_EQ(listing(where), std::vector<std::string>{"big.tif"});
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A target that is a link is written through when the page goes straight into place: the
// file it leads to gets the page, and a failed write gives that file back.
TEST_F(QorREExport, AWriteThroughALinkGivesBackTheFileItLeadsTo)
{
    CRipEngineData* handle = job({{8000, 8000, nullptr}});
    const std::string where = caseFolder("linked");
    writeBytes(where + "/real.tif", "OLD real.tif");
    ASSERT_EQ(::symlink("real.tif", (where + "/big.tif").c_str()), 0);
    EXPECT_EQ(abortedWhileWriting(handle, where + "/big.tif:lzw", 0x20), -1);
    EXPECT_FALSE(lifetest::takeReports().empty());
    EXPECT_EQ(readBytes(where + "/real.tif"), "OLD real.tif");
    char link[64] = {};
    EXPECT_EQ(::readlink((where + "/big.tif").c_str(), link, sizeof link - 1), 8);
    EXPECT_STREQ(link, "real.tif");
    EXPECT_EQ(listing(where), (std::vector<std::string>{"big.tif", "real.tif"}));

    // Written whole, the page is the file the link leads to.
    CRipEngineData* small = job({{20, 10, nullptr}});
    EXPECT_EQ(qorRE_ExportToDisk(small, (where + "/big.tif").c_str(), 0, 0x20), 0);
    EXPECT_EQ(tiffWidth(where + "/real.tif"), 20);
    EXPECT_EQ(listing(where), (std::vector<std::string>{"big.tif", "real.tif"}));
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());

    // A link that leads nowhere yet, at the first page's name of an export that fails at a
    // later page: the link stays and the file written through it goes.
    for (unsigned long flags : {0x20ul, 0x1000020ul}) {
        SCOPED_TRACE(flags);
        const std::string folder = caseFolder("dangling " + std::to_string(flags));
        ASSERT_EQ(::symlink("new.tif", (folder + "/base_p1.tif").c_str()), 0);
        ASSERT_EQ(mkdir((folder + "/base_p2.tif").c_str(), 0755), 0);
        CRipEngineData* pages = job({{20, 10, nullptr}, {20, 10, nullptr}});
        EXPECT_EQ(qorRE_ExportToDisk(pages, (folder + "/base.tif").c_str(), -1, flags), -1);
        lifetest::takeReports();
        char to[64] = {};
        EXPECT_EQ(::readlink((folder + "/base_p1.tif").c_str(), to, sizeof to - 1), 7);
        EXPECT_STREQ(to, "new.tif");
        EXPECT_EQ(listing(folder), (std::vector<std::string>{"base_p1.tif", "base_p2.tif"}));
    }

    // Put in place from a work file, a page goes through the link as well: the link stays, the
    // file it leads to (in another folder, or not there yet) gets the page, and a failed export
    // gives that file back.
    for (unsigned long flags : {0x0ul, 0x1000000ul}) {
        SCOPED_TRACE(flags);
        const std::string folder = caseFolder("renamed " + std::to_string(flags));
        const std::string other = caseFolder("renamed other " + std::to_string(flags));
        writeBytes(other + "/real.tif", "OLD real.tif");
        ASSERT_EQ(::symlink((other + "/real.tif").c_str(), (folder + "/base.tif").c_str()), 0);
        ASSERT_EQ(::symlink("new.tif", (folder + "/fresh.tif").c_str()), 0);
        EXPECT_EQ(qorRE_ExportToDisk(small, (folder + "/base.tif").c_str(), 0, flags), 0);
        EXPECT_EQ(qorRE_ExportToDisk(small, (folder + "/fresh.tif").c_str(), 0, flags), 0);
        EXPECT_EQ(tiffWidth(other + "/real.tif"), 20);
        EXPECT_EQ(tiffWidth(folder + "/new.tif"), 20);
        EXPECT_EQ(listing(folder),
                  (std::vector<std::string>{"base.tif", "fresh.tif", "new.tif"}));
        struct stat st;
        EXPECT_TRUE(::lstat((folder + "/base.tif").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_TRUE(::lstat((folder + "/fresh.tif").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

        writeBytes(other + "/real.tif", "OLD real.tif");
        ASSERT_EQ(::symlink((other + "/real.tif").c_str(), (folder + "/base_p1.tif").c_str()),
                  0);
        ASSERT_EQ(mkdir((folder + "/base_p2.tif").c_str(), 0755), 0);
        writeBytes(folder + "/base_p2.tif/keep", "a folder that is not empty");
        CRipEngineData* pages = job({{20, 10, nullptr}, {20, 10, nullptr}});
        EXPECT_EQ(qorRE_ExportToDisk(pages, (folder + "/base.tif").c_str(), -1, flags), -1);
        lifetest::takeReports();
        EXPECT_EQ(readBytes(other + "/real.tif"), "OLD real.tif");
        EXPECT_TRUE(::lstat((folder + "/base_p1.tif").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_EQ(listing(other), std::vector<std::string>{"real.tif"});
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// An export that stands keeps no earlier file aside: one that cannot be removed is reported
// with the name it is kept under.
TEST_F(QorREExport, AnEarlierFileThatStaysAsideIsNamed)
{
    struct Recording : NErrorHandler
    {
        std::string texts;
        void exception(const NException& e) override { texts += e.message() + "\n"; }
    } recording;
    const std::string where = caseFolder("kept aside");
    writeBytes(where + "/page.tif", "NEW");
    writeBytes(where + "/gone.tif", "NEW");
    writeBytes(where + "/qorTmp-gone.old", "OLD");
    // A folder that is not empty cannot be unlinked, as a file on a failing disk.
    ASSERT_EQ(mkdir((where + "/qorTmp-stays.old").c_str(), 0755), 0);
    writeBytes(where + "/qorTmp-stays.old/x", "OLD");
    NErrorHandler* previous = NErrorHandler::set(&recording);
    {
        ExportPlacements made;
        made.Replaced(where + "/gone.tif", where + "/qorTmp-gone.old");
        made.Replaced(where + "/page.tif", where + "/qorTmp-stays.old");
        made.Keep();
    }
    NErrorHandler::set(previous);
    EXPECT_NE(recording.texts.find(where + "/page.tif"), std::string::npos) << recording.texts;
    EXPECT_NE(recording.texts.find("kept as " + where + "/qorTmp-stays.old"), std::string::npos)
        << recording.texts;
    EXPECT_EQ(recording.texts.find("gone"), std::string::npos) << recording.texts;
    EXPECT_EQ(listing(where),
              (std::vector<std::string>{"gone.tif", "page.tif", "qorTmp-stays.old"}));
}

// Runs that write pages straight into place at one name take turns: a run writing its page
// holds the file's lock, and another run moves that file aside only once it is written, so
// two writers never write one file.
TEST_F(QorREExport, WritingIntoPlaceWaitsForTheRunWritingTheFile)
{
    for (unsigned long flags : {0x20ul, 0x1000020ul}) {
        SCOPED_TRACE(flags);
        const std::string where = caseFolder("turns " + std::to_string(flags));
        const std::string page = where + "/base.tif";
        writeBytes(page, "being written by another run");
        const int other = ::open(page.c_str(), O_RDWR);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        struct stat before;
        ASSERT_EQ(::fstat(other, &before), 0);

        CRipEngineData* handle = job({{20, 10, nullptr}});
        std::atomic<bool> finished{false};
        int result = 0;
        std::thread writer([&] {
            result = qorRE_ExportToDisk(handle, page.c_str(), 0, flags);
            finished = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(finished.load());
        struct stat now;
        EXPECT_EQ(::lstat(page.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(listing(where), std::vector<std::string>{"base.tif"});

        ::close(other);
        writer.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(tiffWidth(page), 20);
        EXPECT_EQ(listing(where), std::vector<std::string>{"base.tif"});
    }
}

// A run waiting for the file another run writes stops at a cancel, leaving that file as it is.
TEST_F(QorREExport, ACancelEndsTheWaitForTheRunWritingTheFile)
{
    for (unsigned long flags : {0x20ul, 0x1000020ul}) {
        SCOPED_TRACE(flags);
        const std::string where = caseFolder("cancelled turn " + std::to_string(flags));
        const std::string page = where + "/base.tif";
        writeBytes(page, "being written by another run");
        const int other = ::open(page.c_str(), O_RDWR);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);

        CRipEngineData* handle = job({{20, 10, nullptr}});
        std::atomic<bool> finished{false};
        int result = 0;
        std::thread writer([&] {
            result = qorRE_ExportToDisk(handle, page.c_str(), 0, flags);
            finished = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(finished.load());
        EXPECT_EQ(qorRE_Abort(handle), 0);
        for (int waited = 0; waited < 500 && !finished.load(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(finished.load()) << "the cancel did not end the wait";
        ::close(other);
        writer.join();
        EXPECT_NE(result, 0);
        EXPECT_EQ(readBytes(page), "being written by another run");
        EXPECT_EQ(listing(where), std::vector<std::string>{"base.tif"});
        lifetest::takeReports();
    }
}

// A page written straight into place fails after another run put its own file at the page's
// name: that file stays, and a file the page moved aside is reported where it is kept.
TEST_F(QorREExport, AFailedWriteIntoPlaceLeavesTheFileAnotherRunPutThere)
{
    for (const bool userFile : {true, false}) {
        SCOPED_TRACE(userFile ? "replacing a file" : "a new name");
        CRipEngineData* handle = job({{8000, 8000, nullptr}});
        const std::string where = caseFolder(userFile ? "replacing" : "new");
        if (userFile)
            writeBytes(where + "/big.tif", "USER big.tif");
        // The other run finishes first: a new file renamed to the name.
        const auto otherRun = [&] {
            writeBytes(where + "/other.tmp", "OTHER big.tif");
            ASSERT_EQ(::rename((where + "/other.tmp").c_str(), (where + "/big.tif").c_str()),
                      0);
        };
        EXPECT_EQ(abortedWhileWriting(handle, where + "/big.tif:lzw", 0x20, otherRun), -1);
        const std::string reports = reportTexts();
        EXPECT_EQ(readBytes(where + "/big.tif"), "OTHER big.tif");
        if (userFile) {
            const size_t at = reports.find("kept as " + where + "/qorTmp-");
            ASSERT_NE(at, std::string::npos) << reports;
            const std::string kept = reports.substr(at + 8, where.size() + 18);
            EXPECT_EQ(readBytes(kept), "USER big.tif");
            // Marked as kept (the marker folder beside it), so that later runs name it too.
            EXPECT_EQ(listing(where).size(), 3u);
            const std::vector<std::string> warnings = NRipDeadKeptWarnings(where);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind(kept + ": an earlier file is kept there", 0), 0u)
                << warnings[0];
        }
        else {
            EXPECT_EQ(listing(where), std::vector<std::string>{"big.tif"});
        }
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Told never to replace, pages written straight into place (0x2000020) by runs at once each
// hold the free name they choose: no run writes at a name another run took, and every page is
// kept.
TEST_F(QorREExport, NeverReplacingIntoPlaceHoldsTheNameItChose)
{
    constexpr int kRuns = 6;
    std::vector<CRipEngineData*> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(job({{20 + i, 10, nullptr}}));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string where = caseFolder("round" + std::to_string(round));
        std::atomic<int> ready{0};
        std::vector<int> results(kRuns, -2);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kRuns)
                    std::this_thread::yield();
                results[size_t(i)] =
                    qorRE_ExportToDisk(runs[size_t(i)], (where + "/base.tif").c_str(), 0,
                                       0x2000020);
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(results, std::vector<int>(kRuns, 0));
        // Each run's page is there, told apart by its width.
        std::vector<int> widths;
        for (const std::string& name : listing(where))
            widths.push_back(tiffWidth(where + "/" + name));
        std::sort(widths.begin(), widths.end());
        EXPECT_EQ(widths, (std::vector<int>{20, 21, 22, 23, 24, 25}));
    }
}

// Written straight into place, a split page's channel files are held to the flags too: one
// that exists refuses the page, or moves the page on to a name none of whose files exists.
TEST_F(QorREExport, ChannelFilesWrittenIntoPlaceNeverReplaceAFile)
{
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}}, "<Split>yes</Split>");
    const std::string refused = caseFolder("refused");
    writeBytes(refused + "/base_p1_2.tif", "OLD");
    EXPECT_EQ(qorRE_ExportToDisk(handle, (refused + "/base.tif").c_str(), -1, 0x4000020), -1);
    EXPECT_NE(reportTexts(), "");
    EXPECT_EQ(readBytes(refused + "/base_p1_2.tif"), "OLD");
    EXPECT_EQ(listing(refused), std::vector<std::string>{"base_p1_2.tif"});

    const std::string kept = caseFolder("kept");
    writeBytes(kept + "/base_p1_2.tif", "OLD");
    EXPECT_EQ(qorRE_ExportToDisk(handle, (kept + "/base.tif").c_str(), -1, 0x2000020), 0);
    EXPECT_EQ(readBytes(kept + "/base_p1_2.tif"), "OLD");
    const std::vector<std::string> names = {"base_p1-1_1.tif", "base_p1-1_2.tif",
                                            "base_p1-1_3.tif", "base_p1_2.tif",
                                            "base_p2_1.tif",   "base_p2_2.tif",
                                            "base_p2_3.tif"};
    EXPECT_EQ(listing(kept), names);
    for (const std::string& file : names)
        if (file != "base_p1_2.tif")
            EXPECT_EQ(tiffWidth(kept + "/" + file), 20) << file;
}

// A name is free only when nothing has it, a dangling link included, and it is taken in one
// step: a file another program makes at it meanwhile moves the page on to the next name.
TEST_F(QorREExport, NeverReplacingTakesTheFreeNameInOneStep)
{
    CRipEngineData* handle = job({{20, 10, nullptr}});
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        placeLike(p);
        const std::string where = caseFolder(p.name);
        writeBytes(where + "/base.tif", "MINE");
        ASSERT_EQ(symlink("nowhere", (where + "/base-1.tif").c_str()), 0);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), 0,
                                     p.flags | 0x2000000),
                  0);
        char link[64] = {};
        EXPECT_EQ(readlink((where + "/base-1.tif").c_str(), link, sizeof link - 1), 7);
        EXPECT_STREQ(link, "nowhere");
        EXPECT_EQ(readBytes(where + "/base.tif"), "MINE");
        EXPECT_EQ(tiffWidth(where + "/base-2.tif"), 20);
    }

    // The race, where the file system has renameat2 and where it answers EINVAL (the name is
    // then taken by a second link). A copy across devices takes it by an exclusive create.
    _gRenameAt2 = &racingRename;
    for (bool noRenameAt2 : {false, true})
        for (const Placement& p : kPlacements) {
            if (p.otherDevice && (p.flags & 0x1000000))
                continue;
            const std::string name = std::string(p.name) + (noRenameAt2 ? "-link" : "-race");
            SCOPED_TRACE(name);
            placeLike(p);
            gNoRenameAt2 = noRenameAt2;
            const std::string where = caseFolder(name);
            writeBytes(where + "/base.tif", "MINE");
            gRacedName = where + "/base-1.tif";
            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), 0,
                                         p.flags | 0x2000000),
                      0);
            EXPECT_EQ(gRacedName, "") << "no rename onto base-1.tif";
            EXPECT_EQ(readBytes(where + "/base-1.tif"), "OTHER");
            EXPECT_EQ(tiffWidth(where + "/base-2.tif"), 20);
            EXPECT_EQ(listing(where),
                      (std::vector<std::string>{"base-1.tif", "base-2.tif", "base.tif"}));
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Told to refuse (0x4000000), the export fails at the first page or copy file whose name is
// taken, also by a file made during the render, and takes its other files away.
TEST_F(QorREExport, RefusingToReplaceFailsAtAnyFileThatExists)
{
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    std::vector<Placement> placements(std::begin(kPlacements), std::end(kPlacements));
    placements.push_back({"into", 0x20, false});
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        placeLike(p);
        const std::string where = caseFolder(p.name);
        writeBytes(where + "/base_p2.tif", "PRECIOUS");
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1,
                                     p.flags | 0x4000000),
                  -1);
        const std::string reports = reportTexts();
        EXPECT_NE(reports.find(where + "/base_p2.tif: File exists"), std::string::npos)
            << reports;
        EXPECT_EQ(readBytes(where + "/base_p2.tif"), "PRECIOUS");
        EXPECT_EQ(listing(where), std::vector<std::string>{"base_p2.tif"});
    }

    _gRenameAt2 = &racingRename;
    for (const Placement& p : kPlacements) {
        if (p.otherDevice && (p.flags & 0x1000000))
            continue;
        SCOPED_TRACE(std::string(p.name) + " race");
        placeLike(p);
        const std::string where = caseFolder(std::string(p.name) + "-race");
        gRacedName = where + "/fresh.tif";
        EXPECT_EQ(qorRE_ExportToDisk(handle, gRacedName.c_str(), 0, p.flags | 0x4000000), -1);
        EXPECT_NE(reportTexts().find("fresh.tif: File exists"), std::string::npos);
        EXPECT_EQ(readBytes(where + "/fresh.tif"), "OTHER");
        EXPECT_EQ(listing(where), std::vector<std::string>{"fresh.tif"});
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A target folder that is missing or no folder fails the call before any page is rendered;
// a temporary folder that cannot be made is named with the reason.
TEST_F(QorREExport, FoldersThatCannotTakeTheFilesAreNamedWithTheReason)
{
    struct Calls
    {
        int pages = 0;
    } calls;
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}});
    ASSERT_EQ(qorRE_SetPageProgressCB(
                  handle,
                  [](int, int, void* user) {
                      ++static_cast<Calls*>(user)->pages;
                      return 0;
                  },
                  &calls),
              0);
    writeBytes(target("plain"), "x");
    struct Case
    {
        std::string target, expected;
    };
    const Case cases[] = {
        {target("nodir/x.tif"), "Can't write into " + target("nodir")},
        {target("nodir/x.tif"), "No such file or directory"},
        {target("plain/x.tif"), "Can't write into " + target("plain")},
        {target("plain/x.tif"), "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(qorRE_ExportToDisk(handle, c.target.c_str(), -1, 0), -1);
        const std::string reports = reportTexts();
        EXPECT_NE(reports.find(c.expected), std::string::npos) << reports;
    }
    EXPECT_EQ(calls.pages, 0);

    const std::string gone = temp.path + "/gone";
    setenv("TMPDIR", gone.c_str(), 1);
    EXPECT_EQ(qorRE_ExportToDisk(handle, target("x.tif").c_str(), 0, 0), -1);
    const std::string reports = reportTexts();
    EXPECT_NE(reports.find("Temporary folder creation exception: " + gone), std::string::npos)
        << reports;
    EXPECT_NE(reports.find("No such file or directory"), std::string::npos) << reports;
    EXPECT_EQ(listing(out()), std::vector<std::string>{"plain"});
}

// On a volume without links or renameat2 flags (FAT, exFAT, FUSE), every way of placing pages
// writes into an empty folder, and a failure after the first page gives every file of the user
// back byte for byte, whichever name it had.
TEST_F(QorREExport, AVolumeWithoutLinksGetsEveryFileBack)
{
    _gRenameAt2 = &faultyRename;
    _gLink = &faultyLink;
    gFat = true;
    struct Flags
    {
        const char* name;
        unsigned long flags;
    };
    const Flags table[] = {
        {"replace", 0},          {"direct", 0x1000000},          {"keep", 0x2000000},
        {"refuse", 0x4000000},   {"into", 0x20},                 {"into direct", 0x1000020},
        {"into keep", 0x2000020}, {"into refuse", 0x4000020},
    };
    const std::vector<std::string> pages = {"base_p1.tif", "base_p2.tif", "base_p3.tif"};
    const std::vector<std::string> user = {"base.tif",      "base_p1.tif",   "base_p2.tif",
                                           "base_p3.tif",   "base_p1-1.tif", "base_p2-1.tif",
                                           "base_p3-1.tif"};
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    for (const Flags& f : table)
        for (bool otherDevice : {false, true}) {
            if (otherDevice && (f.flags & 0x20))
                continue;
            const std::string name = std::string(f.name) + (otherDevice ? " copy" : "");
            SCOPED_TRACE(name);
            placeLike({f.name, f.flags, otherDevice});

            const std::string empty = caseFolder(name + " empty");
            EXPECT_EQ(qorRE_ExportToDisk(handle, (empty + "/base.tif").c_str(), -1, f.flags), 0);
            EXPECT_EQ(reportTexts(), "");
            EXPECT_EQ(listing(empty), pages);
            for (const std::string& page : pages)
                EXPECT_EQ(tiffWidth(empty + "/" + page), 20) << page;

            const std::string where = caseFolder(name);
            for (const std::string& file : user)
                writeBytes(where + "/" + file, "USER " + file);
            const auto before = contents(where);
            gFaultAt = "_p2";
            gFaulted = false;
            const int result =
                qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, f.flags);
            gFaultAt.clear();
            const bool failed = gFaulted || (f.flags & 0x4000000);
            EXPECT_EQ(result, failed ? -1 : 0);
            EXPECT_EQ(reportTexts().empty(), !failed);
            if (failed) {
                EXPECT_EQ(contents(where), before);
            }
            else {
                // Kept: the pages took free names, the user's files are as they were.
                for (const std::string& file : user)
                    EXPECT_EQ(readBytes(where + "/" + file), "USER " + file) << file;
                EXPECT_EQ(listing(where).size(), user.size() + pages.size());
            }
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A rollback takes back only what this run put in place: a name another run or program wrote
// since keeps that file; a replaced file that cannot be given back is named where it is kept.
TEST_F(QorREExport, ARollbackLeavesWhatWasWrittenSinceAndNamesWhatItKept)
{
    _gRenameAt2 = &faultyRename;
    static std::string where;
    struct Case
    {
        const char* name;
        unsigned long flags;
        bool otherRun;          // another run replaces base_p1.tif and makes base_p2.tif
        bool giveBackFails;     // the kept file cannot be renamed back
    };
    const Case cases[] = {
        {"another run", 0, true, false},
        {"another run, into", 0x20, true, false},
        {"give back fails", 0, false, true},
        {"give back fails, into", 0x20, false, true},
    };
    CRipEngineData* handle = job({{20, 10, nullptr}, {20, 10, nullptr}, {20, 10, nullptr}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        where = caseFolder(c.name);
        writeBytes(where + "/base_p1.tif", "USER 1");
        // The third page fails: a rename onto its name, or a folder that takes its name once
        // the export has begun (one there before is refused before anything is rendered).
        if (c.giveBackFails)
            ASSERT_EQ(qorRE_SetPageProgressCB(
                          handle,
                          [](int page, int, void*) {
                              if (page == 2)
                                  mkdir((where + "/base_p3.tif").c_str(), 0755);
                              return 0;
                          },
                          nullptr),
                      0);
        else
            writeBytes(where + "/base_p3.tif", "USER 3");
        gBeforeFault = nullptr;
        if (c.otherRun)
            gBeforeFault = [] {
                // Written as a run writes its pages: a new file renamed to the name.
                for (const char* page : {"1", "2"}) {
                    writeBytes(where + "/other.tmp", std::string("OTHER ") + page);
                    ::rename((where + "/other.tmp").c_str(),
                             (where + "/base_p" + page + ".tif").c_str());
                }
            };
        gFaultAt = c.giveBackFails ? ".old" : "_p3";
        gFaultFromOnly = c.giveBackFails;
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, c.flags), -1);
        gFaultAt.clear();
        const std::string reports = reportTexts();
        if (c.otherRun) {
            EXPECT_EQ(readBytes(where + "/base_p1.tif"), "OTHER 1");
            EXPECT_EQ(readBytes(where + "/base_p2.tif"), "OTHER 2");
            EXPECT_EQ(readBytes(where + "/base_p3.tif"), "USER 3");
        }
        // The user's first file is where the report says.
        const size_t at = reports.find("kept as " + where + "/qorTmp-");
        ASSERT_NE(at, std::string::npos) << reports;
        const std::string kept = reports.substr(at + 8, where.size() + 18);
        EXPECT_EQ(readBytes(kept), "USER 1") << reports;
        EXPECT_NE(reports.find("Can't give back " + where + "/base_p1.tif"), std::string::npos)
            << reports;
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Pages whose names come out the same (titles alike, or a title like a composed name) are all
// written: the later takes the next free name, and a warning names both pages and both files.
TEST_F(QorREExport, PagesNamedAlikeAreAllWrittenWithAWarning)
{
    struct Case
    {
        const char* name;
        std::vector<Page> pages;
        const char* output;
        unsigned long flags;
        std::vector<std::string> files;    // page by page
        std::string warning;
    };
    const std::vector<Page> titled = {{20, 10, "front"}, {30, 10, "front"}};
    const std::vector<Page> composed = {{20, 10, "p2"}, {30, 10, nullptr}};
    const Case cases[] = {
        {"titles", titled, "", 0, {"base_front.tif", "base_front-1.tif"},
         "page 2 has the name of page 1 (@/base_front.tif): page 2 is written as "
         "@/base_front-1.tif"},
        {"titles, keep", titled, "", 0x2000000, {"base_front.tif", "base_front-1.tif"}, ""},
        {"titles, refuse", titled, "", 0x4000000, {"base_front.tif", "base_front-1.tif"}, ""},
        {"titles, copy", titled, "", 0x1000000, {"base_front.tif", "base_front-1.tif"}, ""},
        {"composed", composed, "", 0, {"base_p2.tif", "base_p2-1.tif"},
         "page 2 has the name of page 1 (@/base_p2.tif): page 2 is written as @/base_p2-1.tif"},
        {"split", titled, "<Split>yes</Split>", 0, {"base_front_1.tif", "base_front_1-1.tif"},
         "page 2 channel 1 has the name of page 1 channel 1 (@/base_front_1.tif)"},
    };
    static std::vector<std::string> warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRipEngineData* handle = job(c.pages, c.output);
        warnings.clear();
        ASSERT_EQ(qorRE_SetWarningCB(
                      handle, [](const char* text, void*) { warnings.push_back(text); },
                      nullptr),
                  0);
        const std::string where = caseFolder(c.name);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, c.flags), 0);
        for (size_t page = 0; page < c.files.size(); ++page)
            EXPECT_EQ(tiffWidth(where + "/" + c.files[page]), c.pages[page].width)
                << c.files[page];
        EXPECT_EQ(listing(where).size(), c.files.size() * (c.output[0] ? 3 : 1));
        ASSERT_EQ(warnings.size(), c.output[0] ? 3u : 1u);
        std::string expected = c.warning;
        for (size_t at; (at = expected.find('@')) != std::string::npos;)
            expected.replace(at, 1, where);
        EXPECT_NE(warnings[0].find(expected), std::string::npos) << warnings[0];
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// Refusing to replace (0x4000000) looks only at the names the job writes: a taken target of a
// job that writes it alone is refused before anything is rendered; the target's own name is
// no reason to refuse a job of several pages, which never writes it.
TEST_F(QorREExport, RefusingLooksOnlyAtTheNamesTheJobWrites)
{
    static std::atomic<int> progressCalls{0};
    struct Case
    {
        const char* name;
        int pages;
        const char* output;
        int page;
        unsigned long flags;
        int result;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one page", 1, "", -1, 0x4000000, -1, {"base.tif"}},
        {"one of two", 2, "", 1, 0x4000000, -1, {"base.tif"}},
        {"one page, into", 1, "", -1, 0x4000020, -1, {"base.tif"}},
        {"two pages", 2, "", -1, 0x4000000, 0, {"base.tif", "base_p1.tif", "base_p2.tif"}},
        {"copies", 1, "<Copies>2</Copies>", -1, 0x4000000, 0,
         {"base.tif", "base_c1.tif", "base_c2.tif"}},
        {"split", 1, "<Split>yes</Split>", -1, 0x4000000, 0,
         {"base.tif", "base_1.tif", "base_2.tif", "base_3.tif"}},
        {"split, into", 1, "<Split>yes</Split>", -1, 0x4000020, 0,
         {"base.tif", "base_1.tif", "base_2.tif", "base_3.tif"}},
        {"two pages, into", 2, "", -1, 0x4000020, 0, {"base.tif", "base_p1.tif", "base_p2.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRipEngineData* handle =
            job(std::vector<Page>(size_t(c.pages), Page{20, 10, nullptr}), c.output);
        progressCalls = 0;
        ASSERT_EQ(qorRE_SetProgressCB(
                      handle, [](double, void*) { return ++progressCalls, 0; }, nullptr),
                  0);
        const std::string where = caseFolder(c.name);
        writeBytes(where + "/base.tif", "USER");
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), c.page, c.flags),
                  c.result);
        EXPECT_EQ(readBytes(where + "/base.tif"), "USER");
        EXPECT_EQ(listing(where), c.files);
        if (c.result != 0) {
            EXPECT_NE(reportTexts().find(where + "/base.tif: File exists"), std::string::npos);
            EXPECT_EQ(progressCalls.load(), 0);
        }
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A cancel that arrives while a page is copied to another volume keeps the page from its
// place: the file there stays, and no copy is left beside it.
TEST_F(QorREExport, ACancelDuringTheCopyKeepsThePageFromItsPlace)
{
    _gSameVolume = &cancelledWhileCopied;
    for (unsigned long flags : {0ul, 0x1000000ul})
        for (int pages : {1, 2}) {
            SCOPED_TRACE(std::to_string(flags) + ", " + std::to_string(pages) + " pages");
            gCancelled = job(std::vector<Page>(size_t(pages), Page{20, 10, nullptr}));
            const std::string where = caseFolder(std::to_string(flags) + std::to_string(pages));
            const std::string first = pages == 1 ? "base.tif" : "base_p1.tif";
            writeBytes(where + "/" + first, "USER 1");
            EXPECT_EQ(qorRE_ExportToDisk(gCancelled, (where + "/base.tif").c_str(), -1, flags),
                      -1);
            EXPECT_NE(reportTexts().find("Process cancelled"), std::string::npos);
            EXPECT_EQ(contents(where), (std::map<std::string, std::string>{{first, "USER 1"}}));
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

namespace
{

// The names the export reports placed, as a list of zero-ended names.
std::vector<std::string> exportedFiles(CRipEngineData* handle)
{
    const long size = qorRE_GetExportedFiles(handle, nullptr, 0);
    EXPECT_GE(size, 1);
    std::vector<char> list(size_t(size > 0 ? size : 1), 'x');
    EXPECT_EQ(qorRE_GetExportedFiles(handle, list.data(), list.size()), size);
    std::vector<std::string> names;
    for (const char* name = list.data(); *name; name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// Warnings of a handle, collected.
std::vector<std::string> gWarnings;
void collectWarnings(CRipEngineData* handle)
{
    gWarnings.clear();
    ASSERT_EQ(qorRE_SetWarningCB(
                  handle, [](const char* text, void*) { gWarnings.push_back(text); }, nullptr),
              0);
}

} // namespace

// The export tells the files it put in place, in every mode: composed names, free names taken
// when never replacing, and nothing after a failure.
TEST_F(QorREExport, TheExportTellsTheFilesItPlaced)
{
    struct Case
    {
        const char* name;
        int pages;
        unsigned long flags;
        const char* existing;
        std::vector<std::string> placed;
    };
    const Case cases[] = {
        {"one page", 1, 0, nullptr, {"base.tif"}},
        {"one page in place", 1, 0x20, nullptr, {"base.tif"}},
        {"two pages", 2, 0, nullptr, {"base_p1.tif", "base_p2.tif"}},
        {"two pages in place", 2, 0x20, nullptr, {"base_p1.tif", "base_p2.tif"}},
        {"never replace", 1, 0x2000000, "base.tif", {"base-1.tif"}},
        {"never replace in place", 1, 0x2000020, "base.tif", {"base-1.tif"}},
        {"replace", 1, 0, "base.tif", {"base.tif"}},
        {"refused", 1, 0x4000000, "base.tif", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = caseFolder(c.name);
        if (c.existing)
            writeBytes(where + "/" + c.existing, "USER");
        CRipEngineData* handle = job(std::vector<Page>(size_t(c.pages), Page{20, 10, nullptr}));
        const int result = qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, c.flags);
        EXPECT_EQ(result, c.placed.empty() ? -1 : 0);
        if (c.placed.empty())
            lifetest::takeReports();
        std::vector<std::string> expected;
        for (const std::string& name : c.placed)
            expected.push_back(where + "/" + name);
        EXPECT_EQ(exportedFiles(handle), expected);
        // A buffer too small for the list is left as it is.
        char small[4] = {'a', 'b', 'c', 'd'};
        if (!c.placed.empty())
            EXPECT_GT(qorRE_GetExportedFiles(handle, small, sizeof small), long(sizeof small));
        EXPECT_EQ(std::string(small, 4), "abcd");
    }
    EXPECT_EQ(qorRE_GetExportedFiles(nullptr, nullptr, 0), -1);

    // An export that fails before it runs (a cancelled handle) leaves no list of an earlier one.
    CRipEngineData* handle = job({{20, 10, nullptr}});
    const std::string again = caseFolder("again") + "/base.tif";
    ASSERT_EQ(qorRE_ExportToDisk(handle, again.c_str(), 0, 0), 0);
    EXPECT_EQ(exportedFiles(handle), std::vector<std::string>{again});
    EXPECT_EQ(qorRE_Abort(handle), 0);
    EXPECT_EQ(qorRE_ExportToDisk(handle, again.c_str(), 0, 0), -1);
    lifetest::takeReports();
    EXPECT_EQ(exportedFiles(handle), std::vector<std::string>());
}

// A target that is a link to a folder is refused before anything is rendered, in every mode,
// naming the folder; a link to a file without extension is written through, and no writer
// option becomes part of a file name.
TEST_F(QorREExport, LinksAtTheTargetAreResolvedBeforeTheWriterOptions)
{
    const std::string where = caseFolder("links");
    ASSERT_EQ(mkdir((where + "/afolder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("afolder", (where + "/tofolder.tif").c_str()), 0);
    ASSERT_EQ(symlink("afile", (where + "/tofile.tif").c_str()), 0);
    const std::vector<std::string> before = {"afolder", "tofile.tif", "tofolder.tif"};
    for (unsigned long flags :
         {0x0ul, 0x20ul, 0x1000000ul, 0x2000000ul, 0x2000020ul, 0x4000000ul, 0x4000020ul}) {
        SCOPED_TRACE(flags);
        CRipEngineData* handle = job({{20, 10, nullptr}});
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/tofolder.tif").c_str(), 0, flags), -1);
        EXPECT_NE(reportTexts().find("Can't write " + where + "/tofolder.tif: it is a link to "
                                     "the folder " + where + "/afolder"),
                  std::string::npos);
        EXPECT_EQ(listing(where), before);
        EXPECT_EQ(listing(where + "/afolder"), std::vector<std::string>());
    }
    for (unsigned long flags : {0x0ul, 0x20ul, 0x1000000ul, 0x1000020ul}) {
        SCOPED_TRACE(flags);
        writeBytes(where + "/afile", "USER");
        CRipEngineData* handle = job({{20, 10, nullptr}});
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/tofile.tif:lzw").c_str(), 0, flags), 0);
        EXPECT_EQ(tiffWidth(where + "/afile"), 20);
        EXPECT_EQ(listing(where),
                  (std::vector<std::string>{"afile", "afolder", "tofile.tif", "tofolder.tif"}));
        EXPECT_EQ(exportedFiles(handle), std::vector<std::string>{where + "/afile"});
        struct stat st;
        EXPECT_EQ(lstat((where + "/tofile.tif").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ::unlink((where + "/afile").c_str());
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A run writing into place that waits for a lock another program holds on the file says so
// after about a second, naming the file, and goes on once the lock is let go.
TEST_F(QorREExport, AWaitForAnotherProgramsLockIsTold)
{
    const std::string page = caseFolder("locked") + "/base.tif";
    writeBytes(page, "locked by another program");
    const int other = ::open(page.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    CRipEngineData* handle = job({{20, 10, nullptr}});
    collectWarnings(handle);
    std::atomic<bool> finished{false};
    int result = -1;
    std::thread writer([&] {
        result = qorRE_ExportToDisk(handle, page.c_str(), 0, 0x20);
        finished = true;
    });
    const std::string told = "waiting for " + page + ", locked by another program";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp && !finished &&
           std::find(gWarnings.begin(), gWarnings.end(), told) == gWarnings.end())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(finished.load());
    ::close(other);
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(gWarnings, std::vector<std::string>{told});
    EXPECT_EQ(tiffWidth(page), 20);
}

// Written into place, a page that is not at its name once written (its folder renamed, or
// another program's file put there meanwhile) fails the export, and says so, instead of
// reporting a file that is not there or is not its own.
TEST_F(QorREExport, APageNotAtItsNameOnceWrittenFails)
{
    static std::string from, to;
    static bool replace = false;
    struct Case
    {
        const char* name;
        bool replace;
        const char* existing;
        const char* told;
    };
    const Case cases[] = {
        {"moved", false, "", "The page written is no longer at @/base.tif"},
        {"moved over a file", false, "USER", "The page written is no longer at @/base.tif"},
        {"replaced", true, "",
         "The page written at @/base.tif was replaced by another file meanwhile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        from = caseFolder(c.name);
        to = c.replace ? from + "/base.tif" : from + " moved";
        replace = c.replace;
        if (c.existing[0])
            writeBytes(from + "/base.tif", c.existing);
        // Large enough that the write reports its progress on any machine.
        CRipEngineData* handle = job({{3000, 3000, nullptr}});
        ASSERT_EQ(qorRE_SetProgressCB(
                      handle,
                      [](double, void*) {
                          if (!replace) {
                              ::rename(from.c_str(), to.c_str());
                          }
                          else if (access((from + "/other").c_str(), F_OK) != 0) {
                              writeBytes(from + "/other", "another program's");
                              ::rename((from + "/other").c_str(), to.c_str());
                          }
                          return 0;
                      },
                      nullptr),
                  0);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (from + "/base.tif").c_str(), 0, 0x20), -1);
        const std::string reports = reportTexts();
        std::string told = c.told;
        told.replace(told.find('@'), 1, from);
        EXPECT_NE(reports.find(told), std::string::npos) << reports;
        EXPECT_EQ(exportedFiles(handle), std::vector<std::string>());
        if (c.replace)
            EXPECT_EQ(readBytes(from + "/base.tif"), "another program's");
    }
}

// What dead runs left beside the target is dealt with by every export, written into place
// included: a file a dead run kept aside (its marker's lock file free) is named and kept with
// its marker; a folder of a dead run's own (its lock file free) goes. A user's files that
// merely begin with "qorTmp-" (".old" ones included), a file a live run holds, and a folder
// without a lock file stay, unnamed.
TEST_F(QorREExport, FilesOfADeadRunBesideTheTargetAreToldAndKept)
{
    const std::string where = caseFolder("leftovers");
    writeBytes(where + "/qorTmp-Dead01.old", "USER 1");
    ASSERT_EQ(mkdir((where + "/qorTmp-Dead01").c_str(), 0700), 0);
    writeBytes(where + "/qorTmp-Dead01/run.lock", "");
    writeBytes(where + "/qorTmp-x.tmp", "the user's own");
    writeBytes(where + "/qorTmp-x.old", "the user's own too");
    writeBytes(where + "/qorTmp-Live01.old", "USER 2");
    ASSERT_EQ(mkdir((where + "/qorTmp-Live01").c_str(), 0700), 0);
    writeBytes(where + "/qorTmp-Live01/run.lock", "");
    ASSERT_EQ(mkdir((where + "/qorTmp-other").c_str(), 0755), 0);
    writeBytes(where + "/qorTmp-other/kept.txt", "another program's");
    const int live = ::open((where + "/qorTmp-Live01/run.lock").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    for (unsigned long flags : {0x0ul, 0x20ul}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(mkdir((where + "/qorTmp-DeadCp").c_str(), 0700), 0);
        writeBytes(where + "/qorTmp-DeadCp/run.lock", "");
        writeBytes(where + "/qorTmp-DeadCp/0.tmp", "a page cut short");
        CRipEngineData* handle = job({{20, 10, nullptr}});
        collectWarnings(handle);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), 0, flags), 0);
        EXPECT_EQ(gWarnings,
                  (std::vector<std::string>{
                      where + "/qorTmp-Dead01.old: an earlier file is kept there by a run that "
                              "has ended; it is not removed"}));
        EXPECT_EQ(listing(where),
                  (std::vector<std::string>{"base.tif", "qorTmp-Dead01", "qorTmp-Dead01.old",
                                            "qorTmp-Live01", "qorTmp-Live01.old", "qorTmp-other",
                                            "qorTmp-x.old", "qorTmp-x.tmp"}));
    }
    ::close(live);
    EXPECT_EQ(readBytes(where + "/qorTmp-Dead01.old"), "USER 1");
    EXPECT_EQ(readBytes(where + "/qorTmp-x.tmp"), "the user's own");
    EXPECT_EQ(readBytes(where + "/qorTmp-x.old"), "the user's own too");
}

// Work folders of runs that are gone (their lock file is there and free) are removed by the
// next export of any kind; a folder whose run is at work, and any folder without a lock file,
// stay.
TEST_F(QorREExport, WorkFoldersOfDeadRunsAreRemoved)
{
    for (const char* name : {"qorTmp-live", "qorTmp-other"})
        ASSERT_EQ(mkdir((temp.path + "/" + name).c_str(), 0700), 0);
    writeBytes(temp.path + "/qorTmp-live/run.lock", "");
    writeBytes(temp.path + "/qorTmp-other/kept.txt", "another program's");
    const int live = ::open((temp.path + "/qorTmp-live/run.lock").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    for (unsigned long flags : {0x0ul, 0x20ul}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(mkdir((temp.path + "/qorTmp-dead00").c_str(), 0700), 0);
        writeBytes(temp.path + "/qorTmp-dead00/run.lock", "");
        writeBytes(temp.path + "/qorTmp-dead00/work.tif", "a page cut short");
        CRipEngineData* handle = job({{20, 10, nullptr}});
        EXPECT_EQ(qorRE_ExportToDisk(handle, target("base.tif").c_str(), 0, flags), 0);
        EXPECT_EQ(listing(temp.path), (std::vector<std::string>{"qorTmp-live", "qorTmp-other"}));
    }
    ::close(live);
    for (const char* name : {"qorTmp-live/run.lock", "qorTmp-other/kept.txt", "qorTmp-live",
                             "qorTmp-other"})
        ::remove((temp.path + "/" + name).c_str());
}

// A relative target is taken from the current folder on every path, written straight into place
// included, whatever folder the job file lies in: the file of that name beside the job stays as
// it is. Its name is a file name: brackets, braces, semicolons, spaces, a leading dash or "~"
// and bytes beyond ASCII are part of it.
TEST_F(QorREExport, RelativeTargetsAreTakenFromTheCurrentFolder)
{
    const std::string jobs = caseFolder("jobs"), here = caseFolder("here");
    writeBytes(jobs + "/job.xml",
               interfacetest::imagePagesJob({{image("relative.v", 20, 10), 20, 10}}));
    CRipEngineData* handle = create(jobs + "/job.xml");
    const char* const names[] = {"out.tif",   "out[1].tif", "[draft] page.tif", "{a};b.tif",
                                 "-dash.tif", "~t.tif",     "\xC3\xA9t\xC3\xA9 [v].tif",
                                 "\xE9[1].tif"};
    struct Flags
    {
        unsigned long flags;
        bool replaces;
    };
    const Flags table[] = {{0x0, true},          {0x20, true},       {0x1000000, true},
                           {0x1000020, true},    {0x2000000, false}, {0x2000020, false}};
    for (const char* name : names)
        for (const Flags& f : table) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(f.flags));
            writeBytes(jobs + "/" + name, "USER beside the job");
            writeBytes(here + "/" + name, "USER here");
            int result = -1;
            {
                lifetest::InFolder in(here);
                result = qorRE_ExportToDisk(handle, name, 0, f.flags);
            }
            EXPECT_EQ(result, 0) << reportTexts();
            EXPECT_TRUE(readBytes(jobs + "/" + name) == "USER beside the job") << "replaced";
            std::vector<std::string> besideTheJob = {"job.xml", name};
            std::sort(besideTheJob.begin(), besideTheJob.end());
            EXPECT_EQ(listing(jobs), besideTheJob);
            const std::vector<std::string> placed = exportedFiles(handle);
            ASSERT_EQ(placed.size(), 1u);
            EXPECT_EQ(placed[0].rfind(here + "/", 0), 0u) << placed[0];
            EXPECT_EQ(tiffWidth(placed[0]), 20) << placed[0];
            EXPECT_EQ(placed[0] == here + "/" + name, f.replaces) << placed[0];
            if (!f.replaces)
                EXPECT_EQ(readBytes(here + "/" + name), "USER here");
            for (const std::string& file : listing(here))
                ::unlink((here + "/" + file).c_str());
            ::unlink((jobs + "/" + name).c_str());
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A page, copy or channel file name that is a link to a folder is refused before anything is
// rendered, in every mode, naming the link and the folder, as the target itself is: nothing
// is written, and the folder stays empty.
TEST_F(QorREExport, PageFileNamesThatLeadToFoldersAreRefusedBeforeRendering)
{
    struct Case
    {
        const char* name;
        std::vector<Page> pages;
        const char* output;
        const char* link;
        bool inPlaceToo;        // the name is written straight into place as well
    };
    const Case cases[] = {
        {"second page", {{20, 10, nullptr}, {20, 10, nullptr}}, "", "base_p2.tif", true},
        {"second channel", {{20, 10, nullptr}}, "<Split>yes</Split>", "base_2.tif", true},
        {"second copy", {{20, 10, nullptr}}, "<Copies>2</Copies>", "base_c2.tif", true},
        {"titled page", {{20, 10, "front"}, {20, 10, "back"}}, "", "base_back.tif", false},
    };
    static int progress = 0;
    for (const Case& c : cases)
        for (unsigned long flags : {0x0ul, 0x20ul, 0x1000000ul, 0x2000000ul, 0x2000020ul,
                                    0x4000000ul, 0x4000020ul}) {
            if ((flags & 0x20) && !c.inPlaceToo)
                continue;
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(flags));
            const std::string where = caseFolder(c.name + std::to_string(flags));
            ASSERT_EQ(mkdir((where + "/afolder").c_str(), 0755), 0);
            ASSERT_EQ(symlink("afolder", (where + "/" + c.link).c_str()), 0);
            CRipEngineData* handle = job(c.pages, c.output);
            progress = 0;
            ASSERT_EQ(qorRE_SetProgressCB(handle, [](double, void*) { return ++progress, 0; },
                                          nullptr),
                      0);
            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, flags), -1);
            EXPECT_NE(reportTexts().find("Can't write " + where + "/" + c.link +
                                         ": it is a link to the folder " + where + "/afolder"),
                      std::string::npos);
            EXPECT_EQ(progress, 0);
            EXPECT_EQ(listing(where), (std::vector<std::string>{"afolder", c.link}));
            EXPECT_EQ(listing(where + "/afolder"), std::vector<std::string>());
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

namespace
{

// The kind of file at a name (a link is not followed): S_IFIFO, S_IFCHR, …, or 0.
mode_t kindAt(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A socket bound at `path`: its descriptor.
int boundSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

} // namespace

// A target, page or channel file name that is neither a regular file nor a folder (a FIFO, a
// socket, a device node, or a link to one) is refused before anything is rendered, naming it,
// in every mode; it stays as it was. Device nodes are the test's own, made only as root.
TEST_F(QorREExport, TargetsThatAreNotRegularFilesAreRefusedBeforeRendering)
{
    struct Case
    {
        const char* name;
        std::vector<Page> pages;
        const char* special;   // the name that is no regular file
        mode_t kind;
        bool link;             // the name is a link to it
    };
    const std::vector<Page> one = {{20, 10, nullptr}};
    const std::vector<Page> two = {{20, 10, nullptr}, {30, 10, nullptr}};
    std::vector<Case> cases = {
        {"fifo", one, "base.tif", S_IFIFO, false},
        {"link to a fifo", one, "base.tif", S_IFIFO, true},
        {"socket", one, "base.tif", S_IFSOCK, false},
        {"second page fifo", two, "base_p2.tif", S_IFIFO, false},
    };
    if (geteuid() == 0) {
        cases.push_back({"device", one, "base.tif", S_IFCHR, false});
        cases.push_back({"link to a device", two, "base_p2.tif", S_IFCHR, true});
    }
    static int progress = 0;
    for (const Case& c : cases)
        for (unsigned long flags : {0x0ul, 0x20ul, 0x1000000ul, 0x2000000ul, 0x4000020ul}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(flags));
            const std::string where = caseFolder(c.name + std::to_string(flags));
            const std::string node = where + "/" + (c.link ? "node" : c.special);
            int socket = -1;
            if (c.kind == S_IFIFO)
                ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
            else if (c.kind == S_IFSOCK)
                socket = boundSocket(node);
            else
                ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            if (c.link)
                ASSERT_EQ(symlink("node", (where + "/" + c.special).c_str()), 0);
            CRipEngineData* handle = job(c.pages);
            progress = 0;
            ASSERT_EQ(qorRE_SetProgressCB(handle, [](double, void*) { return ++progress, 0; },
                                          nullptr),
                      0);
            EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, flags), -1);
            const std::string named = c.link ? node : "it";
            EXPECT_NE(reportTexts().find("Can't write " + where + "/" + c.special + ": " + named +
                                         " is not a regular file"),
                      std::string::npos);
            EXPECT_EQ(progress, 0);
            EXPECT_EQ(kindAt(node), c.kind);
            EXPECT_EQ(listing(where).size(), c.link ? 2u : 1u);
            if (socket >= 0)
                ::close(socket);
        }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A target named without an extension that is a FIFO, a socket or a device (or a link to one)
// is refused as it is named, before anything is rendered: no page is written beside it under
// the name with the extension the writer would add.
TEST_F(QorREExport, ASpecialTargetWithoutExtensionGetsNoPageBesideIt)
{
    std::vector<std::pair<const char*, mode_t>> kinds = {{"fifo", S_IFIFO}, {"socket", S_IFSOCK}};
    if (geteuid() == 0)
        kinds.push_back({"device", S_IFCHR});
    for (const auto& [name, kind] : kinds)
        for (bool link : {false, true})
            for (unsigned long flags : {0x0ul, 0x20ul}) {
                SCOPED_TRACE(std::string(name) + (link ? " link " : " ") + std::to_string(flags));
                const std::string where =
                    caseFolder(std::string(name) + (link ? "l" : "") + std::to_string(flags));
                const std::string node = where + "/node";
                int socket = -1;
                if (kind == S_IFIFO)
                    ASSERT_EQ(mkfifo(node.c_str(), 0666), 0);
                else if (kind == S_IFSOCK)
                    socket = boundSocket(node);
                else
                    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                const std::string target = link ? where + "/out" : node;
                if (link)
                    ASSERT_EQ(symlink("node", target.c_str()), 0);
                CRipEngineData* handle = job({{20, 10, nullptr}, {30, 10, nullptr}});
                EXPECT_EQ(qorRE_ExportToDisk(handle, target.c_str(), 0, flags), -1);
                const std::string reports = reportTexts();
                EXPECT_NE(reports.find("Can't write " + target + ": " +
                                       (link ? node : std::string("it")) +
                                       " is not a regular file"),
                          std::string::npos)
                    << reports;
                EXPECT_EQ(kindAt(node), kind);
                EXPECT_EQ(listing(where).size(), link ? 2u : 1u);
                if (socket >= 0)
                    ::close(socket);
            }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// A page whose name leads to a file this export placed already is no other file, whatever the
// name's bytes: on a volume that folds case "A" and "a" are one name, and a link may lead
// there. The later page takes the next free name and a warning names both, as for names alike.
TEST_F(QorREExport, NamesThatLeadToAPlacedFileFollowTheRuleForNamesAlike)
{
    for (unsigned long flags : {0x0ul, 0x1000000ul}) {
        SCOPED_TRACE(flags);
        const std::string where = caseFolder("folded " + std::to_string(flags));
        // "base_B.tif" leads where page 1 goes, as "base_A.tif" does on a FAT volume.
        ASSERT_EQ(symlink("base_A.tif", (where + "/base_B.tif").c_str()), 0);
        CRipEngineData* handle = job({{20, 10, "A"}, {30, 10, "B"}});
        collectWarnings(handle);
        EXPECT_EQ(qorRE_ExportToDisk(handle, (where + "/base.tif").c_str(), -1, flags), 0);
        EXPECT_EQ(tiffWidth(where + "/base_A.tif"), 20);
        EXPECT_EQ(tiffWidth(where + "/base_B-1.tif"), 30);
        EXPECT_EQ(kindAt(where + "/base_B.tif"), S_IFLNK);
        EXPECT_EQ(gWarnings, std::vector<std::string>{
                                 "page 2 has the name of page 1 (" + where +
                                 "/base_A.tif): page 2 is written as " + where +
                                 "/base_B-1.tif"});
        EXPECT_EQ(exportedFiles(handle),
                  (std::vector<std::string>{where + "/base_A.tif", where + "/base_B-1.tif"}));
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

namespace
{

// Renames, and tells whether the file a rename put at gLockedName was locked for writing as it
// came there (another run that finds it then waits for it, never moves it).
std::string gLockedName;
int gArrivedLocked = 0, gArrivedUnlocked = 0;
int lockCheckingRename(int fromFolder, const char* from, int toFolder, const char* to,
                       unsigned flags)
{
    const int result = ::renameat2(fromFolder, from, toFolder, to, flags);
    if (result == 0 && gLockedName == to) {
        const int fd = ::open(to, O_RDONLY);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ++(free ? gArrivedUnlocked : gArrivedLocked);
        if (fd >= 0)
            ::close(fd);
    }
    return result;
}

} // namespace

// A run writing into place puts its fresh file at the name only once it is locked, so no other
// run can lock it and move it aside first; runs at once on one name all succeed, and no page
// of one is left aside by another.
TEST_F(QorREExport, RunsWritingIntoPlaceAtOnceAllSucceed)
{
    const std::string where = caseFolder("at once");
    const std::string page = where + "/base.tif";
    writeBytes(page, "USER");
    _gRenameAt2 = &lockCheckingRename;
    gLockedName = page;
    gArrivedLocked = gArrivedUnlocked = 0;
    CRipEngineData* first = job({{20, 10, nullptr}});
    EXPECT_EQ(qorRE_ExportToDisk(first, page.c_str(), 0, 0x20), 0);
    EXPECT_EQ(gArrivedLocked, 1);
    EXPECT_EQ(gArrivedUnlocked, 0);
    _gRenameAt2 = previousRenameAt2;
    gLockedName.clear();

    constexpr int kRuns = 6;
    std::vector<CRipEngineData*> handles;
    for (int n = 0; n < kRuns; ++n)
        handles.push_back(job({{20 + n, 10, nullptr}}));
    for (int round = 0; round < 3; ++round) {
        std::vector<int> results(kRuns, -2);
        std::vector<std::thread> runs;
        for (int n = 0; n < kRuns; ++n)
            runs.emplace_back([&, n] {
                results[size_t(n)] = qorRE_ExportToDisk(handles[size_t(n)], page.c_str(), 0, 0x20);
            });
        for (std::thread& run : runs)
            run.join();
        EXPECT_EQ(results, std::vector<int>(kRuns, 0)) << reportTexts();
        EXPECT_EQ(listing(where), std::vector<std::string>{"base.tif"});
        const int width = tiffWidth(page);
        EXPECT_TRUE(width >= 20 && width < 20 + kRuns) << width;
    }
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}

// On a FAT volume (through fusefat, where this machine lets the test mount one) page titles
// that differ only in case are one name: the later page takes the next free name, with the
// warning. Skipped where no FUSE volume can be mounted.
TEST_F(QorREExport, TitlesThatDifferInCaseOnAFatVolumeAreBothWritten)
{
    const std::string mount = folder.file("fat");
    fat_volume::Mount volume(folder.file("fat.img"), mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FAT volume can be mounted here";
    CRipEngineData* handle = job({{20, 10, "Front"}, {30, 10, "FRONT"}});
    collectWarnings(handle);
    EXPECT_EQ(qorRE_ExportToDisk(handle, (mount + "/base.tif").c_str(), -1, 0), 0)
        << reportTexts();
    EXPECT_EQ(tiffWidth(mount + "/base_Front.tif"), 20);
    EXPECT_EQ(tiffWidth(mount + "/base_FRONT-1.tif"), 30);
    EXPECT_EQ(gWarnings, std::vector<std::string>{
                             "page 2 has the name of page 1 (" + mount +
                             "/base_Front.tif): page 2 is written as " + mount +
                             "/base_FRONT-1.tif"});
    EXPECT_EQ(listing(mount), (std::vector<std::string>{"base_FRONT-1.tif", "base_Front.tif"}));
}

// The pixels of an image file as libvips reads them, or nothing when it reads none.
std::string pixelsOf(const std::string& path)
{
    VipsImage* image = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                                                nullptr);
    if (!image) {
        vips_error_clear();
        return std::string();
    }
    size_t size = 0;
    void* bytes = vips_image_write_to_memory(image, &size);
    std::string pixels = bytes ? std::string(static_cast<const char*>(bytes), size) : "";
    g_free(bytes);
    g_object_unref(image);
    return pixels;
}

// With the temporary folder on a FAT volume (through fusefat), which loses bytes a file
// rewrites while it is open, as a TIFF writer does with its header: every format is written
// whole, as with a local temporary folder, and nothing is left on the volume. Skipped where no
// FUSE volume can be mounted.
TEST_F(QorREExport, ATemporaryFolderOnAFatVolumeWritesWholePages)
{
    const std::string mount = folder.file("fat");
    fat_volume::Mount volume(folder.file("fat.img"), mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FAT volume can be mounted here";
    ASSERT_EQ(mkdir((mount + "/tmp").c_str(), 0700), 0);
    for (const char* extension : {"tif", "png"}) {
        SCOPED_TRACE(extension);
        std::string pixels[2];
        for (const bool fat : {false, true}) {
            setenv("TMPDIR", fat ? (mount + "/tmp").c_str() : temp.path.c_str(), 1);
            const std::string page =
                target(std::string(fat ? "fat." : "local.") + extension);
            CRipEngineData* handle = job({{120, 90, nullptr}});
            EXPECT_EQ(qorRE_ExportToDisk(handle, page.c_str(), 0, 0), 0) << reportTexts();
            pixels[fat] = pixelsOf(page);
        }
        EXPECT_EQ(pixels[0].size(), size_t(120 * 90 * 3));
        EXPECT_TRUE(pixels[1] == pixels[0]) << "the page written through the FAT volume differs";
        EXPECT_EQ(listing(mount + "/tmp"), std::vector<std::string>());
    }
}

// A page written into a folder where a killed folder export left the earlier export set aside
// gives it its name back, since nothing holds that name.
TEST_F(QorREExport, APageGivesBackAnEarlierExportThatAKilledRunSetAside)
{
    const std::string given = folder.file("given"), out = given + "/";
    mkdir(given.c_str(), 0700);
    interfacetest::killedFolderExport(out, "qorTmp-dead07", "Kept", false);
    CRipEngineData* handle = job({{20, 10, nullptr}});
    EXPECT_EQ(qorRE_ExportToDisk(handle, (out + "page.tif").c_str(), 0, 0), 0) << reportTexts();
    EXPECT_EQ(tiffWidth(out + "page.tif"), 20);
    EXPECT_EQ(readBytes(out + "Kept/Kept.xml"), "earlier Kept");
    EXPECT_EQ(readBytes(out + "Kept/_info/jobInfo.xml"), "info");
    EXPECT_EQ(listing(given), (std::vector<std::string>{"Kept", "page.tif"}));
}

namespace
{

// A FUSE volume of the test's own over the folder `backing`, mounted at `mount` while the
// object lives (caseless_volume.py through Debian's fusepy): names are case-folded as Unicode,
// each spelling gets an inode of its own unless `inodes` passes the folder's through, and a
// file removed while open is kept as ".fuse_hidden…" until it is closed, as libfuse does by
// default. `mounted` tells whether this machine let it be mounted.
struct CaselessVolume
{
    CaselessVolume(const std::string& backing, const std::string& mount, bool inodes = false)
        : mount(mount)
    {
        ::mkdir(backing.c_str(), 0755);
        ::mkdir(mount.c_str(), 0755);
        if (::access("/dev/fuse", R_OK | W_OK) != 0 ||
            std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0)
            return;
        server = ::fork();
        if (server == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execl("/usr/bin/python3", "python3", QOR_CASELESS_VOLUME, backing.c_str(),
                    mount.c_str(), inodes ? "--inodes" : static_cast<char*>(nullptr),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat inside, outside;
        const std::string parent = mount + "/..";
        for (int tries = 0; tries < 500 && server > 0; ++tries) {
            if (::stat(mount.c_str(), &inside) == 0 && ::stat(parent.c_str(), &outside) == 0 &&
                inside.st_dev != outside.st_dev) {
                mounted = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    CaselessVolume(const CaselessVolume&) = delete;
    CaselessVolume& operator=(const CaselessVolume&) = delete;
    ~CaselessVolume()
    {
        if (server <= 0)
            return;
        if (mounted)
            std::system(("fusermount -u '" + mount + "'").c_str());
        else
            ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
    }

    std::string mount;
    pid_t server = -1;
    bool mounted = false;
};

} // namespace

// On a volume that folds case as Unicode and gives each spelling an inode of its own, page
// titles that differ only in the case of letters outside ASCII are one name: the later page
// takes the next free name, with the warning, and no page is lost.
TEST_F(QorREExport, TitlesThatDifferInUnicodeCaseOnACaselessVolumeAreBothWritten)
{
    const std::string mount = folder.file("caseless");
    CaselessVolume volume(folder.file("backing"), mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FUSE volume can be mounted here";
    CRipEngineData* handle = job({{20, 10, "\xC3\x89t\xC3\xA9"}, {30, 10, "\xC3\x89T\xC3\x89"}});
    collectWarnings(handle);
    EXPECT_EQ(qorRE_ExportToDisk(handle, (mount + "/base.tif").c_str(), -1, 0), 0)
        << reportTexts();
    const std::string first = mount + "/base_\xC3\x89t\xC3\xA9.tif";
    const std::string second = mount + "/base_\xC3\x89T\xC3\x89-1.tif";
    EXPECT_EQ(tiffWidth(first), 20);
    EXPECT_EQ(tiffWidth(second), 30);
    EXPECT_EQ(gWarnings, std::vector<std::string>{"page 2 has the name of page 1 (" + first +
                                                  "): page 2 is written as " + second});
    EXPECT_EQ(listing(mount).size(), 2u);
}

// Writing into place on a FUSE volume that keeps files removed while open leaves nothing of
// the run's beside the page: its folders go, lock files and kept files closed before they are
// removed.
// Also where the volume numbers each name rather than each file (FUSE without use_ino).
TEST_F(QorREExport, WritingIntoPlaceOnAFuseVolumeLeavesOnlyThePage)
{
    for (const bool inodes : {true, false}) {
        SCOPED_TRACE(inodes ? "inode numbers of the files" : "inode numbers of the names");
        const std::string mount = folder.file(inodes ? "fused" : "fusedNames");
        CaselessVolume volume(folder.file(inodes ? "fusedBacking" : "fusedNamesBacking"), mount,
                              inodes);
        if (!volume.mounted)
            GTEST_SKIP() << "no FUSE volume can be mounted here";
        const std::string page = mount + "/base.tif";
        writeBytes(page, "USER");
        for (int run = 0; run < 2; ++run) {
            CRipEngineData* handle = job({{20 + run, 10, nullptr}});
            EXPECT_EQ(qorRE_ExportToDisk(handle, page.c_str(), 0, 0x20), 0) << reportTexts();
            EXPECT_EQ(tiffWidth(page), 20 + run);
        }
        EXPECT_EQ(listing(mount), std::vector<std::string>{"base.tif"});
    }
}

namespace
{

// A file size limit of `bytes` for the process while it lives, as a full volume refuses a
// write (with "File too large"); the signal the limit sends is ignored meanwhile.
class SizeLimit
{
public:
    explicit SizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_before);
        _signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _before;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_before);
        std::signal(SIGXFSZ, _signal);
    }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

private:
    rlimit _before{};
    void (*_signal)(int) = nullptr;
};

// Another device, where the copy beside the target meets a file size limit.
std::unique_ptr<SizeLimit> gCopyLimit;
bool limitedOtherDevice(const NPath&, const NPath&)
{
    gCopyLimit = std::make_unique<SizeLimit>(1024);
    return false;
}

} // namespace

// A page that cannot be written (a full volume, a quota, a size limit) is reported once, on
// one line, naming the file asked for with the system's reason, in every format and for each
// page of a job: the work file it is written through first is not named, and nothing is left.
TEST_F(QorREExport, AFileThatCannotBeWrittenIsNamedAsTheTarget)
{
    CRipEngineData* one = job({{2000, 1500, nullptr}});
    CRipEngineData* two = job({{2000, 1500, nullptr}, {2000, 1500, nullptr}});
    struct Case
    {
        CRipEngineData* handle;
        const char* target;
        const char* named;
    };
    const Case cases[] = {
        {one, "plain.tif", "plain.tif"},
        {one, "tiled.tif:lzw:tile,64x64", "tiled.tif"},
        {one, "packed.tif:jpeg", "packed.tif"},
        {one, "photo.jpg", "photo.jpg"},
        {one, "picture.png", "picture.png"},
        {two, "pages.tif", "pages_p1.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        int result = 0;
        {
            const SizeLimit limit(1024);
            result = qorRE_ExportToDisk(c.handle, target(c.target).c_str(), -1, 0);
        }
        EXPECT_EQ(result, -1);
        // One report, whose text ends its line.
        const std::string reports = reportTexts();
        EXPECT_EQ(reports, "135 Export file error: Can't write " + target(c.named) +
                               ": File too large\n\n");
        EXPECT_EQ(listing(out()), std::vector<std::string>());
        EXPECT_EQ(listing(temp.path), std::vector<std::string>());
    }

    // On another device the copy beside the target is named as the target.
    _gSameVolume = &limitedOtherDevice;
    EXPECT_EQ(qorRE_ExportToDisk(one, target("copied.tif").c_str(), 0, 0), -1);
    gCopyLimit.reset();
    const std::string reports = reportTexts();
    EXPECT_EQ(reports,
              "135 Export file error: Can't copy to " + target("copied.tif") +
                  ": File too large\n\n");
    EXPECT_EQ(listing(out()), std::vector<std::string>());
    EXPECT_EQ(listing(temp.path), std::vector<std::string>());
}
