// NRipWorkFolderTest.cpp (qorRipEngine)
// Which folders and kept files a later run takes for those of a dead run of ours.

#include "NRipWorkFolder.h"

#include "NFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace stdfs = std::filesystem;

class WorkFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "/tmp/workfolder-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override
    {
        std::error_code ignored;
        stdfs::remove_all(root, ignored);
    }

    // Writes `text` at `name` under the root, making the folders on the way.
    void write(const std::string& name, const std::string& text = "")
    {
        const stdfs::path path = stdfs::path(root) / name;
        stdfs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    void folder(const std::string& name) { stdfs::create_directories(root + "/" + name); }

    // Sets the time the folder last changed an hour back, as a run killed long ago left it.
    void age(const std::string& name)
    {
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW),
                  0);
    }

    bool exists(const std::string& name)
    {
        struct stat st;
        return ::lstat((root + "/" + name).c_str(), &st) == 0;
    }

    std::string root;
};

// A run's folder is ours only when every entry is one our runs make there and its lock file is
// as they leave it; a user's folder that merely looks like one stays whole, links included.
TEST_F(WorkFolder, OnlyFoldersHoldingWhatOurRunsMakeAreRemoved)
{
    // Dead folders of ours: a page export's, a job export's, a folder export's copy, a copy
    // made beside a target.
    for (const char* name : {"qorTmp-page01/work.tif", "qorTmp-page01/work_p2.tif",
                             "qorTmp-page01/run.lock", "qorTmp-jobA01/Job/_preview/page_0.jpg",
                             "qorTmp-jobA01/Job.xjb", "qorTmp-jobA01/run.lock",
                             "qorTmp-copy01/Job/Job.xml", "qorTmp-copy01/earlier/old.xml",
                             "qorTmp-copy01/run.lock", "qorTmp-side01/0.tmp",
                             "qorTmp-side01/run.lock", "qorTmp-jobA01.tmp"})
        write(name);
    // A user's: their own files beside a lock file, a lock file holding their text, a name of
    // ours in another form, a folder of ours that is not one.
    write("qorTmp-user01/run.lock");
    write("qorTmp-user01/notes.txt", "mine");
    write("qorTmp-user02/run.lock", "mine");
    write("qorTmp-withlock/run.lock");
    write("qorTmp-user03/run.lock");
    write("qorTmp-user03/Photos/a.jpg", "mine");
    write("qorTmp-user03/Other/b.jpg", "mine");
    write("qorTmp-user04/run.lock");
    write("qorTmp-user04/Job/x", "mine");
    write("qorTmp-user04/Other.xjb", "mine");
    // A link out of the folder is not one of ours either: what it leads to stays.
    write("outside/keep.txt", "mine");
    write("qorTmp-user05/run.lock");
    ASSERT_EQ(::symlink((root + "/outside").c_str(), (root + "/qorTmp-user05/Job").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/qorTmp-user06").c_str(), 0600), 0);
    folder("qorTmp-user07");
    ASSERT_EQ(::mkfifo((root + "/qorTmp-user07/run.lock").c_str(), 0600), 0);

    NRipRemoveDeadWorkFolders(root);

    for (const char* name : {"qorTmp-page01", "qorTmp-jobA01", "qorTmp-jobA01.tmp",
                             "qorTmp-copy01", "qorTmp-side01"})
        EXPECT_FALSE(exists(name)) << name;
    for (const char* name :
         {"qorTmp-user01/notes.txt", "qorTmp-user01/run.lock", "qorTmp-user02/run.lock",
          "qorTmp-withlock/run.lock", "qorTmp-user03/Photos/a.jpg", "qorTmp-user03/Other/b.jpg",
          "qorTmp-user04/Job/x", "qorTmp-user04/Other.xjb", "qorTmp-user05/Job",
          "qorTmp-user05/run.lock", "outside/keep.txt", "qorTmp-user06",
          "qorTmp-user07/run.lock"})
        EXPECT_TRUE(exists(name)) << name;
}

// Folders a run was killed in while making or removing them: empty, or with a lock file it had
// not taken yet. They go once they have stayed so a moment; others of that look stay.
TEST_F(WorkFolder, FoldersLeftEmptyOrWithAnUntakenLockGo)
{
    folder("qorTmp-empty1");
    write("qorTmp-fresh1/run.new");
    write("qorTmp-fresh2.tmp");
    write("qorTmp-fresh2/run.new");
    // Not ours: other names, a lock file holding text, a lock file held by a run, one with the
    // kept file it marks beside it, more than a lock file without a lock.
    folder("qorTmp-empty");
    write("qorTmp-onlynew/run.new");
    write("qorTmp-text01/run.new", "mine");
    write("qorTmp-held01/run.new");
    write("qorTmp-mark01/run.new");
    write("qorTmp-mark01.old", "kept");
    write("qorTmp-nolock/work.tif");
    write("qorTmp-nolk01/work.tif");
    for (const char* name : {"qorTmp-empty1", "qorTmp-fresh1", "qorTmp-fresh2", "qorTmp-empty",
                             "qorTmp-onlynew", "qorTmp-text01", "qorTmp-held01", "qorTmp-mark01",
                             "qorTmp-nolk01"})
        age(name);
    const int held = ::open((root + "/qorTmp-held01/run.new").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    NRipRemoveDeadWorkFolders(root);
    ::close(held);

    for (const char* name : {"qorTmp-empty1", "qorTmp-fresh1", "qorTmp-fresh2", "qorTmp-fresh2.tmp"})
        EXPECT_FALSE(exists(name)) << name;
    for (const char* name :
         {"qorTmp-empty", "qorTmp-onlynew/run.new", "qorTmp-text01/run.new",
          "qorTmp-held01/run.new", "qorTmp-mark01/run.new", "qorTmp-mark01.old",
          "qorTmp-nolock/work.tif", "qorTmp-nolk01/work.tif"})
        EXPECT_TRUE(exists(name)) << name;
}

// A folder just made is a live run's until it has had the time to lock it: one the run locks
// meanwhile stays, one still empty a moment later goes.
TEST_F(WorkFolder, AFolderJustMadeIsLeftToItsRun)
{
    folder("qorTmp-live01");
    folder("qorTmp-gone01");
    int lock = -1;
    std::thread run([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lock = NRipLockWorkFolder(root + "/qorTmp-live01");
    });
    NRipRemoveDeadWorkFolders(root);
    run.join();
    ASSERT_GE(lock, 0);
    EXPECT_TRUE(exists("qorTmp-live01/run.lock"));
    EXPECT_FALSE(exists("qorTmp-gone01"));
    NRipRemoveWorkFolder(root + "/qorTmp-live01", lock);
    EXPECT_FALSE(exists("qorTmp-live01"));
}

// What a run killed as it renames its fresh lock file into place leaves: the file as it is
// then, copied into a folder of its own by a rename hook.
std::string gKilledCopy;
int copyingRename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    const std::string source = from;
    if (!gKilledCopy.empty() && source.size() > 8 &&
        source.compare(source.size() - 8, 8, "/run.new") == 0) {
        std::ifstream in(source, std::ios::binary);
        std::filesystem::create_directories(gKilledCopy);
        std::ofstream(gKilledCopy + "/run.new", std::ios::binary) << in.rdbuf();
        gKilledCopy.clear();
    }
    return ::renameat2(fromFolder, from, toFolder, to, flags);
}

// A run killed between making its lock file and putting it in place, also a folder export's
// that names its target there, leaves a folder the next run removes.
TEST_F(WorkFolder, ARunKilledAsItTakesItsLockLeavesNothingThatStays)
{
    const auto previous = _gRenameAt2;
    _gRenameAt2 = &copyingRename;
    for (const std::string& target : {std::string(), std::string("Job")}) {
        const std::string made = "qorTmp-made0" + std::to_string(target.size());
        const std::string killed = "qorTmp-kill0" + std::to_string(target.size());
        folder(made);
        gKilledCopy = root + "/" + killed;
        const int lock = NRipLockWorkFolder(root + "/" + made);
        ASSERT_GE(lock, 0);
        NRipNameTarget(lock, target);
        NRipRemoveWorkFolder(root + "/" + made, lock);
        ASSERT_TRUE(exists(killed + "/run.new")) << killed;
        age(killed);
    }
    _gRenameAt2 = previous;
    NRipRemoveDeadWorkFolders(root);
    EXPECT_FALSE(exists("qorTmp-kill00"));
    EXPECT_FALSE(exists("qorTmp-kill03"));
}

// Files kept aside are named only with a marker of ours beside them whose lock is free.
TEST_F(WorkFolder, KeptFilesAreThoseOfADeadRunOfOurs)
{
    for (const char* name : {"qorTmp-dead01.old", "qorTmp-dead01/run.lock", "qorTmp-onlylock.old",
                             "qorTmp-onlylock/run.lock", "qorTmp-text01.old", "qorTmp-x.old"})
        write(name);
    write("qorTmp-text01/run.lock", "mine");
    write("qorTmp-fifo01.old");
    folder("qorTmp-fifo01");
    ASSERT_EQ(::mkfifo((root + "/qorTmp-fifo01/run.lock").c_str(), 0600), 0);
    write("qorTmp-link01.old");
    ASSERT_EQ(::symlink((root + "/qorTmp-dead01").c_str(), (root + "/qorTmp-link01").c_str()), 0);

    EXPECT_EQ(NRipDeadKeptFiles(root), (std::vector<std::string>{root + "/qorTmp-dead01.old"}));
}

// A folder export's folder beside its target names that target in its lock file: it is ours
// while the name is that of its copy under "job/" or of what is beside it, and the earlier
// export it set aside gets that name back. A lock file holding other text is a user's.
TEST_F(WorkFolder, AFolderExportsLockNamesItsTarget)
{
    write("qorTmp-copy02/run.lock", "Job");
    write("qorTmp-copy02/job/Job/Job.xml");
    folder("qorTmp-copy02/probe");
    folder("qorTmp-copy02/undone");
    write("qorTmp-done02/run.lock", "Done");
    write("qorTmp-done02/earlier/Done.xml", "earlier");
    write("Done/Done.xml", "new");
    write("qorTmp-back02/run.lock", "Back");
    write("qorTmp-back02/job/Back/page1.tif");
    write("qorTmp-back02.old/Back.xml", "earlier Back");
    // A user's: text naming nothing there, text on more lines, a copy under another name.
    write("qorTmp-user08/run.lock", "notes");
    write("qorTmp-user09/run.lock", "Done\n");
    write("qorTmp-user10/run.lock", "Done");
    write("qorTmp-user10/job/Other/x", "mine");
    write("qorTmp-user11/run.lock", "Gone");
    write("qorTmp-user11.old/Gone.xml", "mine");

    NRipRemoveDeadWorkFolders(root);

    for (const char* name : {"qorTmp-copy02", "qorTmp-done02", "qorTmp-back02",
                             "qorTmp-back02.old", "Back/page1.tif"})
        EXPECT_FALSE(exists(name)) << name;
    EXPECT_TRUE(exists("Back/Back.xml"));
    EXPECT_TRUE(exists("Done/Done.xml"));
    for (const char* name : {"qorTmp-user08/run.lock", "qorTmp-user09/run.lock",
                             "qorTmp-user10/job/Other/x", "qorTmp-user11/run.lock",
                             "qorTmp-user11.old/Gone.xml"})
        EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists("Gone"));

    // A marker naming the target it set aside is named with its kept export.
    write("qorTmp-kept03/run.lock", "Done");
    write("qorTmp-kept03.old/Done.xml", "earlier");
    EXPECT_EQ(NRipDeadKeptFiles(root), (std::vector<std::string>{root + "/qorTmp-kept03.old"}));
}

// What runs killed as they made or removed a work folder left in the private folder goes with
// the next run in the temporary folder; what a user put there stays.
TEST_F(WorkFolder, LeftoversInThePrivateFolderGo)
{
    const std::string attic = "qorRipEngine-" + std::to_string(::geteuid()) + "-work";
    ASSERT_EQ(::mkdir((root + "/" + attic).c_str(), 0700), 0);
    folder(attic + "/qorTmp-empty2");
    write(attic + "/qorTmp-fresh3/run.new");
    write(attic + "/qorTmp-dead03/run.lock");
    write(attic + "/qorTmp-user12/notes.txt", "mine");
    write(attic + "/qorTmp-user13/run.lock", "notes");
    write(attic + "/qorTmp-user14/run.lock");
    write(attic + "/qorTmp-user14/Photos/a.jpg", "mine");
    write(attic + "/qorTmp-user14/Other/b.jpg", "mine");

    NRipRemoveDeadWorkFolders(root, true);

    for (const char* name : {"/qorTmp-empty2", "/qorTmp-fresh3", "/qorTmp-dead03"})
        EXPECT_FALSE(exists(attic + name)) << name;
    for (const char* name : {"/qorTmp-user12/notes.txt", "/qorTmp-user13/run.lock",
                             "/qorTmp-user14/Photos/a.jpg", "/qorTmp-user14/Other/b.jpg"})
        EXPECT_TRUE(exists(attic + name)) << name;

    // Emptied of leftovers, the private folder goes too.
    stdfs::remove_all(root + "/" + attic + "/qorTmp-user12");
    stdfs::remove_all(root + "/" + attic + "/qorTmp-user13");
    stdfs::remove_all(root + "/" + attic + "/qorTmp-user14");
    write(attic + "/qorTmp-dead04/run.lock");
    NRipRemoveDeadWorkFolders(root, true);
    EXPECT_FALSE(exists(attic));
}

} // namespace
