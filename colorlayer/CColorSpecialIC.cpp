// CColorSpecialIC.cpp (qorOlderLayer)

#include "CColorSpecialIC.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using qorTypes::TImageRect;
using qorTypes::VRect;

constexpr int kMaxChannels = 32;

// One destination channel an item puts ink into.
struct Lay
{
    int channel;
    int level;
};

// One item as a call lays it: only the channels with a non-zero level.
struct Item
{
    int64_t offset;             // of its tone from the tone pixel (not for a background item)
    bool background;
    bool replaces;              // Pigment and Corrosion replace the ink, Add and Multiply add
    int lays;
    Lay lay[kMaxChannels];
};

int channelCount(const TImageRect& band)
{
    return band.lastChannel - band.firstChannel + 1;
}

uint8_t* start(const TImageRect& band, const VRect& r)
{
    return band.data + r.left * band.stepCols + r.top * band.stepRows;
}

// Items that can change a pixel: a channel the tone band has (or the background), a method
// that lays ink and at least one non-zero level. Without a tone band every tone is 255, the
// background's too, so nothing is laid.
int prepareItems(const TColorSpecialData& d, const TImageRect* tones, int nd, Item* items)
{
    if (!tones)
        return 0;
    const int nt = channelCount(*tones);
    int count = 0;
    for (uint64_t i = 0; i < d.itemCount; ++i) {
        const int64_t channel = d.sourceChannel[i];
        const int64_t method = d.method[i];
        if (method < 2 || method > 5)
            continue;
        if (channel != -2 && (channel < 0 || channel >= nt))
            continue;
        Item& it = items[count];
        it.background = channel == -2;
        it.offset = it.background ? 0 : channel * tones->stepPlanes;
        it.replaces = method >= 4;
        it.lays = 0;
        for (int k = 0; k < nd; ++k)
            if (d.inkLevels[i].level[k] != 0)
                it.lay[it.lays++] = Lay{k, d.inkLevels[i].level[k]};
        if (it.lays > 0)
            ++count;
    }
    return count;
}

void copyRow(const uint8_t* base, const TImageRect& b, uint8_t* out, const TImageRect& o, int nd,
             int64_t columns)
{
    if (b.stepPlanes == 1 && o.stepPlanes == 1 && b.stepCols == nd && o.stepCols == nd) {
        std::memcpy(out, base, static_cast<size_t>(columns * nd));
        return;
    }
    for (int64_t c = 0; c < columns; ++c, base += b.stepCols, out += o.stepCols)
        for (int k = 0; k < nd; ++k)
            out[k * o.stepPlanes] = base[k * b.stepPlanes];
}

void layRow(const uint8_t* tone, int64_t toneColumn, uint8_t* out, const TImageRect& o,
            const Item* items, int count, int64_t columns)
{
    for (int64_t c = 0; c < columns; ++c, out += o.stepCols) {
        for (const Item* it = items; it != items + count; ++it) {
            const int t = it->background ? 0 : tone[it->offset];
            if (t == 255)
                continue;
            for (int j = 0; j < it->lays; ++j) {
                const int ink = (it->lay[j].level * (255 - t) + 255) >> 8;
                uint8_t& v = out[it->lay[j].channel * o.stepPlanes];
                v = static_cast<uint8_t>(it->replaces ? 255 - ink : std::max(0, v - ink));
            }
        }
        tone += toneColumn;
    }
}

// Four interleaved inks of a pixel handled as one word: per item and tone, the bytes an Add
// or Multiply item takes off, or the bytes a Pigment or Corrosion item keeps and the bytes it
// puts in their place.
struct Word
{
    int64_t offset;
    bool background;
    bool replaces;
    uint32_t ink[256];          // taken off, or kept (0xFF)
    uint32_t value[256];        // put in where not kept
};

