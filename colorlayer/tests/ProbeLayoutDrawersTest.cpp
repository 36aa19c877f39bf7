// ProbeLayoutDrawersTest.cpp (qorOlderLayer tests)
// Outside probes of the grid walk and of the header, rules and body drawers, checked on the
// pixels of their offscreens: hostile grids, gaps, scales, pages and record lists. Cases that
// may end the process (signed overflow, NaN sizes) run in a child process of their own.

#include "CColoration.h"
#include "CColorationItem.h"
#include "CColorationMarked.h"
#include "CContainerMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "CLayoutFillFromColoration.h"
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
#include "NRect.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

// fontconfig, started by the first drawer, keeps a small allocation to the end of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// ---- Grid walk ---------------------------------------------------------------------------------

struct Step
{
    long top, left, bottom, right;
    int column, row;
    bool operator==(const Step& o) const
    {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right
               && column == o.column && row == o.row;
    }
};

std::ostream& operator<<(std::ostream& o, const Step& s)
{
    return o << "(" << s.top << "," << s.left << "," << s.bottom << "," << s.right << " c"
             << s.column << " r" << s.row << ")";
}

// The cells of a walk from first; at most limit calls, so a walk that never ends shows up as
// a list of limit + 1 cells.
std::vector<Step> walkFrom(NRect<long> bounds, NRect<long> first, long stepH, long stepV,
                           long originH, long originV, bool across, size_t limit = 200)
{
    int column = 0, row = 0;
    std::vector<Step> steps;
    NRect<long> cell = first;
    steps.push_back({cell.top, cell.left, cell.bottom, cell.right, column, row});
    while (steps.size() <= limit
           && bounds.IterateNext(cell, stepH, stepV, originH, originV, across, &column, &row))
        steps.push_back({cell.top, cell.left, cell.bottom, cell.right, column, row});
    return steps;
}

TEST(ProbeGridWalk, AcrossRowsRestartOnTheGridOfAnOffsetOrigin)
{
    // Grid anchored at h = 2: the bounds begin 3 pixels into a cell, so every new row starts
    // with a 7-pixel cell in column (5 - 2) / 10 = 0.
    const NRect<long> bounds{0, 5, 20, 30};
    EXPECT_EQ(walkFrom(bounds, {0, 5, 10, 12}, 10, 10, 2, 0, true),
              (std::vector<Step>{{0, 5, 10, 12, 0, 0}, {0, 12, 10, 22, 1, 0},
                                 {0, 22, 10, 30, 2, 0}, {10, 5, 20, 12, 0, 1},
                                 {10, 12, 20, 22, 1, 1}, {10, 22, 20, 30, 2, 1}}));
}

TEST(ProbeGridWalk, DownColumnsRestartOnTheGridOfTheBoundsTop)
{
    // Bounds from top 3 with the grid at 0: each new column starts with a 7-pixel cell in
    // row 0, and the column counter grows by one.
    const NRect<long> bounds{3, 0, 25, 20};
    EXPECT_EQ(walkFrom(bounds, {3, 0, 10, 10}, 10, 10, 0, 0, false),
              (std::vector<Step>{{3, 0, 10, 10, 0, 0}, {10, 0, 20, 10, 0, 1},
                                 {20, 0, 25, 10, 0, 2}, {3, 10, 10, 20, 1, 0},
                                 {10, 10, 20, 20, 1, 1}, {20, 10, 25, 20, 1, 2}}));
}

TEST(ProbeGridWalk, NegativeStepsEndTheWalk)
{
    // A step of 0 ends the walk at once; a negative step must not walk for ever either.
    const NRect<long> bounds{0, 0, 20, 30};
    for (long step : {-10L, -1L, LONG_MIN}) {
        SCOPED_TRACE(step);
        EXPECT_LE(walkFrom(bounds, {0, 0, 10, 10}, step, 10, 0, 0, true).size(), 10u);
        EXPECT_LE(walkFrom(bounds, {0, 0, 10, 10}, 10, step, 0, 0, false).size(), 10u);
    }
}

