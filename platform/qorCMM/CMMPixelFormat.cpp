// CMMPixelFormat.cpp (qorCMM)

#include "CMMPixelFormat.h"

#include "CMMColorMath.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorCMM {

namespace {

using E = CMMEncoding;
using S = CMMSpace;

// Codes 1 to 38; a zero code marks a code with no format.
const CMMPixelFormat kFormats[] = {
    {0, S::Gray, 0, E::Float, 0},
    {1, S::Gray, 1, E::Float, 4},   {2, S::Gray, 1, E::Byte, 1},   {3, S::Gray, 1, E::Word, 2},
    {0, S::Gray, 0, E::Float, 0},   {0, S::Gray, 0, E::Float, 0},  {0, S::Gray, 0, E::Float, 0},
    {7, S::RGB, 3, E::Float, 16},   {8, S::RGB, 3, E::Byte, 3},    {9, S::RGB, 3, E::Word, 6},
    {10, S::CMYK, 4, E::Float, 16}, {11, S::CMYK, 4, E::Byte, 4},  {12, S::CMYK, 4, E::Word, 8},
    {13, S::Ink, 5, E::Float, 20},  {14, S::Ink, 5, E::Byte, 5},   {15, S::Ink, 5, E::Word, 10},
    {16, S::Ink, 6, E::Float, 24},  {17, S::Ink, 6, E::Byte, 6},   {18, S::Ink, 6, E::Word, 12},
    {19, S::Ink, 7, E::Float, 28},  {20, S::Ink, 7, E::Byte, 7},   {21, S::Ink, 7, E::Word, 14},
    {22, S::Ink, 8, E::Float, 32},  {23, S::Ink, 8, E::Byte, 8},   {24, S::Ink, 8, E::Word, 16},
    {25, S::Lab, 3, E::Float, 12},  {26, S::Lab, 3, E::Byte, 3},   {27, S::Lab, 3, E::Word, 6},
    {28, S::Lab, 3, E::LabQ, 4},    {29, S::Lab, 3, E::LabS, 6},
    {30, S::HSB, 3, E::Float, 12},  {31, S::HSB, 3, E::Byte, 3},   {32, S::HSB, 3, E::Word, 6},
    {33, S::HSL, 3, E::Float, 12},  {34, S::HSL, 3, E::Byte, 3},   {35, S::HSL, 3, E::Word, 6},
    {36, S::LCH, 3, E::Float, 12},  {37, S::LCH, 3, E::Byte, 3},   {38, S::XYZ, 3, E::Float, 12},
};

// Decodes pixels of byte, word, float and packed Lab formats into doubles, converts those between
// colour spaces, and encodes them again. Read yields 0..1 for device channels and the usual units
// for Lab, LCH and XYZ; Convert goes through RGB, Lab or both; Write rounds and clamps into the
// target's bytes. Find hands out formats from a constant table indexed by code. ConvertFloats and
// PackLabS are shortcuts over whole runs and return false for pairs they do not cover, while
// NativeType and CarrierFloatType describe layouts to Little CMS.
double clip01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

long roundClamp(double v, long low, long high)
{
    // The cast below truncates, so half a step away from zero is added first: 2.5 gives 3 and -2.5
    // gives -3. The limits are compared in double, because casting a value that long cannot hold
    // is undefined.
    const double r = v < 0.0 ? v - 0.5 : v + 0.5;
    if (!(r > low))                 // also catches NaN
        return low;
    if (r >= high)
        return high;
    return static_cast<long>(r);
}

// Rounds halfway cases to the even neighbour (the default rounding mode), as libvips' VIPS_RINT.
long roundEvenClamp(double v, long low, long high)
{
    // 2.5 gives 2 and 3.5 gives 4, unlike roundClamp.
    const double r = std::rint(v);
    if (!(r > low))                 // also catches NaN
        return low;
    if (r >= high)
        return high;
    return static_cast<long>(r);
}

float loadFloat(const uint8_t* p, int i)
{
    float v;
    // Copied bytewise because p need not be aligned for a float.
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

void storeFloat(uint8_t* p, int i, double v)
{
    const float f = static_cast<float>(v);
    std::memcpy(p + 4 * i, &f, 4);
}

uint16_t loadWord(const uint8_t* p, int i)
{
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
}

void storeWord(uint8_t* p, int i, long v)
{
    // v must already lie in 0..65535; the cast would wrap a larger value, and the callers clamp
    // first.
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * i, &w, 2);
}

// Per-channel scale of the 8- and 16-bit forms of the spaces that are not plain 0..1.
double byteScale(CMMSpace space, int channel)
{
    // In LCH, L and chroma of 100 reach 255 by 2.55, while a hue of 360 degrees does so by 255 /
    // 360. Hue 180 is thus 127.5, stored as 128; chroma above 100 is held at 255.
    if (space == S::LCH)
        return channel == 2 ? 255.0 / 360.0 : 2.55;
    return 255.0;
}

void readLabQ(const uint8_t* p, double* lab)
{
    const int lsbs = p[3];
    const int l = (p[0] << 2) | (lsbs >> 6);
    // The high byte is signed and the three low bits add to it upwards: bytes 0xFF with low bits 7
    // give -8 + 7 = -1, which is -0.125.
    const int a = static_cast<int8_t>(p[1]) * 8 + ((lsbs >> 3) & 0x7);
    const int b = static_cast<int8_t>(p[2]) * 8 + (lsbs & 0x7);
    lab[0] = l * (100.0 / 1023.0);
    lab[1] = a * 0.125;
    lab[2] = b * 0.125;
}

// libvips' packing: L in 10 bits, a and b in 11 bits, the low bits gathered in the fourth byte.
void writeLabQ(const double* lab, uint8_t* p)
{
    const double l = 10.23 * lab[0];
    const long lv = (l > 0.0) ? roundClamp(l, 0, 1023) : 0;
    // The signed 11-bit range covers -128 to 127.875 in steps of 1/8. Unlike L, a and b round
    // halves to even.
    const long av = roundEvenClamp(8.0 * lab[1], -1024, 1023);
    const long bv = roundEvenClamp(8.0 * lab[2], -1024, 1023);
    int lsbs = static_cast<int>((lv & 0x3) << 6);
    // The low bits come from the two's complement value: -1 leaves 7 here and 0xFF in the high
    // byte, just what readLabQ puts together again.
    lsbs |= static_cast<int>((av & 0x7) << 3);
    lsbs |= static_cast<int>(bv & 0x7);
    p[0] = static_cast<uint8_t>(lv >> 2);
    p[1] = static_cast<uint8_t>((av >> 3) & 0xFF);
    p[2] = static_cast<uint8_t>((bv >> 3) & 0xFF);
    p[3] = static_cast<uint8_t>(lsbs);
}

void readLabS(const uint8_t* p, double* lab)
{
    int16_t v[3];
    std::memcpy(v, p, 6);
    // L of 100 is 32767, while a and b are in steps of 1/256.
    lab[0] = v[0] / (32767.0 / 100.0);
    lab[1] = v[1] / 256.0;
    lab[2] = v[2] / 256.0;
}

void writeLabS(const double* lab, uint8_t* p)
{
    // Clamped before narrowing to 16 bits: an a of 128 would be 32768 and is stored as 32767
    // instead of wrapping to negative.
    const int16_t v[3] = {
        static_cast<int16_t>(roundClamp(lab[0] * (32767.0 / 100.0), -32768, 32767)),
        static_cast<int16_t>(roundClamp(lab[1] * 256.0, -32768, 32767)),
        static_cast<int16_t>(roundClamp(lab[2] * 256.0, -32768, 32767)),
    };
    std::memcpy(p, v, 6);
}

// An a or b sample of LabS to 11 bits: moved 16 away from zero, then floored to 1/32.
int labSChroma(int v)
{
    // The shift floors, so the two signs do not mirror each other: 100 gives 116 >> 5 = 3, but
    // -100 gives -116 >> 5 = -4. Clamping first keeps the result within 11 bits.
    return std::clamp(v >= 0 ? v + 16 : v - 16, -32768, 32767) >> 5;
}

// One LabS pixel packed with libvips' integer rounding: L to 10 bits by (L + 16) / 32, then
// the high bytes and the gathered low bits.
void packLabS(const uint8_t* p, uint8_t* q)
{
    int16_t v[3];
    std::memcpy(v, p, 6);
    // Negative L becomes 0, and 32767 + 16 is held at 32767, which gives 1023, the most that ten
    // bits hold.
    const int l = std::clamp(v[0] + 16, 0, 32767) >> 5;
    const int a = labSChroma(v[1]), b = labSChroma(v[2]);
    q[0] = static_cast<uint8_t>(l >> 2);
    q[1] = static_cast<uint8_t>(a >> 3);
    q[2] = static_cast<uint8_t>(b >> 3);
    // a is shifted as unsigned because it can be negative; the masks then keep two bits of L and
    // three each of a and b.
    q[3] = static_cast<uint8_t>(((l << 6) & 0xC0) | ((unsigned(a) << 3) & 0x38) | (b & 0x7));
}

// The spaces whose channels run 0..1. Write clips their floats on this test, so adding a space
// here also changes its range.
bool isDevice(CMMSpace s)
{
    return s == S::Gray || s == S::RGB || s == S::CMYK || s == S::Ink || s == S::HSB
        || s == S::HSL;
}

bool isColorimetric(CMMSpace s)
{
    return s == S::Lab || s == S::LCH || s == S::XYZ;
}

void toRgb(CMMSpace from, const double* in, double* rgb)
{
    // Convert refuses Ink and sends Lab, LCH and XYZ through toLab, so the default, which leaves
    // rgb unset, is not reached from there.
    switch (from) {
    case S::Gray: rgb[0] = rgb[1] = rgb[2] = in[0]; break;
    case S::RGB: rgb[0] = in[0]; rgb[1] = in[1]; rgb[2] = in[2]; break;
    case S::CMYK: CMMColorMath::CmykToRgb(in, rgb); break;
    case S::HSB: CMMColorMath::HsbToRgb(in, rgb); break;
    case S::HSL: CMMColorMath::HslToRgb(in, rgb); break;
    default: break;
    }
}

void fromRgb(const double* rgb, CMMSpace to, double* out)
{
    switch (to) {
    case S::Gray: out[0] = CMMColorMath::RgbToGray(rgb); break;
    case S::RGB: out[0] = rgb[0]; out[1] = rgb[1]; out[2] = rgb[2]; break;
    case S::CMYK: CMMColorMath::RgbToCmyk(rgb, out); break;
    // The clipped variants match what ConvertFloatRun uses, so both ways agree on neutral pixels.
    case S::HSB: CMMColorMath::ClippedRgbToHsb(rgb, out); break;
    case S::HSL: CMMColorMath::ClippedRgbToHsl(rgb, out); break;
    default: break;
    }
}

void toLab(CMMSpace from, const double* in, double* lab)
{
    // Lab is the hub of the colorimetric spaces: LCH to XYZ is toLab followed by fromLab, so no
    // direct formula is needed.
    switch (from) {
    case S::Lab: lab[0] = in[0]; lab[1] = in[1]; lab[2] = in[2]; break;
    case S::LCH: CMMColorMath::LchToLab(in, lab); break;
    case S::XYZ: CMMColorMath::XyzToLab(in, lab); break;
    default: break;
    }
}

void fromLab(const double* lab, CMMSpace to, double* out)
{
    switch (to) {
    case S::Lab: out[0] = lab[0]; out[1] = lab[1]; out[2] = lab[2]; break;
    case S::LCH: CMMColorMath::LabToLch(lab, out); break;
    case S::XYZ: CMMColorMath::LabToXyz(lab, out); break;
    default: break;
    }
}

} // namespace

