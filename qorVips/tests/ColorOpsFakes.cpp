// ColorOpsFakes.cpp (qorVips tests)
// The recording fakes behind qor_layer_services() for the coloration operation tests.

#include "ColorOpsFakes.h"

#include "QorLayerServices.h"

#include <qorColor.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{

using Band = qorTypes::TImageRect;

// The fakes are plain functions with no object of their own, so their answers and findings live in
// these two variables. The script is read afresh at each call and without a lock, so a test
// changes it only while no worker is inside a fake.
FakeScript g_script;
// Null except while a ColorOpsFakes exists. The recording fakes use it unchecked, so operations
// must be finished and torn down before the fixture goes.
FakeRecord* g_record = nullptr;

// One struct stands behind every kind of handle, so a single cast and a single delete serve them
// all. Filters use space, depth and channels, ink schemes use positions, and colorations use
// profile; the other fields keep their defaults.
struct FakeObject
{
    std::string kind;
    unsigned space = 0;
    unsigned short depth = 0;
    int channels = 0;
    std::vector<uint8_t> positions;
    std::vector<uint8_t> profile;
    // Set only by cloneFilter. _delete reads it so that deleting an original filter leaves the
    // count of live clones alone.
    bool clone = false;
};

// The cast is unchecked, so the handle must be null or come from one of the functions here.
FakeObject* _object(void* handle)
{
    return static_cast<FakeObject*>(handle);
}

// The filtering and drawing fakes sleep between enter() and leave(), which widens the window in
// which calls from several workers can be seen to overlap.
void _busy()
{
    if (g_script.callMicroseconds > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(g_script.callMicroseconds));
}

// Row and column count from the band's data pointer, not from its bounds, and planeMap turns the
// logical channel into the stored plane. With steps of 30 per row, 3 per column and 1 per plane
// and an identity map, row 2, column 4, channel 1 lies at 60 + 12 + 1 = 73.
uint8_t* _at(const Band* band, int row, int col, int channel)
{
    return band->data + row * band->stepRows + col * band->stepCols +
        band->planeMap[channel] * band->stepPlanes;
}

// The bottom edge is exclusive: top 10 and bottom 14 make 4 rows.
int _rows(const Band* band)
{
    return band->bounds.bottom - band->bounds.top;
}

int _cols(const Band* band)
{
    return band->bounds.right - band->bounds.left;
}

// Compares extents only, so two bands at different origins still match.
bool _sameSize(const Band* a, const Band* b)
{
    return _rows(a) == _rows(b) && _cols(a) == _cols(b);
}

// ---- Older layer ------------------------------------------------------------------------------

void* initColorations()
{
    g_record->add("initColorations");
    return new FakeObject{"holder"};
}

int loadColorations(void* holder, char* path, char*, int, int index,
                    QorLayoutFilterCalls::Substitution cs_fn, void*,
                    QorLayoutFilterCalls::Resolver, void*)
{
    g_record->add("loadColorations");
    // Taken only after add() has returned, because add() locks the same non-recursive mutex and
    // would deadlock inside this scope.
    std::lock_guard<std::mutex> lock(g_record->mutex);
    // A std::string must not be built from a null pointer, so a missing path is stored as a
    // visible marker.
    g_record->loadedPaths.push_back(path ? path : "<null>");
    g_record->loadIndex = index;
    g_record->substitution = reinterpret_cast<void*>(cs_fn);
    return holder ? g_script.loadResult : -1;
}

// Hands back the holder itself rather than a new object, so there is nothing to release besides
// the holder, which endColorations deletes.
void* getColorations(void* holder, int)
{
    return g_script.hasColoration ? holder : nullptr;
}

int endColorations(void* holder)
{
    g_record->add("endColorations");
    delete _object(holder);
    return 0;
}

