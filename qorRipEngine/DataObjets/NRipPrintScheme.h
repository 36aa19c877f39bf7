// NRipPrintScheme.h (qorRipEngine)
// The settings a host lays over a job ("PrintScheme"): working paths, processing options,
// variables, an output description and encoder options, inside the child "JobSettings". The
// same element is a job's own and a ticket merged into a job.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"
#include "NRipEncodingOptions.h"
#include "NRipOutput.h"
#include "NRipProcessingOptions.h"
#include "NRipVariables.h"
#include "NRipWorkingPaths.h"

// Contract:
// - Container 0 holds "PrintScheme" as loaded without its "JobSettings" child: its attributes
//   and other children are written back unchanged. Saving writes "JobSettings" with the
//   working paths, processing options and variables, in that order, and never the output or
//   the encoder options.
// - Merge overlays a ticket: root attributes, working paths after this scheme's, processing
//   options replaced (also by empty ones), variables, output and encoder options merged.
// - Refactor offers the scheme's own working paths to its variables, output and encoder
//   options; Unrefactor leaves the members refactored.
class NRipPrintScheme : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NRipPrintScheme)
public:
    NRipPrintScheme();
    NRipPrintScheme(NPath& folder, NBaseObject* parent);
    NRipPrintScheme(NDataContainer* data, NPath& folder, NBaseObject* parent);
    NRipPrintScheme(const NRipPrintScheme& source, NBaseObject* parent);
    NRipPrintScheme(const NRipPrintScheme&) = delete;
    ~NRipPrintScheme() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    int SetData(NDataContainer* data) override;
    NDataContainer* GetData(int which) override;
    void Clear() override;
    bool Empty(int which) override;
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    void Unrefactor(unsigned long flags) override;
    virtual NRipPrintScheme& operator=(const NRipPrintScheme& source);

    void Merge(NRipPrintScheme& other);
    // The folder goes to the working paths and the variables; the output and the encoder
    // options are not told.
    void SetParentURL(NPath& folder);
    const NPath& ParentURL() const { return folder; }

    // The members themselves, owned by the print scheme.
    NRipWorkingPaths* WorkingPathsAddr() { return &workingPaths; }
    NRipProcessingOptions* ProcessingOptionsAddr() { return &processingOptions; }
    NRipVariables* VariablesAddr() { return &variables; }
    NRipOutput* OutputAddr() { return &output; }
    NRipEncodingOptions* EncodingOptionsAddr() { return &encodingOptions; }
    // Copies without parent, owned by the caller.
    NRipWorkingPaths* WorkingPaths();
    NRipProcessingOptions* ProcessingOptions();
    NRipVariables* Variables();
    // Each member is assigned from the given element and stays parented to the print scheme.
    void SetWorkingPaths(NRipWorkingPaths& source);
    void SetProcessingOptions(NRipProcessingOptions& source);
    void SetVariables(NRipVariables& source);
    void SetOutput(NRipOutput& source);
    void SetEncodingOptions(NRipEncodingOptions& source);

    int _load(NDataContainer* data);
    int _save(NDataContainer** out, int which);
    void _copy(const NRipPrintScheme& source);
    void _dispose();

private:
    void _clearMembers();
    void _loadMember(NDataContainer& child);
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);

    NPath folder;
    NRipWorkingPaths workingPaths;
    NRipProcessingOptions processingOptions;
    NRipVariables variables;
    NRipOutput output;
    NRipEncodingOptions encodingOptions;
    int refactorResult = 0;
};
