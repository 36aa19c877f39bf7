// ColorOpsFakes.h (qorVips tests)
// Recording fakes of the older layer's coloration holder, colour sampler, special colour and
// layout filter, and of the colour library's colorations and coloration filter, installed into
// qor_layer_services() for one test at a time. They count the calls, the filter clones and the
// calls that overlap in time.

#pragma once

#include "LayerTestSupport.h"
#include "qorTypes.h"

#include <vips/vips.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// How many calls of one kind run at once, and the most seen.
class OverlapCounter
{
public:
    void enter()
    {
        const int now = ++_active;
        int seen = _most.load();
        while (now > seen && !_most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --_active; }
    int most() const { return _most.load(); }

private:
    std::atomic<int> _active{0};
    std::atomic<int> _most{0};
};

// What the fakes answer, set by a test before the operation is built.
struct FakeScript
{
    // Coloration holder.
    int loadResult = 0;
    bool hasColoration = true;
    // Sampler and special colour.
    int parametersResult = 0;
    short outKind = 3;
    std::vector<uint8_t> profile;       // handed out as a malloc'd copy when not empty
    int filterResult = 0;
    int prepareResult = 0;
    // Layout filter.
    short sheetKind = 3;
    int sheetWidth = 40;
    int sheetHeight = 30;
    int sheetBands = 5;
    int drawResult = 0;
    // Colour library.
    int colorationCode = 1;
    std::string schemeName;
    std::vector<uint8_t> colorationProfile;
    int prepareFilterResult = 0;
    int colorFilterResult = 0;
    // Schemes known by name: ink count and separation positions.
    std::map<std::string, std::vector<uint8_t>> schemes;
    // Busy time of every filter and drawing call, to let calls of workers meet.
    int callMicroseconds = 0;
};

// What the fakes saw.
struct FakeRecord
{
    std::mutex mutex;
    std::vector<std::string> calls;     // names of the set-up and finishing calls, in order
    std::vector<std::string> loadedPaths;
    qorTypes::TChannelMap channelMap{};
    short mode = 0;
    int specialColors = -1;
    int maskMode = -1;
    int background = -1;
    double factor = 0;
    double resolution = 0;
    int loadIndex = -99;
    void* substitution = nullptr;
    std::vector<unsigned> prepareStages;
    unsigned prepareSpace = 0;
    unsigned short prepareDepth = 0;
    // Source rectangle of the last colour-library filter call: version, depth, channels,
    // colour space and profile.
    int sourceVersion = 0;
    int sourceDepth = 0;
    int sourceChannels = 0;
    int sourceSpace = -1;
    void* sourceProfile = nullptr;
    int destinationVersion = 0;
    std::atomic<int> filterCalls{0};
    std::atomic<int> prepareSpecialCalls{0};
    std::atomic<int> clonesMade{0};
    std::atomic<int> clonesLive{0};
    std::atomic<int> secondRows{0};
    OverlapCounter drawing;             // RGB to Lab and layout drawing
    OverlapCounter filtering;           // sampler and special-colour filtering

    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
};

// Installs the fakes with a fresh script and record; the destructor empties both records of
// the services again.
class ColorOpsFakes
{
public:
    ColorOpsFakes();
    ~ColorOpsFakes();
    FakeScript& script();
    FakeRecord& record();
    // Empties the older layer's record, or the colour library's, as a build without it has.
    void dropLayoutFilters();
    void dropColorLibrary();
};

// A caller's sampler, composition, layout filter and coloration filter, as an "ex" variant
// receives them.
void* fakeSampler();
void* fakeSpecial();
void* fakeLayoutFilter();
void* fakeColorFilter(int space, int channels);
void* fakeColoration();
void* fakeScheme(const std::string& name);
void fakeDelete(void* object);

// Tests of the coloration operations: the fakes installed, libvips' error buffer checked.
class ColorOpsTest : public LayerTest
{
protected:
    FakeScript& script() { return fakes.script(); }
    FakeRecord& record() { return fakes.record(); }
    ColorOpsFakes fakes;
};
