// NRipTransform.cpp (qorRipEngine)

#include "NRipTransform.h"

#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NDataContainer.h"
#include "NErrorHandler.h"
#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipScope.h"
#include "NRipSources.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "NRipVariables.h"
#include "QorVImage.h"
#include "VError.h"

#include <iterator>
#include <memory>
#include <strings.h>

// Carries a transform from its loaded data to a linked image. SetData loads copy 0 and checks it
// with the validators gathered by the constructor; Refactor then makes copy 1, the working copy,
// and replaces the variables in its text. Derived links read their parameters from that copy and
// bracket their image work with _preLink and _postLink, which keep copies of the input and output.
// Parent lookups go through _manager and _owner, which give null when the transform does not sit
// under a transform manager.
QOR_IMPLEMENT_RUNTIME_CLASS(NRipTransform, NRipBaseObject)

namespace
{

const char* const kDisabledWords[] = {"no", "false", "off", "disabled", "0", "N"};

// The providers of a scope that replace variables, each with the flag word of its turn: 3 for
// the scope's last entry, 0 for the others, plus 1 for a sources list.
std::vector<NRipScope::Provider> providersOf(NRipBasePtrArray& scope)
{
    std::vector<NRipScope::Provider> providers;
    for (auto holder = scope.begin(); holder != scope.end(); ++holder) {
        NBaseObject* object = *holder ? (*holder)->Ptr() : nullptr;
        // Decided by position before the null and class tests, so if the last holder is empty or
        // no provider, no provider gets 3. With variables first and sources last the flags are 0
        // and 3; the other way round they are 1 and 3.
        const unsigned long last = std::next(holder) == scope.end() ? 3 : 0;
        if (!object)
            continue;
        if (object->IsKindOf(NRipVariables::GetThisClass()))
            providers.push_back({static_cast<NRipBaseObject*>(object), last});
        else if (object->IsKindOf(NRipSources::GetThisClass()))
            providers.push_back({static_cast<NRipBaseObject*>(object), last | 1});
    }
    return providers;
}

} // namespace

NRipTransform::NRipTransform(const std::string& elementName, NBaseObject* parent,
                             NRipValidationManager* table)
    : NRipBaseObject(elementName, parent)
{
    // Only the pointers are taken, and the destructor does not delete them, so the table must
    // outlive the transform.
    for (NRipValidationManager* entry = table; entry && entry->Validator(); ++entry)
        validators.push_back(entry->Validator());
}

NRipTransform::~NRipTransform()
{
    // The two images are owned here; the deleted copy constructor keeps a second object from
    // holding the same pointers.
    delete preImage;
    delete postImage;
}

// ---- Data -----------------------------------------------------------------------------------

int NRipTransform::SetData(NDataContainer* data)
{
    if (_load(data) != 0)
        return -1;
    // Copy 0 is the text as loaded, so validators meet variables that are not replaced yet.
    return Validate(0);
}

NDataContainer* NRipTransform::GetData(int which)
{
    return NRipBaseObject::GetData(which);
}

void NRipTransform::_copy(const NRipTransform& source)
{
    NRipBaseObject::_copy(source);
}

// Hands over only what the base copies; the target keeps its own validators and link images.
// Exceptions end here, so the caller gets no report of a failed copy.
void NRipTransform::Clone(NRipBaseObject& source)
{
    try {
        NRipBaseObject::_copy(source);
    }
    catch (...) {
    }
}

NRipTransform& NRipTransform::operator=(const NRipTransform& source)
{
    // Clone is virtual, so a kind's own override runs; it takes a non-const reference, hence the
    // cast.
    if (&source != this)
        Clone(const_cast<NRipTransform&>(source));
    return *this;
}

// ---- Refactor -------------------------------------------------------------------------------

int NRipTransform::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means the replacement has already been tried, so a repeated call
    // does nothing.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    return _refactor(flags, scope);
}

