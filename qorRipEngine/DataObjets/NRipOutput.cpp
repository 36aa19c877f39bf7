// NRipOutput.cpp (qorRipEngine)

#include "NRipOutput.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NDuvEVE.h"
#include "NErrorHandler.h"
#include "NException.h"
#include "NRipEncodingOptions.h"
#include "NRipInkset.h"
#include "NRipOutputMaplut.h"
#include "NRipRenderPdfSettings.h"
#include "NRipSettings.h"
#include "NRipSettingsElement.h"
#include "NRipTransform.h"
#include "NRipTransformManager.h"
#include "NRipValidator.h"
#include "NRipVantel.h"
#include "NRipWorkingProfiles.h"
#include "NXML.h"
#include "QorRipEngineExceptions.h"
#include "qorCMM.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <strings.h>
#include <vector>

// Holds an output as ten part objects, a list of transformations and two option sets, index 0 for
// the loaded state and index 1 for the refactored one. Loading hands the parts and the transform
// manager their own children, turns the remaining ones into options and checks the result against
// a schema; saving joins the pieces again. Refactor copies option set 0 to set 1 and runs the
// parts, and Unrefactor drops that second state after a change. The methods use the parts without
// null checks, so each constructor runs _init first.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipOutput, NRipBaseObject)

