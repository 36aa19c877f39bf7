// CColorSamplerIF.cpp (qorOlderLayer)

#include "CColorSamplerIF.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using qorTypes::TImageRect;
using qorTypes::VRect;

// One taken item as a call composes it.
struct Item
{
    int64_t offset;             // of its tone from the design pixel (not for a background item)
    const uint8_t* table;       // 256 colours of 4 bytes in the composed space
    int method;
    bool background;
    bool limited;               // methods 2 to 5 obey the maximum ink
    uint8_t fixedTone;          // a background item's tone
    // Ink amount for each design tone, 0 to 255, with curve, transparency and support density
    // already applied. composePixel turns it back into a tone (255 minus the ink), so a limited
    // item looks up its colour at the corrected tone instead of the design's.
    uint8_t ink[256];
};

// The coloration settings of a call, predominances clamped to bytes.
struct Settings
{
    int back;
    int fore;
    int dark;
    int maxInk;
};

// Design and output each advance by their own column and row steps, so the two bands may be laid
// out differently. The design's plane step is absent because each item's offset already includes
// it.
struct Walk
{
    const uint8_t* design;      // design pixel of the first row and column
    int64_t designColumn;
    int64_t designRow;
    uint8_t* out;
    int64_t outColumn;
    int64_t outRow;
    int64_t outPlane;
    int64_t rows;
    int64_t columns;
};

// A background item's tone by method; other methods lay nothing and count nothing.
uint8_t backgroundTone(int method)
{
    // Tone 0 makes a background Add, Multiply or Texture item count as full ink. Pigment and
    // Corrosion get 255 because lays defers them while nothing is laid, and finish reads their
    // table itself.
    switch (method) {
    case 2: case 3: case 6: return 0;
    default: return 255;
    }
}

int clampByte(int32_t v)
{
    return std::clamp<int32_t>(v, 0, 255);
}

// Attenuates v by the weight w; att(v, 255) is v.
inline int att(int v, int w)
{
    // The distance from white is scaled, not the value: att(100, 128) is 255 - ((155 * 128 + 255)
    // >> 8) = 177, and weight 0 gives 255. Adding 255 before the shift is what makes weight 255
    // exact.
    return 255 - (((255 - v) * w + 255) >> 8);
}

inline int floorDiv256(int v)
{
    // Rounds toward minus infinity without shifting a negative number: -1 gives -1, -256 gives -1
    // and -257 gives -2. A plain division would round negative chroma steps toward zero instead.
    return v >= 0 ? v >> 8 : -((-v + 255) >> 8);
}

// v moved toward full by m / 255 of the way, rounded half away from zero (the two-colour
// interpolation over 256 steps).
inline int toward(int v, int full, int m)
{
    const int d = v - full;
    // Adding half the divisor rounds to nearest. With v 255, full 55 and m 51 the step is (200 *
    // 51 * 2 + 255) / 510 = 40, so the result is 215. m 0 leaves v alone and m 255 lands exactly
    // on full.
    const int q = (std::abs(d) * m * 2 + 255) / 510;
    return d >= 0 ? v - q : v + q;
}

// Lab a or b laid over x.
inline int chroma(int x, int p)
{
    // The room left for p shrinks as x moves away from neutral 128, which keeps the result within
    // 0 to 255. Over x = 128 the factor is 256 and the result is p itself; for x 168 and p 148 it
    // is 168 + floor(176 * 20 / 256) = 181.
    return x + floorDiv256((256 - 2 * std::abs(x - 128)) * (p - 128));
}

inline int chromaWeighted(int x, int p, int wx, int wp)
{
    // Both offsets from neutral are scaled before they are combined. With x 168 at weight 128 and
    // p 148 at weight 255, xc is 20 and pc is 20, so the result is 128 + 20 + floor(216 * 20 /
    // 256) = 164.
    const int xc = floorDiv256((x - 128) * wx + 255);
    const int pc = floorDiv256((p - 128) * wp + 255);
    return 128 + xc + floorDiv256((256 - 2 * std::abs(xc)) * pc);
}

