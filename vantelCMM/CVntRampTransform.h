// CVntRampTransform.h (vantelCMM)
// Maps one channel through a ramp table and blends the result into another.

#pragma once

#include "CVntTransform.h"

#include <string>

class CVntRampTransform : public CVntTransform
{
public:
    CVntRampTransform(const char* text, double xRange, double yRange, int sourceId,
                      int destinationId, vntMaskMethod method, bool invertX, bool invertY,
                      double gamma);

    int doProcessPixel(int* pixel) override;
    int destination() const { return destinationId; }
    const int* table() const { return values; }
    const std::string& text() const { return rampText; }

private:
    std::string rampText;
    double xRange;
    double yRange;
    bool invertX;
    bool invertY;
    double gamma;
    int sourceId;
    int destinationId;
    int values[8192];
};
