// QorColorSampler.cpp (qorVips)
// qor_colorsampler and qor_colorsamplerex: an indexed design rendered by the older layer's
// colour sampler into RGB, CMYK or Lab, one output region per call.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "QorHeader.h"
#include "QorLayerServices.h"
#include "QorVips.h"

#include <vips/vips7compat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace
{

// Renders an image through function pointers taken from the layer services and feeds the result to
// libvips one region at a time. Both entry points fill a SamplerState, tie its life to the output
// with a close callback and hand it to _finishBuild, which sets the header and registers _start,
// _generate and _stop. Workers have an input region each but share the one sampler in the state.
// One entry point builds its sampler and destroys it at close; the other borrows the caller's,
// which must therefore stay valid until the output has been evaluated.
const char* const kLibrary = "layout drawing and colour-sampling filters";

// Output kinds of the sampler, with the bands and interpretation they give.
struct OutKind
{
    int kind;
    int bands;
    VipsInterpretation type;
};
const OutKind kOutKinds[] = {
    {9, 3, VIPS_INTERPRETATION_LAB},
    {4, 4, VIPS_INTERPRETATION_CMYK},
    {3, 3, VIPS_INTERPRETATION_RGB},
};

// A kind that is not in the table leaves Bands and Type as they stand, that is, as copied from the
// input. Kind 4, for example, gives four bands of CMYK. The band format is not touched.
void _setKind(VipsImage* out, int kind)
{
    for (const OutKind& row : kOutKinds)
        if (row.kind == kind) {
            out->Bands = row.bands;
            out->Type = row.type;
        }
}

const QorLayoutFilterCalls& _calls()
{
    return qor_layer_services().layoutFilters;
}

bool _regionCalls(const QorLayoutFilterCalls& c)
{
    return c.doFilterColorSampler && c.doConvertRGB2LabColorSampler;
}

bool _runCalls(const QorLayoutFilterCalls& c)
{
    // An owned run needs the set-up and teardown calls too; ~SamplerState uses them without
    // testing the pointers again.
    return _regionCalls(c) && c.initColorations && c.loadColorations && c.getColorations &&
        c.endColorations && c.initColorSampler && c.setColorationColorSampler &&
        c.doParametersColorSampler && c.doPrepareColorSampler && c.doFinishColorSampler &&
        c.endColorSampler;
}

// The run: a sampler of its own with its coloration holder, or the caller's sampler.
struct SamplerState
{
    void* sampler = nullptr;
    void* holder = nullptr;
    // Decides who destroys the sampler, whether _start prepares it and whether _generate adds its
    // own error message.
    bool owned = false;
    const char* domain = nullptr;

    ~SamplerState()
    {
        if (!owned)
            return;
        const QorLayoutFilterCalls& c = _calls();
        // The sampler goes before the holder, because its coloration was taken from that holder.
        // Both are tested, since _setUp can fail after making only the holder.
        if (sampler) {
            c.doFinishColorSampler(sampler);
            c.endColorSampler(sampler);
        }
        if (holder)
            c.endColorations(holder);
    }
};

int _closeState(void* a, void*)
{
    delete static_cast<SamplerState*>(a);
    return 0;
}

void* _start(VipsImage*, void* a, void* b)
{
    auto* in = static_cast<VipsImage*>(a);
    const auto* state = static_cast<const SamplerState*>(b);
    // An owned sampler is prepared again for each sequence; a borrowed one must arrive prepared.
    // Returning null tells libvips that the sequence could not start.
    if (state->owned && _calls().doPrepareColorSampler(state->sampler) != 0)
        return nullptr;
    return vips_region_new(in);
}

int _stop(void* seq, void*, void*)
{
    g_object_unref(seq);
    return 0;
}

int _generate(VipsRegion* out, void* seq, void*, void* b)
{
    auto* region = static_cast<VipsRegion*>(seq);
    const auto* state = static_cast<const SamplerState*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(region, &r))
        return -1;
    qorTypes::TImageRect in = qor_band_of(region, r);
    qorTypes::TImageRect dst = qor_band_of(out, r);
    const QorLayoutFilterCalls& c = _calls();
    // libvips takes a non-zero return as failure, so the filter's own code can be passed on
    // unchanged.
    if (const int result = c.doFilterColorSampler(state->sampler, &in, &dst)) {
        if (!state->owned)
            vips_error(state->domain, "%s", "filter result error");
        return result;
    }
    if (out->im->Type != VIPS_INTERPRETATION_LAB)
        return 0;
    // Only Lab output gets this second pass, over the same two rectangles. The lock lasts until
    // the return, so these conversions run one at a time while the filter call above it is not
    // serialised.
    std::lock_guard<std::mutex> lock(qor_global_lock());
    return c.doConvertRGB2LabColorSampler(state->sampler, &in, &dst);
}