// Add or Multiply over a laid colour.
template <int N, bool kLab, bool kWeights>
inline void lay(int* x, const uint8_t* p, bool add, int wOld, int wNew)
{
    for (int k = 0; k < N; ++k) {
        // In Lab the method only decides how L combines; a and b go through the same chroma
        // formula for Add and Multiply.
        if (kLab && k > 0) {
            x[k] = kWeights ? chromaWeighted(x[k], p[k], wOld, wNew) : chroma(x[k], p[k]);
            continue;
        }
        const int xv = kWeights ? att(x[k], wOld) : x[k];
        const int pv = kWeights ? att(p[k], wNew) : p[k];
        // For 200 and 180, Add gives 200 + 180 - 255 = 125 and Multiply gives (36000 + 255) >> 8 =
        // 141. A value of 255 on either side returns the other one unchanged in both methods, so
        // laying over white reproduces the colour.
        x[k] = add ? std::max(0, xv + pv - 255) : (xv * pv + 255) >> 8;
    }
}

// The working state of one pixel: composed colour X, overprint colour O, whether a colour
// was laid, the deferred background item, ink sum, coverage and the previous counted tone.
template <int N, bool kLab, bool kProduction>
struct Pixel
{
    int x[N];
    int o[N];
    bool has = false;
    const Item* deferred = nullptr;
    int sum = 0;
    int cover = 0;
    int previous = 255;

    Pixel()
    {
        // The pixel starts as paper: 255 in each channel, except Lab a and b, whose neutral is
        // 128. The overprint colour starts at 255 throughout so that the first minimum takes the
        // item's value.
        for (int k = 0; k < N; ++k) {
            x[k] = kLab && k > 0 ? 128 : 255;
            o[k] = 255;
        }
    }

    // The item's method at tone a, P being its entry there.
    template <bool kWeights>
    void lays(const Item& it, int a, const uint8_t* p, int wOld, int wNew)
    {
        // A background Pigment or Corrosion item met before any colour is laid waits for finish,
        // since its effect depends on the coverage of the items after it. A later one that also
        // finds nothing laid takes its place. The pointer refers to the caller's item array, which
        // outlives the pixel.
        const bool deferrable = it.background && !has;
        switch (it.method) {
        case 2:
        case 3:
            if (a == 255)
                return;
            // The first colour is copied as it is, so neither weight touches it; the weights start
            // with the second laid colour.
            if (has)
                lay<N, kLab, kWeights>(x, p, it.method == 2, wOld, wNew);
            else
                std::copy(p, p + N, x);
            has = true;
            // The overprint colour keeps the smallest value, the most ink, seen per channel,
            // whichever of the two methods laid it.
            if (kProduction)
                for (int k = 0; k < N; ++k)
                    o[k] = std::min<int>(o[k], p[k]);
            return;
        case 4:
            if (deferrable)
                deferred = &it;
            else if (a != 255) {
                // Pigment pulls the colour toward the table's tone 0 entry by the item's ink,
                // rather than looking up the entry for its tone. The overprint colour then
                // restarts from the result, dropping the minimums gathered so far.
                for (int k = 0; k < N; ++k)
                    x[k] = toward(x[k], it.table[k], 255 - a);
                has = true;
                if (kProduction)
                    std::copy(x, x + N, o);
            }
            return;
        case 5:
            if (deferrable)
                deferred = &it;
            else if (a != 255) {
                for (int k = 0; k < N; ++k)
                    x[k] = o[k] = p[k];
                has = true;
            }
            return;
        default:
            return;
        }
    }

    void counts(int a)
    {
        const int m = 255 - a;
        // Coverages combine as overlapping areas: 102 and then 102 give 102 + 102 - 40 = 164. The
        // result stays within 0 to 255, which finish relies on when it uses cover as a table
        // index.
        cover = cover + m - cover * m / 255;
        sum += m;
        previous = a;
    }

    // The deferred background item over what the items laid.
    void finish(const Settings& s)
    {
        if (deferred && deferred->method == 4) {
            // Coverage serves as the tone, so the background shows its full colour where nothing
            // covers it (entry 0) and fades toward entry 255 as coverage grows. That entry is then
            // multiplied into the composed colour.
            const uint8_t* p = deferred->table + 4 * cover;
            const bool weighted = s.back != 255 || s.fore != 255;
            for (int k = 0; k < N; ++k) {
                if (kLab && k > 0)
                    x[k] = weighted ? chromaWeighted(x[k], p[k], s.back, s.fore)
                                    : chroma(x[k], p[k]);
                else
                    x[k] = (att(x[k], s.back) * att(p[k], s.fore) + 255) >> 8;
            }
        }
        else if (deferred && cover == 0)
            std::copy(deferred->table, deferred->table + N, x);
    }

