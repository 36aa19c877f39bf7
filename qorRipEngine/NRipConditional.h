// NRipConditional.h (qorRipEngine)
// The conditional ("Conditional"): a container whose children are refactored into the
// expansion only when its condition holds.

#pragma once

#include "NRipContainer.h"

class NString;

// Contract:
// - The decision is made anew in each refactor from "enable", "SourceID", "condition",
//   "equals" and "negate" after variable replacement; "negate" inverts only the condition test.
// - "SourceID" is checked only with a job above the conditional (NRipJob::ValidSourcebyID);
//   without one every id counts as valid.
class NRipConditional : public NRipContainer
{
    QOR_DECLARE_CREATABLE_CLASS(NRipConditional)
public:
    NRipConditional();
    NRipConditional(NDataContainer* data, NBaseObject* parent);
    NRipConditional(const NRipConditional& source, NBaseObject* parent);
    NRipConditional(const NRipConditional&) = delete;
    ~NRipConditional() override;

    // 0 at once when refactored; else the working copy, then the decision and the expansion.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;

    int _refactor(unsigned long flags, NRipBasePtrArray* scope);

private:
    bool _decide(std::vector<NString>& values);
};
