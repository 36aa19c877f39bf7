// NZipProbeTest.cpp (qorUtilities tests)
// The zip classes against archives of other writers, hostile and damaged archives, odd
// source files and failing targets. Each case prints one "PROBE" line with its figures.

#include "NFile.h"
#include "NUnzipFile.h"
#include "NZipFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zip_probe {

using services_test::readFile;
using services_test::writeFile;

// These three bytes are the UTF-8 byte order mark. The names that Content() lists carry it in
// front, so tests either cut it off with substr(kMarker.size()) or put it before each name they
// expect. The names passed to ExtractOne are mostly given without it.
const std::string kMarker = "\xEF\xBB\xBF";
const size_t kMiB = size_t(1) << 20;

// A block of 4093 pseudo-random bytes from the seed, repeated.
std::string bytesOf(size_t size, unsigned int seed)
{
    // The same seed must give the same bytes here and in data() of the Python script, because
    // tests compare extracted files with bytesOf(size, seed) instead of keeping a copy. Change the
    // 4093, the multiplier, the increment or the shift only in both places. As 4093 is odd, the
    // pattern does not line up with power-of-two buffers, so a block copied to the wrong place
    // shows up.
    std::string block(4093, '\0');
    unsigned int state = seed;
    for (char& c : block) {
        // Unsigned overflow wraps at 32 bits, which is what the script's mask with 0xffffffff does
        // by hand. The byte is taken from the top of the state because the low bits of such a
        // generator repeat after few steps.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    std::string bytes;
    // The loop adds whole blocks and can pass the wanted size by nearly one block before resize()
    // cuts it back, hence the extra room. For size 0 the loop does not run and the result is
    // empty. A shorter result is always a prefix of a longer one with the same seed, which the
    // tests use to find an entry's content.
    bytes.reserve(size + block.size());
    while (bytes.size() < size)
        bytes += block;
    bytes.resize(size);
    return bytes;
}

void removeAll(const std::string& path)
{
    // The overload with an error code does not throw, so a path that is not there yet, as in the
    // first round of a loop, is no error. Other failures are dropped as well.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool exists(const std::string& path)
{
    // lstat looks at the link itself and not at its target, so a dangling link counts as existing.
    // A plain stat would miss such a leftover.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int run(const std::string& command)
{
    // std::system answers a wait status, not the exit code. A command killed by a signal gives -1
    // here, so it can never pass for the 0 that callers compare with.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void probe(const std::string& line)
{
    // std::endl flushes, so the figures printed so far are still shown when a later step ends the
    // process.
    std::cout << "PROBE " << line << std::endl;
}

// Python helpers: "make" writes an archive from a list of (name, size, seed, method, zip64)
// given as JSON; "patch" rewrites fields of an entry's local or central header.
const char* kPython = R"PY(
import json, struct, sys, zipfile
def data(size, seed):
    out = bytearray(4093); s = seed
    for i in range(4093):
        s = (s * 1103515245 + 12345) & 0xffffffff
        out[i] = s >> 24
    return (bytes(out) * (size // 4093 + 1))[:size]
mode = sys.argv[1]
if mode == 'make':
    entries = json.loads(sys.argv[3])
    with zipfile.ZipFile(sys.argv[2], 'w') as z:
        for name, size, seed, method, z64 in entries:
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_DEFLATED if method else zipfile.ZIP_STORED
            with z.open(info, 'w', force_zip64=bool(z64)) as f:
                f.write(data(size, seed))
elif mode == 'patch':
    # patch ARCHIVE INDEX WHERE(local|central) FIELD(crc|csize|usize) DELTA
    path, index, where, field, delta = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6])
    z = zipfile.ZipFile(path); info = z.infolist()[index]; z.close()
    raw = bytearray(open(path, 'rb').read())
    if where == 'local':
        at = info.header_offset; base = {'crc': 14, 'csize': 18, 'usize': 22}[field]
        assert raw[at:at+4] == b'PK\x03\x04'
    else:
        at = -1
        for _ in range(index + 1):
            at = raw.index(b'PK\x01\x02', at + 1)
        base = {'crc': 16, 'csize': 20, 'usize': 24}[field]
    value = struct.unpack_from('<I', raw, at + base)[0]
    struct.pack_into('<I', raw, at + base, (value + delta) & 0xffffffff)
    open(path, 'wb').write(bytes(raw))
)PY";

// Adds delta to a 32-bit field of the first entry's local header (offset 0) or of the first
// central header: crc, csize or usize.
std::string patched(std::string raw, bool local, const std::string& field, long delta)
{
    // The raw archive must begin with a local header and contain a central one. Only the first
    // entry can be changed this way, so tests put the entry they want to falsify first in the
    // archive.
    const size_t at = local ? 0 : raw.find("PK\x01\x02");
    // A central header has one more two-byte field ahead of these, so each offset is two higher
    // than in a local header: crc 14 or 16, csize 18 or 20, usize 22 or 24. The table in the
    // Python script holds the same numbers.
    const size_t base = (field == "crc" ? 14 : field == "csize" ? 18 : 22) + (local ? 0 : 2);
    uint32_t value = 0;
    // Zip fields are little-endian, so reading starts at the highest byte, at + base + 3, and
    // shifts it up as the lower ones follow.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(raw[at + base + i]);
    // A negative delta works through unsigned wrap-around: -1 becomes 0xffffffff, and 5242881 plus
    // that is 5242880 in 32 bits.
    value += static_cast<uint32_t>(delta);
    for (int i = 0; i < 4; ++i)
        raw[at + base + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return raw;
}

class NZipProbeTest : public services_test::ServicesTest
{
protected:
    // The script is written anew into the temporary folder of each test, where python() expects
    // it. It has to follow the base class's SetUp, which runs first.
    void SetUp() override
    {
        ServicesTest::SetUp();
        writeFile(tmp / "probe.py", kPython);
    }
    // Reports that a test has not cleared are printed with the test's name and then dropped before
    // the base class finishes. A test that cares about reports must therefore compare
    // handler.reports itself, and one that clears them after checking prints nothing here.
    void TearDown() override
    {
        if (!handler.reports.empty())
            probe(std::string(testing::UnitTest::GetInstance()->current_test_info()->name())
                  + " reports=" + std::to_string(handler.reports.size()));
        handler.reports.clear();
        ServicesTest::TearDown();
    }

    // Entries: name, size, seed, deflated, zip64.
    struct Entry
    {
        std::string name;
        size_t size;
        // The seed stands for the content: bytesOf(size, seed) gives the expected bytes again.
        // Different seeds within one archive make entries that were mixed up visible.
        unsigned int seed;
        bool deflated;
        // Forces zip64 fields into the headers even for a small entry, so that form can be tested
        // without gigabytes of data.
        bool zip64;
    };
    // Builds a JSON list from the entries and hands it to the script as one shell argument.
    // ASSERT_EQ needs a void function and returns from this helper only, so the calling test
    // carries on after a failure here.
    void python(const std::string& path, const std::vector<Entry>& entries)
    {
        std::string json = "[";
        for (const Entry& e : entries) {
            if (json.size() > 1)
                json += ",";
            std::string name;
            // Quotes and backslashes are escaped for JSON; other bytes go through as they are, so
            // names must be valid UTF-8 without control characters. The whole list stands between
            // single quotes in the shell command, so a name must not contain a single quote
            // either.
            for (char c : e.name)
                name += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
            json += "[\"" + name + "\"," + std::to_string(e.size) + "," + std::to_string(e.seed)
                    + "," + (e.deflated ? "1" : "0") + "," + (e.zip64 ? "1" : "0") + "]";
        }
        json += "]";
        // The slash binds tighter than the plus, so tmp / "probe.py" is joined to a path first and
        // the pieces of the command are added around it.
        ASSERT_EQ(run("python3 '" + tmp / "probe.py" + "' make '" + path + "' '" + json + "'"),
                  0);
    }
    void patch(const std::string& path, int index, const char* where, const char* field,
               long delta)
    {
        ASSERT_EQ(run("python3 '" + tmp / "probe.py" + "' patch '" + path + "' "
                      + std::to_string(index) + " " + where + " " + field + " "
                      + std::to_string(delta)),
                  0);
    }
    // Two independent readers must both agree: unzip's own test, and Python's testzip, which reads
    // every entry and answers None when all checksums hold. "is not None" is then False, which
    // exits with 0; the name of a bad entry gives 1, and an archive Python cannot open ends with
    // an error code too.
    bool toolsAccept(const std::string& path)
    {
        return run("unzip -tqq '" + path + "' > /dev/null 2>&1") == 0
               && run("python3 -c \"import sys,zipfile; sys.exit(zipfile.ZipFile(sys.argv[1])"
                      ".testzip() is not None)\" '" + path + "' > /dev/null 2>&1") == 0;
    }
};

// minizip's own writer through its stdio file functions, 16 KiB at a time.
void reference(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
               int level, bool append)
{
    // Appending keeps the entries already in the file and writes the new ones where the old
    // central directory stood; creating starts from nothing. The tests choose the same mode for
    // NZipFile through its third constructor argument.
    zipFile archive = zipOpen64(path.c_str(), append ? APPEND_STATUS_ADDINZIP
                                                     : APPEND_STATUS_CREATE);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        struct stat st;
        ASSERT_EQ(::stat(entry.second.c_str(), &st), 0);
        // The entry's time is the source file's modification time in local time. It is stored in
        // the headers, so NZipFile has to arrive at the same fields or the archives differ. The
        // month stays counted from 0, as minizip expects, while the year is made a full one.
        struct tm local = {};
        localtime_r(&st.st_mtime, &local);
        zip_fileinfo info = {};
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        // These settings decide the bytes of the headers and of the deflate stream, so they are
        // what NZipFile's output is held to: no extra fields, no comment, no password, no zip64,
        // and raw deflate without a zlib header, which is what the negative window size asks for.
        // Level 0 switches to plain storing and not to deflate without compression.
        ASSERT_EQ(zipOpenNewFileInZip3_64(archive, entry.first.c_str(), &info, nullptr, 0,
                                          nullptr, 0, nullptr, level != 0 ? Z_DEFLATED : 0,
                                          level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                          0, 0),
                  ZIP_OK);
        // The content is read to its end and not by st_size, since a file such as /proc/version
        // has a size of 0 for stat but still holds text. An empty file skips the loop and becomes
        // an entry of no bytes.
        const std::string bytes = readFile(entry.second);
        for (size_t at = 0; at < bytes.size(); at += 16384) {
            const size_t size = std::min<size_t>(16384, bytes.size() - at);
            ASSERT_EQ(zipWriteInFileInZip(archive, bytes.data() + at,
                                          static_cast<unsigned>(size)),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(archive), ZIP_OK);
    }
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

// Files at the block and chunk edges, empty, sparse and a file whose size stat does not know,
// stored and deflated, new and appended: the archive is minizip's own, byte for byte.
TEST_F(NZipProbeTest, WriterEdgesAreMinizipsByteForByte)
{
    // One byte below, exactly at and one byte above 256 KiB, 1 MiB and 4 MiB, where a loop that
    // reads in pieces would lose or repeat a byte. The last size does not end on a round border.
    const size_t sizes[] = {0, 1, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, kMiB - 1, kMiB,
                            kMiB + 1, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 5 * kMiB + 3};
    std::vector<std::pair<std::string, std::string>> files;
    unsigned int seed = 1;
    for (size_t size : sizes) {
        const std::string name = "f" + std::to_string(size) + ".bin";
        writeFile(tmp / name, bytesOf(size, seed++));
        files.emplace_back(name, tmp / name);
    }
    {
        // ftruncate makes a file of 6 MiB and 11 bytes without any data, and one byte is written
        // at 5 MiB. All else is a hole that must be packed as zeros, including the stretch after
        // the last written byte.
        const int fd = ::open((tmp / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 6 * kMiB + 11), 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, 5 * kMiB), 1);
        ::close(fd);
        files.emplace_back("sparse.bin", tmp / "sparse.bin");
    }
    files.emplace_back("version", "/proc/version");
    // The first seven files, up to the one of exactly 1 MiB, go into a new archive. The larger
    // ones, the sparse file and /proc/version are added after it has been closed and opened again.
    const size_t firstPart = 7;
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        const std::string ours = tmp / ("ours" + std::to_string(level) + ".zip");
        const std::string theirs = tmp / ("ref" + std::to_string(level) + ".zip");
        std::vector<std::pair<std::string, std::string>> head(files.begin(),
                                                              files.begin() + firstPart);
        std::vector<std::pair<std::string, std::string>> tail(files.begin() + firstPart,
                                                              files.end());
        {
            // The block matters: the archive is completed when the writer is destroyed, and that
            // must happen before the next writer opens the file or readFile looks at it.
            NZipFile zip(ours, "", false);
            for (const auto& f : head)
                EXPECT_EQ(zip.Add(f.second, level), 0) << f.first;
        }
        {
            NZipFile zip(ours, "", true);
            for (const auto& f : tail)
                EXPECT_EQ(zip.Add(f.second, level), 0) << f.first;
        }
        // The reference is built in the same two steps, new and then appended, so both archives
        // went through the same rewriting of the central directory.
        reference(theirs, head, level, false);
        reference(theirs, tail, level, true);
        const std::string a = readFile(ours);
        const std::string b = readFile(theirs);
        // Finds the first differing byte for the printed line. With archives of many megabytes
        // this offset is the quickest hint whether a header, the content or the directory is
        // wrong.
        size_t first = 0;
        while (first < std::min(a.size(), b.size()) && a[first] == b[first])
            ++first;
        probe("writer level=" + std::to_string(level) + " size=" + std::to_string(a.size())
              + " reference=" + std::to_string(b.size()) + " firstDiff="
              + (a == b ? std::string("none") : std::to_string(first)));
        // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both archives
        // in full on a failure. Other large contents are compared the same way.
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(toolsAccept(ours));
    }
}

// Sources with symbolic links (to a file, to a folder, dangling) and a file that grows while
// it is packed: whatever the writer answers, the archive it leaves is sound.
TEST_F(NZipProbeTest, WriterOddSources)
{
    NFile(tmp / "src/d/sub").CreateFolders();
    writeFile(tmp / "src/d/a.txt", "a");
    writeFile(tmp / "src/d/sub/b.txt", "b");
    ASSERT_EQ(::symlink((tmp / "src/d/a.txt").c_str(), (tmp / "src/d/tofile").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "src/d/sub").c_str(), (tmp / "src/d/todir").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "src/nowhere").c_str(), (tmp / "src/d/dangling").c_str()), 0);
    const std::string path = tmp / "links.zip";
    int result = 0;
    {
        NZipFile zip(path, "", false);
        // The slash at the end says that a folder is meant; without it the path is taken as a file
        // and the addition fails, as AppendToOtherArchives checks. The answer is only printed
        // here, since this folder also holds a dangling link. What must hold is that the archive
        // is sound.
        result = zip.Add(tmp / "src/d/", 0);
    }
    NUnzipFile unzip(path, "");
    std::vector<std::string> names;
    unzip.Content(names);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names)
        list += " " + n.substr(kMarker.size());
    probe("symlinks result=" + std::to_string(result) + " entries=" + list);
    EXPECT_TRUE(toolsAccept(path));

    // A file that grows while it is read.
    const std::string growing = tmp / "grow.bin";
    writeFile(growing, bytesOf(16 * kMiB, 3));
    // The thread appends up to 32 MiB to the 16 MiB file while Add reads it. How much of that Add
    // sees depends on timing, so the test accepts a failure or a sound archive and nothing else.
    // The thread uses the path by reference, and it must be joined before its object goes away, or
    // the program is terminated.
    std::thread writer([&] {
        const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
        const std::string more = bytesOf(kMiB, 4);
        for (int i = 0; i < 32; ++i)
            (void)::write(fd, more.data(), more.size());
        ::close(fd);
    });
    int grown = 0;
    {
        NZipFile zip(tmp / "grow.zip", "", false);
        grown = zip.Add(growing, 0);
    }
    writer.join();
    const bool sound = toolsAccept(tmp / "grow.zip");
    probe("growing result=" + std::to_string(grown) + " sound=" + std::to_string(sound));
    EXPECT_TRUE(grown != 0 || sound);
}

