// NRipOutputPrintScheme.cpp (qorRipEngine)

#include "NRipOutputPrintScheme.h"

#include "NDataContainer.h"
#include "NRipSettingsElement.h"
#include "QorRipEngineExceptions.h"

#include <qorCMM.h>

#include <cstdint>
#include <list>
#include <memory>

// Splits one printer set-up document into five part objects and runs the passes over them
// together. Loading keeps the whole document in container 0 and hands a copy of each child found
// to its part. Two children need more than that: the output profile is refactored briefly to find
// out which rendering intent applies, and the colour-engine child goes to one of two parts
// depending on its version. The refactor pass then works on the document first and on the parts
// after it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipOutputPrintScheme, NRipBaseObject)

namespace {

// The colour-space code of the profile module for Lab.
const int32_t kLabSpace = 2;

// The value starts out empty and the lookup's answer is not checked, so callers compare or store
// the text without a separate case for a missing attribute.
std::string rootAttribute(NDataContainer& data, const char* name)
{
    std::string value;
    data.GetMainAttributeByName(name, value);
    return value;
}

} // namespace

// The parts are members, not pointers, so they live exactly as long as the scheme. The profile and
// the colour-engine files start with an empty folder and no host resolver.
NRipOutputPrintScheme::NRipOutputPrintScheme() : NRipBaseObject("OutputPrintScheme", nullptr)
{
    NPath none;
    outputProfile._init(none, nullptr, nullptr);
    outputProfile.SetParent(this);
    vantelCMM._init(none, nullptr, nullptr);
    vantelCMM.SetParent(this);
    maplut.SetParent(this);
}

// The default constructor has already set the parts' parents; here _init runs a second time to
// replace the empty folder with the real one.
NRipOutputPrintScheme::NRipOutputPrintScheme(NPath& folder, NBaseObject* parentObject)
    : NRipOutputPrintScheme()
{
    SetParent(parentObject);
    parentURL = folder;
    outputProfile._init(folder, nullptr, nullptr);
    vantelCMM._init(folder, nullptr, nullptr);
    maplut.SetParentURL(folder);
}

NRipOutputPrintScheme::NRipOutputPrintScheme(NDataContainer* data, NPath& folder,
                                             NBaseObject* parentObject)
    : NRipOutputPrintScheme(folder, parentObject)
{
    if (data)
        _load(data);
}

NRipOutputPrintScheme::NRipOutputPrintScheme(const NRipOutputPrintScheme& source,
                                             NBaseObject* parentObject)
    : NRipOutputPrintScheme()
{
    SetParent(parentObject);
    // A failure while copying is caught here, so the constructor still completes, with whatever
    // had been copied by then.
    NRipSettingsElement::Guarded(0, [&] {
        _copy(source);
        return 0;
    });
}

NRipOutputPrintScheme::~NRipOutputPrintScheme() = default;

// ---- Load, save, copy -----------------------------------------------------------------------

int NRipOutputPrintScheme::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipOutputPrintScheme::_load(NDataContainer* data)
{
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // The base load must come first, because the parts are cut out of container 0. The parts'
        // own results are not looked at, so a part that fails to load does not change the 0
        // returned here.
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainer& loaded = *_getById(0);
        std::unique_ptr<NDataContainer> part = NewContainerLike(loaded);
        if (loaded.GetObjectForKey("OutputPrintScheme.OutputProfile", *part, -1))
            _loadOutputProfile(*part);
        // Each child gets a fresh container, so nothing from the previous part can mix into the
        // next one.
        part = NewContainerLike(loaded);
        if (loaded.GetObjectForKey("OutputPrintScheme.InkSet", *part, -1))
            inkset.SetData(part.get());
        part = NewContainerLike(loaded);
        if (loaded.GetObjectForKey("OutputPrintScheme.Vantel", *part, -1))
            _loadVantel(*part);
        part = NewContainerLike(loaded);
        if (loaded.GetObjectForKey("OutputPrintScheme.MapLut", *part, -1))
            maplut.SetData(part.get());
        return 0;
    });
}

// The profile is checked once against the folder (a missing file logs and goes on) so that
// the module can tell its colour space, which picks the intent.
void NRipOutputPrintScheme::_loadOutputProfile(NDataContainer& data)
{
    // The order matters: Refactor provides the working copy whose file name _takeIntent reads, and
    // Unrefactor drops that copy again. The chosen intent survives because it is written to
    // container 0.
    outputProfile.SetData(&data);
    outputProfile.Refactor(0, nullptr);
    _takeIntent();
    outputProfile.Unrefactor(0);
}

