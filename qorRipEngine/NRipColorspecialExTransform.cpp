// NRipColorspecialExTransform.cpp (qorRipEngine)

#include "NRipColorspecialExTransform.h"

#include "QorVImage.h"

// A pass-through transform without prepared state or validation table: its link hands back the
// input.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipColorspecialExTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipColorspecialExTransformException,
                                  "ColorSpecial transformation error")

NRipColorspecialExTransform::NRipColorspecialExTransform()
    : NRipTransform("Colorspecial", nullptr, nullptr)
{
}

// The element is always "Colorspecial", whatever name the registry passes.
NRipColorspecialExTransform::NRipColorspecialExTransform(const std::string&, NBaseObject* parent)
    : NRipTransform("Colorspecial", parent, nullptr)
{
}

NRipColorspecialExTransform::~NRipColorspecialExTransform() = default;

// Leaves the target's own attributes as they were; use Clone to copy the base part.
NRipColorspecialExTransform& NRipColorspecialExTransform::operator=(
    NRipColorspecialExTransform&)
{
    return *this;
}

// An overload with one parameter, separate from the two-parameter Link that the sibling transforms
// override.
QorVImage NRipColorspecialExTransform::Link(const QorVImage& in)
{
    return in;
}
