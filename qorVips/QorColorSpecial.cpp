// QorColorSpecial.cpp (qorVips)
// qor_colorspecial (with its variants 2 and 3) and qor_colorspecialex: the special colours of a
// coloration composed over an image, row by row, with a second source for the background.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "QorHeader.h"
#include "QorLayerServices.h"

#include <vips/vips7compat.h>

#include <mutex>

namespace
{

// Composes special colours over an image with the help of a second source, calling the layer
// services' filter for one row at a time. Each entry point checks its arguments, ties a
// SpecialState to the output, opens the second source as a local image of the output and registers
// the region functions. Every worker has its own Sequence of two input regions, while all share
// the composition held in the state. The owned variant loads a coloration and sets up its
// composition before registering; the other takes a composition from the caller, who must keep it
// alive while the output is in use.
const char* const kLibrary = "layout drawing and colour-sampling filters";
const char* const kName = "qor_colorspecial";
const char* const kNameEx = "qor_colorspecialex";

const QorLayoutFilterCalls& _calls()
{
    return qor_layer_services().layoutFilters;
}

bool _runCalls(const QorLayoutFilterCalls& c)
{
    // ~SpecialState calls the finish and end functions without testing the pointers, so an owned
    // run must not begin unless the whole set is present.
    return c.initColorations && c.loadColorations && c.getColorations && c.endColorations &&
        c.initColorSpecial && c.setColorationColorSpecial && c.doParametersColorSpecial &&
        c.doPrepareColorSpecial && c.doFilterColorSpecial && c.doFinishColorSpecial &&
        c.endColorSpecial;
}

// The run: a composition of its own with its coloration holder, or the caller's. The second
// source is a local image of the output and closes with it.
struct SpecialState
{
    void* special = nullptr;
    void* holder = nullptr;
    VipsImage* second = nullptr;
    bool owned = false;
    // The shared composition is prepared once, by the first worker to start.
    std::once_flag prepareOnce;
    // The result is kept beside the flag because call_once runs its body a single time: workers
    // that start later must see the same failure.
    int prepared = 0;

    ~SpecialState()
    {
        if (!owned)
            return;
        const QorLayoutFilterCalls& c = _calls();
        // The composition is ended before the holder its coloration came from. Either pointer can
        // still be null when the set-up stopped early.
        if (special) {
            c.doFinishColorSpecial(special);
            c.endColorSpecial(special);
        }
        if (holder)
            c.endColorations(holder);
    }
};

int _closeState(void* a, void*)
{
    delete static_cast<SpecialState*>(a);
    return 0;
}

// Coding none or LabQ and 8 or 16 bits, else the message under the operation's name.
bool _accepted(const VipsImage* input, const char* domain)
{
    if (input->Coding != VIPS_CODING_NONE && input->Coding != VIPS_CODING_LABQ) {
        vips_error(domain, "%s", "unknown coding type");
        return false;
    }
    const int bits = qor_bits(input);
    if (bits != 8 && bits != 16) {
        vips_error(domain, "%s", "depth not supported");
        return false;
    }
    return true;
}

// Filtering works on interleaved 8-bit samples of an image with a colour mode, over band
// descriptors of both sources; else the reason under the operation's name.
bool _filterable(const VipsImage* input, const VipsImage* second, const char* domain)
{
    // A negative mode means that the interpretation has no counterpart in the filter's colour
    // modes.
    if (qor_colour_mode(input->Type) < 0) {
        vips_error(domain, "%s", "interpretation without a colour mode");
        return false;
    }
    if (qor_bits(input) != 8 || VIPS_IMAGE_SIZEOF_ELEMENT(input) != 1) {
        vips_error(domain, "%s", "only 8-bit images are composed");
        return false;
    }
    // Both sources are described by band descriptors with room for kQorBandChannels bands, so each
    // is checked against that limit.
    if (input->Bands > kQorBandChannels || second->Bands > kQorBandChannels) {
        vips_error(domain, "more than %d bands", kQorBandChannels);
        return false;
    }
    return true;
}

// The second source as a local image of the output: a copy of original, else the named file.
VipsImage* _secondSource(VipsImage* output, VipsImage* original, const char* name,
                         const char* domain)
{
    // An image passed by the caller wins, and the name is then ignored. With neither an image nor
    // a non-empty name the run fails.
    if (original) {
        // The copy is a partial image, so its pixels are computed when a worker asks for them.
        // Being local to the output, it needs no cleanup on the error paths.
        VipsImage* copy = im_open_local(output, "spcolor.v", "p");
        if (!copy || im_copy(original, copy) || vips_image_pio_input(copy)) {
            vips_error(domain, "%s", "unable to copy the second source");
            return nullptr;
        }
        return copy;
    }
    if (!name || !*name) {
        vips_error(domain, "%s", "no second source");
        return nullptr;
    }
    VipsImage* file = im_open_local(output, name, "r");
    if (!file || vips_image_pio_input(file)) {
        vips_error(domain, "unable to open the second source \"%s\"", name);
        return nullptr;
    }
    return file;
}

struct Sequence
{
    VipsRegion* in = nullptr;
    VipsRegion* second = nullptr;

