// NGradientXML.cpp (qorColor)
// The gradient's element: reading with profile resolution, the stop text, and writing.

#include "NGradient.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NPath.h"
#include "NString.h"

#include "qorCMM.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Turns a gradient into its XML element and back. Reading picks a table row by the "Space"
// attribute, settles the profile, then parses stops of the form "values@position" into a separate
// gradient that replaces this one in one go; a failure puts plain white in its place. Writing
// starts from the kept document, scales the stop positions by "MaxIndex" and adds the attributes
// that the reader looks for. The two directions mirror each other: CMYK values are inverted both
// ways, and the depth decides how the numbers are parsed and printed.
const unsigned kRGB = 1;
const unsigned kLab = 3;
const unsigned kCMYK = 4;
const unsigned kMultichannel = 9;
const long kSearchOptions = 0x70D01;

// Ties a "Space" text to its space code, sample depth and ramp length. The lookups return pointers
// into the static table, so a caller must not free them.
struct SpaceName
{
    const char* name;
    unsigned space;
    unsigned depth;
    unsigned steps;
};

// Each pair of space and depth occurs once, which lets spaceByCode stop at its first match. Depths
// 16 and 32 share 65536 steps, so the depth cannot be told from the step count.
const SpaceName kSpaceNames[] = {
    {"RGB", kRGB, 8, 256},           {"RGB16", kRGB, 16, 65536},
    {"RGB32", kRGB, 32, 65536},      {"CMYK", kCMYK, 8, 256},
    {"CMYK16", kCMYK, 16, 65536},    {"CMYK32", kCMYK, 32, 65536},
    {"LAB", kLab, 8, 256},           {"LAB16", kLab, 16, 65536},
    {"LAB32", kLab, 32, 65536},      {"MULTICHANNEL", kMultichannel, 8, 256},
    {"MULTICHANNEL16", kMultichannel, 16, 65536},
    {"MULTICHANNEL32", kMultichannel, 32, 65536},
    {"NCHA5", 10, 16, 65536},        {"NCHA6", 11, 16, 65536},
    {"NCHA7", 12, 16, 65536},        {"NCHA8", 13, 16, 65536},
};

