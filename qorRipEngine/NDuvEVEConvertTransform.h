// NDuvEVEConvertTransform.h (qorRipEngine)
// The "ConvertProfile" (one step) and "ConvertProfiles" (a list of steps) transform: converts
// the image from its own profile through the steps in one colour-management operation.

#pragma once

#include "NRipTransform.h"

#include <memory>
#include <vector>

class NColorConversion;
class NDataContainer;

QOR_DECLARE_TRANSFORM_EXCEPTION(NDuvEVEConvertTransformException)

class NDuvEVEConvertTransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NDuvEVEConvertTransform)
public:
    using Steps = std::vector<std::unique_ptr<NColorConversion>>;

    NDuvEVEConvertTransform();
    NDuvEVEConvertTransform(const std::string& elementName, NBaseObject* parent);
    ~NDuvEVEConvertTransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NDuvEVEConvertTransform& operator=(NDuvEVEConvertTransform& source);
    // Once: the working copy, its variables, then each step's "SourceID" into "Filename".
    int Refactor(unsigned long flags, NRipBasePtrArray* scope) override;
    int Link(const QorVImage& in, QorVImage& out) override;

    // The module's flags word of the combined steps; `jobBit11` is the job's flag 0x800.
    static unsigned long FlagsWord(const Steps& steps, bool jobBit11);

    static NRipValidationManager validations[];

protected:
    int _refactor(unsigned long flags, NRipBasePtrArray* scope);
    QorVImage _link(const QorVImage& in);
    // `record` is a Steps list, filled from the working copy.
    int _params(void* record);
    // One step from an element's attributes; -1 (reported) when it is unusable.
    int _setData(NDataContainer* element, NColorConversion* step);

private:
    // `owner` is the element whose image is converted, named when it cannot be.
    QorVImage _convert(const QorVImage& in, const Steps& steps, int engine, int channels,
                       bool jobBit11, NRipBaseObject& owner);
};
