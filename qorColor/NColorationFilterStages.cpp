// NColorationFilterStages.cpp (qorColor)
// The stages of a coloration filter call: white, coloration (with its start, finishing and
// background functions), pre-profile, pre-copy, post-profile and separation; the sample copies
// and the ink-order functions they use.

#include "NColorationFilter.h"

#include "NColor.h"
#include "NColorChannelFilterSteps.h"
#include "NProfile.h"
#include "NSampleTraits.h"
#include "NSeparationEngines.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using NSampleTraits::maxOf;
using NSampleTraits::bitsOf;

// Steps are in bytes: the sample pointer is cast to bytes before adding them, so one formula
// serves 8 and 16-bit rects and pixels spaced wider than their channels. Neither coordinate is
// checked against the rect; callers keep x and y inside width and height.
inline unsigned char* pixelAt(qorColor_IMAGERECT* r, unsigned x, unsigned y)
{
    return static_cast<unsigned char*>(r->data) + size_t(y) * r->rowStep
           + static_cast<ptrdiff_t>(x) * r->colStep;
}

// True when pixels follow each other without a gap, for instance a step of 6 bytes for three
// 16-bit channels. It tests the pixel step only and says nothing of padding at the end of a row.
inline bool packed(const qorColor_IMAGERECT* r)
{
    return r->colStep == static_cast<int32_t>(r->channels * (r->depth / 8u));
}

// Width is tested before height, so a rect that differs in both reports -101. The stages return
// this code unchanged to their caller.
int sameSize(const qorColor_IMAGERECT* a, const qorColor_IMAGERECT* b)
{
    if (a->width != b->width)
        return -101;
    if (a->height != b->height)
        return -102;
    return 0;
}

using Kind = NColorSteps::Space;

// The working pixel of the copy and white starts.
template <class T, Kind K>
inline void copyPixel(const void* source, void* pixel, int components)
{
    // For RGB, Lab and CMYK the count is fixed by the template argument and components is ignored.
    // Only NCHA trusts the caller's count, so there the working pixel must have room for that many
    // samples.
    const int n = K == Kind::CMYK ? 4 : K == Kind::NCHA ? components : 3;
    const T* s = static_cast<const T*>(source);
    T* d = static_cast<T*>(pixel);
    for (int k = 0; k < n; ++k)
        d[k] = s[k];
}

// White depends on the space: RGB is at maximum, Lab has full lightness with neutral a and b, and
// the ink spaces CMYK and NCHA hold 0 for no ink. An ink pixel therefore starts out in the
// opposite sense to the design samples, where the maximum means no ink; the complementing finishes
// turn it round.
template <class T, Kind K>
inline void whitePixel(void* pixel, int components)
{
    constexpr uint32_t M = maxOf<T>();
    // The 16-bit neutral is the 8-bit one widened by the usual factor: 128 * 257 = 32896.
    constexpr uint32_t mid = sizeof(T) == 1 ? 128 : 32896;
    T* d = static_cast<T*>(pixel);
    const int n = K == Kind::CMYK ? 4 : K == Kind::NCHA ? components : 3;
    for (int k = 0; k < n; ++k)
        d[k] = static_cast<T>(K == Kind::RGB ? M : K == Kind::LAB ? (k == 0 ? M : mid) : 0);
}

// The source colour serves three ends: it is the working pixel, the first dark colour and, for RGB
// and CMYK, the start colour kept from state.v[7] on, which finishPigment mixes back in. The
// source must already be at depth T, since samples are read as T without scaling.
template <class T, Kind K>
void startCopy(const void* source, void* pixel, TDarkColor& dark, TSimulationState& state,
               int components)
{
    const int n = K == Kind::CMYK ? 4 : K == Kind::NCHA ? components : 3;
    const T* s = static_cast<const T*>(source);
    copyPixel<T, K>(source, pixel, components);
    for (int k = 0; k < n; ++k)
        dark.v[k] = s[k];
    // state.v[2] scales the dark weight in darkBlend, and state.v[6] is the share of the start
    // colour in finishPigment. The maximum gives both their full effect.
    state.v[2] = static_cast<int32_t>(maxOf<T>());
    state.v[6] = static_cast<int32_t>(maxOf<T>());
    if (K == Kind::RGB || K == Kind::CMYK) {
        for (int k = 0; k < n; ++k)
            state.v[7 + k] = s[k];
    }
}

// Unlike startCopy this leaves state.v[6] alone and relies on startPixel having cleared it, so
// finishPigment sees a share of 0 for a white start unless a colour step raises it.
template <class T, Kind K>
void startWhite(const void*, void* pixel, TDarkColor& dark, TSimulationState& state,
                int components)
{
    constexpr uint32_t M = maxOf<T>();
    whitePixel<T, K>(pixel, components);
    if (K == Kind::RGB || K == Kind::LAB) {
        // Lab stores its white as the darkest colour.
        const T* d = static_cast<const T*>(pixel);
        for (int k = 0; k < 3; ++k)
            dark.v[k] = K == Kind::LAB ? d[k] : M;
        if (K == Kind::RGB) {
            for (int k = 0; k < 3; ++k)
                state.v[7 + k] = static_cast<int32_t>(M);
        }
    }
    else {
        // The ink spaces get a dark colour of M although their working pixel is 0. M is the mark
        // darkUnused looks for, and after the complementing finish it also stands for no ink.
        const int n = K == Kind::CMYK ? 4 : components;
        for (int k = 0; k < n; ++k)
            dark.v[k] = M;
        if (K == Kind::CMYK) {
            for (int k = 0; k < 4; ++k)
                state.v[7 + k] = 0;
        }
    }
    state.v[2] = static_cast<int32_t>(M);
}

// The dark colour counts as unused while its first n components are still at the maximum that
// startWhite gives RGB, CMYK and NCHA. A single lower component is enough to make the finish blend
// it in.
template <class T>
bool darkUnused(const TDarkColor& dark, int n)
{
    for (int k = 0; k < n; ++k) {
        if (dark.v[k] != maxOf<T>())
            return false;
    }
    return true;
}

// Mixes each component towards the dark colour by w out of M. Adding M before the shift makes both
// ends exact: weight 0 gives the pixel back and weight M gives the dark colour. At 8 bits, pixel
// 200, dark 40 and weight 128 give (200 * 127 + 40 * 128 + 255) >> 8 = 120.
template <class T>
void darkBlend(T* d, const TDarkColor& dark, const TSimulationState& state, int n,
               uint32_t weight)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int B = bitsOf<T>();
    // With state.v[1] above zero the weight is first scaled by state.v[2] out of M; when that is
    // M, a full weight stays full: (255 * 255 + 255) >> 8 = 255.
    uint32_t w = weight;
    if (state.v[1] > 0)
        w = (w * static_cast<uint32_t>(state.v[2]) + M) >> B;
    // The clamp keeps M - w from wrapping below zero when the caller's weight is larger than the
    // depth allows.
    w = std::min(w, M);
    for (int k = 0; k < n; ++k)
        d[k] = static_cast<T>((uint64_t(d[k]) * (M - w) + uint64_t(dark.v[k]) * w + M) >> B);
}

// Blends three components whatever count is passed, so it suits three-component spaces; it is
// bound below to the RGB names only.
template <class T>
void finishDark(void* pixel, TDarkColor& dark, TSimulationState& state, int, uint32_t weight)
{
    if (!darkUnused<T>(dark, 3))
        darkBlend<T>(static_cast<T*>(pixel), dark, state, 3, weight);
}

// Complements as many samples as the caller counts, turning ink amounts into the sense in which
// the maximum is no ink: at 8 bits an ink value of 0 becomes 255.
template <class T>
void finishInvert(void* pixel, TDarkColor&, TSimulationState&, int components, uint32_t)
{
    T* d = static_cast<T*>(pixel);
    for (int k = 0; k < components; ++k)
        d[k] = static_cast<T>(maxOf<T>() - d[k]);
}

