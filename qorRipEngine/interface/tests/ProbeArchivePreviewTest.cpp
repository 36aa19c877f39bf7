// ProbeArchivePreviewTest.cpp (qorRipEngine interface tests)
// Packed job archives, previews and the query calls from outside, through the shared library:
// archives written and read back with minizip, hostile archives, stored previews, short
// buffers and output names. Fixtures are written with libtiff, libvips and minizip.

#include "LifeTestSupport.h"

#include "qorRipEngine.h"

#include <lcms2.h>
#include <unzip.h>
#include <vips/vips.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using lifetest::TempFolder;
using lifetest::exists;

const char kBOM[] = "\xEF\xBB\xBF";

struct Seen
{
    std::vector<std::pair<int, std::string>> reports;
    std::vector<void*> users;

    static int onError(int code, const char* text, void* user)
    {
        Seen* seen = static_cast<Seen*>(user);
        seen->reports.push_back({code, text ? text : ""});
        seen->users.push_back(user);
        return 0;
    }
    bool has(const std::string& part) const
    {
        for (const auto& r : reports)
            if (r.second.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (const auto& r : reports)
            text += std::to_string(r.first) + ":" + r.second + "|";
        return text;
    }
};

// A page of pw x ph points at 72 dpi holding one blank object; output RGB.
std::string blankJob(int pw, int ph, const std::string& outputExtra = "")
{
    return "<Job><Layout><Page Id=\"1\" width=\"" + std::to_string(pw) + "\" height=\"" +
           std::to_string(ph) + "\"><Objects><Object Id=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(pw) + "\" height=\"" + std::to_string(ph) +
           "\"/></Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY>" +
           outputExtra + "</Output></Job>";
}

// A job placing the TIFF `source` over a page of its size.
std::string imageJob(const std::string& source, int w, int h)
{
    return "<Job><Sources><Source Id=\"1\" URL=\"" + source +
           "\"/></Sources><Layout><Page Id=\"1\" width=\"" + std::to_string(w) +
           "\" height=\"" + std::to_string(h) +
           "\"><Objects><Object Id=\"1\" SourceID=\"1\" left=\"0\" top=\"0\" width=\"" +
           std::to_string(w) + "\" height=\"" + std::to_string(h) +
           "\"/></Objects></Page></Layout><Output><Space>RGB</Space><ResolutionX>72"
           "</ResolutionX><ResolutionY>72</ResolutionY></Output></Job>";
}

// An RGB TIFF with a pattern, 8 or 16 bits, 72 ppi.
std::string patternTiff(const TempFolder& folder, const std::string& name, int w, int h,
                        int bits = 8)
{
    const std::string path = folder.file(name);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return path;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    std::vector<uint8_t> row8(size_t(w) * 3);
    std::vector<uint16_t> row16(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b) {
                const uint8_t v = uint8_t((x * 7 + y * 13 + b * 50) & 0xFF);
                row8[size_t(x) * 3 + b] = v;
                row16[size_t(x) * 3 + b] = uint16_t(v * 257);
            }
        if (bits == 16)
            TIFFWriteScanline(tif, row16.data(), uint32_t(y), 0);
        else
            TIFFWriteScanline(tif, row8.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    return path;
}

// --- zip helpers ---------------------------------------------------------------------------

struct ZipEntry
{
    std::string name;
    std::string data;
    bool symlink = false;
};

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // Unix host in "version made by", mode in the high half of the external attributes.
        info.external_fa = (e.symlink ? 0120777u : 0100644u) << 16;
        ASSERT_EQ(zipOpenNewFileInZip4(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                       nullptr, 0, 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zip, e.data.data(), unsigned(e.data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

struct ReadEntry
{
    std::string name;
    int method = -1;
    int year = 0;
    std::string data;
};

struct ReadZip
{
    bool ok = false;
    unsigned long commentSize = 0;
    std::vector<ReadEntry> entries;
};

ReadZip readZip(const std::string& path)
{
    ReadZip out;
    unzFile unz = unzOpen64(path.c_str());
    if (!unz)
        return out;
    unz_global_info64 global{};
    unzGetGlobalInfo64(unz, &global);
    out.commentSize = global.size_comment;
    for (int rc = unzGoToFirstFile(unz); rc == UNZ_OK; rc = unzGoToNextFile(unz)) {
        unz_file_info64 info{};
        char name[4096] = {};
        unzGetCurrentFileInfo64(unz, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        ReadEntry e;
        e.name = name;
        e.method = int(info.compression_method);
        e.year = int(info.tmu_date.tm_year);
        if (unzOpenCurrentFile(unz) == UNZ_OK) {
            char buffer[65536];
            int n;
            while ((n = unzReadCurrentFile(unz, buffer, sizeof buffer)) > 0)
                e.data.append(buffer, size_t(n));
            unzCloseCurrentFile(unz);
        }
        out.entries.push_back(e);
    }
    unzClose(unz);
    out.ok = true;
    return out;
}

const ReadEntry* findEntry(const ReadZip& zip, const std::string& name)
{
    for (const ReadEntry& e : zip.entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Width and height of an image held in memory (JPEG), through libvips.
std::pair<int, int> imageSize(const std::string& bytes)
{
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) {
        vips_error_clear();
        return {-1, -1};
    }
    std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    return size;
}

std::string jpegBytes(int w, int h)
{
    VipsImage* black = nullptr;
    VipsImage* rgb = nullptr;
    EXPECT_EQ(vips_black(&black, w, h, "bands", 3, nullptr), 0);
    EXPECT_EQ(vips_copy(black, &rgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(vips_jpegsave_buffer(rgb, &data, &size, nullptr), 0);
    std::string bytes(static_cast<char*>(data), size);
    g_free(data);
    g_object_unref(rgb);
    g_object_unref(black);
    return bytes;
}

// The private folder holding extraction folders.
std::string privateFolder()
{
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.back() != '/')
        base += '/';
    return base + "qorRipEngine-" + std::to_string(getuid());
}

std::set<std::string> extractionFolders()
{
    std::set<std::string> names;
    DIR* dir = opendir(privateFolder().c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, "xjb", 3) == 0)
            names.insert(privateFolder() + "/" + e->d_name);
    closedir(dir);
    return names;
}

// Extraction folders made since `before` was taken; folders left by others may come and go.
std::set<std::string> newFolders(const std::set<std::string>& before)
{
    std::set<std::string> made;
    for (const std::string& f : extractionFolders())
        if (!before.count(f))
            made.insert(f);
    return made;
}

std::string newFolder(const std::set<std::string>& before)
{
    for (const std::string& f : extractionFolders())
        if (!before.count(f))
            return f;
    return "";
}

// True when some entry under `folder` (recursively) is a symlink.
bool holdsSymlink(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = folder + "/" + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            found = true;
        else if (S_ISDIR(st.st_mode))
            found = found || holdsSymlink(full);
    }
    closedir(dir);
    return found;
}

std::string cwd()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::vector<uint8_t> pixels(CRipEngineData* h, int page = 0)
{
    re_RECT r{-1, -1, -1, -1};
    long size = 0;
    int w = 0, hh = 0;
    if (qorRE_GetRect(h, &r, nullptr, &size, &w, &hh, page) != 0 || size <= 0)
        return {};
    std::vector<uint8_t> buffer(size_t(size), 0);
    if (qorRE_GetRect(h, &r, buffer.data(), &size, &w, &hh, page) != 0)
        return {};
    return buffer;
}

class ProbeArchive : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(qorRE_InitLibrary(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        for (CRipEngineData*& h : handles)
            qorRE_CloseJob(&h);
        qorRE_Flush();
        qorRE_DoneLibrary();
    }
    CRipEngineData* create(const std::string& job, Seen* s = nullptr)
    {
        Seen* target = s ? s : &seen;
        CRipEngineData* h = qorRE_CreateJob(job.c_str(), nullptr, nullptr, 0, Seen::onError,
                                            nullptr, nullptr, target);
        if (h)
            handles.push_back(h);
        return h;
    }
    void close(CRipEngineData* h)
    {
        for (CRipEngineData*& each : handles)
            if (each == h)
                qorRE_CloseJob(&each);
    }

    TempFolder folder;
    Seen seen;
    std::vector<CRipEngineData*> handles;
};

// --- pack ----------------------------------------------------------------------------------

// "Job.XJB" with 0x02 gives "Job.xjb": entries under "Job/", the description "Job/Job.xml",
// every entry stored, no folder entries, no comment, no previews or information documents.
TEST_F(ProbeArchive, PackedLayout)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    const std::string dest = folder.path + "/";
    ASSERT_EQ(qorRE_ExportJob(h, dest.c_str(), "Job.XJB", 0x02), 0) << seen.all();
    const ReadZip zip = readZip(folder.file("Job.xjb"));
    ASSERT_TRUE(zip.ok);
    EXPECT_FALSE(exists(folder.file("Job.XJB.xjb")));
    EXPECT_EQ(zip.commentSize, 0u);
    ASSERT_NE(findEntry(zip, "Job/Job.xml"), nullptr);
    EXPECT_NE(findEntry(zip, "Job/Job.xml")->data.find("<Job"), std::string::npos);
    for (const ReadEntry& e : zip.entries) {
        EXPECT_EQ(e.name.rfind("Job/", 0), 0u) << e.name;
        EXPECT_NE(e.name.back(), '/') << e.name;
        EXPECT_EQ(e.method, 0) << e.name;
        EXPECT_EQ(e.name.find("_info"), std::string::npos) << e.name;
        EXPECT_EQ(e.name.find("_preview"), std::string::npos) << e.name;
    }
    // Entry times are the files' times: written just now.
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    for (const ReadEntry& e : zip.entries)
        EXPECT_EQ(e.year, local.tm_year + 1900) << e.name;
}

// The first preview bit in the order 0x08, 0x10, 0x20, 0x800, 0x1000 decides the box; the
// previews are JPEGs fitted into it.
TEST_F(ProbeArchive, PreviewSizesByFlag)
{
    CRipEngineData* h = create(blankJob(3000, 1500));
    ASSERT_NE(h, nullptr);
    struct Case
    {
        unsigned long flags;
        int box;
    } cases[] = {{0x18, 128}, {0x30, 256}, {0x1800, 1024}, {0x20, 512}};
    for (const Case& c : cases) {
        const std::string name = "P" + std::to_string(c.flags);
        ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), name.c_str(), 0x02 | c.flags),
                  0)
            << seen.all();
        const ReadZip zip = readZip(folder.file(name + ".xjb"));
        const ReadEntry* preview = findEntry(zip, name + "/_preview/page_0.jpg");
        ASSERT_NE(preview, nullptr) << c.flags;
        EXPECT_EQ(imageSize(preview->data), std::make_pair(c.box, c.box / 2)) << c.flags;
    }
}

// 0x80 adds the job and page information documents.
TEST_F(ProbeArchive, InformationDocuments)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "Info", 0x82), 0) << seen.all();
    const ReadZip zip = readZip(folder.file("Info.xjb"));
    EXPECT_NE(findEntry(zip, "Info/_info/jobInfo.xml"), nullptr);
    EXPECT_NE(findEntry(zip, "Info/_info/pageInfo_0.xml"), nullptr);
}