// The block comes from malloc, so the receiver releases it with free. With an empty scripted
// profile the result is null and bytes stays empty, which gives the callers a matching size of 0.
void* _profileCopy(std::vector<uint8_t>& bytes)
{
    if (g_script.profile.empty())
        return nullptr;
    void* copy = std::malloc(g_script.profile.size());
    std::memcpy(copy, g_script.profile.data(), g_script.profile.size());
    bytes = g_script.profile;
    return copy;
}

void* initColorSampler()
{
    g_record->add("initColorSampler");
    return new FakeObject{"sampler"};
}

int setColorationColorSampler(void*, void*)
{
    g_record->add("setColorationColorSampler");
    return 0;
}

int doParametersColorSampler(void*, int specialColors, short mode, void* channelMap,
                             short* outMode, void** profile, int* profileSize)
{
    g_record->add("doParametersColorSampler");
    g_record->specialColors = specialColors;
    g_record->mode = mode;
    // Copies the whole map out, so a test can read it after the caller's own map has gone.
    std::memcpy(&g_record->channelMap, channelMap, sizeof g_record->channelMap);
    *outMode = g_script.outKind;
    std::vector<uint8_t> bytes;
    *profile = _profileCopy(bytes);
    *profileSize = int(bytes.size());
    // A scripted failure still arrives with the outputs filled, so the profile copy needs freeing
    // in that case too.
    return g_script.parametersResult;
}

int doPrepareColorSampler(void*)
{
    return 0;
}

// Output channel k = input channel 0 + k.
int doFilterColorSampler(void*, Band* in, Band* out)
{
    g_record->filtering.enter();
    _busy();
    // Counted before the checks, so failing calls are included.
    ++g_record->filterCalls;
    // Bands of different size turn even a scripted success into -1.
    int result = g_script.filterResult;
    if (!_sameSize(in, out))
        result = -1;
    // A non-zero result stops the loop before its first row, leaving the output untouched. Sums
    // wrap at 8 bits: input 250 gives 253 in channel 3, while 254 gives 1.
    for (int r = 0; !result && r < _rows(out); ++r)
        for (int c = 0; c < _cols(out); ++c)
            for (int k = 0; k <= out->lastChannel; ++k)
                *_at(out, r, c, k) = uint8_t(*_at(in, r, c, 0) + k);
    g_record->filtering.leave();
    return result;
}

// a and b of every pixel become 128.
int doConvertRGB2LabColorSampler(void*, Band*, Band* out)
{
    // Shares the drawing counter with _draw, so an overlap between a Lab conversion and a layout
    // drawing shows up as well as one between two calls of the same kind.
    g_record->drawing.enter();
    _busy();
    for (int r = 0; r < _rows(out); ++r)
        for (int c = 0; c < _cols(out); ++c)
            for (int k = 1; k <= 2; ++k)
                *_at(out, r, c, k) = 128;
    g_record->drawing.leave();
    return 0;
}

int doFinishColorSampler(void*)
{
    g_record->add("doFinishColorSampler");
    return 0;
}

// Also takes samplers made by fakeSampler, since both are plain FakeObjects.
int endColorSampler(void* sampler)
{
    g_record->add("endColorSampler");
    delete _object(sampler);
    return 0;
}

void* initColorSpecial()
{
    g_record->add("initColorSpecial");
    return new FakeObject{"special"};
}

int setColorationColorSpecial(void*, void*)
{
    g_record->add("setColorationColorSpecial");
    return 0;
}

int doParametersColorSpecial(void*, short mode, void* channelMap, int background)
{
    g_record->add("doParametersColorSpecial");
    // The sampler's parameters go into the same mode and channelMap fields, so the record holds
    // whichever call came last.
    g_record->mode = mode;
    g_record->background = background;
    std::memcpy(&g_record->channelMap, channelMap, sizeof g_record->channelMap);
    return g_script.parametersResult;
}

int doPrepareColorSpecial(void*)
{
    // Kept as an atomic count instead of an entry in calls, so the listed order of calls does not
    // depend on when preparation happens.
    ++g_record->prepareSpecialCalls;
    _busy();
    return g_script.prepareResult;
}

