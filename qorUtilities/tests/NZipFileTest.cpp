// NZipFileTest.cpp (qorUtilities tests)
// The zip writer and reader together.

#include "NZipFile.h"

#include "NFile.h"
#include "NUnzipFile.h"
#include "ServicesTestSupport.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace services_test;

namespace {

// Exercises NZipFile and NUnzipFile against real files: a test writes an archive below tmp, opens
// it with the reader and compares return codes, entry names and extracted bytes. The writer
// usually lives in an inner block, so its destructor finishes the archive before anything reads
// it. Independent answers come from minizip called directly, from Python's zipfile and from the
// unzip command, so python3 and unzip must be on the path. Content() returns names with this
// byte-order mark in front, hence its place in the expected sets.
const std::string kBOM = "\xEF\xBB\xBF";

// Repeatable noise that hardly compresses: the seed is fixed, so a shorter pattern is a prefix of
// a longer one and pattern(70000) can be built again for comparison. Unsigned arithmetic wraps
// modulo 2^32, and the top byte is taken because the low bits of such a generator repeat quickly.
// The first state is 3554416254, which gives the byte 0xD3.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    unsigned int state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// What minizip writes through its own file functions, fed 16 KiB at a time: the archive the
// writer made before it wrote the file itself. Entries are (name in the archive, file).
void minizipArchive(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& entries, int level,
                    bool append)
{
    // APPEND_STATUS_ADDINZIP needs an existing archive and continues after its entries;
    // APPEND_STATUS_CREATE starts the file afresh.
    zipFile archive = zipOpen64(path.c_str(), append ? APPEND_STATUS_ADDINZIP
                                                     : APPEND_STATUS_CREATE);
    // A failed ASSERT returns from this helper alone, so the calling test carries on to its own
    // comparison.
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        struct stat st;
        ASSERT_EQ(::stat(entry.second.c_str(), &st), 0);
        struct tm local = {};
        // Zip dates are local time without a zone, so the byte comparison holds only if the writer
        // converts the modification time the same way.
        localtime_r(&st.st_mtime, &local);
        zip_fileinfo info = {};
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        // struct tm counts years from 1900, so 114 becomes 2014. Months count from 0 in both
        // structures and pass through unchanged.
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        // Level 0 selects method 0, plain storing. The negative window size asks for raw deflate
        // without a zlib header, as zip entries need, and the final 0 leaves the zip64 fields out
        // of the local header. A change to any of these settings can alter the reference bytes.
        ASSERT_EQ(zipOpenNewFileInZip3_64(archive, entry.first.c_str(), &info, nullptr, 0,
                                          nullptr, 0, nullptr, level != 0 ? Z_DEFLATED : 0,
                                          level, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr,
                                          0, 0),
                  ZIP_OK);
        const std::string bytes = readFile(entry.second);
        // A 70000-byte file goes in as four pieces of 16384 and one of 4464; an empty file skips
        // the loop and becomes an entry without data.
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

// jobs/j1 holding x.xml, p/y.png and an empty folder e.
class NZipFileTest : public ServicesTest
{
protected:
    // The base set-up comes first because everything after it works below tmp. The member archive
    // receives just a path; no zip exists until a test opens a writer on it.
    void SetUp() override
    {
        ServicesTest::SetUp();
        NFile(tmp / "jobs/j1/p").CreateFolders();
        NFile(tmp / "jobs/j1/e").CreateFolders();
        writeFile(tmp / "jobs/j1/x.xml", "<job/>");
        writeFile(tmp / "jobs/j1/p/y.png", pattern(70000));
        archive = tmp / "packed.zip";
    }

    // Returning a set makes the result independent of archive order, but it also hides repeated
    // names. A failed listing is recorded without stopping the test, as ASSERT cannot be used in a
    // function that returns a value.
    std::set<std::string> content(const std::string& path)
    {
        NUnzipFile unzip(path, "");
        std::vector<std::string> names;
        EXPECT_EQ(unzip.Content(names), 0);
        return std::set<std::string>(names.begin(), names.end());
    }

    // An archive written by Python's zipfile from name=data pairs; a name ending in "@link"
    // becomes a symbolic-link entry.
    void pythonArchive(const std::string& path, const std::string& entries)
    {
        // The separators ';' and '=' cannot occur inside a name or its data: a second '=' breaks
        // the unpacking, the script fails and the ASSERT below reports it. For a link,
        // create_system 3 means Unix, which puts the file mode in the upper 16 bits of
        // external_attr; 0o120777 is a symbolic link with full permissions, and the entry's data
        // is the link's target. "link@link" is stored as "link".
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
            "for pair in sys.argv[2].split(';'):\n"
            "    name, data = pair.split('=')\n"
            "    if name.endswith('@link'):\n"
            "        info = zipfile.ZipInfo(name[:-5])\n"
            "        info.create_system = 3\n"
            "        info.external_attr = 0o120777 << 16\n"
            "        z.writestr(info, data)\n"
            "    else:\n"
            "        z.writestr(name, data)\n"
            "z.close()\n";
        writeFile(tmp / "make.py", script);
        // The operator / binds tighter than +, so the script's path is joined before it is quoted.
        // The single quotes keep spaces and ';' from the shell, but a single quote within an
        // argument would end them.
        const std::string command =
            "python3 '" + tmp / "make.py" + "' '" + path + "' '" + entries + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string archive;
};

}   // namespace

TEST_F(NZipFileTest, FoldersAddTheirFilesWithRelativeNames)
{
    {
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "jobs/j1/", 6), 0);
        EXPECT_EQ(zip.Add(tmp / "jobs/j1/x.xml", 6), 0);
    }
    // A folder given with a trailing slash contributes its own name, j1, as a prefix, while a file
    // given directly is stored under its bare name. So x.xml appears twice, under two names, and
    // the empty folder e leaves no entry.
    EXPECT_EQ(content(archive), (std::set<std::string>{kBOM + "j1/x.xml", kBOM + "j1/p/y.png",
                                                       kBOM + "x.xml"}));
}

