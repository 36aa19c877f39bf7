// CLytNDrawerTest.cpp (qorOlderLayer tests)
// The grid walk, and the header, rules and body drawers checked on the pixels of their
// offscreens: each body cell is a box whose colour a test filler sets from the record.

#include "CLytNDrawer.h"

#include "CContainerMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "CLayoutFilterColorItem.h"
#include "CLayoutHeader.h"
#include "CLayoutItem.h"
#include "CLayoutRules.h"
#include "CLytBodyContainerNDrawer.h"
#include "CLytHeaderNDrawer.h"
#include "CLytRulesContainerNDrawer.h"
#include "CountingController.h"
#include "NDrawer.h"
#include "NOffscreen.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

// fontconfig, started by the first drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function by name at run time, which is why it has C linkage and
    // default visibility. A leak: entry hides the leaks whose allocation stack matches the
    // pattern.
    return "leak:libfontconfig.so\n";
}

namespace {

// ---- Grid walk -----------------------------------------------------------------------------------

struct Step
{
    // The same order as in NRect: top, left, bottom, right.
    long top, left, bottom, right;
    int column, row;
};

// Collects the first cell and then each one IterateNext moves to. The cell, column and row are
// changed in place, and since they are copies here the caller's values stay as they were.
std::vector<Step> walk(NRect<long> bounds, NRect<long> first, long stepH, long stepV,
                       long originH, long originV, bool across, int column, int row)
{
    std::vector<Step> steps;
    NRect<long> cell = first;
    do {
        steps.push_back({cell.top, cell.left, cell.bottom, cell.right, column, row});
    } while (bounds.IterateNext(cell, stepH, stepV, originH, originV, across, &column, &row)
             && steps.size() < 100);
    // A finished walk leaves a zero rectangle. This also catches a walk that never ends and was
    // stopped by the limit of 100 steps.
    EXPECT_EQ(cell, (NRect<long>{0, 0, 0, 0}));
    return steps;
}

// EXPECT_EQ on vectors of steps needs this operator, and the stream operator below makes a failed
// comparison readable.
bool operator==(const Step& a, const Step& b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right
           && a.column == b.column && a.row == b.row;
}

std::ostream& operator<<(std::ostream& o, const Step& s)
{
    return o << "(" << s.top << "," << s.left << "," << s.bottom << "," << s.right << " c"
             << s.column << " r" << s.row << ")";
}

TEST(NRectIterateNext, WalksRowsAndColumnsClippedToTheBounds)
{
    // With steps of 10, bounds 15 high and 25 wide hold two rows and three columns. The last row
    // and the last column are cut to 5 pixels.
    const NRect<long> bounds{0, 0, 15, 25};
    EXPECT_EQ(walk(bounds, {0, 0, 10, 10}, 10, 10, 0, 0, true, 0, 0),
              (std::vector<Step>{{0, 0, 10, 10, 0, 0}, {0, 10, 10, 20, 1, 0},
                                 {0, 20, 10, 25, 2, 0}, {10, 0, 15, 10, 0, 1},
                                 {10, 10, 15, 20, 1, 1}, {10, 20, 15, 25, 2, 1}}));
    // The same six cells, now with the row running fastest. The column and row numbers belong to
    // the cell and do not depend on the direction.
    EXPECT_EQ(walk(bounds, {0, 0, 10, 10}, 10, 10, 0, 0, false, 0, 0),
              (std::vector<Step>{{0, 0, 10, 10, 0, 0}, {10, 0, 15, 10, 0, 1},
                                 {0, 10, 10, 20, 1, 0}, {10, 10, 15, 20, 1, 1},
                                 {0, 20, 10, 25, 2, 0}, {10, 20, 15, 25, 2, 1}}));
}

TEST(NRectIterateNext, BoundsInsideACellStartEachLineOnTheGrid)
{
    // Bounds starting at 5 with the grid at 0: each new row begins with a 5-pixel cell in
    // grid column 0.
    const NRect<long> bounds{0, 5, 20, 22};
    // The right side is clipped too: column 2 would reach from 20 to 30 but ends at 22. After it
    // the walk returns to left 5, not to the grid line at 0.
    EXPECT_EQ(walk(bounds, {0, 5, 10, 10}, 10, 10, 0, 0, true, 0, 0),
              (std::vector<Step>{{0, 5, 10, 10, 0, 0}, {0, 10, 10, 20, 1, 0},
                                 {0, 20, 10, 22, 2, 0}, {10, 5, 20, 10, 0, 1},
                                 {10, 10, 20, 20, 1, 1}, {10, 20, 20, 22, 2, 1}}));
    // Null counters are left alone; a step of 0 ends the walk at once.
    NRect<long> cell{0, 5, 10, 10};
    EXPECT_TRUE(bounds.IterateNext(cell, 10, 10, 0, 0, true, nullptr, nullptr));
    EXPECT_EQ(cell, (NRect<long>{0, 10, 10, 20}));
    EXPECT_FALSE(bounds.IterateNext(cell, 0, 10, 0, 0, true, nullptr, nullptr));
    EXPECT_EQ(cell, (NRect<long>{0, 0, 0, 0}));
}

// ---- Drawers -----------------------------------------------------------------------------------

using ARGB = std::array<int, 4>;

// Reads one pixel as alpha, red, green, blue. Rows lie bottom up in memory, so in a bitmap 6 high
// y = 0 is the sixth stored row. The row length comes from GetByteWidth, since a row may be longer
// than 4 bytes per pixel.
ARGB pixel(NOffscreen* off, long y, long x)
{
    auto* base = static_cast<const uint8_t*>(off->BeginBaseAddressAccess());
    const uint8_t* p = base + (off->GetHeight() - 1 - y) * off->GetByteWidth() + 4 * x;
    // Copied out before the access ends, because the base address is only meant to be used between
    // Begin and End.
    ARGB argb{p[0], p[1], p[2], p[3]};
    off->EndBaseAddressAccess();
    return argb;
}

// Records with mark bits.
class TestRecords : public CContainerMarked
{
public:
    // Makes n records numbered from base, all unmarked. Records are addressed by number while
    // marks counts from 0, so the bit methods subtract first: with base 5, record 6 is marks[1].
    explicit TestRecords(int n, int base = 0) : marks(n, 0), first(base) {}
    void* GetContainer() override { return nullptr; }
    void SetContainer(void*) override {}
    int BaseItem() override { return first; }
    int CountItems() override { return static_cast<int>(marks.size()); }
    char* Lock() override
    {
        // Counts open locks, so a test can check for 0 after drawing and see that each Lock had
        // its Unlock.
        ++locks;
        return reinterpret_cast<char*>(marks.data());
    }
    void Unlock() override { --locks; }
    bool IsLocked() override { return locks > 0; }
    bool MoveItems(int, int) override { return false; }
    int InsertItems(int) override { return -1; }
    int AddItems() override { return -1; }
    bool TestItemBit(int index, int mask) override
    {
        // A number outside the records counts as unmarked. The two methods that change bits have
        // no such check and need a valid number.
        const int i = index - first;
        return i >= 0 && i < CountItems() && (marks[i] & mask) != 0;
    }
    int MarkItemBit(int index, int mask) override
    {
        marks[index - first] |= mask;
        return 1;
    }
    int UnmarkItemBit(int index, int mask) override
    {
        marks[index - first] &= ~mask;
        return 1;
    }