TEST(ProbeGridWalk, HugeStepsClipToTheBoundsWithoutOverflow)
{
    // min(old right + step, bounds right) is the bounds' right edge for any step beyond it;
    // old right + LONG_MAX overflows when computed as written.
    auto child = [&] {
        const NRect<long> bounds{0, 0, 20, 30};
        NRect<long> cell{0, 0, 10, 10};
        int column = 0, row = 0;
        const bool more = bounds.IterateNext(cell, LONG_MAX, LONG_MAX, 0, 0, true, &column,
                                             &row);
        const bool right = more && cell == NRect<long>{0, 10, 10, 30} && column == 1;
        NRect<long> down{0, 0, 10, 10};
        const bool more2 = bounds.IterateNext(down, LONG_MAX, LONG_MAX, 0, 0, false,
                                              &column, &row);
        const bool below = more2 && down == NRect<long>{10, 0, 20, 10};
        _exit(right && below ? 0 : 3);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// ---- Drawers: support ------------------------------------------------------------------------

using ARGB = std::array<int, 4>;

ARGB pixel(NOffscreen* off, long y, long x)
{
    auto* base = static_cast<const uint8_t*>(off->BeginBaseAddressAccess());
    const uint8_t* p = base + (off->GetHeight() - 1 - y) * off->GetByteWidth() + 4 * x;
    ARGB argb{p[0], p[1], p[2], p[3]};
    off->EndBaseAddressAccess();
    return argb;
}

const ARGB kClear{0, 0, 0, 0};
const ARGB kWhite{255, 255, 255, 255};

class ProbeRecords : public CContainerMarked
{
public:
    explicit ProbeRecords(int n, int base = 0) : marks(n, 0), first(base) {}
    void* GetContainer() override { return nullptr; }
    void SetContainer(void*) override {}
    int BaseItem() override { return first; }
    int CountItems() override { return static_cast<int>(marks.size()); }
    char* Lock() override
    {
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
        const long i = static_cast<long>(index) - first;
        return i >= 0 && i < CountItems() && (marks[i] & mask) != 0;
    }
    int MarkItemBit(int, int) override { return 0; }
    int UnmarkItemBit(int, int) override { return 0; }

    std::vector<int> marks;
    int first;
    int locks = 0;
};

// Colours every box with its record: red (record + 1) x 2, so up to 126 records show apart.
class ProbeFiller : public CLayoutFillData
{
public:
    void SetDataContainer(void*) override {}
    bool FillElement(int index, CLayoutElement* element, int, int) override
    {
        filled.push_back(index);
        if (auto* box = dynamic_cast<CLayoutItem*>(element))
            box->SetBackColor(
                qorTypes::RGBColor{static_cast<uint16_t>(((index + 1) * 2 & 0xFF) * 257), 0, 0});
        return true;
    }
    std::vector<int> filled;
};

int recordAt(NOffscreen* off, long y, long x)
{
    const ARGB p = pixel(off, y, x);
    if (p[0] == 0)
        return -1;
    return p[1] / 2 - 1;
}

class ProbeDrawers : public OlderLayerTest
{
protected:
    void SetUp() override
    {
        OlderLayerTest::SetUp();
        layout = std::make_unique<CLayout>(&controller, nullptr);
    }
    void TearDown() override
    {
        layout.reset();
        OlderLayerTest::TearDown();
    }

    // A box in a container of 10 x 10 points (10 pixels at the layout's 72 ppi).
    CLayoutItem* addBox(CLayoutContainer* container, double width = 10)
    {
        auto* box = new CLayoutItem(&controller, container);
        box->SetTopPt(0, 1);
        box->SetLeftPt(0, 1);
        box->SetWidthPt(width, 1);
        box->SetHeightPt(10, 1);
        box->SetUseBackColor(1);
        container->AddItem(box);
        container->SetWidthPt(10, 1);
        container->SetHeightPt(10, 1);
        return box;
    }

    TLytBodyNDrawerData bodyData(CContainerMarked* records, long rows, long columns,
                                 long page = 1, bool across = true)
    {
        TLytBodyNDrawerData d{};
        d.records = records;
        d.layout = layout.get();
        d.filler = &filler;
        d.rows = rows;
        d.columns = columns;
        d.page = page;
        d.across = across;
        d.scale = 1.0;
        d.colourSelection = 1;
        return d;
    }

    std::vector<int> shown(NOffscreen* off, int rows, int columns, long cell = 10)
    {
        std::vector<int> records;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                records.push_back(recordAt(off, i * cell + 4, j * cell + 4));
        return records;
    }

    std::unique_ptr<CLayout> layout;
    ProbeFiller filler;
};

// ---- The base drawer ---------------------------------------------------------------------------

TEST_F(ProbeDrawers, OffscreenSizeIsTheRectangleSizeAtAnyOrientation)
{
    CLytHeaderNDrawer drawer;
    TLytHeaderNDrawerData h{layout.get(), &filler, 1.0};
    NRGBColor green{0, 0xFFFF, 0};
    // width |right - left|, height |bottom - top|
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{10, 20, 0, 0}, &h, &green), 0);
    ASSERT_NE(drawer.GetOffscreen(), nullptr);
    EXPECT_EQ(drawer.GetOffscreen()->GetWidth(), 20);
    EXPECT_EQ(drawer.GetOffscreen()->GetHeight(), 10);
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 9, 19), (ARGB{255, 0, 255, 0}));
    // A bitmap too large to make is an error, not a crash; the drawer stays usable.
    EXPECT_NE(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 100000}, &h, &green), 0);
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 3, 4}, &h, &green), 0);
    EXPECT_EQ(drawer.GetOffscreen()->GetWidth(), 4);
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 2, 3), (ARGB{255, 0, 255, 0}));
}

