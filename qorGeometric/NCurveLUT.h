// NCurveLUT.h (qorGeometric)
// The curve map of ink LUT files ("lut"): a record file with a header record (name, ink count,
// limits, interpolation mode) and per ink a curve record followed by its points and an optional
// table of measured patches. Each ink's curve rasters through UColorFunc::CalcularTaulaTinta.
//
// The file is outside data: records shorter than their layout, records before the first
// curve, patch counts below 0 or above the file length / 96 and patches beyond the count are
// skipped. Only the first 16 curve records fill their items.

#pragma once

#include "NCurveItem.h"
#include "NCurveMap.h"
#include "NString.h"

#include <memory>
#include <vector>

class NFileStream;
class TSerializer;

class NCurveLUT : public NCurveMap
{
    QOR_DECLARE_CREATABLE_CLASS(NCurveLUT)
public:
    enum { kMaxInks = 16 };

    NCurveLUT();
    ~NCurveLUT() override;

    // Appends copies of another ink LUT map's items and takes its ink limit and mode.
    NCurveMap& operator=(const NCurveMap& other) override;
    // 0, or -1 for any failure (the map keeps what was read). A second load replaces the items.
    int LoadFromFile(std::string path) override;
    int Count() override;
    // (output, input) as 16-bit values, in input order; -1 for an index outside the items.
    int GetCurve(int index, NCurvePoints& points) override;
    // 256 / 65536 entries; false for an index outside the items.
    bool RasterPoints8(int* table, int index) override;
    bool RasterPoints16(int* table, int index) override;
    // The ink identifier as text; empty for an index outside the items.
    std::string GetCurveID(int index) override;

    // id unless it is one of the reserved ids 27..34 that maps through table[id - 27] (table
    // holds at least n + 1 entries then); n = 0 gives id.
    static int getIdTintaCompatible(int id, int reserved, const int* table, int n);
    void doInitLabsTintes();

    const NCurveItem& Item(int index) const { return mItems[static_cast<size_t>(index)]; }
    int InkCount() const { return mInkCount; }
    double InkLimit() const { return mInkLimit; }
    double SecondLimit() const { return mSecondLimit; }
    int Mode() const { return mMode; }
    const NString& Name() const { return mName; }
    double Record14() const { return mRecord14; }
    // Lab at the ink's percentage, Lab of the patch above it, and the paper's Lab.
    const double* InkLab(int ink) const { return mInkLab[ink]; }
    const double* PatchAboveLab(int ink) const { return mAboveLab[ink]; }
    const double* PaperLab() const { return mPaperLab; }
    bool PaperFromPatches() const { return mPaperFromPatches; }

private:
    int _load(const std::string& path);
    void _readHeader(unsigned id, unsigned length, short h2);
    // One record after the header; the current curve index and patch fill index advance.
    bool _readRecord(unsigned id, unsigned length, int& current, int& fill, long long fileSize,
                     const int* ids);
    bool _readCurve(unsigned id, unsigned length, int& current, const int* ids);
    // A point, patch table or patch of the current item.
    void _readCurveData(unsigned id, unsigned length, NCurveItem& item, int& fill,
                        long long fileSize);
    // The first `needed` bytes of the current body; false (nothing read) when it is shorter.
    bool _read(void* buf, unsigned length, unsigned needed);
    template <class Table>
    bool _raster(int* table, int index, int size);

    std::vector<NCurveItem> mItems;
    std::unique_ptr<NFileStream> mStream;
    std::unique_ptr<TSerializer> mReader;
    short mHeader[4] = {};
    double mInkLab[kMaxInks][3] = {};
    double mAboveLab[kMaxInks][3] = {};
    double mPaperLab[3] = {100, 0, 0};
    bool mPaperFromPatches = false;
    int mInkCount = 0;
    double mInkLimit = 100;
    double mSecondLimit = 0;
    int mMode = 0;
    NString mName;
    double mRecord14 = 1.0;
    int mRecord17 = 0;
    int mRecord20 = 0;
};
