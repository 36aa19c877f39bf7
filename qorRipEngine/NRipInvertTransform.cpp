// NRipInvertTransform.cpp (qorRipEngine)

#include "NRipInvertTransform.h"

#include "NRipTransformKind.h"

#include "QorVImage.h"

// Produces the negative of an image in one call of its invert operation. The one-argument Link
// does the work and the two-argument one turns its result into a status code.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipInvertTransform, NRipTransform)
QOR_IMPLEMENT_TRANSFORM_EXCEPTION(NRipInvertTransformException, "Invert transformation error")

NRipInvertTransform::NRipInvertTransform() : NRipTransform("Invert", nullptr, nullptr)
{
}

NRipInvertTransform::NRipInvertTransform(const std::string& elementName, NBaseObject* parent)
    : NRipTransform(elementName, parent, nullptr)
{
}

NRipInvertTransform::~NRipInvertTransform() = default;

NRipInvertTransform& NRipInvertTransform::operator=(NRipInvertTransform& source)
{
    // Assigning a transform to itself skips the clone.
    if (&source != this)
        Clone(source);
    return *this;
}

QorVImage NRipInvertTransform::Link(const QorVImage& in)
{
    _preLink(in);
    QorVImage result;
    // The result is assigned inside the guard, so a failed inversion leaves it empty.
    NRipTransformKind::GuardLink(NRipTransformKind::kDropOthers,
                                 [&] { result = in.invert(); });
    _postLink(result);
    return result;
}

int NRipInvertTransform::Link(const QorVImage& in, QorVImage& out)
{
    out = Link(in);
    // An empty image is the only sign of failure: it gives 1, a valid one 0.
    return out.isValid() ? 0 : 1;
}