// 0x40 with "name.xjb" and "name-1.xjb" present writes "name-2.xjb" and keeps both; without it
// the archive is replaced. A destination without a trailing "/" puts it in the parent.
TEST_F(ProbeArchive, ArchiveNamesAndPlaces)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    folder.write("name.xjb", "keep0");
    folder.write("name-1.xjb", "keep1");
    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "name", 0x42), 0) << seen.all();
    EXPECT_TRUE(readZip(folder.file("name-2.xjb")).ok);
    EXPECT_EQ(readZip(folder.file("name.xjb")).ok, false);  // untouched text file
    EXPECT_FALSE(exists(folder.file("name-3.xjb")));

    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "name", 0x02), 0);
    EXPECT_TRUE(readZip(folder.file("name.xjb")).ok);

    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(qorRE_ExportJob(h, folder.file("sub").c_str(), "Parent", 0x02), 0);
    EXPECT_TRUE(exists(folder.file("Parent.xjb")));
    EXPECT_FALSE(exists(folder.file("sub/Parent.xjb")));
}

// Empty names and destinations fail; names that would leave the destination are refused with
// 116 before anything is removed, for folder exports and archives alike.
TEST_F(ProbeArchive, RefusedNamesRemoveNothing)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mkdir(folder.file("dest").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.file("dest/sub").c_str(), 0700), 0);
    const std::string sentinel = folder.write("dest/keep.txt", "keep");
    const std::string sentinel2 = folder.write("dest/sub/keep.txt", "keep");
    const std::string dest = folder.file("dest/sub/");
    struct Case
    {
        const char* folder;
        const char* name;
        unsigned long flags;
        int code;  // -1: any report
    } cases[] = {
        {dest.c_str(), "..", 0, 116},    {dest.c_str(), "..", 0x02, 116},
        {dest.c_str(), ".", 0, 116},     {dest.c_str(), "../x", 0, 116},
        {dest.c_str(), "../x", 0x02, 116}, {dest.c_str(), "a/b", 0x02, 116},
        {dest.c_str(), "", 0, -1},       {dest.c_str(), "", 0x02, -1},
        {"", "J", 0, -1},                {"", "J", 0x02, -1},
    };
    for (const Case& c : cases) {
        seen.reports.clear();
        EXPECT_EQ(qorRE_ExportJob(h, c.folder, c.name, c.flags), -1)
            << c.name << " " << c.flags;
        if (c.code >= 0) {
            ASSERT_FALSE(seen.reports.empty()) << c.name;
            EXPECT_EQ(seen.reports.front().first, c.code) << c.name << " " << seen.all();
        }
        EXPECT_TRUE(exists(sentinel)) << c.name << " " << c.flags;
        EXPECT_TRUE(exists(sentinel2)) << c.name << " " << c.flags;
    }
    EXPECT_FALSE(exists(folder.file("x.xjb")));
    EXPECT_FALSE(exists(folder.file("dest/x")));
}

