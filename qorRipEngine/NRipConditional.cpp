// NRipConditional.cpp (qorRipEngine)

#include "NRipConditional.h"

#include "NErrorHandler.h"
#include "NException.h"
#include "NRipJob.h"
#include "NString.h"

// Decides in each refactor whether the container's children appear in the expanded document.
// Refactor has the base make the working copy, then _refactor reads the deciding attributes,
// replaces variables in them, and expands the template children one by one if the condition holds.
// A false condition is a success with an empty expansion, while a failure undoes the refactor.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipConditional, NRipContainer)

namespace {

// The attributes of the decision, in the order the variable providers see them.
enum Attribute { kSourceID, kEnable, kCondition, kEquals, kNegate, kAttributeCount };
// Indexed by Attribute, as is the vector of values, so the enum and this table must keep the same
// order.
const char* const kAttributeNames[kAttributeCount] = {"SourceID", "enable", "condition",
                                                      "equals", "negate"};

} // namespace

NRipConditional::NRipConditional() : NRipContainer("Conditional", nullptr)
{
}

NRipConditional::NRipConditional(NDataContainer* data, NBaseObject* parentObject)
    : NRipContainer("Conditional", data, parentObject)
{
}

NRipConditional::NRipConditional(const NRipConditional& source, NBaseObject* parentObject)
    : NRipContainer("Conditional", source, parentObject)
{
}

NRipConditional::~NRipConditional() = default;

int NRipConditional::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // Container 1 is the mark of a finished refactor, which is why a failure below has to remove
    // it.
    if (containers[1])
        return 0;
    const int result = NRipContainer::Refactor(flags, scope);
    if (result != 0)
        return result;
    const int expanded = _refactor(flags, scope);
    // A failed expansion is not a refactor: the next call runs it again.
    if (expanded != 0)
        _dropRefactor();
    return expanded;
}

int NRipConditional::_refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    try {
        std::vector<NString> values(kAttributeCount, NString(std::string(), 4));
        // Read from the loaded container 0; _replaceAttributes then updates these values and
        // writes the replaced ones to container 1.
        for (int i = 0; i < kAttributeCount; ++i)
            AttributeForKey(kAttributeNames[i], values[i], 0);
        _replaceAttributes(scope, kAttributeNames, values);
        const bool keep = _decide(values);
        _emptyList(1);
        if (!keep)
            return 0;
        for (NRipBaseObject* child : _template()) {
            // The first failing child ends the expansion. Children expanded before it are deleted
            // when Refactor drops the working copy.
            const int result = _expandChild(*child, flags, scope);
            if (result != 0)
                return result;
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

// Enable and source can only turn the decision off; "negate" inverts the condition test only.
bool NRipConditional::_decide(std::vector<NString>& values)
{
    NString enabled(std::string(), 4);
    if (AttributeForKey("enable", enabled, 1) && IsOffWord(enabled))
        return false;
    bool keep = true;
    if (!values[kSourceID].Data().empty()) {
        // Found through the parents, so a clone must have its parent set before it is refactored.
        auto* job = dynamic_cast<NRipJob*>(ParentKindOf(NRipJob::GetThisClass()));
        if (job && !job->ValidSourcebyID(values[kSourceID]))
            keep = false;
    }
    if (keep && !values[kEnable].Data().empty() && IsOffWord(values[kEnable]))
        keep = false;
    if (!keep)
        return false;
    const NString& condition = values[kCondition];
    const NString& equals = values[kEquals];
    bool holds;
    // Without "equals" the condition holds if it is neither empty nor an off word. With it, the
    // two are compared without case: "Red" and "red" match, and "negate" then makes the result
    // false. An empty condition without "equals" fails, so negating it keeps the children.
    if (equals.Data().empty())
        holds = !condition.Data().empty() && !IsOffWord(condition);
    else
        holds = condition.CompareNoCase(equals) == 0;
    if (!values[kNegate].Data().empty() && NRipBaseObject::IsOnWord(values[kNegate]))
        holds = !holds;
    return holds;
}
