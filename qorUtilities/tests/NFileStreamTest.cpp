// NFileStreamTest.cpp (qorUtilities tests)

#include "NFileStream.h"

#include "NFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

using namespace services_test;

namespace {

// Exercises a file stream on real files in a scratch folder: a test writes a file, opens it in
// some mode, moves through it, closes it and reads the file back to compare bytes. One stream
// object carries the open file and its position between calls, so the expected value of a read or
// seek depends on the calls before it. Failed opens and use without an open file are expected to
// give plain return values, not exceptions.
class NFileStreamTest : public ServicesTest
{
protected:
    // The letters repeat every 26 bytes, so a byte shows its offset: offset 520 is 20 * 26 and
    // holds 'a', offset 996 holds 'i'.
    std::string thousand()
    {
        std::string bytes;
        for (int i = 0; i < 1000; ++i)
            bytes += static_cast<char>('a' + i % 26);
        return bytes;
    }
};

}   // namespace

TEST_F(NFileStreamTest, WriteModeKeepsTheLength)
{
    const std::string path = tmp / "hundred.bin";
    writeFile(path, std::string(100, '.'));
    NFileStream stream;
    // Opening for writing must not truncate: the ten digits replace the first ten dots and the
    // other 90 stay.
    ASSERT_EQ(stream.Open(NFile(path), NFileStream::kWrite), 0);
    char bytes[] = "0123456789";
    EXPECT_EQ(stream.Write(bytes, 10), 10);
    stream.Close();
    EXPECT_EQ(readFile(path), "0123456789" + std::string(90, '.'));
}

TEST_F(NFileStreamTest, ModesCreateAppendAndPosition)
{
    const std::string path = tmp / "new.bin";
    NFileStream stream;
    ASSERT_EQ(stream.Open(NFile(path), NFileStream::kReadWrite), 0);
    char head[] = "head";
    EXPECT_EQ(stream.Write(head, 4), 4);
    stream.Close();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Just the owner's read and write bits are compared, because the umask may clear others.
    EXPECT_EQ(st.st_mode & 0600, 0600u);

    ASSERT_EQ(stream.Open(NFile(path), NFileStream::kAppend), 0);
    // The seek reports 0, yet the next write still lands at the end: an append stream ignores the
    // position when it writes.
    EXPECT_EQ(stream.SeekPos(0), 0);
    char tail[] = "tail";
    EXPECT_EQ(stream.Write(tail, 4), 4);
    stream.Close();
    EXPECT_EQ(readFile(path), "headtail");

    ASSERT_EQ(stream.Open(NFile(path), NFileStream::kAtEnd), 0);
    // A seek of 0 from the current position reads the position without moving it. It is 8 here,
    // the length of "headtail", so this mode starts at the end.
    EXPECT_EQ(stream.SeekOff(0, NFileStream::kCurrent), 8);
    char more[] = "!";
    EXPECT_EQ(stream.Write(more, 1), 1);
    stream.Close();
    EXPECT_EQ(readFile(path), "headtail!");
}

TEST_F(NFileStreamTest, ReadSeekAndEnd)
{
    const std::string path = tmp / "thousand.bin";
    const std::string bytes = thousand();
    writeFile(path, bytes);
    NFileStream stream;
    ASSERT_EQ(stream.Open(NFile(path), NFileStream::kBinaryRead), 0);
    char buffer[2000];
    EXPECT_EQ(stream.Read(buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), bytes.substr(0, 10));
    // Asking for the length must leave the position alone: the next read continues at offset 10.
    EXPECT_EQ(stream.GetEof(), 1000);
    EXPECT_EQ(stream.Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), bytes.substr(10, 5));
    // 1000 - 4 = 996, so a read of 100 bytes is cut short to 4 and the one after it returns 0 at
    // the end of the file.
    EXPECT_EQ(stream.SeekOff(-4, NFileStream::kEnd), 996);
    EXPECT_EQ(stream.Read(buffer, 100), 4);
    EXPECT_EQ(std::string(buffer, 4), bytes.substr(996));
    EXPECT_EQ(stream.Read(buffer, 100), 0);
    EXPECT_EQ(stream.SeekPos(500), 500);
    EXPECT_EQ(stream.SeekOff(20, NFileStream::kCurrent), 520);
    EXPECT_EQ(stream.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], bytes[520]);
    // A read-only stream refuses to write.
    EXPECT_EQ(stream.Write(buffer, 1), 0);
}

TEST_F(NFileStreamTest, FailuresAndClosedStreams)
{
    NFileStream stream;
    char buffer[8] = {};
    // A failed open returns -1 and leaves the stream closed. From then on reads, writes, seeks and
    // the length give 0.
    EXPECT_EQ(stream.Open(NFile(tmp / "missing"), NFileStream::kRead), -1);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(stream.Write(buffer, 8), 0);
    EXPECT_EQ(stream.GetEof(), 0);
    EXPECT_EQ(stream.SeekPos(3), 0);
    stream.Close();
    // Closing twice, or closing a stream that never opened, must do no harm.
    stream.Close();
    EXPECT_EQ(stream.Open(NFile(tmp / "no/such/folder"), NFileStream::kWrite), -1);
    // Opening for writing creates a file but not the folders above it.
    EXPECT_FALSE(NFile(tmp / "no").Exists());
}

TEST_F(NFileStreamTest, OpenOnAnOpenStreamClosesItFirst)
{
    writeFile(tmp / "a", "AAAA");
    writeFile(tmp / "b", "BB");
    NFileStream stream;
    ASSERT_EQ(stream.Open(NFile(tmp / "a"), NFileStream::kRead), 0);
    // There is no Close between the two opens. Reading "BB" shows that the second file took over,
    // from its start.
    ASSERT_EQ(stream.Open(NFile(tmp / "b"), NFileStream::kRead), 0);
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "BB");
    {
        // This stream is left to its destructor, and the byte must be in the file once the scope
        // ends.
        NFileStream scoped;
        ASSERT_EQ(scoped.Open(NFile(tmp / "c"), NFileStream::kWrite), 0);
        char c[] = "c";
        scoped.Write(c, 1);
    }
    EXPECT_EQ(readFile(tmp / "c"), "c");
}
