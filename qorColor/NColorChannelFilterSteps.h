// NColorChannelFilterSteps.h (qorColor)
// The colour steps of the channel filters as templates by sample type, working space and blend,
// shared by the named step functions and the coloration stage's inner loop.

#pragma once

#include "NColorChannelFilter.h"
#include "NSampleTraits.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace NColorSteps {

// The space decides the component count, the blend arithmetic and the way the dark colour is
// tracked, so a new value needs a case in each of those places.
enum class Space : int { RGB, LAB, CMYK, NCHA };
// Add and Multiply combine the pixel with the ramp entry, Pigment pulls it towards the ramp's
// first entry, and Corrosion replaces it.
enum class Blend { Add, Multiply, Pigment, Corrosion };

using NSampleTraits::maxOf;
using NSampleTraits::bitsOf;

// Gives the stride of both pixel and ramp. Only NCHA takes the caller's count; the other spaces
// ignore it.
template <Space S>
inline int componentsOf(int components)
{
    return S == Space::CMYK ? 4 : S == Space::NCHA ? components : 3;
}

// Blends in place: d is the pixel, e the ramp entry for v, and first the entry for 0. v must not
// exceed M, because M - v is unsigned.
template <class T, Space S, Blend Bl>
inline void blend(T* d, const T* e, const T* first, uint32_t v, int n)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int B = bitsOf<T>();
    if (Bl == Blend::Corrosion) {
        for (int k = n - 1; k >= 0; --k)
            d[k] = e[k];
        return;
    }
    if (Bl == Blend::Pigment) {
        for (int k = n - 1; k >= 0; --k) {
            // The pixel moves towards first by the share (M - v) / M. At 8 bits with d = 200,
            // first = 100 and v = 55, x is 78.4, r is 78 and the pixel becomes 122. At v = 0 it
            // lands on first.
            const double x = (double(d[k]) - double(first[k])) / M * double(M - v);
            // The cast truncates towards zero, so the half is added with the sign of x to round
            // both directions alike.
            const long r = static_cast<long>(x < 0 ? x - 0.5 : x + 0.5);
            d[k] = static_cast<T>(long(d[k]) - r);
        }
        return;
    }
    if (S == Space::CMYK || S == Space::NCHA) {
        for (int k = n - 1; k >= 0; --k) {
            const uint32_t dk = d[k];
            const uint32_t ck = e[k];
            // Ink values grow with coverage, so adding saturates at M, while multiplying works on
            // the complements. At 8 bits, 100 and 100 give 200 by Add and 161 by Multiply.
            if (Bl == Blend::Add)
                d[k] = static_cast<T>(std::min(M, dk + ck));
            else
                d[k] = static_cast<T>(M - (((M - dk) * (M - ck) + M) >> B));
        }
        return;
    }
    // In LAB only the first component follows the lightness formulas; the other two are signed
    // chroma in encoded form and are handled below.
    const int lightness = S == Space::LAB ? 1 : 3;
    for (int k = 0; k < lightness; ++k) {
        const uint32_t dk = d[k];
        const uint32_t ck = e[k];
        if (Bl == Blend::Add) {
            // Adds the two distances from white and stops at black. At 8 bits, 200 and 180 give t
            // = 130 and a result of 125.
            const uint32_t t = (M - dk) + (M - ck);
            d[k] = static_cast<T>(t >= M ? 0 : M - t);
        }
        else {
            // Adding M before the shift makes full scale neutral: dk * M + M shifted by B is
            // exactly dk. At 16 bits the largest sum still fits in 32 bits.
            d[k] = static_cast<T>((dk * ck + M) >> B);
        }
    }
    if (S == Space::LAB) {
        d[1] = NColorChannelFilter::_labChroma<T>(d[1], e[1]);
        d[2] = NColorChannelFilter::_labChroma<T>(d[2], e[2]);
    }
}

// Lowers v[2] to v[3] if that is smaller and never raises it, so repeated calls do no harm.
inline void lowerLightness(TSimulationState& state)
{
    state.v[2] = std::min(state.v[2], state.v[3]);
}

