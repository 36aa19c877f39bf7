// CColorSpecialIC.cpp (qorOlderLayer)

#include "CColorSpecialIC.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using qorTypes::TImageRect;
using qorTypes::VRect;

// Bounds Item::lay. FilterByte refuses destinations with more channels, so prepareItems can fill
// one entry per channel without a check of its own.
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
    // lastChannel is inclusive, hence the + 1.
    return band.lastChannel - band.firstChannel + 1;
}

uint8_t* start(const TImageRect& band, const VRect& r)
{
    // Rectangle coordinates count from the band's data pointer, so column 0 of row 0 is data
    // itself.
    return band.data + r.left * band.stepCols + r.top * band.stepRows;
}

// Items that can change a pixel: a channel the tone band has (or the background), a method
// that lays ink and at least one non-zero level. Without a tone band every tone is 255, the
// background's too, so nothing is laid.
int prepareItems(const TColorSpecialData& d, const TImageRect* tones, int nd, Item* items)
{
    // FilterByte relies on this result: a count above 0 implies that a tone band exists, so it
    // dereferences tones on that condition alone.
    if (!tones)
        return 0;
    const int nt = channelCount(*tones);
    int count = 0;
    for (uint64_t i = 0; i < d.itemCount; ++i) {
        const int64_t channel = d.sourceChannel[i];
        const int64_t method = d.method[i];
        if (method < 2 || method > 5)
            continue;
        // Of the negative channels only -2 is accepted.
        if (channel != -2 && (channel < 0 || channel >= nt))
            continue;
        // The slot is filled first and kept only if the item has a non-zero level; otherwise the
        // next item overwrites it. The count therefore never passes itemCount.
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
    // A single copy is possible only if both rows hold exactly nd adjacent bytes per pixel. A base
    // with extra channels takes the loop below, which copies the first nd and skips the rest.
    if (b.stepPlanes == 1 && o.stepPlanes == 1 && b.stepCols == nd && o.stepCols == nd) {
        std::memcpy(out, base, static_cast<size_t>(columns * nd));
        return;
    }
    for (int64_t c = 0; c < columns; ++c, base += b.stepCols, out += o.stepCols)
        for (int k = 0; k < nd; ++k)
            out[k * o.stepPlanes] = base[k * b.stepPlanes];
}

// Works on a row that already holds the base colours, so copyRow must have run on it first. Items
// apply in order, and a replacing item discards what earlier ones did to its channels.
void layRow(const uint8_t* tone, int64_t toneColumn, uint8_t* out, const TImageRect& o,
            const Item* items, int count, int64_t columns)
{
    for (int64_t c = 0; c < columns; ++c, out += o.stepCols) {
        for (const Item* it = items; it != items + count; ++it) {
            const int t = it->background ? 0 : tone[it->offset];
            // Tone 255 has to be skipped rather than computed: a replacing item would otherwise
            // write 255 - 0 and wipe the ink that the base already has.
            if (t == 255)
                continue;
            for (int j = 0; j < it->lays; ++j) {
                // Level 200 at tone 55 gives (200 * 200 + 255) >> 8 = 157. Over a value of 180 an
                // adding item leaves 23, while a replacing one writes 98. Any non-zero level at a
                // tone below 255 gives at least 1.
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
    // Both tables are indexed by tone and hold one byte per ink, in the byte order of the pixel in
    // memory. For an item that adds, only ink is read.
    uint32_t ink[256];          // taken off, or kept (0xFF)
    uint32_t value[256];        // put in where not kept
};

inline uint32_t word(const uint8_t* p)
{
    uint32_t w;
    // memcpy allows any alignment. Pixels and tables all pass through it and results are stored
    // the same way, so the table loop does not depend on the machine's byte order.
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
        // Every tone is worked out once per call, so that a pixel needs only a lookup and one word
        // operation per item. This is about 2 KB per item.
        for (int t = 0; t < 256; ++t) {
            uint8_t ink[4] = {0, 0, 0, 0};
            uint8_t keep[4] = {255, 255, 255, 255};
            uint8_t value[4] = {0, 0, 0, 0};
            for (int j = 0; j < it.lays; ++j) {
                const int k = it.lay[j].channel;
                ink[k] = static_cast<uint8_t>((it.lay[j].level * (255 - t) + 255) >> 8);
                // At tone 255 the keep bytes stay 0xFF and the value bytes 0, so a replacing item
                // leaves the pixel as it was. Channels the item does not lay keep the same pair at
                // every tone.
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
    // Each byte stops at 0 by itself. An ordinary 32-bit subtraction would borrow from the
    // neighbouring ink as soon as one channel ran out.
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
        // Items run in sequence on the same word, so their order decides the result: a replacing
        // item clears what earlier items took off in its channels, and a later adding item
        // subtracts from the replaced value.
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
        // The set intrinsic takes its highest lane first, so the tones are listed from t3 down to
        // t0 to keep pixel 0 in the lowest lane, matching how the pixels are loaded and stored.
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
        // The column counter is shared by both loops: for 10 columns the SSE2 loop does 0 to 7 and
        // the one below does 8 and 9. Without SSE2 the second loop does the whole row.
        int64_t c = 0;
#if defined(__SSE2__)
        for (; c + 4 <= columns; c += 4, b += 4 * bc, t += 4 * tc, o += 4 * oc) {
            // Base pixels are picked up one word at a time because they may lie more than four
            // bytes apart; only the first four channels of each are read.
            __m128i v = _mm_set_epi32(static_cast<int>(word(b + 3 * bc)),
                                      static_cast<int>(word(b + 2 * bc)),
                                      static_cast<int>(word(b + bc)), static_cast<int>(word(b)));
            v = layFourPixels(v, t, tc, words);
            // Only pixels exactly four bytes apart can be written as one block. With a wider step
            // each word goes out separately, which leaves the bytes between the pixels untouched.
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

// ---- The vector loops -----------------------------------------------------------------------
// They compute an item's ink from its levels instead of looking it up: per channel
// ink = (L * (255 - tone) + 255) >> 8, which is 0 exactly where the level is 0 or the tone 255,
// so a Pigment or Corrosion item keeps the channel where its ink is 0 and puts 255 - ink
// elsewhere, as the tables do. Base and destination pixels are four bytes apart.

struct Ink
{
    int64_t offset;
    bool background;
    bool replaces;
    uint32_t levels;            // level of channel k in byte k, 0 where the item lays none
};

// Base and output have no column step here because the loops assume four bytes per pixel for both.
// The tone band may have any step.
struct FourInkBands
{
    const uint8_t* base;
    int64_t baseRow;
    const uint8_t* tone;
    int64_t toneRow, toneColumn;
    uint8_t* out;
    int64_t outRow;
    int64_t rows, columns;
};

std::vector<Ink> inksOf(const Item* items, int count)
{
    std::vector<Ink> inks(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Bytes not named by the item stay 0, so its ink there is 0 and the channel is left alone.
        // The channel index must be below 4, which holds because FilterByte comes here only with
        // four destination channels.
        uint8_t level[4] = {0, 0, 0, 0};
        for (int j = 0; j < items[i].lays; ++j)
            level[items[i].lay[j].channel] = static_cast<uint8_t>(items[i].lay[j].level);
        inks[static_cast<size_t>(i)] =
            Ink{items[i].offset, items[i].background, items[i].replaces, word(level)};
    }
    return inks;
}

// One pixel by the rule, for the columns after the last whole vector.
inline uint32_t layPixelByRule(uint32_t v, const uint8_t* t, const Ink* inks, int count)
{
    // Must match the vector loops byte for byte, or the last columns of a row would differ from
    // the rest. A change to the ink formula has to be made here, in both vector loops and in the
    // table and row versions.
    uint8_t p[4];
    std::memcpy(p, &v, 4);
    for (const Ink* it = inks; it != inks + count; ++it) {
        const int tone = it->background ? 0 : t[it->offset];
        for (int k = 0; k < 4; ++k) {
            // Shifting by 8 * k finds channel k because word() loaded the levels on a
            // little-endian processor. The loops that lead here are built for x86-64 only.
            const int level = (it->levels >> (8 * k)) & 255;
            const int ink = (level * (255 - tone) + 255) >> 8;
            if (it->replaces)
                p[k] = static_cast<uint8_t>(ink ? 255 - ink : p[k]);
            else
                p[k] = static_cast<uint8_t>(std::max(0, p[k] - ink));
        }
    }
    std::memcpy(&v, p, 4);
    return v;
}

// Tones are read straight from the tone band when its pixels are four bytes that hold every
// item's tone; else each item's tones of a step are gathered first.
bool tonesInPixel(const FourInkBands& b, const Ink* inks, int count)
{
    // Offsets 0 and 2 in a tone band with four-byte pixels can be read directly. A band with one
    // byte per column, as in separate planes, has to be gathered. Background items read no tone,
    // so their offset does not matter.
    if (b.toneColumn != 4)
        return false;
    for (int i = 0; i < count; ++i)
        if (!inks[i].background && (inks[i].offset < 0 || inks[i].offset > 3))
            return false;
    return true;
}

// Finishes a row from column from on, the first one the vector loop left over. Does nothing if the
// width was a whole number of vector steps.
void layTail(const FourInkBands& b, const uint8_t* base, const uint8_t* tone, uint8_t* out,
             int64_t from, const Ink* inks, int count)
{
    for (int64_t c = from; c < b.columns; ++c) {
        const uint32_t v = layPixelByRule(word(base + 4 * c), tone + c * b.toneColumn, inks, count);
        std::memcpy(out + 4 * c, &v, 4);
    }
}

using FourInkRows = void (*)(const FourInkBands&, const Ink*, int);

#if defined(__x86_64__) && defined(__GNUC__)
#define QOR_SPECIAL_VECTOR 1

// The target attribute enables AVX2 for this function alone, while the rest of the file is built
// for the baseline processor. It may therefore run only after cpuHas has confirmed support, which
// both fourInkLoop and UseFourInkLoop check.
__attribute__((target("avx2"))) void fourInksAvx2(const FourInkBands& b, const Ink* inks,
                                                   int count)
{
    constexpr int kStep = 8;
    const __m256i ones = _mm256_set1_epi8(-1), zero = _mm256_setzero_si256();
    const __m256i low = _mm256_set1_epi16(0x00FF), round = _mm256_set1_epi16(255);
    const bool direct = tonesInPixel(b, inks, count);
    // One entry per item, prepared once per call. FilterByte has already limited the count to
    // kItems.
    __m256i even[TColorSpecialData::kItems], odd[TColorSpecialData::kItems];
    __m256i pick[TColorSpecialData::kItems], fixed[TColorSpecialData::kItems];
    for (int i = 0; i < count; ++i) {
        const __m256i levels = _mm256_set1_epi32(static_cast<int>(inks[i].levels));
        // Bytes are multiplied in 16-bit lanes, so channels 0 and 2 go in even and channels 1 and
        // 3 in odd. The largest sum, 255 * 255 + 255 = 65280, still fits in 16 unsigned bits.
        even[i] = _mm256_and_si256(levels, low);
        odd[i] = _mm256_srli_epi16(levels, 8);
        // byte 4p + k of a lane takes tone byte 4p + offset (direct) or p (gathered)
        alignas(32) uint8_t mask[32];
        // Direct, with offset 2, byte 5 (pixel 1, channel 1) takes tone byte 4 + 2 = 6. Gathered,
        // byte 21 (pixel 5) takes 4 + 5 / 4 = 5, the tone of pixel 5. The upper half adds 4
        // because both lanes hold the same gathered tones.
        for (int j = 0; j < 32; ++j)
            mask[j] = static_cast<uint8_t>(direct ? (j & 12) + inks[i].offset
                                                  : (j >= 16 ? 4 : 0) + (j & 15) / 4);
        pick[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
        // a background item's ink, at tone 0
        fixed[i] = _mm256_or_si256(
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(low, even[i]), round), 8),
            _mm256_andnot_si256(low, _mm256_add_epi16(_mm256_mullo_epi16(low, odd[i]), round)));
    }
    const uint8_t* baseRow = b.base;
    const uint8_t* toneRow = b.tone;
    uint8_t* outRow = b.out;
    const int64_t tc = b.toneColumn;
    for (int64_t r = 0; r < b.rows; ++r) {
        int64_t c = 0;
        for (; c + kStep <= b.columns; c += kStep) {
            const uint8_t* t = toneRow + c * tc;
            // A direct step loads 32 bytes, exactly the eight four-byte tone pixels of this step,
            // and all items share that one load.
            const __m256i tones =
                direct ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)) : zero;
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(baseRow + 4 * c));
            for (int i = 0; i < count; ++i) {
                __m256i ink = fixed[i];
                if (!inks[i].background) {
                    __m256i spread;
                    if (direct)
                        spread = _mm256_shuffle_epi8(tones, pick[i]);
                    else {
                        const uint8_t* p = t + inks[i].offset;
                        // Only eight tones are gathered but sixteen bytes are loaded, so the rest
                        // is zeroed to keep the load from reading uninitialised memory.
                        uint8_t gathered[16] = {};
                        for (int j = 0; j < kStep; ++j)
                            gathered[j] = p[j * tc];
                        spread = _mm256_shuffle_epi8(
                            _mm256_broadcastsi128_si256(
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(gathered))),
                            pick[i]);
                    }
                    // Flipping all the bits of a byte is 255 - tone.
                    const __m256i u = _mm256_xor_si256(spread, ones);
                    const __m256i e = _mm256_srli_epi16(
                        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(u, low), even[i]),
                                         round),
                        8);
                    // The odd products already have their result in the high byte, which is where
                    // the odd channel belongs. Clearing the low byte replaces the shift by 8, and
                    // the two halves then join with a plain or.
                    const __m256i o = _mm256_andnot_si256(
                        low, _mm256_add_epi16(
                                 _mm256_mullo_epi16(_mm256_srli_epi16(u, 8), odd[i]), round));
                    ink = _mm256_or_si256(e, o);
                }
                // Where the ink byte is 0 the old value is kept, otherwise 255 - ink goes in. This
                // one test covers both unlaid channels and tone 255, as no other case gives zero
                // ink.
                if (inks[i].replaces)
                    v = _mm256_blendv_epi8(_mm256_xor_si256(ink, ones), v,
                                           _mm256_cmpeq_epi8(ink, zero));
                else
                    v = _mm256_subs_epu8(v, ink);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRow + 4 * c), v);
        }
        // c now stands at the first column without a full step of eight. With 19 columns the loop
        // above did 0 to 15 and this does 16 to 18.
        layTail(b, baseRow, toneRow, outRow, c, inks, count);
        baseRow += b.baseRow;
        toneRow += b.toneRow;
        outRow += b.outRow;
    }
}

