// NColorationFilter.cpp (qorColor)
// Preparation, cloning and release of the coloration filter, and the stage vector of a call.

#include "NColorationFilter.h"

#include "NColor.h"
#include "NColoration.h"
#include "NColorationItem.h"
#include "NInkScheme.h"
#include "NProfile.h"
#include "NSeparationEngines.h"
#include "NVantelCfg.h"

#include "qorCMM.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

using CF = NColorChannelFilter;
using F = NColorationFilter;

// Prepares a chain of image stages for a colour space and depth, and runs that chain over the
// caller's input and output rectangles. Preparation starts from a released state, takes the stage
// flags from the space table and builds separation, inks and coloration in that order, while the
// coloration part adds flags for its stages before and after. A call checks the two records, turns
// the flags into a list of stages, sizes the buffers that list really uses and runs it until a
// stage returns nonzero. Copies duplicate handles and engines, except that a child borrows its
// parent's channel filters. Inner code may throw integers, which Prepare and Filter return as
// results.
const int kPigment = NColorChannelFilter::kPigment;
const int kCorrosion = NColorChannelFilter::kCorrosion;
const unsigned kLab = 3;
const unsigned kRGB = 1;
const unsigned kCMYK = 4;

struct SpaceRow
{
    unsigned space;
    // Stages the space can have. Prepare combines them with the caller's stage mask to decide what
    // to build.
    unsigned flags;
    unsigned short channels;     // 0: the ink scheme's size
};

// Space 9 is the one whose channel count comes from the ink scheme and that has separation and ink
// stages. A space not listed gets no flags, so nothing is built for it and a call comes down to
// the white stage.
const SpaceRow kSpaces[] = {
    {1, F::kColoration, 3},  {3, F::kColoration, 3},  {4, F::kColoration, 4},
    {9, F::kColoration | F::kSeparation | F::kInk | F::kMultichannel, 0},
    {10, F::kColoration, 5}, {11, F::kColoration, 6}, {12, F::kColoration, 7},
    {13, F::kColoration, 8},
};

// The coloration stage's functions by working space and depth.
struct StageRow
{
    unsigned space;
    unsigned short depth;
    // Which of the two starts a pixel depends on mCopySource: copy when the source shows through,
    // white otherwise.
    F::StartFunction copy, white;
    // In the order of mSimulationMode 0, 1 and 2; _prepareStageFunctions indexes them by that
    // number.
    F::FinishFunction methods, production, pigment;
    // Chosen by the background method that the channel filters report; for other methods
    // _atomicFilter_Background_ANY stays in place.
    F::BackgroundFunction backPigment, backCorrosion;
};

// The row of space 10 serves 10 to 13 and exists at depth 16 alone. The Lab rows have no real
// production or pigment finish because _prepareColoration moves Lab to RGB whenever a simulation
// is on.
const StageRow kStageFunctions[] = {
    {1, 8, F::_atomicFilter_Copy_RGB8, F::_atomicFilter_White_RGB8, F::_atomicFilter_None_ANY,
     F::_atomicFilter_Dark_RGB8, F::_atomicFilter_Pigment_RGB8,
     F::_atomicFilter_BackPigment_RGB8, F::_atomicFilter_BackCorrosion_RGB8},
    {3, 8, F::_atomicFilter_Copy_LAB8, F::_atomicFilter_White_LAB8, F::_atomicFilter_None_ANY,
     F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY, F::_atomicFilter_BackPigment_LAB8,
     F::_atomicFilter_BackCorrosion_LAB8},
    {4, 8, F::_atomicFilter_Copy_CMYK8, F::_atomicFilter_White_CMYK8,
     F::_atomicFilter_Invert_CMYK8, F::_atomicFilter_DarkInvert_CMYK8,
     F::_atomicFilter_PigmentInvert_CMYK8, F::_atomicFilter_BackPigment_CMYK8,
     F::_atomicFilter_BackCorrosion_CMYK8},
    {1, 16, F::_atomicFilter_Copy_RGB16, F::_atomicFilter_White_RGB16,
     F::_atomicFilter_None_ANY, F::_atomicFilter_Dark_RGB16, F::_atomicFilter_Pigment_RGB16,
     F::_atomicFilter_BackPigment_RGB16, F::_atomicFilter_BackCorrosion_RGB16},
    {3, 16, F::_atomicFilter_Copy_LAB16, F::_atomicFilter_White_LAB16,
     F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY, F::_atomicFilter_None_ANY,
     F::_atomicFilter_BackPigment_LAB16, F::_atomicFilter_BackCorrosion_LAB16},
    {4, 16, F::_atomicFilter_Copy_CMYK16, F::_atomicFilter_White_CMYK16,
     F::_atomicFilter_Invert_CMYK16, F::_atomicFilter_DarkInvert_CMYK16,
     F::_atomicFilter_PigmentInvert_CMYK16, F::_atomicFilter_BackPigment_CMYK16,
     F::_atomicFilter_BackCorrosion_CMYK16},
    {10, 16, F::_atomicFilter_Copy_NCHAX16, F::_atomicFilter_White_NCHAX16,
     F::_atomicFilter_Invert_NCHAX16, F::_atomicFilter_DarkInvert_NCHAX16,
     F::_atomicFilter_Invert_NCHAX16, F::_atomicFilter_Background_ANY,
     F::_atomicFilter_Background_ANY},
};

// Exact, case-sensitive comparison. An absent attribute matches no value, so a test for "N" treats
// a missing one as not switched off.
bool attributeIs(NColorBaseXML& object, const char* name, const char* value)
{
    NString text;
    return object.AttributeForKey(name, text) && text.Data(4) == value;
}

