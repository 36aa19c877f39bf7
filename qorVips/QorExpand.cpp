// QorExpand.cpp (qorVips)
// Enlargement by two factors of at least 1 with nearest-neighbour sampling.

#include "QorExpand.h"

#include "QorOperations.h"

#include <vips/vips7compat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{

// Enlarges an image lazily: the entry function checks coding, factors and size, sets up the output
// header and registers a generator with libvips, which calls it for regions of the output. For
// each region the generator maps the rectangle back to source coordinates, prepares that area and
// repeats whole pixels from it. The factors reach it through a small state block owned by the
// output image.
const char* const kDomain = "im_zoom";
// The older limit on a scaled size, and libvips' own, which is lower: both hold.
const double kMaxSize = std::min(1073741823.5, double(VIPS_MAX_COORD));
const int64_t kLowest = -1247483648LL;
const int64_t kHighest = 1247483647LL;

struct ExpandState
{
    double fx;
    double fy;
};

bool _integerFormat(int format)
{
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
        return true;
    default:
        return false;
    }
}

int _expandGen(VipsRegion* out, void* seq, void*, void* b)
{
    auto* ir = static_cast<VipsRegion*>(seq);
    const auto* s = static_cast<const ExpandState*>(b);
    // Tested here and not at setup, so a float image is refused only when pixels are computed.
    if (!_integerFormat(ir->im->BandFmt)) {
        vips_error("qor_expand", "unsupported input format");
        return -1;
    }
    const VipsRect& r = out->valid;
    VipsRect in = r;
    if (!expand_UnscaleRect(&in, s->fx, s->fy) || vips_region_prepare(ir, &in))
        return -1;
    const size_t pel = VIPS_IMAGE_SIZEOF_PEL(out->im);
    // Integer error stepping: column j reads source offset floor(j * in.width / r.width), which
    // stays below in.width. With 5 output and 3 source columns the step is 0 and the rest 3,
    // giving offsets 0, 0, 1, 1, 2. Rows follow the same scheme.
    const int stepX = in.width / r.width, restX = in.width % r.width;
    const int stepY = in.height / r.height, restY = in.height % r.height;
    int sy = in.top, errY = 0;
    for (int i = 0; i < r.height; ++i) {
        VipsPel* q = VIPS_REGION_ADDR(out, r.left, r.top + i);
        const VipsPel* p = VIPS_REGION_ADDR(ir, in.left, sy);
        int errX = 0;
        for (int j = 0; j < r.width; ++j, q += pel) {
            std::memcpy(q, p, pel);
            p += stepX * pel;
            errX += restX;
            if (errX >= r.width) {
                p += pel;
                errX -= r.width;
            }
        }
        sy += stepY;
        errY += restY;
        if (errY >= r.height) {
            ++sy;
            errY -= r.height;
        }
    }
    return 0;
}

} // namespace

int64_t expand_RoundUp(double x)
{
    // Negative fractions go away from zero, so -2.5 gives -3, while -2.0 stays -2.
    return int64_t(x < 0 ? std::ceil(x - 0.99999) : std::ceil(x));
}

// Returns 1 on success, or 0 with the rectangle untouched. Edges go outwards to cover partly used
// pixels: left 3, width 4 and factor 2 give edges 1.5 and 3.5, hence left 1 and width 3.
int expand_UnscaleRect(VipsRect* rect, double fx, double fy)
{
    const double left = std::floor(rect->left / fx);
    const double top = std::floor(rect->top / fy);
    const int64_t right = expand_RoundUp((rect->left + double(rect->width)) / fx);
    const int64_t bottom = expand_RoundUp((rect->top + double(rect->height)) / fy);
    for (double bound : {left, top, double(right), double(bottom)})
        if (bound < double(kLowest) || bound > double(kHighest))
            return 0;
    rect->left = int(left);
    rect->top = int(top);
    rect->width = int(right - int64_t(left));
    rect->height = int(bottom - int64_t(top));
    return 1;
}

int qor_expand(VipsImage* input, VipsImage* output, double factorX, double factorY)
{
    if (input->Coding != VIPS_CODING_NONE && input->Coding != VIPS_CODING_LABQ) {
        vips_error(kDomain, "%s", "unknown coding type");
        return -1;
    }
    // Written so that a factor that is no number fails as well.
    if (!(factorX >= 1.0) || !(factorY >= 1.0)) {
        vips_error(kDomain, "%s", "zoom factors should be >= 1.0");
        return -1;
    }
    if (input->Xsize * factorX > kMaxSize || input->Ysize * factorY > kMaxSize) {
        vips_error(kDomain, "%s", "zoom factors too large");
        return -1;
    }
    // Comes before any generator is attached, so the integer-only rule does not apply to a plain
    // copy.
    if (factorX == 1.0 && factorY == 1.0)
        return im_copy(input, output);
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    // Replaces the size copied from the input. Fractions are dropped: 5 pixels at 1.5 become 7.
    output->Xsize = int(input->Xsize * factorX);
    output->Ysize = int(input->Ysize * factorY);
    // Generation can run after this function returns, so the factors must live as long as the
    // output, not on the stack.
    auto* state = static_cast<ExpandState*>(vips_malloc(VIPS_OBJECT(output),
                                                        sizeof(ExpandState)));
    if (!state)
        return -1;
    state->fx = factorX;
    state->fy = factorY;
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_FATSTRIP, input, nullptr))
        return -1;
    return im_generate(output, vips_start_one, _expandGen, vips_stop_one, input, state);
}