    ~Sequence()
    {
        if (in)
            g_object_unref(in);
        if (second)
            g_object_unref(second);
    }
};

// Builds a worker's regions and, for an owned run, makes sure that the shared composition is
// prepared before any row is filtered.
void* _start(VipsImage*, void* a, void* b)
{
    auto* state = static_cast<SpecialState*>(b);
    auto* seq = new Sequence;
    seq->in = vips_region_new(static_cast<VipsImage*>(a));
    if (state->second)
        seq->second = vips_region_new(state->second);
    if (state->owned) {
        // Workers that arrive during the preparation wait here until it has ended, so the read of
        // prepared below sees the final value.
        std::call_once(state->prepareOnce, [state] {
            state->prepared = _calls().doPrepareColorSpecial(state->special);
        });
        if (state->prepared != 0) {
            // This sequence never reaches libvips, so _stop will not run for it; the delete
            // releases both regions.
            delete seq;
            return nullptr;
        }
    }
    return seq;
}

int _stop(void* s, void*, void*)
{
    delete static_cast<Sequence*>(s);
    return 0;
}

qorTypes::TImageRect _row(VipsRegion* region, const VipsRect& r, int y)
{
    // A height of 1 makes the descriptor cover a single line, with the left edge and width of the
    // whole rectangle.
    return qor_band_of(region, VipsRect{r.left, y, r.width, 1});
}

int _generate(VipsRegion* out, void* s, void*, void* b)
{
    auto* seq = static_cast<Sequence*>(s);
    const auto* state = static_cast<const SpecialState*>(b);
    const VipsRect& r = out->valid;
    // Both inputs are prepared before any row is filtered. libvips clips a prepared region to its
    // image, hence the cover test on the second source: with 100 rows there and a request for rows
    // 96 to 127, only 96 to 99 would be valid, and the request fails instead of reading past them.
    if (vips_region_prepare(seq->in, &r))
        return -1;
    // The second source must cover the whole rectangle.
    if (seq->second &&
        (vips_region_prepare(seq->second, &r) || !vips_rect_includesrect(&seq->second->valid, &r)))
        return -1;
    const QorLayoutFilterCalls& c = _calls();
    // Rows are handed over top to bottom, all with the same y in the three images. A rectangle
    // with top 64 and height 32 gives 32 calls, for y from 64 to 95.
    for (int y = r.top; y < r.top + r.height; ++y) {
        qorTypes::TImageRect in = _row(seq->in, r, y);
        qorTypes::TImageRect dst = _row(out, r, y);
        qorTypes::TImageRect second;
        if (seq->second)
            second = _row(seq->second, r, y);
        if (const int result = c.doFilterColorSpecial(state->special, &in,
                                                      seq->second ? &second : nullptr, &dst)) {
            if (!state->owned)
                vips_error(kNameEx, "%s", "filter result error");
            // The first failing row ends the region. The filter's code goes back as it is, since
            // libvips treats any non-zero value as failure.
            return result;
        }
    }
    return 0;
}

// The coloration holder and the composition set up for the second source; 0 or the failure.
int _setUp(SpecialState* state, int index, const char* coloname, const char* idatname,
           int backgroundIsChannel, void* cs_fn, void* cs_data)
{
    const QorLayoutFilterCalls& c = _calls();
    // The channel map describes the second source, not the image being composed, so state->second
    // must be set before this function is called.
    qorTypes::TChannelMap map = qor_channel_map(state->second);
    state->holder = c.initColorations();
    if (!state->holder)
        return -1;
    if (c.loadColorations(state->holder, const_cast<char*>(coloname),
                          const_cast<char*>(idatname), 0, index,
                          reinterpret_cast<QorLayoutFilterCalls::Substitution>(cs_fn), cs_data,
                          nullptr, nullptr) != 0)
        return -1;
    // The index went into the load above; the loaded coloration is then read as entry 0 of the
    // holder.
    void* coloration = c.getColorations(state->holder, 0);
    if (!coloration)
        return -1;
    state->special = c.initColorSpecial();
    if (!state->special)
        return -1;
    // The coloration is given to the composition before its parameters. Either call may return a
    // code of its own, which is passed up unchanged.
    if (const int result = c.setColorationColorSpecial(state->special, coloration))
        return result;
    return c.doParametersColorSpecial(state->special, map.mode, &map, backgroundIsChannel);
}

int _register(VipsImage* input, VipsImage* output, SpecialState* state, VipsDemandStyle hint)
{
    // The input is made readable by regions before the demand hint and the generate functions are
    // attached to it.
    if (vips_image_pio_input(input) || im_demand_hint(output, hint, input, nullptr))
        return -1;
    return im_generate(output, _start, _generate, _stop, input, state);
}

} // namespace

