// QorDepthShrink.cpp (qorVips)
// The interpretation that suits a bit depth, conversions between 8, 16 and 32 bits per sample,
// and reduction by real factors with box averaging.

#include "QorDepthShrink.h"

#include "QorHeader.h"
#include "QorOperations.h"

#include <vips/vips7compat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// Reductions by more than this avoid averaging whole regions at once on wide images.
const double kLargeFactor = 10.0;
// Combined with a horizontal factor above kLargeFactor, this width makes _shrinkUncoded pick
// single pixels instead of averaging: at a factor of 12, a line of 10000 pixels is still averaged
// and one of 10001 is not.
const int kSubsampleWidth = 10001;
// From this width on, and with a horizontal factor above 10, _boxShrink reads its input one output
// row at a time. That covers widths 4097 to 10000, because wider images at such factors have
// already gone to im_subsample.
const int kRowByRowWidth = 4097;

// Parameters of one reduction. _boxShrink fills them in before generation starts and _shrinkGen
// reads them through a const pointer, so threads working on different regions can share one
// instance.
struct ShrinkState
{
    double xs;
    double ys;
    // The window is the factor rounded up. With xs = 2.5, mw is 3 and the windows start at columns
    // 0, 2, 5 and 7, so neighbouring windows can share a column.
    int mw;
    int mh;
    bool rowByRow;
};

// Returns -1 so that a caller can report and leave in one statement. The text goes through "%s",
// which keeps a percent sign in it from being read as a format.
int _fail(const char* domain, const char* text)
{
    vips_error(domain, "%s", text);
    return -1;
}

bool _is8(int format)
{
    return format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_CHAR;
}

bool _is16(int format)
{
    return format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT;
}

// Copies in to out and stamps the depth the conversion produced.
int _finish(VipsImage* in, VipsImage* out, int bits, int type)
{
    // The copy must come first, because im_copy also writes the header of out and would replace a
    // depth or type stamped before it.
    if (im_copy(in, out))
        return -1;
    out->Bbits = bits;
    out->Type = VipsInterpretation(type);
    return 0;
}

// Picks one conversion routine from the pair of present and requested depth, then runs it. An
// input depth other than 8, 16 or 32 is refused before the choice is made.
int _labDepth(VipsImage* in, VipsImage* out, int bits, int requested)
{
    const char* domain = "qor_bpc";
    int (*convert)(VipsImage*, VipsImage*) = nullptr;
    bool copy = false;
    if (bits != 8 && bits != 16 && bits != 32)
        return _fail(domain, "Input image depth is not supported");
    switch (requested) {
    case 8:
        // When the depths already agree, copy wins and the routine chosen on the next line is not
        // called.
        copy = bits == 8;
        convert = bits == 16 ? qor_LabS2LabQ : qor_Lab2LabQ;
        break;
    case 16:
        copy = bits == 16;
        // Packed LabQ has its own unpacking routine, so the coding is tested as well as the depth;
        // 32-bit input takes qor_Lab2LabS.
        convert = bits == 8 && in->Coding == VIPS_CODING_LABQ ? qor_LabQ2LabS : qor_Lab2LabS;
        break;
    case 32:
        copy = bits == 32;
        convert = bits == 16 ? qor_LabS2Lab : qor_Lab2LabQ;
        break;
    default:
        return _fail(domain, "Output image depth is not supported");
    }
    if (copy)
        return im_copy(in, out);
    if (convert(in, out))
        return _fail(domain, "Image depth conversion error");
    return 0;
}