bool attributeIsNoCase(NColorBaseXML& object, const char* name, const char* value)
{
    NString text;
    return object.AttributeForKey(name, text) && text.CompareNoCase(std::string(value), 4) == 0;
}

void setText(NProfile& profile, const char* name, const char* value)
{
    NString text(value, 4);
    profile.SetAttributeForKey(name, text);
}

// A profile reference to a built-in profile with the filter's fixed choices.
NProfile* builtIn(int engine, const char* alias, const char* intent, const char* space)
{
    // Held by a smart pointer until all attributes are set, then released to the caller, who must
    // delete it.
    std::unique_ptr<NProfile> profile(new NProfile(engine));
    setText(*profile, "Alias", alias);
    setText(*profile, "BlackPoint", "D");
    setText(*profile, "Intent", intent);
    setText(*profile, "PreserveColors", "N");
    setText(*profile, "Space", space);
    return profile.release();
}

// The tone curve as a table stored inverted; the curve released when it is off or empty.
int rasterCurve(NColorCurve& curve, NMap& map)
{
    // A curve without an Active attribute counts as active. Releasing the map here is a success,
    // not an error.
    if (attributeIs(curve, "Active", "N") || !curve.Exists()) {
        map.Release();
        return 0;
    }
    map.Prepare();
    if (curve.RasterPoints(map.Table(), static_cast<int>(NMap::kEntries), 4) != 0)
        return -400;
    int32_t* table = map.Table();
    // Brings each entry into the 16-bit range: -3 becomes 0 and 65540 becomes 65535.
    for (size_t i = 0; i < NMap::kEntries; ++i)
        table[i] = std::clamp(table[i], 0, 65535);
    return 0;
}

// Samples [from, to) of every pixel set to all bits one: no ink in the complement convention
// of the CMYK and NCHA finishing (white in RGB).
void fillNoInk(qorColor_IMAGERECT* out, unsigned from, unsigned to)
{
    // Depth is 8 or 16 here, so a sample has 1 or 2 bytes. For depth 16 and the range 3 to 4,
    // bytes 6 and 7 of each pixel are set.
    const size_t bytes = out->depth / 8u;
    for (unsigned y = 0; y < out->height; ++y) {
        unsigned char* row = static_cast<unsigned char*>(out->data) + size_t(y) * out->rowStep;
        for (unsigned x = 0; x < out->width; ++x)
            std::memset(row + static_cast<ptrdiff_t>(x) * out->colStep + from * bytes, 0xFF,
                        (to - from) * bytes);
    }
}

// Puts pigment filters last and the others in the order in which Compare gives 1. Two pigments
// compare as equal, which keeps this a valid ordering for the sort and leaves them in coloration
// order.
bool lightToDark(const NColorChannelFilter* a, const NColorChannelFilter* b)
{
    return a->Method() != kPigment && (b->Method() == kPigment || a->Compare(b) == 1);
}

// Not the mirror image of lightToDark: the pigment filters go to the end here as well, and just
// the rest is reversed.
bool darkToLight(const NColorChannelFilter* a, const NColorChannelFilter* b)
{
    return a->Method() != kPigment && (b->Method() == kPigment || a->Compare(b) == -1);
}

}   // namespace

NColorationFilter::NColorationFilter()
{
    // -1 stands for an ink without an engine output, as position 0 is a real one.
    std::fill(mPositions, mPositions + kMaxInks, -1);
}

NColorationFilter::NColorationFilter(NColoration* coloration, NInkScheme* scheme,
                                     unsigned space, unsigned short depth, int engine)
    : NColorationFilter()
{
    // The result is dropped, so a caller that has to know about failure should construct an empty
    // filter and call Prepare itself.
    Prepare(coloration, scheme, space, depth, engine, 255);
}

NColorationFilter::NColorationFilter(const NColorationFilter& other, bool child)
    : NColorationFilter()
{
    try {
        _copy(other, child);
    }
    catch (...) {
        // The delegated constructor has already completed, so the destructor also runs after the
        // rethrow. That second release is harmless because this one leaves the handles null and
        // the lists empty.
        _release();
        throw;
    }
}

NColorationFilter::~NColorationFilter()
{
    _release();
}

// Brings the object back to a state from which _prepare can start. Each handle is cleared together
// with its release, so that repeating the call does nothing more.
void NColorationFilter::_release()
{
    // A child merely borrows the channel filters; deleting them here would leave its parent with
    // dangling pointers.
    if (!mChild) {
        for (NColorChannelFilter* f : mChannelFilters)
            delete f;
    }
    mChannelFilters.clear();
    qorCMM_CloseTransform(&mPreTransform, nullptr);
    qorCMM_CloseTransform(&mPostTransform, nullptr);
    qorCMM_CloseProfile(&mPreSourceProfile);
    delete mWorkingProfile;
    mWorkingProfile = nullptr;
    mEngineKind = 0;
    const NSeparationEngines& engines = NSeparationEngines::Linked();
    // The engine functions are linked at run time and may be absent, hence the test before the
    // call. The handle is forgotten in either case.
    if (mSettingsEngine != nullptr && engines.endVantel)
        engines.endVantel(mSettingsEngine);
    mSettingsEngine = nullptr;
    if (mWorkflowTransform != nullptr && engines.closeTransform)
        engines.closeTransform(&mWorkflowTransform);
    mWorkflowTransform = nullptr;
    // Deleted for a child too, since _copy clones the ink filters for both kinds of copy.
    for (NInkChannelFilter* f : mInkFilters)
        delete f;
    mInkFilters.clear();
    // Nothing of an earlier separation or ink preparation may be run again.
    mOrderCount = 0;
    mOrderDepth = 0;
    mEngineOutDepth = 0;
    mEngineOutChannels = 0;
    mInkCount = 0;
    std::fill(mOrder, mOrder + kMaxInks, nullptr);
}

