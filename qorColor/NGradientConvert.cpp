// NGradientConvert.cpp (qorColor)
// Conversions of all stops of a gradient: between spaces, through profiles, into the inks of
// an ink scheme, by chromatic adaptation; and the host's colour substitution.

#include "NGradient.h"

#include "NInkScheme.h"
#include "NPath.h"
#include "NProfile.h"
#include "NSeparationEngines.h"
#include "NString.h"
#include "NVantelCfg.h"

#include "qorCMM.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Moves a gradient's stops to another space, profile or set of inks, or adapts them to another
// white. The conversions read the stops into a flat buffer, run it through the colour module or a
// separation engine, and write the stops back only after that succeeded. Converting by references
// works out intents and black point, then hands over to the overload taking raw profiles;
// converting to inks goes through RGB on a copy. The substitution asks the host about one stop
// after another and gathers the answers in a second gradient.
const unsigned kRGB = 1;
const unsigned kXYZ = 7;
const unsigned kMultichannel = 9;

// Floats a colour of the space takes in the module's 32-bit format (RGB takes four).
unsigned floatStride(unsigned space)
{
    return space == kRGB ? 4 : NColor::ComponentsBySpace(space);
}

// A conversion into spaces 10 to 13 sets the gradient's depth to 16; kMultichannel, which is 9,
// lies outside the range.
bool isInkSpace(unsigned space)
{
    return space >= 10 && space <= 13;
}

// Releases what a conversion took, whatever happens to it.
struct Held
{
    // Runs on a return and on an exception alike. A transform passed on to a caller has to be
    // nulled in here first, or it would be closed as well.
    ~Held()
    {
        for (void*& profile : profiles) {
            if (profile != nullptr)
                qorCMM_CloseProfile(&profile);
        }
        if (transform != nullptr)
            qorCMM_CloseTransform(&transform, nullptr);
    }
    // Each entry is a reference owned by this struct, so only retained profiles belong in it. Null
    // entries are allowed and skipped on release.
    std::vector<void*> profiles;
    qorCMMTransform transform = nullptr;
};

struct IntentWord
{
    const char* word;
    int intent;
};

// The numbers reach the module unchanged as the intents of a transform; -1 stays free to mean that
// none was given.
const IntentWord kIntents[] = {
    {"Perceptual", 0}, {"Saturation", 1}, {"Relative", 2}, {"Absolute", 3}, {"Matching", 4},
};

// A missing attribute and an unlisted word both give -1, which the caller replaces with a default.
int intentOf(NProfile& reference)
{
    NString text;
    if (!reference.AttributeForKey("Intent", text))
        return -1;
    for (const IntentWord& row : kIntents) {
        if (text.CompareNoCase(std::string(row.word), 4) == 0)
            return row.intent;
    }
    return -1;
}

// The UTF-8 text cut to at most `room` bytes without splitting a character.
std::string cutAtCharacter(const std::string& text, size_t room)
{
    if (text.size() <= room)
        return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the byte that
    // starts it. For the bytes 61 C3 A9 and room 2, byte 2 is a continuation and byte 1 is not:
    // the cut falls at 1 and only the 61 remains.
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}   // namespace

// ---- between spaces ----

int NGradient::Convert(unsigned space)
{
    // An equal space counts as done and keeps the profile, whereas a real conversion ends without
    // one.
    if (space == mSpace)
        return 0;
    try {
        Held held;
        held.transform = qorCMM_CreateDirectColorTrans(nullptr);
        if (held.transform == nullptr)
            return -104;
        // The strides say where the next stop begins: stop 2 of an RGB gradient starts at float 8,
        // although Value is asked for the components only.
        const unsigned in = floatStride(mSpace);
        const unsigned out = floatStride(space);
        // The extra element keeps data() pointing at real storage even when there are no stops.
        std::vector<float> source(mStops.size() * in + 1);
        std::vector<float> target(mStops.size() * std::max(out, 1u) + 1);
        for (size_t i = 0; i < mStops.size(); ++i)
            mStops[i].Value(NColor::ComponentsBySpace(mSpace), source.data() + i * in);
        const int result = qorCMM_ConvertColors(
            held.transform, source.data(), NColor::FormatColorFromSpace(mSpace, 32),
            target.data(), NColor::FormatColorFromSpace(space, 32),
            static_cast<long>(mStops.size()), nullptr);
        // Up to here only local buffers were written, so an early return leaves the gradient as it
        // was.
        if (result != 0)
            return result;
        // The old profile describes the space being left and must not outlive the change of
        // mSpace.
        _setProfile(nullptr);
        mSpace = space;
        mComponents = NColor::ComponentsBySpace(space);
        for (size_t i = 0; i < mStops.size(); ++i) {
            mStops[i].SetSpace(space);
            mStops[i].SetValue(mComponents, target.data() + i * out);
        }
        if (isInkSpace(space))
            mDepth = 16;
        return 0;
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -1;
    }
}