    std::vector<int> marks;
    int first;
    int locks = 0;
};

// Colours every box of the container with its record: red (record + 1) x 10.
class TestFiller : public CLayoutFillData
{
public:
    void SetDataContainer(void*) override {}
    bool FillElement(int index, CLayoutElement* element, int, int) override
    {
        // Noted before the failure check, so the list shows each record the drawer asked for,
        // including those that then fail.
        filled.push_back(index);
        if (failing.count(index))
            return false;
        // The test boxes get (index + 1) x 10 as an 8-bit red, and x 257 widens that to 16 bits:
        // record 0 gives 2570, which is 10 again in the bitmap. The + 1 keeps record 0 apart from
        // black. Numbers above 24 no longer fit into 16 bits, so tests have to stay below that.
        if (auto* swatch = dynamic_cast<CLayoutFilterColorItem*>(element)) {
            // Swatches get full red whatever the record, so recordAt cannot tell them apart and
            // their test reads the pixels directly.
            unsigned char red[4] = {255, 0, 0, 0};
            swatch->SetFieldAsFilterColor(red, 0, nullptr, nullptr, nullptr);
        } else if (auto* box = dynamic_cast<CLayoutItem*>(element))
            box->SetBackColor(qorTypes::RGBColor{static_cast<uint16_t>((index + 1) * 10 * 257),
                                                 0, 0});
        return true;
    }
    short FillPrepareData(CLayoutContainer*) override
    {
        // Together with the counter in FillDisposeData this shows that one update prepares and
        // disposes the filler once, however many cells it draws.
        ++prepared;
        return 0;
    }
    short FillDisposeData() override
    {
        ++disposed;
        return 0;
    }

