// QorREArchiveTest.cpp (qorRipEngine interface tests)
// Job export as a folder and as a packed archive through qorRE_ExportJob, archives read back
// with minizip and libvips, archive jobs made by qorRE_CreateJob, and the flushes of the
// unpacked archives. The calls are linked in directly, so the list of archives is visible.

#include "../../../tests/support/FatVolume.h"
#include "CRipEngineData.h"
#include "InterfaceTestSupport.h"
#include "LifeTestSupport.h"
#include "PatternTestSupport.h"
#include "NFile.h"
#include "NRipJobXJB.h"
#include "qorRipEngine.h"

#include <minizip/unzip.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using lifetest::exists;

// Sample (x, y, b) of the page images.
unsigned char sample(int x, int y, int b)
{
    return static_cast<unsigned char>(x * 7 + y * 3 + 40 * b);
}

interfacetest::LibraryEnvironment* const gLibrary =
    static_cast<interfacetest::LibraryEnvironment*>(testing::AddGlobalTestEnvironment(
        new interfacetest::LibraryEnvironment(/*ownTemp=*/true)));

// One entry of an archive as minizip reads it.
struct ZipEntry
{
    std::string name;
    int method;
    unsigned long size;
    std::string bytes;
    tm_unz date;
};

std::vector<ZipEntry> readArchive(const std::string& path, std::string* comment = nullptr)
{
    std::vector<ZipEntry> entries;
    unzFile zip = unzOpen64(path.c_str());
    EXPECT_NE(zip, nullptr) << path;
    if (!zip)
        return entries;
    if (comment) {
        char text[256] = {};
        unzGetGlobalComment(zip, text, sizeof text);
        *comment = text;
    }
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[1024];
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        ZipEntry entry{name, int(info.compression_method), (unsigned long)info.uncompressed_size,
                       std::string(), info.tmu_date};
        entry.bytes.resize(entry.size);
        unzOpenCurrentFile(zip);
        if (entry.size)
            unzReadCurrentFile(zip, &entry.bytes[0], unsigned(entry.size));
        unzCloseCurrentFile(zip);
        entries.push_back(entry);
    }
    unzClose(zip);
    return entries;
}

const ZipEntry* find(const std::vector<ZipEntry>& entries, const std::string& name)
{
    for (const ZipEntry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Names in a folder that begin with the prefix.
std::vector<std::string> listed(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0)
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A rename hook that lets another program take gRacedName just before the archive is put
// there; with gNoRenameAt2 the file system knows no renameat2.
std::string gRacedName;
bool gNoRenameAt2 = false;
int racingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (!gRacedName.empty() && gRacedName == to) {
        gRacedName.clear();
        if (FILE* file = std::fopen(to, "w")) {
            std::fputs("OTHER", file);
            std::fclose(file);
        }
    }
    if (gNoRenameAt2) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

// A full disk below gFailingFolder: the mode of each file copied there fails.
std::string gFailingFolder;
int failingModes(int fd, unsigned mode)
{
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), path, sizeof path - 1) > 0 &&
        std::string(path).rfind(gFailingFolder, 0) == 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::fchmod(fd, mode);
}

// A volume whose driver loses a folder's contents when it renames the folder, as some FUSE
// drivers of FAT volumes do.
int losingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    struct stat st;
    const bool folder = ::lstat(from, &st) == 0 && S_ISDIR(st.st_mode);
    if (::renameat2(fromFolder, from, toFolder, to, flags) != 0)
        return -1;
    std::error_code ignored;
    if (folder)
        for (const auto& entry : std::filesystem::directory_iterator(to, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}

std::string fileText(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[64];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

class QorREArchive : public interfacetest::JobTest
{
protected:
    void TearDown() override
    {
        closeJobs();
        qorRE_Flush();
        expectNoReports();
    }

    std::string image(const std::string& name, int width, int height)
    {
        const std::string path = folder.file(name);
        interfacetest::writePattern(path, width, height, sample, interfacetest::saveByName);
        return path;
    }

    // A 72 dpi job of one page per size, each filled by one TIFF image.
    CRipEngineData* job(const std::vector<std::pair<int, int>>& sizes)
    {
        std::vector<interfacetest::ImagePage> pages;
        for (size_t i = 0; i < sizes.size(); ++i)
            pages.push_back({image("page" + std::to_string(i + 1) + ".tif", sizes[i].first,
                                   sizes[i].second),
                             sizes[i].first, sizes[i].second});
        return create(interfacetest::imagePagesJob(pages));
    }

    std::vector<unsigned char> pixels(CRipEngineData* handle, int page)
    {
        long size = 0;
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, nullptr, &size, nullptr, nullptr, page), 0);
        std::vector<unsigned char> bytes(size_t(std::max(size, 0L)));
        EXPECT_EQ(qorRE_GetRect(handle, nullptr, bytes.data(), &size, nullptr, nullptr, page), 0);
        return bytes;
    }

    std::string out() const { return folder.path + "/out/"; }

};

