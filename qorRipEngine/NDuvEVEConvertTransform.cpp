// NDuvEVEConvertTransform.cpp (qorRipEngine)

#include "NDuvEVEConvertTransform.h"

#include "NColorConversion.h"
#include "NRipTransformKind.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "NFile.h"
#include "NRipJob.h"
#include "NRipObject.h"
#include "NRipUtils.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <cstdint>
#include <list>
#include <string>
#include <strings.h>

// Runs an image through a chain of profile conversions described by one ConvertProfile element or
// a ConvertProfiles list. Refactor resolves source ids to file names in the working copy; Link
// turns that copy into NColorConversion steps with _params and _setData, and _convert makes one
// module call from all of them. Before that call _convert looks for cases where retagging the
// image or returning it as it is suffices. Refactor has to come first, as _params fails without a
// working copy.
QOR_IMPLEMENT_CREATABLE_CLASS(NDuvEVEConvertTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NDuvEVEConvertTransformException,
                                  "CMM convert transformation error")

namespace
{

// Null-ended word lists for the validators. They hold the same words as the code tables below, in
// an order of their own: "adobe" stands first here but has code 1. A new word has to go into both.
const char* const sIntents[] = {"perceptual", "saturation", "relative", "absolute", "match",
                                "assign", nullptr};
const char* const sCMM[] = {"adobe", "native", "lcms", nullptr};
const char* const sQuality[] = {"draft", "normal", "hq", nullptr};

struct Word
{
    const char* name;
    int code;
};

const Word kEngines[] = {{"lcms", 0}, {"adobe", 1}, {"native", 2}};
const Word kIntents[] = {{"perceptual", 0}, {"saturation", 1}, {"relative", 2},
                         {"absolute", 3},   {"match", 4},      {"assign", -1}};
const Word kQualities[] = {{"draft", 0}, {"normal", 1}, {"hq", 2}};

// A step's space: its code, the profile named for it (null: convert into the module space
// directly) and the module's colour-space code.
const struct
{
    const char* name;
    int code;
    const char* profile;
    int moduleSpace;
} kSpaces[] = {
    {"MULTICHANNEL", 0, "@GRAY", 1}, {"GRAY", 1, "@GRAY", 1},  {"LAB", 3, "@CIELAB", 2},
    {"CMYK", 4, nullptr, 4},         {"RGB", 6, "@sRGB", 0},   {"NCHA5", 14, nullptr, 5},
    {"NCHA6", 15, nullptr, 6},       {"NCHA7", 16, nullptr, 7}, {"NCHA8", 17, nullptr, 8},
};

// Interpretations the re-tagging gives a step space.
const struct
{
    int code;
    int interpretation;
} kRetags[] = {{1, VIPS_INTERPRETATION_B_W},
               {3, VIPS_INTERPRETATION_LAB},
               {4, VIPS_INTERPRETATION_CMYK},
               {6, VIPS_INTERPRETATION_RGB}};

// Compares without regard to case and leaves `code` alone when no word matches, so callers set
// their default beforehand.
template <size_t N>
bool codeOf(const Word (&words)[N], const std::string& text, int& code)
{
    for (const Word& w : words)
        if (strcasecmp(text.c_str(), w.name) == 0) {
            code = w.code;
            return true;
        }
    return false;
}

bool attribute(NDataContainer& element, const char* name, std::string& value)
{
    return element.GetMainAttributeByName(name, value);
}

// Only the interpretation changes; resolution and offsets are handed back as they were because
// copy_set takes them all together.
QorVImage retagged(const QorVImage& in, int interpretation)
{
    return in.copy_set(interpretation, in.Xres(), in.Yres(), in.image()->Xoffset,
                       in.image()->Yoffset);
}

// Whether the input carries a cached profile with as many channels as it has bands.
bool usableProfile(const QorVImage& in)
{
    int checksum = 0;
    if (vips_image_get_typeof(in.image(), "qor-icc-checksum") == 0 ||
        vips_image_get_int(in.image(), "qor-icc-checksum", &checksum) != 0)
        return false;
    qorCMMProfile profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    if (!profile)
        return false;
    int32_t channels = 0;
    const bool read = qorCMM_GetProfileInformation(profile, 0, &channels, sizeof channels) == 0;
    // Closed before the answer is returned, so that neither a failed read nor a differing channel
    // count leaves the handle open.
    qorCMM_CloseProfile(&profile);
    return read && channels == in.Bands();
}

void fail(const std::string& text)
{
    throw NDuvEVEConvertTransformException(text, NDuvEVEConvertTransformException::eCode);
}

// The ink count of a conversion whose last step goes into five to eight inks without a profile
// file: the module has no profile of its own to reach them. 0 for any other conversion.
int unprofiledInks(const NDuvEVEConvertTransform::Steps& steps)
{
    if (steps.empty() || !steps.back()->profile.Empty())
        return 0;
    const int space = steps.back()->space;
    // Codes 14 to 17 stand for 5 to 8 inks, hence the 9: NCHA6 is 15 and gives 6. A step with no
    // space set has -1 and gives 0.
    return space >= 14 && space <= 17 ? space - 9 : 0;
}

// The element whose image is converted, for a message: an object with its source's file.
std::string whose(NRipBaseObject& owner)
{
    // Makes text such as "Object 12 (file)", or "Element 12" for an owner that is not an
    // NRipObject. An object without a source file goes without the brackets.
    NString id;
    owner.AttributeForKey("Id", id, 1);
    auto* object = dynamic_cast<NRipObject*>(&owner);
    std::string text = std::string(object ? "Object " : "Element ") + id.Data(4);
    const std::string source = object ? object->GetSourceUrl().Data(4) : std::string();
    if (!source.empty())
        text += " (" + source + ")";
    return text;
}

// The file of a step's "SourceID" into its "Filename"; nothing without "SourceID".
void resolveSource(NDataContainer& element, NRipTransformManager& manager)
{
    std::string id;
    if (!element.GetMainAttributeByName("SourceID", id))
        return;
    NPath path;
    if (!manager.GetSourceURLbyID(NString(id), path))
        fail(NString::StringWithFormat("Invalid ID %s", id.c_str()));
    // The path is stored through StorableText and _setData undoes that with BytesOfText, so the
    // two have to change together.
    element.SetAttributeForKey(element.GetMainKey(), "Filename",
                               NRipBaseObject::StorableText(path.Data(4)));
}

} // namespace