// Expects a freshly constructed target, because it overwrites handles without closing them. Plain
// values are copied and owned objects duplicated; the stage buffers are left out, as _filter sizes
// them when they are needed.
void NColorationFilter::_copy(const NColorationFilter& other, bool child)
{
    mFlags = other.mFlags;
    mSpace = other.mSpace;
    mDepth = other.mDepth;
    mChannels = other.mChannels;
    mStart = other.mStart;
    mFinish = other.mFinish;
    mBackground = other.mBackground;
    mCopySource = other.mCopySource;
    mUseSourceProfile = other.mUseSourceProfile;
    mMaxInk = other.mMaxInk;
    mSupportDensity = other.mSupportDensity;
    mDarkPredominance = other.mDarkPredominance;
    mColorationDepth = other.mColorationDepth;
    mComponents = other.mComponents;
    mWorkingSpace = other.mWorkingSpace;
    mCurve = other.mCurve;
    mSimulationMode = other.mSimulationMode;
    mDarken = other.mDarken;
    mPreCopyLabFormat = other.mPreCopyLabFormat;

    if (other.mPreTransform != nullptr) {
        // A duplicate is needed because both filters close their transform in _release. Failure is
        // thrown, and the copy constructor cleans up.
        mPreTransform = qorCMM_DuplicateTransform(other.mPreTransform);
        if (mPreTransform == nullptr)
            throw -1;
        // The extra reference is balanced by qorCMM_CloseProfile in _release. Source profile and
        // space are taken over just with the transform they belong to.
        mPreSourceProfile = qorCMM_RetainProfile(other.mPreSourceProfile);
        mPreSourceSpace = other.mPreSourceSpace;
    }
    mPreSourceFormat = other.mPreSourceFormat;
    mPreDestinationFormat = other.mPreDestinationFormat;
    mPreSourceDepth = other.mPreSourceDepth;
    mPreSourceChannels = other.mPreSourceChannels;
    mPreSourceComponents = other.mPreSourceComponents;
    mPreDestinationDepth = other.mPreDestinationDepth;
    mPreDestinationChannels = other.mPreDestinationChannels;
    mPreDestinationComponents = other.mPreDestinationComponents;
    if (other.mWorkingProfile != nullptr)
        mWorkingProfile = new NProfile(*other.mWorkingProfile);
    mEngine = other.mEngine;

    if (other.mPostTransform != nullptr) {
        mPostTransform = qorCMM_DuplicateTransform(other.mPostTransform);
        if (mPostTransform == nullptr)
            throw -1;
    }
    mPostSourceFormat = other.mPostSourceFormat;
    mPostDestinationFormat = other.mPostDestinationFormat;
    mPostDepth = other.mPostDepth;
    mPostChannels = other.mPostChannels;

    mEngineKind = other.mEngineKind;
    mBaseConfig = other.mBaseConfig;
    mExtraParams = other.mExtraParams;
    mWorkflowPath = other.mWorkflowPath;
    mVariablesPath = other.mVariablesPath;
    mEngineInDepth = other.mEngineInDepth;
    mEngineInChannels = other.mEngineInChannels;
    mEngineOutDepth = other.mEngineOutDepth;
    mEngineOutChannels = other.mEngineOutChannels;
    std::copy(other.mPositions, other.mPositions + kMaxInks, mPositions);
    mOrderDepth = other.mOrderDepth;
    mOrderCount = other.mOrderCount;
    std::copy(other.mOrder, other.mOrder + kMaxInks, mOrder);

    for (const NInkChannelFilter* f : other.mInkFilters)
        mInkFilters.push_back(new NInkChannelFilter(*f));
    mInkDepth = other.mInkDepth;
    mInkCount = other.mInkCount;

    // A child holds the parent's pointers, so the parent must outlive it and must not be prepared
    // again while the child is in use.
    if (child) {
        mChannelFilters = other.mChannelFilters;
        mChild = true;
    }
    else {
        // Reserving first means that push_back cannot reallocate, and so cannot throw and lose a
        // filter just created.
        mChannelFilters.reserve(other.mChannelFilters.size());
        for (const NColorChannelFilter* f : other.mChannelFilters)
            mChannelFilters.push_back(new NColorChannelFilter(*f));
    }
    // Every clone runs its own separation engine.
    const NSeparationEngines& engines = NSeparationEngines::Linked();
    if (mEngineKind == 1 && other.mSettingsEngine != nullptr) {
        // The assignment inside the condition is intended: the engine is created once the
        // functions are known to be linked, and a null handle counts as failure.
        if (!engines.SettingsEngine() || (mSettingsEngine = engines.initVantel()) == nullptr)
            throw -301;
        engines.setFlags(mSettingsEngine, 0);
        engines.setPreferences(mSettingsEngine, mBaseConfig.Data(4).c_str(),
                               mExtraParams.Data(4).c_str());
    }
    if (mEngineKind == 2 && other.mWorkflowTransform != nullptr) {
        if (!engines.WorkflowEngine())
            throw -301;
        // Uses the paths that the original has already resolved against the ink scheme's file, so
        // the scheme is not needed for cloning.
        mWorkflowTransform = engines.createTransform(mWorkflowPath.DataBOM(4).c_str(),
                                                     mVariablesPath.DataBOM(4).c_str());
        if (mWorkflowTransform == nullptr)
            throw -301;
    }
}

