// QorComposition.cpp (qorVips)
// Composition operations: inserting images into a canvas, combining two images band by band,
// inverting a run of bands and reordering bands.

#include "QorOperations.h"

#include "QorHeader.h"

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace
{

const int kMaxPosition = 10000000;

struct InsertState
{
    VipsRect out;
    VipsRect main;
    VipsRect sub;
};

// The inputs of a many-image insert are the distinct images and masks, main first: an image
// placed several times is one input, read through one region per sequence. slots[i] is the input
// of image i, inputs[0] the main's; maskSlots[i] the input of its mask, -1 for an image painted
// whole (maskSlots is null when no image has a mask).
struct InsertManyState
{
    int n;
    VipsRect out;
    VipsRect main;
    VipsRect* subs;
    int* slots;
    int* maskSlots;
    VipsImage** inputs;
    int count;
};

// A sequence of a many-image insert: a region on each input, made when first read and let go
// once the tile is made, so that a sequence holds regions, and the buffers of the pipelines
// under them, only on the images its tile shows. The main's region stays, and so does the one
// the tile is a window onto.
struct InsertManySequence
{
    const InsertManyState* state;
    VipsRegion** regions;
    int window;
};

struct BandState
{
    int first;
    int count;
    int* order;
};

struct CalculateState
{
    int channel1;
    int channel2;
    int channelOut;
};

// Paints a region white for its image's kind; the interpretation is tested before the coding.
void _paintWhite(VipsRegion* out)
{
    const VipsImage* im = out->im;
    const VipsRect& r = out->valid;
    const size_t line = VIPS_REGION_SIZEOF_LINE(out);
    for (int y = 0; y < r.height; ++y) {
        VipsPel* row = VIPS_REGION_ADDR(out, r.left, r.top + y);
        std::memset(row, 0xFF, line);
        if (im->Type == VIPS_INTERPRETATION_LABS && im->Bands >= 3 &&
            im->BandFmt == VIPS_FORMAT_SHORT) {
            auto* samples = reinterpret_cast<int16_t*>(row);
            for (int x = 0; x < r.width; ++x, samples += im->Bands) {
                samples[0] = 32767;
                samples[1] = 0;
                samples[2] = 0;
            }
        }
        else if (im->Coding == VIPS_CODING_LABQ) {
            for (int x = 0; x < r.width; ++x, row += 4) {
                row[1] = 0;
                row[2] = 0;
                row[3] = 192;
            }
        }
    }
}

// Makes the output region a window onto the input at pos, without a copy.
int _window(VipsRegion* out, VipsRegion* in, const VipsRect& pos)
{
    VipsRect need = out->valid;
    need.left -= pos.left;
    need.top -= pos.top;
    if (vips_region_prepare(in, &need))
        return -1;
    return vips_region_region(out, in, &out->valid, need.left, need.top);
}

// Copies the part of the input at pos that the output region shows inside clip.
int _paste(VipsRegion* out, VipsRegion* in, const VipsRect& pos, const VipsRect& clip)
{
    VipsRect shown, overlap;
    vips_rect_intersectrect(&out->valid, &clip, &shown);
    vips_rect_intersectrect(&shown, &pos, &overlap);
    if (vips_rect_isempty(&overlap))
        return 0;
    VipsRect need = overlap;
    need.left -= pos.left;
    need.top -= pos.top;
    return vips_region_prepare_to(in, out, &need, overlap.left, overlap.top);
}

int _paste(VipsRegion* out, VipsRegion* in, const VipsRect& pos)
{
    return _paste(out, in, pos, out->valid);
}

// Pastes the input at pos everywhere in the region except under hole: the bands above and
// below the hole, then its left and right.
int _pasteAround(VipsRegion* out, VipsRegion* in, const VipsRect& pos, const VipsRect& hole)
{
    const VipsRect& r = out->valid;
    VipsRect inner;
    vips_rect_intersectrect(&r, &hole, &inner);
    const int rBottom = VIPS_RECT_BOTTOM(&r), iBottom = VIPS_RECT_BOTTOM(&inner);
    const VipsRect parts[4] = {
        {r.left, r.top, r.width, inner.top - r.top},
        {r.left, iBottom, r.width, rBottom - iBottom},
        {r.left, inner.top, inner.left - r.left, inner.height},
        {VIPS_RECT_RIGHT(&inner), inner.top, VIPS_RECT_RIGHT(&r) - VIPS_RECT_RIGHT(&inner),
         inner.height},
    };
    for (const VipsRect& part : parts)
        if (!vips_rect_isempty(&part) && _paste(out, in, pos, part))
            return -1;
    return 0;
}

bool _inside(const VipsRect& r, const VipsRect& outer)
{
    return vips_rect_includesrect(&outer, &r);
}

int _insertGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto** ir = static_cast<VipsRegion**>(seq);
    const auto* state = static_cast<const InsertState*>(b);
    const VipsRect& r = out->valid;
    if (_inside(r, state->sub))
        return _window(out, ir[1], state->sub);
    if (_inside(r, state->main) && !vips_rect_overlapsrect(&r, &state->sub))
        return _window(out, ir[0], state->main);
    _paintWhite(out);
    if (_paste(out, ir[0], state->main) || _paste(out, ir[1], state->sub))
        return -1;
    return 0;
}