    std::vector<int> filled;
    std::set<int> failing;
    int prepared = 0;
    int disposed = 0;
};

// The record a body cell shows (-1 for an untouched, transparent cell).
int recordAt(NOffscreen* off, long y, long x)
{
    const ARGB p = pixel(off, y, x);
    if (p[0] == 0)
        return -1;
    // Reverses the filler's colour: red 70 gives record 6. An opaque pixel without red, such as a
    // blue separator, also gives -1.
    return p[1] / 10 - 1;
}

class CLytNDrawerTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        // Built after the base SetUp because the layout works with the fixture's controller.
        layout = std::make_unique<CLayout>(&controller, nullptr);
    }
    void TearDown() override
    {
        // The layout goes first, while the controller it was built with is still in use by the
        // fixture.
        layout.reset();
        OlderLayerTest::TearDown();
    }

    // A 10 x 10 point body (10 pixels at 72 ppi) of one box that fills it.
    CLayoutItem* addBox(CLayoutContainer* container, double left = 0, double width = 10)
    {
        // The box is handed to the container by AddItem and the tests never delete it. The
        // returned pointer only serves to change the box later.
        auto* box = new CLayoutItem(&controller, container);
        box->SetTopPt(0, 1);
        box->SetLeftPt(left, 1);
        box->SetWidthPt(width, 1);
        box->SetHeightPt(10, 1);
        box->SetUseBackColor(1);
        container->AddItem(box);
        // The size of the container, not of the box, sets the size of a cell. A box 5 wide
        // therefore still gives cells 10 wide, with the rest left free.
        container->SetWidthPt(10, 1);
        container->SetHeightPt(10, 1);
        return box;
    }

    TLytBodyNDrawerData bodyData(CContainerMarked* records, long rows, long columns,
                                 long page = 1, bool across = true)
    {
        // The braces zero all fields, so gaps, skipping and selection marking are off until a test
        // turns them on.
        TLytBodyNDrawerData d{};
        // The structure only points to the records, layout and filler, so they have to exist for
        // as long as it is used.
        d.records = records;
        d.layout = layout.get();
        d.filler = &filler;
        d.rows = rows;
        d.columns = columns;
        d.page = page;
        d.across = across;
        // At scale 1.0 a point is one pixel, so the sizes in points can be read directly as pixel
        // positions.
        d.scale = 1.0;
        d.colourSelection = 1;
        return d;
    }

    // The records shown by a grid of cells of 10 x 10 pixels, row by row.
    std::vector<int> shown(NOffscreen* off, int rows, int columns, long cell = 10)
    {
        std::vector<int> records;
        // Looks at one pixel per cell, 4 in from the top and left, which lies well inside the
        // 10-pixel box.
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                records.push_back(recordAt(off, i * cell + 4, j * cell + 4));
        return records;
    }

    std::unique_ptr<CLayout> layout;
    // New for each test, but it collects over all updates within one. Tests that draw again clear
    // filled before checking it.
    TestFiller filler;
};