inline uint32_t word(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

std::vector<Word> wordsOf(const Item* items, int count)
{
    std::vector<Word> words(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Item& it = items[i];
        Word& w = words[static_cast<size_t>(i)];
        w.offset = it.offset;
        w.background = it.background;
        w.replaces = it.replaces;
        for (int t = 0; t < 256; ++t) {
            uint8_t ink[4] = {0, 0, 0, 0};
            uint8_t keep[4] = {255, 255, 255, 255};
            uint8_t value[4] = {0, 0, 0, 0};
            for (int j = 0; j < it.lays; ++j) {
                const int k = it.lay[j].channel;
                ink[k] = static_cast<uint8_t>((it.lay[j].level * (255 - t) + 255) >> 8);
                if (t != 255) {
                    keep[k] = 0;
                    value[k] = static_cast<uint8_t>(255 - ink[k]);
                }
            }
            w.ink[t] = word(it.replaces ? keep : ink);
            w.value[t] = word(value);
        }
    }
    return words;
}

// Per byte max(0, v - ink).
inline uint32_t subtractSaturated(uint32_t v, uint32_t ink)
{
#if defined(__SSE2__)
    const __m128i r = _mm_subs_epu8(_mm_cvtsi32_si128(static_cast<int>(v)),
                                    _mm_cvtsi32_si128(static_cast<int>(ink)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(r));
#else
    uint32_t r = 0;
    for (int s = 0; s < 32; s += 8) {
        const uint32_t a = (v >> s) & 255, b = (ink >> s) & 255;
        r |= (a > b ? a - b : 0) << s;
    }
    return r;
#endif
}

// One pixel's four inks through every item.
inline uint32_t layPixel(uint32_t v, const uint8_t* t, const std::vector<Word>& words)
{
    for (const Word& w : words) {
        const int tone = w.background ? 0 : t[w.offset];
        v = w.replaces ? (v & w.ink[tone]) | w.value[tone] : subtractSaturated(v, w.ink[tone]);
    }
    return v;
}

#if defined(__SSE2__)
// Four pixels at once: each item's words for the four tones side by side.
inline __m128i layFourPixels(__m128i v, const uint8_t* t, int64_t toneColumn,
                             const std::vector<Word>& words)
{
    for (const Word& w : words) {
        int t0 = 0, t1 = 0, t2 = 0, t3 = 0;
        if (!w.background) {
            const uint8_t* p = t + w.offset;
            t0 = p[0];
            t1 = p[toneColumn];
            t2 = p[2 * toneColumn];
            t3 = p[3 * toneColumn];
        }
        const __m128i ink = _mm_set_epi32(static_cast<int>(w.ink[t3]), static_cast<int>(w.ink[t2]),
                                          static_cast<int>(w.ink[t1]), static_cast<int>(w.ink[t0]));
        if (w.replaces) {
            const __m128i value =
                _mm_set_epi32(static_cast<int>(w.value[t3]), static_cast<int>(w.value[t2]),
                              static_cast<int>(w.value[t1]), static_cast<int>(w.value[t0]));
            v = _mm_or_si128(_mm_and_si128(v, ink), value);
        }
        else
            v = _mm_subs_epu8(v, ink);
    }
    return v;
}
#endif

// Four interleaved destination inks over a base whose first four channels are contiguous.
void layFourInks(const uint8_t* baseRow, const TImageRect& base, const uint8_t* toneRow,
                 const TImageRect& tones, uint8_t* outRow, const TImageRect& dst,
                 const std::vector<Word>& words, int64_t rows, int64_t columns)
{
    const int64_t bc = base.stepCols, tc = tones.stepCols, oc = dst.stepCols;
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* b = baseRow;
        const uint8_t* t = toneRow;
        uint8_t* o = outRow;
        int64_t c = 0;
#if defined(__SSE2__)
        for (; c + 4 <= columns; c += 4, b += 4 * bc, t += 4 * tc, o += 4 * oc) {
            __m128i v = _mm_set_epi32(static_cast<int>(word(b + 3 * bc)),
                                      static_cast<int>(word(b + 2 * bc)),
                                      static_cast<int>(word(b + bc)), static_cast<int>(word(b)));
            v = layFourPixels(v, t, tc, words);
            if (oc == 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            else {
                alignas(16) uint32_t out[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(out), v);
                for (int j = 0; j < 4; ++j)
                    std::memcpy(o + j * oc, &out[j], 4);
            }
        }
#endif
        for (; c < columns; ++c, b += bc, t += tc, o += oc) {
            const uint32_t v = layPixel(word(b), t, words);
            std::memcpy(o, &v, 4);
        }
        baseRow += base.stepRows;
        toneRow += tones.stepRows;
        outRow += dst.stepRows;
    }
}

} // namespace

CColorSpecialIC::CColorSpecialIC()
{
    std::memset(&mRecord, 0, sizeof mRecord);
    mRecord.version = 0x10000;
}

CColorSpecialIC::~CColorSpecialIC() = default;

char* CColorSpecialIC::GetFilterDataAddr()
{
    return reinterpret_cast<char*>(&mRecord);
}

int16_t CColorSpecialIC::FilterVec(TImageRect* base, TImageRect* tones, TImageRect* dst,
                                   VRect* baseRect, VRect* tonesRect, VRect* dstRect)
{
    return FilterByte(base, tones, dst, baseRect, tonesRect, dstRect);
}

int16_t CColorSpecialIC::FilterByte(TImageRect* base, TImageRect* tones, TImageRect* dst,
                                    VRect* baseRect, VRect* tonesRect, VRect* dstRect)
{
    const int nb = channelCount(*base);
    const int nd = channelCount(*dst);
    if (nb < nd || nd > kMaxChannels || mRecord.itemCount > TColorSpecialData::kItems)
        return -50;
    const int64_t rows = static_cast<int64_t>(dstRect->bottom) - dstRect->top;
    const int64_t columns = static_cast<int64_t>(dstRect->right) - dstRect->left;
    if (rows <= 0 || columns <= 0 || nd <= 0)
        return 0;

    Item items[TColorSpecialData::kItems];
    const int count = prepareItems(mRecord, tones, nd, items);
    const uint8_t* baseRow = start(*base, *baseRect);
    const uint8_t* toneRow = tones ? start(*tones, *tonesRect) : nullptr;
    uint8_t* outRow = start(*dst, *dstRect);
    if (count > 0 && nd == 4 && base->stepPlanes == 1 && dst->stepPlanes == 1) {
        layFourInks(baseRow, *base, toneRow, *tones, outRow, *dst, wordsOf(items, count), rows,
                    columns);
        return 0;
    }
    for (int64_t r = 0; r < rows; ++r) {
        copyRow(baseRow, *base, outRow, *dst, nd, columns);
        if (count > 0)
            layRow(toneRow, tones->stepCols, outRow, *dst, items, count, columns);
        baseRow += base->stepRows;
        outRow += dst->stepRows;
        if (toneRow)
            toneRow += tones->stepRows;
    }
    return 0;
}
