// NRipProcessingOptions.cpp (qorRipEngine)

#include "NRipProcessingOptions.h"

#include "NRipSettingsElement.h"

// Ties the element name "ProcessingOptions" to the option handling inherited from
// NRipOptionsElement and adds construction, copying and cloning for this type.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipProcessingOptions, NRipBaseObject)

NRipProcessingOptions::NRipProcessingOptions() : NRipOptionsElement("ProcessingOptions", nullptr)
{
}

NRipProcessingOptions::NRipProcessingOptions(NDataContainer* data, NBaseObject* parentObject)
    : NRipOptionsElement("ProcessingOptions", parentObject)
{
    _load(data);
}

NRipProcessingOptions::NRipProcessingOptions(const NRipProcessingOptions& source,
                                             NBaseObject* parentObject)
    : NRipOptionsElement("ProcessingOptions", parentObject)
{
    _copy(source);
}

NRipProcessingOptions::~NRipProcessingOptions() = default;

void NRipProcessingOptions::Clone(NRipBaseObject& source)
{
    // Another set of processing options is copied in full under a guard; any other element goes
    // through the base class.
    if (auto* same = dynamic_cast<NRipProcessingOptions*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

bool NRipProcessingOptions::ChildAttributeForKey(const std::string& key, NString& value,
                                                 int which)
{
    // The qualified call goes straight to NRipBaseObject, so a keyed look-up bypasses whatever
    // NRipOptionsElement may define for it.
    return NRipBaseObject::ChildAttributeForKey(key, value, which);
}

NRipProcessingOptions& NRipProcessingOptions::operator=(const NRipProcessingOptions& source)
{
    _copy(source);
    return *this;
}