// Header, profile checksum and the region functions, once the sampler is set up.
int _finishBuild(VipsImage* input, VipsImage* output, SamplerState* state, int kind,
                 const void* profile, unsigned long profileSize)
{
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    // Kind and checksum come after im_cp_desc, which would otherwise overwrite the bands and type
    // with the input's.
    _setKind(output, kind);
    qor_set_profile_checksum(output, profile, profileSize);
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_SMALLTILE, input, nullptr))
        return -1;
    return im_generate(output, _start, _generate, _stop, input, state);
}

// The coloration holder and the sampler given coloration 0 of the file; 0 or the failure.
int _setUp(SamplerState* state, int index, const char* coloname, const char* idatname,
           void* cs_fn, void* cs_data)
{
    const QorLayoutFilterCalls& c = _calls();
    state->holder = c.initColorations();
    if (!state->holder)
        return -1;
    // The index is used up by the load; the holder is then asked for its entry 0. The casts are
    // there because the call takes non-const strings.
    if (c.loadColorations(state->holder, const_cast<char*>(coloname),
                          const_cast<char*>(idatname), 0, index,
                          reinterpret_cast<QorLayoutFilterCalls::Substitution>(cs_fn), cs_data,
                          nullptr, nullptr) != 0)
        return -1;
    void* coloration = c.getColorations(state->holder, 0);
    if (!coloration)
        return -1;
    state->sampler = c.initColorSampler();
    if (!state->sampler)
        return -1;
    return c.setColorationColorSampler(state->sampler, coloration);
}

} // namespace

int qor_colorsampler(VipsImage* input, VipsImage* output, int specialColors, int index,
                     const char* coloname, const char* idatname, void* cs_fn, void* cs_data)
{
    const QorLayoutFilterCalls& c = _calls();
    if (!qor_layer_available(_runCalls(c), "qor_colorsampler", kLibrary))
        return -1;
    if (!input || !output || input->Bands > kQorBandChannels)
        return -1;
    const int mode = qor_colour_mode(input->Type);
    // Both the nominal depth and the stored sample size must be one byte.
    if (mode < 0 || qor_bits(input) != 8 || VIPS_IMAGE_SIZEOF_ELEMENT(input) != 1)
        return -1;
    qorTypes::TChannelMap map = qor_channel_map(input);

    auto* state = new SamplerState;
    state->owned = true;
    state->domain = "qor_colorsampler";
    // Once this succeeds the output owns the state, so later failures just return and the close
    // callback cleans up. Only a failed registration needs the delete by hand.
    if (im_add_close_callback(output, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    if (const int result = _setUp(state, index, coloname, idatname, cs_fn, cs_data))
        return result;
    short kind = -1;
    void* profile = nullptr;
    int profileSize = 0;
    const int result = c.doParametersColorSampler(state->sampler, specialColors, short(mode),
                                                  &map, &kind, &profile, &profileSize);
    // The profile block is ours, whatever the result.
    std::unique_ptr<void, void (*)(void*)> block(profile, std::free);
    if (result)
        return result;
    // The kind starts at -1, so a parameters call that reports success without choosing a kind
    // still fails here.
    if (kind == -1)
        return -1;
    // A negative size becomes 0, because converting it to unsigned would give a huge length. The
    // profile block is freed on return, so it is usable only during this call.
    return _finishBuild(input, output, state, kind, profile,
                        profileSize > 0 ? static_cast<unsigned long>(profileSize) : 0UL);
}

int qor_colorsamplerex(VipsImage* input, VipsImage* output, void* colorSampler, void* profileData,
                       unsigned long profileSize, int outType, void*, void*)
{
    if (!qor_layer_available(_regionCalls(_calls()), "qor_colorsamplerex", kLibrary))
        return -1;
    if (!colorSampler) {
        vips_error("qor_colorsamplerex", "%s", "no colour sampler");
        return -1;
    }
    if (!input || !output || input->Bands > kQorBandChannels)
        return -1;
    auto* state = new SamplerState;
    // With owned left false, closing the output deletes the state but not the caller's sampler.
    state->sampler = colorSampler;
    state->domain = "qor_colorsamplerex";
    if (im_add_close_callback(output, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    return _finishBuild(input, output, state, outType, profileData, profileSize);
}