// Archives of other writers at the edges of the kernel copy: every entry extracts to the bytes
// it holds, and stored and deflated entries, zip64 headers and data descriptors all agree.
TEST_F(NZipProbeTest, ReaderEdgesOfOtherWriters)
{
    // The sizes lie around 4 MiB, and 9 MiB and 7 bytes needs more than two pieces of that length.
    // Zero and one byte cover the other end.
    const size_t sizes[] = {0, 1, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 9 * kMiB + 7};
    std::vector<Entry> entries;
    unsigned int seed = 10;
    // Two header forms, two methods and six sizes make 24 entries with seeds 10 to 33. The name
    // tells the case: "zd/4194305" is a deflated zip64 entry of 4 MiB and one byte.
    for (bool zip64 : {false, true})
        for (bool deflated : {false, true})
            for (size_t size : sizes)
                entries.push_back({std::string(zip64 ? "z" : "p") + (deflated ? "d" : "s") + "/"
                                       + std::to_string(size),
                                   size, seed++, deflated, zip64});
    const std::string path = tmp / "edges.zip";
    python(path, entries);
    NUnzipFile unzip(path, "");
    EXPECT_EQ(unzip.Extract(tmp / "all", true), 0);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const std::string want = bytesOf(e.size, e.seed);
        EXPECT_TRUE(readFile(tmp / ("all/" + e.name)) == want);
        // The same reader has just unpacked the whole archive, so each search has to work from
        // wherever the call before it left off.
        EXPECT_EQ(unzip.ExtractOne(e.name, tmp / "one", true, false), 0);
        EXPECT_TRUE(readFile(tmp / ("one/" + e.name)) == want);
    }

    // zip reading a pipe writes a data descriptor and zero sizes in the local header.
    const std::string big = bytesOf(5 * kMiB + 1, 99);
    writeFile(tmp / "piped.bin", big);
    // The option -fd asks for data descriptors. If that command fails, the second one packs the
    // pipe without the option, so the test does not depend on the installed zip knowing it. An
    // entry read from standard input is named "-".
    ASSERT_EQ(run("cd '" + tmp.path + "' && cat piped.bin | zip -q -0 -fd piped.zip - "
                  "> /dev/null 2>&1 || (cd '" + tmp.path
                  + "' && cat piped.bin | zip -q -0 piped.zip -)"),
              0);
    NUnzipFile piped(tmp / "piped.zip", "");
    const int result = piped.ExtractOne("-", tmp / "piped", true, false);
    probe("descriptor result=" + std::to_string(result) + " size="
          + std::to_string(readFile(tmp / "piped/-").size()));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(readFile(tmp / "piped/-") == big);
}

