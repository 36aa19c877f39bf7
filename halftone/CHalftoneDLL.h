// CHalftoneDLL.h (halftone)
// The handle behind the libHT_ functions: one channel's row format and its ditherer.

#pragma once

#include <cstdint>
#include <memory>

// Ties a fixed row format to a ditherer chosen at run time. Construction only stores the format;
// InitAM or InitFM then builds the ditherer, replacing any earlier one, and until one succeeds
// SetLut and ProcessRow do nothing.
class TDither;
struct TDitherFMParams;

class CHalftoneDLL
{
public:
    CHalftoneDLL(int bits, int levels, int width, int height, bool minIsWhite, bool normalize,
                 double xres, double yres);
    ~CHalftoneDLL();

    int InitAM(int shape, int mode, int gap, bool hiRes, double angle, double frequency);
    int InitFM(int type, const TDitherFMParams* params, unsigned long flags);
    void SetLut(const unsigned short* lut);
    int ProcessRow(int x, int y, const void* src, unsigned char* dst, int count, int stride);

    // Borrowed pointer: null before a successful Init, and dangling once another Init starts or
    // the handle is destroyed.
    TDither* Ditherer() const { return ditherer.get(); }
    int RowSize() const;

private:
    int _install(std::unique_ptr<TDither> made);
    std::unique_ptr<TDither> _makeFM(int type, const TDitherFMParams& params,
                                     unsigned long flags) const;

    int32_t bits;
    int32_t levels;
    int32_t width;
    int32_t height;
    double xres, yres;
    bool minIsWhite;
    bool normalize;
    int32_t reserved;
    std::unique_ptr<TDither> ditherer;
};
