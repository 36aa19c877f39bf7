// CVntTransList.cpp (vantelCMM)

#include "CVntTransList.h"

// Each member sees what earlier ones wrote; the list's own blend method is not applied.
int CVntTransList::doProcessPixel(int* pixel)
{
    for (int i = 0; i < nTransforms; ++i)
        transforms[i]->doProcessPixel(pixel);
    return 0;
}
