// qorColorFamiliesTest.cpp (qorColor tests)
// The set, coloration, query, sub-object, data-query and channel-update functions, through the
// shared library as hosts link it.

#include "qorColor.h"

#include "XclTestWriter.h"
#include "qorTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace xcl_test;

// Coloration One carries the detail: two items, ink levels for heads 1 and 3, a profile and IData.
// Zero has a single item and Two has none. With three colorations the valid indices are 0 to 2, so
// the tests use index 3 as the first one out of range and as the place where an appended
// coloration lands.
const char kSet[] =
    "<Colorations Name=\"Design\" UseCompositeChannels=\"N\">"
    "<Coloration Name=\"Zero\"><ColorationItem ChannelNo=\"0\" ChannelName=\"A\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">255,0,0@0;255,255,255@255</Gradient>"
    "</ColorationItem></Coloration>"
    "<Coloration Name=\"One\"><ColorationItem ChannelNo=\"0\" ChannelName=\"Ground\" "
    "Method=\"Disable\"><Gradient Space=\"RGB\" UseProfile=\"Y\">0,0,255@0;255,255,255@255"
    "</Gradient></ColorationItem>"
    "<ColorationItem ChannelNo=\"1\" ChannelName=\"Leaf\" Opacity=\"128\">"
    "<Gradient Space=\"RGB\" UseProfile=\"Y\">0,128,0@0;255,255,255@255</Gradient>"
    "<InkLevels><Head ID=\"1\" Level=\"255\"/><Head ID=\"3\" Level=\"17\"/></InkLevels>"
    "</ColorationItem>"
    "<ProfileInfo Alias=\"@sRGB\" Space=\"RGB\" Intent=\"Relative\"/>"
    "<IData>[__USR_CLR_Client|19|Mill][Season|19|Fall]</IData></Coloration>"
    "<Coloration Name=\"Two\"/></Colorations>";

// The inks are deliberately uneven, to exercise the limits of the fixed record in InkSchemeRecord:
// ink 1 has a short name of four letters and six RGB numbers, and ink 3 has no VantelPosition.
// Changing these values changes the bytes expected there.
const char kFourInks[] =
    "<PrintScheme Name=\"Four\" Space=\"9\"><InkSet>"
    "<Ink ID=\"1\" ShortName=\"Cyan\" LongName=\"Cyan ink\" RGB=\"0,255,255,7,8,9\" "
    "VantelPosition=\"0\"/>"
    "<Ink ID=\"2\" ShortName=\"M\" LongName=\"Magenta\" RGB=\"255,0,255\" VantelPosition=\"1\"/>"
    "<Ink ID=\"3\" ShortName=\"Y\" LongName=\"Yellow\" RGB=\"255,255,0\"/>"
    "<Ink ID=\"4\" ShortName=\"K\" LongName=\"Black\" RGB=\"0,0,0\" VantelPosition=\"3\"/>"
    "</InkSet></PrintScheme>";

// A handle released at the end of a test.
struct Set
{
    // Takes over the handle. Keep one Set per handle, because a copied Set would hold the same
    // pointer and release it a second time.
    explicit Set(void* h) : handle(h) {}
    // Also runs with a null handle, as after the refused set.txt load, so the delete call has to
    // accept the address of a null pointer.
    ~Set() { qorColor_DeleteColorations(&handle); }
    void* handle;
};

void* loadSet(const std::string& text)
{
    // The size leaves out the terminating zero, so the reader is told the exact length of the
    // text.
    return qorColor_LoadColorationsFromStream(text.c_str(), text.size(), -1, nullptr, nullptr,
                                              0);
}

// A text answer, or the code as "#code".
template <class Call>
std::string answer(Call call)
{
    char buffer[8192];
    // Capacity goes in as the room available; the callee gets its address and may change it.
    unsigned long capacity = sizeof buffer;
    const int result = call(buffer, &capacity);
    // The buffer is read only after a result of 0, since it starts uninitialised. A failure
    // becomes text such as "#-5", so a comparison with the expected string fails and shows the
    // code in its message.
    return result == 0 ? std::string(buffer) : "#" + std::to_string(result);
}

std::string attribute(void* object, const char* name)
{
    // The lambda ties the object and attribute name to the buffer and capacity that answer()
    // supplies.
    return answer([&](char* b, unsigned long* c) { return qorColor_GetAttribute(object, name, b, c); });
}

int32_t int32Query(void* coloration, int query)
{
    // Starts at a value the tests never expect, so a query that returns 0 without writing its
    // answer still fails the comparison.
    int32_t value = -99;
    EXPECT_EQ(qorColor_GetColorationInformation(coloration, query, &value, 4), 0) << query;
    return value;
}

