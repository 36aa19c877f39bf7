// QorCodecs.h (qorVips codecs)
// Installation of the system's own loaders and savers, and the memory budget their caches
// share.

#pragma once

#include <cstdint>

// Fills the image layer's codec entry; call once before QorVips::InitWorld.
void qor_codecs_install();

// Registers every codec class with libvips (the entry qor_codecs_install sets).
void qor_codecs_register();

// The user memory limit when positive, else the global budget, else 734003200 bytes.
int64_t qor_codecs_budget();
