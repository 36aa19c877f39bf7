// NColor.cpp (qorColor)

#include "NColor.h"

#include "NColorDifference.h"
#include "NChecksum.h"
#include "NPath.h"
#include "NString.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Holds one colour as a space code, a component count, an array of doubles and an optional
// profile, and scales, converts, compares and prints it with the help of the qorCMM module. Lab
// and LCH values are stored in their natural units and other spaces as fractions of full scale, so
// 8 and 16-bit numbers are rescaled on the way in and out. The space must be set before integer
// values are written, because it selects the scaling; the constructors therefore run _init or
// _fromPath before SetValue. Both Convert overloads end in _convertOne, and _space replaces space,
// count and profile together, keeping the profile references balanced.
QOR_IMPLEMENT_CREATABLE_CLASS(NColor, NBaseObject)

namespace {

// These three codes need handling of their own: Lab and LCH do not scale by plain full range, and
// Multichannel has no component count in the table. The numbers are row numbers of kSpaces.
const unsigned kLab = 3;
const unsigned kLCH = 8;
const unsigned kMultichannel = 9;

// One row per space code 1 to 13: components, pixel formats at 8, 16 and 32 bits, the module's
// space code and white.
struct SpaceRow
{
    unsigned components;
    // A format of 0 means the space has none at that depth, as for XYZ at 8 and 16 bits.
    int format8;
    int format16;
    int format32;
    unsigned cmm;
    // Holds only four places, so White never copies more than four; the later components of the
    // five to eight channel spaces keep the zeros set by _init.
    double white[4];
};

// Code n sits at index n - 1, so the rows must stay in order and without gaps. Values left out of
// a white are zero.
const SpaceRow kSpaces[] = {
    {3, 8, 9, 7, 0, {1, 1, 1}},             // 1 RGB
    {1, 2, 3, 1, 1, {1}},                   // 2 Gray
    {3, 26, 27, 25, 2, {100, 0, 0}},        // 3 Lab
    {4, 11, 12, 10, 4, {0, 0, 0, 0}},       // 4 CMYK
    {3, 34, 35, 33, 10, {0, 0, 0}},         // 5 HSL
    {3, 31, 32, 30, 9, {0, 0, 1}},          // 6 HSB
    {3, 0, 0, 38, 11, {1, 1, 1}},           // 7 XYZ
    {3, 37, 0, 36, 12, {100, 0, 0}},        // 8 LCH
    {0, 0, 0, 0, 0xffff, {}},               // 9 Multichannel
    {5, 14, 15, 13, 5, {}},                 // 10 five channels
    {6, 17, 18, 16, 6, {}},                 // 11 six channels
    {7, 20, 21, 19, 7, {}},                 // 12 seven channels
    {8, 23, 24, 22, 8, {}},                 // 13 eight channels
};

const SpaceRow* spaceRow(unsigned space)
{
    // Code 3 answers kSpaces[2], the Lab row; 0 and anything above 13 answer null, which callers
    // must test for.
    return space >= 1 && space <= 13 ? &kSpaces[space - 1] : nullptr;
}

// Module space codes 0 to 12 to space codes.
const unsigned kCMM2Native[] = {1, 2, 3, 1, 4, 10, 11, 12, 13, 6, 5, 7, 8};

// Format codes 0 to 38: space and depth.
struct FormatRow
{
    unsigned space;
    unsigned depth;
};

const unsigned kNone = 0xffff;
// The reverse of the format columns in kSpaces, indexed by format code: Lab at 16 bits is 27
// there, and entry 27 here is {3, 16}. A change in one table needs the matching change in the
// other.
const FormatRow kFormats[] = {
    {kNone, 0},                                             // 0
    {2, 32},  {2, 8},  {2, 16},                             // 1-3 Gray
    {kNone, 0}, {kNone, 0}, {kNone, 0},                     // 4-6
    {1, 32},  {1, 8},  {1, 16},                             // 7-9 RGB
    {4, 32},  {4, 8},  {4, 16},                             // 10-12 CMYK
    {10, 32}, {10, 8}, {10, 16},                            // 13-15
    {11, 32}, {11, 8}, {11, 16},                            // 16-18
    {12, 32}, {12, 8}, {12, 16},                            // 19-21
    {13, 32}, {13, 8}, {13, 16},                            // 22-24
    {3, 32},  {3, 8},  {3, 16},                             // 25-27 Lab
    {kNone, 0}, {kNone, 0},                                 // 28, 29
    {6, 32},  {6, 8},  {6, 16},                             // 30-32 HSB
    {5, 32},  {5, 8},  {5, 16},                             // 33-35 HSL
    {8, 32},  {8, 8},                                       // 36, 37 LCH
    {7, 32},                                                // 38 XYZ
};

// LCH scales of the first three components at 16 and 8 bits.
const double kLCHScale16[] = {655.35, 655.35, 182.04166666666666};
const double kLCHScale8[] = {2.55, 2.55, 0.7083333333333334};

// Only adds the half; the later cast, which cuts toward zero, completes the rounding. 2.5 becomes
// 3.0 and then 3, and -2.5 becomes -3.0 and then -3.
double roundAway(double value)
{
    return value < 0 ? value - 0.5 : value + 0.5;
}

// Low bits of a rounded value; values beyond the integer range saturate before the cut.
int64_t truncated(double value)
{
    const double rounded = roundAway(value);
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
    // Casting NaN or an out-of-range double to an integer would be undefined.
    if (!(rounded > -9.0e18))
        return INT64_MIN;
    if (rounded >= 9.0e18)
        return INT64_MAX;
    return static_cast<int64_t>(rounded);
}

// Splits at commas and keeps empty pieces: "1,,2" gives three, the middle one empty. Null or empty
// text gives none.
std::vector<std::string> tokens(const char* text)
{
    std::vector<std::string> pieces;
    if (text == nullptr || *text == '\0')
        return pieces;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == ',' || *p == '\0') {
            // The piece is stored before the end test, so the text after the last comma is not
            // lost.
            pieces.emplace_back(start, p);
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    return pieces;
}

int copyText(const std::string& text, char* buffer, unsigned long size)
{
    // Equal sizes are refused too, because the terminator needs a byte: five characters need a
    // buffer of six. On refusal the buffer is left untouched.
    if (buffer == nullptr || text.size() >= size)
        return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

// Closes a transform whatever happens to the conversion it served.
struct TransformHolder
{
    explicit TransformHolder(qorCMMTransform t, void* c) : transform(t), context(c) {}
    ~TransformHolder()
    {
        // A null transform is skipped, so Convert can build the holder first and test the
        // transform afterwards.
        if (transform != nullptr)
            qorCMM_CloseTransform(&transform, context);
    }
    qorCMMTransform transform;
    void* context;
};

}   // namespace

// ---- construction ----

NColor::NColor()
{
}

// The count comes from the table and the components start at zero, without a profile.
NColor::NColor(unsigned space)
{
    _init(space, ComponentsBySpace(space), nullptr);
}

NColor::NColor(unsigned space, unsigned count)
{
    _init(space, count, nullptr);
}

// _init comes first to settle the space and clear the array; SetValue then sets the count again
// and fills it.
NColor::NColor(unsigned space, unsigned count, const double* values)
{
    _init(space, count, nullptr);
    SetValue(count, values);
}

NColor::NColor(unsigned space, unsigned count, const float* values)
{
    _init(space, count, nullptr);
    SetValue(count, values);
}

NColor::NColor(unsigned space, unsigned count, const unsigned short* values)
{
    _init(space, count, nullptr);
    SetValue(count, values);
}

NColor::NColor(unsigned space, unsigned count, const unsigned char* values)
{
    _init(space, count, nullptr);
    SetValue(count, values);
}

NColor::NColor(void* profile)
{
    const unsigned space = SpaceFromProfile(profile);
    _init(space, ComponentsBySpace(space), profile);
}

// The profile supplies only the space; the component count is the caller's and is not matched
// against the table.
NColor::NColor(void* profile, unsigned count, const double* values)
{
    _init(SpaceFromProfile(profile), count, profile);
    SetValue(count, values);
}

NColor::NColor(void* profile, unsigned count, const float* values)
{
    _init(SpaceFromProfile(profile), count, profile);
    SetValue(count, values);
}

NColor::NColor(void* profile, unsigned count, const unsigned short* values)
{
    _init(SpaceFromProfile(profile), count, profile);
    SetValue(count, values);
}

NColor::NColor(void* profile, unsigned count, const unsigned char* values)
{
    _init(SpaceFromProfile(profile), count, profile);
    SetValue(count, values);
}

// The unnamed int has no effect on the result.
NColor::NColor(NPath& path, int)
{
    _fromPath(path);
}

NColor::NColor(NPath& path, int, unsigned count, const double* values)
{
    // _fromPath sets the count belonging to the profile's space, and SetValue then replaces it
    // with the caller's.
    _fromPath(path);
    SetValue(count, values);
}

NColor::NColor(NPath& path, int, unsigned count, const float* values)
{
    _fromPath(path);
    SetValue(count, values);
}

NColor::NColor(NPath& path, int, unsigned count, const unsigned short* values)
{
    _fromPath(path);
    SetValue(count, values);
}

NColor::NColor(NPath& path, int, unsigned count, const unsigned char* values)
{
    _fromPath(path);
    SetValue(count, values);
}

// Builds a colour from comma-separated numbers, with as many components as there are pieces. At
// depth 32 the numbers are stored unscaled; at 16 and 8 they pass through SetValue, so "255,0,51"
// in RGB at depth 8 is stored as 1, 0 and 0.2. With any other depth the components stay zero.
NColor::NColor(unsigned space, unsigned depth, const char* text)
{
    const std::vector<std::string> pieces = tokens(text);
    // This limit keeps the fixed arrays below within bounds however long the text is.
    const unsigned count = std::min<unsigned>(pieces.size(), kMaxComponents);
    _init(space, count, nullptr);
    if (depth == 32) {
        for (unsigned i = 0; i < count; ++i)
            mValues[i] = NString::DoubleValue(pieces[i]);
    }
    else if (depth == 16) {
        unsigned short values[kMaxComponents] = {};
        for (unsigned i = 0; i < count; ++i)
            values[i] = static_cast<unsigned short>(NString::IntValue(pieces[i]));
        SetValue(count, values);
    }
    else if (depth == 8) {
        unsigned char values[kMaxComponents] = {};
        for (unsigned i = 0; i < count; ++i)
            values[i] = static_cast<unsigned char>(NString::IntValue(pieces[i]));
        SetValue(count, values);
    }
}

NColor::NColor(const NColor& other) : NBaseObject(other)
{
    _copy(other);
}

NColor& NColor::operator=(const NColor& other)
{
    if (&other != this)
        _copy(other);
    return *this;
}

NColor::~NColor()
{
    _dispose();
}

// ---- accessors ----

unsigned NColor::ComponentsBySpace(unsigned space)
{
    // Answers 0 both for an unknown code and for Multichannel.
    const SpaceRow* row = spaceRow(space);
    return row ? row->components : 0;
}

// With retain set, the caller receives a reference of its own and has to close it. Otherwise the
// pointer is borrowed and should not be used after this colour changes or drops its profile.
void* NColor::ProfileAddr(bool retain) const
{
    if (retain && mProfile != nullptr)
        return qorCMM_RetainProfile(mProfile);
    return mProfile;
}

float NColor::Component32(unsigned i) const
{
    return static_cast<float>((*this)[i]);
}

// ---- writing ----

void NColor::SetValue(unsigned count, const double* values)
{
    // The count given becomes the colour's component count; values beyond kMaxComponents are
    // dropped. The space is not changed.
    mComponents = std::min(count, kMaxComponents);
    std::copy(values, values + mComponents, mValues);
}

void NColor::SetValue(unsigned count, const float* values)
{
    mComponents = std::min(count, kMaxComponents);
    std::copy(values, values + mComponents, mValues);
}

void NColor::SetValue(unsigned count, const unsigned short* values)
{
    _setIntegers(count, values, true);
}

void NColor::SetValue(unsigned count, const unsigned char* values)
{
    _setIntegers(count, values, false);
}

// Decodes 8 or 16-bit numbers into stored units according to mSpace. Lab goes through the module,
// LCH is divided by its scales, and the rest is divided by full range.
template <class T> void NColor::_setIntegers(unsigned count, const T* values, bool sixteen)
{
    mComponents = std::min(count, kMaxComponents);
    const double full = sixteen ? 65535.0 : 255.0;
    unsigned i = 0;
    if (mSpace == kLab) {
        // The module reads three values, so a shorter input is padded with zeros; only the
        // components really supplied are stored below.
        T encoded[3] = {};
        std::copy(values, values + std::min(mComponents, 3u), encoded);
        float lab[3] = {};
        qorCMM_ConvertLab2Lab(encoded, sixteen ? qorCMM_Lab16 : qorCMM_Lab8, lab, qorCMM_Lab32,
                              1);
        for (; i < 3 && i < mComponents; ++i)
            mValues[i] = lab[i];
    }
    else if (mSpace == kLCH) {
        const double* scale = sixteen ? kLCHScale16 : kLCHScale8;
        for (; i < 3 && i < mComponents; ++i)
            mValues[i] = values[i] / scale[i];
    }
    // Goes on from where the branches above left i: a fourth component of a Lab or LCH colour is
    // scaled by full range, and in other spaces the loop starts at 0.
    for (; i < mComponents; ++i)
        mValues[i] = values[i] / full;
}

void NColor::SetComponent(unsigned i, double value)
{
    if (i < mComponents)
        mValues[i] = value;
}

void NColor::SetComponent(unsigned i, float value)
{
    if (i < mComponents)
        mValues[i] = value;
}

void NColor::SetComponent(unsigned i, unsigned short value)
{
    _setIntegerComponent(i, value, true);
}

void NColor::SetComponent(unsigned i, unsigned char value)
{
    _setIntegerComponent(i, value, false);
}

template <class T> void NColor::_setIntegerComponent(unsigned i, T value, bool sixteen)
{
    if (mSpace == kLab && i <= 2) {
        // A single Lab component is decoded as a whole colour with zeros in the other two places,
        // and only its own result is kept.
        T encoded[3] = {};
        encoded[i] = value;
        float lab[3] = {};
        qorCMM_ConvertLab2Lab(encoded, sixteen ? qorCMM_Lab16 : qorCMM_Lab8, lab, qorCMM_Lab32,
                              1);
        mValues[i] = lab[i];
    }
    else if (mSpace == kLCH && i <= 2) {
        mValues[i] = value / (sixteen ? kLCHScale16 : kLCHScale8)[i];
    }
    else if (i < mComponents) {
        mValues[i] = value / (sixteen ? 65535.0 : 255.0);
    }
}

// A colour that is already full is left as it is, with no error reported.
void NColor::AppendComponent(double value)
{
    if (mComponents < kMaxComponents)
        mValues[mComponents++] = value;
}

// Clears the whole array, not just the components in use; the count and space stay.
void NColor::ResetComponents()
{
    std::fill(std::begin(mValues), std::end(mValues), 0.0);
}

// Relabels the colour without converting it: the numbers stay as they are, while the count follows
// the new space and the profile is released.
void NColor::SetSpace(unsigned space)
{
    _space(space, ComponentsBySpace(space), nullptr);
}

// Like SetSpace, but takes the space from the profile and keeps a reference to it; the values are
// not converted. An exception is turned into -1.
int NColor::Assign(void* profile)
{
    try {
        const unsigned space = SpaceFromProfile(profile);
        _space(space, ComponentsBySpace(space), profile);
        return 0;
    }
    catch (...) {
        return -1;
    }
}

// ---- reading ----

void NColor::Value(unsigned count, double* values) const
{
    // The limit is the array size and not mComponents, so asking for more than the colour has also
    // copies the stored entries behind them.
    count = std::min(count, kMaxComponents);
    std::copy(mValues, mValues + count, values);
}

void NColor::Value(unsigned count, float* values) const
{
    count = std::min(count, kMaxComponents);
    std::copy(mValues, mValues + count, values);
}

// Lets the module encode the first three components, then hands the integers back as floats. Float
// holds every 8 and 16-bit integer exactly, so the later rounding does not alter them.
void NColor::_labEncoded(bool sixteen, float* lab) const
{
    const float source[3] = {static_cast<float>(mValues[0]), static_cast<float>(mValues[1]),
                             static_cast<float>(mValues[2])};
    if (sixteen) {
        unsigned short encoded[3] = {};
        qorCMM_ConvertLab2Lab(source, qorCMM_Lab32, encoded, qorCMM_Lab16, 1);
        std::copy(encoded, encoded + 3, lab);
    }
    else {
        unsigned char encoded[3] = {};
        qorCMM_ConvertLab2Lab(source, qorCMM_Lab32, encoded, qorCMM_Lab8, 1);
        std::copy(encoded, encoded + 3, lab);
    }
}

// Component i at 16 or 8 bits before rounding; `lab` holds the module's encoding for Lab.
double NColor::_scaled(unsigned i, bool sixteen, const float* lab) const
{
    if (mSpace == kLab && i < 3)
        return lab[i];
    if (mSpace == kLCH && i < 3)
        return mValues[i] * (sixteen ? kLCHScale16 : kLCHScale8)[i];
    // An RGB component of 0.5 gives 127.5 at 8 bits, which the callers round to 128.
    return mValues[i] * (sixteen ? 65535.0 : 255.0);
}

void NColor::Value(unsigned count, unsigned short* values) const
{
    count = std::min(count, kMaxComponents);
    float lab[3] = {};
    if (mSpace == kLab)
        _labEncoded(true, lab);
    for (unsigned i = 0; i < count; ++i) {
        // In LCH the first three places beyond the colour's own count are skipped, so the caller's
        // array keeps its contents there.
        if (mSpace == kLCH && i < 3 && i >= mComponents)
            continue;
        values[i] = static_cast<unsigned short>(truncated(_scaled(i, true, lab)));
    }
}

void NColor::Value(unsigned count, unsigned char* values) const
{
    count = std::min(count, kMaxComponents);
    float lab[3] = {};
    if (mSpace == kLab)
        _labEncoded(false, lab);
    for (unsigned i = 0; i < count; ++i) {
        if (mSpace == kLCH && i < 3 && i >= mComponents)
            continue;
        // The clamp works on the wide integer before narrowing: 1.2 in RGB scales to 306 and is
        // written as 255, and a negative result is written as 0.
        values[i] = static_cast<unsigned char>(
            std::clamp<int64_t>(truncated(_scaled(i, false, lab)), 0, 255));
    }
}

unsigned short NColor::Component16(unsigned i) const
{
    // The bound is the array size, so an index past mComponents but inside the array still reads
    // the stored entry.
    if (i >= kMaxComponents)
        return 0;
    float lab[3] = {};
    if (mSpace == kLab)
        _labEncoded(true, lab);
    return static_cast<unsigned short>(truncated(_scaled(i, true, lab)));
}

unsigned char NColor::Component8(unsigned i) const
{
    if (i >= kMaxComponents)
        return 0;
    float lab[3] = {};
    if (mSpace == kLab)
        _labEncoded(false, lab);
    return static_cast<unsigned char>(truncated(_scaled(i, false, lab)));
}

// Joins the stored values with commas, unscaled. A colour with no components gives an empty
// string, which still needs one byte in the buffer.
int NColor::ValueString32(char* buffer, unsigned long size) const
{
    std::string text;
    for (unsigned i = 0; i < mComponents; ++i) {
        if (i > 0)
            text += ',';
        text += NString::StringWithDoubleFP(mValues[i]);
    }
    return copyText(text, buffer, size);
}

int NColor::ValueString16(char* buffer, unsigned long size) const
{
    unsigned short values[kMaxComponents] = {};
    Value(mComponents, values);
    return copyText(NString::StringWithFilterColor(values, mComponents), buffer, size);
}

int NColor::ValueString8(char* buffer, unsigned long size) const
{
    unsigned char values[kMaxComponents] = {};
    Value(mComponents, values);
    return copyText(NString::StringWithFilterColor(values, mComponents), buffer, size);
}

// ---- conversion ----

int NColor::Convert(unsigned space, void* context)
{
    // The same space counts as done: the colour keeps its values and its profile.
    if (space == mSpace)
        return 0;
    try {
        // The holder closes the transform on each way out, including an exception thrown during
        // the conversion.
        TransformHolder holder(qorCMM_CreateDirectColorTrans(context), context);
        if (holder.transform == nullptr)
            return -104;
        // The null profile means that a successful conversion also releases the profile the colour
        // had.
        return _convertOne(holder.transform, space, nullptr, context);
    }
    catch (...) {
        return -1;
    }
}

int NColor::Convert(const void** profiles, int* intents, int count, unsigned long flags,
                    int engine, void* context)
{
    // A null list is accepted only when count is zero or less.
    if (count > 0 && profiles == nullptr)
        return -1;
    std::vector<void*> chain;
    std::vector<int> joints;
    qorCMMTransform transform = nullptr;
    int result = 0;
    try {
        // The chain starts with the colour's own profile, or with the working profile of its space
        // when it has none. Each entry is a reference that the loop at the end closes.
        chain.push_back(mProfile != nullptr ? qorCMM_RetainProfile(mProfile)
                                            : qorCMM_GetWorkingProfile(SpaceNative2CMM(mSpace)));
        for (int i = 0; i < count; ++i) {
            void* profile = const_cast<void*>(profiles[i]);
            // A profile equal to the one before it adds no step, and its intent is dropped with
            // it. Starting from A, the list A, B, B, C gives the chain A, B, C with the intents at
            // index 1 and 3, one fewer than the profiles.
            if (qorCMM_CompareProfiles(chain.back(), profile) == 0)
                continue;
            chain.push_back(qorCMM_RetainProfile(profile));
            joints.push_back(intents != nullptr ? intents[i] : 0);
        }
        // With one profile left there is nothing to convert, and the result stays 0 with the
        // colour unchanged.
        if (chain.size() > 1) {
            transform = qorCMM_CreateProfileColorTrans(chain.data(), joints.data(),
                                                       static_cast<int>(chain.size()), flags,
                                                       engine, nullptr);
            result = transform == nullptr ? -108 : 0;
        }
        // A transform exists only if the chain grew, so count is at least 1 here. The last profile
        // listed is either the end of the chain or equal to it, and _convertOne retains it before
        // the chain is closed below.
        if (transform != nullptr)
            result = _convertOne(transform, SpaceFromProfile(chain.back()),
                                 const_cast<void*>(profiles[count - 1]), nullptr);
    }
    catch (...) {
        result = -1;
    }
    // Stands after the try block so that the references are released after success, failure and
    // exception alike.
    for (void*& profile : chain) {
        if (profile != nullptr)
            qorCMM_CloseProfile(&profile);
    }
    if (transform != nullptr)
        qorCMM_CloseTransform(&transform, context);
    return result;
}

// ---- comparison and arithmetic ----

bool NColor::operator==(const NColor& other) const
{
    if (mSpace != other.mSpace || mComponents != other.mComponents)
        return false;
    // Profiles are compared as soon as one side has one; two colours without profiles skip the
    // call.
    if ((mProfile != nullptr || other.mProfile != nullptr)
        && qorCMM_CompareProfiles(mProfile, other.mProfile) != 0)
        return false;
    for (unsigned i = 0; i < mComponents; ++i) {
        // An exact comparison without tolerance; a NaN component makes the colours unequal, even a
        // colour and itself.
        if (!(mValues[i] == other.mValues[i]))
            return false;
    }
    return true;
}

NColor& NColor::operator+=(const NColor& other)
{
    const unsigned count = std::max(mComponents, other.mComponents);
    for (unsigned i = 0; i < count; ++i) {
        const double x = (1.0 - mValues[i]) + (1.0 - other.mValues[i]);
        mValues[i] = x < 1.0 ? 1.0 - x : 0.0;
    }
    mComponents = count;
    return *this;
}

// Multiplies component by component without converting either colour, so 1 leaves a component
// unchanged.
NColor& NColor::operator*=(const NColor& other)
{
    const unsigned count = std::max(mComponents, other.mComponents);
    for (unsigned i = 0; i < count; ++i)
        mValues[i] *= other.mValues[i];
    mComponents = count;
    return *this;
}

float NColor::Distance(const NColor& other) const
{
    double sum = 0;
    for (unsigned i = 0; i < mComponents; ++i) {
        const double d = mValues[i] - other.mValues[i];
        sum += d * d;
    }
    // The sum is returned without a square root: differences of 3 and 4 give 25, not 5. Spaces are
    // not compared or converted first.
    return static_cast<float>(sum);
}

float NColor::dEPow(const NColor& other, int formula, void* context) const
{
    // Works on copies because Convert changes the colour it is called on.
    NColor first(*this);
    NColor second(other);
    first.Convert(kLab, nullptr);
    second.Convert(kLab, nullptr);
    const float l1 = first.Component32(0), a1 = first.Component32(1), b1 = first.Component32(2);
    const float l2 = second.Component32(0), a2 = second.Component32(1);
    const float b2 = second.Component32(2);
    // Codes 1 and 2 use the same formula with a first weight of 1 or 2, and 3 and 4 differ only in
    // the last flag. Another code gives 0. The context reaches only the CMC formula.
    switch (formula) {
    case 0: return dE_Standard_pow(l1, a1, b1, l2, a2, b2);
    case 1: return dE_CMC_pow(l1, a1, b1, l2, a2, b2, 1, 1, context);
    case 2: return dE_CMC_pow(l1, a1, b1, l2, a2, b2, 2, 1, context);
    case 3: return dE_CIE94_pow(l1, a1, b1, l2, a2, b2, false);
    case 4: return dE_CIE94_pow(l1, a1, b1, l2, a2, b2, true);
    default: return 0;
    }
}

float NColor::dE(const NColor& other, int formula, void* context) const
{
    // dEPow answers the squared difference, so the root is taken here; comparisons against a
    // squared limit can use dEPow directly.
    return std::sqrt(dEPow(other, formula, context));
}

// Feeds space, count, profile checksum and values as text. Without a profile that step is left
// out, and changing the number formatting would change the checksum.
void NColor::UpdateChecksum(NChecksum* checksum)
{
    checksum->Update(NString::StringWithInt(static_cast<int>(mSpace)));
    checksum->Update(NString::StringWithInt(static_cast<int>(mComponents)));
    if (mProfile != nullptr)
        checksum->Update(
            NString::StringWithInt(static_cast<int>(qorCMM_ChecksumProfile(mProfile))));
    for (unsigned i = 0; i < mComponents; ++i)
        checksum->Update(NString::StringWithDoubleFP(mValues[i]));
}

// ---- tables ----

qorCMM_typeFormatColor NColor::FormatColorFromSpace(unsigned space, unsigned depth)
{
    const SpaceRow* row = spaceRow(space);
    if (row == nullptr)
        return 0;
    // Space 4 at depth 16 gives format 12, which SpaceFromFormatColor and DepthFromFormatColor
    // turn back into 4 and 16. An unknown space or depth gives 0.
    switch (depth) {
    case 8: return row->format8;
    case 16: return row->format16;
    case 32: return row->format32;
    default: return 0;
    }
}

unsigned NColor::SpaceNative2CMM(unsigned space)
{
    const SpaceRow* row = spaceRow(space);
    return row ? row->cmm : 0xffff;
}

unsigned NColor::SpaceCMM2Native(int cmmSpace)
{
    // Module codes 0 and 3 both map to RGB, while SpaceNative2CMM answers 0 for RGB, so a round
    // trip does not bring 3 back.
    return cmmSpace >= 0 && cmmSpace <= 12 ? kCMM2Native[cmmSpace] : 0xffff;
}

unsigned NColor::SpaceFromFormatColor(qorCMM_typeFormatColor format)
{
    return format >= 0 && format <= 38 ? kFormats[format].space : 0xffff;
}

unsigned NColor::DepthFromFormatColor(qorCMM_typeFormatColor format)
{
    return format >= 0 && format <= 38 ? kFormats[format].depth : 0;
}

unsigned NColor::SpaceFromProfile(void* profile)
{
    if (profile == nullptr)
        return kUnknownSpace;
    // Starts at -1, which lies outside the module's range, so a code that was never filled in
    // becomes 0xffff instead of a real space.
    int32_t code = -1;
    if (qorCMM_GetProfileInformation(profile, 1, &code, sizeof code) != 0)
        return kUnknownSpace;
    return SpaceCMM2Native(code);
}

NColor NColor::White(unsigned space)
{
    NColor white(space);
    const SpaceRow* row = spaceRow(space);
    if (row != nullptr)
        std::copy(row->white, row->white + std::min(row->components, 4u), white.mValues);
    return white;
}

NColor NColor::White(unsigned space, unsigned count)
{
    NColor white(space, count);
    const unsigned n = white.mComponents;
    // The table has no white for Multichannel, so each requested component is set to 1.
    if (space == kMultichannel) {
        std::fill(white.mValues, white.mValues + n, 1.0);
        return white;
    }
    const SpaceRow* row = spaceRow(space);
    if (row != nullptr)
        std::copy(row->white, row->white + std::min({row->components, 4u, n}), white.mValues);
    return white;
}

// ---- private ----

// One colour from its space into `space` through `transform`, between the 32-bit formats; on
// success the colour takes the space, its component count and `profile`.
int NColor::_convertOne(qorCMMTransform transform, unsigned space, void* profile,
                        const void* gamutColor)
{
    // RGB float takes four floats a colour: rows of 16 leave room for every layout.
    float source[kMaxComponents] = {};
    float target[kMaxComponents] = {};
    // The number of values sent follows the table for the current space, as the 32-bit format
    // expects, and not mComponents.
    const unsigned sourceCount = std::min(ComponentsBySpace(mSpace), kMaxComponents);
    for (unsigned i = 0; i < sourceCount; ++i)
        source[i] = static_cast<float>(mValues[i]);
    const int result = qorCMM_ConvertColors(transform, source, FormatColorFromSpace(mSpace, 32),
                                            target, FormatColorFromSpace(space, 32), 1,
                                            gamutColor);
    // A failed conversion returns before anything is written, so the colour stays as it was.
    if (result != 0)
        return result;
    // Has to come before the copy, because it sets mComponents to the count of the new space, and
    // the copy uses it.
    _space(space, ComponentsBySpace(space), profile);
    std::copy(target, target + mComponents, mValues);
    return 0;
}

void NColor::_space(unsigned space, unsigned count, void* profile)
{
    // The new profile is retained before the old one is closed. When both are the same profile,
    // the other order could release its last reference before it is taken again.
    void* retained = profile != nullptr ? qorCMM_RetainProfile(profile) : nullptr;
    if (mProfile != nullptr)
        qorCMM_CloseProfile(&mProfile);
    mProfile = retained;
    mSpace = space;
    mComponents = std::min(count, kMaxComponents);
}

void NColor::_init(unsigned space, unsigned count, void* profile)
{
    // _dispose tests mProfile, so that member must already be null or valid when _init is called.
    _dispose();
    _space(space, count, profile);
    ResetComponents();
}

void NColor::_copy(const NColor& other)
{
    // Takes a separate reference to the other colour's profile, so either colour can be destroyed
    // first.
    _space(other.mSpace, other.mComponents, other.mProfile);
    std::copy(other.mValues, other.mValues + other.mComponents, mValues);
}

void NColor::_dispose()
{
    if (mProfile != nullptr)
        qorCMM_CloseProfile(&mProfile);
    mSpace = kUnknownSpace;
    mComponents = 0;
}

void NColor::_fromPath(NPath& path)
{
    void* profile = qorCMM_LoadProfileFromFile(path.Data(4).c_str());
    const unsigned space = SpaceFromProfile(profile);
    _init(space, ComponentsBySpace(space), profile);
    // _init has taken its own reference, so the one from loading is closed here; without this each
    // load would leak a reference.
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
}