namespace {

// The element names of the parts, in their fixed order.
const char* const kPartNames[] = {
    "WorkingProfile", "OutputEncodingOptions", "OutputProfile",     "InkSet", "Vantel",
    "VantelCMM",      "RipSettings",           "RenderPdfSettings", "DuvEVE", "MapLut",
};
// Must agree with kPartNames and with the cases of _part, as one index serves both: 3 is "InkSet"
// in the table and inkset in the switch.
const int kParts = 10;
// ChildAttributeForKey passes over this index, for plain and for dotted keys.
const int kMaplut = 9;

bool sameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

NString utf8(const std::string& text)
{
    return NString(text, 4);
}

bool isPartName(const std::string& name)
{
    for (const char* part : kPartNames)
        if (sameText(name, part))
            return true;
    // Not one of the ten parts, but its child belongs to the transform manager and so must not
    // become an option either.
    return sameText(name, "Transformations");
}

// The lists below go to the validators without a length, so the closing null has to stay last.
const char* const kSpaces[] = {"sRGB",         "RGB",   "CMY",   "CMYK",  "LAB",  "GRAY",
                               "MULTICHANNEL", "HSB",   "HSV",   "HSL",   "XYZ",  "LCH",
                               "NCHA5",        "NCHA6", "NCHA7", "NCHA8", nullptr};
const char* const kUnits[] = {"dpi", "pixel/cm", nullptr};
const char* const kBits[] = {"1", "2", "8", "16", nullptr};
const std::pair<double, double> kResolution(0.0, 99999999.99);

// The schema of the output, in the order the checks run.
const std::vector<std::unique_ptr<NRipValidator>>& schema()
{
    // Built on the first call and then shared by all outputs of the process; the language makes
    // this first run safe against concurrent callers.
    static const std::vector<std::unique_ptr<NRipValidator>> table = [] {
        std::vector<std::unique_ptr<NRipValidator>> made;
        made.emplace_back(new NRipValidatorVectorString(
            "Output.Space", nullptr, kValidatorReserved, kSpaces,
            QorInvalidOutputSpaceException(QorInvalidOutputSpaceException::eCode)));
        made.emplace_back(new NRipValidatorVectorString(
            "Output.ResolutionUnits", nullptr, kValidatorReserved, kUnits,
            QorArgumentNotValidException(QorArgumentNotValidException::eCode)));
        made.emplace_back(new NRipValidatorVectorString(
            "Output.BitsPerComponent", nullptr, kValidatorReserved, kBits,
            QorInvalidOutputBitsPerComponentException(
                QorInvalidOutputBitsPerComponentException::eCode)));
        made.emplace_back(new NRipValidatorDouble(
            "Output.ResolutionX", nullptr, kValidatorReserved, kResolution,
            QorOutOfRangeException(QorOutOfRangeException::eCode)));
        made.emplace_back(new NRipValidatorDouble(
            "Output.ResolutionY", nullptr, kValidatorReserved, kResolution,
            QorOutOfRangeException(QorOutOfRangeException::eCode)));
        return made;
    }();
    return table;
}

// The colour-space code of the module as the output names it; empty for codes it has no name
// for.
const char* spaceName(int code)
{
    // Codes 5 to 8 share one name, so the caller needs the channel count to tell them apart. Code
    // 3 has no case and gives the empty text.
    switch (code) {
    case 0:
        return "RGB";
    case 1:
        return "GRAY";
    case 2:
        return "LAB";
    case 4:
        return "CMYK";
    case 5:
    case 6:
    case 7:
    case 8:
        return "MULTICHANNEL";
    default:
        return "";
    }
}

// Assignment through the copy operation of the part's base: the output profile and the colour
// engine add no assignment of their own.
void assignPart(NRipProfile& part, const NRipProfile& source)
{
    part = source;
}

void assignPart(NRipBaseObject& part, const NRipBaseObject& source)
{
    part = source;
}

// A copy of a part without parent, owned by the caller.
template <class T> T* detachedCopy(T& part)
{
    return new T(part, nullptr);
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------

NRipOutput::NRipOutput() : NRipBaseObject("Output", nullptr)
{
    NPath none;
    _init(none, nullptr, nullptr);
}

NRipOutput::NRipOutput(NPath& folder, NBaseObject* parentObject, NRipProfileResolver callback,
                       void* data)
    : NRipBaseObject("Output", parentObject)
{
    // The folder and the resolver must be known before the parts are made, because some parts take
    // them in their constructors.
    _init(folder, callback, data);
}

NRipOutput::NRipOutput(NDataContainer* data, NPath& folder, NBaseObject* parentObject,
                       NRipProfileResolver callback, void* userData)
    : NRipBaseObject("Output", parentObject)
{
    // Runs before the load, which writes into the parts and would otherwise go through null
    // pointers.
    _init(folder, callback, userData);
    if (data)
        _load(data);
}

NRipOutput::NRipOutput(const NRipOutput& source, NBaseObject* parentObject)
    : NRipBaseObject("Output", parentObject)
{
    NPath none;
    // Gives _copy existing parts to assign into; the folder and the resolver set here are then
    // replaced by those of the source.
    _init(none, nullptr, nullptr);
    NRipSettingsElement::Guarded(-1, [&] {
        _copy(source);
        return 0;
    });
}

NRipOutput::~NRipOutput() = default;

void NRipOutput::_init(NPath& folder, NRipProfileResolver callback, void* data)
{
    parentURL = folder;
    resolver = callback;
    resolverData = data;
    options[0].Clear();
    options[1].Clear();
    transformations.reset();
    // Comes last, since it reads the folder and the resolver fields assigned above.
    _makeParts();
}

void NRipOutput::_makeParts()
{
    // Five parts get the folder on construction, and SetParentURL must reach the same five later.
    // The resolver goes to the output profile alone.
    workingProfiles = std::make_unique<NRipWorkingProfiles>(parentURL, this, nullptr, nullptr);
    encodingOptions = std::make_unique<NRipEncodingOptions>();
    outputProfile = std::make_unique<NRipOutputProfile>(parentURL, this, resolver, resolverData);
    inkset = std::make_unique<NRipInkset>();
    vantel = std::make_unique<NRipVantel>();
    vantelCMM = std::make_unique<NRipVantelCMM>(parentURL, this, nullptr, nullptr);
    ripSettings = std::make_unique<NRipSettings>(parentURL, this);
    pdfSettings = std::make_unique<NRipRenderPdfSettings>();
    duvEVE = std::make_unique<NDuvEVE>();
    outputMaplut = std::make_unique<NRipOutputMaplut>(parentURL, this);
    // Half of the parts are built without a parent argument, so the link to this output is set
    // here for all ten.
    for (int i = 0; i < kParts; ++i)
        _part(i)->SetParent(this);
}

// Gives null for an index outside 0 to 9. The loops stay below kParts and use the pointer
// unchecked, so a new part needs its case here as well as its name in the table.
NRipBaseObject* NRipOutput::_part(int index) const
{
    switch (index) {
    case 0:
        return workingProfiles.get();
    case 1:
        return encodingOptions.get();
    case 2:
        return outputProfile.get();
    case 3:
        return inkset.get();
    case 4:
        return vantel.get();
    case 5:
        return vantelCMM.get();
    case 6:
        return ripSettings.get();
    case 7:
        return pdfSettings.get();
    case 8:
        return duvEVE.get();
    case 9:
        return outputMaplut.get();
    default:
        return nullptr;
    }
}

void NRipOutput::_clearParts()
{
    for (int i = 0; i < kParts; ++i)
        _part(i)->Clear();
}

NRipOptionSet* NRipOutput::_options(int which)
{
    // Other values of which give null, and the callers that accept any value test for it before
    // use.
    return which == 0 || which == 1 ? &options[which] : nullptr;
}

void NRipOutput::_dispose()
{
    NRipBaseObject::_dispose();
    options[0].Clear();
    options[1].Clear();
    _clearParts();
    // Leaves a null pointer until the next load makes a new manager, which is why the other
    // methods test transformations before they use it.
    transformations.reset();
}

// ---- Load and save --------------------------------------------------------------------------

int NRipOutput::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The old state goes first, so a part whose child is absent from the new data does not
        // keep its former content.
        _dispose();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainer& loaded = *_getById(0);
        // The root name is taken from the data, so the paths below follow it: with the main key
        // "Output", the ink set is read from "Output.InkSet".
        const std::string root = loaded.GetMainKey();
        for (int i = 0; i < kParts; ++i) {
            NXML child;
            if (loaded.GetObjectForKey(root + "." + kPartNames[i], child, -1))
                _part(i)->SetData(&child);
        }

        transformations = std::make_unique<NRipTransformManager>();
        transformations->SetParent(this);
        const int result = transformations->SetData(data);
        // Ends before the options are read and before children are taken out of the container.
        if (result != 0)
            return result;

        // Must follow the parts, because it removes the children from which they were just read.
        _loadOptions(loaded);
        // The result of the check becomes the result of the load, but what was loaded stays in
        // place even when the check fails.
        return Validate(0);
    });
}

