// CLayoutIFTest.cpp (qorOlderLayer tests)
// The layout filter over a body of one item that paints its tile with the number of the
// coloration item it was filled with: tile order, pages, partial bands, the filter origin,
// skipped and hidden items, and failures, all read back from the band's pixels.

#include "CLayoutIF.h"

#include "BandFixture.h"
#include "CColoration.h"
#include "CColorationMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "CountingController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kResolution = 72.0;
constexpr int kTile = 10;           // body side in points, so in pixels at 72 ppi
constexpr int kInset = 2;           // the item leaves this margin of its tile unpainted

// Whether a pixel at offset d from its tile's edge lies in the painted part.
bool painted(int d)
{
    // With these sizes offsets 2 to 7 are painted and 0, 1, 8 and 9 are not, so a tile drawn even
    // one pixel off its place changes what the tests read.
    return d >= kInset && d < kTile - kInset;
}

// Paints its tile, less a margin, where it lies in the band, with the filled item number + 1.
class TileItem : public CLayoutElement
{
public:
    TileItem(CMemoryController* controller, CLayoutElement* super)
        : CLayoutElement(controller, super)
    {
    }

    uint32_t GetClassID() override { return kLayoutItemID; }
    CLayoutElement* Clone(CLayoutElement*) override { return nullptr; }
    void DrawSelf(void*, double) override {}

    short FilterSelf(qorTypes::VRect region, qorTypes::TImageRect* band, int format, int code,
                     double s, char*, unsigned char, int intent, char blackPoint) override
    {
        // Counted before the failure check, so a call that fails counts too.
        ++calls;
        // The region must start where the band does; the painting below takes its coordinates from
        // the band's bounds alone.
        EXPECT_EQ(region.top, band->bounds.top);
        EXPECT_EQ(region.left, band->bounds.left);
        EXPECT_EQ(format, 1);
        EXPECT_EQ(code, -1);
        // Intent 2 and black point 1 are the values record() puts in, so they must come through
        // the filter unchanged.
        EXPECT_EQ(intent, 2);
        EXPECT_EQ(blackPoint, 1);
        // Both fields start at -1, so an item that was never filled also leaves here: it returns
        // failure, 0 by default, and paints nothing.
        if (value == failAt)
            return failure;
        // The filter places a tile by moving the global filter origin, so the item learns from
        // there, not from its own position, which tile it is painting.
        const int ox = GetGlobalFilterOriginHPix(kResolution, s);
        const int oy = GetGlobalFilterOriginVPix(kResolution, s);
        const qorTypes::VRect& b = band->bounds;
        // The painted square is clipped to the band on all four sides. A tile at 10 in a band
        // covering columns 5 to 24 paints columns 12 to 17. The band's data starts at its top left
        // corner, hence the subtraction of top and left in the index.
        for (int y = std::max(oy + kInset, b.top); y < std::min(oy + kTile - kInset, b.bottom);
             ++y)
            for (int x = std::max(ox + kInset, b.left);
                 x < std::min(ox + kTile - kInset, b.right); ++x)
                band->data[(y - b.top) * band->stepRows + (x - b.left) * band->stepCols] =
                    static_cast<uint8_t>(value + 1);
        return 0;
    }

    // Set by NumberFiller before each draw; a refused record leaves the number of the previous one
    // in place.
    int value = -1;
    int calls = 0;
    int failAt = -1;
    short failure = 0;
};

// Gives each tile item the record's index; refuses one record.
class NumberFiller : public CLayoutFillData
{
public:
    void SetDataContainer(void*) override {}
    // False means the record was refused. FillRefusal() then decides what follows: 0 leaves the
    // tile empty and the walk goes on, any other code ends it.
    bool FillElement(int index, CLayoutElement* element, int, int) override
    {
        if (index == refuse)
            return false;
        // The cast holds because the fixture's body contains a single element, the TileItem.
        static_cast<TileItem*>(element)->value = index;
        return true;
    }
    short FillPrepareData(CLayoutContainer*) override
    {
        // Compared with the disposed count to show that a walk which prepares the filler also
        // disposes of it, even after a failure.
        ++prepared;
        return 0;
    }
    short FillDisposeData() override
    {
        ++disposed;
        return 0;
    }
    short FillRefusal() const override { return refusal; }

    int refuse = -1;
    short refusal = 0;      // what a refused record reports
    int prepared = 0;
    int disposed = 0;
};

