// NDuvEVE.h (qorRipEngine)
// The output module element ("DuvEVE"): names an outside output module whose settings, read at
// refactor time, set the output's working values and a list of output transformations.

#pragma once

#include "NOutputRipNSCmm.h"
#include "NPath.h"
#include "NRipBaseObject.h"

class NDataContainerArray;
class NRipBasePtrArray;
class NRipTransformManager;

class NDuvEVE : public NRipBaseObject
{
    QOR_DECLARE_CREATABLE_CLASS(NDuvEVE)
public:
    // Opens the settings reader of a module; the caller owns the reader.
    using ReaderFactory = NOutputRipNSCmm* (*)(const NPath& module, unsigned long flags);

    NDuvEVE();
    NDuvEVE(NDataContainer* data, NBaseObject* parent);
    NDuvEVE(const NDuvEVE& source, NBaseObject* parent);
    NDuvEVE(const NDuvEVE&) = delete;
    ~NDuvEVE() override;

    using NRipBaseObject::Clone;
    using NRipBaseObject::operator=;

    void Clone(NRipBaseObject& source) override;
    // Once until Unrefactor; a second call answers the first result.
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    virtual NDuvEVE& operator=(const NDuvEVE& source);
    // Appends refactored copies of the stored transformations to `manager`; 0 when there are
    // none.
    virtual int TransformManagerRefactor(NRipTransformManager* manager, unsigned long flags,
                                         NRipBasePtrArray* scope);

    // "engine" is "qorvorsa" (without case), "filename" is given and "flags" is not exactly 1.
    bool Active();

    // Replaces how readers are opened (null restores the default, which gives no reader while
    // no module is loaded); answers the previous factory.
    static ReaderFactory SetReaderFactory(ReaderFactory factory);

    void _copy(const NDuvEVE& source);

private:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    int _replaceVariables(NRipBasePtrArray* scope);

    int refactorResult = 0;
};
