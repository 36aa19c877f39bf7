// NRipPrintScheme.cpp (qorRipEngine)

#include "NRipPrintScheme.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSettingsElement.h"

#include <list>
#include <memory>
#include <strings.h>

// Holds a root container and five member elements together as one settings element. Loading takes
// the JobSettings child out of the root and hands its children to the members by name; saving
// builds a new JobSettings from member data and sets it into a copy of the root. Container 0 is
// the loaded and saved form, container 1 the working copy that Refactor leaves and Unrefactor
// deletes. The refactor pass has a fixed order, because the variables, output and encoder options
// are given the already refactored working paths as an additional scope holder.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipPrintScheme, NRipBaseObject)

namespace {

const char* const kJobSettings = "JobSettings";

} // namespace

// The other constructors all delegate here, so the members have their parent before data is loaded
// or copied. Once this constructor has finished, the destructor also runs if the body of a
// delegating one throws.
NRipPrintScheme::NRipPrintScheme()
    : NRipBaseObject("PrintScheme", nullptr), variables("Variables", nullptr)
{
    workingPaths.SetParent(this);
    processingOptions.SetParent(this);
    variables.SetParent(this);
    output.SetParent(this);
    encodingOptions.SetParent(this);
}

NRipPrintScheme::NRipPrintScheme(NPath& parentFolder, NBaseObject* parentObject)
    : NRipPrintScheme()
{
    SetParent(parentObject);
    SetParentURL(parentFolder);
}

// Null data leaves an empty scheme that still has its parent and folder.
NRipPrintScheme::NRipPrintScheme(NDataContainer* data, NPath& parentFolder,
                                 NBaseObject* parentObject)
    : NRipPrintScheme(parentFolder, parentObject)
{
    if (data)
        _load(data);
}

NRipPrintScheme::NRipPrintScheme(const NRipPrintScheme& source, NBaseObject* parentObject)
    : NRipPrintScheme()
{
    SetParent(parentObject);
    NRipSettingsElement::Guarded(0, [&] {
        _copy(source);
        return 0;
    });
}

// An exception that leaves a destructor ends the program, hence the guard around the clean-up.
NRipPrintScheme::~NRipPrintScheme()
{
    NRipSettingsElement::Guarded(0, [&] {
        _dispose();
        return 0;
    });
}

// ---- Load, save, copy -----------------------------------------------------------------------

int NRipPrintScheme::SetData(NDataContainer* data)
{
    return _load(data);
}

int NRipPrintScheme::_load(NDataContainer* data)
{
    // Null is refused before anything is cleared, so the present content survives the call.
    if (!data)
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        // Members that the new data doesn't mention would otherwise keep the values of the
        // previous load.
        _clearMembers();
        if (NRipBaseObject::_load(data) != 0)
            return -1;
        NDataContainer& loaded = *_getById(0);
        NDataContainerArray children;
        // JobSettings is read into a document of its own. If the root has none, the list of
        // children stays empty and the load still succeeds, with cleared members.
        std::unique_ptr<NDataContainer> settings = NewDocumentLike(loaded, kJobSettings);
        if (loaded.GetObjectForKey(std::string("PrintScheme.") + kJobSettings, *settings, -1))
            NRipSettingsElement::Children(*settings, nullptr, children);
        for (NDataContainer* child : children)
            _loadMember(*child);
        // Exact names only, as the container removes them.
        loaded.RemoveObjectForKey("PrintScheme", std::list<std::string>{kJobSettings});
        return 0;
    });
}

// A child of "JobSettings" goes to the member of its name; a member loads from scratch, so of
// two children with one name the later wins.
void NRipPrintScheme::_loadMember(NDataContainer& child)
{
    const std::string name = child.GetMainKey();
    // Letter case is ignored, so "workingpaths" reaches the working paths too. A child with none
    // of the five names goes to no member and is therefore not among the data _save collects.
    auto is = [&](const char* member) { return strcasecmp(name.c_str(), member) == 0; };
    if (is("WorkingPaths"))
        workingPaths.SetData(&child);
    else if (is("ProcessingOptions"))
        processingOptions.SetData(&child);
    else if (is("Variables"))
        variables.SetData(&child);
    else if (is("Output"))
        output.SetData(&child);
    else if (is("OutputEncodingOptions"))
        encodingOptions.SetData(&child);
}

