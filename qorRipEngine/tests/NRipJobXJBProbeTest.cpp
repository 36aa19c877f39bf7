// NRipJobXJBProbeTest.cpp (qorRipEngine tests)
// Packed jobs that are damaged, hostile, repeated or unpacked twice at once. Each case prints
// one "PROBE" line with its figures.

#include "NRipJobXJB.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NZipFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace xjb_probe {

namespace fs = std::filesystem;

// Missing parent folders are made and an existing file is overwritten. The stream is a temporary,
// so the file is closed before the function returns and can be read or packed at once.
void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so the tests below take empty to mean
// "not in place".
std::string get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Repeatable filler: the same size and seed give the same bytes, so a test can rebuild what was
// packed instead of keeping it. Seed 5 makes the first state 1222621274, whose top byte is 72. The
// block of 4093 bytes is odd in length, so its repeats do not line up with power-of-two buffers
// and a misplaced chunk shows as a difference.
std::string bytesOf(size_t size, unsigned int seed)
{
    std::string block(4093, '\0');
    unsigned int state = seed;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    std::string bytes;
    while (bytes.size() < size)
        bytes += block;
    // The loop overshoots to whole blocks; this cuts back to the exact size, and size 0 gives an
    // empty string.
    bytes.resize(size);
    return bytes;
}

void probe(const std::string& line)
{
    // The flush at the end of the line gets the figures out even if the test dies right
    // afterwards.
    std::cout << "PROBE " << line << std::endl;
}

// Collects report texts in place of the installed error handler. Jobs on several threads may
// report at once, so adding and joining take the lock; the tests touch the list directly only
// while no thread of theirs is running.
class Reports : public NErrorHandler
{
public:
    void exception(const NException& e) override { add(e.message()); }
    void exception(const std::exception& e) override { add(e.what()); }
    void exception() override { add("unknown"); }
    void add(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(text);
    }
    std::string joined()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::string all;
        for (const std::string& t : texts)
            all += (all.empty() ? "" : "|") + t;
        return all;
    }
    std::mutex lock;
    std::vector<std::string> texts;
};

// Everything beside the extraction folders: staging folders left behind.
std::string leftovers(const std::string& privateFolder)
{
    std::string names;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty walk instead of
    // an exception, and so an empty result.
    for (const auto& e : fs::directory_iterator(privateFolder, ec)) {
        const std::string name = e.path().filename().string();
        // Extraction folders start with "xjb". A staging folder such as ".xjb7.part" starts with a
        // dot and is therefore listed.
        if (name.rfind("xjb", 0) != 0)
            names += " " + name;
    }
    return names;
}

class NRipJobXJBProbeTest : public testing::Test
{
protected:
    // The temporary folder is redirected before a test builds a job, so the job's private folder
    // falls under this test's root and goes away with it.
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        oldTemp = base != nullptr ? base : "";
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qorxjbp-XXXXXX";
        // mkdtemp replaces the X characters inside the buffer itself, which is why it gets a
        // writable pointer and the root is taken from the pattern afterwards.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        ::setenv("TMPDIR", root.c_str(), 1);
        previous = NErrorHandler::set(&reports);
    }
    void TearDown() override
    {
        // The former handler goes back first, since the collector is a member of this fixture and
        // is about to be destroyed.
        NErrorHandler::set(previous);
        // An unset and an empty TMPDIR are both remembered as empty, and both end as unset.
        if (oldTemp.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTemp.c_str(), 1);
        fs::remove_all(root);
    }

    // A job folder Trip with its description, a large stored image and small files.
    std::string pack(const std::string& name, size_t large)
    {
        const std::string job = root + "/" + name + "/Trip/";
        put(job + "Trip.xml", "<Job><Output/></Job>");
        put(job + "images/big.tif", bytesOf(large, 5));
        put(job + "images/small.tif", "small");
        put(job + "_preview/page_0.jpg", "preview");
        const std::string archive = root + "/" + name + ".xjb";
        // The archive object goes out of scope on return, so callers open the file only after this
        // writer has gone.
        NZipFile zip(archive, "", false);
        EXPECT_EQ(zip.Add(job, 0), 0);
        return archive;
    }
    std::string python(const std::string& archive, const std::string& entries)
    {
        // Python's zipfile writes names as they are given, including ".." parts and repeats. The
        // script splits on ";" and "=", so every entry needs exactly one "=" and neither name nor
        // data may contain a ";".
        const std::string script =
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
            "for pair in sys.argv[2].split(';'):\n"
            "    name, data = pair.split('=')\n"
            "    z.writestr(name, data)\n"
            "z.close()\n";
        put(root + "/make.py", script);
        // The arguments stand in single quotes, which keeps the shell from acting on the ";", "<"
        // and ">" of the entries; they must contain no single quote themselves. Discarding the
        // error stream hides Python's warning about duplicate names.
        EXPECT_EQ(std::system(("python3 '" + root + "/make.py' '" + archive + "' '" + entries
                               + "' 2>/dev/null")
                                  .c_str()),
                  0);
        return archive;
    }

    std::string oldTemp;
    std::string root;
    Reports reports;
    // The handler that was in force before the test, to be put back at its end.
    NErrorHandler* previous = nullptr;
};