TEST_F(NZipFileTest, LevelZeroStoresAndExtractionRestoresBytesAndDates)
{
    const std::string bytes = readFile(tmp / "jobs/j1/p/y.png");
    // Zip times have a resolution of two seconds. This one is a whole second with an even count,
    // 02 within its minute, so it survives the round trip exactly; an odd second would not.
    NFile(tmp / "jobs/j1/p/y.png").SetLastModified(NTimestamp(1394010422000000LL));
    {
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "jobs/j1/", 0), 0);
    }
    // Stored data is copied unchanged, so the whole file must occur as one run inside the archive.
    EXPECT_TRUE(contains(readFile(archive), bytes));

    NUnzipFile unzip(archive, "");
    EXPECT_EQ(unzip.Extract(tmp / "out", true), 0);
    EXPECT_EQ(readFile(tmp / "out/j1/p/y.png"), bytes);
    EXPECT_EQ(readFile(tmp / "out/j1/x.xml"), "<job/>");
    EXPECT_EQ(NFile(tmp / "out/j1/p/y.png").GetLastModified().EpochMicroseconds(),
              1394010422000000LL);
    // No entry is written for an empty folder, so extraction has nothing from which to recreate
    // it.
    EXPECT_FALSE(NFile(tmp / "out/j1/e").Exists());
}

TEST_F(NZipFileTest, DamagedStoredDataFailsItsChecksum)
{
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "jobs/j1/x.xml", 0), 0);
    }
    std::string bytes = readFile(archive);
    const size_t at = bytes.find("<job/>");
    ASSERT_NE(at, std::string::npos);
    // The data becomes "<Xob/>" at the same length, so headers and offsets still agree and the
    // checksum alone can tell. -105 is minizip's UNZ_CRCERROR.
    bytes[at + 1] = 'X';
    writeFile(archive, bytes);
    NUnzipFile unzip(archive, "");
    EXPECT_EQ(unzip.ExtractOne("x.xml", tmp / "out", true, false), -105);
}

