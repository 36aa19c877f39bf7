// ProbeOlderFilesTest.cpp (qorOlderLayer tests)
// Whole-file saves and loads of byte blocks, containers and curve maps (failed writes, longer
// old files, cut files), path conversion and the word and scope searches.

#include "CountingController.h"

#include "CArbitraryMap.h"
#include "CDataContainer.h"
#include "CScopeSearch.h"
#include "UAMapDataFork.h"
#include "UDataContainer.h"
#include "UDataFork.h"
#include "UFileSave.h"
#include "UPathConversion.h"
#include "UWordSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Returns the file's bytes unchanged. Binary mode keeps line-ending translation out, so lengths
// can be compared with the bytes written. A path that cannot be opened gives an empty string, so
// an empty result alone does not prove that the file exists.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening for output truncates an existing file. The stream is a temporary, so it is flushed and
// closed at the end of the statement, and the next call already sees the new bytes. A failed open
// or write goes unreported.
void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Takes the place of UFileSave::sWrite and reports 0 bytes written without touching the stream or
// the buffer, so a save fails at its first write while the disk itself works normally.
int FailingWrite(NFileStream&, char*, int)
{
    return 0;
}

// Gives a test its own temporary folder and puts the global write hook back afterwards. Both
// belong in the fixture because an ASSERT may leave the test body early, and TearDown still runs
// then.
class ProbeFiles : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        // mkdtemp replaces the six X characters in place, so it needs writable storage. The folder
        // member is set after the ASSERT, once the directory exists.
        std::string pattern = (fs::temp_directory_path() / "probe-older-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        // The hook is a static shared by the whole process. Without this line a test that called
        // FailWrites would make the saves of later tests fail as well.
        UFileSave::sWrite = mSavedWrite;
        fs::remove_all(folder);
        OlderLayerTest::TearDown();
    }
    void FailWrites() { UFileSave::sWrite = &FailingWrite; }

    fs::path folder;

private:
    // Initialised when the fixture object is built, before SetUp and before a test body can call
    // FailWrites, so it holds the write function that was in place before the test.
    int (*mSavedWrite)(NFileStream&, char*, int) = UFileSave::sWrite;
};

} // namespace

TEST_F(ProbeFiles, DataForkSaveEndsAtTheNewBytes)
{
    fs::path path = folder / "fork.bin";
    char data[] = "new";
    // Both values of the last argument must give the same content: the 22-byte old file ends up 3
    // bytes long, with no tail of the old text behind "new".
    for (unsigned char replace : {0, 1})
    {
        SCOPED_TRACE(int(replace));
        WriteAll(path, "a much longer old file");
        ASSERT_EQ(
            UDataFork::SaveToFile(data, 3, path.string(), 0x58434C20u, 0x716F7252u, replace), 0);
        EXPECT_EQ(ReadAll(path), "new");
    }
    // Saving zero bytes is a valid save. It empties the old file instead of leaving it alone.
    WriteAll(path, "old");
    ASSERT_EQ(UDataFork::SaveToFile(data, 0, path.string(), 0, 0, 0), 0);
    EXPECT_EQ(ReadAll(path), "");

    char loaded[8];
    // The 'z' filler shows how far the load wrote. Eight bytes are asked for and the file holds
    // three, so the result is 0 and the fourth byte is still 'z'.
    std::memset(loaded, 'z', sizeof loaded);
    WriteAll(path, "abc");
    EXPECT_EQ(UDataFork::LoadFromFile(loaded, 8, path.string()), 0);
    EXPECT_EQ(std::string(loaded, 4), "abcz");
    long size = -7;
    EXPECT_EQ(UDataFork::GetEOFFile(&size, path.string()), 0);
    EXPECT_EQ(size, 3);

    // The value -7 cannot be a file size. Finding it again after the call proves that a missing
    // file leaves the caller's variable alone.
    size = -7;
    EXPECT_EQ(UDataFork::GetEOFFile(&size, (folder / "missing").string()), -1);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(UDataFork::LoadFromFile(loaded, 8, (folder / "missing").string()), -1);
    // The folder "no" does not exist, so the target cannot be created and the save must return -1.
    EXPECT_EQ(UDataFork::SaveToFile(data, 3, (folder / "no" / "x").string(), 0, 0, 1), -1);
    // The failures above are deliberate. The list of reports is emptied here, before the base
    // class's TearDown runs.
    handler.reports.clear();
}