// Updates the tracking for one channel according to state.v[0]: 1 keeps a running darkest colour,
// 2 accumulates a colour and its opacity, and other values change nothing.
template <class T, bool Cmyk>
inline void preCalculate(TDarkColor& dark, TSimulationState& state, const T* first,
                         const T* second, uint32_t v)
{
    constexpr uint32_t M = maxOf<T>();
    constexpr int n = Cmyk ? 4 : 3;
    if (state.v[0] == 1) {
        for (int k = 0; k < n; ++k)
            dark.v[k] = std::min<uint32_t>(dark.v[k], Cmyk ? M - second[k] : second[k]);
        lowerLightness(state);
    }
    else if (state.v[0] == 2) {
        // t is v / M, and the weight w falls from M at v = 0 to 0 at v = M. At 8 bits, v = 128
        // gives w = 178, so e is about 0.70.
        const double t = 1.0 - double(M - v) / M;
        const uint32_t w = static_cast<uint32_t>((1.0 - std::pow(t, 2.0 - t * t)) * M) & M;
        const float e = static_cast<float>(w) / M;
        const double a = double(state.v[6]) / M;
        // The 16-bit CMYK member blends the complements.
        const bool complement = Cmyk && sizeof(T) == 2;
        for (int k = 0; k < n; ++k) {
            // S is the colour accumulated so far, with opacity a, and F is the full colour of this
            // channel, laid over it with weight e.
            const double S = complement ? M - uint32_t(state.v[7 + k]) : state.v[7 + k];
            const double F = complement ? M - uint32_t(first[k]) : first[k];
            // Dividing by the combined opacity keeps the colour unweighted. With w = 0 and nothing
            // accumulated that divisor would be 0, so the other branch is used and leaves S as it
            // is.
            const double r = w != 0 ? (S * a * (1 - e) + F * e) / ((1 - e) * a + e)
                                    : S * (1 - e) + F * e;
            uint32_t kept = static_cast<uint32_t>(static_cast<int64_t>(r)) & M;
            if (complement)
                kept = M - kept;
            state.v[7 + k] = static_cast<int32_t>(kept);
        }
        // The combined opacity is stored last, after each component has been mixed with the old
        // one.
        state.v[6] = static_cast<int32_t>(static_cast<uint32_t>(((1 - e) * a + e) * M) & M);
    }
}

// Treats any space other than RGB as four-component ink, so it must be called for RGB and CMYK
// only.
template <class T>
inline void preCalculateFor(Space s, TDarkColor& dark, TSimulationState& state,
                            const T* first, const T* second, uint32_t v)
{
    if (s == Space::RGB)
        preCalculate<T, false>(dark, state, first, second, v);
    else
        preCalculate<T, true>(dark, state, first, second, v);
}

// Tracked false blends the pixel only, for loops in which nothing reads the dark colour or the
// simulation state (no simulation, no dark or pigment finishing, no background).
template <class T, Space S, Blend Bl, bool Tracked = true>
inline void colorStep(uint32_t v, uint32_t, void* pixel, TDarkColor& dark,
                      TSimulationState& state, int components, const void* data, const void**)
{
    constexpr uint32_t M = maxOf<T>();
    // Full scale means no ink, so pixel, dark colour and state all stay untouched. The ramp
    // therefore needs no entry for M.
    if (v >= M)
        return;
    const int n = componentsOf<S>(components);
    const T* first = static_cast<const T*>(data);
    // Entries are interleaved: in CMYK, v = 10 starts at sample 40.
    const T* e = first + size_t(v) * n;
    T* d = static_cast<T*>(pixel);
    // The blend has to come before the tracking, because the Pigment cases below read the finished
    // pixel from d.
    blend<T, S, Bl>(d, e, first, v, n);
    if (!Tracked)
        return;
    const bool eight = sizeof(T) == 1;
    switch (S) {
    case Space::RGB:
    case Space::CMYK: {
        const bool cmyk = S == Space::CMYK;
        if (Bl == Blend::Add || Bl == Blend::Multiply) {
            preCalculateFor<T>(S, dark, state, first, e, v);
        }
        else if (Bl == Blend::Pigment) {
            // Passes first twice because Pigment does not use the entry for v. The loop after it
            // then overwrites the dark colour with the blended pixel, so only the changes to state
            // survive from this call.
            preCalculateFor<T>(S, dark, state, first, first, v);
            for (int k = 0; k < n; ++k)
                dark.v[k] = cmyk ? M - d[k] : d[k];
            if (eight && !cmyk)
                lowerLightness(state);
        }
        else {
            // For CMYK the accumulated colour is mixed from the replacing entry itself, for RGB
            // from the first entry.
            preCalculateFor<T>(S, dark, state, cmyk ? e : first, e, v);
            for (int k = 0; k < n; ++k)
                dark.v[k] = cmyk ? M - e[k] : e[k];
            if (eight && cmyk)
                lowerLightness(state);
        }
        break;
    }
    case Space::LAB:
        if (Bl == Blend::Add || Bl == Blend::Multiply) {
            // Compares lightness alone but copies the whole triple, so the dark colour stays one
            // that really occurred. On a tie the newer entry wins.
            if (dark.v[0] >= e[0]) {
                for (int k = 0; k < 3; ++k)
                    dark.v[k] = e[k];
            }
        }
        else {
            const T* from = Bl == Blend::Pigment ? d : e;
            for (int k = 0; k < 3; ++k)
                dark.v[k] = from[k];
        }
        lowerLightness(state);
        break;
    case Space::NCHA:
        // Keeps complements per component as for CMYK, but leaves the simulation state alone. dark
        // must have room for n values.
        for (int k = 0; k < n; ++k) {
            if (Bl == Blend::Add || Bl == Blend::Multiply)
                dark.v[k] = std::min<uint32_t>(dark.v[k], M - e[k]);
            else
                dark.v[k] = M - (Bl == Blend::Pigment ? d[k] : e[k]);
        }
        break;
    }
}

}   // namespace NColorSteps
