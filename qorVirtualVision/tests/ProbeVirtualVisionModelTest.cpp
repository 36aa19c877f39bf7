// ProbeVirtualVisionModelTest.cpp (qorVirtualVision tests)
// Hostile input for the model's XML, the legacy panel records and the bounded serializer.

#include "NGridSelection.h"
#include "NSerializer.h"
#include "NException.h"
#include "NVirtualVisionData.h"
#include "UVirtualVisionPanel.h"
#include "VirtualVisionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace
{

using vvtest::Bytes;

// A failed load is recorded with EXPECT rather than ASSERT, since ASSERT needs a function
// returning void. The caller therefore goes on with whatever the document then holds.
NXML parseXml(const std::string& text)
{
    std::istringstream in(text);
    NXML xml;
    EXPECT_TRUE(xml.LoadFromStream(in));
    return xml;
}

NVirtualVisionData readModel(const std::string& text)
{
    NVirtualVisionData model(0, 0, 72);
    NXML xml = parseXml(text);
    model.SetData(xml);
    return model;
}

int pointCount(const NFGridSelection& grid)
{
    // The counts start at -7 so that a call which leaves them alone yields 49, a product that none
    // of the tests expects.
    int rows = -7, columns = -7;
    grid.GetNumOfPoints(&rows, &columns);
    return rows * columns;
}

// Point (r, c) gets the coordinates 10r and 10c, so the last point of a 2 x 3 grid is {10, 20}.
// The casts are needed because braces refuse to narrow an int to 16 bits.
Bytes intStream(int rows, int columns)
{
    NGridSelection grid;
    grid.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid.SetPoint(r, c, {int16_t(10 * r), int16_t(10 * c)});
    // SaveToStream is given no length, so the buffer must be sized from the grid after its counts
    // are set and before it is written.
    Bytes out(grid.GetStreamSize());
    grid.SaveToStream(reinterpret_cast<char*>(out.data()));
    return out;
}

// Steps of 10.5 give coordinates with a fraction, which the integer stream cannot hold; the last
// point of a 2 x 3 grid is {10.5, 21}.
Bytes floatStream(int rows, int columns)
{
    NFGridSelection grid;
    grid.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid.SetPoint(r, c, {10.5f * r, 10.5f * c});
    Bytes out(grid.GetStreamSize());
    grid.SaveToStream(reinterpret_cast<char*>(out.data()));
    return out;
}

// The grid encoding follows the version: fixed grids up to 4, integer streams from 5 to 7, float
// streams from 8. The model grid has 2 x 3 points and the texture grid 2 x 2, which gives the
// total of 10 that the whole read checks.
Bytes fullRecord(int version)
{
    if (version <= 4)
        return vvtest::panelRecord(version, "P", "", vvtest::fixedGrid(2, 3),
                                   vvtest::fixedGrid(2, 2), 6);
    if (version <= 7)
        return vvtest::panelRecord(version, "P", "", intStream(2, 3), intStream(2, 2), 6);
    return vvtest::panelRecord(version, "P", "", floatStream(2, 3), floatStream(2, 2), 6);
}

// Reads from a heap copy of exactly `length` bytes so that any read past it is reported.
int loadExact(const Bytes& bytes, size_t length, NVirtualVisionPanel* panel, unsigned long* used)
{
    // A zero length still allocates one byte, so the loader gets a real pointer; the copy is
    // skipped then because the data pointer of an empty buffer may be null.
    std::unique_ptr<char[]> copy(new char[length ? length : 1]);
    if (length)
        std::memcpy(copy.get(), bytes.data(), length);
    // The copy is freed on return while the tests go on reading the panel, so the panel must own
    // everything it took from the bytes.
    return UVirtualVisionPanel::LoadFromStream(copy.get(), length, panel, used);
}

} // namespace

