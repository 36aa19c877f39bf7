// DataContainerBinTest.cpp (qorColor tests)
// The binary data container and the image-data block reader.

#include "DataContainerBin.h"
#include "NInformation.h"
#include "RecordingHandlerTest.h"
#include "UInformationBin.h"
#include "XclTestWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace xcl_test;

constexpr unsigned kTag = 0x54455854;     // 'TEXT'
constexpr unsigned kOther = 0x4E554D42;   // 'NUMB'

// SaveToStream is handed no buffer size, so the buffer has to be made from GetStreamSize() first.
// That size covers the four-byte length field as well as the elements.
std::vector<char> saved(const DataContainerBin& c)
{
    std::vector<char> out(static_cast<size_t>(c.GetStreamSize()));
    EXPECT_EQ(c.SaveToStream(out.data()), 0);
    return out;
}

// The length goes in as the room in the buffer and comes back as the number of bytes copied. It
// sets the end of the string, because item data carries no terminator. Data looked up here has to
// fit in 64 bytes, and index counts from 1 among the elements that share a tag and id.
std::string dataOf(DataContainerBin& c, unsigned tag, short id, int index)
{
    char out[64] = {};
    int length = sizeof out;
    EXPECT_EQ(c.GetItemIndexed(tag, id, index, out, &length), 0);
    return std::string(out, static_cast<size_t>(length));
}

}   // namespace

