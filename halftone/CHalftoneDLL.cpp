// CHalftoneDLL.cpp (halftone)

#include "CHalftoneDLL.h"

#include "TDitherAccuMatrix.h"
#include "TDitherCluster.h"
#include "TDitherMatrix.h"
#include "TDitherMatrix2.h"
#include "TDitherMatrix3.h"
#include "TDitherMatrix4.h"
#include "TDitherMixedMatrix.h"
#include "TDitherRandomFM.h"
#include "libHT.h"

#include <stdexcept>

namespace {

// Tested against the flags field of TDitherFMParams, not against the flags argument of InitFM;
// _makeFM reads both words.
constexpr int kInterleaveFlag = 1 << 6;

// Stands in when InitFM gets no parameters. The values are positional, so reordering the fields of
// TDitherFMParams would silently change their meaning.
const TDitherFMParams kDefaultParams = {0, 1, 0, 0, -1, -1, nullptr, nullptr, nullptr, 0.0, 3};

} // namespace

// Only stores the format. Nothing is checked here; the Init calls validate what they need and
// throw std::invalid_argument.
CHalftoneDLL::CHalftoneDLL(int bits, int levels, int width, int height, bool minIsWhite,
                           bool normalize, double xres, double yres)
    : bits(bits), levels(levels), width(width), height(height), xres(xres), yres(yres),
      minIsWhite(minIsWhite), normalize(normalize), reserved(0)
{
}

// Defined here because the header only forward-declares TDither, and the unique_ptr needs the
// complete type to delete it.
CHalftoneDLL::~CHalftoneDLL() = default;

int CHalftoneDLL::RowSize() const
{
    return TamanyLinia(width, 8, 4);
}

int CHalftoneDLL::InitAM(int shape, int mode, int gap, bool hiRes, double angle,
                         double frequency)
{
    // The old ditherer goes before any check, so a failed Init leaves the handle empty and
    // ProcessRow returns 0 instead of running on with the previous screen.
    ditherer.reset();
    if (width < 1)
        throw std::invalid_argument("row width below 1");
    return _install(std::make_unique<TDitherCluster>(width, height, angle, frequency, xres,
                                                     yres, 0.0, 100.0, false, gap, shape, mode,
                                                     minIsWhite, normalize, hiRes));
}

// Validates the stored format and the parameters, then builds and installs the ditherer. Success
// returns the row size; a bad value is reported by an exception, not by a return code.
int CHalftoneDLL::InitFM(int type, const TDitherFMParams* params, unsigned long flags)
{
    ditherer.reset();
    if (width < 1)
        throw std::invalid_argument("row width below 1");
    if (levels < 2 || levels > TDither::kMaxLevels)
        throw std::invalid_argument("level count outside 2..256");
    if (params && params->channels < 1)
        throw std::invalid_argument("channel count below 1");
    // The limits come from the cluster screen but apply to every FM type as well.
    if (!TDitherCluster::UsableResolution(xres) || !TDitherCluster::UsableResolution(yres))
        throw std::invalid_argument("resolution out of range");
    return _install(_makeFM(type, params ? *params : kDefaultParams, flags));
}

// Maps the type to a ditherer class; a type without a case of its own gets TDitherMatrix instead
// of an error. The object returned is not yet started, which is the job of _install.
std::unique_ptr<TDither> CHalftoneDLL::_makeFM(int type, const TDitherFMParams& p,
                                               unsigned long flags) const
{
    const bool logLevels = flags & kHTLogLevels;
    // Any parameter flags with bit 6 set give a step of 2, for example 64 or 65; otherwise the
    // step is 0.
    const int step = p.flags & kInterleaveFlag ? 2 : 0;
    switch (type) {
    case kHTRandomFM:
        // Takes a fixed 0 and 1 where the other types take channel and channels, so the caller's
        // parameters have no effect on this type.
        return std::make_unique<TDitherRandomFM>(width, xres, yres, levels, 0, 1, minIsWhite,
                                                 normalize, logLevels);
    case kHTMixedMatrix:
        return std::make_unique<TDitherMixedMatrix>(width, xres, yres, levels, p.channel,
                                                    p.channels, minIsWhite, p.mix, normalize,
                                                    logLevels, step, p.offsetX, p.offsetY);
    case kHTAccuMatrix:
        return std::make_unique<TDitherAccuMatrix>(
            width, xres, yres, levels, p.channel, p.channels, minIsWhite, p.mix, normalize,
            logLevels, step, (flags & kHTPercentageRamps) ? 1 : 0, p.offsetX, p.offsetY);
    case kHTMatrix2:
        return std::make_unique<TDitherMatrix2>(width, xres, yres, levels, p.channel,
                                                p.channels, minIsWhite, normalize, logLevels,
                                                step, p.offsetX, p.offsetY);
    case kHTMatrix3:
        return std::make_unique<TDitherMatrix3>(width, xres, yres, levels, p.channel,
                                                p.channels, minIsWhite, normalize, logLevels,
                                                step, p.offsetX, p.offsetY);
    case kHTMatrix4:
        // The only type that receives the level tables and the hole factor; it is not given
        // logLevels, so kHTLogLevels changes nothing here.
        return std::make_unique<TDitherMatrix4>(
            width, xres, yres, levels, p.channel, p.channels, minIsWhite, normalize, step,
            p.offsetX, p.offsetY, p.levelPositions, p.levelValues, p.levelWeights,
            p.holeFactor);
    default:
        return std::make_unique<TDitherMatrix>(width, xres, yres, levels, p.channel,
                                               p.channels, minIsWhite, normalize, logLevels,
                                               step, p.offsetX, p.offsetY);
    }
}

// Start, identity table, measured normalisation; the handle keeps the ditherer only when all
// three succeed.
int CHalftoneDLL::_install(std::unique_ptr<TDither> made)
{
    made->Start();
    // Normalisation is measured with the identity table in place. A table set through the handle
    // before an Init is lost with the old ditherer and must be set again afterwards.
    made->SetLut(nullptr);
    made->Normalize();
    ditherer = std::move(made);
    return RowSize();
}

// Without a ditherer the table is dropped, not remembered, so this has to follow a successful
// Init.
void CHalftoneDLL::SetLut(const unsigned short* lut)
{
    if (ditherer)
        ditherer->SetLut(lut);
}

// Forwards one run of samples to the ditherer, and returns 0 without touching dst when there is no
// ditherer, a buffer is null or the stride is below 1.
int CHalftoneDLL::ProcessRow(int x, int y, const void* src, unsigned char* dst, int count,
                             int stride)
{
    if (!ditherer || !src || !dst || stride < 1)
        return 0;
    // Only a depth of exactly 8 reads bytes; with any other value src must hold 16-bit samples.
    if (bits == 8)
        return ditherer->Dither(x, y, static_cast<const unsigned char*>(src), dst, count, stride);
    return ditherer->Dither(x, y, static_cast<const unsigned short*>(src), dst, count, stride);
}
