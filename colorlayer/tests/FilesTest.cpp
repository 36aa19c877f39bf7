// FilesTest.cpp (qorOlderLayer tests)
// Whole files of byte blocks, data containers and curve maps.

#include "CArbitraryMap.h"
#include "CDataContainer.h"
#include "UAMapDataFork.h"
#include "UDataContainer.h"
#include "UDataFork.h"
#include "UFileSave.h"

#include "CountingController.h"

#include "NFileStream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Saves and loads byte blocks, containers and curve maps through real files, each test in a
// temporary folder of its own, and compares the bytes on disk. Write failures are forced by
// pointing the static UFileSave::sWrite at failingWrite; TearDown puts the real function back,
// since the change would otherwise reach later tests. Counting the folder's entries after a save
// shows whether an extra file was left beside the target.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file is closed before the caller reads it.
void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

int failingWrite(NFileStream&, char*, int)
{
    return 0;
}

// Hidden files count too because of -A, so a leftover with a leading dot would be noticed. A pipe
// that can't be opened or read gives 0.
size_t entries(const std::string& folder)
{
    size_t count = 0;
    std::string command = "ls -A '" + folder + "' | wc -l";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        if (fscanf(pipe, "%zu", &count) != 1)
            count = 0;
        pclose(pipe);
    }
    return count;
}

const unsigned int kFileTag = 0x54455354;

} // namespace

class FilesTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a literal.
        char pattern[] = "/tmp/olderLayerFiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        UFileSave::sWrite = mRealWrite;
        // One test takes write permission away from the folder; without this, rm could not remove
        // the files in it.
        chmod(folder.c_str(), 0700);
        std::system(("rm -rf '" + folder + "'").c_str());
        OlderLayerTest::TearDown();
    }
    std::string file(const char* name) const { return folder + "/" + name; }

    std::string folder;

private:
    // Read when the fixture is constructed, before a test body can replace the pointer.
    int (*mRealWrite)(NFileStream&, char*, int) = UFileSave::sWrite;
};

TEST_F(FilesTest, DataForkReplacesOrOverwritesToTheNewEnd)
{
    const std::string path = file("fork");
    writeAll(path, "a much longer old content");
    char data[] = "new";
    // Three bytes go over 25 old ones, so a tail left behind would show in the comparison.
    ASSERT_EQ(UDataFork::SaveToFile(data, 3, path, 0, 0, 0), 0);
    EXPECT_EQ(readAll(path), "new");
    // The last argument 1 selects the other replace mode; the file must still shrink from three
    // bytes to two.
    ASSERT_EQ(UDataFork::SaveToFile(data, 2, path, 0, 0, 1), 0);
    EXPECT_EQ(readAll(path), "ne");
    ASSERT_EQ(UDataFork::SaveToFile(data, 3, file("made"), 0, 0, 0), 0);
    EXPECT_EQ(readAll(file("made")), "new");

    long size = -1;
    ASSERT_EQ(UDataFork::GetEOFFile(&size, path), 0);
    EXPECT_EQ(size, 2);
    char back[8] = {0};
    // Asking for 8 bytes of a 2-byte file succeeds, and the zeros already in the buffer end the
    // string.
    ASSERT_EQ(UDataFork::LoadFromFile(back, 8, path), 0);
    EXPECT_STREQ(back, "ne");

    UFileSave::sWrite = failingWrite;
    EXPECT_EQ(UDataFork::SaveToFile(data, 3, path, 0, 0, 0), -1);
}

// A negative size is an error for either replace mode: the old file stays byte for byte and
// no file appears where there was none.
TEST_F(FilesTest, DataForkRefusesANegativeSize)
{
    const std::string path = file("fork");
    char data[] = "new";
    for (unsigned char replace : {0, 1}) {
        SCOPED_TRACE(int(replace));
        writeAll(path, "old content");
        EXPECT_EQ(UDataFork::SaveToFile(data, -1, path, 0, 0, replace), -1);
        EXPECT_EQ(readAll(path), "old content");
        EXPECT_EQ(UDataFork::SaveToFile(data, -1, file("absent"), 0, 0, replace), -1);
        EXPECT_FALSE(std::ifstream(file("absent")).good());
    }
}

TEST_F(FilesTest, MissingFilesGiveMinusOne)
{
    const std::string missing = file("missing");
    // 77 is a marker: a failed size query must leave the caller's variable alone.
    long size = 77;
    char data[4];
    CDataContainer container(&controller);
    CArbitraryMap map(&controller);
    EXPECT_EQ(UDataFork::GetEOFFile(&size, missing), -1);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(UDataFork::LoadFromFile(data, 4, missing), -1);
    EXPECT_EQ(UDataContainer::LoadFromFile(&container, missing), -1);
    EXPECT_EQ(UAMapDataFork::LoadFromFile(&map, missing), -1);
    EXPECT_EQ(UAMapDataFork::LoadFromFile(&map, 0, missing), -1);
}

