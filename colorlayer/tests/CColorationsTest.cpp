// CColorationsTest.cpp (qorOlderLayer tests)
// Coloration lists (header stream, walking, sorting, copies) and XCL files written and read in
// temporary folders.

#include "CColorations.h"

#include "CColoration.h"
#include "CColorationEXT.h"
#include "CColorationItem.h"
#include "CDummyBuffer.h"
#include "CountingController.h"
#include "UXclColoration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Puts the length byte in front and adds no terminating zero. One byte holds the length, so the
// text may have at most 255 characters; an empty text gives a single zero byte.
std::vector<unsigned char> pascal(const std::string& text)
{
    std::vector<unsigned char> p(text.size() + 1);
    p[0] = static_cast<unsigned char>(text.size());
    std::memcpy(p.data() + 1, text.data(), text.size());
    return p;
}

// The string is built from the length byte and not up to a zero, so an empty name and Mac Roman
// bytes come through unchanged.
std::string nameOf(CColoration* c)
{
    unsigned char name[33] = {};
    c->GetName(name);
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
}

// One piece of an XCL file: a four-character type and its data, without the length field, which
// chunksOf reads and chunk writes anew.
struct Chunk
{
    std::string type;
    std::string data;
};

// Splits a file into chunks: 4 bytes of type, 4 of length with the high byte first, then the data,
// without padding. A length of 4 moves on by 12. The loop stops when fewer than 8 bytes are left,
// and substr shortens the data of a chunk that runs past the end.
std::vector<Chunk> chunksOf(const std::string& bytes)
{
    std::vector<Chunk> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
        const size_t n = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
        out.push_back({bytes.substr(at, 4), bytes.substr(at + 8, n)});
        at += 8 + n;
    }
    return out;
}

// The reverse of chunksOf. The length is taken from the data given, so a chunk made shorter on
// purpose still leads the reader to the next one.
std::string chunk(const std::string& type, const std::string& data)
{
    std::string out = type;
    const size_t n = data.size();
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    return out + data;
}

// Gives each test a folder of its own and collects the paths handed out by file(), so that
// TearDown can clear them away.
class CColorationsTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        // mkdtemp overwrites the six X's in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/xclXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, so the files go first. Removing a path that was
        // handed out but never written merely fails, and the result is ignored.
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(folder.c_str());
        OlderLayerTest::TearDown();
    }

    // Records the path for TearDown and returns it; the file itself is not created here.
    std::string file(const std::string& name)
    {
        files.push_back(folder + "/" + name);
        return files.back();
    }

    // Colorations named as given, each with items that carry their own record settings.
    void fill(CColorations& list, const std::vector<std::string>& names, int items = 2)
    {
        for (const std::string& n : names) {
            CColoration* c = list.NewItem(0, nullptr);
            std::vector<unsigned char> p = pascal(n);
            c->SetName(p.data());
            for (int i = 0; i < items; ++i) {
                CColorationItem* it = c->NewItem(nullptr);
                std::vector<unsigned char> ch = pascal("C" + std::to_string(i));
                it->SetChannelName(ch.data());
                it->SetChannelNo(static_cast<short>(i));
                // The transparency differs per item, so a test can tell which extended record an
                // item was filled from.
                it->SetTransparency(10 + i);
                // The first byte depends on the length of the name: "Red" gives 60, "Blue" 80 and
                // "Green" 100. Names of up to 12 characters fit the byte.
                unsigned char colour[4] = {static_cast<unsigned char>(n.size() * 20), 50, 9, 0};
                it->SetChannelColor(colour, 0, nullptr, 0);
            }
        }
    }

    // Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
    // string.
    std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // can be loaded at once. Opening it this way also empties an existing file.
    void writeAll(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary).write(bytes.data(),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    std::string folder;
    std::vector<std::string> files;
};

