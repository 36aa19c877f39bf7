// QorBlank.cpp (qorVips)
// Blank white images of every kind, and the conversions among the four Lab encodings.

#include "QorOperations.h"

#include "QorHeader.h"

#include <qorCMM.h>

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

// The pixel-format codes of the colour-management module for the Lab encodings.
enum LabCode
{
    // These numbers are handed unchanged to qorCMM_ConvertLab2Lab, so they must stay equal to the
    // codes that module uses.
    kLabFloat = 25,
    kLabPS = 26,
    kLabQ = 28,
    kLabS = 29
};

// The pixel pattern of a blank. _defineWhite passes it to _whiteGenerate as the callback's client
// value.
enum WhiteFill
{
    kFillBytes,         // every byte 0xFF
    kFillLab8,          // 255, 0, 0 (and 192 when LabQ-coded)
    kFillLabS           // 32767, 0, 0
};

// What differs between the plain white functions: the depths they take and the interpretation they
// write. _white applies the rest of the rules alike to each of them.
struct BlankKind
{
    const char* name;
    const int* depths;              // accepted depths after 0 became 8, ending with -1
    // Used for each accepted depth except 16, so also for 1, 2 and 4.
    VipsInterpretation type8;
    VipsInterpretation type16;
    bool checkBands;
};

// Depths 1, 2 and 4 are accepted as requests but still produce 8-bit samples, since _white makes
// only unsigned char or unsigned short images.
const int kAnyDepth[] = {1, 2, 4, 8, 16, -1};
const int kBWDepth[] = {1, 8, 16, -1};
const int kPlainDepth[] = {8, 16, -1};

const BlankKind kWhite = {"qor_white", kAnyDepth, VIPS_INTERPRETATION_MULTIBAND,
                          VIPS_INTERPRETATION_MULTIBAND, true};
const BlankKind kWhiteBW = {"qor_white", kBWDepth, VIPS_INTERPRETATION_B_W,
                            VIPS_INTERPRETATION_GREY16, true};
const BlankKind kWhiteRgb = {"qor_white", kPlainDepth, VIPS_INTERPRETATION_RGB,
                             VIPS_INTERPRETATION_RGB16, true};
// CMYK has one interpretation for both depths; only the band format tells them apart.
const BlankKind kWhiteCmyk = {"qor_white", kPlainDepth, VIPS_INTERPRETATION_CMYK,
                              VIPS_INTERPRETATION_CMYK, true};

// libvips makes no image with a side beyond its coordinate limit.
bool _tooLarge(int x, int y)
{
    return x > VIPS_MAX_COORD || y > VIPS_MAX_COORD;
}

// Walks the list up to its negative end mark, so a list without the final -1 would be read past
// its end.
bool _accepts(const int* depths, int depth)
{
    for (; *depths >= 0; ++depths)
        if (*depths == depth)
            return true;
    return false;
}

// A resolution as stored: single precision, 0 read as 1.
double _resolution(double value)
{
    // The trip through float makes the value equal to one kept in single precision: 0.1 becomes
    // about 0.10000000149.
    return value == 0 ? 1.0 : double(float(value));
}

// Fills the area libvips asks for, one line at a time, as regions may have gaps between lines. It
// reads no input and keeps nothing between calls, so areas can be made in any order.
int _whiteGenerate(VipsRegion* out, void*, void* a, void*)
{
    const auto fill = WhiteFill(intptr_t(a));
    const VipsRect& r = out->valid;
    const int bands = out->im->Bands;
    for (int y = 0; y < r.height; ++y) {
        VipsPel* row = VIPS_REGION_ADDR(out, r.left, r.top + y);
        switch (fill) {
        case kFillBytes:
            // Setting bytes serves both depths, as two 0xFF bytes make the 16-bit maximum, 65535.
            std::memset(row, 0xFF, VIPS_REGION_SIZEOF_LINE(out));
            break;
        case kFillLab8:
            for (int x = 0; x < r.width; ++x, row += bands) {
                row[0] = 255;
                row[1] = 0;
                row[2] = 0;
                // Four bands mean LabQ, whose last byte carries the low bits of the other three.
                // 192 is binary 11000000, the two low bits of L, so L is 255 * 4 + 3 = 1023, its
                // full 10-bit value.
                if (bands == 4)
                    row[3] = 192;
            }
            break;
        case kFillLabS: {
            auto* samples = reinterpret_cast<int16_t*>(row);
            for (int x = 0; x < r.width; ++x, samples += bands) {
                // LabS scales L from 0 to 100 onto 0 to 32767, so this is L = 100 with neutral a
                // and b.
                samples[0] = 32767;
                samples[1] = 0;
                samples[2] = 0;
            }
            break;
        }
        }
    }
    return 0;
}