int NRipTransform::_refactor(unsigned long, NRipBasePtrArray* scope)
{
    if (!scope)
        return 0;
    NDataContainer* working = _getById(1);
    if (!working)
        return 0;
    std::string text;
    try {
        text = NRipScope::SaveText(*working);
    }
    catch (...) {
        // A copy that cannot be written as text is left as it is and does not count as a failure.
        return 0;
    }
    if (!NeedStringReplace(&text))
        return 0;
    try {
        // LoadText leaves the working copy unreplaced when the text does not parse.
        NRipScope::LoadText(*working, NRipScope::ReplacedText(text, providersOf(*scope)));
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const std::exception& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// ---- Enable switch and validation -----------------------------------------------------------

bool NRipTransform::IsEnabled()
{
    // Read from the working copy, so a variable can decide the switch. A missing attribute or a
    // word outside the list leaves the transform enabled.
    NString value;
    if (!AttributeForKey("enable", value, 1))
        return true;
    for (const char* word : kDisabledWords)
        if (strcasecmp(value.Data(4).c_str(), word) == 0)
            return false;
    return true;
}

int NRipTransform::Validate(int which)
{
    NDataContainer* data = _getById(which);
    // Tested before the data, so a kind without validators passes even when the copy does not
    // exist.
    if (validators.empty())
        return 0;
    if (!data)
        return -1;
    try {
        for (NRipValidator* validator : validators) {
            // GetObjectForKey needs an element to fill, so one of the data's own runtime class is
            // created for each validator and freed at the end of the turn.
            std::unique_ptr<NBaseObject> made(data->GetRuntimeClass()->CreateObject());
            auto* element = dynamic_cast<NDataContainer*>(made.get());
            if (!element)
                return -1;
            // A validator whose element is not found is skipped, not failed.
            if (!data->GetObjectForKey(validator->Element(), *element, -1))
                continue;
            if (validator->Validate(data) != 0)
                return -1;
        }
        return 0;
    }
    catch (...) {
        return -1;
    }
}

int NRipTransform::GetValidations(std::vector<NRipValidator*>& out)
{
    // Appends without clearing, so a caller can gather the validators of several transforms in one
    // vector.
    out.insert(out.end(), validators.begin(), validators.end());
    return 0;
}

// ---- Linking --------------------------------------------------------------------------------

int NRipTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = in;
    return out.isValid() ? 0 : 1;
}

void NRipTransform::_preLink(const QorVImage& in)
{
    // The old image goes even when the new input is invalid, so a stale one cannot pass for the
    // current input. Pointers got earlier from GetPreImage are dead after this.
    delete preImage;
    preImage = nullptr;
    if (in.isValid())
        preImage = new QorVImage(in);
}

void NRipTransform::_postLink(const QorVImage& out)
{
    // Returning before the delete is what preserves the last valid output.
    if (!out.isValid())
        return;
    delete postImage;
    postImage = new QorVImage(out);
}

NRipTransformManager* NRipTransform::_manager() const
{
    return parent && parent->IsKindOf(NRipTransformManager::GetThisClass())
               ? static_cast<NRipTransformManager*>(parent)
               : nullptr;
}

NRipBaseObject* NRipTransform::_owner() const
{
    NRipTransformManager* manager = _manager();
    return manager ? manager->GetParent() : nullptr;
}

// Rethrows the exception being handled to sort it by type. Outside a catch block there is none,
// and the bare throw would end the program.
void NRipTransform::_linkFailed(bool rethrowOthers)
{
    try {
        throw;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const vips::VError& e) {
        NErrorHandler::handle(QorVipsException(e.what(), QorVipsException::eCode));
    }
    catch (...) {
        if (rethrowOthers)
            throw;
    }
}

// ---- Messages -------------------------------------------------------------------------------

int NRipTransform::SendMessage(const char* target, const char* key, const char* value)
{
    try {
        // The base call runs before the owner is checked, so a return of -1 does not mean that it
        // was skipped.
        const int result = NRipBaseObject::SendMessage(target, key, value);
        NRipBaseObject* owner = _owner();
        if (owner && owner->IsKindOf(NRipTransformable::GetThisClass()))
            return result;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}