TEST_F(CLytNDrawerTest, EmptyPartsLeaveTheClearedBitmap)
{
    TestRecords records(4);
    NRGBColor background{0xFFFF, 0, 0};
    CLytHeaderNDrawer header;
    TLytHeaderNDrawerData h{layout.get(), &filler, 1.0};
    // The rectangle is top, left, bottom, right, so it is 6 high and 8 wide.
    EXPECT_EQ(header.UpdateOffscreen(NRect<long>{0, 0, 6, 8}, &h, &background), 0);
    ASSERT_NE(header.GetOffscreen(), nullptr);
    EXPECT_EQ(header.GetOffscreen()->GetWidth(), 8);
    EXPECT_EQ(header.GetOffscreen()->GetHeight(), 6);
    // The header has no items, so only the background colour is seen. The parts drawn below
    // without a background stay fully transparent.
    EXPECT_EQ(pixel(header.GetOffscreen(), 3, 3), (ARGB{255, 255, 0, 0}));

    CLytRulesContainerNDrawer rules(nullptr, nullptr, nullptr);
    TLytRulesNDrawerData r{layout.get(), 2, 2, 1.0, 5};
    EXPECT_EQ(rules.UpdateOffscreen(NRect<long>{0, 0, 6, 8}, &r, nullptr), 0);
    EXPECT_EQ(pixel(rules.GetOffscreen(), 3, 3), (ARGB{0, 0, 0, 0}));

    CLytBodyContainerNDrawer body(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData b = bodyData(&records, -1, 3);
    EXPECT_EQ(body.UpdateOffscreen(NRect<long>{0, 0, 6, 8}, &b, nullptr), 0);
    EXPECT_EQ(pixel(body.GetOffscreen(), 3, 3), (ARGB{0, 0, 0, 0}));
    // With an empty body no record is asked for, and the records are not left locked.
    EXPECT_TRUE(filler.filled.empty());
    EXPECT_EQ(records.locks, 0);
}

TEST_F(CLytNDrawerTest, PagedGridShowsRunningNumbers)
{
    addBox(layout->GetBody());
    TestRecords records(20);
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Rows 2, columns 3, page 2: the page begins with record 6.
    TLytBodyNDrawerData across = bodyData(&records, 2, 3, 2, true);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &across, nullptr), 0);
    // Records 6 to 11 fill two rows of three. The fourth column and the third row lie outside the
    // page and stay empty although records 12 to 19 exist.
    EXPECT_EQ(shown(drawer.GetOffscreen(), 3, 4),
              (std::vector<int>{6, 7, 8, -1, 9, 10, 11, -1, -1, -1, -1, -1}));
    // One update makes one prepare and one dispose, not one for each cell.
    EXPECT_EQ(filler.prepared, 1);
    EXPECT_EQ(filler.disposed, 1);
    EXPECT_EQ(records.locks, 0);

    TLytBodyNDrawerData down = bodyData(&records, 2, 3, 2, false);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &down, nullptr), 0);
    // Numbers now run down the columns: 6 and 7, then 8 and 9, then 10 and 11. Read row by row
    // this gives 6, 8, 10 and 7, 9, 11.
    EXPECT_EQ(shown(drawer.GetOffscreen(), 3, 4),
              (std::vector<int>{6, 8, 10, -1, 7, 9, 11, -1, -1, -1, -1, -1}));
}

TEST_F(CLytNDrawerTest, BandsStartingInsideACellKeepThePageGrid)
{
    addBox(layout->GetBody());
    TestRecords records(20);
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    // The band (15, 25)-(35, 45) of the page: page cell (1, 2) shows record 6.
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{15, 25, 35, 45}, &d, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(recordAt(off, 0, 0), 6);          // page (15, 25)
    EXPECT_EQ(recordAt(off, 4, 4), 6);          // page (19, 29)
    EXPECT_EQ(recordAt(off, 4, 5), 7);          // page (19, 30)
    EXPECT_EQ(recordAt(off, 5, 5), 11);         // page (20, 30)
    // Record 3 x 4 + 3 = 15, the last column of the fourth row.
    EXPECT_EQ(recordAt(off, 19, 10), 15);       // page (34, 35): row 3, column 3
    EXPECT_EQ(recordAt(off, 19, 19), -1);       // page (34, 44): column 4 is past the count
}

TEST_F(CLytNDrawerTest, UnlimitedRowsSkipColumnsPastTheCount)
{
    addBox(layout->GetBody());
    TestRecords records(9);
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 50}, &d, nullptr), 0);
    // The bitmap has room for a fifth column, but it takes no record: the second row goes on with
    // 4. The last row ends after record 8, the ninth.
    EXPECT_EQ(shown(drawer.GetOffscreen(), 3, 5),
              (std::vector<int>{0, 1, 2, 3, -1, 4, 5, 6, 7, -1, 8, -1, -1, -1, -1}));
    // Both unlimited: every cell is skipped.
    TLytBodyNDrawerData none = bodyData(&records, -1, -1);
    // The first update has filled this list, so it is cleared to see only what the second one asks
    // for.
    filler.filled.clear();
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 50}, &none, nullptr), 0);
    EXPECT_TRUE(filler.filled.empty());
}

