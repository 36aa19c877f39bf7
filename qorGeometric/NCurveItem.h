// NCurveItem.h (qorGeometric)
// One ink's curve of an ink LUT file: the ink identifier, the (input, output) points, the ink
// percentage that scales its table, and an optional table of measured patches of 96 bytes each
// (flags in byte 0, L, a, b as doubles in bytes 8..31).

#pragma once

#include "NBaseObject.h"
#include "NItemLUT.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class NCurveItem : public NBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NCurveItem)
public:
    enum { kPatchSize = 96 };

    NCurveItem() = default;
    NCurveItem(const NCurveItem& other);
    ~NCurveItem() override;

    virtual NCurveItem& operator=(const NCurveItem& other);
    // Empties the points and releases the patch table; identifier and values stay.
    virtual void Reset();
    // Copies identifier, values and patch table, and appends copies of other's points.
    virtual void Clone(NCurveItem& other);

    // The patch table of n zero-filled entries.
    void MakePatches(int n);
    int PatchCount() const { return mPatchCount; }
    unsigned char* Patch(int i) { return mPatches.data() + static_cast<size_t>(i) * kPatchSize; }
    const unsigned char* Patch(int i) const
    {
        return mPatches.data() + static_cast<size_t>(i) * kPatchSize;
    }

    int inkId = -1;
    std::list<NItemLUT> points;
    double secondValue = 0;
    double inkPercent = 0;
    int64_t measureValue = 0;
    std::string name;
    std::string path;

private:
    std::vector<unsigned char> mPatches;
    int mPatchCount = 0;
};