// ---- through profiles ----

int NGradient::Convert(const void** profiles, int* intents, int count, unsigned long flags,
                       int engine, void** transform)
{
    if (count > 0 && profiles == nullptr)
        return -1;
    try {
        Held held;
        // The chain starts with the profile the stops are in now; Held gives this reference back.
        held.profiles.push_back(_profileOrWorking());
        std::vector<int> joints;
        for (int i = 0; i < count; ++i) {
            void* profile = const_cast<void*>(profiles[i]);
            // A profile equal to the one before it adds no step, so it is dropped together with
            // its intent. With the gradient in A and the request A, B, B, C, the chain becomes A,
            // B, C and the joints are intents[1] and intents[3]: one joint fewer than profiles.
            if (qorCMM_CompareProfiles(held.profiles.back(), profile) == 0)
                continue;
            held.profiles.push_back(qorCMM_RetainProfile(profile));
            joints.push_back(intents != nullptr ? intents[i] : 0);
        }
        // Only the starting profile is left, so the stops already fit. The caller's transform
        // variable stays unwritten in this case.
        if (held.profiles.size() < 2)
            return 0;
        held.transform = qorCMM_CreateProfileColorTrans(
            held.profiles.data(), joints.data(), static_cast<int>(held.profiles.size()), flags,
            engine, nullptr);
        if (held.transform == nullptr)
            return -105;
        const unsigned target = NColor::SpaceFromProfile(held.profiles.back());
        const unsigned in = floatStride(mSpace);
        const unsigned out = std::max(floatStride(target), 1u);
        std::vector<float> source(mStops.size() * in + 1);
        std::vector<float> converted(mStops.size() * out + 1);
        for (size_t i = 0; i < mStops.size(); ++i)
            mStops[i].Value(NColor::ComponentsBySpace(mSpace), source.data() + i * in);
        const int result = qorCMM_ConvertColors(
            held.transform, source.data(), NColor::FormatColorFromSpace(mSpace, 32),
            converted.data(), NColor::FormatColorFromSpace(target, 32),
            static_cast<long>(mStops.size()), nullptr);
        if (result != 0)
            return result;
        // Has to be noted before the stops are overwritten, because _keepConvertedNeutral compares
        // the state before the conversion with what came out of it.
        std::vector<bool> neutral;
        for (const NColorIndexed& stop : mStops)
            neutral.push_back(_isNeutral(stop));
        _setProfile(nullptr);
        // Taken from the request and not from the shortened chain, so the last profile asked for
        // becomes the gradient's even if it was skipped as equal to its neighbour.
        _setProfile(count > 0 ? const_cast<void*>(profiles[count - 1]) : nullptr);
        mSpace = target;
        mComponents = NColor::ComponentsBySpace(target);
        for (size_t i = 0; i < mStops.size(); ++i) {
            mStops[i].SetSpace(target);
            mStops[i].SetValue(mComponents, converted.data() + i * out);
            _keepConvertedNeutral(neutral[i], mStops[i]);
        }
        if (isInkSpace(target))
            mDepth = 16;
        // The caller's variable is only written: whatever it held is not ours to close.
        if (transform != nullptr) {
            *transform = held.transform;
            // The caller owns the transform from here on; without this line Held would close it on
            // return and leave the caller a dead handle.
            held.transform = nullptr;
        }
        return 0;
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -1;
    }
}