// A damaged byte in either half of a large stored entry: the unpacking is not reported done,
// the damaged file is not in place, and no staging folder is left behind.
TEST_F(NRipJobXJBProbeTest, DamagedEntryFailsTheUnpacking)
{
    const size_t size = 6u << 20;
    const std::string good = pack("good", size);
    const std::string packed = get(good);
    const std::string want = bytesOf(size, 5);
    // Searching the archive for the image's first 64 bytes works only because the entry is stored
    // uncompressed. The pattern repeats every 4093 bytes, but the first hit is the start of the
    // data.
    const size_t start = packed.find(want.substr(0, 64));
    ASSERT_NE(start, std::string::npos);
    // The offsets are 1000 and 3145728 + 1000 = 3146728, one in each half of the 6291456 bytes.
    for (size_t offset : {size_t(1000), size / 2 + 1000}) {
        SCOPED_TRACE(offset);
        std::string damaged = packed;
        // A single bit flips and every length stays the same, so only a check of the content can
        // notice it.
        damaged[start + offset] ^= 0x10;
        const std::string archive = root + "/bad" + std::to_string(offset) + ".xjb";
        put(archive, damaged);
        // Each round starts with an empty list, so the printed reports belong to one damaged
        // archive.
        reports.texts.clear();
        NPath path(archive, 4);
        NRipJobXJB job(path, nullptr, nullptr, nullptr);
        const std::string folder = job.GetFolder().Data(4);
        job.ExtractXJBAllFiles();
        // The damaged entry is asked for again by itself, so the single-file route has to fail
        // like the full unpacking before it.
        const int prepared = job.PrepareFile(NPath(folder + "Trip/images/big.tif", 4));
        const std::string got = get(folder + "Trip/images/big.tif");
        // The folder path ends in a slash: the first step up only drops that slash, the second
        // reaches the private folder that holds the extraction folders.
        const std::string privateFolder = fs::path(folder).parent_path().parent_path().string();
        probe("xjb damaged offset=" + std::to_string(offset) + " all="
              + std::to_string(job.AllExtracted()) + " prepare=" + std::to_string(prepared)
              + " inPlace=" + std::to_string(got.size()) + " reports=" + reports.joined()
              + " left=" + leftovers(privateFolder));
        EXPECT_FALSE(job.AllExtracted());
        EXPECT_EQ(prepared, -1);
        // Both an absent file and an intact one are accepted; what must not be found is a file
        // with other bytes.
        EXPECT_TRUE(got.empty() || got == want);
        EXPECT_EQ(leftovers(privateFolder), "");
    }
}

// Hostile and repeated names: nothing outside, and the first of a repeated name is the one
// unpacked by every route.
TEST_F(NRipJobXJBProbeTest, HostileAndRepeatedNames)
{
    // From inside the extraction folder, "Trip/../../escaped.txt" climbs one level above it. The
    // entry after it, "b.txt", shows in the probe line whether unpacking went on past that name.
    const std::string archive = python(root + "/names.xjb",
                                       "Trip/Trip.xml=<Job><Output/></Job>;Trip/a.txt=first;"
                                       "Trip/a.txt=second;Trip/../../escaped.txt=evil;"
                                       "Trip/b.txt=after");
    NPath path(archive, 4);
    NRipJobXJB job(path, nullptr, nullptr, nullptr);
    const std::string folder = job.GetFolder().Data(4);
    const std::string jobFile = job.FileName().Data(4);
    // Read before anything is extracted on request, so it shows what building the job and asking
    // for its folder and file name already put in place.
    const std::string afterOpen = get(folder + "Trip/a.txt");
    job.ExtractXJBAllFiles();
    const std::string afterAll = get(folder + "Trip/a.txt");
    // The unpacked copy is removed so that the next call has to fetch the entry from the archive
    // again; otherwise the old copy could answer for it.
    fs::remove(folder + "Trip/a.txt");
    const int prepared = job.PrepareFile(NPath(folder + "Trip/a.txt", 4));
    const std::string afterPrepare = get(folder + "Trip/a.txt");
    probe("xjb names jobFile=" + std::to_string(!jobFile.empty()) + " open=" + afterOpen
          + " all=" + afterAll + " allDone=" + std::to_string(job.AllExtracted())
          + " prepare=" + std::to_string(prepared) + "/" + afterPrepare + " b="
          + std::to_string(fs::exists(folder + "Trip/b.txt")) + " reports=" + reports.joined());
    EXPECT_FALSE(fs::exists(root + "/escaped.txt"));
    // The private folder is where the climbing name would land if it were simply appended to the
    // extraction folder.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "escaped.txt"));
    EXPECT_FALSE(job.AllExtracted());
    EXPECT_EQ(afterPrepare, "first");
}