bool _opaque(const InsertManyState* state, int i)
{
    return !state->maskSlots || state->maskSlots[i] < 0;
}

// The topmost image painted whole whose place holds the whole region, or -1: what lies under
// it never shows.
int _topmostCovering(const InsertManyState* state, const VipsRect& r)
{
    for (int i = state->n - 1; i >= 0; --i)
        if (_opaque(state, i) && _inside(r, state->subs[i]))
            return i;
    return -1;
}

int _overlapping(const InsertManyState* state, const VipsRect& r)
{
    int count = 0;
    for (int i = 0; i < state->n; ++i)
        count += vips_rect_overlapsrect(&r, &state->subs[i]) ? 1 : 0;
    return count;
}

int _firstOverlapping(const InsertManyState* state, const VipsRect& r)
{
    for (int i = 0; i < state->n; ++i)
        if (vips_rect_overlapsrect(&r, &state->subs[i]))
            return i;
    return -1;
}

// Where the output grew past the main (the page's canvas), the main's pixels still show, as
// far as the main reaches from the output's corner; white beyond. Reckoned from the output's
// corner, not the region's, so that pixels never depend on how the output is cut into regions.
int _background(VipsRegion* out, VipsRegion* main, const InsertManyState* state)
{
    _paintWhite(out);
    const VipsRect fromCorner = {0, 0, state->main.width, state->main.height};
    return _paste(out, main, fromCorner);
}

void* _insertManyStart(VipsImage*, void* a, void*)
{
    const auto* state = static_cast<const InsertManyState*>(a);
    auto* sequence = g_new0(InsertManySequence, 1);
    sequence->state = state;
    sequence->regions = g_new0(VipsRegion*, size_t(state->count));
    return sequence;
}

int _insertManyStop(void* seq, void*, void*)
{
    auto* sequence = static_cast<InsertManySequence*>(seq);
    for (int k = 0; k < sequence->state->count; ++k)
        if (sequence->regions[k])
            g_object_unref(sequence->regions[k]);
    g_free(sequence->regions);
    g_free(sequence);
    return 0;
}

// The sequence's region on input k, made on first use; null when libvips cannot make it.
VipsRegion* _inputRegion(InsertManySequence* sequence, int k)
{
    VipsRegion*& region = sequence->regions[k];
    if (!region)
        region = vips_region_new(sequence->state->inputs[k]);
    return region;
}

