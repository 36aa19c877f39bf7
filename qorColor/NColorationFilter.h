// NColorationFilter.h (qorColor)
// Renders one coloration into image rectangles: prepared once for a coloration, an ink scheme,
// a target space, a depth, an engine number and a set of stages, cloned for every worker
// thread, then run per band as a short vector of stages over buffers the filter owns.

#pragma once

#include "NColorChannelFilter.h"
#include "NImageRect.h"
#include "NInkChannelFilter.h"
#include "NMap.h"
#include "NPath.h"
#include "NString.h"
#include "qorColor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Runs a chain of stages that share one signature, so each link is just a function pointer plus
// the rectangles it reads and writes. Prepare has to come before Filter, because the stages read
// the flags, channel filters, transforms and ink order back through their filter argument. Within
// the coloration stage, the start, background and finishing functions hand the same working pixel,
// dark colour and simulation state from one to the next. Scratch rectangles, row vectors and the
// active channel list are members, so one object cannot run Filter on two threads at once; each
// worker needs its own clone.
class NColoration;
class NInkScheme;
class NProfile;
class NVantelCfg;

namespace NColorSteps { enum class Space : int; }

// Several members are raw pointers or void* handles that have no destructor of their own, so their
// cleanup must be written out by hand. A new member of that kind needs matching work in _release
// and a deliberate decision in _copy.
class NColorationFilter
{
public:
    using StageFunction = int (*)(NColorationFilter* filter, qorColor_IMAGERECT* input,
                                  qorColor_IMAGERECT* auxiliary, qorColor_IMAGERECT* output);
    using StartFunction = void (*)(const void* source, void* pixel, TDarkColor& dark,
                                   TSimulationState& state, int components);
    using FinishFunction = void (*)(void* pixel, TDarkColor& dark, TSimulationState& state,
                                    int components, uint32_t darkPredominance);
    using BackgroundFunction = void (*)(void*, uint32_t coverage, void* pixel,
                                        TDarkColor& dark, TSimulationState& state,
                                        int components, const void* ramp);
    using AssignFunction = void (*)(const void* sourceRow, size_t sourceIndex,
                                    void* destinationRow, size_t destinationIndex);
    using OrderFunction = void (*)(const uint16_t* enginePixel, void* destination,
                                   int position);

    // Fixes the length of both mPositions and mOrder, so an ink index used with them must stay
    // within 0 to 31.
    static constexpr int kMaxInks = 32;

    // Flag word bits.
    enum : unsigned { kColoration = 1, kSeparation = 2, kInk = 4, kMultichannel = 8,
                      // Each value is a separate bit, so stages combine by OR and are tested by
                      // AND: kColoration with kPostProfile is 1 + 16 = 17, and all seven together
                      // give 0x7f. A further flag must start at 0x80 to stay distinct.
                      kPostProfile = 0x10, kPreProfile = 0x20, kPreCopy = 0x40 };

    NColorationFilter();
    NColorationFilter(NColoration* coloration, NInkScheme* scheme, unsigned space,
                      unsigned short depth, int engine);
    // A clone for one worker thread; a child shares the source's channel filters.
    NColorationFilter(const NColorationFilter& other, bool child);
    // Memberwise copying would duplicate the raw pointers and leave two objects each believing
    // they own them. Cloning therefore goes through the two-argument constructor, where the caller
    // has to say whether the result is a child.
    NColorationFilter(const NColorationFilter&) = delete;
    NColorationFilter& operator=(const NColorationFilter&) = delete;
    virtual ~NColorationFilter();

    // 0 or a code; never throws.
    int Prepare(NColoration* coloration, NInkScheme* scheme, unsigned space,
                unsigned short depth, int engine, unsigned stages);
    // 0 or a code; never throws.
    int Filter(qorColor_IMAGERECT* input, qorColor_IMAGERECT* output);

    // Reads 0xffff until a space has been set, so a caller can tell an unprepared filter from one
    // whose space is 0.
    unsigned Space() const { return mSpace; }
    unsigned short Depth() const { return mDepth; }
    unsigned short Channels() const { return mChannels; }
    unsigned Flags() const { return mFlags; }
    bool Child() const { return mChild; }
    int ChannelFilterCount() const { return static_cast<int>(mChannelFilters.size()); }
    // No range check: i must lie from 0 to ChannelFilterCount() - 1. The pointer stays the
    // filter's, or the source's for a child, and must not be deleted by the caller.
    const NColorChannelFilter* ChannelFilterAt(int i) const { return mChannelFilters[i]; }
    int InkFilterCount() const { return static_cast<int>(mInkFilters.size()); }

