// ST_RAMP_PARAMS.h (vantelCMM)
// The text, ranges and inversions of one ramp of a selection node.

#pragma once

struct ST_RAMP_PARAMS
{
    char text[2048];
    double xRange;
    double yRange;
    unsigned char invertX;
    unsigned char invertY;
};