int NGradient::Convert(NProfile** references, int count, int engine, void** transform)
{
    if (references == nullptr || count <= 0)
        return -1;
    try {
        Held held;
        std::vector<int> intents;
        // Stays -1 until a reference says Y or N. The last one to say so wins, and the value ends
        // up as the flags of the transform.
        int blackPoint = -1;
        for (int i = 0; i < count; ++i) {
            if (references[i] == nullptr)
                return -1;
            // Retained for the length of this call; the overload called at the end retains the
            // profiles of its chain itself.
            held.profiles.push_back(references[i]->ProfileAddr(true));
            intents.push_back(intentOf(*references[i]));
            // A default intent depends on the profile that follows, so pass i completes entry i -
            // 1. With intents {-1, 2}, pass 1 asks for the defaults of profiles 0 and 1 and fills
            // entry 0. A -1 in the last entry has no successor and waits until after the loop.
            if (i > 0 && intents[i - 1] == -1)
                qorCMM_DefaultColorSettings(held.profiles[i - 1], held.profiles[i],
                                            &intents[i - 1], nullptr);
            NString black;
            if (references[i]->AttributeForKey("BlackPoint", black)) {
                if (black.Data() == "N")
                    blackPoint = 0;
                else if (black.Data() == "Y")
                    blackPoint = 1;
            }
        }
        if (references[count - 1]->Space() == -1)
            return -1;
        // The gap left in the last intent is filled from the gradient's own profile paired with
        // the final one, and the same query supplies the black point. Whatever the references
        // stated themselves is kept.
        if (intents.back() == -1 || blackPoint == -1) {
            void* own = _profileOrWorking();
            int intent = 0;
            int black = 0;
            qorCMM_DefaultColorSettings(own, held.profiles.back(), &intent, &black);
            if (own != nullptr)
                qorCMM_CloseProfile(&own);
            if (intents.back() == -1)
                intents.back() = intent;
            if (blackPoint == -1)
                blackPoint = black;
        }
        std::vector<const void*> chain(held.profiles.begin(), held.profiles.end());
        return Convert(chain.data(), intents.data(), count,
                       static_cast<unsigned long>(blackPoint), engine, transform);
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -1;
    }
}

// ---- into inks ----

int NGradient::Convert(NInkScheme* scheme)
{
    if (scheme == nullptr)
        return -200;
    try {
        int positions[32] = {};
        // Asked before an engine is touched: a scheme that cannot give its positions ends here
        // with -201.
        if (scheme->VantelPosition(positions, 32) != 0)
            return -201;
        // The engines take RGB: another space goes to RGB first, on a copy.
        NGradient rgb(*this);
        if (rgb.mSpace != kRGB) {
            const int result = rgb.Convert(kRGB);
            if (result != 0)
                return result;
        }
        const int result = rgb._inkConvert(scheme);
        // All work happened on the copy, so this gradient is replaced as a whole or not at all.
        if (result == 0)
            _copy(rgb);
        return result;
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -999;
    }
}