// Holds a layout whose body is one TileItem, a coloration with its marks, and the filler that
// links the two. A test adjusts these, builds a record with record(), sends it through a fresh
// filter with run() and reads the band back, often with tiles().
class CLayoutIFTest : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        layout = std::make_unique<CLayout>(&controller, nullptr);
        layout->SetResolution(kResolution);
        CLayoutBody* body = layout->GetBody();
        body->SetWidthPt(kTile, 1.0);
        body->SetHeightPt(kTile, 1.0);
        // The item goes to the body through AddItem and the fixture does not delete it; the raw
        // pointer serves to set failures and read the call count.
        item = new TileItem(&controller, body);
        body->AddItem(item);
        useItems(24);
        // The filter origin is static and shared by all elements, so it is set before each test
        // and put back in TearDown, as some tests move it.
        CLayoutElement::SetGlobalFilterOriginPix(kResolution, 0, 0, 1.0);
    }
    void TearDown() override
    {
        CLayoutElement::SetGlobalFilterOriginPix(kResolution, 0, 0, 1.0);
        // The marks were built on the coloration's pointer, so they go first.
        marks.reset();
        coloration.reset();
        layout.reset();
        OlderLayerTest::TearDown();
    }

    void useItems(int n)
    {
        // Same order as in TearDown: the old marks must be gone before the coloration they point
        // to is replaced.
        marks.reset();
        coloration = std::make_unique<CColoration>(&controller, nullptr, 0, nullptr, nullptr);
        for (int i = 0; i < n; ++i)
            coloration->NewItem(nullptr);
        marks = std::make_unique<CColorationMarked>(coloration.get());
    }

    // A count of -1 for rows or columns means unlimited. Pages count from 1.
    TLayoutFilterData record(int rows, int columns, int page = 1, bool rowOrder = true)
    {
        // Zeroed first, so gaps and both skip flags are off unless a test sets them.
        TLayoutFilterData d{};
        // The record only borrows the fixture's objects, so call useItems() before record(), not
        // after: it replaces the marks.
        d.marks = marks.get();
        d.layout = layout.get();
        d.filler = &filler;
        d.rows = rows;
        d.columns = columns;
        d.page = page;
        d.rowOrder = rowOrder ? 1 : 0;
        d.scale = 1.0;
        d.colourMode = 1;
        d.intent = 2;
        d.blackPoint = 1;
        return d;
    }

    int16_t run(TLayoutFilterData d, TestBand& band)
    {
        CLayoutIF filter;
        // The filter takes the record as plain bytes. The by-value parameter lives until Filter
        // returns, so the pointer stays good for the whole call.
        filter.SetFilterData(reinterpret_cast<char*>(&d));
        return filter.Filter(nullptr, &band.rect, nullptr, nullptr);
    }

    // The item shown by each tile of a band from the sheet's origin, row by row; -1 empty.
    static std::vector<int> tiles(TestBand& band, int columns, int rows)
    {
        std::vector<int> shown;
        // Samples the centre of each tile, offset 5, which lies in the painted part. Subtracting 1
        // undoes the item's + 1, so an untouched 0 becomes -1.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                shown.push_back(band.at(c * kTile + kTile / 2, r * kTile + kTile / 2, 0) - 1);
        return shown;
    }

    // Declared first, so it is destroyed after the members that were built with it.
    CountingController controller;
    std::unique_ptr<CLayout> layout;
    TileItem* item = nullptr;
    std::unique_ptr<CColoration> coloration;
    std::unique_ptr<CColorationMarked> marks;
    NumberFiller filler;
};