// A damaged byte anywhere in a large stored entry fails its checksum, for one entry and for
// all, and a file of the same name already in the folder is not left half-written.
TEST_F(NZipProbeTest, DamagedLargeStoredEntries)
{
    const size_t size = 6 * kMiB + 5;
    const std::string path = tmp / "big.zip";
    python(path, {{"a.bin", 100, 1, false, false}, {"big.bin", size, 2, false, false}});
    const std::string packed = readFile(path);
    const std::string want = bytesOf(size, 2);
    // The content is stored, so its first 64 bytes can be found in the archive as they are. The
    // other entry comes from another seed and does not match.
    const size_t start = packed.find(want.substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    // First and last byte, the quarters and the bytes around the middle. With 6291461 bytes the
    // middle is 3145730, so any part of the content that the checksum left out would be noticed if
    // one of these lies in it.
    const size_t offsets[] = {0, size / 4, size / 2 - 1, size / 2, size / 2 + 1, 3 * size / 4,
                              size - 1};
    for (size_t offset : offsets) {
        SCOPED_TRACE(offset);
        std::string damaged = packed;
        // Flipping a single bit always changes the byte, and CRC-32 detects every single-bit
        // error. Each round starts from a fresh copy, so exactly one bit is wrong.
        damaged[start + offset] = static_cast<char>(damaged[start + offset] ^ 0x01);
        const std::string bad = tmp / "bad.zip";
        writeFile(bad, damaged);
        removeAll(tmp / "t");
        NFile(tmp / "t").CreateFolders();
        // A file of the same name is put there first, so that the printed line shows what a failed
        // overwrite leaves. DamagedEntryLeavesTheirsInPlace turns that into a check.
        writeFile(tmp / "t/big.bin", "theirs");
        NUnzipFile unzip(bad, "");
        const int one = unzip.ExtractOne("big.bin", tmp / "t", true, false);
        const std::string left = readFile(tmp / "t/big.bin");
        NUnzipFile again(bad, "");
        const int all = again.Extract(tmp / "u", true);
        probe("damaged offset=" + std::to_string(offset) + " one=" + std::to_string(one)
              + " all=" + std::to_string(all) + " leftSize=" + std::to_string(left.size())
              + " theirsKept=" + std::to_string(left == "theirs") + " allLeft="
              + std::to_string(exists(tmp / "u/big.bin")));
        // -105 is the answer for a checksum that does not match. Extract must pass it on although
        // the first entry of the archive is good.
        EXPECT_EQ(one, -105);
        EXPECT_EQ(all, -105);
    }
}

// Sizes and checksums that lie in one header: never a success with other bytes than stored.
TEST_F(NZipProbeTest, LyingHeaders)
{
    const size_t size = 5 * kMiB + 1;
    const std::string want = bytesOf(size, 7);
    struct Case { const char* where; const char* field; long delta; };
    // Each case changes one field in one header, so the two headers of the entry contradict each
    // other. ConsistentLies covers the same value in both.
    const Case cases[] = {
        {"central", "crc", 1},    {"local", "crc", 1},      {"central", "csize", -1},
        {"central", "usize", -1}, {"central", "csize", 1},  {"central", "usize", 1},
        {"local", "csize", -1},   {"local", "usize", 1},    {"central", "csize", -4096},
        {"central", "usize", -4096},
    };
    for (bool deflated : {false, true}) {
        const std::string path = tmp / "lie.zip";
        // big.bin has to be the first entry, because patched() reaches only the first local and
        // the first central header. The second entry gives the falsified sizes something to run
        // into.
        python(path, {{"big.bin", size, 7, deflated, false}, {"next.txt", 10, 8, false, false}});
        const std::string honest = readFile(path);
        for (const Case& c : cases) {
            const std::string label = std::string(deflated ? "deflated " : "stored ") + c.where
                                      + " " + c.field + " " + std::to_string(c.delta);
            SCOPED_TRACE(label);
            writeFile(path, patched(honest, std::string(c.where) == "local", c.field, c.delta));
            // Removed before each case, so that a file from an earlier round cannot be taken for
            // the result of this one.
            removeAll(tmp / "o");
            NUnzipFile unzip(path, "");
            const int result = unzip.ExtractOne("big.bin", tmp / "o", true, false);
            const std::string got = readFile(tmp / "o/big.bin");
            NUnzipFile all(path, "");
            const int whole = all.Extract(tmp / "w", true);
            probe("lying " + label + " one=" + std::to_string(result) + " all="
                  + std::to_string(whole) + " got=" + std::to_string(got.size()) + " same="
                  + std::to_string(got == want));
            // The check reads as "success implies the right bytes". It leaves open which cases
            // fail, because a reader may rely on either header and ignore the other one's value.
            EXPECT_TRUE(result != 0 || got == want);
            EXPECT_TRUE(whole != 0 || readFile(tmp / "w/big.bin") == want);
        }
    }
}

// Archives cut short: never a success, never a crash.
TEST_F(NZipProbeTest, TruncatedArchives)
{
    const std::string path = tmp / "whole.zip";
    python(path, {{"a.txt", 10, 1, false, false}, {"big.bin", 5 * kMiB, 2, false, false}});
    const std::string packed = readFile(path);
    // The central directory takes 104 bytes here (46 plus the name for each entry) and the end
    // record 22. Cutting 100 bytes leaves 26 bytes of the directory, cutting 23 leaves all but its
    // last byte, and cutting 1 damages only the end record. Cutting at 10 ends inside the first
    // local header, and at 100 shortly after big.bin's content begins.
    const size_t cuts[] = {0, 10, 100, packed.size() / 2, packed.size() - 100, packed.size() - 23,
                           packed.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        const std::string cutPath = tmp / "cut.zip";
        writeFile(cutPath, packed.substr(0, cut));
        NUnzipFile unzip(cutPath, "");
        std::vector<std::string> names;
        const int listed = unzip.Content(names);
        const int all = unzip.Extract(tmp / "c", true);
        const int one = unzip.ExtractOne("big.bin", tmp / "c1", true, false);
        probe("truncated cut=" + std::to_string(cut) + " content=" + std::to_string(listed)
              + " names=" + std::to_string(names.size()) + " all=" + std::to_string(all)
              + " one=" + std::to_string(one));
        EXPECT_TRUE(all != 0 || readFile(tmp / "c/big.bin") == bytesOf(5 * kMiB, 2));
        EXPECT_TRUE(one != 0 || readFile(tmp / "c1/big.bin") == bytesOf(5 * kMiB, 2));
    }
}

// Names: repeated, escaping, long, and not UTF-8.
TEST_F(NZipProbeTest, EntryNames)
{
    // 255 bytes is the longest file name common Linux file systems take, and 256 is one too many.
    // deep1000 is 1002 characters long, but its longest component has 200, so only the length of
    // the whole path is unusual.
    const std::string l255 = std::string(251, 'n') + ".txt";
    const std::string l256 = std::string(252, 'n') + ".txt";
    const std::string l1000 = std::string(996, 'n') + ".txt";
    const std::string deep1000 = std::string(200, 'a') + "/" + std::string(200, 'b') + "/"
                                 + std::string(200, 'c') + "/" + std::string(200, 'd') + "/"
                                 + std::string(194, 'e') + ".txt";
    const std::string path = tmp / "names.zip";
    python(path, {{"dup.txt", 10, 1, false, false}, {"dup.txt", 20, 2, false, false},
                  {l255, 5, 3, false, false}, {l256, 6, 4, false, false},
                  {l1000, 7, 5, false, false}, {deep1000, 8, 6, false, false},
                  {"caf\xC3\xA9.txt", 9, 7, false, false}, {"zzzX.txt", 11, 8, false, false}});
    // Make the last name Latin-1 (not UTF-8) in both headers.
    {
        std::string raw = readFile(path);
        // The replacement has the same length, so no offset or size in the archive changes. Python
        // marks only names outside ASCII as UTF-8, and this one was plain ASCII when written, so
        // the new byte stands in a name that does not claim to be UTF-8.
        for (size_t at = raw.find("zzzX.txt"); at != std::string::npos;
             at = raw.find("zzzX.txt", at + 1))
            raw[at + 3] = '\xE9';
        writeFile(path, raw);
    }
    NUnzipFile unzip(path, "");
    std::vector<std::string> names;
    EXPECT_EQ(unzip.Content(names), 0);
    std::string hex;
    // Prints the last name byte by byte, mark included, to show how Content passes on a name that
    // is not UTF-8. The count is checked first because names[7] exists only if all eight were
    // listed.
    if (names.size() == 8)
        for (unsigned char c : names[7])
            hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    probe("names count=" + std::to_string(names.size()) + " latin1AsListed=" + hex);

    struct Case { std::string name; std::string label; };
    // The name that is not UTF-8 is asked for in three ways: with its raw byte, as listed without
    // the mark, and as listed with it. The answers are printed and not checked. "?" fills in if
    // the listing was too short.
    const Case cases[] = {
        {"dup.txt", "dup"}, {l255, "255"}, {l256, "256"}, {l1000, "1000"},
        {deep1000, "deep1000"}, {"caf\xC3\xA9.txt", "utf8"},
        {"zzz\xE9.txt", "latin1raw"},
        {names.size() == 8 ? names[7].substr(kMarker.size()) : std::string("?"), "latin1listed"},
        {names.size() == 8 ? names[7] : std::string("?"), "latin1listedmarked"},
    };
    for (const Case& c : cases) {
        const int result = unzip.ExtractOne(c.name, tmp / "n", true, false);
        const std::string got = readFile(tmp / ("n/" + c.name));
        probe("name " + c.label + " one=" + std::to_string(result) + " got="
              + std::to_string(got.size()));
    }
    // Of two entries with the same name, ExtractOne must take the first: 10 bytes from seed 1, not
    // 20 from seed 2.
    EXPECT_EQ(readFile(tmp / "n/dup.txt"), bytesOf(10, 1));
    // Names longer than a file name cannot be written; a long path of short components can.
    EXPECT_EQ(unzip.ExtractOne(l255, tmp / "m", true, false), 0);
    EXPECT_EQ(unzip.ExtractOne(l256, tmp / "m", true, false), -1);
    EXPECT_EQ(unzip.ExtractOne(l1000, tmp / "m", true, false), -1);
    EXPECT_EQ(unzip.ExtractOne(deep1000, tmp / "m", true, false), 0);
    EXPECT_EQ(readFile(tmp / ("m/" + deep1000)), bytesOf(8, 6));
    NUnzipFile all(path, "");
    // With repeated and overlong names in one archive the overall answer is only printed. The size
    // of dup.txt tells which of the two entries was left on disk.
    const int whole = all.Extract(tmp / "all", true);
    probe("names all=" + std::to_string(whole) + " dup=" + std::to_string(readFile(tmp / "all/dup.txt").size())
          + " l255=" + std::to_string(exists(tmp / ("all/" + l255))) + " deep1000="
          + std::to_string(exists(tmp / ("all/" + deep1000))));
}

// Hostile names leave nothing outside the folder, in either order of good and bad entries.
TEST_F(NZipProbeTest, EscapingNames)
{
    // Even the absolute path points into the temporary folder, so an escape could be seen there
    // without touching the rest of the system.
    const std::string outside = tmp / "abs.txt";
    const std::string bad[] = {"../up.txt", outside, "a/../../up2.txt", "./../up3.txt",
                               "a/./../../up4.txt", "..", "a/..", "a\\..\\..\\up5.txt",
                               "/", ""};
    int i = 0;
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        const std::string path = tmp / ("esc" + std::to_string(i++) + ".zip");
        python(path, {{name, 4, 1, false, false}, {"good.txt", 3, 2, false, false}});
        removeAll(tmp / "in");
        NUnzipFile unzip(path, "");
        // The target lies two folders deep. A name that climbs one level above in/x would end up
        // in tmp/in, still within what the test removes.
        const int all = unzip.Extract(tmp / "in/x", true);
        const int one = unzip.ExtractOne(name, tmp / "in/x", true, false);
        probe("escape name='" + name.substr(0, 40) + "' all=" + std::to_string(all) + " one="
              + std::to_string(one));
        // The good entry beside the bad one must not hide the refusal: the whole extraction has to
        // answer something other than 0.
        EXPECT_NE(all, 0);
    }
    for (const char* f : {"up.txt", "up2.txt", "up3.txt", "up4.txt", "up5.txt", "in/up.txt",
                          "in/up2.txt", "in/up3.txt", "in/up4.txt", "in/up5.txt"})
        EXPECT_FALSE(exists(tmp / f)) << f;
    EXPECT_FALSE(exists(outside));
}