// One row: output = input channel by channel, plus the second source's channel 0.
int doFilterColorSpecial(void*, Band* in, Band* second, Band* out)
{
    g_record->filtering.enter();
    _busy();
    ++g_record->filterCalls;
    int result = g_script.filterResult;
    // The output must be exactly one row high. The second source is optional, but when present it
    // must have the output's size.
    if (!_sameSize(in, out) || _rows(out) != 1 || (second && !_sameSize(second, out)))
        result = -1;
    // Each call covers one row, so this counts the rows that came with a second source, including
    // those of failing calls.
    if (second)
        ++g_record->secondRows;
    // The second source's channel 0 is added to all output channels: input samples 100 and 50 with
    // a second sample of 20 give 120 and 70.
    for (int c = 0; !result && c < _cols(out); ++c)
        for (int k = 0; k <= out->lastChannel; ++k)
            *_at(out, 0, c, k) = uint8_t(*_at(in, 0, c, k) + (second ? *_at(second, 0, c, 0) : 0));
    g_record->filtering.leave();
    return result;
}

int doFinishColorSpecial(void*)
{
    g_record->add("doFinishColorSpecial");
    return 0;
}

int endColorSpecial(void* special)
{
    g_record->add("endColorSpecial");
    delete _object(special);
    return 0;
}

void* initColorLayout()
{
    g_record->add("initColorLayout");
    return new FakeObject{"layoutHolder"};
}

// The layout is the holder itself, so endColorLayout alone releases both.
void* getColorLayout(void* holder)
{
    return holder;
}

int loadLYTColorLayout(void*, char* path)
{
    g_record->add("loadLYTColorLayout");
    std::lock_guard<std::mutex> lock(g_record->mutex);
    // Layout paths join the coloration paths in one list, in the order of loading.
    g_record->loadedPaths.push_back(path ? path : "<null>");
    return 0;
}

int endColorLayout(void* holder)
{
    g_record->add("endColorLayout");
    delete _object(holder);
    return 0;
}

void* initColorLayoutFilter()
{
    g_record->add("initColorLayoutFilter");
    return new FakeObject{"layoutFilter"};
}

int setLayoutColorLayoutFilter(void*, void*)
{
    g_record->add("setLayoutColorLayoutFilter");
    return 0;
}

int setColorationColorLayoutFilter(void*, void*)
{
    g_record->add("setColorationColorLayoutFilter");
    return 0;
}

int setPropertiesDOCColorLayoutFilter(void*, VipsImage*, char*)
{
    g_record->add("setPropertiesDOCColorLayoutFilter");
    return 0;
}

int setPropertiesSYSColorLayoutFilter(void*, char*)
{
    g_record->add("setPropertiesSYSColorLayoutFilter");
    return 0;
}

int doParametersColorLayoutFilter(void*, int specialColors, int maskMode, double* factor,
                                  double* resolution, int*, int*, int*, int*, short* outMode,
                                  int* width, int* height, int* bands, void** profile,
                                  unsigned long* profileSize)
{
    g_record->add("doParametersColorLayoutFilter");
    g_record->specialColors = specialColors;
    g_record->maskMode = maskMode;
    // Factor and resolution come in through pointers and are only read here; the sheet's kind,
    // size and bands are the values written back.
    g_record->factor = *factor;
    g_record->resolution = *resolution;
    *outMode = g_script.sheetKind;
    *width = g_script.sheetWidth;
    *height = g_script.sheetHeight;
    *bands = g_script.sheetBands;
    std::vector<uint8_t> bytes;
    *profile = _profileCopy(bytes);
    *profileSize = bytes.size();
    return g_script.parametersResult;
}

// Sheet samples 10 + channel, mask samples 200 + channel.
int _draw(Band* out, int base)
{
    g_record->drawing.enter();
    _busy();
    for (int r = 0; r < _rows(out); ++r)
        for (int c = 0; c < _cols(out); ++c)
            for (int k = 0; k <= out->lastChannel; ++k)
                *_at(out, r, c, k) = uint8_t(base + k);
    g_record->drawing.leave();
    // Returned after the samples are written, so a scripted drawing failure still leaves a filled
    // band.
    return g_script.drawResult;
}

