// QorColoration.cpp (qorVips)
// qor_coloration and qor_colorationex: an indexed design rendered by the colour library's
// coloration filter, one clone of the filter per worker.

#include "QorOperations.h"

#include "QorChannelMap.h"
#include "QorHeader.h"
#include "QorLayerServices.h"

#include <qorCMM.h>
#include <qorColor.h>

#include <vips/vips7compat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// Converts an image through a coloration filter of the colour library, in libvips regions. Both
// entry points produce a working input, find its profile, set the output header from a
// colour-space code and register the region functions. The ColorationState closes with the output
// and holds the template filter, which each worker clones in _start so that no two workers filter
// with the same object. One entry point loads the coloration, looks up the ink scheme and prepares
// the filter itself; the other borrows these from the caller, who must keep them valid while the
// output is in use, and finally records the ink positions on the output.
const char* const kLibrary = "colour library";
const char* const kName = "qor_coloration";
const char* const kNameEx = "qor_colorationex";
const char* const kProfileItem = "icc-profile-data";
const char* const kChecksumItem = "qor-icc-checksum";
const char* const kPositionItem = "photoshop-vantel-position";

// Colour-space codes of the colour library and queries of its objects.
const int kMultichannelByScheme = 9;
// Query numbers for getColorationInformation. The two constants that follow belong to other
// objects: kChannelsQuery to a filter and kSchemeRecordQuery to an ink scheme.
enum ColorationQuery { kSpace = 1, kProfileSize = 5, kProfileData = 6, kSchemeName = 12 };
const int kChannelsQuery = 2;
const int kSchemeRecordQuery = 13;
// The filter that does the work is prepared with every stage bit set, while the probe in
// _schemeChannels passes 0.
const unsigned kAllStages = ~0u;

// qorCMM's 16-bit Lab as the filter writes it, and the LabS layout of the output.
const int kFilterLab16 = 27;
const int kLabS = 29;

// The ink-scheme record: ink count first, one separation position per ink at 2340.
const size_t kSchemeRecordSize = 2372;
// The positions take one byte each, so 2340 + 32 = 2372: kMaxInks entries end exactly at the end
// of the record, and a higher count would read past it.
const size_t kPositionsOffset = 2340;
const int kMaxInks = 32;
const uint8_t kNoPosition = 255;

const size_t kSchemeNameSize = 512;
// The name is cut to 255 characters although its buffer holds 512 bytes.
const size_t kMaxSchemeName = 255;

const QorColorLibraryCalls& _calls()
{
    return qor_layer_services().colorLibrary;
}

bool _regionCalls(const QorColorLibraryCalls& c)
{
    // A borrowed run needs more than the clone, filter and delete calls: _schemeChannels also
    // creates, prepares and queries a filter of its own.
    return c.cloneFilter && c.doFilter && c.deleteFilter && c.createFilter && c.prepareFilter &&
        c.getFilterInformation;
}

bool _runCalls(const QorColorLibraryCalls& c)
{
    return _regionCalls(c) && c.loadColorationsFromFile && c.loadColorationsFromStream &&
        c.getColoration && c.getColorationInformation && c.getInkSchemeByName &&
        c.deleteInkScheme && c.deleteColoration && c.deleteColorations;
}