TEST_F(ProbeDrawers, DrawOffscreenPutsTheBitmapAtHorizontalHAndVerticalV)
{
    CLytHeaderNDrawer drawer;
    TLytHeaderNDrawerData h{layout.get(), &filler, 1.0};
    NRGBColor green{0, 0xFFFF, 0};
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 4, 6}, &h, &green), 0);
    NOffscreen target(20, 20, 0);
    NDrawer* t = target.BeginDrawer();
    ASSERT_NE(t, nullptr);
    t->Clear();
    EXPECT_EQ(drawer.DrawOffscreen(5, 2, t), 0);
    target.EndDrawer(t);
    const ARGB g{255, 0, 255, 0};
    EXPECT_EQ(pixel(&target, 2, 5), g);         // top-left corner at (v 2, h 5)
    EXPECT_EQ(pixel(&target, 5, 10), g);        // bottom-right corner
    EXPECT_EQ(pixel(&target, 1, 5), kClear);
    EXPECT_EQ(pixel(&target, 2, 4), kClear);
    EXPECT_EQ(pixel(&target, 6, 10), kClear);
    EXPECT_EQ(pixel(&target, 5, 11), kClear);
}

TEST_F(ProbeDrawers, DrawOffscreenBeforeAnyUpdateDrawsNothing)
{
    // No bitmap yet: the target is left alone and the process goes on.
    auto child = [&] {
        CLytHeaderNDrawer drawer;
        NOffscreen target(8, 8, 0);
        NDrawer* t = target.BeginDrawer();
        t->Clear();
        drawer.DrawOffscreen(1, 1, t);
        target.EndDrawer(t);
        _exit(pixel(&target, 3, 3) == kClear ? 0 : 3);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    // A null target after an update: the process goes on.
    auto nullTarget = [&] {
        CLytHeaderNDrawer drawer;
        TLytHeaderNDrawerData h{layout.get(), &filler, 1.0};
        drawer.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, &h, nullptr);
        drawer.DrawOffscreen(0, 0, nullptr);
        _exit(0);
    };
    EXPECT_EXIT(nullTarget(), testing::ExitedWithCode(0), "");
}