int qor_colorspecial(VipsImage* input, VipsImage* original, const char* sourceName,
                     VipsImage* output, int index, const char* coloname, const char* idatname,
                     int backgroundIsChannel, void* cs_fn, void* cs_data)
{
    if (!qor_layer_available(_runCalls(_calls()), kName, kLibrary))
        return -1;
    if (!coloname) {
        vips_error(kName, "%s", "Invalid colorations file");
        return -1;
    }
    if (index < 0) {
        vips_error(kName, "%s", "Invalid colorations index");
        return -1;
    }
    if (!input || !output) {
        vips_error(kName, "%s", "no image");
        return -1;
    }
    if (!_accepted(input, kName))
        return -1;

    auto* state = new SpecialState;
    state->owned = true;
    // After this the output owns the state, including whatever _setUp creates in it later, so the
    // error returns below free nothing themselves.
    if (im_add_close_callback(output, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    state->second = _secondSource(output, original, sourceName, kName);
    if (!state->second || !_filterable(input, state->second, kName))
        return -1;
    // The output takes the input's size, bands and format; the second source has no influence on
    // the header.
    if (im_cp_desc(output, input))
        return -1;
    if (const int result =
            _setUp(state, index, coloname, idatname, backgroundIsChannel, cs_fn, cs_data))
        return result;
    return _register(input, output, state, VIPS_DEMAND_STYLE_SMALLTILE);
}

int qor_colorspecialex(VipsImage* input, VipsImage* original, const char* originalName,
                       VipsImage* output, void* pColorSpecial, void*, void*)
{
    // Only the filter call is required, because a borrowed composition is neither set up, prepared
    // nor ended here.
    if (!qor_layer_available(_calls().doFilterColorSpecial != nullptr, kNameEx, kLibrary))
        return -1;
    if (!pColorSpecial) {
        vips_error(kNameEx, "%s", "Invalid color special module instance");
        return -1;
    }
    if (!input || !output) {
        vips_error(kNameEx, "%s", "no image");
        return -1;
    }
    if (!_accepted(input, kNameEx))
        return -1;
    auto* state = new SpecialState;
    // owned stays false, so _start skips the preparation: the caller must pass a composition that
    // is ready to filter.
    state->special = pColorSpecial;
    if (im_add_close_callback(output, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    state->second = _secondSource(output, original, originalName, kNameEx);
    if (!state->second || !_filterable(input, state->second, kNameEx))
        return -1;
    if (im_cp_desc(output, input))
        return -1;
    return _register(input, output, state, VIPS_DEMAND_STYLE_FATSTRIP);
}
