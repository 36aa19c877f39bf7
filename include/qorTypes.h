// qorTypes.h (shared)
// The plain records every library passes by pointer: rectangles and points, pixel bands, the
// channel map and ink levels, and the repeat records that images carry. Stored layouts are
// fixed; the assertions below hold them.

#pragma once

#include <cstddef>
#include <cstdint>

namespace qorTypes {

// ---- Geometry -------------------------------------------------------------------------------

// Integer rectangle; right and bottom are exclusive.
struct VRect
{
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
};

// The older 16-bit rectangle, same order.
struct Rect
{
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// The older 16-bit point: vertical first.
struct Point
{
    int16_t v;
    int16_t h;
};

// Integer point: row first.
struct VPoint
{
    int32_t v;
    int32_t h;
};

// Single-precision point: row first.
struct FPoint
{
    float v;
    float h;
};

// ---- Pixel bands and channel maps -------------------------------------------------------------

struct TMaskRect;

// Plane of each channel when channel n lies in plane n.
inline constexpr int16_t kNormalPlaneMap[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
};

// One band of 8-bit pixels in caller-owned memory. Channel k of band-local row r, column c lies
// at data + r * stepRows + c * stepCols + planeMap[k] * stepPlanes.
struct TImageRect
{
    int64_t version;            // 2 for every band the system builds
    VRect bounds;               // in the coordinates of the whole image
    int16_t firstChannel;
    int16_t lastChannel;        // inclusive
    int64_t stepCols;
    int64_t stepRows;
    int64_t stepPlanes;
    int16_t planeMap[32];
    uint8_t* data;              // band-local row 0, column 0, plane 0
    TMaskRect* mask;            // optional
};

// The mask of a band: `data` addresses the mask sample of the band's top-left pixel; mask
// samples use the band's own row and column steps, one byte per pixel.
struct TMaskRect
{
    int64_t version;
    uint8_t* data;
};

// Channel description of an image, carried byte for byte as "photoshop-channel-map". The
// image's channels are the set bits of the groups, in group order and from bit 0 upward.
struct TChannelMap
{
    enum { kColor = 0, kTransparency = 1, kAlpha = 5, kGroups = 7 };

    int16_t mode;               // Photoshop mode: 1 grey, 3 RGB, 4 CMYK, 7 multichannel, 9 Lab
    uint8_t reserved0[6];
    uint64_t groups[kGroups];
    uint8_t reserved1[64];
};

// ---- Inks -------------------------------------------------------------------------------------

#pragma pack(push, 1)
// Ink levels of one coloration channel, 66 bytes, byte-aligned.
struct TRipInkLevels
{
    int16_t count;              // heads in use, 0 to 32
    uint8_t inkID[32];          // 255: no ink on the head
    uint8_t level[32];
};
#pragma pack(pop)

// ---- Repeat records -------------------------------------------------------------------------

// How a design tile repeats, with 32-bit fields. 520 bytes as stored and allocated.
struct TVRapportInfo
{
    uint8_t direction;          // non-zero: rows offset horizontally; 0: columns offset vertically
    uint8_t pad0[3];
    int32_t fractionHigh;       // offset numerator, or the offset in pixels when fractionLow is 0
    int32_t fractionLow;
    uint8_t option1;
    uint8_t option2;
    uint8_t pad1[2];
    VRect tileRect;
    int32_t count1;
    int32_t count2;
    VRect areaRect;             // its top-left corner is the origin of the repeat lattice
    int32_t offsetY;
    int32_t offsetX;
    uint8_t reserved[453];
    uint8_t pad2[3];
};

// The older repeat description with 16-bit fields, 32 bytes.
struct TRapportInfo
{
    uint8_t direction;
    uint8_t pad0;
    int16_t fractionHigh;
    int16_t fractionLow;
    uint8_t option1;
    uint8_t option2;
    Rect tileRect;
    int16_t count1;
    int16_t count2;
    Rect areaRect;
    int16_t offsetY;
    int16_t offsetX;
};

// Repeat marks, 56 bytes.
struct TRepeatInfo
{
    int32_t version;
    int16_t bounds[4];
    uint8_t color[3];           // red, green, blue
    uint8_t flag1;
    uint8_t flag2;
    uint8_t pad0[3];
    uint32_t kind;              // four-character code
    double distance1;
    double distance2;
    double percent1;
    double percent2;
};

// Automatic repeat with per-layer entries, 7448 bytes in version 48.
struct TAutoRapportInfo
{
    enum { kLayers = 128, kLayerValues = 6 };