// Writes are gathered into blocks and the header of each entry is rewritten behind it: the
// archive must still be minizip's byte for byte, new or appended to, stored or deflated.
TEST_F(NZipFileTest, ArchivesAreMinizipsByteForByte)
{
    writeFile(tmp / "jobs/j1/p/big.tif", pattern(1300000));
    writeFile(tmp / "late.txt", pattern(300000));
    // Both passes use the same archive path; opening it without append discards the previous
    // pass's zip.
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        {
            NZipFile zip(archive, "", false);
            ASSERT_EQ(zip.Add(tmp / "jobs/j1/", level), 0);
        }
        {
            NZipFile zip(archive, "", true);
            ASSERT_EQ(zip.Add(tmp / "late.txt", level), 0);
        }
        std::vector<std::pair<std::string, std::string>> walked;
        for (const std::string& name : content(archive)) {
            // Cutting the three bytes of the mark turns a listed name into the path below jobs,
            // such as "j1/x.xml".
            const std::string plain = name.substr(kBOM.size());
            if (plain != "late.txt")
                walked.emplace_back(plain, tmp / ("jobs/" + plain));
        }
        // The three are x.xml, p/y.png and p/big.tif. late.txt lies outside jobs and is added
        // separately below.
        ASSERT_EQ(walked.size(), 3u);
        // content() sorts the names; the walk's order is the archive's.
        std::vector<std::string> order;
        {
            NUnzipFile unzip(archive, "");
            ASSERT_EQ(unzip.Content(order), 0);
        }
        // The order in which a folder is walked depends on the file system, so it is read back
        // from the archive instead of being assumed. late.txt matches nothing in walked and drops
        // out here.
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& name : order)
            for (const auto& entry : walked)
                if (kBOM + entry.first == name)
                    entries.push_back(entry);
        // The reference is built in the same two steps, create and then append. Its names are
        // passed without the byte-order mark, so equality also shows that the mark is not stored
        // in the archive but belongs to the listing.
        const std::string reference = tmp / "reference.zip";
        minizipArchive(reference, entries, level, false);
        minizipArchive(reference, {{"late.txt", tmp / "late.txt"}}, level, true);
        // EXPECT_EQ would print both archives in full on a mismatch; comparing inside EXPECT_TRUE
        // keeps the failure short.
        EXPECT_TRUE(readFile(archive) == readFile(reference));
    }
}

TEST_F(NZipFileTest, DeflatedEntriesShrink)
{
    writeFile(tmp / "text.txt", std::string(100000, 'a'));
    {
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "text.txt", 9), 0);
    }
    // A run of one letter deflates to a tiny fraction of its size, so 2000 bytes leaves ample room
    // for headers while ruling out stored data.
    EXPECT_LT(readFile(archive).size(), 2000u);
    NUnzipFile unzip(archive, "");
    EXPECT_EQ(unzip.ExtractOne("text.txt", tmp / "out", true, false), 0);
    EXPECT_EQ(readFile(tmp / "out/text.txt"), std::string(100000, 'a'));
}