// The header is 1028 bytes: 4 of version, 33 of name, the composite flag at 37 and 990 zeros. A
// name of 40 characters is cut to 32.
TEST_F(CColorationsTest, HeaderStream)
{
    CColorations list(&controller, nullptr);
    std::vector<unsigned char> name = pascal(std::string(40, 'n'));
    list.SetName(name.data());
    unsigned char back[33] = {};
    list.GetName(back);
    EXPECT_EQ(back[0], 32);
    list.SetUseCompositeChannelsNextCall(1);
    // Filled with 'x' so that the zeros checked below must have been written by the save.
    std::vector<char> bytes(1028, 'x');
    int written = 0;
    ASSERT_EQ(list.SaveToStreamOffset(bytes.data(), &written), 0);
    EXPECT_EQ(written, 1028);
    EXPECT_EQ(bytes[37], 1);
    // The flag holds for one call: saving wrote it to byte 37 and cleared it in the list.
    EXPECT_EQ(list.UseCompositeChannels(), 0);
    EXPECT_EQ(std::string(bytes.data() + 38, 990), std::string(990, '\0'));

    CColorations other(&controller, nullptr);
    int read = 0;
    bytes[3] = 0;
    bytes[1] = 0;                                       // version 0 reads like 0x00010000
    ASSERT_EQ(other.LoadFromStreamOffset(bytes.data(), 1028L, &read), 0);
    EXPECT_EQ(read, 1028);
    EXPECT_EQ(other.UseCompositeChannels(), 1);
    // Makes the version 0x00020000. The load still returns 0 but takes just the 4 version bytes
    // and leaves the name as it was.
    bytes[1] = 2;
    std::vector<unsigned char> keep = pascal("Keep");
    other.SetName(keep.data());
    ASSERT_EQ(other.LoadFromStreamOffset(bytes.data(), 1028L, &read), 0);
    EXPECT_EQ(read, 4);
    other.GetName(back);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), back[0]), "Keep");
    bytes[1] = 1;
    EXPECT_EQ(other.LoadFromStreamOffset(bytes.data(), 20L, &read), -36);
}

// The location argument acts like a bit mask in these cases: 2 finds the items at 2 and 3, and 3
// copies those at 1, 2 and 3. Both NextItem and SearchItem begin behind the item passed in, or at
// the start for null.
TEST_F(CColorationsTest, WalkingByLocationAndName)
{
    CColorations list(&controller, nullptr);
    fill(list, {"a", "b", "c", "d"}, 0);
    for (int i = 0; i < 4; ++i)
        list.ItemAt(i)->SetLocation(i);
    EXPECT_EQ(list.NextItem(nullptr, 2), list.ItemAt(2));
    EXPECT_EQ(list.NextItem(list.ItemAt(2), 2), list.ItemAt(3));
    EXPECT_EQ(list.NextItem(nullptr, 0), list.ItemAt(0));
    EXPECT_EQ(list.NextItem(list.ItemAt(3), -1), nullptr);
    std::vector<unsigned char> c = pascal("c");
    EXPECT_EQ(list.SearchItem(c.data(), nullptr), list.ItemAt(2));
    EXPECT_EQ(list.SearchItem(c.data(), list.ItemAt(2)), nullptr);

    CColorations copy(&list, 1, 3);                    // local and remote only
    EXPECT_EQ(copy.CountItems(), 3);
    // With 0 as the second argument the copy takes no items, whatever the location argument says.
    CColorations header(&list, 0, -1);
    EXPECT_EQ(header.CountItems(), 0);
}