int doFilterColorLayoutFilter(void*, Band* out)
{
    return _draw(out, 10);
}

int doMaskColorLayoutFilter(void*, Band* out)
{
    return _draw(out, 200);
}

int doFinishColorLayoutFilter(void*)
{
    g_record->add("doFinishColorLayoutFilter");
    return 0;
}

int endColorLayoutFilter(void* filter)
{
    g_record->add("endColorLayoutFilter");
    delete _object(filter);
    return 0;
}

// ---- Colour library ---------------------------------------------------------------------------

void* loadColorationsFromFile(const char* path, int index, QorColorLibraryCalls::Resolver,
                              void*, int)
{
    g_record->add("loadColorationsFromFile");
    g_record->loadIndex = index;
    const std::string name = path;
    // Judges by the name alone and opens no file. The ending is case-sensitive and needs something
    // before it: "a.xcm" passes, ".xcm" does not.
    const bool xcm = name.size() > 4 && name.compare(name.size() - 4, 4, ".xcm") == 0;
    return xcm ? new FakeObject{"set"} : nullptr;
}

void* loadColorationsFromStream(const char* data, unsigned long length, int index,
                                QorColorLibraryCalls::Resolver, void*, int)
{
    g_record->add("loadColorationsFromStream");
    g_record->loadIndex = index;
    // Built from the given length, so the data needs no terminating zero.
    const std::string text(data, length);
    // Searching backwards from position 0 can match only at the very start, so even a leading
    // space makes the load fail.
    return text.rfind("<Colorations", 0) == 0 ? new FakeObject{"set"} : nullptr;
}

// Unlike getColorations, this makes a new object on each call, to be released with
// deleteColoration. The profile is copied in now, so later changes to the script do not reach it.
void* getColoration(void*, int)
{
    if (!g_script.hasColoration)
        return nullptr;
    auto* coloration = new FakeObject{"coloration"};
    coloration->profile = g_script.colorationProfile;
    return coloration;
}

// Answers only when the query number and the buffer size fit together; any other pair returns -1
// and leaves the buffer as it was.
int getColorationInformation(void* coloration, int query, void* buffer, unsigned long size)
{
    FakeObject* c = _object(coloration);
    if (query == 1 && size == 4) {
        std::memcpy(buffer, &g_script.colorationCode, 4);
        return 0;
    }
    if (query == 12 && size >= 256) {
        std::memset(buffer, 'x', size);     // no terminator past the name's room
        std::strncpy(static_cast<char*>(buffer), g_script.schemeName.c_str(), 255);
        // strncpy writes no terminator when the name fills its 255 bytes, so one is set here. A
        // name of 300 characters keeps its first 255, has the zero at index 255, and the filler
        // follows from 256 on.
        static_cast<char*>(buffer)[std::min<size_t>(g_script.schemeName.size(), 255)] = 0;
        return 0;
    }
    if (query == 5 && size == 8) {
        const int64_t bytes = int64_t(c->profile.size());
        std::memcpy(buffer, &bytes, 8);
        return 0;
    }
    if (query == 6 && size == 8) {
        // Lends out the coloration's own bytes, valid until deleteColoration. An empty profile is
        // reported as null, whatever data() would return.
        const void* data = c->profile.empty() ? nullptr : c->profile.data();
        std::memcpy(buffer, &data, 8);
        return 0;
    }
    return -1;
}

// The name becomes a std::string key, so it must not be null. An unknown name gives null; a known
// one gives a new object for the caller to delete.
void* getInkSchemeByName(const char* name)
{
    auto found = g_script.schemes.find(name);
    if (found == g_script.schemes.end())
        return nullptr;
    auto* scheme = new FakeObject{"scheme"};
    scheme->positions = found->second;
    return scheme;
}

