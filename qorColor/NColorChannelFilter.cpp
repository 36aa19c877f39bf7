// NColorChannelFilter.cpp (qorColor)

#include "NColorChannelFilter.h"

#include "NColor.h"
#include "NColorationItem.h"
#include "NProfile.h"
#include "NString.h"

#include "qorCMM.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace {

// Turns one coloration item into the tables and function pointers of a per-pixel filter. _prepare
// collects handles, intents and the black-point setting from the profile chain, then reads the
// method, opacity, curve and channel. An item with nothing to draw ends in _makeEmpty; otherwise
// _buildRamp converts the gradient into a byte buffer and _chooseSteps picks the functions. That
// order matters, because the ramp's size check needs mDepth and mComponents, and the choice of
// steps needs mCurveTable and mRamp. Helpers report failure by return code or by throwing an int,
// and Prepare turns both into its result.
const int kNoChannel = -1;
// Accepted as a ChannelNo: _prepare replaces it with channel 0 and remembers the background in a
// flag.
const int kBackground = -2;
// Bit of the flags argument; when it is set, an item that has ink levels is treated as having no
// channel.
const unsigned kInkLevelsStage = 4;
const unsigned long kStoredInverted = 4;

struct Word
{
    const char* text;
    int value;
};

// "Normal" is a second word for kMultiply. "Texture" is recognised but lies outside
// kAdd..kCorrosion, so _prepare makes such an item empty.
const Word kMethods[] = {
    {"Add", NColorChannelFilter::kAdd},         {"Multiply", NColorChannelFilter::kMultiply},
    {"Pigment", NColorChannelFilter::kPigment}, {"Corrosion", NColorChannelFilter::kCorrosion},
    {"Texture", NColorChannelFilter::kTexture}, {"Normal", NColorChannelFilter::kMultiply},
};

const Word kIntents[] = {
    {"Perceptual", 0}, {"Saturation", 1}, {"Relative", 2}, {"Absolute", 3}, {"Matching", 4},
};

// A missing attribute and an unknown word both give the fallback, so callers cannot tell them
// apart. The array reference lets the compiler supply the table's length.
template <size_t N>
int wordValue(NColorBaseXML& object, const char* name, const Word (&table)[N], int otherwise)
{
    NString text;
    if (!object.AttributeForKey(name, text))
        return otherwise;
    for (const Word& row : table) {
        if (text.CompareNoCase(std::string(row.text), 4) == 0)
            return row.value;
    }
    return otherwise;
}

// A missing attribute answers false, so a test for "N" treats an absent switch as not turned off.
bool attributeIs(NColorBaseXML& object, const char* name, const char* value)
{
    NString text;
    return object.AttributeForKey(name, text) && text.Data(4) == value;
}

// Profile handles retained for the preparation and closed on every path.
struct Handles
{
    std::vector<void*> list;
    ~Handles()
    {
        // Iterates by reference because the close call takes the address of the stored handle.
        for (void*& h : list)
            qorCMM_CloseProfile(&h);
    }
};

using CF = NColorChannelFilter;

struct ColorRow
{
    unsigned short depth;
    unsigned space;
    CF::ColorStep add, multiply, pigment, corrosion;
};