// Every child of the element becomes an option unless a part or the transformations hold it;
// all children leave the container but those in a namespace, which stay as they are.
void NRipOutput::_loadOptions(NDataContainer& loaded)
{
    NDataContainerArray children;
    NRipSettingsElement::Children(loaded, nullptr, children);
    std::vector<int> positions;
    int position = 0;
    for (NDataContainer* each : children) {
        NDataContainer& child = *each;
        const std::string name = child.GetMainKey();
        // Counts every child, also the skipped ones, because the removal goes by place among all
        // children. With InkSet, a namespaced child and Copies, the places removed are 0 and 2.
        const int at = position++;
        if (isPartName(name)) {
            // Already held by its part or by the transform manager, so the child is removed
            // without becoming an option; _save writes it again from there.
            positions.push_back(at);
            continue;
        }
        if (NRipSettingsElement::IsForeign(child))
            continue;
        positions.push_back(at);
        NString value(child.GetMainValue(), 4);
        options[0].SetObjectForKey(name, value);
        if (!sameText(name, "Copies"))
            continue;
        // "collate" rides on "Copies" as an attribute and becomes an option of its own.
        if (const auto* attributes = child.GetMainAttributesPtr())
            for (const NDataContainerAttributes& a : *attributes)
                if (sameText(a.name, "collate")) {
                    // A Copies child with the text 2 and the attribute collate set to true gives
                    // two options, Copies = 2 and collate = true.
                    NString collate(a.value, 4);
                    options[0].SetObjectForKey("collate", collate);
                    break;
                }
    }
    // Done in one go after the loop, since removing a child earlier would shift the places of
    // those behind it.
    NRipSettingsElement::RemoveChildren(loaded, positions);
}

