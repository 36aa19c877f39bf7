// CVntCoreRampWheel.h (vantelCMM)
// The hue wheel: one HSB selection per ink of the destination that has a hue angle.

#pragma once

#include <string>
#include <vector>

class CVntClrSpace;
class CVntTransGroup;

struct ST_BASE_ANGLE
{
    double angle;
    int channel;
    int primary;
};

class CVntCoreRampWheel
{
public:
    struct Entry
    {
        int channel;
        double angle;
        std::string rampText;
    };

    // The kept wheel entries with their angles and ramp texts, in wheel order.
    static std::vector<Entry> Wheel(const CVntClrSpace& destination, bool fixedAngles);
    // Adds the selections to the list; returns 0.
    static int parseColorSpace(const CVntClrSpace& destination, bool fixedAngles,
                               CVntTransGroup* list);

private:
    static void _moveAngles(std::vector<ST_BASE_ANGLE>& kept, double a, double b);
};