// The same steps as fourInksAvx2 over sixteen pixels, so the two must be changed together. Byte
// arithmetic on 512-bit registers needs avx512bw in addition to avx512f, which is why cpuHas asks
// for both.
__attribute__((target("avx512f,avx512bw"))) void fourInksAvx512(const FourInkBands& b,
                                                                 const Ink* inks, int count)
{
    constexpr int kStep = 16;
    const __m512i ones = _mm512_set1_epi8(-1), zero = _mm512_setzero_si512();
    const __m512i low = _mm512_set1_epi16(0x00FF), round = _mm512_set1_epi16(255);
    const bool direct = tonesInPixel(b, inks, count);
    __m512i even[TColorSpecialData::kItems], odd[TColorSpecialData::kItems];
    __m512i pick[TColorSpecialData::kItems], fixed[TColorSpecialData::kItems];
    for (int i = 0; i < count; ++i) {
        const __m512i levels = _mm512_set1_epi32(static_cast<int>(inks[i].levels));
        even[i] = _mm512_and_si512(levels, low);
        odd[i] = _mm512_srli_epi16(levels, 8);
        // byte 4p + k of lane n takes tone byte 4p + offset (direct) or 4n + p (gathered)
        alignas(64) uint8_t mask[64];
        // The byte shuffle works inside 16-byte lanes, so each lane needs its own group of four
        // tones when gathered: byte 37 lies in lane 2 and takes 2 * 4 + 5 / 4 = 9, the tone of
        // pixel 9.
        for (int j = 0; j < 64; ++j)
            mask[j] = static_cast<uint8_t>(direct ? (j & 12) + inks[i].offset
                                                  : (j / 16) * 4 + (j & 15) / 4);
        pick[i] = _mm512_load_si512(mask);
        fixed[i] = _mm512_or_si512(
            _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(low, even[i]), round), 8),
            _mm512_andnot_si512(low, _mm512_add_epi16(_mm512_mullo_epi16(low, odd[i]), round)));
    }
    const uint8_t* baseRow = b.base;
    const uint8_t* toneRow = b.tone;
    uint8_t* outRow = b.out;
    const int64_t tc = b.toneColumn;
    for (int64_t r = 0; r < b.rows; ++r) {
        int64_t c = 0;
        for (; c + kStep <= b.columns; c += kStep) {
            const uint8_t* t = toneRow + c * tc;
            const __m512i tones = direct ? _mm512_loadu_si512(t) : zero;
            __m512i v = _mm512_loadu_si512(baseRow + 4 * c);
            for (int i = 0; i < count; ++i) {
                __m512i ink = fixed[i];
                if (!inks[i].background) {
                    __m512i spread;
                    if (direct)
                        spread = _mm512_shuffle_epi8(tones, pick[i]);
                    else {
                        const uint8_t* p = t + inks[i].offset;
                        // All sixteen bytes are filled here, so this buffer needs no zeroing.
                        uint8_t gathered[kStep];
                        for (int j = 0; j < kStep; ++j)
                            gathered[j] = p[j * tc];
                        spread = _mm512_shuffle_epi8(
                            _mm512_broadcast_i32x4(
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(gathered))),
                            pick[i]);
                    }
                    const __m512i u = _mm512_xor_si512(spread, ones);
                    const __m512i e = _mm512_srli_epi16(
                        _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(u, low), even[i]),
                                         round),
                        8);
                    const __m512i o = _mm512_andnot_si512(
                        low, _mm512_add_epi16(
                                 _mm512_mullo_epi16(_mm512_srli_epi16(u, 8), odd[i]), round));
                    ink = _mm512_or_si512(e, o);
                }
                // The blend takes its last operand where the mask bit is set, so zero ink keeps v
                // and any other ink puts in 255 - ink.
                if (inks[i].replaces)
                    v = _mm512_mask_blend_epi8(_mm512_cmpeq_epi8_mask(ink, zero),
                                               _mm512_xor_si512(ink, ones), v);
                else
                    v = _mm512_subs_epu8(v, ink);
            }
            _mm512_storeu_si512(outRow + 4 * c, v);
        }
        layTail(b, baseRow, toneRow, outRow, c, inks, count);
        baseRow += b.baseRow;
        toneRow += b.toneRow;
        outRow += b.outRow;
    }
}
#endif