// Checks the return code of a data fork save whose write fails. Unlike the container and curve
// tests below, it makes no statement about the old file's content.
TEST_F(ProbeFiles, DataForkWriteErrorIsReported)
{
    fs::path path = folder / "fork.bin";
    WriteAll(path, "old");
    FailWrites();
    char data[] = "new bytes";
    EXPECT_EQ(UDataFork::SaveToFile(data, 9, path.string(), 0, 0, 0), -1);
    handler.reports.clear();
}

TEST_F(ProbeFiles, ContainerFileSurvivesAFailedSave)
{
    fs::path path = folder / "IData";
    CDataContainer container(&controller);
    char data[3] = {1, 2, 3};
    // One item named "Ab" with three data bytes takes 18 bytes in the file. With the four-byte
    // size in front, that gives the 22 bytes expected below.
    container.AddItem(0x49447543, 1, "Ab", data, 3, nullptr);
    ASSERT_EQ(UDataContainer::SaveToFile(&container, path.string(), 0, 0), 0);
    std::string saved = ReadAll(path);
    ASSERT_EQ(saved.size(), 22u);

    CDataContainer loaded(&controller);
    ASSERT_EQ(UDataContainer::LoadFromFile(&loaded, path.string()), 0);
    EXPECT_TRUE(loaded == container);

    // The second item makes the content differ from the file on disk, so a save that got through
    // in spite of the failing hook would show up in the comparison with the saved bytes.
    container.AddItem(0x49447543, 2, "more", data, 3, nullptr);
    FailWrites();
    EXPECT_NE(UDataContainer::SaveToFile(&container, path.string(), 0, 0), 0);
    EXPECT_EQ(ReadAll(path), saved);
    handler.reports.clear();
}

TEST_F(ProbeFiles, ContainerFileCutOrMissing)
{
    fs::path path = folder / "cut";
    // States 40 bytes, holds one whole 18-byte element and 2 bytes of a second.
    std::string bytes("\0\0\0\x28" "CuDI\x01\0\x02" "Ab\0\x03\0\0\0\x01\x02\x03\0" "Cu", 24);
    // The 24 bytes are 4 of size, 18 of element and 2 of the next one. The literal is cut into
    // pieces because "A" and "C" are hex digits: written together, \x02 and \x28 would swallow the
    // letters after them.
    WriteAll(path, bytes);
    CDataContainer container(&controller);
    ASSERT_EQ(UDataContainer::LoadFromFile(&container, path.string()), 0);
    EXPECT_EQ(container.CountItems(), 1);

    // An empty file loads with result 0 and leaves the item from the previous load in place. The
    // same container is used throughout, so a count of 1 shows that nothing was added or cleared.
    WriteAll(path, "");
    EXPECT_EQ(UDataContainer::LoadFromFile(&container, path.string()), 0);
    EXPECT_EQ(container.CountItems(), 1);

    // Two bytes cannot hold the four-byte size at the start. This is an error, unlike the empty
    // file, and the container still keeps its item.
    WriteAll(path, std::string("\0\0", 2));
    EXPECT_NE(UDataContainer::LoadFromFile(&container, path.string()), 0);
    EXPECT_EQ(container.CountItems(), 1);

    EXPECT_EQ(UDataContainer::LoadFromFile(&container, (folder / "missing").string()), -1);
    EXPECT_EQ(container.CountItems(), 1);
    handler.reports.clear();
}