// Accepts an input only when band format and reported depth agree: float with 32, char types with
// 8, short types with 16.
int _to8(VipsImage* in, VipsImage* out, int bits)
{
    const char* domain = "qor_bpc";
    const int format = in->BandFmt;
    if (format == VIPS_FORMAT_FLOAT && bits == 32) {
        VipsImage* i8 = im_open_local(out, "i8", "p");
        if (!i8)
            return _fail(domain, "Create im_open_local error");
        // Float samples are taken as 0 to 1, so 1.0 becomes 255. The product is still float, which
        // is why a second image is needed to clip it to unsigned char.
        if (im_lintra(255.0, in, 0.0, i8))
            return _fail(domain, "Image im_lintra conversion error");
        VipsImage* clipped = im_open_local(out, "i8c", "p");
        if (!clipped || im_clip2fmt(i8, clipped, VIPS_FORMAT_UCHAR))
            return _fail(domain, "Image im_clip conversion error");
        return _finish(clipped, out, 8, in->Type);
    }
    if (_is8(format) && bits == 8)
        return _finish(in, out, 8, in->Type);
    if (_is16(format) && bits == 16) {
        VipsImage* i8 = im_open_local(out, "i8", "p");
        if (!i8)
            return _fail(domain, "Create im_open_local error");
        // Keeps the high byte of each sample, so 0x1234 becomes 0x12 and 65535 becomes 255,
        // without scaling or rounding.
        if (im_msb(in, i8))
            return -1;
        // The 16-bit interpretations have 8-bit partners, for example GREY16 to B_W. Where
        // qor_gettype knows no partner, the type of the input is kept.
        const int type = qor_gettype(in->Type, 8);
        return _finish(i8, out, 8, type < 0 ? in->Type : type);
    }
    return _fail(domain, "Input image depth is not supported");
}

// Finds the scale that maps the full input range to 0..65535: 65535 for float, and 257 for 8 bits
// because 255 × 257 = 65535. Samples that are already 16 bits wide are copied with their depth
// stamped.
int _to16(VipsImage* in, VipsImage* out, int bits)
{
    const char* domain = "qor_bpc";
    const int format = in->BandFmt;
    double scale = 0.0;
    if (format == VIPS_FORMAT_FLOAT && bits == 32)
        scale = 65535.0;
    else if (_is8(format) && bits == 8)
        scale = 257.0;
    else if (_is16(format) && bits == 16)
        return _finish(in, out, 16, in->Type);
    else
        return _fail(domain, "Input image depth is not supported");
    VipsImage* i16 = im_open_local(out, "i16", "p");
    VipsImage* clipped = im_open_local(out, "i16c", "p");
    if (!i16 || !clipped)
        return _fail(domain, "Create im_open_local error");
    if (im_lintra(scale, in, 0.0, i16))
        return _fail(domain, "Image im_lintra conversion error");
    if (im_clip2us(i16, clipped))
        return _fail(domain, "Image im_clip2us conversion error");
    return _finish(clipped, out, 16, in->Type);
}

int _to32(VipsImage* in, VipsImage* out, int bits)
{
    if (in->BandFmt == VIPS_FORMAT_FLOAT && bits == 32)
        return _finish(in, out, 32, in->Type);
    if ((_is8(in->BandFmt) && bits == 8) || (_is16(in->BandFmt) && bits == 16))
        return -1;
    return _fail("qor_bpc", "Input image depth is not supported");
}

// Box shrink: mean of the mw × mh window at (trunc(x × xs), trunc(y × ys)).
template <class T, class Sum>
void _shrinkRow(VipsRegion* out, VipsRegion* ir, const ShrinkState& s, int y)
{
    const VipsImage* im = out->im;
    const int bands = im->Bands;
    // The divisor is the full window area, because each window lies inside the input: the output
    // size is rounded down and the last window therefore ends at or before the input's edge.
    const int np = s.mw * s.mh;
    const VipsRect& r = out->valid;
    T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, y));
    const int iy = int(y * s.ys);
    for (int x = r.left; x < r.left + r.width; ++x) {
        const int ix = int(x * s.xs);
        for (int k = 0; k < bands; ++k) {
            Sum sum = 0;
            for (int j = 0; j < s.mh; ++j) {
                const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(ir, ix, iy + j)) + k;
                // p starts at band k and moves on by a whole pixel, so one pass sums a single
                // band. For integer formats the mean is cut off, not rounded: 1, 2, 2, 2 sums to 7
                // and gives 1.
                for (int i = 0; i < s.mw; ++i, p += bands)
                    sum += *p;
            }
            *q++ = T(sum / np);
        }
    }
}