// Large stored entries are copied by the kernel while their halves are checksummed apart.
TEST_F(NZipFileTest, LargeStoredEntriesExtractWholeAndChecked)
{
    const std::string bytes = pattern(5u << 20);
    writeFile(tmp / "large.bin", bytes);
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "large.bin", 0), 0);
    }
    {
        NUnzipFile unzip(archive, "");
        ASSERT_EQ(unzip.Extract(tmp / "out", true), 0);
    }
    EXPECT_TRUE(readFile(tmp / "out/large.bin") == bytes);

    const std::string packed = readFile(archive);
    // The entry is stored, so its first 64 bytes locate the start of the data behind the header;
    // the offsets below count from there.
    const size_t start = packed.find(bytes.substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    struct Case { const char* where; size_t offset; };
    // With 5242880 bytes the offsets are 0, 1747626, 2621440 and 5242879. The third is the first
    // byte past the middle, so a mistake where the two halves' checksums are joined would show as
    // well as one at either end.
    const Case cases[] = {
        {"first byte", 0}, {"first half", bytes.size() / 3}, {"second half", bytes.size() / 2},
        {"last byte", bytes.size() - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case starts from the intact bytes, so exactly one bit is wrong at a time. CRC-32
        // detects any single-bit change.
        std::string damaged = packed;
        damaged[start + c.offset] = static_cast<char>(damaged[start + c.offset] ^ 0x20);
        writeFile(archive, damaged);
        NUnzipFile unzip(archive, "");
        EXPECT_EQ(unzip.ExtractOne("large.bin", tmp / "damaged", true, false), -105);
    }
}

// An entry written to an exact path goes through the temporary folder and is renamed once into
// place: missing folders are made, nothing stays in the temporary folder, and a failed entry
// leaves the file that was there.
TEST_F(NZipFileTest, ExtractOneToRenamesFromTheTemporaryFolderIntoPlace)
{
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "jobs/j1/", 0), 0);
    }
    const std::string stage = tmp / "stage";
    const std::string target = tmp / "place/deep/y2.png";
    // The folder may not exist at all, and that counts as empty. The existence test must come
    // first because is_empty throws for a missing path.
    auto stageIsEmpty = [&] {
        return !std::filesystem::exists(stage) || std::filesystem::is_empty(stage);
    };
    NUnzipFile unzip(archive, "");
    // The target is a complete file path, not a folder: y.png arrives as y2.png, and the entry's
    // own folder p is not created beside it.
    ASSERT_EQ(unzip.ExtractOneTo("j1/p/y.png", target, stage, true), 0);
    EXPECT_TRUE(readFile(target) == pattern(70000));
    EXPECT_TRUE(stageIsEmpty());
    EXPECT_FALSE(NFile(tmp / "place/deep/p").Exists());

    // With overwriting off, an existing target is kept and the call still returns 0, so success
    // does not mean that the file was written. The next call turns overwriting on and also shows
    // that an entry name may carry the byte-order mark.
    writeFile(target, "local");
    EXPECT_EQ(unzip.ExtractOneTo("j1/p/y.png", target, stage, false), 0);
    EXPECT_EQ(readFile(target), "local");
    EXPECT_EQ(unzip.ExtractOneTo(kBOM + "j1/x.xml", target, stage, true), 0);
    EXPECT_EQ(readFile(target), "<job/>");

    struct Case { std::string name; std::string output; int result; };
    // An unknown entry gives 2, while an output that names a folder or is empty gives -1. The
    // existing target must come through all three calls unchanged, although overwriting is on.
    const Case cases[] = {
        {"j1/missing.xml", target, 2},
        {"j1/x.xml", tmp / "place/deep/", -1},
        {"j1/x.xml", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " -> " + c.output);
        EXPECT_EQ(unzip.ExtractOneTo(c.name, c.output, stage, true), c.result);
    }
    EXPECT_EQ(readFile(target), "<job/>");

    std::string packed = readFile(archive);
    const size_t start = packed.find(pattern(70000).substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    // One bit is flipped 5000 bytes into the data, in a separate copy of the archive. The checksum
    // fails before the rename, so the old target stays even with overwriting on.
    packed[start + 5000] = static_cast<char>(packed[start + 5000] ^ 0x20);
    writeFile(tmp / "damaged.zip", packed);
    NUnzipFile damaged(tmp / "damaged.zip", "");
    EXPECT_EQ(damaged.ExtractOneTo("j1/p/y.png", target, stage, true), -105);
    EXPECT_EQ(readFile(target), "<job/>");
    EXPECT_TRUE(stageIsEmpty());

    // Folder entries and names that leave the folder are refused.
    const std::string hostile = tmp / "hostile.zip";
    // This makes an ordinary file, a name that climbs out of the folder, and a folder entry "d/"
    // without data.
    pythonArchive(hostile, "good.txt=ok;../evil=x;d/=");
    NUnzipFile refused(hostile, "");
    EXPECT_EQ(refused.ExtractOneTo("../evil", tmp / "place/evil", stage, true), -1);
    EXPECT_EQ(refused.ExtractOneTo("d/", tmp / "place/d", stage, true), -1);
    EXPECT_FALSE(NFile(tmp / "place/evil").Exists());
    EXPECT_FALSE(NFile(tmp / "place/d").Exists());
    EXPECT_TRUE(stageIsEmpty());
}

