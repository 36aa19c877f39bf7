// TDitherCluster.h (halftone)
// The AM screen: clustered dots of a spot shape on a grid rotated by the screen angle.
//
// Usable screens: resolutions of 1 to 100 000 dpi, frequencies of 0.1 to 10 000 lpi and any finite
// angle (one beyond a turn prints as its remainder modulo 360); anything else is refused at
// construction.
// Thresholds give a flat tint its tone in every part of the page. The screen is drawn as a tile
// that repeats on the pixel grid: two whole-pixel vectors of at most 1024 pixels (or one cell
// where a cell is larger), each a whole number of cells (of the supercell's cells in modes 1 to
// 4), whose ruling and angle lie within 0.09 % and 0.045 degrees of the screen's. Each pixel is
// ranked among the pixels whose centres fall in its own cell, by spot value and then by a fixed
// order, so a cell of N pixels steps by 1/N and equal spot values never switch together;
// neighbouring cells take the steps in turn, so each prints within one pixel of its count and a
// few together print the tone between two counts. The tile's pixels then take their thresholds
// by that place in their cells, one step each, so a tint inks its share of the tile. Few pixels cannot print every tone: a cell of
// 2 x 2 pixels has five, 0, 1/4, ... 1, so each cell prints a tint up to 1/4 off and only a
// window of cells taking their turns prints its tone (a 64 x 64 window within about 0.03).
// Seamless screens, and tiles over kMaxTileEntries pixels (cells of over about 500 pixels a
// side), keep the thresholds below: the share of the screen's pixels whose spot value ranks
// below its own, over one repeat of the screen's pixels (cell, supercell) up to 1024 pixels a
// side, else over a 1024 x 1024 patch of the screen as drawn.
// Supercells are built up to 2^26 entries (kMaxSupercellEntries): at most 128 MB of 16-bit
// thresholds kept, and while ranking 8 bytes a measured pixel (at most 1024 x 1024) and a bit an
// entry. The cap holds the largest tile the size search can give (4 x 4096 by 4095 pixels), so
// in practice only a tile whose memory cannot be had falls back to the plain cell.

#pragma once

#include "SpotFunctions.h"
#include "TDither.h"

#include <cstdint>
#include <vector>

class TDitherCluster : public TDither
{
public:
    enum Mode : uint32_t { kNoSupercell = 0, kSeamless = 5 };

    static constexpr double kMinResolution = 1, kMaxResolution = 100000;    // dpi
    static constexpr double kMinFrequency = 0.1, kMaxFrequency = 10000;     // lpi
    static constexpr int64_t kMaxSupercellEntries = int64_t(1) << 26;
    static constexpr int64_t kMaxTileEntries = int64_t(1) << 22;
    static constexpr int kMaxTileSide = 1024;

    static bool UsableResolution(double res);
    static double BoundedAngle(double angle);

    TDitherCluster(int width, int height, double angle, double frequency, double resX,
                   double resY, double minTone, double maxTone, bool limit, int gap, int shape,
                   int mode, bool minIsWhite, bool normalize, bool hiRes);
    ~TDitherCluster() override;

    static bool AdaptarTrama(double& frequency, double& angle, double xres, double yres,
                             int length, int mode, int shape);

    void CalcularPosicio(double& x, double& y) const;

    using TDither::Dither;
    int Dither(int x, int y, const unsigned short* src, unsigned char* dst, int count,
               int stride) override;
    // 8-bit samples are screened directly, at the tone of sample * 257.
    int Dither(int x, int y, const unsigned char* src, unsigned char* dst, int count,
               int stride) override;
    const char* GetNormalizeRamp() const override;

