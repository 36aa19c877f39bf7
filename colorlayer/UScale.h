// UScale.h (qorOlderLayer)
// Moves rectangles, points and numbers between document space and a scaled space, and steps a
// zoom factor along a fixed ladder.

#pragma once

#include "qorTypes.h"

#include <cstdint>

// Zoom steps below and above 1; the out ladder closes with 0.0.
inline constexpr double kScaleZoomOutMap[20] = {
    1.0,   0.6667, 0.5,   0.3333, 0.25,  0.1667, 0.125, 0.0833, 0.0625, 0.05,
    0.04,  0.03,   0.02,  0.015,  0.01,  0.007,  0.004, 0.003,  0.002,  0.0,
};
inline constexpr double kScaleZoomInMap[10] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16};

// Integer forms round to nearest with an exact half toward zero (0.499999 is added), or outward
// for the Up forms, and store only when every result lies in range: [-1247483648, 1247483647]
// for 32-bit records and numbers, [-32768, 32767] for 16-bit ones. Otherwise they return false
// and change nothing. In two-scale forms sx applies to left and right, sy to top and bottom.
class UScale
{
public:
    static bool ZoomIn(double* zoom);
    static bool ZoomOut(double* zoom);
    // Below 1 up to the nearest step, from 1 down to the nearest step.
    static bool ZoomRound(double* zoom);
    // Clamps to [0.002, 16], otherwise rounds to four decimals.
    static void ZoomAjust(double* zoom);
    static double ZoomInMax();
    static double ZoomOutMax();
    static bool IsZoomInMax(double zoom);
    static bool IsZoomOutMax(double zoom);
    static bool IsZoomIn(double zoom);
    static bool IsZoomOut(double zoom);

    static bool ScaleVRect(double s, qorTypes::VRect* r);
    static bool ScaleVRect(double sx, double sy, qorTypes::VRect* r);
    static bool ScaleRect(double s, qorTypes::Rect* r);
    static bool ScaleRect(double sx, double sy, qorTypes::Rect* r);
    static bool ScaleVPoint(double s, qorTypes::VPoint* p);
    static bool ScalePoint(double s, qorTypes::Point* p);
    static bool ScaleShort(double s, int16_t* value);
    static bool ScaleLong(double s, long* value);
    static bool ScaleLong(double s, int* value);
    static bool ScaleFloat(double s, float* value);
    static bool ScaleDouble(double s, double* value);
    static bool ScaleUpVRect(double s, qorTypes::VRect* r);
    static bool ScaleUpVRect(double sx, double sy, qorTypes::VRect* r);
    static bool ScaleUpRect(double s, qorTypes::Rect* r);
    static bool ScaleUpRect(double sx, double sy, qorTypes::Rect* r);

    static bool UnscaleVRect(double s, qorTypes::VRect* r);
    static bool UnscaleVRect(double sx, double sy, qorTypes::VRect* r);
    static bool UnscaleRect(double s, qorTypes::Rect* r);
    static bool UnscaleRect(double sx, double sy, qorTypes::Rect* r);
    static bool UnscaleVPoint(double s, qorTypes::VPoint* p);
    static bool UnscalePoint(double s, qorTypes::Point* p);
    static bool UnscaleShort(double s, int16_t* value);
    static bool UnscaleLong(double s, long* value);
    static bool UnscaleLong(double s, int* value);
    static bool UnscaleFloat(double s, float* value);
    static bool UnscaleDouble(double s, double* value);
    static bool UnscaleUpVRect(double s, qorTypes::VRect* r);
    static bool UnscaleUpVRect(double sx, double sy, qorTypes::VRect* r);
    static bool UnscaleUpRect(double s, qorTypes::Rect* r);
    static bool UnscaleUpRect(double sx, double sy, qorTypes::Rect* r);
};
