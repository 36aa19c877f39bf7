// NRipProfile.h (qorRipEngine)
// A reference to a colour profile: a file, or a working space of the colour-management module
// written as an alias ("@sRGB"). Refactoring resolves the reference to an absolute file and
// checks that it is there; exporting copies the file into an exported job.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"

#include <string>

// The host's profile resolver: reference as written (variables replaced), path found so far,
// a replacement text (0: the host keeps it; positive: released with free), user data. Negative
// means not found.
using NRipProfileResolver = int (*)(const char* reference, const char* path, char** replacement,
                                    void* data);

class NRipProfile : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipProfile)
public:
    NRipProfile();
    NRipProfile(const std::string& name, NBaseObject* parent);
    NRipProfile(NPath& folder, NBaseObject* parent, NRipProfileResolver resolver, void* data);
    NRipProfile(const std::string& name, NPath& folder, NBaseObject* parent,
                NRipProfileResolver resolver, void* data);
    NRipProfile(NDataContainer* data, NPath& folder, NBaseObject* parent,
                NRipProfileResolver resolver, void* userData);
    NRipProfile(const std::string& name, NDataContainer* data, NPath& folder, NBaseObject* parent,
                NRipProfileResolver resolver, void* userData);
    NRipProfile(const NRipProfile& source, NBaseObject* parent);
    NRipProfile(const std::string& name, const NRipProfile& source, NBaseObject* parent);
    NRipProfile(const NRipProfile&) = delete;
    ~NRipProfile() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipProfile& operator=(const NRipProfile& source);
    // True when the reference is found: empty, an alias, emptied by variables, or an existing
    // file-system object at the resolved path.
    virtual bool _checkSource(NRipBasePtrArray* scope);

    void _init(NPath& folder, NRipProfileResolver resolver, void* data);
    void SetParentURL(NPath& folder) { parentURL = folder; }
    const NPath& ParentURL() const { return parentURL; }
    void _copy(const NRipProfile& source);
    int _export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);

    // The file check of attribute `key` of `element` (aliases kept as they are when
    // `aliases`); container 1 receives the resolved path. A failure goes to the error handler.
    static bool CheckReference(NRipBaseObject& element, const char* key, bool aliases,
                               const NPath& folder, NRipProfileResolver resolver,
                               void* resolverData, NRipBasePtrArray* scope);
    // Copies the file of attribute `key` into an exported job (rewriting container 0 with
    // kExportRewriteReference); an empty working value exports nothing.
    static int ExportReference(NRipBaseObject& element, const char* key, NPath& folder,
                               NString& name, unsigned long flags, NRipBasePtrArray* scope);

private:
    NPath parentURL;
    NRipProfileResolver resolver = nullptr;
    void* resolverData = nullptr;
    int refactorResult = 0;
};

// The output profile: unrefactoring it unrefactors its ancestors as well.
class NRipOutputProfile : public NRipProfile
{
    QOR_DECLARE_CREATABLE_CLASS(NRipOutputProfile)
public:
    NRipOutputProfile();
    NRipOutputProfile(NPath& folder, NBaseObject* parent, NRipProfileResolver resolver, void* data);
    NRipOutputProfile(NDataContainer* data, NPath& folder, NBaseObject* parent,
                      NRipProfileResolver resolver, void* userData);
    NRipOutputProfile(const NRipOutputProfile& source, NBaseObject* parent);
    NRipOutputProfile(const NRipOutputProfile&) = delete;

    using NRipProfile::operator=;

    void Unrefactor(unsigned long flags) override;
};
