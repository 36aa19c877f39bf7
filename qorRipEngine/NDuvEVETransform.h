// NDuvEVETransform.h (qorRipEngine)
// The "DuvEVE" transform: would run an outside output module over the image. This build loads
// no module, so only the pass-through flag 1 lets an image through.

#pragma once

#include "NOutputRipNSCmm.h"
#include "NRipTransform.h"

QOR_DECLARE_TRANSFORM_EXCEPTION(NDuvEVETransformException)

// The module name, then the flags word and the module's output block.
struct TDuvEVEParams
{
    NString module;
    struct Block
    {
        uint64_t flags;
        TNSCmmOutputBlock output;
    } block;
};
static_assert(sizeof(TDuvEVEParams::Block) == 17056, "flags and output block are 17056 bytes");

class NDuvEVETransform : public NRipTransform
{
    QOR_DECLARE_CREATABLE_CLASS(NDuvEVETransform)
public:
    NDuvEVETransform();
    NDuvEVETransform(const std::string& elementName, NBaseObject* parent);
    ~NDuvEVETransform() override;

    using NRipTransform::Clone;
    using NRipTransform::operator=;
    virtual NDuvEVETransform& operator=(NDuvEVETransform& source);
    // A failed parameter read throws the integer -1 out of Link.
    int Link(const QorVImage& in, QorVImage& out) override;

protected:
    QorVImage _link(const QorVImage& in);
    // `record` is a TDuvEVEParams; any module file fails, as no module can be loaded.
    int _params(void* record);
};