template <class T>
void finishDarkInvert(void* pixel, TDarkColor& dark, TSimulationState& state, int components,
                      uint32_t weight)
{
    // The complement must come first. The dark colour is mixed in as it stands, in the
    // complemented sense, so blending before the complement would turn it round as well.
    finishInvert<T>(pixel, dark, state, components, weight);
    if (!darkUnused<T>(dark, components))
        darkBlend<T>(static_cast<T*>(pixel), dark, state, components, weight);
}

// Averages the worked pixel with the start colour saved in state.v[7] onwards. With a share e of
// 1, a start sample of 60 and a worked sample of 100 give 80, or 255 - 80 = 175 in the inverting
// form at 8 bits. The dark colour and the weight play no part.
template <class T, bool Invert>
void finishPigment(void* pixel, TDarkColor&, TSimulationState& state, int, uint32_t)
{
    constexpr uint32_t M = maxOf<T>();
    const int n = Invert ? 4 : 3;
    // The share e comes from state.v[6]: 0 after a white start and 1 after a copy start, unless a
    // colour step changes it in between.
    const float e = static_cast<float>(state.v[6]) / M;
    T* d = static_cast<T*>(pixel);
    for (int k = 0; k < n; ++k) {
        // What the share leaves open is filled with no colour: M for RGB, 0 for inks. With e = 0
        // an RGB sample of 101 is averaged with 255 and gives 178.
        double g = Invert ? double(state.v[7 + k]) * e
                          : double(state.v[7 + k]) * e + double(M) * (1 - e);
        if (state.v[6] != 0)
            g /= (1 - e) + e;
        // The fraction is dropped and the result cut to the sample width before the averaging, so
        // the start colour enters as a whole sample value.
        const uint32_t kept = static_cast<uint32_t>(static_cast<int64_t>(g)) & M;
        const uint32_t mixed = static_cast<uint32_t>(d[k] * 0.5 + kept * 0.5);
        d[k] = static_cast<T>(Invert ? M - std::min(mixed, M) : std::min(mixed, M));
    }
    state.v[6] = static_cast<int32_t>(static_cast<uint32_t>(((1 - e) + e) * M) & M);
}

// Puts the background colour behind a pixel that ink covers only in part. The ramp is a table of
// colours at the working depth, picked by coverage, so it needs an entry for each coverage from 0
// to M - 1.
template <class T, Kind K>
void backPigment(void*, uint32_t coverage, void* pixel, TDarkColor&, TSimulationState&, int,
                 const void* ramp)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int B = bitsOf<T>();
    // Full coverage hides the background. The early return also keeps the lookup inside the ramp,
    // which needs no entry for M.
    if (coverage >= M)
        return;
    const int n = K == Kind::CMYK ? 4 : 3;
    const T* c = static_cast<const T*>(ramp) + size_t(coverage) * n;
    T* d = static_cast<T*>(pixel);
    if (K == Kind::CMYK) {
        // Inks multiply as the light they leave, so the complements are multiplied and the result
        // is complemented again. A pixel without ink takes the ramp's value exactly: at 8 bits and
        // d = 0, 255 - (((255 * (255 - c)) + 255) >> 8) = c.
        for (int k = 0; k < 4; ++k)
            d[k] = static_cast<T>(M - (((M - d[k]) * (M - c[k]) + M) >> B));
        return;
    }
    // In Lab only the lightness is a plain product; a and b lie around a neutral middle and go
    // through _labChroma instead. In RGB the three components multiply, for example 200 and 128
    // give (25600 + 255) >> 8 = 100.
    const int lightness = K == Kind::LAB ? 1 : 3;
    for (int k = 0; k < lightness; ++k)
        d[k] = static_cast<T>((uint32_t(d[k]) * c[k] + M) >> B);
    if (K == Kind::LAB) {
        d[1] = NColorChannelFilter::_labChroma<T>(d[1], c[1]);
        d[2] = NColorChannelFilter::_labChroma<T>(d[2], c[2]);
    }
}

// The background replaces the pixel only where no ink fell at all; the slightest coverage leaves
// the pixel as it is. Only the first colour of the ramp is read.
template <class T, Kind K>
void backCorrosion(void*, uint32_t coverage, void* pixel, TDarkColor&, TSimulationState&, int,
                   const void* ramp)
{
    if (coverage != 0)
        return;
    const int n = K == Kind::CMYK ? 4 : 3;
    const T* c = static_cast<const T*>(ramp);
    T* d = static_cast<T*>(pixel);
    for (int k = 0; k < n; ++k)
        d[k] = c[k];
}

// The channel is an index in samples of type I, not in bytes, and the value is widened to 32 bits
// without scaling; the map and ink steps take it from there.
template <class I>
inline uint32_t sampleOf(const unsigned char* pixel, unsigned channel)
{
    return reinterpret_cast<const I*>(pixel)[channel];
}

// Converts from the working depth to the output depth. Widening multiplies by 257, so 255 becomes
// 65535 exactly; narrowing keeps the high byte, so 0x80FF becomes 0x80. Only the first n samples
// of the target are written, and further channels keep what they held.
template <class T, class O>
inline void store(const T* work, unsigned char* pixel, int n)
{
    O* d = reinterpret_cast<O*>(pixel);
    for (int k = 0; k < n; ++k) {
        if (sizeof(T) == sizeof(O))
            d[k] = static_cast<O>(work[k]);
        else if (sizeof(O) == 2)
            d[k] = static_cast<O>(work[k] * 257u);
        else
            d[k] = static_cast<O>(work[k] >> 8);
    }
}

}   // namespace

using F = NColorationFilter;

// ---- white ----

int NColorationFilter::_filterWhite(NColorationFilter*, qorColor_IMAGERECT*,
                                    qorColor_IMAGERECT*, qorColor_IMAGERECT* out)
{
    // An output without channels or with another depth is left untouched and still counts as
    // success.
    if (out->channels == 0 || (out->depth != 8 && out->depth != 16))
        return 0;
    // Each pixel is filled on its own, so bytes between pixels and at row ends are not touched.
    // All bits one is the maximum at both depths, so one fill serves 8 and 16 bits.
    const size_t bytes = size_t(out->channels) * (out->depth / 8);
    for (unsigned y = 0; y < out->height; ++y) {
        for (unsigned x = 0; x < out->width; ++x)
            std::memset(pixelAt(out, x, y), 0xFF, bytes);
    }
    return 0;
}

// ---- coloration ----

