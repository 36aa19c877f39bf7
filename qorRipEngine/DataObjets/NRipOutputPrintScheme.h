// NRipOutputPrintScheme.h (qorRipEngine)
// One printer set-up independent of a job ("OutputPrintScheme"): output profile with its
// rendering intent, ink set, colour-engine configuration and curve list. The job lays every
// part that is filled in over its output.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"
#include "NRipInkset.h"
#include "NRipOutputMaplut.h"
#include "NRipProfile.h"
#include "NRipVantel.h"

#include <string>

// Contract:
// - Container 0 keeps the whole document as loaded, parts included; saving gives it back.
// - Loading fills only the parts whose child is present; the others keep what they held.
//   The profile's rendering intent ("Intent", or "LabIntent" for a Lab profile) is stored as
//   "intent" of the output profile as loaded.
// - Unrefactor does not reach the parts: they keep their working copies.
class NRipOutputPrintScheme : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipOutputPrintScheme)
public:
    NRipOutputPrintScheme();
    NRipOutputPrintScheme(NPath& folder, NBaseObject* parent);
    NRipOutputPrintScheme(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipOutputPrintScheme(const NRipOutputPrintScheme& source, NBaseObject* parent);
    NRipOutputPrintScheme(const NRipOutputPrintScheme&) = delete;
    ~NRipOutputPrintScheme() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    virtual NRipOutputPrintScheme& operator=(const NRipOutputPrintScheme& source);

    // The folder is recorded here only; the parts keep the folder they were built or assigned
    // with.
    void SetParentURL(NPath& folder) { parentURL = folder; }
    const NPath& ParentURL() const { return parentURL; }

    NRipOutputProfile* OutputProfileAddr() { return &outputProfile; }
    NRipInkset* InksetAddr() { return &inkset; }
    NRipVantel* VantelAddr() { return &vantel; }
    NRipVantelCMM* VantelCMMAddr() { return &vantelCMM; }
    NRipOutputMaplut* OutputMaplutAddr() { return &maplut; }

    int _load(NDataContainer* data);
    void _copy(const NRipOutputPrintScheme& source);

private:
    void _loadOutputProfile(NDataContainer& data);
    void _takeIntent();
    void _loadVantel(NDataContainer& data);
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);

    NRipOutputProfile outputProfile;
    NRipInkset inkset;
    NRipVantel vantel;
    NRipVantelCMM vantelCMM;
    NRipOutputMaplut maplut;
    NPath parentURL;
    int refactorResult = 0;
};