// --- read ----------------------------------------------------------------------------------

// A packed job opens as format 1 and renders as the original; the current folder never
// changes; the extraction folder outlives the handles until the archive is flushed.
TEST_F(ProbeArchive, RoundTripAndCache)
{
    const std::string tif = patternTiff(folder, "src.tif", 60, 40);
    CRipEngineData* h = create(imageJob(tif, 60, 40));
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> original = pixels(h);
    ASSERT_FALSE(original.empty());
    const std::string here = cwd();
    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "Round", 0x02), 0) << seen.all();
    EXPECT_EQ(cwd(), here);
    const std::string archive = folder.file("Round.xjb");
    EXPECT_EQ(qorRE_GetJobFormat(archive.c_str()), 1);

    const std::set<std::string> before = extractionFolders();
    CRipEngineData* a = create(archive);
    ASSERT_NE(a, nullptr) << seen.all();
    EXPECT_EQ(cwd(), here);
    EXPECT_EQ(pixels(a), original);
    EXPECT_EQ(cwd(), here);
    const std::string extracted = newFolder(before);
    ASSERT_FALSE(extracted.empty());

    // The same path text shares the folder; another spelling gets its own.
    CRipEngineData* b = create(archive);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(newFolders(before), std::set<std::string>{extracted});
    const std::string other = folder.path + "/./Round.xjb";
    CRipEngineData* c = create(other);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pixels(c), original);
    const std::set<std::string> both = newFolders(before);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(both.count(extracted), 1u);
    close(c);
    EXPECT_EQ(qorRE_FlushJob(other.c_str()), 0);

    // An archive job exports again as an archive that renders the same.
    ASSERT_EQ(qorRE_ExportJob(a, (folder.path + "/").c_str(), "Again", 0x02), 0) << seen.all();
    CRipEngineData* e = create(folder.file("Again.xjb"));
    ASSERT_NE(e, nullptr) << seen.all();
    EXPECT_EQ(pixels(e), original);
    close(e);
    EXPECT_EQ(qorRE_FlushJob(folder.file("Again.xjb").c_str()), 0);

    close(a);
    close(b);
    EXPECT_TRUE(exists(extracted));
    EXPECT_EQ(qorRE_FlushJob(archive.c_str()), 0);
    EXPECT_FALSE(exists(extracted));

    // Flush with a handle open forgets the record but keeps the folder in use.
    CRipEngineData* d = create(archive);
    ASSERT_NE(d, nullptr);
    const std::string again = newFolder(before);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(qorRE_Flush(), 0);
    EXPECT_TRUE(exists(again));
    EXPECT_EQ(pixels(d), original);
    close(d);
    // Closing after the record was dropped leaves the folder; nothing else disposes of it.
    std::system(("rm -rf '" + again + "'").c_str());
}

// Relative archive paths and destinations are taken from the current folder.
TEST_F(ProbeArchive, RelativePaths)
{
    const std::string tif = patternTiff(folder, "rel.tif", 30, 20);
    CRipEngineData* h = create(imageJob(tif, 30, 20));
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> original = pixels(h);
    lifetest::InFolder in(folder.path);
    ASSERT_EQ(qorRE_ExportJob(h, "./", "Rel", 0x02), 0) << seen.all();
    ASSERT_TRUE(exists(folder.file("Rel.xjb")));
    CRipEngineData* a = create("Rel.xjb");
    ASSERT_NE(a, nullptr) << seen.all();
    EXPECT_EQ(pixels(a), original);
    EXPECT_EQ(cwd(), folder.path);
    close(a);
    qorRE_FlushJob("Rel.xjb");
}