TEST_F(QorREArchive, PacksTheJobIntoStoredEntriesUnderItsName)
{
    CRipEngineData* handle = job({{300, 200}});
    mkdir(out().c_str(), 0700);
    const time_t before = time(nullptr);
    ASSERT_EQ(qorRE_ExportJob(handle, out().c_str(), "Job.XJB", 0x02), 0);
    const std::string archive = out() + "Job.xjb";
    ASSERT_TRUE(exists(archive));
    std::string comment = "?";
    const std::vector<ZipEntry> entries = readArchive(archive, &comment);
    EXPECT_EQ(comment, "");
    ASSERT_NE(find(entries, "Job/Job.xml"), nullptr);
    EXPECT_NE(find(entries, "Job/Job.xml")->bytes.find("<Job"), std::string::npos);
    for (const ZipEntry& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name.compare(0, 4, "Job/"), 0);
        EXPECT_NE(e.name.back(), '/');
        EXPECT_EQ(e.method, 0);
        EXPECT_EQ(e.name.find("_info"), std::string::npos);
        EXPECT_EQ(e.name.find("_preview"), std::string::npos);
        // The entry's time is the file's modification time, written during the export.
        struct tm local = {};
        local.tm_year = int(e.date.tm_year) - 1900;
        local.tm_mon = int(e.date.tm_mon);
        local.tm_mday = int(e.date.tm_mday);
        local.tm_hour = int(e.date.tm_hour);
        local.tm_min = int(e.date.tm_min);
        local.tm_sec = int(e.date.tm_sec);
        local.tm_isdst = -1;
        const time_t when = mktime(&local);
        EXPECT_LE(std::abs(double(when - before)), 120.0);
    }
    // The work folder is gone.
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

TEST_F(QorREArchive, PreviewBitsChooseTheFirstSize)
{
    CRipEngineData* handle = job({{2000, 1000}});
    struct Case
    {
        unsigned long flags;
        int width, height;
    };
    const Case cases[] = {{0x18, 128, 64}, {0x30, 256, 128}, {0x1800, 1024, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::string target = folder.path + "/p" + std::to_string(c.flags) + "/";
        mkdir(target.c_str(), 0700);
        ASSERT_EQ(qorRE_ExportJob(handle, target.c_str(), "Job", 0x02 | c.flags), 0);
        const std::vector<ZipEntry> entries = readArchive(target + "Job.xjb");
        const ZipEntry* preview = find(entries, "Job/_preview/page_0.jpg");
        ASSERT_NE(preview, nullptr);
        VipsImage* jpeg = vips_image_new_from_buffer(preview->bytes.data(),
                                                     preview->bytes.size(), "", nullptr);
        ASSERT_NE(jpeg, nullptr) << vips_error_buffer();
        EXPECT_EQ(vips_image_get_width(jpeg), c.width);
        EXPECT_EQ(vips_image_get_height(jpeg), c.height);
        EXPECT_EQ(preview->bytes.compare(0, 3, "\xFF\xD8\xFF"), 0);
        g_object_unref(jpeg);
    }
}

// A page whose pixels cannot be read has no preview: the export fails instead of handing out
// an archive without it.
TEST_F(QorREArchive, AFailedPreviewFailsTheExport)
{
    // A deflated TIFF whose compressed data are overwritten: its header reads, its pixels not.
    const std::string source = folder.file("broken.tif");
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_black(&black, 64, 64, "bands", 3, nullptr), 0);
    ASSERT_EQ(vips_cast_uchar(black, &grey, nullptr), 0);
    ASSERT_EQ(vips_tiffsave(grey, source.c_str(), "compression",
                            VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, nullptr),
              0);
    g_object_unref(grey);
    g_object_unref(black);
    FILE* file = std::fopen(source.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 8, SEEK_SET);
    for (int i = 0; i < 32; ++i)
        std::fputc(0x55, file);
    std::fclose(file);

    CRipEngineData* handle = create(interfacetest::imagePagesJob({{source, 64, 64}}));
    ASSERT_NE(handle, nullptr);
    mkdir(out().c_str(), 0700);
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Broken", 0x02 | 0x10), -1);
    EXPECT_FALSE(exists(out() + "Broken.xjb"));
    EXPECT_FALSE(lifetest::takeReports().empty());
    // Without previews the pixels are never read and the export succeeds.
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Broken", 0x02), 0);
    EXPECT_TRUE(exists(out() + "Broken.xjb"));
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

TEST_F(QorREArchive, InformationBitWritesTheDocuments)
{
    CRipEngineData* handle = job({{300, 200}, {100, 50}});
    mkdir(out().c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(handle, out().c_str(), "Info", 0x02 | 0x80), 0);
    const std::vector<ZipEntry> entries = readArchive(out() + "Info.xjb");
    for (const char* name : {"Info/_info/jobInfo.xml", "Info/_info/pageInfo_0.xml",
                             "Info/_info/pageInfo_1.xml"}) {
        SCOPED_TRACE(name);
        const ZipEntry* entry = find(entries, name);
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry->bytes.find('<'), std::string::npos);
    }
}

