// QorRERect.h (qorRipEngine)
// The rectangle call kept out of the public header: it is not exported.

#pragma once

#include "qorRipEngine.h"

// As qorRE_GetRect, after the demand bits 0x40000, 0x80000 and 0x100000 of `demand` set the
// engine's demand style 0, 1 or 2 (the highest wins; the style stays). -1 for a handle without
// job or engine.
extern "C" int qorRE_GetRectEx(CRipEngineData* h, const re_RECT* rect, unsigned char* buffer,
                               long* size, int* width, int* height, int page,
                               unsigned long demand);
