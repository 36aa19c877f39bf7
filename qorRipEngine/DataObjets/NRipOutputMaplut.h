// NRipOutputMaplut.h (qorRipEngine)
// The output's curve list ("MapLut"): curve files ("Lut") and ink limits ("InkLimit") applied
// at the end of the page pipeline, in document order.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"

#include <string>
#include <vector>

// Contract:
// - Refactor makes the working copy a list of "Lut" elements holding absolute paths of existing
//   files and "InkLimit" elements holding the loaded attributes, in document order; children of
//   other names are left out whenever the list is not empty. Curve paths are resolved against
//   the folder only (no variables, working paths or host resolver). An empty "Lut" stays empty.
// - A missing curve file goes to the error handler as QorNotFoundFileException and gives -1;
//   the working copy then stays a plain copy of the element as loaded.
class NRipOutputMaplut : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipOutputMaplut)
public:
    NRipOutputMaplut();
    NRipOutputMaplut(NPath& folder, NBaseObject* parent);
    NRipOutputMaplut(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipOutputMaplut(const NRipOutputMaplut& source, NBaseObject* parent);
    NRipOutputMaplut(const NRipOutputMaplut&) = delete;
    ~NRipOutputMaplut() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    // Copies every curve file of the working copy into the exported job; 0 when the element
    // was never refactored.
    int Export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NRipOutputMaplut& operator=(const NRipOutputMaplut& source);

    void SetParentURL(NPath& folder) { parentURL = folder; }
    const NPath& ParentURL() const { return parentURL; }

    void _copy(const NRipOutputMaplut& source);
    int _export(NPath& folder, NString& name, unsigned long flags, NRipBasePtrArray* scope);

private:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    NPath _resolveCurve(const NString& text) const;
    static std::vector<std::string> _curveTexts(NDataContainer& data);

    NPath parentURL;
    int refactorResult = 0;
};