// Bands and interpretation of each colour-space code; depth picks the band format.
struct SpaceRow
{
    int code;
    // Zero for code 9, whose band count depends on the ink scheme; _setHeader replaces it with the
    // count from _schemeChannels.
    int bands;
    VipsInterpretation type8;
    VipsInterpretation type16;
};
const SpaceRow kSpaces[] = {
    {1, 3, VIPS_INTERPRETATION_RGB, VIPS_INTERPRETATION_RGB},
    {3, 3, VIPS_INTERPRETATION_LAB, VIPS_INTERPRETATION_LABS},
    {4, 4, VIPS_INTERPRETATION_CMYK, VIPS_INTERPRETATION_CMYK},
    {9, 0, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
    {10, 5, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
    {11, 6, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
    {12, 7, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
    {13, 8, VIPS_INTERPRETATION_MULTIBAND, VIPS_INTERPRETATION_MULTIBAND},
};

const SpaceRow* _space(int code)
{
    // A null result doubles as the test for a valid output type in qor_colorationex.
    for (const SpaceRow& row : kSpaces)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The run. qor_coloration owns its filter, set, coloration and scheme; qor_colorationex lends
// the caller's. The input profile is the run's either way.
struct ColorationState
{
    const char* domain = kName;
    bool owned = false;
    void* filter = nullptr;
    void* set = nullptr;
    void* coloration = nullptr;
    void* scheme = nullptr;
    qorCMMProfile profile = nullptr;
    int profileSpace = 0;

    ~ColorationState()
    {
        // The profile is closed before the ownership test, because _inputProfile opens one for
        // borrowed runs as well.
        qorCMM_CloseProfile(&profile);
        if (!owned)
            return;
        const QorColorLibraryCalls& c = _calls();
        // Released in reverse order of dependence: the filter was prepared from the coloration and
        // scheme, and the coloration was taken from the set, so the set goes last.
        c.deleteFilter(&filter);
        c.deleteInkScheme(&scheme);
        c.deleteColoration(&coloration);
        c.deleteColorations(&set);
    }
};

int _closeState(void* a, void*)
{
    delete static_cast<ColorationState*>(a);
    return 0;
}

struct Sequence
{
    VipsRegion* region;
    void* clone;
};

void* _start(VipsImage*, void* a, void* b)
{
    const auto* state = static_cast<const ColorationState*>(b);
    // The clone is made first, so a failure here leaves nothing else to release. Null tells
    // libvips that the sequence could not start.
    void* clone = _calls().cloneFilter(state->filter);
    if (!clone)
        return nullptr;
    return new Sequence{vips_region_new(static_cast<VipsImage*>(a)), clone};
}

int _stop(void* s, void*, void*)
{
    auto* seq = static_cast<Sequence*>(s);
    g_object_unref(seq->region);
    // Only the worker's clone is deleted; the template filter stays in the state for other
    // workers.
    _calls().deleteFilter(&seq->clone);
    delete seq;
    return 0;
}

// The colour library's rectangle over r of a region; version 1 ends before the profile fields.
qorColor_IMAGERECT _rect(VipsRegion* region, const VipsRect& r, int version)
{
    const VipsImage* image = region->im;
    const int sampleSize = int(VIPS_IMAGE_SIZEOF_ELEMENT(image));
    qorColor_IMAGERECT rect;
    // Clearing the record leaves the fields that are not set below at zero, among them the colour
    // space and profile of the destination.
    std::memset(&rect, 0, sizeof rect);
    rect.version = version;
    rect.width = uint32_t(r.width);
    rect.height = uint32_t(r.height);
    rect.depth = uint16_t(qor_bits(image));
    rect.channels = uint16_t(image->Bands);
    // Steps are in bytes. A four-band 16-bit image has a sample step of 2 and a column step of 8,
    // and the row step is the region's line skip, which can be larger than the width in use.
    rect.colStep = image->Bands * sampleSize;
    rect.rowStep = uint32_t(VIPS_REGION_LSKIP(region));
    rect.sampleStep = uint32_t(sampleSize);
    rect.data = VIPS_REGION_ADDR(region, r.left, r.top);
    return rect;
}

int _generate(VipsRegion* out, void* s, void*, void* b)
{
    auto* seq = static_cast<Sequence*>(s);
    const auto* state = static_cast<const ColorationState*>(b);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(seq->region, &r))
        return -1;
    qorColor_IMAGERECT source = _rect(seq->region, r, 2);
    // The source is described with its profile and colour space. Without a profile these are null
    // and 0.
    source.colorSpace = uint16_t(state->profileSpace);
    source.profile = state->profile;
    qorColor_IMAGERECT destination = _rect(out, r, 1);
    // One call covers the whole rectangle, using this worker's clone.
    if (const int result = _calls().doFilter(seq->clone, &source, &destination)) {
        vips_error(state->domain, "%s", "filter result error");
        return result;
    }
    if (out->im->Type != VIPS_INTERPRETATION_LABS)
        return 0;
    // 16-bit Lab output needs a second step, as the filter's encoding differs from the one libvips
    // expects for LabS. Each row is converted in place, r.width pixels at a time, so the gaps
    // between rows are left alone.
    for (int y = r.top; y < r.top + r.height; ++y) {
        void* row = VIPS_REGION_ADDR(out, r.left, y);
        if (qorCMM_ConvertLab2Lab(row, kFilterLab16, row, kLabS, r.width) != 0)
            return -1;
    }
    return 0;
}

// The working input's profile: its embedded profile, else the one its checksum names.
bool _inputProfile(VipsImage* work, ColorationState* state)
{
    const void* data = nullptr;
    size_t size = 0;
    // An embedded profile that cannot be read is an error; the checksum is not tried as a
    // fallback. An image with neither item passes, with a null profile and space 0.
    if (vips_image_get_typeof(work, kProfileItem)) {
        if (!vips_image_get_blob(work, kProfileItem, &data, &size) && data)
            state->profile = qorCMM_LoadProfileFromBuffer(data, long(size));
        if (!state->profile) {
            vips_error(kName, "%s", "unable to read profile");
            return false;
        }
    } else if (vips_image_get_typeof(work, kChecksumItem)) {
        int checksum = 0;
        if (!vips_image_get_int(work, kChecksumItem, &checksum))
            state->profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
        if (!state->profile) {
            vips_error(kName, "%s", "unable to read profile checksum");
            return false;
        }
    }
    // If the profile does not report its space, profileSpace stays 0 and the run goes on.
    int space = 0;
    if (state->profile &&
        qorCMM_GetProfileInformation(state->profile, 1, &space, sizeof space) == 0)
        state->profileSpace = space;
    return true;
}

// The output's ink count (1 to kMaxInks): a filter prepared for the scheme without stages; 0
// or its failure.
int _schemeChannels(void* coloration, void* scheme, int engine, int& channels)
{
    const QorColorLibraryCalls& c = _calls();
    void* probe = c.createFilter();
    if (!probe)
        return -1;
    // The depth of 8 is fixed whatever the output depth, since only the channel count is wanted
    // from this filter.
    int result = c.prepareFilter(probe, coloration, scheme, kMultichannelByScheme, 8, engine, 0);
    if (!result)
        result = c.getFilterInformation(probe, kChannelsQuery, &channels, sizeof channels);
    // The probe is deleted on success and failure alike, before its count is judged.
    c.deleteFilter(&probe);
    // A count of 32 passes; 0 or 33 turns a successful query into a failure.
    if (!result && (channels <= 0 || channels > kMaxInks))
        result = -1;
    return result;
}

// Output header by colour-space code, after the working input's; 0 or the failure.
int _setHeader(VipsImage* work, VipsImage* output, ColorationState* state, int code, int depth,
               int engine)
{
    const SpaceRow* space = _space(code);
    if (!space)
        return -1;
    int bands = space->bands;
    // The probe uses state->scheme, so the scheme must be in the state before the header is set.
    if (code == kMultichannelByScheme)
        if (const int result = _schemeChannels(state->coloration, state->scheme, engine, bands))
            return result;
    // The copied header comes first, and the fields below then replace its depth, bands, type,
    // format and coding.
    if (vips_image_pio_input(work) || im_cp_desc(output, work))
        return -1;
    output->Bbits = depth;
    output->Bands = bands;
    output->Type = depth == 16 ? space->type16 : space->type8;
    // LabS has signed samples, so code 3 at 16 bits gives SHORT. Other codes at 16 bits give
    // USHORT, and every code at 8 bits gives UCHAR.
    output->BandFmt = depth == 8 ? VIPS_FORMAT_UCHAR
        : output->Type == VIPS_INTERPRETATION_LABS ? VIPS_FORMAT_SHORT : VIPS_FORMAT_USHORT;
    output->Coding = VIPS_CODING_NONE;
    return 0;
}

int _register(VipsImage* work, VipsImage* output, ColorationState* state)
{
    if (im_demand_hint(output, VIPS_DEMAND_STYLE_SMALLTILE, work, nullptr))
        return -1;
    return im_generate(output, _start, _generate, _stop, work, state);
}

// Creates the state and hands it to the output. After a non-null return the callers must not
// delete it; they only fill it in, and the close callback releases what it then holds.
ColorationState* _newRun(VipsImage* output, bool owned, const char* domain)
{
    auto* state = new ColorationState;
    state->owned = owned;
    state->domain = domain;
    if (im_add_close_callback(output, _closeState, state, nullptr)) {
        delete state;
        return nullptr;
    }
    return state;
}

// What the queries on the coloration give.
struct ColorationInfo
{
    int code = 0;
    char schemeName[kSchemeNameSize] = {};
    int64_t profileSize = 0;
    const void* profileData = nullptr;
};

// The set from the file, else from the path read as coloration text, its coloration 0 and the
// answers to its queries; 0 or -1.
int _loadColoration(const char* path, int index, int engine, ColorationState* state,
                    ColorationInfo& info)
{
    const QorColorLibraryCalls& c = _calls();
    state->set = c.loadColorationsFromFile(path, index, nullptr, nullptr, engine);
    // The same string serves twice: when it does not load as a file name, its characters are
    // parsed as the coloration itself.
    if (!state->set)
        state->set = c.loadColorationsFromStream(path, (unsigned long)std::strlen(path), index,
                                                 nullptr, nullptr, engine);
    if (!state->set)
        return -1;
    state->coloration = c.getColoration(state->set, 0);
    if (!state->coloration)
        return -1;
    void* coloration = state->coloration;
    // The queries run in turn and the first failure ends the load. The set and coloration are
    // already in the state, so they are released with the output.
    if (c.getColorationInformation(coloration, kSpace, &info.code, sizeof info.code) ||
        c.getColorationInformation(coloration, kSchemeName, info.schemeName,
                                   sizeof info.schemeName) ||
        c.getColorationInformation(coloration, kProfileSize, &info.profileSize,
                                   sizeof info.profileSize) ||
        c.getColorationInformation(coloration, kProfileData, &info.profileData,
                                   sizeof info.profileData))
        return -1;
    // Ends the name inside the buffer even if the query filled it without a terminator.
    info.schemeName[kMaxSchemeName] = '\0';
    return 0;
}

// The input at 16 bits for the ink-scheme filter, as a local image of the output.
VipsImage* _sixteenBits(VipsImage* input, VipsImage* output)
{
    if (qor_bits(input) == 16)
        return input;
    double scale = 0, offset = 0;
    switch (input->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        // Stretches the full 8-bit range to 16 bits: 255 * 257 = 65535, and 0 stays 0.
        scale = 257;
        break;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
        scale = 1.0 / 65535;
        break;
    default:
        // Other formats are refused rather than converted.
        return nullptr;
    }
    VipsImage* scaled = im_open_local(output, "i16", "p");
    VipsImage* clipped = im_open_local(output, "i16_ushort", "p");
    // The linear step yields a wider type, so the clip brings the result back to unsigned 16-bit
    // samples.
    if (!scaled || !clipped || im_lintra_vec(1, &scale, input, &offset, scaled) ||
        im_clip2us(scaled, clipped))
        return nullptr;
    return clipped;
}

VipsImage* _copy(VipsImage* input, VipsImage* output)
{
    VipsImage* copy = im_open_local(output, "copy", "p");
    if (!copy || im_copy(input, copy))
        return nullptr;
    return copy;
}

// Ink positions with those of no position numbered on after the highest one.
std::vector<uint16_t> _positions(const uint8_t* record)
{
    int16_t count = 0;
    std::memcpy(&count, record, sizeof count);
    // The count comes from the record, so it is clamped to the 32 positions the record can hold; a
    // negative count gives an empty list.
    const int n = std::clamp<int>(count, 0, kMaxInks);
    const uint8_t* positions = record + kPositionsOffset;
    int next = 0;
    // This first pass finds the highest given position, so that the numbers handed out in the
    // second cannot collide with one that appears later in the list.
    for (int i = 0; i < n; ++i)
        if (positions[i] != kNoPosition)
            next = std::max(next, positions[i] + 1);
    std::vector<uint16_t> values(size_t(n), 0);
    // With positions 0, 255, 3, 255 the first pass leaves next at 4, and the result is 0, 4, 3, 5.
    for (int i = 0; i < n; ++i)
        values[size_t(i)] = uint16_t(positions[i] != kNoPosition ? positions[i] : next++);
    return values;
}

int _setPositions(VipsImage* output, void* scheme)
{
    std::vector<uint8_t> record(kSchemeRecordSize, 0);
    if (_calls().getInkSchemeInformation(scheme, kSchemeRecordQuery, record.data(),
                                         record.size()))
        return -1;
    const std::vector<uint16_t> values = _positions(record.data());
    // A scheme without inks adds no item and still counts as success. The positions are stored as
    // 16-bit values, hence the size in bytes.
    if (!values.empty())
        vips_image_set_blob_copy(output, kPositionItem, values.data(),
                                 values.size() * sizeof(uint16_t));
    return 0;
}

} // namespace

int qor_coloration(VipsImage* input, VipsImage* output, const char* colorationPath, int index,
                   int flags, int outDepth, int defEngine)
{
    const QorColorLibraryCalls& c = _calls();
    if (!qor_layer_available(_runCalls(c), kName, kLibrary))
        return -1;
    if ((outDepth != 8 && outDepth != 16) || !colorationPath || !input || !output)
        return -1;
    ColorationState* state = _newRun(output, true, kName);
    if (!state)
        return -1;
    ColorationInfo info;
    if (_loadColoration(colorationPath, index, defEngine, state, info))
        return -1;
    int code = info.code;
    // A named ink scheme overrides the coloration's own space unless bit 0 of flags is set: with a
    // scheme name, flags 0 gives code 9, while flags 1 keeps info.code.
    if (!(flags & 1) && info.schemeName[0])
        code = kMultichannelByScheme;

    VipsImage* work = nullptr;
    // Output by scheme is filtered from 16-bit input. In all other cases, including input already
    // at 16 bits, a plain copy serves as the working image.
    if (code == kMultichannelByScheme && qor_bits(input) != 16) {
        work = im_open_local(output, "i16", "p");
        if (!work || qor_bpc(input, work, 16))
            return -1;
    } else if (!(work = _copy(input, output))) {
        return -1;
    }
    if (!_inputProfile(work, state))
        return -1;
    if (code == kMultichannelByScheme) {
        // The scheme is fetched before _setHeader, which needs it to count the output bands.
        state->scheme = c.getInkSchemeByName(info.schemeName);
        if (!state->scheme)
            return -1;
    }
    if (const int result = _setHeader(work, output, state, code, outDepth, defEngine))
        return result;
    // Set after the header, because im_cp_desc has by then brought over the input's own items.
    qor_set_profile_checksum(output, info.profileData,
                             info.profileSize > 0 ? (unsigned long)info.profileSize : 0UL);
    state->filter = c.createFilter();
    // The filter has to be fully prepared before registration, as workers clone it when they
    // start. For codes other than 9 the scheme passed here is null.
    if (!state->filter ||
        c.prepareFilter(state->filter, state->coloration, state->scheme, unsigned(code),
                        (unsigned short)outDepth, defEngine, kAllStages))
        return -1;
    return _register(work, output, state);
}

int qor_colorationex(VipsImage* input, VipsImage* output, void* colorationFilter,
                     void* colorationData, void* schemeData, void* profileData,
                     unsigned long profileSize, int outType, int outDepth, int defEngine)
{
    const QorColorLibraryCalls& c = _calls();
    if (!qor_layer_available(_regionCalls(c) && c.getInkSchemeInformation, kNameEx, kLibrary))
        return -1;
    if ((outDepth != 8 && outDepth != 16) || !colorationFilter || !_space(outType) || !input ||
        !output)
        return -1;
    // Without a scheme there would be no ink count for the header and no positions to record.
    if (outType == kMultichannelByScheme && !schemeData)
        return -1;
    VipsImage* work = input;
    // Widening is limited to output by scheme; the other types take the input at its own depth.
    if (outType == kMultichannelByScheme && !(work = _sixteenBits(input, output)))
        return -1;
    if (!(work = _copy(work, output)))
        return -1;
    ColorationState* state = _newRun(output, false, kNameEx);
    if (!state)
        return -1;
    // Borrowed objects are stored with owned false, so closing the output releases only the input
    // profile.
    state->filter = colorationFilter;
    state->coloration = colorationData;
    state->scheme = schemeData;
    if (!_inputProfile(work, state))
        return -1;
    if (const int result = _setHeader(work, output, state, outType, outDepth, defEngine))
        return result;
    qor_set_profile_checksum(output, profileData, profileSize);
    if (_register(work, output, state))
        return -1;
    // The position item is written last, once the region functions are registered, and only for
    // output by scheme. A failure to read the scheme record fails the whole call.
    return outType == kMultichannelByScheme ? _setPositions(output, schemeData) : 0;
}
