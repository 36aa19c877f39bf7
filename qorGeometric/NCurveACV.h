// NCurveACV.h (qorGeometric)
// The curve map of Photoshop curve files ("acv"): big-endian 16-bit version, curve count, and
// per curve a point count followed by (output, input) pairs.

#pragma once

#include "NCurveMap.h"

#include <ostream>
#include <vector>

class NCurveACV : public NCurveMap
{
    QOR_DECLARE_CREATABLE_CLASS(NCurveACV)
public:
    NCurveACV() = default;
    NCurveACV(const NCurveACV& other) = default;
    NCurveACV& operator=(const NCurveACV& other);
    ~NCurveACV() override;

    // Takes copies of the other map's curves when it is an ACV map too.
    NCurveMap& operator=(const NCurveMap& other) override;
    // Appends the curves read; a stream that ends early or fails gives -1 and appends none.
    int LoadFromStream(std::istream& in) override;
    int LoadFromFile(std::string path) override;
    int SaveToFile(std::string path) override;
    int GetCurve(int index, NCurvePoints& points) override;
    int SetCurve(int index, NCurvePoints& points) override;
    int PushBackCurve(NCurvePoints& points) override;
    // False when the curve cannot be read or has no point; only entries of the table are
    // written.
    bool RasterPoints8(int* table, int index) override;
    bool RasterPoints16(int* table, int index) override;
    int Count() override;
    virtual int SaveToStream(std::ostream& out);

private:
    bool _raster(int* table, int index, int scale, long size);

    std::vector<NCurvePoints> mCurves;
};