// The image over what the region already holds, through its mask of 8 or 16 bits, rounded as
// libvips' blend rounds: (m * image + (full - m) * under + (full + 1) / 2) / full.
template <class T, class M>
void _blendRows(VipsRegion* out, VipsRegion* in, VipsRegion* mask, const VipsRect& overlap,
                const VipsRect& need)
{
    const int64_t full = std::numeric_limits<M>::max();
    const int bands = out->im->Bands;
    for (int y = 0; y < overlap.height; ++y) {
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, overlap.left, overlap.top + y));
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, need.left, need.top + y));
        const M* m = reinterpret_cast<const M*>(VIPS_REGION_ADDR(mask, need.left, need.top + y));
        for (int x = 0; x < overlap.width; ++x, q += bands, p += bands) {
            const int64_t v = m[x];
            if (v == 0)
                continue;
            for (int b = 0; b < bands; ++b)
                q[b] = v == full ? p[b]
                                 : T((v * p[b] + (full - v) * q[b] + (full + 1) / 2) / full);
        }
    }
}

int _blend(VipsRegion* out, VipsRegion* in, VipsRegion* mask, const VipsRect& pos)
{
    VipsRect overlap;
    vips_rect_intersectrect(&out->valid, &pos, &overlap);
    if (vips_rect_isempty(&overlap))
        return 0;
    VipsRect need = overlap;
    need.left -= pos.left;
    need.top -= pos.top;
    if (vips_region_prepare(in, &need) || vips_region_prepare(mask, &need))
        return -1;
    if (mask->im->BandFmt == VIPS_FORMAT_USHORT)
        _blendRows<uint16_t, uint16_t>(out, in, mask, overlap, need);
    else if (out->im->BandFmt == VIPS_FORMAT_USHORT)
        _blendRows<uint16_t, uint8_t>(out, in, mask, overlap, need);
    else
        _blendRows<uint8_t, uint8_t>(out, in, mask, overlap, need);
    return 0;
}

// Image i over the region: pasted, or blended through its mask.
int _place(VipsRegion* out, InsertManySequence* sequence, int i)
{
    const InsertManyState* state = sequence->state;
    VipsRegion* in = _inputRegion(sequence, state->slots[i]);
    if (!in)
        return -1;
    if (_opaque(state, i))
        return _paste(out, in, state->subs[i]);
    VipsRegion* mask = _inputRegion(sequence, state->maskSlots[i]);
    return mask ? _blend(out, in, mask, state->subs[i]) : -1;
}

int _insertManyPixels(VipsRegion* out, InsertManySequence* sequence)
{
    const InsertManyState* state = sequence->state;
    const VipsRect& r = out->valid;
    // The region of the main (-1) or of image i; null when it cannot be made.
    auto in = [&](int i) { return _inputRegion(sequence, i < 0 ? 0 : state->slots[i]); };
    VipsRegion* main = in(-1);
    if (!main)
        return -1;

    // Images wholly under the topmost covering one never show.
    const int covering = _topmostCovering(state, r);
    bool above = false;
    for (int i = covering + 1; i < state->n; ++i)
        above = above || vips_rect_overlapsrect(&r, &state->subs[i]);
    if (!above && covering >= 0) {
        sequence->window = state->slots[covering];
        return in(covering) ? _window(out, in(covering), state->subs[covering]) : -1;
    }
    if (!above && _inside(r, state->main))
        return _window(out, main, state->main);

    if (covering >= 0) {
        if (!in(covering) || _paste(out, in(covering), state->subs[covering]))
            return -1;
    }
    else if (_inside(r, state->main) && _overlapping(state, r) == 1 &&
             _opaque(state, _firstOverlapping(state, r))) {
        // One image lies over part of the region: the main fills only what it leaves.
        const int only = _firstOverlapping(state, r);
        return _pasteAround(out, main, state->main, state->subs[only]) || !in(only) ||
            _paste(out, in(only), state->subs[only]) ? -1 : 0;
    }
    else {
        if (!_inside(r, state->main) && _background(out, main, state))
            return -1;
        if (_paste(out, main, state->main))
            return -1;
    }
    // Only the images over the region are read: each read makes its region.
    for (int i = covering + 1; i < state->n; ++i)
        if (vips_rect_overlapsrect(&r, &state->subs[i]) && _place(out, sequence, i))
            return -1;
    return 0;
}