int getInkSchemeInformation(void* scheme, int query, void* buffer, unsigned long size)
{
    if (!scheme || query != 13 || size != 2372)
        return -1;
    std::memset(buffer, 0, size);
    const auto& positions = _object(scheme)->positions;
    const int16_t count = int16_t(positions.size());
    std::memcpy(buffer, &count, 2);
    // At most 32 positions fit, since 2340 + 32 is exactly the buffer's 2372 bytes.
    std::memcpy(static_cast<uint8_t*>(buffer) + 2340, positions.data(),
                std::min<size_t>(positions.size(), 32));
    return 0;
}

void* createFilter()
{
    return new FakeObject{"filter"};
}

int prepareFilter(void* filter, void*, void* scheme, unsigned space, unsigned short depth, int,
                  unsigned stages)
{
    FakeObject* f = _object(filter);
    {
        std::lock_guard<std::mutex> lock(g_record->mutex);
        // Stages are gathered for each call, while space and depth keep only the latest values.
        g_record->prepareStages.push_back(stages);
        g_record->prepareSpace = space;
        g_record->prepareDepth = depth;
    }
    f->space = space;
    f->depth = depth;
    // Derives the channel count that getFilterInformation reports later. Space 9 takes it from the
    // scheme's inks, or 0 without a scheme; the default case subtracts 5, so space 10 gives 5
    // channels and space 11 gives 6.
    switch (space) {
    case 1:
    case 3:
        f->channels = 3;
        break;
    case 4:
        f->channels = 4;
        break;
    case 9:
        f->channels = scheme ? int(_object(scheme)->positions.size()) : 0;
        break;
    default:
        f->channels = int(space) - 5;
    }
    // The filter's fields are set even when the scripted result is a failure.
    return g_script.prepareFilterResult;
}

int getFilterInformation(void* filter, int query, void* buffer, unsigned long size)
{
    if (!filter || query != 2 || size != 4)
        return -1;
    std::memcpy(buffer, &_object(filter)->channels, 4);
    return 0;
}

void* cloneFilter(void* filter)
{
    if (!filter)
        return nullptr;
    // The copy carries space, depth and channels along, so a clone works without being prepared
    // again.
    auto* clone = new FakeObject(*_object(filter));
    clone->clone = true;
    ++g_record->clonesMade;
    // Falls again in _delete, whereas clonesMade only rises; a live count of 0 at the end means
    // that each clone was released.
    ++g_record->clonesLive;
    return clone;
}

