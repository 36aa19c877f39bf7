// QorSeparation.cpp (qorVips)
// Separation of images into printer inks through the settings-text engine and through the
// workflow engine, row by row on fat strips.

#include "QorOperations.h"

#include "QorHeader.h"
#include "QorSeparationEngines.h"

#include <qorCMM.h>

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Turns an image into ink channels by setting up a libvips pipeline in which each worker sequence
// has its own engine. Both entry points first open a probe engine, because the number of output
// bands must be known before generation is set up. Settings live in a state object that the
// workers share and that a close callback deletes with its image. The workflow route also inverts
// CMYK input, adapts the bit depth where the engine expects another one, and inverts the inks at
// the end.
const char* const kChannelMapItem = "photoshop-channel-map";
const size_t kChannelMapSize = 128;
const int kColourMode = 0;
const int kColourMask = 8;
const int kExtraMask = 48;
const uint16_t kMultichannel = 7;

// Filled in before generation starts and only read by the workers after that.
struct VantelState
{
    std::string base;
    std::string extra;
    int channels = 0;
};

struct WorkflowState
{
    std::string settings;
    std::string variables;
    bool hasVariables = false;
    // Null means that the samples already have the engine's depth and rows go to it directly.
    qorCMMTransform depth = nullptr;
    int inCode = 0;
    int outCode = 0;
    size_t rowBytes = 0;

    // Runs from the close callback, when the image that owns the state is closed.
    ~WorkflowState() { qorCMM_CloseTransform(&depth, nullptr); }
    // Keeps absent variables apart from empty ones: the engine receives null for the first and an
    // empty text for the second.
    const char* vars() const { return hasVariables ? variables.c_str() : nullptr; }
};

// Has the form of a libvips close callback; State must be the type that was registered, as the
// pointer arrives untyped.
template <class State>
int _delete(void* a, void*)
{
    delete static_cast<State*>(a);
    return 0;
}

bool _settingsEngineLinked()
{
    // Tests the addresses of the functions, so an engine that is not linked in is reported before
    // anything is called.
    return qor_InitVantel && qor_SetFlags && qor_SetPreferences && qor_GetChannels &&
        qor_RGB2Multichannel && qor_EndVantel;
}

bool _workflowEngineLinked()
{
    return vntCreateTransform && vntGetOutChannels && vntGetOutBPC && vntGetInBPC &&
        vntConvertColors && vntCloseTransform;
}

bool _codingAccepted(const VipsImage* in, const char* domain)
{
    if (in->Coding == VIPS_CODING_NONE || in->Coding == VIPS_CODING_LABQ)
        return true;
    vips_error(domain, "%s", "unknown coding type");
    return false;
}

// The input's channel map, or zeros, marked multichannel with every band an extra channel.
void _setChannelMap(VipsImage* in, VipsImage* out, int bands)
{
    // Starts as zeros, so a shorter map from the input leaves the rest zero and a longer one is
    // cut at 128 bytes.
    uint8_t map[kChannelMapSize] = {};
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_typeof(in, kChannelMapItem) &&
        !vips_image_get_blob(in, kChannelMapItem, &data, &size) && data)
        std::memcpy(map, data, std::min(size, kChannelMapSize));
    const uint64_t none = 0;
    // One bit per band: 6 bands give 63. Shifting a 64-bit value by 64 or more is undefined, hence
    // the separate case.
    const uint64_t extra = bands >= 64 ? ~0ULL : (1ULL << bands) - 1;
    // Overwrites only these three fields; the other bytes of the input's map are kept.
    std::memcpy(map + kColourMode, &kMultichannel, sizeof(kMultichannel));
    std::memcpy(map + kColourMask, &none, sizeof(none));
    std::memcpy(map + kExtraMask, &extra, sizeof(extra));
    vips_image_set_blob_copy(out, kChannelMapItem, map, kChannelMapSize);
}

// Serves both the probe and the workers, so the channel count found by the probe belongs to the
// same settings. The caller must end the engine with qor_EndVantel.
void* _newEngine(const VantelState* state)
{
    void* engine = qor_InitVantel();
    if (engine) {
        qor_SetFlags(engine, 0);
        qor_SetPreferences(engine, state->base.c_str(), state->extra.c_str());
    }
    return engine;
}

struct VantelSequence
{
    VipsRegion* region;
    void* engine;
};