    double Angle() const { return angle; }
    double Frequency() const { return frequency; }
    int Shape() const { return shape; }
    bool UsesSupercell() const { return useSupercell; }
    bool HasCell() const { return !cell.empty(); }
    // The repeating tile: its pixels as a brick of TileWidth() x TileHeight() entries, each row of
    // bricks shifted by TileShift() pixels; the tile's cell vectors in pixels and cells.
    bool UsesTile() const { return !tile.empty(); }
    int TileWidth() const { return tileW; }
    int TileHeight() const { return tileH; }
    int64_t TileShift() const { return tileShift; }
    // The tile's screen as printed: ruling (lpi) and angle (degrees) of its first cell vector.
    double TileFrequency() const;
    double TileAngle() const;
    int SuperX() const { return superX; }
    int SuperY() const { return superY; }
    // The pixels over which the tone is measured, from (0, 0): one repeat of the screen (the
    // tile's brick, or the image's columns where it is narrower) or a patch; 0 x 0 when the spot
    // function is used directly.
    int MeasuredWidth() const { return measureX; }
    int MeasuredHeight() const { return measureY; }
    int32_t Threshold(int64_t x, int64_t y) const;

    // The build of the cell row loop: plain, or AVX2 where both this build and the processor
    // have it (the same results). Chosen on the first row of the process; UseRowLoop replaces
    // the choice and is false for a loop this build or processor lacks.
    enum RowLoop { kPlainRowLoop, kAvx2RowLoop };
    static RowLoop RowLoopFor(bool cpuHasAvx2);
    static RowLoop UsedRowLoop();
    static bool UseRowLoop(RowLoop loop);

private:
    static void _adaptSupercell(double& frequency, double& angle, double xres, double yres,
                                int mode);
    static void _adaptSeamless(double& frequency, double& angle, double xres, double yres,
                               int length);
    static void _adaptSeamlessHexagon(double& frequency, double& angle, double xres,
                                      double yres, int length);
    void _selectSpot(double cellSize);
    void _reduced(double x, double y, double& r, double& s) const;
    size_t _cellEntry(int64_t x, int64_t y) const;
    int _ditherSupercell(int x, int y, const unsigned short* src, unsigned char* dst, int n,
                         int stride) const;
    // toneOf: the tone of each sample value; for 8-bit samples already folded (0 as -1, solid
    // tones as 65536)
    template <class Sample>
    int _ditherCell(int x, int y, const Sample* src, const int32_t* toneOf, unsigned char* dst,
                    int n, int stride) const;
    void _cellEntries(int64_t x, int64_t y, int n, uint32_t* entries) const;
    void _doInicialitzarCELL();
    bool _doInicialitzarTile(int width);
    bool _tileVector(double ex, double ey, int step, int64_t& cells, int64_t& vx,
                     int64_t& vy) const;
    void _rankTile(int64_t m, int64_t n);
    size_t _tileEntry(int64_t x, int64_t y) const;
    template <class Sample>
    int _ditherTile(int x, int y, const Sample* src, const int32_t* toneOf, unsigned char* dst,
                    int n, int stride) const;
    bool _pixelRepeat(int64_t& tileX, int64_t& tileY) const;
    bool _onOriginPosition(double x, double y, double tolerance) const;
    bool _doInicialitzarCAS(int width);
    bool _rankSupercell();
    bool _superSize(int width);
    void _measure(int64_t* means) override;

    double resX, resY;
    double effX, effY;
    int32_t gap;
    double gapRel;
    double angle;
    int32_t shape;
    SpotFunction spot;
    double frequency;
    bool useSupercell;
    uint32_t mode;
    double periodX, periodY;
    double aspect;
    std::vector<uint16_t> cell;         // threshold - 1 (65535: never inked), half the reads
    int32_t sizeX, sizeY;
    int32_t measureX, measureY;         // pixels whose thresholds are measured: a repeat or a
                                        // patch, from (0, 0); 0 without thresholds
    std::vector<uint32_t> measured;     // pixels of that area per threshold, until normalised
    double sinA, cosA;
    int32_t superX, superY;
    std::vector<uint16_t> supercell; // threshold - 1, as the cell
    std::vector<uint16_t> tile;      // threshold - 1, as the cell; a brick of tileW x tileH
    int32_t tileW, tileH;
    int64_t tileShift;   // columns a brick row moves per tileH rows down
    int64_t tileV[2][2]; // the tile's vectors in pixels, and their cells
    int64_t tileCells[2];
};