    // Stage functions (filter, input, auxiliary, output).
    static int _filterColoration(NColorationFilter* f, qorColor_IMAGERECT* in,
                                 qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    // Has the same signature as the other stages, as StageFunction requires. Being static, it
    // reaches prepared state only through f.
    static int _filterWhite(NColorationFilter* f, qorColor_IMAGERECT* in,
                            qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    static int _filterPreProfile(NColorationFilter* f, qorColor_IMAGERECT* in,
                                 qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    static int _filterPreCopy(NColorationFilter* f, qorColor_IMAGERECT* in,
                              qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    static int _filterPostProfile(NColorationFilter* f, qorColor_IMAGERECT* in,
                                  qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    static int _filterVantel(NColorationFilter* f, qorColor_IMAGERECT* in,
                             qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);
    static int _filterInk(NColorationFilter* f, qorColor_IMAGERECT* in,
                          qorColor_IMAGERECT* aux, qorColor_IMAGERECT* out);

    // Start functions (source pixel, working pixel, dark colour, state, components).
#define QOR_START(name)                                                                       \
    static void name(const void* source, void* pixel, TDarkColor& dark,                       \
                     TSimulationState& state, int components)
    // The macro keeps these parameter lists identical to StartFunction. If the alias changes, the
    // macro must change with it, or assigning one of these to mStart no longer compiles.
    QOR_START(_atomicFilter_Copy_RGB8);
    QOR_START(_atomicFilter_Copy_CMYK8);
    QOR_START(_atomicFilter_Copy_LAB8);
    QOR_START(_atomicFilter_Copy_RGB16);
    QOR_START(_atomicFilter_Copy_CMYK16);
    QOR_START(_atomicFilter_Copy_LAB16);
    QOR_START(_atomicFilter_Copy_NCHAX16);
    // One White twin for each Copy entry. Pixels arrive as void*, so the compiler cannot catch a
    // wrong depth: a 16-bit routine on an 8-bit four-component pixel would touch 8 bytes where
    // only 4 belong to it.
    QOR_START(_atomicFilter_White_RGB8);
    QOR_START(_atomicFilter_White_CMYK8);
    QOR_START(_atomicFilter_White_LAB8);
    QOR_START(_atomicFilter_White_RGB16);
    QOR_START(_atomicFilter_White_CMYK16);
    QOR_START(_atomicFilter_White_LAB16);
    QOR_START(_atomicFilter_White_NCHAX16);
#undef QOR_START

    // Finishing functions (working pixel, dark colour, state, components, DarkPredominance).
#define QOR_FINISH(name)                                                                      \
    static void name(void* pixel, TDarkColor& dark, TSimulationState& state, int components,   \
                     uint32_t darkPredominance)
    QOR_FINISH(_atomicFilter_None_ANY);
    // The set is uneven: the RGB names have no Invert form, every CMYK name has one, NCHAX has no
    // Pigment form, and LAB has no entry at all. For LAB that leaves _atomicFilter_None_ANY as the
    // one name not tied to another space.
    QOR_FINISH(_atomicFilter_Dark_RGB8);
    QOR_FINISH(_atomicFilter_Dark_RGB16);
    QOR_FINISH(_atomicFilter_Pigment_RGB8);
    QOR_FINISH(_atomicFilter_Pigment_RGB16);
    QOR_FINISH(_atomicFilter_Invert_CMYK8);
    QOR_FINISH(_atomicFilter_Invert_CMYK16);
    QOR_FINISH(_atomicFilter_DarkInvert_CMYK8);
    QOR_FINISH(_atomicFilter_DarkInvert_CMYK16);
    QOR_FINISH(_atomicFilter_PigmentInvert_CMYK8);
    QOR_FINISH(_atomicFilter_PigmentInvert_CMYK16);
    QOR_FINISH(_atomicFilter_Invert_NCHAX16);
    QOR_FINISH(_atomicFilter_DarkInvert_NCHAX16);
#undef QOR_FINISH

    // Background functions (null, final coverage, working pixel, dark colour, state,
    // components, background ramp).
#define QOR_BACK(name)                                                                        \
    static void name(void*, uint32_t coverage, void* pixel, TDarkColor& dark,                 \
                     TSimulationState& state, int components, const void* ramp)
    QOR_BACK(_atomicFilter_Background_ANY);
    // Pigment and corrosion each cover RGB, CMYK and LAB at both depths, 3 x 2 = 6 functions
    // apiece. NCHAX has neither, so _atomicFilter_Background_ANY is the only entry here not bound
    // to one of those three spaces.
    QOR_BACK(_atomicFilter_BackPigment_RGB8);
    QOR_BACK(_atomicFilter_BackPigment_CMYK8);
    QOR_BACK(_atomicFilter_BackPigment_LAB8);
    QOR_BACK(_atomicFilter_BackPigment_RGB16);
    QOR_BACK(_atomicFilter_BackPigment_CMYK16);
    QOR_BACK(_atomicFilter_BackPigment_LAB16);
    QOR_BACK(_atomicFilter_BackCorrosion_RGB8);
    QOR_BACK(_atomicFilter_BackCorrosion_CMYK8);
    QOR_BACK(_atomicFilter_BackCorrosion_LAB8);
    QOR_BACK(_atomicFilter_BackCorrosion_RGB16);
    QOR_BACK(_atomicFilter_BackCorrosion_CMYK16);
    QOR_BACK(_atomicFilter_BackCorrosion_LAB16);
#undef QOR_BACK

    // Sample copies (source row, source index, destination row, destination index).
    static void _atomicFilter_Assign_8to8(const void* s, size_t i, void* d, size_t j);
    // The two indexes are separate because source and destination may differ in layout as well as
    // depth. They count samples, not bytes: index 3 is byte 3 in an 8-bit row but byte 6 in a
    // 16-bit one.
    static void _atomicFilter_Assign_8to16(const void* s, size_t i, void* d, size_t j);
    static void _atomicFilter_Assign_16to8(const void* s, size_t i, void* d, size_t j);
    static void _atomicFilter_Assign_16to16(const void* s, size_t i, void* d, size_t j);
    // The copy for a depth pair; null for another pair.
    static AssignFunction _assignFor(unsigned sourceDepth, unsigned destinationDepth);

    // Ink order (engine pixel, destination sample, engine position).
    static void _atomicFilter_Direct_ORDER16(const uint16_t* pixel, void* d, int position);
    static void _atomicFilter_Invert_ORDER16(const uint16_t* pixel, void* d, int position);
    static void _atomicFilter_White_ORDER16(const uint16_t* pixel, void* d, int position);
    // Engine pixels are uint16_t even here; only the destination is narrower. There is no Direct
    // entry for 8 bits, so a choice made by depth must not assume that all three kinds exist for
    // both.
    static void _atomicFilter_Invert_ORDER8(const uint16_t* pixel, void* d, int position);
    static void _atomicFilter_White_ORDER8(const uint16_t* pixel, void* d, int position);

private:
    struct imageFilterItem
    {
        // Called with the filter first, then the three rectangles in the order below. Copying an
        // item copies pointers only, so the rectangles must outlive it.
        StageFunction function;
        qorColor_IMAGERECT* input;
        qorColor_IMAGERECT* auxiliary;
        qorColor_IMAGERECT* output;
    };

    // A channel filter as the coloration stage runs it, gathered once per call.
    struct ActiveChannel
    {
        NColorChannelFilter::MapStep map;
        NColorChannelFilter::InkStep ink;
        NColorChannelFilter::ColorStep color;
        // This pointer and ramp below are plain addresses that the record never frees, so whatever
        // they point into must stay alive and unchanged for the whole call.
        const int32_t* table;
        uint32_t opacity;
        int components;
        const void* ramp;
        int32_t keys[3];
        unsigned channel;
        int step;      // an inline blend, the background record, or a call through color
        bool direct;   // no map, and the ink limit of the working depth
    };

    template <class T, class I, class O>
    static void _colorationRowsIn(NColorationFilter* f, qorColor_IMAGERECT* in,
                                  qorColor_IMAGERECT* out, size_t active);
    // Second of three nested templates: each level adds one argument, first the space, then Loop,
    // which makes those choices compile-time constants inside the row code. The space can be a
    // template argument here because its enum is forward declared with a fixed underlying type.
    template <class T, class I, class O, NColorSteps::Space S>
    static void _colorationRowsOf(NColorationFilter* f, qorColor_IMAGERECT* in,
                                  qorColor_IMAGERECT* out, size_t active);
    template <class T, class I, class O, NColorSteps::Space S, int Loop>
    static void _colorationRows(NColorationFilter* f, qorColor_IMAGERECT* in,
                                qorColor_IMAGERECT* out, size_t active);

    // Must respect mChild: a child's channel filters belong to its source, and deleting them here
    // would leave the source and its other children with dangling pointers.
    void _release();
    void _copy(const NColorationFilter& other, bool child);
    // Takes the same arguments as Prepare. The preparation steps below hand back an int so that a
    // failure can travel up, except _sortColoration, which returns nothing.
    int _prepare(NColoration* coloration, NInkScheme* scheme, unsigned space,
                 unsigned short depth, int engine, unsigned stages);
    int _prepareColoration(NColoration* coloration, int engine);
    int _preparePreStage(NColoration* coloration, NProfile& profile, unsigned workingSpace,
                         int engine);
    int _preparePostProfile(NProfile& profile, int engine);
    // The chain is a bare pointer to profile pointers, so count is the only bound on how many may
    // be read.
    int _prepareChannelFilters(NColoration* coloration, NProfile** chain, int count,
                               int engine);
    int _prepareStageFunctions();
    int _prepareVantel(NInkScheme* scheme, unsigned short depth);
    int _prepareSettingsEngine(NVantelCfg& configuration, unsigned inks);
    // Unlike the settings engine, this one also needs the ink scheme. In both, inks must not
    // exceed kMaxInks wherever it indexes the position and order arrays.
    int _prepareWorkflowEngine(NVantelCfg& configuration, NInkScheme* scheme, unsigned inks);
    int _prepareInk(NColoration* coloration, NInkScheme* scheme, unsigned short depth);
    void _sortColoration(unsigned workingSpace, unsigned short depth, int sort);
    // Being const, it can turn down a pair of rectangles without disturbing the prepared state.
    int _checkRecords(qorColor_IMAGERECT* input, qorColor_IMAGERECT* output) const;
    int _filter(qorColor_IMAGERECT* input, qorColor_IMAGERECT* output);
    // Takes the input rectangle because the transform depends on what arrives, not only on what
    // was prepared.
    int _preProfileTransform(qorColor_IMAGERECT* input);
    void _closePreProfile();

    unsigned mFlags = 0;
    unsigned mSpace = 0xffff;
    unsigned short mDepth = 0;
    unsigned short mChannels = 0;
    std::vector<NColorChannelFilter*> mChannelFilters;
    StartFunction mStart = nullptr;
    FinishFunction mFinish = nullptr;
    BackgroundFunction mBackground = nullptr;
    int mCopySource = 0;
    int mUseSourceProfile = 0;
    int mMaxInk = 255;
    int mSupportDensity = 255;
    // Finishing functions take this amount as uint32_t while it is stored as int, so it must not
    // be negative: -1 would arrive as 4294967295.
    int mDarkPredominance = 255;
    unsigned short mColorationDepth = 0;
    unsigned short mComponents = 0;
    unsigned short mWorkingSpace = 0;
    NImageRect mColorationBuffer;
    NMap mCurve;
    int mSimulationMode = 0;
    int mDarken = 0;

    NImageRect mPreCopyBuffer;
    int mPreCopyLabFormat = 0;

    // Pre-profile stage.
    void* mPreTransform = nullptr;
    int mPreSourceFormat = 8;
    int mPreDestinationFormat = 8;
    unsigned short mPreSourceDepth = 0;
    unsigned short mPreSourceChannels = 0;
    unsigned short mPreSourceComponents = 0;
    unsigned short mPreDestinationDepth = 0;
    unsigned short mPreDestinationChannels = 0;
    unsigned short mPreDestinationComponents = 0;
    NImageRect mPreProfileBuffer;
    NProfile* mWorkingProfile = nullptr;
    int mEngine = 0;
    // What the pre-profile transform was made for.
    void* mPreSourceProfile = nullptr;
    // Forms a key together with mPreSourceProfile. Both have to change whenever mPreTransform
    // does, or a later comparison would accept a transform built for another source.
    unsigned short mPreSourceSpace = 0xffff;
    std::vector<unsigned char> mPreRow;

    // Post-profile stage.
    void* mPostTransform = nullptr;
    int mPostSourceFormat = 8;
    int mPostDestinationFormat = 8;
    unsigned short mPostDepth = 0;
    unsigned short mPostChannels = 0;
    NImageRect mPostProfileBuffer;
    // Kept as a member so that its capacity survives between bands and a row of the same size
    // needs no new allocation.
    std::vector<unsigned char> mPostRow;

    // Separation.
    int mEngineKind = 0;
    NString mBaseConfig;
    NString mExtraParams;
    void* mSettingsEngine = nullptr;
    NPath mWorkflowPath;
    NPath mVariablesPath;
    void* mWorkflowTransform = nullptr;
    unsigned short mEngineInDepth = 0;
    unsigned short mEngineInChannels = 0;
    unsigned short mEngineOutDepth = 0;
    unsigned short mEngineOutChannels = 0;
    // Holds the engine position handed to the order function of the same index. With position 2 in
    // entry 0, for example, the first ink is taken from the third engine sample.
    int mPositions[kMaxInks];
    NImageRect mEngineBuffer;
    unsigned short mOrderDepth = 0;
    unsigned short mOrderCount = 0;
    // Entries start null, so each one must be assigned before it is called.
    OrderFunction mOrder[kMaxInks] = {};

    NImageRect mSeparationBuffer;
    // InkFilterCount() reports the size of this vector, not mInkCount, so the two must not be
    // assumed interchangeable.
    std::vector<NInkChannelFilter*> mInkFilters;
    unsigned short mInkDepth = 0;
    unsigned short mInkCount = 0;

    // Refilled for each coloration call, which is one reason why even a child that shares channel
    // filters needs its own list.
    std::vector<ActiveChannel> mActive;
    // Records that the channel filters are borrowed, so the source must outlive the child.
    bool mChild = false;
};