int NRipOutput::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipOutput::_save(NDataContainer** out, int which)
{
    // There must be a container for this index, as the base saves a copy of it that the pieces are
    // added to.
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Frees the copy if a later step throws; only the release at the end passes it to the
        // caller.
        std::unique_ptr<NDataContainer> held(copy);
        const std::string root = held->GetMainKey();

        // The transformations are written for container 0 alone, and an empty list leaves no
        // element behind.
        if (which == 0 && transformations && !transformations->GetTransformationsPtr()->empty()) {
            NDataContainerArray items;
            for (NRipTransform* t : *transformations->GetTransformationsPtr()) {
                std::unique_ptr<NDataContainer> item(t->GetData(0));
                if (!item)
                    continue;
                // A transform may deliver a whole list of its own. Its children are then taken one
                // by one, so that no Transformations element ends up inside another.
                if (sameText(item->GetMainKey(), "Transformations"))
                    NRipSettingsElement::Children(*item, nullptr, items);
                else
                    items.push_back(item.release());
            }
            NXML list;
            list.Create("Transformations");
            NRipSettingsElement::AppendChildren(list, items);
            if (!held->SetObjectForKey(root + ".Transformations", list))
                throw QorRuntimeException("Can't write the output transformations", 0);
        }

        NDataContainerArray contributions;
        for (int i = 0; i < kParts; ++i) {
            NRipBaseObject* part = _part(i);
            // An empty part adds nothing, so the saved output has no bare elements for parts that
            // were never set.
            if (part->Empty(which))
                continue;
            if (NDataContainer* data = part->GetData(which))
                contributions.push_back(data);
        }
        NRipSettingsElement::AppendChildren(*held, contributions);
        // Uses the set that belongs to the saved container: the loaded options for 0, the
        // refactored ones for 1.
        NRipSettingsElement::SaveOptions(*held, options[which].Entries());
        *out = held.release();
        return 0;
    });
}

