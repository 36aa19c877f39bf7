// NRipOutput.h (qorRipEngine)
// The output element ("Output") and its parts: resolution, space, bits, copies as option values,
// the profile, encoding, colour-engine and settings parts answering composite keys.

#pragma once

#include "NRipBaseObject.h"

class NRipBasePtrArray;
class NRipTransformManager;

class NRipOutput : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipOutput)
public:
    NRipOutput();
    ~NRipOutput() override;

    using NRipBaseObject::ChildAttributeForKey;
    using NRipBaseObject::SetValueForKey;
    using NRipBaseObject::ValueForKey;
    // A composite key names the output ("Output") or one of its parts by its head and the
    // attribute by its rest; a plain key is one of the output's own attributes.
    bool ChildAttributeForKey(const std::string& key, NString& value, int which) override;
    // Plain option names ("ResolutionX", "Space", "Copies", ...) from the option dictionary.
    bool ValueForKey(const std::string& key, NString& value, int which) override;
    bool SetValueForKey(const std::string& key, NString& value, int which) override;

    // Appends refactored copies of the output's own transforms, then the colour engine's.
    int TransformManagerRefactor(NRipTransformManager* manager, unsigned long flags,
                                 NRipBasePtrArray* scope);
};
