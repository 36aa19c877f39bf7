// TElementGeom.h (qorGeometric)
// The abstract plane element: duplicate, transform by a matrix, give its outline as path nodes.

#pragma once

#include "NBaseObject.h"

class TMatriu;
class TPSPunt;

class TElementGeom : public NBaseObject
{
    QOR_DECLARE_RUNTIME_CLASS(TElementGeom)

public:
    // A new object of the same class, owned by the caller.
    virtual TElementGeom* Duplicar() const = 0;
    virtual int Transformar(const TMatriu& m) = 0;
    // The node count; the nodes are written when out is not null.
    virtual int GetPunts(TPSPunt* out) const = 0;

    // -1 when m is singular, else Transformar with its inverse.
    int TransformarInv(const TMatriu& m);
    // The outline in a new array (delete[] by the caller); null when there are no nodes.
    TPSPunt* ToPunts(int& n) const;
};