// Archives made by zip with a password, stored and deflated, small and large.
TEST_F(NZipProbeTest, PasswordArchivesOfZip)
{
    writeFile(tmp / "small.txt", "secret text");
    writeFile(tmp / "large.bin", bytesOf(5 * kMiB + 3, 5));
    for (const char* level : {"-0", "-6"}) {
        SCOPED_TRACE(level);
        const std::string path = tmp / (std::string("pw") + level + ".zip");
        // zip itself encrypts here, so the reader is tested against another program's encryption,
        // with stored content at -0 and deflated content at -6.
        ASSERT_EQ(run("cd '" + tmp.path + "' && zip -q " + level + " -P pw '" + path
                      + "' small.txt large.bin"),
                  0);
        for (const char* password : {"pw", "wrong", ""}) {
            removeAll(tmp / "p");
            NUnzipFile unzip(path, password);
            const int one = unzip.ExtractOne("large.bin", tmp / "p", true, false);
            const int all = unzip.Extract(tmp / "p2", true);
            const bool same = readFile(tmp / "p/large.bin") == readFile(tmp / "large.bin");
            probe(std::string("password level=") + level + " given='" + password + "' one="
                  + std::to_string(one) + " all=" + std::to_string(all) + " same="
                  + std::to_string(same) + " leftWrong="
                  + std::to_string(exists(tmp / "p/large.bin") && !same));
            if (std::string(password) == "pw") {
                EXPECT_EQ(one, 0);
                EXPECT_EQ(all, 0);
                EXPECT_TRUE(same);
            }
            else {
                // Both the wrong password and the missing one have to fail, for one entry and for
                // the whole archive. What was left on disk shows in the printed leftWrong;
                // WrongPasswordLeavesNothing checks it for a stored entry.
                EXPECT_NE(one, 0);
                EXPECT_NE(all, 0);
            }
        }
    }
}