TEST_F(QorREArchive, NamesAndPlacesOfTheArchive)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    lifetest::TempFolder scratch;
    scratch.write("name.xjb", "first");
    scratch.write("name-1.xjb", "second");
    // 0x40 never replaces: the next free counter.
    ASSERT_EQ(qorRE_ExportJob(handle, (scratch.path + "/").c_str(), "name", 0x02 | 0x40), 0);
    EXPECT_EQ(listed(scratch.path, "name"),
              (std::vector<std::string>{"name-1.xjb", "name-2.xjb", "name.xjb"}));
    // Without it the archive is replaced.
    ASSERT_EQ(qorRE_ExportJob(handle, (scratch.path + "/").c_str(), "name", 0x02), 0);
    EXPECT_FALSE(readArchive(scratch.file("name.xjb")).empty());
    // A destination without a trailing separator names a file: the archive goes beside it.
    ASSERT_EQ(qorRE_ExportJob(handle, (out() + "elsewhere").c_str(), "Side", 0x02), 0);
    EXPECT_TRUE(exists(out() + "Side.xjb"));
    // A name is kept byte for byte: in the archive's name, its free names and its entries.
    for (unsigned long flags : {0x02ul, 0x02ul | 0x40ul})
        ASSERT_EQ(qorRE_ExportJob(handle, (scratch.path + "/").c_str(), "jöb €", flags), 0);
    EXPECT_EQ(listed(scratch.path, "jöb"),
              (std::vector<std::string>{"jöb €-1.xjb", "jöb €.xjb"}));
    EXPECT_NE(find(readArchive(scratch.file("jöb €.xjb")), "jöb €/jöb €.xml"), nullptr);
}

// A name taken by another program while the export runs is never replaced: 0x40 goes on to
// the next free name, 0x10000000 fails and keeps the other file.
TEST_F(QorREArchive, ANameTakenDuringTheExportIsNeverReplaced)
{
    CRipEngineData* handle = job({{64, 64}});
    int (*previousRenameAt2)(int, const char*, int, const char*, unsigned) = _gRenameAt2;
    _gRenameAt2 = &racingRename;
    for (bool noRenameAt2 : {false, true}) {
        SCOPED_TRACE(noRenameAt2 ? "link" : "renameat2");
        gNoRenameAt2 = noRenameAt2;
        lifetest::TempFolder scratch;
        const std::string where = scratch.path + "/";

        gRacedName = scratch.file("free.xjb");
        EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "free", 0x02 | 0x40), 0);
        EXPECT_EQ(gRacedName, "") << "no rename onto free.xjb";
        EXPECT_EQ(fileText(scratch.file("free.xjb")), "OTHER");
        EXPECT_NE(find(readArchive(scratch.file("free-1.xjb")), "free/free.xml"), nullptr);

        gRacedName = scratch.file("kept.xjb");
        EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "kept", 0x02 | 0x10000000), -1);
        EXPECT_EQ(gRacedName, "") << "no rename onto kept.xjb";
        EXPECT_EQ(fileText(scratch.file("kept.xjb")), "OTHER");
        // Refused also when the archive was there before, and without a race.
        scratch.write("old.xjb", "OLD");
        EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "old", 0x02 | 0x10000000), -1);
        EXPECT_EQ(fileText(scratch.file("old.xjb")), "OLD");
        const std::vector<lifetest::Report> reports = lifetest::takeReports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_NE(reports[0].text.find("Export job destination XJB error. " +
                                       scratch.file("kept.xjb") + ": File exists"),
                  std::string::npos)
            << reports[0].text;
        EXPECT_NE(reports[1].text.find(scratch.file("old.xjb") + ": File exists"),
                  std::string::npos)
            << reports[1].text;

        // A free name is taken as usual, and nothing is left beside the archives.
        EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "new", 0x02 | 0x10000000), 0);
        EXPECT_NE(find(readArchive(scratch.file("new.xjb")), "new/new.xml"), nullptr);
        EXPECT_EQ(listed(scratch.path, ""),
                  (std::vector<std::string>{".", "..", "free-1.xjb", "free.xjb", "kept.xjb",
                                            "new.xjb", "old.xjb"}));
    }
    _gRenameAt2 = previousRenameAt2;
    gNoRenameAt2 = false;

    // A folder export refuses an existing folder before anything is removed.
    mkdir(out().c_str(), 0700);
    mkdir((out() + "Plain").c_str(), 0700);
    folder.write("out/Plain/old.txt", "old");
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Plain", 0x10000000), -1);
    EXPECT_TRUE(exists(out() + "Plain/old.txt"));
    EXPECT_FALSE(exists(out() + "Plain/Plain.xml"));
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("Export job destination folder error. "), std::string::npos)
        << reports[0].text;
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

TEST_F(QorREArchive, FolderExportReplacesTheTargetFolder)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    mkdir((out() + "Plain").c_str(), 0700);
    folder.write("out/Plain/old.txt", "old");
    ASSERT_EQ(qorRE_ExportJob(handle, out().c_str(), "Plain", 0x80), 0);
    EXPECT_TRUE(exists(out() + "Plain/Plain.xml"));
    EXPECT_TRUE(exists(out() + "Plain/_info/jobInfo.xml"));
    EXPECT_FALSE(exists(out() + "Plain/old.txt"));
}

