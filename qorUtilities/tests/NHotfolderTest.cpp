// NHotfolderTest.cpp (qorUtilities tests)

#include "NHotfolder.h"

#include "NFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace services_test;

namespace {

// Checks a watched folder that reports files ready for use, and the timer behind it. Most tests
// call for a check by hand, so they know exactly when one has run; the callback appends the path
// to a shared, mutex-guarded record that the test then counts. The folder remembers what it has
// reported until told to forget it, so the number of reports tells whether a file was new, held
// back or forgotten. The settle time is global to the program: the fixture sets it to 0 for a test
// and back to 5000 afterwards.
struct Reports
{
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<int> lengths;
    // When set, the callback makes the folder forget the file while the check that reported it is
    // still running.
    NHotfolder* removeFrom = nullptr;

    size_t Count()
    {
        // Reports may arrive on the timer's thread while a test polls the count.
        std::lock_guard<std::mutex> lock(mutex);
        return paths.size();
    }
};

// The data pointer given to the folder comes back here and must point to a Reports that outlives
// the folder's checks.
int record(const char* path, int length, void* data)
{
    Reports* reports = static_cast<Reports*>(data);
    {
        // The inner braces free the mutex before Remove is called, so it is never held while
        // calling back into the folder.
        std::lock_guard<std::mutex> lock(reports->mutex);
        reports->paths.emplace_back(path, static_cast<size_t>(length));
        reports->lengths.push_back(length);
    }
    if (reports->removeFrom != nullptr)
        reports->removeFrom->Remove(NFile(path), true);
    return 0;
}

class NHotfolderTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // With no settle time a file with data can be reported by the first check that sees it.
        NHotfolder::SetSettleMilliseconds(0);
        folder = tmp / "in";
        NFile(folder + "/sub").CreateFolders();
    }
    void TearDown() override
    {
        NHotfolder::SetSettleMilliseconds(5000);
        ServicesTest::TearDown();
    }

    // Reported paths start with the three bytes of the UTF-8 byte order mark.
    std::string bom(const std::string& path) { return "\xEF\xBB\xBF" + path; }

    std::string folder;
    Reports reports;
};

}   // namespace

TEST_F(NHotfolderTest, ANewFileIsReportedOnceWhenItHasData)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    const std::string file = folder + "/job.tif";
    writeFile(file, "");
    // The empty file is passed over but not written off: it is reported once it has data, and the
    // second check after that adds nothing.
    EXPECT_EQ(hot.CheckFolderChanges(), 0);
    EXPECT_EQ(reports.Count(), 0u);
    writeFile(file, "data");
    EXPECT_EQ(hot.CheckFolderChanges(), 0);
    EXPECT_EQ(hot.CheckFolderChanges(), 0);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.paths[0], bom(file));
    // The length counts bytes, including the 3 of the byte order mark.
    EXPECT_EQ(reports.lengths[0], static_cast<int>(file.size() + 3));
}

TEST_F(NHotfolderTest, AFileUnderAWriteLockWaits)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    const std::string file = folder + "/copying.tif";
    writeFile(file, "partial");
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    // The lock must belong to another process, as that of a program still copying the file in.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char ok = ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
        if (::write(toParent[1], &ok, 1) != 1)
            ::_exit(2);
        char c;
        while (::read(toChild[0], &c, 1) < 0) {
        }
        ::_exit(0);
    }
    char ok = 0;
    // Waits until the child has the lock; a check made sooner could find the file free.
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(hot.CheckFolderChanges(), 0);
    EXPECT_EQ(reports.Count(), 0u);
    char c = 'x';
    // This byte ends the child, and the wait below makes sure its lock is gone before the next
    // check.
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
    EXPECT_EQ(hot.CheckFolderChanges(), 0);
    EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(NHotfolderTest, SubfoldersOnlyWhenRecursive)
{
    writeFile(folder + "/sub/deep.tif", "data");
    NHotfolder flat(NPath(folder + "/"), 100, record, &reports);
    flat.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 0u);
    // A second folder object starts with its own empty list and, once recursive, finds the file
    // the flat one skipped.
    NHotfolder deep(NPath(folder + "/"), 100, record, &reports);
    deep.SetRecursive(true);
    deep.CheckFolderChanges();
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.paths[0], bom(folder + "/sub/deep.tif"));
}