    void write(uint8_t* out, int64_t outPlane, const Settings& s) const
    {
        for (int k = 0; k < N; ++k) {
            // darkPredominance mixes the composed and overprint colours: 0 gives x exactly and 255
            // gives o exactly. With x 200, o 100 and dark 128 the result is (25400 + 12800 + 255)
            // >> 8 = 150.
            const int v = kProduction ? (x[k] * (255 - s.dark) + o[k] * s.dark + 255) >> 8 : x[k];
            out[k * outPlane] = static_cast<uint8_t>(v);
        }
    }
};

template <int N, bool kLab, bool kProduction, bool kWeights>
inline void composePixel(const uint8_t* design, uint8_t* out, int64_t outPlane, const Item* items,
                         int count, const Settings& s)
{
    Pixel<N, kLab, kProduction> px;
    for (const Item* it = items; it != items + count; ++it) {
        int a = it->background ? it->fixedTone : design[it->offset];
        // The item gets at most the ink still free under the limit. With maxInk 300, 200 already
        // counted and 180 wanted, it gets 100 and its tone becomes 155. The outer maximum matters
        // because unlimited items also add to the sum and can push it past maxInk.
        if (it->limited)
            a = 255 - std::max(0, std::min(s.maxInk - px.sum, static_cast<int>(it->ink[a])));
        int wOld = 255, wNew = 255;
        if (kWeights) {
            // The weight on the earlier colour falls as this item's ink grows: tone 255 gives 255
            // and tone 0 gives back itself. The new colour's weight follows the previous item's
            // tone in the same way, so counts must run after lays.
            wOld = 255 - (((255 - a) * (255 - s.back) + 255) >> 8);
            wNew = 255 - (((255 - px.previous) * (255 - s.fore) + 255) >> 8);
        }
        px.template lays<kWeights>(*it, a, it->table + 4 * a, wOld, wNew);
        px.counts(a);
    }
    px.finish(s);
    px.write(out, outPlane, s);
}

// The pixel when nothing but Add and Multiply items with the identity ink lay colours, no
// predominance and no reachable ink limit: coverage and ink sum change nothing then, the
// first colour is the formula over white, and every table's entry at tone 255 is white, so
// paper tones lay nothing without a test.
template <int N, bool kLab, bool kProduction>
inline void composePlainPixel(const uint8_t* design, uint8_t* out, int64_t outPlane,
                              const Item* items, int count, const Settings& s)
{
    Pixel<N, kLab, kProduction> px;
    for (const Item* it = items; it != items + count; ++it) {
        const int a = it->background ? it->fixedTone : design[it->offset];
        const uint8_t* p = it->table + 4 * a;
        lay<N, kLab, false>(px.x, p, it->method == 2, 255, 255);
        if (kProduction)
            for (int k = 0; k < N; ++k)
                px.o[k] = std::min<int>(px.o[k], p[k]);
    }
    px.write(out, outPlane, s);
}

// The template flags fix the variant at compile time, so no mode test is repeated for each pixel.
// kWeights has no effect when kPlain is set.
template <int N, bool kLab, bool kProduction, bool kWeights, bool kPlain>
void composeRows(const Walk& w, const Item* items, int count, const Settings& s)
{
    const uint8_t* designRow = w.design;
    uint8_t* outRow = w.out;
    for (int64_t r = 0; r < w.rows; ++r) {
        const uint8_t* design = designRow;
        uint8_t* out = outRow;
        for (int64_t c = 0; c < w.columns; ++c) {
            if (kPlain)
                composePlainPixel<N, kLab, kProduction>(design, out, w.outPlane, items, count,
                                                        s);
            else
                composePixel<N, kLab, kProduction, kWeights>(design, out, w.outPlane, items,
                                                             count, s);
            design += w.designColumn;
            out += w.outColumn;
        }
        designRow += w.designRow;
        outRow += w.outRow;
    }
}

