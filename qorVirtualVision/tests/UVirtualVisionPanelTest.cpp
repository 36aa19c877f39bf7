// UVirtualVisionPanelTest.cpp (qorVirtualVision tests)
// Legacy "ISPn" panel records of versions 1 to 8, whole and cut short.

#include "UVirtualVisionPanel.h"

#include "NGridSelection.h"
#include "NVirtualVisionPanel.h"
#include "VirtualVisionFixtures.h"

#include <gtest/gtest.h>

namespace
{

using vvtest::Bytes;

// Every test goes through this wrapper, so the byte count always has somewhere to go even when the
// caller doesn't ask for it. The count is handed on whatever the result, starting from 0, so a
// refused record can be examined in the same way as an accepted one.
int load(const Bytes& record, NVirtualVisionPanel& panel, unsigned long* used = nullptr)
{
    unsigned long size = 0;
    const int result = UVirtualVisionPanel::LoadFromStream(
        reinterpret_cast<const char*>(record.data()), record.size(), &panel, &size);
    if (used)
        *used = size;
    return result;
}

// Flattens the grid row by row, so the point (r, c) lands at index r * columns + c. In a grid of 2
// x 3 points, p[3] is therefore the first point of the second row.
std::vector<qorTypes::FPoint> points(const NFGridSelection& grid)
{
    int rows = 0;
    int columns = 0;
    grid.GetNumOfPoints(&rows, &columns);
    std::vector<qorTypes::FPoint> out;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            qorTypes::FPoint p{};
            grid.GetPoint(r, c, &p);
            out.push_back(p);
        }
    return out;
}

// Builds an integer grid and has it serialize itself into a buffer of exactly GetStreamSize()
// bytes. That size is read only after the points are set. The int16_t casts are needed because
// brace initialization refuses a narrowing from int.
Bytes intGridStream(int rows, int columns)
{
    NGridSelection grid;
    grid.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid.SetPoint(r, c, {int16_t(5 * r), int16_t(3 * c)});
    Bytes stream(grid.GetStreamSize());
    grid.SaveToStream(reinterpret_cast<char*>(stream.data()));
    return stream;
}

// The float counterpart, with different steps per axis. In a 2 x 2 grid the last point has v = 4 *
// 1 = 4 and h = 3 * 1 + 1 = 4, the values the version 8 test looks for.
Bytes floatGridStream(int rows, int columns)
{
    NFGridSelection grid;
    grid.SetNumOfPoints(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            grid.SetPoint(r, c, {float(4 * r), float(3 * c + 1)});
    Bytes stream(grid.GetStreamSize());
    grid.SaveToStream(reinterpret_cast<char*>(stream.data()));
    return stream;
}

} // namespace

TEST(UVirtualVisionPanel, FixedGridsOfVersionOneAndFour)
{
    // The two versions store their grids in opposite order: the first grid is the model in version
    // 1 and the texture in version 4. The 2 x 3 grid is always passed first, and its six points
    // show where it ended up.
    struct Case { int version; bool firstIsModel; };
    for (const Case& c : {Case{1, true}, Case{4, false}}) {
        SCOPED_TRACE(c.version);
        const Bytes record = vvtest::panelRecord(c.version, "front", "",
                                                 vvtest::fixedGrid(2, 3), vvtest::fixedGrid(1, 1));
        NVirtualVisionPanel panel;
        unsigned long used = 0;
        ASSERT_EQ(load(record, panel, &used), 0);
        EXPECT_EQ(used, record.size());
        const NFGridSelection& first = c.firstIsModel ? *panel.ModelGridAddr()->GridAddr()
                                                      : *panel.TextureGridAddr()->GridAddr();
        const std::vector<qorTypes::FPoint> p = points(first);
        ASSERT_EQ(p.size(), 6u);
        // Entries 0, 1, 2, 33, 34 and 35 of the table.
        EXPECT_EQ(p[2].v, 1.0f);
        EXPECT_EQ(p[2].h, 22.0f);
        EXPECT_EQ(p[3].v, 11.0f);
        EXPECT_EQ(p[5].h, 22.0f);
        EXPECT_EQ(panel.Name().Data(4), "front");
        // The record was written with an empty shadows name, so this value is a default supplied
        // on loading.
        NString shadows;
        ASSERT_TRUE(panel.AttributeForKey("ShadowsName", shadows));
        EXPECT_EQ(shadows.Data(4), "ShadowsImage");
        // The fixture writes 50 for versions up to 6, and that level loads as brightness 0. From
        // version 7 on the number is taken as it stands.
        EXPECT_EQ(panel.Brightness(), 0) << "level 50";
    }
    NVirtualVisionPanel four;
    ASSERT_EQ(load(vvtest::panelRecord(4, "x", "s", vvtest::fixedGrid(1, 1),
                                       vvtest::fixedGrid(1, 1)), four), 0);
    // The angle comes from the double that records carry from version 3 on. The colour and the
    // fill mode come from the eight bytes added with version 4.
    EXPECT_EQ(four.TextureAngle(), 15.0);
    EXPECT_EQ(four.Color().GetSpace(), 2u);
    EXPECT_EQ(four.Color().ValueAddr()[3], 4);
    NString fill;
    ASSERT_TRUE(four.AttributeForKey("FillMode", fill));
    EXPECT_EQ(fill.Data(4), "color");
}

