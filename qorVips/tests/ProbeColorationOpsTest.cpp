// ProbeColorationOpsTest.cpp (qorVips tests)
// The coloration, colour-sampler, special-colour and layout operations driven from outside:
// hostile channel maps, odd formats and band counts, failing and misbehaving back-ends, leaks of
// every failure path, and the global drawing lock under several workers.

#include "ImageOpsSupport.h"
#include "QorChannelMap.h"
#include "QorLayerServices.h"
#include "QorOperations.h"
#include "QorVargv.h"
#include "QorVImage.h"
#include "QorVips.h"

#include "qorColor.h"
#include "qorTypes.h"

#include <lcms2.h>
#include <qorCMM.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using qorTypes::TChannelMap;
using qorTypes::TImageRect;

// Names of metadata items on images. The tests store the map as a blob, read the checksum as an
// int, and read the positions back as a blob of 16-bit values.
const char* const kMap = "photoshop-channel-map";
const char* const kChecksum = "qor-icc-checksum";
const char* const kPositions = "photoshop-vantel-position";

// ---- Fakes ----------------------------------------------------------------------------------

// Every object a fake hands out; each must come back through its delete or end call.
std::atomic<int> g_live{0};

// Base of the fake objects. Construction adds one to g_live and destruction takes one away, so a
// test that gave everything back ends at 0; a leak leaves the count above 0 and a double release
// pushes it below.
struct Tracked
{
    Tracked() { ++g_live; }
    // Copies must count too. A cloned Filter is released on its own, so without this line an
    // original and its clone would add 1 and take away 2.
    Tracked(const Tracked&) { ++g_live; }
    virtual ~Tracked() { --g_live; }
};

// Stands for a loaded set of colorations in the older layer. The coloration is a field of the
// holder, so it lives and dies with it and has no release call of its own.
struct Holder : Tracked
{
    // getColorations hands out the address of this field; the value itself is not read by the
    // fakes.
    int coloration = 0;
};
struct Sampler : Tracked
{
};
struct Special : Tracked
{
};
// Same arrangement as Holder: getColorLayout returns the address of the layout field, which stays
// valid until endColorLayout deletes the holder.
struct LayoutHolder : Tracked
{
    int layout = 0;
};
struct LayoutFilter : Tracked
{
};
struct ColorSet : Tracked
{
};
// Unlike the coloration inside Holder, this one is allocated on each successful getColoration
// call, so the receiver has to pass it to deleteColoration.
struct Coloration : Tracked
{
};
struct Scheme : Tracked
{
};
// A colour library filter that remembers which thread used it. doFilter compares the calling
// thread with user and checks clone, which is how sharing a filter between workers is noticed.
struct Filter : Tracked
{
    // Channel count reported by getFilterInformation. prepareFilter sets it from the colour space;
    // tests that pass their own filter set it by hand.
    int channels = 0;
    // Empty until the first doFilter call, which stores its thread here. Later calls from another
    // thread count as foreignClone.
    std::thread::id user;
    // Guards user, since two workers wrongly sharing a filter would otherwise race on the very
    // field that is meant to expose them.
    std::mutex guard;
    bool clone = false;
    Filter() = default;
    // Written out because a std::mutex cannot be copied. user is left empty on purpose, so the
    // clone binds to the first worker that runs it and not to the thread of its original.
    Filter(const Filter& other) : Tracked(other), channels(other.channels), clone(true) {}
};

// Counts calls running at once, the largest count seen kept.
struct Overlap
{
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    // Raises the running count, then stores it as the new maximum if it is larger. When another
    // thread changes most in between, compare_exchange_weak reloads m and the loop tests again:
    // with n = 3 and most moving from 1 to 2, the second round stores 3, and had it moved to 4 the
    // loop would stop.
    void enter()
    {
        int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
    }
    // Must follow each enter, on failing paths as well. A missed call would leave now too high and
    // make later single calls look like overlaps.
    void leave() { --now; }
};

// What the fakes do and return. The fakes read these values when they are called, not when the
// tables are built, so a test may change them between building an operation and evaluating it.
// SetUp resets the whole struct, and tests that loop over cases reset it themselves where one case
// must not inherit from another.
struct Config
{
    // older layer
    int loadResult = 0;
    // Makes coloration 0 missing in both back-ends: getColorations and getColoration then return
    // null.
    bool noColoration = false;
    bool noSampler = false;
    // Output kind reported by the sampler. The tests expect 3 to give RGB, 4 CMYK and 9 Lab, and
    // -1 to be refused.
    int samplerKind = 3;
    int samplerParams = 0;
    Bytes profile;              // handed out (malloc) by the parameter calls when not empty
    int failFilterAt = -1;      // call number that fails with 7
    int specialParams = 0;
    int specialPrepare = 0;
    int layoutKind = 3;
    int layoutWidth = 40;
    int layoutHeight = 30;
    // Band count reported for a sheet. Mask sheets take their bands from it; a colour layout takes
    // them from layoutKind, so an RGB layout with 0 here still has 3 bands.
    int layoutBands = 5;
    int layoutParams = 0;
    int drawResult = 0;
    // Time a fake spends in pause(). A longer stay makes two calls that are allowed to run
    // together much more likely to be seen doing so.
    int sleepMicros = 0;
    // colour library
    std::string colorationFile;
    // Colour space code the coloration reports. channelsOf turns it into a channel count, for
    // example 12 into 7.
    int space = 1;
    std::string schemeName;
    // Channels of a filter prepared for space 9. It is separate from schemeCount, so a test can
    // make the filter and the ink scheme record disagree.
    int schemeInks = 4;
    // Ink count written at the start of the scheme record. It is signed, so tests can also report
    // a negative count.
    int16_t schemeCount = 4;
    // One byte for each ink position, 255 meaning unset. Entries beyond the vector are filled with
    // 255 and those past 32 are cut off.
    Bytes positions = {0, 1, 2, 3};
    Bytes colorationProfile;
    // Makes doFilter write 65535, 32896, 32896 for each three-channel pixel, whatever the input,
    // so the conversion to the signed Lab format can be checked with fixed numbers.
    bool labConstant = false;
    bool failClone = false;
    int doFilterResult = 0;
};

// What the fakes saw during one test. SetUp allocates a fresh record and TearDown reads the bad*
// and foreignClone counters before deleting it. The counters are atomic because the filter calls
// arrive from several workers at once.
struct Record
{
    // Guards the two vectors, loaded and prepared. The plain fields are written without it by the
    // parameter calls.
    std::mutex lock;
    std::vector<std::string> loaded;
    // The start value -100 matches no mode the tests expect, so a parameter call that never came
    // cannot pass for a right one.
    short samplerMode = -100;
    TChannelMap samplerMap{};
    short specialMode = -100;
    TChannelMap specialMap{};
    int specialBackground = -1;
    std::atomic<int> samplerPrepare{0};
    std::atomic<int> specialPrepare{0};
    std::atomic<int> filterCalls{0};
    std::atomic<int> convertCalls{0};
    std::atomic<int> drawCalls{0};
    std::atomic<int> clones{0};
    // Band descriptors that broke the rules of soundBand or of the drawing fake. They are counted
    // here instead of asserted on the spot, and TearDown fails the test when the count is not 0.
    std::atomic<int> badBand{0};
    // Calls whose input and output did not describe the same area, or whose steps did not fit the
    // channel count. Also checked in TearDown.
    std::atomic<int> badRect{0};
    // Uses of a filter by a second thread, and uses of an original in place of a clone.
    std::atomic<int> foreignClone{0};
    // Overlap of the sampler and special-colour filter calls, which are allowed to run side by
    // side.
    Overlap filtering;
    Overlap locked;             // RGB -> Lab and drawing together
    std::vector<std::pair<int, int>> prepared;   // (space, depth) of prepareFilter
    double layoutResolution = 0;
    double layoutFactor = 0;
    int maskMode = -1;
    std::atomic<int> samplerFinished{0};
    std::atomic<int> layoutFinished{0};
    std::atomic<int> specialFinished{0};
    // Single-row calls of the special-colour filter. Each such call raises both this and
    // filterCalls.
    std::atomic<long> rows{0};
};

// The lambdas in the two call tables capture nothing, so their settings and results pass through
// these globals. Tests that use them therefore cannot run in parallel within one process.
Config g_cfg;
// Valid from SetUp to TearDown. Images that still call the fakes must be closed before TearDown
// sets it to null, which holds as long as they are locals of the test body.
Record* g_rec = nullptr;

// Called between enter and leave in the filtering, Lab and drawing fakes, to widen the window in
// which an overlap can be seen.
void pause()
{
    if (g_cfg.sleepMicros)
        std::this_thread::sleep_for(std::chrono::microseconds(g_cfg.sleepMicros));
}

// A band must address at most 32 channels through its identity plane map.
std::atomic<int> g_widest{0};

// Checks a descriptor handed to a fake: version 2, channels 0 to at most 31, one byte between
// planes, a non-empty area, an identity plane map and packed pixels. A null band is unsound. It
// changes nothing but g_widest, so the calling fake decides what to count.
bool soundBand(const TImageRect* band)
{
    // Recorded before the checks, so a descriptor that is about to be rejected still shows how
    // wide it was.
    if (band && band->lastChannel > g_widest)
        g_widest = band->lastChannel;
    // The bounds are half open: right and bottom lie one past the last pixel, so equal edges mean
    // an empty area and are rejected.
    if (!band || band->version != 2 || band->firstChannel != 0 || band->lastChannel < 0
        || band->lastChannel > 31 || band->data == nullptr || band->stepPlanes != 1
        || band->bounds.right <= band->bounds.left || band->bounds.bottom <= band->bounds.top)
        return false;
    // The whole map is compared, including entries above lastChannel, so a three-channel band must
    // still have entry 31 equal to 31.
    for (int k = 0; k < 32; ++k)
        if (band->planeMap[k] != k)
            return false;
    // Pixels are packed: with lastChannel 2 the step from one pixel to the next must be 3 bytes.
    return band->stepCols == band->lastChannel + 1;
}

// Hands out the configured profile as a new malloc block, or null when none is configured. The
// receiver owns the block and has to free it, also when the call that delivered it reports a
// failure. The fakes use the block parameter and ignore the return value.
char* dupProfile(void** block)
{
    if (g_cfg.profile.empty()) {
        *block = nullptr;
        return nullptr;
    }
    // A new copy for each call, so a block that is not freed shows up as a leak even when the same
    // profile is handed out several times.
    auto* data = static_cast<char*>(std::malloc(g_cfg.profile.size()));
    std::memcpy(data, g_cfg.profile.data(), g_cfg.profile.size());
    *block = data;
    return data;
}

// Pixel (x, y) channel c of a drawn sheet or a sampled output.
uint8_t drawn(int x, int y, int c)
{
    // The sum wraps at 256, and the tests compute the expected value with this same function. For
    // example (9, 7) channel 2 gives 27 + 35 + 22 = 84, while (30000, 30000) channel 0 gives
    // 240000, which is 128 after the cut.
    return uint8_t(x * 3 + y * 5 + c * 11);
}

// Writes value(x, y, c) for each pixel in the area. The coordinates passed on are those of the
// whole sheet, but the buffer starts at the top left corner of the area, so left and top are
// subtracted for the address: with left = 32, column 33 is written one pixel into the buffer and
// still gets the value for x = 33.
void fill(TImageRect* out, int channels, uint8_t (*value)(const TImageRect*, int, int, int))
{
    for (int y = out->bounds.top; y < out->bounds.bottom; ++y)
        for (int x = out->bounds.left; x < out->bounds.right; ++x)
            for (int c = 0; c < channels; ++c)
                out->data[(y - out->bounds.top) * out->stepRows
                          + (x - out->bounds.left) * out->stepCols + c] = value(out, x, y, c);
}