namespace {

using CF = NColorChannelFilter;

// How the inner loop runs a channel's colour step: the first four are the blends in the order of
// NColorSteps::Blend, run inline.
enum : int { kStepAdd, kStepMultiply, kStepPigment, kStepCorrosion, kStepBackground, kStepCall };

// The loops of a working space: one blend for every channel (kStepAdd to kStepCorrosion), any
// inline blends, or steps called through their pointers as well.
enum : int { kLoopMixed = 4, kLoopCalls = 5 };

// Colour steps run inline, by depth (8, 16) and working space, in the order of the blends.
const CF::ColorStep kInlineSteps[2][4][4] = {
    {{CF::_atomicColor_FilterAdd_RGB8, CF::_atomicColor_FilterMultiply_RGB8,
      CF::_atomicColor_FilterPigment_RGB8, CF::_atomicColor_FilterCorrosion_RGB8},
     {CF::_atomicColor_FilterAdd_LAB8, CF::_atomicColor_FilterMultiply_LAB8,
      CF::_atomicColor_FilterPigment_LAB8, CF::_atomicColor_FilterCorrosion_LAB8},
     {CF::_atomicColor_FilterAdd_CMYK8, CF::_atomicColor_FilterMultiply_CMYK8,
      CF::_atomicColor_FilterPigment_CMYK8, CF::_atomicColor_FilterCorrosion_CMYK8},
     {nullptr, nullptr, nullptr, nullptr}},
    {{CF::_atomicColor_FilterAdd_RGB16, CF::_atomicColor_FilterMultiply_RGB16,
      CF::_atomicColor_FilterPigment_RGB16, CF::_atomicColor_FilterCorrosion_RGB16},
     {CF::_atomicColor_FilterAdd_LAB16, CF::_atomicColor_FilterMultiply_LAB16,
      CF::_atomicColor_FilterPigment_LAB16, CF::_atomicColor_FilterCorrosion_LAB16},
     {CF::_atomicColor_FilterAdd_CMYK16, CF::_atomicColor_FilterMultiply_CMYK16,
      CF::_atomicColor_FilterPigment_CMYK16, CF::_atomicColor_FilterCorrosion_CMYK16},
     {CF::_atomicColor_FilterAdd_NCHAX16, CF::_atomicColor_FilterMultiply_NCHAX16,
      CF::_atomicColor_FilterPigment_NCHAX16, CF::_atomicColor_FilterCorrosion_NCHAX16}},
};

// Start functions run inline, by depth and working space: white, copy.
const F::StartFunction kInlineStarts[2][4][2] = {
    {{F::_atomicFilter_White_RGB8, F::_atomicFilter_Copy_RGB8},
     {F::_atomicFilter_White_LAB8, F::_atomicFilter_Copy_LAB8},
     {F::_atomicFilter_White_CMYK8, F::_atomicFilter_Copy_CMYK8},
     {nullptr, nullptr}},
    {{F::_atomicFilter_White_RGB16, F::_atomicFilter_Copy_RGB16},
     {F::_atomicFilter_White_LAB16, F::_atomicFilter_Copy_LAB16},
     {F::_atomicFilter_White_CMYK16, F::_atomicFilter_Copy_CMYK16},
     {F::_atomicFilter_White_NCHAX16, F::_atomicFilter_Copy_NCHAX16}},
};

// Numbers other than 1, 3 and 4 count as NCHA, whose component count comes from the filter. The
// result also indexes kInlineSteps and kInlineStarts, so their rows must stay in the order of the
// Kind values.
Kind kindOf(unsigned workingSpace)
{
    return workingSpace == 1 ? Kind::RGB
           : workingSpace == 3 ? Kind::LAB
           : workingSpace == 4 ? Kind::CMYK : Kind::NCHA;
}

// Steps called through a pointer get copies, so that the loop keeps its own values in registers.
inline uint32_t mapped(CF::MapStep step, uint32_t v, const int32_t* table)
{
    step(v, table);
    return v;
}

// The step changes the sample, the coverage and the sum, and works on local copies of the three
// that are written back afterwards. Both running totals must be carried over, as the next
// channel's limit builds on them.
inline void limited(CF::InkStep step, uint32_t& value, uint32_t opacity, uint32_t density,
                    uint32_t maxInk, uint32_t& coverage, uint32_t& sum)
{
    uint32_t v = value, c = coverage, s = sum;
    step(v, opacity, density, maxInk, c, s);
    value = v;
    coverage = c;
    sum = s;
}

// Finds a step by comparing function addresses with the row for the working depth and space. A
// step made for another depth or space is not in that row, so it comes out as kStepCall and runs
// through its pointer.
int stepOf(CF::ColorStep step, bool eight, Kind kind)
{
    if (step == CF::_atomicColor_Background_ANY)
        return kStepBackground;
    const CF::ColorStep* row = kInlineSteps[eight ? 0 : 1][static_cast<int>(kind)];
    for (int k = 0; k < 4; ++k) {
        // The 8-bit NCHA row holds null pointers; without the null test a null step would match
        // there and be taken for an inline add.
        if (row[k] != nullptr && row[k] == step)
            return k;
    }
    return kStepCall;
}

// The start and finishing functions of a call, as the loop of depth T and space S runs them.
struct PixelSteps
{
    // White and copy may both be false, and so may none and invert; the start or finish is then a
    // function the loop has to call through its pointer.
    bool white;
    bool copy;
    bool none;
    bool invert;
};

template <class T, Kind S>
PixelSteps pixelStepsOf(F::StartFunction start, F::FinishFunction finish)
{
    const F::StartFunction* starts = kInlineStarts[sizeof(T) == 1 ? 0 : 1][static_cast<int>(S)];
    PixelSteps steps;
    steps.white = start == starts[0];
    steps.copy = start == starts[1];
    steps.none = finish == F::_atomicFilter_None_ANY;
    // Two names count as the complement at 16 bits because both are bound to the same template. At
    // 8 bits there is no NCHA form to test for.
    steps.invert = sizeof(T) == 1 ? finish == F::_atomicFilter_Invert_CMYK8
                                  : finish == F::_atomicFilter_Invert_CMYK16
                                        || finish == F::_atomicFilter_Invert_NCHAX16;
    return steps;
}

// The start of a pixel; an inline loop sets the working pixel only.
template <class T, Kind S, bool Inline>
inline void startPixel(const PixelSteps& steps, F::StartFunction start, const void* source,
                       T* work, TDarkColor& dark, TSimulationState& state, int components)
{
    // The inline branch leaves the dark colour and the state unset, which holds only because
    // _colorationRowsOf picks it when neither the steps nor the finish read them. It also treats a
    // start that is not white as a copy.
    if (Inline) {
        if (steps.white)
            whitePixel<T, S>(work, components);
        else
            copyPixel<T, S>(source, work, components);
        return;
    }
    // The state outlives the pixel, so the share left by the previous pixel has to be cleared
    // here. startWhite does not set it, and finishPigment would otherwise mix in the start colour
    // by a stale amount.
    state.v[6] = 0;
    if (steps.white)
        startWhite<T, S>(source, work, dark, state, components);
    else if (steps.copy)
        startCopy<T, S>(source, work, dark, state, components);
    else
        start(source, work, dark, state, components);
}

// The finish of a pixel; n is the pixel's component count.
template <class T, bool Inline>
inline void finishPixel(const PixelSteps& steps, F::FinishFunction finish, T* work,
                        TDarkColor& dark, TSimulationState& state, int components, int n,
                        uint32_t weight)
{
    // The inline complement uses n, the true component count of the space, while a finish called
    // by pointer gets the filter's own count. An inline loop reaches here only with the complement
    // or with no finish, so it has nothing else to call.
    if (steps.invert)
        finishInvert<T>(work, dark, state, n, weight);
    else if (!Inline && !steps.none)
        finish(work, dark, state, components, weight);
}

}   // namespace