int NGradient::_inkConvert(NInkScheme* scheme)
{
    NVantelCfg configuration = scheme->VantelCfg();
    // The starting value 1 selects the settings engine below, 2 selects the workflow engine, and
    // other values end with -300.
    int version = 1;
    configuration.AttributeForKey("Version", &version);
    const unsigned components = NColor::ComponentsBySpace(mSpace);
    const size_t stops = mStops.size();
    std::vector<double> inks;
    unsigned channels = 0;
    if (version == 2) {
        NString configurationName;
        NString variablesName;
        if (!configuration.AttributeForKey("Configuration", configurationName))
            return -304;
        if (!configuration.AttributeForKey("Variables", variablesName))
            return -305;
        NPath workflow{NString(configurationName.Data(4), 4)};
        NPath variables{NString(variablesName.Data(4), 4)};
        const NPath file = scheme->Path();
        // Relative names count from the folder of the scheme's own file. A scheme without a path
        // leaves them as they were given.
        if (!file.Empty()) {
            if (workflow.IsRelative())
                workflow = NPath(file.Parent()).Append(configurationName);
            if (variables.IsRelative())
                variables = NPath(file.Parent()).Append(variablesName);
        }
        const NSeparationEngines& engines = NSeparationEngines::Linked();
        // The engine is reached through function pointers, so its presence is tested before the
        // first of them is called.
        if (!engines.WorkflowEngine())
            return -301;
        void* transform = engines.createTransform(workflow.DataBOM(4).c_str(),
                                             variables.DataBOM(4).c_str());
        if (transform == nullptr)
            return -301;
        // Declared directly after the null test, so that every later return, successful or not,
        // closes the transform.
        struct Closer
        {
            ~Closer() { close(&transform); }
            void (*close)(void**);
            void* transform;
        } closer{engines.closeTransform, transform};
        // The stops go in as RGB at the output depth: a workflow reading anything else would
        // read past them.
        const int depth = engines.getOutBPC(transform);
        const int outputs = engines.getOutChannels(transform);
        // Both depths must agree because one branch sizes the input and the output buffer with the
        // same type, and the channel count must be positive before it is cast to unsigned.
        if ((depth != 8 && depth != 16) || outputs <= 0 || engines.getInBPC(transform) != depth
            || engines.getInChannels(transform) != static_cast<int>(components))
            return -301;
        channels = static_cast<unsigned>(outputs);
        if (depth == 16) {
            // Packed at `components` values per stop, unlike the module's 32-bit format, where RGB
            // takes four.
            std::vector<unsigned short> in(stops * components + 1);
            std::vector<unsigned short> out(stops * channels + 1);
            for (size_t i = 0; i < stops; ++i)
                mStops[i].Value(components, in.data() + i * components);
            const int result = engines.convertColors(transform, in.data(), out.data(),
                                                static_cast<int>(stops), 1, 0, 0);
            if (result != 0)
                return result;
            // The workflow's numbers run opposite to the ink amount: 65535 becomes 0, 0 becomes 1,
            // and 13107 becomes 52428 / 65535 = 0.8.
            for (size_t i = 0; i < stops * channels; ++i)
                inks.push_back((65535 - out[i]) / 65535.0);
        }
        else {
            std::vector<unsigned char> in(stops * components + 1);
            std::vector<unsigned char> out(stops * channels + 1);
            for (size_t i = 0; i < stops; ++i)
                mStops[i].Value(components, in.data() + i * components);
            const int result = engines.convertColors(transform, in.data(), out.data(),
                                                static_cast<int>(stops), 1, 0, 0);
            if (result != 0)
                return result;
            // The same inversion at 8 bits: 51 becomes 204 / 255 = 0.8.
            for (size_t i = 0; i < stops * channels; ++i)
                inks.push_back((255 - out[i]) / 255.0);
        }
    }
    else if (version == 1) {
        NString base;
        NString extra;
        if (!configuration.AttributeForKey("BaseConfig", base))
            return -302;
        if (!configuration.AttributeForKey("ExtraParams", extra))
            return -303;
        const NSeparationEngines& engines = NSeparationEngines::Linked();
        if (!engines.SettingsEngine())
            return -301;
        void* engine = engines.initVantel();
        if (engine == nullptr)
            return -301;
        // Does for the settings engine what Closer does for the workflow transform: each return
        // below ends it.
        struct Ender
        {
            ~Ender() { end(engine); }
            void (*end)(void*);
            void* engine;
        } ender{engines.endVantel, engine};
        engines.setFlags(engine, 0);
        // The preferences go in before the channel count is asked for, and that count sizes the
        // output buffer.
        engines.setPreferences(engine, base.Data(4).c_str(), extra.Data(4).c_str());
        const int outputs = engines.getChannels(engine);
        if (outputs <= 0)
            return -301;
        channels = static_cast<unsigned>(outputs);
        std::vector<unsigned short> in(stops * components + 1);
        std::vector<unsigned short> out(stops * channels + 1);
        for (size_t i = 0; i < stops; ++i)
            mStops[i].Value(components, in.data() + i * components);
        const int result = engines.rgb2Multichannel(engine, in.data(), out.data(),
                                                static_cast<int>(stops));
        if (result != 0)
            return result;
        // Not inverted, unlike the workflow branch: 13107 is 0.2 here and 0.8 there.
        for (size_t i = 0; i < stops * channels; ++i)
            inks.push_back(out[i] / 65535.0);
    }
    else {
        return -300;
    }
    _takeInks(inks, channels);
    return 0;
}

