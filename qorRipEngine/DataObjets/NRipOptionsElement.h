// NRipOptionsElement.h (qorRipEngine)
// A settings element that is a set of options: one option per child element, its name and its
// text. The option-set elements derive from it and keep their own runtime-class records.

#pragma once

#include "NRipBaseObject.h"
#include "NRipOptionSet.h"

#include <string>

class NRipOptionsElement : public NRipBaseObject
{
public:
    NRipOptionsElement(const char* name, NBaseObject* parent);
    NRipOptionsElement(const NRipOptionsElement&) = delete;
    ~NRipOptionsElement() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::SetValueForKey;
    using NRipBaseObject::ValueForKey;

    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    // One option set serves both containers: `which` is not used.
    bool ValueForKey(const std::string& key, NString& value, int which) override;
    bool SetValueForKey(const std::string& key, NString& value, int which) override;
    // "Element.Option" names an option when the head is this element's name; a plain key
    // names the option itself.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;

    int Size() const { return options.Size(); }

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipOptionsElement& source);

protected:
    NRipOptionSet options;

private:
    int refactorResult = 0;
};