int _insertManyGenerate(VipsRegion* out, void* seq, void*, void*)
{
    auto* sequence = static_cast<InsertManySequence*>(seq);
    sequence->window = 0;
    const int result = _insertManyPixels(out, sequence);
    for (int k = 1; k < sequence->state->count; ++k)
        if (k != sequence->window && sequence->regions[k]) {
            g_object_unref(sequence->regions[k]);
            sequence->regions[k] = nullptr;
        }
    return result;
}

bool _differ(const VipsImage* a, const VipsImage* b)
{
    return !qor_is_defined(a) || !qor_is_defined(b) || a->BandFmt != b->BandFmt ||
        a->Bands != b->Bands || a->Coding != b->Coding;
}

bool _outOfRange(int x, int y)
{
    return x < -kMaxPosition || x > kMaxPosition || y < -kMaxPosition || y > kMaxPosition;
}

bool _codingAccepted(const VipsImage* im)
{
    return im->Coding == VIPS_CODING_NONE || im->Coding == VIPS_CODING_LABQ;
}

// The checks every insert makes of one inserted image, in the order of its messages.
int _checkInsert(const char* domain, VipsImage* main, VipsImage* sub, int x, int y)
{
    if (_differ(main, sub)) {
        vips_error(domain, "inputs differ in format");
        return -1;
    }
    if (!_codingAccepted(main)) {
        vips_error(domain, "input should be uncoded or IM_CODING_LABQ");
        return -1;
    }
    if (_outOfRange(x, y)) {
        vips_error(domain, "xy out of range");
        return -1;
    }
    return 0;
}

int _insert(const char* domain, VipsImage* main, VipsImage* sub, VipsImage* out, int x, int y,
            bool expand)
{
    auto* state = IM_NEW(out, InsertState);
    if (!state || _checkInsert(domain, main, sub, x, y) || im_pincheck(main) ||
        im_pincheck(sub))
        return -1;
    state->main = {0, 0, main->Xsize, main->Ysize};
    state->sub = {x, y, sub->Xsize, sub->Ysize};
    if (expand) {
        vips_rect_unionrect(&state->main, &state->sub, &state->out);
        for (VipsRect* r : {&state->main, &state->sub}) {
            r->left -= state->out.left;
            r->top -= state->out.top;
        }
        state->out.left = 0;
        state->out.top = 0;
    }
    else
        state->out = state->main;

    if (im_cp_descv(out, main, sub, nullptr))
        return -1;
    out->Xsize = state->out.width;
    out->Ysize = state->out.height;
    VipsImage** in = im_allocate_input_array(out, main, sub, nullptr);
    const VipsDemandStyle hint = expand ? VIPS_DEMAND_STYLE_THINSTRIP : VIPS_DEMAND_STYLE_FATSTRIP;
    if (!in || im_demand_hint(out, hint, main, sub, nullptr) ||
        im_generate(out, im_start_many, _insertGenerate, im_stop_many, in, state))
        return -1;
    if (expand) {
        out->Xoffset = state->main.left;
        out->Yoffset = state->main.top;
    }
    return 0;
}

int _checkInsertMany(VipsImage* main, VipsImage** images, const int* x, const int* y, int n)
{
    if (n < 0 || (n > 0 && (!images || !x || !y))) {
        vips_error("qor_insert_many", "bad number of images");
        return -1;
    }
    if (!qor_is_defined(main)) {
        vips_error("qor_insert_many", "inputs differ in format");
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (!images[i] || _differ(main, images[i])) {
            vips_error("qor_insert_many", "inputs differ in format");
            return -1;
        }
        if (_outOfRange(x[i], y[i])) {
            vips_error("qor_insert_many", "xy out of range");
            return -1;
        }
    }
    if (!_codingAccepted(main)) {
        vips_error("qor_insert_many", "input should be uncoded or IM_CODING_LABQ");
        return -1;
    }
    return 0;
}