// Writes the header of a blank and attaches the generator. The pixels are made later, on demand,
// so the parameters must already be valid: the callers check sizes, depth and coding first.
int _defineWhite(VipsImage* out, int x, int y, int bands, VipsBandFormat format,
                 VipsCoding coding, VipsInterpretation type, double resX, double resY,
                 WhiteFill fill)
{
    // libvips' own setter refuses an empty size; a blank of width or height 0 is allowed here.
    vips_image_init_fields(out, std::max(x, 1), std::max(y, 1), std::max(bands, 1), format,
                           coding, type, _resolution(resX), _resolution(resY));
    // Puts back the real sizes after the raised ones passed above: a 0 by 50 blank goes in as 1 by
    // 50 and ends as 0 by 50.
    out->Xsize = x;
    out->Ysize = y;
    out->Bands = bands;
    out->Bbits = int(8 * vips_format_sizeof(format));
    out->Xoffset = 0;
    out->Yoffset = 0;
    // An empty blank has no pixels to make: it stays undefined for every later operation.
    if (x == 0 || y == 0 || bands == 0)
        return 0;
    // The hint has to be set before im_generate. Any tile shape will do because no pixel depends
    // on another.
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_ANY, nullptr))
        return -1;
    // The fill travels as a number inside the pointer. The generator can run after this function
    // has returned, when the address of a local variable would no longer be valid.
    return im_generate(out, nullptr, _whiteGenerate, nullptr,
                       reinterpret_cast<void*>(intptr_t(fill)), nullptr);
}

// Shared body of the four plain white functions. It checks sizes, then depth, and touches the
// image only when everything passes.
int _white(const BlankKind& kind, VipsImage* out, int x, int y, int bands, double resX,
           double resY, int depth)
{
    if (x < 0 || y < 0 || (kind.checkBands && bands < 0)) {
        im_errormsg("qor_white: bad parameter");
        return -1;
    }
    if (_tooLarge(x, y)) {
        im_errormsg("qor_white: image too large");
        return -1;
    }
    // 0 asks for the default depth. It must be replaced before the list check, as no list contains
    // 0.
    if (depth == 0)
        depth = 8;
    if (!_accepts(kind.depths, depth)) {
        im_errormsg("qor_white: incorrect depth");
        return -1;
    }
    // Picks format and interpretation together: depth 16 with kWhiteRgb gives unsigned short and
    // RGB16, depth 8 gives unsigned char and RGB.
    const bool wide = depth == 16;
    return _defineWhite(out, x, y, bands, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR,
                        VIPS_CODING_NONE, wide ? kind.type16 : kind.type8, resX, resY,
                        kFillBytes);
}

// The header of one Lab encoding.
struct LabEncoding
{
    int bands;
    VipsBandFormat format;
    VipsCoding coding;
    VipsInterpretation type;
};

// Maps a target code to the header its pixels need; the last case serves kLabS.
LabEncoding _encoding(int code)
{
    switch (code) {
    case kLabFloat:
        return {3, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LAB};
    case kLabPS:
        return {3, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, VIPS_INTERPRETATION_LAB};
    case kLabQ:
        // LabQ and LabPS share the interpretation LAB here, so readers must tell them apart by
        // coding and band count.
        return {4, VIPS_FORMAT_UCHAR, VIPS_CODING_LABQ, VIPS_INTERPRETATION_LAB};
    default:
        return {3, VIPS_FORMAT_SHORT, VIPS_CODING_NONE, VIPS_INTERPRETATION_LABS};
    }
}

// Row callback for im_wrapone. a and b carry the source and target codes as numbers, and width
// counts pixels, not samples.
void _convertRow(void* in, void* out, int width, void* a, void* b)
{
    qorCMM_ConvertLab2Lab(in, int(intptr_t(a)), out, int(intptr_t(b)), width);
}

// Shared body of the Lab conversions: it checks the input, writes the target header and lets
// im_wrapone convert row by row. Only coding, bands and format are checked, not the
// interpretation, so the caller must know that the samples really are Lab.
int _labConvert(VipsImage* in, VipsImage* out, int from, int to, const char* codingMessage,
                const char* formatMessage, VipsCoding coding, int bands, VipsBandFormat format)
{
    if (in->Coding != coding) {
        im_errormsg("%s", codingMessage);
        return -1;
    }
    if (bands && (in->Bands != bands || in->BandFmt != format)) {
        im_errormsg("%s", formatMessage);
        return -1;
    }
    // Copies size, resolution and the rest from the input first; the fields set below then replace
    // what the new encoding changes. They must be in place before im_wrapone, which lays out the
    // output rows by them.
    if (im_cp_desc(out, in))
        return -1;
    const LabEncoding encoding = _encoding(to);
    out->Bands = encoding.bands;
    out->BandFmt = encoding.format;
    out->Coding = encoding.coding;
    out->Type = encoding.type;
    out->Bbits = int(8 * vips_format_sizeof(encoding.format));
    return im_wrapone(in, out, _convertRow, reinterpret_cast<void*>(intptr_t(from)),
                      reinterpret_cast<void*>(intptr_t(to)));
}

} // namespace