// The taken items a call composes: items without a channel, disabled items and items on a
// channel the design band does not have drop out here.
int prepareItems(const TColorSamplerData& d, const TImageRect& design, bool rgbTables,
                 Item* items)
{
    const int designChannels = design.lastChannel - design.firstChannel + 1;
    int count = 0;
    for (int i = 0; i < d.itemCount; ++i) {
        const int32_t channel = d.sourceChannel[i];
        // Only -2, the background, is accepted among negative channels. Kept items stay in
        // coloration order, which matters because each one is laid over the result of those before
        // it.
        if (channel == -1 || d.method[i] == 1 || channel < -2 || channel >= designChannels)
            continue;
        Item& it = items[count++];
        it.background = channel == -2;
        it.offset = it.background ? 0 : channel * design.stepPlanes;
        it.table = rgbTables ? d.rgbTables[i] : d.colorTables[i];
        it.method = d.method[i];
        it.limited = it.method >= 2 && it.method <= 5;
        it.fixedTone = backgroundTone(it.method);
        // Without any curve the tone is used as it is. The 64-bit c makes both products below
        // 64-bit as well. Transparency 128 and density 128 at tone 55 give (200 * 128 + 255) >> 8
        // = 100 and then (100 * 128 + 255) >> 8 = 50.
        const uint8_t* curve = d.commonCurve ? d.commonCurve : d.itemCurves[i];
        for (int j = 0; j < 256; ++j) {
            const int64_t c = curve ? curve[j] : j;
            const int64_t scaled = (d.transparency[i] * (255 - c) + 255) >> 8;
            it.ink[j] = static_cast<uint8_t>((scaled * d.supportDensity + 255) >> 8);
        }
    }
    return count;
}

// Whether the plain pixel gives the full composition's result for these items.
template <int N, bool kLab>
bool plainItems(const Item* items, int count, const Settings& s)
{
    // Each item adds at most 255 to the ink sum, so a limit of count * 255 can never cut in. With
    // no items every test here passes and the plain pixel writes bare paper.
    if (s.maxInk < count * 255)
        return false;
    for (const Item* it = items; it != items + count; ++it) {
        if (it->method != 2 && it->method != 3)
            return false;
        for (int j = 0; j < 256; ++j)
            if (it->ink[j] != 255 - j)
                return false;
        for (int k = 0; k < N; ++k)
            if (it->table[4 * 255 + k] != (kLab && k > 0 ? 128 : 255))
                return false;
    }
    return true;
}

template <int N, bool kLab, bool kProduction>
int16_t compose(const TColorSamplerData& d, const TImageRect* src, const TImageRect* dst,
                const VRect* srcRect, const VRect* dstRect, bool rgbTables)
{
    // The per-item arrays hold 57 slots; a larger count would read past them.
    if (d.itemCount < 0 || d.itemCount > TColorSamplerData::kItems)
        return -50;
    Walk w;
    // The size comes from dstRect alone; of srcRect only left and top are read. Widening before
    // the subtraction keeps extreme coordinates from overflowing, and an empty or inverted
    // rectangle returns 0 with nothing written.
    w.rows = static_cast<int64_t>(dstRect->bottom) - dstRect->top;
    w.columns = static_cast<int64_t>(dstRect->right) - dstRect->left;
    if (w.rows <= 0 || w.columns <= 0)
        return 0;
    w.design = src->data + srcRect->left * src->stepCols + srcRect->top * src->stepRows;
    w.designColumn = src->stepCols;
    w.designRow = src->stepRows;
    w.out = dst->data + dstRect->left * dst->stepCols + dstRect->top * dst->stepRows;
    w.outColumn = dst->stepCols;
    w.outRow = dst->stepRows;
    w.outPlane = dst->stepPlanes;

    Item items[TColorSamplerData::kItems];
    const int count = prepareItems(d, *src, rgbTables, items);
    Settings s;
    s.back = clampByte(d.backPredominance);
    s.fore = clampByte(d.forePredominance);
    s.dark = clampByte(d.darkPredominance);
    // Any limit from the largest possible ink sum upward limits nothing.
    s.maxInk = std::clamp<int32_t>(d.maxInk, 0, TColorSamplerData::kItems * 256);

    // The predominance test comes first because the plain pixel ignores the weights, and
    // plainItems does not look at them.
    if (s.back != 255 || s.fore != 255)
        composeRows<N, kLab, kProduction, true, false>(w, items, count, s);
    else if (plainItems<N, kLab>(items, count, s))
        composeRows<N, kLab, kProduction, false, true>(w, items, count, s);
    else
        composeRows<N, kLab, kProduction, false, false>(w, items, count, s);
    return 0;
}

using Composition = int16_t (CColorSamplerIF::*)(TImageRect*, TImageRect*, VRect*, VRect*);

struct CompositionRow
{
    int16_t space;
    int32_t simulation;
    Composition composition;
};