NDataContainer* NRipOutput::GetData(int which)
{
    // The caller owns the returned container and gets null when saving fails.
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

// ---- Copy -----------------------------------------------------------------------------------

void NRipOutput::_copy(const NRipOutput& source)
{
    if (&source == this)
        return;
    // Cloned into a local first, so that a failure while cloning leaves this output as it was. It
    // stays null when the source has no manager, and the move below then removes the one held
    // here.
    std::unique_ptr<NRipTransformManager> made;
    if (source.transformations) {
        made = std::make_unique<NRipTransformManager>();
        made->SetParent(this);
        made->Clone(*source.transformations);
    }
    NRipBaseObject::_copy(source);
    parentURL = source.parentURL;
    resolver = source.resolver;
    resolverData = source.resolverData;
    options[0] = source.options[0];
    options[1] = source.options[1];
    *workingProfiles = *source.workingProfiles;
    *encodingOptions = *source.encodingOptions;
    assignPart(*outputProfile, *source.outputProfile);
    *inkset = *source.inkset;
    assignPart(*vantel, *source.vantel);
    *vantelCMM = *source.vantelCMM;
    *ripSettings = *source.ripSettings;
    *pdfSettings = *source.pdfSettings;
    *duvEVE = *source.duvEVE;
    *outputMaplut = *source.outputMaplut;
    // Whatever the assignments did to the parent links, the parts must point to this output and
    // not to the source.
    for (int i = 0; i < kParts; ++i)
        _part(i)->SetParent(this);
    transformations = std::move(made);
    // Travels with option set 1, which was copied above, so the kept result and the refactored
    // options come from the same source.
    refactorResult = source.refactorResult;
}

void NRipOutput::Clone(NRipBaseObject& source)
{
    // Another kind of object has no parts or options to give and is left to the base.
    if (auto* same = dynamic_cast<NRipOutput*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

NRipOutput& NRipOutput::operator=(const NRipOutput& source)
{
    _copy(source);
    return *this;
}

// ---- Options and keyed look-up --------------------------------------------------------------

int NRipOutput::Size() const
{
    // Counts the loaded options; those of the refactored set are not included.
    return options[0].Size();
}

bool NRipOutput::ValueForKey(const std::string& key, NString& value, int which)
{
    NRipOptionSet* set = _options(which);
    return set && set->ObjectForKey(key, value);
}

bool NRipOutput::SetValueForKey(const std::string& key, NString& value, int which)
{
    NRipOptionSet* set = _options(which);
    return set && set->SetObjectForKey(key, value);
}

bool NRipOutput::ChildAttributeForKey(const std::string& key, NString& value, int which)
{
    NString whole = utf8(key);
    NString head(std::string(), 4);
    NString rest(std::string(), 4);
    DecomposeKey(whole, head, rest, nullptr);
    const bool dotted = key.find('.') != std::string::npos;
    if (!dotted) {
        // For a plain key the output's own options come before the parts, so an option hides an
        // attribute of the same name in a part.
        if (ValueForKey(key, value, which))
            return true;
        // The parts are asked in index order and the first one that knows the key answers.
        for (int i = 0; i < kParts; ++i)
            if (i != kMaplut && _part(i)->ChildAttributeForKey(key, value, which))
                return true;
        return false;
    }
    const std::string name = head.Data(4);
    const std::string remainder = rest.Data(4);
    // "Output.Space" looks up the option Space. If it is missing, the loop below finds no part
    // called Output and the answer is false.
    if (sameText(name, "Output") && ValueForKey(remainder, value, which))
        return true;
    // The part named by the head has the final word: "InkSet.NumChannels" asks the ink set for
    // NumChannels and tries no other part.
    for (int i = 0; i < kParts; ++i)
        if (i != kMaplut && sameText(name, kPartNames[i]))
            return _part(i)->ChildAttributeForKey(remainder, value, which);
    return false;
}

// ---- Parts ----------------------------------------------------------------------------------

NRipWorkingProfiles* NRipOutput::WorkingProfiles()
{
    // The caller owns this copy and has to delete it, as with the getters that follow. Edits to it
    // reach the output only through the matching setter.
    return detachedCopy(*workingProfiles);
}
NRipEncodingOptions* NRipOutput::EncodingOptions()
{
    return detachedCopy(*encodingOptions);
}
NRipOutputProfile* NRipOutput::OutputProfile()
{
    return detachedCopy(*outputProfile);
}
NRipInkset* NRipOutput::Inkset()
{
    return detachedCopy(*inkset);
}
NRipVantel* NRipOutput::Vantel()
{
    return detachedCopy(*vantel);
}
NRipVantelCMM* NRipOutput::VantelCMM()
{
    return detachedCopy(*vantelCMM);
}
NRipSettings* NRipOutput::RipSettings()
{
    return detachedCopy(*ripSettings);
}
NRipRenderPdfSettings* NRipOutput::PdfSettings()
{
    return detachedCopy(*pdfSettings);
}
NDuvEVE* NRipOutput::DuvEVE()
{
    return detachedCopy(*duvEVE);
}
NRipOutputMaplut* NRipOutput::OutputMaplut()
{
    return detachedCopy(*outputMaplut);
}

void NRipOutput::SetWorkingProfiles(NRipWorkingProfiles& source)
{
    *workingProfiles = source;
}
void NRipOutput::SetEncodingOptions(NRipEncodingOptions& source)
{
    *encodingOptions = source;
}
void NRipOutput::SetOutputProfile(NRipOutputProfile& source)
{
    // Like the other setters, this assigns into the existing part instead of replacing it, so
    // pointers to the part stay valid.
    assignPart(*outputProfile, source);
}
void NRipOutput::SetInkset(NRipInkset& source)
{
    *inkset = source;
}
void NRipOutput::SetVantel(NRipVantel& source)
{
    assignPart(*vantel, source);
}
void NRipOutput::SetVantelCMM(NRipVantelCMM& source)
{
    *vantelCMM = source;
}
void NRipOutput::SetRipSettings(NRipSettings& source)
{
    *ripSettings = source;
}
void NRipOutput::SetPdfSettings(NRipRenderPdfSettings& source)
{
    *pdfSettings = source;
}
void NRipOutput::SetDuvEVE(NDuvEVE& source)
{
    *duvEVE = source;
}
void NRipOutput::SetOutputMaplut(NRipOutputMaplut& source)
{
    *outputMaplut = source;
}

void NRipOutput::SetParentURL(NPath& folder)
{
    // Kept here too, because _profilePath joins relative file names to it. The parts not named
    // below were built without a folder.
    parentURL = folder;
    workingProfiles->SetParentURL(folder);
    outputProfile->SetParentURL(folder);
    vantelCMM->SetParentURL(folder);
    ripSettings->SetParentURL(folder);
    outputMaplut->SetParentURL(folder);
}

void NRipOutput::Clear()
{
    NRipBaseObject::Clear();
    options[0].Clear();
    options[1].Clear();
    // Unlike _dispose, this method leaves the transformations in place.
    _clearParts();
}

bool NRipOutput::Empty(int which)
{
    // Null for an index other than 0 or 1, in which case the base and the parts decide alone.
    NRipOptionSet* set = _options(which);
    if (!NRipBaseObject::Empty(which) || (set && set->Size() > 0))
        return false;
    for (int i = 0; i < kParts; ++i)
        if (!_part(i)->Empty(which))
            return false;
    return true;
}

void NRipOutput::Merge(NRipOutput& other)
{
    if (&other == this)
        return;
    // Each of these three parts is taken over whole or not at all; an empty one in the other
    // output keeps what is here.
    if (!other.encodingOptions->Empty(0))
        *encodingOptions = *other.encodingOptions;
    if (!other.outputProfile->Empty(0))
        assignPart(*outputProfile, *other.outputProfile);
    if (!other.inkset->Empty(0))
        *inkset = *other.inkset;
    // Options merge one by one and the other output wins. Space = RGB and Copies = 1 here, merged
    // with Copies = 2, give Space = RGB and Copies = 2.
    for (int i = 0; i < other.options[0].Size(); ++i) {
        std::string key;
        NString value;
        other.options[0].ObjectForIndex(i, key, value);
        options[0].SetObjectForKey(key, value);
    }
}

NDataContainer* NRipOutput::OutputScheme()
{
    auto scheme = std::make_unique<NXML>();
    if (scheme->Create("PrintScheme") != 0)
        return nullptr;
    // The scheme is drawn from five parts, and their order here is the order in which their data
    // is appended.
    NRipBaseObject* const parts[] = {outputProfile.get(), inkset.get(), vantel.get(),
                                     vantelCMM.get(), outputMaplut.get()};
    NDataContainerArray contributions;
    for (NRipBaseObject* part : parts) {
        // Index 1 is the refactored state, so a part without one adds nothing to the scheme.
        if (part->Empty(1))
            continue;
        if (NDataContainer* data = part->GetData(1))
            contributions.push_back(data);
    }
    const int result = NRipSettingsElement::Guarded(-1, [&] {
        NRipSettingsElement::AppendChildren(*scheme, contributions);
        return 0;
    });
    // Ownership passes to the caller on success; otherwise the half-built scheme is freed on
    // return.
    return result == 0 ? scheme.release() : nullptr;
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipOutput::Validate(int which)
{
    NDataContainer* source = _getById(which);
    // Without a container there is nothing to check, and that counts as valid.
    if (!source)
        return 0;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        std::unique_ptr<NDataContainer> checked(copy);
        // Loading moved the options out of the container, yet the schema looks for them there
        // under names such as "Output.Space". They are put back into a copy, so the held container
        // stays unchanged.
        NRipSettingsElement::SaveOptions(*checked, options[which].Entries());
        for (const auto& validator : schema()) {
            const int result = validator->Validate(checked.get());
            // The first failure ends the check, so the order of the schema decides which error is
            // reported when several values are wrong.
            if (result != 0)
                return result;
        }
        return 0;
    });
}

int NRipOutput::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] {
            const int result = NRipBaseObject::Refactor(flags, scope);
            if (result != 0)
                return result;
            // Filled before the parts run, so a look-up with index 1 during their pass already
            // finds the output's options.
            options[1] = options[0];
            for (int i = 0; i < kParts; ++i) {
                const int part = _part(i)->Refactor(flags, scope);
                // The first part that fails ends the pass; the later parts are not run and the
                // check below is skipped.
                if (part != 0)
                    return part;
            }
            return Validate(1);
        });
    });
}

