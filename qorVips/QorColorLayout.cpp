// QorColorLayout.cpp (qorVips)
// qor_colorlayout, qor_masklayout and qor_colorlayoutex: the layout sheet of a coloration, or
// its mask, drawn region by region by the older layer's layout filter under the global lock.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "QorLayerServices.h"
#include "QorVips.h"

#include <vips/vips7compat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace
{

// Sets up a sheet at call time and draws its pixels later, when regions of the output are asked
// for. qor_colorlayout and qor_masklayout build a LayoutState tied to the output, let _layOut load
// the files and obtain the sheet's size and kind, then write the header and register _generate.
// qor_colorlayoutex skips the loading and draws with a filter the caller has prepared. The state
// has to outlive the call, so closing the output frees it, including after a failed setup.
const char* const kLibrary = "layout drawing and colour-sampling filters";
const double kMillimetresPerInch = 25.4;

const QorLayoutFilterCalls& _calls()
{
    return qor_layer_services().layoutFilters;
}

// Tests the whole table up front, because _layOut, _generate and the LayoutState destructor use
// these pointers without checking them. Both entry points that own their filter must pass this
// first.
bool _runCalls(const QorLayoutFilterCalls& c)
{
    return c.initColorations && c.loadColorations && c.getColorations && c.endColorations &&
        c.initColorLayout && c.getColorLayout && c.loadLYTColorLayout && c.endColorLayout &&
        c.initColorLayoutFilter && c.setLayoutColorLayoutFilter &&
        c.setColorationColorLayoutFilter && c.setPropertiesDOCColorLayoutFilter &&
        c.setPropertiesSYSColorLayoutFilter && c.doParametersColorLayoutFilter &&
        c.doFilterColorLayoutFilter && c.doMaskColorLayoutFilter && c.doFinishColorLayoutFilter &&
        c.endColorLayoutFilter;
}

// Sheet kinds: the bands and interpretation of an RGB, CMYK or Lab sheet.
struct SheetKind
{
    // The key the filter reports or the caller passes as outType; the numbers are the Photoshop
    // colour modes of qor_colour_mode.
    int kind;
    int bands;
    VipsInterpretation type;
};
const SheetKind kSheetKinds[] = {
    {3, 3, VIPS_INTERPRETATION_RGB},
    {4, 4, VIPS_INTERPRETATION_CMYK},
    {9, 3, VIPS_INTERPRETATION_LAB},
};

// Null for a kind with no row, which callers treat as a refusal.
const SheetKind* _sheetKind(int kind)
{
    for (const SheetKind& row : kSheetKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

// The run: a layout filter of its own with its holders, or the caller's filter.
struct LayoutState
{
    void* filter = nullptr;
    void* holder = nullptr;
    void* layout = nullptr;
    // True when the handles were made here and must be released; false leaves a caller's filter
    // untouched.
    bool owned = false;
    bool mask = false;

    // Handles are null until made, so a run that failed halfway releases just what it got. The
    // filter is finished before it is ended.
    ~LayoutState()
    {
        if (!owned)
            return;
        const QorLayoutFilterCalls& c = _calls();
        if (holder)
            c.endColorations(holder);
        if (layout)
            c.endColorLayout(layout);
        if (filter) {
            c.doFinishColorLayoutFilter(filter);
            c.endColorLayoutFilter(filter);
        }
    }
};

// Runs when the output closes, after which no region can ask for pixels from the state.
int _closeState(void* a, void*)
{
    delete static_cast<LayoutState*>(a);
    return 0;
}

// Draws straight into the memory of the output region. libvips may call this from several threads
// and they share one filter, so the lock covers the whole drawing call. A nonzero result fails the
// region.
int _generate(VipsRegion* out, void*, void* a, void*)
{
    const auto* state = static_cast<const LayoutState*>(a);
    qorTypes::TImageRect band = qor_band_of(out, out->valid);
    const QorLayoutFilterCalls& c = _calls();
    std::lock_guard<std::mutex> lock(qor_global_lock());
    return state->mask ? c.doMaskColorLayoutFilter(state->filter, &band)
                       : c.doFilterColorLayoutFilter(state->filter, &band);
}

// An 8-bit uncoded header of the sheet with its resolution in dots per inch.
void _setHeader(VipsImage* out, int width, int height, int bands, VipsInterpretation type,
                double resolution)
{
    // libvips keeps resolution in pixels per millimetre: 300 dots per inch is stored as about
    // 11.81. The division is done in single precision.
    const double perMillimetre = float(resolution) / float(kMillimetresPerInch);
    out->Xsize = width;
    out->Ysize = height;
    out->Bands = bands;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Coding = VIPS_CODING_NONE;
    out->Type = type;
    out->Xres = perMillimetre;
    out->Yres = perMillimetre;
    out->Bbits = 8;
}

// libvips aborts on an image without pixels, so an empty sheet is refused here.
int _register(VipsImage* out, LayoutState* state, const char* domain)
{
    if (out->Xsize <= 0 || out->Ysize <= 0) {
        vips_error(domain, "%s", "bad dimensions");
        return -1;
    }
    if (im_demand_hint(out, VIPS_DEMAND_STYLE_SMALLTILE, nullptr))
        return -1;
    // There is no input image, hence no start or stop function; the state arrives in _generate as
    // a.
    return im_generate(out, nullptr, _generate, nullptr, state, nullptr);
}

// What the layout filter reports of the sheet.
struct Sheet
{
    // -1 means that no kind was reported; both callers refuse it.
    short kind = -1;
    int width = 0;
    int height = 0;
    int bands = 0;
    // The block comes from the filter and is released with free when the entry point returns, so
    // its checksum must be taken before that.
    std::unique_ptr<void, void (*)(void*)> profile{nullptr, std::free};
    unsigned long profileSize = 0;
};

// The arguments of one setup, grouped for _layOut. The strings are borrowed pointers, not copies.
struct SheetRequest
{
    int specialColors;
    int maskMode;
    double resolution;
    double factor;
    int headerExport;
    int bodyDirHorizontal;
    int bodyCompact;
    int bodyHideBackground;
    const char* sysFilePath;
    const char* srcFileName;
    int index;
    const char* coloFileName;
    const char* IDatFileName;
    const char* lytFileName;
    void* cs_fn;
    void* cs_data;
};

// Colorations, layout and filter set up, and the sheet laid out; 0 or the failure.
int _layOut(VipsImage* input, LayoutState* state, const SheetRequest& q, Sheet& sheet)
{
    // Each handle goes into the state as soon as it exists, so any return below can leave the
    // release to the output's close. The order matters: the filter needs both the coloration and
    // the layout before its parameters can be worked out.
    const QorLayoutFilterCalls& c = _calls();
    state->holder = c.initColorations();
    if (!state->holder)
        return -1;
    if (c.loadColorations(state->holder, const_cast<char*>(q.coloFileName),
                          const_cast<char*>(q.IDatFileName), 0, q.index,
                          reinterpret_cast<QorLayoutFilterCalls::Substitution>(q.cs_fn),
                          q.cs_data, nullptr, nullptr) != 0)
        return -1;
    // Obtained through the holder; only the holder is ended by the state.
    void* coloration = c.getColorations(state->holder, 0);
    if (!coloration)
        return -1;
    state->layout = c.initColorLayout();
    if (!state->layout)
        return -1;
    void* layout = c.getColorLayout(state->layout);
    if (const int result = c.loadLYTColorLayout(state->layout, const_cast<char*>(q.lytFileName)))
        return result;
    state->filter = c.initColorLayoutFilter();
    if (!state->filter)
        return -1;
    // Each step runs only if those before it returned 0, and the first nonzero result goes back to
    // the caller unchanged.
    int result = c.setLayoutColorLayoutFilter(state->filter, layout);
    if (!result)
        result = c.setColorationColorLayoutFilter(state->filter, coloration);
    if (!result)
        result = c.setPropertiesDOCColorLayoutFilter(state->filter, input,
                                                     const_cast<char*>(q.srcFileName));
    if (!result)
        result = c.setPropertiesSYSColorLayoutFilter(state->filter,
                                                     const_cast<char*>(q.sysFilePath));
    if (result)
        return result;
    // The filter takes these by address, so it gets local copies; whatever it leaves in them is
    // not read, and the header uses the caller's resolution.
    double factor = float(q.factor);
    double resolution = float(q.resolution);
    int headerExport = q.headerExport, dirHorizontal = q.bodyDirHorizontal;
    int compact = q.bodyCompact, hideBackground = q.bodyHideBackground;
    void* profile = nullptr;
    result = c.doParametersColorLayoutFilter(state->filter, q.specialColors, q.maskMode, &factor,
                                             &resolution, &headerExport, &dirHorizontal,
                                             &compact, &hideBackground, &sheet.kind, &sheet.width,
                                             &sheet.height, &sheet.bands, &profile,
                                             &sheet.profileSize);
    // Taken over before the result is looked at, so a block returned along with a failure is freed
    // too.
    sheet.profile.reset(profile);
    return result;
}

// Ties a new state to the output. On success the output owns it and callers must not delete it; on
// failure it is deleted here and the reference must not be used.
int _newRun(VipsImage* out, bool mask, LayoutState*& state)
{
    state = new LayoutState;
    state->owned = true;
    state->mask = mask;
    if (im_add_close_callback(out, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    return 0;
}

} // namespace

int qor_colorlayout(VipsImage* input, VipsImage* out, int specialColors, double resolution,
                    double factor, int headerExport, int bodyDirHorizontal, int bodyCompact,
                    int bodyHideBackground, const char* sysFilePath, const char* srcFileName,
                    int index, const char* coloFileName, const char* IDatFileName,
                    const char* lytFileName, void* cs_fn, void* cs_data)
{
    // Comes before the state is made, since even its destructor calls through the table.
    if (!qor_layer_available(_runCalls(_calls()), "qor_colorlayout", kLibrary))
        return -1;
    if (!out)
        return -1;
    LayoutState* state = nullptr;
    if (_newRun(out, false, state))
        return -1;
    const SheetRequest request{specialColors, 0, resolution, factor, headerExport,
                               bodyDirHorizontal, bodyCompact, bodyHideBackground, sysFilePath,
                               srcFileName, index, coloFileName, IDatFileName, lytFileName,
                               cs_fn, cs_data};
    Sheet sheet;
    if (const int result = _layOut(input, state, request, sheet))
        return result;
    // The bands written to the header come from this row, not from the count the filter reported.
    const SheetKind* kind = _sheetKind(sheet.kind);
    if (!kind || sheet.width <= 0 || sheet.height <= 0)
        return -1;
    _setHeader(out, sheet.width, sheet.height, kind->bands, kind->type, resolution);
    // Without a profile from the filter this removes the item from the output instead of setting
    // it.
    qor_set_profile_checksum(out, sheet.profile.get(), sheet.profileSize);
    return _register(out, state, "qor_colorlayout");
}

int qor_masklayout(VipsImage* input, VipsImage* out, double resolution, double factor,
                   int headerExport, int bodyDirHorizontal, int bodyCompact,
                   int bodyHideBackground, const char* sysFilePath, const char* srcFileName,
                   int index, const char* coloFileName, const char* IDatFileName,
                   const char* lytFileName)
{
    if (!qor_layer_available(_runCalls(_calls()), "qor_masklayout", kLibrary))
        return -1;
    if (!out)
        return -1;
    LayoutState* state = nullptr;
    if (_newRun(out, true, state))
        return -1;
    // Special colours 0, mask mode 1 and no substitution function: the settings that make the run
    // a mask.
    const SheetRequest request{0, 1, resolution, factor, headerExport, bodyDirHorizontal,
                               bodyCompact, bodyHideBackground, sysFilePath, srcFileName, index,
                               coloFileName, IDatFileName, lytFileName, nullptr, nullptr};
    Sheet sheet;
    if (const int result = _layOut(input, state, request, sheet))
        return result;
    // The mask takes its band count from the filter, within the 32 channels a band descriptor can
    // map. A width or height of 0 passes here and is refused with a message by _register.
    if (sheet.kind == -1 || sheet.width < 0 || sheet.height < 0 || sheet.bands < 1 ||
        sheet.bands > kQorBandChannels)
        return -1;
    _setHeader(out, sheet.width, sheet.height, sheet.bands, VIPS_INTERPRETATION_MULTIBAND,
               resolution);
    return _register(out, state, "qor_masklayout");
}

int qor_colorlayoutex(VipsImage*, VipsImage* out, void* layoutFilter, void* profileData,
                      unsigned long profileSize, int outType, int outWidth, int outHeight,
                      double resolution, void*, void*)
{
    // One call is enough here: the state is neither a mask nor an owner, so drawing the sheet is
    // all it asks of the table.
    if (!qor_layer_available(_calls().doFilterColorLayoutFilter != nullptr, "qor_colorlayoutex",
                             kLibrary))
        return -1;
    const SheetKind* kind = _sheetKind(outType);
    if (!out || !layoutFilter || !kind)
        return -1;
    // The state stays unowned, so closing the output leaves the filter alive. The caller must keep
    // it usable for as long as pixels of the output may be computed.
    auto* state = new LayoutState;
    state->filter = layoutFilter;
    if (im_add_close_callback(out, _closeState, state, nullptr)) {
        delete state;
        return -1;
    }
    _setHeader(out, outWidth, outHeight, kind->bands, kind->type, resolution);
    qor_set_profile_checksum(out, profileData, profileSize);
    return _register(out, state, "qor_colorlayoutex");
}