// One row for each supported pair of depth and working space; for any other pair _chooseSteps
// throws -100. Spaces 10 to 13 share one set of functions and have rows at 16 bits only.
const ColorRow kColorSteps[] = {
    {8, 1, CF::_atomicColor_FilterAdd_RGB8, CF::_atomicColor_FilterMultiply_RGB8,
     CF::_atomicColor_FilterPigment_RGB8, CF::_atomicColor_FilterCorrosion_RGB8},
    {8, 3, CF::_atomicColor_FilterAdd_LAB8, CF::_atomicColor_FilterMultiply_LAB8,
     CF::_atomicColor_FilterPigment_LAB8, CF::_atomicColor_FilterCorrosion_LAB8},
    {8, 4, CF::_atomicColor_FilterAdd_CMYK8, CF::_atomicColor_FilterMultiply_CMYK8,
     CF::_atomicColor_FilterPigment_CMYK8, CF::_atomicColor_FilterCorrosion_CMYK8},
    {16, 1, CF::_atomicColor_FilterAdd_RGB16, CF::_atomicColor_FilterMultiply_RGB16,
     CF::_atomicColor_FilterPigment_RGB16, CF::_atomicColor_FilterCorrosion_RGB16},
    {16, 3, CF::_atomicColor_FilterAdd_LAB16, CF::_atomicColor_FilterMultiply_LAB16,
     CF::_atomicColor_FilterPigment_LAB16, CF::_atomicColor_FilterCorrosion_LAB16},
    {16, 4, CF::_atomicColor_FilterAdd_CMYK16, CF::_atomicColor_FilterMultiply_CMYK16,
     CF::_atomicColor_FilterPigment_CMYK16, CF::_atomicColor_FilterCorrosion_CMYK16},
    {16, 10, CF::_atomicColor_FilterAdd_NCHAX16, CF::_atomicColor_FilterMultiply_NCHAX16,
     CF::_atomicColor_FilterPigment_NCHAX16, CF::_atomicColor_FilterCorrosion_NCHAX16},
    {16, 11, CF::_atomicColor_FilterAdd_NCHAX16, CF::_atomicColor_FilterMultiply_NCHAX16,
     CF::_atomicColor_FilterPigment_NCHAX16, CF::_atomicColor_FilterCorrosion_NCHAX16},
    {16, 12, CF::_atomicColor_FilterAdd_NCHAX16, CF::_atomicColor_FilterMultiply_NCHAX16,
     CF::_atomicColor_FilterPigment_NCHAX16, CF::_atomicColor_FilterCorrosion_NCHAX16},
    {16, 13, CF::_atomicColor_FilterAdd_NCHAX16, CF::_atomicColor_FilterMultiply_NCHAX16,
     CF::_atomicColor_FilterPigment_NCHAX16, CF::_atomicColor_FilterCorrosion_NCHAX16},
};

}   // namespace

NColorChannelFilter::NColorChannelFilter() = default;

NColorChannelFilter::NColorChannelFilter(NColorationItem* item, NProfile** chain, int count,
                                         unsigned flags, unsigned short depth, int engine,
                                         void** transform, NMap* curve, int* backgroundMethod)
{
    // The result code is not kept, so a caller that needs it should default-construct the filter
    // and call Prepare itself.
    Prepare(item, chain, count, flags, depth, engine, transform, curve, backgroundMethod);
}

NColorChannelFilter::NColorChannelFilter(const NColorChannelFilter& other)
    : mMethod(other.mMethod),
      mChannel(other.mChannel),
      mOpacity(other.mOpacity),
      mDepth(other.mDepth),
      mComponents(other.mComponents),
      mRampSize(other.mRampSize),
      mCurveTable(other.mCurveTable),
      mMap8(other.mMap8),
      mMap16(other.mMap16),
      mInk8(other.mInk8),
      mInk16(other.mInk16),
      mColor(other.mColor),
      mGradient(other.mGradient),
      mOwnCurve(other.mOwnCurve),
      mOwnCurveFlag(other.mOwnCurveFlag),
      mEmpty(other.mEmpty)
{
    std::copy(other.mKeys, other.mKeys + 3, mKeys);
    // The ramp is duplicated because each filter owns and frees its own. mRampSize is already set
    // by the initialiser list.
    if (other.mRamp) {
        mRamp.reset(new (std::nothrow) unsigned char[mRampSize]);
        if (!mRamp)
            throw -1;
        std::copy(other.mRamp.get(), other.mRamp.get() + mRampSize, mRamp.get());
    }
    // A pointer into the other filter's ramp is re-aimed at the copy, or it would dangle once the
    // other is destroyed. In an empty filter both sides of the test are null and the result is
    // null too.
    mColorData = other.mColorData == other.mRamp.get() ? mRamp.get() : other.mColorData;
    // The table pointer copied above refers to the other filter's curve, so it is fetched again
    // from this one's. A table lent by the caller stays shared.
    if (mOwnCurveFlag)
        mCurveTable = mOwnCurve.Table();
}