// The loops of a working space. Its colour steps, the white and copy starts and the complementing
// finish run inline; any other step is called through its pointer. When every step of a call runs
// inline and nothing reads the dark colour or the simulation state (Loop not kLoopCalls), the
// loop blends the working pixel only and keeps it in registers; with one blend for all channels
// it has no choice to make per channel.
template <class T, class I, class O, Kind S, int Loop>
void NColorationFilter::_colorationRows(NColorationFilter* f, qorColor_IMAGERECT* in,
                                        qorColor_IMAGERECT* out, size_t active)
{
    using NColorSteps::Blend;
    using NColorSteps::colorStep;
    constexpr uint32_t M = maxOf<T>();
    constexpr bool Inline = Loop != kLoopCalls;
    constexpr bool tracked = !Inline;
    const ActiveChannel* channels = f->mActive.data();
    const uint32_t density = static_cast<uint32_t>(f->mSupportDensity);
    const uint32_t maxInk = static_cast<uint32_t>(f->mMaxInk);
    const uint32_t dark = static_cast<uint32_t>(f->mDarkPredominance);
    const int components = f->mComponents;
    // The pixel's component count; only NCHA spaces vary.
    const int n = S == Kind::NCHA ? components : S == Kind::CMYK ? 4 : 3;
    // The background function gets the component count of the first active channel, or the
    // filter's own count when no channel is active.
    const int backComponents = active > 0 ? channels[0].components : components;
    // The type T decides which limit step may be run inline. When input and working depths differ
    // this is null, and a channel's ink step goes through its pointer.
    const NColorChannelFilter::InkStep sameDepthInk =
        sizeof(T) != sizeof(I)  ? nullptr
        : sizeof(T) == 1        ? NColorChannelFilter::_atomicGray_MaxInk_GRAY8
                                : NColorChannelFilter::_atomicGray_MaxInk_GRAY16;
    const PixelSteps steps = pixelStepsOf<T, S>(f->mStart, f->mFinish);
    const StartFunction start = f->mStart;
    const FinishFunction finish = f->mFinish;
    const BackgroundFunction background = f->mBackground;
    TDarkColor darkColor;
    TSimulationState state;
    std::memset(&darkColor, 0, sizeof darkColor);
    std::memset(&state, 0, sizeof state);
    // Slots 0 and 1 stay fixed for the whole call. Slot 2 scales the dark weight, 3 to 5 hold the
    // keys of the channel being worked, 6 is the share of the start colour and slots from 7 on
    // hold the start colour itself. Colour steps called by pointer get the same array.
    state.v[0] = f->mSimulationMode;
    state.v[1] = f->mDarken;
    // The working pixel holds sixteen samples, so an NCHA space may have at most sixteen
    // components; nothing in the loop checks this.
    T work[16];
    for (unsigned y = 0; y < out->height; ++y) {
        // The input is walked by the size of the output. _filterColoration has made sure that the
        // two are equal.
        const unsigned char* sourceRow = pixelAt(in, 0, y);
        unsigned char* targetRow = pixelAt(out, 0, y);
        for (unsigned x = 0; x < out->width; ++x) {
            const unsigned char* source = sourceRow + ptrdiff_t(x) * in->colStep;
            // Coverage and sum start afresh for each pixel and grow from channel to channel, so
            // the order of the active channels affects the result.
            uint32_t coverage = 0;
            uint32_t sum = 0;
            const void* back = nullptr;
            startPixel<T, S, Inline>(steps, start, source, work, darkColor, state, components);
            for (size_t i = 0; i < active; ++i) {
                const ActiveChannel& c = channels[i];
                if (!Inline) {
                    // The keys go into the state before the colour step runs, as a step called by
                    // pointer can find its channel's keys only there.
                    state.v[3] = c.keys[0];
                    state.v[4] = c.keys[1];
                    state.v[5] = c.keys[2];
                }
                uint32_t v = sampleOf<I>(source, c.channel);
                // The colour step gets the coverage as it was before this channel's own ink, while
                // the limit below already moves the total on. The old value has to be saved first.
                const uint32_t before = coverage;
                // The common limit of the working depth runs inline.
                if (c.direct) {
                    NColorChannelFilter::_maxInk<M, bitsOf<T>()>(v, c.opacity, density, maxInk,
                                                                 coverage, sum);
                }
                else {
                    // The map runs at the input depth before the ink step, so opacity and ink
                    // limit act on the mapped sample.
                    if (c.map != nullptr)
                        v = mapped(c.map, v, c.table);
                    if (c.ink == sameDepthInk)
                        NColorChannelFilter::_maxInk<M, bitsOf<T>()>(v, c.opacity, density,
                                                                     maxInk, coverage, sum);
                    else
                        limited(c.ink, v, c.opacity, density, maxInk, coverage, sum);
                }
                // Colour steps return at once for no ink; only the background step records.
                switch (Loop <= kStepCorrosion ? Loop : Inline ? c.step & 3 : c.step) {
                // A loop made for one blend has a constant selector, so the switch vanishes. The
                // mixed loop masks the step with 3, which changes nothing because
                // _colorationRowsOf lets only steps 0 to 3 into it, but shows that no other case
                // can occur.
                case kStepAdd:
                    colorStep<T, S, Blend::Add, tracked>(v, before, work, darkColor, state,
                                                         c.components, c.ramp, &back);
                    break;
                case kStepMultiply:
                    colorStep<T, S, Blend::Multiply, tracked>(v, before, work, darkColor, state,
                                                              c.components, c.ramp, &back);
                    break;
                case kStepPigment:
                    colorStep<T, S, Blend::Pigment, tracked>(v, before, work, darkColor, state,
                                                             c.components, c.ramp, &back);
                    break;
                case kStepCorrosion:
                    colorStep<T, S, Blend::Corrosion, tracked>(v, before, work, darkColor,
                                                               state, c.components, c.ramp,
                                                               &back);
                    break;
                case kStepBackground:
                    // The ramp is only noted here, as the background needs the coverage of the
                    // complete pixel. If several channels carry this step, the last one wins.
                    back = c.ramp;
                    break;
                default:
                    // A sample at the maximum means no ink, so the call through the pointer is
                    // saved.
                    if (!Inline && v != M)
                        c.color(v, before, work, darkColor, state, c.components, c.ramp, &back);
                }
            }
            // The finish comes before the background, so the background function sees the pixel in
            // its finished sense, for inks after the complement.
            finishPixel<T, Inline>(steps, finish, work, darkColor, state, components, n, dark);
            if (!Inline && back != nullptr)
                background(nullptr, coverage, work, darkColor, state, backComponents, back);
            store<T, O>(work, targetRow + ptrdiff_t(x) * out->colStep, n);
        }
    }
}

// The loop of the working space, with every step inline when the call allows it. Designs at the
// working depth also have a loop per blend.
template <class T, class I, class O, Kind S>
void NColorationFilter::_colorationRowsOf(NColorationFilter* f, qorColor_IMAGERECT* in,
                                          qorColor_IMAGERECT* out, size_t active)
{
    // An inline loop is allowed only with simulation mode 0, a white or copy start, and a finish
    // that is the complement or nothing. Anything else may read the dark colour or the state,
    // which inline loops do not keep up.
    const PixelSteps steps = pixelStepsOf<T, S>(f->mStart, f->mFinish);
    bool inline_ = f->mSimulationMode == 0 && (steps.white || steps.copy)
                   && (steps.none || steps.invert);
    // Begins with the first channel's step and falls back to the mixed loop at the first channel
    // that differs: add, add, multiply ends as mixed, while three adds keep the add loop. With no
    // active channel the mixed loop just runs the start and the finish.
    int blend = active > 0 ? f->mActive[0].step : kLoopMixed;
    for (size_t i = 0; i < active && inline_; ++i) {
        // One step beyond the four blends, a background step included, sends the whole call to the
        // loop with pointer calls.
        inline_ = f->mActive[i].step <= kStepCorrosion;
        if (f->mActive[i].step != blend)
            blend = kLoopMixed;
    }
    if (!inline_)
        return _colorationRows<T, I, O, S, kLoopCalls>(f, in, out, active);
    // The single-blend cases below pass T as the input type. With an input of another depth they
    // would read samples of the wrong size, so such a call must take the mixed loop, which keeps
    // I.
    if (sizeof(I) != sizeof(T))
        blend = kLoopMixed;
    switch (blend) {
    case kStepAdd:
        return _colorationRows<T, T, O, S, kStepAdd>(f, in, out, active);
    case kStepMultiply:
        return _colorationRows<T, T, O, S, kStepMultiply>(f, in, out, active);
    case kStepPigment:
        return _colorationRows<T, T, O, S, kStepPigment>(f, in, out, active);
    case kStepCorrosion:
        return _colorationRows<T, T, O, S, kStepCorrosion>(f, in, out, active);
    default:
        return _colorationRows<T, I, O, S, kLoopMixed>(f, in, out, active);
    }
}