void* _vantelStart(VipsImage*, void* a, void* b)
{
    auto* in = static_cast<VipsImage*>(a);
    void* engine = _newEngine(static_cast<const VantelState*>(b));
    // A null sequence tells libvips that the start failed.
    if (!engine)
        return nullptr;
    return new VantelSequence{vips_region_new(in), engine};
}

int _vantelStop(void* s, void*, void*)
{
    auto* seq = static_cast<VantelSequence*>(s);
    qor_EndVantel(seq->engine);
    g_object_unref(seq->region);
    delete seq;
    return 0;
}

int _vantelGenerate(VipsRegion* out, void* s, void*, void*)
{
    auto* seq = static_cast<VantelSequence*>(s);
    const VipsRect& r = out->valid;
    // Each output pixel depends on the input pixel at the same place, so the same rectangle is
    // asked for.
    if (vips_region_prepare(seq->region, &r))
        return -1;
    for (int y = r.top; y < r.top + r.height; ++y) {
        // Reading as 16-bit samples relies on qor_vantel having refused other formats.
        const auto* p = reinterpret_cast<const unsigned short*>(
            VIPS_REGION_ADDR(seq->region, r.left, y));
        auto* q = reinterpret_cast<unsigned short*>(VIPS_REGION_ADDR(out, r.left, y));
        if (qor_RGB2Multichannel(seq->engine, p, q, r.width) != 0)
            return -1;
    }
    return 0;
}

struct WorkflowSequence
{
    VipsRegion* region;
    void* transform;
    // Holds one row converted to the engine's depth. It belongs to the sequence because workers
    // write to it at the same time.
    std::vector<uint8_t> row;
};

void* _workflowStart(VipsImage*, void* a, void* b)
{
    auto* in = static_cast<VipsImage*>(a);
    const auto* state = static_cast<const WorkflowState*>(b);
    void* transform = vntCreateTransform(state->settings.c_str(), state->vars());
    if (!transform)
        return nullptr;
    // Sized for the full image width, so it fits a strip of any width; without a depth conversion
    // it stays empty.
    return new WorkflowSequence{vips_region_new(in), transform,
                                std::vector<uint8_t>(state->depth ? state->rowBytes : 0)};
}

int _workflowStop(void* s, void*, void*)
{
    auto* seq = static_cast<WorkflowSequence*>(s);
    vntCloseTransform(&seq->transform);
    g_object_unref(seq->region);
    delete seq;
    return 0;
}

int _workflowGenerate(VipsRegion* out, void* s, void*, void* b)
{
    auto* seq = static_cast<WorkflowSequence*>(s);
    const auto* state = static_cast<const WorkflowState*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(seq->region, &r))
        return -1;
    for (int y = r.top; y < r.top + r.height; ++y) {
        const void* source = VIPS_REGION_ADDR(seq->region, r.left, y);
        // The row buffer is reused for each line, so a row must be separated before the next one
        // is converted.
        if (state->depth) {
            if (qorCMM_ConvertColors(state->depth, source, state->inCode, seq->row.data(),
                                     state->outCode, r.width, nullptr) != 0)
                return -1;
            source = seq->row.data();
        }
        if (vntConvertColors(seq->transform, source, VIPS_REGION_ADDR(out, r.left, y), r.width,
                             1, 0, 0) != 0)
            return -1;
    }
    return 0;
}

