// NColorChannelFilterSteps.cpp (qorColor)
// The per-pixel steps of the channel filters: tone-curve maps, ink limits, colour blends by
// space and depth, and the simulation pre-calculation they feed.

#include "NColorChannelFilter.h"

#include "NColorChannelFilterSteps.h"

using namespace NColorSteps;

using CF = NColorChannelFilter;

// ---- map steps ----

void CF::_atomicGray_None_MAP8(uint32_t&, const int32_t*) {}
// With no curve to apply, the tone passes through unchanged, without the inversion that the MapLut
// steps apply. The table is not read, so it may be null.
void CF::_atomicGray_None_MAP16(uint32_t&, const int32_t*) {}

// Looks up an 8-bit tone in the 65536-entry table of 16-bit tones and returns the complement at 8
// bits. v must be at most 255, since there is no range check before the lookup.
void CF::_atomicGray_MapLut_MAP8(uint32_t& v, const int32_t* table)
{
    // Multiplying by 257 spreads 0..255 over the whole table, so 255 reaches entry 65535. With a
    // straight table, 128 reads entry 32896, the shift gives 128 and the result is 127.
    v = 255 - (uint32_t(table[v * 257]) >> 8);
}

// The 16-bit tone is the table index itself, so v must not exceed 65535. The complement is taken
// here too: a table value of 20000 becomes 45535.
void CF::_atomicGray_MapLut_MAP16(uint32_t& v, const int32_t* table)
{
    v = 65535 - uint32_t(table[v]);
}

// Indexes with the full 16-bit tone and drops to 8 bits only afterwards, so the curve is still
// read at full resolution.
void CF::_atomicGray_MapLut_MAP16to8(uint32_t& v, const int32_t* table)
{
    v = 255 - (uint32_t(table[v]) >> 8);
}

// Widens the index by 257 as the 8-bit map does, but keeps all 16 bits of the table value in the
// result.
void CF::_atomicGray_MapLut_MAP8to16(uint32_t& v, const int32_t* table)
{
    v = 65535 - uint32_t(table[v * 257]);
}

// ---- ink-limit steps ----

void CF::_atomicGray_MaxInk_GRAY8(uint32_t& v, uint32_t opacity, uint32_t density,
                                  uint32_t maximum, uint32_t& coverage, uint32_t& sum)
{
    // The template arguments are the full-scale value and the bit depth. They must agree with each
    // other and with the scale v has at this point.
    _maxInk<255, 8>(v, opacity, density, maximum, coverage, sum);
}

// The 16-bit form of the limit. coverage and sum are passed on by reference, so what the shared
// step writes there reaches the caller.
void CF::_atomicGray_MaxInk_GRAY16(uint32_t& v, uint32_t opacity, uint32_t density,
                                   uint32_t maximum, uint32_t& coverage, uint32_t& sum)
{
    _maxInk<65535, 16>(v, opacity, density, maximum, coverage, sum);
}

void CF::_atomicGray_MaxInk_GRAY16to8(uint32_t& v, uint32_t opacity, uint32_t density,
                                      uint32_t maximum, uint32_t& coverage, uint32_t& sum)
{
    // The tone has to be narrowed before the limit runs, because the 8-bit instantiation works on
    // a scale of 0..255. 65535 becomes 255.
    v >>= 8;
    _maxInk<255, 8>(v, opacity, density, maximum, coverage, sum);
}

void CF::_atomicGray_MaxInk_GRAY8to16(uint32_t& v, uint32_t opacity, uint32_t density,
                                      uint32_t maximum, uint32_t& coverage, uint32_t& sum)
{
    // Multiplying by 257 maps 255 exactly to 65535. A shift by 8 would stop at 65280, short of the
    // full-scale value that the colour steps test for to skip a pixel.
    v *= 257;
    _maxInk<65535, 16>(v, opacity, density, maximum, coverage, sum);
}

// Forces full scale whatever the input. The colour steps return at once for that value, so the
// channel leaves the pixel alone; coverage and sum keep their old contents.
void CF::_atomicGray_MaxInk255_GRAY8(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                     uint32_t&)
{
    v = 255;
}

// The 16-bit counterpart must use 65535, because 255 would be an ordinary ramp index at this depth
// and would still colour the pixel.
void CF::_atomicGray_MaxInk255_GRAY16(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                      uint32_t&)
{
    v = 65535;
}

// Sets the tone to 0, which picks the first ramp entry in the colour steps. That is the opposite
// end from the MaxInk255 steps, and again coverage and sum are not written.
void CF::_atomicGray_None_GRAY8(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                uint32_t&)
{
    v = 0;
}