TEST_F(ProbeFiles, CurveFiles)
{
    fs::path path = folder / "curves";
    CArbitraryMap map(&controller, 2L);
    // After this call curve 1 ends in 128, which is checked further down. Curve 0 keeps its 255,
    // so the two curves can be told apart in the files.
    map.Reset(1, 0, 127);
    ASSERT_EQ(UAMapDataFork::SaveToFile(&map, path.string(), 0, 0), 0);
    EXPECT_EQ(fs::file_size(path), 512u);
    CArbitraryMap loaded(&controller);
    ASSERT_EQ(UAMapDataFork::LoadFromFile(&loaded, path.string()), 0);
    EXPECT_TRUE(loaded == map);

    struct Case
    {
        size_t bytes;
        int curves;
    };
    // The number of curves is the number of whole 256-byte blocks: 600 bytes give 2 curves and the
    // remaining 88 are ignored, while 255 bytes give none. A short file is still a successful
    // load.
    for (Case c : {Case{600, 2}, Case{0, 0}, Case{255, 0}, Case{256, 1}})
    {
        SCOPED_TRACE(c.bytes);
        WriteAll(path, std::string(c.bytes, '\x05'));
        CArbitraryMap fresh(&controller);
        EXPECT_EQ(UAMapDataFork::LoadFromFile(&fresh, path.string()), 0);
        EXPECT_EQ(fresh.CountCurves(), c.curves);
    }

    // One curve: 256 bytes; a missing curve writes nothing.
    fs::path one = folder / "one";
    ASSERT_EQ(UAMapDataFork::SaveToFile(&map, 1, one.string(), 0, 0), 0);
    std::string curve = ReadAll(one);
    ASSERT_EQ(curve.size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>(curve[255]), 128);
    // The map has curves 0 and 1, so index 5 is refused with -108. The refusal must come before
    // the target is touched, since the file from the previous save is compared afterwards.
    EXPECT_EQ(UAMapDataFork::SaveToFile(&map, 5, one.string(), 0, 0), -108);
    EXPECT_EQ(ReadAll(one), curve);

    CArbitraryMap single(&controller);
    // The map starts without curves, so loading into index 0 has to create that curve, and the
    // count becomes 1.
    ASSERT_EQ(UAMapDataFork::LoadFromFile(&single, 0, one.string()), 0);
    ASSERT_EQ(single.CountCurves(), 1);
    // The curve bytes are read between Lock and Unlock. Keep that order when adding checks on
    // GetCurve.
    single.Lock();
    EXPECT_EQ(single.GetCurve(0)[255], 128);
    single.Unlock();

    // The hook stays in place until TearDown. At this point the file holds 256 bytes from the last
    // table case, and the failed 512-byte save must leave them as they are.
    FailWrites();
    std::string before = ReadAll(path);
    EXPECT_NE(UAMapDataFork::SaveToFile(&map, path.string(), 0, 0), 0);
    EXPECT_EQ(ReadAll(path), before);

    EXPECT_EQ(UAMapDataFork::LoadFromFile(&single, (folder / "missing").string()), -1);
    handler.reports.clear();
}

TEST_F(ProbeFiles, PathTable)
{
    // One row per call. The field b is null for "remove", which takes a single path, and out is
    // the exact text expected in the output buffer.
    struct Case
    {
        const char* op;
        const char* a;
        const char* b;
        const char* out;
    };
    // Levels are matched from the front: "/x/c/f" against "/y/c" climbs both levels although the
    // second names agree. Doubled and trailing slashes vanish in abs2rel, a leading "./" survives
    // rel2abs, and climbing past the root stops there. A path without a leading slash gets one in
    // rel2abs and remove.
    const Case cases[] = {
        {"abs2rel", "/a/b/c.txt", "/a/b", "c.txt"},
        {"abs2rel", "/a/x/c.txt", "/a/b", "../x/c.txt"},
        {"abs2rel", "/a/c.txt", "/a/b/d", "../../c.txt"},
        {"abs2rel", "/a/b", "/a/b/c/d", "../.."},
        {"abs2rel", "/x/c/f", "/y/c", "../../x/c/f"},
        {"abs2rel", "/a/b", "/a/b", ""},
        {"abs2rel", "/a/b/c", "/a/x/c", "../../b/c"},
        {"abs2rel", "//a///b/", "/a", "b"},
        {"rel2abs", "../d/e", "/a/b/c", "/a/b/d/e"},
        {"rel2abs", "x", "a/b", "/a/b/x"},
        {"rel2abs", "./y", "/a", "/a/./y"},
        {"rel2abs", "../../../x", "/a", "/x"},
        {"rel2abs", "..", "/a", ""},
        {"remove", "/a/b/c", nullptr, "/a/b"},
        {"remove", "/a", nullptr, ""},
        {"remove", "a/b", nullptr, "/a"},
        {"remove", "", nullptr, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.op) + " " + c.a + " " + (c.b ? c.b : ""));
        char out[512];
        // With the buffer full of 'Z', an output that was not written cannot pass for the empty
        // results in the table.
        std::memset(out, 'Z', sizeof out);
        // The functions take writable pointers, so the constant table texts are copied into
        // strings first.
        std::string a = c.a, b = c.b ? c.b : "";
        char* got = nullptr;
        if (std::string(c.op) == "abs2rel")
            got = UPathConversion::Abs2Rel(a.data(), out, b.data());
        else if (std::string(c.op) == "rel2abs")
            got = UPathConversion::Rel2Abs(a.data(), out, b.data());
        else
            got = UPathConversion::RemoveLevel(a.data(), out);
        EXPECT_EQ(got, out);
        EXPECT_STREQ(out, c.out);
    }
    // The result points into the path that was passed in: just after the last slash, at the start
    // when there is no slash, and at the terminator when the path ends in one.
    char p1[] = "/a/b.tif", p2[] = "name", p3[] = "/a/";
    EXPECT_EQ(UPathConversion::FileNameAddr(p1), p1 + 3);
    EXPECT_EQ(UPathConversion::FileNameAddr(p2), p2);
    EXPECT_EQ(UPathConversion::FileNameAddr(p3), p3 + 3);
}