// Builds the older layer's call table. Init calls allocate a tracked object and the matching end
// calls delete it. Parameter calls record their arguments and answer from g_cfg, and filter and
// draw calls write values the tests can compute again. An entry may be replaced by null afterwards
// to play a back-end without it.
QorLayoutFilterCalls fakeLayer()
{
    QorLayoutFilterCalls f;
    f.initColorations = []() -> void* { return new Holder; };
    f.loadColorations = [](void*, char* path, char*, int, int, QorLayoutFilterCalls::Substitution,
                           void*, QorLayoutFilterCalls::Resolver, void*) {
        std::lock_guard<std::mutex> hold(g_rec->lock);
        // A std::string must not be built from a null pointer, so a missing path is recorded as a
        // marker text.
        g_rec->loaded.push_back(path ? path : "<null>");
        return g_cfg.loadResult;
    };
    f.getColorations = [](void* holder, int index) -> void* {
        if (g_cfg.noColoration || index != 0)
            return nullptr;
        return &static_cast<Holder*>(holder)->coloration;
    };
    f.endColorations = [](void* holder) {
        delete static_cast<Holder*>(holder);
        return 0;
    };

    // noSampler plays a back-end that cannot create its object. Nothing was allocated then, so
    // g_live does not move.
    f.initColorSampler = []() -> void* { return g_cfg.noSampler ? nullptr : new Sampler; };
    f.setColorationColorSampler = [](void*, void*) { return 0; };
    // Fills its outputs even when samplerParams makes it report a failure. The operation must
    // therefore free the profile block before it looks at, or returns, the result.
    f.doParametersColorSampler = [](void*, int, short mode, void* map, short* outMode,
                                    void** profile, int* size) {
        g_rec->samplerMode = mode;
        // The map is copied because the test looks at it after the call, when the caller's own map
        // may no longer exist.
        if (map)
            std::memcpy(&g_rec->samplerMap, map, sizeof(TChannelMap));
        *outMode = short(g_cfg.samplerKind);
        dupProfile(profile);
        *size = int(g_cfg.profile.size());
        return g_cfg.samplerParams;
    };
    // Counts preparations. A sampler passed in by the caller is expected not to be prepared again,
    // and the test for it checks for 0.
    f.doPrepareColorSampler = [](void*) {
        ++g_rec->samplerPrepare;
        return 0;
    };
    // Writes channel c as the input's first sample plus c, wrapping at 256, so an input sample of
    // 10 becomes 10, 11, 12 for RGB. Unsound descriptors are counted, and the call numbered
    // failFilterAt returns 7 without writing.
    f.doFilterColorSampler = [](void*, TImageRect* in, TImageRect* out) {
        g_rec->filtering.enter();
        // The atomic increment gives each call its own number from 1 upwards, so one call alone
        // matches failFilterAt even with several workers. The default of -1 matches none.
        int n = ++g_rec->filterCalls;
        pause();
        int result = 0;
        if (!soundBand(in) || out->version != 2 || out->data == nullptr)
            ++g_rec->badBand;
        // Input and output must cover the same pixels, because the loop below uses one pair of
        // offsets for both buffers.
        if (std::memcmp(&in->bounds, &out->bounds, sizeof(in->bounds)) != 0)
            ++g_rec->badRect;
        if (n == g_cfg.failFilterAt)
            result = 7;
        else {
            // Channel c of the output: the input's first sample plus c.
            int channels = out->lastChannel + 1;
            for (int y = 0; y < out->bounds.bottom - out->bounds.top; ++y)
                for (int x = 0; x < out->bounds.right - out->bounds.left; ++x)
                    for (int c = 0; c < channels; ++c)
                        out->data[y * out->stepRows + x * out->stepCols + c]
                            = uint8_t(in->data[y * in->stepRows + x * in->stepCols] + c);
        }
        // Reached by the failing call as well, since the result is only returned afterwards.
        g_rec->filtering.leave();
        return result;
    };
    // Stands for the RGB to Lab step and works in place on the output. Channel 0 becomes 255 minus
    // itself, for example 10 becomes 245. A second pass would turn it back to 10, so a region
    // converted twice looks wrong just like one that was never converted.
    f.doConvertRGB2LabColorSampler = [](void*, TImageRect*, TImageRect* out) {
        // Uses the same counter as the drawing fakes, so a Lab step that runs while a sheet is
        // being drawn raises locked.most to 2.
        g_rec->locked.enter();
        ++g_rec->convertCalls;
        pause();
        // Marks the converted region: first channel inverted.
        for (int y = 0; y < out->bounds.bottom - out->bounds.top; ++y)
            for (int x = 0; x < out->bounds.right - out->bounds.left; ++x)
                out->data[y * out->stepRows + x * out->stepCols]
                    = uint8_t(255 - out->data[y * out->stepRows + x * out->stepCols]);
        g_rec->locked.leave();
        return 0;
    };
    f.doFinishColorSampler = [](void*) {
        ++g_rec->samplerFinished;
        return 0;
    };
    f.endColorSampler = [](void* sampler) {
        delete static_cast<Sampler*>(sampler);
        return 0;
    };

    f.initColorSpecial = []() -> void* { return new Special; };
    f.setColorationColorSpecial = [](void*, void*) { return 0; };
    // Records mode, map and background for the test and returns specialParams, which the operation
    // is expected to pass to its caller unchanged.
    f.doParametersColorSpecial = [](void*, short mode, void* map, int background) {
        g_rec->specialMode = mode;
        if (map)
            std::memcpy(&g_rec->specialMap, map, sizeof(TChannelMap));
        g_rec->specialBackground = background;
        return g_cfg.specialParams;
    };
    f.doPrepareColorSpecial = [](void*) {
        ++g_rec->specialPrepare;
        pause();
        return g_cfg.specialPrepare;
    };
    // Composes one row: each output channel is the input's channel plus the first channel of the
    // second source, wrapping at 256. A null second source adds 0. The call numbered failFilterAt
    // returns 9 and writes nothing.
    f.doFilterColorSpecial = [](void*, TImageRect* in, TImageRect* second, TImageRect* out) {
        g_rec->filtering.enter();
        int n = ++g_rec->filterCalls;
        ++g_rec->rows;
        int result = 0;
        if (!soundBand(in) || (second && !soundBand(second)) || out->version != 2)
            ++g_rec->badBand;
        // The area must be exactly one row high and the same in each source and the output, as the
        // loop below walks along x alone.
        if (in->bounds.bottom - in->bounds.top != 1
            || std::memcmp(&in->bounds, &out->bounds, sizeof(in->bounds)) != 0
            || (second && std::memcmp(&in->bounds, &second->bounds, sizeof(in->bounds)) != 0))
            ++g_rec->badRect;
        if (n == g_cfg.failFilterAt)
            result = 9;
        else {
            int channels = out->lastChannel + 1;
            // No row offset is needed, since the height has been checked to be 1.
            for (int x = 0; x < out->bounds.right - out->bounds.left; ++x)
                for (int c = 0; c < channels; ++c)
                    out->data[x * out->stepCols + c] = uint8_t(
                        in->data[x * in->stepCols + c] + (second ? second->data[x * second->stepCols] : 0));
        }
        g_rec->filtering.leave();
        return result;
    };
    f.doFinishColorSpecial = [](void*) {
        ++g_rec->specialFinished;
        return 0;
    };
    f.endColorSpecial = [](void* special) {
        delete static_cast<Special*>(special);
        return 0;
    };

    f.initColorLayout = []() -> void* { return new LayoutHolder; };
    f.getColorLayout = [](void* holder) -> void* { return &static_cast<LayoutHolder*>(holder)->layout; };
    f.loadLYTColorLayout = [](void*, char*) { return 0; };
    f.endColorLayout = [](void* holder) {
        delete static_cast<LayoutHolder*>(holder);
        return 0;
    };
    f.initColorLayoutFilter = []() -> void* { return new LayoutFilter; };
    f.setLayoutColorLayoutFilter = [](void*, void*) { return 0; };
    f.setColorationColorLayoutFilter = [](void*, void*) { return 0; };
    f.setPropertiesDOCColorLayoutFilter = [](void*, VipsImage*, char*) { return 0; };
    f.setPropertiesSYSColorLayoutFilter = [](void*, char*) { return 0; };
    // Records the mask mode, resolution and factor, then reports the sheet's kind, size and bands
    // from g_cfg. As in the sampler, the profile block is handed over whatever result is returned.
    f.doParametersColorLayoutFilter = [](void*, int, int maskMode, double* factor,
                                         double* resolution, int*, int*, int*, int*,
                                         short* outMode, int* width, int* height, int* bands,
                                         void** profile, unsigned long* size) {
        g_rec->maskMode = maskMode;
        g_rec->layoutResolution = *resolution;
        g_rec->layoutFactor = *factor;
        *outMode = short(g_cfg.layoutKind);
        *width = g_cfg.layoutWidth;
        *height = g_cfg.layoutHeight;
        *bands = g_cfg.layoutBands;
        dupProfile(profile);
        *size = g_cfg.profile.size();
        return g_cfg.layoutParams;
    };
    // One body for sheets and masks, so both share the locked counter. Each pixel gets its drawn()
    // value from sheet coordinates, so the result does not depend on how the sheet is split into
    // regions.
    auto draw = [](void*, TImageRect* out) {
        g_rec->locked.enter();
        ++g_rec->drawCalls;
        pause();
        // A descriptor with channels outside 0 to 31 is counted and left unwritten, since its
        // plane map has no entry for them.
        if (out->version != 2 || out->lastChannel > 31 || out->lastChannel < 0)
            ++g_rec->badBand;
        else
            fill(out, out->lastChannel + 1,
                 [](const TImageRect*, int x, int y, int c) { return drawn(x, y, c); });
        g_rec->locked.leave();
        // Returned after the area has been filled, so a failing draw leaves plausible pixels
        // behind and it is the result alone that tells the operation to fail.
        return g_cfg.drawResult;
    };
    f.doFilterColorLayoutFilter = draw;
    f.doMaskColorLayoutFilter = draw;
    // Counts finish calls. A layout filter that belongs to the caller must not be finished by the
    // operation, which the test checks with 0.
    f.doFinishColorLayoutFilter = [](void*) {
        ++g_rec->layoutFinished;
        return 0;
    };
    f.endColorLayoutFilter = [](void* filter) {
        delete static_cast<LayoutFilter*>(filter);
        return 0;
    };
    return f;
}

// Channels that a filter has for a colour space code: 3 for codes 1 and 3, 4 for code 4, the
// configured inks for 9, and code minus 5 for 10 to 13, so 5 to 8 channels. Other codes give 0.
int channelsOf(int space)
{
    switch (space) {
    case 1: case 3: return 3;
    case 4: return 4;
    case 9: return g_cfg.schemeInks;
    case 10: case 11: case 12: case 13: return space - 5;
    default: return 0;
    }
}