const SpaceName* spaceByName(std::string name)
{
    // Upper-casing makes "lab16" match "LAB16". The parameter is an unsigned char because toupper
    // is undefined for negative values, which a plain char may hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const SpaceName& row : kSpaceNames) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

// Null when the table has no such pair, for example space 10 at depth 8.
const SpaceName* spaceByCode(unsigned space, unsigned depth)
{
    for (const SpaceName& row : kSpaceNames) {
        if (row.space == space && row.depth == depth)
            return &row;
    }
    return nullptr;
}

long roundAway(double value)
{
    // A position no long can hold (or NaN) is no index.
    if (!(value > double(LONG_MIN) && value < double(LONG_MAX)))
        return -1;
    // The cast cuts towards zero, so half is added on the side of the sign: 2.5 gives 3 and -2.5
    // gives -3, while -0.4 gives 0 and still counts as the first step.
    return static_cast<long>(value < 0 ? value - 0.5 : value + 0.5);
}

// The flag is overwritten at each call, so a caller that shares one flag between attributes must
// test it before asking for the next.
std::string attribute(NXML& element, const char* name, bool& found)
{
    std::string value;
    found = element.GetMainAttributeByName(name, value);
    return value;
}

std::string fileNamePart(const std::string& path)
{
    // "profiles/press.icc" gives "press.icc"; a text without a slash is returned whole.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}   // namespace

// ---- reading ----

int NGradient::SetData(NXML& element, void* profile, NameResolver resolver, void* context,
                       int engine)
{
    return _load(element, profile, resolver, context, engine);
}

int NGradient::_load(NXML& element, void* proposed, NameResolver resolver, void* context,
                     int engine)
{
    try {
        NXML own;
        // An absent or empty element is no error: the gradient is reset and 0 returned, unlike the
        // failures below, which end in the catch block with -1.
        if (!element.GetObjectForKey(MainKey(), own, -1) || own.GetMainAttributesPtr() == nullptr
            || own.GetMainKey().empty()) {
            _reset();
            return 0;
        }
        bool found = false;
        // The writer gives Multichannel at 32 bits no "Space": an element without one is that.
        const std::string spaceName = attribute(own, "Space", found);
        const SpaceName* row = spaceByName(found ? spaceName : "MULTICHANNEL32");
        if (row == nullptr)
            throw -1;
        // Both settings start from this object's present values, so an absent attribute, or a
        // switch that is neither Y nor N, leaves them as they are.
        double gamma = mGamma;
        bool hsb2lch = mHSB2LCH;
        const std::string gammaText = attribute(own, "Gamma", found);
        if (found)
            gamma = NString::DoubleValue(gammaText);
        std::string switchText = attribute(own, "HSB2LCH", found);
        if (found && (switchText == "Y" || switchText == "y"))
            hsb2lch = true;
        else if (found && (switchText == "N" || switchText == "n"))
            hsb2lch = false;

        // Filled apart from this object, so no half-read state is ever copied into it.
        NGradient fresh;
        // Space 9 takes no profile: neither the element's names nor the proposed profile is looked
        // at. The NCHA rows go through the other branch.
        if (row->space == kMultichannel) {
            fresh = NGradient(row->steps, kMultichannel);
        }
        else {
            bool failed = false;
            void* profile = _chooseProfile(own, MainKey(), row->space, proposed, resolver,
                                           context, engine, failed);
            if (failed)
                throw -1;
            fresh = profile != nullptr ? NGradient(row->steps, profile)
                                       : NGradient(row->steps, row->space);
            // The reference obtained from _chooseProfile belongs to this function and is given
            // back once the gradient has been built from it.
            if (profile != nullptr)
                qorCMM_CloseProfile(&profile);
        }
        // Must come before _readStops, which chooses its number format by the depth.
        fresh.mDepth = row->depth;
        fresh._readStops(own, MainKey(), engine);
        const unsigned space = fresh.mSpace;
        // A list without stops gets white at step 0. This has to precede the next test, since
        // back() needs at least one stop.
        if (fresh.mStops.empty())
            fresh.SetColor(0, NColor::White(space, NColor::ComponentsBySpace(space)), engine);
        // The ramp must reach its last step: with 256 steps, a list whose last stop is at 128 gets
        // white at 255.
        if (fresh.mStops.back().Index() != static_cast<int>(fresh.mSteps) - 1) {
            const unsigned count = fresh[0].Components();
            fresh.SetColor(fresh.mSteps - 1, NColor::White(space, count), engine);
        }
        // A last stop left alone (the others beyond the steps) is written as one colour, which
        // reads back over the whole ramp: it is taken so here too.
        if (fresh.mStops.size() == 1)
            fresh.SetColor(0, fresh.mStops.front(), engine);
        // Taken only after the white and single-colour additions, so that step 0 has its final
        // colour.
        fresh.mComponents = fresh[0].Components();
        fresh.mGamma = gamma;
        fresh.mHSB2LCH = hsb2lch;
        _copy(fresh);
        // _save starts from mData, so it is initialised again here rather than carrying an earlier
        // document into the next save.
        mData.Init();
        mDefaults.Init();
        return 0;
    }
    catch (...) {
        // The earlier gradient is not kept on failure; callers that get -1 hold a white RGB ramp
        // of 256 steps.
        NGradient white(256, NColor::White(kRGB));
        _copy(white);
        mData.Init();
        mDefaults.Init();
        return -1;
    }
}

// The profile of the element: by its names when "UseProfile" is "Y" or when the proposed
// profile is of another space; else the proposed one, or none.
void* NGradient::_chooseProfile(NXML& element, const std::string&, unsigned space,
                                void* proposed, NameResolver resolver, void* context,
                                int engine, bool& failed)
{
    bool found = false;
    NString name(attribute(element, "ProfileName", found), 4);
    NPath alias(NString(attribute(element, "Alias", found), 4));
    // "UseProfile" without a name to resolve is read as its absence, as the writer leaves a
    // gradient without a profile, so that the saved element reads back in the same profile.
    bool byNames = attribute(element, "UseProfile", found) == "Y"
                   && !(name.Empty() && alias.Empty());
    if (!byNames && proposed != nullptr) {
        int32_t code = -1;
        // If the proposed profile cannot be queried, the result is no profile, with the failure
        // flag still unset: the gradient is then built from the bare space code.
        if (qorCMM_GetProfileInformation(proposed, 1, &code, sizeof code) != 0)
            return nullptr;
        // The caller closes whatever it receives, so an extra reference is taken and the owner of
        // the proposed profile keeps its own.
        if (NColor::SpaceCMM2Native(code) == space)
            return qorCMM_RetainProfile(proposed);
        // A proposed RGB profile for a CMYK element ends up here, and the element's own names are
        // tried instead.
        byNames = true;
    }
    if (!byNames)
        return nullptr;
    // Reached without names only after such a mismatch. No profile is then a valid outcome, not a
    // failure.
    if (name.Empty() && alias.Empty())
        return nullptr;
    void* profile = _resolveProfile(alias, name, resolver, context, engine);
    // The one place that reports failure: names were given but led to no profile, which makes
    // _load throw.
    failed = profile == nullptr;
    return profile;
}

// Needs the space, depth, steps and profile of this gradient to be set beforehand. Stops are added
// one at a time, so those before a failing one remain.
void NGradient::_readStops(NXML& element, const std::string&, int engine)
{
    // Each stop starts as a copy of this colour and so carries the gradient's profile or space
    // before its values are set.
    NColor model = mProfile != nullptr ? NColor(mProfile) : NColor(mSpace);
    bool found = false;
    const double maxIndex = NString::DoubleValue(attribute(element, "MaxIndex", found));
    std::string text = element.GetMainValue();
    const size_t at = text.find('@');
    const size_t semicolon = text.find(';');
    // A single stop stands for the whole ramp, and its own position is dropped: at depth 8,
    // "10,20,30@40" becomes "10,20,30@0;10,20,30@255".
    if (at != std::string::npos
        && (semicolon == std::string::npos || semicolon == text.size() - 1)) {
        const std::string values = text.substr(0, at);
        text = values + "@0;" + values + (mDepth == 8 ? "@255" : "@65535");
    }
    const bool cmyk = mSpace == kCMYK;
    try {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            // The last stop may lack its semicolon. The start then moves one past the end of the
            // text, which ends the loop.
            if (end == std::string::npos)
                end = text.size();
            const std::string stop = text.substr(start, end - start);
            start = end + 1;
            const size_t mark = stop.find('@');
            const NString values(stop.substr(0, mark), 4);
            const double p =
                mark == std::string::npos ? 0.0 : NString::DoubleValue(stop.substr(mark + 1));
            NColor colour(model);
            double position = 0;
            if (mDepth == 32) {
                float v[NColor::kMaxComponents] = {};
                const unsigned n = std::min<unsigned>(
                    values.FilterColorValue(v, NColor::kMaxComponents), NColor::kMaxComponents);
                // Values beyond the float range are taken as its limits.
                for (unsigned i = 0; i < n; ++i)
                    v[i] = std::clamp(v[i], -FLT_MAX, FLT_MAX);
                // CMYK is stored inverted: 0.25 in the text becomes 0.75 in the colour. Other
                // spaces skip the loop by its condition.
                for (unsigned i = 0; cmyk && i < n; ++i)
                    v[i] = 1.0f - v[i];
                colour.SetValue(n, v);
                // The ramp runs to 65535 whatever scale the text uses. Position 128 with a maximum
                // of 255 gives 128 * 65535 / 255 = 32896; a maximum of 0 cannot divide, and the
                // factor 257 gives the same 32896.
                position = maxIndex != 0 ? p * 65535 / maxIndex : p * 257;
            }
            else if (mDepth == 16) {
                short v[NColor::kMaxComponents] = {};
                const unsigned n = std::min<unsigned>(
                    values.FilterColorValue(v, NColor::kMaxComponents), NColor::kMaxComponents);
                unsigned short u[NColor::kMaxComponents] = {};
                for (unsigned i = 0; i < n; ++i) {
                    // The signed values are read as unsigned modulo 65536, so -25536 becomes
                    // 40000. This must happen before the CMYK inversion, which works on 0 to
                    // 65535.
                    u[i] = static_cast<unsigned short>(v[i]);
                    if (cmyk)
                        u[i] = static_cast<unsigned short>(65535 - u[i]);
                }
                colour.SetValue(n, u);
                position = maxIndex != 0 ? p * 65535 / maxIndex : p * 257;
            }
            else if (mDepth == 8) {
                unsigned char v[NColor::kMaxComponents] = {};
                const unsigned n = std::min<unsigned>(
                    values.FilterColorValue(v, NColor::kMaxComponents), NColor::kMaxComponents);
                for (unsigned i = 0; cmyk && i < n; ++i)
                    v[i] = static_cast<unsigned char>(255 - v[i]);
                colour.SetValue(n, v);
                // With a maximum of 100, position 50 gives 127.5, which roundAway turns into step
                // 128. A maximum of 0 means the text already holds step numbers.
                position = maxIndex != 0 ? p * 255 / maxIndex : p;
            }
            else {
                return;
            }
            // A position beyond the unsigned range is not below the steps either.
            const long index = roundAway(position);
            // Tested while still signed: -1 cast to unsigned would become a huge index.
            if (index >= 0 && index <= long(std::numeric_limits<unsigned>::max()))
                SetColor(static_cast<unsigned>(index), colour, engine);
        }
    }
    catch (...) {
        // A stop that does not parse ends the list; the stops read so far stay.
    }
}

// ---- writing ----

NXML* NGradient::Data()
{
    // The caller owns the returned element and must delete it.
    NXML* out = new NXML;
    _save(*out);
    return out;
}

void NGradient::_save(NXML& out)
{
    // Starting from the kept document preserves attributes that this code does not write itself.
    out = mData;
    if (out.GetMainAttributesPtr() == nullptr)
        out.Create(MainKey());
    const std::string root = out.GetMainKey();
    double maxIndex = mSteps == 256 ? 255 : mSteps == 65536 ? 65535 : 0;
    std::string stored;
    // A stored maximum wins over the default, and the stop positions are then written in its
    // scale. Text and attribute must agree, because the reader divides by this number.
    if (out.GetMainAttributeByName("MaxIndex", stored))
        maxIndex = NString::DoubleValue(stored);
    else
        out.SetAttributeForKey(root, "MaxIndex", NString::StringWithDouble(maxIndex, 2));
    // Replacing the root's text keeps its attributes only when set through the value key.
    std::list<NDataContainerAttributes> attributes(*out.GetMainAttributesPtr());
    out.SetValueForKey(root, _stopsText(maxIndex));
    // Put back before the attributes below are set. The copy was taken after "MaxIndex" was added,
    // so it includes that one too.
    out.SetAttributesForKey(root, attributes);
    // The stops are in place by now. A throw, such as for a space and depth without a table row,
    // only leaves out the attributes not yet set.
    try {
        const SpaceName* row = spaceByCode(mSpace, mDepth);
        if (row == nullptr)
            throw -1;
        if (!(mSpace == kMultichannel && mDepth == 32))
            out.SetAttributeForKey(root, "Space", row->name);
        if (mGamma != 1.0)
            out.SetAttributeForKey(root, "Gamma", NString::StringWithDoubleFP(mGamma));
        if (!mHSB2LCH)
            out.SetAttributeForKey(root, "HSB2LCH", "N");
        if (mProfile != nullptr) {
            char text[512] = {};
            // A name that cannot be read, or is empty, leaves its attribute out; the zeroed buffer
            // makes the test of the first character valid.
            if (qorCMM_GetProfileInformation(mProfile, 8, text, sizeof text) == 0 && text[0])
                out.SetAttributeForKey(root, "ProfileName", text);
            char path[512] = {};
            // Only the file name is saved, so the element does not depend on a folder;
            // _resolveProfile can search by that name when it does not load as a path.
            if (qorCMM_GetProfileInformation(mProfile, 10, path, sizeof path) == 0 && path[0])
                out.SetAttributeForKey(root, "Alias", fileNamePart(path));
            out.SetAttributeForKey(root, "UseProfile", "Y");
        }
    }
    catch (...) {
    }
}

std::string NGradient::_stopsText(double maxIndex) const
{
    std::string text;
    for (const NColorIndexed& stop : mStops) {
        if (!text.empty())
            text += ';';
        // RGB and Lab are written with three values and CMYK with four, whatever the stop holds.
        // Elsewhere each stop gives its own count.
        const unsigned count = mSpace == kRGB || mSpace == kLab ? 3
                               : mSpace == kCMYK             ? 4
                                                             : stop.Components();
        for (unsigned i = 0; i < count; ++i) {
            if (i > 0)
                text += ',';
            if (mDepth == 32) {
                // Undoes the reader's inversion: a held 0.75 is written as 0.25. The work is done
                // in double so that the clamp comes before the cast to float.
                double v = mSpace == kCMYK ? 1.0 - stop[i] : stop[i];
                // A number the reader takes back: within the float range, never inf or nan.
                v = std::isnan(v) ? 0.0 : std::clamp(v, -double(FLT_MAX), double(FLT_MAX));
                text += NString::StringWithDoubleFP(static_cast<float>(v));
            }
            else if (mDepth == 16) {
                const int v = stop.Component16(i);
                text += NString::StringWithInt(mSpace == kCMYK ? 65535 - v : v);
            }
            else if (mDepth == 8) {
                const int v = stop.Component8(i);
                text += NString::StringWithInt(mSpace == kCMYK ? 255 - v : v);
            }
        }
        // The reverse of the reader's scaling: step 128 of 256 with a maximum of 100 is 50.196,
        // and 50.196 * 255 / 100 rounds back to 128. Other step counts write the index unscaled.
        double position = stop.Index();
        if (mSteps == 65536)
            position = position * maxIndex / 65535;
        else if (mSteps == 256)
            position = position * maxIndex / 255;
        text += '@';
        text += NString::StringWithDouble(position, 2);
    }
    return text;
}

// ---- profile resolution ----

void* NGradient::_resolveProfile(NPath& alias, NString& name, NameResolver resolver,
                                 void* context, int)
{
    // The first source that yields a profile wins: the alias as a path, the path given by the
    // resolver, a search for the alias's file name, then a search for the profile name.
    void* profile = nullptr;
    if (!alias.Empty()) {
        const std::string aliasText = alias.DataBOM(4);
        profile = qorCMM_LoadProfileFromFile(aliasText.c_str());
        if (profile == nullptr && resolver != nullptr) {
            char* resolved = nullptr;
            const int found = resolver(aliasText.c_str(), aliasText.c_str(), &resolved, context);
            // Both a positive result and a path are required before the answer is used.
            if (found > 0 && resolved != nullptr) {
                const NPath path(resolved);
                profile = qorCMM_LoadProfileFromFile(path.DataBOM().c_str());
            }
            // Freed whatever the resolver returned, so it must hand over memory from malloc or
            // leave the pointer null.
            std::free(resolved);
        }
        if (profile == nullptr) {
            const std::string fileName = alias.GetFileName().DataBOM(4);
            profile = qorCMM_LoadProfileFromFileName(fileName.c_str(), kSearchOptions);
        }
    }
    // Also tried when an alias was given but led nowhere.
    if (profile == nullptr && !name.Empty())
        profile = qorCMM_LoadProfileFromName(name.DataBOM(4).c_str(), kSearchOptions);
    // The report shows the alias if there is one, else the name. The null result is what
    // _chooseProfile turns into its failure flag.
    if (profile == nullptr) {
        const std::string shown = !alias.Empty() ? alias.Data(4) : name.Data(4);
        NErrorHandler::handle(QorRuntimeException("Profile '" + shown + "' not found", 0));
    }
    return profile;
}
