// TDither.h (halftone)
// Base of every ditherer: level intervals, tone tables, measured normalisation, the 8-bit row.

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TDither
{
public:
    static constexpr int kTones = 65536;
    static constexpr int kMaxLevels = 256;

    TDither(int width, int height, int levels, bool minIsWhite, bool normalize, bool logLevels,
            const double* weights);
    virtual ~TDither();

    virtual void Start();
    virtual void End();
    virtual void SetLut(const unsigned short* table);
    virtual void Normalize();
    virtual int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
                       int stride) = 0;
    virtual int Dither(int x, int y, const unsigned char* src, unsigned char* dst, int count,
                       int stride);
    virtual const char* GetNormalizeRamp() const;

    // The tone screened for a raw 16-bit sample.
    int32_t Tone(unsigned short sample) const { return tones[sample]; }

    int Width() const { return width; }
    int Levels() const { return levels; }
    bool Started() const { return started; }
    int32_t IntervalStart(int k) const { return intervalStart[k]; }
    int32_t IntervalOf(int tone) const { return intervalOf[tone]; }
    int32_t PositionIn(int tone) const { return positionIn[tone]; }
    uint32_t Combined(int sample) const { return combined[sample]; }
    uint32_t Normalization(int tone) const { return normalization[tone]; }
    double LevelWeight(int level) const { return levelWeight[level]; }

protected:
    int _pixelCount(int count) const { return count > 0 && count < width ? count : width; }
    void _allocateIntervalTables();
    void _freeIntervalTables();
    void _fillIntervalLookups();
    void _refreshTones();

    int32_t width;
    int32_t height;
    int32_t levels;
    int32_t intervals;
    bool minIsWhite;
    bool normalize;
    bool logLevels;
    std::vector<uint32_t> combined;
    std::vector<uint32_t> userTable;
    std::vector<uint32_t> normalization;
    uint8_t fullLevel;
    std::vector<std::unique_ptr<int32_t[]>> intervalTable;
    int32_t intervalWidth[kMaxLevels] = {};
    int32_t intervalStart[kMaxLevels] = {};
    int32_t levelValueInt[kMaxLevels] = {};
    double levelPosition[kMaxLevels] = {};
    double levelValue[kMaxLevels] = {};
    double levelWeight[kMaxLevels] = {};
    std::vector<int32_t> intervalOf;
    std::vector<int32_t> positionIn;
    bool started;
    std::vector<int32_t> tones;         // normalization[combined[s]], kept by the table setters

    // The mean ink of each 8-bit grey (levelWeight times 65535, rounded) over the pixels that
    // Normalize() measures: a fixed patch at the origin, unless a screen knows a better one.
    virtual void _measure(int64_t* means);
};