TEST(UVirtualVisionPanel, StreamGridsAndLaterFields)
{
    NVirtualVisionPanel seven;
    // The grids differ in size on purpose: 2 x 2 goes first and 3 x 2 second. Finding six points
    // in the model and four in the texture proves that the second grid is the model.
    const Bytes record7 =
        vvtest::panelRecord(7, "a", "s", intGridStream(2, 2), intGridStream(3, 2));
    unsigned long used = 0;
    ASSERT_EQ(load(record7, seven, &used), 0);
    EXPECT_EQ(used, record7.size());
    EXPECT_EQ(points(*seven.ModelGridAddr()->GridAddr()).size(), 6u);
    EXPECT_EQ(points(*seven.TextureGridAddr()->GridAddr()).size(), 4u);
    EXPECT_EQ(seven.Brightness(), 20);
    EXPECT_EQ(seven.Contrast(), 30);
    EXPECT_EQ(seven.Light(), 100);
    EXPECT_EQ(seven.TextureRes(), 144.0);

    NVirtualVisionPanel eight;
    ASSERT_EQ(load(vvtest::panelRecord(8, "a", "s", floatGridStream(2, 2),
                                       floatGridStream(2, 2)), eight), 0);
    EXPECT_EQ(points(*eight.ModelGridAddr()->GridAddr())[3].h, 4.0f);
    EXPECT_EQ(points(*eight.ModelGridAddr()->GridAddr())[3].v, 4.0f);
}

TEST(UVirtualVisionPanel, SkippedBlockVersionsAndTruncation)
{
    // Version 2 with n = 10 consumes 1 + 3 x 64 + 2 + 4 + 10 bytes before its grids.
    const Bytes record2 = vvtest::panelRecord(2, "a", "s", vvtest::fixedGrid(1, 1),
                                              vvtest::fixedGrid(1, 1), 10);
    // Each fixed grid takes 4 bytes of counts and 33 * 33 * 4 = 4356 bytes of table, however few
    // points it uses.
    EXPECT_EQ(record2.size(), 209u + 2 * (4 + 4356));
    NVirtualVisionPanel panel;
    ASSERT_EQ(load(record2, panel), 0);

    // A version outside 1 to 8 is no error: the loader returns 0, consumes only the version byte
    // and leaves the panel as it was. Callers can't tell this from a loaded panel by the result
    // alone.
    for (unsigned version : {0u, 9u}) {
        NVirtualVisionPanel untouched;
        unsigned long used = 0;
        EXPECT_EQ(load(Bytes{uint8_t(version), 1, 2, 3}, untouched, &used), 0);
        EXPECT_EQ(used, 1u);
        EXPECT_EQ(untouched.Name().Data(4), "");
    }

    // Every cut of a record, and a fixed grid of 34 rows, is refused without touching the
    // panel.
    for (int version = 1; version <= 8; ++version) {
        const bool fixed = version <= 4;
        // The grid encoding follows the version: fixed tables up to 4, integer streams for 5 to 7,
        // float streams for 8.
        const Bytes grid = fixed ? vvtest::fixedGrid(2, 2)
                           : version == 8 ? floatGridStream(2, 2)
                                          : intGridStream(2, 2);
        const Bytes record = vvtest::panelRecord(version, "n", "s", grid, grid, 3);
        // Cuts shorter than 300 bytes are tried one by one, longer ones in steps of 97, since a
        // record with fixed grids runs to almost 9000 bytes.
        for (size_t cut = 1; cut < record.size(); cut += (cut < 300 ? 1 : 97)) {
            NVirtualVisionPanel target;
            const Bytes shortRecord(record.begin(), record.begin() + long(cut));
            ASSERT_EQ(load(shortRecord, target), -19) << "version " << version << " cut " << cut;
            // The name stands right after the version byte, so a loader that filled the panel
            // while reading would already have set it in most of these cuts.
            EXPECT_EQ(target.Name().Data(4), "");
        }
    }
    Bytes tall = vvtest::fixedGrid(2, 2);
    // The counts are big-endian, so byte 1 is the low byte of the row count. 34 is one more than
    // the 33 rows the table can hold.
    tall[1] = 34;
    NVirtualVisionPanel refused;
    EXPECT_EQ(load(vvtest::panelRecord(3, "n", "s", tall, tall), refused), -19);
}