// Pairs each sample type with a wider type for the sum. Complex formats do not get here, since
// _boxShrink refuses them.
void _shrinkRowOf(VipsRegion* out, VipsRegion* ir, const ShrinkState& s, int y)
{
    switch (out->im->BandFmt) {
    case VIPS_FORMAT_UCHAR: _shrinkRow<uint8_t, int32_t>(out, ir, s, y); break;
    case VIPS_FORMAT_CHAR: _shrinkRow<int8_t, int32_t>(out, ir, s, y); break;
    case VIPS_FORMAT_USHORT: _shrinkRow<uint16_t, int32_t>(out, ir, s, y); break;
    case VIPS_FORMAT_SHORT: _shrinkRow<int16_t, int32_t>(out, ir, s, y); break;
    case VIPS_FORMAT_UINT: _shrinkRow<uint32_t, int64_t>(out, ir, s, y); break;
    case VIPS_FORMAT_INT: _shrinkRow<int32_t, int64_t>(out, ir, s, y); break;
    case VIPS_FORMAT_FLOAT: _shrinkRow<float, double>(out, ir, s, y); break;
    case VIPS_FORMAT_DOUBLE: _shrinkRow<double, double>(out, ir, s, y); break;
    default: break;
    }
}

// The input rectangle holding the windows of output rows top .. top + height - 1.
VipsRect _inputRect(const VipsRegion* out, const ShrinkState& s, int top, int height)
{
    const VipsRect& r = out->valid;
    VipsRect in;
    in.left = int(r.left * s.xs);
    in.top = int(top * s.ys);
    // Runs from the start of the first window to the end of the last. With left 2, width 3, xs 2.5
    // and mw 3 it starts at column 5 and is 10 + 3 - 5 = 8 wide, covering columns 5 to 12.
    in.width = int((r.left + r.width - 1) * s.xs) + s.mw - in.left;
    in.height = int((top + height - 1) * s.ys) + s.mh - in.top;
    return in;
}

// Generate callback: seq is the input region made by vips_start_one and b is the ShrinkState. The
// input must be prepared before _shrinkRowOf takes addresses in it.
int _shrinkGen(VipsRegion* out, void* seq, void* a, void* b)
{
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto* s = static_cast<const ShrinkState*>(b);
    const VipsRect& r = out->valid;
    if (s->rowByRow) {
        for (int y = r.top; y < r.top + r.height; ++y) {
            // Preparing one window row at a time keeps the requested input small, at the price of
            // one prepare call per output row.
            VipsRect in = _inputRect(out, *s, y, 1);
            if (vips_region_prepare(ir, &in))
                return -1;
            _shrinkRowOf(out, ir, *s, y);
        }
        return 0;
    }
    VipsRect in = _inputRect(out, *s, r.top, r.height);
    if (vips_region_prepare(ir, &in))
        return -1;
    for (int y = r.top; y < r.top + r.height; ++y)
        _shrinkRowOf(out, ir, *s, y);
    (void)a;
    return 0;
}

int _boxShrink(VipsImage* in, VipsImage* out, double xs, double ys)
{
    const char* domain = "qor_shrink";
    if (vips_band_format_iscomplex(in->BandFmt))
        return _fail(domain, "non-complex input only");
    if (xs < 1.0 || ys < 1.0)
        return _fail(domain, "shrink factors should both be >1");
    if (vips_image_pio_input(in) || im_cp_desc(out, in))
        return -1;
    // Rounds down, so 1000 columns at a factor of 3 give 333 and the remaining column is dropped.
    out->Xsize = int(in->Xsize / xs);
    out->Ysize = int(in->Ysize / ys);
    if (out->Xsize <= 0 || out->Ysize <= 0)
        return _fail(domain, "image has shrunk to nothing");
    // Resolution falls with the pixel count, so the printed size stays about the same.
    out->Xres = in->Xres / xs;
    out->Yres = in->Yres / ys;
    // Allocated against out, so the state lives until out is closed; generation runs long after
    // this function has returned.
    auto* s = static_cast<ShrinkState*>(vips_malloc(VIPS_OBJECT(out), sizeof(ShrinkState)));
    if (!s)
        return -1;
    s->xs = xs;
    s->ys = ys;
    s->mw = int(std::ceil(xs));
    s->mh = int(std::ceil(ys));
    s->rowByRow = xs > kLargeFactor && in->Xsize >= kRowByRowWidth;
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr))
        return -1;
    return im_generate(out, vips_start_one, _shrinkGen, vips_stop_one, in, s);
}