int qor_white(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth)
{
    return _white(kWhite, output, x, y, bands, resX, resY, depth);
}

int qor_whiteBW(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth)
{
    return _white(kWhiteBW, output, x, y, bands, resX, resY, depth);
}

// The kind sets the interpretation but not the band count, which is taken as the caller gives it,
// so extra bands are possible.
int qor_whiteRgb(VipsImage* output, int x, int y, int bands, double resX, double resY, int depth)
{
    return _white(kWhiteRgb, output, x, y, bands, resX, resY, depth);
}

int qor_whiteCmyk(VipsImage* output, int x, int y, int bands, double resX, double resY,
                  int depth)
{
    return _white(kWhiteCmyk, output, x, y, bands, resX, resY, depth);
}

// Has its own checks instead of a BlankKind, because here the coding and the depth decide the band
// count, the format and the fill.
int qor_whiteLab(VipsImage* output, int x, int y, double resX, double resY, int coding,
                 int depth)
{
    if (x < 0 || y < 0) {
        im_errormsg("qor_whiteLab: bad parameter");
        return -1;
    }
    if (_tooLarge(x, y)) {
        im_errormsg("qor_whiteLab: image too large");
        return -1;
    }
    if (coding != VIPS_CODING_NONE && coding != VIPS_CODING_LABQ) {
        vips_error("qor_whiteLab", "unknown coding type");
        return -1;
    }
    if (depth == 0)
        depth = 8;
    // At depth 16 the result is uncoded three-band LabS, whichever of the two codings was passed.
    if (depth == 16)
        return _defineWhite(output, x, y, 3, VIPS_FORMAT_SHORT, VIPS_CODING_NONE,
                            VIPS_INTERPRETATION_LABS, resX, resY, kFillLabS);
    if (depth != 8) {
        im_errormsg("qor_white: incorrect depth");
        return -1;
    }
    // LabQ needs the fourth byte for the low bits; uncoded 8-bit Lab has three bands.
    const bool packed = coding == VIPS_CODING_LABQ;
    return _defineWhite(output, x, y, packed ? 4 : 3, VIPS_FORMAT_UCHAR, VipsCoding(coding),
                        VIPS_INTERPRETATION_LAB, resX, resY, kFillLab8);
}

// Three floats become four bytes a pixel; the result is marked with the LABQ coding, which the
// conversions from LabQ require.
int qor_Lab2LabQ(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabFloat, kLabQ, "qor_Lab2LabQ: uncoded input only",
                       "qor_Lab2LabQ: three-band float input only", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_FLOAT);
}

int qor_Lab2LabS(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabFloat, kLabS, "qor_Lab2LabS: uncoded input only",
                       "qor_Lab2LabS: three-band float input only", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_FLOAT);
}

int qor_LabS2Lab(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabS, kLabFloat, "qor_LabS2Lab: not an uncoded image",
                       "qor_LabS2Lab: not a 3-band signed short image", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_SHORT);
}

int qor_LabS2LabQ(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabS, kLabQ, "qor_LabS2LabQ: not an uncoded image",
                       "qor_LabS2LabQ: not a 3-band signed short image", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_SHORT);
}

// LabPS is Lab in three unsigned bytes without coding, as _encoding sets it.
int qor_LabS2LabPS(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabS, kLabPS, "qor_LabS2LabPS: not an uncoded image",
                       "qor_LabS2LabPS: not a 3-band signed short image", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_SHORT);
}

int qor_LabPS2LabQ(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabPS, kLabQ, "qor_LabPS2Lab: not an uncoded image",
                       "qor_LabPS2Lab: not a 3-band unsigned char image", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_UCHAR);
}

int qor_LabPS2LabS(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabPS, kLabS, "qor_LabPS2Lab: not an uncoded image",
                       "qor_LabPS2Lab: not a 3-band unsigned char image", VIPS_CODING_NONE, 3,
                       VIPS_FORMAT_UCHAR);
}

// Expects the LABQ coding as well as four unsigned char bands; an uncoded four-band image, such as
// CMYK, is refused by the coding check.
int qor_LabQ2LabPS(VipsImage* in, VipsImage* out)
{
    return _labConvert(in, out, kLabQ, kLabPS, "qor_LabQLabPS: not a LABPACK image",
                       "qor_LabQLabPS: not a 4-band unsigned char image", VIPS_CODING_LABQ, 4,
                       VIPS_FORMAT_UCHAR);
}

int qor_LabQ2LabS(VipsImage* in, VipsImage* out)
{
    // Every LabQ-coded image holds four bytes a pixel; anything else would be read past its end.
    return _labConvert(in, out, kLabQ, kLabS, "qor_LabQ2LabS: not a packed Lab image",
                       "qor_LabQ2LabS: not a packed Lab image", VIPS_CODING_LABQ, 4,
                       VIPS_FORMAT_UCHAR);
}