TEST_F(NZipFileTest, AppendKeepsEarlierEntries)
{
    writeFile(tmp / "one", "1");
    writeFile(tmp / "two", "2");
    {
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "one", 0), 0);
    }
    {
        NZipFile zip(archive, "", true);
        EXPECT_EQ(zip.Add(tmp / "two", 0), 0);
    }
    EXPECT_EQ(content(archive), (std::set<std::string>{kBOM + "one", kBOM + "two"}));
    {
        // Without append an existing archive is replaced, so "one" disappears along with the
        // earlier "two".
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "two", 0), 0);
    }
    EXPECT_EQ(content(archive), (std::set<std::string>{kBOM + "two"}));
}

TEST_F(NZipFileTest, ExistFileComparesComponentsWithoutCase)
{
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "jobs/j1/", 0), 0);
    }
    struct Case { const char* name; bool present; };
    // Folders count as present because entries lie below them, though the archive has no entry
    // named "j1/" itself. "j1/p/y.png/z" is absent because y.png is a file with nothing beneath
    // it.
    const Case cases[] = {
        {"j1/x.xml", true}, {"J1/X.XML", true}, {"j1/", true}, {"j1/p/", true},
        {"\xEF\xBB\xBFj1/x.xml", true}, {"q.txt", false}, {"j2/x.xml", false},
        {"j1/zzz.xml", false}, {"j1/p/y.png/z", false},
    };
    NUnzipFile unzip(archive, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unzip.ExistFile(c.name), c.present);
    }
    // An archive that cannot be opened gives the plain answer false, the same as an absent name.
    NUnzipFile missing(tmp / "missing.zip", "");
    EXPECT_FALSE(missing.ExistFile("j1/x.xml"));
}

TEST_F(NZipFileTest, ExtractOneFindsExactNames)
{
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "jobs/j1/", 0), 0);
    }
    NUnzipFile unzip(archive, "");
    EXPECT_EQ(unzip.ExtractOne("j1/missing.xml", tmp / "out", true, false), 2);
    // Unlike ExistFile, extraction compares names with case, so this spelling is not found and
    // gives 2.
    EXPECT_EQ(unzip.ExtractOne("J1/X.XML", tmp / "out", true, false), 2);
    // The last argument drops the entry's folders: y.png lands directly in flat instead of
    // flat/j1/p.
    EXPECT_EQ(unzip.ExtractOne("j1/p/y.png", tmp / "flat", true, true), 0);
    EXPECT_TRUE(NFile(tmp / "flat/y.png").IsFile());

    NFile(tmp / "out/j1").CreateFolders();
    writeFile(tmp / "out/j1/x.xml", "local");
    EXPECT_EQ(unzip.ExtractOne("j1/x.xml", tmp / "out", false, false), 0);
    EXPECT_EQ(readFile(tmp / "out/j1/x.xml"), "local");
    // Extract treats files one by one: the local x.xml is kept, while y.png, not there yet, is
    // still written.
    EXPECT_EQ(unzip.Extract(tmp / "out", false), 0);
    EXPECT_EQ(readFile(tmp / "out/j1/x.xml"), "local");
    EXPECT_TRUE(NFile(tmp / "out/j1/p/y.png").IsFile());
    EXPECT_EQ(unzip.ExtractOne("j1/x.xml", tmp / "out", true, false), 0);
    EXPECT_EQ(readFile(tmp / "out/j1/x.xml"), "<job/>");
}

