// CLayoutIF.cpp (qorOlderLayer)

#include "CLayoutIF.h"

#include "CColorationMarked.h"
#include "CLayout.h"
#include "CLayoutBody.h"
#include "CLayoutFillData.h"
#include "UImageIterator.h"

#include <cstring>

// What one Filter call reads once and every tile shares.
struct CLayoutIF::Walk
{
    double resolution = 0.0;
    CLayoutBody* body = nullptr;
    int itemsPerTile = 0;
    int ox = 0;
    int oy = 0;
    qorTypes::VRect bounds{};
    qorTypes::VRect area{};         // the band widened to the tile lines before it
    int w = 0;                      // tile width and height, body plus gap
    int h = 0;
    int64_t basePage = 0;           // the item number of the page's first tile
    // One byte longer than the 64-byte field in the filter record, and zeroed, so the copied name
    // stays terminated.
    char profile[65] = {};
};

namespace {

// Puts the filler's data, the marks and the filter origin back however the walk ends.
class WalkScope
{
public:
    // Built only after _beginWalk succeeds, so an early return from Filter has nothing to undo.
    // The marks are locked before the filler prepares, and the destructor undoes the two in
    // reverse order.
    WalkScope(CColorationMarked* marks, CLayoutFillData* filler, CLayoutBody* body)
        : mMarks(marks), mFiller(filler)
    {
        mMarks->Lock();
        if (mFiller)
            mFiller->FillPrepareData(body);
    }
    ~WalkScope()
    {
        if (mFiller)
            mFiller->FillDisposeData();
        mMarks->Unlock();
    }
    // Copying is barred because a second object would dispose the filler's data and unlock the
    // marks twice.
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    CColorationMarked* mMarks;
    CLayoutFillData* mFiller;
};

// Writes the origin it was given when it goes out of scope. It does not read the current origin,
// so the caller must pass the one to go back to.
class OriginScope
{
public:
    OriginScope(double resolution, int h, int v, double scale)
        : mResolution(resolution), mH(h), mV(v), mScale(scale)
    {
    }
    ~OriginScope() { CLayoutElement::SetGlobalFilterOriginPix(mResolution, mH, mV, mScale); }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

private:
    double mResolution;
    int mH;
    int mV;
    double mScale;
};

} // namespace

CLayoutIF::CLayoutIF()
{
    // Leaves the layout and marks pointers null, so Filter returns 0 until a record has been set.
    std::memset(&mData, 0, sizeof mData);
}

CLayoutIF::~CLayoutIF() = default;

void CLayoutIF::SetFilterData(char* data)
{
    // The caller must supply a full record. Its pointers are copied as they are and the filter
    // does not own them, so the objects must outlive the Filter call. Null keeps the former
    // record.
    if (data)
        std::memcpy(&mData, data, sizeof mData);
}

int16_t CLayoutIF::Filter(qorTypes::TImageRect*, qorTypes::TImageRect* dst, qorTypes::VRect*,
                          qorTypes::VRect*)
{
    Walk walk;
    if (!_beginWalk(dst, walk))
        return 0;
    const int count = mData.marks->CountItems();
    const int first = mData.marks->BaseItem();
    WalkScope scope(mData.marks, mData.filler, walk.body);
    qorTypes::VRect tile{};
    int c = 0;
    int r = 0;
    UImageIterator::InitialVRect(&walk.area, &tile, &c, &r, walk.w, walk.h, walk.ox, walk.oy);
    do {
        // The grid has no tiles left of or above the origin. In a do loop, continue goes to the
        // condition, so the walk still steps on to the next tile.
        if (tile.left < walk.ox || tile.top < walk.oy)
            continue;
        int k = _tileNumber(c, r, walk.basePage);
        if (k < 0 || k >= count)
            continue;
        // Turns the tile's number among the shown items into a position among all items. The range
        // is tested again afterwards because skipping can push the position up to count.
        k = _itemPosition(k, count, first);
        if (k < 0 || k >= count)
            continue;
        // Positions count from 0, while the marks and the filler take item numbers that start at
        // BaseItem.
        if (const int16_t result = _drawTile(walk, tile, first + k, dst))
            return result;
    } while (UImageIterator::NextVRect(&walk.area, &tile, &c, &r, walk.w, walk.h, walk.ox,
                                       walk.oy, mData.rowOrder));
    return 0;
}

