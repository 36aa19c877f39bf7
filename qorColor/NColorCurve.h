// NColorCurve.h (qorColor)
// The tone curve of a coloration or an item (element "Curve"): a curve file named by "Alias"
// with the curve to use by "index", or the points held inline, and the curve set loaded.

#pragma once

#include "NColorBaseXML.h"
#include "NCurve.h"
#include "qorColor.h"

class NPath;

class NColorCurve : public NColorBaseXML
{
    QOR_DECLARE_CREATABLE_CLASS(NColorCurve)
public:
    NColorCurve();
    explicit NColorCurve(NXML& element);
    NColorCurve(const char* text, unsigned length);
    // "Alias" is the file's path, "index" "0", and the curve is loaded from it.
    explicit NColorCurve(NPath& file);
    NColorCurve(const NColorCurve& other);
    NColorCurve& operator=(const NColorCurve& other);
    ~NColorCurve() override;

    std::string MainKey() override;
    void UpdateChecksum(NChecksum* checksum) override;
    using NColorBaseXML::SetData;
    // Loads the element, then the curve file (through the resolver when missing), else the
    // inline "Curve" child. A missing file is logged, never a failure: always 0.
    virtual int SetData(NXML& element, NameResolver resolver, void* context);

    // True when the curve holds at least one curve.
    bool Exists();
    // Rasters curve "index" into table[0..65535] as 16-bit tones; flags bit 4 inverts the first
    // count entries. -1 for a count below 65536, -2 when the raster fails, -108 on an exception.
    int RasterPoints(int* table, int count, unsigned long flags);
    NCurve* CurveAddr() { return &mCurve; }

private:
    bool _loadCurve(NameResolver resolver, void* context);
    bool _loadFrom(const std::string& path);

    NCurve mCurve;
};