std::string tempPath(const std::string& name)
{
    // Plain joining works because TempDir() ends with a path separator.
    return testing::TempDir() + name;
}

// A set saved as text; empty when the save fails.
std::string savedText(void* handle)
{
    // A save takes two calls. The first, with a null buffer, only reports a size, which is twice
    // what the text needs; SavingFollowsTheBufferRules halves it to find the exact figure.
    unsigned long twice = 0;
    EXPECT_EQ(qorColor_SaveColorationsToStream(handle, nullptr, &twice, 0), 0);
    // The zeros, and the one byte beyond the reported capacity, keep the text terminated whatever
    // the second call does. They are also why a failed save yields an empty string.
    std::vector<char> text(twice + 1, 0);
    unsigned long capacity = twice;
    EXPECT_EQ(qorColor_SaveColorationsToStream(handle, text.data(), &capacity, 0), 0);
    return std::string(text.data());
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a caller loads it. Binary mode keeps the platform from translating bytes that look like line
    // ends.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
}

}   // namespace

// ---- sets ----

TEST(qorColorSets, LoadingPicksTheReader)
{
    Set xml(loadSet(kSet));
    ASSERT_NE(xml.handle, nullptr);
    int32_t count = 0;
    ASSERT_EQ(qorColor_GetColorationsInformation(xml.handle, 0, &count, 4), 0);
    EXPECT_EQ(count, 3);

    // The same entry point now gets a binary stream, with no argument telling it so: the reader is
    // chosen from the content.
    const Bytes stream = xclStream({Coloration{}}, {ColorationExtension{}});
    Set binary(qorColor_LoadColorationsFromStream(stream.data(), stream.size(), -1, nullptr,
                                                  nullptr, 0));
    ASSERT_NE(binary.handle, nullptr);
    // The XML set is called "Design", so "Design set" can only have come from the binary stream.
    EXPECT_EQ(attribute(binary.handle, "Name"), "Design set");
    EXPECT_EQ(qorColor_LoadColorationsFromStream("junk", 4, -1, nullptr, nullptr, 0), nullptr);
    // A stream that is recognised but lacks its last byte is refused outright, not loaded in part.
    const Bytes cut(stream.begin(), stream.end() - 1);
    EXPECT_EQ(qorColor_LoadColorationsFromStream(cut.data(), cut.size(), -1, nullptr, nullptr, 0),
              nullptr);

    // For files the extension matters as well. The upper-case XCL must load like the lower-case
    // one, and set.txt holds the valid XML of kSet yet must be refused because of its name.
    struct Case { const char* name; bool xcl; bool loads; };
    const Case files[] = {{"set.xcm", false, true}, {"set.XCL", true, true},
                          {"set.xcl", true, true}, {"set.txt", false, false}};
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath(c.name);
        writeFile(path, c.xcl ? stream : Bytes(kSet, kSet + std::strlen(kSet)));
        // Declared inside the loop, so each set is released before the next file is tried.
        Set loaded(qorColor_LoadColorationsFromFile(path.c_str(), -1, nullptr, nullptr, 0));
        EXPECT_EQ(loaded.handle != nullptr, c.loads);
        std::remove(path.c_str());
    }
    EXPECT_EQ(qorColor_LoadColorationsFromFile(tempPath("none.xcm").c_str(), -1, nullptr,
                                               nullptr, 0),
              nullptr);
}

TEST(qorColorSets, ResourceBlocks)
{
    // No blocks at all is valid input and gives an empty set, unlike a block that is present but
    // cut short.
    Set empty(qorColor_LoadColorationsFromRsrc(nullptr, 0, nullptr, 0, 0));
    ASSERT_NE(empty.handle, nullptr);
    const Bytes record = setRecord("From image", 0);
    const Bytes extension = setExtension();
    Set named(qorColor_LoadColorationsFromRsrc(record.data(), record.size(), extension.data(),
                                               extension.size(), 0));
    ASSERT_NE(named.handle, nullptr);
    EXPECT_EQ(attribute(named.handle, "Name"), "From image");
    EXPECT_EQ(attribute(named.handle, "UseCompositeChannels"), "N");
    // Cuts the record at 1, 98, 195 and so on, so the end falls at many different offsets. It
    // starts at 1 because the absence of a block is not an error, as the first call above shows.
    for (size_t cut = 1; cut < record.size(); cut += 97)
        EXPECT_EQ(qorColor_LoadColorationsFromRsrc(record.data(), cut, nullptr, 0, 0), nullptr);
}

