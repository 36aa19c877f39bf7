// NPunt.cpp (halftone)

#include "NPunt.h"

#include "NMatriu.h"

// Moves a point in place through a matrix or back through its inverse.
void NPunt::Transformar(const NMatriu& m)
{
    m.Aplicar(x, y);
}

void NPunt::TransformarInv(const NMatriu& m)
{
    m.Desaplicar(x, y);
}