// A destination given as the current folder: the earlier export is set aside beside it, not
// moved into itself.
TEST_F(QorREArchive, FolderExportIntoTheCurrentFolderReplacesTheEarlierOne)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    char* const previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(out().c_str()), 0);
    const int first = qorRE_ExportJob(handle, ".", "Here", 0x80);
    folder.write("out/Here/old.txt", "old");
    const int second = qorRE_ExportJob(handle, ".", "Here", 0x80);
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(exists(out() + "Here/Here.xml"));
    EXPECT_FALSE(exists(out() + "Here/old.txt"));
    EXPECT_TRUE(listed(out(), "qorTmp-").empty());
}

// An abort while the job's files are copied into the work area (an interrupted run) stops
// the export before anything is put at the destination, folder or archive.
TEST_F(QorREArchive, AnAbortDuringTheCopyPlacesNothing)
{
    namespace stdfs = std::filesystem;
    for (const unsigned long flags : {0x80ul, 0x82ul}) {
        SCOPED_TRACE(flags);
        CRipEngineData* handle = job({{6000, 4000}});
        mkdir(out().c_str(), 0700);
        std::atomic<bool> done{false}, aborted{false};
        std::thread aborter([&] {
            // the source being copied into the work area
            while (!done.load() && !aborted.load()) {
                std::error_code error;
                for (stdfs::recursive_directory_iterator it(gLibrary->temp.path, error), end;
                     !error && it != end; it.increment(error))
                    if (it->path().filename() == "page1.tif") {
                        qorRE_Abort(handle);
                        aborted = true;
                        break;
                    }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const int result = qorRE_ExportJob(handle, out().c_str(), "Stopped", flags);
        done = true;
        aborter.join();
        lifetest::takeReports();
        ASSERT_TRUE(aborted.load());
        EXPECT_EQ(result, -1);
        EXPECT_FALSE(exists(out() + "Stopped"));
        EXPECT_FALSE(exists(out() + "Stopped.xjb"));
        EXPECT_TRUE(stdfs::is_empty(out()));
        EXPECT_TRUE(listed(gLibrary->temp.path, "tmp").empty());
        closeJobs();
    }
}

TEST_F(QorREArchive, RefusedNamesAndDestinations)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    mkdir((out() + "x").c_str(), 0700);
    folder.write("out/x/keep.txt", "keep");
    const std::string inner = out() + "inner/";
    mkdir(inner.c_str(), 0700);
    const std::string longName(300, 'j');
    struct Case
    {
        const char* what;
        std::string destination;
        const char* name;
        unsigned long flags;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"parent as name", inner, "../x", 0, 116, "../x"},
        {"dot dot", inner, "..", 0x02, 116, ".."},
        {"empty name", inner, "", 0x02, 116, ""},
        {"empty folder destination", "", "Job", 0, 0, "Export job destination path error"},
        {"empty archive destination", "", "Job", 0x02, 0, "Export job XJB path error"},
        // A name longer than a file name may be: its job folder cannot be made.
        {"name too long", inner, longName.c_str(), 0, 0, longName.c_str()},
        {"archive name too long", inner, longName.c_str(), 0x02, 0, longName.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qorRE_ExportJob(handle, c.destination.c_str(), c.name, c.flags), -1);
        const std::vector<lifetest::Report> got = lifetest::takeReports();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, c.code);
        EXPECT_NE(got[0].text.find(c.text), std::string::npos) << got[0].text;
        EXPECT_TRUE(exists(out() + "x/keep.txt"));
        EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
    }
    EXPECT_EQ(qorRE_ExportJob(nullptr, out().c_str(), "Job", 0x02), -1);
    EXPECT_TRUE(lifetest::takeReports().empty());
}

TEST_F(QorREArchive, AnArchiveJobReadsLikeTheOriginal)
{
    CRipEngineData* original = job({{300, 200}, {120, 80}});
    mkdir(out().c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(original, out().c_str(), "Trip", 0x02), 0);
    const std::string archive = out() + "Trip.xjb";
    std::vector<std::vector<unsigned char>> expected;
    for (int page = 0; page < 2; ++page)
        expected.push_back(pixels(original, page));
    // The archive carries its sources: the originals are gone when it is read.
    qorRE_CloseJob(&handles.front());
    ASSERT_EQ(std::remove(folder.file("page1.tif").c_str()), 0);
    ASSERT_EQ(std::remove(folder.file("page2.tif").c_str()), 0);

    EXPECT_EQ(qorRE_GetJobFormat(archive.c_str()), 1);
    CRipEngineData* packed = create(archive);
    ASSERT_NE(packed, nullptr);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(expected[page].empty());
        EXPECT_TRUE(pixels(packed, page) == expected[page]);
    }
}

