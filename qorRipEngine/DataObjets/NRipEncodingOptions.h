// NRipEncodingOptions.h (qorRipEngine)
// The options of the image encoder that writes output files ("OutputEncodingOptions"): one
// option per child element, its name and its text.

#pragma once

#include "NRipOptionsElement.h"

class NRipEncodingOptions : public NRipOptionsElement
{
    QOR_DECLARE_CREATABLE_CLASS(NRipEncodingOptions)
public:
    NRipEncodingOptions();
    NRipEncodingOptions(NDataContainer* data, NBaseObject* parent);
    NRipEncodingOptions(const NRipEncodingOptions& source, NBaseObject* parent);
    NRipEncodingOptions(const NRipEncodingOptions&) = delete;
    ~NRipEncodingOptions() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    virtual NRipEncodingOptions& operator=(const NRipEncodingOptions& source);

    // The other's options set into this one: equal keys take the other's value, new keys are
    // appended. The containers are not touched.
    void Merge(NRipEncodingOptions& other);
};