// ---- preparation ----

int NColorationFilter::Prepare(NColoration* coloration, NInkScheme* scheme, unsigned space,
                               unsigned short depth, int engine, unsigned stages)
{
    // A child shares its parent's channel filters: preparing it would lose them.
    if (mChild)
        return -500;
    try {
        return _prepare(coloration, scheme, space, depth, engine, stages);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -999;
    }
}

int NColorationFilter::_prepare(NColoration* coloration, NInkScheme* scheme, unsigned space,
                                unsigned short depth, int engine, unsigned stages)
{
    // Comes first because the steps below open handles into members and would otherwise overwrite
    // those of an earlier preparation.
    _release();
    mFlags = 0;
    for (const SpaceRow& row : kSpaces) {
        if (row.space != space)
            continue;
        mFlags = row.flags;
        if (row.channels != 0) {
            mChannels = row.channels;
        }
        else {
            if (scheme == nullptr)
                return -200;
            // For space 9 with a scheme of six inks, mChannels becomes 6, and _checkRecords then
            // demands at least six output channels.
            mChannels = static_cast<unsigned short>(scheme->Size());
        }
    }
    mSpace = space;
    mDepth = depth;
    // A part is built when the space supports it and the caller asked for it.
    const unsigned both = mFlags & stages;
    if ((both & kSeparation) != 0) {
        const int result = _prepareVantel(scheme, depth);
        if (result != 0)
            return result;
    }
    if ((both & kInk) != 0) {
        // Passes on mFlags before the coloration part has added its bits for the pre and post
        // stages.
        const int result = _prepareInk(coloration, scheme, depth);
        if (result != 0)
            return result;
    }
    if ((both & kColoration) != 0) {
        if (coloration == nullptr)
            return -1;
        return _prepareColoration(coloration, engine);
    }
    return 0;
}

int NColorationFilter::_prepareColoration(NColoration* coloration, int engine)
{
    NProfile profile = coloration->Profile();
    const int space = profile.Space();
    // A profile without a known space becomes 0xffff, which matches no row of kStageFunctions, so
    // preparation ends with -100 at the latest in _prepareStageFunctions.
    const unsigned workingSpace = space < 0 ? 0xffff : static_cast<unsigned>(space);

    // 0 keeps the order of the coloration's items.
    int sort = 0;
    if (attributeIsNoCase(*coloration, "SortMethod", "Light2Dark"))
        sort = 1;
    else if (attributeIsNoCase(*coloration, "SortMethod", "Dark2Light"))
        sort = 2;
    // Set before the pre stage and the profile chain are prepared, since both choose their
    // profiles by it.
    mSimulationMode = 0;
    mDarken = 0;
    if (attributeIsNoCase(*coloration, "SimulationType", "Production")) {
        mSimulationMode = 1;
    }
    else if (attributeIsNoCase(*coloration, "SimulationType", "ProductionDarken")) {
        mSimulationMode = 1;
        mDarken = 1;
    }
    else if (attributeIsNoCase(*coloration, "SimulationType", "ProductionPigment")) {
        mSimulationMode = 2;
        // Overrides whatever SortMethod asked for: this simulation runs light to dark.
        sort = 1;
    }
    mEngine = engine;

    mCopySource = 0;
    if (attributeIs(*coloration, "CopySource", "Y")) {
        const int result = _preparePreStage(coloration, profile, workingSpace, engine);
        if (result != 0)
            return result;
        mCopySource = 1;
    }

    // The channel filters' profile chain, owned here.
    std::vector<std::unique_ptr<NProfile>> chain;
    mWorkingSpace = static_cast<unsigned short>(workingSpace);
    // Lab has no production or pigment finish, so a simulation in Lab works in ProPhoto RGB. The
    // chain leads the channel colours there, and the post stage brings the result back to the
    // coloration's profile.
    if (workingSpace == kLab && mSimulationMode != 0) {
        chain.emplace_back(builtIn(engine, "@CIELAB", "Default", "LAB"));
        chain.emplace_back(builtIn(engine, "@ProPhotoRGB", "Absolute", "RGB"));
        mWorkingSpace = kRGB;
        const int result = _preparePostProfile(profile, engine);
        if (result != 0)
            return result;
    }
    else {
        chain.emplace_back(new NProfile(profile));
    }

    mMaxInk = 255;
    mSupportDensity = 255;
    mDarkPredominance = 255;
    coloration->AttributeForKey("MaxInk", &mMaxInk);
    coloration->AttributeForKey("SupportDensity", &mSupportDensity);
    coloration->AttributeForKey("DarkPredominance", &mDarkPredominance);
    // In mode 1 a value of 255 is taken as not set and replaced by 102, which means that 255
    // itself cannot be selected there.
    if (mSimulationMode == 1 && mDarkPredominance == 255)
        mDarkPredominance = 102;
    // Values from the document, kept where the per-pixel arithmetic stays in range.
    mMaxInk = std::clamp(mMaxInk, 0, INT_MAX / 257);
    mSupportDensity = std::clamp(mSupportDensity, 0, 255);
    mDarkPredominance = std::clamp(mDarkPredominance, 0, 255);
    mColorationDepth = mDepth;
    if (mDepth != 8 && mDepth != 16)
        return -103;
    // 257 maps the 8-bit range exactly onto the 16-bit one: 255 becomes 65535, 102 becomes 26214
    // and a MaxInk of 2295 becomes 589815.
    if (mDepth == 16) {
        mMaxInk *= 257;
        mSupportDensity *= 257;
        mDarkPredominance *= 257;
    }
    // The table must be ready before the channel filters, which receive its address in their
    // Prepare.
    const int curve = rasterCurve(*coloration->CurveAddr(), mCurve);
    if (curve != 0)
        return curve;

    // Borrowed pointers to the chain, valid for the length of the call below; the chain itself is
    // destroyed when this method returns.
    std::vector<NProfile*> references;
    for (auto& p : chain)
        references.push_back(p.get());
    const int filters = _prepareChannelFilters(coloration, references.data(),
                                               static_cast<int>(references.size()), engine);
    if (filters != 0)
        return filters;
    // Sorting needs the finished filters, because their colours supply the sort keys.
    _sortColoration(mWorkingSpace, mDepth, sort);
    return _prepareStageFunctions();
}