template <class T, class I, class O>
void NColorationFilter::_colorationRowsIn(NColorationFilter* f, qorColor_IMAGERECT* in,
                                          qorColor_IMAGERECT* out, size_t active)
{
    // Turns the working space known at run time into a template argument, so the loops need no
    // test of the space per pixel.
    switch (kindOf(f->mWorkingSpace)) {
    case Kind::RGB:
        _colorationRowsOf<T, I, O, Kind::RGB>(f, in, out, active);
        break;
    case Kind::LAB:
        _colorationRowsOf<T, I, O, Kind::LAB>(f, in, out, active);
        break;
    case Kind::CMYK:
        _colorationRowsOf<T, I, O, Kind::CMYK>(f, in, out, active);
        break;
    case Kind::NCHA:
        _colorationRowsOf<T, I, O, Kind::NCHA>(f, in, out, active);
        break;
    }
}

// Checks the rects, turns the channel filters into the flat list the loops read, then picks the
// loop for the working, input and output depths. The list lives in the filter and is rebuilt by
// each call, so calls on one filter must not overlap.
int NColorationFilter::_filterColoration(NColorationFilter* f, qorColor_IMAGERECT* in,
                                         qorColor_IMAGERECT*, qorColor_IMAGERECT* out)
{
    const int size = sameSize(in, out);
    if (size != 0)
        return size;
    if (in->depth != 8 && in->depth != 16)
        return -103;
    // Too few output channels is reported before a wrong depth: a rect with both faults returns
    // -107.
    if ((out->depth != 8 && out->depth != 16) || out->channels < f->mComponents)
        return out->channels < f->mComponents ? -107 : -103;
    // Copy starts read the source at the working depth.
    if (f->mCopySource != 0 && (in->depth != f->mColorationDepth || in->channels < f->mComponents))
        return in->depth != f->mColorationDepth ? -103 : -107;
    const bool eightIn = in->depth == 8;
    const bool eightWork = f->mColorationDepth == 8;
    const Kind kind = kindOf(f->mWorkingSpace);
    const NColorChannelFilter::InkStep sameDepthInk =
        eightIn != eightWork ? nullptr
        : eightWork          ? NColorChannelFilter::_atomicGray_MaxInk_GRAY8
                             : NColorChannelFilter::_atomicGray_MaxInk_GRAY16;
    // The filters keep their order in the list, because each one works on the coverage left by
    // those before it.
    f->mActive.clear();
    for (const NColorChannelFilter* c : f->mChannelFilters) {
        // A filter whose channel is negative or lies past the input's channels is left out without
        // an error, so sampleOf never reads beyond the pixel.
        if (c->Channel() < 0 || static_cast<unsigned>(c->Channel()) >= in->channels)
            continue;
        ActiveChannel a;
        // The map follows the input depth, since it runs on the raw sample. The two maps that do
        // nothing become null, so the loop can skip the call.
        a.map = eightIn ? c->MapStep8() : c->MapStep16();
        if (a.map == NColorChannelFilter::_atomicGray_None_MAP8
            || a.map == NColorChannelFilter::_atomicGray_None_MAP16)
            a.map = nullptr;
        a.ink = eightIn ? c->InkStep8() : c->InkStep16();
        a.color = c->ColorStepFunction();
        a.table = c->CurveTable();
        a.opacity = static_cast<uint32_t>(c->Opacity());
        a.components = c->Components();
        a.ramp = c->ColorData();
        std::copy(c->SortKeys(), c->SortKeys() + 3, a.keys);
        a.channel = static_cast<unsigned>(c->Channel());
        // The step is looked up by the working depth, unlike the map and ink steps, because colour
        // steps write the working pixel.
        a.step = stepOf(a.color, eightWork, kind);
        // Direct needs both an absent map and the plain limit of the shared depth. With different
        // depths sameDepthInk is null, and the limit goes through the ink step instead.
        a.direct = a.map == nullptr && a.ink == sameDepthInk;
        f->mActive.push_back(a);
    }
    const size_t active = f->mActive.size();
    const bool eightOut = out->depth == 8;
    // Two choices each for working, input and output depth make eight row functions; the depths
    // checked above leave no other case.
    if (eightWork) {
        if (eightIn)
            eightOut ? _colorationRowsIn<uint8_t, uint8_t, uint8_t>(f, in, out, active)
                     : _colorationRowsIn<uint8_t, uint8_t, uint16_t>(f, in, out, active);
        else
            eightOut ? _colorationRowsIn<uint8_t, uint16_t, uint8_t>(f, in, out, active)
                     : _colorationRowsIn<uint8_t, uint16_t, uint16_t>(f, in, out, active);
    }
    else {
        if (eightIn)
            eightOut ? _colorationRowsIn<uint16_t, uint8_t, uint8_t>(f, in, out, active)
                     : _colorationRowsIn<uint16_t, uint8_t, uint16_t>(f, in, out, active);
        else
            eightOut ? _colorationRowsIn<uint16_t, uint16_t, uint8_t>(f, in, out, active)
                     : _colorationRowsIn<uint16_t, uint16_t, uint16_t>(f, in, out, active);
    }
    return 0;
}

// ---- start, finishing and background functions ----

#define QOR_START_DEFINE(name, T, K, how)                                                     \
    void F::name(const void* source, void* pixel, TDarkColor& dark, TSimulationState& state,  \
                 int components)                                                              \
    {                                                                                         \
        how<T, Kind::K>(source, pixel, dark, state, components);                              \
    }

// The wrappers give each depth and space an address of its own, by which pixelStepsOf recognises
// the start. There is no 8-bit NCHA form, in step with the null rows of the tables above.
QOR_START_DEFINE(_atomicFilter_Copy_RGB8, uint8_t, RGB, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_CMYK8, uint8_t, CMYK, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_LAB8, uint8_t, LAB, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_RGB16, uint16_t, RGB, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_CMYK16, uint16_t, CMYK, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_LAB16, uint16_t, LAB, startCopy)
QOR_START_DEFINE(_atomicFilter_Copy_NCHAX16, uint16_t, NCHA, startCopy)
QOR_START_DEFINE(_atomicFilter_White_RGB8, uint8_t, RGB, startWhite)
QOR_START_DEFINE(_atomicFilter_White_CMYK8, uint8_t, CMYK, startWhite)
QOR_START_DEFINE(_atomicFilter_White_LAB8, uint8_t, LAB, startWhite)
QOR_START_DEFINE(_atomicFilter_White_RGB16, uint16_t, RGB, startWhite)
QOR_START_DEFINE(_atomicFilter_White_CMYK16, uint16_t, CMYK, startWhite)
QOR_START_DEFINE(_atomicFilter_White_LAB16, uint16_t, LAB, startWhite)
QOR_START_DEFINE(_atomicFilter_White_NCHAX16, uint16_t, NCHA, startWhite)
#undef QOR_START_DEFINE

#define QOR_FINISH_DEFINE(name, body)                                                         \
    void F::name(void* pixel, TDarkColor& dark, TSimulationState& state, int components,      \
                 uint32_t weight)                                                             \
    {                                                                                         \
        body(pixel, dark, state, components, weight);                                         \
    }

