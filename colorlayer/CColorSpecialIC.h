// CColorSpecialIC.h (qorOlderLayer)
// Adds the special colours of a coloration onto a band already in the output inks: the
// destination is the base band, then every item's ink recipe scaled by its tone at the pixel.

#pragma once

#include "CImageComposition.h"

#include <cstdint>

namespace qorTypes { struct TRipInkColors; }

// The composition's record, written by its caller through GetFilterDataAddr; per-item arrays
// hold the coloration's visible, ink-enabled items in order.
struct TColorSpecialData
{
    static constexpr int kItems = 57;

    uint64_t version;                           // 0x10000
    const qorTypes::TRipInkColors* inkColors;   // the print scheme's inks; not read here
    uint64_t itemCount;                         // 0 to kItems
    qorTypes::TRipInkLevels inkLevels[kItems];  // level k: ink of a full tone in channel k,
                                                // the item's opacity already applied
    int64_t sourceChannel[kItems];              // tone plane; -1 none, -2 background item
    int64_t method[kItems];                     // 1 Disable, 2 Add, 3 Multiply, 4 Pigment,
                                                // 5 Corrosion, 6 Texture
};

// Bands are interleaved 8-bit inks stored inverted (255 no ink); tones 255 no ink, 0 full.
class CColorSpecialIC : public CImageComposition
{
public:
    CColorSpecialIC();
    ~CColorSpecialIC() override;

    char* GetFilterDataAddr() override;
    int16_t FilterVec(qorTypes::TImageRect* base, qorTypes::TImageRect* tones,
                      qorTypes::TImageRect* dst, qorTypes::VRect* baseRect,
                      qorTypes::VRect* tonesRect, qorTypes::VRect* dstRect) override;
    // Copies the base's first nd channels into the destination and lays the items over them;
    // without a tone band the destination is the base (background items included). -50, with nothing written, when the
    // base has fewer channels than the destination, the destination more than 32, or the item
    // count is above 57; tone channels the tone band does not have are skipped. Else 0.
    int16_t FilterByte(qorTypes::TImageRect* base, qorTypes::TImageRect* tones,
                       qorTypes::TImageRect* dst, qorTypes::VRect* baseRect,
                       qorTypes::VRect* tonesRect, qorTypes::VRect* dstRect) override;

    // The build of the loop over four interleaved inks: plain, AVX2 or AVX-512 where both this
    // build and the processor have it (the same bytes). Chosen on the first band of the
    // process; UseFourInkLoop replaces the choice and is false for a loop this build or
    // processor lacks.
    enum FourInkLoop { kPlainFourInks, kAvx2FourInks, kAvx512FourInks };
    static FourInkLoop UsedFourInkLoop();
    static bool UseFourInkLoop(FourInkLoop loop);

private:
    TColorSpecialData mRecord;
};
