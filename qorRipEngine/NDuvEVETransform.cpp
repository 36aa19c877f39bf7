// NDuvEVETransform.cpp (qorRipEngine)

#include "NDuvEVETransform.h"

#include "NRipTransformKind.h"

#include "NErrorHandler.h"
#include "QorVImage.h"

#include <vips/vips.h>

#include <cstring>
#include <strings.h>

// Links one image step into the pipeline by reading its element's attributes into a parameter
// record, then either handing the input on unchanged or passing module name and flags to the image
// layer's CMM call. Link is the entry and relies on _link, which brackets the work with _preLink
// and _postLink and needs a successful _params before it chooses a route.
QOR_IMPLEMENT_CREATABLE_CLASS(NDuvEVETransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NDuvEVETransformException, "DuvEVE transformation error")

NDuvEVETransform::NDuvEVETransform() : NRipTransform("DuvEVE", nullptr, nullptr) {}

NDuvEVETransform::NDuvEVETransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NDuvEVETransform::~NDuvEVETransform() = default;

NDuvEVETransform& NDuvEVETransform::operator=(NDuvEVETransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NDuvEVETransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        auto* params = static_cast<TDuvEVEParams*>(record);
        params->module = NString();
        // Only the plain block is cleared, as memset over the whole record would wreck the NString
        // in it. A missing "flags" attribute therefore reads as 0, which does not select the
        // pass-through.
        memset(&params->block, 0, sizeof params->block);
        NString text;
        // Read as 32 bits and widened with its sign.
        if (AttributeForKey("flags", text, 1))
            params->block.flags = uint64_t(int64_t(int32_t(uint32_t(text.UIntValue()))));
        NString file;
        if (!AttributeForKey("Filename", file, 1))
            throw NDuvEVETransformException("Source file name not found");
        if (strcasecmp(file.Data(4).c_str(), params->module.Data(4).c_str()) == 0)
            return 0;
        params->module = file;
        vips_error("qor_nscmm", "%s", "Can't load qorDuvEveDll library");
        throw NDuvEVETransformException("Can't load DuvEVE module");
    }
    catch (const NException& e) {
        // Engine exceptions are reported here and end as -1, so _link sees only the code, not the
        // reason.
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NDuvEVETransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    TDuvEVEParams params;
    // Thrown outside GuardLink, so the guard's handling does not apply to it.
    if (_params(&params) != 0)
        throw -1;
    NRipTransformKind::GuardLink(NRipTransformKind::kRethrowOthers, [&] {
        if (params.block.flags == 1)
            result = in;
        else
            result = in.qorRipEngineCMM(params.module.Data(4).c_str(),
                                        static_cast<unsigned long>(params.block.flags),
                                        &params.block.output);
    });
    _postLink(result);
    return result;
}

int NDuvEVETransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