bool cpuHas(CColorSpecialIC::FourInkLoop loop)
{
#ifdef QOR_SPECIAL_VECTOR
    // Fills the processor data that __builtin_cpu_supports reads, in case this runs before the
    // runtime's own start-up code has done so.
    __builtin_cpu_init();
    if (loop == CColorSpecialIC::kAvx2FourInks)
        return __builtin_cpu_supports("avx2");
    if (loop == CColorSpecialIC::kAvx512FourInks)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    // The plain loop is available everywhere. In a build without the vector loops it is the only
    // one accepted.
    return loop == CColorSpecialIC::kPlainFourInks;
}

FourInkRows rowsOf(CColorSpecialIC::FourInkLoop loop)
{
#ifdef QOR_SPECIAL_VECTOR
    if (loop == CColorSpecialIC::kAvx2FourInks)
        return fourInksAvx2;
    if (loop == CColorSpecialIC::kAvx512FourInks)
        return fourInksAvx512;
#endif
    // Null stands for the plain loop, which has a different signature; FilterByte then goes on to
    // layFourInks.
    return nullptr;
}

// The loop in use, -1 until the first band, when the processor's widest is chosen by a plain
// CPU check in ordinary code (an ifunc resolver would run before sanitizers may).
std::atomic<int> usedLoop{-1};