TEST_F(QorREArchive, HandlesCountOnTheListOfArchives)
{
    CRipEngineData* original = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(original, out().c_str(), "Count", 0x02), 0);
    const std::string archive = out() + "Count.xjb";
    // A second file whose name differs in case only: the list compares without case.
    const std::string upper = out() + "COUNT.XJB";
    ASSERT_EQ(system(("cp '" + archive + "' '" + upper + "'").c_str()), 0);

    CRipEngineData* a = qorRE_CreateJob(archive.c_str(), nullptr, nullptr, 0,
                                        lifetest::recordReport, nullptr, nullptr, this);
    CRipEngineData* b = qorRE_CreateJob(upper.c_str(), nullptr, nullptr, 0,
                                        lifetest::recordReport, nullptr, nullptr, this);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string unpacked =
        static_cast<NRipJobXJB*>(a->job)->GetFolder().Data(4);
    const std::string other = static_cast<NRipJobXJB*>(b->job)->GetFolder().Data(4);
    EXPECT_EQ(_gCache.Users(NPath(archive, 4)), 2);
    qorRE_CloseJob(&a);
    qorRE_CloseJob(&b);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(_gCache.Users(NPath(archive, 4)), 0);
    EXPECT_TRUE(exists(unpacked));
    EXPECT_EQ(qorRE_FlushJob(archive.c_str()), 0);
    EXPECT_FALSE(exists(unpacked));
    EXPECT_EQ(_gCache.Users(NPath(archive, 4)), -1);
    system(("rm -rf '" + other + "'").c_str());

    // A flush while a handle is open forgets the record and keeps the folder.
    CRipEngineData* open = create(archive);
    ASSERT_NE(open, nullptr);
    const std::string kept = static_cast<NRipJobXJB*>(open->job)->GetFolder().Data(4);
    EXPECT_EQ(qorRE_Flush(), 0);
    EXPECT_EQ(_gCache.Users(NPath(archive, 4)), -1);
    EXPECT_TRUE(exists(kept));
    EXPECT_EQ(pixels(open, 0), pixels(original, 0));
    qorRE_CloseJob(&handles.back());
    EXPECT_TRUE(exists(kept));
    system(("rm -rf '" + kept + "'").c_str());
}

// A device that fills while the archive's directory is written at its closing: the export
// fails, and no broken archive reaches the destination.
TEST_F(QorREArchive, AnArchiveThatCannotBeCompletedFailsTheExport)
{
    CRipEngineData* handle = job({{64, 64}});
    const std::string whole = out() + "whole/";
    const std::string cut = out() + "cut/";
    for (const std::string& path : {out(), whole, cut})
        mkdir(path.c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(handle, whole.c_str(), "Full", 0x02), 0);
    struct stat st;
    ASSERT_EQ(stat((whole + "Full.xjb").c_str(), &st), 0);

    // The file-size limit stands in for the device: every file of the export fits but the
    // archive's last bytes.
    struct rlimit previous;
    getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limit = previous;
    limit.rlim_cur = static_cast<rlim_t>(st.st_size) - 30;
    void (*previousSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    const int result = qorRE_ExportJob(handle, cut.c_str(), "Full", 0x02);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousSignal);

    EXPECT_EQ(result, -1);
    EXPECT_FALSE(exists(cut + "Full.xjb"));
    // The archive that could not be completed is named, then the failed export.
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].text.find("Full.xjb"), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[1].text.find("Export job create XJB error"), std::string::npos)
        << reports[1].text;
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

}  // namespace

// Archives and folders are exported onto a volume without links, renameat2 flags or modes, in
// every way: replaced, under a free name, refused.
TEST_F(QorREArchive, ExportsOntoAVolumeWithoutLinksOrModes)
{
    CRipEngineData* handle = job({{64, 64}});
    const auto previousRename = _gRenameAt2;
    const auto previousLink = _gLink;
    const auto previousModes = _gFchmod;
    _gRenameAt2 = &fat_volume::renameNoFlags;
    _gLink = &fat_volume::noLink;
    _gFchmod = &fat_volume::noMode;
    lifetest::TempFolder scratch;
    const std::string where = scratch.path + "/";
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "a", 0x02), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "a", 0x02), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "a", 0x02 | 0x40), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "b", 0x02 | 0x10000000), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "c", 0), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "c", 0), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "d", 0x10000000), 0);
    EXPECT_TRUE(lifetest::takeReports().empty());
    EXPECT_EQ(listed(scratch.path, ""), (std::vector<std::string>{".", "..", "a-1.xjb", "a.xjb",
                                                                 "b.xjb", "c", "d"}));
    EXPECT_NE(find(readArchive(scratch.file("a.xjb")), "a/a.xml"), nullptr);
    EXPECT_NE(find(readArchive(scratch.file("a-1.xjb")), "a/a.xml"), nullptr);
    EXPECT_NE(find(readArchive(scratch.file("b.xjb")), "b/b.xml"), nullptr);
    EXPECT_TRUE(exists(scratch.file("c/c.xml")));
    EXPECT_TRUE(exists(scratch.file("d/d.xml")));
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "b", 0x02 | 0x10000000), -1);
    EXPECT_EQ(qorRE_ExportJob(handle, where.c_str(), "d", 0x10000000), -1);
    EXPECT_EQ(lifetest::takeReports().size(), 2u);
    _gRenameAt2 = previousRename;
    _gLink = previousLink;
    _gFchmod = previousModes;
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

