// NVirtualCell.h (qorVirtualVision)
// The perspective construction over one grid sector shared by the point mapping and the
// renderer: edges, vanishing points, and where a point lies across the sector.

#pragma once

#include "NLine.h"
#include "NSegment.h"

// Corners in line geometry (x horizontal, y vertical): A top-left, B top-right, C bottom-right,
// D bottom-left.
class NVirtualCell
{
public:
    struct Corner { double x; double y; };

    void Set(Corner a, Corner b, Corner c, Corner d);
    // Distances from the left edge of the points half a pixel before and after (x, y) along
    // the horizontal-ish line, with the chord length; the same from the top edge along the
    // vertical-ish line. False when a chord has no length.
    bool Across(double x, double y, double* uMinus, double* uPlus, double* lengthH,
                double* vMinus, double* vPlus, double* lengthV);

    NSegment left;
    NSegment right;
    NSegment top;
    NSegment bottom;
    bool leftRightParallel = true;
    bool topBottomParallel = true;
    Corner leftRight{0, 0};
    Corner topBottom{0, 0};

    // A line as the geometry library keeps it (A x + B y + C = 0, slope and intercept), held
    // plainly so that the per-pixel construction runs without objects.
    struct Line
    {
        double A;
        double B;
        double C;
        double slope;
        double y0;
    };

private:
    static Line _line(const NLine& line);

    Line edgeLeft{};
    Line edgeRight{};
    Line edgeTop{};
    Line edgeBottom{};
};