// Results of 511 bytes fit in out; longer ones come out empty, never past out's 512 bytes.
TEST_F(ProbeFiles, LongPathsStayInsideOut)
{
    // The block has exactly the 512 bytes the functions may fill, so a memory checker notices a
    // write past it. A slash and 510 letters plus the terminator fill it; one more letter has to
    // give an empty result.
    auto out = std::make_unique<char[]>(512);
    std::string base = "/";
    std::string name510(510, 'a'), name511(511, 'a');
    EXPECT_EQ(std::string(UPathConversion::Rel2Abs(name510.data(), out.get(), base.data())),
              "/" + name510);
    EXPECT_STREQ(UPathConversion::Rel2Abs(name511.data(), out.get(), base.data()), "");

    // 255 levels in 510 bytes: climbing out of them takes 764 bytes.
    std::string deep;
    for (int i = 0; i < 255; ++i)
        deep += "/a";
    std::string root = "/q";
    EXPECT_STREQ(UPathConversion::Abs2Rel(root.data(), out.get(), deep.data()), "");
    // Now 254 levels remain. Both inputs are about 510 characters long, yet the result is just
    // "x", so it is the length of the result that decides and not the length of the inputs.
    deep.resize(508);
    std::string sub = deep + "/x";
    EXPECT_STREQ(UPathConversion::Abs2Rel(sub.data(), out.get(), deep.data()), "x");
    EXPECT_EQ(std::string(UPathConversion::RemoveLevel(sub.data(), out.get())), deep);
    std::string shortPath = "/q";
    std::string longBase = "/ab/ab/ab";
    EXPECT_STREQ(UPathConversion::Abs2Rel(shortPath.data(), out.get(), longBase.data()),
                 "../../../q");
}