TEST(DataContainerBin, ElementSizesPadNameAndData)
{
    // An element has ten fixed bytes, then the Pascal name and the data, each padded to an even
    // length. "abc" takes 4 bytes with its length byte and 5 bytes of data take 6, so 10 + 4 + 6 =
    // 20. An empty name still has its length byte, padded to 2, which gives 18.
    struct Case { const char* name; int size; int expected; };
    const Case cases[] = {{"abc", 5, 20}, {"", 5, 18}, {"ab", 5, 20}, {"ab", 4, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataContainerBin container;
        // CalculateElementSize takes a Pascal name while AddItem takes a C string, so the length
        // byte is put in front by hand.
        const std::string pascal = std::string(1, char(std::strlen(c.name))) + c.name;
        EXPECT_EQ(container.CalculateElementSize(
                      reinterpret_cast<const unsigned char*>(pascal.c_str()), c.size),
                  c.expected);
        // The size passed, not the end of the literal, decides how much of "12345" is stored; the
        // last case takes 4 of its 5 characters.
        ASSERT_EQ(container.AddItem(kTag, 1, c.name, "12345", c.size, nullptr), 0);
        EXPECT_EQ(container.Length(), c.expected);
        // The stream puts a four-byte length in front of the elements, which Length() leaves out.
        EXPECT_EQ(container.GetStreamSize(), c.expected + 4);
    }
}

TEST(DataContainerBin, StreamRoundTripAndLittleEndianLayout)
{
    DataContainerBin container("dictionary");
    int index = 0;
    ASSERT_EQ(container.AddItem(kTag, 7, "abc", "hello", 5, &index), 0);
    // The index handed back is the element's place among those of the same tag and id, starting at
    // 1.
    EXPECT_EQ(index, 1);
    ASSERT_EQ(container.AddItem(kTag, 7, "two", "xy", 2, &index), 0);
    EXPECT_EQ(index, 2);
    const std::vector<char> stream = saved(container);
    // Length big-endian, then the first element's tag and id little-endian.
    EXPECT_EQ(stream[3], 20 + 16);
    EXPECT_EQ(static_cast<unsigned char>(stream[4]), 0x54);
    EXPECT_EQ(static_cast<unsigned char>(stream[7]), 0x54);
    // The low byte of the id comes first, unlike the length, whose low byte is the last of its
    // four.
    EXPECT_EQ(stream[8], 7);
    // 36 is 10 + 4 + 6 = 20 for "abc" with "hello" plus 10 + 4 + 2 = 16 for "two" with "xy". The
    // length field does not count itself.
    EXPECT_EQ(stream, Writer().be32(36)
                          .raw(containerElement(kTag, 7, "abc", "hello"))
                          .raw(containerElement(kTag, 7, "two", "xy")).bytes);

    DataContainerBin loaded;
    ASSERT_EQ(loaded.LoadFromStream(stream.data(), stream.size()), 0);
    EXPECT_TRUE(loaded == container);
    EXPECT_EQ(loaded.CountItems(), 2);
    EXPECT_EQ(dataOf(loaded, kTag, 7, 2), "xy");
    EXPECT_EQ(loaded.GetItemIndexByName(kTag, 7, "two"), 2);
    // The whole name has to match, so the prefix "tw" finds nothing. Since indices start at 1, 0
    // is free to mean not found.
    EXPECT_EQ(loaded.GetItemIndexByName(kTag, 7, "tw"), 0);
}

TEST(DataContainerBin, LoadsOnlyWholeElements)
{
    // Both elements are 10 + 2 + 4 = 16 bytes long, so the full stream has 4 + 32 = 36 bytes. The
    // cut one has 33, which ends inside the second element.
    const Bytes first = containerElement(kTag, 1, "a", "1234");
    const Bytes second = containerElement(kTag, 1, "b", "5678");
    struct Case { const char* what; Bytes stream; size_t given; int count; int length; };
    Bytes full = containerStream({first, second});
    Bytes cut = full;
    cut.resize(full.size() - 3);
    Bytes longer = Writer().be32(1000).raw(first).bytes;
    // Read as a signed number this length is -16. It loads as an empty container and not as an
    // error, even though a whole element follows.
    Bytes negative = Writer().be32(0xFFFFFFF0u).raw(first).bytes;
    const Case cases[] = {
        {"length 0", Writer().be32(0).bytes, 4, 0, 0},
        {"negative length", negative, negative.size(), 0, 0},
        {"cut last element", cut, cut.size(), 1, int(first.size())},
        {"length above the bytes", longer, longer.size(), 1, int(first.size())},
        {"whole", full, full.size(), 2, int(first.size() + second.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataContainerBin container;
        // A stream that ends early still returns 0; the loss shows in the count and the length.
        // With 1000 announced and 16 bytes present, the one whole element is kept.
        ASSERT_EQ(container.LoadFromStream(c.stream.data(), c.given), 0);
        EXPECT_EQ(container.CountItems(), c.count);
        // The size is worked out from the elements kept, so a dropped part or a wrong length field
        // is not carried into the next save.
        EXPECT_EQ(container.GetStreamSize(), c.length + 4);
        EXPECT_EQ(container.IsEmpty(), c.count == 0);
    }
    DataContainerBin container;
    // Three bytes cannot hold the length field itself, and that is reported as -1.
    EXPECT_EQ(container.LoadFromStream(full.data(), 3), -1);
}

TEST(DataContainerBin, AddItemAtInsertsBeforeOrAppends)
{
    DataContainerBin container;
    container.AddItem(kTag, 1, "one", "1", 1, nullptr);
    container.AddItem(kTag, 1, "two", "2", 1, nullptr);
    // The index goes in as the wanted place and comes back as the place taken.
    int index = 1;
    ASSERT_EQ(container.AddItemAt(kTag, 1, "first", "0", 1, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(dataOf(container, kTag, 1, 1), "0");
    EXPECT_EQ(dataOf(container, kTag, 1, 2), "1");
    // Three elements are present, so 5 lies past the end. The new one is appended and the index is
    // corrected to 4.
    index = 5;
    ASSERT_EQ(container.AddItemAt(kTag, 1, "last", "9", 1, &index), 0);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(dataOf(container, kTag, 1, 4), "9");

    // Another tag counts apart.
    index = 7;
    ASSERT_EQ(container.AddItemAt(kOther, 1, "n", "5", 1, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(container.CountItems(kTag, 1), 4);
    // Tag 0 with id 0 counts across the tags: four elements of kTag and one of kOther.
    EXPECT_EQ(container.CountItems(0, 0), 5);
}

TEST(DataContainerBin, ReplaceAndDeleteMoveTheTail)
{
    DataContainerBin container;
    container.AddItem(kTag, 1, "a", "1", 1, nullptr);
    container.AddItem(kTag, 1, "b", "22", 2, nullptr);
    container.AddItem(kOther, 2, "c", "333", 3, nullptr);
    // The first element grows from 10 + 2 + 2 = 14 to 10 + 8 + 8 = 26 bytes, so the two behind it
    // must move by 12. Reading them back shows that the move kept them whole.
    ASSERT_EQ(container.ReplaceItem(kTag, 1, "bigger", "abcdefgh", 8, 1), 0);
    EXPECT_EQ(dataOf(container, kTag, 1, 1), "abcdefgh");
    EXPECT_EQ(dataOf(container, kTag, 1, 2), "22");
    EXPECT_EQ(dataOf(container, kOther, 2, 1), "333");
    // A Pascal name needs at most 256 bytes, its length byte and 255 characters.
    unsigned char name[256];
    int size = 0, offset = 0;
    ASSERT_EQ(container.GetItemInfo(kTag, 1, 1, name, &size, &offset), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "bigger");
    EXPECT_EQ(size, 8);
    EXPECT_EQ(offset, 0);

    ASSERT_EQ(container.DeleteItem(kTag, 1, 2), 0);
    EXPECT_EQ(container.CountItems(), 2);
    EXPECT_EQ(dataOf(container, kOther, 2, 1), "333");
    // One element of this tag and id is left, so index 2 no longer exists and the repeated call
    // reports that.
    EXPECT_EQ(container.DeleteItem(kTag, 1, 2), DataContainerBin::kNoElement);
    // Replacing never adds: an id without elements gives kNoElement.
    EXPECT_EQ(container.ReplaceItem(kTag, 9, "x", "1", 1, 1), DataContainerBin::kNoElement);

    DataContainerBin single;
    single.AddItem(kTag, 1, "only", "1", 1, nullptr);
    // Deleting the last element empties the container but keeps its memory, so the capacity read
    // here must still hold afterwards.
    const int capacity = single.Capacity();
    ASSERT_EQ(single.DeleteItem(kTag, 1, 1), 0);
    EXPECT_EQ(single.CountItems(), 0);
    EXPECT_EQ(single.FindElementOffset(kTag, 1, 1), -1);
    EXPECT_EQ(single.Capacity(), capacity);
}

TEST(DataContainerBin, LookupsOfMissingElementsAndShortCopies)
{
    DataContainerBin container;
    container.AddItem(kTag, 1, "name", "abcdef", 6, nullptr);
    // The dots show how far a copy reaches. With room for 3 the result is "abc" and the fourth dot
    // survives, so no terminator is written either.
    char out[4] = {'.', '.', '.', '.'};
    int length = 3;
    ASSERT_EQ(container.GetItemNamed(kTag, 1, "name", out, &length), 0);
    EXPECT_EQ(std::string(out, 4), "abc.");
    EXPECT_EQ(length, 3);
    // No room at all is still a success for an element that exists; nothing is copied and the
    // length stays 0.
    length = 0;
    EXPECT_EQ(container.GetItemIndexed(kTag, 1, 1, out, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(container.GetItemNamed(kTag, 1, "none", out, &length), DataContainerBin::kNoElement);
    char* element = nullptr;
    EXPECT_EQ(container.GetItemPtrIndexed(kTag, 2, 1, &element, &length),
              DataContainerBin::kNoElement);
    ASSERT_EQ(container.GetItemPtrNamed(kTag, 1, "name", &element, &length), 0);
    // The pointer leads into the container's own block, and the first element starts at its
    // address. GetElementData then steps over the fixed part and the name.
    EXPECT_EQ(element, container.GetAddress());
    EXPECT_EQ(std::string(container.GetElementData(element), 6), "abcdef");
    // The address just behind the last element ends the walk, and the result is 0.
    EXPECT_EQ(container.GetNextItemPtr(element + container.Length(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
              0);
}

TEST(DataContainerBin, AllocationGrowsInStepsAndCopiesAreDeep)
{
    DataContainerBin container;
    // A request for 10240 bytes gives 20480. The smaller request that follows does not shrink the
    // block.
    ASSERT_EQ(container.AdjustAllocationContainer(10240), 0);
    EXPECT_EQ(container.Capacity(), 20480);
    ASSERT_EQ(container.AdjustAllocationContainer(100), 0);
    EXPECT_EQ(container.Capacity(), 20480);
    // A request that cannot be met must leave the present block and its capacity as they were.
    EXPECT_EQ(container.AdjustAllocationContainer(INT_MAX), DataContainerBin::kNoMemory);
    EXPECT_EQ(container.Capacity(), 20480);

    container.AddItem(kTag, 1, "k", "v", 1, nullptr);
    DataContainerBin copy(&container);
    EXPECT_TRUE(copy == container);
    // Adding to the copy must not reach the source, whose count stays 1.
    copy.AddItem(kTag, 1, "k2", "w", 1, nullptr);
    EXPECT_FALSE(copy == container);
    EXPECT_EQ(container.CountItems(), 1);
    DataContainerBin empty;
    copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy == DataContainerBin());
    // A C-string name past 255 bytes is cut to a Pascal string of 255.
    const std::string longName(300, 'n');
    ASSERT_EQ(container.AddItem(kTag, 3, longName.c_str(), "v", 1, nullptr), 0);
    unsigned char name[256];
    int size = 0;
    ASSERT_EQ(container.GetItemInfo(kTag, 3, 1, name, &size, nullptr), 0);
    EXPECT_EQ(name[0], 255);
}

using UInformationBinTest = RecordingHandlerTest;

TEST_F(UInformationBinTest, StoresNamesAndPascalValuesInOrder)
{
    // Tag and id differ between the two elements, yet both are stored: the element's name becomes
    // the key, and the order is kept.
    const Bytes block = containerStream({
        containerElement(kTag, 1, "Design", pascalValue("Roses")),
        containerElement(kOther, 9, "Code", pascalValue("12")),
    });
    NInformation info;
    ASSERT_EQ(UInformationBin::LoadFromStream(block.data(), block.size(), &info), 0);
    std::string key;
    TInfoEle element;
    // ObjectForIndex counts from 0, unlike the item indices of the container.
    ASSERT_TRUE(info.Dictionary().ObjectForIndex(0, key, element));
    EXPECT_EQ(key, "Design");
    EXPECT_EQ(element.value.Data(4), "Roses");
    EXPECT_EQ(element.kind, 19);
    ASSERT_TRUE(info.Dictionary().ObjectForIndex(1, key, element));
    EXPECT_EQ(key, "Code");
    EXPECT_EQ(element.value.Data(4), "12");
}

TEST_F(UInformationBinTest, ValuesStayInsideTheirElement)
{
    struct Case { const char* what; std::string data; const char* value; };
    // The value's length byte is held to the data present: 0x40 announces 64 characters, two
    // follow, and "ab" results. The split literal keeps "ab" out of the hex escape. An element
    // without data still gives its key an empty value, and the Mac OS Roman byte 8E comes out as
    // the UTF-8 pair C3 A9.
    const Case cases[] = {
        {"length byte past the data", std::string("\x40" "ab", 3), "ab"},
        {"no data", "", ""},
        {"Mac OS Roman", std::string("\x01\x8E", 2), "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes block = containerStream({containerElement(kTag, 1, "k", c.data)});
        NInformation info;
        ASSERT_EQ(UInformationBin::LoadFromStream(block.data(), block.size(), &info), 0);
        NString value;
        ASSERT_TRUE(info.ValueForKey("k", value, nullptr));
        EXPECT_EQ(value.Data(4), c.value);
    }
    NInformation info;
    // Two bytes are less than the length field, so loading fails with -1.
    EXPECT_EQ(UInformationBin::LoadFromStream("\0\0", 2, &info), -1);
}