// Builds the colour library's call table. Sets, colorations, schemes and filters are separate
// tracked objects here, each released by its own delete call. Information calls answer only when
// the query number and buffer size fit, so a wrong size is reported as -1 and never written past.
QorColorLibraryCalls fakeColour()
{
    QorColorLibraryCalls c;
    // Finds a set for the one configured path and returns null otherwise. With an empty
    // colorationFile no path is found.
    c.loadColorationsFromFile = [](const char* path, int, QorColorLibraryCalls::Resolver, void*,
                                   int) -> void* {
        if (path && !g_cfg.colorationFile.empty() && g_cfg.colorationFile == path)
            return new ColorSet;
        return nullptr;
    };
    // Accepts data that begins with the 11 characters of "<Coloration". The length is tested
    // first, so strncmp never looks past shorter data.
    c.loadColorationsFromStream = [](const char* data, unsigned long length, int,
                                     QorColorLibraryCalls::Resolver, void*, int) -> void* {
        if (data && length >= 11 && std::strncmp(data, "<Coloration", 11) == 0)
            return new ColorSet;
        return nullptr;
    };
    // Allocates on each successful call, so asking twice means releasing twice.
    c.getColoration = [](void*, int index) -> void* {
        return index == 0 && !g_cfg.noColoration ? new Coloration : nullptr;
    };
    c.getColorationInformation = [](void* coloration, int query, void* buffer,
                                    unsigned long size) {
        if (!coloration)
            return -5;
        switch (query) {
        case 1:
            if (size != 4)
                return -1;
            *static_cast<int32_t*>(buffer) = g_cfg.space;
            return 0;
        case 12:
            if (size < 256)
                return -1;
            // The buffer is cleared and at most size - 1 characters are copied, so the name ends
            // with a zero even if it had to be cut.
            std::memset(buffer, 0, size);
            std::strncpy(static_cast<char*>(buffer), g_cfg.schemeName.c_str(), size - 1);
            return 0;
        case 5:
            if (size != 8)
                return -1;
            *static_cast<int64_t*>(buffer) = int64_t(g_cfg.colorationProfile.size());
            return 0;
        // Gives out a pointer into g_cfg, not a copy. The receiver must not free it, and it stays
        // valid only until the configured profile changes.
        case 6:
            if (size != 8)
                return -1;
            *static_cast<void**>(buffer)
                = g_cfg.colorationProfile.empty() ? nullptr : g_cfg.colorationProfile.data();
            return 0;
        default:
            return -1;
        }
    };
    // "Nope" is refused even when it is the configured name. That is how a test gets a coloration
    // naming a scheme that the library does not know.
    c.getInkSchemeByName = [](const char* name) -> void* {
        return name && std::strcmp(name, "Nope") != 0 && g_cfg.schemeName == name ? new Scheme
                                                                                 : nullptr;
    };
    // Fills the 2372-byte scheme record: the ink count in the first two bytes and 32 position
    // bytes from offset 2340, which end exactly at the end of the record (2340 + 32 = 2372).
    c.getInkSchemeInformation = [](void* scheme, int query, void* buffer, unsigned long size) {
        if (!scheme || query != 13 || size != 2372)
            return -1;
        auto* record = static_cast<uint8_t*>(buffer);
        // The bytes outside the two fields are set to a non-zero filler, so code that reads a
        // wrong offset does not happen to find zeros.
        std::memset(record, 0xEE, size);
        std::memcpy(record, &g_cfg.schemeCount, 2);
        // The position field is set to 255 first, then overlaid with at most 32 configured bytes.
        // Positions {2, 255, 0, 255} thus leave entries 4 to 31 unset.
        std::memset(record + 2340, 255, 32);
        std::memcpy(record + 2340, g_cfg.positions.data(), std::min<size_t>(32, g_cfg.positions.size()));
        return 0;
    };
    c.createFilter = []() -> void* { return new Filter; };
    // Notes space and depth for the tests and fixes the channel count of the filter. Clones made
    // later take that count over through the copy constructor.
    c.prepareFilter = [](void* filter, void*, void*, unsigned space, unsigned short depth, int,
                         unsigned) {
        {
            std::lock_guard<std::mutex> hold(g_rec->lock);
            g_rec->prepared.emplace_back(int(space), int(depth));
        }
        static_cast<Filter*>(filter)->channels = channelsOf(int(space));
        return 0;
    };
    c.getFilterInformation = [](void* filter, int query, void* buffer, unsigned long size) {
        if (query != 2 || size != 4)
            return -1;
        *static_cast<int32_t*>(buffer) = static_cast<Filter*>(filter)->channels;
        return 0;
    };
    // A clone is a live object of its own and needs its own deleteFilter call. With failClone
    // nothing is created and null is returned.
    c.cloneFilter = [](void* filter) -> void* {
        if (g_cfg.failClone)
            return nullptr;
        ++g_rec->clones;
        return new Filter(*static_cast<Filter*>(filter));
    };
    // Checks who calls and with what, then writes channel k of each pixel as the first input
    // sample plus k. Samples are 8 or 16 bits wide on either side, chosen by sampleStep, and
    // nothing is scaled between the two widths here.
    c.doFilter = [](void* filter, qorColor_IMAGERECT* src, qorColor_IMAGERECT* dst) {
        auto* f = static_cast<Filter*>(filter);
        {
            // A clone belongs to one worker.
            std::lock_guard<std::mutex> hold(f->guard);
            // A default thread id means that nobody has used this filter yet, so the caller
            // becomes its user.
            if (f->user == std::thread::id())
                f->user = std::this_thread::get_id();
            else if (f->user != std::this_thread::get_id())
                ++g_rec->foreignClone;
        }
        // The original is meant to be copied, not run: filtering with it counts as a fault even
        // from a single thread.
        if (!f->clone)
            ++g_rec->foreignClone;
        ++g_rec->filterCalls;
        // The input descriptor has version 2 and the output version 1. Sizes must agree and pixels
        // must be packed, so two 16-bit channels need a colStep of 2 * 2 = 4.
        if (src->version != 2 || dst->version != 1 || src->width != dst->width
            || src->height != dst->height || src->data == nullptr || dst->data == nullptr
            || src->colStep != int(src->channels * src->sampleStep)
            || dst->colStep != int(dst->channels * dst->sampleStep))
            ++g_rec->badRect;
        // Comes after the checks, so the descriptors of a call that is told to fail are examined
        // too.
        if (g_cfg.doFilterResult)
            return g_cfg.doFilterResult;
        for (uint32_t y = 0; y < dst->height; ++y)
            for (uint32_t x = 0; x < dst->width; ++x) {
                auto* s = static_cast<uint8_t*>(src->data) + y * src->rowStep + x * src->colStep;
                auto* d = static_cast<uint8_t*>(dst->data) + y * dst->rowStep + x * dst->colStep;
                // Only the first sample of the pixel is used, which makes the expected output
                // independent of the input's band count.
                unsigned first = src->sampleStep == 2 ? *reinterpret_cast<uint16_t*>(s) : *s;
                for (unsigned k = 0; k < dst->channels; ++k) {
                    unsigned v = first + k;
                    // Channel 0 gets the largest 16-bit value and the others 32896, which is 128 *
                    // 257.
                    if (g_cfg.labConstant)
                        v = k == 0 ? 65535 : 32896;
                    if (dst->sampleStep == 2)
                        reinterpret_cast<uint16_t*>(d)[k] = uint16_t(v);
                    else
                        d[k] = uint8_t(v);
                }
            }
        return 0;
    };
    // Takes the address of the pointer and sets it to null after the delete. A second call on the
    // same pointer then deletes null and does nothing.
    c.deleteFilter = [](void** filter) {
        delete static_cast<Filter*>(*filter);
        *filter = nullptr;
    };
    c.deleteInkScheme = [](void** scheme) {
        delete static_cast<Scheme*>(*scheme);
        *scheme = nullptr;
    };
    c.deleteColoration = [](void** coloration) {
        delete static_cast<Coloration*>(*coloration);
        *coloration = nullptr;
    };
    c.deleteColorations = [](void** set) {
        delete static_cast<ColorSet*>(*set);
        *set = nullptr;
    };
    return c;
}

// An sRGB profile written by lcms2.
Bytes lcmsProfile()
{
    // The profile is saved twice: the first call has no buffer and yields the size, the second
    // fills a vector of that size. The profile handle is closed before the bytes are returned.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The expected checksum for a set of profile bytes, taken from the same colour management library.
// It is unsigned here, so tests convert the int stored in an image before comparing.
uint32_t checksumOf(const Bytes& bytes)
{
    qorCMMProfile profile = qorCMM_LoadProfileFromBuffer(bytes.data(), long(bytes.size()));
    uint32_t sum = qorCMM_ChecksumProfile(profile);
    qorCMM_CloseProfile(&profile);
    return sum;
}

// ---- Images ---------------------------------------------------------------------------------

// Sample b of pixel (x, y): x * 7 + y * 13 + b * 29, cut to the format.
template <class T>
ImagePtr pattern(int width, int height, int bands, VipsBandFormat format, VipsInterpretation type)
{
    // The size is multiplied as size_t, so large test images do not overflow an int. Samples are
    // stored band by band within a pixel. The sum wraps for 8-bit types: (15, 11) band 2 gives 105
    // + 143 + 58 = 306, stored as 50, while a float image keeps 306.
    std::vector<T> samples(size_t(width) * height * bands);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < bands; ++b)
                samples[(size_t(y) * width + x) * bands + b] = T(x * 7 + y * 13 + b * 29);
    return memoryImage<T>(samples, width, height, bands, format, type);
}

// The usual 8-bit input. Tests change the band count and interpretation to reach other colour
// modes without touching the sample formula.
ImagePtr rgb8(int width = 16, int height = 12, int bands = 3,
              VipsInterpretation type = VIPS_INTERPRETATION_RGB)
{
    return pattern<uint8_t>(width, height, bands, VIPS_FORMAT_UCHAR, type);
}

// Expected sample of an rgb8 image, the same formula and the same wrap as in pattern. For example
// pat(5, 3, 0) is 35 + 39 = 74.
uint8_t pat(int x, int y, int b)
{
    return uint8_t(x * 7 + y * 13 + b * 29);
}

// The output evaluated on `threads` workers; empty when the evaluation fails.
template <class T = uint8_t>
std::vector<T> evaluate(VipsImage* image, int threads = 1)
{
    // The worker count is a setting of the whole libvips process, so the earlier value is put back
    // after the pixels are read. For the same reason this helper is not meant for several threads
    // at once.
    int previous = vips_concurrency_get();
    vips_concurrency_set(threads);
    std::vector<T> samples = samplesOf<T>(image);
    vips_concurrency_set(previous);
    return samples;
}

// Peak memory of the process, in kilobytes on Linux. The peak never falls, so the difference
// between two readings shows growth beyond everything reached before the first.
long maxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Swaps both back-ends for the fakes around each test and checks on the way out that objects,
// descriptors and filters were treated properly. A test can therefore fail in TearDown although
// its own body passed.
class ColorOpsProbe : public LayerTest
{
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        // Kept so that TearDown can restore the real tables, even after a test has cleared single
        // entries or a whole table.
        _saved = qor_layer_services();
        qor_layer_services().layoutFilters = fakeLayer();
        qor_layer_services().colorLibrary = fakeColour();
        g_cfg = Config();
        // The record must exist before any operation runs, since the fakes write to it without a
        // null check.
        g_rec = new Record;
        g_live = 0;
        // Cached crops would keep outputs open past the fakes.
        vips_cache_set_max(0);
    }
    void TearDown() override
    {
        vips_cache_set_max(10000);
        // Runs after the locals of the test body are gone, so images have already closed and
        // released what they held. A count other than 0 means a missing or a doubled release.
        EXPECT_EQ(g_live.load(), 0) << "fake objects not given back";
        EXPECT_EQ(g_rec->badBand.load(), 0) << "unsound band descriptors";
        EXPECT_EQ(g_rec->badRect.load(), 0) << "mismatched rectangles";
        EXPECT_EQ(g_rec->foreignClone.load(), 0) << "filter shared between workers";
        // Deleted only after its counters have been checked above.
        delete g_rec;
        g_rec = nullptr;
        qor_layer_services() = _saved;
        LayerTest::TearDown();
    }

private:
    QorLayerServices _saved;
};

// Runs the sampler with one fixed coloration file and coloration index 0, returning the
// operation's own result so tests can compare exact codes.
int sampler(VipsImage* in, VipsImage* out, int special = 0)
{
    return qor_colorsampler(in, out, special, 0, "design.xcl", nullptr, nullptr, nullptr);
}

// Builds a sheet with fixed files. The default of 254 dots per inch is 10 pixels per millimetre,
// as 254 / 25.4 = 10.
int layout(VipsImage* in, VipsImage* out, double resolution = 254.0)
{
    return qor_colorlayout(in, out, 0, resolution, 1.0, 0, 0, 0, 0, "sys", "src", 0, "c.xcl",
                           nullptr, "l.lyt", nullptr, nullptr);
}

// Counterpart of layout for mask sheets, with the same files and a fixed 254 dots per inch.
int mask(VipsImage* in, VipsImage* out)
{
    return qor_masklayout(in, out, 254.0, 1.0, 0, 0, 0, 0, "sys", "src", 0, "c.xcl", nullptr,
                          "l.lyt");
}

} // namespace

// ---- Channel map ----------------------------------------------------------------------------