int NColorationFilter::_preparePreStage(NColoration* coloration, NProfile& profile,
                                        unsigned workingSpace, int engine)
{
    mUseSourceProfile = 0;
    // With UseSourceProfile "Y" the input is just copied ahead of the coloration, so no working
    // profile or transform is set up. Otherwise a conversion into the working space is prepared.
    if (attributeIs(*coloration, "UseSourceProfile", "Y")) {
        mUseSourceProfile = 1;
        mFlags |= kPreCopy;
        mPreCopyLabFormat = workingSpace == kLab ? (mDepth == 16 ? 29 : 28) : 0;
        return 0;
    }
    mFlags |= kPreProfile;
    // The source side stays open, since no input image is known during preparation. The
    // destination side can be fixed now.
    mPreSourceDepth = 0;
    mPreSourceChannels = 0;
    mPreSourceComponents = 0;
    mPreSourceFormat = 8;
    mPreDestinationDepth = mDepth;
    delete mWorkingProfile;
    // Cleared between delete and new: if creating the profile throws, _release would otherwise
    // delete the old one a second time.
    mWorkingProfile = nullptr;
    // Must agree with the space in which the channel filters work, hence ProPhoto RGB for a Lab
    // simulation.
    mWorkingProfile = workingSpace == kLab && mSimulationMode != 0
                          ? builtIn(engine, "@ProPhotoRGB", "Default", "RGB")
                          : new NProfile(profile);
    mPreDestinationComponents = static_cast<unsigned short>(mWorkingProfile->Components());
    // Leaves room for the channel numbers that the items use. An RGB profile with 3 components and
    // items up to channel 4 gives Size(4) = 5, so the buffer gets 5 channels.
    mPreDestinationChannels = static_cast<unsigned short>(
        std::max<unsigned>(mPreDestinationComponents, coloration->Size(4)));
    qorCMM_CloseTransform(&mPreTransform, nullptr);
    const int destinationSpace = mWorkingProfile->Space();
    mPreDestinationFormat = NColor::FormatColorFromSpace(
        destinationSpace < 0 ? 0xffff : static_cast<unsigned>(destinationSpace), mDepth);
    return 0;
}

// Builds the way back from ProPhoto RGB to the coloration's own profile; _prepareColoration calls
// it for Lab alone, which is why three channels are fixed.
int NColorationFilter::_preparePostProfile(NProfile& profile, int engine)
{
    mFlags |= kPostProfile;
    mPostDepth = mDepth;
    mPostChannels = 3;
    void* profiles[2] = {qorCMM_LoadProfileFromFile("@ProPhotoRGB"), profile.ProfileAddr(true)};
    const int intent = 3;
    mPostTransform = qorCMM_CreateProfileColorTransEx(const_cast<const void* const*>(profiles),
                                                      &intent, 2, 0, engine);
    // Both handles are closed before the transform is tested, so the failing path releases them
    // too.
    qorCMM_CloseProfile(&profiles[0]);
    qorCMM_CloseProfile(&profiles[1]);
    if (mPostTransform == nullptr)
        return -1;
    mPostSourceFormat = mDepth == 16 ? 9 : 8;
    mPostDestinationFormat = mDepth == 16 ? 27 : 26;
    return 0;
}

// Builds one filter per coloration item and drops those that come out empty. If none is left,
// _filter omits the coloration and post stages.
int NColorationFilter::_prepareChannelFilters(NColoration* coloration, NProfile** chain,
                                              int count, int engine)
{
    for (NColorChannelFilter* f : mChannelFilters)
        delete f;
    mChannelFilters.clear();
    mChannelFilters.reserve(coloration->Size(0));
    // Shared by all the Prepare calls in item order, so an item sees what earlier ones set, and
    // the final value selects the background function.
    int backgroundMethod = 1;
    for (unsigned i = 0; i < coloration->Size(0); ++i) {
        std::unique_ptr<NColorChannelFilter> filter(new NColorChannelFilter());
        void* transform = nullptr;
        const int result = filter->Prepare(coloration->GetAt(i), chain, count, mFlags, mDepth,
                                           engine, &transform, &mCurve, &backgroundMethod);
        // Handed over before the result is checked, so that a transform created by a filter that
        // then fails still has an owner.
        if (transform != nullptr)
            coloration->RetainTransform(transform);
        if (result != 0)
            return result;
        if (!filter->Empty())
            mChannelFilters.push_back(filter.release());
    }
    mBackground = _atomicFilter_Background_ANY;
    for (const StageRow& row : kStageFunctions) {
        // Spaces 10 to 13 share one row; working space 12 at depth 16 finds that of space 10.
        const unsigned space = mWorkingSpace >= 10 && mWorkingSpace <= 13 ? 10 : mWorkingSpace;
        if (row.space != space || row.depth != mDepth)
            continue;
        if (backgroundMethod == kPigment)
            mBackground = row.backPigment;
        else if (backgroundMethod == kCorrosion)
            mBackground = row.backCorrosion;
    }
    return 0;
}

