// NDuvEVE.h (qorRipEngine)
// The output module element ("DuvEVE"): names an outside output module whose settings, read at
// refactor time, set the output's working values and a list of output transformations.

#pragma once

#include "NPath.h"
#include "NRipBaseObject.h"

class NDataContainerArray;
class NRipBasePtrArray;
class NRipTransformManager;

// The settings reader of the outside output module. This build binds no module: opening one
// throws QorRuntimeException "Can't load DuvEVE module". Readers that stand in for a module
// derive from it with the protected constructor.
class NOutputRipNSCmm
{
public:
    NOutputRipNSCmm(const NPath& module, unsigned long flags);
    NOutputRipNSCmm(const NOutputRipNSCmm&) = delete;
    NOutputRipNSCmm& operator=(const NOutputRipNSCmm&) = delete;
    virtual ~NOutputRipNSCmm();

    // Dots per inch.
    virtual double GetOutputResolutionX();
    virtual double GetOutputResolutionY();
    // 6 is RGB; any other code is multichannel.
    virtual int GetOutputSpace();
    virtual int GetOtputBitsPerComponent();
    virtual int GetOutputChannels();
    // Appends the module's own output transformations; false when it has none.
    virtual bool GetOutputTransformationsXML(NDataContainerArray& out);

protected:
    NOutputRipNSCmm();
};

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

    // Replaces how readers are opened (null restores the default, which opens no module);
    // answers the previous factory.
    static ReaderFactory SetReaderFactory(ReaderFactory factory);

    void _copy(const NDuvEVE& source);

private:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    int _replaceVariables(NRipBasePtrArray* scope);

    int refactorResult = 0;
};