TEST_F(NHotfolderTest, RemoveForgetsOrDeletes)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    const std::string file = folder + "/job.tif";
    writeFile(file, "data");
    hot.CheckFolderChanges();
    ASSERT_EQ(reports.Count(), 1u);
    // With true the file is forgotten but stays on disk, so the next check reports it again. With
    // false it is deleted. The reported path, byte order mark included, can be passed straight
    // back.
    EXPECT_EQ(hot.Remove(NFile(reports.paths[0]), true), 0);
    hot.CheckFolderChanges();
    ASSERT_EQ(reports.Count(), 2u);
    EXPECT_EQ(hot.Remove(NFile(file), false), 0);
    EXPECT_FALSE(NFile(file).Exists());
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 2u);
    // A file the folder never saw also gives 0.
    EXPECT_EQ(hot.Remove(NFile(folder + "/unknown.tif"), false), 0);
}

TEST_F(NHotfolderTest, ACallbackMayRemoveItsFile)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    // The callback runs Remove from within the check, which must not deadlock. As the file is
    // forgotten each time, two checks give two reports.
    reports.removeFrom = &hot;
    writeFile(folder + "/job.tif", "data");
    hot.CheckFolderChanges();
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(NHotfolderTest, FreshFilesWaitOneCheckUnlessSettled)
{
    // A minute is far longer than the test, so a fresh file can pass just by being unchanged
    // between two checks.
    NHotfolder::SetSettleMilliseconds(60000);
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    const std::string file = folder + "/fresh.tif";
    writeFile(file, "data");
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 0u);
    // The change restarts the wait: the second check sees a different file, and the third finds it
    // unchanged and reports it.
    writeFile(file, "more data");
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 0u);
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 1u);

    writeFile(folder + "/old.tif", "old");
    // Its time lies far beyond the settle time, so the first check that sees it reports it.
    NFile(folder + "/old.tif").SetLastModified(NTimestamp(1394010422000000LL));
    hot.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(NHotfolderTest, TheTimerDrivesChecks)
{
    NHotfolder hot(NPath(folder + "/"), 50, record, &reports);
    writeFile(folder + "/a.tif", "data");
    hot.Start();
    EXPECT_TRUE(eventually([&] { return reports.Count() == 1; }, 10));
    hot.Stop();
    // The timer must work again after a stop, and the list survives it: a second report of a.tif
    // would push the final count past 2.
    hot.Start();
    writeFile(folder + "/b.tif", "data");
    EXPECT_TRUE(eventually([&] { return reports.Count() == 2; }, 10));
    hot.Stop();
    EXPECT_EQ(reports.Count(), 2u);
}

TEST_F(NHotfolderTest, RemoveFromAnotherThreadDuringChecks)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    for (int i = 0; i < 20; ++i)
        writeFile(folder + "/f" + std::to_string(i), "data");
    // Read by the remover's thread while this one sets it, hence atomic.
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (!done)
            for (int i = 0; i < 20; ++i)
                hot.Remove(NFile(folder + "/f" + std::to_string(i)), true);
    });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(hot.CheckFolderChanges(), 0);
    done = true;
    remover.join();
    // Files forgotten between checks are reported again, so the count has a lower bound but no
    // exact value.
    EXPECT_GE(reports.Count(), 20u);
}

TEST_F(NHotfolderTest, CopiesTakeSettingsButNotTheList)
{
    NHotfolder hot(NPath(folder + "/"), 100, record, &reports);
    hot.SetRecursive(true);
    writeFile(folder + "/sub/a.tif", "data");
    hot.CheckFolderChanges();
    // The copy finds a file in a subfolder, so it took the recursive setting, and reports it a
    // second time, so it did not take the list.
    NHotfolder copy(hot);
    copy.CheckFolderChanges();
    EXPECT_EQ(reports.Count(), 2u);
}

TEST(NTimer, TicksAfterTheStartDelay)
{
    std::atomic<int> ticks{0};
    NTimer timer(10, 10);
    // A lambda without captures can serve as a plain function pointer, so the counter travels
    // through the data argument.
    timer.SetTimerNotifyCB([](void* data) { ++*static_cast<std::atomic<int>*>(data); return 0; },
                           &ticks);
    EXPECT_EQ(timer.GetStartInterval(), 10);
    EXPECT_EQ(timer.GetPeriodicInterval(), 10);
    timer.Start();
    EXPECT_TRUE(eventually([&] { return ticks >= 3; }, 10));
    timer.Stop();
    // Sixty milliseconds would hold about six ticks, so an equal count shows that Stop really
    // ended them.
    const int stopped = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks, stopped);

    NTimer copy(timer);
    EXPECT_EQ(copy.GetPeriodicInterval(), 10);
    // A timer made without arguments starts with a delay of 1000, and assignment replaces it.
    NTimer other;
    EXPECT_EQ(other.GetStartInterval(), 1000);
    other = timer;
    EXPECT_EQ(other.GetStartInterval(), 10);
}
