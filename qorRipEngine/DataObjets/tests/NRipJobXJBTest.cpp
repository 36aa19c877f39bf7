// NRipJobXJBTest.cpp (qorRipEngine tests)
// The packed-archive job over archives written here with minizip: finding the job
// description, the extraction folder, groups unpacked on demand, single files and folders,
// refused entries, and the list of unpacked archives.

#include "NRipJobXJB.h"

#include "FontConfigTestSupport.h"
#include "JobModelTestSupport.h"
#include "NFile.h"

#include <minizip/zip.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The name sits in an unnamed namespace, so it can be repeated in several test sources. googletest
// owns the environment and deletes it after the run.
testing::Environment* const gFontConfig = testing::AddGlobalTestEnvironment(
    new enginetest::FontConfigEnvironment("qorXjbFonts"));

// The root name is what makes a description count: the same kind of file with an "Other" root is
// passed over.
const char kJob[] = "<Job><Output/></Job>";

struct Entry
{
    std::string name;
    std::string content;
    // When set, the content is the path the link points to, not file data.
    bool symlink = false;
};

// access follows symbolic links, so a link whose target is missing counts as absent. Where the
// link itself matters, the tests use lstat.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The working folder belongs to the whole process, so tests compare it before and after opening an
// archive to see that it was restored. An unreadable folder gives an empty string.
std::string cwd()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Each test gets a fresh temporary folder for its archives. The jobs unpack elsewhere, so the
// fixture also remembers those folders and removes them at the end.
class NRipJobXJBTest : public JobModelTest
{
protected:
    void SetUp() override
    {
        JobModelTest::SetUp();
        char pattern[] = "/tmp/qorXjbTest-XXXXXX";
        // The array is writable because mkdtemp puts the final name into it.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // Runs after the test body, when the jobs held in its local variables are gone. A folder
        // may be listed twice, when one archive was opened twice; rm -f accepts that it is already
        // missing.
        for (const std::string& unpacked : folders)
            std::system(("rm -rf '" + unpacked + "'").c_str());
        std::system(("rm -rf '" + folder + "'").c_str());
        JobModelTest::TearDown();
    }