void NRipOutput::Unrefactor(unsigned long flags)
{
    // Without a refactored container there is nothing to undo, and neither the parts nor the
    // parent are told.
    if (!_getById(1))
        return;
    // Deleted before the parts and the parent are called, so that a call coming back here in the
    // meantime stops at the test above.
    _deleteById(1);
    // The lowest bit of flags takes the parts along. The host requests below pass 1, so their
    // changes reset the parts as well.
    if (flags & 1)
        for (int i = 0; i < kParts; ++i)
            _part(i)->Unrefactor(flags);
    options[1].Clear();
    NRipSettingsElement::UnrefactorParent(*this, flags);
}

int NRipOutput::Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::Guarded(-1, [&] {
        int result = 0;
        for (int i = 0; i < kParts; ++i) {
            result = _part(i)->Export(folder, name, flags, scope);
            // Stops at the first part that fails; the exports of the parts before it are not
            // undone.
            if (result != 0)
                return result;
        }
        return result;
    });
}

int NRipOutput::TransformManagerRefactor(NRipTransformManager* manager, unsigned long flags,
                                         NRipBasePtrArray* scope)
{
    if (!manager)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        if (transformations) {
            for (NRipTransform* t : *transformations->GetTransformationsPtr()) {
                // Created from the runtime class of the transform, so a list of mixed kinds keeps
                // the kind of each entry. The pointer frees the object if the cast or a later step
                // throws.
                std::unique_ptr<NBaseObject> made(t->GetRuntimeClass()->CreateObject());
                auto* copy = dynamic_cast<NRipTransform*>(made.get());
                if (!copy)
                    throw QorBadCastException(t->GetRuntimeClass()->name);
                copy->Clone(*t);
                // The copy belongs to the given manager and is refactored under it, while the
                // transform in this output's own list stays untouched.
                copy->SetParent(manager);
                copy->Refactor(flags, scope);
                // Given up just before the manager takes the copy, as two owners would delete it
                // twice.
                made.release();
                manager->AddTransform(copy, -1);
            }
        }
        // Runs last, so whatever this part adds comes after the output's own transforms.
        return duvEVE->TransformManagerRefactor(manager, flags, scope);
    });
}