// Threads opening the same and different archives while another packs: every read renders
// the original.
TEST_F(ProbeArchive, ConcurrentOpenAndPack)
{
    const std::string tif = patternTiff(folder, "mt.tif", 48, 24);
    CRipEngineData* h = create(imageJob(tif, 48, 24));
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> original = pixels(h);
    for (const char* name : {"T0", "T1"})
        ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), name, 0x02), 0);
    std::vector<int> good(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const std::string path = folder.file(t % 2 ? "T1.xjb" : "T0.xjb");
            Seen mine;
            for (int i = 0; i < 3; ++i) {
                CRipEngineData* a = qorRE_CreateJob(path.c_str(), nullptr, nullptr, 0,
                                                    Seen::onError, nullptr, nullptr, &mine);
                if (a && pixels(a) == original)
                    ++good[size_t(t)];
                else
                    ADD_FAILURE() << "thread " << t << " round " << i << ": " << mine.all();
                qorRE_CloseJob(&a);
            }
        });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "T2", 0x02), 0);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, std::vector<int>(6, 3));
    qorRE_FlushJob(folder.file("T0.xjb").c_str());
    qorRE_FlushJob(folder.file("T1.xjb").c_str());
}

// Two handles opening one archive at the same time: each sees whole files, never a file that
// the other is still unpacking.
TEST_F(ProbeArchive, ConcurrentOpenSameArchive)
{
    const std::string tif = patternTiff(folder, "same.tif", 48, 24);
    CRipEngineData* h = create(imageJob(tif, 48, 24));
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> original = pixels(h);
    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "Same", 0x02), 0);
    const std::string path = folder.file("Same.xjb");
    std::vector<std::string> failures(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Seen mine;
            for (int i = 0; i < 4; ++i) {
                CRipEngineData* a = qorRE_CreateJob(path.c_str(), nullptr, nullptr, 0,
                                                    Seen::onError, nullptr, nullptr, &mine);
                if (!a || pixels(a) != original)
                    failures[size_t(t)] += mine.all() + (a ? " (handle)" : " (no handle)");
                qorRE_CloseJob(&a);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& f : failures)
        EXPECT_EQ(f, "");
    qorRE_FlushJob(path.c_str());
}

// Opening again leaves an unpacked, unchanged file alone, restores one changed on disk, and
// leaves nothing beside the extraction folder.
TEST_F(ProbeArchive, ReopenKeepsUnchangedFiles)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qorRE_ExportJob(h, (folder.path + "/").c_str(), "Keep", 0x02), 0) << seen.all();
    const std::string path = folder.file("Keep.xjb");
    const std::set<std::string> before = extractionFolders();
    CRipEngineData* a = create(path);
    ASSERT_NE(a, nullptr) << seen.all();
    const std::string job = newFolder(before) + "/Keep/Keep.xml";
    struct stat first, second;
    ASSERT_EQ(stat(job.c_str(), &first), 0);
    CRipEngineData* b = create(path);
    ASSERT_NE(b, nullptr) << seen.all();
    ASSERT_EQ(stat(job.c_str(), &second), 0);
    // Not written again: a rewrite, in place or renamed, changes the inode or the change time.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_ctim.tv_sec, second.st_ctim.tv_sec);
    EXPECT_EQ(first.st_ctim.tv_nsec, second.st_ctim.tv_nsec);

    FILE* out = fopen(job.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("changed", out);
    fclose(out);
    CRipEngineData* c = create(path);
    ASSERT_NE(c, nullptr) << seen.all();
    EXPECT_FALSE(pixels(c).empty());

    DIR* dir = opendir(privateFolder().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir))
        EXPECT_EQ(std::string(e->d_name).find(".part"), std::string::npos) << e->d_name;
    closedir(dir);
    close(a);
    close(b);
    close(c);
    qorRE_FlushJob(path.c_str());
}

// The description is the first "Job" document in sorted order and never a dot-file; an archive
// without "_preview" entries answers no stored preview and the next request tries again.
TEST_F(ProbeArchive, JobDescriptionChoice)
{
    const std::string archive = folder.file("Pick.xjb");
    writeZip(archive, {{"Pick/.a.xml", blankJob(10, 10)},
                       {"Pick/z.xml", blankJob(30, 30)},
                       {"Pick/b.xml", blankJob(20, 20)},
                       {"Pick/a.xml", "<NotAJob/>"}});
    CRipEngineData* h = create(archive);
    ASSERT_NE(h, nullptr) << seen.all();
    re_RECT r{-1, -1, -1, -1};
    long size = 0;
    int w = 0, hh = 0;
    ASSERT_EQ(qorRE_GetRect(h, &r, nullptr, &size, &w, &hh, 0), 0);
    EXPECT_EQ(std::make_pair(w, hh), std::make_pair(20, 20));

    for (int i = 0; i < 2; ++i) {
        int pw = 64, ph = 64;
        EXPECT_EQ(qorRE_PreviewToMemEx(h, &pw, &ph, nullptr, 0, 0, 0), -1);
    }
    int pw = 64, ph = 64;
    EXPECT_GT(qorRE_PreviewToMemEx(h, &pw, &ph, nullptr, 0, 1, 0), 0);
}

