// NFileTest.cpp (qorUtilities tests)

#include "../../tests/support/FatVolume.h"
#include "NFile.h"

#include "NException.h"
#include "NVolume.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace services_test;

namespace {

// Checks file handling against a real scratch folder: locked copies, plain copies, moves,
// temporary files, queries, permissions and renames that refuse to replace. Record locks belong to
// a process, so helpers fork children to hold a lock or to try one, and talk to them through pipes
// or the exit status. The kind of volume is faked by a lookup function that reads two globals,
// which the fixture resets before a test and unhooks after it. Other tests swap global function
// pointers for system calls to imitate volumes that lack a feature, and put them back at the end.
const unsigned long long kExt4 = 0xEF53;
const unsigned long long kSmb = 0xFF534D42;
const unsigned long long kVfat = 0x4D44;
const unsigned long long kFuse = 0x65735546;

// These two globals are the whole answer of fakeLookup. A test may change them freely, since SetUp
// sets them again.
unsigned long long gMagic = kExt4;
std::string gFuseName;

// The path is ignored, so during a test every path looked up seems to lie on the same kind of
// volume.
bool fakeLookup(const std::string&, NFileSystemType& type)
{
    type.magic = gMagic;
    type.name = gFuseName;
    return true;
}

// A child process holding a record lock on a file until the object goes.
class LockHolder
{
public:
    // The lock has to be taken in a child, since a process's record locks do not conflict with its
    // own requests. The constructor waits for the child's one-byte answer, so the lock is settled
    // when it returns.
    LockHolder(const std::string& path, short type)
    {
        int toChild[2];
        int toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            // A write lock needs a descriptor open for writing, a read lock one open for reading.
            const int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            struct flock lock = {};
            // Start and length stay 0 from the zeroed struct, which with SEEK_SET covers the whole
            // file however long it grows.
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            // F_SETLK fails at once on a conflict instead of waiting, so the parent gets its
            // answer either way.
            char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
            // The child leaves through _exit, which skips the exit handlers and the buffered
            // output it inherited from the test program.
            if (::write(toParent[1], &ok, 1) != 1)
                ::_exit(2);
            char c;
            // Blocks until the destructor sends its byte. A negative result, such as an
            // interrupted read, just tries again.
            while (::read(toChild[0], &c, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        // This end stays open for the life of the object; the destructor uses it to let the child
        // go.
        mToChild = toChild[1];
        char ok = 0;
        // With the parent's own write end closed above, a child that dies early gives end of file
        // here instead of a hang, and the flag stays false.
        locked = ::read(toParent[0], &ok, 1) == 1 && ok == 1;
        ::close(toParent[0]);
    }
    // A copy would signal the same child, close the same descriptor and wait for the same process
    // a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder()
    {
        // The id is still -1 when the pipes or the fork failed, and then there is no child to end.
        if (mPid > 0) {
            char c = 'x';
            if (::write(mToChild, &c, 1) != 1) {
            }
            ::close(mToChild);
            // The system drops a process's record locks when it ends, so after this wait the file
            // is free again.
            int status = 0;
            ::waitpid(mPid, &status, 0);
        }
    }

    // False when the pipe, fork, open or lock failed. Tests assert it first, because without the
    // lock their expectations mean nothing.
    bool locked = false;

private:
    pid_t mPid = -1;
    int mToChild = -1;
};

// Whether another process could take a write lock on the file now.
bool lockableByAnotherProcess(const std::string& path)
{
    // The attempt runs in a child because locks held by this process would not stand in its own
    // way. The child's lock ends with it, so asking leaves the file as it was.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that was killed by a signal counts as unable to lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts the fake volume lookup in place for the length of a test. The lookup is set through a
// static function and so outlives the fixture unless TearDown gives back the earlier one.
class NFileTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // Tests start on the ordinary local kind, on which the secure copy does take locks.
        gMagic = kExt4;
        gFuseName.clear();
        previousLookup = NVolume::SetLookup(fakeLookup);
    }
    void TearDown() override
    {
        NVolume::SetLookup(previousLookup);
        ServicesTest::TearDown();
    }

    // Runs a secure copy expected to fail; returns its seconds and standard output.
    double failedSecureCopy(const std::string& from, const std::string& to, int retries,
                            std::string& output)
    {
        testing::internal::CaptureStdout();
        const auto start = std::chrono::steady_clock::now();
        // Stays empty if the copy succeeds, so the comparison below fails in that case as well.
        std::string message;
        try {
            NFile(from).CopyFileSecureTo(to, retries);
        }
        catch (const QorRuntimeException& e) {
            message = e.message();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The capture ends before the checks, so that their own messages reach the real output.
        output = testing::internal::GetCapturedStdout();
        // The text is compared letter by letter, so the spelling here has to follow the one
        // thrown.
        EXPECT_EQ(message, "Unkwnown exception");
        return took.count();
    }

    // Holds the lookup that was active before the test, for TearDown to restore.
    NVolume::Lookup previousLookup = nullptr;
};

}   // namespace

TEST_F(NFileTest, SecureCopyRetriesALockHeldByAnotherProcess)
{
    const std::string source = tmp / "source.tif";
    const std::string destination = tmp / "copy.tif";
    writeFile(source, "0123456789");
    writeFile(destination, "keep");
    LockHolder holder(source, F_WRLCK);
    ASSERT_TRUE(holder.locked);

    std::string output;
    // With no retries the copy gives up on its first refusal, in well under a second.
    EXPECT_LT(failedSecureCopy(source, destination, 0, output), 0.9);
    EXPECT_EQ(output,
              "qor_file_write_lock: time out !!!! file already locked by another process\n");

    // Three retries must take about three seconds, so roughly one second of waiting goes with
    // each. The lower bound of 2.9 allows for timer error, the upper one for a busy machine. The
    // message is still printed once, not once per try.
    const double seconds = failedSecureCopy(source, destination, 3, output);
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(output,
              "qor_file_write_lock: time out !!!! file already locked by another process\n");
    // A failure before any byte moved leaves the destination alone.
    EXPECT_EQ(readFile(destination), "keep");
}

TEST_F(NFileTest, SecureCopyFailsOnALockedDestination)
{
    const std::string source = tmp / "source.tif";
    const std::string destination = tmp / "copy.tif";
    writeFile(source, "0123456789");
    writeFile(destination, "keep");
    // The source is free here, so the copy is stopped by the destination's lock alone.
    LockHolder holder(destination, F_WRLCK);
    ASSERT_TRUE(holder.locked);
    std::string output;
    // The time and output are not looked at; the helper itself checks that the copy threw.
    failedSecureCopy(source, destination, 0, output);
    EXPECT_EQ(readFile(destination), "keep");
}

TEST_F(NFileTest, SecureCopyReplacesALongerDestination)
{
    const std::string source = tmp / "short.bin";
    const std::string destination = tmp / "long.bin";
    writeFile(source, "0123456789");
    writeFile(destination, std::string(100, 'x'));
    NFile(source).CopyFileSecureTo(destination, 0);
    // 100 bytes become 10: no 'x' may remain after the digits.
    EXPECT_EQ(readFile(destination), "0123456789");

    // A new destination is created, and the locks are gone afterwards.
    const std::string created = tmp / "new.bin";
    NFile(source).CopyFileSecureTo(NString(created), 0);
    EXPECT_EQ(readFile(created), "0123456789");
    // Both ends are tried from another process, since a lock left behind by the copy would go
    // unnoticed in this one.
    EXPECT_TRUE(lockableByAnotherProcess(source));
    EXPECT_TRUE(lockableByAnotherProcess(created));
}

TEST_F(NFileTest, SecureCopyTakesNoLocksOnSmbVolumes)
{
    gMagic = kSmb;
    const std::string source = tmp / "source.tif";
    const std::string destination = tmp / "copy.tif";
    writeFile(source, std::string(5000, 's'));
    LockHolder holder(source, F_WRLCK);
    ASSERT_TRUE(holder.locked);
    // The same held lock makes the copy fail on a local volume, as the first test shows. Success
    // here proves that the source's lock was never asked for.
    NFile(source).CopyFileSecureTo(destination, 0);
    EXPECT_EQ(readFile(destination), std::string(5000, 's'));
}

TEST_F(NFileTest, SecureCopyOfAMissingSourceThrows)
{
    EXPECT_THROW(NFile(tmp / "missing").CopyFileSecureTo(tmp / "copy", 0), QorRuntimeException);
    // The source has to be opened before the destination is created, or a failed copy would leave
    // an empty file.
    EXPECT_FALSE(NFile(tmp / "copy").Exists());
}

TEST_F(NFileTest, VolumeKindsAndLockAdvice)
{
    // Kinds 2 and 3 expect 1 from can_lock and kinds 0 and 1 expect 0. Kind 2 is the one whose
    // copies take no locks, so despite the name a 1 goes with not locking.
    struct Case { unsigned long long magic; const char* fuse; int kind; int canLock; };
    const Case cases[] = {
        {kExt4, "", 0, 0}, {kVfat, "", 1, 0}, {kSmb, "", 2, 1}, {kFuse, "fuse.afpfs", 3, 1},
    };
    const std::string file = tmp / "probe";
    writeFile(file, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        gMagic = c.magic;
        gFuseName = c.fuse;
        EXPECT_EQ(vol_kind(file.c_str()), c.kind);
        EXPECT_EQ(can_lock(file.c_str()), c.canLock);
    }
    // The lookup still holds the last case, which would give kind 3. A path that does not exist
    // gives 0 all the same.
    EXPECT_EQ(vol_kind((tmp / "missing").c_str()), 0);
}

TEST_F(NFileTest, FileLockOperations)
{
    const std::string file = tmp / "locked";
    writeFile(file, "data");
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Cleared so that an old error cannot satisfy the check after the call.
    errno = 0;
    EXPECT_EQ(file_lock(fd, 3), -1);
    EXPECT_EQ(errno, EINVAL);
    // Operation 6 takes a lock that shuts out other writers and 8 gives it back; the helper
    // process confirms both from outside.
    EXPECT_EQ(file_lock(fd, 6), 0);
    EXPECT_FALSE(lockableByAnotherProcess(file));
    EXPECT_EQ(file_lock(fd, 8), 0);
    EXPECT_TRUE(lockableByAnotherProcess(file));
    {
        LockHolder holder(file, F_WRLCK);
        ASSERT_TRUE(holder.locked);
        errno = 0;
        // Both attempts must return at once. The holder lets go at the end of this scope, so a
        // call that waited for the lock would hang here.
        EXPECT_EQ(file_lock(fd, 6), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(file_lock(fd, 5), -1);
    }
    ::close(fd);
}

TEST_F(NFileTest, TempFileNamesAndMode)
{
    // The folder is given without a closing slash here and with one below; both must give exactly
    // one slash before the name.
    const NPath withExtension = NFile::TempFile(NPath(tmp.path), NString("tif"));
    const std::string text = withExtension.Data(4);
    EXPECT_TRUE(std::regex_match(text, std::regex(tmp.path + "/qorTmp-[A-Za-z0-9]{6}\\.tif")))
        << text;
    struct stat st;
    ASSERT_EQ(::stat(text.c_str(), &st), 0);
    // The file exists as soon as the name is returned, is empty, and is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    const std::string plain = NFile::TempFile(NPath(tmp.path + "/")).Data(4);
    EXPECT_TRUE(std::regex_match(plain, std::regex(tmp.path + "/qorTmp-[A-Za-z0-9]{6}")))
        << plain;
    // The earlier file is still on disk, so a second call must come up with another name.
    EXPECT_NE(plain, NFile::TempFile(NPath(tmp.path)).Data(4));

}

TEST_F(NFileTest, ATemporaryFileOrFolderThatCannotBeMadeNamesItsFolderAndTheReason)
{
    writeFile(tmp / "plain", "x");
    struct Case
    {
        // The closing slash is part of the folder and appears in the expected message too.
        std::string folder;
        const char* reason;
    };
    // The three folders fail in different ways: one is absent, one is a regular file used as a
    // folder, and one has a single name of 5000 characters, beyond what a file system accepts.
    const Case cases[] = {
        {tmp / "missing/", "No such file or directory"},
        {tmp / "plain/", "Not a directory"},
        {tmp.path + "/" + std::string(5000, 'd') + "/", "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // For the first case the full text reads "Temporary file creation exception: ", then the
        // folder ending in "missing/", then ": No such file or directory".
        const std::string tail = ": " + c.folder + ": " + c.reason;
        try {
            NFile::TempFile(NPath(c.folder));
            ADD_FAILURE() << "a temporary file was made";
        }
        catch (const QorRuntimeException& e) {
            EXPECT_EQ(e.message(), "Temporary file creation exception" + tail);
        }
        try {
            NFile::TempFolder(NPath(c.folder));
            ADD_FAILURE() << "a temporary folder was made";
        }
        catch (const QorRuntimeException& e) {
            EXPECT_EQ(e.message(), "Temporary folder creation exception" + tail);
        }
    }
}

TEST_F(NFileTest, CopyToAFolderAndOfAFolder)
{
    const std::string source = tmp / "a.txt";
    writeFile(source, "alpha");
    ::chmod(source.c_str(), 0640);
    ASSERT_EQ(::mkdir((tmp / "into").c_str(), 0755), 0);
    // When the target is a folder, the copy goes inside it under the source's own name.
    NFile(source).CopyTo(tmp / "into/");
    EXPECT_EQ(readFile(tmp / "into/a.txt"), "alpha");
    struct stat from;
    struct stat to;
    ASSERT_EQ(::stat(source.c_str(), &from), 0);
    ASSERT_EQ(::stat((tmp / "into/a.txt").c_str(), &to), 0);
    // The copy takes over mode and modification time. 0640 was set on purpose, as it differs from
    // the 0644 a new file commonly gets.
    EXPECT_EQ(to.st_mode & 0777, 0640u);
    EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);

    // Over an existing, longer file.
    writeFile(tmp / "b.txt", std::string(50, 'b'));
    NFile(source).CopyTo(tmp / "b.txt");
    EXPECT_EQ(readFile(tmp / "b.txt"), "alpha");

    ASSERT_EQ(::mkdir((tmp / "tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp / "tree/sub").c_str(), 0755), 0);
    writeFile(tmp / "tree/x.xml", "<x/>");
    writeFile(tmp / "tree/sub/y.png", "png");
    // The target folder does not exist yet, so it becomes the copy itself: x.xml lands in tree2,
    // not in tree2/tree.
    NFile(tmp / "tree/").CopyTo(tmp / "tree2/");
    EXPECT_EQ(readFile(tmp / "tree2/x.xml"), "<x/>");
    EXPECT_EQ(readFile(tmp / "tree2/sub/y.png"), "png");
}

TEST_F(NFileTest, RefusedCopiesThrowByErrno)
{
    writeFile(tmp / "a.txt", "alpha");
    const std::string target = tmp / "missing/a.txt";
    try {
        NFile(tmp / "a.txt").CopyTo(target);
        ADD_FAILURE() << "a copy into a missing folder succeeded";
    }
    catch (const QorFileNotFoundException& e) {
        // The message names the target, though the source is the file that exists: the missing
        // folder is on the target's side.
        EXPECT_EQ(e.message(), target);
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_THROW(NFile(tmp / "none.txt").CopyTo(tmp / "b.txt"), QorFileNotFoundException);
    // The superuser may write into a folder with mode 0555, so this check makes sense for ordinary
    // users alone.
    if (::geteuid() != 0) {
        ASSERT_EQ(::mkdir((tmp / "closed").c_str(), 0555), 0);
        EXPECT_THROW(NFile(tmp / "a.txt").CopyTo(tmp / "closed/a.txt"),
                     QorFileAccessDeniedException);
    }
}

TEST_F(NFileTest, MoveKeepsTheOldPath)
{
    writeFile(tmp / "old.txt", "moved");
    NFile file(tmp / "old.txt");
    file.MoveTo(tmp / "new.txt");
    // The object goes on naming the old path after the move, which is why Exists turns false right
    // after it. A caller who wants the moved file needs a new object.
    EXPECT_EQ(std::as_const(file).Path().Data(4), tmp / "old.txt");
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(readFile(tmp / "new.txt"), "moved");

    NFile renamed(tmp / "new.txt");
    renamed.RenameTo(tmp / "third.txt");
    EXPECT_TRUE(NFile(tmp / "third.txt").Exists());
    EXPECT_THROW(NFile(tmp / "absent").MoveTo(tmp / "x"), QorFileNotFoundException);
}

TEST_F(NFileTest, QueriesOfMissingAndEmptyPaths)
{
    // Queries on a missing file answer with false or zero and do not throw, so zero also means "no
    // such file".
    const NFile missing(tmp / "missing");
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_EQ(missing.Created().EpochMicroseconds(), 0);
    EXPECT_EQ(missing.GetLastModified().EpochMicroseconds(), 0);
    // Even with both extra conditions switched off, the file must exist to be available.
    EXPECT_FALSE(missing.IsAvailable(false, false));
    const NFile empty;
    EXPECT_FALSE(empty.Exists());
    EXPECT_FALSE(empty.IsFile());
    EXPECT_FALSE(empty.IsAvailable(false, false));

    writeFile(tmp / "f", "12345");
    const NFile file(tmp / "f");
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_EQ(file.GetSize(), 5u);
    EXPECT_GT(file.Created().EpochMicroseconds(), 0);
    EXPECT_TRUE(NFile(tmp.path + "/").IsDirectory());

    // Aliases are symbolic links whose target exists.
    ASSERT_EQ(::symlink((tmp / "f").c_str(), (tmp / "alias").c_str()), 0);
    // A symbolic link can be made without its target, which gives the dangling case.
    ASSERT_EQ(::symlink((tmp / "gone").c_str(), (tmp / "dangling").c_str()), 0);
    EXPECT_TRUE(NFile(tmp / "alias").IsAlias());
    EXPECT_TRUE(NFile(tmp / "alias").IsLink());
    EXPECT_FALSE(NFile(tmp / "dangling").IsAlias());
    EXPECT_FALSE(file.IsAlias());
}

TEST_F(NFileTest, AvailabilityFollowsSizeAndWriteLocks)
{
    const std::string file = tmp / "ready.tif";
    writeFile(file, "");
    // An empty file is unavailable with the flags on and available with them off, so emptiness
    // matters on request.
    EXPECT_FALSE(NFile(file).IsAvailable(true, true));
    EXPECT_TRUE(NFile(file).IsAvailable(false, false));
    writeFile(file, "data");
    EXPECT_TRUE(NFile(file).IsAvailable(true, true));
    {
        LockHolder holder(file, F_WRLCK);
        ASSERT_TRUE(holder.locked);
        EXPECT_FALSE(NFile(file).IsAvailable(true, true));
    }
    {
        // A reader's lock does not make the file unavailable; just a write lock does.
        LockHolder reader(file, F_RDLCK);
        ASSERT_TRUE(reader.locked);
        EXPECT_TRUE(NFile(file).IsAvailable(true, true));
    }
    // Our own lock counts, and asking does not drop it.
    const int fd = ::open(file.c_str(), O_RDWR);
    // A process's record locks do not conflict with its own requests, and closing any descriptor
    // of the file drops them. A check that merely tried the lock, or opened and closed the file
    // here, would break one of the next two expectations.
    ASSERT_EQ(file_lock(fd, 6), 0);
    EXPECT_FALSE(NFile(file).IsAvailable(true, true));
    EXPECT_FALSE(lockableByAnotherProcess(file));
    ::close(fd);
}

TEST_F(NFileTest, CreateListAndRemove)
{
    NFile folder(tmp / "a/b/c");
    // CreateFolder makes a single level and returns false when the parent is missing, whereas
    // CreateFolders makes the whole chain.
    EXPECT_FALSE(NFile(tmp / "x/y").CreateFolder());
    folder.CreateFolders();
    EXPECT_TRUE(folder.IsDirectory());
    // A folder that already exists also gives false, so false does not tell the two cases apart.
    EXPECT_FALSE(NFile(tmp / "a").CreateFolder());
    NFile created(tmp / "a/new.txt");
    EXPECT_TRUE(created.CreateFiles());
    EXPECT_FALSE(created.CreateFiles());

    // The old entry shows that List replaces the vector's contents and does not append to them.
    std::vector<std::string> names = {"stale"};
    NFile(tmp / "a").List(names);
    // Folder entries come in no fixed order. The names are bare and from one level: "c" inside "b"
    // is not listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "new.txt"}));

    // Without the recursive flag a folder with contents is refused and stays whole.
    EXPECT_THROW(NFile(tmp / "a").Remove(false), QorFileException);
    NFile(tmp / "a").Remove(true);
    EXPECT_FALSE(NFile(tmp / "a").Exists());
    EXPECT_THROW(NFile(tmp / "a").Remove(false), QorFileNotFoundException);
    // An empty path must do nothing; an exception here would fail the test.
    NFile().Remove(true);
}

TEST_F(NFileTest, PermissionsAndTimes)
{
    const std::string file = tmp / "p";
    writeFile(file, "x");
    NFile handle(file);
    EXPECT_TRUE(handle.SetPermisions(0604));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_FALSE(NFile(tmp / "missing").SetPermisions(0600));

    handle.SetLastModified(NTimestamp(1394010423000000LL));
    EXPECT_EQ(handle.GetLastModified().EpochMicroseconds(), 1394010423000000LL);
    // Sub-second times come back to the microsecond.
    const struct timespec times[2] = {{1394010423, 123456789}, {1394010423, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // The 123456789 nanoseconds are cut to 123456 microseconds; rounding would give 123457.
    EXPECT_EQ(handle.GetLastModified().EpochMicroseconds(), 1394010423123456LL);
    // The file holds one byte, so this makes it longer.
    handle.SetSize(3);
    EXPECT_EQ(handle.GetSize(), 3u);
    // Setting the size of a missing file neither throws nor creates it.
    NFile(tmp / "missing").SetSize(3);
    EXPECT_FALSE(NFile(tmp / "missing").Exists());
}

TEST_F(NFileTest, PathForms)
{
    // The three leading bytes are the UTF-8 byte order mark. The stored path drops them, and
    // PathBOM puts them back in front.
    NFile file(std::string("\xEF\xBB\xBF/tmp/caf\xC3\xA9.tif"));
    EXPECT_EQ(std::as_const(file).Path().Encoding(), 4);
    EXPECT_EQ(std::as_const(file).Path().Data(4), "/tmp/caf\xC3\xA9.tif");
    EXPECT_EQ(file.PathBOM(), "\xEF\xBB\xBF/tmp/caf\xC3\xA9.tif");
    NFile other("/tmp/other");
    file.Swap(other);
    EXPECT_EQ(std::as_const(file).Path().Data(4), "/tmp/other");
}

namespace {

// Takes the place of the mode call with an error that does not mean "modes are not kept here".
int failedModes(int, unsigned)
{
    errno = EIO;
    return -1;
}

} // namespace

// A name is taken without replacing what has it on every volume: by the rename's own flag, by
// a second link, or by an exclusive placeholder that the file is renamed over.
TEST_F(NFileTest, RenameNoReplaceOnVolumesWithoutItsFlagOrLinks)
{
    // The two pointers are global to the program, so their old values are kept and put back for
    // later tests.
    const auto previousRename = _gRenameAt2;
    const auto previousLink = _gLink;
    struct Case
    {
        const char* name;
        int (*rename)(int, const char*, int, const char*, unsigned);
        int (*link)(const char*, const char*);
    };
    // From row to row one more way of renaming is taken away: first the rename's flag, then links
    // as well, which leaves the placeholder.
    const Case cases[] = {
        {"flag", previousRename, previousLink},
        {"link", fat_volume::renameNoFlags, previousLink},
        {"placeholder", fat_volume::renameNoFlags, fat_volume::noLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _gRenameAt2 = c.rename;
        _gLink = c.link;
        const std::string where = tmp / c.name;
        ASSERT_EQ(::mkdir(where.c_str(), 0755), 0);
        writeFile(where + "/new", "NEW");
        writeFile(where + "/taken", "TAKEN");
        // The result is the error number itself, with 0 for success. The refused file stays under
        // its old name, as the next rename relies on it.
        EXPECT_EQ(NFile::RenameNoReplace(where + "/new", where + "/taken"), EEXIST);
        EXPECT_EQ(readFile(where + "/taken"), "TAKEN");
        EXPECT_EQ(NFile::RenameNoReplace(where + "/new", where + "/free"), 0);
        EXPECT_EQ(readFile(where + "/free"), "NEW");
        EXPECT_FALSE(NFile(where + "/new").Exists());
        // A folder too, where links never reach.
        ASSERT_EQ(::mkdir((where + "/folder").c_str(), 0755), 0);
        writeFile(where + "/folder/inside", "IN");
        // A plain rename of a folder over a regular file would report ENOTDIR. The taken name must
        // be reported as EEXIST whatever kind of thing is being moved.
        EXPECT_EQ(NFile::RenameNoReplace(where + "/folder", where + "/taken"), EEXIST);
        EXPECT_EQ(NFile::RenameNoReplace(where + "/folder", where + "/moved"), 0);
        EXPECT_EQ(readFile(where + "/moved/inside"), "IN");
        EXPECT_EQ(NFile::RenameNoReplace(where + "/missing", where + "/other"), ENOENT);
        // In the placeholder case the new name is claimed before the rename, so a failed rename
        // has to clear it away again.
        EXPECT_FALSE(NFile(where + "/other").Exists());
    }
    _gRenameAt2 = previousRename;
    _gLink = previousLink;
}

// A volume that keeps no modes refuses the copy's mode: the copy stands; any other failure of
// the mode still fails the copy.
TEST_F(NFileTest, CopyToAVolumeThatRefusesModes)
{
    const auto previous = _gFchmod;
    writeFile(tmp / "a.txt", "alpha");
    _gFchmod = fat_volume::noMode;
    NFile(tmp / "a.txt").CopyTo(tmp / "b.txt");
    EXPECT_EQ(readFile(tmp / "b.txt"), "alpha");
    _gFchmod = failedModes;
    // The error here is EIO, so it must not be swallowed like the refusal above.
    EXPECT_THROW(NFile(tmp / "a.txt").CopyTo(tmp / "c.txt"), NException);
    _gFchmod = previous;
}

// A local folder keeps rewritten bytes of an open file; a FAT volume mounted through fusefat
// loses them (skipped where none can be mounted). The check leaves no file behind either way.
TEST_F(NFileTest, KeepsRewritesTellsVolumesThatLoseRewrittenBytes)
{
    EXPECT_TRUE(NFile::KeepsRewrites(tmp.path));
    EXPECT_FALSE(NFile(tmp / "rewrite.check").Exists());
    const std::string mount = tmp / "fat";
    fat_volume::Mount volume(tmp / "fat.img", mount);
    if (!volume.mounted)
        GTEST_SKIP() << "no FAT volume can be mounted here";
    EXPECT_FALSE(NFile::KeepsRewrites(mount, "probe.chk"));
    std::vector<std::string> names;
    NFile(mount).List(names);
    // Listing the whole volume catches a leftover under any name, not just the one passed in.
    EXPECT_EQ(names, std::vector<std::string>());
}
