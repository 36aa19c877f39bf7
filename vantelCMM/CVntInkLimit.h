// CVntInkLimit.h (vantelCMM)
// Limits the total ink of a pixel by a curve, reducing the channels in proportion.

#pragma once

#include "CVntClrSpace.h"
#include "CVntTransform.h"

#include <vector>

class CVntInkLimit : public CVntTransform
{
public:
    enum { kClip = 0, kKnee = 1, kSmooth = 2 };

    CVntInkLimit(const CVntClrSpace& space, int limitMethod, double limit);

    int doProcessPixel(int* pixel) override;
    void addGroup(const CVntClrSpace& group, double ratio);

private:
    struct Group
    {
        double ratio;
        int count;
        int ids[kVntPixelChannels];
    };

    CVntClrSpace space;
    int nIds;
    int ids[kVntPixelChannels];
    int limitMethod;
    double limit;
    double ratio[kVntPixelChannels];
    std::vector<int> table;
    std::vector<Group> groups;
};