unsigned _sample(const qorColor_IMAGERECT* rect, uint32_t row, uint32_t col, int channel)
{
    // Steps are in bytes. With colStep 6 and sampleStep 2, column 3, channel 1 of row 0 lies at 18
    // + 2 = 20.
    const uint8_t* p = static_cast<const uint8_t*>(rect->data) + row * rect->rowStep +
        col * uint32_t(rect->colStep) + uint32_t(channel) * rect->sampleStep;
    // The sample step doubles as the sample width, 2 meaning 16 bits. memcpy keeps the read valid
    // at an odd address.
    if (rect->sampleStep == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

void _put(const qorColor_IMAGERECT* rect, uint32_t row, uint32_t col, int channel, unsigned v)
{
    uint8_t* p = static_cast<uint8_t*>(rect->data) + row * rect->rowStep +
        col * uint32_t(rect->colStep) + uint32_t(channel) * rect->sampleStep;
    if (rect->sampleStep == 2) {
        const uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
    } else {
        *p = uint8_t(v);
    }
}

// Lab at 16 bits becomes white in the filter's 16-bit Lab; any other output repeats source
// channel 0 at the destination's depth.
int doFilter(void* filter, qorColor_IMAGERECT* src, qorColor_IMAGERECT* dst)
{
    const FakeObject* f = _object(filter);
    ++g_record->filterCalls;
    {
        // One lock around all the fields keeps them from a single call when several workers filter
        // at once.
        std::lock_guard<std::mutex> lock(g_record->mutex);
        g_record->sourceVersion = src->version;
        g_record->sourceDepth = src->depth;
        g_record->sourceChannels = src->channels;
        g_record->sourceSpace = src->colorSpace;
        g_record->sourceProfile = src->profile;
        g_record->destinationVersion = dst->version;
    }
    // Comes after the recording and before any output, so a failing call is still recorded but
    // writes nothing.
    if (g_script.colorFilterResult)
        return g_script.colorFilterResult;
    // 32896 is 128 * 257, the 8-bit midpoint widened to 16 bits.
    const unsigned white[] = {65535, 32896, 32896};
    for (uint32_t r = 0; r < dst->height; ++r)
        for (uint32_t c = 0; c < dst->width; ++c)
            for (int k = 0; k < dst->channels; ++k) {
                // Depths are matched by the same factor in both directions: 200 becomes 51400 at
                // 16 bits, and 51400 shifted down by 8 is 200 again.
                unsigned v = _sample(src, r, c, 0);
                if (src->depth == 16 && dst->depth == 8)
                    v >>= 8;
                else if (src->depth == 8 && dst->depth == 16)
                    v *= 257;
                // Replaces only the first three channels; further ones keep the source's value.
                if (f->space == 3 && dst->depth == 16 && k < 3)
                    v = white[k];
                _put(dst, r, c, k, v);
            }
    return 0;
}

// Takes the handle's address so that it can be set to null, which makes a second call do nothing
// and record nothing. A null call name skips the entry in calls.
void _delete(void** handle, const char* call)
{
    if (!*handle)
        return;
    if (call)
        g_record->add(call);
    // Has to be read before the object is deleted.
    if (_object(*handle)->clone)
        --g_record->clonesLive;
    delete _object(*handle);
    *handle = nullptr;
}

void deleteFilter(void** filter)
{
    // Filter deletions are not listed by name; those of clones show in clonesLive.
    _delete(filter, nullptr);
}

void deleteInkScheme(void** scheme)
{
    _delete(scheme, "deleteInkScheme");
}

void deleteColoration(void** coloration)
{
    _delete(coloration, "deleteColoration");
}

void deleteColorations(void** set)
{
    _delete(set, "deleteColorations");
}

QorLayoutFilterCalls _layoutCalls()
{
    QorLayoutFilterCalls c;
    c.initColorations = initColorations;
    c.loadColorations = loadColorations;
    c.getColorations = getColorations;
    c.endColorations = endColorations;
    c.initColorSampler = initColorSampler;
    c.setColorationColorSampler = setColorationColorSampler;
    c.doParametersColorSampler = doParametersColorSampler;
    c.doPrepareColorSampler = doPrepareColorSampler;
    c.doFilterColorSampler = doFilterColorSampler;
    c.doConvertRGB2LabColorSampler = doConvertRGB2LabColorSampler;
    c.doFinishColorSampler = doFinishColorSampler;
    c.endColorSampler = endColorSampler;
    c.initColorSpecial = initColorSpecial;
    c.setColorationColorSpecial = setColorationColorSpecial;
    c.doParametersColorSpecial = doParametersColorSpecial;
    c.doPrepareColorSpecial = doPrepareColorSpecial;
    c.doFilterColorSpecial = doFilterColorSpecial;
    c.doFinishColorSpecial = doFinishColorSpecial;
    c.endColorSpecial = endColorSpecial;
    c.initColorLayout = initColorLayout;
    c.getColorLayout = getColorLayout;
    c.loadLYTColorLayout = loadLYTColorLayout;
    c.endColorLayout = endColorLayout;
    c.initColorLayoutFilter = initColorLayoutFilter;
    c.setLayoutColorLayoutFilter = setLayoutColorLayoutFilter;
    c.setColorationColorLayoutFilter = setColorationColorLayoutFilter;
    c.setPropertiesDOCColorLayoutFilter = setPropertiesDOCColorLayoutFilter;
    c.setPropertiesSYSColorLayoutFilter = setPropertiesSYSColorLayoutFilter;
    c.doParametersColorLayoutFilter = doParametersColorLayoutFilter;
    c.doFilterColorLayoutFilter = doFilterColorLayoutFilter;
    c.doMaskColorLayoutFilter = doMaskColorLayoutFilter;
    c.doFinishColorLayoutFilter = doFinishColorLayoutFilter;
    c.endColorLayoutFilter = endColorLayoutFilter;
    return c;
}

QorColorLibraryCalls _colorCalls()
{
    QorColorLibraryCalls c;
    c.loadColorationsFromFile = loadColorationsFromFile;
    c.loadColorationsFromStream = loadColorationsFromStream;
    c.getColoration = getColoration;
    c.getColorationInformation = getColorationInformation;
    c.getInkSchemeByName = getInkSchemeByName;
    c.getInkSchemeInformation = getInkSchemeInformation;
    c.createFilter = createFilter;
    c.prepareFilter = prepareFilter;
    c.getFilterInformation = getFilterInformation;
    c.cloneFilter = cloneFilter;
    c.doFilter = doFilter;
    c.deleteFilter = deleteFilter;
    c.deleteInkScheme = deleteInkScheme;
    c.deleteColoration = deleteColoration;
    c.deleteColorations = deleteColorations;
    return c;
}

} // namespace

// Only one instance may live at a time, since each one takes over the shared script, record and
// services. Both are ready before the fakes are installed, so a fake reached through the services
// finds a record.
ColorOpsFakes::ColorOpsFakes()
{
    g_script = FakeScript();
    // Allocated anew because a record with a mutex and atomics cannot be reset by assignment.
    g_record = new FakeRecord;
    qor_layer_services().layoutFilters = _layoutCalls();
    qor_layer_services().colorLibrary = _colorCalls();
}

ColorOpsFakes::~ColorOpsFakes()
{
    // The services are emptied before the record is deleted, so no new lookup can reach a fake
    // that has no record.
    qor_layer_services().layoutFilters = QorLayoutFilterCalls();
    qor_layer_services().colorLibrary = QorColorLibraryCalls();
    delete g_record;
    g_record = nullptr;
}

FakeScript& ColorOpsFakes::script()
{
    return g_script;
}

// The reference is valid only as long as this fixture.
FakeRecord& ColorOpsFakes::record()
{
    return *g_record;
}

// Only the services' entry is emptied; script and record stay usable, so a test can still check
// what was called.
void ColorOpsFakes::dropLayoutFilters()
{
    qor_layer_services().layoutFilters = QorLayoutFilterCalls();
}

void ColorOpsFakes::dropColorLibrary()
{
    qor_layer_services().colorLibrary = QorColorLibraryCalls();
}

// Records nothing, unlike initColorSampler, so calls holds just what the operation itself did. The
// caller releases it with fakeDelete unless endColorSampler has done so.
void* fakeSampler()
{
    return new FakeObject{"sampler"};
}

void* fakeSpecial()
{
    return new FakeObject{"special"};
}

void* fakeLayoutFilter()
{
    return new FakeObject{"layoutFilter"};
}

// Sets directly what prepareFilter would derive; depth stays 0. It does not count as a clone.
void* fakeColorFilter(int space, int channels)
{
    auto* filter = new FakeObject{"filter"};
    filter->space = unsigned(space);
    filter->channels = channels;
    return filter;
}

void* fakeColoration()
{
    return new FakeObject{"coloration"};
}

// Finds only schemes already in the script and returns null otherwise, so fill in the script
// first.
void* fakeScheme(const std::string& name)
{
    return getInkSchemeByName(name.c_str());
}

// Neither records the deletion nor lowers clonesLive, so clones belong to deleteFilter instead.
// Null is harmless.
void fakeDelete(void* object)
{
    delete _object(object);
}
