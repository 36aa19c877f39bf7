// QorInkLimit.cpp (qorVips)
// Limits the total ink of a CMYK, multichannel or grey pixel while one channel keeps its ink.
// Samples hold ink inverted: the format maximum is no ink, 0 full ink.

#include "QorOperations.h"

#include "QorHeader.h"

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstdint>

namespace
{

const char* const kDomain = "qor_inklimit";

struct InkLimit
{
    int64_t limit;          // in sample units
    int locked;             // a band index, or none when outside the bands
    int maximum;
};

int _fail(const char* text)
{
    vips_error(kDomain, "%s", text);
    return -1;
}

// kBands 0: the band count is read at run time.
template <class T, int kBands, class Sum>
void _limitRow(const T* in, T* out, int width, int runBands, const InkLimit& p)
{
    const int bands = kBands ? kBands : runBands;
    const Sum maximum = Sum(p.maximum), limit = Sum(p.limit);
    const bool hasLocked = p.locked >= 0 && p.locked < bands;
    for (int x = 0; x < width; ++x, in += bands, out += bands) {
        Sum total = 0;
        for (int b = 0; b < bands; ++b)
            total += maximum - in[b];
        const Sum locked = hasLocked ? maximum - in[p.locked] : 0;
        // Ink only in the locked channel cannot be scaled away: the pixel stays.
        if (total <= limit || total == locked) {
            for (int b = 0; b < bands; ++b)
                out[b] = in[b];
            continue;
        }
        double t = double(limit - locked) / double(total - locked);
        if (t < 0.0)
            t = 0.0;
        for (int b = 0; b < bands; ++b)
            out[b] = T(maximum - Sum(double(maximum - in[b]) * t));
        if (hasLocked)
            out[p.locked] = in[p.locked];
    }
}

template <class T, int kBands, class Sum = int64_t>
void _limitRegion(VipsRegion* out, VipsRegion* in, const InkLimit& p)
{
    const VipsRect& r = out->valid;
    const int bands = out->im->Bands;
    for (int y = r.top; y < r.top + r.height; ++y)
        _limitRow<T, kBands, Sum>(reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, y)),
                                  reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, y)),
                                  r.width, bands, p);
}

// The common band counts get loops the compiler can unroll; sums fit an int up to 8 bands.
template <class T>
void _limitAny(VipsRegion* out, VipsRegion* in, const InkLimit& p)
{
    switch (out->im->Bands) {
    case 1: _limitRegion<T, 1, int>(out, in, p); break;
    case 3: _limitRegion<T, 3, int>(out, in, p); break;
    case 4: _limitRegion<T, 4, int>(out, in, p); break;
    case 5: _limitRegion<T, 5, int>(out, in, p); break;
    case 6: _limitRegion<T, 6, int>(out, in, p); break;
    case 7: _limitRegion<T, 7, int>(out, in, p); break;
    case 8: _limitRegion<T, 8, int>(out, in, p); break;
    default: _limitRegion<T, 0>(out, in, p); break;
    }
}

int _generate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* p = static_cast<const InkLimit*>(b);
    if (vips_region_prepare(in, &out->valid))
        return -1;
    if (out->im->BandFmt == VIPS_FORMAT_USHORT)
        _limitAny<uint16_t>(out, in, *p);
    else
        _limitAny<uint8_t>(out, in, *p);
    return 0;
}

bool _acceptedSpace(int type)
{
    return type == VIPS_INTERPRETATION_MULTIBAND || type == VIPS_INTERPRETATION_B_W ||
        type == VIPS_INTERPRETATION_CMYK;
}

} // namespace

int qor_inklimit(VipsImage* input, VipsImage* output, int inklimit, int lockedchannel)
{
    if (input->Coding != VIPS_CODING_NONE)
        return _fail("unknown coding type");
    const int bits = qor_bits(input);
    if (bits != 8 && bits != 16)
        return _fail("depth not supported");
    if (!_acceptedSpace(input->Type))
        return _fail("input space is not supported");
    if (input->BandFmt != VIPS_FORMAT_UCHAR && input->BandFmt != VIPS_FORMAT_USHORT)
        return _fail("qor_inklimit: unsupported input format");

    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    auto* p = static_cast<InkLimit*>(vips_malloc(VIPS_OBJECT(output), sizeof(InkLimit)));
    if (!p)
        return -1;
    p->maximum = input->BandFmt == VIPS_FORMAT_USHORT ? 65535 : 255;
    // Past the most ink a pixel can hold (or below none) every limit acts the same; the bound
    // keeps the per-pixel sums in an int.
    const int64_t most = int64_t(input->Bands) * p->maximum;
    p->limit = std::clamp(int64_t(inklimit) * p->maximum / 100, int64_t(-1), most);
    p->locked = lockedchannel;
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_SMALLTILE, input, nullptr))
        return -1;
    return im_generate(output, vips_start_one, _generate, vips_stop_one, input, p);
}