TEST_F(ProbeFiles, WordSearchTable)
{
    // The position starts at -9 before the call, so a row with found false and position -9 says
    // that a failed search leaves the variable alone.
    struct Case
    {
        std::string word; // Pascal bytes without the length byte
        std::string data;
        bool found;
        int position;
    };
    // "yyz" agrees with the last two data bytes and then runs out of data, while "dyy" ends
    // exactly on the last byte (3 + 3 = 6). The row with 0xE9 and 0xFF covers bytes that are
    // negative where char is signed.
    const Case cases[] = {
        {"Body", "xBodyy", true, 1},
        {"yyz", "xBodyy", false, -9},
        {"\xE9\xFF", "a\xE9\xFF", true, 1},
        {"dyy", "xBodyy", true, 3},
        {"a", "", false, -9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word + " in " + c.data);
        unsigned char word[256];
        word[0] = static_cast<unsigned char>(c.word.size());
        std::memcpy(word + 1, c.word.data(), c.word.size());
        // No terminator is written after the data, so the count passed to the search is the one
        // thing that limits it.
        std::unique_ptr<char[]> data(new char[c.data.size() + 1]);
        std::memcpy(data.get(), c.data.data(), c.data.size());
        int position = -9;
        EXPECT_EQ(UWordSearch::SearchWord(word, data.get(), static_cast<int>(c.data.size()),
                                          &position),
                  c.found);
        EXPECT_EQ(position, c.position);
        position = -9;
        // The second form takes a zero-terminated word. Its found result is checked against the
        // same table, but its position is not.
        std::string cWord = c.word;
        EXPECT_EQ(UWordSearch::SearchWord(cWord.data(), data.get(),
                                          static_cast<int>(c.data.size()), &position),
                  c.found);
    }
    // The word would end past n.
    std::unique_ptr<char[]> cut(new char[4]);
    std::memcpy(cut.get(), "xBod", 4);
    // Written as two literals because "B" is a hex digit and would otherwise become part of \x04.
    // The word would start at 1 and need five bytes, but the block holds four.
    unsigned char body[] = "\x04" "Body";
    int position = -9;
    EXPECT_FALSE(UWordSearch::SearchWord(body, cut.get(), 4, &position));

    // This form returns the first and last index of a word after skipping leading separators. The
    // field count says how many bytes of the separator list apply: with 0 nothing splits "ab cd"
    // and last is 4, with 2 the comma counts too. Without a word, both indexes equal n.
    struct Words
    {
        std::string data;
        int n;
        long count;
        bool ok;
        int first, last;
    };
    char space[] = " ,";
    for (const Words& w : {Words{"  ab cd", 7, 1, true, 2, 3}, Words{"   ", 3, 1, false, 3, 3},
                           Words{"ab", 0, 1, false, 0, 0}, Words{"ab cd", 5, 0, true, 0, 4},
                           Words{", ab,", 5, 2, true, 2, 3}})
    {
        SCOPED_TRACE(w.data);
        int first = -9, last = -9;
        std::string data = w.data;
        EXPECT_EQ(UWordSearch::GetWord(data.data(), w.n, &first, &last, space, w.count), w.ok);
        EXPECT_EQ(first, w.first);
        EXPECT_EQ(last, w.last);
    }
    // This form does not skip leading separators: " x" gives a word of length 0. The scanned count
    // includes the separator that ended the word, so "ab cd" gives length 2 and scanned 3, and a
    // caller can go on from there.
    struct Scan
    {
        std::string data;
        bool ok;
        int length, scanned;
    };
    for (const Scan& s : {Scan{"ab cd", true, 2, 3}, Scan{"abc", true, 3, 3},
                          Scan{" x", true, 0, 1}, Scan{"", false, 0, 0}})
    {
        SCOPED_TRACE(s.data);
        int first = -9, length = -9, scanned = -9;
        std::string data = s.data;
        EXPECT_EQ(UWordSearch::GetWord(data.data(), static_cast<int>(data.size()), &first,
                                       &length, &scanned, space, 1),
                  s.ok);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(length, s.length);
        EXPECT_EQ(scanned, s.scanned);
    }
}