NRipValidationManager NDuvEVEConvertTransform::validations[] = {
    {"ConvertProfile", "Filename", kValidatorNotEmpty | kValidatorReserved, NFile(),
     QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {"ConvertProfile", "Space", kValidatorReserved, sSpace,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "intent", kValidatorReserved, sIntents,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "CMM", kValidatorReserved, sCMM,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "blackPoint", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "whiteProof", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "blackProof", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "hiResPreCalc", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "loResPreCalc", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "quality", kValidatorReserved, sQuality,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {"ConvertProfile", "GamutCheck", kValidatorReserved, sYesNo,
     QorArgumentNotValidException(QorArgumentNotValidException::eCode)},
    {},
};

NDuvEVEConvertTransform::NDuvEVEConvertTransform()
    : NRipTransform("ConvertProfile", nullptr, validations)
{
}

// Both element names make the one-step element name; the loaded root decides the reading.
NDuvEVEConvertTransform::NDuvEVEConvertTransform(const std::string&, NBaseObject* parent)
    : NRipTransform("ConvertProfile", parent, validations)
{
}

NDuvEVEConvertTransform::~NDuvEVEConvertTransform() = default;

NDuvEVEConvertTransform& NDuvEVEConvertTransform::operator=(NDuvEVEConvertTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// ---- Refactor -------------------------------------------------------------------------------

int NDuvEVEConvertTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The working copy doubles as the mark that this element was already refactored; a second call
    // returns before touching it.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NDuvEVEConvertTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    // Declared outside the try so that the failure path at the end can release it as well.
    NDataContainerArray children;
    try {
        NRipTransformKind::VariablePass(*this, scope);
        NRipTransformManager* manager = _manager();
        NDataContainer* working = _getById(1);
        if (!manager || !working)
            throw -1;
        const std::string root = working->GetMainKey();
        // With a single step the root element is the step itself, so its attributes are changed in
        // place and no children are fetched.
        if (strcasecmp(root.c_str(), "ConvertProfile") == 0) {
            resolveSource(*working, *manager);
            return 0;
        }
        if (strcasecmp(root.c_str(), "ConvertProfiles") != 0)
            throw -1;
        if (!working->GetObjectsForKey(root, children))
            return 0;
        for (NDataContainer* child : children)
            resolveSource(*child, *manager);
        // The resolved steps take the place of the old entries. The removal goes by element name,
        // so it has to come before the insertion or it would take the new entries too.
        working->RemoveObjectForKey(root, std::list<std::string>{"ConvertProfile"});
        working->InsertObjectsIntoKey(root, children);
        children.release();
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    children.release();
    return -1;
}

// ---- Parameters -----------------------------------------------------------------------------

int NDuvEVEConvertTransform::_setData(NDataContainer* element, NColorConversion* step)
{
    // Fills a step from its element and returns -1 when the element names neither a file nor a
    // known space. Attributes that are absent keep what the step already holds, which is how
    // _params passes down the list's engine.
    if (!element || !step)
        return -1;
    try {
        std::string text;
        // A file name wins over "Space", which is then not read at all: the step's space stays -1,
        // and _convert takes that as a conversion into a file's profile.
        if (attribute(*element, "Filename", text)) {
            // The file name's bytes, whatever their encoding.
            step->profile = NPath(NRipBaseObject::BytesOfText(text), 4);
        }
        else {
            std::string space;
            attribute(*element, "Space", space);
            bool known = false;
            // Unlike the word tables this comparison is exact, so "RGB" is found but "rgb" is not.
            // The failure is thrown and caught within this method, where it is reported and
            // becomes -1.
            for (const auto& s : kSpaces)
                if (space == s.name) {
                    step->space = s.code;
                    known = true;
                }
            if (!known)
                fail(NString::StringWithFormat("Invalid color space %s", space.c_str()));
        }
        // An unknown word changes nothing: the intent stays 2 and the quality 1 as the step was
        // made, and the engine stays the one _params gave it.
        if (attribute(*element, "intent", text))
            codeOf(kIntents, text, step->intent);
        if (attribute(*element, "CMM", text))
            codeOf(kEngines, text, step->engine);
        if (attribute(*element, "quality", text))
            codeOf(kQualities, text, step->quality);
        const struct
        {
            const char* name;
            bool NColorConversion::*field;
        } switches[] = {
            {"blackPoint", &NColorConversion::blackPoint},
            {"whiteProof", &NColorConversion::whiteProof},
            {"blackProof", &NColorConversion::blackProof},
            {"hiResPreCalc", &NColorConversion::hiResPreCalc},
            {"loResPreCalc", &NColorConversion::loResPreCalc},
        };
        // Each row pairs an attribute with the member it sets, so a new switch needs only a row.
        // Without the attribute blackPoint stays on and the others off.
        for (const auto& s : switches)
            if (attribute(*element, s.name, text))
                step->*s.field = NRipTransformKind::IsTrue(text);
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

int NDuvEVEConvertTransform::_params(void* record)
{
    NDataContainer* working = _getById(1);
    if (!working)
        return -1;
    auto& steps = *static_cast<Steps*>(record);
    const std::string root = working->GetMainKey();
    if (strcasecmp(root.c_str(), "ConvertProfile") == 0) {
        auto step = std::make_unique<NColorConversion>();
        // A step that _setData refuses is left out and the result is still 0. If no step remains,
        // _link hands the image back unconverted.
        if (_setData(working, step.get()) == 0)
            steps.push_back(std::move(step));
        return 0;
    }
    if (strcasecmp(root.c_str(), "ConvertProfiles") != 0)
        return -1;
    std::string cmm;
    attribute(*working, "CMM", cmm);
    int engine = -1;
    // The list's own "CMM" is the starting engine of each child, and a child's "CMM" overrides it.
    // Without a known word it stays -1, which leaves the choice to the owner's engine in _convert.
    codeOf(kEngines, cmm, engine);
    NDataContainerArray children;
    try {
        working->GetObjectsForKey(root, children);
    }
    catch (...) {
        children.release();
        return -1;
    }
    for (NDataContainer* child : children) {
        auto step = std::make_unique<NColorConversion>();
        step->engine = engine;
        if (_setData(child, step.get()) == 0)
            steps.push_back(std::move(step));
    }
    children.release();
    return 0;
}

// ---- Link -----------------------------------------------------------------------------------

unsigned long NDuvEVEConvertTransform::FlagsWord(const Steps& steps, bool jobBit11)
{
    // The module takes one flags word for the whole chain, so a switch that is on in one step is
    // on for all.
    bool blackPoint = false, whiteProof = false, blackProof = false, hiRes = false,
         loRes = false;
    int quality = 1;
    for (const auto& step : steps) {
        blackPoint |= step->blackPoint;
        whiteProof |= step->whiteProof;
        blackProof |= step->blackProof;
        hiRes |= step->hiResPreCalc;
        loRes |= step->loResPreCalc;
        // Quality cannot be combined like the switches: the last step that differs from normal
        // decides. Steps of draft, hq and normal give hq.
        if (step->quality != 1)
            quality = step->quality;
    }
    unsigned long flags = (blackPoint ? 0x01 : 0) | (whiteProof ? 0x02 : 0) |
                          (blackProof ? 0x04 : 0);
    // The job's bit replaces the 0x80 of hiResPreCalc with the 0x20 of loResPreCalc.
    if (hiRes && !jobBit11)
        flags |= 0x80;
    if (loRes || jobBit11)
        flags |= 0x20;
    // Draft and hq share their bits with the two precalculation switches. One step with its
    // defaults gives 0x01 | 0x40 = 0x41, and 0x61 when the job's bit is set.
    static const unsigned long kQualityBits[] = {0x20, 0x40, 0x80};
    if (quality >= 0 && quality <= 2)
        flags |= kQualityBits[quality];
    return flags;
}

QorVImage NDuvEVEConvertTransform::_convert(const QorVImage& in, const Steps& steps, int engine,
                                            int channels, bool jobBit11, NRipBaseObject& owner)
{
    // `names` owns the characters that `profiles` points into. Both are sized at the start and
    // must not grow later, since moving the strings could leave the pointers dangling until the
    // module call at the end.
    std::vector<std::string> names(steps.size());
    std::vector<char*> profiles(steps.size(), nullptr);
    std::vector<int> intents, spaces;
    int last = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        const NColorConversion& step = *steps[i];
        int moduleSpace = 0;
        const char* profile = nullptr;
        if (!step.profile.Empty()) {
            names[i] = step.profile.Data(4);
            profile = names[i].c_str();
        }
        else {
            for (const auto& s : kSpaces)
                if (s.code == step.space) {
                    profile = s.profile;
                    moduleSpace = s.moduleSpace;
                }
            names[i] = profile ? profile : "";
        }
        // A null pointer tells a space without a profile from a named one: CMYK goes as null with
        // module space 4, RGB as "@sRGB" with module space 0. A step with a file keeps module
        // space 0.
        profiles[i] = profile ? &names[i][0] : nullptr;
        intents.push_back(step.intent);
        spaces.push_back(moduleSpace);
        // Overwritten by each step, so it ends as the space of the final one, or -1 if that one
        // names a file. The space shortcuts below then do not match.
        last = step.profile.Empty() ? step.space : -1;
        // The last step that names an engine sets it for the whole chain; the parameter counts
        // only if none does.
        if (step.engine != -1)
            engine = step.engine;
    }
    const unsigned long flags = FlagsWord(steps, jobBit11);

    // A chain ending in MULTICHANNEL only retags the image, whatever steps come before.
    if (last == 0)
        return retagged(in, VIPS_INTERPRETATION_MULTIBAND);
    // A grey page of several inks takes a grey or multiband image already in its inks as it
    // is; any other image becomes grey, and the page's other inks are added after it.
    const int inkBands = in.Bands() - (TransparencyBand(in) >= 0 ? 1 : 0);
    // A transparency band does not count as an ink: four bands, one of them transparency, match a
    // page of three channels.
    const bool inInks = in.Type() == VIPS_INTERPRETATION_MULTIBAND ||
                        in.Type() == VIPS_INTERPRETATION_B_W ||
                        in.Type() == VIPS_INTERPRETATION_GREY16;
    if (channels >= 2 && last == 1 && inInks && inkBands == channels)
        return retagged(in, VIPS_INTERPRETATION_B_W);
    // Grey with more bands than grey and alpha is retagged, not converted. Grey with alpha is
    // converted below, through the profiles its opaque pixels take without the alpha band, and
    // keeps its alpha.
    const bool grey = in.Type() == VIPS_INTERPRETATION_B_W ||
                      in.Type() == VIPS_INTERPRETATION_GREY16;
    // Two grey bands go on to the conversion only if one is transparency; three or more are
    // retagged either way, and a single grey band is always converted.
    const bool transparent = NRipUtils::_getTransparencyIndex(in) >= 0;
    if ((in.Type() == VIPS_INTERPRETATION_MULTIBAND && !usableProfile(in)) ||
        (grey && in.Bands() >= 2 && (!transparent || in.Bands() >= 3))) {
        // A last step with a file or with five to eight inks has no row in the table, so the image
        // is returned with its own interpretation.
        for (const auto& r : kRetags)
            if (r.code == last)
                return retagged(in, r.interpretation);
        return in;
    }
    // An image of that many colour bands is already in those inks; any other cannot reach
    // them.
    if (const int inks = unprofiledInks(steps)) {
        // A multiband image that gets this far carries a usable profile, as the others returned
        // above. Seven bands with one transparency make six colours, which NCHA6 takes unchanged.
        const int colours = in.Bands() - (TransparencyBand(in) >= 0 ? 1 : 0);
        if (in.Type() == VIPS_INTERPRETATION_MULTIBAND && colours == inks)
            return in;
        fail(whose(owner) + ": converting to " + std::to_string(inks) +
             " inks needs an output profile of " + std::to_string(inks) + " channels");
    }
    // The engine asked for may be matched to another under these flags, so availability is checked
    // on the matched one, and that one does the conversion.
    const int matched = qorCMM_MatchEngine(engine, flags);
    if (!qorCMM_IsEngineAvailable(matched))
        fail(NString::StringWithFormat("CMM Engine not available (%d)", matched));
    // The colour bands are converted; a transparency band is carried past the conversion.
    return ConvertKeepingTransparency(in, [&](const QorVImage& colour) {
        // The three arrays run in parallel with one entry per step, in the order of the chain.
        return colour.qorProfileCMM(profiles.data(), intents.data(), spaces.data(),
                                    int(steps.size()), flags, matched);
    });
}

QorVImage NDuvEVEConvertTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    // Set where no conversion takes place, so that _postLink runs only on a result _convert made.
    bool passed = false;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        Steps steps;
        if (_params(&steps) != 0)
            fail("Invalid params");
        NRipTransformManager* manager = _manager();
        if (!manager)
            throw -1;
        // The manager's parent is the element whose image this is. It supplies the default engine,
        // leads to the job and is named in the message about missing ink profiles.
        NRipBaseObject* owner = manager->GetParent();
        if (!owner || !owner->IsKindOf(NRipTransformable::GetThisClass())) {
            passed = true;
            return;
        }
        const int engine = owner->WorkingCMM();
        auto* job = static_cast<NRipJob*>(owner->ParentKindOf(NRipJob::GetThisClass()));
        // Without a job the channel count is 0, which turns off the shortcut for grey pages of
        // several inks, and the job's flag bit counts as clear.
        const int channels = job ? job->OutputChannels() : 0;
        const bool jobBit11 = job && (job->Flags() & 0x800);
        if (steps.empty()) {
            result = in;
            passed = true;
            return;
        }
        result = _convert(in, steps, engine, channels, jobBit11, *owner);
    });
    if (!passed)
        _postLink(result);
    return result;
}

int NDuvEVEConvertTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    // An invalid image gives 1; what _link throws is not caught here.
    return out.isValid() ? 0 : 1;
}
