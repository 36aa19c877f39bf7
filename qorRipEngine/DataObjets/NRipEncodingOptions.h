// NRipEncodingOptions.h (qorRipEngine)
// The options of the image encoder that writes output files ("OutputEncodingOptions"): one
// option per child element, its name and its text.

#pragma once

#include "NDictionary.h"
#include "NRipBaseObject.h"

class NRipEncodingOptions : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipEncodingOptions)
public:
    NRipEncodingOptions();
    NRipEncodingOptions(NDataContainer* data, NBaseObject* parent);
    NRipEncodingOptions(const NRipEncodingOptions& source, NBaseObject* parent);
    NRipEncodingOptions(const NRipEncodingOptions&) = delete;
    ~NRipEncodingOptions() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::SetValueForKey;
    using NRipBaseObject::ValueForKey;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipEncodingOptions& operator=(const NRipEncodingOptions& source);

    // One option set serves both containers: `which` is not used.
    bool ValueForKey(const std::string& key, NString& value, int which) override;
    bool SetValueForKey(const std::string& key, NString& value, int which) override;
    // "Element.Option" names an option when the head is this element's name; a plain key
    // names the option itself.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;

    int Size() const { return options.Size(); }
    // The other's options set into this one: equal keys take the other's value, new keys are
    // appended. The containers are not touched.
    void Merge(NRipEncodingOptions& other);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipEncodingOptions& source);

private:
    NDictionary<NString> options;
    int refactorResult = 0;
};