// The text always holds two points, so the counts come from the attributes alone: 1 x 1048576 is
// accepted with nearly all its points absent. In 32 bits 65537 x 65537 wraps to 131073 and
// 2147483647 x 2 to -2, so a check on the wrapped product would let the first through.
TEST(ProbeModelXml, GridCountsThatOverflowOrAreNegativeGiveAnEmptyGrid)
{
    struct Case { const char* rows; const char* columns; int expected; };
    const Case cases[] = {
        {"-1", "-1", 0},                 // product 1, but both negative
        {"-2", "-3", 0},                 // product 6
        {"-2", "3", 0},
        {"65536", "65536", 0},           // 2^32 wraps to 0 in 32 bits
        {"65537", "65537", 0},           // wraps to a small positive count
        {"2147483647", "2", 0},
        {"1048577", "1", 0},             // one over the limit
        {"1", "1048576", 1048576},       // exactly the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
        NVirtualVisionData model = readModel(
            std::string("<VirtualVisionModel><Panel><ModelGrid><Grid Rows=\"") + c.rows
            + "\" Columns=\"" + c.columns + "\">1,2;3,4</Grid></ModelGrid></Panel>"
            + "</VirtualVisionModel>");
        // Refusing the grid must not drop its panel. The size is asserted because indexing an
        // empty model would end the run instead of failing one case.
        ASSERT_EQ(model.Size(), 1u);
        EXPECT_EQ(pointCount(*model[0].ModelGrid().GridAddr()), c.expected);
    }
}

TEST(ProbeModelXml, NonFiniteAndHugeGridValuesStayHarmless)
{
    // The grid is read as floats and later used for bounding rectangles and sector tests.
    NVirtualVisionData model = readModel(
        "<VirtualVisionModel Resolution=\"72\"><Panel>"
        "<ModelGrid><Grid Rows=\"2\" Columns=\"2\">nan,inf;1e30,-1e30;0,100;100,100</Grid>"
        "</ModelGrid><TextureGrid><Grid Rows=\"2\" Columns=\"2\">0,0;1e39,0;0,100;100,100"
        "</Grid></TextureGrid></Panel></VirtualVisionModel>");
    // 1e30 fits a float while 1e39 lies above its largest value, about 3.4e38, so the two grids
    // cover large, infinite and undefined coordinates.
    ASSERT_EQ(model.Size(), 1u);
    NVirtualVisionPanel panel = model[0];
    qorTypes::VPoint out{-5, -5};
    const int found = panel.CalculateTexturePt({50, 50}, &out, 0.0);
    // Either answer is accepted; what counts is that the mapping returns and that the same model
    // can still be written out below.
    EXPECT_TRUE(found == 0 || found == -1);
    NXML saved = model.Data();
    std::ostringstream text;
    EXPECT_TRUE(saved.SaveToStream(text, static_cast<unsigned long>(-1)));
}

TEST(ProbeModelXml, ColourTextsBeyondTheSixteenBytes)
{
    // Builds "1,2,...,40", well over the sixteen components a colour keeps.
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += (i ? "," : "") + std::to_string(i + 1);
    struct Case { const char* space; std::string text; int components; int firstByte; };
    const Case cases[] = {
        {"RGB", forty, 16, 1},
        {"CMYK", forty, 16, 1},
        {"RGB16", forty, 16, 255},        // counted only: bytes stay
        {"LAB32", "1.5,2.5,3.5", 3, 255},
        {"RGB", "-1,256,0", 3, 255},      // low 8 bits
        {"RGB", "7,1.5,9", 3, 7},         // stops at 1.5, count keeps 3
        {"Bogus", "1,2,3", 3, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.space << " " << c.text.substr(0, 20));
        NVirtualVisionData model = readModel(
            std::string("<VirtualVisionModel><Panel><Color Space=\"") + c.space + "\">" + c.text
            + "</Color></Panel></VirtualVisionModel>");
        ASSERT_EQ(model.Size(), 1u);
        NVirtualColor colour = model[0].Color();
        // Count and bytes are checked apart because they can differ: an unknown space still counts
        // three components but leaves the first byte at 255, although its text begins with 1.
        EXPECT_EQ(colour.Components(), c.components);
        EXPECT_EQ(colour.ValueAddr()[0], c.firstByte);
    }
}

// Of the three child elements only the one spelled "Panel" is taken. A root with another name is
// no error here, it just leaves the model without panels.
TEST(ProbeModelXml, RootNameIgnoresCaseButPanelsMatchExactly)
{
    NVirtualVisionData model = readModel(
        "<virtualvisionMODEL Resolution=\"100\"><Panel Name=\"a\"/><panel Name=\"b\"/>"
        "<PANEL Name=\"c\"/></virtualvisionMODEL>");
    ASSERT_EQ(model.Size(), 1u);
    EXPECT_EQ(model[0].Name().Data(), "a");
    EXPECT_DOUBLE_EQ(model.GetResolution(), 100.0);

    NVirtualVisionData other = readModel("<Model><Panel Name=\"a\"/></Model>");
    EXPECT_EQ(other.Size(), 0u);
}

