// QorColorParams.h (qorVips)
// The parameter records of the hue-saturation and replace-colour operations: seven doubles
// each, handed to the operations as an array with its count.

#pragma once

// One hue range: the shifts, then the hue angles in degrees (-1: not set). A record whose range
// start or range end is -1 applies to every hue.
struct hslTrnsParams
{
    double hueShift;            // degrees added to the hue
    double saturationShift;     // percent added to the saturation
    double lightnessShift;      // percent by which R, G and B are scaled
    double fadeInStart;         // hue where the rising edge starts
    double rangeStart;          // hue where full strength starts
    double rangeEnd;            // hue where full strength ends
    double fadeOutEnd;          // hue where the falling edge ends
};

// One colour to move: the shifts, the selection's size in Lab units, the colour (Lab D50).
struct replaceTrnsParams
{
    double hueShift;            // degrees
    double saturationShift;     // percent
    double lightnessShift;      // percent
    double tolerance;
    double L;
    double a;
    double b;
};