int NColorationFilter::_prepareStageFunctions()
{
    const unsigned space = mWorkingSpace >= 10 && mWorkingSpace <= 13 ? 10 : mWorkingSpace;
    for (const StageRow& row : kStageFunctions) {
        if (row.space != space || row.depth != mDepth)
            continue;
        // The copy variant needs the pre stage's pixels as its input, which is why mCopySource is
        // set once that stage has been prepared.
        mStart = mCopySource != 0 ? row.copy : row.white;
        const F::FinishFunction finishes[] = {row.methods, row.production, row.pigment};
        mFinish = finishes[mSimulationMode];
        // For the shared row the number of components comes from the real working space, not from
        // the row's 10.
        mComponents = static_cast<unsigned short>(
            space == 10 ? NColor::ComponentsBySpace(mWorkingSpace) : (space == kCMYK ? 4 : 3));
        return 0;
    }
    // No row fits, for example working space 11 at depth 8.
    return -100;
}

void NColorationFilter::_sortColoration(unsigned workingSpace, unsigned short depth, int sort)
{
    // Keys are set for these three spaces even when no sorting is asked for; in other spaces,
    // without colour data or after a failed conversion, a filter keeps the keys it had.
    if (workingSpace == kRGB || workingSpace == kLab || workingSpace == kCMYK) {
        const unsigned n = workingSpace == kCMYK ? 4 : 3;
        for (NColorChannelFilter* f : mChannelFilters) {
            if (f->ColorData() == nullptr)
                continue;
            // The colour data is untyped, and the depth tells whether it holds shorts or bytes. It
            // must be the depth given to the filters' Prepare.
            NColor colour = depth == 16
                                ? NColor(workingSpace, n,
                                         static_cast<const unsigned short*>(f->ColorData()))
                                : NColor(workingSpace, n,
                                         static_cast<const unsigned char*>(f->ColorData()));
            if (colour.Convert(8, nullptr) != 0)
                continue;
            if (depth == 16)
                f->SetSortKeys(colour.Component16(0), colour.Component16(1),
                               colour.Component16(2));
            else
                f->SetSortKeys(colour.Component8(0), colour.Component8(1),
                               colour.Component8(2));
        }
    }
    // A stable sort keeps filters that compare as equal in the coloration's order, so the result
    // can be repeated.
    if (sort == 1)
        std::stable_sort(mChannelFilters.begin(), mChannelFilters.end(), lightToDark);
    else if (sort == 2)
        std::stable_sort(mChannelFilters.begin(), mChannelFilters.end(), darkToLight);
}

int NColorationFilter::_prepareVantel(NInkScheme* scheme, unsigned short depth)
{
    if (scheme == nullptr)
        return -200;
    // Cleared again for each preparation, so that a smaller scheme does not inherit positions of a
    // larger one.
    std::fill(mPositions, mPositions + kMaxInks, -1);
    if (scheme->VantelPosition(mPositions, kMaxInks) != 0)
        return -201;
    mEngineKind = 0;
    NVantelCfg configuration = scheme->VantelCfg();
    // A configuration that gives no version is treated as version 1, the settings engine. Version
    // 2 selects the workflow engine, and others are refused with -300.
    int version = 1;
    configuration.AttributeForKey("Version", &version);
    const unsigned inks = static_cast<unsigned>(scheme->Size());
    if (version == 2)
        return _prepareWorkflowEngine(configuration, scheme, inks);
    if (version == 1)
        return _prepareSettingsEngine(configuration, inks);
    return -300;
}

int NColorationFilter::_prepareSettingsEngine(NVantelCfg& configuration, unsigned inks)
{
    if (!configuration.AttributeForKey("BaseConfig", mBaseConfig))
        return -302;
    if (!configuration.AttributeForKey("ExtraParams", mExtraParams))
        return -303;
    const NSeparationEngines& engines = NSeparationEngines::Linked();
    if (!engines.SettingsEngine())
        return -301;
    mSettingsEngine = engines.initVantel();
    if (mSettingsEngine == nullptr)
        return -301;
    // From here on a clone knows that it has to open a settings engine of its own.
    mEngineKind = 1;
    engines.setFlags(mSettingsEngine, 0);
    engines.setPreferences(mSettingsEngine, mBaseConfig.Data(4).c_str(),
                           mExtraParams.Data(4).c_str());
    // Settings that yield no channel (or fail to load) leave an engine without inks.
    const int outputs = engines.getChannels(mSettingsEngine);
    // The engine stays open on this return; _release ends it later through mSettingsEngine.
    if (outputs <= 0)
        return -301;
    mEngineInDepth = mDepth;
    mEngineInChannels = 3;
    mEngineOutDepth = mDepth;
    mEngineOutChannels = static_cast<unsigned short>(outputs);
    mOrderDepth = mDepth;
    mOrderCount = static_cast<unsigned short>(inks);
    // With four outputs and positions 2, 7 and -1, the first ink takes its engine channel through
    // the Direct function and the other two get the White one.
    for (unsigned k = 0; k < inks; ++k) {
        // A position outside the engine's outputs is read as none.
        const bool none = mPositions[k] < 0 || mPositions[k] >= mEngineOutChannels;
        mOrder[k] = none ? _atomicFilter_White_ORDER16 : _atomicFilter_Direct_ORDER16;
    }
    return 0;
}