TEST_F(CColorationsTest, SortIgnoresCaseInMacRoman)
{
    CColorations list(&controller, nullptr);
    // b, A, a, then é and É in Mac OS Roman (0x8E, 0x83) and Z.
    fill(list, {"b", "A", "a", "\x8E", "Z", "\x83"}, 0);
    ASSERT_EQ(list.Sort(), 0);
    std::vector<std::string> order;
    for (int i = 0; i < list.CountItems(); ++i)
        order.push_back(nameOf(list.ItemAt(i)));
    // "A" and "a" compare as equal, so their order isn't fixed and either is accepted below. The
    // same goes for the accented pair, which sorts after Z because 0x83 is above 0x5A.
    EXPECT_EQ(order[2], "b");
    EXPECT_EQ(order[3], "Z");
    EXPECT_EQ(order.size(), 6u);
    EXPECT_TRUE((order[0] == "A" && order[1] == "a") || (order[0] == "a" && order[1] == "A"));
    EXPECT_TRUE(order[4] == "\x8E" || order[4] == "\x83");
    char upper[256];
    std::vector<unsigned char> e = pascal("\x8E\xA7x");           // é, ß, x
    // Takes a Pascal string and gives a zero-terminated one, hence 256 bytes for up to 255
    // characters. 0x8E becomes 0x83, while 0xA7 has no capital and stays.
    CColorations::UppercaseName(e.data(), upper);
    EXPECT_EQ(std::string(upper), "\x83\xA7X");
}

TEST_F(CColorationsTest, CopyConcatAndCompare)
{
    std::string path = "/tmp/Design";
    CColorations list(&controller, &path);
    fill(list, {"one", "two"});
    EXPECT_EQ(list.GetRelativePath(), "/tmp/Design/");
    CColorations copy(&controller, nullptr);
    copy = list;
    EXPECT_TRUE(copy == list);
    // Appending adds copies of both colorations behind the existing two; the originals stay in
    // list.
    copy += list;
    EXPECT_EQ(copy.CountItems(), 4);
    EXPECT_FALSE(copy == list);
    // The last one goes first. Disposing index 2 before it would move the other down and leave
    // nothing at index 3.
    copy.DisposeItem(copy.ItemAt(3));
    copy.DisposeItem(copy.ItemAt(2));
    EXPECT_TRUE(copy == list);
    // The comparison reaches down to the items, so one changed opacity is enough to make the lists
    // differ.
    list.ItemAt(1)->ItemAt(0)->SetOpacity(3);
    EXPECT_FALSE(copy == list);
}

// ---- XCL files ------------------------------------------------------------------------------