void F::_atomicFilter_None_ANY(void*, TDarkColor&, TSimulationState&, int, uint32_t) {}
// The plain and dark complements follow the component count they are given, whereas the pigment
// forms work on a fixed three or, when inverting, four samples. That is why NCHA has the first two
// kinds only.
QOR_FINISH_DEFINE(_atomicFilter_Dark_RGB8, finishDark<uint8_t>)
QOR_FINISH_DEFINE(_atomicFilter_Dark_RGB16, finishDark<uint16_t>)
QOR_FINISH_DEFINE(_atomicFilter_Pigment_RGB8, (finishPigment<uint8_t, false>))
QOR_FINISH_DEFINE(_atomicFilter_Pigment_RGB16, (finishPigment<uint16_t, false>))
QOR_FINISH_DEFINE(_atomicFilter_Invert_CMYK8, finishInvert<uint8_t>)
QOR_FINISH_DEFINE(_atomicFilter_Invert_CMYK16, finishInvert<uint16_t>)
QOR_FINISH_DEFINE(_atomicFilter_DarkInvert_CMYK8, finishDarkInvert<uint8_t>)
QOR_FINISH_DEFINE(_atomicFilter_DarkInvert_CMYK16, finishDarkInvert<uint16_t>)
QOR_FINISH_DEFINE(_atomicFilter_PigmentInvert_CMYK8, (finishPigment<uint8_t, true>))
QOR_FINISH_DEFINE(_atomicFilter_PigmentInvert_CMYK16, (finishPigment<uint16_t, true>))
QOR_FINISH_DEFINE(_atomicFilter_Invert_NCHAX16, finishInvert<uint16_t>)
QOR_FINISH_DEFINE(_atomicFilter_DarkInvert_NCHAX16, finishDarkInvert<uint16_t>)
#undef QOR_FINISH_DEFINE

#define QOR_BACK_DEFINE(name, how, T, K)                                                      \
    void F::name(void* unused, uint32_t coverage, void* pixel, TDarkColor& dark,              \
                 TSimulationState& state, int components, const void* ramp)                   \
    {                                                                                         \
        how<T, Kind::K>(unused, coverage, pixel, dark, state, components, ramp);              \
    }

void F::_atomicFilter_Background_ANY(void*, uint32_t, void*, TDarkColor&, TSimulationState&,
                                     int, const void*)
{
}
// These run only in the loop with pointer calls, once per pixel and only if a background step
// noted its ramp. The component count is accepted for the common signature but not used.
QOR_BACK_DEFINE(_atomicFilter_BackPigment_RGB8, backPigment, uint8_t, RGB)
QOR_BACK_DEFINE(_atomicFilter_BackPigment_CMYK8, backPigment, uint8_t, CMYK)
QOR_BACK_DEFINE(_atomicFilter_BackPigment_LAB8, backPigment, uint8_t, LAB)
QOR_BACK_DEFINE(_atomicFilter_BackPigment_RGB16, backPigment, uint16_t, RGB)
QOR_BACK_DEFINE(_atomicFilter_BackPigment_CMYK16, backPigment, uint16_t, CMYK)
QOR_BACK_DEFINE(_atomicFilter_BackPigment_LAB16, backPigment, uint16_t, LAB)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_RGB8, backCorrosion, uint8_t, RGB)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_CMYK8, backCorrosion, uint8_t, CMYK)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_LAB8, backCorrosion, uint8_t, LAB)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_RGB16, backCorrosion, uint16_t, RGB)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_CMYK16, backCorrosion, uint16_t, CMYK)
QOR_BACK_DEFINE(_atomicFilter_BackCorrosion_LAB16, backCorrosion, uint16_t, LAB)
#undef QOR_BACK_DEFINE

// ---- sample copies and ink order ----

void F::_atomicFilter_Assign_8to8(const void* s, size_t i, void* d, size_t j)
{
    // In the four copies i and j count samples of each side's own depth, not bytes, so the same
    // index pair works between different depths.
    static_cast<uint8_t*>(d)[j] = static_cast<const uint8_t*>(s)[i];
}

void F::_atomicFilter_Assign_8to16(const void* s, size_t i, void* d, size_t j)
{
    // 257 spreads the byte over both halves: 0x80 becomes 0x8080 and 255 becomes 65535.
    static_cast<uint16_t*>(d)[j] = static_cast<uint16_t>(static_cast<const uint8_t*>(s)[i] * 257);
}

void F::_atomicFilter_Assign_16to8(const void* s, size_t i, void* d, size_t j)
{
    // Keeps the high byte, which undoes the widening above exactly: 0x8080 returns to 0x80.
    static_cast<uint8_t*>(d)[j] = static_cast<uint8_t>(static_cast<const uint16_t*>(s)[i] >> 8);
}

void F::_atomicFilter_Assign_16to16(const void* s, size_t i, void* d, size_t j)
{
    static_cast<uint16_t*>(d)[j] = static_cast<const uint16_t*>(s)[i];
}

// Returns null for a depth other than 8 or 16 on either side. The copying stages must test for
// that before their loops, and they answer it with -103.
F::AssignFunction NColorationFilter::_assignFor(unsigned sourceDepth, unsigned destinationDepth)
{
    if (sourceDepth == 8)
        return destinationDepth == 8 ? _atomicFilter_Assign_8to8
               : destinationDepth == 16 ? _atomicFilter_Assign_8to16 : nullptr;
    if (sourceDepth == 16)
        return destinationDepth == 8 ? _atomicFilter_Assign_16to8
               : destinationDepth == 16 ? _atomicFilter_Assign_16to16 : nullptr;
    return nullptr;
}

// The order functions fill one output ink from an engine pixel; position is the sample index in
// that pixel. Sharing one signature lets _filterVantel choose per ink whether to copy, complement
// or leave blank.
void F::_atomicFilter_Direct_ORDER16(const uint16_t* pixel, void* d, int position)
{
    *static_cast<uint16_t*>(d) = pixel[position];
}

void F::_atomicFilter_Invert_ORDER16(const uint16_t* pixel, void* d, int position)
{
    *static_cast<uint16_t*>(d) = static_cast<uint16_t>(65535 - pixel[position]);
}

// Reads neither pixel nor position, so an ink with no counterpart in the engine's output can be
// given the value for no ink.
void F::_atomicFilter_White_ORDER16(const uint16_t*, void* d, int)
{
    *static_cast<uint16_t*>(d) = 65535;
}

void F::_atomicFilter_Invert_ORDER8(const uint16_t* pixel, void* d, int position)
{
    // The shared signature passes a 16-bit pointer, but here the pixel is a row of bytes and
    // position counts bytes.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixel);
    *static_cast<uint8_t*>(d) = static_cast<uint8_t>(255 - bytes[position]);
}

void F::_atomicFilter_White_ORDER8(const uint16_t*, void* d, int)
{
    *static_cast<uint8_t*>(d) = 255;
}

// ---- pre-profile, pre-copy, post-profile ----

namespace {

struct Word
{
    const char* text;
    int value;
};

// The values are handed to qorCMM as the rendering intent, so they must stay in its numbering.
const Word kPreIntents[] = {
    {"Perceptual", 0}, {"Saturation", 1}, {"Relative", 2}, {"Absolute", 3},
};

// Returns -1 both for a missing attribute and for an unknown word; the caller then asks qorCMM for
// a default.
int preIntent(NProfile& profile)
{
    NString text;
    if (!profile.AttributeForKey("Intent", text))
        return -1;
    for (const Word& row : kPreIntents) {
        if (text.CompareNoCase(std::string(row.text), 4) == 0)
            return row.value;
    }
    return -1;
}

}   // namespace

// The transform and the source profile it was made from are released together, since the profile
// is kept only to tell whether the transform still fits.
void NColorationFilter::_closePreProfile()
{
    qorCMM_CloseTransform(&mPreTransform, nullptr);
    qorCMM_CloseProfile(&mPreSourceProfile);
}