// Hostile entries fail with "XJB file extract error" and write nothing outside the
// extraction folder; symlinks are never made.
TEST_F(ProbeArchive, HostileEntries)
{
    const std::string outside = folder.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    const std::string tag = "qorProbe30-" + std::to_string(getpid());
    const std::string tmpBase = privateFolder() + "/..";
    struct Case
    {
        const char* what;
        std::vector<ZipEntry> hostile;
        std::vector<std::string> mustNotExist;
    };
    const std::vector<Case> cases = {
        {"absolute", {{outside + "/abs.txt", "x"}}, {outside + "/abs.txt"}},
        {"dotdot top", {{"../../" + tag + "-1", "x"}}, {tmpBase + "/" + tag + "-1"}},
        {"dotdot deep",
         {{"Job/sub/../../../../" + tag + "-2", "x"}},
         {tmpBase + "/" + tag + "-2", privateFolder() + "/" + tag + "-2"}},
        {"backslash", {{"Job\\..\\..\\..\\" + tag + "-3", "x"}}, {}},
        {"drive", {{"C:/Job/d.txt", "x"}}, {}},
        {"symlink",
         {{"Job/link", outside, true}, {"Job/link/evil.txt", "x"}},
         {outside + "/evil.txt"}},
        {"symlink top", {{"Job/top", outside, true}}, {}},
        {"file named like the folder", {{"Job", "x"}}, {}},
    };
    const std::string here = cwd();
    for (const Case& c : cases) {
        Seen local;
        const std::string archive = folder.file(std::string("hostile-") +
                                                std::to_string(&c - cases.data()) + ".xjb");
        std::vector<ZipEntry> entries = {{"Job/Job.xml", blankJob(20, 20)}};
        entries.insert(entries.end(), c.hostile.begin(), c.hostile.end());
        writeZip(archive, entries);

        const std::set<std::string> before = extractionFolders();
        CRipEngineData* h = create(archive, &local);
        if (h) {
            pixels(h);  // unpacks everything
            int pw = 32, ph = 32;
            qorRE_PreviewToMemEx(h, &pw, &ph, nullptr, 0, 1, 0);
        }
        EXPECT_EQ(cwd(), here) << c.what;
        EXPECT_TRUE(h == nullptr || local.has("XJB file extract error"))
            << c.what << ": " << local.all();
        for (const std::string& path : c.mustNotExist) {
            EXPECT_FALSE(exists(path)) << c.what << ": " << path;
            unlink(path.c_str());
        }
        const std::string extracted = newFolder(before);
        if (!extracted.empty()) {
            EXPECT_FALSE(holdsSymlink(extracted)) << c.what;
            EXPECT_FALSE(exists(extracted + "/C:")) << c.what;
        }
        if (h)
            close(h);
        qorRE_FlushJob(archive.c_str());
        if (!extracted.empty())
            std::system(("rm -rf '" + extracted + "'").c_str());
    }
}

// Garbage, truncated and empty archives give no handle and no crash.
TEST_F(ProbeArchive, BrokenArchives)
{
    const std::string good = folder.file("good.xjb");
    writeZip(good, {{"G/G.xml", blankJob(20, 20)}});
    FILE* f = fopen(good.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes(4096, '\0');
    bytes.resize(fread(&bytes[0], 1, bytes.size(), f));
    fclose(f);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.xjb", ""},
        {"garbage.xjb", std::string(1000, '\x5a')},
        {"truncated.xjb", bytes.substr(0, bytes.size() / 2)},
        {"nojob.xjb", ""},
    };
    writeZip(folder.file("nojob.xjb"), {{"N/readme.txt", "no job"}});
    for (const auto& c : cases) {
        const std::string path =
            c.first == "nojob.xjb" ? folder.file(c.first) : folder.write(c.first, c.second);
        Seen local;
        CRipEngineData* h = create(path, &local);
        EXPECT_EQ(h, nullptr) << c.first;
        EXPECT_FALSE(local.reports.empty()) << c.first;
    }
}

// An RGB profile of gamma 2.2 with narrow primaries: proofing through it clips saturated
// colours. (A gamma of 1.0 would not: Little CMS carries values outside 0..1 through linear
// curves unclipped, so a proof through such a profile gives back its input.)
cmsHPROFILE makeOddProfile()
{
    cmsCIExyY white = {0.3457, 0.3585, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.45, 0.35, 1.0}, {0.35, 0.45, 1.0}, {0.25, 0.2, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return profile;
}

std::string saveProfile(cmsHPROFILE profile, const std::string& path)
{
    EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
    cmsCloseProfile(profile);
    return path;
}

std::string oddProfile(const TempFolder& folder)
{
    return saveProfile(makeOddProfile(), folder.file("odd.icc"));
}

// 8-bit RGB pixels from sRGB into `output` as Little CMS proofs them through `proof` (relative
// intents, no black-point compensation), computed in floats.
std::vector<uint8_t> lcmsProof(const std::vector<uint8_t>& rgb, cmsHPROFILE proof,
                               cmsHPROFILE output)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateProofingTransform(
        srgb, TYPE_RGB_FLT, output, TYPE_RGB_FLT, proof, INTENT_RELATIVE_COLORIMETRIC,
        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING | cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
    EXPECT_NE(t, nullptr);
    if (!t)
        return {};
    std::vector<float> in(rgb.begin(), rgb.end()), out(rgb.size());
    for (float& v : in)
        v /= 255.0f;
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(t);
    std::vector<uint8_t> result(rgb.size());
    for (size_t i = 0; i < out.size(); ++i)
        result[i] = uint8_t(std::min(255.0f, std::max(0.0f, out[i] * 255.0f + 0.5f)));
    return result;
}

// The largest difference of two byte sequences of one length; 256 when the lengths differ.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// --- previews ------------------------------------------------------------------------------

class ProbePreview : public ProbeArchive
{
};

// The page is fitted into the box keeping its aspect; a box as large as the page is no zoom.
TEST_F(ProbePreview, ComposedSizes)
{
    CRipEngineData* h = create(blankJob(2000, 1000));
    ASSERT_NE(h, nullptr);
    struct Case
    {
        int bw, bh, w, h;
    } cases[] = {{200, 200, 200, 100}, {2000, 1000, 2000, 1000}, {100, 1000, 100, 50}};
    for (const Case& c : cases) {
        int w = c.bw, hh = c.bh;
        const long bytes = qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 1, 0);
        EXPECT_EQ(std::make_pair(w, hh), std::make_pair(c.w, c.h)) << c.bw << "x" << c.bh;
        EXPECT_EQ(bytes, long(c.w) * c.h * 3) << c.bw << "x" << c.bh;
    }
}