// A mask is one band of 8 bits the size of its image, over a main of 8 or 16 bits a sample;
// over a main of 16 bits it may have 16 bits too.
int _checkMasks(VipsImage* main, VipsImage** images, VipsImage** masks, int n)
{
    const bool blendable = main->Coding == VIPS_CODING_NONE &&
        (main->BandFmt == VIPS_FORMAT_UCHAR || main->BandFmt == VIPS_FORMAT_USHORT);
    for (int i = 0; masks && i < n; ++i) {
        const VipsImage* mask = masks[i];
        const bool depth = mask && (mask->BandFmt == VIPS_FORMAT_UCHAR ||
                                    (mask->BandFmt == VIPS_FORMAT_USHORT &&
                                     main->BandFmt == VIPS_FORMAT_USHORT));
        if (mask && (!blendable || !qor_is_defined(mask) || mask->Coding != VIPS_CODING_NONE ||
                     mask->Bands != 1 || !depth ||
                     mask->Xsize != images[i]->Xsize || mask->Ysize != images[i]->Ysize)) {
            vips_error("qor_insert_many", "bad mask");
            return -1;
        }
    }
    return 0;
}

// The places of the main and of every image in the output, whose origin is then (0, 0).
void _placeAll(InsertManyState* state, VipsImage* main, VipsImage** images, const int* x,
               const int* y)
{
    VipsRect* subs = state->subs;
    state->main = {0, 0, main->Xsize, main->Ysize};
    state->out = state->main;
    for (int i = 0; i < state->n; ++i) {
        subs[i] = {x[i], y[i], images[i]->Xsize, images[i]->Ysize};
        vips_rect_unionrect(&state->out, &subs[i], &state->out);
    }
    state->main.left -= state->out.left;
    state->main.top -= state->out.top;
    for (int i = 0; i < state->n; ++i) {
        subs[i].left -= state->out.left;
        subs[i].top -= state->out.top;
    }
    state->out.left = 0;
    state->out.top = 0;
}

// The distinct images and masks in order of first use, main first, null-terminated, kept with
// the output; slots[i] is the place of image i among them, maskSlots[i] that of its mask (-1
// for none; maskSlots is null without masks).
VipsImage** _inputArray(VipsImage* out, VipsImage* main, VipsImage** images, VipsImage** masks,
                        int n, int* slots, int* maskSlots, int* count)
{
    auto** in = IM_ARRAY(out, 2 * n + 2, VipsImage*);
    if (!in)
        return nullptr;
    in[0] = main;
    int distinct = 1;
    std::unordered_map<VipsImage*, int> seen{{main, 0}};
    auto slotOf = [&](VipsImage* image) {
        const auto [place, added] = seen.emplace(image, distinct);
        if (added)
            in[distinct++] = image;
        return place->second;
    };
    for (int i = 0; i < n; ++i) {
        slots[i] = slotOf(images[i]);
        if (maskSlots)
            maskSlots[i] = masks[i] ? slotOf(masks[i]) : -1;
    }
    in[distinct] = nullptr;
    *count = distinct;
    return in;
}

void* _viewStart(VipsImage*, void* a, void*)
{
    return vips_region_new(static_cast<VipsImage*>(a));
}

int _viewGenerate(VipsRegion* out, void* seq, void*, void*)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &r))
        return -1;
    return vips_region_region(out, in, &r, r.left, r.top);
}

int _viewStop(void* seq, void*, void*)
{
    g_object_unref(seq);
    return 0;
}

template <class T>
int _invertPixels(VipsRegion* out, VipsRegion* in, const BandState* state, T maxValue)
{
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &r))
        return -1;
    const int bands = out->im->Bands;
    const int64_t last = int64_t(state->first) + state->count;
    for (int y = 0; y < r.height; ++y) {
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, r.top + y));
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, r.top + y));
        for (int x = 0; x < r.width; ++x)
            for (int k = 0; k < bands; ++k, ++p, ++q)
                *q = k >= state->first && k < last ? T(maxValue - *p) : *p;
    }
    return 0;
}