TEST_F(ProbeDrawers, NullDrawerDataIsNotFollowed)
{
    addBox(layout->GetBody());
    addBox(layout->GetHeader());
    addBox(layout->GetRules());
    auto child = [&] {
        CLytHeaderNDrawer header;
        CLytRulesContainerNDrawer rules;
        CLytBodyContainerNDrawer body;
        header.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, nullptr, nullptr);
        rules.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, nullptr, nullptr);
        body.UpdateOffscreen(NRect<long>{0, 0, 4, 4}, nullptr, nullptr);
        _exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// ---- Body: hostile grids -----------------------------------------------------------------------

TEST_F(ProbeDrawers, UnlimitedRowsOrColumnsIgnoreTheAcrossFlagAndThePage)
{
    addBox(layout->GetBody());
    ProbeRecords records(20);
    CLytBodyContainerNDrawer drawer;
    struct Case
    {
        long rows, columns, page;
        bool across;
        std::vector<int> expected;      // 3 x 4 cells, row by row
    };
    const Case cases[] = {
        // Rows unlimited: records run along rows whatever the across flag says.
        {-1, 3, 1, false, {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1}},
        // Columns unlimited: records run down columns of two, even when across is set.
        {2, -1, 1, true, {0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1}},
        // Only one count limited: no page base.
        {2, -1, 3, true, {0, 2, 4, 6, 1, 3, 5, 7, -1, -1, -1, -1}},
        {-1, 3, 4, true, {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1}},
        // Zero rows or columns: no cell at all.
        {0, 3, 1, true, std::vector<int>(12, -1)},
        {2, 0, 1, true, std::vector<int>(12, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rows << " columns " << c.columns
                                        << " page " << c.page << " across " << c.across);
        TLytBodyNDrawerData d = bodyData(&records, c.rows, c.columns, c.page, c.across);
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &d, nullptr), 0);
        EXPECT_EQ(shown(drawer.GetOffscreen(), 3, 4), c.expected);
        EXPECT_EQ(records.locks, 0);
    }
}

TEST_F(ProbeDrawers, PagesBeforeTheFirstShowNoRecordOutsideTheList)
{
    // Page 0 or a negative page puts the page base below 0: no cell may show a record before
    // the list's base item.
    addBox(layout->GetBody());
    ProbeRecords records(12, 5);
    CLytBodyContainerNDrawer drawer;
    for (long page : {0L, -1L, -1000L}) {
        SCOPED_TRACE(page);
        filler.filled.clear();
        TLytBodyNDrawerData d = bodyData(&records, 2, 3, page, true);
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 30}, &d, nullptr), 0);
        for (int index : filler.filled) {
            EXPECT_GE(index, 5);
            EXPECT_LT(index, 17);
        }
        EXPECT_EQ(records.locks, 0);
    }
}

TEST_F(ProbeDrawers, HugePageCountsShowNothingInsteadOfWrapping)
{
    // rows x columns x (page - 1) is 2^64 or more here: far past the 20 records, so every
    // cell is empty. Computed in 64 bits it wraps (or stops the process).
    struct Case { long rows, columns, page; };
    for (const Case& c : {Case{1L << 32, 1L << 32, 2}, Case{LONG_MAX, 3, 3},
                          Case{3, LONG_MAX, LONG_MAX}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns << " page " << c.page);
        auto child = [&] {
            addBox(layout->GetBody());
            ProbeRecords records(20);
            CLytBodyContainerNDrawer drawer;
            TLytBodyNDrawerData d = bodyData(&records, c.rows, c.columns, c.page, true);
            const int code = drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 30}, &d, nullptr);
            _exit(code == 0 && filler.filled.empty() ? 0 : 3);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    }
}

