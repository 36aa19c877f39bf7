// qorTypes.h (shared)
// The plain records every library passes by pointer: rectangles and points, and the repeat
// records that images carry. Stored layouts are fixed; the assertions below hold them.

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

static_assert(sizeof(VRect) == 16 && sizeof(Rect) == 8 && sizeof(Point) == 4, "geometry");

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
