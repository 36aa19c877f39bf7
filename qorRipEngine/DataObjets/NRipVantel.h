// NRipVantel.h (qorRipEngine)
// The colour-engine configuration: "Vantel" names the settings text of the separation engine,
// "VantelCMM" the settings and variables files of the colour-transformation engine.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"
#include "NRipProfile.h"

#include <string>

// Declares two settings elements on one base: the first adds only constructors, the second
// overrides cloning, refactoring and export to handle two file references. The second uses its
// folder and resolver when the references are checked, so they have to be set before Refactor, by
// a constructor or _init.
class NRipVantel : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVantel)
public:
    NRipVantel();
    NRipVantel(NDataContainer* data, NBaseObject* parent);
    NRipVantel(const NRipVantel& source, NBaseObject* parent);
    NRipVantel(const NRipVantel&) = delete;
};

class NRipVantelCMM : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipVantelCMM)
public:
    NRipVantelCMM();
    NRipVantelCMM(NPath& folder, NBaseObject* parent, NRipProfileResolver resolver, void* data);
    NRipVantelCMM(NDataContainer* data, NPath& folder, NBaseObject* parent,
                  NRipProfileResolver resolver, void* userData);
    NRipVantelCMM(const NRipVantelCMM& source, NBaseObject* parent);
    // Deleted so that a copy has to name its parent through the two-argument form.
    NRipVantelCMM(const NRipVantelCMM&) = delete;
    ~NRipVantelCMM() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipVantelCMM& operator=(const NRipVantelCMM& source);

    // The file check of one attribute: a profile's check without aliases.
    bool _checkSource(const std::string& key, NRipBasePtrArray* scope);
    int _exportSource(const std::string& key, NPath& folder, NString& name, unsigned long flags,
                      NRipBasePtrArray* scope);

    void _init(NPath& folder, NRipProfileResolver resolver, void* data);
    // Replaces the folder alone; the resolver and its data stay.
    void SetParentURL(NPath& folder) { parentURL = folder; }
    void _copy(const NRipVantelCMM& source);
    int _export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);

private:
    NPath parentURL;
    NRipProfileResolver resolver = nullptr;
    // Passed to the profile check without being read here. Copies share the pointer, and the
    // destructor does not free it.
    void* resolverData = nullptr;
    // Handed to RefactorOnce by reference on each Refactor, and carried along by copies.
    int refactorResult = 0;
};