TEST_F(CLytNDrawerTest, DisabledAndFirstRecordsTakeNoCell)
{
    addBox(layout->GetBody());
    struct Case { bool skipDisabled, skipFirst; std::vector<int> expected; };
    // Record 1 is disabled in each case. A skipped record leaves no hole, as the later ones move
    // up: skipping both the first and the disabled record puts record 2 into the first cell.
    const Case cases[] = {
        {false, false, {0, 1, 2, 3}},
        {true, false, {0, 2, 3, -1}},
        {true, true, {2, 3, -1, -1}},
        {false, true, {1, 2, 3, -1}},
    };
    for (const Case& c : cases) {
        // Prints the two flags one after the other, so 10 means that only disabled records are
        // skipped.
        SCOPED_TRACE(testing::Message() << c.skipDisabled << c.skipFirst);
        TestRecords records(4);
        records.marks[1] = CLytBodyContainerNDrawer::kMarkDisabled;
        CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
        TLytBodyNDrawerData d = bodyData(&records, -1, 4);
        d.skipDisabled = c.skipDisabled;
        d.skipFirst = c.skipFirst;
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 40}, &d, nullptr), 0);
        EXPECT_EQ(shown(drawer.GetOffscreen(), 1, 4), c.expected);
    }
}

TEST_F(CLytNDrawerTest, RecordsAreIndexedFromTheBaseAndUnfilledCellsStayEmpty)
{
    addBox(layout->GetBody());
    TestRecords records(3, 5);
    filler.failing = {6};
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 40}, &d, nullptr), 0);
    // The records are 5, 6 and 7. Record 6 could not be filled but keeps its cell, so 7 stays in
    // the third one, unlike a disabled record, which gives up its place. The fourth cell is past
    // the last record.
    EXPECT_EQ(shown(drawer.GetOffscreen(), 1, 4), (std::vector<int>{5, -1, 7, -1}));
}

TEST_F(CLytNDrawerTest, GapsAddSeparatorLines)
{
    addBox(layout->GetBody());
    TestRecords records(4);
    NRGBColor blue{0, 0, 0xFFFF};
    CLytBodyContainerNDrawer drawer(&blue, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 2);
    // Each gap belongs to its cell: 10 pixels of body and 2 of gap make 12, so the 24 x 24 bitmap
    // holds two by two cells. The separator takes the last pixel of the gap, 11 and 23.
    d.gapH = 2;
    d.gapV = 2;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 24, 24}, &d, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(recordAt(off, 4, 4), 0);
    EXPECT_EQ(recordAt(off, 4, 16), 1);         // cells are 12 pixels wide
    EXPECT_EQ(recordAt(off, 16, 4), 2);
    EXPECT_EQ(pixel(off, 4, 11), (ARGB{255, 0, 0, 255}));      // right edge
    EXPECT_EQ(pixel(off, 11, 4), (ARGB{255, 0, 0, 255}));      // bottom edge
    EXPECT_EQ(pixel(off, 4, 10)[0], 0);                         // gap column, no line
    EXPECT_EQ(pixel(off, 4, 23), (ARGB{255, 0, 0, 255}));

    // The drawer still has its blue line colour. Without gaps there is no room for a line, so none
    // may be drawn over the boxes.
    d.gapH = 0;
    d.gapV = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 24, 24}, &d, nullptr), 0);
    off = drawer.GetOffscreen();
    // No blue line anywhere: every pixel is a cell's red box.
    for (long y = 0; y < 20; ++y)
        for (long x = 0; x < 20; ++x)
            ASSERT_EQ(pixel(off, y, x)[3], 0) << y << "," << x;
}