// The caller owns the container placed in *out. The pointer is set as the last step, so on failure
// it keeps its former value.
int NRipPrintScheme::_save(NDataContainer** out, int which)
{
    if (!out || !_getById(which))
        return -1;
    return NRipSettingsElement::Guarded(-1, [&] {
        NDataContainer* copy = nullptr;
        if (NRipBaseObject::_save(&copy, which) != 0)
            return -1;
        // Ownership is taken at once, so that the copy is released if a later step throws.
        std::unique_ptr<NDataContainer> held(copy);
        std::unique_ptr<NDataContainer> settings = NewDocumentLike(*held, kJobSettings);
        NDataContainerArray contributions;
        NRipBaseObject* written[] = {&workingPaths, &processingOptions, &variables};
        // Empty members add nothing. With only variables filled in, the list holds at most their
        // one container.
        for (NRipBaseObject* member : written)
            if (!member->Empty(which))
                if (NDataContainer* data = member->GetData(which))
                    contributions.push_back(data);
        NRipSettingsElement::AppendChildren(*settings, contributions);
        // The key starts with the main key of the saved root, for instance
        // "PrintScheme.JobSettings". JobSettings is set even if no member contributed.
        if (!held->SetObjectForKey(held->GetMainKey() + "." + kJobSettings, *settings))
            throw QorRuntimeException("Can't write the element 'JobSettings'", 0);
        *out = held.release();
        return 0;
    });
}

// Each successful call builds a new container that the caller owns; a failed save becomes null.
NDataContainer* NRipPrintScheme::GetData(int which)
{
    NDataContainer* copy = nullptr;
    return _save(&copy, which) == 0 ? copy : nullptr;
}

void NRipPrintScheme::_copy(const NRipPrintScheme& source)
{
    if (&source == this)
        return;
    NRipBaseObject::_copy(source);
    folder = source.folder;
    workingPaths = source.workingPaths;
    processingOptions = source.processingOptions;
    variables = source.variables;
    output = source.output;
    encodingOptions = source.encodingOptions;
    // The pass result travels with the containers, so the copy of a refactored scheme carries the
    // same outcome.
    refactorResult = source.refactorResult;
}

void NRipPrintScheme::Clone(NRipBaseObject& source)
{
    // Only another print scheme has members to copy; any other element is left to the base class.
    if (auto* same = dynamic_cast<NRipPrintScheme*>(&source))
        NRipSettingsElement::Guarded(0, [&] {
            _copy(*same);
            return 0;
        });
    else
        NRipBaseObject::Clone(source);
}

// Unlike Clone, this runs without a guard, so an exception from copying reaches the caller.
NRipPrintScheme& NRipPrintScheme::operator=(const NRipPrintScheme& source)
{
    _copy(source);
    return *this;
}

// The folder is left alone, so ParentURL answers the same after Clear or a reload.
void NRipPrintScheme::_clearMembers()
{
    workingPaths.Clear();
    processingOptions.Clear();
    variables.Clear();
    output.Clear();
    encodingOptions.Clear();
}

void NRipPrintScheme::_dispose()
{
    NRipBaseObject::_dispose();
    _clearMembers();
}

void NRipPrintScheme::Clear()
{
    NRipBaseObject::Clear();
    _clearMembers();
}

// A filled member of any kind counts, so a scheme with nothing but an output is not empty,
// although _save doesn't write that output.
bool NRipPrintScheme::Empty(int which)
{
    return NRipBaseObject::Empty(which) && workingPaths.Empty(which) &&
           processingOptions.Empty(which) && variables.Empty(which) && output.Empty(which) &&
           encodingOptions.Empty(which);
}

// ---- Members --------------------------------------------------------------------------------