// A space and simulation pair without a row makes FilterByte return -1. The entries are virtual
// members, so calling through them still reaches an override.
const CompositionRow kCompositions[] = {
    {0, 0, &CColorSamplerIF::FilterByteRGBMethodV9},
    {0, 1, &CColorSamplerIF::FilterByteRGBOverprintV9},
    {2, 0, &CColorSamplerIF::FilterByteCMYKMethodV9},
    {2, 1, &CColorSamplerIF::FilterByteCMYKOverprintV9},
    {3, 0, &CColorSamplerIF::FilterByteLabMethodV9},
    {3, 1, &CColorSamplerIF::FilterByteLabOverprintV9},
};

} // namespace

CColorSamplerIF::CColorSamplerIF()
{
    std::memset(&mData, 0, sizeof mData);
    mData.kind = 2;
}

CColorSamplerIF::~CColorSamplerIF() = default;

void CColorSamplerIF::SetFilterData(char* data)
{
    // Reads sizeof mData bytes from data. The tables and curves are copied as pointers only, so
    // they must stay valid until the last filter call that uses them.
    std::memcpy(&mData, data, sizeof mData);
}

char* CColorSamplerIF::GetFilterDataAddr()
{
    // The caller writes straight into the live record. Nothing derived from it is kept between
    // calls, so a change applies to the next filter call.
    return reinterpret_cast<char*>(&mData);
}

int CColorSamplerIF::CalculateSrcInfo(qorTypes::VRect* srcRect, qorTypes::TChannelMap* srcMap,
                                      int* outValue, const qorTypes::VRect* dstRect,
                                      const qorTypes::TChannelMap* dstMap, int value)
{
    *srcRect = *dstRect;
    std::memcpy(srcMap, dstMap, sizeof(qorTypes::TChannelMap));
    srcMap->groups[qorTypes::TChannelMap::kColor] = 0xFFFFFFFFu;
    srcMap->groups[qorTypes::TChannelMap::kAlpha] = 0xFFFFFFFFu;
    *outValue = value;
    return 0;
}

int16_t CColorSamplerIF::Filter(TImageRect* src, TImageRect* dst, VRect* srcRect, VRect* dstRect)
{
    return FilterByte(src, dst, srcRect, dstRect);
}

int16_t CColorSamplerIF::FilterVec(TImageRect*, TImageRect*, VRect*, VRect*)
{
    return -1;
}

int16_t CColorSamplerIF::FilterMMX(TImageRect*, TImageRect*, VRect*, VRect*)
{
    return -1;
}

int16_t CColorSamplerIF::FilterByte(TImageRect* src, TImageRect* dst, VRect* srcRect,
                                    VRect* dstRect)
{
    for (const CompositionRow& row : kCompositions) {
        if (row.space == mData.outputSpace && row.simulation == mData.simulationType)
            return (this->*row.composition)(src, dst, srcRect, dstRect);
    }
    return -1;
}

int16_t CColorSamplerIF::FilterByteRGBMethodV9(TImageRect* src, TImageRect* dst, VRect* srcRect,
                                               VRect* dstRect)
{
    return compose<3, false, false>(mData, src, dst, srcRect, dstRect, false);
}

int16_t CColorSamplerIF::FilterByteRGBOverprintV9(TImageRect* src, TImageRect* dst,
                                                  VRect* srcRect, VRect* dstRect)
{
    return compose<3, false, true>(mData, src, dst, srcRect, dstRect, false);
}

int16_t CColorSamplerIF::FilterByteLabMethodV9(TImageRect* src, TImageRect* dst, VRect* srcRect,
                                               VRect* dstRect)
{
    return compose<3, true, false>(mData, src, dst, srcRect, dstRect, false);
}

// Composes in RGB despite its place in the Lab rows: it takes the rgbTables and leaves kLab off,
// so all three channels start at 255 and none is treated as chroma.
int16_t CColorSamplerIF::FilterByteLabOverprintV9(TImageRect* src, TImageRect* dst,
                                                  VRect* srcRect, VRect* dstRect)
{
    return compose<3, false, true>(mData, src, dst, srcRect, dstRect, true);
}

int16_t CColorSamplerIF::FilterByteCMYKMethodV9(TImageRect* src, TImageRect* dst,
                                                VRect* srcRect, VRect* dstRect)
{
    return compose<4, false, false>(mData, src, dst, srcRect, dstRect, false);
}

int16_t CColorSamplerIF::FilterByteCMYKOverprintV9(TImageRect* src, TImageRect* dst,
                                                   VRect* srcRect, VRect* dstRect)
{
    return compose<4, false, true>(mData, src, dst, srcRect, dstRect, false);
}