const CMMPixelFormat* CMMPixelFormat::Find(int code)
{
    // The code is also the table index, so rows must stay in place; 4, 5 and 6 are empty rows and
    // give null. The returned pointer refers to static storage and needs no release.
    if (code < 1 || code > 38 || kFormats[code].code == 0)
        return nullptr;
    return &kFormats[code];
}

CMMSpace CMMPixelFormat::Carrier() const
{
    // HSB and HSL are other coordinates of RGB, and LCH and XYZ of Lab, so a pixel in them has to
    // be converted to its carrier before Little CMS can take it.
    switch (space) {
    case S::HSB:
    case S::HSL: return S::RGB;
    case S::LCH:
    case S::XYZ: return S::Lab;
    default: return space;
    }
}

uint32_t CMMPixelFormat::NativeType() const
{
    // Zero tells the caller that there is no direct layout and the pixels must pass through Read
    // or Write. Float Lab and the two packed forms are among these.
    if (space == S::Lab) {
        switch (encoding) {
        case E::Byte: return TYPE_Lab_8;
        case E::Word: return TYPE_Lab_16;
        default: return 0;
        }
    }
    // These bytes do not hold carrier values, so handing them over directly would have them read
    // as RGB or Lab.
    if (!isDevice(space) || space == S::HSB || space == S::HSL)
        return 0;
    // The colour-space field stays "any", so a three-channel profile of another space reads
    // RGB formats. Floats go through the double intermediate: ours are 0..1 for inks too.
    const uint32_t ch = CHANNELS_SH(channels);
    switch (encoding) {
    case E::Byte: return ch | BYTES_SH(1);
    case E::Word: return ch | BYTES_SH(2);
    default: return 0;
    }
}