void NRipPrintScheme::SetParentURL(NPath& parentFolder)
{
    folder = parentFolder;
    workingPaths.SetParentURL(parentFolder);
    variables.SetParentURL(parentFolder);
}

// Changes to the returned copy reach the scheme only when it is handed back through
// SetWorkingPaths.
NRipWorkingPaths* NRipPrintScheme::WorkingPaths()
{
    return new NRipWorkingPaths(workingPaths, nullptr);
}

NRipProcessingOptions* NRipPrintScheme::ProcessingOptions()
{
    return new NRipProcessingOptions(processingOptions, nullptr);
}

NRipVariables* NRipPrintScheme::Variables()
{
    return new NRipVariables(variables, nullptr);
}

void NRipPrintScheme::SetWorkingPaths(NRipWorkingPaths& source)
{
    workingPaths = source;
}

void NRipPrintScheme::SetProcessingOptions(NRipProcessingOptions& source)
{
    processingOptions = source;
}

void NRipPrintScheme::SetVariables(NRipVariables& source)
{
    variables = source;
}

void NRipPrintScheme::SetOutput(NRipOutput& source)
{
    output = source;
}

void NRipPrintScheme::SetEncodingOptions(NRipEncodingOptions& source)
{
    encodingOptions = source;
}

// ---- Merge ----------------------------------------------------------------------------------

void NRipPrintScheme::Merge(NRipPrintScheme& other)
{
    NRipSettingsElement::Guarded(0, [&] {
        NDataContainer* theirs = other._getById(0);
        std::list<NDataContainerAttributes>* attributes =
            theirs ? theirs->GetMainAttributesPtr() : nullptr;
        // Root attributes need a container on both sides, but the members below are merged in
        // either case.
        if (_getById(0) && attributes) {
            // An attribute this root holds in another letter case takes the value.
            const std::list<NDataContainerAttributes> copied(*attributes);
            // Walking a copy keeps the loop valid even when a scheme is merged with itself and the
            // calls change the list.
            for (const NDataContainerAttributes& attribute : copied)
                SetAttributeAsSpelled(attribute.name, attribute.value.c_str(), 0);
        }
        workingPaths.Merge(other.workingPaths);
        // This is an assignment: with options A and B here and only B in the other scheme, only B
        // remains.
        processingOptions = other.processingOptions;
        variables.Merge(other.variables);
        output.Merge(other.output);
        encodingOptions.Merge(other.encodingOptions);
        return 0;
    });
}

// ---- Passes ---------------------------------------------------------------------------------

int NRipPrintScheme::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // The guard sits inside RefactorOnce, so what the guard returns is the result that
    // RefactorOnce receives.
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] { return _refactor(flags, scope); });
    });
}

int NRipPrintScheme::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    // Working paths and processing options see only the caller's scope. The first nonzero result
    // ends the pass, and members already done stay refactored.
    if ((result = workingPaths.Refactor(flags, scope)) != 0)
        return result;
    if ((result = processingOptions.Refactor(flags, scope)) != 0)
        return result;
    // The caller's holders, then the scheme's own working paths.
    NRipBasePtrArray inner;
    // The holders are copied so that the addition below doesn't show up in the caller's array.
    // Without a scope the list starts empty.
    if (scope)
        inner.CopyFrom(*scope);
    if (!workingPaths.Empty(1)) {
        // The unique_ptr frees the holder if push_back throws; release follows only once the array
        // has it.
        auto paths = std::make_unique<NRipBaseDirectPtr>(&workingPaths);
        inner.push_back(paths.get());
        paths.release();
    }
    NRipBaseObject* members[] = {&variables, &output, &encodingOptions};
    for (NRipBaseObject* member : members)
        if ((result = member->Refactor(flags, &inner)) != 0)
            return result;
    return 0;
}

void NRipPrintScheme::Unrefactor(unsigned long flags)
{
    // Without a working copy there is nothing to undo, and the parent isn't told either.
    if (!_getById(1))
        return;
    _deleteById(1);
    NRipSettingsElement::UnrefactorParent(*this, flags);
}
