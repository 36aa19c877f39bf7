// NRipRapportInfo.cpp (qorRipEngine)

#include "NRipRapportInfo.h"

#include "NRipScope.h"

#include <cstring>

// Prepares a working copy in which direction, both fraction values and a "default" marker are all
// set, so readers of container 1 need no fallbacks. Refactor replaces scope references first and
// normalises afterwards; Unrefactor drops the copy and passes the call up to the parent element.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipRapportInfo, NRipBaseObject)

NRipRapportInfo::NRipRapportInfo() : NRipBaseObject("RapportInfo", nullptr)
{
}

NRipRapportInfo::NRipRapportInfo(NDataContainer* data, NBaseObject* parent)
    : NRipBaseObject("RapportInfo", data, parent)
{
}

NRipRapportInfo::NRipRapportInfo(const NRipRapportInfo& source, NBaseObject* parent)
    : NRipBaseObject("RapportInfo", source, parent)
{
}

NRipRapportInfo::~NRipRapportInfo() = default;

int NRipRapportInfo::Refactor(unsigned long flags, NRipBasePtrArray* scope)
{
    // An existing working copy means the pass has already run.
    if (_getById(1))
        return 0;
    const int result = NRipBaseObject::Refactor(flags, scope);
    if (result != 0)
        return result;
    // Replacement comes before normalising, so a value that the scope turns into "V" or into
    // nothing is still handled.
    if (NRipScope::ReplaceWorkingCopy(*this, scope) != 0)
        return -1;
    _normalize();
    return 0;
}

// Writes all four values: the known direction words as "1" or "0", empty values as "1", and
// "default" telling whether a value had to be filled in.
void NRipRapportInfo::_normalize()
{
    struct Word { const char* text; const char* direction; };
    static const Word kDirections[] = {
        {"H", "1"}, {"V", "0"}, {"horizontal", "1"}, {"vertical", "0"},
    };
    NString direction(std::string(), 4);
    NString high(std::string(), 4);
    NString low(std::string(), 4);
    AttributeForKey("direction", direction, 1);
    AttributeForKey("fraction_high", high, 1);
    AttributeForKey("fraction_low", low, 1);
    bool filled = false;
    // The comparison is exact: "H" becomes "1", but "h" matches no entry and stays as written.
    for (const Word& w : kDirections)
        if (direction.Data() == w.text) {
            direction.Assign(w.direction, 4);
            break;
        }
    if (direction.Empty()) {
        direction.Assign("1", 4);
        filled = true;
    }
    if (high.Empty()) {
        high.Assign("1", 4);
        filled = true;
    }
    if (low.Empty()) {
        low.Assign("1", 4);
        filled = true;
    }
    SetAttributeAsSpelled("direction", direction, 1);
    SetAttributeAsSpelled("fraction_high", high, 1);
    SetAttributeAsSpelled("fraction_low", low, 1);
    // With direction "V", fraction_high "3" and no fraction_low, the copy holds "0", "3", "1" and
    // default "yes".
    SetAttributeAsSpelled("default", filled ? "yes" : "no", 1);
}

void NRipRapportInfo::Unrefactor(unsigned long flags)
{
    if (!_getById(1))
        return;
    _deleteById(1);
    if (NRipBaseObject* up = _parentElement())
        up->Unrefactor(flags);
}