// A folder export that fails while it is copied keeps the earlier export whole: the new
// folder is built beside it and swapped in only once complete.
TEST_F(QorREArchive, AFailedFolderExportKeepsTheEarlierOne)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    ASSERT_EQ(qorRE_ExportJob(handle, out().c_str(), "Plain", 0x80), 0);
    folder.write("out/Plain/notes.txt", "mine");
    const std::string description = fileText(out() + "Plain/Plain.xml");
    ASSERT_NE(description, "");
    const std::vector<std::string> before = listed(out() + "Plain", "");

    const auto previousModes = _gFchmod;
    _gFchmod = &failingModes;
    gFailingFolder = out();
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Plain", 0x80), -1);
    _gFchmod = previousModes;
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    // The folder and the cause are named.
    EXPECT_NE(reports[0].text.find("Export job destination folder error. " + out() + "Plain: "),
              std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[0].text.find(": No space left on device"), std::string::npos)
        << reports[0].text;
    EXPECT_EQ(listed(out() + "Plain", ""), before);
    EXPECT_EQ(fileText(out() + "Plain/Plain.xml"), description);
    EXPECT_EQ(fileText(out() + "Plain/notes.txt"), "mine");
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "Plain"}));

    // Done again without the fault, the new export takes the place of the earlier one whole.
    ASSERT_EQ(qorRE_ExportJob(handle, out().c_str(), "Plain", 0), 0);
    EXPECT_FALSE(exists(out() + "Plain/notes.txt"));
    EXPECT_FALSE(exists(out() + "Plain/_info"));
    EXPECT_TRUE(exists(out() + "Plain/Plain.xml"));
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "Plain"}));
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

// The work areas of killed exports (their lock file held by no run) are removed by the next
// export, whatever they hold; a live run's and folders without a lock file stay.
TEST_F(QorREArchive, AnExportRemovesTheWorkAreasOfKilledRuns)
{
    namespace stdfs = std::filesystem;
    const std::string temp = gLibrary->temp.path + "/";
    for (const char* name : {"qorTmp-dead01", "qorTmp-live01", "qorTmp-other1"})
        stdfs::create_directories(temp + name + "/Job/_preview");
    for (const char* name : {"qorTmp-dead01/run.lock", "qorTmp-live01/run.lock",
                             "qorTmp-dead01.tmp", "qorTmp-dead01/Job/_preview/page_0.jpg"})
        std::ofstream(temp + name) << "";
    const int live = open((temp + "qorTmp-live01/run.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);

    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Next", 0x82), 0);
    close(live);
    EXPECT_FALSE(exists(temp + "qorTmp-dead01"));
    EXPECT_FALSE(exists(temp + "qorTmp-dead01.tmp"));
    EXPECT_TRUE(exists(temp + "qorTmp-live01/Job/_preview"));
    EXPECT_TRUE(exists(temp + "qorTmp-other1/Job/_preview"));
    for (const char* name : {"qorTmp-live01", "qorTmp-other1"})
        stdfs::remove_all(temp + name);
}

// A folder export is copied beside its target first: the copy a killed export left there (its
// lock file held by no run) goes with the next folder export to that folder; other folders
// stay, and the export put in place holds no lock file.
TEST_F(QorREArchive, AFolderExportRemovesTheCopiesOfKilledRunsBesideItsTarget)
{
    namespace stdfs = std::filesystem;
    mkdir(out().c_str(), 0700);
    for (const char* name : {"qorTmp-dead02/Job", "qorTmp-user01/Job"})
        stdfs::create_directories(out() + name);
    for (const char* name : {"qorTmp-dead02/run.lock", "qorTmp-dead02/Job/page1.tif",
                             "qorTmp-user01/Job/page1.tif"})
        std::ofstream(out() + name) << "";
    CRipEngineData* handle = job({{64, 64}});
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Next", 0x80), 0);
    EXPECT_FALSE(exists(out() + "qorTmp-dead02"));
    EXPECT_TRUE(exists(out() + "qorTmp-user01/Job/page1.tif"));
    EXPECT_TRUE(exists(out() + "Next/Next.xml"));
    EXPECT_FALSE(exists(out() + "Next/run.lock"));
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "Next", "qorTmp-user01"}));
}

// A packed export that cannot be put at its destination names the archive and the cause: a
// missing folder, a full disk.
TEST_F(QorREArchive, AFailedArchiveExportNamesTheArchiveAndTheCause)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    EXPECT_EQ(qorRE_ExportJob(handle, (out() + "missing/").c_str(), "Lost", 0x02), -1);
    const auto previousModes = _gFchmod;
    _gFchmod = &failingModes;
    gFailingFolder = out();
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Full", 0x02), -1);
    _gFchmod = previousModes;
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].text.find("Export job destination XJB error. " + out() +
                                   "missing/Lost.xjb: "),
              std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[0].text.find("File not found"), std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[1].text.find("Export job destination XJB error. " + out() + "Full.xjb: "),
              std::string::npos)
        << reports[1].text;
    EXPECT_NE(reports[1].text.find("No space left on device"), std::string::npos)
        << reports[1].text;
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", ".."}));
}

