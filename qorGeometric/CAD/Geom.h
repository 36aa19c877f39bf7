// Geom.h (qorGeometric)
// The polymorphic elements of the plane geometry: the abstract element, rectangles and limits,
// infinite lines and segments.

#pragma once

#include "GeomBasic.h"
#include "TElementGeom.h"
#include "TLimits.h"
#include "TRecta.h"
#include "TRectangle.h"
#include "TSegment.h"