TEST_F(ProbeDrawers, NegativeGapsThatLeaveNoCellDrawNothing)
{
    addBox(layout->GetBody());
    ProbeRecords records(4);
    CLytBodyContainerNDrawer drawer;
    CLytRulesContainerNDrawer rules;
    addBox(layout->GetRules());
    struct Case { long gapH, gapV; };
    for (const Case& c : {Case{-10, 0}, Case{0, -10}, Case{-25, 3}, Case{3, -1000}}) {
        SCOPED_TRACE(testing::Message() << c.gapH << " " << c.gapV);
        filler.filled.clear();
        TLytBodyNDrawerData d = bodyData(&records, -1, 4);
        d.gapH = c.gapH;
        d.gapV = c.gapV;
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &d, nullptr), 0);
        EXPECT_TRUE(filler.filled.empty());
        EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 4), kClear);
        EXPECT_EQ(records.locks, 0);
        TLytRulesNDrawerData r{layout.get(), c.gapH, c.gapV, 1.0, 4};
        ASSERT_EQ(rules.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &r, nullptr), 0);
        EXPECT_EQ(pixel(rules.GetOffscreen(), 4, 4), kClear);
    }
}

TEST_F(ProbeDrawers, HugeGapsGiveOneCellPerBand)
{
    addBox(layout->GetBody());
    ProbeRecords records(4);
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    d.gapH = 1L << 40;
    d.gapV = 1L << 40;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &d, nullptr), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 4, 4), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 4, 14), -1);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 14, 4), -1);
    EXPECT_EQ(records.locks, 0);
    // A gap at the top of the range: the cell size overflows if added as written.
    auto child = [&] {
        TLytBodyNDrawerData e = bodyData(&records, -1, 4);
        e.gapH = LONG_MAX;
        e.gapV = LONG_MAX;
        const int code = drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &e, nullptr);
        _exit(code == 0 ? 0 : 3);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST_F(ProbeDrawers, ScaleZeroDrawsNothingAndOddScalesDoNotStopTheProcess)
{
    addBox(layout->GetBody());
    ProbeRecords records(4);
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    d.scale = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &d, nullptr), 0);
    EXPECT_TRUE(filler.filled.empty());
    EXPECT_EQ(records.locks, 0);
    // Scale 2: cells of 20 pixels.
    d.scale = 2;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &d, nullptr), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 10, 15), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 10, 25), 1);
    for (double scale : {std::nan(""), 1e300, -1e300, -1.0}) {
        SCOPED_TRACE(scale);
        auto child = [&] {
            TLytBodyNDrawerData e = bodyData(&records, -1, 4);
            e.scale = scale;
            const int code = drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &e, nullptr);
            CLytHeaderNDrawer header;
            addBox(layout->GetHeader());
            TLytHeaderNDrawerData h{layout.get(), &filler, scale};
            const int codeH = header.UpdateOffscreen(NRect<long>{0, 0, 20, 40}, &h, nullptr);
            _exit(code == 0 && codeH == 0 && records.locks == 0 ? 0 : 3);
        };
        EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    }
}

// ---- Body: records and marks ---------------------------------------------------------------------

TEST_F(ProbeDrawers, EmptyRecordListsLeaveEveryCellEmpty)
{
    addBox(layout->GetBody());
    ProbeRecords records(0);
    CLytBodyContainerNDrawer drawer;
    for (bool skipDisabled : {false, true}) {
        for (bool skipFirst : {false, true}) {
            TLytBodyNDrawerData d = bodyData(&records, 2, 3, 1, true);
            d.skipDisabled = skipDisabled;
            d.skipFirst = skipFirst;
            ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 30}, &d, nullptr), 0);
            EXPECT_EQ(shown(drawer.GetOffscreen(), 2, 3), std::vector<int>(6, -1));
        }
    }
    EXPECT_TRUE(filler.filled.empty());
    EXPECT_EQ(records.locks, 0);
}