// Where a renamed folder loses its contents, no filled folder is renamed: every export to one
// name takes its place whole, file by file, and leaves nothing else of its own.
TEST_F(QorREArchive, AVolumeThatLosesRenamedFoldersTakesEveryExport)
{
    CRipEngineData* handle = job({{64, 64}});
    const auto previousRename = _gRenameAt2;
    _gRenameAt2 = &losingRename;
    mkdir(out().c_str(), 0700);
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "New", 0), 0);
    EXPECT_TRUE(exists(out() + "New/New.xml"));
    folder.write("out/New/notes.txt", "mine");
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "New", 0x80), 0);
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "New", 0x10000000), -1);
    _gRenameAt2 = previousRename;
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find("File exists"), std::string::npos) << reports[0].text;
    EXPECT_TRUE(exists(out() + "New/New.xml"));
    EXPECT_TRUE(exists(out() + "New/_info/jobInfo.xml"));
    EXPECT_FALSE(exists(out() + "New/notes.txt"));
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "New"}));
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

// An earlier export that a killed folder export had set aside ("qorTmp-….old" beside the
// run's locked folder, which names it) gets its name back from the next export into that
// folder where nothing holds the name or the dead run had only begun to fill it; it is kept
// under its marked name where a complete newer export holds it.
TEST_F(QorREArchive, AnEarlierExportSetAsideByAKilledRunGetsItsNameBack)
{
    namespace stdfs = std::filesystem;
    CRipEngineData* handle = job({{64, 64}});
    for (const bool losing : {false, true}) {
        SCOPED_TRACE(losing ? "a volume that loses a renamed folder's contents" : "any volume");
        stdfs::remove_all(out());
        mkdir(out().c_str(), 0700);
        interfacetest::killedFolderExport(out(), "qorTmp-dead04", "Kept", false);
        interfacetest::killedFolderExport(out(), "qorTmp-dead05", "Filled", true);
        stdfs::create_directories(out() + "Filled");
        std::ofstream(out() + "Filled/page1.tif") << "new";
        interfacetest::killedFolderExport(out(), "qorTmp-dead06", "Taken", false);
        stdfs::create_directories(out() + "Taken");
        std::ofstream(out() + "Taken/Taken.xml") << "newer";
        const auto previousRename = _gRenameAt2;
        if (losing)
            _gRenameAt2 = &losingRename;
        EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Other", 0), 0);
        _gRenameAt2 = previousRename;
        EXPECT_TRUE(lifetest::takeReports().empty());
        for (const char* name : {"Kept", "Filled"}) {
            EXPECT_EQ(fileText(out() + name + "/" + name + ".xml"), std::string("earlier ") + name);
            EXPECT_EQ(fileText(out() + name + "/_info/jobInfo.xml"), "info");
        }
        EXPECT_EQ(fileText(out() + "Taken/Taken.xml"), "newer");
        EXPECT_EQ(fileText(out() + "qorTmp-dead06.old/Taken.xml"), "earlier Taken");
        EXPECT_EQ(listed(out(), "qorTmp-"),
                  (std::vector<std::string>{"qorTmp-dead06", "qorTmp-dead06.old"}));
    }
}

// A job of two sources in one folder whose names differ only in case, each filling a page of
// its own size.
namespace
{

std::vector<interfacetest::ImagePage> casePages(const std::string& sources)
{
    mkdir(sources.c_str(), 0700);
    interfacetest::writePattern(sources + "/A.tif", 24, 16, sample, interfacetest::saveByName);
    interfacetest::writePattern(sources + "/a.tif", 40, 8, sample, interfacetest::saveByName);
    return {{sources + "/A.tif", 24, 16}, {sources + "/a.tif", 40, 8}};
}

// The names of the files below a folder, as paths relative to it.
std::vector<std::string> filesBelow(const std::string& root)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// On a FAT volume (through fusefat, where this machine lets the test mount one) two sources
// whose names differ only in case are one file: a folder export refuses to put one over the
// other, names both and places nothing, and the earlier export stays; an archive keeps both as
// entries of their own. Skipped where no FUSE volume can be mounted.
TEST_F(QorREArchive, SourcesThatDifferInCaseOnAFatVolumeAreNeverOneFile)
{
    const std::string mount = folder.file("fat");
    fat_volume::Mount volume(folder.file("fat.img"), mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FAT volume can be mounted here";
    CRipEngineData* earlier = job({{64, 64}});
    ASSERT_EQ(qorRE_ExportJob(earlier, (mount + "/").c_str(), "Job", 0), 0);
    const std::vector<std::string> before = filesBelow(mount);

    CRipEngineData* handle = create(interfacetest::imagePagesJob(casePages(folder.file("src"))));
    EXPECT_EQ(qorRE_ExportJob(handle, (mount + "/").c_str(), "Job", 0), -1);
    const std::vector<lifetest::Report> reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].text.find(mount + "/Job: the volume takes "), std::string::npos)
        << reports[0].text;
    EXPECT_NE(reports[0].text.find("/A.tif"), std::string::npos) << reports[0].text;
    EXPECT_NE(reports[0].text.find("/a.tif"), std::string::npos) << reports[0].text;
    EXPECT_EQ(filesBelow(mount), before);
    EXPECT_TRUE(listed(mount, "qorTmp-").empty());