int NColorChannelFilter::Prepare(NColorationItem* item, NProfile** chain, int count,
                                 unsigned flags, unsigned short depth, int engine,
                                 void** transform, NMap* curve, int* backgroundMethod)
{
    // The ramp and the pointer into it go together, before anything can fail. Other members may
    // keep values from an earlier call, so use the filter only after a result of 0.
    mRamp.reset();
    mRampSize = 0;
    mColorData = nullptr;
    try {
        return _prepare(item, chain, count, flags, depth, engine, transform, curve,
                        backgroundMethod);
    }
    catch (int code) {
        // The helpers throw plain ints, which become the result here; any other exception gives
        // -999.
        return code;
    }
    catch (...) {
        return -999;
    }
}

int NColorChannelFilter::Compare(const NColorChannelFilter* other) const
{
    // Lightness decides first and chroma breaks ties. The hue key takes no part, so filters that
    // differ only in hue compare as equal.
    if (mKeys[0] != other->mKeys[0])
        return mKeys[0] < other->mKeys[0] ? -1 : 1;
    if (mKeys[1] != other->mKeys[1])
        return mKeys[1] < other->mKeys[1] ? -1 : 1;
    return 0;
}

void NColorChannelFilter::SetSortKeys(int32_t lightness, int32_t chroma, int32_t hue)
{
    mKeys[0] = lightness;
    mKeys[1] = chroma;
    mKeys[2] = hue;
}

int NColorChannelFilter::_prepare(NColorationItem* item, NProfile** chain, int count,
                                  unsigned flags, unsigned short depth, int engine,
                                  void** transform, NMap* curve, int* backgroundMethod)
{
    mEmpty = false;
    if (item == nullptr || chain == nullptr || count <= 0)
        return -100;
    Handles handles;
    std::vector<int> intents;
    int blackPoint = -1;
    for (int i = 0; i < count; ++i) {
        if (chain[i] == nullptr)
            return -100;
        // The retained handle goes straight into the list, whose destructor closes it on the early
        // returns and throws below.
        handles.list.push_back(chain[i]->ProfileAddr(true));
        intents.push_back(wordValue(*chain[i], "Intent", kIntents, -1));
        // A missing intent is settled from the previous profile and this one. Entry 0 has no
        // predecessor here, so it stays -1 until _buildRamp can pair it with the gradient's own
        // profile.
        if (i > 0 && intents[i] == -1)
            qorCMM_DefaultColorSettings(handles.list[i - 1], handles.list[i], &intents[i],
                                        nullptr);
        NString black;
        // The last profile that says Y or N wins; -1 means that none did and leaves the choice to
        // _buildRamp.
        if (chain[i]->AttributeForKey("BlackPoint", black)) {
            if (black.Data(4) == "N")
                blackPoint = 0;
            else if (black.Data(4) == "Y")
                blackPoint = 1;
        }
    }
    // The last profile of the chain sets the working space, and with it the number of components
    // in a ramp entry.
    const int working = chain[count - 1]->Space();
    if (working == -1)
        return -100;
    mComponents = static_cast<int>(NColor::ComponentsBySpace(static_cast<unsigned>(working)));

    mMethod = wordValue(*item, "Method", kMethods, kNone);
    mDepth = depth;
    mOpacity = 255;
    // The preset 255 survives when the item has no Opacity.
    item->AttributeForKey("Opacity", &mOpacity);
    // Opacity comes from the document: kept to its scale so an ink never exceeds the maximum.
    mOpacity = std::clamp(mOpacity, 0, 255);
    if (depth != 8 && depth != 16)
        return -103;
    // Stretches the 8-bit scale exactly onto 16 bits: 255 becomes 65535 and 128 becomes 32896.
    if (depth == 16)
        mOpacity *= 257;

    // Runs before the test for an empty item, so a curve failure is reported even for an invisible
    // one.
    const int curveResult = _prepareCurve(item, curve);
    if (curveResult != 0)
        return curveResult;

    mChannel = 0;
    item->AttributeForKey("ChannelNo", &mChannel);
    // Overrides every channel number, including the background's, so an invisible background item
    // does not report its method below.
    if (attributeIs(*item, "Visible", "N"))
        mChannel = kNoChannel;
    if ((flags & kInkLevelsStage) != 0 && !item->InkLevelsAddr()->Empty())
        mChannel = kNoChannel;

    bool background = false;
    if (mChannel == kBackground) {
        mChannel = 0;
        background = true;
        // Written before the method is checked, so the caller also receives a method that leaves
        // this filter empty.
        if (backgroundMethod != nullptr)
            *backgroundMethod = mMethod;
    }
    // Nothing to draw counts as success: the result is 0 and Empty() tells the difference.
    if (mChannel < 0 || mMethod < kAdd || mMethod > kCorrosion) {
        _makeEmpty();
        return 0;
    }
    _buildRamp(item, chain, count, handles.list.data(), intents.data(), blackPoint,
               static_cast<unsigned>(working), engine, transform);
    _chooseSteps(background, static_cast<unsigned>(working));
    return 0;
}

