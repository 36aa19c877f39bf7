// NRect.h (qorRapport)
// The rectangle of the repeat library is the drawing layer's NRect<T>: top, left, bottom,
// right; bottom and right exclusive.

#pragma once

#include "../colorlayer/qorOffscreen/NRect.h"