// Both engine branches end here, with values holding `channels` amounts in 0..1 for each stop in
// turn. The space becomes kMultichannel however many channels the engine has, and the profile
// goes, since it described the RGB values.
void NGradient::_takeInks(const std::vector<double>& values, unsigned channels)
{
    _setProfile(nullptr);
    mSpace = kMultichannel;
    mComponents = NColor::ComponentsBySpace(kMultichannel);
    // Inks beyond what a colour can hold are cut, but the walk through values still advances by
    // the full channel count: with 6 channels, stop 2 begins at value 12 whatever was kept.
    const unsigned kept = std::min(channels, NColor::kMaxComponents);
    for (size_t i = 0; i < mStops.size(); ++i) {
        mStops[i].SetSpace(kMultichannel);
        mStops[i].SetValue(kept, values.data() + i * channels);
    }
}

// ---- chromatic adaptation and re-labelling ----

int NGradient::ChromaticAdaptation(NColor sourceWhite, NColor destinationWhite)
{
    try {
        Held held;
        held.transform = qorCMM_CreateDirectColorTrans(nullptr);
        if (held.transform == nullptr)
            return -104;
        const unsigned in = floatStride(mSpace);
        std::vector<float> source(mStops.size() * in + 1);
        std::vector<float> xyz(mStops.size() * 3 + 1);
        for (size_t i = 0; i < mStops.size(); ++i)
            mStops[i].Value(NColor::ComponentsBySpace(mSpace), source.data() + i * in);
        const long count = static_cast<long>(mStops.size());
        int result = qorCMM_ConvertColors(held.transform, source.data(),
                                          NColor::FormatColorFromSpace(mSpace, 32), xyz.data(),
                                          qorCMM_XYZ32, count, nullptr);
        if (result != 0)
            return result;
        // The whites were passed by value, so converting them to XYZ leaves the caller's colours
        // alone.
        float whites[2][3] = {};
        NColor* ends[2] = {&sourceWhite, &destinationWhite};
        for (int w = 0; w < 2; ++w) {
            ends[w]->Convert(kXYZ, nullptr);
            ends[w]->Value(3, whites[w]);
        }
        // Works in place: xyz is both the input and the output.
        result = qorCMM_ChromaticAdaptation(xyz.data(), whites[0], xyz.data(), whites[1],
                                            static_cast<int>(count));
        if (result != 0)
            return result;
        // Goes back to the space the stops came from and reuses their buffer. The stops themselves
        // are written only after this last step succeeded, so a failure keeps the old colours.
        result = qorCMM_ConvertColors(held.transform, xyz.data(), qorCMM_XYZ32, source.data(),
                                      NColor::FormatColorFromSpace(mSpace, 32), count, nullptr);
        if (result != 0)
            return result;
        const unsigned components = NColor::ComponentsBySpace(mSpace);
        for (size_t i = 0; i < mStops.size(); ++i) {
            mStops[i].SetSpace(mSpace);
            mStops[i].SetValue(components, source.data() + i * in);
        }
        return 0;
    }
    catch (int code) {
        return code;
    }
    catch (...) {
        return -1;
    }
}

int NGradient::Assign(void* profile)
{
    if (profile == nullptr)
        return -1;
    try {
        // Retaining comes before closing: when the gradient already holds this very profile,
        // closing first could release the last reference to it.
        void* retained = qorCMM_RetainProfile(profile);
        if (mProfile != nullptr)
            qorCMM_CloseProfile(&mProfile);
        mProfile = retained;
        mSpace = NColor::SpaceFromProfile(profile);
        for (NColorIndexed& stop : mStops)
            stop.Assign(profile);
        return 0;
    }
    catch (...) {
        return -1;
    }
}

// ---- colour substitution ----

int NGradient::ColorSubstitution(NString& channelName, int, NPath& targetProfile,
                                 ColorSubstitutionCallback callback, void* context, int engine,
                                 unsigned long options)
{
    if (callback == nullptr)
        return -307;
    // Declared outside the try, so that the close after the handlers also runs when something
    // threw.
    void* profile = nullptr;
    int result = 0;
    try {
        // Thrown and not returned, so that these failures leave through the common exit below.
        if (NColor::ComponentsBySpace(mSpace) == 0 || NColor::FormatColorFromSpace(mSpace, 32) == 0)
            throw -100;
        profile = _profileOrWorking();
        if (profile == nullptr)
            throw -106;
        result = _substitute(channelName, targetProfile, callback, context, engine, options,
                             profile);
    }
    catch (int code) {
        result = code;
    }
    catch (...) {
        result = -999;
    }
    if (profile != nullptr)
        qorCMM_CloseProfile(&profile);
    return result;
}