uint32_t CMMPixelFormat::CarrierFloatType() const
{
    const CMMSpace carrier = Carrier();
    if (carrier == S::Lab)
        return TYPE_Lab_DBL;
    const int n = carrier == S::RGB ? 3 : channels;
    // Little CMS marks doubles with a byte count of 0, as its three-bit field cannot hold 8.
    return FLOAT_SH(1) | CHANNELS_SH(n) | BYTES_SH(0);    // doubles
}

// v needs room for all channels, up to eight for the ink formats.
void CMMPixelFormat::Read(const uint8_t* p, double* v) const
{
    switch (encoding) {
    case E::Float:
        for (int i = 0; i < channels; ++i)
            v[i] = loadFloat(p, i);
        break;
    case E::Byte:
        if (space == S::Lab) {
            v[0] = p[0] * (100.0 / 255.0);
            // a and b are stored with an offset of 128, so byte 128 is neutral.
            v[1] = p[1] - 128.0;
            v[2] = p[2] - 128.0;
        } else {
            for (int i = 0; i < channels; ++i)
                v[i] = p[i] / byteScale(space, i);
        }
        break;
    case E::Word:
        if (space == S::Lab) {
            v[0] = loadWord(p, 0) * (100.0 / 65535.0);
            // 257 is 65535 / 255, so a word is a byte scale with finer steps: 32896 = 128 * 257 is
            // neutral.
            v[1] = loadWord(p, 1) / 257.0 - 128.0;
            v[2] = loadWord(p, 2) / 257.0 - 128.0;
        } else {
            // No scale per channel is needed, since the table has no word format for LCH or XYZ.
            for (int i = 0; i < channels; ++i)
                v[i] = loadWord(p, i) / 65535.0;
        }
        break;
    case E::LabQ: readLabQ(p, v); break;
    case E::LabS: readLabS(p, v); break;
    }
}