int NColorationFilter::_prepareWorkflowEngine(NVantelCfg& configuration, NInkScheme* scheme,
                                              unsigned inks)
{
    NString configurationName;
    NString variablesName;
    if (!configuration.AttributeForKey("Configuration", configurationName))
        return -304;
    if (!configuration.AttributeForKey("Variables", variablesName))
        return -305;
    mWorkflowPath = NPath{NString(configurationName.Data(4), 4)};
    mVariablesPath = NPath{NString(variablesName.Data(4), 4)};
    const NPath file = scheme->Path();
    // Relative names are resolved against the folder of the scheme's file. A scheme without a path
    // leaves them relative, and absolute ones are used as given.
    if (!file.Empty()) {
        if (mWorkflowPath.IsRelative())
            mWorkflowPath = NPath(file.Parent()).Append(configurationName);
        if (mVariablesPath.IsRelative())
            mVariablesPath = NPath(file.Parent()).Append(variablesName);
    }
    const NSeparationEngines& engines = NSeparationEngines::Linked();
    if (!engines.WorkflowEngine())
        return -301;
    // Both resolved paths stay in members because _copy creates a clone's transform from them.
    mWorkflowTransform = engines.createTransform(mWorkflowPath.DataBOM(4).c_str(),
                                                 mVariablesPath.DataBOM(4).c_str());
    if (mWorkflowTransform == nullptr)
        return -301;
    mEngineKind = 2;
    // Unlike the settings engine, this one dictates its depths and channel counts, so they are
    // asked for instead of being derived from the call.
    mEngineInDepth = static_cast<unsigned short>(engines.getInBPC(mWorkflowTransform));
    mEngineInChannels = static_cast<unsigned short>(engines.getInChannels(mWorkflowTransform));
    mEngineOutDepth = static_cast<unsigned short>(engines.getOutBPC(mWorkflowTransform));
    mEngineOutChannels = static_cast<unsigned short>(engines.getOutChannels(mWorkflowTransform));
    // Neither set of ordering functions fits another depth. The transform remains in its member
    // for _release to close.
    if (mEngineOutDepth != 8 && mEngineOutDepth != 16)
        return -301;
    const bool sixteen = mEngineOutDepth == 16;
    // An engine with 8-bit output yields an 8-bit separation buffer even if the caller works in 16
    // bits; with 16-bit output the buffer follows the caller's depth.
    mOrderDepth = sixteen ? mDepth : 8;
    mOrderCount = static_cast<unsigned short>(inks);
    for (unsigned k = 0; k < inks; ++k) {
        const bool none = mPositions[k] < 0 || mPositions[k] >= mEngineOutChannels;
        if (sixteen)
            mOrder[k] = none ? _atomicFilter_White_ORDER16 : _atomicFilter_Invert_ORDER16;
        else
            mOrder[k] = none ? _atomicFilter_White_ORDER8 : _atomicFilter_Invert_ORDER8;
    }
    return 0;
}

int NColorationFilter::_prepareInk(NColoration* coloration, NInkScheme* scheme,
                                   unsigned short depth)
{
    for (NInkChannelFilter* f : mInkFilters)
        delete f;
    mInkFilters.clear();
    if (scheme == nullptr)
        return -200;
    if (coloration == nullptr)
        return -1;
    int ids[kMaxInks];
    // Entries beyond the scheme's inks stay at -1.
    std::fill(ids, ids + kMaxInks, -1);
    if (scheme->ID(ids, kMaxInks) != 0)
        return -202;
    const unsigned inks = static_cast<unsigned>(scheme->Size());
    mInkFilters.reserve(coloration->Size(0));
    for (unsigned i = 0; i < coloration->Size(0); ++i) {
        // The smart pointer deletes a filter that fails or comes out empty; the rest pass into
        // mInkFilters, which owns them.
        std::unique_ptr<NInkChannelFilter> filter(new NInkChannelFilter());
        const int result =
            filter->Prepare(coloration->GetAt(i), ids, inks, depth, static_cast<int>(mFlags));
        if (result != 0)
            return result;
        if (!filter->Empty())
            mInkFilters.push_back(filter.release());
    }
    // Recorded after all filters succeeded, so a failed preparation does not announce inks;
    // _release has set the count to 0.
    mInkDepth = depth;
    mInkCount = static_cast<unsigned short>(inks);
    return 0;
}

// ---- a call ----

int NColorationFilter::Filter(qorColor_IMAGERECT* input, qorColor_IMAGERECT* output)
{
    try {
        // The records are tested before a stage or buffer is touched, so a refused call leaves the
        // output unchanged.
        const int checked = _checkRecords(input, output);
        if (checked != 0)
            return checked;
        return _filter(input, output);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -999;
    }
}

int NColorationFilter::_checkRecords(qorColor_IMAGERECT* input,
                                     qorColor_IMAGERECT* output) const
{
    if (input == nullptr || output == nullptr)
        return -5;
    if (input->data == nullptr || output->data == nullptr)
        return -1;
    if ((input->depth != 8 && input->depth != 16) || (output->depth != 8 && output->depth != 16))
        return -103;
    // The later filling of unused channels relies on this, as it writes up to mChannels in each
    // pixel.
    if (output->channels < mChannels)
        return -107;
    // Without the source showing through, the coloration does not depend on the input's channels,
    // so their number is not tested.
    if ((mFlags & kColoration) != 0 && mCopySource != 0) {
        unsigned needed = mComponents;
        // A version 2 record states its own space, and the input is still unconverted at this
        // point. A CMYK input therefore needs 4 channels even if the working space is RGB with 3.
        if ((mFlags & kPreProfile) != 0 && input->version >= 2)
            needed = NColor::ComponentsBySpace(NColor::SpaceCMM2Native(input->colorSpace));
        if (input->channels < needed)
            return -107;
    }
    return 0;
}