int _invertGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* state = static_cast<const BandState*>(b);
    switch (out->im->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        return _invertPixels<uint8_t>(out, in, state, 255);
    default:
        return _invertPixels<uint16_t>(out, in, state, qor_bits(in->im) == 16 ? 65535 : 255);
    }
}

template <class T>
int _reorderPixels(VipsRegion* out, VipsRegion* in, const BandState* state)
{
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &r))
        return -1;
    const int bands = out->im->Bands;
    for (int y = 0; y < r.height; ++y) {
        const T* p = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in, r.left, r.top + y));
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, r.top + y));
        for (int x = 0; x < r.width; ++x, p += bands, q += bands)
            for (int l = 0; l < bands; ++l)
                q[l] = p[state->order[l]];
    }
    return 0;
}

int _bandOrderGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* state = static_cast<const BandState*>(b);
    if (vips_format_sizeof(out->im->BandFmt) == 1)
        return _reorderPixels<uint8_t>(out, in, state);
    return _reorderPixels<uint16_t>(out, in, state);
}

// The checks invert and band order make of their input.
int _checkIntegerInput(const char* domain, VipsImage* in)
{
    if (in->Coding != VIPS_CODING_NONE) {
        vips_error(domain, "not uncoded");
        return -1;
    }
    if (in->BandFmt > VIPS_FORMAT_SHORT || in->BandFmt < VIPS_FORMAT_UCHAR) {
        vips_error(domain, "format not supported");
        return -1;
    }
    const int bits = qor_bits(in);
    if (bits != 8 && bits != 16) {
        vips_error(domain, "depth not supported");
        return -1;
    }
    return 0;
}

int _oneInput(VipsImage* in, VipsImage* out, im_generate_fn generate, void* state)
{
    if (im_pincheck(in) || im_cp_desc(out, in) ||
        im_demand_hint(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr))
        return -1;
    return im_generate(out, im_start_one, generate, im_stop_one, in, state);
}

// One pixel rule of calculate: T the sample, W wide enough for the product.
template <class T, class W>
struct Blend
{
    W range;
    T multiply(W a, W b) const { return T(a * b / range); }
    T screen(W a, W b) const { return T(range - (range - a) * (range - b) / range); }
};

template <class T, class W, bool Screen>
void _calculateRows(VipsRegion* out, VipsRegion* in1, VipsRegion* in2,
                    const CalculateState* state, W range)
{
    const Blend<T, W> blend{range};
    const VipsRect& r = out->valid;
    const int bands = out->im->Bands;
    for (int y = 0; y < r.height; ++y) {
        const T* a = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in1, r.left, r.top + y));
        const T* b = reinterpret_cast<const T*>(VIPS_REGION_ADDR(in2, r.left, r.top + y));
        T* q = reinterpret_cast<T*>(VIPS_REGION_ADDR(out, r.left, r.top + y));
        for (int x = 0; x < r.width; ++x, a += bands, b += bands, q += bands) {
            if (state->channel1 < 0) {
                for (int k = 0; k < bands; ++k) {
                    const W other = Screen ? b[state->channel2] : b[k];
                    q[k] = Screen ? blend.screen(a[k], other) : blend.multiply(a[k], other);
                }
                continue;
            }
            for (int k = 0; k < bands; ++k)
                q[k] = a[k];
            const W first = a[state->channel1];
            const W second = b[state->channel2];
            q[state->channelOut] =
                Screen ? blend.screen(first, second) : blend.multiply(first, second);
        }
    }
}

template <bool Screen>
int _calculateGenerate(VipsRegion* out, void* seq, void*, void* b)
{
    auto** ir = static_cast<VipsRegion**>(seq);
    const auto* state = static_cast<const CalculateState*>(b);
    if (vips_region_prepare(ir[0], &out->valid) || vips_region_prepare(ir[1], &out->valid))
        return -1;
    switch (ir[0]->im->BandFmt) {
    case VIPS_FORMAT_UCHAR:
        _calculateRows<uint8_t, int, Screen>(out, ir[0], ir[1], state, 255);
        return 0;
    case VIPS_FORMAT_CHAR:
        _calculateRows<int8_t, int, Screen>(out, ir[0], ir[1], state, 255);
        return 0;
    case VIPS_FORMAT_USHORT:
        _calculateRows<uint16_t, int64_t, Screen>(out, ir[0], ir[1], state, 65535);
        return 0;
    case VIPS_FORMAT_SHORT:
        _calculateRows<int16_t, int64_t, Screen>(out, ir[0], ir[1], state, 65535);
        return 0;
    default:
        im_errormsg("qor_calculate: unsupported input format");
        return -1;
    }
}

