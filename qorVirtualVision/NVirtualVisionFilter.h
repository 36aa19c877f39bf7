// NVirtualVisionFilter.h (qorVirtualVision)
// Renders one panel of a model into a band of the output: every destination pixel of a
// model-grid cell is mapped back into its texture cell, sampled, shaded and blended.

#pragma once

#include "NVirtualCell.h"
#include "qorTypes.h"

#include <cmath>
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

    // The older layer's exact area average of N byte channels (CalculateDitherColor) for a
    // footprint of at most 10 x 10 pixels whose corner lies in [0, 2^31): the same weights,
    // sums and order, so the same bytes, without the calls. False, writing nothing, for other
    // footprints, which the layer itself averages; a zero total weight writes nothing.
    template <int N>
    static bool SmallAreaAverage(double x0, double y0, double x1, double y1, const uint8_t* data,
                                 int64_t rowStep, int64_t colStep, int64_t planeStep,
                                 uint8_t* out, double* weight);

private:
    struct Run;
    struct Cell;

    // Pixels a slice of a band holds at least, when the band is rendered on several threads.
    static constexpr long kSlicePixels = 1024;
    // Pixels of a row that go through the construction together.
    static constexpr int kBatch = 4;

    bool _textureLayout(Run& run);
    // The sector's pixels on the rows fromY to toY (excluded).
    static int _texel(const Run& run);
    void _cell(Run& run, int row, int col, long fromY, long toY) const;
    template <class Texel>
    void _pixels(Run& run, const Cell& cell, const Texel& texel) const;
    void _blend(const Run& run, long x, long y, int m, const uint8_t* t) const;

    vvFilterData data;
};

template <int N>
bool NVirtualVisionFilter::SmallAreaAverage(double x0, double y0, double x1, double y1,
                                            const uint8_t* data, int64_t rowStep,
                                            int64_t colStep, int64_t planeStep, uint8_t* out,
                                            double* weight)
{
    if (!(x1 > x0) || !(y1 > y0) || x1 - x0 > 10 || y1 - y0 > 10 || !(x0 >= 0) || !(y0 >= 0)
        || !(x0 < 2147483648.0) || !(y0 < 2147483648.0))
        return false;
    // fmin of the weights, which are positive numbers here.
    auto least = [](double a, double b) { return b < a ? b : a; };
    // Below 2^31 a non-negative value truncates exactly by conversion.
    const int64_t firstCol = int64_t(x0), firstRow = int64_t(y0);
    const double wTotal = x1 - x0, hTotal = y1 - y0;
    const double wEnough = wTotal - 0.0001, hEnough = hTotal - 0.0001;
    double colWeights[16];
    int cols = 0;
    double coveredX = 0.0;
    while (coveredX < wEnough) {
        if (cols == 16)
            return false;
        const double colWeight = cols == 0 ? least(wTotal, 1 - (x0 - double(firstCol)))
                                           : least(1.0, wTotal - coveredX);
        coveredX += colWeight;
        colWeights[cols++] = colWeight;
    }
    const uint8_t* first = data + firstCol * colStep;
    double sum[N] = {};
    double total = 0.0;
    double coveredY = 0.0;
    for (int64_t row = firstRow; coveredY < hEnough; ++row) {
        const double rowWeight = row == firstRow ? least(hTotal, 1 - (y0 - double(firstRow)))
                                                 : least(1.0, hTotal - coveredY);
        coveredY += rowWeight;
        const uint8_t* p = first + row * rowStep;
        for (int c = 0; c < cols; ++c, p += colStep) {
            // v * 1.0 is v: no test of the weight is needed.
            const double w = colWeights[c] * rowWeight;
            for (int k = 0; k < N; ++k)
                sum[k] += double(p[k * planeStep]) * w;
            total += w;
        }
    }
    *weight = 0.0;
    if (total <= 0.0)
        return true;
    // sum / total + 0.5 truncated. The product with the reciprocal lies within 1e-13 of the
    // quotient, so where it is more than 1e-9 from a rounding decision it truncates to the
    // same integer; elsewhere the quotient decides.
    const double reciprocal = 1 / total;
    for (int k = 0; k < N; ++k) {
        const double near = sum[k] * reciprocal + 0.5;
        if (near >= 0 && near < 1024) {
            const int64_t whole = int64_t(near);
            const double fraction = near - double(whole);
            if (fraction > 1e-9 && fraction < 1 - 1e-9) {
                out[k] = uint8_t(whole);
                continue;
            }
        }
        out[k] = uint8_t(int64_t(sum[k] / total + 0.5));
    }
    *weight = total;
    return true;
}
