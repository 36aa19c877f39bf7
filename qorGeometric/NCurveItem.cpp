// NCurveItem.cpp (qorGeometric)

#include "NCurveItem.h"

// Copies, empties and sizes the data of one ink curve. Copy construction and assignment both go
// through Clone, and the patch count is kept in step with the table's bytes.
QOR_IMPLEMENT_CREATABLE_CLASS(NCurveItem, NBaseObject)

NCurveItem::NCurveItem(const NCurveItem& other) : NBaseObject()
{
    Clone(const_cast<NCurveItem&>(other));
}

NCurveItem::~NCurveItem() = default;

NCurveItem& NCurveItem::operator=(const NCurveItem& other)
{
    // Clone appends points, so cloning an item from itself would double its list.
    if (this != &other)
        Clone(const_cast<NCurveItem&>(other));
    return *this;
}

void NCurveItem::Reset()
{
    points.clear();
    mPatches.clear();
    mPatchCount = 0;
}

void NCurveItem::Clone(NCurveItem& other)
{
    inkId = other.inkId;
    secondValue = other.secondValue;
    inkPercent = other.inkPercent;
    measureValue = other.measureValue;
    mPatches = other.mPatches;
    mPatchCount = other.mPatchCount;
    points.insert(points.end(), other.points.begin(), other.points.end());
}

void NCurveItem::MakePatches(int n)
{
    // Earlier patches are discarded. The size is computed in size_t, so n must not be negative; 3
    // patches take 288 bytes.
    mPatches.assign(static_cast<size_t>(n) * kPatchSize, 0);
    mPatchCount = n;
}