// Files already in the extraction folder: others' files stay, a changed unpacked file is
// written again, and two jobs on one archive at once and on two archives at once all land.
TEST_F(NRipJobXJBProbeTest, SharedFolderAndConcurrentJobs)
{
    const size_t size = (4u << 20) + 1;
    const std::string one = pack("one", size);
    const std::string two = pack("two", size);
    NPath path(one, 4);
    NRipJobXJB first(path, nullptr, nullptr, nullptr);
    const std::string folder = first.GetFolder().Data(4);
    // Both files are planted before the full unpacking: one has a name the archive does not hold
    // and must survive, the other sits where an entry belongs and must be replaced.
    put(folder + "Trip/theirs.txt", "theirs");
    put(folder + "Trip/images/small.tif", "changed by someone");
    first.ExtractXJBAllFiles();
    EXPECT_TRUE(first.AllExtracted());
    EXPECT_EQ(get(folder + "Trip/theirs.txt"), "theirs");
    const std::string small = get(folder + "Trip/images/small.tif");
    probe("xjb shared small=" + small);
    EXPECT_EQ(small, "small");

    const std::string want = bytesOf(size, 5);
    // Each thread writes only its own slot and the slots are read after the joins, so the arrays
    // need no lock.
    bool same[4] = {false, false, false, false};
    bool done[4] = {false, false, false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Threads 0 and 2 take the first archive, 1 and 3 the second, so the same archive and
            // different ones are unpacked at the same time. The index is captured by value because
            // the loop goes on changing it.
            NPath p(i % 2 == 0 ? one : two, 4);
            NRipJobXJB job(p, nullptr, nullptr, nullptr);
            job.ExtractXJBAllFiles();
            done[i] = job.AllExtracted();
            same[i] = get(job.GetFolder().Data(4) + "Trip/images/big.tif") == want;
        });
    for (std::thread& t : threads)
        t.join();
    probe("xjb threads done=" + std::to_string(done[0]) + std::to_string(done[1])
          + std::to_string(done[2]) + std::to_string(done[3]) + " same="
          + std::to_string(same[0]) + std::to_string(same[1]) + std::to_string(same[2])
          + std::to_string(same[3]) + " reports=" + reports.joined());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(done[i]) << i;
        EXPECT_TRUE(same[i]) << i;
    }
    // Checked only after the joins, since the staging folder of a job still at work would be
    // listed too.
    EXPECT_EQ(leftovers(fs::path(folder).parent_path().parent_path().string()), "");
}

// A folder of others where an entry's file belongs: the unpacking is not reported done, their
// folder keeps its file, and no staging folder is left behind.
TEST_F(NRipJobXJBProbeTest, FolderInTheWayOfAnEntry)
{
    const std::string archive = pack("way", (4u << 20) + 3);
    NPath path(archive, 4);
    NRipJobXJB job(path, nullptr, nullptr, nullptr);
    const std::string folder = job.GetFolder().Data(4);
    // Creating this file makes "big.tif" a folder with something in it, which a rename of the
    // unpacked file cannot replace.
    put(folder + "Trip/images/big.tif/theirs.txt", "theirs");
    job.ExtractXJBAllFiles();
    const std::string privateFolder = fs::path(folder).parent_path().parent_path().string();
    // The line also shows whether the small image was unpacked although its neighbour was blocked;
    // that is printed, not required.
    probe("xjb in the way all=" + std::to_string(job.AllExtracted()) + " theirs="
          + get(folder + "Trip/images/big.tif/theirs.txt") + " small="
          + get(folder + "Trip/images/small.tif") + " reports=" + reports.joined()
          + " left=" + leftovers(privateFolder));
    EXPECT_FALSE(job.AllExtracted());
    EXPECT_EQ(get(folder + "Trip/images/big.tif/theirs.txt"), "theirs");
    EXPECT_EQ(leftovers(privateFolder), "");
}

}   // namespace xjb_probe