TEST_F(CLayoutIFTest, TilesTakeItemsByRowsColumnsPageAndOrder)
{
    struct Case
    {
        const char* what;
        int rows, columns, page;
        bool rowOrder;
        std::vector<int> expected;      // 6 columns x 3 rows of tiles
    };
    // With both counts set a page holds rows * columns items: page 2 of 2 x 3 starts at 6, and row
    // 1, column 2 shows 6 + 1 * 3 + 2 = 11. In column order row 1, column 1 shows 1 * 2 + 1 = 3.
    // With unlimited columns the numbers run down the columns even though row order is asked for.
    const Case cases[] = {
        {"rows 2, columns 3, page 2, row order: row 1 column 2 is 11", 2, 3, 2, true,
         {6, 7, 8, -1, -1, -1, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"rows 2, columns 3, column order", 2, 3, 1, false,
         {0, 2, 4, -1, -1, -1, 1, 3, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"rows unlimited, columns 4: columns 4 on stay empty", -1, 4, 1, true,
         {0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, -1, -1}},
        {"columns unlimited, rows 2: the page ignores the page number", 2, -1, 3, true,
         {0, 2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11, -1, -1, -1, -1, -1, -1}},
        {"numbers past the item count stay empty", -1, 6, 1, true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1, -1, -1}},
        {"both unlimited: nothing", -1, -1, 1, true, std::vector<int>(18, -1)},
    };
    // Fifteen items make the six-column case run out inside the band: row 2, column 3 would need
    // item 2 * 6 + 3 = 15, one past the last.
    useItems(15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestBand band(6 * kTile, 3 * kTile, 1);
        EXPECT_EQ(run(record(c.rows, c.columns, c.page, c.rowOrder), band), 0);
        EXPECT_EQ(tiles(band, 6, 3), c.expected);
    }
}

TEST_F(CLayoutIFTest, BandInsideTilesGetsTheirPartAtTheirPlace)
{
    // The full sheet is the reference: any smaller band must hold exactly the pixels the sheet has
    // at the same place.
    TestBand whole(6 * kTile, 3 * kTile, 1);
    ASSERT_EQ(run(record(-1, 6), whole), 0);
    struct Part { int top, left, width, height; };
    // The parts start inside a tile and cross several, take one pixel at a corner of a painted
    // square, start on a tile's last column, and end at the sheet's last pixel. The single pixel
    // at 17,12 belongs to row 1, column 1, item 7, and so reads 8.
    const Part parts[] = {{3, 5, 20, 11}, {12, 17, 1, 1}, {0, 9, 33, 30}, {25, 55, 5, 5}};
    for (const Part& p : parts) {
        SCOPED_TRACE(testing::Message() << "band at " << p.left << "," << p.top);
        TestBand band(p.width, p.height, 1, false, p.top, p.left);
        ASSERT_EQ(run(record(-1, 6), band), 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                ASSERT_EQ(band.at(x, y, 0), whole.at(x + p.left, y + p.top, 0))
                    << "pixel " << x << "," << y;
    }
}

TEST_F(CLayoutIFTest, TilesBeforeTheOriginStayEmptyAndTheOriginIsKept)
{
    // The horizontal origin comes first: the grid starts at column 15, row 12.
    CLayoutElement::SetGlobalFilterOriginPix(kResolution, 15, 12, 1.0);
    TestBand band(50, 40, 1);
    ASSERT_EQ(run(record(-1, 2), band), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            const bool before = x < 15 || y < 12;
            const bool inGrid = !before && x < 15 + 2 * kTile && painted((x - 15) % kTile)
                && painted((y - 12) % kTile);
            // Pixel 27,25 is 12 right of and 13 below the origin, so it lies in row 1, column 1 at
            // offsets 2 and 3: item 1 * 2 + 1 = 3, painted as 4.
            const int expected = inGrid ? ((y - 12) / kTile) * 2 + (x - 15) / kTile + 1 : 0;
            ASSERT_EQ(band.at(x, y, 0), expected) << "pixel " << x << "," << y;
        }
    // The origin moves from tile to tile during the walk and must be back at the caller's values
    // afterwards.
    EXPECT_EQ(CLayoutElement::GetGlobalFilterOriginHPix(kResolution, 1.0), 15);
    EXPECT_EQ(CLayoutElement::GetGlobalFilterOriginVPix(kResolution, 1.0), 12);

    // Covers columns 3 to 12, all left of the origin, so the run succeeds without painting.
    TestBand left(10, 40, 1, false, 0, 3);
    ASSERT_EQ(run(record(-1, 2), left), 0);
    EXPECT_TRUE(std::all_of(left.bytes.begin(), left.bytes.end(), [](uint8_t v) { return !v; }));
}

TEST_F(CLayoutIFTest, SkippedAndHiddenItems)
{
    struct Case
    {
        const char* what;
        bool skipMarked, skipBackground;
        std::vector<int> disabled;      // mark 4
        std::vector<int> hidden;        // mark 8
        std::vector<int> expected;      // the first five tiles
    };
    // Item 0 is the background. Skipped items give up their tile and later ones move up, while
    // mark 8 still uses up a tile. With item 1 disabled and both flags set, 0 and 1 are passed
    // over and the first tile shows 2.
    const Case cases[] = {
        {"skip background: the first tile shows item 1", false, true, {}, {}, {1, 2, 3, 4, 5}},
        {"skip marked passes disabled items", true, false, {1}, {}, {0, 2, 3, 4, 5}},
        {"skip marked and background", true, true, {1}, {}, {2, 3, 4, 5, 6}},
        {"a disabled background is not skipped twice", true, true, {0}, {}, {1, 2, 3, 4, 5}},
        {"disabled items are drawn without skip marked", false, false, {1}, {}, {0, 1, 2, 3, 4}},
        {"mark 8 leaves its tile empty, the next tile the next item", false, false, {}, {1},
         {0, -1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one marks object, so both bits are cleared on all items before the next
        // case sets its own.
        marks->UnmarkItemBit(CListMarked::kAllItems, 4 | 8);
        for (int i : c.disabled)
            marks->MarkItemBit(i, 4);
        for (int i : c.hidden)
            marks->MarkItemBit(i, 8);
        TLayoutFilterData d = record(1, 5);
        d.skipMarked = c.skipMarked;
        d.skipBackground = c.skipBackground;
        TestBand band(5 * kTile, kTile, 1);
        ASSERT_EQ(run(d, band), 0);
        EXPECT_EQ(tiles(band, 5, 1), c.expected);
    }
}

TEST_F(CLayoutIFTest, EmptyBodiesAndRefusedRecordsDrawNothing)
{
    TestBand band(3 * kTile, kTile, 1);
    // The refusal code stays 0, so only tile 1 is left empty. Were it drawn all the same, it would
    // show 0, the number still in the item.
    filler.refuse = 1;
    ASSERT_EQ(run(record(1, 3), band), 0);
    EXPECT_EQ(tiles(band, 3, 1), (std::vector<int>{0, -1, 2}));

    struct Case { const char* what; double width, height; int gap; };
    const Case cases[] = {
        {"a body of width 0", 0.0, kTile, 0},
        {"a body of height 0", kTile, 0.0, 0},
        {"a negative gap that eats the body", kTile, kTile, -kTile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sizes are set in every case, since the layout is shared and the cases before left
        // one of them at 0.
        layout->GetBody()->SetWidthPt(c.width, 1.0);
        layout->GetBody()->SetHeightPt(c.height, 1.0);
        TLayoutFilterData d = record(-1, 3);
        // A gap of -10 on a width of 10 leaves a tile step of 0, with which the walk could not
        // advance.
        d.gapH = c.gap;
        TestBand empty(3 * kTile, kTile, 1);
        const int prepared = filler.prepared;
        EXPECT_EQ(run(d, empty), 0);
        // Both calls come from the first run, for tiles 0 and 2; the empty bodies add none.
        EXPECT_EQ(item->calls, 2);
        // An empty body is turned away before the filler is prepared.
        EXPECT_EQ(filler.prepared, prepared);
        EXPECT_TRUE(std::all_of(empty.bytes.begin(), empty.bytes.end(),
                                [](uint8_t v) { return !v; }));
    }
}

TEST_F(CLayoutIFTest, AnItemsFailureEndsTheWalkAndCleansUp)
{
    // An origin other than 0 lets the last checks tell a restored origin from one merely reset.
    CLayoutElement::SetGlobalFilterOriginPix(kResolution, 4, 0, 1.0);
    item->failAt = 2;
    item->failure = -36;
    TestBand band(6 * kTile, kTile, 1);
    EXPECT_EQ(run(record(1, 6), band), -36);
    // Tiles 0 and 1 were painted before the failure and keep their pixels; nothing follows. The
    // last tile is cut by the band's edge, but its centre, 4 + 50 + 5 = 59, is still the band's
    // last column.
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(band.at(4 + c * kTile + kTile / 2, kTile / 2, 0), c < 2 ? c + 1 : 0)
            << "tile " << c;
    // Failure takes the same way out as success: filler disposed of once, coloration unlocked,
    // origin restored.
    EXPECT_EQ(filler.prepared, 1);
    EXPECT_EQ(filler.disposed, 1);
    EXPECT_FALSE(coloration->IsLocked());
    EXPECT_EQ(CLayoutElement::GetGlobalFilterOriginHPix(kResolution, 1.0), 4);
    EXPECT_EQ(CLayoutElement::GetGlobalFilterOriginVPix(kResolution, 1.0), 0);
}

// A fill the filler refuses (its layout would hold too many elements) is no empty tile: the
// walk ends with the refusal's code and draws nothing more.
TEST_F(CLayoutIFTest, ARefusedFillEndsTheWalkWithItsCode)
{
    // The same refusal as in the test of empty tiles, but with a code other than 0, so tile 2
    // stays empty as well.
    filler.refuse = 1;
    filler.refusal = -108;
    TestBand band(3 * kTile, kTile, 1);
    EXPECT_EQ(run(record(1, 3), band), -108);
    EXPECT_EQ(tiles(band, 3, 1), (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(filler.prepared, 1);
    EXPECT_EQ(filler.disposed, 1);
    EXPECT_FALSE(coloration->IsLocked());
}

TEST_F(CLayoutIFTest, GapsWidenTheTiles)
{
    TLayoutFilterData d = record(1, 3);
    // The step from tile to tile becomes 10 + 5 = 15 pixels, so three tiles fill the 45 columns.
    // Column 32 is offset 2 of tile 2 and reads 3; offsets 10 to 14 are gap.
    d.gapH = 5;
    TestBand band(45, kTile, 1);
    ASSERT_EQ(run(d, band), 0);
    for (int x = 0; x < 45; ++x)
        EXPECT_EQ(band.at(x, kTile / 2, 0), painted(x % 15) ? x / 15 + 1 : 0) << "column " << x;
}

} // namespace
