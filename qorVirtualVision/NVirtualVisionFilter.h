// NVirtualVisionFilter.h (qorVirtualVision)
// Renders one panel of a model into a band of the output: every destination pixel of a
// model-grid cell is mapped back into its texture cell, sampled, shaded and blended.

#pragma once

#include "NVirtualCell.h"
#include "qorTypes.h"

#include <cstdint>

class NVirtualVisionPanel;

// The record the simulation fills per pass and per region; it lives only in memory.
struct vvFilterData
{
    NVirtualVisionPanel* panel;
    int16_t mode;                       // 1 squares preview, 2 normal rendering
    uint8_t dither;                     // 1 area-averaged sampling, 0 point sampling
    uint8_t blendOverDestination;       // 1 blend from the destination, 0 from the photograph
    qorTypes::TImageRect* mask;
    qorTypes::TImageRect* shadows;
    qorTypes::TImageRect* texture;
    int16_t textureKind;                // 1 grey, 2 indexed, 3 RGB, 4 CMYK
    double textureScale;
    double textureAngle;
    uint8_t componentTables[3][256];
    qorTypes::TRapportInfo rapport;
    int16_t repeat;
    uint8_t fillColor[4];
    int16_t fillColorSpace;
    int16_t textureAlphaOffset;         // -1 without texture alpha
    double rotationOffset;
    double modelScale;
    int16_t imageChannels;
    int16_t fillMode;                   // 0 none, 1 image, 2 colour, 3 back image
    int16_t shadowIndex;                // -2 none, -1 the photograph's colour, else a channel
    int16_t squareSize;
    uint8_t squareColors[2][4];
    int16_t brightness;
    int16_t contrast;
    int16_t light;
    int64_t lightTable[256];            // 0 to 510
    double totalAngle;
    double sinAngle;
    double cosAngle;
    double sinBackAngle;
    double cosBackAngle;
};

// Follows the slot order of the older layer's image filters without deriving from them.
class NVirtualVisionFilter
{
public:
    NVirtualVisionFilter();
    NVirtualVisionFilter(const NVirtualVisionFilter& other);
    NVirtualVisionFilter& operator=(const NVirtualVisionFilter& other);
    virtual ~NVirtualVisionFilter();

    virtual void SetFilterData(char* data);
    virtual char* GetFilterDataAddr() { return reinterpret_cast<char*>(&data); }
    virtual int CalculateSrcInfo(qorTypes::VRect* outRect, qorTypes::TChannelMap* outMap,
                                 long* outValue, const qorTypes::VRect* rect,
                                 const qorTypes::TChannelMap* map, long value);
    virtual int CalculateDstInfo(qorTypes::VRect* outRect, qorTypes::TChannelMap* outMap,
                                 long* outValue, const qorTypes::VRect* rect,
                                 const qorTypes::TChannelMap* map, long value);
    virtual int Prepare(char*) { return 0; }
    // Renders the panel into dst; src is the photograph over the same area. Returns 0.
    virtual int Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                       qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);

    vvFilterData& Data() { return data; }

private:
    struct Run;

    // Pixels a slice of a band holds at least, when the band is rendered on several threads.
    static constexpr long kSlicePixels = 1024;

    bool _textureLayout(Run& run);
    // The sector's pixels on the rows fromY to toY (excluded).
    void _cell(Run& run, int row, int col, long fromY, long toY) const;
    void _blend(const Run& run, long x, long y, int m, const uint8_t* t) const;

    vvFilterData data;
};