TEST_F(CColorationsTest, XclEmptyAndThreeColorations)
{
    CColorations empty(&controller, nullptr);
    CDummyBuffer buffer;
    ASSERT_EQ(UXclColoration::SaveColorationsToBuffer(&empty, &buffer), 0);
    const std::string bytes(buffer.GetPtr(), buffer.GetSize());
    // The length is given explicitly because the literal contains zeros. It shows one whole chunk:
    // the type, a length of 4 with the high byte first, and four data bytes.
    EXPECT_EQ(bytes.substr(0, 12), std::string("XCL \0\0\0\4\0\1\0\0", 12));
    std::vector<Chunk> chunks = chunksOf(bytes);
    ASSERT_EQ(chunks.size(), 5u);
    const char* types[] = {"XCL ", "Colo", "CCnt", "Xolo", "XCnt"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(chunks[i].type, types[i]);
    EXPECT_EQ(chunks[1].data.size(), 1028u);
    EXPECT_EQ(chunks[2].data, std::string(4, '\0'));
    EXPECT_EQ(chunks[3].data.size(), 1061u);
    EXPECT_EQ(chunks[4].data, std::string(4, '\0'));

    CColorations three(&controller, nullptr);
    fill(three, {"Red", "Green", "Blue"});
    CDummyBuffer full;
    ASSERT_EQ(UXclColoration::SaveColorationsToBuffer(&three, &full), 0);
    chunks = chunksOf(std::string(full.GetPtr(), full.GetSize()));
    std::vector<std::string> order;
    for (const Chunk& c : chunks)
        order.push_back(c.type);
    // All plain chunks come first, then the extended ones. Each half has its header, its count and
    // one chunk per coloration, in list order.
    EXPECT_EQ(order, (std::vector<std::string>{"XCL ", "Colo", "CCnt", "Clrt", "Clrt", "Clrt",
                                               "Xolo", "XCnt", "Xlrt", "Xlrt", "Xlrt"}));
    // The counts are stored low byte first, unlike the chunk lengths. An Xlrt chunk has 3216 bytes
    // plus 2161 per item, here 3216 + 4322 = 7538.
    EXPECT_EQ(chunks[2].data, std::string("\3\0\0\0", 4));
    EXPECT_EQ(chunks[7].data, std::string("\3\0\0\0", 4));
    EXPECT_EQ(chunks[8].data.size(), 3216u + 2 * 2161u);
}

TEST_F(CColorationsTest, XclFileRoundTripIsByteIdentical)
{
    CColorations list(&controller, nullptr);
    fill(list, {"Red", "Green", "Blue"});
    // A value unlike the 10 and 11 from fill, so the extended record must really have been read
    // back.
    list.ItemAt(1)->ItemAt(1)->SetTransparency(77);
    const std::string path = file("a.xcl");
    ASSERT_EQ(UXclColoration::SaveColorations(&list, path), 0);
    const std::string first = readAll(path);

    CColorations back(&controller, nullptr);
    // 0xFFFFFFFF as the index loads all colorations; any smaller value used here picks one by its
    // position in the file.
    ASSERT_EQ(UXclColoration::LoadColorations(&back, path, 0xFFFFFFFF), 0);
    ASSERT_EQ(back.CountItems(), 3);
    EXPECT_EQ(nameOf(back.ItemAt(2)), "Blue");
    EXPECT_EQ(back.ItemAt(1)->ItemAt(1)->GetTransparency(), 77);
    EXPECT_EQ(back.ItemAt(0)->GetLoadPath(), path);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(*back.ItemAt(1)->ItemAt(i) == *list.ItemAt(1)->ItemAt(i));
    const std::string again = file("b.xcl");
    ASSERT_EQ(UXclColoration::SaveColorations(&back, again), 0);
    EXPECT_EQ(readAll(again), first);

    // Index 1 loads only the second coloration, filled from its record by name.
    CColorations one(&controller, nullptr);
    ASSERT_EQ(UXclColoration::LoadColorations(&one, path, 1), 0);
    ASSERT_EQ(one.CountItems(), 1);
    EXPECT_EQ(nameOf(one.ItemAt(0)), "Green");
    EXPECT_EQ(one.ItemAt(0)->ItemAt(1)->GetTransparency(), 77);

    // A smaller list saved over the file reads back smaller.
    CColorations small(&controller, nullptr);
    fill(small, {"Only"});
    // Saving over a longer file must leave no chunks of the old list behind, or the count read
    // back would be wrong.
    ASSERT_EQ(UXclColoration::SaveColorations(&small, path), 0);
    CColorations reread(&controller, nullptr);
    ASSERT_EQ(UXclColoration::LoadColorations(&reread, path, 0xFFFFFFFF), 0);
    EXPECT_EQ(reread.CountItems(), 1);
}

// Colorations sharing a name keep their own extended records through an XCL buffer.
TEST_F(CColorationsTest, XclRecordsStayWithTheirColorations)
{
    char cmyk[] = "Generic CMYK Profile";
    // Passing one byte less than the zeroed array keeps a zero at its end, whatever is copied.
    auto profileOf = [](CColoration* c) {
        char name[256] = {};
        c->GetDataEXT()->GetColorProfileName(name, sizeof name - 1);
        return std::string(name);
    };
    // Empty and equal names can't tell two records apart, so position has to decide. The profile
    // sits on either coloration in turn, and "A" and "B" cover the case where names suffice.
    const struct
    {
        std::vector<std::string> names;
        int withProfile;
    } cases[] = {{{"", ""}, 1}, {{"", ""}, 0}, {{"Same", "Same"}, 1}, {{"A", "B"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0] + "/" + c.names[1] + " profile on " + std::to_string(c.withProfile));
        CColorations list(&controller, nullptr);
        fill(list, c.names);
        // Just one coloration gets a profile, so records that were swapped or used twice show up
        // in the check.
        list.ItemAt(c.withProfile)->GetDataEXT()->SetColorSpace(0, cmyk, 0, 0, 0);
        CDummyBuffer buffer;
        ASSERT_EQ(UXclColoration::SaveColorationsToBuffer(&list, &buffer), 0);
        CColorations back(&controller, nullptr);
        ASSERT_EQ(UXclColoration::LoadColorationsFromBuffer(&back, &buffer, "", 0xFFFFFFFF), 0);
        ASSERT_EQ(back.CountItems(), 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(profileOf(back.ItemAt(i)), i == c.withProfile ? cmyk : "") << i;
        // The second coloration alone still takes the second record.
        CColorations one(&controller, nullptr);
        // The same buffer is loaded a second time, now with index 1. The first record must be
        // passed over even when both names are the same.
        ASSERT_EQ(UXclColoration::LoadColorationsFromBuffer(&one, &buffer, "", 1), 0);
        ASSERT_EQ(one.CountItems(), 1);
        EXPECT_EQ(profileOf(one.ItemAt(0)), c.withProfile == 1 ? cmyk : "");
    }
}

TEST_F(CColorationsTest, XclDamagedAndForeignFiles)
{
    CColorations list(&controller, nullptr);
    fill(list, {"Red", "Green"});
    CDummyBuffer buffer;
    ASSERT_EQ(UXclColoration::SaveColorationsToBuffer(&list, &buffer), 0);
    const std::string bytes(buffer.GetPtr(), buffer.GetSize());
    const std::vector<Chunk> chunks = chunksOf(bytes);

    // Expected results for each damaged file: the code returned by LoadColorations and the number
    // of colorations left in the list.
    struct Case { const char* what; std::string bytes; int result; int count; };
    std::string unknown, shortClrt, truncated;
    for (const Chunk& c : chunks) {
        unknown += chunk(c.type, c.data);
        if (c.type == "CCnt")
            unknown += chunk("Zzzz", "skip me");
    }
    bool first = true;
    for (const Chunk& c : chunks) {
        // Cuts the first Clrt to 500 bytes under a matching length field. The reader can still
        // find the next chunk, so the load returns 0 with one coloration.
        const bool cut = c.type == "Clrt" && first;
        if (c.type == "Clrt")
            first = false;
        shortClrt += chunk(c.type, cut ? c.data.substr(0, 500) : c.data);
    }
    // The missing 100 bytes belong to the last Xlrt chunk. Both colorations come from the Clrt
    // chunks before it, so the count stays 2.
    truncated = bytes.substr(0, bytes.size() - 100);
    const Case cases[] = {
        {"unknown chunks", unknown, 0, 2},
        {"short Clrt", shortClrt, 0, 1},
        {"truncated last chunk", truncated, 0, 2},
        {"not XCL", "XCM " + bytes.substr(4), -19, 0},
        {"empty file", "", -19, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(std::string(c.what) + ".xcl");
        writeAll(path, c.bytes);
        CColorations back(&controller, nullptr);
        EXPECT_EQ(UXclColoration::LoadColorations(&back, path, 0xFFFFFFFF), c.result);
        EXPECT_EQ(back.CountItems(), c.count);
    }
    CColorations none(&controller, nullptr);
    // A path with no file returns -43, whereas an empty file or a wrong first type returns -19.
    // The list stays empty in each of these cases.
    EXPECT_EQ(UXclColoration::LoadColorations(&none, folder + "/missing.xcl", 0xFFFFFFFF), -43);
    EXPECT_EQ(none.CountItems(), 0);
}

} // namespace