TEST_F(ProbeFiles, ScopeSearchTable)
{
    struct Case
    {
        std::string text;
        char open, close;
        int marker;
        bool ok;
        int first, last, after;
    };
    // Nested pairs are counted: in "x(a(b)c)y" the scope runs from 1 to 7 and the marker moves to
    // 8. A closing character before an opening one fails, even with a complete pair behind it.
    // Equal open and close characters pair up without nesting. In the failing rows the marker ends
    // at the text's length.
    const Case cases[] = {
        {"x(a(b)c)y", '(', ')', 0, true, 1, 7, 8},
        {"x(a(b)c)y(z)", '(', ')', 8, true, 9, 11, 12},
        {"a)b(c)", '(', ')', 0, false, -9, -9, 6},
        {"((b)", '(', ')', 0, false, -9, -9, 4},
        {"say \"hi", '"', '"', 0, false, -9, -9, 7},
        {"a\"b\"c\"d\"", '"', '"', 4, true, 5, 7, 8},
        {"<tag>", '<', '>', 5, false, -9, -9, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The block is as long as the text and has no terminator, so a scan past the given length
        // leaves the allocation.
        std::unique_ptr<char[]> text(new char[c.text.size()]);
        std::memcpy(text.get(), c.text.data(), c.text.size());
        CScopeSearch search;
        search.SetBuffer(text.get(), static_cast<int>(c.text.size()));
        search.SetScopeChars(c.open, c.close);
        search.SetMarker(c.marker);
        int first = -9, last = -9;
        EXPECT_EQ(search.SearchFromMarker(&first, &last), c.ok);
        // The -9 values in the failing rows are fillers. Whether a failed search writes to first
        // and last is left open here.
        if (c.ok)
        {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
        EXPECT_EQ(search.GetMarker(), c.after);
    }
}

TEST_F(ProbeFiles, CurveFileOutOfRangeCurves)
{
    fs::path path = folder / "one";
    WriteAll(path, std::string(256, '\x07'));
    CArbitraryMap map(&controller, 2L);
    // A negative index is refused for loading and for saving. Curve 0 still ends in 255 afterwards
    // and not in the 7 from the file, and the file keeps its bytes.
    EXPECT_EQ(UAMapDataFork::LoadFromFile(&map, -1, path.string()), -108);
    EXPECT_EQ(map.CountCurves(), 2);
    map.Lock();
    EXPECT_EQ(map.GetCurve(0)[255], 255);
    map.Unlock();
    EXPECT_EQ(UAMapDataFork::SaveToFile(&map, -1, path.string(), 0, 0), -108);
    EXPECT_EQ(ReadAll(path), std::string(256, '\x07'));

    char loaded[4] = {9, 9, 9, 9};
    // The return value is left open for a negative length. What matters is that the buffer is not
    // written.
    UDataFork::LoadFromFile(loaded, -1, path.string());
    EXPECT_EQ(loaded[0], 9);
    handler.reports.clear();
}

// A save that fails before any byte is written (the block cannot be locked) keeps the old
// file, and no failed save leaves a temporary file behind.
TEST_F(ProbeFiles, FailedSavesLeaveOnlyTheOldFiles)
{
    fs::path idata = folder / "IData", curves = folder / "curves";
    CDataContainer container(&controller);
    char data[3] = {1, 2, 3};
    container.AddItem(0x49447543, 1, "Ab", data, 3, nullptr);
    CArbitraryMap map(&controller, 2L);
    WriteAll(idata, "old container");
    WriteAll(curves, "old curves");

    // With locking refused, the three saves end in -108 before a byte is written. The single-curve
    // save uses the same target as the whole map, so one comparison covers both.
    controller.failLock = true;
    EXPECT_EQ(UDataContainer::SaveToFile(&container, idata.string(), 0, 0), -108);
    EXPECT_EQ(UAMapDataFork::SaveToFile(&map, curves.string(), 0, 0), -108);
    EXPECT_EQ(UAMapDataFork::SaveToFile(&map, 1, curves.string(), 0, 0), -108);
    // Locking has to work again before the write hook is set. Otherwise the second round would
    // stop at the lock and the failing write would not be reached.
    controller.failLock = false;
    FailWrites();
    EXPECT_NE(UDataContainer::SaveToFile(&container, idata.string(), 0, 0), 0);
    EXPECT_NE(UAMapDataFork::SaveToFile(&map, curves.string(), 0, 0), 0);
    EXPECT_NE(UAMapDataFork::SaveToFile(&map, 1, curves.string(), 0, 0), 0);

    EXPECT_EQ(ReadAll(idata), "old container");
    EXPECT_EQ(ReadAll(curves), "old curves");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted. Capitals come before small letters
    // in byte order, which puts "IData" first. A temporary file left by one of the six failed
    // saves would appear as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IData", "curves"}));
    handler.reports.clear();
}

// A target that is a folder cannot be replaced: the save fails and the folder stays as it was.
TEST_F(ProbeFiles, SavesOverAFolderFail)
{
    fs::path target = folder / "target";
    fs::create_directory(target);
    // The file inside shows whether a save emptied or replaced the folder.
    WriteAll(target / "inside", "keep");
    CDataContainer container(&controller);
    char data[3] = {1, 2, 3};
    container.AddItem(0x49447543, 1, "Ab", data, 3, nullptr);
    CArbitraryMap map(&controller, 1L);
    EXPECT_NE(UDataContainer::SaveToFile(&container, target.string(), 0, 0), 0);
    EXPECT_NE(UAMapDataFork::SaveToFile(&map, target.string(), 0, 0), 0);
    EXPECT_NE(UDataFork::SaveToFile(data, 3, target.string(), 0, 0, 0), 0);
    EXPECT_EQ(ReadAll(target / "inside"), "keep");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.path() != target;
    EXPECT_EQ(entries, 0);
    handler.reports.clear();
}