int NColorationFilter::_filter(qorColor_IMAGERECT* input, qorColor_IMAGERECT* output)
{
    const unsigned w = output->width;
    const unsigned h = output->height;
    // Eight slots are enough: pre stage, coloration or white, post stage, separation and ink make
    // at most five stages, and at most five buffers are requested.
    imageFilterItem stages[8];
    int n = 0;
    // Buffers are sized once the stages are known: the last stage writes the caller's output.
    struct Growth
    {
        NImageRect* buffer;
        unsigned short depth, channels;
    };
    Growth growth[8];
    int grown = 0;
    // Notes the wanted size and returns the rectangle's address while the buffer is still unsized.
    // The stages keep that address, so Rect() must go on returning the same one after Update.
    auto grow = [&](NImageRect& buffer, unsigned short depth, unsigned short channels) {
        growth[grown++] = {&buffer, depth, channels};
        return buffer.Rect();
    };
    const bool filters = !mChannelFilters.empty();
    qorColor_IMAGERECT* current = input;
    // Channels of the space that the last stage writes; the coloration and post-profile
    // stages write their working components only.
    unsigned short written = mChannels;
    if ((mFlags & kColoration) != 0) {
        if ((mFlags & kPreProfile) != 0) {
            qorColor_IMAGERECT* to =
                grow(mPreProfileBuffer, mPreDestinationDepth, mPreDestinationChannels);
            stages[n++] = {_filterPreProfile, current, nullptr, to};
            current = to;
            written = mChannels;
        }
        else if ((mFlags & kPreCopy) != 0) {
            qorColor_IMAGERECT* to = grow(mPreCopyBuffer, mDepth, input->channels);
            stages[n++] = {_filterPreCopy, current, nullptr, to};
            current = to;
            written = mChannels;
        }
        // Without channel filters, a prepared pre stage passes its result on as the coloration;
        // only when there is none does a white stage take its place.
        if (filters) {
            qorColor_IMAGERECT* to = grow(mColorationBuffer, mColorationDepth, mComponents);
            stages[n++] = {_filterColoration, current, nullptr, to};
            current = to;
            written = mComponents;
        }
        else if ((mFlags & (kPreProfile | kPreCopy)) == 0) {
            qorColor_IMAGERECT* to = grow(mColorationBuffer, mColorationDepth, mComponents);
            stages[n++] = {_filterWhite, current, nullptr, to};
            current = to;
            written = mChannels;
        }
        if (filters && (mFlags & kPostProfile) != 0) {
            qorColor_IMAGERECT* to = grow(mPostProfileBuffer, mPostDepth, mPostChannels);
            stages[n++] = {_filterPostProfile, current, nullptr, to};
            current = to;
            written = mPostChannels;
        }
    }
    // Requested for ink without separation as well, but then no stage refers to it and it is not
    // sized.
    if ((mFlags & (kSeparation | kInk)) != 0)
        grow(mSeparationBuffer, mOrderDepth, mOrderCount);
    if ((mFlags & kSeparation) != 0) {
        if (filters) {
            // The engine writes its raw channels to this auxiliary buffer, and the stage's output
            // receives them in ink order.
            qorColor_IMAGERECT* engine = grow(mEngineBuffer, mEngineOutDepth, mEngineOutChannels);
            stages[n++] = {_filterVantel, current, engine, mSeparationBuffer.Rect()};
        }
        else {
            // With nothing to separate, the engine is skipped and white goes straight into the
            // ink-ordered buffer.
            stages[n++] = {_filterWhite, current, nullptr, mSeparationBuffer.Rect()};
        }
        current = mSeparationBuffer.Rect();
        written = mChannels;
    }
    if ((mFlags & kInk) != 0) {
        // Takes the running result as its input and the caller's original image as the auxiliary
        // one.
        stages[n++] = {_filterInk, current, input, output};
        written = mChannels;
    }
    // No flag asked for a stage, so the output is still given a defined content.
    if (n == 0) {
        stages[n++] = {_filterWhite, input, nullptr, output};
        written = mChannels;
    }
    // Redirects the last stage to the caller's image, which saves a final copy. With coloration
    // alone, mColorationBuffer was requested but is no longer referenced, so the loop below does
    // not allocate it.
    stages[n - 1].output = output;
    for (int g = 0; g < grown; ++g) {
        const qorColor_IMAGERECT* rect = growth[g].buffer->Rect();
        bool used = false;
        for (int i = 0; i < n; ++i)
            used = used || stages[i].input == rect || stages[i].auxiliary == rect
                   || stages[i].output == rect;
        // Sizing has to happen before the first stage runs, as stages receive nothing but the
        // rectangles' addresses. A failure returns before anything is written to the output.
        if (used && growth[g].buffer->Update(w, h, growth[g].depth, growth[g].channels) != 0)
            return -1;
    }
    for (int i = 0; i < n; ++i) {
        // The order is essential, as each stage reads what an earlier one wrote. After an error
        // the output may be untouched or partly written.
        const int result =
            stages[i].function(this, stages[i].input, stages[i].auxiliary, stages[i].output);
        if (result != 0)
            return result;
    }
    // A space with more channels than the coloration's: the others carry no ink.
    if (written < mChannels)
        fillNoInk(output, written, mChannels);
    // When the last stage wrote 3 components for a space with 4 channels, sample 3 of each pixel
    // has just been filled, so no channel of the space is left undefined.
    return 0;
}
