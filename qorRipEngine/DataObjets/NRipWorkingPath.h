// NRipWorkingPath.h (qorRipEngine)
// One working path ("Path"): a working-path variable ("var") and the folder it stands for
// ("URL"), with "domain" and "auto" marking the automatic ones.

#pragma once

#include "NRipBaseObject.h"

class NRipWorkingPath : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipWorkingPath)
public:
    NRipWorkingPath();
    NRipWorkingPath(NPath& folder, NBaseObject* parent);
    NRipWorkingPath(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipWorkingPath(const NRipWorkingPath& source, NBaseObject* parent);
    NRipWorkingPath(const NRipWorkingPath&) = delete;
    ~NRipWorkingPath() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;
    void Clone(NRipBaseObject& source) override;
    virtual NRipWorkingPath& operator=(const NRipWorkingPath& source);

    // Container 1 receives the "URL" with the variables of `scope` replaced, made absolute
    // against the path's folder (or the folder of the variables that gave it) and with its
    // aliases resolved; "SystemProfilesFolder" stays. -39 after a FATAL log line on failure.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    NPath& GetParentURL() { return folder; }
    void SetParentURL(NPath& path) { folder = path; }
    // True for the paths a list's refactor adds.
    bool Automatic() const { return automatic; }
    void SetAutomatic(bool value) { automatic = value; }

private:
    int _refactor(NRipBasePtrArray* scope);

    NPath folder;
    bool automatic = false;
    int refactorResult = 0;
};
