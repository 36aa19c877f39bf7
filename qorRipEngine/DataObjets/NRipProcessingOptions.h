// NRipProcessingOptions.h (qorRipEngine)
// The processing options of a print scheme ("ProcessingOptions"): named texts that belong to
// the host. The engine loads, merges, refactors and writes them back but reads none itself.

#pragma once

#include "NRipOptionsElement.h"

// Contract: one option set serves both containers; keys compare without case and keep their
// first spelling. The attributes of the element stay in container 0.
class NRipProcessingOptions : public NRipOptionsElement
{
    QOR_DECLARE_CREATABLE_CLASS(NRipProcessingOptions)
public:
    NRipProcessingOptions();
    NRipProcessingOptions(NDataContainer* data, NBaseObject* parent);
    NRipProcessingOptions(const NRipProcessingOptions& source, NBaseObject* parent);
    NRipProcessingOptions(const NRipProcessingOptions&) = delete;
    ~NRipProcessingOptions() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    // The keyed look-up of the base element: an attribute of the root.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    virtual NRipProcessingOptions& operator=(const NRipProcessingOptions& source);
};