// ---- Host requests --------------------------------------------------------------------------

bool NRipOutput::SetOutputProfile(NString& filename, NString& cmm, NString& space, NString& intent,
                                  bool blackPoint, bool whiteProof, bool blackProof,
                                  bool hiResPreCalc, bool loResPreCalc, NString& quality,
                                  bool gamutCheck)
{
    NRipOutputProfile& profile = *outputProfile;
    if (!profile.SetAttributeAsSpelled("Filename", filename, 0))
        return false;
    const std::pair<const char*, NString*> texts[] = {
        {"CMM", &cmm}, {"intent", &intent}, {"quality", &quality}};
    // An empty text leaves the present attribute alone, whereas the flags below are written in any
    // case, as true or false.
    for (const auto& t : texts)
        if (!t.second->Empty() && !profile.SetAttributeAsSpelled(t.first, *t.second, 0))
            return false;
    const std::pair<const char*, bool> words[] = {
        {"blackPoint", blackPoint},     {"whiteProof", whiteProof},     {"blackProof", blackProof},
        {"hiResPreCalc", hiResPreCalc}, {"loResPreCalc", loResPreCalc}, {"GamutCheck", gamutCheck}};
    for (const auto& w : words) {
        NString word(w.second ? "true" : "false", 4);
        if (!profile.SetAttributeAsSpelled(w.first, word, 0))
            return false;
    }

    // Reads the space from the profile when the caller gives none. The parameter is a reference,
    // so the caller also sees the space that was found.
    if (space.Empty() && !filename.Empty())
        _readProfileSpace(filename, space);
    if (space.Empty())
        return false;
    NString chosen = utf8(space.Data(4));
    profile.SetAttributeAsSpelled("Space", chosen, 0);
    // The space is kept twice, as an attribute of the profile and as the option that the schema
    // checks as "Output.Space".
    options[0].SetObjectForKey("Space", chosen);
    // The refactored state was worked out from the former profile and must go, so that the next
    // pass starts from the new one.
    Unrefactor(1);
    return true;
}

