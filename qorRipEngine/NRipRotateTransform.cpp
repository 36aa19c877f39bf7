// NRipRotateTransform.cpp (qorRipEngine)

#include "NRipRotateTransform.h"

#include "NColorConversion.h"
#include "NRipObject.h"
#include "NRipScaleTransform.h"
#include "NRipTransformManager.h"
#include "NRipTransformable.h"

#include "NErrorHandler.h"
#include "NRipValidationManager.h"
#include "NRipValidator.h"
#include "QorVImage.h"

// Turns an image by the "degrees" attribute and, where no placement or scale step of the chain
// does so, applies the scale of the owner's global matrix in the same resampling. Link hands the
// input to _link, which reads the angle through _params, settles who applies the zoom, builds one
// matrix and resamples once. The helpers in the unnamed namespace answer that question of the zoom
// from the owner's modes and from the manager's lists.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipRotateTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipRotateTransformException, "Rotate transformation error")

namespace
{

// An object the chain places through its placement matrix (every one but a clipped one that
// does not repeat) takes the page view's zoom there.
bool zoomedByPlacement(NRipBaseObject* owner)
{
    // The kind test has to precede the unchecked cast below; an owner of another kind answers
    // false.
    if (!owner->IsKindOf(NRipObject::GetThisClass()))
        return false;
    auto* object = static_cast<NRipObject*>(owner);
    // Repeat mode 0 with scale mode 2 gives false, while repeat mode 1 with scale mode 2 gives
    // true.
    return object->GetRepeatMode() == 1 || object->GetScaleMode() != 2;
}

// Whether a scale transform of the chain is on: it applies a clipped object's zoom.
bool scaledInChain(NRipTransformManager* manager)
{
    if (!manager)
        return false;
    // All three lists count, so the scale may stand before or after this rotation. Null entries
    // and disabled transforms are passed over.
    for (auto* list : {manager->GetPreTransformationsPtr(), manager->GetTransformationsPtr(),
                       manager->GetPostTransformationsPtr()})
        for (NRipTransform* t : *list)
            if (t && t->IsEnabled() && t->IsKindOf(NRipScaleTransform::GetThisClass()))
                return true;
    return false;
}

} // namespace

// The range repeats the 0 to 360 that _params checks for itself, so the two must change together.
NRipValidationManager NRipRotateTransform::validations[] = {
    {"Rotate", "degrees", kValidatorRequired | kValidatorReserved,
     std::pair<double, double>(0, 360), QorOutOfRangeException(QorOutOfRangeException::eCode)},
    {},
};

NRipRotateTransform::NRipRotateTransform() : NRipTransform("Rotate", nullptr, validations)
{
}

NRipRotateTransform::NRipRotateTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, validations)
{
}

NRipRotateTransform::~NRipRotateTransform() = default;

NRipRotateTransform& NRipRotateTransform::operator=(NRipRotateTransform& source)
{
    if (&source != this)
        Clone(source);
    return *this;
}

// Writes the angle and returns 0, or returns -1 and leaves the record untouched.
int NRipRotateTransform::_params(void* record)
{
    if (!_getById(1))
        return -1;
    try {
        NString text;
        const double degrees = AttributeForKey("degrees", text, 1) ? text.DoubleValue() : 0;
        // Written as a negation so that NaN, which fails both comparisons, is refused too.
        if (!(degrees >= 0 && degrees <= 360))
            throw NRipRotateTransformException(
                "Rotate transform error. Rotation must be specified in range 0 - 360",
                NRipRotateTransformException::eCode);
        *static_cast<double*>(record) = degrees;
        return 0;
    }
    catch (const NException& e) {
        NErrorHandler::handle(e);
    }
    catch (...) {
    }
    return -1;
}

QorVImage NRipRotateTransform::_link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    try {
        double degrees = 0;
        if (_params(&degrees) != 0)
            throw -1;
        NRipBaseObject* owner = _owner();
        if (!owner)
            throw -1;

        // A placed object is zoomed by its placement, which the chain's manager or its scale
        // transform applies: zoomed here too, its preview would be reduced twice.
        QorVTransform global;
        // An object with repeat mode 0 and scale mode 2 gets the zoom here unless an enabled scale
        // transform is in its chain.
        if (owner->IsKindOf(NRipTransformable::GetThisClass()) && !zoomedByPlacement(owner) &&
            !(owner->IsKindOf(NRipObject::GetThisClass()) && scaledInChain(_manager())))
            global = static_cast<NRipTransformable*>(owner)->GetGlobalMatrix();
        const int interpolation =
            owner->IsKindOf(NRipObject::GetThisClass())
                ? static_cast<NRipObject*>(owner)->GetInterpolationMethod()
                : 0;

        QorVTransform rotation;
        // The angle goes in as radians of the full turn's remainder: 90 degrees becomes 270 /
        // 57.2958, about 4.712.
        rotation.qorRotate(in.Xsize() / 2, in.Ysize() / 2, (360 - degrees) / 57.29577951308);
        double sx = 1, sy = 1;
        global.qorIsScaled(&sx, &sy);
        // Just the scale factors of the global matrix are taken over, not its moves or turns.
        if (!(sx == 1 && sy == 1))
            rotation.qorScale(sx, sy);
        result = ResampleKeepingTransparency(
            in, [&](const QorVImage& i) { return i.qorAffine(rotation, interpolation); });
    }
    catch (...) {
        // The bare -1 thrown above ends here as well, with the result still as it was constructed.
        _linkFailed();
    }
    _postLink(result);
    return result;
}

int NRipRotateTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = _link(in);
    return out.isValid() ? 0 : 1;
}