void CMMPixelFormat::Write(const double* v, uint8_t* p) const
{
    const bool device = isDevice(space);
    switch (encoding) {
    case E::Float:
        // Lab, LCH and XYZ floats keep values beyond their usual range; device values are held to
        // 0..1.
        for (int i = 0; i < channels; ++i)
            storeFloat(p, i, device ? clip01(v[i]) : v[i]);
        // This format is 16 bytes wide with three channels, so the fourth float is set rather than
        // left with old memory.
        if (code == 7)
            storeFloat(p, 3, 0.0);
        break;
    case E::Byte:
        if (space == S::Lab) {
            p[0] = static_cast<uint8_t>(roundClamp(v[0] * 2.55, 0, 255));
            p[1] = static_cast<uint8_t>(roundClamp(v[1] + 128.0, 0, 255));
            p[2] = static_cast<uint8_t>(roundClamp(v[2] + 128.0, 0, 255));
        } else {
            // roundClamp also turns NaN into 0 here, whereas the float branch above lets it
            // through.
            for (int i = 0; i < channels; ++i)
                p[i] = static_cast<uint8_t>(roundClamp(v[i] * byteScale(space, i), 0, 255));
        }
        break;
    case E::Word:
        if (space == S::Lab) {
            storeWord(p, 0, roundClamp(v[0] * 655.35, 0, 65535));
            storeWord(p, 1, roundClamp((v[1] + 128.0) * 257.0, 0, 65535));
            storeWord(p, 2, roundClamp((v[2] + 128.0) * 257.0, 0, 65535));
        } else {
            for (int i = 0; i < channels; ++i)
                storeWord(p, i, roundClamp(v[i] * 65535.0, 0, 65535));
        }
        break;
    case E::LabQ: writeLabQ(v, p); break;
    case E::LabS: writeLabS(v, p); break;
    }
}

