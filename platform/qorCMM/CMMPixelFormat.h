// CMMPixelFormat.h (qorCMM)
// The pixel-format codes: their space, channels and encoding, reading a pixel into plain values
// of its space and writing it back, and converting plain values between spaces by formula.

#pragma once

#include <cstddef>
#include <cstdint>

namespace qorCMM {

enum class CMMSpace { Gray, RGB, CMYK, Ink, Lab, HSB, HSL, LCH, XYZ };

enum class CMMEncoding { Float, Byte, Word, LabQ, LabS };

class CMMPixelFormat
{
public:
    // The format of a code, or null for an unknown code.
    static const CMMPixelFormat* Find(int code);

    int Code() const { return code; }
    CMMSpace Space() const { return space; }
    int Channels() const { return channels; }
    size_t PixelSize() const { return pixelSize; }
    // The space a profile sees: RGB for HSB and HSL, Lab for LCH and XYZ, else the own space.
    CMMSpace Carrier() const;
    // The Little CMS type that reads or writes this format directly, or 0 when it goes through
    // a float intermediate of its carrier space.
    uint32_t NativeType() const;
    // The Little CMS float type of the carrier space.
    uint32_t CarrierFloatType() const;
    bool IsLab() const { return space == CMMSpace::Lab; }

    // One pixel into values of its own space (device 0..1, Lab L 0..100, LCH H in degrees).
    void Read(const uint8_t* pixel, double* values) const;
    // Values of its own space into one pixel; device values are clipped to 0..1.
    void Write(const double* values, uint8_t* pixel) const;

    // Converts values between spaces with the same channel count for ink spaces. False when
    // there is no formula (an ink space into another space).
    static bool Convert(CMMSpace from, int fromChannels, const double* in, CMMSpace to,
                        int toChannels, double* out);
    // The float-to-float conversions that have one formula (RGB-HSB/HSL, Lab-LCH/XYZ and the
    // reverse) in one tight loop. False when the pair is not one of them.
    static bool ConvertFloats(const CMMPixelFormat& from, const uint8_t* in,
                              const CMMPixelFormat& to, uint8_t* out, long count);
    // LabS to LabQ in integer steps, bit for bit as libvips packs it; safe in place. False when
    // the pair is another one.
    static bool PackLabS(const CMMPixelFormat& from, const uint8_t* in, const CMMPixelFormat& to,
                         uint8_t* out, long count);

    int code;
    CMMSpace space;
    int channels;
    CMMEncoding encoding;
    size_t pixelSize;
};

} // namespace qorCMM