bool CLayoutIF::_beginWalk(qorTypes::TImageRect* dst, Walk& walk) const
{
    if (!mData.layout || !mData.marks || !dst)
        return false;
    walk.resolution = mData.layout->GetResolution();
    walk.body = mData.layout->GetBody();
    if (!walk.body)
        return false;
    // A name that fills all 64 bytes without a terminator is not copied, and the profile stays
    // empty.
    if (::strnlen(mData.profile, sizeof mData.profile) < sizeof mData.profile)
        std::strcpy(walk.profile, mData.profile);
    walk.bounds = dst->bounds;
    const double scale = mData.scale;
    const double bodyResolution = walk.body->GetResolution();
    // The sum is made in 64 bits so that a large gap cannot overflow before the range check below.
    // A negative gap is accepted as long as the tile keeps a positive size.
    const int64_t w = walk.body->GetWidthPix(bodyResolution, scale) + int64_t{mData.gapH};
    const int64_t h = walk.body->GetHeightPix(bodyResolution, scale) + int64_t{mData.gapV};
    // A body without extent has no tiles.
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    walk.w = static_cast<int>(w);
    walk.h = static_cast<int>(h);
    walk.itemsPerTile = walk.body->CountItems();
    // Read once, before _drawTile starts moving the global origin, so the grid stays fixed for the
    // whole walk.
    walk.ox = CLayoutElement::GetGlobalFilterOriginHPix(walk.resolution, scale);
    walk.oy = CLayoutElement::GetGlobalFilterOriginVPix(walk.resolution, scale);
    // Distance from the band's edge back to a tile line: with left 250, origin 30 and width 100,
    // dx is 20 and the area starts at 230. For a band starting before the origin the remainder is
    // zero or negative and the start moves forward to a tile line, which loses only space before
    // the origin.
    const int64_t dx = (int64_t{walk.bounds.left} - walk.ox) % walk.w;
    const int64_t dy = (int64_t{walk.bounds.top} - walk.oy) % walk.h;
    walk.area = {static_cast<int32_t>(walk.bounds.top - dy),
                 static_cast<int32_t>(walk.bounds.left - dx), walk.bounds.bottom,
                 walk.bounds.right};
    // With 4 rows and 3 columns, page 2 starts at item 12. If either count is unlimited there is
    // no page size, and the base stays 0.
    if (mData.rows != -1 && mData.columns != -1)
        walk.basePage = int64_t{mData.rows} * mData.columns * (int64_t{mData.page} - 1);
    return walk.area.top < walk.area.bottom && walk.area.left < walk.area.right;
}

int CLayoutIF::_tileNumber(int c, int r, int64_t basePage) const
{
    const int64_t rows = mData.rows;
    const int64_t columns = mData.columns;
    int64_t k = -1;
    if (rows == -1) {
        // With unlimited rows the numbers run along the rows whatever rowOrder says. If columns is
        // -1 as well, the test fails and no tile takes an item.
        if (c < columns)
            k = r * columns + c + basePage;
    } else if (columns == -1) {
        // With unlimited columns the numbers run down each column instead.
        if (r < rows)
            k = c * rows + r + basePage;
    } else if (c < columns && r < rows) {
        // With 4 rows and 3 columns on page 1, the tile at column 1 and row 2 is number 7 in row
        // order and 6 in column order.
        k = mData.rowOrder ? r * columns + c + basePage : c * rows + r + basePage;
    }
    // Numbers beyond the int range are turned into -1 rather than cut to a wrong item.
    return k < 0 || k > INT32_MAX ? -1 : static_cast<int>(k);
}

int CLayoutIF::_itemPosition(int k, int count, int first) const
{
    if (!mData.skipMarked)
        return mData.skipBackground ? k + 1 : k;
    CLayoutBody* body = mData.layout->GetBody();
    auto skipped = [&](int p) {
        return mData.marks->TestItemBit(body->GetIndexOrder(first + p), kMarkSkip);
    };
    // Item 0 is passed over by raising the wanted number by one. If its mark already skips it, the
    // loop below does not count it, and raising the number too would lose a further item.
    if (mData.skipBackground && !skipped(0))
        ++k;
    int shown = -1;
    int p = 0;
    // Finds the unskipped item whose rank is k. With item 1 marked and the background skipped,
    // tile 0 asks for rank 1 and gets position 2. When too few items remain, the result is count,
    // which Filter rejects. The scan starts from 0 for each tile.
    for (; p < count; ++p) {
        if (!skipped(p) && ++shown == k)
            break;
    }
    return p;
}

int16_t CLayoutIF::_drawTile(const Walk& walk, const qorTypes::VRect& tile, int item,
                             qorTypes::TImageRect* band)
{
    const double scale = mData.scale;
    // Items find their place through this global origin, since FilterSelf receives the bounds of
    // the whole band and not the tile. The scope object below puts the walk's origin back on every
    // return path.
    CLayoutElement::SetGlobalFilterOriginPix(walk.resolution, tile.left, tile.top, scale);
    OriginScope restore(walk.resolution, walk.ox, walk.oy, scale);
    if (mData.marks->TestItemBit(item, kMarkHidden) || walk.itemsPerTile <= 0)
        return 0;
    // A record the filler cannot fill shows nothing; a refused fill is the result.
    if (!mData.filler || !mData.filler->FillData(item, walk.body, 0))
        return mData.filler ? mData.filler->FillRefusal() : 0;
    char profile[65];
    for (int j = 0; j < walk.itemsPerTile; ++j) {
        CLayoutElement* element = walk.body->GetItem(j);
        if (!element)
            continue;
        // FilterSelf takes a writable name, so each element gets a fresh copy and cannot change
        // what the next one sees.
        std::memcpy(profile, walk.profile, sizeof profile);
        const int16_t result = element->FilterSelf(
            walk.bounds, band, mData.colourMode, -1, scale, profile, mData.drawingFlag,
            mData.intent, static_cast<char>(mData.blackPoint));
        // The first failure ends the tile and, through Filter, the whole walk; what was drawn
        // before it stays in the band.
        if (result)
            return result;
    }
    return 0;
}