// A short buffer gives -1 and no report; a 16-bit job gives 8-bit RGB; GetRect after a preview
// equals GetRect before it.
TEST_F(ProbePreview, BuffersDepthAndNoSideEffect)
{
    const std::string tif = patternTiff(folder, "deep.tif", 80, 40, 16);
    CRipEngineData* h = create(imageJob(tif, 80, 40));
    ASSERT_NE(h, nullptr);
    const std::vector<uint8_t> before = pixels(h);
    ASSERT_FALSE(before.empty());
    int w = 40, hh = 40;
    const long bytes = qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 1, 0);
    EXPECT_EQ(std::make_pair(w, hh), std::make_pair(40, 20));
    EXPECT_EQ(bytes, 40L * 20 * 3);
    std::vector<uint8_t> buffer(size_t(bytes) + 16, 0xAB);
    seen.reports.clear();
    EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, buffer.data(), bytes - 1, 1, 0), -1);
    EXPECT_TRUE(seen.reports.empty()) << seen.all();
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, buffer.data(), bytes, 1, 0), bytes);
    EXPECT_EQ(buffer[size_t(bytes)], 0xAB);
    EXPECT_EQ(pixels(h), before);
}

// The host's proofing reaches the page: the pixels are those of a Little CMS proof through the
// profile into sRGB (short call) or into the second profile (long call), and they stay in force
// after a composed preview.
TEST_F(ProbePreview, HostProofingSurvivesPreview)
{
    const std::string tif = patternTiff(folder, "proof.tif", 64, 32);
    const std::string icc = oddProfile(folder);
    const std::string srgbFile = saveProfile(cmsCreate_sRGBProfile(), folder.file("srgb.icc"));
    struct Case
    {
        const char* name;
        const char* second;  // null: the short call
    } cases[] = {{"short", nullptr}, {"second sRGB", "srgb"}, {"second odd", "odd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.reports.clear();
        CRipEngineData* h = create(imageJob(tif, 64, 32));
        ASSERT_NE(h, nullptr);
        const std::vector<uint8_t> plain = pixels(h);
        ASSERT_EQ(plain.size(), size_t(64 * 32 * 3)) << seen.all();
        cmsHPROFILE output = nullptr;
        if (!c.second) {
            ASSERT_EQ(qorRE_SetProofingProfile(h, icc.c_str(), "lcms", "relative", false), 0)
                << seen.all();
            output = cmsCreate_sRGBProfile();
        }
        else {
            const bool odd = std::string(c.second) == "odd";
            const std::string second = odd ? icc : srgbFile;
            ASSERT_EQ(qorRE_SetProofingProfileEx(h, icc.c_str(), second.c_str(), "lcms",
                                                 "relative", false, false, false),
                      0)
                << seen.all();
            output = odd ? makeOddProfile() : cmsCreate_sRGBProfile();
        }
        cmsHPROFILE proof = makeOddProfile();
        const std::vector<uint8_t> expected = lcmsProof(plain, proof, output);
        cmsCloseProfile(proof);
        cmsCloseProfile(output);
        ASSERT_GT(largestDifference(expected, plain), 20);  // the fixture really proofs

        const std::vector<uint8_t> proofed = pixels(h);
        ASSERT_FALSE(proofed.empty()) << seen.all();
        EXPECT_LE(largestDifference(proofed, expected), 2) << seen.all();
        int w = 32, hh = 32;
        ASSERT_GT(qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 1, 0), 0);
        std::vector<uint8_t> preview(size_t(w) * hh * 3);
        ASSERT_GT(qorRE_PreviewToMemEx(h, &w, &hh, preview.data(), long(preview.size()), 1, 0),
                  0);
        EXPECT_EQ(pixels(h), proofed);
        EXPECT_TRUE(seen.reports.empty()) << seen.all();
        close(h);
    }
}

// A stored preview is fitted into the box keeping its aspect (truncated sizes); after a zoom
// change the stored one is no longer used.
TEST_F(ProbePreview, StoredPreview)
{
    struct Case
    {
        int sw, sh, w, h;
    } cases[] = {{300, 200, 100, 66}, {200, 300, 66, 100}};
    for (const Case& c : cases) {
        const std::string archive =
            folder.file("S" + std::to_string(c.sw) + "x" + std::to_string(c.sh) + ".xjb");
        writeZip(archive, {{"S/S.xml", blankJob(50, 50)},
                           {"S/_preview/page_0.jpg", jpegBytes(c.sw, c.sh)}});
        CRipEngineData* h = create(archive);
        ASSERT_NE(h, nullptr) << seen.all();
        int w = 100, hh = 100;
        EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 0, 0), long(c.w) * c.h * 3);
        EXPECT_EQ(std::make_pair(w, hh), std::make_pair(c.w, c.h));
        const long bytes = long(c.w) * c.h * 3;
        std::vector<uint8_t> buffer(size_t(bytes) + 1, 0xAB);
        w = 100, hh = 100;
        EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, buffer.data(), bytes - 1, 0, 0), -1);
        EXPECT_EQ(buffer[0], 0xAB);
        w = 100, hh = 100;
        EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, buffer.data(), bytes, 0, 0), bytes);
        EXPECT_EQ(buffer[size_t(bytes)], 0xAB);
        EXPECT_EQ(buffer[0], 0);  // the stored preview is black
        const std::string png = folder.file("stored" + std::to_string(c.sw) + ".png");
        EXPECT_EQ(qorRE_PreviewToDiskEx(h, 100, 100, png.c_str(), 0, 0), 0);
        VipsImage* written = vips_image_new_from_file(png.c_str(), nullptr);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(std::make_pair(vips_image_get_width(written), vips_image_get_height(written)),
                  std::make_pair(c.w, c.h));
        g_object_unref(written);

        ASSERT_EQ(qorRE_SetZoomEx(h, 0.5, 0.5), 0);
        seen.reports.clear();
        w = 100, hh = 100;
        EXPECT_EQ(qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 0, 0), -1);
        EXPECT_TRUE(seen.reports.empty()) << seen.all();
        w = 100, hh = 100;
        EXPECT_GT(qorRE_PreviewToMemEx(h, &w, &hh, nullptr, 0, 1, 0), 0);
        EXPECT_EQ(std::make_pair(w, hh), std::make_pair(100, 100));  // composed: zoom 2
        close(h);
    }
}