// Targets that cannot take the bytes: a file in place of the folder, a pseudo file system,
// /dev/full behind the entry's name, and the files of others around.
TEST_F(NZipProbeTest, FailingTargets)
{
    const std::string path = tmp / "t.zip";
    python(path, {{"small.txt", 100, 1, false, false}, {"big.bin", 5 * kMiB, 2, false, false},
                  {"deflated.bin", 5 * kMiB, 3, true, false}});
    writeFile(tmp / "plain", "a file");
    struct Case { std::string folder; const char* label; };
    // A folder below a regular file cannot be created, and neither can one in /proc, even for
    // root. Ordinary permission bits would not stop root, so they would make a weaker test.
    const Case cases[] = {{tmp / "plain", "file as folder"}, {"/proc/self/x", "proc"}};
    for (const Case& c : cases) {
        NUnzipFile unzip(path, "");
        const int all = unzip.Extract(c.folder, true);
        const int one = unzip.ExtractOne("big.bin", c.folder, true, false);
        probe(std::string("target ") + c.label + " all=" + std::to_string(all) + " one="
              + std::to_string(one));
        EXPECT_NE(all, 0);
        EXPECT_NE(one, 0);
    }
    EXPECT_EQ(readFile(tmp / "plain"), "a file");

    // Every write to /dev/full fails with "no space left", while opening it works. The block is
    // skipped where the device is absent or not writable.
    if (::access("/dev/full", W_OK) == 0) {
        for (const char* name : {"small.txt", "big.bin", "deflated.bin"}) {
            removeAll(tmp / "full");
            NFile(tmp / "full").CreateFolders();
            ASSERT_EQ(::symlink("/dev/full", (tmp / ("full/" + std::string(name))).c_str()), 0);
            NUnzipFile unzip(path, "");
            const int one = unzip.ExtractOne(name, tmp / "full", true, false);
            struct stat st;
            const bool stillLink = ::lstat((tmp / ("full/" + std::string(name))).c_str(), &st) == 0
                                   && S_ISLNK(st.st_mode);
            // Reading through a link that is still there would read /dev/full, which delivers
            // zeros without end. So the content is read only once the link is gone.
            const std::string got = stillLink ? std::string() : readFile(tmp / ("full/" + std::string(name)));
            probe(std::string("devfull ") + name + " one=" + std::to_string(one) + " stillLink="
                  + std::to_string(stillLink) + " got=" + std::to_string(got.size()));
            // Two outcomes are accepted: the call fails, or it replaced the link with a real file
            // that has content. Success with the bytes sent into the device is not.
            EXPECT_TRUE(one != 0 || (!stillLink && got.size() > 0));
        }
    }

    // Others' files: without overwrite nothing of theirs changes; with it only the entries'.
    NFile(tmp / "shared").CreateFolders();
    writeFile(tmp / "shared/big.bin", "theirs big");
    writeFile(tmp / "shared/other.txt", "theirs other");
    {
        NUnzipFile unzip(path, "");
        // Whether skipping an existing file counts as a failure is left open: the answer is
        // printed, and only the files of others are checked.
        const int keep = unzip.Extract(tmp / "shared", false);
        probe("others overwrite=0 all=" + std::to_string(keep) + " bigKept="
              + std::to_string(readFile(tmp / "shared/big.bin") == "theirs big"));
        EXPECT_EQ(readFile(tmp / "shared/big.bin"), "theirs big");
        EXPECT_EQ(readFile(tmp / "shared/other.txt"), "theirs other");
    }
    {
        NUnzipFile unzip(path, "");
        EXPECT_EQ(unzip.Extract(tmp / "shared", true), 0);
        EXPECT_TRUE(readFile(tmp / "shared/big.bin") == bytesOf(5 * kMiB, 2));
        EXPECT_EQ(readFile(tmp / "shared/other.txt"), "theirs other");
    }
}

// Two unpackings at once, one of them of a damaged archive.
TEST_F(NZipProbeTest, ConcurrentUnpackings)
{
    const std::string good = tmp / "good.zip";
    python(good, {{"big.bin", 9 * kMiB + 1, 4, false, false}, {"s.txt", 10, 5, false, false}});
    std::string raw = readFile(good);
    const std::string want = bytesOf(9 * kMiB + 1, 4);
    const size_t start = raw.find(want.substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    // One bit is flipped 7 MiB into an entry of 9 MiB and one byte, so a good deal of the content
    // has been read before the damage is reached.
    raw[start + 7 * kMiB] ^= 0x40;
    writeFile(tmp / "bad.zip", raw);
    // 9 is none of the expected answers, so a thread that never stored a result is noticed.
    int results[4] = {9, 9, 9, 9};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread has its own reader and writes only its own element of results, so no
            // lock is needed; the main thread reads them after joining.
            NUnzipFile unzip(i == 3 ? tmp / "bad.zip" : good, "");
            for (int round = 0; round < 3 && results[i] != -1000; ++round) {
                // Threads 0 and 2 unpack into c0, threads 1 and 3 into c1, so two of them replace
                // the same files at the same time. Thread 3 reads the damaged archive, and its
                // failures must not disturb thread 1, which shares its folder.
                const int r = unzip.Extract(tmp / ("c" + std::to_string(i % 2)), true);
                if (round == 0)
                    results[i] = r;
                else if (r != results[i])
                    results[i] = -1000;
            }
        });
    for (std::thread& t : threads)
        t.join();
    probe("threads results=" + std::to_string(results[0]) + "," + std::to_string(results[1])
          + "," + std::to_string(results[2]) + "," + std::to_string(results[3]));
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], -105);
    // Only c0 is compared, since both threads that fill it read the good archive.
    EXPECT_TRUE(readFile(tmp / "c0/big.bin") == want);
}

}   // namespace zip_probe