std::string NRipOutput::_profilePath(const NString& filename)
{
    const std::string written = filename.Data(4);
    const std::string fileName = NPath(utf8(written)).GetFileName().Data(4);
    // A name that starts with @ is passed on as it is, without folder, resolver or alias:
    // "sub/@name" gives "@name".
    if (!fileName.empty() && fileName[0] == '@')
        return fileName;
    NPath joined(utf8(written));
    // With the folder /jobs/a, the name p.icc becomes /jobs/a/p.icc. An absolute name, or an empty
    // folder, leaves the name as written.
    if (joined.IsRelative() && !parentURL.Empty())
        joined = NPath(parentURL, NPath(utf8(written)));
    joined = joined.Absolute();
    NPath chosen = joined;
    if (resolver) {
        char* replacement = nullptr;
        const std::string given = utf8(written).DataBOM();
        const std::string current = NString(joined.Data(4), 4).DataBOM();
        // The resolver gets the name as written and the joined path. A negative answer means not
        // found, and without a replacement the joined path stands.
        const int answer = resolver(given.c_str(), current.c_str(), &replacement, resolverData);
        if (answer < 0)
            throw QorNotFoundFileException(joined.Data(4), QorNotFoundFileException::eCode);
        if (replacement) {
            chosen = NPath(static_cast<const char*>(replacement));
            // A positive answer hands the memory over, so the resolver must have allocated it with
            // malloc or its kin. With 0 the text still belongs to the resolver.
            if (answer > 0)
                free(replacement);
        }
    }
    // Repeated because a replacement may itself be relative.
    chosen = chosen.Absolute();
    chosen.ResolveAlias();
    return chosen.Data(4);
}

bool NRipOutput::_readProfileSpace(const NString& filename, NString& space)
{
    const std::string path = _profilePath(filename);
    qorCMMProfile handle = qorCMM_LoadProfileFromFile(path.c_str());
    if (!handle)
        return false;
    // Stays -1 if the query writes nothing. That code has no name, so space is left alone and the
    // method answers false.
    int32_t code = -1;
    qorCMM_GetProfileInformation(handle, 1, &code, sizeof code);
    const char* name = spaceName(code);
    if (*name)
        space = utf8(name);
    // The multichannel codes share one name, so the ink set has to carry the count. A profile with
    // 6 channels and an ink set of size 4 lead to a new ink set with NumChannels 6.
    if (code >= 5 && code <= 8) {
        int32_t channels = 0;
        if (qorCMM_GetProfileInformation(handle, 0, &channels, sizeof channels) == 0 &&
            channels != static_cast<int32_t>(inkset->Size())) {
            // Loaded rather than cleared and set, so the count outlasts the unrefactor that
            // follows (the ink set puts back what its last load gave it).
            NXML fresh;
            fresh.Create("InkSet");
            NRipSettingsElement::SetMainAttribute(fresh, "NumChannels", std::to_string(channels));
            inkset->SetData(&fresh);
        }
    }
    qorCMM_CloseProfile(&handle);
    return *name != '\0';
}

bool NRipOutput::SetOutputDuvEVE(NString& engine, NString& filename, NString& curve,
                                 unsigned long flags)
{
    // One engine name is accepted, in any case; another one is refused before an attribute is
    // touched.
    if (!sameText(engine.Data(4), "qorvorsa"))
        return false;
    // Attributes hold text, so the flags are stored in decimal, 16 as "16".
    NString written = utf8(std::to_string(flags));
    const std::pair<const char*, NString*> attributes[] = {
        {"engine", &engine}, {"filename", &filename}, {"curve", &curve}, {"flags", &written}};
    for (const auto& a : attributes)
        duvEVE->SetAttributeAsSpelled(a.first, *a.second, 0);
    Unrefactor(1);
    return true;
}

bool NRipOutput::SetOutputBPC(int bitsPerComponent)
{
    Unrefactor(1);
    NString bits = utf8(std::to_string(bitsPerComponent));
    // Stores the number without a check of its own; the schema compares it with 1, 2, 8 and 16
    // when Validate runs.
    return SetValueForKey("BitsPerComponent", bits, 0);
}
