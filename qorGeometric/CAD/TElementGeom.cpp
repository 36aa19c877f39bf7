// TElementGeom.cpp (qorGeometric)

#include "TElementGeom.h"

#include "GeomBasic.h"

// Provides inverse transformation and outline copying for plane elements, both built on the
// subclass's own Transformar and GetPunts.
QOR_IMPLEMENT_RUNTIME_CLASS(TElementGeom, NBaseObject)

int TElementGeom::TransformarInv(const TMatriu& m)
{
    // Inverting a copy leaves the caller's matrix unchanged.
    TMatriu inverse(m);
    if (inverse.Invert() != 0)
        return -1;
    return Transformar(inverse);
}

TPSPunt* TElementGeom::ToPunts(int& n) const
{
    n = GetPunts(nullptr);
    if (n < 1)
        return nullptr;
    TPSPunt* nodes = new TPSPunt[static_cast<size_t>(n)]();
    GetPunts(nodes);
    return nodes;
}