// Entries are found through an index of the directory: the first of a repeated name wins,
// and names of any length are found.
TEST_F(NZipFileTest, ExtractOneFindsFirstAndLongNames)
{
    // The name has 140 + 1 + 140 + 4 = 285 bytes, more than a 256-byte name buffer holds, yet each
    // part stays within the 255 bytes Linux allows for a single file name.
    const std::string deep = std::string(140, 'd') + "/" + std::string(140, 'e') + ".txt";
    const std::string path = tmp / "dup.zip";
    pythonArchive(path, "a.txt=first;b/c.txt=inside;a.txt=second;" + deep + "=deep");
    NUnzipFile unzip(path, "");
    struct Case { std::string name; int result; std::string file; std::string bytes; };
    // "c.txt" must not match "b/c.txt", since the full name counts, and the first 255 bytes of the
    // long name must not match the whole. Cases with an empty file have no output to compare.
    const Case cases[] = {
        {"a.txt", 0, "a.txt", "first"},
        {"b/c.txt", 0, "b/c.txt", "inside"},
        {deep, 0, deep, "deep"},
        {"c.txt", 2, "", ""},
        {deep.substr(0, 255), 2, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unzip.ExtractOne(c.name, tmp / "out", true, false), c.result);
        if (!c.file.empty())
            EXPECT_EQ(readFile(tmp / ("out/" + c.file)), c.bytes);
    }
}

TEST_F(NZipFileTest, EntriesOutsideTheFolderAreRefused)
{
    const std::string outside = tmp / "abs";
    // The names cover a parent folder, an absolute path, a drive letter, a path that climbs out
    // after first going down, and a symbolic link. The absolute one points below tmp, where the
    // final checks can look for it.
    const std::string bad[] = {"../evil", outside, "C:/drive", "a/../../evil2", "link@link"};
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        const std::string path = tmp / "bad.zip";
        pythonArchive(path, "good.txt=ok;" + name + "=/etc/passwd");
        NUnzipFile unzip(path, "");
        // One refused entry makes the whole call return -1, but good.txt is still extracted.
        EXPECT_EQ(unzip.Extract(tmp / "target", true), -1);
        EXPECT_EQ(readFile(tmp / "target/good.txt"), "ok");
        // This removes the "@link" marker, which is not part of the stored name. For the other
        // names find returns npos, and substr then keeps the whole string.
        const std::string plain = name.substr(0, name.find('@'));
        EXPECT_EQ(unzip.ExtractOne(plain, tmp / "target", true, false), -1);
    }
    // The archives are extracted into tmp/target, so both "../evil" and "a/../../evil2" would land
    // directly in tmp.
    EXPECT_FALSE(NFile(tmp / "evil").Exists());
    EXPECT_FALSE(NFile(tmp / "evil2").Exists());
    EXPECT_FALSE(NFile(outside).Exists());
    EXPECT_FALSE(NFile(tmp / "target/link").Exists());
    EXPECT_FALSE(NFile(tmp / "target/C:").Exists());
}

TEST_F(NZipFileTest, EncryptedEntriesOpenInOtherTools)
{
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        {
            NZipFile zip(archive, "s3cret", false);
            ASSERT_EQ(zip.Add(tmp / "jobs/j1/", level), 0);
        }
        // unzip -t decrypts and checks every entry without writing files, and its exit status is 0
        // only if all of them pass.
        const std::string test = "unzip -tq -P s3cret '" + archive + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(test.c_str()), 0);
        const std::string wrong = "unzip -tq -P wrong '" + archive + "' > /dev/null 2>&1";
        EXPECT_NE(std::system(wrong.c_str()), 0);
        // The text must stay hidden at level 0 too, where no compression would disguise it.
        EXPECT_FALSE(contains(readFile(archive), "<job/>"));

        NUnzipFile unzip(archive, "s3cret");
        EXPECT_EQ(unzip.Extract(tmp / "out", true), 0);
        EXPECT_EQ(readFile(tmp / "out/j1/x.xml"), "<job/>");
        EXPECT_EQ(readFile(tmp / "out/j1/p/y.png"), readFile(tmp / "jobs/j1/p/y.png"));
        // The exact code is left open, because a wrong password may be noticed at the entry's
        // header or not until its data is checked.
        NUnzipFile guess(archive, "wrong");
        EXPECT_NE(guess.ExtractOne("j1/x.xml", tmp / "guess", true, false), 0);
        // Removing the output keeps the second level from being checked against files left by the
        // first.
        NFile(tmp / "out").Remove(true);
    }
    // A password given for plain entries does no harm.
    {
        NZipFile zip(archive, "", false);
        ASSERT_EQ(zip.Add(tmp / "jobs/j1/x.xml", 6), 0);
    }
    NUnzipFile plain(archive, "unused");
    EXPECT_EQ(plain.ExtractOne("x.xml", tmp / "plain", true, false), 0);
    EXPECT_EQ(readFile(tmp / "plain/x.xml"), "<job/>");
}

