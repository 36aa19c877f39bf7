// NRipVariable.cpp (qorRipEngine)

#include "NRipVariable.h"

#include "NRipBasePtr.h"
#include "NRipBasePtrArray.h"
#include "NRipSettingsElement.h"
#include "NRipWorkingPaths.h"

// Implements a variable whose refactoring can turn a working-path value into a resolved one. The
// base step runs first, then the text of container 0 is offered to the working-path objects of the
// scope, and a resolved text is written to container 1 only. Copies take the refactor result along
// with the base data.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipVariable, NRipBaseObject)

NRipVariable::NRipVariable() : NRipBaseObject("Variable", nullptr)
{
}

NRipVariable::NRipVariable(NDataContainer* data, NBaseObject* parentObject)
    : NRipBaseObject("Variable", parentObject)
{
    _load(data);
}

NRipVariable::NRipVariable(const NRipVariable& source, NBaseObject* parentObject)
    : NRipBaseObject("Variable", parentObject)
{
    *this = source;
}

NRipVariable::~NRipVariable() = default;

void NRipVariable::Clone(NRipBaseObject& source)
{
    NRipBaseObject::Clone(source);
    if (auto* same = dynamic_cast<NRipVariable*>(&source))
        refactorResult = same->refactorResult;
}

NRipVariable& NRipVariable::operator=(const NRipVariable& source)
{
    NRipBaseObject::_copy(source);
    refactorResult = source.refactorResult;
    return *this;
}

int NRipVariable::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    return NRipSettingsElement::RefactorOnce(*this, refactorResult, [&] {
        return NRipSettingsElement::Guarded(-1, [&] {
            const int result = NRipBaseObject::Refactor(flags, scope);
            NString value;
            // A failed base step, a null scope, or a missing or empty value ends here with the
            // base's result.
            if (result != 0 || !scope || !AttributeForKey("value", value, 0) || value.Empty())
                return result;
            bool resolved = false;
            // The loop goes on after a hit, so a later list receives the text as the earlier ones
            // left it.
            for (NRipBasePtr* holder : *scope) {
                NBaseObject* object = holder ? holder->Ptr() : nullptr;
                if (object && object->IsKindOf(NRipWorkingPaths::GetThisClass()) &&
                    static_cast<NRipWorkingPaths*>(object)->Resolve(&value, 0) == 0)
                    resolved = true;
            }
            // Without a hit nothing is written, and the answer is still 0.
            if (resolved)
                SetAttributeAsSpelled("value", value, 1);
            return 0;
        });
    });
}