// Page -1 writes every page and calls the page-progress callback with (page, count).
TEST_F(ProbePreview, ToDiskEveryPage)
{
    const std::string job =
        "<Job><Layout><Page Id=\"1\" width=\"40\" height=\"20\"/><Page Id=\"2\" width=\"40\" "
        "height=\"20\"/></Layout><Output><Space>RGB</Space><ResolutionX>72</ResolutionX>"
        "<ResolutionY>72</ResolutionY></Output></Job>";
    CRipEngineData* h = create(job);
    ASSERT_NE(h, nullptr);
    struct Calls
    {
        std::vector<std::pair<int, int>> list;
        static int on(int page, int count, void* user)
        {
            static_cast<Calls*>(user)->list.push_back({page, count});
            return 0;
        }
    } calls;
    ASSERT_EQ(qorRE_SetPageProgressCB(h, Calls::on, &calls), 0);
    EXPECT_EQ(qorRE_PreviewToDiskEx(h, 20, 20, folder.file("pv.tif").c_str(), 1, -1), 0)
        << seen.all();
    EXPECT_EQ(calls.list, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    calls.list.clear();
    EXPECT_EQ(qorRE_PreviewToDiskEx(h, 20, 20, folder.file("one.tif").c_str(), 1, 1), 0);
    EXPECT_EQ(calls.list, (std::vector<std::pair<int, int>>{{1, 1}}));
}

// --- text and query calls ------------------------------------------------------------------

// A null buffer measures; a buffer of exactly the text's length stays untouched; the
// histogram one byte short gives -1 unreported.
TEST_F(ProbeArchive, TextBuffers)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    const long jobLen = qorRE_GetJobInfo(h, nullptr, 0, 0);
    ASSERT_GT(jobLen, 1);
    std::vector<char> buffer(size_t(jobLen) + 8, 'Q');
    EXPECT_EQ(qorRE_GetJobInfo(h, buffer.data(), jobLen - 1, 0), jobLen);
    EXPECT_EQ(buffer[0], 'Q');
    EXPECT_EQ(qorRE_GetJobInfo(h, buffer.data(), jobLen, 0), jobLen);
    EXPECT_EQ(std::strlen(buffer.data()), size_t(jobLen - 1));

    const long pageLen = qorRE_PageInfo(h, nullptr, 0, 0, 0);
    ASSERT_GT(pageLen, 1);
    std::vector<char> page(size_t(pageLen), 'Q');
    EXPECT_EQ(qorRE_PageInfo(h, page.data(), pageLen - 1, 0, 0), pageLen);
    EXPECT_EQ(page[0], 'Q');

    const long histLen = qorRE_PageHistogram(h, nullptr, 0, 0);
    ASSERT_GT(histLen, 1);
    std::vector<char> hist(size_t(histLen), 'Q');
    seen.reports.clear();
    EXPECT_EQ(qorRE_PageHistogram(h, hist.data(), histLen - 1, 0), -1);
    EXPECT_TRUE(seen.reports.empty()) << seen.all();
    EXPECT_EQ(hist[0], 'Q');
}

// A stored jobInfo.xml answers until the stale mark is set; then the document is built.
TEST_F(ProbeArchive, StoredJobInfoUntilStale)
{
    const std::string archive = folder.file("I.xjb");
    const std::string stored = "<?xml version=\"1.0\"?><JobInfo Marker=\"stored-probe\"/>";
    writeZip(archive, {{"I/I.xml", blankJob(40, 30)}, {"I/_info/jobInfo.xml", stored}});
    CRipEngineData* h = create(archive);
    ASSERT_NE(h, nullptr) << seen.all();
    std::vector<char> buffer(65536, 0);
    ASSERT_GT(qorRE_GetJobInfo(h, buffer.data(), buffer.size(), 0), 0);
    EXPECT_NE(std::string(buffer.data()).find("stored-probe"), std::string::npos);
    ASSERT_EQ(qorRE_SetZoomEx(h, 0.5, 0.5), 0);
    ASSERT_GT(qorRE_GetJobInfo(h, buffer.data(), buffer.size(), 0), 0);
    EXPECT_EQ(std::string(buffer.data()).find("stored-probe"), std::string::npos);
}

