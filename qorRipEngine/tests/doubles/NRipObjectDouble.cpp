// NRipObjectDouble.cpp (qorRipEngine tests)
// A stand-in for the placed object: its getters read the attributes of the working copy, or
// of the loaded copy before a refactor; the placement matrix is the local matrix.

#include "NRipObject.h"

#include <cmath>
#include <strings.h>

// Answers questions about an object's placement from its XML attributes, looked up afresh at each
// call, so a changed attribute shows in the next answer. The attribute getters go through text(),
// either directly, converting to a number where needed, or through is(), which compares words
// without regard to case. Words are turned into integer codes or a flag, and an unknown word falls
// back to the getter's own default.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipObject, NRipTransformable)

namespace
{

NString text(NRipObject& o, const char* key)
{
    NString value;
    // The last argument picks the copy: 1 is the working copy, and 0, the loaded one, is tried
    // only when the first lookup fails.
    if (!o.AttributeForKey(key, value, 1))
        o.AttributeForKey(key, value, 0);
    return value;
}

bool is(NRipObject& o, const char* key, const char* word)
{
    return strcasecmp(text(o, key).Data().c_str(), word) == 0;
}

} // namespace

NRipObject::NRipObject() : NRipTransformable("Object", nullptr)
{
}

NRipObject::NRipObject(const std::string& name, NBaseObject* parent)
    : NRipTransformable(name, parent)
{
}

NRipObject::~NRipObject() = default;

NString NRipObject::GetSourceId()
{
    return text(*this, "SourceID");
}

int NRipObject::GetRepeatMode()
{
    return is(*this, "repeat", "rapport") ? 1 : 0;
}

int NRipObject::GetScaleMode()
{
    if (is(*this, "scale", "after"))
        return 1;
    if (is(*this, "scale", "before"))
        return 0;
    if (is(*this, "scale", "clip"))
        return 2;
    // A missing or unknown word gives -1, which keeps it apart from "before", whose code is 0.
    return -1;
}

bool NRipObject::GetFullRapport()
{
    return is(*this, "fullRapport", "y");
}

int NRipObject::GetRotation()
{
    return text(*this, "rotation").IntValue();
}

double NRipObject::GetInsideTop()
{
    return text(*this, "insideTop").DoubleValue();
}

double NRipObject::GetInsideLeft()
{
    return text(*this, "insideLeft").DoubleValue();
}

double NRipObject::GetInsideWidth()
{
    return text(*this, "insideWidth").DoubleValue();
}

double NRipObject::GetInsideHeight()
{
    return text(*this, "insideHeight").DoubleValue();
}

int NRipObject::GetInterpolationMethod()
{
    NString name = text(*this, "interpolationMethod");
    return InterpolationMethod(name);
}

int NRipObject::InterpolationMethod(NString& name)
{
    // The position in the table is the returned code, so the order matters: "Bicubic" gives 3. The
    // loop bound must follow the table's length. Unknown names give 0, the same as "default".
    const char* const names[] = {"default", "nearest", "bilinear", "bicubic"};
    for (int i = 0; i < 4; ++i)
        if (name.CompareNoCase(names[i]) == 0)
            return i;
    return 0;
}

QorVTransform NRipObject::ComputeMatrix(QorVImage*)
{
    return localMatrix;
}