    // A stored archive with the entries in order; symbolic links as a Unix zip writes them.
    std::string archive(const std::string& name, const std::vector<Entry>& entries)
    {
        const std::string path = folder + "/" + name;
        // Create mode replaces an archive of the same name instead of adding to it.
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        EXPECT_NE(zip, nullptr);
        for (const Entry& e : entries) {
            zip_fileinfo info = {};
            // Unix zips keep the file mode in the upper 16 bits of the external attributes. For a
            // link, S_IFLNK | 0777 is 0xA1FF, which becomes 0xA1FF0000 after the shift.
            info.external_fa = e.symlink ? (unsigned long)(S_IFLNK | 0777) << 16 : 0;
            // Method 0 stores the content unpacked. The value 3 << 8 puts 3, for Unix, into the
            // high byte of "version made by"; that tells a reader to take the upper attribute bits
            // as a file mode, without which the link would look like a plain file.
            EXPECT_EQ(zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr,
                                              0, nullptr, 0, 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                              Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
                      ZIP_OK);
            zipWriteInFileInZip(zip, e.content.data(), unsigned(e.content.size()));
            // An entry has to be closed before the next one can be opened in the same archive.
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        return path;
    }

    std::unique_ptr<NRipJobXJB> open(const std::string& path)
    {
        NPath archivePath(path, 4);
        std::unique_ptr<NRipJobXJB> job(new NRipJobXJB(archivePath, nullptr, nullptr, nullptr));
        // Recording the folder here is what lets TearDown delete it, so tests should open archives
        // through this helper. A job built directly is covered only if it shares a folder already
        // recorded.
        folders.push_back(job->GetFolder().Data(4));
        return job;
    }

    // Holds no trailing slash, so users add their own.
    std::string folder;
    std::vector<std::string> folders;
};

TEST_F(NRipJobXJBTest, FindsTheFirstJobDescriptionInSortedOrder)
{
    // ".x.xml" sorts first but is hidden; "a.xml" is not a job; "B.xml" wins over "C.xml".
    const std::string path = archive("Job.xjb", {{"Job/a.xml", "<Other/>"},
                                                 {"Job/C.xml", kJob},
                                                 {"Job/.x.xml", kJob},
                                                 {"Job/B.xml", kJob},
                                                 {"Job/notes.txt", "text"},
                                                 {"Job/sub/D.xml", kJob}});
    const std::string before = cwd();
    auto job = open(path);
    // Opening has already unpacked files by now, and must leave the working folder as it was.
    EXPECT_EQ(cwd(), before);
    const std::string unpacked = job->GetFolder().Data(4);
    // The extraction folder ends with a slash, so entry names can be appended as they are.
    EXPECT_EQ(job->FileName().Data(4), unpacked + "Job/B.xml");
    EXPECT_EQ(job->ParentURL().Data(4), unpacked + "Job/");
    EXPECT_EQ(job->GetSourcePath().Data(4), path);
    // Only the top-level files of the job folder are unpacked at once.
    EXPECT_TRUE(exists(unpacked + "Job/notes.txt"));
    // This entry holds a valid job too, but a subfolder is neither searched for the description
    // nor unpacked on opening.
    EXPECT_FALSE(exists(unpacked + "Job/sub/D.xml"));
    const std::vector<std::string> names = {"Job/a.xml", "Job/C.xml", "Job/.x.xml",
                                            "Job/B.xml", "Job/notes.txt", "Job/sub/D.xml"};
    // The names keep the order of the archive, with C.xml before B.xml, although the choice of the
    // description goes by sorted order. Entries not yet unpacked are listed too.
    EXPECT_EQ(job->EntryNames(), names);
}

TEST_F(NRipJobXJBTest, ArchivesWithoutAJobDescriptionOpenWithoutAFileName)
{
    const std::string onlyHidden = archive("hidden.xjb", {{"Job/.Job.xml", kJob}});
    const std::string notZip = folder + "/plain.xjb";
    FILE* out = fopen(notZip.c_str(), "w");
    fputs("not an archive", out);
    fclose(out);
    // No usable description, no zip format and no file at all end alike: the constructor does not
    // throw, and the caller has to check for an empty file name.
    for (const std::string& path : {onlyHidden, notZip, folder + "/missing.xjb"}) {
        SCOPED_TRACE(path);
        auto job = open(path);
        EXPECT_TRUE(job->FileName().Empty());
    }
}

TEST_F(NRipJobXJBTest, TheSamePathTextGivesTheSameFolder)
{
    // Both archives have the same content, so a different folder can only come from the path.
    const std::string first = archive("one.xjb", {{"Job/Job.xml", kJob}});
    const std::string second = archive("two.xjb", {{"Job/Job.xml", kJob}});
    auto a = open(first);
    // Opened while the first job is still alive, so two jobs share one folder on disk.
    auto b = open(first);
    auto c = open(second);
    const std::string folderA = a->GetFolder().Data(4);
    EXPECT_EQ(folderA, b->GetFolder().Data(4));
    EXPECT_NE(folderA, c->GetFolder().Data(4));
    // Inside the user's private folder, named "xjb" and a number.
    const std::string priv = "qorRipEngine-" + std::to_string(geteuid()) + "/xjb";
    // Only this part is searched for, because the folder above it and the number after "xjb" are
    // not fixed here.
    EXPECT_NE(folderA.find(priv), std::string::npos) << folderA;
}

TEST_F(NRipJobXJBTest, GroupsAreUnpackedOnDemand)
{
    const std::string full = archive("full.xjb", {{"Job/Job.xml", kJob},
                                                  {"Job/_preview/page_0.jpg", "jpeg"},
                                                  {"Job/_info/jobInfo.xml", "<JobInfo/>"},
                                                  {"Job/_info/pageInfo_0.xml", "<PageInfo/>"},
                                                  {"Job/images/a.tif", "tiff"}});
    auto job = open(full);
    const std::string unpacked = job->GetFolder().Data(4);
    EXPECT_FALSE(exists(unpacked + "Job/_preview/page_0.jpg"));
    EXPECT_FALSE(exists(unpacked + "Job/_info/jobInfo.xml"));

    // Asking for one page unpacks the whole preview group and returns the path on disk.
    EXPECT_EQ(job->PreviewFile(0).Data(4), unpacked + "Job/_preview/page_0.jpg");
    EXPECT_TRUE(job->PreviewsExtracted());
    EXPECT_FALSE(exists(unpacked + "Job/_info/jobInfo.xml"));
    // The group is unpacked by now, but the archive has no page_1.jpg, so the path is empty rather
    // than naming a file that does not exist.
    EXPECT_TRUE(job->PreviewFile(1).Empty());

    EXPECT_FALSE(job->InfoFile().Empty());
    EXPECT_TRUE(job->InfoExtracted());
    // The page information belongs to the same "_info" group as the job information unpacked
    // above.
    EXPECT_FALSE(job->PageInfoFile(0).Empty());
    EXPECT_FALSE(exists(unpacked + "Job/images/a.tif"));

    job->ExtractXJBAllFiles();
    EXPECT_TRUE(job->AllExtracted());
    // Images belong to neither group, so only unpacking everything brings them out.
    EXPECT_TRUE(exists(unpacked + "Job/images/a.tif"));

    // Without "_preview" entries the flag stays false, so the next request tries again.
    auto bare = open(archive("bare.xjb", {{"Job/Job.xml", kJob}}));
    EXPECT_TRUE(bare->PreviewFile(0).Empty());
    EXPECT_FALSE(bare->PreviewsExtracted());
    EXPECT_TRUE(bare->ExtractXJBPreviewFile().Empty());
}

TEST_F(NRipJobXJBTest, PreparesOneFileOrTheFilesOfOneFolder)
{
    auto job = open(archive("prep.xjb", {{"Job/Job.xml", kJob},
                                         {"Job/images/a.tif", "a"},
                                         {"Job/images/b.tif", "b"},
                                         {"Job/images/deep/c.tif", "c"}}));
    const std::string unpacked = job->GetFolder().Data(4);
    // The path names the place on disk where the file should appear; 0 reports that it is there.
    // Its neighbour b.tif must stay packed.
    EXPECT_EQ(job->PrepareFile(NPath(unpacked + "Job/images/a.tif", 4)), 0);
    EXPECT_TRUE(exists(unpacked + "Job/images/a.tif"));
    EXPECT_FALSE(exists(unpacked + "Job/images/b.tif"));

    // A folder: its own files, not those of its subfolders; the result is -1 all the same.
    EXPECT_EQ(job->PrepareFile(NPath(unpacked + "Job/images/", 4)), -1);
    EXPECT_TRUE(exists(unpacked + "Job/images/b.tif"));
    EXPECT_FALSE(exists(unpacked + "Job/images/deep/c.tif"));

    // Inside the extraction folder, but no entry has this name.
    EXPECT_EQ(job->PrepareFile(NPath(unpacked + "Job/images/none.tif", 4)), -1);
    // The tail matches a real entry, yet the path starts in the archive's folder and not in the
    // extraction folder, so it is refused.
    EXPECT_EQ(job->PrepareFile(NPath(folder + "/Job/images/a.tif", 4)), -1);
}

TEST_F(NRipJobXJBTest, RefusedEntriesWriteNothingOutside)
{
    // The target lies in the test's own folder, so TearDown would remove it even if an entry did
    // manage to write it.
    const std::string outside = folder + "/outside.txt";
    struct Case
    {
        const char* kind;
        Entry entry;
    };
    // The "../" steps outnumber the folders above the extraction folder, so the name would climb
    // to the root. substr(1) drops the leading slash of the target: "/tmp/a" is appended as
    // "tmp/a".
    const Case cases[] = {
        {"absolute", {outside, "x"}},
        {"parent folders", {"Job/../../../../../../../../" + outside.substr(1), "x"}},
        {"backslash", {"Job\\images\\link", "x"}},
        {"drive letter", {"C:/outside.txt", "x"}},
        {"symbolic link", {"Job/images/link", outside, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string before = cwd();
        // The bad entry stands between two good ones. Its place in the archive keeps the job
        // description readable before it, so the job still opens.
        auto job = open(archive(std::string(c.kind) + ".xjb",
                                {{"Job/Job.xml", kJob}, c.entry, {"Job/later.txt", "l"}}));
        ASSERT_FALSE(job->FileName().Empty());
        job->ExtractXJBAllFiles();
        // Exactly one report is expected for each archive. The list is emptied below so that the
        // next case starts from zero.
        ASSERT_EQ(handler.reports.size(), 1u);
        EXPECT_NE(handler.reports[0].find("XJB file extract error"), std::string::npos);
        handler.reports.clear();
        // One refused entry is enough to keep the flag false, although everything else in the
        // archive was acceptable.
        EXPECT_FALSE(job->AllExtracted());
        EXPECT_FALSE(exists(outside));
        EXPECT_EQ(cwd(), before);
        // Neither the link nor a file named by the backslash entry exists.
        struct stat info;
        const std::string unpacked = job->GetFolder().Data(4);
        // lstat looks at the link itself. Its target does not exist, so a check that follows links
        // would miss a link that had been written.
        EXPECT_NE(lstat((unpacked + "Job/images/link").c_str(), &info), 0);
        EXPECT_NE(lstat((unpacked + "Job\\images\\link").c_str(), &info), 0);
    }
}

TEST_F(NRipJobXJBTest, CopiesOpenTheSameArchiveAfresh)
{
    const std::string path = archive("copy.xjb", {{"Job/Job.xml", kJob},
                                                  {"Job/_preview/page_0.jpg", "jpeg"}});
    auto job = open(path);
    EXPECT_FALSE(job->PreviewFile(0).Empty());
    NRipJobXJB copy(*job, nullptr);
    EXPECT_EQ(copy.GetFolder().Data(4), job->GetFolder().Data(4));
    EXPECT_EQ(copy.FileName().Data(4), job->FileName().Data(4));
    // The flag belongs to each job object. It starts false in the copy although the shared folder
    // already holds the unpacked preview.
    EXPECT_FALSE(copy.PreviewsExtracted());

    NRipJobXJB assigned;
    // The cast picks the assignment of the base class, so this checks that assigning through an
    // NRipJob reference still opens the archive and keeps the derived type.
    static_cast<NRipJob&>(assigned) = *job;
    EXPECT_EQ(assigned.GetSourcePath().Data(4), path);
    EXPECT_EQ(assigned.FileName().Data(4), job->FileName().Data(4));
    EXPECT_EQ(assigned.GetRuntimeClass()->name, "NRipJobXJB");
}

TEST_F(NRipJobXJBTest, TheListCountsUsersAndFlushesUnusedFolders)
{
    TXJBCache cache;
    const std::string unpacked = folder + "/unpacked/";
    mkdir(unpacked.c_str(), 0700);
    const NPath lower(folder + "/a.xjb", 4);
    const NPath upper(folder + "/A.XJB", 4);
    cache.Push(lower, NPath(unpacked, 4), nullptr, nullptr, nullptr);
    cache.Push(upper, NPath(unpacked, 4), nullptr, nullptr, nullptr);
    // The two paths differ only in case and count as one archive, so the second Push raises the
    // count from 1 to 2 instead of adding a record.
    EXPECT_EQ(cache.Users(lower), 2);
    cache.Pop(upper);
    cache.Pop(lower);
    // Zero means a known archive without users; -1, expected further down, means that there is no
    // record.
    EXPECT_EQ(cache.Users(lower), 0);
    // Dropping the last user does not delete anything; the folder waits for a flush.
    EXPECT_TRUE(exists(unpacked));
    // A third spelling of the name still finds the record.
    cache.Flush((folder + "/A.xjb").c_str());
    EXPECT_EQ(cache.Users(lower), -1);
    EXPECT_FALSE(exists(unpacked));

    // A flush while a user is left forgets the record and keeps the folder.
    mkdir(unpacked.c_str(), 0700);
    const std::string unused = folder + "/unused/";
    mkdir(unused.c_str(), 0700);
    const NPath other(folder + "/b.xjb", 4);
    cache.Push(lower, NPath(unpacked, 4), nullptr, nullptr, nullptr);
    cache.Push(other, NPath(unused, 4), nullptr, nullptr, nullptr);
    cache.Pop(other);
    // Null flushes every record. At this point the first archive still has one user and the second
    // has none, which decides which folder survives.
    cache.Flush(nullptr);
    EXPECT_EQ(cache.Users(lower), -1);
    EXPECT_EQ(cache.Users(other), -1);
    EXPECT_TRUE(exists(unpacked));
    EXPECT_FALSE(exists(unused));
    // The late Pop of a user whose record is gone must change nothing and must not create a record
    // with a negative count.
    cache.Pop(lower);
    EXPECT_EQ(cache.Users(lower), -1);
}

}  // namespace