int NColorChannelFilter::_prepareCurve(NColorationItem* item, NMap* curve)
{
    NColorCurve* own = item->CurveAddr();
    mOwnCurveFlag = false;
    // The item's own curve takes precedence; if it is inactive or absent, the caller's map is
    // used, and without one the table is null.
    if (attributeIs(*own, "Active", "N") || !own->Exists()) {
        mOwnCurve.Release();
        // Only borrowed: the caller's map must outlive this filter and its copies.
        mCurveTable = curve != nullptr ? curve->Table() : nullptr;
        return 0;
    }
    mOwnCurve.Prepare();
    int32_t* table = mOwnCurve.Table();
    if (own->RasterPoints(table, static_cast<int>(NMap::kEntries), kStoredInverted) != 0)
        return -400;
    // The map steps index ramps with these values: keep them to 16 bits.
    for (size_t i = 0; i < NMap::kEntries; ++i)
        table[i] = std::clamp(table[i], 0, 65535);
    mCurveTable = table;
    mOwnCurveFlag = true;
    return 0;
}

void NColorChannelFilter::_buildRamp(NColorationItem* item, NProfile** chain, int count,
                                     void** handles, int* intents, int blackPoint,
                                     unsigned workingSpace, int engine, void** transform)
{
    // The conversion and the step count below are applied to this member, not to the item's
    // gradient.
    mGradient = *item->GradientAddr();
    // With no handle for the first profile the conversion goes by space number alone, and is
    // skipped if the gradient already has the working space.
    if (handles[0] == nullptr) {
        if (mGradient.Space() != workingSpace) {
            const int result = mGradient.Convert(workingSpace);
            if (result != 0)
                throw result;
        }
    }
    else {
        // One call supplies both defaults, but only undecided values are replaced: with intents[0]
        // = 2 and blackPoint = -1, the intent stays 2 and only the black point is taken.
        if (blackPoint == -1 || intents[0] == -1) {
            void* own = mGradient.ProfileAddr(true);
            if (own == nullptr)
                own = qorCMM_GetWorkingProfile(
                    static_cast<int>(NColor::SpaceNative2CMM(mGradient.Space())));
            int intent = 0;
            int black = 0;
            qorCMM_DefaultColorSettings(own, handles[0], &intent, &black);
            qorCMM_CloseProfile(&own);
            if (intents[0] == -1)
                intents[0] = intent;
            if (blackPoint == -1)
                blackPoint = black;
        }
        const int result = mGradient.Convert(const_cast<const void**>(handles), intents, count,
                                             static_cast<unsigned long>(blackPoint), engine,
                                             transform);
        if (result != 0)
            throw result;
    }
    // One entry for each value of the depth, so a pixel value can index the ramp directly.
    const unsigned steps = mDepth == 16 ? 65536 : 256;
    if (mGradient.Steps() != steps)
        mGradient.SetSteps(steps);
    unsigned long size = 0;
    // The first call, without a buffer, asks only for the size; the second one fills the ramp.
    int result = mGradient.BufferAddr(nullptr, &size);
    if (result != 0)
        throw result;
    // The colour steps read `components` values of the working depth per entry.
    if (size != static_cast<unsigned long>(steps) * mComponents * (mDepth / 8))
        throw -100;
    mRamp.reset(new (std::nothrow) unsigned char[size]);
    if (!mRamp)
        throw -1;
    result = mGradient.BufferAddr(mRamp.get(), &size);
    if (result != 0)
        throw result;
    mRampSize = size;
}