TEST_F(CLytNDrawerTest, SelectedRecordsGetTheSelectionBackground)
{
    // A box of half the cell: the rest shows the background of the cell.
    addBox(layout->GetBody(), 0, 5);
    TestRecords records(3);
    records.marks[1] = CLytBodyContainerNDrawer::kMarkSelected;
    NRGBColor selection{0xFFFF, 0, 0};
    NRGBColor unselected{0, 0xFFFF, 0};
    // The third colour is for unselected records and the fourth for selected ones.
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, &unselected, &selection, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 3);
    d.markSelected = 1;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    // Column 7 of each cell lies right of the 5-pixel box. Columns 7, 17 and 27 therefore show the
    // backgrounds of records 0, 1 and 2.
    EXPECT_EQ(pixel(off, 4, 7), (ARGB{255, 0, 255, 0}));
    EXPECT_EQ(pixel(off, 4, 17), (ARGB{255, 255, 0, 0}));
    EXPECT_EQ(pixel(off, 4, 27), (ARGB{255, 0, 255, 0}));
    // Grey selection: 0.299 of full red.
    d.colourSelection = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    // 0.299 x 255 = 76.2, which gives 76 in all three colours.
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 17), (ARGB{255, 76, 76, 76}));
    // Without mark selected a selected record is drawn like any other.
    d.markSelected = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    // With marking off the cell gets no background at all, not even the unselected one, so the
    // pixel is transparent.
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 17), (ARGB{0, 0, 0, 0}));
}

TEST_F(CLytNDrawerTest, RecordsMarkedWithoutTemporaryColoursSkipTheirSwatches)
{
    CLayoutBody* body = layout->GetBody();
    auto* swatch = new CLayoutFilterColorItem(&controller, body, nullptr);
    swatch->SetTopPt(0, 1);
    swatch->SetLeftPt(0, 1);
    swatch->SetWidthPt(10, 1);
    swatch->SetHeightPt(10, 1);
    body->AddItem(swatch);
    body->SetWidthPt(10, 1);
    body->SetHeightPt(10, 1);
    TestRecords records(3);
    // Only the middle record carries the mark, so its neighbours show that the same swatch is
    // drawn for them.
    records.marks[1] = CLytBodyContainerNDrawer::kMarkNoTemporal;
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 3);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(pixel(off, 4, 4), (ARGB{255, 255, 0, 0}));
    // The swatch is the only item of the body, so leaving it out leaves the whole cell
    // transparent.
    EXPECT_EQ(pixel(off, 4, 14), (ARGB{0, 0, 0, 0}));
    EXPECT_EQ(pixel(off, 4, 24), (ARGB{255, 255, 0, 0}));
}

TEST_F(CLytNDrawerTest, RunningOffsetsAreNeverReset)
{
    // An item with an automatic left moves on from cell to cell.
    CLayoutBody* body = layout->GetBody();
    // A left of -1 asks for the automatic position, which starts where the previous item ended.
    addBox(body, -1, 4);
    TestRecords records(3);
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 3);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    // Three cells with a box of 4 points each move the offset by 3 x 4 = 12.
    EXPECT_DOUBLE_EQ(body->GetCurrOffsetHPt(1), 12.0);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    // The second update goes on from 12 and ends at 24. Drawing the same band twice therefore does
    // not give the same positions for such items.
    EXPECT_DOUBLE_EQ(body->GetCurrOffsetHPt(1), 24.0);
}

TEST_F(CLytNDrawerTest, EqualSizesReuseTheBitmapAndEmptyCellsDrawNothing)
{
    CLayoutItem* box = addBox(layout->GetBody());
    TestRecords records(3);
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, nullptr, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 3);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr), 0);
    NOffscreen* first = drawer.GetOffscreen();
    // Another band of the page, but again 10 high and 30 wide. Only the size decides whether the
    // bitmap is kept.
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{10, 0, 20, 30}, &d, nullptr), 0);
    EXPECT_EQ(drawer.GetOffscreen(), first);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 20}, &d, nullptr), 0);
    EXPECT_EQ(drawer.GetOffscreen()->GetWidth(), 20);

    // A body of width 0 gives cells without width: nothing is drawn, result 0.
    box->SetWidthPt(0, 1);
    layout->GetBody()->SetWidthPt(0, 1);
    filler.filled.clear();
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 20}, &d, nullptr), 0);
    EXPECT_TRUE(filler.filled.empty());
    // The early end for empty cells must not leave the records locked.
    EXPECT_EQ(records.locks, 0);
}