int _shrinkUncoded(VipsImage* in, VipsImage* out, double xs, double ys)
{
    // im_subsample takes whole factors, so they are rounded up here: 10.5 becomes 11.
    if (in->Xsize >= kSubsampleWidth && xs > kLargeFactor)
        return im_subsample(in, out, int(std::ceil(xs)), int(std::ceil(ys)));
    return _boxShrink(in, out, xs, ys);
}

} // namespace

int qor_gettype(int interpretation, int bits)
{
    switch (interpretation) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        return bits == 8 ? VIPS_INTERPRETATION_B_W : bits == 16 ? VIPS_INTERPRETATION_GREY16 : -1;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
        return bits == 8 ? VIPS_INTERPRETATION_LAB : bits == 16 ? VIPS_INTERPRETATION_LABS : -1;
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
        return bits == 8 ? VIPS_INTERPRETATION_RGB : bits == 16 ? VIPS_INTERPRETATION_RGB16 : -1;
    // Not symmetric: sRGB at 16 bits becomes RGB16, but RGB16 at 8 bits becomes RGB.
    case VIPS_INTERPRETATION_sRGB:
        return bits == 8 ? VIPS_INTERPRETATION_sRGB : bits == 16 ? VIPS_INTERPRETATION_RGB16 : -1;
    // These do not depend on the depth and come back unchanged whatever bits is.
    case VIPS_INTERPRETATION_MULTIBAND:
    case VIPS_INTERPRETATION_HISTOGRAM:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_CMYK:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_FOURIER:
        return interpretation;
    default:
        return -1;
    }
}

// Lab images are separated first because they change depth through colour conversions, not by
// scaling samples.
int qor_bpc(VipsImage* input, VipsImage* output, int depth)
{
    const int bits = qor_bits(input);
    if (qor_is_lab(input->Type))
        return _labDepth(input, output, bits, depth);
    switch (depth) {
    // Requests for 1, 2 or 4 bits also produce 8-bit samples.
    case 1:
    case 2:
    case 4:
    case 8:
        return _to8(input, output, bits);
    case 16:
        return _to16(input, output, bits);
    case 32:
        return _to32(input, output, bits);
    default:
        return _fail("qor_bpc", "Output image depth is not supported");
    }
}

int qor_shrink(VipsImage* input, VipsImage* output, double factorX, double factorY)
{
    // Limiting the factor to the image size leaves at least one pixel: a factor of 50 on 20
    // columns becomes 20 and gives one column.
    const double xs = std::min(factorX, double(input->Xsize));
    const double ys = std::min(factorY, double(input->Ysize));
    if (xs == 1.0 && ys == 1.0)
        return im_copy(input, output);
    if (input->Coding == VIPS_CODING_NONE)
        return _shrinkUncoded(input, output, xs, ys);
    if (input->Coding != VIPS_CODING_LABQ)
        return _fail("qor_shrink", "unknown coding type");
    // Both intermediates belong to output and stay open as long as it does, which the delayed
    // evaluation needs.
    VipsImage* labs = im_open_local(output, "shrink-labs", "p");
    VipsImage* shrunk = im_open_local(output, "shrink-out", "p");
    if (!labs || !shrunk)
        return -1;
    // LabQ packs bits of several channels into shared bytes, so its bytes cannot be averaged. The
    // pixels are unpacked to LabS, reduced, and packed again at the end.
    if (qor_LabQ2LabS(input, labs) || _shrinkUncoded(labs, shrunk, xs, ys))
        return -1;
    return qor_LabS2LabQ(shrunk, output);
}