// Both inputs cast to the wider band format and to a common band count.
int _alike(VipsImage* out, VipsImage* in1, VipsImage* in2, VipsImage** a, VipsImage** b)
{
    const VipsBandFormat format = VipsBandFormat(std::max(int(in1->BandFmt), int(in2->BandFmt)));
    VipsImage* t[4];
    if (im_open_local_array(out, t, 4, "qor_calculate", "p"))
        return -1;
    if (im_clip2fmt(in1, t[0], format) || im_clip2fmt(in2, t[1], format))
        return -1;
    *a = t[0];
    *b = t[1];
    const int bands = std::max(in1->Bands, in2->Bands);
    for (int i = 0; i < 2; ++i) {
        VipsImage** side = i == 0 ? a : b;
        if ((*side)->Bands == bands)
            continue;
        std::vector<VipsImage*> copies(size_t(bands), *side);
        if (im_gbandjoin(copies.data(), t[2 + i], bands))
            return -1;
        *side = t[2 + i];
    }
    return 0;
}

bool _bandInRange(int band, int bands)
{
    return band >= 0 && band < bands;
}

int _calculate(VipsImage* in1, VipsImage* in2, VipsImage* out, int channel1, int channel2,
               int channelOut, int method)
{
    if (im_pincheck(in1) || im_pincheck(in2) ||
        vips_check_bands_1orn("qor_calculate", in1, in2) ||
        vips_check_coding_known("qor_calculate", in1) ||
        vips_check_coding_same("qor_calculate", in1, in2))
        return -1;
    VipsImage* a = nullptr;
    VipsImage* b = nullptr;
    if (_alike(out, in1, in2, &a, &b) || im_cp_descv(out, a, b, nullptr))
        return -1;
    // Band numbers come from job data: each one read must name a band of the converted
    // inputs, and channel 1 is -1 (every band) or a band. Multiply over all bands reads no
    // channel 2.
    const int bands = a->Bands;
    const bool readsChannel2 = channel1 >= 0 || method == 1;
    if (channel1 < -1 || (readsChannel2 && !_bandInRange(channel2, bands)) ||
        (channel1 >= 0 && (!_bandInRange(channel1, bands) || !_bandInRange(channelOut, bands)))) {
        vips_error("qor_calculate", "bad channel");
        return -1;
    }
    if (method != 0 && method != 1) {
        vips_error("qor_calculate", "unknow method");
        return -1;
    }
    auto* state = IM_NEW(out, CalculateState);
    VipsImage** in = im_allocate_input_array(out, a, b, nullptr);
    if (!state || !in || im_demand_hint(out, VIPS_DEMAND_STYLE_SMALLTILE, a, b, nullptr))
        return -1;
    *state = {channel1 < 0 ? -1 : channel1, channel2, channelOut};
    return im_generate(out, im_start_many,
                       method == 0 ? _calculateGenerate<false> : _calculateGenerate<true>,
                       im_stop_many, in, state);
}

} // namespace

int qor_insert(VipsImage* input, VipsImage* image, VipsImage* output, int x, int y)
{
    return _insert("qor_insert", input, image, output, x, y, true);
}

int qor_insert_noexpand(VipsImage* input, VipsImage* image, VipsImage* output, int x, int y)
{
    return _insert("qor_insert_noexpand", input, image, output, x, y, false);
}

int qor_insert_many(VipsImage* input, VipsImage** image, VipsImage* output, int* x, int* y, int n)
{
    return qor_insert_many_masked(input, image, nullptr, output, x, y, n);
}