// Names beyond ASCII carry the UTF-8 flag (bit 11) in both headers, so that other tools show
// them as written; ASCII names go without it.
TEST_F(NZipFileTest, NamesBeyondAsciiAreFlaggedUtf8)
{
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, "b" would become part of \xB6.
    const std::string job = "j\xC3\xB6" "b";
    const std::string file = "\xC3\xBC.txt";
    NFile(kBOM + tmp / ("names/" + job)).CreateFolders();
    writeFile(tmp / ("names/" + job + "/a.txt"), "plain");
    writeFile(tmp / ("names/" + job + "/" + file), "umlaut");
    writeFile(tmp / "names/ascii.txt", "ascii");
    // The mask 0x801 keeps bit 0, encrypted, and bit 11, UTF-8 name. An empty password argument
    // becomes None. Sorting by name makes the printed lines independent of archive order.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "pwd = sys.argv[2].encode() or None\n"
        "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
        "    data = z.read(i, pwd)\n"  // compares the local header's name and flags
        "    print(i.filename, i.flag_bits & 0x801, data.decode())\n";
    writeFile(tmp / "list.py", script);
    // If the pipe cannot be opened the result is an empty string, which then fails the comparison.
    // The loop tests pipe before each read and stops when fread returns 0.
    auto output = [](const std::string& command) {
        std::string text;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[256];
        for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        if (pipe)
            ::pclose(pipe);
        return text;
    };
    for (const std::string password : {"", "s3cret"}) {
        SCOPED_TRACE(password);
        {
            NZipFile zip(archive, password, false);
            // Paths beyond ASCII go with their byte-order mark, as UTF-8.
            ASSERT_EQ(zip.Add(kBOM + tmp / ("names/" + job + "/"), 0), 0);
            ASSERT_EQ(zip.Add(tmp / "names/ascii.txt", 0), 0);
        }
        const int encrypted = password.empty() ? 0 : 1;
        // The printed flags are 0 or 1 for the ASCII name and 2048 or 2049 for the others, without
        // and with a password. Python's error output is merged in, so a traceback shows up in the
        // failed comparison.
        EXPECT_EQ(output("python3 '" + tmp / "list.py" + "' '" + archive + "' '" + password +
                         "' 2>&1"),
                  "ascii.txt " + std::to_string(encrypted) + " ascii\n" +
                  job + "/a.txt " + std::to_string(0x800 | encrypted) + " plain\n" +
                  job + "/" + file + " " + std::to_string(0x800 | encrypted) + " umlaut\n");
        // unzip -Z1 prints bare names, one per line. The UTF-8 locale lets them through as
        // written, and sorting in the C locale goes by bytes, which fixes the order expected here.
        EXPECT_EQ(output("LC_ALL=C.UTF-8 unzip -Z1 '" + archive + "' | LC_ALL=C sort"),
                  "ascii.txt\n" + job + "/a.txt\n" + job + "/" + file + "\n");

        EXPECT_EQ(content(archive), (std::set<std::string>{kBOM + "ascii.txt",
                                                           kBOM + job + "/a.txt",
                                                           kBOM + job + "/" + file}));
        NUnzipFile unzip(archive, password);
        EXPECT_EQ(unzip.ExtractOne(kBOM + job + "/" + file, kBOM + tmp / "out", true, false), 0);
        EXPECT_EQ(readFile(tmp / ("out/" + job + "/" + file)), "umlaut");
        NFile(tmp / "out").Remove(true);
    }
}