// Output names come in UTF-8 behind the BOM; Ex refuses a small capacity and writes nothing;
// the old call writes at most 4096 bytes, cut at a character boundary.
TEST_F(ProbeArchive, OutputFileNames)
{
    const std::string name = "Stoff-\xC3\xA9t\xC3\xA9";
    CRipEngineData* h = create(blankJob(
        40, 30, "<OutputFileName>" + name + "</OutputFileName><OutputPath>/tmp/out</OutputPath>"));
    ASSERT_NE(h, nullptr);
    char n[4200], p[4200], f[4200];
    ASSERT_EQ(qorRE_GetJobOutputFileNameEx(h, n, sizeof n, p, sizeof p, f, sizeof f), 0);
    EXPECT_EQ(std::string(n, 3), kBOM);
    EXPECT_NE(std::string(n + 3).find(name), std::string::npos) << n + 3;
    EXPECT_EQ(std::string(p), std::string(kBOM) + "/tmp/out");

    const size_t need = std::strlen(n) + 1;
    std::memset(n, 'Q', sizeof n);
    EXPECT_EQ(qorRE_GetJobOutputFileNameEx(h, n, need - 1, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(n[0], 'Q');
    EXPECT_EQ(qorRE_GetJobOutputFileNameEx(h, n, need, nullptr, 0, nullptr, 0), 0);

    // 3000 two-byte characters: 6003 bytes with the mark.
    std::string longName;
    for (int i = 0; i < 3000; ++i)
        longName += "\xC3\xA9";
    CRipEngineData* g =
        create(blankJob(40, 30, "<OutputFileName>" + longName + "</OutputFileName>"));
    ASSERT_NE(g, nullptr);
    std::vector<char> big(8192, 'Q');
    ASSERT_EQ(qorRE_GetJobOutputFileName(g, big.data(), nullptr, nullptr), 0);
    const size_t written = std::strlen(big.data());
    EXPECT_LT(written, 4096u);
    EXPECT_EQ(big[4096], 'Q');
    EXPECT_EQ((written - 3) % 2, 0u) << written;  // whole characters only
}

// SaveRefactoredJob writes a job document; a folder that does not exist fails unreported.
TEST_F(ProbeArchive, SaveRefactoredJob)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    const std::string path = folder.file("refactored.xml");
    ASSERT_EQ(qorRE_SaveRefactoredJob(h, path.c_str()), 0);
    EXPECT_EQ(qorRE_GetJobFormat(path.c_str()), 0);
    seen.reports.clear();
    EXPECT_EQ(qorRE_SaveRefactoredJob(h, "/nonexistent-folder/x.xml"), -1);
    EXPECT_TRUE(seen.reports.empty()) << seen.all();
}

// The profile file named by the output, its size and bytes; a short buffer is left untouched.
TEST_F(ProbeArchive, JobProfile)
{
    const std::string icc = oddProfile(folder);
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(qorRE_SetOutputProfile(h, icc.c_str()), 0) << seen.all();
    ASSERT_FALSE(pixels(h).empty()) << seen.all();
    const long size = fileSize(icc);
    ASSERT_GT(size, 0);
    EXPECT_EQ(qorRE_GetJobProfile(h, nullptr, 0, 0), size) << seen.all();
    std::vector<uint8_t> bytes(size_t(size) + 4, 0xAB);
    EXPECT_EQ(qorRE_GetJobProfile(h, bytes.data(), size - 1, 0), size);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(qorRE_GetJobProfile(h, bytes.data(), size, 0), size);
    EXPECT_EQ(bytes[36], 'a');  // "acsp" signature at byte 36
    EXPECT_EQ(bytes[size_t(size)], 0xAB);
}

// --- image utilities -----------------------------------------------------------------------

TEST_F(ProbeArchive, ImageInformationBuffers)
{
    const std::string tif = folder.tiff("info.tif", 16, 8);
    const long len = qorRE_GetImageInformation(tif.c_str(), 0, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(len, 1);
    std::vector<char> buffer(size_t(len), 'Q');
    lifetest::takeReports();
    EXPECT_EQ(qorRE_GetImageInformation(tif.c_str(), 0, buffer.data(), int(len - 1),
                                        lifetest::recordReport, nullptr),
              -1);
    const auto reports = lifetest::takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 127);
    EXPECT_NE(reports[0].text.find("Size error"), std::string::npos);
    EXPECT_EQ(reports[0].user, static_cast<const void*>(tif.c_str()));
    EXPECT_EQ(buffer[0], 'Q');
    EXPECT_EQ(qorRE_GetImageInformation(tif.c_str(), 0, buffer.data(), int(len),
                                        lifetest::recordReport, nullptr),
              len);
    EXPECT_TRUE(lifetest::takeReports().empty());

    // The palette flag with a NULL palette reads as 0, 0.
    EXPECT_GT(qorRE_GetImageInformation(tif.c_str(), 2, nullptr, 0, nullptr, nullptr), 0);
}

// Handle-less calls report to the most recently used open handle's callback.
TEST_F(ProbeArchive, HandleLessReports)
{
    CRipEngineData* h = create(blankJob(40, 30));
    ASSERT_NE(h, nullptr);
    ASSERT_GT(qorRE_GetJobInfo(h, nullptr, 0, 0), 0);
    const std::string tif = folder.tiff("a.tif", 8, 8);
    // The image-information call borrows the handler and puts it back.
    lifetest::takeReports();
    EXPECT_EQ(qorRE_GetImageInformation(folder.file("missing.tif").c_str(), 0, nullptr, 0,
                                        lifetest::recordReport, nullptr),
              -1);
    EXPECT_FALSE(lifetest::takeReports().empty());
    seen.reports.clear();
    EXPECT_EQ(qorRE_ImageCompare(tif.c_str(), folder.file("missing.tif").c_str()), 0);
    EXPECT_TRUE(lifetest::takeReports().empty());
    ASSERT_FALSE(seen.reports.empty());
    EXPECT_EQ(seen.reports.front().first, 120) << seen.all();

    seen.reports.clear();
    long tx = 0, ty = 0;
    EXPECT_EQ(qorRE_CalculateVirtualTexturePt(tif.c_str(), 0, 100000, 100000, &tx, &ty), -1);
    ASSERT_FALSE(seen.reports.empty());
    EXPECT_EQ(seen.reports.front().first, 100);
    EXPECT_NE(seen.reports.front().second.find("Texture is not valid"), std::string::npos);

    seen.reports.clear();
    EXPECT_EQ(qorRE_UpdateImageResourceEx(folder.file("missing.tif").c_str(), 7, 0, nullptr, 0),
              -1);
    ASSERT_FALSE(seen.reports.empty());
    // The reader's own report may come first; the call's failure is the last one.
    EXPECT_EQ(seen.reports.back().first, 100) << seen.all();
    EXPECT_NE(seen.reports.back().second.find("Update resource failed"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new lifetest::FontConfigEnvironment);
    return RUN_ALL_TESTS();
}