    ASSERT_EQ(qorRE_ExportJob(handle, (mount + "/").c_str(), "Packed", 0x02), 0);
    std::vector<unsigned long> sizes;
    for (const ZipEntry& entry : readArchive(mount + "/Packed.xjb"))
        if (entry.name.size() > 6 && entry.name.compare(entry.name.size() - 6, 6, "/A.tif") == 0)
            sizes.push_back(entry.size);
    for (const ZipEntry& entry : readArchive(mount + "/Packed.xjb"))
        if (entry.name.size() > 6 && entry.name.compare(entry.name.size() - 6, 6, "/a.tif") == 0)
            sizes.push_back(entry.size);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NE(sizes[0], sizes[1]);
    EXPECT_TRUE(listed(gLibrary->temp.path, "qorTmp-").empty());
}

// On a FAT volume (through fusefat, which loses a renamed folder's contents) a second folder
// export to one name takes the place of the first, whole, and leaves nothing else of its own.
TEST_F(QorREArchive, FolderExportsToOneNameOnAFatVolume)
{
    const std::string mount = folder.file("fat2");
    fat_volume::Mount volume(folder.file("fat2.img"), mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FAT volume can be mounted here";
    CRipEngineData* handle = job({{64, 64}});
    ASSERT_EQ(qorRE_ExportJob(handle, (mount + "/").c_str(), "Job", 0), 0);
    std::ofstream(mount + "/Job/notes.txt") << "mine";
    EXPECT_EQ(qorRE_ExportJob(handle, (mount + "/").c_str(), "Job", 0x80), 0);
    for (const lifetest::Report& report : lifetest::takeReports())
        ADD_FAILURE() << report.text;
    EXPECT_NE(fileText(mount + "/Job/Job.xml"), "");
    EXPECT_NE(fileText(mount + "/Job/_info/jobInfo.xml"), "");
    EXPECT_FALSE(exists(mount + "/Job/notes.txt"));
    EXPECT_EQ(listed(mount, "Job"), std::vector<std::string>{"Job"});
    EXPECT_TRUE(listed(mount, "qorTmp-").empty());
}

// A folder export stays marked as a run's own until it is in place: when it is renamed to its
// target, the folder holding it has a lock file that its run holds, so that an export killed
// then is taken for a dead run's by the next one and removed.
namespace
{

std::string gMarkedParent, gMarkedName = "Marked";
bool gMarkedWhenRenamed = false;
bool gRenamedIntoPlace = false;
int markedRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    const std::string source = from;
    if (!gMarkedParent.empty() && std::string(to) == gMarkedParent + gMarkedName) {
        gRenamedIntoPlace = true;
        // The lock file of a folder of ours above the renamed folder, held by its run.
        for (std::string up = source; up.size() > gMarkedParent.size();) {
            up = up.substr(0, up.rfind('/'));
            const int fd = ::open((up + "/run.lock").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const int other = ::open((up + "/run.lock").c_str(), O_RDONLY | O_CLOEXEC);
            gMarkedWhenRenamed = other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0;
            if (other >= 0)
                ::close(other);
            ::close(fd);
        }
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

} // namespace

TEST_F(QorREArchive, AFolderExportIsMarkedUntilItIsInPlace)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    const auto previousRename = _gRenameAt2;
    _gRenameAt2 = &markedRename;
    gMarkedParent = out();
    gMarkedWhenRenamed = gRenamedIntoPlace = false;
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Marked", 0), 0);
    _gRenameAt2 = previousRename;
    gMarkedParent.clear();
    EXPECT_TRUE(gRenamedIntoPlace);
    EXPECT_TRUE(gMarkedWhenRenamed);
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "Marked"}));
    EXPECT_FALSE(exists(out() + "Marked/run.lock"));
}

// A packed export too is copied beside its target inside a folder of ours whose lock its run
// holds until the archive is in place: an export killed meanwhile leaves a copy that the next
// one removes. Nothing else of the run stays beside the archive.
TEST_F(QorREArchive, AnArchiveIsMarkedUntilItIsInPlace)
{
    CRipEngineData* handle = job({{64, 64}});
    mkdir(out().c_str(), 0700);
    const auto previousRename = _gRenameAt2;
    _gRenameAt2 = &markedRename;
    gMarkedParent = out();
    gMarkedName = "Marked.xjb";
    gMarkedWhenRenamed = gRenamedIntoPlace = false;
    // 0x40 puts it in place by a rename that refuses to replace.
    EXPECT_EQ(qorRE_ExportJob(handle, out().c_str(), "Marked", 0x02 | 0x40), 0);
    _gRenameAt2 = previousRename;
    gMarkedParent.clear();
    gMarkedName = "Marked";
    EXPECT_TRUE(gRenamedIntoPlace);
    EXPECT_TRUE(gMarkedWhenRenamed);
    EXPECT_EQ(listed(out(), ""), (std::vector<std::string>{".", "..", "Marked.xjb"}));
    EXPECT_FALSE(readArchive(out() + "Marked.xjb").empty());
}
