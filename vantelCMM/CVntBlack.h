// CVntBlack.h (vantelCMM)
// Black generation or addition: ramps from the created black to each ink, then darkness.

#pragma once

#include "CVntClrSpace.h"
#include "CVntTransList.h"

#include <string>

// A transform list that derives the inks of a pixel from its black through one ramp per ink. The
// constructor settles the whole setup, and the setInk overloads exchange single ramps afterwards.
class CVntRampTransform;

extern const char* const fmtBlackAdd;
extern const char* const fmtBlackGen;
extern const char* const fmtNoKv2;

class CVntBlack : public CVntTransList
{
public:
    enum { kGeneration = 0, kAddition = 1 };
    // Bits to be combined. kFlagExtraInks matters only for generation and kFlagNoK only for
    // addition, there with an end[0] of 0 or less.
    enum { kFlagBodyDark = 2, kFlagExtraInks = 4, kFlagNoK = 8 };

    CVntBlack(const CVntClrSpace& space, int method, const double* end, double start,
              double bodyLight, double bodyDark, const double* balance, const double* darkness,
              int flags);

    int doProcessPixel(int* pixel) override;

    virtual void setInk(int channelId, int method, double start, double bodyLight,
                        double bodyDark, double end, double balance);
    virtual void setInk(int channelId, const char* rampText, vntMaskMethod method,
                        double xRange, double yRange, bool invertX, bool invertY,
                        double gamma);
    virtual void setInk(CVntRampTransform* ramp);

private:
    void doInit();
    void _addRamp(int id, const std::string& text, vntMaskMethod method);
    std::string _blackAdd(double end) const;
    std::string _blackGen(double end) const;

    CVntClrSpace space;
    int method;
    int flags;
    // Indexed by channel id, as are balance and darkness, not by position in space.
    double end[kVntPixelChannels];
    double start;
    double bodyLight;
    double bodyDark;
    double balance[kVntPixelChannels];
    double darkness[kVntPixelChannels];
    // Set if any darkness is above 0; otherwise doProcessPixel skips the blend.
    bool hasDarkness;
    int privatePixel[kVntPixelChannels];
};
