// CStreamDataTest.cpp (qorOlderLayer tests)

#include "CStreamData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests a cursor that walks a byte stream of named fields kept in the caller's buffer. The layout
// is a 4-byte header, then for a field a type byte, a Pascal name, a 4-byte big-endian data length
// and the data. Reads and writes return a pointer to the data and move the marker past it, so
// calls must follow stream order. The helper builds the Pascal names; its length byte can express
// at most 255, so longer text must not be passed.
std::vector<unsigned char> pascalBytes(const std::string& text)
{
    std::vector<unsigned char> p(text.size() + 1);
    p[0] = static_cast<unsigned char>(text.size());
    std::memcpy(p.data() + 1, text.data(), text.size());
    return p;
}

} // namespace

TEST(CStreamData, OneFieldHasTheGivenBytes)
{
    auto name = pascalBytes("Name");
    CStreamData probe;
    // 4 for the header, then type 1, name length 1, name 4, data length 4 and data 2 make 16.
    const long size = probe.GetHeaderStreamSize() + probe.GetFieldStreamSize(name.data(), 2);
    ASSERT_EQ(size, 16);
    std::vector<char> stream(16, 0x55);
    CStreamData out(size);
    out.SetMarkerAtStart();
    char* data = out.WriteFieldToStream(19, name.data(), 2, stream.data());
    // The writer lays down everything up to the data and returns where the data belongs; the
    // caller fills in the value.
    ASSERT_NE(data, nullptr);
    data[0] = 'x';
    data[1] = 'y';
    const unsigned char golden[] = {0, 0, 0, 16, 19, 4, 'N', 'a', 'm', 'e', 0, 0, 0, 2, 'x', 'y'};
    EXPECT_EQ(std::memcmp(stream.data(), golden, 16), 0);
    EXPECT_EQ(CStreamData::CountFields(16, stream.data()), 1);

    CStreamData in(16);
    // Starting at the end shows that the name search does not depend on the marker: it still finds
    // the field at offset 4.
    in.SetMarkerAtEnd();
    ASSERT_TRUE(in.SetMarkerFieldName(name.data(), 1, stream.data()));
    EXPECT_EQ(in.GetMarker(), 4);
    EXPECT_FALSE(in.SetMarkerFieldName(pascalBytes("name").data(), 1, stream.data()));
    EXPECT_EQ(in.GetMarker(), 4);

    std::vector<char> tooShort(16, 0x55);
    // One byte less than the field needs. The write must refuse before it touches the buffer, so
    // the 0x55 filling survives whole.
    CStreamData small(15);
    EXPECT_EQ(small.WriteFieldToStream(19, name.data(), 2, tooShort.data()), nullptr);
    EXPECT_EQ(tooShort, std::vector<char>(16, 0x55));
}

TEST(CStreamData, LongNamesAndRawDataRoundTrip)
{
    auto name = pascalBytes(std::string(200, 'n'));
    // Header 4, raw data 3, then the field: 200 for the name, 5 for the value and 6 for type byte,
    // name length byte and data length.
    const long size = 4 + 3 + (200 + 5 + 6);
    std::vector<char> stream(static_cast<size_t>(size));
    CStreamData out(size);
    std::memcpy(out.WriteDataToStream(3, stream.data()), "raw", 3);
    std::memcpy(out.WriteFieldToStream(7, name.data(), 5, stream.data()), "value", 5);
    EXPECT_TRUE(out.AtEnd());

    CStreamData in(size);
    // Nothing in the stream marks the raw bytes, so the reader has to ask for the same 3 bytes
    // before the field. A new object already stands behind the header.
    EXPECT_EQ(std::string(in.ReadDataFromStream(3, stream.data()), 3), "raw");
    unsigned char type, readName[256];
    unsigned int m;
    char* data = in.ReadFieldFromStream(&type, readName, &m, stream.data());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::vector<unsigned char>(readName, readName + 201), name);
    EXPECT_EQ(std::string(data, m), "value");
    EXPECT_TRUE(in.AtEnd());
}

TEST(CStreamData, FieldsRunningPastTheLengthStopTheWalk)
{
    // A whole field, then one whose data length runs past the end.
    const unsigned char bytes[] = {0, 0, 0, 0, 1, 1, 'a', 0, 0, 0, 1, 'v',
                                   2, 1, 'b', 0, 0, 0, 9, 'w'};
    char* stream = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    const long length = sizeof bytes;
    // The first field fills bytes 4 to 11. The second starts at 12 and would need 7 + 9 = 16
    // bytes, but only 8 are left of the 20.
    EXPECT_EQ(CStreamData::CountFields(length, stream), 1);

    CStreamData in(length);
    unsigned char type, name[256];
    unsigned int m;
    ASSERT_NE(in.ReadFieldFromStream(&type, name, &m, stream), nullptr);
    const long marker = in.GetMarker();
    EXPECT_EQ(in.ReadFieldFromStream(&type, name, &m, stream), nullptr);
    EXPECT_EQ(in.GetMarker(), marker);
    // Moving two fields on would have to step over the damaged one, so it fails; moving one field
    // stops at its start, 12, which is allowed.
    EXPECT_FALSE(in.SetMarkerFieldOffset(2, 1, stream));
    EXPECT_EQ(in.GetMarker(), marker);
    EXPECT_TRUE(in.SetMarkerFieldOffset(1, 1, stream));
    EXPECT_EQ(in.GetMarker(), 12);
    // Nine raw bytes from 12 would end at 21, one past the length.
    EXPECT_EQ(in.ReadDataFromStream(9, stream), nullptr);
}

TEST(CStreamData, MarkerStaysWithinTheStream)
{
    // The stream is nothing but its header, so the first field position and the end are both 4. An
    // offset of 1 would pass the end and -5 would fall before the beginning; both are refused
    // without moving the marker.
    CStreamData data(4);
    EXPECT_TRUE(data.SetMarkerOffset(0, 1, nullptr));
    EXPECT_FALSE(data.SetMarkerOffset(1, 1, nullptr));
    EXPECT_EQ(data.GetMarker(), 4);
    EXPECT_FALSE(data.SetMarkerOffset(-5, 2, nullptr));
    EXPECT_EQ(data.GetMarker(), 4);
}