// Keeps one transform for as long as the input has the same profile, space, depth and channel
// count. A change in any of these rebuilds it, so a run of bands from one image pays for the
// creation once.
int NColorationFilter::_preProfileTransform(qorColor_IMAGERECT* in)
{
    if (mPreTransform != nullptr && qorCMM_CompareProfiles(mPreSourceProfile, in->profile) == 0
        && mPreSourceSpace == in->colorSpace && mPreSourceDepth == in->depth
        && mPreSourceChannels == in->channels)
        return 0;
    _closePreProfile();
    if (mWorkingProfile == nullptr)
        return -106;
    void* working = mWorkingProfile->ProfileAddr(true);
    int intent = preIntent(*mWorkingProfile);
    // The default settings fill in the intent only when the working profile named none, so an
    // explicit choice wins.
    if (intent == -1)
        qorCMM_DefaultColorSettings(in->profile, working, &intent, nullptr);
    NString black;
    // Only the exact value "Y" switches compensation on; a missing attribute or any other text
    // leaves it off.
    const int compensation =
        mWorkingProfile->AttributeForKey("BlackPoint", black) && black.Data(4) == "Y" ? 1 : 0;
    const void* profiles[2] = {in->profile, working};
    mPreTransform = qorCMM_CreateProfileColorTransEx(profiles, &intent, 2, compensation, mEngine);
    // The working profile is closed before the result is tested, so the failure path does not leak
    // it.
    qorCMM_CloseProfile(&working);
    if (mPreTransform == nullptr)
        return -1;
    // The key of the kept transform is stored only once the transform exists. The profile is
    // retained because the next call compares against it, when the caller's rect may be gone.
    mPreSourceProfile = qorCMM_RetainProfile(in->profile);
    mPreSourceSpace = in->colorSpace;
    mPreSourceDepth = in->depth;
    mPreSourceChannels = in->channels;
    const unsigned native = NColor::SpaceCMM2Native(in->colorSpace);
    mPreSourceComponents = static_cast<unsigned short>(NColor::ComponentsBySpace(native));
    mPreSourceFormat = NColor::FormatColorFromSpace(native, in->depth);
    return 0;
}

// Converts the colour components through the kept transform and carries further channels across
// unchanged. Tightly packed rects convert row by row in place; others go through scratch rows.
int NColorationFilter::_filterPreProfile(NColorationFilter* f, qorColor_IMAGERECT* in,
                                         qorColor_IMAGERECT*, qorColor_IMAGERECT* out)
{
    if (in->version < 2)
        return -5;
    const int made = f->_preProfileTransform(in);
    if (made != 0)
        return made;
    const int size = sameSize(in, out);
    if (size != 0)
        return size;
    const unsigned sourceComponents = f->mPreSourceComponents;
    const unsigned destinationComponents = f->mPreDestinationComponents;
    if (in->channels < sourceComponents || out->channels < destinationComponents)
        return -107;
    // The prepared format is used when the output has the expected depth; otherwise the format is
    // derived again for the same space at the output's depth.
    const int destinationFormat =
        out->depth == f->mPreDestinationDepth
            ? f->mPreDestinationFormat
            : NColor::FormatColorFromSpace(
                  NColor::SpaceFromFormatColor(f->mPreDestinationFormat), out->depth);
    const unsigned inBytes = in->depth / 8;
    const unsigned outBytes = out->depth / 8;
    // The direct way needs rects without extra channels or gaps, since the converter gets a plain
    // run of pixels. Going row by row still allows padding at row ends.
    if (in->channels == sourceComponents && out->channels == destinationComponents
        && packed(in) && packed(out)) {
        for (unsigned y = 0; y < in->height; ++y) {
            const int result = qorCMM_ConvertColors(f->mPreTransform, pixelAt(in, 0, y),
                                                    f->mPreSourceFormat, pixelAt(out, 0, y),
                                                    destinationFormat, in->width, nullptr);
            if (result != 0)
                return result;
        }
        return 0;
    }
    // Neither subtraction can wrap, as the channel counts were checked above. Each extra output
    // channel needs an extra input channel: with three colour components on both sides, five input
    // channels can feed an output of four, and input channel 3 goes to output channel 3.
    const unsigned extraOut = out->channels - destinationComponents;
    const unsigned extraIn = in->channels - sourceComponents;
    if (extraOut > extraIn)
        return -107;
    const AssignFunction copy = _assignFor(in->depth, out->depth);
    if (copy == nullptr)
        return -103;
    // Colour components are gathered into packed rows, converted at once and put back.
    const size_t inRow = size_t(in->width) * sourceComponents * inBytes;
    // One buffer holds both rows, the gathered input first and the converted output behind it. It
    // belongs to the filter and only grows, so later bands of the same width need no allocation.
    const size_t outRow = size_t(in->width) * destinationComponents * outBytes;
    if (f->mPreRow.size() < inRow + outRow)
        f->mPreRow.resize(inRow + outRow);
    unsigned char* gathered = f->mPreRow.data();
    unsigned char* converted = gathered + inRow;
    for (unsigned y = 0; y < in->height; ++y) {
        for (unsigned x = 0; x < in->width; ++x)
            std::memcpy(gathered + size_t(x) * sourceComponents * inBytes, pixelAt(in, x, y),
                        sourceComponents * inBytes);
        const int result = qorCMM_ConvertColors(f->mPreTransform, gathered, f->mPreSourceFormat,
                                                converted, destinationFormat, in->width,
                                                nullptr);
        if (result != 0)
            return result;
        for (unsigned x = 0; x < in->width; ++x) {
            unsigned char* target = pixelAt(out, x, y);
            std::memcpy(target, converted + size_t(x) * destinationComponents * outBytes,
                        destinationComponents * outBytes);
            const unsigned char* source = pixelAt(in, x, y);
            // The copy counts in samples, so the extra channels change depth here if input and
            // output differ, just as the converter does it for the colours.
            for (unsigned k = 0; k < extraOut; ++k)
                copy(source, sourceComponents + k, target, destinationComponents + k);
        }
    }
    return 0;
}

// Without a Lab input format this is a plain copy between depths. With one, the first three output
// channels are converted between Lab encodings, and the rest are copied from behind the input's
// Lab samples.
int NColorationFilter::_filterPreCopy(NColorationFilter* f, qorColor_IMAGERECT* in,
                                      qorColor_IMAGERECT*, qorColor_IMAGERECT* out)
{
    if (in->version < 2)
        return -5;
    const int size = sameSize(in, out);
    if (size != 0)
        return size;
    // The input may have more channels than the output, which are then dropped, but not fewer.
    if (in->channels < out->channels)
        return -107;
    const AssignFunction copy = _assignFor(in->depth, out->depth);
    if (copy == nullptr)
        return -103;
    const int labFormat = f->mPreCopyLabFormat;
    if (labFormat != 29 && labFormat != 28) {
        for (unsigned y = 0; y < in->height; ++y) {
            for (unsigned x = 0; x < in->width; ++x) {
                const unsigned char* source = pixelAt(in, x, y);
                unsigned char* target = pixelAt(out, x, y);
                for (unsigned k = 0; k < out->channels; ++k)
                    copy(source, k, target, k);
            }
        }
        return 0;
    }
    // LabS is three 16-bit samples, LabQ four bytes.
    const unsigned labSamples = labFormat == 28 ? 4 : 3;
    // The input depth must agree with the Lab format, because the converter is given only the
    // format and would read the samples at the wrong size.
    if (in->depth != (labFormat == 29 ? 16 : 8))
        return -103;
    if (in->channels < labSamples || out->channels < 3)
        return -107;
    const int destinationFormat = out->depth == 16 ? 27 : 26;
    for (unsigned y = 0; y < in->height; ++y) {
        for (unsigned x = 0; x < in->width; ++x) {
            const unsigned char* source = pixelAt(in, x, y);
            unsigned char* target = pixelAt(out, x, y);
            // Converts one pixel per call, so any pixel step works on either side without scratch
            // rows.
            const int result =
                qorCMM_ConvertLab2Lab(source, labFormat, target, destinationFormat, 1);
            if (result != 0)
                return result;
            // Channels past the input's get no design (all bits one, no ink), never stale
            // stage memory.
            for (unsigned k = 3; k < out->channels; ++k) {
                // LabQ takes four samples in but gives three out, which shifts the channels behind
                // it: output channel 3 reads input channel 4. With four channels on both sides
                // there is no channel 4, so the fill below applies.
                const unsigned from = labSamples + (k - 3);
                if (from < in->channels)
                    copy(source, from, target, k);
                else if (out->depth == 16)
                    reinterpret_cast<uint16_t*>(target)[k] = 0xFFFF;
                else
                    target[k] = 0xFF;
            }
        }
    }
    return 0;
}

