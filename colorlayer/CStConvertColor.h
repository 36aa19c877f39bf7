// CStConvertColor.h (qorOlderLayer)
// Every colour conversion of the older layer: static entry points that decide whether anything
// has to be done and hand the work to the installed converter; the base class converts among
// the seven colour spaces with fixed formulas and ignores profiles, intents and proofing.

#pragma once

#include "qorTypes.h"

#include <atomic>

// Colour-space codes: 0 RGB, 1 HSB, 2 CMYK (inverted bytes), 3 Lab, 4 grey, 5 HSL, 6 XYZ.
// The conversion arguments after the colour or band: source and destination space, source and
// destination profile (null or empty: the working profile), intent (-1 preference), black-point
// compensation, soft-proof profile, paper white and black ink (-1 preference), soft proof,
// gamut marking (-1 preference) and the marking colour (null: preference).
#define QOR_CONVERT_ARGS                                                                           \
    short srcSpace, short dstSpace, char *srcProfile, char *dstProfile, short intent,              \
        signed char blackPoint, char *proofProfile, signed char whitePaper, signed char blackInk,  \
        bool softProof, signed char gamutMarks, unsigned char *gamutColor

class CStConvertColor
{
public:
    // The new object becomes the installed converter.
    CStConvertColor();
    // Uninstalls itself when it is the installed converter.
    virtual ~CStConvertColor();

    // True without calling the converter when the spaces are equal, the profile names match
    // and no soft proof is asked; false without an installed converter; otherwise the hook's
    // answer.
    static bool ConvertColor(unsigned char* color, QOR_CONVERT_ARGS);
    static bool ConvertColor(unsigned short* color, QOR_CONVERT_ARGS);
    static bool ConvertColor(float* color, QOR_CONVERT_ARGS);
    static bool ConvertImage(qorTypes::TImageRect* band, QOR_CONVERT_ARGS);
    // Through the installed converter; nothing without one.
    static void ConvertColor8to16(unsigned char* in, unsigned short* out);
    static void ConvertColor16to8(unsigned short* in, unsigned char* out);
    static void ConvertColor8to32(unsigned char* in, float* out);
    static void ConvertColor32to8(float* in, unsigned char* out);

    static std::atomic<CStConvertColor*> sStConvertColor;

    // Base: the formulas on bytes; false for Lab to CMYK and grey to another space.
    virtual bool CustomConvertColor(unsigned char* color, QOR_CONVERT_ARGS);
    // Base: through the high bytes; each result byte b comes back as b x 257.
    virtual bool CustomConvertColor(unsigned short* color, QOR_CONVERT_ARGS);
    virtual bool CustomConvertColor(float* color, QOR_CONVERT_ARGS);
    // Base: nothing, false.
    virtual bool CustomConvertImage(qorTypes::TImageRect* band, QOR_CONVERT_ARGS);
    virtual void CustomConvertColor8to16(unsigned char* in, unsigned short* out);
    virtual void CustomConvertColor16to8(unsigned short* in, unsigned char* out);
    virtual void CustomConvertColor8to32(unsigned char* in, float* out);
    virtual void CustomConvertColor32to8(float* in, unsigned char* out);
};