// The current folder belongs to the whole process, so an Add that changed it to form relative
// names would disturb the other threads or show in the comparison at the end.
TEST_F(NZipFileTest, ConcurrentAddsKeepTheCurrentFolder)
{
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    std::vector<std::thread> threads;
    // The vector gets its full size before the threads start and each thread writes its own slot,
    // so no lock is needed. -99 marks a slot that was never filled.
    std::vector<int> results(4, -99);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes i while the threads run.
        threads.emplace_back([&, i] {
            {
                NZipFile zip(tmp / ("c" + std::to_string(i) + ".zip"), "", false);
                results[i] = zip.Add(tmp / "jobs/j1/", 0);
            }
            NUnzipFile unzip(tmp / ("c" + std::to_string(i) + ".zip"), "");
            // Extraction runs only after a successful Add, so an Add's error code is kept for the
            // final comparison.
            if (results[i] == 0)
                results[i] = unzip.Extract(tmp / ("x" + std::to_string(i)), true);
        });
    }
    for (std::thread& t : threads)
        t.join();
    char after[4096];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    EXPECT_EQ(results, std::vector<int>(4, 0));
    EXPECT_EQ(readFile(tmp / "x3/j1/x.xml"), "<job/>");
}

TEST_F(NZipFileTest, FailureCodes)
{
    {
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(tmp / "missing.txt", 0), -1);
        EXPECT_EQ(zip.Add(tmp / "missing/", 0), -1);
    }
    {
        // The writer above added nothing, so there is no listing: Content reports an error and
        // leaves names empty.
        NUnzipFile empty(archive, "");
        std::vector<std::string> names;
        EXPECT_NE(empty.Content(names), 0);
        EXPECT_TRUE(names.empty());
    }
    // Not an archive to add to: nothing is added and the file is left as it was.
    writeFile(tmp / "notes.txt", "not an archive");
    {
        NZipFile notArchive(tmp / "notes.txt", "", true);
        EXPECT_LT(notArchive.Add(tmp / "jobs/j1/x.xml", 0), 0);
    }
    EXPECT_EQ(readFile(tmp / "notes.txt"), "not an archive");
    // The parent folders are missing and the writer does not make them; the failure surfaces at
    // Add.
    NZipFile nowhere(tmp / "no/such/a.zip", "", false);
    EXPECT_LT(nowhere.Add(tmp / "jobs/j1/x.xml", 0), 0);
    // Every write to this device fails: the entry whose bytes could not be written fails, with
    // the system's reason, and the device, which is no archive of ours, stays where it is.
    if (::access("/dev/full", W_OK) == 0) {
        for (int level : {0, 6}) {
            {
                NZipFile full("/dev/full", "", false);
                EXPECT_EQ(full.Add(tmp / "jobs/j1/x.xml", level), -1);
                EXPECT_EQ(full.Error(), ENOSPC);
                EXPECT_NE(full.Close(), 0);
                // The reason for the first failure must still be readable after Close.
                EXPECT_EQ(full.Error(), ENOSPC);
            }
            struct stat st;
            ASSERT_EQ(::stat("/dev/full", &st), 0);
            ASSERT_TRUE(S_ISCHR(st.st_mode));
            // By now Add and Close have failed and the destructor has run, yet exactly one report
            // is expected per writer. Clearing the list lets the next level be counted on its own.
            EXPECT_EQ(handler.reports, std::vector<std::string>{"Cannot write file"});
            handler.reports.clear();
        }
    }

    NUnzipFile unreadable(tmp / "missing.zip", "");
    std::vector<std::string> names;
    EXPECT_LT(unreadable.Content(names), 0);
    EXPECT_LT(unreadable.Extract(tmp / "out", true), 0);
    // A missing archive looks like a missing entry here and gives 2, but an output folder whose
    // parents do not exist takes precedence and gives -1.
    EXPECT_EQ(unreadable.ExtractOne("x", tmp / "out", true, false), 2);
    EXPECT_EQ(unreadable.ExtractOne("x", tmp / "no/such/folder", true, false), -1);
}