TEST(ProbeModelXml, UnitsConvertAtTheModelResolution)
{
    // Each grid holds the point 10,10. Pixels stay 10 at any resolution, 10 mm at 254 per inch is
    // 10 / 25.4 x 254 = 100, and 10 points at 144 per inch is 10 / 72 x 144 = 20.
    struct Case { const char* units; const char* resolution; float expected; };
    const Case cases[] = {
        {"pixels", "300", 10.0f}, {"px", "300", 10.0f}, {"mm", "254", 100.0f},
        {"furlongs", "144", 20.0f},          // unknown: counted as points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        NVirtualVisionData model = readModel(
            std::string("<VirtualVisionModel Resolution=\"") + c.resolution
            + "\"><Panel><TextureGrid><Grid Rows=\"1\" Columns=\"1\" Units=\"" + c.units
            + "\">10,10</Grid></TextureGrid></Panel></VirtualVisionModel>");
        ASSERT_EQ(model.Size(), 1u);
        qorTypes::FPoint p{-1, -1};
        ASSERT_TRUE(model[0].TextureGrid().GridAddr()->GetPoint(0, 0, &p));
        EXPECT_FLOAT_EQ(p.h, c.expected);
        EXPECT_FLOAT_EQ(p.v, c.expected);
    }
}