TEST_F(FilesTest, ContainerFilesRoundTripAndFailedSavesKeepTheOldFile)
{
    const std::string path = file("container");
    CDataContainer container(&controller);
    container.AddItem(kFileTag, 1, "name", const_cast<char*>("value"), 5, nullptr);
    ASSERT_EQ(UDataContainer::SaveToFile(&container, path, 0, 0), 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, container.GetStreamSize());

    CDataContainer loaded(&controller);
    ASSERT_EQ(UDataContainer::LoadFromFile(&loaded, path), 0);
    EXPECT_TRUE(loaded == container);

    const std::string before = readAll(path);
    // The container now differs from its file, so a save that got partly through would change the
    // bytes compared below.
    container.AddItem(kFileTag, 2, "more", const_cast<char*>("data"), 4, nullptr);
    UFileSave::sWrite = failingWrite;
    EXPECT_EQ(UDataContainer::SaveToFile(&container, path, 0, 0), -1);
    EXPECT_EQ(readAll(path), before);
    // The one entry is the container file itself; this must be counted before the next file is
    // written.
    EXPECT_EQ(entries(folder), 1u);

    writeAll(file("empty"), "");
    // An empty file is no error, and the item loaded earlier stays in the container.
    EXPECT_EQ(UDataContainer::LoadFromFile(&loaded, file("empty")), 0);
    EXPECT_TRUE(loaded.CountItems() == 1);
}

TEST_F(FilesTest, RelativePathsSaveInTheCurrentFolder)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    CArbitraryMap map(&controller, 1L);
    // The result is kept and checked only after the old folder is restored, because the current
    // folder belongs to the whole process.
    const short result = UAMapDataFork::SaveToFile(&map, "relative", 0, 0);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readAll(file("relative")).size(), 256u);
    EXPECT_EQ(entries(folder), 1u);
}

TEST_F(FilesTest, ReadOnlyFolderKeepsTheOldFile)
{
    // Root is not held back by permission bits, so the save would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string path = file("container");
    writeAll(path, "old bytes");
    // The folder can be read and entered, but no entry can be created, renamed or removed in it.
    chmod(folder.c_str(), 0500);
    CDataContainer container(&controller);
    container.AddItem(kFileTag, 1, "", const_cast<char*>("v"), 1, nullptr);
    EXPECT_EQ(UDataContainer::SaveToFile(&container, path, 0, 0), -1);
    EXPECT_EQ(readAll(path), "old bytes");
    handler.reports.clear();
}

TEST_F(FilesTest, CurveFiles)
{
    const std::string path = file("curves");
    CArbitraryMap map(&controller, 2L);
    map.Reset(1, 0, 31);
    ASSERT_EQ(UAMapDataFork::SaveToFile(&map, path, 0, 0), 0);
    EXPECT_EQ(readAll(path).size(), 512u);
    CArbitraryMap loaded(&controller);
    ASSERT_EQ(UAMapDataFork::LoadFromFile(&loaded, path), 0);
    EXPECT_TRUE(loaded == map);

    // 600 bytes hold two whole curves of 256; the remaining 88 bytes do not make a third.
    writeAll(file("600"), std::string(600, '\x07'));
    CArbitraryMap two(&controller);
    ASSERT_EQ(UAMapDataFork::LoadFromFile(&two, file("600")), 0);
    EXPECT_EQ(two.CountCurves(), 2);
    writeAll(file("0"), "");
    CArbitraryMap none(&controller);
    EXPECT_EQ(UAMapDataFork::LoadFromFile(&none, file("0")), 0);
    EXPECT_EQ(none.CountCurves(), 0);

    ASSERT_EQ(UAMapDataFork::SaveToFile(&map, 1, file("one"), 0, 0), 0);
    // A single saved curve equals bytes 256 to 511 of the full file, so curves lie one after
    // another with no header.
    EXPECT_EQ(readAll(file("one")), readAll(path).substr(256));
    EXPECT_EQ(UAMapDataFork::SaveToFile(&map, 4, file("one"), 0, 0), -108);
    CArbitraryMap single(&controller);
    ASSERT_EQ(UAMapDataFork::LoadFromFile(&single, 0, file("one")), 0);
    // The curve pointer is used only between Lock and Unlock.
    single.Lock();
    EXPECT_EQ(single.GetCurve(0)[255], 32);
    single.Unlock();

    const std::string before = readAll(path);
    UFileSave::sWrite = failingWrite;
    // The map being saved holds other bytes than the file, so an unchanged file proves that
    // nothing was replaced.
    EXPECT_EQ(UAMapDataFork::SaveToFile(&two, path, 0, 0), -1);
    EXPECT_EQ(readAll(path), before);
}