    int32_t version;
    uint8_t flag;
    char text1[256];
    char text2[19];
    double layers[kLayers][kLayerValues];
    uint32_t layerIDs[kLayers]; // 0xFFFFFFFF marks a free slot
    uint8_t reserved[512];
};

static_assert(sizeof(VRect) == 16 && sizeof(Rect) == 8 && sizeof(Point) == 4 && sizeof(VPoint) == 8,
              "geometry");
static_assert(sizeof(FPoint) == 8, "FPoint is 8 bytes");

static_assert(sizeof(TImageRect) == 136, "TImageRect is 136 bytes");
static_assert(offsetof(TImageRect, bounds) == 8 && offsetof(TImageRect, firstChannel) == 24
              && offsetof(TImageRect, lastChannel) == 26 && offsetof(TImageRect, stepCols) == 32
              && offsetof(TImageRect, stepRows) == 40 && offsetof(TImageRect, stepPlanes) == 48
              && offsetof(TImageRect, planeMap) == 56 && offsetof(TImageRect, data) == 120
              && offsetof(TImageRect, mask) == 128,
              "TImageRect layout");

static_assert(sizeof(TChannelMap) == 128, "TChannelMap is 128 bytes");
static_assert(offsetof(TChannelMap, groups) == 8 && offsetof(TChannelMap, reserved1) == 64,
              "TChannelMap layout");

static_assert(sizeof(TRipInkLevels) == 66, "TRipInkLevels is 66 bytes");
static_assert(offsetof(TRipInkLevels, inkID) == 2 && offsetof(TRipInkLevels, level) == 34,
              "TRipInkLevels layout");

static_assert(sizeof(TVRapportInfo) == 520, "TVRapportInfo is 520 bytes");
static_assert(offsetof(TVRapportInfo, fractionHigh) == 4
              && offsetof(TVRapportInfo, fractionLow) == 8 && offsetof(TVRapportInfo, option1) == 12 && offsetof(TVRapportInfo, option2) == 13
              && offsetof(TVRapportInfo, tileRect) == 16 && offsetof(TVRapportInfo, count1) == 32
              && offsetof(TVRapportInfo, count2) == 36 && offsetof(TVRapportInfo, areaRect) == 40
              && offsetof(TVRapportInfo, offsetY) == 56 && offsetof(TVRapportInfo, offsetX) == 60
              && offsetof(TVRapportInfo, reserved) == 64 && offsetof(TVRapportInfo, pad2) == 517,
              "TVRapportInfo layout");

static_assert(sizeof(TRapportInfo) == 32, "TRapportInfo is 32 bytes");
static_assert(offsetof(TRapportInfo, fractionHigh) == 2 && offsetof(TRapportInfo, fractionLow) == 4
              && offsetof(TRapportInfo, option1) == 6 && offsetof(TRapportInfo, option2) == 7
              && offsetof(TRapportInfo, tileRect) == 8 && offsetof(TRapportInfo, count1) == 16
              && offsetof(TRapportInfo, count2) == 18 && offsetof(TRapportInfo, areaRect) == 20
              && offsetof(TRapportInfo, offsetY) == 28 && offsetof(TRapportInfo, offsetX) == 30,
              "TRapportInfo layout");

static_assert(sizeof(TRepeatInfo) == 56, "TRepeatInfo is 56 bytes");
static_assert(offsetof(TRepeatInfo, bounds) == 4 && offsetof(TRepeatInfo, color) == 12
              && offsetof(TRepeatInfo, flag1) == 15 && offsetof(TRepeatInfo, flag2) == 16
              && offsetof(TRepeatInfo, kind) == 20 && offsetof(TRepeatInfo, distance1) == 24
              && offsetof(TRepeatInfo, distance2) == 32 && offsetof(TRepeatInfo, percent1) == 40
              && offsetof(TRepeatInfo, percent2) == 48,
              "TRepeatInfo layout");

static_assert(sizeof(TAutoRapportInfo) == 7448, "TAutoRapportInfo is 7448 bytes");
static_assert(offsetof(TAutoRapportInfo, flag) == 4 && offsetof(TAutoRapportInfo, text1) == 5
              && offsetof(TAutoRapportInfo, text2) == 261
              && offsetof(TAutoRapportInfo, layers) == 280
              && offsetof(TAutoRapportInfo, layerIDs) == 6424
              && offsetof(TAutoRapportInfo, reserved) == 6936,
              "TAutoRapportInfo layout");

} // namespace qorTypes

namespace qorTypes {

// Floating-point rectangle, same field order as VRect.
struct DRect
{
    double top;
    double left;
    double bottom;
    double right;
};

static_assert(sizeof(DRect) == 32 && offsetof(DRect, left) == 8 && offsetof(DRect, bottom) == 16
              && offsetof(DRect, right) == 24,
              "DRect layout");

// A colour of three 16-bit components.
struct RGBColor
{
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

static_assert(sizeof(RGBColor) == 6 && offsetof(RGBColor, green) == 2
              && offsetof(RGBColor, blue) == 4,
              "RGBColor layout");

} // namespace qorTypes

// --- ol4 ---
namespace qorTypes {

#pragma pack(push, 1)
// The ink set of a printer, 2372 bytes, byte-aligned; the first count entries are valid.
struct TRipInkColors
{
    int16_t count;              // inks in use, 0 to 32
    int16_t colorSpace;         // low byte: colour-space code of the display colours
    uint8_t id[32];
    char shortName[32][4];      // NUL-terminated, at most 3 characters
    char longName[32][64];      // NUL-terminated, at most 63 characters
    uint8_t color[32][4];       // encoded as gradient entries
    uint8_t enginePosition[32];
};

// The gradient of one coloration channel, 1504 bytes.
struct TGradient
{
    uint8_t colors[256][4];     // one colour per tone, in the holder's colour space
    uint8_t marks[256];         // 255: a stop; 0: interpolated
    uint8_t reserved[224];      // carried along unchanged
};
#pragma pack(pop)

static_assert(sizeof(TRipInkColors) == 2372, "TRipInkColors is 2372 bytes");
static_assert(offsetof(TRipInkColors, count) == 0 && offsetof(TRipInkColors, colorSpace) == 2
              && offsetof(TRipInkColors, id) == 4
              && offsetof(TRipInkColors, shortName) == 36 && offsetof(TRipInkColors, longName) == 164
              && offsetof(TRipInkColors, color) == 2212
              && offsetof(TRipInkColors, enginePosition) == 2340,
              "TRipInkColors layout");
static_assert(sizeof(TGradient) == 1504, "TGradient is 1504 bytes");
static_assert(offsetof(TGradient, colors) == 0 && offsetof(TGradient, marks) == 1024
              && offsetof(TGradient, reserved) == 1280,
              "TGradient layout");

} // namespace qorTypes
// --- end ol4 ---

// --- vv1 ---
// The parameters of one virtual-vision panel, 568 bytes, copied byte for byte into the image
// operation's parameter array.
struct vvTxtrPrms
{
    int32_t id;                 // panel index in the model
    int32_t mode;               // 0 disabled, 1 texture, 2 flat colour
    uint8_t color[4];           // flat colour, in the order of `space`
    int32_t space;              // 0 RGB, 1 HSB, 2 CMYK, 3 Lab, 4 grey, 5 HSL, 6 XYZ
    char profilePath[512];      // input profile of the colour, Mac OS Roman, zero-terminated
    double rotation;            // degrees
    double scale;
    int32_t offsetX;            // texture pixels
    int32_t offsetY;
    int32_t direction;          // repeat direction
    int32_t fractionHigh;       // repeat step; a length in texture pixels when fractionLow is 0
    int32_t fractionLow;
    int32_t repeat;             // 1 the texture repeats
};

static_assert(sizeof(vvTxtrPrms) == 568, "vvTxtrPrms is 568 bytes");
static_assert(offsetof(vvTxtrPrms, mode) == 4 && offsetof(vvTxtrPrms, color) == 8
              && offsetof(vvTxtrPrms, space) == 12 && offsetof(vvTxtrPrms, profilePath) == 16
              && offsetof(vvTxtrPrms, rotation) == 528 && offsetof(vvTxtrPrms, scale) == 536
              && offsetof(vvTxtrPrms, offsetX) == 544 && offsetof(vvTxtrPrms, offsetY) == 548
              && offsetof(vvTxtrPrms, direction) == 552
              && offsetof(vvTxtrPrms, fractionHigh) == 556
              && offsetof(vvTxtrPrms, fractionLow) == 560 && offsetof(vvTxtrPrms, repeat) == 564,
              "vvTxtrPrms layout");
// --- end vv1 ---