// Completes the header of target before attaching the generator: bands, depth and format come from
// a probe of the engine, the size from work. The state must already belong to target, since the
// workers use it after this returns.
int _workflowBuild(VipsImage* work, VipsImage* target, WorkflowState* state)
{
    if (vips_image_pio_input(work) || im_cp_desc(target, work))
        return -1;
    void* probe = vntCreateTransform(state->settings.c_str(), state->vars());
    if (!probe)
        return -1;
    const int outBits = vntGetOutBPC(probe);
    const int inBits = vntGetInBPC(probe);
    target->Bands = vntGetOutChannels(probe);
    target->Type = VIPS_INTERPRETATION_MULTIBAND;
    target->Bbits = outBits;
    target->BandFmt = outBits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    // Closed before the checks, so the error returns below have no transform to release.
    vntCloseTransform(&probe);
    if (target->Bands <= 0) {
        vips_error("qor_libvantelcmm", "%s", "no ink channels");
        return -1;
    }
    const int bits = qor_bits(work);
    if (bits != inBits) {
        const int kind = work->Bands == 3 ? 8 : 11;
        // The code for 16 bits is one above that for 8. Three bands going from 16 to 8 bits give
        // inCode 9 and outCode 8.
        state->inCode = kind + (bits == 16 ? 1 : 0);
        state->outCode = kind + (inBits == 16 ? 1 : 0);
        state->depth = qorCMM_CreateDirectColorTrans(nullptr);
        // Large enough in both directions: 1000 pixels of 3 bands take 1000 * 3 * 1 * 2 = 6000
        // bytes from 8 to 16 bits, and from 16 to 8 bits the same figure is twice the need.
        state->rowBytes = size_t(work->Xsize) * size_t(work->Bands) *
            VIPS_IMAGE_SIZEOF_ELEMENT(work) * (inBits == 16 ? 2 : 1);
        // Must fail here, because a null depth would make _workflowGenerate pass unconverted rows
        // to the engine.
        if (!state->depth)
            return -1;
    }
    _setChannelMap(work, target, target->Bands);
    if (im_demand_hint(target, VIPS_DEMAND_STYLE_FATSTRIP, work, nullptr))
        return -1;
    return im_generate(target, _workflowStart, _workflowGenerate, _workflowStop, work, state);
}

} // namespace

int qor_vantel(VipsImage* input, VipsImage* output, const char* basename,
               const char* extraparams)
{
    if (!_settingsEngineLinked()) {
        vips_error("qor_vantel", "%s", "not available: colour-separation engines not built in");
        return -1;
    }
    auto* state = new VantelState;
    state->base = basename ? basename : "";
    state->extra = extraparams ? extraparams : "";
    // Once registered, the state belongs to the output, and the error returns below must not
    // delete it. Only a failed registration leaves it to be deleted here.
    if (im_add_close_callback(output, _delete<VantelState>, state, nullptr)) {
        delete state;
        return -1;
    }
    if (!_codingAccepted(input, "qor_vantel"))
        return -1;
    if (input->BandFmt != VIPS_FORMAT_USHORT || qor_bits(input) != 16)
        return -1;
    if (vips_image_pio_input(input) || im_cp_desc(output, input))
        return -1;
    output->Type = VIPS_INTERPRETATION_MULTIBAND;
    void* probe = _newEngine(state);
    if (!probe)
        return -1;
    state->channels = qor_GetChannels(probe);
    qor_EndVantel(probe);
    if (state->channels <= 0) {
        vips_error("qor_vantel", "%s", "no ink channels");
        return -1;
    }
    // Replaces the band count copied from the input, so that output regions have room for one
    // sample per ink.
    output->Bands = state->channels;
    _setChannelMap(input, output, state->channels);
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_FATSTRIP, input, nullptr))
        return -1;
    return im_generate(output, _vantelStart, _vantelGenerate, _vantelStop, input, state);
}

int qor_libvantelcmm(VipsImage* input, VipsImage* output, const char* xmlsettings,
                     const char* xmlvariables)
{
    if (!_workflowEngineLinked()) {
        vips_error("qor_libvantelcmm", "%s",
                   "not available: colour-separation engines not built in");
        return -1;
    }
    // Both images are local to the output and are closed with it, so no return below has to free
    // them.
    VipsImage* work = im_open_local(output, "libvantelcmm-input", "p");
    VipsImage* inks = im_open_local(output, "libvantelcmm-inks", "p");
    if (!work || !inks)
        return -1;
    // Only CMYK is inverted on the way in; other types are passed on as they are.
    const int copied = input->Type == VIPS_INTERPRETATION_CMYK
        ? qor_invert(input, work, 0, input->Bands) : im_copy(input, work);
    if (copied)
        return -1;
    if (!xmlsettings)
        return -1;
    auto* state = new WorkflowState;
    state->settings = xmlsettings;
    state->hasVariables = xmlvariables != nullptr;
    state->variables = xmlvariables ? xmlvariables : "";
    // Tied to inks and not to output, because inks is the image whose generator uses the state.
    if (im_add_close_callback(inks, _delete<WorkflowState>, state, nullptr)) {
        delete state;
        return -1;
    }
    if (!_codingAccepted(work, "qor_libvantelcmm"))
        return -1;
    if (_workflowBuild(work, inks, state))
        return -1;
    // Inverts every ink band, whatever the type of the input was.
    return qor_invert(inks, output, 0, inks->Bands);
}