void NRipOutputPrintScheme::_takeIntent()
{
    NString file(std::string(), 4);
    // The file name comes from container 1, where it is resolved. Without a name, or with a
    // profile the module cannot open, the intent stays as loaded.
    if (!outputProfile.AttributeForKey("Filename", file, 1) || file.Empty())
        return;
    qorCMMProfile profile = qorCMM_LoadProfileFromFile(file.Data(4).c_str());
    if (!profile)
        return;
    // Starting at -1 means that a query which fills in nothing counts as not Lab and picks
    // "Intent".
    int32_t space = -1;
    qorCMM_GetProfileInformation(profile, 1, &space, sizeof space);
    qorCMM_CloseProfile(&profile);
    NString intent(std::string(), 4);
    // With "Intent" set to "Perceptual" and "LabIntent" set to "Absolute", a space of 2 stores
    // "Absolute" and any other space stores "Perceptual". If the chosen attribute is missing,
    // nothing is stored.
    if (outputProfile.AttributeForKey(space == kLabSpace ? "LabIntent" : "Intent", intent, 0))
        outputProfile.SetAttributeAsSpelled("intent", intent, 0);
}

// A "Vantel" of version 1 is the separation engine's own element; any other names the two
// files of the colour-transformation engine.
void NRipOutputPrintScheme::_loadVantel(NDataContainer& data)
{
    // Version "1" fills only the vantel part. Version "2" with Configuration "a.cfg" and Variables
    // "b.var" gives a "VantelCMM" document whose VantelCMMSettings is "a.cfg" and
    // VantelCMMVariables is "b.var". The part not chosen keeps what it held.
    if (NString(rootAttribute(data, "Version"), 4).CompareNoCase("1") == 0) {
        vantel.SetData(&data);
        return;
    }
    std::unique_ptr<NDataContainer> files = NewDocumentLike(data, "VantelCMM");
    NRipSettingsElement::SetMainAttribute(*files, "VantelCMMSettings",
                                          rootAttribute(data, "Configuration"));
    NRipSettingsElement::SetMainAttribute(*files, "VantelCMMVariables",
                                          rootAttribute(data, "Variables"));
    vantelCMM.SetData(files.get());
}

NDataContainer* NRipOutputPrintScheme::GetData(int which)
{
    return NRipBaseObject::GetData(which);
}

void NRipOutputPrintScheme::_copy(const NRipOutputPrintScheme& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    outputProfile = source.outputProfile;
    inkset = source.inkset;
    vantel = source.vantel;
    vantelCMM = source.vantelCMM;
    maplut = source.maplut;
    // The parents are set after all the assignments, so each part ends up under this scheme and
    // not under the source.
    outputProfile.SetParent(this);
    inkset.SetParent(this);
    vantel.SetParent(this);
    vantelCMM.SetParent(this);
    maplut.SetParent(this);
    parentURL = source.parentURL;
    refactorResult = source.refactorResult;
}

void NRipOutputPrintScheme::Clone(NRipBaseObject& source)
{
    if (auto* same = dynamic_cast<NRipOutputPrintScheme*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

// Unlike Clone, this runs without Guarded, so an exception from the copy reaches the caller.
NRipOutputPrintScheme& NRipOutputPrintScheme::operator=(const NRipOutputPrintScheme& source)
{
    _copy(source);
    return *this;
}

// The recorded folder is not reset, neither here nor by a load.
void NRipOutputPrintScheme::Clear()
{
    NRipBaseObject::Clear();
    outputProfile.Clear();
    inkset.Clear();
    vantel.Clear();
    vantelCMM.Clear();
    maplut.Clear();
}

bool NRipOutputPrintScheme::Empty(int which)
{
    // One filled part is enough to make the scheme count as not empty; the same container number
    // is asked of the base and the parts.
    return NRipBaseObject::Empty(which) && outputProfile.Empty(which) && inkset.Empty(which) &&
           vantel.Empty(which) && vantelCMM.Empty(which) && maplut.Empty(which);
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipOutputPrintScheme::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] { return _refactor(flags, scope); });
    });
}

// Every part is refactored, so that each one that succeeds can reach the output; the first
// failure is the result.
int NRipOutputPrintScheme::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // A failure of the document itself ends the pass before any part is touched.
    const int own = NRipBaseObject::Refactor(flags, scope);
    if (own != 0)
        return own;
    // The braced list runs the five calls in the order written, and all of them finish before a
    // result is examined. With results 0, -1, 0, 0, 0 the curve list is still refactored and the
    // answer is -1.
    const int results[] = {
        outputProfile.Refactor(flags, scope),
        inkset.Refactor(flags, scope),
        vantel.Refactor(flags, scope),
        vantelCMM.Refactor(flags, scope),
        maplut.Refactor(flags, scope),
    };
    for (int result : results)
        if (result != 0)
            return result;
    return 0;
}

void NRipOutputPrintScheme::Unrefactor(unsigned long flags)
{
    // Without a working copy nothing happens, and the parent is not reached. Otherwise bit 0 of
    // the flags goes on to UnrefactorParent.
    if (!_getById(1))
        return;
    _deleteById(1);
    NRipSettingsElement::UnrefactorParent(*this, flags & 1);
}