TEST(qorColorSets, SavingFollowsTheBufferRules)
{
    Set set(loadSet(kSet));
    unsigned long doubled = 0;
    ASSERT_EQ(qorColor_SaveColorationsToStream(set.handle, nullptr, &doubled, 1), 0);
    // The size query answers double, so half of it is the exact size, including the byte order
    // mark and the terminating zero checked below.
    const unsigned long size = doubled / 2;
    // The eight extra '#' bytes are a guard: a write past the given capacity would change
    // buffer[size].
    std::vector<char> buffer(size + 8, '#');
    // One byte too few must give -108 and leave the capacity as it was passed in, so the caller
    // can't take it for a size that was written.
    unsigned long capacity = size - 1;
    EXPECT_EQ(qorColor_SaveColorationsToStream(set.handle, buffer.data(), &capacity, 1), -108);
    EXPECT_EQ(capacity, size - 1);
    capacity = size;
    ASSERT_EQ(qorColor_SaveColorationsToStream(set.handle, buffer.data(), &capacity, 1), 0);
    EXPECT_EQ(capacity, size);
    EXPECT_EQ(std::string(buffer.data(), 3), "\xEF\xBB\xBF");
    // The last counted byte is the terminating zero, and the next one is still the guard
    // character.
    EXPECT_EQ(buffer[size - 1], 0);
    EXPECT_EQ(buffer[size], '#');

    unsigned long single = 0;
    // Index -1 makes the single-coloration function save the whole set. Its size query answers the
    // exact size, not the doubled one, so code that halves the answer must not be shared between
    // the two functions.
    ASSERT_EQ(qorColor_SaveColorationToStream(set.handle, -1, nullptr, &single, 1), 0);
    EXPECT_EQ(single, size);
    std::vector<char> same(size + 10);
    capacity = same.size();
    ASSERT_EQ(qorColor_SaveColorationToStream(set.handle, -1, same.data(), &capacity, 1), 0);
    // The capacity comes back as passed, ten bytes more than the text uses, so it can't be read as
    // the length written.
    EXPECT_EQ(capacity, size + 10);
    EXPECT_EQ(std::string(same.data()), std::string(buffer.data()));
    // The codes differ by argument: a null set gives -5, while a null capacity pointer gives -1.
    EXPECT_EQ(qorColor_SaveColorationsToStream(nullptr, nullptr, &capacity, 1), -5);
    EXPECT_EQ(qorColor_SaveColorationToStream(set.handle, 0, buffer.data(), nullptr, 1), -1);
}