TEST_F(CLytNDrawerTest, HeaderDrawsRecordZeroInPageCoordinates)
{
    CLayoutItem* box = addBox(layout->GetHeader());
    box->SetLeftPt(5, 1);
    CLytHeaderNDrawer drawer;
    TLytHeaderNDrawerData h{layout.get(), &filler, 1.0};
    // The bitmap begins at page row 2 and column 3, so a page position becomes a bitmap position
    // by subtracting these: columns 5 and 15 turn into 2 and 12, and row 10 turns into 8.
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{2, 3, 12, 23}, &h, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    // The header is filled once and always with record 0, since it does not depend on the records
    // of the body.
    EXPECT_EQ(filler.filled, (std::vector<int>{0}));
    // The box covers page (0..10, 5..15): bitmap columns 2..11, rows 0..7.
    EXPECT_EQ(recordAt(off, 0, 2), 0);
    EXPECT_EQ(recordAt(off, 7, 11), 0);
    EXPECT_EQ(recordAt(off, 0, 1), -1);
    EXPECT_EQ(recordAt(off, 0, 12), -1);
    EXPECT_EQ(recordAt(off, 8, 5), -1);
    // The drawer's origin is back where it was.
    NDrawer* d = off->BeginDrawer();
    NPoint<long> origin{};
    // The header is drawn in page coordinates by shifting the origin. If the shift stayed, the
    // next user of this drawer would draw in the wrong place.
    d->GetOrigin(origin);
    off->EndDrawer(d);
    EXPECT_EQ(origin, (NPoint<long>{0, 0}));
    // A filler that fails leaves the header blank.
    filler.failing = {0};
    // A failed fill is not an error of the update: the result is still 0, and only the box is
    // missing.
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{2, 3, 12, 23}, &h, nullptr), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 0, 2), -1);
}

TEST_F(CLytNDrawerTest, RulesRepeatPerColumnUpToTheColumnCount)
{
    CLayoutItem* box = addBox(layout->GetRules());
    // The rules data has no filler, so the box keeps the colour set here.
    box->SetBackColor(qorTypes::RGBColor{0, 0xFFFF, 0});
    NRGBColor red{0xFFFF, 0, 0};
    CLytRulesContainerNDrawer drawer(&red, nullptr, nullptr);
    TLytRulesNDrawerData r{layout.get(), 2, 0, 1.0, 3};
    // Cells are 12 pixels wide; the band starts at page column 6 (column 0, offset 6).
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 6, 10, 56}, &r, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(pixel(off, 4, 0), (ARGB{255, 0, 255, 0}));       // page 6: column 0
    EXPECT_EQ(pixel(off, 4, 5), (ARGB{255, 255, 0, 0}));       // page 11: its right edge
    EXPECT_EQ(pixel(off, 4, 6), (ARGB{255, 0, 255, 0}));       // page 12: column 1
    // The bottom line is drawn at row 9, the last row of the 10-pixel cell, although the gap in
    // this direction is 0.
    EXPECT_EQ(pixel(off, 9, 6), (ARGB{255, 255, 0, 0}));       // bottom edge
    EXPECT_EQ(pixel(off, 4, 18), (ARGB{255, 0, 255, 0}));      // page 24: column 2
    EXPECT_EQ(pixel(off, 4, 30), (ARGB{0, 0, 0, 0}));          // page 36: column 3, skipped
    // Page column 48, where column 4 would begin, stays empty as well.
    EXPECT_EQ(pixel(off, 4, 42), (ARGB{0, 0, 0, 0}));
}

TEST_F(CLytNDrawerTest, ThrownCodesBecomeTheResult)
{
    // Draws nothing and throws in both cases. The data pointer only selects which kind of
    // exception it is.
    class Throwing : public CLytNDrawer
    {
    public:
        int UpdateDraw(const NRect<long>&, NDrawer*, void* data) override
        {
            if (data)
                throw -39;
            throw std::runtime_error("boom");
        }
    } drawer;
    int any = 0;
    // A thrown int is returned unchanged as the result of the update.
    EXPECT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, &any, nullptr), -39);
    // An exception that is not an int code becomes -108, so no exception reaches the caller.
    EXPECT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, nullptr, nullptr), -108);
    // The offscreen's drawer was ended both times: a new one starts at the origin.
    NDrawer* d = drawer.GetOffscreen()->BeginDrawer();
    EXPECT_NE(d, nullptr);
    drawer.GetOffscreen()->EndDrawer(d);

    NOffscreen target(8, 8, 0);
    NDrawer* t = target.BeginDrawer();
    // The updates failed, yet the offscreen they made still exists and can be copied. Its 4 x 4
    // pixels fit into the 8 x 8 target at this position.
    EXPECT_EQ(drawer.DrawOffscreen(2, 3, t), 0);
    target.EndDrawer(t);
}

} // namespace
