// CColorSamplerIF.h (qorOlderLayer)
// Renders a band of an indexed design (one tone channel per coloration item) into 8-bit RGB,
// CMYK or Lab by the items' colour tables, methods and the coloration's ink settings.

#pragma once

#include "CImageFilter.h"

#include <cstdint>

// The sampler's record, written by its caller through GetFilterDataAddr. Per-item arrays hold
// the taken items in coloration order. Tones and RGB/CMYK values: 255 paper, 0 full ink; Lab
// bytes are L, a + 128, b + 128.
struct TColorSamplerData
{
    static constexpr int kItems = 57;

    int32_t kind;                               // 2
    int16_t outputSpace;                        // 0 RGB, 2 CMYK, 3 Lab
    int32_t itemCount;                          // 0 to kItems
    const uint8_t* colorTables[kItems];         // 256 entries of 4 bytes in the output space,
                                                // the item's opacity applied
    const uint8_t* rgbTables[kItems];           // Lab output only: RGB of rgbProfileName
    char rgbProfileName[64];                    // "ProPhoto RGB" for Lab output, else empty
    int32_t sourceChannel[kItems];              // design plane; -1 none, -2 background item
    int32_t transparency[kItems];               // 255 full
    int32_t method[kItems];                     // 1 Disable, 2 Add, 3 Multiply, 4 Pigment,
                                                // 5 Corrosion, 6 Texture
    const uint8_t* itemCurves[kItems];          // 256 bytes, or null
    const uint8_t* commonCurve;                 // replaces every item curve when set
    int32_t simulationType;                     // 0 "Methods", 1 "Production"
    int32_t backPredominance;                   // 255 none
    int32_t forePredominance;                   // 255 none
    int32_t darkPredominance;
    int32_t darkMode;                           // carried only
    int32_t supportDensity;                     // 255 full
    int32_t maxInk;                             // limit of the ink sum at a pixel, 255 a full ink
    void* reserved[256];
    qorTypes::TImageRect* textureBands[kItems]; // null: no texture is drawn
    int32_t textureAlphaChannels[kItems];
    void* textureRepeats[kItems];
    int32_t texturePlacements[kItems][3];
    uint8_t reservedFlag;
};

class CColorSamplerIF : public CImageFilter
{
public:
    CColorSamplerIF();
    ~CColorSamplerIF() override;

    // Copies a whole TColorSamplerData.
    void SetFilterData(char* data) override;
    char* GetFilterDataAddr() override;
    // The source is the destination rectangle, with the destination map whose composite and
    // further-alpha groups take channels 0 to 31.
    int CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap, int* outValue,
                         const qorTypes::VRect* dstRect, const qorTypes::TChannelMap* dstMap,
                         int value) override;
    int16_t Filter(qorTypes::TImageRect* src, qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                   qorTypes::VRect* dstRect) override;
    // Not used: -1.
    virtual int16_t FilterVec(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                              qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterMMX(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                              qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    // Picks the composition by output space and simulation type: -1, with nothing written, for
    // any other space or type.
    virtual int16_t FilterByte(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                               qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);

    // The compositions: design band and rectangle into the output band and rectangle, both
    // rectangles of the same size in their band's own coordinates. Design channels at or above
    // the band's channel count are read as no channel. Return 0, or -50 with nothing written
    // for an item count outside 0 to 57.
    virtual int16_t FilterByteRGBMethodV9(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                          qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterByteRGBOverprintV9(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                             qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterByteLabMethodV9(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                          qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    // Leaves RGB of the record's RGB profile; the caller converts the band to Lab afterwards.
    virtual int16_t FilterByteLabOverprintV9(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                             qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterByteCMYKMethodV9(qorTypes::TImageRect* src, qorTypes::TImageRect* dst,
                                           qorTypes::VRect* srcRect, qorTypes::VRect* dstRect);
    virtual int16_t FilterByteCMYKOverprintV9(qorTypes::TImageRect* src,
                                              qorTypes::TImageRect* dst, qorTypes::VRect* srcRect,
                                              qorTypes::VRect* dstRect);

private:
    TColorSamplerData mData;
};