TEST_F(ColorOpsProbe, ChannelMapBuiltOrCopied)
{
    // A map with recognisable values in both groups and in its last reserved byte. Copied bytes
    // can then be told from a map built from the interpretation.
    TChannelMap full{};
    full.mode = 0x7FFF;                 // garbage mode, replaced by the interpretation's
    full.groups[0] = 0x123;
    full.groups[5] = 0xABCDEF;
    full.reserved1[63] = 0x5A;
    // An item longer than the map: the struct in front, then filler that must not show up in the
    // result.
    Bytes long200(200, 0x77);
    std::memcpy(long200.data(), &full, sizeof full);
    // Too short to be a map. The expected result is the interpretation's mode with empty groups,
    // not a partly copied map.
    const Bytes shortItem = {0x09, 0x00, 0xFF};

    struct Case
    {
        const char* what;
        VipsInterpretation type;
        int bands;
        const Bytes* item;
        int mode;
        // Expected masks, one bit for each band: group 0 holds the colour bands and group 5 the
        // spot bands.
        uint64_t colour;
        uint64_t spot;
    };
    const Bytes fullBytes(reinterpret_cast<uint8_t*>(&full), reinterpret_cast<uint8_t*>(&full) + 128);
    // Bands beyond the colours of the mode become spot bands: Lab with 5 bands gives colours 7
    // (three bits) and spots 3 (two bits). RGB with 2 bands still reports all three colour bits.
    // Spot masks stop at 32 bits, so 40 bands give the same mask as 32.
    const Case cases[] = {
        {"RGB 3", VIPS_INTERPRETATION_RGB, 3, nullptr, 3, 7, 0},
        {"multiband 5", VIPS_INTERPRETATION_MULTIBAND, 5, nullptr, 7, 0, 0x1F},
        {"multiband 1", VIPS_INTERPRETATION_MULTIBAND, 1, nullptr, 7, 0, 1},
        {"grey 2", VIPS_INTERPRETATION_B_W, 2, nullptr, 1, 1, 1},
        {"CMYK 4", VIPS_INTERPRETATION_CMYK, 4, nullptr, 4, 15, 0},
        {"Lab 5", VIPS_INTERPRETATION_LAB, 5, nullptr, 9, 7, 3},
        {"RGB 2 (fewer than its colours)", VIPS_INTERPRETATION_RGB, 2, nullptr, 3, 7, 0},
        {"multiband 32", VIPS_INTERPRETATION_MULTIBAND, 32, nullptr, 7, 0, 0xFFFFFFFFull},
        {"multiband 40", VIPS_INTERPRETATION_MULTIBAND, 40, nullptr, 7, 0, 0xFFFFFFFFull},
        // No colour mode: mode 0, every band a spot band.
        {"sRGB 3", VIPS_INTERPRETATION_sRGB, 3, nullptr, 0, 0, 7},
        {"grey16 2", VIPS_INTERPRETATION_GREY16, 2, nullptr, 0, 0, 3},
        {"200-byte item", VIPS_INTERPRETATION_MULTIBAND, 3, &long200, 7, 0x123, 0xABCDEF},
        {"128-byte item, CMYK", VIPS_INTERPRETATION_CMYK, 4, &fullBytes, 4, 0x123, 0xABCDEF},
        {"3-byte item", VIPS_INTERPRETATION_RGB, 3, &shortItem, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr in = rgb8(2, 2, c.bands, c.type);
        if (c.item)
            vips_image_set_blob_copy(in.get(), kMap, c.item->data(), c.item->size());
        TChannelMap map = qor_channel_map(in.get());
        // The mode comes from the interpretation in each case, even where an item supplied the
        // groups.
        EXPECT_EQ(map.mode, c.mode);
        EXPECT_EQ(map.groups[0], c.colour);
        EXPECT_EQ(map.groups[5], c.spot);
        EXPECT_EQ(map.groups[1], 0u);
        if (c.item == &long200) {
            // Only the first 128 bytes: the tail of the item is not read.
            EXPECT_EQ(map.reserved1[63], 0x5A);
        }
    }
}

TEST_F(ColorOpsProbe, ChannelMapItemOfAnotherTypeIsNoMap)
{
    // An item of the right name but not a blob must not be read as bytes.
    ImagePtr in = rgb8(2, 2, 4, VIPS_INTERPRETATION_CMYK);
    // The map must fall back to the one built for CMYK, so mode 4 is expected.
    vips_image_set_string(in.get(), kMap, "not a channel map at all, just text");
    TChannelMap map = qor_channel_map(in.get());
    EXPECT_EQ(map.mode, 4);
    // The libvips error buffer gathers text until it is cleared. Emptying it keeps messages of
    // this step out of later checks.
    vips_error_clear();

    ImagePtr in2 = rgb8(2, 2, 3, VIPS_INTERPRETATION_MULTIBAND);
    vips_image_set_int(in2.get(), kMap, 12345);
    map = qor_channel_map(in2.get());
    EXPECT_EQ(map.mode, 7);
    vips_error_clear();
}

TEST_F(ColorOpsProbe, SamplerHandsTheChannelMapOfTheInput)
{
    ImagePtr in = rgb8(8, 8, 5, VIPS_INTERPRETATION_MULTIBAND);
    // The mode sits at byte 0 and colour group 0 starts at byte 8, so these single bytes set the
    // low byte of each field.
    Bytes big(200, 0);
    big[0] = 1;                         // mode replaced by 7
    big[8] = 0x0F;                      // colour group copied
    big[150] = 0xEE;                    // beyond 128: never read
    vips_image_set_blob_copy(in.get(), kMap, big.data(), big.size());
    ImagePtr out = partial();
    ASSERT_EQ(sampler(in.get(), out.get()), 0) << takeError();
    EXPECT_EQ(g_rec->samplerMode, 7);
    EXPECT_EQ(g_rec->samplerMap.mode, 7);
    EXPECT_EQ(g_rec->samplerMap.groups[0], 0x0Fu);
    // Byte 150 lies past the 128-byte map, so its 0xEE must not appear in the reserved bytes, and
    // the zeros of the item must have arrived as they were.
    for (uint8_t b : g_rec->samplerMap.reserved1)
        EXPECT_EQ(b, 0);
}

// ---- Colour sampler ----------------------------------------------------------------------------

TEST_F(ColorOpsProbe, SamplerInputsAndKinds)
{
    struct Case
    {
        const char* what;
        // A function without captures, so the table stays constant and an image exists only while
        // its own case runs.
        ImagePtr (*make)();
        int kind;
        int result;
        int bands;
        VipsInterpretation type;
    };
    // Varies the reported kind first, then the input. Refused are 16-bit and float samples and
    // sRGB, which has no colour mode; multiband and grey inputs of 1, 2 and 32 bands are accepted.
    // The output's bands and type follow the kind and not the input.
    const Case cases[] = {
        {"kind 3", [] { return rgb8(8, 8); }, 3, 0, 3, VIPS_INTERPRETATION_RGB},
        {"kind 4", [] { return rgb8(8, 8); }, 4, 0, 4, VIPS_INTERPRETATION_CMYK},
        {"kind 9", [] { return rgb8(8, 8); }, 9, 0, 3, VIPS_INTERPRETATION_LAB},
        {"kind -1", [] { return rgb8(8, 8); }, -1, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"16-bit", [] { return pattern<uint16_t>(8, 8, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB); },
         3, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"float", [] { return pattern<float>(8, 8, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_RGB); },
         3, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"sRGB 22", [] { return rgb8(8, 8, 3, VIPS_INTERPRETATION_sRGB); }, 3, -1, 0,
         VIPS_INTERPRETATION_ERROR},
        {"one-band multiband", [] { return rgb8(8, 8, 1, VIPS_INTERPRETATION_MULTIBAND); }, 3, 0, 3,
         VIPS_INTERPRETATION_RGB},
        {"two-band grey", [] { return rgb8(8, 8, 2, VIPS_INTERPRETATION_B_W); }, 4, 0, 4,
         VIPS_INTERPRETATION_CMYK},
        {"32-band multiband", [] { return rgb8(8, 8, 32, VIPS_INTERPRETATION_MULTIBAND); }, 9, 0, 3,
         VIPS_INTERPRETATION_LAB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cfg.samplerKind = c.kind;
        ImagePtr in = c.make();
        ImagePtr out = partial();
        ASSERT_EQ(sampler(in.get(), out.get()), c.result);
        // Holds for refused cases too: they return -1 without leaving a message.
        EXPECT_EQ(takeError(), "");
        if (c.result != 0)
            continue;
        EXPECT_EQ(out->Bands, c.bands);
        EXPECT_EQ(out->Type, c.type);
        EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
        EXPECT_EQ(out->Xsize, in->Xsize);
        std::vector<uint8_t> pixels = evaluate(out.get());
        ASSERT_EQ(pixels.size(), size_t(8 * 8 * c.bands)) << takeError();
        // Channel k = first input sample + k; the Lab step inverts channel 0.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                for (int k = 0; k < c.bands; ++k) {
                    // Follows the fakes step by step. Pixel (0, 0) starts from 0, so kinds 3 and 4
                    // give 0, 1, 2 and so on, and kind 9 gives 255, 1, 2 after channel 0 is
                    // inverted.
                    uint8_t v = uint8_t(pat(x, y, 0) + k);
                    if (c.kind == 9 && k == 0)
                        v = uint8_t(255 - v);
                    ASSERT_EQ(pixels[(y * 8 + x) * c.bands + k], v) << x << "," << y << "," << k;
                }
    }
}

TEST_F(ColorOpsProbe, SamplerWithMoreThan32BandsKeepsDescriptorsInBounds)
{
    // The band descriptor maps at most 32 channels.
    ImagePtr in = rgb8(4, 4, 40, VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr out = partial();
    // Refusing the image or filtering it with a shortened descriptor are both accepted; naming a
    // channel beyond 31 is not.
    int result = sampler(in.get(), out.get());
    if (result == 0)
        evaluate(out.get());
    vips_error_clear();
    // TearDown fails when a descriptor named a channel beyond 31.
    EXPECT_LE(g_widest.load(), 31);
}

TEST_F(ColorOpsProbe, SpecialColourWithMoreThan32BandsIsRefused)
{
    // Either source wider than a band descriptor is refused before any row is filtered.
    struct Case
    {
        const char* what;
        int inputBands;
        int secondBands;
    };
    // Each case makes one source too wide and leaves the other at 3 bands, so the input and the
    // second source are checked separately.
    const Case cases[] = {
        {"33-band input", 33, 3},
        {"40-band second source", 3, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr in = rgb8(8, 8, c.inputBands, VIPS_INTERPRETATION_MULTIBAND);
        ImagePtr second = rgb8(8, 8, c.secondBands, VIPS_INTERPRETATION_MULTIBAND);
        {
            // The inner block closes both outputs and destroys the local Special before g_live is
            // compared with 0 below.
            ImagePtr out = partial();
            EXPECT_EQ(qor_colorspecial(in.get(), second.get(), nullptr, out.get(), 0, "c.xcl",
                                       nullptr, 0, nullptr, nullptr),
                      -1);
            // The caller's own object counts in g_live as well. It is declared before outEx, so it
            // outlives the image that was given its address.
            Special own;
            ImagePtr outEx = partial();
            EXPECT_EQ(qor_colorspecialex(in.get(), second.get(), nullptr, outEx.get(), &own,
                                         nullptr, nullptr),
                      -1);
            vips_error_clear();
        }
        EXPECT_EQ(g_rec->filterCalls.load(), 0);
        EXPECT_EQ(g_live.load(), 0);
    }
}

TEST_F(ColorOpsProbe, SamplerProfileChecksum)
{
    const Bytes profile = lcmsProfile();
    // With a block: the checksum of the profile; the block (malloc) freed (LSan).
    g_cfg.profile = profile;
    ImagePtr in = rgb8();
    // A starting value that differs from the profile's checksum, which tells replaced, kept and
    // removed apart in the three steps below.
    vips_image_set_int(in.get(), kChecksum, 42);
    ImagePtr out = partial();
    ASSERT_EQ(sampler(in.get(), out.get()), 0) << takeError();
    int sum = 0;
    ASSERT_EQ(vips_image_get_int(out.get(), kChecksum, &sum), 0);
    EXPECT_EQ(uint32_t(sum), checksumOf(profile));

    // Garbage bytes: left as the input had it.
    g_cfg.profile = Bytes(300, 0xAB);
    // The input still carries 42, so this output shows that bytes which are no profile leave the
    // inherited checksum alone.
    ImagePtr out2 = partial();
    ASSERT_EQ(sampler(in.get(), out2.get()), 0) << takeError();
    ASSERT_EQ(vips_image_get_int(out2.get(), kChecksum, &sum), 0);
    EXPECT_EQ(sum, 42);

    // No block: the item goes.
    g_cfg.profile.clear();
    // Without a profile the inherited 42 would describe the wrong colours, so the item must be
    // gone from the output.
    ImagePtr out3 = partial();
    ASSERT_EQ(sampler(in.get(), out3.get()), 0) << takeError();
    EXPECT_EQ(vips_image_get_typeof(out3.get(), kChecksum), 0u);
    vips_error_clear();
}

TEST_F(ColorOpsProbe, SamplerBuildFailuresGiveEverythingBack)
{
    struct Case
    {
        const char* what;
        void (*set)();
        int result;
    };
    // One setting for each point at which the build can stop. A failing parameter call passes its
    // own code on, here -108, while the other failures give -1.
    const Case cases[] = {
        {"load fails", [] { g_cfg.loadResult = -43; }, -1},
        {"no coloration 0", [] { g_cfg.noColoration = true; }, -1},
        {"no sampler", [] { g_cfg.noSampler = true; }, -1},
        {"parameters fail", [] { g_cfg.samplerParams = -108; }, -108},
        {"kind -1 with a profile block", [] { g_cfg.samplerKind = -1; }, -1},
        {"parameters fail with a profile block", [] { g_cfg.samplerParams = -108; }, -108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the defaults, as settings would otherwise pile up. c.set() has to
        // come after this line and the next, or its changes would be overwritten.
        g_cfg = Config();
        g_cfg.profile = lcmsProfile();      // handed out even where the call fails (LSan)
        c.set();
        {
            ImagePtr in = rgb8();
            ImagePtr out = partial();
            EXPECT_EQ(sampler(in.get(), out.get()), c.result);
            vips_error_clear();
        }
        // Checked outside the block, once the images are closed, so that each case answers for its
        // own leaks instead of leaving them to TearDown.
        EXPECT_EQ(g_live.load(), 0);
    }
}

TEST_F(ColorOpsProbe, SamplerFilterFailingMidwayFailsTheEvaluation)
{
    // The image is large enough to need more than three filter calls, so some regions succeed
    // before the third call fails.
    g_cfg.failFilterAt = 3;
    {
        ImagePtr in = rgb8(300, 300);
        ImagePtr out = partial();
        // Building succeeds because no pixel is filtered yet; the failure shows at evaluation as
        // an empty result.
        ASSERT_EQ(sampler(in.get(), out.get()), 0) << takeError();
        EXPECT_TRUE(evaluate(out.get(), 4).empty());
        vips_error_clear();
    }
    // The output is closed at the end of the block, and that must finish the sampler exactly once
    // even after a failed evaluation.
    EXPECT_EQ(g_rec->samplerFinished.load(), 1);
}

TEST_F(ColorOpsProbe, SamplerExFailingFilterReportsItsValueWithoutTheLabStep)
{
    g_cfg.failFilterAt = 1;
    // Belongs to the caller. The operation must neither delete it nor prepare it; it is deleted
    // below once the images using it are closed.
    Sampler* own = new Sampler;
    {
        ImagePtr in = rgb8();
        ImagePtr out = partial();
        ASSERT_EQ(qor_colorsamplerex(in.get(), out.get(), own, nullptr, 0, 9, nullptr, nullptr), 0)
            << takeError();
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_LAB);
        EXPECT_TRUE(evaluate(out.get()).empty());
        std::string error = takeError();
        EXPECT_NE(error.find("qor_colorsamplerex: filter result error"), std::string::npos)
            << error;
        // Kind 9 would normally be followed by the Lab step, which must not run on a region whose
        // filtering failed.
        EXPECT_EQ(g_rec->convertCalls.load(), 0);
        EXPECT_EQ(g_rec->samplerPrepare.load(), 0);
    }
    delete own;
}

TEST_F(ColorOpsProbe, NullArgumentsAndMissingEntries)
{
    ImagePtr in = rgb8();
    {
        // Each refused call gets an output of its own, so nothing left in one header can influence
        // the next call.
        ImagePtr out = partial();
        EXPECT_EQ(qor_colorsamplerex(in.get(), out.get(), nullptr, nullptr, 0, 3, nullptr, nullptr), -1);
        vips_error_clear();
        ImagePtr out2 = partial();
        EXPECT_EQ(qor_colorlayoutex(in.get(), out2.get(), nullptr, nullptr, 0, 3, 10, 10, 72.0,
                                    nullptr, nullptr),
                  -1);
        vips_error_clear();
        ImagePtr out3 = partial();
        EXPECT_EQ(qor_coloration(in.get(), out3.get(), nullptr, 0, 0, 8, 0), -1);
        vips_error_clear();
        ImagePtr out4 = partial();
        EXPECT_EQ(qor_colorationex(in.get(), out4.get(), nullptr, nullptr, nullptr, nullptr, 0, 1,
                                   8, 0),
                  -1);
        vips_error_clear();
    }

    // The Lab step missing: refused at build, never called through null at evaluation.
    qor_layer_services().layoutFilters.doConvertRGB2LabColorSampler = nullptr;
    g_cfg.samplerKind = 9;
    ImagePtr out = partial();
    int result = sampler(in.get(), out.get());
    std::string error = takeError();
    // A refusal at build or an evaluation that fails are both allowed, so the message is collected
    // from either place before it is searched.
    if (result == 0) {
        EXPECT_TRUE(evaluate(out.get()).empty());
        error += takeError();
    }
    EXPECT_NE(error.find("not built in"), std::string::npos) << error;

    // The colour library missing.
    qor_layer_services().colorLibrary = QorColorLibraryCalls();
    ImagePtr out5 = partial();
    EXPECT_EQ(qor_coloration(in.get(), out5.get(), "x.xcm", 0, 0, 8, 0), -1);
    error = takeError();
    EXPECT_NE(error.find("not available"), std::string::npos) << error;
}

TEST_F(ColorOpsProbe, NullImagesFailCleanly)
{
    ImagePtr in = rgb8();
    ImagePtr out = partial();
    EXPECT_EQ(qor_coloration(nullptr, out.get(), "/data/design.xcm", 0, 0, 8, 0), -1);
    EXPECT_EQ(qor_colorspecial(nullptr, in.get(), nullptr, out.get(), 0, "c.xcl", nullptr, 0,
                               nullptr, nullptr),
              -1);
    EXPECT_EQ(sampler(in.get(), nullptr), -1);
    EXPECT_EQ(sampler(nullptr, out.get()), -1);
    // A local object, destroyed with the test body and so before TearDown compares g_live with 0.
    Sampler own;
    EXPECT_EQ(qor_colorsamplerex(nullptr, out.get(), &own, nullptr, 0, 3, nullptr, nullptr), -1);
    EXPECT_EQ(qor_colorsamplerex(in.get(), nullptr, &own, nullptr, 0, 3, nullptr, nullptr), -1);
    EXPECT_EQ(layout(in.get(), nullptr), -1);
    EXPECT_EQ(mask(in.get(), nullptr), -1);
    LayoutFilter filter;
    EXPECT_EQ(qor_colorlayoutex(in.get(), nullptr, &filter, nullptr, 0, 3, 10, 10, 72.0, nullptr,
                                nullptr),
              -1);
    vips_error_clear();
}

// ---- Special colour -----------------------------------------------------------------------------

TEST_F(ColorOpsProbe, SpecialColourRefusals)
{
    ImagePtr second = rgb8(16, 12, 3);
    ImagePtr coded = rgb8(16, 12, 3);
    // Set directly in the header. The samples stay ordinary 8-bit values, as the call has to be
    // refused before any is read.
    coded->Coding = VIPS_CODING_RAD;
    ImagePtr deep = pattern<float>(16, 12, 3, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_RGB);
    // The depth field is set by hand to the width of a float sample, 32 bits.
    deep->Bbits = 32;
    ImagePtr plain = rgb8(16, 12, 3);
    struct Case
    {
        const char* what;
        VipsImage* in;
        const char* coloname;
        int index;
        const char* message;
    };
    // Each row breaks one argument and leaves the others valid, so the message shows which check
    // answered.
    const Case cases[] = {
        {"null coloname", plain.get(), nullptr, 0, "qor_colorspecial: Invalid colorations file"},
        {"index -1", plain.get(), "c.xcl", -1, "qor_colorspecial: Invalid colorations index"},
        {"RAD coding", coded.get(), "c.xcl", 0, "qor_colorspecial: unknown coding type"},
        {"32 bits", deep.get(), "c.xcl", 0, "qor_colorspecial: depth not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr out = partial();
        EXPECT_EQ(qor_colorspecial(c.in, second.get(), nullptr, out.get(), c.index, c.coloname,
                                   nullptr, 0, nullptr, nullptr),
                  -1);
        EXPECT_NE(takeError().find(c.message), std::string::npos);
    }

    // 16 bits pass the depth check, then fail with the composition's reason.
    ImagePtr sixteen = pattern<uint16_t>(16, 12, 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB);
    ImagePtr out = partial();
    EXPECT_EQ(qor_colorspecial(sixteen.get(), second.get(), nullptr, out.get(), 0, "c.xcl",
                               nullptr, 0, nullptr, nullptr),
              -1);
    // Compares the whole text, so a second message added by a later check would fail the test too.
    EXPECT_EQ(takeError(), "qor_colorspecial: only 8-bit images are composed\n");

    // The variant without a second source fails, as kept.
    ImagePtr out2 = partial();
    EXPECT_EQ(qor_colorspecial(plain.get(), nullptr, nullptr, out2.get(), 0, "c.xcl", nullptr, 0,
                               nullptr, nullptr),
              -1);
    vips_error_clear();

    // The caller's composition missing.
    ImagePtr out3 = partial();
    EXPECT_EQ(qor_colorspecialex(plain.get(), second.get(), nullptr, out3.get(), nullptr, nullptr,
                                 nullptr),
              -1);
    EXPECT_NE(takeError().find("qor_colorspecialex: Invalid color special module instance"),
              std::string::npos);
    ImagePtr out4 = partial();
    // Stays the caller's after the refused call, so the test deletes it itself.
    Special* own = new Special;
    EXPECT_EQ(qor_colorspecialex(coded.get(), second.get(), nullptr, out4.get(), own, nullptr,
                                 nullptr),
              -1);
    EXPECT_NE(takeError().find("qor_colorspecialex: unknown coding type"), std::string::npos);
    delete own;
}

TEST_F(ColorOpsProbe, SpecialColourComposesRowsPreparedOnceWithEightWorkers)
{
    g_cfg.sleepMicros = 2000;
    const int w = 200, h = 300;
    ImagePtr in = rgb8(w, h, 3);
    // Five bands in CMYK: four colours and one spot band. Its first band has the same values as
    // the input's first band, as both come from the same pattern.
    ImagePtr second = rgb8(w, h, 5, VIPS_INTERPRETATION_CMYK);
    {
        ImagePtr out = partial();
        ASSERT_EQ(qor_colorspecial(in.get(), second.get(), nullptr, out.get(), 0, "c.xcl", nullptr,
                                   1, nullptr, nullptr),
                  0)
            << takeError();
        // Channel map of the second source: CMYK plus one spot band.
        EXPECT_EQ(g_rec->specialMode, 4);
        EXPECT_EQ(g_rec->specialMap.groups[0], 15u);
        EXPECT_EQ(g_rec->specialMap.groups[5], 1u);
        EXPECT_EQ(g_rec->specialBackground, 1);
        // The pause is switched off before the pixels are read, or the calls for two passes over
        // 300 rows would each be slowed down.
        g_cfg.sleepMicros = 0;
        std::vector<uint8_t> first = evaluate(out.get(), 8);
        // Evaluated a second time with the same image: the result must be equal and the
        // preparation must not run again.
        std::vector<uint8_t> again = evaluate(out.get(), 8);
        ASSERT_EQ(first.size(), size_t(w * h * 3)) << takeError();
        EXPECT_EQ(first, again);
        // Checks a grid of every seventh row and fifth column. At (5, 7) channel 1 the sum is 155
        // + 126 = 281, which wraps to 25.
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 5)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(first[(y * w + x) * 3 + c], uint8_t(pat(x, y, c) + pat(x, y, 0)));
        EXPECT_EQ(g_rec->specialPrepare.load(), 1);
        // Each call covers one row, so complete passes add up to a multiple of the height, for
        // example 600 calls for two passes that take full rows.
        EXPECT_EQ(g_rec->rows.load() % h, 0);
    }
    // Finished once, when the output closes at the end of the block, not once for each evaluation
    // or worker.
    EXPECT_EQ(g_rec->specialFinished.load(), 1);
}

TEST_F(ColorOpsProbe, SpecialColourSecondSourceSmallerThanTheInput)
{
    ImagePtr in = rgb8(64, 64, 3);
    ImagePtr second = rgb8(20, 20, 3);
    ImagePtr out = partial();
    // Either refusal or a failing evaluation will do. Pixels returned without an error would mean
    // that rows were read outside the 20 x 20 source.
    int result = qor_colorspecial(in.get(), second.get(), nullptr, out.get(), 0, "c.xcl", nullptr,
                                  0, nullptr, nullptr);
    if (result == 0) {
        EXPECT_TRUE(evaluate(out.get()).empty());
    }
    vips_error_clear();
}

TEST_F(ColorOpsProbe, SpecialColourByNameVariantThreeOpensItsFile)
{
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // string constant.
    char folder[] = "/tmp/probe45-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/second.v";
    {
        // Two-band grey: one colour band and one spot band, which the map checks below rely on.
        // The block closes the image before the file is opened again by name.
        ImagePtr file = rgb8(16, 12, 2, VIPS_INTERPRETATION_B_W);
        ASSERT_EQ(vips_image_write_to_file(file.get(), path.c_str(), nullptr), 0) << takeError();
    }
    ImagePtr in = rgb8(16, 12, 3);
    {
        QorVImage out;
        // Calls the operation through its registered name. The slots follow the order of its
        // arguments: pointers are stored in the slot itself, and int arguments are written through
        // the address the slot holds.
        QorVargv vargv("qor_colorspecial3");
        vargv.data(0) = in.get();
        // The slot takes a non-const pointer, so the const has to be cast away to pass the path.
        vargv.data(1) = const_cast<char*>(path.c_str());
        vargv.data(2) = out.image();
        *static_cast<int*>(vargv.data(3)) = 0;
        vargv.data(4) = const_cast<char*>("c.xcl");
        vargv.data(5) = nullptr;
        *static_cast<int*>(vargv.data(6)) = 0;
        vargv.data(7) = nullptr;
        vargv.data(8) = nullptr;
        ASSERT_NO_THROW(vargv.call()) << takeError();
        // Mode and map come from the file's image, which proves that the second source was really
        // opened and examined.
        EXPECT_EQ(g_rec->specialMode, 1);
        EXPECT_EQ(g_rec->specialMap.groups[0], 1u);
        EXPECT_EQ(g_rec->specialMap.groups[5], 1u);
        std::vector<uint8_t> pixels = samplesOf<uint8_t>(out.image());
        ASSERT_EQ(pixels.size(), size_t(16 * 12 * 3)) << takeError();
        // Pixel (4, 5) channel 1: 122 from the input plus 93 from the file's first band gives 215.
        EXPECT_EQ(pixels[(5 * 16 + 4) * 3 + 1], uint8_t(pat(4, 5, 1) + pat(4, 5, 0)));
    }
    // A missing file fails.
    QorVImage out;
    QorVargv missing("qor_colorspecial3");
    missing.data(0) = in.get();
    const std::string none = std::string(folder) + "/none.v";
    missing.data(1) = const_cast<char*>(none.c_str());
    missing.data(2) = out.image();
    missing.data(4) = const_cast<char*>("c.xcl");
    // The call reports failure as an exception here, where the C functions return -1.
    EXPECT_THROW(missing.call(), vips::VError);
    vips_error_clear();
    // The file has to go first, since rmdir removes empty folders only.
    std::remove(path.c_str());
    rmdir(folder);
}

TEST_F(ColorOpsProbe, SpecialColourFailures)
{
    ImagePtr in = rgb8(32, 32);
    ImagePtr second = rgb8(32, 32);

    // LabQ passes the coding check, then fails for its interpretation.
    ImagePtr labq = rgb8(32, 32, 4, VIPS_INTERPRETATION_LABQ);
    labq->Coding = VIPS_CODING_LABQ;
    {
        ImagePtr out = partial();
        EXPECT_EQ(qor_colorspecial(labq.get(), second.get(), nullptr, out.get(), 0, "c.xcl",
                                   nullptr, 0, nullptr, nullptr),
                  -1);
        EXPECT_EQ(takeError(), "qor_colorspecial: interpretation without a colour mode\n");
    }

    // Set-up results returned unchanged; nothing left behind.
    for (int code : {-108, 3}) {
        g_cfg.specialParams = code;
        ImagePtr out = partial();
        EXPECT_EQ(qor_colorspecial(in.get(), second.get(), nullptr, out.get(), 0, "c.xcl",
                                   nullptr, 0, nullptr, nullptr),
                  code);
        vips_error_clear();
    }
    g_cfg.specialParams = 0;
    EXPECT_EQ(g_live.load(), 0);

    // A failing preparation fails the evaluation.
    g_cfg.specialPrepare = 4;
    {
        ImagePtr out = partial();
        // Building succeeds because the preparation first runs when pixels are asked for.
        ASSERT_EQ(qor_colorspecial(in.get(), second.get(), nullptr, out.get(), 0, "c.xcl",
                                   nullptr, 0, nullptr, nullptr),
                  0);
        EXPECT_TRUE(evaluate(out.get(), 4).empty());
        vips_error_clear();
    }
    g_cfg.specialPrepare = 0;
    EXPECT_EQ(g_live.load(), 0);

    // The caller's composition failing midway: its value and "filter result error".
    g_cfg.failFilterAt = 5;
    Special* own = new Special;
    {
        ImagePtr out = partial();
        ASSERT_EQ(qor_colorspecialex(in.get(), second.get(), nullptr, out.get(), own, nullptr,
                                     nullptr),
                  0)
            << takeError();
        EXPECT_TRUE(evaluate(out.get(), 2).empty());
        EXPECT_NE(takeError().find("qor_colorspecialex: filter result error"), std::string::npos);
        ImagePtr missing = partial();
        EXPECT_EQ(qor_colorspecialex(in.get(), nullptr, "/no/such/file.v", missing.get(), own,
                                     nullptr, nullptr),
                  -1);
        vips_error_clear();
    }
    delete own;
    // The one preparation is the failing one from above. The other workers did not repeat it, and
    // the caller's own composition was never prepared.
    EXPECT_EQ(g_rec->specialPrepare.load(), 1);
}

TEST_F(ColorOpsProbe, ChannelNamesOverHostileSections)
{
    const char* names[] = {"a", "b", "c", "d"};
    const std::vector<Bytes> sections = {
        {'8', 'B'},
        {'8', 'B', 'I', 'M', 0x03, 0xEE, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'},
        {'8', 'B', 'I', 'M', 0x04, 0x0C, 0xFF, 'x', 'y'},
        Bytes(200, 0xA5),
    };
    for (const Bytes& section : sections) {
        // The section lengths differ from case to case, so the size is enough to name the failing
        // one.
        SCOPED_TRACE(section.size());
        ImagePtr in = rgb8(2, 2, 4, VIPS_INTERPRETATION_MULTIBAND);
        vips_image_set_blob_copy(in.get(), "photoshop-resources-data", section.data(),
                                 section.size());
        ImagePtr out = partial();
        int result = qor_channelnames(in.get(), out.get(), names, 4, nullptr, 0);
        // Damaged sections may be accepted or refused. What is tested is that the call returns one
        // of its two results and does not crash on them.
        EXPECT_TRUE(result == 0 || result == -1);
        vips_error_clear();
    }
}

// ---- Layout ---------------------------------------------------------------------------------

TEST_F(ColorOpsProbe, LayoutSheetHeaders)
{
    struct Case
    {
        const char* what;
        bool maskSheet;
        int kind, width, height, bands;
        int result;
        int outBands;
        VipsInterpretation type;
    };
    // Colour sheets take bands and type from the kind, so kind 5 is refused. Masks take their
    // bands from the back-end and are multiband even for kind 9, yet a kind of -1 still refuses
    // them.
    const Case cases[] = {
        {"RGB", false, 3, 40, 30, 0, 0, 3, VIPS_INTERPRETATION_RGB},
        {"CMYK", false, 4, 40, 30, 0, 0, 4, VIPS_INTERPRETATION_CMYK},
        {"Lab", false, 9, 40, 30, 0, 0, 3, VIPS_INTERPRETATION_LAB},
        {"kind -1", false, -1, 40, 30, 0, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"kind 5", false, 5, 40, 30, 0, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"width 0", false, 3, 0, 30, 0, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"height -7", false, 3, 40, -7, 0, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"mask 5 bands", true, 3, 40, 30, 5, 0, 5, VIPS_INTERPRETATION_MULTIBAND},
        {"mask 1 band", true, 9, 40, 30, 1, 0, 1, VIPS_INTERPRETATION_MULTIBAND},
        {"mask width -2", true, 3, -2, 30, 2, -1, 0, VIPS_INTERPRETATION_ERROR},
        {"mask kind -1", true, -1, 40, 30, 2, -1, 0, VIPS_INTERPRETATION_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cfg = Config();
        g_cfg.profile = lcmsProfile();
        g_cfg.layoutKind = c.kind;
        g_cfg.layoutWidth = c.width;
        g_cfg.layoutHeight = c.height;
        g_cfg.layoutBands = c.bands;
        {
            ImagePtr in = rgb8(4, 4);
            vips_image_set_int(in.get(), kChecksum, 77);
            ImagePtr out = partial();
            // The same checksum is put on the output beforehand, so a mask that leaves it alone
            // can be told from a layout that replaces it.
            vips_image_set_int(out.get(), kChecksum, 77);
            int result = c.maskSheet ? mask(in.get(), out.get()) : layout(in.get(), out.get(), 300.0);
            EXPECT_EQ(result, c.result);
            vips_error_clear();
            if (result == 0 && c.result == 0) {
                EXPECT_EQ(out->Xsize, c.width);
                EXPECT_EQ(out->Ysize, c.height);
                EXPECT_EQ(out->Bands, c.outBands);
                EXPECT_EQ(out->Type, c.type);
                EXPECT_EQ(out->BandFmt, VIPS_FORMAT_UCHAR);
                // The comparison is exact, so the expected value is computed in single precision
                // and then widened, giving the same rounding. The unit is pixels per millimetre:
                // 300 dots per inch become about 11.81.
                EXPECT_EQ(out->Xres, double(float(c.maskSheet ? 254.0f / 25.4f : 300.0f / 25.4f)));
                EXPECT_EQ(g_rec->maskMode, c.maskSheet ? 1 : 0);
                int sum = 0;
                ASSERT_EQ(vips_image_get_int(out.get(), kChecksum, &sum), 0);
                if (c.maskSheet)
                    EXPECT_EQ(sum, 77);
                else
                    EXPECT_EQ(uint32_t(sum), checksumOf(g_cfg.profile));
                std::vector<uint8_t> pixels = evaluate(out.get(), 3);
                ASSERT_EQ(pixels.size(), size_t(c.width * c.height * c.outBands)) << takeError();
                // Looks at the last channel of pixel (9, 7): 84 for a three-band sheet, 106 for
                // the five-band mask.
                EXPECT_EQ(pixels[(7 * c.width + 9) * c.outBands + c.outBands - 1],
                          drawn(9, 7, c.outBands - 1));
            }
        }
        EXPECT_EQ(g_live.load(), 0);
    }
}

TEST_F(ColorOpsProbe, MaskWithNoBandsIsRefused)
{
    for (int bands : {0, -3}) {
        SCOPED_TRACE(bands);
        g_cfg.layoutBands = bands;
        ImagePtr in = rgb8(4, 4);
        ImagePtr out = partial();
        EXPECT_EQ(mask(in.get(), out.get()), -1);
        vips_error_clear();
    }
}

TEST_F(ColorOpsProbe, ZeroSizedSheetsFailCleanly)
{
    for (auto size : {std::pair<int, int>{0, 30}, {40, 0}}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        g_cfg.layoutWidth = size.first;
        g_cfg.layoutHeight = size.second;
        ImagePtr in = rgb8(4, 4);
        ImagePtr out = partial();
        // Both outcomes are accepted, but an accepted sheet without area must then fail to
        // evaluate instead of returning pixels.
        if (mask(in.get(), out.get()) == 0) {
            EXPECT_TRUE(evaluate(out.get()).empty());
        }
        vips_error_clear();
    }
}

TEST_F(ColorOpsProbe, SheetsAtTheSizeLimits)
{
    // Accepted or refused, a far-sized sheet never allocates itself and draws a corner.
    for (auto size : {std::pair<int, int>{20000000, 10}, {10, 20000000}, {2147483647, 2147483647}}) {
        SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
        g_cfg.layoutWidth = size.first;
        g_cfg.layoutHeight = size.second;
        ImagePtr in = rgb8(4, 4);
        ImagePtr out = partial();
        if (layout(in.get(), out.get()) == 0) {
            VipsImage* piece = nullptr;
            // Evaluating a 2 x 2 crop asks for just this corner, so even an accepted sheet of huge
            // size stays cheap.
            ASSERT_EQ(vips_crop(out.get(), &piece, 0, 0, 2, 2, nullptr), 0) << takeError();
            std::vector<uint8_t> pixels = evaluate(piece);
            g_object_unref(piece);
            ASSERT_EQ(pixels.size(), 12u) << takeError();
            // Sample 11 is the last of the 12, channel 2 of pixel (1, 1): 3 + 5 + 22 = 30.
            EXPECT_EQ(pixels[11], drawn(1, 1, 2));
        }
        vips_error_clear();
    }
}

TEST_F(ColorOpsProbe, MaskWithMoreBandsThanADescriptorHolds)
{
    for (int bands : {33, 1000, 100000}) {
        SCOPED_TRACE(bands);
        g_cfg.layoutBands = bands;
        ImagePtr in = rgb8(4, 4);
        ImagePtr out = partial();
        // A mask this wide may be refused or fail later. If it is drawn, the drawing fake counts a
        // descriptor beyond channel 31 as bad and TearDown reports it.
        if (mask(in.get(), out.get()) == 0) {
            VipsImage* piece = nullptr;
            if (vips_crop(out.get(), &piece, 0, 0, 2, 2, nullptr) == 0) {
                evaluate(piece);
                g_object_unref(piece);
            }
        }
        vips_error_clear();
    }
}

TEST_F(ColorOpsProbe, LayoutExAndFailingRegions)
{
    // The caller's layout filter, used by several outputs below. It has to outlive them, so it is
    // deleted after the block that closes them.
    LayoutFilter* own = new LayoutFilter;
    const Bytes profile = lcmsProfile();
    {
        ImagePtr in = rgb8(4, 4);
        ImagePtr out = partial();
        // Kind, size and profile come from the caller here and not from the back-end's parameter
        // call, so g_cfg has no part in the header.
        ASSERT_EQ(qor_colorlayoutex(in.get(), out.get(), own, const_cast<uint8_t*>(profile.data()),
                                    profile.size(), 4, 33, 21, 72.0, nullptr, nullptr),
                  0)
            << takeError();
        EXPECT_EQ(out->Xsize, 33);
        EXPECT_EQ(out->Ysize, 21);
        EXPECT_EQ(out->Bands, 4);
        EXPECT_EQ(out->Type, VIPS_INTERPRETATION_CMYK);
        EXPECT_EQ(out->Xres, double(float(72.0f / 25.4f)));
        int sum = 0;
        ASSERT_EQ(vips_image_get_int(out.get(), kChecksum, &sum), 0);
        EXPECT_EQ(uint32_t(sum), checksumOf(profile));
        EXPECT_EQ(evaluate(out.get()).size(), size_t(33 * 21 * 4));
        EXPECT_EQ(g_rec->layoutFinished.load(), 0);

        // A failing draw fails the evaluation for every layout operation.
        g_cfg.drawResult = 5;
        ImagePtr out2 = partial();
        ASSERT_EQ(qor_colorlayoutex(in.get(), out2.get(), own, nullptr, 0, 3, 20, 20, 72.0,
                                    nullptr, nullptr),
                  0);
        EXPECT_TRUE(evaluate(out2.get()).empty());
        ImagePtr out3 = partial();
        ASSERT_EQ(layout(in.get(), out3.get()), 0) << takeError();
        EXPECT_TRUE(evaluate(out3.get()).empty());
        ImagePtr out4 = partial();
        ASSERT_EQ(mask(in.get(), out4.get()), 0) << takeError();
        EXPECT_TRUE(evaluate(out4.get()).empty());
        vips_error_clear();

        // Sizes 0 and other kinds refused at build.
        for (auto size : {std::pair<int, int>{0, 10}, {10, 0}, {-5, 10}}) {
            ImagePtr bad = partial();
            EXPECT_EQ(qor_colorlayoutex(in.get(), bad.get(), own, nullptr, 0, 3, size.first,
                                        size.second, 72.0, nullptr, nullptr),
                      -1);
        }
        ImagePtr kind = partial();
        EXPECT_EQ(qor_colorlayoutex(in.get(), kind.get(), own, nullptr, 0, 7, 10, 10, 72.0, nullptr,
                                    nullptr),
                  -1);
        vips_error_clear();
    }
    delete own;
}

TEST_F(ColorOpsProbe, HugeSheetAndInputAllocateOnlyWhatIsRead)
{
    long before = maxRssKb();
    g_cfg.layoutWidth = 60000;
    // As a whole the sheet would need 60000 * 60000 * 3 bytes, about 10.8 GB, so the test can only
    // pass if regions are drawn on demand.
    g_cfg.layoutHeight = 60000;
    ImagePtr in = rgb8(4, 4);
    ImagePtr sheet = partial();
    ASSERT_EQ(layout(in.get(), sheet.get()), 0) << takeError();
    VipsImage* piece = nullptr;
    ASSERT_EQ(vips_crop(sheet.get(), &piece, 30000, 30000, 32, 32, nullptr), 0) << takeError();
    std::vector<uint8_t> pixels = evaluate(piece);
    g_object_unref(piece);
    ASSERT_EQ(pixels.size(), size_t(32 * 32 * 3));
    // The expected value is 128, computed from sheet coordinates. A sheet drawn relative to the
    // crop would give 0 here.
    EXPECT_EQ(pixels[0], drawn(30000, 30000, 0));

    // A huge lazy input through the sampler.
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 60000, 60000, "bands", 3, nullptr), 0);
    VipsImage* cast = nullptr;
    ASSERT_EQ(vips_cast_uchar(black, &cast, nullptr), 0);
    // The cast image keeps its own reference to its source, so the test can drop this one at once.
    g_object_unref(black);
    // Header fields set by hand so that the sampler sees an 8-bit RGB image.
    cast->Type = VIPS_INTERPRETATION_RGB;
    cast->Bbits = 8;
    ImagePtr huge(cast);
    ImagePtr sampled = partial();
    ASSERT_EQ(sampler(huge.get(), sampled.get()), 0) << takeError();
    ASSERT_EQ(vips_crop(sampled.get(), &piece, 40000, 50000, 16, 16, nullptr), 0);
    pixels = evaluate(piece);
    g_object_unref(piece);
    ASSERT_EQ(pixels.size(), size_t(16 * 16 * 3));
    // The input is black, so channel 2 of the first pixel is 0 + 2.
    EXPECT_EQ(pixels[2], 2);
    // The limit is 512 MB of additional peak memory, far below the size of either full image.
    EXPECT_LT(maxRssKb() - before, 512 * 1024);
}

// ---- Locks and workers ----------------------------------------------------------------------

TEST_F(ColorOpsProbe, DrawingAndLabStepNeverOverlapSamplerFilteringDoes)
{
    // Keeps each fake call busy for 1.5 ms, so that calls allowed to run together really meet.
    g_cfg.sleepMicros = 1500;
    g_cfg.samplerKind = 9;
    ImagePtr in = rgb8(512, 512);
    ImagePtr labOut = partial();
    ASSERT_EQ(sampler(in.get(), labOut.get()), 0) << takeError();
    ImagePtr sheet = partial();
    g_cfg.layoutWidth = 512;
    g_cfg.layoutHeight = 512;
    ASSERT_EQ(layout(in.get(), sheet.get()), 0) << takeError();
    ImagePtr maskOut = partial();
    ASSERT_EQ(mask(in.get(), maskOut.get()), 0) << takeError();

    // Three evaluations at once, eight workers each.
    int previous = vips_concurrency_get();
    // Set once here and not through evaluate(), which would change and restore this process-wide
    // value from three threads at the same time.
    vips_concurrency_set(8);
    auto a = std::async(std::launch::async, [&] { return samplesOf<uint8_t>(labOut.get()).size(); });
    auto b = std::async(std::launch::async, [&] { return samplesOf<uint8_t>(sheet.get()).size(); });
    auto c = std::async(std::launch::async, [&] { return samplesOf<uint8_t>(maskOut.get()).size(); });
    EXPECT_EQ(a.get(), size_t(512 * 512 * 3));
    EXPECT_EQ(b.get(), size_t(512 * 512 * 3));
    EXPECT_EQ(c.get(), size_t(512 * 512 * 5));
    vips_concurrency_set(previous);
    // One maximum for the Lab step, the sheet and the mask together, so the lock has to be common
    // to all three images and not one for each.
    EXPECT_EQ(g_rec->locked.most.load(), 1);
    // Shows that the sampler's filtering is not serialised by the same lock. It depends on two
    // workers meeting, which the pause makes likely.
    EXPECT_GT(g_rec->filtering.most.load(), 1);
    EXPECT_GT(g_rec->convertCalls.load(), 0);
}

TEST_F(ColorOpsProbe, DrawingWaitsForTheGlobalLockAndFilteringDoesNot)
{
    ImagePtr in = rgb8(64, 64);
    ImagePtr rgbOut = partial();
    ASSERT_EQ(sampler(in.get(), rgbOut.get()), 0) << takeError();
    ImagePtr sheet = partial();
    ASSERT_EQ(layout(in.get(), sheet.get()), 0) << takeError();

    int previous = vips_concurrency_get();
    vips_concurrency_set(4);
    // Plays another part of the program that holds the drawing lock while both evaluations are
    // started.
    std::unique_lock<std::mutex> held(qor_global_lock());
    // Sampler filtering to RGB runs while the lock is held elsewhere.
    auto filtered = std::async(std::launch::async, [&] { return samplesOf<uint8_t>(rgbOut.get()).size(); });
    // Waits with a limit. If filtering did need the lock, the wait ends with false and the test
    // goes on to release the lock and report it, instead of hanging for good.
    bool done = filtered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Drawing waits for it.
    auto drawing = std::async(std::launch::async, [&] { return samplesOf<uint8_t>(sheet.get()).size(); });
    // Gives the drawing thread time to reach the lock, so a count of 0 afterwards means waiting
    // and not merely a late start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int drawnWhileHeld = g_rec->drawCalls.load();
    // Has to come before drawing.get(), which waits for a thread that needs this lock.
    held.unlock();
    EXPECT_TRUE(done) << "sampler filtering waited for the drawing lock";
    EXPECT_EQ(filtered.get(), size_t(64 * 64 * 3));
    EXPECT_EQ(drawing.get(), size_t(40 * 30 * 3));
    EXPECT_EQ(drawnWhileHeld, 0);
    EXPECT_GT(g_rec->drawCalls.load(), 0);
    vips_concurrency_set(previous);
}

// ---- Coloration --------------------------------------------------------------------------------

class ColorationProbe : public ColorOpsProbe
{
protected:
    // The base class resets g_cfg, so the path must be set after its SetUp has run.
    void SetUp() override
    {
        ColorOpsProbe::SetUp();
        g_cfg.colorationFile = "/data/design.xcm";
    }
};

TEST_F(ColorationProbe, SpacesDepthsAndStreams)
{
    struct Case
    {
        const char* what;
        const char* path;
        int space;
        const char* scheme;
        int flags;
        int depth;
        int inputBits;
        int result;
        int bands;
        VipsInterpretation type;
        VipsBandFormat format;
    };
    // A scheme replaces the coloration's own space unless flag bit 0 is set: "Six" turns RGB into
    // 6 channels, and with the flag it stays at 3. Space 12 gives 12 - 5 = 7 channels. Text that
    // starts like a coloration is accepted in place of a path.
    const Case cases[] = {
        {"RGB 8", "/data/design.xcm", 1, "", 0, 8, 8, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_UCHAR},
        {"RGB 16", "/data/design.xcm", 1, "", 0, 16, 8, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_USHORT},
        {"CMYK 8", "/data/design.xcm", 4, "", 0, 8, 8, 0, 4, VIPS_INTERPRETATION_CMYK, VIPS_FORMAT_UCHAR},
        {"Lab 8", "/data/design.xcm", 3, "", 0, 8, 8, 0, 3, VIPS_INTERPRETATION_LAB, VIPS_FORMAT_UCHAR},
        {"7 channels", "/data/design.xcm", 12, "", 0, 8, 8, 0, 7, VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_UCHAR},
        {"text stream", "<Coloration name=\"x\"/>", 1, "", 0, 8, 8, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_UCHAR},
        {"scheme", "/data/design.xcm", 1, "Six", 0, 8, 8, 0, 6, VIPS_INTERPRETATION_MULTIBAND, VIPS_FORMAT_UCHAR},
        {"scheme, flag bit 0", "/data/design.xcm", 1, "Six", 1, 8, 8, 0, 3, VIPS_INTERPRETATION_RGB, VIPS_FORMAT_UCHAR},
        {"unknown scheme", "/data/design.xcm", 1, "Nope", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"code 2", "/data/design.xcm", 2, "", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"code 5", "/data/design.xcm", 5, "", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"code 8", "/data/design.xcm", 8, "", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"code 14", "/data/design.xcm", 14, "", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"depth 12", "/data/design.xcm", 1, "", 0, 12, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
        {"no such file or text", "/data/none.xcm", 1, "", 0, 8, 8, -1, 0, VIPS_INTERPRETATION_ERROR, VIPS_FORMAT_NOTSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cfg.space = c.space;
        g_cfg.schemeName = c.scheme;
        g_cfg.schemeInks = 6;
        // The record lives for the whole test, so entries of the previous case are removed before
        // the last one is looked at below.
        g_rec->prepared.clear();
        {
            ImagePtr in = rgb8(12, 10, 2, VIPS_INTERPRETATION_MULTIBAND);
            ImagePtr out = partial();
            int result = qor_coloration(in.get(), out.get(), c.path, 0, c.flags, c.depth, 0);
            EXPECT_EQ(result, c.result);
            vips_error_clear();
            if (result == 0 && c.result == 0) {
                EXPECT_EQ(out->Bands, c.bands);
                EXPECT_EQ(out->Type, c.type);
                EXPECT_EQ(out->BandFmt, c.format);
                EXPECT_EQ(out->Bbits, c.depth);
                size_t sample = c.format == VIPS_FORMAT_UCHAR ? 1 : 2;
                // Read as bytes for both depths, which is why the expected size is multiplied by
                // the sample width and 16-bit values are picked out with a cast.
                std::vector<uint8_t> bytes = evaluate(out.get(), 4);
                ASSERT_EQ(bytes.size(), size_t(12 * 10 * c.bands) * sample) << takeError();
                // The scheme makes the input 16-bit before filtering (x 257).
                bool widened = *c.scheme && !(c.flags & 1);
                unsigned first = pat(3, 2, 0);
                if (widened)
                    first *= 257;
                unsigned last = first + c.bands - 1;
                size_t at = size_t(2 * 12 + 3) * c.bands + c.bands - 1;
                if (sample == 1)
                    EXPECT_EQ(bytes[at], uint8_t(last));
                else
                    EXPECT_EQ(reinterpret_cast<uint16_t*>(bytes.data())[at], uint16_t(last));
                ASSERT_FALSE(g_rec->prepared.empty());
                // The last filter prepared must have been asked for the depth of the output.
                EXPECT_EQ(g_rec->prepared.back().second, c.depth);
            }
        }
        EXPECT_EQ(g_live.load(), 0);
    }
}

TEST_F(ColorationProbe, LabSixteenBitsIsConvertedToLabS)
{
    g_cfg.space = 3;
    // With fixed filter output the conversion can be checked exactly: 65535 becomes 32767 and
    // 32896, the neutral value of the other two channels, becomes 0.
    g_cfg.labConstant = true;
    ImagePtr in = rgb8(9, 7, 1, VIPS_INTERPRETATION_MULTIBAND);
    ImagePtr out = partial();
    ASSERT_EQ(qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 16, 0), 0) << takeError();
    EXPECT_EQ(out->Type, VIPS_INTERPRETATION_LABS);
    EXPECT_EQ(out->BandFmt, VIPS_FORMAT_SHORT);
    std::vector<int16_t> samples = evaluate<int16_t>(out.get(), 4);
    ASSERT_EQ(samples.size(), size_t(9 * 7 * 3)) << takeError();
    for (size_t i = 0; i < samples.size(); i += 3) {
        ASSERT_EQ(samples[i], 32767);
        ASSERT_EQ(samples[i + 1], 0);
        ASSERT_EQ(samples[i + 2], 0);
    }
}

TEST_F(ColorationProbe, InputProfiles)
{
    const Bytes profile = lcmsProfile();
    struct Case
    {
        const char* what;
        int kind;       // 0 none, 1 garbage icc, 2 good icc, 3 unknown checksum, 4 known checksum
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"none", 0, 0, ""},
        {"garbage icc", 1, -1, "qor_coloration: unable to read profile"},
        {"good icc", 2, 0, ""},
        {"unknown checksum", 3, -1, "qor_coloration: unable to read profile checksum"},
        {"known checksum", 4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagePtr in = rgb8(8, 8);
        if (c.kind == 1)
            vips_image_set_blob_copy(in.get(), "icc-profile-data", "garbage-garbage", 15);
        if (c.kind == 2)
            vips_image_set_blob_copy(in.get(), "icc-profile-data", profile.data(), profile.size());
        if (c.kind == 3)
            vips_image_set_int(in.get(), kChecksum, 0x1234567);
        if (c.kind == 4) {
            // The image receives nothing but the checksum number, so the operation has to find the
            // profile by it. The profile is locked before the test closes its own handle.
            qorCMMProfile p = qorCMM_LoadProfileFromBuffer(profile.data(), long(profile.size()));
            qorCMM_LockProfile(p, 1);
            vips_image_set_int(in.get(), kChecksum, int(qorCMM_ChecksumProfile(p)));
            qorCMM_CloseProfile(&p);
        }
        // Both entry points read the input profile and are expected to give the same result and
        // the same message, including the qor_coloration prefix.
        for (bool ex : {false, true}) {
            SCOPED_TRACE(ex ? "ex" : "plain");
            ImagePtr out = partial();
            Filter* filter = nullptr;
            int result;
            if (ex) {
                filter = new Filter;
                // Set by hand to the three channels of the RGB output asked for below.
                filter->channels = 3;
                result = qor_colorationex(in.get(), out.get(), filter, nullptr, nullptr, nullptr,
                                          0, 1, 8, 0);
            }
            else
                result = qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 8, 0);
            EXPECT_EQ(result, c.result);
            std::string error = takeError();
            if (*c.message) {
                EXPECT_NE(error.find(c.message), std::string::npos) << error;
            }
            if (c.kind == 3) {
                // The line break matters: without it the text would also differ from the expected
                // message only by its ending, and "unable to read profile" is the beginning of
                // "unable to read profile checksum".
                EXPECT_EQ(error.find("unable to read profile\n"), std::string::npos) << error;
            }
            if (result == 0) {
                EXPECT_EQ(evaluate(out.get(), 2).size(), size_t(8 * 8 * 3)) << takeError();
            }
            // Closed before the filter is deleted, because the output may still use the caller's
            // filter as the source of its clones. In the plain case filter is null and the delete
            // does nothing.
            out.reset();
            delete filter;
        }
    }
}

TEST_F(ColorationProbe, ClonePerWorkerFailingCloneAndFilter)
{
    {
        ImagePtr in = rgb8(400, 400);
        ImagePtr out = partial();
        ASSERT_EQ(qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 8, 0), 0);
        ASSERT_EQ(evaluate(out.get(), 8).size(), size_t(400 * 400 * 3)) << takeError();
        // One clone per worker region; libvips' pool may end an idle worker and start another
        // within one evaluation on a loaded machine.
        int first = g_rec->clones.load();
        EXPECT_GE(first, 1);
        // Allows two clones for each of the 8 workers plus one, 17 in total.
        EXPECT_LE(first, 2 * 8 + 1);
        ASSERT_EQ(evaluate(out.get(), 8).size(), size_t(400 * 400 * 3)) << takeError();
    }
    EXPECT_EQ(g_live.load(), 0);

    // A clone that fails, then a filter that fails: the evaluation fails, nothing leaks.
    g_cfg.failClone = true;
    {
        ImagePtr in = rgb8(64, 64);
        ImagePtr out = partial();
        // Clones are made when workers start on the pixels, so the build passes and the failure
        // appears in the evaluation.
        ASSERT_EQ(qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 8, 0), 0);
        EXPECT_TRUE(evaluate(out.get(), 4).empty());
        vips_error_clear();
    }
    g_cfg.failClone = false;
    // Any non-zero result of the filter has to end the evaluation.
    g_cfg.doFilterResult = 17;
    {
        ImagePtr in = rgb8(64, 64);
        ImagePtr out = partial();
        ASSERT_EQ(qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 8, 0), 0);
        EXPECT_TRUE(evaluate(out.get(), 4).empty());
        EXPECT_NE(takeError().find("qor_coloration: filter result error"), std::string::npos);
    }
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(ColorationProbe, ExSeparationPositions)
{
    struct Case
    {
        const char* what;
        int16_t count;
        Bytes positions;
        std::vector<uint16_t> expected;
    };
    // Unset inks are numbered from one above the largest position given: in {2, 255, 0, 255} the
    // largest is 2, so they become 3 and 4, and the free position 1 is not used. With nothing set
    // the numbering starts at 0.
    const Case cases[] = {
        {"two unset", 4, {2, 255, 0, 255}, {2, 3, 0, 4}},
        {"all unset", 4, {255, 255, 255, 255}, {0, 1, 2, 3}},
        {"none unset", 3, {5, 1, 9}, {5, 1, 9}},
        {"no inks", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cfg.schemeCount = c.count;
        // The filter needs at least one channel to describe an output pixel, so the case without
        // inks still uses 1.
        g_cfg.schemeInks = std::max<int>(1, c.count);
        g_cfg.positions = c.positions;
        // Filter, scheme and coloration belong to the test. They are deleted after the block that
        // closes the output, and g_live shows if the operation released one of them itself.
        Filter* filter = new Filter;
        filter->channels = g_cfg.schemeInks;
        Scheme* scheme = new Scheme;
        Coloration* coloration = new Coloration;
        {
            ImagePtr in = rgb8(8, 8, 2, VIPS_INTERPRETATION_MULTIBAND);
            ImagePtr out = partial();
            ASSERT_EQ(qor_colorationex(in.get(), out.get(), filter, coloration, scheme, nullptr, 0,
                                       9, 16, 0),
                      0)
                << takeError();
            EXPECT_EQ(out->Bands, g_cfg.schemeInks);
            EXPECT_EQ(out->Type, VIPS_INTERPRETATION_MULTIBAND);
            const void* data = nullptr;
            size_t length = 0;
            // For a scheme without inks a missing item and an empty one are both accepted.
            if (c.expected.empty())
                EXPECT_TRUE(vips_image_get_typeof(out.get(), kPositions) == 0
                            || (vips_image_get_blob(out.get(), kPositions, &data, &length) == 0
                                && length == 0));
            else {
                ASSERT_EQ(vips_image_get_blob(out.get(), kPositions, &data, &length), 0);
                // Two bytes for each ink, although the scheme record holds one byte for each
                // position.
                ASSERT_EQ(length, c.expected.size() * 2);
                std::vector<uint16_t> got(c.expected.size());
                // Copied into a typed vector, so the comparison does not depend on how the blob is
                // aligned.
                std::memcpy(got.data(), data, length);
                EXPECT_EQ(got, c.expected);
            }
            // 8-bit input reaches the filter x 257.
            std::vector<uint16_t> samples = evaluate<uint16_t>(out.get(), 2);
            ASSERT_EQ(samples.size(), size_t(8 * 8 * g_cfg.schemeInks)) << takeError();
            // Channel 0 of pixel (5, 3): the input sample 74 becomes 74 * 257 = 19018.
            EXPECT_EQ(samples[size_t(3 * 8 + 5) * g_cfg.schemeInks], uint16_t(pat(5, 3, 0) * 257));
            vips_error_clear();
        }
        delete filter;
        delete scheme;
        delete coloration;
    }
}

TEST_F(ColorationProbe, ExHugeAndNegativeInkCounts)
{
    // Counts that the 32-entry position field cannot satisfy: one too many, far too many, the
    // largest 16-bit value and a negative one.
    for (int16_t count : {int16_t(33), int16_t(1000), int16_t(32767), int16_t(-5)}) {
        SCOPED_TRACE(count);
        g_cfg.schemeCount = count;
        g_cfg.positions = Bytes(32, 255);
        Filter* filter = new Filter;
        filter->channels = 4;
        Scheme* scheme = new Scheme;
        Coloration* coloration = new Coloration;
        {
            ImagePtr in = pattern<uint16_t>(4, 4, 2, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_MULTIBAND);
            ImagePtr out = partial();
            int result = qor_colorationex(in.get(), out.get(), filter, coloration, scheme, nullptr,
                                          0, 9, 16, 0);
            vips_error_clear();
            if (result == 0) {
                const void* data = nullptr;
                size_t length = 0;
                if (vips_image_get_typeof(out.get(), kPositions)) {
                    ASSERT_EQ(vips_image_get_blob(out.get(), kPositions, &data, &length), 0);
                    // At most 32 positions of two bytes each, however many inks the record claims.
                    EXPECT_LE(length, 64u);
                    // Every stored position comes from the 32-entry field: 0 .. 31.
                    for (size_t i = 0; i + 1 < length; i += 2)
                        EXPECT_LT(static_cast<const uint16_t*>(data)[i / 2], 32);
                }
            }
        }
        delete filter;
        delete scheme;
        delete coloration;
    }
}

TEST_F(ColorationProbe, GarbageChannelCountsOfTheSchemeFilter)
{
    g_cfg.schemeName = "Six";
    // Two counts that cannot describe a pixel and one that does not fit into 16 bits.
    for (int inks : {0, -1, 100000}) {
        SCOPED_TRACE(inks);
        g_cfg.schemeInks = inks;
        {
            ImagePtr in = rgb8(4, 4);
            ImagePtr out = partial();
            int result = qor_coloration(in.get(), out.get(), "/data/design.xcm", 0, 0, 8, 0);
            if (inks <= 0)
                EXPECT_EQ(result, -1);
            else if (result == 0) {
                // The filter's 16-bit channel field must describe the output pixel.
                VipsImage* piece = nullptr;
                // One pixel is enough to make the filter run. Cut to 16 bits, 100000 would read
                // 34464, and a pixel step made for the full count would then be counted as bad by
                // doFilter.
                ASSERT_EQ(vips_crop(out.get(), &piece, 0, 0, 1, 1, nullptr), 0);
                evaluate(piece);
                g_object_unref(piece);
            }
            vips_error_clear();
        }
        // The variant with the caller's filter is tried for 0 and -1 only.
        if (inks > 0)
            continue;
        // channels stays at 0 here, so the filter reports no channels and the call has to be
        // refused.
        Filter* filter = new Filter;
        Scheme* scheme = new Scheme;
        Coloration* coloration = new Coloration;
        {
            ImagePtr in = rgb8(4, 4);
            ImagePtr out = partial();
            EXPECT_EQ(qor_colorationex(in.get(), out.get(), filter, coloration, scheme, nullptr, 0,
                                       9, 8, 0),
                      -1);
            vips_error_clear();
        }
        delete filter;
        delete scheme;
        delete coloration;
        EXPECT_EQ(g_live.load(), 0);
    }
}

TEST_F(ColorationProbe, NullImagesFailCleanly)
{
    // The ink-scheme path reads the input's depth before anything else touches it.
    g_cfg.schemeName = "Six";
    g_cfg.schemeInks = 6;
    ImagePtr in = rgb8(4, 4);
    {
        ImagePtr out = partial();
        EXPECT_EQ(qor_coloration(nullptr, out.get(), "/data/design.xcm", 0, 0, 8, 0), -1);
        EXPECT_EQ(qor_coloration(in.get(), nullptr, "/data/design.xcm", 0, 0, 8, 0), -1);
    }
    // Passed to two refused calls and still valid afterwards, as the deletes below and the final
    // count require.
    Filter* filter = new Filter;
    Scheme* scheme = new Scheme;
    Coloration* coloration = new Coloration;
    {
        ImagePtr out = partial();
        EXPECT_EQ(qor_colorationex(nullptr, out.get(), filter, coloration, scheme, nullptr, 0, 9,
                                   8, 0),
                  -1);
        EXPECT_EQ(qor_colorationex(in.get(), nullptr, filter, coloration, scheme, nullptr, 0, 9,
                                   8, 0),
                  -1);
    }
    delete filter;
    delete scheme;
    delete coloration;
    vips_error_clear();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(ColorationProbe, ExInputFormats)
{
    struct Case
    {
        const char* what;
        ImagePtr (*make)();
        int outType;
        int result;
    };
    const Case cases[] = {
        {"type 9 without scheme", [] { return rgb8(); }, 9, -1},
        {"float input, type 9", [] { return pattern<float>(4, 4, 2, VIPS_FORMAT_FLOAT, VIPS_INTERPRETATION_MULTIBAND); }, 9, -1},
        {"complex input, type 9", [] {
             // A complex sample is two floats, so 4 x 4 pixels with 2 bands need 64 floats or 256
             // bytes. The image takes a copy because z ends with this function.
             std::vector<float> z(4 * 4 * 2 * 2, 1.0f);
             VipsImage* image = vips_image_new_from_memory_copy(z.data(), z.size() * 4, 4, 4, 2, VIPS_FORMAT_COMPLEX);
             image->Bbits = 64;
             return ImagePtr(image);
         }, 9, -1},
        {"type 2", [] { return rgb8(); }, 2, -1},
        {"type 7", [] { return rgb8(); }, 7, -1},
        {"type 0", [] { return rgb8(); }, 0, -1},
        {"depth ok, LabQ coded", [] {
             // LabQ coding on the input does not stop the build when the output type is 3; the
             // pixels are read afterwards without judging the outcome.
             ImagePtr image = rgb8(4, 4, 4, VIPS_INTERPRETATION_LABQ);
             image->Coding = VIPS_CODING_LABQ;
             return image;
         }, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Filter* filter = new Filter;
        filter->channels = 3;
        // The scheme is left out by comparing the text of the case, so changing that text changes
        // what the case tests.
        Scheme* scheme = c.outType == 9 && std::string(c.what) != "type 9 without scheme" ? new Scheme : nullptr;
        Coloration* coloration = new Coloration;
        g_cfg.schemeInks = 3;
        {
            ImagePtr in = c.make();
            ImagePtr out = partial();
            int result = qor_colorationex(in.get(), out.get(), filter, coloration, scheme, nullptr,
                                          0, c.outType, 8, 0);
            EXPECT_EQ(result, c.result);
            vips_error_clear();
            // The evaluation is run to exercise the filter on such an input; whether it succeeds
            // is left open.
            if (result == 0)
                evaluate(out.get());
            vips_error_clear();
        }
        delete filter;
        delete scheme;
        delete coloration;
    }
}