TEST_F(ProbeDrawers, HundredsOfRecordsWithEveryOddOneDisabled)
{
    addBox(layout->GetBody());
    ProbeRecords records(300);
    for (int i = 1; i < 300; i += 2)
        records.marks[i] = 0xFF;            // every mark bit, disabled among them
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 10);
    d.skipDisabled = 1;
    // Page rows 6 and 7: cells 60 to 79 show the 61st to 80th enabled records.
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{60, 0, 80, 100}, &d, nullptr), 0);
    std::vector<int> expected;
    for (int k = 60; k < 80; ++k)
        expected.push_back((2 * k) % 128);      // the probe colour wraps at 128 records
    std::vector<int> got = shown(drawer.GetOffscreen(), 2, 10);
    for (int& g : got)
        g = g < 0 ? g : g % 128;
    EXPECT_EQ(got, expected);
    // Rows far past the records: empty.
    filler.filled.clear();
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{200, 0, 220, 100}, &d, nullptr), 0);
    EXPECT_TRUE(filler.filled.empty());
    EXPECT_EQ(records.locks, 0);
}

TEST_F(ProbeDrawers, SkippingDisabledRecordsFollowsTheBodyOrder)
{
    // Order 0 -> 2, 1 -> 0, 2 -> 1; record 2 is disabled. Positions are tested through the
    // body's order: position 0 (record 2) is disabled, so the first cell shows position 1,
    // and skip first adds nothing because the first record shown by the order is disabled.
    addBox(layout->GetBody());
    int order[CLayoutBody::kOrderSize];
    for (int i = 0; i < CLayoutBody::kOrderSize; ++i)
        order[i] = i;
    order[0] = 2;
    order[1] = 0;
    order[2] = 1;
    layout->GetBody()->SetOrder(order);
    CLytBodyContainerNDrawer drawer;
    for (bool skipFirst : {false, true}) {
        SCOPED_TRACE(skipFirst);
        ProbeRecords records(4);
        records.marks[2] = CLytBodyContainerNDrawer::kMarkDisabled;
        TLytBodyNDrawerData d = bodyData(&records, -1, 4);
        d.skipDisabled = 1;
        d.skipFirst = skipFirst;
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 40}, &d, nullptr), 0);
        EXPECT_EQ(shown(drawer.GetOffscreen(), 1, 4), (std::vector<int>{1, 2, 3, -1}));
    }
}

TEST_F(ProbeDrawers, SkippingDisabledRecordsCountsFromTheBaseItem)
{
    // Records 5 to 8, record 6 disabled: the cells show 5, 7 and 8.
    addBox(layout->GetBody());
    CLytBodyContainerNDrawer drawer;
    ProbeRecords records(4, 5);
    records.marks[1] = CLytBodyContainerNDrawer::kMarkDisabled;
    TLytBodyNDrawerData d = bodyData(&records, -1, 4);
    d.skipDisabled = 1;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 40}, &d, nullptr), 0);
    EXPECT_EQ(shown(drawer.GetOffscreen(), 1, 4), (std::vector<int>{5, 7, 8, -1}));
    // Skip first as well: record 5 is enabled, so the cells begin at 7.
    d.skipFirst = 1;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 40}, &d, nullptr), 0);
    EXPECT_EQ(shown(drawer.GetOffscreen(), 1, 4), (std::vector<int>{7, 8, -1, -1}));
}

TEST_F(ProbeDrawers, HeaderItemsScaleWithTheScaleOfTheData)
{
    addBox(layout->GetHeader());
    CLytHeaderNDrawer drawer;
    TLytHeaderNDrawerData h{layout.get(), &filler, 2.0};
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 30}, &h, nullptr), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 19, 19), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 20, 5), -1);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 5, 20), -1);
    // Scale 0: nothing to draw.
    h.scale = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 30}, &h, nullptr), 0);
    EXPECT_EQ(recordAt(drawer.GetOffscreen(), 0, 0), -1);
}

