// QorCodecs.h (qorVips codecs)
// Installation of the system's own loaders and savers, and the memory budget their caches
// share.

#pragma once

#include <vips/vips.h>

#include <cstdint>

// Fills the image layer's codec entry; call once before QorVips::InitWorld.
void qor_codecs_install();

// Registers every codec class with libvips (the entry qor_codecs_install sets).
void qor_codecs_register();

// The user memory limit when positive, else the global budget, else 734003200 bytes.
int64_t qor_codecs_budget();

// vips_sink_disc that fails whenever any area of the image failed to compute. libvips can
// hand the last buffer to the writer and report success although a worker's area of it
// failed: the save would then keep a file with rows that were never made.
int qor_sink_disc(VipsImage* image, VipsRegionWrite write, void* a);