// A record is read completely or not at all: a cut at any byte must return the read error and
// leave the caller's panel without name or model grid, even when the cut falls after those fields.
TEST(ProbeLegacyPanel, EveryVersionReadsWholeAndRefusesEveryTruncation)
{
    for (int version = 1; version <= 8; ++version) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        const Bytes record = fullRecord(version);
        NVirtualVisionPanel whole;
        unsigned long used = 0;
        ASSERT_EQ(loadExact(record, record.size(), &whole, &used), 0);
        // The used size must match the record exactly, since a caller reading several records
        // would step by it.
        EXPECT_EQ(used, record.size());
        EXPECT_EQ(whole.Name().Data(), "P");
        EXPECT_EQ(pointCount(*whole.ModelGrid().GridAddr()) + pointCount(*whole.TextureGrid()
                                                                              .GridAddr()),
                  10);

        int wrong = 0;
        for (size_t length = 1; length < record.size(); ++length) {
            // A fresh panel for each length keeps data of an earlier read from hiding or faking a
            // partial result.
            NVirtualVisionPanel panel;
            unsigned long size = 12345;
            const int result = loadExact(record, length, &panel, &size);
            if (result != UVirtualVisionPanel::kReadError || !panel.Name().Data().empty()
                || pointCount(*panel.ModelGrid().GridAddr()) != 0) {
                // Only the first three wrong lengths of a version are printed; the total is still
                // checked after the loop.
                if (++wrong < 4)
                    ADD_FAILURE() << "length " << length << " gave " << result;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ProbeLegacyPanel, VersionsOutsideOneToEightAndEmptyInput)
{
    // An unknown version is no error: one byte is consumed, and the light of 255 is the value of a
    // new panel, as the record carries nothing else.
    for (int version : {0, 9, 200, 255}) {
        SCOPED_TRACE(version);
        Bytes one{uint8_t(version)};
        NVirtualVisionPanel panel;
        unsigned long used = 0;
        EXPECT_EQ(loadExact(one, 1, &panel, &used), 0);
        EXPECT_EQ(used, 1u);
        EXPECT_EQ(panel.Light(), 255);
    }
    NVirtualVisionPanel panel;
    unsigned long used = 99;
    EXPECT_NE(loadExact(Bytes{}, 0, &panel, &used), 0) << "no version byte at all";
}

TEST(ProbeLegacyPanel, HostileFieldsAreRefusedOrBounded)
{
    // Skipped blocks whose length is negative or runs past the record.
    for (int n : {-1, -2147483647 - 1, 2147483647, 100000}) {
        SCOPED_TRACE(n);
        Bytes record = vvtest::panelRecord(2, "P", "", vvtest::fixedGrid(2, 2),
                                           vvtest::fixedGrid(2, 2), 0);
        // The 32-bit count follows the version, three names and the level.
        const size_t at = 1 + 3 * 64 + 2;
        // The count is stored high byte first, so 100000 becomes 00 01 86 A0. Converting to
        // unsigned before shifting keeps the negative values well defined; -1 gives four bytes of
        // FF.
        record[at] = uint8_t(uint32_t(n) >> 24);
        record[at + 1] = uint8_t(uint32_t(n) >> 16);
        record[at + 2] = uint8_t(uint32_t(n) >> 8);
        record[at + 3] = uint8_t(uint32_t(n));
        NVirtualVisionPanel panel;
        unsigned long used = 0;
        EXPECT_EQ(loadExact(record, record.size(), &panel, &used), -19);
    }

    // Fixed grids of more than 33 rows or columns; 33 x 33 is the largest.
    struct Case { unsigned rows, columns; int result; };
    // The limit holds for each count by itself, as 34 x 1 is refused although it has far fewer
    // points than 33 x 33.
    const Case grids[] = {{34, 1, -19}, {1, 34, -19}, {65535, 65535, -19}, {33, 33, 0}};
    for (const Case& c : grids) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
        Bytes first = vvtest::fixedGrid(2, 2);
        // Only the two 16-bit counts are overwritten, high byte first; the rest of the block keeps
        // its size, so the following fields stay in place.
        first[0] = uint8_t(c.rows >> 8);
        first[1] = uint8_t(c.rows);
        first[2] = uint8_t(c.columns >> 8);
        first[3] = uint8_t(c.columns);
        const Bytes record = vvtest::panelRecord(1, "P", "", first, vvtest::fixedGrid(2, 2));
        NVirtualVisionPanel panel;
        unsigned long used = 0;
        EXPECT_EQ(loadExact(record, record.size(), &panel, &used), c.result);
        if (c.result == 0)
            EXPECT_EQ(pointCount(*panel.ModelGrid().GridAddr()), 33 * 33);
    }

    // A Pascal length byte above 63 must not take bytes of the next field.
    Bytes record = vvtest::panelRecord(1, "abc", "", vvtest::fixedGrid(2, 2),
                                       vvtest::fixedGrid(2, 2));
    // Byte 1 is the length of the name, right after the version. The field is 64 bytes, one for
    // the length and 63 for text, so 255 must be cut while the record still loads.
    record[1] = 255;
    NVirtualVisionPanel panel;
    unsigned long used = 0;
    ASSERT_EQ(loadExact(record, record.size(), &panel, &used), 0);
    EXPECT_LE(panel.Name().Data().size(), 63u);
    EXPECT_EQ(panel.Name().Data().find("Mask"), std::string::npos)
        << "the name ran into the mask-name field";
}

TEST(ProbeNSerializer, BoundedReadsSkipsAndWritesStopAtTheEnd)
{
    char buffer[6] = {0, 1, 2, 3, 4, 5};
    char* cursor = buffer;
    // The serializer moves the caller's own cursor through the pointer to it, which is why the
    // test can check `cursor` after each call.
    NSerializer in(&cursor, buffer + sizeof(buffer));
    int value = 0;
    in >> value;
    // Bytes are joined with the first as the highest, so 0, 1, 2, 3 read as 0x00010203.
    EXPECT_EQ(value, 0x00010203);
    EXPECT_EQ(in.Remaining(), 2u);
    EXPECT_THROW(in >> value, QorRangeException);
    EXPECT_EQ(cursor, buffer + 4) << "a refused read leaves the cursor";
    char block[8];
    EXPECT_THROW(in.Read(block, 3), QorRangeException);
    // With two bytes left, a length this large must be refused too. Added in 32 bits it equals a
    // step of one byte back, so a test of the wrapped sum would accept it.
    EXPECT_THROW(in.Read(block, 0xFFFFFFFFu), QorRangeException);
    EXPECT_THROW(in += 0xFFFFFFFFu, QorRangeException);
    EXPECT_THROW(in += 3, QorRangeException);
    EXPECT_EQ(cursor, buffer + 4);
    in += 2;
    // Moving exactly to the end is allowed; from there even one byte is refused, for writes as for
    // reads, since both share the cursor and the bound.
    EXPECT_EQ(in.Remaining(), 0u);
    unsigned char byte = 0;
    EXPECT_THROW(in >> byte, QorRangeException);
    EXPECT_THROW(in << byte, QorRangeException);
    EXPECT_THROW(in.Write(block, 1), QorRangeException);

    // A cursor already past the end refuses even a zero-length block.
    char* past = buffer + 6;
    // The cursor stands two bytes beyond the bound. Remaining must report 0 then, because a
    // difference of -2 would turn into a huge unsigned count.
    NSerializer before(&past, buffer + 4);
    EXPECT_THROW(before.Read(block, 0), QorRangeException);
    EXPECT_EQ(before.Remaining(), 0u);
}