int NGradient::_substitute(NString& channelName, NPath& targetProfile,
                           ColorSubstitutionCallback callback, void* context, int engine,
                           unsigned long options, void* profile)
{
    char name[256] = {};
    // Keeps one byte free for the terminator, which the zeroed array supplies.
    const std::string marked = cutAtCharacter(channelName.DataBOM(4), sizeof name - 1);
    std::memcpy(name, marked.data(), marked.size());
    char profileText[512] = {};
    const int information = qorCMM_GetProfileInformation(profile, 10, profileText,
                                                         sizeof profileText);
    if (information != 0)
        return information;

    // Brings a gradient of 65536 steps down to 256, so the indexes handed to the callback then lie
    // in 0..255.
    SetSteps(256);
    // Bit 0 of the options fixes the ramp's own colour at the odd positions 1, 3 and so on up to
    // 253, which is 127 positions, before the callback loop walks the stops.
    if (options & 1) {
        for (unsigned position = 1; position <= 253; position += 2)
            SetColor(position, (*this)[position], engine);
    }
    // The answers go into this copy while the loop walks the stops of the gradient itself. The
    // host is thus shown source colours, and setting a colour cannot disturb the iteration.
    NGradient copy(*this);
    NProfile target(targetProfile, engine);
    NProfile* references[] = {&target};
    copy.Convert(references, 1, engine, nullptr);

    const qorCMM_typeFormatColor own = NColor::FormatColorFromSpace(mSpace, 32);
    const unsigned components = NColor::ComponentsBySpace(mSpace);
    for (const NColorIndexed& stop : mStops) {
        // Format and profile text start afresh for each stop, so an answer cannot leak into the
        // next one. The name and the options are shared by all calls: what the host writes there
        // is what it sees next time.
        int format = own;
        char buffer[512] = {};
        std::memcpy(buffer, profileText, sizeof buffer);
        // One buffer serves both ways: floats go in, and the host may leave floats, 16-bit or
        // 8-bit values in it, as its format says.
        alignas(8) unsigned char values[64] = {};
        stop.Value(components, reinterpret_cast<float*>(values));
        const int answer = callback(values, stop.Index(), &format, buffer, sizeof buffer, name,
                                    sizeof name, &options, context);
        // A negative answer ends the run with that code, a positive one keeps the colour the copy
        // already has there, and 0 takes over the values in the buffer.
        if (answer < 0)
            return answer;
        if (answer > 0)
            continue;
        // The host may have filled the buffer to its last byte, and the string built next needs an
        // end.
        buffer[sizeof buffer - 1] = '\0';
        NPath path(NString(std::string(buffer), 4));
        // An untouched buffer still holds the source profile's text, so only an emptied one stands
        // for the target profile. In that case the format has to be the one that was sent, or the
        // run ends with -100.
        if (path.Empty()) {
            if (format != own)
                return -100;
            path = targetProfile;
        }
        const unsigned space = NColor::SpaceFromFormatColor(format);
        const unsigned depth = NColor::DepthFromFormatColor(format);
        // Rejects formats outside 7..27 and those without a known space before their component
        // count is used to read the buffer.
        if (format < 7 || format > 27 || space == NColor::kUnknownSpace)
            return -308;
        const unsigned count = NColor::ComponentsBySpace(space);
        NColor colour(path, 0);
        if (colour.ProfileAddr(false) == nullptr)
            return -106;
        // The depth decides how the bytes are read: 32 as floats, 16 as unsigned shorts, anything
        // else as single bytes.
        if (depth == 32)
            colour.SetValue(count, reinterpret_cast<const float*>(values));
        else if (depth == 16)
            colour.SetValue(count, reinterpret_cast<const unsigned short*>(values));
        else
            colour.SetValue(count, values);
        // The colour is still in the profile the host named; SetColor converts it into the copy's.
        copy.SetColor(static_cast<unsigned>(stop.Index()), colour, engine);
    }
    // Reached only when no stop ended the run, so a refusal halfway discards the answers gathered
    // so far.
    _copy(copy);
    return 0;
}