// Zero is the same ramp index at either depth, so this body matches the 8-bit one.
void CF::_atomicGray_None_GRAY16(uint32_t& v, uint32_t, uint32_t, uint32_t, uint32_t&,
                                 uint32_t&)
{
    v = 0;
}

// ---- colour steps ----

void CF::_atomicColor_None_ANY(uint32_t, uint32_t, void*, TDarkColor&, TSimulationState&, int,
                               const void*, const void**)
{
}

// Records the background ramp; the coloration stage lays it after all channels.
void CF::_atomicColor_Background_ANY(uint32_t, uint32_t, void*, TDarkColor&, TSimulationState&,
                                     int, const void* data, const void** background)
{
    // Only the pointer is kept, so the ramp must outlive the stage that reads it. A later call
    // overwrites an earlier one, and a caller with no interest in the background may pass null.
    if (background != nullptr)
        *background = data;
}

// Generates members with one common signature, so they can be chosen by name while the work stays
// in colorStep. Tracked keeps its default of true, so each of them also maintains the dark colour
// and the simulation state where its space calls for it.
#define QOR_COLOR_STEP_DEFINE(name, T, S, Bl)                                                 \
    void CF::name(uint32_t v, uint32_t coverage, void* pixel, TDarkColor& dark,               \
                  TSimulationState& state, int components, const void* data,                  \
                  const void** background)                                                    \
    {                                                                                         \
        colorStep<T, Space::S, Blend::Bl>(v, coverage, pixel, dark, state, components, data,  \
                                          background);                                        \
    }

// The sample type must match the suffix, because pixel and data arrive as untyped pointers and are
// cast to it. The NCHAX steps exist at 16 bits only and are the ones that use the components
// argument.
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_RGB8, uint8_t, RGB, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_RGB8, uint8_t, RGB, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_RGB8, uint8_t, RGB, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_RGB8, uint8_t, RGB, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_LAB8, uint8_t, LAB, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_LAB8, uint8_t, LAB, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_LAB8, uint8_t, LAB, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_LAB8, uint8_t, LAB, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_CMYK8, uint8_t, CMYK, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_CMYK8, uint8_t, CMYK, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_CMYK8, uint8_t, CMYK, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_CMYK8, uint8_t, CMYK, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_RGB16, uint16_t, RGB, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_RGB16, uint16_t, RGB, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_RGB16, uint16_t, RGB, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_RGB16, uint16_t, RGB, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_LAB16, uint16_t, LAB, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_LAB16, uint16_t, LAB, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_LAB16, uint16_t, LAB, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_LAB16, uint16_t, LAB, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_CMYK16, uint16_t, CMYK, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_CMYK16, uint16_t, CMYK, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_CMYK16, uint16_t, CMYK, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_CMYK16, uint16_t, CMYK, Corrosion)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterAdd_NCHAX16, uint16_t, NCHA, Add)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterMultiply_NCHAX16, uint16_t, NCHA, Multiply)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterPigment_NCHAX16, uint16_t, NCHA, Pigment)
QOR_COLOR_STEP_DEFINE(_atomicColor_FilterCorrosion_NCHAX16, uint16_t, NCHA, Corrosion)

#undef QOR_COLOR_STEP_DEFINE

// ---- simulation pre-calculation ----

void CF::_preCalculateSimulation_RGB8(TDarkColor& dark, TSimulationState& state,
                                      const uint8_t* first, const uint8_t* second, uint32_t v)
{
    // The false argument selects three components whose dark colour is compared directly, since a
    // low RGB sample is already dark.
    preCalculate<uint8_t, false>(dark, state, first, second, v);
}

// The true argument selects four components and complements the ink values for the dark colour, so
// that a low number means dark here as well.
void CF::_preCalculateSimulation_CMYK8(TDarkColor& dark, TSimulationState& state,
                                       const uint8_t* first, const uint8_t* second, uint32_t v)
{
    preCalculate<uint8_t, true>(dark, state, first, second, v);
}

// Follows the same arithmetic as the 8-bit RGB member, scaled to 65535.
void CF::_preCalculateSimulation_RGB16(TDarkColor& dark, TSimulationState& state,
                                       const uint16_t* first, const uint16_t* second,
                                       uint32_t v)
{
    preCalculate<uint16_t, false>(dark, state, first, second, v);
}

// Unlike the 8-bit CMYK member, this instantiation also mixes the accumulated colour on
// complemented values when state.v[0] is 2.
void CF::_preCalculateSimulation_CMYK16(TDarkColor& dark, TSimulationState& state,
                                        const uint16_t* first, const uint16_t* second,
                                        uint32_t v)
{
    preCalculate<uint16_t, true>(dark, state, first, second, v);
}