CColorSpecialIC::FourInkLoop fourInkLoop()
{
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    int loop = usedLoop.load(std::memory_order_relaxed);
    if (loop < 0) {
        int chosen = CColorSpecialIC::kPlainFourInks;
        // Ordered from widest to narrowest, and the first supported loop wins.
        for (auto wider : {CColorSpecialIC::kAvx512FourInks, CColorSpecialIC::kAvx2FourInks})
            if (cpuHas(wider)) {
                chosen = wider;
                break;
            }
        // first users racing each other all store the same choice; a forced one stays
        loop = usedLoop.compare_exchange_strong(loop, chosen) ? chosen : loop;
    }
    // loop is no longer -1 here. If the exchange failed, it has been reloaded with the value
    // another thread stored in the meantime, so all callers agree.
    return static_cast<CColorSpecialIC::FourInkLoop>(loop);
}

} // namespace

CColorSpecialIC::CColorSpecialIC()
{
    // A cleared record has an item count of 0, so until the caller fills it in, FilterByte just
    // copies the base.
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

// Copies the base into the destination and lays the items' inks over it, choosing between the
// vector loops, the four-ink tables and a general row loop. The size comes from dstRect; the other
// two rectangles give only their left and top.
int16_t CColorSpecialIC::FilterByte(TImageRect* base, TImageRect* tones, TImageRect* dst,
                                    VRect* baseRect, VRect* tonesRect, VRect* dstRect)
{
    const int nb = channelCount(*base);
    const int nd = channelCount(*dst);
    // The base has to supply every destination channel. The channel and item limits protect the
    // fixed arrays in Item and below, so this check must come before prepareItems.
    if (nb < nd || nd > kMaxChannels || mRecord.itemCount > TColorSpecialData::kItems)
        return -50;
    const int64_t rows = static_cast<int64_t>(dstRect->bottom) - dstRect->top;
    const int64_t columns = static_cast<int64_t>(dstRect->right) - dstRect->left;
    if (rows <= 0 || columns <= 0 || nd <= 0)
        return 0;

    Item items[TColorSpecialData::kItems];
    const int count = prepareItems(mRecord, tones, nd, items);
    const uint8_t* baseRow = start(*base, *baseRect);
    // Without a tone band tonesRect is never read, and the row loop below leaves the null pointer
    // unmoved.
    const uint8_t* toneRow = tones ? start(*tones, *tonesRect) : nullptr;
    uint8_t* outRow = start(*dst, *dstRect);
    // The word loops need the four inks of a pixel side by side in both bands. With nothing to
    // lay, the general loop below is used and becomes a pure copy.
    if (count > 0 && nd == 4 && base->stepPlanes == 1 && dst->stepPlanes == 1) {
        const FourInkRows vector = rowsOf(fourInkLoop());
        // The vector loops also need both pixel steps to be exactly 4. A base with a fifth
        // channel, for example, goes to layFourInks, which honours each band's own step.
        if (vector && base->stepCols == 4 && dst->stepCols == 4) {
            const std::vector<Ink> inks = inksOf(items, count);
            vector(FourInkBands{baseRow, base->stepRows, toneRow, tones->stepRows,
                                tones->stepCols, outRow, dst->stepRows, rows, columns},
                   inks.data(), count);
            return 0;
        }
        layFourInks(baseRow, *base, toneRow, *tones, outRow, *dst, wordsOf(items, count), rows,
                    columns);
        return 0;
    }
    // Each row is copied first and then changed in place, because layRow reads the base values
    // from the output.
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

// If no band has been processed yet, this call makes the choice itself, so it never reports an
// unset loop.
CColorSpecialIC::FourInkLoop CColorSpecialIC::UsedFourInkLoop()
{
    return fourInkLoop();
}

bool CColorSpecialIC::UseFourInkLoop(FourInkLoop loop)
{
    // A null row function is normal for the plain loop only, hence the exception. A refusal leaves
    // the loop in use unchanged.
    if (!cpuHas(loop) || (loop != kPlainFourInks && !rowsOf(loop)))
        return false;
    // FilterByte reads the choice once per call, so a call already running finishes with its loop
    // and later ones use the new one.
    usedLoop.store(loop);
    return true;
}