TEST_F(ProbeDrawers, OrderEntriesOutOfRangeAreSafe)
{
    addBox(layout->GetBody());
    int order[CLayoutBody::kOrderSize];
    for (int i = 0; i < CLayoutBody::kOrderSize; ++i)
        order[i] = (i % 2) ? INT_MAX : -7;
    layout->GetBody()->SetOrder(order);
    ProbeRecords records(6);
    records.marks[3] = CLytBodyContainerNDrawer::kMarkDisabled;
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 3);
    d.skipDisabled = 1;
    d.skipFirst = 1;
    EXPECT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 20, 30}, &d, nullptr), 0);
    EXPECT_EQ(records.locks, 0);
}

// ---- Body: selection, backgrounds and lines ------------------------------------------------------

TEST_F(ProbeDrawers, SelectionFillsOnlyTheBodyAreaInTheDefaultGrey)
{
    // A box of half the body; cells of 14 x 14 with gaps of 4.
    addBox(layout->GetBody(), 5);
    ProbeRecords records(2);
    records.marks[0] = CLytBodyContainerNDrawer::kMarkSelected;
    NRGBColor unselected{0, 0, 0xFFFF};
    CLytBodyContainerNDrawer drawer(nullptr, nullptr, &unselected, nullptr, nullptr);
    TLytBodyNDrawerData d = bodyData(&records, -1, 2);
    d.gapH = 4;
    d.gapV = 4;
    d.markSelected = 1;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 14, 28}, &d, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(pixel(off, 4, 7), (ARGB{255, 128, 128, 128}));   // middle grey 0x8000
    EXPECT_EQ(pixel(off, 4, 11), kClear);                       // gap, not body area
    EXPECT_EQ(pixel(off, 11, 4), kClear);
    EXPECT_EQ(pixel(off, 4, 13), kWhite);                       // default line colour
    EXPECT_EQ(pixel(off, 13, 4), kWhite);
    EXPECT_EQ(pixel(off, 4, 21), (ARGB{255, 0, 0, 255}));      // unselected background
    EXPECT_EQ(pixel(off, 4, 25), kClear);
    // Mark selected clear: no background at all, not even the unselected one.
    d.markSelected = 0;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 14, 28}, &d, nullptr), 0);
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 7), kClear);
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 21), kClear);
}

// ---- Rules ---------------------------------------------------------------------------------------

TEST_F(ProbeDrawers, RulesRepeatDownTheBandAndStopAtTheColumnCount)
{
    CLayoutItem* box = addBox(layout->GetRules());
    box->SetBackColor(qorTypes::RGBColor{0, 0xFFFF, 0});
    CLytRulesContainerNDrawer drawer;
    const ARGB g{255, 0, 255, 0};
    TLytRulesNDrawerData r{layout.get(), 0, 0, 1.0, 2};
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &r, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    EXPECT_EQ(pixel(off, 4, 4), g);
    EXPECT_EQ(pixel(off, 25, 15), g);           // third row, second column
    EXPECT_EQ(pixel(off, 25, 25), kClear);      // third column: past the count
    // Gaps of 1: default white lines on the right and bottom edges of each 11-pixel cell.
    TLytRulesNDrawerData gaps{layout.get(), 1, 1, 1.0, 2};
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &gaps, nullptr), 0);
    off = drawer.GetOffscreen();
    EXPECT_EQ(pixel(off, 4, 10), kWhite);
    EXPECT_EQ(pixel(off, 10, 4), kWhite);
    EXPECT_EQ(pixel(off, 4, 15), g);
    // No column at all, or a band that starts past the last column.
    for (long columns : {0L, -3L}) {
        TLytRulesNDrawerData none{layout.get(), 0, 0, 1.0, columns};
        ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 30, 40}, &none, nullptr), 0);
        EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 4), kClear);
    }
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 20, 30, 60}, &r, nullptr), 0);
    EXPECT_EQ(pixel(drawer.GetOffscreen(), 4, 4), kClear);
}