// Converts to a three-component output through a transform prepared beforehand for one input
// depth, hence the strict depth test.
int NColorationFilter::_filterPostProfile(NColorationFilter* f, qorColor_IMAGERECT* in,
                                          qorColor_IMAGERECT*, qorColor_IMAGERECT* out)
{
    const int size = sameSize(in, out);
    if (size != 0)
        return size;
    if (out->channels < 3 || in->channels < 3)
        return -107;
    if (in->depth != f->mPostDepth)
        return -103;
    const int destinationFormat = out->depth == 16 ? 27 : 26;
    const unsigned outBytes = out->depth / 8;
    // Rows are converted straight into the output only if its pixels are just the three colours
    // without gaps. Otherwise they pass through mPostRow and are set pixel by pixel, so further
    // output channels keep their values.
    const bool direct = packed(in) && in->channels == 3 && packed(out) && out->channels == 3;
    const size_t row = size_t(in->width) * 3 * outBytes;
    if (!direct && f->mPostRow.size() < row)
        f->mPostRow.resize(row);
    for (unsigned y = 0; y < in->height; ++y) {
        void* target = direct ? pixelAt(out, 0, y) : f->mPostRow.data();
        const int result = qorCMM_ConvertColors(f->mPostTransform, pixelAt(in, 0, y),
                                                f->mPostSourceFormat, target,
                                                destinationFormat, in->width, nullptr);
        if (result != 0)
            return result;
        if (!direct) {
            for (unsigned x = 0; x < in->width; ++x)
                std::memcpy(pixelAt(out, x, y), f->mPostRow.data() + size_t(x) * 3 * outBytes,
                            3 * outBytes);
        }
    }
    return 0;
}

// ---- separation and inks ----

int NColorationFilter::_filterVantel(NColorationFilter* f, qorColor_IMAGERECT* in,
                                     qorColor_IMAGERECT* engine, qorColor_IMAGERECT* out)
{
    // The engine reads the band at its own input depth: only 16 bits matches the band.
    if (in->depth != 16 || engine->depth != 16 || out->depth != 16
        || (f->mEngineKind != 0 && f->mEngineInDepth != 16))
        return -103;
    int size = sameSize(in, engine);
    if (size == 0)
        size = sameSize(in, out);
    if (size != 0)
        return size;
    const NSeparationEngines& engines = NSeparationEngines::Linked();
    if (f->mEngineKind == 2) {
        // The transform belongs to the filter and the function to the linked engine, and either
        // can be absent; both cases return -301 before any pixel is written.
        if (f->mWorkflowTransform == nullptr || !engines.convertColors)
            return -301;
        // The engine receives bare sample pointers and no steps between pixels, so the pixels must
        // be packed and the channel count must be the one it was set up for.
        if (in->channels != f->mEngineInChannels || !packed(in) || !packed(engine))
            return -107;
        const int result = engines.convertColors(f->mWorkflowTransform, in->data, engine->data,
                                            static_cast<int>(in->width),
                                            static_cast<int>(in->height), 0, 0);
        if (result != 0)
            return result;
    }
    else if (f->mEngineKind == 1) {
        if (f->mSettingsEngine == nullptr || !engines.rgb2Multichannel)
            return -301;
        if (in->channels != f->mEngineInChannels || !packed(in) || !packed(engine))
            return -107;
        // This engine works on one row per call, so row starts come from pixelAt and padding
        // between rows does no harm. A failure leaves the rows already separated in place.
        for (unsigned y = 0; y < in->height; ++y) {
            const int result = engines.rgb2Multichannel(
                f->mSettingsEngine, reinterpret_cast<const unsigned short*>(pixelAt(in, 0, y)),
                reinterpret_cast<unsigned short*>(pixelAt(engine, 0, y)),
                static_cast<int>(in->width));
            if (result != 0)
                return result;
        }
    }
    // The smaller count keeps the loop inside the order list and the filter's channels; the output
    // must then have room for that many inks.
    const unsigned inks = std::min<unsigned>(f->mChannels, f->mOrderCount);
    if (out->channels < inks)
        return -107;
    for (unsigned y = 0; y < in->height; ++y) {
        for (unsigned x = 0; x < in->width; ++x) {
            const uint16_t* pixel = reinterpret_cast<const uint16_t*>(pixelAt(engine, x, y));
            uint16_t* target = reinterpret_cast<uint16_t*>(pixelAt(out, x, y));
            for (unsigned k = 0; k < inks; ++k) {
                // An ink without an order function keeps what the output already held. For those
                // with one that reads the pixel, the position must lie within the engine's
                // channels.
                if (f->mOrder[k] != nullptr)
                    f->mOrder[k](pixel, target + k, f->mPositions[k]);
            }
        }
    }
    return 0;
}

// Copies the separated band to the output, then lays the ink filters over it in list order, each
// driven by one design channel of aux. Inks on the same output channel therefore build on each
// other.
int NColorationFilter::_filterInk(NColorationFilter* f, qorColor_IMAGERECT* in,
                                  qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out)
{
    int size = sameSize(in, out);
    if (size == 0)
        size = sameSize(aux, out);
    if (size != 0)
        return size;
    if (in->depth != out->depth || in->depth != 16)
        return -103;
    if (aux->depth != 8 && aux->depth != 16)
        return -103;
    // Output channels beyond the input's are not copied and keep their contents until an ink
    // writes them. The factor 2 further down is the byte size of the 16-bit samples checked above.
    const unsigned copied = std::min(in->channels, out->channels);
    const bool eightAux = aux->depth == 8;
    for (unsigned y = 0; y < out->height; ++y) {
        for (unsigned x = 0; x < out->width; ++x) {
            unsigned char* target = pixelAt(out, x, y);
            std::memcpy(target, pixelAt(in, x, y), copied * 2);
            const unsigned char* design = pixelAt(aux, x, y);
            for (const NInkChannelFilter* ink : f->mInkFilters) {
                // A negative channel becomes a very large unsigned number, so the one comparison
                // drops it together with channels past the design's end.
                const unsigned channel = static_cast<unsigned>(ink->Channel());
                if (channel >= aux->channels)
                    continue;
                // Design samples are brought to 16 bits before the mask and the ink, so both work
                // on one range whatever the depth of aux: 255 becomes 65535, still no ink.
                uint32_t v = eightAux ? design[channel] * 257u
                                      : reinterpret_cast<const uint16_t*>(design)[channel];
                ink->Mask()(v);
                // The count is cut to the output's channels, so an ink with more components than
                // the output has is not asked to write into the next pixel.
                const int count = std::min<int>(ink->InkCount(), out->channels);
                ink->Ink()(v, target, ink->Levels(), count);
            }
        }
    }
    return 0;
}
