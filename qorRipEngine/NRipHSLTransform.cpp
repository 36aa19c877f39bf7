// NRipHSLTransform.cpp (qorRipEngine)

#include "NRipHSLTransform.h"

#include "NRipTransformable.h"
#include "NRipUtils.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "QorVImage.h"
#include "qorCMM.h"

// Shifts the hue, saturation and lightness of an image by a round trip through an HSL working
// space. Link runs _link, which has _params read one set of shifts per child element and then
// hands _throughWorkingSpace the operation to run between the two conversions. TRipSourceColor is
// built from the input before the first conversion, so the way back ends in the colours the image
// came with. An empty result image is the sign of failure, and Link turns it into 1.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipHSLTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipHSLTransformException, "HSL transformation error")

namespace
{

const unsigned long kRealSamples = 0x40000;
const unsigned long kShortSamples = 0x20000;
const int kHSLSpace = 10;

// A child's attribute as a real; `fallback` when absent.
double realOf(NDataContainer* child, const char* name, double fallback)
{
    std::string value;
    return child->GetMainAttributeByName(name, value) ? NString::DoubleValue(value) : fallback;
}

} // namespace

TRipSourceColor::TRipSourceColor(const QorVImage& image)
{
    // Set first, so that each early return below still leaves a space to convert back to, with
    // data null and size 0.
    space = NRipUtils::_cmmSpaceFromVipsSpaceInt(image.Type());
    VipsImage* im = image.image();
    int checksum = 0;
    if (!vips_image_get_typeof(im, "qor-icc-checksum"))
        return;
    if (vips_image_get_int(im, "qor-icc-checksum", &checksum) != 0) {
        // libvips collects its error text in a shared buffer; left there, this message would turn
        // up in a later, unrelated report.
        vips_error_clear();
        return;
    }
    // The checksum is stored as a signed int, so the cast restores the unsigned key: -1 looks up
    // 4294967295.
    profile = qorCMM_GetProfileFromCache(uint32_t(checksum));
    // The queries fill locals, and the members change together only after all three succeed, so a
    // partial failure can't pair a profile's bytes with the wrong size or space.
    int32_t code = -1;
    int64_t length = 0;
    void* bytes = nullptr;
    if (!profile || qorCMM_GetProfileInformation(profile, 3, &bytes, sizeof bytes) != 0 ||
        qorCMM_GetProfileInformation(profile, 2, &length, sizeof length) != 0 ||
        qorCMM_GetProfileInformation(profile, 1, &code, sizeof code) != 0)
        return;
    data = bytes;
    size = static_cast<unsigned long>(length);
    space = code;
}

TRipSourceColor::~TRipSourceColor()
{
    qorCMM_CloseProfile(&profile);
}

NRipHSLTransform::NRipHSLTransform() : NRipTransform("HueSaturation", nullptr, nullptr)
{
}

NRipHSLTransform::NRipHSLTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NRipHSLTransform::~NRipHSLTransform() = default;

NRipHSLTransform& NRipHSLTransform::operator=(NRipHSLTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipHSLTransform::_params(void* record)
{
    NDataContainer* working = _getById(1);
    if (!working)
        return -1;
    try {
        auto* params = static_cast<std::vector<hslTrnsParams>*>(record);
        params->clear();
        NDataContainerArray children;
        working->GetObjectsForKey("HueSaturation", children);
        // Values go in by position, and the right-hand range gives its high limit before its low
        // one. A missing shift becomes 0, while a missing limit becomes -1, which keeps it
        // distinct from a limit given as 0.
        for (NDataContainer* child : children)
            params->push_back({realOf(child, "HueInc", 0), realOf(child, "SaturationInc", 0),
                               realOf(child, "LightnessInc", 0),
                               realOf(child, "HueRangeLeftLow", -1),
                               realOf(child, "HueRangeLeftHi", -1),
                               realOf(child, "HueRangeRightHi", -1),
                               realOf(child, "HueRangeRightLow", -1)});
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipHSLTransform::_throughWorkingSpace(const QorVImage& in, int space, int engine,
    const std::function<QorVImage(const QorVImage&)>& operation)
{
    // Must stay alive until the last conversion, because its data points at bytes that belong to
    // the profile it closes on destruction.
    const TRipSourceColor source(in);
    char* noProfile[1] = {nullptr};
    unsigned long noSize[1] = {0};
    int intent[1] = {3};
    int workingSpace[1] = {space};
    const QorVImage working =
        in.qorProfilesCMM(noProfile, noSize, intent, workingSpace, 1, kRealSamples, engine);
    const QorVImage changed = operation(working);
    char* profile[1] = {static_cast<char*>(source.data)};
    unsigned long size[1] = {source.size};
    int sourceSpace[1] = {source.space};
    return changed.qorProfilesCMM(profile, size, intent, sourceSpace, 1, kShortSamples, engine);
}

QorVImage NRipHSLTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        std::vector<hslTrnsParams> params;
        if (_params(&params) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        // The colour engine comes from the owner, so a link without a transformable owner fails.
        // The throw lands in the handler below and doesn't leave the method.
        if (!owner || !owner->IsKindOf(NRipTransformable::GetThisClass()))
            throw -1;
        result = _throughWorkingSpace(in, kHSLSpace, owner->WorkingCMM(),
                                      [&params](const QorVImage& hsl) {
                                          return hsl.qorHSL(params);
                                      });
    }
    catch (...) {
        result = QorVImage();
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipHSLTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