TEST_F(ProbeDrawers, RulesBandsStartingInsideACellRowKeepThePageGrid)
{
    // A rules box of the top half of a 10-point cell: page rows 0-4 and 10-14 are green.
    CLayoutItem* box = addBox(layout->GetRules());
    box->SetHeightPt(5, 1);
    box->SetBackColor(qorTypes::RGBColor{0, 0xFFFF, 0});
    CLytRulesContainerNDrawer drawer;
    TLytRulesNDrawerData r{layout.get(), 0, 0, 1.0, 5};
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{7, 3, 27, 13}, &r, nullptr), 0);
    NOffscreen* off = drawer.GetOffscreen();
    const ARGB g{255, 0, 255, 0};
    EXPECT_EQ(pixel(off, 0, 0), kClear);        // page (7, 3)
    EXPECT_EQ(pixel(off, 3, 0), g);             // page (10, 3)
    EXPECT_EQ(pixel(off, 7, 6), g);             // page (14, 9)
    EXPECT_EQ(pixel(off, 8, 6), kClear);        // page (15, 9)
    EXPECT_EQ(pixel(off, 13, 7), g);            // page (20, 10): next column, third row
}

TEST_F(ProbeDrawers, EmptyBandRectanglesAreSafe)
{
    addBox(layout->GetBody());
    auto child = [&] {
        ProbeRecords records(3);
        CLytBodyContainerNDrawer drawer;
        TLytBodyNDrawerData d = bodyData(&records, -1, 3);
        drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 0}, &d, nullptr);
        drawer.UpdateOffscreen(NRect<long>{5, 5, 5, 5}, &d, nullptr);
        const int code = drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 30}, &d, nullptr);
        _exit(code == 0 && records.locks == 0 && recordAt(drawer.GetOffscreen(), 4, 14) == 1
                  ? 0
                  : 3);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// ---- Body over a real coloration -------------------------------------------------------------

TEST_F(ProbeDrawers, ColorationChannelsFillTheirCellsAndDisabledOnesAreSkipped)
{
    CColoration coloration(&controller, nullptr, 0, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) {
        CColorationItem* it = coloration.NewItem(nullptr);
        ASSERT_NE(it, nullptr);
        unsigned char colour[4] = {static_cast<unsigned char>(40 * (i + 1)), 0, 0, 0};
        it->SetChannelColor(colour, 0, nullptr, 0);
        it->SetOpacity(255);
    }
    CLayoutBody* body = layout->GetBody();
    auto* swatch = new CLayoutFilterColorItem(&controller, body, nullptr);
    swatch->SetTopPt(0, 1);
    swatch->SetLeftPt(0, 1);
    swatch->SetWidthPt(10, 1);
    swatch->SetHeightPt(10, 1);
    unsigned char name[] = "\x09" "FullColor";
    swatch->SetFieldName(name);
    swatch->SetFieldType(100);
    body->AddItem(swatch);
    body->SetWidthPt(10, 1);
    body->SetHeightPt(10, 1);

    CColorationMarked records(&coloration);
    ASSERT_EQ(records.MarkItemBit(1, CLytBodyContainerNDrawer::kMarkDisabled), 1);
    CLayoutFillFromColoration fill(&coloration);
    CLytBodyContainerNDrawer drawer;
    TLytBodyNDrawerData d = bodyData(&records, -1, 5);
    d.filler = &fill;
    d.skipDisabled = 1;
    ASSERT_EQ(drawer.UpdateOffscreen(NRect<long>{0, 0, 10, 50}, &d, nullptr), 0);
    std::vector<int> reds;
    for (int j = 0; j < 5; ++j) {
        const ARGB p = pixel(drawer.GetOffscreen(), 4, 10 * j + 4);
        reds.push_back(p[0] == 0 ? -1 : (p[1] + 20) / 40 - 1);
    }
    EXPECT_EQ(reds, (std::vector<int>{0, 2, 3, 4, -1}));
    EXPECT_FALSE(coloration.IsLocked());
}

} // namespace
