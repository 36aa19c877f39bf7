// NRipReplaceColorTransform.cpp (qorRipEngine)

#include "NRipReplaceColorTransform.h"

#include "NRipHSLTransform.h"
#include "NRipTransformable.h"

#include "NDataContainer.h"
#include "NDataContainerArray.h"
#include "NErrorHandler.h"
#include "QorVImage.h"
#include "qorCMM.h"

#include <Poco/Exception.h>

#include <vector>

// Applies the colour replacements listed in the element's working copy to an image. Link hands the
// image to _link, which has _params turn each "ReplaceColor" child into one record, then runs
// qorReplaceColor on the Lab form of the image with all the records at once. Any failure on the
// way, thrown or returned, ends as an invalid image, and Link turns that into its return code.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipReplaceColorTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipReplaceColorTransformException,
                                  "Replace color transformation error")

namespace
{

const int kLabSpace = 2;

// A missing attribute reads as 0, the same as one written as 0.
double realOf(NDataContainer* child, const char* name)
{
    std::string value;
    return child->GetMainAttributeByName(name, value) ? NString::DoubleValue(value) : 0;
}

// The reference colour of a child in Lab D50: "LAB32" as given, else "RGB" through XYZ, else
// black. A piece that is no number fails the parameters.
void referenceOf(NDataContainer* child, replaceTrnsParams& record)
{
    std::string text;
    if (child->GetMainAttributeByName("LAB32", text)) {
        float lab[3] = {0, 0, 0};
        NString(text, 4).FilterColorValue(lab, 3);
        record.L = lab[0];
        record.a = lab[1];
        record.b = lab[2];
    }
    else if (child->GetMainAttributeByName("RGB", text)) {
        unsigned char rgb8[3] = {0, 0, 0};
        NString(text, 4).FilterColorValue(rgb8, 3);
        // The 8-bit channels are scaled to 0..1 for the XYZ conversion: 255 becomes 1.0 and 51
        // becomes 0.2.
        const double rgb[3] = {rgb8[0] / 255.0, rgb8[1] / 255.0, rgb8[2] / 255.0};
        double xyz[3] = {0, 0, 0};
        double lab[3] = {0, 0, 0};
        qorCMM_ConvertRgb2XYZ(xyz, rgb);
        qorCMM_ConvertXYZ2Lab_D50(lab, xyz);
        record.L = lab[0];
        record.a = lab[1];
        record.b = lab[2];
    }
}

} // namespace

NRipReplaceColorTransform::NRipReplaceColorTransform()
    : NRipTransform("ReplaceColor", nullptr, nullptr)
{
}

NRipReplaceColorTransform::NRipReplaceColorTransform(const std::string& elementName,
                                                     NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NRipReplaceColorTransform::~NRipReplaceColorTransform() = default;

NRipReplaceColorTransform& NRipReplaceColorTransform::operator=(NRipReplaceColorTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

int NRipReplaceColorTransform::_params(void* record)
{
    NDataContainer* working = _getById(1);
    if (!working)
        return -1;
    try {
        auto* params = static_cast<std::vector<replaceTrnsParams>*>(record);
        // Records left by an earlier call would otherwise be applied again. After a failure the
        // vector may hold the children read so far, so it is to be used only when the result is 0.
        params->clear();
        NDataContainerArray children;
        working->GetObjectsForKey("ReplaceColor", children);
        for (NDataContainer* child : children) {
            replaceTrnsParams r{realOf(child, "HueInc"), realOf(child, "SaturationInc"),
                                realOf(child, "LightnessInc"), realOf(child, "Fuzziness"),
                                0, 0, 0};
            // Replaces the zeros of the reference colour set above; they stay when the child has
            // neither attribute.
            referenceOf(child, r);
            params->push_back(r);
        }
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (const Poco::Exception& e) {
        NErrorHandler::handle(NRipReplaceColorTransformException(e.displayText()));
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipReplaceColorTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        std::vector<replaceTrnsParams> params;
        // The throw leads to the catch below, so failures found here and exceptions from the calls
        // share one clean-up.
        if (_params(&params) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner || !owner->IsKindOf(NRipTransformable::GetThisClass()))
            throw -1;
        result = NRipHSLTransform::_throughWorkingSpace(
            in, kLabSpace, owner->WorkingCMM(),
            [&params](const QorVImage& lab) { return lab.qorReplaceColor(params); });
    }
    catch (...) {
        result = QorVImage();
        _linkFailed();
    }
    // Reached on success and on failure alike, so each _preLink is matched; after a failure it
    // gets the empty image.
    _postLink(result);
    return result;
}

int NRipReplaceColorTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
