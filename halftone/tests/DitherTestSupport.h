// DitherTestSupport.h (halftone tests)
// A ditherer made ready to screen, as a caller prepares it: started, no tone curve, normalised.

#pragma once

#include <memory>

template <class D>
std::unique_ptr<D> started(std::unique_ptr<D> d)
{
    d->Start();
    d->SetLut(nullptr);
    d->Normalize();
    return d;
}