namespace zip_probe {

// Lies told the same way in both headers: the checksum or the sizes of a large stored entry.
TEST_F(NZipProbeTest, ConsistentLies)
{
    const size_t size = 5 * kMiB + 1;
    const std::string want = bytesOf(size, 7);
    // Each case lists the fields to change together. For a stored entry the packed and unpacked
    // sizes are equal, so "size-1" lowers both and the headers stay plausible, while "usize-1"
    // makes them disagree.
    struct Case { const char* label; std::vector<std::pair<const char*, long>> fields; };
    const Case cases[] = {
        {"crc+1", {{"crc", 1}}},
        {"size-1", {{"csize", -1}, {"usize", -1}}},
        {"size+1", {{"csize", 1}, {"usize", 1}}},
        {"size-2MiB", {{"csize", -2L * 1048576}, {"usize", -2L * 1048576}}},
        {"usize-1", {{"usize", -1}}},
        {"usize+1", {{"usize", 1}}},
    };
    for (bool deflated : {false, true}) {
        const std::string path = tmp / "lie2.zip";
        python(path, {{"big.bin", size, 7, deflated, false}, {"next.txt", 10, 8, false, false}});
        const std::string honest = readFile(path);
        for (const Case& c : cases) {
            const std::string label = std::string(deflated ? "deflated " : "stored ") + c.label;
            SCOPED_TRACE(label);
            std::string raw = honest;
            // The same delta is applied to the local and then to the central header, so comparing
            // the two headers reveals nothing and only the content can.
            for (const auto& field : c.fields)
                for (bool local : {true, false})
                    raw = patched(raw, local, field.first, field.second);
            writeFile(path, raw);
            removeAll(tmp / "o");
            NUnzipFile unzip(path, "");
            const int one = unzip.ExtractOne("big.bin", tmp / "o", true, false);
            const std::string got = readFile(tmp / "o/big.bin");
            // Also asks whether the entry behind the falsified one can still be reached; the
            // answer is printed only.
            const int next = unzip.ExtractOne("next.txt", tmp / "o", true, false);
            probe("consistent " + label + " one=" + std::to_string(one) + " got="
                  + std::to_string(got.size()) + " same=" + std::to_string(got == want)
                  + " next=" + std::to_string(next));
            EXPECT_TRUE(one != 0 || got == want);
        }
    }
}

// Extracting without the entry's path, without overwriting, and searching after a full
// extraction and a listing.
TEST_F(NZipProbeTest, ExtractOneModes)
{
    const std::string path = tmp / "modes.zip";
    python(path, {{"a/small.txt", 10, 1, false, false}, {"a/b/big.bin", 4 * kMiB, 2, false, false},
                  {"c.txt", 3, 3, true, false}});
    NUnzipFile unzip(path, "");
    EXPECT_EQ(unzip.Extract(tmp / "all", true), 0);
    std::vector<std::string> names;
    EXPECT_EQ(unzip.Content(names), 0);
    // The last argument drops the folders of the entry's name, so a/b/big.bin becomes
    // flat/big.bin. The same reader has already run a full extraction and a listing, so the search
    // must not depend on where those stopped.
    EXPECT_EQ(unzip.ExtractOne("a/b/big.bin", tmp / "flat", true, true), 0);
    EXPECT_TRUE(readFile(tmp / "flat/big.bin") == bytesOf(4 * kMiB, 2));
    EXPECT_FALSE(exists(tmp / "flat/a"));
    // The archive holds a/b/big.bin but no entry of this exact name. The lookup is expected to
    // ignore case and to accept a part of the path.
    EXPECT_TRUE(unzip.ExistFile("A/B"));

    writeFile(tmp / "flat/big.bin", "theirs");
    writeFile(tmp / "all/a/small.txt", "theirs small");
    // Without overwriting, the answers are printed and left open. What is required is that both
    // existing files keep their content.
    const int keepOne = unzip.ExtractOne("a/b/big.bin", tmp / "flat", false, true);
    const int keepAll = unzip.Extract(tmp / "all", false);
    probe("modes keepOne=" + std::to_string(keepOne) + " keepAll=" + std::to_string(keepAll)
          + " kept=" + std::to_string(readFile(tmp / "flat/big.bin") == "theirs")
          + std::to_string(readFile(tmp / "all/a/small.txt") == "theirs small"));
    EXPECT_EQ(readFile(tmp / "flat/big.bin"), "theirs");
    EXPECT_EQ(readFile(tmp / "all/a/small.txt"), "theirs small");
    EXPECT_EQ(unzip.ExtractOne("c.txt", tmp / "again", true, false), 0);
    EXPECT_EQ(readFile(tmp / "again/c.txt"), bytesOf(3, 3));
}

// Adding to archives with a comment or with bytes before them, and adding a folder named as
// a file: minizip's own results, byte for byte.
TEST_F(NZipProbeTest, AppendToOtherArchives)
{
    writeFile(tmp / "add.bin", bytesOf(kMiB + 3, 9));
    const std::string base = tmp / "base.zip";
    python(base, {{"old.txt", 100, 1, false, false}, {"old.bin", 300000, 2, true, false}});
    // Python reopens the archive only to set a comment behind the end record. A program that adds
    // entries then has to look for the record further from the end of the file.
    ASSERT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],'a');"
                  " z.comment=b'kept comment'; z.close()\" '" + base + "'"),
              0);
    const std::string withComment = readFile(base);
    struct Case { const char* label; std::string bytes; };
    // The script in front is 17 bytes long, so every offset recorded in the archive is 17 less
    // than the real position. The writer has to work out this difference to find the directory and
    // to add behind the old entries.
    const Case cases[] = {{"comment", withComment}, {"prefix", "#!/bin/sh\nexit 0\n" + withComment}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string ours = tmp / "ours.zip";
        const std::string theirs = tmp / "theirs.zip";
        writeFile(ours, c.bytes);
        writeFile(theirs, c.bytes);
        int result = 0;
        {
            NZipFile zip(ours, "", true);
            result = zip.Add(tmp / "add.bin", 0);
        }
        reference(theirs, {{"add.bin", tmp / "add.bin"}}, 0, true);
        const std::string a = readFile(ours);
        const std::string b = readFile(theirs);
        probe(std::string("append ") + c.label + " result=" + std::to_string(result) + " size="
              + std::to_string(a.size()) + " reference=" + std::to_string(b.size())
              + " same=" + std::to_string(a == b) + " tools=" + std::to_string(toolsAccept(ours)));
        EXPECT_TRUE(a == b);
    }
    NFile(tmp / "dir").CreateFolders();
    int asFile = 0;
    {
        NZipFile zip(tmp / "dir.zip", "", false);
        asFile = zip.Add(tmp / "dir", 0);
    }
    probe("folder as file result=" + std::to_string(asFile));
    // Without a slash at the end a folder is taken as a file, which cannot be packed, so the
    // addition must not answer 0.
    EXPECT_NE(asFile, 0);
}

}   // namespace zip_probe

namespace zip_probe {

// The file-size limit stands in for a device that fills up part way: writes past it fail.
class SizeLimit
{
public:
    // Writing past the limit makes the kernel send SIGXFSZ, which ends the process by default.
    // With the signal ignored the write fails with an error instead, as on a full disk. The limit
    // counts for each file the process writes, not for their sum.
    explicit SizeLimit(rlim_t bytes)
    {
        previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limit = previous;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the old signal handling returns; the other way round a late write
    // could still end the process. The limit holds for the whole process, even for standard output
    // sent to a file, so tests keep the object's scope small and print after it.
    ~SizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);
    }

private:
    struct rlimit previous;
    void (*previousSignal)(int);
};

// Adds a 1 MiB file and a small one onto a device that fills at `limit` bytes, closes the
// archive and prints what each call answered and whether the archive is sound.
struct Filled
{
    // What Add answered for a.bin and b.txt. A failure while closing does not show in either of
    // them, only in handler.reports and in whether the file exists.
    int a = 0;
    int b = 0;
    // Set only by WriterOnAFillingDevice; addBothUnder leaves it false.
    bool sound = false;
};

