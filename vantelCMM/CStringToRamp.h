// CStringToRamp.h (vantelCMM)
// Draws a ramp text of move, line and Bezier commands into an integer lookup table.

#pragma once

#include <string>

class CStringToRamp
{
public:
    CStringToRamp(const char* text, double xRange, double yRange, double gamma);

    int CreateRamp(int* table, int count, int maximum);

private:
    struct Target
    {
        int* table;
        int count;
        int maximum;
    };

    bool _readNumbers(size_t& position, double* numbers, int n) const;
    double _unwrap(double x, double currentX) const;
    void _line(const Target& target, double x0, double y0, double x1, double y1) const;
    void _bezier(const Target& target, const double* p) const;
    static int _chord(double x0, double y0, double x1, double y1, void* user);

    std::string text;
    double xRange;
    double yRange;
    double gamma;
};

// Integer RGB on 0..8191 to hue, HSB saturation and brightness, HSL saturation and lightness.
void vntRGBtoHSBSL(int r, int g, int b, int* hue, int* hsbS, int* hsbB, int* hslS, int* hslL);

// The table of a transform node: 8192 entries up to 8191, then the inversions.
void vntBuildRampTable(const char* text, double xRange, double yRange, bool invertX,
                       bool invertY, double gamma, int* table);