bool CMMPixelFormat::Convert(CMMSpace from, int fromChannels, const double* in, CMMSpace to,
                             int toChannels, double* out)
{
    if (from == to) {
        // Two ink formats share one space but may differ in channel count, and no formula maps one
        // set of inks to another.
        if (fromChannels != toChannels)
            return false;
        std::memcpy(out, in, sizeof(double) * fromChannels);
        return true;
    }
    // Free inks have no colour without a profile, so a plain formula cannot serve them.
    if (from == S::Ink || to == S::Ink)
        return false;
    double rgb[3], lab[3], xyz[3];
    if (isColorimetric(from) && isColorimetric(to)) {
        toLab(from, in, lab);
        fromLab(lab, to, out);
    } else if (!isColorimetric(from) && !isColorimetric(to)) {
        toRgb(from, in, rgb);
        fromRgb(rgb, to, out);
    } else if (isColorimetric(from)) {
        // From Lab to device the path is Lab, XYZ at D50, sRGB, then the target. XyzToRgb clips,
        // so colours outside sRGB do not survive a round trip.
        toLab(from, in, lab);
        CMMColorMath::LabToXyz(lab, xyz);
        CMMColorMath::XyzToRgb(xyz, rgb);
        fromRgb(rgb, to, out);
    } else {
        // The reverse path takes the RGB as sRGB; Gray, CMYK, HSB and HSL are first brought to it
        // by their plain formulas.
        toRgb(from, in, rgb);
        CMMColorMath::RgbToXyz(rgb, xyz);
        CMMColorMath::XyzToLab(xyz, lab);
        fromLab(lab, to, out);
    }
    return true;
}

bool CMMPixelFormat::ConvertFloats(const CMMPixelFormat& from, const uint8_t* in,
                                   const CMMPixelFormat& to, uint8_t* out, long count)
{
    // The run reads and writes three floats a pixel, so other encodings and channel counts must be
    // turned away first.
    if (from.encoding != E::Float || to.encoding != E::Float || from.channels != 3
        || to.channels != 3)
        return false;
    // Clipping for device targets and the zeroed fourth float repeat what Write does, so a caller
    // can switch between the two ways. Pairs without a table row, such as equal spaces, give
    // false.
    return CMMColorMath::ConvertFloatRun(static_cast<int>(from.space), from.pixelSize,
                                         static_cast<int>(to.space), to.pixelSize,
                                         isDevice(to.space), to.code == 7, in, out, count);
}

bool CMMPixelFormat::PackLabS(const CMMPixelFormat& from, const uint8_t* in,
                              const CMMPixelFormat& to, uint8_t* out, long count)
{
    // The results can differ from Read followed by Write: an a of -100 in LabS packs to -4 here,
    // while the general way rounds -3.125 to -3.
    if (from.encoding != E::LabS || to.encoding != E::LabQ)
        return false;
    // Each pixel is read whole before its narrower result is written.
    for (long i = 0; i < count; ++i)
        packLabS(in + i * from.pixelSize, out + i * to.pixelSize);
    return true;
}

} // namespace qorCMM