int qor_insert_many_masked(VipsImage* input, VipsImage** image, VipsImage** mask,
                           VipsImage* output, int* x, int* y, int n)
{
    if (_checkInsertMany(input, image, x, y, n) || _checkMasks(input, image, mask, n))
        return -1;
    auto* state = IM_NEW(output, InsertManyState);
    VipsRect* subs = n > 0 ? IM_ARRAY(output, n, VipsRect) : nullptr;
    int* slots = n > 0 ? IM_ARRAY(output, n, int) : nullptr;
    int* maskSlots = n > 0 && mask ? IM_ARRAY(output, n, int) : nullptr;
    if (!state || (n > 0 && (!subs || !slots || (mask && !maskSlots))))
        return -1;
    int count = 0;
    VipsImage** in = _inputArray(output, input, image, mask, n, slots, maskSlots, &count);
    if (!in)
        return -1;
    for (VipsImage** p = in; *p; ++p)
        if (im_pincheck(*p))
            return -1;

    state->n = n;
    state->subs = subs;
    state->slots = slots;
    state->maskSlots = maskSlots;
    state->inputs = in;
    state->count = count;
    _placeAll(state, input, image, x, y);

    // libvips links the output to each distinct input once, and walks those links whenever a
    // region is made: an image placed many times adds one link, not one per placement.
    if (im_cp_desc_array(output, in))
        return -1;
    output->Xsize = state->out.width;
    output->Ysize = state->out.height;
    if (im_demand_hint_array(output, VIPS_DEMAND_STYLE_SMALLTILE, in) ||
        im_generate(output, _insertManyStart, _insertManyGenerate, _insertManyStop, state,
                    nullptr))
        return -1;
    output->Xoffset = state->main.left;
    output->Yoffset = state->main.top;
    return 0;
}

int qor_view(VipsImage* input, VipsImage* output)
{
    if (im_pincheck(input) || im_cp_desc(output, input))
        return -1;
    // No link: libvips walks an image's links each time a region is made on it, so a source
    // that every placement linked to would cost with the square of its placements. The view
    // keeps the input open itself.
    if (im_demand_hint(output, input->dhint, nullptr))
        return -1;
    g_object_ref(input);
    vips_object_local(output, input);
    return im_generate(output, _viewStart, _viewGenerate, _viewStop, input, nullptr);
}

int qor_invert(VipsImage* input, VipsImage* output, int startBand, int nBands)
{
    if (_checkIntegerInput("qor_invert", input))
        return -1;
    auto* state = IM_NEW(output, BandState);
    if (!state)
        return -1;
    *state = {startBand, nBands, nullptr};
    return _oneInput(input, output, _invertGenerate, state);
}

int qor_bandorder(VipsImage* input, VipsImage* output, int* order, int bands)
{
    if (_checkIntegerInput("qor_bandorder", input))
        return -1;
    if (input->Bands > bands) {
        vips_error("qor_bandorder", "incorrect number of bands");
        return -1;
    }
    // The order comes from job data: every entry used must name an input band.
    for (int l = 0; l < input->Bands; ++l)
        if (!order || !_bandInRange(order[l], input->Bands)) {
            vips_error("qor_bandorder", "incorrect band order");
            return -1;
        }
    auto* state = IM_NEW(output, BandState);
    int* copy = IM_ARRAY(output, bands, int);
    if (!state || !copy)
        return -1;
    std::memcpy(copy, order, sizeof(int) * size_t(bands));
    *state = {0, 0, copy};
    return _oneInput(input, output, _bandOrderGenerate, state);
}

int qor_calculatechannel(VipsImage* input1, VipsImage* input2, VipsImage* output, int channel1,
                         int channel12, int channelout, int method)
{
    return _calculate(input1, input2, output, channel1, channel12, channelout, method);
}

int qor_calculateall(VipsImage* input1, VipsImage* input2, VipsImage* output, int channel1,
                     int channel12, int, int)
{
    return _calculate(input1, input2, output, -1, channel1, -1, channel12);
}
