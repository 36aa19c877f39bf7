// NRipLocator.cpp (qorRipEngine)

#include "NRipLocator.h"

// Copies a locator's four numbers through construction, assignment and Clone, which hands over to
// the assignment.
QOR_IMPLEMENT_CREATABLE_CLASS(NRipLocator, NRipBaseObject)

NRipLocator::NRipLocator() : NRipBaseObject("Locator", nullptr)
{
}

NRipLocator::NRipLocator(const NRipLocator& source)
    : NRipBaseObject("Locator", source, nullptr),
      x(source.x),
      y(source.y),
      width(source.width),
      height(source.height)
{
}

NRipLocator::~NRipLocator() = default;

void NRipLocator::Clone(NRipBaseObject& source)
{
    // The pointer form of the cast yields null for another type, so such a source changes nothing
    // here.
    if (auto* other = dynamic_cast<NRipLocator*>(&source))
        *this = *other;
}

NRipLocator& NRipLocator::operator=(const NRipLocator& source)
{
    x = source.x;
    y = source.y;
    width = source.width;
    height = source.height;
    return *this;
}