TEST(qorColorSets, WalkingAndAppendingCopy)
{
    Set set(loadSet(kSet));
    // GetColorationAddr gives the set's own coloration, which is not released here; GetColoration
    // gives a separate copy that the caller must delete.
    void* own = qorColor_GetColorationAddr(set.handle, 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(qorColor_GetColorationAddr(set.handle, 3), nullptr);
    EXPECT_EQ(qorColor_GetColoration(set.handle, 3), nullptr);
    void* copy = qorColor_GetColoration(set.handle, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    // Appending stores a copy although it takes the address of the handle, so the caller still
    // owns its own coloration and has to delete it.
    ASSERT_EQ(qorColor_AppendColoration(set.handle, &copy), 0);
    qorColor_DeleteColoration(&copy);
    // The first delete sets the pointer to null, which makes this repeated call harmless.
    qorColor_DeleteColoration(&copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(attribute(qorColor_GetColorationAddr(set.handle, 3), "Name"), "One");
    void* none = nullptr;
    // The address is valid but the handle in it is null, which counts as a missing object and
    // gives -5.
    EXPECT_EQ(qorColor_AppendColoration(set.handle, &none), -5);
    EXPECT_EQ(qorColor_PropagateWorkingProfiles(nullptr), -5);
    EXPECT_EQ(qorColor_ColorationsColorSubstitution(nullptr, nullptr, nullptr), -1);
    Set created(qorColor_CreateColorations("New", 0));
    EXPECT_EQ(attribute(created.handle, "Name"), "New");
}

// ---- colorations and items ----

TEST(qorColorColorations, LoadingFromResourceBlocks)
{
    void* empty = qorColor_LoadColorationFromRsrc(nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    // Starts at -1 so that the 0 expected below must have been written by the query.
    int32_t items = -1;
    EXPECT_EQ(qorColor_GetColorationInformation(empty, 0, &items, 4), 0);
    EXPECT_EQ(items, 0);
    qorColor_DeleteColoration(&empty);

    Coloration c;
    // Two items need two extension records. The pair built here match, while short1 is made from a
    // default extension with too few.
    c.items = {Item{}, Item{}};
    const Bytes record = colorationRecord(c);
    ColorationExtension withTwo;
    withTwo.items = {ItemExtension{}, ItemExtension{}};
    const Bytes extension = colorationExtension(withTwo);
    // One record fewer than the coloration holds runs past the block.
    const Bytes short1 = colorationExtension(ColorationExtension{});
    EXPECT_EQ(qorColor_LoadColorationFromRsrc(record.data(), record.size(), short1.data(),
                                              short1.size(), nullptr, nullptr, 0),
              nullptr);
    void* a = qorColor_LoadColorationFromRsrc(record.data(), record.size(), extension.data(),
                                              extension.size(), nullptr, nullptr, 4);
    void* b = qorColor_LoadColorationFromStream(record.data(), record.size(), extension.data(),
                                                extension.size(), &items, &items, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(attribute(a, "Password"), "secret");
    EXPECT_NE(qorColor_ChecksumColoration(a), 0u);
    EXPECT_EQ(qorColor_ChecksumColoration(nullptr), 0u);
    void* first = qorColor_GetColorationItemAddr(a, 0);
    ASSERT_NE(first, nullptr);
    // With two items, index 2 is the first one out of range. The result is null, so there is no
    // copy to delete.
    EXPECT_EQ(qorColor_GetColorationItem(a, 2), nullptr);
    EXPECT_NE(qorColor_ChecksumColorationItem(first), 0u);
    qorColor_DeleteColoration(&a);
    qorColor_DeleteColoration(&b);

    Coloration bad;
    // An item with this space value makes the whole coloration fail, although the item is only one
    // part of the record.
    bad.items[0].space = 9;
    const Bytes badRecord = colorationRecord(bad);
    EXPECT_EQ(qorColor_LoadColorationFromRsrc(badRecord.data(), badRecord.size(), nullptr, 0,
                                              nullptr, nullptr, 0),
              nullptr);
    // Here the record itself is valid and only its stated length is short, by 500 bytes.
    EXPECT_EQ(qorColor_LoadColorationFromRsrc(record.data(), record.size() - 500, nullptr, 0,
                                              nullptr, nullptr, 0),
              nullptr);
}

TEST(qorColorColorations, CreatingAndAppendingItems)
{
    void* coloration = qorColor_CreateColoration(nullptr, 0);
    ASSERT_NE(coloration, nullptr);
    EXPECT_EQ(attribute(coloration, "Name"), "Colorway");     // the default
    void* item = qorColor_CreateColorationItem("Spot", 6, 0);
    // The same item is appended twice without being made again, which works because each append
    // stores its own copy. One delete then releases the caller's item.
    ASSERT_EQ(qorColor_AppendColorationItem(coloration, &item), 0);
    ASSERT_EQ(qorColor_AppendColorationItem(coloration, &item), 0);
    qorColor_DeleteColorationItem(&item);
    void* second = qorColor_GetColorationItemAddr(coloration, 1);
    EXPECT_EQ(attribute(second, "ChannelName"), "Spot");
    EXPECT_EQ(attribute(second, "ChannelNo"), "6");
    // The ID follows the position, 1 for the second item, while ChannelNo stays at the 6 given on
    // creation, so two items may share a channel number but not an ID here.
    EXPECT_EQ(attribute(second, "ID"), "1");
    // Null arguments are accepted by this function, with or without a coloration, whereas the
    // substitution call below answers -1 for them.
    EXPECT_EQ(qorColor_SetMonitorProfile(nullptr, nullptr), 0);
    EXPECT_EQ(qorColor_SetMonitorProfile(coloration, nullptr), 0);
    EXPECT_EQ(qorColor_ColorationColorSubstitution(nullptr, nullptr, nullptr), -1);
    qorColor_DeleteColoration(&coloration);
}

// A set holding a Multichannel gradient at 32 bits (written without "Space") reads back whole;
// a set whose reading stops at an element is no set.
TEST(qorColorSets, SavedSetsReadBackWholeAndFailedReadsGiveNoSet)
{
    const std::string inks =
        "<Colorations><Coloration Name=\"Inks\"><ColorationItem ChannelNo=\"0\">"
        "<Gradient Space=\"RGB\">255,0,0@0;255,255,255@255</Gradient></ColorationItem>"
        "<ColorationItem ChannelNo=\"1\"><Gradient Space=\"Multichannel32\">"
        "0.5,0.25@0;1,0@255</Gradient></ColorationItem></Coloration></Colorations>";
    Set set(loadSet(inks));
    ASSERT_NE(set.handle, nullptr);
    const std::string first = savedText(set.handle);
    // The positions are rescaled on saving: the last stop goes in at 255 and comes out at
    // 65535.00, while the colour values stay as given.
    EXPECT_NE(first.find("0.5,0.25@0.00;1,0@65535.00"), std::string::npos) << first;
    Set again(loadSet(first));
    ASSERT_NE(again.handle, nullptr);
    void* coloration = qorColor_GetColorationAddr(again.handle, 0);
    ASSERT_NE(coloration, nullptr);
    EXPECT_NE(qorColor_GetColorationItemAddr(coloration, 1), nullptr);
    // Comparing the second save with the first catches anything lost or altered on the way through
    // the reader, beyond the presence of the item.
    EXPECT_EQ(savedText(again.handle), first);

    // The good coloration comes first on purpose: a reader that kept what it had read before the
    // error would return a set holding "Good" instead of null.
    const std::string failing =
        "<Colorations><Coloration Name=\"Good\"/><Coloration Name=\"Bad\"><ColorationItem>"
        "<Gradient Space=\"HSB\">1,2,3@0</Gradient></ColorationItem></Coloration></Colorations>";
    EXPECT_EQ(loadSet(failing), nullptr);
}

// A gradient whose earlier stops all stand beyond its steps keeps its last stop alone; saved, that
// stop is a single colour, which reads back over the whole ramp. The first reading takes it the
// same way, so the set reads back as it was saved and its item has a table both times.
TEST(qorColorSets, AGradientLeftWithOneStopReadsBackAsSaved)
{
    // In the first case red stands at 300, past the last step 255, so only blue at 255 remains.
    // The others use 1e39, which is beyond the range of a float, 65536, one above the largest
    // 16-bit value, and a first stop at -4, below the ramp.
    const char* gradients[] = {
        "<Gradient Space=\"RGB\">255,0,0@300;0,0,255@255</Gradient>",
        "<Gradient Space=\"RGB32\">0.5,0.5,0.5@1e39;1,0,0@255</Gradient>",
        "<Gradient Space=\"LAB16\">30000,32896,32896@65536;50000,40000,20000@255</Gradient>",
        "<Gradient Space=\"CMYK\">0,0,0,0@-4;0,255,255,255@100;10,20,30,40@255</Gradient>",
    };
    // Query 8 gives the table's size in bytes and query 9 fills it. An empty vector stands for
    // failure, whichever step it came from.
    auto table = [](void* handle) {
        void* item = qorColor_GetColorationItemAddr(qorColor_GetColorationAddr(handle, 0), 0);
        uint64_t size = 0;
        std::vector<uint8_t> bytes;
        // The order matters: the item is checked before it is queried, and the size is bounded
        // before it is used to allocate, so a wrong answer can't ask for a huge block.
        if (item == nullptr || qorColor_GetColorationItemInformation(item, 8, &size, 8) != 0
            || size > 65536 * 8)
            return bytes;
        bytes.assign(size, 0xEE);
        if (qorColor_GetColorationItemInformation(item, 9, bytes.data(), size) != 0)
            bytes.clear();
        return bytes;
    };
    for (const char* gradient : gradients) {
        SCOPED_TRACE(gradient);
        Set set(loadSet(std::string("<Colorations><Coloration><ColorationItem ChannelNo=\"0\">")
                        + gradient + "</ColorationItem></Coloration></Colorations>"));
        ASSERT_NE(set.handle, nullptr);
        const std::string first = savedText(set.handle);
        Set again(loadSet(first));
        ASSERT_NE(again.handle, nullptr);
        EXPECT_EQ(savedText(again.handle), first);
        const std::vector<uint8_t> before = table(set.handle);
        // Two failed reads would both be empty and compare equal, so the first table has to be
        // shown to exist.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, table(again.handle));
    }
}

// A gradient marked to use a profile but naming none is read in the coloration's profile, as the
// element saved from it (without the mark) is: the filter gives the same colours before and
// after a save, here for a coloration held in ProPhoto and in sRGB.
TEST(qorColorSets, AGradientMarkedToUseAnUnnamedProfileKeepsItsColoursThroughASave)
{
    // The filter's colour for every 8-bit design value.
    auto filtered = [](void* handle) {
        // One byte for each design value goes in and three channels come out. The 0xEE fill makes
        // output bytes the filter never wrote recognisable.
        std::vector<uint8_t> in(256), out(256 * 3, 0xEE);
        for (int v = 0; v < 256; ++v)
            in[v] = static_cast<uint8_t>(v);
        void* filter = qorColor_CreateFilter();
        void* coloration = qorColor_GetColorationAddr(handle, 0);
        bool done = false;
        if (qorColor_PrepareFilter(filter, coloration, nullptr, 1, 8, 0, 1) == 0) {
            qorColor_IMAGERECT source, destination;
            // Sets up the structure before the fields below are filled in, so a field not assigned
            // here still has a defined value.
            qorColor_InitImageRect(&source);
            source.width = 256;
            source.height = 1;
            source.depth = 8;
            source.channels = 1;
            source.colStep = 1;
            source.rowStep = 256;
            source.sampleStep = 1;
            source.data = in.data();
            // Copying keeps width, height and depth equal on both sides; only the channel count,
            // the steps and the data pointer differ. With one-byte samples, three channels give a
            // column step of 3 and a row step of 768.
            destination = source;
            destination.channels = 3;
            destination.colStep = 3;
            destination.rowStep = 256 * 3;
            destination.data = out.data();
            done = qorColor_DoFilter(filter, &source, &destination) == 0;
        }
        // Reached on success and on failure alike, so the filter is released either way.
        qorColor_DeleteFilter(&filter);
        if (!done)
            out.clear();
        return out;
    };
    for (const char* profile : {"@ProPhotoRGB", "@sRGB"}) {
        SCOPED_TRACE(profile);
        Set set(loadSet(std::string("<Colorations><Coloration><ColorationItem ChannelNo=\"0\" "
                                    "Method=\"Corrosion\"><Gradient Space=\"RGB\" "
                                    "UseProfile=\"Y\">255,0,0@0;0,0,255@255</Gradient>"
                                    "</ColorationItem><ProfileInfo Alias=\"")
                        + profile + "\" Space=\"RGB\"/></Coloration></Colorations>"));
        ASSERT_NE(set.handle, nullptr);
        const std::string first = savedText(set.handle);
        Set again(loadSet(first));
        ASSERT_NE(again.handle, nullptr);
        EXPECT_EQ(savedText(again.handle), first);
        const std::vector<uint8_t> before = filtered(set.handle);
        // 256 values times three channels. A failed filter returns an empty vector, so this also
        // keeps two failures from passing as equal colours.
        ASSERT_EQ(before.size(), 768u);
        EXPECT_EQ(before, filtered(again.handle));
    }
}

// An item made by the library and saved before it was given a gradient carries the white RGB
// gradient, so the saved set reads back whole.
TEST(qorColorColorations, ItemsMadeWithoutAGradientAreSavedWhite)
{
    Set set(qorColor_CreateColorations("Set", 0));
    void* coloration = qorColor_CreateColoration("Plain", 0);
    ASSERT_EQ(qorColor_AppendColoration(set.handle, &coloration), 0);
    qorColor_DeleteColoration(&coloration);
    void* item = qorColor_CreateColorationItem("Cyan", 1, 0);
    // The item has to go to the set's own coloration, fetched by address. The set holds a copy, so
    // an item added to the local handle after the append would not have reached it.
    ASSERT_EQ(qorColor_AppendColorationItem(qorColor_GetColorationAddr(set.handle, 0), &item), 0);
    qorColor_DeleteColorationItem(&item);
    const std::string saved = savedText(set.handle);
    // White is written as a full ramp, with the same colour at both ends, 0 and 255.
    EXPECT_NE(saved.find("<Gradient MaxIndex=\"255.00\" Space=\"RGB\">"
                         "255,255,255@0.00;255,255,255@255.00</Gradient>"),
              std::string::npos)
        << saved;
    Set again(loadSet(saved));
    ASSERT_NE(again.handle, nullptr);
    void* read = qorColor_GetColorationItemAddr(qorColor_GetColorationAddr(again.handle, 0), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(attribute(read, "ChannelName"), "Cyan");
}

// ---- numbered queries ----

TEST(qorColorQueries, ColorationQueriesAndSizes)
{
    Set set(loadSet(kSet));
    void* one = qorColor_GetColorationAddr(set.handle, 1);
    int64_t wide = 0;
    // The size must match the answer exactly: a larger buffer of 8 bytes is refused just as a
    // small one would be.
    EXPECT_EQ(qorColor_GetColorationInformation(one, 0, &wide, 8), -1);
    EXPECT_EQ(int32Query(one, 0), 2);
    EXPECT_EQ(int32Query(one, 1), 1);
    EXPECT_EQ(int32Query(one, 14), 1);
    EXPECT_EQ(int32Query(one, 16), 1);
    for (int query : {2, 3, 8, 9, 10, 11, 13})
        EXPECT_EQ(qorColor_GetColorationInformation(one, query, &wide, 4), -1) << query;
    char text[300];
    // This text query wants room for 256 bytes whatever the length of the answer, which here is
    // far shorter.
    EXPECT_EQ(qorColor_GetColorationInformation(one, 7, text, 255), -1);
    ASSERT_EQ(qorColor_GetColorationInformation(one, 7, text, 256), 0);
    EXPECT_EQ(std::string(text), "sRGB IEC61966-2.1");
    ASSERT_EQ(qorColor_GetColorationInformation(one, 12, text, 256), 0);
    EXPECT_EQ(std::string(text), "");
    // The name query measures the actual text instead: "One" and its zero fit in 4 bytes. With 3
    // it gives -4, not the -1 used for a wrong size elsewhere.
    ASSERT_EQ(qorColor_GetColorationInformation(one, 4, text, 4), 0);
    EXPECT_EQ(std::string(text), "One");
    EXPECT_EQ(qorColor_GetColorationInformation(one, 4, text, 3), -4);
    EXPECT_EQ(qorColor_GetColorationInformation(nullptr, 0, &wide, 4), -5);
}

TEST(qorColorQueries, ItemTablesAndInkLevels)
{
    Set set(loadSet(kSet));
    void* leaf = qorColor_GetColorationItemAddr(qorColor_GetColorationAddr(set.handle, 1), 1);
    uint64_t size = 0;
    ASSERT_EQ(qorColor_GetColorationItemInformation(leaf, 8, &size, 8), 0);
    // 256 entries of three bytes, one for each RGB channel.
    EXPECT_EQ(size, 768u);
    std::vector<unsigned char> table(size);
    EXPECT_EQ(qorColor_GetColorationItemInformation(leaf, 9, table.data(), size - 1), -1);
    ASSERT_EQ(qorColor_GetColorationItemInformation(leaf, 9, table.data(), size), 0);
    // Entry 0 is the first stop of the gradient, 0,128,0.
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[1], 128);
    ASSERT_EQ(qorColor_GetColorationItemInformation(leaf, 10, table.data(), size), 0);

    // The record is a two-byte count, 32 head numbers from byte 2 and 32 levels from byte 34,
    // which makes 2 + 32 + 32 = 66. Heads 1 and 3 are packed into the first two slots, with their
    // levels 255 and 17 at the same places in the second table.
    unsigned char record[66];
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(qorColor_GetColorationItemInformation(leaf, 11, record, 66), 0);
    int16_t count;
    std::memcpy(&count, record, 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(record[2], 1);
    EXPECT_EQ(record[3], 3);
    // Slots beyond the count are left untouched, so a reader of the record must go by the count.
    EXPECT_EQ(record[4], 0xEE);
    EXPECT_EQ(record[34], 255);
    EXPECT_EQ(record[35], 17);
    EXPECT_EQ(record[36], 0xEE);
    EXPECT_EQ(qorColor_GetColorationItemInformation(leaf, 11, record, 65), -1);
    int32_t space = 0;
    ASSERT_EQ(qorColor_GetColorationItemInformation(leaf, 1, &space, 4), 0);
    EXPECT_EQ(space, 1);
}

// Ramps towards a more saturated (RGB) or more chromatic (Lab) stop under gamma 0.5: the item
// tables follow the bent ramp, at the hue and brightness or lightness of the stops.
TEST(qorColorQueries, ItemTablesOfRampsGainingSaturation)
{
    // The first RGB stop, 200,150,150, has saturation 50/200 = 0.25 and the second has 1. The Lab
    // stops lie 10 and 60 from the neutral 128 on the a axis.
    const std::string text =
        "<Colorations><Coloration Name=\"Gamma\">"
        "<ColorationItem ChannelNo=\"0\"><Gradient Space=\"RGB\" Gamma=\"0.5\">"
        "200,150,150@0;255,0,0@255</Gradient></ColorationItem>"
        "<ColorationItem ChannelNo=\"1\"><Gradient Space=\"Lab\" Gamma=\"0.5\">"
        "128,138,128@0;128,188,128@255</Gradient></ColorationItem>"
        "</Coloration></Colorations>";
    Set set(loadSet(text));
    void* coloration = qorColor_GetColorationAddr(set.handle, 0);
    ASSERT_NE(coloration, nullptr);
    std::vector<unsigned char> tables[2];
    for (int i = 0; i < 2; ++i) {
        tables[i].resize(768);
        ASSERT_EQ(qorColor_GetColorationItemInformation(
                      qorColor_GetColorationItemAddr(coloration, i), 9, tables[i].data(), 768),
                  0);
    }
    // The two end entries are left out, since they are the stops themselves and would not show how
    // the ramp bends.
    for (int k = 1; k < 255; ++k) {
        SCOPED_TRACE(k);
        // HSB: S from 0.25 to 1 along the square root of the way gone, V linear from 200/255
        // to 1, hue red.
        const double s = 0.25 + 0.75 * std::sqrt(k / 255.0);
        // At k = 64 the square root is about 0.50, so s is about 0.63 and v about 213.8, giving
        // green and blue near 80. A straight ramp would give about 120, far outside the tolerance
        // of 1.5.
        const double v = 200 + 55.0 * k / 255;
        const unsigned char* rgb = &tables[0][k * 3];
        EXPECT_NEAR(rgb[0], v, 1.5);
        EXPECT_NEAR(rgb[1], v * (1 - s), 1.5);
        EXPECT_NEAR(rgb[2], v * (1 - s), 1.5);
        // LCH: chroma from 10 to 60 likewise, on the a axis at L 50.
        const unsigned char* lab = &tables[1][k * 3];
        EXPECT_NEAR(lab[0], 128, 1);
        // At k = 64 this is about 163, where a straight ramp would give about 150.5.
        EXPECT_NEAR(lab[1], 128 + 10 + 50 * std::sqrt(k / 255.0), 1.5);
        EXPECT_NEAR(lab[2], 128, 1);
    }
}

TEST(qorColorQueries, InkSchemeRecord)
{
    void* scheme = qorColor_LoadInkSchemeFromStream(kFourInks, std::strlen(kFourInks), 0);
    ASSERT_NE(scheme, nullptr);
    // Five tables of 32 slots follow two 16-bit numbers: ink numbers at 4, short names of 4 bytes
    // at 36, long names of 64 at 164, colours of 4 at 2212 and positions of 1 at 2340, ending at
    // 2372. The 0xA5 fill shows which bytes are written.
    std::vector<unsigned char> record(2372, 0xA5);
    EXPECT_EQ(qorColor_GetInkSchemeInformation(scheme, 13, record.data(), 2371), -1);
    EXPECT_EQ(qorColor_GetInkSchemeInformation(scheme, 12, record.data(), 2372), -1);
    ASSERT_EQ(qorColor_GetInkSchemeInformation(scheme, 13, record.data(), 2372), 0);
    int16_t count, space;
    std::memcpy(&count, &record[0], 2);
    std::memcpy(&space, &record[2], 2);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(space, 9);
    EXPECT_EQ(record[4], 1);
    EXPECT_EQ(record[7], 4);
    // A slot holds three letters and the terminating zero, so "Cyan" loses its last letter.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[36])), "Cya");     // cut to 3
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[36 + 4])), "M");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[164 + 64])), "Magenta");
    // Ink 1 lists six colour numbers, 0,255,255,7,8,9, and the slot has room for the first four.
    // Ink 2 lists three, so its fourth byte keeps the fill value.
    EXPECT_EQ(std::vector<unsigned char>(&record[2212], &record[2216]),
              (std::vector<unsigned char>{0, 255, 255, 7}));                // four kept
    EXPECT_EQ(std::vector<unsigned char>(&record[2216], &record[2220]),
              (std::vector<unsigned char>{255, 0, 255, 0xA5}));             // three written
    EXPECT_EQ(record[2340], 0);
    // Ink 3 gives no VantelPosition, which is recorded as 255 so that it can't be confused with
    // position 0, the one ink 1 uses.
    EXPECT_EQ(record[2342], 255);                                           // no position
    // Slots of inks 5 to 32 stay as they were.
    for (size_t at : {size_t(4 + 4), size_t(36 + 16), size_t(164 + 256), size_t(2212 + 16),
                      size_t(2340 + 4), size_t(2371)})
        EXPECT_EQ(record[at], 0xA5) << at;
    qorColor_DeleteInkScheme(&scheme);
}

TEST(qorColorQueries, FilterQueriesTakeFourBytes)
{
    void* filter = qorColor_CreateFilter();
    ASSERT_NE(filter, nullptr);
    int32_t value = -1;
    // These queries answer even on a filter that has not been prepared, and they too demand an
    // exact size.
    for (int query : {1, 2, 3}) {
        EXPECT_EQ(qorColor_GetFilterInformation(filter, query, &value, 4), 0) << query;
        EXPECT_EQ(qorColor_GetFilterInformation(filter, query, &value, 8), -1) << query;
    }
    EXPECT_EQ(qorColor_GetFilterInformation(filter, 4, &value, 4), -1);
    // A null filter gives -1, where the coloration query gives -5 for a null handle.
    EXPECT_EQ(qorColor_GetFilterInformation(nullptr, 1, &value, 4), -1);
    qorColor_DeleteFilter(&filter);
}