void NColorChannelFilter::_chooseSteps(bool background, unsigned workingSpace)
{
    const bool curve = mCurveTable != nullptr;
    if (background) {
        mMap8 = curve ? _atomicGray_MapLut_MAP8 : _atomicGray_None_MAP8;
        mMap16 = curve ? _atomicGray_MapLut_MAP16 : _atomicGray_None_MAP16;
        const bool full = mMethod == kPigment || mMethod == kCorrosion;
        const bool eight = mDepth == 8;
        // Pigment and corrosion backgrounds take the MaxInk255 steps, and further down their
        // colour step is replaced as well.
        mInk8 = full ? (eight ? _atomicGray_MaxInk255_GRAY8 : _atomicGray_MaxInk255_GRAY16)
                     : (eight ? _atomicGray_None_GRAY8 : _atomicGray_None_GRAY16);
        mInk16 = mInk8;
    }
    else if (mDepth == 8) {
        mMap8 = curve ? _atomicGray_MapLut_MAP8 : _atomicGray_None_MAP8;
        // The map and ink steps are paired so that the depth changes once. For 16-bit input at
        // working depth 8, the curve step converts and an 8-bit ink step follows; without a curve
        // the ink step converts.
        mMap16 = curve ? _atomicGray_MapLut_MAP16to8 : _atomicGray_None_MAP16;
        mInk8 = _atomicGray_MaxInk_GRAY8;
        mInk16 = curve ? _atomicGray_MaxInk_GRAY8 : _atomicGray_MaxInk_GRAY16to8;
    }
    else {
        mMap8 = curve ? _atomicGray_MapLut_MAP8to16 : _atomicGray_None_MAP8;
        mMap16 = curve ? _atomicGray_MapLut_MAP16 : _atomicGray_None_MAP16;
        mInk8 = curve ? _atomicGray_MaxInk_GRAY16 : _atomicGray_MaxInk_GRAY8to16;
        mInk16 = _atomicGray_MaxInk_GRAY16;
    }
    const ColorRow* row = nullptr;
    for (const ColorRow& r : kColorSteps) {
        if (r.depth == mDepth && r.space == workingSpace)
            row = &r;
    }
    if (row == nullptr)
        throw -100;
    // Must follow the order of the enum from kAdd on: kPigment = 4 gives index 2. _prepare has
    // already ruled out methods outside that range.
    const ColorStep steps[] = {row->add, row->multiply, row->pigment, row->corrosion};
    mColor = steps[mMethod - kAdd];
    if (background && (mMethod == kPigment || mMethod == kCorrosion))
        mColor = _atomicColor_Background_ANY;
    mColorData = mRamp.get();
}

void NColorChannelFilter::_makeEmpty()
{
    // All five step pointers get a function, so an empty filter can still be run, and channel 0
    // replaces a possible -1 so that it stays usable as an index.
    mEmpty = true;
    mChannel = 0;
    mMap8 = _atomicGray_None_MAP8;
    mMap16 = _atomicGray_None_MAP16;
    mInk8 = _atomicGray_None_GRAY8;
    mInk16 = _atomicGray_None_GRAY16;
    mColor = _atomicColor_None_ANY;
    mColorData = nullptr;
}
