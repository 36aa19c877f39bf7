// NRipEncodingOptions.cpp (qorRipEngine)

#include "NRipEncodingOptions.h"

#include "NRipSettingsElement.h"

// Holds encoder options as a set of keys and values, loaded from a container or copied from
// another instance, and merges a second set into it.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipEncodingOptions, NRipBaseObject)

NRipEncodingOptions::NRipEncodingOptions() : NRipOptionsElement("OutputEncodingOptions", nullptr)
{
}

NRipEncodingOptions::NRipEncodingOptions(NDataContainer* data, NBaseObject* parentObject)
    : NRipOptionsElement("OutputEncodingOptions", parentObject)
{
    _load(data);
}

NRipEncodingOptions::NRipEncodingOptions(const NRipEncodingOptions& source, NBaseObject* parentObject)
    : NRipOptionsElement("OutputEncodingOptions", parentObject)
{
    _copy(source);
}

NRipEncodingOptions::~NRipEncodingOptions() = default;

void NRipEncodingOptions::Clone(NRipBaseObject& source)
{
    // A source of the same class is copied whole under the guard; other element types take the
    // base class's path.
    if (auto* same = dynamic_cast<NRipEncodingOptions*>(&source))
        NRipSettingsElement::Guarded(0, [&] { _copy(*same); return 0; });
    else
        NRipBaseObject::Clone(source);
}

NRipEncodingOptions& NRipEncodingOptions::operator=(const NRipEncodingOptions& source)
{
    _copy(source);
    return *this;
}

void NRipEncodingOptions::Merge(NRipEncodingOptions& other)
{
    // Read the other's entries first: merging with itself must not grow the list.
    const NRipOptionSet incoming = other.options;
    for (int i = 0; i < incoming.Size(); ++i) {
        std::string key;
        NString value;
        incoming.ObjectForIndex(i, key, value);
        // Merging {b=3, c=4} into {a=1, b=2} gives {a=1, b=3, c=4}.
        options.SetObjectForKey(key, value);
    }
}