// A new archive of a.bin and b.txt from the test folder, written on a device that holds only
// `limit` bytes; the archive's writer is gone when this returns.
Filled addBothUnder(const std::string& path, size_t limit, const services_test::TempDir& tmp)
{
    ::unlink(path.c_str());
    Filled f;
    // The order of these two objects matters. Locals are destroyed in reverse, so the writer
    // closes the archive while the limit still holds. Swapped, the central directory would be
    // written without a limit and a failure at closing could not be provoked.
    SizeLimit cap(limit);
    NZipFile zip(path, "", false);
    f.a = zip.Add(tmp / "a.bin", 0);
    f.b = zip.Add(tmp / "b.txt", 0);
    return f;
}

// A device that fills while the entries are written: the entry that did not fit fails.
TEST_F(NZipProbeTest, WriterOnAFillingDevice)
{
    writeFile(tmp / "a.bin", bytesOf(kMiB + 7, 1));
    writeFile(tmp / "b.txt", bytesOf(100, 2));
    reference(tmp / "ref.zip", {{"a.bin", tmp / "a.bin"}, {"b.txt", tmp / "b.txt"}}, 0, false);
    const size_t whole = readFile(tmp / "ref.zip").size();
    struct Case { int level; size_t limit; bool aFits; };
    // Stored, a.bin takes 30 + 5 + 1048583 = 1048618 bytes with its header. A limit of 1 MiB + 60
    // leaves 18 bytes, and 1 MiB + 120 leaves 78, both too few for the 135 bytes of b.txt's entry.
    // At level 6 the repeating content shrinks so much that 300 KiB is plenty.
    const Case cases[] = {{0, kMiB + 60, true}, {0, kMiB + 120, true}, {0, whole, true},
                          {6, 300 * 1024, true}, {6, whole - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string path = tmp / "full.zip";
        ::unlink(path.c_str());
        Filled f;
        {
            SizeLimit cap(c.limit);
            NZipFile zip(path, "", false);
            f.a = zip.Add(tmp / "a.bin", c.level);
            f.b = zip.Add(tmp / "b.txt", c.level);
        }
        f.sound = toolsAccept(path);
        probe("filling level=" + std::to_string(c.level) + " limit=" + std::to_string(c.limit)
              + " a=" + std::to_string(f.a) + " b=" + std::to_string(f.b) + " sound="
              + std::to_string(f.sound));
        EXPECT_EQ(f.a, 0);
        // If the second addition claims success, the archive must really be sound; if it answers a
        // failure, the state of the archive is only printed.
        EXPECT_TRUE(f.b != 0 || f.sound);
    }
}

// When the device fills while the central directory is written (at closing), after every Add
// answered 0, the broken archive is removed and the failure reported: nothing is left that
// looks like an archive.
TEST_F(NZipProbeTest, FullDeviceAtClosingRemovesTheArchiveAndReports)
{
    writeFile(tmp / "a.bin", bytesOf(kMiB + 7, 1));
    writeFile(tmp / "b.txt", bytesOf(100, 2));
    reference(tmp / "ref.zip", {{"a.bin", tmp / "a.bin"}, {"b.txt", tmp / "b.txt"}}, 0, false);
    const size_t whole = readFile(tmp / "ref.zip").size();
    // The directory and end record take 2 * 51 + 22 = 124 bytes. Each of these limits therefore
    // lies behind both entries: 24 bytes of the directory fit, or 94, or all but the last byte of
    // the end record. So both additions answer 0 and only the closing fails.
    for (size_t limit : {whole - 100, whole - 30, whole - 1}) {
        SCOPED_TRACE(limit);
        const std::string path = tmp / "full.zip";
        const Filled f = addBothUnder(path, limit, tmp);
        EXPECT_EQ(f.a, 0);
        EXPECT_EQ(f.b, 0);
        EXPECT_FALSE(exists(path));
        // The whole list is compared, so a second report would fail as well. It is cleared for the
        // next round.
        EXPECT_EQ(handler.reports, std::vector<std::string>{"Cannot write file"});
        handler.reports.clear();
    }
}

// A device that fills while a large stored entry is written: that addition and the next fail,
// and no archive is left, with one report.
TEST_F(NZipProbeTest, FullDeviceBehindALargeEntryLeavesNoArchive)
{
    writeFile(tmp / "a.bin", bytesOf(3 * kMiB + 5, 1));
    writeFile(tmp / "b.txt", bytesOf(100, 2));
    // 300 KiB, 2 MiB and 100 bytes, and 3 MiB: a.bin has 3 MiB and 5 bytes, so its content does
    // not fit in any of them. At the largest limit the shortage comes only at the very end of the
    // entry.
    for (size_t limit : {300 * kMiB / 1024, 2 * kMiB + 100, 3 * kMiB}) {
        SCOPED_TRACE(limit);
        const std::string path = tmp / "full.zip";
        const Filled f = addBothUnder(path, limit, tmp);
        EXPECT_NE(f.a, 0);
        EXPECT_NE(f.b, 0);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(handler.reports, std::vector<std::string>{"Cannot write file"});
        handler.reports.clear();
    }
}

// Adding to an existing archive on a device that fills, during the entries or at closing:
// the archive is put back as it was, byte for byte, and the failure reported.
TEST_F(NZipProbeTest, FullDeviceWhileAddingKeepsTheOriginalArchive)
{
    writeFile(tmp / "old.bin", bytesOf(300000, 3));
    writeFile(tmp / "a.bin", bytesOf(kMiB + 7, 1));
    const std::string path = tmp / "old.zip";
    {
        NZipFile zip(path, "", false);
        ASSERT_EQ(zip.Add(tmp / "old.bin", 0), 0);
    }
    const std::string original = readFile(path);
    // A full archive of both files is built without a limit just to learn its size, from which the
    // limits near the end are counted back.
    reference(tmp / "ref.zip", {{"old.bin", tmp / "old.bin"}, {"a.bin", tmp / "a.bin"}}, 0,
              false);
    const size_t whole = readFile(tmp / "ref.zip").size();
    struct Case { size_t limit; int added; };
    // With 1000 bytes beyond the old archive the new content does not fit and Add itself answers
    // -1. The other two limits leave room for the entry and cut into the directory or the end
    // record, so Add answers 0 and the failure comes at closing. All three are above the
    // original's size.
    const Case cases[] = {{original.size() + 1000, -1}, {whole - 30, 0}, {whole - 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        writeFile(path, original);
        // Starts at a value that no case expects, so it cannot be mistaken for an answer of Add.
        int added = 1;
        {
            SizeLimit cap(c.limit);
            NZipFile zip(path, "", true);
            added = zip.Add(tmp / "a.bin", 0);
        }
        EXPECT_EQ(added, c.added);
        EXPECT_TRUE(readFile(path) == original);
        EXPECT_EQ(handler.reports, std::vector<std::string>{"Cannot write file"});
        handler.reports.clear();
    }
}

// When the first write already fails, both additions answer -1 and nothing of the entries
// minizip was asked to start is left behind (LeakSanitizer fails the process at exit).
TEST_F(NZipProbeTest, AFailedFirstWriteFailsEveryAdditionAndLeaksNothing)
{
    writeFile(tmp / "a.bin", bytesOf(kMiB + 7, 1));
    writeFile(tmp / "b.txt", bytesOf(100, 2));
    for (int level : {0, 6}) {
        const std::string path = tmp / "full.zip";
        ::unlink(path.c_str());
        int a = 0;
        int b = 0;
        {
            // 100 bytes have room for the 35 bytes of a.bin's local header but not for its
            // content, whether stored or deflated.
            SizeLimit cap(100);
            NZipFile zip(path, "", false);
            a = zip.Add(tmp / "a.bin", level);
            b = zip.Add(tmp / "b.txt", level);
        }
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
    }
}

// Extraction onto a device that fills part way, for the kernel copy, the plain copy and
// inflation: a failed entry leaves nothing behind, not even its temporary file.
TEST_F(NZipProbeTest, ReaderOnAFillingDevice)
{
    const std::string path = tmp / "r.zip";
    python(path, {{"big.bin", 6 * kMiB + 1, 4, false, false},
                  {"mid.bin", 3 * kMiB, 5, false, false},
                  {"def.bin", 6 * kMiB + 1, 6, true, false}});
    // big.bin and mid.bin are stored and lie on either side of the 4 MiB that
    // ReaderEdgesOfOtherWriters tests around; def.bin is deflated. A limit of 0 fails at the first
    // byte, and the others fail later or not at all.
    for (const char* name : {"big.bin", "mid.bin", "def.bin"})
        for (size_t limit : {size_t(0), kMiB, 3 * kMiB, 6 * kMiB}) {
            removeAll(tmp / "f");
            NFile(tmp / "f").CreateFolders();
            int one = 0;
            {
                NUnzipFile unzip(path, "");
                SizeLimit cap(limit);
                one = unzip.ExtractOne(name, tmp / "f", true, false);
            }
            const size_t got = readFile(tmp / ("f/" + std::string(name))).size();
            probe(std::string("filling read ") + name + " limit=" + std::to_string(limit)
                  + " one=" + std::to_string(one) + " got=" + std::to_string(got));
            const size_t size = std::string(name) == "mid.bin" ? 3 * kMiB : 6 * kMiB + 1;
            // A file of exactly the limit still fits, so mid.bin succeeds at 3 MiB. For big.bin
            // and def.bin even 6 MiB is one byte short, which makes the failure come with the last
            // byte.
            if (limit < size) {
                EXPECT_NE(one, 0);
                EXPECT_TRUE(std::filesystem::is_empty(tmp / "f")) << name << " " << limit;
            }
            else {
                EXPECT_EQ(one, 0);
                EXPECT_EQ(got, size);
            }
        }
}

// Extraction across file systems: the archive on one, the folder on a memory file system.
TEST_F(NZipProbeTest, ReaderAcrossFileSystems)
{
    if (::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP();
    const std::string path = tmp / "x.zip";
    python(path, {{"big.bin", 5 * kMiB + 3, 4, false, false}});
    // mkdtemp writes the chosen letters into this buffer, so it has to be an array that can be
    // changed and not a pointer to a literal.
    char folder[] = "/dev/shm/qorzipXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    NUnzipFile unzip(path, "");
    const int one = unzip.ExtractOne("big.bin", folder, true, false);
    const bool same = readFile(std::string(folder) + "/big.bin") == bytesOf(5 * kMiB + 3, 4);
    // The folder lies outside the test's temporary folder, so it is removed here. That happens
    // after the comparison but before the checks, so it goes away whatever they find.
    removeAll(folder);
    probe("across one=" + std::to_string(one) + " same=" + std::to_string(same));
    EXPECT_EQ(one, 0);
    EXPECT_TRUE(same);
}

}   // namespace zip_probe

namespace zip_probe {

// A large stored entry that fails its checksum (-105) leaves the file the folder held before.
TEST_F(NZipProbeTest, DamagedEntryLeavesTheirsInPlace)
{
    const size_t size = 6 * kMiB + 5;
    const std::string path = tmp / "big.zip";
    python(path, {{"big.bin", size, 2, false, false}});
    std::string packed = readFile(path);
    // bytesOf(64, 2) equals the first 64 bytes of the large entry, because both start the same
    // sequence. The damage is then placed just past the middle of the content.
    const size_t start = packed.find(bytesOf(64, 2));
    ASSERT_NE(start, std::string::npos);
    packed[start + size / 2 + 10] ^= 0x01;
    writeFile(path, packed);
    NFile(tmp / "t").CreateFolders();
    writeFile(tmp / "t/big.bin", "theirs");
    NUnzipFile unzip(path, "");
    EXPECT_EQ(unzip.ExtractOne("big.bin", tmp / "t", true, false), -105);
    const std::string left = readFile(tmp / "t/big.bin");
    EXPECT_TRUE(left == "theirs" || !exists(tmp / "t/big.bin")) << left.size();
    // Exactly one entry may be in the folder, so a temporary file left beside big.bin fails the
    // test.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "t"),
                            std::filesystem::directory_iterator()), 1);
}

// A wrong password fails (-105) and leaves nothing of what it deciphered.
TEST_F(NZipProbeTest, WrongPasswordLeavesNothing)
{
    writeFile(tmp / "large.bin", bytesOf(5 * kMiB + 3, 5));
    ASSERT_EQ(run("cd '" + tmp.path + "' && zip -q -0 -P pw pw.zip large.bin"), 0);
    NUnzipFile unzip(tmp / "pw.zip", "wrong");
    EXPECT_EQ(unzip.ExtractOne("large.bin", tmp / "p", true, false), -105);
    EXPECT_FALSE(exists(tmp / "p/large.bin")) << readFile(tmp / "p/large.bin").size();
    // is_empty throws if the folder is missing, so the test also relies on the failed extraction
    // having created it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "p"));
}

// Links are packed as what they name under their own names, so a link never repeats a name;
// a dangling link and a link back to a folder being walked fail the addition and are reported.
TEST_F(NZipProbeTest, LinkedSourcesGetTheirOwnNames)
{
    NFile(tmp / "src/d/sub").CreateFolders();
    writeFile(tmp / "src/d/a.txt", "a");
    writeFile(tmp / "src/d/sub/b.txt", "b");
    ASSERT_EQ(::symlink((tmp / "src/d/a.txt").c_str(), (tmp / "src/d/tofile").c_str()), 0);
    // A relative target is resolved from the folder that holds the link, so "sub" means src/d/sub.
    ASSERT_EQ(::symlink("sub", (tmp / "src/d/todir").c_str()), 0);
    const std::string path = tmp / "links.zip";
    {
        NZipFile zip(path, "", false);
        EXPECT_EQ(zip.Add(tmp / "src/d/", 0), 0);
    }
    NUnzipFile unzip(path, "");
    std::vector<std::string> names;
    unzip.Content(names);
    std::sort(names.begin(), names.end());
    // Names begin with the last folder of the added path, so "src" does not appear. The linked
    // folder is walked as well and b.txt is packed a second time under d/todir. The list is sorted
    // first because the order in which a folder is read is not fixed.
    EXPECT_EQ(names, (std::vector<std::string>{kMarker + "d/a.txt", kMarker + "d/sub/b.txt",
                                               kMarker + "d/todir/b.txt",
                                               kMarker + "d/tofile"}));
    EXPECT_EQ(unzip.Extract(tmp / "out", true), 0);
    EXPECT_EQ(readFile(tmp / "out/d/tofile"), "a");
    EXPECT_EQ(readFile(tmp / "out/d/todir/b.txt"), "b");
    EXPECT_TRUE(toolsAccept(path));

    // The targets are relative to odd/e: "nowhere" does not exist there, "." is the folder being
    // packed, and ".." is its parent, from which the walk would come down into odd/e again and
    // never end.
    struct Case { const char* label; const char* target; const char* report; };
    const Case cases[] = {{"dangling", "nowhere", "File not found"},
                          {"ancestor", "..", "Circular reference"},
                          {"itself", ".", "Circular reference"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        removeAll(tmp / "odd");
        NFile(tmp / "odd/e").CreateFolders();
        writeFile(tmp / "odd/e/f.txt", "f");
        ASSERT_EQ(::symlink(c.target, (tmp / "odd/e/link").c_str()), 0);
        int result = 0;
        {
            NZipFile zip(tmp / "odd.zip", "", false);
            result = zip.Add(tmp / "odd/e/", 0);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(handler.reports, std::vector<std::string>{c.report});
        handler.reports.clear();
        // The addition answers -1, but the archive that is left must still be readable by the
        // other tools.
        EXPECT_TRUE(toolsAccept(tmp / "odd.zip"));
    }
}

}   // namespace zip_probe
